// The drawing side of the headless kit: the recording canvas, pixel probes,
// the off-screen interface and synthetic image resources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/canvas.h"
#include "gui/core/control.h"
#include "gui/core/offscreen_interface.h"
#include "platform/resources.h"
#include "support/gui/headless_interface.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/scoped_image_resource.h"
#include "support/gui/test_text.h"

namespace gui::test {
namespace {

// A small fixed scene shared by the canvas and probe tests: a grey root, a blue panel on it and a
// red knob on the panel. Each has its own colour, so a pixel or a logged call tells which control
// painted it.
struct Tree
{
    // Must stay the first member: the initialisers of panel and knob use it, and members are built
    // in declaration order.
    HeadlessInterface ui;
    Control* panel = new Control(ui);
    Control* knob = new Control(ui);

    Tree()
    {
        panel->setBounds(10, 10, 100, 60);
        panel->backgroundColor = Color{0, 0, 255, 255};
        panel->parent = ui.rootControl();
        // Bounds are x, y, width and height relative to the parent. On the panel at (10, 10), the
        // knob covers (30, 15) to (60, 45) of the root.
        knob->setBounds(20, 5, 30, 30);
        knob->backgroundColor = Color{255, 0, 0, 255};
        knob->parent = panel;
    }
};

TEST(RecordingCanvas, LogsATreesPaintInOrderWithItsClips)
{
    Tree t;
    RecordingCanvas device;
    Canvas canvas(&device);
    // The test calls paintTree itself, so it also has to set the area that may be painted; here it
    // is the full 800 by 600 root.
    canvas.clip = BasicRect<float>{0, 0, 800, 600};
    t.ui.rootControl()->paintTree(canvas);
    // Parents paint before their children, so index 0 is the root, 1 the panel and 2 the knob.
    ASSERT_EQ(device.ops(), (std::vector<std::string>{"fillRect", "fillRect", "fillRect"}));
    EXPECT_EQ(device.calls[0].rect, (Rect{0, 0, 800, 600}));
    EXPECT_EQ(device.calls[0].colour, (Color{192, 192, 192, 255}));
    EXPECT_EQ(device.calls[1].rect, (Rect{10, 10, 110, 70}));
    EXPECT_EQ(device.calls[2].rect, (Rect{30, 15, 60, 45}));

    // A clip through the knob limits every call to it.
    device.clear();
    // This rectangle lies inside the knob and so inside the panel and root too. All three still
    // paint, each cut down to the same piece.
    canvas.clip = BasicRect<float>{40, 20, 50, 30};
    t.ui.rootControl()->paintTree(canvas);
    for (const auto& c : device.calls)
        EXPECT_EQ(c.rect, (Rect{40, 20, 50, 30}));
}

TEST(PixelProbe, ChecksRenderedPixelsAndLeavesAPictureWhenOneDiffers)
{
    Tree t;
    // At scale 2 the 800 wide root becomes 1600 pixels. Probe positions are device pixels, which
    // is why the checks below double the logical coordinates.
    PixelProbe probe(*t.ui.rootControl(), 2.0f, "deliberate_mismatch");
    EXPECT_EQ(probe.bitmap().pixelWidth(), 1600);
    EXPECT_PIXEL(probe, 0, 0, Color{192, 192, 192, 255});
    // Logical (12, 12) is on the panel but left of the knob, which starts at x = 30; (31, 16) is
    // just inside the knob.
    EXPECT_PIXEL(probe, 2 * 12, 2 * 12, Color{0, 0, 255, 255});
    EXPECT_PIXEL(probe, 2 * 31, 2 * 16, Color{255, 0, 0, 255});

    // A picture left by an earlier run would satisfy the exists check below, so it is removed
    // first.
    std::filesystem::remove(probe.picturePath());
    // Calls matches directly because the mismatch is wanted here; EXPECT_PIXEL would fail the
    // test.
    const auto result = probe.matches(2 * 31, 2 * 16, Color{0, 255, 0, 255});
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("deliberate_mismatch.png"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(probe.picturePath()));
    std::filesystem::remove(probe.picturePath());
}

TEST(OffscreenInterface, RendersIntoItsBackBufferAtTheInterfaceScale)
{
    OffscreenInterface ui(200, 100, 2.0f);
    auto* c = new Control(ui);
    c->setBounds(50, 25, 20, 10);
    c->backgroundColor = Color{0, 128, 0, 255};
    c->parent = ui.rootControl();
    ui.render();
    Bitmap& b = ui.backBuffer();
    ASSERT_EQ(b.pixelWidth(), 400);
    ASSERT_EQ(b.pixelHeight(), 200);
    EXPECT_EQ(b.pixels()[0], makePixel(0, 192, 192, 192));
    // At scale 2 the control covers columns 100 to 139 and rows 50 to 69, so row 60, column 110 is
    // inside it. A row is 400 words long.
    EXPECT_EQ(b.pixels()[60 * 400 + 110], makePixel(0, 0, 128, 0));

    // Only what changed is painted again.
    b.pixels()[0] = makePixel(0, 1, 2, 3);
    // The word just written to pixel 0 lies outside the control. A full repaint would turn it grey
    // again, so finding it after the second render proves that only the control's area was
    // painted.
    c->backgroundColor = Color{0, 0, 128, 255};
    ui.render();
    EXPECT_EQ(b.pixels()[0], makePixel(0, 1, 2, 3));
    EXPECT_EQ(b.pixels()[60 * 400 + 110], makePixel(0, 0, 0, 128));

    const std::string path = testOutputFolder() + "/offscreen_screenshot.png";
    EXPECT_TRUE(ui.saveScreenshot(path));
    EXPECT_TRUE(std::filesystem::exists(path));
    // Setting this variable keeps the screenshot for viewing; otherwise the test cleans up after
    // itself.
    if (std::getenv("QX_KEEP_PICTURES") == nullptr)
        std::filesystem::remove(path);
}

TEST(ScopedImageResource, PutsASyntheticPngInTheOverrideMapAndRestoresIt)
{
    ResourceOverrideMap& map = resourceOverrides();
    // A copy to compare with at the end, whereas map refers to the live overrides that the scoped
    // objects change.
    const ResourceOverrideMap before = map;
    {
        ScopedImageResource normal("BottomBar.png", 20, 10);
        // The final true files the image under the _2x name, so it sits beside the normal one
        // instead of replacing it.
        ScopedImageResource doubled("BottomBar.png", 40, 20, ScopedImageResource::Pattern::checker, true);
        EXPECT_EQ(normal.key(), "BottomBar.png");
        EXPECT_EQ(doubled.key(), "BottomBar_2x.png");
        ASSERT_EQ(map.count("BottomBar_2x.png"), 1u);
        // A PNG file starts with one non-text byte, followed by the letters PNG.
        EXPECT_EQ(map["BottomBar_2x.png"].substr(1, 3), "PNG");
        const std::string outer = map["BottomBar.png"];
        {
            // Same key as the outer object: the inner image hides the outer one, and leaving the
            // block must bring the outer image back rather than erase the key.
            ScopedImageResource again("BottomBar.png", 5, 5);
            EXPECT_NE(map["BottomBar.png"], outer);
        }
        EXPECT_EQ(map["BottomBar.png"], outer);
    }
    EXPECT_EQ(map, before);
}

TEST(ScopedImageResource, ADoubleResolutionImageLoadsAtHalfSizeAtScale1)
{
    // This test supplies just the double-size file, so loading the plain name has to find that one
    // and halve its 20 by 10 pixels. A solid fill keeps its colour when pixels are merged.
    ScopedImageResource doubled("KitProbe.png", 20, 10, ScopedImageResource::Pattern::solid, true);
    HeadlessInterface ui;
    Bitmap image(&ui.deviceBacking);
    image.load("KitProbe.png");
    EXPECT_EQ(image.pixelWidth(), 10);
    EXPECT_EQ(image.pixelHeight(), 5);
    // The reader's default gamma moves a channel by at most one step.
    const Color c = image.getPixel({2, 2});
    EXPECT_NEAR(c.r, 40, 1);
    EXPECT_NEAR(c.g, 90, 1);
    EXPECT_NEAR(c.b, 160, 1);
}

TEST(UserInterfaceImages, BackgroundImageReferencesAndImageLists)
{
    ScopedImageResource background("KitBackground.png", 100, 40, ScopedImageResource::Pattern::columns);
    HeadlessInterface ui(150, 60);
    // The file is 100 by 40 and the window 150 by 60. The right part keeps its distance from the
    // right edge: x = 120 is 30 from it, which is column 100 - 30 = 70 of the file. Row 50 is
    // below the file's last row.
    ui.setBackgroundImage("KitBackground.png");
    EXPECT_EQ(ui.background().pixelWidth(), 150);
    // Column 70 of the file (red 70, within the reader's gamma step), bottom row repeated.
    EXPECT_NEAR(ui.background().getPixel({120, 50}).r, 70, 1);

    ImageRef ref(ui);
    // Compares addresses: a reference without an image hands out the interface's shared empty
    // bitmap, so callers need no null check.
    EXPECT_EQ(&ref.get(), &ui.emptyImage());
    ref.load("KitBackground.png");
    EXPECT_TRUE(ref.isOwned());
    EXPECT_EQ(ref.get().pixelWidth(), 100);
    ref.load("");
    EXPECT_EQ(&ref.get(), &ui.emptyImage());
    EXPECT_THROW(ref.load("NoSuchImage.png"), EResource);

    const char* names[] = {"KitBackground"};
    ui.images().loadBitmaps(names, 1);
    ASSERT_EQ(ui.images().images.size(), 1u);
    // With filled set, a repeated load must leave the list at one image.
    ui.images().filled = true;
    ui.images().loadBitmaps(names, 1);
    EXPECT_EQ(ui.images().images.size(), 1u);
}

TEST(TestText, MeasuresAndRendersAKnownMask)
{
    HeadlessInterface ui;
    std::unique_ptr<Text> text(ui.platformDelegate().createText());
    ASSERT_NE(text, nullptr);
    text->text = "Gain";
    text->colour = Color{255, 255, 255, 255};
    // Four characters at 6 units each give 24, so layout tests can work out text widths by hand.
    EXPECT_EQ(text->width(), 24.0f);
    EXPECT_EQ(text->height(), 12.0f);
    Bitmap& image = text->render();
    ASSERT_EQ(image.pixelWidth(), 24);
    EXPECT_EQ(image.pixels()[0], transparentPixel);             // top rows: no ink
    EXPECT_EQ(image.pixels()[5 * 24 + 0], makePixel(0, 255, 255, 255)); // ink, white
    EXPECT_EQ(image.pixels()[5 * 24 + 5], transparentPixel);    // the gap column
    // A second render without changes returns the same bitmap, and the counter stays at 1.
    // Changing the size below must discard that result, as the doubled width shows.
    EXPECT_EQ(&text->render(), &image);
    EXPECT_EQ(static_cast<TestText&>(*text).renders, 1);
    text->size = 16.0f;
    EXPECT_EQ(text->render().pixelWidth(), 48);
}

} // namespace
} // namespace gui::test
