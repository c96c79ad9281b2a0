// The editor window drawn by its render thread through GLX (llvmpipe under
// Xvfb): software first paint, frames that match the software raster, frames
// only for a dirty region, per-frame timers, resizes that wait for a frame,
// closing and full-screen switches, and the fall-back to the software window.
#include "support/gui/xvfb_harness.h"

#include <GL/glx.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/control.h"
#include "gui/core/gradient.h"
#include "gui/core/timer.h"
#include "gui/gl/gl_functions.h"
#include "gui/x11/accelerated_windows_control.h"
#include "gui/x11/windows_interface.h"
#include "support/gui/gl_driver_keeper.h"
#include "support/gui/picture.h"
#include "support/png_writer.h"

namespace gui {
namespace {

using testsupport::X11Host;
using Clock = std::chrono::steady_clock;

// Texture deletions seen through the renderer's function table.
struct Deletions {
    std::mutex mutex;
    std::vector<GLuint> names;
    std::vector<std::thread::id> threads;
};
Deletions deletions;
GLFunctions realGL;

void recordDelete(GLsizei n, const GLuint* names) {
    {
        std::lock_guard<std::mutex> lock(deletions.mutex);
        deletions.names.insert(deletions.names.end(), names, names + n);
        deletions.threads.push_back(std::this_thread::get_id());
    }
    realGL.deleteTextures(n, names);
}

const GLubyte* tooOldVersion(GLenum name) {
    if (name == GL_VERSION)
        return reinterpret_cast<const GLubyte*>("1.1 Mesa");
    return realGL.getString(name);
}

GLFunctions recordingFunctions() {
    realGL = GLFunctions::system();
    {
        std::lock_guard<std::mutex> lock(deletions.mutex);
        deletions.names.clear();
        deletions.threads.clear();
    }
    GLFunctions f = realGL;
    f.deleteTextures = recordDelete;
    return f;
}

class Swatch : public Control {
public:
    Swatch(UserInterface& ui, Color colour) : Control(ui), colour(colour) {}
    void paint(Canvas& canvas) override { canvas.fillRect(localRect, colour); }
    Color colour;
};

// Gradients, lines and an image with every alpha: drawn through textures,
// the vertex arrays and the index blocks.
class Scenery : public Control {
public:
    explicit Scenery(UserInterface& ui) : Control(ui), image(&ui.deviceBacking) {
        gradient.addStop(Color(20, 30, 200, 255), 0);
        gradient.addStop(Color(240, 200, 40, 255), 0.5f);
        gradient.addStop(Color(200, 30, 60, 255), 1);
        image.setPixelSize(48, 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                uint32_t a = uint32_t(x * 255 / 47), r = a * uint32_t(y) / 31, g = a / 2, b = a - a * uint32_t(y) / 31;
                image.pixels()[y * 48 + x] = makePixel(255 - a, r, g, b);
            }
        image.transparency = true;
    }
    void paint(Canvas& canvas) override {
        canvas.fillGradient(gradient, Rect(0, 0, 100, 24), 1, 0, 1, 255);
        canvas.fillGradient(gradient, Rect(0, 24, 30, 80), 3, 0, 1, 255);
        canvas.drawLine(localRect, Point(40, 34), Point(96, 34), Color(255, 255, 255), 2);
        canvas.drawLine(localRect, Point(40, 44), Point(96, 76), Color(20, 20, 20), 1.5f);
        canvas.drawBitmap(image, Rect(40, 40, 88, 72), Point(0, 0), 255);
    }
    Gradient gradient;
    Bitmap image;
};

struct AcceleratedEditor {
    std::unique_ptr<WindowsInterface> ui;
    AcceleratedWindowsControl* control = nullptr;
    Swatch* swatch = nullptr;
    Scenery* scenery = nullptr;

    AcceleratedEditor(X11Host& host, int32_t setting = 1, const GLFunctions* gl = nullptr, int width = 240,
                      int height = 160) {
        testsupport::keepGlDriverLoaded();
        ui = std::make_unique<WindowsInterface>(host.window(), platform::X11Rect{0, 0, width, height}, "", 1.0f,
                                                setting, gl);
        control = dynamic_cast<AcceleratedWindowsControl*>(ui->windowControl());
        if (!ui->hasWindow())
            return;
        swatch = new Swatch(*ui, Color(40, 90, 220));
        swatch->parent = ui->rootControl();
        swatch->bounds = BasicRect<float>(10, 10, 70, 60);
        scenery = new Scenery(*ui);
        scenery->parent = ui->rootControl();
        scenery->bounds = BasicRect<float>(120, 20, 220, 100);
        RootControl* root = ui->rootControl();
        root->invalidateRect(root->localRect);
    }
    ~AcceleratedEditor() {
        if (ui && ui->rootControl())
            ui->rootControl()->dropLock();
    }
    Window window() const { return Window(reinterpret_cast<uintptr_t>(ui->nativeWindow())); }
    RootControl& root() const { return *ui->rootControl(); }
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            ui->pump();
            if (done())
                return true;
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool waitForFramesDrawn(int64_t count) {
        return pumpUntil([&] { return control->framesDrawn() >= count; });
    }
    // The counters as the render thread left them after its last frame.
    std::pair<int64_t, int64_t> counters() {
        RootControlLock scope(root());
        return {control->framesRun(), control->framesDrawn()};
    }
};

std::vector<uint32_t> backBufferPixels(AcceleratedWindowsControl& control) {
    WindowsBitmap* buffer = control.backBuffer();
    const int n = buffer->pixelWidth() * buffer->pixelHeight();
    std::vector<uint32_t> pixels(size_t(n), 0);
    for (int i = 0; i < n; ++i)
        pixels[size_t(i)] = buffer->pixels()[i] & 0xFFFFFFu;
    return pixels;
}

struct Difference {
    int largest = 0;
    int pixelsOver = 0;
};

// Pixels of a 240-pixel-wide picture; those inside `skip` are left out.
Difference compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance,
                   const BasicRect<int>& skip = {}) {
    Difference d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int x = int(i % 240), y = int(i / 240);
        if (x >= skip.left && x < skip.right && y >= skip.top && y < skip.bottom)
            continue;
        int worst = 0;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)));
        d.largest = std::max(d.largest, worst);
        d.pixelsOver += worst > tolerance;
    }
    return d;
}

uint32_t rgb(Color c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

TEST(AcceleratedWindowX11, FirstPaintInSoftwareThenFramesThatMatchTheSoftwareRaster) {
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    AcceleratedEditor editor(host);
    ASSERT_TRUE(editor.ui->hasWindow());
    ASSERT_NE(editor.control, nullptr) << "no usable GLX context";
    EXPECT_TRUE(editor.ui->frameTiming.get());
    EXPECT_FALSE(editor.control->renderThreadRunning());
    // The first paint: the tree in software into the back buffer, then the thread.
    editor.ui->pump();
    EXPECT_TRUE(editor.control->renderThreadRunning());
    std::vector<uint32_t> software = backBufferPixels(*editor.control);
    ASSERT_EQ(software.size(), size_t(240 * 160));
    EXPECT_EQ(software[30 * 240 + 30], rgb(editor.swatch->colour));
    EXPECT_EQ(software[5 * 240 + 5], 0xC0C0C0u);

    ASSERT_TRUE(editor.waitForFramesDrawn(1));
    // The edges of the slanted line differ more (the GPU fades a pixel where
    // the software raster computes coverage); the image under it too.
    const BasicRect<int> slantedLine(158, 62, 219, 99);
    std::vector<uint32_t> shot;
    Difference d;
    for (int attempt = 0; attempt < 120; ++attempt) {
        shot = host.capture(editor.window(), 0, 0, 240, 160);
        ASSERT_EQ(shot.size(), software.size());
        d = compare(shot, software, 8, slantedLine);
        if (d.pixelsOver == 0 && shot[30 * 240 + 30] == rgb(editor.swatch->colour))
            break;
        editor.pumpUntil([] { return false; }, 25);
    }
    testsupport::writeRgbPng(testsupport::captureFolder() / "accelerated_window_opengl.png", 240, 160, shot.data());
    testsupport::writeRgbPng(testsupport::captureFolder() / "accelerated_window_software.png", 240, 160,
                             software.data());
    // Solid areas are exact; gradients dither a little.
    EXPECT_EQ(shot[30 * 240 + 30], rgb(editor.swatch->colour));
    EXPECT_EQ(shot[5 * 240 + 5], 0xC0C0C0u);
    EXPECT_EQ(shot[159 * 240 + 239], 0xC0C0C0u);
    EXPECT_EQ(d.pixelsOver, 0) << "largest difference " << d.largest;
    Difference rough = compare(shot, software, 40);
    EXPECT_LE(rough.pixelsOver, 12) << "largest difference " << rough.largest;
}

TEST(AcceleratedWindowX11, NothingIsDrawnWhileTheDirtyRegionIsEmpty) {
    QX_REQUIRE_X11();
    X11Host host;
    AcceleratedEditor editor(host);
    ASSERT_NE(editor.control, nullptr);
    ASSERT_TRUE(editor.waitForFramesDrawn(1));
    editor.pumpUntil([] { return false; }, 100);
    auto [run, drawn] = editor.counters();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto [runLater, drawnLater] = editor.counters();
    EXPECT_GT(runLater, run + 3);  // the thread keeps its pace
    EXPECT_EQ(drawnLater, drawn);
    {
        RootControlLock scope(editor.root());
        editor.swatch->colour = Color(200, 40, 40);
        editor.swatch->invalidateRect(editor.swatch->localRect);
    }
    // Without pumping: an exposure would mark the window dirty again.
    auto end = Clock::now() + std::chrono::seconds(5);
    while (editor.control->framesDrawn() < drawn + 1 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(editor.counters().second, drawn + 1);
    std::vector<uint32_t> shot;
    for (int attempt = 0; attempt < 120; ++attempt) {
        shot = host.capture(editor.window(), 30, 30, 1, 1);
        if (!shot.empty() && shot[0] == 0xC82828u)
            break;
        editor.pumpUntil([] { return false; }, 25);  // another test's popup may have covered it
    }
    ASSERT_EQ(shot.size(), 1u);
    EXPECT_EQ(shot[0], 0xC82828u);
}

TEST(AcceleratedWindowX11, FrameSyncedTimersAndTheAnimatorStepOncePerRenderedFrame) {
    QX_REQUIRE_X11();
    X11Host host;
    AcceleratedEditor editor(host);
    ASSERT_NE(editor.control, nullptr);
    int timerFires = 0, animatorSteps = 0;
    auto animator = std::make_unique<Animator>(*editor.ui);
    {
        RootControlLock scope(editor.root());
        Timer* timer = editor.ui->createTimer();
        timer->frameSynced = true;
        timer->interval = 10;
        timer->timerEvent.setPrimaryHandler([&] { ++timerFires; });
        timer->running = true;
        animator->frameEvent.setPrimaryHandler([&] { ++animatorSteps; });
        animator->rate = 100;
        animator->enabled = true;
    }
    editor.ui->pump();  // the first paint fires them once in software, then the thread
    EXPECT_TRUE(editor.control->renderThreadRunning());
    for (int64_t frames : {5, 12}) {
        ASSERT_TRUE(editor.pumpUntil([&] { return editor.control->framesRun() >= frames; }));
        RootControlLock scope(editor.root());
        EXPECT_EQ(timerFires, 1 + editor.control->framesRun());
        EXPECT_EQ(animatorSteps, 1 + editor.control->framesRun());
    }
    editor.root().dropLock();
    animator.reset();
}

TEST(AcceleratedWindowX11, AResizeReturnsAfterAFrameAtTheNewSize) {
    QX_REQUIRE_X11();
    X11Host host(500, 400);
    AcceleratedEditor editor(host);
    ASSERT_NE(editor.control, nullptr);
    ASSERT_TRUE(editor.waitForFramesDrawn(1));
    for (auto size : {std::pair{320, 220}, std::pair{180, 140}}) {
        RootControlLock scope(editor.root());
        int64_t drawn = editor.control->framesDrawn();
        editor.root().bounds = BasicRect<float>(0, 0, float(size.first), float(size.second));
        // Back under the lock: the frame at the new size is done.
        EXPECT_GT(editor.control->framesDrawn(), drawn);
        EXPECT_EQ(editor.control->renderer().frameRectangle(), PixelRect(0, 0, size.first, size.second));
        EXPECT_EQ(editor.root().currentLockDepth(), 1);
        EXPECT_FALSE(editor.control->wakeEvent()->isSet());
    }
    std::vector<uint32_t> shot;
    for (int attempt = 0; attempt < 120; ++attempt) {
        shot = host.capture(editor.window(), 0, 0, 180, 140);
        if (shot.size() == 180u * 140u && shot[139 * 180 + 179] == 0xC0C0C0u && shot[30 * 180 + 30] == 0x285ADCu)
            break;
        editor.pumpUntil([] { return false; }, 25);
    }
    ASSERT_EQ(shot.size(), 180u * 140u);
    EXPECT_EQ(shot[139 * 180 + 179], 0xC0C0C0u);
    EXPECT_EQ(shot[30 * 180 + 30], 0x285ADCu);
}

TEST(AcceleratedWindowX11, AResizeWithoutARenderThreadReturnsAtOnce) {
    QX_REQUIRE_X11();
    X11Host host(500, 400);
    AcceleratedEditor editor(host);
    ASSERT_NE(editor.control, nullptr);
    ASSERT_FALSE(editor.control->renderThreadRunning());
    auto start = Clock::now();
    editor.root().bounds = BasicRect<float>(0, 0, 300, 200);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_FALSE(editor.control->renderThreadRunning());
}

TEST(AcceleratedWindowX11, AResizeGivesUpWaitingForAThreadThatCannotDraw) {
    QX_REQUIRE_X11();
    X11Host host(500, 400);
    AcceleratedEditor editor(host);
    ASSERT_NE(editor.control, nullptr);
    ASSERT_TRUE(editor.waitForFramesDrawn(1));
    // Another thread keeps the GUI lock: the render thread cannot finish a frame.
    std::atomic<bool> holding{false}, release{false};
    std::thread holder([&] {
        editor.root().lock();
        holding = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        editor.root().unlock();
    });
    while (!holding)
        std::this_thread::yield();
    auto start = Clock::now();
    editor.root().bounds = BasicRect<float>(0, 0, 300, 200);
    auto waited = Clock::now() - start;
    release = true;
    holder.join();
    EXPECT_GE(waited, std::chrono::milliseconds(AcceleratedWindowsControl::resizeFrameWait));
    EXPECT_LT(waited, std::chrono::milliseconds(AcceleratedWindowsControl::resizeFrameWait + 1000));
    EXPECT_TRUE(editor.control->renderThreadRunning());
    ASSERT_TRUE(editor.waitForFramesDrawn(editor.control->framesDrawn() + 1));
}

TEST(AcceleratedWindowX11, ClosingDeletesTheTexturesOnTheRenderThreadAndFullScreenKeepsThem) {
    QX_REQUIRE_X11();
    X11Host host;
    GLFunctions gl = recordingFunctions();
    AcceleratedEditor editor(host, 1, &gl);
    ASSERT_NE(editor.control, nullptr);
    ASSERT_TRUE(editor.waitForFramesDrawn(1));
    std::vector<uint32_t> live;
    {
        RootControlLock scope(editor.root());
        live = editor.control->renderer().textureList().live;
    }
    ASSERT_FALSE(live.empty());

    // Full screen and back: the thread stops twice for the window change.
    for (bool full : {true, false}) {
        int64_t drawn = editor.control->framesDrawn();
        {
            RootControlLock scope(editor.root());
            editor.root().fullScreen = full;
            EXPECT_EQ(editor.root().currentLockDepth(), 1);
        }
        EXPECT_EQ(editor.control->isFullScreenWindow(), full);
        ASSERT_TRUE(editor.waitForFramesDrawn(drawn + 1));
        EXPECT_TRUE(editor.control->renderThreadRunning());
        RootControlLock scope(editor.root());
        EXPECT_EQ(editor.control->renderer().textureList().live, live);
    }
    {
        std::lock_guard<std::mutex> lock(deletions.mutex);
        EXPECT_TRUE(deletions.names.empty());
    }

    // The editor holds the lock while it closes: dropLock lets it go.
    RootControlLock scope(editor.root());
    editor.root().dropLock();
    EXPECT_FALSE(editor.control->renderThreadRunning());
    EXPECT_EQ(editor.root().currentLockDepth(), 0);
    EXPECT_TRUE(editor.control->renderer().textureList().live.empty());
    EXPECT_TRUE(editor.control->renderer().textureList().pending.empty());
    std::lock_guard<std::mutex> lock(deletions.mutex);
    std::vector<GLuint> deleted = deletions.names;
    std::sort(deleted.begin(), deleted.end());
    std::sort(live.begin(), live.end());
    EXPECT_EQ(deleted, live);
    for (std::thread::id id : deletions.threads)
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST(AcceleratedWindowX11, AModalLoopThatReleasesTheLockLetsFramesContinue) {
    QX_REQUIRE_X11();
    X11Host host;
    AcceleratedEditor editor(host);
    ASSERT_NE(editor.control, nullptr);
    ASSERT_TRUE(editor.waitForFramesDrawn(1));
    RootControlLock scope(editor.root());
    int64_t run = editor.control->framesRun();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(editor.control->framesRun(), run);  // the held lock stops the frames
    {
        RootLockSuspension modal(editor.root());
        auto end = Clock::now() + std::chrono::seconds(5);
        while (editor.control->framesRun() < run + 3 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(editor.control->framesRun(), run + 3);
}

TEST(AcceleratedWindowX11, SettingZeroOrAFailedContextGivesTheSoftwareWindow) {
    QX_REQUIRE_X11();
    X11Host host;
    {
        AcceleratedEditor editor(host, 0);
        ASSERT_TRUE(editor.ui->hasWindow());
        EXPECT_EQ(editor.control, nullptr);
        EXPECT_NE(dynamic_cast<NativeWindowsControl*>(editor.ui->windowControl()), nullptr);
        EXPECT_FALSE(editor.ui->frameTiming.get());
    }
    GLFunctions old = GLFunctions::system();
    realGL = old;
    old.getString = tooOldVersion;
    AcceleratedEditor editor(host, 1, &old);
    ASSERT_TRUE(editor.ui->hasWindow());
    EXPECT_EQ(editor.control, nullptr);
    EXPECT_NE(dynamic_cast<NativeWindowsControl*>(editor.ui->windowControl()), nullptr);
    EXPECT_FALSE(editor.ui->frameTiming.get());
    // The software window paints as usual.
    std::vector<uint32_t> shot;
    for (int attempt = 0; attempt < 120; ++attempt) {
        editor.pumpUntil([] { return false; }, 25);
        shot = host.capture(editor.window(), 30, 30, 1, 1);
        if (!shot.empty() && shot[0] == 0x285ADCu)
            break;
    }
    ASSERT_EQ(shot.size(), 1u);
    EXPECT_EQ(shot[0], 0x285ADCu);
}

}  // namespace
}  // namespace gui
