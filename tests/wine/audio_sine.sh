#!/usr/bin/env bash
# audio_sine.sh <audio_sine_play.exe> <tone_check>
# A 440 Hz sine played through the wave-out output under Wine into a PulseAudio null sink comes
# back from parec at its frequency (0.5 %) and amplitude; the player goes on until the recording
# holds 4.5 s of it. The output drops a block only while all its slots are busy; without a sound
# server it does not open. How many blocks it dropped (the device behind), its underruns (the
# device run dry) and the longest gap, ideally no more than one frame (735 samples), are
# reported: a busy machine starves Wine's playback thread, so they are figures, not checks.
set -u
player=$1
tone_check=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
source "$here/x_session.sh"
trap 'stop_session; rm -rf "$work"' EXIT

# Its own prefix, the sound server's case first: Wine's programs started while no server
# answers leave the prefix's later playback late (dropped blocks, a short recording).
private_prefix || exit 1
start_pulse || exit 1
start_recording || exit 1
stop="$work/stop"
"$here/wine-run.sh" "$player" 300 440 8000 "Z:$(tr / '\\' <<<"$stop")" >"$work/play.out" 2>&1 &
player_pid=$!
enough_or_ended() { tone_recorded 4.5 || ! kill -0 "$player_pid" 2>/dev/null; }
until_ok 300 enough_or_ended
touch "$stop"
rc=timeout
wait_exit "$player_pid" 120 || { kill "$player_pid"; wait "$player_pid"; }
stop_recording
tr -d '\r' <"$work/play.out" | tee "$work/play.txt"
[ "$rc" = 0 ] || fail "player exit code $rc"
played=$(grep '^blocks=' "$work/play.txt")
[ "$(field_of "$played" dropped_with_a_free_slot)" = 0 ] || fail "blocks dropped while a slot was free: $played"
measured=$("$tone_check" "$work/rec.raw")
echo "recorded: $measured"
awk -v m="$measured" 'BEGIN {
  n = split(m, f, /[ =]/); for (i = 1; i < n; i += 2) v[f[i]] = f[i + 1];
  ok = v["frequency"] > 440 * 0.995 && v["frequency"] < 440 * 1.005 && v["peak"] > 7600 && v["peak"] < 8400 &&
       v["tone_seconds"] > 4.5;
  exit ok ? 0 : 1 }' || fail "recorded tone off: $measured"

stop_pulse
no_pulse
"$here/wine-run.sh" "$player" 1 440 8000 >"$work/silent.out" 2>&1
rc=$?
[ "$rc" = 3 ] && grep -q 'no audio device' "$work/silent.out" || fail "without a sound server: exit $rc, $(cat "$work/silent.out")"
[ "$failures" -eq 0 ] || exit 1
echo "audio sine: all checks passed"
