#!/usr/bin/env bash
# window_card_wait.sh <game.exe> <card_save_play guest exe> <hold_file_open.exe> <window_answers.exe>
# A player ends the game (Esc) while another program, a stand-in for a sync client, holds the
# card open: the window stays, answering messages, with a title that says the game waits for the
# card, until the card is written or kept; then it closes. The session log says what became of
# the save: kept in the copy beside the card (the program held on), or saved after all (it let
# go). Ended in fullscreen (Alt+F4), the window leaves fullscreen for the wait, so that its title
# shows, and config.ini keeps fullscreen on.
set -u
game=$1
guest=$2
hold_program=$3
answer_probe=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
source "$here/x_session.sh"
source "$here/../support/card_holder.sh"
source "$here/../support/windows_text.sh"
trap 'stop_session; rm -rf "$work"' EXIT

start_x || exit 1
no_pulse
export VELKO3_WINE_DISABLED_DLLS=d3d11  # the software view: what the title says is the same
private_prefix || exit 1
stamp='^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\] '
waiting_title='Velko 3 PS1 Recomp | Saving the Memory Card: waiting up to 10 s for another program to let go of it before the game closes'
saving_titles='Velko 3 PS1 Recomp | Saving the Memory Card'
screen_size=1600x900  # start_x's screen

title_is() {  # <exact title>
  title=$(xdotool getwindowname "$wid" 2>/dev/null)
  [ "$title" = "$1" ]
}
window_gone() { ! xdotool getwindowname "$wid" >/dev/null 2>&1; }
# full_screen: the window covers the whole X screen; its size in $size.
full_screen() {
  size=$(xdotool getwindowgeometry "$wid" 2>/dev/null | sed -n 's/^ *Geometry: //p')
  [ "$size" = "$screen_size" ]
}
probe_looks() { grep -q looking "$work/$name.probe"; }

# play_and_quit <name> <let go during the wait: yes | no> <window | fullscreen>: the game saves
# on a card another program holds, the player presses Esc (in fullscreen Alt+F4), and the window
# stays, answering messages, with the waiting title, out of fullscreen.
play_and_quit() {
  local name=$1 lets_go=$2 way=$3 data=$work/$1
  card=$data/saves/velko3_slot1.mcr
  fresh_card "$card"
  [ "$way" = fullscreen ] && echo fullscreen=1 >"$data/config.ini"
  "$here/wine-run.sh" "$hold_program" "$card" shared "$work/$name.release" >"$work/$name.hold" 2>&1 &
  hold_pid=$!
  until_ok 60 grep -q holding "$work/$name.hold" || { fail "$name: the card was not held"; return 1; }
  "$here/wine-run.sh" "$game" "$guest" --window --data "$data" >"$work/$name.out" 2>"$work/$name.err" &
  game_pid=$!
  wait_for_window "$game_pid" || return 1
  if [ "$way" = fullscreen ] && ! until_ok 30 full_screen; then
    fail "$name: the game did not start fullscreen ($size)"
    return 1
  fi
  until_ok 60 grep -q "card: saved" "$work/$name.out" || { fail "$name: the game did not save"; return 1; }
  # The probe asks the window for an answer as soon as it has a card's title; it is up before the
  # wait begins, which lasts only 10 s.
  "$here/wine-run.sh" "$answer_probe" "$saving_titles" 60 >"$work/$name.probe" 2>&1 &
  local probe_pid=$!
  until_ok 60 probe_looks || { fail "$name: the probe did not start"; return 1; }
  if [ "$way" = fullscreen ]; then xdotool key alt+F4; else xdotool key Escape; fi
  # Esc ends a game in play at once; here it must stay for the card.
  until_ok 30 title_is "$waiting_title" || fail "$name: the window did not say it waits ('$title')"
  [ "$way" = fullscreen ] && full_screen && fail "$name: the window stayed fullscreen during the wait"
  kill -0 "$game_pid" 2>/dev/null || fail "$name: the game ended without waiting"
  wait "$probe_pid" || fail "$name: during the wait: $(tr -d '\r' <"$work/$name.probe" | grep -v looking)"
  if [ "$lets_go" = yes ]; then
    touch "$work/$name.release"
    wait "$hold_pid"
  fi
  until_ok 60 window_gone || fail "$name: the window stayed"
  wait_exit "$game_pid" 60 || fail "$name: the game did not end"
  [ "${rc:-}" = 0 ] || fail "$name: exit code ${rc:-none}"
  if [ "$lets_go" = no ]; then
    touch "$work/$name.release"
    wait "$hold_pid"
  fi
  unix_text "$data/logs/latest_session.log" >"$work/$name.log"
}

copy=velko3_slot1.unsaved1.mcr

# Held on through the wait: the save is kept in the copy, which the log's last card line names.
if play_and_quit kept no window; then
  grep -qE "${stamp}\[CARD\] Memory Card could not be saved: $card \(another program has the card open: .+\); this run's card is kept as $(dirname "$card")/$copy$" "$work/kept.log" ||
    fail "kept: the log does not name the copy: $(grep CARD "$work/kept.log")"
  [ -s "$work/kept/saves/$copy" ] && ! cmp -s "$work/kept/saves/$copy" "$card" || fail "kept: no copy holds the save"
fi

# Let go during the wait: the save lands, the log says so, and the copy goes.
if play_and_quit lands yes window; then
  grep -qE "${stamp}\[CARD\] Memory Card saved after all: $card$" "$work/lands.log" ||
    fail "lands: the log does not say the save landed: $(grep CARD "$work/lands.log")"
  [ -e "$work/lands/saves/$copy" ] && fail "lands: the copy stayed"
  fresh_card "$work/fresh.mcr"
  cmp -s "$work/fresh.mcr" "$card" && fail "lands: the card does not hold the save"
fi

# Alt+F4 in fullscreen: the wait shows the window out of fullscreen (above), and config.ini keeps
# the fullscreen the player ended with.
if play_and_quit fullscreen no fullscreen; then
  tr -d '\r' <"$work/fullscreen/config.ini" | grep -qx fullscreen=1 ||
    fail "fullscreen: config.ini lost fullscreen: $(tr -d '\r' <"$work/fullscreen/config.ini" | grep fullscreen)"
fi

# The next start on the card whose save was kept names the copy in its title and its log.
card=$work/kept/saves/velko3_slot1.mcr
"$here/wine-run.sh" "$game" "$guest" --window --data "$work/kept" >"$work/next.out" 2>"$work/next.err" &
game_pid=$!
if wait_for_window "$game_pid"; then
  written=$(date -r "$work/kept/saves/$copy" '+%Y-%m-%d %H:%M:%S')
  told="Memory Card has copies of earlier runs' saves beside it ($copy, written $written); to play on from one, give it the card's name in place of the card"
  until_ok 30 title_is "Velko 3 PS1 Recomp | $told" || fail "next: the title does not name the copy ('$title')"
  quit "next"
  unix_text "$work/kept/logs/latest_session.log" >"$work/next.log"
  grep -qF "MemCard: $card [$told] | " "$work/next.log" || fail "next: the log's header does not name the copy"
fi

if [ "$failures" -ne 0 ]; then
  for f in "$work"/*.out "$work"/*.err "$work"/*.log "$work"/*.hold "$work"/*.probe; do echo "== $f"; tail -n 20 "$f"; done
  exit 1
fi
echo "window card wait: all checks passed"
