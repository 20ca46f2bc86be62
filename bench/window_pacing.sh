#!/usr/bin/env bash
# window_pacing.sh <game.exe> <window guest exe> [seconds]
# Benchmark of window mode's pacing under Wine (run by hand, on a quiet machine: a busy one
# makes frames late, and late frames move the schedule): two F12 snapshots some seconds apart
# (10 unless given) should be as many VBlanks apart as the wall time allows at 16,667,000 ns a
# frame, within 1 %. Prints the frame count per 10 s and the game's CPU time per frame. E.g.
#   VELKO3_WINEPREFIX=build-win/wineprefix bench/window_pacing.sh \
#     build-win/tests/host/test_game_window.exe build/guests/window_pad.exe
# Needs Xvfb, xdotool and ImageMagick (scripts/setup.sh).
set -u
game=$1
guest=$2
seconds=${3:-10}
here=$(cd "$(dirname "$0")/../tests/wine" && pwd)
work=$(mktemp -d)
source "$here/x_session.sh"
trap 'stop_session; rm -rf "$work"' EXIT

start_x || exit 1
no_pulse
private_prefix || exit 1
mkdir -p "$work/data"
"$here/wine-run.sh" "$game" "$guest" --window --data "$work/data" >"$work/out.raw" 2>"$work/err.raw" &
game_pid=$!
wait_for_window "$game_pid" || exit 1
pid=$(xdotool getwindowpid "$wid" 2>/dev/null)
sleep 2  # past start-up

cpu_ticks() { [ -n "$pid" ] && awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0; }
now() { date +%s.%N; }
snap_vb() {  # vb of the n-th snapshot line
  for i in $(seq 100); do
    line=$(tr -d '\r' <"$work/data/logs/latest_session.log" | grep "\[SNAPSHOT #$1 " | head -n 1)
    [ -n "$line" ] && break
    sleep 0.05
  done
  sed -n 's/.* | vb=\([0-9]*\) .*/\1/p' <<<"$line"
}

t1=$(now); c1=$(cpu_ticks)
xdotool key F12
sleep "$seconds"
t2=$(now); c2=$(cpu_ticks)
xdotool key F12
vb1=$(snap_vb 1)
vb2=$(snap_vb 2)
xdotool key Escape
wait "$game_pid"
rc=$?

frames=$((vb2 - vb1))
hz=$(awk -v c=$(getconf CLK_TCK) 'BEGIN { print c }')
report=$(awk -v f="$frames" -v t1="$t1" -v t2="$t2" -v c1="$c1" -v c2="$c2" -v hz="$hz" 'BEGIN {
  wall = t2 - t1; expected = wall * 1e9 / 16667000;
  cpu_ms = (c2 - c1) * 1000 / hz;
  printf "frames=%d wall=%.3f s expected=%.1f per_10s=%.1f cpu_ms_per_frame=%.2f\n", f, wall, expected, f * 10 / wall, (f > 0 ? cpu_ms / f : 0);
  ok = (f >= expected * 0.99 && f <= expected * 1.01) ? 1 : 0; exit ok ? 0 : 1 }')
ok=$?
echo "window pacing: $report"
[ "$rc" = 0 ] || { echo "FAIL: exit code $rc"; exit 1; }
[ "$ok" = 0 ] || { echo "FAIL: frames not within 1 % of the wall time at 60 Hz"; exit 1; }
