# Sourced by the window and audio tests: a private X server and, on request, a private
# PulseAudio daemon with a null sink, both ended when the test ends; failure counting,
# screenshots, keys pressed until they take effect, and the wait for the game's window.
# Needs $work.

failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

# activate: the X focus alone does not activate a Wine window without a window manager; a
# click on it does.
activate() {
  xdotool windowfocus "$wid" 2>/dev/null
  xdotool mousemove --window "$wid" 200 200 click 1 2>/dev/null
}

# wait_for_window <pid>: the game's window id in $wid, activated; fails when the game ends
# without one, and ends the game and fails when none appears within 90 s (Wine starts slowly on
# a busy machine).
wait_for_window() {
  until_ok 90 window_or_end "$1"
  if [ -z "$wid" ]; then
    if kill -0 "$1" 2>/dev/null; then
      echo "FAIL: no window appeared"
      kill "$1" 2>/dev/null
    else
      echo "FAIL: no window appeared (the program ended without one)"
    fi
    return 1
  fi
  activate
}
# window_or_end <pid>: the game's window is up (its id in $wid), or the game has ended.
window_or_end() {
  wid=$(xdotool search --name '^Velko' 2>/dev/null | head -n 1)
  [ -n "$wid" ] || ! kill -0 "$1" 2>/dev/null
}

source "$(dirname "${BASH_SOURCE[0]}")/../support/waits.sh"  # until_ok, has_ended
source "$(dirname "${BASH_SOURCE[0]}")/../support/x_display.sh"  # start_x

# shot <name>: a screenshot of the whole display in $work/<name>.png.
shot() { import -window root "$work/$1.png" 2>/dev/null; }
# box <shot> <colour>: the bounding box "W H X Y" of the colour's pixels, or "none".
box() {
  local g
  g=$(convert "$work/$1.png" -fuzz 12% -fill black +opaque "$2" -fill white -opaque "$2" -format '%@' info: 2>/dev/null)
  if [[ "$g" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ]; then
    echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]} ${BASH_REMATCH[4]}"
  else
    echo none
  fi
}
# press_until <key> <check...>: presses the key once and waits for the check; 3 tries of 20 s.
press_until() {
  local key=$1 try
  shift
  for try in 1 2 3; do
    xdotool key "$key"
    until_ok 20 "$@" && return 0
    activate
  done
  return 1
}

# hold_until [--keep] <key> <check...>: holds the key until the check passes; 3 tries of 20 s.
# The key is released at the end, or with --keep only when the check never passed.
hold_until() {
  local keep=0 key try
  [ "$1" = --keep ] && { keep=1; shift; }
  key=$1
  shift
  for try in 1 2 3; do
    xdotool keydown "$key"
    if until_ok 20 "$@"; then
      [ "$keep" = 1 ] || xdotool keyup "$key"
      return 0
    fi
    xdotool keyup "$key"
    activate
  done
  return 1
}

# quit <what>: Esc until the game ($game_pid) ends, its exit code in $rc; fails naming <what>,
# and ends the game, when three tries of 30 s do not end it.
quit() {
  local try
  rc=killed
  for try in 1 2 3; do
    xdotool key Escape
    wait_exit "$game_pid" 30 && return 0
    activate
  done
  fail "Esc did not end the game ($1)"
  kill "$game_pid" 2>/dev/null
  wait "$game_pid" 2>/dev/null
}

# wait_exit <pid> <seconds>: the process ends within that time; its exit code in $rc.
wait_exit() {
  until_ok "$2" has_ended "$1" || return 1
  wait "$1"
  rc=$?
}

# private_prefix: a Wine prefix of this test's own, so that its wineserver (which decides the
# one foreground window that gets the keyboard) is shared with no other test running beside it.
# Hard links to the prepared prefix, with private copies of the registry files Wine rewrites.
private_prefix() {
  "$here/wine-run.sh" || return 1
  local shared="${VELKO3_WINEPREFIX:-${TMPDIR:-/tmp}/velko3-wineprefix-$(id -u)}"
  private_wineprefix=$(mktemp -d "$shared.test-XXXXXX")
  # The users' Temp folders hold the scratch folders of the tests running beside this one, which
  # come and go while the copy is made: a file of theirs that vanished is no failure of it.
  if ! cp -al "$shared/." "$private_wineprefix/" 2>"$work/prefix_copy.err" &&
    grep -v '/drive_c/users/[^/]*/Temp/' "$work/prefix_copy.err" | grep -q .; then
    echo "could not copy the Wine prefix $shared:"
    cat "$work/prefix_copy.err"
    return 1
  fi
  # Those scratch folders are no part of this prefix: a test that looks in its own Temp folder
  # for what its program left there must find only that.
  find "$private_wineprefix"/drive_c/users/*/Temp -mindepth 1 -delete 2>/dev/null
  local reg
  for reg in "$shared"/*.reg; do cp --remove-destination "$reg" "$private_wineprefix/"; done
  rm -f "$private_wineprefix/wineserver"
  export VELKO3_WINEPREFIX="$private_wineprefix"
}

# start_pulse: a PulseAudio daemon whose default sink is the null sink velko3_sink; exports
# PULSE_SERVER so that Wine and parec use it and nothing else.
start_pulse() {
  mkdir -p "$work/pulse"
  cat >"$work/pulse/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
load-module module-null-sink sink_name=velko3_sink rate=44100 channels=2
set-default-sink velko3_sink
PA
  HOME="$work/pulse" PULSE_RUNTIME_PATH="$work/pulse/run" PULSE_STATE_PATH="$work/pulse/state" \
    pulseaudio -n -F "$work/pulse/default.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --log-target=stderr >"$work/pulse/log" 2>&1 &
  pulse_pid=$!
  export PULSE_SERVER="unix:$work/pulse/native"
  until_ok 10 pactl info >/dev/null 2>&1 && return 0
  echo "PulseAudio did not start"
  return 1
}

# start_recording: parec records the null sink into $work/rec.raw (s16le, stereo, 44,100 Hz);
# returns once the server has its stream, so that nothing played after it is missed. The monitor
# latency is short: with parec's default (seconds) the sink holds playback back, the output sees
# its blocks finish late and drops some, and the recording gets gaps of its own. stop_recording
# ends it.
start_recording() {
  parec -d velko3_sink.monitor --latency-msec=20 --format=s16le --rate=44100 --channels=2 --raw \
    >"$work/rec.raw" 2>"$work/parec.err" &
  rec_pid=$!
  until_ok 60 recording_connected && return 0
  echo "parec did not connect: $(cat "$work/parec.err")"
  return 1
}
recording_connected() { [ -n "$(pactl list short source-outputs 2>/dev/null)" ]; }
stop_recording() {
  kill "$rec_pid" 2>/dev/null
  wait "$rec_pid" 2>/dev/null
}

# tone_recorded <seconds>: the recording so far holds more than that much tone (tone_check's
# span from its first loud sample to its last); needs $tone_check. A test waits for this, not
# for the clock, however slowly a busy machine plays.
tone_recorded() {
  local seconds
  seconds=$(field_of "$("$tone_check" "$work/rec.raw" 2>/dev/null)" tone_seconds)
  awk -v s="${seconds:-0}" -v want="$1" 'BEGIN { exit s > want ? 0 : 1 }'
}

# field_of <line> <name>: the value of the line's field "name=value".
field_of() { sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" <<<"$1"; }

stop_pulse() {
  [ -n "${pulse_pid:-}" ] || return 0
  kill "$pulse_pid" 2>/dev/null
  wait "$pulse_pid" 2>/dev/null
  pulse_pid=
}

# no_pulse: points every client at a server that does not exist.
no_pulse() { export PULSE_SERVER="unix:$work/no-such-pulse-server"; }

stop_session() {
  if [ -n "${private_wineprefix:-}" ]; then
    WINEPREFIX="$private_wineprefix" wineserver -k 2>/dev/null
    rm -rf "$private_wineprefix"
  fi
  stop_pulse
  [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null
  wait 2>/dev/null
}
