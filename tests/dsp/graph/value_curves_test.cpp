/*
 * Holds the value curves against evidence that does not come from the curves themselves. One test
 * sends samples through a forward curve and back through its inverse, which shows the two drifting
 * apart but not both being wrong together. The other tests close that gap with fixed reference
 * points, with definitions recomputed in double, and with a plain scan beside the table
 * interpolation. The tests share no state, so their order does not matter.
 */
#include "dsp/graph/value_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Curve = float (*)(float);

// The range must stay where the forward curve is one-to-one, because a clamped stretch would come
// back as its edge value and fail the round trip.
struct CurvePair
{
    const char* name;
    Curve forward;
    Curve inverse;
    float from, to;   // sampled range of the forward input
    float tolerance;  // on the round trip, relative to max(1, |x|)
};

TEST(ValueCurves, PairsRoundTrip)
{
    // log2 and exp2 appear both ways round so that each is sampled over its own input range.
    // Decibels start at -179, just above the -180 floor of the gain side.
    const CurvePair pairs[] = {
        {"log2/exp2", log2Value, exp2Value, 1.0f, 20000.0f, 2e-6f},
        {"exp2/log2", exp2Value, log2Value, -3.0f, 14.3f, 2e-6f},
        {"expFreqWithZero", expFreqWithZeroToHz, hzToExpFreqWithZero, -5.643856f, 14.3f, 2e-5f},
        {"normalized gain", normalizedToGain, gainToNormalized, -1.0f, 1.0f, 1e-5f},
        {"decibels", decibelsToGain, gainToDecibels, -179.0f, 36.0f, 2e-6f},
        {"octaves", octavesToSemitones, semitonesToOctaves, -10.0f, 10.0f, 1e-6f},
        {"ratio", ratioPositionToValue, ratioValueToPosition, 0.0f, 1.0f, 2e-5f},
        {"knob centre", knobCentreCurve, knobCentreCurveInverse, 0.0f, 1.0f, 1e-6f},
        {"complement", complementValue, complementValue, -1.0f, 2.0f, 1e-7f},
    };
    const int steps = 400;
    for (const CurvePair& p : pairs) {
        SCOPED_TRACE(p.name);
        for (int i = 0; i <= steps; ++i) {
            const float x = p.from + (p.to - p.from) * static_cast<float>(i) / steps;
            const float back = p.inverse(p.forward(x));
            // The allowed error is absolute up to |x| = 1 and relative beyond: 2e-6 becomes 0.04
            // at x = 20000.
            EXPECT_NEAR(back, x, p.tolerance * std::max(1.0f, std::fabs(x))) << "x = " << x;
        }
    }
}

TEST(ValueCurves, ReferencePoints)
{
    EXPECT_EQ(gainToDecibels(0.0f), -180.0f);
    // This gain would be -240 dB without the floor.
    EXPECT_EQ(gainToDecibels(1e-12f), -180.0f);
    EXPECT_NEAR(decibelsToGain(-180.0f), 1e-9f, 1e-14f);
    EXPECT_NEAR(gainToDecibels(-0.5f), 20.0 * std::log10(0.5), 1e-5);
    EXPECT_NEAR(decibelsToGain(6.0f), std::pow(10.0, 6.0 / 20.0), 1e-6);

    EXPECT_NEAR(normalizedToGain(0.0f), 1.0f, 1e-6f);
    EXPECT_EQ(normalizedToGain(-1.0f), 0.0f);
    EXPECT_NEAR(normalizedToGain(1.0f), std::pow(10.0, 36.0 / 20.0), 1e-4);
    EXPECT_NEAR(gainToNormalized(0.0f), -1.0f, 1e-7f);
    EXPECT_NEAR(gainToNormalized(1.0f), 0.0f, 1e-6f);

    // 2^-5.643856 is about 0.02, yet this position must give exactly 0 so that the scale has a
    // true zero.
    EXPECT_EQ(expFreqWithZeroToHz(-5.643856f), 0.0f);
    EXPECT_EQ(expFreqWithZeroToHz(-7.0f), 0.0f);
    EXPECT_NEAR(expFreqWithZeroToHz(-3.0f), 0.125f, 1e-7f);
    EXPECT_NEAR(expFreqWithZeroToHz(10.0f), 1024.0f, 1e-3f);
    EXPECT_EQ(hzToExpFreqWithZero(0.0f), -5.643856f);
    EXPECT_EQ(hzToExpFreqWithZero(-1.0f), -5.643856f);
    EXPECT_NEAR(hzToExpFreqWithZero(440.0f), 8.78136f, 1e-5f);

    EXPECT_NEAR(ratioPositionToValue(0.9f), 1.0f / 11.0f, 1e-7f);
    EXPECT_NEAR(ratioPositionToValue(1.0f), 1.0f, 1e-6f);
    EXPECT_EQ(ratioPositionToValue(0.0f), 0.0f);
    EXPECT_EQ(ratioPositionToValue(-0.5f), 0.0f);
    EXPECT_EQ(ratioPositionToValue(1.5f), 1.0f);
    // Undoing stage 2 first: (0.6 - 1/11) * 1.1 = 0.56, which lies at 0.7727 between the knots 0.7
    // and 0.9. Stage 1 then places it at 0.9 + 0.07727 = 0.977.
    EXPECT_NEAR(ratioValueToPosition(0.6f), 0.977f, 0.0005f);
    EXPECT_EQ(ratioValueToPosition(0.0f), 0.0f);

    EXPECT_EQ(octavesToSemitones(1.5f), 18.0f);
    EXPECT_NEAR(semitonesToOctaves(18.0f), 1.5f, 1e-6f);
}

// The gain slider's two segments, computed here in double from their definitions.
TEST(ValueCurves, GainSliderMatchesItsDefinition)
{
    for (int i = 0; i <= 200; ++i) {
        const double x = -1.0 + i * 0.01;
        const double y = (x + 1.0) / 2.0;
        // The break y = 0.2 is x = -0.6. Above it the gain is linear in decibels from -21.6 to 36,
        // so x = 0 gives 0.3 * 72 - 21.6 = 0 dB. Below it a square law reaches 0 at x = -1.
        const double expected = y >= 0.2 ? std::pow(10.0, ((y - 0.2) * 72.0 - 21.6) / 20.0) : 2.0794094 * y * y;
        EXPECT_NEAR(normalizedToGain(static_cast<float>(x)), expected, 2e-6 * std::max(1.0, expected)) << x;
    }
    // The segments meet without a step.
    EXPECT_NEAR(normalizedToGain(-0.6f), 0.083176374f, 1e-6f);
    EXPECT_NEAR(normalizedToGain(-0.6000001f), 0.083176374f, 1e-6f);
}

TEST(ValueCurves, RatioStagesMatchAnIndependentComputation)
{
    // Stage 1 in double, then stage 2 applied to its excess above 1/11.
    const double x1[] = {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    const double y1[] = {0, 1 / 990.0, 2.5 / 990, 5 / 990.0, 10 / 990.0, 17.5 / 990, 30 / 990.0, 50 / 990.0,
                         70 / 990.0, 90 / 990.0, 1.0};
    const double x2[] = {0, 0.1, 0.25, 0.5, 0.7, 0.9, 1.0};
    const double y2[] = {0, 0.002, 0.05, 0.16, 0.36, 0.91, 1.0};
    const auto lerp = [](double x, const double* xs, const double* ys, int n) {
        for (int k = 1; k < n; ++k)
            if (x <= xs[k])
                return ys[k - 1] + (x - xs[k - 1]) / (xs[k] - xs[k - 1]) * (ys[k] - ys[k - 1]);
        return ys[n - 1];
    };
    for (int i = 1; i <= 100; ++i) {
        const double p = i * 0.01;
        double v = lerp(p, x1, y1, 11);
        // Stage 1 reaches 1/11 at p = 0.9, so stage 2 shapes the last tenth. The factor 1.1
        // stretches the excess to 0..1 and 10/11 shrinks it back: p = 0.95 gives excess 0.5, then
        // 0.16, then 0.236.
        if (v > 1.0 / 11.0)
            v = 1.0 / 11.0 + 10.0 / 11.0 * lerp((v - 1.0 / 11.0) * 1.1, x2, y2, 7);
        EXPECT_NEAR(ratioPositionToValue(static_cast<float>(p)), v, 2e-6) << p;
    }
}

TEST(ValueCurves, KnobCentreCurve)
{
    const float xs[] = {0.0f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 1.0f};
    const float ys[] = {0.0f, 0.3f, 0.4f, 0.46666667f, 0.5f, 0.53333336f, 0.6f, 0.7f, 1.0f};
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(knobCentreCurve(xs[k]), ys[k], 1e-7f) << xs[k];
        // The slope of 1/3 around the centre triples an error in y on the way back, hence the
        // wider tolerance.
        EXPECT_NEAR(knobCentreCurveInverse(ys[k]), xs[k], 1e-6f) << ys[k];
    }
    EXPECT_NEAR(knobCentreCurve(0.45f), 0.48333334f, 1e-6f); // slope 1/3 in the middle
    EXPECT_EQ(knobCentreCurve(-0.1f), 0.0f);
    EXPECT_EQ(knobCentreCurve(1.1f), 1.0f);
    EXPECT_EQ(knobCentreCurveInverse(1.1f), 1.0f);
}

TEST(ValueCurves, TableInterpolationEqualsAPlainScan)
{
    // Every table length around the four-step search, probed across and beyond the table.
    for (int n = 1; n <= 12; ++n) {
        std::vector<float> xs(n), ys(n);
        for (int k = 0; k < n; ++k) {
            // Squares give strictly rising, uneven knots (-3, -2.5, -1, 1.5, ...), so no segment
            // has zero width.
            xs[k] = static_cast<float>(k * k) * 0.5f - 3.0f;
            ys[k] = std::sin(static_cast<float>(k)) * 10.0f;
        }
        for (float x = xs[0] - 2.0f; x <= xs[n - 1] + 2.0f; x += 0.37f) {
            float expected = ys[n - 1];
            if (x <= xs[0]) {
                expected = ys[0];
            } else {
                for (int a = 1; a < n; ++a)
                    if (x <= xs[a]) {
                        expected = ys[a - 1] + (x - xs[a - 1]) / (xs[a] - xs[a - 1]) * (ys[a] - ys[a - 1]);
                        break;
                    }
            }
            EXPECT_NEAR(interpolateLinearTable(x, xs.data(), ys.data(), n), expected, 1e-5f) << n << " " << x;
        }
        // The 0.37 steps can miss the last knot, so it is probed exactly.
        EXPECT_NEAR(interpolateLinearTable(xs[n - 1], xs.data(), ys.data(), n), ys[n - 1], 1e-5f);
    }
    EXPECT_EQ(interpolateLinearTable(1.0f, nullptr, nullptr, 0), 0.0f);
}

} // namespace
