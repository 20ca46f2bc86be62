/* The SIO0 port for the guests that talk to the pad themselves. Guest-only. */
#ifndef VELKO3_GUEST_SIO_PORT_H
#define VELKO3_GUEST_SIO_PORT_H

#define SIO_DATA (*(volatile unsigned char *)0x1F801040u)
#define SIO_STAT (*(volatile unsigned short *)0x1F801044u)
#define SIO_MODE (*(volatile unsigned short *)0x1F801048u)
#define SIO_CTRL (*(volatile unsigned short *)0x1F80104Au)
#define SIO_BAUD (*(volatile unsigned short *)0x1F80104Eu)

#define STAT_TX_READY 0x0001u
#define STAT_RX_READY 0x0002u
#define STAT_ACK 0x0080u
#define CTRL_SELECT 0x0002u
#define CTRL_ACKNOWLEDGE 0x0010u
#define CTRL_RESET 0x0040u
#define SIO_SPIN_LIMIT 1000u

/* Resets the port and sets it up for the pad: 8 bits, 250 kHz. */
static void sio_reset(void)
{
    SIO_CTRL = CTRL_RESET;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
}

/* One byte out and its reply in; *acked says whether the pad wants another. */
static unsigned char sio_exchange(unsigned char out, unsigned *acked)
{
    for (unsigned spin = 0; spin < SIO_SPIN_LIMIT && !(SIO_STAT & STAT_TX_READY); spin++)
        ;
    SIO_DATA = out;
    for (unsigned spin = 0; spin < SIO_SPIN_LIMIT && !(SIO_STAT & STAT_RX_READY); spin++)
        ;
    *acked = (SIO_STAT & STAT_ACK) != 0;
    const unsigned char in = SIO_DATA;
    SIO_CTRL = CTRL_SELECT | CTRL_ACKNOWLEDGE;
    return in;
}

#endif
