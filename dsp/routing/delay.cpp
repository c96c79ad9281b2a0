#include "dsp/routing/delay.h"

#include "dsp/kernels/vector_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Largest ring we build; keeps every position arithmetic inside int32.
constexpr int maxRingSize = 1 << 28;

// The allpass fraction is kept in [0.618, 1.618), where the first-order
// allpass has its flattest group delay.
constexpr float allpassMinFraction = 0.618f;

// Copies n samples; the short runs of small blocks go without a library call.
inline void copySamples(float* to, const float* from, int n)
{
    if (n > 32) {
        std::memcpy(to, from, sizeof(float) * std::size_t(n));
        return;
    }
    int i = 0;
    for (; i + 8 <= n; i += 8)
        __builtin_memcpy(to + i, from + i, 8 * sizeof(float));
    if (i + 4 <= n) {
        __builtin_memcpy(to + i, from + i, 4 * sizeof(float));
        i += 4;
    }
    for (; i < n; ++i)
        to[i] = from[i];
}

} // namespace

namespace wave {

Delay::Delay(Environment* environment, int maxDelay)
    : env(environment)
{
    maximumDelay = std::clamp(maxDelay, 0, maxRingSize / 2);
    const int size = ringSizeFor(maximumDelay, env->maxBlockSize());
    ring.resize(size);
    mask = size - 1;
    basePosition = size;
    readOffsetSamples = basePosition - 1;
    ring.data()[0] = 0.0f;
    env->registerBlock(this);
}

Delay::~Delay()
{
    env->unregisterBlock(this);
}

int Delay::ringSizeFor(int maxDelay, int maxBlockSize)
{
    const std::int64_t wanted = std::max<std::int64_t>(std::int64_t(maxDelay) + std::max(maxBlockSize, 0), 1);
    int size = 1;
    while (size < wanted && size < maxRingSize)
        size <<= 1;
    return size;
}

void Delay::resizeRing(int newSize)
{
    const int oldSize = mask + 1;
    ring.resize(newSize);
    mask = newSize - 1;
    basePosition += newSize - oldSize;
    // A smaller ring cannot hold the old positions; keep them inside it.
    writeIndex &= mask;
    filledCount = std::min(filledCount, newSize);
    heldRun = 0;
}

inline void Delay::noteWrite(bool repeats, std::uint32_t bits, int count)
{
    if (!repeats) {
        heldRun = 0;
        return;
    }
    const int size = mask + 1;
    heldRun = bits == heldBits ? int(std::min<std::int64_t>(std::int64_t(heldRun) + count, size)) : std::min(count, size);
    heldBits = bits;
}

void Delay::setDelay(int delay)
{
    delaySamples = std::clamp(delay, 0, maximumDelay);
    readOffsetSamples = basePosition - delaySamples - 1;
}

void Delay::clear()
{
    writeIndex = 0;
    filledCount = 0;
    heldRun = 0;
    ring.data()[0] = 0.0f;
}

void Delay::setMaxDelay(int maxDelay)
{
    maxDelay = std::clamp(maxDelay, 0, maxRingSize / 2);
    if (maxDelay == maximumDelay)
        return;
    maximumDelay = maxDelay;
    resizeRing(ringSizeFor(maximumDelay, env->maxBlockSize()));
    delaySamples = std::min(delaySamples, maximumDelay);
    readOffsetSamples = basePosition - delaySamples - 1;
    clear();
}

void Delay::maxBlockSizeChanged()
{
    resizeRing(ringSizeFor(maximumDelay, env->maxBlockSize()));
    readOffsetSamples = basePosition - delaySamples - 1;
}

void Delay::write(const float* samples, int n)
{
    writeSamples(samples, n);
}

[[gnu::always_inline]] inline void Delay::writeSamples(const float* samples, int n)
{
    if (n <= 0)
        return;
    const int size = mask + 1;
    std::uint32_t bits = 0;
    std::memcpy(&bits, samples, sizeof bits);
    const bool repeats = vectorRepeatsFirst(samples, n);
    if (repeats && ringHolds(bits)) {
        writeIndex = int((std::int64_t(writeIndex) + n) & mask);
        return;
    }
    noteWrite(repeats, bits, n);
    float* data = ring.data();
    const int total = n;
    if (n > size) {
        // Only the newest ring-size samples survive a longer write.
        writeIndex = (writeIndex + (n - size)) & mask;
        samples += n - size;
        n = size;
    }
    const int first = std::min(n, size - writeIndex);
    copySamples(data + writeIndex, samples, first);
    if (n > first) {
        copySamples(data, samples + first, n - first);
        writeIndex = n - first;
    } else {
        writeIndex = (writeIndex + first) & mask;
    }
    if (filledCount < size) {
        filledCount = int(std::min<std::int64_t>(std::int64_t(filledCount) + total, size));
        // An interpolating read one sample past the newest data reads silence.
        if (filledCount < size)
            data[writeIndex] = 0.0f;
    }
}

void Delay::writeConstant(float value, int n)
{
    if (n <= 0)
        return;
    const int size = mask + 1;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    if (ringHolds(bits)) {
        writeIndex = int((std::int64_t(writeIndex) + n) & mask);
        return;
    }
    noteWrite(true, bits, n);
    float* data = ring.data();
    const int total = n;
    if (n > size) {
        writeIndex = (writeIndex + (n - size)) & mask;
        n = size;
    }
    const int first = std::min(n, size - writeIndex);
    std::fill(data + writeIndex, data + writeIndex + first, value);
    if (n > first) {
        std::fill(data, data + (n - first), value);
        writeIndex = n - first;
    } else {
        writeIndex = (writeIndex + first) & mask;
    }
    if (filledCount < size) {
        filledCount = int(std::min<std::int64_t>(std::int64_t(filledCount) + total, size));
        if (filledCount < size)
            data[writeIndex] = 0.0f;
    }
}

void Delay::read(int d, float* out, int n)
{
    if (n <= 0)
        return;
    const int size = mask + 1;
    const float* data = ring.data();
    if (ringHolds(heldBits)) {
        float value;
        std::memcpy(&value, &heldBits, sizeof value);
        std::fill(out, out + n, value);
        return;
    }
    int start = int((std::int64_t(writeIndex) + basePosition - d - n) & mask);
    int first = std::min(n, size - start);
    if (start < filledCount)
        std::memcpy(out, data + start, sizeof(float) * std::size_t(first));
    else
        std::fill(out, out + n, 0.0f);
    // The rest continues from the start of the ring (more than one piece only
    // for reads longer than the ring, which callers never make).
    int done = first;
    while (done < n) {
        const int piece = std::min(n - done, size);
        std::memcpy(out + done, data, sizeof(float) * std::size_t(piece));
        done += piece;
    }
}

namespace {

// Keeps position arithmetic defined for absurd or NaN delays; callers keep
// delays inside [0, maximum delay] anyway.
inline double saneDelay(float d, double limit)
{
    if (d >= -limit && d <= limit)
        return d;
    return d > 0 ? limit : (d < 0 ? -limit : 0.0);
}

} // namespace

void Delay::readFractional(const float* delays, float* out, int n)
{
    const float* data = ring.data();
    const double limit = double(mask + 1);
    double b = double(std::int64_t(writeIndex) + basePosition - n);
    for (int i = 0; i < n; ++i) {
        const double t = b - saneDelay(delays[i], limit);
        const std::int64_t c = std::int64_t(t);
        const int i0 = int(c & mask);
        const int i1 = int((c + 1) & mask);
        const float f = float(t - double(c));
        if (i0 < filledCount)
            out[i] = data[i0] + (data[i1] - data[i0]) * f;
        else if (i1 < filledCount)
            out[i] = f * data[i1];
        else
            out[i] = 0.0f;
        b += 1.0;
    }
}

void Delay::readAllpass(const float* delays, float* out, float& state, int n)
{
    vectorDelayReadAllpass(ring.data(), mask, filledCount, std::int64_t(writeIndex) + basePosition - n, delays, out,
                           state, n);
}

} // namespace wave

void vectorDelayReadAllpass(const float* ring, int mask, int filled, std::int64_t first, const float* delays,
                            float* out, float& state, int count)
{
    const float limit = float(mask + 1);
    float y = state;
    for (int i = 0; i < count; ++i) {
        float d = delays[i];
        if (!(d > allpassMinFraction))
            d = 0.0f;
        else if (d > limit)
            d = limit;
        const int m = int(d);
        const float f = d - float(m);
        int whole;
        float fraction;
        if (f < allpassMinFraction) {
            whole = m - 1;
            fraction = f + 1.0f;
        } else {
            whole = m;
            fraction = f;
        }
        const int k = int((first + i - whole) & mask);
        const int k1 = (k - 1) & mask;
        // Indices past the newest data land on the zero kept at index filled.
        const float x0 = ring[std::min(k, filled)];
        const float x1 = ring[std::min(k1, filled)];
        const float eta = (1.0f - fraction) / (1.0f + fraction);
        y = (x0 - y) * eta + x1;
        out[i] = y;
    }
    state = y;
}

namespace wave {

DelayFilterBase::DelayFilterBase(Environment* environment, int maxDelay)
    : FilterBase(environment)
    , line(environment, maxDelay)
{
}

[[gnu::always_inline]] inline const BasicBlock<float>* DelayFilterBase::writeInput(int count)
{
    const BasicBlock<float>* in = pullInput(count);
    // A reader of a constant block may rely on its first sample only.
    if (in->isConstant())
        line.writeConstant(in->data()[0], count);
    else
        line.writeSamples(in->data(), count);
    return in;
}

void DelayFilterBase::produce(BasicBlock<float>* block, int count, int mode)
{
    if (mode == modeFront) {
        if (filterMode != Feedback)
            return;
        writeInput(count);
        // Already pulled this frame: the output was read before this write.
        if (lastFrame() == env->frame())
            return;
        process(block, count);
        return;
    }

    const std::uint64_t position = env->samplePosition();
    const std::uint64_t last = lastProcessedPosition;
    lastProcessedPosition = position + std::uint64_t(count);
    // After a reset, or when a block went by unseen, the history is stale.
    if (last == env->producerResetPosition() || last != position)
        line.clear();
    if (filterMode == Feedback) {
        // Read before this block is written: needs delay >= count.
        line.setBase(line.ringSize() + count);
    } else {
        const BasicBlock<float>* in = writeInput(count);
        line.setBase(line.ringSize());
        // A read at delay 0 gives back the samples just written: a varying
        // input block is handed on instead (a constant one is read, which
        // clears its flag as before).
        if (passesAtZero && line.delay() == 0 && !in->isConstant()) {
            setOutput(const_cast<BasicBlock<float>*>(in));
            return;
        }
    }
    process(block, count);
}

DelayFilter::DelayFilter(Environment* environment, int maxDelay) : DelayFilterBase(environment, maxDelay)
{
    passesAtZero = true;
}

void DelayFilter::process(BasicBlock<float>* block, int count)
{
    block->setConstant(false);
    delay().read(delay().delay(), block->data(), count);
}

} // namespace wave
