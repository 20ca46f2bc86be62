# A recursion 100,000 calls deep with 8-byte guest frames: depth(n) = n == 0 ? 0 : depth(n - 1) + 1.
# Recompiled, every guest call is a native call, so this is as deep on the host stack.
# Called like crt0's _start; v0 is 100000.

    .set noreorder
    .set noat

    .section .text.entry, "ax", @progbits
    .globl _start
    .type _start, @function
_start:
    addiu $sp, $sp, -8
    sw    $ra, 4($sp)
    lui   $a0, 0x0001
    jal   depth
    ori   $a0, $a0, 0x86A0          # 100000, set in the delay slot
    lw    $ra, 4($sp)
    nop                             # load delay
    jr    $ra
    addiu $sp, $sp, 8

    .text
    .type depth, @function
depth:
    beq   $a0, $zero, 1f
    move  $v0, $zero
    addiu $sp, $sp, -8
    sw    $ra, 4($sp)
    jal   depth
    addiu $a0, $a0, -1
    lw    $ra, 4($sp)
    addiu $sp, $sp, 8               # also the load delay
    addiu $v0, $v0, 1
1:  jr    $ra
    nop
