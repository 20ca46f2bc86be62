/* A guest's objects linked as a Linux mipsel program, the same object code run under a
   user-mode emulator: its entry and its output through the Linux system calls. Include it in a
   .S file, which sets noreorder. */
#ifndef VELKO3_LINUX_PROGRAM_H
#define VELKO3_LINUX_PROGRAM_H

#define LINUX_SYS_EXIT 4001
#define LINUX_SYS_WRITE 4004
#define LINUX_STDOUT 1

/* linux_entry main, args: __start calls main, with argc and argv from the stack the kernel set
   up when args is 1, else with argc 0 as the guests' crt0 calls it; main's result is the exit
   status. */
    .macro linux_entry main, args
    .text
    .globl __start
    .type __start, @function
    .ent __start
__start:
    .if \args
    lw    $a0, 0($sp)            # argc
    addiu $a1, $sp, 4            # argv
    .endif
    addiu $sp, $sp, -24          # argument area for main, 8-byte aligned
    jal   \main
    .if \args
    nop
    .else
    move  $a0, $zero             # delay slot: argc 0
    .endif
    move  $a0, $v0
    li    $v0, LINUX_SYS_EXIT
    syscall
    .end __start
    .size __start, . - __start
    .endm

/* linux_write_stdout: writes a2 bytes from a1 to standard output and returns. */
    .macro linux_write_stdout
    li    $a0, LINUX_STDOUT
    li    $v0, LINUX_SYS_WRITE
    syscall
    jr    $ra
    nop
    .endm

#endif
