#!/usr/bin/env bash
# unicode_paths.sh recomp   <make_disc> <sample guest exe> <velko3_recomp.exe> <native velko3_recomp>
#                           <game.exe>
# unicode_paths.sh game     <make_disc> <sample guest exe> <game.exe> <Velko3Launcher.exe>
#                           <stand-in.exe> <native card-saving game> <card_saver guest exe>
# unicode_paths.sh launcher <make_disc> <sample guest exe> <game.exe> <Velko3Launcher.exe>
#                           <stand-in.exe>
# unicode_paths.sh long     <make_disc> <sample guest exe> <game.exe>
# The Windows programs under Wine with folders a player names in their own letters: a disc
# (made with the sample guest, which the game is built from) in "Игра", or in "Über", and data
# in "Spielstände" (letters of the Western ANSI code page, which Wine has here) and in "データ".
# - recomp: verify and recompile the disc in "Игра" into "データ"; CUE sheets that name their
#   image in UTF-8 and in the ANSI code page; the game takes the disc image of its rom/ folder
#   and the data folder of RECOMPLAUNCHER_DATA in Greek letters.
# - game (window, X display): the game with the disc in "Über" and --data "Spielstände" finds
#   the card already there and keeps config.ini, its log and an F12 snapshot in that folder,
#   making no second one; the launcher then reads the rom_path the game wrote and verifies it.
# - launcher (window, X display): the launcher, given the disc in "Игра", writes rom_path, which
#   a game in that folder reads; --play with --data "データ" runs the game on that disc there.
# - long: RECOMPLAUNCHER_DATA of three folders of 100 Cyrillic letters (over 600 bytes of UTF-8,
#   some 320 wide characters) is the data folder, as the launcher keeps it; a value of 520 wide
#   characters or more is not used, nor any part of it. The rom/ folder of a current folder of
#   250 characters is searched; Wine starts no program in a current folder too long for
#   MAX_PATH (it starts it in its Windows folder), and its own line says so.
set -u
part=$1
make_disc=$2
sample_guest=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
# Physical, as Wine names the folder a program starts in.
work=$(realpath "$(mktemp -d)")
source "$here/x_session.sh"
trap 'stop_session; rm -rf "$work"' EXIT
# Wine turns the Unix arguments and environment into wide text in the locale's encoding.
export LC_ALL=C.UTF-8

windows_path() { echo "Z:$1" | tr '/' '\\'; }
step() { echo "[${SECONDS}s] $1"; }
# run <name> <program> <args...>: through Wine in the current folder; output in $work/<name>.out
# and .err (LF line ends), exit code in $rc.
run() {
  local name=$1
  shift
  "$here/wine-run.sh" "$@" >"$work/$name.raw" 2>"$work/$name.rawerr"
  rc=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
  tr -d '\r' <"$work/$name.rawerr" >"$work/$name.err"
}
has_line() {  # <name> <exact line>
  grep -qxF -- "$2" "$work/$1.out" || fail "$1: no line '$2'"
}
show() {  # <name>: what the run printed, after a failure
  echo "--- $1: exit code $rc"
  tail -n 15 "$work/$1.out" "$work/$1.err"
}
# The folder holds exactly these names (a twin made by a wrong conversion would be one more);
# with --folders only its folders count.
holds_only() {  # [--folders] <folder> <names...>
  local type=""
  [ "$1" = --folders ] && { type="-type d"; shift; }
  local folder=$1
  shift
  local want have
  want=$(printf '%s\n' "$@" | sort)
  have=$(find "$folder" -mindepth 1 -maxdepth 1 $type -printf '%f\n' | sort)
  [ "$have" = "$want" ] || fail "$folder holds: $(echo $have)"
}

# The sample disc as <folder>/sample.bin with its sheet sample.cue, in $disc and $disc_win.
make_sample_disc() {  # <folder>
  disc_dir=$1
  disc="$disc_dir/sample.cue"
  disc_win=$(windows_path "$disc")
  mkdir -p "$disc_dir"
  "$make_disc" --sample --format cue --out "$disc_dir/sample.bin" --cue-name sample.cue \
    --file "KVRT_512.08=$sample_guest" >/dev/null || { echo "make_disc failed"; exit 1; }
}

# window_run <name> <action> <program> <args...>: run, with the game's window on the X display;
# once the window is up the action runs, then Esc ends the game.
window_run() {
  local name=$1 action=$2
  shift 2
  "$here/wine-run.sh" "$@" >"$work/$name.raw" 2>"$work/$name.rawerr" &
  game_pid=$!
  if wait_for_window "$game_pid"; then
    $action
    quit "$name"
  else
    wait "$game_pid"
    rc=$?
  fi
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
  tr -d '\r' <"$work/$name.rawerr" >"$work/$name.err"
}

# A launcher in <folder> as a portable release: the folder is its root, and the stand-in is its
# recompiler, which logs what it is asked to verify.
portable_launcher() {  # <folder>
  cp "$launcher" "$1/Velko3Launcher.exe"
  cp "$stand_in" "$1/velko3_recomp.exe"
}
stand_in_log="$work/stand_in.log"
export VELKO3_STANDIN_LOG
VELKO3_STANDIN_LOG=$(windows_path "$stand_in_log")
verified() { grep -qx 'run velko3_recomp' "$stand_in_log" 2>/dev/null && grep -qx 'end' "$stand_in_log"; }
# The launcher's window, started in $work with <args...>, until its recompiler has been asked to
# verify; then every program of this test's Wine session is ended.
launcher_verifies() {  # <folder> <args...>
  local folder=$1
  shift
  rm -f "$stand_in_log"
  (cd "$work" && "$here/wine-run.sh" "$folder/Velko3Launcher.exe" "$@" >"$work/launcher.out" 2>&1) &
  local launcher_pid=$!
  until_ok 180 verified || fail "the launcher in $folder verified nothing"
  WINEPREFIX="$VELKO3_WINEPREFIX" wineserver -k 2>/dev/null
  wait "$launcher_pid" 2>/dev/null
}
verified_disc() { sed -n '/^run velko3_recomp$/,/^end$/s/^arg //p' "$stand_in_log" 2>/dev/null | tr '\n' ' '; }
repeat() {  # <text> <count>
  local out="" i
  for i in $(seq "$2"); do out+=$1; done
  echo "$out"
}
# A folder under $work whose Windows path has exactly <length> characters.
folder_of_length() {  # <length>
  local path=$work/f
  while [ $(($(windows_path "$path" | wc -m) - 1 + 21)) -lt "$1" ]; do path+=/$(repeat d 20); done
  while [ $(($(windows_path "$path" | wc -m) - 1)) -lt "$1" ]; do path+=x; done
  echo "$path"
}

case "$part" in
recomp)
  recomp=$1 native_recomp=$2 game=$3
  make_sample_disc "$work/Игра"
  cd "$work" || exit 1

  step "verify and recompile"
  "$native_recomp" verify "$disc" >/dev/null 2>"$work/native_verify.err"
  run verify "$recomp" verify "$disc_win"
  # Read whole: the refusal of an edition digest that the tests' tree does not have.
  [ "$rc" = 5 ] && cmp -s "$work/native_verify.err" "$work/verify.err" || {
    fail "verify of $disc_win"
    show verify
  }
  mkdir -p "$work/native"
  "$native_recomp" recompile "$disc" "$work/native/generated" >/dev/null
  out_win=$(windows_path "$work/データ/generated")
  run recompile "$recomp" recompile "$disc_win" "$out_win"
  [ "$rc" = 0 ] || { fail "recompile exit code $rc"; show recompile; }
  has_line recompile "Generated C++20 recompilation output in: $out_win"
  for file in "$work"/native/generated/*; do
    { tr -d '\r' <"$work/データ/generated/$(basename "$file")"; } 2>/dev/null | cmp -s - "$file" ||
      fail "recompile: データ/generated/$(basename "$file") differs from the native one"
  done
  holds_only --folders "$work" Игра データ native

  step "CUE sheets naming their image in UTF-8 and in the ANSI code page"
  mkdir -p "$work/sheets"
  cp "$disc_dir/sample.bin" "$work/sheets/диск.bin"
  cp "$disc_dir/sample.bin" "$work/sheets/Spiel ä.bin"
  track=$'  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n'
  printf 'FILE "диск.bin" BINARY\r\n%s' "$track" >"$work/sheets/utf8.cue"
  printf 'FILE "Spiel \xE4.bin" BINARY\r\n%s' "$track" >"$work/sheets/ansi.cue"  # Windows-1252
  for sheet in utf8 ansi; do
    run "${sheet}_sheet" "$recomp" verify "$(windows_path "$work/sheets/$sheet.cue")"
    [ "$rc" = 5 ] || { fail "$sheet.cue: its image was not read"; show "${sheet}_sheet"; }
  done

  step "rom/ folder and RECOMPLAUNCHER_DATA"
  mkdir -p "$work/start/rom"
  cp "$disc_dir/sample.bin" "$work/start/rom/Диск.bin"
  data_win=$(windows_path "$work/Ελληνικά")
  cd "$work/start" || exit 1
  export RECOMPLAUNCHER_DATA=$data_win
  run rom_folder "$game" --boot
  unset RECOMPLAUNCHER_DATA
  [ "$rc" = 0 ] || fail "rom/ folder: exit code $rc"
  has_line rom_folder "Memory Card Slot 1: $data_win\\saves\\velko3_slot1.mcr (ready)"
  has_line rom_folder "Loaded KVRT_512.08 (PC0=0x80010000, SP=0x801FFF00, disc=attached)"
  [ -f "$work/Ελληνικά/saves/velko3_slot1.mcr" ] || fail "no card in Ελληνικά/saves"
  [ "$failures" = 0 ] || show rom_folder
  ;;

game)
  game=$1 launcher=$2 stand_in=$3 card_game=$4 card_guest=$5
  make_sample_disc "$work/Über"
  data="$work/Spielstände"
  data_win=$(windows_path "$data")
  # A card with saves already in the folder, made by the native game; and in logs/ a name that
  # no ANSI code page holds.
  "$card_game" --boot "$card_guest" --data "$data" >/dev/null 2>&1
  rm -f "$data/saves/velko3_slot1.mcr.lock"
  mkdir -p "$data/logs"
  : >"$data/logs/ログ.txt"
  cd "$work" || exit 1
  start_x || exit 1
  no_pulse
  private_prefix || exit 1

  step "the game with --data Spielstände"
  snapshot_saved() { grep -q 'SNAPSHOT SAVED' "$work/window.raw"; }
  take_snapshot() { press_until F12 snapshot_saved || fail "F12 wrote no snapshot"; }
  window_run window take_snapshot "$game" "$disc_win" --window --data "$data_win"
  [ "$rc" = 0 ] || fail "exit code $rc"
  has_line window "Memory Card Slot 1: $data_win\\saves\\velko3_slot1.mcr (ready)"
  has_line window \
    "Playtest log active: $data_win\\logs\\latest_session.log (press F12 anytime to save a bug screenshot!)"
  has_line window "[SNAPSHOT SAVED -> $data_win\\logs\\snap_001.bmp]"
  grep -q '^  Memory Card Slot 1 : 2 save file(s), ' "$work/window.out" ||
    fail "the card already there was not taken"
  { tr -d '\r' <"$data/config.ini"; } 2>/dev/null | grep -qxF "rom_path=$disc_win" ||
    fail "config.ini: no rom_path=$disc_win"
  log=$({ tr -d '\r' <"$data/logs/latest_session.log"; } 2>/dev/null)
  grep -qF "] Disc: $disc_win | MemCard: $data_win\\saves\\velko3_slot1.mcr | " <<<"$log" || fail "log header"
  grep -qF "] [SNAPSHOT #1 USER_F12] $data_win\\logs\\snap_001.bmp | " <<<"$log" || fail "log snapshot line"
  [ "$(head -c 2 "$data/logs/snap_001.bmp" 2>/dev/null)" = BM ] || fail "no snap_001.bmp"
  holds_only "$data" config.ini logs saves
  # A press that was sent again, its snapshot late on a busy machine, took one more.
  snapshots=$(grep -c '^\[SNAPSHOT SAVED -> ' "$work/window.out")
  holds_only "$data/logs" latest_session.log ログ.txt $(seq -f 'snap_%03g.bmp' 1 "$snapshots")
  holds_only --folders "$work" Über Spielstände
  [ "$failures" = 0 ] || show window

  step "the launcher reads what the game wrote"
  portable_launcher "$data"
  launcher_verifies "$data"
  [ "$(verified_disc)" = "verify $disc_win " ] || fail "the launcher verified '$(verified_disc)', not $disc_win"
  ;;

launcher)
  game=$1 launcher=$2 stand_in=$3
  make_sample_disc "$work/Игра"
  data="$work/データ"
  data_win=$(windows_path "$data")
  mkdir -p "$data"
  cd "$work" || exit 1
  start_x || exit 1
  no_pulse
  private_prefix || exit 1

  step "the launcher writes rom_path, the game in that folder reads it"
  portable_launcher "$data"
  launcher_verifies "$data" "$disc_win"
  { tr -d '\r' <"$data/config.ini"; } 2>/dev/null | grep -qxF "rom_path=$disc_win" ||
    fail "the launcher wrote no rom_path=$disc_win"
  cd "$data" || exit 1
  run config_read "$game" --boot
  [ "$rc" = 0 ] || fail "exit code $rc"
  has_line config_read "Loaded KVRT_512.08 (PC0=0x80010000, SP=0x801FFF00, disc=attached)"
  [ "$failures" = 0 ] || show config_read
  rm -rf "$data/saves" "$data/config.ini"
  cd "$work" || exit 1

  step "--play with --data データ"
  cp "$game" "$data/velko3_game.exe"
  # The game started by the launcher has no standard streams: Wine's errors (a window it could
  # not make, say) are what tells why it ended.
  VELKO3_WINE_TRACE=-all,err+all VELKO3_WINE_TRACE_FILE=$work/play.wine \
    window_run play true "$data/Velko3Launcher.exe" --play --game "$disc_win" --data "$data_win"
  [ "$rc" = 0 ] || fail "--play: exit code $rc"
  { tr -d '\r' <"$data/config.ini"; } 2>/dev/null | grep -qxF "rom_path=$disc_win" ||
    fail "--play: config.ini has no rom_path"
  { tr -d '\r' <"$data/logs/latest_session.log"; } 2>/dev/null |
    grep -qF "] Disc: $disc_win | MemCard: $data_win\\saves\\velko3_slot1.mcr | " || fail "--play: log header"
  [ -f "$data/saves/velko3_slot1.mcr" ] || fail "--play: no card in データ/saves"
  if [ "$failures" != 0 ]; then
    show play
    echo "--- Wine's errors"
    tail -n 30 "$work/play.wine" 2>/dev/null
    echo "--- データ/logs: $(ls "$data/logs" 2>/dev/null | tr '\n' ' ')"
  fi
  ;;

long)
  game=$1
  make_sample_disc "$work/disc"
  mkdir -p "$work/start"
  cd "$work/start" || exit 1

  step "RECOMPLAUNCHER_DATA counted in wide characters"
  letters=$(repeat Д 100)
  data="$work/$letters/$letters/$letters"
  data_win=$(windows_path "$data")
  RECOMPLAUNCHER_DATA=$data_win run fits "$game" --boot "$disc_win"
  [ "$rc" = 0 ] || fail "a value of $(echo -n "$data_win" | wc -m) characters: exit code $rc"
  has_line fits "Memory Card Slot 1: $data_win\\saves\\velko3_slot1.mcr (ready)"
  [ -f "$data/saves/velko3_slot1.mcr" ] || fail "no card in the data folder"
  [ "$failures" = 0 ] || show fits
  rm -rf "${work:?}/$letters"
  too_long="$work/$letters/$letters/$letters/$letters/$letters"
  too_long_win=$(windows_path "$too_long")
  RECOMPLAUNCHER_DATA=$too_long_win run too_long "$game" --boot "$disc_win"
  [ "$rc" = 0 ] || fail "a value that does not fit: exit code $rc"
  has_line too_long "Memory Card Slot 1: saves/velko3_slot1.mcr (ready)"
  # Its letters are one wide character each.
  grep -qxF "[WARN] RECOMPLAUNCHER_DATA is not used: its value is ${#too_long_win} UTF-16 units long, and at most 519 fit." \
    "$work/too_long.err" || fail "a value that does not fit: no line says why it is not used"
  [ ! -e "$work/$letters" ] || fail "a value that does not fit made folders: $(find "$work/$letters" | tail -n 1)"

  step "the rom/ folder of a long current folder"
  short=$(folder_of_length 250)
  long=$(folder_of_length 270)
  for folder in "$short" "$long"; do
    mkdir -p "$folder/rom"
    cp "$disc_dir/sample.bin" "$folder/rom/sample.bin"
  done
  cd "$short" || exit 1
  run rom_short "$game" --boot
  [ "$rc" = 0 ] || fail "a current folder of 250 characters: exit code $rc"
  has_line rom_short "Loaded KVRT_512.08 (PC0=0x80010000, SP=0x801FFF00, disc=attached)"
  # Wine keeps the current folder in MAX_PATH characters: it starts the game in its Windows folder.
  cd "$long" || exit 1
  run rom_long "$game" --boot
  [ "$rc" = 1 ] || fail "a current folder of 270 characters: exit code $rc"
  grep -q "^wine: could not open working directory .*, starting in the Windows directory\\.$" "$work/rom_long.err" ||
    fail "from a current folder of 270 characters nothing says why"
  grep -qxF "No Velko 3 disc image selected. Pass a .bin/.cue/.iso path or place it in the rom/ folder." \
    "$work/rom_long.err" || fail "from a current folder of 270 characters: no line of the game's"
  [ "$failures" = 0 ] || show rom_long
  cd "$work" || exit 1
  ;;

*)
  echo "unknown part $part"
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "unicode paths ($part): all checks passed"
