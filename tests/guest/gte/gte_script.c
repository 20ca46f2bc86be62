/* Runs the GTE session of gte_script.h with the coprocessor instructions themselves (ctc2,
   mtc2, lwc2, cop2) and records every register after each command into gte_record: the data
   registers by swc2 after even-numbered commands and by mfc2 after odd-numbered ones, the
   control registers by cfc2. A host reads gte_record; main returns a checksum of it. */
#include "guest.h"
#include "gte_script.h"

unsigned gte_record[GTE_RUN_COUNT][GTE_RECORD_WORDS];

/* The word that lwc2 loads from. */
static unsigned load_slot;

#define GTE_REGISTERS(X)                                                                        \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15)     \
    X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)

/* Every GTE instruction is a compiler barrier: GCC must keep them in the script's order and
   on the right side of the records. */
#define STORE_DATA(n) __asm__ volatile("swc2 $" #n ", %1(%0)" : : "r"(out), "i"(4 * (n)) : "memory");
#define MOVE_DATA(n) __asm__ volatile("mfc2 %0, $" #n : "=r"(word) : : "memory"); out[n] = word;
#define MOVE_CTRL(n) __asm__ volatile("cfc2 %0, $" #n : "=r"(word) : : "memory"); out[GTE_REGISTER_COUNT + n] = word;

GUEST_NOINLINE static void record(unsigned run)
{
    unsigned *out = gte_record[run];
    unsigned word;
    if (run & 1) {
        GTE_REGISTERS(MOVE_DATA)
    } else {
        GTE_REGISTERS(STORE_DATA)
    }
    GTE_REGISTERS(MOVE_CTRL)
}

#define GUEST_CTRL(reg, value) __asm__ volatile("ctc2 %0, $" #reg : : "r"((unsigned)(value)) : "memory");
#define GUEST_DATA(reg, value) __asm__ volatile("mtc2 %0, $" #reg : : "r"((unsigned)(value)) : "memory");
#define GUEST_LOAD(reg, value)                                                                  \
    load_slot = (value);                                                                        \
    __asm__ volatile("lwc2 $" #reg ", 0(%0)" : : "r"(&load_slot) : "memory");
#define GUEST_RUN(command)                                                                      \
    __asm__ volatile("cop2 %0" : : "i"(command) : "memory");                                    \
    record(run++);

int main(void)
{
    unsigned run = 0;
    GTE_SCRIPT(GUEST_CTRL, GUEST_DATA, GUEST_LOAD, GUEST_RUN)

    unsigned h = 2166136261u;
    for (unsigned i = 0; i < GTE_RUN_COUNT; i++) {
        for (unsigned j = 0; j < GTE_RECORD_WORDS; j++)
            h = (h ^ gte_record[i][j]) * 16777619u;
    }
    guest_results[0] = run;
    guest_results[1] = h;
    return (int)guest_checksum();
}
