// Plays the QA game fixture through its screens from the per-VBlank hook, as a player would,
// and checks that its game words change as the model says: title menus, the opening, the first
// level, movement with the stick, pause and atlas, loads through LoadLevel (refused while the
// warp words are set), a cutscene and a level id that never loads. Prints one line per step
// ("<step> frame=<vblank> gs=.. lid=.. lvl_st=.. pos=x,y,z") and "fixture_model=ok" or
// "fixture_model=mismatch". Recompiled by default; --interpret runs all but the pad library,
// the VBlank handler and the gameplay tick (the game's own compiled parts) in the interpreter.
//
//   qa_fixture_drive <qa_game_fixture.exe> <qa_game_fixture.sym.txt> [--interpret]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/game_facts.hpp"
#include "formats/psx_exe.hpp"
#include "host/large_stack.hpp"
#include "kvrt_51208.hpp"
#include "runtime/machine.hpp"

namespace {

using velko3::runtime::CpuContext;
using velko3::runtime::PadState;
using velko3::runtime::Runtime;
namespace game = velko3::game;

constexpr u16 kStart = 1u << 3;
constexpr u16 kSelect = 1u << 0;
constexpr u16 kTriangle = 1u << 12;
constexpr u16 kCross = 1u << 14;
constexpr u64 kStepFrameLimit = 2000;

struct Words {
    u32 gs, lid, menu, load;
    s32 lvl_st, x, y, z;
};

Words read_words(Runtime& rt) {
    return {rt.bus.read32(game::kGameStateWord),      rt.bus.read32(game::kLevelIdWord),
            rt.bus.read32(game::kTitleMenuStateWord) & 0xFF, rt.bus.read32(game::kLoadStateWord),
            static_cast<s32>(rt.bus.read32(game::kLevelStateWord)),
            static_cast<s32>(rt.bus.read32(game::kPlayerPositionX)),
            static_cast<s32>(rt.bus.read32(game::kPlayerPositionY)),
            static_cast<s32>(rt.bus.read32(game::kPlayerPositionZ))};
}

// One step of the play-through: the buttons it pulses (down two VBlanks in eight, so each
// pulse is a fresh press), the stick it holds, what it does once when it starts, and the test
// that ends it. `frames` is the VBlanks spent in the step so far.
struct Step {
    const char* name;
    u16 pulse = 0;
    u8 left_x = 0x80;
    u8 left_y = 0x80;
    std::function<void(Runtime&, CpuContext&)> on_start;
    std::function<bool(const Words&, u64 frames)> done;
};

// The game's loader called from the host, as the QA warp calls it: optionally after clearing the
// four words it must clear, on a copy of the context with a fresh frame below the stack.
void load_level(Runtime& rt, CpuContext& ctx, u32 mode, u32 id, bool clear_words) {
    if (clear_words) {
        for (u32 address : game::kWarpClearedWords) rt.bus.write32(address, 0);
    }
    const CpuContext saved = ctx;
    ctx.r[29] = (ctx.r[29] - 256) & ~7u;
    ctx.r[4] = mode;
    ctx.r[5] = id;
    ctx.r[31] = velko3::runtime::kReturnSentinel;
    rt.dispatch(ctx, game::kLoadLevelFunction);
    ctx.restore_keeping_run_state(saved);
}

std::vector<Step> play_through(s32& moved_from) {
    auto at = [](u32 gs) { return [gs](const Words& w, u64) { return w.gs == gs; }; };
    auto in_level = [](u32 gs, u32 lid) { return [gs, lid](const Words& w, u64) { return w.gs == gs && w.lid == lid; }; };
    auto load = [](u32 mode, u32 id, bool clear) {
        return [=](Runtime& rt, CpuContext& ctx) { load_level(rt, ctx, mode, id, clear); };
    };
    return {
        {"logo_then_press_start", 0, 0x80, 0x80, nullptr, [](const Words& w, u64 f) { return w.gs == 11 && w.menu == 1 && f >= 20; }},
        {"start_to_main_menu", kStart, 0x80, 0x80, nullptr, [](const Words& w, u64) { return w.menu == 2; }},
        {"cross_to_new_or_load", kCross, 0x80, 0x80, nullptr, [](const Words& w, u64) { return w.menu == 4; }},
        {"cross_new_game_opening", kCross, 0x80, 0x80, nullptr, at(6)},
        {"start_skips_opening", kStart, 0x80, 0x80, nullptr, at(5)},
        {"first_level_plays", 0, 0x80, 0x80, nullptr, in_level(0, 10)},
        {"stick_right_moves", 0, 0xFF, 0x80, [&moved_from](Runtime& rt, CpuContext&) { moved_from = read_words(rt).x; },
         [&moved_from](const Words& w, u64 f) { return f >= 60 && w.x >= moved_from + 60 * 7; }},
        {"start_pauses", kStart, 0x80, 0x80, nullptr, at(4)},
        {"start_resumes", kStart, 0x80, 0x80, nullptr, at(0)},
        {"select_opens_atlas", kSelect, 0x80, 0x80, nullptr, at(4)},
        {"triangle_closes_atlas", kTriangle, 0x80, 0x80, nullptr, at(0)},
        {"load_refused_while_words_set", 0, 0x80, 0x80, load(0, 11, false),
         [](const Words& w, u64 f) { return f >= 20 && w.gs == 0 && w.lid == 10; }},
        {"load_level_11", 0, 0x80, 0x80, load(0, 11, true), in_level(1, 11)},
        {"cross_closes_intro_box", kCross, 0x80, 0x80, nullptr, in_level(0, 11)},
        {"load_cutscene_61", 0, 0x80, 0x80, load(6, 61, true),
         [](const Words& w, u64) { return w.gs == 6 && w.lid == 61 && w.lvl_st == -1; }},
        {"start_skips_back_to_11", kStart, 0x80, 0x80, nullptr, in_level(1, 11)},
        {"unknown_level_never_loads", 0, 0x80, 0x80, load(0, 19, true),
         [](const Words& w, u64 f) { return f >= 300 && w.gs == 5 && w.lid == 11 && w.load == 1; }},
    };
}

bool find_symbol(const std::string& sym_path, const std::string& name, u32& address) {
    std::ifstream in(sym_path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string value, type, symbol;
        if (fields >> value >> type >> symbol && symbol == name && value.size() >= 8) {
            address = static_cast<u32>(std::stoul(value.substr(value.size() - 8), nullptr, 16));
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (argc == 4 && std::strcmp(argv[3], "--interpret") != 0) || argc > 4) {
        std::fprintf(stderr, "usage: %s <qa_game_fixture.exe> <qa_game_fixture.sym.txt> [--interpret]\n", argv[0]);
        return 2;
    }
    const bool interpret = argc == 4;
    velko3::formats::PsxExecutable exe;
    std::string error;
    if (!velko3::formats::load_psx_exe_file(argv[1], exe, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    u32 handler = 0;
    u32 bodies_ran = 0;
    u32 refused_loads = 0;
    if (!find_symbol(argv[2], "qa_fixture_vblank_handler", handler) ||
        !find_symbol(argv[2], "qa_fixture_pad_bodies_ran", bodies_ran) ||
        !find_symbol(argv[2], "qa_fixture_refused_loads", refused_loads)) {
        std::fprintf(stderr, "%s: the fixture's symbols are missing\n", argv[2]);
        return 1;
    }
    auto rt = std::make_unique<Runtime>();
    CpuContext ctx;
    rt->load_executable(exe, ctx);
    rt->bios.log_enabled = false;
    if (interpret) {
        Runtime all;
        velko3::gen::register_kvrt_51208_functions(all);
        for (const auto& [address, fn] : all.functions) {
            const bool pad_library = address >= game::kPadLibraryFirst && address <= game::kPadLibraryLast;
            if (pad_library || address == handler || address == game::kWarpReadyFunction) rt->register_function(address, fn);
        }
    } else {
        velko3::gen::register_kvrt_51208_functions(*rt);
    }

    s32 moved_from = 0;
    const std::vector<Step> steps = play_through(moved_from);
    std::size_t index = 0;
    u64 vblank = 0;
    u64 step_frames = 0;
    bool ok = true;
    bool warp_ready_seen = false;
    rt->set_vblank_callback([&](Runtime& r, CpuContext& c) {
        ++vblank;
        if (index >= steps.size()) {
            c.stop(velko3::runtime::StopReason::qa_end);
            return;
        }
        const Step& step = steps[index];
        if (step_frames == 0 && step.on_start) step.on_start(r, c);
        ++step_frames;
        const Words w = read_words(r);
        if (w.gs == 0 && r.last_function == game::kWarpReadyFunction) warp_ready_seen = true;
        if (step.done(w, step_frames)) {
            std::printf("%s frame=%llu gs=%u lid=%u lvl_st=%d pos=%d,%d,%d\n", step.name,
                        static_cast<unsigned long long>(vblank), w.gs, w.lid, w.lvl_st, w.x, w.y, w.z);
            ++index;
            step_frames = 0;
        } else if (step_frames > kStepFrameLimit) {
            std::printf("%s stuck frame=%llu gs=%u lid=%u menu=%u lvl_st=%d load=%u\n", step.name,
                        static_cast<unsigned long long>(vblank), w.gs, w.lid, w.menu, w.lvl_st, w.load);
            ok = false;
            c.stop(velko3::runtime::StopReason::qa_end);
            return;
        }
        PadState pad;
        if (vblank % 8 < 2) pad.buttons = static_cast<u16>(~step.pulse);
        pad.left_x = step.left_x;
        pad.left_y = step.left_y;
        r.set_pad_state(pad);
    });
    if (!velko3::host::run_guest_on_large_stack(*rt, ctx, exe.pc0)) {
        std::fprintf(stderr, "could not start the guest thread\n");
        return 1;
    }
    // The runtime served every pad-library call, and only the load made with the warp words
    // still set was refused.
    const u32 ran = rt->bus.read32(bodies_ran);
    const u32 refused = rt->bus.read32(refused_loads);
    ok = ok && index == steps.size() && warp_ready_seen && ran == 0 && refused == 1;
    std::printf("warp_ready_in_gameplay=%d pad_bodies_ran=0x%X refused_loads=%u\n", warp_ready_seen ? 1 : 0, ran,
                refused);
    std::printf("fixture_model=%s\n", ok ? "ok" : "mismatch");
    return ok ? 0 : 1;
}
