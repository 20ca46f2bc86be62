/*
 * Emulates the geometry coprocessor's fixed-point commands and its register file, working directly
 * on the members of one Gte object. Gte::execute clears FLAG, decodes the sf and lm bits into an
 * Op, and dispatches through a 64-entry table to a handler. Handlers share a few stages: multiply
 * forms checked 44-bit sums, set_mac_ir stores them in MAC and IR, and the push helpers shift
 * results into the screen, depth and colour FIFOs. Stages pass data on through IR and MAC, so
 * their order matters. Register reads and writes go through separate tables that pack or unpack
 * the same members into 32-bit words.
 */
#include "runtime/gte.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace velko3::runtime {
namespace {

// FLAG bits. Lanes n = 1 to 3 are MAC1 to MAC3, IR1 to IR3, or R, G, B of the colour FIFO.
constexpr u32 kFlagError = 1u << 31;
// The gaps are deliberate in effect: saturation of IR3 (bit 22), of the colour channels (21 to 19)
// and of IR0 (bit 12) is recorded but does not raise the summary bit.
constexpr u32 kFlagErrorSources = 0x7F87E000u;  // bits 30 to 23 and 18 to 13
// Bits 30 to 12. Bit 31 is derived from the others, and bits 11 to 0 stay zero.
constexpr u32 kFlagWritable = 0x7FFFF000u;
constexpr u32 kFlagSzOtz = 1u << 18;
constexpr u32 kFlagDivide = 1u << 17;
constexpr u32 kFlagMac0Positive = 1u << 16;
constexpr u32 kFlagMac0Negative = 1u << 15;
constexpr u32 kFlagSx2 = 1u << 14;
constexpr u32 kFlagSy2 = 1u << 13;
constexpr u32 kFlagIr0 = 1u << 12;
// The lane helpers count downward from bit 30: MAC positive 30 to 28, MAC negative 27 to 25, IR 24
// to 22, colour 21 to 19, each for n = 1 to 3. Other values of n would land on a neighbouring
// group's bits.
constexpr u32 mac_positive_flag(int n) { return 1u << (31 - n); }
constexpr u32 mac_negative_flag(int n) { return 1u << (28 - n); }
constexpr u32 ir_flag(int n) { return 1u << (25 - n); }
constexpr u32 colour_flag(int n) { return 1u << (22 - n); }

// Command word fields.
constexpr u32 kFunctionMask = 0x3F;
constexpr u32 kShiftBit = 1u << 19;  // sf
constexpr u32 kLmBit = 1u << 10;
constexpr u32 kMvmvaMatrixShift = 17;
constexpr u32 kMvmvaVectorShift = 15;
constexpr u32 kMvmvaTranslationShift = 13;
constexpr u32 kMvmvaSelectorMask = 3;
constexpr u32 kMvmvaNone = 3;  // the all-zero matrix, the IR vector, or no translation

constexpr u32 kRegisterMask = 31;
constexpr int kFractionBits = 12;
constexpr s64 kOne = s64{1} << kFractionBits;
constexpr int kMacBits = 44;
// A checked sum lies in -2^43 to 2^43 - 1, so the limit itself already counts as overflow.
constexpr s64 kMacLimit = s64{1} << (kMacBits - 1);
constexpr s64 kIrMin = -0x8000;
constexpr s64 kIrMax = 0x7FFF;
constexpr s64 kIr0Max = 0x1000;
constexpr s64 kScreenMin = -0x400;
constexpr s64 kScreenMax = 0x3FF;
constexpr int kScreenFractionBits = 16;
constexpr s64 kDepthMax = 0xFFFF;
constexpr s64 kColourMax = 0xFF;
constexpr int kColourFractionBits = 4;
constexpr int kOrgbShift = 7;
constexpr u32 kOrgbMax = 0x1F;
// A 4:3 picture stretched to 16:9 grows wider by (16/9) / (4/3) = 4/3, which a factor of 3/4
// cancels.
constexpr s64 kWidescreenNumerator = 3;
constexpr s64 kWidescreenDenominator = 4;

// Division of H by SZ3 with the reciprocal table.
constexpr u32 kDivideOverflow = 0x1FFFF;
constexpr std::size_t kUnrTableSize = 257;

constexpr std::array<u8, kUnrTableSize> make_unr_table() {
    std::array<u8, kUnrTableSize> table{};
    for (std::size_t i = 0; i < kUnrTableSize; ++i) {
        // Entry i is the reciprocal 0x40000 / (0x100 + i), halved with rounding, less 0x101 so
        // that it fits a byte. For i = 0 this is 1025 / 2 - 257 = 255. For i = 256 it is 513 / 2 -
        // 257 = -1, which is why the lower bound of 0 is needed.
        const s32 entry = (0x40000 / static_cast<s32>(i + 0x100) + 1) / 2 - 0x101;
        table[i] = static_cast<u8>(std::max(0, entry));
    }
    return table;
}
constexpr auto kUnrTable = make_unr_table();

struct Op {
    u32 word;
    int shift;  // 12 when sf is set, else 0
    bool lm;
};

using Sums = std::array<s64, 3>;

// Bit 31 is recomputed in both directions, so a stale summary bit in the argument is dropped when
// no source bit is set.
u32 with_error_summary(u32 flag) {
    return (flag & kFlagErrorSources) ? (flag | kFlagError) : (flag & ~kFlagError);
}

// Both bounds are inclusive and raise no flag themselves. Flag bits are only ORed in, so they
// accumulate across all stages of a command until execute clears them.
s64 clamp_flagged(Gte& g, s64 value, s64 low, s64 high, u32 bit) {
    if (value < low) {
        g.flag |= bit;
        return low;
    }
    if (value > high) {
        g.flag |= bit;
        return high;
    }
    return value;
}

// One accumulator step of MAC1 to MAC3: flags a sum past 44 bits and wraps it to 44 bits.
s64 check_mac(Gte& g, int n, s64 sum) {
    if (sum >= kMacLimit) {
        g.flag |= mac_positive_flag(n);
    } else if (sum < -kMacLimit) {
        g.flag |= mac_negative_flag(n);
    }
    constexpr int kSpareBits = 64 - kMacBits;
    // The left shift is done unsigned to drop the top 20 bits, and the signed right shift copies
    // bit 43 back down. A sum of 2^43 thus becomes -2^43, and that wrapped value enters the next
    // accumulator step.
    return static_cast<s64>(static_cast<u64>(sum) << kSpareBits) >> kSpareBits;
}

// With lm set, negative results saturate to 0 and raise the IR flag like any other clamped value.
s64 ir_low(bool lm) { return lm ? 0 : kIrMin; }

s16 saturate_ir(Gte& g, int n, s64 value, bool lm) {
    return static_cast<s16>(clamp_flagged(g, value, ir_low(lm), kIrMax, ir_flag(n)));
}

// Stores MACn from a checked sum and returns the shifted value before its 32-bit truncation.
s64 set_mac(Gte& g, int n, s64 sum, const Op& op) {
    // The arithmetic shift rounds toward negative infinity: a sum of -1 with a shift of 12 stays
    // -1 instead of becoming 0.
    const s64 shifted = sum >> op.shift;
    g.mac[static_cast<std::size_t>(n)] = static_cast<s32>(shifted);
    return shifted;
}

// IRn saturates from the untruncated value, so a sum beyond 32 bits cannot wrap into range.
void set_mac_ir(Gte& g, int n, s64 sum, const Op& op) {
    g.ir[static_cast<std::size_t>(n)] = saturate_ir(g, n, set_mac(g, n, sum, op), op.lm);
}

void set_mac_ir_all(Gte& g, const Sums& sums, const Op& op) {
    for (int n = 1; n <= 3; ++n) set_mac_ir(g, n, sums[static_cast<std::size_t>(n - 1)], op);
}

// MAC0 keeps the low 32 bits; callers go on with the exact value.
s64 set_mac0(Gte& g, s64 value) {
    // Unlike MAC1 to MAC3, MAC0 is checked against the 32-bit range, and the return value lets
    // callers shift and clamp without seeing the wrapped register.
    if (value > std::numeric_limits<s32>::max()) {
        g.flag |= kFlagMac0Positive;
    } else if (value < std::numeric_limits<s32>::min()) {
        g.flag |= kFlagMac0Negative;
    }
    g.mac[0] = static_cast<s32>(value);
    return value;
}

void push_colour(Gte& g) {
    GteColour colour{};
    for (int n = 1; n <= 3; ++n) {
        // Channels come from MAC rather than IR, so the lm clamp on IR does not touch them;
        // negatives are cut here instead. Dividing by 16 maps 0x800 to 0x80, while 0x1000 gives
        // 0x100 and saturates to 0xFF with the flag set.
        const s64 channel = g.mac[static_cast<std::size_t>(n)] >> kColourFractionBits;
        colour[static_cast<std::size_t>(n - 1)] =
            static_cast<u8>(clamp_flagged(g, channel, 0, kColourMax, colour_flag(n)));
    }
    // The fourth byte is not computed: it is carried over from RGBC so that each pushed colour
    // keeps the command code.
    colour[3] = g.rgbc[3];
    g.rgb[0] = g.rgb[1];
    g.rgb[1] = g.rgb[2];
    g.rgb[2] = colour;
}

void push_screen_xy(Gte& g, GteScreenPoint point) {
    g.sxy[0] = g.sxy[1];
    g.sxy[1] = g.sxy[2];
    g.sxy[2] = point;
}

void push_screen_z(Gte& g, u16 z) {
    g.sz[0] = g.sz[1];
    g.sz[1] = g.sz[2];
    g.sz[2] = g.sz[3];
    g.sz[3] = z;
}

GteVector ir_vector(const Gte& g) { return {g.ir[1], g.ir[2], g.ir[3]}; }

constexpr GteMatrix kZeroMatrix{};
constexpr GteTriple kZeroTriple{};
// The three matrix groups in control-register and MVMVA-selector order.
constexpr GteMatrix Gte::* kMatrices[] = {&Gte::rt, &Gte::llm, &Gte::lcm};
// read_ctrl, write_ctrl and cmd_mvmva index both arrays with the same numbers, so a reordering
// would change the register map as well as the command.
constexpr GteTriple Gte::* kTranslations[] = {&Gte::tr, &Gte::bk, &Gte::fc};

// translation × 0x1000 + matrix × vector, row by row as checked accumulator steps. The vector
// is taken by value: a stage reads its whole input as it stood before the stage.
Sums multiply(Gte& g, const GteMatrix& m, const GteTriple& t, GteVector v) {
    Sums sums{};
    for (std::size_t row = 0; row < 3; ++row) {
        const int n = static_cast<int>(row) + 1;
        // A 32-bit translation times 0x1000 spans -2^43 to just under 2^43, so the starting sum
        // fits 44 bits without a check.
        s64 sum = s64{t[row]} * kOne;
        // The check runs after every product, not once per row: an intermediate overflow sets its
        // flag even if a later term brings the sum back into range.
        for (std::size_t col = 0; col < 3; ++col) sum = check_mac(g, n, sum + s64{m[row * 3 + col]} * v[col]);
        sums[row] = sum;
    }
    return sums;
}

// Interpolates each start value toward the far colour by IR0, then pushes the colour FIFO.
void depth_cue(Gte& g, const Op& op, const Sums& start) {
    // Computes start + IR0 * (far - start). With sf set, a start of 0x800000 (channel 0x80), far
    // colour 0x1000 and IR0 0x800, the distance is 0x800000 and the step 0x800. The sum is
    // 0x800000 + 0x400000 = 0xC00000, so MAC is 0xC00 and the channel 0xC0, halfway between 0x80
    // and 0x100.
    for (int n = 1; n <= 3; ++n) {
        const std::size_t i = static_cast<std::size_t>(n - 1);
        const s64 distance = check_mac(g, n, s64{g.fc[i]} * kOne - start[i]);
        // lm is forced off here because the distance is negative when the far colour is the darker
        // one; clamping it to 0 would stop the fade. The command's own lm applies only to the
        // final result.
        const s64 step = saturate_ir(g, n, distance >> op.shift, false);
        set_mac_ir(g, n, check_mac(g, n, start[i] + s64{g.ir[0]} * step), op);
    }
    push_colour(g);
}

Sums colour_times_ir(const Gte& g) {
    Sums sums{};
    // The extra 4 bits match the division by 16 in push_colour. Colour 0x80 times IR 0x1000 gives
    // 0x800000, then MAC 0x800 with sf set, and channel 0x80 again, so an IR of 0x1000 acts as
    // 1.0.
    for (std::size_t i = 0; i < 3; ++i) sums[i] = (s64{g.rgbc[i]} * g.ir[i + 1]) << 4;
    return sums;
}

void colour_product_and_push(Gte& g, const Op& op) {
    // All three products are taken before the loop starts to overwrite IR.
    const Sums sums = colour_times_ir(g);
    for (int n = 1; n <= 3; ++n) set_mac_ir(g, n, check_mac(g, n, sums[static_cast<std::size_t>(n - 1)]), op);
    push_colour(g);
}

// Leaves its result in IR1 to IR3, where colour_from_light picks it up as its input vector; the
// two must run in this order.
void light_vertex(Gte& g, const Op& op, const GteVector& v) {
    set_mac_ir_all(g, multiply(g, g.llm, kZeroTriple, v), op);
}

void colour_from_light(Gte& g, const Op& op) {
    set_mac_ir_all(g, multiply(g, g.lcm, g.bk, ir_vector(g)), op);
}

// Returns H / SZ3 with 16 fraction bits. Quotients of 2 or more, and a zero depth, give the
// largest result and set the divide flag. H = 0x100 and SZ3 = 0x200 shift by 6 to 0x4000 and
// 0x8000; the table gives u = 0x200, refinement gives d = 0x20000, and the result is 0x8000, or
// one half.
u32 divide(Gte& g, u32 h, u32 sz3) {
    if (sz3 == 0 || h >= 2 * sz3) {
        g.flag |= kFlagDivide;
        return kDivideOverflow;
    }
    // Counted in 16 bits, so a nonzero depth shifts by 0 to 15. Applying the same shift to H
    // leaves the quotient unchanged.
    const int z = std::countl_zero(static_cast<u16>(sz3));
    const u64 divisor = u64{sz3} << z;  // bit 15 set: 0x8000 to 0xFFFF
    const u64 dividend = u64{h} << z;
    // The normalised divisor keeps the index within 0 to 256; the bound only guards that.
    const u64 index = std::min<u64>((divisor - 0x7FC0) >> 7, kUnrTableSize - 1);
    const u64 u = kUnrTable[index] + 0x101u;
    // One Newton-Raphson step: the first line forms 2 - divisor * u in fixed point, the second
    // multiplies it by u. The added 0x80 rounds each shift by 8.
    u64 d = (0x2000080u - divisor * u) >> 8;
    d = (u * d + 0x80) >> 8;
    return static_cast<u32>(std::min<u64>(kDivideOverflow, (dividend * d + 0x8000) >> 16));
}

void project_vertex(Gte& g, const Op& op, const GteVector& v, bool depth_cued) {
    const Sums sums = multiply(g, g.rt, g.tr, v);
    set_mac_ir(g, 1, sums[0], op);
    set_mac_ir(g, 2, sums[1], op);
    // IR3 saturates as usual, but its flag follows the unshifted depth whatever sf says.
    const s64 depth = sums[2] >> kFractionBits;
    // A plain clamp keeps the shifted value from raising the IR3 flag. The test below uses the
    // full signed range, so with lm set a small negative depth becomes 0 in IR3 without that flag.
    g.ir[3] = static_cast<s16>(std::clamp(set_mac(g, 3, sums[2], op), ir_low(op.lm), kIrMax));
    if (depth < kIrMin || depth > kIrMax) g.flag |= ir_flag(3);

    // Must precede the division, which reads the new SZ3. A vertex behind the viewer is stored as
    // depth 0, so the division then overflows and both flags are set.
    push_screen_z(g, static_cast<u16>(clamp_flagged(g, depth, 0, kDepthMax, kFlagSzOtz)));
    const s64 d = divide(g, g.h, g.sz[3]);

    s64 x = s64{g.ir[1]} * d;
    // Scales only the offset from the screen centre, before OFX is added, so the centre itself
    // does not move. The original IR1 is left as it was.
    if (g.widescreen) x = x * kWidescreenNumerator / kWidescreenDenominator;
    // OFX and the product both carry 16 fraction bits. The coordinate is cut from the exact sum,
    // so a MAC0 overflow sets its flag but cannot wrap a far-off point back onto the screen.
    const s64 sx = set_mac0(g, s64{g.ofx} + x) >> kScreenFractionBits;
    const s64 sy = set_mac0(g, s64{g.ofy} + s64{g.ir[2]} * d) >> kScreenFractionBits;
    push_screen_xy(g, {static_cast<s16>(clamp_flagged(g, sx, kScreenMin, kScreenMax, kFlagSx2)),
                       static_cast<s16>(clamp_flagged(g, sy, kScreenMin, kScreenMax, kFlagSy2))});

    if (depth_cued) {
        // Overwrites the MAC0 left by the y coordinate. The quotient d is large for near vertices,
        // so the sign of DQA decides whether IR0 rises or falls with distance.
        const s64 depth_cue_value = set_mac0(g, s64{g.dqb} + s64{g.dqa} * d);
        g.ir[0] = static_cast<s16>(clamp_flagged(g, depth_cue_value >> kFractionBits, 0, kIr0Max, kFlagIr0));
    }
}

// The commands, by function code.

void cmd_none(Gte&, const Op&) {}

void cmd_rtps(Gte& g, const Op& op) { project_vertex(g, op, g.v[0], true); }

// Only the last vertex updates IR0. Afterwards SXY0 to SXY2 and SZ1 to SZ3 hold the three vertices
// in order, SZ0 holds the former SZ3, and MAC and IR belong to the third vertex.
void cmd_rtpt(Gte& g, const Op& op) {
    project_vertex(g, op, g.v[0], false);
    project_vertex(g, op, g.v[1], false);
    project_vertex(g, op, g.v[2], true);
}

void cmd_nclip(Gte& g, const Op&) {
    const auto x = [&](std::size_t i) { return s64{g.sxy[i].x}; };
    const auto y = [&](std::size_t i) { return s64{g.sxy[i].y}; };
    // Twice the signed area of the screen triangle. Points (0,0), (1,0), (0,1) give 1, and
    // swapping two of them gives -1; collinear points give 0.
    set_mac0(g, x(0) * y(1) + x(1) * y(2) + x(2) * y(0) - x(0) * y(2) - x(1) * y(0) - x(2) * y(1));
}

void cmd_op(Gte& g, const Op& op) {
    const s64 d1 = g.rt[0], d2 = g.rt[4], d3 = g.rt[8];
    // IR is copied first because each line below overwrites one component that the later lines
    // still need. The result is the cross product of the rotation matrix diagonal with IR.
    const s64 ir1 = g.ir[1], ir2 = g.ir[2], ir3 = g.ir[3];
    set_mac_ir(g, 1, check_mac(g, 1, check_mac(g, 1, ir3 * d2) - ir2 * d3), op);
    set_mac_ir(g, 2, check_mac(g, 2, check_mac(g, 2, ir1 * d3) - ir3 * d1), op);
    set_mac_ir(g, 3, check_mac(g, 3, check_mac(g, 3, ir2 * d1) - ir1 * d2), op);
}

void cmd_dpcs(Gte& g, const Op& op) {
    // The shift of 16 is 12 for sf plus 4 for the channel scale, so with sf set and IR0 at 0 the
    // colour comes out unchanged.
    depth_cue(g, op, {s64{g.rgbc[0]} << 16, s64{g.rgbc[1]} << 16, s64{g.rgbc[2]} << 16});
}

void cmd_dpct(Gte& g, const Op& op) {
    for (int i = 0; i < 3; ++i) {
        // Reads slot 0 on every pass because each push moves the next old colour into it. After
        // three passes the FIFO holds the three new colours in their old order.
        const GteColour& c = g.rgb[0];
        depth_cue(g, op, {s64{c[0]} << 16, s64{c[1]} << 16, s64{c[2]} << 16});
    }
}

void cmd_intpl(Gte& g, const Op& op) {
    depth_cue(g, op, {s64{g.ir[1]} * kOne, s64{g.ir[2]} * kOne, s64{g.ir[3]} * kOne});
}

void cmd_dcpl(Gte& g, const Op& op) { depth_cue(g, op, colour_times_ir(g)); }

void cmd_mvmva(Gte& g, const Op& op) {
    const u32 matrix = (op.word >> kMvmvaMatrixShift) & kMvmvaSelectorMask;
    const u32 vector = (op.word >> kMvmvaVectorShift) & kMvmvaSelectorMask;
    const u32 translation = (op.word >> kMvmvaTranslationShift) & kMvmvaSelectorMask;
    // Selector 3 must be caught before indexing, since the pointer arrays have only three entries.
    // The same holds for the vector and translation below.
    const GteMatrix& m = matrix == kMvmvaNone ? kZeroMatrix : g.*kMatrices[matrix];
    const GteVector v = vector == kMvmvaNone ? ir_vector(g) : g.v[vector];
    const GteTriple& t = translation == kMvmvaNone ? kZeroTriple : g.*kTranslations[translation];
    set_mac_ir_all(g, multiply(g, m, t, v), op);
}

void cmd_ncs(Gte& g, const Op& op) {
    light_vertex(g, op, g.v[0]);
    colour_from_light(g, op);
    push_colour(g);
}

void cmd_nct(Gte& g, const Op& op) {
    // Every pass rebuilds IR from its own vector and writes nothing back to V0 to V2, so passes
    // are independent except for the FIFO, which ends up holding all three colours.
    for (const GteVector& v : g.v) {
        light_vertex(g, op, v);
        colour_from_light(g, op);
        push_colour(g);
    }
}

void cmd_nccs(Gte& g, const Op& op) {
    light_vertex(g, op, g.v[0]);
    colour_from_light(g, op);
    // Depends on colour_from_light having just left the light colour in IR, which is now
    // multiplied by RGBC.
    colour_product_and_push(g, op);
}

void cmd_ncct(Gte& g, const Op& op) {
    for (const GteVector& v : g.v) {
        light_vertex(g, op, v);
        colour_from_light(g, op);
        colour_product_and_push(g, op);
    }
}

void cmd_ncds(Gte& g, const Op& op) {
    light_vertex(g, op, g.v[0]);
    colour_from_light(g, op);
    // The argument is evaluated from the light colour in IR before depth_cue starts to replace IR.
    depth_cue(g, op, colour_times_ir(g));
}

void cmd_ncdt(Gte& g, const Op& op) {
    for (const GteVector& v : g.v) {
        light_vertex(g, op, v);
        colour_from_light(g, op);
        depth_cue(g, op, colour_times_ir(g));
    }
}

void cmd_cc(Gte& g, const Op& op) {
    colour_from_light(g, op);
    colour_product_and_push(g, op);
}

void cmd_cdp(Gte& g, const Op& op) {
    colour_from_light(g, op);
    depth_cue(g, op, colour_times_ir(g));
}

void cmd_sqr(Gte& g, const Op& op) {
    for (int n = 1; n <= 3; ++n) {
        const s64 value = g.ir[static_cast<std::size_t>(n)];
        // The square is at most 2^30, so neither the 44-bit check nor the 32-bit MAC can overflow,
        // though with sf clear IR may still saturate.
        set_mac_ir(g, n, check_mac(g, n, value * value), op);
    }
}

void average_depth(Gte& g, s64 sum) {
    // The scale factor has 12 fraction bits. With ZSF3 = 0x555 (about 1/3) and three depths of
    // 768, the sum is 1365 * 2304 = 3144960, and shifting by 12 gives 767.
    const s64 exact = set_mac0(g, sum);
    g.otz = static_cast<u16>(clamp_flagged(g, exact >> kFractionBits, 0, kDepthMax, kFlagSzOtz));
}

void cmd_avsz3(Gte& g, const Op&) {
    // Skips SZ0, so it averages the three newest depths, the ones cmd_rtpt leaves behind.
    average_depth(g, s64{g.zsf3} * (s64{g.sz[1]} + g.sz[2] + g.sz[3]));
}

void cmd_avsz4(Gte& g, const Op&) {
    average_depth(g, s64{g.zsf4} * (s64{g.sz[0]} + g.sz[1] + g.sz[2] + g.sz[3]));
}

void cmd_gpf(Gte& g, const Op& op) {
    for (int n = 1; n <= 3; ++n) {
        set_mac_ir(g, n, check_mac(g, n, s64{g.ir[0]} * g.ir[static_cast<std::size_t>(n)]), op);
    }
    push_colour(g);
}

void cmd_gpl(Gte& g, const Op& op) {
    for (int n = 1; n <= 3; ++n) {
        const std::size_t i = static_cast<std::size_t>(n);
        // Undoes the shift that set_mac will apply, so the previous MAC value adds in at its own
        // scale. Even a full 32-bit MAC shifted by 12 stays within 44 bits.
        const s64 base = s64{g.mac[i]} << op.shift;
        set_mac_ir(g, n, check_mac(g, n, base + s64{g.ir[0]} * g.ir[i]), op);
    }
    push_colour(g);
}

using CommandFn = void (*)(Gte&, const Op&);

constexpr std::array<CommandFn, kFunctionMask + 1> make_command_table() {
    std::array<CommandFn, kFunctionMask + 1> table{};
    // Function codes not listed below do nothing themselves, but execute still clears FLAG for
    // them. The table covers all 64 masked codes, so a lookup cannot run past its end.
    table.fill(&cmd_none);
    table[0x01] = &cmd_rtps;
    table[0x06] = &cmd_nclip;
    table[0x0C] = &cmd_op;
    table[0x10] = &cmd_dpcs;
    table[0x11] = &cmd_intpl;
    table[0x12] = &cmd_mvmva;
    table[0x13] = &cmd_ncds;
    table[0x14] = &cmd_cdp;
    table[0x16] = &cmd_ncdt;
    table[0x1B] = &cmd_nccs;
    table[0x1C] = &cmd_cc;
    table[0x1E] = &cmd_ncs;
    table[0x20] = &cmd_nct;
    table[0x28] = &cmd_sqr;
    table[0x29] = &cmd_dcpl;
    table[0x2A] = &cmd_dpct;
    table[0x2D] = &cmd_avsz3;
    table[0x2E] = &cmd_avsz4;
    table[0x30] = &cmd_rtpt;
    table[0x3D] = &cmd_gpf;
    table[0x3E] = &cmd_gpl;
    table[0x3F] = &cmd_ncct;
    return table;
}
constexpr auto kCommands = make_command_table();

// Register packing.

u32 pack_halves(s16 low, s16 high) {
    // Passing through u16 stops sign extension of a negative low half from filling the high half:
    // -1 and 1 pack to 0x0001FFFF.
    return static_cast<u32>(static_cast<u16>(low)) | (static_cast<u32>(static_cast<u16>(high)) << 16);
}
u32 sign_extend(s16 value) { return static_cast<u32>(s32{value}); }
s16 low_half(u32 value) { return static_cast<s16>(value & 0xFFFF); }
s16 high_half(u32 value) { return static_cast<s16>(value >> 16); }

u32 pack_colour(const GteColour& c) {
    return u32{c[0]} | (u32{c[1]} << 8) | (u32{c[2]} << 16) | (u32{c[3]} << 24);
}
GteColour unpack_colour(u32 value) {
    return {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
            static_cast<u8>(value >> 24)};
}

// Counts the leading bits equal to bit 31, giving 1 to 32. Both 0 and 0xFFFFFFFF give 32, and
// 0x00010000 gives 15.
u32 leading_sign_bits(u32 value) {
    return static_cast<u32>((value >> 31) ? std::countl_one(value) : std::countl_zero(value));
}

// Reduces IR to 5 bits: 0x1000 >> 7 is 32 and clamps to 31, and negative values become 0. No flag
// is raised, as this is only a register read.
u32 orgb_channel(s16 ir) { return static_cast<u32>(std::clamp<s32>(ir >> kOrgbShift, 0, kOrgbMax)); }

// Data register accessors, indexed by register number.

constexpr u32 kDataIr0 = 8;
constexpr u32 kDataSxy0 = 12;
constexpr u32 kDataSxy2 = 14;
constexpr u32 kDataSz0 = 16;
constexpr u32 kDataRgb0 = 20;
constexpr u32 kDataMac0 = 24;

using DataReader = u32 (*)(const Gte&, u32 reg);
using DataWriter = void (*)(Gte&, u32 reg, u32 value);

u32 read_vector_xy(const Gte& g, u32 reg) { return pack_halves(g.v[reg / 2][0], g.v[reg / 2][1]); }
u32 read_vector_z(const Gte& g, u32 reg) { return sign_extend(g.v[reg / 2][2]); }
u32 read_rgbc(const Gte& g, u32) { return pack_colour(g.rgbc); }
u32 read_otz(const Gte& g, u32) { return g.otz; }
u32 read_ir(const Gte& g, u32 reg) { return sign_extend(g.ir[reg - kDataIr0]); }
u32 read_sxy(const Gte& g, u32 reg) {
    const GteScreenPoint& p = g.sxy[std::min(reg, kDataSxy2) - kDataSxy0];  // 15 reads SXY2
    return pack_halves(p.x, p.y);
}
u32 read_sz(const Gte& g, u32 reg) { return g.sz[reg - kDataSz0]; }
u32 read_rgb(const Gte& g, u32 reg) { return pack_colour(g.rgb[reg - kDataRgb0]); }
u32 read_res1(const Gte& g, u32) { return g.res1; }
u32 read_mac(const Gte& g, u32 reg) { return static_cast<u32>(g.mac[reg - kDataMac0]); }
u32 read_orgb(const Gte& g, u32) {
    return (orgb_channel(g.ir[3]) << 10) | (orgb_channel(g.ir[2]) << 5) | orgb_channel(g.ir[1]);
}
u32 read_lzcs(const Gte& g, u32) { return g.lzcs; }
u32 read_lzcr(const Gte& g, u32) { return g.lzcr; }

void write_vector_xy(Gte& g, u32 reg, u32 value) {
    g.v[reg / 2][0] = low_half(value);
    g.v[reg / 2][1] = high_half(value);
}
void write_vector_z(Gte& g, u32 reg, u32 value) { g.v[reg / 2][2] = low_half(value); }
void write_rgbc(Gte& g, u32, u32 value) { g.rgbc = unpack_colour(value); }
void write_otz(Gte& g, u32, u32 value) { g.otz = static_cast<u16>(value); }
void write_ir(Gte& g, u32 reg, u32 value) { g.ir[reg - kDataIr0] = low_half(value); }
// Overwrites one slot without moving the FIFO, and serves registers 12 to 14 only; a write to 15
// goes to write_sxyp, which pushes.
void write_sxy(Gte& g, u32 reg, u32 value) { g.sxy[reg - kDataSxy0] = {low_half(value), high_half(value)}; }
void write_sxyp(Gte& g, u32, u32 value) { push_screen_xy(g, {low_half(value), high_half(value)}); }
void write_sz(Gte& g, u32 reg, u32 value) { g.sz[reg - kDataSz0] = static_cast<u16>(value); }
void write_rgb(Gte& g, u32 reg, u32 value) { g.rgb[reg - kDataRgb0] = unpack_colour(value); }
void write_res1(Gte& g, u32, u32 value) { g.res1 = value; }
void write_mac(Gte& g, u32 reg, u32 value) { g.mac[reg - kDataMac0] = static_cast<s32>(value); }
void write_irgb(Gte& g, u32, u32 value) {
    for (std::size_t n = 1; n <= 3; ++n) {
        // Each 5-bit field is scaled by 0x80, so 31 becomes 0xF80, which reads back as 31. Bits
        // above 14 are ignored and IR0 is untouched.
        g.ir[n] = static_cast<s16>(((value >> (5 * (n - 1))) & kOrgbMax) << kOrgbShift);
    }
}
void write_lzcs(Gte& g, u32, u32 value) {
    g.lzcs = value;
    // The count is computed on the write, and register 31 itself ignores writes, so the two
    // members stay in step as long as changes come through here.
    g.lzcr = leading_sign_bits(value);
}
void write_read_only(Gte&, u32, u32) {}

// Position is the register number. The accessors subtract their group's base without a check, so
// an entry in the wrong row would index outside its array.
constexpr DataReader kDataReaders[kRegisterMask + 1] = {
    read_vector_xy, read_vector_z, read_vector_xy, read_vector_z,  // 0-3: V0, V1
    read_vector_xy, read_vector_z, read_rgbc, read_otz,            // 4-7: V2, RGBC, OTZ
    read_ir, read_ir, read_ir, read_ir,                            // 8-11: IR0-IR3
    read_sxy, read_sxy, read_sxy, read_sxy,                        // 12-15: SXY0-SXY2, SXYP
    read_sz, read_sz, read_sz, read_sz,                            // 16-19: SZ0-SZ3
    read_rgb, read_rgb, read_rgb, read_res1,                       // 20-23: RGB0-RGB2, RES1
    read_mac, read_mac, read_mac, read_mac,                        // 24-27: MAC0-MAC3
    read_orgb, read_orgb, read_lzcs, read_lzcr,                    // 28-31: IRGB, ORGB, LZCS, LZCR
};

constexpr DataWriter kDataWriters[kRegisterMask + 1] = {
    write_vector_xy, write_vector_z, write_vector_xy, write_vector_z,
    write_vector_xy, write_vector_z, write_rgbc, write_otz,
    write_ir, write_ir, write_ir, write_ir,
    write_sxy, write_sxy, write_sxy, write_sxyp,
    write_sz, write_sz, write_sz, write_sz,
    write_rgb, write_rgb, write_rgb, write_res1,
    write_mac, write_mac, write_mac, write_mac,
    write_irgb, write_read_only, write_lzcs, write_read_only,
};

// Control registers 0 to 23 are three groups of eight: a matrix as four packed pairs and a
// lone ninth element, then a vector of three.
constexpr u32 kCtrlGroupSize = 8;
constexpr u32 kCtrlMatrixSlots = 4;  // slots 0-3 hold element pairs
constexpr u32 kCtrlLoneSlot = 4;     // slot 4 holds element (3, 3)
constexpr u32 kCtrlVectorSlot = 5;   // slots 5-7 hold the vector
constexpr std::size_t kLoneElement = 8;
// Numbered consecutively from 24 to 31, so the order of the names is the register map.
enum CtrlRegister : u32 { kCtrlOfx = 24, kCtrlOfy, kCtrlH, kCtrlDqa, kCtrlDqb, kCtrlZsf3, kCtrlZsf4, kCtrlFlag };
constexpr u32 kCtrlProjectionBase = kCtrlOfx;

}  // namespace

u32 Gte::read_data(u32 reg) const {
    // The mask keeps the table index in range: register 33 is treated as register 1.
    reg &= kRegisterMask;
    return kDataReaders[reg](*this, reg);
}

void Gte::write_data(u32 reg, u32 value) {
    reg &= kRegisterMask;
    kDataWriters[reg](*this, reg, value);
}

u32 Gte::read_ctrl(u32 reg) const {
    reg &= kRegisterMask;
    if (reg < kCtrlProjectionBase) {
        // Register 13, for example, is group 1, slot 5, which is the first element of bk; register
        // 20 is group 2, slot 4, the ninth element of lcm.
        const u32 group = reg / kCtrlGroupSize;
        const u32 slot = reg % kCtrlGroupSize;
        const GteMatrix& m = this->*kMatrices[group];
        if (slot < kCtrlMatrixSlots) return pack_halves(m[slot * 2], m[slot * 2 + 1]);
        if (slot == kCtrlLoneSlot) return sign_extend(m[kLoneElement]);
        return static_cast<u32>((this->*kTranslations[group])[slot - kCtrlVectorSlot]);
    }
    switch (reg) {
    case kCtrlOfx: return static_cast<u32>(ofx);
    case kCtrlOfy: return static_cast<u32>(ofy);
    case kCtrlH: return sign_extend(static_cast<s16>(h));  // sign-extended although unsigned
    case kCtrlDqa: return sign_extend(dqa);
    case kCtrlDqb: return static_cast<u32>(dqb);
    case kCtrlZsf3: return sign_extend(zsf3);
    case kCtrlZsf4: return sign_extend(zsf4);
    default: return flag;
    }
}

void Gte::write_ctrl(u32 reg, u32 value) {
    reg &= kRegisterMask;
    if (reg < kCtrlProjectionBase) {
        const u32 group = reg / kCtrlGroupSize;
        const u32 slot = reg % kCtrlGroupSize;
        GteMatrix& m = this->*kMatrices[group];
        if (slot < kCtrlMatrixSlots) {
            m[slot * 2] = low_half(value);
            m[slot * 2 + 1] = high_half(value);
        } else if (slot == kCtrlLoneSlot) {
            // Only the low half is kept; a read returns it sign-extended, so the upper 16 bits
            // written are lost.
            m[kLoneElement] = low_half(value);
        } else {
            (this->*kTranslations[group])[slot - kCtrlVectorSlot] = static_cast<s32>(value);
        }
        return;
    }
    switch (reg) {
    case kCtrlOfx: ofx = static_cast<s32>(value); break;
    case kCtrlOfy: ofy = static_cast<s32>(value); break;
    case kCtrlH: h = static_cast<u16>(value); break;
    case kCtrlDqa: dqa = low_half(value); break;
    case kCtrlDqb: dqb = static_cast<s32>(value); break;
    case kCtrlZsf3: zsf3 = low_half(value); break;
    case kCtrlZsf4: zsf4 = low_half(value); break;
    // A written bit 31 is discarded and derived again, so writing 0x80000000 alone leaves FLAG at
    // 0.
    default: flag = with_error_summary(value & kFlagWritable); break;  // kCtrlFlag
    }
}

void Gte::execute(u32 command) {
    // Clearing first makes FLAG describe this command alone. The handlers set only individual
    // bits, so the summary has to be added after the handler returns.
    flag = 0;
    const Op op{command, (command & kShiftBit) ? kFractionBits : 0, (command & kLmBit) != 0};
    kCommands[command & kFunctionMask](*this, op);
    flag = with_error_summary(flag);
}

void Gte::reset() {
    // Saved first because assigning a fresh object also replaces the widescreen switch, which is a
    // setting and not a register.
    const bool keep_widescreen = widescreen;
    *this = Gte{};
    widescreen = keep_widescreen;
}

}  // namespace velko3::runtime
