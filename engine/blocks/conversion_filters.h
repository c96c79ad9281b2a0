#pragma once
// Small stateless blocks between the gain computers' stages: domain
// conversions, reciprocal and absolute value, range mappings and clamps, fixed
// transfer curves, and a converter of level and pan into two gains. A block
// whose input is constant writes a constant block from the first input sample.
#include "core/events/property.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/graph/wave.h"

#include <cstdint>
#include <emmintrin.h>
#include <vector>

// Between linear gain, dB and gain-reduction fractions.
class DBConverter : public wave::Filter
{
public:
    enum Conversion : std::int32_t
    {
        linearToDecibels = 0,    // 20 log10 |x|, at least -180
        decibelsToLinear = 1,    // 10^(x / 20)
        reductionToDecibels = 2, // -20 log10 |1 - x|, at most 180 (also any value above 3)
        decibelsToReduction = 3, // 1 - 10^(-x / 20)
    };

    explicit DBConverter(wave::Environment* environment);
    ~DBConverter() override;

    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    // Pairs with the same converter of the other channel of a linked pair
    // (both sides; null dissolves): a linked pair often reads the same
    // samples, and then the second to run copies the first's output.
    void link(DBConverter* other);
    DBConverter* linkedConverter() const { return partner; }
    // Blocks copied from the partner (tests check that it happens).
    int copiedBlockCount() const { return copiedBlocks; }
    // Set by owners whose readers take any block: where the partner's output
    // would be copied, its block is handed on instead. Owners whose passes
    // read this node's own block for its output must leave it off.
    bool handsOnPartnerBlock = false;

    // For an owner that makes this frame's output itself from a moving input
    // x with linearToDecibels: samples [begin, end) into block(), as process
    // gives them, then finishRun hands block() on as the output.
    void decibelsOf(const float* x, int begin, int end);
    // The same with reductionToDecibels.
    void reductionDecibelsOf(const float* x, int begin, int end);
    // reductionDecibelsOf of x0 here and of x1 in other, in one pass.
    void reductionDecibelsOfBoth(DBConverter& other, const float* x0, const float* x1, int begin, int end);
    void finishRun();

    Property<Conversion> conversion{nullptr, linearToDecibels};

private:
    // Whether this frame's output of a moving input, made by process, is
    // the conversion c of count samples equal to x.
    bool madeFrom(const float* x, int count, Conversion c) const;
    // With a partner: copies its output into y where it is what this run
    // would make (true); else notes what this run reads for the partner.
    bool takeFromPartner(const float* x, float* y, int count, Conversion c);

    DBConverter* partner = nullptr;
    // What the last process of a moving input read, and when.
    const float* madeInput = nullptr;
    int madeCount = 0;
    Conversion madeConversion = linearToDecibels;
    std::uint32_t madeFrame = 0;
    bool made = false;
    int copiedBlocks = 0;
};

// DBConverter's linearToDecibels of sign(x) sqrt|x|: a signed-root
// CustomTransformFilter into the converter, the same bits in one node.
class RootDecibelsFilter : public wave::Filter
{
public:
    explicit RootDecibelsFilter(wave::Environment* environment);

    void process(wave::Block* input, wave::Block* output, int count, int mode) override;

    // Blocks the eight-wide pass made (tests check that it runs).
    int wideBlockCount() const { return wideBlocks; }

private:
    int wideBlocks = 0;
};

// 1 / x.
class GainInverter : public wave::Filter
{
public:
    explicit GainInverter(wave::Environment* environment);

    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
};

// |x|.
class RectifyFilter : public wave::Filter
{
public:
    explicit RectifyFilter(wave::Environment* environment);

    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
};

// Fixed curves of the unit interval bent by an amount a:
// exponential (e^(kx) - 1) / (e^k - 1) with k = 15a + 0.01, or power x^(15a + 1)
// (odd: negative inputs mirror the positive half).
class TransferCurveProcessor : public wave::Filter
{
public:
    enum Function : std::int32_t
    {
        exponential = 0,
        power = 1,
    };

    explicit TransferCurveProcessor(wave::Environment* environment, float initialAmount = 0.0f);

    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    // The power law at amount 0.3 (x^5.5, odd) of four samples, each as
    // process gives it: ((m^2 m^2) m) sqrt (m), m = |x|, the sign put back.
    static __m128 fivePointFive(__m128 x)
    {
        const __m128 m = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
        const __m128 m2 = _mm_mul_ps(m, m);
        const __m128 p = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(m2, m2), m), _mm_sqrt_ps(m));
        return _mm_xor_ps(p, _mm_and_ps(_mm_cmplt_ps(x, _mm_setzero_ps()), _mm_set1_ps(-0.0f)));
    }

    Property<Function> function{nullptr, exponential};
    FloatParameterBus amount; // 0 .. 1
};

// Linear map of [inputLow, inputHigh] onto [outputLow, outputHigh] with the
// input clamped to its range. A reversed input range reverses the map; an
// empty one gives outputLow.
class TransformFilter : public wave::Filter
{
public:
    explicit TransformFilter(wave::Environment* environment);

    void process(wave::Block* input, wave::Block* output, int count, int mode) override;

    float inputHigh = 1.0f;
    float inputLow = 0.0f;
    float outputHigh = 1.0f;
    float outputLow = 0.0f;
};

// One input mapped onto several outputs, each output i being the map of
// TransformFilter from the common input range onto its own output range.
// Call configure after changing the configured values.
class MultiTransformFilter : public wave::MultiProducer
{
public:
    MultiTransformFilter(wave::Environment* environment, int outputCount);

    // Effective ranges from the configured ones: a reversed input range swaps
    // the bounds and the output values; an empty one makes every output constant.
    void configure();
    void produceAll(wave::Block** current, int count, int mode) override;

    wave::Producer* source = nullptr;
    float low = 0.0f; // effective input range
    float high = 1.0f;
    std::vector<float> valueAtLow; // effective per-output values
    std::vector<float> valueAtHigh;
    float inputLow = 0.0f; // configured
    float inputHigh = 1.0f;
    std::vector<float> outputLow;
    std::vector<float> outputHigh;
};

// min(max(x, minimum), max(minimum, maximum)).
class RangeLimiter : public wave::Filter
{
public:
    explicit RangeLimiter(wave::Environment* environment);

    void process(wave::Block* input, wave::Block* output, int count, int mode) override;

    Property<float> minimum{nullptr, 0.0f};
    Property<float> maximum{nullptr, 1.0f};
};

// Odd curves of the magnitude: a user curve through up to 21 points, signed
// square and square root, three fixed fader-like tables, a 36 dB exponential
// law with a linear foot, and tan.
class CustomTransformFilter : public wave::Filter
{
public:
    static constexpr int maxPoints = 21;

    enum Transform : std::int32_t
    {
        pointCurve = 0,     // piecewise linear through (pointX, pointY) at |x|, signed
        signedSquare = 1,   // x |x|
        signedRoot = 2,     // sign(x) sqrt|x|
        table3 = 3,
        exponential36 = 4,  // sign(x) 10^(36 (|x| - 1) / 20) above 0.1, linear below
        table5 = 5,
        table6 = 6,
        tangent = 7,
    };

    explicit CustomTransformFilter(wave::Environment* environment);

    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    // The transform of one sample.
    float evaluate(float x) const;

    Property<Transform> transform{nullptr, pointCurve};
    LimitedProperty<std::int32_t> pointCount{nullptr, 2, 2, maxPoints};
    float pointX[maxPoints];
    float pointY[maxPoints];
};

// Two gains from a level and a pan: the first falls with pan to the right, the
// second with pan to the left; mode 0 raises both to the power `law` (a law of
// 0 gives 1), mode 1 scales both by it. Outputs 0 and 1 ramp to new values.
class StaticLevelPanConverter : public wave::MultiProducer, public PropertyOwner, public ParameterOutputs
{
public:
    StaticLevelPanConverter(wave::Environment* environment, std::int32_t mode);

    void propertyChanged(AbstractProperty* property) override;
    void produceAll(wave::Block** current, int count, int produceMode) override;
    // Outputs 0 and 1 are the value blocks of first and second.
    FloatParameter* outputParameter(int index) override;

    LimitedProperty<float> level{this, 1.0f, 0.0f, 100000.0f};
    LimitedProperty<float> law{this, 1.0f, 0.0f, 2.0f};
    LimitedProperty<float> pan{this, 0.0f, -1.0f, 1.0f};
    const std::int32_t mode;
    FloatParameterSource first;
    FloatParameterSource second;
};
