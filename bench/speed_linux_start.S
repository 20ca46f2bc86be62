# Entry of the speed kernels' guest object linked as a Linux mipsel program, so that the
# benchmark can time the same object code under a user-mode emulator: main gets argc and argv,
# and its result is the exit status.

#include "linux_program.h"

    .set noreorder

    linux_entry speed_linux_main, 1

    .globl speed_linux_write     # (text, length) to standard output
    .type speed_linux_write, @function
    .ent speed_linux_write
speed_linux_write:
    move  $a2, $a1
    move  $a1, $a0
    linux_write_stdout
    .end speed_linux_write
    .size speed_linux_write, . - speed_linux_write
