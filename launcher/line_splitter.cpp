/*
 * Cuts bytes that arrive in arbitrary pieces into lines for callback_, skipping empty ones and
 * keeping an unfinished tail in pending_ until more bytes or finish() complete it.
 */
#include "launcher/line_splitter.hpp"

namespace velko3::launcher {

void LineSplitter::feed(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t start = 0;
    std::size_t end;
    while ((end = pending_.find('\n', scanned_)) != std::string::npos) {
        deliver(std::string_view(pending_).substr(start, end - start));
        start = end + 1;
        scanned_ = start;
    }
    pending_.erase(0, start);
    // The tail holds no newline, so the next feed() searches just the new bytes: after "ab\ncd",
    // "cd" stays and scanned_ is 2.
    scanned_ = pending_.size();
}

void LineSplitter::finish() {
    deliver(pending_);
    pending_.clear();
    scanned_ = 0;
}

void LineSplitter::deliver(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && callback_) callback_(std::string(line));
}

}  // namespace velko3::launcher
