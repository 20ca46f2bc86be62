#!/usr/bin/env bash
# left_out_test.sh <cmake> <ctest>: a random program that compare_checksums.sh leaves out is a
# skipped test, which ctest's summary counts among the passed ones; report_left_out.sh counts
# it and says why. Stand-ins for qemu-mipsel and the runner play an oracle that runs over its
# time (timeout's exit code 124), an interpreted run that reaches the step watchdog and a
# program that passes, first one at a time and then as the tests of a ctest project.
set -u
cmake=$1
ctest=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/shell_checks.sh"

cat >"$work/qemu" <<'EOF'
#!/bin/sh
case ${1##*/} in *slow*) exit 124 ;; esac
echo "checksum = 1A2B"
EOF
cat >"$work/runner" <<'EOF'
#!/bin/sh
for arg in "$@"; do
  case $arg in --interpret) case ${1##*/} in *watchdog*)
    echo "[OVERLAY/INTERP] Watchdog reached at PC=0x80010000 after 50000000 steps, halting cleanly."
    exit 0 ;; esac ;; esac
done
printf 'checksum = 1A2B\nhalted=0\nstats: calls=1\n'
EOF
chmod +x "$work/qemu" "$work/runner"

slow="left out: the oracle ran over 60 s"
watchdog="left out: the interpreted run reached the step watchdog"
# program | exit code | first line of output
cases=(
  "csmith_1_O0|0|all three print checksum = 1A2B"
  "csmith_slow_O2|77|$slow"
  "csmith_watchdog_Os|77|$watchdog"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name want_rc want_line <<<"$c"
  out=$("$here/compare_checksums.sh" "$work/qemu" "$work/$name.linux" "$work/$name.exe" "$work/runner")
  rc=$?
  [ "$rc" = "$want_rc" ] || fail "$name: exit code $rc, not $want_rc"
  [ "$(head -n 1 <<<"$out")" = "$want_line" ] || fail "$name: printed '$out'"
done

project=$work/project
mkdir -p "$project"
cat >"$project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(left_out NONE)
enable_testing()
foreach(name csmith_1_O0 csmith_slow_O2 csmith_watchdog_Os)
  add_test(NAME \${name} COMMAND "$here/compare_checksums.sh" "$work/qemu" "$work/\${name}.linux"
           "$work/\${name}.exe" "$work/runner")
  set_tests_properties(\${name} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
add_test(NAME other COMMAND sh -c "echo 'left out: a line of some other test'")
EOF
"$cmake" -S "$project" -B "$project/build" >/dev/null || fail "the stand-in project does not configure"
log=$project/build/Testing/Temporary/LastTest.log
# pattern | report
runs=(
  ".|csmith programs left out as too long to check: 2 of 3 (ctest counts them as passed)
  csmith_slow_O2: $slow
  csmith_watchdog_Os: $watchdog"
  "^csmith_1_O0$|csmith programs left out as too long to check: 0 of 1 (ctest counts them as passed)"
  "^other$|"
)
for r in "${runs[@]}"; do
  pattern=${r%%|*}
  want=${r#*|}
  "$ctest" --test-dir "$project/build" -R "$pattern" >/dev/null 2>&1 || fail "$pattern: ctest failed"
  got=$(bash "$here/report_left_out.sh" "$log")
  [ "$got" = "$want" ] || fail "$pattern: the report reads '$got', not '$want'"
done
[ -z "$(bash "$here/report_left_out.sh" "$work/no such log")" ] || fail "a report without a log"

[ "$failures" -eq 0 ] || exit 1
echo "programs left out: all checks passed"
