/*
 * Adds noise to a channel in proportion to an envelope taken from that same channel. The input is
 * used twice: it passes to the mixer at unity gain, and it drives the peak hold, detector and
 * smoother whose output becomes the gain of the noise input. Properties reach the blocks through
 * propertyChanged, and link joins the smoothers of two channels.
 */
#include "engine/character/character_saturator_noise.h"

#include "core/maths/random.h"
#include "engine/character/character_saturator_blocks.h"

using character::dbGain;
using character::setBus;
using character::setUnbounded;

CharacterSaturator_NoiseFilter::CharacterSaturator_NoiseFilter(wave::Environment* environment, std::int32_t mode)
    : wave::Filter(environment)
    , mode(mode)
    , inputForwarder(environment, &inputProducer)
    , outputForwarder(environment)
    , smoother(environment, nullptr)
    , levelDetector(environment)
    , noiseMixer(environment, 2)
    , noiseSource(environment)
    , peakHold(environment, 11.0f)
{
    // The attack stays at 0.5 ms; only the release follows a property.
    setBus(smoother.attackTime, 0.0f, 1.0f, 0.0005f);
    setBus(smoother.releaseTime, 0.0f, 2.0f, releaseTime);

    levelDetector.domain = GainChangeDomain::linear;
    levelDetector.purpose = Detector::expander;
    levelDetector.kneeStyle = Detector::quadraticKnee;
    setBus(levelDetector.threshold, 0.0f, 1.0f, 0.0f);
    setBus(levelDetector.ratio, 0.0f, 101.0f, ratio);
    setBus(levelDetector.range, 0.0f, 181.0f, range);
    setBus(levelDetector.knee, 0.0f, 1.0f, 0.0f);
    setBus(levelDetector.rangeKnee, 0.0f, 1.0f, 0.0f);
    setBus(levelDetector.hysteresis, 0.0f, 1.0f, 0.0f);

    noiseMixer.operation = Mixer::Add;
    setBus(noiseMixer.input(0)->gain, 1.0f, 2.0f, 1.0f);
    setUnbounded(noiseMixer.input(1)->gain, 1.0f);

    setUnbounded(noiseSource.amplitude, dbGain(noiseLevel.get()));
    // The mask and the +1 keep the starting state between 1 and 16777216, so it is not zero even
    // when the masked bits are. Each instance draws its own state.
    noiseSource.setState(std::uint32_t(sharedRandom() & 0xFFFFFF) + 1u);

    setBus(peakHold.holdTime, 0.0f, 11.0f, holdTime);

    propertyChanged(nullptr);

    // input -> peak hold -> detector -> smoother: the noise envelope.
    peakHold.setInput(&inputForwarder);
    levelDetector.setInput(&peakHold);
    smoother.setInput(&levelDetector);
    noiseMixer.input(0)->setSource(&inputForwarder);
    noiseMixer.input(1)->setSource(&noiseSource);
    // The envelope replaces the resting gain of 1. At the default -110 dB the noise amplitude is
    // about 0.00000316, and an envelope of 0.5 halves it.
    noiseMixer.input(1)->gain.connect(&smoother);
    outputForwarder.setInput(&noiseMixer);
}

CharacterSaturator_NoiseFilter::~CharacterSaturator_NoiseFilter()
{
    // The partner must not keep pointing at our smoother.
    link(nullptr);
}

// Refreshes all five property-driven values whichever one changed; the argument is not read.
void CharacterSaturator_NoiseFilter::propertyChanged(AbstractProperty*)
{
    smoother.releaseTime.setValue(releaseTime, -1.0f);
    levelDetector.ratio.setValue(ratio, -1.0f);
    levelDetector.range.setValue(range, -1.0f);
    noiseSource.amplitude.setValue(dbGain(noiseLevel.get()), -1.0f);
    peakHold.holdTime.setValue(holdTime, -1.0f);
}

void CharacterSaturator_NoiseFilter::process(wave::Block*, wave::Block*, int count, int)
{
    setOutput(outputForwarder.pull(count));
}

// Linking the current partner again just rewrites the same pointers. With pairs A-B and C-D,
// A.link(C) frees B and D and leaves A-C.
void CharacterSaturator_NoiseFilter::link(CharacterSaturator_NoiseFilter* other)
{
    // A stage linked to itself would make its smoother its own partner, so this counts as null.
    if (other == this)
        other = nullptr;
    if (partnerStage != nullptr && partnerStage != other) {
        CharacterSaturator_NoiseFilter* old = partnerStage;
        partnerStage = nullptr;
        // The old partner is cleared only if it still points here, so that a pairing it has with
        // another stage survives.
        if (old->partnerStage == this) {
            old->partnerStage = nullptr;
            old->smoother.partner = nullptr;
        }
        smoother.partner = nullptr;
    }
    if (other == nullptr)
        return;
    // Frees the third stage first, or it would keep pointing at a smoother that no longer points
    // back. The null call returns before this point, so the recursion is one level deep.
    if (other->partnerStage != nullptr && other->partnerStage != this)
        other->link(nullptr);
    partnerStage = other;
    other->partnerStage = this;
    smoother.partner = &other->smoother;
    other->smoother.partner = &smoother;
}
