#!/usr/bin/env bash
# Sets everything up, builds the recompiler, writes the bundled sample disc (our own sample
# guest as KVRT_512.08 on a raw MODE2 image with a CUE sheet) and runs the recompiler's
# commands on it: verify, inspect, disasm and recompile. Given a disc image (or a PS-X EXE),
# it does the same for that file and writes the generated sources into generated/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target velko3_recomp make_disc guest_sample

if [ $# -ge 1 ]; then
  disc=$1
  out=generated
else
  mkdir -p build/sample_disc
  build/tools/make_disc --sample --format cue --out build/sample_disc/sample.bin --cue-name sample.cue \
    --file KVRT_512.08=build/guests/sample.exe
  disc=build/sample_disc/sample.cue
  out=build/sample_generated
fi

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
echo "== disasm"
build/velko3_recomp disasm "$disc" 80010000 16
echo "== recompile"
build/velko3_recomp recompile "$disc" "$out"
