// Smoke tests on a real X server (Xvfb under scripts/test): the child window
// in a host's window, painting, input, key forwarding, clipboard and drops.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_drop_target.h"
#include "platform/x11/x11_monitors.h"
#include "platform/x11/x11_window.h"
#include "support/png_writer.h"
#include "support/gui/xvfb_harness.h"

namespace platform {
namespace {

using testsupport::X11Host;

// Keeps a copy of each event the window passes on, so a test can pump first and look afterwards.
// With dropTarget set, events that the target reports as handled are swallowed and never reach the
// list.
struct Recorder : X11EventHandler {
    std::vector<XEvent> events;
    X11DropTarget* dropTarget = nullptr;
    void handleXEvent(const X11Event& e) override {
        // The drop target gets the first look. Left null, as in the tests without drag and drop,
        // every event is recorded.
        if (dropTarget && dropTarget->handle(e))
            return;
        events.push_back(e);
    }
    // Returns the earliest recorded event of that type, or null. The pointer leads into the
    // vector, so it is good only until the next event is recorded; look it up again after pumping.
    const XEvent* find(int type) const {
        for (const XEvent& e : events)
            if (e.type == type)
                return &e;
        return nullptr;
    }
};

// Pumps our connection until the condition holds (bounded).
bool pumpUntil(X11Display& display, const std::function<bool()>& done, int timeoutMs = 2000) {
    // The counter adds 5 per round however long the wait really took, so the bound is on rounds:
    // 2000 allows 401 of them. The condition is tested right after dispatching, so one that
    // already holds returns without any wait.
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
        display.dispatchPending();
        if (done())
            return true;
        display.waitForEvent(5);
    }
    return false;
}

TEST(X11Window, ChildOfTheHostWindow) {
    QX_REQUIRE_X11();
    X11Host host;
    auto display = X11Display::open();
    ASSERT_TRUE(display);
    Recorder recorder;
    auto window = X11Window::createChild(display, host.window(), {10, 20, 200, 100}, &recorder);
    ASSERT_TRUE(window);
    // The host looks at the window over a connection of its own. Without this round trip our
    // requests could still sit in the output buffer when it asks.
    display->sync();
    EXPECT_EQ(host.parentOf(window->id()), host.window());
    EXPECT_EQ(window->parent(), host.window());
    EXPECT_EQ(window->topLevel(), host.window());
    X11Rect r;
    ASSERT_TRUE(window->geometry(r));
    EXPECT_EQ(r, (X11Rect{10, 20, 200, 100}));
    X11Rect screen;
    ASSERT_TRUE(window->screenRect(screen));
    // Only the width is compared, because the position on the screen depends on where the host
    // window was placed, which this test does not control.
    EXPECT_EQ(screen.width, 200);
    EXPECT_EQ(display->errors().count, 0);
}

TEST(X11Window, BadParentFailsCleanly) {
    QX_REQUIRE_X11();
    auto display = X11Display::open();
    ASSERT_TRUE(display);
    EXPECT_FALSE(X11Window::createChild(display, 0x3FFFFFF, {0, 0, 10, 10}, nullptr));
    EXPECT_FALSE(X11Window::createChild(display, 0, {0, 0, 10, 10}, nullptr));
    // X reports a bad window id asynchronously as an error event, not as a return value. One
    // recorded error is enough here, since the zero parent need not get as far as the server.
    EXPECT_GE(display->errors().count, 1);  // recorded, not fatal
    EXPECT_FALSE(display->broken());
    // The connection still works.
    X11Host host;
    EXPECT_TRUE(X11Window::createChild(display, host.window(), {0, 0, 10, 10}, nullptr));
}

TEST(X11Window, HostWindowDestroyedFirst) {
    QX_REQUIRE_X11();
    auto display = X11Display::open();
    ASSERT_TRUE(display);
    Recorder recorder;
    std::unique_ptr<X11Window> window;
    {
        // The inner scope makes the host go away while our X11Window object lives on. The server
        // destroys child windows together with their parent, so the object is left holding an id
        // that no longer exists.
        X11Host host;
        window = X11Window::createChild(display, host.window(), {0, 0, 50, 50}, &recorder);
        ASSERT_TRUE(window);
        display->sync();
        host.destroyWindow();
    }
    // The news of the destruction reaches us as an event on our own connection, so the object can
    // only learn of it while that connection is pumped.
    EXPECT_TRUE(pumpUntil(*display, [&] { return window->destroyed(); }));
    // Everything after is harmless.
    uint32_t pixels[4] = {};
    window->putImage(pixels, 2, 2, 0, 0, 2, 2, 0, 0);
    window->focus();
    EXPECT_EQ(window->parent(), 0u);
    // Deleting the object after its window is gone must not bring the connection down. The sync
    // makes the server work through everything sent so far, so that late errors have arrived
    // before broken() is asked.
    window.reset();
    display->sync();
    EXPECT_FALSE(display->broken());
}

TEST(X11Window, PutImagePaintsRowsIgnoringTheTopByte) {
    QX_REQUIRE_X11();
    X11Host host;
    auto display = X11Display::open();
    ASSERT_TRUE(display);
    const int w = 160, h = 90;
    auto window = X11Window::createChild(display, host.window(), {20, 10, w, h}, nullptr);
    ASSERT_TRUE(window);
    std::vector<uint32_t> pixels(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four flat quadrants, split at x = 80 and y = 45. A swapped channel, a flipped row
            // order or a wrong stride would then show up at one of the four probe points below.
            uint32_t colour = x < w / 2 ? (y < h / 2 ? 0xE03020u : 0x20B040u) : (y < h / 2 ? 0x3050E0u : 0xF0F0F0u);
            // At x = 5, y = 5 this gives 5 * 7 + 5 = 40, so the stored pixel is 0x28E03020, while
            // the capture is expected to read 0xE03020.
            uint32_t top = uint32_t((x * 7 + y) & 0xFF) << 24;  // whatever the top byte holds
            pixels[size_t(y) * w + x] = top | colour;
        }
    std::vector<uint32_t> captured;
    // Another test's full-screen popup may cover the window for a while: paint again until it shows.
    for (int attempt = 0; attempt < 60; ++attempt) {
        // The arguments are the pixels with the full image size, then the source corner and the
        // size of the part, then the destination corner in the window. Sixty attempts with 50 ms
        // between them give a popup about three seconds to go away.
        window->putImage(pixels.data(), w, h, 0, 0, w, h, 0, 0);
        display->sync();
        captured = host.capture(window->id(), 0, 0, w, h);
        // Must hold before the probes below index into the capture, and it has to end the test at
        // once because an empty vector would be read out of range.
        ASSERT_EQ(captured.size(), pixels.size());
        // Two opposite corners are enough to stop trying. If they never match, the loop simply
        // runs out and the checks after it report the colours actually seen.
        if (captured[size_t(5) * w + 5] == 0xE03020u && captured[size_t(80) * w + 150] == 0xF0F0F0u)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(captured[size_t(5) * w + 5], 0xE03020u);
    EXPECT_EQ(captured[size_t(80) * w + 5], 0x20B040u);
    EXPECT_EQ(captured[size_t(5) * w + 150], 0x3050E0u);
    EXPECT_EQ(captured[size_t(80) * w + 150], 0xF0F0F0u);
    // A part of the image to another place.
    std::vector<uint32_t> part;
    for (int attempt = 0; attempt < 60; ++attempt) {
        // Copies the top left 10 x 10 pixels, which are all 0xE03020, to 100, 50. That spot lies
        // in the lower right quadrant and held 0xF0F0F0 before, so the new colour there can only
        // come from this partial copy.
        window->putImage(pixels.data(), w, h, 0, 0, 10, 10, 100, 50);
        display->sync();
        part = host.capture(window->id(), 100, 50, 10, 10);
        if (part[0] == 0xE03020u)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(part[0], 0xE03020u);
    // The child covers 20..180 by 10..100, so 200 x 120 takes in the whole of it with a margin.
    // The picture is written out for people to look at; nothing is asserted on it.
    auto full = host.capture(host.window(), 0, 0, 200, 120);
    testsupport::writeRgbPng(testsupport::captureFolder() / "x11_put_image.png", 200, 120, full.data());
}

TEST(X11Window, ClicksReachTheWindowAndKeysGoToTheTopLevel) {
    QX_REQUIRE_X11();
    X11Host host;
    auto display = X11Display::open();
    ASSERT_TRUE(display);
    Recorder recorder;
    auto window = X11Window::createChild(display, host.window(), {0, 0, 100, 100}, &recorder);
    ASSERT_TRUE(window);
    display->sync();

    // Sent from the host's connection to our window; the position must arrive unchanged in the
    // window's own coordinates.
    host.sendButton(window->id(), Button1, true, 30, 40);
    ASSERT_TRUE(pumpUntil(*display, [&] { return recorder.find(ButtonPress) != nullptr; }));
    EXPECT_EQ(recorder.find(ButtonPress)->xbutton.x, 30);
    EXPECT_EQ(recorder.find(ButtonPress)->xbutton.y, 40);

    XEvent key{};
    key.xkey.type = KeyPress;
    // Key events carry keycodes, which depend on the server's keyboard mapping, so the keysym is
    // translated through the live connection instead of using a constant.
    key.xkey.keycode = XKeysymToKeycode(display->handle(), XK_F5);
    key.xkey.state = ShiftMask;
    key.xkey.same_screen = True;
    ASSERT_TRUE(window->sendEvent(window->topLevel(), key, KeyPressMask));
    // Xlib buffers requests. The host now waits on a different connection, which would not push
    // out what is still queued on ours.
    display->flush();
    XEvent got{};
    ASSERT_TRUE(host.waitFor([](const XEvent& e) { return e.type == KeyPress; }, &got));
    // The window field of the event was left at zero above, so sendEvent has to fill in the target
    // itself.
    EXPECT_EQ(got.xkey.window, host.window());
    EXPECT_EQ(got.xkey.keycode, key.xkey.keycode);
    EXPECT_EQ(got.xkey.state, unsigned(ShiftMask));
}

TEST(X11Window, PopupOverTheScreen) {
    QX_REQUIRE_X11();
    auto display = X11Display::open();
    ASSERT_TRUE(display);
    auto monitors = x11Monitors(*display);
    ASSERT_FALSE(monitors.empty());
    X11Rect m = monitors[0].rect;
    // One pixel taller than the monitor, for example 1081 on a screen 1080 high. The rectangle
    // read back must keep that extra row, so nothing may clamp the popup to the screen.
    auto popup = X11Window::createPopup(display, {m.x, m.y, m.width, m.height + 1}, 0, nullptr);
    ASSERT_TRUE(popup);
    display->sync();
    X11Rect r;
    ASSERT_TRUE(popup->screenRect(r));
    EXPECT_EQ(r, (X11Rect{m.x, m.y, m.width, m.height + 1}));
    EXPECT_EQ(popup->parent(), display->root());
}

TEST(X11Monitors, ScreenAndScale) {
    QX_REQUIRE_X11();
    auto display = X11Display::open();
    ASSERT_TRUE(display);
    auto monitors = x11Monitors(*display);
    ASSERT_FALSE(monitors.empty());
    for (const X11Monitor& m : monitors) {
        EXPECT_GT(m.rect.width, 0);
        EXPECT_GT(m.rect.height, 0);
    }
    float scale = x11DesktopScale(*display);
    EXPECT_GE(scale, 0.25f);
    EXPECT_LE(scale, 10.0f);
    const char* resources = XResourceManagerString(display->handle());
    // The resource string is null when the server has none, and a string_view must not be built
    // from null, hence the order of the two tests. Only without an Xft.dpi entry is the scale
    // known in advance; otherwise just the range above is checked.
    if (!resources || std::string_view(resources).find("Xft.dpi") == std::string_view::npos) {
        EXPECT_EQ(scale, 1.0f);
    }
}

TEST(X11Display, OneConnectionPerThread) {
    QX_REQUIRE_X11();
    auto a = X11Display::forCurrentThread();
    auto b = X11Display::forCurrentThread();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    std::shared_ptr<X11Display> other;
    // Joining before the comparison makes the write to the shared pointer visible here and
    // guarantees that it has happened.
    std::thread([&] { other = X11Display::forCurrentThread(); }).join();
    EXPECT_NE(other, a);
}

// The windows of the calling thread's connection, as the plug-in object asks
// for them: only mapped and viewable windows count.
TEST(ThreadWindows, VisibleWhileMappedAndViewable) {
    QX_REQUIRE_X11();
    X11Host host;
    // A host window not shown yet.
    Window hidden = XCreateSimpleWindow(host.display(), DefaultRootWindow(host.display()), 0, 0, 300, 200, 0, 0, 0);
    // Window ids are valid across connections, but only once the server has processed the
    // creation. The sync guarantees that before our connection uses this one as a parent.
    XSync(host.display(), False);
    auto display = X11Display::forCurrentThread();
    ASSERT_TRUE(display);
    // The test relies on starting with no windows on this thread's connection; one left behind by
    // an earlier test in the same thread would be caught here.
    EXPECT_TRUE(display->ownedWindows().empty());
    EXPECT_FALSE(threadHasVisibleWindow());

    auto window = X11Window::createChild(display, hidden, {0, 0, 100, 80}, nullptr);
    ASSERT_TRUE(window);
    EXPECT_EQ(display->ownedWindows(), std::vector<X11Id>{window->id()});
    EXPECT_FALSE(threadHasVisibleWindow());  // mapped, but in an unmapped parent

    XMapWindow(host.display(), hidden);
    XSync(host.display(), False);
    EXPECT_TRUE(threadHasVisibleWindow());
    window->hide();
    EXPECT_FALSE(threadHasVisibleWindow());
    window->show();
    EXPECT_TRUE(threadHasVisibleWindow());

    // The visitor stops at the first visible window.
    auto second = X11Window::createChild(display, host.window(), {0, 0, 50, 50}, nullptr);
    ASSERT_TRUE(second);
    int visits = 0;
    // The visitor is a plain function with one user pointer, so it cannot capture. This struct
    // carries both the call counter and the result flag through that pointer.
    struct Walk {
        int* visits;
        bool flag = false;
    } walk{&visits};
    enumThreadWindows(
        [](X11Display& d, X11Id w, void* user) {
            auto* state = static_cast<Walk*>(user);
            ++*state->visits;
            // The return value tells the enumeration whether to go on. This connection owns two
            // windows at this point, so a count of one shows that the walk ended early and did not
            // merely run out.
            return isAnyWindowVisible(d, w, &state->flag);
        },
        &walk);
    EXPECT_TRUE(walk.flag);
    EXPECT_EQ(visits, 1);

    second.reset();
    // The server removes our child along with its parent, but the X11Window object still exists.
    // The visibility check must cope with an owned id that may already be dead, and the later
    // reset must take it off the list.
    XDestroyWindow(host.display(), hidden);  // takes our window with it
    XSync(host.display(), False);
    EXPECT_FALSE(threadHasVisibleWindow());
    window.reset();
    EXPECT_TRUE(display->ownedWindows().empty());
    EXPECT_FALSE(display->broken());
}

TEST(ThreadWindows, AnotherThreadsWindowDoesNotCount) {
    QX_REQUIRE_X11();
    X11Host host;
    // Two handshakes frame the test: shown says that the owner's window is up, checked lets the
    // owner go. Its window therefore stays alive while the other threads ask for theirs.
    std::promise<void> shown, checked;
    std::future<void> checkedFuture = checked.get_future();
    std::atomic<bool> ownerSees{false};
    std::thread owner([&] {
        auto display = X11Display::forCurrentThread();
        // Without a connection the window is null and not an early return, so the promise below is
        // still fulfilled and the main thread cannot hang.
        auto window = display ? X11Window::createChild(display, host.window(), {0, 0, 60, 60}, nullptr) : nullptr;
        ownerSees = threadHasVisibleWindow();
        shown.set_value();
        checkedFuture.wait();
    });
    shown.get_future().wait();
    EXPECT_TRUE(ownerSees.load());
    auto display = X11Display::forCurrentThread();
    ASSERT_TRUE(display);
    EXPECT_FALSE(threadHasVisibleWindow());
    // A third thread, which has not opened a connection itself, must get the same answer.
    std::thread([] { EXPECT_FALSE(threadHasVisibleWindow()); }).join();
    checked.set_value();
    owner.join();
}

// An owner of CLIPBOARD on a connection and thread of its own.
class OwnerThread {
public:
    // Returns only once the text is set, so a caller can read the clipboard straight away. The
    // text is captured by value because the thread outlives the constructor's parameter.
    explicit OwnerThread(std::string text) {
        thread_ = std::thread([this, text] {
            auto display = X11Display::open();
            X11Clipboard clipboard(display);
            clipboard.setText(text);
            ready_ = true;
            // X keeps no copy of the clipboard: each paste is a request that the owner has to
            // answer. The loop serves those until the destructor asks it to end.
            while (!stop_) {
                display->dispatchPending();
                display->waitForEvent(5);
            }
        });
        while (!ready_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~OwnerThread() {
        // The flag must come before the join, or the loop would never finish. It is noticed after
        // the current round, and the join keeps the members alive until the thread has stopped
        // using them.
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> ready_{false}, stop_{false};
    std::thread thread_;
};

TEST(X11Clipboard, RoundTripWithAnotherConnection) {
    QX_REQUIRE_X11();
    auto display = X11Display::open();
    ASSERT_TRUE(display);
    X11Clipboard reader(display);
    ASSERT_TRUE(reader.valid());
    int changes = 0;
    reader.onChanged = [&] { ++changes; };
    display->sync();
    // The literal is split because a hex escape takes in all following hex digits: without the
    // break, the 1 and 2 of "12 dB" would become part of it. The bytes above 0x7F and the line
    // break have to survive the trip.
    const std::string text = "Threshold \xE2\x88\x92" "12 dB\nline two";
    {
        OwnerThread owner(text);
        EXPECT_EQ(reader.text(), text);
        EXPECT_TRUE(pumpUntil(*display, [&] { return changes >= 1; }));
    }
    // Ours to another connection.
    auto other = X11Display::open();
    X11Clipboard otherReader(other);
    reader.setText("from the editor");
    EXPECT_TRUE(reader.owned());
    EXPECT_EQ(reader.text(), "from the editor");
    std::string got;
    std::atomic<bool> done{false};
    // The second connection reads on its own thread, because text() waits for an answer that has
    // to come from our connection, which the main thread pumps meanwhile.
    std::thread t([&] {
        got = otherReader.text();
        done = true;
    });
    // The result is not needed: if the time runs out, the join still waits for the reader and the
    // comparison below reports what it got.
    pumpUntil(*display, [&] { return done.load(); }, 2000);
    t.join();
    EXPECT_EQ(got, "from the editor");
}

TEST(X11Clipboard, BoundedSizeAndWait) {
    QX_REQUIRE_X11();
    auto display = X11Display::open();
    ASSERT_TRUE(display);
    X11Clipboard reader(display);
    {
        OwnerThread owner(std::string(X11Clipboard::maxBytes, 'x'));
        EXPECT_EQ(reader.text().size(), X11Clipboard::maxBytes);
    }
    {
        // Longer text is cut by the owner to 1 MiB.
        OwnerThread owner(std::string(X11Clipboard::maxBytes + 10, 'y'));
        EXPECT_EQ(reader.text().size(), X11Clipboard::maxBytes);
    }
    // A foreign owner that sends more than 1 MiB is refused; one that never
    // answers costs only the wait.
    X11Host foreign(10, 10);
    Atom clipboard = XInternAtom(foreign.display(), "CLIPBOARD", False);
    // The foreign window takes the selection, but nobody reads its events yet, so requests to it
    // stay unanswered.
    XSetSelectionOwner(foreign.display(), clipboard, foreign.window(), CurrentTime);
    XSync(foreign.display(), False);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.text(200), "");
    // The wait was limited to 200 ms; the bound is generous so that a slow machine does not fail
    // the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

    std::atomic<bool> stop{false};
    std::thread answer([&] {
        std::string big(X11Clipboard::maxBytes + 1, 'z');
        // The wait doubles as a small event loop: the predicate answers the first selection
        // request as a side effect and returns true to end it.
        foreign.waitFor(
            [&](const XEvent& e) {
                if (e.type != SelectionRequest)
                    return false;
                const XSelectionRequestEvent& r = e.xselectionrequest;
                // The order matters: the data must be in the requestor's property before the
                // notification goes out, since that message tells the requestor to read it. With
                // format 8 the element count equals the byte count.
                XChangeProperty(foreign.display(), r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(big.data()), int(big.size()));
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.property = r.property;
                reply.xselection.time = r.time;
                XSendEvent(foreign.display(), r.requestor, False, NoEventMask, &reply);
                XFlush(foreign.display());
                return true;
            },
            nullptr, 3000);
    });
    EXPECT_EQ(reader.text(2000), "");
    answer.join();
}

// The source side of XDND on the host's connection.
TEST(X11Drop, TwoDroppedFilesDeliverTheFirst) {
    QX_REQUIRE_X11();
    X11Host source(10, 10);
    auto display = X11Display::open();
    ASSERT_TRUE(display);
    X11Host host;
    Recorder recorder;
    auto window = X11Window::createChild(display, host.window(), {0, 0, 300, 200}, &recorder);
    ASSERT_TRUE(window);
    X11DropTarget target(*window);
    // From here on the recorder offers each event to the target first; otherwise the drag messages
    // would only be recorded.
    recorder.dropTarget = &target;
    std::string dropped;
    int dropX = -1, dropY = -1;
    target.onDrop = [&](const std::string& path, int x, int y) {
        dropped = path;
        dropX = x;
        dropY = y;
    };
    display->sync();
    Display* s = source.display();
    auto atom = [&](const char* n) { return XInternAtom(s, n, False); };
    // Sends one drag message in the form XDND uses: a client message of five longs, whose first
    // one names the source window. It is flushed at once because the source is not otherwise
    // pumped.
    auto message = [&](const char* type, long l0, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window->id();
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = l0;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(s, window->id(), False, NoEventMask, &e);
        XFlush(s);
    };
    // The dropped data travels through this selection, so the source has to own it before the
    // target asks for it.
    XSetSelectionOwner(s, atom("XdndSelection"), source.window(), CurrentTime);
    const std::string list = "file:///tmp/first%20take.wav\r\nfile:///tmp/second.wav\r\n";
    auto isStatus = [&](const XEvent& e) { return e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus"); };
    // Source and target share one thread. While the source waits for a reply, this keeps our
    // connection dispatching; without it the target would never see the messages and never answer.
    auto pumpOurs = [&] { display->dispatchPending(); };

    // Not accepting: the drop is refused.
    message("XdndEnter", long(source.window()), 5L << 24, long(atom("text/uri-list")), 0, 0);
    // The position is packed into one long, x in the upper 16 bits and y in the lower: (30 << 16)
    // | 40 = 1966120. In the accepted round these values come back as dropX and dropY.
    message("XdndPosition", long(source.window()), 0, (30L << 16) | 40, CurrentTime, long(atom("XdndActionCopy")));
    XEvent status{};
    ASSERT_TRUE(source.waitFor(isStatus, &status, 2000, pumpOurs));
    // Bit 0 of the second long is the target's answer: 0 refuses the drop, 1 accepts it.
    EXPECT_EQ(status.xclient.data.l[1] & 1, 0);
    // Ends the refused drag, so that the next XdndEnter starts from a clean state.
    message("XdndLeave", long(source.window()), 0, 0, 0, 0);

    target.setAccepting(true);
    message("XdndEnter", long(source.window()), 5L << 24, long(atom("text/uri-list")), 0, 0);
    message("XdndPosition", long(source.window()), 0, (30L << 16) | 40, CurrentTime, long(atom("XdndActionCopy")));
    ASSERT_TRUE(source.waitFor(isStatus, &status, 2000, pumpOurs));
    EXPECT_EQ(status.xclient.data.l[1] & 1, 1);
    message("XdndDrop", long(source.window()), 0, CurrentTime, 0, 0);
    XEvent request{};
    // Only after the drop does the target fetch the data, which the source sees as a selection
    // request.
    ASSERT_TRUE(source.waitFor([](const XEvent& e) { return e.type == SelectionRequest; }, &request, 2000, pumpOurs));
    const XSelectionRequestEvent& r = request.xselectionrequest;
    EXPECT_EQ(r.target, atom("text/uri-list"));
    source.answerSelection(r, list);
    XEvent finished{};
    ASSERT_TRUE(source.waitFor(
        [&](const XEvent& e) { return e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished"); },
        &finished, 2000, pumpOurs));
    EXPECT_EQ(finished.xclient.data.l[1] & 1, 1);
    EXPECT_EQ(dropped, "/tmp/first take.wav");
    EXPECT_EQ(dropX, 30);
    EXPECT_EQ(dropY, 40);
}

}  // namespace
}  // namespace platform
