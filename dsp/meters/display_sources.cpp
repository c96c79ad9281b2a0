/*
 * Unpacks measurement records from a binary stream into copies that displays can read, and merges
 * several level sources into one. Audio goes into a ring of blocks with two ways out: lock,
 * blockData and unlock consume what lies between readPosition and writePosition, while beginRead
 * and endRead serve several readers, each with its own stamp against the running count of received
 * blocks. Of these two, just the second takes the display lock. Spectra are merged by maximum
 * until a display takes them.
 */
#include "dsp/meters/display_sources.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

#include "core/io/binary_data.h"
#include "core/threads/lock.h"

static_assert(std::endian::native == std::endian::little, "display records are read as raw little-endian floats");

namespace {

// Reads count floats in pieces, so a damaged count never allocates more than
// the data that is really there.
bool readFloats(BinaryDataReader& reader, std::vector<float>& out, std::int32_t count)
{
    constexpr std::int32_t piece = 4096;
    out.clear();
    // A count of 10000 grows out to 4096, 8192, then 10000 floats, each step after the previous
    // piece was read. A failure leaves out partly filled, so its contents must not be used then.
    for (std::int32_t done = 0; done < count;) {
        std::int32_t n = std::min(piece, count - done);
        out.resize(static_cast<std::size_t>(done + n));
        if (!reader.readBytes(out.data() + done, static_cast<std::size_t>(n) * sizeof(float)))
            return false;
        done += n;
    }
    return reader.good();
}

class OptionalLock
{
public:
    explicit OptionalLock(ILock* lock) : lock(lock)
    {
        if (lock != nullptr)
            lock->lock();
    }
    ~OptionalLock()
    {
        if (lock != nullptr)
            lock->unlock();
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    ILock* lock;
};

} // namespace

AudioSourceProxy::AudioSourceProxy(ILock* displayLock, float sampleRate) : historyRate(sampleRate), displayLock(displayLock)
{
}

// Callers set channels and length first, since they decide the size of storage. The minimum of 1
// keeps the modulo by ringCapacity valid; received is left alone, so readers' stamps go on
// counting.
void AudioSourceProxy::resize(std::int32_t newCapacity)
{
    ringCapacity = std::max(newCapacity, 1);
    storage.assign(static_cast<std::size_t>(ringCapacity) * static_cast<std::size_t>(channels) * static_cast<std::size_t>(length),
        0.0f);
    readPosition = 0;
    writePosition = 0;
}

bool AudioSourceProxy::readRealTimeData(BinaryDataReader& reader)
{
    std::int32_t c = reader.readInt32();
    std::int32_t b = reader.readInt32();
    std::int32_t l = reader.readInt32();
    if (!reader.good())
        return false;
    if (c == 0 || b == 0 || l == 0)
        return true; // nothing captured since the last read
    if (c < 0 || b < 0 || l < 0 || c > maxChannels || l > maxBlockLength)
        return false;

    OptionalLock guard(displayLock);
    // Both start at 0, so the first record with data also comes through here and gives the ring
    // its storage. At 44100 Hz, blocks of 512 turn 11025 frames into 22 blocks.
    if (c != channels || l != length) {
        channels = c;
        length = l;
        // A quarter second, rounded up to whole blocks.
        std::int32_t frames = static_cast<std::int32_t>(historyRate * 0.25f);
        resize((frames + l - 1) / l);
    }
    received += b;

    const std::size_t blockValues = static_cast<std::size_t>(c) * static_cast<std::size_t>(l);
    std::int32_t remaining = b;
    while (remaining > 0) {
        // Each piece stops at the ring's end: with 22 slots, writePosition 20 and 5 blocks to
        // store, it writes 2, wraps to 0 and writes 3.
        std::int32_t k = std::min(remaining, ringCapacity - writePosition);
        float* target = storage.data() + static_cast<std::size_t>(writePosition) * blockValues;
        if (!reader.readBytes(target, static_cast<std::size_t>(k) * blockValues * sizeof(float)))
            return false;
        writePosition = (writePosition + k) % ringCapacity;
        remaining -= k;
    }
    return true;
}

void AudioSourceProxy::setSampleRate(float rate)
{
    OptionalLock guard(displayLock);
    historyRate = rate;
    if (channels > 0 && length > 0)
        resize(static_cast<std::int32_t>(std::ceil(0.25 * rate / length)));
    else
        readPosition = writePosition = 0;
}

const float* AudioSourceProxy::blockData(std::int32_t block, std::int32_t channel) const
{
    if (ringCapacity <= 0 || length <= 0 || block < 0 || channel < 0 || channel >= channels)
        return nullptr;
    std::int64_t index = block < ringCapacity ? std::int64_t(readPosition) + block : std::int64_t(block);
    index %= ringCapacity;
    return storage.data() + (static_cast<std::size_t>(index) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel))
        * static_cast<std::size_t>(length);
}

std::int32_t AudioSourceProxy::blockCount() const
{
    if (ringCapacity == 0)
        return 0;
    // Equal positions mean nothing is unread, so the result stays within 0 .. ringCapacity - 1.
    // Adding ringCapacity keeps the difference from going negative after a wrap.
    return (writePosition + ringCapacity - readPosition) % ringCapacity;
}

// Leaves the display lock held, so each call needs a matching endRead once the samples are used. A
// stamp of 0 marks a new reader, which gets no blocks, just the current stamp.
std::int32_t AudioSourceProxy::beginRead(std::int64_t& stamp, std::int32_t& count)
{
    if (displayLock != nullptr)
        displayLock->lock();
    if (stamp != 0 && stamp <= received)
        count = static_cast<std::int32_t>(std::min<std::int64_t>(ringCapacity, received - stamp));
    else
        count = 0;
    stamp = received;
    // Twice the capacity keeps the index at or above it, so blockData takes it as absolute.
    // Capacity 22, writePosition 3 and count 5 give 42; counting up from there reaches slots 20,
    // 21, 0, 1, 2.
    return writePosition + 2 * ringCapacity - count;
}

void AudioSourceProxy::endRead()
{
    if (displayLock != nullptr)
        displayLock->unlock();
}

float LevelSourceProxy::level(Info info)
{
    return info >= 0 && info < valueCount ? values[static_cast<std::size_t>(info)] : silence;
}

void LevelSourceProxy::setLevel(int info, float value)
{
    if (info >= 0 && info < valueCount)
        values[static_cast<std::size_t>(info)] = value;
}

bool SpectrumSourceProxy::readRealTimeData(BinaryDataReader& reader)
{
    std::int32_t frameCount = reader.readInt32();
    std::int32_t n = reader.readInt32();
    if (!reader.good())
        return false;
    frames = frameCount;
    if (n <= 0)
        return true;
    // Reading into incoming first leaves values whole if the record breaks off.
    if (!readFloats(reader, incoming, n))
        return false;
    // With another size the bins no longer match, so the new data replaces the old. Otherwise 0.2,
    // 0.9 merged with 0.5, 0.1 gives 0.5, 0.9.
    if (incoming.size() != values.size() || consumed) {
        values.swap(incoming);
        consumed = false;
    } else {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = std::max(values[i], incoming[i]);
    }
    return true;
}

// The sources are not owned and must stay valid while they are set here. A null list leaves empty
// slots for setSource to fill.
CombinedLevelSource::CombinedLevelSource(ILevelSource* const* list, int n) : count(std::clamp(n, 0, maxSources))
{
    for (int i = 0; i < count; ++i)
        sources[static_cast<std::size_t>(i)] = list != nullptr ? list[i] : nullptr;
}

void CombinedLevelSource::setSource(int i, ILevelSource* source)
{
    if (i >= 0 && i < count)
        sources[static_cast<std::size_t>(i)] = source;
}

ILevelSource::Detection CombinedLevelSource::detection()
{
    return count > 0 && sources[0] != nullptr ? sources[0]->detection() : maximumType;
}

float CombinedLevelSource::level(Info info)
{
    if (count == 0 || sources[0] == nullptr)
        return silence;
    // The first source's detection rules the others too: -20 dB, an empty slot and -12 dB give -12
    // for maximum detection and -20 otherwise.
    const bool loudest = sources[0]->detection() == maximumType;
    float result = sources[0]->level(info);
    for (int i = 1; i < count; ++i) {
        ILevelSource* s = sources[static_cast<std::size_t>(i)];
        if (s == nullptr)
            continue;
        float v = s->level(info);
        result = loudest ? std::max(result, v) : std::min(result, v);
    }
    return result;
}

void CombinedLevelSource::resetPeak()
{
    for (int i = 0; i < count; ++i)
        if (ILevelSource* s = sources[static_cast<std::size_t>(i)])
            s->resetPeak();
}

void CombinedLevelSource::resetClip()
{
    for (int i = 0; i < count; ++i)
        if (ILevelSource* s = sources[static_cast<std::size_t>(i)])
            s->resetClip();
}
