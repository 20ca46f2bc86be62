/* GPU and DMA access for the drawing guests: the GP0 and GP1 ports, CPU-to-VRAM uploads and
   VRAM-to-CPU reads, the ordering-table clear and the GPU channel. Guest-only. */
#ifndef VELKO3_GUEST_GPU_H
#define VELKO3_GUEST_GPU_H

#define GPU_REG(address) (*(volatile unsigned *)(address))
#define GPU_GP0 GPU_REG(0x1F801810u)
#define GPU_GP1 GPU_REG(0x1F801814u)
#define GPU_READ GPU_REG(0x1F801810u)
#define GPU_STAT GPU_REG(0x1F801814u)

#define DMA_MADR(ch) GPU_REG(0x1F801080u + 0x10u * (ch))
#define DMA_BCR(ch) GPU_REG(0x1F801084u + 0x10u * (ch))
#define DMA_CHCR(ch) GPU_REG(0x1F801088u + 0x10u * (ch))
#define DMA_DPCR GPU_REG(0x1F8010F0u)
#define DMA_GPU 2u
#define DMA_OTC 6u

/* Colours are 0xBBGGRR; vertices pack x in the low and y in the high half. */
#define RGB(r, g, b) ((unsigned)(r) | (unsigned)(g) << 8 | (unsigned)(b) << 16)
#define XY(x, y) (((unsigned)(x) & 0xFFFFu) | ((unsigned)(y) & 0xFFFFu) << 16)
#define UV(u, v, high) ((unsigned)(u) | (unsigned)(v) << 8 | (unsigned)(high) << 16)
#define CLUT(x, y) ((unsigned)(y) << 6 | (unsigned)(x) >> 4)
#define PIX555(r, g, b) ((unsigned)(r) | (unsigned)(g) << 5 | (unsigned)(b) << 10)

/* Texture page word (E1 and the polygons' second texture word): page x in units of 64,
   page y in units of 256, semi-transparency mode, depth 0/1/2 = 4/8/15 bits. */
#define TPAGE(x, y, semi, depth) ((unsigned)(x) >> 6 | ((unsigned)(y) >> 8) << 4 | (semi) << 5 | (depth) << 7)
#define TPAGE_DITHER (1u << 9)
#define TPAGE_FLIP_X (1u << 12)
#define TPAGE_FLIP_Y (1u << 13)

/* DMA reads and writes RAM behind the compiler's back: stores must be done before a
   transfer starts and loads made after it. */
#define DMA_BARRIER() __asm__ volatile("" : : : "memory")

static inline void gp0(unsigned word)
{
    GPU_GP0 = word;
}
static inline void gp1(unsigned word)
{
    GPU_GP1 = word;
}

static inline void gpu_fill(unsigned color, unsigned x, unsigned y, unsigned w, unsigned h)
{
    gp0(0x02000000u | color);
    gp0(XY(x, y));
    gp0(XY(w, h));
}

static inline void gpu_copy(unsigned sx, unsigned sy, unsigned dx, unsigned dy, unsigned w, unsigned h)
{
    gp0(0x80000000u);
    gp0(XY(sx, sy));
    gp0(XY(dx, dy));
    gp0(XY(w, h));
}

/* w x h pixels from `pixels`, two to a word (an odd count's last word holds one). */
static inline void gpu_upload(unsigned x, unsigned y, unsigned w, unsigned h, const unsigned short *pixels)
{
    gp0(0xA0000000u);
    gp0(XY(x, y));
    gp0(XY(w, h));
    const unsigned count = w * h;
    for (unsigned i = 0; i < count; i += 2)
        gp0(pixels[i] | (i + 1 < count ? (unsigned)pixels[i + 1] << 16 : 0u));
}

/* Reads w x h pixels into `words`, two to a word. */
static inline void gpu_read(unsigned x, unsigned y, unsigned w, unsigned h, unsigned *words)
{
    gp0(0xC0000000u);
    gp0(XY(x, y));
    gp0(XY(w, h));
    for (unsigned i = 0; i < (w * h + 1) / 2; i++)
        words[i] = GPU_READ;
}

/* The ordering-table clear: every entry links to the one below it, entry 0 ends the list. */
static inline void dma_clear_ot(unsigned *ot, unsigned count)
{
    DMA_MADR(DMA_OTC) = (unsigned)&ot[count - 1];
    DMA_BCR(DMA_OTC) = count;
    DMA_BARRIER();
    DMA_CHCR(DMA_OTC) = 0x11000002u; /* start, trigger, backward */
    DMA_BARRIER();
}

/* Sends the linked list starting at `first` (the highest entry of an ordering table). */
static inline void dma_gpu_list(const unsigned *first)
{
    gp1(0x04000002u); /* DMA direction: CPU to GP0 */
    DMA_MADR(DMA_GPU) = (unsigned)first;
    DMA_BCR(DMA_GPU) = 0;
    DMA_BARRIER();
    DMA_CHCR(DMA_GPU) = 0x01000401u; /* start, linked list, from RAM */
    DMA_BARRIER();
}

/* Sends `blocks` blocks of 16 words in block mode. */
static inline void dma_gpu_blocks(const unsigned *words, unsigned blocks)
{
    gp1(0x04000002u);
    DMA_MADR(DMA_GPU) = (unsigned)words;
    DMA_BCR(DMA_GPU) = blocks << 16 | 16u;
    DMA_BARRIER();
    DMA_CHCR(DMA_GPU) = 0x01000201u; /* start, blocks, from RAM */
    DMA_BARRIER();
}

/* A packet of an ordering table: a tag word (length, link) and up to 15 GP0 words. */
struct gpu_packet {
    unsigned tag;
    unsigned words[15];
};

/* Puts the packet of `length` words at the head of entry z; the list sends it before
   whatever the entry held. */
static inline void ot_add(unsigned *ot, unsigned z, struct gpu_packet *packet, unsigned length)
{
    packet->tag = length << 24 | (ot[z] & 0x00FFFFFFu);
    ot[z] = (ot[z] & 0xFF000000u) | ((unsigned)packet & 0x00FFFFFFu);
}

#endif
