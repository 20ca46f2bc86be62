#!/usr/bin/env bash
# r3000_only_test.sh <r3000_only.sh> <mipsel gcc> <mipsel objdump>
# The guest link's check takes a program of R3000 instructions, and refuses (removing the ELF)
# each of a few that hold one instruction of a later MIPS revision, as libgcc's would bring.
set -u
check=$1
gcc=$2
objdump=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# build <name> <instruction>: a leaf function around the instruction, linked like a guest.
build() {
  printf '    .set noreorder\n    .set mips32\n    .text\n    .globl _start\n_start:\n    %s\n    jr $ra\n    nop\n' "$2" >"$work/$1.S"
  "$gcc" -march=mips32 -EL -nostdlib -static -no-pie -Wl,--build-id=none -Wl,-e,_start -o "$work/$1.elf" "$work/$1.S"
}

build plain 'addu $2, $3, $4'
if ! "$check" "$objdump" "$work/plain.elf"; then
  echo "an R3000 program was refused"
  status=1
fi
for case in 'clz $2, $3' 'mul $2, $3, $4' 'movn $2, $3, $4' 'teq $0, $0'; do
  build later "$case"
  if "$check" "$objdump" "$work/later.elf" 2>"$work/err"; then
    echo "'$case' passed the check"
    status=1
  elif [ -e "$work/later.elf" ] || ! grep -q "${case%% *}" "$work/err"; then
    echo "'$case': the ELF was kept or the refusal does not name the instruction:"
    cat "$work/err"
    status=1
  fi
done
exit $status
