/*
 * Serves spectrum data from a plain vector, with locks that do nothing, so a test decides each
 * magnitude and when a new frame is counted.
 */
#pragma once
// A spectrum source the tests fill by hand.
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/meters/display_sources.h"

struct FakeSpectrumSource final : SpectrumSource
{
    explicit FakeSpectrumSource(std::int32_t size = 2048, float level = 1e-12f) { setFftSize(size, level); }
    void lock() override {}
    void unlock() override {}
    const float* spectrum() const override { return size > 0 ? magnitudes.data() : nullptr; }
    std::int32_t fftSize() const override { return size; }
    std::int32_t frameCount() const override { return frames; }

    void setFftSize(std::int32_t n, float level = 1e-12f)
    {
        size = n;
        // A transform of n samples has n / 2 + 1 bins, so 2048 gives 1025. Earlier contents are
        // lost.
        magnitudes.assign(std::size_t(n / 2 + 1), level);
    }
    void fill(float level) { magnitudes.assign(magnitudes.size(), level); }
    // One bin at magnitude m on a silent spectrum.
    void tone(std::int32_t bin, float m)
    {
        fill(1e-12f);
        magnitudes[std::size_t(bin)] = m;
    }
    // Changing magnitudes does not count as a frame; tests call this separately.
    void newFrame() { ++frames; }

    std::vector<float> magnitudes;
    std::int32_t size = 0;
    std::int32_t frames = 0;
};
