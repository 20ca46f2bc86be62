# The saving game's exception-exit resume site, whose jal names its VBlank handler.

#include "guest_asm.h"

    .set noreorder
    .text
    exception_resume_site save_play, save_play_vblank_handler
