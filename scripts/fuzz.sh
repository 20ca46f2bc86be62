#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each one for FUZZ_SECONDS seconds
# (default 60) from its seed corpus. Fails when a target crashes, hangs or runs out of memory;
# the input that did it is kept in build-fuzz/fuzz/artifacts/<target>/ and the run's output in
# build-fuzz/fuzz/<target>.log. New corpus entries collect in build-fuzz/fuzz/corpus/<target>/.
set -euo pipefail
usage() {
  echo "usage: $0 (no arguments: the fuzz targets, built in FUZZ_BUILD_DIR, build-fuzz/ by default,"
  echo "each run for FUZZ_SECONDS, 60 by default)"
}
if [ "$*" = --help ]; then usage; exit 0; fi
if [ $# -gt 0 ]; then usage >&2; exit 2; fi

root=$(cd "$(dirname "$0")/.." && pwd)
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKO3_FUZZ=ON -DVELKO3_BUILD_TESTS=OFF -DVELKO3_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target velko3_fuzzers

# The longest input each target is given (0: libFuzzer's own limit, which follows the largest
# seed); these formats hold many records, a whole disc image or an executable with a long text,
# and a CUE sheet a line past the line reader's bound of 64 KB with an image behind it.
# Mutations reach that length from the first run (-len_control=0): libFuzzer's length control
# would widen it a few bytes at a time while new coverage keeps coming, which in a run of
# minutes leaves every input about as long as the largest seed.
declare -A max_len=(
  [bios_fuzz]=16384 [devices_fuzz]=16384 [gpu_fuzz]=2048 [psx_exe_fuzz]=18432
  [discovery_fuzz]=18432 [wad_fuzz]=40960 [disc_image_fuzz]=131072 [cue_sheet_fuzz]=98304
)

status=0
for fuzzer in "$build"/fuzz/bin/*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus="$build/fuzz/corpus/$name"
  artifacts="$build/fuzz/artifacts/$name"
  seeds="$build/fuzz/seeds/$name"
  log="$build/fuzz/$name.log"
  mkdir -p "$corpus" "$artifacts" "$seeds"
  echo "== $name: ${seconds}s"
  if "$fuzzer" -max_len="${max_len[$name]:-0}" -len_control=0 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" | sed 's/^/   /' || true
  else
    echo "FAILED: $name (log: $log, inputs: $artifacts/)"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
