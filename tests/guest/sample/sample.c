/* The bundled sample guest: a Game of Life on a wrapping 32 x 24 board. It runs a fixed
   number of generations from a few known patterns, formats one status line per generation
   into a text buffer, and returns a CRC-32 of the final board and the text. */
#include "guest.h"

#define WIDTH 32
#define HEIGHT 24
#define GENERATIONS 40
#define LINE_MAX 48

static unsigned char board[2][HEIGHT][WIDTH];  /* bss: crt0 clears it */
static unsigned crc_table[256];
static char status_line[LINE_MAX];

struct pattern {
    const char *name;
    int x, y;
    const char *rows[5];
};

static const struct pattern patterns[] = {
    {"glider", 1, 1, {".#.", "..#", "###", 0}},
    {"blinker", 20, 4, {"###", 0}},
    {"r-pentomino", 12, 12, {".##", "##.", ".#.", 0}},
    {"block", 27, 19, {"##", "##", 0}},
};

static void place(unsigned char (*cells)[WIDTH], const struct pattern *p)
{
    for (int row = 0; p->rows[row]; row++) {
        for (int col = 0; p->rows[row][col]; col++) {
            if (p->rows[row][col] == '#')
                cells[(p->y + row) % HEIGHT][(p->x + col) % WIDTH] = 1;
        }
    }
}

static int neighbours(unsigned char (*cells)[WIDTH], int y, int x)
{
    int n = 0;
    for (int dy = -1; dy <= 1; dy++) {
        for (int dx = -1; dx <= 1; dx++) {
            if (dy == 0 && dx == 0)
                continue;
            n += cells[(y + dy + HEIGHT) % HEIGHT][(x + dx + WIDTH) % WIDTH];
        }
    }
    return n;
}

GUEST_NOINLINE static unsigned step(unsigned char (*from)[WIDTH], unsigned char (*to)[WIDTH])
{
    unsigned population = 0;
    for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < WIDTH; x++) {
            int n = neighbours(from, y, x);
            unsigned char alive = from[y][x] ? (n == 2 || n == 3) : n == 3;
            to[y][x] = alive;
            population += alive;
        }
    }
    return population;
}

static void crc_init(void)
{
    for (unsigned i = 0; i < 256; i++) {
        unsigned c = i;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
}

static unsigned crc_update(unsigned crc, const void *data, size_t size)
{
    const unsigned char *p = data;
    crc = ~crc;
    while (size--)
        crc = crc_table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

/* Decimal digits of v at dst; returns the number written. */
static int format_unsigned(char *dst, unsigned v)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = 0; i < n; i++)
        dst[i] = digits[n - 1 - i];
    return n;
}

static int append(char *dst, int at, const char *text)
{
    size_t n = strlen(text);
    if (at + (int)n >= LINE_MAX)
        n = (size_t)(LINE_MAX - 1 - at);
    memcpy(dst + at, text, n);
    return at + (int)n;
}

/* "gen 12 pop 34", the line the sample will print once it has a console. */
static int format_status(char *line, unsigned generation, unsigned population)
{
    int at = append(line, 0, "gen ");
    at += format_unsigned(line + at, generation);
    at = append(line, at, " pop ");
    at += format_unsigned(line + at, population);
    line[at] = 0;
    return at;
}

int main(void)
{
    crc_init();
    for (unsigned i = 0; i < sizeof patterns / sizeof patterns[0]; i++)
        place(board[0], &patterns[i]);

    unsigned text_crc = 0, peak = 0, population = 0;
    int current = 0;
    for (unsigned g = 1; g <= GENERATIONS; g++) {
        population = step(board[current], board[current ^ 1]);
        current ^= 1;
        if (population > peak)
            peak = population;
        int length = format_status(status_line, g, population);
        text_crc = crc_update(text_crc, status_line, (size_t)length);
    }

    const unsigned board_crc = crc_update(0, board[current], sizeof board[current]);
    guest_results[0] = board_crc;
    guest_results[1] = text_crc;
    guest_results[2] = population;
    guest_results[3] = peak;
    guest_results[4] = (unsigned)strlen(status_line);
    return (int)(board_crc ^ text_crc);
}
