/*
 * Reads presets of the current and two older formats and turns them into today's parameter values
 * in two phases. beginLoad recognises the format by its signature, saves the editor-related
 * settings and builds the table that says where each stored value goes. Old values without a
 * parameter of their own are parked in members until afterLoad converts them. For older presets
 * afterLoad renumbers the style, converts, resets what the old formats lacked and restores the
 * saved settings. These steps read and overwrite the same parameters, so their order matters.
 */
#include "engine/quellix_preset_loader.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "engine/quellix_curve_services.h"
#include "engine/quellix_plugin.h"

namespace {

// The spacing of floats just above 1. Differences up to this size count as none when a value is
// compared with its neutral 0 or 1.
constexpr float unityTolerance = 1.0f / 8388608.0f; // 2^-23

// Index of the band 2 "Shape" value in a second-version preset.
constexpr std::int32_t version2MidShapeTarget = 28;

// Shapes of the second version's mid band by their menu position.
constexpr AnalogFilterPrototype::Shape version2MidShapes[] = {
    AnalogFilterPrototype::Bell,     AnalogFilterPrototype::LowShelf, AnalogFilterPrototype::HighShelf,
    AnalogFilterPrototype::Notch,    AnalogFilterPrototype::BandPass, AnalogFilterPrototype::TiltShelf,
};

void reset(AbstractPluginParameter& p)
{
    p.setValue(p.defaultValue(), 0);
}

void reset(std::initializer_list<AbstractPluginParameter*> list)
{
    for (AbstractPluginParameter* p : list)
        reset(*p);
}

// A set may have empty slots, which are skipped.
void resetSet(PluginParameterSet& set)
{
    for (int i = 0; i < set.parameterCount(); ++i)
        if (AbstractPluginParameter* p = set.parameter(i))
            reset(*p);
}

float plain(const AbstractPluginParameter& p)
{
    return p.valueToPlain(p.value());
}

} // namespace

QuellixPresetLoader::QuellixPresetLoader(QuellixPlugin* plugin) : CustomPresetLoader(plugin), plugin(plugin)
{
    acceptedSignatures.push_back({version1Signature, 1});
    acceptedSignatures.push_back({version2Signature, 2});
}

// --- Target tables -------------------------------------------------------------------

void QuellixPresetLoader::beginLoad(std::int32_t version)
{
    QuellixPlugin& q = *plugin;
    // Taken before loading changes any parameter; restoreEditorState puts them back at the end of
    // afterLoad.
    savedAutoThreshold = q.autoThresholdParam.indexedValue();
    savedLockAutoThreshold = q.lockAutoThresholdParam.indexedValue();
    savedShowSideChain = q.showSideChainParam.indexedValue();

    if (signatureRead() == signature()) {
        origin = Origin::current;
        CustomPresetLoader::beginLoad(version);
        // The -1 stands for a preset without this entry. afterLoad then leaves the maximum
        // look-ahead as loaded, while 0 or another value sets it to off or 20 ms.
        addValueTarget(&lookaheadEnabled, -1.0f, "Lookahead Enabled");
        return;
    }
    // Older formats do not use the base class's table; theirs is built from nothing, in their own
    // order. Any signature that is neither current nor version 2 is taken as version 1.
    clearTargets();
    if (signatureRead() == version2Signature) {
        origin = Origin::version2;
        addVersion2Targets();
    } else {
        origin = Origin::version1;
        addVersion1Targets();
    }
}

// The order is the file format: a target's position decides which stored value it receives.
// convertVersion2 also reads the middle band's shape by position 28, counted from 0, so adding or
// moving a line above it would break both.
void QuellixPresetLoader::addVersion2Targets()
{
    QuellixPlugin& q = *plugin;
    EQParameterSet& low = *q.sideChainEqParams.bandSet(0);
    EQParameterSet& mid = *q.sideChainEqParams.bandSet(1);
    EQParameterSet& high = *q.sideChainEqParams.bandSet(2);
    const auto own = [this](AbstractPluginParameter& p) { addTarget(&p, p.shortName()); };

    own(q.styleParam);
    own(q.thresholdParam);
    own(q.ratioParam);
    own(q.kneeParam);
    own(q.rangeParam);
    own(q.attackParam);
    own(q.releaseParam);
    own(q.autoReleaseParam);
    own(q.lookaheadParam);
    own(q.holdParam);
    own(q.wetGainParam);
    own(q.wetPanParam);
    own(q.dryGainParam);
    own(q.dryPanParam);
    own(q.autoGainParam);
    own(q.showSideChainParam);
    own(q.sideChainInputParam);
    own(q.sideChainLevelParam);
    own(q.stereoLinkParam);
    own(q.stereoLinkModeParam);
    addTarget(&low.enabled, "Side Chain Low Enabled");
    addTarget(&low.frequency, "Side Chain Low Frequency");
    addTarget(&low.slope, "Side Chain Low Slope");
    addValueTarget(&sideChainMidAuto, 1.0f, "Side Chain Mid Auto");
    addTarget(&mid.enabled, "Side Chain Mid Enabled");
    addTarget(&mid.frequency, "Side Chain Mid Frequency");
    addTarget(&mid.gain, "Side Chain Mid Gain");
    addTarget(&mid.q, "Side Chain Mid Q");
    addTarget(&mid.shape, "Side Chain Mid Shape");
    addTarget(&high.enabled, "Side Chain High Enabled");
    addTarget(&high.frequency, "Side Chain High Frequency");
    addTarget(&high.slope, "Side Chain High Slope");
    own(q.auditionSideChainParam);
    own(q.auditionTriggeringParam);
    own(q.mixParam);
    own(q.inputLevelParam);
    own(q.inputPanParam);
    own(q.outputLevelParam);
    own(q.outputPanParam);
    own(q.bypassParam);
    own(q.oversamplingParam);
    addValueTarget(&lookaheadEnabled, 0.0f, "Lookahead Enabled");
    own(q.midiStateParam);
    own(q.meterScaleParam);
    addValueTarget(&discarded, 0.0f, "Display Enabled");
    own(q.kneeDisplayEnabledParam);
}

void QuellixPresetLoader::addVersion1Targets()
{
    QuellixPlugin& q = *plugin;
    const auto own = [this](AbstractPluginParameter& p) { addTarget(&p, p.shortName()); };
    // Parks a value in a member. The number in a member's name is its position in this list
    // counted from 0, which helps to check the order. Several positions share the discarded
    // member, which is never read.
    const auto slot = [this](float* value) { addValueTarget(value, 0.0f, std::string()); };

    own(q.styleParam);
    own(q.thresholdParam);
    own(q.ratioParam);
    own(q.kneeParam);
    own(q.attackParam);
    own(q.releaseParam);
    own(q.inputLevelParam);
    own(q.inputPanParam);
    slot(&w8);
    slot(&w9);
    slot(&w10);
    slot(&w11);
    own(q.wetGainParam);
    own(q.wetPanParam);
    own(q.dryGainParam);
    own(q.dryPanParam);
    own(q.autoGainParam);
    own(q.autoReleaseParam);
    slot(&w18);
    own(q.sideChainInputParam);
    slot(&w20);
    slot(&w21);
    own(q.auditionSideChainParam);
    slot(&w23);
    own(q.midiStateParam);
    own(q.showSideChainParam);
    slot(&discarded);
    slot(&discarded);
    slot(&discarded);
    own(q.meterScaleParam);
    slot(&discarded);
}

// --- Conversion --------------------------------------------------------------------------

void QuellixPresetLoader::afterLoad(std::int32_t)
{
    QuellixPlugin& q = *plugin;
    if (origin == Origin::current) {
        // Anything but the -1 set in beginLoad means the preset carried the old on/off entry,
        // which then overrides the maximum look-ahead.
        if (lookaheadEnabled != -1.0f)
            q.maximumLookaheadParam.setIndexedValue(
                lookaheadEnabled != 0.0f ? QuellixParameters::lookahead20ms : QuellixParameters::lookaheadOff);
        restoreEditorState();
        return;
    }

    // The older versions stored the style as its value; their menus followed
    // the enumeration.
    const int n = static_cast<int>(q.styleParam.value());
    // Has to come before the conversions, which look up time ranges and make-up gain by the
    // style's index.
    q.styleParam.setIndexedValue(static_cast<CompressorStyle>(n));

    if (origin == Origin::version1) {
        // First, so that the conversion below neither reads stale values of
        // parameters the first version lacked nor loses what it sets.
        resetVersion1Only();
        convertVersion1();
    } else {
        convertVersion2();
    }
    // Comes after the conversion and before the restore: it looks at the preset's own Show Side
    // Chain to decide whether side-chain settings survive, and restoreEditorState may replace that
    // value.
    resetForOlderVersions();
    restoreEditorState();
}

void QuellixPresetLoader::convertVersion1()
{
    QuellixPlugin& q = *plugin;
    // The old value acts as a switch: anything but 0 becomes a knee of 0, and 0 becomes 24. A
    // second run would flip the result, so this must happen once per load.
    q.kneeParam.setValue(q.kneeParam.value() != 0.0f ? 0.0f : 24.0f, 0);

    const quellixcurve::V1StyleSet styles;
    V1StyleTimes t;
    const bool haveStyle = styles.times(q.styleParam.indexedValue(), t);
    if (haveStyle) {
        // Works out the time the old knob position gave, then inverts today's minimum + span *
        // v^3. With minimum and start 0 and span 1, an old 0.5 gives 0.0625 and a new position of
        // about 0.397. The clamp keeps the cube root's input within 0 to 1, and the span must be
        // above 0 for the division. Styles without first-version times keep the stored position.
        const double a = q.attackParam.value();
        const double g = t.attackMinimum;
        const double f = t.attackSpan;
        const double time = std::clamp(a * a * a * a * (g + f - t.attackStart) + t.attackStart, g, g + f);
        q.attackParam.setValue(static_cast<float>(std::cbrt((time - g) / f)), 0);
    }

    // With Auto Release on the knob means a strength, which the old format stored separately, so
    // that value is taken over without any time conversion.
    if (q.autoReleaseParam.indexedValue()) {
        q.releaseParam.setValue(w18, 0);
    } else if (haveStyle) {
        const double r = q.releaseParam.value();
        // A cubic part up to 0.9 and a steep straight line above it. They meet without a jump,
        // since 0.9^3 * 0.68587 is 0.5, and the line reaches 1 at r = 1.
        const double scaled = r < 0.9 ? r * r * r * 0.6858710562414267 : (r - 0.9) * 5.0 + 0.5;
        const double o = t.releaseMinimum;
        const double m = t.releaseSpan;
        const double h = scaled * (o + m - t.releaseStart) + t.releaseStart;
        const double position = (std::clamp(h, o, o + m) - o) / m;
        // Maps the position in the time range to the knob with both ends fixed: 0 stays 0, and at
        // 1 the arc tangent is 1.2, which the factor brings back to 1. Halfway, 0.5 gives about
        // 0.87.
        q.releaseParam.setValue(
            static_cast<float>(std::sqrt(std::atan(position * 2.5721516221263188) * 0.8333333333333334)), 0);
    }

    if (q.showSideChainParam.indexedValue()) {
        convertVersion1SideChain();
    } else {
        // The preset had its side chain hidden, so its pans, link and filters give way to defaults
        // instead of being converted.
        reset(q.inputPanParam);
        reset(q.wetPanParam);
        reset(q.dryPanParam);
        reset(q.stereoLinkParam);
        q.sideChainEqParams.resetAll();
        reset(q.sideChainInputParam);
    }
}

void QuellixPresetLoader::convertVersion1SideChain()
{
    QuellixPlugin& q = *plugin;
    // One level replaces the old pair by their mean: -6 and 6 give 0. The difference between them
    // is handled further down through the stereo link.
    q.sideChainLevelParam.setValue((w10 + w8) * 0.5f, 0);

    EQParameterSet& low = *q.sideChainEqParams.bandSet(0);
    // The high cut sits in band 1 here, while convertVersion2 has it in band 2 with the bell
    // between. The loop gives both bands the low cut's shape, and the line after it corrects the
    // high one.
    EQParameterSet& high = *q.sideChainEqParams.bandSet(1);
    for (EQParameterSet* band : {&low, &high}) {
        band->slope.setIndexedValue(EQFilter::Slope24dB);
        band->shape.setIndexedValue(AnalogFilterPrototype::HighPass);
        reset(band->q);
        reset(band->gain);
    }
    high.shape.setIndexedValue(AnalogFilterPrototype::LowPass);
    resetSet(*q.sideChainEqParams.bandSet(2));

    // A cut at its end position, 0 for the low and 1 for the high, did nothing and is switched
    // off. The frequency is a straight line in the old position: 0.5 gives about 9.10 for the low
    // cut and 8.10 for the high.
    const bool lowOn = std::fabs(w21) > unityTolerance;
    low.enabled.setIndexedValue(lowOn);
    low.used.setIndexedValue(lowOn);
    low.frequency.setValue(w21 * 12.550746f + 2.821928f, 0);
    const bool highOn = std::fabs(w20 - 1.0f) > unityTolerance;
    high.enabled.setIndexedValue(highOn);
    high.used.setIndexedValue(highOn);
    high.frequency.setValue(w20 * 12.550746f + 1.8219281f, 0);

    const float d = w10 - w8;
    // Levels more than 6 apart become a link amount plus a mode, with the louder side choosing the
    // mode. With w8 = 0 and w10 = 12 the link is 12 / 72 + 0.5 = 0.667.
    if (w23 == 1.0f && std::fabs(d) > 6.0f) {
        q.stereoLinkParam.setValue(std::fabs(d) * 0.013888889f + 0.5f, 0);
        float x = 0.0f;
        if (d > 0.0f) {
            q.stereoLinkModeParam.setIndexedValue(
                w11 <= 0.5f ? MidSideStereoLinker::linkModeMidToSide : MidSideStereoLinker::linkModeSide);
            x = w10;
        } else {
            q.stereoLinkModeParam.setIndexedValue(
                w9 <= 0.5f ? MidSideStereoLinker::linkModeMid : MidSideStereoLinker::linkModeSideToMid);
            x = w8;
        }
        // Both levels in dB: the stored value, not the plain gain factor.
        const float p = q.sideChainLevelParam.value();
        const float s = q.stereoLinkParam.value();
        // Moves the mean towards the louder level by the link's distance from 0.5. In the example
        // above the mean is 6 and x is 12, so the level becomes about 0.333 * 6 + 6 = 8.
        q.sideChainLevelParam.setValue((2.0f * s - 1.0f) * (x - p) + p, 0);

        // Replaces automatic gain by a fixed amount: the estimate in dB is added to the wet gain's
        // display value and the automatic is turned off, so it is not applied twice. The estimate
        // uses the converted knee and attack, and the range and mix that resetVersion1Only has
        // already set.
        if (q.autoGainParam.indexedValue()) {
            q.autoGainParam.setIndexedValue(false);
            const float gain = quellixcurve::autoGain(plain(q.thresholdParam), plain(q.ratioParam),
                plain(q.kneeParam), plain(q.rangeParam), plain(q.mixParam), plain(q.attackParam),
                q.styleParam.indexedValue());
            q.wetGainParam.setValue(
                q.wetGainParam.displayToValue(q.wetGainParam.valueToDisplay(q.wetGainParam.value()) + gain), 0);
        }
    } else {
        // Two zeros give 0.5, two ones give 0. The link mode keeps the default set by
        // resetVersion1Only.
        q.stereoLinkParam.setValue(0.5f - (std::fabs(w11) + std::fabs(w9)) * 0.25f, 0);
    }

    // A pan at the input is moved to both the wet and the dry path, then cleared so that it does
    // not act twice.
    const float inputPan = plain(q.inputPanParam);
    if (w23 == 1.0f && std::fabs(inputPan) > unityTolerance) {
        q.wetPanParam.setValue(q.wetPanParam.plainToValue(plain(q.wetPanParam) + inputPan), 0);
        q.dryPanParam.setValue(q.dryPanParam.plainToValue(plain(q.dryPanParam) + inputPan), 0);
        q.inputPanParam.setValue(q.inputPanParam.plainToValue(0.0f), 0);
    }
    if (std::fabs(w23) < 1.0f) {
        const float wet = plain(q.wetGainParam);
        const float dry = plain(q.dryGainParam);
        // The output pan is the mean of both pans weighted by their gain factors: wet 1 at 0.6 and
        // dry 0.5 at 0 give 0.6 / 1.5 = 0.4. With both gains at 0 there is nothing to weigh, and
        // the division is skipped. The path pans are read here, so their reset has to follow.
        if (std::fabs(wet + dry) > unityTolerance)
            q.outputPanParam.setValue(
                q.outputPanParam.plainToValue((dry * plain(q.dryPanParam) + wet * plain(q.wetPanParam)) / (dry + wet)),
                0);
        reset(q.wetPanParam);
        reset(q.dryPanParam);
    }
}

void QuellixPresetLoader::convertVersion2()
{
    QuellixPlugin& q = *plugin;
    EQParameterSet& low = *q.sideChainEqParams.bandSet(0);
    EQParameterSet& mid = *q.sideChainEqParams.bandSet(1);
    EQParameterSet& high = *q.sideChainEqParams.bandSet(2);

    low.shape.setIndexedValue(AnalogFilterPrototype::HighPass);
    high.shape.setIndexedValue(AnalogFilterPrototype::LowPass);
    for (EQParameterSet* band : {&low, &high}) {
        // The old format has no separate entry for whether a band is in use, so its enabled switch
        // decides both.
        band->used.setIndexedValue(band->enabled.indexedValue());
        reset(band->q);
        reset(band->gain);
    }

    mid.slope.setIndexedValue(EQFilter::Slope12dB);
    if (!(sideChainMidAuto > unityTolerance)) {
        mid.used.setIndexedValue(mid.enabled.indexedValue());
        // Taken from the target table, as the stored number is a position in the old menu and not
        // an index of today's shape parameter. Rounding and the clamp keep it inside the six
        // entries: 3.4 picks entry 3, the notch.
        const float stored = targetTable()[version2MidShapeTarget].value;
        const long k = std::lround(std::clamp(stored, 0.0f, 5.0f));
        mid.shape.setIndexedValue(version2MidShapes[k]);
    } else {
        // The old automatic mid band: a bell between the low and high cuts
        // that vanishes once they are two octaves apart.
        mid.shape.setIndexedValue(AnalogFilterPrototype::Bell);
        const bool on = low.enabled.indexedValue() && high.enabled.indexedValue();
        mid.enabled.setIndexedValue(on);
        mid.used.setIndexedValue(on);
        const float lowFrequency = low.frequency.value();
        const float highFrequency = high.frequency.value();
        mid.frequency.setValue((lowFrequency + highFrequency) * 0.5f, 0);
        float a = std::max(highFrequency - lowFrequency, 0.0f);
        // If either cut has slope value 0, the square root shrinks distances above 1, so the bell
        // vanishes only at four octaves.
        if (low.slope.value() == 0.0f || high.slope.value() == 0.0f)
            a = std::sqrt(a);
        const float b = std::max(2.0f - a, 0.0f);
        // At a distance of 1, b is 1, the gain 6.25 and the Q 0.024 * 6.25^2 = 0.9375. Cuts that
        // meet or cross give the largest values, a gain of 25 and a Q of 15; the floor of 0.025
        // covers a gain near 0.
        mid.gain.setValue(b * b * 6.25f, 0);
        const float gain = mid.gain.value();
        mid.q.setValue(mid.q.displayToValue(std::max(0.024f * gain * gain, 0.025f)), 0);
    }

    q.maximumLookaheadParam.setIndexedValue(
        lookaheadEnabled != 0.0f ? QuellixParameters::lookahead20ms : QuellixParameters::lookaheadOff);
}

void QuellixPresetLoader::resetVersion1Only()
{
    QuellixPlugin& q = *plugin;
    // Hold and look-ahead get fixed values instead of their defaults, so a later change of
    // defaults does not alter how these presets load.
    q.holdParam.setValue(0.0f, 0);
    q.maximumLookaheadParam.setIndexedValue(QuellixParameters::lookaheadOff);
    q.lookaheadParam.setValue(0.0f, 0);
    reset({&q.mixParam, &q.outputLevelParam, &q.outputPanParam, &q.oversamplingParam, &q.rangeParam,
        &q.auditionTriggeringParam, &q.bypassParam, &q.stereoLinkModeParam});
}

void QuellixPresetLoader::resetForOlderVersions()
{
    QuellixPlugin& q = *plugin;
    reset({&q.autoThresholdParam, &q.lockAutoThresholdParam, &q.stereoLinkCenterParam, &q.stereoLinkSurroundsParam,
        &q.stereoLinkTopsParam, &q.stereoLinkLfeParam, &q.hostTriggerSyncParam, &q.hostTriggerOffsetParam,
        &q.hostTriggerLengthParam, &q.characterParam, &q.characterRoutingParam, &q.characterDriveParam});
    // The first three bands hold converted filters and lose only their placement and speaker
    // choice; the others are reset completely.
    for (int band = 0; band < EQParameterSetArray::bandCount; ++band) {
        EQParameterSet& set = *q.sideChainEqParams.bandSet(band);
        if (band < 3) {
            reset(set.stereoPlacement);
            reset(set.speakers);
        } else {
            resetSet(set);
        }
    }
    // A side chain hidden in the preset ends up at its defaults, including filters converted a
    // moment ago.
    if (!q.showSideChainParam.indexedValue()) {
        reset({&q.sideChainInputParam, &q.sideChainLevelParam, &q.hostTriggerSyncParam, &q.hostTriggerOffsetParam,
            &q.hostTriggerLengthParam, &q.stereoLinkParam, &q.stereoLinkModeParam, &q.stereoLinkCenterParam,
            &q.stereoLinkLfeParam, &q.auditionSideChainParam});
        q.sideChainEqParams.resetAll();
    }
}

void QuellixPresetLoader::restoreEditorState()
{
    QuellixPlugin& q = *plugin;
    // The default preset at creation and offline renders take the preset's values.
    if (q.loadingDefaultPreset() || q.processingMode() == 2)
        return;
    q.showSideChainParam.setIndexedValue(savedShowSideChain);
    q.lockAutoThresholdParam.setIndexedValue(savedLockAutoThreshold);
    // Auto Threshold is put back only under a lock that was on before the load; otherwise the
    // value left by the load stays.
    if (q.lockAutoThresholdParam.indexedValue())
        q.autoThresholdParam.setIndexedValue(savedAutoThreshold);
}
