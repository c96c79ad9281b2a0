// What needs no X server: the desktop scale setting, the drop's file list,
// the clipboard bound and the choice of monitor.
#include <gtest/gtest.h>

#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_drop_target.h"
#include "platform/x11/x11_monitors.h"
#include "platform/x11/x11_window.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace platform {
namespace {

// The scale is Xft.dpi / 96, so 144 gives 1.5 and 120 gives 1.25. The key must match in case and
// from the start of its line. Text that is not wholly a number, a negative value or one far too
// large falls back to 1.
TEST(X11Scale, XftDpiOver96) {
    struct Case {
        const char* resources;
        float scale;
    } cases[] = {
        {"", 1.0f},
        {"Xft.dpi:\t96\n", 1.0f},
        {"Xft.dpi:\t144\n", 1.5f},
        {"Xcursor.size:\t24\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0f},
        {"Xft.dpi: 120", 1.25f},
        {"Xft.dpi:\t96.5\n", 96.5f / 96.0f},
        {"Xft.dpi:\tlots\n", 1.0f},
        {"Xft.dpi:\t-96\n", 1.0f},
        {"Xft.dpi:\t100000\n", 1.0f},
        {"Xft.dpi:\t144x\n", 1.0f},
        {"NotXft.dpi:\t144\n", 1.0f},
        {"xft.dpi:\t144\n", 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(scaleFromResources(c.resources), c.scale) << c.resources;
}

// Comments and other schemes are skipped until the first file URI, which alone decides the result:
// a remote host or a bad escape there gives nothing, even if a usable file follows. Escapes are
// decoded to raw bytes, and a query or fragment is cut off.
TEST(X11Drop, FirstFileOfAUriList) {
    struct Case {
        const char* list;
        const char* path;  // null: nothing
    } cases[] = {
        {"file:///home/user/a.wav\r\nfile:///home/user/b.wav\r\n", "/home/user/a.wav"},
        {"file:///tmp/My%20Preset%C3%A9.qxp\r\n", "/tmp/My Preset\xC3\xA9.qxp"},
        {"# comment\r\nfile://localhost/tmp/x\r\n", "/tmp/x"},
        {"FILE:///tmp/upper", "/tmp/upper"},
        {"https://example.invalid/a\r\nfile:///tmp/second\r\n", "/tmp/second"},
        {"file://otherhost/tmp/x\r\nfile:///tmp/y\r\n", nullptr},  // a remote first file ends it
        {"file:///tmp/nul%00name\r\n", nullptr},
        {"file:///tmp/bad%zzescape\r\n", nullptr},
        {"file:///tmp/cut%2", nullptr},
        {"file://", nullptr},
        {"file:relative/path", nullptr},
        {"", nullptr},
        {"\r\n\r\n", nullptr},
        {"file:///tmp/q?query#frag\n", "/tmp/q"},
    };
    for (const Case& c : cases) {
        auto path = X11DropTarget::firstFileFromUriList(c.list);
        if (c.path) {
            ASSERT_TRUE(path.has_value()) << c.list;
            EXPECT_EQ(*path, c.path);
        } else {
            EXPECT_FALSE(path.has_value()) << c.list;
        }
    }
}

TEST(X11Drop, PathsAreBoundedTo4096Bytes) {
    std::string longest = "/" + std::string(4095, 'a');
    auto ok = X11DropTarget::firstFileFromUriList("file://" + longest);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->size(), 4096u);
    EXPECT_FALSE(X11DropTarget::firstFileFromUriList("file://" + longest + "a").has_value());
    // Escapes count by the decoded bytes.
    std::string escaped = "file:///";
    // Each "%41" is three characters but decodes to the one byte 'A', so 4095 of them and the
    // slash again make 4096.
    for (int i = 0; i < 4095; ++i)
        escaped += "%41";
    EXPECT_TRUE(X11DropTarget::firstFileFromUriList(escaped).has_value());
    EXPECT_FALSE(X11DropTarget::firstFileFromUriList(escaped + "%41").has_value());
}

TEST(X11Clipboard, TextIsCutAtACharacterBoundary) {
    EXPECT_EQ(X11Clipboard::clampUtf8("abc", 3), "abc");
    EXPECT_EQ(X11Clipboard::clampUtf8("abcd", 3), "abc");
    // "a" + e-acute (2 bytes) + euro sign (3 bytes)
    const std::string text = "a\xC3\xA9\xE2\x82\xAC";
    // Two bytes would split the e-acute, so the cut moves back to 1. The whole text is 1 + 2 + 3
    // bytes, so a limit of 5 likewise falls back to 3.
    EXPECT_EQ(X11Clipboard::clampUtf8(text, 2), "a");
    EXPECT_EQ(X11Clipboard::clampUtf8(text, 3), "a\xC3\xA9");
    EXPECT_EQ(X11Clipboard::clampUtf8(text, 5), "a\xC3\xA9");
    EXPECT_EQ(X11Clipboard::clampUtf8(text, 6), text);
}

TEST(X11Monitors, NearestByOverlapThenByCentre) {
    std::vector<X11Monitor> monitors = {{{0, 0, 1920, 1080}, true}, {{1920, 0, 2560, 1440}, false}};
    EXPECT_EQ(nearestMonitor(monitors, {100, 100, 400, 300}), 0);
    // Rectangles are x, y, width, height. This one spans columns 1800 to 2200: 120 on the first
    // monitor, 280 on the second. The next spans 1700 to 2100 with 220 against 180, so the first
    // wins.
    EXPECT_EQ(nearestMonitor(monitors, {1800, 100, 400, 300}), 1);  // more of it on the second
    EXPECT_EQ(nearestMonitor(monitors, {1700, 100, 400, 300}), 0);
    // No overlap at all, so the nearer centre decides. With no monitors the answer is -1.
    EXPECT_EQ(nearestMonitor(monitors, {5000, 200, 10, 10}), 1);    // off every monitor
    EXPECT_EQ(nearestMonitor(monitors, {-900, -900, 10, 10}), 0);
    EXPECT_EQ(nearestMonitor({}, {0, 0, 1, 1}), -1);
}

int visitedWindows() {
    int count = 0;
    // The comma operator drops the new count and returns true from the callback; the count travels
    // through the user pointer.
    enumThreadWindows([](X11Display&, X11Id, void* user) { return ++*static_cast<int*>(user), true; }, &count);
    return count;
}

TEST(ThreadWindows, NoneWithoutADisplayOrAConnection) {
    // A thread that never opened a connection owns no window, display or not.
    std::thread([] {
        // ofCurrentThread only reports a connection the thread already has, whereas
        // forCurrentThread further down tries to get one. Each check runs in a new thread, so
        // nothing the main thread opened can count.
        EXPECT_EQ(X11Display::ofCurrentThread(), nullptr);
        EXPECT_EQ(visitedWindows(), 0);
        EXPECT_FALSE(threadHasVisibleWindow());
    }).join();
    // A copy is kept because the pointer from getenv may not survive unsetenv. The environment
    // belongs to the whole process, so DISPLAY is put back for later tests, and only once the
    // thread that must not see it has been joined.
    std::optional<std::string> saved;
    if (const char* name = std::getenv("DISPLAY"))
        saved = name;
    ::unsetenv("DISPLAY");
    std::thread([] {
        EXPECT_EQ(X11Display::forCurrentThread(), nullptr);
        EXPECT_EQ(X11Display::ofCurrentThread(), nullptr);
        EXPECT_FALSE(threadHasVisibleWindow());
    }).join();
    if (saved)
        ::setenv("DISPLAY", saved->c_str(), 1);
}

}  // namespace
}  // namespace platform
