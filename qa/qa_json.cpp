#include "qa/qa_json.hpp"

#include <cstdio>
#include <locale>
#include <sstream>

namespace velko3::qa {

std::string json_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", c);
                out += code;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string format_double(double value) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << value;
    return s.str();
}

std::string json_string(const std::string& text) { return "\"" + json_escape(text) + "\""; }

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
    line_ += "[" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "]";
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
