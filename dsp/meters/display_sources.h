#pragma once
// The editor-side copies of what the processor measures. The processor writes
// its display stream under the adapter lock; the plug-in object reads it into
// these proxies on the main thread, and displays read the proxies, possibly on
// a render thread, bracketed by lock and unlock.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "dsp/meters/level_source.h"

class BinaryDataReader;
class ILock;

class ILockedSource
{
public:
    virtual void lock() = 0;
    virtual void unlock() = 0;

protected:
    ~ILockedSource() = default;
};

// Audio history in blocks of blockLength frames; block 0 is the oldest.
class IAudioSource : public ILockedSource
{
public:
    virtual std::int32_t blockLength() const = 0;
    virtual const float* blockData(std::int32_t block, std::int32_t channel) const = 0;
    virtual std::int32_t blockCount() const = 0;
    virtual std::int32_t channelCount() const = 0;

protected:
    ~IAudioSource() = default;
};

// A source that keeps a ring of blocks and tells each reader what is new
// since its previous read.
class IAudioSourceBuffer : public IAudioSource
{
public:
    // stamp: the caller's previous stamp in, the current one out; count: the
    // number of new blocks. Returns the absolute index of the first new block.
    virtual std::int32_t beginRead(std::int64_t& stamp, std::int32_t& count) = 0;
    virtual void endRead() = 0;
    virtual ~IAudioSourceBuffer() = default;
};

class SpectrumSource : public ILockedSource
{
public:
    virtual ~SpectrumSource() = default;
    // N/2 + 1 magnitudes, or null when there are none.
    virtual const float* spectrum() const = 0;
    virtual std::int32_t fftSize() const = 0;
    // Grows with every new spectrum.
    virtual std::int32_t frameCount() const = 0;
};

class AudioSourceProxy final : public IAudioSourceBuffer
{
public:
    // The display lock is shared by all audio-source proxies of an instance
    // and may be null (no locking).
    explicit AudioSourceProxy(ILock* displayLock, float sampleRate = 44100.0f);

    // One record: int32 channels C, int32 blocks B, int32 block length L, then
    // B x C x L float32 samples. False when the record was damaged; the blocks
    // read before the damage stay.
    bool readRealTimeData(BinaryDataReader& reader);

    // A new rate resizes the ring to a quarter second and forgets its contents.
    void setSampleRate(float rate);
    float sampleRate() const { return historyRate; }
    std::int32_t capacity() const { return ringCapacity; }
    std::int64_t receivedBlocks() const { return received; }

    void lock() override {}
    // Marks everything read.
    void unlock() override { readPosition = writePosition; }
    std::int32_t blockLength() const override { return length; }
    // A block below the capacity counts from the oldest unread block; a larger
    // one is an absolute ring index.
    const float* blockData(std::int32_t block, std::int32_t channel) const override;
    std::int32_t blockCount() const override;
    std::int32_t channelCount() const override { return channels; }
    std::int32_t beginRead(std::int64_t& stamp, std::int32_t& count) override;
    void endRead() override;

    // Largest channel count and block length a record may carry.
    static constexpr std::int32_t maxChannels = 64;
    static constexpr std::int32_t maxBlockLength = 65536;

private:
    void resize(std::int32_t newCapacity);

    std::int32_t length = 0;
    std::vector<float> storage;
    std::int32_t ringCapacity = 0;
    std::int32_t channels = 0;
    std::int32_t readPosition = 0;
    float historyRate;
    ILock* displayLock;
    std::int64_t received = 0;
    std::int32_t writePosition = 0;
};

class LevelSourceProxy final : public ILevelSource
{
public:
    // One value per Info kind.
    static constexpr int valueCount = 5;

    LevelSourceProxy() { values.fill(silence); }

    Detection detection() override { return static_cast<Detection>(detectionValue); }
    float level(Info info) override;
    void resetPeak() override { pendingResets.fetch_or(1); }
    void resetClip() override { pendingResets.fetch_or(2); }

    void setDetection(std::int32_t value) { detectionValue = value; }
    void setLevel(int info, float value);
    // Bit 0 peak, bit 1 clip; cleared by the call.
    std::int32_t takePendingResets() { return pendingResets.exchange(0); }

private:
    std::int32_t detectionValue = maximumType;
    std::array<float, valueCount> values;
    std::atomic<std::int32_t> pendingResets{0};
};

class SpectrumSourceProxy final : public SpectrumSource
{
public:
    void lock() override {}
    // The display has taken the data: the next record replaces it.
    void unlock() override { consumed = true; }
    const float* spectrum() const override { return values.empty() ? nullptr : values.data(); }
    std::int32_t fftSize() const override { return static_cast<std::int32_t>(values.size()); }
    std::int32_t frameCount() const override { return frames; }

    // One record: int32 frame count, int32 N, N float32 magnitudes. While the
    // display has not taken the previous data and N is unchanged, keeps the
    // larger value per bin so that peaks between two frames survive. False
    // when the record was damaged; the proxy then keeps its values.
    bool readRealTimeData(BinaryDataReader& reader);
    bool isConsumed() const { return consumed; }

private:
    std::vector<float> incoming;
    std::vector<float> values;
    std::int32_t frames = 0;
    bool consumed = false;
};

// Several level sources as one: the loudest (detection 1) or the lowest
// (otherwise) of the sources that exist. The first source decides the
// detection; without it the combination reads silence.
class CombinedLevelSource final : public ILevelSource
{
public:
    static constexpr int maxSources = 16;

    CombinedLevelSource(ILevelSource* const* sources, int count);

    Detection detection() override;
    float level(Info info) override;
    void resetPeak() override;
    void resetClip() override;

    void setSource(int i, ILevelSource* source);
    ILevelSource* source(int i) const { return i >= 0 && i < count ? sources[i] : nullptr; }
    int sourceCount() const { return count; }

private:
    int count = 0;
    std::array<ILevelSource*, maxSources> sources{};
};
