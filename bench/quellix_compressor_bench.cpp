// Cost of the gain computer per style: a linked stereo pair of compressors on
// 256-sample blocks at 48 kHz, threshold -20 dB, ratio 4, on noise. Reports
// stereo frames per second. scalarPair: 1 runs the pair's steps one lane
// after the other where they would share a register.
#include "engine/styles/quellix_compressor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int blockSize = 256;

std::vector<float> noise(int n, std::uint32_t seed)
{
    std::vector<float> v(std::size_t(n), 0.0f);
    for (float& x : v) {
        seed = seed * 1103515245u + 12345u;
        x = 0.5f * (float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f);
    }
    return v;
}

void styleBench(benchmark::State& state)
{
    const int style = int(state.range(0));
    QuellixV1Style* v1[3];
    createV1Styles(v1);
    {
        wave::Environment env(blockSize, false);
        env.setSampleRate(48000.0f);
        wave::Input inL(&env), inR(&env);
        QuellixCompressor left(&env, v1), right(&env, v1);
        left.setInput(&inL);
        right.setInput(&inR);
        right.linkWith(&left);
        for (QuellixCompressor* c : {&left, &right}) {
            c->style = CompressorStyle(style);
            c->threshold = -20.0f;
            c->ratio = 4.0f;
            c->knee = 6.0f;
            c->scalarPairLoop = state.range(1) != 0;
        }
        const std::vector<float> xl = noise(48000, 1), xr = noise(48000, 2);
        const int frames = 48000 / blockSize;
        int frame = 0;
        for (auto _ : state) {
            env.advanceFrame();
            const std::size_t pos = std::size_t(frame) * blockSize;
            inL.setReadPointer(xl.data() + pos, blockSize);
            inR.setReadPointer(xr.data() + pos, blockSize);
            benchmark::DoNotOptimize(left.pull(blockSize)->data());
            benchmark::DoNotOptimize(right.pull(blockSize)->data());
            env.processBlock(blockSize, 0);
            frame = (frame + 1) % frames;
        }
        state.SetItemsProcessed(state.iterations() * blockSize);
    }
    destroyV1Styles(v1);
}

BENCHMARK(styleBench)->ArgsProduct({benchmark::CreateDenseRange(0, 13, 1), {0}})->ArgNames({"style", "scalarPair"});
// Classic's linked pair one lane after the other (the reference loop).
BENCHMARK(styleBench)->Args({1, 1})->ArgNames({"style", "scalarPair"});

} // namespace
