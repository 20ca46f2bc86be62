#!/usr/bin/env bash
# sample_play.sh <game program> <sample guest exe> <guest runner> [emulator...]
# The bundled sample through the game's program entry: a --boot run stops at the call limit
# after VBlanks were delivered, with the sample's picture on display (a red marker at the start
# position, the orange ball, sixteen unlit lamps) and its sound RAM and start-up chime counted;
# a longer run shows the ball elsewhere; the automatic start's Up (the zeroed game state reads
# as gameplay) takes the marker to the top; a QA run boots, waits and ends through the boot
# time-out with its bitmap and events, having heard only the chime. The guest runner, with
# Cross held on the pad from the start, leaves the sine playing; with nothing held, silence.
set -u
game=$1
guest=$2
runner=$3
shift 3
emulator=("$@")
source "$(dirname "$0")/../support/shell_checks.sh"

run_game() {  # run_game <name> <args...>: exit code 0; output in $work/<name>.out
  local name=$1
  shift
  (cd "$work" && "${emulator[@]}" "$game" "$guest" "$@" >"$work/$name.raw" 2>"$work/$name.rawerr")
  local rc=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
  tr -d '\r' <"$work/$name.rawerr" >"$work/$name.err"
  [ "$rc" = 0 ] || fail "$name: exit code $rc"
}

# box <image> <r> <g> <b>: "count left top right bottom" of the pixels of exactly that colour in
# a P6 image (the software rasteriser widens 5-bit channels: 48 is 49, 128 is 132), or "0".
box() {
  local width height
  read -r width height < <(sed -n 2p "$1")
  tail -c $((width * height * 3)) "$1" | od -An -v -tu1 -w3 |
    awk -v w="$width" -v c="$2 $3 $4" '
      { if ($1 " " $2 " " $3 == c) { x = (NR - 1) % w; y = int((NR - 1) / w);
          if (!n || x < l) l = x; if (!n || x > r) r = x; if (!n || y < t) t = y; if (!n || y > b) b = y; n++ } }
      END { if (n) print n, l, t, r, b; else print 0 }'
}
red() { box "$1" 255 0 0; }
orange() { box "$1" 255 132 0; }

# The marker starts at the middle of the play area above the lamps (320 x 212): (152, 98).
run_game boot --boot --dump-disp "$work/boot.ppm"
grep -qxF "[RUNTIME] Reached max calls (5000) at 0x$(awk '$3 == "spin" { print toupper(substr($1, length($1) - 7)) }' \
  "${guest%.exe}.sym.txt"), halting cleanly." "$work/boot.out" || fail "boot: did not stop at the call limit in the VBlank wait"
grep -qE '^  IRQs delivered     : [1-9][0-9]*$' "$work/boot.out" || fail "boot: no VBlank delivered"
grep -qE '^  GPU GP0/GP1 cmds   : [1-9][0-9]* / [1-9][0-9]* \(draws=[1-9][0-9]*, uploads=0\)$' "$work/boot.out" ||
  fail "boot: no drawing"
# Two ADPCM blocks of 16 bytes in sound RAM; the chime's one key-on; nothing mixed without a hook.
grep -qxF '  SPU Audio          : DMA=32 B, KON=1, CD_frames=0, cd_underruns=0, non_zero=0' "$work/boot.out" ||
  fail "boot: SPU line"
grep -qE '^  Final SP/GP/RA     : .* \(halted=1\)$' "$work/boot.out" || fail "boot: not halted"
[ "$(red "$work/boot.ppm")" = "256 152 98 167 113" ] || fail "boot: marker $(red "$work/boot.ppm")"
read -r n ball_x ball_y _ <<<"$(orange "$work/boot.ppm")"
[ "$n" = 576 ] || fail "boot: ball of $n pixels"
[ "$(box "$work/boot.ppm" 49 49 49)" = "2688 8 220 306 231" ] || fail "boot: unlit lamps $(box "$work/boot.ppm" 49 49 49)"
[ "$(box "$work/boot.ppm" 255 255 255)" = 0 ] || fail "boot: a lamp is lit with nothing held"

run_game later --boot --max-calls 20000 --dump-disp "$work/later.ppm"
read -r n later_x later_y _ <<<"$(orange "$work/later.ppm")"
[ "$n" = 576 ] || fail "later: ball of $n pixels"
[ "$later_x $later_y" != "$ball_x $ball_y" ] || fail "the ball did not move ($ball_x, $ball_y)"

run_game auto --boot --auto-start --max-calls 200000 --dump-disp "$work/auto.ppm"
read -r n _ top _ <<<"$(red "$work/auto.ppm")"
[ "$n $top" = "256 0" ] || fail "auto-start: Up did not take the marker to the top ($n pixels from row $top)"

run_game qa --qa-levels smoke --qa-out "$work/qa"
grep -qxF '[QA FAIL] Boot timeout at vb=6000 (gs=0 lid=0 lvl_st=0)' "$work/qa.err" || fail "qa: no boot time-out line"
events=$(sed 's/^{"event":"\([a-z_]*\)".*/\1/' "$work/qa/qa_events.jsonl" 2>/dev/null | tr '\n' ' ')
[ "$events" = "start boot_timeout finish " ] || fail "qa: events '$events'"
grep -qF '"bmp":"boot_timeout.bmp"' "$work/qa/qa_events.jsonl" || fail "qa: the event names no bitmap"
# The bitmap is the sample's picture: 24-bit, bottom-up, blue first; 256 red marker pixels.
red_bmp=$(tail -c $((320 * 240 * 3)) "$work/qa/boot_timeout.bmp" 2>/dev/null | od -An -v -tu1 -w3 | grep -c '^ *0 *0 *255$')
[ "$red_bmp" = 256 ] || fail "qa: $red_bmp marker pixels in boot_timeout.bmp"
# 735 frames mixed per VBlank: the 30-frame chime is all the sample played, give or take a frame.
non_zero=$(sed -n 's/^  SPU Audio .* non_zero=\([0-9]*\)$/\1/p' "$work/qa.out")
[ "${non_zero:-0}" -ge $((29 * 735)) ] && [ "$non_zero" -le $((31 * 735)) ] || fail "qa: $non_zero sounding frames"

# The runner hands the pad state over before the run (Cross is bit 14, active low) and then
# mixes 1.1 s of what the SPU plays: with Cross held the sample's 4-bit sine, about 29 dB above
# its quantisation noise; with nothing held, once the chime is over, 88,200 zero samples, whose
# digest (FNV-1a of 176,400 zero bytes) is 52DD209C5F3BB865.
sine() {  # sine <name> <runner args...>
  local name=$1
  shift
  "${emulator[@]}" "$runner" "$guest" --max-calls 40000 --vblank-counter sample_vblanks --spu-tone 393.75 "$@" \
    >"$work/$name.raw" 2>&1
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
  grep -qx 'vblank_model=ok' "$work/$name.out" && grep -qx 'vblank_hooks=ok' "$work/$name.out" ||
    fail "$name: VBlanks not delivered as the bus raised them"
  read -r frequency snr digest < <(sed -n 's/^spu_tone: frequency=\([^ ]*\) snr_db=\([^ ]*\) frames=\(.*\)$/\1 \2 \3/p' "$work/$name.out")
}
sine cross --pad BFFF
awk -v f="${frequency:-0}" -v s="${snr:-0}" 'BEGIN { exit !(f > 393.75 * 0.995 && f < 393.75 * 1.005 && s >= 20) }' ||
  fail "Cross held: frequency $frequency, SNR $snr dB"
sine neutral
[ "$digest" = 52DD209C5F3BB865 ] || fail "nothing held: the SPU still plays (digest $digest)"

if [ "$failures" -ne 0 ]; then
  tail -n 16 "$work/boot.out" "$work/qa.err" "$work/cross.out"
  exit 1
fi
echo "sample: all checks passed"
