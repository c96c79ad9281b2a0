// Cost of the character stage per 256-sample block at 48 kHz: each type with
// drift on (the stage as the channel runs it), a linked stereo pair, and the
// noise stage alone.
#include "engine/character/character_saturator.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// 64 blocks of 256 make 16384 samples, about a third of a second at 48 kHz, which the benches then
// repeat.
constexpr int blockSize = 256;
constexpr int frames = 64;

// Repeatable noise: the same seed and length give the same samples.
std::vector<float> noise(int n, std::uint32_t seed)
{
    std::vector<float> v(std::size_t(n), 0.0f);
    for (float& x : v) {
        seed = seed * 1103515245u + 12345u;
        // The 15-bit value 0 becomes -0.5 and 32767 just under 0.5.
        x = 0.5f * (float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f);
    }
    return v;
}

// One stage with its input node and its own noise. The stage is given the address of the input
// member, so a Channel must stay where it was built; input is declared first so that it exists
// before the stage and outlives it.
struct Channel
{
    Channel(wave::Environment* env, int mode, CharacterMode type, std::uint32_t seed)
        : input(env), stage(env, mode), host(noise(blockSize * frames, seed))
    {
        stage.character = type;
        stage.drive = 6.0f;
        stage.setInput(&input);
    }

    wave::Input input;
    CharacterSaturator stage;
    std::vector<float> host;
};

void run(benchmark::State& state, wave::Environment& env, const std::vector<Channel*>& channels)
{
    std::uint64_t frame = 0;
    for (auto _ : state) {
        // Wraps after the last block: frame 63 starts at sample 16128, frame 64 at 0 again.
        const int at = int(frame % frames) * blockSize;
        env.advanceFrame();
        // All inputs are set before the first pull, so linked stages find the current block
        // whichever of them runs first.
        for (Channel* c : channels)
            c->input.setReadPointer(c->host.data() + at, blockSize);
        for (Channel* c : channels)
            benchmark::DoNotOptimize(c->stage.pull(blockSize)->data());
        env.processBlock(blockSize, 0);
        ++frame;
    }
    // Counts samples of all channels, so a pair's rate compares with that of a single channel.
    state.SetItemsProcessed(state.iterations() * blockSize * std::int64_t(channels.size()));
}

// Args: type (1 "Tube", 2 "Diode", 3 "Bright"), drift on (1) or held still (0).
void BM_CharacterType(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    env.setSampleRate(48000.0f);
    Channel channel(&env, -1, CharacterMode(state.range(0)), 1);
    // Set before the reset below, so the reset already sees the final settings.
    channel.stage.randomDrift = state.range(1) != 0;
    env.resetProducers(wave::resetAll);
    state.SetLabel(characterModeName(CharacterMode(state.range(0))));
    run(state, env, {&channel});
}
BENCHMARK(BM_CharacterType)->ArgsProduct({{1, 2, 3}, {1, 0}});

void BM_CharacterLinkedPair(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    env.setSampleRate(48000.0f);
    Channel left(&env, 0, CharacterMode(state.range(0)), 2);
    Channel right(&env, 1, CharacterMode(state.range(0)), 3);
    // The right stage is linked to the left one before the reset, and left is declared first so
    // that it outlives right.
    right.stage.link(&left.stage);
    env.resetProducers(wave::resetAll);
    state.SetLabel(characterModeName(CharacterMode(state.range(0))));
    run(state, env, {&left, &right});
}
BENCHMARK(BM_CharacterLinkedPair)->Arg(1)->Arg(2)->Arg(3);

// Has its own loop because run() takes Channels, which hold the full stage; the order of steps per
// block is the same.
void BM_CharacterNoise(benchmark::State& state)
{
    wave::Environment env(blockSize, true);
    env.setSampleRate(48000.0f);
    wave::Input input(&env);
    CharacterSaturator_NoiseFilter filter(&env, -1);
    filter.setInput(&input);
    const std::vector<float> host = noise(blockSize * frames, 4);
    std::uint64_t frame = 0;
    for (auto _ : state) {
        env.advanceFrame();
        input.setReadPointer(host.data() + int(frame % frames) * blockSize, blockSize);
        benchmark::DoNotOptimize(filter.pull(blockSize)->data());
        env.processBlock(blockSize, 0);
        ++frame;
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_CharacterNoise);

} // namespace
