#pragma once
// Side Chain Level gain on every channel's trigger signal and, with Auto
// Threshold, a normaliser that brings the trigger to a fixed level whatever
// the input level, so one threshold gives the same compression on quiet and
// loud material. The normaliser follows the loudest channel, so all channels
// get the same gain per sample.
#include "core/events/property.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/graph/wave.h"
#include "engine/blocks/averaging.h"

class SideChainLeveler : public wave::MultiFilter, public PropertyOwner
{
public:
    static constexpr float minimumLevel = 0.0316228f; // -30 dB
    static constexpr float maximumLevel = 31.6228f;   // +30 dB

    SideChainLeveler(wave::Environment* environment, int channelCount);

    // Restarts the normaliser from silence.
    void reset() override;
    void process(wave::Block* const* inputs, wave::Block** outputs, int count, int mode) override;
    void propertyChanged(AbstractProperty* property) override;

    FloatParameterBus level; // linear gain
    Property<bool> autoThreshold{this, false};

    NormalizerStub& normalizer() { return normaliser; }

private:
    NormalizerStub normaliser;
};
