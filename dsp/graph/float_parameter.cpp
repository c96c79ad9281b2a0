#include "dsp/graph/float_parameter.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Shapes the automatic ramp time: 1 / 0.3^2, so a change of 30 % of the span
// or more takes the fastest time and a tiny change nearly the slowest.
constexpr float autoRampCurve = 11.111111f;
constexpr float autoRampKnee = 0.3f;

// Fractional part keeping the sign of its argument.
inline float signedFraction(float x)
{
    return x - std::trunc(x);
}

inline float clampToRange(float value, float minimum, float maximum)
{
    if (!(value >= minimum)) // below the minimum, or NaN
        return minimum;
    if (value > maximum)
        return maximum;
    return value;
}

} // namespace

FloatParameter::ValueBlock::ValueBlock(wave::Environment* environment)
    : wave::BasicBlock<float>(environment)
{
}

void FloatParameter::ValueBlock::maxBlockSizeChanged()
{
    wave::BasicBlock<float>::maxBlockSizeChanged();
    filled = 0;
    if (environment() != nullptr)
        environment()->settingsChanged();
}

FloatParameter::FloatParameter(wave::Environment* environment, float initialValue)
    : env(environment)
    , valueBlock(environment)
{
    if (std::isnan(initialValue))
        initialValue = 0.0f;
    maxValue = std::max(initialValue, 1.0f);
    minValue = std::min(initialValue, 0.0f);
    spanValue = maxValue - minValue;
    targetValue = initialValue;
    rampStartValue = targetValue;
}

float FloatParameter::currentValue() const
{
    if (rampPos < rampLen)
        return rampStartValue + float(rampPos) * rampStepValue;
    return targetValue;
}

void FloatParameter::setValue(float value, float rampMs)
{
    const float clamped = clampToRange(value, minValue, maxValue);
    if (std::fabs(clamped - targetValue) <= wave::floatTolerance)
        return; // a running ramp continues

    const std::uint64_t position = env->samplePosition();
    // Rendered up to now, and no reset of any kind since. Blocks a held
    // reader skipped count as rendered.
    std::uint64_t rendered = lastRenderPosition;
    if (heldReaderEnd != nullptr && *heldReaderEnd > rendered)
        rendered = *heldReaderEnd;
    // Frames in which the graph rested since the last render count as
    // rendered: a running ramp moves on over them.
    const bool live = rendered > env->rampResetPosition() && (rendered == position || env->restedSince(rendered));
    env->settingsChanged();
    if (live && lastRenderPosition < position && rampPos < rampLen)
        rampPos += int(std::min<std::uint64_t>(position - lastRenderPosition, std::uint64_t(rampLen - rampPos)));

    float start = targetValue;
    if (live && rampPos < rampLen)
        start = rampStartValue + float(rampPos) * rampStepValue;

    lastRenderPosition = position;
    rampPos = 0;
    valueBlock.filled = 0;

    const float period = wrapPeriod;
    if (period > 0.0f) {
        // Start from the image of the old value nearest to the new one.
        float d = signedFraction(signedFraction(clamped / period) - signedFraction(start / period));
        if (d > 0.5f)
            d -= 1.0f;
        else if (d < -0.5f)
            d += 1.0f;
        start = clampToRange(clamped - d * period, minValue, maxValue);
    }

    float time;
    if (rampMs >= 0.0f) {
        time = rampMs;
    } else if (!live) {
        time = 0.0f; // nothing ramps across a reset or a gap in rendering
    } else {
        float o = autoRampKnee - std::fabs(clamped - start) / spanValue;
        if (!(o > 0.0f))
            o = 0.0f;
        const float fastest = fastestRamp;
        const float slowest = slowestRamp;
        time = fastest + (slowest - fastest) * o * (o * autoRampCurve);
    }

    const double length = double(time) * double(env->sampleRate()) * 0.001;
    if (length >= double(INT_MAX))
        rampLen = INT_MAX;
    else if (length >= 1.0)
        rampLen = int(length);
    else
        rampLen = 0; // also NaN
    rampStepValue = rampLen > 0 ? (clamped - start) / float(rampLen) : 0.0f;
    rampStartValue = start;
    targetValue = clamped;
}

wave::BasicBlock<float>* FloatParameter::advanceAndRenderGeneral(int count)
{
    const std::uint64_t position = env->samplePosition();
    const std::uint64_t resetPosition = env->rampResetPosition();
    if (lastRenderPosition == position && lastRenderPosition > resetPosition) {
        lastRenderPosition = position + std::uint64_t(std::max(count, 0));
        // Holding, and the block already holds the target that far: the usual
        // case of a setting nobody moves, done without the render call.
        if (rampPos >= rampLen && count >= 0 && count <= valueBlock.filled) {
            valueBlock.setConstant(true);
            return &valueBlock;
        }
    } else {
        // Samples that went by unrendered move the ramp on; a reset since the
        // last render completes it.
        std::uint64_t advance = std::uint64_t(rampLen - rampPos);
        if (lastRenderPosition > resetPosition && position - lastRenderPosition < advance)
            advance = position - lastRenderPosition;
        lastRenderPosition = position + std::uint64_t(std::max(count, 0));
        rampPos += int(advance);
    }
    return renderBlock(count);
}

wave::BasicBlock<float>* FloatParameter::renderBlock(int count)
{
    count = std::clamp(count, 0, valueBlock.size());
    float* out = valueBlock.data();
    if (rampPos < rampLen) {
        valueBlock.setConstant(false);
        const int m = std::min(rampLen - rampPos, count);
        const float first = float(rampPos) * rampStepValue + rampStartValue;
        // Accumulated in double so long ramps do not drift.
        double value = first;
        for (int i = 0; i < m; ++i) {
            out[i] = float(value);
            value += rampStepValue;
        }
        rampPos += m;
        std::fill(out + m, out + count, targetValue);
    } else {
        valueBlock.setConstant(true);
        if (valueBlock.filled < count) {
            std::fill(out + valueBlock.filled, out + count, targetValue);
            valueBlock.filled = count;
        }
    }
    return &valueBlock;
}

void FloatParameter::setRange(float minimum, float maximum, float span)
{
    if (std::isnan(minimum) || std::isnan(maximum))
        return;
    maximum = std::max(minimum, maximum);
    env->settingsChanged();
    minValue = minimum;
    maxValue = maximum;
    spanValue = span > 0.0f ? span : maximum - minimum;
    const float clamped = clampToRange(targetValue, minValue, maxValue);
    if (clamped != targetValue) {
        targetValue = clamped;
        rampStartValue = clamped;
        rampPos = 0;
        rampLen = 0;
        rampStepValue = 0.0f;
        valueBlock.filled = 0;
    }
}

FloatParameterSource::FloatParameterSource(wave::Environment* environment, float initialValue)
    : wave::Source(environment, wave::noOwnBlock)
    , parameter(environment, initialValue)
{
}

void FloatParameterSource::produce(wave::BasicBlock<float>*, int count, int)
{
    setOutput(parameter.advanceAndRender(count));
}

FloatParameterBus::FloatParameterBus(wave::Environment* environment, float initialValue)
    : current(&source)
    , source(environment, initialValue)
{
}

FloatParameterBus::~FloatParameterBus()
{
    // While the tree is torn down nothing sets values any more.
    if (!source.parameter.environment()->isTearingDown())
        releaseConnected();
}

void FloatParameterBus::releaseConnected()
{
    if (connected != nullptr && connectedReader != nullptr)
        connected->releaseHeldReader(connectedReader);
    connected = nullptr;
    connectedReader = nullptr;
}

void FloatParameterBus::connect(wave::Producer* producer)
{
    releaseConnected();
    current = producer != nullptr ? producer : &source;
    if (current != &source) {
        source.parameter.dropHeldReader();
        if (auto* output = dynamic_cast<wave::MultiProducer::Output*>(current))
            if (auto* outputs = dynamic_cast<ParameterOutputs*>(output->owner())) {
                FloatParameter* p = outputs->outputParameter(output->index());
                if (p != nullptr && p->environment() == source.parameter.environment())
                    connected = p;
            }
    }
    source.parameter.environment()->settingsChanged();
}

void FloatParameterBus::setSmoothedValueRange(float minimum, float maximum, float span)
{
    source.parameter.setRange(minimum, maximum, span);
}

void FloatParameterBus::multiplyInto(float* samples, int count)
{
    const wave::BasicBlock<float>* gain = pull(count);
    const float* g = gain->data();
    if (gain->isConstant()) {
        const float x = g[0];
        if (std::fabs(x - 1.0f) <= wave::floatTolerance)
            return;
        for (int i = 0; i < count; ++i)
            samples[i] *= x;
    } else {
        for (int i = 0; i < count; ++i)
            samples[i] *= g[i];
    }
}

FloatParameterBusForwarder::FloatParameterBusForwarder(wave::Environment* environment, FloatParameterBus* bus)
    : wave::Source(environment, wave::noOwnBlock)
    , target(bus)
{
}

void FloatParameterBusForwarder::produce(wave::BasicBlock<float>*, int count, int)
{
    setOutput(target != nullptr ? target->pull(count) : env->zeroBlock());
}
