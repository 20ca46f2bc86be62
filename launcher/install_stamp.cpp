#include "launcher/install_stamp.hpp"

#include "host/recomp_config.hpp"

namespace velko3::launcher {

bool stamp_text_matches(const std::string& file_text) {
    // A carriage return before the line feed is trimmed with the blanks.
    const std::string first_line = file_text.substr(0, file_text.find('\n'));
    return host::trim(first_line) == kLauncherVersion;
}

std::string stamp_file_text() { return std::string(kLauncherVersion) + "\n"; }

}  // namespace velko3::launcher
