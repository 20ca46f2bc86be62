/*
 * Drives the BIOS memory card calls the way a guest does: the fixture pokes paths and data into
 * guest memory, calls a BIOS vector by function number and reads the answer from a register. A
 * test then compares that answer with other views of the same call, such as the log line on
 * stdout, the delivered events, the in-memory card image and the card file on disk. Each test gets
 * its own runtime and a newly attached card, but the steps inside a test build on each other, so
 * descriptor numbers and block positions depend on the order of the calls.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/machine.hpp"
#include "tests/support/card_checker.hpp"
#include "tests/support/runtime_access.hpp"
#include "tests/support/stdout_capture.hpp"
#include "tests/support/test_files.hpp"

using namespace velko3::runtime;
using namespace velko3::test;

namespace {

// Index in ctx.r of the register that holds a call's result.
constexpr u32 kV0 = 2;
constexpr u32 kA = 0xA0, kB = 0xB0;
// Guest scratch areas, spaced so that they don't overlap: a path has 4 KB before the directory
// records begin, and the data area starts 60 KB after those.
constexpr u32 kPath = 0x80010000;
constexpr u32 kRecord = 0x80011000;
constexpr u32 kData = 0x80020000;
constexpr u32 kFail = 0xFFFFFFFF;
// Bits of the open flags. The block count of a new file goes in from bit 16 up, so 3 << 16 with
// kCreate gives 0x30200; with no count the file gets one block.
constexpr u32 kCreate = 0x200, kNoWait = 0x8000;

// A runtime with a card attached to a fresh file.
class BiosCardTest : public testing::Test {
protected:
    // Declaration order matters here: rt and bios refer into owner, and card_file is built from
    // dir. As the first member, dir is also destroyed last, after the runtime that holds the card.
    ScratchDir dir{"bios_card"};
    std::unique_ptr<Runtime> owner = std::make_unique<Runtime>();
    Runtime& rt = *owner;
    BiosHle& bios = rt.bios;
    CpuContext ctx;
    std::filesystem::path card_file = dir / "saves" / "slot1.mcr";

    void SetUp() override {
        ctx.reset();
        ASSERT_TRUE(bios.attach_memory_card(card_file));
        bios.log_enabled = false;
    }
    // Uses EXPECT rather than ASSERT because a fatal gtest assertion can't be used in a function
    // that returns a value. After a failed call the returned register may therefore be stale.
    u32 call(u32 vector, u32 function, std::vector<u32> args = {}) {
        EXPECT_TRUE(call_bios(rt, ctx, vector, function, std::move(args)));
        return ctx.r[kV0];
    }
    // Logging is on only while body runs, so set-up calls outside it add nothing to the text
    // compared. Results needed later have to leave the body through a captured variable.
    std::string logged(const std::function<void()>& body) {
        bios.log_enabled = true;
        const std::string out = stdout_of(body);
        bios.log_enabled = false;
        return out;
    }
    void put_bytes(u32 address, const std::vector<u8>& bytes) { poke_bytes(rt, address, bytes); }
    // The closing zero is needed because kPath is reused: without it, a short path written after a
    // longer one would keep the old tail.
    void put_string(u32 address, const std::string& text) {
        poke_bytes(rt, address, std::vector<char>(text.begin(), text.end()));
        poke8(rt, address + static_cast<u32>(text.size()), 0);
    }
    std::vector<u8> get_bytes(u32 address, u32 length) { return peek_bytes(rt, address, length); }
    u32 open(const std::string& path, u32 flags) {
        put_string(kPath, path);
        return call(kA, 0x00, {kPath, flags});
    }
    // A negative offset travels as its two's complement bit pattern, so -1 is passed as
    // 0xFFFFFFFF.
    u32 seek(u32 fd, s32 offset, u32 whence) { return call(kA, 0x01, {fd, static_cast<u32>(offset), whence}); }
    u32 read(u32 fd, u32 length, u32 destination = kData) { return call(kA, 0x02, {fd, destination, length}); }
    u32 write(u32 fd, u32 length, u32 source = kData) { return call(kA, 0x03, {fd, source, length}); }
    u32 close(u32 fd) { return call(kA, 0x04, {fd}); }
    u32 path_call(u32 function, const std::string& path, u32 a1 = 0) {
        put_string(kPath, path);
        return call(kB, function, {kPath, a1});
    }
    // Opening an event is not enough for the tests; it is enabled by a second call before its
    // handle is returned.
    u32 open_enabled_event(u32 event_class, u32 spec) {
        const u32 handle = call(kB, 0x08, {event_class, spec, 0x2000, 0});
        call(kB, 0x0C, {handle});
        return handle;
    }
    // Asking also uses up the delivery: the tests query the same handle after each call and count
    // on an earlier delivery not showing again.
    bool fired(u32 handle) { return call(kB, 0x0B, {handle}) == 1; }
    std::vector<u8> card_on_disk() { return read_file(card_file); }
};

}  // namespace

TEST_F(BiosCardTest, AttachCreatesTheFileAndLeavesTheCardNew) {
    EXPECT_TRUE(bios.card_present);
    EXPECT_FALSE(bios.card_initialised);
    EXPECT_TRUE(check_card_image(card_on_disk()).valid());
    bios.card_initialised = true;
    // The reset leaves the card attached, and the second case below relies on this: the file must
    // still be held by this BIOS when another one asks for it.
    bios.reset();
    EXPECT_TRUE(bios.card_present) << "reset keeps the card";

    struct Case {
        const char* what;
        std::filesystem::path path;
        std::string error;
    };
    // Both refusals need a reason in the error text and must leave the other BIOS without a card.
    // The second shows that the hold on the file counts even between two instances in one process.
    const Case cases[] = {
        {"a folder is no card", dir.path, "a folder is in the way"},
        {"the card this BIOS holds", card_file, "in use by another game"},
    };
    for (const Case& c : cases) {
        BiosHle other;
        other.card_initialised = true;
        std::string error;
        EXPECT_FALSE(other.attach_memory_card(c.path, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_FALSE(other.card_present) << c.what;
    }
    EXPECT_TRUE(check_card_image(card_on_disk()).valid()) << "the holder's card is untouched";
}

TEST_F(BiosCardTest, OpenWithAndWithoutCreate) {
    struct Case {
        std::string path;
        u32 flags;
        u32 result;  // 0: the next descriptor
        std::string line;
    };
    // The rows share one card and run in order. ONE takes the first block and THREE the next
    // three, which leaves 11 of the card's 15, so the 12 blocks of ELEVEN are one too many and 16
    // could never fit. Later rows show that the device name ignores case while the file name does
    // not, and that an empty name, another slot or a missing colon fails.
    const Case cases[] = {
        {"bu00:ONE", kCreate, 0, "[BIOS] open(\"bu00:ONE\", 0x200) -> fd=3 (head=0)\n"},
        {"bu00:THREE", kCreate | (3 << 16), 0, "[BIOS] open(\"bu00:THREE\", 0x30200) -> fd=4 (head=1)\n"},
        {"bu00:BIG", kCreate | (16 << 16), kFail, "[BIOS] open(CREAT \"BIG\", blocks=16) -> full (-1)\n"},
        {"bu00:ELEVEN", kCreate | (12 << 16), kFail, "[BIOS] open(CREAT \"ELEVEN\", blocks=12) -> full (-1)\n"},
        {"bu00:ONE", kCreate, kFail, "[BIOS] open(CREAT \"ONE\", blocks=1) -> exists (-1)\n"},
        {"BU00:ONE", 1, 0, "[BIOS] open(\"BU00:ONE\", 0x1) -> fd=5 (head=0)\n"},
        {"bu00:one", 1, kFail, "[BIOS] open(\"one\", 0x1) -> not found (-1)\n"},
        {"bu00:", kCreate, kFail, "[BIOS] open(\"bu00:\", 0x200) -> -1\n"},
        {"bu01:ONE", 1, kFail, "[BIOS] open(\"bu01:ONE\", 0x1) -> -1\n"},
        {"bu00", 1, kFail, "[BIOS] open(\"bu00\", 0x1) -> -1\n"},
        {"bu00:ONE", 0x8003, 0, "[BIOS] open(\"bu00:ONE\", 0x8003) -> fd=6 (head=0)\n"},
    };
    u32 next = 3;
    for (const Case& c : cases) {
        u32 result = 0;
        EXPECT_EQ(logged([&] { result = open(c.path, c.flags); }), c.line);
        // next moves on only for rows that expect success, so this also checks that a failed open
        // uses up no descriptor number.
        EXPECT_EQ(result, c.result == 0 ? next++ : c.result) << c.line;
    }
    EXPECT_EQ(bios.open_files.at(6).nowait, true);
    EXPECT_EQ(bios.open_files.at(3).nowait, false);
    // Only ONE and THREE exist; the refused creates left no directory entry behind.
    EXPECT_EQ(bios.card.list_files("*").size(), 2u);
    EXPECT_EQ(card_on_disk(), bios.card.image) << "create is on disk when the call returns";

    // Descriptors are never reused, until reset.
    EXPECT_EQ(close(3), 3u);
    EXPECT_EQ(close(3), kFail);
    // Numbers 3 to 6 went to the four successful opens after which 3 was closed, so the next is 7.
    // After the reset counting starts at 3 again, and ONE is still found because the card's
    // contents survive.
    EXPECT_EQ(open("bu00:ONE", 1), 7u);
    bios.reset();
    EXPECT_EQ(open("bu00:ONE", 1), 3u);
}

// The descriptor table is bounded like the event table: once kOpenFileLimit files are open an
// open fails (a create then makes no file). A close makes room for one more open, which gets
// the next new number: a closed descriptor stays closed.
TEST_F(BiosCardTest, DescriptorTableIsCappedAndNumbersKeepCounting) {
    ASSERT_EQ(open("bu00:ONE", kCreate), 3u);
    // With a limit of 16 the descriptors run from 3 to 18; the first open made 3 and this loop
    // makes the other 15, all on the same file.
    for (u32 fd = 4; fd < 3 + kOpenFileLimit; ++fd) ASSERT_EQ(open("bu00:ONE", 1), fd);
    EXPECT_EQ(logged([&] { EXPECT_EQ(open("bu00:ONE", 1), kFail); }),
              "[BIOS] open(\"bu00:ONE\", 0x1) -> -1 (16 files open)\n");
    // A create is tried on the full table to show that the limit is checked before the card is
    // changed, in memory or on disk.
    const std::vector<u8> before = card_on_disk();
    EXPECT_EQ(open("bu00:TWO", kCreate), kFail);
    EXPECT_EQ(bios.card.find_file("TWO"), -1) << "a refused create makes no file";
    EXPECT_EQ(card_on_disk(), before);
    EXPECT_EQ(bios.open_files.size(), kOpenFileLimit);

    // Two closes out of order make room for exactly two opens, which get 19 and 20 rather than the
    // freed 12 and 9.
    EXPECT_EQ(close(12), 12u);
    EXPECT_EQ(close(9), 9u);
    EXPECT_EQ(open("bu00:ONE", 1), 19u);
    EXPECT_EQ(open("bu00:ONE", 1), 20u);
    EXPECT_EQ(open("bu00:ONE", 1), kFail) << "16 open again";
    EXPECT_EQ(seek(9, 0, 0), kFail) << "9 was not handed out again";
    EXPECT_EQ(close(12), kFail);
}

// The numbers end before they would read as negative to the guest (or wrap round to -1): from
// then on every open fails, without touching the card, until reset.
TEST_F(BiosCardTest, DescriptorsEndBelowTheSignBit) {
    ASSERT_EQ(open("bu00:ONE", kCreate), 3u);
    // Sets the counter straight to its last value, since reaching it by opening files would take
    // about two thousand million calls. That last number is still handed out.
    bios.next_fd = kLastCardDescriptor;
    EXPECT_EQ(open("bu00:ONE", 1), 0x7FFFFFFFu);
    // Only two files are open here, so the refusal comes from the numbers running out and not from
    // the table limit, and the log gives a different reason.
    EXPECT_EQ(logged([&] { EXPECT_EQ(open("bu00:ONE", 1), kFail); }),
              "[BIOS] open(\"bu00:ONE\", 0x1) -> -1 (descriptors used up)\n");
    const std::vector<u8> before = card_on_disk();
    EXPECT_EQ(open("bu00:TWO", kCreate), kFail);
    EXPECT_EQ(bios.card.find_file("TWO"), -1) << "a refused create makes no file";
    EXPECT_EQ(card_on_disk(), before);
    EXPECT_EQ(close(0x7FFFFFFF), 0x7FFFFFFFu);
    EXPECT_EQ(close(3), 3u);
    EXPECT_EQ(open("bu00:ONE", 1), kFail) << "closing frees no number";
    EXPECT_EQ(bios.open_files.size(), 0u);
    bios.reset();
    EXPECT_EQ(open("bu00:ONE", 1), 3u);
}

TEST_F(BiosCardTest, SeekReadAndWriteBounds) {
    const u32 one = open("bu00:ONE", kCreate);
    ASSERT_EQ(one, 3u);
    struct SeekCase {
        s32 offset;
        u32 whence, result;
    };
    // Each row starts from the position the row before left. Whence 0 counts from the start, 1
    // from the current position and 2 from the end of the 8192-byte file. Results are clamped to
    // the file: 150 - 1000 gives 0, 9000 gives 8192, and 8192 - 192 gives 8000.
    const SeekCase seeks[] = {
        {0, 2, 8192}, {-1, 0, 0}, {100, 0, 100}, {50, 1, 150}, {-1000, 1, 0}, {9000, 0, 8192},
        {-192, 2, 8000}, {5, 3, kFail},
    };
    for (const SeekCase& s : seeks) EXPECT_EQ(seek(one, s.offset, s.whence), s.result) << s.offset << " " << s.whence;
    EXPECT_EQ(bios.open_files.at(one).position, 8000u) << "a bad whence leaves the position";
    EXPECT_EQ(seek(99, 0, 0), kFail);

    // Longer than the one-block file, so the write has to be cut from 10000 to 8192 bytes.
    // Neighbouring bytes differ, which makes a copy that is off by one show up.
    std::vector<u8> pattern(10000);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<u8>(i * 13 + 1);
    put_bytes(kData, pattern);
    seek(one, 0, 0);
    EXPECT_EQ(write(one, 10000), 8192u) << "a write never grows a file";
    EXPECT_EQ(write(one, 1), 0u) << "at the end";
    EXPECT_EQ(bios.card.file_size(0), 8192u);
    EXPECT_EQ(card_on_disk(), bios.card.image);

    // A second descriptor of the same file has its own position.
    const u32 again = open("bu00:ONE", 1);
    // Fills the target with a value unlike the pattern's start, so a read that reported 16 bytes
    // but copied none would fail the comparison.
    put_bytes(kData + 0x4000, std::vector<u8>(16, 0xEE));
    EXPECT_EQ(read(again, 16, kData + 0x4000), 16u);
    EXPECT_EQ(get_bytes(kData + 0x4000, 16), std::vector<u8>(pattern.begin(), pattern.begin() + 16));
    EXPECT_EQ(bios.open_files.at(one).position, 8192u);
    EXPECT_EQ(read(one, 10), 0u) << "a read at the capacity gives nothing";

    // Guest lengths are cut to the file before any buffer is made: 4 GB is never asked for.
    seek(again, 0, 0);
    put_bytes(kData + 0x10000, std::vector<u8>(8, 0xCC));
    EXPECT_EQ(read(again, 0xFFFFFFFF, kData + 0x8000), 8192u);
    EXPECT_EQ(get_bytes(kData + 0x8000, 8192), std::vector<u8>(pattern.begin(), pattern.begin() + 8192));
    EXPECT_EQ(get_bytes(kData + 0xA000, 8), std::vector<u8>(8, 0)) << "nothing past the file's bytes";
    // From position 100 there are 8192 - 100 = 8092 bytes left, and the huge length is cut to
    // that.
    seek(again, 100, 0);
    EXPECT_EQ(write(again, 0xFFFFFFFF), 8092u);

    // Unknown descriptors fail. Descriptor 0 does too, unlike 1 and 2, which write to the console.
    EXPECT_EQ(read(42, 10), kFail);
    EXPECT_EQ(write(0, 10), kFail);
    EXPECT_EQ(close(42), kFail);
}

TEST_F(BiosCardTest, NoWaitCallsAnswerByEvent) {
    const u32 done = open_enabled_event(kCardBiosEvent, kCardSpecDone);
    // The no-wait bit is given together with create and stays with the descriptor, so later reads
    // and writes on it return 0 and report completion through the event. The real byte count shows
    // only in the log and in the position.
    const u32 fd = open("bu00:ASYNC", kCreate | kNoWait);
    EXPECT_FALSE(fired(done)) << "open delivers nothing";
    std::string line;
    line = logged([&] { EXPECT_EQ(write(fd, 300), 0u); });
    EXPECT_EQ(line, "[BIOS] write(fd=3 \"ASYNC\", len=300) -> 300 (nowait=1)\n");
    EXPECT_TRUE(fired(done));
    EXPECT_EQ(bios.open_files.at(fd).position, 300u);
    // The write moved the position to 300, so 8192 - 300 = 7892 bytes are left and the read stops
    // at the end of the file.
    line = logged([&] { EXPECT_EQ(read(fd, 10000), 0u); });
    EXPECT_EQ(line, "[BIOS] read(fd=3 \"ASYNC\", len=10000) -> 7892 (nowait=1)\n");
    EXPECT_TRUE(fired(done));
    EXPECT_EQ(bios.open_files.at(fd).position, 8192u);
    line = logged([&] { EXPECT_EQ(read(fd, 10), 0u); });
    EXPECT_TRUE(fired(done)) << "also for a read of nothing";
    EXPECT_EQ(logged([&] { close(fd); }), "[BIOS] close(fd=3 \"ASYNC\")\n");
}

// The guest is told that all 600 bytes were written even though at most 512 are printed. A zero
// byte ends the text earlier, so the second write prints 20 characters. Descriptors 1 and 2 behave
// alike.
TEST_F(BiosCardTest, ConsoleWritesPrintAtMost512Bytes) {
    std::vector<u8> text(600, 'x');
    text[10] = 'y';
    put_bytes(kData, text);
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(write(1, 600), 600u); }),
              "[PSX tty] " + std::string(text.begin(), text.begin() + 512));
    text[20] = 0;
    put_bytes(kData, text);
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(write(2, 600), 600u); }),
              "[PSX tty] " + std::string(text.begin(), text.begin() + 20));
}

TEST_F(BiosCardTest, FirstFileNextFileEraseAndFormat) {
    EXPECT_EQ(path_call(0x42, "bu00:*", kRecord), 0u) << "an empty card";
    EXPECT_EQ(path_call(0x42, "bu00:", kRecord), 0u);
    // Twenty characters long, one more than fits beside the closing zero in the record's 20-byte
    // name field.
    const std::string name20 = "BASLUS-01234ABCDEFGH";
    for (const std::string& name : {std::string("BAFIRST"), name20, std::string("OTHER")}) {
        ASSERT_NE(open("bu00:" + name, kCreate | (2 << 16)), kFail);
    }
    std::string line;
    line = logged([&] { EXPECT_EQ(path_call(0x42, "bu00:BA*", kRecord), kRecord); });
    EXPECT_EQ(line, "[BIOS] firstfile(\"bu00:BA*\") -> \"BAFIRST\" (16384 B)\n");
    // The size is stored low byte first at offset 24: two blocks are 16384 bytes, or 0x4000. The
    // word at offset 32 is the file's first block counted from 1, so BAFIRST has 1 and the second
    // file, which starts after its two blocks, has 3.
    EXPECT_EQ(get_bytes(kRecord + 24, 4), (std::vector<u8>{0x00, 0x40, 0, 0}));
    EXPECT_EQ(get_bytes(kRecord + 32, 4), (std::vector<u8>{1, 0, 0, 0}));
    // The next-file call carries no pattern; it goes on with the one from the last first-file
    // call. It fills whichever record it is given and returns that address. OTHER doesn't match
    // BA*, so the search ends after two files and stays ended.
    EXPECT_EQ(call(kB, 0x43, {kRecord + 0x40}), kRecord + 0x40);
    std::vector<u8> expected_name(name20.begin(), name20.begin() + 19);
    expected_name.push_back(0);
    EXPECT_EQ(get_bytes(kRecord + 0x40, 20), expected_name) << "19 characters and a zero";
    EXPECT_EQ(get_bytes(kRecord + 0x40 + 32, 4), (std::vector<u8>{3, 0, 0, 0}));
    EXPECT_EQ(call(kB, 0x43, {kRecord}), 0u);
    EXPECT_EQ(call(kB, 0x43, {kRecord}), 0u);

    // Each question mark stands for exactly one character, and none of the names is four long.
    EXPECT_EQ(path_call(0x42, "bu00:????", kRecord), 0u);
    EXPECT_EQ(path_call(0x42, "bu00:*", kRecord), kRecord);
    EXPECT_EQ(path_call(0x42, "bu01:*", kRecord), 0u);

    line = logged([&] { EXPECT_EQ(path_call(0x45, "bu00:BAFIRST"), 1u); });
    EXPECT_EQ(line, "[BIOS] erase(\"bu00:BAFIRST\") -> 1\n");
    EXPECT_EQ(logged([&] { EXPECT_EQ(path_call(0x45, "bu00:BAFIRST"), 0u); }), "[BIOS] erase(\"bu00:BAFIRST\") -> 0\n");
    EXPECT_EQ(path_call(0x45, "bu10:OTHER"), 0u);
    auto check = check_card_image(card_on_disk());
    EXPECT_TRUE(check.valid());
    EXPECT_EQ(check.files.size(), 2u) << "erase is on disk";

    // Formatting the other slot is refused and must not touch this card, so both remaining files
    // are still listed.
    EXPECT_EQ(path_call(0x41, "bu01:"), 0u);
    EXPECT_EQ(bios.card.list_files("*").size(), 2u);
    line = logged([&] { EXPECT_EQ(path_call(0x41, "bu00:"), 1u); });
    EXPECT_EQ(line, "[BIOS] format(\"bu00:\") -> OK\n");
    EXPECT_TRUE(bios.card_initialised);
    EXPECT_EQ(card_on_disk(), MemoryCard().image) << "format empties the card on disk";
}

TEST_F(BiosCardTest, StatusCallsFollowLoadingAndFormat) {
    const u32 specs[] = {kCardSpecDone, kCardSpecTimeout, kCardSpecNew, kCardSpecUnformatted};
    std::vector<u32> events;
    for (u32 spec : specs) events.push_back(open_enabled_event(kCardBiosEvent, spec));
    // Polls every event after a call and combines the specs of those that fired, so an extra
    // delivery shows as well as a missing one. Polling also clears them for the next step.
    auto delivered = [&] {
        u32 found = 0;
        for (std::size_t i = 0; i < events.size(); ++i)
            if (fired(events[i])) found |= specs[i];
        return found;
    };
    struct Step {
        std::function<void()> before;
        u32 function, channel, spec;
        std::string line;
    };
    // A walk through the card's states, where each row needs the ones before. A fresh card reports
    // NEW until a load on channel 0 succeeds; call 0x50 makes it new again. Damaging the second
    // byte of the image then makes the load report an unformatted card. Channel 1 only times out
    // and leaves the state alone.
    const Step steps[] = {
        {[] {}, 0xAB, 0, kCardSpecNew, "[BIOS] _card_info(chan=0) -> NEW\n"},
        {[] {}, 0xAC, 1, kCardSpecTimeout, ""},
        {[] {}, 0xAC, 0, kCardSpecDone, "[BIOS] _card_load(chan=0) -> IOE\n"},
        {[] {}, 0xAB, 0, kCardSpecDone, "[BIOS] _card_info(chan=0) -> IOE\n"},
        {[&] { call(kB, 0x50); }, 0xAB, 0, kCardSpecNew, "[BIOS] _card_info(chan=0) -> NEW\n"},
        {[&] { bios.card.image[1] = 0; }, 0xAC, 0, kCardSpecUnformatted, "[BIOS] _card_load(chan=0) -> UNFORMATTED\n"},
        {[] {}, 0xAB, 1, kCardSpecTimeout, "[BIOS] _card_info(chan=0x1) -> TIMOUT\n"},
    };
    for (const Step& s : steps) {
        // Runs outside the capture, so whatever the preparing call may log stays out of the
        // compared line.
        s.before();
        u32 result = 0;
        EXPECT_EQ(logged([&] { result = call(kA, s.function, {s.channel}); }), s.line) << s.line;
        // The call returns 1 even when the card times out or is unformatted; the outcome is told
        // only by the event.
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(delivered(), s.spec) << std::hex << s.function << " " << s.line;
    }
    EXPECT_EQ(path_call(0x42, "bu00:*", kRecord), 0u) << "an unformatted card lists nothing";
}

TEST_F(BiosCardTest, SectorCalls) {
    const u32 done = open_enabled_event(kCardHardwareEvent, kCardSpecDone);
    const u32 timeout = open_enabled_event(kCardHardwareEvent, kCardSpecTimeout);
    // One sector is 128 bytes. Values 0x80 to 0xFF are all different and nonzero, so a shifted
    // copy or a sector left blank can't match.
    std::vector<u8> frame(128);
    for (u32 i = 0; i < 128; ++i) frame[i] = static_cast<u8>(0x80 | i);
    put_bytes(kData, frame);
    std::string line = logged([&] { EXPECT_EQ(call(kB, 0x4E, {0, 700, kData}), 1u); });
    EXPECT_EQ(line, "[BIOS] _card_write(chan=0, sec=700, src=0x80020000)\n");
    EXPECT_TRUE(fired(done));
    const std::vector<u8> disk = card_on_disk();
    // Sector n starts at byte n * 128 of the image, so sector 700 covers bytes 89600 to 89727.
    EXPECT_EQ(std::vector<u8>(disk.begin() + 700 * 128, disk.begin() + 701 * 128), frame) << "stored unchanged and on disk";
    line = logged([&] { EXPECT_EQ(call(kB, 0x4F, {0, 700, kData + 0x200}), 1u); });
    EXPECT_EQ(line, "[BIOS] _card_read(chan=0, sec=700, dst=0x80020200)\n");
    EXPECT_TRUE(fired(done));
    EXPECT_EQ(get_bytes(kData + 0x200, 128), frame);

    // This call takes no buffer: it fills the sector with zeros, which is visible because the
    // frame written above has none.
    EXPECT_EQ(call(kA, 0xAE, {0, 700}), 1u);
    EXPECT_TRUE(fired(done));
    EXPECT_EQ(std::vector<u8>(bios.card.image.begin() + 700 * 128, bios.card.image.begin() + 701 * 128),
              std::vector<u8>(128, 0));

    // Out of range or another channel: the time-out event, and nothing read, written or logged.
    put_bytes(kData + 0x400, std::vector<u8>(128, 0x5A));
    const std::vector<u8> before = bios.card.image;
    struct Case {
        u32 vector, function;
        std::vector<u32> args;
    };
    // Sectors run from 0 to 1023, so 1024 is the first one out of range. The other rows use a
    // valid sector, or none, on a channel other than 0.
    const Case cases[] = {
        {kB, 0x4F, {0, 1024, kData + 0x400}}, {kB, 0x4F, {1, 5, kData + 0x400}}, {kB, 0x4E, {0, 1024, kData}},
        {kB, 0x4E, {2, 0, kData}},            {kA, 0xAE, {0, 1024}},            {kA, 0xAE, {1, 0}},
        {kB, 0x4D, {1}},
    };
    for (const Case& c : cases) {
        // Refused calls still return 1, so the guest can tell them from good ones only by which
        // event fires.
        EXPECT_EQ(logged([&] { EXPECT_EQ(call(c.vector, c.function, c.args), 1u); }), "");
        EXPECT_TRUE(fired(timeout)) << std::hex << c.function << " " << c.args[1];
        EXPECT_FALSE(fired(done));
        EXPECT_EQ(get_bytes(kData + 0x400, 128), std::vector<u8>(128, 0x5A));
    }
    EXPECT_EQ(bios.card.image, before);
}
