// Level meter: block extremes, the hand-over between the audio and the display
// side, and the ballistics (holds, falls, second peak, clip, idle decay),
// timed by a test clock.
#include "dsp/meters/level_meter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "dsp/kernels/vector_kernels.h"

#include "platform/clock.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

namespace {

using wave::BasicBlock;
using wave::Environment;

const float sampleRates[] = {44100.0f, 48000.0f, 96000.0f};
const int blockSizes[] = {1, 37, 256};

std::atomic<std::uint32_t> fakeNow{1000};

std::uint32_t fakeClock()
{
    return fakeNow.load();
}

// Installs the test clock for one test.
struct TestClock
{
    TestClock() { platform::setMillisecondClock(fakeClock); }
    ~TestClock() { platform::setMillisecondClock(nullptr); }
    void advance(std::uint32_t ms) { fakeNow += ms; }
};

// Writes f(sample position).
class Signal : public wave::Source
{
public:
    Signal(Environment* e, std::function<float(long)> f) : Source(e), f(std::move(f)) {}

    void produce(BasicBlock<float>* block, int count, int) override
    {
        for (int i = 0; i < count; ++i)
            block->data()[i] = f(position + i);
        position += count;
        block->setConstant(false);
    }

    std::function<float(long)> f;
    long position = 0;
};

float decibels(float a)
{
    return 20.0f * std::log10(a);
}

struct Rig
{
    explicit Rig(float rate = 48000.0f, std::function<float(long)> f = [](long) { return 0.0f; })
        : env(256, true), source((env.setSampleRate(rate), &env), std::move(f)), meter(&env)
    {
        meter.setInput(&source);
    }

    // One processing block: the meter runs in the always-run pass.
    void block(int count)
    {
        env.advanceFrame();
        env.processBlock(count, 0);
    }
    // Runs samples in blocks of count, reading after each block.
    void runAndRead(long samples, int count)
    {
        while (samples > 0) {
            const int n = int(std::min<long>(samples, count));
            block(n);
            meter.level(ILevelSource::currentLevel);
            samples -= n;
        }
    }

    Environment env;
    Signal source;
    LevelMeter meter;
};

float sine(long i, float peak, float rate)
{
    // 1 kHz at 48 kHz hits the peak exactly; other rates come close.
    return peak * float(std::sin(2.0 * M_PI * 1000.0 * double(i) / double(rate)));
}

// ---------------------------------------------------------------------------

TEST(LevelMeter, RestsAtBottomAndReportsItsDetection)
{
    TestClock clock;
    Rig r;
    for (int info = 0; info < 3; ++info)
        EXPECT_EQ(r.meter.level(ILevelSource::Info(info)), -90.0f);
    EXPECT_EQ(static_cast<ILevelSource&>(r.meter).detection(), ILevelSource::maximumType);
    EXPECT_FALSE(r.meter.isClipped());
}

TEST(LevelMeter, FullScaleSineReadsZeroDecibels)
{
    TestClock clock;
    testsupport::MxcsrGuard guard;
    for (float rate : sampleRates) {
        for (int count : blockSizes) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << count);
            Rig r(rate, [rate](long i) { return sine(i, 1.0f, rate); });
            r.runAndRead(long(rate * 0.05f), count);
            // The largest sample actually taken, computed here.
            float peak = 0.0f;
            for (long i = 0; i < long(rate * 0.05f); ++i)
                peak = std::max(peak, std::fabs(sine(i, 1.0f, rate)));
            for (int info = 0; info < 3; ++info)
                EXPECT_NEAR(r.meter.level(ILevelSource::Info(info)), decibels(peak), 1e-4f);
            EXPECT_NEAR(r.meter.level(ILevelSource::maximumLevel), 0.0f, 0.01f);
            EXPECT_FALSE(r.meter.isClipped());
        }
    }
}

TEST(LevelMeter, DoubleScaleSineIsClampedToTopAndClips)
{
    TestClock clock;
    for (float rate : sampleRates) {
        for (int count : blockSizes) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << count);
            Rig r(rate, [rate](long i) { return sine(i, 2.0f, rate); });
            r.runAndRead(long(rate * 0.01f), count);
            for (int info = 0; info < 3; ++info)
                EXPECT_EQ(r.meter.level(ILevelSource::Info(info)), 6.0f); // +6.02 clamped to top
            EXPECT_TRUE(r.meter.isClipped());
        }
    }
}

TEST(LevelMeter, ClipNeedsDetectionAndPositiveTop)
{
    TestClock clock;
    {
        Rig r(48000.0f, [](long) { return 1.5f; });
        r.meter.clipDetection = false;
        r.meter.updateConstants();
        r.runAndRead(64, 64);
        EXPECT_FALSE(r.meter.isClipped());
    }
    {
        Rig r(48000.0f, [](long) { return 1.5f; });
        r.meter.top = 0.0f;
        r.runAndRead(64, 64);
        EXPECT_FALSE(r.meter.isClipped());
        EXPECT_EQ(r.meter.level(ILevelSource::maximumLevel), 0.0f);
    }
}

// After the input falls silent the fast level holds 50 ms and falls at
// 150 dB/s; the held peak holds 2 s and falls at 15 dB/s. Reads come after every
// block, so a fall may start up to one block late.
TEST(LevelMeter, HoldAndFallWhileProcessingContinues)
{
    TestClock clock;
    for (float rate : sampleRates) {
        for (int count : blockSizes) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << count);
            const long peakAt = 1000;
            Rig r(rate, [peakAt](long i) { return i == peakAt ? 0.5f : 0.0f; });
            const float peak = decibels(0.5f);
            const long fastHold = long(rate * 0.05f);
            const long peakHold = long(rate * 2.0f);
            const float slack = float(count) * 150.0f / rate + 1e-3f;

            long t = 0; // samples run
            auto runTo = [&](long sample) {
                r.runAndRead(sample - t, count);
                t = sample;
            };
            // Frames are applied at block ends: a peak at sample p is dated
            // from the end of its block.
            const long peakEnd = (peakAt / count + 1) * count;
            runTo(peakEnd + fastHold - 2 * count);
            EXPECT_NEAR(r.meter.level(ILevelSource::currentLevel), peak, 1e-4f);

            // 40 ms into the fall: 6 dB lower.
            const long fallAt = peakEnd + fastHold + long(rate * 0.04f);
            runTo((fallAt / count + 1) * count);
            const float fallen = float(t - peakEnd - fastHold) * 150.0f / rate;
            EXPECT_NEAR(r.meter.level(ILevelSource::currentLevel), peak - fallen, slack);
            EXPECT_NEAR(r.meter.level(ILevelSource::heldPeak), peak, 1e-4f);

            // The fast level ends at the bottom.
            runTo(peakEnd + long(rate * 1.0f));
            EXPECT_EQ(r.meter.level(ILevelSource::currentLevel), -90.0f);

            // The held peak still holds just before 2 s, then falls at 15 dB/s.
            runTo(peakEnd + peakHold - count);
            EXPECT_NEAR(r.meter.level(ILevelSource::heldPeak), peak, 1e-4f);
            runTo(((peakEnd + peakHold + long(rate)) / count + 1) * count);
            const float peakFallen = float(t - peakEnd - peakHold) * 15.0f / rate;
            // Per-sample reads add up a second of float steps: allow their rounding.
            EXPECT_NEAR(r.meter.level(ILevelSource::heldPeak), peak - peakFallen, float(count) * 15.0f / rate + 0.02f);
            EXPECT_NEAR(r.meter.level(ILevelSource::maximumLevel), peak, 1e-4f);
        }
    }
}

// When processing stops the display side keeps falling from its own calls,
// timed by the interval timer, once the idle timeout has passed.
TEST(LevelMeter, FallsInRealTimeWhenProcessingStops)
{
    TestClock clock;
    for (float rate : sampleRates) {
        SCOPED_TRACE(rate);
        Rig r(rate, [](long) { return 0.5f; });
        r.runAndRead(256, 256);
        const float peak = decibels(0.5f);
        EXPECT_FALSE(r.meter.isDisplayIdle());

        clock.advance(90); // within the idle timeout: nothing moves
        EXPECT_NEAR(r.meter.level(ILevelSource::currentLevel), peak, 1e-4f);
        EXPECT_FALSE(r.meter.isDisplayIdle());

        clock.advance(60); // 150 ms without data: 100 ms of fall after the 50 ms hold
        const long n = long(double(rate) * 150.0 * 0.001);
        const float expected = peak - float(n) * 150.0f / rate;
        EXPECT_NEAR(r.meter.level(ILevelSource::currentLevel), expected, 1e-3f);
        EXPECT_TRUE(r.meter.isDisplayIdle());
        EXPECT_NEAR(r.meter.level(ILevelSource::heldPeak), peak, 1e-4f);

        // Once idle, every later call with time gone by moves on.
        clock.advance(40);
        EXPECT_NEAR(r.meter.level(ILevelSource::currentLevel), expected - 40.0f * 0.15f, 0.01f);

        // The held peak starts to fall after its 2 s hold.
        for (int i = 0; i < 30; ++i) {
            clock.advance(67);
            r.meter.level(ILevelSource::currentLevel);
        }
        // 2.2 s since the peak: fallen for about 0.2 s at 15 dB/s.
        EXPECT_NEAR(r.meter.level(ILevelSource::heldPeak), peak - 15.0f * 0.2f, 0.05f);
        EXPECT_EQ(r.meter.level(ILevelSource::currentLevel), -90.0f);

        // New data ends the idle state.
        r.runAndRead(64, 64);
        EXPECT_FALSE(r.meter.isDisplayIdle());
    }
}

TEST(LevelMeter, SecondPeakStopsTheFallAndHoldsAgain)
{
    TestClock clock;
    const float rate = 48000.0f;
    const float high = std::pow(10.0f, -3.0f / 20.0f);
    const float low = std::pow(10.0f, -10.0f / 20.0f);
    const long hold = long(rate * 2.0f);
    // -3 dB at 0, -10 dB at 1.5 s (second half of the hold), then silence.
    Rig r(rate, [=](long i) { return i == 0 ? high : (i == long(rate * 1.5f) ? low : 0.0f); });
    const int count = 64;
    r.runAndRead(hold, count);
    EXPECT_NEAR(r.meter.level(ILevelSource::heldPeak), -3.0f, 1e-3f);
    EXPECT_NEAR(r.meter.secondPeak(), -10.0f, 1e-3f);

    // Falls at 15 dB/s from -3 dB: reaches -10 dB after 7/15 s.
    r.runAndRead(long(rate * 0.3f), count);
    EXPECT_NEAR(r.meter.level(ILevelSource::heldPeak), -3.0f - 15.0f * 0.3f, 0.05f);
    r.runAndRead(long(rate * 0.3f), count);
    EXPECT_NEAR(r.meter.level(ILevelSource::heldPeak), -10.0f, 1e-3f);
    // Holds at -10 dB for the full hold time, then falls again.
    r.runAndRead(long(rate * 1.8f), count);
    EXPECT_NEAR(r.meter.level(ILevelSource::heldPeak), -10.0f, 1e-3f);
    r.runAndRead(long(rate * 0.6f), count);
    EXPECT_LT(r.meter.level(ILevelSource::heldPeak), -11.0f);
}

TEST(LevelMeter, BlocksBetweenReadsAreMerged)
{
    TestClock clock;
    std::vector<float> levels = {0.1f, 0.05f, 0.2f, 0.025f};
    const int count = 37;
    Rig r(48000.0f, [&](long i) { return levels[std::size_t(i / count) % levels.size()]; });
    for (std::size_t b = 0; b < levels.size(); ++b)
        r.block(count);
    // One read sees the largest of the four.
    EXPECT_NEAR(r.meter.level(ILevelSource::currentLevel), decibels(0.2f), 1e-4f);
    EXPECT_EQ(r.meter.trackerAge(LevelMeter::maximumTracker), 0);

    // Three quieter blocks: the held peak ages by their summed count.
    levels = {0.01f};
    for (int b = 0; b < 3; ++b)
        r.block(count);
    r.meter.level(ILevelSource::currentLevel);
    EXPECT_EQ(r.meter.trackerAge(LevelMeter::peakTracker), 3 * count);
    EXPECT_EQ(r.meter.trackerAge(LevelMeter::maximumTracker), 3 * count);
}

// Posts that leave the waiting frame as it is (quieter blocks, silence at
// rest) store no frame; their samples still reach the display, and a reset
// still drops what came before it.
TEST(LevelMeter, PostsThatChangeNoFrameStillCount)
{
    TestClock clock;
    for (const int count : {1, 7, 64, 256}) {
        SCOPED_TRACE(count);
        float value = 0.5f;
        Rig r(48000.0f, [&](long) { return value; });
        const auto maximumAge = [&] {
            r.meter.level(ILevelSource::currentLevel);
            return r.meter.trackerAge(LevelMeter::maximumTracker);
        };
        r.block(count);
        EXPECT_EQ(maximumAge(), 0);

        value = 0.25f; // the first block after a read starts a frame, the rest change nothing
        for (int b = 0; b < 3; ++b)
            r.block(count);
        EXPECT_EQ(maximumAge(), 3 * count);
        EXPECT_NEAR(r.meter.level(ILevelSource::maximumLevel), decibels(0.5f), 1e-4f);

        value = 0.0f; // silence reduces to the rest value
        for (int b = 0; b < 2; ++b)
            r.block(count);
        EXPECT_EQ(maximumAge(), 5 * count);

        // Blocks before a reset are dropped, those after it count.
        r.block(count);
        r.env.resetProducers(wave::resetAll);
        for (int b = 0; b < 2; ++b)
            r.block(count);
        EXPECT_EQ(maximumAge(), 2 * count);
        EXPECT_EQ(r.meter.level(ILevelSource::maximumLevel), -90.0f);

        // A reset read at once counts nothing; the next read counts its block.
        r.env.resetProducers(wave::resetAll);
        EXPECT_EQ(maximumAge(), 0);
        r.block(count);
        EXPECT_EQ(maximumAge(), count);

        // Two resets between reads: only the blocks after the second count.
        r.block(count);
        r.env.resetProducers(wave::resetAll);
        r.block(count);
        r.env.resetProducers(wave::resetAll);
        r.block(count);
        EXPECT_EQ(maximumAge(), count);

        // A louder block after quiet ones starts the age again.
        value = 0.75f;
        r.block(count);
        EXPECT_EQ(maximumAge(), 0);
        EXPECT_NEAR(r.meter.level(ILevelSource::maximumLevel), decibels(0.75f), 1e-4f);
    }
}

TEST(LevelMeter, GainReductionMeterFollowsMinima)
{
    TestClock clock;
    float value = -5.0f;
    Rig r(48000.0f, [&](long) { return value; });
    r.meter.detection = ILevelSource::minimumType;
    r.meter.inputDomain = LevelMeter::decibels;
    r.meter.top = 0.0f;
    r.meter.bottom = -180.0f;
    EXPECT_EQ(static_cast<ILevelSource&>(r.meter).detection(), ILevelSource::minimumType);
    EXPECT_EQ(r.meter.level(ILevelSource::currentLevel), 0.0f);

    r.runAndRead(256, 64);
    for (int info = 0; info < 3; ++info)
        EXPECT_EQ(r.meter.level(ILevelSource::Info(info)), -5.0f);

    // Positive input never clips a minimum-type meter; the fast level rises
    // back towards 0 dB after its hold.
    value = 3.0f;
    r.runAndRead(long(48000 * 0.06), 64);
    EXPECT_FALSE(r.meter.isClipped());
    const float fast = r.meter.level(ILevelSource::currentLevel);
    EXPECT_GT(fast, -5.0f);
    EXPECT_LT(fast, 0.0f);
    EXPECT_EQ(r.meter.level(ILevelSource::maximumLevel), -5.0f);
    r.runAndRead(48000 * 3, 64);
    EXPECT_EQ(r.meter.level(ILevelSource::currentLevel), 0.0f);
    EXPECT_EQ(r.meter.level(ILevelSource::heldPeak), 0.0f);
}

// A frame covering more than a second (display data not fetched for a while)
// is stale for the falling trackers: they fall from where they were instead of
// jumping to what it held. The maximum still takes it.
TEST(LevelMeter, UpdateLongerThanASecondIsIgnoredByTheFallingTrackers)
{
    TestClock clock;
    Rig r(48000.0f, [](long i) { return i >= 1000 && i < 1256 ? 0.5f : 0.0f; });
    r.runAndRead(512, 256);
    for (int b = 0; b < 200; ++b) // 51200 samples without a read
        r.block(256);
    EXPECT_EQ(r.meter.level(ILevelSource::currentLevel), -90.0f);
    EXPECT_EQ(r.meter.level(ILevelSource::heldPeak), -90.0f);
    EXPECT_NEAR(r.meter.level(ILevelSource::maximumLevel), decibels(0.5f), 1e-4f);
}

TEST(LevelMeter, ResetPeakClearsMaximumAndClipAndLetsThePeakFall)
{
    TestClock clock;
    Rig r(48000.0f, [](long i) { return i < 64 ? 2.0f : 0.0f; });
    r.runAndRead(64, 64);
    EXPECT_TRUE(r.meter.isClipped());
    // While clipped the held peak does not fall.
    r.runAndRead(48000 * 3, 256);
    EXPECT_EQ(r.meter.level(ILevelSource::heldPeak), 6.0f);

    r.meter.resetPeak();
    EXPECT_FALSE(r.meter.isClipped());
    EXPECT_EQ(r.meter.level(ILevelSource::maximumLevel), -90.0f);
    r.runAndRead(4800, 64); // 0.1 s
    EXPECT_NEAR(r.meter.level(ILevelSource::heldPeak), 6.0f - 1.5f, 0.05f);
}

TEST(LevelMeter, ResetsFromTheAudioSideReachTheDisplay)
{
    TestClock clock;
    Rig r(48000.0f, [](long) { return 0.5f; });
    r.runAndRead(256, 256);
    r.env.resetProducers(wave::resetAll);
    for (int info = 0; info < 3; ++info)
        EXPECT_EQ(r.meter.level(ILevelSource::Info(info)), -90.0f);

    // Blocks after the reset count; blocks before it were dropped.
    r.block(64);
    r.env.resetProducers(wave::resetAll);
    r.meter.setInput(nullptr); // disconnecting resets too
    r.block(64);
    EXPECT_EQ(r.meter.level(ILevelSource::currentLevel), -90.0f);
    r.meter.setInput(&r.source);
    r.block(64);
    EXPECT_NEAR(r.meter.level(ILevelSource::currentLevel), decibels(0.5f), 1e-4f);

    // A clipped meter keeps its held peak and maximum through a reset.
    r.source.f = [](long) { return 2.0f; };
    r.runAndRead(64, 64);
    r.source.f = [](long) { return 0.0f; };
    r.env.resetProducers(wave::resetAll);
    EXPECT_EQ(r.meter.level(ILevelSource::currentLevel), -90.0f);
    EXPECT_EQ(r.meter.level(ILevelSource::heldPeak), 6.0f);
    EXPECT_EQ(r.meter.level(ILevelSource::maximumLevel), 6.0f);
}

TEST(LevelMeter, RangeChangesClampOrReset)
{
    TestClock clock;
    Rig r(48000.0f, [](long) { return 0.5f; });
    r.runAndRead(256, 256);
    // The maximum moved away from rest: values are clamped into the new range.
    r.meter.top = -10.0f;
    for (int info = 0; info < 3; ++info)
        EXPECT_EQ(r.meter.level(ILevelSource::Info(info)), -10.0f);

    // A meter still at rest takes the new rest value.
    Rig quiet;
    quiet.meter.bottom = -60.0f;
    for (int info = 0; info < 3; ++info)
        EXPECT_EQ(quiet.meter.level(ILevelSource::Info(info)), -60.0f);

    // A domain change resets.
    r.meter.top = 6.0f;
    r.meter.displayDomain = LevelMeter::linear;
    EXPECT_EQ(r.meter.level(ILevelSource::maximumLevel), -90.0f);
    r.runAndRead(64, 64);
    EXPECT_EQ(r.meter.level(ILevelSource::currentLevel), 0.5f); // linear samples shown as they are
}

TEST(LevelMeter, PowerInputShownInDecibels)
{
    TestClock clock;
    Rig r(48000.0f, [](long) { return 0.25f; });
    r.meter.inputDomain = LevelMeter::power;
    r.runAndRead(64, 64);
    EXPECT_NEAR(r.meter.level(ILevelSource::currentLevel), decibels(0.5f), 1e-4f);
}

TEST(LevelMeter, NaNSamplesAreIgnored)
{
    TestClock clock;
    Rig r(48000.0f, [](long i) { return i % 2 ? std::nanf("") : 0.25f; });
    r.runAndRead(64, 64);
    EXPECT_NEAR(r.meter.level(ILevelSource::currentLevel), decibels(0.25f), 1e-4f);
}

// Blocks up to the wide limit are reduced by the meter itself: the same bits
// as the kernels for every length, offset, start value and kind of sample
// (and the kernels' own result beyond).
TEST(LevelMeter, BlockReductionGivesTheKernelsBits)
{
    testsupport::MxcsrGuard guard;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    const float denormal = std::numeric_limits<float>::denorm_min();
    const float starts[] = {0.0f, -0.0f, 3.1622776e-5f, 1.0f, 1e30f, inf, nan, 1e-38f};
    const float specials[] = {0.0f, -0.0f, nan, -nan, inf, -inf, denormal, -denormal, 1e-30f, -2.5f};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    std::uniform_int_distribution<int> pickSpecial(0, int(std::size(specials)) - 1);
    std::uniform_int_distribution<int> coin(0, 3);
    std::vector<int> lengths;
    for (int n = 0; n <= LevelMeter::wideBlock + 9; ++n)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {100, 256});
    std::vector<float> x(258);
    for (int round = 0; round < 60; ++round) {
        for (float& v : x)
            v = coin(random) == 0 ? specials[pickSpecial(random)] : uniform(random) * (round % 3 == 0 ? 1e-6f : 1.0f);
        if (round % 5 == 4)
            std::fill(x.begin(), x.end(), round % 2 ? 0.0f : 0.5f); // held: ties everywhere
        // Reads that start off the alignment of the block too.
        for (int offset = 0; offset < 2; ++offset) {
            for (int n : lengths) {
                for (float start : starts) {
                    SCOPED_TRACE(testing::Message() << "round " << round << ", n " << n << ", start " << start);
                    const float* p = x.data() + offset;
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(LevelMeter::blockMagnitudeExtreme(p, n, start, true)),
                              std::bit_cast<std::uint32_t>(vectorMaxAbs(p, n, start)));
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(LevelMeter::blockMagnitudeExtreme(p, n, start, false)),
                              std::bit_cast<std::uint32_t>(vectorMinAbs(p, n, start)));
                }
            }
        }
    }
}

// Blocks short enough for the meter's own reduction and long ones taking the
// kernels give the same readings: frames posted between two reads merge to
// the largest (or smallest) value and the summed count however they were cut.
TEST(LevelMeter, ReadingsDoNotDependOnTheBlockSize)
{
    TestClock clock;
    testsupport::MxcsrGuard guard;
    const int sizes[] = {1, 7, LevelMeter::shortBlock, LevelMeter::shortBlock + 1, 37, LevelMeter::wideBlock, 256};
    // Also with denormals read as zero, as the processor runs the graph.
    for (const bool daz : {false, true}) {
        _mm_setcsr(daz ? (_mm_getcsr() | 0x8040u) : (_mm_getcsr() & ~0x8040u));
        for (float rate : sampleRates) {
            for (const bool minima : {false, true}) {
                // Bursts and gaps, a NaN now and then, -0, denormals and a constant stretch.
                const auto f = [rate](long i) {
                    if (i % 97 == 13)
                        return std::nanf("");
                    if (i % 89 == 5)
                        return -0.0f;
                    if (i % 83 == 7)
                        return std::numeric_limits<float>::denorm_min() * float(1 + i % 5);
                    if ((i / 512) % 3 == 2)
                        return 0.125f;
                    return sine(i, 0.7f + 0.2f * float((i / 300) % 4), rate) * ((i / 700) % 2 ? 1.0f : 0.01f);
                };
                // The reference: one long block per read.
                Rig reference(rate, f);
                if (minima)
                    reference.meter.detection = ILevelSource::minimumType;
                std::vector<float> expected;
                for (int read = 0; read < 12; ++read) {
                    reference.block(256);
                    for (int info = 0; info < 3; ++info)
                        expected.push_back(reference.meter.level(ILevelSource::Info(info)));
                    clock.advance(5);
                }
                for (int count : sizes) {
                    SCOPED_TRACE(testing::Message() << rate << " Hz, block " << count << (minima ? ", minima" : "") << (daz ? ", DAZ" : ""));
                    Rig r(rate, f);
                    if (minima)
                        r.meter.detection = ILevelSource::minimumType;
                    std::size_t k = 0;
                    for (int read = 0; read < 12; ++read) {
                        for (int done = 0; done < 256; done += count)
                            r.block(std::min(count, 256 - done));
                        for (int info = 0; info < 3; ++info)
                            EXPECT_EQ(r.meter.level(ILevelSource::Info(info)), expected[k++]) << "read " << read;
                        clock.advance(5);
                    }
                }
            }
        }
    }
}

TEST(LevelMeter, AudioSideAllocatesNothing)
{
    TestClock clock;
    Rig r(48000.0f, [](long i) { return 0.001f * float(i % 100); });
    r.block(256);
    testsupport::AllocationCounter counter;
    for (int b = 0; b < 100; ++b) {
        r.block(256);
        r.meter.level(ILevelSource::currentLevel);
    }
    r.env.resetProducers(wave::resetAll);
    EXPECT_EQ(counter.count(), 0u);
}

// One thread runs the graph while another reads. Nothing measured is lost or
// counted twice: with a constant input the maximum tracker's age grows by
// exactly the number of samples produced after the first read.
TEST(LevelMeter, HandOverUnderConcurrentReadsLosesNothing)
{
    Rig r(48000.0f, [](long i) { return (i % 7) == 3 ? 0.5f : 0.25f; });
    r.meter.idleTimeout = 1e9f; // no idle frames in this test
    r.meter.updateConstants();
    r.block(7);
    r.meter.level(ILevelSource::currentLevel);
    ASSERT_EQ(r.meter.trackerAge(LevelMeter::maximumTracker), 0);

    std::atomic<bool> done{false};
    long produced = 0;
    std::thread writer([&] {
        for (int b = 0; b < 200000; ++b) {
            const int n = 1 + b % 9;
            r.block(n);
            produced += n;
        }
        done = true;
    });
    long reads = 0;
    while (!done.load()) {
        const float peak = r.meter.level(ILevelSource::heldPeak);
        const float maximum = r.meter.level(ILevelSource::maximumLevel);
        EXPECT_LE(peak, maximum);
        EXPECT_NEAR(maximum, decibels(0.5f), 1e-4f);
        ++reads;
    }
    writer.join();
    r.meter.level(ILevelSource::currentLevel);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(r.meter.trackerAge(LevelMeter::maximumTracker), produced);
    EXPECT_NEAR(r.meter.level(ILevelSource::maximumLevel), decibels(0.5f), 1e-4f);
}

} // namespace
