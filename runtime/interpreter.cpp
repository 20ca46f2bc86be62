#include "runtime/interpreter.hpp"

#include <cstring>
#include <iterator>

#include "common/log.hpp"
#include "formats/instruction.hpp"
#include "formats/mips_semantics.hpp"
#include "runtime/machine.hpp"

// The hot loop is one function with a handler for each opcode, in a step and in a delay slot;
// each instruction's meaning and each branch's condition are inlined into its handlers.
#define VELKO3_INTERP_INLINE [[gnu::always_inline]] inline

namespace velko3::runtime {
namespace {

using formats::Instruction;
using formats::Opcode;

constexpr u64 kTickInterval = 256;
constexpr u32 kPageShift = 12;
constexpr u32 kPageBytes = 1u << kPageShift;
constexpr u32 kPageWords = kPageBytes / 4;
constexpr u32 kPageCount = kGuestRamSize >> kPageShift;
// The BIOS vectors live below this RAM address; steps there take the path that serves them.
constexpr u32 kVectorArea = 0x100;

// Instructions that only compute a register from registers and immediates, by the field they
// write. Aimed at r0 they do nothing, and are decoded as nop.
enum class Destination : u8 { other, rd, rt };

constexpr Destination pure_destination(Opcode op) {
    switch (op) {
    case Opcode::sll: case Opcode::srl: case Opcode::sra: case Opcode::sllv: case Opcode::srlv: case Opcode::srav:
    case Opcode::mfhi: case Opcode::mflo: case Opcode::add: case Opcode::addu: case Opcode::sub: case Opcode::subu:
    case Opcode::and_: case Opcode::or_: case Opcode::xor_: case Opcode::nor: case Opcode::slt: case Opcode::sltu:
        return Destination::rd;
    case Opcode::addi: case Opcode::addiu: case Opcode::slti: case Opcode::sltiu: case Opcode::andi: case Opcode::ori:
    case Opcode::xori: case Opcode::lui:
        return Destination::rt;
    default: return Destination::other;
    }
}

// Instructions that reach outside the interpreter (the BIOS, the stop record, COP0's exception
// state): the tick count and pc are stored for them and taken afresh after them, and the run
// checks for a stop after them. Every other plain instruction touches only registers, the GTE
// and the bus, and never stops a run.
constexpr bool calls_out(Opcode op) {
    return op == Opcode::syscall || op == Opcode::break_ || op == Opcode::rfe || op == Opcode::invalid;
}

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
    const Destination destination = pure_destination(in.op);
    const bool to_zero = (destination == Destination::rd && in.rd == 0) ||
                         (destination == Destination::rt && in.rt == 0);
    return Decoded{word, to_zero ? Opcode::nop : in.op, in.rs, in.rt, in.rd, operand_of(in)};
}

struct DecodedPage {
    Decoded entries[kPageWords];
};

constexpr u32 kNoPage = ~0u;  // no guest address has this page number

// The page of decoded entries and of RAM that the last fetch used, by its guest address, so
// fetches that stay in it need no segment or page lookup. No entries: outside RAM.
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

    // The view of the page of RAM that `address` lies in; one without entries outside RAM's first
    // mirror. Page 0, which holds the BIOS vectors, is never kept as the view's page, so every
    // step there passes the vector test.
    [[gnu::noinline]] PageView view_of(Bus& bus, u32 address) {
        const u32 a = mask_address(address);
        if (a >= kGuestRamSize) return PageView{};
        const u32 index = a >> kPageShift;
        DecodedPage& page = pages[index] ? *pages[index] : new_page(index);
        return PageView{index == 0 ? kNoPage : address >> kPageShift, page.entries,
                        bus.ram.data() + (a & ~(kPageBytes - 1))};
    }
};

namespace {

// What the instructions work with.
struct Machine {
    CpuContext& ctx;
    Runtime& rt;
    BiosHle& bios;
};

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
static_assert(opcodes_listed_in_order(), "the handler tables are indexed by Opcode");

// What one instruction that is no branch or jump does, at `address`.
template <Opcode kOp>
VELKO3_INTERP_INLINE void execute_op(const Machine& m, const Decoded& d, u32 address) {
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
    } else if constexpr (kOp == syscall) { m.bios.syscall(ctx, m.rt, address);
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
    // Pure instructions aimed at r0 were decoded as nop; everything else may have written it.
    if constexpr (pure_destination(kOp) == Destination::other) r[0] = 0;
}

// Where a branch or jump at `pc` goes on after its delay slot, with its link written. The
// condition, the target and the link come from the register values before the slot runs.
template <Opcode kOp>
VELKO3_INTERP_INLINE u32 branch_continuation(CpuContext& ctx, const Decoded& d, u32 pc) {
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
    return taken ? target : pc + 8;
}

// The entry at `address` after a page change: `view` moves to its page; outside RAM the word is
// read through the bus into `scratch` and decoded at every fetch.
VELKO3_INTERP_INLINE Decoded* fetch_entering(DecodedCache& cache, Bus& bus, u32 address, PageView& view,
                                             Decoded& scratch) {
    view = cache.view_of(bus, address);
    if (!view.entries) {
        scratch = decode(bus.read32(address));
        return &scratch;
    }
    Decoded* d = &view.entries[(address >> 2) & (kPageWords - 1)];
    u32 word;
    std::memcpy(&word, view.ram + (address & (kPageBytes - 4)), sizeof word);
    if (d->word != word) *d = decode(word);
    return d;
}

bool returned_at(CpuContext& ctx, u32 pc, ReturnPoint to) {
    ctx.pc = pc;
    return has_returned(ctx, to);
}

// Up to `steps` steps from ctx.pc, each one instruction or a branch or jump with its delay slot,
// until the run halts or returns to `to`; returns how many ran. pc and the tick count live in
// registers and are stored for whatever runs outside the interpreter and at the end. Each
// handler ends with a dispatch of its own, so the host predicts each instruction's successor
// from the instruction itself; a delay slot runs through handlers of its own.
u64 run_steps(const Machine m, DecodedCache& cache, Runtime* native, u64 steps, ReturnPoint to) {
#define VELKO3_INTERP_STEP_LABEL(name, kind) &&step_##name,
#define VELKO3_INTERP_SLOT_LABEL(name, kind) &&slot_##name,
    static void* const kStepHandlers[] = {VELKO3_INTERP_OPCODES(VELKO3_INTERP_STEP_LABEL)};
    static void* const kSlotHandlers[] = {VELKO3_INTERP_OPCODES(VELKO3_INTERP_SLOT_LABEL)};
#undef VELKO3_INTERP_SLOT_LABEL
#undef VELKO3_INTERP_STEP_LABEL
    CpuContext& ctx = m.ctx;
    Bus& bus = m.rt.bus;
    PageView view;
    u32 pc = ctx.pc;
    u64 ticks = ctx.loop_ticks();
    u64 left = steps;
    u32 continuation = 0;    // where the branch whose delay slot runs goes on
    bool call_after = false;  // that branch is a call that generated code may take
    // With no generated function at all no call needs a look-up in the table. Functions are
    // registered only outside the interpreter, so this is taken afresh after each call out.
    bool may_call = native && native->functions.size() != 0;
    Decoded* d = nullptr;
    Decoded scratch;
    u32 word = 0;

#define VELKO3_INTERP_STORE_STATE() \
    ctx.pc = pc;                    \
    ctx.set_loop_ticks(ticks)
    // What ran outside may have run guest code that moved the tick count, may have changed
    // RAM's place and may have registered functions.
#define VELKO3_INTERP_RELOAD_STATE()                           \
    ticks = ctx.loop_ticks();                                  \
    view.guest_page = kNoPage;                                 \
    may_call = native && native->functions.size() != 0

    // The entry at `address` within the view's page, checked against the word RAM holds now.
#define VELKO3_INTERP_FETCH(address, other_page)                                       \
    if (((address) >> kPageShift) != view.guest_page) goto other_page;                 \
    d = &view.entries[((address) >> 2) & (kPageWords - 1)];                            \
    std::memcpy(&word, view.ram + ((address) & (kPageBytes - 4)), sizeof word);        \
    if (d->word != word) *d = decode(word)

#define VELKO3_INTERP_NEXT(may_have_stopped)                                                             \
    do {                                                                                                 \
        if (left == 0 || ((may_have_stopped) && ctx.halted) || (pc == to.address && returned_at(ctx, pc, to))) \
            goto end;                                                                                    \
        --left;                                                                                          \
        VELKO3_INTERP_FETCH(pc, step_other_page);                                                        \
        ++ticks;                                                                                         \
        goto* kStepHandlers[static_cast<u32>(d->op)];                                                    \
    } while (0)

#define VELKO3_INTERP_PLAIN(name, address)                                \
    if constexpr (calls_out(Opcode::name)) { VELKO3_INTERP_STORE_STATE(); } \
    execute_op<Opcode::name>(m, *d, address);                             \
    if constexpr (calls_out(Opcode::name)) { VELKO3_INTERP_RELOAD_STATE(); }

#define VELKO3_INTERP_STEP_PLAIN(name)   \
    step_##name:                         \
    VELKO3_INTERP_PLAIN(name, pc)        \
    pc += 4;                             \
    VELKO3_INTERP_NEXT(calls_out(Opcode::name));
#define VELKO3_INTERP_STEP_INVALID(name) VELKO3_INTERP_STEP_PLAIN(name)
#define VELKO3_INTERP_STEP_BRANCH(name)                                                       \
    step_##name:                                                                              \
    continuation = branch_continuation<Opcode::name>(ctx, *d, pc);                            \
    call_after = (Opcode::name == Opcode::jal || Opcode::name == Opcode::jalr) && may_call;   \
    VELKO3_INTERP_FETCH(pc + 4, slot_other_page);                                             \
    goto* kSlotHandlers[static_cast<u32>(d->op)];

    // The delay slot's own tick comes after it runs. A branch or jump in a delay slot is invalid.
#define VELKO3_INTERP_SLOT_PLAIN(name)          \
    slot_##name:                                \
    VELKO3_INTERP_PLAIN(name, pc + 4)           \
    ++ticks;                                    \
    if (call_after) goto call;                  \
    pc = continuation;                          \
    VELKO3_INTERP_NEXT(calls_out(Opcode::name));
#define VELKO3_INTERP_SLOT_INVALID(name) VELKO3_INTERP_SLOT_PLAIN(name)
#define VELKO3_INTERP_SLOT_BRANCH(name) \
    slot_##name:                        \
    goto slot_invalid;

#define VELKO3_INTERP_HANDLERS(name, kind) VELKO3_INTERP_STEP_##kind(name) VELKO3_INTERP_SLOT_##kind(name)

    VELKO3_INTERP_NEXT(true);
    VELKO3_INTERP_OPCODES(VELKO3_INTERP_HANDLERS)

step_other_page:
    if (mask_address(pc) < kVectorArea) {
        // A BIOS call counts against the call limit as a dispatch of the vector does in generated
        // code; a guest looping on BIOS calls in interpreted code is stopped the same way.
        VELKO3_INTERP_STORE_STATE();
        if (native && BiosHle::is_vector(pc) && !native->count_dispatch(ctx)) VELKO3_INTERP_NEXT(true);
        if (m.bios.call_vector(ctx, m.rt, pc)) {
            VELKO3_INTERP_RELOAD_STATE();
            pc = ctx.r[kRegRa];
            VELKO3_INTERP_NEXT(true);
        }
    }
    d = fetch_entering(cache, bus, pc, view, scratch);
    ++ticks;
    goto* kStepHandlers[static_cast<u32>(d->op)];

slot_other_page:
    d = fetch_entering(cache, bus, pc + 4, view, scratch);
    goto* kSlotHandlers[static_cast<u32>(d->op)];

    // A call taken after its slot runs generated code where there is a function for it.
call:
    call_after = false;
    if (native->has_function(continuation)) {
        VELKO3_INTERP_STORE_STATE();
        native->dispatch(ctx, continuation);
        VELKO3_INTERP_RELOAD_STATE();
        pc += 8;
    } else {
        pc = continuation;
    }
    VELKO3_INTERP_NEXT(true);

#undef VELKO3_INTERP_HANDLERS
#undef VELKO3_INTERP_SLOT_BRANCH
#undef VELKO3_INTERP_SLOT_INVALID
#undef VELKO3_INTERP_SLOT_PLAIN
#undef VELKO3_INTERP_STEP_BRANCH
#undef VELKO3_INTERP_STEP_INVALID
#undef VELKO3_INTERP_STEP_PLAIN
#undef VELKO3_INTERP_PLAIN
#undef VELKO3_INTERP_NEXT
#undef VELKO3_INTERP_FETCH
#undef VELKO3_INTERP_RELOAD_STATE
#undef VELKO3_INTERP_STORE_STATE
end:
    ctx.pc = pc;
    ctx.set_loop_ticks(ticks);
    return steps - left;
}

}  // namespace

bool has_returned(const CpuContext& ctx, ReturnPoint to) {
    return ctx.pc == to.address && (ctx.r[kRegSp] == to.sp || to.address == kReturnSentinel);
}

Interpreter::Interpreter() : cache_(std::make_unique<DecodedCache>()) {}
Interpreter::~Interpreter() = default;

u64 Interpreter::run(CpuContext& ctx, Runtime& rt, BiosHle& bios, ReturnPoint to, u64 step_limit, Runtime* native) {
    const Machine m{ctx, rt, bios};
    u64 steps = 0;
    for (;;) {
        // Steps up to the next periodic advance or the step limit, whichever comes first.
        u64 burst = native ? kTickInterval - steps % kTickInterval : ~u64{0};
        if (step_limit != 0) {
            if (steps >= step_limit) break;
            if (step_limit - steps < burst) burst = step_limit - steps;
        }
        const u64 done = run_steps(m, *cache_, native, burst, to);
        steps += done;
        if (done < burst) break;
        if (native && steps % kTickInterval == 0) native->interpreter_tick(ctx);
    }
    return steps;
}

}  // namespace velko3::runtime
