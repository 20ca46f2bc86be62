/* <assert.h> for the freestanding guest: a failed assertion stops the run at a BREAK, which
   both the recompiled and the interpreted run report as a halt. */
#ifndef VELKO3_GUEST_ASSERT_H
#define VELKO3_GUEST_ASSERT_H
#define assert(condition) ((condition) ? (void)0 : __builtin_trap())
#endif
