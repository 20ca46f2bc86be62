#include "runtime/interpreter.hpp"

#include <cstring>
#include <iterator>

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

// Every opcode in the order of the Opcode enumeration, each with its kind: a plain instruction,
// a branch or jump (which runs with its delay slot), or the invalid one.
#define VELKO3_INTERP_OPCODES(X)                                                                          \
    X(invalid, INVALID) X(nop, PLAIN) X(sll, PLAIN) X(srl, PLAIN) X(sra, PLAIN) X(sllv, PLAIN)             \
    X(srlv, PLAIN) X(srav, PLAIN) X(jr, BRANCH) X(jalr, BRANCH) X(syscall, PLAIN) X(break_, PLAIN)         \
    X(mfhi, PLAIN) X(mthi, PLAIN) X(mflo, PLAIN) X(mtlo, PLAIN) X(mult, PLAIN) X(multu, PLAIN)             \
    X(div, PLAIN) X(divu, PLAIN) X(add, PLAIN) X(addu, PLAIN) X(sub, PLAIN) X(subu, PLAIN) X(and_, PLAIN)  \
    X(or_, PLAIN) X(xor_, PLAIN) X(nor, PLAIN) X(slt, PLAIN) X(sltu, PLAIN) X(bltz, BRANCH)                \
    X(bgez, BRANCH) X(bltzal, BRANCH) X(bgezal, BRANCH) X(j, BRANCH) X(jal, BRANCH) X(beq, BRANCH)         \
    X(bne, BRANCH) X(blez, BRANCH) X(bgtz, BRANCH) X(addi, PLAIN) X(addiu, PLAIN) X(slti, PLAIN)           \
    X(sltiu, PLAIN) X(andi, PLAIN) X(ori, PLAIN) X(xori, PLAIN) X(lui, PLAIN) X(lb, PLAIN) X(lh, PLAIN)    \
    X(lwl, PLAIN) X(lw, PLAIN) X(lbu, PLAIN) X(lhu, PLAIN) X(lwr, PLAIN) X(sb, PLAIN) X(sh, PLAIN)         \
    X(swl, PLAIN) X(sw, PLAIN) X(swr, PLAIN) X(lwc2, PLAIN) X(swc2, PLAIN) X(mfc0, PLAIN) X(mtc0, PLAIN)   \
    X(rfe, PLAIN) X(mfc2, PLAIN) X(cfc2, PLAIN) X(mtc2, PLAIN) X(ctc2, PLAIN) X(cop2, PLAIN)

#define VELKO3_INTERP_LISTED(name, kind) Opcode::name,
constexpr Opcode kListedOpcodes[] = {VELKO3_INTERP_OPCODES(VELKO3_INTERP_LISTED)};
#undef VELKO3_INTERP_LISTED

constexpr bool opcodes_listed_in_order() {
    if (std::size(kListedOpcodes) != formats::kOpcodeCount) return false;
    for (u32 i = 0; i < formats::kOpcodeCount; ++i) {
        if (static_cast<u32>(kListedOpcodes[i]) != i) return false;
    }
    return true;
}
static_assert(opcodes_listed_in_order(), "the handler table is indexed by Opcode");

// What one instruction that is no branch or jump does, at `address`.
template <Opcode kOp>
VELKO3_INTERP_INLINE void execute_op(Machine& m, const Decoded& d, u32 address) {
    CpuContext& ctx = m.ctx;
    auto& r = ctx.r;
    const u32 rs = r[d.rs];
    const u32 rt_value = r[d.rt];
    const u32 imm = d.operand;
    const u32 ea = rs + imm;
    u32& rd = r[d.rd];
    u32& rt_reg = r[d.rt];
    Bus& bus = m.rt.bus;
    using enum Opcode;

    if constexpr (kOp == nop) {
    } else if constexpr (kOp == sll) { rd = rt_value << imm;
    } else if constexpr (kOp == srl) { rd = rt_value >> imm;
    } else if constexpr (kOp == sra) { rd = static_cast<u32>(static_cast<s32>(rt_value) >> imm);
    } else if constexpr (kOp == sllv) { rd = rt_value << (rs & 31);
    } else if constexpr (kOp == srlv) { rd = rt_value >> (rs & 31);
    } else if constexpr (kOp == srav) { rd = static_cast<u32>(static_cast<s32>(rt_value) >> (rs & 31));
    } else if constexpr (kOp == syscall) {
        m.bios.syscall(ctx, m.rt, address);
        m.after_call_out();
    } else if constexpr (kOp == break_) { ctx.stop(StopReason::break_instruction);
    } else if constexpr (kOp == mfhi) { rd = ctx.hi;
    } else if constexpr (kOp == mflo) { rd = ctx.lo;
    } else if constexpr (kOp == mthi) { ctx.hi = rs;
    } else if constexpr (kOp == mtlo) { ctx.lo = rs;
    } else if constexpr (kOp == mult) { set_hi_lo(ctx, mips::multiply_signed(rs, rt_value));
    } else if constexpr (kOp == multu) { set_hi_lo(ctx, mips::multiply_unsigned(rs, rt_value));
    } else if constexpr (kOp == div) { Runtime::mips_div(ctx, static_cast<s32>(rs), static_cast<s32>(rt_value));
    } else if constexpr (kOp == divu) { Runtime::mips_divu(ctx, rs, rt_value);
    } else if constexpr (kOp == add || kOp == addu) { rd = rs + rt_value;
    } else if constexpr (kOp == sub || kOp == subu) { rd = rs - rt_value;
    } else if constexpr (kOp == and_) { rd = rs & rt_value;
    } else if constexpr (kOp == or_) { rd = rs | rt_value;
    } else if constexpr (kOp == xor_) { rd = rs ^ rt_value;
    } else if constexpr (kOp == nor) { rd = ~(rs | rt_value);
    } else if constexpr (kOp == slt) { rd = static_cast<s32>(rs) < static_cast<s32>(rt_value) ? 1 : 0;
    } else if constexpr (kOp == sltu) { rd = rs < rt_value ? 1 : 0;
    } else if constexpr (kOp == addi || kOp == addiu) { rt_reg = rs + imm;
    } else if constexpr (kOp == slti) { rt_reg = static_cast<s32>(rs) < static_cast<s32>(imm) ? 1 : 0;
    } else if constexpr (kOp == sltiu) { rt_reg = rs < imm ? 1 : 0;
    } else if constexpr (kOp == andi) { rt_reg = rs & imm;
    } else if constexpr (kOp == ori) { rt_reg = rs | imm;
    } else if constexpr (kOp == xori) { rt_reg = rs ^ imm;
    } else if constexpr (kOp == lui) { rt_reg = imm;
    } else if constexpr (kOp == lb) { rt_reg = static_cast<u32>(static_cast<s32>(static_cast<s8>(bus.read8(ea))));
    } else if constexpr (kOp == lbu) { rt_reg = bus.read8(ea);
    } else if constexpr (kOp == lh) { rt_reg = static_cast<u32>(static_cast<s32>(static_cast<s16>(bus.read16(ea))));
    } else if constexpr (kOp == lhu) { rt_reg = bus.read16(ea);
    } else if constexpr (kOp == lw) { rt_reg = bus.read32(ea);
    } else if constexpr (kOp == lwl) { rt_reg = m.rt.mips_lwl(ctx, ea, rt_value);
    } else if constexpr (kOp == lwr) { rt_reg = m.rt.mips_lwr(ctx, ea, rt_value);
    } else if constexpr (kOp == sb) { bus.write8(ea, static_cast<u8>(rt_value));
    } else if constexpr (kOp == sh) { bus.write16(ea, static_cast<u16>(rt_value));
    } else if constexpr (kOp == sw) { bus.write32(ea, rt_value);
    } else if constexpr (kOp == swl) { m.rt.mips_swl(ctx, ea, rt_value);
    } else if constexpr (kOp == swr) { m.rt.mips_swr(ctx, ea, rt_value);
    } else if constexpr (kOp == lwc2) { ctx.gte.write_data(d.rt, bus.read32(ea));
    } else if constexpr (kOp == swc2) { bus.write32(ea, ctx.gte.read_data(d.rt));
    } else if constexpr (kOp == mfc0) { rt_reg = ctx.cop0[d.rd];
    } else if constexpr (kOp == mtc0) { ctx.cop0[d.rd] = rt_value;
    } else if constexpr (kOp == rfe) { m.rt.cop0_rfe(ctx);
    } else if constexpr (kOp == mfc2) { rt_reg = ctx.gte.read_data(d.rd);
    } else if constexpr (kOp == cfc2) { rt_reg = ctx.gte.read_ctrl(d.rd);
    } else if constexpr (kOp == mtc2) { ctx.gte.write_data(d.rd, rt_value);
    } else if constexpr (kOp == ctc2) { ctx.gte.write_ctrl(d.rd, rt_value);
    } else if constexpr (kOp == cop2) { ctx.gte.execute(imm);
    } else {
        static_assert(kOp == invalid, "every plain opcode has its meaning above");
        m.rt.handle_invalid_instruction(ctx, d.word, address);
    }
    r[0] = 0;
}

template <Opcode kOp>
VELKO3_INTERP_INLINE u32 step_branch(Machine& m, const Decoded& d, u32 pc);

// One instruction at `address`. In a step (kInSlot false) a branch or jump runs with its delay
// slot; in a delay slot a branch or jump is invalid. Returns where the step goes on.
template <bool kInSlot>
VELKO3_INTERP_INLINE u32 execute_decoded(Machine& m, const Decoded& d, u32 address) {
#define VELKO3_INTERP_CASE_PLAIN(name) \
    case Opcode::name: execute_op<Opcode::name>(m, d, address); break;
#define VELKO3_INTERP_CASE_INVALID(name) VELKO3_INTERP_CASE_PLAIN(name)
#define VELKO3_INTERP_CASE_BRANCH(name)                                    \
    case Opcode::name:                                                     \
        if constexpr (kInSlot) {                                           \
            execute_op<Opcode::invalid>(m, d, address);                    \
            break;                                                         \
        } else {                                                           \
            return step_branch<Opcode::name>(m, d, address);              \
        }
#define VELKO3_INTERP_CASE(name, kind) VELKO3_INTERP_CASE_##kind(name)

    switch (d.op) {
    VELKO3_INTERP_OPCODES(VELKO3_INTERP_CASE)
    default: execute_op<Opcode::invalid>(m, d, address); break;
    }
#undef VELKO3_INTERP_CASE
#undef VELKO3_INTERP_CASE_BRANCH
#undef VELKO3_INTERP_CASE_INVALID
#undef VELKO3_INTERP_CASE_PLAIN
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

// Up to `steps` steps from ctx.pc, the same steps as step_at takes, until the run halts or
// returns to `to`; returns how many ran. Each handler ends with a dispatch of its own, so the
// host predicts each instruction's successor from the instruction itself.
u64 run_steps(Machine& m, u64 steps, ReturnPoint to) {
#define VELKO3_INTERP_LABEL(name, kind) &&op_##name,
    static void* const kHandlers[] = {VELKO3_INTERP_OPCODES(VELKO3_INTERP_LABEL)};
#undef VELKO3_INTERP_LABEL
    CpuContext& ctx = m.ctx;
    PageView& view = m.view;
    u32 pc = ctx.pc;
    u64 left = steps;
    Decoded* d = nullptr;
    Decoded scratch;
    u32 word = 0;

    // The next step from pc: within the page of the last fetch its entry, checked against RAM,
    // is dispatched at once; anything else takes the path step_at takes.
#define VELKO3_INTERP_NEXT()                                                                  \
    do {                                                                                      \
        ctx.pc = pc;                                                                          \
        if (left == 0 || ctx.halted || (pc == to.address && has_returned(ctx, to))) goto end; \
        --left;                                                                               \
        if ((pc >> kPageShift) != view.guest_page) goto other_page;                           \
        d = &view.entries[(pc >> 2) & (kPageWords - 1)];                                      \
        std::memcpy(&word, view.ram + (pc & (kPageBytes - 4)), sizeof word);                  \
        if (d->word != word) *d = decode(word);                                               \
        m.tick();                                                                             \
        goto* kHandlers[static_cast<u32>(d->op)];                                             \
    } while (0)

#define VELKO3_INTERP_HANDLER_PLAIN(name)          \
    op_##name:                                     \
    execute_op<Opcode::name>(m, *d, pc);           \
    pc += 4;                                       \
    VELKO3_INTERP_NEXT();
#define VELKO3_INTERP_HANDLER_INVALID(name) VELKO3_INTERP_HANDLER_PLAIN(name)
#define VELKO3_INTERP_HANDLER_BRANCH(name)         \
    op_##name:                                     \
    pc = step_branch<Opcode::name>(m, *d, pc);     \
    VELKO3_INTERP_NEXT();
#define VELKO3_INTERP_HANDLER(name, kind) VELKO3_INTERP_HANDLER_##kind(name)

    VELKO3_INTERP_NEXT();
    VELKO3_INTERP_OPCODES(VELKO3_INTERP_HANDLER)

other_page:
    if (mask_address(pc) < kVectorArea) {
        if (m.native && BiosHle::is_vector(pc) && !m.native->count_dispatch(ctx)) VELKO3_INTERP_NEXT();
        if (m.bios.call_vector(ctx, m.rt, pc)) {
            m.after_call_out();
            pc = ctx.r[kRegRa];
            VELKO3_INTERP_NEXT();
        }
    }
    d = const_cast<Decoded*>(&fetch(m, pc, scratch));
    m.tick();
    goto* kHandlers[static_cast<u32>(d->op)];

#undef VELKO3_INTERP_HANDLER
#undef VELKO3_INTERP_HANDLER_BRANCH
#undef VELKO3_INTERP_HANDLER_INVALID
#undef VELKO3_INTERP_HANDLER_PLAIN
#undef VELKO3_INTERP_NEXT
end:
    return steps - left;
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
        const u64 done = run_steps(m, burst, to);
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
