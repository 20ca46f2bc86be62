#!/usr/bin/env bash
# card_read_only_place.sh <game program> <card_saver guest exe> <card_check> [emulator...]
# A game whose data folder is on a read-only mount (a write-protected disk, a share mounted so, a
# game folder under Program Files): no copy can be made beside the card, so the run's saves go to
# a copy in the user's own application-data folder (under Wine the prefix's
# AppData\Local\velko3\Memory Card copies), in a folder of the card's own, never to the folder
# for temporary files; the messages name that copy and the next start names it too. The mount
# needs root: in a mount namespace of the test's own, with a Wine prefix (and so a Wine server)
# of its own under Wine; skipped (77) where there is none.
set -u
if [ -z "${VELKO3_OWN_MOUNTS:-}" ]; then
  [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null || { echo "skipped: no mount namespace here"; exit 77; }
  VELKO3_OWN_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
game=$1
guest=$2
card_check=$3
shift 3
run=("$@" "$game")
source "$(dirname "$0")/../support/shell_checks.sh"
source "$(dirname "$0")/../support/card_holder.sh"
source "$(dirname "$0")/../support/windows_text.sh"
save_name=BASLUS-01234VELKO3

under_wine=no
if [ "$#" -gt 0 ] && [ "$(basename "$1")" = wine-run.sh ]; then
  under_wine=yes
  here=$(cd "$(dirname "$1")" && pwd)
  source "$here/x_session.sh"
  # The Wine server opens the files: one of this namespace's own, which sees the mount.
  private_prefix || exit 1
  user=$(id -un)
  copies_root=$VELKO3_WINEPREFIX/drive_c/users/$user/AppData/Local/velko3/Memory\ Card\ copies
  temporary_files=$VELKO3_WINEPREFIX/drive_c/users/$user/Temp
else
  copies_root=$XDG_DATA_HOME/velko3/Memory\ Card\ copies
  temporary_files=$work/tmp
  mkdir -p "$temporary_files"
  export TMPDIR=$temporary_files
fi

place=$work/place
data=$place/data
card=$data/saves/velko3_slot1.mcr
fresh_card "$card"
: >"$card.lock"
cp "$card" "$work/card.before"
mkdir -p "$work/cwd"
mount --bind "$place" "$place" && mount -o remount,bind,ro "$place" || { echo "FAIL: the mount was refused"; exit 1; }
# The mount goes first, so that the scratch folder can go.
if [ "$under_wine" = yes ]; then
  trap 'umount "$place"; stop_session; rm -rf "$work"' EXIT
else
  trap 'umount "$place"; rm -rf "$work"' EXIT
fi
touch "$data/probe" 2>/dev/null && { echo "FAIL: the data folder is not read-only"; exit 1; }

# run_game <name>: a run of the saver on that data folder; exit code 0, output in .out and .err.
run_game() {
  (cd "$work/cwd" && "${run[@]}" --boot "$guest" --data "$data" >"$work/$1.raw" 2>"$work/$1.rawerr")
  local rc=$?
  unix_text "$work/$1.raw" >"$work/$1.out"
  unix_text "$work/$1.rawerr" >"$work/$1.err"
  [ "$rc" = 0 ] || fail "$1: exit code $rc"
}

run_game save
mapfile -t copies < <(find "$copies_root" -type f -name 'velko3_slot1.unsaved*.mcr' 2>/dev/null)
if [ "${#copies[@]}" != 1 ]; then
  fail "save: not one copy in the user's data folder ($copies_root): ${copies[*]:-none}"
else
  copy=${copies[0]}
  folder=$(basename "$(dirname "$copy")")
  [[ "$folder" =~ ^velko3_slot1\.mcr-[0-9a-f]{16}$ ]] || fail "save: the copy is not in a folder of the card's own: $copy"
  [ "$(basename "$copy")" = velko3_slot1.unsaved1.mcr ] || fail "save: the copy is $copy"
  "$card_check" "$copy" 2>&1 | grep -q "^file $save_name " || fail "save: the copy does not hold the save"
  # How the messages name it: the program's own path under Wine, with / for \.
  shown="Memory Card copies/$folder/velko3_slot1.unsaved1.mcr"
  grep -qF "this run's card is kept as " "$work/save.out" "$work/save.err" || fail "save: no message names a copy"
  grep -h "kept as " "$work/save.out" "$work/save.err" | grep -vqF "$shown" &&
    fail "save: a message names another copy: $(grep -h "kept as " "$work/save.out" "$work/save.err")"
  grep -qF "/velko3/$shown (a copy beside the card failed: " "$work/save.err" ||
    fail "save: the end's warning does not name the copy: $(cat "$work/save.err")"

  run_game next
  grep -qE "^Memory Card has copies of earlier runs' saves kept elsewhere: .*velko3_slot1\.mcr \(.*/velko3/$shown, written [0-9-]+ [0-9:]+\); the card's folder cannot take one now \(.+\), so to play on from one, give the game a data folder that can \(or make room in this one\), then put the copy in the card's place under the card's name$" "$work/next.out" ||
    fail "next: the start did not name the copy: $(grep -i copies "$work/next.out")"
fi
# The Windows build's messages join the folders of the copy's path with one separator.
if [ "$under_wine" = yes ] && tr -d '\r' <"$work/save.rawerr" | grep -qE 'AppData[^(,;]*/'; then
  fail "save: a path of two separators: $(tr -d '\r' <"$work/save.rawerr" | grep -E 'AppData[^(,;]*/')"
fi
cmp -s "$work/card.before" "$card" || fail "the card changed"
find "$temporary_files" -name '*.mcr*' 2>/dev/null | grep -q . &&
  fail "a copy in the folder for temporary files: $(find "$temporary_files" -name '*.mcr*')"
[ "$under_wine" = yes ] && [ "$failures" = 0 ] && echo "(under Wine, in $copies_root)"

if [ "$failures" != 0 ]; then
  for f in "$work"/*.out "$work"/*.err; do echo "== $f"; head -n 30 "$f"; done
  exit 1
fi
echo "card in a read-only place: all checks passed"
