#pragma once
// The sector format as the reports name it. The names of the game's files are in
// common/game_facts.hpp.

namespace velko3::recomp {

inline const char* disc_format_name(bool raw) { return raw ? "MODE2/2352 raw BIN" : "ISO 2048"; }

}  // namespace velko3::recomp
