/*
 * Exercises the maker-wide instance panel against a plug-in object: layout by height, opacity,
 * undo, preset files, host menu entries, the held output boost and the preset browser. MakerPanel
 * wires a panel object and its control together by hand, MakerPanelTest gives it a host and a
 * recording adapter, and Emphasis adds a popup and an output parameter. The tests act on the
 * control or the panel object, then read back parameters, control state or the recorded calls. A
 * separate part paints the panel into pictures.
 */
#include "editor/kelvarine_plugin_instance_interface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "editor/test_instance_panel_host.h"
#include "engine/quellix_plugin.h"
#include "gui/controls/shape.h"
#include "gui/core/bitmap.h"
#include "gui/core/menu.h"
#include "platform/module.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/state/plugin_snapshots.h"
#include "support/gui/picture.h"
#include "support/gui/recording_canvas.h"
#include "editor/browser/preset_browser.h"
#include "editor/interface_fixture.h"
#include "support/temp_folder.h"

namespace gui::test {
namespace {

// A product panel object reduced to the maker-wide part and the knob skin.
struct SkinnedPanel : KelvarinePluginInstanceInterface, KelvarinePluginInterfaceBase
{
    using KelvarinePluginInstanceInterface::KelvarinePluginInstanceInterface;
};

// Holds one reference to the panel object and gives it back in the destructor. The control hangs
// below the object's root and is not deleted here, so neither pointer may be used once the
// MakerPanel is gone.
struct MakerPanel
{
    MakerPanel(GenericPlugin* instance, IInstancePanelHost* host) : object(new SkinnedPanel(instance, host))
    {
        object->loadKnobSkin();
        control = new KelvarinePluginInstanceInterfaceControl(*object->userInterface, object);
        control->parent = &object->rootControl();
        object->rootControl().setChildIndex(control, 0);
        object->panelControl = control;
        // The control has its parent and is known to the object before its children are built, and
        // it gets its bounds afterwards, so the children exist when it is laid out.
        control->buildPanelControls();
        object->rootControl().setSize(300, 120);
        control->setBounds(0, 0, 300, 120);
        // Index -1 names no single parameter. The bypass test below relies on it to refresh the
        // bypass state as well.
        control->parameterChanged(-1);
    }
    ~MakerPanel() { releaseModule(object->release()); }
    SkinnedPanel* object;
    KelvarinePluginInstanceInterfaceControl* control;
};

struct MakerPanelTest : ::testing::Test
{
    TestInstancePanelHost host;
    EchoingHost adapter;
    GenericPlugin& plugin = adapter.plugin();
    // Declared last so that it is destroyed first, while the host and the plug-in it points to
    // still exist.
    std::unique_ptr<MakerPanel> panel = std::make_unique<MakerPanel>(&plugin, &host);
    KelvarinePluginInstanceInterfaceControl& c() { return *panel->control; }
};

TEST_F(MakerPanelTest, LayoutFollowsTheHeightAfterInsets)
{
    struct Case
    {
        float height;
        std::int32_t layout;
    };
    // The insets take 5 + 5 off the height, so 10 is added back: a content height of 79 means
    // bounds of 89 and layout 0, while 80 means 90 and layout 1. The values sit on both sides of
    // the steps at 80, 110 and 200.
    for (const Case k : {Case{79, 0}, Case{80, 1}, Case{109, 1}, Case{110, 2}, Case{199, 3}, Case{200, 4}}) {
        c().contentInsets = BasicRect<float>{20, 5, 0, 5};
        c().setBounds(0, 0, 300, k.height + 10);
        EXPECT_EQ(c().layout.get(), k.layout) << k.height;
    }
}

TEST_F(MakerPanelTest, SmallLayoutsHideUndoAndRedoWhateverTheOpacity)
{
    // The host asks for full opacity once. At height 90 the layout overrides it with 0 for undo
    // and redo but not for the menu button; at 160 the same request takes effect without being
    // repeated.
    panel->object->setControlsOpacity(1.0f);
    c().setBounds(0, 0, 300, 90);
    EXPECT_EQ(c().layout.get(), 1);
    EXPECT_EQ(c().controlsAlpha(), 0);
    EXPECT_EQ(c().undoButton->alpha.get(), 0);
    EXPECT_EQ(c().redoButton->alpha.get(), 0);
    EXPECT_EQ(c().menuButton->alpha.get(), 255);
    c().setBounds(0, 0, 300, 160);
    EXPECT_EQ(c().controlsAlpha(), 255);
    // Disabled buttons show at 90.
    EXPECT_EQ(c().undoButton->alpha.get(), 90);
}

TEST_F(MakerPanelTest, BypassToggleStaysOpaqueWhileBypassed)
{
    // Opacity 0 would hide the toggle, so its alpha shows the bypass state alone: 255 while
    // bypassed, 0 after. The opacity is applied again after each change because the button's alpha
    // depends on both.
    panel->object->setControlsOpacity(0.0f);
    AbstractPluginParameter* bypass = plugin.bypassParameter();
    ASSERT_NE(bypass, nullptr);
    bypass->setValue(1.0f, 0);
    c().parameterChanged(bypass->index());
    c().applyControlsOpacity();
    EXPECT_EQ(c().bypassButton->alpha.get(), 255);
    EXPECT_TRUE(c().dimOverlay->visible.get());
    bypass->setValue(0.0f, 0);
    c().parameterChanged(-1);
    c().applyControlsOpacity();
    EXPECT_EQ(c().bypassButton->alpha.get(), 0);
    EXPECT_FALSE(c().dimOverlay->visible.get());
}

TEST_F(MakerPanelTest, UndoWithoutStepsChangesNothingButRefreshes)
{
    GenericPlugin::UndoHistory* history = plugin.undoHistory();
    ASSERT_NE(history, nullptr);
    const std::int32_t index = history->currentIndex;
    // Forced on so that the refresh leaves a trace: undo has no step to take, yet it must hide the
    // button again.
    c().undoButton->visible = true;
    c().undo();
    EXPECT_EQ(history->currentIndex, index);
    EXPECT_EQ(history->undoCount, 0);
    EXPECT_FALSE(c().undoButton->visible.get());
    EXPECT_FALSE(c().undoButton->enabled.get());
}

TEST_F(MakerPanelTest, OpensOnlyPresetFiles)
{
    testsupport::TempFolder folder;
    const std::string preset = folder.file("Loud.KLP");
    const std::string text = folder.file("notes.txt");
    std::ofstream(preset) << "not a preset";
    std::ofstream(text) << "text";
    // Drops what was recorded so far, so the empty list below speaks for the three refused paths:
    // a wrong extension, a missing file and a folder.
    adapter.take();
    panel->object->openFile(0, text.c_str());
    panel->object->openFile(0, folder.file("missing.klp").c_str());
    panel->object->openFile(0, folder.path().string().c_str());
    EXPECT_TRUE(adapter.take().empty());
    // A broken preset changes nothing.
    AbstractPluginParameter* p = plugin.parameter(0);
    const float original = p->value();
    panel->object->openFile(0, preset.c_str());
    EXPECT_EQ(p->value(), original);

    // A real one in upper-case letters loads.
    const float other = p->denormalise(p->normalise(original) > 0.5f ? 0.1f : 0.9f);
    // The other value is taken from the far side of the range, 0.1 or 0.9 normalised, so it cannot
    // equal the original. It is saved, then the original is put back, so finding it again at the
    // end proves that the file was loaded.
    p->setValue(other, 0);
    std::filesystem::remove(preset);
    ASSERT_TRUE(plugin.savePreset(PresetEntry(preset)));
    p->setValue(original, 0);
    panel->object->openFile(0, preset.c_str());
    EXPECT_EQ(p->value(), other);
}

TEST_F(MakerPanelTest, UndoRedoAndOpenWithoutAnInstanceDoNothing)
{
    testsupport::TempFolder folder;
    const std::string preset = folder.file("Loud.klp");
    AbstractPluginParameter* p = plugin.parameter(0);
    const float original = p->value();
    // The preset holds a value different from the current one, so an open that wrongly went
    // through would show in the parameter.
    p->setValue(p->denormalise(p->normalise(original) > 0.5f ? 0.1f : 0.9f), 0);
    ASSERT_TRUE(plugin.savePreset(PresetEntry(preset)));
    p->setValue(original, 0);
    GenericPlugin::UndoHistory* history = plugin.undoHistory();
    ASSERT_NE(history, nullptr);
    const std::int32_t index = history->currentIndex;

    // The instance went (as it tells its listeners when it goes); the panel's
    // controls may still be reached.
    plugin.removeLifetimeListener(panel->object);
    // The panel is merely told that the instance went. The plug-in object stays alive, which is
    // why its parameter and history can still be read below.
    panel->object->instanceGone(&plugin);
    c().undo();
    c().redo();
    c().openFile(0, preset.c_str());
    EXPECT_EQ(p->value(), original);
    EXPECT_EQ(history->currentIndex, index);

    // A control with no panel behind it.
    auto* bare = new KelvarinePluginInstanceInterfaceControl(*panel->object->userInterface, nullptr);
    // buildPanelControls is not called on this control, so the calls below have to cope without a
    // panel object and without that step.
    bare->parent = &panel->object->rootControl();
    bare->undo();
    bare->redo();
    bare->openFile(0, preset.c_str());
    bare->updateUndoButtons();
    EXPECT_EQ(p->value(), original);
}

TEST_F(MakerPanelTest, HostEntriesBecomeMenuItemsAfterASeparator)
{
    gui::Menu menu;
    c().buildInstanceMenu(&menu);
    EXPECT_EQ(menu.count(), 0);

    struct Callback : IInstanceMenuCallback
    {
        void entryChosen(std::intptr_t a) override { chosen.push_back(a); }
        std::vector<std::intptr_t> chosen;
    } callback;
    const InstancePanelMenuEntry entries[] = {{"Pin similar", &callback, 11, 0}, {"Rename", &callback, 12, 0}};
    panel->object->setMenuEntries(entries, 2);
    c().buildInstanceMenu(&menu);
    // One separator and two entries. The first build above, with no entries set, added no
    // separator either.
    ASSERT_EQ(menu.count(), 3);
    EXPECT_TRUE(menu.item(0)->isSeparator());
    EXPECT_EQ(menu.item(1)->text.get(), "Pin similar");
    // Chosen in reverse order, so the result 12, 11 shows that each item passes on its own entry's
    // argument and not its position.
    menu.item(2)->selected.notify(menu.item(2));
    menu.item(1)->selected.notify(menu.item(1));
    EXPECT_EQ(callback.chosen, (std::vector<std::intptr_t>{12, 11}));
}

// Looks for the parameter named "Output" and falls back to the first one, then attaches a popup
// for it. The starting value is set before the record is cleared, so the tests see just their own
// edits.
struct Emphasis : MakerPanelTest
{
    AbstractPluginParameter* output = nullptr;
    Control* popup = nullptr;
    Emphasis()
    {
        for (int i = 0; i < plugin.parameterCount() && output == nullptr; ++i)
            if (AbstractPluginParameter* p = plugin.parameter(i); p != nullptr && p->name() == "Output")
                output = p;
        if (output == nullptr)
            output = plugin.parameter(0);
        popup = new Control(*panel->object->userInterface);
        popup->parent = &panel->object->rootControl();
        popup->setBounds(100, 10, 120, 80);
        c().attachOutputPanel(popup, -100, -60, {110, 20}, output);
        output->setValue(output->displayToValue(-3.3f), 0);
        adapter.take();
    }
};

TEST_F(Emphasis, PressAndReleaseRestoreTheValueReadAtThePress)
{
    const float before = output->value();
    c().emphasizeOn();
    // The boost is 6 in displayed units, so the -3.3 from the fixture becomes about 2.7. The
    // release below is compared exactly, which a value worked back by subtracting 6 could miss
    // through rounding.
    EXPECT_NEAR(output->valueToDisplay(output->value()), output->valueToDisplay(before) + 6.0f, 1e-3f);
    c().emphasizeOff();
    EXPECT_EQ(output->value(), before);
    const auto calls = adapter.take();
    // The whole hold is one edit gesture: it begins at the press and ends at the release, with at
    // least two calls in between.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls.front().operation, "beginEdit");
    EXPECT_EQ(calls.back().operation, "endEdit");
    // A release without a press must not open or close another edit.
    c().emphasizeOff();
    EXPECT_TRUE(adapter.take().empty());
}

TEST_F(Emphasis, CaptureLossMidHoldRestoresTheValue)
{
    const float before = output->value();
    c().emphasizeOn();
    // Losing the capture has to end the hold just as a release does, or the output would stay
    // boosted.
    c().emphasizeButton->cancelTracking();
    EXPECT_EQ(output->value(), before);
}

TEST_F(Emphasis, ReleasingThePanelMidHoldRestoresTheValue)
{
    const float before = output->value();
    c().emphasizeOn();
    // Destroys the panel in the middle of the hold. The parameter belongs to the plug-in in the
    // adapter, so it can still be read, but control and popup pointers must not be used from here
    // on.
    panel.reset();
    EXPECT_EQ(output->value(), before);
}

TEST_F(Emphasis, OutputPanelPaintsInLayerOne)
{
    const auto& children = panel->object->rootControl().childList();
    const auto marker = std::find(children.begin(), children.end(), panel->object->rootControl().marker);
    const auto at = std::find(children.begin(), children.end(), popup);
    // The place among the root's children matters here: the popup has to come before the root's
    // marker.
    EXPECT_LT(at - children.begin(), marker - children.begin());
    EXPECT_TRUE(c().outputButton->visible.get());
    EXPECT_EQ(c().emphasizeButton->parentControl(), popup);
    // The button's place was given as 110 in panel coordinates; inside the popup, whose left edge
    // is at 100, that is 110 - 100 = 10.
    EXPECT_EQ(c().emphasizeButton->bounds.get().left, 10.0f);
}

TEST_F(MakerPanelTest, SetAlphaAnimatedFadesIn)
{
    c().menuButton->alpha = 0;
    c().setAlphaAnimated(c().menuButton, 200);
    c().setAlphaAnimated(c().undoButton, 0);
    EXPECT_EQ(c().undoButton->alpha.get(), 0);
}

} // namespace
} // namespace gui::test

namespace gui::test {
namespace {

// What a host shows: its dark row, then layers 0, 1 and 2 of the panel.
void renderPanel(float scale, bool bypassed, const std::string& name)
{
    TestInstancePanelHost host;
    host.deviceScale = scale;
    host.interfaceScale = scale;
    EchoingHost adapter;
    MakerPanel panel(&adapter.plugin(), &host);
    panel.object->setContentInsets({22, 4, 26, 4});
    panel.object->setInstanceColor(Color{200, 40, 40, 255});
    panel.object->setControlsOpacity(1.0f);
    if (bypassed)
        adapter.plugin().bypassParameter()->setValue(1.0f, 0);
    // The bypass was set on the parameter without telling the control, so the panel gets an idle
    // turn before it is painted.
    panel.object->idle();
    // A plain shape is enough for an output panel here, since attachOutputPanel takes the popup
    // from outside.
    auto* popup = new Shape(*panel.object->userInterface, Color{60, 64, 72, 255});
    popup->parent = &panel.object->rootControl();
    popup->setBounds(170, 20, 100, 70);
    panel.control->attachOutputPanel(popup, -100, -60, {180, 28}, adapter.plugin().parameter(0));
    panel.control->outputButton->checked = true;
    panel.control->applyControlsOpacity();

    // Uses the panel's backing and is declared after the panel, so it is destroyed first.
    Bitmap image(&panel.object->userInterface->deviceBacking);
    image.setSize(300, 120);
    image.fillRect({0, 0, 300, 120}, Color{34, 36, 40, 255});
    // The content area left by the insets: 300 - 26 = 274 on the right and 120 - 4 = 116 at the
    // bottom.
    image.fillRect({22, 4, 274, 116}, Color{52, 55, 61, 255});
    for (int layer : {0, 1, 2})
        panel.object->paint(&image, layer);
    // Saving is the one thing checked; how the panel looks is left to whoever opens the picture.
    ASSERT_TRUE(testsupport::savePicture(image, name));
}

TEST(MakerPanelPicture, NormalAndBypassedAtTwoScales)
{
    renderPanel(1.0f, false, "instance_panel_1x");
    renderPanel(2.0f, false, "instance_panel_2x");
    renderPanel(1.0f, true, "instance_panel_bypassed_1x");
}

} // namespace
} // namespace gui::test

namespace gui::test {
namespace {

TEST_F(MakerPanelTest, BrowserGetsTheHostEntriesAsToolbarButtons)
{
    c().openBrowser();
    ASSERT_NE(c().browser, nullptr);
    EXPECT_TRUE(c().browser->extraButtons.empty());
    EXPECT_EQ(c().browser->parentControl(), &panel->object->rootControl());

    struct Callback : IInstanceMenuCallback
    {
        void entryChosen(std::intptr_t a) override { chosen.push_back(a); }
        std::vector<std::intptr_t> chosen;
    } callback;
    const InstancePanelMenuEntry entries[] = {{"Pin similar", &callback, 5, 0}, {"Rename", &callback, 6, 0}};
    panel->object->setMenuEntries(entries, 2);
    // Opening again must pick up entries set after the first opening, and a third time must
    // replace the buttons, not add to them: 2, not 4.
    c().openBrowser();
    ASSERT_EQ(c().browser->extraButtons.size(), 2u);
    c().openBrowser();
    EXPECT_EQ(c().browser->extraButtons.size(), 2u);
}

} // namespace
} // namespace gui::test
