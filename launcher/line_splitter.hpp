#pragma once
// Cuts a child's output stream into lines as the bytes arrive: a line feed ends a line, one
// carriage return before it is dropped, empty lines are skipped and the bytes are passed on
// unchanged. A line may span any number of reads and may be longer than any read.
#include <functional>
#include <string>
#include <string_view>

namespace velko3::launcher {

// Takes one output line (the child's bytes without the line end); may be empty.
using LineCallback = std::function<void(const std::string&)>;

class LineSplitter {
public:
    explicit LineSplitter(LineCallback callback) : callback_(std::move(callback)) {}
    void feed(std::string_view bytes);
    // The output has ended: what is left without a line feed is the last line.
    void finish();

private:
    void deliver(std::string_view line);

    LineCallback callback_;
    std::string pending_;
    // Bytes of pending_ already searched for a line feed, so a long line is scanned once.
    std::size_t scanned_ = 0;
};

}  // namespace velko3::launcher
