#pragma once
// The one way the programs open a file the user named for reading. Opening a FIFO blocks until a
// writer comes, and a device such as /dev/zero has no end: anything that exists but is neither a
// regular file (or a link to one) nor a folder is refused before it is opened.
#include <filesystem>
#include <fstream>
#include <string>

namespace velko3 {

enum class InputOpen {
    opened,
    not_regular,  // refused without being opened
    folder,       // refused without being opened (a folder opens as a stream on some systems)
    failed,       // missing, or no access
};

// The caller's words for the ways an input file does not open. An empty text means the caller
// says nothing in that case; a folder without words of its own gets those of a failed open.
struct InputRefusals {
    std::string not_regular;
    std::string failed;
    std::string folder;
};

// Something that exists and is neither a regular file (or a link to one) nor a folder. What
// cannot be looked at is not: the open then fails with the caller's words.
bool is_special_file(const std::filesystem::path& path);
// Opens `path` in binary mode, positioned at its start.
InputOpen open_input_file(const std::filesystem::path& path, std::ifstream& file);
// The same, false when the file did not open; `error`, when given, then receives the refusal
// that fits, from `refusals`.
bool open_input_file(const std::filesystem::path& path, std::ifstream& file, const InputRefusals& refusals,
                     std::string* error);
// "<what> is not a regular file: <path>".
std::string not_regular_message(const char* what, const std::filesystem::path& path);
// The usual refusals of a file named `what`: not_regular_message, "<what> is a folder, not a
// file: <path>", and `failed` for a failed open.
InputRefusals named_refusals(const char* what, const std::filesystem::path& path, std::string failed);

}  // namespace velko3
