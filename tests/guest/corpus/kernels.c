/* Small data-processing kernels: checksums over a generated buffer, sorting (insertion sort,
   a recursive quicksort through a comparison callback, a heap sort), binary search over the
   result, and a run-length decoder whose state machine is a dense switch (a jump table). */
#include "guest.h"

/* Each kernel runs over data made by lcg_next, so every run sees the same input, and main keeps a
   checksum, hash, count or flag set of each outcome in guest_results. fill_data must run before
   the checksums, and make_crc_table before crc32_table, which would otherwise look up zeros. The
   sorts work on three copies of values, and lower_bound then searches the ascending copy. The
   decoder is separate: it writes to a local buffer that crc32_table sums up. */
#define DATA_SIZE 512
#define SORT_COUNT 160

static unsigned char data[DATA_SIZE];        /* bss, filled by fill_data */
static unsigned short samples[DATA_SIZE / 2];
static unsigned crc_table[256];
static int values[SORT_COUNT];
static int sorted_a[SORT_COUNT];
static int sorted_b[SORT_COUNT];
static unsigned sorted_c[SORT_COUNT];

static unsigned lcg_state;

static unsigned lcg_next(void)
{
    /* Unsigned wrap-around supplies the modulus 2^32. Bit 0 of the state merely alternates, so
       callers shift the weak low bits away. */
    lcg_state = lcg_state * 1103515245u + 12345u;
    return lcg_state;
}

GUEST_NOINLINE static void fill_data(unsigned seed)
{
    lcg_state = seed;
    for (unsigned i = 0; i < DATA_SIZE; i++)
        data[i] = (unsigned char)(lcg_next() >> 16);
    for (unsigned i = 0; i < DATA_SIZE / 2; i++)
        samples[i] = (unsigned short)(lcg_next() >> 9);
}

GUEST_NOINLINE static void make_crc_table(void)
{
    for (unsigned n = 0; n < 256; n++) {
        unsigned c = n;
        /* Eight steps leave the remainder that one byte contributes, so crc32_table needs one
           lookup per byte. For n = 128, seven plain shifts reach 1 and the eighth gives
           0xEDB88320. */
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

GUEST_NOINLINE static unsigned crc32_table(const unsigned char *p, unsigned n)
{
    unsigned c = 0xFFFFFFFFu;
    while (n--)
        c = crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

/* Bit at a time: must agree with the table version. */
GUEST_NOINLINE static unsigned crc32_bitwise(const unsigned char *p, unsigned n)
{
    unsigned c = 0xFFFFFFFFu;
    for (unsigned i = 0; i < n; i++) {
        c ^= p[i];
        /* 0u - (c & 1) is all ones for a set low bit and zero otherwise, so the polynomial is
           applied without a branch. */
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

GUEST_NOINLINE static unsigned adler32(const unsigned char *p, unsigned n)
{
    unsigned a = 1, b = 0;
    for (unsigned i = 0; i < n; i++) {
        /* Reducing at every byte keeps both sums below 65521, so neither can overflow and each
           fits its half of the result. Empty input gives 1. */
        a = (a + p[i]) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

/* The ones' complement sum of big-endian half-words, folded to 16 bits. */
GUEST_NOINLINE static unsigned internet_checksum(const unsigned char *p, unsigned n)
{
    unsigned sum = 0;
    for (unsigned i = 0; i + 1 < n; i += 2)
        sum += ((unsigned)p[i] << 8) | p[i + 1];
    /* An odd last byte counts as the high half of a word padded with zero; the 511-byte call in
       main takes this path. */
    if (n & 1)
        sum += (unsigned)p[n - 1] << 8;
    /* One fold can carry again: 0x1FFFF becomes 0x10000, and only the second pass gives 1. */
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return ~sum & 0xFFFF;
}

/* Fletcher-32 over half-words, in blocks short enough that the sums cannot overflow. */
GUEST_NOINLINE static unsigned fletcher32(const unsigned short *p, unsigned halves)
{
    unsigned s1 = 0xFFFF, s2 = 0xFFFF;
    while (halves) {
        /* With all words 0xFFFF, the first block takes s2 to 65535 * (1 + 359 + 64620) =
           4258464300, still below 2^32. */
        unsigned block = halves > 359 ? 359 : halves;
        halves -= block;
        do {
            s1 += *p++;
            s2 += s1;
        } while (--block);
        s1 = (s1 & 0xFFFF) + (s1 >> 16);
        s2 = (s2 & 0xFFFF) + (s2 >> 16);
    }
    /* The fold in the loop can leave up to 0x1FFFE; this second one brings each sum within 16
       bits, so s1 cannot spill into s2's half. */
    s1 = (s1 & 0xFFFF) + (s1 >> 16);
    s2 = (s2 & 0xFFFF) + (s2 >> 16);
    return (s2 << 16) | s1;
}

static unsigned hash_ints(const int *v, unsigned n)
{
    unsigned h = 2166136261u;
    for (unsigned i = 0; i < n; i++)
        h = (h ^ (unsigned)v[i]) * 16777619u;
    return h;
}

GUEST_NOINLINE static void insertion_sort(int *v, unsigned n)
{
    for (unsigned i = 1; i < n; i++) {
        int key = v[i];
        unsigned j = i;
        /* The test of j comes first so that v[-1] is never read. */
        while (j > 0 && v[j - 1] > key) {
            v[j] = v[j - 1];
            j--;
        }
        v[j] = key;
    }
}

typedef int (*compare_fn)(int, int);

/* Comparing instead of subtracting avoids signed overflow for operands far apart. */
static int descending(int a, int b) { return a > b ? -1 : a < b; }

/* Lomuto partition around the last element; recursion on both sides. */
GUEST_NOINLINE static void quick_sort(int *v, int lo, int hi, compare_fn cmp)
{
    if (lo >= hi)
        return;
    int pivot = v[hi];
    int i = lo;
    /* Before each step, v[lo..i-1] sorts ahead of the pivot and v[i..j-1] does not. Elements equal
       to the pivot stay on the right. */
    for (int j = lo; j < hi; j++) {
        if (cmp(v[j], pivot) < 0) {
            int t = v[i];
            v[i] = v[j];
            v[j] = t;
            i++;
        }
    }
    int t = v[i];
    v[i] = v[hi];
    v[hi] = t;
    /* The pivot at i is final and left out of both ranges. i - 1 may be lo - 1, even -1, hence the
       signed bounds. */
    quick_sort(v, lo, i - 1, cmp);
    quick_sort(v, i + 1, hi, cmp);
}

/* Restores the max-heap below root, provided both subtrees are heaps already: the larger child
   moves up until the sinking value is no smaller than its children. */
GUEST_NOINLINE static void sift_down(unsigned *v, unsigned root, unsigned n)
{
    for (;;) {
        unsigned child = 2 * root + 1;
        if (child >= n)
            return;
        if (child + 1 < n && v[child + 1] > v[child])
            child++;
        if (v[root] >= v[child])
            return;
        unsigned t = v[root];
        v[root] = v[child];
        v[child] = t;
        root = child;
    }
}

GUEST_NOINLINE static void heap_sort(unsigned *v, unsigned n)
{
    /* Nodes from n / 2 on are leaves, so 160 elements start at 79. Going down to 0 means the
       subtrees are heaps before their parent is sifted. */
    for (unsigned i = n / 2; i-- > 0;)
        sift_down(v, i, n);
    /* The maximum moves to v[end], and the heap shrinks to end elements, so the sorted tail is not
       touched again. */
    for (unsigned end = n; end-- > 1;) {
        unsigned t = v[0];
        v[0] = v[end];
        v[end] = t;
        sift_down(v, 0, end);
    }
}

/* 1 when ascending (or descending with `down`), else 0. */
static unsigned is_ordered(const int *v, unsigned n, int down)
{
    for (unsigned i = 1; i < n; i++) {
        if (down ? v[i - 1] < v[i] : v[i - 1] > v[i])
            return 0;
    }
    return 1;
}

/* Index of the first element not below key. */
GUEST_NOINLINE static unsigned lower_bound(const int *v, unsigned n, int key)
{
    unsigned lo = 0, hi = n;
    /* Everything before lo is below key and everything from hi on is not. When all elements are
       below key the result is n. */
    while (lo < hi) {
        unsigned mid = lo + (hi - lo) / 2;
        if (v[mid] < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

/* Opcodes of the run-length stream, one per high nibble; the low nibble is an argument. */
enum { RL_END, RL_LITERAL, RL_REPEAT, RL_ZEROS, RL_COPY_BACK, RL_XOR, RL_ADD, RL_SKIP, RL_INVERT };

/* Decodes `in` into `out` (at most `cap` bytes) and returns the number written, or a value
   with bit 31 set for a malformed stream. */
GUEST_NOINLINE static unsigned run_length_decode(const unsigned char *in, unsigned char *out, unsigned cap)
{
    /* The input has no length argument, so the stream itself must end with an RL_END byte. key is
       XORed into literals only and lasts until the next RL_XOR. */
    unsigned n = 0, pos = 0;
    unsigned char key = 0;
    for (;;) {
        unsigned op = in[pos] >> 4, arg = in[pos] & 15;
        pos++;
        switch (op) {
        case RL_END:
            return n;
        case RL_LITERAL:
            for (unsigned k = 0; k <= arg && n < cap; k++)
                out[n++] = in[pos++] ^ key;
            break;
        case RL_REPEAT: {
            unsigned char b = in[pos++];
            for (unsigned k = 0; k < arg + 2 && n < cap; k++)
                out[n++] = b;
            break;
        }
        case RL_ZEROS:
            for (unsigned k = 0; k < arg + 1 && n < cap; k++)
                out[n++] = 0;
            break;
        case RL_COPY_BACK: {
            unsigned dist = in[pos++] + 1u;
            if (dist > n)
                return 0x80000000u | pos;
            /* Copying forward one byte at a time lets a run overlap itself: 0x4F with distance
               byte 0 repeats the last byte 16 times. */
            for (unsigned k = 0; k < arg + 1 && n < cap; k++, n++)
                out[n] = out[n - dist];
            break;
        }
        case RL_XOR:
            /* Times 17 doubles the nibble, so 0x51 sets the key to 0x11 and a following 'q' (0x71)
               decodes to 0x60. */
            key = (unsigned char)(arg * 17);
            break;
        case RL_ADD:
            if (n)
                out[n - 1] = (unsigned char)(out[n - 1] + arg);
            break;
        case RL_SKIP:
            pos += arg;
            break;
        case RL_INVERT:
            for (unsigned k = 0; k < arg + 1 && k < n; k++)
                out[n - 1 - k] = (unsigned char)~out[n - 1 - k];
            break;
        default:
            return 0x80000000u | pos;
        }
    }
}

/* Decodes to 71 bytes, below the 96-byte capacity, and uses each opcode at least once. */
static const unsigned char rl_stream[] = {
    0x13, 'a', 'b', 'c', 'd', 0x25, 'x', 0x32, 0x42, 3, 0x51, 0x10, 'q', 0x63,
    0x71, 0xEE, 0x83, 0x2F, 0x5A, 0x43, 10, 0x50, 0x1F, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
    10, 11, 12, 13, 14, 15, 0x4F, 20, 0x00,
};

/* Two literals, then a copy from distance 10 with 2 bytes written: the result is 0x80000005, the
   low bits being the read position. */
static const unsigned char rl_bad_stream[] = {0x11, 'o', 'k', 0x40, 9, 0x00};

int main(void)
{
    fill_data(0x1234567u);
    make_crc_table();
    guest_results[0] = crc32_table(data, DATA_SIZE);
    /* If both CRC versions agree, this result XORed with guest_results[0] leaves the CRC of the 37
       bytes starting at data + 1. */
    guest_results[1] = crc32_bitwise(data, DATA_SIZE) ^ crc32_table(data + 1, 37);
    guest_results[2] = adler32(data, DATA_SIZE);
    guest_results[3] = (internet_checksum(data, DATA_SIZE - 1) << 16) | internet_checksum(data + 3, 100);
    guest_results[4] = fletcher32(samples, DATA_SIZE / 2);

    lcg_state = 99;
    for (unsigned i = 0; i < SORT_COUNT; i++) {
        values[i] = (int)(lcg_next() >> 8) - 0x400000;
        sorted_a[i] = sorted_b[i] = values[i];
        /* As unsigned, negative values sort after all the positive ones, so this order differs
           from sorted_a's. */
        sorted_c[i] = (unsigned)values[i];
    }
    insertion_sort(sorted_a, SORT_COUNT);
    quick_sort(sorted_b, 0, SORT_COUNT - 1, descending);
    heap_sort(sorted_c, SORT_COUNT);
    guest_results[5] = hash_ints(sorted_a, SORT_COUNT);
    guest_results[6] = hash_ints(sorted_b, SORT_COUNT);
    guest_results[7] = hash_ints((const int *)sorted_c, SORT_COUNT);
    /* Working sorts give 0xB: bit 2 stays clear because values itself must remain unsorted. */
    guest_results[8] = is_ordered(sorted_a, SORT_COUNT, 0) | (is_ordered(sorted_b, SORT_COUNT, 1) << 1) |
                       (is_ordered(values, SORT_COUNT, 0) << 2) |
                       ((unsigned)(sorted_a[0] == sorted_b[SORT_COUNT - 1]) << 3);

    unsigned found = 0;
    for (unsigned i = 0; i < SORT_COUNT; i += 7) {
        found = found * 167 + lower_bound(sorted_a, SORT_COUNT, values[i]);
        found = found * 167 + lower_bound(sorted_a, SORT_COUNT, values[i] + 1);
    }
    /* All values lie between -0x400000 and 0xBFFFFF, so these two searches give 0 and SORT_COUNT. */
    guest_results[9] = found + lower_bound(sorted_a, SORT_COUNT, -0x7FFFFFFF) * 3 +
                       lower_bound(sorted_a, SORT_COUNT, 0x7FFFFFFF);

    unsigned char decoded[96];
    /* The bytes past the 71 decoded ones keep 0xCC, and the CRC covers them too, so a stray write
       there would show. */
    memset(decoded, 0xCC, sizeof decoded);
    unsigned written = run_length_decode(rl_stream, decoded, sizeof decoded);
    guest_results[10] = written;
    guest_results[11] = crc32_table(decoded, sizeof decoded);
    guest_results[12] = run_length_decode(rl_bad_stream, decoded, sizeof decoded);
    return (int)guest_checksum();
}
