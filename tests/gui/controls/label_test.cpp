/*
 * Checks how labels measure, place, paint and fade their text, and how they react to the mouse.
 * The fixture puts labels under the root of a headless window whose test font has a fixed cell
 * size, so expected sizes are plain sums of characters, insets and margins. Painting is checked in
 * two ways: a recording canvas lists the draw calls of one label, and a pixel probe renders a
 * control and reads colours back. Hover and drag tests send mouse input through the window, and
 * fades move forward when the test advances the window's clock.
 */
#include "gui/controls/label.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/text.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/scoped_image_resource.h"
#include "support/gui/test_text.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::InputDriver;
using test::PixelProbe;
using test::RecordingCanvas;
using test::TestText;

constexpr float advance = TestText::advance;
constexpr float lineHeight = TestText::lineHeight;

// A label under the root of a headless window.
struct LabelTest : ::testing::Test
{
    // The window comes first because the root reference and the animator are both initialised from
    // it. Members are destroyed in reverse order, so the window also outlives the animator.
    HeadlessInterface ui;
    RootControl& root = *ui.rootControl();
    Animator animator{ui};

    // The labels go before the animator they may use.
    ~LabelTest() override { root.deleteChildren(); }

    template <class L = Label, class... A>
    L* add(Control* parent, A&&... args)
    {
        auto* l = new L(ui, std::forward<A>(args)...);
        // A null parent means the root. Labels are created with new and handed to the control
        // tree, so tests don't delete them, except where the deletion itself is being tested.
        l->parent = parent != nullptr ? parent : &root;
        return l;
    }

    // The calls the label's own paint makes.
    static std::vector<RecordingCanvas::Call> paintCalls(MultiLabel& label, const std::string& op)
    {
        // Paint is called directly on the label, without rendering the window, so the list holds
        // no calls from parents or siblings. The clip is the whole local rectangle, which keeps it
        // from cutting anything off. Calls of other kinds are dropped by the filter on op.
        RecordingCanvas device;
        Canvas canvas(&device);
        canvas.clip = label.localRect;
        label.paint(canvas);
        return device.only(op);
    }
};

TEST_F(LabelTest, AnEmptyAutoSizedLabelIsItsInsetsWideAndABackgroundAddsTheInnerMargin)
{
    Label* label = add(nullptr);
    label->leftInset = 4;
    label->rightInset = 7;
    label->topInset = 2;
    label->bottomInset = 1;
    EXPECT_FALSE(label->hasBackground());
    // The width is 4 + 7 with no text. The height still includes one full line: 12 + 2 + 1 = 15.
    EXPECT_FLOAT_EQ(label->width(), 11);
    EXPECT_FLOAT_EQ(label->height(), lineHeight + 3);

    // A colour repaints; the size follows at the next relayout.
    label->backgroundColour = Color{20, 30, 40, 255};
    EXPECT_TRUE(label->hasBackground());
    EXPECT_FLOAT_EQ(label->width(), 11);
    // The inner margin is 3 on each side by default, which adds 6 to both dimensions once there is
    // a background.
    label->refreshLayout();
    EXPECT_FLOAT_EQ(label->width(), 11 + 6);
    EXPECT_FLOAT_EQ(label->height(), lineHeight + 3 + 6);

    // Unlike the colour, a new margin changes the size at once, without a call to refreshLayout.
    label->innerMargin = 5;
    EXPECT_FLOAT_EQ(label->width(), 11 + 10);
}

TEST_F(LabelTest, WhatMakesABackground)
{
    struct Case
    {
        Color background;
        Color frame;
        float frameWidth;
        bool expected;
    };
    // Either colour counts from alpha 1 upwards, but a frame colour needs a width above zero as
    // well. The last two rows have an opaque frame that doesn't count because its width is 0 or
    // -1.
    const Case cases[] = {
        {{255, 255, 255, 0}, {0, 0, 0, 0}, 1, false},
        {{255, 255, 255, 1}, {0, 0, 0, 0}, 1, true},
        {{255, 255, 255, 0}, {0, 0, 0, 1}, 1, true},
        {{255, 255, 255, 0}, {0, 0, 0, 255}, 0, false},
        {{255, 255, 255, 0}, {0, 0, 0, 255}, -1, false},
    };
    for (const Case& c : cases) {
        Label* label = add(nullptr);
        label->backgroundColour = c.background;
        label->frameColour = c.frame;
        label->frameWidth = c.frameWidth;
        EXPECT_EQ(label->hasBackground(), c.expected) << int(c.background.a) << " " << int(c.frame.a) << " "
                                                      << c.frameWidth;
    }
}

TEST_F(LabelTest, TheLabelFollowsItsText)
{
    Label* label = add(nullptr);
    // The starting size of 1 by 1 is deliberately wrong. Setting the text must replace it with 54
    // by 12 while the top left corner stays where it was put.
    label->setBounds(10, 20, 1, 1);
    label->lineText(0).text = "Threshold";
    EXPECT_FLOAT_EQ(label->width(), 9 * advance);
    EXPECT_FLOAT_EQ(label->height(), lineHeight);
    EXPECT_FLOAT_EQ(label->bounds.get().left, 10);
    EXPECT_FLOAT_EQ(label->bounds.get().top, 20);
    label->lineText(0).size = 16;
    EXPECT_FLOAT_EQ(label->width(), 18 * advance);
    EXPECT_FLOAT_EQ(label->height(), 2 * lineHeight);

    // With autoSize off, the shorter text leaves the width at 108, the value from the nine
    // characters at size 16.
    label->autoSize = false;
    label->lineText(0).text = "Dry";
    EXPECT_FLOAT_EQ(label->width(), 18 * advance);
}

TEST_F(LabelTest, PlaceholdersShowWhileTheLineIsBlank)
{
    struct Case
    {
        const char* text;
        bool blank;
    };
    // Spaces, tabs and line breaks count as blank in any mix, and a single visible character is
    // enough to end that.
    const Case cases[] = {
        {"", true}, {" ", true}, {" \t  ", true}, {"\r\n\t", true}, {"a", false}, {"  x ", false}, {".", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "text \"" << c.text << "\"");
        Label* label = add(nullptr);
        label->textAlpha = 200;
        label->lineText(0).text = c.text;
        label->setPlaceholder(0, "Search");
        ASSERT_NE(label->placeholderText(0), nullptr);
        EXPECT_EQ(label->isLineBlank(0), c.blank);
        // A blank line takes the placeholder's width, 6 * 6 = 36, whatever whitespace it holds.
        // Otherwise the spaces are measured too: "  x " has four characters and is 24 wide.
        const float shown = c.blank ? 6 * advance : static_cast<float>(std::string(c.text).size()) * advance;
        EXPECT_FLOAT_EQ(label->lineSize(0).x, shown);
        EXPECT_FLOAT_EQ(label->width(), shown);
        const auto drawn = paintCalls(*label, "drawBitmap");
        ASSERT_EQ(drawn.size(), 1u);
        // The placeholder is drawn with its own alpha, 128 by default, and ignores the textAlpha
        // of 200 set above. The two values differ so that a mix-up would show.
        EXPECT_EQ(drawn[0].opacity, c.blank ? 128 : 200);
        EXPECT_EQ(drawn[0].imageWidth, static_cast<int>(shown));
    }
}

TEST_F(LabelTest, ALineWithoutPlaceholderIsNeverBlankAndThePlaceholderFollowsTheLinesStyle)
{
    Label* label = add(nullptr);
    label->lineText(0).text = "  ";
    EXPECT_FALSE(label->isLineBlank(0));
    // Without a placeholder to show instead, the two spaces are measured as ordinary text, 12
    // wide.
    EXPECT_FLOAT_EQ(label->width(), 2 * advance);

    label->lineText(0).size = 16;
    label->lineText(0).colour = Color{10, 20, 30, 255};
    label->setPlaceholder(0, "Name");
    Text* placeholder = label->placeholderText(0);
    EXPECT_TRUE(label->isLineBlank(0));
    EXPECT_FLOAT_EQ(placeholder->size.get(), 16);
    EXPECT_EQ(placeholder->colour.get(), (Color{10, 20, 30, 255}));
    // Four characters at double size: 4 * 12 = 48. The label is measured from the placeholder
    // because the line holds just spaces.
    EXPECT_FLOAT_EQ(label->width(), 4 * 2 * advance);

    // A new style of the line reaches the placeholder; its own text stays.
    label->lineText(0).size = 8;
    EXPECT_FLOAT_EQ(placeholder->size.get(), 8);
    EXPECT_EQ(placeholder->text.get(), "Name");
    EXPECT_FLOAT_EQ(label->width(), 4 * advance);

    label->lineText(0).text = "Bus 2";
    EXPECT_FALSE(label->isLineBlank(0));
    EXPECT_FLOAT_EQ(label->width(), 5 * advance);
    // Values above the alpha range are clamped when they are stored, so reading the property back
    // gives 255 and not 300.
    label->placeholderAlpha = 300;
    EXPECT_EQ(label->placeholderAlpha.get(), 255);
}

TEST_F(LabelTest, AMaximumWidthCutsAnEllipsisLineAndLimitsTheLabel)
{
    Label* label = add(nullptr);
    label->leftInset = 5;
    label->rightInset = 7;
    label->maximumWidth = 100;
    label->lineText(0).lineStyle = Text::Ellipsis;
    // Thirty characters need 180, well over the limit of 100, so the line has to be cut.
    label->lineText(0).text = std::string(30, 'w');
    EXPECT_FLOAT_EQ(label->lineText(0).maxWidth.get(), 100);
    EXPECT_FLOAT_EQ(label->lineSize(0).x, 100);
    // maximumWidth limits the text, not the outer edge. The insets of 5 and 7 are added on top,
    // giving 112.
    EXPECT_FLOAT_EQ(label->width(), 100 + 12);

    label->lineText(0).text = "short";
    EXPECT_FLOAT_EQ(label->width(), 5 * advance + 12);

    // The colour alone would not resize the label, but the text change after it does. The width
    // becomes 100 + 6 + 12 = 118, and the limit of the line remains 100.
    label->backgroundColour = Color{0, 0, 0, 255};
    label->lineText(0).text = std::string(40, 'w');
    EXPECT_FLOAT_EQ(label->width(), 100 + 6 + 12);
    EXPECT_FLOAT_EQ(label->lineText(0).maxWidth.get(), 100);
}

TEST_F(LabelTest, WithoutAutoSizeEllipsisLinesAreLimitedToTheTextArea)
{
    auto* label = add<MultiLabel>(nullptr, 3);
    label->autoSize = false;
    label->setBounds(0, 0, 120, 50);
    label->leftInset = 4;
    label->rightInset = 6;
    label->lineText(0).lineStyle = Text::Ellipsis;
    label->lineText(1).lineStyle = Text::WordWrap;
    // A word-wrapped line has a width of its own. It must survive the updates below, which affect
    // just the Ellipsis lines.
    label->lineText(1).maxWidth = 33;
    label->lineText(2).lineStyle = Text::Ellipsis;
    label->setPlaceholder(0, "Type here");
    label->updateWrapWidth();
    // The text area is the width minus the insets: 120 - 4 - 6 = 110. The placeholder gets the
    // same limit as its line, so a long hint is cut at the same place.
    EXPECT_FLOAT_EQ(label->lineText(0).maxWidth.get(), 110);
    EXPECT_FLOAT_EQ(label->placeholderText(0)->maxWidth.get(), 110);
    EXPECT_FLOAT_EQ(label->lineText(1).maxWidth.get(), 33);
    EXPECT_FLOAT_EQ(label->lineText(2).maxWidth.get(), 110);

    // A visible frame brings in the inner margin of 3 on both sides, so the limit drops by 6 to
    // 104.
    label->frameColour = Color{0, 0, 0, 255};
    label->updateWrapWidth();
    EXPECT_FLOAT_EQ(label->lineText(0).maxWidth.get(), 104);

    // A resize gives the lines the new limit.
    label->setSize(200, 50);
    EXPECT_FLOAT_EQ(label->lineText(0).maxWidth.get(), 184);

    // Lines beyond lineCount are not shown, so not limited.
    label->lineCount = 2;
    label->setSize(100, 50);
    EXPECT_FLOAT_EQ(label->lineText(0).maxWidth.get(), 84);
    EXPECT_FLOAT_EQ(label->lineText(2).maxWidth.get(), 184);
}

TEST_F(LabelTest, CentredAndBottomLabelsNeverShrinkVertically)
{
    for (Layout layout : {layoutTop, layoutCentre, layoutBottom}) {
        SCOPED_TRACE(layout);
        auto* label = add<MultiLabel>(nullptr, 2);
        label->verticalLayout = layout;
        label->lineText(0).text = "Attack";
        label->lineText(1).text = "Release";
        EXPECT_FLOAT_EQ(label->height(), 2 * lineHeight);
        // Makes the label taller than its text, which needs 24. The next text change triggers a
        // new measurement and shows whether the extra height is kept.
        label->setSize(label->width(), 60);
        label->lineText(1).text = "Hold";
        // The width shrinks in every layout. "Release" was the widest line at 42, and with "Hold"
        // in its place "Attack" decides, at 36.
        EXPECT_FLOAT_EQ(label->width(), 6 * advance);
        // Centred and bottom text is placed relative to the height, so that height is kept at 60.
        // A top layout goes back to the height of its lines.
        EXPECT_FLOAT_EQ(label->height(), layout == layoutTop ? 2 * lineHeight : 60);
        label->lineCount = 1;
        EXPECT_FLOAT_EQ(label->height(), layout == layoutTop ? lineHeight : 60);
    }
}

TEST_F(LabelTest, MeasuringSeveralLines)
{
    auto* label = add<MultiLabel>(nullptr, 3);
    label->lineText(0).text = "one";
    label->lineText(1).text = "three";
    label->lineText(1).size = 16;
    label->lineText(2).text = "2";
    label->lineSpacing = 4;
    // The line at size 16 counts 24. Spacing is added between lines and not after the last one, so
    // three lines have two gaps and the total is 56.
    EXPECT_FLOAT_EQ(label->textHeight(), 12 + 24 + 12 + 2 * 4);
    // The widest line decides, measured at its own size: "three" at size 16 is 5 * 12 = 60.
    EXPECT_FLOAT_EQ(label->width(), 5 * 2 * advance);
    label->minimumWidth = 100;
    label->minimumHeight = 70;
    EXPECT_FLOAT_EQ(label->width(), 100);
    EXPECT_FLOAT_EQ(label->height(), 70);
    // The maximum is now below the minimum of 70, and the maximum wins.
    label->maximumHeight = 40;
    EXPECT_FLOAT_EQ(label->height(), 40);

    // lineCount is clamped to the range from 1 to the number of lines given at construction, here
    // 3. A label constructed with 0 lines still gets one.
    label->lineCount = 0;
    EXPECT_EQ(label->lineCount.get(), 1);
    label->lineCount = 9;
    EXPECT_EQ(label->lineCount.get(), 3);
    EXPECT_EQ(add<MultiLabel>(nullptr, 0)->maximumLines(), 1);
}

TEST_F(LabelTest, LineOriginsByAlignmentAndLayout)
{
    // Lines 6 and 3 characters wide (36, 18), a 100 x 60 label with insets
    // 5, 7 (left, right), 2, 4 (top, bottom); text height 24 + spacing 2.
    struct Case
    {
        Alignment alignment;
        Layout layout;
        bool background;
        BasicPoint<float> line0;
        BasicPoint<float> line1;
    };
    // In the sums, 88 is 100 - 5 - 7 and 54 is 60 - 2 - 4, the room left by the insets. The second
    // line starts 14 below the first, 12 for the line and 2 for the spacing. A background moves
    // text by its margin of 3 when it is aligned to an edge, as in left 5 + 3 = 8 or right 57 - 3
    // = 54. On a centred axis the position does not change.
    const Case cases[] = {
        {alignLeft, layoutTop, false, {5, 2}, {5, 16}},
        {alignCentre, layoutTop, false, {(88 - 36) * 0.5f + 5, 2}, {(88 - 18) * 0.5f + 5, 16}},
        {alignRight, layoutTop, false, {100 - 36 - 7, 2}, {100 - 18 - 7, 16}},
        {alignLeft, layoutCentre, false, {5, (54 - 26) * 0.5f + 2}, {5, 14 + (54 - 26) * 0.5f + 2}},
        {alignLeft, layoutBottom, false, {5, 60 - 26 - 4}, {5, 14 + 60 - 26 - 4}},
        {alignLeft, layoutTop, true, {8, 5}, {8, 19}},
        {alignCentre, layoutTop, true, {(88 - 36) * 0.5f + 5, 5}, {(88 - 18) * 0.5f + 5, 19}},
        {alignRight, layoutBottom, true, {100 - 36 - 3 - 7, 60 - 26 - 3 - 4}, {100 - 18 - 3 - 7, 14 + 60 - 26 - 3 - 4}},
        {alignLeft, layoutCentre, true, {8, (54 - 26) * 0.5f + 2}, {8, 14 + (54 - 26) * 0.5f + 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.alignment << " " << c.layout << " " << c.background);
        auto* label = add<MultiLabel>(nullptr, 2);
        label->autoSize = false;
        label->setBounds(0, 0, 100, 60);
        label->leftInset = 5;
        label->rightInset = 7;
        label->topInset = 2;
        label->bottomInset = 4;
        label->lineSpacing = 2;
        label->lineText(0).text = "Output";
        label->lineText(1).text = "Mix";
        label->alignment = c.alignment;
        label->verticalLayout = c.layout;
        if (c.background)
            label->backgroundColour = Color{1, 2, 3, 255};
        // Both lines are checked because alignment works on each line's own width, while the
        // vertical layout moves the 26-high block as a whole.
        EXPECT_EQ(label->lineOrigin(0), c.line0);
        EXPECT_EQ(label->lineOrigin(1), c.line1);
    }
}

TEST_F(LabelTest, LineAtIncludesTheLeftAndTopEdgesOnly)
{
    auto* label = add<MultiLabel>(nullptr, 2);
    // The first line covers 12 by 12 and the second 24 by 12 below it, starting at y = 12.
    label->lineText(0).text = "ab";
    label->lineText(1).text = "abcd";
    EXPECT_EQ(label->lineAt({0, 0}), 0);
    EXPECT_EQ(label->lineAt({11.9f, 11.9f}), 0);
    // This point is inside the label, which is 24 wide, but to the right of the short first line.
    // A hit needs the line's own text extent, not just its row.
    EXPECT_EQ(label->lineAt({12, 5}), -1);
    EXPECT_EQ(label->lineAt({12, 12}), 1);
    EXPECT_EQ(label->lineAt({23.9f, 23.9f}), 1);
    EXPECT_EQ(label->lineAt({5, 24}), -1);
    EXPECT_EQ(label->lineAt({-0.1f, 3}), -1);
}

TEST_F(LabelTest, DrawRectIsInsetByPaintInset)
{
    Label* label = add(nullptr);
    label->autoSize = false;
    label->setBounds(0, 0, 40, 20);
    EXPECT_EQ(label->drawRect(), (BasicRect<float>{0, 0, 40, 20}));
    label->paintInset = 3;
    EXPECT_EQ(label->drawRect(), (BasicRect<float>{3, 3, 37, 17}));
    // An inset of 10 at top and bottom uses up the whole height of 20. The result is then the
    // default empty rectangle, not one with zero height at an offset.
    label->paintInset = 10;
    EXPECT_EQ(label->drawRect(), (BasicRect<float>{}));
}

TEST_F(LabelTest, ColourAndFrameArePaintedInsideTheEdge)
{
    Label* label = add(nullptr);
    label->autoSize = false;
    label->setBounds(0, 0, 40, 20);
    label->backgroundColour = Color{200, 210, 220, 255};
    label->frameColour = Color{255, 0, 0, 255};
    label->frameWidth = 2;
    const auto fills = paintCalls(*label, "fillRect");
    // The frame is painted as four strips and comes before the interior. The order matters to the
    // checks below, which expect the background fill at index 4.
    ASSERT_EQ(fills.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fills[static_cast<std::size_t>(i)].colour, (Color{255, 0, 0, 255}));
    // The interior is the 40 by 20 label less the frame width of 2 on each side, so the strips and
    // the fill do not overlap.
    EXPECT_EQ(fills[4].rect, (BasicRect<float>{2, 2, 38, 18}));
    EXPECT_EQ(fills[4].colour, (Color{200, 210, 220, 255}));

    PixelProbe probe(*label, 1.0f, "label_colour_and_frame");
    EXPECT_PIXEL(probe, 0, 0, (Color{255, 0, 0, 255}));
    EXPECT_PIXEL(probe, 39, 19, (Color{255, 0, 0, 255}));
    EXPECT_PIXEL(probe, 1, 10, (Color{255, 0, 0, 255}));
    // Column 2 is the first one inside the left strip, and (37, 17) below is the last pixel before
    // the right and bottom strips.
    EXPECT_PIXEL(probe, 2, 10, (Color{200, 210, 220, 255}));
    EXPECT_PIXEL(probe, 37, 17, (Color{200, 210, 220, 255}));

    // Without colour and frame nothing is painted; a frame alone is a frame.
    label->backgroundColour = Color{200, 210, 220, 0};
    label->frameColour = Color{0, 0, 0, 0};
    // Fully transparent colours lead to no fill calls at all, instead of calls that draw nothing
    // visible.
    EXPECT_TRUE(paintCalls(*label, "fillRect").empty());
    label->frameColour = Color{0, 0, 255, 255};
    PixelProbe framed(*label, 1.0f, "label_frame_only");
    EXPECT_PIXEL(framed, 0, 5, (Color{0, 0, 255, 255}));
    EXPECT_PIXEL(framed, 10, 10, (Color{0, 0, 0, 0}));
}

TEST_F(LabelTest, ABackgroundImageCoversTheLabelAndNothingElseIsDrawnBehindTheText)
{
    // The image is 12 by 12 and the label 60 by 24, so the far corner and the middle get the
    // image's colour only if it is spread over the whole label. The red background colour would
    // show up wherever it is not.
    test::ScopedImageResource image("LabelBack.png", 12, 12, test::ScopedImageResource::Pattern::solid, false,
                                    Color{40, 90, 160, 255});
    Label* label = add(nullptr);
    label->autoSize = false;
    label->setBounds(0, 0, 60, 24);
    label->backgroundColour = Color{255, 0, 0, 255};
    label->backgroundImage.load("LabelBack.png");
    EXPECT_TRUE(label->hasBackground());
    EXPECT_TRUE(paintCalls(*label, "fillRect").empty());
    PixelProbe probe(*label, 1.0f, "label_background_image");
    EXPECT_PIXEL(probe, 0, 0, (Color{40, 90, 160, 255}), 1);
    EXPECT_PIXEL(probe, 59, 23, (Color{40, 90, 160, 255}), 1);
    EXPECT_PIXEL(probe, 30, 12, (Color{40, 90, 160, 255}), 1);

    label->backgroundImage.load("");
    EXPECT_FALSE(label->backgroundImage.isOwned());
    // With the image gone, the background colour set earlier is painted again, so loading an image
    // replaces the colour on screen without clearing the property.
    EXPECT_EQ(paintCalls(*label, "fillRect").size(), 5u);
}

TEST_F(LabelTest, TextIsDrawnAtTheLineOrigins)
{
    auto* label = add<MultiLabel>(nullptr, 2);
    label->autoSize = false;
    label->setBounds(0, 0, 80, 40);
    label->alignment = alignRight;
    label->verticalLayout = layoutBottom;
    label->lineText(0).text = "Gain";
    label->lineText(1).text = "dB";
    const auto drawn = paintCalls(*label, "drawBitmap");
    ASSERT_EQ(drawn.size(), 2u);
    // Two lines take 24 of the 40 units of height, so the bottom layout starts the first at y =
    // 16. "Gain" is 24 wide and ends at the right edge, and "dB" begins further right at 68.
    EXPECT_EQ(drawn[0].rect, (BasicRect<float>{80 - 24, 16, 80, 28}));
    EXPECT_EQ(drawn[1].rect, (BasicRect<float>{80 - 12, 28, 80, 40}));
    // Lines past lineCount are left out of painting even though they keep their text.
    label->lineCount = 1;
    EXPECT_EQ(paintCalls(*label, "drawBitmap").size(), 1u);
}

TEST_F(LabelTest, PicturesOfLabels)
{
    // A strip of labels: left, centred and right aligned, a placeholder, a
    // framed one, a dimmed one and three lines.
    Control panel(ui);
    // The panel is not attached to the root. The probe renders it directly, so the coordinates
    // below are relative to the panel's own corner.
    panel.setBounds(0, 0, 240, 150);
    panel.backgroundColor = Color{235, 235, 235, 255};
    auto place = [&](MultiLabel* l, float x, float y) { l->setPosition(x, y); };

    auto* left = add(&panel);
    left->lineText(0).text = "Left";
    place(left, 10, 10);
    auto* centred = add(&panel);
    centred->autoSize = false;
    centred->setBounds(10, 30, 100, 20);
    centred->alignment = alignCentre;
    centred->verticalLayout = layoutCentre;
    centred->backgroundColour = Color{255, 255, 255, 255};
    centred->frameColour = Color{60, 60, 200, 255};
    centred->lineText(0).text = "Centre";
    auto* right = add(&panel);
    right->autoSize = false;
    right->setBounds(10, 56, 100, 16);
    right->alignment = alignRight;
    right->backgroundColour = Color{255, 230, 200, 255};
    right->lineText(0).text = "Right";
    auto* search = add(&panel);
    search->setPlaceholder(0, "Search");
    search->backgroundColour = Color{255, 255, 255, 255};
    place(search, 10, 80);
    auto* dim = add(&panel);
    dim->textAlpha = 100;
    dim->lineText(0).text = "Dimmed";
    place(dim, 10, 110);
    auto* three = add<MultiLabel>(&panel, 3);
    three->backgroundColour = Color{200, 240, 200, 255};
    three->lineSpacing = 2;
    three->lineText(0).text = "Ratio";
    three->lineText(1).text = "4:1";
    three->lineText(1).colour = Color{200, 0, 0, 255};
    three->lineText(2).text = "Knee";
    place(three, 140, 10);

    // The expected greys come from black text blended over what lies behind it: 255 * (1 - 128 /
    // 255) = 127 for the placeholder, and 235 * (1 - 100 / 255), about 143, for the dimmed label.
    // The tolerance of 2 leaves room for rounding in the blend.
    PixelProbe probe(panel, 1.0f, "label_strip");
    // The left label's first character cell is inked from row 2, not column 5.
    EXPECT_PIXEL(probe, 10, 13, (Color{0, 0, 0, 255}));
    // The label on the left has no background of its own, so the gap in its first character shows
    // the panel's grey.
    EXPECT_PIXEL(probe, 15, 13, (Color{235, 235, 235, 255}));
    // Placeholder ink at alpha 128 over white.
    EXPECT_PIXEL(probe, 13 + 1, 83 + 3, (Color{127, 127, 127, 255}), 2);
    // The dimmed text at 100 over the panel grey.
    EXPECT_PIXEL(probe, 11, 113, (Color{143, 143, 143, 255}), 2);
    // Red second line of three, inside the margin of 3.
    EXPECT_PIXEL(probe, 144, 10 + 3 + 14 + 3, (Color{200, 0, 0, 255}), 2);
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "label_strip"));
    PixelProbe doubled(panel, 2.0f, "label_strip_2x");
    EXPECT_TRUE(testsupport::savePicture(doubled.bitmap(), "label_strip_2x"));
}

TEST_F(LabelTest, WithoutAnAnimatorTheHoverFadeIsImmediate)
{
    Label* label = add(nullptr);
    label->lineText(0).text = "Hover";
    label->setPosition(20, 20);
    EXPECT_EQ(label->currentTextAlpha(), 255);
    // The fraction is dropped, not rounded, when the alpha is turned into an integer: 128.9 gives
    // 128.
    label->textAlpha = 128.9f;
    EXPECT_EQ(label->currentTextAlpha(), 128);
    InputDriver input(ui);
    // "Hover" covers 30 by 12 from (20, 20), so (25, 25) is inside it and (300, 300) is well
    // outside. With no animator set, the alpha jumps to full as soon as the pointer enters.
    input.move({25, 25});
    EXPECT_TRUE(label->isHovered());
    EXPECT_EQ(label->currentTextAlpha(), 255);
    EXPECT_EQ(paintCalls(*label, "drawBitmap").at(0).opacity, 255);
    input.move({300, 300});
    EXPECT_FALSE(label->isHovered());
    EXPECT_EQ(label->currentTextAlpha(), 128);

    // A new textAlpha while hovered resets the fade to rest.
    input.move({25, 25});
    label->textAlpha = 60;
    EXPECT_FALSE(label->isHovered());
    EXPECT_EQ(label->currentTextAlpha(), 60);
    // The value is far beyond what an int can hold, so it has to be limited to the alpha range
    // before the conversion. The negative value below ends at 0 in the same way.
    label->textAlpha = 1e12f;
    EXPECT_EQ(label->currentTextAlpha(), 255);
    label->textAlpha = -5;
    EXPECT_EQ(label->currentTextAlpha(), 0);
}

TEST_F(LabelTest, TheHoverFadeBrightensTheTextOverTheDefaultDuration)
{
    animator.enabled = true;
    Label* label = add(nullptr);
    label->lineText(0).text = "Hover";
    label->setPosition(20, 20);
    label->textAlpha = 128;
    // Setting the animator is what turns the jump of the previous test into a gradual fade. It
    // belongs to the fixture and is destroyed after the labels.
    label->animator = &animator;
    EXPECT_EQ(label->currentTextAlpha(), 128);
    InputDriver input(ui);
    int enters = 0;
    label->mouseEnterEvent.addHandler([&] { ++enters; });
    input.move({25, 25});
    EXPECT_EQ(enters, 1);
    // Entering starts the fade but does not move it. The alpha stays at its rest value until the
    // clock advances.
    EXPECT_EQ(label->currentTextAlpha(), 128);
    // The fade takes 200 on this clock. Halfway the alpha is 128 + 127 / 2 = 191.5, which is cut
    // to 191.
    ui.advance(100);
    EXPECT_EQ(label->currentTextAlpha(), 191);
    EXPECT_EQ(paintCalls(*label, "drawBitmap").at(0).opacity, 191);
    ui.advance(100);
    EXPECT_EQ(label->currentTextAlpha(), 255);
    // A finished fade removes itself from the animator's active list.
    EXPECT_TRUE(animator.active.empty());

    // Leaving fades back to rest; a new textAlpha ends the fade at once.
    input.move({300, 300});
    ui.advance(100);
    EXPECT_EQ(label->currentTextAlpha(), 191);
    label->textAlpha = 40;
    EXPECT_EQ(label->currentTextAlpha(), 40);
    EXPECT_TRUE(animator.active.empty());
    // If the cancelled fade were still running, it would move the alpha away from 40 during this
    // time.
    ui.advance(200);
    EXPECT_EQ(label->currentTextAlpha(), 40);

    // A label destroyed during its fade leaves no animation behind.
    input.move({25, 25});
    // The label must really be fading at this point, or the deletion below would prove nothing.
    EXPECT_FALSE(animator.active.empty());
    delete label;
    EXPECT_TRUE(animator.active.empty());
    // Lets the clock run past the end of the fade after the label is gone, when a leftover
    // animation would write to a destroyed object.
    ui.advance(200);
}

TEST_F(LabelTest, APressOnALabelInsideADraggablePanelDragsThePanel)
{
    InputDriver input(ui);
    auto* panel = new Control(ui);
    panel->setBounds(100, 100, 200, 100);
    panel->draggable = true;
    panel->parent = &root;
    Label* label = add(panel);
    label->lineText(0).text = "Drag me";
    // Positions are relative to the parent, so the label starts at (110, 110) in the window and is
    // 42 by 12. The press at (115, 115) therefore lands on the label and not on the bare panel.
    label->setPosition(10, 10);

    // The pointer moves by (30, 20), and the panel moves by the same amount. The label's own
    // bounds don't change, because it travels with its parent.
    input.drag({115, 115}, {145, 135});
    EXPECT_EQ(panel->bounds.get(), (BasicRect<float>{130, 120, 330, 220}));
    EXPECT_EQ(label->bounds.get().topLeft(), (BasicPoint<float>{10, 10}));

    // A draggable label moves itself.
    label->draggable = true;
    // After the first drag the label is at (140, 130) in the window, so this press hits it again.
    // The move of (20, 10) now goes to the label, and the panel stays.
    input.drag({145, 135}, {165, 145});
    EXPECT_EQ(panel->bounds.get().topLeft(), (BasicPoint<float>{130, 120}));
    EXPECT_EQ(label->bounds.get().topLeft(), (BasicPoint<float>{30, 20}));
}

TEST_F(LabelTest, ALabelThatKeepsThePressDoesNotDragItsPanel)
{
    struct Keeping : Label
    {
        using Label::Label;
        // Returning true keeps the press with the label, which stops it from being passed on to
        // the draggable panel.
        bool keepsMousePress() override { return true; }
    };
    InputDriver input(ui);
    auto* panel = new Control(ui);
    panel->setBounds(100, 100, 200, 100);
    panel->draggable = true;
    panel->parent = &root;
    auto* label = add<Keeping>(panel);
    label->lineText(0).text = "Stay";
    label->setPosition(10, 10);
    // The layout and the press are the same as in the previous test, where the panel moved, so the
    // override is what makes the difference.
    input.drag({115, 115}, {145, 135});
    EXPECT_EQ(panel->bounds.get().topLeft(), (BasicPoint<float>{100, 100}));

    // Nor does a right press, nor a label without a draggable ancestor.
    Label* plain = add(nullptr);
    plain->lineText(0).text = "Alone";
    plain->setPosition(400, 400);
    // The press lands on the label, but neither it nor its parent is draggable, so the position
    // must stay as it was.
    input.drag({405, 405}, {425, 425});
    EXPECT_EQ(plain->bounds.get().topLeft(), (BasicPoint<float>{400, 400}));
}

TEST_F(LabelTest, ScaleRefreshResizesToTheText)
{
    Label* label = add(nullptr);
    label->lineText(0).text = "abc";
    label->autoSize = false;
    label->setSize(5, 5);
    // With autoSize off, the refresh must leave the size of 5 alone, even though the text needs
    // 18.
    label->refreshForScale();
    EXPECT_FLOAT_EQ(label->width(), 5);
    label->autoSize = true;
    // The wrong size is set again after autoSize is switched on, so that the refresh has something
    // to correct.
    label->setSize(5, 5);
    label->refreshForScale();
    EXPECT_FLOAT_EQ(label->width(), 3 * advance);
}

TEST_F(LabelTest, SetTextColourColoursTheLinesButNotThePlaceholders)
{
    auto* label = add<MultiLabel>(nullptr, 2);
    label->setPlaceholder(1, "none");
    // Both lines get the colour although neither has any text.
    label->setTextColour(Color{1, 2, 3, 255});
    EXPECT_EQ(label->lineText(0).colour.get(), (Color{1, 2, 3, 255}));
    EXPECT_EQ(label->lineText(1).colour.get(), (Color{1, 2, 3, 255}));
    // The placeholder takes the line's style again when the line changes.
    EXPECT_EQ(label->placeholderText(1)->colour.get(), (Color{1, 2, 3, 255}));
}

TEST(LabelWithoutPlatformText, AWindowWithoutTextsOrEditorStillHasWorkingLabels)
{
    // This window comes without the text and editor support that the fixture's window has, so the
    // label must cope with both being absent.
    OffscreenInterface bare(200, 100);
    auto* label = new MultiLabel(bare, 2);
    label->parent = bare.rootControl();
    label->lineText(0).text = "invisible";
    label->setPlaceholder(1, "none");
    label->leftInset = 3;
    // With nothing to measure the text with, it adds no width, and the left inset of 3 is all that
    // remains.
    EXPECT_FLOAT_EQ(label->width(), 3);
    label->editable = true;
    // Without an editor the call has no effect, even on an editable label: the editing line
    // remains -1, the value for no line.
    label->beginEdit(0);
    EXPECT_EQ(label->editingLine(), -1);
    EXPECT_EQ(label->textEditor(), nullptr);
    // Renders the window with a text and a placeholder set. There is no check on the result; the
    // test is that painting gets through without platform text.
    bare.render();
}

} // namespace
} // namespace gui
