#!/usr/bin/env bash
# compare_vram.sh <reference.ppm> <guest.exe> <runner> [emulator...]
# Runs the guest recompiled and compares the VRAM it leaves, dumped as a PPM image, byte for
# byte with a reviewed reference image. The dump is written in a scratch folder under a
# relative name, so that a runner under Wine writes it there too.
set -u
reference=$1
guest=$2
runner=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
guest=$(cd "$(dirname "$guest")" && pwd)/$(basename "$guest")
runner=$(cd "$(dirname "$runner")" && pwd)/$(basename "$runner")
if ! (cd "$work" && "$@" "$runner" "$guest" --max-calls 10000000 --dump-vram vram.ppm >run.out 2>&1); then
  echo "the run failed:"
  cat "$work/run.out"
  exit 1
fi
if ! cmp -s "$reference" "$work/vram.ppm"; then
  echo "the VRAM differs from $reference: $(cmp "$reference" "$work/vram.ppm" 2>&1 | head -n 1)"
  echo "(after a reviewed change, dump it again with: $runner $guest --dump-vram $reference)"
  exit 1
fi
echo "VRAM matches $reference"
