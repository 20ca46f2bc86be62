#!/usr/bin/env bash
# card_saves.sh <game program> <card_saver guest exe> <loop game program> <card_loop guest exe>
#               <card_check> [emulator...]
# Saves through the BIOS card calls across runs of the game with one data folder: the first run
# saves, the second loads the save back (open/read and firstfile) and erases it, the third
# formats the card. After every run the card file is checked with the tests' own card reader.
# Also: a file at the card path that is no card is kept aside, --no-memcard runs without one,
# a card that another game holds (under Wine: the refused game does not open it), a read-only
# card, links to a card and to one not made yet, a card that cannot be saved, and without
# --data the card is "saves/velko3_slot1.mcr" under the current folder.
set -u
game=$1
guest=$2
loop_game=$3
loop_guest=$4
card_check=$5
shift 5
run=("$@" "$game")
loop_run=("$@" "$loop_game")
source "$(dirname "$0")/../support/shell_checks.sh"
source "$(dirname "$0")/../support/card_holder.sh"
source "$(dirname "$0")/../support/windows_text.sh"
save_name=BASLUS-01234VELKO3

# run_game <name> <folder> <args...>: output in $work/<name>.out and .err; exit code must be 0
run_game() {
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && "${run[@]}" --boot "$guest" "$@" >"$work/$name.raw" 2>"$work/$name.rawerr")
  local rc=$?
  unix_text "$work/$name.raw" >"$work/$name.out"
  unix_text "$work/$name.rawerr" >"$work/$name.err"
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
printf 'velko3_slot1.mcr\nvelko3_slot1.mcr.lock\n' | cmp -s - "$work/saves.list" ||
  fail "the saves folder holds more than the card and its lock file: $(cat "$work/saves.list")"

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

# expect_no_card <name> <card path> <reason>: the one warning line, and the run went on to its
# summary without a card.
expect_no_card() {
  printf '[WARN] Failed to open/create Memory Card: %s (%s)\n' "$2" "$3" | cmp -s - "$work/$1.err" ||
    fail "$1: standard error holds: $(cat "$work/$1.err")"
  grep -q "Memory Card Slot 1" "$work/$1.out" && fail "$1: a card line"
  grep -qxF -- "--- Boot run summary ---" "$work/$1.out" || fail "$1: the run did not go on to its summary"
}

# A card that cannot be created: the warning with the system's reason, and the run goes on
# without a card.
mkdir -p "$work/blocked"
printf 'x' >"$work/blocked/saves"
run_game blocked "$work/cwd" --data "$work/blocked"
grep -qE "^\[WARN\] Failed to open/create Memory Card: $work/blocked/saves/velko3_slot1.mcr \(cannot lock it: .+\)$" \
  "$work/blocked.err" || fail "blocked: no warning: $(cat "$work/blocked.err")"
grep -q "Memory Card Slot 1 :" "$work/blocked.out" && fail "blocked: a summary card line"

# A card another game holds: a second game says so in one line and plays without a card, and
# the holder's card is left to the holder.
held=$work/held
mkdir -p "$held"
if start_card_holder holder "$held" "${loop_run[@]}" "$loop_guest"; then
  # Under Wine, what the refused game asked of the system is traced: it must not have opened the
  # card, since on Windows a file that another program has open cannot be replaced.
  [ $# -gt 0 ] && export VELKO3_WINE_TRACE=trace+file VELKO3_WINE_TRACE_FILE=$work/in_use.trace
  run_game in_use "$work/cwd" --data "$held"
  unset VELKO3_WINE_TRACE VELKO3_WINE_TRACE_FILE
  expect_no_card in_use "$held/saves/velko3_slot1.mcr" "in use by another game"
  grep -q "card: saved" "$work/in_use.out" && fail "in_use: the second game saved"
  if [ $# -gt 0 ]; then
    grep -q 'NtCreateFile .*velko3_slot1\.mcr\.lock"' "$work/in_use.trace" ||
      fail "in_use: no lock was asked for in the trace (is tracing on?)"
    grep -E 'NtCreateFile .*velko3_slot1\.mcr"' "$work/in_use.trace" &&
      fail "in_use: the refused game opened the card"
  fi
else
  fail "in_use: the holder never saved: $(cat "$work/holder.out" "$work/holder.err")"
fi
stop_card_holder
"$card_check" "$held/saves/velko3_slot1.mcr" | grep -q "^file BASLUS-01234LOOP size=8192 blocks=1 " ||
  fail "in_use: the holder's card does not hold its save"
[ -s "$work/holder.err" ] && fail "in_use: the holder warned: $(head -n 5 "$work/holder.err")"

# A game that made its card through a link to a card not made yet holds that card: a second game
# given the card's own path is refused, and the link stays a link.
by_link=$work/by_link
mkdir -p "$by_link/saves" "$work/by_link_cards"
by_link_card=$work/by_link_cards/card.mcr
ln -s "$by_link_card" "$by_link/saves/velko3_slot1.mcr"
if start_card_holder link_holder "$by_link" "${loop_run[@]}" "$loop_guest"; then
  run_game in_use_by_link "$work/cwd" --data "$work/nocard" --memcard "$by_link_card"
  expect_no_card in_use_by_link "$by_link_card" "in use by another game"
else
  fail "in_use_by_link: the holder never saved: $(cat "$work/link_holder.out" "$work/link_holder.err")"
fi
stop_card_holder
[ -s "$work/link_holder.err" ] && fail "in_use_by_link: the holder warned: $(head -n 5 "$work/link_holder.err")"
[ -L "$by_link/saves/velko3_slot1.mcr" ] || fail "in_use_by_link: the link was replaced"
"$card_check" "$by_link_card" | grep -q "^file BASLUS-01234LOOP size=8192 blocks=1 " ||
  fail "in_use_by_link: the card the link names does not hold the holder's save"

# A read-only card is never replaced: one warning at the start, the game plays with the card in
# memory (the load and erase succeed there), and the file stays as it was, permissions and all;
# the run's saves go to a copy beside it, which a line names at the first save and a warning at
# the end.
readonly_data=$work/readonly
mkdir -p "$readonly_data/saves"
cp "$work/bad/saves/velko3_slot1.mcr" "$readonly_data/saves/velko3_slot1.mcr"  # holds the save
readonly_card=$readonly_data/saves/velko3_slot1.mcr
chmod 444 "$readonly_card"
cp "$readonly_card" "$work/readonly.before"
run_game readonly "$work/cwd" --data "$readonly_data"
readonly_copy=$readonly_data/saves/velko3_slot1.unsaved1.mcr
{
  printf "[WARN] Memory Card is read-only, this run's saves go to a copy beside it: %s\n" "$readonly_card"
  printf "[WARN] Memory Card could not be saved: %s (the card file is read-only); this run's card is kept as %s\n" \
    "$readonly_card" "$readonly_copy"
} | cmp -s - "$work/readonly.err" || fail "readonly: standard error holds: $(cat "$work/readonly.err")"
expect_line readonly "Memory Card Slot 1: $readonly_card (ready)"
expect_line readonly "[PSX puts] card: erased 00000001"
expect_line readonly "Memory Card not written in this run: $readonly_card (the card file is read-only); this run's card is kept as $readonly_copy"
expect_line readonly "  Memory Card file   : not written in this run (the card file is read-only); this run's card is kept as $readonly_copy"
cmp -s "$work/readonly.before" "$readonly_card" || fail "readonly: the card file changed"
[ "$(stat -c %a "$readonly_card")" = 444 ] || fail "readonly: the card is now $(stat -c %a "$readonly_card")"
[ "$(ls "$readonly_data/saves")" = "$(printf 'velko3_slot1.mcr\nvelko3_slot1.mcr.lock\nvelko3_slot1.unsaved1.mcr')" ] ||
  fail "readonly: the saves folder holds $(ls "$readonly_data/saves")"
"$card_check" "$readonly_copy" | grep -q "^valid" || fail "readonly: the copy is no card"
"$card_check" "$readonly_copy" | grep -q "^file $save_name " && fail "readonly: the copy lacks the erase"

# linked_card <name> <link target folder>: a game whose card path is a link to card.mcr in that
# folder saves on the card the link names, the link stays, and no temporary file is left on
# either side.
linked_card() {
  local name=$1 target=$2 data=$work/$1
  mkdir -p "$data/saves" "$target"
  ln -s "$target/card.mcr" "$data/saves/velko3_slot1.mcr"
  run_game "$name" "$work/cwd" --data "$data"
  expect_line "$name" "Memory Card Slot 1: $data/saves/velko3_slot1.mcr (ready)"
  [ -L "$data/saves/velko3_slot1.mcr" ] || fail "$name: the link was replaced"
  check_card "$name" "$target/card.mcr" "valid
free 12
file BAOTHER size=8192 blocks=1
file $save_name size=16384 blocks=2,3"
  [ "$(ls "$data/saves") $(ls "$target" | tr '\n' ' ')" = "velko3_slot1.mcr card.mcr card.mcr.lock " ] ||
    fail "$name: more than the link and the card: $(ls "$data/saves" "$target")"
}

# A link to a card elsewhere (the empty card the format run left).
mkdir -p "$work/elsewhere"
cp "$card" "$work/elsewhere/card.mcr"
linked_card linked "$work/elsewhere"
# A link to a card that does not exist yet: the card is made where the link points (under Wine
# too, which shows such a link to a Windows program as nothing at all).
linked_card dangling "$work/not_yet"

# POSIX only (Windows has no FIFOs or device nodes in its folders, and Wine's file-size limit
# is not the process's):
if [ $# -eq 0 ]; then
  # A FIFO or a device at the card path is never opened (a FIFO's open would wait for a writer
  # for ever, a save would put a file in the device's place): the warning, and the run goes on
  # without a card. The device is a node of its own in the scratch folder, so that a failed
  # refusal replaces nothing the system needs.
  mkdir -p "$work/fifo/saves" "$work/device"
  mkfifo "$work/fifo/saves/velko3_slot1.mcr"
  (cd "$work/cwd" && timeout 60 "${run[@]}" --boot "$guest" --data "$work/fifo" >"$work/fifo.out" 2>"$work/fifo.err")
  rc=$?
  [ "$rc" = 0 ] || fail "fifo: exit code $rc, expected 0"
  expect_no_card fifo "$work/fifo/saves/velko3_slot1.mcr" "not a regular file"
  [ -p "$work/fifo/saves/velko3_slot1.mcr" ] || fail "fifo: the FIFO was replaced"
  if mknod "$work/device/null.mcr" c 1 3 2>/dev/null; then
    run_game device "$work/cwd" --data "$work/nocard" --memcard "$work/device/null.mcr"
    expect_no_card device "$work/device/null.mcr" "not a regular file"
    [ -c "$work/device/null.mcr" ] || fail "device: the device node was replaced"
    [ "$(ls "$work/device")" = null.mcr ] || fail "device: the folder holds $(ls "$work/device")"
  else
    echo "note: no device node could be made here; the device case was left out"
  fi

  # A save that fails (the file-size limit cuts the temporary, for root as well): one warning
  # for the run's many saves, the guest is not told; a copy beside the card fails too, and so
  # does one in the card's folder in the user's data folder, and at the end a second warning says
  # that this run's saves are lost; the summary says the file is behind, and the card file and the
  # saves folder are as they were.
  failing=$work/failing
  mkdir -p "$failing/saves"
  cp "$card" "$failing/saves/velko3_slot1.mcr"  # the empty card the format run left
  cp "$card" "$work/failing.before"
  (cd "$work/cwd" && ulimit -f 64 && trap '' XFSZ && "${run[@]}" --boot "$guest" --data "$failing" \
    >"$work/failing.out" 2>"$work/failing.err")
  rc=$?
  [ "$rc" = 0 ] || fail "failing: exit code $rc"
  failing_card=$failing/saves/velko3_slot1.mcr
  failing_copies=$(grep -lxF "$failing_card" "$XDG_DATA_HOME/velko3/Memory Card copies"/*/copies_of.txt)
  [ -n "$failing_copies" ] || fail "failing: no folder in the user's data folder names the card"
  copies_failed="a copy beside it failed too: File too large; one in $(dirname "$failing_copies") too: File too large"
  {
    printf '[WARN] Failed to save Memory Card: %s (File too large); trying again while the game runs (and %s)\n' \
      "$failing_card" "$copies_failed"
    printf "[WARN] Memory Card could not be saved, this run's saves are lost: %s (File too large; %s)\n" \
      "$failing_card" "$copies_failed"
  } | cmp -s - "$work/failing.err" || fail "failing: standard error holds: $(cat "$work/failing.err")"
  grep -qE '^\[PSX puts\] card: saved [0-9A-F]{8}$' "$work/failing.out" || fail "failing: the guest did not save"
  expect_line failing "  Memory Card file   : not current, the last save failed (File too large)"
  cmp -s "$work/failing.before" "$failing/saves/velko3_slot1.mcr" || fail "failing: the card file changed"
  [ "$(ls "$failing/saves")" = "$(printf 'velko3_slot1.mcr\nvelko3_slot1.mcr.lock')" ] ||
    fail "failing: the saves folder holds $(ls "$failing/saves")"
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
