/*
 * Builds the JSON text of the QA reports by appending to strings. EventLine starts with the event
 * name, and its field methods let key() write the comma and the quoted name before they add the
 * value. String values go through json_escape, which copies whole UTF-8 sequences and escapes
 * bytes that belong to none, while raw and json_object take values already in JSON form. Field
 * names are written as they are, so they must need no escaping.
 */
#include "qa/qa_json.hpp"

#include <cstdio>
#include <locale>
#include <sstream>

namespace velko3::qa {

namespace {

// The length of the well-formed UTF-8 sequence at text[i] that starts with a byte of 0x80 or
// more, or 0 when it is none: a stray continuation byte, an overlong form, a surrogate, a code
// point above U+10FFFF, or a sequence cut short.
std::size_t utf8_sequence_length(const std::string& text, std::size_t i) {
    struct Lead {
        unsigned char first, last;  // range of the lead byte
        std::size_t length;
        unsigned char second_low, second_high;  // range of the byte after it
    };
    // The lead ranges do not overlap, so the first match decides; C0, C1 and F5 to FF are in none
    // of them and give 0. The narrowed ranges for the second byte do the rest: E0 80 would be
    // overlong, ED A0 a surrogate and F4 90 above U+10FFFF.
    static constexpr Lead kLeads[] = {
        {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
        {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
        {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
    };
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    for (const Lead& lead : kLeads) {
        if (byte(i) < lead.first || byte(i) > lead.last) continue;
        // Must come before the bytes after the lead are read. The subtraction cannot wrap, as i is
        // a valid index.
        if (text.size() - i < lead.length) return 0;
        if (byte(i + 1) < lead.second_low || byte(i + 1) > lead.second_high) return 0;
        for (std::size_t k = 2; k < lead.length; ++k)
            if ((byte(i + k) & 0xC0) != 0x80) return 0;
        return lead.length;
    }
    return 0;
}

void append_code(std::string& out, unsigned char c) {
    char code[8];
    std::snprintf(code, sizeof code, "\\u%04x", c);
    out += code;
}

}  // namespace

std::string json_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                append_code(out, c);
            } else if (c < 0x80) {
                out += text[i];
            } else if (const std::size_t n = utf8_sequence_length(text, i); n != 0) {
                out.append(text, i, n);
                // The loop's own ++i steps over the last byte of the sequence.
                i += n - 1;
            } else {
                append_code(out, c);  // a byte outside UTF-8 stands for the code point of its value
            }
        }
    }
    return out;
}

std::string format_double(double value) {
    std::ostringstream s;
    // A global locale with a decimal comma or digit grouping would otherwise break the JSON
    // number. 1234567.0 comes out as 1.23457e+06.
    s.imbue(std::locale::classic());
    s << value;
    return s.str();
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    out += json_escape(text);
    out += '"';
    return out;
}

// The object is left open here; text() adds the closing brace to a copy, so fields can still
// follow after it was called.
EventLine::EventLine(const char* event) : line_("{\"event\":") { line_ += json_string(event); }

void EventLine::key(const char* name) {
    line_ += ",\"";
    line_ += name;
    line_ += "\":";
}

EventLine& EventLine::u(const char* name, u64 value) {
    key(name);
    line_ += std::to_string(value);
    return *this;
}

EventLine& EventLine::s(const char* name, s32 value) {
    key(name);
    line_ += std::to_string(value);
    return *this;
}

EventLine& EventLine::d(const char* name, double value) {
    key(name);
    line_ += format_double(value);
    return *this;
}

EventLine& EventLine::b(const char* name, bool value) {
    key(name);
    line_ += value ? "true" : "false";
    return *this;
}

EventLine& EventLine::str(const char* name, const std::string& value) {
    key(name);
    line_ += json_string(value);
    return *this;
}

EventLine& EventLine::pos(const char* name, const Position& p) {
    key(name);
    line_ += '[';
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (i != 0) line_ += ',';
        line_ += std::to_string(p[i]);
    }
    line_ += ']';
    return *this;
}

EventLine& EventLine::raw(const char* name, const std::string& json) {
    key(name);
    line_ += json;
    return *this;
}

std::string json_object(std::initializer_list<std::pair<const char*, std::string>> fields) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) out += ",";
        first = false;
        out += "\"";
        out += name;
        out += "\":";
        out += value;
    }
    return out + "}";
}

}  // namespace velko3::qa
