#pragma once
// A file made for one writer: created only when nothing has its name yet, the check and the
// creation being one step of the file system, so of two writers racing for a name one gets it
// (two games on one card's temporaries, two sessions on one folder's snapshots).
#include <cstdio>
#include <filesystem>

namespace velko3 {

// The new file, open for binary writing; null, with the system's error code in `error`
// (EEXIST when a file already has the name), when it could not be made.
std::FILE* create_new_file(const std::filesystem::path& path, int& error);

}  // namespace velko3
