#!/usr/bin/env bash
# card_held_open.sh <saver game> <card_saver guest exe> <playing game> <card_save_play guest exe>
#                   <card_check> <hold_file_open program> <emulator...>
# (The Windows build under Wine.) Another program, a stand-in for a backup tool or a sync client,
# holds the card file open; on Windows an open file cannot be replaced, nor read while another
# program holds it alone. What the player saves meanwhile is not lost:
# - a game that ends while the card is held waits for the program to let go, with one line, and
#   then saves; one held for longer than the wait keeps its card beside the card and says where;
# - a game that plays on writes its save once the program lets go, without being told to;
# - a game that starts while the card is held alone waits for it and reads the card.
set -u
game=$1
guest=$2
play_game=$3
play_guest=$4
card_check=$5
hold_program=$6
shift 6
run=("$@" "$game")
play_run=("$@" "$play_game")
hold_run=("$@" "$hold_program")
source "$(dirname "$0")/../support/shell_checks.sh"
source "$(dirname "$0")/../support/card_holder.sh"
save_name=BASLUS-01234VELKO3
mkdir -p "$work/cwd"

waiting_line() {  # <card>
  printf 'Memory Card: waiting up to 10 s for another program to let go of the card: %s' "$1"
}

# fresh_card <file>: a freshly formatted card image, as the card's format lays it out.
fresh_card() {
  mkdir -p "$(dirname "$1")"
  {
    printf 'MC'; head -c 125 /dev/zero; printf '\x0e'
    for _ in $(seq 15); do printf '\xa0\0\0\0\0\0\0\0\xff\xff'; head -c 117 /dev/zero; printf '\xa0'; done
    for _ in $(seq 20); do printf '\xff\xff\xff\xff'; head -c 124 /dev/zero; done
    head -c $((27 * 128)) /dev/zero
    printf 'MC'; head -c 125 /dev/zero; printf '\x0e'
    head -c $((960 * 128)) /dev/zero
  } >"$1"
}

# hold_card <name> <file> <shared | alone>: the other program holds the file until let_go <name>.
hold_card() {
  (cd "$work/cwd" && exec "${hold_run[@]}" "$2" "$3" "$work/$1.release" >"$work/$1.hold" 2>&1) &
  eval "hold_pid_$1=$!"
  for _ in $(seq 600); do
    grep -q holding "$work/$1.hold" 2>/dev/null && return 0
    sleep 0.1
  done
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

# until_line_or_end <name> <line>: waits for the line on the game's standard output, or its end.
until_line_or_end() {
  for _ in $(seq 1200); do
    tr -d '\r' <"$work/$1.raw" | tr '\\' / | grep -qxF -- "$2" && return 0
    [ -f "$work/$1.rc" ] && return 1
    sleep 0.1
  done
  return 1
}

# finish_game <name>: waits for it; its output without CR and with / for \ in .out and .err.
finish_game() {
  wait "$game_pid"
  tidy "$1"
  [ "$(cat "$work/$1.rc")" = 0 ] || fail "$1: exit code $(cat "$work/$1.rc")"
}

tidy() {  # <name>: the Windows build joins the folders of a path with backslashes
  tr -d '\r' <"$work/$1.raw" | tr '\\' / >"$work/$1.out"
  tr -d '\r' <"$work/$1.rawerr" | tr '\\' / >"$work/$1.err"
}

has_save() {  # <card file>: holds the saver's save
  "$card_check" "$1" 2>&1 | grep -q "^file $save_name size=16384 blocks=2,3 "
}

# expect_first_failure <name> <card>: the one warning of the failed saves, naming the cause.
expect_first_failure() {
  head -n 1 "$work/$1.err" | grep -qxE "\[WARN\] Failed to save Memory Card: $2 \(another program has the card open: .+\); trying again while the game runs" ||
    fail "$1: standard error holds: $(cat "$work/$1.err")"
}

# A game that ends while the card is held waits, says so once, and saves when it is let go.
data=$work/wait
card=$data/saves/velko3_slot1.mcr
fresh_card "$card"
hold_card wait_hold "$card" shared
start_game wait "$data" "${run[@]}" "$guest"
until_line_or_end wait "$(waiting_line "$card")" || fail "wait: the game did not wait for the other program"
let_go wait_hold
finish_game wait
expect_first_failure wait "$card"
[ "$(wc -l <"$work/wait.err")" = 1 ] || fail "wait: more than one warning: $(cat "$work/wait.err")"
[ "$(grep -cxF "$(waiting_line "$card")" "$work/wait.out")" = 1 ] || fail "wait: the waiting line is not there once"
grep -qxF "Memory Card saved after all: $card" "$work/wait.out" || fail "wait: no line that the card is saved"
has_save "$card" || fail "wait: the card does not hold the save: $("$card_check" "$card")"
[ "$(ls "$data/saves")" = "$(printf 'velko3_slot1.mcr\nvelko3_slot1.mcr.lock')" ] ||
  fail "wait: the saves folder holds $(ls "$data/saves")"

# Held for longer than the game waits: the game's card is kept beside the card, and it says where.
data=$work/kept
card=$data/saves/velko3_slot1.mcr
fresh_card "$card"
cp "$card" "$work/kept.before"
hold_card kept_hold "$card" shared
start_game kept "$data" "${run[@]}" "$guest"
finish_game kept
let_go kept_hold
expect_first_failure kept "$card"
beside=$data/saves/velko3_slot1.unsaved1.mcr
tail -n 1 "$work/kept.err" | grep -qxE "\[WARN\] Memory Card could not be saved: $card \(another program has the card open: .+\); this run's card is kept as $beside" ||
  fail "kept: standard error holds: $(cat "$work/kept.err")"
grep -qxF "$(waiting_line "$card")" "$work/kept.out" || fail "kept: the game did not say it waits"
has_save "$beside" || fail "kept: the copy beside the card does not hold the save"
cmp -s "$work/kept.before" "$card" || fail "kept: the card file changed"

# A game that plays on writes its save once the other program lets go. It is stopped by a kill,
# and what it wrote on standard error is there all the same.
data=$work/play
card=$data/saves/velko3_slot1.mcr
fresh_card "$card"
hold_card play_hold "$card" shared
start_card_holder play "$data" "${play_run[@]}" "$play_guest" ||
  fail "play: the game never saved: $(cat "$work/play.out" "$work/play.err")"
let_go play_hold
for _ in $(seq 600); do
  has_save "$card" && break
  sleep 0.1
done
stop_card_holder
has_save "$card" || fail "play: the save never reached the card file"
for f in out err; do tr -d '\r' <"$work/play.$f" | tr '\\' / >"$work/played.$f"; done
expect_first_failure played "$card"
grep -qxF "Memory Card saved after all: $card" "$work/played.out" || fail "play: no line that the card is saved"

# A game that starts while another program holds the card alone waits for it and reads the card.
data=$work/start
card=$data/saves/velko3_slot1.mcr
mkdir -p "$data/saves"
cp "$work/wait/saves/velko3_slot1.mcr" "$card"  # holds the save
hold_card start_hold "$card" alone
start_game start "$data" "${run[@]}" "$guest"
until_line_or_end start "$(waiting_line "$card")" || fail "start: the game did not wait for the other program"
let_go start_hold
finish_game start
grep -qxF "[PSX puts] card: loaded match 00000001" "$work/start.out" || fail "start: the game did not read the card"
[ -s "$work/start.err" ] && fail "start: standard error holds: $(cat "$work/start.err")"

if [ "$failures" != 0 ]; then
  echo "$failures failure(s); outputs:"
  for f in "$work"/*.out "$work"/*.err "$work"/*.hold; do echo "== $f"; head -n 40 "$f"; done
  exit 1
fi
echo "card held open: all cases passed"
