#pragma once
// What each test guest's main returns (v0 once _start has returned), the same at every
// optimisation level. The guest_host_<program> tests check the C guests' values against
// host builds of the same sources; the assembly guests' values are worked out in their
// comments; gte_script's is a checksum of its GTE records, which gte_script_matches_gte
// compares with the same session run on a Gte object.
#include <string_view>

#include "common/types.hpp"

namespace velko3::test {

struct ExpectedGuestResult {
    const char* program;  // the guest's name without its _O0, _O2, _Os or _O3 suffix
    u32 v0;
};

inline constexpr ExpectedGuestResult kExpectedGuestResults[] = {
    {"corpus_loops", 0xB5DC1E19},
    {"corpus_switch", 0x665C14EA},
    {"card_saver", 0xCA4D0001},  // the runner attaches no card: the guests' "no card" result
    {"card_loop", 0xCA4D0001},
    {"card_save_play", 0xCA4D0001},
    {"corpus_recursion", 0xC2E020EC},
    {"corpus_funcptr", 0xEBC4BB63},
    {"corpus_structs", 0x20848F45},
    {"corpus_arith", 0x2D81DC31},
    {"corpus_asm_edges", 0x55265E7B},
    {"deep_recursion", 100000},
    {"semantics_table", 0x607DBA0E},  // no host build (it is R3000 assembly): recorded, and both runs agree
    {"life", 0x79F57CA0},
    {"spu_tone", 0x70E00000},  // the guest's PASSED; otherwise its failure bits
    {"pad_sio", 0x5A100000},   // likewise
    {"corpus_kernels", 0xAC6A81DF},
    {"corpus_intmath", 0x26BCF2E0},
    {"bios_text", 0x7E47},
    {"irq_vblank", 0x1A7E0000},   // the guest's PASSED; otherwise its failure bits
    {"pad_fixture", 0x9AD00000},  // likewise
    {"window_pad", 0xBAD0},       // only where the pad library is not served: served, it never returns
    {"gte_script", 0x8DFEB6BA},
    {"gpu_draw", 0x78E7F400},  // no host build (it needs the GPU): read-back pixels and registers
    {"cd_files", 0xCD000000},  // read from the raw test disc: no failure bit
    {"cd_xa", 0x5A000000},     // the stream played (none at all without a request)
    {"switch_after_call", 0x10AC266C},
};

// Guests whose main never returns: they run until their host stops them (the bundled sample).
inline constexpr const char* kEndlessGuests[] = {"sample"};

inline bool is_endless_guest(std::string_view guest) {
    for (const char* name : kEndlessGuests) {
        if (guest == name) return true;
    }
    return false;
}

// The entry for a guest such as "corpus_loops_O2" or "life"; null when there is none.
inline const ExpectedGuestResult* find_expected_result(std::string_view guest) {
    constexpr std::size_t kLevelSuffix = 3;  // "_O2"
    for (const ExpectedGuestResult& e : kExpectedGuestResults) {
        const std::string_view program = e.program;
        if (guest == program) return &e;
        if (guest.size() == program.size() + kLevelSuffix && guest.substr(0, program.size()) == program &&
            guest.substr(program.size(), 2) == "_O") {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace velko3::test
