#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

#include "common/byte_order.hpp"
#include "tests/support/card_checker.hpp"
#include "tests/support/other_process.hpp"
#include "tests/support/small_disk.hpp"
#include "runtime/memory_card.hpp"
#include "tests/support/stdout_capture.hpp"
#include "tests/support/test_files.hpp"

using namespace velko3::runtime;
using velko3::read_u16_le;
using velko3::read_u32_le;
using velko3::test::check_card_image;
using velko3::test::read_file;
using velko3::test::local_time_of;
using velko3::test::ScratchDir;
using velko3::test::set_written;
using velko3::test::written_at;
using velko3::test::stdout_of;
using velko3::test::write_file;
namespace fs = std::filesystem;

namespace {

// A moment in the past for the times files were written: 2025-06-01 10:31:05 UTC.
constexpr std::time_t kSomeMoment = 1748773865;

std::vector<u8> frame_of(const MemoryCard& card, u32 frame) {
    return {card.image.begin() + frame * 128, card.image.begin() + (frame + 1) * 128};
}

u32 state_of(const MemoryCard& card, u32 block) { return read_u32_le(card.image.data() + block * 128); }
u32 link_of(const MemoryCard& card, u32 block) { return read_u16_le(card.image.data() + block * 128 + 8); }

void set_link(MemoryCard& card, u32 block, u16 link) {
    card.image[block * 128 + 8] = static_cast<u8>(link);
    card.image[block * 128 + 9] = static_cast<u8>(link >> 8);
}

std::vector<u8> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a piece of test code prints on standard error.
std::string stderr_of(const std::function<void()>& body) {
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    body();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

#if !defined(_WIN32)
// Run once, by the next card lock taken in this program, at the moment it is asked for: what
// another game or the player does while a game is slow to get its lock.
std::function<void()> while_the_lock_is_asked_for;
// The lock rule of NFS: an exclusive lock only on a descriptor open for writing.
bool locks_as_nfs_does = false;
// Files that another program has open on a share's server, which refuses to have them replaced
// (EBUSY) for as long as it keeps them; and the file moved by each replace so refused.
std::set<std::string> held_open_files;
std::vector<std::string> refused_moves;

// The user's data folder of each test's own, where the copies go that cannot be written beside
// their card: no test writes into the real one, and none finds another's copies there (every
// start names the copies of cards no longer there).
class OwnUserDataFolder : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo& test) override {
        folder_ = fs::temp_directory_path() / ("velko3_user_data_" + std::to_string(getpid()) + "_" + test.name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    }
    void OnTestEnd(const testing::TestInfo&) override { fs::remove_all(folder_); }

private:
    fs::path folder_;
};
const bool own_user_data_folders = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new OwnUserDataFolder);
    return true;
}();

// Where the card's copies go that cannot be written beside it, when it names no spare folder.
fs::path user_copies_root() { return fs::path(std::getenv("XDG_DATA_HOME")) / "velko3" / "Memory Card copies"; }

// The folder of a card's copies under a root of copies' folders: the one whose record names the
// card; empty when there is none.
fs::path copies_folder_for(const fs::path& root, const fs::path& card) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::vector<u8> record = read_file(it->path() / "copies_of.txt");
        if (std::string(record.begin(), record.end()) == fs::absolute(card).lexically_normal().string() + "\n")
            return it->path();
    }
    return {};
}
#endif

// Another program that has the card file open, sharing reading, writing and deleting (a backup
// tool, a sync client): on Windows a handle of the test's own; elsewhere a share's server that
// has it open.
class HeldOpen {
public:
    explicit HeldOpen(fs::path file) : file_(std::move(file)) {}
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    ~HeldOpen() { let_go(); }

    bool hold() {
        if (held_) return true;
#if defined(_WIN32)
        handle_ = CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        held_ = handle_ != INVALID_HANDLE_VALUE;
#else
        held_ = held_open_files.insert(file_.string()).second;
#endif
        return held_;
    }
    void let_go() {
        if (!held_) return;
        held_ = false;
#if defined(_WIN32)
        CloseHandle(handle_);
#else
        held_open_files.erase(file_.string());
#endif
    }
    void hold_if(bool hold_it) {
        if (hold_it) {
            hold();
        } else {
            let_go();
        }
    }

private:
    fs::path file_;
    bool held_ = false;
#if defined(_WIN32)
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

#if !defined(_WIN32)
// Runs the body as on a disk too full for a card: the process's file-size limit, which binds
// root as well, at 4 KB.
void with_a_full_disk(const std::function<void()>& body) {
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit full = old_limit;
    full.rlim_cur = 4096;
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    body();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
}
#endif

// The card's clock and pause, played by the test: each pause moves the clock on by its length
// and, at the pause numbered `act_at_pause`, does what the test asks (another program lets the
// card go).
u64 test_now = 0;
unsigned test_pauses = 0;
unsigned act_at_pause = 0;
std::function<void()> at_that_pause;

u64 test_clock() { return test_now; }

void test_pause(u64 ns) {
    test_now += ns;
    if (++test_pauses == act_at_pause && at_that_pause) at_that_pause();
}

void use_test_clock(MemoryCard& card, unsigned act_at = 0, std::function<void()> act = nullptr) {
    test_now = 1'000'000'000;
    test_pauses = 0;
    act_at_pause = act_at;
    at_that_pause = std::move(act);
    card.clock = test_clock;
    card.pause = test_pause;
}

}  // namespace

#if !defined(_WIN32)
// The card's lock goes through flock, and this definition comes before the C library's: a test
// can act between a game's look at its card path and its lock, as a slow start would let
// another game do, then the lock is taken as the library takes it.
extern "C" int flock(int fd, int operation) noexcept {
    if (std::function<void()> act = std::exchange(while_the_lock_is_asked_for, nullptr)) act();
    if (locks_as_nfs_does && (operation & LOCK_EX) != 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    static const auto library_flock = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
    return library_flock(fd, operation);
}

// Renames go through this definition too: a replace of a file that `held_open_files` holds is
// refused as a share's server refuses it.
extern "C" int rename(const char* from, const char* to) noexcept {
    if (held_open_files.count(to) != 0) {
        refused_moves.push_back(from);
        errno = EBUSY;
        return -1;
    }
    static const auto library_rename =
        reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    return library_rename(from, to);
}
#endif

TEST(MemoryCard, FreshCardLayoutByteForByte) {
    const MemoryCard card;
    ASSERT_EQ(card.image.size(), 131072u);
    std::vector<u8> header(128, 0);
    header[0] = 'M';
    header[1] = 'C';
    header[127] = 0x0E;
    EXPECT_EQ(frame_of(card, 0), header);
    EXPECT_EQ(frame_of(card, 63), header);
    std::vector<u8> directory(128, 0);
    directory[0] = 0xA0;
    directory[8] = directory[9] = 0xFF;
    directory[127] = 0xA0;
    for (u32 f = 1; f <= 15; ++f) EXPECT_EQ(frame_of(card, f), directory) << "frame " << f;
    std::vector<u8> broken(128, 0);
    broken[0] = broken[1] = broken[2] = broken[3] = 0xFF;
    for (u32 f = 16; f <= 35; ++f) EXPECT_EQ(frame_of(card, f), broken) << "frame " << f;
    for (u32 f : {36u, 62u, 64u, 1023u}) EXPECT_EQ(frame_of(card, f), std::vector<u8>(128, 0)) << "frame " << f;
    EXPECT_TRUE(check_card_image(card.image).valid());
    EXPECT_TRUE(card.path.empty());
    EXPECT_FALSE(MemoryCard().save()) << "no file is bound yet";
}

TEST(MemoryCard, LoadTakesOnlyWholeCardImages) {
    ScratchDir dir("card_load");
    MemoryCard formatted;
    formatted.create_file("KEEP", 1);
    std::vector<u8> longer = formatted.image;
    longer.resize(131072 + 500, 0x77);
    std::vector<u8> unformatted = formatted.image;
    unformatted[0] = 'X';
    const std::vector<u8> short_card(formatted.image.begin(), formatted.image.end() - 1);

    struct Case {
        const char* name;
        std::vector<u8> content;
        bool kept;  // the file loads as it is; otherwise it is moved aside
    };
    const Case cases[] = {
        {"card", formatted.image, true},         {"longer", longer, true},
        {"one_byte_short", short_card, false},   {"not_mc", unformatted, false},
        {"empty", {}, false},                    {"text", bytes_of("my notes, not a card"), false},
    };
    for (const Case& c : cases) {
        const fs::path file = dir / (std::string(c.name) + ".mcr");
        write_file(file, c.content);
        MemoryCard card;
        std::string out;
        bool loaded = false;
        out = stdout_of([&] { loaded = card.load(file); });
        EXPECT_TRUE(loaded) << c.name;
        EXPECT_EQ(card.path, file);
        if (c.kept) {
            EXPECT_EQ(card.find_file("KEEP"), 0) << c.name;
            EXPECT_EQ(out, "") << c.name;
            EXPECT_EQ(read_file(file), c.content) << c.name << ": loading alone writes nothing";
            continue;
        }
        const fs::path bad = dir / (std::string(c.name) + ".mcr.bad1");
        EXPECT_EQ(read_file(bad), c.content) << c.name << ": what the user had is kept";
        EXPECT_EQ(read_file(file), MemoryCard().image) << c.name << ": a fresh card replaces it";
        EXPECT_EQ(out, "Memory Card: " + file.string() + " is no card image; kept it as " + bad.string() +
                           " and started a fresh card\n");
    }

    // A second bad file takes the next number; the first copy stays.
    const fs::path file = dir / "text.mcr";
    write_file(file, bytes_of("again"));
    stdout_of([&] { EXPECT_TRUE(MemoryCard().load(file)); });
    EXPECT_EQ(read_file(dir / "text.mcr.bad1"), bytes_of("my notes, not a card"));
    EXPECT_EQ(read_file(dir / "text.mcr.bad2"), bytes_of("again"));
}

TEST(MemoryCard, LoadCreatesMissingFilesAndFailsWhereNoFileCanBe) {
    ScratchDir dir("card_create");
    const fs::path nested = dir / "a" / "b" / "slot.mcr";
    MemoryCard card;
    ASSERT_TRUE(card.load(nested));
    EXPECT_EQ(read_file(nested), MemoryCard().image);
    EXPECT_EQ(names_in(dir / "a" / "b"), (std::vector<std::string>{"slot.mcr", "slot.mcr.lock"}))
        << "the card and its lock file, no temporary file";

    struct Case {
        const char* what;
        std::function<void()> make;
        fs::path card;
        std::string error;  // its start: the system's words follow
    };
    const Case cases[] = {
        {"a folder in the way", [&] { fs::create_directories(dir / "folder.mcr"); }, dir / "folder.mcr",
         "a folder is in the way"},
        {"a file where the folder should be", [&] { write_file(dir / "plain", bytes_of("x")); },
         dir / "plain" / "slot.mcr", "cannot lock it: "},
    };
    for (const Case& c : cases) {
        c.make();
        const std::vector<std::string> before = names_in(dir.path);
        std::string error;
        EXPECT_FALSE(MemoryCard().load(c.card, &error)) << c.what;
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what << ": " << error;
        EXPECT_EQ(names_in(dir.path), before) << c.what << ": nothing is made or moved";
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder.mcr"));
    EXPECT_EQ(read_file(dir / "plain"), bytes_of("x"));
}

// A link at the card path (or a chain of them, absolute or relative) leads to the card: loads
// read it, saves replace it with the temporary file beside it, and the link stays a link.
TEST(MemoryCard, SavesFollowLinksToTheFileTheyName) {
    ScratchDir dir("card_links");
    fs::create_directories(dir / "cards");
    fs::create_directories(dir / "game" / "saves");
    const fs::path real = dir / "cards" / "slot.mcr";
    const fs::path link = dir / "game" / "saves" / "slot.mcr";
    std::error_code ec;
    fs::create_symlink(real, link, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

    const auto only_the_cards = [&] {
        return names_in(dir / "cards") == std::vector<std::string>{"slot.mcr", "slot.mcr.lock"} &&
               names_in(dir / "game" / "saves") == std::vector<std::string>{"slot.mcr"};
    };
    {
        MemoryCard card;
        ASSERT_TRUE(card.load(link)) << "a link to no file yet: the card is made where it points";
        ASSERT_EQ(card.create_file("SAVE", 1), 0);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(read_file(real), card.image) << "the save went to the file the link names";
        EXPECT_TRUE(only_the_cards()) << "the lock file beside the card, no temporary file";
    }

    // A relative link to that link: both stay, the card behind them is updated.
    const fs::path relative = dir / "game" / "relative.mcr";
    fs::create_symlink(fs::path("saves") / "slot.mcr", relative);
    {
        MemoryCard again;
        ASSERT_TRUE(again.load(relative));
        EXPECT_EQ(again.find_file("SAVE"), 0) << "loaded through two links";
        ASSERT_EQ(again.create_file("MORE", 1), 1);
        EXPECT_TRUE(fs::is_symlink(relative) && fs::is_symlink(link));
        EXPECT_EQ(read_file(real), again.image);
        EXPECT_TRUE(only_the_cards());
    }

    // A link to a file that is no card: that file is kept aside beside itself, the link stays.
    write_file(real, bytes_of("notes"));
    stdout_of([&] { EXPECT_TRUE(MemoryCard().load(link)); });
    EXPECT_EQ(read_file(real.string() + ".bad1"), bytes_of("notes"));
    EXPECT_EQ(read_file(real), MemoryCard().image);
    EXPECT_TRUE(fs::is_symlink(link));

    // Links in a loop lead nowhere: the load fails and nothing is made.
    fs::create_symlink("loop_b", dir / "loop_a");
    fs::create_symlink("loop_a", dir / "loop_b");
    std::string error;
    EXPECT_FALSE(MemoryCard().load(dir / "loop_a", &error));
    EXPECT_EQ(error, "a loop of symbolic links");
    EXPECT_TRUE(fs::is_symlink(dir / "loop_a") && fs::is_symlink(dir / "loop_b"));
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"cards", "game", "loop_a", "loop_b"}));
}

// The links are followed once, at the load: the file locked is the file every save replaces, even
// when the link is pointed at another card during play (that card, another game's perhaps, is
// left alone).
TEST(MemoryCard, TheFileHeldIsTheFileSaved) {
    ScratchDir dir("card_repointed");
    const fs::path first = dir / "first.mcr";
    const fs::path other = dir / "other.mcr";
    const fs::path link = dir / "slot.mcr";
    MemoryCard other_card;
    other_card.create_file("OTHER", 1);
    write_file(other, other_card.image);
    std::error_code ec;
    fs::create_symlink(first, link, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

    MemoryCard card;
    ASSERT_TRUE(card.load(link));
    EXPECT_EQ(card.held_file, first);
    fs::remove(link);
    fs::create_symlink(other, link);
    ASSERT_EQ(card.create_file("MINE", 1), 0);
    EXPECT_TRUE(card.unsaved_reason.empty());
    EXPECT_EQ(read_file(first), card.image) << "the save went to the card held";
    EXPECT_EQ(read_file(other), other_card.image) << "the card the link names now is untouched";
    EXPECT_EQ(fs::read_symlink(link), other);
}

#if !defined(_WIN32)
// A FIFO or a device at the card path (or behind a link there) is refused before anything is
// opened, and left as it is: a FIFO's open would wait for a writer for ever, and a save would
// put a file in a device's place. The device is a node of its own in the scratch folder, so a
// failed refusal replaces nothing the system needs.
TEST(MemoryCard, LoadRefusesFifosAndDevices) {
    ScratchDir dir("card_special");
    const fs::path fifo = dir / "slot.mcr";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = dir / "link.mcr";
    fs::create_symlink(fifo, link);
    std::vector<fs::path> paths = {fifo, link};
    const fs::path device = dir / "null.mcr";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) paths.push_back(device);
    const std::vector<std::string> before = names_in(dir.path);
    for (const fs::path& path : paths) {
        MemoryCard card;
        std::string error;
        EXPECT_FALSE(card.load(path, &error)) << path;
        EXPECT_EQ(error, "not a regular file") << path;
        EXPECT_FALSE(card.lock.held());
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(link));
    if (paths.size() == 3) {
        EXPECT_TRUE(fs::is_character_file(device));
    }
    EXPECT_EQ(names_in(dir.path), before) << "nothing else made";
}
#endif

// One card, one game: the card stays held from its load on, through every save (each of which
// puts a new file in the card's place), until the card is let go.
TEST(MemoryCard, ACardIsHeldByOneCardAlone) {
    ScratchDir dir("card_held");
    const fs::path file = dir / "slot.mcr";
    std::optional<MemoryCard> first(std::in_place);
    ASSERT_TRUE(first->load(file));
    ASSERT_EQ(first->create_file("FIRST", 1), 0);
    std::vector<fs::path> paths = {file};
    std::error_code ec;
    fs::create_symlink(file, dir / "link.mcr", ec);
    if (!ec) paths.push_back(dir / "link.mcr");
    for (const fs::path& path : paths) {
        MemoryCard second;
        std::string error;
        EXPECT_FALSE(second.load(path, &error)) << path;
        EXPECT_EQ(error, "in use by another game") << path;
        EXPECT_FALSE(second.lock.held());
        ASSERT_EQ(first->create_file("AGAIN", 1), 1) << "the holder saves on";
        ASSERT_TRUE(first->delete_file("AGAIN"));
    }
    EXPECT_EQ(read_file(file), first->image);

    first.reset();
    MemoryCard second;
    ASSERT_TRUE(second.load(file)) << "let go, the card can be taken";
    EXPECT_EQ(second.find_file("FIRST"), 0);
}

// Temporary files that a game killed while saving left beside its card are removed by the next
// load that holds the card; a load that finds the card held removes nothing, since the holder
// may be writing one.
TEST(MemoryCard, TemporariesOfKilledGamesAreRemovedByTheNextHolder) {
    ScratchDir dir("card_left");
    const fs::path file = dir / "slot.mcr";
    const std::vector<std::string> left = {"slot.mcr.tmp", "slot.mcr.tmp-4242-1", "slot.mcr.tmp-77-1093"};
    const std::vector<std::string> others = {"other.mcr.tmp-4242-1", "slot.mcr.tmp-notes", "slot.mcr.tmpx"};
    {
        MemoryCard holder;
        ASSERT_TRUE(holder.load(file));
        for (const std::string& name : left) write_file(dir / name, bytes_of("half a card"));
        for (const std::string& name : others) write_file(dir / name, bytes_of("not ours"));
        std::string error;
        EXPECT_FALSE(MemoryCard().load(file, &error));
        for (const std::string& name : left) EXPECT_TRUE(fs::exists(dir / name)) << name << ": the holder's";
    }
    MemoryCard next;
    ASSERT_TRUE(next.load(file));
    std::vector<std::string> expected = others;
    expected.push_back("slot.mcr");
    expected.push_back("slot.mcr.lock");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path), expected);
}

#if !defined(_WIN32)
// What is at the card path is decided once the lock is held, not when the game first looked:
// whatever happened there while the game waited for its lock (another game made the card and
// saved on it, then ended; the player put a file there or took the card away) is what it finds.
TEST(MemoryCard, WhatIsAtThePathIsDecidedOnceTheLockIsHeld) {
    MemoryCard with_save;
    with_save.create_file("KEEP", 1);
    struct Case {
        const char* what;
        bool card_at_first;  // a card is there when the game first looks
        std::function<void(const fs::path&)> meanwhile;  // while the game waits for its lock
        bool loaded;
        std::string error;  // the load's refusal
        std::string err;    // standard error, with <card> for the card's path
        bool keeps;         // the card in memory holds KEEP
        std::optional<std::vector<u8>> file;        // the card file afterwards; none: a fresh card
        std::optional<std::vector<u8>> kept_aside;  // "<card>.bad1"
    };
    const std::vector<u8> notes = bytes_of("my notes, not a card");
    const Case cases[] = {
        {"another game made the card, saved on it and ended", false,
         [](const fs::path& card) {
             MemoryCard first;
             ASSERT_TRUE(first.load(card));
             ASSERT_EQ(first.create_file("KEEP", 1), 0);
         },
         true, "", "", true, with_save.image, std::nullopt},
        {"a file that is no card was put there", false, [&](const fs::path& card) { write_file(card, notes); }, true,
         "", "", false, std::nullopt, notes},
        {"a read-only card was put there", false,
         [&](const fs::path& card) {
             write_file(card, with_save.image);
             fs::permissions(card, fs::perms::owner_read | fs::perms::group_read);
         },
         true, "", "[WARN] Memory Card is read-only, this run's saves go to a copy beside it: <card>\n", true,
         with_save.image,
         std::nullopt},
        {"the card was taken away", true, [](const fs::path& card) { fs::remove(card); }, true, "", "", false,
         std::nullopt, std::nullopt},
        {"a FIFO was put there", false, [](const fs::path& card) { ASSERT_EQ(mkfifo(card.c_str(), 0600), 0); },
         false, "not a regular file", "", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        ScratchDir dir("card_race");
        const fs::path file = dir / "slot.mcr";
        if (c.card_at_first) write_file(file, with_save.image);
        while_the_lock_is_asked_for = [&] { c.meanwhile(file); };
        MemoryCard card;
        bool loaded = false;
        std::string error;
        const std::string err = stderr_of([&] { stdout_of([&] { loaded = card.load(file, &error); }); });
        while_the_lock_is_asked_for = nullptr;
        EXPECT_EQ(loaded, c.loaded) << c.what << ": " << error;
        EXPECT_EQ(error, c.error) << c.what;
        std::string expected_err = c.err;
        if (const auto at = expected_err.find("<card>"); at != std::string::npos)
            expected_err.replace(at, 6, file.string());
        EXPECT_EQ(err, expected_err) << c.what;
        if (!c.loaded) {
            EXPECT_TRUE(fs::is_fifo(file)) << c.what << ": left as it is";
            continue;
        }
        EXPECT_EQ(card.find_file("KEEP"), c.keeps ? 0 : -1) << c.what;
        EXPECT_EQ(read_file(file), c.file.value_or(MemoryCard().image)) << c.what;
        if (c.kept_aside) {
            EXPECT_EQ(read_file(file.string() + ".bad1"), *c.kept_aside) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(file.string() + ".bad1")) << c.what;
        }
    }
}
#endif

// A failed save leaves the card file as it was and no temporary file; the first failure after a
// success prints one line, later ones print nothing, and `unsaved_reason` says the file is
// behind until a save succeeds. Such a cause (here a folder put where the card file was, which
// no user, root included, can replace with a file) is no other program's moment: the one line
// comes at once, and a copy beside the card keeps the image from then on, brought up to date by
// every later save, until the card file holds it and the copy goes.
TEST(MemoryCard, AFailedSaveIsSaidOnceUntilASaveSucceeds) {
    ScratchDir dir("card_save");
    const fs::path file = dir / "slot.mcr";
    MemoryCard card;
    ASSERT_TRUE(card.load(file));
    ASSERT_EQ(card.create_file("ONE", 2), 0);
    EXPECT_EQ(read_file(file), card.image) << "create saves";
    EXPECT_TRUE(card.unsaved_reason.empty());

    const std::string warning_start = "[WARN] Failed to save Memory Card: " + file.string() + " (";
    const auto block = [&] {
        fs::remove(file);
        fs::create_directories(file / "in_the_way");
    };
    const auto unblock = [&] { fs::remove_all(file); };
    struct Step {
        const char* what;
        std::function<void()> before;
        bool saved;
        bool said;
    };
    const Step steps[] = {
        {"the first failure", block, false, true},
        {"a second failure", [] {}, false, false},
        {"a third", [] {}, false, false},
        {"a save that succeeds", unblock, true, false},
        {"a failure after it", block, false, true},
        {"and the next", [] {}, false, false},
        {"saved again", unblock, true, false},
    };
    u32 files = 1;
    for (const Step& s : steps) {
        s.before();
        const std::string name = std::string("F").append(std::to_string(files++));
        bool saved = false;
        const std::string err = stderr_of([&] {
            ASSERT_GE(card.create_file(name, 1), 0) << s.what << ": the card in memory takes it";
            stdout_of([&] { saved = card.save(); });
        });
        EXPECT_EQ(saved, s.saved) << s.what;
        const fs::path copy = dir / "slot.unsaved1.mcr";
        if (s.said) {
            EXPECT_EQ(err.substr(0, warning_start.size()), warning_start) << s.what << ": " << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << s.what << ": " << err;
            const std::string end =
                "; trying again while the game runs, and this run's card is kept as " + copy.string() + " until then\n";
            ASSERT_GE(err.size(), end.size()) << s.what;
            EXPECT_EQ(err.substr(err.size() - end.size()), end) << s.what;
        } else {
            EXPECT_EQ(err, "") << s.what;
        }
        EXPECT_EQ(card.unsaved_reason.empty(), s.saved) << s.what;
        if (s.saved) {
            EXPECT_EQ(read_file(file), card.image) << s.what;
            EXPECT_FALSE(fs::exists(copy)) << s.what;
        } else {
            EXPECT_EQ(read_file(copy), card.image) << s.what << ": the copy holds this save too";
        }
        for (const std::string& entry : names_in(dir.path)) {
            EXPECT_EQ(entry.find(".tmp"), std::string::npos) << s.what << ": " << entry << " is left";
        }
    }
}

#if !defined(_WIN32)
// A save whose write fails part way (here the process's file-size limit, which binds root as
// well) keeps the old card file whole and removes its temporary.
TEST(MemoryCard, AWriteThatFailsKeepsTheOldCard) {
    ScratchDir dir("card_short");
    const fs::path file = dir / "slot.mcr";
    MemoryCard card;
    ASSERT_TRUE(card.load(file));
    ASSERT_EQ(card.create_file("ONE", 1), 0);
    const std::vector<u8> before = read_file(file);

    s32 created = -1;
    std::string err;
    with_a_full_disk([&] { err = stderr_of([&] { created = card.create_file("TWO", 1); }); });

    EXPECT_EQ(created, 1);
    const fs::path elsewhere = copies_folder_for(user_copies_root(), file);
    ASSERT_FALSE(elsewhere.empty());
    EXPECT_EQ(err, "[WARN] Failed to save Memory Card: " + file.string() +
                       " (File too large); trying again while the game runs (and a copy beside it failed too: File "
                       "too large; one in " + elsewhere.string() + " too: File too large)\n");
    EXPECT_EQ(card.unsaved_reason, "File too large");
    EXPECT_EQ(read_file(file), before) << "the old card, whole";
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"slot.mcr", "slot.mcr.lock"}));
    stdout_of([&] { EXPECT_TRUE(card.save()); });
    EXPECT_EQ(read_file(file), card.image);
}

// The permissions the player gave the card file stay with it across saves.
TEST(MemoryCard, SavesKeepTheCardFilesPermissions) {
    ScratchDir dir("card_mode");
    const fs::path file = dir / "slot.mcr";
    write_file(file, MemoryCard().image);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    MemoryCard card;
    ASSERT_TRUE(card.load(file));
    ASSERT_EQ(card.create_file("ONE", 1), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(file), card.image);
}
#endif

// A card file without write permission (the read-only attribute on Windows) is never replaced:
// one line says so at the load, and its file, content and permissions, stays as the player left
// it. The run's saves go to a copy beside it, named at the first save and at the end, where
// `finish_saving` answers for the copy. Permission given back, the next save writes the card and
// the copy goes. Root may write any file, so the card looks at the permission bits itself.
TEST(MemoryCard, AReadOnlyCardIsNeverReplaced) {
    ScratchDir dir("card_read_only");
    MemoryCard saved;
    saved.create_file("KEEP", 1);
    struct Case {
        const char* what;
        std::vector<u8> content;
        bool card;
    };
    const Case cases[] = {{"a card", saved.image, true}, {"a file that is no card", bytes_of("notes"), false}};
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const Case& c : cases) {
        const fs::path file = dir / (std::string(c.card ? "card" : "notes") + ".mcr");
        write_file(file, c.content);
        fs::permissions(file, read_only);
        MemoryCard card;
        bool loaded = false;
        std::string out;
        const std::string err = stderr_of([&] { out = stdout_of([&] { loaded = card.load(file); }); });
        ASSERT_TRUE(loaded) << c.what;
        EXPECT_EQ(err, "[WARN] Memory Card is read-only, this run's saves go to a copy beside it: " + file.string() +
                           "\n")
            << c.what;
        EXPECT_EQ(out, "") << c.what;
        EXPECT_EQ(card.find_file("KEEP"), c.card ? 0 : -1) << c.what;
        const fs::path copy = dir / (std::string(c.card ? "card" : "notes") + ".unsaved1.mcr");
        std::string said = stdout_of([&] { EXPECT_FALSE(card.save()) << c.what; });  // a file closed after reading
        EXPECT_EQ(said, "") << c.what;
        EXPECT_FALSE(fs::exists(copy)) << c.what << ": nothing to keep yet";
        EXPECT_TRUE(card.finish_saving()) << c.what;
        const std::string later = stderr_of([&] {
            said = stdout_of([&] {
                EXPECT_GE(card.create_file("NEW", 1), 0) << c.what;
                EXPECT_FALSE(card.save()) << c.what;
            });
        });
        EXPECT_EQ(later, "") << c.what << ": warned once, at the load";
        EXPECT_EQ(said, "Memory Card not written in this run: " + file.string() +
                            " (the card file is read-only); this run's card is kept as " + copy.string() + "\n")
            << c.what;
        EXPECT_EQ(card.unsaved_reason, "the card file is read-only") << c.what;
        EXPECT_EQ(card.unsaved_text(),
                  "not written in this run (the card file is read-only); this run's card is kept as " + copy.string())
            << c.what << ": no save was tried on the file";
        EXPECT_EQ(read_file(file), c.content) << c.what;
        EXPECT_EQ(read_file(copy), card.image) << c.what;
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                      ~fs::perms::others_exec,
                  read_only)
            << c.what;
        EXPECT_FALSE(fs::exists(file.string() + ".bad1")) << c.what << ": not moved aside either";
        bool kept = false;
        const std::string end = stderr_of([&] { kept = card.finish_saving(); });
        EXPECT_TRUE(kept) << c.what;
        EXPECT_EQ(end, "[WARN] Memory Card could not be saved: " + file.string() +
                           " (the card file is read-only); this run's card is kept as " + copy.string() + "\n")
            << c.what;

        fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
        stdout_of([&] { EXPECT_TRUE(card.save()) << c.what; });
        EXPECT_EQ(read_file(file), card.image) << c.what;
        EXPECT_TRUE(card.unsaved_reason.empty()) << c.what;
        EXPECT_FALSE(fs::exists(copy)) << c.what;
    }
}

// A card whose lock file cannot be made (here a folder holds its name) cannot be held: a card
// that is there plays with one line, its file is never written, and the run's saves go to a copy
// beside it; a card that would have to be made fails to load.
TEST(MemoryCard, ACardThatCannotBeLockedIsNotWritten) {
    ScratchDir dir("card_unlockable");
    const fs::path file = dir / "slot.mcr";
    MemoryCard saved;
    saved.create_file("KEEP", 1);
    write_file(file, saved.image);
    fs::create_directories(dir / "slot.mcr.lock");
    MemoryCard card;
    bool loaded = false;
    const std::string err = stderr_of([&] { loaded = card.load(file); });
    ASSERT_TRUE(loaded);
    const std::string start =
        "[WARN] Memory Card cannot be locked, this run's saves go to a copy beside it: " + file.string() + " (";
    ASSERT_EQ(err.substr(0, start.size()), start) << err;
    const std::string lock_error = err.substr(start.size(), err.size() - start.size() - 2);  // without ")\n"
    EXPECT_EQ(card.find_file("KEEP"), 0);
    EXPECT_EQ(stderr_of([&] { stdout_of([&] { EXPECT_GE(card.create_file("NEW", 1), 0); }); }), "");
    EXPECT_EQ(card.unsaved_reason, "the card cannot be locked: " + lock_error) << "what the warning said";
    EXPECT_EQ(read_file(file), saved.image);
    EXPECT_EQ(read_file(dir / "slot.unsaved1.mcr"), card.image) << "the saves are beside the card";
    EXPECT_TRUE(card.saves_pending());

    fs::create_directories(dir / "new.mcr.lock");
    std::string error;
    EXPECT_FALSE(MemoryCard().load(dir / "new.mcr", &error));
    EXPECT_EQ(error.substr(0, 16), "cannot lock it: ") << error;
    EXPECT_FALSE(fs::exists(dir / "new.mcr"));
}

#if !defined(_WIN32)
// A card file the player cannot read (no read permission bit: root could read it all the same,
// so the bits are looked at) is neither moved aside nor replaced: one line says why, the game
// plays on a fresh card, and the file stays as it was, even once it can be read again, since
// nothing of what it holds is in memory. The run's saves go to a copy beside it, a blank card
// with them only, which its name, the end's warning and the summary say; the next start names it
// as such, and warns off putting it in the card's place, which would lose the card's saves.
TEST(MemoryCard, ACardThatCannotBeReadIsLeftAsItIs) {
    ScratchDir dir("card_unreadable");
    MemoryCard saved;
    saved.create_file("KEEP", 1);
    struct Case {
        const char* name;
        mode_t mode;
    };
    for (const Case& c : {Case{"mode 0200", 0200}, Case{"mode 0000", 0000}}) {
        const char* const name = c.name;
        const mode_t mode = c.mode;
        const fs::path file = dir / (std::string(name) + ".mcr");
        const fs::path copy = dir / (std::string(name) + ".blankstart1.mcr");
        write_file(file, saved.image);
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        {
            MemoryCard card;
            bool loaded = false;
            std::string out;
            const std::string err = stderr_of([&] { out = stdout_of([&] { loaded = card.load(file); }); });
            ASSERT_TRUE(loaded) << name;
            const std::string warning =
                "Memory Card cannot be read, this run plays on a blank card and its saves go to a copy beside it: " +
                file.string() + " (Permission denied)";
            EXPECT_EQ(err, "[WARN] " + warning + "\n") << name;
            EXPECT_EQ(out, "") << name;
            ASSERT_EQ(card.untold.size(), 1u) << name;
            EXPECT_EQ(notice_line(card.untold[0]), warning) << name;
            EXPECT_EQ(card.warning_count, 1u) << name;
            EXPECT_EQ(card.image, MemoryCard().image) << name << ": a fresh card in memory";

            const std::string later =
                stderr_of([&] { stdout_of([&] { EXPECT_EQ(card.create_file("NEW", 1), 0) << name; }); });
            EXPECT_EQ(later, "") << name << ": said once, at the load";
            EXPECT_EQ(card.unsaved_reason, "the card file cannot be read: Permission denied") << name;
            ASSERT_EQ(chmod(file.c_str(), 0644), 0);
            stdout_of([&] { EXPECT_FALSE(card.save()) << name << ": readable now, but what it holds was never read"; });
            EXPECT_EQ(read_file(copy), card.image) << name;
            const std::string blank_note = ", a blank card with this run's saves only, not what the card file holds";
            const std::string end = stderr_of([&] { EXPECT_TRUE(card.finish_saving()) << name; });
            EXPECT_EQ(end, "[WARN] Memory Card could not be saved: " + file.string() +
                               " (the card file cannot be read: Permission denied); this run's card is kept as " +
                               copy.string() + blank_note + "\n")
                << name;
            EXPECT_EQ(card.unsaved_text(), "not written in this run (the card file cannot be read: Permission denied); "
                                           "this run's card is kept as " + copy.string() + blank_note)
                << name;
        }
        EXPECT_EQ(read_file(file), saved.image) << name;
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
        EXPECT_FALSE(fs::exists(file.string() + ".bad1")) << name << ": not moved aside";

        MemoryCard next;
        set_written(copy, kSomeMoment);
        const std::string told = stdout_of([&] { ASSERT_TRUE(next.load(file)) << name; });
        EXPECT_EQ(told, "Memory Card has copies beside it that hold one earlier run's saves on a blank card: " +
                            file.string() + " (" + copy.filename().string() + ", written " + local_time_of(kSomeMoment) +
                            "); each lacks the card's other saves, which putting one in the card's place would lose\n")
            << name;
        EXPECT_EQ(next.find_file("KEEP"), 0) << name << ": the card as it was";
    }
}
#endif

// A lock asks only to read its lock file: one that is read-only (on Windows the read-only
// attribute), or that another user made, locks all the same. Root may write any file, so there
// the game runs as another user on a lock file that root made.
TEST(MemoryCard, ALockFileThatCannotBeWrittenLocks) {
    ScratchDir dir("card_lock_read_only");
    const fs::path file = dir / "slot.mcr";
    const fs::path lock_file = dir / "slot.mcr.lock";
    write_file(file, MemoryCard().image);
    write_file(lock_file, {});
    // Loads the card and saves a file on it; the exit code says what failed.
    const auto play = [&] {
        MemoryCard card;
        if (!card.load(file) || !card.lock.held()) return 1;
        if (card.warning_count != 0) return 2;
        if (card.create_file("SAVED", 1) != 0 || !card.save()) return 3;
        return 0;
    };
#if defined(_WIN32)
    ASSERT_TRUE(SetFileAttributesW(lock_file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(play(), 0);
    SetFileAttributesW(lock_file.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.path.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod(lock_file.c_str(), 0644), 0);  // root's
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(setgid(kNobody) == 0 && setuid(kNobody) == 0 ? play() : 4);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        ASSERT_EQ(chmod(lock_file.c_str(), 0444), 0);
        EXPECT_EQ(play(), 0);
    }
#endif
    MemoryCard after;
    ASSERT_TRUE(after.load(file));
    EXPECT_EQ(after.find_file("SAVED"), 0);
}

namespace {

// Steps the game's frames 10 ms apart on the test clock from `from_s` to `to_s` seconds, doing
// what `at` asks at its moments and `each_frame` before every frame's try; the time the card file
// came to hold every save, or 0 when it did not.
struct Moment {
    double at_s;
    std::function<void()> act;
};
double frames_until_landed(MemoryCard& card, double from_s, double to_s, const std::vector<Moment>& moments,
                           const std::function<void()>& each_frame = nullptr) {
    const auto step_of = [](double s) { return static_cast<u64>(std::llround(s * 100)); };
    const u64 start = test_now;
    for (u64 step = step_of(from_s); step <= step_of(to_s); ++step) {
        test_now = start + step * 10'000'000ull;
        for (const Moment& m : moments)
            if (step_of(m.at_s) == step) m.act();
        if (each_frame) each_frame();
        stdout_of([&] { card.keep_trying_to_save(); });
        if (card.unsaved_reason.empty()) return static_cast<double>(step) / 100;
    }
    return 0;
}

}  // namespace

#if !defined(_WIN32)
// A save that fails for a while (here the disk is full for a moment: the process's file-size
// limit, which binds root as well) is not the end of it: the image is written again at later
// frames, no more often than the retry interval (twice as long after a second failure of the
// same cause) and without a word more, until it reaches the file, and then one line says it did.
TEST(MemoryCard, AnImageOffItsFileIsWrittenAgainWhileTheGameRuns) {
    ScratchDir dir("card_retry");
    const fs::path file = dir / "slot.mcr";
    MemoryCard card;
    ASSERT_TRUE(card.load(file));
    use_test_clock(card);
    const std::vector<u8> before = read_file(file);

    std::string err;
    with_a_full_disk([&] {
        err = stderr_of([&] { EXPECT_EQ(card.create_file("SAVE", 1), 0); });
        test_now += kCardRetryNs;
        err += stderr_of([&] { card.keep_trying_to_save(); });  // the disk is still full
    });
    EXPECT_EQ(err, "[WARN] Failed to save Memory Card: " + file.string() +
                       " (File too large); trying again while the game runs (and a copy beside it failed too: File "
                       "too large; one in " + copies_folder_for(user_copies_root(), file).string() +
                       " too: File too large)\n");
    EXPECT_EQ(read_file(file), before);

    struct Frame {
        u64 after_ns;
        bool written;
    };
    const Frame frames[] = {{0, false}, {2 * kCardRetryNs - 1, false}, {1, true}};
    for (const Frame& f : frames) {
        test_now += f.after_ns;
        std::string out;
        err = stderr_of([&] { out = stdout_of([&] { card.keep_trying_to_save(); }); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(read_file(file) == card.image, f.written) << f.after_ns;
        EXPECT_EQ(out, f.written ? "Memory Card saved after all: " + file.string() + "\n" : "") << f.after_ns;
    }
    EXPECT_TRUE(card.unsaved_reason.empty());
    test_now += kCardRetryNs;
    EXPECT_EQ(stdout_of([&] { card.keep_trying_to_save(); }), "") << "nothing left to write";
}

// Retries of a cause that repeats back off: after 0.25 s, then twice as long each time, up to
// 4 s between two tries; a new cause starts over at 0.25 s. Each case frees the file at a moment
// between two tries and finds the save landing at the next try, not before: tries at 0.25,
// 0.75, 1.75, 3.75, 7.75 and 11.75 s after the failed save.
TEST(MemoryCard, RetriesBackOffWhileTheCauseRepeats) {
    ScratchDir dir("card_backoff");
    const fs::path file = dir / "slot.mcr";
    const auto block = [&] {
        fs::remove(file);
        fs::create_directories(file / "in_the_way");
    };
    const auto unblock = [&] { fs::remove_all(file); };
    const auto read_only_file = [&] {
        fs::remove_all(file);
        write_file(file, MemoryCard().image);
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    };
    const auto writable = [&] { fs::permissions(file, fs::perms::owner_write, fs::perm_options::add); };
    struct Case {
        const char* what;
        std::vector<Moment> moments;
        double landed_s;
    };
    const Case cases[] = {
        {"freed at 5 s: the try at 7.75 s", {{5.0, unblock}}, 7.75},
        {"freed at 9 s: 4 s at most between tries", {{9.0, unblock}}, 11.75},
        {"the cause changes at 2.5 s: tries at 3.75, 4.0 and 4.5 s", {{2.5, read_only_file}, {4.2, writable}}, 4.5},
    };
    for (const Case& c : cases) {
        MemoryCard card;
        ASSERT_TRUE(card.load(file)) << c.what;
        use_test_clock(card);
        card.spare_folder = dir / "spare";
        block();
        stderr_of([&] { stdout_of([&] { ASSERT_GE(card.create_file(c.what, 1), 0) << c.what; }); });
        ASSERT_FALSE(card.unsaved_reason.empty()) << c.what;
        EXPECT_DOUBLE_EQ(frames_until_landed(card, 0.01, 30, c.moments), c.landed_s) << c.what;
        EXPECT_EQ(read_file(file), card.image) << c.what;
        fs::remove_all(dir / "spare");
    }
}
#endif

// At the end of a run an image that still cannot reach its file (here a folder was put in its
// place) stays in its copy beside the card, made at the failure under the first free name and
// brought up to date since, and a warning says where; the card path is left as it is. Without a
// failed save there is nothing to do.
TEST(MemoryCard, AtTheEndAnImageThatCannotReachItsFileIsKeptBesideIt) {
    ScratchDir dir("card_kept_beside");
    const fs::path file = dir / "slot.mcr";
    MemoryCard card;
    ASSERT_TRUE(card.load(file));
    use_test_clock(card);
    EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(card.finish_saving()); }), "");
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"slot.mcr", "slot.mcr.lock"}));

    write_file(dir / "slot.unsaved1.mcr", bytes_of("an earlier run's"));
    fs::remove(file);
    fs::create_directories(file / "in_the_way");
    const fs::path beside = dir / "slot.unsaved2.mcr";
    stderr_of([&] { EXPECT_EQ(card.create_file("SAVE", 1), 0); });
    EXPECT_EQ(card.copy.path, beside);
    EXPECT_EQ(card.create_file("MORE", 1), 1);
    EXPECT_EQ(read_file(beside), card.image) << "brought up to date";
    std::string out;
    bool kept = false;
    const std::string err = stderr_of([&] { out = stdout_of([&] { kept = card.finish_saving(); }); });
    EXPECT_TRUE(kept);
    EXPECT_EQ(out, "") << "nothing to wait for";
    EXPECT_EQ(test_pauses, 0u);
    const std::string warning = "Memory Card could not be saved: " + file.string() + " (" + card.unsaved_reason +
                                "); this run's card is kept as " + beside.string();
    EXPECT_EQ(err, "[WARN] " + warning + "\n");
    EXPECT_EQ(notice_line(card.untold.back()), warning);
    EXPECT_EQ(read_file(beside), card.image);
    EXPECT_EQ(read_file(dir / "slot.unsaved1.mcr"), bytes_of("an earlier run's"));
    EXPECT_TRUE(fs::is_directory(file / "in_the_way"));
}

// Copies of earlier runs' saves beside the card are named at every start, with when each was
// written, newest first, and nothing removes them; names that only look like one are no copy of
// this card. A copy older than the card's last write (a later run's saves reached the card) lacks
// those saves: its line says so and gives no advice that would lose them.
TEST(MemoryCard, CopiesOfEarlierRunsAreNamedNewestFirstAndTheOlderOnesAsSuch) {
    ScratchDir dir("card_copies_told");
    const fs::path file = dir / "slot.mcr";
    std::string out = stdout_of([&] { ASSERT_TRUE(MemoryCard().load(file)); });
    EXPECT_EQ(out, "") << "none yet";
    for (const char* name : {"slot.unsaved3.mcr", "slot.unsaved1.mcr", "slot.unsaved.mcr", "slot.unsaved0.mcr",
                             "slot.unsavedx.mcr", "other.unsaved1.mcr", "slot.unsaved1.mcr.tmp"})
        write_file(dir / name, MemoryCard().image);
    const std::time_t card_at = kSomeMoment;
    const std::time_t first_at = kSomeMoment + 600;    // slot.unsaved1.mcr
    const std::time_t second_at = kSomeMoment + 3600;  // slot.unsaved3.mcr
    set_written(dir / "slot.unsaved1.mcr", first_at);
    set_written(dir / "slot.unsaved3.mcr", second_at);
    const std::string card = file.string();
    const std::string first = "slot.unsaved1.mcr, written " + local_time_of(first_at);
    const std::string second = "slot.unsaved3.mcr, written " + local_time_of(second_at);
    const std::string newer = "Memory Card has copies of earlier runs' saves beside it: " + card + " (";
    const std::string newer_rest = "); to play on from one, give it the card's name in place of the card\n";
    const std::string older = "Memory Card has copies of earlier runs' saves beside it that are older than the card: " +
                              card + " (";
    const std::string older_rest = "); the card has saves made after each, which putting one in its place would lose\n";
    struct Start {
        const char* what;
        std::time_t card_written;  // 0: as the run before left it
        bool saves;                // the run saves on the card
        std::string told;
    };
    const Start starts[] = {
        {"both newer than the card", card_at, false, newer + second + "; " + first + newer_rest},
        {"a start that saved nothing", 0, false, newer + second + "; " + first + newer_rest},
        {"the card written between them", first_at + 60, false,
         newer + second + newer_rest + older + first + older_rest},
        {"the card written after both", 0, true, newer + second + newer_rest + older + first + older_rest},
        {"the next start", 0, false, older + second + "; " + first + older_rest},
    };
    for (const Start& s : starts) {
        if (s.card_written != 0) set_written(file, s.card_written);
        MemoryCard card_in_play;
        out = stdout_of([&] { ASSERT_TRUE(card_in_play.load(file)); });
        EXPECT_EQ(out, s.told) << s.what;
        if (s.saves) {
            ASSERT_GE(card_in_play.create_file("SAVE", 1), 0) << s.what;
        }
        EXPECT_TRUE(card_in_play.finish_saving()) << s.what;
    }
    EXPECT_EQ(read_file(dir / "slot.unsaved1.mcr"), MemoryCard().image);
    EXPECT_EQ(read_file(dir / "slot.unsaved3.mcr"), MemoryCard().image);
}

#if !defined(_WIN32)
// A disk too full for the card is too full for a copy beside it: the run's saves are kept in the
// user's own data folder, which the system does not clean (not the folder for temporary files),
// in a folder of the card's own whose record names the card, and the warnings name it and why.
// Every later start of the card names the copy there, and, since the card's folder still has no
// room for a copy, how to play on from it all the same. The card's folder is a small disk of its
// own, with room for the card alone.
TEST(MemoryCard, AFullDiskKeepsTheSavesInTheUsersOwnFolder) {
    ScratchDir dir("card_full_disk");
    const fs::path disk = dir / "disk";
    const fs::path temporary_files = dir / "tmp";
    fs::create_directories(temporary_files);
    const auto result = velko3::test::run_on_a_small_disk(disk, 160 * 1024, [&] {
        setenv("TMPDIR", temporary_files.c_str(), 1);
        const fs::path file = disk / "slot.mcr";
        std::optional<MemoryCard> card(std::in_place);
        if (!card->load(file)) return false;
        const std::string note = " (a copy beside the card failed: No space left on device)";
        std::string err = stderr_of([&] { EXPECT_EQ(card->create_file("SAVE", 1), 0); });
        const fs::path folder = copies_folder_for(user_copies_root(), file);
        EXPECT_EQ(folder.parent_path(), user_copies_root());
        EXPECT_EQ(folder.filename().string().substr(0, 9), "slot.mcr-") << folder;
        const fs::path kept = folder / "slot.unsaved1.mcr";
        EXPECT_EQ(err, "[WARN] Failed to save Memory Card: " + file.string() +
                           " (No space left on device); trying again while the game runs, and this run's card is "
                           "kept as " + kept.string() + note + " until then\n");
        bool saved = false;
        err = stderr_of([&] { saved = card->finish_saving(); });
        EXPECT_TRUE(saved);
        EXPECT_EQ(err, "[WARN] Memory Card could not be saved: " + file.string() +
                           " (No space left on device); this run's card is kept as " + kept.string() + note + "\n");
        EXPECT_EQ(card->unsaved_text(), "not current, the last save failed (No space left on device); this run's card is "
                                        "kept as " + kept.string() + note);
        EXPECT_EQ(read_file(kept), card->image);
        const std::vector<u8> saves = card->image;
        card.reset();
        EXPECT_EQ(names_in(disk), (std::vector<std::string>{"slot.mcr", "slot.mcr.lock"})) << "no half copy";
        EXPECT_EQ(names_in(temporary_files), std::vector<std::string>{}) << "nothing in the folder for temporary files";

        for (int start = 0; start < 2; ++start) {
            MemoryCard next;
            const std::string out = stdout_of([&] { EXPECT_TRUE(next.load(file)); });
            EXPECT_EQ(out, "Memory Card has copies of earlier runs' saves kept elsewhere: " + file.string() + " (" +
                               kept.string() + ", written " + local_time_of(written_at(kept)) +
                               "); the card's folder cannot take one now (No space left on device), so to play on "
                               "from one, give the game a data folder that can (or make room in this one), then put "
                               "the copy in the card's place under the card's name\n")
                << "start " << start;
            EXPECT_EQ(next.find_file("SAVE"), -1) << "the card as it was";
        }
        EXPECT_EQ(read_file(kept), saves) << "nothing removes a kept copy";
        return !testing::Test::HasFailure();
    });
    if (result == velko3::test::SmallDisk::not_here) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(result, velko3::test::SmallDisk::passed);
}
#endif

#if !defined(_WIN32)
// Cards in a place that takes no new file (a read-only share or mount, a folder the player may
// not write, such as a game folder under Program Files) keep their saves in the user's own data
// folder, and say so from the start: the load's warning names where the copy goes, the first save
// and the end name the copy. Two cards of one name keep their copies apart, each folder with a
// record of its card, and every start of a card names its own copies there and no other's.
// A card whose lock file was there before is read-only; one whose lock file cannot be made
// cannot be locked. A folder of mode 0555 holds root back from nothing, so only another user
// plays that case.
TEST(MemoryCard, CopiesOfCardsInAPlaceThatTakesNoFileAreKeptInTheUsersFolder) {
    ScratchDir dir("card_read_only_place");
    const fs::path place = dir / "share";
    MemoryCard saved;
    saved.create_file("KEEP", 1);
    struct Case {
        const char* what;
        fs::path folder;
        bool lock_file_there;
        const char* headline;  // of the load's warning, before " in <copies' folder>"
        const char* reason;    // why this run does not write the card
    };
    std::vector<Case> cases = {
        {"a read-only card", place / "a", true, "Memory Card is read-only, this run's saves go to a copy",
         "the card file is read-only"},
        {"a card that cannot be locked", place / "b", false,
         "Memory Card cannot be locked, this run's saves go to a copy", "the card cannot be locked: Read-only file system"},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.folder);
        write_file(c.folder / "slot.mcr", saved.image);
        if (c.lock_file_there) write_file(c.folder / "slot.mcr.lock", {});
    }
    const auto result = velko3::test::run_with_a_read_only_folder(place, [&] {
        std::vector<fs::path> kept;
        for (const Case& c : cases) {
            const fs::path file = c.folder / "slot.mcr";
            MemoryCard card;
            std::string out;
            const std::string err = stderr_of([&] { out = stdout_of([&] { EXPECT_TRUE(card.load(file)) << c.what; }); });
            const std::string warning_start = "[WARN] " + std::string(c.headline) + " in ";
            EXPECT_EQ(err.substr(0, warning_start.size()), warning_start) << c.what << ": " << err;
            EXPECT_NE(err.find(", since none can be made beside it (Read-only file system): " + file.string()),
                      std::string::npos)
                << c.what << ": " << err;
            EXPECT_EQ(out, "") << c.what;
            EXPECT_EQ(card.find_file("KEEP"), 0) << c.what;
            out = stdout_of([&] { EXPECT_GE(card.create_file("NEW", 1), 0) << c.what; });
            const fs::path folder = copies_folder_for(user_copies_root(), file);
            EXPECT_EQ(folder.parent_path(), user_copies_root()) << c.what;
            EXPECT_NE(err.find(" in " + folder.string() + ", since"), std::string::npos)
                << c.what << ": the load named the folder the copy went to: " << err;
            const fs::path copy = folder / "slot.unsaved1.mcr";
            const std::string note = " (a copy beside the card failed: Read-only file system)";
            EXPECT_EQ(out, "Memory Card not written in this run: " + file.string() + " (" + c.reason +
                               "); this run's card is kept as " + copy.string() + note + "\n")
                << c.what;
            const std::string end = stderr_of([&] { EXPECT_TRUE(card.finish_saving()) << c.what; });
            EXPECT_EQ(end, "[WARN] Memory Card could not be saved: " + file.string() + " (" + c.reason +
                               "); this run's card is kept as " + copy.string() + note + "\n")
                << c.what;
            EXPECT_EQ(read_file(copy), card.image) << c.what;
            EXPECT_EQ(read_file(file), saved.image) << c.what;
            kept.push_back(copy);
        }
        EXPECT_NE(kept[0].parent_path(), kept[1].parent_path()) << "two cards of one name, copies apart";
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const fs::path file = cases[i].folder / "slot.mcr";
            MemoryCard next;
            const std::string out = stdout_of([&] { stderr_of([&] { EXPECT_TRUE(next.load(file)); }); });
            EXPECT_EQ(out, "Memory Card has copies of earlier runs' saves kept elsewhere: " + file.string() + " (" +
                               kept[i].string() + ", written " + local_time_of(written_at(kept[i])) +
                               "); the card's folder cannot take one now (Read-only file system), so to play on from "
                               "one, give the game a data folder that can (or make room in this one), then put the "
                               "copy in the card's place under the card's name\n")
                << cases[i].what;
        }
        return !testing::Test::HasFailure();
    });
    if (result == velko3::test::SmallDisk::not_here) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(result, velko3::test::SmallDisk::passed);

    if (geteuid() == 0) return;  // root writes into a folder of mode 0555 all the same
    const fs::path locked_out = dir / "program files";
    fs::create_directories(locked_out);
    const fs::path file = locked_out / "slot.mcr";
    write_file(file, saved.image);
    write_file(locked_out / "slot.mcr.lock", {});
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(locked_out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    MemoryCard card;
    const std::string err = stderr_of([&] { ASSERT_TRUE(card.load(file)); });
    EXPECT_NE(err.find(", since none can be made beside it (Permission denied)"), std::string::npos) << err;
    stdout_of([&] { card.create_file("NEW", 1); });
    const fs::path folder = copies_folder_for(user_copies_root(), file);
    EXPECT_EQ(read_file(folder / "slot.unsaved1.mcr"), card.image);
    fs::permissions(locked_out, fs::perms::owner_all, fs::perm_options::add);
}

// The temporaries that a game killed while it brought a kept copy up to date, or made one in the
// user's folder, left beside the card and in the card's folder there go at the next start, once
// their writer has ended; a live writer's stay (a game without the card's lock may write copies),
// and so does what is no temporary of this card's copies.
TEST(MemoryCard, TemporariesOfKeptCopiesGoOnceTheirWriterHasEnded) {
    ScratchDir dir("card_copy_temporaries");
    const fs::path file = dir / "slot.mcr";
    const fs::path spare = dir / "spare";
    velko3::test::OtherProcess ended;
    velko3::test::OtherProcess live;
    ASSERT_TRUE(ended.started() && live.started());
    ended.end();
    const std::string gone = ended.id_text();
    const std::string alive = live.id_text();
    write_file(file, MemoryCard().image);
    fs::path elsewhere;
    std::string why;
    ASSERT_TRUE(velko3::copies_folder_of(spare, file, true, elsewhere, why)) << why;
    struct Left {
        fs::path folder;
        std::string name;
        bool stays;
    };
    const Left left[] = {
        {dir.path, "slot.unsaved1.mcr.tmp-" + gone + "-1", false},
        {dir.path, "slot.blankstart2.mcr.tmp-" + gone + "-7", false},
        {dir.path, "slot.unsaved1.mcr.tmp-" + alive + "-2", true},
        {dir.path, "other.unsaved1.mcr.tmp-" + gone + "-1", true},
        {dir.path, "slot.unsaved1.mcr", true},
        {elsewhere, "slot.blankstart1.mcr.tmp-" + gone + "-3", false},
        {elsewhere, "slot.unsaved1.mcr.tmp-" + gone + "-4", false},
        {elsewhere, "copies_of.txt.tmp-" + gone + "-5", false},
        {elsewhere, "slot.unsaved1.mcr.tmp-" + alive + "-6", true},
        {elsewhere, "notes.txt.tmp-" + gone + "-1", true},
    };
    for (const Left& l : left) write_file(l.folder / l.name, bytes_of("half a copy"));
    MemoryCard card;
    card.spare_folder = spare;
    stdout_of([&] { ASSERT_TRUE(card.load(file)); });
    for (const Left& l : left) EXPECT_EQ(fs::exists(l.folder / l.name), l.stays) << l.name;
}
#endif

namespace {

// A path as the card's messages show it: with the system's own separator throughout.
std::string shown(fs::path path) { return path.make_preferred().string(); }

// The file a copies folder's record names, as the record holds it.
std::string record_in(const fs::path& folder) {
    std::vector<u8> bytes = read_file(folder / "copies_of.txt");
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
    return {bytes.begin(), bytes.end()};
}

// A folder of copies under `root` for the card at `card`, as a game that kept a copy there made
// it, with a copy written at `when`; the copy.
fs::path keep_a_copy_elsewhere(const fs::path& root, const fs::path& card, std::time_t when) {
    fs::path folder;
    std::string why;
    EXPECT_TRUE(velko3::copies_folder_of(root, velko3::real_path_of(card), true, folder, why)) << why;
    const fs::path copy = folder / "slot.unsaved1.mcr";
    write_file(copy, MemoryCard().image);
    set_written(copy, when);
    return copy;
}

}  // namespace

// A game folder that moved (copied elsewhere, renamed, on a drive under another letter) leaves
// its card's copies in the user's folder under the old place: every start names them, with the
// card they were kept for, as it names those of a folder whose record cannot be read; a folder
// whose card is still there is that card's and goes unnamed. A card reached through a linked
// folder finds its own copies by its real path.
TEST(MemoryCard, CopiesOfACardThatMovedAreNamedWhereverItIs) {
    ScratchDir dir("card_moved");
    const fs::path spare = dir / "spare";
    const fs::path card = dir / "new" / "slot.mcr";
    write_file(dir / "other.mcr", MemoryCard().image);
    fs::create_directories(dir / "old");
    const fs::path moved_copy = keep_a_copy_elsewhere(spare, dir / "old" / "slot.mcr", kSomeMoment + 60);
    const std::string once_at = record_in(moved_copy.parent_path());
    fs::remove_all(dir / "old");  // moved away
    keep_a_copy_elsewhere(spare, dir / "other.mcr", kSomeMoment + 60);  // a card still there
    const fs::path unreadable = spare / "broken";
    fs::create_directories(unreadable);
    write_file(unreadable / "copies_of.txt", bytes_of("\x01\x02 no path \x7F"));
    write_file(unreadable / "slot.unsaved2.mcr", MemoryCard().image);
    set_written(unreadable / "slot.unsaved2.mcr", kSomeMoment + 120);
    fs::create_directories(card.parent_path());
    write_file(card, MemoryCard().image);
    set_written(card, kSomeMoment);

    std::optional<MemoryCard> loaded(std::in_place);
    loaded->spare_folder = spare;
    const std::string out = stdout_of([&] { ASSERT_TRUE(loaded->load(card)); });
    loaded.reset();
    const std::string theirs = "; if they are this card's, to play on from one, put it in the card's place under the "
                               "card's name\n";
    EXPECT_EQ(out, "Memory Card has copies of earlier runs' saves kept elsewhere in " + shown(unreadable) +
                       ", whose record of its card cannot be read: " + card.string() + " (" +
                       shown(unreadable / "slot.unsaved2.mcr") + ", written " + local_time_of(kSomeMoment + 120) + ")" +
                       theirs + "Memory Card has copies of earlier runs' saves kept elsewhere for a card once at " +
                       once_at + ": " + card.string() + " (" + shown(moved_copy) + ", written " +
                       local_time_of(kSomeMoment + 60) + ")" + theirs);

#if !defined(_WIN32)
    // The same card through a link to its folder: its copies are its own.
    fs::create_directory_symlink(dir / "new", dir / "linked");
    const fs::path own_copy = keep_a_copy_elsewhere(spare, card, kSomeMoment + 180);
    fs::remove_all(unreadable);
    fs::remove_all(moved_copy.parent_path());
    std::optional<MemoryCard> through_link(std::in_place);
    through_link->spare_folder = spare;
    const std::string own = stdout_of([&] { ASSERT_TRUE(through_link->load(dir / "linked" / "slot.mcr")); });
    through_link.reset();
    EXPECT_EQ(own, "Memory Card has copies of earlier runs' saves kept elsewhere: " + (dir / "linked" / "slot.mcr").string() +
                       " (" + own_copy.string() + ", written " + local_time_of(kSomeMoment + 180) +
                       "); to play on from one, put it in the card's place under the card's name\n");
    // And its new copies join them there, when its folder takes none.
    const auto result = velko3::test::run_with_a_read_only_folder(dir / "new", [&] {
        MemoryCard read_only;
        read_only.spare_folder = spare;
        stderr_of([&] { stdout_of([&] { EXPECT_TRUE(read_only.load(dir / "linked" / "slot.mcr")); }); });
        stdout_of([&] { read_only.create_file("NEW", 1); });
        EXPECT_EQ(read_file(own_copy.parent_path() / "slot.unsaved2.mcr"), read_only.image);
        return !testing::Test::HasFailure();
    });
    EXPECT_NE(result, velko3::test::SmallDisk::failed);
#endif
}

// A save refused because another program had the card open waits whole in the card's temporary
// for its next try; a game that ended then (a crash, a kill, a power cut) leaves the only image
// that holds it there. The next start keeps such an image as a copy and names it; a part of an
// image, and an image the card holds already, go, as before.
TEST(MemoryCard, AWholeSaveThatAnEndedGameLeftStagedIsKeptAsACopy) {
    ScratchDir dir("card_staged_left");
    const fs::path file = dir / "slot.mcr";
    velko3::test::OtherProcess ended;
    ASSERT_TRUE(ended.started());
    ended.end();
    MemoryCard on_file;
    on_file.create_file("KEEP", 1);
    MemoryCard staged;
    staged.image = on_file.image;
    staged.create_file("STAGED", 1);
    write_file(file, on_file.image);
    set_written(file, kSomeMoment);
    const std::string left = "slot.mcr.tmp-" + ended.id_text() + "-";
    write_file(dir / (left + "1"), staged.image);
    set_written(dir / (left + "1"), kSomeMoment + 60);
    write_file(dir / (left + "2"), std::vector<u8>(staged.image.begin(), staged.image.begin() + 65536));
    write_file(dir / (left + "3"), on_file.image);

    MemoryCard card;
    const std::string out = stdout_of([&] { ASSERT_TRUE(card.load(file)); });
    EXPECT_EQ(out, "Memory Card has copies of earlier runs' saves beside it: " + file.string() +
                       " (slot.unsaved1.mcr, written " + local_time_of(kSomeMoment + 60) +
                       "); to play on from one, give it the card's name in place of the card\n");
    EXPECT_EQ(read_file(dir / "slot.unsaved1.mcr"), staged.image);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"slot.mcr", "slot.mcr.lock", "slot.unsaved1.mcr"}));
    EXPECT_EQ(card.find_file("STAGED"), -1) << "the card as it was";
}

// The image staged for a refused try is always the newest save: a save made while the last one
// waits stages itself in its place, so two saves while another program has the card open land as
// the second; and a card that goes (a game's end) leaves no staged image behind.
TEST(MemoryCard, TheStagedImageIsTheNewestSaveAndGoesWithTheCard) {
    ScratchDir dir("card_staged_newest");
    const fs::path file = dir / "slot.mcr";
    {
        MemoryCard card;
        ASSERT_TRUE(card.load(file));
        use_test_clock(card);
        HeldOpen other(file);
        ASSERT_TRUE(other.hold());
        ASSERT_EQ(card.create_file("FIRST", 1), 0);
        ASSERT_EQ(card.create_file("SECOND", 1), 1);
        other.let_go();
        test_now += 16'667'000;
        stdout_of([&] { card.keep_trying_to_save(); });
        EXPECT_FALSE(card.saves_pending());
        EXPECT_EQ(read_file(file), card.image) << "the second save landed, with the first";

        ASSERT_TRUE(other.hold());
        ASSERT_EQ(card.create_file("THIRD", 1), 2);
        EXPECT_EQ(names_in(dir.path).size(), 3u) << "the card, its lock file and the staged image";
    }
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"slot.mcr", "slot.mcr.lock"}));
}

#if !defined(_WIN32)
// What the start of a card this run may not write says of its copy is what the writes do: a disk
// too full for a copy beside the card (which an empty file still fits) sends it to the card's
// folder in the user's data folder from the start, and where that folder cannot take one either
// (a file in its way) the start says that the saves cannot be kept. The card's folder is a small
// disk of its own, with room for the card alone.
TEST(MemoryCard, TheStartSaysWhereTheCopyOfACardNotWrittenGoes) {
    ScratchDir dir("card_promise");
    struct Case {
        const char* what;
        bool data_folder_takes_one;
    };
    for (const Case& c : {Case{"a full disk", true}, Case{"a full disk and a file in the data folder's way", false}}) {
        const fs::path disk = dir / "disk";
        const fs::path user_data = dir / "user_data";
        fs::remove_all(user_data);
        if (!c.data_folder_takes_one) write_file(user_data, bytes_of("in the way"));
        const auto result = velko3::test::run_on_a_small_disk(disk, 160 * 1024, [&] {
            setenv("XDG_DATA_HOME", user_data.c_str(), 1);
            const fs::path file = disk / "slot.mcr";
            write_file(file, MemoryCard().image);
            write_file(disk / "slot.mcr.lock", {});
            fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            MemoryCard card;
            const std::string err = stderr_of([&] { EXPECT_TRUE(card.load(file)) << c.what; });
            fs::path folder;
            std::string why;
            velko3::copies_folder_of(user_data / "velko3" / "Memory Card copies", file, false, folder, why);
            std::string out;
            const std::string later = stderr_of([&] { out = stdout_of([&] { card.create_file("NEW", 1); }); });
            if (c.data_folder_takes_one) {
                EXPECT_EQ(err, "[WARN] Memory Card is read-only, this run's saves go to a copy in " + folder.string() +
                                   ", since none can be made beside it (No space left on device): " + file.string() +
                                   "\n")
                    << c.what;
                EXPECT_EQ(out, "Memory Card not written in this run: " + file.string() +
                                   " (the card file is read-only); this run's card is kept as " +
                                   (folder / "slot.unsaved1.mcr").string() +
                                   " (a copy beside the card failed: No space left on device)\n")
                    << c.what;
                EXPECT_EQ(read_file(folder / "slot.unsaved1.mcr"), card.image) << c.what;
            } else {
                EXPECT_EQ(err, "[WARN] Memory Card is read-only, this run's saves cannot be kept: no copy can be "
                               "made beside it (No space left on device) nor in " + folder.string() +
                                   " (Not a directory): " + file.string() + "\n")
                    << c.what;
                EXPECT_EQ(later, "[WARN] Memory Card not written in this run, and its saves cannot be kept: " +
                                     file.string() + " (the card file is read-only; a copy beside it failed too: No "
                                     "space left on device; one in " + folder.string() + " too: Not a directory)\n")
                    << c.what;
            }
            EXPECT_EQ(names_in(disk), (std::vector<std::string>{"slot.mcr", "slot.mcr.lock"})) << c.what;
            return !testing::Test::HasFailure();
        });
        if (result == velko3::test::SmallDisk::not_here) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(result, velko3::test::SmallDisk::passed) << c.what;
    }
}

// A copy that can no longer be brought up to date (here the disk fills: the process's file-size
// limit) keeps the saves before: play goes on, and one warning says that the copy stopped
// following the saves; the end and the run's summary say what the copy holds. Once a save lands
// the copy goes, and the player is told.
TEST(MemoryCard, ACopyThatStopsFollowingTheSavesIsSaidOnce) {
    ScratchDir dir("card_copy_stale");
    const fs::path file = dir / "slot.mcr";
    const fs::path copy = dir / "slot.unsaved1.mcr";
    MemoryCard card;
    ASSERT_TRUE(card.load(file));
    use_test_clock(card);
    card.spare_folder = dir / "spare";
    fs::remove(file);
    fs::create_directories(file / "in_the_way");
    stderr_of([&] { ASSERT_EQ(card.create_file("EARLIER", 1), 0); });
    ASSERT_EQ(read_file(copy), card.image);
    const std::vector<u8> earlier = card.image;
    const std::string stale = "this run's card as of an earlier save is kept as " + copy.string() + ", without the later saves";
    std::string during;
    std::string end;
    bool kept = true;
    with_a_full_disk([&] {
        during = stderr_of([&] {
            ASSERT_EQ(card.create_file("LATER", 1), 1);
            ASSERT_EQ(card.create_file("LATEST", 1), 2);
            test_now += kCardRetryNs;
            card.keep_trying_to_save();
        });
        end = stderr_of([&] { kept = card.finish_saving(); });
    });
    EXPECT_EQ(during, "[WARN] Memory Card's copy stopped following the saves: " + file.string() + " (File too large); " +
                          stale + "\n");
    EXPECT_FALSE(kept);
    EXPECT_EQ(end, "[WARN] Memory Card could not be saved, and its copy lacks this run's later saves: " + file.string() +
                       " (" + card.unsaved_reason + "; the copy could not be written: File too large); " + stale + "\n");
    EXPECT_EQ(card.unsaved_text(), "not current, the last save failed (" + card.unsaved_reason + "); " + stale);
    EXPECT_EQ(read_file(copy), earlier);

    fs::remove_all(file);
    std::string out;
    EXPECT_EQ(stderr_of([&] { out = stdout_of([&] { EXPECT_TRUE(card.save()); }); }), "");
    EXPECT_EQ(out, "Memory Card saved after all: " + file.string() + "\n");
    EXPECT_EQ(read_file(file), card.image);
    EXPECT_FALSE(fs::exists(copy));
}

// A read-only card whose saves could be kept nowhere (the disk was full) says so once; when the
// player gives the card back its write permission, the next save lands on it, and one line says
// so, as after any save the player was told of.
TEST(MemoryCard, ASaveThatLandsAfterItsSavesCouldNotBeKeptIsSaid) {
    ScratchDir dir("card_kept_nowhere");
    const fs::path file = dir / "slot.mcr";
    write_file(file, MemoryCard().image);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    MemoryCard card;
    stderr_of([&] { ASSERT_TRUE(card.load(file)); });
    card.spare_folder = dir / "spare";
    std::string err;
    with_a_full_disk([&] { err = stderr_of([&] { card.create_file("LOST", 1); }); });
    EXPECT_EQ(err.rfind("[WARN] Memory Card not written in this run, and its saves cannot be kept: ", 0), 0u) << err;
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    std::string out;
    err = stderr_of([&] { out = stdout_of([&] { EXPECT_TRUE(card.save()); }); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "Memory Card saved after all: " + file.string() + "\n");
    EXPECT_EQ(read_file(file), card.image);
}

// A copy in the user's folder whose record another program has open (a backup tool, a sync
// client) is made all the same, and the save that makes it waits for nothing: the record is
// written in one try. The card's folder is read-only, so the copy goes there.
TEST(MemoryCard, ARecordHeldOpenNeverMakesASaveWait) {
    ScratchDir dir("card_record_held");
    const fs::path place = dir / "share";
    const fs::path spare = dir / "spare";
    const fs::path file = place / "slot.mcr";
    fs::create_directories(place);
    write_file(file, MemoryCard().image);
    write_file(place / "slot.mcr.lock", {});
    fs::path folder;
    std::string why;
    ASSERT_TRUE(velko3::copies_folder_of(spare, velko3::real_path_of(file), true, folder, why)) << why;
    write_file(folder / "copies_of.txt", {});  // a record that cannot be read, to be written anew
    const auto result = velko3::test::run_with_a_read_only_folder(place, [&] {
        HeldOpen other((folder / "copies_of.txt").string());
        EXPECT_TRUE(other.hold());
        MemoryCard card;
        card.spare_folder = spare;
        stderr_of([&] { EXPECT_TRUE(card.load(file)); });
        use_test_clock(card);
        refused_moves.clear();
        stderr_of([&] { stdout_of([&] { card.create_file("NEW", 1); }); });
        EXPECT_EQ(refused_moves.size(), 1u) << "one try at the record";
        EXPECT_EQ(test_pauses, 0u);
        EXPECT_EQ(read_file(folder / "slot.unsaved1.mcr"), card.image);
        return !testing::Test::HasFailure();
    });
    if (result == velko3::test::SmallDisk::not_here) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(result, velko3::test::SmallDisk::passed);
}
#endif

#if !defined(_WIN32)
// On NFS flock gives an exclusive lock only on a descriptor open for writing: the lock file is
// opened for writing, so the card locks and saves there too.
TEST(MemoryCard, ACardLocksWhereOnlyAWritableLockFileLocks) {
    ScratchDir dir("card_nfs");
    const fs::path file = dir / "slot.mcr";
    MemoryCard saved;
    saved.create_file("KEEP", 1);
    write_file(file, saved.image);
    locks_as_nfs_does = true;
    MemoryCard card;
    std::string error;
    bool loaded = false;
    const std::string err = stderr_of([&] { loaded = card.load(file, &error); });
    EXPECT_TRUE(loaded) << error;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(card.lock.held());
    EXPECT_EQ(card.create_file("NEW", 1), 1);
    EXPECT_EQ(read_file(file), card.image);
    MemoryCard second;
    EXPECT_FALSE(second.load(file, &error));
    EXPECT_EQ(error, "in use by another game");
    locks_as_nfs_does = false;
}
#endif

// A scanner or a sync client that looks at the card after every save holds it for a moment: a
// save it refuses is tried again at every frame without a word and without a copy while it is
// behind for less than 2 s; one held for longer is warned of once, at 2 s, and kept in a copy
// from then on, tried again 0.25 s later and twice as far apart each time, until it lands, which
// one line says, and the copy goes.
TEST(MemoryCard, AMomentsHoldIsNotWarnedOf) {
    ScratchDir dir("card_moment");
    struct Case {
        const char* what;
        double lets_go_s;
        double landed_s;  // the next frame, or after the warning at 2 s: 2.25, 2.75, 3.75, 5.75
        bool warned;
    };
    const Case cases[] = {{"held for 1 s", 1.0, 1.0, false},
                          {"held for 1.99 s", 1.99, 1.99, false},
                          {"held for 5 s", 5.0, 5.75, true}};
    for (const Case& c : cases) {
        const std::string stem = std::string(c.warned ? "long" : "moment") + std::to_string(c.lets_go_s);
        const fs::path file = dir / (stem + ".mcr");
        const fs::path copy = dir / (stem + ".unsaved1.mcr");
        MemoryCard card;
        ASSERT_TRUE(card.load(file));
        use_test_clock(card);
        HeldOpen other(file);
        ASSERT_TRUE(other.hold());
        std::string out;
        std::string err = stderr_of([&] { out = stdout_of([&] { EXPECT_EQ(card.create_file("SAVE", 1), 0); }); });
        EXPECT_EQ(err + out, "") << c.what;
        const auto still_quiet = [&] {
            EXPECT_FALSE(fs::exists(copy)) << c.what << ": no copy yet";
            EXPECT_EQ(card.warning_count, 0u) << c.what;
        };
        std::vector<Moment> moments = {{1.9, still_quiet}, {c.lets_go_s, [&] { other.let_go(); }}};
        if (c.warned) moments.push_back({2.01, [&] { EXPECT_EQ(read_file(copy), card.image) << c.what; }});
        double landed = 0;
        err = stderr_of([&] { landed = frames_until_landed(card, 0.01, 10, moments); });
        EXPECT_DOUBLE_EQ(landed, c.landed_s) << c.what;
        EXPECT_EQ(read_file(file), card.image) << c.what;
        EXPECT_FALSE(fs::exists(copy)) << c.what;
        if (c.warned) {
            ASSERT_FALSE(card.untold.empty()) << c.what;
            EXPECT_EQ(err, "[WARN] Failed to save Memory Card: " + file.string() + " (" + card.untold[0].reason +
                               "); trying again while the game runs, and this run's card is kept as " + copy.string() +
                               " until then\n")
                << c.what;
            EXPECT_EQ(card.untold[0].reason.rfind("another program has the card open: ", 0), 0u) << c.what;
            ASSERT_EQ(card.untold.size(), 2u) << c.what;
            EXPECT_EQ(notice_line(card.untold[1]), "Memory Card saved after all: " + file.string()) << c.what;
        } else {
            EXPECT_EQ(err, "") << c.what;
            EXPECT_TRUE(card.untold.empty()) << c.what;
        }
    }
}

// A virus scanner that looks at the card for 20 ms in every 40 (the frames at the start and at
// the end of a look both meet it), 100 times, while the game saves once: the save lands between
// two looks, without a word and without a copy. Here each look comes at the moments that tries
// 0.25, 0.75, 1.75 and 2 s after the save would meet, so a schedule that waits that long between
// its first tries warns of a scanner.
TEST(MemoryCard, AScannersLooksAreNoNews) {
    ScratchDir dir("card_scanner");
    const fs::path file = dir / "slot.mcr";
    MemoryCard card;
    ASSERT_TRUE(card.load(file));
    use_test_clock(card);
    HeldOpen scanner(file);
    const u64 saved_at = test_now;
    const auto looks_now = [&] {
        const u64 ms = (test_now - saved_at) / 1'000'000;
        return ms < 4000 && (ms + 10) % 40 <= 20;
    };
    ASSERT_TRUE(scanner.hold());
    std::string err = stderr_of([&] { EXPECT_EQ(card.create_file("SAVE", 1), 0); });
    double landed = 0;
    err += stderr_of([&] { landed = frames_until_landed(card, 0.01, 10, {}, [&] { scanner.hold_if(looks_now()); }); });
    EXPECT_DOUBLE_EQ(landed, 0.02) << "the first frame between two looks";
    EXPECT_EQ(err, "");
    EXPECT_EQ(card.warning_count, 0u);
    EXPECT_TRUE(card.untold.empty()) << notice_line(card.untold.front());
    EXPECT_EQ(read_file(file), card.image);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"slot.mcr", "slot.mcr.lock"})) << "no copy, no temporary";
}

// A save during play never waits, not even a moment, for another program that has the card
// open: one try at the save and one at each later frame, each moving the image that the first
// wrote (a refused move writes nothing again), and no pause of any length meanwhile. Once the
// program lets go, the next frame's move lands, and nothing of the tries is left.
TEST(MemoryCard, ASaveInPlayTriesOnceAFrameAndNeverWaits) {
    ScratchDir dir("card_no_wait");
    const fs::path file = dir / "slot.mcr";
    MemoryCard card;
    ASSERT_TRUE(card.load(file));
    use_test_clock(card);
    HeldOpen other(file);
    ASSERT_TRUE(other.hold());
#if !defined(_WIN32)
    refused_moves.clear();
#endif
    EXPECT_EQ(card.create_file("SAVE", 1), 0);
    EXPECT_EQ(test_pauses, 0u);
    EXPECT_EQ(test_now, 1'000'000'000u) << "the card's clock was not moved on";
    for (int frame = 1; frame <= 5; ++frame) {
        test_now += 16'667'000;
        card.keep_trying_to_save();
    }
    EXPECT_EQ(test_pauses, 0u);
    EXPECT_TRUE(card.saves_pending());
#if !defined(_WIN32)
    ASSERT_EQ(refused_moves.size(), 6u) << "one try at the save and one a frame";
    EXPECT_EQ(std::set<std::string>(refused_moves.begin(), refused_moves.end()).size(), 1u)
        << "the image was written once, and moved at each try";
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"slot.mcr", "slot.mcr.lock",
                                                            fs::path(refused_moves[0]).filename().string()}));
#endif
    other.let_go();
    test_now += 16'667'000;
    stdout_of([&] { card.keep_trying_to_save(); });
    EXPECT_FALSE(card.saves_pending());
    EXPECT_EQ(read_file(file), card.image);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"slot.mcr", "slot.mcr.lock"}));
}

// A save that another program's open handle refuses never waits in play, and is written at the
// end once the program lets go: one line says that the game waits, for up to 10 s, and the copy
// beside the card is written before the wait (a game killed in it keeps the saves); a program
// that never lets go leaves the image in that copy.
TEST(MemoryCard, TheEndWaitsForAnotherProgramToLetGoOfTheCard) {
    ScratchDir dir("card_held_open");
    struct Case {
        const char* what;
        unsigned lets_go_at_pause;  // 0: never
        bool saved;
        unsigned pauses;
    };
    const Case cases[] = {{"lets go after three pauses", 3, true, 3},
                          {"never lets go", 0, false, static_cast<unsigned>(kCardWaitNs / kCardRetryNs)}};
    for (const Case& c : cases) {
        const std::string stem = c.saved ? "lets_go" : "never";
        const fs::path file = dir / (stem + ".mcr");
        const fs::path beside = dir / (stem + ".unsaved1.mcr");
        MemoryCard card;
        ASSERT_TRUE(card.load(file));
        HeldOpen other(file);
        ASSERT_TRUE(other.hold());
        bool copy_in_the_wait = false;
        use_test_clock(card, c.saved ? c.lets_go_at_pause : 1, [&] {
            copy_in_the_wait = read_file(beside) == card.image;
            if (c.saved) other.let_go();
        });
        std::string err = stderr_of([&] { EXPECT_EQ(card.create_file("SAVE", 1), 0); });
        EXPECT_EQ(test_pauses, 0u) << c.what << ": a save in play does not wait";
        EXPECT_EQ(err, "") << c.what << ": a moment's hold says nothing";
        const std::string reason = card.unsaved_reason;
        EXPECT_EQ(reason.rfind("another program has the card open: ", 0), 0u) << c.what << ": " << reason;
        std::string out;
        bool kept = false;
        err = stderr_of([&] { out = stdout_of([&] { kept = card.finish_saving(); }); });
        EXPECT_TRUE(kept) << c.what;
        EXPECT_EQ(test_pauses, c.pauses) << c.what;
        EXPECT_TRUE(copy_in_the_wait) << c.what;
        const std::string waiting =
            "Memory Card: waiting up to 10 s for another program to let go of the card: " + file.string() + "\n";
        if (c.saved) {
            EXPECT_EQ(out, waiting + "Memory Card saved after all: " + file.string() + "\n") << c.what;
            EXPECT_EQ(err, "") << c.what;
            EXPECT_EQ(read_file(file), card.image) << c.what;
            EXPECT_FALSE(fs::exists(beside)) << c.what;
        } else {
            EXPECT_EQ(out, waiting) << c.what;
            EXPECT_EQ(err, "[WARN] Memory Card could not be saved: " + file.string() + " (" + reason +
                               "); this run's card is kept as " + beside.string() + "\n")
                << c.what;
            EXPECT_EQ(read_file(beside), card.image) << c.what;
        }
        EXPECT_EQ(names_in(dir.path).size(), c.saved ? 2u : 5u) << c.what << ": no temporary left";
    }
}

#if defined(_WIN32)
namespace {

// Another program (a backup tool, a sync client) that holds the card open for itself alone.
HANDLE hold_alone(const fs::path& file) {
    return CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// A card or a lock file that another program holds for itself at the start is waited for, up
// to 10 s with one line, and the card is read once it lets go; one held for longer plays as a
// card that cannot be read (a blank card) or locked, whose saves go to a copy beside it.
TEST(MemoryCard, TheStartWaitsForAnotherProgramThatHoldsTheCardAlone) {
    ScratchDir dir("card_held_alone");
    MemoryCard saved;
    saved.create_file("KEEP", 1);
    struct Case {
        const char* what;
        const char* held;  // the file's name after the card's
        unsigned lets_go_at_pause;
        bool read;
        const char* warning;  // its start, when the card is held for good
        bool blank;
    };
    const Case cases[] = {
        {"the card, let go after two pauses", "", 2, true, "", false},
        {"the card, never let go", "", 0, false,
         "Memory Card cannot be read, this run plays on a blank card and its saves go to a copy beside it: ", true},
        {"the lock file, let go after two pauses", ".lock", 2, true, "", false},
        {"the lock file, never let go", ".lock", 0, false,
         "Memory Card cannot be locked, this run's saves go to a copy beside it: ", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string stem = "card" + std::to_string(++n);
        const fs::path file = dir / (stem + ".mcr");
        write_file(file, saved.image);
        if (*c.held) write_file(dir / (stem + ".mcr" + c.held), {});
        HANDLE other = hold_alone(dir / (stem + ".mcr" + c.held));
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        MemoryCard card;
        use_test_clock(card, c.lets_go_at_pause, [&] {
            CloseHandle(other);
            other = INVALID_HANDLE_VALUE;
        });
        std::string out;
        bool loaded = false;
        std::string err = stderr_of([&] { out = stdout_of([&] { loaded = card.load(file); }); });
        ASSERT_TRUE(loaded) << c.what;
        EXPECT_EQ(out, "Memory Card: waiting up to 10 s for another program to let go of the card: " + file.string() +
                           "\n")
            << c.what;
        EXPECT_EQ(card.find_file("KEEP"), c.blank ? -1 : 0) << c.what;
        if (c.read) {
            EXPECT_EQ(err, "") << c.what;
            EXPECT_EQ(test_pauses, 2u) << c.what;
            EXPECT_TRUE(card.lock.held()) << c.what;
            continue;
        }
        const std::string start = "[WARN] " + std::string(c.warning) + file.string() + " (another program has the card" +
                                  (*c.held ? "'s lock file" : "") + " open: ";
        EXPECT_EQ(err.substr(0, start.size()), start) << c.what << ": " << err;
        EXPECT_EQ(test_pauses, kCardWaitNs / kCardRetryNs) << c.what;
        CloseHandle(other);
        stdout_of([&] { EXPECT_GE(card.create_file("SAVE", 1), 0) << c.what; });
        const fs::path copy = dir / (stem + (c.blank ? ".blankstart1.mcr" : ".unsaved1.mcr"));
        EXPECT_EQ(read_file(copy), card.image) << c.what;
        err = stderr_of([&] { EXPECT_TRUE(card.finish_saving()) << c.what; });
        EXPECT_NE(err.find("this run's card is kept as " + copy.string()), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(read_file(file), saved.image) << c.what << ": left as it was";
    }
}
#endif

TEST(MemoryCard, CreateFillsTheDirectoryAndDeleteMarksIt) {
    MemoryCard card;
    ASSERT_EQ(card.create_file("THREE", 3), 0);
    for (u32 k = 1; k <= 3; ++k) {
        EXPECT_EQ(state_of(card, k), (std::vector<u32>{0x51, 0x52, 0x53}[k - 1]));
        EXPECT_EQ(link_of(card, k), (std::vector<u32>{1, 2, 0xFFFF}[k - 1]));
        // The XOR of each frame's non-zero bytes: 51 60 01 and "THREE"; 52 02; 53 FF FF.
        EXPECT_EQ(card.image[k * 128 + 127], (std::vector<u32>{0x7E, 0x50, 0x53}[k - 1]));
    }
    EXPECT_EQ(card.file_size(0), 24576u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&card.image[128 + 10])), "THREE");
    EXPECT_EQ(card.image[2 * 128 + 10], 0) << "the name is in the first frame only";
    ASSERT_EQ(card.list_files("").size(), 1u);
    EXPECT_EQ(card.list_files("")[0].head_block, 1u);

    ASSERT_EQ(card.create_file("ONE", 0), 3) << "0 blocks asks for one";
    EXPECT_EQ(state_of(card, 4), 0x51u);
    EXPECT_EQ(link_of(card, 4), 0xFFFFu);

    ASSERT_TRUE(card.delete_file("THREE"));
    EXPECT_EQ(state_of(card, 1), 0xA1u);
    EXPECT_EQ(state_of(card, 2), 0xA2u);
    EXPECT_EQ(state_of(card, 3), 0xA3u);
    EXPECT_EQ(link_of(card, 1), 1u) << "links and names stay";
    EXPECT_EQ(card.file_size(0), 24576u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&card.image[128 + 10])), "THREE");
    EXPECT_EQ(card.find_file("THREE"), -1);
    EXPECT_FALSE(card.delete_file("THREE"));
    EXPECT_TRUE(check_card_image(card.image).valid());

    // Freed blocks are taken first, lowest first, even when the chain then is not contiguous.
    ASSERT_EQ(card.create_file("B", 1), 0);
    ASSERT_EQ(card.create_file("C", 1), 1);
    ASSERT_EQ(card.create_file("D", 1), 2);
    ASSERT_TRUE(card.delete_file("C"));
    ASSERT_EQ(card.create_file("PAIR", 2), 1);
    EXPECT_EQ(card.block_chain(1), (std::vector<u32>{1, 4}));
    const auto check = check_card_image(card.image);
    EXPECT_TRUE(check.valid()) << (check.problems.empty() ? "" : check.problems[0]);
    ASSERT_NE(check.find("PAIR"), nullptr);
    EXPECT_EQ(check.find("PAIR")->blocks, (std::vector<u32>{2, 5}));
}

TEST(MemoryCard, CreateRefusalsChangeNothing) {
    ScratchDir dir("card_refuse");
    MemoryCard card;
    ASSERT_TRUE(card.load(dir / "slot.mcr"));
    ASSERT_EQ(card.create_file("TAKEN", 12), 0);
    struct Case {
        const char* why;
        std::string name;
        u32 blocks;
    };
    const Case cases[] = {
        {"16 blocks", "NEW", 16}, {"more than are free", "NEW", 4}, {"the name exists", "TAKEN", 1},
        {"an empty name", "", 1},
    };
    const std::vector<u8> before = card.image;
    for (const Case& c : cases) {
        EXPECT_EQ(card.create_file(c.name, c.blocks), -1) << c.why;
        EXPECT_EQ(card.image, before) << c.why;
        EXPECT_EQ(read_file(dir / "slot.mcr"), before) << c.why;
    }
    EXPECT_EQ(card.create_file("NEW", 3), 12) << "the last three blocks";
    EXPECT_EQ(card.create_file("MORE", 1), -1) << "full";

    card.image[0] = 0;  // a raw write destroyed the header
    EXPECT_EQ(card.find_file("TAKEN"), -1);
    EXPECT_EQ(card.create_file("X", 1), -1);
    EXPECT_TRUE(card.list_files("*").empty());
    u8 byte = 0xEE;
    EXPECT_EQ(card.write_file(0, 0, &byte, 1), 1u) << "file data still works";
}

TEST(MemoryCard, NamesAreWholeCaseSensitiveAndCutToTwenty) {
    MemoryCard card;
    const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    ASSERT_EQ(card.create_file("SAVE", 1), 0);
    ASSERT_EQ(card.create_file("save", 1), 1) << "another name";
    ASSERT_EQ(card.create_file(long_name, 1), 2);
    struct Case {
        std::string name;
        s32 found;
    };
    const Case cases[] = {
        {"SAVE", 0}, {"save", 1}, {"SAV", -1}, {"SAVE1", -1}, {long_name, -1}, {long_name.substr(0, 20), 2},
        {long_name.substr(0, 19), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(card.find_file(c.name), c.found) << c.name;
    EXPECT_EQ(card.list_files("*")[2].name, long_name.substr(0, 20));
}

TEST(MemoryCard, Wildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*", "ANY", true},       {"*", "", true},         {"", "", true},          {"", "A", false},
        {"BA*", "BASLUS", true},  {"BA*", "XBA", false},   {"????", "ABCD", true},  {"????", "ABC", false},
        {"????", "ABCDE", false}, {"A*C", "ABBBC", true},  {"A*C", "ABBBD", false}, {"*C*", "XXCYY", true},
        {"a?c", "abc", true},     {"a?c", "ABC", false},   {"**", "X", true},       {"A*B*C", "AXBYBZC", true},
        {"*AB", "AAB", true},     {"A*", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;

    MemoryCard card;
    for (const char* name : {"BAONE", "ABCD", "BATWO", "WXYZ", "LONGER"}) card.create_file(name, 1);
    auto names = [&](const std::string& pattern) {
        std::vector<std::string> out;
        for (const CardFileEntry& e : card.list_files(pattern)) out.push_back(e.name);
        return out;
    };
    EXPECT_EQ(names("*"), (std::vector<std::string>{"BAONE", "ABCD", "BATWO", "WXYZ", "LONGER"}));
    EXPECT_EQ(names(""), names("*"));
    EXPECT_EQ(names("BA*"), (std::vector<std::string>{"BAONE", "BATWO"}));
    EXPECT_EQ(names("????"), (std::vector<std::string>{"ABCD", "WXYZ"}));
    EXPECT_EQ(card.list_files("ABCD")[0].state, 0x51u);
    EXPECT_EQ(card.list_files("ABCD")[0].size, 8192u);
}

TEST(MemoryCard, FileReadsAndWritesStayInTheirBlocks) {
    MemoryCard card;
    ASSERT_EQ(card.create_file("A", 1), 0);
    ASSERT_EQ(card.create_file("B", 1), 1);
    ASSERT_EQ(card.create_file("C", 1), 2);
    ASSERT_TRUE(card.delete_file("B"));
    ASSERT_EQ(card.create_file("PAIR", 2), 1);  // blocks 2 and 4

    std::vector<u8> buffer(20000, 0x11);
    struct Case {
        const char* what;
        u32 index, position, length, moved;
    };
    const Case cases[] = {
        {"a one-block file gives 8192 of 10000", 0, 0, 10000, 8192},
        {"from its end nothing", 0, 8192, 100, 0},
        {"past its end nothing", 0, 0xFFFFFFF0, 100, 0},
        {"zero bytes", 0, 0, 0, 0},
        {"across the block end of a split chain", 1, 8000, 400, 400},
        {"a huge length is cut to the room", 1, 100, 0xFFFFFFFF, 16284},
        {"an index past the directory", 15, 0, 10, 0},
    };
    for (const Case& c : cases) {
        const u32 length = std::min<u32>(c.length, static_cast<u32>(buffer.size()));
        const u32 expected = std::min(c.moved, length);
        EXPECT_EQ(card.read_file(c.index, c.position, buffer.data(), length), expected) << c.what;
        EXPECT_EQ(card.write_file(c.index, c.position, buffer.data(), length), expected) << c.what;
    }
    EXPECT_EQ(card.file_room(1, 100), 16284u);
    EXPECT_EQ(card.file_room(0, 8192), 0u);

    // Bytes 8000..8399 of PAIR are the end of block 2 and the start of block 4.
    std::vector<u8> pattern(400);
    for (u32 i = 0; i < 400; ++i) pattern[i] = static_cast<u8>(i * 7 + 3);
    ASSERT_EQ(card.write_file(1, 8000, pattern.data(), 400), 400u);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.begin() + 192, card.image.begin() + 2 * 8192 + 8000));
    EXPECT_TRUE(std::equal(pattern.begin() + 192, pattern.end(), card.image.begin() + 4 * 8192));
    EXPECT_EQ(card.image[3 * 8192], 0) << "block 3 belongs to C, which nothing wrote";
    std::vector<u8> back(400);
    ASSERT_EQ(card.read_file(1, 8000, back.data(), 400), 400u);
    EXPECT_EQ(back, pattern);
    EXPECT_EQ(card.file_size(1), 16384u) << "writes never change the size word";
    EXPECT_EQ(card.read_file(0, 0, nullptr, 10), 0u);
    EXPECT_EQ(card.write_file(0, 0, nullptr, 10), 0u);
}

TEST(MemoryCard, FrameCounters) {
    MemoryCard card;
    ASSERT_EQ(card.create_file("A", 2), 0);
    u8 buffer[300] = {};
    struct Step {
        const char* what;
        std::function<void()> run;
        u64 read, written;
    };
    const Step steps[] = {
        {"read 129 bytes", [&] { card.read_file(0, 0, buffer, 129); }, 2, 0},
        {"read 0 bytes", [&] { card.read_file(0, 0, buffer, 0); }, 0, 0},
        {"read 128 bytes", [&] { card.read_file(0, 0, buffer, 128); }, 1, 0},
        {"write 1 byte", [&] { card.write_file(0, 5, buffer, 1); }, 0, 1},
        {"write past the end", [&] { card.write_file(0, 16384, buffer, 10); }, 0, 0},
        {"read a frame", [&] { EXPECT_TRUE(card.read_frame(1023, buffer)); }, 1, 0},
        {"write a frame", [&] { EXPECT_TRUE(card.write_frame(1023, buffer)); }, 0, 1},
        {"frame 1024", [&] { EXPECT_FALSE(card.read_frame(1024, buffer)); EXPECT_FALSE(card.write_frame(1024, buffer)); }, 0, 0},
        {"null buffers", [&] { EXPECT_FALSE(card.read_frame(0, nullptr)); EXPECT_FALSE(card.write_frame(0, nullptr)); }, 0, 0},
    };
    for (const Step& s : steps) {
        const u64 read = card.frames_read, written = card.frames_written;
        s.run();
        EXPECT_EQ(card.frames_read - read, s.read) << s.what;
        EXPECT_EQ(card.frames_written - written, s.written) << s.what;
    }
    // A raw frame goes in unchanged, checksum and all.
    u8 frame[128];
    for (u32 i = 0; i < 128; ++i) frame[i] = static_cast<u8>(0xF0 ^ i);
    ASSERT_TRUE(card.write_frame(5, frame));
    u8 back[128];
    ASSERT_TRUE(card.read_frame(5, back));
    EXPECT_TRUE(std::equal(frame, frame + 128, back));
}

TEST(MemoryCard, DamagedLinksEndTheChain) {
    struct Case {
        const char* what;
        std::vector<std::pair<u32, u16>> links;  // block number, link to set
        std::vector<u32> chain;
    };
    const Case cases[] = {
        {"a link back to the head", {{3, 0}}, {0, 1, 2}},
        {"a link to itself", {{1, 0}}, {0}},
        {"a link to the middle", {{3, 1}}, {0, 1, 2}},
        {"a link past the directory", {{2, 15}}, {0, 1}},
        {"a link far out", {{2, 0x7FFF}}, {0, 1}},
    };
    for (const Case& c : cases) {
        MemoryCard card;
        ASSERT_EQ(card.create_file("LOOP", 3), 0);
        for (const auto& [block, link] : c.links) set_link(card, block, link);
        EXPECT_EQ(card.block_chain(0), c.chain) << c.what;
        std::vector<u8> buffer(65536);
        EXPECT_EQ(card.read_file(0, 0, buffer.data(), 65536), 8192 * c.chain.size()) << c.what;
        EXPECT_TRUE(card.delete_file("LOOP")) << c.what;
    }
    MemoryCard card;
    EXPECT_TRUE(card.block_chain(15).empty());
    EXPECT_EQ(card.file_size(15), 0u);
    // A card whose every link points to block 0 lists, reads and deletes without looping.
    for (u32 k = 1; k <= 15; ++k) set_link(card, k, 0);
    EXPECT_EQ(card.block_chain(7), (std::vector<u32>{7, 0}));
}

// Random operations against a plain model of the files: after each one, the image is valid by
// the independent reader and holds exactly the model's names and bytes.
TEST(MemoryCard, ImagesStayValidUnderRandomUse) {
    std::mt19937 rng(20240611);
    MemoryCard card;
    std::map<std::string, std::vector<u8>> model;
    for (int step = 0; step < 600; ++step) {
        const std::string name = "F" + std::to_string(rng() % 12);
        switch (rng() % 3) {
        case 0: {
            const u32 blocks = 1 + rng() % 4;
            const bool created = card.create_file(name, blocks) >= 0;
            const u32 used = [&] {
                u32 n = 0;
                for (const auto& [_, data] : model) n += static_cast<u32>(data.size() / 8192);
                return n;
            }();
            EXPECT_EQ(created, !model.count(name) && used + blocks <= 15) << step;
            if (created) model[name] = std::vector<u8>(blocks * 8192, 0);
            break;
        }
        case 1:
            EXPECT_EQ(card.delete_file(name), model.erase(name) == 1) << step;
            break;
        default: {
            const s32 head = card.find_file(name);
            ASSERT_EQ(head >= 0, model.count(name) == 1) << step;
            if (head < 0) break;
            std::vector<u8>& data = model[name];
            const u32 position = rng() % (data.size() + 100);
            std::vector<u8> bytes(rng() % 10000);
            for (u8& b : bytes) b = static_cast<u8>(rng());
            const u32 n = card.write_file(static_cast<u32>(head), position, bytes.data(), static_cast<u32>(bytes.size()));
            const u32 room = position < data.size() ? static_cast<u32>(data.size() - position) : 0;
            ASSERT_EQ(n, std::min<u32>(room, static_cast<u32>(bytes.size()))) << step;
            std::copy(bytes.begin(), bytes.begin() + n, data.begin() + (n ? position : 0));
        }
        }
        const auto check = check_card_image(card.image);
        ASSERT_TRUE(check.valid()) << step << ": " << check.problems[0];
        ASSERT_EQ(check.files.size(), model.size()) << step;
        for (const auto& [file_name, data] : model) {
            const auto* f = check.find(file_name);
            ASSERT_NE(f, nullptr) << step << " " << file_name;
            ASSERT_EQ(f->data, data) << step << " " << file_name;
        }
    }
}
