/* Counted, conditional and nested loops, with early exits and loops over arrays. */
#include "guest.h"

/* Small integer loops whose results main stores in guest_results before returning guest_checksum.
   Two arrays carry state between steps: count_primes leaves its marks in composite for the closing
   count of zeros, and insertion_sort orders unsorted in place before it is hashed and weighted.
   Moving those steps would change the results. */
#define SIEVE_LIMIT 400

static unsigned char composite[SIEVE_LIMIT];   /* bss */
static int unsorted[] = {41, -7, 1000, 3, 3, -250, 77, 12, 0, 9, -1, 512, 64, -64, 5, 31};
static const unsigned short weights[] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

GUEST_NOINLINE static unsigned count_primes(unsigned limit)
{
    unsigned count = 0;
    for (unsigned i = 2; i < limit; i++) {
        if (composite[i])
            continue;
        count++;
        /* Smaller multiples of i already have a smaller prime factor and are marked, so 7 starts
           at 49. */
        for (unsigned j = i * i; j < limit; j += i)
            composite[j] = 1;
    }
    return count;
}

/* n must be at least 1, as 0 would halve to 0 forever. */
GUEST_NOINLINE static unsigned collatz_steps(unsigned n)
{
    unsigned steps = 0;
    while (n != 1) {
        n = (n & 1) ? 3 * n + 1 : n >> 1;
        steps++;
    }
    return steps;
}

GUEST_NOINLINE static unsigned gcd(unsigned a, unsigned b)
{
    while (b != 0) {
        /* When a < b the first round just swaps them: (72, 96) goes to (96, 72), (72, 24), (24, 0)
           and gives 24. */
        unsigned t = a % b;
        a = b;
        b = t;
    }
    return a;
}

GUEST_NOINLINE static void insertion_sort(int *a, int n)
{
    for (int i = 1; i < n; i++) {
        int v = a[i];
        /* j is signed because it reaches -1 when v is the smallest so far. */
        int j = i - 1;
        while (j >= 0 && a[j] > v) {
            a[j + 1] = a[j];
            j--;
        }
        a[j + 1] = v;
    }
}

/* Nested loops with break and continue at both levels. */
GUEST_NOINLINE static unsigned lattice_walk(int n)
{
    unsigned total = 0;
    for (int y = 0; y < n; y++) {
        if (y % 3 == 2)
            continue;
        for (int x = 0; x < n; x++) {
            /* The row ends at x = y ^ 5, which for y = 4 is x = 1; a partner of 20 or more leaves
               the row whole. */
            if ((x ^ y) == 5)
                break;
            if (x & 1)
                continue;
            total += (unsigned)(x * 7 + y * 13);
        }
        /* For n = 20 the total reaches 5693 after row 15, and the walk stops there. */
        if (total > 5000)
            break;
    }
    return total;
}

GUEST_NOINLINE static unsigned reverse_bits(unsigned v)
{
    unsigned r = 0;
    int i = 32;
    do {
        r = (r << 1) | (v & 1);
        v >>= 1;
    } while (--i);
    return r;
}

static unsigned weighted_sum(const unsigned short *w, const int *v, int n)
{
    unsigned s = 0;
    for (int i = n - 1; i >= 0; i--)
        s += (unsigned)(w[i] * v[i]);
    return s;
}

int main(void)
{
    guest_results[0] = count_primes(SIEVE_LIMIT);

    unsigned longest = 0, longest_at = 0;
    for (unsigned n = 1; n < 60; n++) {
        unsigned s = collatz_steps(n);
        /* The strict comparison keeps the smallest start among equals: 54 with 112 steps. */
        if (s > longest) {
            longest = s;
            longest_at = n;
        }
    }
    guest_results[1] = longest;
    guest_results[2] = longest_at;

    unsigned g = 0;
    for (unsigned a = 12; a < 200; a += 17)
        g += gcd(a * 6, 84 + a);
    guest_results[3] = g;

    const int n = (int)(sizeof unsorted / sizeof unsorted[0]);
    insertion_sort(unsorted, n);
    unsigned order = 0;
    for (int i = 0; i < n; i++)
        order = order * 31 + (unsigned)unsorted[i];
    guest_results[4] = order;
    guest_results[5] = (unsigned)unsorted[0];
    guest_results[6] = (unsigned)unsorted[n - 1];

    guest_results[7] = lattice_walk(20);
    guest_results[8] = reverse_bits(0x12345678u);
    guest_results[9] = weighted_sum(weights, unsorted, n);

    unsigned zeros = 0;
    /* Entries 0 and 1 are never marked, so this gives the prime count plus 2. */
    for (unsigned i = 0; i < SIEVE_LIMIT; i++)
        zeros += composite[i] == 0;
    guest_results[10] = zeros;
    return (int)guest_checksum();
}
