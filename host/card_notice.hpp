#pragma once
// What a player without a console (a game the launcher started) is told about the memory card:
// its state in the session log's header when it is not in plain use, and each warning it prints
// during play, in the log and the window's title.
#include <string>

namespace velko3::runtime {
class MemoryCard;
}

namespace velko3::host {

// The card's last warning without the card's path, short enough for the title.
std::string card_warning_text(const runtime::MemoryCard& card);

// The card's state when it is not in plain use, empty when it is: not attached (with the attach
// error), or the warning its attach printed (read-only, cannot be locked, cannot be read, with
// the reason), or saves failing (with the reason).
std::string card_state_text(bool card_present, const std::string& attach_error, const runtime::MemoryCard& card);

// The header's "MemCard: " field: "OFF", or the path followed by the state in brackets when
// there is one.
std::string card_header_field(bool no_memcard, const std::string& path, bool card_present,
                              const std::string& attach_error, const runtime::MemoryCard& card);

}  // namespace velko3::host
