#include "common/disc_files.hpp"

#include <system_error>

#include "common/path_text.hpp"

namespace velko3 {
namespace {

namespace fs = std::filesystem;

using NameChar = fs::path::value_type;

NameChar ascii_lower(NameChar c) { return c >= 'A' && c <= 'Z' ? static_cast<NameChar>(c - 'A' + 'a') : c; }

}  // namespace

// Looked at in the file system's own form of the name, which a name of any letters has.
bool has_disc_extension(const fs::path& path) {
    fs::path::string_type ext = path.extension().native();
    for (NameChar& c : ext) c = ascii_lower(c);
    return ext == fs::path(".bin").native() || ext == fs::path(".cue").native() || ext == fs::path(".iso").native();
}

std::string first_disc_image_in(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && has_disc_extension(it->path())) return utf8_from_path(it->path());
    }
    return {};
}

}  // namespace velko3
