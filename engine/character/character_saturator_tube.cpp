/*
 * Saturates one channel with a tanh curve whose drive and knee follow the bass content of the
 * signal. The main path trims, inverts, lifts the lows by 30 dB, clips, inverts back, lowers the
 * lows again and finishes with a high-pass and a high shelf. A side path takes a band around 60 Hz
 * from the lifted signal and turns it into a slow envelope, which sets the drive and decides how
 * far the knee moves from its resting value to one derived from the band itself. The constructor
 * must configure the blocks before connectBlocks hands the moving parameters to their sources.
 */
#include "engine/character/character_saturator_tube.h"
#include "core/maths/numeric.h"

#include "engine/character/character_saturator_blocks.h"

#include <cmath>

using character::setBand;
using character::setBus;
using character::setDrift;
using character::setTwoInputs;
using character::setUnbounded;
using character::unlinkEq;
using styles::pairFilters;
using styles::unpairCapacitor;

namespace {

constexpr float corner60Hz = 5.906890869140625f; // log2 60
constexpr float sub5Hz = 2.321928024291992f;     // log2 5
constexpr float restingKnee = 0.95f;
// Scales both generators. A frequency drift of 0.05 becomes 0.01 in log2 Hz, which moves 60 Hz to
// about 60.4 Hz; a drive drift of 0.2 becomes 0.04 dB.
constexpr float driftShare = 0.2f;

// Maps level linearly to dB, 22 per unit with -10 at zero: level 0 gives -10 dB or 0.316, and
// level 0.5 gives 1 dB or 1.122. The result is greater than zero, so the output trim can use its
// reciprocal.
float trimGain(float level)
{
    return float(std::exp((22.0 * double(level) - 10.0) * decibelsToNepers));
}

// A resting value plus an unbounded share of a drift.
void setDriftSum(Mixer& mixer, float share)
{
    mixer.operation = Mixer::Add;
    setBus(mixer.input(0)->gain, 1.0f, 2.0f, 1.0f);
    setUnbounded(mixer.input(1)->gain, share);
}

} // namespace

CharacterSaturator_TubeSaturation::CharacterSaturator_TubeSaturation(wave::Environment* environment,
                                                                     std::int32_t mode)
    : wave::Filter(environment)
    , mode(mode)
    , inputForwarder(environment, &inputProducer)
    , outputForwarder(environment)
    , cornerSource(environment, corner60Hz)
    , kneeSource(environment, restingKnee)
    , subSource(environment, sub5Hz)
    , envelopeEq(environment, 3, 0)
    , offsetMap(environment, 1)
    , levelCurve(environment)
    , topEq(environment, 1, EQFilter::sampleGranularity)
    , clipper(environment)
    , subEq(environment, 2, 0)
    , inverterA(environment)
    , inverterB(environment)
    , driveMap(environment)
    , blendMap(environment)
    , kneeBlender(environment)
    , envelopeScaler(environment)
    , deEmphasisEq(environment, 1, 0)
    , subMixer(environment, 2)
    , outputTrim(environment)
    , preEmphasisEq(environment, 1, 0)
    , cornerMixer(environment, 2)
    , inputTrim(environment)
    , driveDrift(environment)
    , driveMixer(environment, 2)
    , frequencyDrift(environment)
    , rectifier(environment)
    , clipperCore(environment, true)
    , fastSmoother(environment, nullptr)
    , slowSmoother(environment, nullptr)
{
    cornerSource.parameter.setRange(5.0f, 7.0f);
    kneeSource.parameter.setRange(0.0f, 2.0f);
    subSource.parameter.setRange(2.0f, 3.0f);

    setBand(envelopeEq, AnalogFilterPrototype::BandPass, 5.0f, EQFilter::Bilinear);
    setBus(envelopeEq.frequency, 5.0f, 7.0f, 5.90689087f);
    setBus(envelopeEq.gain, 0.0f, 1.0f, 0.0f);
    setBus(envelopeEq.q, 2.0f, 3.0f, 2.00000024f);

    // Moves the signed band signal into 0 .. 1 before the level curve, so silence sits in the
    // middle at 0.5 and the two polarities give different knees.
    offsetMap.inputLow = -1.0f;
    offsetMap.inputHigh = 1.0f;
    offsetMap.outputLow[0] = 0.0f;
    offsetMap.outputHigh[0] = 1.0f;
    offsetMap.configure();
    levelCurve.transform = CustomTransformFilter::exponential36;

    setBand(topEq, AnalogFilterPrototype::HighShelf, 1.0f, EQFilter::Matched);
    setBus(topEq.frequency, 13.0f, 15.0f, 13.8237648f); // 14.5 kHz
    setBus(topEq.gain, 0.0f, 1.0f, 0.43f);
    setBus(topEq.q, 0.0f, 2.0f, 0.67f);
    topEq.perSampleGain = true;

    clipper.threshold = 0.9f;

    setBand(subEq, AnalogFilterPrototype::HighPass, 2.0f, EQFilter::Bilinear);
    setUnbounded(subEq.frequency, sub5Hz);
    setBus(subEq.gain, 0.0f, 1.0f, 0.0f);
    setBus(subEq.q, 0.0f, 2.0f, 0.7071f);

    // Two inversions cancel in the main path, but what lies between them sees the flipped signal.
    // Removing only one would invert the output, and removing both would swap which polarity the
    // curve's envelope path treats as high.
    setBus(inverterA.gain, -1.0f, 0.0f, -1.0f);
    setUnbounded(inverterB.gain, -1.0f);

    // A stronger envelope lowers the drive: 0 gives -16 dB and 1 gives -18 dB.
    driveMap.inputLow = 0.0f;
    driveMap.inputHigh = 1.0f;
    driveMap.outputLow = -16.0f;
    driveMap.outputHigh = -18.0f;
    // The blender's mix runs from -1, the resting knee alone, to 1, the signal's own curve, so a
    // silent input keeps the resting knee of 0.95.
    blendMap.inputLow = 0.0f;
    blendMap.inputHigh = 1.0f;
    blendMap.outputLow = -1.0f;
    blendMap.outputHigh = 1.0f;

    kneeBlender.panningLaw = EffectMixer::Linear;
    kneeBlender.mix.setValue(-1.0f, 0.0f);
    setBus(envelopeScaler.gain, 1.0f, 2.0f, 1.0f);

    // Takes off the 30 dB that preEmphasisEq adds before the clipper; the two gains must stay
    // opposite or the lows change level.
    setBand(deEmphasisEq, AnalogFilterPrototype::LowShelf, 0.0f, EQFilter::Bilinear);
    setUnbounded(deEmphasisEq.frequency, corner60Hz);
    setUnbounded(deEmphasisEq.gain, -30.0f);
    setBus(deEmphasisEq.q, 1.0f, 2.0f, 1.0f);

    const float drift = randomDrift ? driftShare : 0.0f;
    setDriftSum(subMixer, drift);

    setUnbounded(outputTrim.gain, 1.0f / trimGain(level));

    setBand(preEmphasisEq, AnalogFilterPrototype::LowShelf, 0.0f, EQFilter::Bilinear);
    setBus(preEmphasisEq.frequency, 5.0f, 7.0f, corner60Hz);
    setBus(preEmphasisEq.gain, 30.0f, 31.0f, 30.0f);
    setBus(preEmphasisEq.q, 1.0f, 2.0f, 1.0f);

    setTwoInputs(cornerMixer, 1.0f, 2.0f, 1.0f, 0.0f, 1.0f, drift);

    setUnbounded(inputTrim.gain, trimGain(level));

    setDrift(driveDrift, RandomModulator::InterpolationMode::Linear, Polarity::Bipolar, 0.2f);

    setDriftSum(driveMixer, drift);

    setDrift(frequencyDrift, RandomModulator::InterpolationMode::Linear, Polarity::Bipolar, 0.05f);

    clipperCore.transferFunction = WaveShaper::TanHyperbolic;
    // Starting values only: connectBlocks hands the drive to driveMixer and the knee to
    // kneeBlender.
    setUnbounded(clipperCore.driveDb, -18.0f);
    setBus(clipperCore.knee, 0.0f, 3.0f, restingKnee);

    // The fast smoother jumps to each peak and lets go over 0.3 s, bridging the gaps between half
    // waves. The slow one then takes 0.8 s to rise, so a short bass hit hardly moves the drive
    // while a held note does.
    setBus(fastSmoother.attackTime, 0.0f, 1.0f, 0.0f);
    setBus(fastSmoother.releaseTime, 0.0f, 1.0f, 0.3f);
    setBus(slowSmoother.attackTime, 0.0f, 2.0f, 0.8f);
    setBus(slowSmoother.releaseTime, 0.0f, 1.0f, 0.1f);

    propertyChanged(nullptr);
    connectBlocks();
}

// Unpairs first, because the partner's bands and smoothers may hold pointers to ours.
CharacterSaturator_TubeSaturation::~CharacterSaturator_TubeSaturation()
{
    setPartner(nullptr);
}

// Both trims use one computed value, so they stay exact reciprocals. The drive and the knee blend
// are not set here, as they come from the envelope.
void CharacterSaturator_TubeSaturation::propertyChanged(AbstractProperty*)
{
    const float drift = randomDrift ? driftShare : 0.0f;
    const float trim = trimGain(level);
    cornerSource.setValue(corner60Hz, -1.0f);
    kneeSource.setValue(restingKnee, -1.0f);
    subSource.setValue(sub5Hz, -1.0f);
    inverterA.gain.setValue(-1.0f, -1.0f);
    inverterB.gain.setValue(-1.0f, -1.0f);
    deEmphasisEq.frequency.setValue(corner60Hz, -1.0f);
    deEmphasisEq.gain.setValue(-30.0f, -1.0f);
    subMixer.input(1)->gain.setValue(drift, -1.0f);
    outputTrim.gain.setValue(1.0f / trim, -1.0f);
    preEmphasisEq.gain.setValue(30.0f, -1.0f);
    cornerMixer.input(1)->gain.setValue(drift, -1.0f);
    inputTrim.gain.setValue(trim, -1.0f);
    driveMixer.input(1)->gain.setValue(drift, -1.0f);
}

// The lifted signal from preEmphasisEq branches to the clipping core and to the envelope, so the
// envelope reacts to the bass before saturation.
void CharacterSaturator_TubeSaturation::connectBlocks()
{
    // Main path; the core and the envelope read the inverted, lifted signal.
    inputTrim.setInput(&inputForwarder);
    inverterA.setInput(&inputTrim);
    preEmphasisEq.setInput(&inverterA);
    clipperCore.setInput(&preEmphasisEq);
    inverterB.setInput(&clipperCore);
    deEmphasisEq.setInput(&inverterB);
    outputTrim.setInput(&deEmphasisEq);
    subEq.setInput(&outputTrim);
    topEq.setInput(&subEq);
    outputForwarder.setInput(&topEq);

    // Drift of the two corners and the drive.
    cornerMixer.input(0)->setSource(&cornerSource);
    // One generator moves both corners, so the pre-emphasis and the high-pass shift by the same
    // fraction of an octave. The de-emphasis corner is not connected and stays at 60 Hz.
    cornerMixer.input(1)->setSource(&frequencyDrift);
    preEmphasisEq.frequency.connect(&cornerMixer);
    subMixer.input(0)->setSource(&subSource);
    subMixer.input(1)->setSource(&frequencyDrift);
    subEq.frequency.connect(&subMixer);
    // Drive is the envelope's value plus the drift: an envelope of 1 with a drift output of 0.2
    // gives -18 + 0.04 = -17.96 dB.
    driveMixer.input(0)->setSource(&driveMap);
    driveMixer.input(1)->setSource(&driveDrift);
    clipperCore.driveDb.connect(&driveMixer);

    // Envelope: drive and knee blend.
    clipper.setInput(&preEmphasisEq);
    envelopeEq.setInput(&clipper);
    rectifier.setInput(&envelopeEq);
    fastSmoother.setInput(&rectifier);
    slowSmoother.setInput(&fastSmoother);
    envelopeScaler.setInput(&slowSmoother);
    driveMap.setInput(&envelopeScaler);
    blendMap.setInput(&envelopeScaler);

    // Knee level: resting knee blended towards the signal's own curve.
    offsetMap.source = &envelopeEq;
    // Taken from the band before the rectifier, so this knee level follows the waveform itself,
    // while the blend amount follows its smoothed size.
    levelCurve.setInput(offsetMap.output(0));
    kneeBlender.setDryInput(&kneeSource);
    kneeBlender.setWetInput(&levelCurve);
    kneeBlender.mix.connect(&blendMap);
    clipperCore.knee.connect(&kneeBlender);
}

void CharacterSaturator_TubeSaturation::process(wave::Block*, wave::Block*, int count, int)
{
    setOutput(outputForwarder.pull(count));
}

void CharacterSaturator_TubeSaturation::setPartner(CharacterSaturator_TubeSaturation* other)
{
    character::Pairing::setPartner(*this, other);
}

// The envelope and top bands are paired with mode 1, the other three with mode 2.
void CharacterSaturator_TubeSaturation::linkBlocks(CharacterSaturator_TubeSaturation& other)
{
    pairFilters(envelopeEq, other.envelopeEq, 1);
    pairFilters(topEq, other.topEq, 1);
    pairFilters(subEq, other.subEq, 2);
    pairFilters(deEmphasisEq, other.deEmphasisEq, 2);
    pairFilters(preEmphasisEq, other.preEmphasisEq, 2);
    // Sets only the other channel's pointers. Pairing calls linkBlocks from both sides, and the
    // second call fills in ours.
    other.fastSmoother.partner = &fastSmoother;
    other.slowSmoother.partner = &slowSmoother;
}

// Called on one side of a split only, so the helpers used here have to deal with the partner's
// bands too; unlinkEq does so when they point back.
void CharacterSaturator_TubeSaturation::unlinkBlocks()
{
    unpairCapacitor(fastSmoother);
    unpairCapacitor(slowSmoother);
    for (EQFilter* eq : {&envelopeEq, &topEq, &subEq, &deEmphasisEq, &preEmphasisEq})
        unlinkEq(*eq);
}

// The mask gives the second generator a different seed within 0 to 32767, so drive and corners
// don't wander in step: r = 1 seeds 1 and 10923.
void CharacterSaturator_TubeSaturation::seedDrift(std::int32_t r)
{
    driveDrift.seed(r);
    frequencyDrift.seed(r ^ 0x2AAA);
}
