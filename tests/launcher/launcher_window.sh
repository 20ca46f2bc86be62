#!/usr/bin/env bash
# launcher_window.sh <wine-run.sh> <Velko3Launcher.exe> <stand-in.exe> <reference folder> [<out folder>]
# Drives the launcher's window on a private X display as a player would: photographs the first
# page and the controls overlay and compares them with the reviewed references, clicks the
# switches and checks config.ini, takes a disc image named on the command line relative to the
# start folder, starts Build & Play with stand-in children, tries to close while the game runs
# (the information box must come and the window stay), lets the game end, opens the saves
# folder and closes the launcher.
# With VELKO3_UPDATE_REFERENCE=1 the photographs replace the references.
#
# A busy machine makes every step slow, so each step waits for what it must cause (a window, a
# line in config.ini, a changed picture) and sends its input again when nothing came of it. The
# whole run is bounded (VELKO3_WINDOW_TEST_SECONDS, 300 by default): past that it fails, and on
# every way out the launcher, its children and the display are ended.
set -u

# A Wine session of our own, beside the one the other tests share: its desktop lives on our
# display, and ending it cannot touch theirs. The prefix is made once, before the clock starts.
if [ -z "${VELKO3_WINDOW_TEST_BOUNDED:-}" ]; then
  export VELKO3_WINEPREFIX="${VELKO3_WINEPREFIX:-${TMPDIR:-/tmp}/velko3-wineprefix-$(id -u)}-window"
  timeout 300 "$1" || { echo "FAIL: could not make the Wine prefix $VELKO3_WINEPREFIX"; exit 1; }
  # timeout signals this script and everything it started; the traps below clean up.
  VELKO3_WINDOW_TEST_BOUNDED=1 exec timeout -k 30 "${VELKO3_WINDOW_TEST_SECONDS:-300}" "$0" "$@"
fi

# Direct2D draws through the software rasteriser; without its thread pool the launcher starts,
# draws and ends quicker on a busy machine.
export LP_NUM_THREADS=0

# Messages go to a copy of standard output: a signal may arrive while a probe's output is
# redirected to /dev/null.
exec 9>&1
wine_run=$(realpath "$1")
launcher=$(realpath "$2")
stand_in=$(realpath "$3")
reference=$(realpath "$4")
out=${5:-}
# Physical, as Wine names the folder a program starts in.
work=$(realpath "$(mktemp -d)")
source "$(dirname "${BASH_SOURCE[0]}")/../support/x_display.sh"  # start_x, until_ok
failures=0
fail() {
  echo "FAIL: $1" >&9
  failures=$((failures + 1))
}

[ -n "${VELKO3_TRACE:-}" ] && PS4='+ [$SECONDS] ' && set -x
step() { echo "[${SECONDS}s] $1" >&9; }

windows_path() { echo "Z:$1" | tr '/' '\\'; }
work_windows=$(windows_path "$work")

x_pid=""
launcher_pid=""
launcher_started=0
# The window tool is the stand-in under another name; it finds windows only of programs under
# our scratch folder.
window_tool() { (cd "$work" && timeout 60 "$wine_run" "$work/window_tool.exe" "$@"); }

cleanup() {
  trap - EXIT INT TERM
  # Everything still running in our Wine session (the launcher, a stand-in child, a folder
  # window) is ended, then the wrapper that waits for the launcher.
  [ "$launcher_started" = 1 ] && WINEPREFIX="$VELKO3_WINEPREFIX" timeout 20 wineserver -k 2>/dev/null
  if [ -n "$launcher_pid" ]; then
    kill -KILL $(pgrep -P "$launcher_pid") "$launcher_pid" 2>/dev/null
    wait "$launcher_pid" 2>/dev/null
  fi
  if [ -n "$x_pid" ]; then
    kill "$x_pid" 2>/dev/null
    wait "$x_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "FAIL: stopped (over the time limit or interrupted) after $SECONDS s" >&9; exit 1' INT TERM

# Our own display, so windows of tests running beside this one cannot cover ours.
start_x || { echo "FAIL: no display; Xvfb said: $(cat "$work/xvfb.log")"; exit 1; }

root="$work/project root"
mkdir -p "$root/build" "$work/discs"
echo "project(stand_in)" >"$root/CMakeLists.txt"
echo "# stand-in" >"$root/build.ps1"
cp "$launcher" "$root/build/Velko3Launcher.exe"
cp "$stand_in" "$root/build/powershell.exe"
cp "$stand_in" "$work/window_tool.exe"
disc="$work/discs/my disc.bin"
echo "not a real disc" >"$disc"
export VELKO3_STANDIN_LOG="$work/stand_in.log"
export VELKO3_STANDIN_GAME_WAIT="$work/game may end"
touch "$VELKO3_STANDIN_LOG"

# wait_for <what> <command...>: up to 60 seconds.
wait_for() {
  local what=$1
  shift
  until_ok 60 "$@" >/dev/null 2>&1 && return 0
  fail "timed out waiting for $what"
  return 1
}

# until_effect <what> <input command> <check command...>: sends the input, waits a while for the
# check, and sends it again when nothing came of it. Every input used with it is idempotent.
until_effect() {
  local what=$1 input=$2
  shift 2
  for _ in 1 2 3 4; do
    $input
    until_ok 8 "$@" >/dev/null 2>&1 && return 0
  done
  fail "no effect: $what"
  return 1
}

config_has() { tr -d '\r' <"$root/config.ini" 2>/dev/null | grep -qxF -- "$1"; }
stand_in_logged() { grep -q "$1" "$VELKO3_STANDIN_LOG"; }
window_named() {
  local w
  w=$(xdotool search --name "$1" 2>/dev/null | head -1)
  [ -n "$w" ] && echo "$w"
}
launcher_window() { window_named "Static Recomp Launcher"; }
info_box_shown() { window_named "^Velko 3 Launcher$" >/dev/null; }
info_box_gone() { ! info_box_shown; }
launcher_running() { kill -0 "$launcher_pid" 2>/dev/null; }
launcher_ended() { ! launcher_running; }

# The X window that shows the client area: the one Wine's renderer draws into when it made one.
client_window() {
  local top=$1 child
  [ -n "$top" ] || return 1
  child=$(xwininfo -children -id "$top" | awk '/^ +0x/ {print $1; exit}')
  echo "${child:-$top}"
}

shoot() {  # <file>
  local win
  win=$(client_window "$(launcher_window)") || return 1
  timeout 30 import -window "$win" "$1" 2>/dev/null
}

pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info: 2>/dev/null; }

# Differing pixels between a photograph and a reference (colour distance over 8 %).
differing_pixels() {
  compare -metric AE -fuzz 8% "$1" "$2" null: 2>&1 | awk '{print int($1)}'
}

# Text edges may differ by a few pixels between font rasteriser versions; a changed rectangle,
# colour or text changes thousands.
matches_reference() {  # <name>: photographs until the picture matches (a repaint may be late)
  shoot "$work/$1.png" || return 1
  local diff
  diff=$(differing_pixels "$work/$1.png" "$reference/$1.png")
  echo "${diff:-999999}" >"$work/$1.diff"
  [ "${diff:-999999}" -le 200 ]
}

check_picture() {  # <name>
  if [ "${VELKO3_UPDATE_REFERENCE:-0}" = 1 ]; then
    sleep 2
    shoot "$work/$1.png" && cp "$work/$1.png" "$reference/$1.png"
  elif ! until_ok 20 matches_reference "$1" >/dev/null 2>&1; then
    fail "$1: $(cat "$work/$1.diff" 2>/dev/null || echo all) pixels differ from the reference"
  fi
  [ -n "$out" ] && cp "$work/$1.png" "$out/$1.png" 2>/dev/null
  return 0
}

click() {  # <x> <y> in client coordinates
  xdotool mousemove --window "$(client_window "$(launcher_window)")" "$1" "$2" click 1
  sleep 0.3
}

park_mouse() { xdotool mousemove --window "$(client_window "$(launcher_window)")" 440 12; sleep 0.3; }

page_drawn() {  # the header band is drawn once the first paint is done
  local shot="$work/probe.png"
  shoot "$shot" || return 1
  [ "$(convert "$shot" -format '%[fx:p{300,40}.r+p{300,40}.b>0.05]' info:)" = 1 ]
}

# The overlay's veil darkens the page's left margin.
margin_is() {  # <colour>
  shoot "$work/probe.png" && [ "$(pixel "$work/probe.png" 20 300)" = "$1" ]
}
margin_is_not() { ! margin_is "$1"; }

title="Velko: Lanternfall — Static Recomp Launcher"
close_launcher() { window_tool close "$title" "$work_windows" >/dev/null 2>&1; }
press_ok() { window_tool press-ok "Velko 3 Launcher" "$work_windows" >/dev/null 2>&1; }
click_hd() { click 227 248; }
click_classic() { click 355 248; }
click_widescreen() { click 626 248; }
click_4_3() { click 761 248; }
click_windowed() { click 227 292; }
click_fullscreen() { click 355 292; }
click_open_saves() { click 623 292; }
click_controls() { click 96 544; }
click_overlay_close() { click 720 127; }
click_play() { click 700 544; }

step "starting the launcher"
# The disc image named on the command line is taken at start. It is named relative to the
# folder the launcher starts in, which is not the project root: config.ini and the game get
# its absolute path.
(cd "$work" && exec "$wine_run" "$root/build/Velko3Launcher.exe" 'discs\my disc.bin') &
launcher_pid=$!
launcher_started=1
wait_for "the launcher window" launcher_window || exit 1
wait_for "the first paint" page_drawn || exit 1
wait_for "rom_path in config.ini" config_has "rom_path=$(windows_path "$disc")"
park_mouse

step "first page"
# The first page: no disc image verified, nothing built.
check_picture first_page
page_margin=$(pixel "$work/first_page.png" 20 300)

step "switches"
# The switches save config.ini at once.
until_effect "Classic PS1" click_classic config_has "hd_mode=0"
until_effect "4:3 Classic" click_4_3 config_has "widescreen=0"
until_effect "Fullscreen" click_fullscreen config_has "fullscreen=1"
until_effect "Windowed" click_windowed config_has "fullscreen=0"
until_effect "Fullscreen again" click_fullscreen config_has "fullscreen=1"

step "controls overlay"
# The controls overlay, and only its Close button answers: a click on the HD switch beneath
# it, made before the Close click, must have changed nothing once the overlay has gone.
until_effect "Controls" click_controls margin_is_not "$page_margin"
park_mouse
check_picture controls_overlay
click_hd
until_effect "the overlay's Close" click_overlay_close margin_is "$page_margin"
config_has "hd_mode=0" || fail "a click beneath the overlay changed a setting"

step "build and play"
# config.ini changed outside the launcher after its last save (an editor, another program): the
# start of the build writes all the launcher shows over it.
printf 'rom_path=Z:\\elsewhere.bin\r\nhd_mode=1\r\nwidescreen=1\r\nfullscreen=0\r\n' >"$root/config.ini"
# Build & Play: the stand-in build, recompile and game; the game waits for our signal.
until_effect "Build & Play" click_play stand_in_logged "^run powershell"
wait_for "the game to start" stand_in_logged "^run velko3_game"
park_mouse
shoot "$work/working.png"
[ -n "$out" ] && cp "$work/working.png" "$out/working.png"

step "closing while the game runs"
# Closing while the game runs shows the information box and keeps the window.
if until_effect "closing while the game runs (no information box)" close_launcher info_box_shown; then
  until_effect "OK in the information box" press_ok info_box_gone
fi
[ -n "$(launcher_window)" ] || fail "the launcher window closed while the game ran"
launcher_running || fail "the launcher ended while the game ran"

touch "$VELKO3_STANDIN_GAME_WAIT"
wait_for "the game to end" stand_in_logged "^ended velko3_game"

# The game got the disc image and --window, and the disc and the switches the launcher showed
# through config.ini.
game_block=$(awk '/^run velko3_game/,/^end/' "$VELKO3_STANDIN_LOG")
grep -qxF "arg $(windows_path "$disc")" <<<"$game_block" || fail "the game did not get the disc image"
grep -qx "arg --window" <<<"$game_block" || fail "the game did not get --window"
grep -qxF "config rom_path=$(windows_path "$disc")" <<<"$game_block" || fail "the game's config.ini lacks the disc image"
grep -qx "config hd_mode=0" <<<"$game_block" || fail "the game's config.ini lacks hd_mode=0"
grep -qx "config widescreen=0" <<<"$game_block" || fail "the game's config.ini lacks widescreen=0"
grep -qx "config fullscreen=1" <<<"$game_block" || fail "the game's config.ini lacks fullscreen=1"

step "open saves"
# Open Saves makes the folder. Last of the clicks: the folder window it opens may cover ours.
until_effect "Open Saves" click_open_saves test -d "$root/saves"
park_mouse
shoot "$work/played.png"
[ -n "$out" ] && cp "$work/played.png" "$out/played.png"

step "closing when idle"
# Idle again: the window closes and the launcher ends with 0. Until the worker has seen the
# game end, a close still brings the information box; that one is answered and closing retried.
close_when_idle() {
  info_box_shown && press_ok
  close_launcher
}
until_effect "closing when idle" close_when_idle launcher_ended
if launcher_ended; then
  wait "$launcher_pid"
  rc=$?
  launcher_pid=""
  [ "$rc" = 0 ] || fail "the launcher ended with $rc, not 0"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s) after $SECONDS s"
  exit 1
fi
echo "launcher window: all checks passed in $SECONDS s"
