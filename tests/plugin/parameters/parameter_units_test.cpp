/*
 * Checks the shared unit objects that give a FloatPluginParameter its unit text, format,
 * separator, display mapping and parsing rules. ParameterUnits returns pointers to long-lived
 * objects, so units can be compared by address. Some tests call a unit directly, for its suffix
 * table, note names or bare number rule; others attach it with setUnit and look at the parameter.
 * Suffix factors and bare numbers work in the unit's display scale, whereas parseWord returns log2
 * of a frequency.
 */
#include "plugin/parameters/parameter_units.h"

#include <cmath>
#include <gtest/gtest.h>
#include <typeinfo>

#include "core/text/formatting.h"
#include "core/maths/static_tables.h"
#include "plugin/parameters/float_plugin_parameter.h"

TEST(ParameterUnits, TwelveUnitsInLoadOrder)
{
    const auto& all = ParameterUnits::all();
    // Compares addresses, so this also requires the accessors to return the very objects held in
    // the list, in this order.
    const std::vector<const FloatPluginParameterUnit*> expected = {
        ParameterUnits::hz(),           ParameterUnits::expFreq(),  ParameterUnits::expFreqWithZero(),
        ParameterUnits::milliseconds(), ParameterUnits::seconds(),  ParameterUnits::decibels(),
        ParameterUnits::truePeakDecibels(), ParameterUnits::decibelRange(), ParameterUnits::octaves(),
        ParameterUnits::percent(),      ParameterUnits::ratio(),    ParameterUnits::slope()};
    EXPECT_EQ(all, expected);

    // Built with the library's static tables, before any ordinary static object.
    EXPECT_TRUE(staticTables().isBuilt());
    EXPECT_GE(staticTables().find("parameterUnits"), 0);

    const char* names[] = {"Hz", "Hz", "Hz", "ms", "sec", "dB", "dBTP", "dB", "semitones", "%", ":1", "dB/oct"};
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i]->name(), names[i]) << i;

    // typeid on the dereferenced pointer gives the dynamic class. True peak decibels use the
    // general decibel class with other settings, while the decibel range has a class of its own.
    EXPECT_EQ(typeid(*ParameterUnits::hz()), typeid(HzParameterUnit));
    EXPECT_EQ(typeid(*ParameterUnits::expFreq()), typeid(ExpFreqParameterUnit));
    EXPECT_EQ(typeid(*ParameterUnits::expFreqWithZero()), typeid(ExpFreqWithZeroParameterUnit));
    EXPECT_EQ(typeid(*ParameterUnits::truePeakDecibels()), typeid(DBParameterUnit));
    EXPECT_EQ(typeid(*ParameterUnits::decibelRange()), typeid(DBRangeParameterUnit));
}

TEST(ParameterUnits, SuffixTables)
{
    // Writes a suffix table as one string, "text=factor" per entry in table order, with a "c"
    // where a converter function is present. One comparison then covers order, factors and
    // converters.
    auto suffixes = [](const FloatPluginParameterUnit* unit) {
        std::string joined;
        for (const auto& s : unit->suffixTable())
        {
            char factor[32];
            std::snprintf(factor, sizeof factor, "%g", s.factor);
            joined += s.text + "=" + factor + (s.converter ? "c" : "") + " ";
        }
        return joined;
    };
    EXPECT_EQ(suffixes(ParameterUnits::expFreq()), "Hz=1 kHz=1000 k=1000 ");
    EXPECT_EQ(suffixes(ParameterUnits::milliseconds()), "ms=1 sec=1000 s=1000 ");
    EXPECT_EQ(suffixes(ParameterUnits::seconds()), "sec=1 s=1 ms=0.001 ");
    // The entries "x" and "*" need a converter because a gain factor becomes decibels through a
    // logarithm, which no constant factor can express.
    EXPECT_EQ(suffixes(ParameterUnits::truePeakDecibels()), "dBTP=1 x=1c *=1c ");
    // Factors lead to semitones, the displayed unit, although the parameter stores octaves: an
    // octave is 12, a cent 0.01.
    EXPECT_EQ(suffixes(ParameterUnits::octaves()),
              "semitones=1 semitone=1 octaves=12 octave=12 oct=12 notes=1 note=1 cents=0.01 cent=0.01 ");
    EXPECT_EQ(suffixes(ParameterUnits::percent()), "%=1 ");
    EXPECT_EQ(suffixes(ParameterUnits::ratio()), ":1=1 ");
    EXPECT_EQ(suffixes(ParameterUnits::slope()), "dB/oct=1 ");

    float v = 3.0f;
    // Suffixes match without case, and the number is changed in place: 3 * 12 = 36. An unknown
    // suffix returns false and leaves the number as it was.
    EXPECT_TRUE(ParameterUnits::octaves()->convertSuffix("OCT", v));
    EXPECT_EQ(v, 36.0f);
    EXPECT_FALSE(ParameterUnits::octaves()->convertSuffix("bar", v));
    EXPECT_EQ(v, 36.0f);
}

TEST(ParameterUnits, SetUnitConfiguresTheParameter)
{
    FloatPluginParameter p(nullptr, "P");
    p.setRange(0.0f, 100.0f, 50.0f);
    p.setUnit(ParameterUnits::percent());
    EXPECT_EQ(p.unit(), ParameterUnits::percent());
    EXPECT_EQ(p.unitText(), "%");
    EXPECT_EQ(p.format(), "*2f");
    // The empty separator puts the sign directly behind the number, as in "20.0%"; slope below
    // keeps a blank.
    EXPECT_EQ(p.separator.get(), "");

    FloatPluginParameter r(nullptr, "R");
    r.setUnit(ParameterUnits::ratio());
    EXPECT_EQ(r.format(), "%.2f");
    EXPECT_EQ(r.separator.get(), "");

    FloatPluginParameter s(nullptr, "S");
    s.setUnit(ParameterUnits::slope());
    EXPECT_EQ(s.format(), "%.1f");
    EXPECT_EQ(s.separator.get(), " ");

    // Switching units: the new unit's text and formatting take over.
    FloatPluginParameter release(nullptr, "Release");
    release.setRange(0.0f, 100.0f, 20.0f);
    release.setUnit(ParameterUnits::milliseconds());
    EXPECT_EQ(release.valueText(20.0f), formatTime(20.0f)); // the unit formats times itself
    // The milliseconds unit brings its own time formatting. It must go when the unit is replaced,
    // or 20 would still be shown as a time.
    release.setUnit(ParameterUnits::percent());
    EXPECT_EQ(release.valueText(20.0f), "20.0%");
}

TEST(ParameterUnits, FrequencyMapsAndNotes)
{
    FloatPluginParameter f(nullptr, "Frequency");
    f.setRange(3.321928f, 14.872674f, 9.965784f);
    f.setUnit(ParameterUnits::expFreq());
    // The tolerance grows with the frequency because float precision is relative: 0.01 Hz at 1000
    // Hz, 0.3 Hz at 30000 Hz.
    for (float hz : {10.0f, 261.63f, 1000.0f, 30000.0f})
        EXPECT_NEAR(f.valueToDisplay(std::log2(hz)), hz, hz * 1e-5f);
    EXPECT_NEAR(f.displayToValue(2000.0f), std::log2(2000.0f), 1e-5f);

    float log2Hz = 0.0f;
    // The result is log2 Hz even when the plain Hz unit is asked. A#5 is note 82 with A4 at 69,
    // and +20 cents makes 82.2, so the frequency is 440 * 2^(13.2 / 12), about 943 Hz.
    EXPECT_TRUE(ParameterUnits::hz()->parseWord("A#5 +20", log2Hz));
    EXPECT_NEAR(std::exp2(log2Hz), 440.0 * std::exp2((82.2 - 69.0) / 12.0), 0.05);
    // A unit without note names refuses the word.
    EXPECT_FALSE(ParameterUnits::decibels()->parseWord("A4", log2Hz));

    // With zero: a straight line from 0 Hz (log2 0.02) to 0.125 Hz (-3).
    FloatPluginParameter z(nullptr, "Rate");
    // The range reaches below -5.643856 so that the flat part at 0 Hz can be tested as well.
    z.setRange(-8.0f, 5.0f, 0.0f);
    z.setUnit(ParameterUnits::expFreqWithZero());
    EXPECT_NEAR(z.valueToDisplay(-5.643856f), 0.0f, 1e-6f);
    EXPECT_NEAR(z.valueToDisplay(-3.0f), 0.125f, 1e-6f);
    // The slope is 0.125 / (5.643856 - 3) = 0.04727943, so this point shows 1.321928 * 0.04727943
    // = 0.0625 Hz. The way back uses the reciprocal, 21.150848.
    EXPECT_NEAR(z.valueToDisplay(-4.321928f), (-4.321928f + 5.643856f) * 0.04727943f, 1e-6f);
    EXPECT_EQ(z.valueToDisplay(-7.0f), 0.0f);
    // Above -3 the curve is the usual power of two, 2^2 = 4 Hz; both parts meet at 0.125 Hz.
    EXPECT_NEAR(z.valueToDisplay(2.0f), 4.0f, 1e-5f);
    EXPECT_NEAR(z.displayToValue(0.0f), -5.643856f, 1e-5f);
    EXPECT_NEAR(z.displayToValue(0.0625f), 0.0625f * 21.150848f - 5.643856f, 1e-5f);
    EXPECT_NEAR(z.displayToValue(1.0f), 0.0f, 1e-6f);
}

TEST(ParameterUnits, BareNumberRules)
{
    struct Case
    {
        const FloatPluginParameterUnit* unit;
        float v, current, lowest, highest, expected;
    };
    // A number is reread in the other time unit when it lies outside the range, or when the
    // current value suggests it and the result fits. At 1500 ms a typed 2 means 2000, but 3 stays
    // 3, since 3000 exceeds 2500. The limits are strict: at exactly 1000 ms or 1 second nothing is
    // reread. Decibels leave the number alone.
    const Case cases[] = {
        {ParameterUnits::milliseconds(), 0.5f, 200, 10, 2500, 500},
        {ParameterUnits::milliseconds(), 50, 200, 10, 2500, 50},
        {ParameterUnits::milliseconds(), 2, 1500, 1, 2500, 2000},
        {ParameterUnits::milliseconds(), 3, 1500, 1, 2500, 3},
        {ParameterUnits::milliseconds(), 2, 1000, 1, 2500, 2},
        {ParameterUnits::seconds(), 200, 0.5f, 0.1f, 10, 0.2f},
        {ParameterUnits::seconds(), 5, 0.5f, 0.1f, 10, 5},
        {ParameterUnits::seconds(), 5, 0.5f, 0.001f, 10, 0.005f},
        {ParameterUnits::seconds(), 5, 1.0f, 0.001f, 10, 5},
        {ParameterUnits::decibels(), 5, 0, -30, 30, 5},
    };
    for (const Case& c : cases)
    {
        // The rule changes the number in place, so it works on a copy of the constant row.
        float v = c.v;
        c.unit->adjustBareNumber(v, c.current, c.lowest, c.highest);
        EXPECT_FLOAT_EQ(v, c.expected) << c.unit->name() << " " << c.v;
    }
}
