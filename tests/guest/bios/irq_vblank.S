# The interrupt guest's assembly: the resume point that the exception-exit record names, the
# counter-2 entry of the handler chain (a check that also verifies the registers the handlers
# start with, and a handler that clobbers every register), and a loop that holds a known value
# in every register while those interrupts come.

#include "guest_asm.h"
#include "irq_vblank.h"

    .set noreorder
    .set noat
    .text

# The exit record's resume site, whose jal names the game's handler.
    exception_resume_site irq, irq_game_handler

# First function of the counter-2 chain entry, so the first guest code of every delivery: sets
# irq_bad_handler_registers unless sp, fp and gp are the exit record's and ra is the runtime's
# return address, then answers whether counter 2 is interrupting.
    .globl irq_timer_check
    .type irq_timer_check, @function
irq_timer_check:
    lui   $t0, %hi(irq_exit_record)
    addiu $t0, $t0, %lo(irq_exit_record)
    lw    $t1, 4($t0)              # sp
    lw    $t2, 8($t0)              # fp
    xor   $t1, $t1, $sp
    xor   $t2, $t2, $fp
    or    $t1, $t1, $t2
    lw    $t2, 44($t0)             # gp
    nop                            # load delay
    xor   $t2, $t2, $gp
    or    $t1, $t1, $t2
    li    $t2, RUNTIME_RETURN
    xor   $t2, $t2, $ra
    or    $t1, $t1, $t2
    beq   $t1, $zero, 1f
    lui   $t0, %hi(irq_bad_handler_registers)
    li    $t1, 1
    sw    $t1, %lo(irq_bad_handler_registers)($t0)
1:  lui   $t0, 0x1F80
    lw    $v0, (IO_I_STAT & 0xFFFF)($t0)
    nop                            # load delay
    jr    $ra
    andi  $v0, $v0, IRQ_TIMER2
    .size irq_timer_check, . - irq_timer_check

# Second function of the entry: counts the delivery, acknowledges counter 2 alone and leaves
# junk in every register, hi, lo and GTE register 0, but for two it needs: ra, to come back to
# the runtime, and sp, which it points elsewhere into the handlers' stack so that the handlers
# after it still have one.
    .globl irq_timer_handler
    .type irq_timer_handler, @function
irq_timer_handler:
    lui   $k0, %hi(irq_timer_deliveries)
    lw    $k1, %lo(irq_timer_deliveries)($k0)
    nop                            # load delay
    addiu $k1, $k1, 1
    sw    $k1, %lo(irq_timer_deliveries)($k0)
    lui   $k0, 0x1F80
    li    $k1, ~IRQ_TIMER2
    sw    $k1, (IO_I_STAT & 0xFFFF)($k0)
    lui   $k0, %hi(irq_handler_ra)
    sw    $ra, %lo(irq_handler_ra)($k0)
    .irp n, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,30,31
    li    $\n, (0xDEAD0000 | \n)
    .endr
    mthi  $1
    mtlo  $2
    mtc2  $3, $0
    lui   $sp, %hi(irq_stack + 512)
    addiu $sp, $sp, %lo(irq_stack + 512)
    lui   $ra, %hi(irq_handler_ra)
    lw    $ra, %lo(irq_handler_ra)($ra)
    nop                            # load delay
    jr    $ra
    nop
    .size irq_timer_handler, . - irq_timer_handler

# The loop's call: a function entry, where time advances and interrupts come.
    .type irq_loop_tick, @function
irq_loop_tick:
    jr    $ra
    nop
    .size irq_loop_tick, . - irq_loop_tick

# The pattern a register holds through the loop.
    .macro hold reg
    li    $\reg, ((\reg << 24) | (\reg << 16) | 0xC0DE)
    .endm
# ORs bit `bit` into t9 when register `reg` lost its pattern; ra is the scratch.
    .macro check reg, bit, pattern
    li    $ra, \pattern
    xor   $ra, $ra, $\reg
    sltu  $ra, $zero, $ra
    sll   $ra, $ra, \bit
    or    $t9, $t9, $ra
    .endm

#define PATTERN_HI 0x4848C0DE
#define PATTERN_LO 0x4C4CC0DE
#define PATTERN_GTE 0x4747C0DE

# unsigned irq_register_loop(void): holds a pattern in every register but t9 (the loop's
# scratch), sp and ra (the calls link through it), in hi, lo and GTE register 0, and calls
# irq_loop_tick until CLOBBER_DELIVERIES counter-2 interrupts have come. Gives a bit for every
# register that lost its value (bit n for register n, sp included; DAMAGED_* for the others),
# 0 when every one is intact.
    .globl irq_register_loop
    .type irq_register_loop, @function
irq_register_loop:
    addiu $sp, $sp, -48
    sw    $ra, 44($sp)
    sw    $fp, 40($sp)
    sw    $gp, 36($sp)
    sw    $s7, 32($sp)
    sw    $s6, 28($sp)
    sw    $s5, 24($sp)
    sw    $s4, 20($sp)
    sw    $s3, 16($sp)
    sw    $s2, 12($sp)
    sw    $s1, 8($sp)
    sw    $s0, 4($sp)
    lui   $t9, %hi(irq_loop_sp)
    sw    $sp, %lo(irq_loop_sp)($t9)
    lui   $t9, %hi(irq_timer_deliveries)
    sw    $zero, %lo(irq_timer_deliveries)($t9)
    li    $t9, PATTERN_HI
    mthi  $t9
    li    $t9, PATTERN_LO
    mtlo  $t9
    li    $t9, PATTERN_GTE
    mtc2  $t9, $0
    .irp n, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,26,27,28,30
    hold  \n
    .endr

1:  jal   irq_loop_tick
    nop
    lui   $t9, %hi(irq_timer_deliveries)
    lw    $t9, %lo(irq_timer_deliveries)($t9)
    nop                            # load delay
    sltiu $t9, $t9, CLOBBER_DELIVERIES
    bne   $t9, $zero, 1b
    nop

    move  $t9, $zero
    .irp n, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,26,27,28,30
    check \n, \n, ((\n << 24) | (\n << 16) | 0xC0DE)
    .endr
    lui   $1, %hi(irq_loop_sp)     # at is free from here on
    lw    $1, %lo(irq_loop_sp)($1)
    nop                            # load delay
    xor   $ra, $1, $sp
    sltu  $ra, $zero, $ra
    sll   $ra, $ra, DAMAGED_SP_BIT
    or    $t9, $t9, $ra
    mfhi  $1
    check 1, DAMAGED_HI_BIT, PATTERN_HI
    mflo  $1
    check 1, DAMAGED_LO_BIT, PATTERN_LO
    mfc2  $1, $0
    nop                            # load delay
    check 1, DAMAGED_GTE_BIT, PATTERN_GTE
    move  $v0, $t9

    lw    $s0, 4($sp)
    lw    $s1, 8($sp)
    lw    $s2, 12($sp)
    lw    $s3, 16($sp)
    lw    $s4, 20($sp)
    lw    $s5, 24($sp)
    lw    $s6, 28($sp)
    lw    $s7, 32($sp)
    lw    $gp, 36($sp)
    lw    $fp, 40($sp)
    lw    $ra, 44($sp)
    nop                            # load delay
    jr    $ra
    addiu $sp, $sp, 48
    .size irq_register_loop, . - irq_register_loop

# void irq_clear_stack_below(unsigned bytes): zeroes the bytes (a multiple of 4) below the
# caller's sp, where the frames of its callees were.
    .globl irq_clear_stack_below
    .type irq_clear_stack_below, @function
irq_clear_stack_below:
    subu  $t0, $sp, $a0
1:  sw    $zero, 0($t0)
    addiu $t0, $t0, 4
    bne   $t0, $sp, 1b
    nop
    jr    $ra
    nop
    .size irq_clear_stack_below, . - irq_clear_stack_below

    .section .bss
    .align 2
irq_handler_ra:
    .space 4
irq_loop_sp:
    .space 4
