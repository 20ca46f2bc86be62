/* A game's save and load through the BIOS card calls, one step per run on the same card:
   - an empty card: create a 2-block save (written in two pieces) and a 1-block other file;
   - the save is there: read it back through open/read and through the name firstfile gives,
     compare it byte for byte with what was written, then erase it;
   - only the other file is left: format the card and find it empty.
   Each step prints its lines ("card: ..."); the test checks them and the card file. */
#include "card.h"

#define SAVE_NAME "BASLUS-01234VELKO3"
#define SAVE_PATH "bu00:" SAVE_NAME
#define OTHER_PATH "bu00:BAOTHER"
#define SAVE_BLOCKS 2
#define SAVE_SIZE (SAVE_BLOCKS * CARD_BLOCK_SIZE)
#define FIRST_PIECE 5000

static unsigned char saved[SAVE_SIZE];
static unsigned char loaded[SAVE_SIZE];
static struct card_dirent entry;
static char dir_path[32];

static void make_save(void)
{
    for (unsigned i = 0; i < SAVE_SIZE; i++)
        saved[i] = (unsigned char)(i * 37u + (i >> 8) * 11u + 0x5Au);
}

static int same_name(const char *a, const char *b)
{
    for (unsigned i = 0; i < sizeof entry.name; i++) {
        if (a[i] != b[i])
            return 0;
        if (a[i] == 0)
            return 1;
    }
    return 1;
}

static unsigned save(void)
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
    card_say("saved", card_digest(saved, SAVE_SIZE));
    return first == FIRST_PIECE && rest == SAVE_SIZE - FIRST_PIECE ? CARD_RESULT_DONE : CARD_RESULT_FAILED;
}

/* The whole file at the path, read into loaded; 1 when it is the save byte for byte. */
static int read_back(const char *path)
{
    memset(loaded, 0, sizeof loaded);
    int fd = card_open(path, CARD_READ);
    if (fd < 0)
        return 0;
    int n = card_read(fd, loaded, SAVE_SIZE);
    int size = card_seek(fd, 0, CARD_SEEK_END);
    card_close(fd);
    return n == SAVE_SIZE && size == SAVE_SIZE && memcmp(loaded, saved, SAVE_SIZE) == 0;
}

static unsigned load_and_erase(void)
{
    make_save();
    int direct = read_back(SAVE_PATH);
    card_say("loaded", card_digest(loaded, SAVE_SIZE));
    card_say("loaded match", (unsigned)direct);

    int listed = card_firstfile("bu00:BASLUS*", &entry) == &entry && entry.size == SAVE_SIZE &&
                 same_name(entry.name, SAVE_NAME) && card_nextfile(&entry) == 0;
    memcpy(dir_path, "bu00:", 5);
    memcpy(dir_path + 5, entry.name, sizeof entry.name);
    int through_dir = listed && read_back(dir_path);
    card_say("listed match", (unsigned)through_dir);

    int erased = card_erase(SAVE_PATH);
    int gone = card_firstfile("bu00:BASLUS*", &entry) == 0 && card_open(SAVE_PATH, CARD_READ) < 0;
    card_say("erased", (unsigned)(erased == 1 && gone));
    return direct && through_dir && erased == 1 && gone ? CARD_RESULT_DONE : CARD_RESULT_FAILED;
}

static unsigned format_card(void)
{
    int formatted = card_format("bu00:");
    int empty = card_firstfile("bu00:*", &entry) == 0;
    card_say("formatted", (unsigned)(formatted == 1 && empty));
    return formatted == 1 && empty ? CARD_RESULT_DONE : CARD_RESULT_FAILED;
}

int main(void)
{
    int fd = card_open(SAVE_PATH, CARD_READ);
    if (fd >= 0) {
        card_close(fd);
        return (int)load_and_erase();
    }
    fd = card_open(OTHER_PATH, CARD_READ);
    if (fd >= 0) {
        card_close(fd);
        return (int)format_card();
    }
    return (int)save();
}
