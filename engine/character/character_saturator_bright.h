#pragma once
// The "Bright" character: the clean signal plus the difference a
// tube-after-triode curve makes, minus a share of the difference a second
// triode curve makes; a gentle bell around 624 Hz goes on before and comes off
// after, and the three drives wander by small, different amounts while drift is on.
#include "core/events/property.h"
#include "dsp/filters/eq_filter.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/routing/mixer.h"
#include "dsp/modulation/random_modulation.h"
#include "dsp/shapers/saturator.h"
#include "dsp/graph/wave.h"
#include "engine/blocks/conversion_filters.h"

#include <cstdint>

namespace character {
struct Pairing;
}

class CharacterSaturator_BrightSaturation : public wave::Filter, public PropertyOwner
{
public:
    // Fixed drives of the three curves, dB.
    static constexpr float firstDrive = 10.444999694824219f;
    static constexpr float tubeDrive = -16.294998168945312f;
    static constexpr float secondDrive = 4.46099853515625f;
    // Share of the second curve's difference taken off.
    static constexpr float secondShare = 0.5738458633422852f;
    // The sum is kept within +-limit before the output trim.
    static constexpr float limit = 21.0f;

    // mode: role in a stereo pair (0 first, 1 second, -1 none).
    CharacterSaturator_BrightSaturation(wave::Environment* environment, std::int32_t mode);
    ~CharacterSaturator_BrightSaturation() override;

    void propertyChanged(AbstractProperty* property) override;
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    // Pairs with the other channel's bright type (null dissolves the pair on both sides).
    void setPartner(CharacterSaturator_BrightSaturation* other);
    CharacterSaturator_BrightSaturation* partner() const { return partnerType; }
    // Links other's tilt filters with ours.
    void linkBlocks(CharacterSaturator_BrightSaturation& other);
    // Restarts the three drift generators from r (0 .. 32767), for reproducible runs.
    void seedDrift(std::int32_t r);

    LimitedProperty<float> level{this, -12.0f, -40.0f, 80.0f}; // dB, input trim; the output trim undoes it
    Property<bool> randomDrift{this, true};
    const std::int32_t mode;

    // Inner blocks, for observers.
    EQFilter& inputTilt() { return inputEq; }
    EQFilter& outputTilt() { return outputEq; }
    Mixer& firstDriveSum() { return firstDriveMixer; }
    Mixer& secondDriveSum() { return secondDriveMixer; }
    Mixer& tubeDriveSum() { return tubeDriveMixer; }
    Saturator& firstTriode() { return firstTriodeStage; }
    Saturator& secondTriode() { return secondTriodeCurve; }
    Saturator& tube() { return tubeStage; }
    RangeLimiter& outputLimit() { return outputLimiter; }
    VolumeFilter& inputGain() { return inputTrim; }
    VolumeFilter& outputGain() { return outputTrim; }

private:
    friend struct character::Pairing;

    void connectBlocks();
    void unlinkBlocks();

    wave::InputForwarder inputForwarder;
    wave::Forwarder outputForwarder;
    CharacterSaturator_BrightSaturation* partnerType = nullptr;
    FloatParameterSource firstDriveSource;
    FloatParameterSource tubeDriveSource;
    FloatParameterSource secondDriveSource;

    Mixer outputSum;
    Mixer firstDifference;
    Mixer secondDifference;
    Mixer differenceSum;
    Mixer firstDriveMixer;
    Mixer secondDriveMixer;
    Mixer tubeDriveMixer;
    EQFilter outputEq;
    EQFilter inputEq;
    RandomModulationProducer firstDrift;
    RandomModulationProducer secondDrift;
    RandomModulationProducer tubeDrift;
    RangeLimiter outputLimiter;
    Saturator tubeStage;
    Saturator firstTriodeStage;
    Saturator secondTriodeCurve;
    VolumeFilter inputTrim;
    VolumeFilter outputTrim;
};
