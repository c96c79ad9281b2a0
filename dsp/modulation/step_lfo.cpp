/*
 * Produces a stepped control signal by running a phase through a cycle split into steps, each
 * holding a level and optionally gliding into the next. For each block, produce pulls the
 * parameter inputs, finds the step under the phase and lets runStep render until the phase leaves
 * that step, repeating until the block is full. accumulatorValue holds the cycle position without
 * the phase offset, and phaseValue is rebuilt from it plus lastPhaseOffset after each run, so code
 * that moves one must keep the other in agreement. Step boundaries must be current before a step
 * is looked up, and random levels stay cached until the phase passes the end of their step.
 */
#include "dsp/modulation/step_lfo.h"

#include "core/maths/random.h"
#include "core/maths/static_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Left in lastHostPosition by reset, so the first sync at an ordinary song position counts as a
// move and re-phases the cycle.
constexpr float kUnsetPosition = -10000.0f;
// Oldest gate edge we keep track of; older edges all count as long ago.
constexpr std::int32_t kOldestEdge = -(1 << 30);

// Null before the table is built and after it is freed; the sine glide and glideSineTable()
// dereference it, so they need the table alive.
FloatFunctionTable* glideSine = nullptr;

void buildGlideSineTable()
{
    glideSine = new FloatFunctionTable;
    buildFunctionTable(*glideSine, 2048, GlideSineFunction());
}

void freeGlideSineTable()
{
    delete glideSine;
    glideSine = nullptr;
}

inline double fraction(double x)
{
    return x - std::floor(x);
}

// Phase into [0, 1); anything not finite restarts the cycle.
inline double wrapPhase(double x)
{
    if (!std::isfinite(x))
        return 0.0;
    // For a tiny negative x the subtraction rounds to exactly 1, which lies in no step, so that
    // case becomes 0.
    const double f = x - std::floor(x);
    return f < 1.0 ? f : 0.0;
}

// Each curve takes 0 to 0 and 1 to 1, so a glide meets both levels. At f = 0.25 linear gives 0.25,
// the square 0.0625 and the root 0.5.
template <int Curve>
inline float glideShape(float f)
{
    if constexpr (Curve == 0)
        return f;
    else if constexpr (Curve == 1)
        return f * f;
    else if constexpr (Curve == 2)
        return std::sqrt(f);
    else
        return glideSine->lookup(f);
}

// Fraction of the step spent gliding: at high rates every step glides at least a little.
inline float glideFraction(float glide, float offset, float rate)
{
    // The minimum grows with the square of the rate: 0.04 of the step at 1000 cycles per second,
    // the whole step at 5000. A negative sum of glide and offset also ends up here.
    const float minimum = (rate * 0.0002f) * (rate * 0.0002f);
    const float g = glide + offset;
    return g >= minimum ? std::min(g, 1.0f) : minimum;
}

} // namespace

QX_STATIC_TABLE(StaticTableOrder::glideSineTable, glideSineTable, buildGlideSineTable, freeGlideSineTable);

double GlideSineFunction::evaluate(double x) const
{
    return (std::sin((x - 0.5) * kPi) + 1.0) * 0.5;
}

const FloatFunctionTable& glideSineTable()
{
    return *glideSine;
}

// ---------------------------------------------------------------------------
// Step

XLFO::Step::Step(XLFO* owner, int index) : stepIndex(index), lfo(owner) {}

void XLFO::Step::propertyChanged(AbstractProperty* property)
{
    // Glide and curve are missing here because renderStep and runStep read them afresh; only these
    // three properties feed the cached level.
    if (property == &level || property == &random || property == &quantise)
        cacheValid = false;
}

float XLFO::Step::value()
{
    if (cacheValid)
        return cached;
    float v;
    if (random.get()) {
        const int n = lfo->stepCountUsed();
        // A lone step is its own neighbour, so it keeps one level drawn ahead: the level it glides
        // towards now becomes its level on the next visit.
        if (n == 1) {
            v = nextRandom;
            nextRandom = lfo->nextRandom(v);
        } else {
            const Step& previous = *lfo->steps[static_cast<std::size_t>((stepIndex + n - 1) % n)];
            v = lfo->nextRandom(previous.cached);
        }
    } else {
        v = level.get();
    }
    if (quantise.get()) {
        // Rounds to the nearest of 24 equal intervals: 0.3 gives 15.6, rounds to 16 and comes back
        // as 0.333.
        const int q = std::clamp(static_cast<int>((v + 1.0f) * 12.0f + 0.5f), 0, 24);
        v = static_cast<float>(q) / 24.0f * 2.0f - 1.0f;
    }
    cached = v;
    cacheValid = true;
    return v;
}

// ---------------------------------------------------------------------------
// XLFO

XLFO::XLFO(wave::Environment* environment)
    : wave::Source(environment),
      width(environment, 0.5f),
      rate(environment, 0.1f),
      glideOffset(environment, 0.0f),
      depth(environment, 1.0f),
      phaseOffset(environment, 0.0f)
{
    // Excludes 0 and 1, where half of the steps would have no length and inverseLength would
    // divide by zero.
    width.setSmoothedValueRange(0.0001f, 0.9999f);
    rate.setSmoothedValueRange(0.0f, 5000.0f);
    glideOffset.setSmoothedValueRange(-1.0f, 1.0f);
    depth.setSmoothedValueRange(-2.0f, 2.0f);
    phaseOffset.setSmoothedValueRange(-100.0f, 100.0f);

    steps.reserve(2);
    for (int i = 0; i < 2; ++i)
        steps.push_back(new Step(this, i));

    // Bit 23 is set so the register never starts at zero, a state that shifting cannot leave.
    randomStateValue = (sharedRandom() & 0x7FFFFF) + 0x800000;
    registerForReset();
    setAlwaysRun(wave::runAfterFront);
    // Comes last because reset needs the steps to exist and draws from the random state.
    reset();
}

XLFO::~XLFO()
{
    for (Step* s : steps)
        delete s;
}

int XLFO::stepCountUsed() const
{
    // The upper bound is the number of step objects, so a larger stepCount cannot index past them;
    // at least one step must exist.
    return std::clamp(stepCount.get(), 1, static_cast<int>(steps.size()));
}

void XLFO::propertyChanged(AbstractProperty* property)
{
    if (property == &stepCount) {
        lastStepCount = stepCountUsed();
        computeBoundaries();
        if (currentStep >= lastStepCount)
            currentStep = 0;
    }
}

// Shifts a 24-bit register left; the XOR also clears bit 24, which keeps the state within 24 bits.
// A draw closer than 0.2 to previous is replaced by a move of exactly 0.2, downwards from 0.5 up
// and otherwise upwards, so it stays in range: previous 0.6 with a draw of 0.7 gives 0.4.
float XLFO::nextRandom(float previous)
{
    std::int32_t s = randomStateValue * 2;
    if (s & 0x1000000)
        s ^= 0x11D872B;
    randomStateValue = s;
    float r = static_cast<float>(s) * (1.0f / 16777216.0f);
    if (randomRange.get() == RandomRange::Bipolar)
        r = 2.0f * r - 1.0f;
    if (std::fabs(r - previous) < 0.2f)
        return previous >= 0.5f ? previous - 0.2f : previous + 0.2f;
    return r;
}

void XLFO::updateStepBoundaries(float w)
{
    const int n = stepCountUsed();
    if (w == cachedWidth && n == lastStepCount)
        return;
    cachedWidth = w;
    lastStepCount = n;
    computeBoundaries();
}

// With 4 steps and w = 0.25 the steps end at 0.125, 0.25, 0.625 and 1. With 3 steps the middle one
// runs from 0.167 to 0.5 and contains the split. The last end is set to exactly 1 so that rounding
// leaves no gap before the wrap.
void XLFO::computeBoundaries()
{
    const int n = stepCountUsed();
    const double w = cachedWidth;
    boundaryWidth = w;
    boundaryRest = 1.0 - w;
    firstHalfStep = 2.0 * w / n;
    secondHalfStep = 2.0 * (1.0 - w) / n;
    double start = 0.0;
    for (int k = 0; k < n; ++k) {
        Step& s = *steps[static_cast<std::size_t>(k)];
        const int i = k + 1;
        double end;
        if (i >= n)
            end = 1.0;
        else if (2 * i < n)
            end = i * firstHalfStep;
        else
            end = (i - 0.5 * n) * secondHalfStep + w;
        s.startPhase = start;
        s.endPhase = end;
        s.straddlesSplit = n == 2 * k + 1;
        s.inverseLength = 1.0 / (end - start);
        start = end;
    }
}

void XLFO::syncToTempo(float tempo, float hostPosition, float cycleWholeNotes)
{
    if (!std::isfinite(tempo) || !std::isfinite(hostPosition) || !(cycleWholeNotes > 0.0f)
        || !std::isfinite(cycleWholeNotes))
        return;
    // Tempo is in quarter notes per minute: 120 with a cycle of one whole note gives 0.5 cycles
    // per second.
    rate.setValue(tempo / 240.0f / cycleWholeNotes, -1.0f);
    if (std::fabs(hostPosition - lastHostPosition) > wave::floatTolerance) {
        if (referencePos == kUnsetPosition)
            referencePos = hostPosition;
        const double fresh = fraction((static_cast<double>(hostPosition) - referencePos) * 0.25 / cycleWholeNotes);
        // Swaps the old accumulator for the host's cycle position and leaves the phase offset in
        // place: phase 0.7, accumulator 0.5 and fresh 0.25 give 0.45.
        phaseValue = wrapPhase(phaseValue - accumulatorValue + fresh);
        accumulatorValue = fresh;
        // Set directly rather than through gateCheck, so a jump in the song is not taken for a
        // crossing and fires no event.
        high = phaseValue >= boundaryWidth;
    }
    lastHostPosition = hostPosition;
    beatPos = hostPosition;
    beatsPerSampleValue = tempo / 60.0f / env->sampleRate();
}

int XLFO::findStep() const
{
    const int n = stepCountUsed();
    // Starts from the current step, the likeliest match; the ranges are half-open, so a phase on a
    // boundary belongs to the later step.
    const int from = currentStep < n ? currentStep : 0;
    for (int j = 0; j < n; ++j) {
        const int k = (from + j) % n;
        const Step& s = *steps[static_cast<std::size_t>(k)];
        if (phaseValue >= s.startPhase && phaseValue < s.endPhase)
            return k;
    }
    return 0;
}

void XLFO::applyPhaseOffset(float offset)
{
    if (offset != lastPhaseOffset) {
        // Adds only the change in offset, since the phase already contains the old one. The
        // accumulator stays as it is.
        phaseValue = wrapPhase(phaseValue + (static_cast<double>(offset) - lastPhaseOffset));
        lastPhaseOffset = offset;
    }
}

// The gate rises only if more than a sixteenth of a second has passed since the last crossing,
// 3000 samples at 48 kHz; a downward crossing always closes it. Crossings that leave the gate
// unchanged still restart the wait.
void XLFO::gateCheck(double phi, int sampleIndex)
{
    const bool h = phi >= boundaryWidth;
    if (h == high)
        return;
    high = h;
    const double elapsed = static_cast<double>(sampleIndex) - edgeTime;
    const int g = (h && elapsed > env->sampleRate() * 0.0625) ? 1 : 0;
    if (g != gate) {
        gate = g;
        gateChanged.notify(this);
    }
    edgeTime = sampleIndex;
}

// Writes samples while the phase stays inside s and returns how many, which is 0 if it starts
// outside. The range is tested before each write because a varying width or offset can move the
// boundary or the phase in mid-run.
template <int Curve, bool Constant>
int XLFO::renderStep(Step& s, float* out, const Inputs& in, int count, int position, float from, float to)
{
    const float inverseRate = 1.0f / env->sampleRate();
    // A lone fixed step has no other level to glide to; its nextRandom would be a random target,
    // so the glide is switched off.
    const bool held = stepCountUsed() == 1 && !s.random.get();
    const float glide = s.glide.get();
    double phi = phaseValue;
    double acc = accumulatorValue;

    // Constant form: glide fraction and increment once for the block.
    float B = 0.0f;
    double inc = 0.0;
    if constexpr (Constant) {
        B = held ? 0.0f : glideFraction(glide, in.glideOffset[0], in.rate[0]);
        inc = static_cast<double>(in.rate[0] * inverseRate);
    }

    int i = 0;
    for (; i < count; ++i) {
        const int k = position + i;
        if constexpr (!Constant) {
            if (in.width != nullptr)
                updateStepBoundaries(in.width[k]);
            const float po = in.phaseOffset[k * in.phaseOffsetStride];
            if (po != lastPhaseOffset) {
                phi = wrapPhase(phi + (static_cast<double>(po) - lastPhaseOffset));
                lastPhaseOffset = po;
            }
            B = held ? 0.0f : glideFraction(glide, in.glideOffset[k * in.glideStride], in.rate[k * in.rateStride]);
            inc = static_cast<double>(in.rate[k * in.rateStride] * inverseRate);
        }
        if (!(phi >= s.startPhase && phi < s.endPhase))
            break;
        double start = s.startPhase;
        double m = s.inverseLength;
        // The step around the split runs at two speeds, so that progress E is 0.5 exactly at the
        // split and reaches 1 at the end, whatever the width.
        if (s.straddlesSplit) {
            const double w = boundaryWidth;
            if (phi < w) {
                m = 0.5 / (w - s.startPhase);
            } else {
                start = w - (s.endPhase - w);
                m = 0.5 / (s.endPhase - w);
            }
        }
        const float E = static_cast<float>((phi - start) * m);
        float y = from;
        if (B > 0.0f && E > 1.0f - B) {
            // The glide fills the last B of the step: with B = 0.25 and E = 0.875 it is half done,
            // F = 0.5.
            const float F = std::min((E - (1.0f - B)) / B, 1.0f);
            y = from + (to - from) * glideShape<Curve>(F);
        }
        out[k] = y;
        phi += inc;
        acc += inc;
    }
    // Passing the end makes the next visit draw a new level. A run cut short by the block end
    // keeps the cache, so the next block continues on the same level.
    if (phi >= s.endPhase && s.random.get())
        s.cacheValid = false;
    phaseValue = phi;
    accumulatorValue = acc;
    return i;
}

int XLFO::runStep(Step& s, float* out, const Inputs& in, int count, int position)
{
    const int n = stepCountUsed();
    // Must come before the target is read: with one step, value() moves nextRandom on. With more,
    // asking the next step for its value caches it, so that step later starts at the level this
    // one glided to.
    const float b = s.value();
    const float o = n == 1 ? s.nextRandom : steps[static_cast<std::size_t>((s.stepIndex + 1) % n)]->value();

    int done;
    const int curve = std::clamp(static_cast<int>(s.glideCurve.get()), 0, 3);
    if (in.constant) {
        switch (curve) {
        case 0: done = renderStep<0, true>(s, out, in, count, position, b, o); break;
        case 1: done = renderStep<1, true>(s, out, in, count, position, b, o); break;
        case 2: done = renderStep<2, true>(s, out, in, count, position, b, o); break;
        default: done = renderStep<3, true>(s, out, in, count, position, b, o); break;
        }
    } else {
        switch (curve) {
        case 0: done = renderStep<0, false>(s, out, in, count, position, b, o); break;
        case 1: done = renderStep<1, false>(s, out, in, count, position, b, o); break;
        case 2: done = renderStep<2, false>(s, out, in, count, position, b, o); break;
        default: done = renderStep<3, false>(s, out, in, count, position, b, o); break;
        }
    }

    accumulatorValue = fraction(accumulatorValue);
    // Rebuilding the phase from the wrapped accumulator keeps the two from drifting apart through
    // rounding, and brings a phase that ran past 1 back to the start of the cycle.
    phaseValue = wrapPhase(lastPhaseOffset + accumulatorValue);
    gateCheck(phaseValue, position + done);
    return done;
}

void XLFO::produce(wave::Block* block, int count, int mode)
{
    const wave::Block* rateBlock = rate.pull(count);
    const wave::Block* widthBlock = width.pull(count);
    const wave::Block* glideBlock = glideOffset.pull(count);
    const wave::Block* offsetBlock = phaseOffset.pull(count);
    const bool rateConstant = rateBlock->isConstant();
    const bool widthConstant = widthBlock->isConstant();
    const bool offsetConstant = offsetBlock->isConstant();
    if (widthConstant)
        updateStepBoundaries(widthBlock->data()[0]);

    const bool allConstant = rateConstant && widthConstant && offsetConstant && glideBlock->isConstant();
    // The per-sample form reads a constant block through stride 0.
    const Inputs in{rateBlock->data(),
                    widthConstant ? nullptr : widthBlock->data(),
                    glideBlock->data(),
                    offsetBlock->data(),
                    rateConstant ? 0 : 1,
                    glideBlock->isConstant() ? 0 : 1,
                    offsetConstant ? 0 : 1,
                    allConstant};
    const float* rates = rateBlock->data();
    const float* offsets = offsetBlock->data();

    float* out = block->data();
    const float sampleRate = env->sampleRate();
    const int n = stepCountUsed();
    const float lastRate = rateConstant ? rates[0] : rates[count - 1];

    // Nobody reads this block, so one sample is rendered and the other count - 1 increments are
    // added in one go. That needs a steady rate, width and offset; the glide offset may vary, as
    // only its first value is used.
    if (mode == wave::modeAlwaysRun && rateConstant && widthConstant && offsetConstant) {
        applyPhaseOffset(offsets[0]);
        currentStep = findStep();
        Inputs single = in;
        single.constant = true;
        if (runStep(*steps[static_cast<std::size_t>(currentStep)], out, single, 1, 0) == 0)
            out[0] = lastOutputValue;
        const double inc = static_cast<double>(rates[0] * (1.0f / sampleRate));
        accumulatorValue = fraction(accumulatorValue + fraction((count - 1) * inc));
        phaseValue = wrapPhase(lastPhaseOffset + accumulatorValue);
        gateCheck(phaseValue, count);
        lastOutputValue = -2.0f;
        out[0] *= depth.pull(count)->data()[0];
    } else {
        int position = 0;
        while (position < count) {
            // Offset and width are applied before findStep so that the step chosen matches what
            // renderStep tests on its first sample.
            applyPhaseOffset(offsets[position * in.phaseOffsetStride]);
            if (in.width != nullptr)
                updateStepBoundaries(in.width[position]);
            currentStep = findStep();
            int done = runStep(*steps[static_cast<std::size_t>(currentStep)], out, in, count - position, position);
            if (done == 0) {
                // The phase sits on no step (a boundary moved under it): hold one sample.
                out[position] = position > 0 ? out[position - 1] : 0.0f;
                // runStep added no increment in this case, so the phase is moved on here; counting
                // the sample as done keeps the loop advancing.
                const double inc = static_cast<double>(rates[position * in.rateStride] * (1.0f / sampleRate));
                accumulatorValue = fraction(accumulatorValue + inc);
                phaseValue = wrapPhase(lastPhaseOffset + accumulatorValue);
                done = 1;
            }
            position += done;
        }
        // Taken before depth is applied, so it holds the undamped step level.
        lastOutputValue = out[count - 1];
        depth.multiplyInto(out, count);
    }

    // Makes the edge relative to the next block: an edge at sample 40 of 64 becomes -24. The lower
    // limit stops the count from overflowing when no edge comes for a long time.
    edgeTime = std::max(edgeTime - count, kOldestEdge);
    block->flags = static_cast<float>(n) * lastRate * 0.5f > 15.0f ? fastBlockFlag : 0;
    if (referencePos == kUnsetPosition)
        referencePos = beatPos;
    beatPos += static_cast<float>(count) * beatsPerSampleValue;
}

void XLFO::reset()
{
    phaseValue = 0.0;
    accumulatorValue = 0.0;
    gate = 0;
    high = false;
    edgeTime = 0;
    cachedWidth = 0.5f;
    beatPos = 0.0f;
    lastOutputValue = -2.0f;
    lastHostPosition = kUnsetPosition;
    // The phase restarts at 0 with the offset not yet applied, so the first
    // block applies the whole offset.
    lastPhaseOffset = 0.0f;
    currentStep = 0;
    // The width must be read before the boundaries are computed, and high is derived from them
    // afterwards.
    cachedWidth = width.parameter().currentValue();
    lastStepCount = stepCountUsed();
    computeBoundaries();
    high = phaseValue >= boundaryWidth;
    for (Step* s : steps) {
        // The first random draw of a step looks at its neighbour's cached level, which may not
        // have run yet, so each starts from its set level.
        s->cached = s->level.get();
        s->cacheValid = false;
        s->nextRandom = nextRandom(0.0f);
    }
    referencePos = 0.0f;
}
