/*
 * Works out linear gains from the current parameters. computeAutoGain multiplies the Auto Gain
 * estimate by wetGainCorrection and spreads the product over the channels or over the mid and side
 * of a stereo pair, while the result of displayGainCorrection is returned apart from it. Both
 * corrections are reckoned in dB and turned into a gain at the end by gainOf.
 */
#include "engine/auto_gain.h"
#include "core/maths/numeric.h"

#include "engine/parameter_values.h"
#include "engine/styles/quellix_compressor.h"

#include <algorithm>
#include <cmath>

namespace {

float gainOf(float db) { return float(std::exp(double(db) * decibelsToNepers)); }

struct Inputs
{
    explicit Inputs(const QuellixParameters& p)
        : style(int(p.styleParam.indexedValue()))
        , threshold(p.thresholdParam.value())
        , ratio(realValue(p.ratioParam))
        , knee(p.kneeParam.value())
        , range(p.rangeParam.value())
        , attack(p.attackParam.value())
        , mix(p.mixParam.value())
        , release(p.releaseParam.normalisedValue())
        , hold(p.holdParam.normalisedValue())
    {
        // The displayed ends may come in either order, so they are sorted; ttmRange needs hi above
        // lo, and with ends of 0 and 60 dB a range of 30 becomes 18.
        const float a = p.rangeParam.valueToDisplay(p.rangeParam.maxValue());
        const float b = p.rangeParam.valueToDisplay(p.rangeParam.minValue());
        hi = std::max(a, b);
        lo = std::min(a, b);
    }

    // Range rescaled to 0 .. 36 dB, as the TTM style sees it.
    float ttmRange() const { return hi > lo ? (range - lo) * 36.0f / (hi - lo) : 0.0f; }

    int style;
    float threshold, ratio, knee, range, attack, mix, release, hold, hi, lo;
};

} // namespace

float effectiveLookaheadMs(const QuellixParameters& p)
{
    const TriggerInput input = p.sideChainInputParam.indexedValue();
    const bool auditioned = p.auditionSideChainParam.indexedValue() && p.showSideChainParam.indexedValue()
                            && !p.auditionTriggeringParam.indexedValue()
                            && (input == triggerInternal || input == triggerExternal);
    if (auditioned)
        return 0.0f;
    return std::min(realValue(p.lookaheadParam),
        QuellixParameters::maxLookaheadMs(int(p.maximumLookaheadParam.indexedValue())));
}

float displayGainCorrection(const QuellixParameters& p, QuellixV1Style* const* v1)
{
    const Inputs in(p);
    if (in.style == styleUpward) {
        const float r = std::min(in.range, 36.0f);
        const float y = computeStaticCurve(-180.0f, in.threshold, in.ratio, in.knee, r, in.style, v1);
        // The floor of 0.001 keeps a range of 0 from dividing by zero. Threshold -18 with range 36
        // gives u = 0.5, and ratio 2 then gives w = 0.25, so 0.75 of the curve's lift at -180 dB
        // is applied.
        const float u = std::min(-(in.threshold / std::max(r, 0.001f)), 1.0f);
        const float v = 1.0f - u;
        const float w = v - v / in.ratio;
        return gainOf((1.0f - w) * (y + 180.0f));
    }
    if (in.style == styleTtm) {
        const float t = in.ttmRange();
        const float u = std::min(-(in.threshold / std::max(t, 0.001f)), 1.0f);
        const float w = (1.0f - u) - (1.0f - u) / in.ratio;
        // With threshold -18, scaled range 36 and ratio 4, u is 0.5, w 0.375 and B about 8.03; at
        // full mix, with attack, release and hold at 0, that gives about -8.03 dB.
        const float B = float((1.0 - 0.6 * double(u)) * double(t * 0.85f * w));
        const float P = B * ((1.0f - w) * in.attack + 1.0f);
        const float db = -((P - 0.45f * in.release * in.release * B - 0.4f * in.hold * in.hold * B) * in.mix);
        return gainOf(db);
    }
    return 1.0f;
}

float wetGainCorrection(const QuellixParameters& p, QuellixV1Style* const* v1)
{
    const Inputs in(p);
    const bool internal = p.sideChainInputParam.indexedValue() == triggerInternal;
    if (in.style == styleTtm) {
        const float t = in.ttmRange();
        const float Y = computeStaticCurve(-180.0f, in.threshold, in.ratio, in.knee, t, in.style, v1) + 180.0f;
        // A trigger other than the internal one gets the inverse of the curve's gain at -180 dB,
        // whatever the attack and mix.
        if (!internal)
            return gainOf(-Y);
        const float u = std::min(-(in.threshold / std::max(t, 0.001f)), 1.0f);
        const float w = (1.0f - u) - (1.0f - u) / in.ratio;
        return gainOf(std::sqrt(in.attack) * w * (-36.0f / in.hi * in.mix * t));
    }
    if (in.style == styleUpward && internal) {
        const float r = std::min(in.range, 36.0f);
        const float Y = computeStaticCurve(-180.0f, in.threshold, in.ratio, in.knee, r, in.style, v1) + 180.0f;
        const float u = std::min(-(in.threshold / std::max(r, 0.001f)), 1.0f);
        // Attack 0 makes w 0, and the full lift Y, scaled by mix, is applied.
        const float q = std::sqrt(in.attack) * (1.0f - u);
        const float w = q - q / in.ratio;
        return gainOf((Y - w * Y) * in.mix);
    }
    return 1.0f;
}

AutoGainSettings computeAutoGain(const QuellixParameters& p, int channelCount, QuellixV1Style* const* v1)
{
    const Inputs in(p);
    AutoGainSettings s;
    const float b = wetGainCorrection(p, v1);
    s.display = displayGainCorrection(p, v1);
    float d = 1.0f;
    if (p.autoGainParam.indexedValue())
        d = gainOf(estimateAutoGain(in.threshold, in.ratio, in.knee, in.range, in.mix, in.attack, in.style, v1));
    const float f = d * b;
    s.makeUp = f;
    // Outside a stereo pair the four pair gains stay at 1.
    if (channelCount != 2)
        return s;

    const float a = stereoLinkAmount(p);
    if (a < 0.5f) {
        s.left = s.right = f;
        return s;
    }
    const float u = 1.0f - (2.0f * a - 1.0f);
    // Glides from f at a = 0.5 (u = 1) to 1 at full linking (u = 0). With d = 2, b = 1 and a =
    // 0.75, u is 0.5 and e is 1.5, against f = 2.
    const float e = ((d - 1.0f) * u + 1.0f) / (u / b - u + 1.0f);
    const MidSideStereoLinker::StereoLinkMode mode = p.stereoLinkModeParam.indexedValue();
    const bool midProcessed = mode == MidSideStereoLinker::linkModeMid || mode == MidSideStereoLinker::linkModeSideToMid;
    s.mid = midProcessed ? f : e;
    s.side = midProcessed ? e : f;
    return s;
}
