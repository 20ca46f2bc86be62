// Function discovery and the emitter on arbitrary texts: a PS-X EXE when the input is one,
// else the bytes as a text loaded at 0x80010000 with the entry chosen by the first byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/psx_exe.hpp"
#include "recompiler/discovery.hpp"
#include "recompiler/function_emitter.hpp"

using namespace velko3;

namespace {

constexpr u32 kLoadAddress = 0x80010000;
// Keeps each run short: a crafted text can still cost a walk of one large function per round.
constexpr std::size_t kMaxTextBytes = 1 << 14;

formats::PsxExecutable text_of(const uint8_t* data, size_t size) {
    formats::PsxExecutable exe;
    exe.t_addr = kLoadAddress;
    exe.pc0 = kLoadAddress + (size > 0 ? (data[0] & 0xFCu) : 0u);
    exe.text.assign(data, data + std::min(size, kMaxTextBytes));
    exe.t_size = static_cast<u32>(exe.text.size());
    return exe;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    formats::PsxExecutable exe;
    const std::vector<u8> bytes(data, data + size);
    if (!formats::parse_psx_exe(bytes, exe, nullptr) || exe.text.size() > kMaxTextBytes) exe = text_of(data, size);

    const recomp::AnalysisResult analysis = recomp::discover_functions(exe);
    const u64 text_end = u64{exe.t_addr} + exe.text.size();
    const recomp::EmitOptions options;
    for (const auto& [entry, f] : analysis.functions) {
        // Nothing outside the text is ever listed.
        for (const u32 a : f.instructions) {
            if (a < exe.t_addr || u64{a} >= text_end) std::abort();
        }
        if (f.instructions.empty() || f.end != f.instructions.back() + 4) std::abort();
        recomp::emit_function(exe, f, analysis, options);
    }
    return 0;
}
