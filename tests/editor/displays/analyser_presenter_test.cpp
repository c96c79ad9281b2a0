/*
 * Tests SpectrumPresenter, which reduces spectrum bins to anchors on a logarithmic frequency axis,
 * moves their levels over time and interpolates a curve with one value in dB per point, and then
 * the window functions. Settings are plain assignments that take effect at the next update, apart
 * from the smoothing kernel, which changes at once. Time reaches the presenter in two ways:
 * update's argument drives rise and fall, while the clock that ManualClock controls decides when
 * the data is stale. A test therefore sets both as needed, and calls newFrame when the source is
 * to count as having fresh data.
 */
#include "editor/displays/analyser_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/kernels/window_function.h"
#include "analyser_fake_source.h"
#include "support/gui/manual_clock.h"

namespace {

using gui::test::ManualClock;

// The anchor point that owns the bin.
int pointOfBin(SpectrumPresenter& p, int bin, int fft)
{
    for (const SpectrumPresenter::Anchor& a : p.anchorList())
        if (a.lastBin >= bin)
            return a.point;
    ADD_FAILURE() << "no anchor for bin " << bin << " at size " << fft;
    return 0;
}

// Points are evenly spaced in log2 of frequency: point 0 is the lower limit and the last point the
// upper one. Needs at least two points, or the division is by zero.
double frequencyOfPoint(SpectrumPresenter& p, int point)
{
    const double lo = p.minLogFrequency.get(), hi = p.maxLogFrequency.get();
    return std::exp2(lo + point * (hi - lo) / (p.pointCount.get() - 1));
}

TEST(SpectrumPresenterTest, KernelIsNormalisedInnerHann)
{
    SpectrumPresenter p(nullptr);
    // Fetched once and read again after each width change, so the taps have to stay in the same
    // memory.
    const float* k = p.kernelTaps();
    EXPECT_FLOAT_EQ(k[0], 0.25f);
    EXPECT_FLOAT_EQ(k[1], 0.5f);
    EXPECT_FLOAT_EQ(k[2], 0.25f);
    EXPECT_EQ(k[3], 0.0f);
    p.smoothingWidth = 1;
    EXPECT_FLOAT_EQ(k[0], 1.0f);
    EXPECT_EQ(k[1], 0.0f);
    for (int w : {2, 5, 16}) {
        p.smoothingWidth = w;
        float sum = 0.0f;
        for (int i = 0; i < 16; ++i) {
            // A Hann window over w + 2 samples without its two zero ends. The inner values add up
            // to (w + 1) / 2, and the factor 2 / (w + 1) brings the sum to 1. For w = 2 both are
            // 0.75, times 2/3 gives 0.5 each; unused taps are 0.
            const float expected = i < w ? float((0.5 - 0.5 * std::cos(2 * M_PI * (i + 1) / (w + 1))) * 2 / (w + 1)) : 0.0f;
            EXPECT_NEAR(k[i], expected, 1e-6) << w << " " << i;
            sum += k[i];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-5);
    }
    // The width is clamped to 1 to 16, the number of taps available.
    p.smoothingWidth = 0;
    EXPECT_EQ(p.smoothingWidth.get(), 1);
    p.smoothingWidth = 40;
    EXPECT_EQ(p.smoothingWidth.get(), 16);
}

// The constant follows the duration of a frame: 0.025 at 44100 Hz becomes 0.025 x 44100 / 48000 =
// 0.02297 at 48000 Hz. It is recomputed in update, hence the calls with no elapsed time.
TEST(SpectrumPresenterTest, RiseTimeConstantScalesWithSizeAndRate)
{
    FakeSpectrumSource src(2048);
    SpectrumPresenter p(&src);
    p.pointCount = 400;
    p.sampleRate = 48000.0f;
    p.update(0);
    EXPECT_NEAR(p.riseTimeConstant(), 0.0229687f, 1e-6f);
    p.sampleRate = 44100.0f;
    p.update(0);
    EXPECT_NEAR(p.riseTimeConstant(), 0.025f, 1e-7f);
}

TEST(SpectrumPresenterTest, GoesStaleAfterThreeStalenessTimes)
{
    struct Row { int fft; int limitMs; };
    // The limits are three times 185, 371 and 500 ms. 16384 samples last 371.5 ms at 44100 Hz, cut
    // to 371; the smaller sizes share the 185 ms of 8192, and the larger ones stop at 500.
    for (Row row : {Row{1024, 555}, Row{8192, 555}, Row{16384, 1113}, Row{32768, 1500}, Row{65536, 1500}}) {
        ManualClock clock;
        FakeSpectrumSource src(row.fft);
        src.fill(0.5f);
        SpectrumPresenter p(&src);
        p.pointCount = 300;
        src.newFrame();
        p.update(0);
        ASSERT_FALSE(p.isStale());
        // Exactly at the limit the data still counts as live; one millisecond more makes it stale.
        clock.set(clock.now() + std::uint32_t(row.limitMs));
        p.update(10);
        EXPECT_FALSE(p.isStale()) << row.fft;
        clock.set(clock.now() + 1);
        p.update(10);
        EXPECT_TRUE(p.isStale()) << row.fft;
        for (const auto& a : p.anchorList())
            EXPECT_EQ(a.value, p.floorDb.get());
        // The next frame clears it.
        src.newFrame();
        p.update(10);
        EXPECT_FALSE(p.isStale());
    }
}

TEST(SpectrumPresenterTest, AverageNeverGoesStaleAndAcquireOffStops)
{
    ManualClock clock;
    FakeSpectrumSource src(2048);
    src.fill(0.5f);
    SpectrumPresenter p(&src);
    p.pointCount = 300;
    p.average = true;
    src.newFrame();
    p.update(0);
    // Ten seconds without a frame, far past the limit, must not matter while averaging.
    clock.set(clock.now() + 10000);
    p.update(10);
    EXPECT_FALSE(p.isStale());

    p.average = false;
    p.acquire = false;
    src.newFrame();
    p.update(10);
    // One millisecond past the 555 ms limit that the sizes 1024 and 8192 share.
    clock.set(clock.now() + 556);
    p.update(10);
    EXPECT_TRUE(p.isStale());
}

TEST(SpectrumPresenterTest, SourcelessPresenterShowsFloor)
{
    ManualClock clock;
    SpectrumPresenter p(nullptr);
    p.update(0);
    // Starts at -1 so that the 0 below is known to have been written.
    int n = -1;
    float floor = 0, tilt = 0;
    const float* out = p.spectrum(n, floor, tilt);
    EXPECT_EQ(n, 0);
    // Even with no points the returned pointer can be read and its first value is the floor.
    EXPECT_EQ(out[0], -60.0f);
    p.pointCount = 200;
    p.update(16);
    out = p.spectrum(n, floor, tilt);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(out[i], -60.0f);
}

TEST(SpectrumPresenterTest, HoldPeaksRisesButDoesNotFall)
{
    ManualClock clock;
    FakeSpectrumSource src(2048);
    src.fill(0.01f); // -40 dB
    SpectrumPresenter p(&src);
    p.pointCount = 300;
    p.holdPeaks = true;
    src.newFrame();
    p.update(0);
    // 400 ms of steady input let the display settle at -40 dB before it counts as held.
    for (int i = 0; i < 40; ++i) {
        src.newFrame();
        clock.set(clock.now() + 10);
        p.update(10);
    }
    EXPECT_EQ(p.fallLevel(), 0.0f);
    const float held = p.anchorList()[5].display;
    EXPECT_NEAR(held, -40.0f, 0.1f);
    src.fill(0.001f);
    for (int i = 0; i < 20; ++i) {
        src.newFrame();
        p.update(10);
    }
    // Compared for equality, since a held value must not move at all.
    EXPECT_EQ(p.anchorList()[5].display, held);
    src.fill(0.1f);
    src.newFrame();
    p.update(10);
    EXPECT_GT(p.anchorList()[5].display, held);
    // Without the hold the release fades back in within a second.
    p.holdPeaks = false;
    src.fill(0.001f);
    // 100 updates of 10 ms add up to the second that fallLevel needs to go from 0 to 1. The clock
    // stands still, so the elapsed time comes from update's argument alone.
    for (int i = 0; i < 100; ++i) {
        src.newFrame();
        p.update(10);
    }
    EXPECT_NEAR(p.fallLevel(), 1.0f, 1e-5f);
    EXPECT_LT(p.anchorList()[5].display, held);
}

// The weight is 1 up to 10 points from the focus and then falls to 0 over the next 50. At 285 the
// distance is 35, so (35 - 10) / 50 = 0.5 and the weight is 1 - 0.25 = 0.75. Without a focus point
// it is 0 everywhere.
TEST(SpectrumPresenterTest, FocusWeightAndSeparateDamping)
{
    SpectrumPresenter p(nullptr);
    p.pointCount = 500;
    EXPECT_EQ(p.focusWeight(250), 0.0f);
    p.focusPoint = 250;
    for (int d : {0, 5, 10})
        EXPECT_EQ(p.focusWeight(250 + d), 1.0f) << d;
    EXPECT_EQ(p.focusWeight(240), 1.0f);
    EXPECT_LT(p.focusWeight(261), 1.0f);
    EXPECT_GT(p.focusWeight(259 + 50), 0.0f);
    EXPECT_EQ(p.focusWeight(310), 0.0f);
    EXPECT_EQ(p.focusWeight(190), 0.0f);
    EXPECT_NEAR(p.focusWeight(285), 1.0f - 0.5f * 0.5f, 1e-6f);

    // Full rise damping freezes the focus point's rise, not its fall.
    ManualClock clock;
    FakeSpectrumSource src(2048);
    SpectrumPresenter q(&src);
    q.pointCount = 500;
    q.responseTime = 0.0f;
    q.releaseTime = 0.0f;
    q.focusRiseDamping = 1.0f;
    q.update(0);
    const auto& anchors = q.anchorList();
    // The iterator points into the presenter's own list, so it stays usable only because the
    // following update does not rebuild the anchors.
    const auto focus = std::find_if(anchors.begin(), anchors.end(), [](auto& a) { return a.point >= 300; });
    q.focusPoint = focus->point;
    src.fill(0.5f);
    src.newFrame();
    q.update(1000);
    EXPECT_EQ(focus->display, q.floorDb.get());
    EXPECT_GT(anchors.back().display, q.floorDb.get());
}

TEST(SpectrumPresenterTest, AverageFadesInAndIgnoresQuietFrames)
{
    ManualClock clock;
    FakeSpectrumSource src(2048);
    SpectrumPresenter p(&src);
    p.pointCount = 300;
    p.average = true;
    p.update(0);
    // Quiet frames do not count.
    src.fill(3.1622778e-5f);
    src.newFrame();
    p.update(10);
    EXPECT_EQ(p.framesAveraged(), 0);
    // Switching the average off and on starts it afresh, so the count below begins at 1.
    p.average = false;
    p.average = true;
    src.fill(0.1f);
    const auto& a = p.anchorList()[10];
    for (int k = 1; k <= 12; ++k) {
        src.newFrame();
        p.update(10);
        EXPECT_EQ(p.framesAveraged(), k);
        // The average fades in over half a second of frames. At k = 10 the factor is 40960 / 44100
        // = 0.929, or -20.64 dB; at k = 11 it passes 1 and is cut off, leaving -20 dB.
        const double expected = 20 * std::log10(std::min(2.0 * 2048 * k / 44100, 1.0) * 0.1);
        EXPECT_NEAR(a.display, expected, 1e-3) << k;
        if (k >= 11)
            EXPECT_NEAR(a.display, -20.0f, 1e-3);
        else
            EXPECT_LT(a.display, -20.1f);
    }
}

TEST(SpectrumPresenterTest, AnchorsAndCurveEnds)
{
    ManualClock clock;
    FakeSpectrumSource src(2048);
    SpectrumPresenter p(&src);
    p.pointCount = 400;
    p.maxLogFrequency = std::log2(30000.0f); // beyond Nyquist: the last bin ends the anchors
    p.smoothingWidth = 1;
    p.responseTime = 0.0f;
    src.fill(0.1f);
    src.newFrame();
    p.update(0);
    const auto& anchors = p.anchorList();
    ASSERT_GE(anchors.size(), 4u);
    EXPECT_EQ(anchors.front().point, 0);
    int n = 0;
    float floor = 0, tilt = 0;
    const float* out = p.spectrum(n, floor, tilt);
    const int last = anchors.back().point;
    // There have to be points beyond the last anchor, or the loop below would check nothing.
    ASSERT_LT(last, n - 1);
    for (int j = last + 1; j < n; ++j)
        EXPECT_EQ(out[j], floor);
    const int before = anchors[anchors.size() - 2].point;
    // Between the last two anchors the curve is not interpolated but stays at the level of the
    // earlier one.
    for (int j = before; j < last; ++j)
        EXPECT_EQ(out[j], anchors[anchors.size() - 2].display);

    // One or no point: floor throughout.
    for (int width : {0, 1}) {
        p.pointCount = width;
        p.update(10);
        // The curve is fetched again because a change of pointCount may move or shrink it.
        out = p.spectrum(n, floor, tilt);
        EXPECT_LE(p.anchorList().size(), 1u);
        EXPECT_EQ(out[0], floor);
    }
}

TEST(SpectrumPresenterTest, WidthOneLeavesInterpolationAndWiderKeepsPeaks)
{
    ManualClock clock;
    FakeSpectrumSource src(2048);
    SpectrumPresenter p(&src);
    p.pointCount = 500;
    p.smoothingWidth = 1;
    p.responseTime = 0.0f;
    // The quietest possible bin is 0.001, or -60 dB, so this floor keeps all the noise above it.
    p.floorDb = -100.0f;
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < src.magnitudes.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        src.magnitudes[i] = 0.001f + 0.1f * float((seed >> 16) & 32767) / 32767.0f;
    }
    src.newFrame();
    p.update(0);
    int n = 0;
    float floor = 0, tilt = 0;
    const float* out = p.spectrum(n, floor, tilt);
    const auto& anchors = p.anchorList();
    // The cubic segments pass through every anchor before the last pair.
    for (std::size_t k = 0; k + 2 < anchors.size(); ++k)
        EXPECT_NEAR(out[anchors[k].point], anchors[k].display, 1e-3f) << k;
    // A narrow peak keeps its full height with wider smoothing.
    src.tone(300, 1.0f);
    for (int w : {3, 8, 16}) {
        p.smoothingWidth = w;
        src.newFrame();
        p.update(0);
        out = p.spectrum(n, floor, tilt);
        float top = -1000.0f;
        for (int i = 0; i < n; ++i)
            top = std::max(top, out[i]);
        EXPECT_NEAR(top, 0.0f, 1e-3f) << w;
    }
}

TEST(SpectrumPresenterTest, RebuildKeepsLiveValues)
{
    ManualClock clock;
    FakeSpectrumSource src(2048);
    SpectrumPresenter p(&src);
    p.pointCount = 400;
    p.responseTime = 0.0f;
    src.fill(0.1f);
    src.newFrame();
    p.update(0);
    // A copy, because the next update rebuilds the list that anchorList refers to.
    const auto before = p.anchorList();
    // Changing the floor forces the rebuild. No new frame arrives, so the displayed levels have to
    // be carried over from the old anchors.
    p.floorDb = -61.0f;
    p.update(0);
    const auto& after = p.anchorList();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 1; i < after.size(); ++i)
        EXPECT_EQ(after[i].display, before[i].display) << i;
    // Doubling the FFT size maps to the same frequencies.
    src.setFftSize(4096, 0.1f);
    p.update(0);
    // Still without a new frame, the -20 dB shown now can only come from the old anchors. More
    // than half have to keep it, since the finer bins add anchors that have no exact predecessor.
    int carried = 0;
    for (const auto& a : p.anchorList())
        carried += std::fabs(a.display + 20.0f) < 0.01f;
    EXPECT_GT(carried, int(p.anchorList().size()) / 2);
}

TEST(SpectrumPresenterTest, FullScaleSineReadsZeroPlusTilt)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        ManualClock clock;
        FakeSpectrumSource src(4096);
        SpectrumPresenter p(&src);
        p.pointCount = 600;
        p.sampleRate = rate;
        p.tilt = 4.5f;
        p.smoothingWidth = 1;
        p.responseTime = 0.0f;
        p.floorDb = -100.0f;
        p.update(0);
        for (double f : {1000.0, 3000.0, 250.0}) {
            const int bin = int(f * 4096 / rate);
            src.tone(bin, 1.0f);
            src.newFrame();
            p.update(0);
            const int x = pointOfBin(p, bin, 4096);
            int n = 0;
            float floor = 0, tilt = 0;
            const float* out = p.spectrum(n, floor, tilt);
            // The tilt pivots at 1000 Hz, so 250 Hz, two octaves lower, reads -9 dB and 3000 Hz
            // about +7.1 dB. The frequency is that of the point, not of the bin, because the tilt
            // is applied along the axis.
            const double expected = 4.5 * std::log2(frequencyOfPoint(p, x) / 1000.0);
            EXPECT_NEAR(out[x], expected, 0.01) << rate << " " << f;
        }
    }
}

TEST(WindowFunctionTest, KaiserBetaAndClosedFormSums)
{
    EXPECT_NEAR(kaiserBeta(60.0), 8.246394, 1e-6);
    EXPECT_NEAR(kaiserBeta(40.0), 5.481578, 1e-6);
    EXPECT_EQ(kaiserBeta(13.0), 0.0);
    std::vector<float> v(33);
    float sum = 0;
    // At 10 dB beta is 0, which flattens the Kaiser window to all ones.
    makeWindowFunction(windowKaiser, v.data(), 0, 33, 33, 10.0f, &sum);
    for (float x : v)
        EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_FLOAT_EQ(sum, 33.0f);
    // Writes 20 values from position 3 of a window of 33, and the sum covers only those written.
    makeWindowFunction(windowRectangular, v.data(), 3, 20, 33, 0.0f, &sum);
    EXPECT_EQ(sum, 20.0f);
    for (int size : {8, 33, 512}) {
        v.assign(std::size_t(size), 0.0f);
        for (int type : {windowHann, windowHamming}) {
            makeWindowFunction(type, v.data(), 0, size, size, 0.0f, &sum);
            double total = 0;
            for (float x : v)
                total += x;
            // For size 33 this gives 16 for Hann and 17.36 for Hamming. The sum the function
            // reports and the sum of its values are checked separately, the latter with a
            // tolerance that grows with the size.
            const double closed = type == windowHann ? (size - 1) * 0.5 : (size - 1) * 0.54 + 0.08;
            EXPECT_NEAR(sum, closed, 1e-4);
            EXPECT_NEAR(total, closed, 1e-3 * size);
        }
    }
    // Kaiser at A = 60: symmetric, 1 in the middle, I0(0)/I0(beta) at the ends.
    v.assign(65, 0.0f);
    makeWindowFunction(windowKaiser, v.data(), 0, 65, 65, 60.0f, &sum);
    EXPECT_FLOAT_EQ(v[32], 1.0f);
    EXPECT_FLOAT_EQ(v[0], float(1.0 / besselI0(8.246394)));
    // 10 and 54 lie equally far from the middle at 32.
    EXPECT_FLOAT_EQ(v[10], v[54]);
}

} // namespace
