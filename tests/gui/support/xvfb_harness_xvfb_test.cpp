// The Xvfb harness's own smoke test: the host window maps, a filled
// rectangle is read back, synthetic input arrives.
#include "support/gui/xvfb_harness.h"

#include <cstdint>
#include <vector>

#include "support/png_writer.h"

namespace {

using testsupport::X11Host;

TEST(XvfbHarness, TheHostWindowMapsAndAFilledRectangleIsCaptured)
{
    QX_REQUIRE_X11();
    X11Host host(200, 100);
    ASSERT_NE(host.display(), nullptr);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(host.display(), host.window(), &attributes), 0);
    EXPECT_EQ(attributes.map_state, IsViewable);

    GC gc = XCreateGC(host.display(), host.window(), 0, nullptr);
    XSetForeground(host.display(), gc, 0x3366CC);
    XFillRectangle(host.display(), host.window(), gc, 20, 10, 50, 30);
    XFreeGC(host.display(), gc);

    const std::vector<uint32_t> pixels = host.capture(host.window(), 0, 0, 200, 100);
    ASSERT_EQ(pixels.size(), 200u * 100u);
    const auto at = [&](int x, int y) { return pixels[size_t(y) * 200 + size_t(x)]; };
    EXPECT_EQ(at(20, 10), 0x3366CCu);
    EXPECT_EQ(at(69, 39), 0x3366CCu);
    EXPECT_EQ(at(70, 39), 0x303030u);
    EXPECT_EQ(at(19, 10), 0x303030u);
    EXPECT_TRUE(testsupport::writeRgbPng(testsupport::captureFolder() / "xvfb_capture.png", 200, 100, pixels.data()));

    XSelectInput(host.display(), host.window(), ButtonPressMask | ButtonReleaseMask);
    host.sendButton(host.window(), 1, true, 30, 20);
    host.sendButton(host.window(), 1, false, 30, 20);
    XEvent press{};
    ASSERT_TRUE(host.waitFor([](const XEvent& e) { return e.type == ButtonPress; }, &press));
    EXPECT_EQ(press.xbutton.button, 1u);
    EXPECT_EQ(press.xbutton.x, 30);
    EXPECT_EQ(press.xbutton.y, 20);
    EXPECT_TRUE(host.waitFor([](const XEvent& e) { return e.type == ButtonRelease; }));
}

// A rectangle the window cannot show (a window being mapped or resized) is
// nothing captured, and the program goes on; a later capture works again.
TEST(XvfbHarness, ACaptureTheWindowCannotServeIsEmpty)
{
    QX_REQUIRE_X11();
    X11Host host(200, 100);
    ASSERT_NE(host.display(), nullptr);
    EXPECT_TRUE(host.capture(host.window(), 0, 0, 400, 100).empty());
    EXPECT_TRUE(host.capture(host.window(), 150, 0, 100, 100).empty());
    EXPECT_EQ(host.capture(host.window(), 0, 0, 200, 100).size(), 200u * 100u);
}

} // namespace
