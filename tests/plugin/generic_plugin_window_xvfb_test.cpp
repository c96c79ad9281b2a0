// On a real X server: a plug-in object made on a thread other than the
// module's main thread makes its async queue only when that thread shows a
// window of its own (its host pumps that thread's event loop).
#include "support/gui/xvfb_harness.h"

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "core/channel_layout.h"
#include "plugin/generic_plugin.h"
#include "platform/x11/x11_window.h"

namespace {

using testsupport::X11Host;

GenericPluginInfo windowTestInfo()
{
    GenericPluginInfo info;
    info.type = GenericPluginInfo::effect;
    info.code = "QX3p";
    info.productName = "Quellix 3";
    return info;
}

// Makes a plug-in object on a new thread after prepare ran there, and tells
// whether it made its queue.
bool queueMadeOnThread(const std::function<void()>& prepare)
{
    bool made = false;
    std::thread([&] {
        prepare();
        GenericPlugin plugin(windowTestInfo(), chl::layoutStereo);
        made = plugin.asyncQueue() != nullptr;
    }).join();
    return made;
}

TEST(GenericPluginWindows, AQueueOnlyOnAThreadShowingAWindow)
{
    QX_REQUIRE_X11();
    // The first object of the module makes its thread the main thread.
    GenericPlugin first(windowTestInfo(), chl::layoutStereo);
    EXPECT_NE(first.asyncQueue(), nullptr);
    X11Host host;
    std::shared_ptr<platform::X11Display> display;
    std::unique_ptr<platform::X11Window> window;
    auto openWindow = [&](bool shown) {
        display = platform::X11Display::forCurrentThread();
        ASSERT_TRUE(display);
        window = platform::X11Window::createChild(display, host.window(), {0, 0, 80, 60}, nullptr);
        ASSERT_TRUE(window);
        if (!shown)
            window->hide();
    };
    auto closeWindow = [&] {
        window.reset();
        display.reset();
    };

    EXPECT_FALSE(queueMadeOnThread([] {}));
    EXPECT_TRUE(queueMadeOnThread([&] { openWindow(true); }));
    closeWindow();
    EXPECT_FALSE(queueMadeOnThread([&] { openWindow(false); }));
    closeWindow();

    // Another thread's window is not this thread's.
    std::promise<void> shown, done;
    std::future<void> doneFuture = done.get_future();
    std::thread owner([&] {
        openWindow(true);
        shown.set_value();
        doneFuture.wait();
        closeWindow();
    });
    shown.get_future().wait();
    EXPECT_FALSE(queueMadeOnThread([] {}));
    done.set_value();
    owner.join();
}

} // namespace
