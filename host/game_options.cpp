/*
 * Turns the command line and the data folder variable into the settings of a run. The data folder
 * is looked up before the options are parsed, because the default card path depends on it and an
 * option may then replace that path. Parsing only records what was asked for, in any order;
 * resolve_mode must follow it to settle options that affect each other.
 */
#include "host/game_options.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/disc_files.hpp"
#include "common/path_text.hpp"
#include "common/process_text.hpp"

namespace velko3::host {
namespace {

constexpr u64 kLargestCount = ~u64{0};

// Returns false in every case, so a caller can report and fail in one statement.
bool bad_count(std::string* error, const std::string& option, const std::string& text, const std::string& why) {
    if (error) *error = "Invalid value for " + option + ": \"" + text + "\" (" + why + ").";
    return false;
}

// Leading decimal digits; the rest is ignored. No leading digit, or a number past
// kLargestCount, is a bad value: false with one line naming the option.
bool parse_count(const std::string& option, const std::string& text, u64& value, std::string* error) {
    u64 v = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const u64 digit = static_cast<u64>(text[i] - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. The limit is
        // 18446744073709551615: after 1844674407370955161 a digit 5 still passes and lands exactly
        // on the limit, while for a digit 6 the bound drops to 1844674407370955160 and the number
        // is refused.
        if (v > (kLargestCount - digit) / 10) {
            return bad_count(error, option, text, "larger than " + std::to_string(kLargestCount));
        }
        v = v * 10 + digit;
    }
    // "12abc" gives 12, but "", "abc" and "-5" have no leading digit and fail. The caller's value
    // is written only on success, so a refused text leaves the earlier setting in place.
    if (i == 0) return bad_count(error, option, text, "expected an unsigned decimal number");
    value = v;
    return true;
}

// The value of the first "--data" that has one; null when there is none.
const std::string* data_option(const std::vector<std::string>& args) {
    // Stops one short of the end, so a last "--data" with nothing after it counts as not given.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--data") return &args[i + 1];
    }
    return nullptr;
}

}  // namespace

std::string find_data_dir(const std::vector<std::string>& args, const char* environment_value) {
    // The option wins over the variable even when its value is empty.
    if (const std::string* data = data_option(args)) return *data;
    // A value that does not fit is not used at all: never a part of it, which names another folder.
    if (environment_value && data_folder_variable_usable(environment_value)) return environment_value;
    return {};
}

std::string data_variable_warning(const std::vector<std::string>& args, const char* environment_value) {
    // With "--data" present the variable is not consulted, so there is nothing to warn about.
    if (data_option(args) || !environment_value) return {};
    const std::string refusal = data_folder_variable_refusal(environment_value);
    return refusal.empty() ? refusal : "[WARN] " + refusal;
}

bool parse_game_options(const std::vector<std::string>& args, GameOptions& o, std::string* error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Options that need a value test this in their own condition. One left as the last
        // argument therefore matches no branch and, as it starts with a dash, is ignored like an
        // unknown option.
        const bool has_value = i + 1 < args.size();
        if (a == "--boot") {
            o.boot = true;
        } else if (a == "--window") {
            o.window = true;
            o.boot = true;
        } else if (a == "--game" && has_value) {
            // Stepping past the value keeps the loop from reading it again as an option or a bare
            // disc path.
            o.disc_path = args[++i];
        } else if (a.size() >= 7 && a.compare(0, 7, "--game=") == 0) {
            // 7 is the length of "--game=", so this form keeps everything after the equals sign,
            // even when nothing follows.
            o.disc_path = a.substr(7);
        } else if (a == "--data" && has_value) {
            // find_data_dir has already read the folder; it is skipped here so that it does not
            // become the disc path.
            ++i;  // taken before parsing
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--trace-audio") {
            o.trace_audio = true;
        } else if (a == "--auto-start") {
            o.auto_start = true;
        } else if (a == "--no-skip-cutscene") {
            o.no_skip_cutscene = true;
        } else if (a == "--diag-gpu") {
            o.diag_gpu = true;
            o.boot = true;
        } else if (a == "--max-calls" && has_value) {
            if (!parse_count(a, args[++i], o.max_calls, error)) return false;
            // Lets resolve_mode tell a limit the user chose from the default one.
            o.max_calls_given = true;
        } else if (a == "--dump-vram" && has_value) {
            o.dump_vram_path = args[++i];
        } else if (a == "--dump-disp" && has_value) {
            o.dump_disp_path = args[++i];
        } else if (a == "--memcard" && has_value) {
            o.memcard_path = args[++i];
            o.memcard_given = true;
        } else if (a == "--no-memcard") {
            o.no_memcard = true;
        } else if (a == "--qa-levels" && has_value) {
            o.qa.enabled = true;
            o.qa.levels = qa::parse_level_spec(args[++i]);
            o.boot = true;
        } else if (a == "--qa-script" && has_value) {
            o.qa.enabled = true;
            o.qa.script = path_from_utf8(args[++i]);
            o.boot = true;
        } else if (a == "--qa-out" && has_value) {
            o.qa.out_dir = path_from_utf8(args[++i]);
        } else if (a == "--qa-play-frames" && has_value) {
            if (!parse_count(a, args[++i], o.qa.play_frames, error)) return false;
        } else if (a == "--qa-load-timeout" && has_value) {
            if (!parse_count(a, args[++i], o.qa.load_timeout, error)) return false;
        } else if (a == "--qa-no-pause") {
            o.qa.pause = false;
        } else if (a == "--qa-atlas") {
            o.qa.atlas = true;
        } else if (a == "--qa-hd") {
            o.qa.hd = true;
        } else if (a == "--qa-widescreen") {
            o.qa.widescreen = true;
        } else if (a == "--qa-memcard") {
            o.qa.memcard = true;
        } else if (a == "--qa-load-save") {
            // Loading a save needs a card, so this option turns the QA card on as well.
            o.qa.memcard = true;
            o.qa.load_save = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
            // Arguments after the help option are not looked at, but a bad count before it has
            // already failed the parse.
            return true;
        } else if (!a.empty() && a[0] != '-' && o.disc_path.empty()) {
            // Only the first bare word is taken, and only while no path is set. A later "--game"
            // still replaces it.
            o.disc_path = a;
        }
    }
    return true;
}

// Runs once after parsing, because the outcome depends on combinations: QA beats "--window", and
// the call limit depends on the mode settled above it. "--window" alone sets the limit to 0,
// "--window --max-calls 500" keeps 500, and a plain "--boot" keeps the default.
void resolve_mode(GameOptions& o) {
    if (o.qa.enabled) {
        o.window = false;
        if (o.qa.memcard) {
            // The path is built here and not while parsing, since "--qa-out" may come after
            // "--qa-memcard".
            if (!o.memcard_given) o.memcard_path = utf8_from_path(o.qa.out_dir / "qa_slot1.mcr");
            // Asking for the QA card overrides "--no-memcard".
            o.no_memcard = false;
        } else if (!o.memcard_given) {
            // A sweep without a card option runs with none, so it does not touch the player's
            // saves.
            o.no_memcard = true;
        }
    }
    // Options that do not set boot, such as "--auto-start" or "--trace", still open the window
    // when given alone.
    if (!o.boot) {
        o.window = true;
        o.boot = true;
    }
    // A player's run and a QA sweep go on until they end; only other headless runs are cut short.
    if (o.window || o.qa.enabled) o.max_calls = o.max_calls_given ? o.max_calls : 0;
}

void print_game_usage() {
    const std::string lines[] = {
        "Usage: velko3_game [" + disc_extension_list("disc", " | ") + " | KVRT_512.08] [options]",
        "Options:",
        "  --game <path>          Path to Velko 3 PS1 disc image (" + disc_extension_list("", "/") + ")",
        "  --data <dir>           Portable data directory for saves, config.ini, and logs",
        "  --window               Open a live Windows display window (default when launched without flags)",
        "  --boot                 Boot Velko 3 headless",
        "  --trace                Print BIOS, DMA, CD-ROM, GPU, and function trace",
        "  --max-calls <N>        Stop after N function calls (default: 5000 headless, 0=unlimited with --window/--qa)",
        "  --dump-vram <path>     Save 1024x512 VRAM image (PPM) on exit",
        "  --dump-disp <path>     Save active display screen (PPM) on exit",
        "  --qa-levels <spec>     Headless QA sweep: all, extended, cutscenes, smoke, homeworlds, bosses, orvale, "
        "pellin, quessa, durnow, or 10,11,...",
        "  --qa-script <file>     Run a custom headless QA input/warp script",
        "  --qa-out <dir>         Output folder for QA screenshots & qa_events.jsonl (default: qa_out)",
        "  --qa-play-frames <N>   Active playtest VBlanks per level (default: 240)",
        "  --qa-load-timeout <N>  Max VBlanks waiting for level load (default: 2400)",
        "  --qa-hd                Capture headless Direct3D 11 HD frames alongside Classic SW",
        "  --qa-widescreen        Enable 16:9 widescreen GTE & D3D11 projection in QA mode",
        "  --qa-atlas             Test opening/closing the Atlas (Select) in each level",
        "  --qa-memcard           Enable isolated Memory Card in <qa_out>/qa_slot1.mcr",
        "  --qa-load-save         Boot via Load Game on the isolated QA Memory Card",
    };
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

}  // namespace velko3::host
