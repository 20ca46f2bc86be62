/*
 * Tells by a name's extension whether a file counts as a disc image, and words the extension list
 * for filters and messages. The check and the texts all read kDiscExtensions, so a change there
 * reaches each of them.
 */
#include "common/disc_files.hpp"

#include <system_error>

#include "common/path_text.hpp"

namespace velko3 {
namespace {

namespace fs = std::filesystem;

using NameChar = fs::path::value_type;

NameChar ascii_lower(NameChar c) { return c >= 'A' && c <= 'Z' ? static_cast<NameChar>(c - 'A' + 'a') : c; }

std::string joined_extensions(std::string_view prefix, std::string_view separator, std::string_view last_separator) {
    std::string list;
    for (std::size_t i = 0; i < kDiscExtensions.size(); ++i) {
        // Only the last gap takes last_separator: of three extensions, the second gets ", " and
        // the third " or " in disc_extension_choice.
        if (i > 0) list += i + 1 == kDiscExtensions.size() ? last_separator : separator;
        list += prefix;
        list += kDiscExtensions[i];
    }
    return list;
}

}  // namespace

// Looked at in the file system's own form of the name, which a name of any letters has.
bool has_disc_extension(const fs::path& path) {
    fs::path::string_type ext = path.extension().native();
    for (NameChar& c : ext) c = ascii_lower(c);
    for (const std::string_view disc_ext : kDiscExtensions) {
        if (ext == fs::path(disc_ext).native()) return true;
    }
    return false;
}

std::string first_disc_image_in(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // The entry has an error code of its own, so one whose type cannot be read is skipped
        // without ending the search.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && has_disc_extension(it->path())) return utf8_from_path(it->path());
    }
    return {};
}

std::string disc_extension_list(std::string_view prefix, std::string_view separator) {
    return joined_extensions(prefix, separator, separator);
}

std::string disc_extension_choice() { return joined_extensions("", ", ", " or "); }

}  // namespace velko3
