/* The freestanding runtime of the test guests: the memory and string functions GCC expects,
   and the result words every guest fills before returning their checksum from main. */
#ifndef VELKO3_GUEST_H
#define VELKO3_GUEST_H

#include <stddef.h>

#define GUEST_RESULT_COUNT 16
#define GUEST_NOINLINE __attribute__((noinline))

/* A host that runs a guest can read these words as well as main's return value. */
extern volatile unsigned guest_results[GUEST_RESULT_COUNT];

/* FNV-1a over all result words, unused ones included (crt0 zeroes them). */
unsigned guest_checksum(void);

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int value, size_t n);
int memcmp(const void *a, const void *b, size_t n);
int strcmp(const char *a, const char *b);
size_t strlen(const char *s);

/* There is no libgcc: the toolchain's copy is built for a later MIPS revision than the R3000
   (its 64-bit division uses clz and mul). libguest has the 64-bit shifts GCC calls at -Os and
   the 64-bit division and remainder; guests avoid the bit-counting builtins. */
long long __ashldi3(long long value, int shift);
long long __lshrdi3(long long value, int shift);
long long __ashrdi3(long long value, int shift);
unsigned long long __udivdi3(unsigned long long n, unsigned long long d);
unsigned long long __umoddi3(unsigned long long n, unsigned long long d);
long long __divdi3(long long n, long long d);
long long __moddi3(long long n, long long d);

/* report.c, guest only: writes value as `digits` upper-case hex digits and a terminating
   zero, returning the end; and the result words and main's result printed through the BIOS
   (crt0 calls it after main and returns what it returns, main's result). */
char *guest_format_hex(char *out, unsigned value, int digits);
unsigned guest_report(unsigned main_result);

#endif
