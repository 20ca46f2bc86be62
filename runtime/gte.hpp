#pragma once
// The geometry coprocessor (COP2): its register file, its command set and the widescreen
// projection switch. Commands complete at once; there is no timing and no interlock.
#include <array>

#include "common/types.hpp"

namespace velko3::runtime {

// A 3 x 3 matrix of 1.3.12 fixed-point elements, row-major: (row, column) at row * 3 + column.
using GteMatrix = std::array<s16, 9>;
using GteVector = std::array<s16, 3>;  // x, y, z
using GteTriple = std::array<s32, 3>;  // a translation, background colour or far colour
using GteColour = std::array<u8, 4>;   // R, G, B, CODE

struct GteScreenPoint {
    s16 x = 0;
    s16 y = 0;
    bool operator==(const GteScreenPoint&) const = default;
};

// Register numbers (`reg`) use only their low 5 bits. The default member values are the
// reset state, so a fresh object is already reset.
struct Gte {
    u32 read_data(u32 reg) const;
    u32 read_ctrl(u32 reg) const;
    void write_data(u32 reg, u32 value);
    void write_ctrl(u32 reg, u32 value);
    // `command` is the cop2 instruction's low 25 bits.
    void execute(u32 command);
    // Clears every register; the widescreen switch keeps its value.
    void reset();
    void set_widescreen(bool on) { widescreen = on; }

    bool operator==(const Gte&) const = default;

    // Data registers 0 to 27, 30 and 31 (28 and 29 are views of IR1 to IR3).
    std::array<GteVector, 3> v{};           // V0, V1, V2
    GteColour rgbc{};
    u16 otz = 0;
    std::array<s16, 4> ir{};                // IR0 to IR3
    std::array<GteScreenPoint, 3> sxy{};    // SXY0 to SXY2; SXY2 is the newest
    std::array<u16, 4> sz{};                // SZ0 to SZ3; SZ3 is the newest
    std::array<GteColour, 3> rgb{};         // RGB0 to RGB2; RGB2 is the newest
    u32 res1 = 0;
    std::array<s32, 4> mac{};               // MAC0 to MAC3
    u32 lzcs = 0;
    u32 lzcr = 32;

    // Control registers.
    GteMatrix rt{};
    GteTriple tr{};
    GteMatrix llm{};
    GteTriple bk{};
    GteMatrix lcm{};
    GteTriple fc{};
    s32 ofx = 0;
    s32 ofy = 0;
    u16 h = 0;
    s16 dqa = 0;
    s32 dqb = 0;
    s16 zsf3 = 0;
    s16 zsf4 = 0;
    u32 flag = 0;

    // Narrows the horizontal projection of RTPS and RTPT to 3/4 for a 16:9 picture.
    bool widescreen = false;
};

}  // namespace velko3::runtime
