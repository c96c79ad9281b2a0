/*
 * Captures the inputs of several streams into a pool and lends finished blocks to a reader. A slot
 * is the pool index of the first block of a group, one block per stream and channel. It travels
 * from freeQueue through currentBlock, filledQueue and readerList back to freeQueue: produce runs
 * the first half of that path, the first lock and last unlock the second. setup has to come first
 * because it builds the streams and the pool.
 */
#include "dsp/graph/realtime_audio_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

RealTimeAudioBuffer::Measurement::Measurement(RealTimeAudioBuffer* owner, int streamIndex)
    : buffer(owner), stream(streamIndex), inputs(static_cast<std::size_t>(std::max(owner->channelCount, 0)), nullptr)
{
}

void RealTimeAudioBuffer::Measurement::setInput(int channel, wave::Producer* in)
{
    // A channel out of range is ignored. The pointer is not owned and produce pulls through it, so
    // the producer must outlive its use here.
    if (channel >= 0 && channel < static_cast<int>(inputs.size()))
        inputs[static_cast<std::size_t>(channel)] = in;
}

wave::Producer* RealTimeAudioBuffer::Measurement::input(int channel) const
{
    return channel >= 0 && channel < static_cast<int>(inputs.size()) ? inputs[static_cast<std::size_t>(channel)] : nullptr;
}

void RealTimeAudioBuffer::Measurement::lock()
{
    // The count is shared by all streams: a second stream locking meanwhile sees the list the
    // first one collected. It is a plain integer, so locking from two threads at once would break
    // it.
    if (buffer->readerCount++ == 0)
        buffer->collect();
}

void RealTimeAudioBuffer::Measurement::unlock()
{
    // An unmatched unlock is ignored; a negative count would make the next lock skip its collect.
    if (buffer->readerCount <= 0)
        return;
    if (--buffer->readerCount == 0)
        buffer->releaseReaderBlocks();
}

std::int32_t RealTimeAudioBuffer::Measurement::blockLength() const
{
    return buffer->blockLength;
}

const float* RealTimeAudioBuffer::Measurement::blockData(std::int32_t block, std::int32_t channel) const
{
    if (block < 0 || block >= blockCount() || channel < 0 || channel >= buffer->channelCount)
        return nullptr;
    // With 2 channels a group has 10 blocks: slot 20, stream 3, channel 1 reads pool entry 20 + 3
    // * 2 + 1 = 27.
    const std::size_t index = static_cast<std::size_t>(buffer->readerList[static_cast<std::size_t>(block)] + stream * buffer->channelCount + channel);
    return buffer->pool[index]->data();
}

std::int32_t RealTimeAudioBuffer::Measurement::blockCount() const
{
    return static_cast<std::int32_t>(buffer->readerList.size());
}

std::int32_t RealTimeAudioBuffer::Measurement::channelCount() const
{
    return buffer->channelCount;
}

void RealTimeAudioBuffer::Measurement::propertyChanged(AbstractProperty* property)
{
    if (property == &enabled)
        buffer->streamEnabledChanged();
}

RealTimeAudioBuffer::RealTimeAudioBuffer(wave::Environment* environment) : wave::Producer(environment, wave::noOwnBlock)
{
}

RealTimeAudioBuffer::~RealTimeAudioBuffer() = default;

std::unique_ptr<RealTimeAudioBuffer::Measurement> RealTimeAudioBuffer::newMeasurement(int stream)
{
    return std::make_unique<Measurement>(this, stream);
}

void RealTimeAudioBuffer::setup(int channels)
{
    // Set before the streams are built, because each Measurement sizes its inputs from it.
    channelCount = std::max(channels, 0);
    fillPosition = 0;
    readerCount = 0;
    overflow = false;
    blockLength = defaultBlockLength;
    historyLength = defaultHistoryLength;
    currentBlock = -1;
    streams.clear();
    for (int s = 0; s < streamCount; ++s)
        streams.push_back(newMeasurement(s));
    // Room for 256 slots, the most growPool asks for, so later growth does not move the vector.
    pool.reserve(static_cast<std::size_t>(channelCount) * 256 * streamCount);
    readerList.reserve(256);
    growPool();
    sources.reserve(static_cast<std::size_t>(channelCount) * streamCount);
    if (!registered) {
        setAlwaysRun(wave::runLast);
        registered = true;
    }
}

int RealTimeAudioBuffer::historyBlocks() const
{
    const std::size_t group = static_cast<std::size_t>(streamCount) * static_cast<std::size_t>(channelCount);
    return group == 0 ? 0 : static_cast<int>(pool.size() / group);
}

void RealTimeAudioBuffer::growPool()
{
    const int group = streamCount * channelCount;
    if (group <= 0)
        return;
    const double rate = std::min(static_cast<double>(env->sampleRate()), 768000.0);
    // Gives 32 blocks up to 96 kHz, then more in proportion: 64 at 192 kHz and 256 at the 768 kHz
    // cap. A lower rate later leaves the pool at its size.
    const int blocks = static_cast<int>(std::lround(historyLength * std::max(1.0, rate / 96000.0)));
    const std::size_t needed = static_cast<std::size_t>(group) * static_cast<std::size_t>(blocks);
    while (pool.size() < needed) {
        freeQueue.push(static_cast<std::int32_t>(pool.size()));
        for (int i = 0; i < group; ++i)
            pool.push_back(std::make_unique<wave::BasicBlock<float>>(blockLength));
    }
    // The reader list can hold every history block without growing.
    readerList.reserve(static_cast<std::size_t>(historyBlocks()));
}

void RealTimeAudioBuffer::reset()
{
    std::int32_t block = 0;
    while (filledQueue.pop(block))
        freeQueue.push(block);
    // A partly filled slot is in no queue, so it would be lost if not returned here. Slots in
    // readerList stay with the reader until its last unlock.
    if (currentBlock >= 0)
        freeQueue.push(currentBlock);
    currentBlock = -1;
    fillPosition = 0;
    overflow = false;
    growPool();
}

void RealTimeAudioBuffer::produce(wave::BasicBlock<float>*, int count, int)
{
    if (overflow.load(std::memory_order_acquire) || channelCount <= 0 || count <= 0)
        return;

    // Collected stream by stream with the channels inside, the order blockData computes its index
    // from. A disabled stream is captured too while another one keeps the buffer enabled.
    sources.clear();
    const float* silence = env->zeroBlock()->data();
    for (const auto& stream : streams) {
        for (int c = 0; c < channelCount; ++c) {
            wave::Producer* in = stream->inputs[static_cast<std::size_t>(c)];
            sources.push_back(in != nullptr ? in->pull(count)->data() : silence);
        }
    }

    int offset = 0;
    while (offset < count) {
        if (currentBlock < 0) {
            std::int32_t block = 0;
            if (freeQueue.pop(block)) {
                currentBlock = block;
            } else if (waitForReader.get()) {
                // The rest of this call's samples are dropped, and later calls return at once
                // until collect clears the flag.
                overflow.store(true, std::memory_order_release);
                return;
            } else if (filledQueue.pop(block)) {
                currentBlock = block;
            } else {
                return;
            }
        }
        // With 200 samples in a 256-sample block and 128 arriving, 56 finish the block and 72
        // start the next.
        const int k = std::min(blockLength - fillPosition, count - offset);
        for (std::size_t i = 0; i < sources.size(); ++i)
            std::memcpy(pool[static_cast<std::size_t>(currentBlock) + i]->data() + fillPosition, sources[i] + offset,
                static_cast<std::size_t>(k) * sizeof(float));
        fillPosition += k;
        offset += k;
        if (fillPosition == blockLength) {
            filledQueue.push(currentBlock);
            currentBlock = -1;
            fillPosition = 0;
        }
    }
}

bool RealTimeAudioBuffer::collect()
{
    std::int32_t block = 0;
    while (filledQueue.pop(block)) {
        // Blocks filled before an overflow lie on the far side of a gap, so they are freed instead
        // of listed. The flag is cleared after the draining, so produce resumes with free slots.
        if (overflow.load(std::memory_order_acquire))
            freeQueue.push(block);
        else
            readerList.push_back(block);
    }
    overflow.store(false, std::memory_order_release);
    return false;
}

void RealTimeAudioBuffer::releaseReaderBlocks()
{
    for (auto it = readerList.rbegin(); it != readerList.rend(); ++it)
        freeQueue.push(*it);
    readerList.clear();
}

void RealTimeAudioBuffer::streamEnabledChanged()
{
    bool any = false;
    for (const auto& s : streams)
        any = any || s->enabled.get();
    setEnabled(any);
}
