/*
 * Builds MIPS instruction words at compile time and packs them into an in-memory executable, so
 * that a test can state a guest program as a list of words. The named encoders take operands
 * mostly in assembly order and rearrange them into the i_type or r_type layout, while j and jal
 * are encoded on their own. Register and shift fields are not masked, so values must stay within
 * 0..31 or they spill into the neighbouring field. make_exe lays the words out from t_addr, and
 * at_word gives matching jump targets only for a text at the default base.
 */
#pragma once
// Instruction words and in-memory executables for the discovery and emitter tests.
#include <vector>

#include "common/types.hpp"
#include "formats/psx_exe.hpp"

namespace velko3::test::mips {

enum Reg : u32 {
    zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7,
    t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14, t7 = 15,
    s0 = 16, s1 = 17, s2 = 18, t8 = 24, t9 = 25, gp = 28, sp = 29, fp = 30, ra = 31,
};

// The mask stops the sign bits of a negative immediate from overwriting the upper fields: -1 goes
// in as 0xFFFF.
constexpr u32 i_type(u32 op, u32 rs, u32 rt, s32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<u32>(imm) & 0xFFFF); }
constexpr u32 r_type(u32 rs, u32 rt, u32 rd, u32 shamt, u32 funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (shamt << 6) | funct;
}
// Branch offsets are in words, counted from the delay slot.
constexpr u32 beq(u32 rs, u32 rt, s32 off) { return i_type(4, rs, rt, off); }
constexpr u32 bne(u32 rs, u32 rt, s32 off) { return i_type(5, rs, rt, off); }
constexpr u32 blez(u32 rs, s32 off) { return i_type(6, rs, 0, off); }
constexpr u32 bgtz(u32 rs, s32 off) { return i_type(7, rs, 0, off); }
// Opcode 1 is shared by four branches, and the rt field selects among them: 0 and 1 here, 16 and
// 17 for the linking forms.
constexpr u32 bltz(u32 rs, s32 off) { return i_type(1, rs, 0, off); }
constexpr u32 bgez(u32 rs, s32 off) { return i_type(1, rs, 1, off); }
constexpr u32 bltzal(u32 rs, s32 off) { return i_type(1, rs, 16, off); }
constexpr u32 bgezal(u32 rs, s32 off) { return i_type(1, rs, 17, off); }
constexpr u32 addiu(u32 rt, u32 rs, s32 imm) { return i_type(9, rs, rt, imm); }
constexpr u32 ori(u32 rt, u32 rs, u32 imm) { return i_type(13, rs, rt, static_cast<s32>(imm)); }
constexpr u32 lui(u32 rt, u32 imm) { return i_type(15, 0, rt, static_cast<s32>(imm)); }
constexpr u32 lw(u32 rt, s32 off, u32 base) { return i_type(35, base, rt, off); }
constexpr u32 sw(u32 rt, s32 off, u32 base) { return i_type(43, base, rt, off); }
constexpr u32 lwc2(u32 rt, s32 off, u32 base) { return i_type(50, base, rt, off); }
// Only bits 2 to 27 of the target are stored, so at_word(4) = 0x80010010 encodes as 0x08004004.
// The top four bits come from the program counter at run time, so jump and target must share a 256
// MB region.
constexpr u32 j(u32 target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFF); }
constexpr u32 jal(u32 target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFF); }
constexpr u32 jr(u32 rs) { return r_type(rs, 0, 0, 0, 8); }
constexpr u32 jalr(u32 rd, u32 rs) { return r_type(rs, 0, rd, 0, 9); }
constexpr u32 addu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 33); }
constexpr u32 sll(u32 rd, u32 rt, u32 sa) { return r_type(0, rt, rd, sa, 0); }
constexpr u32 syscall() { return 12; }
constexpr u32 break_() { return 13; }
constexpr u32 nop = 0;
constexpr u32 kInvalid = 0xFC000000;  // primary opcode 63
constexpr u32 kRtps = 0x4A180001;

inline constexpr u32 kBase = 0x80010000;

// An executable whose text is the words at t_addr, entered at pc0 (the text start by default).
inline formats::PsxExecutable make_exe(const std::vector<u32>& words, u32 t_addr = kBase, u32 pc0 = 0xFFFFFFFF) {
    formats::PsxExecutable exe;
    exe.t_addr = t_addr;
    exe.pc0 = pc0 == 0xFFFFFFFF ? t_addr : pc0;
    exe.t_size = static_cast<u32>(4 * words.size());
    for (const u32 w : words) {
        // The bytes go out lowest first, as the guest reads them: 0x03E00008 becomes 08 00 E0 03.
        for (int i = 0; i < 4; ++i) exe.text.push_back(static_cast<u8>(w >> (8 * i)));
    }
    return exe;
}

// The address of word index i of a text at kBase.
constexpr u32 at_word(u32 i) { return kBase + 4 * i; }

}  // namespace velko3::test::mips
