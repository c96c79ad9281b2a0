// The vari-mu gain cell alone: two channels on noise at the bench settings
// (knee 18 dB, threshold -30 dB), per block size, as a linked pair (both
// channels in one loop) or as two cells on their own.
// Its per-sample feedback loop is latency-bound; this isolates it from the graph.
#include "dsp/graph/wave.h"
#include "dsp/shapers/vari_mu_compressor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<float> noise(std::uint32_t seed, std::size_t n)
{
    std::vector<float> x(n);
    for (float& v : x) {
        seed = seed * 214013u + 2531011u;
        v = 0.5f * (float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f);
    }
    return x;
}

// range(0) block size, range(1) knee in dB, range(2) 1: linked pair.
void VariMuCellPair(benchmark::State& state)
{
    const int blockSize = int(state.range(0));
    const std::size_t length = 48000;
    wave::Environment env(blockSize, false);
    env.setSampleRate(48000.0f);
    const std::vector<float> x[2] = {noise(1, length), noise(7, length)};
    wave::Input in0(&env), in1(&env);
    VariMuCompressor cell0(&env), cell1(&env);
    wave::Input* in[2] = {&in0, &in1};
    VariMuCompressor* cell[2] = {&cell0, &cell1};
    for (int c = 0; c < 2; ++c) {
        cell[c]->setInput(in[c]);
        cell[c]->threshold.setValue(-30.0f, -1.0f);
        cell[c]->ratio.setValue(40.0f, -1.0f);
        cell[c]->kneeWidth.setValue(float(state.range(1)), -1.0f);
        cell[c]->maxGainReduction.set(60.0f);
        cell[c]->attackTime.setValue(0.01f, -1.0f);
        cell[c]->releaseTime.setValue(0.1f, -1.0f);
    }
    if (state.range(2) != 0) {
        cell0.partner = &cell1;
        cell1.partner = &cell0;
    }
    std::size_t pos = 0;
    float sink = 0.0f;
    for (auto _ : state) {
        if (pos + std::size_t(blockSize) > length)
            pos = 0;
        env.advanceFrame();
        for (int c = 0; c < 2; ++c)
            in[c]->setReadPointer(x[c].data() + pos, blockSize);
        for (int c = 0; c < 2; ++c)
            sink += cell[c]->pull(blockSize)->data()[blockSize - 1];
        env.processBlock(blockSize, 0);
        pos += std::size_t(blockSize);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * blockSize);
}

} // namespace

BENCHMARK(VariMuCellPair)->ArgsProduct({{64, 512}, {0, 18}, {1, 0}})->ArgNames({"block", "knee", "linked"});
