/*
 * Checks the lines and labels of a display's grid, and the list property that announces changed
 * values. A grid belongs to an owner control: computeLines turns the axis into an ordered list of
 * lines and sets state to 1; paint draws them, renders labels into a bitmap kept between paints
 * and brings state to 2. A degenerate axis leaves state at 0, so the next paint tries again. Tests
 * read lines and state directly, or look at recorded canvas calls, painted pixels and the running
 * count of label renders.
 */
#include "editor/displays/display_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "editor/displays/level_display.h"
#include "editor/displays/vector_property.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "support/gui/headless_interface.h"
#include "support/gui/picture.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/test_text.h"

namespace {

using gui::Color;
using gui::test::HeadlessInterface;
using Rect = gui::BasicRect<float>;

struct PlainDisplay : LevelDisplay
{
    using LevelDisplay::LevelDisplay;
    void animate() override {}
};

struct Counter : PropertyOwner
{
    void propertyChanged(AbstractProperty*) override { ++count; }
    int count = 0;
};

std::vector<float> valuesOf(const DisplayGrid& g)
{
    std::vector<float> out;
    for (const DisplayGrid::Line& l : g.lines)
        out.push_back(l.value);
    return out;
}

// The count keeps running across paints, so later checks compare sums. The cast to a reference
// throws if the interface supplied another text class.
int renders(DisplayGrid& g) { return dynamic_cast<gui::test::TestText&>(*g.labelText).renders; }

struct DisplayGridTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};

    // Vertical level display: value 0 at the top, scale pixels per dB.
    PlainDisplay* levelDisplay(float scale, float height = 300)
    {
        auto* d = new PlainDisplay(ui, nullptr);
        d->setSize(100, height);
        // With value 0 at pixel 0, a scale of 4 shows 75 dB in 300 pixels: -10 lies at 40, and -70
        // at 280.
        d->scale = scale;
        return d;
    }

    std::unique_ptr<gui::Bitmap> render(gui::Control& c, DisplayGrid& g, const std::string& name)
    {
        auto image = std::make_unique<gui::Bitmap>(&ui.deviceBacking);
        image->setSize(c.width(), c.height());
        image->clear();
        gui::Canvas canvas(image.get());
        canvas.clip = c.localRect;
        // Only the grid is painted; the control lends its size and clip rectangle.
        g.paint(canvas);
        testsupport::savePicture(*image, "display_grid_" + name);
        return image;
    }
};

TEST(VectorPropertyTest, FloatsNotifyOnAnyDifferenceRectanglesBeyondTolerance)
{
    Counter owner;
    VectorProperty<float> floats{&owner};
    floats.assign({1.0f, 2.0f});
    floats.assign({1.0f, 2.0f});
    EXPECT_EQ(owner.count, 1);
    // 2.0000002f rounds to the float right after 2, so even the smallest difference counts.
    floats.assign({1.0f, 2.0000002f});
    EXPECT_EQ(owner.count, 2);
    floats.assign({1.0f});
    EXPECT_EQ(owner.count, 3);

    VectorProperty<Rect> rects{&owner};
    rects.assign({Rect(0, 0, 10, 10)});
    EXPECT_EQ(owner.count, 4);
    rects.assign({Rect(0.0005f, 0, 10, 10)});
    EXPECT_EQ(owner.count, 4);
    // A move within tolerance is not stored either. The next one is measured against 0, not
    // 0.0005, so small moves cannot creep past unannounced.
    EXPECT_EQ(rects.get()[0].left, 0.0f);
    rects.assign({Rect(0.002f, 0, 10, 10)});
    EXPECT_EQ(owner.count, 5);
    rects.assign({});
    EXPECT_EQ(owner.count, 6);
}

TEST_F(DisplayGridTest, StepsByCase)
{
    struct Case
    {
        const char* name;
        float displayScale; // 0: the grid's own mapping
        float minimum, maximum;
        const char* format;
        float step;
        bool everyLineLabelled;
    };
    // Lines are aimed at 30 pixels apart. That is 2.5 dB at scale 12, and the step goes up to 3;
    // at scale 4 it is 7.5 dB, and the step goes up to 10. The default range puts 0.2 on exactly
    // 30 pixels. Whole-number labels raise 0.3 to 1, since a smaller step would print the same
    // text on neighbouring lines.
    const Case cases[] = {
        {"default range", 0, -1, 1, "%.2f", 0.2f, true},
        {"2.5 dB per spacing", 12, 0, 0, "%.0f", 3, true},
        {"7.5 dB per spacing", 4, 0, 0, "%.0f", 10, true},
        {"integer labels", 0, 0, 3, "%.0f", 1, true},
        // Fractional spans step at most by the span: labels thin out instead.
        {"fine values", 0, 0, 0.03f, "%.3f", 0.002f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui::Control* owner = nullptr;
        // A level display supplies the mapping itself, so the equal minimum and maximum in its
        // rows do not make the axis degenerate.
        if (c.displayScale > 0)
            owner = levelDisplay(c.displayScale);
        else {
            owner = new DisplayGridControl(ui);
            owner->setSize(100, 300);
        }
        DisplayGrid grid(*owner);
        grid.minimum = c.minimum;
        grid.maximum = c.maximum;
        grid.labelFormat = std::string(c.format);
        grid.computeLines();
        ASSERT_EQ(grid.state, 1);
        ASSERT_GE(grid.lines.size(), 3u);
        for (std::size_t i = 1; i < grid.lines.size(); ++i) {
            EXPECT_NEAR(grid.lines[i - 1].value - grid.lines[i].value, c.step, c.step * 1e-4f);
            EXPECT_GT(grid.lines[i].pixel, grid.lines[i - 1].pixel);
            // With a step of 0.002 over a span of 0.03 the lines are 20 pixels apart, and
            // labelling every second one puts the labels 40 apart.
            if (c.everyLineLabelled)
                EXPECT_TRUE(grid.lines[i].labelled);
            else
                EXPECT_EQ(grid.lines[i].labelled, i % 2 == 0);
        }
        // A line at pixel 0 is kept and one at 300 is left out, as happens to -1 in the default
        // range.
        EXPECT_GE(grid.lines.front().pixel, 0.0f);
        EXPECT_LT(grid.lines.back().pixel, 300.0f);
    }
}

TEST_F(DisplayGridTest, ExplicitValueCloseToARegularLineIsDrawnUnlabelled)
{
    PlainDisplay* d = levelDisplay(4);
    DisplayGrid grid(*d);
    // -15 falls at pixel 60, 20 pixels from both -10 and -20. It is sorted in between them, and
    // the regular neighbours keep their labels while it gets none.
    grid.values.assign({-15.0f});
    grid.computeLines();
    ASSERT_GE(grid.lines.size(), 5u);
    EXPECT_EQ(valuesOf(grid), (std::vector<float>{0, -10, -15, -20, -30, -40, -50, -60, -70}));
    EXPECT_TRUE(grid.lines[1].labelled);
    EXPECT_TRUE(grid.lines[2].isExplicit);
    EXPECT_FALSE(grid.lines[2].labelled);
    EXPECT_EQ(grid.lines[2].pixel, 60.0f);
    EXPECT_TRUE(grid.lines[3].labelled);
    EXPECT_FALSE(grid.lines[3].isExplicit);
}

TEST_F(DisplayGridTest, HorizontalDisplayAxisWalksFromTheRight)
{
    PlainDisplay* d = levelDisplay(4);
    d->orientation = gui::orientationHorizontal;
    d->offset = 100.0f; // value 0 at the right edge of 100 pixels
    DisplayGrid grid(*d);
    grid.orientation = gui::orientationHorizontal;
    grid.computeLines();
    // Positions are 100 + 4 * value: 0 at 100, -10 at 60, -20 at 20; -30 would be at -20, off the
    // control.
    EXPECT_EQ(valuesOf(grid), (std::vector<float>{0, -10, -20}));
    EXPECT_EQ(grid.lines[1].pixel, 60.0f);
}

TEST_F(DisplayGridTest, ZeroLineColourAndAlphaGrowWithScale)
{
    HeadlessInterface doubled{400, 300, 2.0f};
    auto* owner = new DisplayGridControl(doubled);
    owner->setSize(100, 300);
    DisplayGrid& grid = owner->grid;
    grid.showLabels = false;
    grid.lineColour = Color{10, 20, 30, 20};
    grid.zeroLineColour = Color{200, 0, 0, 255};
    gui::test::RecordingCanvas recording;
    gui::Canvas canvas(&recording);
    canvas.clip = owner->localRect;
    grid.paint(canvas);
    const auto fills = recording.only("fillRect");
    // Without labels or fades each line is one fillRect in list order, so the same index serves
    // both lists.
    ASSERT_EQ(fills.size(), grid.lines.size());
    int zeroLines = 0;
    for (std::size_t i = 0; i < fills.size(); ++i) {
        if (std::fabs(grid.lines[i].value) < 1e-6f) {
            ++zeroLines;
            EXPECT_EQ(fills[i].colour, (Color{200, 0, 0, 255}));
        } else {
            // At double scale alpha 20 becomes 28, in line with 20 * sqrt(2) = 28.3 cut to a whole
            // number.
            EXPECT_EQ(fills[i].colour, (Color{10, 20, 30, 28}));
        }
    }
    EXPECT_EQ(zeroLines, 1);
}

TEST_F(DisplayGridTest, LabelsCrossingTheBorderOrAnExclusionAreLeftOut)
{
    auto* owner = new DisplayGridControl(ui);
    owner->setSize(100, 300);
    DisplayGrid& grid = owner->grid;
    grid.insets = Rect(40, 0, 0, 0);
    // Each line of the default range is labelled; the label of 1 at the top
    // edge would cross the bitmap's border.
    render(*owner, grid, "labels");
    // A step of 0.2 over 300 pixels puts 1 at row 0 and -0.80 at row 270, which makes ten lines;
    // -1 would fall on row 300, outside.
    ASSERT_EQ(grid.lines.size(), 10u);
    EXPECT_EQ(renders(grid), 9);
    EXPECT_EQ(grid.labelBitmap->logicalWidth(), 40.0f);

    // The rectangle covers the label column around row 150, where 0 lies. Changing it renders the
    // labels anew, so eight are added to the nine from before.
    grid.exclusions.assign({Rect(0, 140, 40, 160)});
    auto image = render(*owner, grid, "labels_excluded");
    EXPECT_EQ(renders(grid), 9 + 8);
    // The line of 0 is still there; its label is not.
    EXPECT_EQ(image->getPixel({70, 150}).a, 255);
    // The line keeps clear of the 40-pixel inset, so ink in these columns could only come from a
    // label.
    bool inked = false;
    for (float x = 0; x < 40; ++x)
        for (float y = 141; y < 160; ++y)
            inked = inked || image->getPixel({x, y}).a != 0;
    EXPECT_FALSE(inked);
    // The label of 0.20 at row 120 is drawn.
    bool labelled = false;
    for (float x = 0; x < 40; ++x)
        labelled = labelled || image->getPixel({x, 120}).a != 0;
    EXPECT_TRUE(labelled);
}

TEST_F(DisplayGridTest, DegenerateAxisRetriesAndLabelsRenderOnce)
{
    auto* owner = new DisplayGridControl(ui);
    owner->setSize(100, 300);
    DisplayGrid& grid = owner->grid;
    grid.insets = Rect(40, 0, 0, 0);
    // The minimum is -1 by default, so the axis has no length. Nothing is drawn, and once the
    // range is valid again a plain paint recovers without any reset.
    grid.maximum = -1.0f;
    gui::test::RecordingCanvas recording;
    gui::Canvas canvas(&recording);
    canvas.clip = owner->localRect;
    grid.paint(canvas);
    EXPECT_EQ(grid.state, 0);
    EXPECT_TRUE(grid.lines.empty());
    EXPECT_TRUE(recording.calls.empty());
    grid.paint(canvas);
    EXPECT_EQ(grid.state, 0);

    grid.maximum = 1.0f;
    grid.paint(canvas);
    EXPECT_EQ(grid.state, 2);
    const int first = renders(grid);
    EXPECT_EQ(first, 9);
    // Further paints reuse the label bitmap. A new line colour, a different size or another device
    // scale causes a fresh render; setting the same size again does not.
    grid.paint(canvas);
    grid.paint(canvas);
    EXPECT_EQ(renders(grid), first);
    grid.lineColour = Color{1, 2, 3, 255};
    grid.paint(canvas);
    EXPECT_EQ(renders(grid), 2 * first);
    owner->setSize(100, 300);
    grid.paint(canvas);
    EXPECT_EQ(renders(grid), 2 * first);
    owner->setSize(100, 240);
    grid.paint(canvas);
    EXPECT_GT(renders(grid), 2 * first);
    const int afterResize = renders(grid);
    ui.deviceBacking.setDeviceScale(2.0f);
    grid.paint(canvas);
    EXPECT_GT(renders(grid), afterResize);
}

TEST_F(DisplayGridTest, LabelBitmapPlacesByOrientationAndPosition)
{
    struct Case
    {
        const char* name;
        gui::Orientation orientation;
        DisplayGrid::LabelPosition position;
        gui::Alignment alignment;
        Rect bitmap; // in owner coordinates
    };
    // Labels of "%.2f" are 24 or 30 wide and 12 high: the first vertical one
    // reads "1.00", the first horizontal one "-1.00".
    const Case cases[] = {
        {"vertical inside left", gui::orientationVertical, DisplayGrid::labelsInside, gui::alignLeft,
         Rect(10, 0, 10 + 24 + 8 + 64, 200)},
        {"vertical inside right", gui::orientationVertical, DisplayGrid::labelsInside, gui::alignRight,
         Rect(300 - 20 - 96, 0, 300 - 20, 200)},
        {"vertical margin left", gui::orientationVertical, DisplayGrid::labelsInMargin, gui::alignLeft,
         Rect(0, 0, 10, 200)},
        {"vertical margin right", gui::orientationVertical, DisplayGrid::labelsInMargin, gui::alignRight,
         Rect(280, 0, 300, 200)},
        {"horizontal inside", gui::orientationHorizontal, DisplayGrid::labelsInside, gui::alignLeft,
         Rect(0, 200 - 30 - 24, 300, 200 - 30)},
        {"horizontal margin", gui::orientationHorizontal, DisplayGrid::labelsInMargin, gui::alignLeft,
         Rect(0, 170, 300, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* owner = new DisplayGridControl(ui);
        owner->setSize(300, 200);
        DisplayGrid& grid = owner->grid;
        // The insets leave x 10 to 280 and y 5 to 170. Inside labels start from these edges:
        // aligned right, a bitmap 96 wide begins at 280 - 96 = 184. Margin labels fill the inset
        // itself, such as 0 to 10 or 280 to 300. Along the axis the bitmap spans the whole owner,
        // insets included.
        grid.insets = Rect(10, 5, 20, 30);
        grid.orientation = c.orientation;
        grid.labelPosition = c.position;
        grid.labelAlignment = c.alignment;
        std::string name = c.name;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        render(*owner, grid, "labels_" + name);
        const Rect placed(grid.labelOrigin.x, grid.labelOrigin.y,
                          grid.labelOrigin.x + grid.labelBitmap->logicalWidth(),
                          grid.labelOrigin.y + grid.labelBitmap->logicalHeight());
        EXPECT_EQ(placed, c.bitmap);
        // Painting completes even where the margin of 10 pixels is narrower than a label of 24.
        EXPECT_EQ(grid.state, 2);
    }
}

TEST_F(DisplayGridTest, FadesTowardsTheEdges)
{
    auto* owner = new DisplayGridControl(ui);
    owner->setSize(100, 300);
    DisplayGrid& grid = owner->grid;
    grid.showLabels = false;
    // Left 20, top 60, right 0, bottom 60: with no fade on the right the solid part runs to the
    // edge at 100.
    grid.fades = Rect(20, 60, 0, 60);
    gui::test::RecordingCanvas recording;
    gui::Canvas canvas(&recording);
    canvas.clip = owner->localRect;
    grid.paint(canvas);
    // Line at row 30: alpha 255 x 30 / 60; it starts with a 20-pixel ramp.
    const auto ramps = recording.only("fillGradient");
    const auto fills = recording.only("fillRect");
    ASSERT_EQ(ramps.size(), grid.lines.size() - 1); // the line at row 0 fades away
    EXPECT_EQ(ramps[0].rect, Rect(0, 30, 20, 31));
    EXPECT_EQ(fills[0].rect, Rect(20, 30, 100, 31));
    EXPECT_EQ(fills[0].colour.a, 127);
    // Line at row 270: alpha 255 x 30 / 60.
    EXPECT_EQ(fills.back().rect.top, 270.0f);
    EXPECT_EQ(fills.back().colour.a, 127);
    render(*owner, grid, "fades");
}

} // namespace
