/* Plain, double, mutual and deep recursion, and a recursive-descent parser. */
#include "guest.h"

/* Each function here recurses in a different shape, and main records the values, or hashes where
   order matters, in guest_results. is_even and is_odd call each other, while the parser's three
   levels call down through one shared cursor and back up at a parenthesis. Sorting, the Hanoi
   moves and the tree walk recurse on both sides of a split. */
GUEST_NOINLINE static unsigned fib(unsigned n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

GUEST_NOINLINE static unsigned ackermann(unsigned m, unsigned n)
{
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    /* The inner call must finish before the outer one can start, so its frames nest deeply;
       ackermann(3, 3) is 61. */
    return ackermann(m - 1, ackermann(m, n - 1));
}

static int is_odd(unsigned n);

GUEST_NOINLINE static int is_even(unsigned n)
{
    return n == 0 ? 1 : is_odd(n - 1);
}

GUEST_NOINLINE static int is_odd(unsigned n)
{
    return n == 0 ? 0 : is_even(n - 1);
}

/* Moves of a Hanoi tower, folded into a hash so that their order counts. */
GUEST_NOINLINE static void hanoi(int disks, int from, int to, int via, unsigned *hash)
{
    if (disks == 0)
        return;
    /* The smaller tower must be on via before the largest disk moves, and moves onto it
       afterwards. Nine disks take 511 moves. */
    hanoi(disks - 1, from, via, to, hash);
    *hash = *hash * 31 + (unsigned)(from * 3 + to);
    hanoi(disks - 1, via, to, from, hash);
}

GUEST_NOINLINE static void quicksort(int *a, int lo, int hi)
{
    if (lo >= hi)
        return;
    int pivot = a[(lo + hi) / 2];
    int i = lo, j = hi;
    /* The pivot is a copied value, so swaps cannot change it. Elements equal to it stop both scans
       and are swapped, which keeps i and j inside the range and moving. */
    while (i <= j) {
        while (a[i] < pivot)
            i++;
        while (a[j] > pivot)
            j--;
        if (i <= j) {
            int t = a[i];
            a[i] = a[j];
            a[j] = t;
            i++;
            j--;
        }
    }
    quicksort(a, lo, j);
    quicksort(a, i, hi);
}

/* expr := term (('+'|'-') term)*, term := factor (('*'|'/'|'%') factor)*,
   factor := number | '(' expr ')' | '-' factor */
struct parser {
    /* The next unread character; all levels advance it through the same pointer. */
    const char *p;
};

static int parse_expr(struct parser *ps);

GUEST_NOINLINE static int parse_factor(struct parser *ps)
{
    if (*ps->p == '(') {
        ps->p++;
        int v = parse_expr(ps);
        ps->p++; /* ')' */
        return v;
    }
    if (*ps->p == '-') {
        ps->p++;
        /* Recursing into a factor makes the minus bind tighter than '%': -(12*-3)%5 is 36 % 5 = 1. */
        return -parse_factor(ps);
    }
    /* Without a digit the value is 0 and nothing is consumed. */
    int v = 0;
    while (*ps->p >= '0' && *ps->p <= '9')
        v = v * 10 + (*ps->p++ - '0');
    return v;
}

GUEST_NOINLINE static int parse_term(struct parser *ps)
{
    /* Folding into v makes operators group from the left: 4*(5+6)/7 is 44 / 7 = 6. A zero divisor
       yields 0 instead of a division. */
    int v = parse_factor(ps);
    for (;;) {
        char op = *ps->p;
        if (op != '*' && op != '/' && op != '%')
            return v;
        ps->p++;
        int r = parse_factor(ps);
        if (op == '*')
            v *= r;
        else if (op == '/')
            v = r ? v / r : 0;
        else
            v = r ? v % r : 0;
    }
}

GUEST_NOINLINE static int parse_expr(struct parser *ps)
{
    int v = parse_term(ps);
    while (*ps->p == '+' || *ps->p == '-') {
        char op = *ps->p++;
        int r = parse_term(ps);
        v = op == '+' ? v + r : v - r;
    }
    return v;
}

static int evaluate(const char *text)
{
    struct parser ps = {text};
    return parse_expr(&ps);
}

/* Sum of a depth-first walk over an implicit binary tree of `depth` levels. */
GUEST_NOINLINE static unsigned tree_sum(unsigned node, unsigned depth)
{
    if (depth == 0)
        return node;
    /* The factor 3 on the left child makes swapped subtrees show: tree_sum(1, 1) is 1 + 2 * 3 + 3
       = 10. */
    return node + tree_sum(2 * node, depth - 1) * 3 + tree_sum(2 * node + 1, depth - 1);
}

int main(void)
{
    guest_results[0] = fib(18);
    guest_results[1] = ackermann(2, 3) * 100 + ackermann(3, 3);
    guest_results[2] = (unsigned)(is_even(40) * 2 + is_odd(33));

    unsigned moves = 0;
    hanoi(9, 0, 2, 1, &moves);
    guest_results[3] = moves;

    int values[32];
    unsigned seed = 12345;
    for (int i = 0; i < 32; i++) {
        seed = seed * 1103515245u + 12345u;
        /* Ten bits less 512 give values from -512 to 511, so the sort sees both signs. */
        values[i] = (int)((seed >> 16) & 0x3FF) - 512;
    }
    quicksort(values, 0, 31);
    unsigned sorted = 0;
    for (int i = 0; i < 32; i++)
        sorted = sorted * 17 + (unsigned)values[i];
    guest_results[4] = sorted;
    guest_results[5] = (unsigned)values[0];

    /* 9 - 6 = 3 here, and 1 + 100 / -5 = -19 for the next. */
    guest_results[6] = (unsigned)evaluate("(1+2)*3-4*(5+6)/7");
    guest_results[7] = (unsigned)evaluate("-(12*-3)%5+100/(3-(2*4))");
    guest_results[8] = tree_sum(1, 8);
    return (int)guest_checksum();
}
