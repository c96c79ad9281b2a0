/*
 * Checks a logarithmic frequency grid: its default range, the choice of lines by width, the
 * mapping between frequency and x, the strength of a line and the range event. A probe subclass
 * logs the frequencies handed to the line painter and counts repaint requests, while a recording
 * canvas captures drawn rectangles, so those checks compare values instead of pixels. The last
 * test paints real bitmaps at two scales and saves them as pictures. Wherever a canvas is used,
 * its clip is set by hand to the display's local rectangle before painting.
 */
#include "editor/displays/frequency_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "support/gui/headless_interface.h"
#include "support/gui/picture.h"
#include "support/gui/recording_canvas.h"

namespace {

using gui::Color;
using gui::test::HeadlessInterface;

// Logs before passing the call on, so a line counts even if it would fall outside the visible
// range. Repaint requests are counted and not forwarded to the base class.
struct LineLog : FrequencyDisplay
{
    using FrequencyDisplay::FrequencyDisplay;
    void paintGridLine(gui::Canvas& canvas, int frequency) override
    {
        frequencies.push_back(frequency);
        FrequencyDisplay::paintGridLine(canvas, frequency);
    }
    void invalidate(const gui::BasicRect<float>&) override { ++repaints; }
    std::vector<int> frequencies;
    int repaints = 0;
};

// The range stays at its defaults, so two results for different widths differ because of the width
// alone.
std::vector<int> linesAt(HeadlessInterface& ui, float width)
{
    auto* d = new LineLog(ui);
    d->setSize(width, 100);
    gui::test::RecordingCanvas device;
    gui::Canvas canvas(&device);
    canvas.clip = d->localRect;
    d->paint(canvas);
    return d->frequencies;
}

// The range is held as log2 of the frequency: 2.2666 is about 4.8 Hz and 16.2064 about 75.6 kHz.
// Values outside 0 to 17 are clamped on assignment, not rejected.
TEST(FrequencyDisplayTest, Defaults)
{
    HeadlessInterface ui{800, 300};
    auto* d = new FrequencyDisplay(ui);
    EXPECT_EQ(d->gridColour.get(), (Color{128, 128, 128, 128}));
    EXPECT_FLOAT_EQ(d->maxLogFrequency.get(), 16.2064f);
    EXPECT_FLOAT_EQ(d->minLogFrequency.get(), 2.2666f);
    EXPECT_EQ(d->maxLogFrequency.min(), 0.0f);
    EXPECT_EQ(d->maxLogFrequency.max(), 17.0f);
    d->minLogFrequency = -3.0f;
    EXPECT_EQ(d->minLogFrequency.get(), 0.0f);
    d->maxLogFrequency = 20.0f;
    EXPECT_EQ(d->maxLogFrequency.get(), 17.0f);
}

// Four decades start at 10, 100, 1000 and 10000 Hz, so nine lines each make 36. The last, 90000,
// lies above the default top of the range, so whole decades are walked. One pixel less leaves five
// lines per decade, at 1, 3, 5, 7 and 8.5.
TEST(FrequencyDisplayTest, NineLinesPerDecadeFromThreeHundredPixels)
{
    HeadlessInterface ui{800, 300};
    const std::vector<int> wide = linesAt(ui, 300);
    ASSERT_EQ(wide.size(), 36u);
    EXPECT_TRUE(std::is_sorted(wide.begin(), wide.end()));
    EXPECT_EQ(wide.front(), 10);
    EXPECT_EQ(wide.back(), 90000);
    const std::vector<int> narrow = linesAt(ui, 299);
    EXPECT_EQ(narrow, (std::vector<int>{10, 30, 50, 70, 85, 100, 300, 500, 700, 850, 1000, 3000, 5000, 7000, 8500,
                                        10000, 30000, 50000, 70000, 85000}));
}

TEST(FrequencyDisplayTest, MappingFollowsRangeAndInsets)
{
    HeadlessInterface ui{800, 300};
    auto* d = new FrequencyDisplay(ui);
    d->setSize(411, 100);
    d->inset = 5.0f;
    d->rightInset = 4.0f;
    d->minLogFrequency = 4.0f;  // 16 Hz
    d->maxLogFrequency = 14.0f; // 16384 Hz
    // Plot width 411 - (10 + 4 + 1) = 396.
    EXPECT_FLOAT_EQ(d->plotWidth(), 396.0f);
    EXPECT_FLOAT_EQ(d->frequencyToX(16.0f), 5.0f);
    EXPECT_FLOAT_EQ(d->frequencyToX(16384.0f), 401.0f);
    // Ten octaves over 396 px give 39.6 px each. 512 Hz is 2^9, five octaves above the low end, so
    // x is 5 + 198 = 203.
    EXPECT_FLOAT_EQ(d->frequencyToX(512.0f), 5.0f + 5.0f * 39.6f);
    EXPECT_NEAR(d->xToLogFrequency(d->frequencyToX(1000.0f)), std::log2(1000.0f), 1e-5);
}

TEST(FrequencyDisplayTest, LineIsOneDevicePixelWithStrongerAlpha)
{
    for (float scale : {1.0f, 2.0f}) {
        HeadlessInterface ui{800, 300, scale};
        auto* d = new FrequencyDisplay(ui);
        d->setSize(400, 100);
        d->gridBottomInset = 10.0f;
        gui::test::RecordingCanvas device;
        gui::Canvas canvas(&device);
        canvas.clip = d->localRect;
        d->paintGridLine(canvas, 1000);
        ASSERT_EQ(device.calls.size(), 1u);
        const auto& c = device.calls[0];
        EXPECT_EQ(c.op, "fillRect");
        EXPECT_FLOAT_EQ(c.rect.left, d->frequencyToX(1000.0f));
        EXPECT_FLOAT_EQ(c.rect.width(), 1.0f / scale);
        EXPECT_EQ(c.rect.top, 0.0f);
        EXPECT_EQ(c.rect.bottom, 90.0f);
        // At scale 2 the line is half a unit wide and its alpha is divided by sqrt(0.5): 128
        // becomes 181.
        EXPECT_EQ(c.colour, (Color{128, 128, 128, static_cast<std::uint8_t>(scale == 1.0f ? 128 : 181)}));
    }
    // A strong colour stays within 255.
    HeadlessInterface ui{800, 300, 2.0f};
    auto* d = new FrequencyDisplay(ui);
    d->setSize(400, 100);
    // 220 / sqrt(0.5) is about 311, which would wrap in an 8-bit channel if it were not limited.
    d->gridColour = Color{10, 20, 30, 220};
    gui::test::RecordingCanvas device;
    gui::Canvas canvas(&device);
    canvas.clip = d->localRect;
    d->paintGridLine(canvas, 100);
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(device.calls[0].colour.a, 255);
}

TEST(FrequencyDisplayTest, RangeChangedForInsetAndRangeOnly)
{
    HeadlessInterface ui{800, 300};
    auto* d = new LineLog(ui);
    d->setSize(400, 100);
    int fired = 0;
    void* sender = nullptr;
    d->rangeChanged.addHandler([&](void* s) {
        ++fired;
        sender = s;
    });
    d->inset = 3.0f;
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(sender, d);
    d->minLogFrequency = 5.0f;
    d->maxLogFrequency = 13.0f;
    EXPECT_EQ(fired, 3);
    d->maxLogFrequency = 13.0f; // unchanged
    EXPECT_EQ(fired, 3);
    const int repaints = d->repaints;
    d->gridColour = Color{1, 2, 3, 4};
    d->rightInset = 2.0f;
    // These three change how the grid is drawn without counting as a range change, so they must
    // leave the event silent.
    d->gridBottomInset = 5.0f;
    EXPECT_EQ(fired, 3);
    EXPECT_GE(d->repaints, repaints + 2);
}

TEST(FrequencyDisplayTest, Picture)
{
    for (float scale : {1.0f, 2.0f}) {
        HeadlessInterface ui{800, 300, scale};
        auto* d = new FrequencyDisplay(ui);
        d->gridColour = Color{255, 255, 255, 128};
        gui::Bitmap image(&ui.deviceBacking);
        // The widths lie on both sides of the 300 px threshold, so both sets of lines are painted.
        for (float width : {299.0f, 400.0f}) {
            d->setSize(width, 80);
            image.setSize(width, 80);
            image.clear();
            image.fillRect({0, 0, width, 80}, Color{20, 24, 30, 255});
            gui::Canvas canvas(&image);
            canvas.clip = d->localRect;
            d->paint(canvas);
            testsupport::savePicture(image, "frequency_grid_" + std::to_string(int(width))
                                                + (scale == 1.0f ? "" : "_2x"));
            // The 1 kHz line is lit, the space beside it is not.
            const float x = d->frequencyToX(1000.0f);
            EXPECT_NE(image.getPixel({x, 40.0f}), (Color{20, 24, 30, 255}));
            // The next line to the right is at 2 or 3 kHz, over 28 px away, so three pixels along
            // is bare background.
            EXPECT_EQ(image.getPixel({x + 3.0f, 40.0f}), (Color{20, 24, 30, 255}));
        }
    }
}

} // namespace
