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
