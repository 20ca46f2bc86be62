#pragma once
// The launcher keeps text and paths as UTF-8; wide strings are made only at the Win32 calls.
#include <string>

namespace velko3::launcher {

std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::wstring& text);

}  // namespace velko3::launcher
