#include "qa/qa_script.hpp"

#include <fstream>
#include <sstream>
#include <string_view>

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

// Reads the arguments of `kind` from `args` into `cmd` by stream extraction: once one cannot be
// read the stream has failed and every later argument keeps its default.
void read_arguments(std::istringstream& args, ScriptCommand& cmd) {
    switch (cmd.kind) {
    case ScriptKind::Warp:
    case ScriptKind::WarpCutscene: args >> cmd.level_id; break;
    case ScriptKind::WaitGameplay:
        cmd.frames = kDefaultWaitFrames;
        args >> cmd.frames;
        break;
    case ScriptKind::Input: {
        std::string buttons = "NONE";
        int lx = 128, ly = 128, rx = 128, ry = 128;
        args >> cmd.frames >> buttons >> lx >> ly;
        if (args) args >> rx >> ry;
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
}

}  // namespace

bool load_qa_script(const std::filesystem::path& path, std::vector<ScriptCommand>& commands) {
    commands.clear();
    std::ifstream file(path);
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) {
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

}  // namespace velko3::qa
