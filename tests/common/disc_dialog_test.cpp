// The disc-image dialog on the system's own dialog, answered from another thread.
#include <gtest/gtest.h>

#include <fstream>

#include "common/disc_dialog.hpp"
#include "common/path_text.hpp"
#include "tests/support/file_dialog_driver.hpp"
#include "tests/support/test_files.hpp"

namespace fs = std::filesystem;
using velko3::test::answer_file_dialog;
using velko3::test::ScratchDir;
using velko3::test::SeenDialog;

namespace {

// Both tests compare this whole list, so the text of each label and the order of the two entries
// count.
const std::vector<std::wstring> kDiscFilters = {L"Velko 3 PS1 Disc Image (*.bin;*.cue;*.iso)", L"All Files (*.*)"};

}  // namespace

// The first file type shows the disc images of every extension, in any letter case, and
// nothing else.
TEST(DiscDialog, OpensInTheFolderWithTheDiscFiltersAndGivesTheChoice) {
    ScratchDir dir("disc_dialog");
    const fs::path folder = dir.path / L"\u0418\u0433\u0440\u0430";
    fs::create_directories(folder);
    // Three names match in mixed letter case; disc.bin.txt has .bin only in the middle, so it must
    // stay out of the list.
    for (const wchar_t* name : {L"\u0414\u0438\u0441\u043a.BIN", L"a.cue", L"b.Iso", L"readme.txt", L"disc.bin.txt"}) {
        std::ofstream(folder / name) << "x";
    }
    SeenDialog seen;
    // The thread starts first because the call below blocks until its dialog is answered; seen is
    // read only after the join.
    std::thread answer = answer_file_dialog(L"Pick a disc \u00e9", L"\u0414\u0438\u0441\u043a.BIN", seen);
    // The bytes C3 A9 are the UTF-8 form of U+00E9, so this title equals the wide one the thread
    // looks for.
    const std::string chosen = velko3::choose_disc_image_file("Pick a disc \xC3\xA9", nullptr, folder);
    answer.join();
    ASSERT_TRUE(seen.found) << "no dialog of that title";
    EXPECT_EQ(seen.filters, kDiscFilters);
    EXPECT_EQ(seen.listed, (std::vector<std::wstring>{L"a.cue", L"b.Iso", L"\u0414\u0438\u0441\u043a.BIN"}));
    std::error_code ec;
    // Compares the folders themselves, not their spelling; with ec a bad path gives false instead
    // of throwing.
    EXPECT_TRUE(fs::equivalent(seen.folder, folder, ec)) << velko3::utf8_from_path(seen.folder);
    EXPECT_EQ(chosen, velko3::utf8_from_path(folder / L"\u0414\u0438\u0441\u043a.BIN"));
}

TEST(DiscDialog, CancelGivesNothing) {
    SeenDialog seen;
    std::thread answer = answer_file_dialog(L"Pick nothing", L"", seen);
    EXPECT_EQ(velko3::choose_disc_image_file("Pick nothing", nullptr, {}), "");
    answer.join();
    // The empty result alone would not prove that a dialog had opened.
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(seen.filters, kDiscFilters);
}
