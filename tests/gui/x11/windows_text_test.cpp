/*
 * Checks how a text is turned into a font request, split into lines, measured and drawn into a
 * bitmap. Each test puts a text on a backing with a chosen scale, sets its properties, and then
 * asks for measurements or a render. Measurements in pixels are compared with those of a second
 * text or with the painted pixels, so few numbers depend on the exact shape of the font. The later
 * tests follow the text's state, which is 0 when the image is current, 1 when it has been measured
 * but not drawn again, and 2 after a change. The last one draws sample sheets to be looked at.
 */
#include "gui/x11/windows_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/core/pixel.h"
#include "support/gui/picture.h"

namespace gui {
namespace {

// A text on a backing of its own at an interface scale.
struct Sample
{
    // The scale is set before the text exists, so the text starts at that scale and sees no change
    // of scale.
    explicit Sample(float scale = 1.0f, const std::string& string = "Hello")
    {
        backing.setDeviceScale(scale);
        text = std::make_unique<WindowsText>(backing);
        text->text = string;
    }
    // Declared before text, so that it is destroyed after the text that refers to it.
    DeviceBacking backing;
    std::unique_ptr<WindowsText> text;
};

// The start values describe an empty box: the first painted pixel replaces all four edges, and
// with no ink right and bottom stay -1.
struct Ink
{
    int count = 0;
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

// Counts each pixel that is not fully transparent, faint edge pixels included. The edges are
// inclusive, so right and bottom are the last painted column and row.
Ink inkOf(const Bitmap& image)
{
    Ink ink;
    const Pixel* p = image.pixels();
    for (int y = 0; y < image.pixelHeight(); ++y)
        for (int x = 0; x < image.pixelWidth(); ++x)
            if (p[y * image.pixelWidth() + x] != transparentPixel) {
                ++ink.count;
                ink.left = std::min(ink.left, x);
                ink.top = std::min(ink.top, y);
                ink.right = std::max(ink.right, x);
                ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

// In a monospaced face one letter gives the width of a cell. It is measured at scale 1 and the
// default size, so it fits just texts with the same settings.
int monoAdvance()
{
    Sample s(1.0f, "M");
    s.text->fontName = "DejaVu Sans Mono";
    return s.text->pixelWidth();
}

TEST(WindowsText, EmHeightRoundsLikeMulDiv)
{
    struct Row
    {
        float size;
        float scale;
        int em;
    };
    // Points become pixels at 96 per 72, rounded to the nearest: 8 gives 10.67, so 11, and at
    // scale 2 it gives 21.33, so 21. The size loses its fraction first: 8.9 counts as 8 and gives
    // 11, where 8.9 itself would give 12.
    const Row rows[] = {{8, 1, 11}, {8, 2, 21}, {8.9f, 1, 11}, {10, 1.25f, 17}, {12, 1.5f, 24}, {0, 1, 0}};
    for (const Row& r : rows) {
        Sample s(r.scale);
        s.text->size = r.size;
        EXPECT_EQ(WindowsText::createFont(*s.text, r.scale).emPixels, r.em) << r.size << " at " << r.scale;
    }
}

TEST(WindowsText, FontNameBoldAndItalicReachTheFont)
{
    Sample s;
    s.text->fontName = "DejaVu Serif";
    s.text->bold = true;
    s.text->italic = true;
    const platform::FontRequest request = WindowsText::createFont(*s.text, 1);
    EXPECT_EQ(request.family, "DejaVu Serif");
    EXPECT_TRUE(request.bold);
    EXPECT_TRUE(request.italic);
    // Asks for the face that was really found, whereas the request above holds the name that was
    // asked for.
    EXPECT_EQ(s.text->faceName(), "DejaVu Serif");
    // A face name keeps at most 31 UTF-16 units.
    s.text->fontName = std::string(40, 'x');
    // 40 letters go in and the first 31 are kept.
    EXPECT_EQ(WindowsText::createFont(*s.text, 1).family, std::string(31, 'x'));
}

TEST(WindowsText, EmptyNameGivesTheDefaultFaceAtEveryScale)
{
    for (float scale : {1.0f, 1.25f, 2.0f}) {
        Sample s(scale);
        EXPECT_EQ(s.text->faceName(), "DejaVu Sans") << scale;
    }
}

TEST(WindowsText, UnknownNameFallsBackAndRenders)
{
    Sample s(1.0f, "Fallback");
    s.text->fontName = "No Such Face Anywhere";
    // Which face steps in depends on the fonts installed, so the test asks just that there is one
    // and that it can measure and draw.
    EXPECT_FALSE(s.text->faceName().empty());
    EXPECT_GT(s.text->pixelWidth(), 0);
    EXPECT_GT(inkOf(s.text->render()).count, 0);
}

TEST(WindowsText, NoMaxWidthNeverWrapsOrCuts)
{
    const std::string longText = "A fairly long line of text that would wrap anywhere";
    // A text left at its defaults gives the width and height that the others must match.
    Sample plain(1.0f, longText);
    const int width = plain.text->pixelWidth();
    const int height = plain.text->pixelHeight();
    for (auto style : {Text::Plain, Text::Ellipsis, Text::WordWrap}) {
        // Zero and a negative width both mean no limit, in all three line styles.
        for (float max : {0.0f, -5.0f}) {
            Sample s(1.0f, longText);
            s.text->lineStyle = style;
            s.text->maxWidth = max;
            EXPECT_EQ(s.text->pixelWidth(), width);
            EXPECT_EQ(s.text->pixelHeight(), height);
            EXPECT_EQ(s.text->lines(), std::vector<std::string>{longText});
        }
    }
}

TEST(WindowsText, PlainIsLimitedToMaxWidth)
{
    Sample s(1.0f, "A fairly long line of text");
    const int height = s.text->pixelHeight();
    s.text->maxWidth = 40;
    // The box is cut to the limit while the text stays in one piece: one line, with the height
    // unchanged.
    EXPECT_EQ(s.text->pixelWidth(), 40);
    EXPECT_EQ(s.text->pixelHeight(), height);
    EXPECT_EQ(s.text->lines().size(), 1u);
}

TEST(WindowsText, EllipsisEndsTheCutLineWithinMaxWidth)
{
    for (float scale : {1.0f, 2.0f}) {
        // 10 is too narrow even for the word short, 37 has room for it but not for the long line,
        // and 60 still cuts the long line.
        for (float max : {10.0f, 37.0f, 60.0f}) {
            Sample s(scale, "A fairly long line of text\nshort");
            s.text->lineStyle = Text::Ellipsis;
            s.text->maxWidth = max;
            const std::vector<std::string> lines = s.text->lines();
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_TRUE(lines[0].ends_with("\u2026")) << lines[0];
            // A line that fits stays whole.
            EXPECT_EQ(lines[1], max >= 37 ? "short" : "\u2026");
            // width() is in interface units like maxWidth, so the same limit holds at both scales.
            EXPECT_LE(s.text->width(), max);
            EXPECT_GT(inkOf(s.text->render()).count, 0);
        }
    }
}

TEST(WindowsText, WordWrapLineCounts)
{
    const int a = monoAdvance();
    ASSERT_GT(a, 0);
    struct Row
    {
        const char* text;
        int columns; // maxWidth in character cells
        std::vector<std::string> lines;
    };
    // A break at blanks swallows them, also when there are two. A word wider than the line is cut
    // between characters: aaaa in 3 columns gives aaa and a. A carriage return with line feed
    // counts as one break, an empty line in between is kept, and an empty text has no lines at
    // all.
    const Row rows[] = {
        {"aaaa bbbb", 9, {"aaaa bbbb"}},
        {"aaaa bbbb", 8, {"aaaa", "bbbb"}},
        {"aaaa bbbb", 4, {"aaaa", "bbbb"}},
        {"aaaa bbbb", 3, {"aaa", "a", "bbb", "b"}},
        {"aaaa bbbb cccc", 9, {"aaaa bbbb", "cccc"}},
        {"aaaa  bbbb", 5, {"aaaa", "bbbb"}},
        {"a\nb", 10, {"a", "b"}},
        {"a\r\n\r\nb", 10, {"a", "", "b"}},
        {"abc", 1, {"a", "b", "c"}},
        {"", 10, {}},
    };
    for (const Row& r : rows) {
        Sample s(1.0f, r.text);
        s.text->fontName = "DejaVu Sans Mono";
        s.text->lineStyle = Text::WordWrap;
        // At scale 1 units and pixels are the same, so the cell width can be used as it is. A
        // limit of exactly 9 cells still holds 9 characters.
        s.text->maxWidth = float(r.columns * a);
        EXPECT_EQ(s.text->lines(), r.lines) << r.text << " in " << r.columns;
        Sample one(1.0f, "x");
        one.text->fontName = "DejaVu Sans Mono";
        // The height is the number of lines times the height of a single one, which makes it 0 for
        // the empty text.
        EXPECT_EQ(s.text->pixelHeight(), int(r.lines.size()) * one.text->pixelHeight()) << r.text;
        EXPECT_LE(s.text->pixelWidth(), r.columns * a);
    }
}

// An ampersand could be taken as the mark of a shortcut letter, as in menu captions. Here it has
// to show up in the lines, in the width and in the ink.
TEST(WindowsText, AmpersandIsDrawnLiterally)
{
    Sample with(1.0f, "A&B");
    Sample without(1.0f, "AB");
    EXPECT_EQ(with.text->lines(), std::vector<std::string>{"A&B"});
    EXPECT_GT(with.text->pixelWidth(), without.text->pixelWidth());
    EXPECT_GT(inkOf(with.text->render()).count, inkOf(without.text->render()).count);
}

TEST(WindowsText, InvalidUtf8BecomesReplacementCharacters)
{
    // The literal is split because a hex escape takes in as many hex digits as follow: written in
    // one piece, the b and the c would become part of the escapes before them.
    Sample s(1.0f, std::string("a\xFF" "b\xE2\x82" "c\xC0\xAF"));
    // Each bad byte gives a replacement of its own: one for FF, two for the unfinished E2 82, and
    // two for the overlong pair C0 AF.
    EXPECT_EQ(s.text->lines(), std::vector<std::string>{"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD"});
    Sample same(1.0f, "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD");
    EXPECT_EQ(s.text->pixelWidth(), same.text->pixelWidth());
    EXPECT_GT(inkOf(s.text->render()).count, 0);
}

TEST(WindowsText, InkStaysInsideTheMeasuredBox)
{
    for (float scale : {1.0f, 1.25f, 2.0f}) {
        Sample s(scale, "Hamburgefonstiv jqy");
        // Slanted letters lean out past their advance width, so they are the harder case for a box
        // that must hold all the ink.
        s.text->italic = true;
        Bitmap& image = s.text->render();
        EXPECT_EQ(image.pixelWidth(), s.text->pixelWidth());
        EXPECT_EQ(image.pixelHeight(), s.text->pixelHeight());
        const Ink ink = inkOf(image);
        ASSERT_GT(ink.count, 0);
        // The box fits the ink: no wide empty margins either.
        EXPECT_LE(ink.left, 2);
        // The last column is pixelWidth() - 1, so this allows up to three empty columns on the
        // right.
        EXPECT_GE(ink.right, image.pixelWidth() - 4);
        // The width in units is the pixel width divided by the scale and keeps its fraction.
        EXPECT_NEAR(s.text->width(), float(s.text->pixelWidth()) / scale, 1e-4f);
    }
}

TEST(WindowsText, FullInkIsThePremultipliedColourOnTransparency)
{
    // Black, a strong colour, and white at about half opacity. The last one shows that the alpha
    // is multiplied in: its full ink is 128 in each channel, not 255.
    for (Color c : {Color{0, 0, 0, 255}, Color{200, 30, 10, 255}, Color{255, 255, 255, 128}}) {
        Sample s(1.0f, "Ink");
        s.text->size = 20;
        s.text->underline = true;
        s.text->colour = c;
        const Bitmap& image = s.text->render();
        const Pixel full = premultiply(c);
        int fullCount = 0, background = 0;
        const Pixel* p = image.pixels();
        const int count = image.pixelWidth() * image.pixelHeight();
        for (int i = 0; i < count; ++i) {
            // The comparison adds 1 for each match, so the loop needs no branches.
            fullCount += p[i] == full;
            background += p[i] == transparentPixel;
            // Partial ink is the colour scaled down: never above full ink.
            EXPECT_LE(pixelR(p[i]), pixelR(full));
            EXPECT_LE(pixelG(p[i]), pixelG(full));
            EXPECT_LE(pixelB(p[i]), pixelB(full));
        }
        // There must be some pixels with full ink and some with none; a render that merely tinted
        // the box would fail one of the two.
        EXPECT_GT(fullCount, 0);
        EXPECT_GT(background, 0);
        EXPECT_TRUE(image.hasTransparency());
    }
}

TEST(WindowsText, UnderlineLiesBelowTheBaseline)
{
    // The letter n has nothing below the baseline, so any lower ink in the second sample comes
    // from the underline.
    Sample plain(1.0f, "nnnn");
    plain.text->size = 20;
    Sample under(1.0f, "nnnn");
    under.text->size = 20;
    under.text->underline = true;
    const Ink a = inkOf(plain.text->render());
    const Ink b = inkOf(under.text->render());
    EXPECT_EQ(plain.text->pixelHeight(), under.text->pixelHeight());
    EXPECT_GT(b.bottom, a.bottom);
    // bottom is the index of the last painted row, so being less than the height means that the
    // line was not cut off.
    EXPECT_LT(b.bottom, under.text->pixelHeight());
}

TEST(WindowsText, BoldIsWiderThanRegular)
{
    Sample regular(1.0f, "Compressor Threshold");
    Sample bold(1.0f, "Compressor Threshold");
    bold.text->bold = true;
    EXPECT_GT(bold.text->pixelWidth(), regular.text->pixelWidth());
}

TEST(WindowsText, ScaleTwoIsAboutTwiceAsWide)
{
    Sample one(1.0f, "Compressor Threshold Ratio");
    Sample two(2.0f, "Compressor Threshold Ratio");
    const double ratio = double(two.text->pixelWidth()) / double(one.text->pixelWidth());
    // Letter widths are fitted to whole pixels at each scale, so the ratio is near 2 but not
    // exact. The check allows an eighth either way.
    EXPECT_GT(ratio, 1.75);
    EXPECT_LT(ratio, 2.25);
    EXPECT_NEAR(two.text->width(), one.text->width(), one.text->width() * 0.125);
}

TEST(WindowsText, BaselineOffsetByScaleAndSize)
{
    struct Row
    {
        float scale;
        float size;
        float offset;
    };
    // The shift is a whole number of device pixels turned into units. At scale 1 it is one pixel
    // from size 8 on and none at 7.9. At the larger scales in the table it is two pixels: 2 / 1.25
    // is 1.6 units, 2 / 2 is 1 and 2 / 3 is 0.67. Size 6 at 1.25 shows that the smaller size is
    // shifted there too.
    const Row rows[] = {{1, 7.9f, 0}, {1, 8, -1}, {1, 12, -1}, {1.25f, 6, -2 / 1.25f}, {2, 8, -1}, {3, 20, -2 / 3.0f}};
    for (const Row& r : rows) {
        Sample s(r.scale);
        s.text->size = r.size;
        EXPECT_FLOAT_EQ(s.text->baselineOffset(), r.offset) << r.scale << " " << r.size;
    }
}

TEST(WindowsText, RendersAgainOnlyAfterAChange)
{
    Sample s(1.0f, "Cached");
    Bitmap& first = s.text->render();
    EXPECT_EQ(s.text->state(), 0);
    const int width = first.pixelWidth();
    const Pixel* block = first.pixels();
    // Nothing has changed, so the same bitmap comes back with the same block of pixels.
    Bitmap& again = s.text->render();
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(again.pixels(), block);

    s.text->text = "Cached text";
    // Setting a property marks the text as stale at once; the work is left to the next render.
    EXPECT_EQ(s.text->state(), 2);
    EXPECT_GT(s.text->render().pixelWidth(), width);
    EXPECT_EQ(s.text->state(), 0);

    // measure only: state 1, the image is still the old one.
    s.text->bold = true;
    // Called for its effect and not its value: measuring brings the state from 2 to 1 without
    // drawing.
    s.text->width();
    EXPECT_EQ(s.text->state(), 1);
    s.text->render();
    EXPECT_EQ(s.text->state(), 0);
}

TEST(WindowsText, ScaleChangeEmptiesTheImageUntilTheNextRender)
{
    Sample s(1.0f, "Scaled");
    const int width1 = s.text->render().pixelWidth();
    ASSERT_GT(width1, 0);
    s.backing.setDeviceScale(2.0f);
    EXPECT_EQ(s.text->state(), 2);
    // The reference is kept on purpose: the same bitmap is looked at again after the next change
    // of scale.
    Bitmap& image = s.text->render();
    EXPECT_EQ(s.text->state(), 0);
    // Half as wide again is enough to prove that it was drawn at the new scale, without relying on
    // an exact doubling.
    EXPECT_GT(image.pixelWidth(), width1 * 3 / 2);
    s.backing.setDeviceScale(1.0f);
    // Emptied at once, before any render.
    EXPECT_EQ(image.pixelWidth(), 0);
    EXPECT_EQ(image.pixelHeight(), 0);
    // Going back to the first scale gives the first width again, so nothing of the larger image is
    // left over.
    EXPECT_EQ(s.text->render().pixelWidth(), width1);
}

TEST(WindowsText, ChangedEventFiresAfterTheStateIsStale)
{
    Sample s(1.0f, "Event");
    // Brings the state to 0 first, so that the 2 seen by the handler can come from nothing but the
    // colour change.
    s.text->render();
    int seen = -1;
    // The handler reads the state during the event. If the event fired before the text was marked
    // stale, it would see 0 here.
    s.text->changed.addHandler([&](void*) { seen = s.text->state(); });
    s.text->colour = Color{10, 20, 30, 255};
    EXPECT_EQ(seen, 2);
}

// Pictures for a person to look at (pictures/windows_text_*.png).
TEST(WindowsText, SamplePictures)
{
    DeviceBacking backing;
    for (float scale : {1.0f, 2.0f}) {
        backing.setDeviceScale(scale);
        // Made after the scale is set. Its size is given in units, so the layout below is the same
        // for both pictures and just the number of pixels differs.
        Bitmap sheet(&backing);
        sheet.setSize(260, 230);
        sheet.fillRect(Rect(0, 0, 260, 230), Color{236, 236, 232, 255});
        struct Line
        {
            const char* text;
            float size;
            bool bold, italic, underline;
            Color colour;
            const char* font;
            Text::LineStyle style;
            float max;
        };
        const Line lines[] = {
            {"Threshold -18.0 dB  Ratio 4:1", 8, false, false, false, {0, 0, 0, 255}, "", Text::Plain, 0},
            {"Attack & Release (bold)", 8, true, false, false, {20, 40, 120, 255}, "", Text::Plain, 0},
            {"Italic underlined 10 pt", 10, false, true, true, {150, 20, 20, 255}, "", Text::Plain, 0},
            {"White on dark, 9 pt", 9, false, false, false, {255, 255, 255, 255}, "", Text::Plain, 0},
            {"An ellipsis cuts this long line of text", 8, false, false, false, {0, 0, 0, 255}, "", Text::Ellipsis,
             140},
            {"Word wrap breaks this longer sentence at its blanks into lines", 8, false, false, false,
             {0, 0, 0, 255}, "", Text::WordWrap, 150},
            {"Serif 12 pt \u00c4\u00d6\u00dc \u2026", 12, false, false, false, {0, 90, 0, 255}, "DejaVu Serif",
             Text::Plain, 0},
        };
        float y = 4;
        for (const Line& l : lines) {
            WindowsText t(backing);
            t.text = l.text;
            t.size = l.size;
            t.bold = l.bold;
            t.italic = l.italic;
            t.underline = l.underline;
            t.colour = l.colour;
            t.fontName = l.font;
            t.lineStyle = l.style;
            t.maxWidth = l.max;
            // The white sample is the one line with red at 255. It gets a dark band as high as its
            // text, since it would hardly show on the light sheet.
            if (l.colour.r == 255)
                sheet.fillRect(Rect(0, y, 260, y + t.height()), Color{40, 44, 52, 255});
            Bitmap& image = t.render();
            // The target uses the image's logical size, so each text is drawn pixel for pixel at
            // both scales.
            sheet.drawBitmap(image, Rect(6, y, 6 + image.logicalWidth(), y + image.logicalHeight()), Point(0, 0),
                             255);
            // Moves down by the measured height, which makes room for the wrapped sample with its
            // several lines.
            y += t.height() + 6;
        }
        EXPECT_TRUE(testsupport::savePicture(sheet, scale == 1 ? "windows_text_1x" : "windows_text_2x"));
    }
}

} // namespace
} // namespace gui
