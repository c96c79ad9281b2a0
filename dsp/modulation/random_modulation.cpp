#include "dsp/modulation/random_modulation.h"

#include "core/maths/random.h"
#include "dsp/kernels/vector_kernels_avx2.h"

#include <algorithm>
#include <cmath>

namespace {

// Samples an unread modulator may owe before it moves its walk on.
constexpr std::int64_t lazyLimit = wave::countingVisitLimit;

// Position on the segment's curve for a phase in 0 .. 1.
inline float shaped(RandomModulator::InterpolationMode mode, double phase)
{
    const float p = static_cast<float>(phase);
    return mode == RandomModulator::InterpolationMode::Smooth ? p * p * (3.0f - 2.0f * p) : p;
}

// A multiple of 2^-52: below 2 the walk's sums of such values are exact.
inline bool onQuantum(double v)
{
    const double scaled = v * 4503599627370496.0; // 2^52
    return scaled == std::floor(scaled);
}

// Exact additions of `step` (> 0) that take `phase` to 1 or past it, at most
// `limit`. The first guess is the quotient; the walk from it is a step or two,
// and never past the limit however small the step.
inline int additionsToOne(double phase, double step, int limit)
{
    const double most = static_cast<double>(limit);
    double k = std::clamp(std::ceil((1.0 - phase) / step), 1.0, most);
    while (k > 1.0 && phase + (k - 1.0) * step >= 1.0)
        k -= 1.0;
    while (k < most && phase + k * step < 1.0)
        k += 1.0;
    return static_cast<int>(k);
}

} // namespace

RandomModulationProducer::RandomModulationProducer(wave::Environment* environment)
    : wave::Producer(environment)
{
    seed(sharedRandom());
    // A sample-rate change must reach the rate per sample.
    registerForReset();
    propertiesChanged();
}

void RandomModulationProducer::seed(std::int32_t r)
{
    foldCounted();
    owed = 0;
    // Bit 23 of the start is set, so the first step always applies the feedback.
    state = (r & 0x7FFF) + 0x800000;
    phaseValue = static_cast<double>(nextUniform()) + 1.0;
    restart = true;
    current = 0.0f;
    deltaValue = 0.0f;
}

float RandomModulationProducer::modulationValue() const
{
    settled();
    return current + deltaValue * shaped(modulator.interpolation.get(), std::clamp(phaseValue, 0.0, 1.0));
}

float RandomModulationProducer::currentValue() const
{
    // An unread block would have held the value the walk reached.
    if (unreadLast || countedSamples() != 0)
        return modulationValue();
    return wave::Producer::currentValue();
}

void RandomModulationProducer::catchUp()
{
    const std::int64_t n = owed;
    owed = 0;
    for (std::int64_t done = 0; done < n;) {
        const int step = int(std::min<std::int64_t>(n - done, 1 << 30));
        advance(step);
        done += step;
    }
}

float RandomModulationProducer::nextUniform()
{
    settle();
    const bool feedback = (state & 0x800000) != 0;
    state = (state << 1) & 0x1FFFFFF;
    if (feedback)
        state ^= 0x11D872B;
    return static_cast<float>(state) * (1.0f / 16777216.0f);
}

void RandomModulationProducer::propertyChanged(AbstractProperty* property)
{
    if (property == &interpolationMode || property == &polarity || property == &depth || property == &rate)
        propertiesChanged();
}

void RandomModulationProducer::propertiesChanged()
{
    if (inPropertiesChanged)
        return;
    inPropertiesChanged = true;
    settle();
    if (!isAlwaysRun())
        setAlwaysRun(wave::runLast);
    rate.setRange(0.0f, 10.0f);

    // The curve the output has followed so far, before a shape change.
    const RandomModulator::InterpolationMode followed = modulator.interpolation.get();
    const float d = depth.get();
    if (polarity.get() == Polarity::Bipolar) {
        modulator.bottom = -d * 0.5f;
        modulator.top = d * 0.5f;
    } else {
        modulator.bottom = 0.0f;
        modulator.top = d;
    }
    modulator.interpolation = interpolationMode.get();
    modulator.downRange = d;
    modulator.upRange = d;
    modulator.rateStep = rate.get() / env->sampleRate();
    // Unread blocks only count while the range is not empty (see produce).
    setCountingVisits(!(std::fabs(modulator.top.get() - modulator.bottom.get()) <= wave::floatTolerance));

    if (!restart) {
        // Cut the running segment at the value the output has reached on its
        // own curve, so the next one starts there. The phase may have run past
        // the end by up to one step while the next segment is still pending.
        deltaValue = deltaValue * shaped(followed, std::clamp(phaseValue, 0.0, 1.0));
        phaseValue = 0.0;
        nextSegment();
    }
    inPropertiesChanged = false;
}

void RandomModulationProducer::nextSegment()
{
    settle();
    if (restart) {
        restart = false;
        nextSegment();
    }
    current = current + deltaValue;
    const float top = modulator.top.get();
    const float bottom = modulator.bottom.get();
    float target;
    if (deltaValue > 0.0f || std::fabs(current - top) <= wave::floatTolerance) {
        const float g = std::clamp(0.9f * (current - bottom), 0.0f, std::max(modulator.downRange.get(), 0.0f));
        target = bottom + nextUniform() * g;
    } else {
        const float g = std::clamp(0.9f * (top - current), 0.0f, std::max(modulator.upRange.get(), 0.0f));
        target = top - nextUniform() * g;
    }
    deltaValue = target - current;
    increment = (nextUniform() + 0.8f) * modulator.rateStep.get();
}

void RandomModulationProducer::produce(wave::Block* block, int count, int mode)
{
    foldCounted();
    const float top = modulator.top.get();
    const float bottom = modulator.bottom.get();
    const bool emptyRange = std::fabs(top - bottom) <= wave::floatTolerance;
    // Run for its own sake (with a range, only the environment's hand-over of
    // a long unread count, with count 0): nobody read it this frame, so only
    // the walk moves on. With a range to move in it never comes to rest, so
    // the samples can wait; bounded, so that no later block pays for a long
    // wait.
    if (mode == wave::modeAlwaysRun && !emptyRange) {
        owed += count;
        unreadLast = true;
        if (owed >= lazyLimit)
            catchUp();
        return;
    }
    unreadLast = false;
    settle();
    // Nothing to render when the range is empty and the walk rests on it; this
    // holds before the first segment too, so depth 0 is silent from the start.
    if (emptyRange && deltaValue == 0.0f
        && std::fabs(current - bottom) <= wave::floatTolerance) {
        if (std::fabs(bottom) <= wave::floatTolerance)
            setOutput(env->zeroBlock());
        else
            block->fillConstant(bottom, count);
        return;
    }
    if (mode == wave::modeAlwaysRun) {
        advance(count);
        block->fillConstant(modulationValue(), count);
        return;
    }
    float* out = block->data();
    const RandomModulator::InterpolationMode shape = modulator.interpolation.get();
    for (int i = 0; i < count;) {
        wrapSegment();
        // Within a segment the phases are phase + j x increment exactly (see
        // exactRun), so the samples need not wait for one another.
        const int n = exactRun(count - i);
        if (n == 0) {
            // Not provably exact: one addition per sample.
            for (; i < count; ++i) {
                wrapSegment();
                out[i] = current + deltaValue * shaped(shape, phaseValue);
                phaseValue += increment;
            }
            break;
        }
        const double p0 = phaseValue, step = increment;
        const float c = current, d = deltaValue;
        float* o = out + i;
        if (shape == RandomModulator::InterpolationMode::Smooth)
            for (int j = 0; j < n; ++j)
                o[j] = c + d * shaped(RandomModulator::InterpolationMode::Smooth, p0 + double(j) * step);
        else
            for (int j = vectorAvx2Available() ? vectorRampAvx2(c, d, p0, step, o, n) : 0; j < n; ++j)
                o[j] = c + d * static_cast<float>(p0 + double(j) * step);
        phaseValue = p0 + double(n) * step;
        i += n;
    }
    block->setConstant(false);
}

void RandomModulationProducer::wrapSegment()
{
    if (phaseValue >= 1.0) {
        phaseValue -= 1.0;
        nextSegment();
        // A long stall (rate 0 then raised) must not leave the phase beyond the segment.
        if (phaseValue >= 1.0)
            phaseValue = 0.0;
    }
}

int RandomModulationProducer::exactRun(int most) const
{
    // While the phase and the increment are multiples of 2^-52 and the phase
    // stays below 2, every sum of the walk is exact: the phase after j
    // additions is phase + j x increment. Counts the samples from here that
    // start below 1 (at least one, at most `most`); 0 where that does not hold.
    const double step = increment;
    if (most <= 0 || !(step >= 0.0) || !onQuantum(step) || !onQuantum(phaseValue) || !(phaseValue >= 0.0) ||
        !(phaseValue < 1.0))
        return 0;
    if (step == 0.0)
        return most;
    return additionsToOne(phaseValue, step, most);
}

void RandomModulationProducer::advance(int count)
{
    settle();
    // The walk's phase takes one addition of the increment per sample. While
    // the phase and the increment are multiples of 2^-52 and the phase stays
    // below 2, every such sum is exact, so n additions equal one addition of
    // n x increment and the walk lands where the sample loop would.
    for (int i = 0; i < count;) {
        wrapSegment();
        const double step = increment;
        if (!(step >= 0.0) || !onQuantum(step) || !onQuantum(phaseValue) || !(phaseValue >= 0.0)) {
            // Not provably exact: the plain loop.
            for (; i < count; ++i) {
                wrapSegment();
                phaseValue += increment;
            }
            return;
        }
        if (step == 0.0)
            return; // the phase stands still
        // Additions until the phase reaches 1 (at least one).
        const int n = additionsToOne(phaseValue, step, count - i);
        phaseValue += double(n) * step;
        i += n;
    }
}

void RandomModulationProducer::reset()
{
    settle();
    propertiesChanged();
    restart = true;
    phaseValue = static_cast<double>(nextUniform()) + 1.0;
}
