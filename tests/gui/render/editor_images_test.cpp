// The editor's built-in images loaded the way the editor loads them: the
// double-resolution master resampled for the backing scale, and the window
// background fitted to a wider root.
#include "gui/core/bitmap.h"
#include "gui/core/device_backing.h"
#include "gui/core/pixel.h"
#include "gui/core/user_interface.h"
#include "support/gui/headless_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace gui {
namespace {

// Index 0 is red and 1 is green; any other value falls through to blue, so callers keep c within 0
// to 2.
std::uint32_t channel(Pixel p, int c)
{
    return c == 0 ? pixelR(p) : c == 1 ? pixelG(p) : pixelB(p);
}

// Takes device pixels, not logical ones, and checks no bounds. Both factors are widened before the
// multiplication, so the index is computed as size_t.
Pixel at(const Bitmap& b, int x, int y)
{
    return b.pixels()[std::size_t(y) * std::size_t(b.pixelWidth()) + std::size_t(x)];
}

TEST(EditorImages, BackgroundLoadsAtEachScaleWithoutTransparency)
{
    struct Case
    {
        float scale;
        int width;
        int height;
    };
    // The expected pixel size is 1000 x 660 times the scale, so 1.5 gives 1500 x 990, while the
    // logical size checked below stays the same in all three cases.
    for (const Case& c : {Case{1.0f, 1000, 660}, Case{1.5f, 1500, 990}, Case{2.0f, 2000, 1320}}) {
        SCOPED_TRACE(c.scale);
        DeviceBacking backing;
        backing.setDeviceScale(c.scale);
        ASSERT_EQ(backing.scale(), c.scale);
        Bitmap b(&backing);
        b.load("Background.png");
        EXPECT_EQ(b.imageScale(), 2.0f);
        EXPECT_EQ(b.pixelWidth(), c.width);
        EXPECT_EQ(b.pixelHeight(), c.height);
        EXPECT_FLOAT_EQ(b.logicalWidth(), 1000.0f);
        EXPECT_FLOAT_EQ(b.logicalHeight(), 660.0f);
        EXPECT_FALSE(b.hasTransparency());
    }
}

TEST(EditorImages, BottomBarAtScaleOneIsTheBoxFilteredMaster)
{
    // At scale 2 the load gives twice the pixels per side, which makes this bitmap the reference
    // for the scale 1 result.
    DeviceBacking masterBacking;
    masterBacking.setDeviceScale(2.0f);
    Bitmap master(&masterBacking);
    master.load("BottomBar.png");
    ASSERT_EQ(master.imageScale(), 2.0f);

    DeviceBacking backing;
    Bitmap bar(&backing);
    bar.load("BottomBar.png");
    EXPECT_EQ(bar.imageScale(), 2.0f);
    ASSERT_EQ(bar.pixelWidth() * 2, master.pixelWidth());
    ASSERT_EQ(bar.pixelHeight() * 2, master.pixelHeight());
    EXPECT_EQ(bar.pixelWidth(), 900);

    // Each pixel is the linear-light (exponent 2.2) mean of its 2 x 2 block.
    auto linear = [](std::uint32_t v) { return std::pow(double(v) / 255.0, 2.2); };
    int mixedBlocks = 0;
    for (int y = 0; y < bar.pixelHeight(); ++y)
        for (int x = 0; x < bar.pixelWidth(); x += 7) {
            const Pixel block[4] = {at(master, 2 * x, 2 * y), at(master, 2 * x + 1, 2 * y),
                                    at(master, 2 * x, 2 * y + 1), at(master, 2 * x + 1, 2 * y + 1)};
            const Pixel p = at(bar, x, y);
            ASSERT_EQ(pixelT(p), 0u) << x << ", " << y;
            bool mixed = false;
            for (int c = 0; c < 3; ++c) {
                double sum = 0.0;
                // The opposite extremes let the first of the four pixels set both values, so the
                // unsigned high - low cannot wrap below zero.
                std::uint32_t low = 255, high = 0;
                for (Pixel q : block) {
                    sum += linear(channel(q, c));
                    low = std::min(low, channel(q, c));
                    high = std::max(high, channel(q, c));
                }
                // The mean is taken in linear light and then encoded again. Two values of 0 and
                // two of 255 give 255 * 0.5^(1/2.2), about 186, where a plain mean of the stored
                // values would give 127.5.
                const double expected = 255.0 * std::pow(sum / 4.0, 1.0 / 2.2);
                EXPECT_NEAR(double(channel(p, c)), expected, 1.0) << x << ", " << y << " channel " << c;
                mixed = mixed || high - low >= 4;
            }
            mixedBlocks += mixed ? 1 : 0;
        }
    // The grain makes blocks differ, so a nearest-neighbour pick would not pass.
    EXPECT_GT(mixedBlocks, 100);
}

TEST(EditorImages, AWiderRootRepeatsTheBackgroundStripWithoutASeam)
{
    test::HeadlessInterface ui(1200, 660);
    Bitmap& b = ui.background();
    b.load("Background.png");
    ui.fitBackgroundImage();
    ASSERT_EQ(b.pixelWidth(), 1200);
    ASSERT_EQ(b.pixelHeight(), 660);
    // The extra 200 columns repeat the image's columns 800..999, so its last
    // column meets its column 800 at x = 1000.
    for (float y = 0; y < 660; ++y) {
        SCOPED_TRACE(y);
        const Color last = b.getPixel({999, y});
        EXPECT_EQ(last.a, 255);
        EXPECT_EQ(b.getPixel({1000, y}), b.getPixel({800, y}));
        EXPECT_EQ(b.getPixel({1000, y}), last);
        // Column 1001 repeats column 801, so matching column 998 also needs the strip to mirror
        // itself: 800 pairs with 999 and 801 with 998. That symmetry lets the repeat join without
        // a step.
        EXPECT_EQ(b.getPixel({1001, y}), b.getPixel({998, y}));
        EXPECT_EQ(b.getPixel({1199, y}), last);
    }
}

} // namespace
} // namespace gui
