#!/usr/bin/env bash
# configure_without_tests.sh <checkout> <cmake> <ninja> <C compiler> <C++ compiler>
# Configures a tree as the main job does, without the tests, on a system where CMake may find
# none of the test bench's packages (GoogleTest, GoogleMock, Benchmark): the configure must
# succeed and the tree must still have what the main job builds, the recompiler, the disc writer
# and the sample guest.
set -u
root=$1 cmake=$2 ninja=$3
source "$(dirname "$0")/../support/shell_checks.sh"

tree="$work/build"
if ! "$cmake" -S "$root" -B "$tree" -G Ninja -DCMAKE_MAKE_PROGRAM="$ninja" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$4" -DCMAKE_CXX_COMPILER="$5" -DVELKO3_BUILD_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_GMock=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/configure.log" 2>&1; then
  fail "the configure without the tests failed:"
  cat "$work/configure.log"
  exit 1
fi
"$ninja" -C "$tree" -t targets all >"$work/targets.txt"
for target in velko3_recomp make_disc guest_sample; do
  grep -q "^$target:" "$work/targets.txt" || fail "no target $target without the tests"
done

[ "$failures" = 0 ] || exit 1
echo "configure without the tests: no test package needed, the main job's targets there"
