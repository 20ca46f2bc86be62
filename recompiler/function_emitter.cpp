#include "recompiler/function_emitter.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "formats/instruction.hpp"
#include "formats/mips_semantics.hpp"
#include "recompiler/insn_emitter.hpp"

namespace velko3::recomp {
namespace {

using formats::decode_instruction;
using formats::Instruction;
using formats::Opcode;
using formats::PsxExecutable;

constexpr std::string_view kIndent = "    ";
constexpr std::string_view kBlockIndent = "        ";
constexpr u8 kRegRa = 31;
constexpr const char* kSharedSwitchLabel = "L_jump_table";
// Before a tail jump to a function or running off the end into the next one: the function
// entered goes on with this one's return point. When it is another guest function the point is
// ra and sp as they stand; when the discovery split one guest function in two, it is the only
// right one (ra may hold a return address inside the function by then).
std::string hand_on(u32 function) {
    return "rt.hand_return_point(" + hex_literal(function) + ", entry_ra, entry_sp); ";
}

// A listed word whose bytes do not all lie in the text (the last partial word) reads as a nop,
// like a delay slot beyond the text end.
Instruction decode_listed(const PsxExecutable& exe, u32 address) {
    return decode_instruction(exe.contains(address) ? exe.read_word(address) : 0u, address);
}

std::string branch_condition(const Instruction& insn) {
    std::string text = mips::branch_condition_text(mips::branch_condition(insn.op));
    for (const auto& [name, value] : {std::pair{"$RS", reg_expr(insn.rs)}, std::pair{"$RT", reg_expr(insn.rt)}}) {
        const std::size_t at = text.find(name);
        if (at != std::string::npos) text.replace(at, 3, value);
    }
    return text;
}

std::string label(u32 address) { return "L_" + hex8(address); }
// Where the path that falls out of a block resumes after a labelled copy of its delay slot.
std::string skip_label(u32 slot) { return label(slot) + "_skip"; }

class FunctionEmitter {
public:
    FunctionEmitter(const PsxExecutable& exe, const FunctionInfo& fn, const AnalysisResult& analysis,
                    const EmitOptions& options)
        : exe_(exe), fn_(fn), analysis_(analysis), comments_(options.comments), shared_switch_(needs_shared_switch()) {}

    std::string emit() {
        if (shared_switch_) out_ << kIndent << "u32 jump_target = 0;\n";
        const std::vector<u32>& list = fn_.instructions;
        for (std::size_t i = 0; i < list.size();) {
            const std::size_t start = i;
            i = emit_at(i);
            const auto skip = skips_after_.find(start);
            if (skip != skips_after_.end()) write_label(skip_label(skip->second), std::nullopt);
        }
        if (!list.empty() && !ends_in_jump() && analysis_.functions.contains(fn_.end)) {
            statement() << hand_on(fn_.end) << "fn_" << hex8(fn_.end) << "(rt, ctx);\n";
        }
        if (shared_switch_) write_shared_switch();
        const std::string body = assemble();
        return prologue(body.find("entry_ra") != std::string::npos || body.find("entry_sp") != std::string::npos) +
               body;
    }

private:
    const PsxExecutable& exe_;
    const FunctionInfo& fn_;
    const AnalysisResult& analysis_;
    const bool comments_;
    // Every register jump writes a switch over all the function's cases; when that would
    // write more case lines than this, they share one switch at the end of the function, so
    // that crafted code cannot make the text grow with the square of its size.
    static constexpr std::size_t kInlineCaseLineLimit = 16384;
    const bool shared_switch_;
    std::ostringstream out_;
    std::map<std::size_t, u32> skips_after_;  // list index -> delay slot whose copy the index writes

    struct LabelLine {
        std::streamoff offset = 0;
        std::size_t length = 0;
        std::optional<u32> address;  // none for a skip label, which its goto always uses
    };
    std::vector<LabelLine> label_lines_;
    std::set<u32> referenced_;  // addresses that a goto or a switch case names
    std::streamoff last_statement_ = -1;

    bool is_local(u32 address) const {
        return std::binary_search(fn_.instructions.begin(), fn_.instructions.end(), address);
    }
    // A goto needs a label; a listed address without one (a partial word) is reached by dispatch.
    bool is_goto_target(u32 address) const { return is_local(address) && fn_.labels.contains(address); }
    bool is_function(u32 address) const { return analysis_.functions.contains(address); }

    std::ostream& statement(std::string_view indent = kIndent) {
        last_statement_ = out_.tellp();
        return out_ << indent;
    }
    void write_label(const std::string& name, std::optional<u32> address) {
        const std::streamoff offset = out_.tellp();
        out_ << name << ":\n";
        label_lines_.push_back({offset, name.size() + 2, address});
    }
    void write_insn(const Instruction& insn, std::string_view indent) {
        if (writes_statement(insn)) last_statement_ = out_.tellp();
        single_insn(out_, insn, indent, comments_);
    }
    // A transfer that leaves the body through the runtime and returns: whatever runs there runs
    // until the guest returns from this function, to the ra and sp it was entered with (ra may
    // by now hold a return address inside the function, from a call it made).
    static std::string leave_through(const std::string& target) {
        return "rt.dispatch(ctx, " + target + ", entry_ra, entry_sp); return;";
    }
    std::string goto_label(u32 address) {
        referenced_.insert(address);
        return label(address);
    }

    // A function whose body leaves through the runtime, returns on a jump to its entry ra or
    // hands its return point on takes the point it was entered with: the one handed to it, else
    // ra and sp. Taken first: the entry may deliver an interrupt, whose handlers are entered too.
    // Any other reads nothing, so that a plain call costs nothing more.
    std::string prologue(bool uses_entry) const {
        std::ostringstream p;
        p << "void " << fn_.name << "(runtime::Runtime& rt, runtime::CpuContext& ctx) {\n";
        if (uses_entry) p << kIndent << "const runtime::ReturnPoint entry = rt.take_return_point(ctx, " << hex_literal(fn_.entry) << ");\n";
        p << kIndent << "if (!rt.enter_function(ctx, " << hex_literal(fn_.entry) << ")) return;\n";
        p << kIndent << "const u32 entry_ra = " << (uses_entry ? "entry.address" : "ctx.r[31]") << ";\n";
        p << kIndent << "const u32 entry_sp = " << (uses_entry ? "entry.sp" : "ctx.r[29]") << ";\n";
        p << kIndent << "(void)entry_ra;\n";
        p << kIndent << "(void)entry_sp;\n";
        return p.str();
    }

    // The body without the labels that nothing jumps to (the target of a linking branch, which
    // is called; an address constant in a function without a switch), closed with the brace; a
    // label that no statement follows gets an empty one.
    std::string assemble() {
        const std::string body = out_.str();
        std::string text;
        text.reserve(body.size() + 16);
        std::size_t copied = 0;
        bool label_open = false;
        for (const LabelLine& line : label_lines_) {
            const auto offset = static_cast<std::size_t>(line.offset);
            if (line.address && !referenced_.contains(*line.address)) {
                text.append(body, copied, offset - copied);
                copied = offset + line.length;
                continue;
            }
            label_open = line.offset > last_statement_;
        }
        text.append(body, copied, std::string::npos);
        if (label_open) text.append(kIndent).append(";\n");
        text += "}\n";
        return text;
    }

    // Writes the listed address at index i; returns the next index to write.
    std::size_t emit_at(std::size_t i) {
        const u32 a = fn_.instructions[i];
        if (fn_.labels.contains(a)) write_label(label(a), a);
        const Instruction insn = decode_listed(exe_, a);
        if (!insn.has_delay_slot()) {
            write_insn(insn, kIndent);
            return i + 1;
        }
        const u32 s = a + 4;
        const Instruction slot = decode_listed(exe_, s);
        if (comments_) out_ << kIndent << "// 0x" << hex8(a) << ": " << formats::disassemble(insn) << "\n";
        const bool falls_out = write_block(insn, slot);
        const bool slot_listed_next = i + 1 < fn_.instructions.size() && fn_.instructions[i + 1] == s;
        if (!slot_listed_next) return i + 1;
        if (!fn_.labels.contains(s)) return i + 2;  // the block already ran the slot
        if (falls_out) {
            statement() << "goto " << skip_label(s) << ";\n";
            skips_after_[i + 1] = s;
        }
        return i + 1;
    }

    // Writes the block of a branch or jump; true when a path leaves it by falling through.
    bool write_block(const Instruction& insn, const Instruction& slot) {
        switch (insn.op) {
        case Opcode::jr: write_jr(insn, slot); return false;
        case Opcode::jalr: write_jalr(insn, slot); return true;
        case Opcode::j: write_j(insn, slot); return false;
        case Opcode::jal: write_jal(insn, slot); return true;
        default: write_conditional(insn, slot); return true;
        }
    }

    void write_jr(const Instruction& insn, const Instruction& slot) {
        statement() << "{\n";
        statement(kBlockIndent) << "const u32 target = " << reg_expr(insn.rs) << ";\n";
        write_insn(slot, kBlockIndent);
        if (insn.rs == kRegRa) {
            statement(kBlockIndent) << "(void)target;\n";
            statement(kBlockIndent) << "return;\n";
        } else if (shared_switch_) {
            statement(kBlockIndent) << "if (target == entry_ra) return;\n";
            statement(kBlockIndent) << "jump_target = target;\n";
            statement(kBlockIndent) << "goto " << kSharedSwitchLabel << ";\n";
        } else if (!fn_.jump_targets.empty()) {
            statement(kBlockIndent) << "if (target == entry_ra) return;\n";
            write_switch("target", kBlockIndent);
        } else {
            statement(kBlockIndent) << "if (target == entry_ra) return;\n";
            statement(kBlockIndent) << leave_through("target") << "\n";
        }
        statement() << "}\n";
    }

    void write_switch(const char* variable, std::string_view indent) {
        const std::string case_indent = std::string(indent) + "    ";
        statement(indent) << "switch (" << variable << ") {\n";
        for (const u32 t : fn_.jump_targets) {
            if (is_goto_target(t)) statement(case_indent) << "case " << hex_literal(t) << ": goto " << goto_label(t) << ";\n";
        }
        statement(case_indent) << "default: " << leave_through(variable) << "\n";
        statement(indent) << "}\n";
    }

    void write_shared_switch() {
        statement() << "return;\n";
        write_label(kSharedSwitchLabel, std::nullopt);
        write_switch("jump_target", kIndent);
    }

    bool needs_shared_switch() const {
        if (fn_.jump_targets.empty()) return false;
        std::size_t register_jumps = 0;
        for (const u32 a : fn_.instructions) {
            const Instruction insn = decode_listed(exe_, a);
            if (insn.op == Opcode::jr && insn.rs != kRegRa) ++register_jumps;
        }
        std::size_t cases = 0;
        for (const u32 t : fn_.jump_targets) cases += is_goto_target(t) ? 1 : 0;
        return register_jumps > 1 && register_jumps * cases > kInlineCaseLineLimit;
    }

    void write_jalr(const Instruction& insn, const Instruction& slot) {
        statement() << "{\n";
        statement(kBlockIndent) << "const u32 target = " << reg_expr(insn.rs) << ";\n";
        if (insn.rd != 0) {
            statement(kBlockIndent) << "ctx.r[" << static_cast<unsigned>(insn.rd) << "] = " << hex_literal(insn.address + 8) << ";\n";
        }
        write_insn(slot, kBlockIndent);
        statement(kBlockIndent) << "rt.dispatch(ctx, target);\n";
        statement(kBlockIndent) << "if (ctx.halted) return;\n";
        statement() << "}\n";
    }

    void write_conditional(const Instruction& insn, const Instruction& slot) {
        const u32 a = insn.address;
        const u32 t = insn.branch_target();
        statement() << "{\n";
        statement(kBlockIndent) << "const bool take = " << branch_condition(insn) << ";\n";
        if (mips::is_linking_branch(insn.op)) statement(kBlockIndent) << "ctx.r[31] = " << hex_literal(a + 8) << ";\n";
        write_insn(slot, kBlockIndent);
        if (mips::is_linking_branch(insn.op)) {
            // A call, also to an address of this function: a goto would let the callee's return
            // leave the whole function. Execution goes on after the block when it returns.
            statement(kBlockIndent) << "if (take) { rt.dispatch(ctx, " << hex_literal(t) << "); if (ctx.halted) return; }\n";
        } else if (!is_goto_target(t)) {
            statement(kBlockIndent) << "if (take) { " << leave_through(hex_literal(t)) << " }\n";
        } else if (t > a) {
            statement(kBlockIndent) << "if (take) goto " << goto_label(t) << ";\n";
        } else {
            statement(kBlockIndent) << "if (take) { if (!rt.check_loop_tick(ctx, " << hex_literal(a) << ")) return; goto "
                                    << goto_label(t) << "; }\n";
        }
        statement() << "}\n";
    }

    void write_j(const Instruction& insn, const Instruction& slot) {
        const u32 a = insn.address;
        const u32 t = insn.jump_target();
        write_insn(slot, kIndent);
        if (is_goto_target(t)) {
            if (t <= a) statement() << "if (!rt.check_loop_tick(ctx, " << hex_literal(a) << ")) return;\n";
            statement() << "goto " << goto_label(t) << ";\n";
        } else if (is_function(t)) {
            statement() << hand_on(t) << "fn_" << hex8(t) << "(rt, ctx); return;\n";
        } else {
            statement() << leave_through(hex_literal(t)) << "\n";
        }
    }

    void write_jal(const Instruction& insn, const Instruction& slot) {
        const u32 t = insn.jump_target();
        statement() << "ctx.r[31] = " << hex_literal(insn.address + 8) << ";\n";
        write_insn(slot, kIndent);
        if (is_function(t)) {
            statement() << "fn_" << hex8(t) << "(rt, ctx);\n";
        } else {
            statement() << "rt.dispatch(ctx, " << hex_literal(t) << ");\n";
        }
        statement() << "if (ctx.halted) return;\n";
    }

    // The last listed instruction, or the one before its delay slot, never falls through.
    bool ends_in_jump() const {
        const std::vector<u32>& list = fn_.instructions;
        const Instruction last = decode_listed(exe_, list.back());
        if (last.is_unconditional() || last.op == Opcode::break_) return true;
        if (list.size() < 2 || list[list.size() - 1] != list[list.size() - 2] + 4) return false;
        return decode_listed(exe_, list[list.size() - 2]).is_unconditional();
    }
};

}  // namespace

std::string emit_function(const PsxExecutable& exe, const FunctionInfo& function, const AnalysisResult& analysis,
                          const EmitOptions& options) {
    return FunctionEmitter(exe, function, analysis, options).emit();
}

}  // namespace velko3::recomp
