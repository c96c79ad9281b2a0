#pragma once
// A fixed-seed generator for test signals: the same numbers on every
// platform and run (0 ... 32767, like the product's own generator).
#include <cstdint>
#include <vector>

namespace testsupport {

class TestRandom
{
public:
    explicit TestRandom(std::uint32_t seed = 1) : state(seed) {}

    int next()
    {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) & 0x7fff);
    }

    // Uniform in -1 ... 1.
    float bipolar() { return static_cast<float>(next()) / 16383.5f - 1.0f; }

    std::vector<float> whiteNoise(std::size_t count)
    {
        std::vector<float> v(count);
        for (float& x : v)
            x = bipolar();
        return v;
    }

private:
    std::uint32_t state;
};

} // namespace testsupport
