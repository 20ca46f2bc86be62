/*
 * Makes and checks the version stamp's text: the file's beginning goes into a fixed-size buffer,
 * is cut to what was read, and its first line is trimmed and compared with the launcher's version.
 */
#include "launcher/install_stamp.hpp"

#include <fstream>

#include "common/input_file.hpp"
#include "common/line_reader.hpp"

namespace velko3::launcher {

bool stamp_text_matches(const std::string& file_text) {
    // A carriage return before the line feed is trimmed with the blanks.
    const std::string first_line = file_text.substr(0, file_text.find('\n'));
    return trim(first_line) == kLauncherVersion;
}

bool stamp_file_matches(const std::filesystem::path& stamp) {
    std::ifstream in;
    if (!open_input_file(stamp, in, {}, nullptr)) return false;
    std::string text(kMaxStampBytesRead, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A full buffer without a line feed means the first line may go on; a shorter file without one
    // still counts.
    if (text.size() == kMaxStampBytesRead && text.find('\n') == std::string::npos) return false;
    return stamp_text_matches(text);
}

std::string stamp_file_text() { return std::string(kLauncherVersion) + "\n"; }

}  // namespace velko3::launcher
