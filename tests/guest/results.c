/* The result words and their checksum. Kept apart from libguest so that the host build of a
   guest (the oracle for its expected result) can use it with the host's own C library. */
#include "guest.h"

volatile unsigned guest_results[GUEST_RESULT_COUNT];

#define FNV_OFFSET 2166136261u
#define FNV_PRIME 16777619u

unsigned guest_checksum(void)
{
    unsigned h = FNV_OFFSET;
    for (int i = 0; i < GUEST_RESULT_COUNT; i++) {
        unsigned v = guest_results[i];
        for (int b = 0; b < 4; b++) {
            h = (h ^ (v & 0xFFu)) * FNV_PRIME;
            v >>= 8;
        }
    }
    return h;
}
