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
    outsideUse(true);
    clearRing();
}

void Delay::clearRing()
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
    outsideUse(true);
    maximumDelay = maxDelay;
    resizeRing(ringSizeFor(maximumDelay, env->maxBlockSize()));
    delaySamples = std::min(delaySamples, maximumDelay);
    readOffsetSamples = basePosition - delaySamples - 1;
    clearRing();
}

void Delay::maxBlockSizeChanged()
{
    outsideUse(true);
    resizeRing(ringSizeFor(maximumDelay, env->maxBlockSize()));
    readOffsetSamples = basePosition - delaySamples - 1;
}

void Delay::write(const float* samples, int n)
{
    outsideUse(true);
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
    outsideUse(true);
    putConstant(value, n);
}

void Delay::putConstant(float value, int n)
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
    outsideUse(false);
    readRing(d, out, n);
}

void Delay::readRing(int d, float* out, int n) const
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
    outsideUse(false);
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
    outsideUse(false);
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

DelayFilterBase::~DelayFilterBase()
{
    if (DelayPairing* p = line.pairing) {
        if (p->leader != this) {
            follow(nullptr);
        } else {
            // The last follower to leave frees the pairing.
            DelayFilterBase* const followers[2] = {p->followers[0], p->followers[1]};
            for (DelayFilterBase* f : followers)
                if (f != nullptr)
                    f->follow(nullptr);
        }
    }
}

void Delay::settleMirrors(bool changes)
{
    // The owner: the pairing's leader or the follower this line belongs to.
    DelayPairing& p = *pairing;
    if (&p.leader->line == this) {
        p.leader->settle(changes);
        return;
    }
    for (DelayFilterBase* f : p.followers)
        if (f != nullptr && &f->line == this)
            f->settle(changes);
}

void DelayFilterBase::settle(bool changes)
{
    // A follower is asked for its history: it needs its own ring. A leader's
    // ring is about to change: its followers copy it first.
    if (mirroring)
        takeOwnRing();
    DelayPairing* p = line.pairing;
    if (changes && p != nullptr && p->leader == this)
        for (DelayFilterBase* f : p->followers)
            if (f != nullptr && f->mirroring)
                f->takeOwnRing();
}

void DelayFilterBase::follow(DelayFilterBase* leader)
{
    DelayPairing* p = line.pairing;
    if (p != nullptr && p->leader == leader)
        return;
    if (p != nullptr && p->leader != this) {
        if (mirroring)
            takeOwnRing();
        for (DelayFilterBase*& f : p->followers)
            if (f == this)
                f = nullptr;
        line.pairing = nullptr;
        if (p->followers[0] == nullptr && p->followers[1] == nullptr) {
            p->leader->line.pairing = nullptr;
            delete p;
        }
    }
    if (leader == nullptr || leader == this || leader->env != env || line.pairing != nullptr)
        return;
    DelayPairing* q = leader->line.pairing;
    if (q != nullptr && q->leader != leader)
        return; // the leader follows another line
    if (q == nullptr) {
        q = new DelayPairing;
        q->leader = leader;
        leader->line.pairing = q;
    }
    for (DelayFilterBase*& f : q->followers)
        if (f == nullptr) {
            f = this;
            line.pairing = q;
            syncedWrites = q->writes;
            return;
        }
}

void DelayFilterBase::takeOwnRing()
{
    mirroring = false;
    const DelayPairing& p = *line.pairing;
    const Delay& from = p.leader->line;
    Delay& to = line;
    const std::uint32_t ahead = p.writes - syncedWrites;
    if (ahead > 1 || from.mask != to.mask) {
        // Frames went by unseen: the next produce starts this line empty anyway.
        to.clearRing();
        return;
    }
    const int size = to.mask + 1;
    std::memcpy(to.ring.data(), from.ring.data(), sizeof(float) * std::size_t(size));
    const Delay::Bookkeeping b = ahead == 1 ? p.before : from.bookkeeping();
    to.writeIndex = b.writeIndex;
    to.filledCount = b.filledCount;
    to.heldRun = b.heldRun;
    to.heldBits = b.heldBits;
    if (ahead == 1) {
        // The leader's newest block lies where this line writes next; a ring
        // that holds one value must read that value everywhere.
        float* data = to.ring.data();
        if (to.ringHolds(to.heldBits)) {
            float value;
            std::memcpy(&value, &to.heldBits, sizeof value);
            const int n = std::min(p.count, size);
            for (int i = 0; i < n; ++i)
                data[(to.writeIndex + i) & to.mask] = value;
        } else if (to.filledCount < size) {
            data[to.writeIndex] = 0.0f;
        }
    }
}

[[gnu::always_inline]] inline bool DelayFilterBase::followsWrite(const BasicBlock<float>* in, int count, bool stale)
{
    const DelayPairing& p = *line.pairing;
    if (p.leader == this || p.frame != env->frame() || p.block != in || p.count != count ||
        p.leader->line.mask != line.mask)
        return false;
    // Both lines held one history before this frame and took the same block,
    // or both started empty in this frame and took the same first block.
    if (mirroring && !stale ? p.writes != syncedWrites + 1 : !(stale && p.fresh))
        return false;
    mirroring = true;
    syncedWrites = p.writes;
    return true;
}

[[gnu::always_inline]] inline void DelayFilterBase::writeInput(const BasicBlock<float>* in, int count)
{
    // A reader of a constant block may rely on its first sample only.
    if (in->isConstant())
        line.putConstant(in->data()[0], count);
    else
        line.writeSamples(in->data(), count);
}

void DelayFilterBase::produce(BasicBlock<float>* block, int count, int mode)
{
    if (mode == modeFront) {
        if (filterMode != Feedback)
            return;
        // Paired lines are fed from the block pass only; a feedback line
        // leaves its pairing's rings to themselves.
        if (line.pairing != nullptr)
            settle(true);
        writeInput(pullInput(count), count);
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
    const bool stale = last == env->producerResetPosition() || last != position;
    if (filterMode == Feedback) {
        if (line.pairing != nullptr)
            settle(true);
        if (stale)
            line.clearRing();
        // Read before this block is written: needs delay >= count.
        line.setBase(line.ringSize() + count);
    } else {
        const BasicBlock<float>* in = pullInput(count);
        DelayPairing* p = line.pairing;
        if (p == nullptr || !followsWrite(in, count, stale)) {
            if (mirroring) {
                if (stale)
                    mirroring = false;
                else
                    takeOwnRing();
            }
            if (stale)
                line.clearRing();
            if (p != nullptr && p->leader == this) {
                p->block = in;
                p->count = count;
                p->frame = env->frame();
                p->fresh = stale;
                p->before = line.bookkeeping();
                ++p->writes;
            }
            writeInput(in, count);
        }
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
    readHistory(block->data(), count);
}

} // namespace wave
