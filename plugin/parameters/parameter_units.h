#pragma once
// Units give a FloatPluginParameter its unit text, the suffixes a user may
// type after a number and, where needed, their own way of showing, reading
// and mapping display values. They are process-wide, built when the library
// loads, shared by every parameter and never owned by one.
#include <string>
#include <vector>

class FloatPluginParameter;

class FloatPluginParameterUnit
{
public:
    using Converter = float (*)(float);

    struct Suffix
    {
        std::string text;
        float factor = 1.0f;
        Converter converter = nullptr; // null: identity
    };

    // The name is the first suffix (factor 1, identity).
    explicit FloatPluginParameterUnit(const std::string& name);
    virtual ~FloatPluginParameterUnit();

    FloatPluginParameterUnit(const FloatPluginParameterUnit&) = delete;
    FloatPluginParameterUnit& operator=(const FloatPluginParameterUnit&) = delete;

    // True when the unit wrote the whole text itself.
    virtual bool formatDisplay(float display, std::string& out) const;
    // Reads a word (a note name) as the base-2 logarithm of a display value.
    virtual bool parseWord(const std::string& text, float& log2Display) const;
    // Called once by setUnit: sets the parameter's maps, pattern, formatter.
    virtual void configure(FloatPluginParameter& parameter) const;
    // May rewrite a number typed without suffix.
    virtual void adjustBareNumber(float& v, float currentDisplay, float lowestDisplay, float highestDisplay) const;

    const std::string& name() const { return suffixes.front().text; }
    const std::vector<Suffix>& suffixTable() const { return suffixes; }
    // The first suffix equal to the typed one regardless of case converts v.
    bool convertSuffix(const std::string& typed, float& v) const;

protected:
    void addSuffix(const std::string& text, float factor, Converter converter = nullptr);

private:
    std::vector<Suffix> suffixes;
};

class FreqParameterUnit : public FloatPluginParameterUnit
{
public:
    explicit FreqParameterUnit(const std::string& name);
    bool parseWord(const std::string& text, float& log2Display) const override;
    void configure(FloatPluginParameter& parameter) const override;
};

// Stored and shown in Hz.
class HzParameterUnit : public FreqParameterUnit
{
public:
    using FreqParameterUnit::FreqParameterUnit;
};

// Stored as log2 Hz, shown in Hz.
class ExpFreqParameterUnit : public FreqParameterUnit
{
public:
    using FreqParameterUnit::FreqParameterUnit;
    void configure(FloatPluginParameter& parameter) const override;
};

// log2 Hz extended by a straight segment down to a true 0 Hz.
class ExpFreqWithZeroParameterUnit : public ExpFreqParameterUnit
{
public:
    using ExpFreqParameterUnit::ExpFreqParameterUnit;
    void configure(FloatPluginParameter& parameter) const override;
};

// Gains may also be typed as factors ("2x").
class DBParameterUnitBase : public FloatPluginParameterUnit
{
public:
    explicit DBParameterUnitBase(const std::string& name);
};

class DBParameterUnit : public DBParameterUnitBase
{
public:
    using DBParameterUnitBase::DBParameterUnitBase;
    void configure(FloatPluginParameter& parameter) const override;
};

class DBRangeParameterUnit : public DBParameterUnitBase
{
public:
    using DBParameterUnitBase::DBParameterUnitBase;
    void configure(FloatPluginParameter& parameter) const override;
};

class MsParameterUnit : public FloatPluginParameterUnit
{
public:
    explicit MsParameterUnit(const std::string& name);
    bool formatDisplay(float display, std::string& out) const override;
    void adjustBareNumber(float& v, float currentDisplay, float lowestDisplay, float highestDisplay) const override;
};

class SecParameterUnit : public FloatPluginParameterUnit
{
public:
    explicit SecParameterUnit(const std::string& name);
    bool formatDisplay(float display, std::string& out) const override;
    void adjustBareNumber(float& v, float currentDisplay, float lowestDisplay, float highestDisplay) const override;
};

// Stored in octaves, shown in semitones.
class OctavesParameterUnit : public FloatPluginParameterUnit
{
public:
    explicit OctavesParameterUnit(const std::string& name);
    void configure(FloatPluginParameter& parameter) const override;
};

class PercentParameterUnit : public FloatPluginParameterUnit
{
public:
    using FloatPluginParameterUnit::FloatPluginParameterUnit;
    void configure(FloatPluginParameter& parameter) const override;
};

class RatioParameterUnit : public FloatPluginParameterUnit
{
public:
    using FloatPluginParameterUnit::FloatPluginParameterUnit;
    void configure(FloatPluginParameter& parameter) const override;
};

class SlopeParameterUnit : public FloatPluginParameterUnit
{
public:
    using FloatPluginParameterUnit::FloatPluginParameterUnit;
    void configure(FloatPluginParameter& parameter) const override;
};

// The process-wide units, built in this order when the library loads and
// destroyed in reverse order when it unloads.
namespace ParameterUnits {

const FloatPluginParameterUnit* hz();               // "Hz"
const FloatPluginParameterUnit* expFreq();          // "Hz", stored log2 Hz
const FloatPluginParameterUnit* expFreqWithZero();  // "Hz", log2 Hz down to 0 Hz
const FloatPluginParameterUnit* milliseconds();     // "ms"
const FloatPluginParameterUnit* seconds();          // "sec"
const FloatPluginParameterUnit* decibels();         // "dB"
const FloatPluginParameterUnit* truePeakDecibels(); // "dBTP"
const FloatPluginParameterUnit* decibelRange();     // "dB", "%.2f" without sign
const FloatPluginParameterUnit* octaves();          // "semitones"
const FloatPluginParameterUnit* percent();          // "%"
const FloatPluginParameterUnit* ratio();            // ":1"
const FloatPluginParameterUnit* slope();            // "dB/oct"

// All twelve in load order.
const std::vector<const FloatPluginParameterUnit*>& all();

} // namespace ParameterUnits
