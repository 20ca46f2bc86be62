# Opens 1,000 events with a callback (B0 0x08, mode 0x1000), enables them (B0 0x0C), then calls
# DeliverEvent (B0 0x07) for their class in an endless loop; no VBlank ever runs the callbacks.
# The host's queue of pending callbacks must stay bounded.

    .set noreorder
    .set noat

    .equ EVENTS, 1000
    .equ EVENT_CLASS, 0xF2000003
    .equ EVENT_SPEC, 2
    .equ MODE_CALLBACK, 0x1000

    .section .text.entry, "ax", @progbits
    .globl _start
    .type _start, @function
_start:
    addiu $sp, $sp, -16
    sw    $ra, 12($sp)
    sw    $s0, 8($sp)
    li    $s1, 0xB0                 # the B0 vector
    li    $s0, EVENTS
open_next:
    li    $a0, EVENT_CLASS
    li    $a1, EVENT_SPEC
    li    $a2, MODE_CALLBACK
    la    $a3, callback
    jalr  $s1
    li    $t1, 0x08                 # OpenEvent
    move  $a0, $v0
    jalr  $s1
    li    $t1, 0x0C                 # EnableEvent
    addiu $s0, $s0, -1
    bne   $s0, $zero, open_next
    nop
deliver:
    li    $a0, EVENT_CLASS
    li    $a1, EVENT_SPEC
    jalr  $s1
    li    $t1, 0x07                 # DeliverEvent
    b     deliver
    nop

    .text
    .type callback, @function
callback:
    jr    $ra
    nop
