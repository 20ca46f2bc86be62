#include "common/line_reader.hpp"

#include <cstring>

namespace velko3 {
namespace {

constexpr const char* kTrimmed = " \t\r\n";

// Small enough to stay in the processor's cache while the system copies into it: a buffer of a
// few MB reads a long file several times slower.
constexpr std::size_t kBufferSize = 64 * 1024;

// The first CR or LF in [p, end), or end.
const char* find_line_end(const char* p, const char* end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* stop = lf ? static_cast<const char*>(lf) : end;
    const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(stop - p));
    return cr ? static_cast<const char*>(cr) : stop;
}

}  // namespace

LineReader::LineReader(std::istream& in) : in_(in), buffer_(kBufferSize) {}

bool LineReader::fill() {
    begin_ = 0;
    end_ = 0;
    if (!in_) return false;
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    end_ = static_cast<std::size_t>(in_.gcount());
    return end_ != 0;
}

bool LineReader::next(std::string& line) {
    line.clear();
    bool any = false;   // a byte or a line end was seen: there is a line to give
    bool too_long = false;
    for (;;) {
        if (begin_ == end_ && !fill()) {
            after_cr_ = false;
            if (too_long) ++long_lines_;
            if (!any || too_long) return false;
            return true;
        }
        if (after_cr_) {
            after_cr_ = false;
            if (buffer_[begin_] == '\n') {
                ++begin_;
                continue;
            }
        }
        const char* start = buffer_.data() + begin_;
        const char* stop = find_line_end(start, buffer_.data() + end_);
        const std::size_t piece = static_cast<std::size_t>(stop - start);
        any = true;
        if (!too_long && line.size() + piece > kMaxTextLineLength) {
            too_long = true;
            line.clear();
        }
        if (!too_long) line.append(start, piece);
        begin_ += piece;
        if (begin_ == end_) continue;  // the line goes on in the next buffer
        after_cr_ = buffer_[begin_] == '\r';
        ++begin_;
        if (!too_long) return true;
        // A malformed line ends here; the next one is read in its place.
        ++long_lines_;
        too_long = false;
        any = false;
    }
}

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(kTrimmed);
    return text.substr(first, last - first + 1);
}

}  // namespace velko3
