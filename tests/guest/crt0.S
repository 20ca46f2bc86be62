# Entry of every C test guest: _start zeroes the bss, calls main (with argc 0), prints the
# results through the BIOS (guest_report, which hands main's result back) and returns main's
# result in v0 (guest_asm.h).
#
# Written with noreorder so that the delay slots are exactly what is listed there; the R3000
# load delay (a loaded register is not usable by the next instruction) is kept by hand.

#include "guest_asm.h"

    .set noreorder
    .set noat

    .section .text.entry, "ax", @progbits
    guest_entry guest_report
