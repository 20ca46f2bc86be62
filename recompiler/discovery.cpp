#include "recompiler/discovery.hpp"

#include <array>
#include <cstdio>
#include <deque>
#include <iterator>
#include <optional>

#include "formats/instruction.hpp"

namespace velko3::recomp {
namespace {

using formats::decode_instruction;
using formats::Instruction;
using formats::Opcode;
using formats::PsxExecutable;

constexpr u32 kJrRa = 0x03E00008;
constexpr u8 kRegSp = 29;
constexpr u8 kRegRa = 31;
constexpr u32 kLooksLikeCodeWords = 6;
constexpr u32 kPrologueSaveWindow = 6;  // words after the stack adjustment searched for a register save
constexpr u32 kLuiPairWindow = 32;      // bytes between a lui and the addiu that completes the address
constexpr u32 kBackScanBytes = 32;
constexpr u32 kMaxTableEntries = 256;
constexpr u32 kMaxJumpChain = 64;

// Address arithmetic is done in 64 bits so that a text reaching the top of the address space
// cannot wrap a bound around to a small value.
u64 text_end(const PsxExecutable& exe) {
    const u64 end = u64{exe.t_addr} + exe.text.size();
    return end < (u64{1} << 32) ? end : (u64{1} << 32);
}

Instruction decode_at(const PsxExecutable& exe, u32 address) {
    return decode_instruction(exe.read_word(address), address);
}

bool is_gte_op(Opcode op) {
    switch (op) {
    case Opcode::lwc2: case Opcode::swc2: case Opcode::mfc2: case Opcode::cfc2:
    case Opcode::mtc2: case Opcode::ctc2: case Opcode::cop2:
        return true;
    default:
        return false;
    }
}

// Calls fn(a) for every word address a of the text, ascending.
template <typename Fn>
void for_each_text_word(const PsxExecutable& exe, Fn&& fn) {
    const u64 end = text_end(exe);
    for (u64 a = exe.t_addr; a + 4 <= end; a += 4) fn(static_cast<u32>(a));
}

bool is_register_save(const Instruction& insn) {
    return insn.op == Opcode::sw && insn.rs == kRegSp && ((insn.rt >= 16 && insn.rt <= 23) || insn.rt == kRegRa);
}

bool is_stack_adjust_down(const Instruction& insn) {
    return insn.op == Opcode::addiu && insn.rs == kRegSp && insn.rt == kRegSp && insn.simm < 0 && insn.simm % 4 == 0;
}

// A stack-frame prologue that follows a function boundary.
bool is_prologue_seed(const PsxExecutable& exe, u32 a) {
    bool after_boundary = a == exe.t_addr;
    if (!after_boundary && u64{a} >= u64{exe.t_addr} + 8) {
        const Opcode before = decode_at(exe, a - 8).op;
        after_boundary = exe.read_word(a - 4) == 0 || decode_at(exe, a - 4).op == Opcode::break_ ||
                         before == Opcode::jr || before == Opcode::j;
    }
    if (!after_boundary || !looks_like_code(exe, a)) return false;
    for (u32 i = 1; i <= kPrologueSaveWindow; ++i) {
        const u64 p = u64{a} + 4 * i;
        if (p > 0xFFFFFFFFu || !exe.contains(static_cast<u32>(p))) return false;
        if (is_register_save(decode_at(exe, static_cast<u32>(p)))) return true;
    }
    return false;
}

// Code that follows a return and its zero padding; one flag per text word.
std::vector<bool> return_candidates(const PsxExecutable& exe) {
    std::vector<bool> candidate(exe.text.size() / 4, false);
    const u64 end = text_end(exe);
    for (u64 x = exe.t_addr; x + 12 <= end; x += 4) {
        if (exe.read_word(static_cast<u32>(x)) != kJrRa) continue;
        u64 y = x + 8;
        while (y + 4 <= end && exe.read_word(static_cast<u32>(y)) == 0) y += 4;
        if (y + 4 <= end && looks_like_code(exe, static_cast<u32>(y))) candidate[(y - exe.t_addr) / 4] = true;
    }
    return candidate;
}

bool is_candidate(const PsxExecutable& exe, const std::vector<bool>& candidate, u32 address) {
    if (!exe.is_valid_code_address(address) || (address - exe.t_addr) % 4 != 0) return false;
    return candidate[(address - exe.t_addr) / 4];
}

struct TrackedReg {
    u32 value = 0;
    bool known = false;
};
using Tracker = std::array<TrackedReg, 32>;

// The worklist walk of one function.
class FunctionWalk {
public:
    FunctionWalk(const PsxExecutable& exe, u32 entry, const std::set<u32>& seeds, FunctionInfo& info)
        : exe_(exe), entry_(entry), info_(info) {
        const auto next = seeds.upper_bound(entry);
        bound_ = next != seeds.end() ? u64{*next} : text_end(exe);
    }

    void run() {
        visited_.insert(entry_);
        worklist_.push_back(entry_);
        while (!worklist_.empty()) {
            const u32 start = worklist_.front();
            worklist_.pop_front();
            tracker_ = Tracker{};
            if (start < entry_) continue;
            walk_path(start);
        }
        info_.instructions.assign(visited_.begin(), visited_.end());
        info_.end = info_.instructions.back() + 4;
    }

private:
    const PsxExecutable& exe_;
    const u32 entry_;
    FunctionInfo& info_;
    u64 bound_ = 0;
    std::set<u32> visited_;
    std::deque<u32> worklist_;
    // Address constants that are no jump target yet: those seen before the first register
    // jump, which makes them all jump targets; later ones become jump targets at once.
    std::set<u32> unclaimed_constants_;
    Tracker tracker_{};

    bool in_function(u64 a) const { return a >= entry_ && a < bound_; }
    bool is_local_code(u32 a) const { return exe_.is_valid_code_address(a) && in_function(a); }

    void visit_and_queue(u32 a) {
        if (visited_.insert(a).second) worklist_.push_back(a);
    }
    void add_label(u32 a) {
        info_.labels.insert(a);
        visit_and_queue(a);
    }
    // A linear step to `next`: false when the path ends there.
    bool step_to(u64 next) {
        if (next >= bound_) return false;
        return visited_.insert(static_cast<u32>(next)).second;
    }

    void walk_path(u32 m) {
        while (m < bound_) {
            if (!exe_.contains(m)) return;
            const Instruction insn = decode_at(exe_, m);
            if (insn.op == Opcode::invalid) return;
            track(insn);
            u64 next = u64{m} + 4;
            if (insn.has_delay_slot()) {
                const std::optional<u64> after = transfer(insn);
                if (!after) return;
                next = *after;
            }
            if (!step_to(next)) return;
            m = static_cast<u32>(next);
        }
    }

    void track(const Instruction& insn) {
        switch (insn.op) {
        case Opcode::lui:
            tracker_[insn.rt] = {static_cast<u32>(insn.imm) << 16, true};
            return;
        case Opcode::addi: case Opcode::addiu: case Opcode::ori:
            if (tracker_[insn.rs].known) {
                note_constant(insn.op == Opcode::ori ? tracker_[insn.rs].value | insn.imm
                                                     : tracker_[insn.rs].value + static_cast<u32>(s32{insn.simm}));
                if (insn.rt != insn.rs) tracker_[insn.rt].known = false;
            }
            return;
        case Opcode::lb: case Opcode::lh: case Opcode::lw: case Opcode::lbu: case Opcode::lhu:
            tracker_[insn.rt].known = false;
            return;
        case Opcode::syscall: case Opcode::break_:
            info_.has_syscall_or_break = true;
            return;
        default:
            if (is_gte_op(insn.op)) info_.uses_gte = true;
            return;
        }
    }

    // An address formed in a register: it may be a case of a later (or earlier) register jump.
    void note_constant(u32 w) {
        if (!(w > entry_ && w < bound_ && looks_like_code(exe_, w))) return;
        if (!info_.has_indirect_jump) {
            unclaimed_constants_.insert(w);
        } else if (info_.jump_targets.insert(w).second && is_local_code(w)) {
            add_label(w);
        }
    }

    // Handles a branch or jump; the address the walk goes on at, or nothing when the path ends.
    std::optional<u64> transfer(const Instruction& insn) {
        const u64 slot = u64{insn.address} + 4;
        if (slot < bound_ && exe_.contains(static_cast<u32>(slot))) {
            visited_.insert(static_cast<u32>(slot));
            if (is_gte_op(decode_at(exe_, static_cast<u32>(slot)).op)) info_.uses_gte = true;
        }
        const u64 after_slot = u64{insn.address} + 8;
        switch (insn.op) {
        case Opcode::jr:
            if (insn.rs != kRegRa) register_jump(insn.address);
            return std::nullopt;
        case Opcode::jalr:
            info_.has_indirect_jump = true;
            return after_slot;
        case Opcode::j: {
            const u32 t = insn.jump_target();
            if (in_function(t)) {
                if (exe_.is_valid_code_address(t)) add_label(t);
            } else if (exe_.is_valid_code_address(t)) {
                info_.calls.insert(t);
            }
            return std::nullopt;
        }
        case Opcode::jal:
            if (exe_.is_valid_code_address(insn.jump_target())) info_.calls.insert(insn.jump_target());
            return after_slot;
        default:  // the conditional branches
            if (is_local_code(insn.branch_target())) add_label(insn.branch_target());
            if (!insn.is_unconditional() && after_slot < bound_) visit_and_queue(static_cast<u32>(after_slot));
            return std::nullopt;
        }
    }

    void register_jump(u32 m) {
        info_.has_indirect_jump = true;
        for (const u32 a : unclaimed_constants_) {
            if (info_.jump_targets.insert(a).second && is_local_code(a)) add_label(a);
        }
        unclaimed_constants_.clear();
        scan_back_for_table(m);
        follow_jump_chain(m);
    }

    // The switch form: a table address built from a lui within the words before the jr.
    void scan_back_for_table(u32 m) {
        tracker_ = Tracker{};
        const u64 from = u64{m} >= u64{entry_} + kBackScanBytes ? u64{m} - kBackScanBytes : u64{entry_};
        for (u64 p = from; p < m; p += 4) {
            if (!exe_.contains(static_cast<u32>(p))) continue;
            const Instruction insn = decode_at(exe_, static_cast<u32>(p));
            if (insn.op == Opcode::lui) {
                tracker_[insn.rt] = {static_cast<u32>(insn.imm) << 16, true};
                continue;
            }
            const bool forms_address = insn.op == Opcode::addiu || insn.op == Opcode::ori || insn.op == Opcode::lw;
            if (!forms_address || !tracker_[insn.rs].known) continue;
            const u32 base = tracker_[insn.rs].value;
            const u32 table = insn.op == Opcode::ori ? base | insn.imm : base + static_cast<u32>(s32{insn.simm});
            if (exe_.is_valid_code_address(table) && read_table(table) >= 2) return;
        }
    }

    // Reads table entries while they are word addresses inside the function; returns how many.
    u32 read_table(u32 table) {
        u32 count = 0;
        for (; count < kMaxTableEntries; ++count) {
            const u64 e = u64{table} + 4 * count;
            if (e > 0xFFFFFFFFu || !exe_.contains(static_cast<u32>(e))) break;
            const u32 t = exe_.read_word(static_cast<u32>(e));
            if (t % 4 != 0 || !in_function(t)) break;
            info_.jump_targets.insert(t);
            if (is_local_code(t)) add_label(t);
        }
        return count;
    }

    // A list of j instructions behind the jr's delay slot, each a case of its own.
    void follow_jump_chain(u32 m) {
        const u64 end = text_end(exe_);
        for (u32 i = 0; i < kMaxJumpChain; ++i) {
            const u64 q = u64{m} + 8 + 8 * u64{i};
            if (q + 4 >= bound_ || q + 4 < exe_.t_addr || q + 8 > end) return;
            const Instruction insn = decode_at(exe_, static_cast<u32>(q));
            if (insn.op != Opcode::j || !in_function(insn.jump_target())) return;
            info_.jump_targets.insert(static_cast<u32>(q));
            if (is_local_code(static_cast<u32>(q))) add_label(static_cast<u32>(q));
        }
    }
};

}  // namespace

std::string function_name(u32 entry) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "fn_%08X", entry);
    return buffer;
}

bool looks_like_code(const PsxExecutable& exe, u32 address) {
    if (!exe.is_valid_code_address(address)) return false;
    u32 looked_at = 0;
    for (; looked_at < kLooksLikeCodeWords; ++looked_at) {
        const u64 a = u64{address} + 4 * looked_at;
        if (a > 0xFFFFFFFFu || !exe.contains(static_cast<u32>(a))) break;
        if (decode_at(exe, static_cast<u32>(a)).op == Opcode::invalid) return false;
    }
    return looked_at >= 2;
}

std::set<u32> find_seed_entries(const PsxExecutable& exe) {
    std::set<u32> seeds;
    if (exe.is_valid_code_address(exe.pc0)) seeds.insert(exe.pc0);

    for_each_text_word(exe, [&](u32 a) {
        const Instruction insn = decode_at(exe, a);
        if (insn.op == Opcode::jal && exe.is_valid_code_address(insn.jump_target())) seeds.insert(insn.jump_target());
        if (is_stack_adjust_down(insn) && is_prologue_seed(exe, a)) seeds.insert(a);
    });

    const std::vector<bool> candidate = return_candidates(exe);
    for_each_text_word(exe, [&](u32 a) {
        const u32 w = exe.read_word(a);
        if (is_candidate(exe, candidate, w)) seeds.insert(w);
    });

    std::array<u32, 32> lui_address{};
    std::array<u32, 32> lui_value{};
    for_each_text_word(exe, [&](u32 a) {
        const Instruction insn = decode_at(exe, a);
        if (insn.op == Opcode::lui) {
            lui_value[insn.rt] = static_cast<u32>(insn.imm) << 16;
            lui_address[insn.rt] = a;
        } else if (insn.op == Opcode::addiu && lui_address[insn.rs] != 0 && a - lui_address[insn.rs] <= kLuiPairWindow) {
            const u32 w = lui_value[insn.rs] + static_cast<u32>(s32{insn.simm});
            if (is_candidate(exe, candidate, w)) seeds.insert(w);
        }
    });
    return seeds;
}

FunctionInfo analyze_function(const PsxExecutable& exe, u32 entry, const std::set<u32>& seeds) {
    FunctionInfo info;
    info.entry = entry;
    info.name = function_name(entry);
    FunctionWalk(exe, entry, seeds, info).run();
    return info;
}

// Call targets that are no seeds become seeds, round after round, until none turns up. A new
// seed moves the end bound of the function before it, so that one is walked again with the
// new seeds themselves. A walk depends on the seeds only through its bound, so every other
// function keeps its walk (and its calls, all of them seeds by now): the result is the one of
// walking every function again each round, without its cost of one walk of the whole text per
// new seed, which a chain of tail jumps each found only in the round before makes quadratic.
AnalysisResult discover_functions(const PsxExecutable& exe) {
    AnalysisResult result;
    std::set<u32> seeds = find_seed_entries(exe);
    std::set<u32> pending = seeds;
    while (!pending.empty()) {
        std::set<u32> found;
        for (const u32 e : pending) {
            FunctionInfo f = analyze_function(exe, e, seeds);
            for (const u32 c : f.calls) {
                if (exe.is_valid_code_address(c) && !seeds.contains(c)) found.insert(c);
            }
            result.functions.insert_or_assign(e, std::move(f));
        }
        pending.clear();
        for (const u32 a : found) seeds.insert(a);
        for (const u32 a : found) {
            pending.insert(a);
            const auto at = seeds.find(a);
            if (at != seeds.begin()) pending.insert(*std::prev(at));
        }
    }
    for (const auto& [entry, f] : result.functions) {
        result.instruction_count += static_cast<u32>(f.instructions.size());
        if (f.uses_gte) ++result.gte_function_count;
        if (f.has_indirect_jump) ++result.indirect_jump_function_count;
    }
    return result;
}

}  // namespace velko3::recomp
