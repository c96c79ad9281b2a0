// Cost of metering one 256-sample block: a level meter's audio side, a level
// meter read on the display side, and a stereo loudness meter of each kind
// (K weighting, both windows, and for the full kind the two histograms with
// gating and percentiles after a long measurement).
#include "dsp/meters/level_meter.h"
#include "dsp/meters/loudness_meter.h"
#include "dsp/graph/wave.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

class Noise : public wave::Source
{
public:
    explicit Noise(wave::Environment* e) : Source(e) {}

    void produce(wave::Block* block, int count, int) override
    {
        for (int i = 0; i < count; ++i) {
            state = state * 1103515245u + 12345u;
            block->data()[i] = 0.1f * (float((state >> 16) & 0x7FFF) / 16383.5f - 1.0f);
        }
        block->setConstant(false);
    }

    unsigned state = 1;
};

void runBlock(wave::Environment& env)
{
    env.advanceFrame();
    env.processBlock(256, 0);
}

void BM_LevelMeterBlock(benchmark::State& state)
{
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    Noise noise(&env);
    LevelMeter meter(&env);
    meter.setInput(&noise);
    for (auto _ : state)
        runBlock(env);
}
BENCHMARK(BM_LevelMeterBlock);

void BM_LevelMeterRead(benchmark::State& state)
{
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    Noise noise(&env);
    LevelMeter meter(&env);
    meter.setInput(&noise);
    for (auto _ : state) {
        runBlock(env);
        benchmark::DoNotOptimize(meter.level(ILevelSource::currentLevel));
    }
}
BENCHMARK(BM_LevelMeterRead);

void BM_LoudnessMeterBlock(benchmark::State& state)
{
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    Noise left(&env), right(&env);
    right.state = 2;
    LoudnessMeter::ChannelFilter fl(&env), fr(&env);
    fl.setInput(&left);
    fr.setInput(&right);
    LoudnessMeter meter(&env, int(state.range(0)));
    meter.setChannelInput(0, 30 | 0x200, &fl);
    meter.setChannelInput(1, 30 | 0x400, &fr);
    for (int i = 0; i < 20000; ++i) // about 100 s measured
        runBlock(env);
    for (auto _ : state)
        runBlock(env);
}
BENCHMARK(BM_LoudnessMeterBlock)->Arg(0)->Arg(1)->Arg(2);

} // namespace
