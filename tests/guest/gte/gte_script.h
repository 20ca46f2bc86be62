/* One session of GTE register writes and commands, written once for the guest that runs it on
   the emulated machine (gte_script.c) and for the host program that runs it on a Gte object
   (tests/runner/gte_script_host.cpp). GTE_SCRIPT(CTRL, DATA, LOAD, RUN) lists the steps:
     CTRL(reg, value)  ctc2: write a control register
     DATA(reg, value)  mtc2: write a data register
     LOAD(reg, value)  lwc2: load a data register from a word in RAM
     RUN(command)      cop2 with a command word; then every register is recorded
   `reg` must be a plain decimal number: the guest pastes it into the instruction. A record is
   the 32 data registers, then the 32 control registers, in the order of their numbers.
   Valid C and C++. */
#ifndef VELKO3_GTE_SCRIPT_H
#define VELKO3_GTE_SCRIPT_H

#define GTE_REGISTER_COUNT 32
#define GTE_RECORD_WORDS (2 * GTE_REGISTER_COUNT)

/* Two signed 16-bit elements packed into one register word, the first in the low half. */
#define GTE_PAIR(lo, hi) ((((unsigned)(lo)) & 0xFFFFu) | (((unsigned)(hi)) << 16))
#define GTE_WORD(v) ((unsigned)(v))

#define GTE_SF (1u << 19)
#define GTE_LM (1u << 10)
#define GTE_MX(m) ((unsigned)(m) << 17)
#define GTE_V(v) ((unsigned)(v) << 15)
#define GTE_CV(c) ((unsigned)(c) << 13)

#define GTE_RTPS 0x01u
#define GTE_NCLIP 0x06u
#define GTE_OP 0x0Cu
#define GTE_DPCS 0x10u
#define GTE_INTPL 0x11u
#define GTE_MVMVA 0x12u
#define GTE_NCDS 0x13u
#define GTE_CDP 0x14u
#define GTE_NCDT 0x16u
#define GTE_NCCS 0x1Bu
#define GTE_CC 0x1Cu
#define GTE_NCS 0x1Eu
#define GTE_NCT 0x20u
#define GTE_SQR 0x28u
#define GTE_DCPL 0x29u
#define GTE_DPCT 0x2Au
#define GTE_AVSZ3 0x2Du
#define GTE_AVSZ4 0x2Eu
#define GTE_RTPT 0x30u
#define GTE_GPF 0x3Du
#define GTE_GPL 0x3Eu
#define GTE_NCCT 0x3Fu
#define GTE_UNASSIGNED 0x3Au

#define GTE_SCRIPT(CTRL, DATA, LOAD, RUN)                                                       \
    /* Rotation: about 30 degrees about y, then 20 about x, in 1.3.12. */                        \
    CTRL(0, GTE_PAIR(0x0DDB, 0x0000))                                                            \
    CTRL(1, GTE_PAIR(-0x0800, 0x02BC))                                                           \
    CTRL(2, GTE_PAIR(0x0F07, 0x04BC))                                                            \
    CTRL(3, GTE_PAIR(0x0783, -0x0578))                                                           \
    CTRL(4, 0x0D05)                                                                              \
    CTRL(5, 100) CTRL(6, GTE_WORD(-50)) CTRL(7, 2000)                                            \
    /* Light directions, background colour, light colours, far colour. */                       \
    CTRL(8, GTE_PAIR(0x0B50, -0x0B50)) CTRL(9, GTE_PAIR(0x0000, 0x0400))                         \
    CTRL(10, GTE_PAIR(0x0C00, -0x0800)) CTRL(11, GTE_PAIR(-0x0200, 0x0600)) CTRL(12, 0x0E00)     \
    CTRL(13, 0x0A00) CTRL(14, 0x0800) CTRL(15, 0x0600)                                           \
    CTRL(16, GTE_PAIR(0x1000, 0x0200)) CTRL(17, GTE_PAIR(0x0100, 0x0300))                        \
    CTRL(18, GTE_PAIR(0x0C00, 0x0100)) CTRL(19, GTE_PAIR(0x0080, 0x0400)) CTRL(20, 0x0800)       \
    CTRL(21, 0x0800) CTRL(22, 0x0400) CTRL(23, 0x0C00)                                           \
    /* Screen offset (160, 120), projection distance, depth cue, Z averages; FLAG keeps 0x7FFFF000. */ \
    CTRL(24, 160u << 16) CTRL(25, 120u << 16) CTRL(26, 0x0140) CTRL(27, GTE_WORD(-0x0155))      \
    CTRL(28, 0x01400000) CTRL(29, 0x0155) CTRL(30, 0x0100) CTRL(31, 0xFFFFFFFFu)                 \
    /* Three vertices, a colour with its code, IR0. */                                          \
    LOAD(0, GTE_PAIR(-0x0100, 0x0080)) LOAD(1, 0x0200)                                           \
    LOAD(2, GTE_PAIR(0x0300, -0x0040)) LOAD(3, GTE_WORD(-0x0180))                                \
    LOAD(4, GTE_PAIR(0x0020, 0x0150)) LOAD(5, 0x7000)                                            \
    LOAD(6, 0x30806040u) DATA(8, 0x0800)                                                         \
    RUN(GTE_RTPS | GTE_SF)                                                                       \
    RUN(GTE_RTPT | GTE_SF)                                                                       \
    RUN(GTE_NCLIP)                                                                               \
    RUN(GTE_AVSZ3 | GTE_SF)                                                                      \
    RUN(GTE_AVSZ4 | GTE_SF)                                                                      \
    RUN(GTE_MVMVA | GTE_SF | GTE_MX(0) | GTE_V(0) | GTE_CV(0))                                   \
    RUN(GTE_MVMVA | GTE_SF | GTE_LM | GTE_MX(1) | GTE_V(1) | GTE_CV(1))                          \
    RUN(GTE_MVMVA | GTE_MX(2) | GTE_V(3) | GTE_CV(3))                                            \
    RUN(GTE_MVMVA | GTE_SF | GTE_MX(3) | GTE_V(2) | GTE_CV(2))                                   \
    RUN(GTE_NCDS | GTE_SF | GTE_LM)                                                              \
    RUN(GTE_NCDT | GTE_SF | GTE_LM)                                                              \
    RUN(GTE_NCS | GTE_SF | GTE_LM)                                                               \
    RUN(GTE_NCT | GTE_SF | GTE_LM)                                                               \
    RUN(GTE_NCCS | GTE_SF | GTE_LM)                                                              \
    RUN(GTE_NCCT | GTE_SF | GTE_LM)                                                              \
    DATA(9, 0x0400) DATA(10, 0x0C00) DATA(11, GTE_WORD(-0x0200))                                 \
    RUN(GTE_CC | GTE_SF | GTE_LM)                                                                \
    RUN(GTE_CDP | GTE_SF | GTE_LM)                                                               \
    DATA(8, 0x0C00)                                                                              \
    RUN(GTE_DPCS | GTE_SF)                                                                       \
    RUN(GTE_DPCT | GTE_SF)                                                                       \
    DATA(9, 0x0123) DATA(10, GTE_WORD(-0x0456)) DATA(11, 0x0789)                                 \
    RUN(GTE_INTPL | GTE_SF)                                                                      \
    RUN(GTE_DCPL | GTE_SF | GTE_LM)                                                              \
    /* Squares and cross products large enough to saturate without the shift. */                \
    DATA(9, 0x7000) DATA(10, GTE_WORD(-0x6000)) DATA(11, 0x0345)                                 \
    RUN(GTE_SQR | GTE_SF)                                                                        \
    RUN(GTE_SQR)                                                                                 \
    RUN(GTE_OP | GTE_SF)                                                                         \
    RUN(GTE_OP)                                                                                  \
    DATA(8, 0x1000) DATA(9, 0x0200) DATA(10, 0x0300) DATA(11, 0x0400)                            \
    RUN(GTE_GPF | GTE_SF)                                                                        \
    RUN(GTE_GPL | GTE_SF)                                                                        \
    RUN(GTE_GPF)                                                                                 \
    /* The register views and ports, then a code that does nothing but clear FLAG. */           \
    DATA(28, 0x5A5Au) DATA(30, 0x0001FFFFu) DATA(29, 0x1234u) DATA(31, 0x4321u)                  \
    DATA(15, GTE_PAIR(10, 20)) DATA(15, GTE_PAIR(-30, 40))                                       \
    DATA(16, 0x1111u) DATA(17, 0x2222u) DATA(18, 0x3333u) DATA(19, 0xFFFFu)                      \
    RUN(GTE_UNASSIGNED)                                                                          \
    RUN(GTE_NCLIP)                                                                               \
    RUN(GTE_AVSZ3)                                                                               \
    RUN(GTE_AVSZ4)                                                                               \
    /* Projection corners: a near vertex overflows the division and the screen range, one     \
       behind the eye clamps SZ3 to 0; then the widest vertex there is. */                        \
    CTRL(26, 0x8000) CTRL(7, 0)                                                                  \
    LOAD(0, GTE_PAIR(0x0400, 0x0400)) LOAD(1, 0)                                                 \
    RUN(GTE_RTPS | GTE_SF)                                                                       \
    RUN(GTE_RTPS)                                                                                \
    LOAD(1, GTE_WORD(-0x0700))                                                                   \
    RUN(GTE_RTPT | GTE_SF | GTE_LM)                                                              \
    LOAD(0, GTE_PAIR(0x7FFF, -0x8000)) LOAD(1, 0x7FFF)                                           \
    RUN(GTE_RTPS | GTE_SF)

#define GTE_SCRIPT_IGNORE(reg, value)
#define GTE_SCRIPT_COUNT_RUN(command) +1
enum { GTE_RUN_COUNT = 0 GTE_SCRIPT(GTE_SCRIPT_IGNORE, GTE_SCRIPT_IGNORE, GTE_SCRIPT_IGNORE, GTE_SCRIPT_COUNT_RUN) };

#endif
