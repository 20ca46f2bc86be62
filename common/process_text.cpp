// What a program is given, the part that is the same on every system.
#include "common/process_text.hpp"

namespace velko3 {
namespace {

// The number of UTF-16 units that UTF-8 text takes: one for each letter, two for one beyond
// U+FFFF (a four-byte sequence).
std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;
        if ((byte & 0xF8) == 0xF0) ++units;
    }
    return units;
}

}  // namespace

bool data_folder_variable_usable(std::string_view utf8) {
    return !utf8.empty() && utf16_length(utf8) < kDataFolderVariableUnits;
}

std::string data_folder_variable_refusal(std::string_view utf8) {
    if (utf8.empty() || data_folder_variable_usable(utf8)) return {};
    return std::string(kDataFolderVariable) + " is not used: its value is " + std::to_string(utf16_length(utf8)) +
           " UTF-16 units long, and at most " + std::to_string(kDataFolderVariableUnits - 1) + " fit.";
}

std::vector<std::string> argv_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}

std::vector<char*> argument_pointers(std::vector<std::string>& arguments) {
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace velko3
