// Function discovery and code emission on generated guests of growing text size. The analysis
// walks every function again in each round that finds a new call target, so the figures show
// how the time grows with the text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/psx_exe.hpp"
#include "recompiler/discovery.hpp"
#include "recompiler/function_emitter.hpp"
#include "recompiler/program_emitter.hpp"

using namespace velko3;

namespace {

// Cuts the comma-separated list at each comma. With "a,b", the first pass takes "a" and moves
// start to 2. The next find gives npos, which min turns into the size, 3, so the rest is "b" and
// start becomes 4, ending the loop. An empty list gives no names.
std::vector<std::string> guest_names() {
    std::vector<std::string> names;
    std::string all = VELKO3_BENCH_GUESTS;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t comma = std::min(all.find(',', start), all.size());
        names.push_back(all.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

formats::PsxExecutable load(const std::string& name) {
    formats::PsxExecutable exe;
    std::string error;
    const auto path = std::filesystem::path(VELKO3_BENCH_GUEST_DIR) / (name + ".exe");
    if (!formats::load_psx_exe_file(path, exe, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    return exe;
}

void set_counters(benchmark::State& state, const formats::PsxExecutable& exe, const recomp::AnalysisResult& r) {
    state.counters["text_KB"] = static_cast<double>(exe.text.size()) / 1024.0;
    state.counters["functions"] = static_cast<double>(r.functions.size());
    state.counters["instructions"] = r.instruction_count;
}

void BM_Discover(benchmark::State& state, const std::string& name) {
    const formats::PsxExecutable exe = load(name);
    recomp::AnalysisResult r;
    for (auto _ : state) {
        // The result outlives the loop because set_counters reads the last one. DoNotOptimize
        // makes the count a used value, so the call can't be dropped as dead.
        r = recomp::discover_functions(exe);
        benchmark::DoNotOptimize(r.instruction_count);
    }
    set_counters(state, exe, r);
}

void BM_EmitFunctions(benchmark::State& state, const std::string& name) {
    const formats::PsxExecutable exe = load(name);
    // Discovery runs once, outside the timed loop, so the figures cover emission alone.
    const recomp::AnalysisResult r = recomp::discover_functions(exe);
    const recomp::EmitOptions options;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Reset in each iteration, so that source_MB is the size of one pass and not the sum over
        // all iterations.
        bytes = 0;
        for (const auto& [entry, f] : r.functions) bytes += recomp::emit_function(exe, f, r, options).size();
        benchmark::DoNotOptimize(bytes);
    }
    set_counters(state, exe, r);
    state.counters["source_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// The whole recompile step after loading: discovery, then the files.
void BM_Recompile(benchmark::State& state, const std::string& name) {
    const formats::PsxExecutable exe = load(name);
    // One directory per guest name, reused by every iteration and removed only after the timed
    // loop.
    const auto out = std::filesystem::temp_directory_path() / ("velko3_bench_" + name);
    recomp::AnalysisResult r;
    for (auto _ : state) {
        r = recomp::discover_functions(exe);
        std::string error;
        if (!recomp::emit_program(exe, r, out, recomp::EmitOptions{}, &error)) state.SkipWithError(error.c_str());
    }
    set_counters(state, exe, r);
    std::error_code ec;
    // The error_code overload reports a failed removal through ec rather than throwing.
    std::filesystem::remove_all(out, ec);
}

// A text of blocks that each jump to the block below: the entry is the top block, and each
// round of the analysis finds the next function down.
formats::PsxExecutable tail_jump_chain(u32 text_bytes) {
    constexpr u32 kLoad = 0x80010000;
    constexpr u32 kBlockWords = 3;
    constexpr u32 kJrRa = 0x03E00008;
    constexpr u32 kAddiuV0 = 0x24420001;  // addiu $v0, $v0, 1
    // A block is 12 bytes and a remainder is dropped: 75 KB is 76800 bytes, so 6400 blocks.
    // text_bytes must be at least 12, or blocks - 1 below wraps.
    const u32 blocks = text_bytes / (4 * kBlockWords);
    formats::PsxExecutable exe;
    exe.t_addr = kLoad;
    // With 6400 blocks the entry is 0x80010000 + 12 * 6399 = 0x80022BF4.
    exe.pc0 = kLoad + 4 * kBlockWords * (blocks - 1);
    auto put = [&exe](u32 w) {
        // Low byte first, the guest's little-endian order.
        for (int i = 0; i < 4; ++i) exe.text.push_back(static_cast<u8>(w >> (8 * i)));
    };
    for (u32 i = 0; i < blocks; ++i) {
        const u32 below = kLoad + 4 * kBlockWords * (i == 0 ? 0 : i - 1);
        // The bottom block returns and ends the chain. The others hold a MIPS j, opcode 2 above a
        // 26-bit word address: block 1 jumps to 0x80010000, encoded as 0x08004000.
        put(i == 0 ? kJrRa : (2u << 26) | ((below >> 2) & 0x3FFFFFF));
        // This one fills the delay slot and runs with the jump. The one after it is never reached,
        // since each jump lands on a block's first word.
        put(kAddiuV0);
        put(kAddiuV0);
    }
    exe.t_size = static_cast<u32>(exe.text.size());
    return exe;
}

void BM_DiscoverTailJumpChain(benchmark::State& state) {
    const formats::PsxExecutable exe = tail_jump_chain(static_cast<u32>(state.range(0)) * 1024);
    recomp::AnalysisResult r;
    for (auto _ : state) {
        r = recomp::discover_functions(exe);
        benchmark::DoNotOptimize(r.instruction_count);
    }
    set_counters(state, exe, r);
}
// Sizes in KB, each double the last, so linear growth would double the time from row to row and
// quadratic growth would quadruple it.
BENCHMARK(BM_DiscoverTailJumpChain)->Arg(75)->Arg(150)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

// Initialising this constant registers the benchmarks before main runs, because the guest names
// come from a list and not from fixed BENCHMARK lines.
const bool registered = [] {
    for (const std::string& name : guest_names()) {
        benchmark::RegisterBenchmark(("Discover/" + name).c_str(), BM_Discover, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("EmitFunctions/" + name).c_str(), BM_EmitFunctions, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Recompile/" + name).c_str(), BM_Recompile, name)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
