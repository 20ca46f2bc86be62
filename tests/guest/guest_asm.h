/* Assembly pieces that several guests share; include it in a .S file, which sets noreorder. */
#ifndef VELKO3_GUEST_ASM_H
#define VELKO3_GUEST_ASM_H

/* guest_entry [report]: _start as the host calls it, like a function, with sp already set and
   ra pointing back into the host. It zeroes the bss, calls main (with argc 0), then, when a
   report function is named, hands it main's result (guest_report prints the results through
   the BIOS and hands the result back) and returns v0. It never touches sp beyond its own frame:
   16 bytes of argument area for main and ra, 8-byte aligned. Place it in .text.entry so that
   it comes first, at the load address. */
    .macro guest_entry report
    .globl _start
    .type _start, @function
    .ent _start
_start:
    addiu $sp, $sp, -24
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
    .ifnb \report
    jal   \report
    move  $a0, $v0               # delay slot: main's result
    .endif
    lw    $ra, 20($sp)
    nop                          # load delay
    jr    $ra
    addiu $sp, $sp, 24           # delay slot
    .end _start
    .size _start, . - _start
    .endm

/* exception_resume_site prefix, handler: the resume point P that a guest's exception-exit
   record names, as <prefix>_hook_resume: the word at P + 8 is the jal that names the game's
   handler, which is how the runtime finds it. The site, <prefix>_hook_site, is never called;
   it is code only for the record's sake. */
    .macro exception_resume_site prefix, handler
    .globl \prefix\()_hook_site
    .type \prefix\()_hook_site, @function
\prefix\()_hook_site:
    addiu $sp, $sp, -24
    sw    $ra, 20($sp)
    .globl \prefix\()_hook_resume
\prefix\()_hook_resume:
    beq   $a0, $zero, 1f           # P
    nop                            # P + 4
    jal   \handler                 # P + 8
    nop
1:  lw    $ra, 20($sp)
    nop                            # load delay
    jr    $ra
    addiu $sp, $sp, 24
    .size \prefix\()_hook_site, . - \prefix\()_hook_site
    .endm

#endif
