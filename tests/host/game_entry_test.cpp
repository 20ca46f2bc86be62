// The game's window mode without a disc image: it asks for one in the system's dialog.
#include <gtest/gtest.h>

#include <fstream>

#include "common/path_text.hpp"
#include "host/game_entry.hpp"
#include "host/recomp_config.hpp"
#include "tests/support/file_dialog_driver.hpp"
#include "tests/support/test_files.hpp"

namespace fs = std::filesystem;
using velko3::test::answer_file_dialog;
using velko3::test::ScratchDir;
using velko3::test::SeenDialog;

namespace {

constexpr const wchar_t* kTitle = L"Select Velko: Lanternfall (NTSC-U v1.1) Disc Image";

void no_functions(velko3::runtime::Runtime&) {}

// The game started with only --data, from a folder without "rom", while `file_name` is typed
// into its dialog (empty: the dialog is cancelled).
struct DialogRun {
    SeenDialog seen;
    int exit_code = -1;
};

DialogRun run_answering(const ScratchDir& dir, const std::wstring& file_name) {
    const fs::path start = dir.path / "start";
    fs::create_directories(start);
    const fs::path previous = fs::current_path();
    fs::current_path(start);
    std::string data = velko3::utf8_from_path(dir.path / "data");
    std::vector<std::string> args = {"velko3_game", "--data", data};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    DialogRun run;
    std::thread answer = answer_file_dialog(kTitle, file_name, run.seen);
    run.exit_code = velko3::host::run_game(static_cast<int>(argv.size()), argv.data(), no_functions);
    answer.join();
    fs::current_path(previous);
    return run;
}

}  // namespace

TEST(GameEntry, WindowWithoutADiscAsksForOneAndACancelEnds) {
    ScratchDir dir("game_dialog_cancel");
    const DialogRun run = run_answering(dir, L"");
    EXPECT_TRUE(run.seen.found) << "no dialog of that title";
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(fs::exists(dir.path / "data" / "config.ini"));
}

// The chosen file is stored before it is opened, so a file that is no disc image is kept too.
TEST(GameEntry, TheChosenFileIsStoredBeforeItIsOpened) {
    ScratchDir dir("game_dialog_choice");
    const fs::path chosen = dir.path / L"not a disc \u00e9.bin";
    std::ofstream(chosen) << "x";
    const DialogRun run = run_answering(dir, chosen.wstring());
    ASSERT_TRUE(run.seen.found) << "no dialog of that title";
    EXPECT_EQ(run.seen.filters,
              (std::vector<std::wstring>{L"Velko 3 PS1 Disc Image (*.bin;*.cue;*.iso)", L"All Files (*.*)"}));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(velko3::host::load_config(dir.path / "data" / "config.ini").rom_path, velko3::utf8_from_path(chosen));
}
