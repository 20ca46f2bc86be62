#!/usr/bin/env bash
# compare_words.sh [--both FLAG]... <symbol> <guest.sym.txt> <guest.exe> <oracle...> -- <runner...>
# The words at <symbol> (its address from the guest's symbol list) that the guest leaves in RAM,
# run recompiled and interpreted, must be the "word[i]=" lines that the oracle command prints,
# as many as it prints. Each --both FLAG goes to the oracle and to both runs. The oracle and
# the runner are whole commands, so either may start with an emulator.
set -u
both=()
while [ "${1:-}" = --both ]; do
  both+=("$2")
  shift 2
done
symbol=$1
symbols=$2
guest=$3
shift 3
oracle=()
while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
  oracle+=("$1")
  shift
done
shift
runner=("$@")
limit=(--max-calls 10000000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# nm prints the address sign-extended to 64 bits: keep the low 32.
address=$(awk -v name="$symbol" '$3 == name { print substr($1, length($1) - 7) }' "$symbols")
if [ -z "$address" ]; then
  echo "no $symbol in $symbols"
  exit 1
fi

if ! "${oracle[@]}" "${both[@]}" >"$work/oracle.raw" 2>"$work/oracle.err"; then
  echo "the oracle ${oracle[*]} failed:"
  cat "$work/oracle.err"
  exit 1
fi
tr -d '\r' <"$work/oracle.raw" | grep '^word\[' >"$work/oracle.words"
count=$(wc -l <"$work/oracle.words")
if [ "$count" = 0 ]; then
  echo "the oracle printed no words"
  exit 1
fi

status=0
for mode in recompiled interpreted; do
  flags=("${both[@]}")
  [ "$mode" = interpreted ] && flags+=(--interpret)
  "${runner[@]}" "$guest" "${flags[@]}" "${limit[@]}" --words "$address" "$count" >"$work/$mode.raw" 2>"$work/$mode.err"
  rc=$?
  tr -d '\r' <"$work/$mode.raw" >"$work/$mode.out"
  grep '^word\[' "$work/$mode.out" >"$work/$mode.words"
  if [ "$rc" != 0 ]; then
    echo "the $mode run ended with $rc:"
    cat "$work/$mode.err"
    status=1
  elif ! grep -q '^halted=0$' "$work/$mode.out"; then
    echo "the $mode run halted"
    status=1
  elif ! cmp -s "$work/oracle.words" "$work/$mode.words"; then
    echo "the $mode run's words differ from the oracle's (oracle < > $mode):"
    diff "$work/oracle.words" "$work/$mode.words" | head -n 40
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "all $count words at 0x$address ($symbol) agree with the oracle"
exit $status
