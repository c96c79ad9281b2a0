#pragma once
// What the plug-in object and its preset loader need of the compressor: the
// static transfer curve, the automatic make-up gain estimate and the time
// ranges of the three first-version styles (Clean, Classic, Opto).
#include <cstdint>

// Seconds; a knob value v gives minimum + span * v^3 for attack.
struct V1StyleTimes
{
    double attackMinimum = 0.0;
    double attackStart = 0.0;
    double attackSpan = 0.0;
    double releaseMinimum = 0.0;
    double releaseStart = 0.0;
    double releaseSpan = 0.0;
};

namespace quellixcurve {

// The curve of one style (a CompressorStyle value) with the module's
// first-version style objects.
float staticCurve(float inputDb, float thresholdDb, float ratio, float kneeDb, float rangeDb, std::int32_t style);

// Make-up gain in dB; mix 0 ... 2 and attack 0 ... 1 as the parameters' plain values.
float autoGain(float thresholdDb, float ratio, float kneeDb, float rangeDb, float mix, float attack,
    std::int32_t style);

// A set of first-version style objects of its own, made and destroyed with it.
class V1StyleSet
{
public:
    V1StyleSet();
    ~V1StyleSet();
    V1StyleSet(const V1StyleSet&) = delete;
    V1StyleSet& operator=(const V1StyleSet&) = delete;

    // The time ranges of style value 0 ... 2; false for any other style.
    bool times(std::int32_t style, V1StyleTimes& out) const;

private:
    V1StyleTimes styles[3];
};

} // namespace quellixcurve
