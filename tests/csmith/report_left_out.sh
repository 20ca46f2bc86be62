#!/usr/bin/env bash
# report_left_out.sh <Testing/Temporary/LastTest.log of a ctest run>
# ctest counts a skipped test among the passed ones ("100% tests passed"), so a machine on
# which the oracle runs slowly would check fewer random programs without a word. This prints
# how many of the run's csmith programs compare_checksums.sh left out, each with the reason
# that it printed ("left out: ..."), and prints nothing when the run had no csmith program.
set -u
log=$1
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Testing: / { name = ($3 ~ /^csmith_/) ? $3 : ""; if (name != "") total++ }
  /^<end of output>$/ { name = "" }
  name != "" && /^left out: / { left++; reasons = reasons "  " name ": " $0 "\n" }
  END {
    if (total == 0) exit
    printf "csmith programs left out as too long to check: %d of %d (ctest counts them as passed)\n", left, total
    printf "%s", reasons
  }
' "$log"
