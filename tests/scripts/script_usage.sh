#!/usr/bin/env bash
# script_usage.sh <checkout>
# Gives each script of scripts/ what it takes not, in a stand-in checkout whose cmake, ctest and
# package tools record that they were called: --help prints the usage on standard output with
# exit code 0, an unknown option or a word too many prints it on standard error with exit code
# 2, and neither builds nor installs anything.
set -u
root=$1
source "$(dirname "$0")/../support/shell_checks.sh"

checkout="$work/check out"
calls="$work/calls.txt"
mkdir -p "$checkout/scripts" "$work/bin"
cp -R "$root/scripts/"*.sh "$root/scripts/lib" "$checkout/scripts/"
for tool in cmake ctest dpkg-query apt-get sudo clang; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"%s"\nexit 3\n' "$tool" "$calls" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"

# run_case <script> <exit code> <words...>: the script run with the words from the checkout
run_case() {
  local script=$1 code=$2
  shift 2
  local name="$script $*"
  : >"$calls"
  (cd "$checkout" && bash "scripts/$script" "$@" >"$work/out" 2>"$work/err")
  local rc=$?
  [ "$rc" = "$code" ] || fail "$name: exit code $rc, expected $code"
  [ ! -s "$calls" ] || { fail "$name: went on to run"; cat "$calls"; }
  local usage="$work/out" other="$work/err"
  [ "$code" = 0 ] || { usage="$work/err"; other="$work/out"; }
  head -n 1 "$usage" | grep -q "^usage: scripts/$script" || { fail "$name: no usage"; cat "$work/out" "$work/err"; }
  [ ! -s "$other" ] || { fail "$name: more than the usage"; cat "$other"; }
  # The same text either way.
  if [ "$code" = 0 ]; then cp "$usage" "$work/$script.usage"; else diff -q "$usage" "$work/$script.usage" >/dev/null ||
    fail "$name: another usage than --help's"; fi
}

# One rule in every script: --help alone asks for the usage, beside other words it is a wrong use.
for script in run_sample.sh fuzz.sh test.sh csmith_batch.sh setup.sh; do
  run_case "$script" 0 --help
  run_case "$script" 2 --no-such-option
  run_case "$script" 2 --help extra
done
run_case run_sample.sh 2 -x
run_case run_sample.sh 2 disc.cue disc.bin
run_case fuzz.sh 2 word
run_case test.sh 2 word
run_case csmith_batch.sh 2 --first
run_case csmith_batch.sh 2 --count 3 --frobnicate
run_case setup.sh 2 sample all

[ "$failures" = 0 ] || exit 1
echo "scripts: --help and what they do not take answered with the usage, before anything is run"
