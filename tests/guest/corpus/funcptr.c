/* Calls through function pointers: tables in rodata and data, callbacks, pointers returned
   by functions and kept in structs, and recursion through a pointer. */
#include "guest.h"

typedef unsigned (*binary_fn)(unsigned, unsigned);

GUEST_NOINLINE static unsigned op_add(unsigned a, unsigned b) { return a + b; }
GUEST_NOINLINE static unsigned op_sub(unsigned a, unsigned b) { return a - b; }
GUEST_NOINLINE static unsigned op_mul(unsigned a, unsigned b) { return a * b; }
GUEST_NOINLINE static unsigned op_xor(unsigned a, unsigned b) { return a ^ b; }
GUEST_NOINLINE static unsigned op_mix(unsigned a, unsigned b) { return (a << 5) + (b >> 3) + 7; }

static const binary_fn const_ops[] = {op_add, op_sub, op_mul, op_xor, op_mix};
/* The same functions in reverse order, in writable memory because main replaces an entry between
   folds. */
static binary_fn mutable_ops[] = {op_mix, op_xor, op_mul, op_sub, op_add};

#define OP_COUNT (sizeof const_ops / sizeof const_ops[0])

/* Goes through the table three times, feeding each result to the next call, so order matters. With
   const_ops and seed 1 the first pass gives 2, 0, 0, 4, 135. A count of 0 returns the seed. */
GUEST_NOINLINE static unsigned fold(const binary_fn *ops, unsigned count, unsigned seed)
{
    unsigned acc = seed;
    for (unsigned i = 0; i < count * 3; i++)
        acc = ops[i % count](acc, i + 1);
    return acc;
}

typedef int (*compare_fn)(const void *, const void *);

static int ascending(const void *a, const void *b)
{
    int x = *(const int *)a, y = *(const int *)b;
    /* Comparing instead of subtracting avoids overflow for values far apart. */
    return (x > y) - (x < y);
}

static int by_low_nibble(const void *a, const void *b)
{
    int x = *(const int *)a & 15, y = *(const int *)b & 15;
    /* Equal nibbles fall back to the full value, so -48, 0 and 64, all with nibble 0, come out in
       that order. A negative number uses its two's complement bits: -3 & 15 is 13. */
    return x != y ? x - y : ascending(a, b);
}

GUEST_NOINLINE static void sort_ints(int *a, int n, compare_fn cmp)
{
    for (int i = 1; i < n; i++) {
        int v = a[i];
        int j = i;
        /* The comparison takes the saved copy v, as a[j] may already be overwritten by the shift.
           The strict test leaves equal elements in their order. */
        while (j > 0 && cmp(&a[j - 1], &v) > 0) {
            a[j] = a[j - 1];
            j--;
        }
        a[j] = v;
    }
}

GUEST_NOINLINE static binary_fn pick(unsigned selector)
{
    /* Odd selectors give op_mix; even ones index the table modulo 5, so 6 gives op_sub. */
    return selector & 1 ? op_mix : const_ops[selector % OP_COUNT];
}

struct counter {
    unsigned value;
    void (*step)(struct counter *);
};

static void step_up(struct counter *c) { c->value += 3; }
static void step_double(struct counter *c) { c->value = c->value * 2 + 1; }

/* Recursion where every call goes through a pointer kept in a volatile variable, so that the
   compiler cannot see the callee. */
static unsigned countdown(unsigned n);
static unsigned (*volatile countdown_ptr)(unsigned) = countdown;

GUEST_NOINLINE static unsigned countdown(unsigned n)
{
    /* The addition waits for the inner call, so each level keeps its stack frame; the zero test
       stops n - 1 from wrapping. */
    return n == 0 ? 0 : n + countdown_ptr(n - 1);
}

int main(void)
{
    guest_results[0] = fold(const_ops, OP_COUNT, 1);
    guest_results[1] = fold(mutable_ops, OP_COUNT, 2);
    /* op_mul gives way to op_add, so the next fold must load the pointer from the table afresh. */
    mutable_ops[2] = op_add;
    guest_results[2] = fold(mutable_ops, OP_COUNT, 3);

    int values[] = {34, -3, 17, 0, 99, -48, 5, 21, 64, 13};
    const int n = (int)(sizeof values / sizeof values[0]);
    sort_ints(values, n, ascending);
    unsigned h = 0;
    for (int i = 0; i < n; i++)
        h = h * 37 + (unsigned)values[i];
    guest_results[3] = h;
    /* This sort starts from the ascending array, and h runs on, so result 4 depends on both
       orders. */
    sort_ints(values, n, by_low_nibble);
    for (int i = 0; i < n; i++)
        h = h * 37 + (unsigned)values[i];
    guest_results[4] = h;

    unsigned p = 0;
    for (unsigned s = 0; s < 8; s++)
        p = pick(s)(p + s, s * 11);
    guest_results[5] = p;

    struct counter counters[2] = {{1, step_up}, {1, step_double}};
    /* After five rounds the first counter is 1 + 5 * 3 = 16 and the second has gone 3, 7, 15, 31,
       63. */
    for (int round = 0; round < 5; round++) {
        for (int i = 0; i < 2; i++)
            counters[i].step(&counters[i]);
    }
    guest_results[6] = counters[0].value;
    guest_results[7] = counters[1].value;

    /* The sum of 1 to 50, 1275. */
    guest_results[8] = countdown_ptr(50);
    return (int)guest_checksum();
}
