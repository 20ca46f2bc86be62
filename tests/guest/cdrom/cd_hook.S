# The exception-exit record's resume site for the CD-ROM guests, whose jal names the game's own
# handler.

#include "guest_asm.h"

    .set noreorder
    .text
    exception_resume_site cd, cd_game_handler
