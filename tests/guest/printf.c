/* printf for the guests. Each call formats into a buffer, flushed whenever it fills and at
   the end, so that a line reaches guest_print_text whole unless it is very long. */
#include "guest_printf.h"

/* Makes one pass over the format, reading flags, width and length modifiers after each percent
   sign. The integer conversions widen their argument to 64 bits, so that put_number serves them
   all. Characters go out through put, which guards the buffer limit and keeps the running count.
   The state is a struct out on printf's own stack, so nothing carries over from one call to the
   next. */
typedef __builtin_va_list va_list;
#define va_start(v, l) __builtin_va_start(v, l)
#define va_end(v) __builtin_va_end(v)
#define va_arg(v, t) __builtin_va_arg(v, t)

struct out {
    char text[128];
    unsigned length;
    /* Unlike length, this is not reset by a flush, so it ends up as printf's return value. */
    int count;
};

static void flush(struct out *o)
{
    o->text[o->length] = '\0';
    if (o->length != 0)
        guest_print_text(o->text);
    o->length = 0;
}

static void put(struct out *o, char c)
{
    /* Testing before the store keeps index 127 free for the terminator that flush writes. */
    if (o->length == sizeof o->text - 1)
        flush(o);
    o->text[o->length++] = c;
    o->count++;
}

/* The digits of `value` in `base`, padded to `width` with `pad` (zeros go after the sign). */
static void put_number(struct out *o, unsigned long long value, unsigned base, int upper, int negative, int width,
                       char pad, int left)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    /* The longest case is a 64-bit value in base 10, which takes 20 digits. */
    char reversed[24];
    int n = 0;
    /* The body runs before the test so that zero still yields one digit. */
    do {
        reversed[n++] = digits[value % base];
        value /= base;
    } while (value != 0);
    int length = n + (negative ? 1 : 0);
    /* For -42 in width 6, length starts at 3: zero padding gives -00042, while space padding puts
       three spaces before the sign. */
    if (negative && pad == '0')
        put(o, '-');
    for (; !left && length < width; length++)
        put(o, pad);
    if (negative && pad != '0')
        put(o, '-');
    while (n != 0)
        put(o, reversed[--n]);
    for (; left && length < width; length++)
        put(o, ' ');
}

int printf(const char *format, ...)
{
    struct out o = {{0}, 0, 0};
    va_list ap;
    va_start(ap, format);
    for (const char *f = format; *f; f++) {
        if (*f != '%') {
            put(&o, *f);
            continue;
        }
        f++;
        char pad = ' ';
        int left = 0;
        for (;; f++) {
            if (*f == '0')
                pad = '0';
            else if (*f == '-')
                left = 1;
            else
                break;
        }
        if (left)
            pad = ' ';
        int width = 0;
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (*f++ - '0');
        int longs = 0;
        int shorts = 0;
        for (; *f == 'l' || *f == 'h'; f++) {
            if (*f == 'l')
                longs++;
            else
                shorts++;
        }
        switch (*f) {
        case 'd':
        case 'i': {
            /* A short or char argument arrives promoted to int, so it is fetched as int and
               narrowed afterwards. */
            long long v = longs > 1 ? va_arg(ap, long long) : longs ? va_arg(ap, long) : va_arg(ap, int);
            if (shorts == 1)
                v = (short)v;
            else if (shorts > 1)
                v = (signed char)v;
            /* Negating after the cast to unsigned gives the right magnitude even for the lowest
               long long, where signed negation would overflow. */
            put_number(&o, v < 0 ? -(unsigned long long)v : (unsigned long long)v, 10, 0, v < 0, width, pad, left);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long v = longs > 1 ? va_arg(ap, unsigned long long)
                                   : longs   ? va_arg(ap, unsigned long)
                                             : va_arg(ap, unsigned);
            if (shorts == 1)
                v = (unsigned short)v;
            else if (shorts > 1)
                v = (unsigned char)v;
            put_number(&o, v, *f == 'u' ? 10 : 16, *f == 'X', 0, width, pad, left);
            break;
        }
        case 'c':
            put(&o, (char)va_arg(ap, int));
            break;
        case 's':
            for (const char *s = va_arg(ap, const char *); *s; s++)
                put(&o, *s);
            break;
        case '\0':
            /* Steps back so that the loop's increment lands on the terminator again instead of
               running past the end of the format. */
            f--;
            break;
        default:
            put(&o, '%');
            put(&o, *f);
            break;
        }
    }
    va_end(ap);
    flush(&o);
    return o.count;
}
