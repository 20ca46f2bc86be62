#!/usr/bin/env bash
# card_saves.sh <game program> <card_saver guest exe> <card_check> [emulator...]
# Saves through the BIOS card calls across runs of the game with one data folder: the first run
# saves, the second loads the save back (open/read and firstfile) and erases it, the third
# formats the card. After every run the card file is checked with the tests' own card reader.
# Also: a file at the card path that is no card is kept aside, --no-memcard runs without one,
# and without --data the card is "saves/velko3_slot1.mcr" under the current folder.
set -u
game=$1
guest=$2
card_check=$3
shift 3
run=("$@" "$game")
source "$(dirname "$0")/../support/shell_checks.sh"
save_name=BASLUS-01234VELKO3

# run_game <name> <folder> <args...>: output in $work/<name>.out and .err; exit code must be 0
run_game() {
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && "${run[@]}" --boot "$guest" "$@" >"$work/$name.raw" 2>"$work/$name.rawerr")
  local rc=$?
  # The Windows build joins the folders of a path with backslashes.
  tr -d '\r' <"$work/$name.raw" | tr '\\' / >"$work/$name.out"
  tr -d '\r' <"$work/$name.rawerr" | tr '\\' / >"$work/$name.err"
  [ "$rc" = 0 ] || fail "$name: exit code $rc"
}

expect_line() {  # <name> <exact line>
  grep -qxF -- "$2" "$work/$1.out" || fail "$1: missing line '$2'"
}

# check_card <name> <card file> <expected card_check output>
check_card() {
  "$card_check" "$2" >"$work/$1.card" 2>&1 || fail "$1: the card is not valid"
  sed -E 's/ digest=[0-9A-F]+$//' "$work/$1.card" >"$work/$1.card.short"
  printf '%s\n' "$3" | cmp -s - "$work/$1.card.short" || {
    fail "$1: card holds"
    cat "$work/$1.card"
  }
}

digest_of() {  # <name> <file name>: the digest card_check gave that file
  sed -nE "s/^file $2 .* digest=([0-9A-F]+)$/\1/p" "$work/$1.card"
}

data=$work/data
card=$data/saves/velko3_slot1.mcr
mkdir -p "$work/cwd"

run_game save "$work/cwd" --data "$data"
expect_line save "Memory Card Slot 1: $data/saves/velko3_slot1.mcr (ready)"
check_card save "$card" "valid
free 12
file BAOTHER size=8192 blocks=1
file $save_name size=16384 blocks=2,3"
saved=$(sed -nE 's/^\[PSX puts\] card: saved ([0-9A-F]{8})$/\1/p' "$work/save.out")
[ -n "$saved" ] || fail "save: no saved line"
[ "$saved" = "$(digest_of save $save_name)" ] || fail "save: the card file does not hold what the guest wrote"
grep -qE '^  Memory Card Slot 1 : 2 save file\(s\), sectors R/W=[0-9]+/[1-9][0-9]*$' "$work/save.out" ||
  fail "save: summary line"

run_game load "$work/cwd" --data "$data"
expect_line load "[PSX puts] card: loaded $saved"
expect_line load "[PSX puts] card: loaded match 00000001"
expect_line load "[PSX puts] card: listed match 00000001"
expect_line load "[PSX puts] card: erased 00000001"
grep -qE '^  Memory Card Slot 1 : 1 save file\(s\), sectors R/W=[1-9][0-9]*/' "$work/load.out" || fail "load: summary line"
check_card load "$card" "valid
free 14
file BAOTHER size=8192 blocks=1"

run_game format "$work/cwd" --data "$data"
expect_line format "[PSX puts] card: formatted 00000001"
check_card format "$card" "valid
free 15"
ls "$data/saves" >"$work/saves.list"
printf 'velko3_slot1.mcr\n' | cmp -s - "$work/saves.list" || fail "the saves folder holds more than the card: $(cat "$work/saves.list")"

# A file at the card path that is no card: kept as .bad1, and the game saves on a fresh card.
bad=$work/bad
mkdir -p "$bad/saves"
printf 'notes, not a card\n' >"$bad/saves/velko3_slot1.mcr"
run_game bad_file "$work/cwd" --data "$bad"
expect_line bad_file "Memory Card: $bad/saves/velko3_slot1.mcr is no card image; kept it as $bad/saves/velko3_slot1.mcr.bad1 and started a fresh card"
expect_line bad_file "Memory Card Slot 1: $bad/saves/velko3_slot1.mcr (ready)"
printf 'notes, not a card\n' | cmp -s - "$bad/saves/velko3_slot1.mcr.bad1" || fail "bad_file: the old file is not kept"
check_card bad_file "$bad/saves/velko3_slot1.mcr" "valid
free 12
file BAOTHER size=8192 blocks=1
file $save_name size=16384 blocks=2,3"

# No card: the guest's calls fail, the summary has no card line, and no file is made.
run_game no_card "$work/cwd" --data "$work/nocard" --no-memcard
grep -q "Memory Card" "$work/no_card.out" && fail "no_card: a card line"
[ -e "$work/nocard/saves" ] && fail "no_card: a saves folder was made"

# A card that cannot be created: the warning, and the run goes on without a card.
mkdir -p "$work/blocked"
printf 'x' >"$work/blocked/saves"
run_game blocked "$work/cwd" --data "$work/blocked"
grep -qxF "[WARN] Failed to open/create Memory Card: $work/blocked/saves/velko3_slot1.mcr" "$work/blocked.err" ||
  fail "blocked: no warning"
grep -q "Memory Card Slot 1 :" "$work/blocked.out" && fail "blocked: a summary card line"

# The card path is a link to a card elsewhere (the empty card the format run left): the saves go
# to that card, the link stays, and no temporary file is left on either side.
linked=$work/linked
mkdir -p "$linked/saves" "$work/elsewhere"
cp "$card" "$work/elsewhere/card.mcr"
ln -s "$work/elsewhere/card.mcr" "$linked/saves/velko3_slot1.mcr"
run_game linked "$work/cwd" --data "$linked"
expect_line linked "Memory Card Slot 1: $linked/saves/velko3_slot1.mcr (ready)"
[ -L "$linked/saves/velko3_slot1.mcr" ] || fail "linked: the link was replaced"
check_card linked "$work/elsewhere/card.mcr" "valid
free 12
file BAOTHER size=8192 blocks=1
file $save_name size=16384 blocks=2,3"
[ "$(ls "$linked/saves") $(ls "$work/elsewhere")" = "velko3_slot1.mcr card.mcr" ] ||
  fail "linked: more than the link and the card: $(ls "$linked/saves" "$work/elsewhere")"

# A FIFO at the card path is refused before it is read (a read would wait for a writer for
# ever): the start fails with one line and the FIFO stays. POSIX only: Windows has no FIFOs in
# its folders.
if [ $# -eq 0 ]; then
  mkdir -p "$work/fifo/saves"
  mkfifo "$work/fifo/saves/velko3_slot1.mcr"
  (cd "$work/cwd" && timeout 60 "${run[@]}" --boot "$guest" --data "$work/fifo" >"$work/fifo.out" 2>"$work/fifo.err")
  rc=$?
  [ "$rc" = 1 ] || fail "fifo: exit code $rc, expected 1"
  printf 'Memory card is not a regular file: %s\n' "$work/fifo/saves/velko3_slot1.mcr" | cmp -s - "$work/fifo.err" ||
    fail "fifo: standard error holds: $(cat "$work/fifo.err")"
  [ -p "$work/fifo/saves/velko3_slot1.mcr" ] || fail "fifo: the FIFO was replaced"
  grep -q "PSX" "$work/fifo.out" && fail "fifo: the guest ran"
fi

# Without --data: the literal relative path under the current folder.
mkdir -p "$work/plain"
run_game plain "$work/plain"
expect_line plain "Memory Card Slot 1: saves/velko3_slot1.mcr (ready)"
check_card plain "$work/plain/saves/velko3_slot1.mcr" "valid
free 12
file BAOTHER size=8192 blocks=1
file $save_name size=16384 blocks=2,3"

if [ "$failures" != 0 ]; then
  echo "$failures failure(s); outputs:"
  for f in "$work"/*.out "$work"/*.err; do echo "== $f"; head -n 60 "$f"; done
  exit 1
fi
echo "card saves: all cases passed"
