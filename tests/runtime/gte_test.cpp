// Geometry coprocessor: register packing, every command against hand-derived results (FLAG
// included), the reciprocal division over a sweep, and the widescreen projection.
#include "runtime/gte.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using velko3::runtime::Gte;
using velko3::runtime::GteColour;
using velko3::runtime::GteMatrix;
using velko3::runtime::GteScreenPoint;

constexpr u32 bit(int n) { return 1u << n; }

constexpr u32 kSf = bit(19);
constexpr u32 kLm = bit(10);

constexpr u32 kRtps = 0x01, kNclip = 0x06, kOp = 0x0C, kDpcs = 0x10, kIntpl = 0x11, kMvmva = 0x12;
constexpr u32 kNcds = 0x13, kCdp = 0x14, kNcdt = 0x16, kNccs = 0x1B, kCc = 0x1C, kNcs = 0x1E;
constexpr u32 kNct = 0x20, kSqr = 0x28, kDcpl = 0x29, kDpct = 0x2A, kAvsz3 = 0x2D, kAvsz4 = 0x2E;
constexpr u32 kRtpt = 0x30, kGpf = 0x3D, kGpl = 0x3E, kNcct = 0x3F;
constexpr u32 kAssignedCodes[] = {kRtps, kNclip, kOp, kDpcs, kIntpl, kMvmva, kNcds, kCdp,
                                  kNcdt, kNccs, kCc, kNcs, kNct, kSqr, kDcpl, kDpct,
                                  kAvsz3, kAvsz4, kRtpt, kGpf, kGpl, kNcct};

constexpr u32 kDataMac0 = 24;
constexpr u32 kCtrlFlag = 31;

u32 mvmva(u32 matrix, u32 vector, u32 translation) {
    return kMvmva | (matrix << 17) | (vector << 15) | (translation << 13);
}

GteMatrix diagonal(s16 a, s16 b, s16 c) { return {a, 0, 0, 0, b, 0, 0, 0, c}; }
constexpr s16 kUnit = 0x1000;

// ---------------------------------------------------------------------------------------------
// Registers

struct RegisterCase {
    u32 reg;
    u32 written;
    u32 read;
};

TEST(GteRegisters, DataRegistersPackAndSignExtend) {
    const RegisterCase cases[] = {
        {0, 0x8001FFFF, 0x8001FFFF},   // VXY0: x low, y high
        {1, 0x12348000, 0xFFFF8000},   // VZ0 sign-extended, high half dropped
        {3, 0x00007FFF, 0x00007FFF},
        {6, 0x80402010, 0x80402010},   // RGBC
        {7, 0xFFFF8000, 0x00008000},   // OTZ zero-extended
        {8, 0x0000FFFF, 0xFFFFFFFF},   // IR0 sign-extended
        {11, 0x00017FFF, 0x00007FFF},
        {12, 0x80007FFF, 0x80007FFF},  // SXY0
        {14, 0xFFFF8000, 0xFFFF8000},
        {16, 0xFFFFFFFF, 0x0000FFFF},  // SZ0 zero-extended
        {19, 0x12345678, 0x00005678},
        {20, 0xDEADBEEF, 0xDEADBEEF},  // RGB0
        {23, 0xCAFEF00D, 0xCAFEF00D},  // RES1
        {24, 0x80000000, 0x80000000},  // MAC0
        {27, 0xFFFFFFFF, 0xFFFFFFFF},
        {30, 0x12345678, 0x12345678},  // LZCS
    };
    for (const auto& c : cases) {
        Gte g;
        g.write_data(c.reg, c.written);
        EXPECT_EQ(g.read_data(c.reg), c.read) << "data register " << c.reg;
    }
}

TEST(GteRegisters, EveryDataRegisterHasItsOwnStorage) {
    // 15, 28, 29 and 31 are views or ports, tested on their own.
    const u32 full_width[] = {0, 2, 4, 6, 12, 13, 14, 20, 21, 22, 23, 24, 25, 26, 27, 30};
    const u32 half_width[] = {1, 3, 5, 7, 8, 9, 10, 11, 16, 17, 18, 19};
    const auto pattern = [](u32 reg) { return 0x00010001u * (reg + 1) + 0x01000000u; };
    Gte g;
    for (u32 reg : full_width) g.write_data(reg, pattern(reg));
    for (u32 reg : half_width) g.write_data(reg, pattern(reg));
    for (u32 reg : full_width) EXPECT_EQ(g.read_data(reg), pattern(reg)) << reg;
    for (u32 reg : half_width) EXPECT_EQ(g.read_data(reg), pattern(reg) & 0xFFFF) << reg;
    // The commands read these fields.
    EXPECT_EQ(g.v[1][0], 3 + 0);
    EXPECT_EQ(g.v[1][2], 4);
    EXPECT_EQ(g.sxy[1], (GteScreenPoint{14, 0x0100 + 14}));
    EXPECT_EQ(g.sz[3], 20);
    EXPECT_EQ(g.rgb[2], (GteColour{23, 0, 23, 1}));
    EXPECT_EQ(g.mac[3], static_cast<s32>(pattern(27)));
}

TEST(GteRegisters, ControlRegistersPackAndSignExtend) {
    const RegisterCase cases[] = {
        {0, 0x80007FFF, 0x80007FFF},   // RT11, RT12
        {4, 0x00018000, 0xFFFF8000},   // RT33 sign-extended
        {5, 0x80000000, 0x80000000},   // TRX
        {12, 0x12347FFF, 0x00007FFF},  // L33
        {20, 0x0000FFFF, 0xFFFFFFFF},  // LB3
        {24, 0x80000000, 0x80000000},  // OFX
        {26, 0x00008000, 0xFFFF8000},  // H reads sign-extended although unsigned
        {26, 0x12347FFF, 0x00007FFF},
        {27, 0x0000FFFF, 0xFFFFFFFF},  // DQA
        {28, 0xFFFF0000, 0xFFFF0000},  // DQB
        {29, 0x00008000, 0xFFFF8000},  // ZSF3
        {30, 0x00001000, 0x00001000},  // ZSF4
    };
    for (const auto& c : cases) {
        Gte g;
        g.write_ctrl(c.reg, c.written);
        EXPECT_EQ(g.read_ctrl(c.reg), c.read) << "control register " << c.reg;
    }
}

TEST(GteRegisters, ControlRegistersMapToMatrixElementsAndVectors) {
    // Each register gets halves 2r+1 (low) and 2r+2 (high).
    const auto pattern = [](u32 reg) { return ((2 * reg + 2) << 16) | (2 * reg + 1); };
    Gte g;
    for (u32 reg = 0; reg < 31; ++reg) g.write_ctrl(reg, pattern(reg));

    EXPECT_EQ(g.rt, (GteMatrix{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(g.llm, (GteMatrix{17, 18, 19, 20, 21, 22, 23, 24, 25}));
    EXPECT_EQ(g.lcm, (GteMatrix{33, 34, 35, 36, 37, 38, 39, 40, 41}));
    EXPECT_EQ(g.tr[0], static_cast<s32>(pattern(5)));
    EXPECT_EQ(g.tr[2], static_cast<s32>(pattern(7)));
    EXPECT_EQ(g.bk[1], static_cast<s32>(pattern(14)));
    EXPECT_EQ(g.fc[2], static_cast<s32>(pattern(23)));
    EXPECT_EQ(g.ofx, static_cast<s32>(pattern(24)));
    EXPECT_EQ(g.ofy, static_cast<s32>(pattern(25)));
    EXPECT_EQ(g.h, 53);
    EXPECT_EQ(g.dqa, 55);
    EXPECT_EQ(g.dqb, static_cast<s32>(pattern(28)));
    EXPECT_EQ(g.zsf3, 59);
    EXPECT_EQ(g.zsf4, 61);

    const u32 lone_halves[] = {4, 12, 20, 26, 27, 29, 30};
    for (u32 reg = 0; reg < 31; ++reg) {
        const bool lone = std::find(std::begin(lone_halves), std::end(lone_halves), reg) != std::end(lone_halves);
        EXPECT_EQ(g.read_ctrl(reg), lone ? pattern(reg) & 0xFFFF : pattern(reg)) << reg;
    }
}

TEST(GteRegisters, RegisterNumbersUseOnlyTheLowFiveBits) {
    Gte g;
    g.write_data(32 + 9, 0x1234);
    EXPECT_EQ(g.ir[1], 0x1234);
    EXPECT_EQ(g.read_data(0xFFFFFFE0u | 9), 0x1234u);
    g.write_ctrl(0x40 | 26, 0x8000);
    EXPECT_EQ(g.h, 0x8000);
    EXPECT_EQ(g.read_ctrl(0xFFFFFFE0u | 26), 0xFFFF8000u);
}

TEST(GteRegisters, SxypWritePushesTheScreenFifoAndReadsSxy2) {
    Gte g;
    g.write_data(12, 0x00010002);
    g.write_data(13, 0x00030004);
    g.write_data(14, 0x00050006);
    g.write_data(15, 0xFFFF8000);
    EXPECT_EQ(g.read_data(12), 0x00030004u);
    EXPECT_EQ(g.read_data(13), 0x00050006u);
    EXPECT_EQ(g.read_data(14), 0xFFFF8000u);
    EXPECT_EQ(g.read_data(15), 0xFFFF8000u);
}

TEST(GteRegisters, IrgbWriteSetsIrAndNothingElse) {
    Gte g;
    g.ir[0] = 0x123;
    g.write_data(28, 0x7FFF);
    EXPECT_EQ(g.ir[0], 0x123);
    EXPECT_EQ(g.ir[1], 0x0F80);
    EXPECT_EQ(g.ir[2], 0x0F80);
    EXPECT_EQ(g.ir[3], 0x0F80);
    EXPECT_EQ(g.read_data(28), 0x7FFFu);
    EXPECT_EQ(g.read_data(29), 0x7FFFu);

    g.write_data(28, 0xFFFF8421);  // fields 1, 1, 1; bits above 14 ignored
    EXPECT_EQ(g.ir[1], 0x80);
    EXPECT_EQ(g.ir[2], 0x80);
    EXPECT_EQ(g.ir[3], 0x80);
}

TEST(GteRegisters, OrgbSaturatesEachChannelToFiveBits) {
    struct Case {
        s16 ir1, ir2, ir3;
        u32 orgb;
    };
    const Case cases[] = {
        {-1, 0x1000, 0x0F80, 0x7FE0},      // R 0, G 31 (32 clamped), B 31
        {0x7F, 0x80, 0x0FFF, 0x7C20},      // 0, 1, 31
        {-0x8000, 0x7FFF, 0x100, 0x0BE0},  // 0, 31, 2
    };
    for (const auto& c : cases) {
        Gte g;
        g.ir = {0, c.ir1, c.ir2, c.ir3};
        EXPECT_EQ(g.read_data(28), c.orgb);
        EXPECT_EQ(g.read_data(29), c.orgb);
    }
}

TEST(GteRegisters, OrgbAndLzcrIgnoreWrites) {
    Gte g;
    g.ir = {0, 0x100, 0x200, 0x300};
    g.write_data(30, 0x00010000);
    const Gte before = g;
    g.write_data(29, 0xFFFFFFFF);
    g.write_data(31, 0);
    EXPECT_EQ(g, before);
    EXPECT_EQ(g.read_data(31), 15u);
}

TEST(GteRegisters, LzcsWriteCountsLeadingSignBits) {
    const std::pair<u32, u32> cases[] = {
        {0x00000000, 32}, {0xFFFFFFFF, 32}, {0x00010000, 15}, {0x80000000, 1},
        {0x00000001, 31}, {0x7FFFFFFF, 1},  {0xFFFF0000, 16}, {0xFFFEFFFF, 15},
    };
    for (const auto& [value, count] : cases) {
        Gte g;
        g.write_data(30, value);
        EXPECT_EQ(g.read_data(30), value);
        EXPECT_EQ(g.read_data(31), count) << std::hex << value;
    }
}

TEST(GteRegisters, FlagWriteKeepsBits30To12AndRecomputesTheSummary) {
    const RegisterCase cases[] = {
        {31, 0xFFFFFFFF, 0xFFFFF000},
        {31, 0x00000FFF, 0x00000000},
        {31, 0x80000000, 0x00000000},  // bit 31 alone is not kept
        {31, 0x00001000, 0x00001000},  // IR0 saturation is no error
    };
    for (const auto& c : cases) {
        Gte g;
        g.write_ctrl(c.reg, c.written);
        EXPECT_EQ(g.read_ctrl(kCtrlFlag), c.read) << std::hex << c.written;
    }
}

TEST(GteRegisters, FlagSummaryCoversBits30To23And18To13) {
    for (int b = 12; b <= 30; ++b) {
        const bool summarised = (b >= 13 && b <= 18) || b >= 23;
        Gte g;
        g.write_ctrl(kCtrlFlag, bit(b));
        EXPECT_EQ(g.read_ctrl(kCtrlFlag), bit(b) | (summarised ? bit(31) : 0)) << "bit " << b;
    }
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

TEST(GteLifecycle, FreshObjectIsAllZeroWithLzcr32) {
    const Gte g;
    for (u32 reg = 0; reg < 32; ++reg) {
        EXPECT_EQ(g.read_data(reg), reg == 31 ? 32u : 0u) << reg;
        EXPECT_EQ(g.read_ctrl(reg), 0u) << reg;
    }
    EXPECT_FALSE(g.widescreen);
}

TEST(GteLifecycle, ResetClearsRegistersAndKeepsTheWidescreenSwitch) {
    for (bool widescreen : {true, false}) {
        Gte g;
        g.set_widescreen(widescreen);
        for (u32 reg = 0; reg < 32; ++reg) {
            g.write_data(reg, 0x9ABCDEF1u + reg);
            g.write_ctrl(reg, 0x12345678u + reg);
        }
        g.execute(kRtps);
        g.reset();
        Gte expected;
        expected.widescreen = widescreen;
        EXPECT_EQ(g, expected);
        EXPECT_EQ(g.read_data(31), 32u);
    }
}

// ---------------------------------------------------------------------------------------------
// Command dispatch and FLAG

TEST(GteExecute, ClearsFlagBeforeTheCommand) {
    Gte g;
    g.write_ctrl(kCtrlFlag, 0xFFFFFFFF);
    g.execute(kSqr);  // IR all zero: nothing saturates
    EXPECT_EQ(g.flag, 0u);
}

TEST(GteExecute, UnassignedCodesOnlyClearFlag) {
    Gte busy;
    for (u32 reg = 0; reg < 32; ++reg) {
        busy.write_data(reg, 0x01234567u * (reg + 1));
        busy.write_ctrl(reg, 0x89ABCDEFu * (reg + 1));
    }
    for (u32 code = 0; code < 64; ++code) {
        if (std::find(std::begin(kAssignedCodes), std::end(kAssignedCodes), code) != std::end(kAssignedCodes)) continue;
        Gte g = busy;
        g.execute(0x1F80000u | kSf | kLm | code);
        Gte expected = busy;
        expected.flag = 0;
        EXPECT_EQ(g, expected) << "code " << code;
    }
}

// ---------------------------------------------------------------------------------------------
// NCLIP, OP, SQR, AVSZ3, AVSZ4

TEST(GteCommands, NclipGivesTwiceTheSignedAreaInMac0) {
    struct Case {
        GteScreenPoint p0, p1, p2;
        u32 mac0;
        u32 flag;
    };
    const Case cases[] = {
        {{0, 0}, {10, 0}, {0, 10}, 100, 0},
        {{0, 0}, {0, 10}, {10, 0}, static_cast<u32>(-100), 0},
        // 2^30 + 0x3FFF0001 + 0x3FFF8000 passes the signed 32-bit range: bit 16.
        {{-0x8000, 0}, {0x7FFF, -0x8000}, {0, 0x7FFF}, 0xBFFE8001, bit(31) | bit(16)},
        // The mirror image: -3221127169, low 32 bits 0x40017FFF, bit 15.
        {{0x7FFF, -0x8000}, {-0x8000, 0}, {0, 0x7FFF}, 0x40017FFF, bit(31) | bit(15)},
    };
    for (const auto& c : cases) {
        Gte g;
        g.sxy = {c.p0, c.p1, c.p2};
        g.execute(0x1400000u | kNclip);  // the upper command bits select nothing
        EXPECT_EQ(g.read_data(kDataMac0), c.mac0);
        EXPECT_EQ(g.flag, c.flag);
    }
}

struct VectorResult {
    u32 command;
    s32 mac1, mac2, mac3;
    s16 ir1, ir2, ir3;
    u32 flag;
};

void expect_vector(const Gte& g, const VectorResult& r) {
    EXPECT_EQ(g.mac[1], r.mac1);
    EXPECT_EQ(g.mac[2], r.mac2);
    EXPECT_EQ(g.mac[3], r.mac3);
    EXPECT_EQ(g.ir[1], r.ir1);
    EXPECT_EQ(g.ir[2], r.ir2);
    EXPECT_EQ(g.ir[3], r.ir3);
    EXPECT_EQ(g.flag, r.flag) << std::hex << g.flag;
}

TEST(GteCommands, OpIsTheCrossProductWithTheRotationDiagonal) {
    // MAC1 = 0x200*0x2000 - 0x300*0x3000, MAC2 = 0x100*0x3000 - 0x200*0x1000,
    // MAC3 = 0x300*0x1000 - 0x100*0x2000; the off-diagonal elements take no part.
    const VectorResult cases[] = {
        {kOp | kSf, -0x500, 0x100, 0x100, -0x500, 0x100, 0x100, 0},
        {kOp | kSf | kLm, -0x500, 0x100, 0x100, 0, 0x100, 0x100, bit(31) | bit(24)},
        {kOp, -0x500000, 0x100000, 0x100000, -0x8000, 0x7FFF, 0x7FFF,
         bit(31) | bit(24) | bit(23) | bit(22)},
    };
    for (const auto& c : cases) {
        Gte g;
        g.rt = {0x1000, 0x7FFF, 0x7FFF, 0x7FFF, 0x2000, 0x7FFF, 0x7FFF, 0x7FFF, 0x3000};
        g.ir = {0, 0x100, 0x300, 0x200};
        g.execute(c.command);
        expect_vector(g, c);
    }
}

TEST(GteCommands, SqrSquaresEachIr) {
    const VectorResult cases[] = {
        {kSqr, 0x1000, 0x10000, 0x1000000, 0x1000, 0x7FFF, 0x7FFF, bit(31) | bit(23) | bit(22)},
        {kSqr | kSf, 1, 0x10, 0x1000, 1, 0x10, 0x1000, 0},
        {kSqr | kSf | kLm, 1, 0x10, 0x1000, 1, 0x10, 0x1000, 0},
    };
    for (const auto& c : cases) {
        Gte g;
        g.ir = {0, -0x40, 0x100, 0x1000};
        g.execute(c.command);
        expect_vector(g, c);
    }
}

TEST(GteCommands, AverageDepthScalesTheZFifo) {
    struct Case {
        u32 command;
        s16 zsf;
        std::array<u16, 4> sz;
        u32 mac0;
        u16 otz;
        u32 flag;
    };
    const Case cases[] = {
        // AVSZ3 leaves SZ0 out: 341 * 600 = 204600, >> 12 = 49.
        {kAvsz3, 341, {9999, 100, 200, 300}, 204600, 49, 0},
        {kAvsz3, -1, {0, 100, 200, 300}, static_cast<u32>(-600), 0, bit(31) | bit(18)},
        // 0x7FFF * 196605 = 6442156035: MAC0 overflows, OTZ saturates from the exact sum.
        {kAvsz3, 0x7FFF, {0, 0xFFFF, 0xFFFF, 0xFFFF}, 0x7FFB8003, 0xFFFF, bit(31) | bit(18) | bit(16)},
        {kAvsz4, 0x100, {1000, 2000, 3000, 4000}, 2560000, 625, 0},
        // -0x8000 * 262140 = -8589803520, low 32 bits 0x20000.
        {kAvsz4, -0x8000, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0x20000, 0, bit(31) | bit(18) | bit(15)},
    };
    for (const auto& c : cases) {
        Gte g;
        g.zsf3 = c.zsf;
        g.zsf4 = c.zsf;
        g.sz = c.sz;
        g.otz = 0x1234;
        g.execute(c.command);
        EXPECT_EQ(g.read_data(kDataMac0), c.mac0);
        EXPECT_EQ(g.otz, c.otz);
        EXPECT_EQ(g.flag, c.flag) << std::hex << g.flag;
    }
}

// ---------------------------------------------------------------------------------------------
// MVMVA and the accumulator

TEST(GteMvmva, SelectsMatrixVectorAndTranslation) {
    struct Case {
        u32 matrix, vector, translation;
        s32 x, y, z;
    };
    // RT, LLM and LCM scale by 1, 2 and 3; selector 3 is the zero matrix, the IR vector, or
    // no translation.
    const Case cases[] = {
        {0, 0, 0, 6, 8, 10},
        {1, 1, 1, 70, 100, 130},
        {2, 2, 2, 800, 1200, 1600},
        {0, 3, 3, 1000, 2000, 3000},
        {3, 0, 0, 5, 6, 7},
        {1, 3, 2, 2500, 4600, 6700},
        {2, 0, 3, 3, 6, 9},
        {3, 3, 1, 50, 60, 70},
    };
    for (const auto& c : cases) {
        Gte g;
        g.rt = diagonal(kUnit, kUnit, kUnit);
        g.llm = diagonal(2 * kUnit, 2 * kUnit, 2 * kUnit);
        g.lcm = diagonal(3 * kUnit, 3 * kUnit, 3 * kUnit);
        g.v = {{{1, 2, 3}, {10, 20, 30}, {100, 200, 300}}};
        g.ir = {0, 1000, 2000, 3000};
        g.tr = {5, 6, 7};
        g.bk = {50, 60, 70};
        g.fc = {500, 600, 700};
        g.rgb = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
        const auto rgb_before = g.rgb;
        g.execute(mvmva(c.matrix, c.vector, c.translation) | kSf);
        SCOPED_TRACE(testing::Message() << c.matrix << c.vector << c.translation);
        expect_vector(g, {0, c.x, c.y, c.z, static_cast<s16>(c.x), static_cast<s16>(c.y), static_cast<s16>(c.z), 0});
        EXPECT_EQ(g.rgb, rgb_before);  // no colour FIFO push
    }
}

TEST(GteMvmva, MatrixIsRowMajor) {
    Gte g;
    g.rt = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    g.v[0] = {10, 100, 1000};
    g.tr = {1, 2, 3};
    g.execute(mvmva(0, 0, 0));
    // Row n: n * 0x1000 + the row dotted with (10, 100, 1000).
    expect_vector(g, {0, 7306, 14732, 22158, 7306, 14732, 22158, 0});
}

TEST(GteMvmva, IrVectorIsReadWholeBeforeItIsWritten) {
    Gte g;
    g.rt = {0, kUnit, 0, kUnit, 0, 0, 0, 0, kUnit};  // swaps x and y
    g.ir = {0, 1, 2, 3};
    g.execute(mvmva(0, 3, 3) | kSf);
    expect_vector(g, {0, 2, 1, 3, 2, 1, 3, 0});
}

TEST(GteMvmva, AccumulatorFlagsEachStepAndWrapsTo44Bits) {
    struct Case {
        const char* what;
        s32 tr1;
        s16 rt11, rt12;
        s16 vx, vy;
        u32 command;
        u32 mac1;
        s16 ir1;
        u32 flag;
    };
    const Case cases[] = {
        // 2^43 - 0x1000 + 0x3FFF0001 passes 2^43 and wraps to -2^43 + 0x3FFEF001.
        {"positive", 0x7FFFFFFF, 0x7FFF, 0, 0x7FFF, 0, mvmva(0, 0, 0) | kSf, 0x8003FFEF, -0x8000,
         bit(31) | bit(30) | bit(24)},
        // -2^43 - 0x3FFF8000 wraps to 2^43 - 0x3FFF8000.
        {"negative", -0x7FFFFFFF - 1, 0x7FFF, 0, -0x8000, 0, mvmva(0, 0, 0) | kSf, 0x7FFC0008, 0x7FFF,
         bit(31) | bit(27) | bit(24)},
        // The first step overflows, the second comes back: both are flagged although the
        // final sum 2^43 - 0x8FFF lies in range.
        {"both ways", 0x7FFFFFFF, 0x7FFF, 0x7FFF, 0x7FFF, -0x8000, mvmva(0, 0, 0) | kSf, 0x7FFFFFF7, 0x7FFF,
         bit(31) | bit(30) | bit(27) | bit(24)},
        // 2^32 without sf: MAC1 keeps the low 32 bits, IR1 saturates from the whole sum.
        {"beyond 32 bits", 0x100000, 0, 0, 0, 0, mvmva(0, 0, 0), 0, 0x7FFF, bit(31) | bit(24)},
    };
    for (const auto& c : cases) {
        Gte g;
        g.tr = {c.tr1, 0, 0};
        g.rt = {c.rt11, c.rt12, 0, 0, 0, 0, 0, 0, 0};
        g.v[0] = {c.vx, c.vy, 0};
        g.execute(c.command);
        EXPECT_EQ(g.read_data(25), c.mac1) << c.what;
        EXPECT_EQ(g.ir[1], c.ir1) << c.what;
        EXPECT_EQ(g.flag, c.flag) << c.what << std::hex << " " << g.flag;
    }
}

// ---------------------------------------------------------------------------------------------
// RTPS and RTPT

// RT the identity, so IR1 = x, IR2 = y and SZ3 = z (plus the translation) with sf set.
Gte projecting_gte() {
    Gte g;
    g.rt = diagonal(kUnit, kUnit, kUnit);
    return g;
}

TEST(GteRtps, ProjectsOneVertexWithDepthCue) {
    Gte g = projecting_gte();
    g.tr = {10, 20, 300};
    g.v[0] = {101, -51, 200};
    g.h = 250;  // D = 0x8000 for SZ3 = 500
    g.ofx = 160 << 16;
    g.ofy = 120 << 16;
    g.dqa = -128;
    g.dqb = 0x01000000;
    g.sz = {1, 2, 3, 4};
    g.sxy = {{{1, 1}, {2, 2}, {3, 3}}};
    g.execute(0x0180000u | kRtps);

    expect_vector(g, {0, 111, -31, 500, 111, -31, 500, 0});
    EXPECT_EQ(g.sz, (std::array<u16, 4>{2, 3, 4, 500}));
    // SX = 160 + 111 * 0x8000 / 0x10000 = 215.5, SY = 120 - 31 * 0x8000 / 0x10000 = 104.5:
    // both floored by the shift.
    EXPECT_EQ(g.sxy[0], (GteScreenPoint{2, 2}));
    EXPECT_EQ(g.sxy[1], (GteScreenPoint{3, 3}));
    EXPECT_EQ(g.sxy[2], (GteScreenPoint{215, 104}));
    EXPECT_EQ(g.read_data(15), 215u | (104u << 16));
    // MAC0 = 0x01000000 - 128 * 0x8000; IR0 = MAC0 >> 12.
    EXPECT_EQ(g.mac[0], 12582912);
    EXPECT_EQ(g.ir[0], 0xC00);
}

TEST(GteRtps, SaturatesScreenDepthAndDepthCue) {
    struct Case {
        u32 command;
        s16 ir2, ir3;
        s16 sy;
        u32 flag;
    };
    // Depth -10: SZ3 0 (bit 18), division overflow 0x1FFFF (bit 17); X = 0x400 * 0x1FFFF
    // >> 16 = 0x7FF (bit 14); MAC0 = 0x7FFF * 0x1FFFF passes 32 bits (bit 16), IR0 > 0x1000
    // (bit 12). With lm, IR2 = 0 (bit 23) so SY = 0; IR3 = 0 takes no flag at depth -10.
    const Case cases[] = {
        {kRtps | kSf, -0x400, -10, -0x400,
         bit(31) | bit(18) | bit(17) | bit(16) | bit(14) | bit(13) | bit(12)},
        {kRtps | kSf | kLm, 0, 0, 0, bit(31) | bit(23) | bit(18) | bit(17) | bit(16) | bit(14) | bit(12)},
    };
    for (const auto& c : cases) {
        Gte g = projecting_gte();
        g.tr = {0, 0, -10};
        g.v[0] = {0x400, -0x400, 0};
        g.h = 0x100;
        g.dqa = 0x7FFF;
        g.execute(c.command);
        EXPECT_EQ(g.ir[1], 0x400);
        EXPECT_EQ(g.ir[2], c.ir2);
        EXPECT_EQ(g.ir[3], c.ir3);
        EXPECT_EQ(g.sz[3], 0);
        EXPECT_EQ(g.sxy[2], (GteScreenPoint{0x3FF, c.sy}));
        EXPECT_EQ(g.read_data(kDataMac0), 0xFFFD8001u);
        EXPECT_EQ(g.ir[0], 0x1000);
        EXPECT_EQ(g.flag, c.flag) << std::hex << g.flag;
    }
}

TEST(GteRtps, ZeroDepthGivesTheDivisionOverflow) {
    Gte g = projecting_gte();
    g.dqa = 1;  // MAC0 = D
    g.execute(kRtps | kSf);
    EXPECT_EQ(g.mac[0], 0x1FFFF);
    EXPECT_EQ(g.flag, bit(31) | bit(17));
}

TEST(GteRtps, Ir3FlagFollowsTheUnshiftedDepth) {
    struct Case {
        u32 command;
        s32 trz;
        s16 vz;
        s32 mac3;
        s16 ir3;
        bool flagged;
        u16 sz3;
    };
    const Case cases[] = {
        {kRtps, 0, 100, 409600, 0x7FFF, false, 100},               // MAC3 saturates, depth 100 does not
        {kRtps | kSf, 0x8000, 0, 0x8000, 0x7FFF, true, 0x8000},    // depth 0x8000 is out of range
        {kRtps | kSf | kLm, -5, 0, -5, 0, false, 0},               // lm clamps, depth -5 is in range
        {kRtps, -0x8001, 0, -0x8001000, -0x8000, true, 0},
    };
    for (const auto& c : cases) {
        Gte g = projecting_gte();
        g.tr = {0, 0, c.trz};
        g.v[0] = {0, 0, c.vz};
        g.execute(c.command);
        EXPECT_EQ(g.mac[3], c.mac3);
        EXPECT_EQ(g.ir[3], c.ir3);
        EXPECT_EQ((g.flag & bit(22)) != 0, c.flagged) << c.trz;
        EXPECT_EQ(g.sz[3], c.sz3);
    }
}

TEST(GteRtpt, ProjectsThreeVerticesAndDepthCuesOnlyTheLast) {
    Gte g = projecting_gte();
    g.h = 1000;
    g.dqa = 0x100;
    g.sz = {5, 6, 7, 8};
    // V0: SZ3 100, H >= 2 * SZ3: D = 0x1FFFF (bit 17), SX 0x5FF clamped (bit 14); a depth cue
    // here would saturate IR0. V1: D = 0x10000. V2: D = 0x8000.
    g.v = {{{0x300, 0, 100}, {10, 20, 1000}, {-40, 60, 2000}}};
    g.execute(0x0280000u | kRtpt);

    EXPECT_EQ(g.sz, (std::array<u16, 4>{8, 100, 1000, 2000}));
    EXPECT_EQ(g.sxy[0], (GteScreenPoint{0x3FF, 0}));
    EXPECT_EQ(g.sxy[1], (GteScreenPoint{10, 20}));
    EXPECT_EQ(g.sxy[2], (GteScreenPoint{-20, 30}));
    expect_vector(g, {0, -40, 60, 2000, -40, 60, 2000, bit(31) | bit(17) | bit(14)});
    EXPECT_EQ(g.mac[0], 0x100 * 0x8000);
    EXPECT_EQ(g.ir[0], 0x800);
}

// ---------------------------------------------------------------------------------------------
// Division of H by SZ3

// The reciprocal method written out step by step: the table entry computed on the spot, the
// divisor normalised bit by bit.
u32 reference_divide(u32 h, u32 sz3, bool& overflow) {
    overflow = sz3 == 0 || h >= 2 * sz3;
    if (overflow) return 0x1FFFF;
    s64 divisor = sz3;
    s64 dividend = h;
    while (divisor < 0x8000) {
        divisor *= 2;
        dividend *= 2;
    }
    const s64 index = (divisor - 0x7FC0) / 128;
    const s64 entry = std::max<s64>(0, (0x40000 / (index + 0x100) + 1) / 2 - 0x101);
    const s64 u = entry + 0x101;
    s64 d = (0x2000080 - divisor * u) / 256;
    d = (u * d + 0x80) / 256;
    return static_cast<u32>(std::min<s64>(0x1FFFF, (dividend * d + 0x8000) / 65536));
}

TEST(GteDivision, MatchesTheReciprocalMethodOverASweep) {
    // RT zero and TRZ = SZ3, so the depth is exactly SZ3; DQA 1 puts D in MAC0.
    Gte g;
    g.dqa = 1;
    std::vector<u32> heights = {0, 1, 2, 3, 0x3FF, 0x400, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
    for (u32 h = 5; h < 0x10000; h += 4093) heights.push_back(h);

    u32 mismatches = 0;
    s64 worst_error = 0;  // in units of the result, against the rounded exact quotient
    for (u32 sz3 = 0; sz3 <= 0xFFFF; ++sz3) {
        std::vector<u32> hs = heights;
        if (2 * sz3 <= 0xFFFF) {  // both sides of the overflow boundary
            hs.push_back(2 * sz3);
            if (sz3 > 0) hs.push_back(2 * sz3 - 1);
        }
        for (u32 h : hs) {
            g.h = static_cast<u16>(h);
            g.tr = {0, 0, static_cast<s32>(sz3)};
            g.execute(kRtps | kSf);
            bool overflow = false;
            const u32 expected = reference_divide(h, sz3, overflow);
            const u32 got = static_cast<u32>(g.mac[0]);
            const bool got_overflow = (g.flag & bit(17)) != 0;
            if (got != expected || got_overflow != overflow) {
                if (++mismatches <= 10) {
                    ADD_FAILURE() << "H " << h << " SZ3 " << sz3 << ": got " << got << " want " << expected;
                }
            }
            if (!overflow) {
                const s64 exact = (s64{h} * 0x20000 / sz3 + 1) / 2;
                worst_error = std::max(worst_error, std::abs(std::min<s64>(exact, 0x1FFFF) - s64{got}));
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // Over all inputs the method strays at most 3 units from the rounded quotient.
    EXPECT_LE(worst_error, 3);
}

// ---------------------------------------------------------------------------------------------
// Widescreen

TEST(GteWidescreen, NarrowsTheHorizontalOffsetTowardZeroBeforeOfx) {
    struct Case {
        u16 h;     // with SZ3 1000: H 1000 gives D 0x10000, H 800 gives D 52429
        s16 vx;    // IR1
        s32 ofx;
        bool widescreen;
        s16 sx;
        bool sx_flagged;
    };
    const Case cases[] = {
        {1000, 4, 0, false, 4, false},          // X = 0x40000
        {1000, 4, 0, true, 3, false},
        {800, -5, 0, false, -5, false},         // X = -0x40001, floored by the shift
        {800, -5, 0, true, -3, false},          // 3/4 of it truncates to -0x30000
        {1000, 4, 100 << 16, false, 104, false},
        {1000, 4, 100 << 16, true, 103, false},
        {1000, 0x500, 0, false, 0x3FF, true},   // clamping sees the narrowed offset
        {1000, 0x500, 0, true, 0x3C0, false},
    };
    for (const auto& c : cases) {
        Gte g = projecting_gte();
        g.set_widescreen(c.widescreen);
        g.h = c.h;
        g.ofx = c.ofx;
        g.ofy = 7 << 16;
        g.dqa = 1;
        g.v[0] = {c.vx, 3, 1000};
        g.execute(kRtps | kSf);
        SCOPED_TRACE(testing::Message() << "vx " << c.vx << " widescreen " << c.widescreen);
        EXPECT_EQ(g.sxy[2].x, c.sx);
        EXPECT_EQ((g.flag & bit(14)) != 0, c.sx_flagged);
        // Y and the depth cue are the same either way.
        EXPECT_EQ(g.sxy[2].y, c.h == 1000 ? 10 : 9);  // 7 + 3 * D / 0x10000, floored
        EXPECT_EQ(g.mac[0], c.h == 1000 ? 0x10000 : 52429);
    }
}

TEST(GteWidescreen, AppliesToEveryRtptVertex) {
    for (bool widescreen : {false, true}) {
        Gte g = projecting_gte();
        g.set_widescreen(widescreen);
        g.h = 1000;
        g.v = {{{4, 1, 1000}, {8, 2, 1000}, {-4, 3, 1000}}};  // D = 0x10000 for each
        g.execute(kRtpt | kSf);
        const s16 w = widescreen ? 3 : 4;
        EXPECT_EQ(g.sxy[0], (GteScreenPoint{w, 1}));
        EXPECT_EQ(g.sxy[1], (GteScreenPoint{static_cast<s16>(2 * w), 2}));
        EXPECT_EQ(g.sxy[2], (GteScreenPoint{static_cast<s16>(-w), 3}));
    }
}

// ---------------------------------------------------------------------------------------------
// Depth cue and colour commands

void expect_colour_result(const Gte& g, GteColour newest, s32 m1, s32 m2, s32 m3, s16 i1, s16 i2, s16 i3, u32 flag) {
    EXPECT_EQ(g.rgb[2], newest);
    expect_vector(g, {0, m1, m2, m3, i1, i2, i3, flag});
}

TEST(GteDepthCue, DpcsInterpolatesRgbcTowardTheFarColour) {
    // Halfway from (0x10, 0x80, 0xFF) to the far colour (0xFF, 0, 0x80): 135.5, 64, 191.5.
    // The intermediate G step is negative, and lm does not clamp it.
    for (u32 lm : {0u, kLm}) {
        Gte g;
        g.rgbc = {0x10, 0x80, 0xFF, 0x2C};
        g.fc = {0xFF0, 0, 0x800};
        g.ir[0] = 0x800;
        g.rgb = {{{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}};
        g.execute(kDpcs | kSf | lm);
        SCOPED_TRACE(lm);
        expect_colour_result(g, {0x87, 0x40, 0xBF, 0x2C}, 0x878, 0x400, 0xBF8, 0x878, 0x400, 0xBF8, 0);
        EXPECT_EQ(g.rgb[0], (GteColour{2, 2, 2, 2}));
        EXPECT_EQ(g.rgb[1], (GteColour{3, 3, 3, 3}));
    }
}

TEST(GteDepthCue, DpcsSaturatesTheStepTheResultAndTheColour) {
    Gte g;
    g.rgbc = {0x10, 0x80, 0xFF, 0};
    g.fc = {0x10000, 0, -0x100};
    g.ir[0] = 0x1000;
    g.execute(kDpcs | kSf | kLm);
    // R: step 0xFF00 clamps to 0x7FFF (bit 24), MAC1 0x80FF clamps again, colour 0x80F
    // clamps (bit 21). B: MAC3 -0x100, IR3 0 under lm (bit 22), colour 0 (bit 19).
    expect_colour_result(g, {0xFF, 0, 0, 0}, 0x80FF, 0, -0x100, 0x7FFF, 0, 0,
                         bit(31) | bit(24) | bit(22) | bit(21) | bit(19));
}

TEST(GteDepthCue, DpctProcessesEachFifoEntryInTurn) {
    // Far colour black at IR0 one half: every channel halves, rounding down.
    Gte g;
    g.rgbc = {0, 0, 0, 0x2C};
    g.ir[0] = 0x800;
    g.rgb = {{{0x10, 0x20, 0x30, 1}, {0x40, 0x50, 0x60, 2}, {0x70, 0x80, 0x91, 3}}};
    g.execute(kDpct | kSf);
    EXPECT_EQ(g.rgb[0], (GteColour{0x08, 0x10, 0x18, 0x2C}));
    EXPECT_EQ(g.rgb[1], (GteColour{0x20, 0x28, 0x30, 0x2C}));
    expect_colour_result(g, {0x38, 0x40, 0x48, 0x2C}, 0x380, 0x400, 0x488, 0x380, 0x400, 0x488, 0);
}

TEST(GteDepthCue, IntplInterpolatesIrTowardTheFarColour) {
    // R: 0x100 a quarter of the way to 0x1000 = 0x4C0; G: 0x200 toward 0 = 0x180;
    // B: -0x100 toward 0 = -0xC0, a negative colour (bit 19, which is no error).
    struct Case {
        u32 lm;
        s16 ir3;
        u32 flag;
    };
    for (const Case& c : {Case{0, -0xC0, bit(19)}, Case{kLm, 0, bit(22) | bit(19)}}) {
        Gte g;
        g.rgbc = {0, 0, 0, 0x33};
        g.ir = {0x400, 0x100, 0x200, -0x100};
        g.fc = {0x1000, 0, 0};
        g.execute(kIntpl | kSf | c.lm);
        expect_colour_result(g, {0x4C, 0x18, 0, 0x33}, 0x4C0, 0x180, -0xC0, 0x4C0, 0x180, c.ir3, c.flag);
    }
}

TEST(GteDepthCue, DcplInterpolatesColourTimesIr) {
    // Colour * IR = (0x80, 0x20, 0x40) << 4 in MAC units, halfway to 0x1000 each.
    Gte g;
    g.rgbc = {0x80, 0x40, 0x20, 0x11};
    g.ir = {0x800, 0x1000, 0x800, 0x2000};
    g.fc = {0x1000, 0x1000, 0x1000};
    g.execute(kDcpl | kSf);
    expect_colour_result(g, {0xC0, 0x90, 0xA0, 0x11}, 0xC00, 0x900, 0xA00, 0xC00, 0x900, 0xA00, 0);
}

// Light matrix, light colour matrix, background and far colour shared by the lighting tests.
// V0 lights to IR (0xC00, 0x800, -0x400 -> 0 under lm, bit 22), then colours to
// (0xD00, 0x600, 0x1700). V1 gives (0x900, 0xA00, 0x1B00), V2 gives (0x1100, 0x200, 0x300).
Gte lighting_gte() {
    Gte g;
    g.llm = {0x800, 0x800, 0, 0, 0x1000, 0, 0, 0, -0x1000};
    g.lcm = {0x1000, 0, 0x1000, 0, 0x800, 0, 0x1000, 0x1000, 0};
    g.bk = {0x100, 0x200, 0x300};
    g.fc = {0x1000, 0, 0x800};
    g.v = {{{0x1000, 0x800, 0x400}, {0, 0x1000, 0}, {0, 0, -0x1000}}};
    g.rgbc = {0x80, 0x40, 0x10, 0x5A};
    g.ir[0] = 0x800;
    return g;
}
constexpr u32 kLightingFlags = kSf | kLm;

TEST(GteLighting, NcsAndNct) {
    Gte g = lighting_gte();
    g.execute(kNcs | kLightingFlags);
    expect_colour_result(g, {0xD0, 0x60, 0xFF, 0x5A}, 0xD00, 0x600, 0x1700, 0xD00, 0x600, 0x1700,
                         bit(22) | bit(19));

    g = lighting_gte();
    g.execute(kNct | kLightingFlags);
    EXPECT_EQ(g.rgb[0], (GteColour{0xD0, 0x60, 0xFF, 0x5A}));
    EXPECT_EQ(g.rgb[1], (GteColour{0x90, 0xA0, 0xFF, 0x5A}));
    expect_colour_result(g, {0xFF, 0x20, 0x30, 0x5A}, 0x1100, 0x200, 0x300, 0x1100, 0x200, 0x300,
                         bit(22) | bit(21) | bit(19));
}

TEST(GteLighting, NccsAndNcctMultiplyByRgbc) {
    Gte g = lighting_gte();
    g.execute(kNccs | kLightingFlags);
    // (0x80 * 0xD00, 0x40 * 0x600, 0x10 * 0x1700) >> 8; the unpushed 0x1700 flags nothing.
    expect_colour_result(g, {0x68, 0x18, 0x17, 0x5A}, 0x680, 0x180, 0x170, 0x680, 0x180, 0x170, bit(22));

    g = lighting_gte();
    g.execute(kNcct | kLightingFlags);
    EXPECT_EQ(g.rgb[0], (GteColour{0x68, 0x18, 0x17, 0x5A}));
    EXPECT_EQ(g.rgb[1], (GteColour{0x48, 0x28, 0x1B, 0x5A}));
    expect_colour_result(g, {0x88, 0x08, 0x03, 0x5A}, 0x880, 0x80, 0x30, 0x880, 0x80, 0x30, bit(22));
}

TEST(GteLighting, NcdsDepthCuesColourTimesIr) {
    Gte g = lighting_gte();
    g.execute(kNcds | kLightingFlags);
    // S = (0x680000, 0x180000, 0x170000), halfway toward FC << 12 = (0x1000000, 0, 0x800000).
    expect_colour_result(g, {0xB4, 0x0C, 0x4B, 0x5A}, 0xB40, 0xC0, 0x4B8, 0xB40, 0xC0, 0x4B8, bit(22));
}

TEST(GteLighting, CcAndCdpStartFromIr) {
    for (u32 code : {kCc, kCdp}) {
        Gte g = lighting_gte();
        g.ir = {0x800, 0xC00, 0x800, 0};  // what V0 lights to
        g.execute(code | kLightingFlags);
        if (code == kCc) {
            expect_colour_result(g, {0x68, 0x18, 0x17, 0x5A}, 0x680, 0x180, 0x170, 0x680, 0x180, 0x170, 0);
        } else {
            expect_colour_result(g, {0xB4, 0x0C, 0x4B, 0x5A}, 0xB40, 0xC0, 0x4B8, 0xB40, 0xC0, 0x4B8, 0);
        }
    }
}

TEST(GteLighting, TripleCommandsEqualTheSingleCommandOnEachVertex) {
    const std::pair<u32, u32> pairs[] = {{kNct, kNcs}, {kNcct, kNccs}, {kNcdt, kNcds}};
    for (u32 flags : {kLightingFlags, kSf, 0u}) {
        for (const auto& [triple, single] : pairs) {
            Gte g = lighting_gte();
            g.execute(triple | flags);

            Gte s = lighting_gte();
            u32 flag = 0;
            for (const auto& v : lighting_gte().v) {
                s.v[0] = v;
                s.execute(single | flags);
                flag |= s.flag;
            }
            SCOPED_TRACE(testing::Message() << "command " << triple << " flags " << flags);
            EXPECT_EQ(g.rgb, s.rgb);
            EXPECT_EQ(g.mac, s.mac);
            EXPECT_EQ(g.ir, s.ir);
            EXPECT_EQ(g.flag, flag);
        }
    }
}

TEST(GteGeneralPurpose, GpfScalesIrByIr0) {
    // IR0 one half of (0x100, -0x200, 0x7FFF).
    const VectorResult cases[] = {
        {kGpf | kSf, 0x80, -0x100, 0x3FFF, 0x80, -0x100, 0x3FFF, bit(20) | bit(19)},
        {kGpf, 0x80000, -0x100000, 0x3FFF800, 0x7FFF, -0x8000, 0x7FFF,
         bit(31) | bit(24) | bit(23) | bit(22) | bit(21) | bit(20) | bit(19)},
    };
    const GteColour colours[] = {{0x08, 0, 0xFF, 0x77}, {0xFF, 0, 0xFF, 0x77}};
    for (std::size_t i = 0; i < 2; ++i) {
        Gte g;
        g.rgbc = {0, 0, 0, 0x77};
        g.ir = {0x800, 0x100, -0x200, 0x7FFF};
        g.execute(cases[i].command);
        EXPECT_EQ(g.rgb[2], colours[i]);
        expect_vector(g, cases[i]);
    }
}

TEST(GteGeneralPurpose, GplAddsToTheMac) {
    // MAC (0x100, 0x200, -0x300) plus IR0 1.0 times (0x10, 0x20, 0x30).
    const VectorResult cases[] = {
        {kGpl | kSf | kLm, 0x110, 0x220, -0x2D0, 0x110, 0x220, 0, bit(22) | bit(19)},
        {kGpl | kLm, 0x10100, 0x20200, 0x2FD00, 0x7FFF, 0x7FFF, 0x7FFF,
         bit(31) | bit(24) | bit(23) | bit(22) | bit(21) | bit(20) | bit(19)},
    };
    const GteColour colours[] = {{0x11, 0x22, 0, 0x77}, {0xFF, 0xFF, 0xFF, 0x77}};
    for (std::size_t i = 0; i < 2; ++i) {
        Gte g;
        g.rgbc = {0, 0, 0, 0x77};
        g.mac = {0, 0x100, 0x200, -0x300};
        g.ir = {0x1000, 0x10, 0x20, 0x30};
        g.execute(cases[i].command);
        EXPECT_EQ(g.rgb[2], colours[i]);
        expect_vector(g, cases[i]);
    }
}

}  // namespace
