/* The save that the card guests write: its name, its bytes, and the calls that write it. */
#ifndef VELKO3_GUEST_CARD_SAVE_H
#define VELKO3_GUEST_CARD_SAVE_H

#include "card.h"

#define SAVE_NAME "BASLUS-01234VELKO3"
#define SAVE_PATH "bu00:" SAVE_NAME
#define OTHER_PATH "bu00:BAOTHER"
#define SAVE_BLOCKS 2
#define SAVE_SIZE (SAVE_BLOCKS * CARD_BLOCK_SIZE)
#define FIRST_PIECE 5000

static unsigned char saved[SAVE_SIZE];

static void make_save(void)
{
    for (unsigned i = 0; i < SAVE_SIZE; i++)
        saved[i] = (unsigned char)(i * 37u + (i >> 8) * 11u + 0x5Au);
}

/* The save: a 1-block other file, then the 2-block save written in two pieces (seven card
   writes in all, each one a save of the card file); the bytes written stay in saved. */
static unsigned card_save_game(void)
{
    int other = card_open(OTHER_PATH, CARD_CREATE(1));
    if (other < 0)
        return CARD_RESULT_NO_CARD;
    card_write(other, "other", 6);
    card_close(other);

    int fd = card_open(SAVE_PATH, CARD_CREATE(SAVE_BLOCKS) | CARD_WRITE);
    if (fd < 0)
        return CARD_RESULT_FAILED;
    make_save();
    int first = card_write(fd, saved, FIRST_PIECE);
    int rest = card_write(fd, saved + FIRST_PIECE, SAVE_SIZE - FIRST_PIECE);
    card_close(fd);
    return first == FIRST_PIECE && rest == SAVE_SIZE - FIRST_PIECE ? CARD_RESULT_DONE : CARD_RESULT_FAILED;
}

#endif
