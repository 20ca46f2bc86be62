# Entry of a guest's objects linked as a Linux mipsel program, the oracle that runs the same
# object code under a user-mode emulator: main is called with argc 0, as crt0 calls it, and its
# result is the exit status; guest_print_text writes to standard output.

#include "linux_program.h"

    .set noreorder

    linux_entry main, 0

    .globl guest_print_text
    .type guest_print_text, @function
    .ent guest_print_text
guest_print_text:
    move  $a1, $a0               # the text, then its length
    move  $a2, $zero
1:  addu  $t0, $a1, $a2
    lbu   $t0, 0($t0)
    nop                          # load delay
    bnez  $t0, 1b
    addiu $a2, $a2, 1            # delay slot: counts the byte
    addiu $a2, $a2, -1           # the zero ended it
    linux_write_stdout
    .end guest_print_text
    .size guest_print_text, . - guest_print_text
