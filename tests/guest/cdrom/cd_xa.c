/* Plays an XA audio stream the way a game streams music: CD audio on in the SPU, the drive's
   XA filter set to one file and channel, then ReadS from the stream's first sector while the
   interrupts come through the BIOS handler chain; after the requested number of VBlanks it
   pauses the drive. The host leaves the request in the scratchpad (see cd_xa.h) and records
   what the SPU mixes meanwhile. */
#include "../guest.h"
#include "cd_guest.h"
#include "cd_xa.h"

#define SPU_CONTROL 0x1F801DAAu
#define SPU_CD_VOLUME_LEFT 0x1F801DB0u
#define SPU_CD_VOLUME_RIGHT 0x1F801DB2u
#define SPU_ENABLE_UNMUTE_CD 0xC001u
#define SPU_FULL_VOLUME 0x7FFFu

/* Failure bit beside the waits' own: a data sector or an error came during the stream. */
#define F_DATA 0x100u

static struct bios_irq_handler vblank_entry;
static volatile unsigned vblanks;

static void cd_handler(void)
{
    cd_deliver(cd_take_response());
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

int main(void)
{
    const volatile unsigned *request = (const volatile unsigned *)XA_REQUEST_ADDRESS;
    bios_enter_critical();
    vblank_entry.check = vblank_check;
    vblank_entry.handler = vblank_handler;
    bios_enqueue_irq_handler(1, &vblank_entry);
    cd_install(cd_handler, IRQ_VBLANK);

    REG16(SPU_CD_VOLUME_LEFT) = SPU_FULL_VOLUME;
    REG16(SPU_CD_VOLUME_RIGHT) = SPU_FULL_VOLUME;
    REG16(SPU_CONTROL) = SPU_ENABLE_UNMUTE_CD;

    cd_command(CMD_INIT, 0, 0, 1);
    const unsigned char filter[2] = {(unsigned char)request[XA_REQUEST_FILE], (unsigned char)request[XA_REQUEST_CHANNEL]};
    cd_command(CMD_SETFILTER, filter, 2, 0);
    const unsigned char mode = (unsigned char)request[XA_REQUEST_MODE];
    cd_command(CMD_SETMODE, &mode, 1, 0);
    cd_setloc(request[XA_REQUEST_LBA]);
    cd_command(CMD_READS, 0, 0, 0);

    unsigned failures = 0;
    const unsigned until = vblanks + request[XA_REQUEST_VBLANKS];
    while (vblanks < until) {
        if (bios_test_event(cd_event_data) || bios_test_event(cd_event_error))
            failures |= F_DATA;
        cd_spin();
    }
    cd_command(CMD_PAUSE, 0, 0, 1);
    bios_enter_critical();
    vblanks = 0;
    cd_forget_timing();
    return (int)(XA_PLAYED | failures | cd_failures);
}
