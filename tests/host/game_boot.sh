#!/usr/bin/env bash
# game_boot.sh <game program> <sample guest exe> <make_disc> [emulator...]
# Boots the sample guest headless through the game's program entry, from a bare PS-X EXE and
# from a CUE sheet, and checks the start-up failures with their lines and exit codes.
set -u
game=$1
guest=$2
make_disc=$3
shift 3
run=("$@" "$game")
source "$(dirname "$0")/../support/shell_checks.sh"

# run_case <name> <expected exit> <folder> <args...>: output in $work/<name>.out and .err
run_case() {
  local name=$1 expected=$2 dir=$3
  shift 3
  (cd "$dir" && "${run[@]}" "$@" >"$work/$name.raw" 2>"$work/$name.rawerr")
  local rc=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
  tr -d '\r' <"$work/$name.rawerr" >"$work/$name.err"
  [ "$rc" = "$expected" ] || fail "$name: exit code $rc, expected $expected"
}

expect_line() {  # <name> <stream> <exact line>
  grep -qxF -- "$3" "$work/$1.$2" || fail "$1: missing line '$3' in std$2"
}

mkdir -p "$work/disc"
"$make_disc" --sample --format cue --out "$work/disc/sample.bin" --cue-name "sample disc.cue" \
  --file "KVRT_512.08=$guest" >/dev/null || fail "make_disc"
"$make_disc" --format iso --out "$work/empty.iso" --file "README.TXT=$guest" >/dev/null || fail "make_disc empty"
mkdir -p "$work/cwd" "$work/romcwd/rom"
cp "$work/disc/sample.bin" "$work/romcwd/rom/game.BIN"

summary_order=("Loaded KVRT_512.08" "Registered " "--- Booting Velko 3 (window=OFF, max_calls=5000) ---"
  "--- Boot run summary ---" "  Dispatched calls   :" "  Interp fallbacks   :" "  IRQs delivered     :"
  "  BIOS calls         :" "  DMA transfers      :" "  GPU GP0/GP1 cmds   :" "  VRAM non-black px  :"
  "  CD-ROM cmds/sectors:" "  SPU Audio          :" "  Memory Card Slot 1 :" "  Controller updates :" "  Final SP/GP/RA     :")
check_summary() {  # <name>: the lines come in the program entry's order
  local name=$1 last=0 line n
  for line in "${summary_order[@]}"; do
    n=$(grep -nF -- "$line" "$work/$name.out" | head -n 1 | cut -d: -f1)
    if [ -z "$n" ] || [ "$n" -le "$last" ]; then
      fail "$name: '$line' missing or out of order"
      return
    fi
    last=$n
  done
}

run_case exe 0 "$work/cwd" --boot "$guest"
expect_line exe out "Loaded KVRT_512.08 (PC0=0x80010000, SP=0x801FFF00, disc=none)"
grep -qE '^Registered [1-9][0-9]* statically recompiled functions\.$' "$work/exe.out" || fail "exe: registered line"
check_summary exe
# The sample runs until it is stopped: a headless boot ends at the default call limit.
grep -qF "[RUNTIME] Reached max calls (5000) at 0x" "$work/exe.out" || fail "exe: no call-limit line"
grep -qE '^  Final SP/GP/RA     : 0x801F[0-9A-F]{4} / 0x00000000 / 0x8001[0-9A-F]{4} \(halted=1\)$' "$work/exe.out" ||
  fail "exe: final registers"

run_case cue 0 "$work/cwd" "$work/disc/sample disc.cue" --boot
expect_line cue out "Loaded KVRT_512.08 (PC0=0x80010000, SP=0x801FFF00, disc=attached)"
check_summary cue
sed -n '/Registered/,$p' "$work/exe.out" >"$work/exe.tail"
sed -n '/Registered/,$p' "$work/cue.out" >"$work/cue.tail"
cmp -s "$work/exe.tail" "$work/cue.tail" || fail "the EXE and the disc boot differently"

run_case rom_folder 0 "$work/romcwd" --boot
expect_line rom_folder out "Loaded KVRT_512.08 (PC0=0x80010000, SP=0x801FFF00, disc=attached)"

run_case dumps 0 "$work/cwd" --boot "$guest" --dump-vram "$work/vram.ppm" --dump-disp "$work/disp.ppm" \
  --dump-vram-not-an-option
expect_line dumps out "Dumped VRAM -> $work/vram.ppm"
expect_line dumps out "Dumped Display -> $work/disp.ppm"
head -c 2 "$work/vram.ppm" | grep -q P6 || fail "dumps: no P6 image"
run_case bad_dump 0 "$work/cwd" --boot "$guest" --dump-vram "$work/no/such/folder/vram.ppm"
grep -q "Dumped VRAM" "$work/bad_dump.out" && fail "bad_dump: a failed dump was reported"

run_case limit 0 "$work/cwd" --boot --max-calls 2 "$guest"
expect_line limit out "--- Booting Velko 3 (window=OFF, max_calls=2) ---"
grep -qF "[RUNTIME] Reached max calls (2) at 0x" "$work/limit.out" || fail "limit: halt line"
grep -qE 'halted=1\)$' "$work/limit.out" || fail "limit: halted in the summary"

# A numeric value without leading digits stops the start with one line; nothing boots.
run_case bad_calls 1 "$work/cwd" --boot --max-calls abc "$guest"
expect_line bad_calls err 'Invalid value for --max-calls: "abc" (expected an unsigned decimal number).'
[ "$(wc -l <"$work/bad_calls.err")" = 1 ] || fail "bad_calls: more than one line on stderr"
[ -s "$work/bad_calls.out" ] && fail "bad_calls: printed on stdout"

run_case no_disc 1 "$work/cwd" --boot
expect_line no_disc err "No Velko 3 disc image selected. Pass a .bin/.cue/.iso path or place it in the rom/ folder."
run_case missing 1 "$work/cwd" --boot "$work/none.bin"
grep -qE '^Error: ' "$work/missing.err" || fail "missing: error line"
run_case no_guest 1 "$work/cwd" --boot "$work/empty.iso"
expect_line no_guest err "Error: KVRT_512.08 not found on disc."
# Without an emulator this is the native build, which can open no window; the Windows build
# opens one, and a call limit ends the sample's run there.
window_rc=0
if [ "${#run[@]}" = 1 ]; then
  window_rc=1
  run_case window 1 "$work/cwd" "$guest"
  expect_line window err "Failed to create Win32 display window."
fi
run_case qa 1 "$work/cwd" --qa-script "$work/no_such_script.txt" "$guest"
expect_line qa err "[QA ERROR] Failed to load QA script: $work/no_such_script.txt"
expect_line qa err "Failed to initialize QA runner."

# --help still takes the data folder first; the environment names it when --data is absent.
run_case help 0 "$work/cwd" --data "$work/data_x" --help
[ "$(wc -l <"$work/help.out")" = 20 ] || fail "help: usage has $(wc -l <"$work/help.out") lines"
[ -d "$work/data_x" ] || fail "help: the data folder was not created"
RECOMPLAUNCHER_DATA="$work/data_env" run_case env_data 0 "$work/cwd" --help
[ -d "$work/data_env" ] || fail "env_data: the data folder was not created"
# One too long to use (six folders of 99 letters: 599 characters) names no folder, and one line
# says so; with --data in its place nothing is said.
letters=$(printf 'd%.0s' {1..99})
too_long="$letters/$letters/$letters/$letters/$letters/$letters"
RECOMPLAUNCHER_DATA=$too_long run_case env_too_long 0 "$work/cwd" --help
expect_line env_too_long err \
  "[WARN] RECOMPLAUNCHER_DATA is not used: its value is 599 UTF-16 units long, and at most 519 fit."
[ -e "$work/cwd/$letters" ] && fail "env_too_long: a folder was made of it"
RECOMPLAUNCHER_DATA=$too_long run_case env_beside_data 0 "$work/cwd" --data "$work/data_y" --help
[ -s "$work/env_beside_data.err" ] && fail "env_beside_data: said something: $(cat "$work/env_beside_data.err")"

# Window mode stores a new disc path in config.ini before it opens anything.
run_case window_config "$window_rc" "$work/cwd" --data "$work/data_w" "$work/disc/sample disc.cue" --max-calls 5000
grep -qxF "rom_path=$work/disc/sample disc.cue" <(tr -d '\r' <"$work/data_w/config.ini") ||
  fail "window_config: rom_path not stored"

# The text is what the header gives, from a file and from a disc alike: the guest padded past
# 2 MB + 2 KB, bare and on a disc, boots as the guest itself does.
cp "$guest" "$work/padded.exe"
truncate -s 2101248 "$work/padded.exe" || fail "truncate padded.exe"
"$make_disc" --sample --format cue --out "$work/padded.bin" --file "KVRT_512.08=$work/padded.exe" >/dev/null ||
  fail "make_disc padded"
run_case padded_exe 0 "$work/cwd" --boot "$work/padded.exe"
expect_line padded_exe out "Loaded KVRT_512.08 (PC0=0x80010000, SP=0x801FFF00, disc=none)"
run_case padded_disc 0 "$work/cwd" --boot "$work/padded.cue"
expect_line padded_disc out "Loaded KVRT_512.08 (PC0=0x80010000, SP=0x801FFF00, disc=attached)"
for name in padded_exe padded_disc; do
  sed -n '/Registered/,$p' "$work/$name.out" >"$work/$name.tail"
  cmp -s "$work/exe.tail" "$work/$name.tail" || fail "$name: boots otherwise than the guest itself"
done
# So does a disc whose record claims 4 GB - 1 bytes for it: only the header and text are read.
claiming_disc() {  # <out.iso> <executable>: a disc whose record for it claims 4 GB - 1 bytes
  "$make_disc" --sample --format iso --out "$1" --file "KVRT_512.08=$2" --claim-size KVRT_512.08=4294967295 \
    >/dev/null || fail "make_disc --claim-size $1"
}
claiming_disc "$work/claims.iso" "$guest"
run_case big_entry 0 "$work/cwd" --boot "$work/claims.iso"
expect_line big_entry out "Loaded KVRT_512.08 (PC0=0x80010000, SP=0x801FFF00, disc=attached)"

# Texts too large to load are refused before they are read: a sparse 6 GB PS-X EXE whose t_size
# 0 makes all of it the text, and on a disc a header whose t_size is 2 MB + 1.
too_large="PS-X EXE larger than 2048-byte header plus 2 MB of guest RAM"
with_t_size() {  # <out> <t_size as four printf bytes>: the guest with another t_size
  head -c 28 "$guest" >"$1"
  printf "$2" >>"$1"
  tail -c +33 "$guest" >>"$1"
}
with_t_size "$work/big.exe" '\0\0\0\0'
if truncate -s 6G "$work/big.exe" 2>/dev/null; then
  run_case big_exe 1 "$work/cwd" --boot "$work/big.exe"
  expect_line big_exe err "Error loading KVRT_512.08: $too_large (6442450944 bytes)."
fi
with_t_size "$work/big_text.exe" '\001\0\040\0'
claiming_disc "$work/big_text.iso" "$work/big_text.exe"
run_case big_text 1 "$work/cwd" --boot "$work/big_text.iso"
expect_line big_text err "Error loading KVRT_512.08: $too_large (2099201 bytes)."

# A config.ini line over the line cap is skipped and the other lines still count.
mkdir -p "$work/data_long"
{ echo "rom_path=$guest"; printf 'rom_path=%070000d\n' 0; } >"$work/data_long/config.ini"
run_case long_line 0 "$work/cwd" --data "$work/data_long" --boot
# (the Windows build joins the data folder and config.ini with a backslash)
grep -qE '^\[WARN\] config\.ini: 1 line\(s\) longer than 65536 bytes skipped: .*data_long[/\\]config\.ini$' \
  "$work/long_line.err" || fail "long_line: no line about the skipped line"
expect_line long_line out "Loaded KVRT_512.08 (PC0=0x80010000, SP=0x801FFF00, disc=none)"

# A QA script of more commands than the bound is refused at load.
yes PAUSE_TEST | head -n 100001 >"$work/long_script.txt"
run_case qa_bound 1 "$work/cwd" --qa-script "$work/long_script.txt" "$guest"
expect_line qa_bound err "[QA ERROR] Failed to load QA script: $work/long_script.txt (more than 100000 commands)"

# FIFOs would block the open for ever and /dev/zero never ends: the guest executable, config.ini
# and the QA script are refused unopened (native only: Wine shows a FIFO as a plain file).
if [ "${#run[@]}" = 1 ]; then
  mkfifo "$work/fifo.bin" "$work/fifo_script.txt"
  run_case fifo_exe 1 "$work/cwd" --boot "$work/fifo.bin"
  expect_line fifo_exe err "Error: Disc image is not a regular file: $work/fifo.bin"
  run_case fifo_script 1 "$work/cwd" --qa-script "$work/fifo_script.txt" "$guest"
  expect_line fifo_script err "[QA ERROR] Failed to load QA script: $work/fifo_script.txt (not a regular file)"
  mkdir -p "$work/data_fifo" "$work/data_zero"
  mkfifo "$work/data_fifo/config.ini"
  ln -s /dev/zero "$work/data_zero/config.ini"
  for data in data_fifo data_zero; do
    run_case "$data" 0 "$work/cwd" --data "$work/$data" --boot "$guest"
    expect_line "$data" err "[WARN] config.ini is not a regular file: $work/$data/config.ini; using the default settings."
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s); output of the EXE boot:"
  cat "$work/exe.out" "$work/exe.err"
  exit 1
fi
echo "game boots and start-up failures behave"
