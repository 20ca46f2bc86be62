/* CPU-bound kernels for the guest speed benchmark, built twice from this one source: as a
   guest (its own _start below, without the test guests' crt0) and natively into the benchmark
   program. speed_kernel runs kernel `kernel` `repetitions` times and returns a checksum, so
   the two builds can be checked against each other. Everything is initialised at run time;
   every repetition does the same amount of work, but on values that depend on the repetition,
   so that no compiler can do the work once for all of them.

   Each kernel is a function of its own, chosen through a table of pointers rather than a
   switch, and _start calls speed_kernel rather than jumping to it: that keeps the guest's
   functions where function discovery finds them all, so that the benchmark measures
   recompiled code and not interpreter fallbacks (which it reports). */
#include <stdarg.h>

#include "speed_kernels.h"

#define KERNEL __attribute__((noinline)) static

#define BUFFER_BYTES 4096
#define SORT_COUNT 1024
#define MATRIX_SIZE 16
#define SIEVE_BYTES 8192
#define FIB_ARGUMENT 18
#define CALLS_PER_REPETITION 4096
#define LIST_NODES 256
#define RECORD_COUNT 192
#define FORMAT_LINES 64

static unsigned char buffer[BUFFER_BYTES];
static unsigned crc_table[256];
static int sort_values[SORT_COUNT];
static int matrix_a[MATRIX_SIZE][MATRIX_SIZE];
static int matrix_b[MATRIX_SIZE][MATRIX_SIZE];
static int matrix_c[MATRIX_SIZE][MATRIX_SIZE];
static unsigned char composite[SIEVE_BYTES];

static unsigned lcg(unsigned *state)
{
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

KERNEL unsigned crc_kernel(unsigned repetitions)
{
    unsigned seed = 1;
    for (unsigned i = 0; i < BUFFER_BYTES; i++)
        buffer[i] = (unsigned char)lcg(&seed);
    for (unsigned n = 0; n < 256; n++) {
        unsigned c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
    unsigned h = 0;
    for (unsigned r = 0; r < repetitions; r++) {
        unsigned c = ~r;
        for (unsigned i = 0; i < BUFFER_BYTES; i++)
            c = crc_table[(c ^ buffer[i]) & 0xFF] ^ (c >> 8);
        h += ~c;
    }
    return h;
}

static void quick_sort(int *v, int lo, int hi)
{
    while (lo < hi) {
        int pivot = v[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (v[i] < pivot)
                i++;
            while (v[j] > pivot)
                j--;
            if (i <= j) {
                int t = v[i];
                v[i] = v[j];
                v[j] = t;
                i++;
                j--;
            }
        }
        /* Recurse into the smaller side, loop on the larger. */
        if (j - lo < hi - i) {
            quick_sort(v, lo, j);
            lo = i;
        } else {
            quick_sort(v, i, hi);
            hi = j;
        }
    }
}

KERNEL unsigned sort_kernel(unsigned repetitions)
{
    unsigned h = 0;
    for (unsigned r = 0; r < repetitions; r++) {
        unsigned seed = 7;
        for (unsigned i = 0; i < SORT_COUNT; i++)
            sort_values[i] = (int)lcg(&seed) - 0x400000;
        quick_sort(sort_values, 0, SORT_COUNT - 1);
        for (unsigned i = 0; i < SORT_COUNT; i += 97)
            h = h * 31 + (unsigned)sort_values[i];
    }
    return h;
}

KERNEL unsigned matrix_kernel(unsigned repetitions)
{
    unsigned h = 0;
    for (unsigned r = 0; r < repetitions; r++) {
        unsigned seed = 3;
        for (int i = 0; i < MATRIX_SIZE; i++) {
            for (int j = 0; j < MATRIX_SIZE; j++) {
                matrix_a[i][j] = (int)(lcg(&seed) & 0x3FF) - 0x200;
                matrix_b[i][j] = (int)(lcg(&seed) & 0x3FF) - 0x200;
            }
        }
        for (int i = 0; i < MATRIX_SIZE; i++) {
            for (int j = 0; j < MATRIX_SIZE; j++) {
                int sum = 0;
                for (int k = 0; k < MATRIX_SIZE; k++)
                    sum += matrix_a[i][k] * matrix_b[k][j];
                matrix_c[i][j] = sum;
            }
        }
        h = h * 33 + (unsigned)matrix_c[r % MATRIX_SIZE][(r / MATRIX_SIZE) % MATRIX_SIZE];
    }
    return h;
}

static unsigned fib(unsigned n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

/* Read at every repetition: fib is a pure function, and its call could be hoisted. */
static volatile unsigned fib_argument = FIB_ARGUMENT;

KERNEL unsigned fib_kernel(unsigned repetitions)
{
    unsigned h = 0;
    for (unsigned r = 0; r < repetitions; r++)
        h = h * 5 + fib(fib_argument);
    return h;
}

/* A small stack machine; its dense switch becomes a jump table. */
enum { OP_PUSH, OP_ADD, OP_SUB, OP_MUL, OP_DUP, OP_SWAP, OP_XOR, OP_SHL, OP_DEC_JNZ, OP_POP, OP_HALT };

/* The accumulator starts on the stack; the program pushes the counter. */
static const unsigned char vm_program[] = {
    OP_PUSH, 200,
    OP_SWAP, OP_DUP, OP_PUSH, 3, OP_MUL, OP_PUSH, 7, OP_ADD, OP_DUP, OP_PUSH, 2, OP_SHL, OP_XOR,
    OP_PUSH, 5, OP_SUB, OP_SWAP, OP_POP, OP_SWAP, /* accumulator below the counter again */
    OP_DEC_JNZ, 2, OP_POP, OP_HALT,
};

KERNEL unsigned run_vm(const unsigned char *code, unsigned accumulator)
{
    unsigned stack[16];
    unsigned sp = 1, pc = 0;
    stack[0] = accumulator;
    for (;;) {
        switch (code[pc++]) {
        case OP_PUSH: stack[sp++] = code[pc++]; break;
        case OP_ADD: sp--; stack[sp - 1] += stack[sp]; break;
        case OP_SUB: sp--; stack[sp - 1] -= stack[sp]; break;
        case OP_MUL: sp--; stack[sp - 1] *= stack[sp]; break;
        case OP_DUP: stack[sp] = stack[sp - 1]; sp++; break;
        case OP_SWAP: { unsigned t = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = t; break; }
        case OP_XOR: sp--; stack[sp - 1] ^= stack[sp]; break;
        case OP_SHL: sp--; stack[sp - 1] <<= stack[sp] & 31; break;
        case OP_DEC_JNZ: {
            unsigned target = code[pc++];
            if (--stack[sp - 1] != 0)
                pc = target;
            break;
        }
        case OP_POP: sp--; break;
        default: return sp ? stack[sp - 1] : 0;
        }
    }
}

KERNEL unsigned vm_kernel(unsigned repetitions)
{
    unsigned h = 0;
    for (unsigned r = 0; r < repetitions; r++)
        h = h * 3 + run_vm(vm_program, r);
    return h;
}

typedef unsigned (*step_fn)(unsigned, unsigned);

static unsigned step_add(unsigned a, unsigned b) { return a + b; }
static unsigned step_mix(unsigned a, unsigned b) { return (a << 3) ^ (a >> 5) ^ b; }
static unsigned step_mul(unsigned a, unsigned b) { return a * 2654435761u + b; }
static unsigned step_rot(unsigned a, unsigned b) { return ((a << 7) | (a >> 25)) - b; }

static step_fn const steps[] = {step_add, step_mix, step_mul, step_rot};

/* Calls through a table of function pointers; `table` comes from the caller so that the
   compiler cannot turn the calls into direct ones. */
KERNEL unsigned call_steps(step_fn const *table, unsigned repetitions)
{
    unsigned h = 0;
    for (unsigned r = 0; r < repetitions; r++) {
        unsigned v = r;
        for (unsigned i = 0; i < CALLS_PER_REPETITION; i++)
            v = table[(v ^ i) & 3](v, i);
        h += v;
    }
    return h;
}

KERNEL unsigned sieve_kernel(unsigned repetitions)
{
    unsigned h = 0;
    for (unsigned r = 0; r < repetitions; r++) {
        for (unsigned i = 0; i < SIEVE_BYTES; i++)
            composite[i] = 0;
        unsigned count = 0;
        for (unsigned i = 2; i < SIEVE_BYTES; i++) {
            if (composite[i])
                continue;
            count++;
            for (unsigned j = i * 2; j < SIEVE_BYTES; j += i)
                composite[j] = 1;
        }
        h += count;
    }
    return h;
}

KERNEL unsigned call_kernel(unsigned repetitions) { return call_steps(steps, repetitions); }

struct node {
    struct node *next;
    unsigned value;
};

static struct node nodes[LIST_NODES];

/* Inserts in ascending order: a pointer walk with a compare per node. */
static struct node *insert_sorted(struct node *head, struct node *n)
{
    struct node **link = &head;
    while (*link && (*link)->value < n->value)
        link = &(*link)->next;
    n->next = *link;
    *link = n;
    return head;
}

static struct node *reverse(struct node *head)
{
    struct node *done = 0;
    while (head) {
        struct node *next = head->next;
        head->next = done;
        done = head;
        head = next;
    }
    return done;
}

KERNEL unsigned list_kernel(unsigned repetitions)
{
    unsigned h = 0;
    for (unsigned r = 0; r < repetitions; r++) {
        unsigned seed = r + 11;
        struct node *head = 0;
        for (unsigned i = 0; i < LIST_NODES; i++) {
            nodes[i].value = lcg(&seed) & 0xFFFF;
            head = insert_sorted(head, &nodes[i]);
        }
        head = reverse(head);
        unsigned position = 0;
        for (struct node *n = head; n; n = n->next)
            h = h * 7 + n->value + position++;
    }
    return h;
}

struct record {
    int key;
    unsigned short group;
    unsigned char flags;
};

typedef int (*compare_fn)(const struct record *, const struct record *);

static struct record records[RECORD_COUNT];

static int by_key(const struct record *a, const struct record *b) { return a->key < b->key ? -1 : a->key > b->key; }

static int by_group_then_key(const struct record *a, const struct record *b)
{
    if (a->group != b->group)
        return a->group < b->group ? -1 : 1;
    return by_key(a, b);
}

static int by_flags_descending(const struct record *a, const struct record *b) { return (int)b->flags - (int)a->flags; }

/* Shell sort that knows the records only through `compare`, as a library sort would. */
KERNEL void sort_records(struct record *v, unsigned count, compare_fn compare)
{
    for (unsigned gap = count / 2; gap > 0; gap /= 2) {
        for (unsigned i = gap; i < count; i++) {
            struct record t = v[i];
            unsigned j = i;
            while (j >= gap && compare(&v[j - gap], &t) > 0) {
                v[j] = v[j - gap];
                j -= gap;
            }
            v[j] = t;
        }
    }
}

static compare_fn const comparators[] = {by_key, by_group_then_key, by_flags_descending};

KERNEL unsigned compare_kernel(unsigned repetitions)
{
    unsigned h = 0;
    for (unsigned r = 0; r < repetitions; r++) {
        unsigned seed = r * 3 + 1;
        for (unsigned i = 0; i < RECORD_COUNT; i++) {
            records[i].key = (int)(lcg(&seed) & 0xFFFF) - 0x8000;
            records[i].group = (unsigned short)(lcg(&seed) & 7);
            records[i].flags = (unsigned char)lcg(&seed);
        }
        sort_records(records, RECORD_COUNT, comparators[r % 3]);
        for (unsigned i = 0; i < RECORD_COUNT; i += 13)
            h = h * 31 + (unsigned)records[i].key + records[i].group + records[i].flags;
    }
    return h;
}

/* A small printf: %d, %u, %x, %s and %c, with a field width and the 0 flag. */
static char *put_number(char *out, unsigned value, unsigned base, int negative, unsigned width, char pad)
{
    char digits[12];
    unsigned n = 0;
    do {
        unsigned d = value % base;
        digits[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value);
    if (negative)
        digits[n++] = '-';
    while (width > n) {
        *out++ = pad;
        width--;
    }
    while (n)
        *out++ = digits[--n];
    return out;
}

static unsigned format(char *out, const char *f, ...)
{
    va_list args;
    va_start(args, f);
    char *start = out;
    while (*f) {
        if (*f != '%') {
            *out++ = *f++;
            continue;
        }
        f++;
        char pad = ' ';
        if (*f == '0')
            pad = *f++;
        unsigned width = 0;
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (unsigned)(*f++ - '0');
        switch (*f++) {
        case 'd': {
            int v = va_arg(args, int);
            out = put_number(out, v < 0 ? 0u - (unsigned)v : (unsigned)v, 10, v < 0, width, pad);
            break;
        }
        case 'u': out = put_number(out, va_arg(args, unsigned), 10, 0, width, pad); break;
        case 'x': out = put_number(out, va_arg(args, unsigned), 16, 0, width, pad); break;
        case 'c': *out++ = (char)va_arg(args, int); break;
        case 's':
            for (const char *s = va_arg(args, const char *); *s; s++)
                *out++ = *s;
            break;
        default: *out++ = '?'; break;
        }
    }
    va_end(args);
    *out = 0;
    return (unsigned)(out - start);
}

static const char *const names[] = {"alpha", "bravo", "charlie", "delta"};

KERNEL unsigned format_kernel(unsigned repetitions)
{
    char line[96];
    unsigned h = 0;
    for (unsigned r = 0; r < repetitions; r++) {
        unsigned seed = r + 5;
        for (unsigned i = 0; i < FORMAT_LINES; i++) {
            unsigned v = lcg(&seed);
            unsigned n = format(line, "%s #%03u: %d items, id %08x (%c)", names[v & 3], i, (int)(v & 0xFFF) - 2048,
                                v, 'a' + (int)(v % 26));
            for (unsigned k = 0; k < n; k++)
                h = h * 33 + (unsigned char)line[k];
        }
    }
    return h;
}

static unsigned (*const kernels[SPEED_KERNEL_COUNT])(unsigned) = {
    crc_kernel, sort_kernel,  matrix_kernel,  fib_kernel,   vm_kernel,
    call_kernel, sieve_kernel, list_kernel, compare_kernel, format_kernel,
};

unsigned speed_kernel(unsigned kernel, unsigned repetitions)
{
    return kernel < SPEED_KERNEL_COUNT ? kernels[kernel](repetitions) : 0;
}

#ifdef __mips__
/* The guest's entry, called by the runtime like a function: a0 the kernel, a1 the repetitions,
   the checksum back in v0. The empty asm keeps the call a call, not a tail jump. */
__attribute__((section(".text.entry"))) unsigned _start(unsigned kernel, unsigned repetitions)
{
    unsigned checksum = speed_kernel(kernel, repetitions);
    __asm__ volatile("" : "+r"(checksum));
    return checksum;
}
#endif
