#pragma once
// Helpers for tests of the third-generation compressor styles: test signals,
// the static curve of the styles, and running a style on a signal.
#include "engine/styles/third_generation_style.h"
#include "support/block_runner.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace testsupport {

// Sine of the given peak level in dBFS.
inline std::vector<float> sine(std::size_t n, double sampleRate, double frequency, double peakDb)
{
    const double a = std::pow(10.0, peakDb / 20.0);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = float(a * std::sin(2.0 * 3.14159265358979323846 * frequency * double(i) / sampleRate));
    return v;
}

// The static reduction in dB of the downward styles at an input level x (dB):
// (1 - 1/ratio) times the overshoot, the overshoot bent by a quadratic knee
// centred on the threshold, limited to 0 .. range.
inline double staticReduction(double x, double threshold, double ratio, double knee, double range)
{
    const double w = knee * 0.5;
    double d = x - threshold;
    if (knee > 1.1920929e-7 && d >= -w && d <= w) {
        const double q = (w + d) / knee;
        d = q * q * w;
    }
    return std::clamp((1.0 - 1.0 / ratio) * d, 0.0, range);
}

inline double mean(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i)
        s += v[i];
    return s / double(to - from);
}

inline bool allFinite(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// Connects the style to a graph input reading `signal` (no stereo-link tap) and
// runs it in blocks of blockSize.
inline std::vector<float> runStyle(BlockRunner& runner, ThirdGenerationStyle& style, std::vector<float> signal,
                                   int blockSize)
{
    const std::size_t n = signal.size();
    style.connect(runner.input(std::move(signal)), nullptr);
    return runner.run(style, n, blockSize);
}

} // namespace testsupport
