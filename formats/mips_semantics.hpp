#pragma once
// What the R3000 instructions mean where more than a one-line expression is involved: the
// branch conditions, which instructions link, the divide unit's corner results and the merges of
// the unaligned loads and stores. The interpreter executes these functions; the emitter writes
// the branch conditions as the text beside them, so the two cannot drift apart.
#include "common/types.hpp"
#include "formats/instruction.hpp"

namespace velko3::mips {

using formats::Opcode;

// ---- branches ----

enum class BranchCondition : u8 { always, less_than_zero, at_least_zero, equal, not_equal, at_most_zero, above_zero };

constexpr BranchCondition branch_condition(Opcode op) {
    switch (op) {
    case Opcode::bltz: case Opcode::bltzal: return BranchCondition::less_than_zero;
    case Opcode::bgez: case Opcode::bgezal: return BranchCondition::at_least_zero;
    case Opcode::beq: return BranchCondition::equal;
    case Opcode::bne: return BranchCondition::not_equal;
    case Opcode::blez: return BranchCondition::at_most_zero;
    case Opcode::bgtz: return BranchCondition::above_zero;
    default: return BranchCondition::always;  // j, jal, jr, jalr
    }
}

// From the register values before the delay slot runs.
constexpr bool branch_taken(BranchCondition condition, u32 rs, u32 rt) {
    const s32 srs = static_cast<s32>(rs);
    switch (condition) {
    case BranchCondition::always: return true;
    case BranchCondition::less_than_zero: return srs < 0;
    case BranchCondition::at_least_zero: return srs >= 0;
    case BranchCondition::equal: return rs == rt;
    case BranchCondition::not_equal: return rs != rt;
    case BranchCondition::at_most_zero: return srs <= 0;
    case BranchCondition::above_zero: return srs > 0;
    }
    return true;
}

// The same condition as generated code spells it, with $RS and $RT for the register expressions.
constexpr const char* branch_condition_text(BranchCondition condition) {
    switch (condition) {
    case BranchCondition::less_than_zero: return "(static_cast<s32>($RS) < 0)";
    case BranchCondition::at_least_zero: return "(static_cast<s32>($RS) >= 0)";
    case BranchCondition::equal: return "($RS == $RT)";
    case BranchCondition::not_equal: return "($RS != $RT)";
    case BranchCondition::at_most_zero: return "(static_cast<s32>($RS) <= 0)";
    case BranchCondition::above_zero: return "(static_cast<s32>($RS) > 0)";
    case BranchCondition::always: return "true";
    }
    return "true";
}

// The conditional branches that write the return address (whether taken or not).
constexpr bool is_linking_branch(Opcode op) { return op == Opcode::bltzal || op == Opcode::bgezal; }
// Everything that writes ra with the address after its delay slot; jalr writes its rd instead.
constexpr bool links_ra(Opcode op) { return op == Opcode::jal || is_linking_branch(op); }

// ---- the divide unit ----

struct HiLo {
    u32 hi = 0;
    u32 lo = 0;
};

// Division by zero and the one overflowing quotient give fixed results and never trap;
// otherwise the quotient truncates toward zero and the remainder takes the dividend's sign.
constexpr HiLo divide_signed(s32 dividend, s32 divisor) {
    const u32 a = static_cast<u32>(dividend);
    if (divisor == 0) return {a, dividend < 0 ? 1u : 0xFFFFFFFFu};
    if (a == 0x80000000u && divisor == -1) return {0, 0x80000000u};
    return {static_cast<u32>(dividend % divisor), static_cast<u32>(dividend / divisor)};
}

constexpr HiLo divide_unsigned(u32 dividend, u32 divisor) {
    if (divisor == 0) return {dividend, 0xFFFFFFFFu};
    return {dividend % divisor, dividend / divisor};
}

constexpr HiLo multiply_signed(u32 a, u32 b) {
    const s64 product = static_cast<s64>(static_cast<s32>(a)) * static_cast<s64>(static_cast<s32>(b));
    return {static_cast<u32>(static_cast<u64>(product) >> 32), static_cast<u32>(product)};
}

constexpr HiLo multiply_unsigned(u32 a, u32 b) {
    const u64 product = u64{a} * u64{b};
    return {static_cast<u32>(product >> 32), static_cast<u32>(product)};
}

// ---- unaligned loads and stores ----
// Little-endian, on the aligned word W at (address & ~3), with s = 8 * (address & 3). A shift by
// 24 - s with s = 24 is a shift by 0.

constexpr u32 lwl_merge(u32 word, u32 old_value, u32 address) {
    const u32 s = 8 * (address & 3);
    return (word << (24 - s)) | (old_value & (0x00FFFFFFu >> s));
}

constexpr u32 lwr_merge(u32 word, u32 old_value, u32 address) {
    const u32 s = 8 * (address & 3);
    return (word >> s) | (old_value & (0xFFFFFF00u << (24 - s)));
}

// The new aligned word that swl and swr write back.
constexpr u32 swl_merge(u32 word, u32 value, u32 address) {
    const u32 s = 8 * (address & 3);
    return (value >> (24 - s)) | (word & (0xFFFFFF00u << s));
}

constexpr u32 swr_merge(u32 word, u32 value, u32 address) {
    const u32 s = 8 * (address & 3);
    return (value << s) | (word & (0x00FFFFFFu >> (24 - s)));
}

}  // namespace velko3::mips
