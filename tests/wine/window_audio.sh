#!/usr/bin/env bash
# window_audio.sh <game.exe> <window guest exe> <tone_check>
# The window fixture keys an SPU voice on with a 787.5 Hz sine; window mode under Wine with a
# PulseAudio null sink plays it: once the recording holds 4.5 s of the tone, it has that
# frequency within 0.5 %. Its longest gap and the session log's underruns are reported (a busy
# machine starves Wine's playback).
set -u
game=$1
guest=$2
tone_check=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
source "$here/x_session.sh"
trap 'stop_session; rm -rf "$work"' EXIT

start_x || exit 1
start_pulse || exit 1
private_prefix || exit 1
# Recording starts first: a monitor stream that connects during play retunes the sink and
# leaves a gap of its own.
start_recording || exit 1
mkdir -p "$work/data"
"$here/wine-run.sh" "$game" "$guest" --window --data "$work/data" >"$work/out.raw" 2>"$work/err.raw" &
game_pid=$!
wait_for_window "$game_pid" || exit 1
# The fixture keys its voice on before its first frame.
first_frame() { grep -q '\[STATE\] vb=1 ' "$work/data/logs/latest_session.log" 2>/dev/null; }
until_ok 60 first_frame || fail "no first frame in the session log"
until_ok 300 tone_recorded 4.5 || fail "the recording never held 4.5 s of tone"
stop_recording
quit window
tr -d '\r' <"$work/err.raw" >"$work/err"
tr -d '\r' <"$work/data/logs/latest_session.log" >"$work/log"
[ "$rc" = 0 ] || fail "exit code $rc"
grep -q 'Failed to open WinMM' "$work/err" && fail "the audio output did not open"
grep -q ' | Audio: WinMM 44.1kHz | ' "$work/log" || fail "the log header does not name the audio output"
measured=$("$tone_check" "$work/rec.raw")
echo "recorded: $measured; $(grep -o '+underruns=[0-9]*' "$work/log" | sort | uniq -c | tr '\n' ' ')"
awk -v m="$measured" 'BEGIN {
  n = split(m, f, /[ =]/); for (i = 1; i < n; i += 2) v[f[i]] = f[i + 1];
  exit (v["frequency"] > 787.5 * 0.995 && v["frequency"] < 787.5 * 1.005 && v["tone_seconds"] > 4.5) ? 0 : 1 }' ||
  fail "recorded tone off: $measured"
[ "$failures" -eq 0 ] || { tail -n 20 "$work/err"; exit 1; }
echo "window audio: all checks passed"
