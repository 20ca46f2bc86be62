#include "qa/qa_script.hpp"

#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "common/input_file.hpp"
#include "common/line_reader.hpp"
#include "common/path_text.hpp"
#include "qa/qa_options.hpp"

namespace velko3::qa {
namespace {

struct ButtonName {
    const char* name;
    u32 bit;
};

constexpr ButtonName kButtonNames[] = {
    {"SELECT", kSelect}, {"START", kStart}, {"UP", kUp},         {"RIGHT", kRight},       {"DOWN", kDown},
    {"LEFT", kLeft},     {"L2", kL2},       {"R2", kR2},         {"L1", kL1},             {"R1", kR1},
    {"TRIANGLE", kTriangle}, {"CIRCLE", kCircle}, {"CROSS", kCross}, {"SQUARE", kSquare},
};

struct CommandWord {
    const char* word;
    ScriptKind kind;
};

constexpr CommandWord kCommandWords[] = {
    {"WARP", ScriptKind::Warp},           {"WARP_CUTSCENE", ScriptKind::WarpCutscene},
    {"WAIT_GAMEPLAY", ScriptKind::WaitGameplay}, {"INPUT", ScriptKind::Input},
    {"SNAP", ScriptKind::Snap},           {"PAUSE_TEST", ScriptKind::PauseTest},
    {"ATLAS_TEST", ScriptKind::AtlasTest}, {"CHECK_MOVED", ScriptKind::CheckMoved},
};

bool find_command(const std::string& word, ScriptKind& kind) {
    for (const CommandWord& c : kCommandWords) {
        if (word == c.word) {
            kind = c.kind;
            return true;
        }
    }
    return false;
}

u8 clamp_stick(int value) { return static_cast<u8>(value < 0 ? 0 : value > 255 ? 255 : value); }

// Reads one decimal number as formatted extraction does (white space skipped, an optional sign,
// the digits up to the first other character), except that a number its field cannot hold (too
// large, or below zero for an unsigned field) is unreadable: the field reads 0 and the stream
// fails, so every later argument keeps its default, as after text where a number is due. An
// absent number leaves the field as it was.
template <typename T>
void read_number(std::istream& in, T& field) {
    const std::istream::sentry ready(in);  // fails at the end of the text
    if (!ready) return;
    int c = in.peek();
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        in.get();
        c = in.peek();
    }
    constexpr u64 kLargest = std::numeric_limits<T>::max();
    const u64 limit = !negative ? kLargest : std::is_signed_v<T> ? kLargest + 1 : 0;
    u64 magnitude = 0;
    bool digits = false;
    bool fits = true;
    for (; c >= '0' && c <= '9'; in.get(), c = in.peek()) {
        digits = true;
        const u64 digit = static_cast<u64>(c - '0');
        if (magnitude > limit / 10 || (magnitude == limit / 10 && digit > limit % 10)) fits = false;
        if (fits) magnitude = magnitude * 10 + digit;
    }
    if (!digits || !fits) {
        field = 0;
        in.setstate(std::ios::failbit);
        return;
    }
    field = static_cast<T>(negative ? 0 - magnitude : magnitude);
}

// Reads the arguments of `kind` from `args` into `cmd` by stream extraction: once one cannot be
// read the stream has failed and every later argument keeps its default.
void read_arguments(std::istringstream& args, ScriptCommand& cmd) {
    switch (cmd.kind) {
    case ScriptKind::Warp:
    case ScriptKind::WarpCutscene: read_number(args, cmd.level_id); break;
    case ScriptKind::WaitGameplay:
        cmd.frames = kDefaultWaitFrames;
        read_number(args, cmd.frames);
        break;
    case ScriptKind::Input: {
        std::string buttons = "NONE";
        int lx = 128, ly = 128, rx = 128, ry = 128;
        read_number(args, cmd.frames);
        args >> buttons;
        read_number(args, lx);
        read_number(args, ly);
        if (args) {
            read_number(args, rx);
            read_number(args, ry);
        }
        cmd.pad.buttons = parse_pad_buttons(buttons);
        cmd.pad.left_x = clamp_stick(lx);
        cmd.pad.left_y = clamp_stick(ly);
        cmd.pad.right_x = clamp_stick(rx);
        cmd.pad.right_y = clamp_stick(ry);
        break;
    }
    case ScriptKind::Snap:
        args >> cmd.name;
        if (cmd.name.empty()) cmd.name = "snap";
        break;
    case ScriptKind::PauseTest: cmd.frames = kPauseTestFrames; break;
    case ScriptKind::AtlasTest: cmd.frames = kAtlasTestFrames; break;
    case ScriptKind::CheckMoved: args >> cmd.name; break;
    }
    // A capture's file name and a check's label: a script saved in the ANSI code page is read in it.
    cmd.name = utf8_from_stored_path(cmd.name);
}

}  // namespace

bool load_qa_script(const std::filesystem::path& path, std::vector<ScriptCommand>& commands, std::string* reason) {
    commands.clear();
    std::ifstream file;
    const InputRefusals refusals{.not_regular = "not a regular file", .failed = "", .folder = ""};
    if (!open_input_file(path, file, refusals, reason)) return false;
    LineReader lines(file);
    std::string line;
    while (lines.next(line)) {
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = trim_whitespace(line);
        if (line.empty()) continue;
        std::istringstream args(line);
        std::string word;
        args >> word;
        ScriptCommand cmd;
        if (!find_command(to_upper(word), cmd.kind)) continue;
        read_arguments(args, cmd);
        if (commands.size() == kMaxScriptCommands) {
            commands.clear();
            commands.shrink_to_fit();
            if (reason) *reason = "more than " + std::to_string(kMaxScriptCommands) + " commands";
            return false;
        }
        commands.push_back(std::move(cmd));
    }
    return !commands.empty();
}

u16 parse_pad_buttons(const std::string& text) {
    const std::string list = to_upper(trim_whitespace(text));
    if (list.empty() || list == "NONE" || list == "-") return kNoButtons;
    u16 buttons = kNoButtons;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find_first_of("+,", start);
        if (end == std::string::npos) end = list.size();
        const std::string piece = trim_whitespace(list.substr(start, end - start));
        for (const ButtonName& b : kButtonNames)
            if (piece == b.name) buttons = press(buttons, b.bit);
        start = end + 1;
    }
    return buttons;
}

bool stays_in_folder(const std::string& name) {
    constexpr const char* kSeparators = "/\\";
    if (name.find(':') != std::string::npos) return false;
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find_first_of(kSeparators, start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace velko3::qa
