// The About box and the A/B button with the platform's real text, saved as
// pictures so a person can look at them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/version_info.h"
#include "editor/ab_button.h"
#include "editor/control_factory.h"
#include "editor/generic_dialog.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/bitmap.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/x11/windows_text.h"
#include "support/gui/picture.h"
#include "support/gui/recording_plugin_adapter.h"
#include "support/gui/scoped_image_resource.h"

namespace {

using gui::Color;

// createText dereferences ui, which stays null until realTextWindow fills it in, so no text may be
// created before that.
struct RealTextDelegate : gui::UserInterface::PlatformDelegate
{
    gui::Text* createText() override { return new gui::WindowsText(ui->deviceBacking); }
    gui::UserInterface* ui = nullptr;
};

// The interface takes ownership of the delegate in its constructor, but the delegate needs the
// finished interface. The raw pointer is therefore saved before the move, and ui is set right
// after construction.
gui::OffscreenInterface* realTextWindow(float w, float h, float scale = 1.0f)
{
    auto d = std::make_unique<RealTextDelegate>();
    RealTextDelegate* delegate = d.get();
    auto* ui = new gui::OffscreenInterface(w, h, scale, nullptr, std::this_thread::get_id(), std::move(d));
    delegate->ui = ui;
    return ui;
}

void whiteText(gui::Label* l)
{
    l->lineText(0).colour = Color{235, 238, 245, 255};
}

// Besides saving the picture, the test checks that the bitness label starts 6 units after the
// version label ends, which depends on the measured width of real text.
TEST(DialogPictures, AboutBox)
{
    gui::test::ScopedImageResource picture{"DialogGeneric.png", 440, 220, gui::test::ScopedImageResource::Pattern::solid,
                                           false, Color{36, 40, 52, 255}};
    gui::test::RecordingPluginAdapter host;
    gui::OffscreenInterface* ui = realTextWindow(600, 360);
    GenericPluginInterfaceBase editor(ui, &host.plugin());
    ui->rootRef().backgroundColor = Color{90, 96, 110, 255};
    auto* style = new GenericDialog::Style(*ui);
    style->backgroundImageName = "DialogGeneric.png";
    style->labelOrigin = gui::BasicPoint<float>{124, 29};
    VersionInfo version{"Quellix"};
    auto* about = new AboutDialog(&editor, style, version, AboutDialog::Info{});
    // The dialog's labels are children of its background image, and children of other types are
    // passed over.
    for (gui::Control* c : about->backgroundImage->childList())
        if (auto* l = dynamic_cast<gui::Label*>(c))
            whiteText(l);
    ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath("about_box")));
    EXPECT_NEAR(about->bitnessLabel->bounds.get().left - about->versionLabel->bounds.get().right, 6.0f, 0.01f);
}

// Both states stand side by side in one picture, drawn at scale 4 so that the small text can be
// judged.
TEST(DialogPictures, ABButtonStates)
{
    gui::test::RecordingPluginAdapter host;
    gui::OffscreenInterface* ui = realTextWindow(120, 40, 4.0f);
    GenericPluginInterfaceBase editor(ui, &host.plugin());
    ui->rootRef().backgroundColor = Color{30, 32, 40, 255};
    ControlFactory factory;
    factory.owner = &editor;
    factory.base = &ui->rootRef();
    factory.setParent(nullptr);
    for (int state : {0, 1}) {
        ABButton* b = factory.addABButton(nullptr);
        b->segment(0)->colour = Color{250, 250, 250, 255};
        b->segment(0)->size = 14;
        // State 0 covers x 10 to 50 and state 1 covers 60 to 100, so they do not overlap and fit
        // the width of 120.
        b->setBounds(10.0f + 50.0f * state, 8, 40, 24);
        b->compareState = state;
    }
    ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath("ab_button_states")));
}

} // namespace
