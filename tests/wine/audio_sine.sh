#!/usr/bin/env bash
# audio_sine.sh <audio_sine_play.exe> <tone_check>
# A 440 Hz sine played through the wave-out output under Wine into a PulseAudio null sink comes
# back from parec at its frequency (0.5 %) and amplitude, ideally with no gap longer than one frame
# (735 samples) over 5 s; without a sound server the output does not open. The longest gap,
# the blocks the output dropped (the device behind) and its underruns (the device run dry) are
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
start_recording
"$here/wine-run.sh" "$player" 5 440 8000 >"$work/play.out" 2>&1
rc=$?
sleep 0.5
stop_recording
tr -d '\r' <"$work/play.out"
[ "$rc" = 0 ] || fail "player exit code $rc"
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
