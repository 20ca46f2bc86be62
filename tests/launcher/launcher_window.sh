#!/usr/bin/env bash
# launcher_window.sh <wine-run.sh> <Velko3Launcher.exe> <stand-in.exe> <reference folder> [<out folder>]
# Drives the launcher's window on a private X display as a player would: photographs the first
# page and the controls overlay and compares them with the reviewed references, clicks the
# switches and checks config.ini, takes a disc image from the command line, starts Build &
# Play with stand-in children, tries to close while the game runs (the information box must
# come and the window stay), lets the game end and closes the launcher.
# With VELKO3_UPDATE_REFERENCE=1 the photographs replace the references.
set -u
wine_run=$(realpath "$1")
launcher=$(realpath "$2")
stand_in=$(realpath "$3")
reference=$(realpath "$4")
out=${5:-}
work=$(mktemp -d)
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

if [ -z "${VELKO3_PRIVATE_DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "xvfb-run missing"; exit 1; }
  # Our own display: windows of tests that run beside this one cannot cover ours.
  VELKO3_PRIVATE_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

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

windows_path() { echo "Z:$1" | tr '/' '\\'; }

# wait_for <what> <command...>: retries the command for up to 30 seconds.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 1 150); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  fail "timed out waiting for $what"
  return 1
}

config_has() { tr -d '\r' <"$root/config.ini" 2>/dev/null | grep -qxF -- "$1"; }
window_named() {
  local w
  w=$(xdotool search --name "$1" 2>/dev/null | head -1)
  [ -n "$w" ] && echo "$w"
}
launcher_window() { window_named "Static Recomp Launcher"; }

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
  import -window "$win" "$1" 2>/dev/null
}

# Differing pixels between a photograph and a reference (colour distance over 8 %).
differing_pixels() {
  compare -metric AE -fuzz 8% "$1" "$2" null: 2>&1 | awk '{print int($1)}'
}

check_picture() {  # <name>
  local shot="$work/$1.png"
  shoot "$shot"
  [ -n "$out" ] && cp "$shot" "$out/$1.png"
  if [ "${VELKO3_UPDATE_REFERENCE:-0}" = 1 ]; then
    cp "$shot" "$reference/$1.png"
    return
  fi
  local diff
  diff=$(differing_pixels "$shot" "$reference/$1.png")
  # Text edges may differ by a few pixels between font rasteriser versions; a changed
  # rectangle, colour or text changes thousands.
  [ "${diff:-999999}" -le 200 ] || fail "$1: $diff pixels differ from the reference"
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

# The close box, as a Windows program of the same desktop would press it.
window_tool() { (cd "$work" && "$wine_run" "$work/window_tool.exe" "$@"); }
close_launcher() { window_tool close "Velko: Lanternfall — Static Recomp Launcher"; }

# The disc image named on the command line is taken at start.
(cd "$work" && exec "$wine_run" "$root/build/Velko3Launcher.exe" "$(windows_path "$disc")") &
launcher_pid=$!
wait_for "the launcher window" launcher_window || exit 1
wait_for "the first paint" page_drawn || exit 1
wait_for "rom_path in config.ini" config_has "rom_path=$(windows_path "$disc")"
park_mouse

# The first page: no disc image, nothing built.
check_picture first_page

# The switches save config.ini at once.
click 355 248 && wait_for "hd_mode=0" config_has "hd_mode=0"
click 761 248 && wait_for "widescreen=0" config_has "widescreen=0"
click 355 292 && wait_for "fullscreen=1" config_has "fullscreen=1"
click 227 292 && wait_for "fullscreen=0" config_has "fullscreen=0"
click 355 292 && wait_for "fullscreen=1 again" config_has "fullscreen=1"

# The controls overlay, and only its Close button answers.
click 96 544
park_mouse
check_picture controls_overlay
click 355 248 && config_has "hd_mode=0" || fail "a click beneath the overlay changed a setting"
click 720 127
park_mouse
shoot "$work/after_overlay.png"
[ "$(convert "$work/after_overlay.png" -format '%[pixel:p{20,300}]' info:)" != \
  "$(convert "$work/controls_overlay.png" -format '%[pixel:p{20,300}]' info:)" ] || fail "the overlay did not close"

# Open Saves makes the folder.
click 623 292 && wait_for "the saves folder" test -d "$root/saves"

# Build & Play: the stand-in build, recompile and game; the game waits for our signal.
click 700 544
wait_for "the game to start" grep -q "^run velko3_game" "$VELKO3_STANDIN_LOG"
shoot "$work/working.png"
[ -n "$out" ] && cp "$work/working.png" "$out/working.png"

# Closing while the game runs shows the information box and keeps the window.
close_launcher
wait_for "the information box" window_named "^Velko 3 Launcher$"
window_tool press-ok "Velko 3 Launcher" || fail "the information box did not take OK"
sleep 0.5
[ -n "$(launcher_window)" ] || fail "the launcher window closed while the game ran"
kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended while the game ran"

touch "$VELKO3_STANDIN_GAME_WAIT"
wait_for "the game to end" grep -q "^ended velko3_game" "$VELKO3_STANDIN_LOG"
sleep 1
park_mouse
shoot "$work/played.png"
[ -n "$out" ] && cp "$work/played.png" "$out/played.png"

# The game got the disc image and --window, and the switches through config.ini.
game_block=$(awk '/^run velko3_game/,/^end/' "$VELKO3_STANDIN_LOG")
grep -qxF "arg $(windows_path "$disc")" <<<"$game_block" || fail "the game did not get the disc image"
grep -qx "arg --window" <<<"$game_block" || fail "the game did not get --window"
grep -qx "config hd_mode=0" <<<"$game_block" || fail "the game's config.ini lacks hd_mode=0"
grep -qx "config widescreen=0" <<<"$game_block" || fail "the game's config.ini lacks widescreen=0"
grep -qx "config fullscreen=1" <<<"$game_block" || fail "the game's config.ini lacks fullscreen=1"

# Idle again: the window closes and the launcher ends with 0.
for _ in $(seq 1 50); do
  close_launcher
  sleep 0.4
  kill -0 "$launcher_pid" 2>/dev/null || break
done
wait "$launcher_pid"
rc=$?
launcher_pid=""
[ "$rc" = 0 ] || fail "the launcher ended with $rc, not 0"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "launcher window: all checks passed"
