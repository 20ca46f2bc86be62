#!/usr/bin/env bash
# tool_usage.sh <tool>...
# Each tool given --help alone prints its usage, "usage: <tool> ...", on standard output and
# nothing on standard error, ends with exit code 0 and writes nothing: a tool that takes a file
# or a folder to write must not take the word for one.
set -u
source "$(dirname "$0")/../support/shell_checks.sh"

for tool in "$@"; do
  name=${tool##*/}
  folder="$work/$name"
  mkdir -p "$folder"
  (cd "$folder" && "$tool" --help >"$work/$name.out" 2>"$work/$name.err")
  rc=$?
  [ "$rc" = 0 ] || fail "$name --help: exit code $rc"
  head -n 1 "$work/$name.out" | grep -q "^usage: $name " || { fail "$name --help: no usage:"; cat "$work/$name.out"; }
  [ ! -s "$work/$name.err" ] || { fail "$name --help: on standard error:"; cat "$work/$name.err"; }
  [ -z "$(ls -A "$folder")" ] || fail "$name --help: wrote $(ls -A "$folder")"
done

[ "$failures" = 0 ] || exit 1
echo "tools: --help answered with the usage, nothing written"
