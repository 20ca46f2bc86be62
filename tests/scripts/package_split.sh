#!/usr/bin/env bash
# package_split.sh <checkout>
# Runs the main job (run_sample.sh) and then the whole-suite script (test.sh) with the real
# setup.sh in a stand-in checkout, on a stand-in system: dpkg-query knows only what the stand-in
# apt-get installed, cmake records how it was called, and the programs and test steps the
# scripts run do nothing, so that each script runs to its end. The main job installs the native
# build and the mipsel cross compiler and nothing else of what setup.sh lists, and makes a new
# tree without the tests; test.sh installs all that setup.sh lists and configures both its trees
# with the tests on; a second run of either installs nothing. Before sudo asks for a password,
# setup.sh says what it installs.
set -u
root=$1
source "$(dirname "$0")/../support/shell_checks.sh"

checkout="$work/check out"
installed="$work/installed.txt"  # one package a line
requests="$work/requests.txt"    # one line per apt-get install
calls="$work/cmake.txt"
mkdir -p "$checkout/scripts" "$checkout/build/tools" "$checkout/tests/csmith" "$checkout/tests/wine" "$work/bin"
cp -R "$root/scripts/setup.sh" "$root/scripts/run_sample.sh" "$root/scripts/test.sh" "$root/scripts/lib" "$checkout/scripts/"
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
# A user who is not root, whose sudo says when it starts.
cat >"$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
echo "sudo: $*"
exec "$@"
STUB
cat >"$work/bin/id" <<'STUB'
#!/usr/bin/env bash
[ "$1" = -u ] && echo 1000
STUB
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
printf ' [%s]' "\$@" >>"$calls"
echo >>"$calls"
STUB
cat >"$work/bin/xvfb-run" <<'STUB'
#!/usr/bin/env bash
shift
exec "$@"
STUB
for tool in "$work/bin/ctest" "$checkout/build/velko3_recomp" "$checkout/build/velko3_game" \
    "$checkout/build/tools/make_disc" "$checkout/tests/wine/wine-run.sh" "$checkout/tests/csmith/report_left_out.sh"; do
  printf '#!/usr/bin/env bash\n' >"$tool"
  chmod +x "$tool"
done
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH"

# What the main job builds and runs with, as the README names it; every other package that
# setup.sh lists, read from its lists, is the test bench's.
main_job=(cmake ninja-build g++ gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu)
listed=($(awk '/^[a-z_]+_packages=\($/ { inside = 1; next }
               inside && /^\)/ { inside = 0 }
               inside { sub(/#.*/, ""); print }' "$root/scripts/setup.sh"))
bench=()
for p in "${listed[@]}"; do
  [[ " ${main_job[*]} " == *" $p "* ]] || bench+=("$p")
done
[ "${#bench[@]}" -gt 0 ] || fail "no test bench read from the lists of setup.sh"

# run_script <name> <script>: one run in the stand-in checkout
run_script() {
  : >"$calls"
  (cd "$checkout" && bash "scripts/$2" >"$work/$1.out" 2>&1) || { fail "$1: exit code $?"; tail -n 5 "$work/$1.out"; }
}
# expect_configure <name> <tree> <word present> <word absent>: the words of the tree's first
# configure
expect_configure() {
  local line
  line=$(grep -F -- " [-B] [$2]" "$calls" | head -n 1)
  [ -n "$line" ] || { fail "$1: $2 never configured"; return; }
  [ -z "$3" ] || grep -qF -- "[$3]" <<<"$line" || fail "$1: $2 configured without $3:$line"
  [ -z "$4" ] || ! grep -qF -- "$4" <<<"$line" || fail "$1: $2 configured with $4:$line"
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
# run_twice <name> <script>: the script run, then run again, which must install nothing
run_twice() {
  local before
  run_script "$1" "$2"
  before=$(requests_now)
  run_script "$1_again" "$2"
  [ "$(requests_now)" = "$before" ] || fail "$1: the second run installed $(tail -n 1 "$requests")"
}

run_twice main_job run_sample.sh
# Before sudo runs, which may ask for a password first, the line that says what is installed.
said="setup.sh: installing ${main_job[*]} with apt-get, through sudo, which may ask for your password"
[ "$(grep -m 1 -e '^setup\.sh: ' -e '^sudo: ' "$work/main_job.out")" = "$said" ] ||
  { fail "main_job: not the line on what sudo installs before sudo:"; grep -e '^setup' -e '^sudo' "$work/main_job.out"; }
expect_configure main_job build -DVELKO3_BUILD_TESTS=OFF ""
extra=$(installed_of "${bench[@]}")
[ -z "$extra" ] || fail "the main job installed the test bench's $extra"
lacking=$(missing_of "${main_job[@]}")
[ -z "$lacking" ] || fail "the main job did not install $lacking"

run_twice test_script test.sh
expect_configure test_script build -DVELKO3_BUILD_TESTS=ON ""
expect_configure test_script build-win -DVELKO3_BUILD_TESTS=ON ""
lacking=$(missing_of "${bench[@]}")
[ -z "$lacking" ] || fail "test.sh did not install $lacking"

# A tree already made keeps its own setting: the main job on a tree test.sh made leaves its tests.
: >"$checkout/build/CMakeCache.txt"
run_script main_job_made_tree run_sample.sh
expect_configure main_job_made_tree build "" -DVELKO3_BUILD_TESTS

[ "$failures" = 0 ] || exit 1
echo "setup.sh: the main job installs none of the test bench, test.sh the rest; twice installs nothing"
