/* Integer corners of the R3000: every shift kind at every amount, the high words of signed
   and unsigned products, division by zero and INT_MIN / -1 (this program is built without
   GCC's zero-division trap, so the divide unit's own results come out), and unaligned word
   loads and stores (lwl/lwr, swl/swr) at all four byte offsets. */
#include "guest.h"

#define INT_MIN_VALUE (-0x7FFFFFFF - 1)

#ifdef __mips__
/* The divide unit itself; GCC reads lo and hi of one div. */
#define SDIV(a, b) ((a) / (b))
#define SREM(a, b) ((a) % (b))
#define UDIV(a, b) ((a) / (b))
#define UREM(a, b) ((a) % (b))
#else
/* The host would trap where the R3000 gives fixed results: lo = -1 (or 1 for a negative
   dividend) and hi = the dividend for a zero divisor, lo = INT_MIN and hi = 0 for
   INT_MIN / -1. */
static int SDIV(int a, int b)
{
    if (b == 0)
        return a < 0 ? 1 : -1;
    if (a == INT_MIN_VALUE && b == -1)
        return INT_MIN_VALUE;
    return a / b;
}
static int SREM(int a, int b)
{
    if (b == 0)
        return a;
    if (a == INT_MIN_VALUE && b == -1)
        return 0;
    return a % b;
}
static unsigned UDIV(unsigned a, unsigned b) { return b ? a / b : 0xFFFFFFFFu; }
static unsigned UREM(unsigned a, unsigned b) { return b ? a % b : a; }
#endif

/* Read through volatiles so that GCC cannot fold the operations at compile time. */
static volatile unsigned shift_inputs[] = {0x80000001u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x12345678u, 1, 0};
static volatile int signed_corners[] = {
    INT_MIN_VALUE, INT_MIN_VALUE + 1, -0x10000, -65535, -7, -2, -1, 0, 1, 2, 7, 0xFFFF, 0x10000, 0x7FFFFFFF,
};
static volatile unsigned unsigned_corners[] = {
    0, 1, 2, 3, 0xFFFF, 0x10000, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu,
};

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

static unsigned mix(unsigned h, unsigned v) { return (h ^ v) * 16777619u; }

/* sllv, srlv and srav with the amount in a register, 0 to 31 and again with bit 5 set. */
GUEST_NOINLINE static unsigned variable_shift(unsigned kind)
{
    unsigned h = 2166136261u;
    for (unsigned i = 0; i < COUNT(shift_inputs); i++) {
        unsigned v = shift_inputs[i];
        for (unsigned s = 0; s < 64; s++) {
            unsigned amount = s;
#ifdef __mips__
            /* The instruction masks the amount itself; C leaves amounts above 31 undefined. */
            unsigned r;
            if (kind == 0)
                __asm__("sllv %0, %1, %2" : "=r"(r) : "r"(v), "r"(amount));
            else if (kind == 1)
                __asm__("srlv %0, %1, %2" : "=r"(r) : "r"(v), "r"(amount));
            else
                __asm__("srav %0, %1, %2" : "=r"(r) : "r"(v), "r"(amount));
#else
            amount &= 31;
            unsigned r = kind == 0 ? v << amount : kind == 1 ? v >> amount : (unsigned)((int)v >> amount);
#endif
            h = mix(h, r);
        }
    }
    return h;
}

/* sll, srl and sra with every immediate amount. */
#define SHIFT_STEP(n) h = mix(mix(mix(h, v << (n)), v >> (n)), (unsigned)((int)v >> (n)));
#define SHIFT_STEPS_8(n) SHIFT_STEP(n) SHIFT_STEP(n + 1) SHIFT_STEP(n + 2) SHIFT_STEP(n + 3) \
                         SHIFT_STEP(n + 4) SHIFT_STEP(n + 5) SHIFT_STEP(n + 6) SHIFT_STEP(n + 7)

GUEST_NOINLINE static unsigned constant_shifts(void)
{
    unsigned h = 2166136261u;
    for (unsigned i = 0; i < COUNT(shift_inputs); i++) {
        unsigned v = shift_inputs[i];
        SHIFT_STEPS_8(0) SHIFT_STEPS_8(8) SHIFT_STEPS_8(16) SHIFT_STEPS_8(24)
    }
    return h;
}

GUEST_NOINLINE static unsigned signed_product_high(int a, int b)
{
    return (unsigned)((unsigned long long)((long long)a * b) >> 32);
}

GUEST_NOINLINE static unsigned unsigned_product_high(unsigned a, unsigned b)
{
    return (unsigned)(((unsigned long long)a * b) >> 32);
}

/* Both words of every signed and unsigned product of the corners. */
GUEST_NOINLINE static unsigned products(int use_signed)
{
    unsigned h = 2166136261u;
    if (use_signed) {
        for (unsigned i = 0; i < COUNT(signed_corners); i++) {
            for (unsigned j = 0; j < COUNT(signed_corners); j++) {
                int a = signed_corners[i], b = signed_corners[j];
                h = mix(mix(h, signed_product_high(a, b)), (unsigned)a * (unsigned)b);
            }
        }
    } else {
        for (unsigned i = 0; i < COUNT(unsigned_corners); i++) {
            for (unsigned j = 0; j < COUNT(unsigned_corners); j++) {
                unsigned a = unsigned_corners[i], b = unsigned_corners[j];
                h = mix(mix(h, unsigned_product_high(a, b)), a * b);
            }
        }
    }
    return h;
}

GUEST_NOINLINE static unsigned signed_divisions(void)
{
    unsigned h = 2166136261u;
    for (unsigned i = 0; i < COUNT(signed_corners); i++) {
        for (unsigned j = 0; j < COUNT(signed_corners); j++) {
            int a = signed_corners[i], b = signed_corners[j];
            h = mix(mix(h, (unsigned)SDIV(a, b)), (unsigned)SREM(a, b));
        }
    }
    return h;
}

GUEST_NOINLINE static unsigned unsigned_divisions(void)
{
    unsigned h = 2166136261u;
    for (unsigned i = 0; i < COUNT(unsigned_corners); i++) {
        for (unsigned j = 0; j < COUNT(unsigned_corners); j++) {
            unsigned a = unsigned_corners[i], b = unsigned_corners[j];
            h = mix(mix(h, UDIV(a, b)), UREM(a, b));
        }
    }
    return h;
}

GUEST_NOINLINE static unsigned signed_quotient(int a, int b) { return (unsigned)SDIV(a, b); }
GUEST_NOINLINE static unsigned signed_remainder(int a, int b) { return (unsigned)SREM(a, b); }
GUEST_NOINLINE static unsigned unsigned_quotient(unsigned a, unsigned b) { return UDIV(a, b); }

/* A word at any byte address: GCC emits an lwl/lwr or swl/swr pair. */
struct __attribute__((packed)) unaligned_word {
    unsigned value;
};

GUEST_NOINLINE static unsigned load_unaligned(const unsigned char *p)
{
    return ((const struct unaligned_word *)p)->value;
}

GUEST_NOINLINE static void store_unaligned(unsigned char *p, unsigned value)
{
    ((struct unaligned_word *)p)->value = value;
}

static unsigned char unaligned_buffer[24] __attribute__((aligned(4)));

static void fill_pattern(void)
{
    for (unsigned i = 0; i < sizeof unaligned_buffer; i++)
        unaligned_buffer[i] = (unsigned char)(0x11 * i + 3);
}

/* Words at offsets 0 to 3 of every aligned word of the buffer, and one straddling the end of
   a word pair. */
GUEST_NOINLINE static unsigned unaligned_loads(void)
{
    fill_pattern();
    unsigned h = 2166136261u;
    for (unsigned offset = 0; offset + 4 <= sizeof unaligned_buffer; offset++)
        h = mix(h, load_unaligned(unaligned_buffer + offset));
    return h;
}

/* Each store at its offset into a fresh pattern; the bytes around it must stay. */
GUEST_NOINLINE static unsigned unaligned_stores(void)
{
    unsigned h = 2166136261u;
    for (unsigned offset = 0; offset < 8; offset++) {
        fill_pattern();
        store_unaligned(unaligned_buffer + 4 + offset, 0xA1B2C3D4u ^ offset);
        for (unsigned i = 0; i < sizeof unaligned_buffer; i += 4) {
            unsigned w = unaligned_buffer[i] | (unsigned)unaligned_buffer[i + 1] << 8 |
                         (unsigned)unaligned_buffer[i + 2] << 16 | (unsigned)unaligned_buffer[i + 3] << 24;
            h = mix(h, w);
        }
    }
    return h;
}

/* A store at each offset read back by an unaligned load and by bytes. */
GUEST_NOINLINE static unsigned unaligned_round_trip(void)
{
    unsigned ok = 0;
    for (unsigned offset = 0; offset < 4; offset++) {
        fill_pattern();
        const unsigned value = 0x01020304u * (offset + 5);
        store_unaligned(unaligned_buffer + 8 + offset, value);
        unsigned char *p = unaligned_buffer + 8 + offset;
        unsigned bytes = p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24;
        ok |= (unsigned)(load_unaligned(p) == value) << offset;
        ok |= (unsigned)(bytes == value) << (offset + 4);
        ok |= (unsigned)(p[-1] == (unsigned char)(0x11 * (7 + offset) + 3)) << (offset + 8);
        ok |= (unsigned)(p[4] == (unsigned char)(0x11 * (12 + offset) + 3)) << (offset + 12);
    }
    return ok;
}

int main(void)
{
    guest_results[0] = variable_shift(0);
    guest_results[1] = variable_shift(1);
    guest_results[2] = variable_shift(2);
    guest_results[3] = constant_shifts();
    guest_results[4] = products(1);
    guest_results[5] = products(0);
    guest_results[6] = signed_divisions();
    guest_results[7] = unsigned_divisions();
    /* The fixed results one by one, so a wrong one is plain to see. */
    guest_results[8] = signed_quotient(INT_MIN_VALUE, signed_corners[6]);   /* INT_MIN / -1 */
    guest_results[9] = signed_remainder(INT_MIN_VALUE, signed_corners[6]);
    guest_results[10] = signed_quotient(signed_corners[10], signed_corners[7]) ^
                        (signed_quotient(signed_corners[4], signed_corners[7]) << 4); /* 7 / 0, -7 / 0 */
    guest_results[11] = signed_remainder(signed_corners[4], signed_corners[7]);        /* -7 % 0 */
    guest_results[12] = unsigned_quotient(unsigned_corners[9], unsigned_corners[0]);   /* x / 0u */
    guest_results[13] = unaligned_loads();
    guest_results[14] = unaligned_stores();
    guest_results[15] = unaligned_round_trip();
    return (int)guest_checksum();
}
