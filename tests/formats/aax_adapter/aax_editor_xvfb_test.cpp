// The AAX editor on a real X server through the fake host: the view
// container's window takes the editor as its child, the host's idle call
// runs it, closing leaves no window, and a Control-Command click on a knob
// reaches the host with the modifier keys it reports. At a scale of 2 the
// saved size opens in device pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "editor/generic_plugin_interface.h"
#include "formats/aax/aax_plugin_editor.h"
#include "formats/aax_adapter/aax_editor_knob.h"
#include "formats/aax_adapter/aax_instance_host.h"
#include "gui/controls/knob.h"
#include "gui/core/root_control.h"
#include "gui/x11/accelerated_windows_control.h"
#include "gui/x11/windows_interface.h"
#include "plugin/state/plugin_settings.h"
#include "support/editor_size_fit.h"
#include "support/mxcsr_guard.h"
#include "support/png_writer.h"
// Last: Xlib's macros would break the toolkit's headers.
#include "support/gui/xvfb_harness.h"
#include "support/gui/gl_driver_keeper.h"

namespace {

using testsupport::AaxFakeInstance;
using testsupport::AaxFakeViewContainer;
using testsupport::X11Host;

// The renderer and the scale (1 unless told) for one test, restored after it.
struct EditorSettings
{
    explicit EditorSettings(std::int32_t mode, float scale = 1.0f) : saved(pluginsettings::graphicsAccelerationMode())
    {
        testsupport::keepGlDriverLoaded();
        pluginsettings::setGraphicsAccelerationMode(mode);
        pluginsettings::setBackingScaleOverride(scale);
    }
    ~EditorSettings()
    {
        pluginsettings::setGraphicsAccelerationMode(saved);
        pluginsettings::setBackingScaleOverride(0.0f);
    }
    std::int32_t saved;
};

// The host's main loop: its idle call, until done or the time is up.
bool idleUntil(AaxFakeInstance& instance, const std::function<bool()>& done, int ms = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        instance.idle();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

using testsupport::findKnob;

class AaxEditorX11 : public ::testing::Test
{
protected:
    void SetUp() override { QX_REQUIRE_X11(); }

    AaxWindowsEditor& editorOf(AaxFakeInstance& instance) { return *dynamic_cast<AaxWindowsEditor*>(instance.gui); }
    static Window windowOf(AaxWindowsEditor& editor)
    {
        return Window(reinterpret_cast<std::uintptr_t>(editor.userInterface()->nativeWindow()));
    }
    // Opens in the host window and runs the host's idle calls until the
    // editor shows at its view size.
    static bool openAndSettle(AaxFakeInstance& instance, AaxFakeViewContainer& container, X11Host& x,
        AAX_Point& size)
    {
        container.nativeWindow = x.window();
        instance.gui->SetViewContainer(&container);
        auto& editor = *dynamic_cast<AaxWindowsEditor*>(instance.gui);
        if (editor.mainEditor() == nullptr || instance.gui->GetViewSize(&size) != AAX_SUCCESS)
            return false;
        const Window window = windowOf(editor);
        const int w = int(size.horz), h = int(size.vert);
        return idleUntil(instance, [&] {
            const XWindowAttributes a = x.attributesOf(window);
            return a.width == w && a.height == h && a.map_state == IsViewable && x.painted(window, w, h);
        });
    }

    testsupport::MxcsrGuard mxcsr;
};

TEST_F(AaxEditorX11, OpensInTheContainersWindowPaintsClosesAndOpensAgain)
{
    EditorSettings settings(0);
    X11Host x(1400, 900);
    AaxFakeInstance instance;
    ASSERT_EQ(instance.initResult, AAX_SUCCESS);
    AaxFakeViewContainer container;
    AAX_Point size;
    ASSERT_TRUE(openAndSettle(instance, container, x, size));
    AaxWindowsEditor& editor = editorOf(instance);
    std::vector<Window> windows = x.childrenOf(x.window());
    ASSERT_EQ(windows.size(), 1u) << "the editor maps as the host window's child";
    EXPECT_EQ(windows[0], windowOf(editor));
    const int w = int(size.horz), h = int(size.vert);
    const std::vector<std::uint32_t> shot = x.capture(x.window(), 0, 0, w, h);
    testsupport::writeRgbPng(testsupport::captureFolder() / "aax_editor_open.png", w, h, shot.data());

    // Closing the view leaves no window.
    instance.gui->SetViewContainer(nullptr);
    EXPECT_EQ(editor.mainEditor(), nullptr);
    EXPECT_TRUE(x.childrenOf(x.window()).empty());
    instance.idle(); // with nothing open

    // Open again on the same instance.
    ASSERT_TRUE(openAndSettle(instance, container, x, size));
    windows = x.childrenOf(x.window());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0], windowOf(editor));

    // The instance goes with its view open: the window goes with it.
    instance.gui->Uninitialize();
    EXPECT_TRUE(x.childrenOf(x.window()).empty());
}

TEST_F(AaxEditorX11, AWindowTheServerDoesNotKnowOpensNothing)
{
    EditorSettings settings(0);
    X11Host x(900, 600);
    AaxFakeInstance instance;
    AaxFakeViewContainer container;
    container.nativeWindow = 0x7FFFFF0;
    instance.gui->SetViewContainer(&container);
    EXPECT_EQ(editorOf(instance).mainEditor(), nullptr);
    EXPECT_EQ(editorOf(instance).userInterface(), nullptr);
    EXPECT_EQ(instance.gui->Idle(), AAX_SUCCESS);
    instance.gui->SetViewContainer(nullptr);

    // A container without a window.
    AaxFakeViewContainer none;
    instance.gui->SetViewContainer(&none);
    EXPECT_EQ(editorOf(instance).mainEditor(), nullptr);
    EXPECT_TRUE(x.childrenOf(x.window()).empty());
}

TEST_F(AaxEditorX11, AControlClickOnAKnobReachesTheHostWithItsModifiers)
{
    EditorSettings settings(0);
    X11Host x(1400, 900);
    AaxFakeInstance instance;
    AaxFakeViewContainer container;
    AAX_Point size;
    ASSERT_TRUE(openAndSettle(instance, container, x, size));
    AaxWindowsEditor& editor = editorOf(instance);
    GenericPluginInterface* frame = editor.mainEditor();
    gui::Knob* knob = nullptr;
    gui::BasicPoint<float> at;
    ASSERT_TRUE(findKnob(frame->userInterface->rootControl(), *frame, knob, at));
    const std::string id = std::to_string(knob->parameterIndex.get());
    const Window window = windowOf(editor);
    const int px = int(at.x), py = int(at.y); // scale 1

    auto click = [&](unsigned state) {
        x.sendButton(window, Button1, true, px, py, state);
        x.sendButton(window, Button1, false, px, py, state | Button1Mask);
    };

    // Ctrl in the window, Control from the host: offered, and taken.
    container.modifiers = AAX_eModifiers_Control;
    container.takePress = true;
    click(ControlMask);
    ASSERT_TRUE(idleUntil(instance, [&] { return !container.mouseDowns.empty(); }));
    EXPECT_EQ(container.mouseDowns[0].id, id);
    EXPECT_EQ(container.mouseDowns[0].modifiers, std::uint32_t(AAX_eModifiers_Control | AAX_eModifiers_Command));
    EXPECT_GT(container.modifierQueries, 0) << "the window asks the host for its keys";

    // Option from the host adds Alt, which does not stop the offer.
    container.modifiers = AAX_eModifiers_Control | AAX_eModifiers_Option;
    click(ControlMask);
    ASSERT_TRUE(idleUntil(instance, [&] { return container.mouseDowns.size() == 2; }));
    EXPECT_EQ(container.mouseDowns[1].modifiers,
        std::uint32_t(AAX_eModifiers_Control | AAX_eModifiers_Command | AAX_eModifiers_Option));

    // Without the host's Control nothing is offered.
    container.modifiers = 0;
    click(ControlMask);
    idleUntil(instance, [] { return false; }, 300);
    EXPECT_EQ(container.mouseDowns.size(), 2u);
    // With Shift added neither.
    container.modifiers = AAX_eModifiers_Control;
    click(ControlMask | ShiftMask);
    idleUntil(instance, [] { return false; }, 300);
    EXPECT_EQ(container.mouseDowns.size(), 2u);

    const std::vector<std::uint32_t> shot = x.capture(x.window(), 0, 0, int(size.horz), int(size.vert));
    testsupport::writeRgbPng(testsupport::captureFolder() / "aax_editor_clicked.png", int(size.horz),
        int(size.vert), shot.data());
}

// The AAX editor chooses its scale itself; the process-wide forced scale
// stands in for a desktop at 2.
TEST_F(AaxEditorX11, AtScaleTwoTheSavedSizeOpensInDevicePixels)
{
    for (const testsupport::SavedSize& saved : testsupport::savedSizes) {
        SCOPED_TRACE(saved.name);
        X11Host x(2100, 1500);
        AaxFakeInstance instance;
        ASSERT_EQ(instance.initResult, AAX_SUCCESS);
        // After the instance: loading its settings sets the forced scale too.
        EditorSettings settings(0, 2.0f);
        AaxWindowsEditor& editor = editorOf(instance);
        ASSERT_NE(editor.pluginObject(), nullptr);
        GenericPlugin& plugin = *editor.pluginObject();
        const testsupport::EditorSizeKeeper keeper(plugin);
        testsupport::chooseEditorSize(plugin, saved.index);
        const auto w = float(plugin.editorWidth()), h = float(plugin.editorHeight());
        AaxFakeViewContainer container;
        container.nativeWindow = x.window();
        instance.gui->SetViewContainer(&container);
        auto* window = dynamic_cast<gui::WindowsInterface*>(editor.userInterface());
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(testsupport::openedAt(*window, w, h, 2.0f));
        EXPECT_EQ(testsupport::savedSizeIndex(plugin), saved.index);
        AAX_Point size;
        ASSERT_EQ(instance.gui->GetViewSize(&size), AAX_SUCCESS);
        EXPECT_EQ(int(size.horz), int(w * 2));
        EXPECT_EQ(int(size.vert), int(h * 2));

        // Past the size checker's first run (the window's first monitor
        // check may restart it).
        const std::int32_t fits = testsupport::sizeIndexThatFits(saved.index, window->platformDelegate().screenSize());
        idleUntil(instance, [] { return false; }, 1300);
        idleUntil(instance, [&] { return testsupport::savedSizeIndex(plugin) == fits; }, 4000);
        EXPECT_EQ(testsupport::savedSizeIndex(plugin), fits);
        EXPECT_TRUE(testsupport::openedAt(*window, float(plugin.editorWidth()), float(plugin.editorHeight()), 2.0f));
        instance.gui->SetViewContainer(nullptr);
    }
}

TEST_F(AaxEditorX11, TheAccelerationSettingReachesTheWindow)
{
    EditorSettings settings(1);
    X11Host x(1400, 900);
    AaxFakeInstance instance;
    AaxFakeViewContainer container;
    container.nativeWindow = x.window();
    instance.gui->SetViewContainer(&container);
    AaxWindowsEditor& editor = editorOf(instance);
    ASSERT_NE(editor.mainEditor(), nullptr);
    auto* window = dynamic_cast<gui::WindowsInterface*>(editor.userInterface());
    ASSERT_NE(window, nullptr);
    if (dynamic_cast<gui::AcceleratedWindowsControl*>(window->windowControl()) == nullptr)
        GTEST_SKIP() << "no OpenGL context on this display";
    instance.gui->SetViewContainer(nullptr);
    AAX_Point size;
    ASSERT_TRUE(openAndSettle(instance, container, x, size));
    const std::vector<std::uint32_t> shot = x.capture(x.window(), 0, 0, int(size.horz), int(size.vert));
    testsupport::writeRgbPng(testsupport::captureFolder() / "aax_editor_gl.png", int(size.horz), int(size.vert),
        shot.data());
    instance.gui->SetViewContainer(nullptr);
    EXPECT_TRUE(x.childrenOf(x.window()).empty());
}

} // namespace
