#!/usr/bin/env bash
# configure_without_tests.sh <checkout> <cmake> <generator> <make program or ""> <C compiler> <C++ compiler>
# Configures trees with the generator on a system where CMake finds none of the test bench's
# packages (GoogleTest, GoogleMock, Benchmark). Told to leave the tests out (the main job), or
# told nothing (a plain configure), the configure succeeds, the second saying in one line that
# the tests are left out and how to get them; told to build them, it stops, naming what is
# missing and how to install it. Each tree then takes the main job's configure and has what the
# main job builds: the recompiler, the disc writer and the sample guest. Without a make program
# CMake finds the generator's own.
set -u
root=$1 cmake=$2 generator=$3 make_program=$4 c_compiler=$5 cxx_compiler=$6
source "$(dirname "$0")/../support/shell_checks.sh"

no_bench=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_GMock=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
left_out="-- Tests left out, the test bench is missing: GoogleTest and GoogleMock (libgtest-dev, libgmock-dev). For them: bash scripts/setup.sh all, then configure with -DVELKO3_BUILD_TESTS=ON"
stop="The tests (VELKO3_BUILD_TESTS=ON) need the test bench, which lacks: GoogleTest and GoogleMock (libgtest-dev, libgmock-dev). Install it with: bash scripts/setup.sh all, or configure without the tests: -DVELKO3_BUILD_TESTS=OFF"

# configure <name> <options...>: a configure of the tree <name> without the test bench; its
# standard output and error are kept as <name>.out and <name>.err
configure() {
  local name=$1
  shift
  # CMake's file interface lists the targets of the tree, whichever the generator.
  mkdir -p "$work/$name/.cmake/api/v1/query"
  : >"$work/$name/.cmake/api/v1/query/codemodel-v2"
  "$cmake" -S "$root" -B "$work/$name" -G "$generator" ${make_program:+"-DCMAKE_MAKE_PROGRAM=$make_program"} \
    -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$cxx_compiler" "${no_bench[@]}" "$@" \
    >"$work/$name.out" 2>"$work/$name.err"
}
# expect_main_job <case> <name>: the tree's tests are off, and it has the main job's targets
expect_main_job() {
  local target
  grep -qE '^VELKO3_BUILD_TESTS:[A-Z]*=OFF$' "$work/$2/CMakeCache.txt" || fail "$1: the tests are not off"
  for target in velko3_recomp make_disc guest_sample; do
    compgen -G "$work/$2/.cmake/api/v1/reply/target-$target-*.json" >/dev/null || fail "$1: no target $target"
  done
}
# main_job_configure <name>: the main job's configure of a tree made before, which keeps its
# generator and its settings
main_job_configure() {
  "$cmake" -S "$root" -B "$work/$1" "${no_bench[@]}" >"$work/$1.again" 2>&1 ||
    { fail "$1: the main job's configure afterwards failed:"; cat "$work/$1.again"; }
  expect_main_job "$1 afterwards" "$1"
}

configure off -DCMAKE_BUILD_TYPE=Release -DVELKO3_BUILD_TESTS=OFF ||
  { fail "off: the configure failed:"; cat "$work/off.err"; }
expect_main_job off off
grep -qF "Tests left out" "$work/off.out" && fail "off: a line on tests left out, though none were asked for"

configure plain || { fail "plain: the configure failed:"; cat "$work/plain.err"; }
expect_main_job plain plain
[ "$(grep -cF "Tests left out" "$work/plain.out")" = 1 ] && grep -qxF -- "$left_out" "$work/plain.out" ||
  { fail "plain: not the one line on tests left out:"; grep -F "Tests left out" "$work/plain.out"; }
main_job_configure plain

if configure on -DVELKO3_BUILD_TESTS=ON; then
  fail "on: the configure succeeded without the test bench"
else
  # CMake breaks a message into lines of its own
  said=$(tr -s ' \n' '  ' <"$work/on.err")
  grep -qF -- "$stop" <<<"$said" || { fail "on: not the line naming what is missing:"; cat "$work/on.err"; }
fi
main_job_configure on

[ "$failures" = 0 ] || exit 1
echo "configure without the test bench ($generator): tests left out unless asked for, a stop when asked for; the main job's targets there"
