/*
 * Checks the level table, the lookup by id, the level-spec parser, the string helpers and the
 * default options as plain functions and values, with no runtime or game state. The expected ids
 * are built here from ranges and the expected categories from the id's digits, so a slip in the
 * table shows up as a mismatch with a second derivation. The spec cases fix how the parser treats
 * presets, lists and malformed numbers. Other tests and the run itself rely on the defaults
 * checked at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qa/qa_options.hpp"

namespace velko3::qa {
namespace {

std::vector<u32> range(u32 first, u32 last) {
    std::vector<u32> ids;
    for (u32 id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// Joins the lists in the order given and keeps repeats, because the comparisons below check order
// as well as content.
std::vector<u32> concat(std::initializer_list<std::vector<u32>> parts) {
    std::vector<u32> ids;
    for (const auto& p : parts) ids.insert(ids.end(), p.begin(), p.end());
    return ids;
}

// The order of the tests matters: 50 % 10 is 0, so without its own line the bonus level would
// count as a homeworld. Below 61 the last digit picks the category, so 47 gives 7, a boss. The
// digit table has nine entries, so an id ending in 9 must not get here; the tested ranges stop at
// 8.
const char* expected_category(u32 id) {
    if (id >= 61) return "cutscene";
    if (id == 50) return "bonus";
    static const char* const kByDigit[] = {"homeworld", "level", "level", "level", "level",
                                           "speedway",  "companion", "boss", "vexil"};
    return kByDigit[id % 10];
}

TEST(QaLevels, TableHoldsTheFiftySixLevelsInOrderWithTheirCategories) {
    const std::vector<u32> ids = concat({range(10, 18), range(20, 28), range(30, 38), range(40, 48), {50},
                                         range(61, 71), range(73, 80)});
    const auto& table = level_table();
    ASSERT_EQ(table.size(), 56u);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].id, ids[i]);
        EXPECT_STREQ(table[i].category, expected_category(ids[i])) << ids[i];
        ASSERT_NE(table[i].name, nullptr);
        EXPECT_GT(std::strlen(table[i].name), 0u);
        for (const auto& n : names) EXPECT_NE(n, table[i].name) << "names must be distinct";
        names.emplace_back(table[i].name);
    }
    EXPECT_EQ(&level_table(), &table);  // built once
}

TEST(QaLevels, FindLevel) {
    ASSERT_NE(find_level(50), nullptr);
    EXPECT_STREQ(find_level(50)->category, "bonus");
    EXPECT_EQ(find_level(10)->id, 10u);
    EXPECT_EQ(find_level(80)->id, 80u);
    // The missing ids cover both ends of the table and its gaps, such as 19 between 18 and 20 and
    // 72 between the two cutscene ranges.
    for (const u32 missing : {0u, 19u, 51u, 60u, 72u, 81u, 0xFFFFFFFFu}) EXPECT_EQ(find_level(missing), nullptr) << missing;
}

TEST(QaLevels, LevelSpecPresetsAndCommaLists) {
    const std::vector<u32> all = concat({range(10, 18), range(20, 28), range(30, 38), range(40, 48), {50}});
    const std::vector<u32> cutscenes = concat({range(61, 71), range(73, 80)});
    const std::vector<u32> everything = concat({all, cutscenes});
    struct Case {
        const char* spec;
        std::vector<u32> ids;
    };
    // A preset counts only as the whole spec, trimmed and in any letter case; in a list its name
    // is dropped like other text, so "all,10" gives just 10. A list item keeps its leading number,
    // so "12x" gives 12, while 4294967296 overflows 32 bits and is dropped. "-1" wraps to
    // 4294967295. Repeats and ids outside the table stay, so the caller must cope with both.
    const Case cases[] = {
        {"all", all},
        {"  all\t", all},
        {"FULL", all},
        {"extended", everything},
        {"Everything", everything},
        {"cutscenes", cutscenes},
        {"homeworlds", {10, 20, 30, 40, 50}},
        {"Smoke", {10, 11, 20, 30, 40}},
        {"bosses", {17, 27, 37, 47}},
        {"orvale", range(10, 18)},
        {"pellin", range(20, 28)},
        {"quessa", range(30, 38)},
        {"durnow", concat({range(40, 48), {50}})},
        {"all,10", {10}},
        {"smoke ,", {}},
        {"10, 11,,abc, 12x", {10, 11, 12}},
        {"10 11", {10}},
        {"10,10", {10, 10}},
        {"99999999999", {}},
        {"4294967295,4294967296,7", {4294967295u, 7}},
        {"-1", {4294967295u}},
        {"+12", {12}},
        {"- 3", {}},
        {"", {}},
        {",", {}},
        {"19,72", {19, 72}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_level_spec(c.spec), c.ids) << '"' << c.spec << '"';
}

TEST(QaLevels, TrimAndUpper) {
    EXPECT_EQ(trim_whitespace(" \t\r\n\v\fab c\t \n"), "ab c");
    EXPECT_EQ(trim_whitespace(" \t \t"), "");
    EXPECT_EQ(trim_whitespace(""), "");
    EXPECT_EQ(to_upper("l2+cross"), "L2+CROSS");
    EXPECT_EQ(to_upper("a\xC3\xA9z"), "A\xC3\xA9Z");  // bytes above 0x7F unchanged
}

TEST(QaLevels, OptionDefaults) {
    const QaOptions o;
    EXPECT_FALSE(o.enabled);
    EXPECT_TRUE(o.levels.empty());
    EXPECT_EQ(o.out_dir, "qa_out");
    EXPECT_EQ(o.play_frames, 240u);
    EXPECT_EQ(o.load_timeout, 2400u);
    EXPECT_EQ(o.boot_timeout, 6000u);
    EXPECT_TRUE(o.pause);
    EXPECT_FALSE(o.atlas || o.hd || o.widescreen || o.memcard || o.load_save);
}

}  // namespace
}  // namespace velko3::qa
