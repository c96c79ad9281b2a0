// Moving average, sliding peak hold and envelope normaliser against direct
// computations at several rates and block sizes.
#include "engine/blocks/averaging.h"
#include "dsp/graph/float_parameter.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace {

// A hold's candidates sample by sample (index, magnitude; strictly
// descending): the largest magnitude of the last hold + 1 samples, NaN as 0.
struct HoldModel
{
    std::deque<std::pair<long, float>> candidates;

    float next(long t, float x, int hold)
    {
        const float a = std::fabs(x);
        const float v = std::isnan(a) ? 0.0f : a;
        while (!candidates.empty() && candidates.front().first < t - hold)
            candidates.pop_front();
        const float held = candidates.empty() ? v : std::max(candidates.front().second, v);
        while (!candidates.empty() && candidates.back().second <= v)
            candidates.pop_back();
        candidates.emplace_back(t, v);
        return held;
    }
    void clear() { candidates.clear(); }
    std::size_t size() const { return candidates.size(); }
};

using testsupport::BlockRunner;

class AveragingTest : public ::testing::Test
{
    testsupport::MxcsrGuard guard;
};

const float sampleRates[] = {44100.0f, 48000.0f, 96000.0f};
const int blockSizes[] = {1, 7, 256};

TEST_F(AveragingTest, ZeroWindowPassesThrough)
{
    for (int bs : blockSizes) {
        BlockRunner r(48000.0f);
        testsupport::TestRandom rnd(3);
        const std::vector<float> x = rnd.whiteNoise(600);
        AveragingFilter f(&r.env, 20.0f);
        f.setInput(r.input(x));
        EXPECT_EQ(r.run(f, x.size(), bs), x) << bs;
    }
}

enum class Mean
{
    plain,
    gainOfDb, // of the gains the dB values stand for, back in dB
    power,    // of signed squares, the signed root taken
};

// Direct mean over the last n values with fill (a ring value) for
// never-written positions.
std::vector<double> directMean(const std::vector<float>& x, int n, double fill, Mean mean)
{
    std::vector<double> y(x.size());
    for (std::size_t t = 0; t < x.size(); ++t) {
        double s = 0;
        for (int k = 0; k < n; ++k) {
            const long i = long(t) - k;
            if (i < 0) {
                s += fill;
                continue;
            }
            const double v = x[std::size_t(i)];
            s += mean == Mean::gainOfDb ? std::exp(-x[std::size_t(i)] * 0.1151292546497023)
                 : mean == Mean::power  ? std::copysign(v * v, v)
                                        : v;
        }
        const double m = s / n;
        y[t] = mean == Mean::gainOfDb ? -20.0 * std::log10(m)
               : mean == Mean::power  ? std::copysign(std::sqrt(std::fabs(m)), m)
                                      : m;
    }
    return y;
}

// A fixed window over noise, at every rate and block size.
struct MeanCase
{
    const char* name;
    std::uint32_t seed;
    std::size_t length;
    float inputScale;         // 0: the noise as it is; else scale * |noise|
    float maxWindowMs;
    float windowMs;
    std::optional<float> fill;
    Mean mean;
    double tolerance;
};

const MeanCase meanCases[] = {
    {"plain, fill 0", 7, 2000, 0.0f, 10.0f, 2.0f, 0.0f, Mean::plain, 1e-5},
    {"plain, fill 0.5", 7, 2000, 0.0f, 10.0f, 2.0f, 0.5f, Mean::plain, 1e-5},
    // Reductions of 0 .. 12 dB, unity gain before the window fills.
    {"gain of dB", 17, 3000, 12.0f, 5.0f, 1.5f, 1.0f, Mean::gainOfDb, 1e-3},
    {"power", 23, 3000, 0.0f, 5.0f, 0.5f, std::nullopt, Mean::power, 1e-4},
};

TEST_F(AveragingTest, MatchesDirectMeanAtRatesAndBlockSizes)
{
    for (const MeanCase& c : meanCases)
        for (float fs : sampleRates)
            for (int bs : blockSizes) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << fs << " Hz, block " << bs);
                BlockRunner r(fs);
                testsupport::TestRandom rnd(c.seed);
                std::vector<float> x = rnd.whiteNoise(c.length);
                if (c.inputScale != 0.0f)
                    for (float& v : x)
                        v = c.inputScale * std::fabs(v);
                AveragingFilter f(&r.env, c.maxWindowMs);
                if (c.mean == Mean::gainOfDb)
                    f.conversion.set(AveragingFilter::averageGainOfDb);
                if (c.mean == Mean::power)
                    f.exponent.set(2.0f);
                if (c.fill)
                    f.fillValue.set(*c.fill);
                f.windowTime.setValue(c.windowMs, 0.0f);
                f.setInput(r.input(x));
                const std::vector<float> y = r.run(f, x.size(), bs);
                const int n = int(std::floor(fs * 0.001 * c.windowMs)) + 1;
                const std::vector<double> want = directMean(x, n, c.fill.value_or(0.0f), c.mean);
                for (std::size_t i = 0; i < y.size(); ++i)
                    ASSERT_NEAR(y[i], want[i], c.tolerance) << i;
            }
}

TEST_F(AveragingTest, ConversionAveragesGainNotDb)
{
    BlockRunner r(48000.0f);
    std::vector<float> x(1000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (i % 2) ? 12.0f : 0.0f;
    std::vector<float> c(1000, 6.0f);
    AveragingFilter alt(&r.env, 5.0f), constant(&r.env, 5.0f);
    for (AveragingFilter* f : {&alt, &constant}) {
        f->conversion.set(AveragingFilter::averageGainOfDb);
        f->fillValue.set(1.0f); // unity gain before the window fills
        f->windowTime.setValue(1.0f, 0.0f);
    }
    alt.setInput(r.input(x));
    constant.setInput(r.input(c));
    const auto ys = r.run({&alt, &constant}, x.size(), 64);
    const int n = 49; // 48 samples + 1 at 48 kHz; odd, so the mean alternates
    const double evenEnd = -20.0 * std::log10((25.0 * 1.0 + 24.0 * std::pow(10.0, -0.6)) / n);
    EXPECT_NEAR(ys[1].back(), 6.0, 1e-4);
    EXPECT_NEAR(ys[0][998], evenEnd, 1e-4);
    EXPECT_GT(std::fabs(ys[0][998] - 6.0), 0.5); // not the dB mean
    const std::vector<double> want = directMean(x, n, 1.0, Mean::gainOfDb);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(ys[0][i], want[i], 1e-3) << i;
}

// A window that changes from sample to sample: each output is the mean of
// as many of the newest values as that sample's window spans.
TEST_F(AveragingTest, VaryingWindowMatchesDirectMean)
{
    for (float fs : sampleRates)
        for (int bs : blockSizes) {
            BlockRunner r(fs);
            testsupport::TestRandom rnd(29);
            const std::vector<float> x = rnd.whiteNoise(4000);
            std::vector<float> w(x.size());
            for (std::size_t i = 0; i < w.size(); ++i)
                w[i] = 2.0f + 2.0f * float(std::sin(double(i) * 0.004)) + ((i / 300) % 2 ? 0.3f : 0.0f);
            AveragingFilter f(&r.env, 5.0f);
            f.fillValue.set(0.25f);
            f.windowTime.connect(r.input(w));
            f.setInput(r.input(x));
            const std::vector<float> y = r.run(f, x.size(), bs);
            for (std::size_t t = 0; t < x.size(); ++t) {
                const int n = int(std::floor(double(fs) * 0.001 * double(w[t]))) + 1;
                double m = 0;
                for (long i = long(t) - n + 1; i <= long(t); ++i)
                    m += i < 0 ? 0.25 : double(x[std::size_t(i)]);
                ASSERT_NEAR(y[t], m / n, 1e-5) << fs << " " << bs << " " << t;
            }
        }
}

// Held input (silence, a settled level) once the window holds nothing else:
// the output is that of single-sample blocks bit for bit, back into signal
// afterwards, for plain, power and gain-of-dB means, with a broken sample last.
TEST_F(AveragingTest, HeldInputMatchesSingleSampleBlocks)
{
    testsupport::TestRandom rnd(41);
    std::vector<float> x = rnd.whiteNoise(3000);
    x.resize(6000, 0.0f);
    x.resize(9000, 0.5f);
    const std::vector<float> more = rnd.whiteNoise(500);
    x.insert(x.end(), more.begin(), more.end());
    x.resize(16000, -0.0f);
    x.resize(19500, 0.0f);
    x.push_back(std::numeric_limits<float>::quiet_NaN());
    x.resize(21000, 0.0f);
    // Window 0 opens to 5 ms where blocks of 1, 37 and 256 all start, in
    // silence: the ring the one-sample window kept must be exact.
    for (int mean = 0; mean < 3; ++mean)
        for (float windowMs : {0.0f, 1.0f, 5.0f}) {
            auto render = [&](int bs) {
                BlockRunner r(48000.0f);
                AveragingFilter f(&r.env, 5.0f);
                if (mean == 1)
                    f.exponent.set(2.0f);
                if (mean == 2) {
                    f.conversion.set(AveragingFilter::averageGainOfDb);
                    f.fillValue.set(1.0f);
                }
                f.windowTime.setValue(windowMs, 0.0f);
                f.setInput(r.input(x));
                auto open = [&](std::size_t pos) {
                    if (windowMs == 0.0f && pos == 2 * 37 * 256)
                        f.windowTime.setValue(5.0f, 0.0f);
                };
                return r.run(std::vector<wave::Producer*>{&f}, x.size(), bs, open)[0];
            };
            const std::vector<float> want = render(1);
            for (int bs : {37, 256}) {
                const std::vector<float> got = render(bs);
                ASSERT_EQ(got.size(), want.size());
                EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
                    << mean << " " << windowMs << " " << bs;
            }
        }
}

TEST_F(AveragingTest, FillValueUntilRingFills)
{
    BlockRunner r(1000.0f);
    std::vector<float> x(20, 1.0f);
    AveragingFilter f(&r.env, 10.0f);
    f.fillValue.set(-1.0f);
    f.windowTime.setValue(3.0f, 0.0f); // 4 samples
    f.setInput(r.input(x));
    const std::vector<float> y = r.run(f, x.size(), 1);
    EXPECT_FLOAT_EQ(y[0], -0.5f);
    EXPECT_FLOAT_EQ(y[1], 0.0f);
    EXPECT_FLOAT_EQ(y[2], 0.5f);
    EXPECT_FLOAT_EQ(y[3], 1.0f);
    EXPECT_FLOAT_EQ(y[19], 1.0f);
}

TEST_F(AveragingTest, ExponentAndDisable)
{
    BlockRunner r(1000.0f);
    std::vector<float> x = {3.0f, 4.0f, 3.0f, 4.0f, 3.0f, 4.0f};
    AveragingFilter f(&r.env, 10.0f);
    f.exponent.set(2.0f);
    f.fillValue.set(9.0f); // the ring holds squares
    f.windowTime.setValue(1.0f, 0.0f);
    f.setInput(r.input(x));
    const std::vector<float> y = r.run(f, x.size(), 3);
    EXPECT_NEAR(y[5], std::sqrt(12.5), 1e-5);
    EXPECT_NEAR(y[0], 3.0, 1e-5);
    f.enabled.set(false);
    BlockRunner r2(1000.0f);
    AveragingFilter g(&r2.env, 10.0f);
    g.enabled.set(false);
    g.windowTime.setValue(5.0f, 0.0f);
    g.setInput(r2.input(x));
    EXPECT_EQ(r2.run(g, x.size(), 4), x);
}

// Two averages in series, the second keeping the first's state while both
// windows are one sample: the same outputs bit for bit as two filters with
// states of their own, through window changes after long one-sample
// stretches, resets, a disabled first filter and frames in which the first
// is read elsewhere or alone.
struct SeriesStep
{
    std::size_t at;
    enum Kind
    {
        windowFirst,
        windowSecond,
        windowBoth,
        resetFirst,
        resetSecond,
        disableFirst,
        enableFirst,
        disableSecond,
        enableSecond,
        readFirstToo,  // the first is pulled by another reader ahead of the second
        readFirstAlone, // only the first is pulled
        readPair,       // back to the pair alone
    } kind;
    float ms = 0.0f;
    float rampMs = -1.0f;
};

struct SeriesCase
{
    const char* name;
    std::vector<SeriesStep> steps;
};

// The two filters' outputs (first, second) over x in blocks of bs, paired or
// with states of their own, following the steps; shared tells whether the
// second ever kept the first's state.
std::vector<std::vector<float>> renderSeries(const std::vector<float>& x, float fs, int bs,
                                             const std::vector<SeriesStep>& steps, bool paired, bool* shared)
{
    using S = SeriesStep;
    BlockRunner r(fs, std::max(bs, 256));
    AveragingFilter first(&r.env, 20.0f), second(&r.env, 20.0f);
    for (AveragingFilter* f : {&first, &second})
        f->windowTime.setSmoothedValueRange(0.0f, 11.0f);
    first.setInput(r.input(x));
    second.setInput(&first);
    if (paired)
        second.followInSeries(&first);
    std::vector<std::vector<float>> ys(2, std::vector<float>(x.size(), 0.0f));
    std::vector<wave::Producer*> reading = {&second};
    std::size_t next = 0;
    for (std::size_t pos = 0; pos < x.size();) {
        const int count = int(std::min<std::size_t>(std::size_t(bs), x.size() - pos));
        for (; next < steps.size() && steps[next].at <= pos; ++next) {
            const SeriesStep& s = steps[next];
            switch (s.kind) {
            case S::windowFirst: first.windowTime.setValue(s.ms, s.rampMs); break;
            case S::windowSecond: second.windowTime.setValue(s.ms, s.rampMs); break;
            case S::windowBoth:
                first.windowTime.setValue(s.ms, s.rampMs);
                second.windowTime.setValue(s.ms, s.rampMs);
                break;
            case S::resetFirst: first.reset(); break;
            case S::resetSecond: second.reset(); break;
            case S::disableFirst: first.enabled.set(false); break;
            case S::enableFirst: first.enabled.set(true); break;
            case S::disableSecond: second.enabled.set(false); break;
            case S::enableSecond: second.enabled.set(true); break;
            case S::readFirstToo: reading = {&first, &second}; break;
            case S::readFirstAlone: reading = {&first}; break;
            case S::readPair: reading = {&second}; break;
            }
        }
        r.frame(reading, pos, count);
        for (wave::Producer* p : reading) {
            const wave::Block* b = p->output();
            float* y = ys[p == &first ? 0 : 1].data() + pos;
            for (int i = 0; i < count; ++i)
                y[i] = b->isConstant() ? b->data()[0] : b->data()[i];
        }
        if (shared != nullptr && second.sharesStateOfFirst())
            *shared = true;
        pos += std::size_t(count);
    }
    return ys;
}

TEST_F(AveragingTest, SeriesPairMatchesFiltersWithStatesOfTheirOwn)
{
    using S = SeriesStep;
    const SeriesCase cases[] = {
        {"both windows open and close",
         {{6000, S::windowBoth, 3.0f}, {9000, S::windowBoth, 0.0f}, {14000, S::windowBoth, 5.0f, 0.0f},
          {16500, S::windowBoth, 0.0f, 0.0f}, {19000, S::windowBoth, 1.5f}}},
        {"one window at a time",
         {{6000, S::windowSecond, 2.0f, 0.0f}, {8000, S::windowSecond, 0.0f}, {12000, S::windowFirst, 2.0f},
          {15000, S::windowFirst, 0.0f, 0.0f}, {15050, S::windowBoth, 4.0f, 0.0f}}},
        {"resets",
         {{7000, S::resetFirst}, {11000, S::resetSecond}, {13000, S::windowBoth, 4.0f, 0.0f},
          {15000, S::windowBoth, 0.0f}, {17000, S::resetFirst}, {17100, S::windowBoth, 2.0f, 0.0f}}},
        {"first read elsewhere",
         {{5000, S::readFirstToo}, {5600, S::readPair}, {9000, S::readFirstAlone}, {9500, S::readPair},
          {12000, S::windowBoth, 3.0f, 0.0f}, {16000, S::readFirstAlone}, {16300, S::readPair}}},
        {"first disabled",
         {{6000, S::disableFirst}, {7000, S::enableFirst}, {12000, S::windowBoth, 3.0f, 0.0f},
          {14000, S::windowBoth, 0.0f, 0.0f}, {15000, S::disableFirst}, {18000, S::windowBoth, 2.0f, 0.0f}}},
    };
    testsupport::TestRandom rnd(53);
    std::vector<float> x = rnd.whiteNoise(4000);
    x.resize(7500, 0.25f); // a held stretch longer than the rings
    const std::vector<float> more = rnd.whiteNoise(13000);
    x.insert(x.end(), more.begin(), more.end());

    for (const SeriesCase& c : cases)
        for (float fs : sampleRates)
            for (int bs : blockSizes) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << fs << " Hz, block " << bs);
                bool shared = false;
                const auto want = renderSeries(x, fs, bs, c.steps, false, nullptr);
                const auto got = renderSeries(x, fs, bs, c.steps, true, &shared);
                EXPECT_TRUE(shared);
                for (int o = 0; o < 2; ++o)
                    EXPECT_EQ(std::memcmp(got[o].data(), want[o].data(), x.size() * sizeof(float)), 0) << o;
                if (c.steps.front().kind != S::windowBoth)
                    continue;
                // Inside the 5 ms stretch (jumps at both ends) the second gives
                // the mean over n of the means over n of the input.
                const int n = int(std::floor(double(fs) * 0.001 * 5.0)) + 1;
                auto mean = [&](std::size_t t) {
                    double m = 0.0;
                    for (int k = 0; k < n; ++k)
                        m += double(x[t - std::size_t(k)]);
                    return m / n;
                };
                for (std::size_t t = 14000 + std::size_t(2 * n); t < 16500; t += 7) {
                    double m = 0.0;
                    for (int k = 0; k < n; ++k)
                        m += mean(t - std::size_t(k));
                    ASSERT_NEAR(got[1][t], m / n, 1e-5) << t;
                }
            }
}

std::vector<float> naiveHold(const std::vector<float>& x, int n)
{
    std::vector<float> y(x.size());
    for (std::size_t t = 0; t < x.size(); ++t) {
        float m = 0;
        for (long k = std::max(0L, long(t) - n); k <= long(t); ++k)
            m = std::max(m, std::fabs(x[std::size_t(k)]));
        y[t] = m;
    }
    return y;
}

TEST_F(AveragingTest, PeakHoldHoldsImpulseExactly)
{
    for (float fs : sampleRates)
        for (int bs : blockSizes) {
            BlockRunner r(fs);
            std::vector<float> x(2000, 0.0f);
            x[10] = -1.0f;
            x[1500] = 0.25f;
            PeakHold h(&r.env, 20.0f);
            h.holdTime.setValue(10.0f, 0.0f);
            h.setInput(r.input(x));
            const std::vector<float> y = r.run(h, x.size(), bs);
            const int n = int(std::floor(fs * 0.01)); // 480 at 48 kHz
            EXPECT_EQ(y[9], 0.0f);
            for (int i = 10; i <= 10 + n; ++i)
                ASSERT_EQ(y[std::size_t(i)], 1.0f) << fs << " " << bs << " " << i;
            EXPECT_EQ(y[std::size_t(11 + n)], 0.0f) << fs << " " << bs; // n + 1 samples after the impulse
            EXPECT_EQ(y[1600], 0.25f);
        }
}

TEST_F(AveragingTest, PeakHoldZeroHoldIsAbs)
{
    BlockRunner r(44100.0f);
    testsupport::TestRandom rnd(5);
    const std::vector<float> x = rnd.whiteNoise(300);
    PeakHold h(&r.env, 10.0f);
    h.setInput(r.input(x));
    EXPECT_EQ(r.run(h, x.size(), 7), naiveHold(x, 0));
}

TEST_F(AveragingTest, PeakHoldMatchesNaiveMaximum)
{
    for (float fs : sampleRates)
        for (int bs : blockSizes) {
            BlockRunner r(fs);
            testsupport::TestRandom rnd(11);
            const std::vector<float> x = rnd.whiteNoise(5000);
            PeakHold h(&r.env, 5.0f);
            h.holdTime.setValue(3.0f, 0.0f);
            h.setInput(r.input(x));
            const int n = int(std::floor(fs * 0.001 * 3.0));
            EXPECT_EQ(r.run(h, x.size(), bs), naiveHold(x, n)) << fs << " " << bs;
        }
}

// A stretch without hold keeps only the newest sample as a candidate: a hold
// set afterwards reaches back to it and no further. NaN counts as 0.
TEST_F(AveragingTest, PeakHoldAfterAStretchWithoutHold)
{
    for (int bs : blockSizes) {
        BlockRunner r(48000.0f);
        testsupport::TestRandom rnd(17);
        std::vector<float> x = rnd.whiteNoise(4000);
        x[1200] = std::numeric_limits<float>::quiet_NaN();
        const std::size_t at = std::size_t(2000 / bs) * std::size_t(bs); // a block boundary
        PeakHold h(&r.env, 5.0f);
        h.setInput(r.input(x));
        const std::vector<float> y = r.run({&h}, x.size(), bs, [&](std::size_t pos) {
            if (pos == at)
                h.holdTime.setValue(3.0f, 0.0f);
        })[0];
        const int n = 144;
        for (std::size_t t = 0; t < x.size(); ++t) {
            const long from = t < at ? long(t) : std::max(long(at) - 1, long(t) - n);
            float m = 0.0f;
            for (long k = from; k <= long(t); ++k)
                if (x[std::size_t(k)] == x[std::size_t(k)])
                    m = std::max(m, std::fabs(x[std::size_t(k)]));
            ASSERT_EQ(y[t], m) << bs << " " << t;
        }
        EXPECT_EQ(h.candidateCount() >= 1, true);
    }
}

// A level that is a magnitude already (as a rectifier gives it) runs through
// a hold of 0 unchanged; blocks with a NaN, -0 or a negative sample are
// rectified as always, and a hold set afterwards reaches back to the newest
// sample before it, bit for bit as the direct maximum.
TEST_F(AveragingTest, PeakHoldWithoutHoldOnMagnitudes)
{
    for (float fs : sampleRates)
        for (int bs : {1, 7, 37, 256}) {
            BlockRunner r(fs);
            testsupport::TestRandom rnd(23);
            std::vector<float> x = rnd.whiteNoise(4000);
            for (float& v : x)
                v = std::fabs(v);
            x[300] = std::numeric_limits<float>::infinity();
            x[301] = std::numeric_limits<float>::denorm_min();
            x[700] = 0.0f;
            x[1200] = std::numeric_limits<float>::quiet_NaN();
            x[1500] = -0.0f;
            x[1800] = -0.25f;
            std::fill(x.begin() + 2000, x.begin() + 2300, 0.0f);
            const std::size_t at = std::size_t(3000 / bs) * std::size_t(bs);
            PeakHold h(&r.env, 5.0f);
            h.setInput(r.input(x));
            const std::vector<float> y = r.run({&h}, x.size(), bs, [&](std::size_t pos) {
                if (pos == at)
                    h.holdTime.setValue(3.0f, 0.0f);
            })[0];
            const long n = long(std::floor(fs * 0.001 * 3.0));
            for (std::size_t t = 0; t < x.size(); ++t) {
                const long from = t < at ? long(t) : std::max(long(at) - 1, long(t) - n);
                float m = 0.0f;
                for (long k = from; k <= long(t); ++k)
                    if (x[std::size_t(k)] == x[std::size_t(k)])
                        m = std::max(m, std::fabs(x[std::size_t(k)]));
                ASSERT_EQ(std::memcmp(&y[t], &m, sizeof m), 0) << fs << " " << bs << " " << t << ": " << y[t];
            }
        }
}

// Under the processing control word (denormals read as zero) the hold-0 peak
// of a denormal magnitude is +0, as the per-sample maximum gives it, also
// where the block is otherwise magnitudes that are handed on.
TEST_F(AveragingTest, PeakHoldWithoutHoldReadsDenormalsAsZero)
{
    testsupport::MxcsrGuard guard;
    _mm_setcsr(0x9FC0);
    for (int bs : {1, 37, 64}) {
        BlockRunner r(48000.0f);
        std::vector<float> x(256, 0.5f);
        x[40] = std::numeric_limits<float>::denorm_min();
        x[41] = std::numeric_limits<float>::min() / 2.0f;
        PeakHold h(&r.env, 0.0f);
        h.setInput(r.input(x));
        const std::vector<float> y = r.run({&h}, x.size(), bs)[0];
        for (std::size_t t : {std::size_t(40), std::size_t(41)}) {
            std::uint32_t bits;
            std::memcpy(&bits, &y[t], sizeof bits);
            EXPECT_EQ(bits, 0u) << bs << " " << t;
        }
        EXPECT_EQ(y[42], 0.5f);
    }
}

// Hands on x block by block at whatever rate it is pulled (an oversampled
// environment's input).
class Samples : public wave::Source
{
public:
    Samples(wave::Environment* e, const std::vector<float>& x) : wave::Source(e), x(x) {}
    void produce(wave::Block* block, int count, int) override
    {
        for (int i = 0; i < count; ++i)
            block->data()[i] = x[position + std::size_t(i)];
        block->setConstant(false);
        position += std::size_t(count);
    }
    const std::vector<float>& x;
    std::size_t position = 0;
};

// Oversampled by F, a hold of 0 gives the peak of the base-rate step so far;
// a hold set afterwards reaches back to the step of the last sample before it
// and no further. NaN counts as 0.
TEST_F(AveragingTest, OversampledPeakHoldWithoutHoldAndAfterIt)
{
    for (int f : {2, 4})
        for (int bs : blockSizes) {
            wave::Environment base(256, false);
            base.setSampleRate(48000.0f);
            wave::SubEnvironment sub(&base);
            sub.setFactor(f);
            testsupport::TestRandom rnd(23);
            std::vector<float> x = rnd.whiteNoise(std::size_t(1500 * f));
            x[std::size_t(301 * f + 1)] = std::numeric_limits<float>::quiet_NaN();
            Samples source(&sub, x);
            PeakHold h(&sub, 5.0f);
            h.reset();
            h.setInput(&source);
            const std::size_t at = std::size_t(700 / bs) * std::size_t(bs) * std::size_t(f);
            const int hold = int(std::floor(48000.0 * f * 0.001 * 1.0));
            std::vector<float> y(x.size());
            for (std::size_t pos = 0; pos < x.size();) {
                const int n = int(std::min<std::size_t>(std::size_t(bs * f), x.size() - pos)); // whole base samples
                if (pos == at)
                    h.holdTime.setValue(1.0f, 0.0f);
                base.advanceFrame();
                const wave::Block* b = h.pull(n);
                std::copy(b->data(), b->data() + n, y.begin() + long(pos));
                base.processBlock(n / f, 0);
                pos += std::size_t(n);
            }
            auto magnitude = [&](long k) { return x[std::size_t(k)] == x[std::size_t(k)] ? std::fabs(x[std::size_t(k)]) : 0.0f; };
            for (std::size_t t = 0; t < x.size(); ++t) {
                const long step = long(t) / f;
                long from = step * f;
                if (t >= at) {
                    const long oldest = long(t) - hold;
                    const long first = oldest >= 0 ? oldest / f : 0;
                    from = std::max(first, (long(at) - 1) / f) * f;
                }
                float m = 0.0f;
                for (long k = from; k <= long(t); ++k)
                    m = std::max(m, magnitude(k));
                ASSERT_EQ(y[t], m) << f << " " << bs << " " << t;
            }
        }
}

// The same in blocks that end inside a base-rate step, for factors with and
// without an unrolled step loop, through NaN, -0 and inf: the output and the
// candidate a hold set later finds are those of the per-sample loop.
TEST_F(AveragingTest, OversampledPeakHoldWithoutHoldInBlocksInsideSteps)
{
    for (int f : {2, 3, 4, 8})
        for (int bs : {1, 5, 37, 256}) {
            SCOPED_TRACE(testing::Message() << "factor " << f << ", block " << bs);
            wave::Environment base(256, false);
            base.setSampleRate(48000.0f);
            wave::SubEnvironment sub(&base);
            sub.setFactor(f);
            testsupport::TestRandom rnd(29);
            std::vector<float> x = rnd.whiteNoise(std::size_t(1500 * f));
            x[std::size_t(301 * f + 1)] = std::numeric_limits<float>::quiet_NaN();
            x[std::size_t(302 * f)] = -0.0f;
            x[std::size_t(350 * f + f - 1)] = -std::numeric_limits<float>::infinity();
            Samples source(&sub, x);
            PeakHold h(&sub, 5.0f);
            h.reset();
            h.setInput(&source);
            const std::size_t at = std::size_t(900 * f / bs) * std::size_t(bs);
            const int hold = int(std::floor(48000.0 * f * 0.001 * 1.0));
            std::vector<float> y(x.size());
            for (std::size_t pos = 0; pos < x.size();) {
                const int n = int(std::min<std::size_t>(std::size_t(bs), x.size() - pos));
                if (pos == at)
                    h.holdTime.setValue(1.0f, 0.0f);
                base.advanceFrame();
                const wave::Block* b = h.pull(n);
                std::copy(b->data(), b->data() + n, y.begin() + long(pos));
                base.processBlock(std::max(n / f, 1), 0);
                pos += std::size_t(n);
            }
            auto magnitude = [&](long k) { return x[std::size_t(k)] == x[std::size_t(k)] ? std::fabs(x[std::size_t(k)]) : 0.0f; };
            for (std::size_t t = 0; t < x.size(); ++t) {
                const long step = long(t) / f;
                long from = step * f;
                if (t >= at) {
                    const long oldest = long(t) - hold;
                    const long first = oldest >= 0 ? oldest / f : 0;
                    from = std::max(first, (long(at) - 1) / f) * f;
                }
                float m = 0.0f;
                for (long k = from; k <= long(t); ++k)
                    m = std::max(m, magnitude(k));
                ASSERT_EQ(std::memcmp(&y[t], &m, sizeof m), 0) << t << ": " << y[t] << " " << m;
            }
        }
}

// A hold after another, reading its output directly (as a hand-on stage
// passes it), takes the other's hand-ons and step peaks as they are while both
// hold nothing, and works its own out else: bit for bit the hold that reads its
// hold time through a source pulled every block and knows no hold before it.
// Holds set, ramped and reset on either side, through NaN, -0, inf, denormals
// and negative levels, with and without denormals read as zero.
TEST_F(AveragingTest, HoldAfterHoldMatchesAHoldOfItsOwn)
{
    struct Event
    {
        int at;      // base-rate sample
        bool first;  // the hold in front, else the one after it
        float ms;    // hold set (NaN: reset)
        float rampMs;
    };
    const float resetHold = std::numeric_limits<float>::quiet_NaN();
    const Event events[] = {
        {900, false, 1.0f, 0.0f},   {1400, false, 0.0f, 0.0f},  {2000, true, 0.5f, 0.0f},
        {2600, true, 0.0f, 0.0f},   {3100, false, resetHold, 0}, {3700, true, resetHold, 0},
        {3700, false, resetHold, 0}, {4300, false, 2.0f, -1.0f}, {5200, false, 0.0f, 3.0f},
        {6400, true, 1.5f, -1.0f},  {7000, true, 0.0f, -1.0f},
    };
    const int length = 9000;
    for (unsigned controlWord : {0x1F80u, 0x9FC0u})
        for (float fs : {44100.0f, 96000.0f})
            for (int f : {1, 2, 3, 4, 8})
                for (int bs : {1, 7, 37, 256}) {
                    SCOPED_TRACE(testing::Message() << controlWord << " " << fs << " x" << f << " block " << bs);
                    testsupport::MxcsrGuard guard;
                    _mm_setcsr(controlWord);
                    wave::Environment base(256, false);
                    base.setSampleRate(fs);
                    wave::SubEnvironment sub(&base);
                    sub.setFactor(f);
                    wave::Environment* env = f == 1 ? &base : static_cast<wave::Environment*>(&sub);
                    testsupport::TestRandom rnd(31);
                    std::vector<float> x = rnd.whiteNoise(std::size_t(length * f));
                    for (std::size_t k = 0; k < std::size_t(1200 * f); k += 97)
                        x[k] = std::fabs(x[k]) * 1e-39f; // denormal
                    x[std::size_t(301 * f + 1)] = std::numeric_limits<float>::quiet_NaN();
                    x[std::size_t(302 * f)] = -0.0f;
                    x[std::size_t(350 * f + f - 1)] = -std::numeric_limits<float>::infinity();
                    std::fill(x.begin() + 5000 * f, x.begin() + 5600 * f, 0.0f);
                    // Magnitudes in stretches (a rectified level), signed elsewhere.
                    for (std::size_t k = 0; k < std::size_t(2500 * f); ++k)
                        x[k] = std::fabs(x[k]);
                    Samples source(env, x);
                    PeakHold front(env, 5.0f), after(env, 5.0f), own(env, 5.0f);
                    // Beside them, a hold without hold reading the signed source
                    // itself: the front's hand-ons must not vouch for it.
                    PeakHold beside(env, 5.0f), besideOwn(env, 5.0f);
                    FloatParameterSource ownHold(env, 0.0f);
                    ownHold.parameter.setRange(0.0f, own.longestHold());
                    own.holdTime.connect(&ownHold);
                    for (PeakHold* h : {&front, &after, &own, &beside, &besideOwn})
                        h->reset();
                    front.setInput(&source);
                    after.setInput(&front);
                    own.setInput(&front);
                    after.readsHandOnsOf(&front);
                    beside.setInput(&source);
                    besideOwn.setInput(&source);
                    beside.readsHandOnsOf(&front);
                    std::size_t next = 0;
                    int handedOn = 0, heldFrames = 0, frames = 0;
                    std::vector<float> y(x.size());
                    for (int pos = 0; pos < length * f;) {
                        const int n = std::min(bs, length * f - pos);
                        for (; next < std::size(events) && events[next].at * f <= pos; ++next) {
                            const Event& e = events[next];
                            if (e.first) {
                                if (std::isnan(e.ms))
                                    front.reset();
                                else
                                    front.holdTime.setValue(e.ms, e.rampMs);
                            } else if (std::isnan(e.ms)) {
                                after.reset();
                                own.reset();
                            } else {
                                after.holdTime.setValue(e.ms, e.rampMs);
                                ownHold.setValue(e.ms, e.rampMs);
                            }
                        }
                        base.advanceFrame();
                        const wave::Block* a = after.pull(n);
                        const wave::Block* o = own.pull(n);
                        ASSERT_EQ(std::memcmp(a->data(), o->data(), sizeof(float) * std::size_t(n)), 0) << "at " << pos;
                        const wave::Block* b = beside.pull(n);
                        const wave::Block* bo = besideOwn.pull(n);
                        ASSERT_EQ(std::memcmp(b->data(), bo->data(), sizeof(float) * std::size_t(n)), 0)
                            << "beside at " << pos;
                        std::copy(a->data(), a->data() + n, y.begin() + pos);
                        handedOn += a == front.pull(n) ? 1 : 0;
                        heldFrames += after.holdTimeHeld() ? 1 : 0;
                        ++frames;
                        base.processBlock(std::max(n / f, 1), 0);
                        pos += n;
                    }
                    EXPECT_EQ(after.candidateCount(), own.candidateCount());
                    // Before the first hold: the peak of the base-rate step so far.
                    if (controlWord == 0x1F80u)
                        for (int t = 0; t < 900 * f; ++t) {
                            float m = 0.0f;
                            for (int k = t / f * f; k <= t; ++k)
                                if (x[std::size_t(k)] == x[std::size_t(k)])
                                    m = std::max(m, std::fabs(x[std::size_t(k)]));
                            ASSERT_EQ(std::memcmp(&y[std::size_t(t)], &m, sizeof m), 0) << t;
                        }
                    // The hand-on path and the held hold time were taken.
                    EXPECT_GE(handedOn * 3, frames);
                    EXPECT_GE(heldFrames * 2, frames);
                }
}

// Falling peaks alternating with dips, and a plain falling ramp: the worst
// cases for the number of candidates.
TEST_F(AveragingTest, PeakHoldRingHoldsWorstCase)
{
    BlockRunner r(48000.0f);
    std::vector<float> x(20000);
    for (std::size_t i = 0; i < 10000; ++i)
        x[i] = (i % 2) ? 0.0f : 1.0f - float(i % 1000) * 1e-3f;
    for (std::size_t i = 10000; i < x.size(); ++i)
        x[i] = 1.0f - float(i % 2000) * 4e-4f;
    PeakHold h(&r.env, 10.0f);
    h.holdTime.setValue(10.0f, 0.0f);
    h.setInput(r.input(x));
    EXPECT_EQ(r.run(h, x.size(), 256), naiveHold(x, 480));
    EXPECT_LE(h.largestCandidateCount(), h.candidateCapacity());
    EXPECT_GE(h.largestCandidateCount(), 481);
}

// Holds set between blocks, long ones (taken in runs of samples) and short
// ones (sample by sample) in turn, lengthening and shortening: a window never
// reaches back past where an earlier, shorter one started. NaN counts as 0;
// falling stretches keep many candidates.
TEST_F(AveragingTest, PeakHoldChangingLongAndShortHoldsMatchNaiveMaximum)
{
    const float holdsMs[] = {3.0f, 0.5f, 8.0f, 1.0f, 0.0f, 9.5f, 2.0f, 6.0f};
    for (int bs : {1, 7, 64, 200, 256}) {
        BlockRunner r(48000.0f);
        testsupport::TestRandom rnd(29);
        std::vector<float> x = rnd.whiteNoise(16000);
        for (std::size_t i = 5000; i < 7000; ++i)
            x[i] = 1.0f - float(i - 5000) * 4e-4f;
        for (std::size_t i = 11000; i < 11600; ++i)
            x[i] = float(i - 11000) * 1e-3f;
        x[333] = std::numeric_limits<float>::quiet_NaN();
        x[9001] = -std::numeric_limits<float>::infinity();
        PeakHold h(&r.env, 10.0f);
        h.setInput(r.input(x));
        std::vector<int> holdAt(x.size(), 0);
        int current = 0;
        const std::vector<float> y = r.run({&h}, x.size(), bs, [&](std::size_t pos) {
            const std::size_t change = pos / 1900;
            if (pos % 1900 < std::size_t(bs) || pos == 0) {
                const float ms = holdsMs[change % std::size(holdsMs)];
                h.holdTime.setValue(ms, 0.0f);
                current = int(std::floor(48000.0 * 0.001 * double(ms)));
            }
            for (std::size_t t = pos; t < std::min(x.size(), pos + std::size_t(bs)); ++t)
                holdAt[t] = current;
        })[0];
        long start = 0;
        for (std::size_t t = 0; t < x.size(); ++t) {
            start = std::max(start, long(t) - holdAt[t]);
            float m = 0.0f;
            for (long k = start; k <= long(t); ++k)
                if (x[std::size_t(k)] == x[std::size_t(k)])
                    m = std::max(m, std::fabs(x[std::size_t(k)]));
            ASSERT_EQ(y[t], m) << bs << " " << t;
        }
        EXPECT_LE(h.largestCandidateCount(), h.candidateCapacity());
    }
}

// Long holds (taken in runs of samples) against the hold worked out sample by
// sample: rising, falling and equal stretches, NaN (read as 0) and
// infinities, holds around the run and block lengths, so runs, records and
// candidates cross block boundaries in every way.
TEST_F(AveragingTest, LongHoldsMatchTheHoldSampleBySample)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    testsupport::TestRandom rnd(41);
    std::vector<float> x = rnd.whiteNoise(1500);
    auto append = [&](int n, auto value) {
        for (int i = 0; i < n; ++i)
            x.push_back(value(i));
    };
    append(900, [](int i) { return float(i) * 1e-3f; });         // rising
    append(900, [](int i) { return 1.0f - float(i) * 1e-3f; });  // falling
    append(700, [](int) { return -0.5f; });                      // equal
    append(800, [](int i) { return i % 40 == 0 ? 0.75f : (i % 2 ? 0.25f : -0.25f); }); // equal peaks
    append(600, [](int i) { return float(i % 300) * -2e-3f; });  // sawtooth
    const std::vector<float> noise = rnd.whiteNoise(1200);
    x.insert(x.end(), noise.begin(), noise.end());
    for (std::size_t i : {5u, 1600u, 2460u, 3400u, 4500u, 5100u})
        x[i] = nan;
    x[2000] = inf;
    x[4700] = -inf;
    for (std::size_t i = 3500; i < 3600; ++i)
        x[i] = nan;

    for (float fs : sampleRates)
        for (int hold : {32, 33, 100, 255, 256, 257, 600})
            for (int bs : {1, 37, 255, 256}) {
                BlockRunner r(fs);
                PeakHold h(&r.env, 20.0f);
                // Just above the hold's length in samples, so it floors to it.
                h.holdTime.setValue(float((double(hold) + 0.5) * 1000.0 / double(fs)), 0.0f);
                h.setInput(r.input(x));
                const std::vector<float> y = r.run(h, x.size(), bs);
                for (std::size_t t = 0; t < x.size(); ++t) {
                    float m = 0.0f;
                    for (long k = std::max(0L, long(t) - hold); k <= long(t); ++k) {
                        const float a = std::fabs(x[std::size_t(k)]);
                        if (!std::isnan(a) && a > m)
                            m = a;
                    }
                    ASSERT_EQ(y[t], m) << fs << " hold " << hold << " block " << bs << " sample " << t;
                }
                EXPECT_LE(h.largestCandidateCount(), h.candidateCapacity());
            }
}

// A smoothed level as a compressor's reduction gives it: releases that fall
// a little every sample (a candidate a sample), attacks, and stretches of
// noise and silence between them, so runs with many and with few candidates
// follow each other and hand the ring on across blocks.
TEST_F(AveragingTest, LongHoldsOnFallingLevelsMatchTheNaiveMaximum)
{
    testsupport::TestRandom rnd(57);
    std::vector<float> x;
    auto release = [&](int n, float from, double k) {
        double y = from;
        for (int i = 0; i < n; ++i) {
            y *= k;
            x.push_back(float(y));
        }
    };
    release(700, 0.9f, 0.999);
    release(300, 0.5f, 0.99999);
    const std::vector<float> noise = rnd.whiteNoise(400);
    x.insert(x.end(), noise.begin(), noise.end());
    release(900, -0.8f, 0.9995);
    x.insert(x.end(), 150, 0.0f);
    for (int burst = 0; burst < 6; ++burst) {
        x.push_back(0.7f - 0.1f * float(burst));
        release(60 + 45 * burst, 0.6f - 0.1f * float(burst), 0.998);
    }
    x.insert(x.end(), noise.begin(), noise.begin() + 200);
    release(500, 1.0f, 0.997);

    for (float fs : sampleRates)
        for (int hold : {32, 48, 49, 100, 256, 300})
            for (int bs : {1, 37, 256}) {
                BlockRunner r(fs);
                PeakHold h(&r.env, 20.0f);
                h.holdTime.setValue(float((double(hold) + 0.5) * 1000.0 / double(fs)), 0.0f);
                h.setInput(r.input(x));
                const std::vector<float> y = r.run(h, x.size(), bs);
                const std::vector<float> want = naiveHold(x, hold);
                for (std::size_t t = 0; t < x.size(); ++t)
                    ASSERT_EQ(y[t], want[t]) << fs << " hold " << hold << " block " << bs << " sample " << t;
                EXPECT_LE(h.largestCandidateCount(), h.candidateCapacity());
                EXPECT_GE(h.largestCandidateCount(), hold) << fs << " hold " << hold << " block " << bs;
            }
}

// Holds shorter than a run of the long-hold path, moving between blocks
// (around the window and run lengths, 0 and long ones in between), against
// the candidates kept sample by sample: the output and, after every block,
// how many candidates the ring holds; a reset on the way. Falling levels, noise, equal values,
// NaN (read as 0), infinities, subnormals and -0.
TEST_F(AveragingTest, HoldsMovingBetweenBlocksMatchTheCandidatesSampleBySample)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    testsupport::TestRandom rnd(73);
    std::vector<float> x;
    auto append = [&](int n, auto value) {
        for (int i = 0; i < n; ++i)
            x.push_back(value(i));
    };
    append(600, [](int i) { return 0.9f * std::pow(0.998f, float(i)); });          // falling
    append(500, [&](int) { return rnd.bipolar(); });                               // noise
    append(300, [](int i) { return float(i) * 2e-3f; });                           // rising
    append(400, [](int i) { return i % 50 == 0 ? -0.5f : (i % 2 ? 0.25f : -0.25f); }); // equal peaks
    append(300, [](int) { return 0.3f; });                                         // equal
    append(700, [&](int i) { return -0.8f * std::pow(0.999f, float(i)) * (1.0f + 0.01f * rnd.bipolar()); });
    append(400, [&](int i) { return i % 3 ? 1e-39f : -0.0f; });                    // subnormal, -0
    append(500, [&](int) { return rnd.bipolar(); });
    for (std::size_t i : {0u, 49u, 700u, 1250u, 2000u, 3100u})
        x[i] = nan;
    for (std::size_t i = 1500; i < 1560; ++i)
        x[i] = nan;
    x[900] = inf;
    x[2600] = -inf;

    // Hold in samples for each block in turn; 64, 0, 64 comes back to the same
    // window after another path has run in between.
    const int holds[] = {48, 48, 48, 33, 32, 255, 255, 256, 100, 0, 48, 31, 200, 49, 49, 600, 47, 64, 0, 64, 150};
    for (float fs : sampleRates)
        for (int bs : {1, 37, 49, 97, 256}) {
            BlockRunner r(fs);
            PeakHold h(&r.env, 20.0f);
            h.setInput(r.input(x));
            std::size_t blockIndex = 0;
            int hold = 0;
            HoldModel model;
            std::vector<float> want(x.size());
            std::size_t modelAt = 0;
            int mostAtBlockEnd = 0;
            bool wasReset = false;
            auto advanceModel = [&](std::size_t to) {
                for (; modelAt < to; ++modelAt)
                    want[modelAt] = model.next(long(modelAt), x[modelAt], hold);
            };
            const std::vector<std::vector<float>> y = r.run(
                {&h}, x.size(), bs,
                [&](std::size_t pos) {
                    if (pos >= 2500 && !wasReset) {
                        // A reset forgets every candidate (and the runs under way).
                        h.reset();
                        model.clear();
                        mostAtBlockEnd = 0;
                        wasReset = true;
                    }
                    hold = holds[blockIndex++ % std::size(holds)];
                    h.holdTime.setValue(float((double(hold) + 0.5) * 1000.0 / double(fs)), 0.0f);
                },
                [&](std::size_t pos, int count) {
                    advanceModel(pos + std::size_t(count));
                    ASSERT_EQ(h.candidateCount(), int(model.size()))
                        << fs << " block " << bs << " hold " << hold << " at " << pos + std::size_t(count);
                    mostAtBlockEnd = std::max(mostAtBlockEnd, int(model.size()));
                });
            for (std::size_t t = 0; t < x.size(); ++t)
                ASSERT_EQ(y[0][t], want[t]) << fs << " block " << bs << " sample " << t;
            EXPECT_LE(h.largestCandidateCount(), h.candidateCapacity());
            EXPECT_GE(h.largestCandidateCount(), mostAtBlockEnd);
        }
}

// Runs of one window leave the ring waiting over many blocks; a hold that
// moves, or none, then reads it as the candidates kept sample by sample
// would have left it.
TEST_F(AveragingTest, RingLeftWaitingByShortHoldsIsTheOneSampleBySample)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    testsupport::TestRandom rnd(29);
    std::vector<float> x;
    auto append = [&](int n, auto value) {
        for (int i = 0; i < n; ++i)
            x.push_back(value(i));
    };
    append(900, [](int i) { return 0.9f * std::pow(0.999f, float(i)); });
    append(700, [&](int) { return rnd.bipolar(); });
    append(600, [](int i) { return i % 2 ? -0.0f : 0.4f - float(i) * 6e-4f; });
    append(500, [](int) { return 0.25f; });
    append(900, [&](int i) { return -0.7f * std::pow(0.998f, float(i)) * (1.0f + 0.02f * rnd.bipolar()); });
    for (std::size_t i : {5u, 333u, 1200u, 2222u, 3000u})
        x[i] = nan;
    for (std::size_t i : {40u, 41u, 2700u}) {
        const std::uint32_t bits = (i % 2 ? 0x80000000u : 0u) | std::uint32_t(i);
        std::memcpy(&x[i], &bits, sizeof bits);
    }

    // Holds in samples a block in turn: long stretches of one window, then
    // another window, a long hold, none, and one of the runs' own again.
    const int holds[] = {48, 48, 48, 48, 48, 48, 300, 48, 48, 48, 48, 0, 40, 40, 40, 40, 63, 63, 63, 63, 600, 33, 48};
    for (int bs : {1, 37, 64, 256}) {
        BlockRunner r(48000.0f);
        PeakHold h(&r.env, 20.0f);
        h.setInput(r.input(x));
        std::size_t blockIndex = 0;
        int hold = 0;
        HoldModel model;
        std::vector<float> want(x.size());
        std::size_t modelAt = 0;
        bool waited = false;
        const std::vector<std::vector<float>> y = r.run(
            {&h}, x.size(), bs,
            [&](std::size_t) {
                hold = holds[blockIndex++ % std::size(holds)];
                h.holdTime.setValue(float((double(hold) + 0.5) * 1000.0 / 48000.0), 0.0f);
            },
            [&](std::size_t pos, int count) {
                for (; modelAt < pos + std::size_t(count); ++modelAt)
                    want[modelAt] = model.next(long(modelAt), x[modelAt], hold);
                waited = waited || h.ringWaiting();
            });
        for (std::size_t t = 0; t < x.size(); ++t)
            ASSERT_EQ(std::memcmp(&y[0][t], &want[t], sizeof(float)), 0) << "block " << bs << " sample " << t;
        // The runs of one window left the ring waiting (at one sample a
        // block the hold moves every few samples, before a window has passed).
        if (bs > 1) {
            EXPECT_TRUE(waited) << "block " << bs;
        }
        EXPECT_EQ(h.candidateCount(), int(model.size())) << "block " << bs;
        EXPECT_FALSE(h.ringWaiting());
    }
}

// While the hold time keeps its value, process starts the runs of one window
// without processGeneral's checks. A hold whose hold time comes with other
// bits every block (the same length in samples) makes the checks every
// block: the two match bit for bit, with the same candidates and waiting
// ring, and both the candidates kept sample by sample. Noise, silence,
// falling levels, NaN, infinities, -0 and subnormals; the hold moving away
// and back, none in between, a reset; block sizes whose runs take eight
// samples at a time with a shorter rest, or only the shorter rest (four at
// a time); both control words (denormals read as zero by the maxima under
// the processing one).
TEST_F(AveragingTest, WindowRunsStartedDirectlyMatchTheRunsAfterTheChecks)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    testsupport::TestRandom rnd(91);
    std::vector<float> x;
    auto append = [&](int n, auto value) {
        for (int i = 0; i < n; ++i)
            x.push_back(value(i));
    };
    append(700, [&](int) { return rnd.bipolar(); });
    append(300, [](int) { return 0.0f; });
    append(500, [](int i) { return -0.9f * std::pow(0.997f, float(i)); });
    append(300, [&](int i) { return i % 3 ? 1e-39f : (i % 2 ? -0.0f : std::numeric_limits<float>::denorm_min()); });
    append(900, [&](int) { return rnd.bipolar(); });
    for (std::size_t i : {3u, 64u, 650u, 1999u, 2400u})
        x[i] = nan;
    for (std::size_t i = 2100; i < 2130; ++i)
        x[i] = nan;
    x[800] = inf;
    x[2500] = -inf;

    // Holds in samples, a stretch of 150 samples each.
    const int holds[] = {48, 48, 100, 48, 32, 0, 32, 255, 49, 63, 64, 48};
    struct ControlWord
    {
        unsigned bits;
        bool readsDenormalsAsZero;
    };
    const ControlWord controlWords[] = {{0x1F80u, false}, {0x9FC0u, true}};
    for (const ControlWord& cw : controlWords) {
        testsupport::MxcsrGuard guard;
        _mm_setcsr(cw.bits);
        for (float fs : {44100.0f, 48000.0f})
            for (int bs : {1, 7, 37, 64, 256}) {
                BlockRunner r(fs);
                PeakHold direct(&r.env, 20.0f), checked(&r.env, 20.0f);
                direct.setInput(r.input(x));
                checked.setInput(r.input(x));
                HoldModel model;
                std::vector<float> want(x.size());
                std::size_t modelAt = 0;
                int hold = 0;
                std::size_t blockIndex = 0;
                std::size_t resetAt = x.size();
                const std::vector<std::vector<float>> y = r.run(
                    {&direct, &checked}, x.size(), bs,
                    [&](std::size_t pos) {
                        if (pos >= 1800 && resetAt == x.size()) {
                            direct.reset();
                            checked.reset();
                            model.clear();
                            resetAt = pos;
                        }
                        hold = holds[(pos / 150) % std::size(holds)];
                        // Bits that never come back: every block makes the checks.
                        const double samples = double(hold) + 0.3 + 0.6 * double(blockIndex++) / double(x.size());
                        direct.holdTime.setValue(float((double(hold) + 0.25) * 1000.0 / double(fs)), 0.0f);
                        checked.holdTime.setValue(float(samples * 1000.0 / double(fs)), 0.0f);
                    },
                    [&](std::size_t pos, int count) {
                        for (; modelAt < pos + std::size_t(count); ++modelAt)
                            want[modelAt] = model.next(long(modelAt), x[modelAt], hold);
                        ASSERT_EQ(direct.ringWaiting(), checked.ringWaiting()) << fs << " block " << bs << " at " << pos;
                    });
                for (std::size_t t = 0; t < x.size(); ++t) {
                    ASSERT_EQ(std::memcmp(&y[0][t], &y[1][t], sizeof(float)), 0)
                        << cw.bits << " " << fs << " block " << bs << " sample " << t;
                    const float m = want[t];
                    if (cw.readsDenormalsAsZero)
                        ASSERT_EQ(y[0][t], m) << fs << " block " << bs << " sample " << t;
                    else
                        ASSERT_EQ(std::memcmp(&y[0][t], &m, sizeof m), 0) << fs << " block " << bs << " sample " << t;
                }
                EXPECT_EQ(direct.candidateCount(), checked.candidateCount()) << fs << " block " << bs;
                EXPECT_EQ(direct.largestCandidateCount(), checked.largestCandidateCount()) << fs << " block " << bs;
                EXPECT_GT(direct.directWindowRunCount(), 0) << fs << " block " << bs;
                EXPECT_EQ(checked.directWindowRunCount(), 0) << fs << " block " << bs;
            }
    }
}

// A held input block: every window holds equal values, only the newest of
// which stays a candidate.
TEST_F(AveragingTest, HoldOnAHeldInputKeepsOneCandidate)
{
    for (float fs : sampleRates)
        for (float value : {-0.375f, 0.0f, std::numeric_limits<float>::quiet_NaN()})
            for (int bs : {1, 37, 256}) {
                BlockRunner r(fs);
                testsupport::ConstantSource level(&r.env, value);
                PeakHold h(&r.env, 20.0f);
                h.setInput(&level);
                h.holdTime.setValue(float(48.5 * 1000.0 / double(fs)), 0.0f);
                const float want = std::isnan(value) ? 0.0f : std::fabs(value);
                for (float got : r.run(h, 1000, bs))
                    ASSERT_EQ(got, want) << fs << " " << value << " " << bs;
                EXPECT_EQ(h.candidateCount(), 1);
            }
}

// Oversampled by f, constant holds long enough to be taken in runs of whole
// steps (and one just short of that), holds in and out of step with f, in
// blocks inside steps and of whole steps: each sample's window reaches back
// to the start of the step holding sample t - hold, against that maximum
// worked out sample by sample.
TEST_F(AveragingTest, OversampledLongHoldsMatchTheHoldSampleBySample)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    testsupport::TestRandom rnd(43);
    std::vector<float> x = rnd.whiteNoise(1500);
    auto append = [&](int n, auto value) {
        for (int i = 0; i < n; ++i)
            x.push_back(value(i));
    };
    append(900, [](int i) { return float(i) * 1e-3f; });
    append(1300, [](int i) { return 1.0f - float(i) * 7e-4f; });
    append(700, [](int) { return -0.5f; });
    append(800, [](int i) { return i % 40 == 0 ? 0.75f : (i % 2 ? 0.25f : -0.25f); });
    const std::vector<float> noise = rnd.whiteNoise(1400);
    x.insert(x.end(), noise.begin(), noise.end());
    for (std::size_t i : {6u, 1601u, 2463u, 3402u, 4500u, 6100u})
        x[i] = nan;
    x[2000] = inf;
    x[4701] = -inf;
    for (std::size_t i = 3550; i < 3650; ++i)
        x[i] = nan;
    // Denormals, made from their bits: under the audio thread's control word
    // they read as zero and never become a step's peak.
    x.insert(x.end(), 3000, 0.0f);
    for (std::size_t i : {9u, 10u, 1700u, 3001u, 5002u, 7000u, 7001u, 7002u, 8501u, 9300u}) {
        const std::uint32_t bits = (i % 2 ? 0x80000000u : 0u) | std::uint32_t(i);
        std::memcpy(&x[i], &bits, sizeof bits);
    }
    auto magnitude = [&](long k) { return std::isnan(x[std::size_t(k)]) ? 0.0f : std::fabs(x[std::size_t(k)]); };

    const unsigned controlWords[] = {_mm_getcsr(), 0x9FC0u};
    testsupport::MxcsrGuard guard;
    for (unsigned csr : controlWords)
    for (int f : {2, 3, 4, 8})
        for (int hold : {32 * f - 1, 32 * f, 32 * f + 1, 100 * f + f - 1, 257 * f}) {
            _mm_setcsr(csr);
            std::vector<float> expected(x.size());
            for (std::size_t t = 0; t < x.size(); ++t) {
                const long oldest = long(t) - hold;
                const long from = oldest >= 0 ? oldest / f * f : 0;
                float m = 0.0f;
                for (long k = from; k <= long(t); ++k)
                    m = std::max(m, magnitude(k));
                expected[t] = m;
            }
            for (float fs : sampleRates)
                for (int bs : {1, 37, 256, 37 * f}) {
                    SCOPED_TRACE(testing::Message() << "control word " << csr << ", factor " << f << ", hold " << hold << ", rate " << fs
                                                    << ", block " << bs);
                    wave::Environment base(256, false);
                    base.setSampleRate(fs);
                    wave::SubEnvironment sub(&base);
                    sub.setFactor(f);
                    Samples source(&sub, x);
                    PeakHold h(&sub, 20.0f);
                    h.reset();
                    h.setInput(&source);
                    // Just above the hold's length in samples, so it floors to it.
                    h.holdTime.setValue(float((double(hold) + 0.5) * 1000.0 / (double(fs) * f)), 0.0f);
                    std::vector<float> y(x.size());
                    for (std::size_t pos = 0; pos < x.size();) {
                        const int n = int(std::min<std::size_t>(std::size_t(bs), x.size() - pos));
                        base.advanceFrame();
                        const wave::Block* b = h.pull(n);
                        std::copy(b->data(), b->data() + n, y.begin() + long(pos));
                        base.processBlock(std::max(n / f, 1), 0);
                        pos += std::size_t(n);
                    }
                    for (std::size_t t = 0; t < x.size(); ++t)
                        ASSERT_EQ(std::memcmp(&y[t], &expected[t], sizeof(float)), 0)
                            << t << ": " << y[t] << " " << expected[t];
                    EXPECT_LE(h.largestCandidateCount(), h.candidateCapacity());
                }
        }
}

// Oversampled long holds on falling levels (a candidate every step, which
// steps of four lay out per step) and noise, with the hold moving between
// blocks: outputs and candidates as the steps give them sample by sample,
// under the default control word and the audio thread's.
TEST_F(AveragingTest, OversampledHoldsMovingOnFallingLevelsMatchTheStepsSampleBySample)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    testsupport::TestRandom rnd(91);
    std::vector<float> x;
    auto append = [&](int n, auto value) {
        for (int i = 0; i < n; ++i)
            x.push_back(value(i));
    };
    append(1500, [](int i) { return 0.9f * std::pow(0.9995f, float(i)); });
    append(600, [&](int) { return rnd.bipolar(); });
    append(1200, [&](int i) { return -0.8f * std::pow(0.999f, float(i)) * (1.0f + 0.01f * rnd.bipolar()); });
    append(400, [](int i) { return float(i) * 2e-3f; });
    append(500, [](int) { return 0.3f; });
    append(900, [](int i) { return i % 2 ? -0.0f : 0.5f - float(i) * 5e-4f; });
    append(1000, [](int i) { return 1.0f - float(i) * 9e-4f; });
    for (std::size_t i : {3u, 900u, 1777u, 2600u, 4000u, 5200u})
        x[i] = nan;
    x[1000] = inf;
    x[3400] = -inf;
    for (std::size_t i : {20u, 21u, 1601u, 2222u, 4403u, 6000u}) {
        const std::uint32_t bits = (i % 2 ? 0x80000000u : 0u) | std::uint32_t(i);
        std::memcpy(&x[i], &bits, sizeof bits);
    }

    long fourStepRuns = 0;
    const unsigned controlWords[] = {_mm_getcsr(), 0x9FC0u};
    testsupport::MxcsrGuard guard;
    for (unsigned csr : controlWords)
    for (int f : {2, 4, 8})
        for (int bs : {1, 37, 256, 37 * f}) {
            _mm_setcsr(csr);
            // Holds in samples, one a block in turn; 0 and short ones run other paths between.
            const int holds[] = {48 * f, 48 * f, 33 * f + 1, 100 * f, 0, 64 * f - 1, 64 * f, 40 * f, 200 * f, 7, 50 * f + 2, 48 * f};
            wave::Environment base(256, false);
            base.setSampleRate(48000.0f);
            wave::SubEnvironment sub(&base);
            sub.setFactor(f);
            Samples source(&sub, x);
            PeakHold h(&sub, 20.0f);
            h.reset();
            h.setInput(&source);
            // Candidates of whole steps: step, peak; strictly descending.
            std::deque<std::pair<long, float>> model;
            float stepPeak = 0.0f;
            int fill = 0;
            long stepAt = 0;
            std::size_t block = 0;
            for (std::size_t pos = 0; pos < x.size(); ++block) {
                const int n = int(std::min<std::size_t>(std::size_t(bs), x.size() - pos));
                const int hold = holds[block % std::size(holds)];
                h.holdTime.setValue(float((double(hold) + 0.5) * 1000.0 / (48000.0 * f)), 0.0f);
                base.advanceFrame();
                const wave::Block* b = h.pull(n);
                for (int i = 0; i < n; ++i) {
                    const long t = long(pos) + i;
                    const float a = std::fabs(x[std::size_t(t)]);
                    stepPeak = std::max(stepPeak, std::isnan(a) ? 0.0f : a);
                    const long oldest = t - hold;
                    const long from = oldest >= 0 ? oldest / f : -1;
                    while (!model.empty() && model.front().first < from)
                        model.pop_front();
                    const float want = model.empty() ? stepPeak : std::max(model.front().second, stepPeak);
                    ASSERT_EQ(std::memcmp(&b->data()[i], &want, sizeof want), 0)
                        << "control word " << csr << " factor " << f << " block " << bs << " sample " << t;
                    if (++fill == f) {
                        while (!model.empty() && model.back().second <= stepPeak)
                            model.pop_back();
                        model.emplace_back(stepAt++, stepPeak);
                        fill = 0;
                        stepPeak = 0.0f;
                    }
                }
                // Without hold only the newest step stays, as the step paths keep it.
                if (hold >= 32 * f) {
                    ASSERT_EQ(h.candidateCount(), int(model.size())) << "factor " << f << " block " << bs << " at " << pos;
                }
                base.processBlock(std::max(n / f, 1), 0);
                pos += std::size_t(n);
            }
            EXPECT_LE(h.largestCandidateCount(), h.candidateCapacity());
            fourStepRuns += h.fourStepRunCount();
        }
    // Steps of four took the one-pass form.
    EXPECT_GT(fourStepRuns, 0);
}

TEST_F(AveragingTest, NormalizerSilenceAndDivision)
{
    BlockRunner r(48000.0f);
    NormalizerStub n(&r.env);
    std::vector<float> zero(16, 0.0f), y(64);
    n.outputType.set(NormalizerStub::inverseEnvelope);
    n.process(zero.data(), y.data(), 16, true);
    EXPECT_TRUE(n.silent);
    EXPECT_FLOAT_EQ(y[5], 40.0f);
    n.outputType.set(NormalizerStub::normalizedSignal);
    n.process(zero.data(), y.data(), 16, true);
    EXPECT_FLOAT_EQ(y[0], -180.0f);

    // Instant attack, very slow release: a constant 0.5 normalises to unity.
    n.outputDb.set(false);
    std::vector<float> half(64, 0.5f);
    n.process(half.data(), y.data(), 64, true);
    EXPECT_FALSE(n.silent);
    EXPECT_NEAR(y[63], 1.0, 1e-6);

    // The secondary state takes over once the transition has run.
    n.secondary.state = 0.25;
    n.transitionSamples = 100;
    n.process(half.data(), y.data(), 64, true);
    EXPECT_EQ(n.transitionSamples, 36);
    n.process(half.data(), y.data(), 64, true);
    EXPECT_EQ(n.transitionSamples, 0);
    EXPECT_NEAR(n.main.state, 0.5, 1e-6); // secondary attacked to 0.5 too
}

// A hold that shortens from sample to sample: the maximum over each
// sample's own window.
TEST_F(AveragingTest, PeakHoldShorteningHoldMatchesNaiveMaximum)
{
    for (float fs : sampleRates)
        for (int bs : blockSizes) {
            BlockRunner r(fs);
            testsupport::TestRandom rnd(13);
            const std::vector<float> x = rnd.whiteNoise(4000);
            std::vector<float> hold(x.size());
            for (std::size_t i = 0; i < hold.size(); ++i)
                hold[i] = 5.0f - 5.0f * float(i) / float(hold.size());
            PeakHold h(&r.env, 5.0f);
            h.holdTime.connect(r.input(hold));
            h.setInput(r.input(x));
            const std::vector<float> y = r.run(h, x.size(), bs);
            for (std::size_t t = 0; t < x.size(); ++t) {
                const long n = long(std::floor(double(fs) * 0.001 * double(hold[t])));
                float m = 0.0f;
                for (long k = std::max(0L, long(t) - n); k <= long(t); ++k)
                    m = std::max(m, std::fabs(x[std::size_t(k)]));
                ASSERT_EQ(y[t], m) << fs << " " << bs << " " << t;
            }
        }
}

// Drives a normaliser block by block, as its owner does inside a frame.
std::vector<float> runNormalizer(BlockRunner& r, NormalizerStub& n, const std::vector<float>& x, int bs,
                                 bool silenceTest, bool inPlace = false)
{
    std::vector<float> y = x;
    for (std::size_t pos = 0; pos < x.size(); pos += std::size_t(bs)) {
        const int count = int(std::min<std::size_t>(std::size_t(bs), x.size() - pos));
        r.env.advanceFrame();
        n.process(inPlace ? y.data() + pos : x.data() + pos, y.data() + pos, count, silenceTest);
        r.env.processBlock(count, 0);
    }
    return y;
}

// Bursts of noise at different levels, with quiet stretches below the floor.
std::vector<float> bursts(std::size_t length)
{
    testsupport::TestRandom rnd(41);
    std::vector<float> x = rnd.whiteNoise(length);
    for (std::size_t i = 0; i < length; ++i)
        x[i] *= std::array<float, 4>{0.8f, 0.05f, 0.002f, 0.3f}[(i / 1500) % 4];
    return x;
}

// The envelope, the floor, both output types and the dB conversion against a
// direct computation in double.
TEST_F(AveragingTest, NormalizerMatchesDirectEnvelopeAtRatesAndBlockSizes)
{
    const std::vector<float> x = bursts(9000);
    for (float fs : sampleRates)
        for (int bs : blockSizes)
            for (auto type : {NormalizerStub::normalizedSignal, NormalizerStub::inverseEnvelope})
                for (bool db : {false, true}) {
                    SCOPED_TRACE(testing::Message() << fs << " Hz, block " << bs << ", type " << type << ", dB " << db);
                    BlockRunner r(fs);
                    NormalizerStub n(&r.env);
                    n.outputType.set(type);
                    n.outputDb.set(db);
                    n.main.attackTime.setValue(0.002f, 0.0f);
                    n.main.releaseTime.setValue(0.05f, 0.0f);
                    const std::vector<float> y = runNormalizer(r, n, x, bs, false);

                    const double attack = 1.0 - std::exp(-std::log(10.0) / (0.002 * fs));
                    const double release = 1.0 - std::exp(-std::log(10.0) / (0.05 * fs));
                    double e = 0.0;
                    for (std::size_t i = 0; i < x.size(); ++i) {
                        const double a = std::fabs(double(x[i]));
                        e += (a - e) * (a > e ? attack : release);
                        const double g = (type == NormalizerStub::inverseEnvelope ? 1.0 : double(x[i])) / std::max(e, 0.01);
                        if (db)
                            ASSERT_NEAR(y[i], std::max(20.0 * std::log10(std::max(std::fabs(g), 1e-10)), -180.0), 1e-4) << i;
                        else
                            ASSERT_NEAR(y[i], g, 2e-6 * std::fabs(g) + 1e-12) << i;
                    }
                    EXPECT_NEAR(n.main.state, e, 1e-7); // the bus holds the times as float
                    EXPECT_FALSE(n.silent);
                }
}

TEST_F(AveragingTest, NormalizerInPlaceAndWithoutAllocation)
{
    const std::vector<float> x = bursts(3000);
    for (int bs : blockSizes)
        for (auto type : {NormalizerStub::normalizedSignal, NormalizerStub::inverseEnvelope}) {
            BlockRunner r1(48000.0f), r2(48000.0f);
            NormalizerStub a(&r1.env), b(&r2.env);
            for (NormalizerStub* n : {&a, &b}) {
                n->outputType.set(type);
                n->main.attackTime.setValue(0.001f, 0.0f);
                n->main.releaseTime.setValue(0.1f, 0.0f);
            }
            const std::vector<float> separate = runNormalizer(r1, a, x, bs, true);
            std::vector<float> y = x;
            testsupport::AllocationCounter counter;
            for (std::size_t pos = 0; pos < x.size(); pos += std::size_t(bs)) {
                const int count = int(std::min<std::size_t>(std::size_t(bs), x.size() - pos));
                r2.env.advanceFrame();
                b.process(y.data() + pos, y.data() + pos, count, true);
                r2.env.processBlock(count, 0);
            }
            EXPECT_EQ(counter.count(), 0u);
            EXPECT_EQ(y, separate) << bs;
        }
}

// The secondary envelope runs on the same input while the transition lasts;
// at the end of the block in which it runs out its state becomes the main one.
TEST_F(AveragingTest, NormalizerTransitionHandsOverAtRatesAndBlockSizes)
{
    for (float fs : sampleRates)
        for (int bs : blockSizes) {
            BlockRunner r(fs);
            NormalizerStub n(&r.env);
            n.outputDb.set(false);
            n.secondary.attackTime.setValue(0.01f, 0.0f);
            n.secondary.releaseTime.setValue(0.01f, 0.0f);
            n.secondary.state = 0.0;
            n.transitionSamples = 300;
            const std::vector<float> x(1200, 0.5f);
            int processed = 0;
            bool handedOver = false;
            for (std::size_t pos = 0; pos < x.size(); pos += std::size_t(bs)) {
                const int count = int(std::min<std::size_t>(std::size_t(bs), x.size() - pos));
                std::vector<float> y(static_cast<std::size_t>(count));
                r.env.advanceFrame();
                n.process(x.data() + pos, y.data(), count, false);
                r.env.processBlock(count, 0);
                processed += count;
                if (!handedOver && processed >= 300) {
                    handedOver = true;
                    // The secondary followed 0.5 from 0 over every sample processed so far.
                    const double c = 1.0 - std::exp(-std::log(10.0) / (0.01 * fs));
                    const double expected = 0.5 * (1.0 - std::pow(1.0 - c, processed));
                    EXPECT_EQ(n.transitionSamples, 0);
                    EXPECT_NEAR(n.main.state, expected, 1e-7) << fs << " " << bs;
                    EXPECT_EQ(n.main.state, double(float(n.secondary.state)));
                } else if (!handedOver) {
                    EXPECT_EQ(n.transitionSamples, 300 - processed);
                }
            }
        }
}

} // namespace

// The first read alone for whole rings (48 kHz, 20 ms: a ring of 962, blocks
// of 481) brings the write positions back in line with different histories:
// the pair must not take that for a shared state.
TEST_F(AveragingTest, SeriesPairFirstReadAloneForWholeRingsHandsOverItsState)
{
    using S = SeriesStep;
    const int bs = 481;
    const std::vector<SeriesStep> steps = {{4 * bs, S::resetSecond},
                                           {6 * bs, S::readFirstAlone},
                                           {8 * bs, S::readPair},
                                           {8 * bs, S::windowFirst, 11.0f, 0.0f},
                                           {9 * bs, S::windowSecond, 11.0f, 0.0f}};
    const std::vector<float> x = testsupport::noise(std::size_t(bs) * 14, 1.0f, 77);
    bool shared = false;
    const auto want = renderSeries(x, 48000.0f, bs, steps, false, nullptr);
    const auto got = renderSeries(x, 48000.0f, bs, steps, true, &shared);
    EXPECT_TRUE(shared);
    EXPECT_EQ(std::memcmp(got[1].data(), want[1].data(), x.size() * sizeof(float)), 0);
}

// A window set while the second is disabled jumps when it is enabled again,
// as it does unpaired.
TEST_F(AveragingTest, SeriesPairSecondDisabledLeavesItsWindowUnread)
{
    using S = SeriesStep;
    const std::vector<float> x = testsupport::noise(60 * 256, 1.0f, 77);
    for (int bs : {7, 256}) {
        const std::vector<SeriesStep> steps = {{std::size_t(2 * bs), S::disableSecond},
                                               {std::size_t(5 * bs), S::windowSecond, 3.0f},
                                               {std::size_t(8 * 256 / bs * bs), S::enableSecond}};
        const auto want = renderSeries(x, 48000.0f, bs, steps, false, nullptr);
        const auto got = renderSeries(x, 48000.0f, bs, steps, true, nullptr);
        EXPECT_EQ(std::memcmp(got[1].data(), want[1].data(), x.size() * sizeof(float)), 0) << bs;
    }
}

// A linked pair of holds, the second copying the first's run (or handed its
// block) where it reads the same samples and hold from the same state, gives
// bit for bit what two holds of their own give: through hold times set and
// ramped on both sides or on one, inputs that differ and then match again,
// resets of both or of one, and a pair unlinked and linked again; oversampled
// too, and with denormals read as zero.
TEST_F(AveragingTest, LinkedPeakHoldsMatchHoldsOfTheirOwn)
{
    enum Action
    {
        setHold, // both sides (side 0) or one side
        resetHold,
        unlink,
        relink,
    };
    struct Event
    {
        int at; // base-rate sample
        Action action;
        int side; // 0: both, 1 or 2: that one
        float ms;
        float rampMs;
    };
    const Event events[] = {
        {0, setHold, 0, 10.0f, 0.0f},     {2600, setHold, 0, 3.0f, 0.0f},   {3300, setHold, 2, 2.0f, 0.0f},
        {3800, setHold, 2, 3.0f, 0.0f},   {4200, resetHold, 0, 0.0f, 0.0f}, {4700, resetHold, 1, 0.0f, 0.0f},
        {5000, resetHold, 0, 0.0f, 0.0f}, {5200, setHold, 0, 0.5f, 2.0f},   {5500, setHold, 0, 10.0f, 0.0f},
        {5800, unlink, 0, 0.0f, 0.0f},    {6100, relink, 0, 0.0f, 0.0f},    {6600, setHold, 0, 0.0f, 0.0f},
        {7000, setHold, 0, 10.0f, 0.0f},
    };
    const int length = 8000;
    for (unsigned controlWord : {0x1F80u, 0x9FC0u})
        for (int f : {1, 4})
            for (bool handOn : {false, true})
                for (int bs : {1, 7, 37, 256}) {
                    SCOPED_TRACE(testing::Message()
                                 << controlWord << " x" << f << " hand-on " << handOn << " block " << bs);
                    testsupport::MxcsrGuard guard;
                    _mm_setcsr(controlWord);
                    wave::Environment base(256, false);
                    base.setSampleRate(48000.0f);
                    wave::SubEnvironment sub(&base);
                    sub.setFactor(f);
                    wave::Environment* env = f == 1 ? &base : static_cast<wave::Environment*>(&sub);
                    testsupport::TestRandom rnd(37);
                    std::vector<float> a = rnd.whiteNoise(std::size_t(length * f));
                    for (std::size_t k = 0; k < std::size_t(1200 * f); k += 89)
                        a[k] = std::fabs(a[k]) * 1e-39f; // denormal
                    a[std::size_t(401 * f)] = std::numeric_limits<float>::quiet_NaN();
                    // A falling stretch keeps many candidates.
                    for (int k = 900 * f; k < 1300 * f; ++k)
                        a[std::size_t(k)] = 2.0f - float(k) * 1e-4f;
                    std::vector<float> b = a;
                    for (int k = 1500 * f; k < 2100 * f; ++k)
                        b[std::size_t(k)] *= 0.5f;
                    Samples sourceA(env, a), sourceB(env, b), ownSourceA(env, a), ownSourceB(env, b);
                    PeakHold first(env, 10.0f), second(env, 10.0f), ownFirst(env, 10.0f), ownSecond(env, 10.0f);
                    PeakHold* const sides[2][2] = {{&first, &ownFirst}, {&second, &ownSecond}};
                    for (PeakHold* h : {&first, &second, &ownFirst, &ownSecond})
                        h->reset();
                    first.setInput(&sourceA);
                    second.setInput(&sourceB);
                    ownFirst.setInput(&ownSourceA);
                    ownSecond.setInput(&ownSourceB);
                    first.link(&second);
                    first.handsOnPartnerBlock = handOn;
                    second.handsOnPartnerBlock = handOn;
                    std::size_t next = 0;
                    for (int pos = 0; pos < length * f;) {
                        const int n = std::min(bs, length * f - pos);
                        for (; next < std::size(events) && events[next].at * f <= pos; ++next) {
                            const Event& e = events[next];
                            for (int s = 0; s < 2; ++s) {
                                if (e.side != 0 && e.side != s + 1)
                                    continue;
                                for (PeakHold* h : sides[s]) {
                                    if (e.action == setHold)
                                        h->holdTime.setValue(e.ms, e.rampMs);
                                    else if (e.action == resetHold)
                                        h->reset();
                                }
                            }
                            if (e.action == unlink)
                                second.link(nullptr);
                            else if (e.action == relink)
                                second.link(&first);
                        }
                        base.advanceFrame();
                        for (PeakHold* const* side : sides) {
                            const wave::Block* y = side[0]->pull(n);
                            const wave::Block* own = side[1]->pull(n);
                            ASSERT_EQ(std::memcmp(y->data(), own->data(), sizeof(float) * std::size_t(n)), 0)
                                << "side " << (side == sides[0] ? 1 : 2) << " at " << pos;
                        }
                        base.processBlock(std::max(n / f, 1), 0);
                        pos += n;
                    }
                    EXPECT_EQ(first.candidateCount(), ownFirst.candidateCount());
                    EXPECT_EQ(second.candidateCount(), ownSecond.candidateCount());
                    EXPECT_EQ(first.largestCandidateCount(), ownFirst.largestCandidateCount());
                    EXPECT_EQ(second.largestCandidateCount(), ownSecond.largestCandidateCount());
                    // The second copied where it could: a third of the frames at least.
                    EXPECT_GE(second.copiedBlockCount() * 3, length * f / bs);
                    EXPECT_EQ(first.copiedBlockCount(), 0);
                }
}
