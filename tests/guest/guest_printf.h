/* Formatted text for the guests: printf with the integer conversions (d i u x X c s %, flags
   0 and -, a width, the length modifiers hh h l ll), written through guest_print_text. Linked
   only by the guests that list printf.c. */
#ifndef VELKO3_GUEST_PRINTF_H
#define VELKO3_GUEST_PRINTF_H

int printf(const char *format, ...);

/* Where printf's text goes: the BIOS's standard output in report.c, a write on a host build of
   the same objects. Adds no line end. */
void guest_print_text(const char *text);

#endif
