/*
 * Checks the reader and writer for text made of [section] headers and key=value lines. Each
 * section gets its own reader on a shared stream: it takes the header, then entries until the next
 * header, the end or an error. A header that ends one section is met again by the next reader, so
 * sections can be read one after another. The writer tests compare exact output, and the last test
 * sends difficult values through both sides.
 */
#include "core/io/key_value_text.h"
#include "support/numbered_name.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <sstream>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Reads one section the way every caller does: the header, then entries up
// to the next header, the end or an error.
struct SectionRead {
    bool headerFound = false;
    Entries entries;
    int32_t error = 0;
    std::string nextSection;
};

// Makes a reader for this one section only. After it returns, the stream is placed so that a new
// reader finds the header named in nextSection.
SectionRead readSection(std::istream& in, std::string_view name) {
    SectionRead r;
    KeyValueTextReader reader(&in);
    r.headerFound = reader.expectSection(name);
    for (;;) {
        std::string key = reader.readKeyValue();
        // An empty key ends the loop for every reason alike; error and section then tell which one
        // it was. An entry with an empty value does not end it, since only the key is tested.
        if (key.empty())
            break;
        r.entries.emplace_back(key, reader.value());
    }
    r.error = reader.error();
    r.nextSection = reader.section();
    return r;
}

TEST(KeyValueTextReader, EntriesBlanksCommentsAndQuotes) {
    // Blanks around key and value are dropped, but kept inside quotes. The first equals sign
    // splits the line, so "Equals=a=b" gives "a=b". Unknown escapes such as \x keep their
    // backslash, as does a backslash at the end of the line. An opening quote that is not closed
    // takes the rest of the line, trailing blanks included, and a quote further inside is an
    // ordinary character.
    std::istringstream in(
        "; leading comment\n"
        "\n"
        "  [ Preset ]  \n"
        "\t; comment after the header\n"
        "\n"
        "  Name  =   My  Preset   \n"
        "Quoted=\"  keeps blanks  \"  \n"
        "Empty=\n"
        "EmptyQuoted=\"\"\n"
        "Escapes=a\\\"b\\\\c\\nd\\re\n"
        "Other=\\x\\ y\\\n"
        "Open=\"no closing quote  \n"
        "Equals=a=b\n"
        "Inner\"Quote=x\"y\n");
    SectionRead r = readSection(in, "");
    EXPECT_TRUE(r.headerFound);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.entries, (Entries{
                             {"Name", "My  Preset"},
                             {"Quoted", "  keeps blanks  "},
                             {"Empty", ""},
                             {"EmptyQuoted", ""},
                             {"Escapes", "a\"b\\c\nd\re"},
                             {"Other", "\\x\\ y\\"},
                             {"Open", "no closing quote  "},
                             {"Equals", "a=b"},
                             {"Inner\"Quote", "x\"y"},
                         }));
    EXPECT_EQ(r.nextSection, "");
}

TEST(KeyValueTextReader, LineEndings) {
    // Covers all four ways a line can end: CR LF, a lone CR, a lone LF and the end of the stream.
    std::istringstream in("[S]\r\na=1\rb=2\nc=3");
    SectionRead r = readSection(in, "S");
    EXPECT_TRUE(r.headerFound);
    EXPECT_EQ(r.entries, (Entries{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

TEST(KeyValueTextReader, ErrorCodes) {
    struct Case {
        const char* line;
        int32_t error;
    };
    const Case cases[] = {
        {"=value", KeyValueTextReader::EmptyKey},
        {"   = value", KeyValueTextReader::EmptyKey},
        {"[ \t ]", KeyValueTextReader::EmptySectionName},
        {"[]", KeyValueTextReader::EmptySectionName},
        {"just some words", KeyValueTextReader::NotAnEntry},
        {"[Unclosed", KeyValueTextReader::UnclosedHeader},
        {"[Name] word", KeyValueTextReader::TrailingText},
        {"key=\"quoted\" tail", KeyValueTextReader::TrailingText},
    };
    for (const Case& c : cases) {
        // The bad line stands between two good entries and a further header. This shows that
        // reading works up to it, and that neither "after" nor "Next" is reported once the error
        // is set.
        std::istringstream in(std::string("[S]\nfirst=1\n") + c.line + "\nafter=2\n[Next]\n");
        KeyValueTextReader reader(&in);
        ASSERT_TRUE(reader.expectSection("S"));
        EXPECT_EQ(reader.readKeyValue(), "first");
        EXPECT_EQ(reader.value(), "1");
        EXPECT_EQ(reader.readKeyValue(), "") << c.line;
        EXPECT_EQ(reader.error(), c.error) << c.line;
        EXPECT_EQ(reader.section(), "") << c.line;
        // The value of the entry before the error must not linger.
        EXPECT_EQ(reader.value(), "") << c.line;
        // Sticky: nothing more is read.
        EXPECT_EQ(reader.readKeyValue(), "") << c.line;
        EXPECT_EQ(reader.readLine(), "") << c.line;
        EXPECT_EQ(reader.error(), c.error) << c.line;
    }
}

TEST(KeyValueTextReader, AfterAnErrorTheStreamIsNotRewound) {
    std::istringstream in("[A]\nbroken\n[B]\nx=1\n");
    {
        KeyValueTextReader reader(&in);
        reader.expectSection("A");
        reader.readKeyValue();
        EXPECT_EQ(reader.error(), KeyValueTextReader::NotAnEntry);
    }
    // The next reader carries on after the damaged line, not before it.
    KeyValueTextReader next(&in);
    EXPECT_TRUE(next.expectSection("B"));
}

TEST(KeyValueTextReader, StopsAtTheNextHeaderAndHandsItOn) {
    std::istringstream in(
        "[Preset]\nName=One\n"
        "\n; about the parameters\n"
        "[Parameters]\nGain=1.5\nMix=0.25\n"
        "[Settings]\n"  // last line, no entries, no newline
        "Extra=x");
    // An empty name accepts whatever header comes first; the later calls ask for the exact name
    // that was handed on.
    SectionRead first = readSection(in, "");
    EXPECT_EQ(first.entries, (Entries{{"Name", "One"}}));
    EXPECT_EQ(first.nextSection, "Parameters");

    SectionRead second = readSection(in, "Parameters");
    EXPECT_TRUE(second.headerFound);
    EXPECT_EQ(second.entries, (Entries{{"Gain", "1.5"}, {"Mix", "0.25"}}));
    EXPECT_EQ(second.nextSection, "Settings");

    SectionRead third = readSection(in, "Settings");
    EXPECT_TRUE(third.headerFound);
    EXPECT_EQ(third.entries, (Entries{{"Extra", "x"}}));
    EXPECT_EQ(third.nextSection, "");
}

TEST(KeyValueTextReader, HeaderOnTheLastLineWithoutNewlineIsHandedOn) {
    // The stream reaches its end while the last header is read, and the second reader must still
    // be able to find that header.
    std::istringstream in("[A]\na=1\n[B]");
    SectionRead first = readSection(in, "A");
    EXPECT_EQ(first.nextSection, "B");
    SectionRead second = readSection(in, "B");
    EXPECT_TRUE(second.headerFound);
    EXPECT_TRUE(second.entries.empty());
}

TEST(KeyValueTextReader, RewindIncludesLinesBeforeTheHeader) {
    std::istringstream in("[A]\na=1\n; note\n\n[B]\nb=2\n");
    { readSection(in, "A"); }
    KeyValueTextReader reader(&in);
    // The comment and the blank line in front of the header are passed over. A header makes
    // readLine return an empty text, and section tells it apart from the end of the stream.
    EXPECT_EQ(reader.readLine(), "");
    EXPECT_EQ(reader.section(), "B");
}

TEST(KeyValueTextReader, ExpectSectionNeedsTheExactName) {
    // In turn: the case of the name differs, an entry comes before the header, the text is empty,
    // and there is no header at all.
    for (const char* text : {"[preset]\n", "a=1\n[Preset]\n", "", "; only a comment\n"}) {
        std::istringstream in(text);
        KeyValueTextReader reader(&in);
        EXPECT_FALSE(reader.expectSection("Preset")) << text;
    }
    std::istringstream in("[Preset]\n");
    KeyValueTextReader reader(&in);
    EXPECT_TRUE(reader.expectSection(""));
}

TEST(KeyValueTextReader, ReadLineReturnsTheLineFromItsFirstCharacter) {
    std::istringstream in("  \t command with  blanks \n");
    KeyValueTextReader reader(&in);
    // Leading blanks and tabs are dropped, while trailing blanks stay. At the end of the stream
    // the result is empty and the error remains 0.
    EXPECT_EQ(reader.readLine(), "command with  blanks ");
    EXPECT_EQ(reader.readLine(), "");
    EXPECT_EQ(reader.error(), 0);
}

TEST(QuoteValue, EscapesAndQuotesOnlyWhenNeeded) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Blanks and tabs bring in the surrounding quotes, but a quote or backslash alone is just
    // escaped. Line breaks become \n and \r, so a value stays on one line, while a tab is kept as
    // it is.
    const Case cases[] = {
        {"plain", "plain"},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"line\nbreak\r", "line\\nbreak\\r"},
        {" lead", "\" lead\""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quoteValue(c.in), c.out) << c.in;
}

TEST(KeyValueTextWriter, WritesSectionsAndEntries) {
    std::ostringstream out;
    KeyValueTextWriter w(&out);
    EXPECT_FALSE(w.written());
    w.writeSection("Preset");
    w.writeValue("Name", "My Preset");
    w.writeValue("Author", "me");
    w.writeSection("Parameters");
    w.writeDouble("Gain", 1.5);
    w.writeDouble("Third", 1.0 / 3.0);
    w.writeDouble("Zero", -0.0);
    w.writeDouble("Big", 1e300);
    w.writeDouble("Inf", std::numeric_limits<double>::infinity());
    w.writeInt("Count", -7);
    // An empty line separates the second section from the first, but none comes before the very
    // first header. Doubles carry up to 15 significant digits, so a third ends after fifteen
    // threes. Negative zero loses its sign and infinity becomes INF.
    EXPECT_EQ(out.str(),
              "[Preset]\nName=\"My Preset\"\nAuthor=me\n\n[Parameters]\nGain=1.5\nThird=0.333333333333333\n"
              "Zero=0\nBig=1e+300\nInf=INF\nCount=-7\n");
}

TEST(KeyValueTextWriter, AppendingAfterExistingTextStartsWithAnEmptyLine) {
    std::ostringstream out;
    out << "[A]\na=1\n";
    KeyValueTextWriter w(&out);
    // Text that was in the stream beforehand counts as written, which is why writeSection puts an
    // empty line in front of its header. The new terminator applies to that empty line as well,
    // but leaves the older text alone.
    EXPECT_TRUE(w.written());
    w.terminator = "\r\n";
    w.writeSection("B");
    EXPECT_EQ(out.str(), "[A]\na=1\n\r\n[B]\r\n");
}

TEST(KeyValueTextWriter, DoublesIgnoreTheProcessLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the text that the returned pointer
    // refers to.
    std::string saved = old ? old : "C";
    // German number format has a decimal comma, which would turn 0.5 into "0,5". If the locale is
    // not installed, the call returns null and the test runs under the current one.
    bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    std::ostringstream out;
    KeyValueTextWriter(&out).writeDouble("x", 0.5);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(out.str(), "x=0.5\n") << (switched ? "" : "(locale not installed)");
}

TEST(KeyValueText, EveryEscapedCharacterSurvivesARoundTrip) {
    // Values that could be taken for syntax. "\\n literally" is a backslash followed by the letter
    // n; the writer has to double the backslash, or it would come back as a line break. Text that
    // looks like a comment or a header is harmless here because a key and an equals sign stand
    // before it.
    const std::string values[] = {
        "", " ", "  both  ", "\t", "a\\", "\\", "\"", "\"\"", "a \"b\" c", "x\ny\rz", "\\n literally",
        "end with quote\"", "; not a comment", "[not a header]", "k=v", "\xC3\xA9t\xC3\xA9", "trailing\\ ",
    };
    std::stringstream io;
    KeyValueTextWriter w(&io);
    w.writeSection("S");
    int i = 0;
    for (const std::string& v : values)
        w.writeValue(testsupport::numberedName("k", i++), v);
    SectionRead r = readSection(io, "S");
    // These two checks stop the test early, because the loop below indexes the entries by
    // position.
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.entries.size(), std::size(values));
    for (size_t k = 0; k < std::size(values); ++k)
        EXPECT_EQ(r.entries[k].second, values[k]) << k;
}

}  // namespace
