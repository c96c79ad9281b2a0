// The built "Quellix 3.clap" opens its editor in a host window on a real X
// server, driven only through the standard's gui, timer-support and
// posix-fd-support extensions: the host runs the window from its own loop.
#include "support/gui/xvfb_harness.h"
#include "support/gui/gl_driver_keeper.h"

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/clap/clap_test_host.h"
#include "support/mxcsr_guard.h"
#include "support/png_writer.h"

#ifndef QX_CLAP_LIBRARY
#error "QX_CLAP_LIBRARY names the built CLAP library"
#endif

namespace {

using testsupport::ClapTestHost;
using testsupport::X11Host;

const clap_plugin_entry_t* loadEntry()
{
    static const clap_plugin_entry_t* entry = [] {
        void* handle = ::dlopen(QX_CLAP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        return handle != nullptr ? static_cast<const clap_plugin_entry_t*>(::dlsym(handle, "clap_entry")) : nullptr;
    }();
    return entry;
}

// One instance with its own host, as a host keeps one clap_host per plug-in.
struct Instance
{
    Instance()
    {
        const auto* factory =
            static_cast<const clap_plugin_factory_t*>(loadEntry()->get_factory(CLAP_PLUGIN_FACTORY_ID));
        plugin = factory->create_plugin(factory, host.clapHost(), "com.Kelvarine.Quellix.3");
        if (plugin == nullptr || !plugin->init(plugin))
            return;
        host.plugin = plugin;
        gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    }
    ~Instance()
    {
        if (plugin != nullptr)
            plugin->destroy(plugin);
    }
    bool open(Window parent, double scale = 1.0)
    {
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        return gui->create(plugin, CLAP_WINDOW_API_X11, false) && gui->set_scale(plugin, scale)
            && gui->set_parent(plugin, &window);
    }

    ClapTestHost host;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
};

class ClapEditorX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QX_REQUIRE_X11();
        testsupport::keepGlDriverLoaded();
        ASSERT_NE(loadEntry(), nullptr) << ::dlerror();
        ASSERT_TRUE(loadEntry()->init(QX_CLAP_LIBRARY));
        initialised = true;
    }
    void TearDown() override
    {
        if (initialised)
            loadEntry()->deinit();
    }

    // Runs the hosts' loops until the window has the size (and has painted).
    static bool settleAt(std::initializer_list<ClapTestHost*> hosts, X11Host& x, Window window, int width, int height)
    {
        // Mesa's software renderer under the sanitizers on a loaded machine
        // can take seconds for a 2x frame: the bound is generous.
        return ClapTestHost::service(hosts, 10000, [&] {
            const XWindowAttributes a = x.attributesOf(window);
            return a.width == width && a.height == height && a.map_state == IsViewable
                && x.painted(window, width, height);
        });
    }

    bool initialised = false;
    testsupport::MxcsrGuard mxcsr;
};

TEST_F(ClapEditorX11, OpensPaintsResizesAndCloses)
{
    X11Host x(1600, 1000);
    Instance instance;
    ASSERT_NE(instance.gui, nullptr);
    ASSERT_TRUE(instance.open(x.window()));

    // One 10 ms timer and the connection's descriptor, both run by the host.
    ASSERT_EQ(instance.host.timers.size(), 1u);
    EXPECT_EQ(instance.host.timers[0].period, 10u);
    ASSERT_EQ(instance.host.fds.size(), 1u);
    EXPECT_EQ(instance.host.fds.begin()->second, clap_posix_fd_flags_t(CLAP_POSIX_FD_READ));

    std::vector<Window> windows = x.childrenOf(x.window());
    ASSERT_EQ(windows.size(), 1u) << "the editor maps as the host window's child";
    const Window editor = windows[0];
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(instance.gui->get_size(instance.plugin, &w, &h));
    ASSERT_TRUE(settleAt({&instance.host}, x, editor, int(w), int(h)));
    EXPECT_GT(instance.host.timerCalls, 0);
    const std::vector<std::uint32_t> shot = x.capture(x.window(), 0, 0, int(w), int(h));
    testsupport::writeRgbPng(testsupport::captureFolder() / "clap_editor_open.png", int(w), int(h), shot.data());

    // A new scale: the window follows in pixels.
    ASSERT_TRUE(instance.gui->set_scale(instance.plugin, 1.5));
    std::uint32_t scaledW = 0, scaledH = 0;
    ASSERT_TRUE(instance.gui->get_size(instance.plugin, &scaledW, &scaledH));
    EXPECT_EQ(scaledW, std::uint32_t(w * 1.5));
    EXPECT_EQ(scaledH, std::uint32_t(h * 1.5));
    EXPECT_TRUE(settleAt({&instance.host}, x, editor, int(scaledW), int(scaledH)))
        << x.attributesOf(editor).width << " x " << x.attributesOf(editor).height;
    const std::vector<std::uint32_t> scaled = x.capture(x.window(), 0, 0, int(scaledW), int(scaledH));
    testsupport::writeRgbPng(testsupport::captureFolder() / "clap_editor_scaled.png", int(scaledW), int(scaledH),
        scaled.data());

    // A size the host sets, in pixels at that scale.
    std::uint32_t bigW = 1500, bigH = 990;
    ASSERT_TRUE(instance.gui->adjust_size(instance.plugin, &bigW, &bigH));
    ASSERT_TRUE(instance.gui->set_size(instance.plugin, bigW, bigH));
    // The window takes the size at once.
    XWindowAttributes resized = x.attributesOf(editor);
    EXPECT_EQ(resized.width, 1500);
    EXPECT_EQ(resized.height, 990);
    // The editor frame stores the root's new size in the plug-in object: the
    // host reads it back.
    std::uint32_t keptW = 0, keptH = 0;
    ASSERT_TRUE(instance.gui->get_size(instance.plugin, &keptW, &keptH));
    EXPECT_EQ(keptW, 1500u);
    EXPECT_EQ(keptH, 990u);
    // The frame's size checker (once a second) refits a window taller than
    // the screen leaves room for; whatever it settles on, the host reads the
    // window's size.
    instance.host.service(1300);
    resized = x.attributesOf(editor);
    ASSERT_TRUE(instance.gui->get_size(instance.plugin, &keptW, &keptH));
    EXPECT_EQ(int(keptW), resized.width);
    EXPECT_EQ(int(keptH), resized.height);
    // A wider window of the opened height fits any screen the editor opened
    // on: it sticks past the size checker.
    std::uint32_t fitW = scaledW + 60, fitH = scaledH;
    instance.gui->adjust_size(instance.plugin, &fitW, &fitH);
    ASSERT_NE(fitW, scaledW);
    ASSERT_EQ(fitH, scaledH);
    ASSERT_TRUE(instance.gui->set_size(instance.plugin, fitW, fitH));
    instance.host.service(1300);
    resized = x.attributesOf(editor);
    EXPECT_EQ(resized.width, int(fitW));
    EXPECT_EQ(resized.height, int(fitH));
    ASSERT_TRUE(instance.gui->get_size(instance.plugin, &keptW, &keptH));
    EXPECT_EQ(keptW, fitW);
    EXPECT_EQ(keptH, fitH);

    // The window's events reach the plug-in through the descriptor (the
    // timer alone may have read them first; events from outside arrive
    // while the window idles).
    for (int i = 0; i < 20 && instance.host.fdCalls == 0; ++i) {
        x.sendMotion(editor, 10 + i, 10);
        instance.host.service(50);
    }
    EXPECT_GT(instance.host.fdCalls, 0);

    // Hide and show.
    ASSERT_TRUE(instance.gui->hide(instance.plugin));
    // The unmap travels on the editor's own connection: wait for the server.
    EXPECT_TRUE(ClapTestHost::service({&instance.host}, 2000,
        [&] { return x.attributesOf(editor).map_state != IsViewable; }));
    ASSERT_TRUE(instance.gui->show(instance.plugin));
    EXPECT_TRUE(ClapTestHost::service({&instance.host}, 2000,
        [&] { return x.attributesOf(editor).map_state == IsViewable; }));

    // Close: the window goes, the host's timer and descriptor are given back.
    instance.gui->destroy(instance.plugin);
    EXPECT_TRUE(x.childrenOf(x.window()).empty());
    EXPECT_TRUE(instance.host.timers.empty());
    EXPECT_TRUE(instance.host.fds.empty());
    EXPECT_EQ(instance.host.count("unregister_timer"), 1);
    EXPECT_EQ(instance.host.count("unregister_fd"), 1);

    // Open again on the same instance.
    ASSERT_TRUE(instance.open(x.window()));
    windows = x.childrenOf(x.window());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(instance.host.timers.size(), 1u);
    EXPECT_EQ(instance.host.fds.size(), 1u);
    ASSERT_TRUE(instance.gui->get_size(instance.plugin, &w, &h));
    EXPECT_TRUE(settleAt({&instance.host}, x, windows[0], int(w), int(h)));
}

TEST_F(ClapEditorX11, HostScaleTwoDoublesTheWindow)
{
    X11Host x(1800, 1200);
    Instance instance;
    ASSERT_TRUE(instance.gui->create(instance.plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(instance.gui->set_scale(instance.plugin, 1.0));
    ASSERT_TRUE(instance.gui->set_size(instance.plugin, 740, 450));
    ASSERT_TRUE(instance.gui->set_scale(instance.plugin, 2.0));
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(instance.gui->get_size(instance.plugin, &w, &h));
    EXPECT_EQ(w, 1480u);
    EXPECT_EQ(h, 900u);
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = x.window();
    ASSERT_TRUE(instance.gui->set_parent(instance.plugin, &window));
    const std::vector<Window> windows = x.childrenOf(x.window());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(settleAt({&instance.host}, x, windows[0], 1480, 900));
    const std::vector<std::uint32_t> shot = x.capture(x.window(), 0, 0, 1480, 900);
    testsupport::writeRgbPng(testsupport::captureFolder() / "clap_editor_2x.png", 1480, 900, shot.data());
}

TEST_F(ClapEditorX11, ASecondParentTakesTheWindow)
{
    X11Host first(900, 600), second(900, 600);
    Instance instance;
    ASSERT_TRUE(instance.open(first.window()));
    const std::vector<Window> windows = first.childrenOf(first.window());
    ASSERT_EQ(windows.size(), 1u);
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = second.window();
    ASSERT_TRUE(instance.gui->set_parent(instance.plugin, &window));
    EXPECT_TRUE(first.childrenOf(first.window()).empty());
    EXPECT_EQ(first.parentOf(windows[0]), second.window());
    EXPECT_EQ(instance.host.timers.size(), 1u) << "re-parenting registers nothing more";
    EXPECT_EQ(instance.host.fds.size(), 1u);
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(instance.gui->get_size(instance.plugin, &w, &h));
    EXPECT_TRUE(settleAt({&instance.host}, second, windows[0], int(w), int(h)));

    // A window the server does not know: refused, the editor stays where it is.
    window.x11 = 0x7FFFFF0;
    EXPECT_FALSE(instance.gui->set_parent(instance.plugin, &window));
    EXPECT_EQ(second.parentOf(windows[0]), second.window());
}

TEST_F(ClapEditorX11, AnUnknownWindowIdOpensNothing)
{
    X11Host x;
    Instance instance;
    ASSERT_TRUE(instance.gui->create(instance.plugin, CLAP_WINDOW_API_X11, false));
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = 0x7FFFFF0;
    EXPECT_FALSE(instance.gui->set_parent(instance.plugin, &window));
    EXPECT_TRUE(instance.host.timers.empty());
    EXPECT_TRUE(instance.host.fds.empty());
    EXPECT_FALSE(instance.gui->show(instance.plugin));
    // The same editor still opens in a real window afterwards.
    window.x11 = x.window();
    EXPECT_TRUE(instance.gui->set_parent(instance.plugin, &window));
    EXPECT_EQ(x.childrenOf(x.window()).size(), 1u);
}

TEST_F(ClapEditorX11, TwoInstancesOpenAtOnce)
{
    X11Host x(1800, 700);
    Instance a, b;
    ASSERT_TRUE(a.open(x.window()));
    std::vector<Window> windows = x.childrenOf(x.window());
    ASSERT_EQ(windows.size(), 1u);
    const Window windowA = windows[0];
    ASSERT_TRUE(b.open(x.window()));
    windows = x.childrenOf(x.window());
    ASSERT_EQ(windows.size(), 2u);
    const Window windowB = windows[0] == windowA ? windows[1] : windows[0];
    // Side by side in the host window.
    XMoveWindow(x.display(), windowB, 900, 0);
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(a.gui->get_size(a.plugin, &w, &h));
    EXPECT_TRUE(settleAt({&a.host, &b.host}, x, windowA, int(w), int(h)));
    EXPECT_TRUE(settleAt({&a.host, &b.host}, x, windowB, int(w), int(h)));
    EXPECT_EQ(a.host.timers.size(), 1u);
    EXPECT_EQ(b.host.timers.size(), 1u);
    const std::vector<std::uint32_t> shot = x.capture(x.window(), 0, 0, 1800, 700);
    testsupport::writeRgbPng(testsupport::captureFolder() / "clap_editor_two.png", 1800, 700, shot.data());

    // Closing one leaves the other running: it still follows a new size.
    a.gui->destroy(a.plugin);
    EXPECT_EQ(x.childrenOf(x.window()), std::vector<Window>{windowB});
    std::uint32_t bw = 1000, bh = 660;
    ASSERT_TRUE(b.gui->adjust_size(b.plugin, &bw, &bh));
    ASSERT_TRUE(b.gui->set_size(b.plugin, bw, bh));
    EXPECT_TRUE(settleAt({&a.host, &b.host}, x, windowB, 1000, 660));
    b.gui->set_size(b.plugin, w, h);
}

TEST_F(ClapEditorX11, DestroyingThePluginWithItsEditorOpen)
{
    X11Host x;
    {
        Instance instance;
        ASSERT_TRUE(instance.open(x.window()));
        ASSERT_EQ(x.childrenOf(x.window()).size(), 1u);
        instance.host.service(100);
        // The instance goes while the host never destroyed the gui.
    }
    EXPECT_TRUE(x.childrenOf(x.window()).empty());
}

} // namespace
