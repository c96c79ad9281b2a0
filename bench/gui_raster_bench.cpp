// The software raster over an editor-sized bitmap (840 x 520 logical) at backing scales 1 and 2.
#include <cmath>

#include <benchmark/benchmark.h>

#include "gui/core/bitmap.h"

using namespace gui;

namespace {

// Measures fills, bitmap copies, a gradient and a curve plot, each covering the whole target. A
// Scene supplies the target and a translucent source image, both tied to one backing whose scale
// comes from the benchmark argument. The backing is declared first because the bitmaps keep its
// address: it is built before them and destroyed after them. The scale is set before the bitmaps
// are sized.
struct Scene
{
    DeviceBacking backing;
    Bitmap target {&backing};
    Bitmap image {&backing};

    explicit Scene(int scale)
    {
        backing.setDeviceScale(float(scale));
        target.setSize(840, 520);
        target.clear();
        image.setSize(840, 520);
        image.clear();
        image.fillRect(Rect(0, 0, 840, 520), Color(90, 120, 200, 160));
    }
};

// A sine that swings 60 either side of its base: 120 to 240 for a base of 180, 300 to 420 for 360.
// Both stay inside the 520-high plot and do not cross.
struct Wave : ICurve
{
    float base;
    explicit Wave(float base) : base(base) {}
    float value(float x) override { return base + 60 * std::sin(x * 0.02f); }
};

void fillRectOpaque(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state)
        scene.target.fillRect(Rect(0, 0, 840, 520), Color(10, 20, 30, 255));
    benchmark::DoNotOptimize(scene.target.pixels());
}

void drawBitmapOpaque(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    // The image was filled with alpha 160; clearing this flag and passing 255 selects the opaque
    // case, while the translucent benchmark leaves the flag alone and passes 200.
    scene.image.transparency = false;
    for (auto _ : state)
        scene.target.drawBitmap(scene.image, Rect(0, 0, 840, 520), Point(0, 0), 255);
    benchmark::DoNotOptimize(scene.target.pixels());
}

void drawBitmapTranslucent(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state)
        scene.target.drawBitmap(scene.image, Rect(0, 0, 840, 520), Point(0, 0), 200);
    benchmark::DoNotOptimize(scene.target.pixels());
}

void verticalGradient(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    Gradient g;
    g.addStop(Color(20, 24, 30, 255), 0);
    g.addStop(Color(60, 70, 90, 255), 0.5f);
    g.addStop(Color(10, 12, 14, 255), 1);
    for (auto _ : state)
        scene.target.fillGradientRect(Rect(0, 0, 840, 520), g, 3, 0, 1);
    benchmark::DoNotOptimize(scene.target.pixels());
}

void twoCurvePlot(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    Wave upper(180), lower(360);
    CurveStyle style(&upper, Color(255, 210, 90, 255), Color(20, 24, 32, 255), Color(60, 50, 30, 200), 2);
    style.curveCount = 2;
    // The second curve starts as a copy of the first, so it shares its colours; the curve pointer
    // and edge width are then replaced. The copy must come before those two changes or it would
    // undo them.
    style.curves[1] = style.curves[0];
    style.curves[1].curve = &lower;
    style.curves[1].edgeWidth = 4;
    for (auto _ : state)
        scene.target.plotFunction(style, Rect(0, 0, 840, 520), Rect(0, 0, 840, 520), Point(0, 0), 0, 255);
    benchmark::DoNotOptimize(scene.target.pixels());
}

} // namespace

BENCHMARK(fillRectOpaque)->Arg(1)->Arg(2);
BENCHMARK(drawBitmapOpaque)->Arg(1)->Arg(2);
BENCHMARK(drawBitmapTranslucent)->Arg(1)->Arg(2);
BENCHMARK(verticalGradient)->Arg(1)->Arg(2);
BENCHMARK(twoCurvePlot)->Arg(1)->Arg(2);
