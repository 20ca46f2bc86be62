// Velko3Launcher: the window for players, or one of the two modes without a window.
#include <windows.h>

#include "launcher/headless_modes.hpp"
#include "launcher/launcher_app.hpp"
#include "launcher/launcher_args.hpp"
#include "launcher/project_paths.hpp"

namespace {

int run_window_mode(HINSTANCE instance, const std::string& rom) {
    velko3::launcher::VelkoLauncherApp app;
    if (!app.initialize(instance, rom)) {
        MessageBoxW(nullptr, L"Failed to initialize Velko 3 Launcher window.", L"Error", MB_ICONERROR);
        return 1;
    }
    MSG message{};
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; comparing with > 0 ends the loop for
    // both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The worker runs on app's members, so it has to end before app goes out of scope. A job still
    // running keeps the process alive until it returns.
    if (app.worker.joinable()) app.worker.join();
    return static_cast<int>(message.wParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    using namespace velko3::launcher;
    LauncherArgs args = parse_launcher_args(process_arguments());
    // The variable is a fallback for the two modes without a window; --data wins over it, and the
    // window mode takes no data folder from here. With both switches given, --prepare is the one
    // that runs.
    if ((args.prepare || args.play) && args.data_folder.empty()) {
        const std::string refusal = data_folder_variable_refusal_line();
        if (!refusal.empty()) emit_line(refusal);
        args.data_folder = data_folder_from_environment();
    }
    const std::filesystem::path root = find_project_root();
    if (args.prepare) return run_headless_prepare(root, args.disc_image, args.data_folder);
    if (args.play) return run_headless_play(root, args.disc_image, args.data_folder);
    return run_window_mode(instance, args.disc_image);
}
