#pragma once
// Which files the game and the launcher take for a disc image when they look for one
// themselves: the same rule in both, so neither picks a file the other would pass by. The one
// list of extensions also makes the open-file dialog's filter and every text that names them.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace velko3 {

// Lower-case, in the order the texts name them.
inline constexpr std::array<std::string_view, 3> kDiscExtensions = {".bin", ".cue", ".iso"};

// One of kDiscExtensions, in any letter case, as the name's extension (from its last dot; a
// name's leading dot does not count). Only the ASCII letters have a case here.
bool has_disc_extension(const std::filesystem::path& path);
// The first regular file (a link counts as what it names) with a disc extension in the folder,
// in the order in which the file system lists it, as UTF-8 text; empty when there is none or the
// folder cannot be listed.
std::string first_disc_image_in(const std::filesystem::path& folder);
// kDiscExtensions, each behind `prefix`, joined by `separator`: ("*", ";") gives
// "*.bin;*.cue;*.iso", ("", "/") gives ".bin/.cue/.iso".
std::string disc_extension_list(std::string_view prefix, std::string_view separator);
// kDiscExtensions as a choice in a sentence: ".bin, .cue or .iso".
std::string disc_extension_choice();

}  // namespace velko3
