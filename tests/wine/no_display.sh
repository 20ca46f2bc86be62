#!/usr/bin/env bash
# no_display.sh <window_probe.exe> <exit_code_runner.exe>
# wine-run.sh in a prefix of this test's own: the first run makes the prefix and says so in one
# line, later runs say nothing of it. A window command that fails for want of an X display (none
# set, or one that cannot be opened) is followed by one line saying that the window commands
# need one and how to get one; a headless command without a display, failing or not, and a
# window command on the display the test was given get no such line.
set -u
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/shell_checks.sh"
export VELKO3_WINEPREFIX="$work/prefix" VELKO3_EXIT_CODE_RUNNER=$2 VELKO3_WINE_START_LOG="$work/starts.log"
trap 'WINEPREFIX="$VELKO3_WINEPREFIX" wineserver -k 2>/dev/null; rm -rf "$work"' EXIT

"$here/wine-run.sh" 2>"$work/first.err" || fail "the first run could not make the prefix"
printf '%s\n' "wine-run.sh: making the Wine prefix $VELKO3_WINEPREFIX, once (some 20 to 30 s)" |
  diff - "$work/first.err" >/dev/null || { fail "the first run's stderr differs:"; cat "$work/first.err"; }
"$here/wine-run.sh" 2>"$work/second.err"
[ ! -s "$work/second.err" ] || { fail "the second run said something:"; cat "$work/second.err"; }

hint() {
  echo "wine-run.sh: Wine could not open an X display ($1); the window commands need one: run them on a desktop, or under xvfb-run -a as the tests do"
}
# run_case <name> <DISPLAY, or "-" for none> <exit code> <stderr lines...>: the probe run with
# the given display, its exit code and standard error
run_case() {
  local name=$1 display=$2 want_rc=$3 rc
  shift 3
  if [ "$display" = - ]; then
    (unset DISPLAY; "$here/wine-run.sh" "$probe" "${args[@]}" >/dev/null 2>"$work/$name.raw")
  else
    DISPLAY=$display "$here/wine-run.sh" "$probe" "${args[@]}" >/dev/null 2>"$work/$name.raw"
  fi
  rc=$?
  [ "$rc" = "$want_rc" ] || fail "$name: exit code $rc, not $want_rc"
  tr -d '\r' <"$work/$name.raw" >"$work/$name.err"
  if [ "$#" = 0 ]; then : >"$work/$name.want"; else printf '%s\n' "$@" >"$work/$name.want"; fi
  diff "$work/$name.want" "$work/$name.err" >"$work/$name.diff" || { fail "$name: stderr differs"; cat "$work/$name.diff"; }
}

# A display number nobody serves.
unserved=4242
while [ -e "/tmp/.X11-unix/X$unserved" ] || [ -e "/tmp/.X$unserved-lock" ]; do unserved=$((unserved + 1)); done

if [ -n "${DISPLAY:-}" ]; then
  args=()
  run_case window_on_display "$DISPLAY" 0
  WINEPREFIX="$VELKO3_WINEPREFIX" wineserver -w 2>/dev/null
fi
args=()
run_case window_unset - 1 "the probe could not create its window" "$(hint "DISPLAY is not set")"
run_case window_unserved ":$unserved" 1 "the probe could not create its window" "$(hint "DISPLAY=:$unserved")"
# Wine's server ended, so that the next program starts Wine's desktop process anew, which fails
# without a display: a headless program that fails then is told nothing of displays either.
WINEPREFIX="$VELKO3_WINEPREFIX" wineserver -w 2>/dev/null
args=(headless 3)
run_case headless_failing - 3
args=(headless 0)
run_case headless - 0

[ "$failures" = 0 ] || exit 1
echo "wine-run.sh: the prefix said once, a missing X display said after a window command"
