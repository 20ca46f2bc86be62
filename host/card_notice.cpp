/*
 * Puts the state of the memory card into words for the log's header, the window title and the
 * log's lines. The header and title texts share one builder and differ only in the function that
 * words each notice.
 */
#include "host/card_notice.hpp"

namespace velko3::host {

namespace {

std::string state_text(bool card_present, const std::string& attach_error,
                       const std::vector<runtime::CardNotice>& told_at_load,
                       std::string (*notice_text)(const runtime::CardNotice&)) {
    // Without a card the notices are ignored and only the attach error counts.
    if (!card_present) return attach_error.empty() ? "Memory Card unavailable" : "Memory Card unavailable: " + attach_error;
    std::string text;
    // Two notices "A" and "B" give "A; B"; none leaves the text empty, which callers take as a
    // card in plain use.
    for (const runtime::CardNotice& notice : told_at_load) text += (text.empty() ? "" : "; ") + notice_text(notice);
    return text;
}

}  // namespace

std::string card_state_text(bool card_present, const std::string& attach_error,
                            const std::vector<runtime::CardNotice>& told_at_load) {
    return state_text(card_present, attach_error, told_at_load, runtime::notice_without_path);
}

std::string card_title_text(bool card_present, const std::string& attach_error,
                            const std::vector<runtime::CardNotice>& told_at_load) {
    return state_text(card_present, attach_error, told_at_load, runtime::notice_for_title);
}

std::string card_header_field(bool no_memcard, const std::string& path, bool card_present,
                              const std::string& attach_error, const std::vector<runtime::CardNotice>& told_at_load) {
    // Tested first, because a card switched off is also not present and would otherwise read as
    // unavailable.
    if (no_memcard) return "OFF";
    const std::string state = card_state_text(card_present, attach_error, told_at_load);
    return state.empty() ? path : path + " [" + state + "]";
}

std::string card_log_line(const runtime::CardNotice& notice) { return "[CARD] " + runtime::notice_line(notice); }

}  // namespace velko3::host
