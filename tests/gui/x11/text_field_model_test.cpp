#include "gui/x11/text_field_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gui {
namespace {

// Every character 7 pixels wide: a field of 70 pixels shows ten.
int fixedAdvance(char32_t) { return 7; }

// One step of a script: a key or typed text.
struct Step
{
    enum Kind { type, backspace, del, left, right, shiftLeft, shiftRight, home, end, shiftHome, shiftEnd, all, paste };
    Kind kind;
    std::string text = {};
};

struct Case
{
    const char* name;
    bool multiLine;
    std::string start;
    std::vector<Step> steps;
    std::string text;
    std::size_t caret;
    std::size_t anchor;
};

void apply(TextFieldModel& m, const Step& s)
{
    switch (s.kind) {
    case Step::type:
    case Step::paste: m.insert(s.text); break;
    case Step::backspace: m.backspace(); break;
    case Step::del: m.deleteForward(); break;
    case Step::left: m.left(false); break;
    case Step::right: m.right(false); break;
    case Step::shiftLeft: m.left(true); break;
    case Step::shiftRight: m.right(true); break;
    case Step::home: m.home(false); break;
    case Step::end: m.end(false); break;
    case Step::shiftHome: m.home(true); break;
    case Step::shiftEnd: m.end(true); break;
    case Step::all: m.selectAll(); break;
    }
}

TEST(TextFieldModel, KeySequences)
{
    using S = Step;
    // "é" is two bytes (C3 A9), "€" three (E2 82 AC).
    const std::vector<Case> cases = {
        {"typing", false, "", {{S::type, "1"}, {S::type, "2"}, {S::type, ".5"}}, "12.5", 4, 4},
        {"backspace over two bytes", false, "", {{S::type, "ca\xC3\xA9"}, {S::backspace}}, "ca", 2, 2},
        {"left over three bytes", false, "a\xE2\x82\xAC", {{S::left}, {S::type, "b"}}, "ab\xE2\x82\xAC", 2, 2},
        {"delete forward over two bytes", false, "\xC3\xA9x", {{S::home}, {S::del}}, "x", 0, 0},
        {"shift home selects to the start", false, "abc", {{S::left}, {S::shiftHome}}, "abc", 0, 2},
        {"shift end then typing replaces", false, "abcd", {{S::home}, {S::right}, {S::shiftEnd}, {S::type, "X"}},
         "aX", 2, 2},
        {"ctrl a then typing", false, "old text", {{S::all}, {S::type, "7"}}, "7", 1, 1},
        {"left collapses a selection at its start", false, "abc", {{S::all}, {S::left}}, "abc", 0, 0},
        {"shift left keeps the anchor", false, "abc", {{S::shiftLeft}, {S::shiftLeft}}, "abc", 1, 3},
        {"backspace removes the selection", false, "abcdef", {{S::shiftLeft}, {S::shiftLeft}, {S::backspace}},
         "abcd", 4, 4},
        {"backspace at the start", false, "ab", {{S::home}, {S::backspace}}, "ab", 0, 0},
        {"multi-line paste keeps the first line", false, "", {{S::paste, "first\r\nsecond\nthird"}}, "first", 5, 5},
        {"multi-line field keeps lines", true, "", {{S::paste, "one\r\ntwo\rthree"}}, "one\ntwo\nthree", 13, 13},
        {"home in a multi-line field", true, "ab\ncd", {{S::shiftHome}}, "ab\ncd", 3, 5},
        {"control characters are dropped", false, "", {{S::type, "a\x01\x7F" "b\tc"}}, "ab\tc", 4, 4},
        {"malformed bytes are dropped", false, "", {{S::type, "a\xC3(\xFF" "b"}}, "a(b", 3, 3},
    };
    for (const Case& c : cases) {
        TextFieldModel m(c.multiLine);
        m.layout(fixedAdvance, 70, 20, 16);
        m.setText(c.start);
        for (const Step& s : c.steps)
            apply(m, s);
        EXPECT_EQ(m.text(), c.text) << c.name;
        EXPECT_EQ(m.caret(), c.caret) << c.name;
        EXPECT_EQ(m.anchor(), c.anchor) << c.name;
    }
}

TEST(TextFieldModel, SetTextPutsTheCaretAtTheEndOfTheConvertedText)
{
    TextFieldModel single(false);
    single.setText("ab\r\ncd");
    EXPECT_EQ(single.text(), "ab");
    EXPECT_EQ(single.caret(), 2u);
    TextFieldModel multi(true);
    multi.setText("ab\r\ncd");
    EXPECT_EQ(multi.text(), "ab\ncd");
    EXPECT_EQ(multi.caret(), 5u);
    EXPECT_FALSE(multi.hasSelection());
}

TEST(TextFieldModel, ALongTextScrollsToKeepTheCaretVisible)
{
    TextFieldModel m(false);
    m.layout(fixedAdvance, 70, 20, 16);
    m.setText(std::string(100, 'x'));
    // Caret at 700 pixels: the field's 70 pixels end at it.
    EXPECT_EQ(m.xOf(m.caret()), 700);
    EXPECT_EQ(m.scrollX(), 700 - 69);
    m.home(false);
    EXPECT_EQ(m.scrollX(), 0);
    for (int i = 0; i < 12; ++i)
        m.right(false);
    EXPECT_EQ(m.scrollX(), 84 - 69);
    // Shrinking the text gives the room back.
    m.selectAll();
    m.insert("short");
    EXPECT_EQ(m.scrollX(), 0);
}

TEST(TextFieldModel, WrapsAtSpacesAndMovesBetweenLines)
{
    TextFieldModel m(true);
    m.layout(fixedAdvance, 70, 32, 16); // ten characters a line, two lines shown
    m.setText("aaaa bbbb cccc dddd\neeee");
    const auto& lines = m.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(m.text().substr(lines[0].start, lines[0].end - lines[0].start), "aaaa bbbb ");
    EXPECT_EQ(m.text().substr(lines[1].start, lines[1].end - lines[1].start), "cccc dddd");
    EXPECT_EQ(m.text().substr(lines[2].start, lines[2].end - lines[2].start), "eeee");
    // The caret is on the last line: the first one scrolled away.
    EXPECT_EQ(m.firstLine(), 1u);
    m.up(false);
    EXPECT_EQ(m.caret(), lines[1].start + 4);
    m.up(false);
    EXPECT_EQ(m.caret(), 4u);
    EXPECT_EQ(m.firstLine(), 0u);
    m.down(true);
    EXPECT_EQ(m.anchor(), 4u);
    EXPECT_EQ(m.caret(), lines[1].start + 4);
}

TEST(TextFieldModel, PixelPositionsMapToCharacterBoundaries)
{
    TextFieldModel m(false);
    m.layout(fixedAdvance, 200, 20, 16);
    m.setText("a\xC3\xA9" "b");
    EXPECT_EQ(m.offsetAt(0, 0), 0u);
    EXPECT_EQ(m.offsetAt(0, 5), 1u);
    EXPECT_EQ(m.offsetAt(0, 12), 3u); // after the two-byte character, never inside it
    EXPECT_EQ(m.offsetAt(0, 100), 4u);
    m.moveTo(2, false);
    EXPECT_EQ(m.caret(), 1u);
    EXPECT_EQ(m.cut(), "");
    m.moveTo(4, true);
    EXPECT_EQ(m.cut(), "\xC3\xA9" "b");
    EXPECT_EQ(m.text(), "a");
}

} // namespace
} // namespace gui
