#!/usr/bin/env bash
# crash_report.sh <crash_raise.exe>: the access violation is reported on standard error and in
# the session log (with the crash screen), or in QA mode as the QA run's last event, and the
# process ends with a non-zero code.
set -u
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/shell_checks.sh"
"$here/wine-run.sh" "$program" "$work/logs" >"$work/out.raw" 2>"$work/err.raw"
rc=$?
tr -d '\r' <"$work/err.raw" >"$work/err"
tr -d '\r' <"$work/out.raw" >"$work/out"
[ "$rc" != 0 ] || fail "exit code 0"
[ ! -s "$work/out" ] || fail "the program went on after the fault"
expected=("" "[CRASH] Win32 Exception 0xC0000005"
  "  last_func=0x80015550  last_dispatch=0x80016660  calls=0  pad_updates=0")
for i in 0 1 2; do
  line=$(sed -n "$((i + 1))p" "$work/err")
  [ "$line" = "${expected[$i]}" ] || fail "stderr line $((i + 1)): '$line'"
done
grep -q '^  call_depth=0  dispatch_stack:' "$work/err" || fail "no dispatch stack"
grep -qxF "  PC=0x80012340  SP=0x801FFE00  RA=0x80011110" "$work/err" || fail "no register line"
grep -qxF "  Saved crash log & screenshot to logs/latest_session.log and logs/crash_screen.bmp" "$work/err" ||
  fail "no saved line"
tr -d '\r' <"$work/logs/latest_session.log" >"$work/log" 2>/dev/null
grep -qE '^\[[-0-9: ]+\] \[CRASH\] Win32 Exception 0xC0000005 \| SP=0x801FFE00 RA=0x80011110 last_dispatch=0x80016660 \| screen=.*crash_screen\.bmp$' \
  "$work/log" || fail "no crash line in the log"
grep -qE '^\[[-0-9: ]+\] \[CRASH STATE\] vb=0 gs=0 .* PC=0x80012340$' "$work/log" || fail "no crash state line"
[ "$(stat -c %s "$work/logs/crash_screen.bmp" 2>/dev/null)" = 230454 ] || fail "no 320 x 240 crash screen"

# In QA mode the report records the crash as the runner's last event instead of in a session log.
"$here/wine-run.sh" "$program" --qa "$work/qa" >/dev/null 2>"$work/qa_err.raw"
qa_rc=$?
tr -d '\r' <"$work/qa_err.raw" >"$work/qa_err"
[ "$qa_rc" != 0 ] || fail "QA: exit code 0"
grep -qxF "  Saved QA crash event & screenshot to $work/qa" "$work/qa_err" || fail "QA: no saved line"
! grep -q "Saved crash log" "$work/qa_err" || fail "QA: a session-log line in QA mode"
last_event=$(tr -d '\r' <"$work/qa/qa_events.jsonl" 2>/dev/null | tail -n 1)
[[ "$last_event" == '{"event":"crash","exception_code":3221225477,'*'"pc":2147558208,"sp":2149580288,"ra":2147553552,'* ]] ||
  fail "QA: last event '$last_event'"

if [ "$failures" -ne 0 ]; then
  cat "$work/err" "$work/log" "$work/qa_err"
  exit 1
fi
echo "crash report: all checks passed (exit code $rc)"
