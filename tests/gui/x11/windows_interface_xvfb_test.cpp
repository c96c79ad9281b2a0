// The editor window on a real X server: opens in the host's window, paints
// at scales 1 and 2, takes clicks, passes keys it does not handle to the
// host, shares the clipboard, goes full screen and back, survives a host
// that destroys its window first and takes dropped files.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <thread>

#include "gui/core/canvas.h"
#include "gui/core/control.h"
#include "gui/x11/windows_control.h"
#include "gui/x11/windows_interface.h"
#include "gui/x11/windows_timer.h"
#include "platform/clock.h"
#include "platform/x11/x11_clipboard.h"
#include "support/png_writer.h"
#include "support/gui/xvfb_harness.h"

namespace gui {
namespace {

using testsupport::X11Host;

// A coloured control that records what reaches it.
class Swatch : public Control {
public:
    Swatch(UserInterface& ui, Color colour) : Control(ui), colour(colour) {}
    void paint(Canvas& canvas) override { canvas.fillRect(localRect, colour); }
    void mouseDown(int button, BasicPoint<float> point, int modifiers) override {
        downs.push_back({button, point, modifiers});
        Control::mouseDown(button, point, modifiers);
    }
    struct Down {
        int button;
        BasicPoint<float> point;
        int modifiers;
    };
    void mouseUp(int button, BasicPoint<float> point, int modifiers) override {
        ups.push_back({button, point, modifiers});
        Control::mouseUp(button, point, modifiers);
    }
    Color colour;
    std::vector<Down> downs;
    std::vector<Down> ups;
};

struct Editor {
    X11Host& host;
    std::unique_ptr<WindowsInterface> ui;
    Swatch* swatch = nullptr;

    Editor(X11Host& host, float scale, int width = 200, int height = 150) : host(host) {
        ui = std::make_unique<WindowsInterface>(host.window(), platform::X11Rect{0, 0, width, height}, "", scale);
        if (!ui->hasWindow())
            return;
        swatch = new Swatch(*ui, Color(40, 90, 220));
        swatch->parent = ui->rootControl();
        swatch->bounds = BasicRect<float>(20, 20, 120, 80);
    }
    Window window() const { return Window(reinterpret_cast<uintptr_t>(ui->nativeWindow())); }
    // Pumps the editor until the condition holds (bounded), with the host's
    // connection kept moving too.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 2000) {
        for (int waited = 0; waited <= timeoutMs; waited += 5) {
            ui->pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void settle(int ms = 100) {
        pumpUntil([] { return false; }, ms);
    }
};

std::uint32_t rgb(Color c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

TEST(WindowsInterfaceX11, OpensInTheHostWindowAndPaintsAtScales1And2) {
    QX_REQUIRE_X11();
    for (float scale : {1.0f, 2.0f}) {
        X11Host host(500, 400);
        Editor editor(host, scale);
        ASSERT_TRUE(editor.ui->hasWindow());
        EXPECT_EQ(host.parentOf(editor.window()), host.window());
        editor.settle();
        RootControl* root = editor.ui->rootControl();
        EXPECT_FLOAT_EQ(root->width(), 200);
        EXPECT_FLOAT_EQ(root->height(), 150);
        int w = int(200 * scale), h = int(150 * scale);
        std::vector<uint32_t> pixels;
        auto at = [&](float x, float y) { return pixels[size_t(y * scale) * size_t(w) + size_t(x * scale)]; };
        // Another test's full-screen popup may cover the window for a while;
        // the window paints again when it is exposed.
        for (int attempt = 0; attempt < 60; ++attempt) {
            pixels = host.capture(editor.window(), 0, 0, w, h);
            ASSERT_EQ(pixels.size(), size_t(w) * size_t(h));
            if (at(5, 5) == 0xC0C0C0u && at(70, 50) == rgb(editor.swatch->colour) && at(199.5f, 149.5f) == 0xC0C0C0u)
                break;
            editor.settle(50);
        }
        EXPECT_EQ(at(5, 5), 0xC0C0C0u);             // the root's grey
        EXPECT_EQ(at(70, 50), rgb(editor.swatch->colour));
        EXPECT_EQ(at(20, 20), rgb(editor.swatch->colour));
        EXPECT_EQ(at(119.5f, 79.5f), rgb(editor.swatch->colour));
        EXPECT_EQ(at(121, 81), 0xC0C0C0u);
        EXPECT_EQ(at(199.5f, 149.5f), 0xC0C0C0u);
        auto shot = host.capture(host.window(), 0, 0, 500, 400);
        testsupport::writeRgbPng(testsupport::captureFolder() / (scale == 1 ? "editor_window_1x.png" : "editor_window_2x.png"),
                                 500, 400, shot.data());
    }
}

TEST(WindowsInterfaceX11, TheThreadShowsAWindowWhileTheEditorIsMapped) {
    QX_REQUIRE_X11();
    X11Host host;
    EXPECT_FALSE(platform::threadHasVisibleWindow());
    {
        Editor editor(host, 1);
        ASSERT_TRUE(editor.ui->hasWindow());
        EXPECT_TRUE(platform::threadHasVisibleWindow());
        platform::X11Window* window = editor.ui->windowControl()->window();
        window->hide();
        EXPECT_FALSE(platform::threadHasVisibleWindow());
        window->show();
        EXPECT_TRUE(platform::threadHasVisibleWindow());
        // Another thread has no connection and no window.
        std::thread([] { EXPECT_FALSE(platform::threadHasVisibleWindow()); }).join();
    }
    EXPECT_FALSE(platform::threadHasVisibleWindow());
}

TEST(WindowsInterfaceX11, ASynthesizedClickReachesTheChild) {
    QX_REQUIRE_X11();
    X11Host host;
    Editor editor(host, 1.5f);
    ASSERT_TRUE(editor.ui->hasWindow());
    editor.settle();
    // Logical (40, 50): inside the swatch.
    host.sendButton(editor.window(), Button1, true, 60, 75);
    host.sendButton(editor.window(), Button1, false, 60, 75, Button1Mask);
    ASSERT_TRUE(editor.pumpUntil([&] { return !editor.swatch->downs.empty(); }));
    EXPECT_EQ(editor.swatch->downs[0].button, 0);
    EXPECT_FLOAT_EQ(editor.swatch->downs[0].point.x, 20);  // in the swatch's own coordinates
    EXPECT_FLOAT_EQ(editor.swatch->downs[0].point.y, 30);
    EXPECT_EQ(editor.swatch->downs[0].modifiers & 0x8, 0x8);
}

TEST(WindowsInterfaceX11, AGrabLostDuringAPressCancelsIt) {
    QX_REQUIRE_X11();
    X11Host host;
    Editor editor(host, 1);
    ASSERT_TRUE(editor.ui->hasWindow());
    editor.settle();
    host.sendButton(editor.window(), Button1, true, 50, 50);
    ASSERT_TRUE(editor.pumpUntil([&] { return !editor.swatch->downs.empty(); }));
    auto* control = static_cast<WindowsControl*>(editor.ui->rootControl());
    EXPECT_TRUE(control->leftButtonHeld());
    XEvent leave{};
    leave.xcrossing.type = LeaveNotify;
    leave.xcrossing.window = editor.window();
    leave.xcrossing.mode = NotifyGrab;
    XSendEvent(host.display(), editor.window(), False, LeaveWindowMask, &leave);
    XFlush(host.display());
    ASSERT_TRUE(editor.pumpUntil([&] { return !control->leftButtonHeld(); }));
    ASSERT_EQ(editor.swatch->ups.size(), 1u);
    EXPECT_EQ(editor.swatch->ups[0].button, 0);
    EXPECT_EQ(editor.swatch->ups[0].modifiers, 0);
    EXPECT_EQ(control->mouseCapture(), nullptr);
}

TEST(WindowsInterfaceX11, AnUnhandledKeyArrivesAtTheHostTopLevel) {
    QX_REQUIRE_X11();
    X11Host host;
    Editor editor(host, 1);
    ASSERT_TRUE(editor.ui->hasWindow());
    editor.settle();
    XEvent e = host.sendKey(editor.window(), XK_q, true, ControlMask);
    XEvent got{};
    ASSERT_TRUE(host.waitFor([](const XEvent& ev) { return ev.type == KeyPress; }, &got, 2000,
                             [&] { editor.ui->pump(); }));
    EXPECT_EQ(got.xkey.window, host.window());
    EXPECT_EQ(got.xkey.keycode, e.xkey.keycode);
    EXPECT_EQ(got.xkey.state, unsigned(ControlMask));
}

TEST(WindowsInterfaceX11, ClipboardRoundTripWithAnotherConnection) {
    QX_REQUIRE_X11();
    X11Host host;
    Editor editor(host, 1);
    ASSERT_TRUE(editor.ui->hasWindow());
    int changes = 0;
    editor.ui->clipboardChangedEvent.addHandler([&](void*) { ++changes; });
    editor.ui->platformDelegate().setClipboardText("-12.5 dB");
    std::string got;
    std::atomic<bool> done{false};
    std::thread other([&] {
        auto display = platform::X11Display::open();
        platform::X11Clipboard clipboard(display);
        got = clipboard.text();
        clipboard.setText("from another program");
        done = true;
    });
    editor.pumpUntil([&] { return done.load(); });
    other.join();
    EXPECT_EQ(got, "-12.5 dB");
    EXPECT_TRUE(editor.pumpUntil([&] { return changes >= 2; }));
    // The other connection is gone, and its selection with it.
    EXPECT_EQ(editor.ui->platformDelegate().clipboardText(), "");
}

TEST(WindowsInterfaceX11, FullScreenInAndOutByEscape) {
    QX_REQUIRE_X11();
    X11Host host;
    Editor editor(host, 1);
    ASSERT_TRUE(editor.ui->hasWindow());
    editor.settle();
    Window child = editor.window();
    RootControl* root = editor.ui->rootControl();
    root->fullScreen = true;
    Window popup = editor.window();
    ASSERT_NE(popup, child);
    editor.settle();
    EXPECT_EQ(host.parentOf(popup), DefaultRootWindow(host.display()));
    XWindowAttributes a{};
    XGetWindowAttributes(host.display(), popup, &a);
    EXPECT_TRUE(a.override_redirect);
    EXPECT_EQ(a.height, DisplayHeight(host.display(), DefaultScreen(host.display())) + 1);
    EXPECT_FLOAT_EQ(root->height(), float(a.height - 1));
    auto shot = host.capture(popup, 0, 0, 400, 300);
    testsupport::writeRgbPng(testsupport::captureFolder() / "editor_full_screen.png", 400, 300, shot.data());

    host.sendKey(popup, XK_Escape, true);
    ASSERT_TRUE(editor.pumpUntil([&] { return !root->fullScreen.get(); }));
    EXPECT_EQ(editor.window(), child);
    editor.settle();
    XSync(host.display(), False);
    // The popup is gone.
    int (*old)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    EXPECT_FALSE(XGetWindowAttributes(host.display(), popup, &a));
    XSetErrorHandler(old);
    EXPECT_FLOAT_EQ(root->height(), 150);
}

TEST(WindowsInterfaceX11, ABadParentIdFailsCleanly) {
    QX_REQUIRE_X11();
    WindowsInterface ui(0x3FFFFFF, platform::X11Rect{0, 0, 100, 100});
    EXPECT_FALSE(ui.hasWindow());
    EXPECT_EQ(ui.rootControl(), nullptr);
    EXPECT_EQ(ui.nativeWindow(), nullptr);
    ui.pump();  // harmless
}

TEST(WindowsInterfaceX11, HostWindowDestroyedFirst) {
    QX_REQUIRE_X11();
    X11Host host;
    auto editor = std::make_unique<Editor>(host, 1);
    ASSERT_TRUE(editor->ui->hasWindow());
    editor->settle();
    host.destroyWindow();
    editor->settle();
    editor->ui->rootControl()->invalidate(BasicRect<float>(0, 0, 50, 50));
    editor->settle();
    editor.reset();
}

TEST(WindowsInterfaceX11, TimerIdsStartAt2AndAreKept) {
    QX_REQUIRE_X11();
    X11Host host;
    Editor editor(host, 1);
    ASSERT_TRUE(editor.ui->hasWindow());
    auto* a = static_cast<WindowsTimer*>(editor.ui->createTimer());
    auto* b = static_cast<WindowsTimer*>(editor.ui->createTimer());
    EXPECT_EQ(a->windowTimerId, 0);
    a->interval = 20;
    a->running = true;
    b->interval = 20;
    b->running = true;
    EXPECT_EQ(a->windowTimerId, 2);
    EXPECT_EQ(b->windowTimerId, 3);
    a->running = false;
    a->running = true;
    EXPECT_EQ(a->windowTimerId, 2);
    int fired = 0;
    a->timerEvent.addHandler([&](void*) { ++fired; });
    EXPECT_TRUE(editor.pumpUntil([&] { return fired >= 2; }));
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

// The window with the pointer state the tick reads under the test's control.
class ScriptedWindow : public NativeWindowsControl {
public:
    using NativeWindowsControl::NativeWindowsControl;
    bool queryPointer(platform::X11PointerState& state) override {
        state = pointer;
        return true;
    }
    void fireWindowTimer(int id) { fireTimer(id); }
    platform::X11PointerState pointer{-1000, -1000, -1000, -1000, 0};
};

class MoveRecorder : public Control {
public:
    using Control::Control;
    void mouseMove(BasicPoint<float> point, int modifiers) override {
        moves.push_back({point, modifiers});
        Control::mouseMove(point, modifiers);
    }
    struct Move {
        BasicPoint<float> point;
        int modifiers;
    };
    std::vector<Move> moves;
};

TEST(WindowsControlX11, ShiftAloneReachesControlsAsAMoveAtTheLastPosition) {
    QX_REQUIRE_X11();
    X11Host host;
    UserInterface ui;
    auto* window = new ScriptedWindow(ui, host.window(), platform::X11Rect{0, 0, 200, 150});
    ASSERT_TRUE(window->hasWindow());
    auto* recorder = new MoveRecorder(ui);
    recorder->parent = window;
    recorder->bounds = BasicRect<float>(0, 0, 200, 150);
    host.sendMotion(window->window()->id(), 30, 40);
    auto pumpUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 400; ++i) {
            window->pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    ASSERT_TRUE(pumpUntil([&] { return !recorder->moves.empty(); }));
    size_t before = recorder->moves.size();
    window->pointer.mask = ShiftMask;
    uint32_t start = platform::currentMilliseconds();
    ASSERT_TRUE(pumpUntil([&] { return recorder->moves.size() > before; }));
    EXPECT_LE(platform::currentMilliseconds() - start, 60u);  // the next 10 ms tick, give or take a loaded machine
    const auto& move = recorder->moves.back();
    EXPECT_FLOAT_EQ(move.point.x, 30);
    EXPECT_FLOAT_EQ(move.point.y, 40);
    EXPECT_EQ(move.modifiers & 0x1, 0x1);
    // Releasing it is seen too; an unchanged state sends nothing.
    before = recorder->moves.size();
    window->pointer.mask = 0;
    ASSERT_TRUE(pumpUntil([&] { return recorder->moves.size() > before; }));
    EXPECT_EQ(recorder->moves.back().modifiers & 0x1, 0);
    before = recorder->moves.size();
    window->fireWindowTimer(WindowsControl::tickTimerId);
    EXPECT_EQ(recorder->moves.size(), before);
    // A window timer id nobody holds is ignored.
    window->fireWindowTimer(99);
}

TEST(WindowsInterfaceX11, TwoDroppedFilesDeliverTheFirst) {
    QX_REQUIRE_X11();
    X11Host host;
    X11Host source(10, 10);
    WindowsInterface ui(host.window(), platform::X11Rect{0, 0, 300, 200}, "", 1.5f);
    ASSERT_TRUE(ui.hasWindow());
    struct Listener : UserInterface::Listener {
        std::vector<std::pair<BasicPoint<float>, std::string>> drops;
        void filesDropped(BasicPoint<float> point, const std::string& path) override { drops.push_back({point, path}); }
        void notification(std::int32_t, std::int32_t) override {}
        void helpHint(const std::string&) override {}
    } listener;
    ui.addListener(&listener);
    ui.acceptDroppedFiles = true;
    ui.pump();
    Window target = Window(reinterpret_cast<uintptr_t>(ui.nativeWindow()));
    Display* s = source.display();
    auto atom = [&](const char* n) { return XInternAtom(s, n, False); };
    // XdndAware is on the window while drops are accepted.
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(s, target, atom("XdndAware"), 0, 1, False, XA_ATOM, &type, &format, &items, &after, &data);
    EXPECT_EQ(items, 1u);
    if (data)
        XFree(data);
    auto message = [&](const char* name, long l1, long l2) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = atom(name);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(source.window());
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        XSendEvent(s, target, False, NoEventMask, &e);
        XFlush(s);
    };
    XSetSelectionOwner(s, atom("XdndSelection"), source.window(), CurrentTime);
    message("XdndEnter", 5L << 24, long(atom("text/uri-list")));
    message("XdndPosition", 0, (90L << 16) | 60);
    message("XdndDrop", 0, CurrentTime);
    XEvent request{};
    ASSERT_TRUE(source.waitFor([](const XEvent& e) { return e.type == SelectionRequest; }, &request, 2000,
                               [&] { ui.pump(); }));
    const XSelectionRequestEvent& r = request.xselectionrequest;
    const std::string list = "file:///home/user/Presets/Glue.qxp\r\nfile:///home/user/Presets/Other.qxp\r\n";
    source.answerSelection(r, list);
    for (int i = 0; i < 400 && listener.drops.empty(); ++i) {
        ui.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(listener.drops.size(), 1u);
    EXPECT_EQ(listener.drops[0].second, "/home/user/Presets/Glue.qxp");
    EXPECT_FLOAT_EQ(listener.drops[0].first.x, 60);  // window pixels (90, 60) / 1.5
    EXPECT_FLOAT_EQ(listener.drops[0].first.y, 40);
    ui.removeListener(&listener);
}

TEST(WindowsInterfaceX11, ScreenSizeOfTheMonitorUnderTheWindow) {
    QX_REQUIRE_X11();
    X11Host host;
    Display* d = host.display();
    int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    {
        WindowsInterface ui(host.window(), platform::X11Rect{0, 0, 100, 100}, "", 1.0f);
        ASSERT_TRUE(ui.hasWindow());
        BasicPoint<float> size = ui.platformDelegate().screenSize();
        EXPECT_FLOAT_EQ(size.x, float(w));
        EXPECT_FLOAT_EQ(size.y, float(h - 165));
    }
    {
        WindowsInterface ui(host.window(), platform::X11Rect{0, 0, 100, 100}, "", 2.0f);
        BasicPoint<float> size = ui.platformDelegate().screenSize();
        EXPECT_FLOAT_EQ(size.x, float(w) / 2);
        EXPECT_FLOAT_EQ(size.y, float(h - 330) / 2);
    }
}

}  // namespace
}  // namespace gui
