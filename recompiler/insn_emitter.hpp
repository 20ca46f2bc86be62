#pragma once
// One C++ statement per guest instruction that is no branch or jump, and the text routines
// that every generated line uses.
#include <ostream>
#include <string>
#include <string_view>

#include "common/types.hpp"
#include "formats/instruction.hpp"

namespace velko3::recomp {

// "0u" for register 0, which always reads zero; "ctx.r[N]" otherwise.
std::string reg_expr(u8 reg);
// "0x%08Xu": an address or constant literal of the generated code.
std::string hex_literal(u32 value);
// "%08X": the address part of generated function and label names.
std::string hex8(u32 value);
// Writes the optional disassembly comment line and the statement, each line after `indent`.
void single_insn(std::ostream& out, const formats::Instruction& insn, std::string_view indent, bool comments);
// Whether single_insn writes a statement for the instruction, not only its comment line.
bool writes_statement(const formats::Instruction& insn);

}  // namespace velko3::recomp
