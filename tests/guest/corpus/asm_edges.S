# Control flow that compiled C does not produce: a label on a delay slot that is also a branch
# target, code after a jr that is reached only through an address kept in the text (a chain
# of jumps), a jump table in the text, jalr linking into a register other than ra, bgezal and
# bltzal, hi/lo and load-delay use, and a branch in the very last word of the text, whose
# delay slot lies past the end. Called like crt0's _start: sp is set, v0 is the result,
# 0x55265E7B when every step behaves (worked out step by step in the comments).
#
# Every delay slot and load delay is spelled out (noreorder). The text must stay exactly
# 2048 bytes with nothing after it, so that the last word of the PS-X EXE text is that branch.

    .set noreorder
    .set noat

    .section .text.entry, "ax", @progbits
    .globl _start
    .type _start, @function
    .ent _start
_start:
    addiu $sp, $sp, -32
    sw    $ra, 28($sp)
    sw    $s0, 24($sp)
    sw    $s1, 20($sp)
    move  $s0, $zero                # the result
    move  $s1, $zero                # stays 0: the final block is reachable, never reached

    # A loop that enters through the delay slot of the branch in front of it.
    li    $t0, 5
    b     1f
in_slot:
    addiu $s0, $s0, 1               # delay slot of the b, and the target of the bgtz
1:  addiu $t0, $t0, -1
    bgtz  $t0, in_slot
    nop                             # s0 = 5

    # The jump chain, through an address kept in the text; the argument is set in the
    # delay slot of the call.
    la    $t1, chain_address
    lw    $t9, 0($t1)
    nop                             # load delay
    jalr  $t9
    move  $a0, $s0
    addu  $s0, $s0, $v0             # ((5 + 1) << 1) + 7: s0 = 24

    # A leaf that returns through t2.
    la    $t9, leaf_t2
    jalr  $t2, $t9
    li    $a0, 40
    addu  $s0, $s0, $v0             # 3 * 40: s0 = 144

    # A conditional call that is taken, then one that is not.
    li    $a0, 9
    bgezal $a0, leaf_ra
    nop
    addu  $s0, $s0, $v0             # 9 + 100: s0 = 253
    bltzal $a0, leaf_ra
    nop

    # Four cases through a jump table in the text.
    move  $t3, $zero
next_case:
    la    $t4, case_table
    sll   $t5, $t3, 2
    addu  $t4, $t4, $t5
    lw    $t4, 0($t4)
    nop                             # load delay
    jr    $t4
    nop
case0:
    b     case_done
    addiu $s0, $s0, 1
case1:
    b     case_done
    sll   $s0, $s0, 1
case2:
    b     case_done
    xori  $s0, $s0, 0x55
case3:
    addiu $s0, $s0, 1000            # falls through
case_done:
    addiu $t3, $t3, 1
    sltiu $t5, $t3, 4
    bne   $t5, $zero, next_case
    nop                             # ((253 + 1) * 2 ^ 0x55) + 1000: s0 = 1425

    # hi and lo: nothing may write them in the two instructions after an mfhi or mflo.
    li    $t0, 1234567
    li    $t1, 89
    mult  $s0, $t1
    mflo  $t6
    mfhi  $t7
    nop
    nop
    divu  $t0, $t1
    mflo  $t8
    mfhi  $t9
    addu  $s0, $s0, $t6
    xor   $s0, $s0, $t7
    addu  $s0, $s0, $t8
    addu  $s0, $s0, $t9             # + 126825, ^ 0, + 13871, + 48: s0 = 142169

    # An unaligned word read with lwr and lwl.
    la    $t0, unaligned_bytes + 1
    lwr   $t1, 0($t0)
    lwl   $t1, 3($t0)
    nop                             # load delay
    addu  $s0, $s0, $t1             # + 0x55243322

    bne   $s1, $zero, tail_block
    nop
back_from_tail:
    move  $v0, $s0
    lw    $s1, 20($sp)
    lw    $s0, 24($sp)
    lw    $ra, 28($sp)
    nop                             # load delay
    jr    $ra
    addiu $sp, $sp, 32
    .end _start
    .size _start, . - _start

# Data in the text, after a jr.
chain_address:
    .word chain0
case_table:
    .word case0, case1, case2, case3
unaligned_bytes:                    # words that also decode, as the whole text must
    .word 0x24332211, 0x88776655

leaf_t2:
    sll   $v0, $a0, 1
    jr    $t2
    addu  $v0, $v0, $a0             # 3 * a0

leaf_ra:
    jr    $ra
    addiu $v0, $a0, 100
# Reached only through chain_address: every step is a j whose delay slot does the work.
chain0:
    j     chain1
    addiu $v0, $a0, 1
chain1:
    j     chain2
    sll   $v0, $v0, 1
chain2:
    jr    $ra
    addiu $v0, $v0, 7

# The last two words of the text.
    .org 0x7F8
tail_block:
    addiu $s0, $s0, 100
    b     back_from_tail            # the last word: its delay slot is past the text
