#pragma once
// The "Tube" character: the band around 60 Hz is lifted by 30 dB ahead of a
// tanh clipper and lowered again after it, so the lows saturate first. The
// clipper stays linear up to a knee that follows the signal, and its drive
// moves from -16 to -18 dB as a slow envelope of the signal rises. The low
// corners and the drive wander slowly at random while drift is on.
#include "core/events/property.h"
#include "dsp/filters/eq_filter.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/routing/mixer.h"
#include "dsp/modulation/random_modulation.h"
#include "dsp/shapers/saturator.h"
#include "dsp/graph/wave.h"
#include "engine/blocks/capacitor.h"
#include "engine/blocks/conversion_filters.h"

#include <cstdint>

namespace character {
struct Pairing;
}

class CharacterSaturator_TubeSaturation : public wave::Filter, public PropertyOwner
{
public:
    // mode: role in a stereo pair (0 first, 1 second, -1 none).
    CharacterSaturator_TubeSaturation(wave::Environment* environment, std::int32_t mode);
    ~CharacterSaturator_TubeSaturation() override;

    void propertyChanged(AbstractProperty* property) override;
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    // Pairs with the other channel's tube type (null dissolves the pair on both sides).
    void setPartner(CharacterSaturator_TubeSaturation* other);
    CharacterSaturator_TubeSaturation* partner() const { return partnerType; }
    // Links other's filters and smoothers with ours.
    void linkBlocks(CharacterSaturator_TubeSaturation& other);
    // Restarts both drift generators from r (0 .. 32767), for reproducible runs.
    void seedDrift(std::int32_t r);

    // Input trim 10^((22 level - 10) / 20), output trim its inverse.
    LimitedProperty<float> level{this, 0.0f, 0.0f, 1.0f};
    Property<bool> randomDrift{this, true};
    const std::int32_t mode;

    // Inner blocks, for observers.
    EQFilter& preEmphasis() { return preEmphasisEq; }
    EQFilter& deEmphasis() { return deEmphasisEq; }
    EQFilter& subCut() { return subEq; }
    EQFilter& topShelf() { return topEq; }
    EQFilter& envelopeBand() { return envelopeEq; }
    Mixer& cornerFrequency() { return cornerMixer; }
    Mixer& subFrequency() { return subMixer; }
    Mixer& drive() { return driveMixer; }
    EffectMixer& knee() { return kneeBlender; }
    Saturator& core() { return clipperCore; }
    VolumeFilter& envelope() { return envelopeScaler; }
    VolumeFilter& inputGain() { return inputTrim; }
    VolumeFilter& outputGain() { return outputTrim; }
    Capacitor& fastEnvelope() { return fastSmoother; }
    Capacitor& slowEnvelope() { return slowSmoother; }

private:
    friend struct character::Pairing;

    void connectBlocks();
    void unlinkBlocks();

    wave::InputForwarder inputForwarder;
    wave::Forwarder outputForwarder;
    CharacterSaturator_TubeSaturation* partnerType = nullptr;
    FloatParameterSource cornerSource;
    FloatParameterSource kneeSource;
    FloatParameterSource subSource;

    EQFilter envelopeEq;
    MultiTransformFilter offsetMap;
    CustomTransformFilter levelCurve;
    EQFilter topEq;
    HardClipper clipper;
    EQFilter subEq;
    VolumeFilter inverterA;
    VolumeFilter inverterB;
    TransformFilter driveMap;
    TransformFilter blendMap;
    EffectMixer kneeBlender;
    VolumeFilter envelopeScaler;
    EQFilter deEmphasisEq;
    Mixer subMixer;
    VolumeFilter outputTrim;
    EQFilter preEmphasisEq;
    Mixer cornerMixer;
    VolumeFilter inputTrim;
    RandomModulationProducer driveDrift;
    Mixer driveMixer;
    RandomModulationProducer frequencyDrift;
    RectifyFilter rectifier;
    Saturator clipperCore;
    Capacitor fastSmoother;
    Capacitor slowSmoother;
};
