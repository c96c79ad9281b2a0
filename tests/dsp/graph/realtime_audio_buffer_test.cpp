/*
 * Tests a buffer that captures audio into a pool of 256-sample blocks which a reader collects
 * through lock and gives back through unlock. The rig feeds a counting source into one stream and
 * runs whole frames, so a lost, repeated or stale sample shows up as a wrong number. The
 * measurements are views of one shared pool: locks on different streams nest, and the collected
 * blocks stay held until the last one is released. Capture stops when no block is free, unless the
 * buffer is told not to wait for its reader.
 */
#include "dsp/graph/realtime_audio_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/alloc_hook.h"

namespace {

// Counts up from 1 so every captured sample tells where it came from.
class Ramp final : public wave::Source
{
public:
    explicit Ramp(wave::Environment* e) : wave::Source(e) {}
    void produce(wave::BasicBlock<float>* block, int count, int) override
    {
        for (int i = 0; i < count; ++i)
            block->data()[i] = next++;
        // The samples differ, so the block must not be read as one repeated value.
        block->setConstant(false);
    }
    float next = 1.0f;
};

struct Rig
{
    // Only input 0 of stream 0 is connected; with two channels the second one captures silence.
    explicit Rig(int channels = 2, float rate = 44100.0f) : env(512, false), buffer(&env), ramp(&env)
    {
        env.setSampleRate(rate);
        buffer.setup(channels);
        buffer.measurement(0)->setInput(0, &ramp);
    }
    void run(int frames, int blockSize)
    {
        // The last block is cut to what remains: 778 frames in blocks of 37 make 21 full blocks
        // and one of a single frame.
        for (int done = 0; done < frames; done += blockSize) {
            env.advanceFrame();
            env.processBlock(std::min(blockSize, frames - done), 0);
        }
    }
    wave::Environment env;
    RealTimeAudioBuffer buffer;
    Ramp ramp;
};

TEST(RealTimeAudioBuffer, PoolHoldsThirtyTwoBlocksUpTo96kAndMoreAbove)
{
    // Doubling 96 kHz doubles the pool to 64 blocks, but growth is not proportional without end: 2
    // MHz would call for about 667 blocks and gets 256.
    for (auto [rate, blocks] : {std::pair{44100.0f, 32}, {96000.0f, 32}, {192000.0f, 64}, {2000000.0f, 256}}) {
        Rig rig(2, rate);
        EXPECT_EQ(rig.buffer.historyBlocks(), blocks) << rate;
    }
    Rig rig(1);
    // The rate changes after setup here, and reset must leave the pool sized for the new rate.
    rig.env.setSampleRate(192000.0f);
    rig.buffer.reset();
    EXPECT_EQ(rig.buffer.historyBlocks(), 64);
}

TEST(RealTimeAudioBuffer, CapturedHistoryArrivesInOrderAtAnyBlockSize)
{
    for (int blockSize : {1, 37, 256}) {
        Rig rig;
        // Ten frames more than three blocks: the unfinished fourth block must not be handed to the
        // reader.
        rig.run(256 * 3 + 10, blockSize);
        auto* m = rig.buffer.measurement(0);
        m->lock();
        ASSERT_EQ(m->blockCount(), 3) << blockSize;
        EXPECT_EQ(m->blockLength(), 256);
        EXPECT_EQ(m->channelCount(), 2);
        for (int b = 0; b < 3; ++b)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(m->blockData(b, 0)[i], float(b * 256 + i + 1)) << blockSize;
        EXPECT_EQ(m->blockData(2, 1)[5], 0.0f); // no input: silence
        EXPECT_EQ(m->blockData(3, 0), nullptr);
        EXPECT_EQ(m->blockData(0, 2), nullptr);
        EXPECT_EQ(rig.buffer.measurement(4)->blockCount(), 3); // every stream sees the same blocks
        m->unlock();
        EXPECT_EQ(m->blockCount(), 0);
    }
}

TEST(RealTimeAudioBuffer, CaptureStopsWhenFullAndResumesAfterCollect)
{
    Rig rig;
    auto* m = rig.buffer.measurement(0);
    rig.run(256 * 40, 256); // 32 blocks fit
    EXPECT_TRUE(rig.buffer.isOverflowing());
    m->lock(); // drops what was captured before and during the overflow
    EXPECT_EQ(m->blockCount(), 0);
    EXPECT_FALSE(rig.buffer.isOverflowing());
    m->unlock();

    // The input is pulled by the buffer alone here, so it stood still meanwhile.
    const float fresh = rig.ramp.next;
    // Nothing is read between taking fresh and this run, so the first captured sample must be
    // exactly that value.
    rig.run(256 * 2, 64);
    m->lock();
    ASSERT_EQ(m->blockCount(), 2);
    EXPECT_EQ(m->blockData(0, 0)[0], fresh); // fresh audio, nothing stale
    m->unlock();

    // Without waiting for the reader, the oldest unread block is reused.
    rig.buffer.waitForReader = false;
    rig.run(256 * 40, 256);
    EXPECT_FALSE(rig.buffer.isOverflowing());
    m->lock();
    EXPECT_EQ(m->blockCount(), 32);
    EXPECT_EQ(m->blockData(31, 0)[255], rig.ramp.next - 1.0f);
    // Of the 40 blocks the newest 32 remain. They end at next - 1, so the oldest starts 8192
    // samples before next.
    EXPECT_EQ(m->blockData(0, 0)[0], rig.ramp.next - 32.0f * 256.0f);
    m->unlock();
}

TEST(RealTimeAudioBuffer, ReaderBlocksReturnOnLastUnlockAndResetFreesEverything)
{
    Rig rig;
    auto* m0 = rig.buffer.measurement(0);
    auto* m1 = rig.buffer.measurement(1);
    rig.run(256 * 4, 256);
    m0->lock();
    m1->lock(); // nested: no second collect
    // 4 held and 28 new blocks use up all 32. A full pool is not yet an overflow; that takes a
    // further block with nowhere to go.
    rig.run(256 * 28, 256); // fills the rest of the pool while 4 are held
    EXPECT_FALSE(rig.buffer.isOverflowing());
    // The nested lock keeps the view of the first one, although 28 newer blocks are waiting.
    EXPECT_EQ(m1->blockCount(), 4);
    m1->unlock();
    EXPECT_EQ(m0->blockCount(), 4);
    m0->unlock();
    m0->unlock(); // unbalanced: ignored
    rig.run(256 * 4, 256); // the 4 returned blocks
    EXPECT_FALSE(rig.buffer.isOverflowing());
    // The 28 unread blocks and the 4 just captured fill the pool again, so one more block
    // overflows.
    rig.run(256, 256);
    EXPECT_TRUE(rig.buffer.isOverflowing());

    rig.buffer.reset();
    EXPECT_FALSE(rig.buffer.isOverflowing());
    // 8192 frames in blocks of 100 fill exactly 32 capture blocks, which shows that reset freed
    // every block.
    rig.run(256 * 32, 100);
    m0->lock();
    EXPECT_EQ(m0->blockCount(), 32);
    m0->unlock();
}

TEST(RealTimeAudioBuffer, StreamsEnableTheBuffer)
{
    Rig rig;
    // Every stream has to be off before the buffer counts as disabled; a single enabled one, not
    // necessarily the first, turns it on again.
    for (int s = 0; s < RealTimeAudioBuffer::streamCount; ++s)
        rig.buffer.measurement(s)->enabled = false;
    EXPECT_FALSE(rig.buffer.isEnabled());
    rig.buffer.measurement(3)->enabled = true;
    EXPECT_TRUE(rig.buffer.isEnabled());
}

TEST(RealTimeAudioBuffer, AudioThreadAllocatesNothing)
{
    Rig rig;
    rig.run(256 * 8, 64); // first blocks
    std::size_t allocations = 0;
    {
        // The scope ends the count before the reader's lock and unlock below, so only the
        // capturing side is measured.
        testsupport::AllocationCounter counter;
        rig.run(256 * 40, 64); // through overflow too
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    rig.buffer.measurement(0)->lock();
    rig.buffer.measurement(0)->unlock();
    // A second count covers capture resuming after the overflow, once the reader has emptied the
    // pool.
    testsupport::AllocationCounter counter;
    rig.run(256 * 10, 37);
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
