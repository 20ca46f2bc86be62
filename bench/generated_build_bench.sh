#!/usr/bin/env bash
# Times the build of a guest's generated sources the way velko3_game compiles them: every
# source of the manifest as its own translation unit, with the release flags.
#
#   bench/generated_build_bench.sh <velko3_recomp> <guest.exe> [jobs...]
#
# Prints, for each job count (default: 8 and 1), the wall time of compiling all sources, then
# the preprocessed lines of one part file and the largest peak compiler memory of any source.
# CXX (default g++) and CXXFLAGS (default "-O3 -DNDEBUG") choose the compiler.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 <velko3_recomp> <guest.exe> [jobs...]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
recomp=$1 guest=$2
shift 2
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(8 1)
cxx=${CXX:-g++}
flags=${CXXFLAGS:--O3 -DNDEBUG}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$recomp" recompile "$guest" "$work/gen" > /dev/null
sources=$(sed -n 's|.*/generated/\(.*\)"|\1|p' "$work/gen/kvrt_51208_manifest.cmake")
count=$(echo "$sources" | wc -l)
bytes=$(cat $(for s in $sources; do echo "$work/gen/$s"; done) | wc -c)
echo "generated: $count sources, $((bytes / 1024)) KB of text"

compile() {  # <source> <object>
  # shellcheck disable=SC2086
  /usr/bin/time -f "%M" -o "$2.mem" "$cxx" -std=c++20 $flags -I"$root" -I"$work/gen" -c "$work/gen/$1" -o "$2"
}
export -f compile
export cxx flags root work
for j in "${jobs[@]}"; do
  rm -f "$work"/*.o "$work"/*.mem
  start=$(date +%s.%N)
  echo "$sources" | xargs -P "$j" -I{} bash -c 'compile {} "$work/{}.o"'
  end=$(date +%s.%N)
  awk -v j="$j" -v s="$start" -v e="$end" 'BEGIN { printf "jobs %2s: %.1f s wall\n", j, e - s }'
done
peak=$(cat "$work"/*.mem | sort -n | tail -1)
first=$(echo "$sources" | head -1)
# shellcheck disable=SC2086
lines=$("$cxx" -std=c++20 $flags -I"$root" -I"$work/gen" -E "$work/gen/$first" | wc -l)
echo "preprocessed lines of $first: $lines"
echo "peak compiler memory: $((peak / 1024)) MB (largest of any source)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
