// Level-dependent capacitor kernels on 512-sample stereo blocks: one pair,
// with and without extra times, two pairs in one pass, and a pair with a
// plain pair.
#include "dsp/kernels/vector_kernels.h"
#include "tests/dsp/kernels/earlier_capacitor_kernels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const int block = std::getenv("QX_CAP_BLOCK") ? std::atoi(std::getenv("QX_CAP_BLOCK")) : 512;

struct Lanes
{
    std::vector<float> in[2], attack[2], release[2], extraA[2], extraR[2], out[2];
    const float* inP[2];
    const float* attackP[2];
    const float* releaseP[2];
    const float* extraAP[2];
    const float* extraRP[2];
    float* outP[2];
    double state[2] = {0.0, 0.0};

    explicit Lanes(std::uint32_t seed)
    {
        std::uint32_t s = seed;
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < block; ++i) {
                s = s * 1103515245u + 12345u;
                const float noise = static_cast<float>((s >> 16) & 0x7FFF) / 32767.0f;
                // Gain changes in dB that step between two levels.
                in[c].push_back(((i / 64) % 2 ? -12.0f : -2.0f) + noise);
                attack[c].push_back(0.01f);
                release[c].push_back(0.1f);
                extraA[c].push_back(0.002f);
                extraR[c].push_back(0.05f);
            }
            out[c].assign(block, 0.0f);
            inP[c] = in[c].data();
            attackP[c] = attack[c].data();
            releaseP[c] = release[c].data();
            extraAP[c] = extraA[c].data();
            extraRP[c] = extraR[c].data();
            outP[c] = out[c].data();
        }
    }
    CapacitorPair pair(bool extras)
    {
        return CapacitorPair{inP, attackP, releaseP, extras ? extraAP : nullptr, extras ? extraRP : nullptr,
                             outP, 0.5f, 0.3f, state};
    }
};

void BM_CapacitorLinked(benchmark::State& state)
{
    Lanes l(1);
    const bool extras = state.range(0) != 0;
    for (auto _ : state) {
        vectorCapacitorVariableLinked(l.inP, l.attackP, l.releaseP, extras ? l.extraAP : nullptr,
                                      extras ? l.extraRP : nullptr, l.outP, 0.5f, 0.3f, 48000.0f, l.state, block);
        benchmark::DoNotOptimize(l.out[0].data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_CapacitorLinkedTwice(benchmark::State& state)
{
    Lanes a(1), b(2);
    const bool extras = state.range(0) != 0;
    for (auto _ : state) {
        vectorCapacitorVariableLinkedTwice(a.pair(extras), b.pair(extras), 48000.0f, block);
        benchmark::DoNotOptimize(a.out[0].data());
        benchmark::DoNotOptimize(b.out[0].data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_CapacitorLinkedWithPlain(benchmark::State& state)
{
    Lanes a(1), b(2);
    const bool extras = state.range(0) != 0;
    const double ka[2] = {0.002, 0.002}, kr[2] = {0.0002, 0.0002};
    for (auto _ : state) {
        const PlainCapacitorPair plain{b.inP, b.outP, ka, kr, b.state};
        vectorCapacitorVariableLinkedWithPlain(a.pair(extras), plain, 48000.0f, block);
        benchmark::DoNotOptimize(a.out[0].data());
        benchmark::DoNotOptimize(b.out[0].data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_EarlierLinked(benchmark::State& state)
{
    Lanes l(1);
    const bool extras = state.range(0) != 0;
    for (auto _ : state) {
        earlier::capacitorLinked(l.inP, l.attackP, l.releaseP, extras ? l.extraAP : nullptr,
                                 extras ? l.extraRP : nullptr, l.outP, 0.5f, 0.3f, 48000.0f, l.state, block);
        benchmark::DoNotOptimize(l.out[0].data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_EarlierLinkedTwice(benchmark::State& state)
{
    Lanes a(1), b(2);
    const bool extras = state.range(0) != 0;
    for (auto _ : state) {
        earlier::capacitorLinkedTwice(a.pair(extras), b.pair(extras), 48000.0f, block);
        benchmark::DoNotOptimize(a.out[0].data());
        benchmark::DoNotOptimize(b.out[0].data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

} // namespace

BENCHMARK(BM_EarlierLinked)->Arg(0)->Arg(1);
BENCHMARK(BM_EarlierLinkedTwice)->Arg(0)->Arg(1);
BENCHMARK(BM_CapacitorLinked)->Arg(0)->Arg(1);
BENCHMARK(BM_CapacitorLinkedTwice)->Arg(0)->Arg(1);
BENCHMARK(BM_CapacitorLinkedWithPlain)->Arg(0)->Arg(1);
