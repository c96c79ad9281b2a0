/*
 * Checks the float-to-float functions that convert between control positions, parameter values and
 * meter scales. A table pins single conversions in one direction, including out-of-range inputs.
 * Further tests feed NaN to some of the maps, send positions through a map and its inverse, and
 * run the threshold map through the real parameter's dB conversion. That last step ties the curve
 * to the parameter's range, which the table alone cannot do.
 */
#include "editor/main/value_maps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "plugin/parameters/quellix_parameters.h"
#include "support/gui/recording_plugin_adapter.h"

namespace {

using Map = float (*)(float);

// One conversion, expressed as a plain function pointer so that maps of different controls share a
// table; the name identifies the failing row, since the loop has a single assertion.
struct Case
{
    const char* name;
    Map map;
    float in;
    float out;
};

// Threshold rows between breakpoints expect linear interpolation: 0.35 lies midway between 0.2 and
// 0.5, so the result is midway between 0.4 and 0.7, which is 0.55. Lookahead and knee fall as the
// position rises. The shorter lookahead ranges reuse the full curve, scaled: 0.125 is half of the
// 5 ms maximum 0.25, so it sits at 0.2, just as 0.5 does on the full range. Gain is linear in dB,
// 72 * p - 36, so 0.2 gives -21.6 dB, but position 0 must give exact zero gain, not -36 dB.
const Case cases[] = {
    {"threshold 0.5 -> 0.7", thresholdPositionToValue, 0.5f, 0.7f},
    {"threshold back 0.7 -> 0.5", thresholdValueToPosition, 0.7f, 0.5f},
    {"threshold 0 -> 0", thresholdPositionToValue, 0.0f, 0.0f},
    {"threshold below 0 -> 0", thresholdPositionToValue, -0.3f, 0.0f},
    {"threshold above 1 -> 1", thresholdPositionToValue, 1.5f, 1.0f},
    {"threshold back below 0 -> 0", thresholdValueToPosition, -2.0f, 0.0f},
    {"threshold back above 1 -> 1", thresholdValueToPosition, 1.01f, 1.0f},
    {"threshold 0.2 -> 0.4", thresholdPositionToValue, 0.2f, 0.4f},
    {"threshold 0.8 -> 0.9", thresholdPositionToValue, 0.8f, 0.9f},
    {"threshold 0.35 between breakpoints", thresholdPositionToValue, 0.35f, 0.55f},
    {"lookahead 1 -> 0", lookaheadPositionToValue, 1.0f, 0.0f},
    {"lookahead 0 -> 1", lookaheadPositionToValue, 0.0f, 1.0f},
    {"lookahead past the end -> 0", lookaheadPositionToValue, 1.2f, 0.0f},
    {"lookahead 0.5 -> 2.5 ms of 20", lookaheadPositionToValue, 0.5f, 0.125f},
    {"lookahead 0.8 -> 1 ms of 20", lookaheadPositionToValue, 0.8f, 0.05f},
    {"lookahead back 0 -> 1", lookaheadValueToPosition, 0.0f, 1.0f},
    {"lookahead back 2 -> 0", lookaheadValueToPosition, 2.0f, 0.0f},
    {"lookahead back 0.5 -> 0.2", lookaheadValueToPosition, 0.5f, 0.2f},
    {"lookahead 1 ms back 0.05 -> 0", lookaheadValueToPosition1ms, 0.05f, 0.0f},
    {"lookahead 1 ms 0 -> 0.05", lookaheadPositionToValue1ms, 0.0f, 0.05f},
    {"lookahead 2 ms 0 -> 0.1", lookaheadPositionToValue2ms, 0.0f, 0.1f},
    {"lookahead 2 ms back 0.1 -> 0", lookaheadValueToPosition2ms, 0.1f, 0.0f},
    {"lookahead 5 ms 0 -> 0.25", lookaheadPositionToValue5ms, 0.0f, 0.25f},
    {"lookahead 5 ms back 0.125 -> 0.2", lookaheadValueToPosition5ms, 0.125f, 0.2f},
    {"lookahead 10 ms 0 -> 0.5", lookaheadPositionToValue10ms, 0.0f, 0.5f},
    {"lookahead 10 ms back 0.025 -> 0.8", lookaheadValueToPosition10ms, 0.025f, 0.8f},
    {"knee 0 -> 1", kneePositionToValue, 0.0f, 1.0f},
    {"knee 1 -> 0", kneePositionToValue, 1.0f, 0.0f},
    {"knee 0.5 -> 0.25", kneePositionToValue, 0.5f, 0.25f},
    {"knee back 1 -> 0", kneeValueToPosition, 1.0f, 0.0f},
    {"knee back 0.25 -> 0.5", kneeValueToPosition, 0.25f, 0.5f},
    {"knee back below 0 -> 1", kneeValueToPosition, -0.5f, 1.0f},
    {"gain 1 -> +36 dB", gainKnobPositionToGain, 1.0f, 63.0957344f},
    {"gain 0.2 -> -21.6 dB", gainKnobPositionToGain, 0.2f, 0.083176374f},
    {"gain 0 -> 0", gainKnobPositionToGain, 0.0f, 0.0f},
    {"gain clamps below 0", gainKnobPositionToGain, -1.0f, 0.0f},
    {"gain back 0 -> 0", gainKnobGainToPosition, 0.0f, 0.0f},
    {"gain back negative -> 0", gainKnobGainToPosition, -0.5f, 0.0f},
    {"gain back 0 dB -> 0.5", gainKnobGainToPosition, 1.0f, 0.5f},
    {"gain back above +36 dB -> 1", gainKnobGainToPosition, 1000.0f, 1.0f},
    {"meter level -60 -> -60", thresholdMeterLevelToScale, -60.0f, -60.0f},
    {"meter level 0 -> 0", thresholdMeterLevelToScale, 0.0f, 0.0f},
    // -36 dB is normalised 0.4, at knob position 0.2: 80 % down the -60..0 scale.
    {"meter level -36 -> -48", thresholdMeterLevelToScale, -36.0f, -48.0f},
    {"meter scale -48 -> -36", thresholdMeterScaleToLevel, -48.0f, -36.0f},
    {"meter scale -30 -> -18", thresholdMeterScaleToLevel, -30.0f, -18.0f},
};

TEST(ValueMapsTest, Table)
{
    // The tolerance is absolute up to a magnitude of 1 and relative above it: an expected 0.05
    // allows 2e-5, while 63.0957 allows about 1.3e-3.
    for (const Case& c : cases)
        EXPECT_NEAR(c.map(c.in), c.out, 2e-5f * std::max(1.0f, std::fabs(c.out))) << c.name;
}

TEST(ValueMapsTest, NaNIsNoCrashAndStaysInRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (Map m : {thresholdPositionToValue, thresholdValueToPosition, lookaheadPositionToValue,
                  lookaheadValueToPosition, kneeValueToPosition}) {
        const float v = m(nan);
        // Comparisons with NaN are false, so this also fails if a map passes the NaN through.
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
}

TEST(ValueMapsTest, PositionsSurviveBothDirections)
{
    // Both end points are included because the gain map leaves its dB line at 0: the zero gain
    // there has to come back as position 0.
    for (float p : {0.0f, 0.1f, 0.2f, 0.5f, 1.0f}) {
        EXPECT_NEAR(gainKnobGainToPosition(gainKnobPositionToGain(p)), p, 1e-5f) << p;
        EXPECT_NEAR(thresholdValueToPosition(thresholdPositionToValue(p)), p, 1e-6f) << p;
        EXPECT_NEAR(lookaheadValueToPosition(lookaheadPositionToValue(p)), p, 1e-6f) << p;
        EXPECT_NEAR(kneeValueToPosition(kneePositionToValue(p)), p, 1e-6f) << p;
    }
    // The 1 ms slider covers 0..0.05 of the 20 ms range with its full travel.
    for (float p : {0.0f, 0.3f, 0.9f})
        EXPECT_NEAR(lookaheadValueToPosition1ms(lookaheadPositionToValue1ms(p)), p, 1e-5f) << p;
}

TEST(ValueMapsTest, ThresholdKnobShowsItsScale)
{
    gui::test::RecordingPluginAdapter host;
    AbstractPluginParameter* threshold = host.plugin().parameter(QuellixParameters::paramThreshold);
    ASSERT_NE(threshold, nullptr);
    // Each dB mark is the normalised map result on a -60..0 range: position 0.8 gives 0.9, and -60
    // + 0.9 * 60 is -6. Changing either the breakpoints or the parameter's range breaks these
    // pairs.
    const struct
    {
        float position;
        float db;
    } marks[] = {{0.0f, -60.0f}, {0.2f, -36.0f}, {0.5f, -18.0f}, {0.8f, -6.0f}, {1.0f, 0.0f}};
    for (const auto& m : marks) {
        const float value = threshold->denormalise(thresholdPositionToValue(m.position));
        EXPECT_NEAR(value, m.db, 1e-3f) << m.position;
        // The way back starts from the dB value, so normalise has to undo denormalise before the
        // inverse map can recover the position.
        EXPECT_NEAR(thresholdValueToPosition(threshold->normalise(value)), m.position, 1e-5f) << m.position;
    }
}

} // namespace
