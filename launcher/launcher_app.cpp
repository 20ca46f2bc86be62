/*
 * Runs the launcher window: it loads the settings, creates the window, turns its messages into
 * actions, and does disc checks, builds and game sessions on one worker thread at a time. The UI
 * thread owns settings; a worker gets the disc path by value and shares log lines, progress, ROM
 * state and reloaded settings under state_mutex. Workers post messages that make the window
 * repaint. The busy flag is raised before a worker starts and lowered as it finishes, and a
 * finished thread is joined before the next one takes its place.
 */
#include "launcher/launcher_app.hpp"

#include <dwmapi.h>
#include <shellapi.h>

#include <system_error>

#include "launcher/child_commands.hpp"
#include "launcher/child_process.hpp"
#include "launcher/launcher_args.hpp"
#include "launcher/project_paths.hpp"
#include "common/disc_dialog.hpp"
#include "common/disc_files.hpp"
#include "common/path_text.hpp"

namespace velko3::launcher {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kWindowClass = L"Velko3RecompLauncherClass";
constexpr const wchar_t* kWindowTitle = L"Velko: Lanternfall \u2014 Static Recomp Launcher";
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int kClientWidth = 880;
constexpr int kClientHeight = 600;
constexpr int kIconResource = 101;
constexpr DWORD kDarkTitleBar = 20;
constexpr UINT kRepaintMs = 50;
constexpr DWORD kFileNameChars = 520;
constexpr const char* kVerifiedStatus = "Verified: Velko: Lanternfall (USA v1.1 / KVRT_512.08)";

template <typename T>
void release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

bool rom_exists(const std::string& rom) { return !rom.empty() && path_exists(fs::path(utf8_to_wide(rom))); }

}  // namespace

// Objects go before what they were created from: formats, brush and render target first, the
// factories last.
VelkoLauncherApp::~VelkoLauncherApp() {
    release(log_format);
    release(badge_format);
    release(big_button_format);
    release(button_format);
    release(section_format);
    release(subtitle_format);
    release(title_format);
    release(brush);
    release(render_target);
    release(dwrite_factory);
    release(d2d_factory);
}

fs::path VelkoLauncherApp::find_game_exe() const { return find_program(project_root, kGameExe); }
fs::path VelkoLauncherApp::find_recompiler_exe() const { return find_program(project_root, kRecompilerExe); }
bool VelkoLauncherApp::is_game_built() const { return !find_game_exe().empty(); }

bool VelkoLauncherApp::initialize(HINSTANCE module, const std::string& rom) {
    instance = module;
    project_root = find_project_root();
    config_path = project_root / L"config.ini";
    host::remove_left_config_temporaries(config_path);
    settings = host::load_config(config_path);
    // Kept as the last known state of the file; save_settings hands it over together with the
    // current settings.
    saved_settings = settings;
    if (rom_exists(rom)) {
        settings.rom_path = rom;
        save_settings();
    }
    // A missing or moved image is replaced by the first one found in the rom folder, if there is
    // one.
    if (!rom_exists(settings.rom_path)) {
        const std::string found = first_disc_image_in(project_root / L"rom");
        if (!found.empty()) {
            settings.rom_path = found;
            save_settings();
        }
    }

    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, &d2d_factory))) return false;
    if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(&dwrite_factory)))) {
        return false;
    }

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = static_window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 48, 48, 0));
    window_class.hIconSm =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 16, 16, 0));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kWindowClass;
    // A class left registered by an earlier window of this process serves as it is.
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

    // Grows the 880 x 600 client area by caption and borders, since CreateWindowExW takes the
    // outer size.
    RECT outer{0, 0, kClientWidth, kClientHeight};
    AdjustWindowRect(&outer, kWindowStyle, FALSE);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    // Passing this lets static_window_proc find the object. WS_EX_ACCEPTFILES makes dropped files
    // arrive as WM_DROPFILES.
    main_window = CreateWindowExW(WS_EX_ACCEPTFILES, kWindowClass, kWindowTitle, kWindowStyle, x, y, width, height,
                                  nullptr, nullptr, instance, this);
    if (main_window == nullptr) return false;

    const BOOL dark = TRUE;
    DwmSetWindowAttribute(main_window, kDarkTitleBar, &dark, sizeof(dark));
    // Comes before the window is shown, because UpdateWindow sends the first WM_PAINT at once.
    if (!create_device_resources()) return false;
    ShowWindow(main_window, SW_SHOW);
    UpdateWindow(main_window);

    append_log("Velko 3 PS1 Static Recompiler Launcher ready.");
    // The game started from here inherits the variable and leaves it unused too.
    const std::string refusal = data_folder_variable_refusal_line();
    if (!refusal.empty()) append_log(refusal);
    if (rom_exists(settings.rom_path)) {
        start_verify_async(settings.rom_path);
    } else {
        append_log("Drop your Velko 3 (USA v1.1) " + disc_extension_choice() +
                   " anywhere on this window, or click Browse ROM.");
    }
    return true;
}

// Stores the object pointer from CreateWindowExW when WM_NCCREATE arrives and reads it back for
// later messages. A message that comes in earlier, such as WM_GETMINMAXINFO, finds no object and
// gets the default handling.
LRESULT CALLBACK VelkoLauncherApp::static_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    VelkoLauncherApp* app = nullptr;
    if (message == WM_NCCREATE) {
        app = static_cast<VelkoLauncherApp*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
    } else {
        app = reinterpret_cast<VelkoLauncherApp*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    if (app == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return app->handle_message(window, message, wparam, lparam);
}

LRESULT VelkoLauncherApp::handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The casts through short keep the sign: a low word of 0xFFFB is -5, not 65531. Only the mouse
    // messages use these two values.
    const float x = static_cast<float>(static_cast<short>(LOWORD(lparam)));
    const float y = static_cast<float>(static_cast<short>(HIWORD(lparam)));
    switch (message) {
    case WM_DESTROY:
        discard_device_resources();
        PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        paint();
        EndPaint(window, &ps);
        return 0;
    }
    case WM_CLOSE:
        // A running worker uses this object and posts to its window, so the window stays until the
        // worker is done.
        if (busy) {
            MessageBoxW(window, L"Please wait for the current build or game session to finish before closing.",
                        L"Velko 3 Launcher", MB_ICONINFORMATION);
        } else {
            DestroyWindow(window);
        }
        return 0;
    case WM_ERASEBKGND:
        // Claims the background as erased, so it is not cleared before each paint and does not
        // flicker.
        return 1;
    case WM_SETCURSOR:
        if (LOWORD(lparam) != HTCLIENT) break;
        set_hover_cursor();
        return 1;
    case WM_TIMER:
        // The tick that finds the work done stops the timer and still repaints once for the final
        // state.
        if (!busy) KillTimer(window, kRepaintTimer);
        invalidate();
        return 0;
    case kMsgLogLine:
    case kMsgStateChanged:
        // A finished game's settings are taken over here, on the UI thread.
        adopt_reloaded_settings();
        invalidate();
        return 0;
    case WM_MOUSEMOVE: {
        const int id = hit_test(x, y);
        if (id != hovered_id) {
            hovered_id = id;
            set_hover_cursor();
            invalidate();
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        const int id = hit_test(x, y);
        if (id != 0) on_click(id);
        return 0;
    }
    case WM_DROPFILES: {
        const HDROP drop = reinterpret_cast<HDROP>(wparam);
        wchar_t name[kFileNameChars] = {};
        // Takes the first dropped file only; DragFinish must follow in either case to free the
        // drop's memory.
        if (DragQueryFileW(drop, 0, name, kFileNameChars) != 0) select_rom(wide_to_utf8(name));
        DragFinish(drop);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void VelkoLauncherApp::set_hover_cursor() const {
    SetCursor(LoadCursorW(nullptr, hovered_id != 0 ? IDC_HAND : IDC_ARROW));
}

void VelkoLauncherApp::invalidate() const {
    if (main_window != nullptr) InvalidateRect(main_window, nullptr, FALSE);
}

// Posting does not wait for the UI thread, so a worker can call this while that thread is blocked
// in join.
void VelkoLauncherApp::post(UINT message) const {
    if (main_window != nullptr) PostMessageW(main_window, message, 0, 0);
}

// saved_settings moves on only after a successful write, so a failed change still counts as
// unsaved at the next call.
void VelkoLauncherApp::save_settings() {
    if (host::save_changed_config(config_path, saved_settings, settings)) saved_settings = settings;
}

void VelkoLauncherApp::save_shown_settings() {
    if (host::save_config(config_path, settings)) saved_settings = settings;
}

void VelkoLauncherApp::adopt_reloaded_settings() {
    std::optional<host::RecompConfig> reloaded;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        // The swap takes the value and leaves the shared slot empty, so each reload is adopted
        // once and the lock is held briefly.
        reloaded.swap(reloaded_settings);
    }
    if (!reloaded) return;
    settings = std::move(*reloaded);
    saved_settings = settings;
}

void VelkoLauncherApp::append_log(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        log_lines.push_back(line);
        if (log_lines.size() > kMaxLogLines) log_lines.erase(log_lines.begin());
    }
    post(kMsgLogLine);
}

void VelkoLauncherApp::set_progress(const std::string& text, float fraction) {
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        progress_text = text;
        progress_fraction = fraction;
    }
    post(kMsgStateChanged);
}

// Posts no message, unlike set_progress: callers ask for the repaint themselves.
void VelkoLauncherApp::set_rom_state(RomState state, const std::string& status) {
    std::lock_guard<std::mutex> lock(state_mutex);
    rom_state = state;
    status_text = status;
}

void VelkoLauncherApp::select_rom(const std::string& path) {
    // While a worker runs, a dropped or chosen file is ignored and the settings stay unchanged.
    if (busy) return;
    settings.rom_path = path;
    save_settings();
    start_verify_async(path);
}

void VelkoLauncherApp::browse_for_rom() {
    const fs::path rom_folder = project_root / L"rom";
    const std::string title = "Select Velko: Lanternfall (USA v1.1) " + disc_extension_list("", "/");
    const std::string chosen =
        choose_disc_image_file(title, main_window, path_exists(rom_folder) ? rom_folder : fs::path());
    if (!chosen.empty()) select_rom(chosen);
}

void VelkoLauncherApp::open_folder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    ShellExecuteW(main_window, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void VelkoLauncherApp::start_verify_async(const std::string& rom) {
    if (busy) return;
    // A worker that has finished is still joinable, and assigning over a joinable std::thread ends
    // the process.
    if (worker.joinable()) worker.join();
    set_rom_state(RomState::checking, "Checking disc image...");
    invalidate();
    fs::path recompiler = find_recompiler_exe();
    // Without the recompiler there is nothing to check with: the image is accepted unchecked and
    // no thread starts.
    if (recompiler.empty()) {
        set_rom_state(RomState::accepted, "ROM selected (will verify SHA-256 on launch)");
        invalidate();
        return;
    }
    // Raised before the thread exists; otherwise a quick worker could lower it first and it would
    // stay up for good.
    busy.exchange(true);
    try {
        worker = std::thread(&VelkoLauncherApp::verify_worker, this, rom, std::move(recompiler));
    } catch (const std::system_error&) {
        set_rom_state(RomState::none, "Could not start the disc image check.");
        busy.exchange(false);
        invalidate();
    }
}

void VelkoLauncherApp::verify_worker(std::string rom, fs::path recompiler) {
    std::string failed_line;
    // The callback runs on this same thread inside run_captured, so failed_line needs no lock. The
    // first line with FAILED becomes the status of a failed check, but the exit code alone
    // decides.
    const int code = run_captured(verify_command(recompiler, rom), project_root, [&](const std::string& line) {
        append_log(line);
        if (failed_line.empty() && line.find("FAILED") != std::string::npos) failed_line = line;
    });
    if (code != 0) {
        const std::string general = "Invalid ROM (requires Velko 3 USA v1.1 " + disc_extension_list("", "/") + ")";
        set_rom_state(RomState::rejected, failed_line.empty() ? general : failed_line);
    } else {
        set_rom_state(RomState::accepted, kVerifiedStatus);
    }
    // Lowered before the post, so the repaint it causes already sees the idle state.
    busy.exchange(false);
    post(kMsgStateChanged);
}

void VelkoLauncherApp::start_build_and_play(bool rebuild) {
    if (busy) return;
    if (!rom_exists(settings.rom_path)) {
        browse_for_rom();
        if (!rom_exists(settings.rom_path)) return;
    }
    // An image just chosen in the dialog may still be under check; the join waits for that to end,
    // and the worker lowers busy before it returns.
    if (worker.joinable()) worker.join();
    // What the last game left in config.ini, when the news of its end has not come in yet.
    adopt_reloaded_settings();
    // The game reads config.ini: it plays with what the player sees here, whatever changed the
    // file since.
    save_shown_settings();
    busy.exchange(true);
    // Repaints about 20 times a second until WM_TIMER finds busy lowered.
    SetTimer(main_window, kRepaintTimer, kRepaintMs, nullptr);
    try {
        worker = std::thread(&VelkoLauncherApp::build_worker, this, settings.rom_path, rebuild);
    } catch (const std::system_error&) {
        report_failure("Could not start the build.");
    }
}

// Common end of a failed build, from the worker or from the UI thread when no worker could start.
// Callers do nothing more after it, since busy is down from here on.
void VelkoLauncherApp::report_failure(const std::string& message) {
    append_log("[ERROR] " + message);
    set_progress(message, 0.0f);
    busy.exchange(false);
    post(kMsgStateChanged);
}

void VelkoLauncherApp::build_worker(std::string rom, bool rebuild) {
    const auto to_log = [this](const std::string& line) { append_log(line); };
    fs::path recompiler = find_recompiler_exe();
    fs::path game = find_game_exe();
    const fs::path manifest = project_root / kGeneratedFolder / kManifestFile;
    const fs::path script = project_root / kBuildScript;

    const bool checkout = path_exists(script) && path_exists(project_root / L"CMakeLists.txt");
    // Without a checkout all three are false and only a ready game can be started. In a fresh
    // checkout all three are true; with the manifest there but no game, recompiling is skipped and
    // the game is still compiled. A rebuild forces all of them.
    const bool build_recompiler = checkout && (rebuild || recompiler.empty());
    const bool recompile = checkout && (rebuild || (game.empty() && !path_exists(manifest)));
    const bool build_game = checkout && (rebuild || game.empty());

    if (rebuild && !checkout) {
        return report_failure("Rebuild is only available in a source checkout; this portable release is already pre-built!");
    }
    if (build_recompiler) {
        set_progress("Step 1/4: Building static recompiler tool...", 0.15f);
        append_log("--- [1/4] Building velko3_recomp.exe ---");
        const int code = run_captured(build_recompiler_command(script), project_root, to_log);
        recompiler = find_recompiler_exe();
        if (code != 0 || recompiler.empty()) {
            return report_failure("Failed to build recompiler (is Visual Studio 2022 C++ Build Tools installed?).");
        }
    }
    bool accepted = false;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        accepted = rom_state == RomState::accepted;
    }
    // Reads as: a recompiler is there, and either code will be recompiled or the image is not
    // accepted yet. So a ready game with an accepted image starts without running the check.
    if (!recompiler.empty() && !(!recompile && accepted)) {
        set_progress("Verifying Velko 3 disc image (SHA-256)...", 0.30f);
        append_log("--- Verifying ROM ---");
        if (run_captured(verify_command(recompiler, rom), project_root, to_log) != 0) {
            set_rom_state(RomState::rejected, "ROM verification failed (need Velko 3 USA v1.1)");
            return report_failure("ROM verification failed. Please select Velko 3 (USA v1.1 / Rev 1).");
        }
        set_rom_state(RomState::accepted, kVerifiedStatus);
    }
    if (recompile) {
        set_progress("Step 3/4: Recompiling PS1 MIPS code to C++20...", 0.52f);
        append_log("--- [3/4] Statically recompiling KVRT_512.08 ---");
        const int code =
            run_captured(recompile_command(recompiler, rom, project_root / kGeneratedFolder), project_root, to_log);
        if (code != 0 || !path_exists(manifest)) {
            return report_failure("Static recompilation failed. Check log output above.");
        }
    }
    if (build_game) {
        set_progress("Step 4/4: Compiling native Windows HD game (~20-30s)...", 0.78f);
        append_log("--- [4/4] Compiling velko3_game.exe ---");
        const int code = run_captured(build_game_command(script), project_root, to_log);
        game = find_game_exe();
        if (code != 0 || game.empty()) return report_failure("Native compilation failed. Check log output above.");
        append_log("Build complete! Native Velko 3 HD executable is ready.");
    }
    // Reached with no game only outside a checkout, where nothing could be built.
    if (game.empty()) return report_failure("velko3_game.exe not found in the application folder.");

    set_progress("Running Velko: Lanternfall...", 1.0f);
    append_log("Launching Velko 3 HD...");
    // Blocks for the whole game session, so busy stays raised while the game is open. Its exit
    // code is not looked at.
    if (!run_and_wait(game_command(game, rom, L""), project_root).started) {
        return report_failure("Could not launch velko3_game.exe.");
    }
    {
        // Handed over through reloaded_settings, because settings belongs to the UI thread. It is
        // stored before the posts below, whose handling adopts it.
        std::lock_guard<std::mutex> lock(state_mutex);
        reloaded_settings = host::load_config(config_path);
    }
    append_log("Velko 3 closed cleanly.");
    set_progress("Ready to play!", 1.0f);
    busy.exchange(false);
    post(kMsgStateChanged);
}

}  // namespace velko3::launcher
