// Writes PS-X EXE files whose generated sources the build compiles as a check: control flow
// that compiled C does not produce, a text that ends in a partial word, and code made of
// random instructions.
//   recomp_edge_guests <folder>   writes edges.exe, partial.exe, random_code.exe and
//                                 register_jumps.exe there
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/recompiler/mips_asm.hpp"
#include "tests/support/test_files.hpp"
#include "tests/tools/tool_usage.hpp"

using namespace velko3;
using namespace velko3::test::mips;

namespace {

// Words placed one after another; `here` is the address of the next one.
struct Text {
    std::vector<u32> words;
    u32 here() const { return kBase + 4 * static_cast<u32>(words.size()); }
    void put(std::initializer_list<u32> ws) { words.insert(words.end(), ws); }
};

// One function per situation, each called from the entry.
std::vector<u32> edges() {
    Text t;
    const u32 kFunctions = 9;
    std::vector<u32> entries;
    // The entry: room for one jal and its slot per function, filled in below, then a return.
    t.words.assign(2 * kFunctions, nop);
    t.put({jr(ra), nop});
    auto begin = [&] { entries.push_back(t.here()); };

    begin();  // a delay slot that is also a branch target
    t.put({addiu(t0, zero, 5), beq(zero, zero, 1), addiu(s0, s0, 1), addiu(t0, t0, -1), bgtz(t0, -3), nop, jr(ra), nop});

    begin();  // a label on the last word, which writes no statement; no function follows
    t.put({bne(a0, zero, 1), nop, kInvalid, kInvalid});

    begin();  // a linking branch into the function itself
    t.put({bltzal(a0, 3), nop, jr(ra), nop, jr(ra), addiu(v0, a0, 100)});

    begin();  // a switch whose cases include an address constant formed after a jalr
    {
        const u32 base = t.here();
        t.put({jalr(ra, t9), nop, lui(t0, base >> 16), addiu(t1, t0, static_cast<s32>((base + 4 * 13) & 0xFFFF)),
               lui(t0, base >> 16), sll(t1, a0, 2), addu(t0, t0, t1), lw(t0, static_cast<s32>((base + 4 * 16) & 0xFFFF), t0),
               jr(t0), nop,
               beq(zero, zero, 2), addiu(v0, zero, 1),
               addiu(v0, zero, 2),
               addiu(v0, zero, 3), jr(ra), nop,
               base + 4 * 10, base + 4 * 12, kBase + 2});
    }

    begin();  // a chain of jumps behind a register jump
    {
        const u32 exit = t.here() + 4 * 8;
        t.put({jr(t0), nop, j(exit), addiu(v0, zero, 1), j(exit), addiu(v0, zero, 2), j(exit), addiu(v0, zero, 3), jr(ra), nop});
    }

    begin();  // falls through into the next function
    t.put({addiu(v0, zero, 1), addiu(v0, v0, 1)});

    begin();  // every statement form
    t.put({sll(v0, a0, 3), r_type(0, a0, v0, 31, 2), r_type(0, a0, v0, 2, 3), r_type(a1, a0, v0, 0, 4), r_type(a1, a0, v0, 0, 6),
           r_type(a1, a0, v0, 0, 7), r_type(0, 0, v0, 0, 16), r_type(a0, 0, 0, 0, 17), r_type(0, 0, v0, 0, 18),
           r_type(a0, 0, 0, 0, 19), r_type(a0, a1, 0, 0, 24), r_type(a0, a1, 0, 0, 25), r_type(a0, a1, 0, 0, 26),
           r_type(a0, a1, 0, 0, 27), r_type(a0, a1, v0, 0, 32), r_type(a0, a1, v0, 0, 33), r_type(a0, a1, v0, 0, 34),
           r_type(a0, a1, v0, 0, 35), r_type(a0, a1, v0, 0, 36), r_type(a0, a1, v0, 0, 37), r_type(a0, a1, v0, 0, 38),
           r_type(a0, a1, v0, 0, 39), r_type(a0, a1, v0, 0, 42), r_type(a0, a1, v0, 0, 43), i_type(8, a0, v0, -1),
           addiu(v0, a0, 1), i_type(10, a0, v0, -5), i_type(11, a0, v0, 5), i_type(12, a0, v0, 0xFF), ori(v0, a0, 0xFF),
           i_type(14, a0, v0, 0xFF), lui(v0, 0x8001), i_type(32, a0, v0, 1), i_type(33, a0, v0, 2), i_type(34, a0, v0, 3),
           lw(v0, 4, a0), i_type(36, a0, v0, 5), i_type(37, a0, v0, 6), i_type(38, a0, v0, 7), i_type(40, a0, v0, 8),
           i_type(41, a0, v0, 10), i_type(42, a0, v0, 11), sw(v0, 12, a0), i_type(46, a0, v0, 13), lwc2(1, 16, a0),
           i_type(58, a0, 2, 20), 0x40026000, 0x40826000, 0x42000010, 0x4802F800, 0x4842F800, 0x48820000, 0x48C20800,
           kRtps, syscall(), break_(), nop, jr(ra), nop});

    begin();  // a branch in the delay slot of another
    t.put({beq(a0, zero, 1), bne(a1, zero, 1), addiu(v0, zero, 1), jr(ra), nop});

    begin();  // a branch in the last word of the text: its slot lies past the end
    t.put({addiu(v0, v0, -1), bne(v0, zero, -2)});

    for (u32 i = 0; i < entries.size() && i < kFunctions; ++i) t.words[2 * i] = jal(entries[i]);
    return t.words;
}

// A text whose length is no multiple of 4; its last function walks up to the partial word,
// which a jump table names.
std::vector<u8> partial() {
    const std::vector<u32> words = {
        lui(t0, kBase >> 16), lw(t0, 4 * 4, t0), jr(t0), nop,
        at_word(7), at_word(9), at_word(11),  // the table
        addiu(v0, zero, 1), addiu(v0, v0, 1), addiu(v0, v0, 1), addiu(v0, v0, 1),
        0,  // the partial word, which the code runs into
    };
    std::vector<u8> exe = test::make_psx_exe(words);
    exe.resize(exe.size() - 2);
    test::put_le32(exe, 0x1C, static_cast<u32>(exe.size() - 2048));
    return exe;
}

// Register jumps that each may reach any of many address constants: they share one switch.
std::vector<u32> register_jumps(u32 blocks) {
    std::vector<u32> words;
    for (u32 i = 0; i < blocks; ++i) {
        const u32 next = at_word(4 * (i + 1));
        words.insert(words.end(), {lui(t0, next >> 16), addiu(t1, t0, static_cast<s32>(next & 0xFFFF)), jr(t2), nop});
    }
    words.insert(words.end(), {jr(ra), nop});
    return words;
}

// Random instructions, with jumps, branches, address constants and tables that point into
// the text, and some data and invalid words.
std::vector<u32> random_code(u32 word_count, u32 seed) {
    std::mt19937 rng(seed);
    auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
    auto in_text = [&] { return kBase + 4 * pick(word_count); };
    const u32 r_functs[] = {0, 2, 3, 4, 6, 7, 16, 17, 18, 19, 24, 25, 26, 27, 32, 33, 34, 35, 36, 37, 38, 39, 42, 43};
    const u32 i_ops[] = {8, 9, 10, 11, 12, 13, 14, 15, 32, 33, 34, 35, 36, 37, 38, 40, 41, 42, 43, 46, 50, 58};
    const u32 system[] = {0x40026000, 0x40826000, 0x42000010, 0x4802F800, 0x4842F800, 0x48820000, 0x48C20800,
                          kRtps, 0x4A000030, syscall(), break_()};
    std::vector<u32> words;
    while (words.size() < word_count) {
        const u32 kind = pick(100);
        const u32 rs = pick(32), rt = pick(32), rd = pick(32);
        if (kind < 30) {
            words.push_back(r_type(rs, rt, rd, pick(32), r_functs[pick(std::size(r_functs))]));
        } else if (kind < 55) {
            words.push_back(i_type(i_ops[pick(std::size(i_ops))], rs, rt, static_cast<s32>(rng() & 0xFFFF)));
        } else if (kind < 65) {
            const s32 offset = static_cast<s32>(pick(129)) - 64;
            const u32 ops[] = {beq(rs, rt, offset), bne(rs, rt, offset), blez(rs, offset), bgtz(rs, offset),
                               bltz(rs, offset), bgez(rs, offset), bltzal(rs, offset), bgezal(rs, offset)};
            words.push_back(ops[pick(std::size(ops))]);
        } else if (kind < 69) {
            words.push_back(pick(2) ? j(in_text()) : jal(in_text()));
        } else if (kind < 74) {
            words.push_back(jr(ra));
            words.push_back(pick(4) ? nop : addiu(sp, sp, 24));
        } else if (kind < 77) {
            words.push_back(pick(3) ? jr(rs) : jalr(rd, rs));
        } else if (kind < 82) {
            const u32 target = in_text();
            words.push_back(lui(rt, target >> 16));
            words.push_back(pick(2) ? addiu(rd, rt, static_cast<s32>(target & 0xFFFF)) : lw(rd, static_cast<s32>(target & 0xFFFF), rt));
        } else if (kind < 85) {
            for (u32 n = 2 + pick(5); n > 0; --n) words.push_back(in_text() & ~3u);
        } else if (kind < 88) {
            words.push_back(addiu(sp, sp, -8 * static_cast<s32>(1 + pick(8))));
            words.push_back(sw(ra, 4, sp));
        } else if (kind < 93) {
            words.push_back(nop);
        } else if (kind < 95) {
            words.push_back(kInvalid);
        } else {
            words.push_back(system[pick(std::size(system))]);
        }
    }
    words.resize(word_count);
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage = "usage: recomp_edge_guests <folder>";
    if (velko3::tools::answered_help(argc, argv, kUsage)) return 0;
    if (argc != 2) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 1;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    test::write_file(dir / "edges.exe", test::make_psx_exe(edges()));
    test::write_file(dir / "partial.exe", partial());
    test::write_file(dir / "random_code.exe", test::make_psx_exe(random_code(16384, 20240611)));
    test::write_file(dir / "register_jumps.exe", test::make_psx_exe(register_jumps(300)));
    return 0;
}
