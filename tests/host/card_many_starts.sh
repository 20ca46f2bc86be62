#!/usr/bin/env bash
# card_many_starts.sh <loop game program> <card_loop guest exe> <card_check> <games> <at once> [emulator...]
# One game saves on its card in a loop while <games> more are started on the same card, <at once>
# at a time: every one of them says in its one warning line that another game holds the card and
# ends, and not one of the holder's saves fails (on Windows a file that another program has open
# cannot be replaced, so a game that is refused must not open the card). Afterwards the card
# holds the holder's save, one whole generation.
set -u
game=$1
guest=$2
card_check=$3
games=$4
at_once=$5
shift 5
run=("$@" "$game")
source "$(dirname "$0")/../support/shell_checks.sh"
source "$(dirname "$0")/../support/card_holder.sh"
source "$(dirname "$0")/../support/windows_text.sh"

data=$work/data
card=$data/saves/velko3_slot1.mcr
mkdir -p "$work/cwd" "$data"
start_card_holder holder "$data" "${run[@]}" "$guest" ||
  fail "the holder never saved: $(cat "$work/holder.out" "$work/holder.err")"
saves_before=$(grep -c "card: saved" "$work/holder.out")

starts=()
for i in $(seq "$games"); do
  (cd "$work/cwd" && "${run[@]}" --boot --data "$data" "$guest" >"$work/game$i.raw" 2>"$work/game$i.rawerr"
   echo $? >"$work/game$i.rc") &
  starts+=($!)
  if [ "${#starts[@]}" -ge "$at_once" ] || [ "$i" = "$games" ]; then
    wait "${starts[@]}"
    starts=()
  fi
done
saves_after=$(grep -c "card: saved" "$work/holder.out")
stop_card_holder

refused=0
for i in $(seq "$games"); do
  unix_text "$work/game$i.rawerr" >"$work/game$i.err"
  if printf '[WARN] Failed to open/create Memory Card: %s (in use by another game)\n' "$card" |
    cmp -s - "$work/game$i.err" && [ "$(cat "$work/game$i.rc")" = 0 ]; then
    refused=$((refused + 1))
  else
    fail "game $i: exit code $(cat "$work/game$i.rc"), standard error: $(cat "$work/game$i.err")"
  fi
done
[ "$saves_after" -gt "$saves_before" ] || fail "the holder did not save while the games started"
unix_text "$work/holder.err" >"$work/holder.warnings"
failed_saves=$(grep -c "Failed to save Memory Card" "$work/holder.warnings")
[ -s "$work/holder.warnings" ] && fail "the holder warned: $(head -n 5 "$work/holder.warnings")"
"$card_check" "$card" | grep -q "^file BASLUS-01234LOOP size=8192 blocks=1 " ||
  fail "the card does not hold the holder's save"
echo "$games games started, $refused refused; the holder saved $((saves_after - saves_before)) times" \
  "meanwhile, $failed_saves failure(s) said"

if [ "$failures" != 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "card many starts: all cases passed"
