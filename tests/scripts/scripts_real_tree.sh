#!/usr/bin/env bash
# scripts_real_tree.sh <checkout> <cmake>
# Runs the main job (run_sample.sh) and the whole-suite script (test.sh) on the checkout's own
# CMake project with the real CMake, in a stand-in checkout that links the real one's sources;
# what the scripts build, install and run instead does nothing (cmake --build, ctest, setup.sh,
# the programs and Wine). A developer's Debug tree stays a Debug tree through both, and a new
# tree is a Release one; a tree of several configurations stops either script, before anything
# is installed or built, with one line that names the generator and what to do.
set -u
root=$1 cmake=$2
source "$(dirname "$0")/../support/shell_checks.sh"
unset CMAKE_GENERATOR CMAKE_BUILD_TYPE

checkout="$work/checkout"
calls="$work/calls.txt"
mkdir -p "$checkout/scripts" "$checkout/generated" "$checkout/tests/wine" "$work/bin"
# link_entries <folder> <into> <patterns of names left out...>: links what the folder holds
# into another
link_entries() {
  local from=$1 into=$2 entry pattern
  shift 2
  for entry in "$from"/*; do
    for pattern in "$@"; do
      [[ ${entry##*/} == $pattern ]] && continue 2
    done
    ln -s "$entry" "$into/"
  done
}
# The checkout's own trees stay out.
link_entries "$root" "$checkout" scripts tests generated 'build*'
link_entries "$root/tests" "$checkout/tests" wine
link_entries "$root/tests/wine" "$checkout/tests/wine" wine-run.sh
cp -R "$root/scripts/run_sample.sh" "$root/scripts/test.sh" "$root/scripts/lib" "$checkout/scripts/"
# stub <path> <recorded word>: a program that records its words and succeeds
stub() {
  printf '#!/usr/bin/env bash\necho "%s $*" >>"%s"\n' "$2" "$calls" >"$1"
  chmod +x "$1"
}
stub "$checkout/scripts/setup.sh" setup
stub "$checkout/tests/wine/wine-run.sh" wine
stub "$work/bin/ctest" ctest
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
[ "\$1" != --build ] || { echo "build \$*" >>"$calls"; exit 0; }
exec "$cmake" "\$@"
STUB
printf '#!/usr/bin/env bash\nshift\nexec "$@"\n' >"$work/bin/xvfb-run"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH"

# run_script <name> <script> <exit code>: one run in the stand-in checkout
run_script() {
  : >"$calls"
  (cd "$checkout" && bash "scripts/$2" >"$work/$1.out" 2>"$work/$1.err")
  local rc=$?
  [ "$rc" = "$3" ] || { fail "$1: exit code $rc, expected $3"; tail -n 5 "$work/$1.out" "$work/$1.err"; }
}
# developer_tree <tree> <options...>: a tree configured by hand before the scripts run, and the
# programs the main job runs from a tree of one configuration
developer_tree() {
  local tree="$checkout/$1" program
  shift
  "$cmake" -S "$checkout" -B "$tree" "$@" >"$work/developer.log" 2>&1 ||
    { fail "configure of $tree failed:"; tail -n 20 "$work/developer.log"; }
  mkdir -p "$tree/tools"
  for program in velko3_recomp velko3_game tools/make_disc; do
    stub "$tree/$program" "${program##*/}"
  done
}
# expect_build_type <name> <tree> <type>
expect_build_type() {
  grep -qxE "CMAKE_BUILD_TYPE:[A-Z]*=$3" "$checkout/$2/CMakeCache.txt" ||
    fail "$1: $2/ is $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$checkout/$2/CMakeCache.txt"), expected $3"
}
# expect_built <name> <tree>: the script built in the tree
expect_built() {
  grep -qE "^build --build $2( |\$)" "$calls" || fail "$1: $2/ not built"
}
# expect_refusal <name> <script> <tree> <generator>: one line on standard error naming the tree
# and its generator, and nothing installed or built
expect_refusal() {
  local line="$2: $3/ was made with the generator \"$4\", of several configurations, and this script builds trees of one; move $3/ aside or remove it, and the script makes a new one with Ninja"
  [ "$(cat "$work/$1.err")" = "$line" ] || { fail "$1: not the one line on the tree:"; cat "$work/$1.err"; }
  [ ! -s "$work/$1.out" ] || { fail "$1: more than that line:"; cat "$work/$1.out"; }
  [ ! -s "$calls" ] || { fail "$1: went on to run:"; cat "$calls"; }
}

# A plain configure of a Debug tree, with the generator CMake picks.
developer_tree build -DCMAKE_BUILD_TYPE=Debug
run_script main_job_debug_tree run_sample.sh 0
expect_build_type main_job_debug_tree build Debug
expect_built main_job_debug_tree build
run_script test_script_debug_tree test.sh 0
expect_build_type test_script_debug_tree build Debug
expect_build_type test_script_debug_tree build-win Release
expect_built test_script_debug_tree build
expect_built test_script_debug_tree build-win

rm -rf "$checkout/build" "$checkout/build-win"
developer_tree build -G "Ninja Multi-Config"
run_script main_job_multi_config run_sample.sh 1
expect_refusal main_job_multi_config run_sample.sh build "Ninja Multi-Config"
run_script test_script_multi_config test.sh 1
expect_refusal test_script_multi_config test.sh build "Ninja Multi-Config"
rm -rf "$checkout/build" "$checkout/build-win"
developer_tree build-win -G "Ninja Multi-Config" -DCMAKE_TOOLCHAIN_FILE="$checkout/cmake/mingw-w64-x86_64.cmake" \
  -DVELKO3_HOST_TOOLS_DIR="$checkout/build"
run_script test_script_multi_config_windows test.sh 1
expect_refusal test_script_multi_config_windows test.sh build-win "Ninja Multi-Config"

[ "$failures" = 0 ] || exit 1
echo "run_sample.sh and test.sh on the real project: a Debug tree stays Debug, a new tree is Release, a tree of several configurations stops them in one line"
