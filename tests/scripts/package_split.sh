#!/usr/bin/env bash
# package_split.sh <checkout>
# Runs the main job (run_sample.sh) and then the whole-suite script (test.sh) with the real
# setup.sh in a stand-in checkout, on a stand-in system: dpkg-query knows only what the stand-in
# apt-get installed, and cmake records how it was called and ends each script at its first
# configure. The main job installs the native build and the mipsel cross compiler and nothing of
# the test bench, and makes a new tree without the tests; test.sh installs the test bench and
# configures with the tests on; a second run of either installs nothing.
set -u
root=$1
source "$(dirname "$0")/../support/shell_checks.sh"

checkout="$work/check out"
installed="$work/installed.txt"  # one package a line
requests="$work/requests.txt"    # one line per apt-get install
calls="$work/cmake.txt"
mkdir -p "$checkout/scripts" "$work/bin"
cp "$root/scripts/setup.sh" "$root/scripts/run_sample.sh" "$root/scripts/test.sh" "$checkout/scripts/"
: >"$installed"
: >"$requests"

# dpkg-query -W -f='${Status}' <package>, as setup.sh asks it
cat >"$work/bin/dpkg-query" <<STUB
#!/usr/bin/env bash
grep -qxF -- "\${@: -1}" "$installed" || exit 1
printf 'install ok installed'
STUB
cat >"$work/bin/apt-get" <<STUB
#!/usr/bin/env bash
[ "\$1" = install ] || exit 0
shift
packages=()
for word in "\$@"; do
  case \$word in -*) ;; *) packages+=("\$word") ;; esac
done
printf '%s\n' "\${packages[@]}" >>"$installed"
echo "\${packages[*]}" >>"$requests"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
printf ' [%s]' "\$@" >>"$calls"
echo >>"$calls"
exit 3
STUB
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH"

# The test bench: none of it is the main job's.
bench=(
  libgtest-dev libgmock-dev libbenchmark-dev
  mingw-w64 g++-mingw-w64-x86-64-posix
  wine wine64 fonts-wine xvfb xauth x11-utils xdotool imagemagick pulseaudio pulseaudio-utils
  xorriso glslang-tools clang libclang-rt-14-dev csmith libcsmith-dev qemu-user creduce
)
# What the main job builds and runs with.
main_job=(cmake ninja-build g++ gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu)

# run_script <name> <script>: one run in the stand-in checkout; it ends at the stand-in cmake
run_script() {
  : >"$calls"
  (cd "$checkout" && bash "scripts/$2" >"$work/$1.out" 2>&1)
  [ -s "$calls" ] || { fail "$1: never reached the configure"; cat "$work/$1.out"; }
}
# expect_configure <name> <word present> <word absent>: the words of the configure call
expect_configure() {
  local line
  line=$(head -n 1 "$calls")
  [ -z "$2" ] || grep -qF -- "[$2]" <<<"$line" || fail "$1: configure without $2:$line"
  [ -z "$3" ] || ! grep -qF -- "$3" <<<"$line" || fail "$1: configure with $3:$line"
}
# installed_of / missing_of <packages...>: those of them installed, or not, on one line
installed_of() {
  local p found=()
  for p in "$@"; do grep -qxF -- "$p" "$installed" && found+=("$p"); done
  echo "${found[*]}"
}
missing_of() {
  local p found=()
  for p in "$@"; do grep -qxF -- "$p" "$installed" || found+=("$p"); done
  echo "${found[*]}"
}
requests_now() { wc -l <"$requests"; }
# run_twice <name> <script> <configure word>: the script run, its configure holding the word,
# then run again, which must install nothing
run_twice() {
  local before
  run_script "$1" "$2"
  expect_configure "$1" "$3" ""
  before=$(requests_now)
  run_script "$1_again" "$2"
  [ "$(requests_now)" = "$before" ] || fail "$1: the second run installed $(tail -n 1 "$requests")"
}

run_twice main_job run_sample.sh -DVELKO3_BUILD_TESTS=OFF
extra=$(installed_of "${bench[@]}")
[ -z "$extra" ] || fail "the main job installed the test bench's $extra"
lacking=$(missing_of "${main_job[@]}")
[ -z "$lacking" ] || fail "the main job did not install $lacking"

run_twice test_script test.sh -DVELKO3_BUILD_TESTS=ON
lacking=$(missing_of "${bench[@]}")
[ -z "$lacking" ] || fail "test.sh did not install $lacking"

# A tree already made keeps its own setting: the main job on a tree test.sh made leaves its tests.
mkdir -p "$checkout/build"
: >"$checkout/build/build.ninja"
run_script main_job_made_tree run_sample.sh
expect_configure main_job_made_tree "" -DVELKO3_BUILD_TESTS

[ "$failures" = 0 ] || exit 1
echo "setup.sh: the main job installs none of the test bench, test.sh the rest; twice installs nothing"
