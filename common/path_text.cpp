/*
 * Converts paths between UTF-8 text and the file system's form: real conversions on Windows, the
 * bytes as they are elsewhere.
 */
#include "common/path_text.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace velko3 {

#if defined(_WIN32)
namespace {

// The text in the code page, as wide text; false when `flags` refuse it.
bool widen(UINT code_page, DWORD flags, std::string_view text, std::wstring& wide) {
    wide.clear();
    // MultiByteToWideChar fails on a length of zero, so empty text is answered here as a success.
    if (text.empty()) return true;
    const int size = static_cast<int>(text.size());
    // The first call only measures. As the size is passed, no terminating null is expected or
    // counted.
    const int length = MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
    if (length <= 0) return false;
    wide.resize(static_cast<std::size_t>(length));
    return MultiByteToWideChar(code_page, flags, text.data(), size, wide.data(), length) == length;
}

}  // namespace

std::wstring utf8_to_wide(std::string_view text) {
    std::wstring wide;
    widen(CP_UTF8, 0, text, wide);
    return wide;
}

std::string wide_to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(utf8_to_wide(text)); }

std::string utf8_from_path(const std::filesystem::path& path) { return wide_to_utf8(path.native()); }

std::string utf8_from_stored_path(const std::string& text) {
    std::wstring wide;
    // The strict reading comes first: a lone byte 0xE9 before a dot is refused as UTF-8 and then
    // read in the ANSI code page. Without the flag it would become U+FFFD and the second reading
    // would never be tried.
    if (widen(CP_UTF8, MB_ERR_INVALID_CHARS, text, wide)) return text;
    if (!widen(CP_ACP, 0, text, wide)) return text;
    return wide_to_utf8(wide);
}

#else

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string utf8_from_path(const std::filesystem::path& path) { return path.native(); }

std::string utf8_from_stored_path(const std::string& text) { return text; }

#endif

// make_preferred changes the path in place, so it works on a copy.
std::string shown_path(const std::filesystem::path& path) { return utf8_from_path(std::filesystem::path(path).make_preferred()); }

}  // namespace velko3
