/* flaky_runner.exe: a stand-in for exit_code_runner.exe that plays Wine's start failures, for
 * the test of wine-run.sh's rule that only a start that never reached the program is made
 * again. Each start counts itself in the file VELKO3_FLAKY_COUNT; the first VELKO3_FLAKY_FAILS
 * starts fail as VELKO3_FLAKY_MODE says:
 *   "silent"     as when Wine cannot start the runner at all: start.exe's lines on standard
 *                output, no stage, exit code 1;
 *   "internal"   the runner runs, Wine cannot start the program (ERROR_INTERNAL_ERROR);
 *   "missing"    the runner runs, the program does not exist (ERROR_FILE_NOT_FOUND);
 *   "program"    the program runs and fails: exit code 1 and nothing printed;
 *   "killed"     the program runs and the runner ends before it (exit code 9, no code kept).
 * A start past those is the program's good run: a line on each stream and exit code 7; in mode
 * "alsa" the error line comes after the lines alsa-lib writes when a program opens sound on a
 * machine without a sound card. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int count_this_start(void)
{
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("VELKO3_FLAKY_COUNT", path, sizeof path);
    if (length == 0 || length >= sizeof path) return 1;
    int count = 0;
    FILE *file = fopen(path, "r");
    if (file) {
        if (fscanf(file, "%d", &count) != 1) count = 0;
        fclose(file);
    }
    file = fopen(path, "w");
    if (file) {
        fprintf(file, "%d\n", ++count);
        fclose(file);
    }
    return count;
}

static void stages(const char *text)
{
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("VELKO3_EXIT_CODE_FILE", path, sizeof path);
    if (length == 0 || length >= sizeof path) return;
    FILE *file = fopen(path, "w");
    if (file) {
        fputs(text, file);
        fclose(file);
    }
}

int main(void)
{
    char mode[32] = "", fails[16] = "0";
    GetEnvironmentVariableA("VELKO3_FLAKY_MODE", mode, sizeof mode);
    GetEnvironmentVariableA("VELKO3_FLAKY_FAILS", fails, sizeof fails);
    if (count_this_start() <= atoi(fails)) {
        if (strcmp(mode, "silent") == 0) {
            printf("Application could not be started, or no application associated with the specified file.\n"
                   "ShellExecuteEx failed: File not found.\r\n\n");
            return 1;
        }
        if (strcmp(mode, "internal") == 0) {
            stages("runner\nunstarted 1359\n");
            return 2;
        }
        if (strcmp(mode, "missing") == 0) {
            stages("runner\nunstarted 2\n");
            return 2;
        }
        if (strcmp(mode, "killed") == 0) {
            stages("runner\nstarted\n");
            return 9;
        }
        stages("runner\nstarted\nexit 1\n");
        return 1;
    }
    stages("runner\nstarted\nexit 7\n");
    printf("the program's line\n");
    if (strcmp(mode, "alsa") == 0) {
        fputs("ALSA lib confmisc.c:855:(parse_card) cannot find card '0'\n"
              "ALSA lib conf.c:5180:(_snd_config_evaluate) function snd_func_card_inum returned error: "
              "No such file or directory\n"
              "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default\n",
              stderr);
    }
    fprintf(stderr, "the program's error line\n");
    return 7;
}
