/*
 * Turns the detector input into a gain curve in dB that rises with level. The signal passes a
 * rectifier, a peak follower and a converter to dB into levelDetector, while floorDetector
 * receives a constant level far below any threshold. A mixer subtracts the first detector's output
 * from the second's, and envelope smoothes the difference before it reaches outputForwarder. The
 * constructor sets fixed values and smoothing ranges, then calls wire() for the connections and
 * propertyChanged() for everything that depends on user settings. For a stereo pair, pairBlocks
 * joins the matching blocks of both channels and unpairBlocks separates them.
 */
#include "engine/styles/upward_compressor.h"

#include "dsp/kernels/function_table.h"
#include "engine/styles/style_helpers.h"

#include <cmath>

namespace {

// A free function, because the base constructor needs these values before any member of
// UpwardCompressor exists.
ThirdGenerationStyle::Defaults upwardDefaults()
{
    ThirdGenerationStyle::Defaults d;
    d.attack = 0.0f;
    d.knee = 12.0f;
    d.characterProcessing = false;
    d.rangeMaximum = 36.0f;
    d.range = 0.0f;
    d.ratio = 4.0f;
    d.release = 0.3f;
    d.threshold = -6.0f;
    d.modulatorRate = 0.5363511443138123f;
    d.modulatorDepth = 0.2f;
    d.modulatorPolarity = Polarity::Unipolar;
    return d;
}

// Shared by both detectors, since their outputs cancel only if they follow the same curve. The
// limits leave room above the settings: range may reach 37 here against a rangeMaximum of 36.
void setupDetector(Detector& d)
{
    d.purpose = Detector::expander;
    d.domain = GainChangeDomain::decibels;
    d.kneeStyle = Detector::quadraticKnee;
    d.hysteresis.setSmoothedValueRange(0.0f, 1.0f);
    d.hysteresis.setValue(0.0f, 0.0f);
    d.rangeKnee.setSmoothedValueRange(0.0f, 1.0f);
    d.rangeKnee.setValue(0.0f, 0.0f);
    d.threshold.setSmoothedValueRange(-60.0f, 1.0f);
    d.ratio.setSmoothedValueRange(1.0f, 3.0f);
    d.range.setSmoothedValueRange(0.0f, 37.0f);
    d.knee.setSmoothedValueRange(0.0f, 73.0f);
}

// The release map: (0, 0), (0.8, 0.5), (1, 1), flat outside.
float releaseCurve(float r)
{
    // Written as a negated comparison so that NaN also gives 0.
    if (!(r > 0.0f))
        return 0.0f;
    if (r > 1.0f)
        return 1.0f;
    // Slope 0.625 up to the bend and 2.5 above it: 0.3 gives 0.1875, 0.9 gives 0.75.
    if (r <= 0.8f)
        return r * 0.5f / 0.8f;
    return 0.5f + (r - 0.8f) * 0.5f / (1.0f - 0.8f);
}

} // namespace

UpwardCompressor::UpwardCompressor(wave::Environment* environment)
    : ThirdGenerationStyle(environment, upwardDefaults())
    , floorSource(environment, -180.0f)
    , converter(environment)
    , envelope(environment, &sharedExpTable())
    , levelDetector(environment)
    // Curves stay 0, so the peak follower needs no exponential table.
    , peakFollower(environment, nullptr)
    , rectifier(environment)
    , floorDetector(environment)
    , differenceMixer(environment, 2)
{
    floorSource.parameter.setRange(-180.0f, -179.0f);
    floorSource.setValue(-180.0f, 0.0f);
    converter.conversion = DBConverter::linearToDecibels;

    envelope.attackTime.setSmoothedValueRange(0.0f, 1.0f);
    envelope.releaseTime.setSmoothedValueRange(0.0f, 3.0f);
    envelope.attackLevelAmount.setSmoothedValueRange(1.0f, 2.0f);
    envelope.attackLevelAmount.setValue(1.0f, 0.0f);
    envelope.attackCurve.setSmoothedValueRange(0.0f, 1.0f);
    envelope.attackCurve.setValue(0.0f, 0.0f);
    envelope.releaseLevelAmount.setSmoothedValueRange(1.0f, 2.0f);
    envelope.releaseLevelAmount.setValue(1.0f, 0.0f);
    envelope.releaseCurve.setSmoothedValueRange(0.0f, 1.0f);
    envelope.releaseCurve.setValue(0.0f, 0.0f);

    setupDetector(levelDetector);
    setupDetector(floorDetector);

    peakFollower.attackTime.setSmoothedValueRange(0.0f, 1.0f);
    peakFollower.attackTime.setValue(0.0f, 0.0f);
    peakFollower.releaseTime.setSmoothedValueRange(0.0f, 1.0f);
    peakFollower.releaseTime.setValue(0.005f, 0.0f);

    // Adding with gains of -1 and 1 forms the difference, so equal detector outputs give 0 dB.
    differenceMixer.operation = Mixer::Add;
    Mixer::Input* level = differenceMixer.input(0);
    level->gain.setSmoothedValueRange(-1.0f, 0.0f);
    level->gain.setValue(-1.0f, 0.0f);
    level->setSource(&levelDetector);
    Mixer::Input* floor = differenceMixer.input(1);
    floor->gain.setSmoothedValueRange(1.0f, 2.0f);
    floor->gain.setValue(1.0f, 0.0f);
    floor->setSource(&floorDetector);

    // Virtual calls reach this class's overrides here, which they would not do from the base
    // constructor. propertyChanged ignores its argument, so null simply means a full update.
    wire();
    propertyChanged(nullptr);
}

UpwardCompressor::~UpwardCompressor()
{
    // Done here while the blocks still exist and virtual calls still reach unpairBlocks; in the
    // base destructor neither holds.
    link(nullptr);
}

void UpwardCompressor::wire()
{
    // The stereo link acts on the detector signal itself, before rectification.
    rectifier.setInput(throughTap(&inputForwarder));
    peakFollower.setInput(&rectifier);
    converter.setInput(&peakFollower);
    levelDetector.setInput(&converter);
    // Only this detector follows thresholdMixer; floorDetector takes the plain threshold setting
    // in propertyChanged.
    levelDetector.threshold.connect(&thresholdMixer);
    floorDetector.setInput(&floorSource);
    envelope.setInput(&differenceMixer);
    outputForwarder.setInput(&envelope);
}

void UpwardCompressor::process(wave::Block* input, wave::Block* output, int count, int mode)
{
    // Both channels of a linked pair run in every block: each capacitor pair
    // runs in one pass, the two channels' recursions overlapping (the other
    // channel then finds its capacitors done). The follower goes first, as
    // the envelope reads it.
    peakFollower.runPlainWithPartner(count);
    envelope.runPlainWithPartner(count);
    ThirdGenerationStyle::process(input, output, count, mode);
}

void UpwardCompressor::propertyChanged(AbstractProperty*)
{
    applyThresholdSettings();
    floorSource.setValue(-180.0f, -1.0f);

    const float a = attack.get();
    const float r = release.get();
    // A quarter of the cube gives fine control at short times: 0.5 becomes 0.03125 and 1 becomes
    // 0.25.
    envelope.attackTime.setValue(a * a * (0.25f * a), -1.0f);
    // Runs from 0.2 to 2.5, inside the smoothing range of 0 to 3; the default 0.3 gives 2.3 *
    // 0.1875 + 0.2, about 0.63.
    envelope.releaseTime.setValue(
        static_cast<float>(2.29999995231628 * static_cast<double>(releaseCurve(r)) + 0.200000002980232), -1.0f);
    envelope.autoRelease = autoRelease.get();
    envelope.autoReleaseTime = r * r * 9.0f + 1.0f;

    // Maps ratios from 1 upwards into 1 to just under 2: 1 stays 1, 4 becomes 1.75, 100 becomes
    // 1.99. Both detectors must get the same value.
    const float detectorRatio = 2.0f - 1.0f / std::fabs(ratio.get());
    levelDetector.ratio.setValue(detectorRatio, -1.0f);
    levelDetector.range.setValue(range.get(), -1.0f);
    levelDetector.knee.setValue(knee.get(), -1.0f);
    floorDetector.threshold.setValue(threshold.get(), -1.0f);
    floorDetector.ratio.setValue(detectorRatio, -1.0f);
    floorDetector.range.setValue(range.get(), -1.0f);
    floorDetector.knee.setValue(knee.get(), -1.0f);
}

void UpwardCompressor::pairBlocks(ThirdGenerationStyle& other)
{
    // Unchecked cast: other must be an UpwardCompressor.
    auto& o = static_cast<UpwardCompressor&>(other);
    styles::pairCapacitors(envelope, o.envelope);
    styles::pairCapacitors(peakFollower, o.peakFollower);
    converter.link(&o.converter);
    levelDetector.link(&o.levelDetector);
    floorDetector.link(&o.floorDetector);
}

void UpwardCompressor::unpairBlocks(ThirdGenerationStyle& other)
{
    auto& o = static_cast<UpwardCompressor&>(other);
    // unpairCapacitor takes a single capacitor, so those of both channels are listed.
    for (Capacitor* c : {&envelope, &peakFollower, &o.envelope, &o.peakFollower})
        styles::unpairCapacitor(*c);
    converter.link(nullptr);
    levelDetector.link(nullptr);
    floorDetector.link(nullptr);
}
