/*
 * Holds the decoded form that decode_instruction fills and disassemble prints. An Instruction
 * carries its own address next to the raw fields, because branch and jump targets are computed
 * from it on request. The predicates classify control flow from op and, where a register
 * comparison is settled in advance, from the register numbers.
 */
#pragma once
// One decoded R3000A instruction word, and its assembly text.
#include <string>

#include "common/types.hpp"

namespace velko3::formats {

// Values are the mnemonic-table indices; the order is fixed.
enum class Opcode : u16 {
    invalid, nop, sll, srl, sra, sllv, srlv, srav, jr, jalr,
    syscall, break_, mfhi, mthi, mflo, mtlo, mult, multu, div, divu,
    add, addu, sub, subu, and_, or_, xor_, nor, slt, sltu,
    bltz, bgez, bltzal, bgezal, j, jal, beq, bne, blez, bgtz,
    addi, addiu, slti, sltiu, andi, ori, xori, lui, lb, lh,
    lwl, lw, lbu, lhu, lwr, sb, sh, swl, sw, swr,
    lwc2, swc2, mfc0, mtc0, rfe, mfc2, cfc2, mtc2, ctc2, cop2,
};

// Must equal the number of enumerators above: it sizes the mnemonic table and bounds its lookup.
inline constexpr u32 kOpcodeCount = 70;

struct Instruction {
    u32 address = 0;
    u32 word = 0;
    Opcode op = Opcode::invalid;
    u8 rs = 0;
    u8 rt = 0;
    u8 rd = 0;
    u8 shamt = 0;
    u16 imm = 0;
    s16 simm = 0;
    // The low 26 bits as encoded, a word index that jump_target shifts into a byte address.
    u32 jump_field = 0;
    u32 gte_command = 0;

    // Where a relative branch or a j/jal at `at` goes, for callers that keep the fields apart.
    static constexpr u32 branch_target(u32 at, s32 offset) { return at + 4u + static_cast<u32>(offset * 4); }
    // The top four bits come from the delay slot's address, so a jump at 0x8FFFFFFC lands in the
    // 0x90000000 region.
    static constexpr u32 jump_target(u32 at, u32 field) { return ((at + 4u) & 0xF0000000u) | (field << 2); }
    // The offset counts words from the delay slot: simm = 3 at 0x80010000 gives 0x80010010.
    u32 branch_target() const { return branch_target(address, simm); }
    u32 jump_target() const { return jump_target(address, jump_field); }

    bool is_conditional_branch() const {
        switch (op) {
        case Opcode::bltz: case Opcode::bgez: case Opcode::bltzal: case Opcode::bgezal:
        case Opcode::beq: case Opcode::bne: case Opcode::blez: case Opcode::bgtz:
            return true;
        default:
            return false;
        }
    }
    bool is_direct_jump() const { return op == Opcode::j || op == Opcode::jal; }
    bool is_register_jump() const { return op == Opcode::jr || op == Opcode::jalr; }
    bool has_delay_slot() const { return is_register_jump() || is_conditional_branch() || is_direct_jump(); }
    // Execution never falls through past the delay slot.
    bool is_unconditional() const {
        // The branches count only when their operands make them always taken, such as beq with one
        // register twice or a test of $zero. The linking jal, jalr and bgezal are left out, since
        // a call normally returns past its delay slot.
        switch (op) {
        case Opcode::jr: case Opcode::j: return true;
        case Opcode::bgez: case Opcode::blez: return rs == 0;
        case Opcode::beq: return rs == rt;
        default: return false;
        }
    }
};

Instruction decode_instruction(u32 word, u32 address);
std::string disassemble(const Instruction& insn);
const char* mnemonic(Opcode op);
const char* gte_command_name(u32 command);
const char* register_name(u32 number);

}  // namespace velko3::formats
