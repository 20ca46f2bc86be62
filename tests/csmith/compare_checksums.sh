#!/usr/bin/env bash
# compare_checksums.sh <qemu-mipsel> <oracle.linux> <guest.exe> <runner>
# A random program's checksum line ("checksum = %X"), printed by the oracle (the guest's
# objects as a Linux program under qemu-mipsel), by the recompiled run and by the interpreted
# run, must be the same; the two runs must end without a halt and agree on every state line
# (registers, RAM, scratchpad, VRAM). Exit 77 (ctest's skip) leaves out a program that runs too
# long by one of two rules: the oracle takes over ORACLE_SECONDS, or the interpreted run
# reaches the interpreter's step watchdog (a call limit is set, so each interpreted fallback
# may run 50 million instructions). Its "left out: " line is what report_left_out.sh counts.
set -u
qemu=$1
oracle=$2
guest=$3
runner=$4
ORACLE_SECONDS=60
limit=(--max-calls 100000000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

timeout "$ORACLE_SECONDS" "$qemu" "$oracle" >"$work/oracle.out" 2>"$work/oracle.err"
rc=$?
if [ "$rc" = 124 ]; then
  echo "left out: the oracle ran over $ORACLE_SECONDS s"
  exit 77
fi
expected=$(grep -m1 '^checksum = ' "$work/oracle.out")
if [ "$rc" != 0 ] || [ -z "$expected" ]; then
  echo "the oracle failed (exit $rc):"
  cat "$work/oracle.out" "$work/oracle.err"
  exit 1
fi

status=0
for mode in recompiled interpreted; do
  flags=()
  [ "$mode" = interpreted ] && flags+=(--interpret)
  "$runner" "$guest" "${flags[@]}" "${limit[@]}" >"$work/$mode.raw" 2>"$work/$mode.err"
  rc=$?
  tr -d '\r' <"$work/$mode.raw" >"$work/$mode.out"
  if [ "$mode" = interpreted ] && grep -q '^\[OVERLAY/INTERP\] Watchdog reached' "$work/$mode.out"; then
    echo "left out: the interpreted run reached the step watchdog"
    exit 77
  fi
  got=$(grep -m1 '^checksum = ' "$work/$mode.out")
  if [ "$rc" != 0 ] || ! grep -q '^halted=0$' "$work/$mode.out"; then
    echo "the $mode run failed (exit $rc) or halted:"
    grep -v '^r[0-9]' "$work/$mode.out" | head -n 20
    cat "$work/$mode.err"
    status=1
  elif [ "$got" != "$expected" ]; then
    echo "the $mode run printed '${got:-no checksum}', the oracle '$expected'"
    status=1
  fi
  # The state: everything from the halt flag on but the counters and the expected-result line,
  # which random programs have none of.
  sed -n '/^halted=/,$p' "$work/$mode.out" | grep -v -e '^stats:' -e '^expected=' >"$work/$mode.state"
done
if [ "$status" = 0 ] && ! cmp -s "$work/recompiled.state" "$work/interpreted.state"; then
  echo "the runs end in different states (recompiled < > interpreted):"
  diff "$work/recompiled.state" "$work/interpreted.state" | head -n 40
  status=1
fi
[ "$status" = 0 ] && echo "all three print $expected"
grep -h '^stats:' "$work/recompiled.out" "$work/interpreted.out"
exit $status
