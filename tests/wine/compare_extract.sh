#!/usr/bin/env bash
# compare_extract.sh <native recompiler> <windows recompiler> <disc> <work folder>
# Both programs extract the disc; the exit codes and every extracted file must agree.
set -u
native=$1
windows=$2
disc=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
"$native" extract "$disc" "$work/native" >/dev/null 2>&1
native_rc=$?
"$here/wine-run.sh" "$windows" extract "$disc" "$work/windows" >/dev/null 2>&1
win_rc=$?
if [ "$native_rc" != 0 ] || [ "$win_rc" != 0 ]; then
  echo "exit codes: native $native_rc, windows $win_rc"
  exit 1
fi
if ! diff -r "$work/native" "$work/windows"; then
  echo "extracted trees differ"
  exit 1
fi
echo "same $(find "$work/native" -type f | wc -l) files"
