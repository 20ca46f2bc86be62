/*
 * Turns single MIPS instruction words into C++ text and compares it character for character with
 * the expected statements. A word is decoded together with the address it stands at, and the
 * decoded instruction goes to the recompiler's single_insn, which writes to a string stream. The
 * tests run from the small text helpers, through one statement per instruction form, to results
 * aimed at register zero, for which no statement may appear, and the optional comment line. Where
 * a word may yield no text, writes_statement is checked on it too, since it has to agree with what
 * is written.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "formats/instruction.hpp"
#include "recompiler/insn_emitter.hpp"
#include "tests/recompiler/mips_asm.hpp"

using namespace velko3;
using namespace velko3::test::mips;

namespace {

// A fresh stream on every call makes the result exactly the text of one instruction, so an empty
// string means that nothing was written. The address matters even with comments off: branch
// targets and the system calls are built from it.
std::string emit(u32 word, bool comments = false, u32 address = kBase, const char* indent = "    ") {
    std::ostringstream out;
    recomp::single_insn(out, formats::decode_instruction(word, address), indent, comments);
    return out.str();
}

}  // namespace

// Register 0 turns into the constant 0u and not into ctx.r[0], so generated code reads zero
// whatever that array slot holds. Both hex forms pad to eight digits, 0xA0 giving 000000A0, but
// only hex_literal adds the 0x prefix and the u suffix.
TEST(TextRoutines, RegisterAndHexForms) {
    EXPECT_EQ(recomp::reg_expr(0), "0u");
    EXPECT_EQ(recomp::reg_expr(1), "ctx.r[1]");
    EXPECT_EQ(recomp::reg_expr(31), "ctx.r[31]");
    EXPECT_EQ(recomp::hex_literal(0), "0x00000000u");
    EXPECT_EQ(recomp::hex_literal(0x8001ABCD), "0x8001ABCDu");
    EXPECT_EQ(recomp::hex8(0xA0), "000000A0");
    EXPECT_EQ(recomp::hex8(0xFFFFFFFF), "FFFFFFFF");
}

// One row per statement form, comments off, at four blanks.
TEST(SingleInsn, EveryFormLineForLine) {
    // The expected line leaves out the indent and the line break, which the loop below adds; every
    // form here must therefore fit on one line, even mult with its braces.
    struct Case {
        u32 word;
        const char* line;
    };
    // The operands of r_type are rs, rt, rd, shift amount and function code, those of i_type are
    // opcode, rs, rt and immediate. So r_type(a1, a0, v0, 0, 4) shifts a0 by a1 into v0. The count
    // is masked with 31 because MIPS uses its low five bits, while a C++ shift of a 32-bit value
    // by 32 or more is undefined. Sums are done on u32, so they wrap instead of overflowing.
    // Branch offsets count words from the next instruction: the bne with 3 at 0x80010000 goes to
    // 0x80010000 + 4 + 3 * 4 = 0x80010010.
    const Case cases[] = {
        // the lines given for the edge cases
        {addiu(sp, sp, -24), "ctx.r[29] = (ctx.r[29] + static_cast<u32>(-24));"},
        {lui(a0, 0x8007), "ctx.r[4] = 0x80070000u;"},
        {lw(ra, 20, sp), "ctx.r[31] = rt.read32(ctx, ctx.r[29] + static_cast<u32>(20));"},
        {sw(zero, 0, v0), "rt.write32(ctx, ctx.r[2] + static_cast<u32>(0), 0u);"},
        {addu(v0, zero, zero), "ctx.r[2] = (0u + 0u);"},
        {0x00094083 /* sra $t0, $t1, 2 */, "ctx.r[8] = static_cast<u32>(static_cast<s32>(ctx.r[9]) >> 2);"},
        {0x48850000 /* mtc2 $a1, $c2d0 */, "ctx.gte.write_data(0, ctx.r[5]);"},
        // shifts
        {sll(v0, a0, 3), "ctx.r[2] = (ctx.r[4] << 3u);"},
        {r_type(0, a0, v0, 31, 2), "ctx.r[2] = (ctx.r[4] >> 31u);"},
        {r_type(a1, a0, v0, 0, 4), "ctx.r[2] = (ctx.r[4] << (ctx.r[5] & 31u));"},
        {r_type(a1, a0, v0, 0, 6), "ctx.r[2] = (ctx.r[4] >> (ctx.r[5] & 31u));"},
        {r_type(a1, a0, v0, 0, 7), "ctx.r[2] = static_cast<u32>(static_cast<s32>(ctx.r[4]) >> (ctx.r[5] & 31u));"},
        // hi and lo, multiply and divide
        {r_type(0, 0, v0, 0, 16), "ctx.r[2] = ctx.hi;"},
        {r_type(a0, 0, 0, 0, 17), "ctx.hi = ctx.r[4];"},
        {r_type(0, 0, v0, 0, 18), "ctx.r[2] = ctx.lo;"},
        {r_type(zero, 0, 0, 0, 19), "ctx.lo = 0u;"},
        {r_type(a0, a1, 0, 0, 24),
         "{ s64 prod = static_cast<s64>(static_cast<s32>(ctx.r[4])) * static_cast<s64>(static_cast<s32>(ctx.r[5])); "
         "ctx.lo = static_cast<u32>(prod); ctx.hi = static_cast<u32>(static_cast<u64>(prod) >> 32); }"},
        {r_type(a0, zero, 0, 0, 25),
         "{ u64 prod = static_cast<u64>(ctx.r[4]) * static_cast<u64>(0u); "
         "ctx.lo = static_cast<u32>(prod); ctx.hi = static_cast<u32>(prod >> 32); }"},
        {r_type(a0, a1, 0, 0, 26), "rt.mips_div(ctx, static_cast<s32>(ctx.r[4]), static_cast<s32>(ctx.r[5]));"},
        {r_type(a0, zero, 0, 0, 27), "rt.mips_divu(ctx, ctx.r[4], 0u);"},
        // register arithmetic; add and sub never trap
        {r_type(a0, a1, v0, 0, 32), "ctx.r[2] = (ctx.r[4] + ctx.r[5]);"},
        {r_type(a0, a1, v0, 0, 34), "ctx.r[2] = (ctx.r[4] - ctx.r[5]);"},
        {r_type(a0, a1, v0, 0, 35), "ctx.r[2] = (ctx.r[4] - ctx.r[5]);"},
        {r_type(a0, a1, v0, 0, 36), "ctx.r[2] = (ctx.r[4] & ctx.r[5]);"},
        {r_type(a0, zero, v0, 0, 37), "ctx.r[2] = (ctx.r[4] | 0u);"},
        {r_type(a0, a1, v0, 0, 38), "ctx.r[2] = (ctx.r[4] ^ ctx.r[5]);"},
        {r_type(a0, a1, v0, 0, 39), "ctx.r[2] = ~(ctx.r[4] | ctx.r[5]);"},
        {r_type(a0, a1, v0, 0, 42), "ctx.r[2] = (static_cast<s32>(ctx.r[4]) < static_cast<s32>(ctx.r[5]) ? 1u : 0u);"},
        {r_type(zero, a1, v0, 0, 43), "ctx.r[2] = (0u < ctx.r[5] ? 1u : 0u);"},
        // immediates
        {i_type(8, a0, v0, -1), "ctx.r[2] = (ctx.r[4] + static_cast<u32>(-1));"},
        {i_type(10, a0, v0, -32768), "ctx.r[2] = (static_cast<s32>(ctx.r[4]) < -32768 ? 1u : 0u);"},
        {i_type(11, a0, v0, -1), "ctx.r[2] = (ctx.r[4] < static_cast<u32>(-1) ? 1u : 0u);"},
        {i_type(12, a0, v0, 0xFF), "ctx.r[2] = (ctx.r[4] & 0x000000FFu);"},
        {ori(v0, zero, 0xFFFF), "ctx.r[2] = (0u | 0x0000FFFFu);"},
        {i_type(14, a0, v0, 0x8000), "ctx.r[2] = (ctx.r[4] ^ 0x00008000u);"},
        // loads and stores
        {i_type(32, a0, v0, -4),
         "ctx.r[2] = static_cast<u32>(static_cast<s32>(static_cast<s8>(rt.read8(ctx, ctx.r[4] + static_cast<u32>(-4)))));"},
        {i_type(33, a0, v0, 2),
         "ctx.r[2] = static_cast<u32>(static_cast<s32>(static_cast<s16>(rt.read16(ctx, ctx.r[4] + static_cast<u32>(2)))));"},
        {i_type(34, a0, v0, 3), "ctx.r[2] = rt.mips_lwl(ctx, ctx.r[4] + static_cast<u32>(3), ctx.r[2]);"},
        {i_type(36, a0, v0, 1), "ctx.r[2] = static_cast<u32>(rt.read8(ctx, ctx.r[4] + static_cast<u32>(1)));"},
        {i_type(37, a0, v0, 6), "ctx.r[2] = static_cast<u32>(rt.read16(ctx, ctx.r[4] + static_cast<u32>(6)));"},
        {i_type(38, a0, v0, 0), "ctx.r[2] = rt.mips_lwr(ctx, ctx.r[4] + static_cast<u32>(0), ctx.r[2]);"},
        {i_type(40, a0, v0, 1), "rt.write8(ctx, ctx.r[4] + static_cast<u32>(1), static_cast<u8>(ctx.r[2]));"},
        {i_type(41, a0, v0, -2), "rt.write16(ctx, ctx.r[4] + static_cast<u32>(-2), static_cast<u16>(ctx.r[2]));"},
        {i_type(42, a0, v0, 3), "rt.mips_swl(ctx, ctx.r[4] + static_cast<u32>(3), ctx.r[2]);"},
        {i_type(46, a0, v0, 0), "rt.mips_swr(ctx, ctx.r[4] + static_cast<u32>(0), ctx.r[2]);"},
        {lwc2(9, 8, a0), "ctx.gte.write_data(9, rt.read32(ctx, ctx.r[4] + static_cast<u32>(8)));"},
        {i_type(58, a0, 14, 12), "rt.write32(ctx, ctx.r[4] + static_cast<u32>(12), ctx.gte.read_data(14));"},
        // coprocessors
        {0x40026000 /* mfc0 $v0, $12 */, "ctx.r[2] = ctx.cop0[12];"},
        {0x40826000 /* mtc0 $v0, $12 */, "ctx.cop0[12] = ctx.r[2];"},
        {0x42000010, "rt.cop0_rfe(ctx);"},
        {0x4802F800 /* mfc2 $v0, 31 */, "ctx.r[2] = ctx.gte.read_data(31);"},
        {0x4842F800 /* cfc2 $v0, 31 */, "ctx.r[2] = ctx.gte.read_ctrl(31);"},
        {0x48C20800 /* ctc2 $v0, 1 */, "ctx.gte.write_ctrl(1, ctx.r[2]);"},
        {kRtps, "ctx.gte.execute(0x00180001u);"},
        // the system instructions carry their own address
        {syscall(), "rt.handle_syscall(ctx, 0x80010000u);"},
        {break_(), "rt.handle_break(ctx, 0x80010000u);"},
        // no R3000 instruction, or a branch or jump where only one of them can stand (a delay
        // slot): the run stops there, as in the interpreter
        {kInvalid, "rt.handle_invalid_instruction(ctx, 0xFC000000u, 0x80010000u); return;  // .word 0xFC000000"},
        {0x70621020 /* MIPS32 clz $v0, $v1 */,
         "rt.handle_invalid_instruction(ctx, 0x70621020u, 0x80010000u); return;  // .word 0x70621020"},
        {jr(ra), "rt.handle_invalid_instruction(ctx, 0x03E00008u, 0x80010000u); return;  // jr $ra"},
        {jal(0x80010100), "rt.handle_invalid_instruction(ctx, 0x0C004040u, 0x80010000u); return;  // jal 0x80010100"},
        {bne(a0, zero, 3),
         "rt.handle_invalid_instruction(ctx, 0x14800003u, 0x80010000u); return;  // bne $a0, $zero, 0x80010010"},
    };
    // All rows are decoded at the default address, which is why the syscall, break and invalid
    // rows expect 0x80010000.
    for (const Case& c : cases) {
        EXPECT_EQ(emit(c.word), std::string("    ") + c.line + "\n") << std::hex << c.word;
    }
}

// Register zero cannot be changed, so an instruction whose one result goes there yields no
// statement. This holds for loads as well: the memory read is left out together with the
// assignment.
TEST(SingleInsn, ResultsForRegisterZeroWriteNothing) {
    // The destination sits in different fields: rd for the register forms, rt for immediates,
    // loads and moves from a coprocessor. The list mixes them so that a check of one field alone
    // does not pass.
    const u32 words[] = {
        nop, 0x00000040 /* sll $zero, $zero, 1 */, lw(zero, 0, a0), i_type(32, a0, zero, 0), lui(zero, 0x1234),
        r_type(0, 0, zero, 0, 16), addu(zero, a0, a1), addiu(zero, a0, 1), 0x40006000 /* mfc0 $zero */,
        0x4800F800 /* mfc2 $zero */, 0x4840F800 /* cfc2 $zero */,
    };
    for (const u32 w : words) {
        EXPECT_EQ(emit(w), "") << std::hex << w;
        // The predicate must be false for just those words whose text is empty; if the two drifted
        // apart, code relying on the predicate would misjudge what gets written.
        EXPECT_FALSE(recomp::writes_statement(formats::decode_instruction(w, kBase))) << std::hex << w;
    }
    // With comments on only the comment line remains.
    EXPECT_EQ(emit(lw(zero, 0, a0), true, 0x80012020), "    // 0x80012020: lw $zero, 0($a0)\n");
    // The indent passed in applies to the comment line too, even when no statement follows it.
    EXPECT_EQ(emit(nop, true, 0x80012020, "        "), "        // 0x80012020: nop\n");
    // Stores, mult, the GTE moves and the stop at an invalid word are written whatever their
    // register operands.
    for (const u32 w : {sw(zero, 0, zero), r_type(0, 0, 0, 0, 24), r_type(0, 0, 0, 0, 17), 0x48800000u /* mtc2 $zero */}) {
        // mult and the move to hi have 0 in their rd field, yet they change hi or lo. A rule that
        // looked at rd alone would drop them. In mtc2 register zero is the source, and storing 0
        // in a GTE register is a real effect.
        EXPECT_TRUE(recomp::writes_statement(formats::decode_instruction(w, kBase))) << std::hex << w;
    }
    // An invalid word has no destination to judge by, but its handler call and return must be
    // kept, or the run would go on past it.
    EXPECT_TRUE(recomp::writes_statement(formats::decode_instruction(kInvalid, kBase)));
}

// The comment and the statement are two separate lines with the same indent, the comment first.
TEST(SingleInsn, CommentLineCarriesAddressAndDisassembly) {
    EXPECT_EQ(emit(addiu(sp, sp, -24), true, 0x80012020),
              "    // 0x80012020: addiu $sp, $sp, -24\n"
              "    ctx.r[29] = (ctx.r[29] + static_cast<u32>(-24));\n");
    // The address in the handler call follows the one given to the decoder: 0x80015A40 shows up in
    // both lines, so it is not tied to the base address of the other tests.
    EXPECT_EQ(emit(syscall(), true, 0x80015A40, "        "),
              "        // 0x80015A40: syscall\n"
              "        rt.handle_syscall(ctx, 0x80015A40u);\n");
}
