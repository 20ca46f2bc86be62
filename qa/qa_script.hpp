#pragma once
// QA script files: one command a line (warps, waits for gameplay, held pad input, captures,
// menu tests, movement checks), "#" starts a comment, command words in any case.
#include <filesystem>
#include <string>
#include <vector>

#include "common/types.hpp"
#include "runtime/pad_state.hpp"

namespace velko3::qa {

enum class ScriptKind : s32 {
    Warp = 0,
    WarpCutscene = 1,
    WaitGameplay = 2,
    Input = 3,
    Snap = 4,
    PauseTest = 5,
    AtlasTest = 6,
    CheckMoved = 7,
};

inline constexpr u64 kDefaultWaitFrames = 2400;
inline constexpr u64 kPauseTestFrames = 60;
inline constexpr u64 kAtlasTestFrames = 70;

struct ScriptCommand {
    ScriptKind kind = ScriptKind::Input;
    u32 level_id = 0;
    u64 frames = 0;
    runtime::PadState pad;
    std::string name;
};

// Pad button bits, active low: a cleared bit is a pressed button.
enum PadButton : u32 {
    kSelect = 0,
    kStart = 3,
    kUp = 4,
    kRight = 5,
    kDown = 6,
    kLeft = 7,
    kL2 = 8,
    kR2 = 9,
    kL1 = 10,
    kR1 = 11,
    kTriangle = 12,
    kCircle = 13,
    kCross = 14,
    kSquare = 15,
};

inline constexpr u16 kNoButtons = 0xFFFF;
constexpr u16 press(u16 buttons, u32 bit) { return static_cast<u16>(buttons & ~(1u << bit)); }

// Far more than any script needs; at a few dozen bytes a command the bound keeps a runaway
// file's commands to a few MB.
inline constexpr std::size_t kMaxScriptCommands = 100000;

// Empties `commands`, then fills it from the file; true when the file opened and yielded at
// least one command. Malformed arguments fall back to their defaults, and a line longer than
// kMaxTextLineLength is skipped. A file that is not a regular file is not opened, and one of more
// than kMaxScriptCommands commands is refused; `reason`, when given, then says which.
bool load_qa_script(const std::filesystem::path& path, std::vector<ScriptCommand>& commands,
                    std::string* reason = nullptr);
// The active-low button word of a list such as "CROSS+UP" or "START,CROSS"; unknown names count
// as no button.
u16 parse_pad_buttons(const std::string& text);
// Whether a capture name stays inside the output folder it is joined to: no drive or other
// colon, no leading / or \, no ".." between separators (either separator counts, as on
// Windows). Folder parts below the output folder are fine.
bool stays_in_folder(const std::string& name);

}  // namespace velko3::qa
