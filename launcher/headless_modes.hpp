#pragma once
// The launcher's two modes without a window, for a front end that starts it as a child:
// --prepare builds and installs the game and reports progress lines on standard output,
// --play starts the installed game and returns its exit code.
#include <filesystem>
#include <string>

namespace velko3::launcher {

// Exit codes of --prepare.
enum PrepareExit : int {
    kPrepareInstalled = 0,
    kPrepareRecompilerBuildFailed = 1,
    kPrepareWrongInput = 2,
    kPrepareRecompileFailed = 3,
    kPrepareGameBuildFailed = 4,
    kPrepareCopyFailed = 5,
};

int run_headless_prepare(const std::filesystem::path& root, const std::string& disc_image,
                         const std::wstring& data_folder);
int run_headless_play(const std::filesystem::path& root, const std::string& disc_image,
                      const std::wstring& data_folder);
// Writes the line and one line feed to standard output in one write; nothing without a handle.
void emit_line(const std::string& line);

}  // namespace velko3::launcher
