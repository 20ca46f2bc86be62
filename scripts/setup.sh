#!/usr/bin/env bash
# Installs every package the build and the tests need. Safe to run twice.
set -euo pipefail

packages=(
  cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev
  mingw-w64 g++-mingw-w64-x86-64-posix
  wine wine64 xvfb xauth xdotool imagemagick pulseaudio pulseaudio-utils
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  xorriso clang libclang-rt-14-dev
  csmith libcsmith-dev qemu-user creduce
  glslang-tools
  python3 imagemagick
  xdotool x11-utils fonts-wine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
