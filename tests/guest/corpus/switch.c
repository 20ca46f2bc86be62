/* Dense switches that GCC compiles to jump tables (at every level), a bytecode interpreter
   looping over one, and a sparse switch that becomes a compare tree. */
#include "guest.h"

GUEST_NOINLINE static unsigned rotate(unsigned v, unsigned n)
{
    n &= 31;
    return n ? (v << n) | (v >> (32 - n)) : v;
}

/* Twelve dense cases whose bodies compute different things: a table of constants is no
   option for GCC, a jump table is. */
GUEST_NOINLINE static unsigned alu(unsigned op, unsigned a, unsigned b)
{
    switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a * b;
    case 3: return a & b;
    case 4: return a | b;
    case 5: return a ^ b;
    case 6: return a << (b & 31);
    case 7: return a >> (b & 31);
    case 8: return (unsigned)((int)a >> (b & 31));
    case 9: return rotate(a, b);
    case 10: return a < b ? a : b;
    case 11: return b ? a / b : 0xFFFFFFFFu;
    default: return ~a;
    }
}

/* Cases that fall through into each other, and a first case above zero. */
GUEST_NOINLINE static unsigned ladder(int level)
{
    unsigned v = 1;
    switch (level) {
    case 3: v += 3; /* fall through */
    case 4: v *= 5; /* fall through */
    case 5: v ^= 0x55; break;
    case 6: v = 600; break;
    case 7: v = rotate(v, 7); /* fall through */
    case 8: v += 8; break;
    case 9: v -= 9; break;
    case 10: v = 10u << 10; break;
    default: v = 0; break;
    }
    return v;
}

enum { OP_PUSH, OP_ADD, OP_SUB, OP_MUL, OP_DUP, OP_OVER, OP_SWAP, OP_DEC, OP_JNZ, OP_DROP, OP_HALT };

/* A stack machine: the loop's switch is where a jump table meets a backward branch. */
GUEST_NOINLINE static unsigned run(const unsigned char *code)
{
    unsigned stack[16];
    int sp = 0;
    int pc = 0;
    for (;;) {
        unsigned char op = code[pc++];
        switch (op) {
        case OP_PUSH: stack[sp++] = code[pc++]; break;
        case OP_ADD: sp--; stack[sp - 1] += stack[sp]; break;
        case OP_SUB: sp--; stack[sp - 1] -= stack[sp]; break;
        case OP_MUL: sp--; stack[sp - 1] *= stack[sp]; break;
        case OP_DUP: stack[sp] = stack[sp - 1]; sp++; break;
        case OP_OVER: stack[sp] = stack[sp - 2]; sp++; break;
        case OP_SWAP: { unsigned t = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = t; break; }
        case OP_DEC: stack[sp - 1]--; break;
        case OP_JNZ: {
            int target = code[pc++];
            if (stack[sp - 1] != 0)
                pc = target;
            break;
        }
        case OP_DROP: sp--; break;
        case OP_HALT:
        default:
            return sp > 0 ? stack[sp - 1] : 0;
        }
    }
}

/* acc = 1; n = 10; do { acc = acc * 3 + n; } while (--n); with [acc, n] on the stack. */
static const unsigned char series_program[] = {
    OP_PUSH, 1, OP_PUSH, 10,
    /* 4: */ OP_SWAP, OP_PUSH, 3, OP_MUL, OP_OVER, OP_ADD, OP_SWAP, OP_DEC, OP_JNZ, 4,
    OP_DROP, OP_HALT,
};
/* (20 - 7) squared. */
static const unsigned char square_program[] = {OP_PUSH, 20, OP_PUSH, 7, OP_SUB, OP_DUP, OP_MUL, OP_HALT};

GUEST_NOINLINE static unsigned sparse(unsigned key)
{
    switch (key) {
    case 1: return 11;
    case 10: return 22;
    case 100: return 33;
    case 1000: return 44;
    case 5000: return 55;
    case 65536: return 66;
    case 0x80000000u: return 77;
    default: return key & 7;
    }
}

GUEST_NOINLINE static unsigned letter_class(char c)
{
    switch (c) {
    case 'a': case 'e': case 'i': case 'o': case 'u': return 1;
    case 'b': case 'c': case 'd': return 2;
    case 'f': case 'g': return 3;
    case 'h': return 4;
    case 'j': case 'k': return 5;
    case 'l': case 'm': case 'n': return 6;
    default: return 0;
    }
}

int main(void)
{
    unsigned a = 0x9E3779B9u, h = 0;
    for (unsigned i = 0; i < 64; i++) {
        unsigned r = alu(i % 13, a, i + 3);
        h = h * 33 + r;
        a = a * 1664525u + 1013904223u;
    }
    guest_results[0] = h;

    unsigned l = 0;
    for (int level = 0; level < 12; level++)
        l = l * 7 + ladder(level);
    guest_results[1] = l;

    guest_results[2] = run(series_program);
    guest_results[5] = run(square_program);

    static const unsigned keys[] = {0, 1, 2, 10, 99, 100, 1000, 4999, 5000, 65536, 0x80000000u, 0xFFFFFFFFu};
    unsigned s = 0;
    for (unsigned i = 0; i < sizeof keys / sizeof keys[0]; i++)
        s = s * 5 + sparse(keys[i]);
    guest_results[3] = s;

    static const char text[] = "the quick brown fox jumps over the lazy dog";
    unsigned c = 0;
    for (const char *p = text; *p; p++)
        c = c * 7 + letter_class(*p);
    guest_results[4] = c;
    return (int)guest_checksum();
}
