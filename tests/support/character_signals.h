#pragma once
// Test signals and their measure for the character stage and its types.
#include <cmath>
#include <cstddef>
#include <vector>

namespace testsupport {

inline std::vector<float> sine(std::size_t n, double hz, double rate, double amplitude)
{
    constexpr double pi = 3.141592653589793;
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = float(amplitude * std::sin(2 * pi * hz * double(i) / rate));
    return v;
}

// Over [from, to); to 0 means the end.
inline double rms(const std::vector<float>& v, std::size_t from, std::size_t to = 0)
{
    if (to == 0)
        to = v.size();
    double s = 0;
    for (std::size_t i = from; i < to; ++i)
        s += double(v[i]) * v[i];
    return std::sqrt(s / double(to - from));
}

} // namespace testsupport
