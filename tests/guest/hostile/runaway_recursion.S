# The entry calls itself with jal and never returns: each level takes 8 bytes of guest stack
# and, recompiled, one native frame. The run must stop at the host-stack guard.

    .set noreorder
    .set noat

    .section .text.entry, "ax", @progbits
    .globl _start
    .type _start, @function
_start:
    addiu $sp, $sp, -8
    sw    $ra, 4($sp)
    jal   _start
    nop
    lw    $ra, 4($sp)
    nop                             # load delay
    jr    $ra
    addiu $sp, $sp, 8
