#!/usr/bin/env bash
# r3000_only.sh <objdump> <guest.elf>
# Fails, and removes the ELF so that the next build links it again, when the guest's code holds
# a word that is no R3000 instruction: disassembled for the R3000, such a word (a MIPS32 clz or
# mul, say, from a library built for a later revision) shows as ".word". The offending lines
# are listed beside what the toolchain's default disassembly makes of them.
set -u
objdump=$1
elf=$2
flags=(-d -M no-aliases,gpr-names=numeric)
if ! listing=$("$objdump" "${flags[@]}" -m mips:3000 "$elf"); then
  rm -f "$elf"
  exit 1
fi
bad=$(awk -F'\t' 'NF >= 3 && $3 == ".word" { sub(/^ +/, "", $1); print $1 }' <<<"$listing")
[ -z "$bad" ] && exit 0
echo "$elf holds words that are no R3000 instructions:" >&2
wider=$("$objdump" "${flags[@]}" "$elf")
for address in $bad; do
  grep -m1 -- "^ *$address" <<<"$wider" >&2
done
rm -f "$elf"
exit 1
