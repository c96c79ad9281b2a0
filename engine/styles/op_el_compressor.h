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

    // For tests: pulls the detectors through their own runs (no joint pass).
    bool separateSteps = false;
    // Frames in which the joint pass ran.
    std::uint32_t jointFrames = 0;

protected:
    void wire() override;
    void pairBlocks(ThirdGenerationStyle& other) override;
    void unpairBlocks(ThirdGenerationStyle& other) override;

private:
    // Both sides' detectors and square transforms, made a piece ahead inside
    // the three smoother pairs' joint pass.
    class JointDetectors : public Capacitor::InputSteps
    {
    public:
        bool prepare(int count) override;
        int parts() const override { return 4; }
        void fill(int part, int begin, int end) override;
        void finish() override;

        // This side's detector, the other side's, then the auxiliary ones:
        // the order the smoothers' own runs pull them in.
        Detector* detectors[4] = {};
        CustomTransformFilter* squares[4] = {};
        const float* input[4] = {};
        Detector::LinearRun run[4] = {};
        bool avx2 = false;
    };

    // Whether this side's detectors, squares and smoothers have their fixed
    // wiring, none of them run this frame.
    bool jointWiring() const;
    // Both sides' detectors inside the smoothers' pass where every block
    // allows it; false when nothing ran jointly.
    bool runJointly(int count);

    JointDetectors jointDetectors;
};
