// Cost per 256-sample block of the measurement blocks: the normaliser as the
// side-chain leveller runs it (reciprocal of the envelope, linear), the moving
// average over a 5 ms look-ahead window, and the sliding peak hold.
#include "engine/blocks/averaging.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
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

// A gain reduction in dB as a compressor's smoothing leaves it: fast rises,
// slow falls, oversampled by 4, under a hold of about 1 ms (48 steps).
struct ReductionInput : wave::Source
{
    explicit ReductionInput(wave::Environment* env) : wave::Source(env)
    {
        const std::vector<float> x = noise(1 << 17, 11);
        double y = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double level = 6.0 * std::fabs(double(x[i])) * (1.0 + 0.5 * std::sin(double(i) * 4e-4));
            y += (level - y) * (level > y ? 0.02 : 0.0005);
            samples.push_back(float(y));
        }
    }
    void produce(wave::Block* block, int count, int) override
    {
        if (position + std::size_t(count) > samples.size())
            position = 0;
        std::copy(samples.begin() + long(position), samples.begin() + long(position) + count, block->data());
        position += std::size_t(count);
        block->setConstant(false);
    }
    std::vector<float> samples;
    std::size_t position = 0;
};

void BM_PeakHoldOversampledReduction(benchmark::State& state)
{
    wave::Environment base(256, false);
    base.setSampleRate(48000.0f);
    wave::SubEnvironment sub(&base);
    sub.setFactor(4);
    ReductionInput in(&sub);
    PeakHold h(&sub, 20.0f);
    h.reset();
    h.holdTime.setValue(1.005f, 0.0f);
    h.setInput(&in);
    for (auto _ : state) {
        base.advanceFrame();
        benchmark::DoNotOptimize(h.pull(1024)->data());
        base.processBlock(256, 0);
    }
}
BENCHMARK(BM_PeakHoldOversampledReduction);

// The same reduction at the base rate in host blocks of 64 under a hold of
// 48 samples (runs of one window).
void BM_PeakHoldReductionShortBlocks(benchmark::State& state)
{
    wave::Environment env(256, false);
    env.setSampleRate(48000.0f);
    ReductionInput in(&env);
    PeakHold h(&env, 20.0f);
    h.reset();
    h.holdTime.setValue(1.005f, 0.0f);
    h.setInput(&in);
    for (auto _ : state) {
        env.advanceFrame();
        benchmark::DoNotOptimize(h.pull(64)->data());
        env.processBlock(64, 0);
    }
}
BENCHMARK(BM_PeakHoldReductionShortBlocks);

} // namespace
