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
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900

echo "== Windows build and tests under Wine"
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVELKO3_HOST_TOOLS_DIR="$root/build"
cmake --build build-win -j "$jobs"
export VELKO3_WINEPREFIX="$root/build-win/wineprefix"
tests/wine/wine-run.sh   # make the prefix once, before tests start in parallel
wine_ctest=(ctest --test-dir build-win --output-on-failure -j "$jobs" --timeout 900)
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a "${wine_ctest[@]}"
else
  "${wine_ctest[@]}"
fi

if [ -f scripts/fuzz.sh ]; then
  echo "== fuzzing"
  bash scripts/fuzz.sh
fi
