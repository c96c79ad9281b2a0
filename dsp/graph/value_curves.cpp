/*
 * Converts values between their stored, shown and graph forms, mostly in pairs that undo each
 * other. The tables ascend in both columns, so an inverse reads the same table with the columns
 * swapped. The pieces of a split curve meet at a common value, so the constants of both pieces and
 * of the inverse have to change together.
 */
#include "dsp/graph/value_curves.h"

#include <algorithm>
#include <cmath>

namespace {

// Piecewise-linear curve through fixed points; past the last point it gives 1.
template <int N>
float fixedCurve(float x, const float (&xs)[N], const float (&ys)[N])
{
    if (x > xs[N - 1])
        return 1.0f;
    return interpolateLinearTable(x, xs, ys, N);
}

const float ratioX1[11] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
const float ratioY1[11] = {0.0f,          1.0f / 990.0f,  2.5f / 990.0f,  5.0f / 990.0f,
                           10.0f / 990.0f, 17.5f / 990.0f, 30.0f / 990.0f, 50.0f / 990.0f,
                           70.0f / 990.0f, 90.0f / 990.0f, 1.0f};
const float ratioX2[7] = {0.0f, 0.1f, 0.25f, 0.5f, 0.7f, 0.9f, 1.0f};
const float ratioY2[7] = {0.0f, 0.002f, 0.05f, 0.16f, 0.36f, 0.91f, 1.0f};
const float ratioSplit = 0.09090909f; // 1/11: where the second stage takes over

const float knobX[9] = {0.0f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 1.0f};
const float knobY[9] = {0.0f, 0.3f, 0.4f, 0.46666667f, 0.5f, 0.53333336f, 0.6f, 0.7f, 1.0f};

float signOf(float x) { return x < 0.0f ? -1.0f : 1.0f; }

} // namespace

float complementValue(float x) { return 1.0f - x; }

// Zero gives minus infinity and a negative input NaN; hzToExpFreqWithZero is the mapping that
// accepts 0 Hz.
float log2Value(float x) { return static_cast<float>(std::log(x) * 1.4426950408889634); }

float exp2Value(float x) { return static_cast<float>(std::exp(x * 0.6931471805599453)); }

float expFreqWithZeroToHz(float x)
{
    if (x > -3.0f)
        return std::exp2(x);
    // At -3 the line gives 2.643856 * 0.04727943 = 0.125, which is 2^-3, so the two pieces join
    // without a step.
    if (x >= -5.643856f)
        return (x + 5.643856f) * 0.04727943f;
    return 0.0f;
}

float hzToExpFreqWithZero(float hz)
{
    if (hz > 0.125f)
        return std::log2(hz);
    return std::clamp(hz, 0.0f, 0.125f) * 21.150848f - 5.643856f;
}

float normalizedToGain(float x)
{
    // Position 0 gives y = 0.5 and 0 dB, position 1 gives 36 dB. At y = 0.2 both branches give
    // -21.6 dB, a gain of about 0.0832.
    const float y = (x + 1.0f) * 0.5f;
    if (y >= 0.2f)
        return static_cast<float>(std::exp(((y - 0.2f) * 72.0f - 21.6f) * (2.302585092994046 / 20.0)));
    return 2.0794094f * y * y;
}

float gainToNormalized(float gain)
{
    if (gain >= 0.083176374f)
        return (gainToDecibels(gain) + 21.6f) * 0.02777778f + 0.4f - 1.0f;
    // Negative gain counts as 0, which keeps the root defined and gives position -1.
    return std::sqrt(12.022645f * std::max(gain, 0.0f)) * 0.4f - 1.0f;
}

float decibelsToGain(float db) { return static_cast<float>(std::exp(db * 0.1151292546497023)); }

float gainToDecibels(float gain)
{
    // The sign is dropped, and the early return keeps zero away from the logarithm.
    const float magnitude = std::fabs(gain);
    if (magnitude <= 1e-10f)
        return -180.0f;
    return std::max(20.0f * std::log10(magnitude), -180.0f);
}

float octavesToSemitones(float x) { return x * 12.0f; }

float semitonesToOctaves(float x) { return x * 0.083333336f; }

float ratioPositionToValue(float position)
{
    if (position <= 0.0f)
        return 0.0f;
    const float b = fixedCurve(position, ratioX1, ratioY1);
    if (b <= ratioSplit)
        return b;
    // Stretches the part above the split to 0 ... 1 for the second table. Position 0.95 gives b =
    // 0.5455, c = 0.5, a table value of 0.16 and the result 0.2364.
    const float c = (b - ratioSplit) * 1.1f;
    return ratioSplit + 0.9090909f * signOf(c) * fixedCurve(std::fabs(c), ratioX2, ratioY2);
}

float ratioValueToPosition(float value)
{
    float v = value;
    // The second stage is undone before the first: 0.2364 goes back to 0.5455 and then to 0.95.
    if (v > ratioSplit) {
        const float a = (v - ratioSplit) * 1.1f;
        v = ratioSplit + 0.9090909f * signOf(a) * fixedCurve(std::fabs(a), ratioY2, ratioX2);
    }
    if (v <= 0.0f)
        return 0.0f;
    return fixedCurve(v, ratioY1, ratioX1);
}

float knobCentreCurve(float x)
{
    if (x <= 0.0f)
        return 0.0f;
    return fixedCurve(x, knobX, knobY);
}

float knobCentreCurveInverse(float x)
{
    if (x <= 0.0f)
        return 0.0f;
    return fixedCurve(x, knobY, knobX);
}

float interpolateLinearTable(float x, const float* xs, const float* ys, int count)
{
    if (count <= 0)
        return 0.0f;
    if (x <= xs[0])
        return ys[0];
    // First index from 1 on whose x is not below the input.
    const float* found = std::lower_bound(xs + 1, xs + count, x);
    const int a = static_cast<int>(found - xs);
    if (a >= count)
        return ys[count - 1];
    // Here xs[a - 1] < x <= xs[a], so the divisor is positive even if the table repeats an x.
    // Starting the search at xs + 1 keeps a - 1 a valid index.
    const float t = (x - xs[a - 1]) / (xs[a] - xs[a - 1]);
    return ys[a - 1] + t * (ys[a] - ys[a - 1]);
}
