/* Reads files of the disc the way a game's CD library does: commands through the controller's
   ports, the interrupts through the BIOS handler chain (an entry whose handler collects each
   response and pulls data sectors by DMA channel 3, then delivers a BIOS event), and the main
   program waiting on those events. It finds the files in the ISO9660 root directory, reads
   each one whole and leaves its FNV-1a and size in the result words, which the host compares
   with the same files read through its own disc reader. It also reads a sector past the end
   of the volume, which must arrive as zeros. */
#include "../bios.h"
#include "../guest.h"
#include "cd_files.h"

#define REG(address) (*(volatile unsigned *)(address))
#define CD_PORT(n) (*(volatile unsigned char *)(0x1F801800u + (n)))
#define IO_I_STAT 0x1F801070u
#define IO_I_MASK 0x1F801074u
#define DMA3_MADR 0x1F8010B0u
#define DMA3_BCR 0x1F8010B4u
#define DMA3_CHCR 0x1F8010B8u
#define DMA_DPCR 0x1F8010F0u
#define DMA3_ENABLE 0x00008000u
#define DMA_START_NOW 0x11000000u
#define IRQ_CDROM 0x04u
#define SR_INTERRUPTS 0x401u

#define CMD_SETLOC 0x02
#define CMD_READN 0x06
#define CMD_PAUSE 0x09
#define CMD_INIT 0x0A
#define CMD_SETMODE 0x0E
#define CMD_GETID 0x1A
#define MODE_DOUBLE_SPEED 0x80

#define SECTOR 2048u
#define PVD_SECTOR 16u
#define MAX_FILE_BYTES (24u * SECTOR)
#define WAIT_SPINS 200000u
#define SPIN_TICKS 256u
#define STACK_WORDS 512

/* Events the handler delivers, one per interrupt type. */
#define EVENT_CLASS_CD 0xF0000003u
#define EVENT_DATA_READY 0x0040u
#define EVENT_COMPLETE 0x0010u
#define EVENT_ACKNOWLEDGE 0x0020u
#define EVENT_ERROR 0x8000u

/* Failure bits of the flags word. */
#define F_TIMEOUT 0x01u
#define F_ERROR 0x02u
#define F_NOT_FOUND 0x04u
#define F_PAST_END 0x08u
#define F_IDENTITY 0x10u
#define F_VOLUME 0x20u

static const char *const file_names[CD_FILE_COUNT] = CD_FILE_NAMES;

static struct bios_exit_record exit_record;
static unsigned handler_stack[STACK_WORDS];
static struct bios_irq_handler cd_entry;

/* Filled by the handler. */
static volatile struct {
    unsigned char last[16]; /* bytes of the last response */
    unsigned last_size;
    unsigned char *destination; /* where the next data sector goes */
    unsigned sectors_wanted;
} cd;

static unsigned event_data, event_complete, event_acknowledge, event_error;
static unsigned failures;

static unsigned char sector_buffer[SECTOR];
static unsigned char file_buffer[MAX_FILE_BYTES];

extern char cd_hook_resume[];
void cd_game_handler(void);
void cd_game_handler(void) {}

static int cd_check(void)
{
    return (int)(REG(IO_I_STAT) & IRQ_CDROM);
}

static void pull_sector(void)
{
    CD_PORT(0) = 0;
    CD_PORT(3) = 0x00;
    CD_PORT(3) = 0x80; /* request the sector's data */
    REG(DMA3_MADR) = (unsigned)cd.destination;
    REG(DMA3_BCR) = SECTOR / 4;
    REG(DMA3_CHCR) = DMA_START_NOW;
    cd.destination += SECTOR;
    cd.sectors_wanted--;
}

static void cd_handler(void)
{
    CD_PORT(0) = 1;
    const unsigned type = CD_PORT(3) & 7u;
    unsigned n = 0;
    while ((CD_PORT(0) & 0x20) && n < sizeof cd.last)
        cd.last[n++] = CD_PORT(1);
    cd.last_size = n;
    CD_PORT(0) = 1;
    CD_PORT(3) = 0x1F;
    REG(IO_I_STAT) = ~IRQ_CDROM;

    unsigned event = EVENT_ERROR;
    if (type == 1) {
        if (cd.sectors_wanted)
            pull_sector();
        event = EVENT_DATA_READY;
    } else if (type == 2) {
        event = EVENT_COMPLETE;
    } else if (type == 3) {
        event = EVENT_ACKNOWLEDGE;
    }
    bios_deliver_event(EVENT_CLASS_CD, event);
}

/* A function entry with loop ticks: time advances and interrupts come. */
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
        if (bios_test_event(event_error)) {
            failures |= F_ERROR;
            return;
        }
        spin();
    }
    failures |= F_TIMEOUT;
}

/* Sends a command and waits for its first response, and for the second when it has one. */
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

/* Reads `count` sectors from `lba` into `out`. */
GUEST_NOINLINE static void read_sectors(unsigned lba, unsigned count, unsigned char *out)
{
    if (count == 0)
        return;
    const unsigned sector = lba + 150;
    const unsigned char position[3] = {to_bcd(sector / 4500), to_bcd(sector / 75 % 60), to_bcd(sector % 75)};
    command(CMD_SETLOC, position, 3, 0);
    cd.destination = out;
    cd.sectors_wanted = count;
    command(CMD_READN, 0, 0, 0);
    while (cd.sectors_wanted && !(failures & (F_TIMEOUT | F_ERROR)))
        wait_for(event_data);
    command(CMD_PAUSE, 0, 0, 1);
}

static unsigned le32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned)p[3] << 24);
}

/* A record's name without its ";1" equals `name`. */
static int name_matches(const unsigned char *record, const char *name)
{
    const unsigned length = record[32];
    unsigned i = 0;
    for (; i < length && record[33 + i] != ';'; i++) {
        if (name[i] != (char)record[33 + i])
            return 0;
    }
    return name[i] == 0;
}

/* Looks a name up in the root directory held in file_buffer. */
static int find_in_root(unsigned root_size, const char *name, unsigned *lba, unsigned *size)
{
    for (unsigned offset = 0; offset < root_size;) {
        const unsigned char *record = &file_buffer[offset];
        if (record[0] == 0) { /* records do not cross sectors */
            offset = (offset / SECTOR + 1) * SECTOR;
            continue;
        }
        if (name_matches(record, name)) {
            *lba = le32(record + 2);
            *size = le32(record + 10);
            return 1;
        }
        offset += record[0];
    }
    return 0;
}

static unsigned fnv1a(const unsigned char *p, unsigned size)
{
    unsigned h = CD_FNV_BASIS;
    for (unsigned i = 0; i < size; i++)
        h = (h ^ p[i]) * CD_FNV_PRIME;
    return h;
}

GUEST_NOINLINE static void install_handler(void)
{
    exit_record.resume = (unsigned)cd_hook_resume;
    exit_record.sp = (unsigned)&handler_stack[STACK_WORDS - 4];
    exit_record.fp = exit_record.sp;
    bios_set_custom_exit(&exit_record);
    cd_entry.check = cd_check;
    cd_entry.handler = cd_handler;
    bios_enqueue_irq_handler(0, &cd_entry);

    event_data = bios_open_event(EVENT_CLASS_CD, EVENT_DATA_READY, BIOS_EVENT_READY, 0);
    event_complete = bios_open_event(EVENT_CLASS_CD, EVENT_COMPLETE, BIOS_EVENT_READY, 0);
    event_acknowledge = bios_open_event(EVENT_CLASS_CD, EVENT_ACKNOWLEDGE, BIOS_EVENT_READY, 0);
    event_error = bios_open_event(EVENT_CLASS_CD, EVENT_ERROR, BIOS_EVENT_READY, 0);
    bios_enable_event(event_data);
    bios_enable_event(event_complete);
    bios_enable_event(event_acknowledge);
    bios_enable_event(event_error);

    REG(DMA_DPCR) |= DMA3_ENABLE;
    REG(IO_I_STAT) = ~IRQ_CDROM;
    REG(IO_I_MASK) = IRQ_CDROM;
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12" : : "r"(sr | SR_INTERRUPTS));
}

GUEST_NOINLINE static void check_identity(void)
{
    static const unsigned char expected[8] = {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'};
    command(CMD_GETID, 0, 0, 1);
    if (cd.last_size != 8 || memcmp((const void *)cd.last, expected, 8) != 0)
        failures |= F_IDENTITY;
}

int main(void)
{
    bios_enter_critical();
    install_handler();
    command(CMD_INIT, 0, 0, 1);
    check_identity();
    const unsigned char mode = MODE_DOUBLE_SPEED;
    command(CMD_SETMODE, &mode, 1, 0);

    read_sectors(PVD_SECTOR, 1, sector_buffer);
    const unsigned volume_space = le32(sector_buffer + 80);
    const unsigned root_lba = le32(sector_buffer + 156 + 2);
    const unsigned root_size = le32(sector_buffer + 156 + 10);
    if (memcmp(sector_buffer + 1, "CD001", 5) != 0 || root_size > MAX_FILE_BYTES)
        failures |= F_VOLUME;
    else
        read_sectors(root_lba, (root_size + SECTOR - 1) / SECTOR, file_buffer);
    const unsigned root_bytes = (failures & F_VOLUME) ? 0 : root_size;

    unsigned lbas[CD_FILE_COUNT], sizes[CD_FILE_COUNT];
    for (unsigned i = 0; i < CD_FILE_COUNT; i++) {
        if (!find_in_root(root_bytes, file_names[i], &lbas[i], &sizes[i]) || sizes[i] > MAX_FILE_BYTES) {
            failures |= F_NOT_FOUND;
            lbas[i] = sizes[i] = 0;
        }
    }
    for (unsigned i = 0; i < CD_FILE_COUNT; i++) {
        read_sectors(lbas[i], (sizes[i] + SECTOR - 1) / SECTOR, file_buffer);
        guest_results[i] = fnv1a(file_buffer, sizes[i]);
        guest_results[CD_FILE_COUNT + i] = sizes[i];
    }

    /* Past the end of the volume (and of the image): zeros, with the usual interrupts. */
    memset(sector_buffer, 0x5A, SECTOR);
    read_sectors(volume_space + 20, 1, sector_buffer);
    for (unsigned i = 0; i < SECTOR; i++) {
        if (sector_buffer[i] != 0) {
            failures |= F_PAST_END;
            break;
        }
    }

    bios_enter_critical();
    guest_results[CD_RESULT_FLAGS] = CD_FLAGS_EXPECTED | failures;
    /* What depends on where the interrupts fell. */
    memset(handler_stack, 0, sizeof handler_stack);
    return (int)guest_results[CD_RESULT_FLAGS];
}
