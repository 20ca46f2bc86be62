/* A game's save and load through the BIOS card calls, one step per run on the same card:
   - an empty card: create a 2-block save (written in two pieces) and a 1-block other file;
   - the save is there: read it back through open/read and through the name firstfile gives,
     compare it byte for byte with what was written, then erase it;
   - only the other file is left: format the card and find it empty.
   Each step prints its lines ("card: ..."); the test checks them and the card file. */
#include "card_save.h"

static unsigned char loaded[SAVE_SIZE];
static struct card_dirent entry;
static char dir_path[32];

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
    const unsigned result = card_save_game();
    if (result != CARD_RESULT_NO_CARD)
        card_say("saved", card_digest(saved, SAVE_SIZE));
    return result;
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
