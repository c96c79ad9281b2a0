// One frame of a typical editor scene (background, 30 images, 12 texts, two
// plots) at 840 x 520 logical pixels, scales 1 and 2: the OpenGL renderer on
// Mesa (headless EGL, llvmpipe) against the software raster.
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "gui/core/bitmap.h"
#include "gui/core/device_backing.h"
#include "gui/gl/opengl_renderer.h"
#include "support/gui/headless_gl.h"

using namespace gui;

namespace {

// Oscillates around base by at most depth: knee {120, 60, 0.02f} runs from 60 to 180, with a
// period of about 314 units of x.
struct Wave : ICurve
{
    float base, depth, rate;
    Wave(float base, float depth, float rate) : base(base), depth(depth), rate(rate) {}
    float value(float x) override { return base + depth * std::sin(x * rate); }
};

// Fills every device pixel, using the pixel size the bitmap reports after setSize rather than w
// and h, so the pattern also covers the larger raster of scale 2. The last three components derive
// from a and never exceed it, while the first is its complement; opaque images hold a at 255.
void fillImage(Bitmap& b, float w, float h, bool opaque, std::uint32_t seed)
{
    b.setSize(w, h);
    const std::int32_t pw = b.pixelWidth(), ph = b.pixelHeight();
    for (std::int32_t y = 0; y < ph; ++y)
        for (std::int32_t x = 0; x < pw; ++x) {
            // Without opaque, a ramps diagonally and wraps at 256, and the seed shifts the ramp so
            // the images differ. With seed 37, x = 10 and y = 2 it is 50 + 6 + 37 = 93, which
            // gives makePixel(162, 69, 46, 46).
            const std::uint32_t a = opaque ? 255 : (std::uint32_t(x * 5 + y * 3) + seed) % 256;
            b.pixels()[y * pw + x] = makePixel(255 - a, a * 3 / 4, a / 2, a * std::uint32_t(x % 7) / 6);
        }
    b.transparency = !opaque;
    // Comes after the last direct write through pixels(), so the notice covers the finished
    // content.
    b.changed();
}

struct EditorScene
{
    // Declared first because the bitmaps take its address: it is built before them and destroyed
    // after them. The curve styles likewise point at the Wave members, so the scene has to stay
    // where it was constructed.
    DeviceBacking backing;
    Bitmap background {&backing};
    std::vector<std::unique_ptr<Bitmap>> images;
    std::vector<std::unique_ptr<Bitmap>> texts;
    Wave knee {120, 60, 0.02f}, input {60, 30, 0.03f}, reduction {110, 15, 0.05f};
    CurveStyle kneeStyle {&knee, Color(240, 240, 250), Color(20, 30, 60), Color(40, 90, 160, 200), 2};
    CurveStyle historyStyle;

    explicit EditorScene(float scale)
    {
        // Set before the first fillImage, which sizes its bitmap and then loops over the resulting
        // pixel dimensions.
        backing.setDeviceScale(scale);
        fillImage(background, 840, 520, true, 0);
        for (int i = 0; i < 30; ++i) {
            images.push_back(std::make_unique<Bitmap>(&backing));
            fillImage(*images.back(), 60, 48, false, std::uint32_t(i * 37));
        }
        for (int i = 0; i < 12; ++i) {
            texts.push_back(std::make_unique<Bitmap>(&backing));
            fillImage(*texts.back(), 90, 14, false, std::uint32_t(i * 11));
        }
        kneeStyle.topColour = Color(10, 15, 30);
        kneeStyle.bottomColour = Color(60, 120, 200, 220);
        kneeStyle.curves[0].edgeWidth = 1;
        historyStyle.curveCount = 2;
        historyStyle.topColour = Color(10, 15, 30);
        historyStyle.bottomColour = Color(30, 60, 90);
        historyStyle.curves[0] = {&input, Color(20, 40, 80), Color(200, 220, 255), nullptr, Color(40, 80, 140), 1.5f, 1};
        historyStyle.curves[1] = {&reduction, Color(40, 80, 140), Color(250, 180, 60), nullptr, Color(90, 50, 20), 1.5f, 1};
    }

    // Both benchmarks come through here, so raster and renderer receive identical calls. The
    // background goes first because it covers the whole frame and would hide whatever was drawn
    // before it.
    void paint(ICanvas& c)
    {
        c.drawBitmap(background, Rect(0, 0, 840, 520), Point(0, 0), 255);
        for (int i = 0; i < 30; ++i) {
            // The integer division picks the row before the conversion to float: image 29 is
            // column 9, row 2, so it starts at (740, 436) and ends at (800, 484), inside the
            // frame.
            const float x = 20 + float(i % 10) * 80, y = 300 + float(i / 10) * 68;
            // Every third image, ten in all, is drawn with 160 instead of 255, so the frame mixes
            // both cases.
            c.drawBitmap(*images[std::size_t(i)], Rect(x, y, x + 60, y + 48), Point(0, 0), i % 3 == 0 ? 160 : 255);
        }
        for (int i = 0; i < 12; ++i) {
            const float x = 20 + float(i % 6) * 130, y = 270 + float(i / 6) * 224;
            c.drawBitmap(*texts[std::size_t(i)], Rect(x, y, x + 90, y + 14), Point(0, 0), 255);
        }
        c.plotFunction(kneeStyle, Rect(20, 20, 240, 250), Rect(20, 20, 240, 250), Point(20, 20), 0, 255);
        c.plotFunction(historyStyle, Rect(260, 20, 820, 250), Rect(260, 20, 820, 250), Point(260, 20), 0, 255);
    }
};

void softwareFrame(benchmark::State& state)
{
    EditorScene scene(float(state.range(0)));
    Bitmap target(&scene.backing);
    target.setSize(840, 520);
    for (auto _ : state) {
        // The target is reused, so clearing it gives each iteration the same start; the clear is
        // part of the measured time.
        target.clear();
        scene.paint(target);
    }
    benchmark::DoNotOptimize(target.pixels());
}

void openGLFrame(benchmark::State& state)
{
    EditorScene scene(float(state.range(0)));
    // Never painted: it only converts the logical 840 x 520 into device pixels for the GL surface
    // and the frame rectangle.
    Bitmap size(&scene.backing);
    size.setSize(840, 520);
    // Has to exist before the renderer, which is given its functions, and is destroyed after it
    // because locals go in reverse order.
    gui::test::HeadlessGL gl(size.pixelWidth(), size.pixelHeight());
    if (!gl.ok()) {
        state.SkipWithError(gl.error().c_str());
        return;
    }
    OpenGLRenderer renderer(&scene.backing, gui::test::HeadlessGL::functions());
    if (!renderer.isAvailable(1)) {
        state.SkipWithError("OpenGL renderer unavailable");
        return;
    }
    const PixelRect frame(0, 0, size.pixelWidth(), size.pixelHeight());
    for (auto _ : state) {
        renderer.beginFrame(frame);
        scene.paint(renderer);
        glFinish(); // the frame is done only when the GPU is
    }
}

} // namespace

BENCHMARK(softwareFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(openGLFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
