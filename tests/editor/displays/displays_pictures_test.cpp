// Readouts with the platform's real text, the circular meter over a drawn
// ring and the frequency grid, saved as pictures at 1x and 2x so a person can
// look at them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "dsp/meters/level_source.h"
#include "editor/displays/circular_level_meter_display.h"
#include "editor/displays/frequency_display.h"
#include "editor/displays/level_meter_label.h"
#include "gui/controls/label.h"
#include "gui/core/bitmap.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "support/gui/picture.h"
#include "support/gui/real_text_window.h"
#include "support/gui/scoped_image_resource.h"

namespace {

using gui::Color;

// Gives the same value whatever is asked for, current level or held peak, so a readout needs no
// history to show it.
struct FixedSource : ILevelSource
{
    explicit FixedSource(float v) : value(v) {}
    Detection detection() override { return maximumType; }
    float level(Info) override { return value; }
    void resetPeak() override {}
    void resetClip() override {}
    float value;
};

const Color panel{28, 32, 40, 255};

TEST(DisplaysPictures, ReadoutsRingAndGrid)
{
    for (float scale : {1.0f, 2.0f}) {
        // Each pass builds a window of its own, so the root, the controls and the back buffer are
        // made anew and none is carried from 1x to 2x.
        const auto window = testsupport::makeRealTextWindow(420, 210, scale);
        gui::OffscreenInterface& ui = *window;
        gui::RootControl& root = ui.rootRef();

        auto* back = new gui::Label(ui);
        back->autoSize = false;
        back->backgroundColour = panel;
        back->parent = &root;
        back->setBounds(0, 0, 420, 210);

        // Readouts: normal, warning, over, silence, reduction and a gradient one.
        const float values[] = {-12.34f, -3.45f, 1.2f, -180.0f, -6.07f, -0.5f};
        // Static, so the sources outlive the labels that hold pointers to them; the values are
        // written again in each pass.
        static FixedSource sources[6] = {FixedSource(0), FixedSource(0), FixedSource(0),
                                         FixedSource(0), FixedSource(0), FixedSource(0)};
        for (int i = 0; i < 6; ++i) {
            sources[i].value = values[i];
            auto* l = new LevelPeakLabel(ui, nullptr);
            l->lineText(0).size = 13;
            l->lineText(0).bold = true;
            l->warningLevel = -6.0f;
            l->alignment = gui::alignCentre;
            l->minimumWidth = 56;
            if (i == 4)
                l->levelInterpretation = levelInterpretationReduction;
            if (i == 5)
                l->colourRange = 2.0f;
            l->source = &sources[i];
            // No animator steps this label, so its text is brought up to date by hand, after the
            // source and the settings it depends on are in place.
            l->refreshText();
            l->parent = &root;
            l->setPosition(10.0f + 66.0f * float(i), 10.0f);
        }

        // A ring 6 pixels wide around the middle of an 81 x 81 picture, open
        // 30 degrees either side of straight down.
        gui::test::ScopedImageResource ring{"PictureRing.png", 81, 81};
        auto addMeter = [&](float level, float x, float y) {
            auto* meter = new CircularLevelMeterDisplay(ui, nullptr);
            meter->ringImage.load("PictureRing.png");
            gui::Bitmap& picture = meter->ringImage.get();
            // Cleared first, since blending adds to whatever the picture already holds.
            picture.clear();
            for (int py = 0; py < picture.pixelHeight(); ++py)
                for (int px = 0; px < picture.pixelWidth(); ++px) {
                    // The loops run over device pixels, the geometry over logical units from the
                    // centre: at 2x, px 0 gives 0.25 - 40.5 = -40.25.
                    const float u = (float(px) + 0.5f) / scale - 40.5f, v = (float(py) + 0.5f) / scale - 40.5f;
                    const float r = std::hypot(u, v);
                    // 0.57735 is the tangent of 30 degrees, and v grows downwards, so this cuts
                    // out the part that the meter's 300 degree sweep leaves open.
                    const bool gap = v > 0.0f && std::fabs(u) < v * 0.57735f;
                    if (r >= 32.0f && r <= 38.0f && !gap)
                        picture.blendPixel({u + 40.5f, v + 40.5f}, Color{255, 150, 30, 255});
                }
            meter->setSize(81, 81);
            meter->mask->setSize(41, 41);
            // A negative angle cannot match a real one, so the first paint draws the mask just
            // sized.
            meter->maskAngle = -1.0f;
            meter->level = level;
            meter->parent = &root;
            meter->setPosition(x, y);
        };
        // -21 gives 30 + 300 * 39 / 60 = 225 degrees clockwise from the bottom, halfway through
        // the upper right quadrant; -5 gives 305, which reaches into the lower right.
        addMeter(-21.0f, 10, 40);
        addMeter(-5.0f, 10, 125);

        auto* grid = new FrequencyDisplay(ui);
        grid->parent = &root;
        grid->setBounds(110, 50, 300, 150);
        grid->inset = 4.0f;
        grid->gridBottomInset = 10.0f;
        grid->gridColour = Color{200, 210, 230, 100};

        const std::string name = std::string("displays_real_text") + (scale == 1.0f ? "" : "_2x");
        ASSERT_TRUE(ui.saveScreenshot(testsupport::picturePath(name)));
        // Nothing before the screenshot asks for drawing, so the buffer is read after it.
        gui::Bitmap& b = ui.backBuffer();
        EXPECT_EQ(b.pixelWidth(), static_cast<int>(420 * scale));
        // The first meter: the ring lit on the left, not on the lower right.
        EXPECT_NE(b.getPixel({10.0f + 40.5f - 35.0f, 40.0f + 40.5f}), panel);
        EXPECT_EQ(b.getPixel({10.0f + 40.5f + 35.0f, 40.0f + 60.0f}), panel);
    }
}

} // namespace
