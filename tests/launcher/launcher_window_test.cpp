// The launcher's window mode in this process: start-up choices, drops, the verify and build
// workers with stand-in children, the log, and what the clicks change.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_app.hpp"
#include "tests/launcher/launcher_test_kit.hpp"
#include "tests/support/file_dialog_driver.hpp"
#include "tests/support/other_process.hpp"

namespace velko3::test {
namespace {

using launcher::RomState;
using launcher::VelkoLauncherApp;

// Generous: each stand-in child is a Wine start, which takes seconds on a busy machine.
constexpr int kWorkerTimeoutMs = 120000;

// The first line of every start, and the one after it when no disc image is chosen yet.
const char* const kReadyLine = "Velko 3 PS1 Static Recompiler Launcher ready.";
const char* const kDropHint =
    "Drop your Velko 3 (USA v1.1) .bin, .cue or .iso anywhere on this window, or click Browse ROM.";

bool pump_until(const std::function<bool()>& done, int timeout_ms = kWorkerTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
    return done();
}

// A drop of these files as the shell delivers it.
HDROP make_drop(const std::vector<fs::path>& files) {
    std::wstring names;
    for (const fs::path& file : files) names += file.wstring() + L'\0';
    names += L'\0';
    const std::size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

// A project tree that is the current folder (so the launcher takes it as its root) and one
// launcher window on it.
struct LauncherWindow : testing::Test {
    std::unique_ptr<ProjectTree> tree;
    std::unique_ptr<VelkoLauncherApp> app;
    fs::path previous_folder = fs::current_path();

    void make_tree(bool checkout) {
        tree = std::make_unique<ProjectTree>("launcher_window", checkout);
        if (!checkout) write_text(tree->root / L"CMakeLists.txt", "");  // only to be the root
        fs::current_path(tree->root);
    }
    void open(const std::string& rom = "") {
        app = std::make_unique<VelkoLauncherApp>();
        ASSERT_TRUE(app->initialize(GetModuleHandleW(nullptr), rom))
            << "factories " << (app->d2d_factory != nullptr) << (app->dwrite_factory != nullptr) << " window "
            << (app->main_window != nullptr) << " error " << GetLastError();
        wait_idle();
    }
    void wait_idle() {
        if (!pump_until([this] { return !app->busy; })) {
            // Joining a worker that never ends would hang the whole run: end it here instead.
            std::fprintf(stderr, "FAIL: the launcher's worker still runs after %d s\n", kWorkerTimeoutMs / 1000);
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 1);
        }
        if (app->worker.joinable()) app->worker.join();
        pump_until([] { return true; });
    }
    void TearDown() override {
        if (app) {
            wait_idle();
            DestroyWindow(app->main_window);
            app.reset();
        }
        fs::current_path(previous_folder);
        tree.reset();
    }
    RomState rom_state() {
        std::lock_guard<std::mutex> lock(app->state_mutex);
        return app->rom_state;
    }
    std::string status() {
        std::lock_guard<std::mutex> lock(app->state_mutex);
        return app->status_text;
    }
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(app->state_mutex);
        return app->log_lines;
    }
    std::pair<std::string, float> progress() {
        std::lock_guard<std::mutex> lock(app->state_mutex);
        return {app->progress_text, app->progress_fraction};
    }
    host::RecompConfig saved_config() { return host::load_config(tree->root / L"config.ini"); }
    void drop(const std::vector<fs::path>& files) {
        SendMessageW(app->main_window, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(files)), 0);
    }
};

TEST_F(LauncherWindow, StartUpTakesCommandLineThenConfigThenRomFolder) {
    make_tree(true);
    const fs::path disc = tree->add_disc();
    // A configured path that no longer exists gives way to the "rom" folder's disc image,
    // whose extension is written in capitals; a text file there is passed over.
    host::RecompConfig config;
    config.rom_path = utf8(tree->scratch.path / L"gone.bin");
    host::save_config(tree->root / L"config.ini", config);
    write_text(tree->root / L"rom" / L"readme.txt", "x");
    write_text(tree->root / L"rom" / L"GAME.ISO", "x");
    open(utf8(tree->scratch.path / L"missing.cue"));
    EXPECT_EQ(app->settings.rom_path, utf8(tree->root / L"rom" / L"GAME.ISO"));
    EXPECT_EQ(saved_config().rom_path, app->settings.rom_path);
    // No recompiler: taken unchecked.
    EXPECT_EQ(rom_state(), RomState::accepted);
    EXPECT_EQ(status(), "ROM selected (will verify SHA-256 on launch)");
    EXPECT_EQ(log(), std::vector<std::string>{kReadyLine});
    wchar_t title[128] = {};
    GetWindowTextW(app->main_window, title, 128);
    EXPECT_EQ(std::wstring(title), L"Velko: Lanternfall \u2014 Static Recomp Launcher");
    RECT client{};
    GetClientRect(app->main_window, &client);
    EXPECT_EQ(client.right - client.left, 880);
    EXPECT_EQ(client.bottom - client.top, 600);
    DestroyWindow(app->main_window);
    app.reset();

    // A disc image named on the command line that exists wins and is saved.
    open(utf8(disc));
    EXPECT_EQ(app->settings.rom_path, utf8(disc));
    EXPECT_EQ(saved_config().rom_path, utf8(disc));
}

// What writes of config.ini cut short left in the root goes when the launcher starts, unless
// its writer still runs (a game writing the file now).
TEST_F(LauncherWindow, StartUpRemovesTheTemporariesOfEndedWriters) {
    make_tree(true);
    OtherProcess live;
    OtherProcess ended;
    ASSERT_TRUE(live.started() && ended.started());
    ended.end();
    const fs::path left = tree->root / ("config.ini.tmp-" + ended.id_text() + "-1");
    const fs::path writing = tree->root / ("config.ini.tmp-" + live.id_text() + "-1");
    write_text(left, "rom_path=half");
    write_text(writing, "rom_path=half");
    open();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(writing));
}

// The hints name every kind of disc image the launcher takes.
TEST_F(LauncherWindow, NothingToUseShowsTheHints) {
    make_tree(true);
    open();
    EXPECT_EQ(rom_state(), RomState::none);
    EXPECT_EQ(status(), "Drop your Velko 3 (USA v1.1) .bin/.cue/.iso file here");
    EXPECT_EQ(launcher::disc_card_caption(), L"PS1 DISC IMAGE  (Drag & drop .bin / .cue / .iso anywhere)");
    EXPECT_EQ(log(), (std::vector<std::string>{kReadyLine, kDropHint}));
}

// The game started from the window inherits RECOMPLAUNCHER_DATA: one too long for it to use is
// named in the log, one that fits is not.
TEST_F(LauncherWindow, StartUpSaysTheDataVariableIsTooLong) {
    make_tree(true);
    {
        EnvSwitch fits(L"RECOMPLAUNCHER_DATA", L"C:\\" + std::wstring(516, L'x'));  // 519 units
        open();
        EXPECT_EQ(log(), (std::vector<std::string>{kReadyLine, kDropHint}));
        DestroyWindow(app->main_window);
        app.reset();
    }
    EnvSwitch too_long(L"RECOMPLAUNCHER_DATA", L"C:\\" + std::wstring(517, L'\u00e9'));  // 520 units, 1037 bytes
    open();
    EXPECT_EQ(log(), (std::vector<std::string>{
                         kReadyLine,
                         "RECOMPLAUNCHER_DATA is not used: its value is 520 UTF-16 units long, and at most 519 fit.",
                         kDropHint}));
}

// Browse ROM opens the disc-image dialog in the root's "rom" folder; the file chosen there is
// taken as a drop is, and a cancelled dialog changes nothing.
TEST_F(LauncherWindow, BrowseOpensTheRomFolderAndTakesTheChoice) {
    make_tree(true);
    write_text(tree->root / L"rom" / L"other.Cue", "x");
    write_text(tree->root / L"rom" / L"readme.txt", "x");
    open();
    ASSERT_EQ(app->settings.rom_path, utf8(tree->root / L"rom" / L"other.Cue"));
    const wchar_t* const title = L"Select Velko: Lanternfall (USA v1.1) .bin/.cue/.iso";
    SeenDialog seen;
    std::thread answer = answer_file_dialog(title, L"readme.txt", seen);
    app->browse_for_rom();
    answer.join();
    ASSERT_TRUE(seen.found) << "no dialog of that title";
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(seen.folder, tree->root / L"rom", ec)) << utf8(fs::path(seen.folder));
    EXPECT_EQ(seen.filters,
              (std::vector<std::wstring>{L"Velko 3 PS1 Disc Image (*.bin;*.cue;*.iso)", L"All Files (*.*)"}));
    EXPECT_EQ(seen.listed, std::vector<std::wstring>{L"other.Cue"});
    wait_idle();
    EXPECT_EQ(app->settings.rom_path, utf8(tree->root / L"rom" / L"readme.txt"));
    EXPECT_EQ(saved_config().rom_path, app->settings.rom_path);

    SeenDialog cancelled;
    answer = answer_file_dialog(title, L"", cancelled);
    app->browse_for_rom();
    answer.join();
    EXPECT_TRUE(cancelled.found);
    EXPECT_EQ(app->settings.rom_path, utf8(tree->root / L"rom" / L"readme.txt"));
}

TEST_F(LauncherWindow, DropTakesTheFirstFileAndVerifiesIt) {
    make_tree(true);
    tree->add_recompiler();
    open();
    const fs::path first = tree->add_disc();
    drop({first, tree->scratch.path / L"second.cue", tree->scratch.path / L"third.iso"});
    wait_idle();
    EXPECT_EQ(app->settings.rom_path, utf8(first));
    EXPECT_EQ(saved_config().rom_path, utf8(first));
    EXPECT_EQ(rom_state(), RomState::accepted);
    EXPECT_EQ(status(), "Verified: Velko: Lanternfall (USA v1.1 / KVRT_512.08)");
    const std::vector<std::string> lines = log();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"[VERIFY] Reading disc image", "[VERIFY OK] Velko: Lanternfall (USA v1.1)"}));
    const std::vector<StandInRun> runs = tree->runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"verify", utf8(first)}));
}

TEST_F(LauncherWindow, RejectedDiscImagesShowTheirReason) {
    make_tree(true);
    tree->add_recompiler();
    open();
    {
        EnvSwitch fail(L"VELKO3_STANDIN_FAIL", L"verify");
        app->select_rom(utf8(tree->add_disc()));
        wait_idle();
    }
    EXPECT_EQ(rom_state(), RomState::rejected);
    EXPECT_EQ(status(), "[VERIFY FAILED] The stand-in refuses this disc.");

    // A recompiler that cannot be started rejects the image with the general reason.
    write_text(tree->build() / L"velko3_recomp.exe", "not a program");
    app->select_rom(utf8(tree->add_disc()));
    wait_idle();
    EXPECT_EQ(rom_state(), RomState::rejected);
    EXPECT_EQ(status(), "Invalid ROM (requires Velko 3 USA v1.1 .bin/.cue/.iso)");
}

TEST_F(LauncherWindow, DropWhileBusyChangesNothing) {
    make_tree(true);
    open();
    app->busy = true;
    drop({tree->scratch.path / L"late.bin"});
    EXPECT_EQ(app->settings.rom_path, "");
    EXPECT_EQ(status(), "Drop your Velko 3 (USA v1.1) .bin/.cue/.iso file here");
    app->busy = false;
}

// The repaint timer's ticks are sent here, not waited for: its period is set far beyond the
// test, so only these ticks arrive. A tick repaints; the first tick after the work has ended
// also ends the timer.
TEST_F(LauncherWindow, RepaintTimerEndsAtTheFirstTickAfterTheWork) {
    make_tree(true);
    open();
    const HWND window = app->main_window;
    auto tick_repaints = [window] {
        ValidateRect(window, nullptr);
        SendMessageW(window, WM_TIMER, launcher::kRepaintTimer, 0);
        RECT update{};
        return GetUpdateRect(window, &update, FALSE) != 0;
    };
    constexpr UINT kNeverMs = 3'600'000;
    ASSERT_NE(SetTimer(window, launcher::kRepaintTimer, kNeverMs, nullptr), 0u);
    app->busy = true;
    EXPECT_TRUE(tick_repaints());
    EXPECT_TRUE(KillTimer(window, launcher::kRepaintTimer)) << "a tick while busy keeps the timer";
    ASSERT_NE(SetTimer(window, launcher::kRepaintTimer, kNeverMs, nullptr), 0u);
    app->busy = false;
    EXPECT_TRUE(tick_repaints());
    EXPECT_FALSE(KillTimer(window, launcher::kRepaintTimer)) << "the tick after the work ended the timer";
}

TEST_F(LauncherWindow, LogKeepsTheLastEightyLines) {
    make_tree(true);
    open();
    for (int i = 0; i < 80; ++i) app->append_log("line " + std::to_string(i));
    const std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), 80u);
    EXPECT_EQ(lines.front(), "line 0") << "the 81st line (counting the ready line) drops the first";
    EXPECT_EQ(lines.back(), "line 79");
}

TEST_F(LauncherWindow, BuildAndPlayInAFreshCheckout) {
    make_tree(true);
    const fs::path disc = tree->add_disc();
    open(utf8(disc));
    // The switches chosen before the start reach the game through config.ini.
    app->on_click(launcher::kRegionRendererClassic);
    app->on_click(launcher::kRegionAspectClassic);
    app->on_click(launcher::kRegionFullscreen);
    EnvSwitch game_config(L"VELKO3_STANDIN_GAME_CONFIG", L"rom_path=" + disc.wstring() + L"\nhd_mode=1\nfullscreen=0");
    app->on_click(launcher::kRegionPlay);
    EXPECT_TRUE(app->busy);
    wait_idle();

    EXPECT_EQ(log(), (std::vector<std::string>{kReadyLine,
                                               "--- [1/4] Building velko3_recomp.exe ---",
                                               "-- Configuring done",
                                               "-- Generating done",
                                               "[1/2] Building velko3_recomp",
                                               "[2/2] Linking",
                                               "--- Verifying ROM ---",
                                               "[VERIFY] Reading disc image",
                                               "[VERIFY OK] Velko: Lanternfall (USA v1.1)",
                                               "--- [3/4] Statically recompiling KVRT_512.08 ---",
                                               "Recompiling 3 functions",
                                               "--- [4/4] Compiling velko3_game.exe ---",
                                               "-- Configuring done",
                                               "-- Generating done",
                                               "[1/2] Building velko3_game",
                                               "[2/2] Linking",
                                               "Build complete! Native Velko 3 HD executable is ready.",
                                               "Launching Velko 3 HD...",
                                               "Velko 3 closed cleanly."}));
    EXPECT_EQ(progress(), (std::pair<std::string, float>{"Ready to play!", 1.0f}));
    EXPECT_EQ(status(), "Verified: Velko: Lanternfall (USA v1.1 / KVRT_512.08)");

    const std::vector<StandInRun> runs = tree->runs();
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[4].role, "velko3_game");
    EXPECT_EQ(runs[4].exe, utf8(tree->build() / L"velko3_game.exe"));
    EXPECT_EQ(runs[4].args, (std::vector<std::string>{utf8(disc), "--window"}));
    EXPECT_EQ(runs[4].config, (std::vector<std::string>{"# Velko 3 PS1 Static Recomp Configuration",
                                                        "rom_path=" + utf8(disc), "hd_mode=0", "widescreen=0",
                                                        "fullscreen=1"}));
    // What the game left in config.ini is the launcher's again.
    EXPECT_TRUE(app->settings.hd_mode);
    EXPECT_TRUE(app->settings.widescreen);
    EXPECT_FALSE(app->settings.fullscreen);

    // Built now: play starts the game at once, without verifying an accepted image again.
    // config.ini was changed outside the launcher since (another disc, every switch the other
    // way); the start of the build writes what the launcher shows, and the game gets that.
    write_text(tree->root / L"config.ini", "rom_path=" + utf8(tree->scratch.path / L"other.bin") +
                                               "\nhd_mode=0\nwidescreen=0\nfullscreen=1\n");
    app->on_click(launcher::kRegionPlay);
    wait_idle();
    const std::vector<StandInRun> again = tree->runs();
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(again[5].role, "velko3_game");
    EXPECT_EQ(again[5].args, (std::vector<std::string>{utf8(disc), "--window"}));
    EXPECT_EQ(again[5].config, (std::vector<std::string>{"# Velko 3 PS1 Static Recomp Configuration",
                                                         "rom_path=" + utf8(disc), "hd_mode=1", "widescreen=1",
                                                         "fullscreen=0"}));
}

// A failing step of Build & Play: the stand-ins' switch, which button, the message that ends
// the worker.
struct BuildFailure {
    const char* fail;
    bool rebuild;
    std::string message;
};

struct LauncherBuildFailures : LauncherWindow {
    void check(bool checkout, const std::vector<BuildFailure>& cases) {
        make_tree(checkout);
        open(utf8(tree->add_disc()));
        for (const BuildFailure& c : cases) {
            EnvSwitch fail(L"VELKO3_STANDIN_FAIL", velko3::utf8_to_wide(c.fail));
            app->on_click(c.rebuild ? launcher::kRegionRebuild : launcher::kRegionPlay);
            wait_idle();
            EXPECT_EQ(log().back(), "[ERROR] " + c.message);
            EXPECT_EQ(progress(), (std::pair<std::string, float>{c.message, 0.0f}));
            if (std::string(c.fail) == "verify") {
                EXPECT_EQ(rom_state(), RomState::rejected);
                EXPECT_EQ(status(), "ROM verification failed (need Velko 3 USA v1.1)");
            }
        }
        const std::vector<StandInRun> runs = tree->runs();
        EXPECT_TRUE(
            std::none_of(runs.begin(), runs.end(), [](const StandInRun& run) { return run.role == "velko3_game"; }));
    }
};

TEST_F(LauncherBuildFailures, InACheckout) {
    // In this order each case finds what the one before it left: first nothing built, then a
    // recompiler, then a recompiler that recompiles.
    check(true, {
                    {"build-recomp", false,
                     "Failed to build recompiler (is Visual Studio 2022 C++ Build Tools installed?)."},
                    {"verify", false, "ROM verification failed. Please select Velko 3 (USA v1.1 / Rev 1)."},
                    {"recompile", false, "Static recompilation failed. Check log output above."},
                    {"build-game", false, "Native compilation failed. Check log output above."},
                });
}

TEST_F(LauncherBuildFailures, InAPortableRelease) {
    check(false, {
                     {"", true,
                      "Rebuild is only available in a source checkout; this portable release is already pre-built!"},
                     {"", false, "velko3_game.exe not found in the application folder."},
                 });
}

TEST_F(LauncherWindow, SwitchesAndOverlayClicks) {
    make_tree(true);
    open();
    struct Case {
        int id;
        bool hd, wide, full;
    };
    const std::vector<Case> cases = {
        {launcher::kRegionRendererClassic, false, true, false}, {launcher::kRegionAspectClassic, false, false, false},
        {launcher::kRegionFullscreen, false, false, true},      {launcher::kRegionRendererHd, true, false, true},
        {launcher::kRegionAspectWide, true, true, true},        {launcher::kRegionWindowed, true, true, false},
    };
    for (const Case& c : cases) {
        app->busy = c.id % 2 == 0;  // the switches work while a worker runs too
        app->on_click(c.id);
        const host::RecompConfig saved = saved_config();
        EXPECT_EQ(saved.hd_mode, c.hd) << c.id;
        EXPECT_EQ(saved.widescreen, c.wide) << c.id;
        EXPECT_EQ(saved.fullscreen, c.full) << c.id;
    }
    // A game on the same config.ini wrote its view meanwhile: a click writes only its own switch.
    write_text(tree->root / L"config.ini", "hd_mode=0\nwidescreen=1\nfullscreen=0\n");
    app->on_click(launcher::kRegionFullscreen);
    const host::RecompConfig saved = saved_config();
    EXPECT_FALSE(saved.hd_mode) << "what the game wrote stays";
    EXPECT_TRUE(saved.fullscreen);
    app->busy = false;
    app->on_click(launcher::kRegionControls);
    EXPECT_TRUE(app->overlay_shown);
    app->layout_click_regions();
    EXPECT_EQ(app->hit_test(200, 240), 0) << "the settings beneath the veil are not hit";
    EXPECT_EQ(app->hit_test(700, 120), launcher::kRegionOverlayClose);
    app->on_click(launcher::kRegionOverlayClose);
    EXPECT_FALSE(app->overlay_shown);
}

}  // namespace
}  // namespace velko3::test
