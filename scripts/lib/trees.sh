# The build trees of run_sample.sh and test.sh; sourced by them, at the top of the checkout.
# A tree configured before keeps what it was made with: its generator, which CMake takes no
# other for, and its build type. A new tree is made with Ninja as a Release build.

# refuse_multi_config_tree <tree>: stops the script, before anything is installed or built, when
# <tree> was made with a generator of several configurations, which builds each in a folder of
# its own: the scripts, the Windows tree and the build steps take the native programs from the
# folders of a tree of one.
refuse_multi_config_tree() {
  local tree=$1 generator
  [ -f "$tree/CMakeCache.txt" ] || return 0
  generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$tree/CMakeCache.txt")
  case $generator in
    *Multi-Config | Xcode | "Visual Studio"*)
      echo "${0##*/}: $tree/ was made with the generator \"$generator\", of several configurations, and this script builds trees of one; move $tree/ aside or remove it, and the script makes a new one with Ninja" >&2
      exit 1 ;;
  esac
}

# configure_tree <tree> [<options of a new tree>...] -- [<options>...]: configures <tree>; the
# first options, Ninja and the Release build type are given to a new tree only.
configure_tree() {
  local tree=$1 new=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
  shift
  while [ "$1" != -- ]; do
    new+=("$1")
    shift
  done
  shift
  [ ! -f "$tree/CMakeCache.txt" ] || new=()
  cmake -S . -B "$tree" "${new[@]}" "$@"
}
