/*
 * Paints a display of a level curve, threshold cross, fills and grids into an off-screen bitmap
 * and checks single pixels. The fixture fixes the geometry at 4 pixels per dB, so expected rows,
 * columns and colours can be worked out by hand. A fake transform supplies the curve and logs each
 * query, while a fake level source supplies the input level. The level enters through animate(),
 * so a test that needs one animates before it renders. The curve is sampled during painting and
 * kept until the size or the axis changes, which the query log makes visible.
 */
#include "editor/displays/knee_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dsp/meters/level_source.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "plugin/transform_source.h"
#include "display_test_helpers.h"
#include "support/gui/headless_interface.h"
#include "support/gui/picture.h"

namespace {

using gui::Color;
using gui::test::HeadlessInterface;
using Rect = gui::BasicRect<float>;

// Identity below the threshold, ratio above it; records what it is asked.
struct RecordingTransform : TransformSource
{
    float threshold() const override { return thresholdDb; }
    float curve(float input) const override
    {
        inputs.push_back(input);
        // With the default ratio of 1 both branches return the input, so the curve is the plain
        // diagonal. With threshold -24 and ratio 4, an input of 0 gives -24 + 24 / 4 = -18.
        return input > thresholdDb ? thresholdDb + (input - thresholdDb) / ratio : input;
    }
    float thresholdDb = -20.0f;
    float ratio = 1.0f;
    // Mutable because curve() is const and still has to log its calls.
    mutable std::vector<float> inputs;
};

using FakeSource = displaytest::FakeLevelSource;

// All five colours are opaque and differ from each other, so a pixel can be compared exactly to
// tell which part was drawn there.
const Color activeLine{255, 0, 0, 255};
const Color inactiveLine{0, 0, 255, 255};
const Color activeFill{0, 160, 0, 255};
const Color inactiveFill{160, 160, 160, 255};
const Color yellow{255, 255, 0, 255};

struct KneeDisplayTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    RecordingTransform transform;

    // 240 x 240, 4 pixels per dB: 0 dB at the top and at the right edge.
    KneeDisplay* makeKnee()
    {
        // Column x stands for (x - 240) / 4 dB of input, and row y for -y / 4 dB of output.
        auto* k = new KneeDisplay(ui, nullptr);
        k->setSize(240, 240);
        k->scale = 4.0f;
        k->activeLineColour = activeLine;
        k->inactiveLineColour = inactiveLine;
        k->activeFillColour = activeFill;
        k->inactiveFillColour = inactiveFill;
        return k;
    }

    std::unique_ptr<gui::Bitmap> render(KneeDisplay& k, const std::string& name)
    {
        // An empty name is handed on without the prefix, so the helper can still tell it from a
        // named picture.
        return displaytest::renderAlone(ui.deviceBacking, k, name.empty() ? name : "knee_display_" + name);
    }

    static Color at(gui::Bitmap& image, float x, float y) { return image.getPixel({x, y}); }
};

// The curve is evaluated during painting, for 240 columns plus two beyond each side, which makes
// 244 queries. Sample j belongs to column j - 2, so the first input is -242 / 4 = -60.5 dB and the
// last is 0.25 dB.
TEST_F(KneeDisplayTest, SamplesOncePerColumnAndOnlyWhenStale)
{
    KneeDisplay* k = makeKnee();
    k->transformSource = &transform;
    render(*k, "");
    ASSERT_EQ(transform.inputs.size(), 244u);
    for (int j = 0; j < 244; ++j)
        EXPECT_FLOAT_EQ(transform.inputs[std::size_t(j)], float(j - 2 - 240) / 4.0f);
    // Index 102 is column 100: input -140 / 4 = -35 dB, unchanged by the transform, lands on row
    // 35 * 4 = 140.
    EXPECT_FLOAT_EQ(k->curveColumns[2 + 100], 140.0f);

    // Frames and repaints do not evaluate the curve.
    FakeSource source;
    source.current = -30.0f;
    k->levelSource = &source;
    k->animate();
    render(*k, "");
    EXPECT_EQ(transform.inputs.size(), 244u);

    // A new width makes the samples stale. The right edge stays 0 dB, so the first of 200 + 4
    // inputs is now -50.5 dB.
    transform.inputs.clear();
    k->setSize(200, 240);
    render(*k, "");
    ASSERT_EQ(transform.inputs.size(), 204u);
    EXPECT_FLOAT_EQ(transform.inputs[0], -202.0f / 4.0f);

    transform.inputs.clear();
    // Marking the curve stale first matters: otherwise the empty log could come from kept samples
    // rather than from the missing area.
    k->curveValid = false;
    k->setSize(0, 240);
    render(*k, "");
    k->setSize(200, 0);
    render(*k, "");
    EXPECT_TRUE(transform.inputs.empty());
}

// The input level splits the picture at its own column. At -30 dB that is column 240 - 120 = 120,
// so column 60 is active and column 200 is not. The other two levels fall outside the display: 10
// dB at column 280 and -100 dB at column -160.
TEST_F(KneeDisplayTest, InputLevelSplitsActiveAndInactiveParts)
{
    struct Case
    {
        const char* name;
        float level;
        bool leftActive, rightActive;
    };
    const Case cases[] = {
        {"above", 10.0f, true, true},
        {"below", -100.0f, false, false},
        {"middle", -30.0f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass builds its own display, because the source it points to lives only for that
        // pass.
        KneeDisplay* k = makeKnee();
        FakeSource source;
        source.current = c.level;
        k->levelSource = &source;
        k->animate();
        EXPECT_EQ(k->inputLevel, c.level);
        auto image = render(*k, std::string("split_") + c.name);
        // The diagonal runs from (0, 240) to (240, 0); fills lie below it.
        EXPECT_EQ(at(*image, 60, 230), c.leftActive ? activeFill : inactiveFill);
        EXPECT_EQ(at(*image, 200, 230), c.rightActive ? activeFill : inactiveFill);
        EXPECT_EQ(at(*image, 60, 180), c.leftActive ? activeLine : inactiveLine);
        EXPECT_EQ(at(*image, 200, 40), c.rightActive ? activeLine : inactiveLine);
        // Above the curve nothing is painted, so the bitmap stays transparent here.
        EXPECT_EQ(at(*image, 60, 100).a, 0);
    }
}

// The level stays at 0 dB, which would make the whole curve active. The inactive colours can
// therefore only come from the disabled state, not from a low level.
TEST_F(KneeDisplayTest, DisabledDrawsInactiveWithoutReadingTheSource)
{
    KneeDisplay* k = makeKnee();
    FakeSource source;
    source.current = 0.0f;
    k->levelSource = &source;
    k->animate();
    EXPECT_EQ(source.reads, 1);
    k->enabled = false;
    source.current = -10.0f;
    k->animate();
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(k->inputLevel, 0.0f);
    auto image = render(*k, "disabled");
    EXPECT_EQ(at(*image, 60, 230), inactiveFill);
    EXPECT_EQ(at(*image, 60, 180), inactiveLine);
}

TEST_F(KneeDisplayTest, WithoutLevelSourceTheLevelIsSilence)
{
    KneeDisplay* k = makeKnee();
    k->animate();
    EXPECT_EQ(k->inputLevel, -180.0f);
}

// Dashes are laid out from the crossing point, with one dash centred on it. At length 8 the dash
// covers columns 156 to 163, the gap 164 to 171, and the next dash starts at 172. The vertical
// line does the same around row 80.
TEST_F(KneeDisplayTest, DashedThresholdLinesCrossOnTheDiagonal)
{
    KneeDisplay* k = makeKnee();
    k->transformSource = &transform; // threshold -20 dB: row 80, column 160
    auto plain = render(*k, "");
    // With an alpha of 0 the lines must leave no trace, so the picture has to match the plain one
    // pixel for pixel.
    k->thresholdColour = Color{255, 255, 0, 0};
    k->dashLength = 8.0f;
    auto invisible = render(*k, "");
    for (float y = 0; y < 240; ++y)
        for (float x = 0; x < 240; ++x)
            ASSERT_EQ(at(*plain, x, y), at(*invisible, x, y)) << x << "," << y;

    k->thresholdColour = yellow;
    auto image = render(*k, "threshold_dashed");
    for (float x = 156; x < 164; ++x)
        EXPECT_EQ(at(*image, x, 80), yellow) << x;
    EXPECT_NE(at(*image, 155, 80), yellow);
    EXPECT_NE(at(*image, 164, 80), yellow);
    EXPECT_EQ(at(*image, 172, 80), yellow);
    for (float y = 76; y < 84; ++y)
        EXPECT_EQ(at(*image, 160, y), yellow) << y;
    EXPECT_NE(at(*image, 160, 75), yellow);
    EXPECT_NE(at(*image, 160, 84), yellow);
    EXPECT_EQ(at(*image, 160, 92), yellow);

    // Insets keep the lines off the margins.
    k->thresholdInsets = Rect(20, 0, 0, 40);
    k->invalidateRect(k->localRect);
    auto inset = render(*k, "");
    // Without the left inset of 20 a dash would cover columns 12 to 19. The dash at 156 stays
    // where it was, so insets cut the lines but do not shift the pattern.
    EXPECT_NE(at(*inset, 12, 80), yellow);
    EXPECT_EQ(at(*inset, 156, 80), yellow);
    // A dash would cover rows 204 to 211, but the bottom inset of 40 ends the line at row 200.
    EXPECT_NE(at(*inset, 160, 204), yellow);
}

// A dash length of zero or less means a solid line, so the dash loop must never be entered with a
// step that does not advance.
TEST_F(KneeDisplayTest, ZeroDashLengthDrawsSolidLines)
{
    for (float length : {0.0f, -3.0f}) {
        KneeDisplay* k = makeKnee();
        k->transformSource = &transform;
        k->thresholdColour = yellow;
        k->dashLength = length;
        auto image = render(*k, length == 0 ? "threshold_solid" : "");
        for (float x = 0; x < 240; ++x)
            EXPECT_EQ(at(*image, x, 80), yellow) << x;
        for (float y = 0; y < 240; ++y)
            EXPECT_EQ(at(*image, 160, y), yellow) << y;
    }
}

// The threshold colour is opaque here, so the absence of yellow shows that the lines depend on the
// transform. With no level source the level is -180 dB and the whole diagonal takes the inactive
// colour.
TEST_F(KneeDisplayTest, WithoutTransformTheCurveIsTheDiagonalAndNoThreshold)
{
    KneeDisplay* k = makeKnee();
    k->thresholdColour = yellow;
    k->dashLength = 4.0f;
    k->animate();
    EXPECT_EQ(k->inputLevel, -180.0f);
    auto image = render(*k, "no_transform");
    for (float x = 10; x < 240; x += 37)
        EXPECT_EQ(at(*image, x, 240 - x), inactiveLine) << x;
    for (float y = 0; y < 240; ++y)
        for (float x = 0; x < 240; ++x)
            ASSERT_NE(at(*image, x, y), yellow);
}

TEST_F(KneeDisplayTest, BackgroundTintsGridsAndCurveLast)
{
    KneeDisplay* k = makeKnee();
    k->outputGrid.visible = true;
    k->outputGrid.lineColour = Color{255, 255, 255, 255};
    k->outputGrid.zeroLineColour = Color{255, 255, 255, 255};
    auto plain = render(*k, "");
    // Half-transparent black laid over everything scales each channel by about 127 / 255, so 255
    // becomes 127. A background painted first would leave the opaque lines and fills at full
    // strength.
    k->backgroundColor = Color{0, 0, 0, 128};
    auto tinted = render(*k, "tinted");
    // Output grid line of -10 dB at row 40, left of the curve; a curve pixel; a fill pixel.
    for (gui::Point p : {gui::Point(20, 40), gui::Point(60, 180), gui::Point(60, 230)}) {
        const Color a = at(*plain, p.x, p.y), b = at(*tinted, p.x, p.y);
        // An opaque pixel in the plain picture proves that something was drawn at this point.
        EXPECT_EQ(a.a, 255);
        EXPECT_NEAR(b.r, a.r / 2, 2) << p.x << "," << p.y;
        EXPECT_NEAR(b.g, a.g / 2, 2);
        EXPECT_NEAR(b.b, a.b / 2, 2);
    }
}

TEST_F(KneeDisplayTest, GridRangeFollowsTheMirroredAxis)
{
    KneeDisplay* k = makeKnee();
    // Column 0 is (0 - 240) / 4 = -60 dB. Moving the mirror edge to 200 shifts both ends by 10 dB,
    // to -50 and 10, and also makes the curve samples stale.
    EXPECT_FLOAT_EQ(k->inputGrid.minimum.get(), -60.0f);
    EXPECT_FLOAT_EQ(k->inputGrid.maximum.get(), 0.0f);
    EXPECT_FLOAT_EQ(k->inputGrid.valueToPixel(-10.0f), 200.0f);
    EXPECT_FLOAT_EQ(k->inputGrid.pixelToValue(200.0f), -10.0f);
    k->mirrorEdge = 200.0f;
    EXPECT_FLOAT_EQ(k->inputGrid.minimum.get(), -50.0f);
    EXPECT_FLOAT_EQ(k->inputGrid.maximum.get(), 10.0f);
    EXPECT_FALSE(k->curveValid);
    k->inputGrid.visible = true;
    k->inputGrid.showLabels = false;
    render(*k, "");
    // Input lines every 10 dB from the right edge, 0 dB at column 200.
    ASSERT_GE(k->inputGrid.lines.size(), 3u);
    EXPECT_EQ(k->inputGrid.lines[0].pixel, 240.0f);
    EXPECT_EQ(k->inputGrid.lines[0].value, 10.0f);
    EXPECT_EQ(k->inputGrid.lines[1].pixel, 200.0f);
    EXPECT_EQ(k->inputGrid.lines[2].pixel, 160.0f);
}

// Each part of the curve gets its own gradient cut from the one that spans the full width. The
// green stop at 0.25 is column 60, which is half of the left part. The left part ends in the
// colour interpolated at column 120, and the right part must start with the same one or a seam
// would show.
TEST_F(KneeDisplayTest, GradientForSpanIsContinuousAcrossParts)
{
    KneeDisplay* k = makeKnee();
    gui::Gradient g;
    g.addStop(Color{255, 0, 0, 255}, 0.0f);
    g.addStop(Color{0, 255, 0, 255}, 0.25f);
    g.addStop(Color{0, 0, 255, 255}, 1.0f);
    k->fillGradient = g;
    const gui::Gradient left = k->gradientForSpan(Rect(0, 0, 120, 240));
    ASSERT_EQ(left.stopCount(), 3);
    EXPECT_EQ(left.stopColour(0), (Color{255, 0, 0, 255}));
    EXPECT_FLOAT_EQ(left.stopPosition(1), 0.5f);
    EXPECT_EQ(left.stopColour(1), (Color{0, 255, 0, 255}));
    EXPECT_FLOAT_EQ(left.stopPosition(2), 1.0f);
    const Color middle = left.stopColour(2);
    const gui::Gradient right = k->gradientForSpan(Rect(120, 0, 240, 240));
    ASSERT_EQ(right.stopCount(), 2);
    EXPECT_EQ(right.stopColour(0), middle);
    EXPECT_EQ(right.stopColour(1), (Color{0, 0, 255, 255}));
}

TEST_F(KneeDisplayTest, Picture)
{
    KneeDisplay* k = makeKnee();
    k->setSize(280, 260);
    // With the mirror edge at 250, the threshold of -24 dB falls on column 154 and the level of
    // -18 dB on column 178.
    k->offset = 10.0f;
    k->mirrorEdge = 250.0f;
    k->curveInsets = Rect(30, 10, 30, 30);
    k->thresholdInsets = Rect(30, 10, 30, 30);
    k->activeFillColour = Color{255, 0, 0, 60};
    k->inactiveFillColour = Color{255, 255, 255, 40};
    k->inactiveLineColour = Color{230, 230, 230, 255};
    k->thresholdColour = Color{255, 200, 0, 255};
    k->dashLength = 4.0f;
    transform.thresholdDb = -24.0f;
    transform.ratio = 4.0f;
    k->transformSource = &transform;
    // The cast gives both list entries the same pointer type, which the deduced initializer list
    // needs.
    for (DisplayGrid* grid : {static_cast<DisplayGrid*>(&k->inputGrid), &k->outputGrid}) {
        grid->visible = true;
        grid->showLabels = true;
        grid->lineColour = Color{255, 255, 255, 60};
        grid->zeroLineColour = Color{255, 255, 255, 140};
        grid->labelFormat = std::string("%.0f");
        grid->labelText->colour = Color{220, 220, 220, 255};
        grid->labelText->size = 6.0f;
        grid->labelGap = 4.0f;
    }
    k->outputGrid.insets = Rect(30, 10, 30, 30);
    k->inputGrid.insets = Rect(30, 10, 30, 30);
    FakeSource source;
    source.current = -18.0f;
    k->levelSource = &source;
    k->animate();
    // The picture needs a dark ground under the translucent fills, so the bitmap is built here
    // instead of through render().
    auto image = std::make_unique<gui::Bitmap>(&ui.deviceBacking);
    image->setSize(k->width(), k->height());
    image->canvas().fillRect(image->logicalBounds(), Color{30, 32, 40, 255});
    gui::Canvas canvas(image.get());
    canvas.clip = k->localRect;
    k->paint(canvas);
    testsupport::savePicture(*image, "knee_display_picture");
    EXPECT_EQ(transform.inputs.size(), 284u);

    gui::Gradient g;
    g.addStop(Color{255, 0, 0, 0}, 0.0f);
    g.addStop(Color{255, 0, 0, 200}, 1.0f);
    k->fillGradient = g;
    // The ground is filled again because translucent colours would otherwise blend with the first
    // picture.
    image->canvas().fillRect(image->logicalBounds(), Color{30, 32, 40, 255});
    k->paint(canvas);
    testsupport::savePicture(*image, "knee_display_gradient");
}

} // namespace
