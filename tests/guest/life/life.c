/* A Game of Life on a wrapping 32 x 24 board. It runs a fixed number of generations from a
   few known patterns, formats one status line per generation into a text buffer, and returns
   a CRC-32 of the final board and the text. On the console it also draws the final board: a
   textured, Gouraud-shaded picture in the 320 x 240 display. */
#include "guest.h"
#ifdef __mips__
#include "gpu/gpu.h"
#endif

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

/* "gen 12 pop 34": one line of the text whose checksum main returns. */
static int format_status(char *line, unsigned generation, unsigned population)
{
    int at = append(line, 0, "gen ");
    at += format_unsigned(line + at, generation);
    at = append(line, at, " pop ");
    at += format_unsigned(line + at, population);
    line[at] = 0;
    return at;
}

#ifdef __mips__
#define BOARD_TEX_X 640 /* texture page 10, 15-bit texels */

static unsigned short board_texture[HEIGHT * WIDTH];

/* The board as a texture (live cells coloured by place, dead ones transparent) over a
   dithered Gouraud sky, shaded by its corner colours, and a small copy flipped both ways. */
GUEST_NOINLINE static void draw_board(unsigned char (*cells)[WIDTH])
{
    for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < WIDTH; x++)
            board_texture[y * WIDTH + x] =
                (unsigned short)(cells[y][x] ? PIX555(31, 16 + x / 2, 8 + y) : 0);
    }
    gp1(0x00000000u);
    gp1(0x08000001u); /* 320 x 240 */
    gp1(0x05000000u); /* display start (0, 0) */
    gp0(0xE3000000u);
    gp0(0xE4000000u | 239u << 10 | 319u);
    gp0(0xE5000000u);
    gpu_upload(BOARD_TEX_X, 0, WIDTH, HEIGHT, board_texture);

    gp0(0xE1000000u | TPAGE_DITHER);
    gp0(0x38000000u | RGB(8, 16, 64));
    gp0(XY(0, 0));
    gp0(RGB(8, 16, 64));
    gp0(XY(320, 0));
    gp0(RGB(96, 32, 96));
    gp0(XY(0, 240));
    gp0(RGB(160, 64, 32));
    gp0(XY(320, 240));

    const unsigned page = TPAGE(BOARD_TEX_X, 0, 0, 2) | TPAGE_DITHER;
    gp0(0x3C000000u | RGB(255, 128, 128));
    gp0(XY(32, 16));
    gp0(UV(0, 0, 0));
    gp0(RGB(128, 255, 128));
    gp0(XY(288, 16));
    gp0(UV(WIDTH - 1, 0, page));
    gp0(RGB(128, 128, 255));
    gp0(XY(32, 208));
    gp0(UV(0, HEIGHT - 1, 0));
    gp0(RGB(255, 255, 255));
    gp0(XY(288, 208));
    gp0(UV(WIDTH - 1, HEIGHT - 1, 0));

    gp0(0xE1000000u | TPAGE(BOARD_TEX_X, 0, 0, 2) | TPAGE_FLIP_X | TPAGE_FLIP_Y);
    gp0(0x64000000u | RGB(128, 128, 128));
    gp0(XY(280, 212));
    gp0(UV(WIDTH - 1, HEIGHT - 1, 0));
    gp0(XY(WIDTH, HEIGHT));
    gp0(0xE1000000u);
    gp1(0x03000000u); /* display on */
}
#else
static void draw_board(unsigned char (*cells)[WIDTH])
{
    (void)cells;
}
#endif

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

    draw_board(board[current]);
    const unsigned board_crc = crc_update(0, board[current], sizeof board[current]);
    guest_results[0] = board_crc;
    guest_results[1] = text_crc;
    guest_results[2] = population;
    guest_results[3] = peak;
    guest_results[4] = (unsigned)strlen(status_line);
    return (int)(board_crc ^ text_crc);
}
