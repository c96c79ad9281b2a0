#include "engine/blocks/conversion_filters.h"
#include "engine/blocks/pairing.h"
#include "core/maths/numeric.h"
#include "engine/blocks/repeat_run.h"

#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "dsp/kernels/vector_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace {

constexpr float epsilon = wave::floatTolerance;

// 20 log10 |x| floored at -180; -180 for silence and NaN.
inline float decibels(float x)
{
    const float m = std::fabs(x);
    if (!(m > 1e-10f))
        return -180.0f;
    return std::max(static_cast<float>(20.0 * std::log10(double(m))), -180.0f);
}

inline float signOf(float x)
{
    return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
}

// Runs f on every sample, or on sample 0 of a constant input into a constant
// output. A costly f runs once on an input holding one value (silence).
template <bool costly = false, typename F>
void mapSamples(wave::Block* input, wave::Block* output, int count, F f)
{
    const float* x = input->data();
    if (input->isConstant()) {
        output->fillConstant(f(x[0]), count);
        return;
    }
    float* y = output->data();
    if (costly && count >= 8 && vectorRepeatsFirst(x, count)) {
        std::fill(y, y + count, f(x[0]));
        output->setConstant(false);
        return;
    }
    for (int i = 0; i < count; ++i)
        y[i] = f(x[i]);
    output->setConstant(false);
}

// The linear map of a transform after guarding its input range.
struct RangeMap
{
    float low, high, atLow, atHigh;

    RangeMap(float inLow, float inHigh, float outLow, float outHigh)
        : low(inLow), high(inHigh), atLow(outLow), atHigh(outHigh)
    {
        if (low > high) {
            std::swap(low, high);
            std::swap(atLow, atHigh);
        }
        // An empty input range has no slope: every input gives the low value.
        if (std::fabs(high - low) <= epsilon) {
            high = low + 1.0f;
            atHigh = atLow;
        }
    }

    float operator()(float x) const
    {
        const float c = x > low ? (x < high ? x : high) : low; // NaN reads as the low end
        return (c - low) * (atHigh - atLow) / (high - low) + atLow;
    }
};

} // namespace

// ---------------------------------------------------------------------------

DBConverter::DBConverter(wave::Environment* environment) : wave::Filter(environment) {}

DBConverter::~DBConverter()
{
    link(nullptr);
}

void DBConverter::link(DBConverter* other)
{
    made = false;
    pairBothWays(this, other, &DBConverter::partner);
}

bool DBConverter::madeFrom(const float* x, int count, Conversion c) const
{
    // Stamped this frame after a process of its own block, and the samples
    // compared bit for bit: the conversion is the same per sample either way.
    return made && madeFrame == env->frame() && lastFrame() == env->frame() && madeCount == count &&
           madeConversion == c && output() == block() && !block()->isConstant() &&
           sameSamples(x, madeInput, count);
}

// Out of line: unlinked converters keep process's code as it was.
[[gnu::noinline]] bool DBConverter::takeFromPartner(const float* x, float* y, int count, Conversion c)
{
    if (partner->environment() == env && partner->madeFrom(x, count, c)) {
        if (handsOnPartnerBlock)
            setOutput(partner->block());
        else
            std::memcpy(y, partner->block()->data(), sizeof(float) * std::size_t(count));
        ++copiedBlocks;
        return true;
    }
    // Noted ahead of the run: the partner reads it only once this frame's pull is done.
    madeInput = x;
    madeCount = count;
    madeConversion = c;
    madeFrame = env->frame();
    made = true;
    return false;
}

void DBConverter::process(wave::Block* input, wave::Block* output, int count, int)
{
    const Conversion c = conversion.get();
    if (input->isConstant()) {
        const float x = input->data()[0];
        float y;
        switch (c) {
        case linearToDecibels: y = decibels(x); break;
        case decibelsToLinear: y = static_cast<float>(std::exp(double(x) * decibelsToNepers)); break;
        case decibelsToReduction: y = static_cast<float>(1.0 - std::exp(-double(x) * decibelsToNepers)); break;
        default: y = -decibels(1.0f - x); break;
        }
        output->fillConstant(y, count);
        return;
    }
    const float* x = input->data();
    float* y = output->data();
    if (partner != nullptr && takeFromPartner(x, y, count, c)) {
        output->setConstant(false);
        return;
    }
    auto run = [&](int n) {
        switch (c) {
        case linearToDecibels:
            vectorGainToDecibels(x, y, n);
            break;
        case decibelsToLinear:
            vectorDecibelsToGain(x, y, n);
            break;
        case decibelsToReduction:
            for (int i = 0; i < n; ++i)
                y[i] = -x[i];
            vectorDecibelsToGain(y, y, n);
            for (int i = 0; i < n; ++i)
                y[i] = 1.0f - y[i];
            break;
        default: {
            // Whole groups of eight in one pass where the processor can (the
            // same operations, so the same bits), the rest in three.
            const int done = n >= 16 && vectorAvx2Available() ? vectorReductionToDecibelsAvx2(x, y, n) : 0;
            for (int i = done; i < n; ++i)
                y[i] = 1.0f - x[i];
            vectorGainToDecibels(y + done, y + done, n - done);
            for (int i = done; i < n; ++i)
                y[i] = -y[i];
            break;
        }
        }
    };
    // A held input (silence): one group of samples gives the block.
    if (count >= 8 && vectorRepeatsFirst(x, count))
        runRepeatedInput(y, count, run);
    else
        run(count);
    output->setConstant(false);
}

void DBConverter::decibelsOf(const float* x, int begin, int end)
{
    float* y = block()->data();
    // Every lane of either width is its own sample's, as in process.
    const int n = end - begin;
    const int done = n >= 8 && vectorAvx2Available() ? vectorGainToDecibelsAvx2(x + begin, y + begin, n) : 0;
    vectorGainToDecibels(x + begin + done, y + begin + done, n - done);
}

void DBConverter::reductionDecibelsOf(const float* x, int begin, int end)
{
    float* y = block()->data() + begin;
    x += begin;
    // process's passes: every lane of either width is its own sample's.
    const int n = end - begin;
    const int done = n >= 8 && vectorAvx2Available() ? vectorReductionToDecibelsAvx2(x, y, n) : 0;
    for (int i = done; i < n; ++i)
        y[i] = 1.0f - x[i];
    vectorGainToDecibels(y + done, y + done, n - done);
    for (int i = done; i < n; ++i)
        y[i] = -y[i];
}

void DBConverter::reductionDecibelsOfBoth(DBConverter& other, const float* x0, const float* x1, int begin,
                                          int end)
{
    const int n = end - begin;
    const int done = n >= 8 && vectorAvx2Available()
                         ? vectorReductionToDecibelsPairAvx2(x0 + begin, x1 + begin, block()->data() + begin,
                                                             other.block()->data() + begin, n)
                         : 0;
    if (done < n) {
        reductionDecibelsOf(x0, begin + done, end);
        other.reductionDecibelsOf(x1, begin + done, end);
    }
}

void DBConverter::finishRun()
{
    wave::Block* output = block();
    output->setConstant(false);
    setOutput(output);
    stamp();
}

// ---------------------------------------------------------------------------

GainInverter::GainInverter(wave::Environment* environment) : wave::Filter(environment) {}

void GainInverter::process(wave::Block* input, wave::Block* output, int count, int)
{
    const float* x = input->data();
    float* y = output->data();
    if (input->isConstant()) {
        output->fillConstant(1.0f / x[0], count);
        return;
    }
    const __m128 inf = _mm_set1_ps(INFINITY);
    auto invert = [&](__m128 v) {
        // Estimate refined by one Newton step, 2r - r^2 x. Where the estimate
        // is 0 or infinite (x infinite, zero or tiny) it is already the answer
        // and the step would turn it into NaN.
        const __m128 r = _mm_rcp_ps(v);
        const __m128 refined = _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(_mm_mul_ps(r, r), v));
        const __m128 keep = _mm_or_ps(_mm_cmpeq_ps(vmath::abs4(r), inf), _mm_cmpeq_ps(r, _mm_setzero_ps()));
        return vmath::select4(keep, r, refined);
    };
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(y + i, invert(_mm_loadu_ps(x + i)));
    for (; i < count; ++i)
        y[i] = _mm_cvtss_f32(invert(_mm_set_ss(x[i])));
    output->setConstant(false);
}

// ---------------------------------------------------------------------------

RectifyFilter::RectifyFilter(wave::Environment* environment) : wave::Filter(environment) {}

void RectifyFilter::process(wave::Block* input, wave::Block* output, int count, int)
{
    mapSamples(input, output, count, [](float x) { return std::fabs(x); });
}

// ---------------------------------------------------------------------------

TransferCurveProcessor::TransferCurveProcessor(wave::Environment* environment, float initialAmount)
    : wave::Filter(environment)
    , amount(environment, initialAmount)
{
    amount.setSmoothedValueRange(0.0f, 1.0f);
}

namespace {

struct ExponentialCurve
{
    double k, scale;
    explicit ExponentialCurve(float a) : k(15.0 * a + 0.01), scale(1.0 / (std::exp(k) - 1.0)) {}
    float operator()(float x) const { return static_cast<float>((std::exp(k * x) - 1.0) * scale); }
};

struct PowerCurve
{
    float e;
    bool fivePointFive;
    explicit PowerCurve(float a) : e(15.0f * a + 1.0f), fivePointFive(a == 0.3f) {}
    float operator()(float x) const
    {
        if (e == 1.0f)
            return x;
        // Odd, so that a negative input mirrors instead of giving NaN.
        const float m = std::fabs(x);
        float y;
        if (fivePointFive) {
            const float m2 = m * m;
            y = m2 * m2 * m * std::sqrt(m);
        } else {
            y = std::pow(m, e);
        }
        return x < 0.0f ? -y : y;
    }
};

// PowerCurve's 5.5 law, four at a time: the same operations in the same
// order, so every sample keeps its bits.
void powerFivePointFive(const float* x, float* y, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(y + i, TransferCurveProcessor::fivePointFive(_mm_loadu_ps(x + i)));
    const PowerCurve curve(0.3f);
    for (; i < count; ++i)
        y[i] = curve(x[i]);
}

} // namespace

void TransferCurveProcessor::process(wave::Block* input, wave::Block* output, int count, int)
{
    wave::Block* a = amount.pull(count);
    const Function f = function.get();
    if (f != exponential && f != power) {
        setOutput(env->zeroBlock());
        return;
    }
    if (a->isConstant()) {
        if (f == exponential) {
            mapSamples<true>(input, output, count, ExponentialCurve(a->data()[0]));
        } else if (const PowerCurve curve(a->data()[0]); curve.fivePointFive && !input->isConstant()) {
            powerFivePointFive(input->data(), output->data(), count);
            output->setConstant(false);
        } else {
            mapSamples<true>(input, output, count, curve);
        }
        return;
    }
    const float* x = input->data();
    const int stride = input->isConstant() ? 0 : 1;
    float* y = output->data();
    for (int i = 0; i < count; ++i) {
        const float amountValue = a->data()[i];
        y[i] = f == exponential ? ExponentialCurve(amountValue)(x[i * stride]) : PowerCurve(amountValue)(x[i * stride]);
    }
    output->setConstant(false);
}

// ---------------------------------------------------------------------------

TransformFilter::TransformFilter(wave::Environment* environment) : wave::Filter(environment) {}

void TransformFilter::process(wave::Block* input, wave::Block* output, int count, int)
{
    mapSamples<true>(input, output, count, RangeMap(inputLow, inputHigh, outputLow, outputHigh));
}

MultiTransformFilter::MultiTransformFilter(wave::Environment* environment, int outputCount)
    : wave::MultiProducer(environment, outputCount)
    , valueAtLow(std::size_t(std::max(outputCount, 0)), 0.0f)
    , valueAtHigh(std::size_t(std::max(outputCount, 0)), 1.0f)
    , outputLow(std::size_t(std::max(outputCount, 0)), 0.0f)
    , outputHigh(std::size_t(std::max(outputCount, 0)), 1.0f)
{
    configure();
}

void MultiTransformFilter::configure()
{
    for (std::size_t i = 0; i < valueAtLow.size(); ++i) {
        const RangeMap m(inputLow, inputHigh, i < outputLow.size() ? outputLow[i] : 0.0f,
                         i < outputHigh.size() ? outputHigh[i] : 1.0f);
        low = m.low;
        high = m.high;
        valueAtLow[i] = m.atLow;
        valueAtHigh[i] = m.atHigh;
    }
}

void MultiTransformFilter::produceAll(wave::Block** current, int count, int)
{
    wave::Block* in = source != nullptr ? source->pull(count) : env->zeroBlock();
    for (int i = 0; i < outputCount(); ++i) {
        RangeMap m(low, high, valueAtLow[std::size_t(i)], valueAtHigh[std::size_t(i)]);
        mapSamples<true>(in, current[i], count, m);
    }
}

// ---------------------------------------------------------------------------

RangeLimiter::RangeLimiter(wave::Environment* environment) : wave::Filter(environment) {}

namespace {

// The clamp built for AVX2 runs eight wide, with the same bits.
#pragma GCC push_options
#pragma GCC target("avx2")
void clampWide(const float* x, vmath::RangeClamp f, float* y, int count)
{
    for (int i = 0; i < count; ++i)
        y[i] = f(x[i]);
}
#pragma GCC pop_options

} // namespace

void RangeLimiter::process(wave::Block* input, wave::Block* output, int count, int)
{
    const vmath::RangeClamp f = vmath::RangeClamp::of(minimum.get(), maximum.get());
    // Eight wide pays for its call from a few groups on.
    if (count >= 32 && !input->isConstant() && vectorAvx2Available()) {
        clampWide(input->data(), f, output->data(), count);
        output->setConstant(false);
        return;
    }
    mapSamples(input, output, count, f);
}

// ---------------------------------------------------------------------------

namespace {

struct Breakpoints
{
    const float* x;
    const float* y;
    int count;

    // Linear inside the segment holding m (its upper point included); 1 beyond the last point.
    float operator()(float m) const
    {
        for (int k = 1; k < count; ++k)
            if (m <= x[k])
                return y[k - 1] + (m - x[k - 1]) * (y[k] - y[k - 1]) / (x[k] - x[k - 1]);
        return 1.0f;
    }
};

constexpr float table3X[] = {0.0f, 0.1f, 0.25f, 0.5f, 0.7f, 0.9f, 1.0f};
constexpr float table3Y[] = {0.0f, 0.002f, 0.05f, 0.16f, 0.36f, 0.91f, 1.0f};
constexpr float table5X[] = {0.0f, 0.05f, 0.12f, 0.3f, 0.4f, 0.5f, 0.6f, 0.65f,
                             0.7f, 0.78f, 0.85f, 0.9f, 0.95f, 0.98f, 1.0f};
constexpr float table5Y[] = {0.0f,    0.001f, 0.003f, 0.01f,   0.0167f, 0.0269f, 0.0429f, 0.0543f,
                             0.0691f, 0.1015f, 0.156f, 0.2193f, 0.3421f, 0.4772f, 1.0f};
constexpr float table6X[] = {0.0f, 0.2f, 0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f};
constexpr float table6Y[] = {0.0f, 0.001f, 0.007f, 0.03f, 0.1f, 0.3f, 0.5f, 1.0f};

constexpr Breakpoints curve3{table3X, table3Y, 7};
constexpr Breakpoints curve5{table5X, table5Y, 15};
constexpr Breakpoints curve6{table6X, table6Y, 8};

} // namespace

CustomTransformFilter::CustomTransformFilter(wave::Environment* environment) : wave::Filter(environment)
{
    std::fill(pointX, pointX + maxPoints, 1.0f);
    std::fill(pointY, pointY + maxPoints, 1.0f);
    pointX[0] = 0.0f;
    pointY[0] = 0.0f;
}

float CustomTransformFilter::evaluate(float x) const
{
    const float m = std::fabs(x);
    const float s = signOf(x);
    switch (transform.get()) {
    case pointCurve: {
        const int n = std::clamp(pointCount.get(), 2, maxPoints);
        float y;
        if (m <= pointX[0]) {
            y = pointY[0];
        } else {
            y = pointY[n - 1];
            // The segment that ends at the first point not below m.
            for (int k = 1; k < n; ++k) {
                if (pointX[k] >= m) {
                    const float span = pointX[k] - pointX[k - 1];
                    y = span > 0.0f ? pointY[k - 1] + (m - pointX[k - 1]) * (pointY[k] - pointY[k - 1]) / span
                                    : pointY[k];
                    break;
                }
            }
        }
        return x != 0.0f ? y * s : y;
    }
    case signedSquare: return x * m;
    case signedRoot: return s * std::sqrt(m);
    case table3: return s * curve3(m);
    case exponential36:
        return m > 0.1f ? s * static_cast<float>(std::exp((double(m) - 1.0) * 36.0 * decibelsToNepers)) : s * m * 0.23988324f;
    case table5: return s * curve5(m);
    case table6: return s * curve6(m);
    case tangent: return s * std::tan(m);
    default: return x;
    }
}

namespace {

// sign(x) sqrt|x| on four lanes: the scalar form's operations lane by lane
// (sqrt is correctly rounded either way), so every sample comes out the same.
inline __m128 signedRoot4(__m128 x)
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 sign = _mm_or_ps(_mm_and_ps(_mm_cmpgt_ps(x, zero), _mm_set1_ps(1.0f)),
                                  _mm_and_ps(_mm_cmplt_ps(x, zero), _mm_set1_ps(-1.0f)));
    return _mm_mul_ps(sign, _mm_sqrt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), x)));
}

void signedRootSamples(wave::Block* input, wave::Block* output, int count)
{
    const float* x = input->data();
    if (input->isConstant()) {
        output->fillConstant(signOf(x[0]) * std::sqrt(std::fabs(x[0])), count);
        return;
    }
    float* y = output->data();
    if (count >= 8 && vectorRepeatsFirst(x, count)) {
        std::fill(y, y + count, _mm_cvtss_f32(signedRoot4(_mm_set_ss(x[0]))));
        output->setConstant(false);
        return;
    }
    int i = vectorAvx2Available() ? vectorSignedRootAvx2(x, y, count) : 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(y + i, signedRoot4(_mm_loadu_ps(x + i)));
    for (; i < count; ++i)
        y[i] = _mm_cvtss_f32(signedRoot4(_mm_set_ss(x[i])));
    output->setConstant(false);
}

} // namespace

RootDecibelsFilter::RootDecibelsFilter(wave::Environment* environment) : wave::Filter(environment) {}

void RootDecibelsFilter::process(wave::Block* input, wave::Block* output, int count, int)
{
    const float* x = input->data();
    if (input->isConstant()) {
        output->fillConstant(decibels(signOf(x[0]) * std::sqrt(std::fabs(x[0]))), count);
        return;
    }
    // Every path of the two nodes gives each moving sample the four-wide
    // lane's bits, so the groups of eight and the rest may split anywhere.
    float* y = output->data();
    if (count >= 8 && vectorRepeatsFirst(x, count)) {
        // A held level (the release's end before the graph rests): one group
        // converted, its bits copied.
        for (int k = 0; k < 8; k += 4)
            _mm_storeu_ps(y + k, signedRoot4(_mm_loadu_ps(x + k)));
        vectorGainToDecibels(y, y, 8);
        std::fill(y + 8, y + count, y[0]);
        output->setConstant(false);
        return;
    }
    int i = 0;
    if (count >= 8 && vectorAvx2Available()) {
        i = vectorRootToDecibelsAvx2(x, y, count);
        ++wideBlocks;
    }
    for (int k = i; k + 4 <= count; k += 4)
        _mm_storeu_ps(y + k, signedRoot4(_mm_loadu_ps(x + k)));
    for (int k = i + ((count - i) & ~3); k < count; ++k)
        y[k] = _mm_cvtss_f32(signedRoot4(_mm_set_ss(x[k])));
    vectorGainToDecibels(y + i, y + i, count - i);
    output->setConstant(false);
}

void CustomTransformFilter::process(wave::Block* input, wave::Block* output, int count, int)
{
    // The cheap transforms with the choice made once per block, as evaluate computes them.
    switch (transform.get()) {
    case signedSquare:
        if (!input->isConstant() && vectorAvx2Available()) {
            const float* x = input->data();
            float* y = output->data();
            for (int i = vectorSignedSquareAvx2(x, y, count); i < count; ++i)
                y[i] = x[i] * std::fabs(x[i]);
            output->setConstant(false);
            return;
        }
        mapSamples(input, output, count, [](float x) { return x * std::fabs(x); });
        return;
    case signedRoot:
        signedRootSamples(input, output, count);
        return;
    default:
        mapSamples<true>(input, output, count, [this](float x) { return evaluate(x); });
    }
}

// ---------------------------------------------------------------------------

StaticLevelPanConverter::StaticLevelPanConverter(wave::Environment* environment, std::int32_t converterMode)
    : wave::MultiProducer(environment, 2, wave::noOwnBlock)
    , mode(converterMode)
    , first(environment, 1.0f)
    , second(environment, 1.0f)
{
    first.parameter.setRange(0.0f, 100000.0f);
    second.parameter.setRange(0.0f, 100000.0f);
    propertyChanged(nullptr);
}

void StaticLevelPanConverter::propertyChanged(AbstractProperty*)
{
    const float l = level.get();
    const float p = pan.get();
    const float e = law.get();
    float gains[2] = {l * (1.0f - std::max(p, 0.0f)), l * (1.0f + std::min(p, 0.0f))};
    if (mode == 0) {
        for (float& g : gains) {
            if (std::fabs(e) <= epsilon) {
                g = 1.0f;
                continue;
            }
            if (e < 0.999f)
                g = std::max(g, 0.001f);
            g = std::pow(g, e);
        }
    } else if (mode == 1) {
        for (float& g : gains)
            g *= e;
    } else {
        return;
    }
    first.setValue(gains[0], -1.0f);
    second.setValue(gains[1], -1.0f);
}

void StaticLevelPanConverter::produceAll(wave::Block** current, int count, int)
{
    current[0] = first.pull(count);
    current[1] = second.pull(count);
}

FloatParameter* StaticLevelPanConverter::outputParameter(int index)
{
    return index == 0 ? &first.parameter : (index == 1 ? &second.parameter : nullptr);
}
