/*
 * Runs open_input_file over paths of different kinds in a scratch folder and checks the InputOpen
 * it returns together with the state of the stream passed in. The POSIX-only kinds join the same
 * case table, so one loop judges them all.
 */
#include <gtest/gtest.h>

#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/input_file.hpp"
#include "tests/support/test_files.hpp"

using velko3::InputOpen;
using velko3::test::ScratchDir;

TEST(InputFile, OnlyRegularFilesOpen) {
    ScratchDir dir("input_file");
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the loop opens it.
    std::ofstream(dir / "plain.txt") << "text";
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::filesystem::path path;
        InputOpen result;
    };
    std::vector<Case> cases = {
        {dir / "plain.txt", InputOpen::opened},
        {dir / "missing.txt", InputOpen::failed},
        {dir / "folder", InputOpen::folder},
    };
#ifndef _WIN32
    // A FIFO would block the open until a writer comes; /dev/zero never ends. A link is judged
    // by what it names.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero_link");
    std::filesystem::create_symlink(dir / "plain.txt", dir / "plain_link");
    cases.push_back({dir / "fifo", InputOpen::not_regular});
    cases.push_back({"/dev/zero", InputOpen::not_regular});
    cases.push_back({dir / "zero_link", InputOpen::not_regular});
    cases.push_back({dir / "plain_link", InputOpen::opened});
#endif
    for (const Case& c : cases) {
        std::ifstream file;
        EXPECT_EQ(velko3::open_input_file(c.path, file), c.result) << c.path;
        // Only opened may leave the stream open; the other results must leave it closed.
        EXPECT_EQ(file.is_open(), c.result == InputOpen::opened) << c.path;
    }
}
