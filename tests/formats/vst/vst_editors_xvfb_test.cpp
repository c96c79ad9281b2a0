// The VST 3 view and the VST 2 editor on a real X server: the editor opens
// as a child of the host's window and paints, run from the host's loop (the
// VST 3 run loop, the VST 2 idle); a drag on a knob reaches the host as one
// gesture; resizes go through the host or the host's windows; and the editor
// goes before its controller or effect, render thread included. The editor
// is the product's own. At a host scale of 2 the saved size opens in device
// pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "editor/generic_plugin_interface.h"
#include "formats/vst/vst2_plugin_adapter.h"
#include "formats/vst/vst2_windows_editor.h"
#include "formats/vst/vst3_plugin_controller.h"
#include "formats/vst/vst3_plugin_editor.h"
#include "formats/vst/vst_editor_support.h"
#include "formats/vst3/vst3_test_host.h"
#include "formats/vst3/vst3_view_host.h"
#include "gui/core/root_control.h"
#include "gui/x11/accelerated_windows_control.h"
#include "gui/x11/windows_interface.h"
#include "plugin/parameters/quellix_parameters.h"
#include "plugin/state/plugin_settings.h"
#include "support/editor_size_fit.h"
#include "support/png_writer.h"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>

#include "support/gui/gl_driver_keeper.h"
#include "support/gui/xvfb_harness.h"

namespace {

using namespace testsupport::vst3host;
using testsupport::X11Host;

// The renderer for one test, restored after it.
struct AccelerationMode
{
    // The old mode is read in the initialiser list, before the body overwrites it, so the
    // destructor can put back what the test found.
    explicit AccelerationMode(std::int32_t mode) : saved(pluginsettings::graphicsAccelerationMode())
    {
        // Software windows load the driver too (the connection's GLX extension).
        testsupport::keepGlDriverLoaded();
        pluginsettings::setGraphicsAccelerationMode(mode);
    }
    ~AccelerationMode() { pluginsettings::setGraphicsAccelerationMode(saved); }
    std::int32_t saved;
};

// Gives -1 when the query fails, so a check for 0 children can't pass on a window that has itself
// disappeared.
int childCount(Display* display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return -1;
    // Xlib allocates the list and leaves it null for a window without children. Only the count is
    // wanted, so the list is freed at once.
    if (children != nullptr)
        XFree(children);
    return int(count);
}

// XSync sends what is still queued on this connection, such as a resize or a map, and waits until
// the server has handled it. The struct starts zeroed, so a failed query reads as width 0 and
// height 0.
XWindowAttributes attributesOf(Display* display, Window window)
{
    XSync(display, False);
    XWindowAttributes a{};
    XGetWindowAttributes(display, window, &a);
    return a;
}

// The native window comes as a pointer-sized handle and goes through an integer to become an X id.
// An editor without a window gives 0, which is no valid window in X.
Window windowOf(GenericPluginInterface* editor)
{
    gui::WindowsInterface* window = vsteditor::windowOf(editor);
    return window != nullptr ? Window(reinterpret_cast<std::uintptr_t>(window->nativeWindow())) : 0;
}

// Used as the condition of the bounded waits: an empty capture counts as not painted yet, so the
// caller simply tries again on its next turn.
bool painted(X11Host& host, Window window, int width, int height)
{
    const auto pixels = host.capture(window, 0, 0, width, height);
    if (pixels.empty())
        return false;
    // Not the black of an unpainted window nor one flat colour.
    int differing = 0;
    for (std::uint32_t p : pixels)
        differing += p != pixels[0] ? 1 : 0;
    // More than one pixel in twenty must differ from the first one. For 1400 x 1000 that is more
    // than 70000 of 1400000, so a few stray pixels on a flat background are not enough.
    return pixels[pixels.size() / 2] != 0 && differing > int(pixels.size() / 20);
}

// The product's view with its controller, in a host window of its own, on
// the chosen renderer (software by default).
struct Vst3Editor
{
    // Follows the order a host uses: the controller is initialised and given its handler before it
    // creates the view, and the view has its frame before it is attached, because the frame leads
    // it to the run loop. Attaching is left to the test, which may first set a scale or try a bad
    // parent.
    Vst3Editor(int width, int height, std::int32_t mode = 0) : acceleration(mode), host(width, height)
    {
        controller->initialize(app);
        controller->setComponentHandler(&handler);
        view = controller->createView("editor");
        if (view != nullptr)
            view->setFrame(&frame);
    }
    // The view goes before the controller, and the application last because the controller was
    // initialised with it. removed() is also called when the test has already removed the view or
    // terminated the controller; it then has no open editor to close.
    ~Vst3Editor()
    {
        if (view != nullptr) {
            view->removed();
            view->setFrame(nullptr);
            view->release();
        }
        // A test that called terminate() has already ended the controller, which must not be
        // terminated twice. Its reference is still held and is released below in both cases.
        if (!terminated) {
            controller->setComponentHandler(nullptr);
            controller->terminate();
        }
        controller->release();
        app->release();
    }
    tresult attach(Window parent)
    {
        // VST 3 passes the parent as a pointer, and for this platform type the pointer's value is
        // the X window id itself, not the address of one.
        return view->attached(reinterpret_cast<void*>(std::uintptr_t(parent)), "X11EmbedWindowID");
    }
    tresult attach() { return attach(host.window()); }
    Vst3PluginEditor* editor() const { return static_cast<Vst3PluginEditor*>(view); }
    // Null while no editor is open, as after removed() or a failed attach, so window() is for an
    // attached view.
    GenericPluginInterface* editorFrame() const { return editor()->editorFrame(); }
    Window window() const { return windowOf(editorFrame()); }
    // Turns the host's loop until the condition holds (bounded).
    bool turnUntil(const std::function<bool()>& done, int timeoutMs = 4000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The loop is turned before the condition is looked at, so work that is already due gets
        // done first. A condition that is never true makes this a plain wait that keeps the editor
        // running for timeoutMs; the tests use that form to let time pass.
        while (std::chrono::steady_clock::now() < end) {
            frame.loop.turn();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Ends the controller while the view may still be attached. The flag tells the destructor to
    // leave out its own terminate().
    void terminate()
    {
        controller->setComponentHandler(nullptr);
        controller->terminate();
        terminated = true;
    }

    // Members are built in this order: the renderer mode is set and the driver loaded before the
    // host opens its display and before the controller exists. They go in reverse, so the old mode
    // comes back only after the host is gone.
    AccelerationMode acceleration;
    X11Host host;
    HostApplication* app = new HostApplication;
    ComponentHandler handler;
    Vst3PluginController* controller = new Vst3PluginController;
    PlugFrame frame;
    IPlugView* view = nullptr;
    bool terminated = false;
};

TEST(Vst3EditorX11, OpensInTheHostWindowRunsFromTheLoopAndGoesOnRemoved)
{
    QX_REQUIRE_X11();
    Vst3Editor v(1400, 1000);
    ASSERT_NE(v.view, nullptr);
    ASSERT_EQ(v.attach(), kResultOk);
    ASSERT_NE(v.editorFrame(), nullptr);
    // The editor's window must be a direct child of the window passed to attach, with nothing in
    // between.
    EXPECT_EQ(v.host.parentOf(v.window()), v.host.window());
    // The connection and this thread's wake-up descriptors, and a 10 ms timer.
    EXPECT_EQ(v.frame.loop.watches.size(), 2u);
    ASSERT_EQ(v.frame.loop.timers.size(), 1u);
    EXPECT_EQ(v.frame.loop.timers[0].interval, 10u);

    ViewRect size;
    ASSERT_EQ(v.view->getSize(&size), kResultOk);
    GenericPlugin* plugin = v.controller->pluginObject();
    const float s = v.editorFrame()->userInterface->deviceBacking.scale();
    // getSize answers in device pixels, while the plugin keeps its size in unscaled units. The
    // product is cut, not rounded: 801 at a scale of 1.25 gives 1001.25 and so 1001.
    EXPECT_EQ(size.getWidth(), int32(float(plugin->editorWidth()) * s));
    EXPECT_EQ(size.getHeight(), int32(float(plugin->editorHeight()) * s));
    const XWindowAttributes a = attributesOf(v.host.display(), v.window());
    EXPECT_EQ(a.width, size.getWidth());
    EXPECT_EQ(a.height, size.getHeight());
    // IsViewable means that the window and all its ancestors are mapped; being mapped inside a
    // hidden parent would not be enough.
    EXPECT_EQ(a.map_state, IsViewable);

    ASSERT_TRUE(v.turnUntil([&] { return painted(v.host, v.window(), size.getWidth(), size.getHeight()); }));
    // Captured from the host's window rather than the editor's, so the picture shows the editor
    // where it is embedded.
    const auto shot = v.host.capture(v.host.window(), 0, 0, size.getWidth(), size.getHeight());
    testsupport::writeRgbPng(testsupport::captureFolder() / "vst3_editor_view.png", size.getWidth(),
        size.getHeight(), shot.data());

    // A second attach without removed is refused.
    EXPECT_EQ(v.attach(), kResultFalse);

    EXPECT_EQ(v.view->removed(), kResultOk);
    EXPECT_EQ(v.editorFrame(), nullptr);
    EXPECT_TRUE(v.frame.loop.watches.empty());
    EXPECT_TRUE(v.frame.loop.timers.empty());
    EXPECT_EQ(childCount(v.host.display(), v.host.window()), 0);
    // One reference is left, so the view has given back those it took on the run loop.
    EXPECT_EQ(v.frame.loop.references.load(), 1u);
}

TEST(Vst3EditorX11, AKnobDragIsOneGestureAtTheHostAndTheFinderFindsIt)
{
    QX_REQUIRE_X11();
    Vst3Editor v(1600, 1200);
    ASSERT_EQ(v.attach(), kResultOk);
    ViewRect size;
    ASSERT_EQ(v.view->getSize(&size), kResultOk);
    ASSERT_TRUE(v.turnUntil([&] { return painted(v.host, v.window(), size.getWidth(), size.getHeight()); }));

    // The host's finder over the whole view: a point on the Threshold knob and
    // a point over no parameter.
    void* found = nullptr;
    // queryInterface hands out a reference of its own, which is released once the scan is over.
    ASSERT_EQ(v.view->queryInterface(iidOf(Vst::IParameterFinder_iid), &found), kResultOk);
    auto* finder = static_cast<Vst::IParameterFinder*>(found);
    const Vst::ParamID threshold = Vst::ParamID(QuellixParameters::paramThreshold);
    int knobX = -1, knobY = -1;
    bool emptyFound = false;
    // The Threshold knob and its ring share a centre: the middle of the
    // points found for Threshold is the middle of the knob.
    long sumX = 0, sumY = 0, hits = 0;
    for (int32 y = 4; y < size.getHeight(); y += 8)
        for (int32 x = 4; x < size.getWidth(); x += 8) {
            // Set anew for each point, so a Threshold id found at the previous point can't be
            // counted again.
            Vst::ParamID id = 0xFFFF;
            const tresult r = finder->findParameter(x, y, id);
            if (r == kResultFalse)
                emptyFound = true;
            else if (r == kResultOk && id == threshold) {
                sumX += x;
                sumY += y;
                ++hits;
            }
        }
    finder->release();
    EXPECT_TRUE(emptyFound);
    ASSERT_GT(hits, 0) << "no Threshold control found";
    // The mean of the hits: columns found at 100, 108 and 116 give 108. The grid has a step of 8
    // pixels, so the centre is only approximate, and the next check makes sure that it still lies
    // on the control.
    knobX = int(sumX / hits);
    knobY = int(sumY / hits);
    // The finder takes device pixels but the editor's own lookup takes unscaled units, hence the
    // division by the scale.
    ASSERT_EQ(v.editorFrame()->parameterAtPosition({float(knobX) / v.editorFrame()->userInterface->deviceBacking.scale(),
                                                    float(knobY) / v.editorFrame()->userInterface->deviceBacking.scale()}),
              QuellixParameters::paramThreshold);

    // The handler's calls carry the id of the parameter's first entry in the controller's map, so
    // they are looked up under that number and not under the parameter's own.
    const Vst::ParamID entry = Vst::ParamID(v.controller->parameterMap()->firstEntry(QuellixParameters::paramThreshold));
    // Calls made while the editor opened must not count towards the gesture.
    v.handler.calls.clear();
    // The pointer moves onto the knob before the press. Each step is followed by 80 ms of the
    // host's loop, so the editor handles it before the next one arrives; the drag goes up 40
    // pixels in two moves.
    v.host.sendMotion(v.window(), knobX, knobY);
    v.host.sendButton(v.window(), Button1, true, knobX, knobY);
    v.turnUntil([] { return false; }, 80);
    v.host.sendMotion(v.window(), knobX, knobY - 20, Button1Mask);
    v.turnUntil([] { return false; }, 80);
    v.host.sendMotion(v.window(), knobX, knobY - 40, Button1Mask);
    v.turnUntil([] { return false; }, 80);
    // X reports the buttons as they were just before the event, so the release still carries
    // Button1Mask.
    v.host.sendButton(v.window(), Button1, false, knobX, knobY - 40, Button1Mask);
    const std::string begin = "begin:" + std::to_string(entry), end = "end:" + std::to_string(entry);
    ASSERT_TRUE(v.turnUntil([&] { return v.handler.count(end) > 0; }));
    EXPECT_EQ(v.handler.count(begin), 1);
    // The number of changes depends on how the moves are handled, so only a lower bound is
    // checked, while begin and end must come exactly once.
    EXPECT_GE(v.handler.count("perform:" + std::to_string(entry)), 1);
    EXPECT_EQ(v.handler.count(end), 1);
    // begin, then the changes, then end.
    const auto at = [&](const std::string& call) {
        // Gives the position of the first such call, or the number of calls if there is none. A
        // missing begin therefore fails the comparison with perform instead of passing it.
        return std::find(v.handler.calls.begin(), v.handler.calls.end(), call) - v.handler.calls.begin();
    };
    EXPECT_LT(at(begin), at("perform:" + std::to_string(entry)));
    EXPECT_LT(at("perform:" + std::to_string(entry)), at(end));

    // Gives the editor time to paint the knob's new position before the picture is taken.
    v.turnUntil([] { return false; }, 150);
    const auto shot = v.host.capture(v.window(), 0, 0, size.getWidth(), size.getHeight());
    testsupport::writeRgbPng(testsupport::captureFolder() / "vst3_editor_view_drag.png", size.getWidth(),
        size.getHeight(), shot.data());
}

TEST(Vst3EditorX11, WithAccelerationRemovedStopsTheRenderThread)
{
    QX_REQUIRE_X11();
    Vst3Editor v(1400, 1000, 1);
    ASSERT_EQ(v.attach(), kResultOk);
    gui::WindowsInterface* window = vsteditor::windowOf(v.editorFrame());
    ASSERT_NE(window, nullptr);
    // Asking for acceleration does not guarantee it, so the test looks at the control that was
    // really created. The skip returns with the view still attached, and the fixture's destructor
    // then closes it.
    if (dynamic_cast<gui::AcceleratedWindowsControl*>(window->windowControl()) == nullptr)
        GTEST_SKIP() << "no OpenGL context on this display";
    ViewRect size;
    v.view->getSize(&size);
    ASSERT_TRUE(v.turnUntil([&] { return painted(v.host, v.window(), size.getWidth(), size.getHeight()); }));
    EXPECT_EQ(v.view->removed(), kResultOk);
    EXPECT_EQ(childCount(v.host.display(), v.host.window()), 0);
    EXPECT_TRUE(v.frame.loop.watches.empty());
}

TEST(Vst3EditorX11, AControllerTerminatedFirstTakesTheEditorWithIt)
{
    QX_REQUIRE_X11();
    Vst3Editor v(1400, 1000);
    ASSERT_EQ(v.attach(), kResultOk);
    v.turnUntil([] { return false; }, 100);
    // The view is not told beforehand: terminating the controller must by itself close the editor,
    // take its watches and timers off the host's loop and destroy its window.
    v.terminate();
    EXPECT_EQ(v.editorFrame(), nullptr);
    EXPECT_TRUE(v.frame.loop.watches.empty());
    EXPECT_TRUE(v.frame.loop.timers.empty());
    EXPECT_EQ(childCount(v.host.display(), v.host.window()), 0);
    // The host still holds the view after the controller has ended, so later calls must be
    // answered with a refusal and not reach for the plugin.
    EXPECT_EQ(v.view->removed(), kResultFalse);
    ViewRect r;
    EXPECT_EQ(v.view->getSize(&r), kResultFalse);
}

TEST(Vst3EditorX11, ABadParentGivesNoEditor)
{
    QX_REQUIRE_X11();
    Vst3Editor v(200, 200);
    // A failed attach must leave nothing behind on the loop. Nor may the view count as attached,
    // or the second try below would be refused like any repeated attach.
    EXPECT_EQ(v.attach(Window(0x7FFFFFF)), kResultFalse);
    EXPECT_EQ(v.editorFrame(), nullptr);
    EXPECT_TRUE(v.frame.loop.watches.empty());
    EXPECT_TRUE(v.frame.loop.timers.empty());
    // The view can still be attached to a real window.
    EXPECT_EQ(v.attach(), kResultOk);
}

TEST(Vst3EditorX11, TheHostsSizeResizesTheOpenEditor)
{
    QX_REQUIRE_X11();
    Vst3Editor v(1800, 1200);
    ASSERT_EQ(v.attach(), kResultOk);
    ViewRect before;
    ASSERT_EQ(v.view->getSize(&before), kResultOk);
    ViewRect bigger{0, 0, before.right + 100, before.bottom + 60};
    // The check may adjust the rectangle it is given, so the sizes below are compared with bigger
    // as it stands after this call.
    ASSERT_EQ(v.view->checkSizeConstraint(&bigger), kResultOk);
    ASSERT_EQ(v.view->onSize(&bigger), kResultOk);
    ViewRect after;
    ASSERT_EQ(v.view->getSize(&after), kResultOk);
    EXPECT_EQ(after.getWidth(), bigger.getWidth());
    EXPECT_EQ(after.getHeight(), bigger.getHeight());
    gui::RootControl* root = v.editorFrame()->userInterface->rootControl();
    const float s = v.editorFrame()->userInterface->deviceBacking.scale();
    // The root control is measured in unscaled units; a pixel of tolerance allows for rounding on
    // the way from device pixels and back.
    EXPECT_NEAR(root->width() * s, float(bigger.getWidth()), 1.0f);
    // The window follows once the loop has run.
    ASSERT_TRUE(v.turnUntil([&] { return attributesOf(v.host.display(), v.window()).width >= bigger.getWidth(); }));
    EXPECT_TRUE(v.turnUntil([&] { return painted(v.host, v.window(), after.getWidth(), after.getHeight()); }));
    // Back to the first size (the size is a setting).
    ASSERT_EQ(v.view->onSize(&before), kResultOk);
}

TEST(Vst3EditorX11, AResizeTheFrameRefusesGoesToTheHostWindows)
{
    QX_REQUIRE_X11();
    Vst3Editor v(1400, 1000);
    ASSERT_EQ(v.attach(), kResultOk);
    const XWindowAttributes before = attributesOf(v.host.display(), v.window());
    GenericPlugin* plugin = v.controller->pluginObject();
    // These are unscaled units, as resizeWindow takes them. The pixel sizes pw and ph are derived
    // from them below with the editor's scale.
    const std::int32_t w = plugin->editorWidth() + 40, h = plugin->editorHeight() + 30;
    v.frame.resizeAnswer = kResultFalse;
    // The answer is true although the frame refuses: the frame is asked first, then the windows
    // are resized directly, and that counts as success.
    EXPECT_TRUE(v.editor()->resizeWindow(w, h));
    ASSERT_FALSE(v.frame.resizes.empty());
    const float s = v.editorFrame()->userInterface->deviceBacking.scale();
    const int pw = int(std::lround(w * s)), ph = int(std::lround(h * s));
    EXPECT_EQ(attributesOf(v.host.display(), v.window()).width, pw);
    EXPECT_EQ(attributesOf(v.host.display(), v.window()).height, ph);
    // The host's window keeps its margin around the editor.
    EXPECT_EQ(attributesOf(v.host.display(), v.host.window()).width, pw + 1400 - before.width);
    // With an editor 700 high in the 1000 high host window the margin is 300. At scale 1 the
    // editor grows to 730 and the host's window to 1030.
    EXPECT_EQ(attributesOf(v.host.display(), v.host.window()).height, ph + 1000 - before.height);
}

// --- VST 2 --------------------------------------------------------------------------------------

TEST(Vst3EditorX11, AtContentScaleTwoTheSavedSizeOpensInDevicePixels)
{
    QX_REQUIRE_X11();
    for (const testsupport::SavedSize& saved : testsupport::savedSizes) {
        SCOPED_TRACE(saved.name);
        Vst3Editor v(2100, 1500);
        GenericPlugin& plugin = *v.controller->pluginObject();
        // Declared after the fixture and so destroyed before it, while the plugin it refers to
        // still exists.
        const testsupport::EditorSizeKeeper keeper(plugin);
        testsupport::chooseEditorSize(plugin, saved.index);
        // Read before the editor opens, because the size checker may later change the saved size.
        const auto w = float(plugin.editorWidth()), h = float(plugin.editorHeight());
        // The host's scale comes before the window.
        ASSERT_EQ(v.editor()->setContentScaleFactor(2.0f), kResultOk);
        ASSERT_EQ(v.attach(), kResultOk);
        gui::WindowsInterface& window = *vsteditor::windowOf(v.editorFrame());
        EXPECT_TRUE(testsupport::openedAt(window, w, h, 2.0f));
        EXPECT_EQ(testsupport::savedSizeIndex(plugin), saved.index);
        ViewRect size;
        ASSERT_EQ(v.view->getSize(&size), kResultOk);
        EXPECT_EQ(size.getWidth(), int32(w * 2));
        EXPECT_EQ(size.getHeight(), int32(h * 2));

        // Past the size checker's first run (the window's first monitor
        // check may restart it): the saved size stays unless the screen is
        // too small for it.
        const std::int32_t fits = testsupport::sizeIndexThatFits(saved.index, window.platformDelegate().screenSize());
        // This wait can't be merged with the next one: where the saved size already fits, that
        // condition holds at once, and the test would end before the checker had run.
        v.turnUntil([] { return false; }, 1300);
        v.turnUntil([&] { return testsupport::savedSizeIndex(plugin) == fits; });
        EXPECT_EQ(testsupport::savedSizeIndex(plugin), fits);
        // The size is read again from the plugin, since a smaller one may have been chosen for
        // this screen.
        EXPECT_TRUE(testsupport::openedAt(window, float(plugin.editorWidth()), float(plugin.editorHeight()), 2.0f));
        // Closes the editor before the keeper is destroyed at the end of the pass; the fixture's
        // own removed() would come only after it.
        v.view->removed();
    }
}

struct Vst2Host
{
    // The callback is a plain function that gets no pointer to its host object, so the object
    // registers itself here. Only one may exist at a time: a second would take over the calls, and
    // its end would clear the entry for both.
    Vst2Host() { current() = this; }
    ~Vst2Host() { current() = nullptr; }
    static Vst2Host*& current()
    {
        static Vst2Host* host = nullptr;
        return host;
    }
    static VstIntPtr callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float)
    {
        Vst2Host* h = current();
        // Outside the life of a host object each request is answered with 0.
        if (h == nullptr)
            return 0;
        switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterCanDo:
            // Only the question about sizeWindow gets a chosen answer. In VST 2 a 1 means yes, -1
            // means no and 0 means that the host doesn't know.
            return ptr != nullptr && std::string(static_cast<const char*>(ptr)) == "sizeWindow" ? h->canSizeWindow : 0;
        case audioMasterSizeWindow:
            // The width comes in index and the height in value.
            h->sizeWindowCalls.push_back({index, int(value)});
            return h->sizeWindowAnswer;
        case audioMasterVendorSpecific:
            ++h->vendorCalls;
            return 0;
        default:
            return 0;
        }
    }
    VstIntPtr canSizeWindow = -1;
    VstIntPtr sizeWindowAnswer = 0;
    std::vector<std::pair<int, int>> sizeWindowCalls;
    int vendorCalls = 0;
};

// Packs four letters with the first in the highest byte: "PreS" gives 0x50726553. The array length
// of 5 includes the terminator, so a literal of any other length doesn't compile. Going through
// uint8_t keeps a negative char from spreading its sign over the other bytes.
constexpr VstInt32 fourCc(const char (&text)[5])
{
    return VstInt32((std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16)
        | (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3])));
}

// The product's effect with its editor, a host window beside it, on the
// chosen renderer (software by default).
struct Vst2Editor
{
    explicit Vst2Editor(int width = 1400, int height = 1000, std::int32_t mode = 0)
        : acceleration(mode), host(width, height)
    {
        // The callbacks member is already built when this body runs, so the adapter can call the
        // host from its own constructor.
        object = new Vst2PluginAdapter(Vst2Host::callback, 0);
        effect = object->getAeffect();
        dispatch(effOpen);
    }
    ~Vst2Editor()
    {
        // effClose is the last call an effect may get, so a test that sends it sets closed. The
        // members go after this body, and the callback still finds its host while the effect
        // closes.
        if (!closed)
            dispatch(effClose);
    }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    VstIntPtr open(Window parent) { return dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(std::uintptr_t(parent))); }
    VstIntPtr open() { return open(host.window()); }
    // The effect writes the address of its own rectangle into r, and a copy is returned, so a
    // rectangle taken earlier stays as it was when the editor changes. If none is given the result
    // is all zeros.
    ERect rect()
    {
        ERect* r = nullptr;
        EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &r), 1);
        return r != nullptr ? *r : ERect{};
    }
    Vst2WindowsEditor* editor() const { return static_cast<Vst2WindowsEditor*>(object->getEditor()); }
    Window window() const { return windowOf(editor()->editorFrame()); }
    // The VST 2 counterpart of turnUntil: the editor gets its time from effEditIdle, and a
    // condition that is never true makes it a plain wait.
    bool idleUntil(const std::function<bool()>& done, int timeoutMs = 4000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            dispatch(effEditIdle);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    AccelerationMode acceleration;
    X11Host host;
    Vst2Host callbacks;
    Vst2PluginAdapter* object;
    AEffect* effect;
    bool closed = false;
};

TEST(Vst2EditorX11, OpenIdleCloseOpenAgain)
{
    QX_REQUIRE_X11();
    Vst2Editor e;
    ASSERT_NE(e.effect->flags & effFlagsHasEditor, 0);
    const ERect before = e.rect();
    const GenericPlugin* plugin = e.object->plugin();
    const float defaultScale = vsteditor::defaultScale(*plugin);
    // No window exists yet, so the rectangle is based on the default scale. ERect holds 16-bit
    // numbers, and the cast cuts the fraction as the effect does.
    EXPECT_EQ(before.right, std::int16_t(float(plugin->editorWidth()) * defaultScale));
    EXPECT_EQ(before.bottom, std::int16_t(float(plugin->editorHeight()) * defaultScale));
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(e.open(), 1) << round;
        ASSERT_NE(e.editor()->editorFrame(), nullptr);
        EXPECT_EQ(e.host.parentOf(e.window()), e.host.window());
        const ERect r = e.rect();
        ASSERT_TRUE(e.idleUntil([&] { return painted(e.host, e.window(), r.right, r.bottom); })) << round;
        if (round == 0) {
            const auto shot = e.host.capture(e.host.window(), 0, 0, r.right, r.bottom);
            testsupport::writeRgbPng(testsupport::captureFolder() / "vst2_editor.png", r.right, r.bottom, shot.data());
        }
        // Opening an open editor keeps it.
        EXPECT_EQ(e.open(), 1);
        // Still one child: the repeated open answers 1 but creates no second window.
        EXPECT_EQ(childCount(e.host.display(), e.host.window()), 1);
        e.dispatch(effEditClose);
        EXPECT_EQ(e.editor()->editorFrame(), nullptr);
        EXPECT_EQ(childCount(e.host.display(), e.host.window()), 0);
    }
    // Keys reach nothing while closed.
    EXPECT_EQ(e.dispatch(effEditKeyDown, 'a', 0, nullptr, 0), 0);
}

TEST(Vst2EditorX11, AScaleSentBeforeOpenIsUsedQuantised)
{
    QX_REQUIRE_X11();
    Vst2Editor e;
    const ERect before = e.rect();
    // The two codes travel in index and value, and the scale itself in the float argument.
    e.dispatch(effVendorSpecific, fourCc("PreS"), fourCc("AeCs"), nullptr, 1.3f);
    // Still the default until the window exists.
    EXPECT_EQ(e.rect().right, before.right);
    // The requested 1.3 is kept as 1.25, while the rectangle above has not changed yet.
    EXPECT_FLOAT_EQ(e.editor()->requestedScale(), 1.25f);
    ASSERT_EQ(e.open(), 1);
    EXPECT_FLOAT_EQ(e.editor()->editorFrame()->userInterface->deviceBacking.scale(), 1.25f);
    const GenericPlugin* plugin = e.object->plugin();
    EXPECT_EQ(e.rect().right, std::int16_t(float(plugin->editorWidth()) * 1.25f));
    // The window's edge lands on the snapped pixel, at most one beyond.
    EXPECT_NEAR(attributesOf(e.host.display(), e.window()).width, float(plugin->editorWidth()) * 1.25f, 1.0f);
}

TEST(Vst2EditorX11, ABadParentOpensNothing)
{
    QX_REQUIRE_X11();
    Vst2Editor e;
    EXPECT_EQ(e.open(Window(0x7FFFFFF)), 0);
    EXPECT_EQ(e.editor()->editorFrame(), nullptr);
    EXPECT_FALSE(e.editor()->isOpen());
    // Idle must be harmless after a failed open, since a host may go on sending it.
    e.dispatch(effEditIdle);
}

TEST(Vst2EditorX11, ClosingTheEffectWithTheEditorOpen)
{
    QX_REQUIRE_X11();
    Vst2Editor e(1400, 1000, 1);
    ASSERT_EQ(e.open(), 1);
    e.idleUntil([] { return false; }, 200);
    // Sent without effEditClose before it, so closing the effect has to take down the open editor
    // too. Afterwards neither the effect nor the adapter may be used; only the host's windows are
    // looked at.
    EXPECT_EQ(e.dispatch(effClose), 1);
    e.closed = true;
    EXPECT_EQ(childCount(e.host.display(), e.host.window()), 0);
}

TEST(Vst2EditorX11, ResizesThroughTheHostOrItsWindows)
{
    QX_REQUIRE_X11();
    Vst2Editor e;
    Display* display = e.host.display();
    const ERect r = e.rect();
    // The host's top-level window with an inner child 10 pixels in from its
    // edges; the editor opens in the child.
    XResizeWindow(display, e.host.window(), unsigned(r.right + 20), unsigned(r.bottom + 20));
    // The host's window was made 20 pixels larger in both directions, so with the child at 10, 10
    // a margin of 10 is left on each side.
    const Window inner = XCreateSimpleWindow(display, e.host.window(), 10, 10, unsigned(r.right), unsigned(r.bottom), 0,
        0, 0x404040);
    XMapWindow(display, inner);
    XSync(display, False);
    ASSERT_EQ(e.open(inner), 1);
    e.idleUntil([] { return false; }, 100);
    GenericPlugin* plugin = e.object->plugin();
    const float s = e.editor()->editorFrame()->userInterface->deviceBacking.scale();
    const std::int32_t w = plugin->editorWidth() + 50, h = plugin->editorHeight() + 24;
    const int pw = int(std::lround(w * s)), ph = int(std::lround(h * s));

    // A host that says it sizes the window keeps its own size even when sizeWindow fails.
    e.callbacks.canSizeWindow = 1;
    e.callbacks.sizeWindowAnswer = 0;
    EXPECT_TRUE(e.editor()->requestResize(w, h));
    ASSERT_EQ(e.callbacks.sizeWindowCalls.size(), 1u);
    // The host is told sizes that are cut, while the windows below get rounded ones: 851 at a
    // scale of 1.25 is 1063.75, so 1063 here and 1064 there.
    EXPECT_EQ(e.callbacks.sizeWindowCalls[0], std::make_pair(int(float(w) * s), int(float(h) * s)));
    EXPECT_EQ(attributesOf(display, e.host.window()).width, r.right + 20);
    EXPECT_EQ(attributesOf(display, inner).width, r.right);

    // A host that cannot gets its windows resized, each keeping its margin.
    e.callbacks.canSizeWindow = -1;
    EXPECT_TRUE(e.editor()->requestResize(w, h));
    // The count is still 1, so a host that says no is not asked to size the window at all.
    EXPECT_EQ(e.callbacks.sizeWindowCalls.size(), 1u);
    EXPECT_EQ(attributesOf(display, e.window()).width, pw);
    EXPECT_EQ(attributesOf(display, e.window()).height, ph);
    EXPECT_EQ(attributesOf(display, inner).width, pw);
    EXPECT_EQ(attributesOf(display, inner).height, ph);
    // Both levels grow by the same amount, which keeps the 20 pixels between them.
    EXPECT_EQ(attributesOf(display, e.host.window()).width, pw + 20);
    EXPECT_EQ(attributesOf(display, e.host.window()).height, ph + 20);
    e.idleUntil([] { return false; }, 100);
    EXPECT_FLOAT_EQ(e.editor()->editorFrame()->userInterface->rootControl()->width(), float(w));

    // The editor closes first, because destroying a window in X destroys its children as well, and
    // the editor's window is a child of inner.
    e.dispatch(effEditClose);
    XDestroyWindow(display, inner);
}

TEST(Vst2EditorX11, AtHostScaleTwoTheSavedSizeOpensInDevicePixels)
{
    QX_REQUIRE_X11();
    for (const testsupport::SavedSize& saved : testsupport::savedSizes) {
        SCOPED_TRACE(saved.name);
        Vst2Editor e(2100, 1500);
        GenericPlugin& plugin = *e.object->plugin();
        const testsupport::EditorSizeKeeper keeper(plugin);
        testsupport::chooseEditorSize(plugin, saved.index);
        const auto w = float(plugin.editorWidth()), h = float(plugin.editorHeight());
        // The scale must arrive before effEditOpen for the window to be created with it.
        e.dispatch(effVendorSpecific, fourCc("PreS"), fourCc("AeCs"), nullptr, 2.0f);
        ASSERT_EQ(e.open(), 1);
        gui::WindowsInterface& window = *vsteditor::windowOf(e.editor()->editorFrame());
        EXPECT_TRUE(testsupport::openedAt(window, w, h, 2.0f));
        EXPECT_EQ(testsupport::savedSizeIndex(plugin), saved.index);
        EXPECT_EQ(e.rect().right, std::int16_t(w * 2));
        EXPECT_EQ(e.rect().bottom, std::int16_t(h * 2));

        const std::int32_t fits = testsupport::sizeIndexThatFits(saved.index, window.platformDelegate().screenSize());
        // A fixed wait first, as in the VST 3 test, so that the size checker has run before the
        // saved size is compared.
        e.idleUntil([] { return false; }, 1300);
        e.idleUntil([&] { return testsupport::savedSizeIndex(plugin) == fits; });
        EXPECT_EQ(testsupport::savedSizeIndex(plugin), fits);
        EXPECT_TRUE(testsupport::openedAt(window, float(plugin.editorWidth()), float(plugin.editorHeight()), 2.0f));
        e.dispatch(effEditClose);
    }
}

TEST(Vst2EditorX11, TheInterfaceRequestCallsTheHost)
{
    QX_REQUIRE_X11();
    Vst2Editor e;
    ASSERT_EQ(e.open(), 1);
    GenericPluginInterface::InterfaceListener* listener = e.editor();
    // Request 1 is passed on as one vendor-specific call and succeeds even though this host
    // answers 0. Request 2 is refused without calling the host, so the count stays at 1.
    EXPECT_TRUE(listener->request(1));
    EXPECT_EQ(e.callbacks.vendorCalls, 1);
    EXPECT_FALSE(listener->request(2));
    EXPECT_EQ(e.callbacks.vendorCalls, 1);
}

} // namespace
