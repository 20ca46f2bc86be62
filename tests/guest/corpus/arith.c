/* Integer arithmetic the R3000 does in pieces: 64-bit sums, products and shifts, 32-bit
   division (with GCC's divide-by-zero trap check), sign and zero extension, comparisons. */
#include "guest.h"

typedef unsigned long long u64;
typedef long long s64;

/* Read through volatiles so that GCC cannot fold the operations at compile time. */
static volatile int signed_inputs[] = {7, -7, 100, -100, 0x7FFFFFFF, -0x7FFFFFFF - 1, 1, -1, 12345, -3};
static volatile unsigned unsigned_inputs[] = {3, 0xFFFFFFFFu, 0x80000000u, 10, 1, 0x12345678u, 65535, 17};
static volatile signed char bytes_in[] = {-128, -1, 0, 1, 127, -77};
static volatile short halves_in[] = {-32768, -2, 0, 2, 32767, 1234};

GUEST_NOINLINE static unsigned divide_all(void)
{
    unsigned h = 0;
    const int n = (int)(sizeof signed_inputs / sizeof signed_inputs[0]);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            /* Each volatile is read once per pair, so the test below and both divisions see the
               same values. */
            int a = signed_inputs[i], b = signed_inputs[j];
            /* INT_MIN / -1 overflows: leave it out. */
            if (b == 0 || (a == -0x7FFFFFFF - 1 && b == -1))
                continue;
            /* Quotients truncate toward zero and the remainder takes the dividend's sign: -100 / 7
               gives -14 and -2. Multiplying by 31 first makes the order of the results count. */
            h = h * 31 + (unsigned)(a / b);
            h = h * 31 + (unsigned)(a % b);
        }
    }
    return h;
}

GUEST_NOINLINE static unsigned divide_unsigned(void)
{
    unsigned h = 0;
    const int n = (int)(sizeof unsigned_inputs / sizeof unsigned_inputs[0]);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            unsigned a = unsigned_inputs[i], b = unsigned_inputs[j];
            /* There is no zero check here, so the table must stay free of zeros. Inputs with the
               top bit set tell unsigned from signed division: 0xFFFFFFFF / 3 is 1431655765, while
               -1 / 3 would be 0. */
            h = h * 33 + a / b + a % b;
        }
    }
    return h;
}

/* Division by constants: GCC multiplies by a magic number and keeps the high word. */
GUEST_NOINLINE static unsigned divide_by_constants(int v)
{
    unsigned u = (unsigned)v;
    /* The same bits are divided as signed and as unsigned: for -12345, v % 10 is -5, but u is
       4294954951 and u % 1000 is 951. */
    return (unsigned)(v / 7) + (unsigned)(v % 10) * 3 + u / 3 + (u % 1000) * 5 + (unsigned)(v / -16);
}

GUEST_NOINLINE static u64 mul64(u64 a, u64 b) { return a * b; }
GUEST_NOINLINE static s64 muls64(int a, int b) { return (s64)a * b; }
/* The mask keeps the count below 64, beyond which a C shift is undefined; wide_math counts up to
   69, so 66 shifts by 2 and 69 by 5. */
GUEST_NOINLINE static u64 shl64(u64 v, unsigned n) { return v << (n & 63); }
GUEST_NOINLINE static u64 shr64(u64 v, unsigned n) { return v >> (n & 63); }
GUEST_NOINLINE static s64 sar64(s64 v, unsigned n) { return v >> (n & 63); }

/* The product binds before the XOR, so the halves are not interchangeable: high 2 and low 1 give 1
   ^ 6 = 7, high 1 and low 2 give 2 ^ 3 = 1. */
static unsigned fold64(u64 v) { return (unsigned)v ^ (unsigned)(v >> 32) * 3; }

GUEST_NOINLINE static unsigned wide_math(void)
{
    u64 acc = 0x0123456789ABCDEFull;
    unsigned h = 0;
    for (unsigned i = 0; i < 70; i += 3) {
        /* acc carries over between rounds, so a wrong carry or partial product spreads into the
           later ones. */
        acc = mul64(acc, 0x5851F42D4C957F2Dull) + 0x14057B7EF767814Full;
        h = h * 7 + fold64(shl64(acc, i)) + fold64(shr64(acc, i)) + fold64((u64)sar64((s64)acc, i));
        h += fold64((u64)muls64((int)(acc >> 17), -(int)(i * 1000 + 1)));
        /* This and the next test read the same 64 bits as unsigned and as signed. They part near
           the limit: -1000 passes the first and fails the second. */
        if (acc > 0x8000000000000000ull)
            h ^= 0x5A5A5A5A;
        if ((s64)acc < -1000)
            h += 11;
    }
    return h;
}

GUEST_NOINLINE static unsigned extensions(void)
{
    unsigned h = 0;
    for (unsigned i = 0; i < sizeof bytes_in; i++) {
        int s = bytes_in[i];
        /* The cast to unsigned char forces zero extension where s is sign extended: -77 gives s =
           -77 and z = 179. */
        unsigned z = (unsigned char)bytes_in[i];
        h = h * 5 + (unsigned)s + z * 7;
    }
    for (unsigned i = 0; i < sizeof halves_in / sizeof halves_in[0]; i++) {
        int s = halves_in[i];
        unsigned z = (unsigned short)halves_in[i];
        h = h * 5 + (unsigned)s + z * 7;
    }
    return h;
}

GUEST_NOINLINE static unsigned comparisons(void)
{
    unsigned bits = 0;
    const int n = (int)(sizeof signed_inputs / sizeof signed_inputs[0]);
    for (int i = 0; i + 1 < n; i++) {
        int a = signed_inputs[i], b = signed_inputs[i + 1];
        unsigned ua = (unsigned)a, ub = (unsigned)b;
        /* Four outcomes shift in as one group, then up to 7 is added. The pair -7, 100 gives 1, 0,
           1, 1: less as signed, not less as unsigned. */
        bits = (bits << 1) ^ (unsigned)(a < b);
        bits = (bits << 1) ^ (unsigned)(ua < ub);
        bits = (bits << 1) ^ (unsigned)(a <= -7);
        bits = (bits << 1) ^ (unsigned)(ua >= 100);
        bits += (unsigned)(a > 0) + (unsigned)(a >= 0) * 2 + (unsigned)(a == b) * 4;
    }
    return bits;
}

GUEST_NOINLINE static unsigned variable_shifts(unsigned v)
{
    unsigned h = 0;
    for (unsigned s = 0; s < 32; s += 5)
        h += (v << s) ^ (v >> s) ^ (unsigned)((int)v >> s);
    return h;
}

int main(void)
{
    guest_results[0] = divide_all();
    guest_results[1] = divide_unsigned();
    /* One negative and one positive input, so the signed divisions round from both sides of zero. */
    guest_results[2] = divide_by_constants(-12345) ^ divide_by_constants(987654);
    guest_results[3] = wide_math();
    guest_results[4] = extensions();
    guest_results[5] = comparisons();
    guest_results[6] = variable_shifts(0x80000001u) + variable_shifts(0x0F0F1234u);
    return (int)guest_checksum();
}
