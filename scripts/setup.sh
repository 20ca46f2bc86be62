#!/usr/bin/env bash
# Installs the packages with apt-get, through sudo when not root. Safe to run twice: only what
# is missing is installed.
#
#   bash scripts/setup.sh [sample | all]
#
# sample: what the main job (scripts/run_sample.sh) builds and runs with. all, the default: that
# and the test bench of scripts/test.sh.
set -euo pipefail

# The native build of the programs and the mipsel cross compiler of the sample guest.
sample_packages=(
  cmake ninja-build g++
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
)
# GoogleTest and Benchmark; the Windows cross build and Wine with a private X server, keys,
# screenshots and a sound sink; ISO images and shaders of the tests; clang for the fuzzing;
# csmith, qemu-user and creduce for the random programs.
test_packages=(
  make libgtest-dev libgmock-dev libbenchmark-dev
  mingw-w64 g++-mingw-w64-x86-64-posix
  wine wine64 fonts-wine xvfb xauth x11-utils xdotool imagemagick pulseaudio pulseaudio-utils
  xorriso glslang-tools python3
  clang libclang-rt-14-dev
  csmith libcsmith-dev qemu-user creduce
)

usage() { echo "usage: $0 [sample | all]"; }
[ $# -le 1 ] || { usage >&2; exit 2; }
case ${1:-all} in
  sample) packages=("${sample_packages[@]}") ;;
  all) packages=("${sample_packages[@]}" "${test_packages[@]}") ;;
  --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  # Said before sudo runs, whose first word may be its password prompt.
  echo "setup.sh: installing ${missing[*]} with apt-get${SUDO:+, through sudo, which may ask for your password}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
