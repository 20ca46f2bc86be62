#pragma once
// What a QA run is told before it starts: its options, the table of the game's levels and
// cutscenes, and the level-spec language of --qa-levels.
#include <filesystem>
#include <string>
#include <vector>

#include "common/types.hpp"

namespace velko3::qa {

struct QaOptions {
    bool enabled = false;
    std::vector<u32> levels;  // ids to test, in order; empty: level 10 unless a script is given
    std::filesystem::path out_dir = "qa_out";
    std::filesystem::path script;  // non-empty: script mode, `levels` is not played
    u64 play_frames = 240;
    u64 load_timeout = 2400;
    u64 boot_timeout = 6000;
    bool pause = true;
    bool atlas = false;
    bool hd = false;
    bool widescreen = false;
    bool memcard = false;
    bool load_save = false;
};

struct LevelInfo {
    u32 id = 0;
    const char* name = "";
    const char* category = "";
};

// The level id from which an id not in the table counts as a cutscene.
inline constexpr u32 kFirstCutsceneId = 60;

const std::vector<LevelInfo>& level_table();
const LevelInfo* find_level(u32 id);
std::vector<u32> parse_level_spec(const std::string& spec);

// Without the "C" locale's white space at both ends.
std::string trim_whitespace(std::string text);
// Only a-z change.
std::string to_upper(std::string text);

}  // namespace velko3::qa
