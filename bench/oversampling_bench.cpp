// Throughput of half-band oversampling: a 256-sample base-rate block up and
// down again at factors 2 to 32, and each direction alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/routing/oversampling.h"

namespace {

constexpr int blockSize = 256;

// Members are declared in dependency order: sub takes the address of base, style those of both,
// and the converters that of style. Reordering them would change the construction order and break
// that chain.
struct Rig
{
    explicit Rig(int factor) : base(blockSize, false), sub(&base), style(&base, &sub), up(&style), down(&style)
    {
        // Factor and sample rate are set before prepare(), so both converters are prepared with
        // the values the benchmark runs at.
        sub.setFactor(factor);
        base.setSampleRate(48000.0f);
        up.prepare();
        down.prepare();
        for (int i = 0; i < blockSize; ++i)
            in[std::size_t(i)] = 0.5f * std::sin(0.07f * float(i));
    }

    wave::Environment base;
    wave::SubEnvironment sub;
    sr::ConverterStyle style;
    sr::Interpolator up;
    sr::Decimator down;
    std::vector<float> in = std::vector<float>(blockSize);
    // Sized for the largest factor, 256 * 32 = 8192 samples; at factor 2 a block needs only the
    // first 512.
    std::vector<float> wide = std::vector<float>(blockSize * 32);
    std::vector<float> out = std::vector<float>(blockSize);
};

void upAndDown(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    for (auto _ : state) {
        rig.up.convert(rig.in.data(), rig.wide.data(), blockSize);
        rig.down.convert(rig.wide.data(), rig.out.data(), blockSize);
        benchmark::DoNotOptimize(rig.out.data());
    }
    // Counts base-rate samples whatever the factor, so items per second can be compared directly
    // across factors.
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(upAndDown)->RangeMultiplier(2)->Range(2, 32);

void interpolate(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    for (auto _ : state) {
        rig.up.convert(rig.in.data(), rig.wide.data(), blockSize);
        benchmark::DoNotOptimize(rig.wide.data());
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(interpolate)->RangeMultiplier(2)->Range(2, 32);

void decimate(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    // Fills the whole buffer regardless of factor, so the decimator reads a sine and not the
    // initial zeros. This runs once, outside the timed loop.
    for (int i = 0; i < blockSize * 32; ++i)
        rig.wide[std::size_t(i)] = 0.5f * std::sin(0.01f * float(i));
    for (auto _ : state) {
        rig.down.convert(rig.wide.data(), rig.out.data(), blockSize);
        benchmark::DoNotOptimize(rig.out.data());
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(decimate)->RangeMultiplier(2)->Range(2, 32);

} // namespace
