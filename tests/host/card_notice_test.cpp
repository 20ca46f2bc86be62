#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/card_notice.hpp"
#include "runtime/machine.hpp"
#include "runtime/memory_card.hpp"
#include "tests/support/test_files.hpp"

using namespace velko3;
using namespace velko3::host;
namespace fs = std::filesystem;

namespace {

// A moment in the past: 2025-06-01 10:31:05 UTC.
constexpr std::time_t kSomeMoment = 1748773865;

// The header's card field after attaching the card at `file` as the program entry does.
std::string header_after_attach(const fs::path& file) {
    auto rt = std::make_unique<runtime::Runtime>();
    std::string error;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    rt->bios.attach_memory_card(file, &error);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return card_header_field(false, file.string(), rt->bios.card_present, error, rt->bios.card.untold);
}

}  // namespace

// A game started from the launcher has no console: the session log's header says the card's
// state when it is not in plain use, with the reason, and names the copies of earlier runs'
// saves that wait beside it.
TEST(CardNotice, TheHeaderSaysTheCardsStateWhenItIsNotPlain) {
    velko3::test::ScratchDir dir("card_notice");
    const fs::path file = dir / "slot.mcr";
    EXPECT_EQ(header_after_attach(file), file.string()) << "a fresh card";

    {
        runtime::MemoryCard holder;  // another game holds the card
        ASSERT_TRUE(holder.load(file));
        EXPECT_EQ(header_after_attach(file), file.string() + " [Memory Card unavailable: in use by another game]");
    }
    EXPECT_EQ(header_after_attach(file), file.string()) << "free again";

    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(header_after_attach(file),
              file.string() + " [Memory Card is read-only, this run's saves go to a copy beside it]");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    velko3::test::set_written(file, kSomeMoment);
    velko3::test::write_file(dir / "slot.unsaved2.mcr", runtime::MemoryCard().image);
    velko3::test::write_file(dir / "slot.unsaved1.mcr", runtime::MemoryCard().image);
    velko3::test::set_written(dir / "slot.unsaved1.mcr", kSomeMoment + 60);
    velko3::test::set_written(dir / "slot.unsaved2.mcr", kSomeMoment + 120);
    EXPECT_EQ(header_after_attach(file),
              file.string() + " [Memory Card has copies of earlier runs' saves beside it (slot.unsaved2.mcr, written " +
                  velko3::test::local_time_of(kSomeMoment + 120) + "; slot.unsaved1.mcr, written " +
                  velko3::test::local_time_of(kSomeMoment + 60) +
                  "); to play on from one, give it the card's name in place of the card]");

    EXPECT_EQ(card_header_field(true, file.string(), false, "", {}), "OFF");
    EXPECT_EQ(card_header_field(false, "saves/velko3_slot1.mcr", false, "", {}),
              "saves/velko3_slot1.mcr [Memory Card unavailable]");
}

// The title has room for little: a notice loses the card's path and keeps its reason and the
// rest, a kept copy's name among it; the log's line has it all.
TEST(CardNotice, TheTitleLeavesTheCardsPathOut) {
    struct Case {
        runtime::CardNotice notice;
        const char* line;
        const char* title;
    };
    const Case cases[] = {
        {{true, "Failed to save Memory Card", "data/saves/slot.mcr", "No space left on device",
          "; trying again while the game runs, and this run's card is kept as /tmp/slot.unsaved1.mcr until then", {}},
         "[CARD] Failed to save Memory Card: data/saves/slot.mcr (No space left on device); trying again while the "
         "game runs, and this run's card is kept as /tmp/slot.unsaved1.mcr until then",
         "Failed to save Memory Card (No space left on device); trying again while the game runs, and this run's "
         "card is kept as /tmp/slot.unsaved1.mcr until then"},
        {{false, "Memory Card saved after all", "data/saves/slot.mcr", "", "", {}},
         "[CARD] Memory Card saved after all: data/saves/slot.mcr", "Memory Card saved after all"},
        {{true, "Memory Card is read-only", "data/saves/slot.mcr", "", "", {}},
         "[CARD] Memory Card is read-only: data/saves/slot.mcr", "Memory Card is read-only"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(card_log_line(c.notice), c.line);
        EXPECT_EQ(runtime::notice_without_path(c.notice), c.title);
    }
}

// A card that the game cannot write gains a copy at every run: a start names them all, newest
// first, on the console and in the session log's header, while the title, which has room for
// little, names the newest three and how many more.
TEST(CardNotice, TheTitleCutsALongListOfCopiesShort) {
    velko3::test::ScratchDir dir("card_notice_many");
    const fs::path file = dir / "slot.mcr";
    velko3::test::write_file(file, runtime::MemoryCard().image);
    velko3::test::set_written(file, kSomeMoment);
    std::vector<std::string> newest_first;
    for (int n = 27; n >= 1; --n) {
        const std::string name = "slot.unsaved" + std::to_string(n) + ".mcr";
        velko3::test::write_file(dir / name, runtime::MemoryCard().image);
        velko3::test::set_written(dir / name, kSomeMoment + 60 * n);
        newest_first.push_back(name + ", written " + velko3::test::local_time_of(kSomeMoment + 60 * n));
    }
    auto rt = std::make_unique<runtime::Runtime>();
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rt->bios.attach_memory_card(file, &error)) << error;
    const std::string console = testing::internal::GetCapturedStdout();
    std::string all;
    for (const std::string& item : newest_first) all += (all.empty() ? "" : "; ") + item;
    const std::string headline = "Memory Card has copies of earlier runs' saves beside it";
    const std::string advice = "; to play on from one, give it the card's name in place of the card";
    EXPECT_EQ(console, headline + ": " + file.string() + " (" + all + ")" + advice + "\n");
    EXPECT_EQ(card_header_field(false, file.string(), true, "", rt->bios.card.untold),
              file.string() + " [" + headline + " (" + all + ")" + advice + "]");
    EXPECT_EQ(card_title_text(true, "", rt->bios.card.untold), headline + " (" + newest_first[0] + "; " +
                                                                   newest_first[1] + "; " + newest_first[2] +
                                                                   "; and 24 more)" + advice);
}
