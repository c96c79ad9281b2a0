// Cost per 256-sample block of the measurement blocks: the normaliser as the
// side-chain leveller runs it (reciprocal of the envelope, linear), the moving
// average over a 5 ms look-ahead window, and the sliding peak hold.
#include "engine/blocks/averaging.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

std::vector<float> noise(int n, std::uint32_t seed)
{
    std::vector<float> v(std::size_t(n), 0.0f);
    for (float& x : v) {
        seed = seed * 1103515245u + 12345u;
        x = float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
    }
    return v;
}

void BM_NormalizerInverseEnvelope(benchmark::State& state)
{
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    NormalizerStub n(&env);
    n.outputType.set(NormalizerStub::inverseEnvelope);
    n.outputDb.set(false);
    const std::vector<float> x = noise(256, 1);
    std::vector<float> y(256);
    for (auto _ : state) {
        env.advanceFrame();
        n.process(x.data(), y.data(), 256, false);
        benchmark::DoNotOptimize(y.data());
        env.processBlock(256, 0);
    }
}
BENCHMARK(BM_NormalizerInverseEnvelope);

// A graph input that hands on the same noise block every frame.
struct NoiseInput : wave::Source
{
    explicit NoiseInput(wave::Environment* env) : wave::Source(env), samples(noise(256, 7)) {}
    void produce(wave::Block* block, int count, int) override
    {
        std::copy(samples.begin(), samples.begin() + count, block->data());
        block->setConstant(false);
    }
    std::vector<float> samples;
};

template <class Block>
void runBlock(benchmark::State& state, Block& block, wave::Environment& env)
{
    for (auto _ : state) {
        env.advanceFrame();
        benchmark::DoNotOptimize(block.pull(256)->data());
        env.processBlock(256, 0);
    }
}

void BM_AveragingFilter(benchmark::State& state)
{
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    NoiseInput in(&env);
    AveragingFilter f(&env, 10.0f);
    f.windowTime.setValue(5.0f, 0.0f);
    f.setInput(&in);
    runBlock(state, f, env);
}
BENCHMARK(BM_AveragingFilter);

void BM_PeakHold(benchmark::State& state)
{
    wave::Environment env(256, true);
    env.setSampleRate(48000.0f);
    NoiseInput in(&env);
    PeakHold h(&env, 10.0f);
    h.holdTime.setValue(5.0f, 0.0f);
    h.setInput(&in);
    runBlock(state, h, env);
}
BENCHMARK(BM_PeakHold);

} // namespace
