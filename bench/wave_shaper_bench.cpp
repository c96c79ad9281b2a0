// Waveshapers on 256-sample blocks: the class the factory picks against the
// general per-sample formula, and the saturator with and without oversampling.
#include "dsp/shapers/saturator.h"
#include "dsp/shapers/wave_shaper.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int block = 256;

std::vector<float> signal()
{
    std::vector<float> x(block);
    for (int i = 0; i < block; ++i)
        x[std::size_t(i)] = 2.0f * std::sin(0.05f * float(i));
    return x;
}

// range(0): type; range(1): 1 for p = 2, b = 0.5; range(2): 1 for the knee variant.
void BM_Shaper_Factory(benchmark::State& state)
{
    const bool scaled = state.range(1) != 0;
    const auto shaper = WaveShaper::create(int(state.range(0)), scaled ? 2.0f : 1.0f, scaled ? 0.5f : 1.0f,
                                           state.range(2) != 0);
    const std::vector<float> x = signal();
    // The knee buffer is passed in every run here, even when the variant without a knee was
    // requested; the general benchmark passes null in that case.
    std::vector<float> knee(block, 0.3f), y(block);
    for (auto _ : state) {
        shaper->process(x.data(), knee.data(), y.data(), block);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Constructs the base class directly instead of asking the factory, with the same signal and
// parameters, so each row can be compared with the factory row that has the same arguments.
void BM_Shaper_General(benchmark::State& state)
{
    const bool scaled = state.range(1) != 0;
    const WaveShaper shaper(scaled ? 2.0f : 1.0f, scaled ? 0.5f : 1.0f, int(state.range(0)));
    const std::vector<float> x = signal();
    std::vector<float> knee(block, 0.3f), y(block);
    const float* k = state.range(2) != 0 ? knee.data() : nullptr;
    for (auto _ : state) {
        shaper.process(x.data(), k, y.data(), block);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Both shaper benchmarks share this list, which keeps their rows paired: six types with default
// parameters, four of them scaled, and type 4 with the knee, unscaled and scaled. A case added
// here shows up in both.
void shaperArgs(benchmark::internal::Benchmark* b)
{
    for (int type : {0, 2, 4, 8, 11, 12})
        b->Args({type, 0, 0});
    for (int type : {0, 2, 8, 11})
        b->Args({type, 1, 0});
    b->Args({4, 0, 1});
    b->Args({4, 1, 1});
}

BENCHMARK(BM_Shaper_Factory)->Apply(shaperArgs);
BENCHMARK(BM_Shaper_General)->Apply(shaperArgs);

// range(0): oversampling factor (1 = none).
void BM_Saturator(benchmark::State& state)
{
    wave::Environment env(block, true);
    env.setSampleRate(48000.0f);
    wave::Input in(&env);
    // Declared before the saturator that receives its address, so it is destroyed after it.
    sr::ConverterStyle style(&env);
    Saturator sat(&env);
    sat.setInput(&in);
    const int factor = int(state.range(0));
    // With factor 1 no converter style is attached at all, so that row is the plain saturator and
    // the difference to factor 4 is the whole cost of oversampling.
    if (factor > 1) {
        sat.setConverterStyle(&style);
        style.setFactor(factor);
    }
    sat.transferFunction = WaveShaper::ArcTan;
    sat.driveDb.setValue(12.0f, 0.0f);
    const std::vector<float> x = signal();
    for (auto _ : state) {
        env.advanceFrame();
        in.setReadPointer(x.data(), block);
        benchmark::DoNotOptimize(sat.pull(block)->data());
        env.processBlock(block, 0);
    }
    // Counts samples at the host rate whatever the factor, so the rates of the two rows compare
    // directly.
    state.SetItemsProcessed(state.iterations() * block);
}

BENCHMARK(BM_Saturator)->Arg(1)->Arg(4);

} // namespace
