// Cost of the TTM style per 256-sample block at 48 kHz: one channel with the
// default settings, with look-ahead and hold, and a linked stereo pair.
#include "engine/styles/ttm_compressor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace {

constexpr int blockSize = 256;

// Each draw takes 15 bits of a linear congruential generator, 0 to 32767, and maps them to -1 up
// to just below 1. The unsigned seed wraps by design. The level steps every 4800 samples, which is
// 100 ms at 48 kHz, so the pattern of four levels repeats every 19200 samples.
std::vector<float> programme(int n, std::uint32_t seed)
{
    static const float levels[] = {0.5f, 0.02f, 1.0f, 0.1f};
    std::vector<float> v(std::size_t(n), 0.0f);
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[std::size_t(i)] = levels[(i / 4800) % 4] * (float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f);
    }
    return v;
}

// Holds nodes that are wired together by address, so a Channel has to stay where it was built. The
// callers therefore construct it in place in a deque.
struct Channel
{
    Channel(wave::Environment* env, int mode, std::uint32_t seed)
        : input(env), ttm(env, mode), host(programme(blockSize * 750, seed))
    {
        // Growing a deque at its end leaves existing elements where they are, so the address
        // passed for one tap stays valid when the next is added.
        for (int i = 0; i < 3; ++i) {
            taps.emplace_back(env);
            ttm.setBandChannelInput(i, &taps.back());
        }
        ttm.setInput(0, &input);
        ttm.setInput(1, &input);
    }

    // Members are initialised in this order, not in that of the initialiser list.
    wave::Input input;
    TTMCompressor ttm;
    std::deque<wave::Forwarder> taps;
    std::vector<float> host;
};

void run(benchmark::State& state, wave::Environment& env, std::deque<Channel>& channels)
{
    const int frames = int(channels.front().host.size()) / blockSize;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        // The 192000 host samples make 750 blocks, so block 750 starts again at sample 0. That is
        // ten whole level cycles, which keeps the level pattern unbroken across the wrap.
        const int at = int(frame % std::uint64_t(frames)) * blockSize;
        env.advanceFrame();
        // Every channel gets its new block before any output is pulled, so a pull that reaches
        // into a linked channel cannot meet the previous block's input.
        for (Channel& c : channels)
            c.input.setReadPointer(c.host.data() + at, blockSize);
        for (Channel& c : channels) {
            benchmark::DoNotOptimize(c.ttm.output(0)->pull(blockSize)->data());
            benchmark::DoNotOptimize(c.ttm.output(1)->pull(blockSize)->data());
        }
        env.processBlock(blockSize, 0);
        ++frame;
    }
    // Samples are counted per channel: a linked pair adds 512 for each iteration.
    state.SetItemsProcessed(state.iterations() * blockSize * std::int64_t(channels.size()));
}

// Arg 0: default settings; 1: 10 ms look-ahead, 50 ms hold and auto release.
void BM_TTMCompressor(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    env.setSampleRate(48000.0f);
    std::deque<Channel> channels;
    channels.emplace_back(&env, -1, 1);
    if (state.range(0) != 0) {
        TTMCompressor& t = channels.front().ttm;
        t.lookahead = 10.0f;
        t.hold = 50.0f;
        t.autoRelease = true;
    }
    run(state, env, channels);
}
BENCHMARK(BM_TTMCompressor)->Arg(0)->Arg(1);

void BM_TTMCompressorLinkedPair(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    env.setSampleRate(48000.0f);
    std::deque<Channel> channels;
    channels.emplace_back(&env, 0, 1);
    channels.emplace_back(&env, 1, 2);
    // The front element's address is taken after both insertions and stays valid for the whole
    // run.
    channels.back().ttm.link(&channels.front().ttm);
    run(state, env, channels);
}
BENCHMARK(BM_TTMCompressorLinkedPair);

} // namespace
