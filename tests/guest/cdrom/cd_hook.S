# The exception-exit record's resume site for the CD-ROM guests: the word at P + 8 is the jal
# that names the game's own handler. The site is never called.

    .set noreorder
    .text
    .globl cd_hook_site
    .type cd_hook_site, @function
cd_hook_site:
    addiu $sp, $sp, -24
    sw    $ra, 20($sp)
    .globl cd_hook_resume
cd_hook_resume:
    beq   $a0, $zero, 1f           # P
    nop                            # P + 4
    jal   cd_game_handler          # P + 8
    nop
1:  lw    $ra, 20($sp)
    nop                            # load delay
    jr    $ra
    addiu $sp, $sp, 24
    .size cd_hook_site, . - cd_hook_site
