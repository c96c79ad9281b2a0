// The popup menu on a real X server: it opens below its control, is chosen
// by pointer or keys, cascades, cancels on a press outside, and the editor's
// timers keep firing while it is open, and its owner may drop it meanwhile.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <functional>
#include <memory>
#include <thread>

#include "gui/core/canvas.h"
#include "gui/core/control.h"
#include "gui/core/root_control.h"
#include "gui/core/timer.h"
#include "gui/x11/popup_menu_tracker.h"
#include "gui/x11/windows_interface.h"
#include "gui/x11/windows_popup_menu.h"
#include "support/png_writer.h"
#include "support/gui/popup_menu_clicks.h"
#include "support/gui/xvfb_harness.h"

namespace gui {
namespace {

using testsupport::X11Host;

// Stands in for a real control on the editor. It paints a flat colour that a test can read back
// from the screen, and counts pointer moves so that a test can tell whether the editor receives
// input.
class Button : public Control
{
public:
    explicit Button(UserInterface& ui) : Control(ui) {}
    // Red 60, green 120, blue 200 is 0x3C78C8 as a packed pixel, the value the first test reads
    // back.
    void paint(Canvas& canvas) override { canvas.fillRect(localRect, Color(60, 120, 200)); }
    void mouseMove(BasicPoint<float> point, int modifiers) override
    {
        ++moves;
        Control::mouseMove(point, modifiers);
    }
    int moves = 0;
};

// First, Second, -, Disabled, Sub > (Inner, Other)
struct Fixture
{
    // When no window could be made, the constructor returns early and button, menu and frameTimer
    // stay null. Each test therefore asserts hasWindow() before it touches them.
    explicit Fixture(X11Host& host, float scale = 1.0f) : host(host)
    {
        ui = std::make_unique<WindowsInterface>(host.window(), platform::X11Rect{0, 0, 300, 200}, "", scale);
        if (!ui->hasWindow())
            return;
        button = new Button(*ui);
        button->parent = ui->rootControl();
        // Left, top, right, bottom: the button is 120 wide and 22 high, and a menu placed below it
        // starts at x 20, y 52 of the editor.
        button->bounds = BasicRect<float>(20, 30, 140, 52);
        // The unique_ptr takes over the raw pointer, so resetting menu deletes the object. Two
        // tests rely on this to drop the menu at an awkward moment.
        menu.reset(static_cast<WindowsPopupMenu*>(ui->platformDelegate().createPopupMenu()));
        menu->insertItem(0, new MenuItem("First"));
        auto* second = new MenuItem("Second & more");
        second->checked = true;
        second->selected.addHandler([this](void*) { ++activations; });
        menu->insertItem(1, second);
        // The separator takes index 2, which is why the next items go in at 3 and 4.
        menu->addSeparator();
        auto* disabled = new MenuItem("Disabled");
        disabled->enabled = false;
        menu->insertItem(3, disabled);
        auto* sub = new MenuItem("Sub");
        sub->insertItem(0, new MenuItem("Inner"));
        sub->insertItem(1, new MenuItem("Other"));
        menu->insertItem(4, sub);
        // The timer runs from here on, so it also fires during settle(); run() zeroes the count
        // before it measures.
        frameTimer.reset(ui->createTimer());
        frameTimer->interval = 10;
        frameTimer->timerEvent.addHandler([this](void*) { ++timerFires; });
        frameTimer->running = true;
        settle();
    }
    // Timer and menu were both made through ui and are released before it. The member order below
    // would give the same sequence, so keep ui declared ahead of them.
    ~Fixture()
    {
        frameTimer.reset();
        menu.reset();
    }
    // The native handle is a pointer type that carries the X window id, hence the way back through
    // uintptr_t.
    Window editorWindow() const { return Window(reinterpret_cast<uintptr_t>(ui->nativeWindow())); }
    void settle(int ms = 80)
    {
        // Pumps and sleeps in turn, 16 times for the default 80 ms, so that events which arrive
        // late are still handled before the caller looks at the result.
        for (int waited = 0; waited < ms; waited += 5) {
            ui->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Runs the popup; the step sees each turn of its loop. A menu still open
    // after many turns is closed with Escape so a failing test cannot hang.
    int run(const std::function<void(WindowsPopupMenu&, int turn)>& step)
    {
        int turn = 0;
        // The hook holds references to turn and step, which end with this call. A later run()
        // installs a new hook before it opens the menu again.
        menu->loopHook = [&](WindowsPopupMenu& m) {
            ++turn;
            // The place is taken on the first turn, while level 0 is open, because the tests
            // compare it after the menu has closed. Without a level the rectangle is empty.
            if (turn == 1)
                openedAt = m.levelRect(0, firstLevel) ? firstLevel : platform::X11Rect{};
            // The list is not cleared between runs; a second run() on one fixture appends to it.
            statesWhileOpen.push_back(ui->popupMenuState);
            step(m, turn);
            if (turn == 600)
                host.sendKey(m.levelWindow(0), XK_Escape, true);
        };
        timerFires = 0;
        // Blocks until the menu closes. The result is the number of the chosen item counted from
        // 1, or 0 when nothing was chosen.
        const int result = button->showPopupMenu(*menu);
        firesDuringLoop = timerFires;
        return result;
    }
    void click(WindowsPopupMenu& m, int level, int row) { testsupport::clickPopupRow(host, m, level, row); }
    void capture(WindowsPopupMenu& m, const char* name)
    {
        // Each open level is a window of its own, so a cascade gives one picture per level, such
        // as name_level0.png and name_level1.png.
        for (int level = 0; level < m.openLevels(); ++level) {
            platform::X11Rect r;
            m.levelRect(level, r);
            std::vector<uint32_t> pixels = host.capture(m.levelWindow(level), 0, 0, r.width, r.height);
            testsupport::writeRgbPng(testsupport::captureFolder() /
                                         (std::string(name) + "_level" + std::to_string(level) + ".png"),
                                     r.width, r.height, pixels.data());
        }
    }

    // Held by reference: the host has to outlive the fixture, so tests declare it first.
    X11Host& host;
    std::unique_ptr<WindowsInterface> ui;
    Button* button = nullptr;
    std::unique_ptr<WindowsPopupMenu> menu;
    std::unique_ptr<Timer> frameTimer;
    int activations = 0;
    int timerFires = 0;
    int firesDuringLoop = 0;
    platform::X11Rect firstLevel;
    platform::X11Rect openedAt;
    std::vector<int> statesWhileOpen;
};

// Asks the server where the window's origin lies on the root window. Just x and y are filled in;
// width and height stay 0.
platform::X11Rect screenOf(X11Host& host, Window w)
{
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(host.display(), w, DefaultRootWindow(host.display()), 0, 0, &x, &y, &child);
    return {x, y, 0, 0};
}

TEST(WindowsPopupMenuXvfb, OpensBelowItsControlAndAClickOnTheSecondItemActivatesIt)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    const platform::X11Rect editor = screenOf(host, f.editorWindow());
    const int result = f.run([&](WindowsPopupMenu& m, int turn) {
        // The picture is taken ten turns before the click, while the menu is still sure to be
        // open.
        if (turn == 10)
            f.capture(m, "popup_menu_1x");
        if (turn == 20)
            f.click(m, 0, 1);
    });
    // Row 1 counts from 0, while the result counts from 1: the second item gives 2.
    EXPECT_EQ(result, 2);
    EXPECT_EQ(f.activations, 1);
    // At scale 1 the menu's corner is the editor's corner plus the button's left edge, 20, and its
    // bottom edge, 52.
    EXPECT_EQ(f.openedAt.x, editor.x + 20);
    EXPECT_EQ(f.openedAt.y, editor.y + 52);
    EXPECT_GE(f.openedAt.width, 100);
    // The editor's timer kept firing while the menu was open.
    EXPECT_GE(f.firesDuringLoop, 3);
    ASSERT_FALSE(f.statesWhileOpen.empty());
    for (int state : f.statesWhileOpen)
        EXPECT_EQ(state, 1);
    // Closing the menu does not change the state by itself; it goes on to 2 with the pointer move
    // sent below.
    EXPECT_EQ(f.ui->popupMenuState, 1);
    EXPECT_EQ(f.menu->openLevels(), 0);
    // The first move over the editor after the menu closed.
    host.sendMotion(f.editorWindow(), 60, 40);
    f.settle();
    EXPECT_EQ(f.ui->popupMenuState, 2);
    // The point 50, 40 lies inside the button, so its fill shows again where the editor was used
    // during the menu.
    EXPECT_EQ(host.capture(f.editorWindow(), 50, 40, 1, 1)[0], 0x3C78C8u);
}

TEST(WindowsPopupMenuXvfb, APressOutsideCancels)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    // On the editor window, and reported to the menu outside its area (as
    // the grab reports presses on other clients' windows).
    for (int where = 0; where < 2; ++where) {
        // Taken anew in each pass, since both passes share one fixture and its button.
        const int moves = f.button->moves;
        const int result = f.run([&](WindowsPopupMenu& m, int turn) {
            if (turn != 5)
                return;
            if (where == 0) {
                host.sendButton(f.editorWindow(), 1, true, 60, 40);
            } else {
                // The position is relative to the menu's own window, so -30, -30 is up and left of
                // its corner.
                host.sendButton(m.levelWindow(0), 1, true, -30, -30);
            }
        });
        EXPECT_EQ(result, 0) << where;
        EXPECT_EQ(f.activations, 0);
        EXPECT_EQ(f.button->moves, moves); // the editor did not see the press
    }
}

TEST(WindowsPopupMenuXvfb, KeysChooseAndSkipSeparatorsAndDisabledItems)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    // Down: First, Second, Sub (the separator and Disabled skipped); Right
    // opens Sub on Inner; Down: Other; Enter.
    const unsigned long keys[] = {XK_Down, XK_Down, XK_Down, XK_Right, XK_Down, XK_Return};
    std::vector<int> path;
    const int result = f.run([&](WindowsPopupMenu& m, int turn) {
        // Keys go out on turns 3, 6, up to 18, which leaves the loop time to act on one before the
        // next. Turn 9, for example, sends keys[2], the third Down. The second condition stops the
        // index from running past the array.
        if (turn % 3 != 0 || turn / 3 > int(std::size(keys)))
            return;
        // The selection is noted before the key is sent, so each entry shows the effect of the
        // keys before it: -1 with nothing chosen yet, then 0, 1 and 4 in the first level, then 0
        // and 1 in Sub. The keys go to the first level's window even while the deeper level holds
        // the selection.
        path.push_back(m.tracker()->levels().back().selected);
        host.sendKey(m.levelWindow(0), keys[turn / 3 - 1], true);
    });
    EXPECT_EQ(path, (std::vector<int>{-1, 0, 1, 4, 0, 1}));
    EXPECT_EQ(result, 7); // First 1, Second 2, - 3, Disabled 4, Sub 5, Inner 6, Other 7
}

TEST(WindowsPopupMenuXvfb, HoverCascadesAndEscapeCancels)
{
    QX_REQUIRE_X11();
    for (float scale : {1.0f, 2.0f}) {
        X11Host host(800, 600);
        Fixture f(host, scale);
        ASSERT_TRUE(f.ui->hasWindow());
        platform::X11Rect subLevel;
        const int result = f.run([&](WindowsPopupMenu& m, int turn) {
            if (turn == 3) {
                platform::X11Rect r;
                // An ASSERT in this lambda leaves just the current turn of the hook, not the test.
                ASSERT_TRUE(m.rowRect(0, 4, r));
                host.sendMotion(m.levelWindow(0), r.x + 10, r.y + r.height / 2);
            }
            // The second level exists by now because the pointer rested on Sub; this moves it on
            // to Other, across the gap between the two windows.
            if (turn == 6) {
                platform::X11Rect r;
                ASSERT_TRUE(m.rowRect(1, 1, r));
                host.sendMotion(m.levelWindow(1), r.x + 10, r.y + r.height / 2);
            }
            if (turn == 12) {
                EXPECT_EQ(m.openLevels(), 2);
                // Saved here because the level is gone once run() returns.
                m.levelRect(1, subLevel);
                f.capture(m, scale == 1 ? "popup_menu_cascade_1x" : "popup_menu_cascade_2x");
                host.sendKey(m.levelWindow(0), XK_Escape, true); // closes the sub-menu
            }
            // The first Escape took away one level and left the loop running; the second ends it
            // with result 0.
            if (turn == 16) {
                EXPECT_EQ(m.openLevels(), 1);
                host.sendKey(m.levelWindow(0), XK_Escape, true);
            }
        });
        EXPECT_EQ(result, 0);
        // The sub-menu has to start right of the middle of the first level, which shows that it
        // opened to the side and not on top of its parent.
        EXPECT_GT(subLevel.x, f.openedAt.x + f.openedAt.width / 2);
        EXPECT_GT(subLevel.width, 0);
    }
}

TEST(WindowsPopupMenuXvfb, StaysOnTheMonitor)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    // Bottom-right of the screen: the host window at 1900 x 1070 of 1920 x 1080.
    XMoveWindow(host.display(), host.window(), 1850, 1040);
    // Xlib buffers requests. XSync waits until the server has handled the move, so that the settle
    // below can pick up the new position.
    XSync(host.display(), False);
    f.settle();
    const int result = f.run([&](WindowsPopupMenu& m, int turn) {
        if (turn == 5)
            host.sendKey(m.levelWindow(0), XK_Escape, true);
    });
    EXPECT_EQ(result, 0);
    const int screenWidth = DisplayWidth(host.display(), DefaultScreen(host.display()));
    const int screenHeight = DisplayHeight(host.display(), DefaultScreen(host.display()));
    // With the host at x 1850 on a screen 1920 wide, the button starts near 1870, and a menu of
    // 100 or more would run off the edge unless it is shifted left.
    EXPECT_LE(f.openedAt.x + f.openedAt.width, screenWidth);
    EXPECT_LE(f.openedAt.y + f.openedAt.height, screenHeight);
    // No room below: above the control.
    EXPECT_LT(f.openedAt.y, screenOf(host, f.editorWindow()).y + 30);
}

TEST(WindowsPopupMenuXvfb, AMenuItsOwnerDropsWhileOpenEndsWithoutTouchingItself)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    // The editor's own work (here its timer) lets go of the menu, as an
    // editor closing while its menu is open does.
    int turns = 0;
    // Kept as a raw pointer because f.menu becomes null during the call. It dangles after that and
    // must not be used once showPopupMenu() has returned.
    WindowsPopupMenu* menu = f.menu.get();
    // The hook lives in the menu and goes with it, while turns belongs to the test and can still
    // be read afterwards.
    menu->loopHook = [&](WindowsPopupMenu& m) {
        if (++turns == 600)
            host.sendKey(m.levelWindow(0), XK_Escape, true);
    };
    // Waits for the third turn so that the menu is really open when it is deleted. Later ticks
    // reset a null pointer, which does nothing.
    f.frameTimer->timerEvent.addHandler([&](void*) {
        if (turns >= 3)
            f.menu.reset();
    });
    EXPECT_EQ(f.button->showPopupMenu(*menu), 0);
    EXPECT_EQ(f.menu, nullptr);
    // Fewer than 600 turns means that the loop ended because the menu went away, not through the
    // Escape in the hook.
    EXPECT_LT(turns, 600);
    EXPECT_EQ(f.activations, 0);
    // The editor has its input back.
    const int moves = f.button->moves;
    host.sendMotion(f.editorWindow(), 60, 40);
    f.settle();
    // A menu that went away without giving up the pointer would keep this move from the button.
    EXPECT_GT(f.button->moves, moves);
}

TEST(WindowsPopupMenuXvfb, AMenuDroppedByItsOpeningHandlerDoesNotOpen)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    int older = 0;
    // Handlers added later run first. The one below drops the menu, and this older one must then
    // be skipped, because the event it belongs to has gone with the menu.
    f.menu->openingEvent.addHandler([&](void*) { ++older; });
    f.menu->openingEvent.addHandler([&](void*) { f.menu.reset(); });
    EXPECT_EQ(f.button->showPopupMenu(*f.menu), 0);
    EXPECT_EQ(f.menu, nullptr);
    EXPECT_EQ(older, 0);
    // The state is still 0, not 1 as in an open menu: the call gave up before it marked the menu
    // as open.
    EXPECT_EQ(f.ui->popupMenuState, 0);
    const int moves = f.button->moves;
    host.sendMotion(f.editorWindow(), 60, 40);
    f.settle();
    EXPECT_GT(f.button->moves, moves);
}

} // namespace
} // namespace gui
