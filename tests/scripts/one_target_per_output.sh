#!/usr/bin/env bash
# one_target_per_output.sh <checkout> <cmake> <C compiler> <C++ compiler>
# Configures the checkout's trees with the Makefile generator, the one CMake picks when none is
# named: the main job's, the native one with the tests, the fuzzing one and the Windows one. That
# generator builds each target with a make of its own, and writes into each target the rules of
# every generated file the target needs from its own folder, unless a target it depends on makes
# the file; under -j such a file is then made by several makes at once. Each generated file must
# have its rule in one target alone.
set -u
root=$1 cmake=$2 c_compiler=$3 cxx_compiler=$4
source "$(dirname "$0")/../support/shell_checks.sh"

# configure <name> <options...>: a tree of the checkout made with the Makefile generator
configure() {
  local name=$1
  shift
  "$cmake" -S "$root" -B "$work/$name" -G "Unix Makefiles" "$@" >"$work/$name.log" 2>&1 ||
    { fail "$name: the configure failed:"; tail -n 20 "$work/$name.log"; }
}
# made_files <tree>: one line per file that a target's rules make, "<file> <target>"; a rule
# makes its file when a command follows its heads
made_files() {
  local tree=$1 file target
  find "$tree" -path '*/CMakeFiles/*.dir/build.make' | while read -r file; do
    target=${file%.dir/build.make}
    awk -v target="${target##*/}" '
      /^\t/ { for (head in heads) made[head] = 1; next }
      /^[^#\t][^:]*:/ { head = $0; sub(/:( .*)?$/, "", head); heads[head] = 1; next }
      { delete heads }
      END { for (head in made) print head, target }' "$file"
  done
}
# expect_one_target <name> <files that must be made...>: no file of the tree is made by two
# targets, and the files named are made (so the rules were read)
expect_one_target() {
  local name=$1 file
  shift
  made_files "$work/$name" | sort >"$work/$name.made"
  awk '{ count[$1]++; targets[$1] = targets[$1] " " $2 }
       END { for (file in count) if (count[file] > 1) print file " is made by " count[file] " targets:" targets[file] }' \
    "$work/$name.made" | sort >"$work/$name.twice"
  while read -r line; do
    fail "$name: $line"
  done <"$work/$name.twice"
  for file in "$@"; do
    grep -q "^$file " "$work/$name.made" || fail "$name: no target makes $file"
  done
}

compilers=(-DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$cxx_compiler")
configure main_job "${compilers[@]}" -DVELKO3_BUILD_TESTS=OFF
expect_one_target main_job guests/sample.exe
configure native "${compilers[@]}" -DVELKO3_BUILD_TESTS=ON
expect_one_target native tests/csmith/linux_start.o tests/csmith/programs/csmith_1.c \
  tests/recompiler/edge_guests/edges.exe guests/bench_speed.linux
configure fuzzing -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELKO3_FUZZ=ON \
  -DVELKO3_BUILD_TESTS=OFF -DVELKO3_BUILD_BENCH=OFF
expect_one_target fuzzing fuzz/made/seeds.stamp fuzz/made/sample.iso
configure windows -DVELKO3_BUILD_TESTS=ON -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVELKO3_HOST_TOOLS_DIR="$work/native"
expect_one_target windows

[ "$failures" = 0 ] || exit 1
echo "every generated file of the main job's, the native, the fuzzing and the Windows tree is made by one target"
