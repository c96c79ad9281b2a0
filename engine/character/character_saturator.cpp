/*
 * Wires a fixed graph of inner blocks once, in the constructor, and afterwards only changes
 * settings on it. The input runs through noise and drive into three saturation types, each with
 * its own return gain; the router selects one and the mixer blends it with the untouched input.
 * Nothing is pushed: process pulls the end of the graph, which draws the rest. One drive source
 * feeds both the drive stage and, inverted, the returns, so the two gains cancel even while the
 * drive is moving.
 */
#include "engine/character/character_saturator.h"
#include "core/maths/numeric.h"

#include "engine/character/character_saturator_blocks.h"

#include <algorithm>
#include <cmath>

using character::setUnbounded;

namespace {

// 10^((d + 12) / 20) for a drive d in dB.
float driveGainFor(float driveDb)
{
    // The offset is added after the clamp, so the result spans -12 to +36 dB. A drive of 0 gives
    // about 3.98, and -12 gives exactly unity in theory.
    const double d = std::clamp(double(driveDb), -24.0, 24.0);
    return float(std::exp((d + double(CharacterSaturator::driveOffset)) * decibelsToNepers));
}

} // namespace

const char* characterModeName(CharacterMode mode)
{
    // Values outside the known modes also read as "Off".
    switch (mode) {
    case characterTube:
        return "Tube";
    case characterDiode:
        return "Diode";
    case characterBright:
        return "Bright";
    default:
        return "Off";
    }
}

CharacterSaturator::CharacterSaturator(wave::Environment* environment, std::int32_t mode)
    : wave::Filter(environment)
    , mode(mode)
    , inputForwarder(environment, &inputProducer)
    , outputForwarder(environment)
    , driveSource(environment, 1.0f)
    , brightType(environment, mode)
    , router(environment, 4)
    , brightReturn(environment)
    , diodeReturn(environment)
    , diodeType(environment, mode)
    , wetDryMixer(environment)
    , noiseStage(environment, mode)
    , gainInverter(environment)
    , driveStage(environment)
    , tubeReturn(environment)
    , tubeType(environment, mode)
{
    setUnbounded(brightReturn.gain, 1.0f);
    setUnbounded(diodeReturn.gain, 1.0f);
    setUnbounded(driveStage.gain, 1.0f);
    setUnbounded(tubeReturn.gain, 1.0f);
    wetDryMixer.panningLaw = EffectMixer::Linear;
    wetDryMixer.mix.setValue(1.0f, 0.0f);

    brightType.level = -12.0f;
    brightType.randomDrift = true;
    diodeType.level = -9.0f;
    diodeType.emphasis = 6.0f;
    diodeType.randomDrift = true;
    tubeType.level = 0.0f;
    tubeType.randomDrift = true;
    noiseStage.holdTime = 10.0f;
    noiseStage.range = 180.0f;
    noiseStage.ratio = 2.0f;
    noiseStage.releaseTime = 0.25f;
    noiseStage.noiseLevel = -110.0f;
    router.selectedRoute = 0;

    // The drive starts where propertyChanged puts it, without a ramp.
    setUnbounded(driveSource.parameter, driveGainFor(drive));
    // Maps the amount 0 .. 1 onto the mixer's -1 (dry) .. 1 (wet): 0.25 becomes -0.5.
    wetDryMixer.mix.setValue(2.0f * amount - 1.0f, 0.0f);

    propertyChanged(nullptr);
    connectStages();
}

CharacterSaturator::~CharacterSaturator()
{
    link(nullptr);
}

// Whichever property changed, all settings are copied again. The argument is ignored, which is why
// the constructor can pass null.
void CharacterSaturator::propertyChanged(AbstractProperty*)
{
    driveSource.setValue(driveGainFor(drive), -1.0f);
    brightType.randomDrift = randomDrift.get();
    router.selectedRoute = int(character.get());
    diodeType.randomDrift = randomDrift.get();
    wetDryMixer.mix.setValue(2.0f * amount - 1.0f, -1.0f);
    tubeType.randomDrift = randomDrift.get();
}

void CharacterSaturator::connectStages()
{
    // input -> noise -> drive (x g) -> each type -> its return (x 1/g).
    noiseStage.setInput(&inputForwarder);
    driveStage.setInput(&noiseStage);
    driveStage.gain.connect(&driveSource);
    tubeType.setInput(&driveStage);
    diodeType.setInput(&driveStage);
    brightType.setInput(&driveStage);
    // Reads the same source as the drive stage. At a drive of 0 the signal is raised by about 3.98
    // and the returns multiply by about 0.251, leaving the type's colouring but not the added
    // level.
    gainInverter.setInput(&driveSource);
    tubeReturn.setInput(&tubeType);
    diodeReturn.setInput(&diodeType);
    brightReturn.setInput(&brightType);
    tubeReturn.gain.connect(&gainInverter);
    diodeReturn.gain.connect(&gainInverter);
    brightReturn.gain.connect(&gainInverter);

    // The off route takes the raw input, so it skips the noise as well as the drive.
    router.setInput(characterOff, &inputForwarder);
    router.setInput(characterTube, &tubeReturn);
    router.setInput(characterDiode, &diodeReturn);
    router.setInput(characterBright, &brightReturn);

    // The dry side is also tapped ahead of the noise stage, so noise reaches the output only
    // through the wet side.
    wetDryMixer.setDryInput(&inputForwarder);
    wetDryMixer.setWetInput(&router);
    outputForwarder.setInput(&wetDryMixer);
}

void CharacterSaturator::process(wave::Block*, wave::Block*, int count, int)
{
    // Both block arguments go unused: the graph reads the input through inputForwarder, and the
    // pulled block is handed on without a copy.
    setOutput(outputForwarder.pull(count));
}

void CharacterSaturator::link(CharacterSaturator* other)
{
    // Linking a stage to itself counts as unlinking it.
    if (other == this)
        other = nullptr;
    if (partnerStage != nullptr) {
        tubeType.setPartner(nullptr);
        diodeType.setPartner(nullptr);
        brightType.setPartner(nullptr);
        noiseStage.link(nullptr);
    }
    partnerStage = other;
    if (other == nullptr)
        return;
    tubeType.setPartner(&other->tubeType);
    diodeType.setPartner(&other->diodeType);
    brightType.setPartner(&other->brightType);
    noiseStage.link(&other->noiseStage);
}

void CharacterSaturator::seedRandom(std::int32_t r)
{
    // The two masks flip different bits of r, so the three types get three different seeds for any
    // r and their drifts do not start alike.
    tubeType.seedDrift(r);
    diodeType.seedDrift(r ^ 0x0F0F);
    brightType.seedDrift(r ^ 0x3C3C);
    // Keeps the low 15 bits and adds 1, so the state lies in 1 .. 32768 and is never zero: r = 0
    // gives 1.
    noiseStage.noise().setState(std::uint32_t(r & 0x7FFF) + 1u);
}
