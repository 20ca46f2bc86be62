#!/usr/bin/env bash
# check_exports.sh <objdump> <program.exe> <symbol...>: every symbol is in the export table.
set -u
objdump=$1
program=$2
shift 2
table=$("$objdump" -p "$program" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
status=0
for symbol in "$@"; do
  if grep -qw -- "$symbol" <<<"$table"; then
    echo "exported: $symbol"
  else
    echo "not exported: $symbol"
    status=1
  fi
done
exit $status
