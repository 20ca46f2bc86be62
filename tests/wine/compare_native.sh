#!/usr/bin/env bash
# compare_native.sh <expected exit code> <native program> <windows program> <args...>
# Runs both with the same arguments and fails unless standard output, standard error and the
# exit code agree (CR LF line ends of the Windows side are read as LF) and the code is the
# expected one, so two programs that fail alike for a wrong reason do not pass.
set -u
expected_rc=$1
shift
native=$1
windows=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Both run in this test's own folder: the game keeps its card in saves/ of the current folder,
# and a second test beside this one must not find it in use.
cd "$work" || exit 1

"$native" "$@" >"$work/native.out" 2>"$work/native.err"
native_rc=$?
"$here/wine-run.sh" "$windows" "$@" >"$work/win.raw" 2>"$work/win.rawerr"
win_rc=$?
tr -d '\r' <"$work/win.raw" >"$work/win.out"
tr -d '\r' <"$work/win.rawerr" >"$work/win.err"

status=0
if [ "$native_rc" != "$expected_rc" ]; then
  echo "native exit code $native_rc, expected $expected_rc"
  cat "$work/native.err"
  status=1
fi
if [ "$native_rc" != "$win_rc" ]; then
  echo "exit codes differ: native $native_rc, windows $win_rc"
  status=1
fi
for stream in out err; do
  if ! cmp -s "$work/native.$stream" "$work/win.$stream"; then
    echo "standard $stream differs (native < > windows):"
    diff "$work/native.$stream" "$work/win.$stream" | head -n 40
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "same output ($(wc -l <"$work/native.out") lines) and exit code $native_rc"
exit $status
