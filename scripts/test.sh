#!/usr/bin/env bash
# Runs every test: installs the test bench (scripts/setup.sh all), then the native build with its
# unit and integration tests, the Windows cross build with its tests under Wine, and a bounded
# fuzzing run.
set -euo pipefail
usage() {
  echo "usage: $0"
  echo "No arguments: installs the test bench, builds build/ and build-win/ with the tests, runs them"
  echo "and then scripts/fuzz.sh (FUZZ_SECONDS, 60 by default, for each target)."
}
if [ $# -gt 0 ]; then
  [ "$*" != --help ] || { usage; exit 0; }
  usage >&2
  exit 2
fi
cd "$(dirname "$0")/.."
source scripts/lib/trees.sh
root=$PWD
jobs=$(nproc)

# The tests expect trees built without the edition's digest: verify refuses the sample, and the
# Windows programs print what the native ones print. A digest given on the road to play stays in
# the tree's cache, so such a tree stops the run here, before anything is built.
refuse_tree_with_digest() {
  local tree=$1 sha size
  [ -f "$tree/CMakeCache.txt" ] || return 0
  sha=$(sed -n 's/^VELKO3_EDITION_SHA256:[A-Z]*=//p' "$tree/CMakeCache.txt")
  size=$(sed -n 's/^VELKO3_EDITION_SIZE:[A-Z]*=//p' "$tree/CMakeCache.txt")
  if [ "${sha:-EDITION-SHA256-NOT-CONFIGURED}" != EDITION-SHA256-NOT-CONFIGURED ] || [ "${size:-0}" != 0 ]; then
    echo "test.sh: $tree/ holds an edition digest and the tests need a tree without one; remove it with: cmake -S . -B $tree -U 'VELKO3_EDITION_*'" >&2
    exit 1
  fi
}
refuse_tree_with_digest build
refuse_tree_with_digest build-win
refuse_multi_config_tree build
refuse_multi_config_tree build-win

bash scripts/setup.sh all

echo "== native build and tests"
# The tests on, also in a tree the main job made without them.
configure_tree build -- -DVELKO3_BUILD_TESTS=ON
cmake --build build -j "$jobs"
native_status=0
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900 || native_status=$?
bash tests/csmith/report_left_out.sh build/Testing/Temporary/LastTest.log
[ "$native_status" = 0 ] || exit "$native_status"

echo "== Windows build and tests under Wine"
configure_tree build-win -- -DVELKO3_BUILD_TESTS=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVELKO3_HOST_TOOLS_DIR="$root/build"
cmake --build build-win -j "$jobs"
export VELKO3_WINEPREFIX="$root/build-win/wineprefix"
tests/wine/wine-run.sh   # make the prefix once, before tests start in parallel
# Starts that Wine could not make, each made again by wine-run.sh, are listed after the run.
start_failures="$root/build-win/wine-start-failures.log"
rm -f "$start_failures"
wine_ctest=(ctest --test-dir build-win --output-on-failure -j "$jobs" --timeout 900)
wine_status=0
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a "${wine_ctest[@]}" || wine_status=$?
else
  "${wine_ctest[@]}" || wine_status=$?
fi
if [ -s "$start_failures" ]; then
  echo "== starts Wine could not make (each made again)"
  cat "$start_failures"
fi
[ "$wine_status" = 0 ] || exit "$wine_status"

if [ -f scripts/fuzz.sh ]; then
  echo "== fuzzing"
  bash scripts/fuzz.sh
fi
