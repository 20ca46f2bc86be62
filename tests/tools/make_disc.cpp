// make_disc: writes a test disc image from host files. Every failure is one line on stderr and
// exit code 1.
//   make_disc --out PATH --format iso|raw|cue [--cue-name NAME] [--system-id ID] [--volume-id ID]
//             [--no-version] [--sample] [--file DISC/PATH=HOST] [--xa DISC/PATH=HOST]
//             [--claim-size DISC/PATH=BYTES]
//   make_disc --sample-files DIR
// --sample puts the sample game files on the disc (SYSTEM.CNF, KVRT_512.08, WAD.WAD,
// SPEECH.STR); a --file or --xa of the same disc path replaces the sample's file.
// --sample-files writes those four files into DIR. --claim-size (iso only) makes the file's
// directory record claim BYTES bytes, the image extended sparse to hold that extent.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disc_writer.hpp"
#include "sample_disc.hpp"
#include "tool_usage.hpp"

namespace {

using namespace velko3::tools;

// main prints this text in two ways: as the answer to a lone --help, and after an error, where
// fail puts the program name before it.
constexpr const char* kUsage =
    "usage: make_disc --out PATH --format iso|raw|cue [--cue-name NAME] [--system-id ID] [--volume-id ID] "
    "[--no-version] [--sample] [--file DISC/PATH=HOST]... [--xa DISC/PATH=HOST]... [--claim-size DISC/PATH=BYTES]\n"
    "       make_disc --sample-files DIR";

// Command line after parsing. An empty path or string means that the option was not given: an
// empty out asks for no image, an empty sample_files for no sample directory, and an empty
// claim_path for an image with true sizes. spec ends up holding every file that goes on the disc.
struct Arguments {
    std::filesystem::path out;
    std::string format;
    std::string cue_name;
    std::filesystem::path sample_files;
    bool sample = false;
    DiscSpec spec;
    std::string claim_path;
    u32 claim_size = 0;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "make_disc: %s\n", message.c_str());
    return 1;
}

// Replaces whatever out held. An empty host file counts as success and gives an empty vector;
// false means that the file could not be opened.
bool read_host_file(const std::string& path, std::vector<u8>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// "DISC/PATH=HOST" into a disc file.
bool parse_file_argument(const std::string& value, bool xa, DiscFile& file, std::string& error) {
    // The first equals sign splits the value, so the host path may contain more of them but the
    // disc path cannot: "A.TXT=dir/x=y" puts host file dir/x=y on the disc as A.TXT. Both sides
    // must be non-empty.
    const std::size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
        error = "expected DISC/PATH=HOST: " + value;
        return false;
    }
    file.path = value.substr(0, eq);
    file.xa = xa;
    if (!read_host_file(value.substr(eq + 1), file.data)) {
        error = "cannot read " + value.substr(eq + 1);
        return false;
    }
    return true;
}

// Keeps paths unique, by exact and case-sensitive comparison. A replacement takes the old file's
// place in the list, so the order of files is unchanged, and it brings its own xa flag with it.
void put_file(DiscSpec& spec, DiscFile file) {
    for (DiscFile& existing : spec.files) {
        if (existing.path == file.path) {
            existing = std::move(file);
            return;
        }
    }
    spec.files.push_back(std::move(file));
}

// Files are collected in given and added only after the loop, because --sample replaces the whole
// spec. That makes the order of options irrelevant: --file before --sample still wins over the
// sample's file.
bool parse_arguments(int argc, char** argv, Arguments& a, std::string& error) {
    std::vector<DiscFile> given;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The two switches without a value are handled before the check for a following word, so
        // either may stand last on the command line.
        if (arg == "--sample") {
            a.sample = true;
            continue;
        }
        if (arg == "--no-version") {
            a.spec.version_suffix = false;
            continue;
        }
        if (i + 1 >= argc) {
            error = arg + (arg.rfind("--", 0) == 0 ? " needs a value" : ": unexpected argument");
            return false;
        }
        // The next word is taken as the value whatever it looks like, even if it starts with two
        // dashes.
        const std::string value = argv[++i];
        if (arg == "--out") {
            a.out = value;
        } else if (arg == "--format") {
            a.format = value;
        } else if (arg == "--cue-name") {
            a.cue_name = value;
        } else if (arg == "--system-id") {
            a.spec.system_id = value;
        } else if (arg == "--volume-id") {
            a.spec.volume_id = value;
        } else if (arg == "--sample-files") {
            a.sample_files = value;
        } else if (arg == "--claim-size") {
            const std::size_t eq = value.find('=');
            char* end = nullptr;
            // end stays null when there is no equals sign, and the check below relies on that. A
            // number too large for strtoull comes back as its maximum, so the 32-bit limit rejects
            // it as well.
            const unsigned long long bytes = eq == std::string::npos ? 0 : std::strtoull(value.c_str() + eq + 1, &end, 10);
            if (eq == std::string::npos || eq == 0 || end == nullptr || *end != '\0' || bytes > 0xFFFFFFFFull) {
                error = "expected DISC/PATH=BYTES: " + value;
                return false;
            }
            a.claim_path = value.substr(0, eq);
            a.claim_size = static_cast<u32>(bytes);
        } else if (arg == "--file" || arg == "--xa") {
            DiscFile file;
            if (!parse_file_argument(value, arg == "--xa", file, error)) return false;
            given.push_back(std::move(file));
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    if (a.sample) {
        // The sample spec overwrites a.spec, so the identifiers and the version switch already
        // parsed are carried across first. No files are lost here, since the given ones are not
        // yet in a.spec.
        const bool keep_version = a.spec.version_suffix;
        DiscSpec sample = sample_game_disc(sample_guest_exe());
        sample.system_id = a.spec.system_id;
        sample.volume_id = a.spec.volume_id;
        sample.version_suffix = keep_version;
        a.spec = std::move(sample);
    }
    // Runs last so that given files override the sample's. If the same disc path was given twice,
    // the later one stays.
    for (DiscFile& file : given) put_file(a.spec, std::move(file));
    return true;
}

int write_sample_files(const std::filesystem::path& dir) {
    std::error_code ec;
    // Passing ec selects the overload that does not throw. The code is not examined, so reporting
    // a failure is left to write_bytes below.
    std::filesystem::create_directories(dir, ec);
    std::string error;
    // Binding the loop to the files member keeps the whole temporary DiscSpec alive until the loop
    // ends.
    for (const DiscFile& file : sample_game_disc(sample_guest_exe()).files) {
        if (!write_bytes(dir / file.path, file.data, &error)) return fail(error);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (answered_help(argc, argv, kUsage)) return 0;
    Arguments a;
    std::string error;
    if (!parse_arguments(argc, argv, a, error)) return fail(error + "\n" + kUsage);
    if (!a.sample_files.empty()) {
        const int code = write_sample_files(a.sample_files);
        // With --sample-files alone the work is done here. If --out was given too, the run goes on
        // and also writes an image.
        if (code != 0 || a.out.empty()) return code;
    }
    // Any unknown format name falls through to cue here, so the next line must reject it before
    // format is used.
    const DiscFormat format = a.format == "iso" ? DiscFormat::iso : a.format == "raw" ? DiscFormat::raw : DiscFormat::cue;
    if (a.out.empty() || (a.format != "iso" && a.format != "raw" && a.format != "cue")) return fail(kUsage);
    std::filesystem::path cue_path;
    // The cue sheet goes beside the output file, unless cue_name is an absolute path, which
    // replaces the directory altogether. Without --cue-name, cue_path stays empty.
    if (!a.cue_name.empty()) cue_path = a.out.parent_path() / a.cue_name;
    if (!a.claim_path.empty()) {
        if (format != DiscFormat::iso) return fail("--claim-size needs --format iso");
        if (!write_iso_claiming_size(a.spec, a.claim_path, a.claim_size, a.out, &error)) return fail(error);
        return 0;
    }
    if (!write_disc(a.spec, format, a.out, &error, cue_path)) return fail(error);
    return 0;
}
