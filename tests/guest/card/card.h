/* The BIOS card file calls as PS1 programs make them, and what the card guests share: their
   lines of output and the digest of the bytes they write and read. Guest-only. */
#ifndef VELKO3_GUEST_CARD_H
#define VELKO3_GUEST_CARD_H

#include "../bios.h"
#include "../guest.h"

#define CARD_BLOCK_SIZE 8192u
#define CARD_READ 0x0001u
#define CARD_WRITE 0x0002u
#define CARD_CREATE(blocks) (0x0200u | ((unsigned)(blocks) << 16))
#define CARD_SEEK_SET 0u
#define CARD_SEEK_END 2u

/* The BIOS's directory record. */
struct card_dirent {
    char name[20];
    unsigned attribute;
    unsigned size;
    unsigned next;
    unsigned head_block;
    unsigned reserved;
};

/* Results of the card guests' main. */
#define CARD_RESULT_NO_CARD 0xCA4D0001u
#define CARD_RESULT_DONE 0xCA4D0002u
#define CARD_RESULT_FAILED 0xCA4D0BADu

static inline int card_open(const char *path, unsigned flags)
{
    return (int)bios_call(BIOS_B0, 0x32, (unsigned)path, flags, 0, 0);
}
static inline int card_seek(int fd, int offset, unsigned whence)
{
    return (int)bios_call(BIOS_B0, 0x33, (unsigned)fd, (unsigned)offset, whence, 0);
}
/* Read and write through the A0 table, which serves the same calls as B0 0x34 and 0x35. */
static inline int card_read(int fd, void *dst, unsigned length)
{
    return (int)bios_call(BIOS_A0, 0x02, (unsigned)fd, (unsigned)dst, length, 0);
}
static inline int card_write(int fd, const void *src, unsigned length)
{
    return (int)bios_call(BIOS_A0, 0x03, (unsigned)fd, (unsigned)src, length, 0);
}
static inline int card_close(int fd)
{
    return (int)bios_call(BIOS_B0, 0x36, (unsigned)fd, 0, 0, 0);
}
static inline int card_format(const char *path)
{
    return (int)bios_call(BIOS_B0, 0x41, (unsigned)path, 0, 0, 0);
}
static inline struct card_dirent *card_firstfile(const char *pattern, struct card_dirent *entry)
{
    return (struct card_dirent *)bios_call(BIOS_B0, 0x42, (unsigned)pattern, (unsigned)entry, 0, 0);
}
static inline struct card_dirent *card_nextfile(struct card_dirent *entry)
{
    return (struct card_dirent *)bios_call(BIOS_B0, 0x43, (unsigned)entry, 0, 0, 0);
}
static inline int card_erase(const char *path)
{
    return (int)bios_call(BIOS_B0, 0x45, (unsigned)path, 0, 0, 0);
}

/* FNV-1a over the bytes, the digest the tests compute over the card file's bytes too. */
static inline unsigned card_digest(const unsigned char *bytes, unsigned length)
{
    unsigned h = 0x811C9DC5u;
    for (unsigned i = 0; i < length; i++)
        h = (h ^ bytes[i]) * 0x01000193u;
    return h;
}

/* Makes "card: <what> <value in 8 hex digits>" in line (64 bytes); returns its end. */
static inline char *card_line(char *line, const char *what, unsigned value)
{
    char *out = line;
    for (const char *p = "card: "; *p; p++)
        *out++ = *p;
    for (const char *p = what; *p && out < line + 40; p++)
        *out++ = *p;
    *out++ = ' ';
    return guest_format_hex(out, value, 8);
}

/* Prints "card: <what> <value in 8 hex digits>". */
static inline void card_say(const char *what, unsigned value)
{
    char line[64];
    card_line(line, what, value);
    bios_puts(line);
}

/* The same line written to the console descriptor, which the game prints at once: a test that
   kills the game still finds every line said before the kill. */
static inline void card_say_now(const char *what, unsigned value)
{
    char line[64];
    char *end = card_line(line, what, value);
    *end++ = '\n';
    card_write(1, line, (unsigned)(end - line));
}

#endif
