#include "engine/quellix_curve_services.h"

#include <algorithm>
#include <cmath>

// TODO: forward to the compressor's computeStaticCurve, estimateAutoGain and
// createV1Styles once they are in; until then a plain soft-knee curve and the
// first-version time constants stand in.

namespace quellixcurve {

float staticCurve(float inputDb, float thresholdDb, float ratio, float kneeDb, float rangeDb, std::int32_t)
{
    const float slope = ratio > 1.0f ? 1.0f / ratio - 1.0f : 0.0f;
    const float over = inputDb - thresholdDb;
    float out = inputDb;
    if (kneeDb > 0.0f && std::fabs(over) * 2.0f <= kneeDb) {
        const float x = over + kneeDb * 0.5f;
        out = inputDb + slope * x * x / (2.0f * kneeDb);
    } else if (over > 0.0f) {
        out = inputDb + slope * over;
    }
    return std::max(out, inputDb - std::max(rangeDb, 0.0f));
}

float autoGain(float thresholdDb, float ratio, float kneeDb, float rangeDb, float mix, float attack,
    std::int32_t style)
{
    const float base = style == 3 ? -0.4f : -1.0f;
    return -staticCurve(0.0f, thresholdDb, ratio, kneeDb, rangeDb, style) * mix *
           std::exp(base - 5.0f * attack * attack);
}

V1StyleSet::V1StyleSet()
    : styles{{0.0001, 0.0002, 0.2499, 0.025, 0.09, 1.975},
             {0.003, 0.003, 0.997, 0.04, 0.13, 2.46},
             {0.001, 0.004, 0.249, 0.005, 0.02, 1.195}}
{
}

V1StyleSet::~V1StyleSet() = default;

bool V1StyleSet::times(std::int32_t style, V1StyleTimes& out) const
{
    if (style < 0 || style > 2)
        return false;
    out = styles[style];
    return true;
}

} // namespace quellixcurve
