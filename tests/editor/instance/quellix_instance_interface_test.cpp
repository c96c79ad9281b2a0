/*
 * Checks the instance panel from both sides: it is driven as a host would drive it, through
 * bounds, insets, parameter values, mouse events and idle calls, and the results are read from its
 * controls. The fixture builds a host and a plugin, creates the editor in its constructor and
 * releases it in its destructor, so a test starts with a settled panel. Much of the expected
 * geometry depends on a layout number from 0 to 4, which follows from the panel's height inside
 * the insets. Parameter changes are followed by an idle call, and layout changes also need the
 * host's clock to advance until fades end, which is why tests go through the fixture's helpers
 * before reading state. The travel curve of the lookahead slider is checked separately as plain
 * functions.
 */
#include "editor/instance/quellix_instance_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "editor/displays/circular_level_meter_display.h"
#include "editor/displays/level_meter_display.h"
#include "editor/displays/level_time_display.h"
#include "editor/interface_fixture.h"
#include "editor/main/character_button.h"
#include "editor/main/character_panel.h"
#include "editor/test_instance_panel_host.h"
#include "engine/quellix_plugin.h"
#include "gui/controls/fade_overlay.h"
#include "gui/controls/float_value_button.h"
#include "gui/controls/image.h"
#include "gui/controls/select_button.h"
#include "gui/controls/shape.h"
#include "gui/core/bitmap.h"
#include "platform/module.h"
#include "platform/resources.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"
#include "support/gui/scoped_image_resource.h"

namespace gui::test {
namespace {

using P = QuellixParameters;

// Plain stand-ins of about the right size for panel images the module does
// not carry, so the panel's behaviour can be checked whatever the state of
// the artwork.
struct StandInArt
{
    StandInArt()
    {
        struct Size
        {
            const char* prefix;
            int width;
            int height;
        };
        // First match wins.
        const Size sizes[] = {{"KnobInstanceSmallLevelMeter", 35, 35},
                              {"KnobInstanceLevelMeter", 45, 45},
                              {"KnobInstanceSmall", 29, 29},
                              {"KnobInstanceGain", 23, 23},
                              {"KnobInstance", 39, 39},
                              {"ButtonInstanceStyle", 83, 17},
                              {"ButtonInstanceLookahead", 57, 13},
                              {"ButtonInstance", 51, 11},
                              {"InstanceListOutputPanel", 143, 95},
                              {"LabelsInstance", 369, 10},
                              {"LevelMeterInstanceBackground", 5, 24},
                              {"LevelMeterInstance", 5, 3},
                              {"InstanceCharacterPanel", 190, 104},
                              {"", 11, 11}};
        for (const char* name : QuellixInstanceInterface::panelImageNames) {
            const std::string file = std::string(name) + ".png";
            // Real artwork takes precedence, so measurements in the tests must come from the
            // loaded image and not from the sizes above.
            if (imageResourceExists(file))
                continue;
            for (const Size& size : sizes)
                if (std::string(name).rfind(size.prefix, 0) == 0) {
                    images.push_back(std::make_unique<ScopedImageResource>(file, size.width, size.height));
                    break;
                }
        }
    }
    std::vector<std::unique_ptr<ScopedImageResource>> images;
};

// Member order matters here. The art is declared first, so it exists before the constructor body
// creates the panel and is destroyed after everything else. The adapter has to precede the plugin
// reference that is taken from it.
struct PanelTest : ::testing::Test
{
    StandInArt art;
    TestInstancePanelHost host;
    EchoingHost adapter;
    QuellixPlugin& plugin = adapter.plugin();
    IGenericPluginInstanceInterface* panel = nullptr;

    // A failed creation leaves the panel null instead of failing here, because fatal assertions
    // cannot be used in a constructor. Tests that use the panel therefore begin by asserting that
    // it is not null.
    PanelTest()
    {
        installQuellixInstancePanel();
        panel = plugin.createEditor(&host);
        if (panel != nullptr) {
            panel->setSize(640, 320);
            panel->setBounds({0, 0, 600, 220});
            settle();
        }
    }
    // The body runs before any member is destroyed, so the panel is released while its host,
    // plugin and images still exist.
    ~PanelTest() override
    {
        if (panel != nullptr)
            releaseModule(panel->release());
    }
    // Needs a non-null panel. The cast to a reference throws if the editor is of another type, so
    // a wrong panel ends the test rather than giving a bad pointer.
    QuellixInstanceInterfaceControl& c() { return *dynamic_cast<QuellixInstanceInterface&>(*panel).control; }
    // Lets fades finish.
    void settle()
    {
        // Each clock step is followed by an idle call so the panel can act on the new time. Four
        // steps of 100 move the clock by 400 in all.
        for (int i = 0; i < 4; ++i) {
            host.advance(100);
            panel->idle();
        }
    }
    // The panel height for a layout, without insets.
    static float heightFor(int layout)
    {
        const float heights[5] = {70, 100, 130, 170, 220};
        return heights[layout];
    }
    // Brings the panel to a layout and waits for it to settle. The height grows by the top and
    // bottom insets so that the space inside them stays the same: layout 4 with insets of 4 and 6
    // is set to 230, leaving 220. A failed assertion here returns from this helper but does not
    // stop the calling test.
    void showLayout(int layout, BasicRect<float> insets = {})
    {
        panel->setContentInsets(insets);
        panel->setBounds({0, 0, 600, heightFor(layout) + insets.top + insets.bottom});
        settle();
        ASSERT_EQ(c().layout.get(), layout);
    }
    AbstractPluginParameter& parameter(int index) { return *plugin.parameter(index); }
    // Takes the parameter's plain value, not a normalised one; callers with a normalised value
    // pass it through denormalise first. The idle call lets the panel pick up the change before
    // the test reads its controls.
    void setParameter(int index, float value)
    {
        parameter(index).setValue(value, 0);
        panel->idle();
    }
};

// The curve is flat at first and steeper towards the end: the points up to 0.5 lie on a quarter of
// the position (0.35 gives 0.0875), then 0.8 gives 0.5 and 1 gives 1. Small lookahead values thus
// get much of the travel. Positions outside 0 to 1 are clamped in both directions, and a NaN must
// come out as 0 instead of spreading into the parameter.
TEST(LookaheadTravel, BreakpointsAndEnds)
{
    EXPECT_EQ(lookaheadTravel(0.2f), 0.05f);
    EXPECT_NEAR(lookaheadTravel(0.35f), 0.0875f, 1e-7f);
    EXPECT_EQ(lookaheadTravel(0.5f), 0.125f);
    EXPECT_EQ(lookaheadTravel(0.8f), 0.5f);
    EXPECT_EQ(lookaheadTravel(1.0f), 1.0f);
    EXPECT_EQ(lookaheadTravel(1.5f), 1.0f);
    EXPECT_EQ(lookaheadTravel(-1.0f), 0.0f);
    EXPECT_EQ(lookaheadTravel(0.0f), 0.0f);
    EXPECT_EQ(lookaheadTravelInverse(0.5f), 0.8f);
    EXPECT_EQ(lookaheadTravelInverse(0.05f), 0.2f);
    EXPECT_NEAR(lookaheadTravelInverse(0.0875f), 0.35f, 1e-6f);
    EXPECT_EQ(lookaheadTravelInverse(2.0f), 1.0f);
    EXPECT_EQ(lookaheadTravelInverse(-0.5f), 0.0f);
    EXPECT_EQ(lookaheadTravel(std::nanf("")), 0.0f);
}

TEST_F(PanelTest, CreateEditorBuildsThePanelWithItsControlFirst)
{
    ASSERT_NE(panel, nullptr);
    auto& object = dynamic_cast<QuellixInstanceInterface&>(*panel);
    EXPECT_EQ(object.panelControl, object.control);
    EXPECT_EQ(object.rootControl().childList().front(), object.control);
    // The panel's images follow the maker's and the product's.
    EXPECT_EQ(int(object.userInterface->images().images.size()), QuellixInstanceInterface::panelImageEnd);
    EXPECT_TRUE(object.userInterface->images().filled);
}

TEST_F(PanelTest, InsetsBeforeAnySizeLeaveNothingNegative)
{
    ASSERT_NE(panel, nullptr);
    // The fixture has already given the panel a size, so it is taken back to zero first. Left and
    // right insets of 22 and 26 then exceed the width by 48, which plain subtraction would turn
    // into negative widths.
    panel->setBounds({0, 0, 0, 0});
    panel->setContentInsets({22, 4, 26, 4});
    for (Control* control : std::initializer_list<Control*>{c().historyDisplay, c().historyFade, c().colourStrip,
                                                            c().reductionMeter, c().outputMeter}) {
        EXPECT_GE(control->width(), 0.0f);
        EXPECT_GE(control->height(), 0.0f);
    }
    // Once real bounds arrive the layout must recover: 158 less insets of 4 and 4 leaves 150,
    // which falls in layout 3.
    panel->setBounds({0, 0, 500, 158});
    EXPECT_EQ(c().layout.get(), 3);
}

TEST_F(PanelTest, NoHostNoPanel)
{
    EXPECT_EQ(plugin.createEditor(nullptr), nullptr);
}

// The slider's range is the travel curve times a factor set by the maximum. With the maximum at 1
// that factor is 0.05, so position 0.2 gives 0.05 * 0.05 = 0.0025 and the far end gives 0.05. The
// inverse has to undo both steps.
TEST_F(PanelTest, LookaheadSliderFollowsTheMaximum)
{
    ASSERT_NE(panel, nullptr);
    showLayout(4);
    gui::LevelButton* slider = c().lookaheadButton;
    setParameter(P::paramMaximumLookahead, 1.0f);
    EXPECT_FLOAT_EQ(slider->positionToNormalized(0.2f), 0.0025f);
    EXPECT_FLOAT_EQ(slider->positionToNormalized(1.0f), 0.05f);
    EXPECT_FLOAT_EQ(slider->normalizedToPosition(0.0025f), 0.2f);
    EXPECT_TRUE(slider->enabled.get());
    EXPECT_EQ(slider->alpha.get(), 255);
    EXPECT_TRUE(c().lookaheadSwitch->checked.get());

    // A maximum of zero switches lookahead off, yet the curve stays unscaled (0.5 still gives
    // 0.125), so the mapping never collapses to a single point. The disabled slider remains
    // visible at 153, which is 0.6 of 255.
    setParameter(P::paramMaximumLookahead, 0.0f);
    EXPECT_FLOAT_EQ(slider->positionToNormalized(0.5f), 0.125f);
    EXPECT_FALSE(slider->enabled.get());
    EXPECT_EQ(slider->alpha.get(), 153);
    EXPECT_FALSE(c().lookaheadSwitch->checked.get());

    // The longest maximum keeps the whole range.
    setParameter(P::paramMaximumLookahead, 5.0f);
    EXPECT_FLOAT_EQ(slider->positionToNormalized(1.0f), 1.0f);

    // Below the largest layout the slider is hidden whatever the maximum.
    showLayout(3);
    EXPECT_EQ(slider->alpha.get(), 0);
}

TEST_F(PanelTest, LookaheadSliderShowsTheLookaheadValue)
{
    ASSERT_NE(panel, nullptr);
    setParameter(P::paramMaximumLookahead, 4.0f);
    setParameter(P::paramLookahead, 5.0f);
    gui::LevelButton* slider = c().lookaheadButton;
    // 5 ms of a 10 ms maximum: half of the scaled range, 0.8 of the travel.
    EXPECT_NEAR(slider->positionOf(slider->value.get()), lookaheadTravelInverse(0.5f), 0.002);
}

// Which of the product's controls show in each layout.
TEST_F(PanelTest, VisibleControlsFollowTheLayout)
{
    ASSERT_NE(panel, nullptr);
    setParameter(P::paramMaximumLookahead, 3.0f);
    struct Row
    {
        const char* name;
        Control* control;
        // Expected visibility, indexed by layout number. Apart from the colour strip, a control
        // that appears in one layout stays in all larger ones.
        bool shown[5];
    };
    QuellixInstanceInterfaceControl& p = c();
    const std::vector<Row> rows = {
        {"threshold", p.thresholdKnob, {1, 1, 1, 1, 1}},
        {"wet gain", p.wetGainKnob, {1, 1, 1, 1, 1}},
        {"auto gain", p.autoGainToggle, {1, 1, 1, 1, 1}},
        {"label 4", p.labels[4], {1, 1, 1, 1, 1}},
        {"ratio", p.ratioKnob, {0, 1, 1, 1, 1}},
        {"auto threshold", p.autoThresholdToggle, {0, 1, 1, 1, 1}},
        {"label 0", p.labels[0], {0, 1, 1, 1, 1}},
        {"label 1", p.labels[1], {0, 1, 1, 1, 1}},
        {"style", p.styleSelector, {0, 0, 1, 1, 1}},
        {"character", p.characterButton, {0, 0, 1, 1, 1}},
        {"attack", p.attackKnob, {0, 0, 0, 1, 1}},
        {"release", p.releaseKnob, {0, 0, 0, 1, 1}},
        {"auto release", p.autoReleaseToggle, {0, 0, 0, 1, 1}},
        {"label 2", p.labels[2], {0, 0, 0, 1, 1}},
        {"label 3", p.labels[3], {0, 0, 0, 1, 1}},
        {"dry gain", p.dryGainKnob, {0, 0, 0, 0, 1}},
        {"label 5", p.labels[5], {0, 0, 0, 0, 1}},
        {"knee", p.kneeButton, {0, 0, 0, 0, 1}},
        {"range", p.rangeButton, {0, 0, 0, 0, 1}},
        {"hold", p.holdButton, {0, 0, 0, 0, 1}},
        {"lookahead", p.lookaheadButton, {0, 0, 0, 0, 1}},
        {"lookahead switch", p.lookaheadSwitch, {0, 0, 0, 0, 1}},
        {"label 6", p.labels[6], {0, 0, 0, 0, 1}},
        {"label 7", p.labels[7], {0, 0, 0, 0, 1}},
        {"label 8", p.labels[8], {0, 0, 0, 0, 1}},
        {"gain-reduction meter", p.reductionMeter, {1, 1, 1, 1, 1}},
        {"output meter", p.outputMeter, {0, 1, 1, 1, 1}},
        {"ring meter", p.ringMeter, {1, 1, 1, 1, 1}},
        {"colour strip", p.colourStrip, {1, 1, 1, 0, 0}},
    };
    for (int n = 0; n < 5; ++n) {
        showLayout(n);
        for (const Row& r : rows) {
            // A control can be hidden either by its flag or by fading to zero alpha, so both are
            // tested. This relies on showLayout having let the fades finish, since a control
            // halfway through fading out would still count as shown.
            const bool shown = r.control->visible.get() && r.control->Control::alpha.get() > 0;
            EXPECT_EQ(shown, r.shown[n]) << r.name << " in layout " << n;
        }
        // The history's left edge fades exactly while the strip is hidden.
        EXPECT_EQ(p.historyFade->isEdgeVisible(FadeOverlay::edgeLeft), n >= 3) << n;
    }
    // The small look with its icon in layout 0 only.
    showLayout(0);
    EXPECT_EQ(p.thresholdKnob->currentStyle(), p.smallArcLook);
    EXPECT_FALSE(p.thresholdKnob->centreImage.get().pixelBounds().isEmpty());
    showLayout(1);
    EXPECT_EQ(p.thresholdKnob->currentStyle(), p.largeArcLook);
    EXPECT_TRUE(p.thresholdKnob->centreImage.get().pixelBounds().isEmpty());
}

BasicPoint<float> centreOf(const Control* control)
{
    const BasicRect<float> b = control->bounds.get();
    return {(b.left + b.right) / 2, (b.top + b.bottom) / 2};
}

// A macro rather than a function, so a failure reports the line of the calling test and the
// control's expression. The loop wrapper makes it behave as one statement.
#define EXPECT_CENTRE(control, ex, ey)                                                                                  \
    do {                                                                                                              \
        const BasicPoint<float> at = centreOf(control);                                                               \
        EXPECT_NEAR(at.x, (ex), 0.01f) << #control;                                                                    \
        EXPECT_NEAR(at.y, (ey), 0.01f) << #control;                                                                    \
    } while (false)

// Expected positions are rebuilt from the panel's size and insets, with a different value on each
// side so that mixing two of them up shows. Horizontal positions start from the left inset, while
// vertical ones use the full height, insets included.
TEST_F(PanelTest, CentresForEachRowRule)
{
    ASSERT_NE(panel, nullptr);
    QuellixInstanceInterfaceControl& p = c();
    const BasicRect<float> insets{20, 4, 26, 6};
    const float L = insets.left;

    showLayout(0, insets);
    // The height is 70 + 4 + 6 = 80, so the threshold knob is expected at 62.5, 40 and the wet
    // gain knob at 102.5, 35.
    float H = p.height();
    EXPECT_CENTRE(p.thresholdKnob, L + 42.5f, H / 2);
    EXPECT_CENTRE(p.ringMeter, L + 42.5f, H / 2);
    EXPECT_CENTRE(p.wetGainKnob, L + 82.5f, H / 2 - 5);
    EXPECT_CENTRE(p.autoGainToggle, L + 82.5f + 21, H / 2 + 8.5f);

    showLayout(2, insets);
    H = p.height();
    const float y1 = H / 2 - 19;
    EXPECT_CENTRE(p.ratioKnob, L + 120.5f, y1);
    EXPECT_CENTRE(p.styleSelector, L + (59.5f + 120.5f) / 2, y1 + 60);
    EXPECT_NEAR(p.characterButton->bounds.get().left, p.styleSelector->bounds.get().right - 3, 0.01f);
    EXPECT_NEAR(centreOf(p.characterButton).y, y1 + 60, 0.01f);

    showLayout(3, insets);
    H = p.height();
    const float W = p.width();
    // From layout 3 on, the row of controls is shifted to sit in the free width. At a width of 600
    // this is (600 - 20 - 26 - 477) / 2 + 15 = 53.5. The width does not change afterwards, so the
    // same shift serves layout 4 below.
    const float s = (W - L - insets.right - 477) / 2 + 15;
    EXPECT_CENTRE(p.thresholdKnob, L + 59.5f + s, H - 52);
    EXPECT_CENTRE(p.releaseKnob, L + 329.5f + s, H - 52);
    EXPECT_CENTRE(p.autoReleaseToggle, L + 329.5f + s + 25, H - 52 + 21.5f);

    showLayout(4, insets);
    H = p.height();
    // Both rows drift upwards as the panel grows past a height of 200, where the last terms
    // vanish. At 230 the upper row is at 144 - 3.75 = 140.25 and the lower one at 201.5 - 3 =
    // 198.5.
    const float y4 = H - 86 - (H - 200) * 0.125f;
    const float y2 = H - 86 + 57.5f - (H - 200) * 0.1f;
    EXPECT_CENTRE(p.wetGainKnob, L + 382.5f + s, y4 - 8);
    EXPECT_CENTRE(p.dryGainKnob, L + 382.5f + s, y4 + 48);
    EXPECT_CENTRE(p.kneeButton, L + 59.5f + s, y2);
    EXPECT_CENTRE(p.lookaheadSwitch, L + 266.5f + s, y2 + 14.5f);
    EXPECT_NEAR(centreOf(p.labels[6]).x, L + 59.5f + s, 0.01f);
    EXPECT_NEAR(p.labels[6]->bounds.get().top, y2, 0.01f);
    EXPECT_NEAR(p.labels[0]->bounds.get().top, y4 + 34, 0.01f);
    EXPECT_NEAR(p.labels[4]->bounds.get().top, y4 + 16, 0.01f);
}

TEST_F(PanelTest, MetersAndHistoryShareOneScale)
{
    ASSERT_NE(panel, nullptr);
    QuellixInstanceInterfaceControl& p = c();
    const BasicRect<float> insets{20, 4, 26, 6};
    showLayout(4, insets);
    const float W = p.width(), H = p.height();
    const BasicRect<float> gr = p.reductionMeter->bounds.get();
    EXPECT_FLOAT_EQ(gr.left, W - insets.right - 32);
    EXPECT_FLOAT_EQ(gr.top, insets.top + 6);
    EXPECT_FLOAT_EQ(gr.width(), 5);
    EXPECT_FLOAT_EQ(gr.bottom, H - insets.bottom - 2);
    EXPECT_FLOAT_EQ(p.outputMeter->bounds.get().left, gr.left + 7);
    const BasicRect<float> history = p.historyDisplay->bounds.get();
    EXPECT_FLOAT_EQ(history.left, insets.left + 16);
    EXPECT_FLOAT_EQ(history.right, W - 30 - insets.right);
    EXPECT_FLOAT_EQ(history.bottom, H - insets.bottom - 80);
    EXPECT_FLOAT_EQ(p.historyDisplay->pixelsPerSecond.get(), 120.0f);

    // The same dB lands on the same row of the panel in all three.
    for (float db : {0.0f, -12.0f, -60.0f}) {
        const float meterRow = gr.top + p.reductionMeter->valueToPixel(db);
        EXPECT_NEAR(p.outputMeter->bounds.get().top + p.outputMeter->valueToPixel(db), meterRow, 0.001f) << db;
        EXPECT_NEAR(history.top + p.historyDisplay->valueToPixel(db), meterRow, 0.001f) << db;
    }
    EXPECT_NEAR(gr.top + p.reductionMeter->valueToPixel(-60.0f), gr.bottom - 4, 0.001f);

    showLayout(0, insets);
    EXPECT_FLOAT_EQ(p.reductionMeter->bounds.get().left, p.width() - insets.right - 25);
    EXPECT_FLOAT_EQ(p.historyDisplay->pixelsPerSecond.get(), 60.0f);
    EXPECT_FLOAT_EQ(p.colourStrip->width(), 100.0f);
}

// Layout 2 is used because the strip is hidden from layout 3 on. The stops' opacity depends on the
// instance colour's alpha: at zero all four are fully transparent, and at full alpha they run 255,
// 210, 210, 0, so the strip fades out at its end.
TEST_F(PanelTest, ColourStripGradient)
{
    ASSERT_NE(panel, nullptr);
    showLayout(2);
    panel->setInstanceColor(Color{30, 120, 200, 0});
    const Gradient& clear = c().colourStrip->gradient.get();
    ASSERT_EQ(clear.stopCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(clear.stopColour(i).a, 0) << i;

    panel->setInstanceColor(Color{30, 120, 200, 255});
    const Gradient& g = c().colourStrip->gradient.get();
    ASSERT_EQ(g.stopCount(), 4);
    EXPECT_EQ(g.stopColour(0), (Color{30, 120, 200, 255}));
    EXPECT_EQ(g.stopColour(1), (Color{30, 120, 200, 210}));
    EXPECT_EQ(g.stopColour(2), (Color{30, 120, 200, 210}));
    EXPECT_EQ(g.stopColour(3), (Color{30, 120, 200, 0}));
    EXPECT_FLOAT_EQ(g.stopPosition(1), 20.0f / 160.0f);
    EXPECT_FLOAT_EQ(g.stopPosition(2), 0.6f);
    // The history's fade takes the colour too.
    EXPECT_EQ(c().historyFade->colour.get(), (Color{30, 120, 200, 255}));
}

// Command 2 reports whether it had an open character panel to close, so a second call returns
// false. Command 3 also closes its popup but returns false regardless, so its result cannot be
// used to tell whether anything was closed.
TEST_F(PanelTest, PanelCommandsCloseThePopups)
{
    ASSERT_NE(panel, nullptr);
    showLayout(4);
    EXPECT_FALSE(panel->panelCommand(2));
    c().characterButton->checked = true;
    ASSERT_TRUE(c().characterPanelOpen());
    EXPECT_TRUE(panel->panelCommand(2));
    EXPECT_FALSE(c().characterPanelOpen());
    EXPECT_FALSE(panel->panelCommand(2));

    c().outputButton->checked = true;
    EXPECT_FALSE(panel->panelCommand(3));
    EXPECT_FALSE(c().outputButton->checked.get());
    EXPECT_FALSE(panel->panelCommand(7));
}

TEST_F(PanelTest, SmallLayoutsCloseTheCharacterPanel)
{
    ASSERT_NE(panel, nullptr);
    showLayout(3);
    // Layout 3 still shows the character button, but layout 1 hides it, so an open popup would be
    // left without its button.
    c().characterButton->checked = true;
    showLayout(1);
    EXPECT_FALSE(c().characterPanelOpen());
}

TEST_F(PanelTest, CharacterPanelOpensBelowOrAboveTheButton)
{
    ASSERT_NE(panel, nullptr);
    QuellixInstanceInterfaceControl& p = c();
    auto* characterPanel = p.characterPanel;
    // Overlay layer 1: after the panel control, before the marker.
    auto& root = dynamic_cast<QuellixInstanceInterface&>(*panel).rootControl();
    const auto& children = root.childList();
    const auto at = std::find(children.begin(), children.end(), characterPanel);
    const auto marker = std::find(children.begin(), children.end(), root.marker);
    // A popup that is not a child of the root gives the end position here, which also fails the
    // comparison.
    EXPECT_LT(at - children.begin(), marker - children.begin());

    // The tall window leaves plenty of room below the button, so the popup opens downwards and
    // overlaps the button by 2.
    panel->setSize(640, 1000);
    showLayout(3);
    const BasicPoint<float> button = p.characterButton->toWindow({0, 0});
    EXPECT_EQ(characterPanel->direction.get(), directionBottom);
    EXPECT_NEAR(characterPanel->bounds.get().top, button.y + p.characterButton->height() - 2, 0.01f);
    EXPECT_NEAR(centreOf(characterPanel).x, button.x + p.characterButton->width() / 2, 0.01f);

    // No room below the button: above it.
    panel->setSize(640, button.y + p.characterButton->height() + 20);
    showLayout(4);
    showLayout(3);
    EXPECT_EQ(characterPanel->direction.get(), directionTop);
    EXPECT_NEAR(characterPanel->bounds.get().top, button.y - characterPanel->height() + 6, 0.01f);
}

TEST_F(PanelTest, RingMeterTakesItsImageSize)
{
    ASSERT_NE(panel, nullptr);
    CircularLevelMeterDisplay* ring = c().ringMeter;
    for (int n : {0, 4}) {
        showLayout(n);
        const Bitmap& image = ring->ringImage.get();
        EXPECT_FLOAT_EQ(ring->width(), image.logicalWidth()) << n;
        EXPECT_FLOAT_EQ(ring->height(), image.logicalHeight()) << n;
        // The mask covers half the ring, with an odd height rounded up: a height of 35 gives 18
        // and one of 45 gives 23.
        EXPECT_FLOAT_EQ(ring->mask->logicalWidth(), std::trunc((ring->height() + 1) / 2)) << n;
        EXPECT_EQ(ring->maskAngle, -1.0f);
    }
    showLayout(0);
    const float small = ring->width();
    showLayout(4);
    EXPECT_GT(ring->width(), small);
}

TEST_F(PanelTest, CharacterParametersReachTheButton)
{
    ASSERT_NE(panel, nullptr);
    setParameter(P::paramCharacter, 0.0f);
    EXPECT_EQ(c().characterButton->contentAlpha.get(), 128);
    setParameter(P::paramCharacter, 2.0f);
    EXPECT_EQ(c().characterButton->contentAlpha.get(), 255);
}

TEST_F(PanelTest, StyleSelectorShowsTheStyleAndSurvivesAClick)
{
    ASSERT_NE(panel, nullptr);
    showLayout(4);
    setParameter(P::paramStyle, 3.0f);
    SelectButton* selector = c().styleSelector;
    // The selector's value counts from its own minimum, so the minimum is taken off before
    // comparing with the style number.
    EXPECT_EQ(selector->value.get() - selector->minimum.get(), 3);
    const BasicPoint<float> at = selector->toWindow({selector->width() / 2, selector->height() / 2});
    // The codes follow a click in order: move to the spot, press, release. The click must not
    // write a different style back to the parameter.
    panel->mouseEvent(1, 0, at, 0);
    panel->mouseEvent(0, 0, at, 0);
    panel->mouseEvent(2, 0, at, 0);
    panel->idle();
    EXPECT_EQ(std::lround(parameter(P::paramStyle).value()), 3);
}

TEST_F(PanelTest, ControlsAlphaIgnoresTheLayout)
{
    ASSERT_NE(panel, nullptr);
    panel->setControlsOpacity(0.5f);
    showLayout(0);
    // Half of 255 is 127.5, which is cut down to 127.
    EXPECT_EQ(c().controlsAlpha(), 127);
    showLayout(4);
    EXPECT_EQ(c().controlsAlpha(), 127);
}

// A drag through the host's mouse events, Alt held.
void altDrag(IGenericPluginInstanceInterface* panel, BasicPoint<float> at, float dy)
{
    panel->mouseEvent(1, 0, at, modAlt);
    panel->mouseEvent(0, 0, at, modAlt);
    for (int i = 1; i <= 4; ++i)
        panel->mouseEvent(1, 0, {at.x, at.y + dy * float(i) / 4}, modAlt);
    panel->mouseEvent(2, 0, {at.x, at.y + dy}, modAlt);
}

TEST_F(PanelTest, AltDragOfWetGainMirrorsDryGain)
{
    ASSERT_NE(panel, nullptr);
    showLayout(4);
    AbstractPluginParameter& wet = parameter(P::paramWetGain);
    AbstractPluginParameter& dry = parameter(P::paramDryGain);
    // Dry gain must have room to fall by as much as wet gain rises, because stopping at the end of
    // its range would break the mirror.
    setParameter(P::paramDryGain, dry.denormalise(0.3f));
    const float wet0 = wet.normalise(wet.value()), dry0 = dry.normalise(dry.value());
    altDrag(panel, c().wetGainKnob->toWindow({c().wetGainKnob->width() / 2, c().wetGainKnob->height() / 2}), -30);
    const float wet1 = wet.normalise(wet.value()), dry1 = dry.normalise(dry.value());
    // Guards the next check: if the drag moved nothing, both differences would be zero and the
    // mirror test would pass without proving anything.
    ASSERT_GT(wet1, wet0 + 0.01f);
    EXPECT_NEAR(dry1 - dry0, -(wet1 - wet0), 0.002f);

    // Without Alt only wet gain moves.
    const BasicPoint<float> at = c().wetGainKnob->toWindow({c().wetGainKnob->width() / 2, 2});
    panel->mouseEvent(0, 0, at, 0);
    panel->mouseEvent(1, 0, {at.x, at.y - 10}, 0);
    panel->mouseEvent(2, 0, {at.x, at.y - 10}, 0);
    EXPECT_EQ(dry.normalise(dry.value()), dry1);
}

TEST_F(PanelTest, AltDragOfInputLevelMovesOutputLevelOppositely)
{
    ASSERT_NE(panel, nullptr);
    showLayout(4);
    // The level knobs belong to the popup opened by this button, so it is opened and left to
    // settle before the drag.
    c().outputButton->checked = true;
    settle();
    AbstractPluginParameter& input = parameter(P::paramInputLevel);
    AbstractPluginParameter& output = parameter(P::paramOutputLevel);
    const float in0 = input.normalise(input.value()), out0 = output.normalise(output.value());
    // Bindings are indexed by parameter number, which finds the knob without a named member for
    // it. The cast gives null if another kind of control is bound there.
    auto* knob = dynamic_cast<Knob*>(dynamic_cast<QuellixInstanceInterface&>(*panel)
                                         .bindings[std::size_t(P::paramInputLevel)]
                                         .control);
    ASSERT_NE(knob, nullptr);
    altDrag(panel, knob->toWindow({knob->width() / 2, knob->height() / 2}), -20);
    const float in1 = input.normalise(input.value()), out1 = output.normalise(output.value());
    ASSERT_GT(in1, in0 + 0.005f);
    EXPECT_NEAR(out1 - out0, -(in1 - in0), 0.002f);
}

// The fixture's own panel was created while all images were present, so a second editor on a fresh
// host is requested after one image is hidden. Creation has to fail as a whole with null rather
// than return a panel that lacks a meter image.
TEST_F(PanelTest, MissingImageGivesNoPanel)
{
    ScopedMissingResource missing("LevelMeterInstance.png");
    TestInstancePanelHost otherHost;
    EXPECT_EQ(plugin.createEditor(&otherHost), nullptr);
}

} // namespace
} // namespace gui::test
