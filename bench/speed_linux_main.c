/* main of the speed kernels as a Linux mipsel program: speed_linux <kernel> <repetitions> runs
   speed_kernel and prints its checksum as eight hexadecimal digits and a line end. Freestanding,
   like the guest: no C library. */
#include "speed_kernels.h"

void speed_linux_write(const char *text, unsigned length);

static unsigned parse_decimal(const char *s)
{
    unsigned v = 0;
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (unsigned)(*s++ - '0');
    return v;
}

int speed_linux_main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    unsigned checksum = speed_kernel(parse_decimal(argv[1]), parse_decimal(argv[2]));
    char line[9];
    for (int i = 7; i >= 0; i--, checksum >>= 4)
        line[i] = "0123456789ABCDEF"[checksum & 15];
    line[8] = '\n';
    speed_linux_write(line, sizeof line);
    return 0;
}
