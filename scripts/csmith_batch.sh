#!/usr/bin/env bash
# Random-program differential testing beyond the CI's batch:
#
#   bash scripts/csmith_batch.sh [--first SEED] [--count N] [--jobs N] [--no-reduce]
#
# Builds the csmith programs of seeds SEED .. SEED+N-1 (1000 and 20 by default) at every level
# in a tree of its own, build-csmith/, and checks each recompiled and interpreted against the
# oracle (tests/csmith). Prints the count of programs run, failed and left out at each level,
# then each program left out with the reason.
# Each failing program is then shrunk with creduce to a small one that still fails the same
# check at the same level, and kept as tests/csmith/regressions/reduced_<seed>_<level>.c, which
# the CI builds and checks from then on; commit it with the fix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
first=1000
count=20
jobs=$(nproc)
reduce=1
usage() { echo "usage: $0 [--first SEED] [--count N] [--jobs N] [--no-reduce]"; }
[ "$*" != --help ] || { usage; exit 0; }
while [ $# -gt 0 ]; do
  case $1 in
    --first | --count | --jobs) [ $# -ge 2 ] || { usage >&2; exit 2; } ;;&
    --first) first=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-reduce) reduce=0; shift ;;
    *) usage >&2; exit 2 ;;
  esac
done
levels=(O0 O1 O2 Os O3)
tree=$root/build-csmith
seeds=$(seq -s ';' "$first" $((first + count - 1)))

cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DVELKO3_CSMITH_SEEDS=$seeds" \
      "-DVELKO3_CSMITH_LEVELS=$(IFS=';'; echo "${levels[*]}")" -DVELKO3_CSMITH_PROGRAMS= >/dev/null
cmake --build "$tree" -j "$jobs" --target velko3_csmith
ctest --test-dir "$tree" -L csmith -R '^csmith_[0-9]+_' -j "$jobs" --timeout 600 --output-on-failure >"$tree/csmith.log" || true

failed=()
printf '%-5s %6s %6s %8s\n' level run failed left-out
for level in "${levels[@]}"; do
  run=0 bad=0 out=0
  for seed in $(seq "$first" $((first + count - 1))); do
    run=$((run + 1))
    line=$(grep -E "[0-9]+/[0-9]+ Test +#[0-9]+: csmith_${seed}_${level} " "$tree/csmith.log" || true)
    if grep -q 'Passed' <<<"$line"; then
      :
    elif grep -q 'Skipped' <<<"$line"; then
      out=$((out + 1))
    else
      bad=$((bad + 1))
      failed+=("$seed $level")
    fi
  done
  printf '%-5s %6d %6d %8d\n' "$level" "$run" "$bad" "$out"
done
bash "$root/tests/csmith/report_left_out.sh" "$tree/Testing/Temporary/LastTest.log"
[ "${#failed[@]}" -eq 0 ] && exit 0
printf 'failed: %s\n' "${failed[@]}"
[ "$reduce" = 1 ] || exit 1

# Shrinking: one failing program at a time at its level, in a tree that builds only it.
reduce_tree=$root/build-csmith-reduce
for entry in "${failed[@]}"; do
  read -r seed level <<<"$entry"
  work=$(mktemp -d)
  cp "$tree/tests/csmith/programs/csmith_$seed.c" "$work/reduced_${seed}_$level.c"
  candidate=$reduce_tree/candidate/reduced_${seed}_$level.c
  mkdir -p "$(dirname "$candidate")"
  cp "$work/reduced_${seed}_$level.c" "$candidate"
  cmake -S "$root" -B "$reduce_tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKO3_CSMITH_SEEDS= \
        "-DVELKO3_CSMITH_LEVELS=$level" "-DVELKO3_CSMITH_PROGRAMS=$candidate" >/dev/null
  test_name=csmith_reduced_${seed}_${level}_$level
  # Interesting: the program is still sound C for the host (no undefined behaviour that the
  # sanitizers see, a checksum printed) and still fails the check (not the build, not the oracle).
  cat >"$work/interesting.sh" <<TEST
#!/usr/bin/env bash
set -u
file=reduced_${seed}_$level.c
gcc -w -O1 -fsanitize=undefined,address -fno-sanitize-recover=all -I/usr/include/csmith "\$file" -o host >/dev/null 2>&1 || exit 1
timeout 10 ./host 2>/dev/null | grep -q '^checksum = ' || exit 1
cp "\$file" "$candidate"
cmake --build "$reduce_tree" --target run_${test_name} oracle_${test_name} >/dev/null 2>&1 || exit 1
out=\$(ctest --test-dir "$reduce_tree" -R "^${test_name}\\\$" --output-on-failure --timeout 120 2>&1) && exit 1
grep -q -e 'printed' -e 'different states' -e 'failed (exit' <<<"\$out" && ! grep -q 'the oracle failed' <<<"\$out"
TEST
  chmod +x "$work/interesting.sh"
  if (cd "$work" && ./interesting.sh); then
    (cd "$work" && creduce --n 1 ./interesting.sh "reduced_${seed}_$level.c")
    mkdir -p "$root/tests/csmith/regressions"
    cp "$work/reduced_${seed}_$level.c" "$root/tests/csmith/regressions/"
    echo "kept tests/csmith/regressions/reduced_${seed}_$level.c"
  else
    echo "seed $seed at $level: the failure did not show in the shrinking tree; not reduced"
  fi
  rm -rf "$work"
done
exit 1
