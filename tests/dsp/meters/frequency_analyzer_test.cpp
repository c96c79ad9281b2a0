/*
 * Tests an FFT that can run in small steps against a plain DFT, and the analyzer that uses it on
 * two audio sources. Rig gives each of two measurements a source and supplies a clock set by hand.
 * Locking a measurement runs one analysis over the blocks waiting in both sources, after which the
 * spectrum can be read. At 4096 points there is one transform for each 1024 new frames, and a
 * spectrum holds the maximum over the transforms and channels of one analysis.
 */
#include "dsp/meters/frequency_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/kernels/window_function.h"
#include "tests/support/alloc_hook.h"
#include "tests/support/test_random.h"

namespace {

std::vector<std::complex<double>> naiveDft(const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    // Reducing k * t modulo n keeps the angle within one turn, so the reference does not lose
    // accuracy at large products.
    for (size_t k = 0; k < out.size(); ++k)
        for (size_t t = 0; t < n; ++t)
            out[k] += double(x[t]) * std::polar(1.0, -2.0 * M_PI * double(k * t % n) / double(n));
    return out;
}

// History handed over in blocks, as the audio-source proxies do.
class TestSource final : public IAudioSource
{
public:
    TestSource(int channels, int length) : channels(channels), length(length) {}

    void lock() override { ++locks; }
    void unlock() override
    {
        // Dropping the blocks marks them as read, so blockCount later tells a test whether the
        // analyzer has been through this source.
        --locks;
        blocks.clear();
    }
    std::int32_t blockLength() const override { return length; }
    const float* blockData(std::int32_t b, std::int32_t c) const override { return blocks[size_t(b)][size_t(c)].data(); }
    std::int32_t blockCount() const override { return std::int32_t(blocks.size()); }
    std::int32_t channelCount() const override { return channels; }

    // Appends frames of per-channel signals, split into blocks.
    void push(const std::vector<std::vector<float>>& signal)
    {
        // Only whole blocks are appended and leftover frames are dropped: at 37 frames a block,
        // 4096 frames would give 110 blocks, or 4070 frames. Callers that need an unbroken signal
        // cut it at a multiple of the length.
        for (size_t start = 0; start + size_t(length) <= signal[0].size(); start += size_t(length)) {
            std::vector<std::vector<float>> block;
            for (int c = 0; c < channels; ++c)
                block.emplace_back(signal[size_t(c)].begin() + long(start), signal[size_t(c)].begin() + long(start) + length);
            blocks.push_back(std::move(block));
        }
    }

    int locks = 0;

private:
    int channels, length;
    std::vector<std::vector<std::vector<float>>> blocks;
};

class ManualTimer final : public IntervalTimer
{
public:
    explicit ManualTimer(int* now) : now(now), start(*now) {}
    int32_t elapsedMs() override { return *now - start; }
    int32_t restart() override { return start = *now; }

private:
    int* now;
    int start;
};

std::vector<float> sine(int frames, double cyclesPerSample, float amplitude = 1.0f)
{
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[size_t(i)] = amplitude * float(std::sin(2.0 * M_PI * cyclesPerSample * i));
    return v;
}

TEST(SpectrumFft, MatchesNaiveDftAtEverySizeAndSpread)
{
    SpectrumFft fft(4096);
    fft.setWindow(windowRectangular, 0.0f);
    testsupport::TestRandom random(7);
    for (int n : {1, 2, 4, 8, 16, 32, 256, 1024, 4096}) {
        fft.setSize(n);
        ASSERT_EQ(fft.size(), n);
        const std::vector<float> x = random.whiteNoise(size_t(n));
        const auto ref = naiveDft(x);
        for (int step : {1, 7, 64, fft.totalWork()}) {
            SpectrumFftFrame frame(&fft);
            frame.load(0, x.data(), n);
            int calls = 0;
            // run returns true once the transform is complete, so calls counts the unfinished
            // ones, and the work they stand for must not exceed totalWork.
            while (!frame.run(step))
                ++calls;
            EXPECT_LE(calls * step, fft.totalWork()) << n << " " << step;
            std::vector<float> mags(static_cast<size_t>(n));
            frame.magnitudes(mags.data(), n, false);
            const double tol = 2e-6 * n + 1e-5;
            for (int k = 0; k < n; ++k) {
                // Real input gives a mirrored spectrum, and the reference stops at n / 2: for n =
                // 8, bin 6 is compared with bin 2.
                const int bin = k <= n / 2 ? k : n - k;
                EXPECT_NEAR(mags[size_t(k)] / fft.outputScale(), std::abs(ref[size_t(bin)]), tol) << n << " " << step << " " << k;
            }
            const float* split = frame.result();
            // result holds the unscaled transform, real parts from index 0 and imaginary parts
            // from n / 2: for n = 8, bin 3 sits at 3 and 7. Bins 0 and n / 2, which have no
            // imaginary part for real input, are left out.
            for (int k = 1; k < n / 2; ++k) {
                ASSERT_NEAR(split[k], ref[size_t(k)].real(), tol) << n << " " << k;
                ASSERT_NEAR(split[n / 2 + k], ref[size_t(k)].imag(), tol) << n << " " << k;
            }
        }
    }
}

TEST(SpectrumFft, SizeIsPowerOfTwoWithinAllocation)
{
    SpectrumFft fft(4096);
    for (auto [asked, got] : {std::pair{0, 1}, {3, 4}, {1000, 1024}, {4096, 4096}, {100000, 4096}}) {
        fft.setSize(asked);
        EXPECT_EQ(fft.size(), got) << asked;
    }
    fft.setSize(4096);
    fft.setWindow(windowKaiser, 72.0f);
    // The 4096-point window is the start of a symmetric one of 4097 points, without its closing
    // point. A sine of amplitude 1 at a bin centre has a magnitude of half the window sum there,
    // so the scale 2 / sum makes it read 1.
    std::vector<float> w(4097);
    float sum = 0.0f;
    makeWindowFunction(windowKaiser, w.data(), 0, 4096, 4097, 72.0f, &sum);
    EXPECT_FLOAT_EQ(fft.outputScale(), 2.0f / sum);
    // Passes: 3N, then N up to pass 9, 2N from pass 10.
    EXPECT_EQ(fft.totalWork(), 3 * 4096 + 8 * 4096 + 3 * 2 * 4096);
}

struct Rig
{
    explicit Rig(int channels = 1, int length = 256, int secondChannels = 1)
        : a(channels, length), b(secondChannels, length), analyzer(std::make_unique<ManualTimer>(&now))
    {
        analyzer.measurement(0).setSource(&a);
        analyzer.measurement(1).setSource(&b);
    }
    // Feeds equal frames to both sources, silence to the second.
    void feed(const std::vector<std::vector<float>>& signal)
    {
        a.push(signal);
        std::vector<std::vector<float>> silent(size_t(b.channelCount()), std::vector<float>(signal[0].size()));
        b.push(silent);
    }
    const float* spectrum()
    {
        // The buffer is read after the unlock, so it has to keep its values until the next
        // analysis.
        analyzer.measurement(0).lock();
        analyzer.measurement(0).unlock();
        return analyzer.measurement(0).spectrum();
    }

    // Must stay declared ahead of the analyzer, because ManualTimer reads it in its constructor.
    // The sources also come first, so they are destroyed after the analyzer that points to them.
    int now = 0;
    TestSource a, b;
    RealTimeFrequencyAnalyzer analyzer;
};

TEST(RealTimeFrequencyAnalyzer, SineAtBinCentreReadsOne)
{
    for (int length : {1, 37, 256}) {
        for (int bin : {10, 100, 1000}) {
            Rig rig(1, length);
            const int frames = 4096 + 1024;
            const std::vector<float> x = sine(frames + length, double(bin) / 4096.0);
            const int first = 4096 - 4096 % length;
            rig.feed({std::vector<float>(x.begin(), x.begin() + first)});
            // This analysis uses up the start-up frames, which are partly silence and whose edge
            // would spread the sine over other bins. The next analysis starts its maximum afresh.
            rig.spectrum();
            // The second analysis sees one whole frame of the sine only.
            rig.feed({std::vector<float>(x.begin() + first, x.begin() + first + (frames - first) / length * length)});
            const float* s = rig.spectrum();
            EXPECT_NEAR(s[bin], 1.0f, 2e-3) << length << " " << bin;
            EXPECT_NEAR(s[4096 - bin], s[bin], 1e-6); // mirrored half
            EXPECT_LT(s[bin + 20], 1e-3f);
            EXPECT_EQ(rig.a.locks, 0);
        }
    }
}

TEST(RealTimeFrequencyAnalyzer, SpectrumIsMaximumOverHopsAndChannels)
{
    Rig rig(2, 256);
    // Left loud at bin 64 early, right loud at bin 256 late.
    std::vector<float> left = sine(8192, 64.0 / 4096.0);
    std::vector<float> right = sine(8192, 256.0 / 4096.0, 0.5f);
    std::fill(left.begin() + 4096, left.end(), 0.0f);
    std::fill(right.begin(), right.begin() + 4096, 0.0f);
    rig.feed({left, right});
    const float* s = rig.spectrum();
    EXPECT_NEAR(s[64], 1.0f, 2e-3);
    EXPECT_NEAR(s[256], 0.5f, 1e-3);
    // 8192 frames at 1024 a step make 8 transforms. The second measurement was not locked, yet it
    // counts the same, since one analysis serves both.
    EXPECT_EQ(rig.analyzer.measurement(0).frameCount(), 8);
    EXPECT_EQ(rig.analyzer.measurement(1).frameCount(), 8);
    EXPECT_EQ(rig.analyzer.measurement(0).fftSize(), 4096);

    // The next analysis starts over: the old peak is gone.
    rig.feed({std::vector<float>(1024), std::vector<float>(1024)});
    s = rig.spectrum();
    EXPECT_LT(s[64], 1e-3f);
    // Three quarters of the frame still carry it, the newest quarter is silent.
    const float* w = rig.analyzer.fft().window();
    std::complex<double> x;
    // The newest frame starts at 8192 + 1024 - 4096 = 5120 and right ends at 8192, so 3072 of its
    // samples remain in the frame.
    for (int i = 0; i < 3072; ++i)
        x += double(w[i]) * double(right[size_t(5120 + i)]) * std::polar(1.0, -2.0 * M_PI * 256.0 * i / 4096.0);
    EXPECT_NEAR(s[256], std::abs(x) * rig.analyzer.fft().outputScale(), 1e-4);
}

TEST(RealTimeFrequencyAnalyzer, ShortHistoryIsPaddedWithSilenceInFront)
{
    Rig rig;
    rig.feed({std::vector<float>(1024, 1.0f)});
    const float* s = rig.spectrum();
    const float* w = rig.analyzer.fft().window();
    // Bin 0 is the plain sum of the windowed samples. Only the newest 1024 of the 4096 are ones,
    // so it comes to the sum of the window's last quarter.
    double dc = 0.0;
    for (int i = 3072; i < 4096; ++i)
        dc += w[i];
    EXPECT_NEAR(s[0], dc * rig.analyzer.fft().outputScale(), 1e-4);
    EXPECT_FALSE(rig.analyzer.isPrimed());
    EXPECT_EQ(rig.analyzer.writePosition(), 1024);
}

TEST(RealTimeFrequencyAnalyzer, StaleHistoryRestartsTheRings)
{
    EXPECT_EQ(RealTimeFrequencyAnalyzer::staleMilliseconds(4096), 185);
    Rig rig;
    rig.feed({std::vector<float>(4096 + 512, 1.0f)});
    rig.spectrum();
    EXPECT_TRUE(rig.analyzer.isPrimed());
    EXPECT_EQ(rig.analyzer.writePosition(), 512);

    // The limit is three times 185 ms. After 555 ms the rings carry on from 512 to 1024; the 556
    // ms further down clear them, so 256 new frames leave the position at 256.
    rig.now += 3 * 185; // not yet stale
    rig.feed({std::vector<float>(512, 1.0f)});
    rig.spectrum();
    EXPECT_TRUE(rig.analyzer.isPrimed());
    EXPECT_EQ(rig.analyzer.writePosition(), 1024);

    rig.now += 3 * 185 + 1;
    rig.feed({std::vector<float>(256, 1.0f)});
    rig.spectrum();
    EXPECT_FALSE(rig.analyzer.isPrimed());
    EXPECT_EQ(rig.analyzer.writePosition(), 256);
}

TEST(RealTimeFrequencyAnalyzer, NothingHappensWithoutBlocksOrSources)
{
    Rig rig;
    rig.feed({sine(4096, 0.01)});
    // spectrum() runs twice here, which works only because the second call finds no blocks and
    // leaves the values alone, the same rule the lines below check.
    std::vector<float> before(rig.spectrum(), rig.spectrum() + 4096);
    const int frames = rig.analyzer.measurement(0).frameCount();
    // Ten seconds is far beyond the stale limit, but without new blocks the rings are not
    // restarted and stay primed.
    rig.now += 10000;
    const float* s = rig.spectrum(); // no blocks
    EXPECT_EQ(std::vector<float>(s, s + 4096), before);
    EXPECT_EQ(rig.analyzer.measurement(0).frameCount(), frames);
    EXPECT_TRUE(rig.analyzer.isPrimed());

    // One measurement without a source stops the analysis for both, so the 4096 / 256 = 16 blocks
    // stay unread in the first source.
    rig.analyzer.measurement(1).setSource(nullptr);
    rig.feed({sine(4096, 0.2)});
    rig.spectrum();
    EXPECT_EQ(rig.analyzer.measurement(0).frameCount(), frames);
    EXPECT_EQ(rig.a.blockCount(), 16); // not read
}

TEST(RealTimeFrequencyAnalyzer, SmallerTransformsAndLockNesting)
{
    Rig rig(1, 64);
    rig.analyzer.fftSize = 1000;
    rig.feed({sine(2048, 16.0 / 1024.0)});
    auto& m0 = rig.analyzer.measurement(0);
    auto& m1 = rig.analyzer.measurement(1);
    m0.lock();
    m1.lock(); // shares the analysis
    EXPECT_EQ(m0.fftSize(), 1024);
    EXPECT_EQ(m0.frameCount(), 8);
    EXPECT_NEAR(m0.spectrum()[16], 1.0f, 2e-3);
    // Blocks that arrive under a held lock wait for the next outermost lock: 256 frames are one
    // step of a 1024-point transform, so the count goes from 8 to 9 only then. They survive the
    // two unlocks because the analysis has already released the source, whose own unlock drops its
    // blocks.
    rig.feed({sine(256, 0.1)});
    m1.unlock();
    m0.unlock();
    EXPECT_EQ(m0.frameCount(), 8);
    m0.lock();
    m0.unlock();
    EXPECT_EQ(m0.frameCount(), 9);
}

TEST(RealTimeFrequencyAnalyzer, AnalysisAllocatesNothing)
{
    Rig rig(2, 256, 2);
    rig.feed({sine(8192, 0.05), sine(8192, 0.07)});
    std::size_t allocations = 0;
    {
        testsupport::AllocationCounter counter;
        rig.analyzer.measurement(0).lock();
        // Taken while the counter is alive and before any check runs, so only the lock call is
        // measured. The frame count of 8 at the end proves that this call did the analysis.
        allocations = counter.count();
    }
    rig.analyzer.measurement(0).unlock();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(rig.analyzer.measurement(0).frameCount(), 8);
}

} // namespace
