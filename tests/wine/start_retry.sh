#!/usr/bin/env bash
# start_retry.sh <flaky_runner.exe>: wine-run.sh makes a run again only when the program never
# started (Wine could not start the runner, or the program with ERROR_INTERNAL_ERROR), with
# nothing of the failed starts on the program's streams; a program that ran and failed (also
# one whose runner ended first) and a program that does not exist are never made again. The
# stand-in runner plays each failure. alsa-lib's complaints of a sound start without a card are
# dropped like Wine's own lines, and the program's lines around them are kept.
set -u
runner=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/shell_checks.sh"
program="$work/program.exe"
touch "$program"
program_windows="Z:$(realpath "$program" | tr '/' '\\')"
export VELKO3_EXIT_CODE_RUNNER="$runner" VELKO3_WINE_START_LOG="$work/starts.log"

# mode | failing starts | exit code | starts made | starts logged | stdout | stderr
cases=(
  "silent|2|7|3|2|the program's line|the program's error line"
  "internal|1|7|2|1|the program's line|the program's error line"
  "silent|9|1|5|5||[wine] could not start $program_windows in 5 attempts: the runner did not run (exit code 1)"
  "internal|9|2|5|5||[wine] could not start $program_windows in 5 attempts: Windows error 1359"
  "missing|1|2|1|0||[wine] could not start $program_windows: Windows error 2"
  "program|1|1|1|0||"
  "killed|1|9|1|0||"
  "alsa|0|7|1|0|the program's line|the program's error line"
)
for c in "${cases[@]}"; do
  IFS='|' read -r mode fails want_rc want_starts want_logged want_out want_err <<<"$c"
  rm -f "$work/count" "$VELKO3_WINE_START_LOG"
  VELKO3_FLAKY_MODE=$mode VELKO3_FLAKY_FAILS=$fails VELKO3_FLAKY_COUNT="Z:$(tr '/' '\\' <<<"$work/count")" \
    "$here/wine-run.sh" "$program" >"$work/out.raw" 2>"$work/err.raw"
  rc=$?
  what="$mode x$fails"
  [ "$rc" = "$want_rc" ] || fail "$what: exit code $rc, not $want_rc"
  starts=$(tr -d '\r\n' <"$work/count" 2>/dev/null)
  [ "${starts:-0}" = "$want_starts" ] || fail "$what: $starts starts, not $want_starts"
  logged=$(grep -c 'Wine could not start it' "$VELKO3_WINE_START_LOG" 2>/dev/null)
  [ "${logged:-0}" = "$want_logged" ] || fail "$what: $logged starts logged, not $want_logged"
  [ "$(tr -d '\r' <"$work/out.raw")" = "$want_out" ] || fail "$what: stdout '$(cat "$work/out.raw")'"
  [ "$(tr -d '\r' <"$work/err.raw")" = "$want_err" ] || fail "$what: stderr '$(cat "$work/err.raw")'"
done
[ "$failures" -eq 0 ] || exit 1
echo "start retries: all checks passed"
