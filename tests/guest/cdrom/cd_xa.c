/* Plays an XA audio stream the way a game streams music: CD audio on in the SPU, the drive's
   XA filter set to one file and channel, then ReadS from the stream's first sector while the
   interrupts come through the BIOS handler chain; after the requested number of VBlanks it
   pauses the drive. The host leaves the request in the scratchpad (see cd_xa.h) and records
   what the SPU mixes meanwhile. */
#include "../bios.h"
#include "../guest.h"
#include "cd_xa.h"

#define REG(address) (*(volatile unsigned *)(address))
#define REG16(address) (*(volatile unsigned short *)(address))
#define CD_PORT(n) (*(volatile unsigned char *)(0x1F801800u + (n)))
#define IO_I_STAT 0x1F801070u
#define IO_I_MASK 0x1F801074u
#define SPU_CONTROL 0x1F801DAAu
#define SPU_CD_VOLUME_LEFT 0x1F801DB0u
#define SPU_CD_VOLUME_RIGHT 0x1F801DB2u
#define SPU_ENABLE_UNMUTE_CD 0xC001u
#define SPU_FULL_VOLUME 0x7FFFu
#define IRQ_VBLANK 0x01u
#define IRQ_CDROM 0x04u
#define SR_INTERRUPTS 0x401u

#define CMD_SETLOC 0x02
#define CMD_PAUSE 0x09
#define CMD_INIT 0x0A
#define CMD_SETFILTER 0x0D
#define CMD_SETMODE 0x0E
#define CMD_READS 0x1B

#define WAIT_SPINS 200000u
#define SPIN_TICKS 256u
#define STACK_WORDS 512

#define EVENT_CLASS_CD 0xF0000003u
#define EVENT_COMPLETE 0x0010u
#define EVENT_ACKNOWLEDGE 0x0020u
#define EVENT_OTHER 0x8000u

/* Failure bits of main's result. */
#define F_TIMEOUT 0x01u
#define F_DATA 0x02u /* a data sector or an error came during the stream */

extern char cd_hook_resume[];
void cd_game_handler(void);
void cd_game_handler(void) {}

static struct bios_exit_record exit_record;
static unsigned handler_stack[STACK_WORDS];
static struct bios_irq_handler cd_entry, vblank_entry;
static unsigned event_complete, event_acknowledge, event_other;
static volatile unsigned vblanks;
static unsigned failures;

static int cd_check(void)
{
    return (int)(REG(IO_I_STAT) & IRQ_CDROM);
}

static void cd_handler(void)
{
    CD_PORT(0) = 1;
    const unsigned type = CD_PORT(3) & 7u;
    while (CD_PORT(0) & 0x20)
        (void)CD_PORT(1);
    CD_PORT(3) = 0x1F;
    REG(IO_I_STAT) = ~IRQ_CDROM;
    bios_deliver_event(EVENT_CLASS_CD, type == 2 ? EVENT_COMPLETE : type == 3 ? EVENT_ACKNOWLEDGE : EVENT_OTHER);
}

static int vblank_check(void)
{
    return (int)(REG(IO_I_STAT) & IRQ_VBLANK);
}

static void vblank_handler(void)
{
    vblanks++;
    REG(IO_I_STAT) = ~IRQ_VBLANK;
}

GUEST_NOINLINE static void spin(void)
{
    for (unsigned i = 0; i < SPIN_TICKS; i++)
        __asm__ volatile("");
}

GUEST_NOINLINE static void wait_for(unsigned event)
{
    for (unsigned i = 0; i < WAIT_SPINS; i++) {
        if (bios_test_event(event))
            return;
        spin();
    }
    failures |= F_TIMEOUT;
}

GUEST_NOINLINE static void command(unsigned code, const unsigned char *params, unsigned count, int has_second)
{
    CD_PORT(0) = 0;
    for (unsigned i = 0; i < count; i++)
        CD_PORT(2) = params[i];
    CD_PORT(1) = (unsigned char)code;
    wait_for(event_acknowledge);
    if (has_second)
        wait_for(event_complete);
}

static unsigned char to_bcd(unsigned n)
{
    return (unsigned char)((n / 10) * 16 + n % 10);
}

GUEST_NOINLINE static void install_handlers(void)
{
    exit_record.resume = (unsigned)cd_hook_resume;
    exit_record.sp = (unsigned)&handler_stack[STACK_WORDS - 4];
    exit_record.fp = exit_record.sp;
    bios_set_custom_exit(&exit_record);
    cd_entry.check = cd_check;
    cd_entry.handler = cd_handler;
    bios_enqueue_irq_handler(0, &cd_entry);
    vblank_entry.check = vblank_check;
    vblank_entry.handler = vblank_handler;
    bios_enqueue_irq_handler(1, &vblank_entry);

    event_complete = bios_open_event(EVENT_CLASS_CD, EVENT_COMPLETE, BIOS_EVENT_READY, 0);
    event_acknowledge = bios_open_event(EVENT_CLASS_CD, EVENT_ACKNOWLEDGE, BIOS_EVENT_READY, 0);
    event_other = bios_open_event(EVENT_CLASS_CD, EVENT_OTHER, BIOS_EVENT_READY, 0);
    bios_enable_event(event_complete);
    bios_enable_event(event_acknowledge);
    bios_enable_event(event_other);

    REG(IO_I_STAT) = ~(IRQ_CDROM | IRQ_VBLANK);
    REG(IO_I_MASK) = IRQ_CDROM | IRQ_VBLANK;
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12" : : "r"(sr | SR_INTERRUPTS));
}

int main(void)
{
    const volatile unsigned *request = (const volatile unsigned *)XA_REQUEST_ADDRESS;
    bios_enter_critical();
    install_handlers();

    REG16(SPU_CD_VOLUME_LEFT) = SPU_FULL_VOLUME;
    REG16(SPU_CD_VOLUME_RIGHT) = SPU_FULL_VOLUME;
    REG16(SPU_CONTROL) = SPU_ENABLE_UNMUTE_CD;

    command(CMD_INIT, 0, 0, 1);
    const unsigned char filter[2] = {(unsigned char)request[XA_REQUEST_FILE], (unsigned char)request[XA_REQUEST_CHANNEL]};
    command(CMD_SETFILTER, filter, 2, 0);
    const unsigned char mode = (unsigned char)request[XA_REQUEST_MODE];
    command(CMD_SETMODE, &mode, 1, 0);
    const unsigned sector = request[XA_REQUEST_LBA] + 150;
    const unsigned char position[3] = {to_bcd(sector / 4500), to_bcd(sector / 75 % 60), to_bcd(sector % 75)};
    command(CMD_SETLOC, position, 3, 0);
    command(CMD_READS, 0, 0, 0);

    const unsigned until = vblanks + request[XA_REQUEST_VBLANKS];
    while (vblanks < until) {
        if (bios_test_event(event_other))
            failures |= F_DATA;
        spin();
    }
    command(CMD_PAUSE, 0, 0, 1);
    bios_enter_critical();
    /* What depends on where the interrupts fell. */
    vblanks = 0;
    memset(handler_stack, 0, sizeof handler_stack);
    return (int)(XA_PLAYED | failures);
}
