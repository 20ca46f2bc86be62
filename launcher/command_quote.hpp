#pragma once
// Child command lines. Each argument is put in double quotes the way the Windows argument
// splitter reads it back: a quote inside is escaped with a backslash, and backslashes that
// stand before a quote or at the end are doubled, so a path with blanks, quotes or a trailing
// backslash reaches the child as exactly one argument.
#include <string>

namespace velko3::launcher {

std::wstring quote_argument(const std::wstring& argument);

}  // namespace velko3::launcher
