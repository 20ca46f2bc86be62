#pragma once
// The tools answer --help as the scripts do: given alone, it prints the usage on standard output
// and the tool ends with exit code 0, before it reads or writes anything.
#include <cstdio>
#include <cstring>

namespace velko3::tools {

// Whether the only word is --help, the usage then printed.
inline bool answered_help(int argc, char** argv, const char* usage) {
    if (argc != 2 || std::strcmp(argv[1], "--help") != 0) return false;
    std::printf("%s\n", usage);
    return true;
}

}  // namespace velko3::tools
