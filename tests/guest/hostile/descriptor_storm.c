/* Opens one card file ten million times and never closes it. The host's descriptor table must
   stay bounded: after the first opens every further one fails, and a descriptor closed at the
   end makes room for one more open, which gets a new descriptor. Prints what it counted
   ("card: ..."); the test checks the lines. */
#include "card/card.h"

#define STORM_PATH "bu00:BASTORM"
#define STORM_OPENS 10000000u

int main(void)
{
    int first = card_open(STORM_PATH, CARD_READ);
    if (first < 0)
        first = card_open(STORM_PATH, CARD_CREATE(1));
    if (first < 0)
        return (int)CARD_RESULT_NO_CARD;
    unsigned opened = 1, refused = 0;
    int last = first;
    for (unsigned i = 1; i < STORM_OPENS; i++) {
        const int fd = card_open(STORM_PATH, CARD_READ);
        if (fd < 0) {
            refused++;
        } else {
            opened++;
            last = fd;
        }
    }
    card_say("opened", opened);
    card_say("refused", refused);
    card_say("first descriptor", (unsigned)first);
    card_say("last descriptor", (unsigned)last);
    const int closed = first + 2;
    card_say("closed", (unsigned)card_close(closed));
    card_say("reopened", (unsigned)card_open(STORM_PATH, CARD_READ));
    card_say("then", (unsigned)card_open(STORM_PATH, CARD_READ));
    return (int)CARD_RESULT_DONE;
}
