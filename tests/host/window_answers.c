/* window_answers <title prefix> <seconds to look>
   Asks a window whether it still handles messages, as Windows does before it offers to end a
   program that stopped answering: looks, for up to the seconds given, for a top-level window
   whose title begins with the prefix, then sends it a message that does nothing and waits up to
   3 s for its answer. Says "looking" on standard output when it starts to look, then one line
   with what became of it; exit code 0 when the window answered, 1 when it did not, 2 when no
   such window appeared. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#define LOOK_EVERY_MS 20
#define ANSWER_TIMEOUT_MS 3000
#define TITLE_CHARS 512

struct search {
    const wchar_t *prefix;
    HWND found;
};

static BOOL CALLBACK match_title(HWND window, LPARAM param)
{
    struct search *search = (struct search *)param;
    wchar_t title[TITLE_CHARS];
    /* Another program's window: its title is read without a message to it. */
    if (GetWindowTextW(window, title, TITLE_CHARS) > 0 &&
        wcsncmp(title, search->prefix, wcslen(search->prefix)) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: window_answers <title prefix> <seconds to look>\n");
        return 3;
    }
    wchar_t prefix[TITLE_CHARS];
    if (MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, prefix, TITLE_CHARS) == 0) {
        fprintf(stderr, "window_answers: the prefix is too long\n");
        return 3;
    }
    struct search search = {prefix, NULL};
    printf("looking\n");
    fflush(stdout);
    const ULONGLONG end = GetTickCount64() + (ULONGLONG)atoi(argv[2]) * 1000;
    for (;;) {
        EnumWindows(match_title, (LPARAM)&search);
        if (search.found || GetTickCount64() >= end) break;
        Sleep(LOOK_EVERY_MS);
    }
    if (!search.found) {
        printf("no window titled \"%s...\"\n", argv[1]);
        return 2;
    }
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(search.found, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, ANSWER_TIMEOUT_MS, &result)) {
        printf("the window did not answer within %d ms (error %lu)\n", ANSWER_TIMEOUT_MS, GetLastError());
        return 1;
    }
    printf("the window answered\n");
    return 0;
}
