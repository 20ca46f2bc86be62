/* What irq_vblank.c and irq_vblank.S share. */
#ifndef VELKO3_IRQ_VBLANK_H
#define VELKO3_IRQ_VBLANK_H

#define IO_I_STAT 0x1F801070
#define IO_I_MASK 0x1F801074
#define IO_T2_MODE 0x1F801124
#define IO_T2_TARGET 0x1F801128
#define IRQ_VBLANK 0x01
#define IRQ_TIMER2 0x40

/* The runtime calls every handler with this return address. */
#define RUNTIME_RETURN 0xDEADBEEF

/* Counter-2 interrupts that the register loop sits through. */
#define CLOBBER_DELIVERIES 1000

/* Bits of irq_register_loop's result beside those of the general registers. */
#define DAMAGED_GTE_BIT 0
#define DAMAGED_HI_BIT 25
#define DAMAGED_SP_BIT 29
#define DAMAGED_LO_BIT 31

#endif
