#include "core/text/text_utils.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

TEST(Abbreviation, ShortensInStages)
{
    const struct
    {
        const char* text;
        unsigned max;
        const char* expected;
    } cases[] = {
        {"Low Shelf", 8, "LoShelf"},
        {"Low Shelf", 4, "LS"},
        {"Side Chain Level", 8, "SC Level"},
        {"Band 2 Gain", 11, "Band 2 Gain"},
        {"Band 2 Gain", 0, "Band 2 Gain"},
        {"Band 2 Gain", 10, "Band2 Gain"},
        {"Band 2 Gain", 7, "B2 Gain"},
        {"Band 2 Gain", 6, "B2Gain"},
        {"Band 2 Gain", 5, "2Gain"},
        {"Band 2 Gain", 4, "2Gn"},
        {"Band 2 Gain", 1, "2"},
        {"High Pass Frequency", 12, "HP Frequency"},
        {"Attack Time", 8, "Att Time"},
        {"Threshold", 6, "Thresh"},
        {"Output Level", 6, "OLevel"},
        {"Output Level", 4, "OLvl"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(abbreviateParameterName(c.text, c.max), c.expected) << c.text << " / " << c.max;
}

TEST(Abbreviation, AlwaysFits)
{
    for (const char* label : {"Band 2 Gain", "Side Chain Band 10 Frequency", "Look-ahead (ms)", "Auto Release",
                              "Character Drive", "Wet Gain", "X", "Band 9 Gain"}) {
        const std::string text = label;
        for (unsigned max = 1; max <= text.size(); ++max) {
            const std::string shortened = abbreviateParameterName(text, max);
            EXPECT_LE(shortened.size(), max) << label << " / " << max << " -> " << shortened;
            EXPECT_FALSE(shortened.empty()) << label << " / " << max;
        }
        EXPECT_EQ(abbreviateParameterName(text, 1).size(), 1u) << label;
        EXPECT_EQ(abbreviateParameterName(text, static_cast<unsigned>(text.size())), text);
    }
}

TEST(Comparison, NaturalOrder)
{
    const struct
    {
        std::string a, b;
        int expected;
    } cases[] = {
        {"a10", "a9", 1},         {"a9", "a10", -1},          {"Band 2", "Band 10", -1}, {"x007", "x7", 0},
        {"Preset 1", "Preset1", 0}, {"abc", "ABC", 0},        {"a", "b", -1},           {"", "", 0},
        {"a", "", 1},             {"a1b2", "a1b10", -1},      {"a01", "a1", 0},         {"1.5", "1.10", -1},
        {std::string("a\0b", 3), "a", 0}, {"a0", "a5", -1},   {"Zeta", "alpha", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareNatural(c.a, c.b), c.expected) << c.a << " vs " << c.b;

    std::vector<std::string> names = {"Preset 10", "preset 2", "Preset 1", "Bass", "Preset 02b", "alpha"};
    std::sort(names.begin(), names.end(),
              [](const std::string& x, const std::string& y) { return compareNatural(x, y) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Bass", "Preset 1", "preset 2", "Preset 02b", "Preset 10"}));
}

TEST(Comparison, NoCase)
{
    EXPECT_EQ(compareNoCase("abc", "ABCD"), -1);
    EXPECT_EQ(compareNoCase("ABCD", "abc"), 1);
    EXPECT_EQ(compareNoCase("ABC", "abc"), 0);
    EXPECT_EQ(compareNoCase("b", "A"), 1);
    EXPECT_EQ(compareNoCase("\xC3\xA9", "a"), -1); // multi-byte characters sort before ASCII
    EXPECT_EQ(compareNoCase("", ""), 0);
}

TEST(Text, StripsSortPrefixes)
{
    const struct
    {
        const char* name;
        int number;
        const char* rest;
    } cases[] = {
        {"_12 Name", 12, "Name"}, {"_ Name", 0, "Name"}, {"Name", 10000, "Name"},
        {"_5Drums", 5, "Drums"},  {"_", 0, ""},          {"_99999999999 Big", 2147483647, "Big"},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(stripSortPrefix(name), c.number) << c.name;
        EXPECT_EQ(name, c.rest) << c.name;
    }
}

TEST(Text, LineEndingsAndLines)
{
    EXPECT_EQ(toCrLf("a\nb\rc\r\nd"), "a\r\nb\r\nc\r\nd");
    EXPECT_EQ(toCrLf("\r\r\n"), "\r\n\r\n");
    EXPECT_EQ(toCrLf(std::string("a\0\n", 3)), "a");

    std::istringstream in("one\r\ntwo\rthree\n\nfour");
    for (const char* expected : {"one", "two", "three", "", "four"}) {
        EXPECT_EQ(readLine(in), expected);
        EXPECT_FALSE(in.fail()) << expected;
    }
    EXPECT_EQ(readLine(in), "");
    EXPECT_TRUE(in.fail());
}

TEST(Text, ReadsWholeFiles)
{
    const std::string path = joinPath(std::getenv("HOME"), "text_utils_test.txt");
    const std::string bytes("line\r\nwith\0nul", 14);
    ASSERT_TRUE(writeFileAtomically(path, bytes));
    EXPECT_EQ(readTextFile(path), bytes);
    EXPECT_EQ(readTextFile(path + ".missing"), "");
}

TEST(Text, SplitsReplacesAndTrims)
{
    std::vector<std::string> fields = {"stale"};
    splitString("a,,b,", ',', fields);
    EXPECT_EQ(fields, (std::vector<std::string>{"a", "", "b", ""}));
    splitString("", ',', fields);
    EXPECT_TRUE(fields.empty());
    splitString("abc", ',', fields);
    EXPECT_EQ(fields, (std::vector<std::string>{"abc"}));
    splitString(",", ',', fields);
    EXPECT_EQ(fields, (std::vector<std::string>{"", ""}));

    EXPECT_EQ(replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(replaceAll("a-b-c", "-", " + "), "a + b + c");
    EXPECT_EQ(replaceAll("xx", "x", ""), "");

    EXPECT_EQ(trimWhitespace(" \t a b \r\n"), "a b");
    EXPECT_EQ(trimWhitespace("   "), "");
    EXPECT_EQ(trimWhitespace(""), "");
}

} // namespace
