/*
 * Checks a MIPS instruction decoder and its disassembler, including the coprocessor 2 commands
 * printed with a gte. prefix. Raw words and addresses go through decode_instruction, and the
 * resulting Instruction is then checked by its fields, its control-flow predicates, its branch
 * target or the text disassemble makes of it. The name lookups are also called directly with
 * out-of-range values. The tests share only a constant table, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "formats/instruction.hpp"

using namespace velko3::formats;

namespace {

// One word with the operation and the exact text expected from it. The address matters for
// branches and jumps, whose printed targets are absolute.
struct DecodeCase {
    u32 word;
    u32 address;
    Opcode op;
    const char* text;
};

// Branch targets count from the following instruction: 0x1085FFFF at 0x80010010 has offset -1, so
// 0x80010014 - 4 gives its own address. A j takes its top four bits from that following address
// too, which is why the one at 0x8FFFFFFC lands in 0x9FFFFFFC. Immediates print as signed decimal
// for arithmetic and memory offsets, but as four hex digits for andi, ori and lui. Variable shifts
// print rt before rs, so 0x00851004 gives $a1, then the amount in $a0. An unrecognised coprocessor
// 2 command keeps Opcode::cop2 and changes only its printed name.
const DecodeCase kDecodeCases[] = {
    {0x00000000, 0x80010000, Opcode::nop, "nop"},
    {0x00000040, 0x80010000, Opcode::sll, "sll $zero, $zero, 1"},
    {0x04110010, 0x80010000, Opcode::bgezal, "bgezal $zero, 0x80010044"},
    {0x04120010, 0x80010000, Opcode::bltz, "bltz $zero, 0x80010044"},
    {0x04030010, 0x80010000, Opcode::bgez, "bgez $zero, 0x80010044"},
    {0x04100010, 0x80010000, Opcode::bltzal, "bltzal $zero, 0x80010044"},
    {0x40400000, 0x80010000, Opcode::invalid, ".word 0x40400000"},
    {0x42000010, 0x80010000, Opcode::rfe, "rfe"},
    {0x4A180001, 0x80010000, Opcode::cop2, "gte.RTPS (0x0180001)"},
    {0x4A000000, 0x80010000, Opcode::cop2, "gte.GTE_UNK (0x0000000)"},
    {0x4B400006, 0x80010000, Opcode::cop2, "gte.NCLIP (0x1400006)"},
    {0x8FBFFFFC, 0x80010000, Opcode::lw, "lw $ra, -4($sp)"},
    {0x0BFFFFFF, 0x8FFFFFFC, Opcode::j, "j 0x9FFFFFFC"},
    {0x0C004000, 0x80010000, Opcode::jal, "jal 0x80010000"},
    {0x03E00008, 0x80010000, Opcode::jr, "jr $ra"},
    {0x0320F809, 0x80010000, Opcode::jalr, "jalr $ra, $t9"},
    {0x0000000C, 0x80010000, Opcode::syscall, "syscall"},
    {0x0000000D, 0x80010000, Opcode::break_, "break"},
    {0x00001010, 0x80010000, Opcode::mfhi, "mfhi $v0"},
    {0x00800011, 0x80010000, Opcode::mthi, "mthi $a0"},
    {0x00851018, 0x80010000, Opcode::mult, "mult $a0, $a1"},
    {0x0085001B, 0x80010000, Opcode::divu, "divu $a0, $a1"},
    {0x00851021, 0x80010000, Opcode::addu, "addu $v0, $a0, $a1"},
    {0x00A41027, 0x80010000, Opcode::nor, "nor $v0, $a1, $a0"},
    {0x00A4102A, 0x80010000, Opcode::slt, "slt $v0, $a1, $a0"},
    {0x00851004, 0x80010000, Opcode::sllv, "sllv $v0, $a1, $a0"},
    {0x00041083, 0x80010000, Opcode::sra, "sra $v0, $a0, 2"},
    {0x1085FFFF, 0x80010010, Opcode::beq, "beq $a0, $a1, 0x80010010"},
    {0x14A00002, 0x80010000, Opcode::bne, "bne $a1, $zero, 0x8001000C"},
    {0x18800001, 0x80010000, Opcode::blez, "blez $a0, 0x80010008"},
    {0x1C80FFFE, 0x80010000, Opcode::bgtz, "bgtz $a0, 0x8000FFFC"},
    {0x2484FFFF, 0x80010000, Opcode::addiu, "addiu $a0, $a0, -1"},
    {0x20840010, 0x80010000, Opcode::addi, "addi $a0, $a0, 16"},
    {0x2C820005, 0x80010000, Opcode::sltiu, "sltiu $v0, $a0, 5"},
    {0x3084FFFF, 0x80010000, Opcode::andi, "andi $a0, $a0, 0xFFFF"},
    {0x34840A0B, 0x80010000, Opcode::ori, "ori $a0, $a0, 0x0A0B"},
    {0x3C1F8001, 0x80010000, Opcode::lui, "lui $ra, 0x8001"},
    {0x83C20003, 0x80010000, Opcode::lb, "lb $v0, 3($fp)"},
    {0x88820000, 0x80010000, Opcode::lwl, "lwl $v0, 0($a0)"},
    {0x98820003, 0x80010000, Opcode::lwr, "lwr $v0, 3($a0)"},
    {0xA4820002, 0x80010000, Opcode::sh, "sh $v0, 2($a0)"},
    {0xB8820000, 0x80010000, Opcode::swr, "swr $v0, 0($a0)"},
    {0xC8A20004, 0x80010000, Opcode::lwc2, "lwc2 $c2d2, 4($a1)"},
    {0xE8A2FFF8, 0x80010000, Opcode::swc2, "swc2 $c2d2, -8($a1)"},
    {0x40026000, 0x80010000, Opcode::mfc0, "mfc0 $v0, $c0_12"},
    {0x40826000, 0x80010000, Opcode::mtc0, "mtc0 $v0, $c0_12"},
    {0x48024800, 0x80010000, Opcode::mfc2, "mfc2 $v0, $c2d9"},
    {0x48C2F800, 0x80010000, Opcode::ctc2, "ctc2 $v0, $c2c31"},
    {0x4842F800, 0x80010000, Opcode::cfc2, "cfc2 $v0, $c2c31"},
    {0x4882F800, 0x80010000, Opcode::mtc2, "mtc2 $v0, $c2d31"},
    // Words that are no supported instruction.
    {0x48200000, 0x80010000, Opcode::invalid, ".word 0x48200000"},  // cop2 rs 1
    {0x00000001, 0x80010000, Opcode::invalid, ".word 0x00000001"},  // SPECIAL function 1
    {0x42000001, 0x80010000, Opcode::invalid, ".word 0x42000001"},  // cop0 command other than rfe
    {0x44000000, 0x80010000, Opcode::invalid, ".word 0x44000000"},  // COP1
    {0x4C000000, 0x80010000, Opcode::invalid, ".word 0x4C000000"},  // primary 19
    {0xC4000000, 0x80010000, Opcode::invalid, ".word 0xC4000000"},  // lwc1
    {0xEC000000, 0x80010000, Opcode::invalid, ".word 0xEC000000"},  // primary 59
    {0xFFFFFFFF, 0x80010000, Opcode::invalid, ".word 0xFFFFFFFF"},
};

}  // namespace

TEST(Decoder, TableOfWords) {
    for (const DecodeCase& c : kDecodeCases) {
        const Instruction in = decode_instruction(c.word, c.address);
        // The word is streamed in hex because the loop carries on after a failure, and the message
        // is what identifies the row.
        EXPECT_EQ(in.op, c.op) << std::hex << c.word;
        EXPECT_EQ(disassemble(in), c.text) << std::hex << c.word;
    }
}

// All ones is an invalid operation, yet the register and immediate fields must still be extracted
// from it.
TEST(Decoder, FieldsAreFilledWhateverTheOperation) {
    const Instruction in = decode_instruction(0xFFFFFFFF, 0x1234);
    EXPECT_EQ(in.address, 0x1234u);
    EXPECT_EQ(in.rs, 31);
    EXPECT_EQ(in.rt, 31);
    EXPECT_EQ(in.rd, 31);
    EXPECT_EQ(in.shamt, 31);
    EXPECT_EQ(in.imm, 0xFFFF);
    // The same 16 bits as imm, sign-extended.
    EXPECT_EQ(in.simm, -1);
    EXPECT_EQ(in.jump_field, 0x03FFFFFFu);
    // Unlike the other fields, the command stays zero unless the word is a coprocessor 2 command;
    // the next check sets all 25 of its bits.
    EXPECT_EQ(in.gte_command, 0u);
    EXPECT_EQ(decode_instruction(0x4BFFFFFF, 0).gte_command, 0x1FFFFFFu);
}

// Regimm words share primary opcode 1 and pick the operation by rt, so all 32 values are tried.
TEST(Decoder, EveryRegimmRtDecodes) {
    for (u32 rt = 0; rt < 32; ++rt) {
        const Opcode op = decode_instruction(0x04000000 | (rt << 16), 0).op;
        // Only 16 and 17 link. For the rest the low bit alone decides, so 18 is bltz and 19 is
        // bgez.
        const Opcode expected = rt == 16 ? Opcode::bltzal : rt == 17 ? Opcode::bgezal
                                : (rt & 1) ? Opcode::bgez : Opcode::bltz;
        EXPECT_EQ(op, expected) << rt;
    }
}

TEST(Decoder, ControlFlowPredicates) {
    struct Case {
        u32 word;
        // Here unconditional means control never falls through and no return is expected, so calls
        // are false even though they always transfer.
        bool delay, conditional, direct, reg, unconditional;
    };
    // Comparing $zero with itself settles some branches at decode time: 0 >= 0 and 0 <= 0 always
    // hold, so bgez and blez count as unconditional, while 0 > 0 never does, so bgtz is not.
    const Case cases[] = {
        {0x03E00008, true, false, false, true, true},    // jr $ra
        {0x0320F809, true, false, false, true, false},   // jalr
        {0x08004000, true, false, true, false, true},    // j
        {0x0C004000, true, false, true, false, false},   // jal
        {0x10000003, true, true, false, false, true},    // beq $zero, $zero
        {0x10850003, true, true, false, false, false},   // beq $a0, $a1
        {0x04010003, true, true, false, false, true},    // bgez $zero
        {0x04810003, true, true, false, false, false},   // bgez $a0
        {0x18000003, true, true, false, false, true},    // blez $zero
        {0x04110003, true, true, false, false, false},   // bgezal $zero is a call, not a jump
        {0x1C000003, true, true, false, false, false},   // bgtz $zero
        {0x00851021, false, false, false, false, false}, // addu
    };
    for (const Case& c : cases) {
        const Instruction in = decode_instruction(c.word, 0x80010000);
        EXPECT_EQ(in.has_delay_slot(), c.delay) << std::hex << c.word;
        EXPECT_EQ(in.is_conditional_branch(), c.conditional) << std::hex << c.word;
        EXPECT_EQ(in.is_direct_jump(), c.direct) << std::hex << c.word;
        EXPECT_EQ(in.is_register_jump(), c.reg) << std::hex << c.word;
        EXPECT_EQ(in.is_unconditional(), c.unconditional) << std::hex << c.word;
    }
}

// The target is address + 4 + simm * 4 modulo 2^32.
TEST(Decoder, BranchTargetWrapsIn32Bits) {
    EXPECT_EQ(decode_instruction(0x1000FFFF, 0x00000000).branch_target(), 0x00000000u);
    // The most negative offset: 4 - 0x20000 wraps below zero to 0xFFFE0004.
    EXPECT_EQ(decode_instruction(0x10008000, 0x00000000).branch_target(), 0xFFFE0004u);
    // The largest positive offset: 0xFFFFFFF4 + 0x1FFFC wraps past the top to 0x0001FFF0.
    EXPECT_EQ(decode_instruction(0x10007FFF, 0xFFFFFFF0).branch_target(), 0x0001FFF0u);
}

TEST(Names, TablesAndOutOfRange) {
    EXPECT_STREQ(mnemonic(Opcode::invalid), "invalid");
    EXPECT_STREQ(mnemonic(Opcode::cop2), "cop2");
    EXPECT_STREQ(mnemonic(Opcode::break_), "break");
    // Values beyond the mnemonic table must give a fallback string, not a read past its end.
    EXPECT_STREQ(mnemonic(static_cast<Opcode>(70)), "unknown");
    EXPECT_STREQ(mnemonic(static_cast<Opcode>(0xFFFF)), "unknown");
    EXPECT_STREQ(register_name(30), "$fp");
    // Register numbers wrap at 32, so 33 names register 1.
    EXPECT_STREQ(register_name(33), "$at");
    EXPECT_STREQ(gte_command_name(0x3F), "NCCT");
    // Only the low six bits select the command name, so 0x41 reads as 1.
    EXPECT_STREQ(gte_command_name(0x41), "RTPS");
    EXPECT_STREQ(gte_command_name(2), "GTE_UNK");
    // An operation outside the enum, built by hand without the decoder, must still print as its
    // raw word.
    const Instruction bogus{.address = 0, .word = 0x12345678, .op = static_cast<Opcode>(99)};
    EXPECT_EQ(disassemble(bogus), ".word 0x12345678");
}
