#include "core/text/formatting.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <string>
#include <vector>

namespace {

struct Row
{
    std::string what;
    std::string actual;
    std::string expected;
};

// Every visible number text the formatting functions make, with the expected text.
std::vector<Row> formattingTable()
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Row> rows;
    const auto value = [&](double x, const char* pattern, const char* expected) {
        rows.push_back({"formatValue(" + std::to_string(x) + ", " + pattern + ")", formatValue(x, pattern), expected});
    };
    value(-0.0001, "%.2f", "0.00");
    value(-0.01, "%.2f", "-0.01");
    value(-0.0, "%.2f", "0.00");
    value(0.0, "%+.1f", "0.0");
    value(-0.3, "%.0f%%", "0%");
    value(50.4, "%.0f%%", "50%");
    value(0.5, "%.3f", "0.500");
    value(1234.5678, "%.15g", "1234.5678");
    value(1.234, "*2f", "1.23");
    value(9.994, "*2f", "9.99");
    value(9.996, "*2f", "10.0");
    value(12.34, "*2f", "12.3");
    value(123.4, "*2f", "123");
    value(12345, "*2f", "12345");
    value(99.95, "*2f", "100");
    value(-12.34, "*2f", "-12.3");
    value(50, "*3f", "50.00");
    value(440, "*3f", "440.0");
    value(1234.6, "*3f", "1235");
    value(3.5, "*+2f", "+3.50");
    value(-0.001, "*+2f", "0.00");
    value(inf, "%.2f", "INF");
    value(-inf, "%.2f", "-INF");
    value(nan, "%.2f", "-INF");

    const auto significant = [&](float x, int decimals, int style, const char* expected) {
        rows.push_back({"formatValueSignificant(" + std::to_string(x) + ", " + std::to_string(decimals) + ", " +
                            std::to_string(style) + ")",
                        formatValueSignificant(x, decimals, style), expected});
    };
    significant(-180.0f, 1, 1, "-INF");
    significant(-179.9f, 1, 1, "-179.9");
    significant(1.25f, 2, 1, "+1.25");
    significant(0.0f, 2, 1, "0.00");
    significant(-0.001f, 2, 1, "0.00");
    significant(3.5f, 2, 0, "+3.50");
    significant(12.34f, 2, 0, "+12.3");
    significant(-6.0f, 1, 0, "-6.0");
    significant(std::numeric_limits<float>::infinity(), 2, 1, "INF");
    significant(std::numeric_limits<float>::quiet_NaN(), 2, 1, "-INF");
    rows.push_back({"formatDecibelValue(1.25)", formatDecibelValue(1.25f), "+1.25"});

    const auto rounded = [&](float x, bool down, int decimals, int fixed, const char* expected) {
        rows.push_back({"formatSignificant(" + std::to_string(x) + ", " + std::to_string(down) + ", " +
                            std::to_string(decimals) + ", " + std::to_string(fixed) + ")",
                        formatSignificant(x, down, decimals, fixed), expected});
    };
    rounded(1.237f, true, 2, 0, "+1.23");
    rounded(12.37f, true, 2, 0, "+12.3");
    rounded(-0.004f, true, 2, 0, "-0.01");
    rounded(1.231f, false, 2, 0, "+1.24");
    rounded(12.37f, true, 2, 1, "+12.37");
    rounded(999.96f, false, 1, 0, "+1000");
    rounded(-200.0f, true, 1, 0, "-INF");

    const auto frequency = [&](float x, const char* expected) {
        rows.push_back({"formatFrequencyValue(" + std::to_string(x) + ")", formatFrequencyValue(x), expected});
    };
    frequency(440.0f, "440.00");
    frequency(1234.5f, "1234.5");
    frequency(20000.0f, "20000");
    frequency(55.5f, "55.500");

    const auto time = [&](float ms, const char* expected) {
        rows.push_back({"formatTime(" + std::to_string(ms) + ")", formatTime(ms), expected});
    };
    time(0.5f, "0.500 ms");
    time(12.345f, "12.3 ms");
    time(250.0f, "250 ms");
    time(1500.0f, "1.50 sec");
    time(999.99f, "1000 ms");
    time(0.9996f, "1.00 ms");
    time(9.996f, "10.0 ms");
    time(0.05f, "0.050 ms");
    time(12345.0f, "12.3 sec");

    const auto note = [&](float pitch, const char* expected) {
        rows.push_back({"noteNameFromPitch(" + std::to_string(pitch) + ")", noteNameFromPitch(pitch), expected});
    };
    note(69.0f, "A4 +00");
    note(60.25f, "C4 +25");
    note(61.6f, "D4 -40");
    note(0.0f, "C-1 +00");
    note(127.0f, "G9 +00");
    note(70.05f, "A#4 +05");

    const auto number = [&](const char* pattern, double x, const char* expected) {
        rows.push_back({std::string("formatNumber(") + pattern + ")", formatNumber(pattern, x), expected});
    };
    number("%+08.3f", -3.14159, "-003.142");
    number("%e", 12345.678, "1.234568e+04");
    number("%G", 1e-10, "1E-10");
    number("%-6.1f|", 2.25, "2.2   |");
    number("%d dB", 2.6, "3 dB");
    number("% .1f", 1.0, " 1.0");
    number("%#.0f", 3.0, "3.");
    number("x%q", 1.0, "x%q");
    return rows;
}

void expectTable()
{
    for (const Row& row : formattingTable())
        EXPECT_EQ(row.actual, row.expected) << row.what;
}

// Runs the body with the process's C and C++ locales set to name, restoring both.
template <typename Body>
bool withLocale(const char* name, Body body)
{
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    const std::locale savedCpp;
    if (!std::setlocale(LC_ALL, name))
        return false;
    try {
        std::locale::global(std::locale(name));
    } catch (const std::runtime_error&) {
        std::setlocale(LC_ALL, savedC.c_str());
        return false;
    }
    body();
    std::locale::global(savedCpp);
    std::setlocale(LC_ALL, savedC.c_str());
    return true;
}

TEST(Formatting, TableInTheCLocale)
{
    expectTable();
}

TEST(Formatting, TableIsTheSameUnderACommaLocale)
{
    const bool ran = withLocale("de_DE.UTF-8", [] {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        ASSERT_STREQ(probe, "1,5") << "locale did not switch the C library's decimal separator";
        expectTable();

        double v = 0;
        EXPECT_TRUE(parseWholeNumber("1.5", v));
        EXPECT_EQ(v, 1.5);
    });
    if (!ran)
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/install-deps generates it)";
}

TEST(Formatting, MatchesPrintfInTheCLocale)
{
    ASSERT_TRUE(std::string(std::setlocale(LC_NUMERIC, nullptr)) == "C");
    const char* patterns[] = {"%.0f", "%.1f", "%.2f", "%.3f", "%+.2f", "%f", "%.15g", "%g", "%.3g", "%e",
                              "%.2E", "%8.2f", "%-8.2f|", "%08.2f", "%+g", "% f", "%.0e", "%#.0e", "%.10f"};
    const double values[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 1.005, 2.675, 99.995, 1e-5, 123456789.0,
                             -3.14159265358979, 1e21, 6.02214076e23, 1.0 / 3.0, -1e-300, 440.0, 1e15 + 0.3};
    for (const char* pattern : patterns)
        for (double x : values) {
            char expected[512];
            std::snprintf(expected, sizeof expected, pattern, x);
            EXPECT_EQ(formatNumber(pattern, x), expected) << pattern << " of " << x;
        }
}

TEST(Formatting, ParsesNumbersWithoutTheLocale)
{
    const struct
    {
        const char* text;
        bool comma;
        bool ok;
        double value;
        std::size_t used;
    } cases[] = {
        {"  -12.5e2xyz", false, true, -1250.0, 9},
        {"1,5", true, true, 1.5, 3},
        {"1,5", false, true, 1.0, 1},
        {".5", false, true, 0.5, 2},
        {"-.5", false, true, -0.5, 3},
        {"+3", false, true, 3.0, 2},
        {"7.", false, true, 7.0, 2},
        {"1e", false, true, 1.0, 1},
        {"2e+", false, true, 2.0, 1},
        {"abc", false, false, 0, 0},
        {".", false, false, 0, 0},
        {"-", false, false, 0, 0},
        {"", false, false, 0, 0},
        {"1e999", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double v = -99;
        std::size_t used = 0;
        EXPECT_EQ(parseNumber(c.text, v, &used, c.comma), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value);
            EXPECT_EQ(used, c.used);
        } else {
            EXPECT_EQ(v, -99);
        }
    }
    double v = 0;
    EXPECT_TRUE(parseWholeNumber(" 2.5 \n", v));
    EXPECT_EQ(v, 2.5);
    EXPECT_FALSE(parseWholeNumber("2.5x", v));
    EXPECT_FALSE(parseWholeNumber("", v));
}

TEST(Formatting, ParsesNoteNames)
{
    const double a4 = 8.78136;
    const struct
    {
        const char* text;
        double semitonesFromA4;
    } cases[] = {
        {"A4", 0}, {"a", 0}, {"  A4", 0}, {"C#5 -50", 4 - 0.5}, {"Bb", 1}, {"B", 2},
        {"e2", -29}, {"C-1", -69}, {"G9 +25", 58.25}, {"Db3+10", -20 + 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        float out = 0;
        ASSERT_TRUE(parseNoteName(c.text, out));
        EXPECT_NEAR(out, a4 + c.semitonesFromA4 / 12.0, 1e-5);
    }
    for (const char* bad : {"H4", "", "  ", "4A", "#"}) {
        float out = 123.0f;
        EXPECT_FALSE(parseNoteName(bad, out)) << bad;
        EXPECT_EQ(out, 123.0f);
    }
}

TEST(Formatting, NoteNamesRoundTrip)
{
    for (float pitch : {0.0f, 21.5f, 60.25f, 61.6f, 69.0f, 100.49f, 127.0f, 35.51f}) {
        const std::string name = noteNameFromPitch(pitch);
        float log2Frequency = 0;
        ASSERT_TRUE(parseNoteName(name, log2Frequency)) << name;
        const double back = (log2Frequency - 8.78136) * 12.0 + 69.0;
        EXPECT_NEAR(back, pitch, 0.005 + 1e-4) << name;
    }
}

} // namespace
