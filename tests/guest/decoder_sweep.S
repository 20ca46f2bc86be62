# Not a program: instruction words of every encoding family, for comparing the decoder with
# objdump. Built like an ASM_ONLY guest but never run, so it is not in VELKO3_GUESTS.

    .section .text.entry, "ax", @progbits
    .globl _start
_start:

# Every primary opcode with every function field; register fields 1, 2 and 3.
    .set p, 0
    .rept 64
    .set f, 0
    .rept 64
    .word (p << 26) | (1 << 21) | (2 << 16) | (3 << 11) | f
    .set f, f + 1
    .endr
    .set p, p + 1
    .endr

# SPECIAL with zero register fields, and with every field but the function all ones.
    .set f, 0
    .rept 64
    .word f
    .word 0x03FFFFC0 | f
    .word (31 << 21) | f
    .word (31 << 16) | f
    .word (31 << 11) | f
    .word (31 << 6) | f
    .set f, f + 1
    .endr

# REGIMM: every rt, forward and backward offsets.
    .set t, 0
    .rept 32
    .word (1 << 26) | (4 << 21) | (t << 16) | 0x0010
    .word (1 << 26) | (31 << 21) | (t << 16) | 0xFFF0
    .set t, t + 1
    .endr

# COP0 and COP2: every rs with clean and dirty low bits, then every command function.
    .irp cop, 16, 18
    .set r, 0
    .rept 32
    .word (\cop << 26) | (r << 21) | (5 << 16) | (12 << 11)
    .word (\cop << 26) | (r << 21) | (5 << 16) | (12 << 11) | 0x7FF
    .set r, r + 1
    .endr
    .set f, 0
    .rept 64
    .word (\cop << 26) | (1 << 25) | f
    .word (\cop << 26) | (1 << 25) | 0x01FFFFC0 | f
    .set f, f + 1
    .endr
    .endr

# Coprocessor branches (bc0f, bc2t, ...): rs 8 with every rt.
    .irp cop, 16, 18
    .set t, 0
    .rept 32
    .word (\cop << 26) | (8 << 21) | (t << 16) | 0x0010
    .set t, t + 1
    .endr
    .endr

# Immediate forms at the edges of the immediate range, for every primary opcode.
    .set p, 0
    .rept 64
    .word (p << 26) | (7 << 21) | (8 << 16) | 0x8000
    .word (p << 26) | (7 << 21) | (8 << 16) | 0x7FFF
    .word (p << 26) | (0 << 21) | (31 << 16) | 0xFFFF
    .word (p << 26) | (9 << 21) | (0 << 16) | 0xFFFC
    .set p, p + 1
    .endr

# Jumps with the lowest and highest targets.
    .word 0x08000000, 0x0BFFFFFF, 0x0C000000, 0x0FFFFFFF

# Pseudo-random words (xorshift32).
    .set x, 0x2545F491
    .rept 4096
    .set x, x ^ ((x << 13) & 0xFFFFFFFF)
    .set x, x ^ (x >> 17)
    .set x, x ^ ((x << 5) & 0xFFFFFFFF)
    .word x
    .endr
