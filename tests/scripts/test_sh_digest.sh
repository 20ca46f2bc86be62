#!/usr/bin/env bash
# test_sh_digest.sh <scripts/test.sh>
# Runs the whole-suite script in a stand-in checkout whose setup step only records that it ran:
# a tree whose cache holds an edition digest (or only a size) stops the script before anything
# else, with one line naming the command that removes it; a tree with the defaults, or none,
# goes on to the setup step.
set -u
script=$1
source "$(dirname "$0")/../support/shell_checks.sh"

checkout="$work/check out"
mkdir -p "$checkout/scripts"
cp "$script" "$checkout/scripts/test.sh"
cp -R "$(dirname "$script")/lib" "$checkout/scripts/"
# The stand-in setup step ends the run: what matters is whether the script got that far.
cat >"$checkout/scripts/setup.sh" <<'STUB'
echo setup ran >"$(dirname "$0")/../setup.ran"
exit 42
STUB

# write_cache <tree> <digest> <size>: the two entries as CMake keeps them
write_cache() {
  mkdir -p "$checkout/$1"
  cat >"$checkout/$1/CMakeCache.txt" <<CACHE
# This is the CMakeCache file.
//SHA-256 of the targeted edition's KVRT_512.08 (64 hexadecimal digits)
VELKO3_EDITION_SHA256:STRING=$2
//Size in bytes of the targeted edition's KVRT_512.08
VELKO3_EDITION_SIZE:STRING=$3
CACHE
}

digest=6923183faca8bcc218628e177d398e245e6bbd3b79458f2bb920acfb4f93c13b
none=EDITION-SHA256-NOT-CONFIGURED

# run_case <name> <exit code> <stderr, or "" for any> <yes | no>: the script run in the stand-in
# checkout, and whether its setup step must have run
run_case() {
  local name=$1 code=$2 err=$3 setup=$4
  rm -f "$checkout/setup.ran"
  bash "$checkout/scripts/test.sh" >"$work/$name.out" 2>"$work/$name.err"
  local rc=$?
  [ "$rc" = "$code" ] || fail "$name: exit code $rc, expected $code"
  if [ -n "$err" ]; then
    printf '%s\n' "$err" | diff - "$work/$name.err" >/dev/null || { fail "$name: stderr differs"; cat "$work/$name.err"; }
  fi
  if [ "$setup" = yes ]; then
    [ -f "$checkout/setup.ran" ] || fail "$name: the setup step did not run"
  else
    [ ! -e "$checkout/setup.ran" ] || fail "$name: the setup step ran"
    [ ! -s "$work/$name.out" ] || { fail "$name: something on stdout"; cat "$work/$name.out"; }
  fi
}

refusal() {
  echo "test.sh: $1/ holds an edition digest and the tests need a tree without one; remove it with: cmake -S . -B $1 -U 'VELKO3_EDITION_*'"
}

run_case no_trees 42 "" yes

write_cache build "$none" 0
write_cache build-win "$none" 0
run_case defaults 42 "" yes

write_cache build "$digest" 8192
run_case native_digest 1 "$(refusal build)" no

write_cache build "$none" 0
write_cache build-win "$none" 8192
run_case windows_size_only 1 "$(refusal build-win)" no

write_cache build-win "$digest" 0
run_case windows_digest 1 "$(refusal build-win)" no

[ "$failures" = 0 ] || exit 1
echo "test.sh: trees with an edition digest refused, others taken"
