/*
 * Commands go out through the controller's ports, and the main program then polls BIOS events
 * until the interrupt side reports the answer. The handler given to cd_install runs in the
 * interrupt, where it is expected to drain the response with cd_take_response and pass the type to
 * cd_deliver, which wakes cd_wait_for. cd_install has to come before the first command, because it
 * opens the events that the waits test. Failures gather in cd_failures and are not cleared here.
 */
#include "cd_guest.h"

#include "../guest.h"

#define SR_INTERRUPTS 0x401u
#define WAIT_SPINS 200000u
#define SPIN_TICKS 256u
#define STACK_WORDS 512
#define EVENT_CLASS_CD 0xF0000003u
#define EVENT_DATA_READY 0x0040u
#define EVENT_COMPLETE 0x0010u
#define EVENT_ACKNOWLEDGE 0x0020u
#define EVENT_ERROR 0x8000u

unsigned cd_failures;
unsigned cd_event_data, cd_event_complete, cd_event_acknowledge, cd_event_error;
volatile unsigned char cd_response[16];
volatile unsigned cd_response_size;

extern char cd_hook_resume[];
void cd_game_handler(void);
void cd_game_handler(void) {}

static struct bios_exit_record exit_record;
static unsigned handler_stack[STACK_WORDS];
static struct bios_irq_handler cd_entry;

static int cd_check(void)
{
    return (int)(REG(IO_I_STAT) & IRQ_CDROM);
}

unsigned cd_take_response(void)
{
    CD_PORT(0) = 1;
    const unsigned type = CD_PORT(3) & 7u;
    unsigned n = 0;
    /* Status bit 0x20 says that response bytes remain; the size test keeps a longer response from
       running past the array. */
    while ((CD_PORT(0) & 0x20) && n < sizeof cd_response)
        cd_response[n++] = CD_PORT(1);
    cd_response_size = n;
    CD_PORT(0) = 1;
    CD_PORT(3) = 0x1F;
    /* I_STAT bits are cleared by writing 0 and kept by writing 1, so other pending interrupts
       survive. */
    REG(IO_I_STAT) = ~IRQ_CDROM;
    return type;
}

void cd_deliver(unsigned type)
{
    const unsigned event = type == CD_DATA_READY ? EVENT_DATA_READY
                           : type == CD_SECOND   ? EVENT_COMPLETE
                           : type == CD_FIRST    ? EVENT_ACKNOWLEDGE
                                                 : EVENT_ERROR;
    bios_deliver_event(EVENT_CLASS_CD, event);
}

static unsigned open_ready_event(unsigned type)
{
    const unsigned handle = bios_open_event(EVENT_CLASS_CD, type, BIOS_EVENT_READY, 0);
    bios_enable_event(handle);
    return handle;
}

void cd_install(void (*handler)(void), unsigned more_lines)
{
    exit_record.resume = (unsigned)cd_hook_resume;
    /* Four words stay free above the stack pointer, since the MIPS calling convention lets a
       called function store its argument registers there. */
    exit_record.sp = (unsigned)&handler_stack[STACK_WORDS - 4];
    exit_record.fp = exit_record.sp;
    bios_set_custom_exit(&exit_record);
    cd_entry.check = cd_check;
    cd_entry.handler = handler;
    bios_enqueue_irq_handler(0, &cd_entry);

    cd_event_data = open_ready_event(EVENT_DATA_READY);
    cd_event_complete = open_ready_event(EVENT_COMPLETE);
    cd_event_acknowledge = open_ready_event(EVENT_ACKNOWLEDGE);
    cd_event_error = open_ready_event(EVENT_ERROR);

    /* Requests already pending are dropped before the mask opens, and the processor's own enable
       comes last, when record, chain entry and events are all in place. */
    REG(IO_I_STAT) = ~(IRQ_CDROM | more_lines);
    REG(IO_I_MASK) = IRQ_CDROM | more_lines;
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12" : : "r"(sr | SR_INTERRUPTS));
}

void cd_forget_timing(void)
{
    memset(handler_stack, 0, sizeof handler_stack);
}

GUEST_NOINLINE void cd_spin(void)
{
    for (unsigned i = 0; i < SPIN_TICKS; i++)
        __asm__ volatile("");
}

GUEST_NOINLINE void cd_wait_for(unsigned event)
{
    /* At most 200000 polls of 256 ticks each, so a lost interrupt ends as CD_F_TIMEOUT instead of
       a hang. */
    for (unsigned i = 0; i < WAIT_SPINS; i++) {
        if (bios_test_event(event))
            return;
        if (bios_test_event(cd_event_error)) {
            cd_failures |= CD_F_ERROR;
            return;
        }
        cd_spin();
    }
    cd_failures |= CD_F_TIMEOUT;
}

GUEST_NOINLINE void cd_command(unsigned code, const unsigned char *params, unsigned count, int has_second)
{
    /* Index 0 makes port 2 the parameter queue and port 1 the command register; the parameters
       must be queued before the command byte starts the command. */
    CD_PORT(0) = 0;
    for (unsigned i = 0; i < count; i++)
        CD_PORT(2) = params[i];
    CD_PORT(1) = (unsigned char)code;
    cd_wait_for(cd_event_acknowledge);
    if (has_second)
        cd_wait_for(cd_event_complete);
}

static unsigned char to_bcd(unsigned n)
{
    /* Holds for 0 to 99: 74 becomes 7 * 16 + 4 = 0x74. */
    return (unsigned char)((n / 10) * 16 + n % 10);
}

void cd_setloc(unsigned lba)
{
    const unsigned sector = lba + 150; /* the two-second lead-in */
    /* Minutes, seconds and frames, at 75 frames a second: sector 16 becomes 166, which is
       00:02:16. */
    const unsigned char position[3] = {to_bcd(sector / 4500), to_bcd(sector / 75 % 60), to_bcd(sector % 75)};
    cd_command(CMD_SETLOC, position, 3, 0);
}
