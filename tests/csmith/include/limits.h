/* <limits.h> for the freestanding guest: GCC's own, told that no C library stands behind it. */
#ifndef VELKO3_GUEST_LIMITS_H
#define VELKO3_GUEST_LIMITS_H
#define _LIBC_LIMITS_H_
#include_next <limits.h>
#endif
