// Throughput of the delay line reads and of parameter ramps per 256-sample block.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/routing/delay.h"
#include "dsp/graph/float_parameter.h"

namespace {

// Each benchmark builds its environment and buffers outside the timed loop, then repeats one block
// of work. The three delay cases write a constant block and read it back at a fixed delay, at
// per-sample fractional delays, or through the allpass read. The ramp case pulls a parameter
// source and starts a new ramp whenever the last one has ended.
constexpr int blockSize = 256;

void delayWriteRead(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    wave::Delay delay(&env, 4800);
    std::vector<float> in(blockSize, 0.5f), out(blockSize);
    for (auto _ : state) {
        delay.write(in.data(), blockSize);
        delay.read(1234, out.data(), blockSize);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(delayWriteRead);

void delayReadFractional(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    wave::Delay delay(&env, 4800);
    std::vector<float> in(blockSize, 0.5f), out(blockSize), delays(blockSize);
    // Delays rise from 100 to 100 + 0.37 * 255 = 194.35, so the fractional part changes from
    // sample to sample and stays well under the 4800 given to the delay.
    for (int i = 0; i < blockSize; ++i)
        delays[std::size_t(i)] = 100.0f + 0.37f * float(i);
    for (auto _ : state) {
        delay.write(in.data(), blockSize);
        delay.readFractional(delays.data(), out.data(), blockSize);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(delayReadFractional);

void delayReadAllpass(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    wave::Delay delay(&env, 4800);
    std::vector<float> in(blockSize, 0.5f), out(blockSize), delays(blockSize);
    for (int i = 0; i < blockSize; ++i)
        delays[std::size_t(i)] = 100.0f + 0.37f * float(i);
    // Declared outside the loop, so one variable serves all blocks instead of being set to zero
    // for each.
    float y = 0.0f;
    for (auto _ : state) {
        delay.write(in.data(), blockSize);
        delay.readAllpass(delays.data(), out.data(), y, blockSize);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(delayReadAllpass);

void parameterRamp(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    env.setSampleRate(48000.0f);
    FloatParameterSource source(&env, 0.0f);
    float target = 1.0f;
    for (auto _ : state) {
        env.advanceFrame();
        // Retargeting only after a ramp ends lets it run its full length, and keeps later blocks
        // from measuring a settled value. The target flips between 0 and 1, with 0 as the first
        // one set.
        if (!source.parameter.isRamping()) {
            target = 1.0f - target;
            source.parameter.setValue(target, 100.0f);
        }
        benchmark::DoNotOptimize(source.pull(blockSize)->data());
        env.processBlock(blockSize, 0);
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(parameterRamp);

} // namespace
