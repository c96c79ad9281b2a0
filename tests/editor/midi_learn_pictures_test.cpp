// The MIDI learn overlay with its real pictures and the platform's real
// text, saved at 1x and 2x so a person can look at it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "editor/generic_plugin_interface.h"
#include "editor/midi_learn_controller.h"
#include "gui/controls/image.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "plugin/midi/controller_mapping.h"
#include "support/gui/picture.h"
#include "support/gui/real_text_window.h"
#include "support/gui/recording_plugin_adapter.h"

namespace gui::test {
namespace {

struct NoHost : GenericPluginInterface::InterfaceListener
{
    bool request(std::int32_t) override { return false; }
    bool resizeWindow(std::int32_t, std::int32_t) override { return false; }
};

// Saves two pictures of the overlay at the given scale, one with badges and one with a selected
// target. It returns void because the ASSERT below leaves the function on failure.
void picture(float scale, const std::string& name)
{
    RecordingPluginAdapter host;
    NoHost listener;
    auto window = testsupport::makeRealTextWindow(840, 520, scale);
    // Taken before release() hands the window to the editor, and valid for as long as the editor
    // lives.
    OffscreenInterface& ui = *window;
    auto editor = std::make_unique<GenericPluginInterface>(window.release(), &host.plugin(), &listener, "");
    ui.setBackgroundImage("Background.png");
    ControllerMapping& map = *host.plugin().globalControllerMapping();
    map.clearAll();
    const Color faces[] = {{70, 120, 190, 255}, {190, 120, 70, 255}, {90, 160, 110, 255}, {150, 90, 170, 255}};
    ValueControl* controls[4];
    for (int i = 0; i < 4; ++i) {
        auto* c = new ValueControl(ui);
        c->parent = &ui.rootRef();
        c->backgroundColor = faces[i];
        // Three controls stand in a row at x 120, 300 and 480. The fourth goes into the bottom
        // right corner, ending at (838, 518) in the 840 x 520 window, to show a badge close to
        // both edges.
        c->setBounds(i == 3 ? 790.0f : 120.0f + 180.0f * float(i), i == 3 ? 470.0f : 160.0f, 48, 48);
        editor->bindControl(host.plugin().parameter(i + 1), c);
        controls[i] = c;
    }
    // Parameter 3 gets no controller, so the picture also has a bound control without a badge.
    map.assign(7, 1);
    map.assign(74, 2);
    map.assign(11, 4);
    auto* overlay = new MidiLearnController(*editor, nullptr, nullptr, "MidiLearnLabel.png",
                                            "MidiLearnLabelBackground.png");
    overlay->header().text().size = 13;
    overlay->header().text().colour = Color{30, 36, 48, 255};
    overlay->badgeLabel().size = 11;
    overlay->show();
    ASSERT_FALSE(overlay->badge().pixelWidth() == 0) << "the badge picture is embedded";

    ui.render();
    EXPECT_TRUE(testsupport::savePicture(ui.backBuffer(), name + "_badges"));
    // With four targets numbered from the last parameter down, index 4 - 2 = 2 is parameter 2,
    // which has controller 74.
    overlay->selectTarget(overlay->parameterTargets() - 2);
    ui.render();
    EXPECT_TRUE(testsupport::savePicture(ui.backBuffer(), name + "_selected"));
    (void)controls;
    map.clearAll();
    editor.reset();
}

// The names have to differ, since each run adds the same two endings and would otherwise overwrite
// the other's pictures.
TEST(MidiLearnPictures, OneX) { picture(1.0f, "midi_learn_real"); }
TEST(MidiLearnPictures, TwoX) { picture(2.0f, "midi_learn_real_2x"); }

} // namespace
} // namespace gui::test
