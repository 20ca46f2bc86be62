/* SPU registers and DMA channel 4 for the sound guests. Guest-only. */
#ifndef VELKO3_GUEST_SPU_H
#define VELKO3_GUEST_SPU_H

/* Maps the SPU's 16-bit registers and the DMA channel's 32-bit ones to volatile lvalues, so each
   use is a real access of that width. Sound RAM addresses are written divided by 8, and data then
   goes through the FIFO or by DMA. */
#define SPU_REG(offset) (*(volatile unsigned short *)(0x1F801C00u + (offset)))
/* Voices lie 16 bytes apart: voice 1's pitch is at 0x1F801C14. */
#define SPU_VOICE(v, offset) SPU_REG(16u * (v) + (offset))
#define SPU_VOICE_VOLUME_LEFT 0x0u
#define SPU_VOICE_VOLUME_RIGHT 0x2u
#define SPU_VOICE_PITCH 0x4u
#define SPU_VOICE_START 0x6u
#define SPU_VOICE_ADSR1 0x8u
#define SPU_VOICE_ADSR2 0xAu
#define SPU_VOICE_REPEAT 0xEu
#define SPU_MAIN_VOLUME_LEFT SPU_REG(0x180u)
#define SPU_MAIN_VOLUME_RIGHT SPU_REG(0x182u)
#define SPU_KEY_ON SPU_REG(0x188u)
#define SPU_KEY_OFF SPU_REG(0x18Cu)
#define SPU_TRANSFER_ADDRESS SPU_REG(0x1A6u)
#define SPU_TRANSFER_FIFO SPU_REG(0x1A8u)
#define SPU_CONTROL SPU_REG(0x1AAu)
#define SPU_TRANSFER_CONTROL SPU_REG(0x1ACu)
#define SPU_STATUS SPU_REG(0x1AEu)
#define SPU_CD_VOLUME_LEFT SPU_REG(0x1B0u)
#define SPU_CD_VOLUME_RIGHT SPU_REG(0x1B2u)

#define SPU_CONTROL_ON 0x8000u
#define SPU_CONTROL_UNMUTE 0x4000u
#define SPU_CONTROL_CD_AUDIO 0x0001u
#define SPU_CONTROL_DMA_WRITE 0x0020u
/* Contains the write value's bit, so ORing that in still leaves read selected. */
#define SPU_CONTROL_DMA_READ 0x0030u

#define SPU_DMA_REG(offset) (*(volatile unsigned *)(0x1F8010C0u + (offset)))
#define SPU_DMA_MADR SPU_DMA_REG(0x0u)
#define SPU_DMA_BCR SPU_DMA_REG(0x4u)
#define SPU_DMA_CHCR SPU_DMA_REG(0x8u)
#define SPU_DMA_TO_SPU 0x01000201u   /* start, blocks, from RAM */
#define SPU_DMA_FROM_SPU 0x01000200u /* start, blocks, to RAM */
/* The block size goes in BCR's low half and the block count above it: 256 words give 0x00100010. */
#define SPU_DMA_BLOCK_WORDS 16u

/* DMA reads and writes RAM behind the compiler's back. */
#define SPU_DMA_BARRIER() __asm__ volatile("" : : : "memory")

#endif
