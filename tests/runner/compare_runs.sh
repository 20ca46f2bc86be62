#!/usr/bin/env bash
# compare_runs.sh <both | interpreted> <guest.exe> <runner> [emulator...]
# Runs the guest recompiled and interpreted. Both must finish without a halt, report main's
# expected result, and agree on every line but the counters (the VRAM digest and the GPU's
# command counts are no counters of the run: they must agree). "interpreted" checks the
# interpreted run alone, as the reference for itself. A call limit far above what any test
# guest needs bounds a run that goes wrong. Every check the runner makes must say "=ok".
#
# From the environment: VELKO3_RUNNER_OPTIONS, further runner options for both runs (split at
# spaces); VELKO3_EXPECTED_OUTPUT, a file that the guest's own output (everything the runs
# print before the state) must equal.
set -u
mode=$1
guest=$2
runner=$3
shift 3
limit=(--max-calls 10000000)
read -r -a options <<<"${VELKO3_RUNNER_OPTIONS:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$@" "$runner" "$guest" --interpret "${limit[@]}" "${options[@]}" >"$work/interpreted.raw" 2>"$work/interpreted.err"
rc_interpreted=$?
if [ "$mode" = interpreted ]; then
  cp "$work/interpreted.raw" "$work/recompiled.raw"
  rc_recompiled=0
else
  "$@" "$runner" "$guest" "${limit[@]}" "${options[@]}" >"$work/recompiled.raw" 2>"$work/recompiled.err"
  rc_recompiled=$?
fi
touch "$work/recompiled.err"
for mode in recompiled interpreted; do
  tr -d '\r' <"$work/$mode.raw" | grep -v '^stats:' >"$work/$mode.out"
done

status=0
if [ "$rc_recompiled" != 0 ] || [ "$rc_interpreted" != 0 ]; then
  echo "exit codes: recompiled $rc_recompiled, interpreted $rc_interpreted"
  cat "$work/recompiled.err" "$work/interpreted.err"
  status=1
fi
if ! cmp -s "$work/recompiled.out" "$work/interpreted.out"; then
  echo "the runs differ (recompiled < > interpreted):"
  diff "$work/recompiled.out" "$work/interpreted.out" | head -n 40
  status=1
fi
for run in recompiled interpreted; do
  grep -q '^halted=0$' "$work/$run.out" || { echo "the $run run halted"; status=1; }
  grep -q '^expected=ok$' "$work/$run.out" || { echo "the $run run's result is not the expected one"; status=1; }
  if grep '=mismatch$' "$work/$run.out" >"$work/$run.failed"; then
    echo "the $run run failed the runner's checks:"
    cat "$work/$run.failed"
    status=1
  fi
  if [ -n "${VELKO3_EXPECTED_OUTPUT:-}" ]; then
    sed '/^halted=/,$d' "$work/$run.out" >"$work/$run.text"
    if ! cmp -s "$VELKO3_EXPECTED_OUTPUT" "$work/$run.text"; then
      echo "the $run run's output differs from $VELKO3_EXPECTED_OUTPUT (expected < > printed):"
      diff "$VELKO3_EXPECTED_OUTPUT" "$work/$run.text" | head -n 40
      status=1
    fi
  fi
done
grep -h '^stats:' "$work/recompiled.raw" "$work/interpreted.raw"
tail -n 1 "$work/recompiled.out"
exit $status
