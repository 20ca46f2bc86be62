/* Draws through GP0 directly and through a DMA linked list: flat, Gouraud and textured
   polygons in the three texture depths, rectangles with flips, the four semi-transparency
   modes, dithering, the mask bit, the drawing area, fills, copies, uploads (by the CPU and by
   DMA blocks) and read-backs. The result words hold read-back pixels and register values;
   the runs compare the whole VRAM besides. The picture is a 5 x 4 grid of 64 x 60 cells in
   the 320 x 240 display at (0, 0); textures and CLUTs sit outside it. */
#include "gpu.h"
#include "guest.h"

#define TEX4_X 640 /* page 10: 32 x 32 texels, 8 pixels wide */
#define TEX8_X 704 /* page 11: 16 pixels wide */
#define TEX15_X 768 /* page 12 */
#define CLUT_X 640
#define CLUT4_Y 480
#define CLUT8_Y 481
#define OT_SIZE 8

static unsigned short tex4[8 * 32];
static unsigned short tex8[16 * 32];
static unsigned tex15[32 * 32 / 2];
static unsigned short clut4[16];
static unsigned short clut8[256];
static unsigned ot[OT_SIZE];
static struct gpu_packet packets[24];
static unsigned packet_count;

static const unsigned char rainbow[16][3] = {
    {0, 0, 0},    {31, 0, 0},  {31, 12, 0},  {31, 24, 0}, {24, 31, 0},  {8, 31, 0},  {0, 31, 8},   {0, 31, 24},
    {0, 24, 31},  {0, 12, 31}, {8, 0, 31},   {20, 0, 31}, {31, 0, 24},  {31, 16, 16}, {16, 16, 16}, {31, 31, 31},
};

static void make_textures(void)
{
    /* 4-bit: a 4 x 4 grid of 8 x 8 tiles in CLUT order (tile 0 transparent) and a diagonal. */
    for (unsigned y = 0; y < 32; y++) {
        for (unsigned x = 0; x < 32; x++) {
            unsigned index = ((x >> 3) + (y >> 3) * 4) & 15;
            if (x == y)
                index = 15;
            tex4[y * 8 + x / 4] |= (unsigned short)(index << (4 * (x & 3)));
        }
    }
    clut4[0] = 0;
    for (unsigned i = 1; i < 16; i++)
        clut4[i] = (unsigned short)PIX555(rainbow[i][0], rainbow[i][1], rainbow[i][2]);
    /* 8-bit: red down, green across, a white 8 x 8 mark at the top left to show flips. */
    for (unsigned y = 0; y < 32; y++) {
        for (unsigned x = 0; x < 32; x++) {
            unsigned index = (y >> 2) * 32 + x;
            if (x < 8 && y < 8)
                index = 0;
            tex8[y * 16 + x / 2] |= (unsigned short)(index << (8 * (x & 1)));
        }
    }
    clut8[0] = 0x7FFF;
    for (unsigned i = 1; i < 256; i++)
        clut8[i] = (unsigned short)PIX555(i >> 3, i & 31, 8);
    /* 15-bit: a colour ramp with a white mark, transparent diagonal stripes, and the mask
       bit (semi-transparent texels) in the right half. */
    for (unsigned y = 0; y < 32; y++) {
        for (unsigned x = 0; x < 32; x++) {
            unsigned pixel = PIX555(x, y, 31 - x);
            if (x < 8 && y < 8)
                pixel = 0x7FFF;
            if (x >= 16)
                pixel |= 0x8000;
            if (((x + y) & 15) == 0)
                pixel = 0;
            const unsigned i = y * 32 + x;
            tex15[i / 2] |= pixel << (16 * (i & 1));
        }
    }
}

static void upload_textures(void)
{
    gpu_upload(TEX4_X, 0, 8, 32, tex4);
    gpu_upload(TEX8_X, 0, 16, 32, tex8);
    gpu_upload(CLUT_X, CLUT4_Y, 16, 1, clut4);
    gpu_upload(CLUT_X, CLUT8_Y, 256, 1, clut8);
    /* The 15-bit texture's pixels by DMA blocks, after its command words by the CPU. */
    gp0(0xA0000000u);
    gp0(XY(TEX15_X, 0));
    gp0(XY(32, 32));
    dma_gpu_blocks(tex15, sizeof tex15 / 64);
}

static void setup_display(void)
{
    gp1(0x00000000u);
    gp1(0x06000000u | 0x260u | (0x260u + 320u * 8u) << 12);
    gp1(0x07000000u | 16u | (16u + 240u) << 10);
    gp1(0x08000001u); /* 320 x 240 */
    gp1(0x05000000u); /* display start (0, 0) */
    gp0(0xE3000000u);
    gp0(0xE4000000u | 239u << 10 | 319u);
    gp0(0xE5000000u);
    gp0(0xE6000000u);
    gp1(0x03000000u); /* display on */
}

/* Row 0, straight through GP0: flat and Gouraud triangles, a Gouraud quad without and with
   dithering, and a quad cut by the drawing area. */
static void draw_row0(void)
{
    gp0(0xE1000000u);
    gp0(0x20000000u | RGB(255, 40, 40));
    gp0(XY(8, 52));
    gp0(XY(56, 52));
    gp0(XY(32, 6));

    gp0(0x30000000u | RGB(255, 0, 0));
    gp0(XY(72, 52));
    gp0(RGB(0, 255, 0));
    gp0(XY(120, 52));
    gp0(RGB(0, 0, 255));
    gp0(XY(96, 6));

    for (unsigned dither = 0; dither < 2; dither++) {
        const unsigned x = 132 + 64 * dither;
        gp0(0xE1000000u | (dither ? TPAGE_DITHER : 0));
        gp0(0x38000000u | RGB(0, 0, 0));
        gp0(XY(x, 6));
        gp0(RGB(72, 0, 72));
        gp0(XY(x + 52, 6));
        gp0(RGB(0, 72, 72));
        gp0(XY(x, 54));
        gp0(RGB(72, 72, 0));
        gp0(XY(x + 52, 54));
    }
    gp0(0xE1000000u);

    gp0(0xE3000000u | 8u << 10 | 268u);
    gp0(0xE4000000u | 40u << 10 | 300u);
    gp0(0x28000000u | RGB(255, 220, 0));
    gp0(XY(256, 2));
    gp0(XY(318, 2));
    gp0(XY(256, 58));
    gp0(XY(318, 58));
    gp0(0xE3000000u);
    gp0(0xE4000000u | 239u << 10 | 319u);
}

static struct gpu_packet *packet(void)
{
    return &packets[packet_count++];
}

static void add_textured_quad(unsigned z, unsigned command, unsigned x, unsigned clut, unsigned page)
{
    struct gpu_packet *p = packet();
    unsigned *w = p->words;
    w[0] = command << 24 | RGB(128, 128, 128);
    w[1] = XY(x, 4);
    w[2] = UV(0, 0, clut);
    w[3] = XY(x + 48, 4);
    w[4] = UV(31, 0, page);
    w[5] = XY(x, 52);
    w[6] = UV(0, 31, 0);
    w[7] = XY(x + 48, 52);
    w[8] = UV(31, 31, 0);
    ot_add(ot, z, p, 9);
}

/* Rows 1 and 2 through the ordering table, drawn with the offset moved to each row. */
static void build_list(void)
{
    struct gpu_packet *p = packet();
    p->words[0] = 0xE5000000u | 60u << 11; /* row 1 */
    ot_add(ot, 7, p, 1);

    const unsigned clut4_field = CLUT(CLUT_X, CLUT4_Y);
    const unsigned clut8_field = CLUT(CLUT_X, CLUT8_Y);
    add_textured_quad(6, 0x2C, 8, clut4_field, TPAGE(TEX4_X, 0, 0, 0));
    add_textured_quad(6, 0x2C, 72, clut8_field, TPAGE(TEX8_X, 0, 0, 1));
    add_textured_quad(6, 0x2D, 136, 0, TPAGE(TEX15_X, 0, 0, 2));
    /* Semi-transparent texels (bit 15) blend by mode 1, additive, over a grey square. */
    p = packet();
    p->words[0] = 0x02000000u | RGB(96, 96, 96);
    p->words[1] = XY(272, 72);
    p->words[2] = XY(32, 32);
    ot_add(ot, 6, p, 3);
    add_textured_quad(5, 0x2E, 264, 0, TPAGE(TEX15_X, 0, 1, 2));

    p = packet();
    unsigned *w = p->words;
    w[0] = 0x34000000u | RGB(255, 64, 64);
    w[1] = XY(196, 52);
    w[2] = UV(0, 31, clut4_field);
    w[3] = RGB(64, 255, 64);
    w[4] = XY(248, 52);
    w[5] = UV(31, 31, TPAGE(TEX4_X, 0, 0, 0));
    w[6] = RGB(64, 64, 255);
    w[7] = XY(222, 4);
    w[8] = UV(16, 0, 0);
    ot_add(ot, 6, p, 9);

    p = packet();
    p->words[0] = 0xE5000000u | 120u << 11; /* row 2 */
    ot_add(ot, 4, p, 1);
    static const unsigned flips[4] = {0, TPAGE_FLIP_X, TPAGE_FLIP_Y, TPAGE_FLIP_X | TPAGE_FLIP_Y};
    for (unsigned i = 0; i < 4; i++) {
        p = packet();
        w = p->words;
        w[0] = 0xE1000000u | TPAGE(TEX8_X, 0, 0, 1) | flips[i];
        w[1] = 0x64000000u | RGB(128, 128, 128);
        w[2] = XY(16 + 64 * i, 14);
        w[3] = UV(flips[i] & TPAGE_FLIP_X ? 31 : 0, flips[i] & TPAGE_FLIP_Y ? 31 : 0, clut8_field);
        w[4] = XY(32, 32);
        ot_add(ot, 3, p, 5);
    }
    /* The fixed sizes: a raw 16 x 16 from the 4-bit texture and an 8 x 8; 1 x 1 dots in a
       second packet. */
    p = packet();
    w = p->words;
    w[0] = 0xE1000000u | TPAGE(TEX4_X, 0, 0, 0);
    w[1] = 0x7D000000u;
    w[2] = XY(262, 4);
    w[3] = UV(8, 8, clut4_field);
    w[4] = 0x70000000u | RGB(0, 255, 255);
    w[5] = XY(282, 4);
    ot_add(ot, 2, p, 6);
    p = packet();
    unsigned n = 0;
    for (unsigned i = 0; i < 7; i++) {
        p->words[n++] = 0x68000000u | RGB(255, 255, (unsigned)(i * 40));
        p->words[n++] = XY(262 + 7 * i, 40 + (i & 1) * 6);
    }
    ot_add(ot, 2, p, n);

    p = packet();
    p->words[0] = 0xE5000000u;
    p->words[1] = 0xE1000000u;
    ot_add(ot, 0, p, 2);
}

/* Row 3, through GP0: the four semi-transparency modes over a grey and orange backdrop, and
   the mask bit set by one rectangle and protecting it from the next. */
static void draw_row3(void)
{
    for (unsigned mode = 0; mode < 4; mode++) {
        const unsigned x = 64 * mode;
        gpu_fill(RGB(128, 128, 128), x, 180, 32, 60);
        gpu_fill(RGB(240, 128, 32), x + 32, 180, 32, 60);
        gp0(0xE1000000u | mode << 5);
        gp0(0x62000000u | RGB(64, 128, 240));
        gp0(XY(x + 8, 190));
        gp0(XY(48, 24));
        /* A semi-transparent Gouraud triangle below it. */
        gp0(0x32000000u | RGB(255, 0, 0));
        gp0(XY(x + 8, 234));
        gp0(RGB(0, 255, 0));
        gp0(XY(x + 56, 234));
        gp0(RGB(0, 0, 255));
        gp0(XY(x + 32, 216));
    }
    gp0(0xE1000000u);

    gp0(0xE6000001u); /* set */
    gp0(0x60000000u | RGB(255, 0, 0));
    gp0(XY(262, 186));
    gp0(XY(32, 32));
    gp0(0xE6000002u); /* check */
    gp0(0x60000000u | RGB(0, 96, 255));
    gp0(XY(278, 202));
    gp0(XY(36, 34));
    gp0(0xE6000000u);
}

int main(void)
{
    make_textures();
    setup_display();
    gpu_fill(RGB(16, 24, 64), 0, 0, 320, 240);
    upload_textures();
    draw_row0();

    dma_clear_ot(ot, OT_SIZE);
    guest_results[7] = ot[0];
    guest_results[8] = ot[OT_SIZE - 1] - ((unsigned)&ot[OT_SIZE - 2] & 0x00FFFFFFu);
    build_list();
    dma_gpu_list(&ot[OT_SIZE - 1]);
    guest_results[9] = DMA_CHCR(DMA_GPU);

    draw_row3();

    /* Copies: the Gouraud triangle's cell into the lower half of VRAM, and the 15-bit texture
       beside the display, then a copy of that copy. */
    gpu_copy(64, 0, 64, 256, 64, 60);
    gpu_copy(TEX15_X, 0, 336, 8, 32, 32);
    gpu_copy(336, 8, 336, 48, 32, 32);

    unsigned words[4];
    gpu_read(CLUT_X, CLUT4_Y, 4, 1, words);
    guest_results[0] = words[0];
    guest_results[1] = words[1];
    gpu_read(288, 208, 2, 2, words); /* where the mask kept the first rectangle */
    guest_results[2] = words[0];
    guest_results[3] = words[1];
    for (unsigned mode = 0; mode < 4; mode++) {
        gpu_read(64 * mode + 16, 200, 1, 1, words);
        guest_results[4 + mode / 2] |= (words[0] & 0xFFFFu) << (16 * (mode & 1));
    }
    guest_results[6] = GPU_STAT;
    /* The dithered and the plain quad differ along a row. */
    unsigned plain[4], dithered[4], differ = 0;
    gpu_read(150, 40, 8, 1, plain);
    gpu_read(214, 40, 8, 1, dithered);
    for (unsigned i = 0; i < 4; i++)
        differ |= plain[i] ^ dithered[i];
    guest_results[10] = differ;
    guest_results[11] = packet_count;
    return (int)guest_checksum();
}
