#pragma once
// The open-file dialog in which the player picks a disc image, for the game and the launcher
// alike: the same filters in both, each with its own title.
#include <filesystem>
#include <string>

namespace velko3 {

// title is UTF-8; owner is the window the dialog belongs to (an HWND), or null; the dialog starts
// in initial_folder, or where the system chooses when that is empty. The chosen file as UTF-8
// text; empty when the dialog was cancelled or failed, and always outside Windows.
std::string choose_disc_image_file(const std::string& title, void* owner, const std::filesystem::path& initial_folder);

}  // namespace velko3
