/*
 * Distorts one channel with a graph of blocks that treats the two signs of the waveform
 * differently. After a low shelf and a trim, an arctan curve reshapes the signal, two limiters
 * split it at zero, and each half goes through its own tanh curve before the halves are added
 * again, trimmed back and passed through the opposite shelf. A small part of very high positive
 * values is subtracted on the way. The constructor configures the blocks and then wires them;
 * process pulls the end of the chain, and one drift generator serves both moving drives.
 */
#include "engine/character/character_saturator_diode.h"

#include "engine/character/character_saturator_blocks.h"

using character::dbGain;
using character::setBand;
using character::setBus;
using character::setCurve;
using character::setDrift;
using character::setTwoInputs;
using character::setUnbounded;
using character::unlinkEq;
using styles::pairFilters;

namespace {

constexpr float corner40Hz = 5.32192802f; // log2 40
constexpr float restingPreDrive = -8.0f;
// Subtracted from the fold limiter's output, so it has to equal that limiter's minimum of 80;
// otherwise a constant offset would remain when nothing folds.
constexpr float foldOffset = 80.0f;
constexpr float restingPositiveDrive = -8.5f;

// Used for both shelves, which must agree in corner, slope and q for the second to undo the first;
// only the sign and range of the gain differ.
void setEmphasisBand(EQFilter& eq, float gainLow, float gainHigh, float gainDb)
{
    setBand(eq, AnalogFilterPrototype::LowShelf, 1.0f, EQFilter::Bilinear);
    setBus(eq.frequency, 5.0f, 6.0f, corner40Hz);
    setBus(eq.gain, gainLow, gainHigh, gainDb);
    setBus(eq.q, 2.0f, 3.0f, 2.00000024f);
}

} // namespace

CharacterSaturator_DiodeSaturation::CharacterSaturator_DiodeSaturation(wave::Environment* environment,
                                                                       std::int32_t mode)
    : wave::Filter(environment)
    , mode(mode)
    , inputForwarder(environment, &inputProducer)
    , outputForwarder(environment)
    , preDriveSource(environment, restingPreDrive)
    , foldOffsetSource(environment, foldOffset)
    , positiveDriveSource(environment, restingPositiveDrive)
    , negativeClipper(environment, true)
    , preDriveMixer(environment, 2)
    , preShapeMixer(environment, 2)
    , preShaper(environment, false)
    , inputTrim(environment)
    , foldMixer(environment, 2)
    , negativeLimiter(environment)
    , outputTrim(environment)
    , positiveLimiter(environment)
    , outputEq(environment, 1, 0)
    , inputEq(environment, 1, 0)
    , drift(environment)
    , foldLimiter(environment)
    , foldSum(environment, 2)
    , outputSum(environment, 2)
    , positiveDriveMixer(environment, 2)
    , positiveClipper(environment, true)
{
    preDriveSource.parameter.setRange(-8.0f, -7.0f);
    foldOffsetSource.parameter.setRange(80.0f, 81.0f);
    positiveDriveSource.parameter.setRange(-9.0f, -8.0f);

    // Unlike a scaled share, the drift here enters at full gain: one unit of drift is one dB of
    // drive.
    const float driftGain = randomDrift ? 1.0f : 0.0f;

    setCurve(negativeClipper, WaveShaper::TanHyperbolic, -10.0f, -9.0f, -9.85f, 2.0f, 0.7f);

    setTwoInputs(preDriveMixer, 1.0f, 2.0f, 1.0f, 0.0f, 2.0f, driftGain);
    // Gives 2x minus the arctan curve: with x = 1 and a curve output of 0.7 the result is 1.3, so
    // what the curve takes away is added on top.
    setTwoInputs(preShapeMixer, 2.0f, 3.0f, 2.0f, -1.0f, 0.0f, -1.0f);

    setCurve(preShaper, WaveShaper::ArcTan, -8.0f, -7.0f, restingPreDrive);

    setUnbounded(inputTrim.gain, dbGain(level));
    setTwoInputs(foldMixer, 1.0f, 2.0f, 1.0f, -1.0f, 0.0f, -1.0f);
    // The far bounds of 10000 only leave room; the bound at 0 does the split. A value of -3 gives
    // -3 here and 0 in the positive limiter, and the two always add up to the input within those
    // bounds.
    negativeLimiter.minimum = -10000.0f;
    negativeLimiter.maximum = 0.0f;
    setUnbounded(outputTrim.gain, 1.0f / dbGain(level));
    positiveLimiter.minimum = 0.0f;
    positiveLimiter.maximum = 10000.0f;

    // The ranges cover the whole emphasis property, 0 to 24 dB, once with each sign.
    setEmphasisBand(outputEq, -24.0f, 1.0f, -emphasis);
    setEmphasisBand(inputEq, 0.0f, 25.0f, emphasis);

    // Unipolar drift only adds to the resting drives, so the pre-shaper's range can start right at
    // its resting -8 dB.
    setDrift(drift, RandomModulator::InterpolationMode::Linear, Polarity::Unipolar, 0.2f);

    // Clamping to 80 .. 132 and subtracting 80 leaves 0 .. 52, which foldSum takes at -0.05. A
    // positive half of 50 gives 0, 100 gives 20 and so -1, and 200 is held at 132 and gives -2.6.
    foldLimiter.minimum = 80.0f;
    foldLimiter.maximum = 132.0f;
    setTwoInputs(foldSum, -1.0f, 1.0f, -0.05f, 1.0f, 2.0f, 1.0f);
    setTwoInputs(outputSum, 1.0f, 2.0f, 1.0f, 1.0f, 2.0f, 1.0f);
    setTwoInputs(positiveDriveMixer, 1.0f, 2.0f, 1.0f, 0.0f, 2.0f, driftGain);

    setCurve(positiveClipper, WaveShaper::TanHyperbolic, -9.0f, -7.0f, restingPositiveDrive, 2.0f, 0.6f);

    propertyChanged(nullptr);
    connectBlocks();
}

// Releases the partner before the shelves are destroyed, since its shelves may point at ours.
CharacterSaturator_DiodeSaturation::~CharacterSaturator_DiodeSaturation()
{
    setPartner(nullptr);
}

// Sets the targets again for any change, without reading the argument. Both trims come from the
// same level, so they must be updated together to stay reciprocal; the same holds for the two
// emphasis gains.
void CharacterSaturator_DiodeSaturation::propertyChanged(AbstractProperty*)
{
    const float driftGain = randomDrift ? 1.0f : 0.0f;
    preDriveSource.setValue(restingPreDrive, -1.0f);
    foldOffsetSource.setValue(foldOffset, -1.0f);
    positiveDriveSource.setValue(restingPositiveDrive, -1.0f);
    preDriveMixer.input(1)->gain.setValue(driftGain, -1.0f);
    inputTrim.gain.setValue(dbGain(level), -1.0f);
    outputTrim.gain.setValue(1.0f / dbGain(level), -1.0f);
    outputEq.gain.setValue(-emphasis, -1.0f);
    inputEq.gain.setValue(emphasis, -1.0f);
    positiveDriveMixer.input(1)->gain.setValue(driftGain, -1.0f);
}

void CharacterSaturator_DiodeSaturation::connectBlocks()
{
    // x: emphasis, then trim.
    inputEq.setInput(&inputForwarder);
    inputTrim.setInput(&inputEq);

    // p = 2x - arctan(x), the arctan drive drifting.
    preDriveMixer.input(0)->setSource(&preDriveSource);
    // The same generator also feeds positiveDriveMixer, so both drives rise and fall together. The
    // negative clipper has no such mixer and stays at -9.85 dB.
    preDriveMixer.input(1)->setSource(&drift);
    preShaper.driveDb.connect(&preDriveMixer);
    preShaper.setInput(&inputTrim);
    preShapeMixer.input(0)->setSource(&inputTrim);
    preShapeMixer.input(1)->setSource(&preShaper);

    // The halves, each through its own curve.
    negativeLimiter.setInput(&preShapeMixer);
    positiveLimiter.setInput(&preShapeMixer);
    negativeClipper.setInput(&negativeLimiter);
    positiveDriveMixer.input(0)->setSource(&positiveDriveSource);
    positiveDriveMixer.input(1)->setSource(&drift);
    positiveClipper.driveDb.connect(&positiveDriveMixer);
    positiveClipper.setInput(&positiveLimiter);

    // Fold-back of positive values above the offset.
    foldLimiter.setInput(&positiveLimiter);
    foldMixer.input(0)->setSource(&foldLimiter);
    foldMixer.input(1)->setSource(&foldOffsetSource);

    foldSum.input(0)->setSource(&foldMixer);
    foldSum.input(1)->setSource(&negativeClipper);
    outputSum.input(0)->setSource(&foldSum);
    outputSum.input(1)->setSource(&positiveClipper);

    outputTrim.setInput(&outputSum);
    outputEq.setInput(&outputTrim);
    outputForwarder.setInput(&outputEq);
}

// Input comes in through inputForwarder, not through the arguments; the pull on the last block
// sets the graph to work.
void CharacterSaturator_DiodeSaturation::process(wave::Block*, wave::Block*, int count, int)
{
    setOutput(outputForwarder.pull(count));
}

void CharacterSaturator_DiodeSaturation::setPartner(CharacterSaturator_DiodeSaturation* other)
{
    character::Pairing::setPartner(*this, other);
}

// Pairing calls this once from each side after both partner pointers are set.
void CharacterSaturator_DiodeSaturation::linkBlocks(CharacterSaturator_DiodeSaturation& other)
{
    pairFilters(outputEq, other.outputEq, 2);
    pairFilters(inputEq, other.inputEq, 2);
}

void CharacterSaturator_DiodeSaturation::unlinkBlocks()
{
    unlinkEq(outputEq);
    unlinkEq(inputEq);
}

void CharacterSaturator_DiodeSaturation::seedDrift(std::int32_t r)
{
    drift.seed(r);
}
