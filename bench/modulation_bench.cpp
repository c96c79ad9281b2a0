// Cost per 256-sample block of the step LFO (read, and unread with steady
// settings, which should cost about one sample), of the random modulation
// source, and of a three-band split.
#include "dsp/filters/crossover.h"
#include "dsp/modulation/random_modulation.h"
#include "dsp/modulation/step_lfo.h"
#include "dsp/graph/wave.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Runs modulation sources and a band splitter in an environment of 256-sample blocks at 48 kHz.
// Each iteration advances the frame, pulls the outputs under test and then processes the block.
// The unread LFO case skips the pull, so its time is what the environment spends on an LFO with no
// reader.
void BM_StepLfoRead(benchmark::State& state)
{
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    XLFO lfo(&env);
    lfo.step(0).level = 1.0f;
    lfo.step(0).glide = 0.3f;
    lfo.rate.setValue(4.0f, 0.0f);
    for (auto _ : state) {
        env.advanceFrame();
        benchmark::DoNotOptimize(lfo.pull(256)->data());
        env.processBlock(256, 0);
    }
}
BENCHMARK(BM_StepLfoRead);

void BM_StepLfoUnread(benchmark::State& state)
{
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    XLFO lfo(&env);
    lfo.rate.setValue(4.0f, 0.0f);
    for (auto _ : state) {
        env.advanceFrame();
        env.processBlock(256, 0);
    }
    // Nothing pulls the LFO here, so its phase is read after the loop to keep the result in use.
    benchmark::DoNotOptimize(lfo.phase());
}
BENCHMARK(BM_StepLfoUnread);

void BM_RandomModulation(benchmark::State& state)
{
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    RandomModulationProducer p(&env);
    p.rate = 6.0f;
    for (auto _ : state) {
        env.advanceFrame();
        benchmark::DoNotOptimize(p.pull(256)->data());
        env.processBlock(256, 0);
    }
}
BENCHMARK(BM_RandomModulation);

// The argument is the slope, given to both crossovers. All settings are made on the model before
// the splitter is built from its address, and the model is declared first so that it outlives the
// splitter.
void BM_ThreeBandSplit(benchmark::State& state)
{
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    wave::Input input(&env);
    CrossoverMultiBandModel model;
    model.bandCount = 3;
    // Crossover frequencies are set as base-2 logarithms: 88.167 becomes about 6.46 and 2500 about
    // 11.29. Two crossovers separate three bands.
    model.crossover(0).frequency = std::log2(88.167f);
    model.crossover(1).frequency = std::log2(2500.0f);
    model.crossover(0).slope = static_cast<float>(state.range(0));
    model.crossover(1).slope = static_cast<float>(state.range(0));
    MultiBand split(&env, &model);
    split.setInput(&input);
    std::vector<float> x(256);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.05f * static_cast<float>(i));
    for (auto _ : state) {
        env.advanceFrame();
        input.setReadPointer(x.data(), 256);
        // All three bands are pulled in the same frame, so the time covers the complete split.
        for (int b = 0; b < 3; ++b)
            benchmark::DoNotOptimize(split.output(b)->pull(256)->data());
        env.processBlock(256, 0);
    }
}
BENCHMARK(BM_ThreeBandSplit)->Arg(12)->Arg(24)->Arg(48);

} // namespace
