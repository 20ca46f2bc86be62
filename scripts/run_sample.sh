#!/usr/bin/env bash
# The whole road on the bundled sample disc: installs what it builds and runs with
# (scripts/setup.sh sample, no test bench), builds the recompiler, writes the sample disc (our
# own sample guest as KVRT_512.08 on a raw MODE2 image with a CUE sheet), runs verify, inspect
# and disasm on it, recompiles it into generated/, builds velko3_game from those sources and
# boots it headless, ending with the run summary. Given the path of a disc image or of a bare
# PS-X EXE (taken against the folder the script is started from), it does the same for that
# file; an executable skips verify and inspect, which read disc images only.
# It runs at the top of the checkout, so what it writes lands there: build/, generated/ and the
# boot's memory card saves/velko3_slot1.mcr.
set -euo pipefail

usage() {
  echo "usage: $0 [<disc image: .cue, .bin or .iso> | <PS-X EXE>]"
  echo "Without a file: the bundled sample disc, written into build/sample_disc/."
}
[ "$*" != --help ] || { usage; exit 0; }
case ${1:-} in
  -*) usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }

if [ $# -ge 1 ]; then
  case $1 in
    /*) disc=$1 ;;
    *) disc=$PWD/$1 ;;
  esac
fi
cd "$(dirname "$0")/.."
source scripts/lib/trees.sh
refuse_multi_config_tree build

# The programs' own test: a file whose first 8 bytes are "PS-X EXE" is an executable, anything
# else (a folder, a missing file too) is taken as a disc image, which the programs then refuse
# with their own line.
is_psx_exe() {
  [ -f "$1" ] && printf 'PS-X EXE' | cmp -s -n 8 - "$1"
}

bash scripts/setup.sh sample
# A new tree is made without the tests, which need the test bench's packages (scripts/test.sh
# switches them on); a tree made before keeps its setting.
configure_tree build -DVELKO3_BUILD_TESTS=OFF --
cmake --build build -j "$(nproc)" --target velko3_recomp make_disc guest_sample

if [ -z "${disc+set}" ]; then
  mkdir -p build/sample_disc
  build/tools/make_disc --sample --format cue --out build/sample_disc/sample.bin --cue-name sample.cue \
    --file KVRT_512.08=build/guests/sample.exe
  disc=build/sample_disc/sample.cue
fi

if is_psx_exe "$disc"; then
  echo "== verify and inspect skipped: $disc is a bare PS-X EXE, and they read disc images only"
else
  echo "== verify"
  set +e
  build/velko3_recomp verify "$disc"
  verify_rc=$?
  set -e
  if [ "$verify_rc" -eq 5 ]; then
    echo "(exit code 5: the build has no edition digest configured, or this is not the edition)"
  elif [ "$verify_rc" -ne 0 ]; then
    exit "$verify_rc"
  fi
  echo "== inspect"
  build/velko3_recomp inspect "$disc"
fi
echo "== disasm"
build/velko3_recomp disasm "$disc" 80010000 16
echo "== recompile"
build/velko3_recomp recompile "$disc" generated
echo "== build velko3_game"
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target velko3_game
echo "== boot"
build/velko3_game "$disc" --boot --dump-disp build/sample_display.ppm
