// The instance panel's popup menus on a real X server: the host gives the
// panel its X11 window, the panel's selectors open their menus over it on a
// connection of their own, and a chosen row reaches the parameter.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/channel_layout.h"
#include "editor/instance/quellix_instance_interface.h"
#include "editor/interface_fixture.h"
#include "editor/test_instance_panel_host.h"
#include "engine/quellix_plugin.h"
#include "gui/controls/select_button.h"
#include "gui/core/bitmap.h"
#include "gui/x11/popup_menu_tracker.h"
#include "gui/x11/windows_popup_menu.h"
#include "platform/module.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"
#include "support/png_writer.h"
#include "support/gui/popup_menu_clicks.h"
#include "support/gui/xvfb_harness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace gui::test {
namespace {

using P = QuellixParameters;
using testsupport::X11Host;

constexpr int panelWidth = 560;
constexpr int panelHeight = 228;

struct PopupPanel
{
    X11Host window{panelWidth, panelHeight + 100};
    TestInstancePanelHost host;
    IGenericPluginInstanceInterface* panel = nullptr;

    void open(GenericPlugin& plugin)
    {
        host.window = window.window();
        installQuellixInstancePanel();
        panel = plugin.createEditor(&host);
        if (panel == nullptr)
            return;
        panel->setSize(float(panelWidth), float(panelHeight));
        panel->setContentInsets({22, 4, 26, 4});
        panel->setControlsOpacity(1.0f);
        panel->setBounds({0, 0, float(panelWidth), float(panelHeight)});
        for (int i = 0; i < 5; ++i) {
            host.advance(100);
            panel->idle();
        }
    }
    ~PopupPanel()
    {
        if (panel != nullptr)
            releaseModule(panel->release());
    }
    QuellixInstanceInterfaceControl& c() { return *dynamic_cast<QuellixInstanceInterface&>(*panel).control; }
    WindowsPopupMenu* menuOf(Button* b) { return dynamic_cast<WindowsPopupMenu*>(b->popupMenu.get()); }

    // What a host does: paints the panel's layers into its window.
    void show()
    {
        auto& ui = *dynamic_cast<QuellixInstanceInterface&>(*panel).userInterface;
        Bitmap image(&ui.deviceBacking);
        const float w = float(panelWidth), h = float(panelHeight);
        image.setSize(w, h);
        image.fillRect({0, 0, w, h}, Color{38, 38, 42, 255});
        image.fillRect({22, 4, w - 26, h - 4}, Color{58, 58, 64, 255});
        for (int layer : {0, 1, 2})
            panel->paint(&image, layer);
        const int pw = image.pixelWidth(), ph = image.pixelHeight();
        Display* d = window.display();
        XImage* x = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), unsigned(DefaultDepth(d, DefaultScreen(d))),
                                 ZPixmap, 0, nullptr, unsigned(pw), unsigned(ph), 32, 0);
        ASSERT_NE(x, nullptr);
        std::vector<char> data(std::size_t(x->bytes_per_line) * std::size_t(ph));
        x->data = data.data();
        for (int y = 0; y < ph; ++y)
            for (int col = 0; col < pw; ++col)
                XPutPixel(x, col, y, image.pixels()[std::size_t(y) * std::size_t(pw) + std::size_t(col)] & 0xFFFFFFu);
        GC gc = XCreateGC(d, window.window(), 0, nullptr);
        XPutImage(d, window.window(), gc, x, 0, 0, 0, 0, unsigned(pw), unsigned(ph));
        XFreeGC(d, gc);
        x->data = nullptr;
        XDestroyImage(x);
        XSync(d, False);
    }

    // A press and release on the control's centre, as the host forwards
    // them: under its GUI lock.
    void click(Control* control)
    {
        const BasicPoint<float> at = control->toWindow({control->width() / 2, control->height() / 2});
        for (int kind : {1, 0, 2}) {
            host.lock();
            panel->mouseEvent(kind, 0, at, 0);
            host.unlock();
        }
        panel->idle();
    }

    void clickRow(WindowsPopupMenu& m, int level, int row) { testsupport::clickPopupRow(window, m, level, row); }

    // Runs a click on the control with the step seeing each turn of the
    // menu's loop; a menu still open after many turns is closed with Escape
    // so a failing test cannot hang.
    int turnsOf(Button* b, const std::function<void(WindowsPopupMenu&, int turn)>& step)
    {
        WindowsPopupMenu* menu = menuOf(b);
        if (menu == nullptr)
            return -1;
        int turns = 0;
        menu->loopHook = [&](WindowsPopupMenu& m) {
            ++turns;
            step(m, turns);
            if (turns == 600)
                window.sendKey(m.levelWindow(0), XK_Escape, true);
        };
        click(b);
        menu->loopHook = nullptr;
        return turns;
    }

    // The screen around the host's window, the open menu included.
    void captureScreen(const std::string& name)
    {
        Display* d = window.display();
        const int w = std::min(DisplayWidth(d, DefaultScreen(d)), panelWidth + 240);
        const int h = std::min(DisplayHeight(d, DefaultScreen(d)), panelHeight + 300);
        std::vector<uint32_t> pixels = window.capture(DefaultRootWindow(d), 0, 0, w, h);
        ASSERT_EQ(pixels.size(), std::size_t(w) * std::size_t(h));
        testsupport::writeRgbPng(testsupport::captureFolder() / (name + ".png"), w, h, pixels.data());
    }
};

struct InstancePopupTest : ::testing::Test
{
    EchoingHost adapter;
    QuellixPlugin& plugin = adapter.plugin();
    PopupPanel p;
    void SetUp() override
    {
        QX_REQUIRE_X11();
        p.open(plugin);
        ASSERT_NE(p.panel, nullptr);
    }
    AbstractPluginParameter& parameter(int index) { return *plugin.parameter(index); }
    void setParameter(int index, float value)
    {
        parameter(index).setValue(value, 0);
        p.panel->idle();
    }
};

TEST_F(InstancePopupTest, TheStyleSelectorsMenuOpensOverTheHostWindowAndChooses)
{
    setParameter(P::paramStyle, 0.0f);
    p.show();
    SelectButton* selector = p.c().styleSelector;
    platform::X11Rect first, second;
    int levelsSeen = 0;
    const int turns = p.turnsOf(selector, [&](WindowsPopupMenu& m, int turn) {
        levelsSeen = std::max(levelsSeen, m.openLevels());
        if (turn == 3) {
            m.levelRect(0, first);
            // Hovering the second group opens its sub-menu.
            platform::X11Rect r;
            ASSERT_TRUE(m.rowRect(0, 1, r));
            p.window.sendMotion(m.levelWindow(0), r.x + r.width / 2, r.y + r.height / 2);
        }
        if (turn == 15) {
            m.levelRect(1, second);
            p.captureScreen("quellix_instance_style_menu");
        }
        if (turn == 20)
            p.clickRow(m, 1, 1);
    });
    EXPECT_GT(turns, 15);
    EXPECT_LT(turns, 600);
    EXPECT_EQ(levelsSeen, 2);
    // Below the selector, in the host window's pixels (the window is at the
    // screen's corner).
    const BasicPoint<float> corner = selector->toWindow({0, selector->height()});
    EXPECT_EQ(first.x, int(std::floor(corner.x + 0.7f)));
    EXPECT_EQ(first.y, int(std::floor(corner.y + 0.7f)));
    EXPECT_GE(second.x, first.x + first.width - 10);
    // The second group's second style.
    EXPECT_EQ(std::lround(parameter(P::paramStyle).value()), 7);
    EXPECT_EQ(selector->value.get() - selector->minimum.get(), 7);
    // The host's GUI lock was let go while the menu was open and is back.
    EXPECT_EQ(p.host.depth, 0);
}

TEST_F(InstancePopupTest, TheLookaheadSwitchsMenuChoosesTheMaximum)
{
    setParameter(P::paramMaximumLookahead, 1.0f);
    p.show();
    int depthWhileOpen = -1;
    const int turns = p.turnsOf(p.c().lookaheadSwitch, [&](WindowsPopupMenu& m, int turn) {
        if (turn == 5) {
            depthWhileOpen = p.host.depth;
            p.captureScreen("quellix_instance_lookahead_menu");
            p.clickRow(m, 0, 3);
        }
    });
    EXPECT_GE(turns, 5);
    EXPECT_LT(turns, 600);
    EXPECT_EQ(depthWhileOpen, 0);
    EXPECT_EQ(std::lround(parameter(P::paramMaximumLookahead).value()), 3);
    EXPECT_TRUE(p.c().lookaheadSwitch->checked.get());
}

TEST_F(InstancePopupTest, EscapeChoosesNothing)
{
    setParameter(P::paramStyle, 2.0f);
    const int turns = p.turnsOf(p.c().styleSelector, [&](WindowsPopupMenu& m, int turn) {
        if (turn == 3)
            p.window.sendKey(m.levelWindow(0), XK_Escape, true);
    });
    EXPECT_GE(turns, 3);
    EXPECT_LT(turns, 600);
    EXPECT_EQ(std::lround(parameter(P::paramStyle).value()), 2);
}

TEST_F(InstancePopupTest, AWindowTheServerDoesNotKnowChoosesNothing)
{
    setParameter(P::paramStyle, 2.0f);
    // A window that existed and is gone, and an id that never was one.
    X11Host gone(20, 20);
    const std::uintptr_t goneId = gone.window();
    gone.destroyWindow();
    for (std::uintptr_t id : {goneId, std::uintptr_t(0), std::uintptr_t(0x7fffffe)}) {
        p.host.window = id;
        const int turns = p.turnsOf(p.c().styleSelector, [&](WindowsPopupMenu&, int) {});
        EXPECT_EQ(turns, 0) << id;
        EXPECT_EQ(std::lround(parameter(P::paramStyle).value()), 2) << id;
        EXPECT_EQ(p.host.depth, 0);
    }
    // The panel carries on.
    EXPECT_TRUE(p.panel->isAlive());
}

// At the host's scale 2 the menu opens below the selector in device pixels
// and its rows are twice as tall.
TEST(InstancePopupScale, TheMenuFollowsTheHostsScale)
{
    QX_REQUIRE_X11();
    EchoingHost adapter;
    PopupPanel p;
    p.host.deviceScale = 2.0f;
    p.host.interfaceScale = 2.0f;
    p.open(adapter.plugin());
    ASSERT_NE(p.panel, nullptr);
    SelectButton* lookahead = p.c().lookaheadSwitch;
    platform::X11Rect first, row;
    const int turns = p.turnsOf(lookahead, [&](WindowsPopupMenu& m, int turn) {
        if (turn == 3) {
            m.levelRect(0, first);
            m.rowRect(0, 0, row);
            p.clickRow(m, 0, 2);
        }
    });
    EXPECT_GE(turns, 3);
    EXPECT_LT(turns, 600);
    const BasicPoint<float> corner = lookahead->toWindow({0, lookahead->height()});
    EXPECT_EQ(first.x, int(std::floor(corner.x * 2 + 0.7f)));
    EXPECT_EQ(first.y, int(std::floor(corner.y * 2 + 0.7f)));
    EXPECT_GE(row.height, 40);
    EXPECT_EQ(std::lround(adapter.plugin().parameter(P::paramMaximumLookahead)->value()), 2);
}

// The instance goes on another thread while its panel's menu is open: the
// menu closes and chooses nothing.
TEST(InstancePopupThreads, TheInstanceGoesWhileTheMenuIsOpen)
{
    QX_REQUIRE_X11();
    auto instance = createQuellixPlugin(chl::layoutStereo);
    PopupPanel p;
    p.open(*instance);
    ASSERT_NE(p.panel, nullptr);
    std::atomic<bool> open{false};
    std::thread killer([&] {
        while (!open.load())
            std::this_thread::yield();
        instance.reset();
    });
    const int turns = p.turnsOf(p.c().styleSelector, [&](WindowsPopupMenu&, int turn) {
        if (turn == 2)
            open = true;
    });
    killer.join();
    EXPECT_GE(turns, 2);
    EXPECT_LT(turns, 600);
    EXPECT_FALSE(p.panel->isAlive());
}

} // namespace
} // namespace gui::test
