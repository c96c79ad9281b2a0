#pragma once
// Vari-Mu style: the vari-mu gain cell does the detection and already outputs
// the reduction in dB; the style maps the settings onto the cell and lets the
// threshold wander move the cell's threshold and, slightly, its attack time
// while characterProcessing is on. The stereo link acts through the tap after
// the cell; the cells of a linked pair only share their per-sample loop.
#include "core/events/property.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/routing/mixer.h"
#include "dsp/shapers/vari_mu_compressor.h"
#include "dsp/graph/wave.h"
#include "engine/styles/third_generation_style.h"

class VariableMuCompressor : public ThirdGenerationStyle
{
public:
    explicit VariableMuCompressor(wave::Environment* environment);
    ~VariableMuCompressor() override;

    void propertyChanged(AbstractProperty* property) override;

    // The cell's attack time in seconds before the wander.
    FloatParameterSource attackSource;
    // attackSource + 0.001 x the wander (the wander's gain follows characterProcessing).
    Mixer attackMixer;
    VolumeFilter modulatorScale;
    VariMuCompressor gainCell;

protected:
    void wire() override;
    void pairBlocks(ThirdGenerationStyle& other) override;
    void unpairBlocks(ThirdGenerationStyle& other) override;
};
