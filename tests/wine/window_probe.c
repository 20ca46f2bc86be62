/* window_probe.exe: a stand-in for a window command, for the test of wine-run.sh's line on a
 * missing X display. Without arguments it makes a window and ends with 0, or, when none can be
 * made, says so in one line and ends with 1, as the game's window mode does; "headless <code>"
 * makes no window and ends with <code>. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    /* Asking for the desktop starts Wine's desktop process, as the game's start-up does: without
       an X display Wine says that it failed, a line that tells nothing of a window command. */
    if (argc == 3 && strcmp(argv[1], "headless") == 0) return GetDesktopWindow() ? atoi(argv[2]) : 99;
    WNDCLASSA window_class = {0};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(NULL);
    window_class.lpszClassName = "velko3_window_probe";
    RegisterClassA(&window_class);
    HWND window = CreateWindowExA(0, window_class.lpszClassName, "probe", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, NULL,
                                  NULL, window_class.hInstance, NULL);
    if (!window) {
        fprintf(stderr, "the probe could not create its window\n");
        return 1;
    }
    DestroyWindow(window);
    return 0;
}
