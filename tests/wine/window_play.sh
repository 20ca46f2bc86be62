#!/usr/bin/env bash
# window_play.sh <game.exe> <window guest exe> <game icon .ico>
# Plays the window fixture in window mode under Wine on a private X server, without a sound
# server and without Direct3D 11 (the software view): the window shows the game's own icon,
# keys sent with xdotool move the sprite in screenshots, Tab shows the whole VRAM, F1/F2 put
# their status in the title, focus loss releases held keys, F12 writes a bitmap equal to the
# display dump of the same frame, Esc ends the run with the summary and code 0. A second session
# on the same data folder, where snap_002.bmp is a link to nothing: its F12 passes over that name,
# takes snap_003.bmp and leaves the first one's snap_001.bmp and the link as they were; its card
# is read-only, which its log's header and, at the start, its title say; its start removes what
# ended writers of config.ini and of an HD capture left. A setting changed in config.ini during
# the first session outlives its end.
set -u
game=$1
guest=$2
icon=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
source "$here/x_session.sh"
trap 'stop_session; rm -rf "$work"' EXIT

start_x || exit 1
no_pulse
# The software view is the one this test checks: without Direct3D 11 the window falls back to it.
export VELKO3_WINE_DISABLED_DLLS=d3d11
private_prefix || exit 1
mkdir -p "$work/data"
"$here/wine-run.sh" "$game" "$guest" --window --data "$work/data" --dump-disp "$work/disp.ppm" \
  >"$work/out.raw" 2>"$work/err.raw" &
game_pid=$!

if ! wait_for_window "$game_pid"; then
  wait
  cat "$work/err.raw"
  exit 1
fi

# Every step below waits for what it should show, with generous time-outs: a busy machine
# presents frames late. A key whose effect does not show is sent again after a new click.
# sprite <shot>: a new screenshot; the red sprite's box in sw sh sx sy, false when there is none.
sprite() {
  shot "$1"
  read -r sw sh sx sy <<<"$(box "$1" '#FF0000')"
  [ "$sw" != none ]
}
# shows <shot> <colour> some|none: a new screenshot has the colour (or has none of it).
shows() {
  shot "$1"
  if [ "$3" = some ]; then [ "$(box "$1" "$2")" != none ]; else [ "$(box "$1" "$2")" = none ]; fi
}
title_is() {  # title_is <pattern>
  title=$(xdotool getwindowname "$wid" 2>/dev/null)
  [[ "$title" == $1 ]]
}
# draws: the draw count in the normal title (the fixture draws twice a frame; the title is
# refreshed every 16 frames).
draws() { xdotool getwindowname "$wid" 2>/dev/null | sed -n 's/.* | Draws: \([0-9]*\) | .*/\1/p'; }
draws_reach() { local d; d=$(draws); [ -n "$d" ] && [ "$d" -ge "$1" ]; }
# frames_pass: at least 16 frames are presented from now (the title may be 16 frames old).
frames_pass() {
  local d
  d=$(draws)
  [ -n "$d" ] && until_ok 30 draws_reach $((d + 64))
}
# settled <shot>: the sprite stays where it is over 16 frames; its box in sw sh sx sy.
settled() {
  local before
  sprite "$1" || return 1
  before="$sw $sh $sx $sy"
  frames_pass || return 1
  sprite "$1" && [ "$before" = "$sw $sh $sx $sy" ]
}

step() { echo "[${SECONDS}s] $1"; }

# Wine hands the window class's icon to X as _NET_WM_ICON (width, height, then ARGB pixels; the
# large icon first). Without the program's icon resource it would be Wine's own logo.
icon_pixels() {  # <frame> <width> <height>: "W, H, ARGB..." of that .ico frame, as xprop writes it
  convert "$icon[$1]" -depth 8 rgba:- | od -An -v -tu1 |
    awk -v w="$2" -v h="$3" '{ for (i = 1; i <= NF; i++) b[n++] = $i }
      END {
        printf "%d, %d", w, h
        for (i = 0; i < n; i += 4) printf ", %.0f", b[i + 3] * 16777216 + b[i] * 65536 + b[i + 1] * 256 + b[i + 2]
        print ""
      }'
}
window_icon=""
window_has_game_icon() {  # the large icon equals the .ico's frame of its size
  local size w h frame
  window_icon=$(xprop -id "$wid" -notype 32c _NET_WM_ICON 2>/dev/null | sed -n 's/^_NET_WM_ICON = //p')
  read -r w h <<<"$(cut -d, -f1,2 <<<"$window_icon" | tr -d ',')"
  [ -n "${h:-}" ] || return 1
  frame=$(identify -format '%p %w %h\n' "$icon" | awk -v w="$w" -v h="$h" '$2 == w && $3 == h { print $1; exit }')
  [ -n "$frame" ] || return 1
  size=$((w * h + 2))
  [ "$(cut -d, -f1-"$size" <<<"$window_icon" | tr -d ' ')" = "$(icon_pixels "$frame" "$w" "$h" | tr -d ' ')" ]
}

step "icon"
until_ok 30 window_has_game_icon || fail "the window's icon is not the game's ($(cut -c1-40 <<<"$window_icon"))"

step "window up"
until_ok 60 sprite start || fail "no red sprite at the start"
until_ok 60 settled start || fail "the first frames did not settle"
w0=$sw x0=$sx y0=$sy
[ "${w0:-0}" -gt 20 ] || fail "sprite too small ($w0)"
right_of_start() { sprite right && [ "$sx" -gt $((x0 + 20)) ]; }
step "Right"
hold_until Right right_of_start || fail "Right did not move the sprite right (from $x0,$y0)"
until_ok 30 settled right
x1=$sx y1=$sy
[ "$y1" -eq "$y0" ] || fail "Right moved the sprite vertically ($y0 -> $y1)"

above() { sprite up && [ "$sy" -lt $((y1 - 10)) ]; }
step "Up"
hold_until Up above || fail "Up did not move the sprite up (from $x1,$y1)"
until_ok 30 settled up
x2=$sx
[ "$x2" -eq "$x1" ] || fail "Up moved the sprite horizontally ($x1 -> $x2)"

green_only() { shows cross '#00FF00' some && [ "$(box cross '#FF0000')" = none ]; }
step "Z"
hold_until z green_only || fail "Z (Cross) did not turn the sprite green"
blue_background() {
  shows start_button '#0000FF' some && read -r wb hb _ _ <<<"$(box start_button '#0000FF')" && [ "$wb" -ge 900 ]
}
step "Enter"
hold_until Return blue_background || fail "Enter (Start) did not turn the background blue"
until_ok 30 shows released '#0000FF' none || fail "the background stayed blue after Enter"

step "Tab"
press_until Tab shows vram '#FFFF00' some || fail "Tab did not show the whole VRAM (no marker)"
press_until Tab shows display '#FFFF00' none || fail "a second Tab did not go back to the display area"

step "F1"
press_until F1 title_is "Velko 3 PS1 Recomp | Renderer: Classic PS1 Software" || fail "F1 title: '$title'"
press_until F2 title_is "Velko 3 PS1 Recomp | Aspect: Classic 4:3" || fail "F2 title: '$title'"
# The 90-frame status runs out and the normal title comes back.
until_ok 60 title_is "Velko 3 PS1 Recomp | PS1 SW 1280x720 (4:3) | Draws: *| \[F1=HD/SW, F2=16:9/4:3, F11=Full, F12=Snap\]" ||
  fail "normal title: '$title'"

step "focus loss"
# Focus loss while a direction is held: the sprite stops. The sprite is first taken to the
# right edge, so that Left has the whole width to show whether it stays held. The key goes down
# and the focus goes to another window at once: the game gets both in that order, and a
# screenshot in between would come too late on a busy machine.
# The other window lies clear of the game's, so that raising one never uncovers the other, and it
# takes the focus only once it is mapped (the focus cannot go to a window not yet shown).
convert -size 64x64 xc:white "$work/other.png"
display -title velko3-other-window -geometry 64x64+1500+800 "$work/other.png" &
other_pid=$!
other=""
find_other() {
  other=$(xdotool search --onlyvisible --name '^velko3-other-window' 2>/dev/null | head -n 1)
  [ -n "$other" ]
}
until_ok 60 find_other || fail "the other window did not appear"
# The game's window takes the X focus itself: a focus that only follows the pointer (as it may
# once the other window is up) moves away without a word to Wine, and no key would be released.
activate
# The grey background shows where the display picture lies now (F2 changed the aspect): the
# sprite, 16 of the 320 pixels wide, stops at its left edge and 304 pixels right of it.
shot layout
read -r dw _ dx _ <<<"$(box layout '#404040')"
[ "$dw" != none ] || fail "no grey background"
scale=$((dw / 320))
x_left_edge=$dx
x_right_edge=$((dx + 304 * scale))
at_right_edge() { settled edge && [ "$sx" -ge $((x_right_edge - scale)) ]; }
released=0
for try in 1 2 3; do
  hold_until Right at_right_edge || fail "Right did not take the sprite to the edge ($sx, not $x_right_edge)"
  xdotool keydown Left
  xdotool windowfocus "$other"
  # Still while unfocused, and not merely stopped at the left edge: Left was released.
  until_ok 30 settled unfocused && [ "$sx" -gt $((x_left_edge + 2 * scale)) ] && released=1
  xdotool keyup Left
  activate
  [ "$released" = 1 ] && break
done
[ "$released" = 1 ] || fail "focus loss did not release Left (the sprite went on to x=$sx)"
kill "$other_pid" 2>/dev/null
wait "$other_pid" 2>/dev/null

snapshot_saved() { grep -q 'SNAPSHOT SAVED' "$work/out.raw"; }
step "F12"
press_until F12 snapshot_saved || fail "F12 wrote no snapshot"
# Fullscreen chosen elsewhere (the launcher) while the game runs: the game's end keeps it.
sed -i 's/^fullscreen=0/fullscreen=1/' "$work/data/config.ini"
quit window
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
grep -q '^fullscreen=1$' "$work/config" || fail "the game's end wrote over a setting made meanwhile"
sed -i 's/^fullscreen=1/fullscreen=0/' "$work/data/config.ini"  # the second session plays windowed

# The second session: its one snapshot is the first of its log and takes the next free name. A
# link to nothing holds the name after the first session's: Windows sees no file there, but the
# name is taken all the same.
step "second session"
picture_of() { stat -c '%s %y' "$1" 2>/dev/null && cksum <"$1" 2>/dev/null; }
first_picture=$(picture_of "$bmp")
ln -s "$work/nowhere.bmp" "$work/data/logs/snap_002.bmp"
chmod a-w "$work/data/saves/velko3_slot1.mcr"
# What a write of config.ini and an HD capture cut short left, named after a process id that no
# Windows process has (they are multiples of 4, and far smaller): the start removes both. The
# config.ini is a link here, which Wine shows to the game as the file itself: the write's
# temporary is beside the file it leads to, and so is the one the start removes.
gone=4000000000
mkdir -p "$work/data/settings"
mv "$work/data/config.ini" "$work/data/settings/game.ini"
ln -s settings/game.ini "$work/data/config.ini"
echo half >"$work/data/settings/game.ini.tmp-$gone-1"
echo half >"$work/data/logs/snap_009.bmp.tmp-$gone-1"
"$here/wine-run.sh" "$game" "$guest" --window --data "$work/data" >"$work/out2.raw" 2>"$work/err2.raw" &
game_pid=$!
second_saved() { grep -q 'SNAPSHOT SAVED' "$work/out2.raw"; }
if wait_for_window "$game_pid"; then
  until_ok 10 title_is "Velko 3 PS1 Recomp | Memory Card is read-only, this run's saves go to a copy beside it" ||
    fail "second session: the title did not say the card is read-only ('$title')"
  until_ok 60 sprite second || fail "second session: no red sprite"
  press_until F12 second_saved || fail "second session: F12 wrote no snapshot"
  quit "second session"
  [ "$rc" = 0 ] || fail "second session: exit code $rc"
else
  wait "$game_pid"
  fail "second session: no window"
fi
tr -d '\r' <"$work/out2.raw" >"$work/out2"
tr -d '\r' <"$log" >"$work/log2"
grep -qE '^\[SNAPSHOT SAVED -> .*snap_003\.bmp\]$' "$work/out2" || fail "second session: the snapshot is not snap_003.bmp"
[ -L "$work/data/logs/snap_002.bmp" ] && [ ! -e "$work/nowhere.bmp" ] || fail "second session: the link changed"
[ ! -e "$work/data/settings/game.ini.tmp-$gone-1" ] || fail "second session: the left temporary of config.ini stayed"
[ -L "$work/data/config.ini" ] || fail "second session: config.ini is no link any more"
[ ! -e "$work/data/logs/snap_009.bmp.tmp-$gone-1" ] || fail "second session: the left temporary of a snapshot stayed"
bmp2="$work/data/logs/snap_003.bmp"
[ -f "$bmp2" ] && [ "$(identify -format '%w %h' "$bmp2" 2>&1)" = "$(identify -format '%w %h' "$bmp" 2>&1)" ] ||
  fail "second session: snap_003.bmp is no picture of the display"
[ "$(picture_of "$bmp")" = "$first_picture" ] || fail "second session: snap_001.bmp changed"
grep -qE "${stamp}Disc: .* \| MemCard: .*velko3_slot1\.mcr \[Memory Card is read-only, this run's saves go to a copy beside it\] \| Audio: OFF \| Video: Win32 GDI$" "$work/log2" ||
  fail "second log: the header does not say that the card is read-only"
grep -qE "${stamp}\[SNAPSHOT #1 USER_F12\] .*snap_003.bmp \| vb=" "$work/log2" || fail "second log: snapshot line"
grep -qE "${stamp}=== Session Ended cleanly \| calls=[0-9]+ .* snaps=1 PC=0x[0-9A-F]{8} ===$" "$work/log2" ||
  fail "second log: end line"

if [ "$failures" -ne 0 ]; then
  echo "--- stdout"; tail -n 20 "$work/out"; echo "--- stderr"; tail -n 20 "$work/err"; echo "--- log"; cat "$work/log"
  echo "--- second stdout"; tail -n 20 "$work/out2"; echo "--- second log"; cat "$work/log2"
  keep="${VELKO3_TEST_KEEP:-/tmp}/window_play_shots"
  rm -rf "$keep" && mkdir -p "$keep" &&
    cp "$work"/*.png "$work/out" "$work/err" "$work/log" "$work/out2" "$work/log2" "$keep/" 2>/dev/null
  exit 1
fi
echo "window play: all checks passed"
