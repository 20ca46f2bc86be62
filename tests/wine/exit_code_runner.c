/* exit_code_runner.exe <program> [args...]: runs the program with the rest of its own command
 * line, unchanged, and writes the program's exit code to the file named by
 * VELKO3_EXIT_CODE_FILE before ending with the same code. On a busy machine Wine may kill a
 * process that is slow to finish its exit after it has ended from Windows' point of view; the
 * file keeps the code that the kill would lose. */
#include <windows.h>
#include <stdio.h>

enum { kStartAttempts = 5 };

/* The command line after the first argument, as Windows splits it (quotes, no escapes). */
static wchar_t *rest_of_command_line(void)
{
    wchar_t *p = GetCommandLineW();
    int quoted = 0;
    while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
        if (*p == L'"') quoted = !quoted;
        ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

int main(void)
{
    wchar_t *command = rest_of_command_line();
    if (!*command) {
        fputs("usage: exit_code_runner <program> [args...]\n", stderr);
        return 2;
    }
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION child;
    /* On a busy machine Wine's start of a new process now and then fails before the program
     * runs a single instruction (ERROR_INTERNAL_ERROR); that start is made again. */
    BOOL started = FALSE;
    for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
        if (attempt > 0) Sleep(200);
        started = CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) {
        fprintf(stderr, "exit_code_runner: could not start the program (error %lu)\n",
                GetLastError());
        return 2;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("VELKO3_EXIT_CODE_FILE", path, sizeof path);
    if (length > 0 && length < sizeof path) {
        FILE *file = fopen(path, "w");
        if (file) {
            fprintf(file, "%lu\n", code);
            fclose(file);
        }
    }
    ExitProcess(code);
}
