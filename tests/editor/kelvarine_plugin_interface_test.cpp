/*
 * Checks the frame around a product editor: top and bottom bars, corner buttons, help hint, MIDI
 * learn overlay, dialog look and background. A small product editor builds the bars on an
 * offscreen interface, and the fixture can throw it away and open another at a different size or
 * scale or with a picture replaced. Tests read positions and parents again after a resize, because
 * buttons move between the bars and the window corners with the width. Further tests check that
 * the named images exist at both scales with the sizes the layout sums assume, and save rendered
 * frames as pictures.
 */
#include "editor/kelvarine_plugin_interface.h"

#include <gtest/gtest.h>

#include "editor/editor_test_helpers.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/channel_layout.h"
#include "editor/kelvarine_plugin_interface_base.h"
#include "editor/midi_learn_controller.h"
#include "gui/controls/label.h"
#include "gui/controls/light.h"
#include "gui/core/bitmap.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "gui/x11/windows_text.h"
#include "interface_fixture.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "plugin/editor_layout.h"
#include "plugin/state/plugin_settings.h"
#include "support/gui/picture.h"
#include "support/gui/scoped_image_resource.h"

namespace gui::test {
namespace {

// A product editor in the order the frame expects: its first panels with the
// bottom bar and the resize button, the top bar, the rest of the window
// (two linked knob sets here), then finishOpen.
struct ProductEditor : KelvarinePluginInterface, KelvarinePluginInterfaceBase
{
    ProductEditor(UserInterface* ui, GenericPlugin* plugin, InterfaceListener* listener)
        : KelvarinePluginInterface(ui, plugin, listener)
    {
        // Set before the build calls, so it is already in place when the bars are made.
        frameFlags = 3;
        loadKnobSkin();
        buildBottomBar();
        buildResizeButton();
        buildTopBar();
        factory.setParent(nullptr);
        // The slots follow the order of addKnobPair's arguments, gain then pan, dry before wet. A
        // name that the plugin lacks leaves its slot null.
        AbstractPluginParameter* p[4] = {};
        const char* names[4] = {"Dry Gain", "Dry Pan", "Wet Gain", "Wet Pan"};
        for (int i = 0; i < plugin->parameterCount(); ++i)
            for (int k = 0; k < 4; ++k)
                if (plugin->parameter(i)->name() == names[k])
                    p[k] = plugin->parameter(i);
        addKnobPair(factory, 420, 330, 420, 252, p[0], p[1], p[2], p[3], nullptr, 0, {}, 1, {});
        finishOpen();
    }
};

// The kit's platform with the real fonts, for pictures a person looks at.
struct FrameTest : ::testing::Test
{
    // Host and listener are declared before the editor and so outlive it, as it is given their
    // addresses.
    EchoingHost host;
    NoListener listener;
    OffscreenInterface* ui = nullptr; // owned by the editor
    std::unique_ptr<ProductEditor> editor;

    FrameTest() { open(840, 520); }
    ~FrameTest() override { editor.reset(); }

    // Builds a fresh editor. Pictures are read while it is built, so a test that swaps or hides
    // one must do that first and then call this. Pointers and references into the earlier editor
    // or its interface are dead afterwards.
    void open(float w, float h, float scale = 1.0f, bool realText = false)
    {
        // The old editor goes first and takes the interface it owns with it, so two editors are
        // not attached to the plugin at once.
        editor.reset();
        std::unique_ptr<HeadlessPlatformDelegate> platform =
            realText ? std::make_unique<RealTextPlatform>() : std::make_unique<HeadlessPlatformDelegate>();
        // The interface takes over the platform, yet the platform also needs a pointer to the
        // interface. Keeping the raw pointer before the move lets that link be filled in once the
        // interface exists and before the editor is built on it.
        HeadlessPlatformDelegate* delegate = platform.get();
        ui = new OffscreenInterface(w, h, scale, nullptr, std::this_thread::get_id(), std::move(platform));
        delegate->ui = ui;
        editor = std::make_unique<ProductEditor>(ui, &host.plugin(), &listener);
    }
    // Applies a new window size by hand. The root takes the size first, since the two calls after
    // it are passed no size of their own.
    void resize(float w, float h)
    {
        ui->rootRef().setSize(w, h);
        editor->layoutBars();
        editor->windowResized();
    }
    // The enum value is the array index. An entry is null when its button was not built, as
    // happens to FullScreen without its picture.
    Control* bar(GenericPluginInterface::BarControl type) { return editor->barControls[std::size_t(type)]; }
    // Bounds are relative to the parent, so the left edges are summed up the chain; the root has
    // no parent and is not added. A button at 10 in a bar at 395 gives 405.
    static float windowLeft(const Control* c)
    {
        float x = 0;
        for (; c != nullptr && c->parentControl() != nullptr; c = c->parentControl())
            x += c->bounds.get().left;
        return x;
    }
};

TEST_F(FrameTest, TopBarSitsInTheCentredLogoStrip)
{
    ASSERT_NE(editor->logoBarImage, nullptr);
    EXPECT_FLOAT_EQ(editor->logoBarImage->bitmap().logicalWidth(), 1000);
    // Cutting 175 from each side of the 1000-wide picture leaves the 650 that the layout counts
    // with. In an 840 window that strip starts at (840 - 650) / 2 = 95, so the bar, 300 further
    // in, lies at 395 and is 650 - 303 = 347 wide.
    EXPECT_FLOAT_EQ(editor->logoBarImage->minimumOrigin.get().x, -175);
    EXPECT_EQ(editor->topBarLeft, 300);
    EXPECT_FLOAT_EQ(editor->topBar->bounds.get().left, 395);
    EXPECT_FLOAT_EQ(editor->topBar->width(), 347);
    EXPECT_FLOAT_EQ(editor->topBar->bounds.get().top, 9);
    // Unlike the bar, the image control spans the whole window.
    EXPECT_FLOAT_EQ(editor->logoBarImage->width(), 840);
}

TEST_F(FrameTest, BarsAreCentredAndTheCornersHoldTheirButtonsFromTheStripsWidth)
{
    for (const EditorLayout::Size& size : GenericPlugin::editorLayout().sizes) {
        SCOPED_TRACE(size.name);
        const int w = size.width;
        resize(float(w), float(size.height));
        // The logo strip (650 wide here) and the bottom bar (706: the 900
        // strip less its two 110-column ends, plus 26) are centred.
        const BasicRect<float> top = editor->topBar->bounds.get();
        // At 900 wide the bar starts at 125 + 300 = 425. Below 650 the strip can no longer be
        // centred: the offset stops at 0 and the bar shrinks instead, so 600 would give a left of
        // 300 and a width of 297.
        EXPECT_FLOAT_EQ(top.left, float(std::max((w - 650) / 2, 0) + 300));
        EXPECT_FLOAT_EQ(top.width(), float(std::min(w, 650) - 303));
        const BasicRect<float> bottom = editor->bottomBar->bounds.get();
        // At 900 this is (900 - 706) / 2 = 97 with a width of 704. At 680 the offset would be -13,
        // so it is held at 0 and the width becomes 678.
        EXPECT_FLOAT_EQ(bottom.left, float(std::max((w - 706) / 2, 0)));
        EXPECT_FLOAT_EQ(bottom.width(), float(std::min(w, 706) - 2));
        EXPECT_FLOAT_EQ(bottom.bottom, float(size.height));
        // The switch happens at the picture's full width of 900, not at the 706 that the bar uses,
        // and 900 itself already counts as wide enough.
        if (w < 900) {
            // Narrower than the strip: resize in the bar, full screen in the top bar.
            EXPECT_FALSE(editor->cornerImage->visible.get());
            EXPECT_EQ(bar(GenericPluginInterface::Resize)->parentControl(), editor->bottomBar);
            EXPECT_EQ(bar(GenericPluginInterface::FullScreen)->parentControl(), editor->topBar);
            continue;
        }
        // Full screen and resize sit in the window's top-right and bottom-right corners.
        EXPECT_EQ(bar(GenericPluginInterface::FullScreen)->parentControl(), &ui->rootRef());
        // Measured in window coordinates, because the resize button sits inside cornerImage while
        // the full-screen button hangs on the root. At 900 they start at 876 and 878.
        EXPECT_FLOAT_EQ(windowLeft(bar(GenericPluginInterface::FullScreen)), float(w - 24));
        EXPECT_TRUE(editor->cornerImage->visible.get());
        EXPECT_EQ(bar(GenericPluginInterface::Resize)->parentControl(), editor->cornerImage);
        EXPECT_FLOAT_EQ(windowLeft(bar(GenericPluginInterface::Resize)), float(w - 22));
        EXPECT_FLOAT_EQ(editor->cornerImage->bounds.get().bottom, float(size.height));
    }
}

TEST_F(FrameTest, ANarrowWindowKeepsTheResizeButtonInTheBottomBar)
{
    // A bottom strip wider than the window.
    ScopedImageResource strip("BottomBar.png", 900, 30);
    // Reopened after the replacement, because the fixture's first editor was already built with
    // the earlier picture.
    open(840, 520);
    ASSERT_FLOAT_EQ(editor->bottomBarImage->bitmap().logicalWidth(), 900);
    EXPECT_FALSE(editor->cornerImage->visible.get());
    EXPECT_EQ(bar(GenericPluginInterface::Resize)->parentControl(), editor->bottomBar);
    EXPECT_EQ(bar(GenericPluginInterface::FullScreen)->parentControl(), editor->topBar);
    // A window of exactly the strip's width takes the corner layout; going back to 840 afterwards
    // has to undo the moves, parents included.
    resize(900, 520);
    EXPECT_TRUE(editor->cornerImage->visible.get());
    EXPECT_EQ(bar(GenericPluginInterface::Resize)->parentControl(), editor->cornerImage);
    EXPECT_FLOAT_EQ(windowLeft(bar(GenericPluginInterface::Resize)), 878);
    EXPECT_EQ(bar(GenericPluginInterface::FullScreen)->parentControl(), &ui->rootRef());
    resize(840, 520);
    EXPECT_FALSE(editor->cornerImage->visible.get());
    EXPECT_EQ(bar(GenericPluginInterface::Resize)->parentControl(), editor->bottomBar);
    EXPECT_EQ(bar(GenericPluginInterface::FullScreen)->parentControl(), editor->topBar);
}

TEST_F(FrameTest, MidiLearnOverlayTakesTheFrameLooks)
{
    struct Case
    {
        float width;
        bool compact;
    };
    // The short prompt belongs to 680 and the long one to 900; the width at which it changes lies
    // between them and is not pinned down here.
    for (const Case c : {Case{680, true}, Case{900, false}}) {
        SCOPED_TRACE(c.width);
        open(c.width, 520);
        editor->midiLearnActive = true;
        // Read after the flag is set, since switching the mode on is what is expected to provide
        // the controller.
        MidiLearnController* overlay = editor->midiLearnController;
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->colour.get(), (Color{0, 0, 0, 80}));
        EXPECT_EQ(overlay->promptPrefix.get(), c.compact ? "Move a MIDI control to associate it to: "
                                                         : "Move a slider/knob on your MIDI controller to associate "
                                                           "it to: ");
        EXPECT_FLOAT_EQ(overlay->closeButtonOffset.get().x, 7);
        EXPECT_FLOAT_EQ(overlay->clearButtonOffset.get().x, -20);
        EXPECT_FLOAT_EQ(overlay->clearButtonOffset.get().y, 6);
        EXPECT_EQ(overlay->header().insets.get(), (BasicRect<float>{8, 11, 35, 10}));
        EXPECT_FLOAT_EQ(overlay->header().bounds.get().top, 0);
        EXPECT_FLOAT_EQ(overlay->clearControl().width(), 12);
        // The overlay stays above the full-screen button in the corner (in
        // windows narrower than the bottom strip it sits in the top bar).
        editor->layoutBars();
        // The layout has just run again: in a wide window it parents the full-screen button to the
        // root, where it must not end up in front of the overlay.
        const auto& children = ui->rootRef().childList();
        // Position in the root's child list; a larger one counts as being further to the front.
        const auto at = [&](Control* c) { return std::find(children.begin(), children.end(), c) - children.begin(); };
        if (c.width >= 900)
            EXPECT_GT(at(overlay), at(bar(GenericPluginInterface::FullScreen)));
        else
            EXPECT_EQ(bar(GenericPluginInterface::FullScreen)->parentControl(), editor->topBar);
        // Ends the mode while this editor still exists, before the next pass opens another.
        editor->midiLearnActive = false;
    }
}

TEST_F(FrameTest, TheLightPicturesHeightChoosesTheBottomBarLayout)
{
    struct Case
    {
        int height;
        bool boxed;
    };
    // A light 6 high shares a box with the MIDI learn button; one 10 high goes straight into the
    // bottom bar, with the button to its right.
    for (const Case c : {Case{6, true}, Case{10, false}}) {
        SCOPED_TRACE(c.height);
        // Lives for one pass of the loop and has to be in place before open, which reads the
        // picture.
        ScopedImageResource off("LightOff.png", 8, c.height);
        open(840, 520);
        Light* light = dynamic_cast<Light*>(editor->midiActivityLight);
        ASSERT_NE(light, nullptr);
        Control* learn = bar(GenericPluginInterface::MidiLearn);
        // The light's parent tells the two layouts apart: a box inside the bar, or the bar itself.
        Control* box = light->parentControl();
        EXPECT_FLOAT_EQ(learn->width(), 72);
        if (c.boxed) {
            ASSERT_NE(box, editor->bottomBar);
            EXPECT_EQ(box->parentControl(), editor->bottomBar);
            EXPECT_FLOAT_EQ(box->width(), 72);
            EXPECT_FLOAT_EQ(box->height(), 26);
            EXPECT_FLOAT_EQ(light->bounds.get().left, 30);
            EXPECT_EQ(learn->parentControl(), box);
            EXPECT_FLOAT_EQ(learn->bounds.get().top, 3);
        } else {
            EXPECT_EQ(box, editor->bottomBar);
            EXPECT_EQ(learn->parentControl(), editor->bottomBar);
            EXPECT_GT(learn->bounds.get().left, light->bounds.get().left);
        }
    }
}

TEST_F(FrameTest, WithoutTheFullScreenPictureThereIsNoFullScreenButton)
{
    // Shows that the button exists while the picture does, so the null further down can be put
    // down to the missing file.
    EXPECT_NE(bar(GenericPluginInterface::FullScreen), nullptr);
    ScopedMissingResource missing("ButtonBarFullScreen.png");
    open(840, 520);
    EXPECT_EQ(bar(GenericPluginInterface::FullScreen), nullptr);
    // Help stands for the rest of the top bar, which must still be built.
    EXPECT_NE(bar(GenericPluginInterface::Help), nullptr);
}

TEST_F(FrameTest, WithoutTheBarButtonPictureBarButtonsArePlain)
{
    const Button::Style& lit = *editor->buttonStyles[KelvarinePluginInterface::barButtonStyle];
    EXPECT_FALSE(lit.images[0].get().pixelBounds().isEmpty());
    EXPECT_FALSE(lit.images[4].get().pixelBounds().isEmpty());
    EXPECT_EQ(lit.textColour.get(), (Color{200, 200, 200, 255}));

    ScopedMissingResource missing("ButtonBarNormal.png");
    // This destroys the editor that lit refers to, so the checks on lit have to come before it and
    // the new style needs a reference of its own.
    open(840, 520);
    const Button::Style& plain = *editor->buttonStyles[KelvarinePluginInterface::barButtonStyle];
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(plain.images[std::size_t(i)].get().pixelBounds().isEmpty()) << i;
    // The expected colour is read from a default style made on the same interface, so the test
    // does not depend on its value.
    EXPECT_EQ(plain.textColour.get(), Button::Style(*ui).textColour.get());
}

TEST_F(FrameTest, ButtonStylesLightAndDialogLooks)
{
    const Button::Style& dialog = *editor->buttonStyles[KelvarinePluginInterface::dialogButtonStyle];
    EXPECT_FLOAT_EQ(dialog.width.get(), dialog.images[0].get().logicalWidth());
    EXPECT_EQ(dialog.textColour.get(), (Color{0, 0, 0, 255}));
    // Unlike the bar button's style, this one has no fifth image.
    EXPECT_TRUE(dialog.images[4].get().pixelBounds().isEmpty());
    const Button::Style& remove = *editor->buttonStyles[KelvarinePluginInterface::removeButtonStyle];
    EXPECT_FLOAT_EQ(remove.width.get(), 12);
    EXPECT_FLOAT_EQ(remove.height.get(), 12);
    EXPECT_EQ(remove.symbolAlpha.get(), 128);
    EXPECT_FLOAT_EQ(remove.images[3].get().logicalWidth(), 12);
    EXPECT_GE(editor->lightStyle->offImage().logicalHeight(), 8);
    // The heights have to match, since the bottom bar picks its layout by the height of the off
    // picture.
    EXPECT_FLOAT_EQ(editor->lightStyle->onImage().logicalHeight(), editor->lightStyle->offImage().logicalHeight());
    EXPECT_EQ(editor->dialogStyle->backgroundImageName.get(), "DialogGeneric.png");
    EXPECT_FLOAT_EQ(editor->dialogStyle->labelOrigin.get().x, 124);
    ASSERT_NE(editor->animator, nullptr);
    EXPECT_EQ(editor->animator->rate.get(), 15);
    EXPECT_TRUE(editor->animator->enabled.get());
    EXPECT_EQ(editor->backgroundImageName, "Background.png");
}

TEST_F(FrameTest, TopBarControlsCarryTheirHelpAndSymbols)
{
    using G = GenericPluginInterface;
    for (G::BarControl type : {G::Undo, G::Redo, G::CompareAB, G::CopyAB, G::PreviousPreset, G::PresetName,
                               G::NextPreset, G::Help, G::FullScreen}) {
        SCOPED_TRACE(type);
        Control* c = bar(type);
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->helpText.get().empty());
        // The same height as ButtonBarNormal.png, which SizesTheFrameRelies checks.
        EXPECT_FLOAT_EQ(c->height(), 20);
    }
    EXPECT_EQ(bar(G::Redo)->helpText.get(), "The Redo button cancels the last undo command.");
    // A static_cast does not check the type, so these casts hold only as long as the frame builds
    // these entries as Button, and Resize as SelectButton.
    EXPECT_EQ(static_cast<Button*>(bar(G::Help))->segment(0)->text.get(), "Help");
    // Compared by address: the button must open the editor's own menu object.
    EXPECT_EQ(static_cast<Button*>(bar(G::MidiMenu))->popupMenu.get(), editor->midiMenu.get());
    EXPECT_EQ(static_cast<Button*>(bar(G::MidiLearn))->segment(0)->text.get(), "MIDI Learn");
    // Copy's slot holds 32 to 34 pixels.
    EXPECT_GE(bar(G::CopyAB)->width(), 32);
    EXPECT_LE(bar(G::CopyAB)->width(), 34);
    EXPECT_FLOAT_EQ(bar(G::FullScreen)->width(), 22);
    auto* undo = static_cast<Button*>(bar(G::Undo));
    EXPECT_EQ(undo->symbolAlignment.get(), alignCentre);
    EXPECT_FLOAT_EQ(undo->overlayImages[0].get().logicalWidth(), 14);
    auto* fullScreen = static_cast<Button*>(bar(G::FullScreen));
    EXPECT_EQ(fullScreen->overlayStyle.get(), Button::overlayFitted);
    EXPECT_FALSE(fullScreen->overlayImages[1].get().pixelBounds().isEmpty());
    auto* resize = static_cast<SelectButton*>(bar(G::Resize));
    // Item 3 is read below, so a shorter list has to stop the test here.
    ASSERT_GE(resize->menuItems.size(), 5u);
    EXPECT_EQ(resize->menuItems[0]->text.get(), "Custom Size");
    EXPECT_EQ(resize->menuItems[3]->text.get(), "Medium");
    EXPECT_EQ(resize->symbolAlpha.get(), 128);
    EXPECT_EQ(resize->anchors.get(), 4);
}

TEST_F(FrameTest, HelpHintHangsLeftOfTheHelpButton)
{
    ImageLabel* hint = editor->helpHintLabel();
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint, editor->hintLabel);
    EXPECT_EQ(hint->insets.get(), (BasicRect<float>{15, 10, 35, 15}));
    EXPECT_FLOAT_EQ(hint->bounds.get().top, 3);
    // The width grows and then shrinks, so the hint has to follow the help button both ways.
    for (float w : {840.0f, 1000.0f, 700.0f}) {
        SCOPED_TRACE(w);
        resize(w, 520);
        Control* help = bar(GenericPluginInterface::Help);
        // The button sits in a bar while the hint is placed in window coordinates, hence
        // windowLeft. The result is cut to a whole pixel: a button at 600 that is 45 wide has its
        // centre at 622.5, so the hint ends at 612.
        const float centre = windowLeft(help) + help->width() / 2;
        EXPECT_FLOAT_EQ(hint->bounds.get().right, float(int(centre - 10)));
    }
}

TEST_F(FrameTest, FinishOpenLeavesTheHintClosed)
{
    // The product editor calls finishOpen at the end of its constructor, so the fixture's editor
    // can be checked as it stands.
    ImageLabel* hint = editor->hintLabel;
    EXPECT_FALSE(hint->visible.get());
    EXPECT_EQ(hint->hitThreshold.get(), 255);
}

TEST_F(FrameTest, TheWelcomeHintShowsOnce)
{
    GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    ASSERT_NE(shared, nullptr);
    // The settings are reached through a static call and not through one plugin, so the old value
    // is kept and put back at the end for the tests that follow.
    const bool before = shared->showWelcomeHint.get();
    shared->showWelcomeHint = true;
    open(840, 520);
    // The first open shows the text and clears the flag; the second finds it cleared and shows
    // none.
    EXPECT_FALSE(shared->showWelcomeHint.get());
    EXPECT_NE(ui->helpHintText.find("Welcome to Kelvarine"), std::string::npos);
    open(840, 520);
    EXPECT_EQ(ui->helpHintText.find("Welcome to Kelvarine"), std::string::npos);
    shared->showWelcomeHint = before;
}

TEST_F(FrameTest, ValueDisplayTakesTheSkinLook)
{
    // The look comes from loadKnobSkin, which the product editor calls before it builds its bars.
    ParameterValueDisplay& d = *editor->valueDisplay;
    EXPECT_FLOAT_EQ(d.paintInset.get(), 7);
    EXPECT_FLOAT_EQ(d.minimumWidth.get(), 48);
    EXPECT_FALSE(d.backgroundImage.get().pixelBounds().isEmpty());
}

TEST_F(FrameTest, GradientBackgroundFillsTheWindow)
{
    editor->backgroundGradient.addStop(Color{10, 20, 30, 255}, 0.0f);
    editor->backgroundGradient.addStop(Color{110, 120, 130, 255}, 1.0f);
    // The stops are added after the editor has opened, so the background has to be loaded again to
    // use them.
    editor->loadBackground();
    Bitmap& b = ui->background();
    EXPECT_EQ(b.pixelWidth(), 840);
    EXPECT_EQ(b.pixelHeight(), 520);
    // Direction 3: position 1 at the bottom edge.
    EXPECT_LT(b.getPixel({5, 2}).r, 20);
    // Red runs from 10 to 110 over 520 rows, so row 2 is near 10.4 and row 517 near 109.4. A
    // gradient running the other way would fail both bounds.
    EXPECT_GT(b.getPixel({5, 517}).r, 100);
}

// Every image this frame and the knob skin name, with its logical size.
std::vector<std::string> frameImageNames()
{
    std::vector<std::string> names = {
        "ButtonDialogNormal", "ButtonDialogActive", "ButtonDialogDown", "ButtonDialogOn", "ButtonBarNormal",
        "ButtonBarActive", "ButtonBarDown", "ButtonBarOn", "IconRemove", "LightOff", "LightOn", "DialogGeneric",
        "LogoBar", "IconUndo", "IconRedo", "IconPrevious", "IconNext", "IconFullScreen", "IconMenu", "IconResize",
        "ButtonBarFullScreen", "BottomBar", "MidiLearnLabel", "MidiLearnLabelBackground", "HelpHintBackground",
        "ParameterValueDisplayBackground"};
    // Appending the skin's own table means that a picture added there is checked without a change
    // here. A name in both lists, such as ParameterValueDisplayBackground, is just checked twice.
    for (const char* name : KelvarinePluginInterfaceBase::skinImageNames)
        names.emplace_back(name);
    return names;
}

TEST(FrameImages, EveryNameResolvesAtBothScalesAndTheDoubleIsTwiceTheSize)
{
    for (const std::string& base : frameImageNames()) {
        SCOPED_TRACE(base);
        const std::string name = base + ".png";
        EXPECT_TRUE(imageResourceExists(name));
        ASSERT_TRUE(resourceExists(makeHiResName(name)));
        DeviceBacking one, two;
        // The scale is set before b is loaded, so b takes the double-size picture. An image of 24
        // pixels in a has 48 in b, while the logical width is 24 in both.
        two.setDeviceScale(2.0f);
        Bitmap a(&one), b(&two);
        a.load(name);
        b.load(name);
        // An empty bitmap would satisfy the doubling below, as 2 * 0 is 0.
        ASSERT_GT(a.pixelWidth(), 0);
        EXPECT_EQ(b.pixelWidth(), 2 * a.pixelWidth());
        EXPECT_EQ(b.pixelHeight(), 2 * a.pixelHeight());
        EXPECT_FLOAT_EQ(a.logicalWidth(), b.logicalWidth());
    }
}

TEST(FrameImages, SizesTheFrameRelies)
{
    auto size = [](const char* name) {
        Bitmap b;
        b.load(name);
        return BasicPoint<float>{b.logicalWidth(), b.logicalHeight()};
    };
    // The strip width of 650 used in the layout tests is this width less 175 on each side.
    EXPECT_FLOAT_EQ(size("LogoBar.png").x, 1000);
    // Cut by its 110-column ends it fits the smallest editor.
    EXPECT_EQ(size("BottomBar.png").x, 900);
    EXPECT_GE(size("LightOff.png").y, 8);
    EXPECT_EQ(size("IconRemove.png").x, 12);
    EXPECT_EQ(size("IconRemove.png").y, 12);
    EXPECT_EQ(size("ButtonBarNormal.png").y, 20);
    // The symbols go on bar buttons 20 high, so a limit of 18 keeps them within the button.
    for (const char* icon : {"IconUndo.png", "IconRedo.png", "IconPrevious.png", "IconNext.png",
                             "IconFullScreen.png", "IconMenu.png", "IconResize.png"}) {
        EXPECT_LE(size(icon).x, 18) << icon;
        EXPECT_LE(size(icon).y, 18) << icon;
    }
    // Concentric knobs: the inner and large knob share the outer knob's centre parity.
    for (const char* knob : {"KnobInnerOverlayNormal.png", "KnobLargeOverlayNormal.png"})
        EXPECT_EQ(int(size(knob).x) % 2, int(size("KnobOuterOverlayNormal.png").x) % 2) << knob;
    // Outside stereo the large knob stands in for the outer and inner pair, and it is as wide as
    // the outer knob's back picture.
    EXPECT_EQ(size("KnobLargeOverlayNormal.png").x, size("KnobOuterBackNormal.png").x);
}

// The base constructor first opens a plain editor at scale 1; the test then reopens it at the
// scale given by its parameter.
struct FramePictureTest : FrameTest, ::testing::WithParamInterface<float>
{
};

TEST_P(FramePictureTest, RenderedFrameShowsOpaqueStripsAndButtons)
{
    const float scale = GetParam();
    open(840, 520, scale, true);
    // The back buffer shows the last render, so each picture saved below has its own render call
    // before it.
    ui->render();
    Bitmap& frame = ui->backBuffer();
    ASSERT_EQ(frame.pixelWidth(), int(840 * scale));
    // Anything but exactly 1 is named as the double-size picture, so a further scale in the list
    // would need a name of its own.
    const std::string name = scale == 1.0f ? "kelvarine_frame_1x" : "kelvarine_frame_2x";
    EXPECT_TRUE(testsupport::savePicture(frame, name));
    // The strips are opaque across the window.
    for (float x : {1.0f, 100.0f, 420.0f, 700.0f, 838.0f}) {
        EXPECT_EQ(frame.getPixel({x, 20}).a, 255) << x;
        EXPECT_EQ(frame.getPixel({x, 510}).a, 255) << x;
    }
    // Bar buttons are drawn: their middle differs from the strip beside them.
    for (auto type : {GenericPluginInterface::Undo, GenericPluginInterface::PresetName,
                      GenericPluginInterface::Help, GenericPluginInterface::MidiLearn}) {
        Control* c = bar(type);
        // Both coordinates are summed up through the parents, as windowLeft does for x alone.
        float x = windowLeft(c), y = 0;
        for (Control* p = c; p != nullptr && p->parentControl() != nullptr; p = p->parentControl())
            y += p->bounds.get().top;
        const Color inside = frame.getPixel({x + c->width() / 2, y + 3});
        const Color beside = frame.getPixel({x - 1.5f, y + 3});
        // The red and green differences are added together: 4 and 3 make 7 and pass, 3 and 3 make
        // 6 and do not.
        EXPECT_GT(std::abs(int(inside.r) - int(beside.r)) + std::abs(int(inside.g) - int(beside.g)), 6) << type;
    }
    // The About box on the dialog picture.
    const std::size_t before = ui->rootRef().childList().size();
    editor->showAbout();
    // Stops the test unless exactly one child was added, because the delete below takes the last
    // child to be the About box and would otherwise hit one of the editor's own controls.
    ASSERT_EQ(ui->rootRef().childList().size(), before + 1);
    ui->render();
    EXPECT_TRUE(testsupport::savePicture(ui->backBuffer(), name + "_about"));
    // Removed before the MIDI learn picture, which would otherwise show the dialog as well.
    delete ui->rootRef().childList().back();
    // The same window in MIDI learn mode, for a look at the overlay's pictures.
    editor->midiLearnActive = true;
    ASSERT_NE(editor->midiLearnController, nullptr);
    // Past its fade-in.
    editor->midiLearnController->alpha = 255;
    ui->render();
    EXPECT_TRUE(testsupport::savePicture(ui->backBuffer(), name + "_midi_learn"));
    // The overlay's colour has an alpha of just 80, yet the finished frame must stay opaque.
    EXPECT_EQ(ui->backBuffer().getPixel({420, 20}).a, 255);
    editor->midiLearnActive = false;
}

// Runs the test once for each scale that the image tests above cover.
INSTANTIATE_TEST_SUITE_P(Scales, FramePictureTest, ::testing::Values(1.0f, 2.0f));

} // namespace
} // namespace gui::test
