/* Where printf's text goes on the console: the BIOS's standard output a character at a time,
   which passes the text on exactly as it stands (its puts would put a prefix before it). */
#include "bios.h"
#include "guest_printf.h"

void guest_print_text(const char *text)
{
    while (*text)
        bios_putchar(*text++);
}
