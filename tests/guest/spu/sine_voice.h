/* A looped sine for the guests that play a tone: one period of SINE_PERIOD samples in 4-bit
   steps, two ADPCM blocks of 28 samples (filter 0), uploaded through the transfer port, and a
   voice set up to play it. At pitch 0x1000 (a sample per 44,100 Hz output frame) it sounds at
   44,100 / 56 = 787.5 Hz. Guest-only. */
#ifndef VELKO3_GUEST_SINE_VOICE_H
#define VELKO3_GUEST_SINE_VOICE_H

#include "spu.h"

#define SINE_PERIOD 56
#define SINE_SHIFT 2 /* a nibble n plays as n << 12 >> 2 */
#define SINE_VOLUME_HALF 0x3FFFu
#define SINE_ADSR1_FAST_ATTACK_FULL_SUSTAIN 0x000Fu
#define SINE_ADSR2_HOLD_SUSTAIN_FAST_RELEASE 0x1FC0u
#define SINE_BLOCK_LOOP_START 0x04u
#define SINE_BLOCK_LOOP_END_REPEAT 0x03u
#define SINE_MANUAL_WRITE 0x0010u

static const signed char sine_period[SINE_PERIOD] = {
    0,  1,  2,  2,  3,  4,  4,  5,  5,  6,  6,  7,  7,  7,  7,  7,  7,  7,  6,  6,  5,  5,  4,  4,  3,  2,  2,  1,
    0, -1, -2, -2, -3, -4, -4, -5, -5, -6, -6, -7, -7, -7, -7, -7, -7, -7, -6, -6, -5, -5, -4, -4, -3, -2, -2, -1,
};

/* Turns the SPU on at half main volume and writes the two blocks at byte `ram` of sound RAM. */
static void sine_upload(unsigned ram)
{
    SPU_CONTROL = SPU_CONTROL_ON | SPU_CONTROL_UNMUTE | SINE_MANUAL_WRITE;
    SPU_MAIN_VOLUME_LEFT = SINE_VOLUME_HALF;
    SPU_MAIN_VOLUME_RIGHT = SINE_VOLUME_HALF;
    SPU_TRANSFER_ADDRESS = (unsigned short)(ram / 8);
    for (int block = 0; block < 2; block++) {
        const unsigned flags = block == 0 ? SINE_BLOCK_LOOP_START : SINE_BLOCK_LOOP_END_REPEAT;
        SPU_TRANSFER_FIFO = (unsigned short)(SINE_SHIFT | flags << 8);
        for (int i = 0; i < 28; i += 4) {
            unsigned half = 0;
            for (int j = 0; j < 4; j++)
                half |= ((unsigned)sine_period[block * 28 + i + j] & 15u) << (4 * j);
            SPU_TRANSFER_FIFO = (unsigned short)half;
        }
    }
    SPU_CONTROL = SPU_CONTROL_ON | SPU_CONTROL_UNMUTE;
}

/* Sets voice v to the sine at byte `ram`, at `pitch` and half volume: it sounds from key-on to
   key-off at full level. */
static void sine_voice(unsigned v, unsigned ram, unsigned pitch)
{
    SPU_VOICE(v, SPU_VOICE_VOLUME_LEFT) = SINE_VOLUME_HALF;
    SPU_VOICE(v, SPU_VOICE_VOLUME_RIGHT) = SINE_VOLUME_HALF;
    SPU_VOICE(v, SPU_VOICE_PITCH) = (unsigned short)pitch;
    SPU_VOICE(v, SPU_VOICE_START) = (unsigned short)(ram / 8);
    SPU_VOICE(v, SPU_VOICE_ADSR1) = SINE_ADSR1_FAST_ATTACK_FULL_SUSTAIN;
    SPU_VOICE(v, SPU_VOICE_ADSR2) = SINE_ADSR2_HOLD_SUSTAIN_FAST_RELEASE;
    SPU_VOICE(v, SPU_VOICE_REPEAT) = (unsigned short)(ram / 8);
}

#endif
