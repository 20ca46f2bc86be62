// Runs one test guest on the emulated machine, recompiled (its generated functions registered)
// or, with --interpret, wholly in the interpreter, from its entry point until it returns to the
// runtime's sentinel. Prints the architectural state at the end so that two runs can be compared
// line for line; counters that legitimately differ between the two modes go on a "stats" line.
//
//   guest_runner <guest.exe> [--interpret] [--max-calls N] [--words ADDR COUNT]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "expected_results.hpp"
#include "formats/psx_exe.hpp"
#include "host/large_stack.hpp"
#include "kvrt_51208.hpp"
#include "runtime/runtime.hpp"

namespace {

using velko3::runtime::CpuContext;
using velko3::runtime::Runtime;

struct Options {
    const char* guest = nullptr;
    bool interpret = false;
    unsigned long long max_calls = 0;
    u32 words_address = 0;
    u32 words_count = 0;
};

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--interpret") {
            o.interpret = true;
        } else if (arg == "--max-calls" && i + 1 < argc) {
            o.max_calls = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--words" && i + 2 < argc) {
            o.words_address = static_cast<u32>(std::strtoul(argv[++i], nullptr, 16));
            o.words_count = static_cast<u32>(std::strtoul(argv[++i], nullptr, 10));
        } else if (!o.guest && arg[0] != '-') {
            o.guest = argv[i];
        } else {
            return false;
        }
    }
    return o.guest != nullptr;
}

u64 fnv1a(const u8* data, std::size_t size) {
    u64 h = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

void print_state(Runtime& rt, const CpuContext& ctx, const Options& o) {
    std::printf("halted=%d\n", ctx.halted ? 1 : 0);
    for (u32 i = 0; i < 32; ++i) std::printf("r%-2u=0x%08X%s", i, ctx.r[i], i % 4 == 3 ? "\n" : " ");
    std::printf("hi=0x%08X lo=0x%08X\n", ctx.hi, ctx.lo);
    std::printf("ram=%016llX\n", static_cast<unsigned long long>(fnv1a(rt.bus.ram.data(), rt.bus.ram.size())));
    std::printf("scratchpad=%016llX\n",
                static_cast<unsigned long long>(fnv1a(rt.bus.scratchpad.data(), rt.bus.scratchpad.size())));
    for (u32 i = 0; i < o.words_count; ++i) {
        std::printf("word[%u]=0x%08X\n", i, rt.bus.read32(o.words_address + 4 * i));
    }
    const auto* expected = velko3::test::find_expected_result(VELKO3_GUEST_PROGRAM);
    std::printf("expected=%s\n", expected && expected->v0 == ctx.r[2] ? "ok" : "mismatch");
    std::printf("stats: calls=%llu fallbacks=%llu irqs=%llu loop_ticks=%llu\n",
                static_cast<unsigned long long>(rt.call_count), static_cast<unsigned long long>(rt.fallback_count),
                static_cast<unsigned long long>(rt.irq_count), static_cast<unsigned long long>(ctx.loop_ticks));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s <guest.exe> [--interpret] [--max-calls N] [--words ADDR COUNT]\n", argv[0]);
        return 2;
    }
    velko3::formats::PsxExecutable exe;
    std::string error;
    if (!velko3::formats::load_psx_exe_file(options.guest, exe, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto rt = std::make_unique<Runtime>();
    CpuContext ctx;
    rt->load_executable(exe, ctx);
    rt->bios.log_enabled = false;
    if (!options.interpret) velko3::gen::register_kvrt_51208_functions(*rt);
    rt->set_max_calls(options.max_calls);
    const bool ran = velko3::host::run_with_large_stack(velko3::host::kGuestStackBytes,
                                                        [&] { rt->dispatch(ctx, exe.pc0); });
    if (!ran) {
        std::fprintf(stderr, "could not start the guest thread\n");
        return 1;
    }
    std::fflush(stdout);
    print_state(*rt, ctx, options);
    return 0;
}
