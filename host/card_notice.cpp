#include "host/card_notice.hpp"

#include "common/path_text.hpp"
#include "runtime/memory_card.hpp"

namespace velko3::host {

std::string card_warning_text(const runtime::MemoryCard& card) {
    std::string text = card.last_warning;
    const std::string named = ": " + utf8_from_path(card.path);
    const std::size_t at = text.find(named);
    if (!card.path.empty() && at != std::string::npos) text.erase(at, named.size());
    return text;
}

std::string card_state_text(bool card_present, const std::string& attach_error, const runtime::MemoryCard& card) {
    if (!card_present) return attach_error.empty() ? "Memory Card unavailable" : "Memory Card unavailable: " + attach_error;
    if (card.warning_count != 0) return card_warning_text(card);
    if (!card.unsaved_reason.empty()) return "Memory Card saves failing: " + card.unsaved_reason;
    return {};
}

std::string card_header_field(bool no_memcard, const std::string& path, bool card_present,
                              const std::string& attach_error, const runtime::MemoryCard& card) {
    if (no_memcard) return "OFF";
    const std::string state = card_state_text(card_present, attach_error, card);
    return state.empty() ? path : path + " [" + state + "]";
}

}  // namespace velko3::host
