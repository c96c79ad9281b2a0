#pragma once
// The Upward style: a fast peak level of the linked detector signal in dB runs
// through an expander; a second, identical expander fed -180 dB gives the
// largest expansion the settings allow. The output is the second minus the
// first, smoothed: 0 dB for silence, up to the range (at most 36 dB) at and
// above the threshold. With the compressor's make-up gain this raises quiet
// passages relative to loud ones.
#include "dsp/graph/float_parameter.h"
#include "dsp/routing/mixer.h"
#include "engine/blocks/capacitor.h"
#include "engine/blocks/conversion_filters.h"
#include "engine/blocks/detector.h"
#include "engine/styles/third_generation_style.h"

class UpwardCompressor : public ThirdGenerationStyle
{
public:
    explicit UpwardCompressor(wave::Environment* environment);
    ~UpwardCompressor() override;

    void propertyChanged(AbstractProperty* property) override;
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;

    FloatParameterSource floorSource; // -180 dB
    DBConverter converter;            // linear to dB
    Capacitor envelope;
    Detector levelDetector;
    Capacitor peakFollower; // instant attack, 5 ms release
    RectifyFilter rectifier;
    Detector floorDetector;
    Mixer differenceMixer; // floorDetector - levelDetector

protected:
    void wire() override;
    void pairBlocks(ThirdGenerationStyle& other) override;
    void unpairBlocks(ThirdGenerationStyle& other) override;
};
