/*
 * Holds the level table and turns a level spec into the ids to test. parse_level_spec trims and
 * lower-cases the text, tries it as one preset word, and only then reads it as a comma list of
 * numbers. Presets come from filtering the table, from world() or from fixed lists, while the ids
 * of a comma list are not checked against the table. The table is built on first use and then
 * shared by the filters and find_level.
 */
#include "qa/qa_options.hpp"

#include <cctype>
#include <cstring>
#include <string_view>

namespace velko3::qa {
namespace {

std::vector<LevelInfo> build_level_table() {
    // The ids have gaps, such as 19, 29 and 72, so an id cannot serve as an index. The order here
    // is also the order in which the filtered presets list their levels.
    static const LevelInfo kLevels[] = {
        {10, "Orvale Homeworld", "homeworld"},  {11, "Lantern Fields", "level"},
        {12, "Copperwood", "level"},            {13, "Mistral Docks", "level"},
        {14, "Bellhollow", "level"},            {15, "Orvale Speedway", "speedway"},
        {16, "Orvale Companion Run", "companion"}, {17, "The Gilded Warden", "boss"},
        {18, "Orvale Vexil Trial", "vexil"},    {20, "Pellin Homeworld", "homeworld"},
        {21, "Saltmarsh", "level"},             {22, "Glasswind Cliffs", "level"},
        {23, "Emberfen", "level"},              {24, "Sunken Archive", "level"},
        {25, "Pellin Speedway", "speedway"},    {26, "Pellin Companion Run", "companion"},
        {27, "The Tide Regent", "boss"},        {28, "Pellin Vexil Trial", "vexil"},
        {30, "Quessa Homeworld", "homeworld"},  {31, "Thornreach", "level"},
        {32, "Hollow Spires", "level"},         {33, "Frostmere", "level"},
        {34, "Clockwork Vale", "level"},        {35, "Quessa Speedway", "speedway"},
        {36, "Quessa Companion Run", "companion"}, {37, "The Iron Choir", "boss"},
        {38, "Quessa Vexil Trial", "vexil"},    {40, "Durnow Homeworld", "homeworld"},
        {41, "Ashen Steppe", "level"},          {42, "Starfall Basin", "level"},
        {43, "Umbral Quarry", "level"},         {44, "Skyforge", "level"},
        {45, "Durnow Speedway", "speedway"},    {46, "Durnow Companion Run", "companion"},
        {47, "The Last Lamplighter", "boss"},   {48, "Durnow Vexil Trial", "vexil"},
        {50, "Bonus: Lanternfall Gardens", "bonus"},
        {61, "Cutscene: Opening", "cutscene"},  {62, "Cutscene: Orvale Arrival", "cutscene"},
        {63, "Cutscene: Warden Awakens", "cutscene"}, {64, "Cutscene: Warden Falls", "cutscene"},
        {65, "Cutscene: Pellin Arrival", "cutscene"}, {66, "Cutscene: Regent Rises", "cutscene"},
        {67, "Cutscene: Regent Falls", "cutscene"}, {68, "Cutscene: Quessa Arrival", "cutscene"},
        {69, "Cutscene: Choir Sings", "cutscene"}, {70, "Cutscene: Choir Silenced", "cutscene"},
        {71, "Cutscene: Durnow Arrival", "cutscene"}, {73, "Cutscene: Lamplighter Waits", "cutscene"},
        {74, "Cutscene: Lamplighter Falls", "cutscene"}, {75, "Cutscene: Lanterns Relit", "cutscene"},
        {76, "Cutscene: Gardens Found", "cutscene"}, {77, "Cutscene: Vexil's Return", "cutscene"},
        {78, "Cutscene: Farewell", "cutscene"}, {79, "Cutscene: Credits", "cutscene"},
        {80, "Cutscene: Epilogue", "cutscene"},
    };
    return {std::begin(kLevels), std::end(kLevels)};
}

// Compares the text, since category is a C string and == would compare pointers.
bool is_cutscene(const LevelInfo& level) { return std::strcmp(level.category, "cutscene") == 0; }

std::vector<u32> ids_where(bool (*keep)(const LevelInfo&)) {
    std::vector<u32> ids;
    for (const LevelInfo& level : level_table())
        if (keep(level)) ids.push_back(level.id);
    return ids;
}

std::vector<u32> world(u32 tens) {
    std::vector<u32> ids;
    // world(1) gives 10 to 18, from the homeworld to the vexil trial.
    for (u32 i = 0; i <= 8; ++i) ids.push_back(tens * 10 + i);
    return ids;
}

// The preset list a normalised spec names; false when the spec is no preset word.
bool preset_levels(std::string_view spec, std::vector<u32>& out) {
    if (spec == "all" || spec == "full") {
        // Only cutscenes are left out, so the bonus level 50 is in the list.
        out = ids_where([](const LevelInfo& l) { return !is_cutscene(l); });
    } else if (spec == "extended" || spec == "everything") {
        out = ids_where([](const LevelInfo&) { return true; });
    } else if (spec == "cutscenes") {
        out = ids_where(is_cutscene);
    } else if (spec == "homeworlds") {
        out = {10, 20, 30, 40, 50};
    } else if (spec == "smoke") {
        out = {10, 11, 20, 30, 40};
    } else if (spec == "bosses") {
        out = {17, 27, 37, 47};
    } else if (spec == "orvale") {
        out = world(1);
    } else if (spec == "pellin") {
        out = world(2);
    } else if (spec == "quessa") {
        out = world(3);
    } else if (spec == "durnow") {
        out = world(4);
        // Level 50 lies outside 40 to 48, so it is added by hand and comes last.
        out.push_back(50);
    } else {
        return false;
    }
    return true;
}

// One piece of a comma list read as stoul(piece, nullptr, 10) reads it: leading blanks, an
// optional sign, the leading digits (a minus negates modulo 2^32). False where stoul throws:
// no digits, or a magnitude above 2^32 - 1.
bool read_level_id(const std::string& piece, u32& out) {
    std::size_t i = 0;
    while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
    bool negative = false;
    // One sign at most is taken: "+-5" stops at the minus with no digits read and is refused.
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
    u64 value = 0;
    std::size_t digits = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i, ++digits) {
        value = value * 10 + static_cast<u64>(piece[i] - '0');
        // Testing after each digit ends the loop long before value could overflow 64 bits, however
        // many digits follow.
        if (value > 0xFFFFFFFFull) return false;
    }
    if (digits == 0) return false;
    // The negation wraps in unsigned arithmetic: "-1" becomes 4294967295 and "-0" stays 0.
    out = negative ? static_cast<u32>(0u - static_cast<u32>(value)) : static_cast<u32>(value);
    return true;
}

}  // namespace

const std::vector<LevelInfo>& level_table() {
    // Built on the first call and constant from then on, so the pointers find_level returns into
    // it stay valid while the program runs.
    static const std::vector<LevelInfo> table = build_level_table();
    return table;
}

const LevelInfo* find_level(u32 id) {
    for (const LevelInfo& level : level_table())
        if (level.id == id) return &level;
    return nullptr;
}

// A preset counts only as the whole spec: "smoke,12" is read as a list in which smoke is skipped,
// giving just 12. Order and duplicates are kept, so " 12, ,x,10b,12" gives 12, 10, 12. An empty
// spec gives an empty list.
std::vector<u32> parse_level_spec(const std::string& spec) {
    std::string normal = trim_whitespace(spec);
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char above 0x7F may be.
    for (char& c : normal) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<u32> ids;
    if (preset_levels(normal, ids)) return ids;
    std::size_t start = 0;
    // After the last piece comma equals size(), so start becomes size() + 1 and the loop ends. An
    // empty text makes one pass with an empty piece.
    while (start <= normal.size()) {
        std::size_t comma = normal.find(',', start);
        if (comma == std::string::npos) comma = normal.size();
        const std::string piece = trim_whitespace(normal.substr(start, comma - start));
        u32 id = 0;
        if (!piece.empty() && read_level_id(piece, id)) ids.push_back(id);
        start = comma + 1;
    }
    return ids;
}

std::string trim_whitespace(std::string text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t end = text.size();
    while (end > 0 && blank(text[end - 1])) --end;
    // begin stops at end, so a text of blanks only comes out empty.
    std::size_t begin = 0;
    while (begin < end && blank(text[begin])) ++begin;
    return text.substr(begin, end - begin);
}

std::string to_upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace velko3::qa
