/*
 * Defines the units a float parameter can be given and the one registry that holds them. A unit
 * acts in two ways: configure installs maps, a pattern or a formatter in the parameter, while the
 * other virtuals take part in showing and reading single values and may decline by returning false
 * or leaving the number alone. Suffix conversions all end in the display scale of the unit, not in
 * the stored one. The registry is built once, by the static-table step or by the first accessor
 * call, and the accessors hand out pointers into it.
 */
#include "plugin/parameters/parameter_units.h"

#include "core/text/formatting.h"
#include "core/maths/static_tables.h"
#include "core/text/text_utils.h"
#include "dsp/graph/value_curves.h"
#include "plugin/parameters/float_plugin_parameter.h"

// The name becomes entry 0, which name() reads with front(), so the suffix list is never empty.
FloatPluginParameterUnit::FloatPluginParameterUnit(const std::string& name)
{
    suffixes.push_back({name, 1.0f, nullptr});
}

FloatPluginParameterUnit::~FloatPluginParameterUnit() = default;

// The base versions decline: a unit that overrides none of them contributes only its name and
// suffixes.
bool FloatPluginParameterUnit::formatDisplay(float, std::string&) const { return false; }
bool FloatPluginParameterUnit::parseWord(const std::string&, float&) const { return false; }
void FloatPluginParameterUnit::configure(FloatPluginParameter&) const {}
void FloatPluginParameterUnit::adjustBareNumber(float&, float, float, float) const {}

// The typed text must equal a whole suffix, so "k" and "kHz" do not get in each other's way.
// Without a match v keeps its value.
bool FloatPluginParameterUnit::convertSuffix(const std::string& typed, float& v) const
{
    for (const Suffix& entry : suffixes)
        if (compareNoCase(entry.text, typed) == 0)
        {
            // The factor is applied before the converter: "2 kHz" gives 2 * 1000 = 2000, and "2x"
            // on a gain gives gainToDecibels(2 * 1).
            const float scaled = v * entry.factor;
            v = entry.converter ? entry.converter(scaled) : scaled;
            return true;
        }
    return false;
}

void FloatPluginParameterUnit::addSuffix(const std::string& text, float factor, Converter converter)
{
    suffixes.push_back({text, factor, converter});
}

// Frequencies ---------------------------------------------------------------

FreqParameterUnit::FreqParameterUnit(const std::string& name) : FloatPluginParameterUnit(name)
{
    addSuffix("kHz", 1000.0f);
    addSuffix("k", 1000.0f);
}

// The result is a logarithm even for the unit that stores plain Hz: 440 Hz is returned as about
// 8.78.
bool FreqParameterUnit::parseWord(const std::string& text, float& log2Display) const
{
    return parseNoteName(text, log2Display);
}

void FreqParameterUnit::configure(FloatPluginParameter& parameter) const
{
    parameter.setFormatter(formatFrequencyValue);
}

void ExpFreqParameterUnit::configure(FloatPluginParameter& parameter) const
{
    FreqParameterUnit::configure(parameter);
    // The first map leads from the stored side to the display, the second back: a plain value of
    // 10 is shown as 1024 Hz.
    parameter.setDisplayMaps(exp2Value, log2Value);
}

void ExpFreqWithZeroParameterUnit::configure(FloatPluginParameter& parameter) const
{
    // Skips the direct base class, whose display maps would only be replaced by the next call. The
    // plain logarithm has no finite value for 0 Hz, hence the separate pair of maps.
    FreqParameterUnit::configure(parameter);
    parameter.setDisplayMaps(expFreqWithZeroToHz, hzToExpFreqWithZero);
}

// Gains ---------------------------------------------------------------------

DBParameterUnitBase::DBParameterUnitBase(const std::string& name) : FloatPluginParameterUnit(name)
{
    addSuffix("x", 1.0f, gainToDecibels);
    addSuffix("*", 1.0f, gainToDecibels);
}

void DBParameterUnit::configure(FloatPluginParameter& parameter) const
{
    // A formatter receives only the display value, so the lambda supplies the other two arguments.
    parameter.setFormatter([](float display) { return formatValueSignificant(display, 2, 1); });
}

void DBRangeParameterUnit::configure(FloatPluginParameter& parameter) const
{
    parameter.setFormat("%.2f");
}

// Times ---------------------------------------------------------------------

MsParameterUnit::MsParameterUnit(const std::string& name) : FloatPluginParameterUnit(name)
{
    addSuffix("sec", 1000.0f);
    addSuffix("s", 1000.0f);
}

bool MsParameterUnit::formatDisplay(float display, std::string& out) const
{
    out = formatTime(display);
    return true;
}

// With a range of 10 ... 5000 ms, a typed 2 lies below the range and becomes 2000. While the
// control shows 1500, a typed 3 in a range of 1 ... 5000 becomes 3000, but 20 stays 20 because
// 20000 would exceed the range.
void MsParameterUnit::adjustBareNumber(float& v, float currentDisplay, float lowestDisplay, float highestDisplay) const
{
    // Too small for milliseconds, or the control already reads in seconds.
    if (v < lowestDisplay)
        v *= 1000.0f;
    else if (currentDisplay > 1000.0f && v * 1000.0f < highestDisplay)
        v *= 1000.0f;
}

SecParameterUnit::SecParameterUnit(const std::string& name) : FloatPluginParameterUnit(name)
{
    addSuffix("s", 1.0f);
    addSuffix("ms", 0.001f);
}

bool SecParameterUnit::formatDisplay(float display, std::string& out) const
{
    // formatTime takes milliseconds, hence the factor.
    out = formatTime(1000.0f * display);
    return true;
}

// The mirror image of the millisecond rule. With a range of 0.001 ... 10 s, a typed 250 lies above
// the range and becomes 0.25. While the control shows 0.5, a typed 5 becomes 0.005, but once it
// shows 1 or more, 5 stays 5 seconds.
void SecParameterUnit::adjustBareNumber(float& v, float currentDisplay, float lowestDisplay, float highestDisplay) const
{
    // Too large for seconds, or the control currently reads in milliseconds.
    if (v > highestDisplay)
        v *= 0.001f;
    else if (currentDisplay < 1.0f && v * 0.001f > lowestDisplay)
        v *= 0.001f;
}

// Others --------------------------------------------------------------------

OctavesParameterUnit::OctavesParameterUnit(const std::string& name) : FloatPluginParameterUnit(name)
{
    // Factors lead to semitones, the display scale: "2 oct" gives 24 and "50 cents" gives 0.5. The
    // plural "semitones" is the name the registry passes in, so only the singular is added.
    addSuffix("semitone", 1.0f);
    addSuffix("octaves", 12.0f);
    addSuffix("octave", 12.0f);
    addSuffix("oct", 12.0f);
    addSuffix("notes", 1.0f);
    addSuffix("note", 1.0f);
    addSuffix("cents", 0.01f);
    addSuffix("cent", 0.01f);
}

void OctavesParameterUnit::configure(FloatPluginParameter& parameter) const
{
    parameter.setDisplayMaps(octavesToSemitones, semitonesToOctaves);
}

void PercentParameterUnit::configure(FloatPluginParameter& parameter) const
{
    parameter.setFormat("*2f");
    parameter.separator = std::string();
}

void RatioParameterUnit::configure(FloatPluginParameter& parameter) const
{
    parameter.setFormat("%.2f");
    parameter.separator = std::string();
}

void SlopeParameterUnit::configure(FloatPluginParameter& parameter) const
{
    parameter.setFormat("%.1f");
}

// Registry ------------------------------------------------------------------

namespace {

// Members are built in declaration order and destroyed in reverse. Several units share the text
// "Hz" or "dB", so a unit is identified by its address and not by its name.
struct UnitRegistry
{
    HzParameterUnit hz{"Hz"};
    ExpFreqParameterUnit expFreq{"Hz"};
    ExpFreqWithZeroParameterUnit expFreqWithZero{"Hz"};
    MsParameterUnit milliseconds{"ms"};
    SecParameterUnit seconds{"sec"};
    DBParameterUnit decibels{"dB"};
    DBParameterUnit truePeakDecibels{"dBTP"};
    DBRangeParameterUnit decibelRange{"dB"};
    OctavesParameterUnit octaves{"semitones"};
    PercentParameterUnit percent{"%"};
    RatioParameterUnit ratio{":1"};
    SlopeParameterUnit slope{"dB/oct"};
    // Holds addresses of the members above, so it must list each new unit too, in the same order.
    std::vector<const FloatPluginParameterUnit*> all{&hz,       &expFreq,          &expFreqWithZero, &milliseconds,
                                                     &seconds,  &decibels,         &truePeakDecibels, &decibelRange,
                                                     &octaves,  &percent,          &ratio,           &slope};
};

// Constant-initialised, so it is reliably null even for code that runs before the dynamic
// initialisation of this file.
UnitRegistry* units = nullptr;

// Does nothing when an early registry() call has already built the units; a second registry would
// leave pointers already handed out referring to different objects.
void buildParameterUnits()
{
    if (!units)
        units = new UnitRegistry;
}

void freeParameterUnits()
{
    delete units;
    // Reset so that a later registry() call builds anew instead of using freed memory. Pointers
    // handed out earlier end with the delete.
    units = nullptr;
}

// The check takes no lock, so the first call must not run on two threads at once.
const UnitRegistry& registry()
{
    // The static-table step has normally built them before any other static
    // object; this covers a caller that runs even earlier.
    if (!units)
        buildParameterUnits();
    return *units;
}

} // namespace

QX_STATIC_TABLE(StaticTableOrder::parameterUnits, parameterUnits, buildParameterUnits, freeParameterUnits);

namespace ParameterUnits {

// The accessors below return pointers the caller must not delete; they stay valid until
// freeParameterUnits runs.
const FloatPluginParameterUnit* hz() { return &registry().hz; }
const FloatPluginParameterUnit* expFreq() { return &registry().expFreq; }
const FloatPluginParameterUnit* expFreqWithZero() { return &registry().expFreqWithZero; }
const FloatPluginParameterUnit* milliseconds() { return &registry().milliseconds; }
const FloatPluginParameterUnit* seconds() { return &registry().seconds; }
const FloatPluginParameterUnit* decibels() { return &registry().decibels; }
const FloatPluginParameterUnit* truePeakDecibels() { return &registry().truePeakDecibels; }
const FloatPluginParameterUnit* decibelRange() { return &registry().decibelRange; }
const FloatPluginParameterUnit* octaves() { return &registry().octaves; }
const FloatPluginParameterUnit* percent() { return &registry().percent; }
const FloatPluginParameterUnit* ratio() { return &registry().ratio; }
const FloatPluginParameterUnit* slope() { return &registry().slope; }
const std::vector<const FloatPluginParameterUnit*>& all() { return registry().all; }

} // namespace ParameterUnits
