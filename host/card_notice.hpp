#pragma once
// What a player without a console (a game the launcher started) is told about the memory card:
// its state in the session log's header when it is not in plain use, and each thing it tells
// during play, in the log and the window's title (there with long lists cut short).
#include <string>
#include <vector>

#include "runtime/memory_card.hpp"

namespace velko3::host {

// The card's state at the start when it is not in plain use, empty when it is: not attached
// (with the attach error), or what its load told (read-only, cannot be locked, cannot be read,
// copies of earlier runs' saves beside it), without the card's path.
std::string card_state_text(bool card_present, const std::string& attach_error,
                            const std::vector<runtime::CardNotice>& told_at_load);
// The same for the window's title, which has room for little: a long list of copies is cut
// short to its first few and how many more (the log and the console have it whole).
std::string card_title_text(bool card_present, const std::string& attach_error,
                            const std::vector<runtime::CardNotice>& told_at_load);

// The header's "MemCard: " field: "OFF", or the path followed by the state in brackets when
// there is one.
std::string card_header_field(bool no_memcard, const std::string& path, bool card_present,
                              const std::string& attach_error, const std::vector<runtime::CardNotice>& told_at_load);

// The session log's line of one thing the card told.
std::string card_log_line(const runtime::CardNotice& notice);

}  // namespace velko3::host
