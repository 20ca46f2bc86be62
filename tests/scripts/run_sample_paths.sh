#!/usr/bin/env bash
# run_sample_paths.sh <scripts/run_sample.sh>
# Runs the sample script in a stand-in checkout whose tools only record how they were called:
# a path given relative to the caller's folder (blanks in it) reaches every step as that file,
# though the script works at the top of the checkout; a bare PS-X EXE skips verify and inspect
# and says so; a disc image goes through every step, and so does a folder, without a word of the
# script's own.
set -u
script=$1
source "$(dirname "$0")/../support/shell_checks.sh"

checkout="$work/check out"
caller="$work/caller folder"
calls="$work/calls.txt"
mkdir -p "$checkout/scripts" "$checkout/build/tools" "$work/bin" "$caller/in put"
cp "$script" "$checkout/scripts/run_sample.sh"
cp -R "$(dirname "$script")/lib" "$checkout/scripts/"
: >"$checkout/scripts/setup.sh"
# Each stand-in writes one line: its name, the folder it runs in and its arguments in brackets.
# verify answers 5, as a build without the edition's digest does, and refuses a folder as the real
# one does.
for tool in cmake build/velko3_recomp build/velko3_game build/tools/make_disc; do
  target="$checkout/$tool"
  [ "$tool" = cmake ] && target="$work/bin/cmake"
  cat >"$target" <<STUB
#!/usr/bin/env bash
{ printf '%s %s' "${tool##*/}" "\$PWD"; printf ' [%s]' "\$@"; echo; } >>"$calls"
if [ "\${1:-}" = verify ] && [ -d "\${2:-}" ]; then
  echo "[VERIFY FAILED] Disc image is a folder, not a file: \$2"
  exit 1
fi
[ "\${1:-}" = verify ] && exit 5
exit 0
STUB
  chmod +x "$target"
done
export PATH="$work/bin:$PATH"

exe="$caller/in put/KVRT_512.08"
printf 'PS-X EXE\0\0\0\0\0\0\0\0' >"$exe"
disc="$caller/in put/my disc.cue"
printf 'FILE "my disc.bin" BINARY\n' >"$disc"
# Eight bytes that are not the mark: a disc image, however short.
printf 'PS-X EX' >"$caller/in put/short.bin"

# run_case <name> <path argument...>: the script run from the caller's folder
run_case() {
  local name=$1
  shift
  : >"$calls"
  (cd "$caller" && bash "../check out/scripts/run_sample.sh" "$@" >"$work/$name.out" 2>&1) ||
    fail "$name: exit code $?"
}
# expect_calls <name> <expected lines...>: the recompiler's and the game's calls, in order
expect_calls() {
  local name=$1
  shift
  grep -E '^(velko3_recomp|velko3_game|make_disc) ' "$calls" >"$work/$name.got"
  printf '%s\n' "$@" >"$work/$name.want"
  diff "$work/$name.want" "$work/$name.got" >"$work/$name.diff" || { fail "$name: calls differ"; cat "$work/$name.diff"; }
}

run_case exe_relative "in put/KVRT_512.08"
expect_calls exe_relative \
  "velko3_recomp $checkout [disasm] [$exe] [80010000] [16]" \
  "velko3_recomp $checkout [recompile] [$exe] [generated]" \
  "velko3_game $checkout [$exe] [--boot] [--dump-disp] [build/sample_display.ppm]"
grep -qxF "== verify and inspect skipped: $exe is a bare PS-X EXE, and they read disc images only" \
  "$work/exe_relative.out" || fail "exe_relative: no line saying verify and inspect were skipped"

run_case disc_relative "in put/my disc.cue"
expect_calls disc_relative \
  "velko3_recomp $checkout [verify] [$disc]" \
  "velko3_recomp $checkout [inspect] [$disc]" \
  "velko3_recomp $checkout [disasm] [$disc] [80010000] [16]" \
  "velko3_recomp $checkout [recompile] [$disc] [generated]" \
  "velko3_game $checkout [$disc] [--boot] [--dump-disp] [build/sample_display.ppm]"
grep -qF "skipped" "$work/disc_relative.out" && fail "disc_relative: a step was skipped"

run_case exe_absolute "$exe"
expect_calls exe_absolute \
  "velko3_recomp $checkout [disasm] [$exe] [80010000] [16]" \
  "velko3_recomp $checkout [recompile] [$exe] [generated]" \
  "velko3_game $checkout [$exe] [--boot] [--dump-disp] [build/sample_display.ppm]"

run_case short_file "in put/short.bin"
grep -qxF "velko3_recomp $checkout [verify] [$caller/in put/short.bin]" "$calls" || fail "short_file: not verified as a disc"

# A folder is no executable: it goes to verify as a disc image, which refuses it in its own
# words, and the script adds none of its own.
: >"$calls"
(cd "$caller" && bash "../check out/scripts/run_sample.sh" "in put" >"$work/folder.out" 2>&1)
rc=$?
[ "$rc" = 1 ] || fail "folder: exit code $rc, expected verify's 1"
expect_calls folder "velko3_recomp $checkout [verify] [$caller/in put]"
printf '== verify\n[VERIFY FAILED] Disc image is a folder, not a file: %s\n' "$caller/in put" |
  diff - "$work/folder.out" || fail "folder: more than verify's line"

run_case no_argument
sample=build/sample_disc/sample.cue
expect_calls no_argument \
  "make_disc $checkout [--sample] [--format] [cue] [--out] [build/sample_disc/sample.bin] [--cue-name] [sample.cue] [--file] [KVRT_512.08=build/guests/sample.exe]" \
  "velko3_recomp $checkout [verify] [$sample]" \
  "velko3_recomp $checkout [inspect] [$sample]" \
  "velko3_recomp $checkout [disasm] [$sample] [80010000] [16]" \
  "velko3_recomp $checkout [recompile] [$sample] [generated]" \
  "velko3_game $checkout [$sample] [--boot] [--dump-disp] [build/sample_display.ppm]"

[ "$failures" = 0 ] || exit 1
echo "run_sample.sh: paths and steps as expected"
