/* Plays a tone: uploads a looping ADPCM sine (spu_tone_blocks, from the test encoder) to sound
   RAM, the first half by DMA channel 4 and the second through the transfer port, reads the
   whole of it back by DMA and compares, then keys voice 0 on at pitch 0x1800 (1.5 samples per
   output frame: 516.8 Hz for a 128-sample period). The runner mixes what the SPU plays and
   measures its frequency and noise. The result words hold the read-back checks and register
   values; main returns PASSED or its failure bits. */
#include "../guest.h"
#include "spu.h"

#define SOUND_ADDRESS 0x1000u
#define TONE_PITCH 0x1800u
#define PASSED 0x70E00000u

#define F_READBACK 0x1u  /* the bytes read back differ from the ones uploaded */
#define F_REGISTERS 0x2u /* a register did not read back its value */

extern const unsigned spu_tone_size;
extern const unsigned char spu_tone_blocks[];

static unsigned readback[1024] __attribute__((aligned(4)));

static void dma_blocks(unsigned address, const void *ram, unsigned words, unsigned chcr)
{
    SPU_TRANSFER_ADDRESS = (unsigned short)(address / 8);
    SPU_DMA_BARRIER();
    SPU_DMA_MADR = (unsigned)ram;
    SPU_DMA_BCR = (words / SPU_DMA_BLOCK_WORDS) << 16 | SPU_DMA_BLOCK_WORDS;
    SPU_DMA_CHCR = chcr;
    SPU_DMA_BARRIER();
}

int main(void)
{
    unsigned failures = 0;
    const unsigned half = spu_tone_size / 2;
    SPU_CONTROL = 0;
    SPU_TRANSFER_CONTROL = 4;
    SPU_CONTROL = SPU_CONTROL_DMA_WRITE;
    dma_blocks(SOUND_ADDRESS, spu_tone_blocks, half / 4, SPU_DMA_TO_SPU);
    SPU_TRANSFER_ADDRESS = (unsigned short)((SOUND_ADDRESS + half) / 8);
    for (unsigned i = half; i < spu_tone_size; i += 2)
        SPU_TRANSFER_FIFO = (unsigned short)(spu_tone_blocks[i] | spu_tone_blocks[i + 1] << 8);

    SPU_CONTROL = SPU_CONTROL_DMA_READ;
    dma_blocks(SOUND_ADDRESS, readback, spu_tone_size / 4, SPU_DMA_FROM_SPU);
    const unsigned char *bytes = (const unsigned char *)readback;
    unsigned differing = 0;
    for (unsigned i = 0; i < spu_tone_size; i++)
        differing += bytes[i] != spu_tone_blocks[i];
    if (differing)
        failures |= F_READBACK;
    guest_results[0] = differing;
    guest_results[1] = spu_tone_size;
    guest_results[2] = SPU_DMA_MADR;

    SPU_VOICE(0, SPU_VOICE_VOLUME_LEFT) = 0x3FFF;
    SPU_VOICE(0, SPU_VOICE_VOLUME_RIGHT) = 0x3FFF;
    SPU_VOICE(0, SPU_VOICE_PITCH) = TONE_PITCH;
    SPU_VOICE(0, SPU_VOICE_START) = SOUND_ADDRESS / 8;
    SPU_VOICE(0, SPU_VOICE_ADSR1) = 0x000F; /* instant attack, top sustain level */
    SPU_VOICE(0, SPU_VOICE_ADSR2) = 0x0000;
    SPU_MAIN_VOLUME_LEFT = 0x3FFF;
    SPU_MAIN_VOLUME_RIGHT = 0x3FFF;
    SPU_CONTROL = SPU_CONTROL_ON | SPU_CONTROL_UNMUTE;
    SPU_KEY_ON = 1;
    guest_results[3] = SPU_VOICE(0, SPU_VOICE_PITCH);
    guest_results[4] = SPU_STATUS;
    guest_results[5] = SPU_VOICE(0, SPU_VOICE_REPEAT); /* the key-on read the first block's flags */
    if (guest_results[3] != TONE_PITCH || guest_results[4] != 0 || guest_results[5] != SOUND_ADDRESS / 8)
        failures |= F_REGISTERS;
    return (int)(PASSED | failures);
}
