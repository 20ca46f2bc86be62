/* Generated random programs include <math.h> but, without floating point, call nothing of it. */
#ifndef VELKO3_GUEST_MATH_H
#define VELKO3_GUEST_MATH_H
#endif
