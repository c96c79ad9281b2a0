#pragma once
// Static gain computer: turns a level into a gain change from threshold,
// ratio, knee and range, for downward compression, expansion with hysteresis
// or upward compression, with dB or linear input and output.
#include "core/events/property.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/graph/wave.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "engine/blocks/block_samples.h"
#include "engine/blocks/gain_change.h"

#include <cstdint>

class Detector : public wave::Filter, public PropertyOwner, public SteadyStateSource
{
public:
    enum KneeStyle : std::int32_t
    {
        quadraticKnee = 0,
        logarithmicKnee = 1, // the change follows log(1 + a * level); ratio and knee unused
    };
    enum Purpose : std::int32_t
    {
        downward = 0,
        expander = 1, // gate with hysteresis
        upward = 2,
    };

    explicit Detector(wave::Environment* environment);
    ~Detector() override;

    bool isIdle() const override { return true; }
    void reset() override
    {
        expanderOpen = false;
        made = false;
    }
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    void propertyChanged(AbstractProperty* property) override;
    float steadyStateValue() const override { return steadyState; }
    // Pairs with the detector of the other channel of a linked pair (both
    // sides; null dissolves): where the second to run with fixed settings
    // meets the first's input, settings and state, it copies the first's output.
    void link(Detector* other);
    // Blocks copied from the partner (tests check that it happens).
    int copiedBlockCount() const { return copiedBlocks; }
    // Set by owners whose readers take any block: where the partner's output
    // would be copied, its block is handed on instead. Owners whose passes
    // read this node's own block for its output must leave it off.
    bool handsOnPartnerBlock = false;
    // For an owner that fills this frame's output itself: pulls the settings
    // as process does and, when process would take the moving-settings
    // linear curve of a downward or upward detector on a moving input, sets
    // what process sets, fills curve for vectorDetectorCurveAvx2 and returns
    // true (the owner fills block() and calls finishCurveRun). Returns false
    // otherwise, or without AVX2.
    bool prepareCurveRun(int count, DetectorCurveSettings& curve);
    void finishCurveRun();
    // What a downward detector on linear levels does to a moving input this
    // frame: with fixed settings the knee law (vectorDetectorKneeFixed with
    // threshold, knee, ratio, range), else the curve of prepareCurveRun.
    struct LinearRun
    {
        bool fixed;
        float threshold, knee, ratio, range;
        DetectorCurveSettings curve;
    };
    // As prepareCurveRun, for either law of a downward detector on the moving
    // input `input` (this frame's block of input()): the owner runs the law
    // into block() and calls finishCurveRun.
    bool prepareLinearRun(const wave::Block* input, int count, LinearRun& run);

    // What a downward detector with the quadratic knee on levels in dB does
    // to a moving input this frame with fixed settings (none of them pulled
    // as moving): the curve, which the owner makes with fillDecibelRun into
    // block() over the frame's samples in order, then calls finishCurveRun.
    struct DecibelRun
    {
        float threshold, ratio, knee, rangeKnee, range;
        int eightWideEnd;
    };
    bool prepareDecibelRun(int count, DecibelRun& run);
    // Samples [begin, end) from the levels in dB, as process gives them:
    // begin a multiple of 8, and every piece but the last whole groups of 8.
    void fillDecibelRun(const DecibelRun& run, const float* level, int begin, int end);

    // What every block reads comes before the settings, so that it shares
    // the object's first lines.
    Property<GainChangeDomain> domain{this, GainChangeDomain::decibels};
    // Every input sample counts as 1.
    Property<bool> unityInput{this, false};
    Property<KneeStyle> kneeStyle{this, quadraticKnee};
    Property<Purpose> purpose{this, downward};
    bool expanderOpen = false;
    float steadyState = 0.0f;

    // Expander only: how far (dB) below the threshold an open expander stays open.
    FloatParameterBus hysteresis;
    // Width (dB) of the quadratic knee centred on the threshold.
    FloatParameterBus knee;
    // Width (dB) of the soft approach to the range limit.
    FloatParameterBus rangeKnee;
    // Largest gain change, dB.
    FloatParameterBus range;
    FloatParameterBus ratio;
    FloatParameterBus threshold;

private:
    void readSettings(int count, wave::Block* (&b)[6]);
    struct Settings;
    static void settingsOf(const Settings& s, float (&values)[6], std::int32_t (&modes)[3]);

    float gainChange(float level, const Settings& s);
    // Whether this frame's output, made by process with fixed settings s
    // from an expander state open, is what those would make from in.
    bool madeFrom(const float* in, int count, const Settings& s, bool open) const;
    // With a partner: copies its output into out where it is what this run
    // would make (true); else notes what this run reads for the partner.
    bool takeFromPartner(const float* in, float* out, int count, const Settings& s);
    void processConstantSettings(const float* in, float* out, int count, const Settings& s);

    // Threshold, ratio, knee, range knee, range and hysteresis, unread while
    // they hold. settingsReadEnd is where the reads got to.
    HeldSettings<6> heldSettings;
    std::uint64_t settingsReadEnd = 0;

    Detector* partner = nullptr;
    // The last fixed-settings run of a moving input: what it read (settings
    // as in Settings, the expander state before), and when.
    const float* madeInput = nullptr;
    int madeCount = 0;
    float madeValues[6] = {};
    std::int32_t madeModes[3] = {};
    bool madeOpen = false;
    bool made = false;
    std::uint32_t madeFrame = 0;
    int copiedBlocks = 0;

    SampleSpreader spreadThreshold;
    SampleSpreader spreadRatio;
    SampleSpreader spreadRange;
    wave::Block levels;
};
