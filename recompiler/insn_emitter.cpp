/*
 * Turns one decoded guest instruction into C++ text by looking its opcode up in a table of
 * templates built at compile time and replacing the $ placeholders with operand text. The table
 * entry also tells where the value goes, and both the writer and the query whether a statement
 * will appear read that same entry, so the two answers stay in step. Branches and jumps have no
 * template: the function emitter writes them itself, and one that arrives here as a delay slot
 * gets the stopping form. Nothing here changes after start-up, so calls may come in any order.
 */
#include "recompiler/insn_emitter.hpp"

#include <array>
#include <cstdio>

namespace velko3::recomp {
namespace {

using formats::Instruction;
using formats::Opcode;

// Where a form's value goes. A result for register 0 is dropped with the whole statement, so a
// load into $zero performs no read.
enum class Dest : u8 {
    // Used by nop: at most the disassembly line is written, so a label in front of it still lacks
    // a statement.
    none,       // nothing is written
    rd,         // ctx.r[rd] = form;
    rt,         // ctx.r[rt] = form;
    // Such a text brings its own semicolon or braces, while the texts for rd and rt are bare
    // expressions that single_insn closes with ";".
    statement,  // the form is a statement of its own
};

// A word that is no R3000 instruction (a later revision's, or data), and a branch or jump in
// another's delay slot, stop the run where they stand, as in the interpreter: running on past
// them would give a wrong result instead of a stop.
struct Form {
    Dest dest = Dest::statement;
    // $D must stay last: it sits behind a line comment that swallows the rest of the line, so a
    // return placed after it would vanish from the generated code.
    const char* text = "rt.handle_invalid_instruction(ctx, $WORD, $ADDR); return;  // $D";
};

// Placeholders: $RS and $RT register expressions, $SA shift amount, $SIMM signed immediate,
// $RDN and $RTN register numbers, $IMM, $LUI, $GTE, $ADDR and $WORD hexadecimal literals of
// imm, imm << 16, the GTE command, the instruction's address and its word, $D its disassembly.
constexpr std::array<Form, formats::kOpcodeCount> kForms = [] {
    using O = Opcode;
    // The empty braces give every slot the defaults of Form, so an opcode added to the enumeration
    // without a set call below stops the run instead of producing nothing.
    std::array<Form, formats::kOpcodeCount> f{};
    // Runs during constant evaluation, so an opcode whose index lies outside the array fails the
    // build.
    auto set = [&f](O op, Dest dest, const char* text) { f[static_cast<std::size_t>(op)] = {dest, text}; };
    set(O::nop, Dest::none, "");
    set(O::sll, Dest::rd, "($RT << $SAu)");
    set(O::srl, Dest::rd, "($RT >> $SAu)");
    set(O::sra, Dest::rd, "static_cast<u32>(static_cast<s32>($RT) >> $SA)");
    set(O::sllv, Dest::rd, "($RT << ($RS & 31u))");
    set(O::srlv, Dest::rd, "($RT >> ($RS & 31u))");
    set(O::srav, Dest::rd, "static_cast<u32>(static_cast<s32>($RT) >> ($RS & 31u))");
    set(O::syscall, Dest::statement, "rt.handle_syscall(ctx, $ADDR);");
    set(O::break_, Dest::statement, "rt.handle_break(ctx, $ADDR);");
    set(O::mfhi, Dest::rd, "ctx.hi");
    set(O::mthi, Dest::statement, "ctx.hi = $RS;");
    set(O::mflo, Dest::rd, "ctx.lo");
    set(O::mtlo, Dest::statement, "ctx.lo = $RS;");
    set(O::mult, Dest::statement,
        "{ s64 prod = static_cast<s64>(static_cast<s32>($RS)) * static_cast<s64>(static_cast<s32>($RT)); "
        "ctx.lo = static_cast<u32>(prod); ctx.hi = static_cast<u32>(static_cast<u64>(prod) >> 32); }");
    set(O::multu, Dest::statement,
        "{ u64 prod = static_cast<u64>($RS) * static_cast<u64>($RT); "
        "ctx.lo = static_cast<u32>(prod); ctx.hi = static_cast<u32>(prod >> 32); }");
    set(O::div, Dest::statement, "rt.mips_div(ctx, static_cast<s32>($RS), static_cast<s32>($RT));");
    set(O::divu, Dest::statement, "rt.mips_divu(ctx, $RS, $RT);");
    // add and sub never trap: the runtime has no overflow exception.
    set(O::add, Dest::rd, "($RS + $RT)");
    set(O::addu, Dest::rd, "($RS + $RT)");
    set(O::sub, Dest::rd, "($RS - $RT)");
    set(O::subu, Dest::rd, "($RS - $RT)");
    set(O::and_, Dest::rd, "($RS & $RT)");
    set(O::or_, Dest::rd, "($RS | $RT)");
    set(O::xor_, Dest::rd, "($RS ^ $RT)");
    set(O::nor, Dest::rd, "~($RS | $RT)");
    set(O::slt, Dest::rd, "(static_cast<s32>($RS) < static_cast<s32>($RT) ? 1u : 0u)");
    set(O::sltu, Dest::rd, "($RS < $RT ? 1u : 0u)");
    set(O::addi, Dest::rt, "($RS + static_cast<u32>($SIMM))");
    set(O::addiu, Dest::rt, "($RS + static_cast<u32>($SIMM))");
    set(O::slti, Dest::rt, "(static_cast<s32>($RS) < $SIMM ? 1u : 0u)");
    set(O::sltiu, Dest::rt, "($RS < static_cast<u32>($SIMM) ? 1u : 0u)");
    set(O::andi, Dest::rt, "($RS & $IMM)");
    set(O::ori, Dest::rt, "($RS | $IMM)");
    set(O::xori, Dest::rt, "($RS ^ $IMM)");
    set(O::lui, Dest::rt, "$LUI");
    set(O::lb, Dest::rt, "static_cast<u32>(static_cast<s32>(static_cast<s8>(rt.read8(ctx, $RS + static_cast<u32>($SIMM)))))");
    set(O::lh, Dest::rt, "static_cast<u32>(static_cast<s32>(static_cast<s16>(rt.read16(ctx, $RS + static_cast<u32>($SIMM)))))");
    set(O::lwl, Dest::rt, "rt.mips_lwl(ctx, $RS + static_cast<u32>($SIMM), $RT)");
    set(O::lw, Dest::rt, "rt.read32(ctx, $RS + static_cast<u32>($SIMM))");
    set(O::lbu, Dest::rt, "static_cast<u32>(rt.read8(ctx, $RS + static_cast<u32>($SIMM)))");
    set(O::lhu, Dest::rt, "static_cast<u32>(rt.read16(ctx, $RS + static_cast<u32>($SIMM)))");
    set(O::lwr, Dest::rt, "rt.mips_lwr(ctx, $RS + static_cast<u32>($SIMM), $RT)");
    set(O::sb, Dest::statement, "rt.write8(ctx, $RS + static_cast<u32>($SIMM), static_cast<u8>($RT));");
    set(O::sh, Dest::statement, "rt.write16(ctx, $RS + static_cast<u32>($SIMM), static_cast<u16>($RT));");
    set(O::swl, Dest::statement, "rt.mips_swl(ctx, $RS + static_cast<u32>($SIMM), $RT);");
    set(O::sw, Dest::statement, "rt.write32(ctx, $RS + static_cast<u32>($SIMM), $RT);");
    set(O::swr, Dest::statement, "rt.mips_swr(ctx, $RS + static_cast<u32>($SIMM), $RT);");
    set(O::lwc2, Dest::statement, "ctx.gte.write_data($RTN, rt.read32(ctx, $RS + static_cast<u32>($SIMM)));");
    set(O::swc2, Dest::statement, "rt.write32(ctx, $RS + static_cast<u32>($SIMM), ctx.gte.read_data($RTN));");
    set(O::mfc0, Dest::rt, "ctx.cop0[$RDN]");
    set(O::mtc0, Dest::statement, "ctx.cop0[$RDN] = $RT;");
    set(O::rfe, Dest::statement, "rt.cop0_rfe(ctx);");
    set(O::mfc2, Dest::rt, "ctx.gte.read_data($RDN)");
    set(O::cfc2, Dest::rt, "ctx.gte.read_ctrl($RDN)");
    set(O::mtc2, Dest::statement, "ctx.gte.write_data($RDN, $RT);");
    set(O::ctc2, Dest::statement, "ctx.gte.write_ctrl($RDN, $RT);");
    set(O::cop2, Dest::statement, "ctx.gte.execute($GTE);");
    // invalid, the branches and the jumps keep the default: the stop.
    return f;
}();

// An opcode value beyond the table gets a default Form, the same stop as an opcode without an
// entry. That object is static because the function returns a reference.
const Form& form_of(Opcode op) {
    static const Form unhandled{};
    const auto index = static_cast<std::size_t>(op);
    return index < kForms.size() ? kForms[index] : unhandled;
}

// Takes the name without its dollar sign. RS and RT become readable expressions, so register 0
// turns into 0u, while RDN and RTN stay plain numbers because they index coprocessor registers,
// where number 0 is a register like the others: lwc2 with rt 0 still writes GTE data register 0.
std::string placeholder_value(std::string_view name, const Instruction& insn) {
    if (name == "RS") return reg_expr(insn.rs);
    if (name == "RT") return reg_expr(insn.rt);
    if (name == "SA") return std::to_string(insn.shamt);
    if (name == "SIMM") return std::to_string(insn.simm);
    if (name == "RDN") return std::to_string(insn.rd);
    if (name == "RTN") return std::to_string(insn.rt);
    if (name == "IMM") return hex_literal(insn.imm);
    // Widened before the shift so that the top bit lands in an unsigned value: imm 0x8001 gives
    // 0x80010000u.
    if (name == "LUI") return hex_literal(static_cast<u32>(insn.imm) << 16);
    if (name == "GTE") return hex_literal(insn.gte_command);
    if (name == "ADDR") return hex_literal(insn.address);
    if (name == "WORD") return hex_literal(insn.word);
    if (name == "D") return formats::disassemble(insn);
    // An unknown name goes back into the text as it stood, dollar sign included.
    return std::string("$").append(name);
}

// Capitals alone make up a name, which lets a template put a suffix right behind one: in $SAu the
// name ends at the u, so a shift by 4 reads 4u.
bool is_placeholder_char(char c) { return c >= 'A' && c <= 'Z'; }

// Copies the template in one pass and never scans inserted text again, so a dollar sign within a
// disassembly is not taken for a placeholder. With rt 9 and shamt 4, "($RT << $SAu)" becomes
// "(ctx.r[9] << 4u)".
void expand(std::ostream& out, std::string_view text, const Instruction& insn) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t dollar = text.find('$', i);
        // With no dollar sign left the count is huge, and substr cuts it to the rest of the text,
        // so the tail is written before the return.
        out << text.substr(i, dollar - i);
        if (dollar == std::string_view::npos) return;
        std::size_t end = dollar + 1;
        while (end < text.size() && is_placeholder_char(text[end])) ++end;
        out << placeholder_value(text.substr(dollar + 1, end - dollar - 1), insn);
        i = end;
    }
}

}  // namespace

// For reading only: the 0u of register 0 cannot be assigned to, so single_insn spells out its
// destination itself.
std::string reg_expr(u8 reg) { return reg == 0 ? std::string("0u") : "ctx.r[" + std::to_string(reg) + "]"; }

// Ten characters, the suffix and the terminator take 12 of the 16 bytes. The suffix keeps small
// constants unsigned too: a bare 0x00000010 would be an int in the generated arithmetic.
std::string hex_literal(u32 value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08Xu", value);
    return buffer;
}

// The zero padding gives an address one spelling, so a label and the goto that names it match:
// 0x10 is always 00000010.
std::string hex8(u32 value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", value);
    return buffer;
}

// Must follow the same cases as single_insn. The function emitter uses the answer to find the last
// statement of a body; a wrong true could leave a label directly before the closing brace, without
// the empty statement it needs. For example, addu with rd 0 yields false, since its comment line
// is no statement.
bool writes_statement(const Instruction& insn) {
    const Form& form = form_of(insn.op);
    switch (form.dest) {
    case Dest::none: return false;
    case Dest::rd: return insn.rd != 0;
    case Dest::rt: return insn.rt != 0;
    case Dest::statement: return true;
    }
    return false;
}

// The disassembly line comes first and is written even when the result is dropped, so the listing
// still shows the instruction.
void single_insn(std::ostream& out, const Instruction& insn, std::string_view indent, bool comments) {
    if (comments) out << indent << "// 0x" << hex8(insn.address) << ": " << formats::disassemble(insn) << "\n";
    const Form& form = form_of(insn.op);
    switch (form.dest) {
    case Dest::none:
        return;
    case Dest::rd:
    case Dest::rt: {
        const u8 reg = form.dest == Dest::rd ? insn.rd : insn.rt;
        if (reg == 0) return;
        // The cast makes the stream print a number, not a character. For addiu with rt 4, rs 29
        // and simm -8 the line reads ctx.r[4] = (ctx.r[29] + static_cast<u32>(-8)); and the
        // unsigned sum wraps to a subtraction of 8.
        out << indent << "ctx.r[" << static_cast<unsigned>(reg) << "] = ";
        expand(out, form.text, insn);
        out << ";\n";
        return;
    }
    case Dest::statement:
        out << indent;
        expand(out, form.text, insn);
        out << "\n";
        return;
    }
}

}  // namespace velko3::recomp
