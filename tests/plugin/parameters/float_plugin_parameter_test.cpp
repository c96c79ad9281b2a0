/*
 * Exercises FloatPluginParameter from construction to typed input, using a recording owner that
 * logs registrations, aliases and value changes. A parameter holds one stored float; separate
 * mappings turn it into a normalised position, a plain value for listeners and a display value for
 * texts. The tests go from storing and mapping to formatting with valueText and reading back with
 * parseText. The two text tables share the Setup enum and configure(), which pair a range with a
 * unit. Where no owner behaviour is under test, parameters are built with a null owner, which
 * leaves them unregistered but usable.
 */
#include "plugin/parameters/float_plugin_parameter.h"

#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>

#include "core/release_assert.h"
#include "core/text/formatting.h"
#include "plugin/parameters/parameter_units.h"
#include "support/recording_parameter_owner.h"

using testsupport::RecordingParameterOwner;

namespace {

// Listener that keeps the received values in arrival order, so a test can check both how many
// calls came and what they carried.
struct Recorder : ValueAssignable<float>
{
    void assign(float v) override { values.push_back(v); }
    std::vector<float> values;
};

} // namespace

TEST(FloatPluginParameter, RegistersInConstructionOrder)
{
    RecordingParameterOwner owner;
    FloatPluginParameter a(&owner, "A");
    FloatPluginParameter b(&owner, "B");
    // Without an owner nothing assigns an index, so it stays at -1 while the two registered
    // parameters count up from 0.
    FloatPluginParameter alone(nullptr, "Alone");
    EXPECT_EQ(a.index(), 0);
    EXPECT_EQ(b.index(), 1);
    EXPECT_EQ(alone.index(), -1);
    EXPECT_EQ(owner.parameter(1), &b);
    EXPECT_EQ(b.shortName(), "B");
    EXPECT_TRUE(b.automatable());
    EXPECT_EQ(b.kind(), AbstractPluginParameter::Continuous);

    // The owner gets the old name together with the index of the parameter that now answers to it,
    // here 1 for b.
    b.addAlias("Old B");
    ASSERT_EQ(owner.aliases.size(), 1u);
    EXPECT_EQ(owner.aliases[0].first, "Old B");
    EXPECT_EQ(owner.aliases[0].second, 1);
}

TEST(FloatPluginParameter, SetValueClampsAndIgnoresTinyChanges)
{
    RecordingParameterOwner owner;
    FloatPluginParameter p(&owner, "Gain");
    // The third argument becomes both the default and the current value, which is why the value
    // reads 0 without a setValue call.
    p.setRange(-30.0f, 30.0f, 0.0f);
    EXPECT_EQ(p.value(), 0.0f);

    // A difference of up to and including FLT_EPSILON counts as no change: the stored value stays
    // exactly 0 and the owner hears nothing.
    p.setValue(1e-8f, 0);
    p.setValue(FLT_EPSILON, 0);
    EXPECT_EQ(p.value(), 0.0f);
    EXPECT_TRUE(owner.changes.empty());

    // 2.5 times FLT_EPSILON is above the threshold, so it is stored unrounded and reported once.
    // The second argument reaches the owner unchanged as the flags.
    p.setValue(2.5f * FLT_EPSILON, 3);
    ASSERT_EQ(owner.changes.size(), 1u);
    EXPECT_EQ(owner.changes[0].index, 0);
    EXPECT_EQ(owner.changes[0].value, 2.5f * FLT_EPSILON);
    EXPECT_EQ(owner.changes[0].flags, 3);

    p.setValue(-100.0f, 0);
    EXPECT_EQ(p.value(), -30.0f);
    p.setValue(100.0f, 0);
    EXPECT_EQ(p.value(), 30.0f);
    // NaN ends at the minimum instead of being stored. The value was 30 just before, so the move
    // to -30 is a real change and is reported as such.
    p.setValue(NAN, 0);
    EXPECT_EQ(p.value(), -30.0f);
    EXPECT_EQ(owner.changes.back().value, -30.0f);

    FloatPluginParameter alone(nullptr, "Alone");
    // No range has been set here, so this also shows that a fresh parameter accepts 0.75 without
    // clamping it.
    alone.setValue(0.75f, 0);
    EXPECT_EQ(alone.value(), 0.75f);
}

TEST(FloatPluginParameter, RangeWithDefaultOutsideIsReportedAndKept)
{
    FloatPluginParameter p(nullptr, "P");
    // The failure counter is shared beyond this test, so it is cleared here and again at the end;
    // a count left behind would upset other tests that expect 0 or 1.
    releaseAssertFailed = 0;
    p.setRange(0.0f, 1.0f, 0.5f);
    EXPECT_EQ(releaseAssertFailed.load(), 0);
    // The failed assertion writes to stderr. Capturing it lets the test look for the message, and
    // GetCapturedStderr must follow to end the capture.
    testing::internal::CaptureStderr();
    p.setRange(0.0f, 1.0f, 2.0f);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("release_assert failed"), std::string::npos);
    EXPECT_EQ(releaseAssertFailed.load(), 1);
    // The bad default is neither clamped to 1 nor dropped: default and current value both become
    // 2, outside the range just set.
    EXPECT_EQ(p.defaultValue(), 2.0f);
    EXPECT_EQ(p.value(), 2.0f);
    releaseAssertFailed = 0;
}

TEST(FloatPluginParameter, ValueChainAndNormalisation)
{
    FloatPluginParameter p(nullptr, "Mix");
    p.setRange(0.0f, 2.0f, 1.0f);
    // The position is the share of the range: (0.5 - 0) / 2 = 0.25, and back, 0.75 * 2 = 1.5.
    EXPECT_FLOAT_EQ(p.normalise(0.5f), 0.25f);
    EXPECT_FLOAT_EQ(p.denormalise(0.75f), 1.5f);

    // Plain 10 ... 30, display 100 ... 0 (reversed).
    p.setPlainRange(10.0f, 30.0f);
    // With reversed ends the display falls by 50 per unit of value: 0.5 shows 100 - 25 = 75, and
    // 25 reads back as 1.5.
    p.setDisplayRange(100.0f, 0.0f);
    EXPECT_FLOAT_EQ(p.valueToPlain(1.0f), 20.0f);
    EXPECT_FLOAT_EQ(p.plainToValue(25.0f), 1.5f);
    EXPECT_FLOAT_EQ(p.valueToDisplay(0.5f), 75.0f);
    EXPECT_FLOAT_EQ(p.displayToValue(25.0f), 1.5f);

    // Maps: plain = 2^x scaled onto 1 ... 4; display is the plain value.
    FloatPluginParameter q(nullptr, "Q");
    q.setRange(0.0f, 2.0f, 0.0f);
    // The two functions must be inverses of each other, because the second one serves the way back
    // from plain to value.
    q.setPlainMaps([](float x) { return std::exp2(x); }, [](float y) { return std::log2(y); });
    EXPECT_FLOAT_EQ(q.valueToPlain(2.0f), 4.0f);
    // The scale comes from the unmapped value range, (4 - 2) / (2 - 0) = 1, so plain results can
    // pass 4. Value 1 gives 2^1 + 2 = 4; plain 6 goes back as log2(6 - 2) = 2.
    q.setPlainRange(2.0f, 4.0f); // scale 1, offset 2: applied after the map
    EXPECT_FLOAT_EQ(q.valueToPlain(1.0f), 4.0f);
    EXPECT_FLOAT_EQ(q.plainToValue(6.0f), 2.0f);
    EXPECT_FLOAT_EQ(q.displayToValue(q.valueToDisplay(1.3f)), 1.3f);
}

TEST(FloatPluginParameter, ListenersReceivePlainValues)
{
    FloatPluginParameter p(nullptr, "P");
    p.setRange(0.0f, 1.0f, 0.0f);
    p.setPlainRange(0.0f, 100.0f);
    Recorder first;
    Recorder second;
    p.addListener(&first);
    p.addListener(&second);
    // The argument is a stored value; the conversion to plain happens before the listeners are
    // called, so 0.25 arrives as 25 at both.
    p.notifyListeners(0.25f);
    ASSERT_EQ(first.values.size(), 1u);
    EXPECT_FLOAT_EQ(first.values[0], 25.0f);
    EXPECT_EQ(second.values, first.values);
}

// The arguments are a value, the old reference and the new reference. The first call keeps the
// ratio, 2 * 8 / 4 = 4. A zero reference has no ratio, so the second adds the difference, 2 + (3 -
// 0) = 5. Both results lie inside the range, so clamping plays no part.
TEST(FloatPluginParameter, Rescale)
{
    FloatPluginParameter p(nullptr, "Level");
    p.setRange(-10.0f, 10.0f, 0.0f);
    // Proportional in the display domain: 2 relative to 4 -> 8.
    EXPECT_FLOAT_EQ(p.rescale(2.0f, 4.0f, 8.0f), 4.0f);
    // Reference shows as 0: shift by the difference.
    EXPECT_FLOAT_EQ(p.rescale(2.0f, 0.0f, 3.0f), 5.0f);
}

TEST(FloatPluginParameter, BaseOperations)
{
    FloatPluginParameter p(nullptr, "P");
    p.setRange(0.0f, 1.0f, 0.5f);
    // A float parameter takes no notice of the key: the keyed calls give the same results as the
    // plain ones, and no key has an index.
    EXPECT_EQ(p.normaliseForKey(0.25f, 7), p.normalise(0.25f));
    float out = 0.0f;
    EXPECT_TRUE(p.denormaliseForKey(0.5f, 3, out));
    EXPECT_EQ(out, 0.5f);
    EXPECT_EQ(p.indexForKey(1), -1);
    EXPECT_EQ(p.controlSurfaceKind(), 0);
    EXPECT_FALSE(p.hasValueNames());
    EXPECT_TRUE(p.isNumeric());
    // The full text would be "0.500"; the second argument limits it to three characters.
    EXPECT_EQ(p.shortValueText(0.5f, 3), "0.5");
}

// Value texts ---------------------------------------------------------------

namespace {

// Names a range and unit pair for the tables below. A new entry also needs a case in configure(),
// or the parameter would keep its initial range and no unit.
enum class Setup
{
    None,
    Decibel,
    TruePeak,
    DecibelRange,
    Ratio,
    Percent,
    Slope,
    Milliseconds,
    Seconds,
    Hz,
    ExpFreq,
    ExpFreqWithZero,
    Octaves
};

// Applies the range and unit for one table row. ParseTexts sets its own range afterwards and
// relies on the unit surviving that.
void configure(FloatPluginParameter& p, Setup setup)
{
    switch (setup)
    {
    case Setup::None: p.setRange(-1000.0f, 1000.0f, 0.0f); break;
    // The range goes down to -200 so that -180 is a legal value for the "-INF dB" row.
    case Setup::Decibel: p.setRange(-200.0f, 30.0f, 0.0f); p.setUnit(ParameterUnits::decibels()); break;
    case Setup::TruePeak: p.setRange(-20.0f, 0.0f, 0.0f); p.setUnit(ParameterUnits::truePeakDecibels()); break;
    case Setup::DecibelRange: p.setRange(0.0f, 60.0f, 0.0f); p.setUnit(ParameterUnits::decibelRange()); break;
    case Setup::Ratio: p.setRange(1.0f, 100.0f, 4.0f); p.setUnit(ParameterUnits::ratio()); break;
    case Setup::Percent: p.setRange(0.0f, 200.0f, 0.0f); p.setUnit(ParameterUnits::percent()); break;
    case Setup::Slope: p.setRange(0.0f, 96.0f, 12.0f); p.setUnit(ParameterUnits::slope()); break;
    case Setup::Milliseconds: p.setRange(0.0f, 5000.0f, 0.0f); p.setUnit(ParameterUnits::milliseconds()); break;
    case Setup::Seconds: p.setRange(0.0f, 10.0f, 0.0f); p.setUnit(ParameterUnits::seconds()); break;
    case Setup::Hz: p.setRange(10.0f, 20000.0f, 440.0f); p.setUnit(ParameterUnits::hz()); break;
    case Setup::ExpFreq:
        // Values are log2 of the frequency: 3.321928 is 10 Hz, 14.872674 is 30000 Hz and the
        // default 9.965784 is 1000 Hz.
        p.setRange(3.321928f, 14.872674f, 9.965784f);
        p.setUnit(ParameterUnits::expFreq());
        break;
    case Setup::ExpFreqWithZero:
        // The minimum lies below -5.643856, the value that shows as 0 Hz, so the table can check
        // that lower values show 0 Hz too.
        p.setRange(-6.0f, 14.0f, 0.0f);
        p.setUnit(ParameterUnits::expFreqWithZero());
        break;
    case Setup::Octaves: p.setRange(-4.0f, 4.0f, 0.0f); p.setUnit(ParameterUnits::octaves()); break;
    }
}

// The text is a std::string because the time rows take their expectation from formatTime instead
// of a literal.
struct TextCase
{
    Setup setup;
    float value;
    std::string text;
};

} // namespace

// Several rows fix details that are easy to lose. A tiny negative number shows no minus sign,
// decibels get a plus sign above zero but a decibel range does not, and percent drops decimals as
// it grows: 5.00, 50.0, 100. Time rows call formatTime with milliseconds, so 0.5 seconds is
// compared with formatTime(500).
TEST(FloatPluginParameter, ValueTexts)
{
    const TextCase cases[] = {
        {Setup::None, 0.5f, "0.500"},
        {Setup::None, -0.0001f, "0.000"},
        {Setup::Decibel, -18.0f, "-18.00 dB"},
        {Setup::Decibel, 3.5f, "+3.50 dB"},
        {Setup::Decibel, 0.0f, "0.00 dB"},
        {Setup::Decibel, -180.0f, "-INF dB"},
        {Setup::TruePeak, -1.0f, "-1.00 dBTP"},
        {Setup::DecibelRange, 12.0f, "12.00 dB"},
        {Setup::Ratio, 4.0f, "4.00:1"},
        {Setup::Ratio, 100.0f, "100.00:1"},
        {Setup::Percent, 50.0f, "50.0%"},
        {Setup::Percent, 100.0f, "100%"},
        {Setup::Percent, 5.0f, "5.00%"},
        {Setup::Slope, 12.0f, "12.0 dB/oct"},
        {Setup::Milliseconds, 200.0f, formatTime(200.0f)},
        {Setup::Milliseconds, 0.25f, formatTime(0.25f)},
        {Setup::Milliseconds, 1500.0f, formatTime(1500.0f)},
        {Setup::Seconds, 0.5f, formatTime(500.0f)},
        {Setup::Seconds, 2.0f, formatTime(2000.0f)},
        {Setup::Hz, 440.0f, "440.00 Hz"},
        {Setup::ExpFreq, 9.965784f, "1000.0 Hz"},
        {Setup::ExpFreq, std::log2(20000.0f), "20000 Hz"},
        {Setup::ExpFreqWithZero, -5.643856f, "0.000 Hz"},
        {Setup::ExpFreqWithZero, -6.0f, "0.000 Hz"},
        {Setup::Octaves, 1.0f, "12.000 semitones"},
    };
    // A fresh parameter per row keeps the unit and format of one row from leaking into the next.
    for (const TextCase& c : cases)
    {
        FloatPluginParameter p(nullptr, "P");
        configure(p, c.setup);
        EXPECT_EQ(p.valueText(c.value), c.text) << "value " << c.value;
    }
}

TEST(FloatPluginParameter, FormatterPrefixAndSeparator)
{
    FloatPluginParameter p(nullptr, "P");
    p.setRange(0.0f, 10.0f, 1.0f);
    // Sets the text alone, with no unit object behind it, so format and separator are free to be
    // set by hand.
    p.setUnitText("units");
    p.separator = std::string("_");
    p.setFormat("%.1f");
    EXPECT_EQ(p.valueText(2.0f), "2.0_units");
    // The function replaces just the number; separator and unit text are still appended. The short
    // text then cuts that whole string, so "big_units" becomes "big_u" at five characters.
    p.setFormatter([](float v) { return std::string(v > 5 ? "big" : "small"); });
    EXPECT_EQ(p.valueText(7.0f), "big_units");
    EXPECT_EQ(p.shortValueText(7.0f, 5), "big_u");
}

// Typed texts ---------------------------------------------------------------

namespace {

// One typed text with its expected result. The range and current value belong to the row because
// the rules for bare numbers depend on them.
struct ParseCase
{
    Setup setup;
    float minimum;
    float maximum;
    float current;
    const char* text;
    bool ok;
    // Expected result in stored units, such as log2 Hz for ExpFreq. Rows with ok false leave it
    // unused.
    float stored;
};

} // namespace

TEST(FloatPluginParameter, ParseTexts)
{
    const float f2000 = std::log2(2000.0f);
    const float fA4 = std::log2(440.0f);
    // C4 lies nine semitones below A4, so it is 440 * 2^(-9/12), about 261.63 Hz.
    const float fC4 = std::log2(440.0f * std::exp2(-9.0f / 12.0f));
    // Results are clamped to the row's range after conversion. "100x" is 20 * log10(100) = 40 dB,
    // stored as 30, and "150%" of 0 ... 2 is 3, stored as 2. A unit that has "%" itself wins over
    // percent of the range, so "50 %" on 0 ... 200 is 50, not 100. Cents go through semitones to
    // octaves: 50 cents is 0.5 / 12.
    const ParseCase cases[] = {
        // Decimal comma, blanks, plus sign.
        {Setup::None, 0, 10, 0, "1,5", true, 1.5f},
        {Setup::None, 0, 10, 0, "   2.25", true, 2.25f},
        {Setup::None, -10, 10, 0, "+3", true, 3.0f},
        {Setup::None, 0, 10, 0, "", false, 0},
        {Setup::None, 0, 10, 0, "abc", false, 0},
        {Setup::None, 0, 10, 0, "nan", false, 0},
        {Setup::None, 0, 10, 0, "5 dB", false, 0},
        {Setup::None, 0, 10, 0, "99", true, 10.0f},
        {Setup::None, 0, 10, 0, "1e999", false, 0}, // too large to read
        // Percent of the range.
        {Setup::None, 0, 2, 0, "50 %", true, 1.0f},
        {Setup::None, 0, 2, 0, "50%", true, 1.0f},
        {Setup::None, 0, 2, 0, "150%", true, 2.0f},
        // All-negative display range: bare numbers count as negative.
        {Setup::Decibel, -60, 0, -18, "6", true, -6.0f},
        {Setup::Decibel, -60, 0, -18, "+3", true, -3.0f},
        {Setup::Decibel, -60, 0, -18, "-70", true, -60.0f},
        {Setup::Decibel, -30, 30, 0, "6", true, 6.0f},
        // Unit suffixes without case; words after the suffix are ignored.
        {Setup::Decibel, -30, 30, 0, "12 dB and more", true, 12.0f},
        {Setup::Decibel, -30, 30, 0, "12DB", true, 12.0f},
        {Setup::Decibel, -30, 30, 0, "12 dbfs", false, 0},
        {Setup::Decibel, -30, 30, 0, "6 x", true, 15.563025f},
        {Setup::Decibel, -30, 30, 0, "2x", true, 6.0206f},
        {Setup::Decibel, -30, 30, 0, "0.5 *", true, -6.0206f},
        {Setup::Decibel, -30, 30, 0, "100x", true, 30.0f},
        {Setup::Percent, 0, 200, 0, "50 %", true, 50.0f},
        {Setup::Octaves, -4, 4, 0, "1 octave", true, 1.0f},
        {Setup::Octaves, -4, 4, 0, "6 Semitones", true, 0.5f},
        {Setup::Octaves, -4, 4, 0, "50 cents", true, 0.5f / 12.0f},
        // Frequencies: suffixes, plain numbers and note names.
        {Setup::ExpFreq, 3.321928f, 14.872674f, 10, "2 KHZ", true, f2000},
        {Setup::ExpFreq, 3.321928f, 14.872674f, 10, "2k", true, f2000},
        {Setup::ExpFreq, 3.321928f, 14.872674f, 10, "2000", true, f2000},
        {Setup::ExpFreq, 3.321928f, 14.872674f, 10, "2000 hz", true, f2000},
        {Setup::ExpFreq, 3.321928f, 14.872674f, 10, "A4", true, fA4},
        {Setup::ExpFreq, 3.321928f, 14.872674f, 10, "C4", true, fC4},
        {Setup::ExpFreq, 3.321928f, 14.872674f, 10, "H4", false, 0},
        {Setup::Hz, 10, 20000, 440, "A4", true, 440.0f},
        {Setup::Hz, 10, 20000, 440, "a", true, 440.0f},
        {Setup::Hz, 10, 20000, 440, "1.5k", true, 1500.0f},
        // Milliseconds: below the range means seconds.
        {Setup::Milliseconds, 10, 2500, 200, "0.5", true, 500.0f},
        {Setup::Milliseconds, 10, 2500, 200, "2", true, 2000.0f},
        {Setup::Milliseconds, 10, 2500, 200, "50", true, 50.0f},
        {Setup::Milliseconds, 10, 2500, 200, "1.5 sec", true, 1500.0f},
        {Setup::Milliseconds, 10, 2500, 200, "1.5 S", true, 1500.0f},
        {Setup::Milliseconds, 10, 2500, 200, "3 parsecs", false, 0},
        // ... and while the control reads seconds, small numbers too.
        {Setup::Milliseconds, 1, 5000, 2000, "3", true, 3000.0f},
        {Setup::Milliseconds, 1, 5000, 2000, "10", true, 10.0f},
        {Setup::Milliseconds, 1, 5000, 200, "3", true, 3.0f},
        // Seconds: above the range means milliseconds.
        {Setup::Seconds, 0.1f, 10, 0.5f, "200", true, 0.2f},
        {Setup::Seconds, 0.1f, 10, 0.5f, "5", true, 5.0f},
        {Setup::Seconds, 0.1f, 10, 0.5f, "300 ms", true, 0.3f},
        {Setup::Seconds, 0.001f, 10, 0.5f, "5", true, 0.005f},
        {Setup::Seconds, 0.001f, 10, 2.0f, "5", true, 5.0f},
    };
    for (const ParseCase& c : cases)
    {
        FloatPluginParameter p(nullptr, "P");
        configure(p, c.setup);
        // Replaces the range from configure() and makes c.current the current value, which the
        // time rows need to choose between seconds and milliseconds.
        p.setRange(c.minimum, c.maximum, c.current);
        // A marker outside the ranges in the table, so the failing rows can show that parseText
        // left the output untouched.
        float out = -12345.0f;
        const bool ok = p.parseText(c.text, out);
        EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
        // The tolerance is relative above 1 and absolute below it: 0.2 for a stored 2000, 0.0001
        // for a stored 0.5.
        if (c.ok)
            EXPECT_NEAR(out, c.stored, 1e-4f * std::max(1.0f, std::fabs(c.stored))) << '"' << c.text << '"';
        else
            EXPECT_EQ(out, -12345.0f) << '"' << c.text << '"';
    }
}

// The prefix is optional in typed text, and blanks before or after it are skipped. Unlike unit
// suffixes it is matched with case, so "q: 4" is left as a text that does not start with a number.
TEST(FloatPluginParameter, ParsePrefix)
{
    FloatPluginParameter q(nullptr, "Q");
    q.setRange(0.0f, 10.0f, 1.0f);
    q.prefix = std::string("Q:");
    float out = 0.0f;
    EXPECT_TRUE(q.parseText("Q: 2,5", out));
    EXPECT_FLOAT_EQ(out, 2.5f);
    EXPECT_TRUE(q.parseText("  Q:3", out));
    EXPECT_FLOAT_EQ(out, 3.0f);
    EXPECT_TRUE(q.parseText("4", out));
    EXPECT_FLOAT_EQ(out, 4.0f);
    EXPECT_FALSE(q.parseText("q: 4", out));
}

// With a unit text but no unit object, the typed word is compared with that whole text, ignoring
// case. A shortened word such as "st" is refused.
TEST(FloatPluginParameter, ParseWithoutUnitMatchesUnitText)
{
    FloatPluginParameter p(nullptr, "P");
    p.setRange(0.0f, 10.0f, 0.0f);
    p.setUnitText("Steps");
    float out = 0.0f;
    EXPECT_TRUE(p.parseText("4 steps", out));
    EXPECT_FLOAT_EQ(out, 4.0f);
    EXPECT_FALSE(p.parseText("4 st", out));
}
