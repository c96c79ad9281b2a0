#pragma once
// Renders a control tree into a software bitmap at a scale and checks pixels.
// A failing check writes the bitmap as a PNG into <build>/test-output/ so a
// person can look at it.
#include <gtest/gtest.h>

#include <string>

#include "gui/core/bitmap.h"
#include "gui/core/control.h"
#include "gui/core/device_backing.h"

namespace gui::test {

// The folder failing probes write to (created on demand).
std::string testOutputFolder();

class PixelProbe
{
public:
    // name: the picture's file name stem, e.g. the test's name.
    PixelProbe(Control& control, float scale = 1.0f, std::string name = "probe");

    Bitmap& bitmap() { return image; }
    // The straight colour of a device pixel.
    Color pixel(int x, int y);
    // Within tolerance per channel; otherwise the failure names the colours
    // and the picture written.
    ::testing::AssertionResult matches(int x, int y, Color expected, int tolerance = 0);
    std::string picturePath() const;

private:
    DeviceBacking backing;
    Bitmap image;
    std::string name;
};

} // namespace gui::test

// EXPECT_PIXEL(probe, x, y, colour[, tolerance])
#define EXPECT_PIXEL(probe, ...) EXPECT_TRUE((probe).matches(__VA_ARGS__))
