/* What the CD-ROM guests share: the controller's ports, commands sent and their responses
   awaited through BIOS events, and an interrupt-chain entry whose handler collects each
   response and delivers the event of its type. Guest-only. */
#ifndef VELKO3_CD_GUEST_H
#define VELKO3_CD_GUEST_H

#include "../bios.h"

#define REG(address) (*(volatile unsigned *)(address))
#define REG16(address) (*(volatile unsigned short *)(address))
#define CD_PORT(n) (*(volatile unsigned char *)(0x1F801800u + (n)))
#define IO_I_STAT 0x1F801070u
#define IO_I_MASK 0x1F801074u
#define IRQ_VBLANK 0x01u
#define IRQ_CDROM 0x04u

#define CMD_SETLOC 0x02
#define CMD_READN 0x06
#define CMD_PAUSE 0x09
#define CMD_INIT 0x0A
#define CMD_SETFILTER 0x0D
#define CMD_SETMODE 0x0E
#define CMD_GETID 0x1A
#define CMD_READS 0x1B

/* Interrupt types of the controller. */
#define CD_DATA_READY 1u
#define CD_SECOND 2u
#define CD_FIRST 3u

/* Failure bits that the waits set in cd_failures. */
#define CD_F_TIMEOUT 0x01u
#define CD_F_ERROR 0x02u /* an error response, or a sector while none was wanted */

extern unsigned cd_failures;
/* The BIOS events of data ready, second response, first response and anything else. */
extern unsigned cd_event_data, cd_event_complete, cd_event_acknowledge, cd_event_error;

/* The last response's bytes, filled by cd_take_response. */
extern volatile unsigned char cd_response[16];
extern volatile unsigned cd_response_size;

/* For a chain handler: reads the raised type and its response bytes, acknowledges both the
   controller and I_STAT, and returns the type. */
unsigned cd_take_response(void);
/* Delivers the BIOS event of a response type. */
void cd_deliver(unsigned type);

/* Installs the exception-exit record, a chain entry for the CD-ROM line with `handler`, the
   events, then unmasks IRQ_CDROM and `more_lines` and turns interrupts on. */
void cd_install(void (*handler)(void), unsigned more_lines);
/* Clears what depends on where the interrupts fell. */
void cd_forget_timing(void);

/* A function entry with loop ticks: time advances and interrupts come. */
void cd_spin(void);
void cd_wait_for(unsigned event);
/* Sends a command and waits for its first response, and the second when `has_second`. */
void cd_command(unsigned code, const unsigned char *params, unsigned count, int has_second);
/* Setloc to a sector number. */
void cd_setloc(unsigned lba);

#endif
