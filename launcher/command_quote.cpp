/*
 * Quotes one argument by counting backslashes and writing them out only when the next character,
 * or the end, shows whether they must be doubled.
 */
#include "launcher/command_quote.hpp"

namespace velko3::launcher {

std::wstring quote_argument(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Two backslashes before a quote become five.
            quoted.append(2 * backslashes + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

}  // namespace velko3::launcher
