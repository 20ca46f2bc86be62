#include "runtime/interpreter.hpp"

#include "common/log.hpp"
#include "formats/instruction.hpp"
#include "formats/mips_semantics.hpp"
#include "runtime/runtime.hpp"

namespace velko3::runtime {
namespace {

using formats::Instruction;
using formats::Opcode;

constexpr u64 kTickInterval = 256;

// The condition and target, from the register values before the delay slot.
bool branch_taken(const Instruction& in, const CpuContext& ctx) {
    return mips::branch_taken(mips::branch_condition(in.op), ctx.r[in.rs], ctx.r[in.rt]);
}

void set_hi_lo(CpuContext& ctx, mips::HiLo result) {
    ctx.hi = result.hi;
    ctx.lo = result.lo;
}

u32 branch_destination(const Instruction& in, const CpuContext& ctx) {
    switch (in.op) {
    case Opcode::j: case Opcode::jal: return in.jump_target();
    case Opcode::jr: case Opcode::jalr: return ctx.r[in.rs];
    default: return in.branch_target();
    }
}

}  // namespace

bool has_returned(const CpuContext& ctx, ReturnPoint to) {
    return ctx.pc == to.address && (ctx.r[kRegSp] == to.sp || to.address == kReturnSentinel);
}

u64 Interpreter::run(CpuContext& ctx, Runtime& rt, BiosHle& bios, ReturnPoint to, u64 step_limit, Runtime* native) {
    u64 steps = 0;
    while (!ctx.halted && !has_returned(ctx, to)) {
        if (step_limit != 0 && steps >= step_limit) break;
        step(ctx, rt, bios, native);
        ++steps;
        if (native && steps % kTickInterval == 0) native->interpreter_tick(ctx);
    }
    return steps;
}

void Interpreter::step(CpuContext& ctx, Runtime& rt, BiosHle& bios, Runtime* native) {
    if (ctx.halted) return;
    // A BIOS call counts against the call limit as a dispatch of the vector does in generated
    // code; a guest looping on BIOS calls in interpreted code is stopped the same way.
    if (native && BiosHle::is_vector(ctx.pc) && !native->count_dispatch(ctx)) return;
    if (bios.call_vector(ctx, rt, ctx.pc)) {
        ctx.pc = ctx.r[kRegRa];
        return;
    }
    // The continuation is kept here, not in ctx.pc: a native call below may run a nested
    // interpreter that moves ctx.pc.
    const u32 pc = ctx.pc;
    const Instruction in = formats::decode_instruction(rt.bus.read32(pc), pc);
    ++ctx.loop_ticks;
    if (!in.has_delay_slot()) {
        execute(ctx, rt, bios, in.word, pc);
        ctx.pc = pc + 4;
        return;
    }

    const bool taken = branch_taken(in, ctx);
    const u32 target = branch_destination(in, ctx);
    if (mips::links_ra(in.op)) ctx.r[kRegRa] = pc + 8;
    if (in.op == Opcode::jalr && in.rd != 0) ctx.r[in.rd] = pc + 8;

    execute(ctx, rt, bios, rt.bus.read32(pc + 4), pc + 4);
    ++ctx.loop_ticks;

    if (!taken) {
        ctx.pc = pc + 8;
    } else if ((in.op == Opcode::jal || in.op == Opcode::jalr) && native && native->has_function(target)) {
        native->dispatch(ctx, target);
        ctx.pc = pc + 8;
    } else {
        ctx.pc = target;
    }
}

void Interpreter::execute(CpuContext& ctx, Runtime& rt, BiosHle& bios, u32 word, u32 address) {
    const Instruction in = formats::decode_instruction(word, address);
    auto& r = ctx.r;
    const u32 rs = r[in.rs];
    const u32 rt_value = r[in.rt];
    const u32 simm = static_cast<u32>(static_cast<s32>(in.simm));
    const u32 zimm = in.imm;
    const u32 ea = rs + simm;
    u32& rd = r[in.rd];
    u32& rt_reg = r[in.rt];
    Bus& bus = rt.bus;

    switch (in.op) {
    case Opcode::nop: break;
    case Opcode::sll: rd = rt_value << in.shamt; break;
    case Opcode::srl: rd = rt_value >> in.shamt; break;
    case Opcode::sra: rd = static_cast<u32>(static_cast<s32>(rt_value) >> in.shamt); break;
    case Opcode::sllv: rd = rt_value << (rs & 31); break;
    case Opcode::srlv: rd = rt_value >> (rs & 31); break;
    case Opcode::srav: rd = static_cast<u32>(static_cast<s32>(rt_value) >> (rs & 31)); break;
    case Opcode::syscall: bios.syscall(ctx, rt, address); break;
    case Opcode::break_: ctx.stop(StopReason::break_instruction); break;
    case Opcode::mfhi: rd = ctx.hi; break;
    case Opcode::mflo: rd = ctx.lo; break;
    case Opcode::mthi: ctx.hi = rs; break;
    case Opcode::mtlo: ctx.lo = rs; break;
    case Opcode::mult: set_hi_lo(ctx, mips::multiply_signed(rs, rt_value)); break;
    case Opcode::multu: set_hi_lo(ctx, mips::multiply_unsigned(rs, rt_value)); break;
    case Opcode::div: Runtime::mips_div(ctx, static_cast<s32>(rs), static_cast<s32>(rt_value)); break;
    case Opcode::divu: Runtime::mips_divu(ctx, rs, rt_value); break;
    case Opcode::add: case Opcode::addu: rd = rs + rt_value; break;
    case Opcode::sub: case Opcode::subu: rd = rs - rt_value; break;
    case Opcode::and_: rd = rs & rt_value; break;
    case Opcode::or_: rd = rs | rt_value; break;
    case Opcode::xor_: rd = rs ^ rt_value; break;
    case Opcode::nor: rd = ~(rs | rt_value); break;
    case Opcode::slt: rd = static_cast<s32>(rs) < static_cast<s32>(rt_value) ? 1 : 0; break;
    case Opcode::sltu: rd = rs < rt_value ? 1 : 0; break;
    case Opcode::addi: case Opcode::addiu: rt_reg = rs + simm; break;
    case Opcode::slti: rt_reg = static_cast<s32>(rs) < static_cast<s32>(simm) ? 1 : 0; break;
    case Opcode::sltiu: rt_reg = rs < simm ? 1 : 0; break;
    case Opcode::andi: rt_reg = rs & zimm; break;
    case Opcode::ori: rt_reg = rs | zimm; break;
    case Opcode::xori: rt_reg = rs ^ zimm; break;
    case Opcode::lui: rt_reg = zimm << 16; break;
    case Opcode::lb: rt_reg = static_cast<u32>(static_cast<s32>(static_cast<s8>(bus.read8(ea)))); break;
    case Opcode::lbu: rt_reg = bus.read8(ea); break;
    case Opcode::lh: rt_reg = static_cast<u32>(static_cast<s32>(static_cast<s16>(bus.read16(ea)))); break;
    case Opcode::lhu: rt_reg = bus.read16(ea); break;
    case Opcode::lw: rt_reg = bus.read32(ea); break;
    case Opcode::lwl: rt_reg = rt.mips_lwl(ctx, ea, rt_value); break;
    case Opcode::lwr: rt_reg = rt.mips_lwr(ctx, ea, rt_value); break;
    case Opcode::sb: bus.write8(ea, static_cast<u8>(rt_value)); break;
    case Opcode::sh: bus.write16(ea, static_cast<u16>(rt_value)); break;
    case Opcode::sw: bus.write32(ea, rt_value); break;
    case Opcode::swl: rt.mips_swl(ctx, ea, rt_value); break;
    case Opcode::swr: rt.mips_swr(ctx, ea, rt_value); break;
    case Opcode::lwc2: ctx.gte.write_data(in.rt, bus.read32(ea)); break;
    case Opcode::swc2: bus.write32(ea, ctx.gte.read_data(in.rt)); break;
    case Opcode::mfc0: rt_reg = ctx.cop0[in.rd]; break;
    case Opcode::mtc0: ctx.cop0[in.rd] = rt_value; break;
    case Opcode::rfe: rt.cop0_rfe(ctx); break;
    case Opcode::mfc2: rt_reg = ctx.gte.read_data(in.rd); break;
    case Opcode::cfc2: rt_reg = ctx.gte.read_ctrl(in.rd); break;
    case Opcode::mtc2: ctx.gte.write_data(in.rd, rt_value); break;
    case Opcode::ctc2: ctx.gte.write_ctrl(in.rd, rt_value); break;
    case Opcode::cop2: ctx.gte.execute(in.gte_command); break;
    default:
        rt.handle_invalid_instruction(ctx, word, address);
        break;
    }
    r[0] = 0;
}

}  // namespace velko3::runtime
