#pragma once
// Finds the guest's functions by static analysis of the text alone: seed entries, then one walk
// per function bounded by the next known entry, repeated until no new call target turns up.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/types.hpp"
#include "formats/psx_exe.hpp"

namespace velko3::recomp {

struct FunctionInfo {
    u32 entry = 0;
    u32 end = 0;  // highest listed address + 4
    std::string name;
    std::vector<u32> instructions;  // ascending: walked words, delay slots, branch and table targets
    std::set<u32> labels;
    std::set<u32> jump_targets;  // what a register jump may reach: the cases of the generated switch
    std::set<u32> calls;         // jal targets and j targets outside the function
    bool has_indirect_jump = false;
    bool uses_gte = false;
    bool has_syscall_or_break = false;

    bool operator==(const FunctionInfo&) const = default;
};

struct AnalysisResult {
    std::map<u32, FunctionInfo> functions;
    u32 instruction_count = 0;
    u32 gte_function_count = 0;
    u32 indirect_jump_function_count = 0;

    bool operator==(const AnalysisResult&) const = default;
};

AnalysisResult discover_functions(const formats::PsxExecutable& exe);
std::set<u32> find_seed_entries(const formats::PsxExecutable& exe);
FunctionInfo analyze_function(const formats::PsxExecutable& exe, u32 entry, const std::set<u32>& seeds);
// Up to six words from the address decode as valid instructions, and at least two lie in the text.
bool looks_like_code(const formats::PsxExecutable& exe, u32 address);
std::string function_name(u32 entry);

}  // namespace velko3::recomp
