#pragma once
// Samples a curve once per device column in a sliding window and estimates the
// upward and downward slopes around each column, for stroking plots of any
// width. Shared by the software and the OpenGL plot.
#include <cstdint>

namespace gui {

class ICurve;

class ColumnEvaluator
{
public:
    struct Slopes
    {
        float up;   // s1
        float down; // s2
    };

    void init(float scale, ICurve& curve, float lineWidth, float edgeWidth, std::int32_t firstColumn, float offset);
    // Slides the window to the column; afterwards centreSample () is the curve's
    // vertical pixel position there.
    Slopes next(std::int32_t column);
    float centreSample() const { return samples[start + window / 2]; }
    std::int32_t windowSize() const { return window; }
    float lineWidthPixels() const { return line; }
    float edgeWidthPixels() const { return edge; }

private:
    float sample(float column) const;

    float scale = 1;
    float edge = 0;
    ICurve* curve = nullptr;
    float sumBefore = 0;
    float sumAfter = 0;
    float inverseScale = 1;
    float offset = 0;
    std::int32_t window = 3;
    float differences[128] {};
    std::int32_t monotoneCounter = 0;
    std::int32_t start = 0;
    float samples[128] {};
    float weights[52] {};
    float line = 0;
};

} // namespace gui
