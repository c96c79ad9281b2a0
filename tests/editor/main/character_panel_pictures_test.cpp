// The character panel and its button with the product's artwork and the
// platform's real text, saved at 1x and 2x so a person can look at them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "editor/generic_plugin_interface_base.h"
#include "editor/main/character_button.h"
#include "editor/main/character_panel.h"
#include "editor/main/character_style_selector.h"
#include "gui/core/bitmap.h"
#include "gui/core/root_control.h"
#include "plugin/parameters/quellix_parameters.h"
#include "support/gui/picture.h"
#include "support/gui/real_text_window.h"
#include "support/gui/recording_plugin_adapter.h"

namespace {

using gui::Color;
using P = QuellixParameters;

// The inherited constructors come from the first base, which takes the window and the plugin; the
// second base is default constructed and brings the panel type, the image indexes and the look
// constants used below.
struct ProductEditor : GenericPluginInterfaceBase, QuellixInterfaceBase
{
    using GenericPluginInterfaceBase::GenericPluginInterfaceBase;
};

// Pixels of the rectangle that differ from the backdrop's column at x = plain.
int inkIn(gui::Bitmap& image, gui::BasicRect<float> r, float plain)
{
    int n = 0;
    for (float y = r.top; y < r.bottom; y += 1)
        for (float x = r.left; x < r.right; x += 1)
            if (image.getPixel({x, y}) != image.getPixel({plain, y}))
                ++n;
    return n;
}

// A stand-in for the panel background that the panel's owner supplies:
// appended to the window's image list; its index.
int addBackdrop(gui::UserInterface& ui)
{
    auto* image = new gui::Bitmap(ui.images().backing);
    image->setSize(190, 96);
    image->clear();
    gui::Gradient body;
    body.addStop(Color{43, 51, 62, 255}, 0.0f);
    body.addStop(Color{29, 35, 43, 255}, 1.0f);
    image->fillGradientRect(gui::Rect(0, 0, 190, 96), body, 3, 0.0f, 1.0f);
    image->fillRect(gui::Rect(0, 0, 190, 1), Color{11, 14, 18, 255});
    image->fillRect(gui::Rect(0, 95, 190, 96), Color{11, 14, 18, 255});
    ui.images().images.push_back(image);
    // Read after the push, so size minus one is the new image's index; inserting an image in front
    // of it later would make the index stale.
    return int(ui.images().images.size()) - 1;
}

TEST(CharacterPanelPictures, PanelStatesWithRealText)
{
    // Four passes, each with a window, editor and panel of its own, because the scale is fixed
    // when the window is made.
    for (int character : {1, 0})
        for (float scale : {1.0f, 2.0f}) {
            gui::test::RecordingPluginAdapter host;
            // release() ends the smart pointer's hold and the raw window goes to the editor's
            // constructor. The adapter is declared before the editor, so it is destroyed after it.
            gui::OffscreenInterface* ui = testsupport::makeRealTextWindow(300, 150, scale).release();
            ProductEditor editor(ui, &host.plugin());
            editor.loadSkin();
            ui->rootRef().backgroundColor = Color{36, 43, 53, 255};

            auto* panel = new QuellixInterfaceBase::CharacterPanel(editor, &host.plugin());
            panel->parent = &ui->rootRef();
            panel->setPosition(10, 40);
            auto* button = new CharacterButton(*ui, editor.buttonLook(QuellixInterfaceBase::characterTypeLook));
            button->parent = &ui->rootRef();
            button->setBounds(20, 10, 32, 20);
            button->setPopup(panel);
            button->items[0] = {panel->typeSelector, gui::BasicRect<float>()};
            button->overlayIcon.setIndex(QuellixInterfaceBase::iconCharacterOnMax);
            panel->characterButton = button;
            // Set before layout(), which chooses the panel's image from this index.
            panel->backgroundIndex = addBackdrop(*ui);
            panel->layout();

            host.plugin().parameter(P::paramCharacter)->setValue(float(character), GenericPlugin::fromHost);
            host.plugin().parameter(P::paramCharacterDrive)->setValue(6.0f, GenericPlugin::fromHost);
            host.plugin().parameter(P::paramCharacterRouting)->setValue(1.0f, GenericPlugin::fromHost);
            editor.refreshAll();
            panel->animateOpen(-1);
            // Checking the button opens its popup, so it comes after the parameters and
            // animateOpen(-1) have settled what the panel shows.
            button->checked = true;
            ASSERT_EQ(panel->alpha.get(), 255);

            const std::string name = std::string("character_panel_") + (character != 0 ? "tube" : "off")
                + (scale == 1.0f ? "" : "_2x");
            ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
            gui::Bitmap& shot = ui->backBuffer();
            // Title, selector texts, drive bar and routing symbol all carry ink.
            const float plain = 10 + 5;
            EXPECT_TRUE(panel->typeSelector->isShowing());
            // Rectangles are the panel's corner (10, 40) plus a place inside it. Coordinates are
            // logical, so the same rectangle gives 62 x 9 = 558 samples at 1x and at 2x, and one
            // threshold serves both.
            EXPECT_GT(inkIn(shot, {10 + 64, 40 + 17, 10 + 126, 40 + 26}, plain), 20);
            EXPECT_GT(inkIn(shot, {10 + 20, 40 + 37, 10 + 170, 40 + 52}, plain), 60);
            EXPECT_GT(inkIn(shot, {10 + 18, 40 + 63, 10 + 100, 40 + 73}, plain), 20);
            EXPECT_GT(inkIn(shot, {10 + 116, 40 + 66, 10 + 172, 40 + 80}, plain), 20);
        }
}

} // namespace
