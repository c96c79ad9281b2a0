// The Xvfb harness's own smoke test: a bare Xlib window maps, a filled
// rectangle is read back, synthetic input arrives.
#include <gtest/gtest.h>

#include "gui/core/bitmap.h"
#include "gui/render/png_writer.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/xvfb_harness.h"

namespace gui::test {
namespace {

TEST(XvfbHarness, ABareWindowMapsAndAFilledRectangleIsCaptured)
{
    const std::string reason = XvfbHarness::unavailableReason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    XvfbHarness x;
    ASSERT_TRUE(x.connected());
    const XID w = x.createHostWindow(200, 100);
    EXPECT_TRUE(x.isMapped(w));

    x.fillRectangle(w, {20, 10, 70, 40}, 0x3366CC);

    const CapturedImage image = x.capture(w, {0, 0, 200, 100});
    ASSERT_EQ(image.width, 200);
    EXPECT_EQ(image.at(20, 10), 0xFF3366CCu);
    EXPECT_EQ(image.at(69, 39), 0xFF3366CCu);
    EXPECT_EQ(image.at(70, 39), 0xFF000000u);
    EXPECT_EQ(image.at(19, 10), 0xFF000000u);
    Bitmap bitmap;
    image.copyInto(bitmap);
    EXPECT_EQ(bitmap.getPixel({20, 10}), (Color{0x33, 0x66, 0xCC, 255}));
    EXPECT_TRUE(writePngFile(bitmap, testOutputFolder() + "/xvfb_capture.png"));

    x.sendButton(w, 30, 20, 1, true);
    x.sendButton(w, 30, 20, 1, false);
    EXPECT_TRUE(x.pumpUntil([&] { return x.receivedCount(w, XvfbHarness::buttonReleaseEvent) == 1; }));
    EXPECT_EQ(x.receivedCount(w, XvfbHarness::buttonPressEvent), 1);
    EXPECT_EQ(x.errorCount(), 0);
}

} // namespace
} // namespace gui::test
