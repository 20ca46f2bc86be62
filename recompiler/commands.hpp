#pragma once
// The commands of velko3_recomp.
#include <filesystem>
#include <string>

#include "common/types.hpp"
#include "formats/psx_exe.hpp"

namespace velko3::recomp {

void print_usage();
int cmd_disasm(const std::filesystem::path& path, u32 start, u32 count);
int cmd_recompile(const std::filesystem::path& input, const std::filesystem::path& out_dir);
// Parses a number the way the command line takes it: base 16 with an optional "0x", or base 10;
// conversion stops at the first character that is no digit. False when no digit leads or it does not fit.
bool parse_u32(const char* text, int base, u32& value);
// main of velko3_recomp, its arguments in UTF-8.
int run_recompiler(int argc, char** argv);

}  // namespace velko3::recomp
