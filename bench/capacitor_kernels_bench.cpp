// Level-dependent capacitor kernels on 512-sample stereo blocks: one pair,
// with and without extra times, two pairs in one pass, a pair with a plain
// pair, and stages in series as two styles chain them.
#include "dsp/kernels/vector_kernels.h"
#include "tests/dsp/kernels/earlier_capacitor_kernels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Read once at start-up, before the benchmarks run, and used both to size the lanes and as the
// kernels' frame count, so the two agree.
const int block = std::getenv("QX_CAP_BLOCK") ? std::atoi(std::getenv("QX_CAP_BLOCK")) : 512;

// Buffers and state for one stereo pair. The pointer arrays refer to this object's own vectors, so
// a copy would still point at the source's samples, and the vectors must not be resized after
// construction.
struct Lanes
{
    std::vector<float> in[2], attack[2], release[2], extraA[2], extraR[2], out[2];
    const float* inP[2];
    const float* attackP[2];
    const float* releaseP[2];
    const float* extraAP[2];
    const float* extraRP[2];
    float* outP[2];
    // Carried from one iteration to the next: only the first block starts from zero, the later
    // ones continue where the last stopped.
    double state[2] = {0.0, 0.0};

    explicit Lanes(std::uint32_t seed)
    {
        std::uint32_t s = seed;
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < block; ++i) {
                // The generator runs on from the first channel into the second, so the two
                // channels carry different noise while a seed still gives the same data on each
                // run.
                s = s * 1103515245u + 12345u;
                // Fifteen bits scaled to 0..1. Samples 0 to 63 therefore lie in -2..-1, samples 64
                // to 127 in -12..-11, and so on in turn.
                const float noise = static_cast<float>((s >> 16) & 0x7FFF) / 32767.0f;
                // Gain changes in dB that step between two levels.
                in[c].push_back(((i / 64) % 2 ? -12.0f : -2.0f) + noise);
                // One value for the whole lane, here and in the three below, which is what makes
                // the fixed flag in pair() true of the data.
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
    // fixed: the times and extras (one value throughout) flagged as fixed.
    CapacitorPair pair(bool extras, bool fixed = false)
    {
        // Null extras ask for the form without extra times. The result only borrows this object's
        // buffers and state, so the Lanes must outlive it, and two pairs made from one Lanes share
        // a state.
        return CapacitorPair{inP, attackP, releaseP, extras ? extraAP : nullptr, extras ? extraRP : nullptr, outP,
                             0.5f, 0.3f, state, fixed};
    }
};

// Arg: 1 with extra times, 0 without.
void BM_CapacitorLinked(benchmark::State& state)
{
    Lanes l(1);
    const bool extras = state.range(0) != 0;
    for (auto _ : state) {
        vectorCapacitorVariableLinked(l.inP, l.attackP, l.releaseP, extras ? l.extraAP : nullptr,
                                      extras ? l.extraRP : nullptr, l.outP, 0.5f, 0.3f, 48000.0f, l.state, block);
        benchmark::DoNotOptimize(l.out[0].data());
    }
    // Counts frames, not samples per channel. The benches with several pairs count the same way,
    // so their time per item covers all their pairs together.
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_CapacitorLinkedTwice(benchmark::State& state)
{
    // Different seeds, so the two pairs do not run on identical samples.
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
    // One value per channel, in place of the per-sample attack and release lanes; those of b stay
    // unused here.
    const double ka[2] = {0.002, 0.002}, kr[2] = {0.0002, 0.0002};
    for (auto _ : state) {
        const PlainCapacitorPair plain{b.inP, b.outP, ka, kr, b.state};
        vectorCapacitorVariableLinkedWithPlain(a.pair(extras), plain, 48000.0f, block);
        benchmark::DoNotOptimize(a.out[0].data());
        benchmark::DoNotOptimize(b.out[0].data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Stages in series, each later one on max (|detector|, |stage before|):
// first arg 0 a weighted pair then a plain pair, 1 a plain pair, a linked
// pair and a weighted pair, 2 a weighted pair then a linked pair (as
// Mastering runs them); second arg 1: times flagged as fixed.
void BM_CapacitorChain(benchmark::State& state)
{
    // Only the detector's input lanes are used; the other three each supply a stage's output and
    // state.
    Lanes a(1), b(2), c(3), detector(4);
    const double ka[2] = {0.002, 0.002}, kr[2] = {0.0002, 0.0002};
    // A separate stereo buffer per stage for its link.
    std::vector<float> mixed[3][2];
    float* mixedP[3][2];
    for (int k = 0; k < 3; ++k)
        for (int ch = 0; ch < 2; ++ch) {
            mixed[k][ch].assign(block, 0.0f);
            mixedP[k][ch] = mixed[k][ch].data();
        }
    const bool three = state.range(0) == 1;
    const bool linkedSecond = state.range(0) == 2;
    const bool fixed = state.range(1) != 0;
    Lanes* lanes[3] = {&a, &b, &c};
    for (auto _ : state) {
        CapacitorChainStage stages[3];
        for (int k = 0; k < 3; ++k) {
            // First arg 0 gives weighted, plain; 1 gives plain, linked, weighted; 2 gives
            // weighted, linked. No stage comes out as both plain and weighted, so the order of the
            // tests below does not matter.
            const bool plain = three ? k == 0 : k == 1 && !linkedSecond;
            const bool weighted = three ? k == 2 : k == 0;
            Lanes& l = *lanes[k];
            stages[k].kind = plain      ? CapacitorChainStage::plainPair
                             : weighted ? CapacitorChainStage::weightedPair
                                        : CapacitorChainStage::linkedPair;
            // Both descriptions are filled in whatever the kind. They share one output and state,
            // so they are alternatives for the stage, not two pairs to run.
            stages[k].linked = l.pair(weighted, fixed);
            // The plain form reads the input of a, whichever stage it is; only output and state
            // are the stage's own.
            stages[k].plain = PlainCapacitorPair{a.inP, l.outP, ka, kr, l.state};
            stages[k].link = CapacitorChainLink{detector.inP, mixedP[k]};
        }
        // All three entries are filled, but a two-stage chain passes a count of 2, so the third is
        // left out.
        vectorCapacitorChain(stages, three ? 3 : 2, 48000.0f, block);
        benchmark::DoNotOptimize(a.out[0].data());
        benchmark::DoNotOptimize(b.out[0].data());
        benchmark::DoNotOptimize(c.out[0].data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Two pairs (the first plain, the second with extras), then a pair with
// extras and a plain pair a piece behind, all times fixed, as Smooth runs them.
void BM_CapacitorTwiceThenWithPlain(benchmark::State& state)
{
    Lanes a(1), b(2), c(3), d(4);
    const double ka[2] = {0.002, 0.002}, kr[2] = {0.0002, 0.0002};
    // An empty callback, so the time is that of the kernel and the calls to it. It ignores its
    // context, hence the null.
    const CapacitorPieceFill between{[](void*, int, int) {}, nullptr};
    for (auto _ : state) {
        const PlainCapacitorPair plain{d.inP, d.outP, ka, kr, d.state};
        // The last argument of each pair() flags its times as fixed, which holds because the lanes
        // are constant.
        vectorCapacitorTwiceThenWithPlain(a.pair(false, true), b.pair(true, true), between, c.pair(true, true), plain,
                                          48000.0f, block);
        benchmark::DoNotOptimize(a.out[0].data());
        benchmark::DoNotOptimize(c.out[0].data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Same seed, arguments and item count as BM_CapacitorLinked, so the two results compare directly.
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

// Counterpart of BM_CapacitorLinkedTwice, with the same two seeds.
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

// For the linked benches the argument switches the extra times off (0) or on (1).
BENCHMARK(BM_EarlierLinked)->Arg(0)->Arg(1);
BENCHMARK(BM_EarlierLinkedTwice)->Arg(0)->Arg(1);
BENCHMARK(BM_CapacitorLinked)->Arg(0)->Arg(1);
BENCHMARK(BM_CapacitorLinkedTwice)->Arg(0)->Arg(1);
BENCHMARK(BM_CapacitorLinkedWithPlain)->Arg(0)->Arg(1);
BENCHMARK(BM_CapacitorTwiceThenWithPlain);
// The weighted and linked chain runs with fixed times only; the other two run both ways.
BENCHMARK(BM_CapacitorChain)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Args({2, 1});
