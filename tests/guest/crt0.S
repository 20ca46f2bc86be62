# Entry of every C test guest. The host calls _start like a function, with sp already set and
# ra pointing back into the host; _start zeroes the bss, calls main (with argc 0), prints the
# results through the BIOS (guest_report, which hands main's result back) and returns main's
# result in v0. It never touches sp beyond its own frame.
#
# Written with noreorder so that the delay slots are exactly what is listed here; the R3000
# load delay (a loaded register is not usable by the next instruction) is kept by hand.

    .set noreorder
    .set noat

    .section .text.entry, "ax", @progbits
    .globl _start
    .type _start, @function
    .ent _start
_start:
    addiu $sp, $sp, -24          # 16 bytes of argument area for main, ra, 8-byte aligned
    sw    $ra, 20($sp)

    la    $t0, __bss_start
    la    $t1, __bss_end
    beq   $t0, $t1, 2f
    nop
1:  addiu $t0, $t0, 4
    bne   $t0, $t1, 1b
    sw    $zero, -4($t0)         # delay slot: stores the word just stepped over

2:  jal   main
    move  $a0, $zero             # delay slot: argc 0 for a main that takes arguments
    jal   guest_report
    move  $a0, $v0               # delay slot: main's result

    lw    $ra, 20($sp)
    nop                          # load delay
    jr    $ra
    addiu $sp, $sp, 24           # delay slot
    .end _start
    .size _start, . - _start
