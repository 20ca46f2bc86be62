/* The result words on the console: crt0 calls guest_report with main's result, so every C
   guest's run shows its results, and a recompiled and an interpreted run can be compared by
   their output too. The BIOS formats nothing, so the hex is done here. */
#include "bios.h"
#include "guest.h"

#define WORDS_PER_LINE 8

char *guest_format_hex(char *out, unsigned value, int digits)
{
    static const char hex_digits[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; i--) {
        out[i] = hex_digits[value & 0xFu];
        value >>= 4;
    }
    out[digits] = '\0';
    return out + digits;
}

static char *append(char *out, const char *text)
{
    while (*text)
        *out++ = *text++;
    *out = '\0';
    return out;
}

/* "result words 00-07: 0000002E 00000070 ..." */
unsigned guest_report(unsigned main_result)
{
    char line[32 + 9 * WORDS_PER_LINE];
    for (int first = 0; first < GUEST_RESULT_COUNT; first += WORDS_PER_LINE) {
        char *p = append(line, "result words ");
        p = guest_format_hex(p, (unsigned)first, 2);
        p = append(p, "-");
        p = guest_format_hex(p, (unsigned)(first + WORDS_PER_LINE - 1), 2);
        p = append(p, ":");
        for (int i = first; i < first + WORDS_PER_LINE; i++) {
            p = append(p, " ");
            p = guest_format_hex(p, guest_results[i], 8);
        }
        bios_puts(line);
    }
    bios_printf("main returned", main_result, 0, 0);
    return main_result;
}
