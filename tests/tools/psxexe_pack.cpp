// psxexe_pack: writes a linked test-guest ELF as a PS-X EXE, and optionally as a flat binary of
// its loaded bytes (for `objdump -b binary`). Every failure is one line on stderr and exit 1.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "elf_pack.hpp"
#include "tool_usage.hpp"

namespace {

using velko3::tools::PackOptions;
using velko3::tools::PackedGuest;

constexpr const char* kUsage =
    "usage: psxexe_pack [--bin FLAT.bin] [--marker TEXT] [--stack ADDR] [--stack-size SIZE] "
    "INPUT.elf OUTPUT.exe";

// Options not given keep the defaults of PackOptions. An empty flat_output means that no flat
// binary is written.
struct Arguments {
    std::string input;
    std::string output;
    std::string flat_output;
    PackOptions options;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "psxexe_pack: %s\n", message.c_str());
    return 1;
}

// Base 0 lets the prefix choose the base: "0x100" is 256, "010" is 8 and "10" is ten. A leading
// minus is refused because strtoull would wrap it to a large positive number. On failure out keeps
// its old value.
bool parse_u32(const std::string& text, u32& out) {
    if (text.empty() || text[0] == '-') return false;
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // look like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Text left after the number, as in "12k", makes the whole argument invalid.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    out = static_cast<u32>(v);
    return true;
}

// Options and file names may be mixed in any order; only the order of the two names matters, input
// first and output second.
bool parse_arguments(int argc, char** argv, Arguments& a, std::string& error) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--bin" || arg == "--marker" || arg == "--stack" || arg == "--stack-size") {
            if (!has_value) {
                error = arg + " needs a value";
                return false;
            }
            const std::string value = argv[++i];
            if (arg == "--bin") a.flat_output = value;
            if (arg == "--marker") a.options.marker = value;
            // Each parse runs only when its own option matched, so a marker or file name is not
            // tested as a number.
            if ((arg == "--stack" && !parse_u32(value, a.options.stack_addr)) ||
                (arg == "--stack-size" && !parse_u32(value, a.options.stack_size))) {
                error = arg + ": not a 32-bit number: " + value;
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short to get here and counts as a file name.
            error = "unknown option " + arg;
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        error = kUsage;
        return false;
    }
    a.input = positional[0];
    a.output = positional[1];
    return true;
}

// The size is needed before reading, so directories and pipes are refused up front.
bool read_whole_file(const std::string& path, std::vector<u8>& out) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    std::ifstream in(path, std::ios::binary);
    out.resize(size);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    // A short read is a failure, so a file that shrinks between the size query and the read is not
    // packed half-read.
    return in.gcount() == static_cast<std::streamsize>(size);
}

bool write_whole_file(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state that lasts to this line. Flushing before
    // the test brings out errors in data that was still buffered.
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (velko3::tools::answered_help(argc, argv, kUsage)) return 0;
    Arguments args;
    std::string error;
    if (!parse_arguments(argc, argv, args, error)) return fail(error);

    std::vector<u8> elf;
    if (!read_whole_file(args.input, elf)) return fail(args.input + ": cannot read");
    PackedGuest guest;
    // Packing is finished before any output is opened, so a bad ELF leaves existing output files
    // untouched. If the flat binary fails later, the EXE has already been written.
    if (!velko3::tools::pack_elf(elf, args.options, guest, &error)) return fail(args.input + ": " + error);
    if (!write_whole_file(args.output, guest.exe)) return fail(args.output + ": cannot write");
    if (!args.flat_output.empty() && !write_whole_file(args.flat_output, guest.flat)) {
        return fail(args.flat_output + ": cannot write");
    }
    return 0;
}
