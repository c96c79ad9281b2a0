/*
 * Defines the parameters of a compressor plug-in, with their value curves, ranges, defaults and
 * texts. Set-up takes two steps. The constructor fills in the plug-in info, lets the parameters
 * register with the owner and tells the owner which ones hold the MIDI state and the bypass;
 * init() then applies ranges, maps, units, names and help texts. The curves come in pairs, one for
 * each direction, which have to stay inverse to each other. The maximum look-ahead menu acts in
 * two places: it determines the look-ahead in samples and caps the time that the look-ahead knob
 * shows.
 */
#include "plugin/parameters/quellix_parameters.h"

#include <iterator>

#include <cmath>

#include "core/text/formatting.h"
#include "dsp/graph/value_curves.h"
#include "plugin/parameters/parameter_units.h"

namespace {

// Attack: 0 ... 1 shows 0.005 ... 250 ms on a cubic curve.
float attackToMs(float x)
{
    // The cube gives short times more of the knob's travel: position 0.5 shows only 31.25 ms. The
    // default 0.0993295 cubed is about 0.00098, times 249.995 is 0.245, plus 0.005 gives 0.25 ms.
    return 249.995f * x * x * x + 0.005f;
}
float msToAttack(float ms)
{
    // 0.0040000803 is 1 / 249.995. cbrt also takes negative arguments, so a time below 0.005 ms
    // yields a slightly negative position instead of NaN.
    return std::cbrt((ms - 0.005f) * 0.0040000803f);
}

// Release: 0 ... 1 shows 10 ... 2500 ms on a tangent curve (0.401876 is 200 ms).
float releaseToMs(float x)
{
    // 0.38877957 is 1 / tan(1.2), which makes the curve end at 2490 + 10 = 2500 ms for x = 1.
    // Positions must not run far past 1, since the tangent has its pole where 1.2 * x * x reaches
    // pi / 2, at about x = 1.14.
    return 2490.0f * 0.38877957f * std::tan(1.2f * x * x) + 10.0f;
}
float msToRelease(float ms)
{
    // Undoes releaseToMs() step by step: 0.00040160643 is 1 / 2490, 2.5721516 is tan(1.2) and
    // 0.8333333 is 1 / 1.2. A change to either function needs the matching change in the other.
    const float a = std::atan((ms - 10.0f) * 0.00040160643f * 2.5721516f) * 0.8333333f;
    // A time below 10 ms makes a negative, and its square root would be NaN, so it maps to
    // position 0.
    return a > 0.0f ? std::sqrt(a) : 0.0f;
}

// Hold: piecewise linear, 0 ... 1 of the 500 ms maximum (0, 5, 10, 40, 80, 200, 500 ms).
constexpr float holdPositions[] = {0.0f, 0.2f, 0.3f, 0.5f, 0.6f, 0.8f, 1.0f};
// Entry i here belongs to entry i of holdPositions. Both tables rise strictly, which lets
// holdCurveInverse() swap them. Position 0.4 lies halfway between 0.3 and 0.5, so it gives 0.05,
// which is 25 ms.
constexpr float holdFractions[] = {0.0f, 0.01f, 0.02f, 0.08f, 0.16f, 0.4f, 1.0f};
constexpr int holdPoints = 7;

float holdCurve(float x)
{
    // The negated comparison also catches NaN, which a test for x <= 0 would let through to the
    // table.
    if (!(x > 0.0f))
        return 0.0f;
    return interpolateLinearTable(x, holdPositions, holdFractions, holdPoints);
}
float holdCurveInverse(float y)
{
    if (!(y > 0.0f))
        return 0.0f;
    // Same table lookup with the two columns exchanged: the fraction 0.08 (40 ms) leads back to
    // position 0.5.
    return interpolateLinearTable(y, holdFractions, holdPositions, holdPoints);
}

// Ratio: the stored position 0 ... 1 runs through the ratio curve; plain 1 ... 100.
float ratioMap(float x)
{
    return ratioPositionToValue(x);
}
float ratioUnmap(float v)
{
    return ratioValueToPosition(v);
}

std::string attackNumber(float ms)
{
    // Two decimals are too coarse at the fast end, where the shortest attack is 0.005 ms, so times
    // below 0.1 ms get a third.
    return formatValue(ms, ms >= 0.1f ? "%.2f" : "%.3f");
}

// Wet, dry, input and output levels: -1 ... 1 is silence ... +36 dB.
void setUpGain(FloatPluginParameter& p, float defaultValue)
{
    // The maps form a chain: the plain map turns the stored position into a linear gain, and the
    // display map starts from that gain, not from the position.
    p.setRange(-1.0f, 1.0f, defaultValue);
    p.setPlainMaps(normalizedToGain, gainToNormalized);
    p.setDisplayMaps(gainToDecibels, decibelsToGain);
    p.setUnit(ParameterUnits::decibels());
}

void setUpDecibels(FloatPluginParameter& p, float minimum, float maximum, float defaultValue)
{
    // No maps are needed here, because the stored value is already the number of decibels.
    p.setRange(minimum, maximum, defaultValue);
    p.setUnit(ParameterUnits::decibels());
}

void setUpSwitch(IndexedPluginParameter<bool>& p, int defaultValue, const char* names)
{
    p.initBool(defaultValue);
    p.setValueNames(names);
}

template <class T>
void setUpMenu(IndexedPluginParameter<T>& p, int maximumIndex, int defaultValue, const char* names)
{
    // maximumIndex is the last valid index, one less than the number of names: the four character
    // types pass 3. The number and the name list have to change together.
    p.setRange(0, maximumIndex, defaultValue);
    p.setValueNames(names);
}

// Fourteen names for the indices 0 ... 13, in index order. Commas separate the entries, so a name
// cannot contain one.
const char* const styleNames =
    "Clean,Versatile,Smooth,Punch,Upward,TTM,Op-El,Vari-Mu,Classic,Opto,Vocal,Mastering,Bus,Pumping";

// Help texts, in the editor's words.
const char* const styleHelp =
    "Selects the compressor style. Each style has its own detector and gain computer: Clean (transparent "
    "and precise), Versatile (an all-round style), Smooth (gentle and program-dependent), Punch (keeps "
    "transients alive), Upward (lifts quiet passages instead of lowering loud ones), TTM (three-band "
    "upward and downward compression), Op-El and Vari-Mu (models of classic optical and variable-mu "
    "units), Classic, Opto, Vocal, Mastering, Bus and Pumping. Versatile, Smooth, Upward, TTM, Op-El "
    "and Vari-Mu are new in Quellix 3.";
const char* const thresholdHelp =
    "The level above which compression starts. The circular meter around the knob shows the filtered "
    "side-chain level that the detector sees.";
const char* const autoThresholdHelp =
    "Adjusts the threshold continuously to the level of the incoming audio, so that the amount of "
    "compression stays the same when the input level changes.";
const char* const lockAutoThresholdHelp =
    "Keeps the Auto Threshold setting when presets are loaded. This setting is never changed by loading "
    "presets, but it may be saved in the default setting.";
const char* const ratioHelp =
    "How strongly levels above the threshold are reduced: at 4:1 a level 4 dB above the threshold comes "
    "out 1 dB above it. 100:1 turns the compressor into a limiter.";
const char* const kneeHelp =
    "The width of the transition around the threshold. A wide knee starts compressing gently below the "
    "threshold; 0 dB gives a hard knee.";
const char* const rangeHelp = "The largest gain reduction the compressor may apply.";
const char* const attackHelp = "How fast the compressor reacts when the level rises above the threshold.";
const char* const releaseHelp =
    "How fast the compressor recovers when the level falls again. With Auto Release on, the knob sets "
    "how strongly the release follows the programme instead.";
const char* const autoReleaseHelp =
    "Derives the release time from the programme: short for transients, longer for sustained material.";
const char* const lookaheadHelp =
    "Lets the compressor see the audio this much ahead, so that it can catch transients before they "
    "pass. Limited by the Maximum Lookahead setting, which also sets the latency.";
const char* const holdHelp = "Holds the gain reduction for this long before the release starts.";
const char* const characterHelp =
    "Adds saturation: Tube gives warm, even harmonics, Diode a harder, odd-harmonic edge and Bright "
    "adds presence in the high frequencies. Off leaves the signal clean.";
const char* const characterRoutingHelp =
    "Places the character stage before the compressor (the compressor then reacts to the saturated "
    "signal) or after it (the saturation follows the compressed level).";
const char* const characterDriveHelp = "How hard the character stage is driven.";
const char* const wetHelp =
    "Level and mid/side balance of the compressed (wet) signal. The pan moves the balance between the "
    "mid and the side signal.";
const char* const dryHelp =
    "Level and mid/side balance of the unprocessed (dry) signal mixed in for parallel compression.";
const char* const autoGainHelp =
    "Makes up the level lost by compression automatically, so that switching settings does not simply "
    "change the loudness.";
const char* const showSideChainHelp = "Shows the side-chain panel with the trigger and equaliser settings.";
const char* const sideChainInputHelp =
    "Selects what triggers the compressor: the input itself (Internal), the host's side-chain input "
    "(External), a pattern synchronised to the host's tempo (Host Sync) or incoming MIDI notes (MIDI).";
const char* const sideChainLevelHelp = "Gain of the side-chain signal before the detector.";
const char* const hostTriggerSyncHelp = "The note length at which the host-synchronised trigger repeats.";
const char* const hostTriggerOffsetHelp =
    "Shifts the host-synchronised trigger in time, as a percentage of the note length.";
const char* const hostTriggerLengthHelp = "How long each host-synchronised trigger lasts.";
const char* const stereoLinkHelp =
    "The left half of the knob links the channels: at 100% all channels receive the same gain "
    "reduction. The right half goes further: in stereo it moves the compression onto the mid or the "
    "side signal as chosen by the mode (M>S and S>M trigger on one and compress the other); on "
    "surround layouts it links all speakers together.";
const char* const stereoLinkCenterHelp = "Whether the centre speaker is linked with the front pair.";
const char* const stereoLinkSurroundsHelp =
    "Whether the surround speakers take part when all speakers are linked.";
const char* const stereoLinkTopsHelp = "Whether the top (height) speakers take part when all speakers are linked.";
const char* const stereoLinkLfeHelp = "Whether the LFE channel takes part when all speakers are linked.";
const char* const auditionSideChainHelp =
    "Lets you hear the side-chain signal, after its equaliser, instead of the output.";
const char* const auditionTriggeringHelp =
    "Lets you hear the input only where the compressor is triggered, to check the side-chain settings.";
const char* const mixHelp =
    "Blends the compressed signal with the input. Above 100% the compressed signal is emphasised "
    "further.";
const char* const inputHelp = "Level and left/right balance of the input before the compressor.";
const char* const outputHelp = "Level and left/right balance of the output.";
const char* const bypassHelp = "Passes the input through unchanged, delay-compensated.";
const char* const oversamplingHelp =
    "Runs the compressor at a multiple of the sample rate for cleaner peaks and saturation, at the cost "
    "of processing power.";
const char* const maximumLookaheadHelp =
    "The longest look-ahead available. It sets the plug-in's latency whatever the Lookahead knob shows.";
const char* const meterScaleHelp = "The range shown by the level and gain reduction meters.";
const char* const kneeDisplayHelp = "Shows or hides the transfer curve display.";

} // namespace

// ---------------------------------------------------------------------------

QuellixInit::QuellixInit(GenericPluginInfo& info)
{
    // QuellixInit is a base of QuellixParameters and so is constructed before its members: the
    // info is complete by the time the first parameter registers with the owner.
    info.productName = productName;
    info.code = productCode;
    info.type = GenericPluginInfo::effect;
    info.featureFlags = featureFlags;
    info.channelLayouts = {0, 1, 2};
}

std::string LookaheadParameter::valueText(float value) const
{
    // The cap affects the text only. With the maximum at 2 ms a stored 8 ms reads as 2 ms, but the
    // parameter keeps its 8 and shows it again once the maximum allows. Without a limit parameter
    // the stored time is shown as it is.
    if (limitParameter) {
        const float limit = QuellixParameters::maxLookaheadMs(static_cast<int>(limitParameter->value()));
        if (value > limit)
            value = limit;
    }
    return FloatPluginParameter::valueText(value);
}

// ---------------------------------------------------------------------------

QuellixParameters::QuellixParameters(GenericPluginBase* owner)
    : QuellixInit(owner->info()),
      styleParam(owner, "Style"),
      thresholdParam(owner, "Threshold"),
      autoThresholdParam(owner, "Auto Threshold"),
      lockAutoThresholdParam(owner, "Lock Auto Threshold"),
      ratioParam(owner, "Ratio"),
      kneeParam(owner, "Knee"),
      rangeParam(owner, "Range"),
      attackParam(owner, "Attack"),
      releaseParam(owner, "Release"),
      autoReleaseParam(owner, "Auto Release"),
      lookaheadParam(owner, "Lookahead"),
      holdParam(owner, "Hold"),
      characterParam(owner, "Character"),
      characterRoutingParam(owner, "Character Routing"),
      characterDriveParam(owner, "Character Drive"),
      wetGainParam(owner, "Wet Gain"),
      wetPanParam(owner, "Wet Pan"),
      dryGainParam(owner, "Dry Gain"),
      dryPanParam(owner, "Dry Pan"),
      autoGainParam(owner, "Auto Gain"),
      showSideChainParam(owner, "Show Side Chain"),
      sideChainInputParam(owner, "Side Chain Input"),
      sideChainLevelParam(owner, "Side Chain Level"),
      hostTriggerSyncParam(owner, "Host Trigger Sync"),
      hostTriggerOffsetParam(owner, "Host Trigger Offset"),
      hostTriggerLengthParam(owner, "Host Trigger Length"),
      stereoLinkParam(owner, "Stereo Link"),
      stereoLinkModeParam(owner, "Stereo Link Mode"),
      stereoLinkCenterParam(owner, "Stereo Link Center"),
      stereoLinkSurroundsParam(owner, "Stereo Link Surrounds"),
      stereoLinkTopsParam(owner, "Stereo Link Tops"),
      stereoLinkLfeParam(owner, "Stereo Link LFE"),
      sideChainEqParams(owner),
      auditionSideChainParam(owner, "Audition Side Chain"),
      auditionTriggeringParam(owner, "Audition Triggering"),
      mixParam(owner, "Mix"),
      inputLevelParam(owner, "Input Level"),
      inputPanParam(owner, "Input Pan"),
      outputLevelParam(owner, "Output Level"),
      outputPanParam(owner, "Output Pan"),
      bypassParam(owner, "Bypass"),
      oversamplingParam(owner, "Oversampling"),
      maximumLookaheadParam(owner, "Maximum Lookahead"),
      midiStateParam(owner, "Midi State"),
      meterScaleParam(owner, "Meter Scale"),
      kneeDisplayEnabledParam(owner, "Knee Display Enabled"),
      showInputLevelMeterParam(owner, "Show Input Level Meter"),
      ownerPlugin(owner)
{
    // By now the parameters have registered, in the order in which the class declares them,
    // whatever the order of the list above. That order fixes the global indices, so a member
    // inserted between others shifts the indices of those after it. Ranges and defaults are still
    // missing until init() runs.
    owner->setMidiStateParameter(&midiStateParam);
    owner->setBypassParameter(&bypassParam);
    // The marked level sources are numbered from the owner's extra total: with a total of 8 they
    // are 9, 8 and 10. The order of these arguments matters, as the first one has a special role.
    const std::int32_t extra = owner->extraLevelSourceTotal();
    owner->setSourceCounts(5, 6, extra, owner->spectrumSourceTotal());
    // The first is the per-channel gain-reduction source that hosts are told about.
    owner->setMarkedLevelSources(extra + 1, extra, extra + 2);
}

QuellixParameters::~QuellixParameters() = default;

float QuellixParameters::maxLookaheadMs(int option)
{
    // An option that is not listed gets the longest time, 20 ms. lookaheadSamples() treats an
    // option outside 0 ... 5 the same way, so the two agree on bad input.
    switch (option) {
    case lookaheadOff: return 0.0f;
    case lookahead1ms: return 1.0f;
    case lookahead2ms: return 2.0f;
    case lookahead5ms: return 5.0f;
    case lookahead10ms: return 10.0f;
    default: return 20.0f;
    }
}

float QuellixParameters::releaseDisplayMap(float x)
{
    // Gives callers outside this file the same curve that init() installs on the release knob, so
    // that their times agree with the displayed ones.
    return releaseToMs(x);
}

float QuellixParameters::releaseDisplayUnmap(float ms)
{
    return msToRelease(ms);
}

std::int32_t QuellixParameters::lookaheadSamples(double sampleRate) const
{
    return lookaheadSamples(sampleRate, static_cast<int>(maximumLookaheadParam.indexedValue()));
}

std::int32_t QuellixParameters::lookaheadSamples(double sampleRate, int option)
{
    // The same times as in maxLookaheadMs(), in seconds and indexed by option. Both lists and the
    // menu names in init() must stay in step, or the displayed limit and the actual look-ahead
    // would differ.
    static constexpr double seconds[] = {0.0, 0.001, 0.002, 0.005, 0.01, 0.02};
    if (option < 0 || option > 5)
        option = 5;
    // Fractions of a sample are dropped: 1 ms at 44100 Hz is 44.1 and becomes 44, 5 ms is 220.5
    // and becomes 220.
    const double samples = std::trunc(sampleRate * seconds[option]);
    // Converting a double that does not fit into an int32 is undefined in C++, so the range is
    // tested first. Zero, negative and oversized results give 0, and so does NaN, because it fails
    // both comparisons.
    return samples > 0.0 && samples < 2147483647.0 ? static_cast<std::int32_t>(samples) : 0;
}

// Completes the parameters that the constructor merely registered. The order of the blocks has no
// influence on the indices, which are already fixed. It is meant to run once: addAlias() appends
// without looking for duplicates, so a second pass would list the aliases twice.
void QuellixParameters::init()
{
    setUpMenu(styleParam, 13, styleVersatile, styleNames);
    styleParam.setValueTable(std::vector<std::int32_t>(std::begin(styleDisplayOrder), std::end(styleDisplayOrder)));
    styleParam.setHelpText(styleHelp);

    setUpDecibels(thresholdParam, -60.0f, 0.0f, -18.0f);
    thresholdParam.setHelpText(thresholdHelp);

    setUpSwitch(autoThresholdParam, 0, "Off,On");
    autoThresholdParam.setHelpText(autoThresholdHelp);
    setUpSwitch(lockAutoThresholdParam, 0, "Off,On");
    lockAutoThresholdParam.setHelpText(lockAutoThresholdHelp);

    // The stored value is a position on the ratio curve, so the default 0.6 does not mean a ratio
    // of 0.6:1. Code that needs the ratio itself has to take the plain value.
    ratioParam.setRange(0.0f, 1.0f, 0.6f);
    ratioParam.setPlainMaps(ratioMap, ratioUnmap);
    ratioParam.setPlainRange(1.0f, 100.0f);
    ratioParam.setUnit(ParameterUnits::ratio());
    ratioParam.setHelpText(ratioHelp);

    setUpDecibels(kneeParam, 0.0f, 72.0f, 18.0f);
    kneeParam.setHelpText(kneeHelp);
    // The default equals the maximum, so the limit on gain reduction starts at its widest setting.
    setUpDecibels(rangeParam, 0.0f, 60.0f, 60.0f);
    rangeParam.setHelpText(rangeHelp);

    // The range and default are knob positions; milliseconds come in with the display maps. A new
    // default time therefore has to go through msToAttack() first: 0.25 ms gives 0.0993295.
    attackParam.setRange(0.0f, 1.0f, 0.0993295f);
    attackParam.setDisplayMaps(attackToMs, msToAttack);
    attackParam.setUnit(ParameterUnits::milliseconds());
    attackParam.setFormatter(attackNumber);
    attackParam.setHelpText(attackHelp);

    releaseParam.setRange(0.0f, 1.0f, 0.401876f);
    releaseParam.setDisplayMaps(releaseToMs, msToRelease);
    releaseParam.setUnit(ParameterUnits::milliseconds());
    releaseParam.setFormat("%.1f");
    releaseParam.setHelpText(releaseHelp);

    setUpSwitch(autoReleaseParam, 0, "Off,On");
    autoReleaseParam.setHelpText(autoReleaseHelp);

    lookaheadParam.setRange(0.0f, 20.0f, 0.0f);
    lookaheadParam.setUnit(ParameterUnits::milliseconds());
    lookaheadParam.setFormat("%.2f");
    // The range above stays 0 ... 20 ms whatever the maximum is; the limit is looked up each time
    // valueText() runs. The pointer stays valid because both parameters are members of this
    // object.
    lookaheadParam.setLimitParameter(&maximumLookaheadParam);
    lookaheadParam.setHelpText(lookaheadHelp);

    holdParam.setRange(0.0f, 1.0f, 0.0f);
    // The curve yields a fraction and the plain range scales it to milliseconds: position 0.3
    // gives 0.02, and 0.02 * 500 is 10 ms.
    holdParam.setPlainMaps(holdCurve, holdCurveInverse);
    holdParam.setPlainRange(0.0f, 500.0f);
    holdParam.setUnit(ParameterUnits::milliseconds());
    holdParam.setFormat("%.2f");
    holdParam.setHelpText(holdHelp);

    setUpMenu(characterParam, 3, characterOff, "Off,Tube,Diode,Bright");
    characterParam.setHelpText(characterHelp);
    // The default is the second entry, so the saturation follows the compressor until the user
    // changes it.
    setUpMenu(characterRoutingParam, 1, characterPostCompression, "Pre Compression,Post Compression");
    characterRoutingParam.setHelpText(characterRoutingHelp);
    setUpDecibels(characterDriveParam, -24.0f, 24.0f, 0.0f);
    characterDriveParam.setHelpText(characterDriveHelp);

    setUpGain(wetGainParam, 0.0f);
    wetGainParam.setHelpText(wetHelp);
    wetPanParam.setRange(-1.0f, 1.0f, 0.0f);
    // The same pan class serves two purposes. Here it balances mid against side, while the input
    // and output pans below use the left/right mode.
    wetPanParam.channelMode = StereoPanParameter::channelModeMidSide;
    wetPanParam.setHelpText(wetHelp);
    // -1 is the silent end of the gain range, so no dry signal is mixed in by default, whereas the
    // wet level starts at the middle position.
    setUpGain(dryGainParam, -1.0f);
    dryGainParam.setHelpText(dryHelp);
    dryPanParam.setRange(-1.0f, 1.0f, 0.0f);
    dryPanParam.channelMode = StereoPanParameter::channelModeMidSide;
    dryPanParam.setHelpText(dryHelp);

    setUpSwitch(autoGainParam, 1, "Off,On");
    autoGainParam.setHelpText(autoGainHelp);

    setUpSwitch(showSideChainParam, 0, "Off,On");
    showSideChainParam.setAutomatable(false);
    // The alias reaches the owner as a second name for this same parameter; its index and its main
    // name do not change.
    showSideChainParam.addAlias("Side Chain Expert Mode");
    showSideChainParam.setHelpText(showSideChainHelp);

    setUpMenu(sideChainInputParam, 3, triggerInternal, "Internal,External,Host Sync,MIDI");
    sideChainInputParam.setHelpText(sideChainInputHelp);

    sideChainLevelParam.setRange(-36.0f, 36.0f, 0.0f);
    // This level is stored in decibels, unlike the wet and dry gains. The plain map makes it a
    // linear gain and the display map turns that back: 6 dB becomes a gain of about 2.0 and shows
    // as 6 dB again.
    sideChainLevelParam.setPlainMaps(decibelsToGain, gainToDecibels);
    sideChainLevelParam.setDisplayMaps(gainToDecibels, decibelsToGain);
    sideChainLevelParam.setUnit(ParameterUnits::decibels());
    sideChainLevelParam.setHelpText(sideChainLevelHelp);

    setUpMenu(hostTriggerSyncParam, 4, hostTriggerQuarterNote, "Whole Note,1/2 Note,1/4 Note,1/8 Note,1/16 Note");
    hostTriggerSyncParam.setHelpText(hostTriggerSyncHelp);

    hostTriggerOffsetParam.setRange(-1.0f, 1.0f, 0.0f);
    // The plain value is 2 to the power of the stored one, so -1, 0 and 1 give 0.5, 1 and 2. The
    // display range matches these as 50, 100 and 200 percent, and equal knob steps are equal
    // factors.
    hostTriggerOffsetParam.setPlainMaps(exp2Value, log2Value);
    hostTriggerOffsetParam.setDisplayRange(50.0f, 200.0f);
    hostTriggerOffsetParam.setUnit(ParameterUnits::percent());
    hostTriggerOffsetParam.setHelpText(hostTriggerOffsetHelp);

    hostTriggerLengthParam.setRange(0.0f, 1.0f, 0.1f);
    // The plain range stops just short of both ends, although the display runs from 0 to 100
    // percent. On these linear ranges the default 0.1 shows as 10 percent and has the plain value
    // 0.005 + 0.1 * 0.99 = 0.104.
    hostTriggerLengthParam.setPlainRange(0.005f, 0.995f);
    hostTriggerLengthParam.setDisplayRange(0.0f, 100.0f);
    hostTriggerLengthParam.setUnit(ParameterUnits::percent());
    hostTriggerLengthParam.setHelpText(hostTriggerLengthHelp);

    // The default is the centre of the knob, where its left half ends with the channels fully
    // linked and the right half has not begun.
    stereoLinkParam.setRange(0.0f, 1.0f, 0.5f);
    stereoLinkParam.setHelpText(stereoLinkHelp);
    setUpMenu(stereoLinkModeParam, 3, MidSideStereoLinker::linkModeMid, "Mid,Side,M -> S,S -> M");
    stereoLinkModeParam.setHelpText(stereoLinkHelp);
    setUpSwitch(stereoLinkCenterParam, 0, "Excluded,Included");
    stereoLinkCenterParam.setHelpText(stereoLinkCenterHelp);
    setUpSwitch(stereoLinkSurroundsParam, 1, "Excluded,Included");
    stereoLinkSurroundsParam.addAlias("Stereo Link Sides");
    stereoLinkSurroundsParam.setHelpText(stereoLinkSurroundsHelp);
    setUpSwitch(stereoLinkTopsParam, 1, "Excluded,Included");
    stereoLinkTopsParam.setHelpText(stereoLinkTopsHelp);
    setUpSwitch(stereoLinkLfeParam, 0, "Excluded,Included");
    stereoLinkLfeParam.setHelpText(stereoLinkLfeHelp);
    // The link amount's texts follow the mode and the centre and LFE switches.
    stereoLinkModeParam.addListener(&stereoLinkParam.linkMode);
    // The listeners are fields of stereoLinkParam and are not owned by the switches. They live in
    // the same object as the switches, so neither side needs to detach the other during normal
    // use.
    stereoLinkCenterParam.addListener(&stereoLinkParam.centreLinked);
    stereoLinkLfeParam.addListener(&stereoLinkParam.lfeLinked);

    // The equaliser bands set themselves up through their own init(), so a change to a band's
    // ranges or texts does not belong in this function.
    sideChainEqParams.initAll();

    setUpSwitch(auditionSideChainParam, 0, "Off,On");
    auditionSideChainParam.setAutomatable(false);
    auditionSideChainParam.setHelpText(auditionSideChainHelp);
    setUpSwitch(auditionTriggeringParam, 0, "Off,On");
    auditionTriggeringParam.setAutomatable(false);
    auditionTriggeringParam.setHelpText(auditionTriggeringHelp);

    // The default 1 is the middle of the range and shows as 100 percent; the upper half, up to 2,
    // shows as 100 ... 200 percent.
    mixParam.setRange(0.0f, 2.0f, 1.0f);
    mixParam.setDisplayRange(0.0f, 200.0f);
    mixParam.setUnit(ParameterUnits::percent());
    mixParam.setFormat("*3f");
    mixParam.setHelpText(mixHelp);

    setUpGain(inputLevelParam, 0.0f);
    inputLevelParam.setHelpText(inputHelp);
    inputPanParam.setRange(-1.0f, 1.0f, 0.0f);
    inputPanParam.channelMode = StereoPanParameter::channelModeLeftRight;
    inputPanParam.setHelpText(inputHelp);
    setUpGain(outputLevelParam, 0.0f);
    outputLevelParam.setHelpText(outputHelp);
    outputPanParam.setRange(-1.0f, 1.0f, 0.0f);
    outputPanParam.channelMode = StereoPanParameter::channelModeLeftRight;
    outputPanParam.setHelpText(outputHelp);

    setUpSwitch(bypassParam, 0, "Not Bypassed,Bypassed");
    bypassParam.setHelpText(bypassHelp);

    // The index is the exponent of the factor: 0 is off, and 3 stands for 2 * 2 * 2 = 8x. The
    // maximum index 5 therefore means 32x.
    setUpMenu(oversamplingParam, 5, oversamplingOff, "Off,2x,4x,8x,16x,32x");
    oversamplingParam.setAutomatable(false);
    oversamplingParam.setHelpText(oversamplingHelp);

    // The position in this menu is the option number that maxLookaheadMs() and lookaheadSamples()
    // receive: index 3 is 5 ms. With the default Off both return 0, so the look-ahead knob reads
    // zero wherever it stands.
    setUpMenu(maximumLookaheadParam, 5, lookaheadOff,
              "Off,Maximum 1 ms,Maximum 2 ms,Maximum 5 ms,Maximum 10 ms,Maximum 20 ms");
    maximumLookaheadParam.setAutomatable(false);
    maximumLookaheadParam.setHelpText(maximumLookaheadHelp);

    // Index 0 is Enabled here, the reverse of the Off/On switches, so the default 0 leaves MIDI
    // enabled. Testing this value for non-zero answers whether it is disabled.
    setUpMenu(midiStateParam, 1, 0, "Enabled,Disabled");

    setUpMenu(meterScaleParam, 4, meterScale72dB, "9 dB,18 dB,36 dB,72 dB,90 dB");
    meterScaleParam.setAutomatable(false);
    meterScaleParam.setHelpText(meterScaleHelp);

    setUpSwitch(kneeDisplayEnabledParam, 1, "Off,On");
    kneeDisplayEnabledParam.setAutomatable(false);
    kneeDisplayEnabledParam.setHelpText(kneeDisplayHelp);

    // In this switch 1 means Enabled, in contrast to the MIDI state above, and the meter starts
    // out disabled.
    setUpSwitch(showInputLevelMeterParam, 0, "Disabled,Enabled");
    showInputLevelMeterParam.setAutomatable(false);
}
