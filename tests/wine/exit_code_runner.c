/* exit_code_runner.exe <program> [args...]: runs the program with the rest of its own command
 * line, unchanged, and ends with the program's exit code. It writes what became of the run to
 * the file named by VELKO3_EXIT_CODE_FILE, one line a stage, so that wine-run.sh can tell
 * Wine's failures apart from the program's:
 *   "runner"       Wine started the runner and its code runs;
 *   "unstarted E"  Wine could not start the program (CreateProcessW failed with error E; on a
 *                  busy machine Wine's new process now and then dies before the program runs a
 *                  single instruction, ERROR_INTERNAL_ERROR);
 *   "started"      the program's process runs;
 *   "exit C"       the program ended with exit code C. Wine may kill a process that is slow to
 *                  finish its exit after it has ended from Windows' point of view: this line
 *                  keeps the code that the kill would lose ("exit-unknown" when it cannot be
 *                  read; the runner then ends with 1).
 * A start is never made twice here: nothing but the caller knows whether that is safe. */
#include <windows.h>
#include <stdio.h>

static FILE *stages;

static void stage(const char *text, unsigned long value, int with_value)
{
    if (!stages) return;
    if (with_value)
        fprintf(stages, "%s %lu\n", text, value);
    else
        fprintf(stages, "%s\n", text);
    fflush(stages);
}

static void open_stages(void)
{
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("VELKO3_EXIT_CODE_FILE", path, sizeof path);
    if (length > 0 && length < sizeof path) stages = fopen(path, "w");
}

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
    open_stages();
    stage("runner", 0, 0);
    wchar_t *command = rest_of_command_line();
    if (!*command) {
        fputs("usage: exit_code_runner <program> [args...]\n", stderr);
        return 2;
    }
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION child;
    if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        stage("unstarted", GetLastError(), 1);
        return 2;
    }
    stage("started", 0, 0);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    if (GetExitCodeProcess(child.hProcess, &code))
        stage("exit", code, 1);
    else
        stage("exit-unknown", 0, 0);
    if (stages) fclose(stages);
    ExitProcess(code);
}
