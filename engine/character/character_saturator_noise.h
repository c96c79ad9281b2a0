#pragma once
// The faint noise the character stage adds before it drives a saturation
// type: triangular noise whose amplitude follows the held peak level of the
// signal, so that it rises and falls with the programme and vanishes in
// silence.
#include "core/events/property.h"
#include "dsp/routing/mixer.h"
#include "dsp/shapers/saturator.h"
#include "dsp/graph/wave.h"
#include "engine/blocks/averaging.h"
#include "engine/blocks/capacitor.h"
#include "engine/blocks/detector.h"

#include <cstdint>

class CharacterSaturator_NoiseFilter : public wave::Filter, public PropertyOwner
{
public:
    // mode: role in a stereo pair (0 first, 1 second, -1 none).
    CharacterSaturator_NoiseFilter(wave::Environment* environment, std::int32_t mode);
    ~CharacterSaturator_NoiseFilter() override;

    void propertyChanged(AbstractProperty* property) override;
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    // Pairs the smoothers with those of other's stage (null dissolves the pair on both sides).
    void link(CharacterSaturator_NoiseFilter* other);

    LimitedProperty<float> holdTime{this, 10.0f, 0.0f, 10.0f};    // ms
    LimitedProperty<float> range{this, 180.0f, 0.0f, 180.0f};     // dB
    LimitedProperty<float> ratio{this, 2.0f, 0.0f, 100.0f};
    LimitedProperty<float> releaseTime{this, 0.25f, 0.0f, 1.0f};  // s
    LimitedProperty<float> noiseLevel{this, -110.0f, -180.0f, 0.0f}; // dB
    const std::int32_t mode;

    CharacterSaturator_NoiseFilter* partner() const { return partnerStage; }
    // The envelope the noise is scaled by.
    Capacitor& envelope() { return smoother; }
    NoiseSource& noise() { return noiseSource; }
    PeakHold& peak() { return peakHold; }
    Detector& detector() { return levelDetector; }

private:
    wave::InputForwarder inputForwarder;
    wave::Forwarder outputForwarder;
    CharacterSaturator_NoiseFilter* partnerStage = nullptr;
    Capacitor smoother;
    Detector levelDetector;
    Mixer noiseMixer;
    NoiseSource noiseSource;
    PeakHold peakHold;
};
