#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <random>

#include "recompiler/discovery.hpp"
#include "tests/recompiler/mips_asm.hpp"

using namespace velko3;
using namespace velko3::test::mips;
using recomp::AnalysisResult;
using recomp::FunctionInfo;
using testing::ElementsAre;
using testing::IsSupersetOf;

namespace {

std::vector<u32> word_addresses(std::initializer_list<u32> indexes) {
    std::vector<u32> out;
    for (const u32 i : indexes) out.push_back(at_word(i));
    return out;
}

std::set<u32> address_set(std::initializer_list<u32> indexes) {
    const std::vector<u32> v = word_addresses(indexes);
    return {v.begin(), v.end()};
}

std::vector<u32> keys(const AnalysisResult& r) {
    std::vector<u32> out;
    for (const auto& [entry, f] : r.functions) out.push_back(entry);
    return out;
}

bool listed(const FunctionInfo& f, u32 address) {
    return std::binary_search(f.instructions.begin(), f.instructions.end(), address);
}

// Properties every analysis must have, whatever the input: nothing outside the text is listed
// (but the partial last word), the derived fields agree, and the counts add up.
void expect_well_formed(const formats::PsxExecutable& exe, const AnalysisResult& r) {
    const u64 text_end = u64{exe.t_addr} + exe.text.size();
    u32 total = 0;
    for (const auto& [entry, f] : r.functions) {
        ASSERT_EQ(f.entry, entry);
        ASSERT_EQ(f.name, recomp::function_name(entry));
        ASSERT_FALSE(f.instructions.empty());
        ASSERT_TRUE(std::is_sorted(f.instructions.begin(), f.instructions.end()));
        ASSERT_EQ(f.instructions.front(), entry);
        ASSERT_EQ(f.end, f.instructions.back() + 4);
        for (const u32 a : f.instructions) {
            ASSERT_GE(a, exe.t_addr) << std::hex << entry;
            ASSERT_LT(u64{a}, text_end) << std::hex << entry << " lists " << a;
        }
        for (const u32 a : f.labels) ASSERT_TRUE(listed(f, a)) << std::hex << a;
        for (const u32 c : f.calls) ASSERT_TRUE(exe.is_valid_code_address(c)) << std::hex << c;
        total += static_cast<u32>(f.instructions.size());
    }
    EXPECT_EQ(r.instruction_count, total);
}

// The guest convention of a function with a frame: a prologue that the seed scan recognises.
constexpr u32 kPrologue = addiu(sp, sp, -24);
constexpr u32 kSaveRa = sw(ra, 20, sp);

}  // namespace

TEST(Discovery, FunctionName) {
    EXPECT_EQ(recomp::function_name(0x80012020), "fn_80012020");
    EXPECT_EQ(recomp::function_name(0xA0), "fn_000000A0");
}

TEST(Discovery, LooksLikeCode) {
    const auto exe = make_exe({nop, addiu(v0, v0, 1), kInvalid, nop, nop, nop, nop, nop, jr(ra)});
    EXPECT_TRUE(recomp::looks_like_code(exe, at_word(3)));   // six valid words
    EXPECT_FALSE(recomp::looks_like_code(exe, at_word(0)));  // the third word is invalid
    EXPECT_TRUE(recomp::looks_like_code(exe, at_word(7)));   // two words before the end
    EXPECT_FALSE(recomp::looks_like_code(exe, at_word(8)));  // only one
    EXPECT_FALSE(recomp::looks_like_code(exe, at_word(3) + 2));
    EXPECT_FALSE(recomp::looks_like_code(exe, at_word(9)));
}

TEST(Discovery, LoneEntryIsBoundedByTheTextEnd) {
    const std::vector<u32> words = {addiu(v0, zero, 1), addu(v1, v0, v0), jr(ra), nop};
    const AnalysisResult r = recomp::discover_functions(make_exe(words));
    ASSERT_THAT(keys(r), ElementsAre(kBase));
    const FunctionInfo& f = r.functions.at(kBase);
    EXPECT_EQ(f.instructions, word_addresses({0, 1, 2, 3}));
    EXPECT_EQ(f.end, at_word(4));
    EXPECT_EQ(r.instruction_count, 4u);

    for (const u32 pc0 : {kBase + 2, at_word(4), 0u}) {
        EXPECT_TRUE(recomp::discover_functions(make_exe(words, kBase, pc0)).functions.empty()) << std::hex << pc0;
    }
}

TEST(Discovery, InvalidEntryWordListsOnlyItself) {
    const AnalysisResult r = recomp::discover_functions(make_exe({kInvalid, nop, jr(ra), nop}));
    const FunctionInfo& f = r.functions.at(kBase);
    EXPECT_EQ(f.instructions, word_addresses({0}));
    EXPECT_EQ(f.end, at_word(1));
}

TEST(Discovery, BranchesThatNeverFallThroughSkipTheCodeBehindTheSlot) {
    struct Case {
        u32 branch;
        bool walks_fall_through;
    };
    // index 0 branch to index 3; index 2 is reached only by falling through.
    const Case cases[] = {
        {beq(zero, zero, 2), false}, {beq(a0, a0, 2), false}, {bgez(zero, 2), false}, {blez(zero, 2), false},
        {bne(zero, zero, 2), true},  {beq(a0, a1, 2), true},  {bgez(a0, 2), true},    {bltz(zero, 2), true},
        {bgtz(zero, 2), true},       {bltzal(a0, 2), true},
    };
    for (const Case& c : cases) {
        const auto exe = make_exe({c.branch, nop, addiu(v0, zero, 1), addiu(v0, v0, 2), jr(ra), nop});
        const FunctionInfo f = recomp::analyze_function(exe, kBase, {kBase});
        EXPECT_EQ(listed(f, at_word(2)), c.walks_fall_through) << std::hex << c.branch;
        EXPECT_TRUE(listed(f, at_word(1)) && listed(f, at_word(3)) && listed(f, at_word(5)));
        EXPECT_EQ(f.labels, address_set({3}));
        EXPECT_TRUE(f.calls.empty());  // a linking branch is never a call
    }
}

TEST(Discovery, SeedsFromPrologues) {
    struct Case {
        const char* what;
        std::vector<u32> words;  // the prologue candidate is word 2 unless said otherwise
        bool seed;
        u32 index = 2;
    };
    const u32 body = addiu(v0, zero, 1);
    const std::vector<Case> cases = {
        {"after a return and its slot", {jr(ra), body, kPrologue, kSaveRa, body}, true},
        {"after a j and its slot", {j(at_word(0)), body, kPrologue, kSaveRa, body}, true},
        {"after a zero word", {body, nop, kPrologue, sw(s0, 16, sp), body}, true},
        {"after a break", {body, break_(), kPrologue, kSaveRa, body}, true},
        {"at the text start", {kPrologue, kSaveRa, body}, true, 0},
        {"one word into the text", {nop, kPrologue, kSaveRa, body}, false, 1},
        {"in the middle of code", {body, body, kPrologue, kSaveRa, body}, false},
        {"without a register save", {jr(ra), nop, kPrologue, sw(a0, 0, sp), body, body, body, body, body}, false},
        {"save seven words on", {jr(ra), nop, kPrologue, body, body, body, body, body, body, kSaveRa}, false},
        {"save six words on", {jr(ra), nop, kPrologue, body, body, body, body, body, kSaveRa}, true},
        {"text ends before a save", {jr(ra), nop, kPrologue, body}, false},
        {"a frame that grows", {jr(ra), nop, addiu(sp, sp, 24), kSaveRa, body}, false},
        {"not a multiple of 4", {jr(ra), nop, addiu(sp, sp, -6), kSaveRa, body}, false},
        {"through another register", {jr(ra), nop, addiu(sp, a0, -24), kSaveRa, body}, false},
        {"followed by an invalid word", {jr(ra), nop, kPrologue, kSaveRa, kInvalid, body}, false},
    };
    for (const Case& c : cases) {
        const std::set<u32> seeds = recomp::find_seed_entries(make_exe(c.words, kBase, 0));
        EXPECT_EQ(seeds.contains(at_word(c.index)), c.seed) << c.what;
    }
}

TEST(Discovery, SeedsFromCallsAndTheEntry) {
    const auto exe = make_exe({jal(at_word(4)), nop, jal(0x000000A0), jal(at_word(9)), jr(ra), nop}, kBase, at_word(1));
    EXPECT_EQ(recomp::find_seed_entries(exe), address_set({1, 4}));
}

// Code behind a return is a seed only when a data word or a lui/addiu pair names it.
TEST(Discovery, SeedsFromReferencesToCodeBehindAReturn) {
    const u32 behind = at_word(3);  // after jr, its slot and one zero word of padding
    const std::vector<u32> head = {jr(ra), nop, nop, addiu(v0, zero, 5), jr(ra), nop};
    struct Case {
        const char* what;
        std::vector<u32> tail;
        bool seed;
    };
    std::vector<u32> far_pair = {lui(t0, kBase >> 16)};
    far_pair.insert(far_pair.end(), 8, nop);
    far_pair.push_back(addiu(t0, t0, static_cast<s32>(behind & 0xFFFF)));
    const Case cases[] = {
        {"a data word", {behind}, true},
        {"no reference", {0x12345678}, false},
        {"lui and addiu", {lui(t0, kBase >> 16), nop, addiu(t1, t0, static_cast<s32>(behind & 0xFFFF))}, true},
        {"lui and addiu 36 bytes apart", far_pair, false},
        {"lui and ori", {lui(t0, kBase >> 16), ori(t0, t0, behind & 0xFFFF)}, false},
    };
    for (const Case& c : cases) {
        std::vector<u32> words = head;
        words.insert(words.end(), c.tail.begin(), c.tail.end());
        const std::set<u32> seeds = recomp::find_seed_entries(make_exe(words));
        EXPECT_EQ(seeds.contains(behind), c.seed) << c.what;
    }
    // A referenced address that is no candidate (not behind a return) is no seed.
    const std::set<u32> seeds = recomp::find_seed_entries(make_exe({addiu(v0, zero, 1), nop, nop, jr(ra), nop, at_word(1)}));
    EXPECT_FALSE(seeds.contains(at_word(1)));
}

TEST(Discovery, SecondSeedCutsTheFunction) {
    const std::vector<u32> words = {
        jal(at_word(6)), nop,
        bne(a0, zero, 4), nop,  // to word 7, inside the next function
        jr(ra), nop,
        addiu(v0, zero, 1), jr(ra), nop,
    };
    const AnalysisResult r = recomp::discover_functions(make_exe(words));
    ASSERT_THAT(keys(r), ElementsAre(at_word(0), at_word(6)));
    const FunctionInfo& first = r.functions.at(at_word(0));
    EXPECT_EQ(first.instructions, word_addresses({0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(first.labels.empty());
    EXPECT_EQ(first.calls, address_set({6}));
    EXPECT_EQ(r.functions.at(at_word(6)).instructions, word_addresses({6, 7, 8}));
}

// A j out of the function is a tail call: it becomes a seed, and the function it lands in is
// walked again with the new bound.
TEST(Discovery, TailJumpIntoAFunctionSplitsItOnTheNextRound) {
    const std::vector<u32> words = {
        jal(at_word(8)), nop, addiu(v0, zero, 1), addiu(v0, v0, 2), jr(ra), nop, kInvalid, kInvalid,
        j(at_word(3)), nop,
    };
    const auto exe = make_exe(words);
    const AnalysisResult r = recomp::discover_functions(exe);
    ASSERT_THAT(keys(r), ElementsAre(at_word(0), at_word(3), at_word(8)));
    EXPECT_EQ(r.functions.at(at_word(0)).instructions, word_addresses({0, 1, 2}));
    EXPECT_EQ(r.functions.at(at_word(3)).instructions, word_addresses({3, 4, 5}));
    EXPECT_EQ(r.functions.at(at_word(8)).calls, address_set({3}));
    EXPECT_EQ(r.functions.at(at_word(8)).instructions, word_addresses({8, 9}));
    expect_well_formed(exe, r);

    // Jumps and calls out of the text are no calls.
    const FunctionInfo f = recomp::analyze_function(make_exe({jal(0x80200000), nop, j(0x80200000), nop}), kBase, {kBase});
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(f.instructions, word_addresses({0, 1, 2, 3}));
}

TEST(Discovery, SwitchTableFoundByTheBackScan) {
    // lui of the base, addu of the scaled index, lw with the table's low half, jr.
    auto words_with_table = [](std::vector<u32> table) {
        std::vector<u32> w = {
            lui(t0, kBase >> 16), sll(t1, a0, 2), addu(t0, t0, t1), lw(t0, 13 * 4, t0), jr(t0), nop,
            beq(zero, zero, 4), addiu(v0, zero, 1),  // case at word 6, to the exit at 11
            beq(zero, zero, 2), addiu(v0, zero, 2),  // case at word 8
            addiu(v0, zero, 3),                      // case at word 10 falls into the exit
            jr(ra), nop,
        };
        w.insert(w.end(), table.begin(), table.end());  // the table at word 13
        return w;
    };
    struct Case {
        const char* what;
        std::vector<u32> table;
        std::set<u32> targets;
    };
    const Case cases[] = {
        {"ends at a word that is no multiple of 4", {at_word(6), at_word(8), at_word(10), kBase + 2, at_word(6)}, address_set({6, 8, 10})},
        {"ends at an address outside the function", {at_word(10), at_word(6), 0x80020000, at_word(8)}, address_set({6, 10})},
        {"ends with the text", {at_word(8), at_word(6), at_word(10)}, address_set({6, 8, 10})},
    };
    for (const Case& c : cases) {
        const auto exe = make_exe(words_with_table(c.table));
        const FunctionInfo f = recomp::analyze_function(exe, kBase, {kBase});
        EXPECT_TRUE(f.has_indirect_jump) << c.what;
        EXPECT_EQ(f.jump_targets, c.targets) << c.what;
        EXPECT_THAT(f.labels, IsSupersetOf(c.targets)) << c.what;
        for (const u32 t : c.targets) EXPECT_TRUE(listed(f, t)) << c.what;
    }
}

TEST(Discovery, SwitchTableReadsAtMost256Entries) {
    std::vector<u32> words = {lui(t0, kBase >> 16), lw(t0, 0, t0), jr(t0), nop};
    const u32 first_case = static_cast<u32>(words.size());
    for (u32 i = 0; i < 300; ++i) words.push_back(addiu(v0, v0, 1));
    words.push_back(jr(ra));
    words.push_back(nop);
    const u32 table = static_cast<u32>(words.size());
    for (u32 i = 0; i < 300; ++i) words.push_back(at_word(first_case + i));
    words[1] = lw(t0, static_cast<s32>(table * 4), t0);
    const FunctionInfo f = recomp::analyze_function(make_exe(words), kBase, {kBase});
    EXPECT_EQ(f.jump_targets.size(), 256u);
    EXPECT_EQ(*f.jump_targets.rbegin(), at_word(first_case + 255));
}

// A table that yields a single entry does not end the back-scan; one of two or more does.
TEST(Discovery, SingleEntryTableLetsTheBackScanGoOn) {
    auto make = [](u32 first_offset, u32 second_offset) {
        return make_exe({
            lui(t1, kBase >> 16), lw(t2, static_cast<s32>(first_offset), t1), lw(t0, static_cast<s32>(second_offset), t1),
            jr(t0), nop,
            addiu(v0, zero, 1), addiu(v0, zero, 2), addiu(v0, zero, 3), jr(ra), nop,  // words 5 to 9
            at_word(5), kBase + 1,                                                    // one entry at word 10
            at_word(6), at_word(7), kBase + 1,                                        // two at word 12
        });
    };
    EXPECT_EQ(recomp::analyze_function(make(40, 48), kBase, {kBase}).jump_targets, address_set({5, 6, 7}));
    EXPECT_EQ(recomp::analyze_function(make(48, 40), kBase, {kBase}).jump_targets, address_set({6, 7}));
}

TEST(Discovery, JumpChainBehindARegisterJump) {
    const std::vector<u32> words = {
        jr(t0), nop,
        j(at_word(10)), addiu(v0, zero, 1),
        j(at_word(10)), addiu(v0, zero, 2),
        addiu(v0, zero, 3), nop,  // not a j: the chain ends
        j(at_word(10)), nop,
        jr(ra), nop,
    };
    const FunctionInfo f = recomp::analyze_function(make_exe(words), kBase, {kBase});
    EXPECT_EQ(f.jump_targets, address_set({2, 4}));
    EXPECT_EQ(f.labels, address_set({2, 4, 10}));
    EXPECT_EQ(f.instructions, word_addresses({0, 1, 2, 3, 4, 5, 10, 11}));

    std::vector<u32> long_chain = {jr(t0), nop};
    for (int i = 0; i < 70; ++i) {
        long_chain.push_back(j(at_word(142)));
        long_chain.push_back(nop);
    }
    long_chain.push_back(jr(ra));
    long_chain.push_back(nop);
    EXPECT_EQ(recomp::analyze_function(make_exe(long_chain), kBase, {kBase}).jump_targets.size(), 64u);
}

TEST(Discovery, AddressConstantsBecomeJumpTargetsOfARegisterJump) {
    const std::vector<u32> words = {
        lui(t0, kBase >> 16),
        addiu(t1, t0, 8 * 4),
        addiu(t0, t0, 10 * 4),  // rt = rs: t0 keeps the lui value
        addiu(t2, t0, 12 * 4),  // so this one sees it too
        jr(t1), nop,
        kInvalid, kInvalid,
        addiu(v0, zero, 1), jr(ra), addiu(v0, zero, 2), jr(ra), addiu(v0, zero, 3), jr(ra), nop,
    };
    const FunctionInfo f = recomp::analyze_function(make_exe(words), kBase, {kBase});
    EXPECT_EQ(f.jump_targets, address_set({8, 10, 12}));
    EXPECT_EQ(f.labels, address_set({8, 10, 12}));
    EXPECT_TRUE(listed(f, at_word(14)));
}

TEST(Discovery, Flags) {
    struct Case {
        const char* what;
        std::vector<u32> words;
        bool indirect, gte, system;
    };
    const Case cases[] = {
        {"return", {jr(ra), nop}, false, false, false},
        {"jalr", {jalr(ra, t9), nop, jr(ra), nop}, true, false, false},
        {"jr through a register", {jr(t0), nop}, true, false, false},
        {"GTE command", {kRtps, jr(ra), nop}, false, true, false},
        {"GTE load in a delay slot", {jr(ra), lwc2(0, 0, a0)}, false, true, false},
        {"syscall", {syscall(), jr(ra), nop}, false, false, true},
        {"syscall in a delay slot", {jr(ra), syscall()}, false, false, false},
        {"break", {break_(), jr(ra), nop}, false, false, true},
    };
    for (const Case& c : cases) {
        const FunctionInfo f = recomp::analyze_function(make_exe(c.words), kBase, {kBase});
        EXPECT_EQ(f.has_indirect_jump, c.indirect) << c.what;
        EXPECT_EQ(f.uses_gte, c.gte) << c.what;
        EXPECT_EQ(f.has_syscall_or_break, c.system) << c.what;
    }
    const AnalysisResult r = recomp::discover_functions(make_exe({jal(at_word(3)), kRtps, jr(t0), nop, jr(ra), kRtps}));
    EXPECT_EQ(r.functions.size(), 2u);
    EXPECT_EQ(r.gte_function_count, 2u);
    EXPECT_EQ(r.indirect_jump_function_count, 1u);
}

// The rounds as the plain rule has them: every function walked again whenever a round found a
// new call target.
AnalysisResult rewalk_every_round(const formats::PsxExecutable& exe) {
    AnalysisResult r;
    std::set<u32> seeds = recomp::find_seed_entries(exe);
    for (bool again = true; again;) {
        r.functions.clear();
        std::set<u32> found;
        for (const u32 e : seeds) {
            FunctionInfo f = recomp::analyze_function(exe, e, seeds);
            for (const u32 c : f.calls) {
                if (exe.is_valid_code_address(c) && !seeds.contains(c)) found.insert(c);
            }
            r.functions.emplace(e, std::move(f));
        }
        again = !found.empty();
        seeds.insert(found.begin(), found.end());
    }
    for (const auto& [entry, f] : r.functions) {
        r.instruction_count += static_cast<u32>(f.instructions.size());
        r.gte_function_count += f.uses_gte ? 1 : 0;
        r.indirect_jump_function_count += f.has_indirect_jump ? 1 : 0;
    }
    return r;
}

// Functions whose bound did not move keep their walk from an earlier round; the result is
// that of walking everything again. A chain of tail jumps downwards finds one new function
// per round.
TEST(Discovery, RoundsGiveTheResultOfWalkingEverythingAgain) {
    std::vector<u32> chain;
    for (u32 i = 0; i < 40; ++i) {
        chain.push_back(i == 0 ? jr(ra) : j(at_word(3 * (i - 1))));  // to the block below
        chain.push_back(addiu(v0, v0, 1));
        chain.push_back(addiu(v0, v0, 2));
    }
    const auto exe = make_exe(chain, kBase, at_word(3 * 39));
    const AnalysisResult r = recomp::discover_functions(exe);
    EXPECT_EQ(r.functions.size(), 40u);
    EXPECT_EQ(r, rewalk_every_round(exe));

    std::mt19937 rng(99);
    for (int round = 0; round < 40; ++round) {
        std::vector<u32> words(256 + rng() % 512);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const u32 target = at_word(static_cast<u32>(rng() % words.size()));
            const u32 pick = rng() % 8;
            words[i] = pick == 0 ? j(target) : pick == 1 ? jal(target) : pick == 2 ? jr(ra) : pick == 3 ? bne(a0, zero, static_cast<s32>(rng() % 64) - 32)
                     : pick == 4 ? kPrologue : pick == 5 ? kSaveRa : pick == 6 ? nop : addiu(v0, v0, 1);
        }
        const auto random_exe = make_exe(words);
        EXPECT_EQ(recomp::discover_functions(random_exe), rewalk_every_round(random_exe)) << round;
    }
}

// Inputs that are no guest program: the analysis ends, lists nothing outside the text and
// reads no byte past it.
TEST(Discovery, ArbitraryTextsNeverLeaveTheText) {
    std::mt19937 rng(12345);
    const u32 kinds[] = {
        jal(0), j(0), beq(a0, a1, 0), bne(a0, zero, 0), bltzal(a0, 0), jr(t0), jr(ra), jalr(ra, t0), lui(t0, 0),
        addiu(t0, t0, 0), lw(t0, 0, t0), kPrologue, kSaveRa, nop, kInvalid, syscall(), kRtps,
    };
    for (int round = 0; round < 60; ++round) {
        const u32 t_addr = round % 3 == 0 ? 0xFFFFF000 : (round % 3 == 1 ? kBase : 0x00000000);
        const std::size_t count = 64 + rng() % 1024;
        std::vector<u32> words(count);
        for (auto& w : words) {
            const u32 r = rng();
            switch (r % 4) {
            case 0: w = rng(); break;                                  // anything
            case 1: w = t_addr + 4 * (rng() % (count + 8)); break;     // a data word near the text
            default: {
                const u32 k = kinds[rng() % std::size(kinds)];
                // Point jumps and branches into (or just beyond) the text; keep other fields.
                const u32 target = t_addr + 4 * (rng() % (count + 4));
                if (k >> 26 == 2 || k >> 26 == 3) w = (k & 0xFC000000) | ((target >> 2) & 0x3FFFFFF);
                else if (k >> 26 == 15) w = k | (target >> 16);
                else w = k | (rng() & 0xFFFF);
            }
            }
        }
        auto exe = make_exe(words, t_addr, t_addr + 4 * (rng() % count));
        if (round % 5 == 0) exe.text.resize(exe.text.size() - 1 - rng() % 3);  // a partial last word
        const AnalysisResult r = recomp::discover_functions(exe);
        expect_well_formed(exe, r);
        if (HasFatalFailure()) return;
    }
}

TEST(Discovery, EntryOutsideTheTextListsOnlyItself) {
    const auto exe = make_exe({jr(ra), nop});
    for (const u32 entry : {0x12345678u, kBase - 4, at_word(2), kBase + 2}) {
        const FunctionInfo f = recomp::analyze_function(exe, entry, {});
        EXPECT_EQ(f.instructions.front(), entry);
        EXPECT_EQ(f.end, f.instructions.back() + 4);
    }
    EXPECT_EQ(recomp::analyze_function(exe, 0x12345678, {}).instructions.size(), 1u);
}

// The last word of a text whose length is no multiple of 4 can be listed (it is walked up to),
// but no partial word is read as an instruction or a table entry.
TEST(Discovery, PartialLastWord) {
    auto exe = make_exe({addiu(v0, zero, 1), nop, lui(t0, kBase >> 16), lw(t0, 7 * 4, t0), jr(t0), nop, nop, at_word(8), 0});
    exe.text.resize(exe.text.size() - 2);  // word 8 holds two bytes
    const FunctionInfo f = recomp::analyze_function(exe, kBase, {kBase});
    EXPECT_EQ(f.jump_targets, address_set({8}));  // the entry is a multiple of 4 inside the bound
    EXPECT_FALSE(f.labels.contains(at_word(8)));  // but no valid code address
    EXPECT_EQ(f.end, at_word(6));

    // A linear walk reaches the partial word and lists it, without decoding it.
    auto tail = make_exe({addiu(v0, zero, 1), addiu(v0, v0, 1), 0xFFFFFFFF});
    tail.text.resize(tail.text.size() - 2);
    EXPECT_EQ(recomp::analyze_function(tail, kBase, {kBase}).instructions, word_addresses({0, 1, 2}));
}
