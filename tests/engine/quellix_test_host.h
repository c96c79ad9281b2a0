#pragma once
// Drives the product processor as a host would, for the engine tests.
#include "engine/quellix_channel.h"
#include "engine/quellix_processor.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace testsupport {

// Host-side driver: per-channel input and output buffers run block by block.
struct Host
{
    explicit Host(QuellixProcessor& processor) : p(processor), channels(processor.layoutChannelCount()) {}

    void setRate(float rate)
    {
        p.environment()->setSampleRate(rate);
        p.reset();
    }
    // Applies a parameter as the host would and lets the processor drain it.
    void set(AbstractPluginParameter& parameter, float value)
    {
        parameter.setValue(value, 0);
        p.drainParameterQueue();
    }
    // Runs in[c] through the processor in blocks of blockSize.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& in, int blockSize)
    {
        const std::size_t n = in[0].size();
        std::vector<std::vector<float>> out(std::size_t(channels), std::vector<float>(n, 0.0f));
        std::vector<const float*> ins(static_cast<std::size_t>(channels));
        std::vector<float*> outs(static_cast<std::size_t>(channels));
        for (std::size_t pos = 0; pos < n;) {
            const int count = static_cast<int>(std::min<std::size_t>(std::size_t(blockSize), n - pos));
            for (int c = 0; c < channels; ++c) {
                ins[std::size_t(c)] = in[std::size_t(c)].data() + pos;
                outs[std::size_t(c)] = out[std::size_t(c)].data() + pos;
            }
            p.process(ins.data(), channels, outs.data(), channels, count, nullptr);
            pos += std::size_t(count);
        }
        return out;
    }

    QuellixProcessor& p;
    int channels;
};

inline std::vector<std::vector<float>> programme(int channels, std::size_t n, float rate)
{
    std::vector<std::vector<float>> in(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        in[std::size_t(c)].resize(n);
        const double f1 = 220.0 * (c + 1), f2 = 3100.0 + 450.0 * c;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(i) / rate;
            in[std::size_t(c)][i] = float(0.4 * std::sin(2.0 * std::numbers::pi * f1 * t)
                + 0.2 * std::sin(2.0 * std::numbers::pi * f2 * t + c));
        }
    }
    return in;
}

} // namespace testsupport
