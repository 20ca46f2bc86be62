#pragma once
// The JSON text of the QA reports: one event object a line, no blanks, keys in a fixed order.
#include <array>
#include <string>

#include "common/types.hpp"

namespace velko3::qa {

using Position = std::array<s32, 3>;

// Tab, line feed, carriage return, quote and backslash as their two-character escapes, other
// control bytes as \u00XX; bytes from 0x20 up unchanged where they form valid UTF-8, and every
// byte that is not part of valid UTF-8 as \u00XX too, so the text stays valid UTF-8.
std::string json_escape(const std::string& text);
// A double as an output stream writes it by default: 6 significant digits, %g style.
std::string format_double(double value);

// Builds {"event":"name","key":value,...}: fields in the order they are added.
class EventLine {
public:
    explicit EventLine(const char* event);
    EventLine& u(const char* key, u64 value);
    EventLine& s(const char* key, s32 value);
    EventLine& d(const char* key, double value);
    EventLine& b(const char* key, bool value);
    EventLine& str(const char* key, const std::string& value);
    EventLine& pos(const char* key, const Position& value);
    // A value already in JSON form (an array of objects).
    EventLine& raw(const char* key, const std::string& json);
    std::string text() const { return line_ + "}"; }

private:
    void key(const char* name);
    std::string line_;
};

// A JSON object of its own (no "event" key), for the entries of an array.
std::string json_object(std::initializer_list<std::pair<const char*, std::string>> fields);
std::string json_string(const std::string& text);

}  // namespace velko3::qa
