# Entry of the speed kernels' guest object linked as a Linux mipsel program, so that the
# benchmark can time the same object code under a user-mode emulator: main gets argc and argv
# from the stack the kernel set up, and its result is the exit status.

    .set noreorder

    .text
    .globl __start
    .type __start, @function
    .ent __start
__start:
    lw    $a0, 0($sp)            # argc
    addiu $a1, $sp, 4            # argv
    addiu $sp, $sp, -24          # argument area for main, 8-byte aligned
    jal   speed_linux_main
    nop
    move  $a0, $v0
    li    $v0, 4001              # exit
    syscall
    .end __start
    .size __start, . - __start

    .globl speed_linux_write     # (text, length) to standard output
    .type speed_linux_write, @function
    .ent speed_linux_write
speed_linux_write:
    move  $a2, $a1
    move  $a1, $a0
    li    $a0, 1
    li    $v0, 4004              # write
    syscall
    jr    $ra
    nop
    .end speed_linux_write
    .size speed_linux_write, . - speed_linux_write
