/* Interrupts the way the game takes them. The guest installs the exception-exit record (B0
   0x19) whose resume address leads to its own VBlank handler, a counter-2 entry in the BIOS
   handler chain (C0 0x02), unmasks both lines and turns interrupts on in SR, then:
   - holds a pattern in every register through CLOBBER_DELIVERIES counter-2 interrupts whose
     handler clobbers every register, and finds them all intact;
   - opens events with a callback and finds the callback run once per delivery, in the next
     VBlank interrupt, and never for a disabled or closed event;
   - waits for exactly FINAL_VBLANKS VBlanks and turns interrupts off for good.
   The runner checks that count against the cycles the bus ran (--vblank-counter vblank_count).
   Where the interrupts fell differs between a recompiled and an interpreted run, so what
   depends on it is cleared before main returns and the two runs end alike. */
#include "../bios.h"
#include "../guest.h"
#include "irq_vblank.h"

#define REG(address) (*(volatile unsigned *)(address))
#define SR_INTERRUPTS 0x401u /* IEc and the hardware interrupt line */
#define TIMER_RESET_AT_TARGET 0x08u
#define TIMER_IRQ_AT_TARGET 0x10u
#define TIMER2_TARGET 4000u
#define FINAL_VBLANKS 24u
#define SPIN_TICKS 1024u
#define STACK_WORDS 256
#define STACK_CLEARED_BYTES 4096u
#define HANDLER_GP 0x12345678u /* nothing here uses gp (-G0) */
#define EVENT_CLASS 0xF2000010u
#define EVENT_TYPE 0x0002u
#define PASSED 0x1A7E0000u

/* Failure bits of main's result. */
#define F_REGISTERS 0x001u         /* the interrupted loop lost a register */
#define F_HANDLER_REGISTERS 0x002u /* a delivery began without the record's sp, fp, gp */
#define F_CALLBACK_EARLY 0x004u    /* a callback ran inside DeliverEvent */
#define F_CALLBACK_ONCE 0x008u     /* not run once, in the next VBlank, before the handler */
#define F_CALLBACK_TWICE 0x010u    /* two deliveries did not queue it twice */
#define F_CLOSED_EVENT 0x020u      /* a closed event still queued its callback */
#define F_CALLBACK_CONTEXT 0x040u  /* a disabled event's callback ran, or one ran without VBlank */
#define F_READY_EVENT 0x080u       /* the event without callback did not become ready once */
#define F_FINAL_COUNT 0x100u       /* the VBlank count went past FINAL_VBLANKS */

/* The runner reads the count: FINAL_VBLANKS at the end, in either run. */
volatile unsigned vblank_count;

/* Shared with irq_vblank.S. */
volatile unsigned irq_timer_deliveries;
volatile unsigned irq_bad_handler_registers;
struct bios_exit_record irq_exit_record;
unsigned irq_stack[STACK_WORDS];
void irq_timer_handler(void);
int irq_timer_check(void);
extern char irq_hook_resume[];
unsigned irq_register_loop(void);
void irq_clear_stack_below(unsigned bytes);
void irq_game_handler(void);

static struct bios_irq_handler timer_entry;

static struct {
    unsigned runs;           /* calls of the enabled event's callback */
    unsigned vblank_seen;    /* vblank_count at its last call */
    unsigned vblank_at;      /* vblank_count when the events were delivered */
    unsigned outside_vblank; /* a callback ran without VBlank pending */
    unsigned disabled_runs;  /* calls of the disabled event's callback */
} volatile events;

/* The game's handler, which the record's jal names: counts and acknowledges VBlank. */
void irq_game_handler(void)
{
    if (REG(IO_I_STAT) & IRQ_VBLANK) {
        vblank_count++;
        REG(IO_I_STAT) = ~IRQ_VBLANK;
    }
}

static void event_callback(void)
{
    events.runs++;
    events.vblank_seen = vblank_count;
    if (!(REG(IO_I_STAT) & IRQ_VBLANK))
        events.outside_vblank = 1;
}

static void disabled_callback(void)
{
    events.disabled_runs++;
}

/* Loop ticks and a function entry: time advances, interrupts come. */
GUEST_NOINLINE static void spin(void)
{
    for (unsigned i = 0; i < SPIN_TICKS; i++)
        __asm__ volatile("");
}

static void enable_interrupts(void)
{
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12" : : "r"(sr | SR_INTERRUPTS));
}

GUEST_NOINLINE static void install_handlers(void)
{
    irq_exit_record.resume = (unsigned)irq_hook_resume;
    irq_exit_record.sp = (unsigned)&irq_stack[STACK_WORDS - 4];
    irq_exit_record.fp = irq_exit_record.sp;
    irq_exit_record.gp = HANDLER_GP;
    bios_set_custom_exit(&irq_exit_record);

    timer_entry.check = irq_timer_check;
    timer_entry.handler = irq_timer_handler;
    bios_enqueue_irq_handler(1, &timer_entry);

    REG(IO_T2_TARGET) = TIMER2_TARGET;
    REG(IO_T2_MODE) = TIMER_RESET_AT_TARGET | TIMER_IRQ_AT_TARGET;
    REG(IO_I_MASK) = IRQ_VBLANK | IRQ_TIMER2;
}

/* From here on only VBlank interrupts: one raised while another line's delivery runs is
   counted by the game's handler but runs no callbacks, which would blur the event checks. */
GUEST_NOINLINE static void stop_timer(void)
{
    REG(IO_T2_MODE) = 0;
    REG(IO_I_MASK) = IRQ_VBLANK;
    REG(IO_I_STAT) = ~IRQ_TIMER2;
}

GUEST_NOINLINE static void wait_for_vblank_after(unsigned count)
{
    while (vblank_count <= count)
        spin();
}

/* Delivers the test events `times` times with interrupts off, so that nothing can run in
   between; a callback must not have run by the end. */
GUEST_NOINLINE static unsigned deliver_events(int times)
{
    bios_enter_critical();
    const unsigned runs = events.runs;
    events.vblank_at = vblank_count;
    for (int i = 0; i < times; i++)
        bios_deliver_event(EVENT_CLASS, EVENT_TYPE);
    const unsigned early = events.runs != runs ? F_CALLBACK_EARLY : 0;
    bios_exit_critical();
    return early;
}

GUEST_NOINLINE static unsigned check_events(void)
{
    unsigned failures = 0;
    const unsigned queued = bios_open_event(EVENT_CLASS, EVENT_TYPE, BIOS_EVENT_CALLBACK, event_callback);
    const unsigned disabled = bios_open_event(EVENT_CLASS, EVENT_TYPE, BIOS_EVENT_CALLBACK, disabled_callback);
    const unsigned marked = bios_open_event(EVENT_CLASS, EVENT_TYPE, BIOS_EVENT_READY, 0);
    bios_enable_event(queued);
    bios_enable_event(marked);

    /* The callback runs in the next VBlank interrupt, before the game's handler counts it. */
    failures |= deliver_events(1);
    wait_for_vblank_after(events.vblank_at);
    if (events.runs != 1 || events.vblank_seen != events.vblank_at)
        failures |= F_CALLBACK_ONCE;
    if (bios_test_event(marked) != 1 || bios_test_event(marked) != 0)
        failures |= F_READY_EVENT;

    failures |= deliver_events(2);
    wait_for_vblank_after(events.vblank_at);
    if (events.runs != 3 || events.vblank_seen != events.vblank_at)
        failures |= F_CALLBACK_TWICE;

    bios_close_event(queued);
    failures |= deliver_events(1);
    wait_for_vblank_after(events.vblank_at);
    if (events.runs != 3)
        failures |= F_CLOSED_EVENT;
    if (events.disabled_runs != 0 || events.outside_vblank)
        failures |= F_CALLBACK_CONTEXT;

    bios_close_event(disabled);
    bios_close_event(marked);
    return failures;
}

/* Waits for the count to reach `count`, testing it with interrupts off so that none can come
   between the test and the end; they stay off. */
GUEST_NOINLINE static int finish_at_vblank(unsigned count)
{
    for (;;) {
        bios_enter_critical();
        if (vblank_count >= count)
            return vblank_count == count;
        bios_exit_critical();
        spin();
    }
}

/* Everything that depends on where the interrupts fell, but for the frames of main's callees,
   which main clears itself. */
GUEST_NOINLINE static void forget_timing(void)
{
    irq_timer_deliveries = 0;
    memset(irq_stack, 0, sizeof irq_stack);
    memset((void *)&events, 0, sizeof events);
}

int main(void)
{
    unsigned failures = 0;
    bios_enter_critical();
    install_handlers();
    enable_interrupts();

    const unsigned damaged = irq_register_loop();
    if (damaged)
        failures |= F_REGISTERS;
    stop_timer();
    failures |= check_events();
    if (!finish_at_vblank(FINAL_VBLANKS))
        failures |= F_FINAL_COUNT;
    if (irq_bad_handler_registers)
        failures |= F_HANDLER_REGISTERS;
    forget_timing();
    irq_clear_stack_below(STACK_CLEARED_BYTES);

    guest_results[0] = failures;
    guest_results[1] = damaged;
    guest_results[2] = vblank_count;
    return (int)(failures ? failures : PASSED);
}
