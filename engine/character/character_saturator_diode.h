#pragma once
// The "Diode" character: an arctan pre-shape, then the negative and the
// positive half clipped separately by tanh curves of different drive and knee,
// so the two halves saturate differently. A 40 Hz emphasis goes on before and
// comes off after; the drives of two curves wander at random while drift is on.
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

class CharacterSaturator_DiodeSaturation : public wave::Filter, public PropertyOwner
{
public:
    // mode: role in a stereo pair (0 first, 1 second, -1 none).
    CharacterSaturator_DiodeSaturation(wave::Environment* environment, std::int32_t mode);
    ~CharacterSaturator_DiodeSaturation() override;

    void propertyChanged(AbstractProperty* property) override;
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    // Pairs with the other channel's diode type (null dissolves the pair on both sides).
    void setPartner(CharacterSaturator_DiodeSaturation* other);
    CharacterSaturator_DiodeSaturation* partner() const { return partnerType; }
    // Links other's emphasis filters with ours.
    void linkBlocks(CharacterSaturator_DiodeSaturation& other);
    // Restarts the drift generator from r (0 .. 32767), for reproducible runs.
    void seedDrift(std::int32_t r);

    LimitedProperty<float> level{this, -9.0f, -36.0f, 36.0f};  // dB, input trim; the output trim undoes it
    LimitedProperty<float> emphasis{this, 6.0f, 0.0f, 24.0f};  // dB at 40 Hz, on before and off after
    Property<bool> randomDrift{this, true};
    const std::int32_t mode;

    // Inner blocks, for observers.
    EQFilter& inputEmphasis() { return inputEq; }
    EQFilter& outputEmphasis() { return outputEq; }
    Saturator& preShaperStage() { return preShaper; }
    Saturator& negativeStage() { return negativeClipper; }
    Saturator& positiveStage() { return positiveClipper; }
    Mixer& preDrive() { return preDriveMixer; }
    Mixer& positiveDrive() { return positiveDriveMixer; }
    Mixer& preShaped() { return preShapeMixer; }
    Mixer& foldBack() { return foldMixer; }
    Mixer& sum() { return outputSum; }
    VolumeFilter& inputGain() { return inputTrim; }
    VolumeFilter& outputGain() { return outputTrim; }

private:
    friend struct character::Pairing;

    void connectBlocks();
    void unlinkBlocks();

    wave::InputForwarder inputForwarder;
    wave::Forwarder outputForwarder;
    CharacterSaturator_DiodeSaturation* partnerType = nullptr;
    FloatParameterSource preDriveSource;
    FloatParameterSource foldOffsetSource;
    FloatParameterSource positiveDriveSource;

    Saturator negativeClipper;
    Mixer preDriveMixer;
    Mixer preShapeMixer;
    Saturator preShaper;
    VolumeFilter inputTrim;
    Mixer foldMixer;
    RangeLimiter negativeLimiter;
    VolumeFilter outputTrim;
    RangeLimiter positiveLimiter;
    EQFilter outputEq;
    EQFilter inputEq;
    RandomModulationProducer drift;
    RangeLimiter foldLimiter;
    Mixer foldSum;
    Mixer outputSum;
    Mixer positiveDriveMixer;
    Saturator positiveClipper;
};
