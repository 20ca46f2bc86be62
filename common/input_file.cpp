/*
 * Sorts a path by what stands at it before any stream is opened, so a refusal never touches the
 * file's contents. The overload with refusals runs the plain one first, then turns its result into
 * one of the caller's texts, which named_refusals can build beforehand.
 */
#include "common/input_file.hpp"

#include "common/path_text.hpp"

namespace velko3 {

bool is_special_file(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // The status follows links, so a link to a FIFO counts as special too, while a missing path
    // fails the exists test and is left to the open.
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
           !std::filesystem::is_directory(status);
}

InputOpen open_input_file(const std::filesystem::path& path, std::ifstream& file) {
    if (is_special_file(path)) return InputOpen::not_regular;
    std::error_code ec;
    // An error here reads as "not a folder", so the open below decides.
    if (std::filesystem::is_directory(path, ec)) return InputOpen::folder;
    file.open(path, std::ios::binary);
    return file.is_open() ? InputOpen::opened : InputOpen::failed;
}

bool open_input_file(const std::filesystem::path& path, std::ifstream& file, const InputRefusals& refusals,
                     std::string* error) {
    const InputOpen result = open_input_file(path, file);
    if (result == InputOpen::opened) return true;
    if (!error) return false;
    if (result == InputOpen::not_regular) {
        *error = refusals.not_regular;
    } else if (result == InputOpen::folder && !refusals.folder.empty()) {
        *error = refusals.folder;
    } else {
        *error = refusals.failed;
    }
    return false;
}

std::string not_regular_message(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " is not a regular file: " + utf8_from_path(path);
}

InputRefusals named_refusals(const char* what, const std::filesystem::path& path, std::string failed) {
    // Designated initializers must keep the order of the fields in InputRefusals.
    return {.not_regular = not_regular_message(what, path),
            .failed = std::move(failed),
            .folder = std::string(what) + " is a folder, not a file: " + utf8_from_path(path)};
}

}  // namespace velko3
