#pragma once
// Writes the generated sources: the header, the part files, the registration table and the
// build-system manifest that lists them.
#include <filesystem>
#include <string>

#include "formats/psx_exe.hpp"
#include "recompiler/discovery.hpp"
#include "recompiler/function_emitter.hpp"

namespace velko3::recomp {

bool emit_program(const formats::PsxExecutable& exe, const AnalysisResult& analysis,
                  const std::filesystem::path& out_dir, const EmitOptions& options, std::string* error);

}  // namespace velko3::recomp
