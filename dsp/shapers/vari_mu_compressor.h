#pragma once
// Gain computer of the variable-mu compressor style. Its input is the audio
// signal; its output carries, per sample, the gain reduction in dB (positive
// values reduce). A control envelope biases a balanced pair of waveshaper
// stages, and the gain reduction is the gain this bias costs.
#include <cmath>

#include "core/events/property.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/graph/wave.h"
#include "dsp/shapers/wave_shaper.h"

struct VariMuLane;

class VariMuCompressor : public wave::Filter, public PropertyOwner
{
public:
    explicit VariMuCompressor(wave::Environment* environment);
    ~VariMuCompressor() override = default;

    // Clears the envelope and the feedback sample.
    void reset() override;
    // The envelope has died away: in silence the cell's bias then moves the
    // gain by far less than a float step, and resting changes nothing heard.
    bool isIdle() const override { return !(std::fabs(envelopeValue) > 1e-13); }
    // Per sample: the gain reduction in dB, at most maxGainReduction.
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    // Recomputes the derived gains and remakes the shaper.
    void propertiesChanged();
    void propertyChanged(AbstractProperty* property) override;

    Property<float> shaperDrive;            // dB into the curve, undone after it
    FloatParameterBus attackTime;           // s, 0 .. 10: 90 % of a rise
    Property<bool> autoRelease;             // program-dependent release
    Property<float> autoReleaseTime;        // s, base release while autoRelease is on
    LimitedProperty<int> transferFunction;  // curve of both stages, 0 .. 13
    LimitedProperty<float> shaperKnee;      // 0 .. 1; above 0 the shaper takes a knee
    Property<float> inputGain;              // dB before the stage
    FloatParameterBus kneeWidth;            // dB, 0 .. 72; 0 is a hard knee
    LimitedProperty<float> maxGainReduction; // dB, 0 .. 60
    FloatParameterBus ratio;                // 1 .. 100
    FloatParameterBus releaseTime;          // s, 0 .. 10: 90 % of a fall
    Property<float> signalGain;             // dB of the signal against the bias
    Property<float> triodeBlend;            // stage input: 0 straight, 1 triode-shaped
    FloatParameterBus threshold;            // dB, -60 .. 0

    float shaperInputGain() const { return shaperInGain; }
    float shaperOutputGain() const { return shaperOutGain; }
    double envelope() const { return envelopeValue; }
    float inputGainFactor() const { return inputFactor; }
    double feedbackSample() const { return feedback; }
    float inverseInputGainFactor() const { return inverseInputFactor; }
    float signalGainFactor() const { return signalFactor; }
    float inverseSignalGainFactor() const { return inverseSignalFactor; }
    const WaveShaper* shaper() const { return stageShaper.get(); }

    // The cell of the other channel of a linked pair (not owned; both sides
    // set). The first of the two pulled in a frame runs both in one loop.
    VariMuCompressor* partner = nullptr;

    // The tanh stages call the C library's tanhf per sample instead of its
    // inline copies: where the copies were not found equal to this library at
    // load (the same bits either way elsewhere).
    bool libraryTanh;

    // Blocks whose linked pair ran its two detectors side by side in vector
    // lanes (this cell pulled first).
    unsigned pairedDetectorBlocks = 0;

protected:
    void prepareLane(VariMuLane& lane, wave::Block* input, wave::Block* block, int count);
    void finishLane(VariMuLane& lane, wave::Block* block, int count);

    // The five settings in pull order, unread while they hold;
    // settingsReadEnd is where the reads got to.
    HeldSettings<5> heldSettings;
    std::uint64_t settingsReadEnd = 0;
    float shaperInGain = 1.0f;
    float shaperOutGain = 1.0f;
    double envelopeValue = 0.0;
    float inputFactor = 1.0f;
    double feedback = 0.0;
    float inverseInputFactor = 1.0f;
    float signalFactor = 1.0f;
    float inverseSignalFactor = 1.0f;
    // The knee floor (see prepareLane) of the threshold and knee it was
    // worked out for; a NaN key matches no setting at first.
    float floorThreshold = __builtin_nanf(""), floorKnee = __builtin_nanf(""), floorLevel = 0.0f;

public:
    // The exps worked out from the settings at the start of the last block,
    // with the settings' bits they came from: a block whose settings repeat
    // takes them without the library's exp. Nothing is kept before the first.
    struct SettingExps
    {
        bool kept = false;
        float threshold = __builtin_nanf(""), thresholdGain = 0.0f;
        float attackTime = __builtin_nanf(""), attackRate = 0.0f, attack = 0.0f;
        float releaseTime = __builtin_nanf(""), releaseRate = 0.0f, release = 0.0f;
    };

protected:
    SettingExps settingExps;

public:
    // The detector's target over the knee of the held threshold and knee as
    // cubics in the level, one per sixteenth of an octave of the level's
    // float bits: the pair loop's guess at the biases reads it. Made when
    // threshold or knee change; lastIndex -1: none made.
    struct TargetCurve
    {
        static constexpr int maximumSegments = 224;
        struct alignas(32) Segment
        {
            double c[4];
        };
        int firstSegment = 0, lastIndex = -1;
        float lowLevel = 0.0f, highLevel = 0.0f;
        double thresholdGain = 0.0;
        Segment segments[maximumSegments];
    };

protected:
    TargetCurve targetCurve;
    bool targetCurvePending = false;
    // Made in place, so a property change on the audio thread allocates nothing.
    WaveShaperSlot stageShaper;
};
