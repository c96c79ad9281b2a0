#pragma once
// Audio-side capture of sample history for the editor's displays. The audio
// thread fills history blocks taken from a free queue and hands them on
// through a filled queue; the thread that writes the display stream collects
// them on its first lock and frees them on its last unlock. The two sides
// meet only through the lock-free queues: the audio thread never locks or
// allocates.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/threads/lock_free_queue.h"
#include "core/events/property.h"
#include "dsp/meters/display_sources.h"
#include "dsp/graph/wave.h"

class RealTimeAudioBuffer : public wave::Producer
{
public:
    static constexpr int streamCount = 5;
    static constexpr int defaultBlockLength = 256;
    static constexpr int defaultHistoryLength = 32;

    // One audio-history stream: a channel's input per channel (null reads as
    // silence), read block by block between lock and unlock.
    class Measurement final : public IAudioSource, public PropertyOwner
    {
    public:
        Measurement(RealTimeAudioBuffer* owner, int streamIndex);
        ~Measurement() override = default;

        Property<bool> enabled{this, true};

        void setInput(int channel, wave::Producer* input);
        wave::Producer* input(int channel) const;
        int streamIndex() const { return stream; }

        // The first lock collects what the audio thread captured since the
        // last unlock; the last unlock frees it.
        void lock() override;
        void unlock() override;
        std::int32_t blockLength() const override;
        // Null for a block or channel out of range.
        const float* blockData(std::int32_t block, std::int32_t channel) const override;
        std::int32_t blockCount() const override;
        std::int32_t channelCount() const override;

        void propertyChanged(AbstractProperty* property) override;

    private:
        friend class RealTimeAudioBuffer;
        RealTimeAudioBuffer* buffer;
        int stream;
        std::vector<wave::Producer*> inputs;
    };

    explicit RealTimeAudioBuffer(wave::Environment* environment);
    ~RealTimeAudioBuffer() override;

    // When the pool runs out: true stops capture until the reader has
    // collected; false reuses the oldest unread block.
    Property<bool> waitForReader{nullptr, true};

    // Builds the streams and the pool for `channels` channels and registers
    // the buffer to run every block. Call once, before processing.
    void setup(int channels);

    // Captures one audio block (audio thread).
    void produce(wave::BasicBlock<float>* block, int count, int mode) override;
    // Frees every captured block and grows the pool for the current sample
    // rate. Call while processing is stopped (after a rate change).
    void reset() override;

    Measurement* measurement(int stream) const { return streams[static_cast<std::size_t>(stream)].get(); }
    int channels() const { return channelCount; }
    int historyBlockLength() const { return blockLength; }
    // History blocks in the pool.
    int historyBlocks() const;
    bool isOverflowing() const { return overflow.load(); }

protected:
    virtual std::unique_ptr<Measurement> newMeasurement(int stream);
    // Takes over what the audio thread has filled (the reader's first lock).
    virtual bool collect();

private:
    void growPool();
    void releaseReaderBlocks();
    void streamEnabledChanged();

    std::vector<std::unique_ptr<wave::BasicBlock<float>>> pool;
    int blockLength = defaultBlockLength;
    LockFreeQueue<std::int32_t> freeQueue;
    std::vector<const float*> sources;
    std::atomic<bool> overflow{false};
    std::int32_t readerCount = 0;
    std::vector<std::int32_t> readerList;
    std::vector<std::unique_ptr<Measurement>> streams;
    int historyLength = defaultHistoryLength;
    int channelCount = 0;
    int fillPosition = 0;
    std::int32_t currentBlock = -1;
    LockFreeQueue<std::int32_t> filledQueue;
    bool registered = false;
};
