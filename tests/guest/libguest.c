/* What GCC's freestanding output calls. Built with -fno-tree-loop-distribute-patterns so that
   GCC does not turn these loops back into calls to themselves. */
#include "guest.h"

void *memcpy(void *dst, const void *src, size_t n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    /* Whole words when both sides are aligned alike: struct copies are mostly that. */
    if ((((size_t)d | (size_t)s) & 3) == 0) {
        for (; n >= 4; n -= 4, d += 4, s += 4)
            *(unsigned *)d = *(const unsigned *)s;
    }
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    if (d <= s || d >= s + n)
        return memcpy(dst, src, n);
    while (n--)
        d[n] = s[n];
    return dst;
}

void *memset(void *dst, int value, size_t n)
{
    unsigned char *d = dst;
    while (n--)
        *d++ = (unsigned char)value;
    return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const unsigned char *x = a;
    const unsigned char *y = b;
    for (; n; n--, x++, y++) {
        if (*x != *y)
            return *x < *y ? -1 : 1;
    }
    return 0;
}

int strcmp(const char *a, const char *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return (unsigned char)*a - (unsigned char)*b;
}

size_t strlen(const char *s)
{
    const char *p = s;
    while (*p)
        p++;
    return (size_t)(p - s);
}

/* 64-bit shifts, which GCC leaves to libgcc at -Os. Worked on 32-bit halves so that they
   cannot compile into calls to themselves. */
union guest_dword {
    unsigned long long all;
    struct {
        unsigned lo;
        unsigned hi;
    } w;
};

long long __ashldi3(long long value, int shift)
{
    union guest_dword u = {(unsigned long long)value}, r;
    if (shift == 0)
        return value;
    if (shift >= 32) {
        r.w.lo = 0;
        r.w.hi = u.w.lo << (shift - 32);
    } else {
        r.w.lo = u.w.lo << shift;
        r.w.hi = (u.w.hi << shift) | (u.w.lo >> (32 - shift));
    }
    return (long long)r.all;
}

long long __lshrdi3(long long value, int shift)
{
    union guest_dword u = {(unsigned long long)value}, r;
    if (shift == 0)
        return value;
    if (shift >= 32) {
        r.w.hi = 0;
        r.w.lo = u.w.hi >> (shift - 32);
    } else {
        r.w.hi = u.w.hi >> shift;
        r.w.lo = (u.w.lo >> shift) | (u.w.hi << (32 - shift));
    }
    return (long long)r.all;
}

long long __ashrdi3(long long value, int shift)
{
    union guest_dword u = {(unsigned long long)value}, r;
    if (shift == 0)
        return value;
    if (shift >= 32) {
        r.w.hi = (unsigned)((int)u.w.hi >> 31);
        r.w.lo = (unsigned)((int)u.w.hi >> (shift - 32));
    } else {
        r.w.hi = (unsigned)((int)u.w.hi >> shift);
        r.w.lo = (u.w.lo >> shift) | (u.w.hi << (32 - shift));
    }
    return (long long)r.all;
}

/* 64-bit division and remainder, which GCC leaves to libgcc. Shift and subtract on the halves,
   one quotient bit a step, so that no 64-bit division (a call to these very functions) and no
   instruction beyond the R3000's is needed; a divisor and dividend that fit 32 bits take the
   divide unit. Division by zero gives what divu gives: an all-ones quotient, the dividend as
   remainder. */
static unsigned long long udivmod64(unsigned long long n, unsigned long long d, unsigned long long *remainder)
{
    union guest_dword num = {n}, den = {d}, q = {0}, r = {0};
    if (den.w.hi == 0 && num.w.hi == 0) {
        if (den.w.lo == 0) {
            *remainder = n;
            return ~0ull;
        }
        *remainder = num.w.lo % den.w.lo;
        return num.w.lo / den.w.lo;
    }
    if (den.w.hi == 0 && den.w.lo == 0) {
        *remainder = n;
        return ~0ull;
    }
    for (int bit = 63; bit >= 0; bit--) {
        /* r = r << 1 | bit `bit` of n */
        r.w.hi = (r.w.hi << 1) | (r.w.lo >> 31);
        r.w.lo = (r.w.lo << 1) | ((bit >= 32 ? num.w.hi >> (bit - 32) : num.w.lo >> bit) & 1u);
        if (r.w.hi > den.w.hi || (r.w.hi == den.w.hi && r.w.lo >= den.w.lo)) {
            const unsigned borrow = r.w.lo < den.w.lo;
            r.w.lo -= den.w.lo;
            r.w.hi -= den.w.hi + borrow;
            if (bit >= 32)
                q.w.hi |= 1u << (bit - 32);
            else
                q.w.lo |= 1u << bit;
        }
    }
    *remainder = r.all;
    return q.all;
}

unsigned long long __udivdi3(unsigned long long n, unsigned long long d)
{
    unsigned long long r;
    return udivmod64(n, d, &r);
}

unsigned long long __umoddi3(unsigned long long n, unsigned long long d)
{
    unsigned long long r;
    udivmod64(n, d, &r);
    return r;
}

/* Truncating toward zero: the quotient is negative when the signs differ, the remainder takes
   the dividend's sign. */
long long __divdi3(long long n, long long d)
{
    const unsigned long long un = n < 0 ? -(unsigned long long)n : (unsigned long long)n;
    const unsigned long long ud = d < 0 ? -(unsigned long long)d : (unsigned long long)d;
    unsigned long long r;
    const unsigned long long q = udivmod64(un, ud, &r);
    return (long long)((n < 0) != (d < 0) ? -q : q);
}

long long __moddi3(long long n, long long d)
{
    const unsigned long long un = n < 0 ? -(unsigned long long)n : (unsigned long long)n;
    const unsigned long long ud = d < 0 ? -(unsigned long long)d : (unsigned long long)d;
    unsigned long long r;
    udivmod64(un, ud, &r);
    return (long long)(n < 0 ? -r : r);
}
