#!/usr/bin/env bash
# game_hooks.sh <game program> <window guest exe> [emulator...]
# The headless hooks on the window fixture: DIAG prints its 49 lines and stops the run at the
# 820th VBlank; the automatic start holds Up in gameplay (the sprite ends at the top) and
# reports from VBlank 3,800 on; the native build cannot open a window, after its start has
# removed the temporaries that ended writers of config.ini left.
set -u
game=$1
guest=$2
shift 2
run=("$@" "$game")
source "$(dirname "$0")/../support/shell_checks.sh"

(cd "$work" && "${run[@]}" "$guest" --diag-gpu --max-calls 0 >"$work/diag.raw" 2>&1)
rc=$?
tr -d '\r' <"$work/diag.raw" >"$work/diag"
[ "$rc" = 0 ] || fail "diag: exit code $rc"
[ "$(grep -c '^\[DIAG vb=' "$work/diag")" = 49 ] || fail "diag: $(grep -c '^\[DIAG vb=' "$work/diag") lines, not 49"
grep -qxE '\[DIAG vb=100 gs=0\] disp=\(0,0 320x240\) flips=[0-9]+ hd_ver=[0-9]+ hd_prims=[0-9]+ hd_disp_y=0 draws=[0-9]+ uploads=0' \
  "$work/diag" || fail "diag: first line"
grep -q '^\[DIAG vb=800 ' "$work/diag" || fail "diag: no line at 800"
grep -q '(halted=1)$' "$work/diag" || fail "diag: the run did not stop at VBlank 820"

(cd "$work" && "${run[@]}" "$guest" --boot --auto-start --max-calls 2600000 --dump-disp "$work/auto.ppm" \
  >"$work/auto.raw" 2>&1)
rc=$?
tr -d '\r' <"$work/auto.raw" >"$work/auto"
[ "$rc" = 0 ] || fail "auto-start: exit code $rc"
grep -qxE '\[AUTO vb=3800\] gs=0 ld_st=0 lvl_st=0 draws=[0-9]+ flips=[0-9]+ sec=0' "$work/auto" || fail "auto-start: line at 3800"
[ "$(grep -c '^\[AUTO vb=' "$work/auto")" -ge 2 ] || fail "auto-start: fewer than two report lines"
# The sprite (red, 16 x 16) sits at the top: the first row of the picture holds red pixels.
if [ -f "$work/auto.ppm" ]; then
  red_top=$(tail -c $((320 * 240 * 3)) "$work/auto.ppm" | head -c $((320 * 3)) | od -An -v -tu1 -w3 | grep -c '^ *255 *0 *0$')
  [ "$red_top" = 16 ] || fail "auto-start: $red_top red pixels in the top row, not 16"
else
  fail "auto-start: no display dump"
fi

if [ "${#run[@]}" = 1 ]; then
  # Window mode's start removes what config.ini writes cut short left in the data folder, unless
  # their writer still runs; then the window cannot open.
  mkdir -p "$work/data"
  (exit 0) &
  ended=$!
  wait "$ended"
  sleep infinity &
  live=$!
  for pid in "$ended" "$live"; do echo half >"$work/data/config.ini.tmp-$pid-1"; done
  (cd "$work" && "${run[@]}" "$guest" --window --data "$work/data" >"$work/window.out" 2>"$work/window.err")
  rc=$?
  kill "$live"
  [ "$rc" = 1 ] && grep -qxF "Failed to create Win32 display window." "$work/window.err" ||
    fail "native window mode: exit $rc, $(cat "$work/window.err")"
  [ ! -e "$work/data/config.ini.tmp-$ended-1" ] || fail "window mode kept the temporary of an ended writer"
  [ -e "$work/data/config.ini.tmp-$live-1" ] || fail "window mode removed the temporary of a live writer"
fi

if [ "$failures" -ne 0 ]; then
  tail -n 30 "$work/diag" "$work/auto"
  exit 1
fi
echo "hooks: all checks passed"
