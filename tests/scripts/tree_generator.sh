#!/usr/bin/env bash
# tree_generator.sh <checkout> <cmake>
# Runs the main job (run_sample.sh) and the whole-suite script (test.sh) with the real CMake on a
# stand-in project, in a stand-in checkout whose setup step, tools and test helpers do nothing:
# trees configured before with another generator than Ninja (a plain `cmake -S . -B build`) are
# configured and built again with theirs and keep it, and new trees are made with Ninja.
set -u
root=$1 cmake=$2
source "$(dirname "$0")/../support/shell_checks.sh"

checkout="$work/check out"
mkdir -p "$checkout/scripts" "$checkout/cmake" "$checkout/tests/csmith" "$checkout/tests/wine" \
  "$checkout/stand_in/tools" "$work/bin"
cp -R "$root/scripts/run_sample.sh" "$root/scripts/test.sh" "$root/scripts/lib" "$checkout/scripts/"
: >"$checkout/scripts/setup.sh"
: >"$checkout/cmake/mingw-w64-x86_64.cmake"
: >"$checkout/tests/csmith/report_left_out.sh"
# The targets the scripts build; each leaves a mark when its tree's build tool ran it.
cat >"$checkout/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.20)
project(stand_in NONE)
option(VELKO3_BUILD_TESTS "" ON)
enable_testing()
file(COPY ${CMAKE_SOURCE_DIR}/stand_in/ DESTINATION ${CMAKE_BINARY_DIR} USE_SOURCE_PERMISSIONS)
foreach(target velko3_recomp make_disc guest_sample velko3_game)
  add_custom_target(${target} COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/built_${target})
endforeach()
add_custom_target(everything ALL COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/built_all)
PROJECT
for tool in stand_in/velko3_recomp stand_in/velko3_game stand_in/tools/make_disc tests/wine/wine-run.sh \
    "$work/bin/xvfb-run"; do
  case $tool in /*) target=$tool ;; *) target="$checkout/$tool" ;; esac
  printf '#!/usr/bin/env bash\n[ "${1:-}" = -a ] && shift && exec "$@"\nexit 0\n' >"$target"
  chmod +x "$target"
done
export PATH="$(dirname "$cmake"):$work/bin:$PATH"

# run_script <name> <script>: one run in the stand-in checkout, which must succeed
run_script() {
  (cd "$checkout" && bash "scripts/$2" >"$work/$1.out" 2>&1) || { fail "$1: exit code $?"; tail -n 5 "$work/$1.out"; }
}
# expect_tree <name> <tree> <generator> <tests setting> <marks...>: the tree's generator and
# setting as its cache holds them, and the targets its build tool ran
expect_tree() {
  local name="$1 ($2/)" tree="$checkout/$2" generator=$3 setting=$4 mark
  shift 4
  grep -qxF "CMAKE_GENERATOR:INTERNAL=$generator" "$tree/CMakeCache.txt" ||
    fail "$name: $(grep '^CMAKE_GENERATOR:' "$tree/CMakeCache.txt"), expected $generator"
  grep -qE "^VELKO3_BUILD_TESTS:[A-Z]*=$setting\$" "$tree/CMakeCache.txt" || fail "$name: VELKO3_BUILD_TESTS not $setting"
  for mark in "$@"; do
    [ -f "$tree/built_$mark" ] || fail "$name: $mark not built"
  done
}
# plain_configure <tree>: the first command of many CMake users, with a generator other than
# Ninja, leaving the tests off as it does where the test bench is missing
plain_configure() {
  "$cmake" -S "$checkout" -B "$checkout/$1" -G "Unix Makefiles" -DVELKO3_BUILD_TESTS=OFF >/dev/null
}

plain_configure build
run_script main_job_plain_tree run_sample.sh
expect_tree main_job_plain_tree build "Unix Makefiles" OFF velko3_recomp make_disc guest_sample velko3_game

plain_configure build-win
run_script test_script_plain_trees test.sh
expect_tree test_script_plain_trees build "Unix Makefiles" ON all
expect_tree test_script_plain_trees build-win "Unix Makefiles" ON all

rm -rf "$checkout/build" "$checkout/build-win"
run_script main_job_new_tree run_sample.sh
expect_tree main_job_new_tree build Ninja OFF velko3_recomp make_disc guest_sample velko3_game
rm -rf "$checkout/build"
run_script test_script_new_trees test.sh
expect_tree test_script_new_trees build Ninja ON all
expect_tree test_script_new_trees build-win Ninja ON all

[ "$failures" = 0 ] || exit 1
echo "run_sample.sh and test.sh: trees made before keep their generator, new trees are made with Ninja"
