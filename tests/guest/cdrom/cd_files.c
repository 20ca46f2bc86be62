/* Reads files of the disc the way a game's CD library does: commands through the controller's
   ports, the interrupts through the BIOS handler chain (an entry whose handler collects each
   response and pulls data sectors by DMA channel 3, then delivers a BIOS event), and the main
   program waiting on those events. It finds the files in the ISO9660 root directory, reads
   each one whole and leaves its FNV-1a and size in the result words, which the host compares
   with the same files read through its own disc reader. It also reads a sector past the end
   of the volume, which must arrive as zeros. */
#include "../guest.h"
#include "cd_files.h"
#include "cd_guest.h"

#define DMA3_MADR 0x1F8010B0u
#define DMA3_BCR 0x1F8010B4u
#define DMA3_CHCR 0x1F8010B8u
#define DMA_DPCR 0x1F8010F0u
#define DMA3_ENABLE 0x00008000u
#define DMA_START_NOW 0x11000000u
#define MODE_DOUBLE_SPEED 0x80

#define SECTOR 2048u
#define PVD_SECTOR 16u
#define MAX_FILE_BYTES (24u * SECTOR)

/* Failure bits beside the waits' own. */
#define F_NOT_FOUND 0x04u
#define F_PAST_END 0x08u
#define F_IDENTITY 0x10u
#define F_VOLUME 0x20u

static const char *const file_names[CD_FILE_COUNT] = CD_FILE_NAMES;

/* Where the handler puts the data sectors still wanted. */
static unsigned char *volatile destination;
static volatile unsigned sectors_wanted;
static unsigned failures;

static unsigned char sector_buffer[SECTOR];
static unsigned char file_buffer[MAX_FILE_BYTES];

static void pull_sector(void)
{
    CD_PORT(0) = 0;
    CD_PORT(3) = 0x00;
    CD_PORT(3) = 0x80; /* request the sector's data */
    REG(DMA3_MADR) = (unsigned)destination;
    REG(DMA3_BCR) = SECTOR / 4;
    REG(DMA3_CHCR) = DMA_START_NOW;
    destination += SECTOR;
    sectors_wanted--;
}

static void cd_handler(void)
{
    const unsigned type = cd_take_response();
    if (type == CD_DATA_READY && sectors_wanted)
        pull_sector();
    cd_deliver(type);
}

/* Reads `count` sectors from `lba` into `out`. */
GUEST_NOINLINE static void read_sectors(unsigned lba, unsigned count, unsigned char *out)
{
    if (count == 0)
        return;
    cd_setloc(lba);
    destination = out;
    sectors_wanted = count;
    cd_command(CMD_READN, 0, 0, 0);
    while (sectors_wanted && !cd_failures)
        cd_wait_for(cd_event_data);
    cd_command(CMD_PAUSE, 0, 0, 1);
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

GUEST_NOINLINE static void check_identity(void)
{
    static const unsigned char expected[8] = {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'};
    cd_command(CMD_GETID, 0, 0, 1);
    if (cd_response_size != 8 || memcmp((const void *)cd_response, expected, 8) != 0)
        failures |= F_IDENTITY;
}

int main(void)
{
    bios_enter_critical();
    REG(DMA_DPCR) |= DMA3_ENABLE;
    cd_install(cd_handler, 0);
    cd_command(CMD_INIT, 0, 0, 1);
    check_identity();
    const unsigned char mode = MODE_DOUBLE_SPEED;
    cd_command(CMD_SETMODE, &mode, 1, 0);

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
    guest_results[CD_RESULT_FLAGS] = CD_FLAGS_EXPECTED | failures | cd_failures;
    cd_forget_timing();
    return (int)guest_results[CD_RESULT_FLAGS];
}
