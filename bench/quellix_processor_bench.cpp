// Real-time factor of the whole product processor, driven through the
// adapter like a host: 60 s of stereo 48 kHz noise-and-tone programme in
// 256-sample blocks, each style at default settings, 1x and 4x oversampling.
// The counter "realtime" is audio seconds per CPU second.
#include "tools/offline_host.h"

#include "core/channel_layout.h"
#include "plugin/parameters/quellix_value_types.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr float rate = 48000.0f;
constexpr int blockSize = 256;

// Both channels share one noise sequence and one tone of about 440 Hz at 48 kHz, and differ only
// in noise level. The generator starts from a fixed seed, so each run gets the same signal.
std::vector<std::vector<float>> programme(std::size_t n)
{
    std::vector<std::vector<float>> p(2, std::vector<float>(n));
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 214013u + 2531011u;
        const float noise = float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
        const float tone = 0.3f * float(std::sin(double(i) * 0.0576));
        // Switches level every 12000 frames, a quarter of a second, between 0.8 and 0.1. This step
        // of about 18 dB keeps the level from settling for the whole run.
        const float envelope = (i / 12000) % 2 == 0 ? 0.8f : 0.1f;
        p[0][i] = envelope * (0.4f * noise + tone);
        p[1][i] = envelope * (0.3f * noise + tone);
    }
    return p;
}

void processorBench(benchmark::State& state)
{
    const int style = int(state.range(0));
    const int oversampling = int(state.range(1));
    OfflineHost host(chl::layoutStereo, rate);
    // The style parameter takes a position in the display order, not the style number, so the
    // table is searched for the position that holds this style.
    for (int position = 0; position < compressorStyleCount; ++position)
        if (styleDisplayOrder[position] == style)
            host.automate(QuellixParameters::paramStyle, float(position));
    host.automate(QuellixParameters::paramOversampling, float(oversampling));

    const std::size_t seconds = 60;
    const std::vector<std::vector<float>> source = programme(std::size_t(rate) * seconds);
    std::vector<std::vector<float>> buffer;
    for (auto _ : state) {
        state.PauseTiming();
        // process() works on the buffer it is given, so each iteration starts from a fresh copy,
        // made while the timer is paused.
        buffer = source;
        state.ResumeTiming();
        host.process(buffer, blockSize);
        benchmark::DoNotOptimize(buffer[0].data());
    }
    // kIsRate divides the audio seconds by the measured time: one pass of 60 s that takes 3 s
    // reports 20.
    state.counters["realtime"] =
        benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void styleArgs(benchmark::internal::Benchmark* b)
{
    for (int oversampling : {0, 2})
        for (int style = 0; style < compressorStyleCount; ++style)
            b->Args({style, oversampling});
    b->ArgNames({"style", "oversampling"})->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(processorBench)->Apply(styleArgs);

} // namespace
