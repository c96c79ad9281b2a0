/*
 * Renders the instance panel into bitmaps at several heights and scales, saves each one as a
 * picture and probes a few pixels to see that controls were drawn. One test checks the artwork
 * itself; the other hands a list of shots to renderPanel, which builds a plug-in and its panel,
 * gives the panel time to settle, paints three layers over the host's colours and tears it down.
 * Missing artwork skips the pictures and fails the artwork test instead.
 */
#include "editor/instance/quellix_instance_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "editor/displays/circular_level_meter_display.h"
#include "editor/displays/level_meter_display.h"
#include "editor/interface_fixture.h"
#include "editor/main/character_button.h"
#include "editor/test_instance_panel_host.h"
#include "engine/quellix_plugin.h"
#include "gui/core/bitmap.h"
#include "gui/core/pixel.h"
#include "platform/module.h"
#include "platform/resources.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"
#include "support/gui/picture.h"

namespace gui::test {
namespace {

using P = QuellixParameters;

constexpr Color hostRow{34, 36, 40, 255};
// Also the reference for the pixel probes: a spot that still has this colour counts as not drawn
// on.
constexpr Color hostContent{52, 55, 61, 255};

// One missing file is enough to skip the pictures. This looks at presence alone; loading is left
// to the artwork test.
bool allPanelArt()
{
    for (const char* name : QuellixInstanceInterface::panelImageNames)
        if (!resourceExists(std::string(name) + ".png") || !resourceExists(std::string(name) + "_2x.png"))
            return false;
    return true;
}

TEST(PanelArt, EveryImageAtBothScales)
{
    for (const char* name : QuellixInstanceInterface::panelImageNames) {
        Bitmap one;
        Bitmap two;
        ASSERT_NO_THROW(one.load(std::string(name) + ".png")) << name;
        ASSERT_NO_THROW(two.load(std::string(name) + "_2x.png")) << name;
        EXPECT_GT(one.pixelWidth(), 0) << name;
        // The factor must be exact: an image 31 pixels wide needs a partner of 62, and 61 fails.
        EXPECT_EQ(two.pixelWidth(), 2 * one.pixelWidth()) << name;
        EXPECT_EQ(two.pixelHeight(), 2 * one.pixelHeight()) << name;
    }
}

// The straight colour of a device pixel.
Color pixelAt(Bitmap& image, int x, int y)
{
    // The index has no range check, so x and y must lie inside the image.
    return unpremultiply(image.pixels()[std::size_t(y) * std::size_t(image.pixelWidth()) + std::size_t(x)]);
}

// Alpha is ignored and a sum of 12 still counts as equal: 52,55,61 against 56,59,65 is the same
// colour, against 57,59,65 it differs by 13.
bool differs(Color a, Color b)
{
    return std::abs(int(a.r) - int(b.r)) + std::abs(int(a.g) - int(b.g)) + std::abs(int(a.b) - int(b.b)) > 12;
}

struct Shot
{
    // Index into the heights in renderPanel and also the layout the panel must arrive at.
    int layout;
    float scale;
    // 1: the character panel open, 2: the output panel open.
    int open = 0;
};

// What a host shows: its row and the content area, then layers 0, 1 and 2.
void renderPanel(const Shot& shot)
{
    // Content heights without the insets: for layout 4 the panel is 224 + 4 + 4 = 232 high.
    const float heights[5] = {70, 100, 130, 170, 224};
    const BasicRect<float> insets{22, 4, 26, 4};
    const float w = 560, h = heights[shot.layout] + insets.top + insets.bottom;
    TestInstancePanelHost host;
    host.deviceScale = shot.scale;
    host.interfaceScale = shot.scale;
    EchoingHost adapter;
    QuellixPlugin& plugin = adapter.plugin();
    installQuellixInstancePanel();
    plugin.parameter(P::paramMaximumLookahead)->setValue(3.0f, 0);
    plugin.parameter(P::paramLookahead)->setValue(2.0f, 0);
    plugin.parameter(P::paramThreshold)->setValue(-24.0f, 0);
    plugin.parameter(P::paramCharacter)->setValue(1.0f, 0);
    IGenericPluginInstanceInterface* panel = plugin.createEditor(&host);
    ASSERT_NE(panel, nullptr);
    panel->setSize(w, h);
    panel->setContentInsets(insets);
    panel->setInstanceColor(Color{200, 120, 40, 255});
    panel->setControlsOpacity(1.0f);
    panel->setBounds({0, 0, w, h});
    auto& built = *dynamic_cast<QuellixInstanceInterface&>(*panel).control;
    if (shot.open == 1)
        built.characterButton->checked = true;
    else if (shot.open == 2)
        built.outputButton->checked = true;
    // Moves the host's clock on by 500 in five steps, with an idle after each, so that changes
    // spread over time get their turns before painting.
    for (int i = 0; i < 5; ++i) {
        host.advance(100);
        panel->idle();
    }
    // Looked up again after the idle turns, so the checks do not depend on the earlier reference.
    auto& control = *dynamic_cast<QuellixInstanceInterface&>(*panel).control;
    ASSERT_EQ(control.layout.get(), shot.layout);

    // The picture lives on the panel's backing, so it goes before the panel.
    auto image = std::make_unique<Bitmap>(&dynamic_cast<QuellixInstanceInterface&>(*panel).userInterface->deviceBacking);
    image->setSize(w, h);
    image->fillRect({0, 0, w, h}, hostRow);
    image->fillRect({insets.left, insets.top, w - insets.right, h - insets.bottom}, hostContent);
    for (int layer : {0, 1, 2})
        panel->paint(image.get(), layer);
    const char* const opened[3] = {"", "_character", "_output"};
    // Shot{3, 2.0f, 2} gives quellix_instance_panel_layout3_output_2x.
    const std::string name = "quellix_instance_panel_layout" + std::to_string(shot.layout) + opened[shot.open] +
                             "_" + std::to_string(int(shot.scale)) + "x";
    ASSERT_TRUE(testsupport::savePicture(*image, name));

    // Probes, in device pixels: the threshold knob's centre and the middle
    // of each meter's column are drawn over the host's content colour.
    const float s = shot.scale;
    const BasicRect<float> knob = control.thresholdKnob->bounds.get();
    // Bounds are in panel units, so the centre is scaled before it is cut to a whole pixel: edges
    // 100 and 141 at scale 2 give 241.
    const int kx = int(((knob.left + knob.right) / 2) * s), ky = int(((knob.top + knob.bottom) / 2) * s);
    const Color kc = pixelAt(*image, kx, ky);
    EXPECT_TRUE(differs(kc, hostContent)) << name << " threshold knob " << int(kc.r) << "," << int(kc.g) << ","
                                          << int(kc.b);
    const BasicRect<float> ring = control.ringMeter->bounds.get();
    EXPECT_GT(ring.width(), knob.width()) << name;
    for (LevelMeterDisplay* meter : {control.reductionMeter, control.outputMeter}) {
        const BasicRect<float> m = meter->bounds.get();
        const int mx = int(((m.left + m.right) / 2) * s), my = int(((m.top + m.bottom) / 2) * s);
        const Color mc = pixelAt(*image, mx, my);
        // The expectation follows the meter's alpha, not a table of layouts: a hidden meter must
        // leave the content colour alone, a shown one must cover it.
        const bool shown = meter->Control::alpha.get() > 0;
        EXPECT_EQ(differs(mc, hostContent), shown) << name << " meter at " << mx << "," << my;
    }
    image.reset();
    releaseModule(panel->release());
}

TEST(PanelPictures, LayoutsZeroAndFourAtTwoScales)
{
    if (!allPanelArt())
        GTEST_SKIP() << "the panel artwork is not in the module yet";
    // A failed ASSERT in renderPanel leaves that call alone, so the later shots still run.
    for (const Shot& shot : {Shot{0, 1.0f}, Shot{0, 2.0f}, Shot{4, 1.0f}, Shot{4, 2.0f}, Shot{2, 1.0f}, Shot{3, 1.0f},
                             Shot{4, 1.0f, 1}, Shot{3, 2.0f, 2}})
        renderPanel(shot);
}

} // namespace
} // namespace gui::test
