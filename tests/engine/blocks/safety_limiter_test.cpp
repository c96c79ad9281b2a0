// The audition safety limiter: unity below the threshold, the attack, hold and
// release of its gain after an overshoot against an independent computation,
// and a gain that stays within 0 .. 1 whatever arrives.
#include "engine/blocks/safety_limiter.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

namespace {

using testsupport::BlockRunner;

// The limiter's output is a gain, not the limited signal, and it is checked against a plain
// double-precision computation. referenceGain turns each sample into a reduction, slidingMaximum
// holds it, and a one-pole smoother with separate attack and release gives the gain. Times carries
// the settings, which must match those of the limiter under test. The other tests pin down exact
// unity, single points of the curve, the reach of the properties, the range on extreme input and
// the absence of allocation.
constexpr double ln10 = 2.302585092994046;

struct Times
{
    // Milliseconds, and decibels for the threshold. The overshoot test changes only the release,
    // so the other defaults must equal the limiter's own. The order matters as well, because one
    // test fills the struct by position.
    double attackMs = 1, holdMs = 50, releaseMs = 250, threshold = -1;
};

// Maximum of v over the current sample and the `span` samples before it.
std::vector<double> slidingMaximum(const std::vector<double>& v, int span)
{
    std::vector<double> out(v.size());
    std::deque<std::size_t> candidates; // values falling from the front
    for (std::size_t i = 0; i < v.size(); ++i) {
        // An older value no larger than the new one can no longer be the maximum, since it also
        // leaves the window sooner. With span 1, the values 3, 1, 2 give 3, 3, 2: the 2 removes
        // the 1, then the 3 falls out of the window.
        while (!candidates.empty() && v[candidates.back()] <= v[i])
            candidates.pop_back();
        candidates.push_back(i);
        // The index just pushed lies inside the window, so this stops before the deque is empty.
        while (candidates.front() + std::size_t(span) < i)
            candidates.pop_front();
        out[i] = v[candidates.front()];
    }
    return out;
}

// The limiter's gain written out: reduction beyond the threshold as
// 1 - 10^(-r/20), held over the hold time, smoothed one-pole, subtracted from 1.
std::vector<double> referenceGain(const std::vector<float>& x, double fs, const Times& t)
{
    // After n steps a tenth of the distance is left, so a time means 90 % of the way. 1 ms at 48
    // kHz gives n = 48 and a coefficient of about 0.0468. A time of zero gives 1, a jump in one
    // step, and avoids the division by zero.
    auto coefficient = [fs](double ms) {
        const double n = ms * 0.001 * fs;
        return n <= 1.1920929e-7 ? 1.0 : 1.0 - std::exp(-ln10 / n);
    };
    const double ka = coefficient(t.attackMs), kr = coefficient(t.releaseMs);
    // 50 ms at 48 kHz are 2400 samples before the current one, so a peak counts in 2401 outputs.
    const int hold = int(std::floor(fs * 0.001 * t.holdMs));
    std::vector<double> d(x.size()), g(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double m = std::fabs(double(x[i]));
        // Digital silence has no logarithm; it gets a level far below any threshold used here.
        const double level = m > 1e-10 ? 20.0 * std::log10(m) : -180.0;
        const double r = std::max(level - t.threshold, 0.0);
        // A level of 11 dB against -1 dB is 12 dB over: 1 - 10^(-0.6) = 0.7488, a gain of 0.2512
        // once fully reached.
        d[i] = 1.0 - std::pow(10.0, -r / 20.0);
    }
    const std::vector<double> held = slidingMaximum(d, hold);
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double h = held[i];
        // The coefficient is chosen by the direction of the held reduction: rising takes the
        // attack, falling the release.
        s += (h - s) * (h > s ? ka : kr);
        g[i] = 1.0 - s;
    }
    return g;
}

TEST(SafetyLimiter, BelowTheThresholdTheGainIsExactlyOne)
{
    testsupport::MxcsrGuard guard;
    for (float fs : testsupport::testSampleRates)
        for (int bs : {1, 7, 256}) {
            BlockRunner r(fs);
            SafetyLimiter limiter(&r.env);
            // Peaks up to 0.89, just below -1 dBFS (0.8913).
            std::vector<float> x = testsupport::noise(4000, 0.89f, 3);
            for (float& v : x)
                v = std::fabs(v);
            limiter.setInput(r.input(x));
            const auto y = r.run(limiter, x.size(), bs);
            // Exact equality: below the threshold not even a rounding error may touch the gain.
            for (float v : y)
                ASSERT_EQ(v, 1.0f) << fs << " " << bs;
        }
}

TEST(SafetyLimiter, OvershootAttacksHoldsAndReleases)
{
    testsupport::MxcsrGuard guard;
    for (float fs : testsupport::testSampleRates)
        for (int bs : {1, 7, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << bs);
            BlockRunner r(fs);
            SafetyLimiter limiter(&r.env);
            limiter.releaseTime = 500.0f; // as the product sets it
            const std::size_t n = std::size_t(fs * 0.8);
            std::vector<float> x(n, 0.0f);
            // Two samples 12 dB over the threshold, and later a longer burst.
            x[100] = float(std::pow(10.0, 11.0 / 20.0));
            // 0.5 is about -6 dBFS and under the threshold, so sample 100 alone asks for
            // reduction. The attack lasts longer than that one sample and gets to the target only
            // because the hold keeps the reduction up.
            x[101] = 0.5f;
            limiter.setInput(r.input(x));
            const auto y = r.run(limiter, n, bs);

            Times t;
            t.releaseMs = 500;
            const std::vector<double> want = referenceGain(x, fs, t);
            double worst = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                worst = std::max(worst, std::fabs(double(y[i]) - want[i]));
                ASSERT_GE(y[i], 0.0f);
                ASSERT_LE(y[i], 1.0f);
            }
            EXPECT_LT(worst, 1e-4); // the smoother's coefficients come from a fast exponential

            const double target = std::pow(10.0, -12.0 / 20.0); // 0.2512
            // The gain does not move ahead of the overshoot.
            EXPECT_EQ(y[99], 1.0f);
            // 90 % of the way down after 1 ms.
            const std::size_t attackEnd = 100 + std::size_t(std::floor(fs * 0.001)) - 1;
            EXPECT_NEAR(y[attackEnd], 1.0 - 0.9 * (1.0 - target), 0.01);
            // Held: near the target until 50 ms after the overshoot.
            const std::size_t holdEnd = 100 + std::size_t(std::floor(fs * 0.05));
            EXPECT_NEAR(y[holdEnd], target, 1e-3);
            EXPECT_LT(y[holdEnd], y[holdEnd + 1]);
            // Released over 500 ms: 90 % of the way back up.
            const std::size_t releaseEnd = holdEnd + std::size_t(fs * 0.5);
            EXPECT_NEAR(y[releaseEnd], 1.0 - 0.1 * (1.0 - target), 2e-3);
        }
}

TEST(SafetyLimiter, PropertiesDriveTheInnerBlocks)
{
    testsupport::MxcsrGuard guard;
    const float fs = 48000.0f;
    BlockRunner r(fs);
    SafetyLimiter limiter(&r.env);
    EXPECT_EQ(limiter.releaseTime.get(), 250.0f);
    limiter.attackTime = 3.0f;
    limiter.holdTime = 20.0f;
    limiter.releaseTime = 100.0f;
    limiter.threshold = -6.0f;
    // The capacitor takes seconds while the limiter's property is in milliseconds; the hold time
    // below stays in milliseconds. No frame has run yet, so the values must arrive on assignment.
    EXPECT_FLOAT_EQ(limiter.capacitor().attackTime.parameter().target(), 0.003f);
    EXPECT_FLOAT_EQ(limiter.capacitor().releaseTime.parameter().target(), 0.1f);
    EXPECT_EQ(limiter.peakHold().holdTime.parameter().target(), 20.0f);
    EXPECT_EQ(limiter.detector().threshold.parameter().target(), -6.0f);
    EXPECT_EQ(limiter.detector().ratio.parameter().target(), 100.0f);

    std::vector<float> x = testsupport::noise(9600, 1.0f, 17);
    // Peaks up to 1.5 lie about 9.5 dB over the -6 dB threshold, while the smaller samples fall
    // below it, so attack, hold and release keep alternating.
    for (float& v : x)
        v = std::fabs(v) * 1.5f;
    limiter.setInput(r.input(x));
    const auto y = r.run(limiter, x.size(), 64);
    Times t{3, 20, 100, -6};
    const auto want = referenceGain(x, fs, t);
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, std::fabs(double(y[i]) - want[i]));
    EXPECT_LT(worst, 2e-6);
}

TEST(SafetyLimiter, GainStaysWithinZeroAndOne)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(44100.0f);
    SafetyLimiter limiter(&r.env);
    limiter.attackTime = 0.0f;
    std::vector<float> x = testsupport::noise(20000, 1e6f, 23);
    x[10] = std::numeric_limits<float>::infinity();
    x[500] = std::numeric_limits<float>::quiet_NaN();
    x[501] = -std::numeric_limits<float>::infinity();
    x[502] = std::numeric_limits<float>::max();
    std::fill(x.begin() + 15000, x.end(), 0.0f);
    limiter.setInput(r.input(x));
    const auto y = r.run(limiter, x.size(), 7);
    // Both comparisons are false for NaN, so a NaN left in the smoother by the samples above would
    // fail here too.
    for (float v : y) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }
    // The 5000 quiet samples are 113 ms: 50 ms of hold, then 63 ms of the 250 ms release. From
    // full reduction that leaves 10^(-0.254) = 0.56 of it, a gain of about 0.44.
    EXPECT_GT(y.back(), 0.4f); // recovering once the input is quiet
}

TEST(SafetyLimiter, ProcessingAllocatesNothing)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(48000.0f);
    SafetyLimiter limiter(&r.env);
    const std::vector<float> x = testsupport::noise(48000, 2.0f, 5);
    limiter.setInput(r.input(x));
    const std::vector<wave::Producer*> outputs = {&limiter};
    std::size_t pos = 0;
    for (; pos < 4096; pos += 256)
        r.frame(outputs, pos, 256);
    testsupport::AllocationCounter counter;
    for (; pos + 7 <= x.size(); pos += 7) {
        // True for one step in each 7000 samples, as pos moves by 7. The threshold then swaps
        // between -1 and -6, so changing a property is covered by the count too.
        if (pos % 7000 < 7)
            limiter.threshold = limiter.threshold.get() < -3.0f ? -1.0f : -6.0f;
        r.frame(outputs, pos, 7);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
