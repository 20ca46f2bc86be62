#!/usr/bin/env bash
# has_instructions.sh <guest.objdump.txt> <mnemonic>... [--none <mnemonic>...]
# Fails unless every mnemonic before --none occurs in the guest's disassembly and none after it
# does: a guest written to exercise certain instructions must still contain them after a
# compiler change.
set -u
listing=$1
shift
mnemonics=$(awk -F'\t' 'NF >= 3 { print $3 }' "$listing" | sort -u)
status=0
want=1
for m in "$@"; do
  if [ "$m" = --none ]; then
    want=0
    continue
  fi
  if grep -qx -- "$m" <<<"$mnemonics"; then found=1; else found=0; fi
  if [ "$found" != "$want" ]; then
    [ "$want" = 1 ] && echo "no $m in $listing" || echo "$m in $listing"
    status=1
  fi
done
exit $status
