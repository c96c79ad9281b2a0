#pragma once
// The Op-El style: two detectors in the linear reduction domain, a main one
// on the stereo-linked signal with its top end lowered by a high shelf and an
// auxiliary one with a fixed 30 dB knee on the plain signal. Their squared
// reductions are smoothed by a fast, a medium and a slow capacitor, weighted
// 0.8, 0.15 and 0.05, brought back by a signed square root, converted to dB
// and scaled by outputGain.
#include "dsp/filters/eq_filter.h"
#include "dsp/routing/mixer.h"
#include "engine/blocks/capacitor.h"
#include "engine/blocks/conversion_filters.h"
#include "engine/blocks/detector.h"
#include "engine/styles/third_generation_style.h"

#include <cstdint>

class OpElCompressor : public ThirdGenerationStyle
{
public:
    explicit OpElCompressor(wave::Environment* environment);
    ~OpElCompressor() override;

    void propertyChanged(AbstractProperty* property) override;
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;

    // Scales the output in dB; the compressor never sets it.
    LimitedProperty<float> outputGain;

    DBConverter converter; // reduction fraction to dB
    Capacitor fastCapacitor;
    Capacitor mediumCapacitor;
    Capacitor slowCapacitor;
    CustomTransformFilter auxiliarySquareTransform;
    Detector detector;
    Detector auxiliaryDetector;
    Mixer envelopeMixer; // 0.8 fast + 0.15 medium + 0.05 slow
    VolumeFilter outputScale;
    EQFilter eq; // high shelf before the stereo link
    CustomTransformFilter squareTransform;
    CustomTransformFilter rootTransform;
    // Frames in which this side ran both sides' detectors, squares and
    // capacitors in one pass: shows tests that it ran.
    std::uint32_t jointRuns = 0;

protected:
    void wire() override;
    void pairBlocks(ThirdGenerationStyle& other) override;
    void unpairBlocks(ThirdGenerationStyle& other) override;

private:
    // Whether this side's detectors, squares and capacitors have their fixed
    // wiring, none of them run this frame.
    bool jointWiring() const;
    // Both sides' detectors, squares and capacitors in one pass, the
    // detectors' work beside the capacitors' recursions; false when that
    // pass does not apply (nothing has run then).
    bool runJointly(int count);
};
