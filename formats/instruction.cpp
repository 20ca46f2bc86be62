/*
 * Turns a 32-bit instruction word into an Instruction and an Instruction into a line of assembly.
 * Decoding splits out the bit fields first, then picks the opcode from the primary table, the
 * SPECIAL table or a small function for the REGIMM, COP0 and COP2 groups. Disassembly switches on
 * that opcode alone to choose the operand layout, and takes its names from tables indexed by
 * opcode and register number. Nothing here fails: an unknown encoding becomes Opcode::invalid and
 * prints as raw data.
 */
#include "formats/instruction.hpp"

#include <array>
#include <cstdio>

namespace velko3::formats {
namespace {

// mnemonic() indexes this by the enumerator's value, so the order must match Opcode exactly. A
// missing string would shift the names after it and leave a null pointer in the last slot.
constexpr std::array<const char*, kOpcodeCount> kMnemonics = {
    "invalid", "nop", "sll", "srl", "sra", "sllv", "srlv", "srav", "jr", "jalr",
    "syscall", "break", "mfhi", "mthi", "mflo", "mtlo", "mult", "multu", "div", "divu",
    "add", "addu", "sub", "subu", "and", "or", "xor", "nor", "slt", "sltu",
    "bltz", "bgez", "bltzal", "bgezal", "j", "jal", "beq", "bne", "blez", "bgtz",
    "addi", "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui", "lb", "lh",
    "lwl", "lw", "lbu", "lhu", "lwr", "sb", "sh", "swl", "sw", "swr",
    "lwc2", "swc2", "mfc0", "mtc0", "rfe", "mfc2", "cfc2", "mtc2", "ctc2", "cop2",
};

constexpr std::array<const char*, 32> kRegisterNames = {
    "$zero", "$at", "$v0", "$v1", "$a0", "$a1", "$a2", "$a3",
    "$t0", "$t1", "$t2", "$t3", "$t4", "$t5", "$t6", "$t7",
    "$s0", "$s1", "$s2", "$s3", "$s4", "$s5", "$s6", "$s7",
    "$t8", "$t9", "$k0", "$k1", "$gp", "$sp", "$fp", "$ra",
};

using O = Opcode;

// Indexed by the function field of a SPECIAL word.
constexpr std::array<Opcode, 64> kSpecialTable = [] {
    std::array<Opcode, 64> t{};
    // Function codes that get no entry below decode as invalid.
    t.fill(O::invalid);
    t[0] = O::sll;   t[2] = O::srl;   t[3] = O::sra;   t[4] = O::sllv;
    t[6] = O::srlv;  t[7] = O::srav;  t[8] = O::jr;    t[9] = O::jalr;
    t[12] = O::syscall; t[13] = O::break_;
    t[16] = O::mfhi; t[17] = O::mthi; t[18] = O::mflo; t[19] = O::mtlo;
    t[24] = O::mult; t[25] = O::multu; t[26] = O::div; t[27] = O::divu;
    t[32] = O::add;  t[33] = O::addu; t[34] = O::sub;  t[35] = O::subu;
    t[36] = O::and_; t[37] = O::or_;  t[38] = O::xor_; t[39] = O::nor;
    t[42] = O::slt;  t[43] = O::sltu;
    return t;
}();

// Indexed by the primary opcode; SPECIAL, REGIMM, COP0 and COP2 are decoded apart.
constexpr std::array<Opcode, 64> kPrimaryTable = [] {
    std::array<Opcode, 64> t{};
    // Slots 0, 1, 16 and 18 also stay invalid, but decode_instruction handles those opcodes before
    // it looks here.
    t.fill(O::invalid);
    t[2] = O::j;     t[3] = O::jal;   t[4] = O::beq;   t[5] = O::bne;
    t[6] = O::blez;  t[7] = O::bgtz;  t[8] = O::addi;  t[9] = O::addiu;
    t[10] = O::slti; t[11] = O::sltiu; t[12] = O::andi; t[13] = O::ori;
    t[14] = O::xori; t[15] = O::lui;
    t[32] = O::lb;   t[33] = O::lh;   t[34] = O::lwl;  t[35] = O::lw;
    t[36] = O::lbu;  t[37] = O::lhu;  t[38] = O::lwr;
    t[40] = O::sb;   t[41] = O::sh;   t[42] = O::swl;  t[43] = O::sw;
    t[46] = O::swr;  t[50] = O::lwc2; t[58] = O::swc2;
    return t;
}();

constexpr u32 kPrimarySpecial = 0;
constexpr u32 kPrimaryRegimm = 1;
constexpr u32 kPrimaryCop0 = 16;
constexpr u32 kPrimaryCop2 = 18;
// The highest opcode with an entry in kPrimaryTable, swc2; larger ones are rejected before the
// lookup.
constexpr u32 kLastPrimary = 58;
constexpr u32 kCopCommandBit = 1u << 25;

// No rt value is invalid here. Only 16 and 17 link; for the rest bit 0 alone decides, so rt = 18
// decodes as bltz and rt = 19 as bgez.
Opcode decode_regimm(u8 rt) {
    if ((rt & 0x1E) == 0x10) return rt == 16 ? O::bltzal : O::bgezal;
    return (rt & 1) ? O::bgez : O::bltz;
}

// The command bit is also the top bit of rs, so the two moves and rfe cannot overlap. For example
// 0x42000010 has rs = 16 and function 16, which gives rfe.
Opcode decode_cop0(u32 word, u8 rs) {
    if (rs == 0) return O::mfc0;
    if (rs == 4) return O::mtc0;
    if ((word & kCopCommandBit) && (word & 0x3F) == 16) return O::rfe;
    return O::invalid;
}

// Called only with the command bit clear, so rs is below 16 here.
Opcode decode_cop2_move(u8 rs) {
    switch (rs) {
    case 0: return O::mfc2;
    case 2: return O::cfc2;
    case 4: return O::mtc2;
    case 6: return O::ctc2;
    default: return O::invalid;
    }
}

}  // namespace

// Every field is filled whatever the format, and op tells which of them mean something. For
// example 0x24020005 has primary opcode 9, rs 0, rt 2 and imm 5, and prints as "addiu $v0, $zero,
// 5".
Instruction decode_instruction(u32 word, u32 address) {
    Instruction in;
    in.address = address;
    in.word = word;
    in.rs = static_cast<u8>((word >> 21) & 0x1F);
    in.rt = static_cast<u8>((word >> 16) & 0x1F);
    in.rd = static_cast<u8>((word >> 11) & 0x1F);
    in.shamt = static_cast<u8>((word >> 6) & 0x1F);
    in.imm = static_cast<u16>(word & 0xFFFF);
    // The same 16 bits read as signed: 0xFFFF gives -1.
    in.simm = static_cast<s16>(in.imm);
    in.jump_field = word & 0x03FFFFFF;
    in.gte_command = 0;

    // Without this test the zero word would decode as sll $zero, $zero, 0. Other shifts into $zero
    // keep the name sll.
    if (word == 0) {
        in.op = O::nop;
        return in;
    }
    const u32 primary = word >> 26;
    if (primary > kLastPrimary) {
        in.op = O::invalid;
        return in;
    }
    switch (primary) {
    case kPrimarySpecial: in.op = kSpecialTable[word & 0x3F]; break;
    case kPrimaryRegimm: in.op = decode_regimm(in.rt); break;
    case kPrimaryCop0: in.op = decode_cop0(word, in.rs); break;
    case kPrimaryCop2:
        // With the bit set the word is a GTE command, kept as its low 25 bits; otherwise it moves
        // a register and rs gives the direction and register set.
        if (word & kCopCommandBit) {
            in.op = O::cop2;
            in.gte_command = word & 0x1FFFFFF;
        } else {
            in.op = decode_cop2_move(in.rs);
        }
        break;
    default: in.op = kPrimaryTable[primary]; break;
    }
    return in;
}

// A value outside the enumeration gives "unknown", which differs from the "invalid" of an
// undecodable word.
const char* mnemonic(Opcode op) {
    const auto index = static_cast<u32>(op);
    return index < kOpcodeCount ? kMnemonics[index] : "unknown";
}

// The mask keeps the index inside the table, so 33 names the same register as 1.
const char* register_name(u32 number) { return kRegisterNames[number & 31]; }

// Only the low six bits select the name; commands that differ in the higher bits share it, which
// is why disassemble prints the full value as well.
const char* gte_command_name(u32 command) {
    switch (command & 0x3F) {
    case 1: return "RTPS";
    case 6: return "NCLIP";
    case 12: return "OP";
    case 16: return "DPCS";
    case 17: return "INTPL";
    case 18: return "MVMVA";
    case 19: return "NCDS";
    case 20: return "CDP";
    case 22: return "NCDT";
    case 27: return "NCCS";
    case 28: return "CC";
    case 30: return "NCS";
    case 32: return "NCT";
    case 40: return "SQR";
    case 41: return "DCPL";
    case 42: return "DPCT";
    case 45: return "AVSZ3";
    case 46: return "AVSZ4";
    case 48: return "RTPT";
    case 61: return "GPF";
    case 62: return "GPL";
    case 63: return "NCCT";
    default: return "GTE_UNK";
    }
}

std::string disassemble(const Instruction& in) {
    char buf[128];
    const char* m = mnemonic(in.op);
    const char* rs = register_name(in.rs);
    const char* rt = register_name(in.rt);
    const char* rd = register_name(in.rd);
    switch (in.op) {
    case O::nop: case O::syscall: case O::break_: case O::rfe:
        std::snprintf(buf, sizeof buf, "%s", m);
        break;
    case O::sll: case O::srl: case O::sra:
        std::snprintf(buf, sizeof buf, "%s %s, %s, %u", m, rd, rt, unsigned{in.shamt});
        break;
    // The shifted value rt comes before the shift amount rs, the reverse of the arithmetic forms
    // below.
    case O::sllv: case O::srlv: case O::srav:
        std::snprintf(buf, sizeof buf, "%s %s, %s, %s", m, rd, rt, rs);
        break;
    case O::jr:
        std::snprintf(buf, sizeof buf, "jr %s", rs);
        break;
    case O::jalr:
        std::snprintf(buf, sizeof buf, "jalr %s, %s", rd, rs);
        break;
    case O::mfhi: case O::mflo:
        std::snprintf(buf, sizeof buf, "%s %s", m, rd);
        break;
    case O::mthi: case O::mtlo:
        std::snprintf(buf, sizeof buf, "%s %s", m, rs);
        break;
    case O::mult: case O::multu: case O::div: case O::divu:
        std::snprintf(buf, sizeof buf, "%s %s, %s", m, rs, rt);
        break;
    case O::add: case O::addu: case O::sub: case O::subu: case O::and_: case O::or_:
    case O::xor_: case O::nor: case O::slt: case O::sltu:
        std::snprintf(buf, sizeof buf, "%s %s, %s, %s", m, rd, rs, rt);
        break;
    // Targets are printed as absolute addresses, so the text is right only if the word was decoded
    // with its real address. An offset of -1 at 0x80010000 prints 0x80010000, a branch to itself.
    case O::bltz: case O::bgez: case O::bltzal: case O::bgezal: case O::blez: case O::bgtz:
        std::snprintf(buf, sizeof buf, "%s %s, 0x%08X", m, rs, in.branch_target());
        break;
    case O::j: case O::jal:
        std::snprintf(buf, sizeof buf, "%s 0x%08X", m, in.jump_target());
        break;
    case O::beq: case O::bne:
        std::snprintf(buf, sizeof buf, "%s %s, %s, 0x%08X", m, rs, rt, in.branch_target());
        break;
    // These immediates are sign-extended, even for sltiu, so they print as signed decimals; the
    // logical ones below are zero-extended and print in hex.
    case O::addi: case O::addiu: case O::slti: case O::sltiu:
        std::snprintf(buf, sizeof buf, "%s %s, %s, %d", m, rt, rs, int{in.simm});
        break;
    case O::andi: case O::ori: case O::xori:
        std::snprintf(buf, sizeof buf, "%s %s, %s, 0x%04X", m, rt, rs, unsigned{in.imm});
        break;
    case O::lui:
        std::snprintf(buf, sizeof buf, "lui %s, 0x%04X", rt, unsigned{in.imm});
        break;
    case O::lb: case O::lh: case O::lwl: case O::lw: case O::lbu: case O::lhu: case O::lwr:
    case O::sb: case O::sh: case O::swl: case O::sw: case O::swr:
        std::snprintf(buf, sizeof buf, "%s %s, %d(%s)", m, rt, int{in.simm}, rs);
        break;
    // Here rt numbers a GTE data register, not a CPU register, so the name in rt is not used.
    case O::lwc2: case O::swc2:
        std::snprintf(buf, sizeof buf, "%s $c2d%u, %d(%s)", m, unsigned{in.rt}, int{in.simm}, rs);
        break;
    case O::mfc0: case O::mtc0:
        std::snprintf(buf, sizeof buf, "%s %s, $c0_%u", m, rt, unsigned{in.rd});
        break;
    case O::mfc2: case O::mtc2:
        std::snprintf(buf, sizeof buf, "%s %s, $c2d%u", m, rt, unsigned{in.rd});
        break;
    // The c2c prefix marks the GTE control registers, a set apart from the c2d data registers.
    case O::cfc2: case O::ctc2:
        std::snprintf(buf, sizeof buf, "%s %s, $c2c%u", m, rt, unsigned{in.rd});
        break;
    case O::cop2:
        std::snprintf(buf, sizeof buf, "gte.%s (0x%07X)", gte_command_name(in.gte_command), in.gte_command);
        break;
    // Reached by Opcode::invalid; the word is kept in full so that no bits are lost from the
    // listing.
    default:
        std::snprintf(buf, sizeof buf, ".word 0x%08X", in.word);
        break;
    }
    return buf;
}

}  // namespace velko3::formats
