/* A table of single R3000 instructions, each run on the same pseudo-random operands (with the
   corner values mixed in), so that the recompiled run and the interpreted run must agree on
   every result: the divide unit, the products, the variable shifts and compares, the four
   unaligned loads and stores at every byte offset, and every conditional branch with a delay
   slot that changes the register the branch reads. Each instruction is spelled out in
   assembly, so the compiler cannot fold or reorder it. Every result is kept in `results`
   (the runs compare all of RAM) and folded into the result words. */
#include "guest.h"

#define OPERAND_COUNT 96
#define ASM_BEGIN ".set push\n.set noreorder\n.set noat\n"
#define ASM_END ".set pop\n"

typedef unsigned (*operation)(unsigned a, unsigned b);

/* Divide unit and products: lo and hi of one instruction. */
#define HI_LO_OP(name, insn)                                                            \
    static GUEST_NOINLINE unsigned name(unsigned a, unsigned b)                         \
    {                                                                                   \
        unsigned lo, hi;                                                                \
        __asm__ volatile(ASM_BEGIN insn " %2, %3\nmflo %0\nmfhi %1\n" ASM_END           \
                         : "=r"(lo), "=r"(hi) : "r"(a), "r"(b) : "hi", "lo");            \
        return lo ^ (hi * 0x9E3779B1u);                                                  \
    }
HI_LO_OP(op_div, "div $zero,")
HI_LO_OP(op_divu, "divu $zero,")
HI_LO_OP(op_mult, "mult")
HI_LO_OP(op_multu, "multu")

#define BINARY_OP(name, insn)                                                                \
    static GUEST_NOINLINE unsigned name(unsigned a, unsigned b)                              \
    {                                                                                        \
        unsigned r;                                                                          \
        __asm__ volatile(ASM_BEGIN insn " %0, %1, %2\n" ASM_END : "=r"(r) : "r"(a), "r"(b)); \
        return r;                                                                            \
    }
BINARY_OP(op_sllv, "sllv")
BINARY_OP(op_srlv, "srlv")
BINARY_OP(op_srav, "srav")
BINARY_OP(op_slt, "slt")
BINARY_OP(op_sltu, "sltu")
BINARY_OP(op_subu, "subu")
BINARY_OP(op_nor, "nor")

/* Two words, so that a store's spill into the next word would show. */
static volatile unsigned memory[2];

/* The loads merge the word b into the register's old value a. */
#define LOAD_OP(name, insn, offset)                                                           \
    static GUEST_NOINLINE unsigned name(unsigned a, unsigned b)                               \
    {                                                                                         \
        memory[0] = b;                                                                        \
        memory[1] = ~b;                                                                       \
        __asm__ volatile(ASM_BEGIN insn " %0, " #offset "(%1)\nnop\n" ASM_END                 \
                         : "+r"(a) : "r"(memory) : "memory");                                  \
        return a;                                                                             \
    }
/* The stores merge the register a into the word b. */
#define STORE_OP(name, insn, offset)                                                          \
    static GUEST_NOINLINE unsigned name(unsigned a, unsigned b)                               \
    {                                                                                         \
        memory[0] = b;                                                                        \
        memory[1] = ~b;                                                                       \
        __asm__ volatile(ASM_BEGIN insn " %0, " #offset "(%1)\n" ASM_END                      \
                         : : "r"(a), "r"(memory) : "memory");                                  \
        return memory[0] ^ (memory[1] * 3u);                                                  \
    }
LOAD_OP(op_lwl0, "lwl", 0) LOAD_OP(op_lwl1, "lwl", 1) LOAD_OP(op_lwl2, "lwl", 2) LOAD_OP(op_lwl3, "lwl", 3)
LOAD_OP(op_lwr0, "lwr", 0) LOAD_OP(op_lwr1, "lwr", 1) LOAD_OP(op_lwr2, "lwr", 2) LOAD_OP(op_lwr3, "lwr", 3)
STORE_OP(op_swl0, "swl", 0) STORE_OP(op_swl1, "swl", 1) STORE_OP(op_swl2, "swl", 2) STORE_OP(op_swl3, "swl", 3)
STORE_OP(op_swr0, "swr", 0) STORE_OP(op_swr1, "swr", 1) STORE_OP(op_swr2, "swr", 2) STORE_OP(op_swr3, "swr", 3)

/* A conditional branch whose delay slot adds 1 to the register it tests: the condition must
   come from the value before the slot, and the slot must run on both paths. The result
   tells the path apart and carries the changed register. */
#define BRANCH_OP(name, branch)                                                          \
    static GUEST_NOINLINE unsigned name(unsigned a, unsigned b)                          \
    {                                                                                    \
        unsigned r;                                                                      \
        __asm__ volatile(ASM_BEGIN "li %0, 0x100\n" branch ", 1f\naddiu %1, %1, 1\n"     \
                         "li %0, 0x200\n1:\naddu %0, %0, %1\n" ASM_END                   \
                         : "=&r"(r), "+r"(a) : "r"(b));                                  \
        return r;                                                                        \
    }
BRANCH_OP(op_beq, "beq %1, %2")
BRANCH_OP(op_bne, "bne %1, %2")
BRANCH_OP(op_bltz, "bltz %1")
BRANCH_OP(op_bgez, "bgez %1")
BRANCH_OP(op_blez, "blez %1")
BRANCH_OP(op_bgtz, "bgtz %1")

/* The linking branches call: ra gets the address after the delay slot whether taken or not, and
   the subroutine returns there. */
#define LINKING_BRANCH_OP(name, branch)                                                    \
    static GUEST_NOINLINE unsigned name(unsigned a, unsigned b)                            \
    {                                                                                      \
        unsigned r, link;                                                                  \
        __asm__ volatile(ASM_BEGIN "li %0, 0x100\nmove $at, $ra\n" branch " %2, 2f\n"      \
                         "addiu %2, %2, 1\nmove %1, $ra\nb 3f\nmove $ra, $at\n"            \
                         "2:\njr $ra\nli %0, 0x200\n3:\naddu %0, %0, %2\n" ASM_END        \
                         : "=&r"(r), "=&r"(link), "+r"(a) : "r"(b) : "$1");                \
        return r ^ (link & 0xFFFu);                                                        \
    }
LINKING_BRANCH_OP(op_bltzal, "bltzal")
LINKING_BRANCH_OP(op_bgezal, "bgezal")

static const operation operations[] = {
    op_div,  op_divu, op_mult, op_multu, op_sllv, op_srlv, op_srav, op_slt,  op_sltu,  op_subu,
    op_nor,  op_lwl0, op_lwl1, op_lwl2,  op_lwl3, op_lwr0, op_lwr1, op_lwr2, op_lwr3,  op_swl0,
    op_swl1, op_swl2, op_swl3, op_swr0,  op_swr1, op_swr2, op_swr3, op_beq,  op_bne,   op_bltz,
    op_bgez, op_blez, op_bgtz, op_bltzal, op_bgezal,
};
#define OPERATION_COUNT (sizeof operations / sizeof operations[0])

static unsigned results[OPERATION_COUNT][OPERAND_COUNT];

/* The values where the instructions have their corners; the rest of the operands are random. */
static const unsigned corners[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 31, 32, 0xFFFFFFFEu};
#define CORNER_COUNT (sizeof corners / sizeof corners[0])

static unsigned random_state = 0x2545F491u;
static unsigned next_random(void)
{
    unsigned x = random_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random_state = x;
    return x;
}

int main(void)
{
    unsigned a[OPERAND_COUNT], b[OPERAND_COUNT];
    for (unsigned i = 0; i < OPERAND_COUNT; ++i) {
        const int corner = i < CORNER_COUNT * CORNER_COUNT;
        a[i] = corner ? corners[i % CORNER_COUNT] : next_random();
        b[i] = corner ? corners[i / CORNER_COUNT] : next_random();
    }
    for (unsigned op = 0; op < OPERATION_COUNT; ++op) {
        unsigned fold = 0x811C9DC5u;
        for (unsigned i = 0; i < OPERAND_COUNT; ++i) {
            const unsigned r = operations[op](a[i], b[i]);
            results[op][i] = r;
            fold = (fold ^ r) * 0x01000193u;
        }
        guest_results[op % GUEST_RESULT_COUNT] ^= fold;
    }
    return (int)guest_checksum();
}
