#include "runtime/interpreter.hpp"

#include <cstring>

#include "common/log.hpp"
#include "formats/instruction.hpp"
#include "formats/mips_semantics.hpp"
#include "runtime/machine.hpp"

// The hot loop is one function: fetching, the step and the instruction's case are inlined into
// it, and each branch is its own case with its condition known at compile time.
#define VELKO3_INTERP_INLINE [[gnu::always_inline]] inline

namespace velko3::runtime {
namespace {

using formats::Instruction;
using formats::Opcode;

constexpr u64 kTickInterval = 256;
constexpr u32 kPageShift = 12;
constexpr u32 kPageBytes = 1u << kPageShift;
constexpr u32 kPageWords = kPageBytes / 4;
constexpr u32 kPageCount = kRamSize >> kPageShift;
// The BIOS vectors live below this RAM address; steps there take the path that serves them.
constexpr u32 kVectorArea = 0x100;

// An instruction with the one immediate its operation uses made ready: the shift amount, the
// zero- or sign-extended immediate, lui's shifted value, the jump field or the GTE command.
// Nothing in it depends on the address it was fetched from, so a RAM word and its mirrors share
// one entry.
struct Decoded {
    u32 word;
    Opcode op;
    u8 rs;
    u8 rt;
    u8 rd;
    u32 operand;
};

u32 operand_of(const Instruction& in) {
    switch (in.op) {
    case Opcode::sll: case Opcode::srl: case Opcode::sra: return in.shamt;
    case Opcode::andi: case Opcode::ori: case Opcode::xori: return in.imm;
    case Opcode::lui: return u32{in.imm} << 16;
    case Opcode::j: case Opcode::jal: return in.jump_field;
    case Opcode::cop2: return in.gte_command;
    default: return static_cast<u32>(static_cast<s32>(in.simm));
    }
}

Decoded decode(u32 word) {
    const Instruction in = formats::decode_instruction(word, 0);
    return Decoded{word, in.op, in.rs, in.rt, in.rd, operand_of(in)};
}

struct DecodedPage {
    Decoded entries[kPageWords];
};

constexpr u32 kNoPage = ~0u;  // no guest address has this page number

// The page of decoded entries and of RAM that the last fetch used, by its guest address, so
// fetches that stay in it need no segment or page lookup.
struct PageView {
    u32 guest_page = kNoPage;
    Decoded* entries = nullptr;
    const u8* ram = nullptr;
};

}  // namespace

struct DecodedCache {
    std::unique_ptr<DecodedPage> pages[kPageCount];

    // Every entry starts as the decoding of word 0, so a fresh page is already consistent.
    DecodedPage& new_page(u32 index) {
        static const Decoded zero = decode(0);
        pages[index] = std::make_unique<DecodedPage>();
        for (Decoded& d : pages[index]->entries) d = zero;
        return *pages[index];
    }

    // Outside RAM's first mirror an instruction is read through the bus and decoded at every fetch.
    [[gnu::noinline]] static const Decoded& fetch_uncached(Bus& bus, u32 address, Decoded& scratch) {
        scratch = decode(bus.read32(address));
        return scratch;
    }

    // Points `view` at the page of RAM that `address` lies in; false outside RAM's first mirror.
    // Page 0, which holds the BIOS vectors, is never kept in the view, so every step there
    // passes the vector test.
    [[gnu::noinline]] bool enter_page(Bus& bus, u32 address, PageView& view) {
        const u32 a = mask_address(address);
        if (a >= kRamSize) return false;
        const u32 index = a >> kPageShift;
        DecodedPage& page = pages[index] ? *pages[index] : new_page(index);
        view.entries = page.entries;
        view.ram = bus.ram.data() + (a & ~(kPageBytes - 1));
        view.guest_page = index == 0 ? kNoPage : address >> kPageShift;
        return true;
    }
};

namespace {

// Everything one step works with.
struct Machine {
    CpuContext& ctx;
    Runtime& rt;
    BiosHle& bios;
    Runtime* native;
    DecodedCache& cache;
    // ctx.loop_ticks, kept in a register: each step stores it instead of incrementing memory,
    // so consecutive steps do not wait on each other's store.
    u64 ticks;
    PageView view{};

    Machine(CpuContext& c, Runtime& r, BiosHle& b, Runtime* n, DecodedCache& dc)
        : ctx(c), rt(r), bios(b), native(n), cache(dc), ticks(c.loop_ticks) {}

    void tick() { ctx.loop_ticks = ++ticks; }
    // What ran outside the interpreter may have run guest code that moved the tick count, and
    // may have changed RAM's place: both are taken afresh.
    void after_call_out() {
        ticks = ctx.loop_ticks;
        view.guest_page = kNoPage;
    }
};

// The decoded instruction at `address`, checked against the word RAM holds now.
VELKO3_INTERP_INLINE const Decoded& fetch(Machine& m, u32 address, Decoded& scratch) {
    PageView& view = m.view;
    if ((address >> kPageShift) != view.guest_page && !m.cache.enter_page(m.rt.bus, address, view))
        return DecodedCache::fetch_uncached(m.rt.bus, address, scratch);
    Decoded& d = view.entries[(address >> 2) & (kPageWords - 1)];
    u32 word;
    std::memcpy(&word, view.ram + (address & (kPageBytes - 4)), sizeof word);
    if (d.word != word) d = decode(word);
    return d;
}

void set_hi_lo(CpuContext& ctx, mips::HiLo result) {
    ctx.hi = result.hi;
    ctx.lo = result.lo;
}

template <Opcode kOp>
VELKO3_INTERP_INLINE u32 step_branch(Machine& m, const Decoded& d, u32 pc);

// One instruction at `address`. In a step (kInSlot false) a branch or jump runs with its delay
// slot; in a delay slot a branch or jump is invalid. Returns where the step goes on.
template <bool kInSlot>
VELKO3_INTERP_INLINE u32 execute_decoded(Machine& m, const Decoded& d, u32 address) {
    CpuContext& ctx = m.ctx;
    auto& r = ctx.r;
    const u32 rs = r[d.rs];
    const u32 rt_value = r[d.rt];
    const u32 imm = d.operand;
    const u32 ea = rs + imm;
    u32& rd = r[d.rd];
    u32& rt_reg = r[d.rt];
    Bus& bus = m.rt.bus;

#define VELKO3_BRANCH_CASE(name)                        \
    case Opcode::name:                                  \
        if constexpr (kInSlot) {                        \
            m.rt.handle_invalid_instruction(ctx, d.word, address); \
            break;                                      \
        } else {                                        \
            return step_branch<Opcode::name>(m, d, address); \
        }

    switch (d.op) {
    case Opcode::nop: break;
    case Opcode::sll: rd = rt_value << imm; break;
    case Opcode::srl: rd = rt_value >> imm; break;
    case Opcode::sra: rd = static_cast<u32>(static_cast<s32>(rt_value) >> imm); break;
    case Opcode::sllv: rd = rt_value << (rs & 31); break;
    case Opcode::srlv: rd = rt_value >> (rs & 31); break;
    case Opcode::srav: rd = static_cast<u32>(static_cast<s32>(rt_value) >> (rs & 31)); break;
    case Opcode::syscall:
        m.bios.syscall(ctx, m.rt, address);
        m.after_call_out();
        break;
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
    case Opcode::addi: case Opcode::addiu: rt_reg = rs + imm; break;
    case Opcode::slti: rt_reg = static_cast<s32>(rs) < static_cast<s32>(imm) ? 1 : 0; break;
    case Opcode::sltiu: rt_reg = rs < imm ? 1 : 0; break;
    case Opcode::andi: rt_reg = rs & imm; break;
    case Opcode::ori: rt_reg = rs | imm; break;
    case Opcode::xori: rt_reg = rs ^ imm; break;
    case Opcode::lui: rt_reg = imm; break;
    case Opcode::lb: rt_reg = static_cast<u32>(static_cast<s32>(static_cast<s8>(bus.read8(ea)))); break;
    case Opcode::lbu: rt_reg = bus.read8(ea); break;
    case Opcode::lh: rt_reg = static_cast<u32>(static_cast<s32>(static_cast<s16>(bus.read16(ea)))); break;
    case Opcode::lhu: rt_reg = bus.read16(ea); break;
    case Opcode::lw: rt_reg = bus.read32(ea); break;
    case Opcode::lwl: rt_reg = m.rt.mips_lwl(ctx, ea, rt_value); break;
    case Opcode::lwr: rt_reg = m.rt.mips_lwr(ctx, ea, rt_value); break;
    case Opcode::sb: bus.write8(ea, static_cast<u8>(rt_value)); break;
    case Opcode::sh: bus.write16(ea, static_cast<u16>(rt_value)); break;
    case Opcode::sw: bus.write32(ea, rt_value); break;
    case Opcode::swl: m.rt.mips_swl(ctx, ea, rt_value); break;
    case Opcode::swr: m.rt.mips_swr(ctx, ea, rt_value); break;
    case Opcode::lwc2: ctx.gte.write_data(d.rt, bus.read32(ea)); break;
    case Opcode::swc2: bus.write32(ea, ctx.gte.read_data(d.rt)); break;
    case Opcode::mfc0: rt_reg = ctx.cop0[d.rd]; break;
    case Opcode::mtc0: ctx.cop0[d.rd] = rt_value; break;
    case Opcode::rfe: m.rt.cop0_rfe(ctx); break;
    case Opcode::mfc2: rt_reg = ctx.gte.read_data(d.rd); break;
    case Opcode::cfc2: rt_reg = ctx.gte.read_ctrl(d.rd); break;
    case Opcode::mtc2: ctx.gte.write_data(d.rd, rt_value); break;
    case Opcode::ctc2: ctx.gte.write_ctrl(d.rd, rt_value); break;
    case Opcode::cop2: ctx.gte.execute(imm); break;
    VELKO3_BRANCH_CASE(jr)
    VELKO3_BRANCH_CASE(jalr)
    VELKO3_BRANCH_CASE(bltz)
    VELKO3_BRANCH_CASE(bgez)
    VELKO3_BRANCH_CASE(bltzal)
    VELKO3_BRANCH_CASE(bgezal)
    VELKO3_BRANCH_CASE(j)
    VELKO3_BRANCH_CASE(jal)
    VELKO3_BRANCH_CASE(beq)
    VELKO3_BRANCH_CASE(bne)
    VELKO3_BRANCH_CASE(blez)
    VELKO3_BRANCH_CASE(bgtz)
    default:
        m.rt.handle_invalid_instruction(ctx, d.word, address);
        break;
    }
#undef VELKO3_BRANCH_CASE
    r[0] = 0;
    return address + 4;
}

// A branch or jump with its delay slot. The condition, the target and the link come from the
// register values before the slot runs.
template <Opcode kOp>
VELKO3_INTERP_INLINE u32 step_branch(Machine& m, const Decoded& d, u32 pc) {
    CpuContext& ctx = m.ctx;
    const u32 rs = ctx.r[d.rs];
    const bool taken = mips::branch_taken(mips::branch_condition(kOp), rs, ctx.r[d.rt]);
    u32 target;
    if constexpr (kOp == Opcode::j || kOp == Opcode::jal) {
        target = Instruction::jump_target(pc, d.operand);
    } else if constexpr (kOp == Opcode::jr || kOp == Opcode::jalr) {
        target = rs;
    } else {
        target = Instruction::branch_target(pc, static_cast<s32>(d.operand));
    }
    if constexpr (mips::links_ra(kOp)) ctx.r[kRegRa] = pc + 8;
    if constexpr (kOp == Opcode::jalr) {
        if (d.rd != 0) ctx.r[d.rd] = pc + 8;
    }

    Decoded scratch;
    execute_decoded<true>(m, fetch(m, pc + 4, scratch), pc + 4);
    m.tick();

    if (!taken) return pc + 8;
    if constexpr (kOp == Opcode::jal || kOp == Opcode::jalr) {
        if (m.native && m.native->has_function(target)) {
            m.native->dispatch(ctx, target);
            m.after_call_out();
            return pc + 8;
        }
    }
    return target;
}

// One step from `pc`, which is ctx.pc; returns the new ctx.pc. The continuation is kept here,
// not in ctx.pc: a native call in the step may run a nested interpreter that moves ctx.pc.
VELKO3_INTERP_INLINE u32 step_at(Machine& m, u32 pc) {
    CpuContext& ctx = m.ctx;
    if ((pc >> kPageShift) != m.view.guest_page && mask_address(pc) < kVectorArea) {
        // A BIOS call counts against the call limit as a dispatch of the vector does in
        // generated code; a guest looping on BIOS calls in interpreted code is stopped the same way.
        if (m.native && BiosHle::is_vector(pc) && !m.native->count_dispatch(ctx)) return pc;
        if (m.bios.call_vector(ctx, m.rt, pc)) {
            m.after_call_out();
            ctx.pc = ctx.r[kRegRa];
            return ctx.pc;
        }
    }
    Decoded scratch;
    const Decoded& d = fetch(m, pc, scratch);
    m.tick();
    const u32 next = execute_decoded<false>(m, d, pc);
    ctx.pc = next;
    return next;
}

}  // namespace

bool has_returned(const CpuContext& ctx, ReturnPoint to) {
    return ctx.pc == to.address && (ctx.r[kRegSp] == to.sp || to.address == kReturnSentinel);
}

Interpreter::Interpreter() : cache_(std::make_unique<DecodedCache>()) {}
Interpreter::~Interpreter() = default;

u64 Interpreter::run(CpuContext& ctx, Runtime& rt, BiosHle& bios, ReturnPoint to, u64 step_limit, Runtime* native) {
    Machine m{ctx, rt, bios, native, *cache_};
    u64 steps = 0;
    for (;;) {
        // Steps up to the next periodic advance or the step limit, whichever comes first.
        u64 burst = native ? kTickInterval - steps % kTickInterval : ~u64{0};
        if (step_limit != 0) {
            if (steps >= step_limit) break;
            if (step_limit - steps < burst) burst = step_limit - steps;
        }
        u64 done = 0;
        u32 pc = ctx.pc;
        while (done < burst && !ctx.halted && !(pc == to.address && has_returned(ctx, to))) {
            pc = step_at(m, pc);
            ++done;
        }
        steps += done;
        if (done < burst) break;
        if (native && steps % kTickInterval == 0) {
            native->interpreter_tick(ctx);
            m.after_call_out();
        }
    }
    return steps;
}

void Interpreter::step(CpuContext& ctx, Runtime& rt, BiosHle& bios, Runtime* native) {
    if (ctx.halted) return;
    Machine m{ctx, rt, bios, native, *cache_};
    step_at(m, ctx.pc);
}

void Interpreter::execute(CpuContext& ctx, Runtime& rt, BiosHle& bios, u32 word, u32 address) {
    Machine m{ctx, rt, bios, nullptr, *cache_};
    execute_decoded<true>(m, decode(word), address);
}

}  // namespace velko3::runtime
