// Cost of the stereo linkers and the two-domain gain stage per 256-sample block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "dsp/routing/stereo_processing.h"

namespace {

constexpr int blockSize = 256;

// Non-constant test signal: a precomputed saw block copied out each frame.
class Saw : public wave::Source
{
public:
    // Precomputes one block of a ramp that drops by 2 once it passes 1. A step of 0.01 repeats
    // after about 200 samples, so a 256-sample block contains a wrap.
    Saw(wave::Environment* env, float step) : wave::Source(env), samples(blockSize)
    {
        float phase = 0.0f;
        for (float& x : samples) {
            phase += step;
            if (phase > 1.0f)
                phase -= 2.0f;
            x = phase;
        }
    }
    // count must not exceed blockSize, the length of the stored samples. Each call restarts at the
    // first sample, so every frame carries the same data and the source costs little more than a
    // copy.
    void produce(wave::Block* block, int count, int) override
    {
        std::copy(samples.begin(), samples.begin() + count, block->data());
        block->setConstant(false);
    }

private:
    std::vector<float> samples;
};

// Runs one frame in a fixed order: advance the environment, pull each output, then process the
// block. Pulling all outputs makes the measured cost that of the whole node, not of one channel.
void pullAll(wave::Environment& env, wave::MultiProducer& node)
{
    env.advanceFrame();
    for (int c = 0; c < node.outputCount(); ++c)
        benchmark::DoNotOptimize(node.output(c)->pull(blockSize));
    env.processBlock(blockSize, 0);
}

void midSideLinker(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    Saw l(&env, 0.01f), r(&env, 0.013f);
    MidSideStereoLinker linker(&env);
    linker.setInput(0, &l);
    linker.setInput(1, &r);
    // The argument is a percentage, so 25 becomes a link amount of 0.25.
    linker.linkAmount.setValue(static_cast<float>(state.range(0)) / 100.0f, 0.0f);
    for (auto _ : state)
        pullAll(env, linker);
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(midSideLinker)->Arg(25)->Arg(50)->Arg(75);

// The mid/side gains of a linked pair from 50 % link on (amount in percent).
void midSideProcessor(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    Saw l(&env, 0.01f), r(&env, 0.013f), a(&env, 0.004f), b(&env, 0.005f);
    MidSideStereoLinker linker(&env);
    linker.setInput(0, &l);
    linker.setInput(1, &r);
    linker.linkAmount.setValue(static_cast<float>(state.range(0)) / 100.0f, 0.0f);
    // Built on the linker, so it is declared after it and destroyed before it. Only the processor
    // is pulled by the loop; l and r feed the linker, while a and b are the processor's own
    // inputs.
    MidSideStereoProcessor processor(&linker);
    processor.setInput(0, &a);
    processor.setInput(1, &b);
    processor.sideGain.setValue(0.5f, 0.0f);
    for (auto _ : state)
        pullAll(env, processor);
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(midSideProcessor)->Arg(50)->Arg(75);

void multiVolume(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    Saw l(&env, 0.01f), r(&env, 0.013f);
    MultiVolumeFilter volume(&env);
    volume.setInput(0, &l);
    volume.setInput(1, &r);
    // Side and left gain are both set away from 1, so neither is left at unity.
    volume.sideGain.setValue(0.5f, 0.0f);
    volume.leftGain.setValue(0.8f, 0.0f);
    for (auto _ : state)
        pullAll(env, volume);
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(multiVolume);

void surroundLinker714(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    // Declared before the linker so the sources outlive the node that was given their addresses.
    // The unique_ptr elements keep each Saw in place when the vector grows.
    std::vector<std::unique_ptr<Saw>> inputs;
    SurroundStereoLinker linker(&env, chl::layout714);
    for (int c = 0; c < linker.outputCount(); ++c) {
        // Each channel gets its own slope, 0.010 for channel 0 and 0.013 for channel 3, so no two
        // inputs are identical.
        inputs.push_back(std::make_unique<Saw>(&env, 0.01f + 0.001f * static_cast<float>(c)));
        linker.setInput(c, inputs.back().get());
    }
    linker.amount = static_cast<float>(state.range(0)) / 100.0f;
    linker.linkLfe = true;
    for (auto _ : state)
        pullAll(env, linker);
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(surroundLinker714)->Arg(25)->Arg(80);

} // namespace

namespace {
// Baseline with the same two saws as midSideLinker and multiVolume, but a forwarder as the node.
// Subtracting its time from theirs leaves roughly the cost of their own processing.
void sourcesOnly(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    Saw l(&env, 0.01f), r(&env, 0.013f);
    wave::MultiForwarder f(&env, 2);
    f.setInput(0, &l);
    f.setInput(1, &r);
    for (auto _ : state)
        pullAll(env, f);
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(sourcesOnly);
} // namespace
