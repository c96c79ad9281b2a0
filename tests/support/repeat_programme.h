#pragma once
// Input for filters that repeat held runs: fixed-seed noise with a held
// stretch (3000 to 3600), silence (5000 to 7000), a NaN at 9000, an infinity
// at 9500 and a huge sample at 11000.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace testsupport {

inline std::vector<float> repeatProgramme(std::size_t n, std::uint32_t seed)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        x[i] = static_cast<float>((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
    }
    std::fill(x.begin() + 3000, x.begin() + 3600, 0.25f);
    std::fill(x.begin() + 5000, x.begin() + 7000, 0.0f);
    x[9000] = std::numeric_limits<float>::quiet_NaN();
    x[9500] = std::numeric_limits<float>::infinity();
    x[11000] = 3e38f;
    return x;
}

} // namespace testsupport
