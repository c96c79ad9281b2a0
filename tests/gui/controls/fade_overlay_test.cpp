#include "gui/controls/fade_overlay.h"

#include <gtest/gtest.h>

#include <vector>

#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/recording_canvas.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::InputDriver;
using test::PixelProbe;
using test::RecordingCanvas;

struct FadeOverlayTest : ::testing::Test
{
    HeadlessInterface ui{400, 300};
    RootControl& root = *ui.rootControl();
    Animator* animator = makeAnimator();
    FadeOverlay* overlay = new FadeOverlay(ui, animator);
    std::vector<int> changes;

    Animator* makeAnimator()
    {
        auto* a = new Animator(ui);
        a->rate = 20; // a frame every 50 ms
        a->enabled = true;
        return a;
    }

    FadeOverlayTest()
    {
        overlay->setBounds(0, 0, 200, 100);
        overlay->parent = &root;
        overlay->changedEvent.addHandler([this] { changes.push_back(1); });
    }
    ~FadeOverlayTest() override
    {
        delete overlay;
        delete animator;
    }

    void record(RecordingCanvas& device)
    {
        Canvas canvas(&device);
        canvas.clip = overlay->localRect;
        overlay->paint(canvas);
    }
};

TEST_F(FadeOverlayTest, DefaultsAndEdgeRectangles)
{
    EXPECT_EQ(overlay->hitThreshold.get(), 1);
    EXPECT_EQ(overlay->colour.get(), (Color{0, 0, 0, 255}));
    EXPECT_EQ(overlay->edgeSize.get(), 16.0f);
    EXPECT_EQ(overlay->hoveredEdge, FadeOverlay::noEdge);
    EXPECT_EQ(overlay->sourceMode, FadeOverlay::sourceColour);
    EXPECT_EQ(overlay->edgeRect(0), (BasicRect<float>{0, 0, 16, 100}));
    EXPECT_EQ(overlay->edgeRect(1), (BasicRect<float>{184, 0, 200, 100}));
    EXPECT_EQ(overlay->edgeRect(2), (BasicRect<float>{0, 0, 200, 16}));
    EXPECT_EQ(overlay->edgeRect(3), (BasicRect<float>{0, 84, 200, 100}));
    overlay->edgeExtents = BasicRect<float>{1, 2, 3, 4};
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(overlay->edgeRect(0).right, 17.0f);
    EXPECT_EQ(overlay->edgeRect(1).left, 181.0f);
    EXPECT_EQ(overlay->edgeRect(2).bottom, 18.0f);
    // The bottom strip 20 deep.
    EXPECT_EQ(overlay->edgeRect(3), (BasicRect<float>{0, 80, 200, 100}));
}

TEST_F(FadeOverlayTest, AllEdgesHiddenPaintsNothingAndTakesNoHits)
{
    RecordingCanvas device;
    record(device);
    EXPECT_TRUE(device.calls.empty());
    for (BasicPoint<float> p : {BasicPoint<float>{0, 0}, {5, 50}, {100, 50}, {199, 99}})
        EXPECT_EQ(overlay->hitAlpha(p), 0);
    EXPECT_EQ(root.childAt({2, 2}), nullptr);
}

TEST_F(FadeOverlayTest, TheTopEdgeFadesInOver200Milliseconds)
{
    overlay->setEdgeVisible(FadeOverlay::edgeTop, true, true);
    EXPECT_TRUE(overlay->topEdgeVisible.get());
    EXPECT_EQ(overlay->edgeValue(FadeOverlay::edgeTop), 0);
    EXPECT_EQ(changes.size(), 1u); // an edge without a cached image was shown
    {
        RecordingCanvas device;
        record(device);
        EXPECT_TRUE(device.calls.empty());
    }
    ui.advance(100);
    EXPECT_EQ(overlay->edgeValue(FadeOverlay::edgeTop), 127);
    ui.advance(100);
    EXPECT_EQ(overlay->edgeValue(FadeOverlay::edgeTop), 255);

    RecordingCanvas device;
    record(device);
    const auto g = device.only("fillGradient");
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].rect, (BasicRect<float>{0, 0, 200, 16}));
    EXPECT_EQ(g[0].direction, 2);
    EXPECT_EQ(g[0].a, 0.0f);
    EXPECT_EQ(g[0].b, 1.0f);

    PixelProbe probe(*overlay, 1.0f, "fade_overlay_top");
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "fade_overlay_top"));
    // From the colour at the border, each row nearer the inside fainter,
    // down to nothing at the inner end of the strip. The raster takes each
    // row at the inner end of its span, so the outer row shows 15/16.
    int previous = 256;
    for (int y = 0; y < 16; ++y) {
        const Color c = probe.pixel(100, y);
        EXPECT_LT(c.a, previous) << "row " << y;
        previous = c.a;
    }
    EXPECT_NEAR(probe.pixel(100, 0).a, 255 * 15 / 16, 2);
    EXPECT_EQ(probe.pixel(0, 15).a, 0);
    EXPECT_EQ(probe.pixel(100, 16).a, 0);
    EXPECT_EQ(probe.pixel(100, 99).a, 0);

    // Hidden without animation it is gone at once.
    overlay->setEdgeVisible(FadeOverlay::edgeTop, false, false);
    EXPECT_EQ(overlay->edgeValue(FadeOverlay::edgeTop), 0);
    RecordingCanvas after;
    record(after);
    EXPECT_TRUE(after.calls.empty());
    EXPECT_EQ(overlay->hitAlpha({100, 2}), 0);
}

TEST_F(FadeOverlayTest, AHalfTransparentColourGivesAHalfTransparentOuterRow)
{
    overlay->colour = Color{200, 40, 40, 128};
    overlay->setEdgeVisible(FadeOverlay::edgeBottom, true, false);
    overlay->edgeExtents = BasicRect<float>{0, 0, 0, 4};
    PixelProbe probe(*overlay, 1.0f, "fade_overlay_half");
    // The raster takes each row at the inner end of its span: the outer row
    // of a 20-deep strip shows 19/20 of the colour's alpha.
    const Color outer = probe.pixel(50, 99);
    EXPECT_NEAR(outer.a, 128 * 19 / 20, 2);
    EXPECT_NEAR(outer.r, 200, 3);
    EXPECT_EQ(probe.pixel(50, 80).a, 0);
    EXPECT_EQ(probe.pixel(50, 79).a, 0);
    // Hit alpha follows the ramp alone: neither the colour nor the value enters it.
    EXPECT_EQ(overlay->hitAlpha({50, 99.5f}), int(19.5f / 20 * 255));
    EXPECT_EQ(overlay->hitAlpha({50, 80}), 0);
}

TEST_F(FadeOverlayTest, HitAlphaFollowsTheRamp)
{
    overlay->setEdgeVisible(FadeOverlay::edgeLeft, true, false);
    overlay->setEdgeVisible(FadeOverlay::edgeRight, true, false);
    EXPECT_EQ(overlay->hitAlpha({0, 50}), 255);
    EXPECT_EQ(overlay->hitAlpha({8, 50}), 127);
    EXPECT_EQ(overlay->hitAlpha({16, 50}), 0);
    EXPECT_EQ(overlay->hitAlpha({199, 50}), int(15.0f / 16 * 255));
    EXPECT_EQ(overlay->hitAlpha({184, 50}), 0);
    // The first visible edge wins in a corner.
    overlay->setEdgeVisible(FadeOverlay::edgeTop, true, false);
    EXPECT_EQ(overlay->edgeAt({1, 1}), FadeOverlay::edgeLeft);
    EXPECT_EQ(overlay->edgeAt({100, 1}), FadeOverlay::edgeTop);
    // Threshold 1: the overlay takes the mouse where the ramp is above 1.
    EXPECT_EQ(root.childAt({2, 50}), overlay);
    EXPECT_EQ(root.childAt({100, 50}), nullptr);
}

TEST_F(FadeOverlayTest, HoverEventsFollowTheEdgeUnderTheMouse)
{
    InputDriver input(ui);
    std::vector<int> hovered;
    overlay->hoverEvent.addHandler([&] { hovered.push_back(overlay->hoveredEdge); });
    overlay->leftEdgeVisible.set(true);
    input.move({5, 50});
    EXPECT_EQ(hovered, (std::vector<int>{0}));
    input.move({6, 50});
    EXPECT_EQ(hovered, (std::vector<int>{0}));
    // Leaving the strip, the overlay loses the mouse.
    input.move({100, 50});
    EXPECT_EQ(hovered, (std::vector<int>{0, 4}));
    // Every exit fires, even with no edge hovered.
    overlay->mouseExit();
    EXPECT_EQ(hovered, (std::vector<int>{0, 4, 4}));
}

TEST_F(FadeOverlayTest, ImageModeCachesTheStripsAndRebuildsThemAfterAMove)
{
    // The window background: red follows x, green follows y.
    Bitmap& background = ui.background();
    background.setSize(400, 300);
    for (int x = 0; x < 400; x += 2)
        background.fillRect(Rect(float(x), 0, float(x + 2), 300), Color{std::uint8_t(x / 2), 0, 0, 255});
    background.transparency = false;

    auto* panel = new Control(ui);
    panel->setBounds(30, 40, 300, 200);
    panel->parent = &root;
    overlay->parent = panel;
    overlay->setBounds(10, 5, 100, 50);
    overlay->setSourceImage(&background);
    EXPECT_EQ(overlay->sourceMode, FadeOverlay::sourceWindowBackground);
    changes.clear();
    overlay->setEdgeVisible(FadeOverlay::edgeLeft, true, false);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_FALSE(overlay->isCacheValid());

    PixelProbe first(*overlay, 1.0f, "fade_overlay_background");
    ASSERT_TRUE(overlay->isCacheValid());
    Bitmap* strip = overlay->cachedEdgeImage(FadeOverlay::edgeLeft);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->pixelWidth(), 16);
    EXPECT_EQ(strip->pixelHeight(), 50);
    EXPECT_EQ(overlay->cachedEdgeImage(FadeOverlay::edgeTop), nullptr);
    // Window x 40 at the border, fading towards the inside.
    EXPECT_PIXEL(first, 0, 10, (Color{20, 0, 0, 255}));
    EXPECT_LT(first.pixel(15, 10).a, 20);
    EXPECT_EQ(first.pixel(50, 10).a, 0);

    // Moved, the strips come from the background at the new place.
    overlay->setPosition(110, 5);
    EXPECT_FALSE(overlay->isCacheValid());
    PixelProbe second(*overlay, 1.0f, "fade_overlay_background_moved");
    EXPECT_PIXEL(second, 0, 10, (Color{70, 0, 0, 255}));
    EXPECT_EQ(overlay->cachedEdgeImage(FadeOverlay::edgeLeft), strip);
    EXPECT_TRUE(testsupport::savePicture(second.bitmap(), "fade_overlay_background_moved"));

    // Drawn at the edge's animated opacity.
    overlay->setEdgeVisible(FadeOverlay::edgeLeft, false, true);
    ui.advance(100);
    RecordingCanvas device;
    record(device);
    ASSERT_EQ(device.only("drawBitmap").size(), 1u);
    EXPECT_EQ(device.only("drawBitmap")[0].opacity, 127);
}

TEST_F(FadeOverlayTest, ImageModeWithAnOffsetAndBackToColour)
{
    Bitmap image(&ui.deviceBacking);
    image.setSize(300, 200);
    image.fillRect(Rect(0, 0, 300, 200), Color{10, 200, 10, 255});
    image.fillRect(Rect(0, 0, 300, 20), Color{10, 10, 200, 255});
    overlay->setSourceImage(&image);
    EXPECT_EQ(overlay->sourceMode, FadeOverlay::sourceImageOffset);
    EXPECT_EQ(changes.size(), 1u);
    overlay->sourceOffset = {0, 10};
    overlay->setEdgeVisible(FadeOverlay::edgeTop, true, false);
    PixelProbe probe(*overlay, 1.0f, "fade_overlay_offset");
    // Rows 10 .. 26 of the image: blue, then green.
    EXPECT_PIXEL(probe, 50, 0, (Color{10, 10, 200, 255}));
    EXPECT_NEAR(probe.pixel(50, 12).g, 200, 4);

    // A second edge without a cached image invalidates the cache.
    ASSERT_TRUE(overlay->isCacheValid());
    overlay->setEdgeVisible(FadeOverlay::edgeBottom, true, false);
    EXPECT_FALSE(overlay->isCacheValid());

    // Scale, size, extents and source changes invalidate the cache.
    PixelProbe again(*overlay, 1.0f, "fade_overlay_offset_again");
    ASSERT_TRUE(overlay->isCacheValid());
    overlay->refreshForScale();
    EXPECT_FALSE(overlay->isCacheValid());
    PixelProbe third(*overlay, 1.0f, "fade_overlay_offset_third");
    changes.clear();
    overlay->edgeSize = 10;
    EXPECT_FALSE(overlay->isCacheValid());
    EXPECT_EQ(changes.size(), 1u);
    overlay->colour = Color{1, 2, 3, 255};
    EXPECT_EQ(changes.size(), 2u);

    overlay->setSourceImage(nullptr);
    EXPECT_EQ(overlay->sourceMode, FadeOverlay::sourceColour);
    RecordingCanvas device;
    record(device);
    EXPECT_EQ(device.only("fillGradient").size(), 2u);
    EXPECT_TRUE(device.only("drawBitmap").empty());
}

} // namespace
} // namespace gui
