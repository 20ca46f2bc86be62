/* Reads the pad through the SIO0 port itself, without the BIOS or a pad library. main resets
   the port and reads the pad once; after it the runner calls pad_frame once per frame with a
   new pad state set in between (--pad-frames). The first DIGITAL_FRAMES frames read digitally;
   then the pad is switched to analog through configuration mode and read with its sticks.
   Every frame's reply goes to pad_records, which the runner compares with the states it set. */
#include "../guest.h"
#include "sio_port.h"

#define PAD_FRAMES 8u
#define DIGITAL_FRAMES 3u
#define REPLY_BYTES 9u
#define PASSED 0x5A100000u

#define F_IDLE_STATUS 0x1u /* the port was not idle after its reset */
#define F_FIRST_READ 0x2u  /* main's read did not find a digital pad */

/* Per frame: identity, 0x5A, buttons low and high, then the sticks (zero when digital). */
unsigned char pad_records[PAD_FRAMES][8];

/* Read through a volatile, so the compiler cannot drop main's call of pad_frame. */
static volatile unsigned no_frame = PAD_FRAMES;

/* Sends 0x01 and then `command` and its arguments while the pad acknowledges; returns the
   number of reply bytes after the address byte. */
static unsigned transaction(const unsigned char *command, unsigned length, unsigned char *reply)
{
    unsigned acked = 0;
    unsigned count = 0;
    SIO_CTRL = CTRL_SELECT;
    sio_exchange(0x01, &acked);
    for (unsigned i = 0; acked && i < REPLY_BYTES - 1; i++) {
        reply[count++] = sio_exchange(i < length ? command[i] : 0x00, &acked);
    }
    SIO_CTRL = 0;
    return count;
}

static void read_pad(unsigned char *record)
{
    static const unsigned char poll[] = {0x42};
    unsigned char reply[REPLY_BYTES] = {0};
    const unsigned count = transaction(poll, sizeof poll, reply);
    for (unsigned i = 0; i < 8; i++)
        record[i] = i < count ? reply[i] : 0;
}

static void switch_to_analog(void)
{
    static const unsigned char enter[] = {0x43, 0x00, 0x01};
    static const unsigned char analog[] = {0x44, 0x00, 0x01, 0x03};
    static const unsigned char leave[] = {0x43, 0x00, 0x00};
    unsigned char reply[REPLY_BYTES];
    transaction(enter, sizeof enter, reply);
    transaction(analog, sizeof analog, reply);
    transaction(leave, sizeof leave, reply);
}

GUEST_NOINLINE void pad_frame(unsigned frame)
{
    if (frame >= PAD_FRAMES)
        return;
    if (frame == DIGITAL_FRAMES)
        switch_to_analog();
    read_pad(pad_records[frame]);
}

int main(void)
{
    unsigned failures = 0;
    sio_reset();
    const unsigned status = SIO_STAT;
    if ((status & (STAT_RX_READY | STAT_ACK)) || !(status & STAT_TX_READY))
        failures |= F_IDLE_STATUS;
    unsigned char first[8];
    read_pad(first);
    if (first[0] != 0x41 || first[1] != 0x5A)
        failures |= F_FIRST_READ;
    /* Out of range, so it does nothing; the call makes the frame function reachable from the
       entry, so the recompiler finds it as it finds a game's per-frame code. */
    pad_frame(no_frame);
    guest_results[0] = status;
    guest_results[1] = (unsigned)first[0] | (unsigned)first[1] << 8 | (unsigned)first[2] << 16 | (unsigned)first[3] << 24;
    return (int)(PASSED | failures);
}
