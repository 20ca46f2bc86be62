# The sample's exception-exit resume site, whose jal names its VBlank handler.

#include "guest_asm.h"

    .set noreorder
    .text
    exception_resume_site sample, sample_vblank_handler
