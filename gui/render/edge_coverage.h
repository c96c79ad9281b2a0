#pragma once
// The coverage of one span along a line of pixels with an entry ramp before
// its start and an exit ramp around its end: the anti-aliasing of triangles
// and function plots. coverageAt is meant for consecutive pixels in increasing
// order (ramp values run incrementally); other orders compute them afresh.
#include <cmath>
#include <cstdint>

namespace gui {

// floor(v) as an int32 that stays far from overflow; NaN lands far to the left.
inline std::int32_t floorToPixel(float v)
{
    if (!(v > -1073741824.0f))
        return -1073741824;
    if (v > 1073741824.0f)
        return 1073741824;
    return std::int32_t(std::floor(v));
}

struct EdgeCoverage
{
    float entryBefore = 0, entryAfter = 0, entryStart = 0, entryEnd = 0;
    float exitBefore = 0, exitAfter = 0, exitStart = 0, exitEnd = 0;
    float entrySlope = 0, exitSlope = 0;
    std::int32_t entryFirst = 0, entryLast = 0, exitFirst = 0, exitLast = 0;
    float entryRun = 0, exitRun = 0;
    std::int32_t entryRunPixel = -2147483647, exitRunPixel = -2147483647;

    struct Result
    {
        float span;   // coverage of the span itself
        float beyond; // coverage of what lies past the exit ramp
    };

    void setSpan(float start, float end)
    {
        entryEnd = start + entryAfter;
        exitEnd = end + exitAfter;
        exitStart = end - exitBefore > start ? end - exitBefore : start;
        entryStart = start - entryBefore;
        entryFirst = floorToPixel(entryStart);
        entryLast = floorToPixel(entryEnd);
        exitFirst = floorToPixel(exitStart);
        exitLast = floorToPixel(exitEnd);
        entryRunPixel = exitRunPixel = -2147483647;
    }

    Result coverageAt(std::int32_t p)
    {
        float c = ramp(p, entryFirst, entryLast, entryStart, entryEnd, entrySlope, entryRun, entryRunPixel);
        const float e = ramp(p, exitFirst, exitLast, exitStart, exitEnd, exitSlope, exitRun, exitRunPixel);
        c = c * (1 - e);
        if (c < 1) {
            const float g = (1 - (1 - c) * (1 - c)) * 0.3f + 0.7f * c;
            return {g, (1 - g) / (1 - c) * e};
        }
        return {c, e};
    }

private:
    static float ramp(std::int32_t p, std::int32_t first, std::int32_t last, float start, float end, float slope,
                      float& run, std::int32_t& runPixel)
    {
        if (p < first)
            return 0;
        if (p == first) {
            if (first < last)
                return (float(first) + 1 - start) * (float(first) + 1 - start) * slope / 2;
            return (end - start) / 2 + float(first) + 1 - end;
        }
        if (p >= last) {
            if (p == last)
                return 1 - (end - float(last)) * (end - float(last)) * slope / 2;
            return 1;
        }
        if (p == first + 1 || runPixel != p - 1)
            run = (float(p) + 0.5f - start) * slope;
        else
            run += slope;
        runPixel = p;
        return run;
    }
};

} // namespace gui
