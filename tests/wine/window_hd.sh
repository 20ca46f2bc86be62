#!/usr/bin/env bash
# window_hd.sh <game.exe> <window guest exe>
# The window fixture in window mode under Wine with the window's Direct3D 11 renderer (the test
# program's shader draws the HD view's flat colours with red and blue exchanged, so the views
# tell apart): the HD view shows a blue sprite, F1 the classic view's red one and back; the
# picture keeps its aspect through resizes, 16:9 and 4:3; F12 saves the HD picture; on a disk too
# full for the HD picture F12 keeps the software picture and says that the HD capture failed;
# without Direct3D 11 the window shows the software view and says so.
set -u
game=$1
guest=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
source "$here/x_session.sh"
trap 'stop_session; rm -rf "$work"' EXIT

start_x || exit 1
no_pulse
private_prefix || exit 1

# run_game <name>: starts the game with a data folder of its own; its pid in $game_pid.
run_game() {
  mkdir -p "$work/$1"
  "$here/wine-run.sh" "$game" "$guest" --window --data "$work/$1" >"$work/$1.out" 2>"$work/$1.err" &
  game_pid=$!
}
# sprite_is <shot> <colour> <other colour>: a new screenshot shows the sprite in the colour and
# nothing in the other.
sprite_is() {
  shot "$1"
  [ "$(box "$1" "$2")" != none ] && [ "$(box "$1" "$3")" = none ]
}
hd_view() { sprite_is hd '#0000FF' '#FF0000'; }
classic_view() { sprite_is classic '#FF0000' '#0000FF'; }
title_has() { title=$(xdotool getwindowname "$wid" 2>/dev/null); [[ "$title" == *"$1"* ]]; }
# aspect <shot> <num> <den>: a new screenshot's picture (the grey background) has the ratio
# num:den within 1 %, and its box is in pw ph px py.
aspect() {
  shot "$1"
  read -r pw ph px py <<<"$(box "$1" '#404040')"
  [ "$pw" != none ] && [ $((100 * pw * $3)) -ge $((99 * ph * $2)) ] && [ $((100 * pw * $3)) -le $((101 * ph * $2)) ]
}
# picture_changed <shot> <num> <den> <old w> <old h>: the aspect holds at a new size.
picture_changed() { aspect "$1" "$2" "$3" && [ "$pw $ph" != "$4 $5" ]; }
step() { echo "[${SECONDS}s] $1"; }

step "HD view"
run_game hd
if ! wait_for_window "$game_pid"; then
  wait
  cat "$work/hd.err"
  exit 1
fi
until_ok 120 hd_view || fail "no HD view (blue sprite) at the start"
until_ok 30 title_has "D3D11 HD 1280x720 (16:9)" || fail "HD title: '$title'"
until_ok 30 aspect start 16 9 || fail "HD picture not 16:9 ($pw x $ph)"
w0=$pw h0=$ph

step "F1"
press_until F1 classic_view || fail "F1 did not show the classic view (red sprite)"
title_has "Renderer: Classic PS1 Software" || until_ok 30 title_has "PS1 SW" || fail "classic title: '$title'"
press_until F1 hd_view || fail "a second F1 did not bring the HD view back"

step "F12"
# The snapshot holds the picture the renderer presents, at the window's size, and nothing beside it.
hd_saved() { grep -q 'SNAPSHOT SAVED' "$work/hd.out"; }
press_until F12 hd_saved || fail "F12 in the HD view wrote no snapshot"
hd_snap="$work/hd/logs/snap_001.bmp"
if [ -f "$hd_snap" ] && convert "$hd_snap" "$work/hd_snap.png" 2>/dev/null; then
  [ "$(identify -format '%w %h' "$hd_snap")" = "1280 720" ] || fail "the HD snapshot is not 1280x720"
  [ "$(box hd_snap '#0000FF')" != none ] && [ "$(box hd_snap '#FF0000')" = none ] ||
    fail "the HD snapshot does not show the HD view"
else
  fail "no HD snapshot bitmap"
fi

step "resize"
resized() { picture_changed resized 16 9 "$w0" "$h0"; }
xdotool windowsize "$wid" 1000 400 2>/dev/null
if ! until_ok 30 resized; then
  # Without a window manager the X window may refuse outside resizes: fullscreen resizes too.
  step "fullscreen"
  press_until F11 resized || fail "no resize kept 16:9 ($pw x $ph from $w0 x $h0)"
fi
w1=$pw h1=$ph
step "picture ${w0}x${h0} -> ${w1}x${h1}"
four_three() { picture_changed narrow 4 3 "$w1" "$h1"; }
press_until F2 four_three || fail "F2 at the new size did not give 4:3 ($pw x $ph)"
step "picture ${pw}x${ph} at 4:3"
until_ok 20 hd_view || fail "the HD view did not stay after the resize"
quit hd
tr -d '\r' <"$work/hd.out" >"$work/hd.txt"
[ "$rc" = 0 ] || fail "HD run exit code $rc"
grep -qE '^Direct3D 11 HD Renderer initialized \(1280x720, GPU: .+\) \| F1=HD/Classic, F2=16:9/4:3$' "$work/hd.txt" ||
  fail "no renderer line"
tr -d '\r' <"$work/hd/logs/latest_session.log" 2>/dev/null | grep -q 'Video: Direct3D 11 HD (' ||
  fail "the session log does not name the HD video"

step "F12 on a full disk"
# The file-size limit stands in for a disk that fills up: the software bitmap of the display
# (230,454 bytes) fits in it, the HD picture (2,764,854) does not. A wineserver of its own runs
# without the limit.
WINEPREFIX="$VELKO3_WINEPREFIX" wineserver -w 2>/dev/null
WINEPREFIX="$VELKO3_WINEPREFIX" wineserver -p 2>/dev/null
mkdir -p "$work/full"
(
  ulimit -f 1024
  trap '' XFSZ
  exec "$here/wine-run.sh" "$game" "$guest" --window --data "$work/full" >"$work/full.out" 2>"$work/full.err"
) &
game_pid=$!
kept_note='software picture kept; HD capture failed: '
full_told() { grep -q "$kept_note" "$work/full.out"; }
if wait_for_window "$game_pid"; then
  until_ok 120 hd_view || fail "full disk: no HD view"
  press_until F12 full_told || fail "full disk: F12 did not say that the HD capture failed"
  until_ok 10 title_has "| SNAPSHOT SAVED -> " || fail "full disk: title '$title'"
  title_has "($kept_note" || fail "full disk: the title does not say which picture was kept: '$title'"
  quit full
  [ "$rc" = 0 ] || fail "full disk: exit code $rc"
else
  fail "full disk: no window"
fi
tr -d '\r' <"$work/full.out" >"$work/full.txt"
grep -qE "^\[SNAPSHOT SAVED -> .+snap_001\.bmp \($kept_note.+\)\]\$" "$work/full.txt" ||
  fail "full disk: no line saying the software picture was kept"
grep -q 'SNAPSHOT FAILED' "$work/full.txt" && fail "full disk: the snapshot was said to have failed"
tr -d '\r' <"$work/full/logs/latest_session.log" 2>/dev/null |
  grep -qE "\[SNAPSHOT #1 USER_F12_HD\] .+snap_001\.bmp \($kept_note.+\) \| vb=" ||
  fail "full disk: the log's snapshot line does not say which picture was kept"
# Nothing of the failed capture is left beside the snapshots (F12 may have been pressed again).
[ -z "$(ls "$work/full/logs" | grep -vxE 'latest_session\.log|snap_[0-9]+\.bmp')" ] ||
  fail "full disk: the logs folder holds $(ls "$work/full/logs")"
# The software picture of the 320 x 240 display, whole.
[ "$(identify -format '%w %h' "$work/full/logs/snap_001.bmp" 2>/dev/null)" = "320 240" ] &&
  [ "$(stat -c %s "$work/full/logs/snap_001.bmp")" = 230454 ] || fail "full disk: the software picture is not whole"

step "no Direct3D 11"
VELKO3_WINE_DISABLED_DLLS=d3d11 run_game gdi
if wait_for_window "$game_pid"; then
  until_ok 60 classic_view || fail "no software view (red sprite) without Direct3D 11"
  until_ok 30 title_has "PS1 SW 1280x720" || fail "software title: '$title'"
  quit gdi
  [ "$rc" = 0 ] || fail "software run exit code $rc"
else
  fail "no window without Direct3D 11"
fi
tr -d '\r' <"$work/gdi.out" >"$work/gdi.txt"
grep -qxF "[WARN] Direct3D 11 unavailable; using Win32 GDI software display." "$work/gdi.txt" ||
  fail "no software-view warning"
grep -q '^Direct3D 11 HD Renderer initialized' "$work/gdi.txt" && fail "a renderer started without Direct3D 11"

if [ "$failures" -ne 0 ]; then
  for run in hd full gdi; do
    echo "--- $run stdout"; tail -n 15 "$work/$run.out" 2>/dev/null; echo "--- $run stderr"; tail -n 15 "$work/$run.err" 2>/dev/null
  done
  mkdir -p "${VELKO3_TEST_KEEP:-/tmp}/window_hd_shots" && cp "$work"/*.png "${VELKO3_TEST_KEEP:-/tmp}/window_hd_shots/" 2>/dev/null
  exit 1
fi
echo "window HD: all checks passed"
