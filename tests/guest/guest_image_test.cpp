// The built guests are what the tests that run them assume: a PS-X EXE that the loader
// accepts, holding the flat image at the load address with the entry first, and fixtures
// that still contain the constructs they were written for.
#include <gtest/gtest.h>

#include <algorithm>

#include "expected_results.hpp"
#include "formats/psx_exe.hpp"
#include "objdump_listing.hpp"

using namespace velko3::test;
using velko3::formats::PsxExecutable;

namespace {

constexpr std::size_t kTextAlign = 2048;
constexpr u32 kStackAddr = 0x801FFF00;
constexpr const char* kMarker = "velko3 test guest";

class GuestImage : public ::testing::TestWithParam<std::string> {};

TEST_P(GuestImage, ExeHoldsTheFlatImageWithTheEntryFirst) {
    const std::string name = GetParam();
    PsxExecutable exe;
    std::string error;
    ASSERT_TRUE(velko3::formats::load_psx_exe_file(guest_file(name, ".exe"), exe, &error)) << error;
    const std::vector<u8> flat = read_file(guest_file(name, ".bin"));
    ASSERT_FALSE(flat.empty()) << guest_file(name, ".bin");

    EXPECT_EQ(exe.t_addr, kGuestLoadAddress);
    EXPECT_EQ(exe.pc0, kGuestLoadAddress);
    EXPECT_EQ(exe.gp0, 0u);
    EXPECT_EQ(exe.t_size, exe.text.size());
    EXPECT_EQ(exe.t_size % kTextAlign, 0u);
    EXPECT_EQ(exe.s_addr, kStackAddr);
    EXPECT_EQ(exe.marker, kMarker);
    EXPECT_EQ(flat.size() % 4, 0u);

    ASSERT_GE(exe.text.size(), flat.size());
    EXPECT_TRUE(std::equal(flat.begin(), flat.end(), exe.text.begin()));
    EXPECT_TRUE(std::all_of(exe.text.begin() + flat.size(), exe.text.end(), [](u8 b) { return b == 0; }));
    if (exe.b_size != 0) {
        EXPECT_EQ(exe.b_addr, kGuestLoadAddress + flat.size());
    }
}

// objdump, told the code is for the R3000, decodes everything between _start and the end of
// the text: no instruction of a later MIPS slipped in (from the compiler or a library).
TEST_P(GuestImage, TextHoldsOnlyR3000Instructions) {
    const std::string name = GetParam();
    const std::string symbols = read_text_file(guest_file(name, ".sym.txt"));
    u32 text_end = 0;
    ASSERT_TRUE(find_symbol(symbols, "__text_end", text_end)) << guest_file(name, ".sym.txt");
    const auto lines = parse_objdump_listing(read_text_file(guest_file(name, ".objdump.txt")));
    ASSERT_FALSE(lines.empty());
    for (const ObjdumpLine& line : lines) {
        if (line.address >= text_end) break;
        EXPECT_NE(line.mnemonic, ".word") << name << std::hex << ": 0x" << line.address << " 0x" << line.word;
    }
}

// A guest that returns has its result listed; one that never returns has none to list.
TEST_P(GuestImage, HasAnExpectedResult) {
    if (is_endless_guest(GetParam())) {
        EXPECT_EQ(find_expected_result(GetParam()), nullptr) << GetParam() << " never returns";
    } else {
        EXPECT_NE(find_expected_result(GetParam()), nullptr) << "add " << GetParam() << " to expected_results.hpp";
    }
}

INSTANTIATE_TEST_SUITE_P(Guests, GuestImage, ::testing::ValuesIn(guest_names()),
                         [](const auto& info) { return info.param; });

bool is_register_jump_through(const ObjdumpLine& line) {
    return line.mnemonic == "jr" && line.operands.size() == 1 && line.operands[0] != "$31";
}

// The longest run of consecutive words that are all word addresses inside [begin, end).
std::size_t longest_address_run(const std::vector<u32>& words, u32 begin, u32 end) {
    std::size_t best = 0, run = 0;
    for (u32 w : words) {
        run = (w >= begin && w < end && w % 4 == 0) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

TEST(GuestFixtures, SwitchCorpusKeepsAJumpTableAtEveryLevel) {
    constexpr std::size_t kMinTableEntries = 8;
    for (const char* name : {"corpus_switch_O0", "corpus_switch_O2", "corpus_switch_Os"}) {
        SCOPED_TRACE(name);
        const auto lines = parse_objdump_listing(read_text_file(guest_file(name, ".objdump.txt")));
        const auto words = read_words(guest_file(name, ".bin"));
        ASSERT_FALSE(words.empty());
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), is_register_jump_through));
        const u32 end = kGuestLoadAddress + static_cast<u32>(4 * words.size());
        EXPECT_GE(longest_address_run(words, kGuestLoadAddress, end), kMinTableEntries);
    }
}

TEST(GuestFixtures, AsmEdgesEndsWithABranchInTheLastWordOfTheText) {
    const auto lines = parse_objdump_listing(read_text_file(guest_file("corpus_asm_edges", ".objdump.txt")));
    ASSERT_EQ(lines.size() * 4, kTextAlign);  // so the EXE text ends with that word too
    const ObjdumpLine& last = lines.back();
    EXPECT_EQ(last.address, kGuestLoadAddress + kTextAlign - 4);
    EXPECT_EQ(last.mnemonic, "beq");
    EXPECT_EQ(last.operands.size(), 3u);
}

}  // namespace
