/*
 * Checks a two-state image control and its timed switch-off without a window or a real clock. The
 * fixture provides two image files, loads them into a style and then builds the control from that
 * style, so this order has to stay. Tests move time on with ui.advance and read the result from
 * properties or rendered pixels.
 */
#include "gui/controls/light.h"

#include <gtest/gtest.h>

#include "gui/core/bitmap.h"
#include "gui/core/timer.h"
#include "support/gui/headless_interface.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/scoped_image_resource.h"

namespace gui {
namespace {

using test::HeadlessInterface;
using test::PixelProbe;
using test::ScopedImageResource;

const Color dark{60, 60, 60, 255};
const Color lit{80, 230, 90, 255};

struct LightTest : ::testing::Test
{
    HeadlessInterface ui{200, 100};
    ScopedImageResource offFile{"LightOff.png", 12, 10, ScopedImageResource::Pattern::solid, false, dark};
    ScopedImageResource onFile{"LightOn.png", 12, 10, ScopedImageResource::Pattern::solid, false, lit};
    Light::Style* style = new Light::Style(ui);
    Light* light = nullptr;

    LightTest()
    {
        style->offImage().load("LightOff.png");
        style->onImage().load("LightOn.png");
        light = new Light(ui, *style);
        light->parent = ui.rootControl();
    }

    // As the editor frame does it.
    void flash()
    {
        // Running is cleared before it is set, so that setting it is a change even while an
        // earlier flash is still being timed.
        light->timer().running = false;
        light->timer().interval = 250;
        light->timer().running = true;
        light->on = true;
    }
};

TEST_F(LightTest, TakesTheOffImageSizeAndShowsTheImageOfItsState)
{
    EXPECT_EQ(light->bounds.get(), (BasicRect<float>{0, 0, 12, 10}));
    EXPECT_FALSE(light->on.get());
    {
        PixelProbe probe(*light, 1.0f, "light_off");
        EXPECT_PIXEL(probe, 5, 5, dark, 1);
    }
    light->on = true;
    PixelProbe probe(*light, 1.0f, "light_on");
    // (11, 9) is the last pixel of the 12 by 10 image.
    EXPECT_PIXEL(probe, 11, 9, lit, 1);
}

TEST_F(LightTest, TurnsItselfOffWhenItsTimerFires)
{
    flash();
    ui.advance(249);
    EXPECT_TRUE(light->on.get());
    ui.advance(1);
    EXPECT_FALSE(light->on.get());
    EXPECT_FALSE(light->timer().running.get());

    // Flashed again within the period: the period starts over.
    flash();
    // 200 + 200 ms is past the first flash's 250, but the second flash is then 200 ms old; 50 more
    // complete its period.
    ui.advance(200);
    flash();
    ui.advance(200);
    EXPECT_TRUE(light->on.get());
    ui.advance(50);
    EXPECT_FALSE(light->on.get());
    ui.advance(1000);
    EXPECT_FALSE(light->on.get());
}

} // namespace
} // namespace gui
