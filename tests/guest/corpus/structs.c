/* Struct copies large enough for GCC to call memcpy, structs passed and returned by value,
   bit fields, unions, packed (unaligned) fields, and the memory functions themselves. */
#include "guest.h"

/* Data layouts are exercised by writing through one path and reading back through another. main
   evolves prototype through the archive, each entry built from the one before, and hashes the
   results field by field. Pairs, bit fields, a packed record inside a byte buffer and overlapping
   moves follow independently, and their results also go to guest_results. */
struct record {
    int id;
    unsigned short flags;
    unsigned char tag[6];
    int samples[20];
};

struct pair {
    int x;
    int y;
};

struct bits {
    unsigned kind : 3;
    unsigned level : 5;
    signed delta : 6;
    unsigned rest : 18;
};

/* Packed to 11 bytes, with length at offset 1, port at 5 and offset at 7. */
struct __attribute__((packed)) wire {
    unsigned char type;
    unsigned length;
    unsigned short port;
    int offset;
};

union word_view {
    unsigned word;
    unsigned short halves[2];
    unsigned char bytes[4];
};

static struct record archive[3];             /* bss */
static struct record prototype = {7, 0x8001, {'p', 'r', 'o', 't', 'o', 0}, {1, 2, 3, 4, 5}};

static unsigned record_hash(const struct record *r)
{
    unsigned h = (unsigned)r->id * 131 + r->flags;
    for (int i = 0; i < 6; i++)
        h = h * 31 + r->tag[i];
    for (int i = 0; i < 20; i++)
        h = h * 31 + (unsigned)r->samples[i];
    return h;
}

/* By value in, by value out: the caller passes a hidden pointer for the result. */
GUEST_NOINLINE static struct record evolve(struct record r, int step)
{
    /* r is the callee's own copy, so archive[0] stays equal to prototype, as the later memcmp
       expects. */
    r.id += step;
    r.flags ^= (unsigned short)(1u << (step & 15));
    for (int i = 0; i < 20; i++)
        r.samples[i] = r.samples[i] * 3 + step + i;
    r.tag[step % 6] = (unsigned char)('a' + step);
    return r;
}

GUEST_NOINLINE static struct pair add_pairs(struct pair a, struct pair b)
{
    /* y is subtracted while x is added, so mixed-up fields or arguments change the result. */
    struct pair r = {a.x + b.x, a.y - b.y};
    return r;
}

GUEST_NOINLINE static unsigned pack_bits(unsigned kind, unsigned level, int delta)
{
    struct bits b;
    b.kind = kind;
    b.level = level;
    b.delta = delta;
    b.rest = 0x2AAAA;
    union {
        struct bits b;
        unsigned word;
    } u;
    u.b = b;
    /* Reading delta back must sign-extend its 6 bits: -9 is stored as 55 and has to come out as
       -9. */
    return u.word + (unsigned)b.delta;
}

GUEST_NOINLINE static unsigned read_wire(const struct wire *w)
{
    return w->type + w->length * 3 + w->port * 5 + (unsigned)w->offset * 7;
}

GUEST_NOINLINE static void write_wire(struct wire *w, unsigned length, int offset)
{
    w->length = length;
    w->offset = offset;
    w->port = (unsigned short)(length >> 4);
}

int main(void)
{
    archive[0] = prototype;
    archive[1] = evolve(archive[0], 3);
    archive[2] = evolve(archive[1], 11);
    guest_results[0] = record_hash(&archive[0]);
    guest_results[1] = record_hash(&archive[1]);
    guest_results[2] = record_hash(&archive[2]);
    /* Equal copies add 0, and the ids 10 and 21 make the second comparison negative, so the sum is
       2. */
    guest_results[3] = (unsigned)memcmp(&archive[0], &prototype, sizeof prototype) +
                       (unsigned)(memcmp(&archive[1], &archive[2], sizeof archive[1]) < 0) * 2;

    struct pair p = {10, 20};
    for (int i = 0; i < 5; i++) {
        struct pair q = {i * 7, i - 3};
        p = add_pairs(p, q);
    }
    /* Five steps lead from (10, 20) to (80, 25), giving 80025. */
    guest_results[4] = (unsigned)p.x * 1000 + (unsigned)p.y;

    guest_results[5] = pack_bits(5, 17, -9) ^ pack_bits(2, 31, 30);

    /* Bytes 1.. of the buffer hold a wire record at an odd address. */
    unsigned char buffer[1 + sizeof(struct wire) + 3];
    memset(buffer, 0xA5, sizeof buffer);
    struct wire *w = (struct wire *)(buffer + 1);
    w->type = 9;
    write_wire(w, 0x12345, -77);
    guest_results[6] = read_wire(w);
    /* The first and last bytes are guards that must still be 0xA5. buffer[2] is the low byte of
       length, 0x45, when stored little-endian, for 0x45A5A5. */
    guest_results[7] = buffer[0] + ((unsigned)buffer[sizeof buffer - 1] << 8) + ((unsigned)buffer[2] << 16);

    union word_view v;
    v.word = 0x11223344;
    /* On a little-endian machine this is 0x3344 plus 0x11 << 16, or 0x113344. */
    guest_results[8] = v.halves[0] + ((unsigned)v.bytes[3] << 16);

    char text[24] = "overlapping-move";
    /* The regions overlap in both directions: this move must not overwrite its source before
       reading it, and the next one shifts down. The text ends as "oroverlappmpmove", still 16
       characters long. */
    memmove(text + 4, text, 8);
    memmove(text + 1, text + 3, 10);
    unsigned t = (unsigned)strlen(text);
    for (int i = 0; text[i]; i++)
        t = t * 29 + (unsigned char)text[i];
    guest_results[9] = t;
    return (int)guest_checksum();
}
