/* Calls into the console's BIOS, made the way PS1 programs make them: a jump and link to the
   vector 0xA0, 0xB0 or 0xC0 with the function number in t1 and the arguments in a0..a3; the
   result comes back in v0. The wrappers are inline so that a guest holds only the calls it
   makes (code that nothing reaches would be no code to recompile). Guest-only. */
#ifndef VELKO3_GUEST_BIOS_H
#define VELKO3_GUEST_BIOS_H

#define BIOS_A0 0xA0u
#define BIOS_B0 0xB0u
#define BIOS_C0 0xC0u

/* The BIOS may change whatever the o32 convention lets a called function change. */
#define BIOS_CLOBBERS "$1", "$3", "$8", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "$31", "hi", "lo", "memory"

static inline __attribute__((always_inline)) unsigned bios_call(unsigned vector, unsigned number, unsigned x0,
                                                                unsigned x1, unsigned x2, unsigned x3)
{
    register unsigned v0 __asm__("$2");
    register unsigned a0 __asm__("$4") = x0;
    register unsigned a1 __asm__("$5") = x1;
    register unsigned a2 __asm__("$6") = x2;
    register unsigned a3 __asm__("$7") = x3;
    register unsigned t1 __asm__("$9") = number;
    register unsigned t2 __asm__("$10") = vector;
    __asm__ volatile(".set push\n\t.set noreorder\n\tjalr %[vector]\n\tnop\n\t.set pop"
                     : "=r"(v0), "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3), "+r"(t1), [vector] "+r"(t2)
                     :
                     : BIOS_CLOBBERS);
    return v0;
}

/* SYSCALL with the code in a0. */
static inline __attribute__((always_inline)) unsigned bios_syscall(unsigned code)
{
    register unsigned v0 __asm__("$2");
    register unsigned a0 __asm__("$4") = code;
    __asm__ volatile("syscall" : "=r"(v0), "+r"(a0) : : BIOS_CLOBBERS);
    return v0;
}

/* Text output. The BIOS prints the guest's text as data: puts adds a line end, the B0 puts
   adds none, and printf prints its format unexpanded followed by a1..a3 in hex. */
static inline int bios_puts(const char *text)
{
    return (int)bios_call(BIOS_A0, 0x3E, (unsigned)text, 0, 0, 0);
}
static inline int bios_printf(const char *format, unsigned a1, unsigned a2, unsigned a3)
{
    return (int)bios_call(BIOS_A0, 0x3F, (unsigned)format, a1, a2, a3);
}
static inline void bios_putchar(int c)
{
    bios_call(BIOS_B0, 0x3D, (unsigned)c, 0, 0, 0);
}
static inline void bios_stdout_puts(const char *text)
{
    bios_call(BIOS_B0, 0x3F, (unsigned)text, 0, 0, 0);
}

/* Events. A callback event (mode BIOS_EVENT_CALLBACK with a callback) queues its callback on
   every matching delivery, to run at the next VBlank interrupt; any other event becomes
   ready, which test_event reports once. New events start disabled. */
#define BIOS_EVENT_CALLBACK 0x1000u
#define BIOS_EVENT_READY 0x2000u
static inline unsigned bios_open_event(unsigned event_class, unsigned event_type, unsigned mode, void (*callback)(void))
{
    return bios_call(BIOS_B0, 0x08, event_class, event_type, mode, (unsigned)callback);
}
static inline int bios_close_event(unsigned handle)
{
    return (int)bios_call(BIOS_B0, 0x09, handle, 0, 0, 0);
}
static inline int bios_test_event(unsigned handle)
{
    return (int)bios_call(BIOS_B0, 0x0B, handle, 0, 0, 0);
}
static inline int bios_enable_event(unsigned handle)
{
    return (int)bios_call(BIOS_B0, 0x0C, handle, 0, 0, 0);
}
static inline int bios_disable_event(unsigned handle)
{
    return (int)bios_call(BIOS_B0, 0x0D, handle, 0, 0, 0);
}
static inline void bios_deliver_event(unsigned event_class, unsigned event_type)
{
    bios_call(BIOS_B0, 0x07, event_class, event_type, 0, 0);
}

/* Interrupts. The exception-exit record: the word at its +0 is an address P whose P+8 holds a
   jal to the game's own interrupt handler; +4, +8 and +44 are the sp, fp and gp the handlers
   run with. Interrupts are delivered only once a record is installed. */
struct bios_exit_record {
    unsigned resume;   /* P */
    unsigned sp;
    unsigned fp;
    unsigned saved[8]; /* s0..s7 in the BIOS layout; unused here */
    unsigned gp;       /* +44 */
};
static inline void bios_set_custom_exit(const struct bios_exit_record *record)
{
    bios_call(BIOS_B0, 0x19, (unsigned)record, 0, 0, 0);
}

/* An entry of the BIOS's interrupt-handler chain: at +8 a check that returns non-zero when the
   interrupt is its own, at +4 the handler that then runs. */
struct bios_irq_handler {
    unsigned next;
    void (*handler)(void);
    int (*check)(void);
    unsigned reserved;
};
static inline void bios_enqueue_irq_handler(unsigned priority, struct bios_irq_handler *entry)
{
    bios_call(BIOS_C0, 0x02, priority, (unsigned)entry, 0, 0);
}
static inline void bios_dequeue_irq_handler(unsigned priority, struct bios_irq_handler *entry)
{
    bios_call(BIOS_C0, 0x03, priority, (unsigned)entry, 0, 0);
}

/* Interrupts off (the result says whether they were on) and on again. */
static inline int bios_enter_critical(void)
{
    return (int)bios_syscall(1);
}
static inline void bios_exit_critical(void)
{
    bios_syscall(2);
}

#endif
