#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "common/file_keeping.hpp"
#include "tests/support/other_process.hpp"
#include "tests/support/test_files.hpp"

using velko3::Patience;
using velko3::replace_file_contents;
using velko3::Replaced;
using velko3::Tried;
using velko3::test::read_file;
using velko3::test::ScratchDir;
using velko3::test::write_file;
namespace fs = std::filesystem;

namespace {

std::vector<u8> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The names in a folder, in the file system's order.
std::vector<fs::path> names_in(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

// The pause of a replace, counted, on a clock the test moves; at the pause numbered `close_at`
// the other program lets the file go.
unsigned pauses = 0;
unsigned close_at = 0;
u64 test_now = 0;
#if defined(_WIN32)
HANDLE other_program = INVALID_HANDLE_VALUE;
#endif

u64 test_clock() { return test_now; }

void counted_pause(u64 ns) {
    ++pauses;
    test_now += ns;
#if defined(_WIN32)
    if (pauses == close_at && other_program != INVALID_HANDLE_VALUE) {
        CloseHandle(other_program);
        other_program = INVALID_HANDLE_VALUE;
    }
#endif
}

// Three pauses of 25 ms: the patience lasts 75 ms.
Patience three_pauses() { return Patience{75'000'000, 25'000'000, test_clock, counted_pause}; }

}  // namespace

// Another program that has the file open for a moment (a backup tool, a virus scanner, a game
// starting on the same card) does not make a rewrite fail: on Windows, where an open file cannot
// be replaced, the replace is tried again after a pause, a bounded number of times; a file held
// open for longer leaves the rewrite failed, says that another program holds it, and leaves the
// file as it was and no temporary. Elsewhere an open file is replaced at once.
TEST(FileKeeping, AReplaceWaitsForAProgramThatHasTheFileOpen) {
    ScratchDir dir("keeping_replace");
    const fs::path file = dir / "slot.mcr";
    const std::vector<u8> new_card = bytes_of("new card");
    struct Case {
        const char* what;
        unsigned close_at;  // 0: the other program keeps it open
        bool replaced;
        unsigned pauses;
    };
#if defined(_WIN32)
    const Case cases[] = {
        {"let go after the first pause", 1, true, 1},
        {"let go after the second pause", 2, true, 2},
        {"held open for good", 0, false, 3},
    };
#else
    const Case cases[] = {{"held open", 0, true, 0}};
#endif
    for (const Case& c : cases) {
        write_file(file, bytes_of("old card"));
#if defined(_WIN32)
        other_program = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other_program, INVALID_HANDLE_VALUE);
#else
        std::ifstream other_program(file, std::ios::binary);
        ASSERT_TRUE(other_program);
#endif
        pauses = 0;
        close_at = c.close_at;
        const Replaced replaced = replace_file_contents(file, new_card.data(), new_card.size(), three_pauses());
        EXPECT_EQ(replaced.how, c.replaced ? Tried::done : Tried::held_open) << c.what << ": " << replaced.why;
        EXPECT_EQ(pauses, c.pauses) << c.what;
        EXPECT_EQ(read_file(file), c.replaced ? new_card : bytes_of("old card")) << c.what;
        EXPECT_EQ(names_in(dir.path), std::vector<fs::path>{"slot.mcr"}) << c.what << ": no temporary is left";
        if (!c.replaced) {
            EXPECT_FALSE(replaced.why.empty()) << c.what;
        }
#if defined(_WIN32)
        if (other_program != INVALID_HANDLE_VALUE) CloseHandle(other_program);
        other_program = INVALID_HANDLE_VALUE;
#endif
    }
}

// A folder in the way is no program that lets go: the rewrite fails at once, and says nothing of
// another program.
TEST(FileKeeping, AReplaceThatNoWaitMendsFailsAtOnce) {
    ScratchDir dir("keeping_no_wait");
    const fs::path folder = dir / "folder.mcr";
    fs::create_directories(folder / "inside");
    const std::vector<u8> new_card = bytes_of("new card");
    pauses = 0;
    close_at = 0;
    const Replaced replaced = replace_file_contents(folder, new_card.data(), new_card.size(), three_pauses());
    EXPECT_EQ(replaced.how, Tried::failed);
    EXPECT_EQ(pauses, 0u) << replaced.why;
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(names_in(dir.path), std::vector<fs::path>{"folder.mcr"}) << "no temporary is left";
}

// The temporaries of a file that no lock guards are removed only when no live writer can be
// making them: named after a process that has ended, or after this one. One named after a
// live process, a plain "<file>.tmp" (it names no writer), another file's, a folder, and names
// that only look like one stay.
TEST(FileKeeping, TemporariesOfEndedWritersGoAndLiveOnesStay) {
    ScratchDir dir("keeping_abandoned");
    velko3::test::OtherProcess live;
    velko3::test::OtherProcess ended;
    ASSERT_TRUE(live.started() && ended.started());
    ended.end();
    const std::string gone = ended.id_text();
    const std::string own = velko3::test::OtherProcess::own_id_text();
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"config.ini.tmp-" + gone + "-1", true},
        {"config.ini.tmp-" + own + "-12", true},
        {"config.ini.tmp-" + live.id_text() + "-1", false},
        {"config.ini.tmp", false},
        {"config.ini.tmp-" + gone, false},
        {"config.ini.tmp-" + gone + "-1x", false},
        {"config.ini.tmp-" + gone + "--1", false},
        {"config.ini.tmpx-" + gone + "-1", false},
        {"config.ini.tmp-99999999999999-1", false},  // no process can have the id
        {"other.ini.tmp-" + gone + "-1", false},
        {"config.ini", false},
    };
    for (const Case& c : cases) write_file(dir / c.name, bytes_of("half"));
    fs::create_directory(dir / ("config.ini.tmp-" + gone + "-2"));
    velko3::remove_abandoned_temporaries(dir.path, [](const fs::path& name) { return name == "config.ini"; });
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / ("config.ini.tmp-" + gone + "-2")));
}

#if !defined(_WIN32)
// A copy kept beside a file (the card's saves that could not reach it) is whole under its name
// or not there at all: a writer killed while it writes the copy (here by the file-size limit,
// whose signal ends the process half way through the 128 KB) leaves no part of it under the
// name, which the next start would take for a copy. The copy is as private as the file it is
// of, and takes the first free number.
TEST(FileKeeping, ACopyIsWholeUnderItsNameAndAsPrivateAsItsFile) {
    ScratchDir dir("keeping_copy");
    const fs::path file = dir / "slot.mcr";
    write_file(file, bytes_of("the card"));
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    const std::vector<u8> image(131072, 0x5A);
    std::fflush(nullptr);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        rlimit half{53248, 53248};
        setrlimit(RLIMIT_FSIZE, &half);
        signal(SIGXFSZ, SIG_DFL);
        fs::path kept_as;
        std::string why;
        velko3::write_copy_beside(file, "unsaved", image.data(), image.size(), file, kept_as, why);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was to be killed half way";
    EXPECT_FALSE(fs::exists(dir / "slot.unsaved1.mcr")) << "part of a copy under the kept name";

    write_file(dir / "slot.unsaved1.mcr", bytes_of("an earlier copy"));
    fs::path kept_as;
    std::string why;
    ASSERT_TRUE(velko3::write_copy_beside(file, "unsaved", image.data(), image.size(), file, kept_as, why)) << why;
    EXPECT_EQ(kept_as, dir / "slot.unsaved2.mcr");
    EXPECT_EQ(read_file(kept_as), image);
    struct stat st {};
    ASSERT_EQ(stat(kept_as.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(dir / "slot.unsaved1.mcr"), bytes_of("an earlier copy"));
    EXPECT_EQ(velko3::copies_beside(file, "unsaved"),
              (std::vector<fs::path>{dir / "slot.unsaved1.mcr", dir / "slot.unsaved2.mcr"}));
}
#endif

// Copies of a file kept away from it have a folder of their own under the root, one for each
// file, whose record names the file: two files of one name get two folders, each found again by
// its file, with letters in the case the system compares them (on Windows the same file, here
// two). A folder whose record names another file (two paths with one digest) is passed over for
// the next one; one whose record cannot be read is its name's file's.
TEST(FileKeeping, CopiesKeptElsewhereHaveAFolderForEachFile) {
    ScratchDir dir("copies_elsewhere");
    const fs::path root = dir / "copies";
    const fs::path first = dir / "a" / "slot.mcr";
    const fs::path second = dir / "b" / "slot.mcr";
    const auto folder_of = [&](const fs::path& file, bool make) {
        fs::path folder;
        std::string why;
        const bool found = velko3::copies_folder_of(root, file, make, folder, why);
        EXPECT_TRUE(found || !make) << file << ": " << why;
        return found ? folder : fs::path();
    };
    const auto record_of = [](const fs::path& folder) {
        const std::vector<u8> bytes = read_file(folder / "copies_of.txt");
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(folder_of(first, false), fs::path()) << "none made yet";
    const fs::path for_first = folder_of(first, true);
    const fs::path for_second = folder_of(second, true);
    EXPECT_NE(for_first, for_second);
    EXPECT_EQ(for_first.parent_path(), root);
    EXPECT_EQ(record_of(for_first), first.string() + "\n");
    EXPECT_EQ(record_of(for_second), second.string() + "\n");
    EXPECT_EQ(folder_of(first, false), for_first) << "found again";
    EXPECT_EQ(folder_of(second, true), for_second) << "made once";

    const fs::path other_case = dir / "A" / "SLOT.MCR";
#if defined(_WIN32)
    const fs::path found = folder_of(other_case, false);
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(fs::equivalent(found, for_first)) << found << ": one file on Windows";
#else
    EXPECT_EQ(folder_of(other_case, false), fs::path()) << "another file here";
#endif

    write_file(for_first / "copies_of.txt", bytes_of((dir / "c" / "other.mcr").string() + "\n"));
    const fs::path after_clash = folder_of(first, true);
    EXPECT_EQ(after_clash.string(), for_first.string() + "-2");
    EXPECT_EQ(record_of(after_clash), first.string() + "\n");
    EXPECT_EQ(folder_of(first, false), after_clash);

    // A record with blanks around its path names that path; one that is no path at all does not
    // send its file on to another folder, and is written anew.
    // Appended: GCC 12 warns of "text" + a temporary string as an overlapping copy (-Wrestrict).
    write_file(for_second / "copies_of.txt", bytes_of(std::string(" ").append(second.string()).append(" \t\r\n")));
    EXPECT_EQ(folder_of(second, true), for_second);
    write_file(for_second / "copies_of.txt", bytes_of("\x01garbage\xff"));
    EXPECT_EQ(folder_of(second, true), for_second);
    EXPECT_EQ(record_of(for_second), second.string() + "\n");
}

// The user's own data folder, where the programs keep what the system neither cleans nor empties
// at a reboot: the local application-data folder on Windows, which the system also gives its
// programs as LOCALAPPDATA; elsewhere XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share of HOME, or of the account's home folder in the password database when HOME is
// not set (a service, a cron job, `env -i`), as a login would have set it.
TEST(FileKeeping, TheUsersDataFolderIsTheOneTheSystemNames) {
    fs::path folder;
    std::string why;
#if defined(_WIN32)
    wchar_t expected[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", expected, MAX_PATH), 0u);
    ASSERT_TRUE(velko3::user_data_folder(folder, why)) << why;
    EXPECT_EQ(fs::path(folder).lexically_normal(), fs::path(expected).lexically_normal());
#else
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* old_data = std::getenv("XDG_DATA_HOME");
    const std::string old_data_home = old_data ? old_data : "";
    const passwd* account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    const std::string account_data = std::string(account->pw_dir) + "/.local/share";
    struct Case {
        const char* home;       // null: not set
        const char* data_home;  // null: not set
        const char* folder;
    };
    const Case cases[] = {
        {"/home/player", "/data/player", "/data/player"},
        {"/home/player", nullptr, "/home/player/.local/share"},
        {"/home/player", "relative/data", "/home/player/.local/share"},
        {nullptr, nullptr, account_data.c_str()},
        {"relative/home", nullptr, account_data.c_str()},
    };
    for (const Case& c : cases) {
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        c.data_home ? setenv("XDG_DATA_HOME", c.data_home, 1) : unsetenv("XDG_DATA_HOME");
        folder.clear();
        EXPECT_TRUE(velko3::user_data_folder(folder, why)) << (c.home ? c.home : "no home") << ": " << why;
        EXPECT_EQ(folder, fs::path(c.folder)) << (c.home ? c.home : "no home");
    }
    setenv("HOME", old_home.c_str(), 1);
    old_data ? setenv("XDG_DATA_HOME", old_data_home.c_str(), 1) : unsetenv("XDG_DATA_HOME");
#endif
}
