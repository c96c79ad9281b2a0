#pragma once
// A fixed-seed generator for test signals: the same numbers on every
// platform and run (0 ... 32767, like the product's own generator).
#include <cstdint>
#include <limits>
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

// Two channels of noise in loud, quiet and middling stretches (the right one
// only half the time), a stretch of silence on both and one NaN on the left:
// the cases a linked detector pair must carry alike in every run form.
struct StretchedStereo
{
    std::vector<float> left, right;
};

inline StretchedStereo stretchedStereoNoise(std::size_t n, std::uint32_t leftSeed, std::uint32_t rightSeed)
{
    StretchedStereo s{TestRandom(leftSeed).whiteNoise(n), TestRandom(rightSeed).whiteNoise(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const float g = (i / 700) % 3 == 0 ? 2.0f : (i / 700) % 3 == 1 ? 0.05f : 0.6f;
        s.left[i] *= g;
        s.right[i] *= (i / 900) % 2 ? g : 1.0f;
        if (i >= 4000 && i < 4300)
            s.left[i] = s.right[i] = 0.0f;
    }
    if (n > 5000)
        s.left[5000] = std::numeric_limits<float>::quiet_NaN();
    return s;
}

} // namespace testsupport
