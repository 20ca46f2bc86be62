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

// The header's card field after attaching the card at `file` as the program entry does.
std::string header_after_attach(const fs::path& file) {
    auto rt = std::make_unique<runtime::Runtime>();
    std::string error;
    testing::internal::CaptureStderr();
    rt->bios.attach_memory_card(file, &error);
    testing::internal::GetCapturedStderr();
    return card_header_field(false, file.string(), rt->bios.card_present, error, rt->bios.card);
}

}  // namespace

// A game started from the launcher has no console: the session log's header says the card's
// state when it is not in plain use, with the reason.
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
    EXPECT_EQ(header_after_attach(file), file.string() + " [Memory Card is read-only, saves stay in memory]");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    const runtime::MemoryCard plain;
    EXPECT_EQ(card_header_field(true, file.string(), false, "", plain), "OFF");
    EXPECT_EQ(card_header_field(false, "saves/velko3_slot1.mcr", false, "", plain),
              "saves/velko3_slot1.mcr [Memory Card unavailable]");
    runtime::MemoryCard behind;
    behind.unsaved_reason = "No space left on device";
    EXPECT_EQ(card_header_field(false, "saves/velko3_slot1.mcr", true, "", behind),
              "saves/velko3_slot1.mcr [Memory Card saves failing: No space left on device]");
}

// The title has room for little: a warning loses the card's path, and keeps its reason.
TEST(CardNotice, AWarningForTheTitleLeavesThePathOut) {
    runtime::MemoryCard card;
    card.path = "data/saves/velko3_slot1.mcr";
    struct Case {
        const char* warning;
        const char* title;
    };
    const Case cases[] = {
        {"Failed to save Memory Card: data/saves/velko3_slot1.mcr (No space left on device)",
         "Failed to save Memory Card (No space left on device)"},
        {"Memory Card cannot be locked, saves stay in memory: data/saves/velko3_slot1.mcr (Permission denied)",
         "Memory Card cannot be locked, saves stay in memory (Permission denied)"},
        {"Memory Card is read-only, saves stay in memory: data/saves/velko3_slot1.mcr",
         "Memory Card is read-only, saves stay in memory"},
        {"Memory Card: something without the path", "Memory Card: something without the path"},
    };
    for (const Case& c : cases) {
        card.last_warning = c.warning;
        EXPECT_EQ(card_warning_text(card), c.title);
    }
}
