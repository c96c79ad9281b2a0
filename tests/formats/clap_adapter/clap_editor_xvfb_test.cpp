// The CLAP editor in process on a real X server: a right-click on a
// parameter's control asks the host's context menu, in the host's pixels,
// two open editors each take their own input, and at a host scale of 2 the
// saved size opens in device pixels.
#include <gtest/gtest.h>

#include <memory>

#include "editor/generic_plugin_interface.h"
#include "formats/clap/clap_plugin_adapter.h"
#include "formats/clap/clap_plugin_editor.h"
#include "formats/clap/clap_test_host.h"
#include "gui/controls/value_control.h"
#include "gui/core/root_control.h"
#include "gui/core/user_interface.h"
#include "gui/x11/windows_interface.h"
#include "support/editor_size_fit.h"
#include "support/mxcsr_guard.h"
// Last: Xlib's macros would break the toolkit's headers.
#include "support/gui/xvfb_harness.h"
#include "support/gui/gl_driver_keeper.h"

namespace {

using testsupport::ClapTestHost;
using testsupport::X11Host;

// Opens real editors inside a parent window, sends them X button events and compares what the
// recording host was asked for with positions worked out from the controls. Each instance joins
// one plug-in to one host, and open runs the gui calls in the order create, scale, parent. Events
// are handled only while a host's service loop runs, so each click is followed by a service call.
// Controls are bound to parameters by the tests, in editor units, while clicks and host requests
// are in pixels.
struct Instance
{
    explicit Instance(ClapTestHost& host) : host(host)
    {
        adapter = new ClapPluginAdapter(host.clapHost(), &descriptor);
        plugin = adapter->clapPlugin();
        // After a failed init gui stays null, which makes open answer false.
        if (!plugin->init(plugin))
            return;
        host.plugin = plugin;
        gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    }
    ~Instance() { plugin->destroy(plugin); }

    bool open(Window parent, double scale)
    {
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        // The chain stops at the first refusal. The scale comes before the parent because the
        // window is made when the parent is set and must open at that scale.
        return gui != nullptr && gui->create(plugin, CLAP_WINDOW_API_X11, false) && gui->set_scale(plugin, scale)
            && gui->set_parent(plugin, &window);
    }
    GenericPluginInterface* editor() const
    {
        // Null before create and after destroy, and also while the editor has no window.
        return adapter->pluginEditor() != nullptr ? adapter->pluginEditor()->mainEditor() : nullptr;
    }
    Window window() const
    {
        auto* windows = static_cast<ClapWindowsEditor*>(adapter->pluginEditor());
        return Window(reinterpret_cast<uintptr_t>(windows->windowInterface()->nativeWindow()));
    }
    // A control for the parameter at (x, y), 40 units square, as an editor binds it.
    gui::ValueControl* bindControl(int parameter, float x, float y)
    {
        GenericPluginInterface* frame = editor();
        gui::RootControl* root = frame->userInterface->rootControl();
        // Held until the function returns, so the control gets its parent, bounds and binding
        // under one lock.
        gui::RootControlLock lock(*root);
        auto* control = new gui::ValueControl(*frame->userInterface);
        control->parent = root;
        control->setBounds(x, y, 40, 40);
        frame->bindControl(adapter->plugin()->parameter(parameter), control);
        return control;
    }
    // Where the frame says the control was right-clicked, in the host's pixels.
    static std::pair<std::int32_t, std::int32_t> menuPoint(const gui::ValueControl& control, float scale)
    {
        const gui::BasicRect<float> bounds = control.bounds.get();
        // The press position is relative to the control, so the control's corner is added before
        // scaling, and the cast drops the fraction. A control at (100, 60) pressed at (10, 15)
        // gives (110, 75), which at 1.5 is 165 and 112.5, cut to 112.
        return {std::int32_t((bounds.left + control.pressOrigin.x) * scale),
            std::int32_t((bounds.top + control.pressOrigin.y) * scale)};
    }

    ClapTestHost& host;
    clap_plugin_descriptor_t descriptor{};
    ClapPluginAdapter* adapter = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
};

void rightClick(X11Host& x, Window window, int px, int py)
{
    x.sendButton(window, Button3, true, px, py);
    // X reports the button state from just before an event, so the release carries the mask of the
    // button and the press does not.
    x.sendButton(window, Button3, false, px, py, Button3Mask);
}

class ClapEditorMenu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QX_REQUIRE_X11();
        testsupport::keepGlDriverLoaded();
    }
    testsupport::MxcsrGuard mxcsr;
};

TEST_F(ClapEditorMenu, ARightClickAsksTheHostsMenuInPixels)
{
    // The order of these three matters: they are destroyed in reverse, so the plug-in goes first,
    // while its host and the X server still exist.
    X11Host x(1400, 900);
    ClapTestHost host;
    Instance instance(host);
    ASSERT_TRUE(instance.open(x.window(), 1.5));
    // Covers 100 to 140 by 60 to 100 in editor units, which is 150 to 210 by 90 to 150 in pixels.
    gui::ValueControl* control = instance.bindControl(7, 100, 60);
    host.service(200);
    // Editor units (110, 75) are pixels (165, 112) at 1.5.
    rightClick(x, instance.window(), 165, 112);
    // Returns as soon as a popup is recorded and fails after the time limit.
    ASSERT_TRUE(ClapTestHost::service({&host}, 2000, [&] { return !host.popups.empty(); }));
    ASSERT_EQ(host.popups.size(), 1u);
    EXPECT_EQ(host.popups[0].kind, std::uint32_t(CLAP_CONTEXT_MENU_TARGET_KIND_PARAM));
    EXPECT_EQ(host.popups[0].id, 7u);
    EXPECT_EQ(host.popups[0].screen, 0);
    const auto expected = Instance::menuPoint(*control, 1.5f);
    EXPECT_EQ(host.popups[0].x, expected.first);
    EXPECT_EQ(host.popups[0].y, expected.second);
    EXPECT_GE(host.popups[0].x, 150);
    EXPECT_LT(host.popups[0].x, 210) << "inside the control, in pixels";

    // Outside any parameter's control (over the knee display): nothing.
    rightClick(x, instance.window(), 300, 180);
    // That something does not happen can only be checked by waiting a fixed time. The click is at
    // (200, 120) in editor units, to the right of the control and below it.
    host.service(200);
    EXPECT_EQ(host.popups.size(), 1u);
}

TEST_F(ClapEditorMenu, WithoutAMenuThatCanPopUpNothingHappens)
{
    X11Host x(1400, 900);
    for (int variant = 0; variant < 2; ++variant) {
        ClapTestHost host;
        // The first round offers no context menu at all, the second offers one that says it cannot
        // pop up.
        host.offerContextMenu = variant == 0 ? false : true;
        host.canPopup = false;
        Instance instance(host);
        ASSERT_TRUE(instance.open(x.window(), 1.0));
        instance.bindControl(3, 50, 50);
        host.service(200);
        rightClick(x, instance.window(), 60, 60);
        host.service(300);
        EXPECT_TRUE(host.popups.empty()) << variant;
        EXPECT_EQ(host.count("request_resize"), 0);
        instance.gui->destroy(instance.plugin);
    }
}

TEST_F(ClapEditorMenu, TwoEditorsTakeTheirOwnInput)
{
    X11Host x(1800, 900);
    ClapTestHost hostA, hostB;
    Instance a(hostA), b(hostB);
    ASSERT_TRUE(a.open(x.window(), 1.0));
    ASSERT_TRUE(b.open(x.window(), 1.0));
    // Both windows open in the same parent, so the second is moved aside. The sync waits until the
    // server has carried out the move before any click is sent.
    XMoveWindow(x.display(), b.window(), 880, 0);
    XSync(x.display(), False);
    a.bindControl(2, 100, 100);
    gui::ValueControl* controlB = b.bindControl(5, 100, 100);
    // The condition is never true, so both hosts are served for the full time.
    ClapTestHost::service({&hostA, &hostB}, 200, [] { return false; });

    // Positions are relative to the window, so both editors are clicked at the same point and only
    // the window tells them apart.
    rightClick(x, b.window(), 110, 110);
    ASSERT_TRUE(ClapTestHost::service({&hostA, &hostB}, 2000, [&] { return !hostB.popups.empty(); }));
    EXPECT_TRUE(hostA.popups.empty());
    EXPECT_EQ(hostB.popups[0].id, 5u);

    rightClick(x, a.window(), 110, 110);
    ASSERT_TRUE(ClapTestHost::service({&hostA, &hostB}, 2000, [&] { return !hostA.popups.empty(); }));
    EXPECT_EQ(hostA.popups[0].id, 2u);
    // The click on the first editor must not reach the second as well.
    EXPECT_EQ(hostB.popups.size(), 1u);

    // Closing one leaves the other taking input.
    a.gui->destroy(a.plugin);
    rightClick(x, b.window(), 115, 115);
    ASSERT_TRUE(ClapTestHost::service({&hostA, &hostB}, 2000, [&] { return hostB.popups.size() == 2; }));
    EXPECT_EQ(hostB.popups[1].x, Instance::menuPoint(*controlB, 1.0f).first);
    EXPECT_EQ(hostB.popups[1].id, 5u);
}

TEST_F(ClapEditorMenu, TheFramesResizeRequestReachesTheHostInPixels)
{
    X11Host x(1400, 900);
    ClapTestHost host;
    Instance instance(host);
    ASSERT_TRUE(instance.open(x.window(), 1.25));
    // Removes requests made while opening, so the last entry belongs to the call below.
    host.resizeRequests.clear();
    EXPECT_TRUE(instance.adapter->pluginEditor()->requestResize(840, 520));
    ASSERT_FALSE(host.resizeRequests.empty());
    // 840 x 520 editor units times 1.25.
    EXPECT_EQ(host.resizeRequests.back(), (std::pair<std::uint32_t, std::uint32_t>{1050, 650}));
    // The host's refusal has to come back to the caller as false.
    host.acceptResize = false;
    EXPECT_FALSE(instance.adapter->pluginEditor()->requestResize(840, 520));
}

using ClapEditorScale = ClapEditorMenu;

// The host's scale is set before the window exists: the window opens at the
// saved size times 2, the root at the saved size, and the saved choice stays
// until the size checker finds it too big for the screen.
TEST_F(ClapEditorScale, AtHostScaleTwoTheSavedSizeOpensInDevicePixels)
{
    for (const testsupport::SavedSize& saved : testsupport::savedSizes) {
        SCOPED_TRACE(saved.name);
        // Server, host and plug-in are new in each round, so no window or size carries over from
        // the one before.
        X11Host x(2100, 1500);
        ClapTestHost host;
        Instance instance(host);
        GenericPlugin& object = *instance.adapter->plugin();
        // Built before the size is changed and destroyed before the instance, so the plug-in
        // object exists for the whole of its life.
        const testsupport::EditorSizeKeeper keeper(object);
        testsupport::chooseEditorSize(object, saved.index);
        ASSERT_EQ(testsupport::savedSizeIndex(object), saved.index);
        // Copied now, because the size checker may change the plug-in object's size later.
        const auto w = float(object.editorWidth()), h = float(object.editorHeight());
        ASSERT_TRUE(instance.open(x.window(), 2.0));
        gui::WindowsInterface& window =
            *static_cast<ClapWindowsEditor*>(instance.adapter->pluginEditor())->windowInterface();
        EXPECT_TRUE(testsupport::openedAt(window, w, h, 2.0f));
        EXPECT_EQ(testsupport::savedSizeIndex(object), saved.index);
        std::uint32_t hostW = 0, hostH = 0;
        ASSERT_TRUE(instance.gui->get_size(instance.plugin, &hostW, &hostH));
        EXPECT_EQ(hostW, std::uint32_t(w * 2));
        EXPECT_EQ(hostH, std::uint32_t(h * 2));

        // Past the size checker's first run (the window's first monitor
        // check may restart it).
        const std::int32_t fits = testsupport::sizeIndexThatFits(saved.index, window.platformDelegate().screenSize());
        // The fixed wait is needed because a saved size that already fits would satisfy the next
        // condition at once, before the checker had run.
        host.service(1300);
        ClapTestHost::service({&host}, 4000, [&] { return testsupport::savedSizeIndex(object) == fits; });
        EXPECT_EQ(testsupport::savedSizeIndex(object), fits);
        // The size is read again here, since the checker may have chosen a smaller one than the
        // window opened with.
        EXPECT_TRUE(testsupport::openedAt(window, float(object.editorWidth()), float(object.editorHeight()), 2.0f));
        instance.gui->destroy(instance.plugin);
    }
}

} // namespace
