#!/usr/bin/env bash
# Runs one Windows program of the cross build under Wine: a private prefix made on first use
# (with one line that says so), no debug channels but Wine's word on a missing X display, no
# crash dialog, and Wine's own start-up chatter removed from stderr so tests compare only what
# the program wrote. The program's exit code is passed through. A program that failed where
# Wine had no X display for a window is followed by one line saying that the window commands
# need one.
# A test that looks at what the program asked of Wine gives the debug channels in
# VELKO3_WINE_TRACE (as WINEDEBUG takes them) and a file for Wine's lines in
# VELKO3_WINE_TRACE_FILE; they stay off the program's stderr as ever.
set -u

prefix="${VELKO3_WINEPREFIX:-${TMPDIR:-/tmp}/velko3-wineprefix-$(id -u)}"
export WINEPREFIX="$prefix"
# Wine's word that it could load no window driver (no X display) stays on, to say so below.
export WINEDEBUG="${VELKO3_WINE_TRACE:--all,err+winediag}"
export WINEARCH=win64
# No Mono or Gecko installers, no desktop integration; a test may switch off more DLLs
# (VELKO3_WINE_DISABLED_DLLS, comma-separated).
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe${VELKO3_WINE_DISABLED_DLLS:+,$VELKO3_WINE_DISABLED_DLLS}="

if [ -x /usr/lib/wine/wine64 ]; then
  WINE=/usr/lib/wine/wine64
  export WINELOADER=$WINE
else
  WINE=wine
fi
WINEBOOT=$(command -v wineboot || echo /usr/lib/wine/wineboot)

# alsa-lib, which Wine's sound driver loads into the program, writes its own complaints (no card
# on a machine without sound) as "ALSA lib <file>.c:<line>:(<function>) ...".
wine_noise='^([0-9a-f]{4}:(err|fixme|warn|trace):|wine: |Wine |MESA|libEGL|X Error|Xlib|ERROR: ld.so|it looks like wine32|as root, please|multiarch needs|ALSA lib [A-Za-z0-9_]+\.c:[0-9]+:\([A-Za-z0-9_]+\) )'
# One line of Wine's is kept: that it started the program in its Windows folder, not in the
# current one (whose path is too long for Wine), which is why a program finds nothing there.
# Wine says it before the program starts.
wine_kept='^wine: could not open working directory '

init_prefix() {
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.velko3-ready-2" ]; then
      echo "wine-run.sh: making the Wine prefix $prefix, once (some 20 to 30 s)" >&2
      "$WINE" "$WINEBOOT" -i >/dev/null 2>&1 || "$WINEBOOT" -i >/dev/null 2>&1
      # A crashing test must end, not wait in winedbg or a dialog.
      "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      # Crashes are handled without asking: the default debugger prints its backtrace and the
      # program ends with the exception's code, so a crash fails its test at once instead of
      # exiting 0 or waiting on a question nobody answers.
      "$WINE" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1
      "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1
      wineserver -w 2>/dev/null
      touch "$prefix/.velko3-ready-2"
    fi
  ) 9>"$prefix.lock"
}

[ -f "$prefix/.velko3-ready-2" ] || init_prefix

if [ "$#" -eq 0 ]; then exit 0; fi  # "wine-run.sh" alone just prepares the prefix

# The exit-code runner of the build tree beside the prefix, when there is one: it records what
# became of the run (see exit_code_runner.c), so that a run Wine could not start is told apart
# from a program that failed. Only a start that never reached the program is made again: then
# nothing of the program has run, and Wine's lines of the failed start are dropped. Each such
# start is noted in wine-start-failures.log beside the prefix (or VELKO3_WINE_START_LOG), never
# on the program's stderr.
runner="${VELKO3_EXIT_CODE_RUNNER:-$(dirname "$prefix")/exit_code_runner.exe}"
# When Wine cannot load the program it was given it falls back to its start.exe, which says so
# on standard output, not standard error, and ends with 1; these lines are Wine's, never the
# program's, and are dropped as they pass (line by line, so output still streams).
without_start_exe_lines() {
  sed -u -e '/^Application could not be started, or no application associated with the specified file\.\r\?$/d' \
    -e '/^ShellExecuteEx failed: /{$!N;d}'
}
start_log="${VELKO3_WINE_START_LOG:-$(dirname "$prefix")/wine-start-failures.log}"
start_attempts=5
wine_start_error=1359  # ERROR_INTERNAL_ERROR: Wine's new process ended before its program ran
unstartable=""
errfile=$(mktemp)
if [ -f "$runner" ]; then
  stagefile=$(mktemp)
  # The program by its Windows path, as Wine names a program it starts itself.
  program=$1
  shift
  [ -f "$program" ] && program="Z:$(realpath "$program" | tr '/' '\\')"
  for attempt in $(seq "$start_attempts"); do
    : >"$stagefile"
    # The shell's own word on a program killed from outside ("Killed") is kept off its
    # standard error, which holds only what the program wrote.
    {
      VELKO3_EXIT_CODE_FILE="Z:$(echo "$stagefile" | tr '/' '\\')" "$WINE" "$runner" "$program" "$@" 2>"$errfile" |
        without_start_exe_lines
    } 2>/dev/null
    rc=${PIPESTATUS[0]}
    stages=$(tr -d '\r' <"$stagefile")
    code=$(sed -n 's/^exit \([0-9]*\)$/\1/p' <<<"$stages")
    if [ -n "$code" ]; then
      rc=$((code & 255))  # the program's own code, also when Wine killed the runner's slow exit
      break
    fi
    grep -qx 'started' <<<"$stages" && break  # the program ran: its failure is its own
    unstarted=$(sed -n 's/^unstarted //p' <<<"$stages")
    if [ -n "$unstarted" ] && [ "$unstarted" != "$wine_start_error" ]; then
      unstartable="could not start $program: Windows error $unstarted"  # no file, no program: final
      break
    fi
    why="${unstarted:+Windows error $unstarted}"
    why="${why:-the runner did not run (exit code $rc)}"
    { echo "$(date '+%F %T') attempt $attempt of $program: Wine could not start it, $why"; sed 's/^/  /' "$errfile"; } \
      >>"$start_log"
    [ "$attempt" = "$start_attempts" ] && unstartable="could not start $program in $start_attempts attempts: $why"
  done
  [ -z "$unstartable" ] || [ "$rc" != 0 ] || rc=1
  rm -f "$stagefile"
else
  { "$WINE" "$@" 2>"$errfile"; } 2>/dev/null
  rc=$?
fi
if [ -n "$unstartable" ]; then
  sed 's/^/[wine] /' "$errfile" >&2
  echo "[wine] $unstartable" >&2
else
  [ -z "${VELKO3_WINE_TRACE_FILE:-}" ] || cp "$errfile" "$VELKO3_WINE_TRACE_FILE"
  { grep -E "$wine_kept" "$errfile"; grep -Ev "$wine_noise" "$errfile"; } >"$errfile.own"
  cat "$errfile.own" >&2
  # A program that failed without a word of its own may not have run at all: Wine's own lines
  # say why (a start-up failure of Wine itself), so they are kept, marked as Wine's. Its word on
  # a missing X display is said below, in a line of ours, and comes also with a program that ran
  # (and was killed, say) without a window.
  grep -v ':err:winediag:' "$errfile" >"$errfile.wine"
  if [ "$rc" != 0 ] && [ ! -s "$errfile.own" ] && [ -s "$errfile.wine" ]; then
    sed 's/^/[wine] /' "$errfile.wine" >&2
  fi
  # A window command that failed where Wine had no X display to put its window on.
  # Wine's desktop process failing to start (with no display) says nothing of the program's own
  # windows: only the line Wine writes when the program's own window could not be made counts.
  if [ "$rc" != 0 ] && grep -q ':nodrv_CreateWindow L"Make sure that your X server is running' "$errfile"; then
    display="DISPLAY=${DISPLAY:-}"
    [ -n "${DISPLAY:-}" ] || display="DISPLAY is not set"
    echo "wine-run.sh: Wine could not open an X display ($display); the window commands need one: run them on a desktop, or under xvfb-run -a as the tests do" >&2
  fi
fi
rm -f "$errfile" "$errfile.own" "$errfile.wine"
exit $rc
