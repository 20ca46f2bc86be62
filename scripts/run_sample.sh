#!/usr/bin/env bash
# Sets everything up, builds the recompiler and runs it on the bundled sample guest
# (or on the disc image or PS-X EXE given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target velko3_recomp guest_sample

input=${1:-build/guests/sample.exe}
build/velko3_recomp disasm "$input" 80010000 32
