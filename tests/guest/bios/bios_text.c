/* Text that would do harm as a host format string, printed through every BIOS text call: it
   must come out literally. Also the hex formatter of report.c, and a string past the BIOS's
   limit of 256 bytes, which is cut there. The exact output is bios_text.expected. */
#include "../bios.h"
#include "../guest.h"

#define LONG_TEXT_SIZE 300

static char long_text[LONG_TEXT_SIZE];

int main(void)
{
    bios_puts("puts: %s %n %x %d %% %");
    bios_printf("printf: %s%n%x%08X%p%%", 0x1234ABCDu, 0xFFFFFFFFu, 0);
    bios_stdout_puts("stdout puts: %n%s, then putchar: ");
    bios_putchar('%');
    bios_putchar('n');
    bios_putchar('\n');

    char hex[9];
    guest_format_hex(hex, 0x0123ABCDu, 8);
    bios_puts(hex);
    guest_format_hex(hex, 0xFEDCBA98u, 8);
    bios_puts(hex);

    for (int i = 0; i < LONG_TEXT_SIZE - 1; i++)
        long_text[i] = (char)('a' + i % 26);
    bios_puts(long_text);

    guest_results[0] = 0x0123ABCDu;
    return 0x7E47;
}
