// Guest speed: every kernel of speed_kernels.c run recompiled (its generated functions
// registered), interpreted (none registered), under qemu-mipsel (the same guest object linked
// as a Linux program) and natively (the same C built for the host). The repetitions are
// calibrated so that a recompiled run takes about --seconds; all runs do the same repetitions
// and must return the same checksum. The interpreted run's loop tick count is its dynamic
// instruction count (a branch with its delay slot counts two), which gives the guest
// instructions per second of both emulated runs.
//
//   guest_speed_bench <bench_speed.exe> [--seconds S] [--runs N] [--kernel NAME]...
//                     [--qemu QEMU --linux-program PROGRAM | --no-qemu] [--recompiled-only]
//                     [--interpreted-only]
//
// --recompiled-only times the recompiled runs alone and prints one line per kernel;
// --interpreted-only does the same for the interpreted runs (best of --runs), with the checksum
// checked against the recompiled run's.
// Times are CPU times, of the thread that runs the guest or the native code and of the
// emulator's process, so that on a loaded machine the time others take is not counted; each is
// the best of --runs runs (3) for the recompiled, qemu and native runs; the interpreted run, the
// slowest by far, runs once. A qemu run's time is less that of a run with no repetitions (the
// emulator's start-up).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "formats/psx_exe.hpp"
#include "host/large_stack.hpp"
#include "kvrt_51208.hpp"
#include "runtime/machine.hpp"
#include "speed_kernels.h"

namespace {

using velko3::runtime::CpuContext;
using velko3::runtime::Runtime;

constexpr const char* kKernelNames[SPEED_KERNEL_COUNT] = {"crc32", "sort",  "matrix", "fib",     "vm",
                                                             "calls", "sieve", "lists",  "compare", "format"};
constexpr u32 kRegA0 = 4;
constexpr u32 kRegA1 = 5;
constexpr u32 kRegV0 = 2;
constexpr double kCalibrationFraction = 0.125;  // calibrate until a run takes this share of the target

#ifdef VELKO3_BENCH_QEMU
constexpr const char* kDefaultQemu = VELKO3_BENCH_QEMU;
constexpr const char* kDefaultLinuxProgram = VELKO3_BENCH_LINUX_PROGRAM;
#else
constexpr const char* kDefaultQemu = nullptr;
constexpr const char* kDefaultLinuxProgram = nullptr;
#endif

struct Options {
    const char* guest = nullptr;
    double seconds = 0.5;
    int runs = 3;
    std::vector<unsigned> kernels;
    const char* qemu = kDefaultQemu;
    const char* linux_program = kDefaultLinuxProgram;
    bool recompiled_only = false;  // for quick before/after comparisons of the recompiled code
    bool interpreted_only = false;  // the same for the interpreter
};

struct QemuRun {
    bool ran = false;
    double seconds = 0;
    u32 checksum = 0;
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
    QemuRun qemu;
    double native_seconds = 0;
    u32 native_checksum = 0;
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// User and system time of every child waited for so far.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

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
        } else if (arg == "--qemu" && i + 1 < argc) {
            o.qemu = argv[++i];
        } else if (arg == "--linux-program" && i + 1 < argc) {
            o.linux_program = argv[++i];
        } else if (arg == "--no-qemu") {
            o.qemu = nullptr;
        } else if (arg == "--recompiled-only") {
            o.recompiled_only = true;
        } else if (arg == "--interpreted-only") {
            o.interpreted_only = true;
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
        const double start = thread_cpu_seconds();
        rt->dispatch(ctx, exe.pc0);
        run.seconds = thread_cpu_seconds() - start;
    });
    run.halted = !started || ctx.halted;
    run.checksum = ctx.r[kRegV0];
    run.loop_ticks = ctx.loop_ticks();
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
        const double start = thread_cpu_seconds();
        const u32 checksum = speed_kernel(kernel, repetitions);
        const double seconds = thread_cpu_seconds() - start;
        if (i == 0 || seconds < result.native_seconds) result.native_seconds = seconds;
        result.native_checksum = checksum;
    }
}

// One run of the Linux program under the emulator: its CPU time and the checksum it printed.
bool run_qemu_once(const Options& o, unsigned kernel, unsigned repetitions, double& seconds, u32& checksum) {
    const std::string command = std::string("'") + o.qemu + "' '" + o.linux_program + "' " + std::to_string(kernel) +
                                " " + std::to_string(repetitions);
    const double start = children_cpu_seconds();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    unsigned value = 0;
    const bool read = std::fscanf(pipe, "%8X", &value) == 1;
    const int status = pclose(pipe);
    seconds = children_cpu_seconds() - start;
    checksum = value;
    return read && status == 0;
}

QemuRun best_qemu_run(const Options& o, unsigned kernel, unsigned repetitions) {
    QemuRun best;
    if (!o.qemu || !o.linux_program) return best;
    double startup = 0;
    u32 ignored = 0;
    for (int i = 0; i < o.runs; ++i) {
        double seconds = 0;
        if (!run_qemu_once(o, kernel, 0, seconds, ignored)) return best;
        if (i == 0 || seconds < startup) startup = seconds;
    }
    for (int i = 0; i < o.runs; ++i) {
        double seconds = 0;
        u32 checksum = 0;
        if (!run_qemu_once(o, kernel, repetitions, seconds, checksum)) return QemuRun{};
        if (!best.ran || seconds < best.seconds) best.seconds = seconds;
        best.checksum = checksum;
        best.ran = true;
    }
    best.seconds = std::max(best.seconds - startup, 1e-9);
    return best;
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
    std::printf("\n%-7s %10s %9s %9s %9s %9s %9s %9s %9s %9s %8s %8s %8s %7s\n", "kernel", "reps", "guest Mi", "rec s",
                "rec MIPS", "int s", "int MIPS", "qemu s", "native s", "rec Mc/s", "rec:nat", "rec:qemu", "rec:int",
                "rec fb");
    for (const KernelResult& r : results) {
        const u64 instructions = r.interpreted.loop_ticks;
        char qemu_seconds[16] = "-";
        char qemu_ratio[16] = "-";
        if (r.qemu.ran) {
            std::snprintf(qemu_seconds, sizeof qemu_seconds, "%.3f", r.qemu.seconds);
            std::snprintf(qemu_ratio, sizeof qemu_ratio, "%.2f", r.qemu.seconds / r.recompiled.seconds);
        }
        std::printf("%-7s %10u %9.1f %9.3f %9.1f %9.3f %9.1f %9s %9.4f %9.2f %8.3f %8s %8.1f %7llu\n",
                    kKernelNames[r.kernel], r.repetitions, instructions / 1e6, r.recompiled.seconds,
                    per_second(instructions, r.recompiled.seconds) / 1e6, r.interpreted.seconds,
                    per_second(instructions, r.interpreted.seconds) / 1e6, qemu_seconds, r.native_seconds,
                    per_second(r.recompiled.calls, r.recompiled.seconds) / 1e6,
                    r.native_seconds / r.recompiled.seconds, qemu_ratio, r.interpreted.seconds / r.recompiled.seconds,
                    static_cast<unsigned long long>(r.recompiled.fallbacks));
    }
    std::printf("\nguest Mi: dynamic guest instructions (millions), counted by the interpreted run\n"
                "MIPS: million guest instructions per second; rec Mc/s: million guest function entries\n"
                "and dispatches per second, recompiled\n"
                "rec:nat = native time / recompiled time (the recompiled run's share of native speed)\n"
                "rec:qemu = qemu-mipsel time / recompiled time (above 1: the recompiled run is faster)\n"
                "rec:int = interpreted time / recompiled time (how many times faster recompiled runs)\n"
                "rec fb: interpreter fallbacks of the recompiled run (guest code it had no function for)\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s <bench_speed.exe> [--seconds S] [--runs N] [--kernel NAME]... "
                     "[--qemu QEMU --linux-program PROGRAM | --no-qemu] [--recompiled-only] [--interpreted-only]\n",
                     argv[0]);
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
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, load)) std::printf("load average: %s", line);
        std::fclose(load);
    }
    if (!options.qemu || !options.linux_program) std::printf("no qemu-mipsel run\n");

    std::vector<KernelResult> results;
    bool agree = true;
    for (unsigned kernel : options.kernels) {
        KernelResult r;
        r.kernel = kernel;
        r.repetitions = calibrate(exe, kernel, options.seconds);
        r.recompiled = best_guest_run(exe, true, kernel, r.repetitions, options.runs);
        if (options.recompiled_only) {
            std::printf("%-7s %u repetitions: recompiled %.4f s, %.1f M calls/s\n", kKernelNames[kernel], r.repetitions,
                        r.recompiled.seconds, per_second(r.recompiled.calls, r.recompiled.seconds) / 1e6);
            continue;
        }
        if (options.interpreted_only) {
            r.interpreted = best_guest_run(exe, false, kernel, r.repetitions, options.runs);
            const bool same = !r.interpreted.halted && r.interpreted.checksum == r.recompiled.checksum;
            std::printf("%-7s %u repetitions: interpreted %.4f s, %.1f MIPS, checksum 0x%08X%s\n", kKernelNames[kernel],
                        r.repetitions, r.interpreted.seconds,
                        per_second(r.interpreted.loop_ticks, r.interpreted.seconds) / 1e6, r.interpreted.checksum,
                        same ? "" : "  MISMATCH");
            std::fflush(stdout);
            agree = agree && same;
            continue;
        }
        r.interpreted = run_guest(exe, false, kernel, r.repetitions);
        r.qemu = best_qemu_run(options, kernel, r.repetitions);
        best_native_run(kernel, r.repetitions, options.runs, r);
        const bool same = !r.recompiled.halted && !r.interpreted.halted &&
                          r.recompiled.checksum == r.interpreted.checksum &&
                          r.recompiled.checksum == r.native_checksum &&
                          (!r.qemu.ran || r.qemu.checksum == r.native_checksum);
        std::printf("%-7s %u repetitions: checksum recompiled 0x%08X, interpreted 0x%08X, qemu %s0x%08X, native "
                    "0x%08X%s\n",
                    kKernelNames[kernel], r.repetitions, r.recompiled.checksum, r.interpreted.checksum,
                    r.qemu.ran ? "" : "(not run) ", r.qemu.checksum, r.native_checksum, same ? "" : "  MISMATCH");
        std::fflush(stdout);
        agree = agree && same;
        results.push_back(r);
    }
    if (!results.empty()) print_table(results);
    return agree ? 0 : 1;
}
