// The AAX editor headless: view sizes with the editor's scale, the host's
// Control-Command press on a parameter's control, the host's modifier keys
// and resize requests. The window opens on a headless user interface; the
// display tests open the real one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/generic_plugin_interface.h"
#include "formats/aax/aax_plugin_editor.h"
#include "formats/aax_adapter/aax_editor_knob.h"
#include "formats/aax_adapter/aax_instance_host.h"
#include "gui/controls/knob.h"
#include "gui/core/root_control.h"
#include "plugin/generic_plugin.h"
#include "plugin/state/plugin_settings.h"
#include "support/gui/headless_interface.h"
#include "support/mxcsr_guard.h"

namespace {

using testsupport::AaxFakeInstance;
using testsupport::AaxFakeViewContainer;

// The editor with a monitor scale of the test's choosing, opening its window
// on a headless user interface.
class HeadlessAaxEditor final : public AaxPluginEditor
{
public:
    float monitorScale = 1.0f;
    // Passed to the headless interface as the window opens, so a test must set it before
    // SetViewContainer.
    float windowScale = 1.0f;

protected:
    float minMonitorScale() const override { return monitorScale; }
    // An open editor is deleted first, so opening again leaves only one. Without a plug-in object
    // nothing is opened. The interface gets the unscaled editor size, with the scale as a separate
    // argument.
    void CreateViewContainer() override
    {
        AaxPluginEditor::DeleteViewContainer();
        if (plugin == nullptr)
            return;
        openMainEditor(new gui::test::HeadlessInterface(float(plugin->editorWidth()),
            float(plugin->editorHeight()), windowScale));
    }
};

// Asks the effect parameters for custom data 0, which hands back the plug-in's address, not a
// copy. The call's result is ignored: when nothing is written the pointer stays null.
GenericPlugin* pluginOf(AaxFakeInstance& instance)
{
    GenericPlugin* object = nullptr;
    std::uint32_t written = 0;
    instance.effect->GetCustomData(0, sizeof(object), &object, &written);
    return object;
}

using testsupport::findKnob;

class AaxEditorTest : public ::testing::Test
{
protected:
    // The forced scale is shared by the whole process, and 0 means none. The members, the instance
    // among them, are built before this body runs, so the reset also clears a forced scale that
    // the instance's settings brought in.
    AaxEditorTest() { pluginsettings::setBackingScaleOverride(0.0f); }
    ~AaxEditorTest() override { pluginsettings::setBackingScaleOverride(0.0f); }

    testsupport::MxcsrGuard mxcsr;
    AaxFakeInstance instance;
};

TEST_F(AaxEditorTest, ViewSizeIsTheEditorSizeTimesTheMonitorScale)
{
    HeadlessAaxEditor editor;
    editor.monitorScale = 1.5f;
    AAX_Point size;
    EXPECT_EQ(editor.GetViewSize(&size), AAX_ERROR_UNIMPLEMENTED) << "before the plug-in object is known";

    ASSERT_EQ(instance.initResult, AAX_SUCCESS);
    GenericPlugin* object = pluginOf(instance);
    ASSERT_NE(object, nullptr);
    object->setEditorSize(800, 500);
    ASSERT_EQ(editor.Initialize(instance.effect), AAX_SUCCESS);
    EXPECT_EQ(editor.pluginObject(), object);
    ASSERT_EQ(editor.GetViewSize(&size), AAX_SUCCESS);
    // The point holds the height in vert and the width in horz: 500 * 1.5 = 750 and 800 * 1.5 =
    // 1200.
    EXPECT_FLOAT_EQ(size.vert, 750.0f);
    EXPECT_FLOAT_EQ(size.horz, 1200.0f);

    // A forced interface scale wins over the monitors.
    pluginsettings::setBackingScaleOverride(2.0f);
    EXPECT_FLOAT_EQ(editor.getScaleFactor(), 2.0f);
    ASSERT_EQ(editor.GetViewSize(&size), AAX_SUCCESS);
    EXPECT_FLOAT_EQ(size.horz, 1600.0f);
    pluginsettings::setBackingScaleOverride(0.0f);

    // An open editor answers with its window's scale.
    AaxFakeViewContainer container;
    // Differs from the monitor scale of 1.5, so the 1.25 read below must come from the open
    // window. Once the view is closed the answer falls back to 1.5.
    editor.windowScale = 1.25f;
    editor.SetViewContainer(&container);
    ASSERT_NE(editor.mainEditor(), nullptr);
    EXPECT_FLOAT_EQ(editor.getScaleFactor(), 1.25f);
    editor.SetViewContainer(nullptr);
    EXPECT_EQ(editor.mainEditor(), nullptr);
    EXPECT_FLOAT_EQ(editor.getScaleFactor(), 1.5f);
    editor.Uninitialize();
}

TEST_F(AaxEditorTest, WithoutThePluginObjectTheViewStaysEmpty)
{
    // Effect parameters that have no custom data.
    AAX_CEffectParameters bare;
    HeadlessAaxEditor editor;
    ASSERT_EQ(editor.Initialize(&bare), AAX_SUCCESS);
    EXPECT_EQ(editor.pluginObject(), nullptr);
    AAX_Point size;
    EXPECT_EQ(editor.GetViewSize(&size), AAX_ERROR_UNIMPLEMENTED);
    AaxFakeViewContainer container;
    editor.SetViewContainer(&container);
    EXPECT_EQ(editor.mainEditor(), nullptr);
    editor.Uninitialize();
}

TEST_F(AaxEditorTest, TheLibrarysEditorWithoutAWindowOpensNothing)
{
    ASSERT_NE(instance.gui, nullptr);
    auto* editor = dynamic_cast<AaxWindowsEditor*>(instance.gui);
    ASSERT_NE(editor, nullptr) << "factory procedure 1 makes the editor";
    // Forcing the scale keeps the expected size independent of the monitors on the machine that
    // runs the test.
    pluginsettings::setBackingScaleOverride(1.25f);
    GenericPlugin* object = pluginOf(instance);
    AAX_Point size;
    ASSERT_EQ(editor->GetViewSize(&size), AAX_SUCCESS);
    EXPECT_FLOAT_EQ(size.horz, float(object->editorWidth()) * 1.25f);
    EXPECT_FLOAT_EQ(size.vert, float(object->editorHeight()) * 1.25f);

    AaxFakeViewContainer container; // native window 0
    editor->SetViewContainer(&container);
    EXPECT_EQ(editor->mainEditor(), nullptr);
    EXPECT_EQ(editor->Idle(), AAX_SUCCESS);
    editor->SetViewContainer(nullptr);
    EXPECT_FALSE(editor->handleInterfaceRequest(0));
    EXPECT_FALSE(editor->handleInterfaceRequest(3));
}

TEST_F(AaxEditorTest, ControlCommandPressesOnAParameterAreOfferedToTheHost)
{
    HeadlessAaxEditor editor;
    ASSERT_EQ(editor.Initialize(instance.effect), AAX_SUCCESS);
    AaxFakeViewContainer container;
    editor.SetViewContainer(&container);
    GenericPluginInterface* frame = editor.mainEditor();
    ASSERT_NE(frame, nullptr);
    gui::Knob* knob = nullptr;
    gui::BasicPoint<float> at;
    // Fills in a knob and a point on it. The same point later serves both the hook and the root
    // control, so both take the same coordinates.
    ASSERT_TRUE(findKnob(frame->userInterface->rootControl(), *frame, knob, at));
    // The host knows a parameter by a text id, which is its index in decimal digits.
    const std::string id = std::to_string(knob->parameterIndex.get());

    constexpr int shift = gui::modShift, alt = gui::modAlt, ctrl = gui::modCtrl;
    constexpr int hostControl = AaxPluginEditor::hostControlModifier;
    struct Case
    {
        int modifiers;
        bool offered;
        // The modifiers the host should receive. The press goes out as Control plus Command, 0xA,
        // and Alt adds Option's bit 4, giving 0xE.
        std::uint32_t aaxBits;
    };
    // Both Ctrl and the host's Control are needed for an offer. Alt may join them, Shift rules the
    // offer out, and either key alone is not enough.
    const Case cases[] = {
        {ctrl | hostControl, true, 0xA},
        {ctrl | hostControl | alt, true, 0xE},
        {ctrl | hostControl | shift, false, 0},
        {ctrl | hostControl | shift | alt, false, 0},
        {ctrl, false, 0},
        {hostControl, false, 0},
        {hostControl | alt | shift, false, 0},
        {0, false, 0},
    };
    for (const Case& c : cases) {
        // Each case runs with a host that takes the press and one that refuses it. For presses
        // that are not offered the hook must return true both times, since the host is not asked.
        for (bool take : {true, false}) {
            container.mouseDowns.clear();
            container.takePress = take;
            const bool editorHandles = editor.mouseHook(at, c.modifiers);
            if (c.offered) {
                ASSERT_EQ(container.mouseDowns.size(), 1u) << c.modifiers;
                EXPECT_EQ(container.mouseDowns[0].id, id);
                EXPECT_EQ(container.mouseDowns[0].modifiers, c.aaxBits) << c.modifiers;
                // The hook returns whether the editor should go on with the press, so the result
                // is the reverse of the host taking it.
                EXPECT_EQ(editorHandles, !take) << c.modifiers << " taken: false, refused: true";
            } else {
                EXPECT_TRUE(container.mouseDowns.empty()) << c.modifiers;
                EXPECT_TRUE(editorHandles) << c.modifiers;
            }
        }
    }

    // Away from any parameter's control the press stays the editor's.
    gui::BasicPoint<float> away{-1, -1};
    // Walks a grid in steps of 10 from (5, 5) to at most (695, 395). A negative away.x means
    // nothing is found yet; testing it in both loops ends the whole search at the first point
    // without a parameter.
    for (float y = 5; y < 400 && away.x < 0; y += 10)
        for (float x = 5; x < 700 && away.x < 0; x += 10)
            if (frame->parameterAtPosition({x, y}) < 0)
                away = {x, y};
    ASSERT_GE(away.x, 0.0f);
    container.mouseDowns.clear();
    container.takePress = true;
    EXPECT_TRUE(editor.mouseHook(away, ctrl | hostControl));
    EXPECT_TRUE(container.mouseDowns.empty());

    // The window's presses pass the hook: one the host takes never reaches the knob.
    gui::RootControl* root = frame->userInterface->rootControl();
    root->handleMouseDown(1, at, ctrl | hostControl);
    root->handleMouseUp(1, at, ctrl | hostControl);
    ASSERT_EQ(container.mouseDowns.size(), 1u);
    EXPECT_EQ(container.mouseDowns[0].id, id);
    EXPECT_EQ(root->mouseCapture(), nullptr);
    editor.Uninitialize();
}

TEST_F(AaxEditorTest, TheHostsModifierKeysReachTheEditorsInput)
{
    HeadlessAaxEditor editor;
    ASSERT_EQ(editor.Initialize(instance.effect), AAX_SUCCESS);
    AaxWindowsMessageHook hook(editor);
    int bits = gui::modShift;
    hook.addHostModifiers(bits);
    EXPECT_EQ(bits, gui::modShift) << "no container, nothing added";

    AaxFakeViewContainer container;
    editor.SetViewContainer(&container);
    struct Case
    {
        std::uint32_t host;
        int in;
        int out;
    };
    // The host's Option becomes Alt and its Control becomes the separate hostControlModifier, not
    // Ctrl. Bits already set stay, and setting Alt twice changes nothing. In the Shift and Command
    // row Shift is set beforehand, so that row shows that Command adds no bit.
    const Case cases[] = {
        {0, 0, 0},
        {AAX_eModifiers_Option, 0, gui::modAlt},
        {AAX_eModifiers_Control, 0, AaxPluginEditor::hostControlModifier},
        {AAX_eModifiers_Control | AAX_eModifiers_Option, gui::modCtrl,
            gui::modCtrl | gui::modAlt | AaxPluginEditor::hostControlModifier},
        {AAX_eModifiers_Shift | AAX_eModifiers_Command, gui::modShift, gui::modShift},
        {AAX_eModifiers_Option, gui::modAlt, gui::modAlt},
    };
    for (const Case& c : cases) {
        container.modifiers = c.host;
        bits = c.in;
        hook.addHostModifiers(bits);
        EXPECT_EQ(bits, c.out) << c.host;
        // The window's layer asks through its modifier operation.
        bits = c.in;
        hook.adjustModifiers(bits);
        EXPECT_EQ(bits, c.out) << c.host;
    }
    container.modifiers = AAX_eModifiers_Option | AAX_eModifiers_Control;
    // The fake container still writes the Option and Control bits when it answers with an error,
    // so a result of 0 shows that the answer is checked before the bits are used.
    container.modifierAnswer = AAX_ERROR_UNIMPLEMENTED;
    bits = 0;
    hook.addHostModifiers(bits);
    EXPECT_EQ(bits, 0) << "a failed query adds nothing";
    editor.Uninitialize();
}

TEST_F(AaxEditorTest, ResizeRequestsAskTheContainerInPixels)
{
    HeadlessAaxEditor editor;
    editor.monitorScale = 2.0f;
    ASSERT_EQ(editor.Initialize(instance.effect), AAX_SUCCESS);
    EXPECT_FALSE(editor.requestResize(740, 450)) << "no container";

    AaxFakeViewContainer container;
    editor.windowScale = 2.0f;
    editor.SetViewContainer(&container);
    ASSERT_NE(editor.mainEditor(), nullptr);
    // Drops sizes the container may have been sent while the editor opened, so the count below
    // covers just this request.
    container.sizes.clear();
    EXPECT_TRUE(editor.requestResize(740, 450));
    ASSERT_EQ(container.sizes.size(), 1u);
    EXPECT_FLOAT_EQ(container.sizes[0].vert, 900.0f);
    EXPECT_FLOAT_EQ(container.sizes[0].horz, 1480.0f);
    // The frame's own request goes the same way.
    EXPECT_TRUE(editor.resizeWindow(800, 500));
    // back() picks the second request: 500 * 2 = 1000 and 800 * 2 = 1600.
    EXPECT_FLOAT_EQ(container.sizes.back().vert, 1000.0f);
    EXPECT_FLOAT_EQ(container.sizes.back().horz, 1600.0f);
    // The fake still records the size but answers with an error, which requestResize passes on as
    // false.
    container.sizeAnswer = AAX_ERROR_UNIMPLEMENTED;
    EXPECT_FALSE(editor.requestResize(740, 450));
    EXPECT_FALSE(editor.request(1)) << "requests are not handled";
    editor.Uninitialize();
}

TEST_F(AaxEditorTest, ClosingDeletesTheEditorAndOpeningAgainWorks)
{
    auto editor = std::make_unique<HeadlessAaxEditor>();
    ASSERT_EQ(editor->Initialize(instance.effect), AAX_SUCCESS);
    // Declared after the editor pointer, so both would be destroyed before it at the end of the
    // scope. The explicit reset closes the open view while its container still exists.
    AaxFakeViewContainer first, second;
    editor->SetViewContainer(&first);
    GenericPluginInterface* opened = editor->mainEditor();
    ASSERT_NE(opened, nullptr);
    ASSERT_NE(editor->userInterface(), nullptr);
    // Another container: the old editor goes first.
    editor->SetViewContainer(&second);
    ASSERT_NE(editor->mainEditor(), nullptr);
    editor->SetViewContainer(nullptr);
    EXPECT_EQ(editor->mainEditor(), nullptr);
    EXPECT_EQ(editor->userInterface(), nullptr);
    editor->SetViewContainer(&first);
    ASSERT_NE(editor->mainEditor(), nullptr);
    // Deleting the editor with its view open closes it (ASan watches).
    editor.reset();
}

} // namespace
