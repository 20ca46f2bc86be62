/* hold_file_open <file> <shared | alone | flicker> <release file>
   Another program that holds a file open, as a backup tool or a sync client does (Windows):
   opens the file for reading, sharing reading, writing and deleting with others ("shared") or
   nothing ("alone"), says "holding" on standard output, and closes the file once the release
   file exists (after 300 s at most), then says "let go". "flicker" is a virus scanner or a sync
   client that looks at the file after every change: it opens it (sharing everything) for 20 ms
   at a time, 100 times, 20 ms apart, saying "holding" at the first and "let go" after the last.
   Exit code 1 when it cannot open it. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#define POLL_MS 20
#define MAX_POLLS (300 * 1000 / POLL_MS)
#define FLICKERS 100
#define FLICKER_MS 20

static HANDLE open_file(const char *name, DWORD share)
{
    return CreateFileA(name, GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

static int flicker(const char *name)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (int i = 0; i < FLICKERS; i++) {
        HANDLE file = open_file(name, share);
        if (file == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "hold_file_open: cannot open %s (error %lu)\n", name, GetLastError());
            return 1;
        }
        if (i == 0) {
            printf("holding\n");
            fflush(stdout);
        }
        Sleep(FLICKER_MS);
        CloseHandle(file);
        Sleep(FLICKER_MS);
    }
    printf("let go\n");
    fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[2], "shared") != 0 && strcmp(argv[2], "alone") != 0 &&
                      strcmp(argv[2], "flicker") != 0)) {
        fprintf(stderr, "usage: hold_file_open <file> <shared | alone | flicker> <release file>\n");
        return 2;
    }
    if (strcmp(argv[2], "flicker") == 0)
        return flicker(argv[1]);
    const DWORD share = strcmp(argv[2], "shared") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    HANDLE file = open_file(argv[1], share);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "hold_file_open: cannot open %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    printf("holding\n");
    fflush(stdout);
    for (int i = 0; i < MAX_POLLS && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; i++)
        Sleep(POLL_MS);
    CloseHandle(file);
    printf("let go\n");
    fflush(stdout);
    return 0;
}
