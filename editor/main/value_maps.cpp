/*
 * Converts control positions from 0 to 1 into normalised parameter values and back, using pure
 * functions that share only constants. Threshold and lookahead go through one five-point table
 * lookup, and the inverse is the same lookup with the tables swapped, so both tables must rise
 * strictly. The knee uses a square and its root, and the gain knob joins a dB line to a square law
 * at one bend.
 */
#include "editor/main/value_maps.h"

#include <algorithm>
#include <cmath>

namespace {

using Breakpoints = float[5];

// Piecewise linear over five breakpoints from (0, 0) to (1, 1); above the
// last breakpoint (and for NaN) the result is 1.
float piecewise(const Breakpoints& x, const Breakpoints& y, float v)
{
    // The first breakpoint not below v ends the segment: threshold position 0.35 lies between 0.2
    // and 0.5 and gives 0.4 + 0.15 / 0.3 * 0.3 = 0.55. Input below 0 would extend the first
    // segment, so the callers return early for it.
    for (int i = 1; i < 5; ++i) {
        if (v <= x[i])
            return y[i - 1] + (v - x[i - 1]) / (x[i] - x[i - 1]) * (y[i] - y[i - 1]);
    }
    return 1.0f;
}

constexpr Breakpoints thresholdPositions = {0.0f, 0.2f, 0.5f, 0.8f, 1.0f};
constexpr Breakpoints thresholdValues = {0.0f, 0.4f, 0.7f, 0.9f, 1.0f};

constexpr Breakpoints lookaheadPositions = {0.0f, 0.2f, 0.5f, 0.8f, 1.0f};
constexpr Breakpoints lookaheadValues = {0.0f, 0.05f, 0.125f, 0.5f, 1.0f};

// Share of the 20 ms range of each smaller maximum.
constexpr float share1ms = 0.05f;
constexpr float share2ms = 0.1f;
constexpr float share5ms = 0.25f;
constexpr float share10ms = 0.5f;

// The gain knob: 72 dB per unit above 0.2, a square law below.
constexpr float gainBend = 0.2f;
constexpr float gainAtBend = 0.083176374f; // -21.6 dB
constexpr float dbToNeper = 0.1151292546497023f;

} // namespace

float thresholdPositionToValue(float position)
{
    return position <= 0.0f ? 0.0f : piecewise(thresholdPositions, thresholdValues, position);
}

float thresholdValueToPosition(float value)
{
    return value <= 0.0f ? 0.0f : piecewise(thresholdValues, thresholdPositions, value);
}

float thresholdMeterLevelToScale(float level)
{
    // -30 dB is value 0.5, which sits at position 0.3, so the result is -42 dB; levels past either
    // end stop at -60 or 0.
    const float t = thresholdValueToPosition(1.0f + level / 60.0f);
    return (1.0f - t) * -60.0f;
}

float thresholdMeterScaleToLevel(float level)
{
    return (1.0f - thresholdPositionToValue(1.0f + level / 60.0f)) * -60.0f;
}

float lookaheadPositionToValue(float position)
{
    const float reversed = 1.0f - position;
    return reversed <= 0.0f ? 0.0f : piecewise(lookaheadPositions, lookaheadValues, reversed);
}

float lookaheadValueToPosition(float value)
{
    if (value <= 0.0f)
        return 1.0f;
    if (value > 1.0f)
        return 0.0f;
    return 1.0f - piecewise(lookaheadValues, lookaheadPositions, value);
}

float lookaheadPositionToValue1ms(float position) { return lookaheadPositionToValue(position) * share1ms; }
// Dividing by the share undoes the scaling; a value above the smaller maximum, such as 0.1 here,
// becomes 2 and lands on position 0.
float lookaheadValueToPosition1ms(float value) { return lookaheadValueToPosition(value / share1ms); }
float lookaheadPositionToValue2ms(float position) { return lookaheadPositionToValue(position) * share2ms; }
float lookaheadValueToPosition2ms(float value) { return lookaheadValueToPosition(value / share2ms); }
float lookaheadPositionToValue5ms(float position) { return lookaheadPositionToValue(position) * share5ms; }
float lookaheadValueToPosition5ms(float value) { return lookaheadValueToPosition(value / share5ms); }
float lookaheadPositionToValue10ms(float position) { return lookaheadPositionToValue(position) * share10ms; }
float lookaheadValueToPosition10ms(float value) { return lookaheadValueToPosition(value / share10ms); }

float kneePositionToValue(float position)
{
    const float r = 1.0f - position;
    return r * r;
}

float kneeValueToPosition(float value)
{
    // Below 0 (and NaN) is the hardest knee, not a NaN position.
    return 1.0f - std::sqrt(value > 0.0f ? value : 0.0f);
}

float gainKnobPositionToGain(float position)
{
    const float u = std::clamp(position, 0.0f, 1.0f);
    // Position 0.5 gives 0 dB and 1 gives +36 dB; the factor 2.0794094 makes the square law meet
    // gainAtBend at 0.2.
    if (u >= gainBend)
        return std::exp(((u - gainBend) * 72.0f - 21.6f) * dbToNeper);
    return u * u * 2.0794094f;
}

float gainKnobGainToPosition(float gain)
{
    float b;
    if (gain >= gainAtBend) {
        const float magnitude = std::fabs(gain);
        const float db = magnitude <= 1e-10f ? -180.0f : std::max(20.0f * std::log10(magnitude), -180.0f);
        // b is twice the position less 1: gain 1 gives 0.6 + 0.4 - 1 = 0, so position 0.5.
        b = (db + 21.6f) * 0.02777778f + 0.4f - 1.0f;
    } else {
        // A negative gain counts as silence.
        b = std::sqrt(std::max(gain, 0.0f) * 12.022645f) * 0.4f - 1.0f;
    }
    if (b < -1.0f)
        return 0.0f;
    return (std::min(b, 1.0f) + 1.0f) * 0.5f;
}
