#!/usr/bin/env bash
# fixture_model.sh <qa_fixture_drive> <qa_game_fixture.exe> <qa_game_fixture.sym.txt> [emulator...]
# The scripted play-through passes recompiled and interpreted, step for step at the same VBlanks.
set -u
drive=$1 exe=$2 sym=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for mode in recompiled interpreted; do
  args=()
  [ "$mode" = interpreted ] && args=(--interpret)
  if ! "$@" "$drive" "$exe" "$sym" "${args[@]}" | tr -d '\r' >"$tmp/$mode.txt"; then
    echo "$mode run failed:" >&2
    cat "$tmp/$mode.txt" >&2
    status=1
  fi
  grep -qx 'fixture_model=ok' "$tmp/$mode.txt" || status=1
done
if ! diff "$tmp/recompiled.txt" "$tmp/interpreted.txt"; then
  echo "the recompiled and the interpreted play-through differ" >&2
  status=1
fi
cat "$tmp/recompiled.txt"
exit $status
