/* The part of <stdio.h> that generated random programs use, for the freestanding guest. */
#ifndef VELKO3_GUEST_STDIO_H
#define VELKO3_GUEST_STDIO_H
#include "guest_printf.h"
#endif
