#pragma once
// The command line of velko3_game: the data folder, the options and the mode they choose.
#include <string>
#include <vector>

#include "common/types.hpp"
#include "qa/qa_options.hpp"

namespace velko3::host {

inline constexpr u64 kDefaultHeadlessCalls = 5000;

using qa::QaOptions;

// Paths are UTF-8 text.
struct GameOptions {
    std::string disc_path;
    bool boot = false;
    bool window = false;
    bool trace = false;
    bool trace_audio = false;
    bool auto_start = false;
    bool no_skip_cutscene = false;
    bool diag_gpu = false;
    u64 max_calls = kDefaultHeadlessCalls;
    bool max_calls_given = false;
    std::string dump_vram_path;
    std::string dump_disp_path;
    std::string memcard_path;
    bool memcard_given = false;
    bool no_memcard = false;
    bool help = false;
    QaOptions qa;
};

// The value of the first "--data" that has one, else the environment's value (empty when it
// is absent or takes 520 or more UTF-16 units, as the launcher counts it).
std::string find_data_dir(const std::vector<std::string>& args, const char* environment_value);
// The "[WARN]" line saying that the environment's value is not used because it is too long,
// when no "--data" takes its place; empty otherwise.
std::string data_variable_warning(const std::vector<std::string>& args, const char* environment_value);
// Fills the options from the arguments after the program name; stops at --help. A numeric
// value without leading digits, or too large, stops it too: false, with one line in error
// when it is not null.
bool parse_game_options(const std::vector<std::string>& args, GameOptions& options, std::string* error);
// QA overrides the window; no mode at all means the window. Window and QA runs have no call
// limit unless one is given.
void resolve_mode(GameOptions& options);
void print_game_usage();

}  // namespace velko3::host
