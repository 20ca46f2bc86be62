#!/usr/bin/env bash
# hostile_guests.sh <recursion game> <recursion guest> <storm game> <storm guest>
#                   <descriptor game> <descriptor guest> [emulator...]
# Boots the hostile guests headless through the game's program entry: a function that calls
# itself for ever halts at the host-stack guard with the recursion guard's line, an event storm
# halts at the call limit with its dropped callbacks counted, and ten million card opens without
# a close find the descriptor table full after 16, and after one close one more open gets the next
# new descriptor (19, not the closed 5); all end with the summary and exit code 0, never a signal.
set -u
recursion_game=$1
recursion_guest=$2
storm_game=$3
storm_guest=$4
descriptor_game=$5
descriptor_guest=$6
shift 6
emulator=("$@")
source "$(dirname "$0")/../support/shell_checks.sh"

# run_case <name> <halted> <game> <args...>: output in $work/<name>.out, exit code 0 and the
# summary with halted=<halted> expected (1: a limit stopped the guest, 0: it returned)
run_case() {
  local name=$1 halted=$2 game=$3
  shift 3
  (cd "$work" && "${emulator[@]}" "$game" "$@" >"$work/$name.raw" 2>"$work/$name.err")
  local rc=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
  [ "$rc" = 0 ] || fail "$name: exit code $rc, expected 0"
  grep -qE "halted=$halted\)\$" "$work/$name.out" || fail "$name: no summary with halted=$halted"
}

run_case recursion 1 "$recursion_game" --boot --max-calls 0 "$recursion_guest"
grep -qxF "[RUNTIME] Recursion guard triggered, halting cleanly." "$work/recursion.out" ||
  fail "recursion: no recursion guard line"
grep -qE '^\[DEPTH=[0-9]+ KB\] call -> 0x[0-9A-F]{8}: host stack of 524288 KB nearly used up \(last_fn=0x[0-9A-F]{8}, sp=0x[0-9A-F]{8}, ra=0x[0-9A-F]{8}\)$' \
  "$work/recursion.out" || fail "recursion: no depth line"
grep -E '^\[DEPTH=' "$work/recursion.out"

run_case storm 1 "$storm_game" --boot --max-calls 20000 "$storm_guest"
grep -qF "[RUNTIME] Reached max dispatch calls (20000), halting cleanly." "$work/storm.out" ||
  fail "storm: no call-limit line"
grep -qE '^  Dropped callbacks  : [1-9][0-9]* \(event queue full\)$' "$work/storm.out" ||
  fail "storm: no dropped callbacks in the summary"

# The card is saves/velko3_slot1.mcr under the run's folder.
rm -rf "$work/saves"
run_case descriptors 0 "$descriptor_game" --boot --max-calls 0 "$descriptor_guest"
for line in "opened 00000010" "refused 00989670" "first descriptor 00000003" "last descriptor 00000012" \
  "closed 00000005" "reopened 00000013" "then FFFFFFFF"; do
  grep -qxF "[PSX puts] card: $line" "$work/descriptors.out" || fail "descriptors: no line 'card: $line'"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  tail -n 30 "$work"/*.out "$work"/*.err
  exit 1
fi
echo "hostile guests halt cleanly"
