/*
 * Runs the launcher's work as a plain sequence of blocking child processes and turns the outcome
 * into an exit code and output lines. Preparing goes through recompiler build, disc check,
 * recompilation, game build and copy, stops at the first failure, and writes the version stamp
 * last. Playing searches a list of folders for the game and waits for it to end. Both send their
 * own text through emit_line, and the output of the preparing children is passed on line by line.
 */
#include "launcher/headless_modes.hpp"

#include <windows.h>

#include <fstream>
#include <vector>

#include "launcher/child_commands.hpp"
#include "launcher/child_process.hpp"
#include "launcher/install_stamp.hpp"
#include "launcher/project_paths.hpp"
#include "common/disc_files.hpp"
#include "common/path_text.hpp"

namespace velko3::launcher {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrerequisitesPage = "https://visualstudio.microsoft.com/visual-cpp-build-tools/";
constexpr const char* kMissingBuildTools =
    "Missing: Visual Studio 2022 C++ Build Tools (Desktop development with C++).";

// Built files sit under root, while the game copy and its stamp sit in the install folder, which
// may be another one.
struct PreparePaths {
    fs::path installed_game;
    fs::path stamp;
    fs::path built_game;
    fs::path recompiler;
    fs::path generated;
    fs::path manifest;
    fs::path script;
};

PreparePaths prepare_paths(const fs::path& root, const fs::path& install_folder) {
    PreparePaths p;
    p.installed_game = install_folder / kGameExe;
    p.stamp = install_folder / L"build_version.txt";
    p.built_game = root / L"build" / kGameExe;
    p.recompiler = root / L"build" / kRecompilerExe;
    // Set before the manifest, whose path is derived from it.
    p.generated = root / kGeneratedFolder;
    p.manifest = p.generated / kManifestFile;
    p.script = root / kBuildScript;
    return p;
}

// Binary mode keeps the line feed a single byte, so the file is 13 bytes long. The temporary
// stream closes at the end of the statement.
void write_stamp(const fs::path& stamp) {
    std::ofstream(stamp, std::ios::binary | std::ios::trunc) << stamp_file_text();
}

// Gives -1 when the child cannot be started, which the callers treat like any other nonzero code.
int run_step(const std::wstring& command_line, const fs::path& root) {
    return run_captured(command_line, root, [](const std::string& line) { emit_line(line); });
}

// Lets an exit from a mode print its closing lines and return its code in one statement.
int finish_with(int code, std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) emit_line(line);
    return code;
}

std::string install_hint_line() {
    return std::string("Install them with: winget install Microsoft.VisualStudio.2022.BuildTools --override ") +
           "\"--add Microsoft.VisualStudio.Workload.VCTools --includeRecommended --passive\"";
}

// The folders --play looks for the game in, in its order: the data folder (when one is given),
// then where the launcher looks for every program it starts.
std::vector<fs::path> play_folders(const fs::path& root, const std::wstring& data_folder) {
    std::vector<fs::path> folders;
    if (!data_folder.empty()) folders.emplace_back(data_folder);
    // The folders are moved out of the temporary list, which lives until the loop ends.
    for (fs::path& folder : program_folders(root)) folders.push_back(std::move(folder));
    return folders;
}

// Three folders read "A, B or C": the second gets a comma, the last gets " or ".
std::string no_game_line(const std::vector<fs::path>& folders) {
    std::string line = "No installed game: " + utf8_from_path(fs::path(kGameExe)) + " is not in ";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i != 0) line += i + 1 == folders.size() ? " or " : ", ";
        line += utf8_from_path(folders[i]);
    }
    return line + ".";
}

// Windows (and Wine) start a program only from a path of at most MAX_PATH characters, also
// when every other call takes a longer one: such a game cannot be started from where it is.
std::string start_failure_line(const fs::path& game, unsigned long error) {
    const std::size_t length = game.native().size();
    std::string line = "Could not start " + utf8_from_path(game);
    // With MAX_PATH at 260, a path of 261 characters gets the length message and one of 260 the
    // system's error number.
    if (length > MAX_PATH) {
        return line + ": its path is " + std::to_string(length) +
               " characters long, and Windows starts programs only from paths of up to " + std::to_string(MAX_PATH) +
               " characters.";
    }
    return line + " (Windows error " + std::to_string(error) + ").";
}

}  // namespace

void emit_line(const std::string& line) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    const std::string bytes = line + "\n";
    DWORD written = 0;
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int run_headless_prepare(const fs::path& root, const std::string& disc_image, const std::wstring& data_folder) {
    const fs::path install_folder = data_folder.empty() ? root : fs::path(data_folder);
    std::error_code ec;
    // An error is not reported here; a folder that could not be made shows at the latest when the
    // copy fails.
    fs::create_directories(install_folder, ec);
    const PreparePaths p = prepare_paths(root, install_folder);

    // Both are needed: a game beside a stamp of another version is built again.
    if (path_exists(p.installed_game) && stamp_file_matches(p.stamp)) {
        return finish_with(kPrepareInstalled, {"progress 1 Already built"});
    }
    // The old stamp goes before the work starts, so that a run that breaks off halfway is not
    // taken for a finished install next time.
    fs::remove(p.stamp, ec);

    if (disc_image.empty() || !path_exists(fs::path(utf8_to_wide(disc_image)))) {
        return finish_with(kPrepareWrongInput, {"wrong-input game Could not open the selected Velko 3 disc image."});
    }
    if (!path_exists(p.recompiler)) {
        emit_line("progress 0.15 Building static recompiler tool...");
        // A zero exit code alone is not enough: the tool must also be there, since the next steps
        // start it.
        if (run_step(build_recompiler_command(p.script), root) != 0 || !path_exists(p.recompiler)) {
            return finish_with(kPrepareRecompilerBuildFailed, {kMissingBuildTools, install_hint_line()});
        }
    }
    emit_line("progress 0.30 Verifying Velko 3 (USA v1.1) disc image...");
    if (run_step(verify_command(p.recompiler, disc_image), root) != 0) {
        return finish_with(kPrepareWrongInput, {"wrong-input game Please select Velko: Lanternfall (USA, v1.1 / Rev 1) " +
                                                disc_extension_choice() + " (KVRT-51208)."});
    }
    emit_line("progress 0.50 Recompiling PS1 MIPS code to C++20...");
    if (run_step(recompile_command(p.recompiler, disc_image, p.generated), root) != 0 || !path_exists(p.manifest)) {
        return finish_with(kPrepareRecompileFailed, {"Static recompilation failed while processing KVRT_512.08."});
    }
    emit_line("progress 0.72 Compiling native Direct3D 11 HD game (~25s)...");
    if (run_step(build_game_command(p.script), root) != 0 || !path_exists(p.built_game)) {
        return finish_with(kPrepareGameBuildFailed,
                         {kMissingBuildTools, std::string("Install them and press Set Up again: ") + kPrerequisitesPage});
    }
    emit_line("progress 0.95 Finalizing native build...");
    // FALSE lets the copy replace a game installed earlier.
    if (!CopyFileW(p.built_game.c_str(), p.installed_game.c_str(), FALSE)) {
        return finish_with(kPrepareCopyFailed, {"Failed to copy velko3_game.exe into portable data folder."});
    }
    write_stamp(p.stamp);
    return finish_with(kPrepareInstalled, {"progress 1 Build complete!"});
}

int run_headless_play(const fs::path& root, const std::string& disc_image, const std::wstring& data_folder) {
    const std::vector<fs::path> folders = play_folders(root, data_folder);
    const fs::path game = first_program_in(folders, kGameExe);
    // The game's own exit code 1 says nothing: a front end is told when the game never ran.
    if (game.empty()) return finish_with(1, {no_game_line(folders)});
    // The game runs with root as its working folder even when it was found in the data folder.
    const ChildResult result = run_and_wait(game_command(game, disc_image, data_folder), root);
    if (!result.started) return finish_with(1, {start_failure_line(game, result.start_error)});
    return result.exit_code;
}

}  // namespace velko3::launcher
