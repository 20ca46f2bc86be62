// Function discovery on the test guests, checked against what the linker and objdump know
// of them: every jal target is a discovered function, no walk leaves the text, and the jump
// tables of the switches become switch cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "formats/psx_exe.hpp"
#include "objdump_listing.hpp"
#include "recompiler/discovery.hpp"

using namespace velko3;
using namespace velko3::test;

namespace {

struct Guest {
    std::string name;
    formats::PsxExecutable exe;
    recomp::AnalysisResult analysis;
    std::vector<ObjdumpLine> code;       // the listing up to __text_end
    std::map<u32, std::string> symbols;  // code symbols by address
    u32 text_end = 0;                    // of the code; data and tables follow up to image_end
    u32 image_end = 0;
};

bool load_guest(const std::string& name, Guest& g, std::string& why) {
    g.name = name;
    if (!formats::load_psx_exe_file(guest_file(name, ".exe"), g.exe, &why)) return false;
    const std::string nm = read_text_file(guest_file(name, ".sym.txt"));
    if (!find_symbol(nm, "__text_end", g.text_end) || !find_symbol(nm, "__image_end", g.image_end)) {
        why = "no __text_end or __image_end in " + guest_file(name, ".sym.txt").string();
        return false;
    }
    for (const std::string& line : split(nm, '\n')) {
        const std::vector<std::string> f = split(line, ' ');
        u32 address = 0;
        if (f.size() == 3 && (f[1] == "T" || f[1] == "t") && f[0].size() >= 8 &&
            parse_hex(f[0].substr(f[0].size() - 8), address) && address < g.text_end) {
            g.symbols.emplace(address, f[2]);  // the first name of an address wins
        }
    }
    for (ObjdumpLine& line : parse_objdump_listing(read_text_file(guest_file(name, ".objdump.txt")))) {
        if (line.address < g.text_end) g.code.push_back(std::move(line));
    }
    g.analysis = recomp::discover_functions(g.exe);
    return true;
}

// The discovered function whose walk lists the address, or null.
const recomp::FunctionInfo* function_listing(const Guest& g, u32 address) {
    for (const auto& [entry, f] : g.analysis.functions) {
        if (std::binary_search(f.instructions.begin(), f.instructions.end(), address)) return &f;
    }
    return nullptr;
}

// [start, end) of the code symbol that holds the address.
std::pair<u32, u32> symbol_range(const Guest& g, u32 address) {
    auto next = g.symbols.upper_bound(address);
    const u32 end = next == g.symbols.end() ? g.text_end : next->first;
    return {std::prev(next)->first, end};
}

// GCC's jump tables for a function: runs of two or more data words that are code addresses
// inside it.
std::vector<std::vector<u32>> jump_tables(const Guest& g, std::pair<u32, u32> range) {
    std::vector<std::vector<u32>> tables;
    std::vector<u32> run;
    for (u32 a = g.text_end; a + 4 <= g.image_end; a += 4) {
        const u32 w = g.exe.read_word(a);
        if (w % 4 == 0 && w >= range.first && w < range.second) {
            run.push_back(w);
            continue;
        }
        if (run.size() >= 2) tables.push_back(run);
        run.clear();
    }
    if (run.size() >= 2) tables.push_back(run);
    return tables;
}

bool is_case(const recomp::FunctionInfo& f, u32 t) {
    return f.jump_targets.contains(t) && f.labels.contains(t) &&
           std::binary_search(f.instructions.begin(), f.instructions.end(), t);
}

class CorpusDiscovery : public testing::TestWithParam<std::string> {
protected:
    Guest g;
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(load_guest(GetParam(), g, why)) << why;
    }
};

}  // namespace

TEST_P(CorpusDiscovery, EveryJalTargetIsAFunction) {
    std::size_t jals = 0;
    for (const ObjdumpLine& line : g.code) {
        if (line.mnemonic != "jal") continue;
        u32 target = 0;
        ASSERT_TRUE(line.operands.size() == 1 && line.operands[0].rfind("0x", 0) == 0 &&
                    parse_hex(line.operands[0].substr(2), target));
        ASSERT_TRUE(g.symbols.contains(target)) << std::hex << target << " is no code symbol";
        EXPECT_TRUE(g.analysis.functions.contains(target))
            << g.name << ": jal at 0x" << std::hex << line.address << " to " << g.symbols.at(target);
        ++jals;
    }
    if (g.name != "corpus_asm_edges") {
        EXPECT_GT(jals, 0u);
    }
}

TEST_P(CorpusDiscovery, NoWalkLeavesTheText) {
    ASSERT_FALSE(g.analysis.functions.empty());
    u32 total = 0;
    for (const auto& [entry, f] : g.analysis.functions) {
        for (const u32 a : f.instructions) {
            ASSERT_TRUE(g.exe.contains(a)) << g.name << std::hex << ": 0x" << entry << " lists 0x" << a;
        }
        total += static_cast<u32>(f.instructions.size());
    }
    EXPECT_EQ(g.analysis.instruction_count, total);
}

// At -O0 every case of every GCC switch becomes a case of the generated switch. Optimised code
// gets past the analysis's rules in two ways: a table base loaded before a loop lies outside
// the 32 bytes scanned back from the jr, and cases that return at once follow a jr $ra, are
// named by the table and so become functions of their own, which the table read stops at.
// Those cases are reached through the switch's dispatch. At every level a jump target that
// the function lists carries the label its case needs.
TEST_P(CorpusDiscovery, JumpTablesBecomeSwitchCases) {
    const bool unoptimised = g.name.ends_with("_O0");
    std::size_t register_jumps = 0;
    for (const ObjdumpLine& line : g.code) {
        if (line.mnemonic != "jr" || line.operands.empty() || line.operands[0] == "$31") continue;
        const auto range = symbol_range(g, line.address);
        const recomp::FunctionInfo* f = function_listing(g, line.address);
        ASSERT_NE(f, nullptr) << g.name << std::hex << ": jr at 0x" << line.address << " not walked";
        EXPECT_TRUE(f->has_indirect_jump);
        for (const std::vector<u32>& table : jump_tables(g, range)) {
            ++register_jumps;
            for (const u32 t : table) {
                if (unoptimised) {
                    EXPECT_TRUE(is_case(*f, t)) << g.name << std::hex << ": case 0x" << t << " of the jr at 0x" << line.address;
                }
                if (f->jump_targets.contains(t) && std::binary_search(f->instructions.begin(), f->instructions.end(), t)) {
                    EXPECT_TRUE(f->labels.contains(t)) << std::hex << t;
                }
            }
        }
    }
    if (g.name.rfind("corpus_switch", 0) == 0) {
        EXPECT_GT(register_jumps, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Guests, CorpusDiscovery, testing::ValuesIn(guest_names()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
