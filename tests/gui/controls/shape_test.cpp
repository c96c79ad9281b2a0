/*
 * Checks how a Shape paints its border, fill and gradient, and when it holds a pre-rendered
 * gradient image. The fixture tests paint into a RecordingCanvas to compare draw calls, and two of
 * them also read colours back through a PixelProbe. Several steps assign a property and look at
 * gradientImage straight away, because the assignment itself builds, rebuilds or drops the image.
 * The picture test instead puts three shapes into a ControlBar under a FadeOverlay and saves the
 * result at two scales.
 */
#include "gui/controls/shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/controls/control_bar.h"
#include "gui/controls/fade_overlay.h"

#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "support/gui/headless_interface.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/recording_canvas.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::PixelProbe;
using test::RecordingCanvas;

// Red and blue trade the values 230 and 40 in these two, so a gradient drawn the wrong way round
// misses a probed end by 190 in both channels.
const Color red{230, 40, 40, 255};
const Color blue{40, 60, 230, 255};
const Color frame{20, 20, 20, 255};

Gradient twoStops(Color a, Color b)
{
    Gradient g;
    g.addStop(a, 0.0f);
    g.addStop(b, 1.0f);
    return g;
}

struct ShapeTest : ::testing::Test
{
    // Must stay declared before shape: members are initialised in declaration order, and the Shape
    // constructor takes ui.
    HeadlessInterface ui{400, 300};
    Shape* shape = new Shape(ui, Color{0, 0, 0, 0});

    ShapeTest()
    {
        shape->setBounds(10, 10, 100, 50);
        shape->parent = ui.rootControl();
    }

    void record(RecordingCanvas& device)
    {
        Canvas canvas(&device);
        // The canvas gets the shape's own rectangle and no offset, so the recorded rects are
        // local: the left border strip starts at x 0 although the shape sits at x 10.
        canvas.clip = shape->localRect;
        shape->paint(canvas);
    }
};

TEST_F(ShapeTest, Defaults)
{
    EXPECT_EQ(shape->borderColour.get(), (Color{0, 0, 0, 255}));
    EXPECT_EQ(shape->borderWidth.get(), 0.0f);
    EXPECT_EQ(shape->gradientDirection.get(), directionBottom);
    EXPECT_EQ(shape->gradientType.get(), Shape::gradientPreRendered);
    EXPECT_EQ(shape->gradient.get().stopCount(), 0);
    EXPECT_EQ(shape->gradientImage, nullptr);
    // Neither fill nor gradient: nothing is drawn.
    RecordingCanvas device;
    record(device);
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(ShapeTest, PreRenderedGradientInsideTheBorder)
{
    shape->borderWidth = 2;
    shape->borderColour = frame;
    shape->gradient = twoStops(red, blue);
    ASSERT_NE(shape->gradientImage, nullptr);
    // The image covers only the inside of the border: 100 - 2 x 2 = 96 wide and 50 - 2 x 2 = 46
    // high.
    EXPECT_EQ(shape->gradientImage->pixelWidth(), 96);
    EXPECT_EQ(shape->gradientImage->pixelHeight(), 46);

    RecordingCanvas device;
    record(device);
    const auto fills = device.only("fillRect");
    ASSERT_EQ(fills.size(), 4u); // the frame; the fill is transparent
    for (const auto& f : fills)
        EXPECT_EQ(f.colour, frame);
    // The top strip runs from x 2 to 98 and leaves the corner to the left strip, which is checked
    // next and spans all 50 rows.
    EXPECT_EQ(fills[0].rect, (BasicRect<float>{2, 0, 98, 2}));
    EXPECT_EQ(fills[3].rect, (BasicRect<float>{0, 0, 2, 50}));
    const auto images = device.only("drawBitmap");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].rect, (BasicRect<float>{2, 2, 98, 48}));
    EXPECT_EQ(images[0].imageWidth, 96);
    EXPECT_EQ(images[0].imageHeight, 46);
    EXPECT_EQ(images[0].opacity, 255);
    EXPECT_TRUE(device.only("fillGradient").empty());

    PixelProbe probe(*shape, 1.0f, "shape_gradient_border");
    EXPECT_PIXEL(probe, 0, 0, frame);
    EXPECT_PIXEL(probe, 99, 49, frame);
    EXPECT_PIXEL(probe, 1, 25, frame);
    // Direction 3: position 0 at the top, 1 at the bottom.
    EXPECT_PIXEL(probe, 50, 2, red, 6);
    // The inside spans rows 2 to 47, so this is the last gradient row before the border begins at
    // 48.
    EXPECT_PIXEL(probe, 50, 47, blue, 6);
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "shape_gradient_border"));

    // Size and border changes re-render it.
    shape->setSize(60, 30);
    // 60 - 2 x 2 = 56. The border is still 2 here; once it is 0, the image takes the full height
    // of 30.
    EXPECT_EQ(shape->gradientImage->pixelWidth(), 56);
    shape->borderWidth = 0;
    EXPECT_EQ(shape->gradientImage->pixelHeight(), 30);
}

TEST_F(ShapeTest, PerPaintGradientKeepsNoImage)
{
    shape->borderWidth = 2;
    shape->fillColour = Color{255, 255, 255, 255};
    shape->gradient = twoStops(red, blue);
    ASSERT_NE(shape->gradientImage, nullptr);
    // Changing the type drops the image at once, and the direction change that follows must not
    // bring it back.
    shape->gradientType = Shape::gradientPerPaint;
    EXPECT_EQ(shape->gradientImage, nullptr);
    shape->gradientDirection = directionRight;
    EXPECT_EQ(shape->gradientImage, nullptr);

    // Painting twice shows that the gradient call is issued again on the second paint and not only
    // on the first.
    for (int paint = 0; paint < 2; ++paint) {
        RecordingCanvas device;
    record(device);
        const auto g = device.only("fillGradient");
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].rect, (BasicRect<float>{2, 2, 98, 48}));
        EXPECT_EQ(g[0].direction, 1);
        EXPECT_EQ(g[0].a, 0.0f);
        EXPECT_EQ(g[0].b, 1.0f);
        EXPECT_EQ(g[0].opacity, 255);
        // The white fill before it.
        EXPECT_EQ(device.only("fillRect").back().colour, (Color{255, 255, 255, 255}));
    }
    PixelProbe probe(*shape, 1.0f, "shape_gradient_per_paint");
    // Direction 1: position 1 at the right edge.
    EXPECT_PIXEL(probe, 3, 25, red, 6);
    EXPECT_PIXEL(probe, 96, 25, blue, 6);
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "shape_gradient_per_paint"));

    // Back to type 0 renders the image again; no stops removes it.
    shape->gradientType = Shape::gradientPreRendered;
    EXPECT_NE(shape->gradientImage, nullptr);
    // A gradient without stops is how the gradient is switched off: the image goes, and the paint
    // below records neither kind of gradient drawing.
    shape->gradient = Gradient();
    EXPECT_EQ(shape->gradientImage, nullptr);
    RecordingCanvas device;
    record(device);
    EXPECT_TRUE(device.only("fillGradient").empty());
    EXPECT_TRUE(device.only("drawBitmap").empty());
}

TEST_F(ShapeTest, FillAndScale)
{
    shape->fillColour = red;
    shape->gradient = twoStops(Color{0, 0, 0, 0}, Color{0, 0, 0, 255});
    ui.deviceBacking.setDeviceScale(1.5f);
    // The gradient was assigned at the old scale, so the image is refreshed before its size is
    // read: 100 x 1.5 = 150 by 50 x 1.5 = 75 pixels.
    shape->refreshForScale();
    EXPECT_EQ(shape->gradientImage->pixelWidth(), 150);
    EXPECT_EQ(shape->gradientImage->pixelHeight(), 75);

    // A border wider than half the shape leaves nothing inside.
    shape->borderWidth = 30;
    // Width left inside is 100 - 60 = 40, or 60 pixels at 1.5. Height would be 50 - 60 = -10 and
    // is held at 0.
    EXPECT_EQ(shape->gradientImage->pixelWidth(), 60);
    EXPECT_EQ(shape->gradientImage->pixelHeight(), 0);
    RecordingCanvas device;
    record(device);
    // Skipping the draw and drawing into an empty rect are both accepted. The emptiness test has
    // to come first, as it guards the [0].
    EXPECT_TRUE(device.only("drawBitmap").empty() || device.only("drawBitmap")[0].rect.isEmpty());
}

} // namespace
} // namespace gui

namespace gui {
namespace {

// Shapes in a bar under a fading edge, drawn at two scales, so a person can
// look at them together.
TEST(ShapePicture, ShapesInABarUnderAFadeAtTwoScales)
{
    for (float scale : {1.0f, 2.0f}) {
        test::HeadlessInterface ui(240, 120, scale);
        auto* panel = new Shape(ui, Color{235, 235, 240, 255});
        panel->setBounds(0, 0, 240, 120);
        panel->parent = ui.rootControl();
        auto* bar = new ControlBar(ui);
        bar->setBounds(0, 0, 240, 120);
        bar->spacing = 8;
        bar->parent = panel;
        const Color tops[] = {{250, 170, 60, 255}, {90, 200, 140, 255}, {90, 140, 230, 255}};
        std::vector<Shape*> shapes;
        for (const Color& top : tops) {
            auto* s = new Shape(ui, Color{0, 0, 0, 0});
            s->setSize(60, 80);
            s->borderWidth = 2;
            s->borderColour = Color{40, 40, 50, 255};
            s->gradient = twoStops(top, Color{30, 30, 40, 255});
            s->parent = bar;
            shapes.push_back(s);
        }
        auto* fade = new FadeOverlay(ui, nullptr);
        fade->setBounds(0, 0, 240, 120);
        fade->colour = Color{235, 235, 240, 255};
        fade->edgeSize = 24;
        fade->parent = panel;
        fade->setEdgeVisible(FadeOverlay::edgeBottom, true, true);

        // The bar centres its row: 3 x 60 + 2 x 8 = 196, leaving 44 of 240, so 22 on the left;
        // vertically (120 - 80) / 2 = 20.
        EXPECT_EQ(shapes[0]->bounds.get(), (BasicRect<float>{22, 20, 82, 100}));
        PixelProbe probe(*panel, scale, "shapes_in_a_bar");
        const int s = int(scale);
        // The probe counts device pixels, hence the factor s. x 23 lies in the first shape's left
        // border, which covers 22 to 24, and y 10 below is bare panel above the shapes.
        EXPECT_PIXEL(probe, 23 * s, 60 * s, (Color{40, 40, 50, 255}));
        EXPECT_PIXEL(probe, 100 * s, 10 * s, (Color{235, 235, 240, 255}));
        EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "shapes_in_a_bar_" + std::to_string(s) + "x"));
    }
}

} // namespace
} // namespace gui
