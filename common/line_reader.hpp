#pragma once
// Text files read line by line (config.ini, CUE sheets, QA scripts) with a bound on the line:
// a file of one endless line costs one buffer, not its size in memory; and the blanks around a
// line's text.
#include <istream>
#include <string>
#include <vector>

#include "common/types.hpp"

namespace velko3 {

// Well above the longest path any platform takes (32,767 UTF-16 units on Windows).
inline constexpr std::size_t kMaxTextLineLength = 64 * 1024;

// Without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string trim(const std::string& text);

class LineReader {
public:
    explicit LineReader(std::istream& in);

    // The next line without its end (LF, CR LF or a lone CR; a last line without an end counts).
    // False at the end of the input. A line longer than kMaxTextLineLength bytes is malformed:
    // it is read past and counted in long_lines(), never returned.
    bool next(std::string& line);
    u64 long_lines() const { return long_lines_; }

private:
    bool fill();

    std::istream& in_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool after_cr_ = false;  // the last line ended in CR: a LF right after it belongs to that end
    u64 long_lines_ = 0;
};

}  // namespace velko3
