#!/usr/bin/env bash
# Runs every test: the native build with its unit and integration tests, then the Windows
# cross build with its tests under Wine, then a bounded fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh

echo "== native build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
native_status=0
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900 || native_status=$?
bash tests/csmith/report_left_out.sh build/Testing/Temporary/LastTest.log
[ "$native_status" = 0 ] || exit "$native_status"

echo "== Windows build and tests under Wine"
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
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
