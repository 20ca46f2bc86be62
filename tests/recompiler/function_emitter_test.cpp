/*
 * Checks the C++ text that the emitter generates for small hand-assembled MIPS programs. A test
 * passes instruction words to discover, which wraps them in an executable and runs the analysis;
 * the Emitted it gets back then turns the function at a given address into text. That text is
 * compared whole, with prologue supplying its opening lines, or searched for the lines a situation
 * must or must not produce. Some tests edit the analysis result by hand before emitting, to reach
 * states the analysis did not give. Branch offsets count words from the delay slot, so an offset
 * of -1 is a branch to itself.
 */
#include <gtest/gtest.h>

#include "recompiler/discovery.hpp"
#include "recompiler/function_emitter.hpp"
#include "tests/recompiler/mips_asm.hpp"

using namespace velko3;
using namespace velko3::test::mips;

namespace {

// The prologue; a function that uses its return point (`takes`) takes the point it was
// entered with first.
std::string prologue(u32 entry, bool takes = false) {
    // The address is padded to eight digits here and in the generated names, so 0x00012030 reads
    // as fn_00012030.
    char head[128];
    std::snprintf(head, sizeof head, "void fn_%08X(runtime::Runtime& rt, runtime::CpuContext& ctx) {\n", entry);
    char take[128];
    std::snprintf(take, sizeof take, "    const runtime::ReturnPoint entry = rt.take_return_point(ctx, 0x%08Xu);\n", entry);
    // The guard follows the taking of the return point and comes before the entry values are read;
    // the generated function gives up at once when enter_function answers false.
    char enter[128];
    std::snprintf(enter, sizeof enter, "    if (!rt.enter_function(ctx, 0x%08Xu)) return;\n", entry);
    // The first operand must be a std::string, since two character arrays cannot be joined with +.
    // The void casts at the end keep the generated code free of unused-variable warnings in
    // functions that never leave through entry_ra or entry_sp.
    return std::string(head) + (takes ? take : "") + enter +
           (takes ? "    const u32 entry_ra = entry.address;\n    const u32 entry_sp = entry.sp;\n"
                  : "    const u32 entry_ra = ctx.r[31];\n    const u32 entry_sp = ctx.r[29];\n") +
           "    (void)entry_ra;\n    (void)entry_sp;\n";
}

// Keeps the executable and its analysis side by side because emitting needs both: the analysis
// says which addresses belong to a function, the executable holds their words.
struct Emitted {
    formats::PsxExecutable exe;
    recomp::AnalysisResult analysis;

    // The lookup uses at, so an entry that the analysis did not find throws and fails the test
    // instead of emitting an empty function.
    std::string text(u32 entry, bool comments = false) const {
        // Comments must be switched off explicitly: default options write an address and
        // disassembly line per instruction, as WordsOutsideTheText relies on.
        recomp::EmitOptions options;
        options.comments = comments;
        return recomp::emit_function(exe, analysis.functions.at(entry), analysis, options);
    }
};

// Word i lies at t_addr + 4 * i, and tests look up the first function at t_addr itself. The
// analysis runs on the stored executable, so both members describe the same words.
Emitted discover(const std::vector<u32>& words, u32 t_addr = kBase) {
    Emitted e{make_exe(words, t_addr), {}};
    e.analysis = recomp::discover_functions(e.exe);
    return e;
}

}  // namespace

TEST(EmitFunction, ReturnOnlyFunction) {
    // The load address differs from kBase, so the name and the addresses in the prologue must come
    // from the executable. The nop in the slot adds no line, and a jr through ra becomes a plain
    // return without a dispatch.
    const Emitted e = discover({jr(ra), nop}, 0x80012020);
    EXPECT_EQ(e.text(0x80012020), prologue(0x80012020) +
                                      "    {\n"
                                      "        const u32 target = ctx.r[31];\n"
                                      "        (void)target;\n"
                                      "        return;\n"
                                      "    }\n"
                                      "}\n");
}

// The lines that the generated text must hold for each situation, comments off.
TEST(EmitFunction, BranchAndCallLines) {
    // Loaded at 0x80012030, word 3060 lies at 0x80012030 + 12240 = 0x80015000. The size of 3062
    // leaves room for the jr there and its delay slot.
    std::vector<u32> calls_out(3062, nop);
    // This call makes 0x80015000 a function of its own, which is why the beq below counts as
    // leaving the function and not as a local goto.
    calls_out[0] = jal(0x80015000);
    // The target is the slot address plus the offset in bytes: 0x80012044 + 4 * 3055 = 0x80015000.
    calls_out[4] = beq(a0, a1, 3055);  // at 0x80012040, to 0x80015000
    calls_out[6] = jr(ra);
    calls_out[3060] = jr(ra);  // the function at 0x80015000
    // The field lines is searched as one block, so the order, the indentation and the line breaks
    // inside it are part of the check.
    struct Case {
        const char* what;
        Emitted emitted;
        u32 entry;
        std::string lines;
    };
    // Three rules recur in the expected lines. A goto to the same or a lower address first passes
    // check_loop_tick with the address of the jump, a forward one does not. A call links to the
    // address 8 past the jump and tests halted afterwards. A jump that leaves for good hands on
    // entry_ra and entry_sp and returns, so that the target returns to this function's caller.
    const Case cases[] = {
        {"backward bne", discover({addiu(v0, v0, 1), nop, nop, nop, bne(v0, zero, -5), nop, jr(ra), nop}, 0x80012030),
         0x80012030, "        if (take) { if (!rt.check_loop_tick(ctx, 0x80012040u)) return; goto L_80012030; }\n"},
        {"forward bne", discover({nop, nop, nop, nop, bne(v0, zero, 3), nop, nop, nop, nop, jr(ra), nop}, 0x80012030),
         0x80012030, "        if (take) goto L_80012050;\n"},
        {"beq out of the function, to a discovered one", discover(calls_out, 0x80012030), 0x80012030,
         "        if (take) { rt.dispatch(ctx, 0x80015000u, entry_ra, entry_sp); return; }\n"},
        {"jal to a discovered function", discover(calls_out, 0x80012030), 0x80012030,
         "    ctx.r[31] = 0x80012038u;\n"
         "    fn_80015000(rt, ctx);\n"
         "    if (ctx.halted) return;\n"},
        {"jal to a BIOS vector", discover({jal(0xA0), nop, jr(ra), nop}, 0x00012030), 0x00012030,
         "    ctx.r[31] = 0x00012038u;\n"
         "    rt.dispatch(ctx, 0x000000A0u);\n"
         "    if (ctx.halted) return;\n"},
        {"branch to itself", discover({beq(a0, a1, -1), nop, jr(ra), nop}), kBase,
         "        if (take) { if (!rt.check_loop_tick(ctx, 0x80010000u)) return; goto L_80010000; }\n"},
        {"j backward", discover({addiu(v0, v0, 1), j(kBase), nop}), kBase,
         "    if (!rt.check_loop_tick(ctx, 0x80010004u)) return;\n"
         "    goto L_80010000;\n"},
        {"j forward", discover({j(at_word(3)), addiu(v0, zero, 1), nop, jr(ra), nop}), kBase,
         "    ctx.r[2] = (0u + static_cast<u32>(1));\n"
         "    goto L_8001000C;\n"},
        {"j to a discovered function", discover({j(at_word(3)), nop, jal(at_word(3)), jr(ra), nop}), kBase,
         "    rt.hand_return_point(0x8001000Cu, entry_ra, entry_sp); fn_8001000C(rt, ctx); return;\n"},
        {"j to no function", discover({j(0x80200000), nop}), kBase, "    rt.dispatch(ctx, 0x80200000u, entry_ra, entry_sp); return;\n"},
        {"jr through a register, no jump targets", discover({jr(t0), nop}), kBase,
         "    {\n"
         "        const u32 target = ctx.r[8];\n"
         "        if (target == entry_ra) return;\n"
         "        rt.dispatch(ctx, target, entry_ra, entry_sp); return;\n"
         "    }\n"},
        {"jalr linking into t2", discover({jalr(t2, t9), addiu(a0, zero, 40), jr(ra), nop}), kBase,
         "    {\n"
         "        const u32 target = ctx.r[25];\n"
         "        ctx.r[10] = 0x80010008u;\n"
         "        ctx.r[4] = (0u + static_cast<u32>(40));\n"
         "        rt.dispatch(ctx, target);\n"
         "        if (ctx.halted) return;\n"
         "    }\n"},
        {"jalr with rd 0", discover({jalr(zero, t9), nop, jr(ra), nop}), kBase,
         "        const u32 target = ctx.r[25];\n"
         "        rt.dispatch(ctx, target);\n"},
        {"bgezal out of the function", discover({bgezal(a0, 100), nop, jr(ra), nop}), kBase,
         "    {\n"
         "        const bool take = (static_cast<s32>(ctx.r[4]) >= 0);\n"
         "        ctx.r[31] = 0x80010008u;\n"
         "        if (take) { rt.dispatch(ctx, 0x80010194u); if (ctx.halted) return; }\n"
         "    }\n"},
        {"blez, bgtz, bltz conditions", discover({blez(a0, 5), nop, bgtz(a1, 3), nop, bltz(a2, 1), nop, jr(ra), nop}), kBase,
         "        const bool take = (static_cast<s32>(ctx.r[4]) <= 0);\n"},
    };
    for (const Case& c : cases) {
        // The entry is given per case because the programs are loaded at three different
        // addresses.
        const std::string text = c.emitted.text(c.entry);
        EXPECT_NE(text.find(c.lines), std::string::npos) << c.what << "\n" << text;
    }
}

// A linking branch is a call also when its target lies in the function: as a goto, the
// callee's return would leave the whole generated function.
TEST(EmitFunction, LinkingBranchToALocalAddressIsACall) {
    // The branch at word 0 with offset 3 goes to word 4, 0x80010010, which is the second jr and
    // lies inside the same function.
    const Emitted e = discover({bltzal(a0, 3), nop, jr(ra), nop, jr(ra), addiu(v0, a0, 100)});
    // Premise of the test: the analysis does label the target. Without it, the missing label
    // further down would prove nothing about the emitter.
    ASSERT_TRUE(e.analysis.functions.at(kBase).labels.contains(at_word(4)));
    const std::string text = e.text(kBase);
    EXPECT_NE(text.find("        ctx.r[31] = 0x80010008u;\n"
                        "        if (take) { rt.dispatch(ctx, 0x80010010u); if (ctx.halted) return; }\n"),
              std::string::npos) << text;
    EXPECT_EQ(text.find("L_80010010:"), std::string::npos) << "a label nothing jumps to";
    // The target's code is still written, although its label is not; this statement is the delay
    // slot of the jr at word 4.
    EXPECT_NE(text.find("    ctx.r[2] = (ctx.r[4] + static_cast<u32>(100));\n"), std::string::npos);
}

// A delay slot that is also a branch target: the block runs its own copy, the labelled copy
// follows, and the path that falls out of the block jumps over it.
TEST(EmitFunction, LabelledDelaySlotIsPassedOver) {
    // The beq at word 1 goes to word 3 and the bgtz at word 4 goes back to word 2, the slot of the
    // beq. Run through, s0 is raised once in the block of the beq and once for each of the four
    // times the bgtz is taken as t0 falls from 5 to 0, so by 5 in all.
    const Emitted e = discover({
        addiu(t0, zero, 5), beq(zero, zero, 1), addiu(s0, s0, 1), addiu(t0, t0, -1), bgtz(t0, -3), nop, jr(ra), nop,
    });
    // The condition is stored in take before the slot runs, because the slot may change the
    // registers it reads. Without the skip label, a path that falls out of the block would run the
    // slot a second time.
    EXPECT_EQ(e.text(kBase), prologue(kBase) +
                                 "    ctx.r[8] = (0u + static_cast<u32>(5));\n"
                                 "    {\n"
                                 "        const bool take = (0u == 0u);\n"
                                 "        ctx.r[16] = (ctx.r[16] + static_cast<u32>(1));\n"
                                 "        if (take) goto L_8001000C;\n"
                                 "    }\n"
                                 "    goto L_80010008_skip;\n"
                                 "L_80010008:\n"
                                 "    ctx.r[16] = (ctx.r[16] + static_cast<u32>(1));\n"
                                 "L_80010008_skip:\n"
                                 "L_8001000C:\n"
                                 "    ctx.r[8] = (ctx.r[8] + static_cast<u32>(-1));\n"
                                 "    {\n"
                                 "        const bool take = (static_cast<s32>(ctx.r[8]) > 0);\n"
                                 "        if (take) { if (!rt.check_loop_tick(ctx, 0x80010010u)) return; goto L_80010008; }\n"
                                 "    }\n"
                                 "    {\n"
                                 "        const u32 target = ctx.r[31];\n"
                                 "        (void)target;\n"
                                 "        return;\n"
                                 "    }\n"
                                 "}\n");
}

TEST(EmitFunction, CommentLines) {
    // The bne at word 1 has a jal in its delay slot. Such a jump is not carried out but reported
    // as an invalid instruction with its raw word: opcode 3 in the top six bits and 0x80010000 / 4
    // cut to 26 bits give 0x0C004000.
    const Emitted e = discover({addiu(sp, sp, -24), bne(v0, zero, -2), jal(kBase), nop});
    const std::string text = e.text(kBase, true);
    EXPECT_NE(text.find("L_80010000:\n"
                        "    // 0x80010000: addiu $sp, $sp, -24\n"
                        "    ctx.r[29] = (ctx.r[29] + static_cast<u32>(-24));\n"
                        "    // 0x80010004: bne $v0, $zero, 0x80010000\n"
                        "    {\n"
                        "        const bool take = (ctx.r[2] != 0u);\n"
                        "        // 0x80010008: jal 0x80010000\n"
                        "        rt.handle_invalid_instruction(ctx, 0x0C004000u, 0x80010008u); return;  // jal 0x80010000\n"
                        "        if (take) { if (!rt.check_loop_tick(ctx, 0x80010004u)) return; goto L_80010000; }\n"
                        "    }\n"),
              std::string::npos) << text;
    // The slot of a j or jal is written at four blanks.
    const std::string call = discover({jal(at_word(2)), addiu(a0, zero, 1), jr(ra), nop}).text(kBase, true);
    // The link register is set before the slot runs and the call comes after it. Link address and
    // target are both 0x80010008 here, since the called function starts right behind the slot.
    EXPECT_NE(call.find("    // 0x80010000: jal 0x80010008\n"
                        "    ctx.r[31] = 0x80010008u;\n"
                        "    // 0x80010004: addiu $a0, $zero, 1\n"
                        "    ctx.r[4] = (0u + static_cast<u32>(1));\n"
                        "    fn_80010008(rt, ctx);\n"),
              std::string::npos) << call;
}

TEST(EmitFunction, BranchInTheLastWordHasANopSlot) {
    // The text ends at 0x80010008, just where the slot of the bne would be. The slot reads as a
    // nop, and as no function follows, the generated one simply ends when the branch is not taken.
    const Emitted e = discover({addiu(v0, v0, -1), bne(v0, zero, -2)});
    EXPECT_EQ(e.text(kBase, true), prologue(kBase) +
                                       "L_80010000:\n"
                                       "    // 0x80010000: addiu $v0, $v0, -1\n"
                                       "    ctx.r[2] = (ctx.r[2] + static_cast<u32>(-1));\n"
                                       "    // 0x80010004: bne $v0, $zero, 0x80010000\n"
                                       "    {\n"
                                       "        const bool take = (ctx.r[2] != 0u);\n"
                                       "        // 0x80010008: nop\n"
                                       "        if (take) { if (!rt.check_loop_tick(ctx, 0x80010004u)) return; goto L_80010000; }\n"
                                       "    }\n"
                                       "}\n");
}

TEST(EmitFunction, FallThroughCallsTheNextFunction) {
    struct Case {
        const char* what;
        std::vector<u32> words;  // the next function starts at word 2, a jal target
        bool calls_next;
    };
    // Only the first word of the next function. Its delay slot is the jal in word 3, which is
    // there to make word 2 a function start.
    const u32 next = jr(ra);
    // The call is expected where control can run past word 1. The bne can, when a0 is zero; the j,
    // the beq of zero with zero and the break cannot.
    const Case cases[] = {
        {"ends in an addiu", {addiu(v0, zero, 1), addiu(v0, v0, 1), next, jal(at_word(2))}, true},
        {"ends in a conditional branch and its slot", {bne(a0, zero, 1), nop, next, jal(at_word(2))}, true},
        {"ends in a j and its slot", {j(0x80200000), nop, next, jal(at_word(2))}, false},
        {"ends in a b and its slot", {beq(zero, zero, -1), nop, next, jal(at_word(2))}, false},
        {"ends in a break", {addiu(v0, zero, 1), break_(), next, jal(at_word(2))}, false},
    };
    for (const Case& c : cases) {
        const Emitted e = discover(c.words);
        // If word 2 were not a function, the words would all belong to the first one and the cases
        // would test nothing.
        ASSERT_TRUE(e.analysis.functions.contains(at_word(2))) << c.what;
        const std::string text = e.text(kBase);
        // The return point is handed over before the call, so the next function returns to where
        // this one was called from. It must be the last statement, hence ends_with.
        const bool calls_next =
            text.ends_with("    rt.hand_return_point(0x80010008u, entry_ra, entry_sp); fn_80010008(rt, ctx);\n}\n");
        EXPECT_EQ(calls_next, c.calls_next) << c.what << "\n" << text;
    }
}

TEST(EmitFunction, SwitchCasesAreTheLocalJumpTargets) {
    // The lw reads from the table at word 13, which names words 10 and 6 and an address that is no
    // multiple of 4. That last one must not become a case.
    const Emitted e = discover({
        lui(t0, kBase >> 16), sll(t1, a0, 2), addu(t0, t0, t1), lw(t0, 13 * 4, t0), jr(t0), nop,
        beq(zero, zero, 4), addiu(v0, zero, 1), beq(zero, zero, 2), addiu(v0, zero, 2), addiu(v0, zero, 3), jr(ra), nop,
        at_word(10), at_word(6), kBase + 2,
    });
    // A copy, so the extra target reaches the emitter through f while the analysis keeps its own
    // record.
    recomp::FunctionInfo f = e.analysis.functions.at(kBase);
    f.jump_targets.insert(at_word(8));  // inside the function but never listed
    const std::string text = recomp::emit_function(e.exe, f, e.analysis, recomp::EmitOptions{1, false});
    // Cases stand in address order, not table order: 0x80010018 is word 6, the second entry. The
    // comparison with entry_ra comes first because a jump through any register may be a return.
    EXPECT_NE(text.find("    {\n"
                        "        const u32 target = ctx.r[8];\n"
                        "        if (target == entry_ra) return;\n"
                        "        switch (target) {\n"
                        "            case 0x80010018u: goto L_80010018;\n"
                        "            case 0x80010028u: goto L_80010028;\n"
                        "            default: rt.dispatch(ctx, target, entry_ra, entry_sp); return;\n"
                        "        }\n"
                        "    }\n"
                        "L_80010018:\n"),
              std::string::npos) << text;
}

// Text that the generated code must not hold, whatever the analysis found.
TEST(EmitFunction, LabelsThatNothingUsesAndLabelsAtTheEnd) {
    // After a jalr an address constant is a jump target and gets a label, but without a
    // register jump no switch refers to it.
    const Emitted constant = discover({
        jalr(ra, t9), nop, lui(t0, kBase >> 16), addiu(t1, t0, 8 * 4), jr(ra), nop, kInvalid, kInvalid,
        addiu(v0, zero, 1), jr(ra), nop,
    });
    // Makes sure that word 8, at 0x80010020, has a label in the analysis, so that its absence from
    // the text is the emitter's choice.
    ASSERT_TRUE(constant.analysis.functions.at(kBase).labels.contains(at_word(8)));
    const std::string text = constant.text(kBase);
    // Searching without the colon also rules out a goto to the label.
    EXPECT_EQ(text.find("L_80010020"), std::string::npos) << text;
    EXPECT_NE(text.find("ctx.r[2] = (0u + static_cast<u32>(1));"), std::string::npos) << text;

    // A label on the last listed word that writes no statement is closed by an empty one.
    const Emitted tail = discover({bne(a0, zero, 1), nop, nop});
    // Before C++23 a label must be followed by a statement, so one directly in front of the
    // closing brace would not compile.
    EXPECT_TRUE(tail.text(kBase).ends_with("L_80010008:\n"
                                           "    ;\n"
                                           "}\n"))
        << tail.text(kBase);
    // An invalid word that ends a path stops the run there.
    const Emitted stop = discover({bne(a0, zero, 1), nop, kInvalid});
    // The report ends in a return, so the label has its statement and needs no empty one. The
    // disassembly behind it is written even with comments off.
    EXPECT_TRUE(stop.text(kBase).ends_with("L_80010008:\n"
                                           "    rt.handle_invalid_instruction(ctx, 0xFC000000u, 0x80010008u); return;  "
                                           "// .word 0xFC000000\n"
                                           "}\n"))
        << stop.text(kBase);
}

// Addresses whose word is not wholly in the text read as a nop and never crash the emitter.
TEST(EmitFunction, WordsOutsideTheText) {
    auto exe = make_exe({lui(t0, kBase >> 16), lw(t0, 4 * 6, t0), jr(t0), addiu(v0, zero, 1), addiu(v0, zero, 2), nop, at_word(7), 0});
    // Cuts the text from 32 to 30 bytes, so word 7 at 0x8001001C keeps only two of its four bytes
    // while the table at word 6 still names it.
    exe.text.resize(exe.text.size() - 2);
    recomp::AnalysisResult analysis = recomp::discover_functions(exe);
    // A reference, so the edits below also show in the analysis that is passed to the emitter.
    recomp::FunctionInfo& f = analysis.functions.at(kBase);
    // As if the walk had reached the partial word: listed, a jump target, yet without a label.
    f.instructions = {at_word(0), at_word(1), at_word(2), at_word(3), at_word(7)};
    f.jump_targets = {at_word(7)};
    f.end = at_word(8);
    const std::string text = recomp::emit_function(exe, f, analysis, recomp::EmitOptions{});
    EXPECT_NE(text.find("    // 0x8001001C: nop\n}\n"), std::string::npos) << text;
    // Being listed and a jump target is not enough for a case: without a label, the goto would
    // have nowhere to go.
    EXPECT_EQ(text.find("case 0x8001001Cu"), std::string::npos) << text;

    // An address far outside the text still yields a function, made of the single nop that is read
    // there.
    const recomp::FunctionInfo outside = recomp::analyze_function(exe, 0x12345678, {});
    EXPECT_EQ(recomp::emit_function(exe, outside, analysis, recomp::EmitOptions{}),
              prologue(0x12345678) + "    // 0x12345678: nop\n}\n");
}

// Register jumps that would each repeat a long list of cases share one switch instead, so the
// text grows with the code and not with its square.
TEST(EmitFunction, ManyRegisterJumpsShareOneSwitch) {
    // Block i takes four words and forms the address of block i + 1, the last one that of the
    // closing jr. Since addiu sign-extends its operand, the low half must stay below 0x8000; with
    // 200 blocks it reaches 0xC80.
    auto blocks = [](u32 n) {
        std::vector<u32> words;
        for (u32 i = 0; i < n; ++i) {
            const u32 next = at_word(4 * (i + 1));  // an address constant: a case of every jr
            words.insert(words.end(), {lui(t0, next >> 16), addiu(t1, t0, static_cast<s32>(next & 0xFFFF)), jr(t2), nop});
        }
        words.insert(words.end(), {jr(ra), nop});
        return words;
    };
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // With 8 blocks the 8 jumps repeat 8 cases each, 64 in all, which is still written out in
    // place.
    const std::string few = discover(blocks(8)).text(kBase);
    EXPECT_EQ(count(few, "switch (target) {"), 8u);
    EXPECT_EQ(count(few, "jump_target"), 0u);

    // In place, 200 jumps with 200 cases each would make 40000 case lines; shared, there are 200,
    // and each jump stores its target and goes to the table.
    const std::string many = discover(blocks(200)).text(kBase);
    EXPECT_EQ(count(many, "switch ("), 1u);
    EXPECT_EQ(count(many, "        jump_target = target;\n        goto L_jump_table;\n"), 200u);
    EXPECT_EQ(count(many, "        case 0x"), 200u);
    // The variable is declared ahead of the code because C++ does not allow a goto to pass over an
    // initialised declaration in the same scope.
    EXPECT_NE(many.find(prologue(kBase, true) + "    u32 jump_target = 0;\n"), std::string::npos);
    // The return in front of the table keeps the code above from running into the switch with a
    // stale jump_target. The first case is word 4, the start of block 1.
    EXPECT_NE(many.find("    return;\n"
                        "L_jump_table:\n"
                        "    switch (jump_target) {\n"
                        "        case 0x80010010u: goto L_80010010;\n"),
              std::string::npos);
    // An address that is no case leaves through dispatch with the entry values, just as in a
    // switch written in place.
    EXPECT_TRUE(many.ends_with("        default: rt.dispatch(ctx, jump_target, entry_ra, entry_sp); return;\n    }\n}\n"));
}
