/* Writes its save again and again, a new generation each time, for a test that kills the
   process at random moments: the one block holds the generation in its first word and bytes
   that follow from it, written with one write call, so every card image saved is one whole
   generation. It goes on from the generation it finds on the card, and says each generation
   once it is saved and its file closed. */
#include "card.h"

#define LOOP_PATH "bu00:BASLUS-01234LOOP"

static unsigned char block[CARD_BLOCK_SIZE];

static void make_generation(unsigned generation)
{
    for (unsigned i = 4; i < CARD_BLOCK_SIZE; i++)
        block[i] = (unsigned char)(generation * 151u + i * 29u + (i >> 7));
    for (unsigned i = 0; i < 4; i++)
        block[i] = (unsigned char)(generation >> (8 * i));
}

int main(void)
{
    int fd = card_open(LOOP_PATH, CARD_READ);
    if (fd < 0)
        fd = card_open(LOOP_PATH, CARD_CREATE(1));
    if (fd < 0)
        return (int)CARD_RESULT_NO_CARD;
    card_read(fd, block, 4);
    card_close(fd);
    unsigned generation = block[0] | (block[1] << 8) | (block[2] << 16) | ((unsigned)block[3] << 24);
    card_say_now("looping from", generation);
    for (;;) {
        make_generation(++generation);
        fd = card_open(LOOP_PATH, CARD_WRITE);
        if (fd < 0 || card_write(fd, block, CARD_BLOCK_SIZE) != (int)CARD_BLOCK_SIZE)
            return (int)CARD_RESULT_FAILED;
        card_close(fd);
        card_say_now("saved", generation);
    }
}
