#!/usr/bin/env bash
# card_held_open.sh <saver game> <card_saver guest exe> <playing game> <card_save_play guest exe>
#                   <loop game> <card_loop guest exe> <card_check> <hold_file_open program> <emulator...>
# (The Windows build under Wine.) Another program, a stand-in for a backup tool, a virus scanner
# or a sync client, holds the card file open; on Windows an open file cannot be replaced, nor
# read while another program holds it alone. What the player saves meanwhile is not lost, and a
# moment's hold is no news:
# - a scanner that looks at the card for 20 ms at a time while a game saves in a loop: no word;
# - a game that ends while the card is held waits for the program to let go, with one line, and
#   then saves; the copy beside the card, written before the wait, keeps the saves of a game
#   killed in it; one held for longer than the wait keeps its card in that copy and says where;
# - a game that ends while its save waits for the card, before any copy, leaves it whole in the
#   card's temporary, which the next start keeps as a copy and names;
# - a game that plays on warns once the save has been behind for a while, keeps it in a copy
#   from then on, and writes it once the program lets go, without being told to;
# - a game that starts while the card, or its lock file, is held alone waits for it and reads
#   the card.
set -u
game=$1
guest=$2
play_game=$3
play_guest=$4
loop_game=$5
loop_guest=$6
card_check=$7
hold_program=$8
shift 8
run=("$@" "$game")
play_run=("$@" "$play_game")
loop_run=("$@" "$loop_game")
hold_run=("$@" "$hold_program")
source "$(dirname "$0")/../support/shell_checks.sh"
source "$(dirname "$0")/../support/card_holder.sh"
source "$(dirname "$0")/../support/waits.sh"
source "$(dirname "$0")/../support/windows_text.sh"
save_name=BASLUS-01234VELKO3
mkdir -p "$work/cwd"

waiting_line() {  # <card>
  printf 'Memory Card: waiting up to 10 s for another program to let go of the card: %s' "$1"
}

# hold_card <name> <file> <shared | alone | flicker>: the other program holds the file until
# let_go <name> (a flicker lets go by itself).
hold_card() {
  (cd "$work/cwd" && exec "${hold_run[@]}" "$2" "$3" "$work/$1.release" >"$work/$1.hold" 2>&1) &
  eval "hold_pid_$1=$!"
  until_ok 60 grep -q holding "$work/$1.hold" 2>/dev/null ||
    fail "$1: the other program never held the card: $(cat "$work/$1.hold")"
}

let_go() {  # <name>
  touch "$work/$1.release"
  eval "wait \$hold_pid_$1"
}

# start_game <name> <data folder> <program and guest...>: in the background, $game_pid.
start_game() {
  local name=$1 data=$2
  shift 2
  (cd "$work/cwd" && "$@" --boot --data "$data" >"$work/$name.raw" 2>"$work/$name.rawerr"
   echo $? >"$work/$name.rc") &
  game_pid=$!
}

# until_line_or_end <name> <line>: waits for the line on the game's standard output, or its end;
# true when the line came.
until_line_or_end() {
  until_ok 120 line_or_end "$1" "$2"
  has_line "$1" "$2"
}
has_line() { unix_text "$work/$1.raw" 2>/dev/null | grep -qxF -- "$2"; }  # <name> <line>
line_or_end() { has_line "$1" "$2" || [ -f "$work/$1.rc" ]; }  # <name> <line>

# finish_game <name>: waits for it; its output without CR and with / for \ in .out and .err.
finish_game() {
  wait "$game_pid"
  tidy "$1"
  [ "$(cat "$work/$1.rc")" = 0 ] || fail "$1: exit code $(cat "$work/$1.rc")"
}

tidy() {  # <name>
  unix_text "$work/$1.raw" >"$work/$1.out"
  unix_text "$work/$1.rawerr" >"$work/$1.err"
}

has_save() {  # <card file>: holds the saver's save
  "$card_check" "$1" 2>&1 | grep -q "^file $save_name size=16384 blocks=2,3 "
}

# no_warning_but_a_late_one <name> <card>: standard error is empty, or holds the one warning of a
# save behind for longer than a moment (a machine slow enough to take that long over the
# guest's saves), which names the copy.
no_warning_but_a_late_one() {
  [ -s "$work/$1.err" ] || return 0
  [ "$(wc -l <"$work/$1.err")" = 1 ] && expect_behind_warning "$1" "$2" "$(copy_of "$2")"
}

# expect_behind_warning <name> <card> <copy>: the one warning of a save behind for a while, which
# names the cause and the copy.
expect_behind_warning() {
  grep -qxE "\[WARN\] Failed to save Memory Card: $2 \(another program has the card open: .+\); trying again while the game runs, and this run's card is kept as $3 until then" "$work/$1.err" ||
    fail "$1: standard error holds: $(cat "$work/$1.err")"
}

copy_of() { printf '%s/velko3_slot1.unsaved1.mcr' "$(dirname "$1")"; }
written_at() { date -r "$1" '+%Y-%m-%d %H:%M:%S'; }  # <file>: when it was written, as the game tells it

saves_of() { grep -c "card: saved" "$work/$1.out"; }  # <name>
saved_more_than() { [ "$(saves_of "$1")" -gt "$2" ]; }  # <name> <count>: read anew at each call

# A scanner that looks at the card for 20 ms at a time, 100 times, while a game saves in a loop:
# the saves it refuses land at the next one, and not one word is said.
data=$work/flicker
card=$data/saves/velko3_slot1.mcr
fresh_card "$card"
if start_card_holder flicker_game "$data" "${loop_run[@]}" "$loop_guest"; then
  hold_card flicker_hold "$card" flicker
  wait "$hold_pid_flicker_hold"
  saves_before=$(saves_of flicker_game)
  until_ok 60 saved_more_than flicker_game "$((saves_before + 2))" ||
    fail "flicker: the game stopped saving"
else
  fail "flicker: the game never saved: $(cat "$work/flicker_game.out" "$work/flicker_game.err")"
fi
stop_card_holder
grep -q "let go" "$work/flicker_hold.hold" || fail "flicker: the scanner did not finish: $(cat "$work/flicker_hold.hold")"
unix_text "$work/flicker_game.err" >"$work/flickered.err"
[ -s "$work/flickered.err" ] &&
  fail "flicker: $(grep -c . "$work/flickered.err") warning line(s): $(head -n 3 "$work/flickered.err")"
"$card_check" "$card" | grep -q "^file BASLUS-01234LOOP size=8192 blocks=1 " || fail "flicker: the card lacks the save"
[ -e "$(copy_of "$card")" ] && fail "flicker: a copy was made for a moment's hold"

# A game that ends while the card is held waits, says so once, and saves when it is let go; the
# copy beside the card holds the save during the wait, and goes when the card holds it.
data=$work/wait
card=$data/saves/velko3_slot1.mcr
fresh_card "$card"
hold_card wait_hold "$card" shared
start_game wait "$data" "${run[@]}" "$guest"
until_line_or_end wait "$(waiting_line "$card")" || fail "wait: the game did not wait for the other program"
has_save "$(copy_of "$card")" || fail "wait: no copy beside the card holds the save during the wait"
let_go wait_hold
finish_game wait
no_warning_but_a_late_one wait "$card"
[ "$(grep -cxF "$(waiting_line "$card")" "$work/wait.out")" = 1 ] || fail "wait: the waiting line is not there once"
grep -qxF "Memory Card saved after all: $card" "$work/wait.out" || fail "wait: no line that the card is saved"
has_save "$card" || fail "wait: the card does not hold the save: $("$card_check" "$card")"
[ "$(ls "$data/saves")" = "$(printf 'velko3_slot1.mcr\nvelko3_slot1.mcr.lock')" ] ||
  fail "wait: the saves folder holds $(ls "$data/saves")"

# A game killed in that wait (Task Manager, a crash) leaves its saves in the copy.
data=$work/killed
card=$data/saves/velko3_slot1.mcr
fresh_card "$card"
hold_card killed_hold "$card" shared
# In a process group of its own, so that the kill reaches the program under the emulator too.
(cd "$work/cwd" && exec setsid "${run[@]}" "$guest" --boot --data "$data" >"$work/killed.raw" 2>"$work/killed.rawerr") &
holder=$!
until_line_or_end killed "$(waiting_line "$card")" || fail "killed: the game did not wait for the other program"
stop_card_holder
let_go killed_hold
has_save "$(copy_of "$card")" || fail "killed: the copy beside the card does not hold the save: $(ls "$data/saves")"
has_save "$card" && fail "killed: the card holds the save, which it was kept from"

# Held for longer than the game waits: the game's card is kept in the copy, and it says where.
data=$work/kept
card=$data/saves/velko3_slot1.mcr
fresh_card "$card"
cp "$card" "$work/kept.before"
hold_card kept_hold "$card" shared
start_game kept "$data" "${run[@]}" "$guest"
finish_game kept
let_go kept_hold
beside=$(copy_of "$card")
tail -n 1 "$work/kept.err" | grep -qxE "\[WARN\] Memory Card could not be saved: $card \(another program has the card open: .+\); this run's card is kept as $beside" ||
  fail "kept: standard error holds: $(cat "$work/kept.err")"
grep -qxF "$(waiting_line "$card")" "$work/kept.out" || fail "kept: the game did not say it waits"
has_save "$beside" || fail "kept: the copy beside the card does not hold the save"
cmp -s "$work/kept.before" "$card" || fail "kept: the card file changed"
# The next start names the copy, and how to play on from it.
start_game kept_next "$data" "${run[@]}" "$guest"
finish_game kept_next
grep -qxF "Memory Card has copies of earlier runs' saves beside it: $card (velko3_slot1.unsaved1.mcr, written $(written_at "$beside")); to play on from one, give it the card's name in place of the card" "$work/kept_next.out" ||
  fail "kept: the next start did not name the copy: $(head -n 5 "$work/kept_next.out")"
has_save "$beside" || fail "kept: the next start changed the copy"

# A game that ends (a crash, a kill) while its save waits for the card, before any copy keeps it
# (a moment's hold says nothing and makes none): the save is whole in the card's temporary, and
# the next start keeps it as a copy beside the card and names it.
data=$work/staged
card=$data/saves/velko3_slot1.mcr
fresh_card "$card"
hold_card staged_hold "$card" shared
start_card_holder staged "$data" "${play_run[@]}" "$play_guest" ||
  fail "staged: the game never saved: $(cat "$work/staged.out" "$work/staged.err")"
stop_card_holder
let_go staged_hold
start_game staged_next "$data" "${run[@]}" "$guest"
finish_game staged_next
staged_copy=$(copy_of "$card")
has_save "$staged_copy" || fail "staged: no copy beside the card holds the save: $(ls "$data/saves")"
grep -qE "^Memory Card has copies of earlier runs' saves beside it: $card \(velko3_slot1\.unsaved1\.mcr, written $(written_at "$staged_copy")(; .*)?\); to play on from one, give it the card's name in place of the card$" "$work/staged_next.out" ||
  fail "staged: the next start did not name the copy: $(head -n 5 "$work/staged_next.out")"

# A game that plays on warns once its save has been behind for a while, keeps it in a copy from
# then on, and writes it once the other program lets go; the copy goes then. It is stopped by a
# kill, and what it wrote on standard error is there all the same.
data=$work/play
card=$data/saves/velko3_slot1.mcr
fresh_card "$card"
hold_card play_hold "$card" shared
start_card_holder play "$data" "${play_run[@]}" "$play_guest" ||
  fail "play: the game never saved: $(cat "$work/play.out" "$work/play.err")"
until_ok 60 has_save "$(copy_of "$card")" || fail "play: no copy beside the card holds the save"
let_go play_hold
until_ok 60 has_save "$card"
until_ok 10 test ! -e "$(copy_of "$card")"
stop_card_holder
has_save "$card" || fail "play: the save never reached the card file"
[ -e "$(copy_of "$card")" ] && fail "play: the copy stayed once the card held the save"
for f in out err; do unix_text "$work/play.$f" >"$work/played.$f"; done
expect_behind_warning played "$card" "$(copy_of "$card")"
[ "$(wc -l <"$work/played.err")" = 1 ] || fail "play: more than one warning: $(cat "$work/played.err")"
grep -qxF "Memory Card saved after all: $card" "$work/played.out" || fail "play: no line that the card is saved"

# A game that starts while another program holds the card, or its lock file, alone waits for it
# and reads the card.
for held in card lock; do
  data=$work/start_$held
  card=$data/saves/velko3_slot1.mcr
  mkdir -p "$data/saves"
  cp "$work/wait/saves/velko3_slot1.mcr" "$card"  # holds the save
  held_file=$card
  if [ "$held" = lock ]; then
    held_file=$card.lock
    : >"$held_file"
  fi
  hold_card "start_${held}_hold" "$held_file" alone
  start_game "start_$held" "$data" "${run[@]}" "$guest"
  until_line_or_end "start_$held" "$(waiting_line "$card")" ||
    fail "start ($held): the game did not wait for the other program"
  let_go "start_${held}_hold"
  finish_game "start_$held"
  grep -qxF "[PSX puts] card: loaded match 00000001" "$work/start_$held.out" ||
    fail "start ($held): the game did not read the card"
  [ -s "$work/start_$held.err" ] && fail "start ($held): standard error holds: $(cat "$work/start_$held.err")"
done

if [ "$failures" != 0 ]; then
  echo "$failures failure(s); outputs:"
  for f in "$work"/*.out "$work"/*.err "$work"/*.hold; do echo "== $f"; head -n 40 "$f"; done
  exit 1
fi
echo "card held open: all cases passed"
