// Guest speed: every kernel of speed_kernels.c run recompiled (its generated functions
// registered), interpreted (none registered) and natively (the same C built for the host).
// The repetitions are calibrated so that a recompiled run takes about --seconds; all three
// runs do the same repetitions and must return the same checksum. The interpreted run's loop
// tick count is its dynamic instruction count (a branch with its delay slot counts two), which
// gives the guest instructions per second of both emulated runs.
//
//   guest_speed_bench <bench_speed.exe> [--seconds S] [--runs N] [--kernel NAME]...
//
// Times are the best of --runs runs (3) for the recompiled and native runs; the interpreted
// run, the slowest by far, runs once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "formats/psx_exe.hpp"
#include "host/large_stack.hpp"
#include "kvrt_51208.hpp"
#include "runtime/runtime.hpp"
#include "speed_kernels.h"

namespace {

using velko3::runtime::CpuContext;
using velko3::runtime::Runtime;
using Clock = std::chrono::steady_clock;

constexpr const char* kKernelNames[SPEED_KERNEL_COUNT] = {"crc32", "sort", "matrix", "fib", "vm", "calls", "sieve"};
constexpr u32 kRegA0 = 4;
constexpr u32 kRegA1 = 5;
constexpr u32 kRegV0 = 2;
constexpr double kCalibrationFraction = 0.125;  // calibrate until a run takes this share of the target

struct Options {
    const char* guest = nullptr;
    double seconds = 0.5;
    int runs = 3;
    std::vector<unsigned> kernels;
};

struct GuestRun {
    double seconds = 0;
    u32 checksum = 0;
    u64 loop_ticks = 0;
    u64 calls = 0;
    u64 fallbacks = 0;
    bool halted = false;
};

struct KernelResult {
    unsigned kernel = 0;
    unsigned repetitions = 0;
    GuestRun recompiled;
    GuestRun interpreted;
    double native_seconds = 0;
    u32 native_checksum = 0;
};

bool find_kernel(const char* name, unsigned& kernel) {
    for (unsigned k = 0; k < SPEED_KERNEL_COUNT; ++k) {
        if (std::strcmp(kKernelNames[k], name) == 0) {
            kernel = k;
            return true;
        }
    }
    return false;
}

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned kernel = 0;
        if (arg == "--seconds" && i + 1 < argc) {
            o.seconds = std::strtod(argv[++i], nullptr);
        } else if (arg == "--runs" && i + 1 < argc) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--kernel" && i + 1 < argc && find_kernel(argv[i + 1], kernel)) {
            o.kernels.push_back(kernel);
            ++i;
        } else if (!o.guest && arg[0] != '-') {
            o.guest = argv[i];
        } else {
            return false;
        }
    }
    if (o.kernels.empty()) {
        for (unsigned k = 0; k < SPEED_KERNEL_COUNT; ++k) o.kernels.push_back(k);
    }
    return o.guest != nullptr && o.seconds > 0;
}

// One run from the entry point to the return sentinel on a fresh machine; only the run itself
// is timed, not the loading.
GuestRun run_guest(const velko3::formats::PsxExecutable& exe, bool recompiled, unsigned kernel,
                   unsigned repetitions) {
    auto rt = std::make_unique<Runtime>();
    CpuContext ctx;
    rt->load_executable(exe, ctx);
    rt->bios.log_enabled = false;
    if (recompiled) velko3::gen::register_kvrt_51208_functions(*rt);
    ctx.r[kRegA0] = kernel;
    ctx.r[kRegA1] = repetitions;
    GuestRun run;
    const bool started = velko3::host::run_with_large_stack(velko3::host::kGuestStackBytes, [&] {
        const auto start = Clock::now();
        rt->dispatch(ctx, exe.pc0);
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
    run.halted = !started || ctx.halted;
    run.checksum = ctx.r[kRegV0];
    run.loop_ticks = ctx.loop_ticks;
    run.calls = rt->call_count;
    run.fallbacks = rt->fallback_count;
    return run;
}

GuestRun best_guest_run(const velko3::formats::PsxExecutable& exe, bool recompiled, unsigned kernel,
                        unsigned repetitions, int runs) {
    GuestRun best = run_guest(exe, recompiled, kernel, repetitions);
    for (int i = 1; i < runs; ++i) {
        const GuestRun run = run_guest(exe, recompiled, kernel, repetitions);
        if (run.seconds < best.seconds) best = run;
    }
    return best;
}

void best_native_run(unsigned kernel, unsigned repetitions, int runs, KernelResult& result) {
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const u32 checksum = speed_kernel(kernel, repetitions);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (i == 0 || seconds < result.native_seconds) result.native_seconds = seconds;
        result.native_checksum = checksum;
    }
}

// Doubles the repetitions until a recompiled run is long enough to measure, then scales them to
// the target time.
unsigned calibrate(const velko3::formats::PsxExecutable& exe, unsigned kernel, double target) {
    unsigned repetitions = 1;
    for (;;) {
        const double seconds = run_guest(exe, true, kernel, repetitions).seconds;
        if (seconds >= target * kCalibrationFraction || repetitions >= (1u << 30)) {
            const double scaled = repetitions * (target / std::max(seconds, 1e-9));
            return static_cast<unsigned>(std::clamp(scaled, 1.0, 4e9));
        }
        repetitions *= 2;
    }
}

double per_second(u64 count, double seconds) { return seconds > 0 ? count / seconds : 0; }

void print_table(const std::vector<KernelResult>& results) {
    std::printf("\n%-7s %10s %9s %9s %9s %9s %9s %9s %9s %8s %8s %7s\n", "kernel", "reps", "guest Mi", "rec s",
                "rec MIPS", "int s", "int MIPS", "native s", "rec Mc/s", "rec:nat", "rec:int", "rec fb");
    for (const KernelResult& r : results) {
        const u64 instructions = r.interpreted.loop_ticks;
        std::printf("%-7s %10u %9.1f %9.3f %9.1f %9.3f %9.1f %9.4f %9.2f %8.3f %8.1f %7llu\n", kKernelNames[r.kernel],
                    r.repetitions, instructions / 1e6, r.recompiled.seconds,
                    per_second(instructions, r.recompiled.seconds) / 1e6, r.interpreted.seconds,
                    per_second(instructions, r.interpreted.seconds) / 1e6, r.native_seconds,
                    per_second(r.recompiled.calls, r.recompiled.seconds) / 1e6,
                    r.native_seconds / r.recompiled.seconds, r.interpreted.seconds / r.recompiled.seconds,
                    static_cast<unsigned long long>(r.recompiled.fallbacks));
    }
    std::printf("\nguest Mi: dynamic guest instructions (millions), counted by the interpreted run\n"
                "MIPS: million guest instructions per second; rec Mc/s: million guest function entries\n"
                "and dispatches per second, recompiled\n"
                "rec:nat = native time / recompiled time (the recompiled run's share of native speed)\n"
                "rec:int = interpreted time / recompiled time (how many times faster recompiled runs)\n"
                "rec fb: interpreter fallbacks of the recompiled run (guest code it had no function for)\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s <bench_speed.exe> [--seconds S] [--runs N] [--kernel NAME]...\n", argv[0]);
        return 2;
    }
    velko3::formats::PsxExecutable exe;
    std::string error;
    if (!velko3::formats::load_psx_exe_file(options.guest, exe, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("guest speed: %u hardware threads, one used; target %.2f s per recompiled run, best of %d\n",
                std::thread::hardware_concurrency(), options.seconds, options.runs);

    std::vector<KernelResult> results;
    bool agree = true;
    for (unsigned kernel : options.kernels) {
        KernelResult r;
        r.kernel = kernel;
        r.repetitions = calibrate(exe, kernel, options.seconds);
        r.recompiled = best_guest_run(exe, true, kernel, r.repetitions, options.runs);
        r.interpreted = run_guest(exe, false, kernel, r.repetitions);
        best_native_run(kernel, r.repetitions, options.runs, r);
        const bool same = !r.recompiled.halted && !r.interpreted.halted &&
                          r.recompiled.checksum == r.interpreted.checksum &&
                          r.recompiled.checksum == r.native_checksum;
        std::printf("%-7s %u repetitions: checksum recompiled 0x%08X, interpreted 0x%08X, native 0x%08X%s\n",
                    kKernelNames[kernel], r.repetitions, r.recompiled.checksum, r.interpreted.checksum,
                    r.native_checksum, same ? "" : "  MISMATCH");
        std::fflush(stdout);
        agree = agree && same;
        results.push_back(r);
    }
    print_table(results);
    return agree ? 0 : 1;
}
