/* <string.h> for the freestanding guest: the functions libguest has. */
#ifndef VELKO3_GUEST_STRING_H
#define VELKO3_GUEST_STRING_H
#include "guest.h"
#endif
