#!/usr/bin/env bash
# window_play.sh <game.exe> <window guest exe>
# Plays the window fixture in window mode under Wine on a private X server, without a sound
# server: keys sent with xdotool move the sprite in screenshots, Tab shows the whole VRAM,
# F1/F2 put their status in the title, focus loss releases held keys, F12 writes a bitmap
# equal to the display dump of the same frame, Esc ends the run with the summary and code 0.
set -u
game=$1
guest=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
source "$here/x_session.sh"
trap 'stop_session; rm -rf "$work"' EXIT

start_x || exit 1
no_pulse
mkdir -p "$work/data"
"$here/wine-run.sh" "$game" "$guest" --window --data "$work/data" --dump-disp "$work/disp.ppm" \
  >"$work/out.raw" 2>"$work/err.raw" &
game_pid=$!

if ! wait_for_window "$game_pid"; then
  wait
  cat "$work/err.raw"
  exit 1
fi
sleep 1.5

shot() { import -window root "$work/$1.png"; }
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
hold() {  # hold <key> <seconds>
  xdotool keydown "$1"
  sleep "$2"
  xdotool keyup "$1"
  sleep 0.3
}
# until_shot <shot> <colour> some|none: screenshots until the colour is there (or gone), 15 s
# at most; a busy machine presents frames late.
until_shot() {
  local i
  for i in $(seq 30); do
    shot "$1"
    if [ "$3" = some ]; then [ "$(box "$1" "$2")" != none ] && return 0; else [ "$(box "$1" "$2")" = none ] && return 0; fi
    sleep 0.5
  done
  return 1
}
until_title() {  # until_title <pattern>: the window title matches, 15 s at most
  local i
  for i in $(seq 30); do
    title=$(xdotool getwindowname "$wid")
    [[ "$title" == $1 ]] && return 0
    sleep 0.5
  done
  return 1
}

shot start
read -r w0 h0 x0 y0 <<<"$(box start '#FF0000')"
[ "$w0" != none ] && [ "${w0:-0}" -gt 20 ] || fail "no red sprite at the start ($w0 $h0 $x0 $y0)"

hold Right 0.5
shot right
read -r w1 h1 x1 y1 <<<"$(box right '#FF0000')"
[ "$w1" != none ] && [ "$x1" -gt $((x0 + 20)) ] && [ "$y1" -eq "$y0" ] || fail "Right did not move the sprite right ($x0,$y0 -> $x1,$y1)"

hold Up 0.4
shot up
read -r w2 h2 x2 y2 <<<"$(box up '#FF0000')"
[ "$w2" != none ] && [ "$y2" -lt $((y1 - 10)) ] && [ "$x2" -eq "$x1" ] || fail "Up did not move the sprite up ($x1,$y1 -> $x2,$y2)"

xdotool keydown z
until_shot cross '#00FF00' some
xdotool keyup z
[ "$(box cross '#00FF00')" != none ] && [ "$(box cross '#FF0000')" = none ] || fail "Z (Cross) did not turn the sprite green"

xdotool keydown Return
until_shot start_button '#0000FF' some
xdotool keyup Return
read -r wb hb xb yb <<<"$(box start_button '#0000FF')"
[ "$wb" != none ] && [ "$wb" -ge 1000 ] || fail "Enter (Start) did not turn the background blue ($wb x $hb)"
sleep 0.3

xdotool key Tab
until_shot vram '#FFFF00' some || fail "Tab did not show the whole VRAM (no marker)"
xdotool key Tab
until_shot display '#FFFF00' none || fail "a second Tab did not go back to the display area"

xdotool key F1
until_title "Velko 3 PS1 Recomp | Renderer: Classic PS1 Software" || fail "F1 title: '$title'"
xdotool key F2
until_title "Velko 3 PS1 Recomp | Aspect: Classic 4:3" || fail "F2 title: '$title'"
# The 90-frame status runs out and the normal title comes back.
until_title "Velko 3 PS1 Recomp | PS1 SW 1280x720 (4:3) | Draws: *| \[F1=HD/SW, F2=16:9/4:3, F11=Full, F12=Snap\]" ||
  fail "normal title: '$title'"

# Focus loss while Right is held: the sprite stops.
convert -size 64x64 xc:white "$work/other.png"
display -title velko3-other-window -geometry 64x64+0+0 "$work/other.png" &
other_pid=$!
other=""
for i in $(seq 100); do
  other=$(xdotool search --name '^velko3-other-window' 2>/dev/null | head -n 1)
  [ -n "$other" ] && break
  sleep 0.1
done
xdotool keydown Right
sleep 0.3
[ -n "$other" ] && xdotool windowfocus "$other"
sleep 0.4
shot unfocused_a
sleep 0.6
shot unfocused_b
xdotool keyup Right
kill "$other_pid" 2>/dev/null
wait "$other_pid" 2>/dev/null
read -r _ _ xa ya <<<"$(box unfocused_a '#FF0000')"
read -r _ _ xb ya2 <<<"$(box unfocused_b '#FF0000')"
[ -n "$other" ] && [ "$xa" = "$xb" ] || fail "focus loss did not release Right ($xa -> $xb)"
# Back to the game: a click activates it again (the X focus alone does not, without a window
# manager).
sleep 0.5
xdotool windowfocus "$wid"
xdotool mousemove --window "$wid" 200 200 click 1
sleep 0.5

xdotool key F12
for i in $(seq 50); do
  grep -q 'SNAPSHOT SAVED' "$work/out.raw" && break
  sleep 0.1
done
sleep 0.3
xdotool key Escape
wait "$game_pid"
rc=$?
tr -d '\r' <"$work/out.raw" >"$work/out"
tr -d '\r' <"$work/err.raw" >"$work/err"
[ "$rc" = 0 ] || fail "exit code $rc"
grep -qxF "[WARN] Failed to open WinMM audio output; continuing silent." "$work/err" || fail "no silent-audio warning"
grep -qxF "[WARN] Direct3D 11 unavailable; using Win32 GDI software display." "$work/out" || fail "no software-view line"
grep -q '^Playtest log active: ' "$work/out" || fail "no playtest log line"
grep -q '^--- Boot run summary ---$' "$work/out" || fail "no summary"
grep -q '(halted=1)$' "$work/out" || fail "not halted"
snap=$(sed -n 's/^\[SNAPSHOT SAVED -> \(.*\)\]$/\1/p' "$work/out")
bmp="$work/data/logs/snap_001.bmp"
[ -n "$snap" ] && [ -f "$bmp" ] || fail "no snapshot bitmap ($snap)"
if [ -f "$bmp" ] && [ -f "$work/disp.ppm" ]; then
  diff_px=$(compare -metric AE "$bmp" "$work/disp.ppm" null: 2>&1)
  [ "$diff_px" = 0 ] || fail "snapshot and display dump differ in $diff_px pixels"
else
  fail "missing bitmap or display dump"
fi
log="$work/data/logs/latest_session.log"
tr -d '\r' <"$log" >"$work/log"
stamp='^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\] '
grep -qE "${stamp}=== Velko 3 PS1 Static Recomp Playtest Session Started ===$" "$work/log" || fail "log banner"
grep -qE "${stamp}Disc: .* \| MemCard: .* \| Audio: OFF \| Video: Win32 GDI$" "$work/log" || fail "log header"
grep -qE "${stamp}\[STATE\] vb=1 gs=" "$work/log" || fail "log first state line"
grep -qE "${stamp}\[SNAPSHOT #1 USER_F12\] .*snap_001.bmp \| vb=" "$work/log" || fail "log snapshot line"
grep -qE "${stamp}=== Session Ended cleanly \| calls=[0-9]+ .* snaps=1 PC=0x[0-9A-F]{8} ===$" "$work/log" || fail "log end line"
tr -d '\r' <"$work/data/config.ini" >"$work/config"
grep -q '^hd_mode=0$' "$work/config" && grep -q '^widescreen=0$' "$work/config" ||
  fail "window settings not saved"

if [ "$failures" -ne 0 ]; then
  echo "--- stdout"; tail -n 20 "$work/out"; echo "--- stderr"; tail -n 20 "$work/err"; echo "--- log"; cat "$work/log"
  mkdir -p "${VELKO3_TEST_KEEP:-/tmp}/window_play_shots" && cp "$work"/*.png "${VELKO3_TEST_KEEP:-/tmp}/window_play_shots/" 2>/dev/null
  exit 1
fi
echo "window play: all checks passed"
