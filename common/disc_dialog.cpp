#include "common/disc_dialog.hpp"

namespace velko3 {

// No dialog outside Windows: a player names the disc image on the command line or in rom/.
std::string choose_disc_image_file(const std::string&, void*, const std::filesystem::path&) { return {}; }

}  // namespace velko3
