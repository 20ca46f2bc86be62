#!/usr/bin/env bash
# sample_window.sh <game.exe> <sample guest exe> <make_disc> <tone_check>
# The game on the sample disc in window mode under Wine, on a private X server with a
# PulseAudio null sink, as a newcomer meets it: the picture moves by itself (the orange ball is
# elsewhere in a later screenshot), Right moves the red marker right, Z (Cross) turns it green,
# lights the Cross lamp and plays the sample's 393.75 Hz tone, which the sink's recording
# holds and which stops when Z is released; Esc ends the run with exit code 0.
set -u
game=$1
guest=$2
make_disc=$3
tone_check=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
source "$here/x_session.sh"
trap 'stop_session; rm -rf "$work"' EXIT

mkdir -p "$work/disc" "$work/data"
"$make_disc" --sample --format cue --out "$work/disc/sample.bin" --cue-name sample.cue \
  --file "KVRT_512.08=$guest" >/dev/null || { echo "make_disc failed"; exit 1; }
start_x || exit 1
start_pulse || exit 1
private_prefix || exit 1
start_recording || exit 1
"$here/wine-run.sh" "$game" "$work/disc/sample.cue" --data "$work/data" >"$work/out.raw" 2>"$work/err.raw" &
game_pid=$!
wait_for_window "$game_pid" || { wait; cat "$work/err.raw"; exit 1; }

# colour_box <shot> <colour>: a new screenshot; the colour's box in bw bh bx by, false when none.
colour_box() {
  shot "$1"
  read -r bw bh bx by <<<"$(box "$1" "$2")"
  [ "$bw" != none ]
}
marker() { colour_box "$1" '#FF0000'; }
ball() { colour_box "$1" '#FF8400'; }
step() { echo "[${SECONDS}s] $1"; }

step "window up"
until_ok 60 marker start || fail "no red marker"
mx=$bx
until_ok 30 ball first || fail "no orange ball"
first_ball="$bx $by"
ball_moved() { ball later && [ "$bx $by" != "$first_ball" ]; }
until_ok 30 ball_moved || fail "the ball stayed at $first_ball"

step "Right"
right_of_start() { marker right && [ "$bx" -gt $((mx + 20)) ]; }
hold_until Right right_of_start || fail "Right did not move the marker right (from x=$mx)"

step "Z"
# Held for the recording: the marker turns green and a white lamp lights under the picture.
green_lit() { colour_box cross '#00FF00' && [ "$(box cross '#FF0000')" = none ] && [ "$(box cross '#FFFFFF')" != none ]; }
# Both waits are for the recording, not the clock: a busy machine plays late.
silent_after_tone() {
  local m
  m=$("$tone_check" "$work/rec.raw" 2>/dev/null)
  awk -v r="$(field_of "$m" recorded_seconds)" -v e="$(field_of "$m" end_seconds)" 'BEGIN { exit r - e > 1.5 ? 0 : 1 }'
}
if hold_until --keep z green_lit; then
  until_ok 300 tone_recorded 4.5 || fail "the recording never held 4.5 s of tone"
  xdotool keyup z
  released() { marker released && [ "$(box released '#FFFFFF')" = none ]; }
  until_ok 30 released || fail "the marker stayed green after Z"
  until_ok 60 silent_after_tone || fail "the tone went on after Z"
else
  fail "Z (Cross) did not turn the marker green and light its lamp"
fi
stop_recording

step "Esc"
quit window
tr -d '\r' <"$work/out.raw" >"$work/out"
tr -d '\r' <"$work/err.raw" >"$work/err"
[ "$rc" = 0 ] || fail "exit code $rc"
grep -q 'Failed to open WinMM' "$work/err" && fail "the audio output did not open"
grep -q '^--- Boot run summary ---$' "$work/out" || fail "no summary"
grep -qE '^  IRQs delivered     : [1-9][0-9]*$' "$work/out" || fail "no VBlank delivered"

# The tone: from the chime at the start to Z's release, at the sample's pitch, and silent in the
# recording's last 1.5 s.
measured=$("$tone_check" "$work/rec.raw")
echo "recorded: $measured"
awk -v m="$measured" 'BEGIN {
  n = split(m, f, /[ =]/); for (i = 1; i < n; i += 2) v[f[i]] = f[i + 1];
  exit (v["frequency"] > 393.75 * 0.995 && v["frequency"] < 393.75 * 1.005 && v["tone_seconds"] > 4.5 &&
        v["recorded_seconds"] - v["end_seconds"] > 1.5) ? 0 : 1 }' || fail "recorded tone off: $measured"

if [ "$failures" -ne 0 ]; then
  echo "--- stdout"; tail -n 20 "$work/out"; echo "--- stderr"; tail -n 20 "$work/err"
  keep="${VELKO3_TEST_KEEP:-/tmp}/sample_window_shots"
  rm -rf "$keep" && mkdir -p "$keep" && cp "$work"/*.png "$work/out" "$work/err" "$keep/" 2>/dev/null
  exit 1
fi
echo "sample window: all checks passed"
