/*
 * Shapes one channel by pulling blocks through a fixed graph rather than looping over samples
 * here. A bell and a trim lead into two parallel curve paths; their differences from the dry
 * signal are weighted, added to it, limited, trimmed back and sent through the opposite bell. The
 * constructor sets ranges and starting values, then calls propertyChanged and connectBlocks, after
 * which process only pulls the last block. The dry signal is taken after the input trim, at the
 * level the curves see, so that the differences hold only what the curves change. Two channels can
 * be paired so that their bells work together.
 */
#include "engine/character/character_saturator_bright.h"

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

constexpr float tiltFrequency = 9.286360740661621f; // log2 624.41 Hz
constexpr float tiltGain = 1.7281265258789062f;     // dB
// Gains on the drift outputs, in dB of drive per unit of drift. A drift output of 0.1 adds 0.1 *
// 0.14266 = 0.0143 dB to the second drive, so 4.461 becomes 4.4753; the same output moves the
// first drive about 156 times less.
constexpr double firstDriftShare = 0.000914573669433594;
constexpr double secondDriftShare = 0.142661094665527;
constexpr double tubeDriftShare = 0.02789306640625;

// Both bells share shape, slope, frequency and q and differ in gain alone, because the output bell
// takes off what the input bell puts on. Changing one of them alone would colour the sound around
// 624 Hz.
void setTilt(EQFilter& eq, float gainLow, float gainHigh)
{
    setBand(eq, AnalogFilterPrototype::Bell, 1.0f, EQFilter::Matched);
    // Frequency buses hold log2 of Hz, so 9 to 10 spans 512 to 1024 Hz.
    setBus(eq.frequency, 9.0f, 10.0f, 9.965784f); // 1000 Hz until propertyChanged
    setBus(eq.gain, gainLow, gainHigh, 0.0f);
    setBus(eq.q, 0.0f, 1.0f, 0.11f);
}

} // namespace

CharacterSaturator_BrightSaturation::CharacterSaturator_BrightSaturation(wave::Environment* environment,
                                                                         std::int32_t mode)
    : wave::Filter(environment)
    , mode(mode)
    , inputForwarder(environment, &inputProducer)
    , outputForwarder(environment)
    , firstDriveSource(environment, firstDrive)
    , tubeDriveSource(environment, tubeDrive)
    , secondDriveSource(environment, secondDrive)
    , outputSum(environment, 2)
    , firstDifference(environment, 2)
    , secondDifference(environment, 2)
    , differenceSum(environment, 2)
    , firstDriveMixer(environment, 2)
    , secondDriveMixer(environment, 2)
    , tubeDriveMixer(environment, 2)
    , outputEq(environment, 1, 0)
    , inputEq(environment, 1, 0)
    , firstDrift(environment)
    , secondDrift(environment)
    , tubeDrift(environment)
    , outputLimiter(environment)
    , tubeStage(environment, false)
    , firstTriodeStage(environment, false)
    , secondTriodeCurve(environment, false)
    , inputTrim(environment)
    , outputTrim(environment)
{
    firstDriveSource.parameter.setRange(10.0f, 11.0f);
    tubeDriveSource.parameter.setRange(-17.0f, -15.0f);
    secondDriveSource.parameter.setRange(4.0f, 5.0f);

    const double drift = randomDrift ? 1.0 : 0.0;
    setTwoInputs(outputSum, 1.0f, 2.0f, 1.0f, 1.0f, 2.0f, 1.0f);
    // The dry input gets -1 and the curve +1, so each mixer gives curve minus dry. With x = 1, a =
    // 0.8 and b = 0.9, differenceSum gives -0.2 + 0.5738 * 0.1 = -0.1426, and the output sum is
    // 0.8574.
    setTwoInputs(firstDifference, -1.0f, 0.0f, -1.0f, 1.0f, 2.0f, 1.0f);
    setTwoInputs(secondDifference, -1.0f, 0.0f, -1.0f, 1.0f, 2.0f, 1.0f);
    setTwoInputs(differenceSum, 1.0f, 2.0f, 1.0f, -1.0f, 0.0f, -secondShare);
    // With drift off the second gain is 0: the generator stays wired but the drive rests at its
    // fixed value.
    setTwoInputs(firstDriveMixer, 1.0f, 2.0f, 1.0f, 0.0f, 1.0f, float(firstDriftShare * drift));
    setTwoInputs(secondDriveMixer, 1.0f, 2.0f, 1.0f, 0.0f, 1.0f, float(secondDriftShare * drift));
    setTwoInputs(tubeDriveMixer, 1.0f, 2.0f, 1.0f, 0.0f, 1.0f, float(tubeDriftShare * drift));

    setTilt(outputEq, -2.0f, -1.0f);
    setTilt(inputEq, 1.0f, 3.0f);

    for (RandomModulationProducer* d : {&firstDrift, &secondDrift, &tubeDrift})
        setDrift(*d, RandomModulator::InterpolationMode::Smooth, Polarity::Bipolar, 0.1f);

    // The limit acts on the trimmed signal. At the default level of -12 dB the output trim
    // multiplies by 3.98, so the ceiling of 21 is about 83.6 by the time it reaches the output
    // bell.
    outputLimiter.minimum = -limit;
    outputLimiter.maximum = limit;

    setCurve(tubeStage, WaveShaper::Tube, -17.0f, -15.0f, tubeDrive);
    setCurve(firstTriodeStage, WaveShaper::Triode, 10.0f, 11.0f, firstDrive);
    setCurve(secondTriodeCurve, WaveShaper::Triode, 4.0f, 5.0f, secondDrive);

    // The two gains are reciprocal, 0.251 and 3.98 at -12 dB, so level changes how hard the curves
    // are driven while the dry part keeps its loudness.
    setUnbounded(inputTrim.gain, dbGain(level));
    setUnbounded(outputTrim.gain, 1.0f / dbGain(level));

    // The tilt starts where propertyChanged puts it, without a ramp.
    outputEq.frequency.setValue(tiltFrequency, 0.0f);
    outputEq.gain.setValue(-tiltGain, 0.0f);
    inputEq.frequency.setValue(tiltFrequency, 0.0f);
    inputEq.gain.setValue(tiltGain, 0.0f);

    propertyChanged(nullptr);
    connectBlocks();
}

// Dissolves the pair while the members still exist, so that the partner's bells and partner
// pointer don't go on referring to this object.
CharacterSaturator_BrightSaturation::~CharacterSaturator_BrightSaturation()
{
    setPartner(nullptr);
}

// Rewrites the targets whichever property changed; the argument is not read, which is why the
// constructor can pass null. The time of -1, where the constructor uses 0, asks for a ramp instead
// of a jump.
void CharacterSaturator_BrightSaturation::propertyChanged(AbstractProperty*)
{
    const double drift = randomDrift ? 1.0 : 0.0;
    firstDriveSource.setValue(firstDrive, -1.0f);
    tubeDriveSource.setValue(tubeDrive, -1.0f);
    secondDriveSource.setValue(secondDrive, -1.0f);
    firstDriveMixer.input(1)->gain.setValue(float(firstDriftShare * drift), -1.0f);
    secondDriveMixer.input(1)->gain.setValue(float(secondDriftShare * drift), -1.0f);
    tubeDriveMixer.input(1)->gain.setValue(float(tubeDriftShare * drift), -1.0f);
    outputEq.frequency.setValue(tiltFrequency, -1.0f);
    outputEq.gain.setValue(-tiltGain, -1.0f);
    inputEq.frequency.setValue(tiltFrequency, -1.0f);
    inputEq.gain.setValue(tiltGain, -1.0f);
    inputTrim.gain.setValue(dbGain(level), -1.0f);
    outputTrim.gain.setValue(1.0f / dbGain(level), -1.0f);
}

// The input numbers must match the gains the constructor gave: in the difference mixers input 0 is
// the negated dry signal, so swapping the two sources would flip the sign of that term.
void CharacterSaturator_BrightSaturation::connectBlocks()
{
    // x: tilt, then trim.
    inputEq.setInput(&inputForwarder);
    inputTrim.setInput(&inputEq);

    // Drives: fixed value plus a share of each drift.
    firstDriveMixer.input(0)->setSource(&firstDriveSource);
    firstDriveMixer.input(1)->setSource(&firstDrift);
    secondDriveMixer.input(0)->setSource(&secondDriveSource);
    secondDriveMixer.input(1)->setSource(&secondDrift);
    tubeDriveMixer.input(0)->setSource(&tubeDriveSource);
    tubeDriveMixer.input(1)->setSource(&tubeDrift);
    firstTriodeStage.driveDb.connect(&firstDriveMixer);
    secondTriodeCurve.driveDb.connect(&secondDriveMixer);
    tubeStage.driveDb.connect(&tubeDriveMixer);

    // a = tube(triode(x)), b = triode2(x).
    firstTriodeStage.setInput(&inputTrim);
    tubeStage.setInput(&firstTriodeStage);
    secondTriodeCurve.setInput(&inputTrim);

    // y = x + (a - x) - share (b - x).
    firstDifference.input(0)->setSource(&inputTrim);
    firstDifference.input(1)->setSource(&tubeStage);
    secondDifference.input(0)->setSource(&inputTrim);
    secondDifference.input(1)->setSource(&secondTriodeCurve);
    differenceSum.input(0)->setSource(&firstDifference);
    differenceSum.input(1)->setSource(&secondDifference);
    outputSum.input(0)->setSource(&inputTrim);
    outputSum.input(1)->setSource(&differenceSum);

    outputLimiter.setInput(&outputSum);
    outputTrim.setInput(&outputLimiter);
    outputEq.setInput(&outputTrim);
    outputForwarder.setInput(&outputEq);
}

// The block arguments go unused: the signal enters through inputForwarder, and pulling the last
// block draws it through the graph.
void CharacterSaturator_BrightSaturation::process(wave::Block*, wave::Block*, int count, int)
{
    setOutput(outputForwarder.pull(count));
}

void CharacterSaturator_BrightSaturation::setPartner(CharacterSaturator_BrightSaturation* other)
{
    character::Pairing::setPartner(*this, other);
}

void CharacterSaturator_BrightSaturation::linkBlocks(CharacterSaturator_BrightSaturation& other)
{
    pairFilters(outputEq, other.outputEq, 2);
    pairFilters(inputEq, other.inputEq, 2);
}

// Pairing calls this only on the side that starts the split; unlinkEq also clears the other
// channel's bell if that still points back here.
void CharacterSaturator_BrightSaturation::unlinkBlocks()
{
    unlinkEq(outputEq);
    unlinkEq(inputEq);
}

// The masks differ and fit in 15 bits, so one r gives three distinct seeds that stay within 0 to
// 32767: r = 0 gives 0, 5461 and 10922.
void CharacterSaturator_BrightSaturation::seedDrift(std::int32_t r)
{
    firstDrift.seed(r);
    secondDrift.seed(r ^ 0x1555);
    tubeDrift.seed(r ^ 0x2AAA);
}
