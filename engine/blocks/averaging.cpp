#include "engine/blocks/averaging.h"
#include "core/maths/numeric.h"

#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "dsp/routing/oversampling.h"
#include "engine/blocks/pairing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

namespace {

// Every sample has its sign bit clear and is +0 or a normal number up to
// +inf: |x| is x. Denormals do not count: under the processing control word
// the per-sample maximum reads them as zero and gives +0.
// The same test on whole groups of eight; true when every one passes.
__attribute__((target("avx2"))) bool plainMagnitudesEightWide(const float* x, int count)
{
    const __m256i top = _mm256_set1_epi32(0x7f800000);
    const __m256i smallest = _mm256_set1_epi32(0x00800000);
    const __m256i zero = _mm256_setzero_si256();
    __m256i bad = zero;
    for (int i = 0; i + 8 <= count; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        const __m256i denormal = _mm256_and_si256(_mm256_cmpgt_epi32(v, zero), _mm256_cmpgt_epi32(smallest, v));
        bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(v, top),
                                                                   _mm256_cmpgt_epi32(zero, v)),
                                                  denormal));
    }
    return _mm256_testz_si256(bad, bad) != 0;
}

bool allPlainMagnitudes(const float* x, int count)
{
    const __m128i top = _mm_set1_epi32(0x7f800000);
    const __m128i smallest = _mm_set1_epi32(0x00800000);
    const __m128i zero = _mm_setzero_si128();
    __m128i bad = zero;
    int i = 0;
    if (count >= 16 && vectorAvx2Available()) {
        if (!plainMagnitudesEightWide(x, count))
            return false;
        i = count & ~7;
    }
    // A sign bit makes the integer negative; a NaN lies above +inf; a
    // denormal lies between 0 and the smallest normal.
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i denormal = _mm_and_si128(_mm_cmpgt_epi32(v, zero), _mm_cmplt_epi32(v, smallest));
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(v, top), _mm_cmplt_epi32(v, zero)),
                                             denormal));
    }
    bool clean = _mm_movemask_epi8(bad) == 0;
    for (; i < count && clean; ++i) {
        std::uint32_t u;
        std::memcpy(&u, x + i, sizeof u);
        clean = u <= 0x7f800000u && (u == 0 || u >= 0x00800000u);
    }
    return clean;
}

inline double gainToDbFloored(double g)
{
    g = std::fabs(g);
    if (!(g > 1e-10))
        return -180.0;
    return std::max(20.0 * std::log10(g), -180.0);
}

inline int samplesFor(double ms, double rate)
{
    // Below one sample (or NaN) the floor is 0 (or NaN): no call to floor.
    const double y = rate * 0.001 * ms;
    if (!(y >= 1.0))
        return 0;
    const double n = std::floor(y);
    return n < double(1 << 26) ? int(n) : (1 << 26);
}

// How many samples of the environment make one sample of the rate it is
// oversampled from (1 outside an oversampled environment).
inline int oversamplingFactor(const wave::Environment* env)
{
    const auto* sub = dynamic_cast<const wave::SubEnvironment*>(env);
    return sub != nullptr ? std::max(sub->factor(), 1) : 1;
}

// The rate the environment runs at with the largest oversampling factor.
// Buffers sized for it when the base rate changes never need to grow when
// the factor moves, which happens on the audio thread.
inline double largestRate(const wave::Environment* env)
{
    const int factor = oversamplingFactor(env);
    if (factor == 1 && dynamic_cast<const wave::SubEnvironment*>(env) == nullptr)
        return env->sampleRate();
    return double(env->sampleRate()) / factor * std::max(factor, int(sr::ConverterStyle::maximumFactor));
}

} // namespace

// ---------------------------------------------------------------- averaging

AveragingFilter::AveragingFilter(wave::Environment* environment, float longestWindowMs)
    : wave::Filter(environment)
    , longestMs(std::isfinite(longestWindowMs) ? std::max(longestWindowMs, 0.0f) : 0.0f)
    , windowTime(environment, 0.0f)
{
    windowTime.setSmoothedValueRange(0.0f, longestMs);
    reset();
    registerForReset();
}

AveragingFilter::~AveragingFilter()
{
    if (seriesFirst != nullptr && seriesFirst->seriesSecond == this)
        seriesFirst->seriesSecond = nullptr;
    // A second filter that outlives this one keeps the state it stands for.
    if (seriesSecond != nullptr)
        seriesSecond->followInSeries(nullptr);
}

void AveragingFilter::reset()
{
    // A second filter keeping this one's state takes it as it stood.
    handOverState();
    mirrored = false;
    lockstep = 0;
    // Room for the largest factor at this base rate: a later factor change
    // (on the audio thread) fits without allocating.
    const std::size_t size = std::size_t(2 + samplesFor(longestMs, env->sampleRate()));
    ring.reserve(std::max(size, std::size_t(2 + samplesFor(longestMs, largestRate(env)))));
    ring.assign(size, 0.0f);
    writePosition = 0;
    written = 0;
    sum = 0.0;
    currentSpan = 1;
    heldRun = 0;
}

namespace {

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Blocks of a few dozen samples copy inline: the library call costs more.
[[gnu::noinline]] void copyLongFloats(float* d, const float* s, int n)
{
    std::memcpy(d, s, sizeof(float) * std::size_t(n));
}

[[gnu::always_inline]] inline void copyFloats(float* d, const float* s, int n)
{
    if (n > 32) {
        copyLongFloats(d, s, n);
        return;
    }
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(d + i, _mm_loadu_ps(s + i));
    if (i < n)
        d[i] = s[i];
    if (i + 1 < n)
        d[i + 1] = s[i + 1];
    if (i + 2 < n)
        d[i + 2] = s[i + 2];
}

} // namespace

// After count values went into the ring: whether they were all `value`.
void AveragingFilter::noteWritten(bool held, double value, int count)
{
    if (!held) {
        heldRun = 0;
        return;
    }
    const std::int64_t run = sameBits(value, heldValue) ? heldRun + count : count;
    heldRun = std::min<std::int64_t>(run, std::int64_t(ring.size()));
    heldValue = value;
}

// A held input whose window holds nothing else and whose sum takes the value
// in and out unchanged: every sample of the block repeats sample 0 (the ring
// takes the value count times). True when it ran the block.
bool AveragingFilter::restOnHeldInput(const float* x, float* y, int n, int count)
{
    // One-sample blocks take the plain loop (tests compare against them).
    if (n <= 1 || n != currentSpan || count <= 1)
        return false;
    const float in = x[0];
    const double v = double((powered || converted) ? transform(in) : in);
    // Sample i reads the value written n - 1 samples before it: the newest
    // n - 1 values before the block must all be v.
    if (heldRun < n - 1 || !sameBits(v, heldValue))
        return false;
    const double s = sum + v;
    if (!sameBits(s - v, sum))
        return false;
    const double out = (powered || converted) ? double(inverse(s / double(n))) : s / double(n);
    std::fill(y, y + count, float(out));
    const int size = int(ring.size());
    if (heldRun < size) {
        int position = writePosition;
        for (int i = 0; i < std::min(count, size); ++i) {
            ring[std::size_t(position)] = float(v);
            if (++position == size)
                position = 0;
        }
    }
    writePosition = int((std::int64_t(writePosition) + count) % size);
    written = std::min(written + count, std::int64_t(1) << 40);
    noteWritten(true, v, count);
    return true;
}

void AveragingFilter::followInSeries(AveragingFilter* first)
{
    if (seriesFirst != nullptr) {
        if (mirrored)
            takeStateOf(*seriesFirst);
        if (seriesFirst->seriesSecond == this)
            seriesFirst->seriesSecond = nullptr;
    }
    mirrored = false;
    lockstep = 0;
    // Pairs only: neither filter of a pair is part of another one.
    const bool usable = first != nullptr && first != this && first->seriesFirst == nullptr && seriesSecond == nullptr;
    seriesFirst = usable ? first : nullptr;
    if (seriesFirst != nullptr) {
        if (seriesFirst->seriesSecond != nullptr && seriesFirst->seriesSecond != this)
            seriesFirst->seriesSecond->followInSeries(nullptr);
        seriesFirst->seriesSecond = this;
    }
}

__attribute__((always_inline)) inline bool AveragingFilter::passesThrough(const wave::Block* window) const
{
    if (currentSpan != 1 || !window->isConstant() || !enabled.get() || std::fabs(exponent.get() - 1.0f) > 1e-4f ||
        conversion.get() == averageGainOfDb || ring.empty())
        return false;
    // The span process works out is 1: no whole sample in the window (floor
    // of a product below 1, or NaN), or a ring too short for more.
    const double rate = env->sampleRate();
    return !(rate * 0.001 * double(window->data()[0]) >= 1.0) || ring.size() <= 2;
}

bool AveragingFilter::sameStateAs(const AveragingFilter& other) const
{
    // Positions never written read as the fill value whatever the ring holds.
    const bool fresh = written == 0 && other.written == 0;
    return ring.size() == other.ring.size() && writePosition == other.writePosition && currentSpan == 1 &&
           other.currentSpan == 1 && sameBits(sum, other.sum) && heldRun == other.heldRun &&
           (heldRun == 0 || sameBits(heldValue, other.heldValue)) &&
           (fresh || (lockstep >= std::int64_t(ring.size()) && written >= std::int64_t(ring.size()) &&
                      other.written >= std::int64_t(ring.size())));
}

void AveragingFilter::takeStateOf(const AveragingFilter& other)
{
    // Sizes match: both rings resize only in reset, which hands over first.
    std::copy(other.ring.begin(), other.ring.end(), ring.begin());
    writePosition = other.writePosition;
    written = other.written;
    sum = other.sum;
    heldRun = other.heldRun;
    heldValue = other.heldValue;
    currentSpan = other.currentSpan;
}

void AveragingFilter::handOverState()
{
    if (seriesSecond != nullptr && seriesSecond->mirrored) {
        seriesSecond->takeStateOf(*this);
        seriesSecond->mirrored = false;
        seriesSecond->lockstep = 0;
    }
}

__attribute__((always_inline)) inline void AveragingFilter::prepareSeries(int count)
{
    AveragingFilter& first = *seriesFirst;
    seenFrame = env->frame();
    // This filter passes through in this block, and first runs now, for it.
    // first hands its state over before it writes unless it passes through too.
    const bool passing = inputProducer == &first && first.lastFrame() != env->frame() && count > 0 &&
                         ring.size() == first.ring.size() && enabled.get() && passesThrough(windowTime.pull(count));
    if (!mirrored && passing && sameStateAs(first)) {
        mirrored = true;
        lockstep = 0;
    }
    if (mirrored) {
        if (passing) {
            mirrorFrame = env->frame();
            return;
        }
        takeStateOf(first);
        mirrored = false;
    }
}

void AveragingFilter::produce(wave::Block* block, int count, int mode)
{
    if (seriesFirst != nullptr)
        prepareSeries(count);
    // Filter::produce's two steps, the second without its virtual call.
    AveragingFilter::process(pullInput(count), block, count, mode);
}

void AveragingFilter::propertyChanged(AbstractProperty* property)
{
    if (property == &enabled && enabled.get())
        reset();
}

float AveragingFilter::transform(float v) const
{
    double r = v;
    if (powered) {
        const double p = std::pow(std::fabs(r), double(exponent.get()));
        r = (signedPower.get() && r < 0.0) ? -p : p;
    }
    if (converted)
        r = std::exp(-r * decibelsToNepers);
    return float(r);
}

float AveragingFilter::inverse(double m) const
{
    if (converted)
        m = -gainToDbFloored(m);
    if (powered) {
        const double p = std::pow(std::fabs(m), 1.0 / double(exponent.get()));
        m = (signedPower.get() && m < 0.0) ? -p : p;
    }
    return float(m);
}

double AveragingFilter::valueAt(int age) const
{
    if (age >= written)
        return fillValue.get();
    const int size = int(ring.size());
    int k = writePosition - 1 - age;
    if (k < 0)
        k += size;
    return ring[std::size_t(k)];
}

void AveragingFilter::setSpan(int n)
{
    // The sum holds ages 0 .. span - 2 (the newest value is added per sample).
    while (currentSpan < n) {
        sum += valueAt(currentSpan - 1);
        ++currentSpan;
    }
    while (currentSpan > n) {
        --currentSpan;
        sum -= valueAt(currentSpan - 1);
    }
    if (currentSpan <= 1)
        sum = 0.0; // no drift carried over an empty sum
}

// process's path for a window of one sample, shared with passSeriesOn.
[[gnu::always_inline]] inline void AveragingFilter::passInput(wave::Block* input, wave::Block* output, const float* x,
                                                               float* y, int inputStride, int size, int count)
{
    passedFrame = env->frame();
    // A window of one sample (look-ahead off) passes the input (a varying
    // one handed on as it is); the ring still takes the newest values for
    // a window that opens later.
    if (inputStride == 0)
        std::fill(y, y + count, x[0]);
    const bool held = inputStride == 0 || vectorRepeatsFirst(x, count);
    // A ring that holds nothing but the held value stays as it is.
    const bool ringHolds = held && count > 1 && heldRun >= size && sameBits(double(x[0]), heldValue);
    const int skipped = ringHolds ? count : std::max(count - size, 0);
    int position = skipped == 0 ? writePosition : int((std::int64_t(writePosition) + skipped) % size);
    for (int i = skipped; i < count;) {
        const int n = std::min(count - i, size - position);
        float* r = ring.data() + position;
        if (inputStride == 1)
            std::memcpy(r, x + i, sizeof(float) * std::size_t(n));
        else
            std::fill(r, r + n, x[0]);
        i += n;
        position += n;
        if (position == size)
            position = 0;
    }
    writePosition = position;
    written = std::min(written + count, std::int64_t(1) << 40);
    noteWritten(held, double(x[0]), std::min(count, size));
    if (inputStride == 1)
        setOutput(input);
    else
        output->setConstant(false);
}

void AveragingFilter::process(wave::Block* input, wave::Block* output, int count, int)
{
    if (mirrored) {
        // First passed this block's input through; so does this filter.
        if (input->isConstant()) {
            std::fill(output->data(), output->data() + count, input->data()[0]);
            output->setConstant(false);
        } else {
            setOutput(input);
        }
        return;
    }
    if (!enabled.get()) {
        handOverState();
        setOutput(input);
        return;
    }
    powered = std::fabs(exponent.get() - 1.0f) > 1e-4f;
    converted = conversion.get() == averageGainOfDb;

    const wave::Block* window = windowTime.pull(count);
    const double rate = env->sampleRate();
    const int largest = int(ring.size()) - 1; // a rate change without reset must stay inside the ring
    const int windowStride = window->isConstant() ? 0 : 1;
    const int inputStride = input->isConstant() ? 0 : 1;
    const float* w = window->data();
    const float* x = input->data();
    float* y = output->data();
    const int size = int(ring.size());

    // A constant window (the usual case) is converted to samples once.
    const int constantSpan = std::clamp(samplesFor(w[0], rate) + 1, 1, std::max(largest, 1));
    const bool passing = windowStride == 0 && constantSpan == 1 && currentSpan == 1 && !powered && !converted && size > 0;
    // A second filter keeps this state while both pass through; else (or when
    // it is not reading this filter now) it takes the state before this block.
    if (seriesSecond != nullptr && !(passing && seriesSecond->mirrorFrame == env->frame()))
        handOverState();
    if (seriesSecond != nullptr && seriesSecond->seenFrame != env->frame())
        seriesSecond->lockstep = 0; // written without the second: its count no longer stands
    if (seriesFirst != nullptr) {
        // Samples both filters of the pair passed through with states of their own.
        const bool both = passing && inputProducer == seriesFirst && seriesFirst->passedFrame == env->frame();
        lockstep = both ? std::min<std::int64_t>(lockstep + count, std::int64_t(1) << 40) : 0;
    }
    if (passing) {
        passInput(input, output, x, y, inputStride, size, count);
        return;
    }
    const bool held = inputStride == 0 || vectorRepeatsFirst(x, count);
    if (held && windowStride == 0 && restOnHeldInput(x, y, constantSpan, count)) {
        output->setConstant(false);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const int n =
            windowStride == 0 ? constantSpan : std::clamp(samplesFor(w[i * windowStride], rate) + 1, 1, std::max(largest, 1));
        if (n != currentSpan)
            setSpan(n);
        const float in = x[i * inputStride];
        const float v = (powered || converted) ? transform(in) : in;
        double out = in;
        if (n > 1) {
            const double s = sum + double(v);
            out = (powered || converted) ? double(inverse(s / double(n))) : s / double(n);
            sum = s;
        }
        ring[std::size_t(writePosition)] = v;
        if (++writePosition == size)
            writePosition = 0;
        if (written < std::int64_t(1) << 40)
            ++written;
        if (n > 1)
            sum -= valueAt(n - 1);
        y[i] = float(out);
    }
    // A held input wrote one value throughout.
    if (held && count > 0)
        noteWritten(true, double((powered || converted) ? transform(x[0]) : x[0]), count);
    else
        noteWritten(false, 0.0, count);
    output->setConstant(false);
}

// ---------------------------------------------------------------- peak hold

PeakHold::PeakHold(wave::Environment* environment, float longestHoldMs)
    : wave::Filter(environment)
    , longestMs(std::isfinite(longestHoldMs) ? std::max(longestHoldMs, 0.0f) : 0.0f)
    , holdTime(environment, 0.0f)
{
    holdTime.setSmoothedValueRange(0.0f, longestMs);
    windowBuffers.assign(std::size_t(3 * windowStride), 0.0f);
    reset();
    registerForReset();
}

int PeakHold::longestHoldSamples() const
{
    return samplesFor(longestMs, env->sampleRate());
}

void PeakHold::reset()
{
    // Oversampled, the window is kept in steps of the base rate: one
    // candidate per base-rate sample, so the ring is sized by the hold at the
    // base rate whatever the factor. A strictly falling input keeps every
    // step of the window: room for hold + 2 of them.
    step = oversamplingFactor(env);
    const int steps = samplesFor(longestMs, env->sampleRate() / step);
    int capacity = 1;
    while (capacity < steps + 2)
        capacity <<= 1;
    if (int(candidates.size()) != capacity)
        candidates.assign(std::size_t(capacity), Candidate{0, 0.0f});
    mask = capacity - 1;
    head = 0;
    count_ = 0;
    largestCount = 0;
    sampleIndex = 0;
    stepIndex = 0;
    stepFill = 0;
    stepPeak = 0.0f;
    handedOn = nullptr;
    stepPeaksOut = nullptr;
    windowAt = -1;
    windowEntry = -1;
    ringStale = false;
    ++changes;
}

void PeakHold::process(wave::Block* input, wave::Block* output, int count, int)
{
    holdReadEnd = env->samplePosition() + std::uint64_t(std::max(count, 0));
    wave::Block* held[1];
    // While the hold time holds, its block is constant at the value kept
    // with it: read from there, not from the block's own lines.
    const bool holds = heldHold.heldBlocks(*env, held);
    if (!holds) {
        FloatParameterBus* const buses[1] = {&holdTime};
        heldHold.pull(*env, buses, held, count, &holdReadEnd);
    }
    const wave::Block* hold = held[0];
    const float heldMs = heldHold.value(0);
    if (windowEntry >= 0 && partner == nullptr && count > 0 && stepFill == 0 && stepIndex == sampleIndex &&
        (holds ? sameBits(heldMs, windowEntryMs) : hold->isConstant() && sameBits(hold->data()[0], windowEntryMs)) &&
        env->sampleRate() == windowEntryRate) {
        // The run processGeneral reached through its checks the last time
        // the hold time had this value.
        handedOn = nullptr;
        stepPeaksOut = nullptr;
        ++directWindowRuns;
        runWindows(input->data(), input->isConstant() ? 0 : 1, output->data(), count, windowEntry);
        output->setConstant(false);
        return;
    }
    if (partner != nullptr) {
        runLinked(input, output, hold, count);
        return;
    }
    run(input, output, hold, count, holds ? &heldMs : nullptr);
}

void PeakHold::link(PeakHold* other)
{
    equalWith = nullptr;
    pairBothWays(this, other, &PeakHold::partner);
}

void PeakHold::markEqualToPartner()
{
    PeakHold* p = partner;
    equalWith = p;
    equalMine = changes;
    equalTheirs = p->changes;
    p->equalWith = this;
    p->equalMine = p->changes;
    p->equalTheirs = changes;
}

// Out of line: unlinked holds (most of them) keep process's code as it was.
[[gnu::noinline]] void PeakHold::runLinked(wave::Block* input, wave::Block* output, const wave::Block* hold, int count)
{
    const std::uint64_t from = changes;
    const long fourStepRunsBefore = fourStepRuns;
    const bool copied = takeFromPartner(input, output, hold, count);
    if (!copied) {
        // The run's own largest count, for a partner that copies it.
        const int largestBefore = largestCount;
        largestCount = 0;
        run(input, output, hold, count);
        runLargest = largestCount;
        largestCount = std::max(largestBefore, runLargest);
        ++changes;
    }
    // Noted for the partner, which reads it only once this frame's pull is done.
    const bool constantHold = hold->isConstant();
    runInput = input->isConstant() || !constantHold ? nullptr : input->data();
    std::memcpy(&runHoldBits, hold->data(), sizeof runHoldBits);
    runFrom = from;
    runFrame = env->frame();
    runCount = count;
    runOwnBlock = output == block() && this->output() == block() && !block()->isConstant() && handedOn == nullptr &&
                  stepPeaksOut == nullptr;
    runFourStepRunsBefore = fourStepRunsBefore;
    if (copied)
        return;
    // The same samples from states that differed (a reset, a new link, a
    // stretch of other samples) may leave equal states: found here, the
    // next runs copy again.
    PeakHold* p = partner;
    if (runInput != nullptr && p->environment() == env && p->runFrame == runFrame && p->lastFrame() == runFrame &&
        p->runInput != nullptr && p->runCount == count && p->runHoldBits == runHoldBits &&
        p->changes == p->runFrom + 1 &&
        sameSamples(p->runInput, runInput, std::max(count, 0)) &&
        sameStateAs(*p))
        markEqualToPartner();
}

bool PeakHold::takeFromPartner(const wave::Block* input, wave::Block* output, const wave::Block* hold, int count)
{
    PeakHold* p = partner;
    if (equalWith != p || p->equalWith != this || equalMine != changes || p->runFrom != equalTheirs ||
        p->changes != equalTheirs + 1 || p->runFrame != env->frame() || p->lastFrame() != env->frame() ||
        p->environment() != env || !p->runOwnBlock || p->runInput == nullptr || p->runCount != count || count <= 0 ||
        !hold->isConstant() || input->isConstant())
        return false;
    std::uint32_t holdBits;
    std::memcpy(&holdBits, hold->data(), sizeof holdBits);
    const float* x = input->data();
    if (holdBits != p->runHoldBits || !sameSamples(x, p->runInput, count))
        return false;
    if (handsOnPartnerBlock) {
        setOutput(p->block());
    } else {
        std::memcpy(output->data(), p->block()->data(), sizeof(float) * std::size_t(count));
        output->setConstant(false);
    }
    takeStateOf(*p);
    runLargest = p->runLargest;
    largestCount = std::max(largestCount, runLargest);
    fourStepRuns += p->fourStepRuns - p->runFourStepRunsBefore;
    handedOn = nullptr;
    stepPeaksOut = nullptr;
    ++changes;
    markEqualToPartner();
    ++copiedBlocks;
    return true;
}

bool PeakHold::sameStateAs(const PeakHold& o) const
{
    if (o.mask != mask || o.step != step || o.count_ != count_ || o.sampleIndex != sampleIndex ||
        o.stepIndex != stepIndex || o.stepFill != stepFill || !sameBits(o.stepPeak, stepPeak) ||
        o.windowsLive() != windowsLive())
        return false;
    for (int k = 0; k < count_; ++k) {
        const Candidate& a = candidates[std::size_t((head + k) & mask)];
        const Candidate& b = o.candidates[std::size_t((o.head + k) & mask)];
        if (a.index != b.index || !sameBits(a.value, b.value))
            return false;
    }
    if (!windowsLive())
        return true;
    return o.ringStale == ringStale && o.windowAt == windowAt && o.windowHold == windowHold &&
           o.windowPhase == windowPhase && o.windowCurrent == windowCurrent && sameBits(o.windowPeak, windowPeak) &&
           o.windowBeforeOwn == windowBeforeOwn &&
           std::memcmp(o.windowBuffers.data(), windowBuffers.data(), sizeof(float) * windowBuffers.size()) == 0;
}

// The partner's state as far as any later run reads it: the candidates
// outside the ring's live part and the runs' buffers while no run is live are
// never read again.
void PeakHold::takeStateOf(const PeakHold& o)
{
    // Equal masks (equal ring sizes) since the states were last equal.
    mask = o.mask;
    step = o.step;
    head = o.head;
    count_ = o.count_;
    const int capacity = mask + 1;
    const int first = std::min(count_, capacity - head);
    std::memcpy(candidates.data() + head, o.candidates.data() + head, sizeof(Candidate) * std::size_t(first));
    std::memcpy(candidates.data(), o.candidates.data(), sizeof(Candidate) * std::size_t(count_ - first));
    sampleIndex = o.sampleIndex;
    stepIndex = o.stepIndex;
    stepFill = o.stepFill;
    stepPeak = o.stepPeak;
    windowAt = o.windowAt;
    windowHold = o.windowHold;
    windowPhase = o.windowPhase;
    windowCurrent = o.windowCurrent;
    windowPeak = o.windowPeak;
    windowBeforeOwn = o.windowBeforeOwn;
    ringStale = o.ringStale;
    if (o.windowsLive())
        std::memcpy(windowBuffers.data(), o.windowBuffers.data(), sizeof(float) * windowBuffers.size());
}

inline void PeakHold::run(wave::Block* input, wave::Block* output, const wave::Block* hold, int count,
                          const float* heldMs)
{
    handedOn = nullptr;
    stepPeaksOut = nullptr;
    bool plain = true;
    if (step == 1 && stepFill == 0 && count > 0 && (heldMs != nullptr || hold->isConstant()) &&
        !input->isConstant() &&
        samplesFor(heldMs != nullptr ? *heldMs : hold->data()[0], env->sampleRate()) == 0) {
        // The usual case without hold at the base rate, short of the general
        // setup: a level of magnitudes with no peak pending is handed on (a
        // block the hold upstream handed on in this frame passed the test).
        std::uint32_t peakBits;
        std::memcpy(&peakBits, &stepPeak, sizeof peakBits);
        const float* x = input->data();
        const PeakHold* u = checkedBy;
        plain = peakBits == 0 &&
                ((u != nullptr && u->handedOn == input && u->handedOnFrame == env->frame() && u->environment() == env) ||
                 allPlainMagnitudes(x, count));
        if (plain) {
            // Only the order within the ring counts: the one candidate stays in
            // the head's slot, as the general loop would leave it.
            candidates[std::size_t(head)] = Candidate{stepIndex + count - 1, x[count - 1]};
            count_ = 1;
            ringStale = false;
            largestCount = std::max(largestCount, 1);
            sampleIndex += count;
            stepIndex += count;
            handedOn = input;
            handedOnFrame = env->frame();
            setOutput(input);
            return;
        }
    }
    processGeneral(input, output, hold, count, plain);
}

void PeakHold::processGeneral(wave::Block* input, wave::Block* output, const wave::Block* hold, int count,
                              bool mayBePlain)
{
    const double rate = env->sampleRate();
    const int capacity = mask + 1;
    // A rate change without reset must stay inside the ring.
    const int longest = (capacity - 2) * step;
    const int holdStride = hold->isConstant() ? 0 : 1;
    const int inputStride = input->isConstant() ? 0 : 1;
    const float* h = hold->data();
    const float* x = input->data();
    float* y = output->data();

    // A constant hold (the usual case) is converted to samples once.
    const int constantHold = holdStride == 0 ? std::min(samplesFor(h[0], rate), longest) : 0;
    if (ringStale && !(holdStride == 0 && step == 1 && stepFill == 0 && constantHold >= chunkedHoldFrom &&
                       constantHold < chunkLength && stepIndex == sampleIndex && windowAt == sampleIndex &&
                       windowHold == constantHold))
        settleRing();
    if (holdStride == 0 && constantHold == 0 && step == 1 && stepFill == 0 && inputStride == 1) {
        // No hold at the base rate: the output is |x|; only the newest sample
        // stays a candidate, as the general loop would leave it.
        float v = 0.0f;
        std::uint32_t peakBits;
        std::memcpy(&peakBits, &stepPeak, sizeof peakBits);
        // Magnitudes already (a rectified level) with no peak pending: the
        // output would be the input, bit for bit; hand it on (unless process
        // found otherwise already).
        const bool handOn = mayBePlain && count > 0 && peakBits == 0 && allPlainMagnitudes(x, count);
        if (handOn) {
            v = x[count - 1];
        } else {
            for (int i = 0; i < count; ++i) {
                const float a = std::fabs(x[i]);
                v = a == a ? std::max(stepPeak, a) : stepPeak;
                y[i] = v;
            }
        }
        if (count > 0) {
            // Only the order within the ring counts: the one candidate stays in
            // the head's slot, which stays in cache, instead of walking the ring.
            candidates[std::size_t(head)] = Candidate{stepIndex + count - 1, v};
            count_ = 1;
            largestCount = std::max(largestCount, 1);
            sampleIndex += count;
            stepIndex += count;
            stepFill = 0;
        }
        if (handOn) {
            handedOn = input;
            handedOnFrame = env->frame();
            setOutput(input);
            return;
        }
        output->setConstant(false);
        return;
    }
    if (holdStride == 0 && constantHold == 0 && count > 0) {
        // No hold, oversampled: the output is the peak of the base-rate step
        // so far. Every completed step leaves the window at the next sample,
        // as in the general loop below, without its division per sample.
        // The one candidate keeps the head's slot (see above).
        if (inputStride == 1 && step > 1) {
            // Step peaks (no NaN, no sign) from the step state this hold has:
            // running the steps over them again gives them back, bit for bit.
            const PeakHold* u = checkedBy;
            if (u != nullptr && u->stepPeaksOut == input && u->stepPeaksFrame == env->frame() &&
                u->environment() == env && u->step == step && u->stepPeaksFill == stepFill &&
                std::memcmp(&u->stepPeaksFrom, &stepPeak, sizeof stepPeak) == 0) {
                followWholeSteps(x, count);
                setOutput(input);
                return;
            }
            stepPeaksFill = stepFill;
            stepPeaksFrom = stepPeak;
            runWholeSteps(x, y, count);
            stepPeaksOut = output;
            stepPeaksFrame = env->frame();
            output->setConstant(false);
            return;
        }
        for (int i = 0; i < count; ++i)
            y[i] = stepWithoutHold(x[i * inputStride]);
        output->setConstant(false);
        return;
    }
    if (holdStride == 0 && step == 1 && stepFill == 0 && constantHold >= chunkedHoldFrom && stepIndex == sampleIndex) {
        // While the hold time stays at this value, process comes to
        // runWindows directly.
        windowEntry = constantHold < chunkLength ? constantHold : -1;
        windowEntryMs = h[0];
        windowEntryRate = env->sampleRate();
        runChunked(x, inputStride, y, count, constantHold);
        output->setConstant(false);
        return;
    }
    if (holdStride == 0 && step == 1 && stepFill == 0) {
        // A constant hold at the base rate: every sample is a step of its
        // own. The loop below, with the ring's bookkeeping kept in registers.
        Candidate* c = candidates.data();
        const int m = mask;
        int front = head, n = count_, largest = largestCount;
        std::int64_t sample = sampleIndex, stepAt = stepIndex;
        float peak = stepPeak;
        for (int i = 0; i < count; ++i) {
            const float a = std::fabs(x[i * inputStride]);
            const float v = a == a ? a : 0.0f;
            peak = std::max(peak, v);
            const std::int64_t oldest = sample - constantHold;
            while (n > 0 && c[front].index < oldest) {
                front = (front + 1) & m;
                --n;
            }
            y[i] = n > 0 ? std::max(c[front].value, peak) : peak;
            ++sample;
            while (n > 0 && c[(front + n - 1) & m].value <= peak)
                --n;
            c[(front + n) & m] = Candidate{stepAt, peak};
            ++n;
            largest = std::max(largest, n);
            ++stepAt;
            peak = 0.0f;
        }
        head = front;
        count_ = n;
        largestCount = largest;
        sampleIndex = sample;
        stepIndex = stepAt;
        stepPeak = peak;
        output->setConstant(false);
        return;
    }
    if (holdStride == 0 && step > 1 && constantHold >= chunkedHoldFrom * step &&
        sampleIndex == stepIndex * step + stepFill) {
        // The step in progress sample by sample, whole steps in runs, the
        // rest of a step sample by sample again.
        const int lead = stepFill == 0 ? 0 : std::min(count, step - stepFill);
        runPerSample(x, inputStride, h, 0, y, 0, lead, constantHold, rate, longest);
        const int whole = (count - lead) / step * step;
        runChunkedSteps(x + std::ptrdiff_t(lead) * inputStride, inputStride, y + lead, whole, constantHold);
        runPerSample(x, inputStride, h, 0, y, lead + whole, count, constantHold, rate, longest);
        output->setConstant(false);
        return;
    }
    runPerSample(x, inputStride, h, holdStride, y, 0, count, constantHold, rate, longest);
    output->setConstant(false);
}

void PeakHold::runPerSample(const float* x, int inputStride, const float* h, int holdStride, float* y, int begin,
                            int end, int constantHold, double rate, int longest)
{
    for (int i = begin; i < end; ++i) {
        const int n = holdStride == 0 ? constantHold : std::min(samplesFor(h[i * holdStride], rate), longest);
        const float a = std::fabs(x[i * inputStride]);
        const float v = a == a ? a : 0.0f; // NaN never becomes a held peak
        stepPeak = std::max(stepPeak, v);
        // Completed steps that still reach into the window: the oldest one
        // holds sample sampleIndex - n (one step of hold more at most).
        const std::int64_t oldest = sampleIndex - n;
        // One sample per step (no oversampling) needs no division: every
        // candidate index is at least 0, so a negative oldest pops nothing either way.
        const std::int64_t first = step == 1 ? oldest : (oldest >= 0 ? oldest / step : -1);
        while (count_ > 0 && std::int64_t(candidates[std::size_t(head)].index) < first) {
            head = (head + 1) & mask;
            --count_;
        }
        y[i] = count_ > 0 ? std::max(candidates[std::size_t(head)].value, stepPeak) : stepPeak;
        ++sampleIndex;
        if (++stepFill == step) {
            // The step is complete: it joins the candidates, dropping those no larger.
            while (count_ > 0 && candidates[std::size_t((head + count_ - 1) & mask)].value <= stepPeak)
                --count_;
            candidates[std::size_t((head + count_) & mask)] = Candidate{stepIndex, stepPeak};
            ++count_;
            largestCount = std::max(largestCount, count_);
            ++stepIndex;
            stepFill = 0;
            stepPeak = 0.0f;
        }
    }
}

namespace {

// The peaks so far of whole steps of Step samples, the loop of the no-hold
// path below without its bookkeeping per sample; returns the last step's peak.
__attribute__((always_inline)) inline float stepPeaks(const float* x, float* y, int steps, float first, int step)
{
    float p = first;
    for (int s = 0; s < steps; ++s) {
        for (int k = 0; k < step; ++k) {
            const float a = std::fabs(x[k]);
            const float v = a == a ? a : 0.0f;
            p = std::max(p, v);
            y[k] = p;
        }
        if (s + 1 < steps)
            p = 0.0f;
        x += step;
        y += step;
    }
    return p;
}

// Four magnitudes, a NaN as +0: all at least +0, so the larger of two is the
// same whichever way round it is taken, and a shifted-in zero changes nothing.
inline __m128 magnitudes4(const float* x)
{
    const __m128 a = _mm_and_ps(_mm_loadu_ps(x), _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_and_ps(a, _mm_cmpord_ps(a, a));
}

// Running maximum over lanes 0..3 (1: each pair of lanes on its own).
inline __m128 runningMax4(__m128 v)
{
    v = _mm_max_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)));
    return _mm_max_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)));
}

inline __m128 runningMaxPairs4(__m128 v)
{
    const __m128 odd = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1));
    return _mm_max_ps(v, _mm_and_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), odd));
}

// Steps of 4 or 8 samples, eight lanes at a time (as stepPeaksWide below):
// steps of 4 one to each half, whose shifts stay inside it; steps of 8 carry
// the low half's peak into the high half. Returns the last step's peak.
__attribute__((target("avx2"), always_inline)) inline __m256 magnitudes8(const float* p)
{
    const __m256 a = _mm256_and_ps(_mm256_loadu_ps(p), _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_and_ps(a, _mm256_cmp_ps(a, a, _CMP_ORD_Q));
}

// Running maximum over each half's four lanes.
__attribute__((target("avx2"), always_inline)) inline __m256 runningMaxHalves(__m256 v)
{
    v = _mm256_max_ps(v, _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(v), 4)));
    return _mm256_max_ps(v, _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(v), 8)));
}

__attribute__((target("avx2"))) float stepPeaksEightWide(const float* x, float* y, int steps, int step, float first)
{
    const int n = steps * step;
    int i = 0;
    if (step == 8) {
        const __m256i lowTop = _mm256_setr_epi32(0, 0, 0, 0, 3, 3, 3, 3);
        const __m256 highHalf = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1));
        __m256 from = _mm256_set1_ps(first);
        for (; i < n; i += 8) {
            __m256 v = runningMaxHalves(magnitudes8(x + i));
            v = _mm256_max_ps(v, _mm256_and_ps(_mm256_permutevar8x32_ps(v, lowTop), highHalf));
            _mm256_storeu_ps(y + i, _mm256_max_ps(v, from));
            from = _mm256_setzero_ps();
        }
        return y[n - 1];
    }
    // Only the first step starts from `first`.
    __m256 from = _mm256_castps128_ps256(_mm_set1_ps(first));
    from = _mm256_insertf128_ps(from, _mm_setzero_ps(), 1);
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(y + i, _mm256_max_ps(runningMaxHalves(magnitudes8(x + i)), from));
        from = _mm256_setzero_ps();
    }
    if (i < n) {
        // An odd number of steps: the last one alone, from `first` if it is the only one.
        const __m128 start = i == 0 ? _mm_set1_ps(first) : _mm_setzero_ps();
        __m128 v = _mm_and_ps(_mm_loadu_ps(x + i), _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        v = _mm_max_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)));
        v = _mm_max_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)));
        _mm_storeu_ps(y + i, _mm_max_ps(v, start));
    }
    return y[n - 1];
}

// stepPeaks for steps of 2, 4 or 8 samples, four lanes at a time without a
// branch per sample; the same maxima as the loop.
float stepPeaksWide(const float* x, float* y, int steps, int step, float first)
{
    const int n = steps * step;
    __m128 carry = _mm_set_ss(first); // the peak the first step starts from, in lane 0
    __m128 last = _mm_setzero_ps();
    if (step == 2) {
        // Lanes 0-1 and 2-3 are steps; only the first step starts from `first`.
        for (int i = 0; i < n; i += 4) {
            __m128 v = magnitudes4(x + i);
            v = _mm_max_ps(v, _mm_shuffle_ps(carry, carry, _MM_SHUFFLE(1, 1, 0, 0)));
            carry = _mm_setzero_ps();
            last = runningMaxPairs4(v);
            _mm_storeu_ps(y + i, last);
        }
        return _mm_cvtss_f32(_mm_shuffle_ps(last, last, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    const __m128 firstAll = _mm_shuffle_ps(carry, carry, 0);
    if (step == 4) {
        // Only the first step starts from `first`; a later step's running
        // maximum of magnitudes is the larger of it and zero already.
        last = _mm_max_ps(runningMax4(magnitudes4(x)), firstAll);
        _mm_storeu_ps(y, last);
        for (int i = 4; i < n; i += 4) {
            last = runningMax4(magnitudes4(x + i));
            _mm_storeu_ps(y + i, last);
        }
        return _mm_cvtss_f32(_mm_shuffle_ps(last, last, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    if (step == 8) {
        __m128 from = firstAll;
        for (int i = 0; i < n; i += 8) {
            const __m128 low = _mm_max_ps(runningMax4(magnitudes4(x + i)), from);
            _mm_storeu_ps(y + i, low);
            last = _mm_max_ps(runningMax4(magnitudes4(x + i + 4)), _mm_shuffle_ps(low, low, _MM_SHUFFLE(3, 3, 3, 3)));
            _mm_storeu_ps(y + i + 4, last);
            from = _mm_setzero_ps();
        }
        return _mm_cvtss_f32(_mm_shuffle_ps(last, last, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    for (int i = 0; i < n; i += step) {
        __m128 from = i == 0 ? firstAll : _mm_setzero_ps();
        for (int k = 0; k < step; k += 4) {
            last = _mm_max_ps(runningMax4(magnitudes4(x + i + k)), from);
            _mm_storeu_ps(y + i + k, last);
            from = _mm_shuffle_ps(last, last, _MM_SHUFFLE(3, 3, 3, 3));
        }
    }
    return _mm_cvtss_f32(_mm_shuffle_ps(last, last, _MM_SHUFFLE(3, 3, 3, 3)));
}

float stepPeaks(const float* x, float* y, int steps, int step, float first)
{
    // Whole vectors only: an odd number of steps of 2 takes the loop.
    std::uint32_t firstBits;
    std::memcpy(&firstBits, &first, sizeof firstBits);
    if ((step == 4 || step == 8) && firstBits <= 0x7f800000u && steps >= 2 && vectorAvx2Available())
        return stepPeaksEightWide(x, y, steps, step, first);
    if ((step == 4 || step == 8 || (step == 2 && steps % 2 == 0)) && firstBits <= 0x7f800000u)
        return stepPeaksWide(x, y, steps, step, first);
    switch (step) {
    // Constant steps, each loop unrolled.
    case 2: return stepPeaks(x, y, steps, first, 2);
    case 4: return stepPeaks(x, y, steps, first, 4);
    case 8: return stepPeaks(x, y, steps, first, 8);
    default: return stepPeaks(x, y, steps, first, step);
    }
}

} // namespace

// The no-hold oversampled loop for a varying input: the step in progress
// sample by sample, then whole steps, each leaving the one candidate as the
// per-sample loop would, then the start of the next step.
float PeakHold::stepWithoutHold(float x)
{
    count_ = 0;
    const float a = std::fabs(x);
    const float v = a == a ? a : 0.0f;
    stepPeak = std::max(stepPeak, v);
    const float y = stepPeak;
    ++sampleIndex;
    if (++stepFill == step) {
        candidates[std::size_t(head)] = Candidate{stepIndex, stepPeak};
        count_ = 1;
        largestCount = std::max(largestCount, 1);
        ++stepIndex;
        stepFill = 0;
        stepPeak = 0.0f;
    }
    return y;
}

void PeakHold::runWholeSteps(const float* x, float* y, int count)
{
    int i = 0;
    auto one = [&](int at) { y[at] = stepWithoutHold(x[at]); };
    for (; i < count && stepFill != 0; ++i)
        one(i);
    const int steps = (count - i) / step;
    if (steps > 0) {
        const float last = stepPeaks(x + i, y + i, steps, step, stepPeak);
        candidates[std::size_t(head)] = Candidate{stepIndex + steps - 1, last};
        count_ = 1;
        largestCount = std::max(largestCount, 1);
        stepIndex += steps;
        sampleIndex += std::int64_t(steps) * step;
        stepPeak = 0.0f;
        i += steps * step;
    }
    for (; i < count; ++i)
        one(i);
}

void PeakHold::followWholeSteps(const float* x, int count)
{
    int i = 0;
    for (; i < count && stepFill != 0; ++i)
        stepWithoutHold(x[i]);
    const int steps = (count - i) / step;
    if (steps > 0) {
        // The last whole step's peak is its last sample.
        i += steps * step;
        candidates[std::size_t(head)] = Candidate{stepIndex + steps - 1, x[i - 1]};
        count_ = 1;
        largestCount = std::max(largestCount, 1);
        stepIndex += steps;
        sampleIndex += std::int64_t(steps) * step;
        stepPeak = 0.0f;
    }
    for (; i < count; ++i)
        stepWithoutHold(x[i]);
}

namespace {

// The running maximum within four magnitudes, from p (the last peak in
// every lane) on. Zeros shifted in leave magnitudes as they are.
inline __m128 runningPeak4(__m128 x, __m128 p)
{
    x = _mm_max_ps(x, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 4)));
    x = _mm_max_ps(x, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 8)));
    return _mm_max_ps(x, p);
}

// out[i] = max (held, peak) over [begin, end), peak the running maximum of
// v from `peak` on; returns the last peak. v holds magnitudes (no NaN), whose
// maximum is the same in any order: four at a time, the running maximum
// within the four in two shifted steps, so the chain from one four to the
// next is one max instead of four.
float runningPeaks(const float* v, float* out, int begin, int end, float peak, float held)
{
    int i = begin;
    const __m128 h = _mm_set1_ps(held);
    __m128 p = _mm_set1_ps(peak);
    for (; i + 4 <= end; i += 4) {
        const __m128 x = runningPeak4(_mm_loadu_ps(v + i), p);
        _mm_storeu_ps(out + i, _mm_max_ps(h, x));
        p = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 3, 3));
    }
    peak = _mm_cvtss_f32(p);
    for (; i < end; ++i) {
        peak = std::max(peak, v[i]);
        out[i] = std::max(held, peak);
    }
    return peak;
}

// runningPeaks with a held value per sample: out[i] = max (held[i], peak).
float runningPeaksUnder(const float* v, const float* held, float* out, int length, float peak)
{
    int i = 0;
    __m128 p = _mm_set1_ps(peak);
    for (; i + 4 <= length; i += 4) {
        const __m128 x = runningPeak4(_mm_loadu_ps(v + i), p);
        _mm_storeu_ps(out + i, _mm_max_ps(_mm_loadu_ps(held + i), x));
        p = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 3, 3));
    }
    peak = _mm_cvtss_f32(p);
    for (; i < length; ++i) {
        peak = std::max(peak, v[i]);
        out[i] = std::max(held[i], peak);
    }
    return peak;
}

// runningPeaksUnder on the magnitudes of x (NaN as +0), which it also
// stores into v: one pass instead of two.
float magnitudePeaksUnder(const float* x, float* v, const float* held, float* out, int length, float peak)
{
    int i = 0;
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 p = _mm_set1_ps(peak);
    for (; i + 4 <= length; i += 4) {
        __m128 x4 = _mm_and_ps(_mm_loadu_ps(x + i), magnitude);
        x4 = _mm_and_ps(x4, _mm_cmpord_ps(x4, x4));
        _mm_storeu_ps(v + i, x4);
        x4 = runningPeak4(x4, p);
        _mm_storeu_ps(out + i, _mm_max_ps(_mm_loadu_ps(held + i), x4));
        p = _mm_shuffle_ps(x4, x4, _MM_SHUFFLE(3, 3, 3, 3));
    }
    peak = _mm_cvtss_f32(p);
    for (; i < length; ++i) {
        const float a = std::fabs(x[i]);
        v[i] = a == a ? a : 0.0f;
        peak = std::max(peak, v[i]);
        out[i] = std::max(held[i], peak);
    }
    return peak;
}

// magnitudePeaksUnder eight at a time for length >= 8, x not overlapping
// out. Each half's running maximum, then the low half's top into the high
// half; the chain from one eight to the next is one max. A last part of
// fewer than eight runs the last eight again from the running peak before
// them (equal values rewritten), in place of a loop whose count varies.
__attribute__((target("avx2"), always_inline)) inline __m256 runningMaxEight(__m256 a)
{
    a = runningMaxHalves(a);
    const __m256 low = _mm256_permute2f128_ps(a, a, 0x08); // zero, then the low half
    return _mm256_max_ps(a, _mm256_shuffle_ps(low, low, _MM_SHUFFLE(3, 3, 3, 3)));
}

__attribute__((target("avx2"))) float magnitudePeaksUnderWide(const float* x, float* v, const float* held, float* out,
                                                              int length, float peak)
{
    __m256 p = _mm256_set1_ps(peak);
    __m256 run = p;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        const __m256 a = magnitudes8(x + i);
        _mm256_storeu_ps(v + i, a);
        const __m256 r = runningMaxEight(a);
        run = _mm256_max_ps(r, p);
        _mm256_storeu_ps(out + i, _mm256_max_ps(_mm256_loadu_ps(held + i), run));
        const __m256 top = _mm256_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 3, 3));
        p = _mm256_max_ps(p, _mm256_permute2f128_ps(top, top, 0x11));
    }
    if (i < length) {
        const int at = length - 8;
        // The running peak at at - 1: lane length - i - 1 of the eight before.
        const __m256 from = _mm256_permutevar8x32_ps(run, _mm256_set1_epi32(length - i - 1));
        const __m256 a = magnitudes8(x + at);
        _mm256_storeu_ps(v + at, a);
        run = _mm256_max_ps(runningMaxEight(a), from);
        _mm256_storeu_ps(out + at, _mm256_max_ps(_mm256_loadu_ps(held + at), run));
        const __m256 top = _mm256_shuffle_ps(run, run, _MM_SHUFFLE(3, 3, 3, 3));
        p = _mm256_permute2f128_ps(top, top, 0x11);
    }
    return _mm256_cvtss_f32(p);
}

// In place: q[k] becomes the maximum of q[k .. length) and beyond (all
// magnitudes), four at a time from the end.
void laterMaxima(float* q, int length, float beyond)
{
    int i = length;
    __m128 m = _mm_set1_ps(beyond);
    for (; i >= 4; i -= 4) {
        __m128 x = _mm_loadu_ps(q + i - 4);
        x = _mm_max_ps(x, _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(x), 4)));
        x = _mm_max_ps(x, _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(x), 8)));
        x = _mm_max_ps(x, m);
        _mm_storeu_ps(q + i - 4, x);
        m = _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 0, 0, 0));
    }
    float later = _mm_cvtss_f32(m);
    for (; i > 0; --i) {
        later = std::max(later, q[i - 1]);
        q[i - 1] = later;
    }
}

// Lays the ring's candidates out per position from start: reach[i] becomes the
// largest candidate at or after start + i within span, and the first one past
// the span is returned (0 if none). Candidates before start leave first, those
// before keepFrom afterwards (their windows end inside the run).
template <typename Candidate>
inline float layOutReach(const Candidate* c, int m, int& front, int& n, std::int64_t start, int span,
                         std::int64_t keepFrom, float* reach)
{
    while (n > 0 && c[front].index < start) {
        front = (front + 1) & m;
        --n;
    }
    std::fill(reach, reach + span, 0.0f);
    float beyond = 0.0f;
    for (int k = 0; k < n; ++k) {
        const Candidate& d = c[(front + k) & m];
        const std::int64_t at = d.index - start;
        if (at >= span) {
            beyond = d.value;
            break;
        }
        reach[at] = d.value;
    }
    laterMaxima(reach, span, beyond);
    while (n > 0 && c[front].index < keepFrom) {
        front = (front + 1) & m;
        --n;
    }
    return beyond;
}

// after[k]: the maximum of v[k .. length) (magnitudes), after[length] = -1;
// four at a time from the end as runningPeaks' forward.
void laterMaximaOf(const float* v, int length, float* after)
{
    after[length] = -1.0f;
    int i = length;
    __m128 q = _mm_set1_ps(-1.0f);
    for (; i >= 4; i -= 4) {
        __m128 x = _mm_loadu_ps(v + i - 4);
        x = _mm_max_ps(x, _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(x), 4)));
        x = _mm_max_ps(x, _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(x), 8)));
        x = _mm_max_ps(x, q);
        _mm_storeu_ps(after + i - 4, x);
        q = _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 0, 0, 0));
    }
    for (; i > 0; --i)
        after[i - 1] = std::max(after[i], v[i - 1]);
}

// laterMaximaOf eight at a time from the end for length >= 8; a first part
// of fewer than eight runs the first eight again from after[8].
__attribute__((target("avx2"), always_inline)) inline __m256 laterMaxEight(__m256 x)
{
    x = _mm256_max_ps(x, _mm256_castsi256_ps(_mm256_srli_si256(_mm256_castps_si256(x), 4)));
    x = _mm256_max_ps(x, _mm256_castsi256_ps(_mm256_srli_si256(_mm256_castps_si256(x), 8)));
    const __m256 high = _mm256_permute2f128_ps(x, x, 0x81); // the high half, then zero
    return _mm256_max_ps(x, _mm256_shuffle_ps(high, high, _MM_SHUFFLE(0, 0, 0, 0)));
}

__attribute__((target("avx2"))) void laterMaximaOfWide(const float* v, int length, float* after)
{
    after[length] = -1.0f;
    int i = length;
    __m256 q = _mm256_set1_ps(-1.0f);
    __m256 last = q;
    for (; i >= 8; i -= 8) {
        const __m256 x = laterMaxEight(_mm256_loadu_ps(v + i - 8));
        last = _mm256_max_ps(x, q);
        _mm256_storeu_ps(after + i - 8, last);
        const __m256 bottom = _mm256_shuffle_ps(x, x, _MM_SHUFFLE(0, 0, 0, 0));
        q = _mm256_max_ps(q, _mm256_permute2f128_ps(bottom, bottom, 0x00));
    }
    if (i > 0) {
        // after[8]: lane 8 - i of the eight from i.
        const __m256 from = _mm256_permutevar8x32_ps(last, _mm256_set1_epi32(8 - i));
        _mm256_storeu_ps(after, _mm256_max_ps(laterMaxEight(_mm256_loadu_ps(v)), from));
    }
}

// The positions k in [0, length) whose v[k] is larger than after[k + 1]
// (every later one), in order, into records; returns how many.
int recordsOf(const float* v, int length, const float* after, std::int32_t* records)
{
    // Few positions are records: four compares at a time, then their bits.
    int found = 0;
    int k = 0;
    for (; k + 4 <= length; k += 4) {
        unsigned bits = unsigned(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(v + k), _mm_loadu_ps(after + k + 1))));
        for (; bits != 0; bits &= bits - 1)
            records[found++] = k + __builtin_ctz(bits);
    }
    for (; k < length; ++k) {
        records[found] = k;
        found += int(v[k] > after[k + 1]);
    }
    return found;
}

// The positions k in [0, length) whose v[k] (a magnitude) is larger than
// every later one, in order, into records; returns how many. after gets the
// maxima from each position on (length + 1 of them).
int laterRecords(const float* v, int length, float* after, std::int32_t* records)
{
    laterMaximaOf(v, length, after);
    return recordsOf(v, length, after, records);
}

// After a run: drops the back candidates its last running peak covers, then
// appends the run's later records (values[t] at index base + t), so the
// values stay strictly descending from the front. Returns the new count.
template <typename C>
int keepRunRecords(C* c, int m, int front, int n, float peak, const float* values, int length, std::int64_t base,
                   float* after, std::int32_t* records)
{
    while (n > 0 && c[(front + n - 1) & m].value <= peak)
        --n;
    const int found = laterRecords(values, length, after, records);
    for (int k = 0; k < found; ++k) {
        const int t = records[k];
        c[(front + n) & m] = C{base + t, values[t]};
        ++n;
    }
    return n;
}

} // namespace

// A constant hold of `hold` samples at the base rate, in runs of at most
// hold + 1 samples. Every window of a run then holds the run's start, so its
// maximum is the larger of the candidates from before the run still inside
// it (the ring's front, popped as the loop below pops it) and the run's
// maximum so far. The candidates the run leaves are the ones the per-sample
// loop would leave: the earlier ones larger than the whole run, then the
// run's samples larger than every later one. No per-sample branch depends on
// how the samples compare, which mispredicted on noise (only the few records
// branch). A run that starts with many candidates lays their reach out per
// sample instead. largestCount sees the count at run ends.
void PeakHold::runChunked(const float* x, int inputStride, float* y, int count, int hold)
{
    if (hold < chunkLength) {
        runWindows(x, inputStride, y, count, hold);
        return;
    }
    Candidate* c = candidates.data();
    const int m = mask;
    int front = head, n = count_;
    float first = stepPeak;
    alignas(16) float v[chunkLength];
    std::int32_t runMaxima[chunkLength];
    float after[chunkLength + 1];
    alignas(16) float reach[chunkLength];
    for (int done = 0; done < count;) {
        const int length = std::min({count - done, hold + 1, chunkLength});
        const float* in = x + std::ptrdiff_t(done) * inputStride;
        float* out = y + done;
        // NaN never becomes a held peak.
        if (inputStride == 0) {
            const float a = std::fabs(in[0]);
            std::fill(v, v + length, a == a ? a : 0.0f);
        } else {
            int i = 0;
            const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
            for (; i + 4 <= length; i += 4) {
                const __m128 a = _mm_and_ps(_mm_loadu_ps(in + i), magnitude);
                _mm_store_ps(v + i, _mm_and_ps(a, _mm_cmpord_ps(a, a)));
            }
            for (; i < length; ++i) {
                const float a = std::fabs(in[i]);
                v[i] = a == a ? a : 0.0f;
            }
        }
        v[0] = std::max(first, v[0]);
        first = 0.0f;
        float peak = 0.0f;
        const std::int64_t base = sampleIndex - hold; // the first sample's window starts here
        // Dense: more than one candidate in eight samples ends inside the run.
        // Their indices ascend, so the one at length / 8 tells.
        const int eighth = length / 8;
        const bool dense = n > eighth && c[(front + eighth) & m].index < base + length;
        if (dense) {
            // Many candidates (a falling level makes one a sample): their
            // reach laid out per sample, one pass each way in place of a
            // short run per candidate.
            // The ones whose window ends inside the run leave, as below.
            layOutReach(c, m, front, n, base, length, base + length - 1, reach);
            peak = runningPeaksUnder(v, reach, out, length, 0.0f);
        }
        for (int i = dense ? length : 0; i < length;) {
            const std::int64_t oldest = sampleIndex + i - hold;
            while (n > 0 && c[front].index < oldest) {
                front = (front + 1) & m;
                --n;
            }
            if (n == 0) {
                // No candidate: the running peak itself (max (0, peak) is peak).
                peak = runningPeaks(v, out, i, length, peak, 0.0f);
                break;
            }
            // The front stays until the sample whose window no longer holds it.
            const float held = c[front].value;
            const int end = int(std::min<std::int64_t>(length, c[front].index + hold - sampleIndex + 1));
            peak = runningPeaks(v, out, i, end, peak, held);
            i = end;
        }
        n = keepRunRecords(c, m, front, n, peak, v, length, stepIndex, after, runMaxima);
        largestCount = std::max(largestCount, n);
        sampleIndex += length;
        stepIndex += length;
        done += length;
    }
    head = front;
    count_ = n;
    stepPeak = first;
}

// runChunked for holds shorter than a chunk, in runs of exactly hold + 1
// samples (the window) counted on from call to call. Sample j of a run sees
// the run up to j and the run before from j + 1 on, so its maximum is the
// larger of that run's later maxima at j + 1 and the running peak: two
// passes a run, no branch per candidate. The runs' buffers stay valid while
// no other path runs and the hold holds; the first run's run before is what
// the ring holds, its later maxima laid out per sample. Once a whole run has
// passed, the ring waits: settleRing brings it up to date, as the per-sample
// loop leaves it, when anything else reads it.
void PeakHold::runWindows(const float* x, int inputStride, float* y, int count, int hold)
{
    if (count <= 0)
        return;
    const int window = hold + 1;
    Candidate* c = candidates.data();
    const int m = mask;
    if (windowAt != sampleIndex || windowHold != hold)
        settleRing();
    int front = head, n = count_;
    float* const later = windowBuffers.data() + 2 * windowStride; // of the run before, window + 1
    if (windowAt != sampleIndex || windowHold != hold) {
        windowBeforeOwn = false;
        // Candidates from sampleIndex - hold on (all before sampleIndex):
        // later[j] = the largest at sampleIndex - window + j or after.
        const std::int64_t base = sampleIndex - hold;
        while (n > 0 && c[front].index < base) {
            front = (front + 1) & m;
            --n;
        }
        float* reach = later + 1;
        std::fill(reach, reach + window, 0.0f);
        for (int k = 0; k < n; ++k) {
            const Candidate& d = c[(front + k) & m];
            reach[d.index - base] = d.value;
        }
        laterMaxima(reach, hold, 0.0f);
        windowHold = hold;
        windowPhase = 0;
        windowPeak = 0.0f;
    }
    const bool wide = vectorAvx2Available();
    int phase = windowPhase;
    float peak = windowPeak;
    float* v = windowBuffers.data() + windowCurrent * windowStride;
    float first = stepPeak;
    for (int done = 0; done < count;) {
        const int length = std::min(count - done, window - phase);
        const float* in = x + std::ptrdiff_t(done) * inputStride;
        float* to = v + phase;
        // NaN never becomes a held peak. A peak pending from before joins
        // the first sample: the running peak may start from it.
        if (inputStride == 0) {
            const float a = std::fabs(in[0]);
            std::fill(to, to + length, a == a ? a : 0.0f);
            to[0] = std::max(first, to[0]);
            peak = runningPeaksUnder(to, later + phase + 1, y + done, length, peak);
        } else {
            float* const out = y + done;
            const bool apart = reinterpret_cast<std::uintptr_t>(out + length) <= reinterpret_cast<std::uintptr_t>(in) ||
                               reinterpret_cast<std::uintptr_t>(in + length) <= reinterpret_cast<std::uintptr_t>(out);
            peak = wide && length >= 8 && apart
                       ? magnitudePeaksUnderWide(in, to, later + phase + 1, out, length, std::max(peak, first))
                       : magnitudePeaksUnder(in, to, later + phase + 1, out, length, std::max(peak, first));
            to[0] = std::max(first, to[0]);
        }
        first = 0.0f;
        phase += length;
        done += length;
        if (phase == window) {
            if (wide)
                laterMaximaOfWide(v, window, later);
            else
                laterMaximaOf(v, window, later);
            windowBeforeOwn = true;
            windowCurrent ^= 1;
            v = windowBuffers.data() + windowCurrent * windowStride;
            phase = 0;
            peak = 0.0f;
        }
    }
    sampleIndex += count;
    stepIndex += count;
    stepPeak = first;
    windowAt = sampleIndex;
    windowPhase = phase;
    windowPeak = peak;
    if (windowBeforeOwn) {
        // The window's samples are all in the runs' buffers: the ring waits
        // until something else reads it.
        head = front;
        count_ = n;
        ringStale = true;
        return;
    }
    // The ring as the per-sample loop leaves it: the call's samples inside
    // the window (the run before's last `fromBefore` and the run's last
    // `fromRun`) drop the candidates they cover and join as records.
    const int fromRun = std::min(count, phase);
    const int fromBefore = std::min(count - fromRun, window - phase);
    const float* before = windowBuffers.data() + (windowCurrent ^ 1) * windowStride;
    // The run's records from the call; after[0] is their largest.
    std::int32_t records[chunkLength];
    float after[chunkLength + 1];
    const float* last = v + (phase - fromRun);
    const int found = fromRun > 0 ? laterRecords(last, fromRun, after, records) : 0;
    if (count >= window) {
        front = (front + n) & m;
        n = 0;
    } else {
        const std::int64_t oldest = sampleIndex - window;
        while (n > 0 && c[front].index < oldest) {
            front = (front + 1) & m;
            --n;
        }
        float newest = fromBefore > 0 ? later[window - fromBefore] : 0.0f;
        if (fromRun > 0)
            newest = std::max(newest, after[0]);
        while (n > 0 && c[(front + n - 1) & m].value <= newest)
            --n;
    }
    if (fromBefore > 0) {
        // A record beats every later sample, this run's included; with no
        // sample of this run yet, the run before's last sample is one (its
        // later maximum is -1). Few are records: four compares at a time.
        const std::int64_t beforeStart = sampleIndex - phase - window;
        const float beyondRun = phase > 0 ? peak : -1.0f;
        const __m128 run = _mm_set1_ps(beyondRun);
        int k = window - fromBefore;
        for (; k + 4 <= window; k += 4) {
            const __m128 beyond = _mm_max_ps(_mm_loadu_ps(later + k + 1), run);
            unsigned bits = unsigned(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(before + k), beyond)));
            for (; bits != 0; bits &= bits - 1) {
                const int at = k + __builtin_ctz(bits);
                c[(front + n) & m] = Candidate{beforeStart + at, before[at]};
                ++n;
            }
        }
        for (; k < window; ++k)
            if (before[k] > std::max(later[k + 1], beyondRun)) {
                c[(front + n) & m] = Candidate{beforeStart + k, before[k]};
                ++n;
            }
    }
    for (int k = 0; k < found; ++k) {
        c[(front + n) & m] = Candidate{sampleIndex - fromRun + records[k], last[records[k]]};
        ++n;
    }
    largestCount = std::max(largestCount, n);
    head = front;
    count_ = n;
}

// The ring runWindows left waiting, as the per-sample loop leaves it: the
// records of the last window samples, the run before's from the phase on
// (a record beats every later sample, the run's included; with no sample of
// the run, its last sample is one), then the run's.
void PeakHold::settleRing()
{
    if (!ringStale)
        return;
    ringStale = false;
    const int window = windowHold + 1;
    const int phase = windowPhase;
    Candidate* c = candidates.data();
    const int m = mask;
    const int front = (head + count_) & m;
    int n = 0;
    const float* v = windowBuffers.data() + windowCurrent * windowStride;
    const float* before = windowBuffers.data() + (windowCurrent ^ 1) * windowStride;
    const float* later = windowBuffers.data() + 2 * windowStride;
    const std::int64_t beforeStart = sampleIndex - phase - window;
    const float beyondRun = phase > 0 ? windowPeak : -1.0f;
    const __m128 run = _mm_set1_ps(beyondRun);
    int k = phase;
    for (; k + 4 <= window; k += 4) {
        const __m128 beyond = _mm_max_ps(_mm_loadu_ps(later + k + 1), run);
        unsigned bits = unsigned(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(before + k), beyond)));
        for (; bits != 0; bits &= bits - 1) {
            const int at = k + __builtin_ctz(bits);
            c[(front + n) & m] = Candidate{beforeStart + at, before[at]};
            ++n;
        }
    }
    for (; k < window; ++k)
        if (before[k] > std::max(later[k + 1], beyondRun)) {
            c[(front + n) & m] = Candidate{beforeStart + k, before[k]};
            ++n;
        }
    if (phase > 0) {
        std::int32_t records[chunkLength];
        float after[chunkLength + 1];
        const int found = laterRecords(v, phase, after, records);
        for (int r = 0; r < found; ++r) {
            c[(front + n) & m] = Candidate{sampleIndex - phase + records[r], v[records[r]]};
            ++n;
        }
    }
    largestCount = std::max(largestCount, n);
    head = front;
    count_ = n;
}

namespace {

// One run of `steps` steps of four samples in one pass: out[i] = max (held,
// running peak), the held value of sample i reach[(i + shift) / 4] (shift in
// [0, 4): a step's samples see one or two of them), and each step's peak into
// peaks. first joins the first sample; returns the run's peak. The maxima
// are of magnitudes (NaN as +0) with no -0, so their order does not matter.
float fourStepsUnder(const float* x, const float* reach, int shift, float* out, float* peaks, int steps, float first)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // Lanes 4 - shift and on take the next step's held value.
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m128 later = _mm_castsi128_ps(_mm_cmpgt_epi32(lane, _mm_set1_epi32(3 - shift)));
    __m128 p = _mm_setzero_ps();
    __m128 from = _mm_set_ss(first);
    for (int k = 0; k < steps; ++k) {
        __m128 a = _mm_and_ps(_mm_loadu_ps(x + 4 * k), magnitude);
        a = _mm_max_ps(_mm_max_ps(a, _mm_setzero_ps()), from);
        from = _mm_setzero_ps();
        a = _mm_max_ps(a, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(a), 4)));
        a = _mm_max_ps(a, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(a), 8)));
        _mm_store_ss(peaks + k, _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3)));
        const __m128 run = _mm_max_ps(a, p);
        const __m128 held = _mm_or_ps(_mm_andnot_ps(later, _mm_set1_ps(reach[k])),
                                      _mm_and_ps(later, _mm_set1_ps(reach[k + 1])));
        _mm_storeu_ps(out + 4 * k, _mm_max_ps(held, run));
        p = _mm_shuffle_ps(run, run, _MM_SHUFFLE(3, 3, 3, 3));
    }
    return _mm_cvtss_f32(p);
}

} // namespace

// runChunked for a hold of `hold` samples oversampled by step: count whole
// steps from a step's start. A sample's window reaches back to the start of
// the step of its sample - hold, so a run of at most hold / step + 1 steps
// has every window hold the run's start, and the candidates before the run
// leave a window at the end of a step boundary's sample + hold. The run's
// candidates are its step peaks larger than every later one, as the
// per-sample loop leaves them.
void PeakHold::runChunkedSteps(const float* x, int inputStride, float* y, int count, int hold)
{
    const int s = step;
    Candidate* c = candidates.data();
    const int m = mask;
    int front = head, n = count_;
    float first = stepPeak;
    alignas(16) float v[chunkLength];
    float peaks[chunkLength];
    std::int32_t runMaxima[chunkLength];
    float after[chunkLength + 1];
    float reach[chunkLength + 2];
    const int most = std::max(std::min(hold / s + 1, chunkLength / s), 1);
    for (int done = 0; done < count;) {
        const int steps = std::min((count - done) / s, most);
        const int length = steps * s;
        const float* in = x + std::ptrdiff_t(done) * inputStride;
        float* out = y + done;
        const std::int64_t oldest = sampleIndex - hold;
        if (s == 4 && inputStride == 1 && oldest >= 0) {
            // Steps of four (the usual oversampling) in one pass: the
            // candidates' reach laid out per step the windows start in,
            // instead of a short run per candidate. Sample i's window starts
            // in step (oldest + i) / 4; the first of them is firstStart.
            ++fourStepRuns;
            const std::int64_t firstStart = oldest / 4;
            const int shift = int(oldest - firstStart * 4);
            const int span = (length - 1 + shift) / 4 + 1;
            const std::int64_t lastStart = firstStart + span - 1;
            // The ones whose window ends inside the run leave, as sample by sample.
            reach[span] = layOutReach(c, m, front, n, firstStart, span, lastStart, reach);
            const float peak = fourStepsUnder(in, reach, shift, out, peaks, steps, first);
            first = 0.0f;
            n = keepRunRecords(c, m, front, n, peak, peaks, steps, stepIndex, after, runMaxima);
            largestCount = std::max(largestCount, n);
            sampleIndex += length;
            stepIndex += steps;
            done += length;
            continue;
        }
        if (inputStride == 0) {
            // Denormals read as zero stay +0, as in the sample-by-sample steps.
            const float a = std::fabs(in[0]);
            std::fill(v, v + length, a > 0.0f ? a : 0.0f);
        } else {
            int i = 0;
            const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
            for (; i + 4 <= length; i += 4) {
                const __m128 a = _mm_and_ps(_mm_loadu_ps(in + i), magnitude);
                _mm_store_ps(v + i, _mm_max_ps(a, _mm_setzero_ps()));
            }
            for (; i < length; ++i) {
                const float a = std::fabs(in[i]);
                v[i] = a > 0.0f ? a : 0.0f;
            }
        }
        v[0] = std::max(first, v[0]);
        first = 0.0f;
        for (int k = 0; k < steps; ++k) {
            float p = v[k * s];
            for (int i = 1; i < s; ++i)
                p = std::max(p, v[k * s + i]);
            peaks[k] = p;
        }
        float peak = 0.0f;
        // Once the front leaves, the next window starts in the step after
        // it: one division a run.
        std::int64_t from = oldest >= 0 ? oldest / s : -1;
        for (int i = 0; i < length;) {
            while (n > 0 && c[front].index < from) {
                front = (front + 1) & m;
                --n;
            }
            if (n == 0) {
                peak = runningPeaks(v, out, i, length, peak, 0.0f);
                break;
            }
            const float held = c[front].value;
            const int end = int(std::min<std::int64_t>(length, (c[front].index + 1) * s + hold - sampleIndex));
            peak = runningPeaks(v, out, i, end, peak, held);
            i = end;
            from = c[front].index + 1;
        }
        n = keepRunRecords(c, m, front, n, peak, peaks, steps, stepIndex, after, runMaxima);
        largestCount = std::max(largestCount, n);
        sampleIndex += length;
        stepIndex += steps;
        done += length;
    }
    head = front;
    count_ = n;
    stepPeak = first;
}

// ---------------------------------------------------------------- normaliser

NormalizerStub::Envelope::Envelope(wave::Environment* environment)
    : attackTime(environment, 0.0f)
    , releaseTime(environment, 10.0f)
{
    attackTime.setSmoothedValueRange(0.0f, 1.0f);
    releaseTime.setSmoothedValueRange(0.0f, 10.0f);
}

NormalizerStub::NormalizerStub(wave::Environment* environment)
    : environment(environment)
    , main(environment)
    , secondary(environment)
{
}

namespace {

inline double smoothingCoefficient(double seconds, double rate)
{
    const double t = seconds * rate;
    if (!(t > 0.0))
        return 1.0;
    return 1.0 - std::exp(-2.302585092994046 / t);
}

// Runs one envelope over |x|; writes it to out when given.
void follow(NormalizerStub::Envelope& e, const float* x, float* out, int count, double rate)
{
    const double attack = smoothingCoefficient(e.attackTime.pull(count)->data()[0], rate);
    const double release = smoothingCoefficient(e.releaseTime.pull(count)->data()[0], rate);
    double s = e.state;
    for (int i = 0; i < count; ++i) {
        const double a = std::fabs(double(x[i]));
        s += (a - s) * (a > s ? attack : release);
        if (!std::isfinite(s))
            s = 0.0;
        if (out != nullptr)
            out[i] = float(s);
    }
    e.state = s;
}

// Floors the envelope at 0.01 and divides: y = 1/e or x/e, four at a time.
// The reciprocal is the estimate refined by one Newton step, 2r - r^2 e; the
// limits keep e finite and away from 0, where the step would give NaN.
void normalize(const float* x, const float* e, float* y, int count, bool typeInverse)
{
    const __m128 floor = _mm_set1_ps(0.01f);
    const __m128 ceiling = _mm_set1_ps(std::numeric_limits<float>::max());
    auto one = [&](__m128 xs, __m128 es) {
        es = _mm_min_ps(_mm_max_ps(es, floor), ceiling);
        if (!typeInverse)
            return _mm_div_ps(xs, es);
        const __m128 r = _mm_rcp_ps(es);
        return _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(_mm_mul_ps(r, r), es));
    };
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(y + i, one(_mm_loadu_ps(x + i), _mm_loadu_ps(e + i)));
    for (; i < count; ++i)
        y[i] = _mm_cvtss_f32(one(_mm_set_ss(x[i]), _mm_set_ss(e[i])));
}

} // namespace

void NormalizerStub::process(const float* x, float* y, int count, bool silenceTest)
{
    if (count <= 0)
        return;
    const double rate = environment->sampleRate();
    const bool typeInverse = outputType.get() == inverseEnvelope;
    if (!silenceTest || std::fabs(x[0]) > 0.01f || main.state > 0.01) {
        silent = false;
        if (transitionSamples > 0)
            follow(secondary, x, nullptr, count, rate);
        // The envelope runs sample by sample into a chunk on the stack; the
        // division and the dB conversion then run four at a time. Each x is
        // read before its y is written, so y may be x.
        const double attack = smoothingCoefficient(main.attackTime.pull(count)->data()[0], rate);
        const double release = smoothingCoefficient(main.releaseTime.pull(count)->data()[0], rate);
        constexpr int chunk = 64;
        alignas(16) float e[chunk];
        double s = main.state;
        for (int done = 0; done < count; done += chunk) {
            const int n = std::min(chunk, count - done);
            for (int i = 0; i < n; ++i) {
                const double a = std::fabs(double(x[done + i]));
                s += (a - s) * (a > s ? attack : release);
                if (!std::isfinite(s))
                    s = 0.0;
                e[i] = float(s);
            }
            normalize(x + done, e, y + done, n, typeInverse);
            if (outputDb.get())
                vectorGainToDecibels(y + done, y + done, n);
        }
        main.state = s;
    } else {
        silent = true;
        const double r = typeInverse ? 100.0 : std::fabs(double(x[0])) * 100.0;
        const float v = float(outputDb.get() ? gainToDbFloored(r) : r);
        std::fill(y, y + count, v);
    }
    if (transitionSamples > 0) {
        transitionSamples -= count;
        if (transitionSamples <= 0) {
            transitionSamples = 0;
            main.state = double(float(secondary.state));
        }
    }
}

// passInput's varying block no longer than the ring: written in place, no
// run of one value. False, with nothing done, for any other block.
[[gnu::always_inline]] inline bool AveragingFilter::passVarying(const float* x, int count)
{
    const int size = int(ring.size());
    if (count > size || vectorRepeatsFirst(x, count))
        return false;
    int position = writePosition;
    float* r = ring.data();
    const int head = std::min(count, size - position);
    copyFloats(r + position, x, head);
    if (head < count) [[unlikely]]
        copyFloats(r, x + head, count - head);
    position += count;
    if (position >= size)
        position -= size;
    writePosition = position;
    written = std::min(written + count, std::int64_t(1) << 40);
    heldRun = 0;
    return true;
}

bool AveragingFilter::passSeriesOn(wave::Block* block, int count, int mode)
{
    AveragingFilter* f = seriesFirst;
    const std::uint32_t now = env->frame();
    if (f == nullptr || count <= 0 || !mirrored || inputProducer != f || f->seriesSecond != this ||
        f->inputProducer == nullptr || f->isCurrent() || f->mirrored || f->currentSpan != 1 || !enabled.get() ||
        !f->enabled.get() || f->powered || f->converted || std::fabs(f->exponent.get() - 1.0f) > 1e-4f ||
        f->conversion.get() == averageGainOfDb || f->ring.empty() || ring.size() != f->ring.size())
        return false;
    // prepareSeries with both windows of one sample, then first's run and
    // this one's mirrored hand-on, as the pulls would make them.
    seenFrame = now;
    mirrorFrame = now;
    wave::Block* input = f->inputProducer->pull(count);
    const float* x = input->data();
    if (!input->isConstant() && f->passVarying(x, count)) [[likely]] {
        // Mirrored, this filter hands on the block first handed on.
        f->passedFrame = now;
        f->setOutput(input);
        f->stamp();
        setOutput(input);
        return true;
    }
    passSeriesInput(f, input, block, count, mode);
    return true;
}

// passSeriesOn's held or long blocks, through process's own path.
[[gnu::noinline]] void AveragingFilter::passSeriesInput(AveragingFilter* f, wave::Block* input, wave::Block* block,
                                                        int count, int mode)
{
    f->setOutput(f->block());
    f->passInput(input, f->block(), input->data(), f->block()->data(), input->isConstant() ? 0 : 1,
                 int(f->ring.size()), count);
    f->stamp();
    AveragingFilter::process(f->output(), block, count, mode);
}

bool AveragingFilter::seriesPassedNow() const
{
    const AveragingFilter* f = seriesFirst;
    const std::uint32_t now = env->frame();
    return f != nullptr && mirrored && mirrorFrame == now && inputProducer == f && f->seriesSecond == this &&
           f->passedFrame == now && f->lastFrame() == now && !f->mirrored && f->currentSpan == 1;
}

bool AveragingFilter::windowsHoldAfter(int count, const std::uint64_t* readEnd)
{
    AveragingFilter* f = seriesFirst;
    wave::Block* mine = windowTime.pull(count);
    wave::Block* theirs = f->windowTime.pull(count);
    return passesThrough(mine) && f->passesThrough(theirs) && windowTime.holdsAfter(mine, count, readEnd) &&
           f->windowTime.holdsAfter(theirs, count, readEnd);
}
