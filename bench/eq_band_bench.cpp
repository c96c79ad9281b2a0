// Cost of one equaliser band per 256-sample block: steady settings, a gain
// that keeps moving (designed per block, or interpolated per sample between
// 1 dB designs), a sweeping frequency; and of one matched design.
#include "dsp/filters/eq_filter.h"
#include "dsp/graph/wave.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Times an equaliser band inside a running environment, and the design of filter coefficients by
// itself. The modes are passed as the first benchmark argument and decide which parameter gets new
// targets while the loop runs; the second argument is the slope. Each iteration sets targets if
// they are due, advances the frame, supplies the input, pulls the band and then processes the
// block.
enum Mode
{
    Steady = 0,
    MovingGain = 1,
    MovingGainPerSample = 2,
    MovingFrequency = 3,
};

void BM_EQBandBlock(benchmark::State& state)
{
    const auto mode = static_cast<Mode>(state.range(0));
    const float slope = static_cast<float>(state.range(1));
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    wave::Input input(&env);
    EQFilter band(&env, 8, EQFilter::sampleGranularity);
    band.setInput(&input);
    band.slope = slope;
    band.frequency.setValue(10.0f, 0.0f);
    band.gain.setValue(6.0f, 0.0f);
    band.q.setValue(2.0f, 0.0f);
    band.perSampleGain = mode == MovingGainPerSample;

    std::vector<float> x(256);
    for (int i = 0; i < 256; ++i)
        x[i] = std::sin(0.03f * static_cast<float>(i));
    // Counts blocks for both the target schedule and the designs per block reported at the end.
    long block = 0;
    for (auto _ : state)
    {
        // Every 20 ms (about 4 blocks) a new target, reached over 20 ms.
        if (block % 4 == 0)
        {
            // A 20 ms ramp is 960 samples at 48 kHz, so it ends within the fourth block (1024
            // samples) before the target flips. Blocks 0 to 3 head up, 4 to 7 down, and so on.
            const bool up = (block / 4) % 2 == 0;
            if (mode == MovingGain || mode == MovingGainPerSample)
                band.gain.setValue(up ? 12.0f : -12.0f, 20.0f);
            else if (mode == MovingFrequency)
                band.frequency.setValue(up ? 13.0f : 7.0f, 20.0f);
        }
        ++block;
        env.advanceFrame();
        input.setReadPointer(x.data(), 256);
        benchmark::DoNotOptimize(band.pull(256)->data());
        env.processBlock(256, 0);
    }
    state.SetItemsProcessed(state.iterations() * 256);
    // The band's total design count is averaged over the blocks run; the lower bound of 1 keeps
    // the division defined if the loop ran no block.
    state.counters["designs/block"] =
        static_cast<double>(band.designCount()) / static_cast<double>(std::max<long>(block, 1));
}
BENCHMARK(BM_EQBandBlock)
    ->Args({ Steady, 1 })
    ->Args({ Steady, 8 })
    ->Args({ MovingGain, 1 })
    ->Args({ MovingGain, 5 })
    ->Args({ MovingGainPerSample, 1 })
    ->Args({ MovingGainPerSample, 5 })
    ->Args({ MovingFrequency, 1 });

void BM_MatchedDesign(benchmark::State& state)
{
    const auto shape = static_cast<AnalogFilterPrototype::Shape>(state.range(0));
    AnalogFilterPrototype proto;
    BiquadCoefficients coefficients;
    float gain = 6.0f;
    for (auto _ : state)
    {
        // Flipping the sign makes each design differ from the last, so the work cannot be computed
        // once and reused. The first pass designs for -6, the second for +6.
        gain = -gain;
        computeEQBandPrototype(shape, 3.0f, gain, 2.0f, 0.5, proto, 0.08);
        for (int s = 0; s < proto.sectionCount(); ++s)
            EQFilter::designSection(proto, s, true, false, BiquadStructure::DirectForm, coefficients.section(s));
        benchmark::DoNotOptimize(coefficients.values);
    }
}
BENCHMARK(BM_MatchedDesign)
    ->Arg(AnalogFilterPrototype::Bell)
    ->Arg(AnalogFilterPrototype::HighShelf)
    ->Arg(AnalogFilterPrototype::LowPass);

} // namespace
