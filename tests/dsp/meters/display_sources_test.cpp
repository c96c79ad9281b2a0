/*
 * Tests the objects that hand audio blocks, levels and spectra to a display. Audio and spectrum
 * records are written into a string and read back through readRealTimeData, so a test controls the
 * exact bytes, including cut or oversized records. A lock and unlock pair marks that data as
 * consumed, while beginRead and endRead let a reader of audio follow its own position with a
 * stamp. The level tests set values directly and check how several sources merge into one.
 */
#include "dsp/meters/display_sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/binary_data.h"
#include "core/threads/lock.h"

namespace {

// One audio-history record whose samples count up from `first` in stream order.
std::string audioRecord(std::int32_t c, std::int32_t b, std::int32_t l, float first = 0.0f)
{
    std::ostringstream out;
    BinaryDataWriter w(&out);
    w.writeInt32(c);
    w.writeInt32(b);
    w.writeInt32(l);
    for (std::int32_t i = 0; i < c * b * l; ++i)
        w.writeFloat(first + static_cast<float>(i));
    return out.str();
}

bool feed(AudioSourceProxy& proxy, const std::string& bytes)
{
    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    return proxy.readRealTimeData(reader);
}

class CountingLock final : public ILock
{
public:
    void lock() override { ++depth; }
    void unlock() override { --depth; }
    int depth = 0;
};

TEST(AudioSourceProxy, RingHoldsAQuarterSecondOfWholeBlocks)
{
    struct Case
    {
        float rate;
        std::int32_t length;
        std::int32_t capacity;
    };
    // A quarter of a second is rounded up to whole blocks: 44100 * 0.25 = 11025 samples, and 11025
    // / 256 = 43.07 gives 44. At 96000 Hz with 64 samples a block the division comes out even, at
    // 375.
    for (Case c : {Case{44100.0f, 256, 44}, Case{48000.0f, 256, 47}, Case{96000.0f, 64, 375}, Case{44100.0f, 1, 11025}}) {
        AudioSourceProxy proxy(nullptr, c.rate);
        ASSERT_TRUE(feed(proxy, audioRecord(1, 1, c.length)));
        EXPECT_EQ(proxy.capacity(), c.capacity) << c.rate << " " << c.length;
        EXPECT_EQ(proxy.capacity(), static_cast<std::int32_t>(std::ceil(std::floor(c.rate * 0.25) / c.length)));
    }
}

TEST(AudioSourceProxy, BlocksArriveInOrderAndUnlockMarksThemRead)
{
    CountingLock lock;
    AudioSourceProxy proxy(&lock);
    ASSERT_TRUE(feed(proxy, audioRecord(2, 3, 4)));
    EXPECT_EQ(lock.depth, 0);
    EXPECT_EQ(proxy.channelCount(), 2);
    EXPECT_EQ(proxy.blockLength(), 4);
    EXPECT_EQ(proxy.blockCount(), 3);
    // Stream order: block, then channel, then sample.
    EXPECT_EQ(proxy.blockData(0, 0)[0], 0.0f);
    // A sample's value is (block * 2 + channel) * 4 + sample, so block 0, channel 1 starts at 4,
    // and block 2, channel 1, sample 3 holds (2 * 2 + 1) * 4 + 3 = 23.
    EXPECT_EQ(proxy.blockData(0, 1)[0], 4.0f);
    EXPECT_EQ(proxy.blockData(2, 1)[3], 23.0f);
    EXPECT_EQ(proxy.blockData(0, 2), nullptr);
    proxy.lock();
    proxy.unlock();
    EXPECT_EQ(proxy.blockCount(), 0);
}

TEST(AudioSourceProxy, LongRecordKeepsItsNewestBlocks)
{
    AudioSourceProxy proxy(nullptr);
    const std::int32_t l = 256;
    ASSERT_TRUE(feed(proxy, audioRecord(1, 50, l)));
    ASSERT_EQ(proxy.capacity(), 44);
    EXPECT_EQ(proxy.receivedBlocks(), 50);
    // Ring slot k holds the newest block written there: blocks 44..49 overwrote slots 0..5.
    EXPECT_EQ(proxy.blockData(44, 0)[0], 44.0f * l);
    EXPECT_EQ(proxy.blockData(44 + 5, 0)[0], 49.0f * l);
    // Index 50 wraps to slot 6, which no later block reached, so it still holds block 6.
    EXPECT_EQ(proxy.blockData(44 + 6, 0)[0], 6.0f * l);
}

TEST(AudioSourceProxy, ReadersSeeOnlyBlocksNewSinceTheirStamp)
{
    CountingLock lock;
    AudioSourceProxy proxy(&lock);
    ASSERT_TRUE(feed(proxy, audioRecord(1, 5, 256)));

    std::int64_t stamp = 0;
    std::int32_t count = -1;
    // A reader starting with stamp 0 gets no backlog: this call only moves its stamp up to the 5
    // blocks received so far. The lock stays held until endRead.
    proxy.beginRead(stamp, count);
    EXPECT_EQ(lock.depth, 1);
    proxy.endRead();
    EXPECT_EQ(lock.depth, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stamp, 5);

    ASSERT_TRUE(feed(proxy, audioRecord(1, 3, 256, 1000.0f)));
    // Eight blocks received minus stamp 5 makes 3 new ones, and the returned index points at the
    // oldest of them.
    std::int32_t first = proxy.beginRead(stamp, count);
    proxy.endRead();
    EXPECT_EQ(count, 3);
    EXPECT_EQ(stamp, 8);
    EXPECT_EQ(proxy.blockData(first, 0)[0], 1000.0f);

    // A stamp from the future (another proxy's) reports nothing new.
    stamp = 100;
    proxy.beginRead(stamp, count);
    proxy.endRead();
    EXPECT_EQ(count, 0);
}

TEST(AudioSourceProxy, DamagedOrAbsurdRecordsAreRefused)
{
    AudioSourceProxy proxy(nullptr);
    ASSERT_TRUE(feed(proxy, audioRecord(1, 2, 8)));
    EXPECT_TRUE(feed(proxy, audioRecord(0, 0, 0)));     // nothing new
    // At 4 bytes a value the full record has 12 header bytes and 64 sample bytes. Cut to 20 it
    // ends after two samples, and cut to 8 it ends inside the header.
    EXPECT_FALSE(feed(proxy, audioRecord(1, 2, 8).substr(0, 20)));
    EXPECT_FALSE(feed(proxy, audioRecord(1, 2, 8).substr(0, 8)));
    std::ostringstream out;
    BinaryDataWriter w(&out);
    // Only a header is written, claiming 1000 channels. The proxy has to refuse it and keep the
    // channel count of the first record.
    for (std::int32_t v : {1000, 1, 8})
        w.writeInt32(v);
    EXPECT_FALSE(feed(proxy, out.str()));
    EXPECT_EQ(proxy.channelCount(), 1);
}

TEST(AudioSourceProxy, SampleRateResizesOnlyWhenItHasData)
{
    AudioSourceProxy proxy(nullptr);
    // Without data there is no block length, so the capacity stays 0, but the rate is remembered:
    // the first record then gives 24000 / 256 = 93.75, rounded up to 94. The later rate change
    // resizes the ring and drops the four unread blocks.
    proxy.setSampleRate(96000.0f);
    EXPECT_EQ(proxy.capacity(), 0);
    ASSERT_TRUE(feed(proxy, audioRecord(2, 4, 256)));
    EXPECT_EQ(proxy.capacity(), 94);
    proxy.setSampleRate(44100.0f);
    EXPECT_EQ(proxy.capacity(), 44);
    EXPECT_EQ(proxy.blockCount(), 0);
}

TEST(LevelSourceProxy, StartsSilentAndCollectsResets)
{
    LevelSourceProxy proxy;
    for (int i = 0; i < LevelSourceProxy::valueCount; ++i)
        EXPECT_EQ(proxy.level(static_cast<ILevelSource::Info>(i)), -180.0f);
    EXPECT_EQ(proxy.detection(), ILevelSource::maximumType);
    proxy.resetClip();
    proxy.resetPeak();
    // Requests add up as bits until they are taken: a peak reset alone reads 1 in the combined
    // test below, so clip and peak together read 3. Taking them clears them.
    EXPECT_EQ(proxy.takePendingResets(), 3);
    EXPECT_EQ(proxy.takePendingResets(), 0);
}

TEST(CombinedLevelSource, LoudestForLevelsLowestForGainReduction)
{
    LevelSourceProxy a, b, c;
    a.setLevel(ILevelSource::currentLevel, -20.0f);
    b.setLevel(ILevelSource::currentLevel, -6.0f);
    c.setLevel(ILevelSource::currentLevel, -12.0f);
    ILevelSource* list[] = {&a, nullptr, &b, &c};
    CombinedLevelSource combined(list, 4);
    EXPECT_EQ(combined.level(ILevelSource::currentLevel), -6.0f);
    // With the sources switched to minimum detection the result turns from the loudest, -6, to the
    // lowest, -20. The null entry in the list is skipped in both cases.
    for (LevelSourceProxy* p : {&a, &b, &c})
        p->setDetection(ILevelSource::minimumType);
    EXPECT_EQ(combined.level(ILevelSource::currentLevel), -20.0f);

    combined.resetPeak();
    EXPECT_EQ(a.takePendingResets(), 1);
    EXPECT_EQ(c.takePendingResets(), 1);

    ILevelSource* none[] = {nullptr};
    CombinedLevelSource empty(none, 1);
    EXPECT_EQ(empty.level(ILevelSource::currentLevel), -180.0f);
}

} // namespace

namespace {

// The bin count n is written as given and not compared with the number of values, so a test can
// announce more bins than it supplies.
std::string spectrumRecord(std::int32_t frames, std::int32_t n, const std::vector<float>& values)
{
    std::ostringstream out;
    BinaryDataWriter w(&out);
    w.writeInt32(frames);
    w.writeInt32(n);
    for (float v : values)
        w.writeFloat(v);
    return out.str();
}

bool feedSpectrum(SpectrumSourceProxy& proxy, const std::string& bytes)
{
    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    return proxy.readRealTimeData(reader);
}

TEST(SpectrumSourceProxy, KeepsPerBinMaximumUntilConsumed)
{
    SpectrumSourceProxy proxy;
    EXPECT_EQ(proxy.spectrum(), nullptr);
    EXPECT_EQ(proxy.fftSize(), 0);

    ASSERT_TRUE(feedSpectrum(proxy, spectrumRecord(1, 4, {1, 5, 2, 0})));
    // Nothing has consumed the first record yet, so each bin keeps the larger value: 1 and 3 give
    // 3, 5 and 1 give 5, 0 and 7 give 7. The frame count is taken from the newer record.
    ASSERT_TRUE(feedSpectrum(proxy, spectrumRecord(2, 4, {3, 1, 2, 7})));
    EXPECT_EQ(proxy.frameCount(), 2);
    ASSERT_EQ(proxy.fftSize(), 4); // the count it reports is the count it holds
    EXPECT_EQ(std::vector<float>(proxy.spectrum(), proxy.spectrum() + 4), (std::vector<float>{3, 5, 2, 7}));

    proxy.lock();
    proxy.unlock(); // consumed: the next record replaces
    ASSERT_TRUE(feedSpectrum(proxy, spectrumRecord(3, 4, {0, 0, 1, 0})));
    EXPECT_EQ(std::vector<float>(proxy.spectrum(), proxy.spectrum() + 4), (std::vector<float>{0, 0, 1, 0}));

    // Another length replaces too, and the reported count follows it.
    ASSERT_TRUE(feedSpectrum(proxy, spectrumRecord(4, 2, {9, 9})));
    EXPECT_EQ(proxy.fftSize(), 2);
    EXPECT_EQ(proxy.spectrum()[1], 9.0f);
}

TEST(SpectrumSourceProxy, TruncatedOrAbsurdRecordsKeepTheValues)
{
    SpectrumSourceProxy proxy;
    ASSERT_TRUE(feedSpectrum(proxy, spectrumRecord(1, 3, {1, 2, 3})));
    // The three records fail differently: two values for three bins, a huge bin count with three
    // values, and two bytes that end inside the first integer. The explicit length 2 keeps the
    // zero byte in the string.
    for (const std::string& bad : {spectrumRecord(2, 3, {4, 5}), spectrumRecord(2, 0x7fffffff, {4, 5, 6}), std::string("\x01\x00", 2)}) {
        EXPECT_FALSE(feedSpectrum(proxy, bad));
        ASSERT_EQ(proxy.fftSize(), 3);
        EXPECT_EQ(std::vector<float>(proxy.spectrum(), proxy.spectrum() + 3), (std::vector<float>{1, 2, 3}));
    }
}

} // namespace
