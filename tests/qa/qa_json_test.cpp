#include <gtest/gtest.h>

#include "qa/qa_json.hpp"

namespace velko3::qa {
namespace {

TEST(QaJson, EscapesControlBytesQuotesAndBackslashes) {
    EXPECT_EQ(json_escape("a\tb\"c\x01"), "a\\tb\\\"c\\u0001");
    EXPECT_EQ(json_escape("\n\r\\\x1f"), "\\n\\r\\\\\\u001f");
    EXPECT_EQ(json_escape("caf\xC3\xA9 \x7F"), "caf\xC3\xA9 \x7F");
    EXPECT_EQ(json_escape(std::string("a\0b", 3)), "a\\u0000b");
}

// Well-formed UTF-8 passes whole; every byte of anything else becomes \u00XX.
TEST(QaJson, BytesOutsideUtf8AreEscaped) {
    struct Case {
        const char* text;
        const char* json;
    };
    const Case cases[] = {
        {"BA\xFFNAME", "BA\\u00ffNAME"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"\x80x", "\\u0080x"},                        // a continuation byte alone
        {"\xC3", "\\u00c3"},                          // cut short at the end
        {"\xE2\x82" "A", "\\u00e2\\u0082A"},           // cut short before an ASCII byte
        {"\xC0\x80", "\\u00c0\\u0080"},                // overlong
        {"\xE0\x9F\xBF", "\\u00e0\\u009f\\u00bf"},      // overlong three-byte form
        {"\xED\xA0\x80", "\\u00ed\\u00a0\\u0080"},      // a surrogate
        {"\xF4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},  // above U+10FFFF
        {"\xF5\x80", "\\u00f5\\u0080"},                // no lead byte
        {"\xC3\xC3\xA9", "\\u00c3\xC3\xA9"},            // a bad lead, then a good sequence
    };
    for (const Case& c : cases) EXPECT_EQ(json_escape(c.text), c.json) << c.json;
}

TEST(QaJson, DoublesAsTheStreamDefault) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {16.66666666, "16.6667"}, {4012.5, "4012.5"}, {1234567.0, "1.23457e+06"}, {0.0, "0"},
        {100000.0, "100000"},     {0.0001, "0.0001"}, {0.00001, "1e-05"},         {-2.5, "-2.5"},
        {3.0, "3"},               {123456.7, "123457"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(QaJson, EventLineFieldsInOrder) {
    // Appended: GCC 12 warns of "text" + a temporary string as an overlapping copy (-Wrestrict).
    const std::string files =
        std::string("[").append(json_object({{"name", json_string("A")}, {"size", "8192"}})).append("]");
    const std::string line = EventLine("crash")
                                 .u("exception_code", 0xC0000005u)
                                 .u("vb", 18446744073709551615ull)
                                 .s("lvl_st", -1)
                                 .d("wall_ms", 16.6666667)
                                 .b("ok", true)
                                 .b("hd", false)
                                 .str("bmp", "lvl_10_\"crash\".bmp")
                                 .pos("pos", {-5, 0, 2147483647})
                                 .raw("files", files)
                                 .text();
    EXPECT_EQ(line,
              "{\"event\":\"crash\",\"exception_code\":3221225477,\"vb\":18446744073709551615,\"lvl_st\":-1,"
              "\"wall_ms\":16.6667,\"ok\":true,\"hd\":false,\"bmp\":\"lvl_10_\\\"crash\\\".bmp\","
              "\"pos\":[-5,0,2147483647],\"files\":[{\"name\":\"A\",\"size\":8192}]}");
    EXPECT_EQ(EventLine("finish").text(), "{\"event\":\"finish\"}");
}

}  // namespace
}  // namespace velko3::qa
