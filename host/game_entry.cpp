#include "host/game_entry.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/disc_dialog.hpp"
#include "common/disc_files.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "common/process_text.hpp"
#include "formats/disc_image.hpp"
#include "formats/guest_executable.hpp"
#include "formats/psx_exe.hpp"
#include "host/audio_output.hpp"
#include "host/card_notice.hpp"
#include "host/crash_report.hpp"
#include "host/game_options.hpp"
#include "host/host_window.hpp"
#include "host/large_stack.hpp"
#include "host/recomp_config.hpp"
#include "host/session_log.hpp"
#include "host/vblank_hooks.hpp"
#include "qa/qa_runner.hpp"
#include "runtime/machine.hpp"

namespace velko3::host {
namespace {

namespace fs = std::filesystem;
using runtime::CpuContext;
using runtime::Runtime;

struct Paths {
    fs::path data_dir;
    fs::path config_path;
    std::string memcard_path;  // UTF-8, as the options hold it
    fs::path logs_dir;
};

Paths make_paths(const std::string& data_dir) {
    Paths p;
    p.data_dir = path_from_utf8(data_dir);
    if (data_dir.empty()) {
        p.config_path = "config.ini";
        p.memcard_path = "saves/velko3_slot1.mcr";
        p.logs_dir = "logs";
    } else {
        std::error_code ec;
        fs::create_directories(p.data_dir, ec);  // a failure shows later, when files are opened
        p.config_path = p.data_dir / "config.ini";
        p.memcard_path = utf8_from_path(p.data_dir / "saves" / "velko3_slot1.mcr");
        p.logs_dir = p.data_dir / "logs";
    }
    return p;
}

constexpr const char* kDiscDialogTitle = "Select Velko: Lanternfall (NTSC-U v1.1) Disc Image";

// The first disc image in the current folder's "rom" folder (never the data folder's).
std::string find_rom_folder_image() { return first_disc_image_in("rom"); }

std::string choose_disc_path(const GameOptions& options, const RecompConfig& config) {
    if (!options.disc_path.empty()) return options.disc_path;
    std::error_code ec;
    if (!config.rom_path.empty() && fs::exists(path_from_utf8(config.rom_path), ec)) return config.rom_path;
    std::string found = find_rom_folder_image();
    if (found.empty() && options.window) found = choose_disc_image_file(kDiscDialogTitle, nullptr, {});
    return found;
}

constexpr const char* kWindowTitle = "Velko: Lanternfall \xE2\x80\x94 PS1 Static Recomp";
// The title of a window that stays at the end for the card.
constexpr const char* kCardSavingTitle = "Saving the Memory Card...";
std::string card_waiting_title() {
    return "Saving the Memory Card: waiting up to " + std::to_string(runtime::kCardWaitNs / 1'000'000'000ull) +
           " s for another program to let go of it before the game closes";
}
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;

bool bigpicture_requested() { return utf8_environment("RECOMPLAUNCHER_MODE") == "bigpicture"; }

// Window, audio and session log of window mode; false (with its line) when no window opens. A
// card that is not in plain use is said in the log's header and, for a few seconds, in the title.
bool open_window_mode(HostWindow& window, AudioOutput& audio, SessionLog& log, const RecompConfig& config,
                      const GameOptions& options, const std::string& disc_path, const fs::path& logs_dir,
                      const std::string& card_error, Runtime& rt, CpuContext& ctx) {
    if (!window.create(kWindowTitle, kWindowWidth, kWindowHeight)) {
        std::fprintf(stderr, "Failed to create Win32 display window.\n");
        return false;
    }
    if (!audio.open()) std::fprintf(stderr, "[WARN] Failed to open WinMM audio output; continuing silent.\n");
    window.set_hd_enabled(config.hd_mode);
    window.set_widescreen(config.widescreen);
    if (config.fullscreen || bigpicture_requested()) window.toggle_fullscreen();
    rt.bus.gpu.use_hd = window.hd_active();
    ctx.gte.widescreen = window.is_widescreen();
    // What the card's load told goes to the header and the title; later notices to the log's
    // lines, frame by frame.
    std::vector<runtime::CardNotice> told_at_load;
    told_at_load.swap(rt.bios.card.untold);
    const std::string card_state =
        options.no_memcard ? std::string() : card_title_text(rt.bios.card_present, card_error, told_at_load);
    if (!card_state.empty()) window.set_status(card_state, kCardStatusFrames);
    if (log.open(logs_dir)) {
        g_session_log = &log;
        log.write_line("Disc: " + disc_path + " | MemCard: " +
                       card_header_field(options.no_memcard, options.memcard_path, rt.bios.card_present, card_error,
                                         told_at_load) +
                       " | Audio: " + (audio.is_open ? "WinMM 44.1kHz" : "OFF") + " | Video: " +
                       (window.hd_renderer_ready() ? "Direct3D 11 HD (" + window.adapter_name() + ")" : "Win32 GDI"));
        std::printf("Playtest log active: %s (press F12 anytime to save a bug screenshot!)\n",
                    utf8_from_path(log.log_path).c_str());
    }
    return true;
}

// The guest executable: the file itself when it is a PS-X EXE, else KVRT_512.08 on the disc.
bool load_guest(const std::string& disc_path, formats::DiscImage& disc, formats::PsxExecutable& exe,
                bool& disc_attached) {
    formats::GuestLoad load;
    const bool loaded = formats::load_guest_executable(path_from_utf8(disc_path), disc, exe, load);
    disc_attached = load.from_disc;
    switch (load.failure) {
    case formats::GuestLoadFailure::none: break;
    case formats::GuestLoadFailure::disc_open: std::fprintf(stderr, "Error: %s\n", load.error.c_str()); break;
    case formats::GuestLoadFailure::not_on_disc: std::fprintf(stderr, "Error: KVRT_512.08 not found on disc.\n"); break;
    case formats::GuestLoadFailure::disc_read:
    case formats::GuestLoadFailure::bad_executable:
        std::fprintf(stderr, "Error loading KVRT_512.08: %s\n", load.error.c_str());
        break;
    }
    return loaded;
}

void set_switches(Runtime& rt, const GameOptions& o) {
    rt.set_trace(o.trace);
    rt.set_max_calls(o.max_calls);
    rt.bios.log_enabled = o.trace;
    rt.bus.dma.log = o.trace;
    rt.bus.gpu.verbose = o.trace;
    rt.bus.cdrom.trace = o.trace || o.trace_audio;
    rt.bus.spu.trace = o.trace || o.trace_audio;
}

// The run goes on without a card when the image can be neither opened nor created, when the
// path names a folder, a FIFO or a device (never opened, so never waited on or written over),
// or when another game holds the card; the warning says which, and so does the result.
std::string attach_memory_card(Runtime& rt, const std::string& path) {
    std::string error;
    if (rt.bios.attach_memory_card(path_from_utf8(path), &error)) {
        std::printf("Memory Card Slot 1: %s (ready)\n", path.c_str());
    } else if (error.empty()) {
        std::fprintf(stderr, "[WARN] Failed to open/create Memory Card: %s\n", path.c_str());
    } else {
        std::fprintf(stderr, "[WARN] Failed to open/create Memory Card: %s (%s)\n", path.c_str(), error.c_str());
    }
    return error;
}

// What the player saved and the card's file has not taken yet is written at the run's end,
// waited for or kept beside the card; what became of it goes to the session log too, for a
// player without a console. A window stays, pumped, with a title that says why, until the card
// is written or kept; out of fullscreen, where no title shows.
void finish_card_saving(Runtime& rt, HostWindow* window, SessionLog* log) {
    if (!rt.bios.card_present) return;
    runtime::MemoryCard& card = rt.bios.card;
    if (window && card.saves_pending()) {
        if (window->is_fullscreen()) window->toggle_fullscreen();
        window->set_status(kCardSavingTitle, 1);
        card.pause = [window, title = card_waiting_title()](u64 ns) {
            window->set_status(title, 1);
            window->pump_for(ns);
        };
    }
    card.finish_saving();
    card.pause = nullptr;
    if (log)
        for (const runtime::CardNotice& notice : card.untold) log->write_line(card_log_line(notice));
    card.untold.clear();
}

unsigned count_lit_pixels(const std::vector<u16>& vram) {
    unsigned n = 0;
    for (const u16 px : vram) n += (px & 0x7FFF) != 0;
    return n;
}

using log::ull;

void print_summary(Runtime& rt, const CpuContext& ctx) {
    const auto& gpu = rt.bus.gpu;
    const auto& cd = rt.bus.cdrom;
    const auto& spu = rt.bus.spu;
    std::printf("\n--- Boot run summary ---\n");
    std::printf("  Dispatched calls   : %llu\n", ull(rt.call_count));
    std::printf("  Interp fallbacks   : %llu\n", ull(rt.fallback_count));
    std::printf("  IRQs delivered     : %llu\n", ull(rt.irq_count));
    std::printf("  BIOS calls         : %llu\n", ull(rt.bios.bios_calls));
    if (rt.bios.dropped_callbacks != 0) {
        std::printf("  Dropped callbacks  : %llu (event queue full)\n", ull(rt.bios.dropped_callbacks));
    }
    std::printf("  DMA transfers      : %llu\n", ull(rt.bus.dma.transfer_count));
    std::printf("  GPU GP0/GP1 cmds   : %llu / %llu (draws=%llu, uploads=%llu)\n", ull(gpu.gp0_count),
                ull(gpu.gp1_count), ull(gpu.draw_count), ull(gpu.upload_count));
    std::printf("  VRAM non-black px  : %u / 524288\n", count_lit_pixels(gpu.vram));
    std::printf("  CD-ROM cmds/sectors: %llu / %llu (XA decoded=%llu)\n", ull(cd.command_count), ull(cd.sector_count),
                ull(cd.xa_sector_count));
    std::printf("  SPU Audio          : DMA=%llu B, KON=%llu, CD_frames=%llu, cd_underruns=%llu, non_zero=%llu\n",
                ull(spu.dma_bytes), ull(spu.key_on_count), ull(spu.cd_frames), ull(spu.underruns),
                ull(spu.nonzero_frames));
    if (rt.bios.card_present) {
        const runtime::MemoryCard& card = rt.bios.card;
        std::printf("  Memory Card Slot 1 : %zu save file(s), sectors R/W=%llu/%llu\n", card.list_files("*").size(),
                    ull(card.frames_read), ull(card.frames_written));
        // The counts are the card in memory; say so when its file is behind it, and where the
        // run's saves are.
        if (card.saves_pending()) std::printf("  Memory Card file   : %s\n", card.unsaved_text().c_str());
    }
    std::printf("  Controller updates : %llu (SIO0=%llu)\n", ull(rt.pad_update_count), ull(rt.bus.sio0.read_count));
    std::printf("  Final SP/GP/RA     : 0x%08X / 0x%08X / 0x%08X (halted=%d)\n", ctx.r[29], ctx.r[28], ctx.r[31],
                ctx.halted ? 1 : 0);
}

// A dump that cannot be written prints nothing and leaves the exit code alone.
void write_dumps(const runtime::Gpu& gpu, const GameOptions& o) {
    if (!o.dump_vram_path.empty() && gpu.dump_vram_ppm(path_from_utf8(o.dump_vram_path)))
        std::printf("Dumped VRAM -> %s\n", o.dump_vram_path.c_str());
    if (!o.dump_disp_path.empty() && gpu.dump_display_ppm(path_from_utf8(o.dump_disp_path)))
        std::printf("Dumped Display -> %s\n", o.dump_disp_path.c_str());
}

void print_boot_banner(const Runtime& rt, const CpuContext& ctx, const formats::PsxExecutable& exe,
                       bool disc_attached, const GameOptions& options) {
    std::printf("Loaded KVRT_512.08 (PC0=0x%08X, SP=0x%08X, disc=%s)\n", exe.pc0, ctx.r[29],
                disc_attached ? "attached" : "none");
    std::printf("Registered %zu statically recompiled functions.\n", rt.function_count());
    std::printf("\n--- Booting Velko 3 (window=%s, max_calls=%llu) ---\n", options.window ? "ON" : "OFF",
                ull(options.max_calls));
    std::fflush(stdout);
}

// The settings the player leaves the window with.
RecompConfig window_settings(const HostWindow& window, const RecompConfig& config) {
    RecompConfig chosen = config;
    chosen.hd_mode = window.hd_active();
    chosen.widescreen = window.is_widescreen();
    chosen.fullscreen = window.is_fullscreen();
    return chosen;
}

// What a session (window, QA, DIAG, automatic start) holds at the run's end; a plain headless
// boot has none of it.
struct SessionEnd {
    HostWindow& window;
    SessionLog& log;
    const RecompConfig& config;
    const fs::path& config_path;
};

// The end of every run, once the guest has returned: the Memory Card's last saves, then a
// session's log and window settings, then the summary and the dumps.
void finish_run(Runtime& rt, const CpuContext& ctx, const GameOptions& options, const SessionEnd* session) {
    // Read before the card's wait, which takes the window out of fullscreen.
    std::optional<RecompConfig> chosen;
    if (session && options.window) chosen = window_settings(session->window, session->config);
    finish_card_saving(rt, session && options.window ? &session->window : nullptr, session ? &session->log : nullptr);
    if (session) {
        session->log.close(rt, ctx);
        // Only what this run changed: a setting chosen elsewhere meanwhile (the launcher) stays.
        if (chosen) save_changed_config(session->config_path, session->config, *chosen);
        session->window.destroy();  // closed once the card is written or kept
    }
    print_summary(rt, ctx);
    write_dumps(rt.bus.gpu, options);
}

// Opens what the mode needs, installs its hook, runs the guest and reports. Runs on the guest's
// large-stack thread, so the window belongs to the thread whose hook pumps it.
int run_session(Runtime& rt, CpuContext& ctx, const GameOptions& options, RecompConfig& config, const Paths& paths,
                const std::string& disc_path, const formats::PsxExecutable& exe, bool disc_attached,
                const std::string& card_error) {
    HostWindow window;
    AudioOutput audio;
    SessionLog log;
    AudioMixBuffer audio_mix_buffer{};
    u64 frame_clock = monotonic_ns();
    bool frame_started = false;
    u64 hook_vblank_count = 0;
    qa::QaRunner qa_runner;
    if (options.window) {
        if (!open_window_mode(window, audio, log, config, options, disc_path, paths.logs_dir, card_error, rt, ctx))
            return 1;
        rt.set_vblank_callback(
            window_vblank_hook(WindowHookState{window, audio, log, audio_mix_buffer, frame_clock, frame_started}));
    } else if (options.qa.enabled) {
        if (!qa_runner.init(options.qa)) {
            std::fprintf(stderr, "Failed to initialize QA runner.\n");
            return 1;
        }
        qa::g_qa_runner = &qa_runner;
        rt.set_vblank_callback(qa::qa_vblank_hook(qa_runner));
    } else if (options.diag_gpu) {
        rt.bus.gpu.use_hd = true;
        rt.set_vblank_callback(diag_vblank_hook(hook_vblank_count));
    } else if (options.auto_start) {
        rt.set_vblank_callback(auto_start_vblank_hook(hook_vblank_count, audio_mix_buffer, options.no_skip_cutscene));
    }

    print_boot_banner(rt, ctx, exe, disc_attached, options);
    rt.set_host_stack_size(kGuestStackBytes);  // this thread's stack: the guard stops a runaway recursion
    rt.dispatch(ctx, exe.pc0);

    if (qa_runner.running) {
        // A guest that stopped itself mid-run leaves the same record as a crash, with no
        // exception code, so the level it died in is named.
        if (qa::is_abnormal_stop(ctx.stop_reason)) qa_runner.record_crash(0, rt, ctx);
        qa_runner.finish(rt, ctx);
    }
    qa::g_qa_runner = nullptr;
    const SessionEnd session{window, log, config, paths.config_path};
    finish_run(rt, ctx, options, &session);
    return 0;
}

// A plain headless boot: no hook, so only the guest runs on the large-stack thread.
int run_plain_boot(Runtime& rt, CpuContext& ctx, const GameOptions& options, const formats::PsxExecutable& exe,
                   bool disc_attached) {
    print_boot_banner(rt, ctx, exe, disc_attached, options);
    if (!run_guest_on_large_stack(rt, ctx, exe.pc0)) {
        std::fprintf(stderr, "Failed to start the guest thread.\n");
        return 1;
    }
    finish_run(rt, ctx, options, nullptr);
    return 0;
}

// Window mode is the one that writes config.ini: what an interrupted write left goes, and the
// chosen disc image is stored at once, before the image is opened.
void store_disc_choice(const fs::path& config_path, RecompConfig& config, const std::string& disc_path) {
    remove_left_config_temporaries(config_path);
    if (disc_path == config.rom_path) return;
    RecompConfig chosen = config;
    chosen.rom_path = disc_path;
    save_changed_config(config_path, config, chosen);
    config.rom_path = disc_path;  // stored: the run's end writes it again only if it changes
}

// The machine around the guest, for the crash report too: the executable, the disc (when it is
// attached), the card, the generated functions and the switches. The card's error, if any.
std::string build_machine(Runtime& rt, CpuContext& ctx, const formats::PsxExecutable& exe, formats::DiscImage* disc,
                          const GameOptions& options, RegisterFunctions register_functions) {
    g_runtime = &rt;
    g_cpu_context = &ctx;
    install_crash_filter();
    rt.load_executable(exe, ctx);
    if (disc != nullptr) rt.bus.cdrom.disc = disc;
    std::string card_error;
    if (!options.no_memcard) card_error = attach_memory_card(rt, options.memcard_path);
    register_functions(rt);
    set_switches(rt, options);
    return card_error;
}

bool has_vblank_hook(const GameOptions& o) { return o.window || o.qa.enabled || o.diag_gpu || o.auto_start; }

// Loads the guest, builds the machine and runs it in the chosen mode.
int boot(const GameOptions& options, RecompConfig& config, const Paths& paths, const std::string& disc_path,
         RegisterFunctions register_functions) {
    formats::DiscImage disc;
    formats::PsxExecutable exe;
    bool disc_attached = false;
    if (!load_guest(disc_path, disc, exe, disc_attached)) return 1;

    auto rt = std::make_unique<Runtime>();
    CpuContext ctx;
    const std::string card_error =
        build_machine(*rt, ctx, exe, disc_attached ? &disc : nullptr, options, register_functions);
    if (!has_vblank_hook(options)) return run_plain_boot(*rt, ctx, options, exe, disc_attached);

    // The hook runs on the guest's thread (the window belongs to the thread whose hook pumps it).
    int exit_code = 1;
    if (!run_with_large_stack(kGuestStackBytes, [&] {
            exit_code = run_session(*rt, ctx, options, config, paths, disc_path, exe, disc_attached, card_error);
        })) {
        std::fprintf(stderr, "Failed to start the guest thread.\n");
        return 1;
    }
    return exit_code;
}

}  // namespace

int run_game(int argc, char** argv, RegisterFunctions register_functions) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::optional<std::string> data_variable = utf8_environment(kDataFolderVariable);
    const char* const data_value = data_variable ? data_variable->c_str() : nullptr;
    const std::string unused_variable = data_variable_warning(args, data_value);
    if (!unused_variable.empty()) std::fprintf(stderr, "%s\n", unused_variable.c_str());
    const Paths paths = make_paths(find_data_dir(args, data_value));
    RecompConfig config = load_config(paths.config_path);

    GameOptions options;
    options.memcard_path = paths.memcard_path;
    std::string option_error;
    if (!parse_game_options(args, options, &option_error)) {
        std::fprintf(stderr, "%s\n", option_error.c_str());
        return 1;
    }
    if (options.help) {
        print_game_usage();
        return 0;
    }
    resolve_mode(options);

    const std::string disc_path = choose_disc_path(options, config);
    if (disc_path.empty()) {
        std::fprintf(stderr, "No Velko 3 disc image selected. Pass a %s path or place it in the rom/ folder.\n",
                     disc_extension_list("", "/").c_str());
        return 1;
    }
    if (options.window) store_disc_choice(paths.config_path, config, disc_path);
    return boot(options, config, paths, disc_path, register_functions);
}

}  // namespace velko3::host
