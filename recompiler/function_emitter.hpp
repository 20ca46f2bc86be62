#pragma once
// The text of one generated function: the runtime entry, labels, statements and the blocks
// that carry out branches and jumps with their delay slots.
#include <cstddef>
#include <string>

#include "formats/psx_exe.hpp"
#include "recompiler/discovery.hpp"

namespace velko3::recomp {

struct EmitOptions {
    std::size_t functions_per_file = 120;  // 0 and 1 both mean one
    bool comments = true;                  // a disassembly comment before every statement and block
};

std::string emit_function(const formats::PsxExecutable& exe, const FunctionInfo& function,
                          const AnalysisResult& analysis, const EmitOptions& options);

}  // namespace velko3::recomp
