// Moving mean square: the 0 ms window, windows against a brute-force sum at
// several rates and block sizes, restarts on window and gain changes, and
// the line sized for the longest window after a rate change.
#include "dsp/shapers/rms_filter.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using testsupport::BlockRunner;

// Brute-force window sums; restart[t] marks samples where the window starts afresh.
std::vector<double> reference(const std::vector<float>& x, double fs, double windowMs, double gain, bool root,
                              std::size_t restartAt = 0, double laterWindowMs = -1)
{
    std::vector<double> y(x.size());
    // Before a restart this stays 0, so the window opens at the first sample. After one, samples
    // older than restartAt no longer count, even where the window would reach back to them.
    std::size_t start = 0;
    for (std::size_t t = 0; t < x.size(); ++t) {
        double w = windowMs;
        // A negative laterWindowMs, the default, switches the restart off.
        if (laterWindowMs >= 0 && t >= restartAt) {
            w = laterWindowMs;
            start = restartAt;
        }
        // A window holds its own sample plus the whole sample periods that fit in w: 10 ms at 48
        // kHz gives 481, and 0 ms gives 1.
        const auto n = std::size_t(1 + std::floor(w * fs / 1000.0));
        double v;
        // With one sample in the window the root form is the scaled input with its sign kept,
        // where a true square root would lose it.
        if (n < 2) {
            v = root ? gain * x[t] : double(x[t]) * x[t] * gain * gain;
        } else {
            double s = 0;
            // Testing t + 1 >= n first keeps the unsigned subtraction from wrapping during the
            // first n - 1 samples.
            for (std::size_t k = (t + 1 >= n ? t + 1 - n : 0); k <= t; ++k)
                if (k >= start)
                    s += double(x[k]) * x[k];
            // The divisor is n even while the window is still filling, so the mean climbs from
            // near zero after a start or restart.
            v = gain * gain * s / double(n);
            if (root)
                v = std::sqrt(v);
        }
        y[t] = v;
    }
    return y;
}

double worstRelative(const std::vector<float>& y, const std::vector<double>& want)
{
    // The 1e-3 floor on the divisor keeps near-zero expectations from blowing up the ratio: where
    // 0 is wanted, an error of 1e-7 counts as 1e-4.
    double worst = 0;
    for (std::size_t i = 0; i < y.size(); ++i)
        worst = std::max(worst, std::fabs(y[i] - want[i]) / std::max(1e-3, std::fabs(want[i])));
    return worst;
}

// googletest builds a new fixture object for each test, so the guard is set up before each body
// and released after it.
class RMSFilterTest : public ::testing::Test
{
    testsupport::MxcsrGuard guard;
};

} // namespace

// The window time is left at its default here, which must act as a window of one sample. The root
// form must keep the sign of x, while the mean square form squares both input and gain.
TEST_F(RMSFilterTest, ZeroWindowPassesTheScaledInput)
{
    const auto x = testsupport::noise(100);
    for (bool root : {true, false}) {
        BlockRunner r(48000.0f);
        RMSFilter f(&r.env, 400.0f);
        f.gain = 0.5f;
        f.domain = root ? RMSFilter::rootMeanSquare : RMSFilter::meanSquare;
        f.setInput(r.input(x));
        const auto y = r.run(f, x.size(), 7);
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_FLOAT_EQ(y[i], root ? 0.5f * x[i] : x[i] * x[i] * 0.25f) << i;
        EXPECT_EQ(f.windowLength(), 1);
    }
}

TEST_F(RMSFilterTest, WindowsMatchABruteForceSum)
{
    // One reference serves every block size, so a result that depends on where blocks begin would
    // show up as an error for some of them.
    const auto x = testsupport::noise(3000, 0.8f);
    for (float rate : testsupport::testSampleRates) {
        for (double windowMs : {0.5, 10.0}) {
            for (bool root : {false, true}) {
                const auto want = reference(x, rate, windowMs, 1.5, root);
                for (int block : testsupport::testBlockSizes) {
                    BlockRunner r(rate);
                    RMSFilter f(&r.env, 20.0f);
                    f.gain = 1.5f;
                    f.domain = root ? RMSFilter::rootMeanSquare : RMSFilter::meanSquare;
                    f.windowTime.setValue(float(windowMs), 0);
                    f.setInput(r.input(x));
                    const auto y = r.run(f, x.size(), block);
                    EXPECT_LT(worstRelative(y, want), 1e-4)
                        << rate << " " << windowMs << " root " << root << " block " << block;
                }
            }
        }
    }
}

// Stretches of zeros longer than the window skip the running sum; the bits
// must stay those of the running sum taken sample by sample, also where zeros
// come from squares too small for a float and from negative zeros.
TEST_F(RMSFilterTest, SilentStretchesKeepTheRunningSumsBits)
{
    // Noise fills 100 to 999 and 2600 to 2899. The gaps after them, 1600 and 2100 samples, are
    // longer than the 481-sample window, so the noise leaves it completely before the next sound
    // arrives.
    std::vector<float> x(6000, 0.0f);
    const auto a = testsupport::noise(900, 0.8f, 7);
    const auto b = testsupport::noise(300, 0.8f, 9);
    std::copy(a.begin(), a.end(), x.begin() + 100);
    std::copy(b.begin(), b.end(), x.begin() + 2600);
    // The square, 1e-60, lies below the smallest float and becomes 0, though the samples
    // themselves are not zero.
    std::fill(x.begin() + 1500, x.begin() + 1700, 1e-30f);
    std::fill(x.begin() + 4000, x.begin() + 4100, -0.0f);
    // A lone sample after a long silence: its square, 0.25, enters the sum here and leaves it 481
    // samples later.
    x[5000] = 0.5f;
    for (bool root : {false, true}) {
        for (int block : testsupport::testBlockSizes) {
            const float rate = 48000.0f;
            BlockRunner r(rate);
            RMSFilter f(&r.env, 20.0f);
            f.gain = 1.5f;
            f.domain = root ? RMSFilter::rootMeanSquare : RMSFilter::meanSquare;
            f.windowTime.setValue(10.0f, 0);
            f.setInput(r.input(x));
            const auto y = r.run(f, x.size(), block);

            const int n = int(1 + std::floor(10.0 * 0.001 * double(rate)));
            // The scale is rounded to float before it meets the double sum. Exact comparison needs
            // the same rounding here as in the filter.
            const float scale = 1.5f * 1.5f / float(n);
            double s = 0.0;
            std::vector<float> squares;
            for (std::size_t i = 0; i < x.size(); ++i) {
                const float q = x[i] * x[i];
                squares.push_back(q);
                const float leaving = i >= std::size_t(n) ? squares[i - std::size_t(n)] : 0.0f;
                // Adding before subtracting is part of the expected result, as the other order may
                // round differently. Such rounding can leave a small remainder in the sum once the
                // window holds only zeros.
                s = s + double(q) - double(leaving);
                // The negated test turns a sum pushed below zero by rounding into 0, which keeps
                // the square root defined.
                if (!(s > 0.0))
                    s = 0.0;
                const double m = double(scale) * s;
                const float want = float(root ? std::sqrt(m) : m);
                ASSERT_EQ(y[i], want) << "root " << root << " block " << block << " at " << i;
            }
        }
    }
}

TEST_F(RMSFilterTest, WindowOrGainChangesRestartTheWindow)
{
    const auto x = testsupport::noise(4000, 0.5f, 3);
    const double fs = 44100.0;
    for (bool changeGain : {false, true}) {
        // The gain case passes the same 5 ms window twice, so the restart at 1792 is all that sets
        // it apart from an undisturbed run. In the other case the window grows from 221 to 530
        // samples.
        const auto want = changeGain ? reference(x, fs, 5.0, 1.0, false, 1792, 5.0)
                                     : reference(x, fs, 5.0, 1.0, false, 1792, 12.0);
        for (int block : testsupport::testBlockSizes) {
            BlockRunner r{float(fs)};
            RMSFilter f(&r.env, 20.0f);
            f.windowTime.setValue(5.0f, 0);
            f.setInput(r.input(x));
            const auto y = r.run(f, x.size(), block, [&](std::size_t pos) {
                // The change is made only if a block is reported at exactly this position. 1792 is
                // 7 * 256, so block sizes such as 1, 7, 64 and 256 reach it; one that steps over
                // it would leave the filter unchanged.
                if (pos == 1792) {
                    if (changeGain) {
                        f.gain = 2.0f;
                        f.gain = 1.0f; // back to 1: the window still starts afresh
                    } else {
                        f.windowTime.setValue(12.0f, 0);
                    }
                }
            });
            EXPECT_LT(worstRelative(y, want), 1e-4) << "gain " << changeGain << " block " << block;
        }
    }
}

TEST_F(RMSFilterTest, ResetSizesTheLineForTheNewRate)
{
    // The longest window at 96 kHz needs more than twice the 44.1 kHz line.
    const auto x = testsupport::noise(30000, 0.5f, 8);
    BlockRunner r(44100.0f);
    RMSFilter f(&r.env, 250.0f);
    f.windowTime.setValue(250.0f, 0);
    f.setInput(r.input(x));
    // Puts signal into the window at the old rate, so that the zero sum expected below comes from
    // the rate change.
    r.run(f, 2000, 256);
    r.env.setSampleRate(96000.0f);
    EXPECT_EQ(f.runningSum(), 0.0);
    // The reference starts from an empty window, so nothing of the 2000 earlier samples may
    // remain. 250 ms at 96 kHz is 24000 periods, hence 24001 samples.
    const auto y = r.run(f, x.size(), 256);
    EXPECT_EQ(f.windowLength(), 24001);
    EXPECT_LT(worstRelative(y, reference(x, 96000.0, 250.0, 1.0, false)), 1e-4);
}

TEST_F(RMSFilterTest, ConstantInputAndWindowWithoutAllocation)
{
    BlockRunner r(48000.0f);
    RMSFilter f(&r.env, 50.0f);
    f.windowTime.setValue(1.0f, 0); // 49 samples
    testsupport::ConstantSource half(&r.env, 0.5f);
    f.setInput(&half);
    const std::vector<wave::Producer*> outputs{&f};
    // The first frame runs before counting starts. Its 16 samples do not fill the 49-sample
    // window, so the filling and the steady state both fall under the counter.
    r.frame(outputs, 0, 16);
    testsupport::AllocationCounter counter;
    for (std::size_t pos = 16; pos < 4096; pos += 64)
        r.frame(outputs, pos, 64);
    EXPECT_EQ(counter.count(), 0u);
    // By now the window holds only 0.5, whose mean square is 0.25.
    EXPECT_NEAR(f.output()->data()[63], 0.25f, 1e-6);
}

TEST_F(RMSFilterTest, BrokenSamplesCountAsSilence)
{
    auto x = testsupport::noise(3000, 0.8f, 5);
    x[400] = std::nanf("");
    x[401] = INFINITY;
    x[402] = 1e30f; // its square overflows
    // 1e60 is far above the largest float, about 3.4e38, so this finite sample has an infinite
    // square.
    auto clean = x;
    clean[400] = clean[401] = clean[402] = 0.0f;
    // The three samples count as zeros but keep their places: the divisor stays 481, and later
    // samples must match as if nothing had happened.
    const auto want = reference(clean, 48000.0, 10.0, 1.0, false);
    for (int block : testsupport::testBlockSizes) {
        BlockRunner r(48000.0f);
        RMSFilter f(&r.env, 20.0f);
        f.windowTime.setValue(10.0f, 0);
        f.setInput(r.input(x));
        const auto y = r.run(f, x.size(), block);
        EXPECT_LT(worstRelative(y, want), 1e-4) << "block " << block;
    }
}
