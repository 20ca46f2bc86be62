/*
 * Turns the command line of the recompiler tool into one call per command and returns the process
 * exit code. The dispatcher converts the paths from UTF-8, parses any numbers and hands over to a
 * command function; verify, inspect and extract are only forwarded from here. Disassembly and
 * recompilation both start by loading the guest executable through a shared helper, which accepts
 * a bare executable or a disc image. Recompilation then passes the loaded executable through
 * function discovery and on to the emitter. Failures are reported on stderr with exit code 1, and
 * a command line that fits no command prints the usage and also returns 1.
 */
#include "recompiler/commands.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/disc_files.hpp"
#include "common/path_text.hpp"
#include "formats/disc_image.hpp"
#include "formats/guest_executable.hpp"
#include "formats/instruction.hpp"
#include "recompiler/discovery.hpp"
#include "recompiler/program_emitter.hpp"
#include "recompiler/inspect.hpp"
#include "recompiler/verify.hpp"

namespace velko3::recomp {
namespace {

constexpr u32 kDefaultDisasmCount = 24;

int report_error(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Larger than either base in use, so a single "less than base" test rejects both non-digits
    // and digits too big for the base, such as 'a' (10) in base 10.
    return 99;
}

}  // namespace

void print_usage() {
    std::fputs("velko3_recomp - Ground-up PS1 static recompiler for Velko: Lanternfall\n\n", stdout);
    std::fputs("Usage:\n", stdout);
    std::printf("  velko3_recomp verify    <%s>\n", disc_extension_list("disc", " | ").c_str());
    std::fputs("  velko3_recomp inspect   <disc.bin | disc.cue> [--scan-overlays]\n", stdout);
    std::fputs("  velko3_recomp extract   <disc.bin | disc.cue> <out_dir>\n", stdout);
    std::fputs("  velko3_recomp disasm    <disc.bin | KVRT_512.08> <hex_addr> [count]\n", stdout);
    std::fputs("  velko3_recomp recompile <disc.bin | disc.cue | KVRT_512.08> <out_gen_dir>\n", stdout);
}

// Writes value only on success, so a caller's default survives a failed parse.
bool parse_u32(const char* text, int base, u32& value) {
    const char* p = text;
    // The prefix is skipped only when a hex digit follows it. A lone "0x" therefore parses as 0,
    // from its leading zero, with conversion stopping at the 'x'.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) p += 2;
    u64 v = 0;
    bool any = false;
    for (; digit_value(*p) < base; ++p) {
        v = v * static_cast<u64>(base) + static_cast<u64>(digit_value(*p));
        // Checked after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
        // the 64-bit value cannot wrap, however long the text is.
        if (v > 0xFFFFFFFFull) return false;
        any = true;
    }
    if (!any) return false;
    value = static_cast<u32>(v);
    return true;
}

namespace {

// The guest executable from a bare PS-X EXE file or from a disc image, with the commands' own
// words for each failure.
bool load_executable(const std::filesystem::path& path, formats::PsxExecutable& out, std::string& error) {
    formats::DiscImage disc;
    formats::GuestLoad load;
    if (formats::load_guest_executable(path, disc, out, load)) return true;
    switch (load.failure) {
    case formats::GuestLoadFailure::not_on_disc: error = "Could not find KVRT_512.08 on disc image."; break;
    default: error = load.error; break;
    }
    return false;
}

}  // namespace

int cmd_disasm(const std::filesystem::path& path, u32 start, u32 count) {
    formats::PsxExecutable exe;
    std::string error;
    if (!load_executable(path, exe, error)) return report_error(error);
    for (u32 i = 0; i < count; ++i) {
        const u32 address = start + 4u * i;
        // Running off the executable ends the listing without an error: a count past the end
        // prints what is there, and a start outside it prints nothing and still returns 0.
        if (!exe.contains(address)) break;
        const u32 word = exe.read_word(address);
        const std::string text = formats::disassemble(formats::decode_instruction(word, address));
        std::printf("0x%08X:  %08X  %s\n", address, word, text.c_str());
    }
    return 0;
}

int cmd_recompile(const std::filesystem::path& input, const std::filesystem::path& out_dir) {
    formats::PsxExecutable exe;
    std::string error;
    if (!load_executable(input, exe, error)) return report_error(error);
    std::printf("Analyzing KVRT_512.08 (0x%x..0x%x, entry=0x%x)...\n", exe.t_addr, exe.end_address(), exe.pc0);
    const AnalysisResult analysis = discover_functions(exe);
    std::printf("Discovered functions     : %zu\n", analysis.functions.size());
    std::printf("Reachable instructions   : %u\n", analysis.instruction_count);
    std::printf("Functions using GTE      : %u\n", analysis.gte_function_count);
    std::printf("Functions w/ indirect jr : %u\n", analysis.indirect_jump_function_count);
    // Pushes the counts out before emission begins, so they are visible while it runs and come
    // ahead of any error on the unbuffered stderr.
    std::fflush(stdout);
    if (!emit_program(exe, analysis, out_dir, EmitOptions{}, &error)) {
        std::fprintf(stderr, "Emit error: %s\n", error.c_str());
        return 1;
    }
    std::printf("Generated C++20 recompilation output in: %s\n", utf8_from_path(out_dir).c_str());
    return 0;
}

int run_recompiler(int argc, char** argv) {
    if (argc < 3) {
        print_usage();
        return 1;
    }
    const std::string command = argv[1];
    const std::filesystem::path input = path_from_utf8(argv[2]);
    if (command == "verify") return cmd_verify(input);
    // The flag is recognised only directly after the path; other text there is ignored and a plain
    // inspection runs.
    if (command == "inspect") return cmd_inspect(input, argc >= 4 && std::strcmp(argv[3], "--scan-overlays") == 0);
    // A command short of its arguments fails its argc test, falls through the remaining
    // comparisons and ends at the usage text.
    if (command == "extract" && argc >= 4) return cmd_extract(input, path_from_utf8(argv[3]));
    if (command == "disasm" && argc >= 4) {
        u32 start = 0;
        u32 count = kDefaultDisasmCount;
        if (!parse_u32(argv[3], 16, start)) return report_error(std::string("Invalid hexadecimal address: ") + argv[3]);
        // An absent count keeps the default. Parsing stops at the first non-digit, so "12abc"
        // lists 12 words, while "abc" is an error.
        if (argc >= 5 && !parse_u32(argv[4], 10, count)) return report_error(std::string("Invalid word count: ") + argv[4]);
        return cmd_disasm(input, start, count);
    }
    if (command == "recompile" && argc >= 4) return cmd_recompile(input, path_from_utf8(argv[3]));
    print_usage();
    return 1;
}

}  // namespace velko3::recomp
