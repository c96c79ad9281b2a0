#pragma once
// The character stage: drives a channel into the saturation type the
// "Character" parameter selects (12 dB hotter than the "Character Drive"
// amount), takes the same gain off again after the type and blends the result
// with its own input by the "Mix" amount. A faint, programme-dependent noise
// is added ahead of the drive. Changing the type crossfades over 20 ms.
#include "core/events/property.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/routing/mixer.h"
#include "dsp/graph/wave.h"
#include "engine/character/character_saturator_bright.h"
#include "engine/character/character_saturator_diode.h"
#include "engine/character/character_saturator_noise.h"
#include "engine/character/character_saturator_tube.h"
#include "engine/blocks/conversion_filters.h"
#include "plugin/parameters/quellix_value_types.h"

#include <cstdint>

// CharacterMode, the value of the "Character" parameter and route of the
// stage's type router, is the parameter set's own type.

// The parameter's texts, by value.
const char* characterModeName(CharacterMode mode);

class CharacterSaturator : public wave::Filter, public PropertyOwner
{
public:
    // Gain (dB) on top of the drive with which the types are driven.
    static constexpr float driveOffset = 12.0f;

    // mode: the channel's role in a stereo pair (0 first, 1 second, -1 none).
    CharacterSaturator(wave::Environment* environment, std::int32_t mode);
    ~CharacterSaturator() override;

    void propertyChanged(AbstractProperty* property) override;
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    // Pairs the types and the noise stage with those of the other channel's
    // stage; null dissolves the pairing on both sides.
    void link(CharacterSaturator* other);
    CharacterSaturator* partner() const { return partnerStage; }

    // Restarts every drift generator and the noise from r (0 .. 32767), so
    // that runs can be repeated exactly.
    void seedRandom(std::int32_t r);

    LimitedProperty<CharacterMode> character{this, characterOff, characterOff, characterBright};
    LimitedProperty<float> drive{this, 0.0f, -24.0f, 24.0f}; // dB
    LimitedProperty<float> amount{this, 1.0f, 0.0f, 1.0f};   // 0 dry .. 1 wet
    Property<bool> randomDrift{this, true};
    const std::int32_t mode;

    // Inner blocks, for observers.
    CharacterSaturator_TubeSaturation& tube() { return tubeType; }
    CharacterSaturator_DiodeSaturation& diode() { return diodeType; }
    CharacterSaturator_BrightSaturation& bright() { return brightType; }
    CharacterSaturator_NoiseFilter& noise() { return noiseStage; }
    FloatParameterSource& driveGain() { return driveSource; }
    VolumeFilter& driveStageFilter() { return driveStage; }
    GainInverter& returnGain() { return gainInverter; }
    Router& typeRouter() { return router; }
    EffectMixer& wetDry() { return wetDryMixer; }

private:
    void connectStages();

    wave::InputForwarder inputForwarder;
    wave::Forwarder outputForwarder;
    CharacterSaturator* partnerStage = nullptr;
    FloatParameterSource driveSource;
    CharacterSaturator_BrightSaturation brightType;
    Router router;
    VolumeFilter brightReturn;
    VolumeFilter diodeReturn;
    CharacterSaturator_DiodeSaturation diodeType;
    EffectMixer wetDryMixer;
    CharacterSaturator_NoiseFilter noiseStage;
    GainInverter gainInverter;
    VolumeFilter driveStage;
    VolumeFilter tubeReturn;
    CharacterSaturator_TubeSaturation tubeType;
};
