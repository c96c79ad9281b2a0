// Cost of a gain computer's core per 256-sample block: a detector feeding a
// capacitor, with constant settings (vector laws, cached coefficients), with
// shaped release times, as a linked stereo pair, and with ramping settings.
#include "dsp/kernels/function_table.h"
#include "engine/blocks/capacitor.h"
#include "engine/blocks/conversion_filters.h"
#include "engine/blocks/detector.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Drives gain detection and smoothing chains with repeatable noise, one 256-sample block per timed
// iteration. A Chain wires the input, an optional decibel conversion, the detector and the
// capacitor together; runFrames feeds the chains and pulls from the capacitor, which is the end of
// the wiring. Each benchmark builds its environment first, then its chains, then hands both to
// runFrames. Fixed seeds give the same samples on each run: 15 bits of a congruential generator
// scaled to -1 up to just under 1.
std::vector<float> noise(int n, std::uint32_t seed)
{
    std::vector<float> v(std::size_t(n), 0.0f);
    for (float& x : v) {
        seed = seed * 1103515245u + 12345u;
        x = float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
    }
    return v;
}

struct Chain
{
    // The domain decides the wiring: with decibels the detector reads the converter, otherwise it
    // reads the input directly and the converter stays unconnected. The wiring stores addresses of
    // the chain's own members, so a Chain has to stay where it was built; callers pass pointers to
    // it.
    explicit Chain(wave::Environment* env, GainChangeDomain domain)
        : input(env), toDecibels(env), detector(env), capacitor(env, &sharedExpTable())
    {
        detector.domain = domain;
        detector.threshold.setValue(-20.0f, 0);
        detector.ratio.setValue(4.0f, 0);
        detector.knee.setValue(6.0f, 0);
        capacitor.attackTime.setValue(0.002f, 0);
        capacitor.releaseTime.setValue(0.1f, 0);
        if (domain == GainChangeDomain::decibels) {
            toDecibels.setInput(&input);
            detector.setInput(&toDecibels);
        } else {
            detector.setInput(&input);
        }
        capacitor.setInput(&detector);
        capacitor.steadyStateSource = &detector;
    }

    wave::Input input;
    DBConverter toDecibels;
    Detector detector;
    Capacitor capacitor;
};

constexpr int blockSize = 256;

void runFrames(benchmark::State& state, wave::Environment& env, std::vector<Chain*> chains,
               const std::vector<std::vector<float>>& host, void (*perFrame)(Chain&, std::uint64_t) = nullptr)
{
    // The first host buffer sets the loop length for all chains, so it must hold at least one
    // whole block (the modulo below divides by this count) and the others must be as long. 16384
    // samples give 64 blocks, and frame 65 reads from sample 256.
    const int frames = int(host[0].size()) / blockSize;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        const int at = int(frame % std::uint64_t(frames)) * blockSize;
        env.advanceFrame();
        // All chains get their settings and input before any is pulled, because linked capacitors
        // refer to each other.
        for (std::size_t c = 0; c < chains.size(); ++c) {
            if (perFrame)
                perFrame(*chains[c], frame);
            chains[c]->input.setReadPointer(host[c].data() + at, blockSize);
        }
        for (Chain* c : chains)
            benchmark::DoNotOptimize(c->capacitor.pull(blockSize)->data());
        env.processBlock(blockSize, 0);
        ++frame;
    }
    state.SetItemsProcessed(state.iterations() * blockSize * std::int64_t(chains.size()));
}

void BM_DetectorCapacitor(benchmark::State& state)
{
    const auto domain = GainChangeDomain(state.range(0));
    wave::Environment env(blockSize, true);
    env.setSampleRate(48000.0f);
    Chain chain(&env, domain);
    runFrames(state, env, {&chain}, {noise(blockSize * 64, 1)});
}
BENCHMARK(BM_DetectorCapacitor)->Arg(0)->Arg(1);

void BM_DetectorShapedCapacitor(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    env.setSampleRate(48000.0f);
    Chain chain(&env, GainChangeDomain::decibels);
    chain.capacitor.attackLevelAmount.setValue(0.5f, 0);
    chain.capacitor.releaseCurve.setValue(0.2f, 0);
    chain.capacitor.autoRelease = state.range(0) != 0;
    runFrames(state, env, {&chain}, {noise(blockSize * 64, 2)});
}
BENCHMARK(BM_DetectorShapedCapacitor)->Arg(0)->Arg(1);

void BM_LinkedPair(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    env.setSampleRate(48000.0f);
    Chain left(&env, GainChangeDomain::decibels), right(&env, GainChangeDomain::decibels);
    for (Chain* c : {&left, &right}) {
        c->capacitor.attackLevelAmount.setValue(0.5f, 0);
        c->capacitor.releaseLevelAmount.setValue(0.7f, 0);
        c->capacitor.releaseCurve.setValue(0.2f, 0);
    }
    // Argument 0 runs the same two chains unlinked, so the difference from argument 1 is the cost
    // of the link. The link is set in both directions.
    if (state.range(0) != 0) {
        left.capacitor.partner = &right.capacitor;
        right.capacitor.partner = &left.capacitor;
    }
    runFrames(state, env, {&left, &right}, {noise(blockSize * 64, 3), noise(blockSize * 64, 4)});
}
BENCHMARK(BM_LinkedPair)->Arg(0)->Arg(1);

// Threshold and release time ramp all the time: the per-sample paths.
void BM_RampingSettings(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    env.setSampleRate(48000.0f);
    Chain chain(&env, GainChangeDomain::linear);
    runFrames(state, env, {&chain}, {noise(blockSize * 64, 5)}, [](Chain& c, std::uint64_t frame) {
        // New targets come every 8 blocks, 2048 samples; a 40 ms ramp takes 1920 of them at 48
        // kHz. Frame 0 heads for -30 and 0.2, frame 8 for -10 and 0.05, frame 16 back again.
        if (frame % 8 == 0) {
            const bool up = (frame / 8) % 2 != 0;
            c.detector.threshold.setValue(up ? -10.0f : -30.0f, 40.0f);
            c.capacitor.releaseTime.setValue(up ? 0.05f : 0.2f, 40.0f);
        }
    });
}
BENCHMARK(BM_RampingSettings);

} // namespace
