// The three saturation types and the noise stage on their own: fixed corners
// and drives with drift held off, bounded drift when it is on, the envelope-
// driven drive and knee of the tube, the asymmetric halves and fold-back of
// the diode, the bright sum and its +-21 clamp, and the level-following noise,
// against independent computations at several rates and block sizes.
#include "engine/character/character_saturator_bright.h"
#include "engine/character/character_saturator_diode.h"
#include "engine/character/character_saturator_noise.h"
#include "engine/character/character_saturator_tube.h"
#include "support/block_runner.h"
#include "support/character_signals.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using testsupport::BlockRunner;
using testsupport::rms;
using testsupport::sine;

// Amplitude ratio to decibels, so 10 gives 20 and 0.5 gives about -6. The ratio must be above
// zero; callers divide two RMS values taken over the same stretch.
double db(double ratio)
{
    return 20 * std::log10(ratio);
}

// Inverse of db(): -20 gives 0.1 and 12 gives about 3.98. Expected gains are computed with it in
// double, independently of the stage's own conversion.
double fromDb(double d)
{
    return std::pow(10.0, d / 20);
}

// Smallest sample from index from to the end, which lets a test skip the settling time. from must
// lie below v.size(), since the end iterator would otherwise be dereferenced. The result is
// widened to double so that bounds are compared without float rounding.
double minOf(const std::vector<float>& v, std::size_t from)
{
    return *std::min_element(v.begin() + std::ptrdiff_t(from), v.end());
}

// Counterpart of minOf() with the same precondition on from.
double maxOf(const std::vector<float>& v, std::size_t from)
{
    return *std::max_element(v.begin() + std::ptrdiff_t(from), v.end());
}

const float rates[] = {44100.0f, 96000.0f};
// Block 1 updates everything per sample, 7 is odd and divides none of the usual power-of-two
// sizes, and 256 is the largest block used here.
const int blocks[] = {1, 7, 256};

// ---------------------------------------------------------------------------
// Tube

TEST(TubeSaturation, FixedCornersAndRestingDriveWithoutDrift)
{
    testsupport::MxcsrGuard guard;
    for (const float rate : rates) {
        for (const int block : blocks) {
            SCOPED_TRACE(std::to_string(rate) + " block " + std::to_string(block));
            BlockRunner r(rate);
            CharacterSaturator_TubeSaturation t(&r.env, -1);
            // With the drift off, every checked control has one exact value, so the comparisons
            // below can be tight.
            t.randomDrift = false;
            t.setInput(r.input(std::vector<float>(4000, 0.0f)));
            // The reset comes after the settings and the input are in place, so the gains and
            // corners start on their targets instead of ramping towards them from sample 0.
            r.env.resetProducers(wave::resetAll);
            const auto ys = r.run({&t, &t.cornerFrequency(), &t.subFrequency(), &t.drive(), &t.knee()}, 4000, block);
            // The stride of 13 shares no factor with 7 or 256, so the checked samples fall at
            // changing positions within the blocks.
            for (std::size_t i = 0; i < 4000; i += 13) {
                // Corner frequencies are carried as log2 of the value in Hz: 2^5.90689 is 60 and
                // 2^2.32193 is 5. An offset added to them is therefore a shift in octaves.
                ASSERT_FLOAT_EQ(ys[1][i], 5.906890869140625f); // 60 Hz
                ASSERT_FLOAT_EQ(ys[2][i], 2.321928024291992f); // 5 Hz
                ASSERT_FLOAT_EQ(ys[3][i], -16.0f);
                // With silence the envelope e is 0, which leaves the resting values of the
                // formulas tested further down: drive -16 - 2 * 0 and knee (1 - 0) * 0.95.
                ASSERT_NEAR(ys[4][i], 0.95f, 1e-6);
                ASSERT_EQ(ys[0][i], 0.0f);
            }
            // The sampled control signals prove nothing about the filters unless they are wired to
            // them, so the connection is checked by identity. The remaining filters have constant
            // settings, which are read as parameter targets.
            EXPECT_EQ(t.preEmphasis().frequency.producer(), &t.cornerFrequency());
            EXPECT_EQ(t.subCut().frequency.producer(), &t.subFrequency());
            EXPECT_FLOAT_EQ(t.deEmphasis().frequency.parameter().target(), 5.906890869140625f);
            EXPECT_FLOAT_EQ(t.deEmphasis().gain.parameter().target(), -30.0f);
            EXPECT_FLOAT_EQ(t.preEmphasis().gain.parameter().target(), 30.0f);
            EXPECT_NEAR(t.topShelf().frequency.parameter().target(), std::log2(14500.0), 1e-5);
        }
    }
}

// The two trims must stay each other's inverse at any level, or a change of level would alter the
// loudness of quiet signals: +12 dB in and -12 dB out is 3.981 * 0.2512 = 1. The tolerance is
// absolute, hence wider for the gains above 1.
TEST(TubeSaturation, TrimFollowsLevel)
{
    testsupport::MxcsrGuard guard;
    wave::Environment env(256, false);
    CharacterSaturator_TubeSaturation t(&env, -1);
    EXPECT_NEAR(t.inputGain().gain.parameter().target(), fromDb(-10), 1e-6);
    EXPECT_NEAR(t.outputGain().gain.parameter().target(), fromDb(10), 1e-5);
    t.level = 1.0f;
    EXPECT_NEAR(t.inputGain().gain.parameter().target(), fromDb(12), 1e-5);
    EXPECT_NEAR(t.outputGain().gain.parameter().target(), fromDb(-12), 1e-6);
}

// The emphasis pair: +30 dB below 60 Hz before the core, -30 dB after it, so
// quiet signals come out as they went in; the sub cut sits at 5 Hz.
TEST(TubeSaturation, EmphasisCornersAndSmallSignalResponse)
{
    testsupport::MxcsrGuard guard;
    struct Probe
    {
        // preDb is the shelf gain expected at hz. At the 60 Hz corner it is half of the 30 dB, and
        // at 2000 Hz the shelf no longer acts.
        double hz, preDb, preTolerance;
        bool flat; // above the sub cut
    };
    for (const float rate : rates) {
        for (const Probe p : {Probe{8, 28.75, 1.5, false}, Probe{60, 15, 1.5, true}, Probe{2000, 0, 0.2, true}}) {
            SCOPED_TRACE(std::to_string(rate) + " at " + std::to_string(p.hz) + " Hz");
            const std::size_t n = std::size_t(rate * 1.5);
            BlockRunner r(rate);
            CharacterSaturator_TubeSaturation t(&r.env, -1);
            t.randomDrift = false;
            // An amplitude of 0.001 keeps the core in its nearly linear range, so the measured
            // ratios are filter responses and not distortion.
            const auto x = sine(n, p.hz, rate, 0.001);
            t.setInput(r.input(x));
            const auto ys = r.run({&t, &t.preEmphasis(), &t.inputGain()}, n, 256);
            // The first 0.5 s is left out while the filters and the envelope settle; one second
            // remains for the measurement.
            const std::size_t from = n / 3;
            // The pre-emphasis reads the trimmed signal, so dividing by the trim's output leaves
            // the shelf alone.
            EXPECT_NEAR(db(rms(ys[1], from) / rms(ys[2], from)), p.preDb, p.preTolerance);
            // At 8 Hz the 5 Hz sub cut already takes something away, so the overall response is
            // compared with the input only at the higher probes.
            if (p.flat) {
                EXPECT_NEAR(db(rms(ys[0], from) / rms(x, from)), 0.0, 0.3);
            }
        }
    }
    // The low cut turns at 5 Hz: well down there, an octave lower much more, flat at 20 Hz.
    const float rate = 44100.0f;
    // Six seconds, with the second half measured: 3 s hold 7.5 periods of the 2.5 Hz tone, which
    // is a whole number of half periods, so the RMS is not skewed by a cut-off cycle.
    const std::size_t n = std::size_t(rate * 6);
    std::vector<double> gains;
    for (const double hz : {2.5, 5.0, 20.0}) {
        BlockRunner r(rate);
        CharacterSaturator_TubeSaturation t(&r.env, -1);
        t.randomDrift = false;
        t.setInput(r.input(sine(n, hz, rate, 0.001)));
        const auto ys = r.run({&t.subCut(), &t.outputGain()}, n, 256);
        // The ratio to the output gain isolates the sub cut from everything before it.
        gains.push_back(db(rms(ys[0], n / 2) / rms(ys[1], n / 2)));
    }
    // More than 10 dB lost over one octave is steeper than the 6 dB per octave of a first-order
    // cut. The next two lines bracket the corner itself between -9 and -2 dB.
    EXPECT_LT(gains[0], gains[1] - 10);
    EXPECT_LT(gains[1], -2.0);
    EXPECT_GT(gains[1], -9.0);
    EXPECT_NEAR(gains[2], 0.0, 0.3);
}

// A hot signal raises the envelope e: the drive goes to -16 - 2e dB and the
// knee to (1 - e) 0.95 + e curve(envelope band), sample by sample.
TEST(TubeSaturation, EnvelopeMovesDriveAndKnee)
{
    testsupport::MxcsrGuard guard;
    for (const float rate : rates) {
        for (const int block : {7, 256}) {
            SCOPED_TRACE(std::to_string(rate) + " block " + std::to_string(block));
            const std::size_t n = std::size_t(rate * 2);
            BlockRunner r(rate);
            CharacterSaturator_TubeSaturation t(&r.env, -1);
            t.randomDrift = false;
            t.setInput(r.input(sine(n, 60, rate, 2.0)));
            const auto ys = r.run({&t, &t.envelope(), &t.drive(), &t.knee(), &t.envelopeBand()}, n, block);
            // Starts above every possible drive value, so the first sample already replaces it.
            double lowest = 0;
            for (std::size_t i = 0; i < n; ++i) {
                // The expected values are rebuilt from the envelope the tube really produced,
                // limited to 0..1. An e of 0.5 gives a drive of -17 dB.
                const double e = std::clamp(double(ys[1][i]), 0.0, 1.0);
                ASSERT_NEAR(ys[2][i], -16 - 2 * e, 1e-4) << i;
                // Maps the band signal from -1..1 to 0..1, so -1 becomes 0, 0 becomes 0.5 and 1
                // stays 1.
                const double u = (std::clamp(double(ys[4][i]), -1.0, 1.0) + 1) / 2;
                // Exponential over 36 dB above u = 0.1, a straight line to zero below it. Both
                // pieces give 0.02399 at u = 0.1, so the knee has no jump there. With u = 0.5 the
                // curve is 10^-0.9 = 0.126, and with e = 0.5 the knee becomes 0.475 + 0.063 =
                // 0.538.
                const double curve = u > 0.1 ? std::pow(10.0, 36 * (u - 1) / 20) : 0.23988324 * u;
                ASSERT_NEAR(ys[3][i], (1 - e) * 0.95 + e * curve, 1e-4) << i;
                lowest = std::min(lowest, double(ys[2][i]));
            }
            // The formulas above would also hold for an envelope that stays at zero. Going below
            // -16.5 demands that e passed 0.25 at least once, and -18 is the floor reached at e =
            // 1.
            EXPECT_LT(lowest, -16.5);
            EXPECT_GE(lowest, -18.0);
            EXPECT_TRUE(std::isfinite(rms(ys[0], n / 2)));
        }
    }
}

TEST(TubeSaturation, DriftWandersWithinItsShare)
{
    testsupport::MxcsrGuard guard;
    const float rate = 48000.0f;
    const std::size_t n = std::size_t(rate * 4);
    BlockRunner r(rate);
    CharacterSaturator_TubeSaturation t(&r.env, -1);
    t.seedDrift(1234);
    t.setInput(r.input(std::vector<float>(n, 0.0f)));
    const auto ys = r.run({&t, &t.cornerFrequency(), &t.subFrequency(), &t.drive()}, n, 256);
    // Bipolar depth 0.05 (corners) and 0.2 (drive), each times 0.2.
    EXPECT_LE(maxOf(ys[1], 0) - 5.906890869140625, 0.005 + 1e-6);
    EXPECT_GE(minOf(ys[1], 0) - 5.906890869140625, -0.005 - 1e-6);
    // The bounds alone would pass with a drift that never moves, so a least spread is asked for as
    // well.
    EXPECT_GT(maxOf(ys[1], 0) - minOf(ys[1], 0), 1e-4);
    EXPECT_LE(maxOf(ys[3], 0), -16.0 + 0.02 + 1e-5);
    EXPECT_GE(minOf(ys[3], 0), -16.0 - 0.02 - 1e-5);
    EXPECT_GT(maxOf(ys[3], 0) - minOf(ys[3], 0), 1e-3);
    // Equal offsets in octaves keep the ratio of the two corners at 60 / 5 = 12 while they wander.
    for (std::size_t i = 0; i < n; i += 101) // both corners follow the same drift
        ASSERT_NEAR(ys[1][i] - 5.906890869140625, ys[2][i] - 2.321928024291992, 1e-5);
}

// ---------------------------------------------------------------------------
// Diode

TEST(DiodeSaturation, FixedDrivesTrimsAndEmphasisWithoutDrift)
{
    testsupport::MxcsrGuard guard;
    for (const float rate : rates) {
        SCOPED_TRACE(rate);
        const std::size_t n = std::size_t(rate);
        BlockRunner r(rate);
        CharacterSaturator_DiodeSaturation d(&r.env, -1);
        d.randomDrift = false;
        // 10 Hz lies two octaves below the 40 Hz shelf, so nearly its full boost applies, and the
        // second half of the run holds five whole periods.
        d.setInput(r.input(sine(n, 10, rate, 0.001)));
        const auto ys = r.run({&d, &d.preDrive(), &d.positiveDrive(), &d.inputEmphasis(), &d.inputGain()}, n, 256);
        for (std::size_t i = 0; i < n; i += 17) {
            ASSERT_FLOAT_EQ(ys[1][i], -8.0f);
            ASSERT_FLOAT_EQ(ys[2][i], -8.5f);
        }
        EXPECT_NEAR(d.inputGain().gain.parameter().target(), fromDb(-9), 1e-6);
        EXPECT_NEAR(d.outputGain().gain.parameter().target(), fromDb(9), 1e-5);
        // The two halves get different drives and knees, -9.85 with 0.7 against -8.5 with 0.6.
        // That difference is what makes the diode asymmetric.
        EXPECT_FLOAT_EQ(d.negativeStage().driveDb.parameter().target(), -9.85f);
        EXPECT_FLOAT_EQ(d.negativeStage().knee.parameter().target(), 0.7f);
        EXPECT_FLOAT_EQ(d.positiveStage().knee.parameter().target(), 0.6f);
        EXPECT_NEAR(d.inputEmphasis().frequency.parameter().target(), std::log2(40.0), 1e-6);
        // 40 Hz shelf: +6 dB well below it, then trimmed by -9 dB.
        const double inputRms = 0.001 / std::sqrt(2.0);
        // Here the emphasis comes before the trim, the reverse of the tube, so the trim's output
        // already carries both: 6 - 9 = -3 dB against the input.
        EXPECT_NEAR(db(rms(ys[4], n / 2) / inputRms), 6.0 - 9.0, 0.4);
        // Quiet signals come back at their own level.
        EXPECT_NEAR(db(rms(ys[0], n / 2) / inputRms), 0.0, 0.3);
    }
}

// Unlike the tube's drift this one only adds: the first drive stays within -8 to -7.8 dB. The
// second drive moves by the same amount from its own base, so -7.9 on one goes with -8.4 on the
// other.
TEST(DiodeSaturation, DriftIsUnipolarAndShared)
{
    testsupport::MxcsrGuard guard;
    const float rate = 48000.0f;
    const std::size_t n = std::size_t(rate * 4);
    BlockRunner r(rate);
    CharacterSaturator_DiodeSaturation d(&r.env, -1);
    d.seedDrift(321);
    d.setInput(r.input(std::vector<float>(n, 0.0f)));
    const auto ys = r.run({&d, &d.preDrive(), &d.positiveDrive()}, n, 256);
    EXPECT_GE(minOf(ys[1], 0), -8.0 - 1e-6);
    EXPECT_LE(maxOf(ys[1], 0), -7.8 + 1e-5);
    EXPECT_GT(maxOf(ys[1], 0) - minOf(ys[1], 0), 1e-3);
    for (std::size_t i = 0; i < n; i += 97)
        ASSERT_NEAR(ys[1][i] + 8.0, ys[2][i] + 8.5, 1e-5);
}

// p = 2x - arctan stage(x); the halves go through their own curves and add up;
// the fold-back term is clamp(max(p, 0), 80, 132) - 80.
TEST(DiodeSaturation, HalvesAreShapedSeparatelyAndAsymmetric)
{
    testsupport::MxcsrGuard guard;
    for (const float rate : rates) {
        for (const int block : blocks) {
            SCOPED_TRACE(std::to_string(rate) + " block " + std::to_string(block));
            const std::size_t n = std::size_t(rate * 0.3);
            BlockRunner r(rate);
            CharacterSaturator_DiodeSaturation d(&r.env, -1);
            d.randomDrift = false;
            d.setInput(r.input(sine(n, 500, rate, 20.0)));
            const auto ys = r.run({&d, &d.inputGain(), &d.preShaperStage(), &d.preShaped(), &d.negativeStage(),
                                   &d.positiveStage(), &d.foldBack(), &d.sum()},
                                  n, block);
            for (std::size_t i = 0; i < n; ++i) {
                // The difference is formed from larger terms, so the allowed error grows with the
                // size of the result.
                ASSERT_NEAR(ys[3][i], 2.0 * ys[1][i] - ys[2][i], 1e-5 * (1 + std::fabs(ys[3][i]))) << i;
                // A peak of 20 trimmed by 9 dB is about 7.1, so 2x stays near 14, far below the 80
                // at which the fold-back begins. The term must then be exactly zero, not merely
                // small.
                ASSERT_EQ(ys[6][i], 0.0f) << i;
                ASSERT_NEAR(ys[7][i], ys[4][i] + ys[5][i], 1e-5) << i;
                // For any p other than 0 one half is silent, so the sum is the output of a single
                // curve. Exact zeros matter here, as a leak from the idle half would blur the
                // asymmetry.
                if (ys[3][i] > 0) {
                    ASSERT_EQ(ys[4][i], 0.0f) << i;
                }
                if (ys[3][i] < 0) {
                    ASSERT_EQ(ys[5][i], 0.0f) << i;
                }
            }
            const std::size_t from = n / 2;
            const double top = maxOf(ys[7], from);
            const double bottom = -minOf(ys[7], from);
            // Relative difference of the positive and negative peaks: 1.0 against 0.9 gives 0.1. A
            // symmetric shaper would give nearly 0 and fail.
            EXPECT_GT(std::fabs(top - bottom) / std::max(top, bottom), 0.05) << top << " " << bottom;
            const double outTop = maxOf(ys[0], from);
            const double outBottom = -minOf(ys[0], from);
            // The same demand after the output stages, which must not even out the two peaks.
            EXPECT_GT(std::fabs(outTop - outBottom) / std::max(outTop, outBottom), 0.05);
        }
    }
    // Far beyond any normal level the positive half folds back.
    BlockRunner r(48000);
    CharacterSaturator_DiodeSaturation d(&r.env, -1);
    d.randomDrift = false;
    // A peak of 400 trimmed by 9 dB is about 142, so 2x comes to about 284 and p passes through
    // the whole fold-back range and beyond its end at 132.
    d.setInput(r.input(sine(4800, 300, 48000, 400.0)));
    const auto ys = r.run({&d.preShaped(), &d.foldBack(), &d.negativeStage(), &d.positiveStage(), &d.sum()}, 4800, 64);
    double largest = 0;
    for (std::size_t i = 0; i < 4800; ++i) {
        // Negative p counts as 0, so only the positive half folds. p = 100 gives f = 20 and takes
        // 0.05 * 20 = 1 off the sum; from 132 upwards f stays at 52 and takes off 2.6.
        const double q = std::max(double(ys[0][i]), 0.0);
        const double f = std::clamp(q, 80.0, 132.0) - 80;
        ASSERT_NEAR(ys[1][i], f, 1e-4) << i;
        ASSERT_NEAR(ys[4][i], ys[2][i] + ys[3][i] - 0.05 * f, 1e-4) << i;
        largest = std::max(largest, f);
    }
    EXPECT_NEAR(largest, 52.0, 1e-3);
}

// ---------------------------------------------------------------------------
// Bright

TEST(BrightSaturation, FixedDrivesWithoutDriftAndBoundedDrift)
{
    testsupport::MxcsrGuard guard;
    for (const bool drift : {false, true}) {
        SCOPED_TRACE(drift);
        const float rate = 48000.0f;
        // Fixed drives need only a moment to check, while the slow drift gets four seconds to show
        // its spread.
        const std::size_t n = std::size_t(rate * (drift ? 4 : 0.1));
        BlockRunner r(rate);
        CharacterSaturator_BrightSaturation b(&r.env, -1);
        b.randomDrift = drift;
        b.seedDrift(99);
        b.setInput(r.input(std::vector<float>(n, 0.0f)));
        const auto ys = r.run({&b, &b.firstDriveSum(), &b.tubeDriveSum(), &b.secondDriveSum()}, n, 256);
        struct Drive
        {
            // Index into ys, where 0 is the stage itself. value is the resting drive, and share
            // scales how much of the drift this drive receives.
            int output;
            double value, share;
        };
        for (const Drive d : {Drive{1, 10.444999694824219, 0.000914573669433594},
                              Drive{2, -16.294998168945312, 0.02789306640625},
                              Drive{3, 4.46099853515625, 0.142661094665527}}) {
            // For the third drive the reach is 0.05 * 0.1427, about 0.0071 to each side.
            const double reach = drift ? 0.05 * d.share : 0.0;
            EXPECT_GE(minOf(ys[std::size_t(d.output)], 0), d.value - reach - 1e-5);
            EXPECT_LE(maxOf(ys[std::size_t(d.output)], 0), d.value + reach + 1e-5);
            // The first drive's reach of about 0.00005 is close to the tolerance, so no spread is
            // asked of it. The others must cover at least a tenth of their full span, which is 0.1
            // * share.
            if (drift && d.share > 0.01) {
                EXPECT_GT(maxOf(ys[std::size_t(d.output)], 0) - minOf(ys[std::size_t(d.output)], 0), d.share * 0.01);
            }
        }
    }
}

// y = x + (a - x) - 0.5738 (b - x), clamped to +-21 before the output trim.
TEST(BrightSaturation, SumOfDifferencesAndClamp)
{
    testsupport::MxcsrGuard guard;
    for (const float rate : rates) {
        for (const int block : blocks) {
            // -12 dB keeps the sum well inside the clamp; 40 dB multiplies the sine by 100 and
            // drives it hard into both limits.
            for (const float level : {-12.0f, 40.0f}) {
                SCOPED_TRACE(std::to_string(rate) + " block " + std::to_string(block) + " level " +
                             std::to_string(level));
                const std::size_t n = std::size_t(rate * 0.1);
                BlockRunner r(rate);
                CharacterSaturator_BrightSaturation b(&r.env, -1);
                b.randomDrift = false;
                b.level = level;
                r.env.resetProducers(wave::resetAll);
                b.setInput(r.input(sine(n, 700, rate, 1.0)));
                const auto ys = r.run({&b.inputGain(), &b.tube(), &b.secondTriode(), &b.outputLimit(), &b.outputGain()},
                                      n, block);
                for (std::size_t i = 0; i < n; ++i) {
                    const double x = ys[0][i];
                    // x cancels, leaving a - 0.5738 * (b - x): the second triode contributes only
                    // what it changed. If both stages passed x untouched, y would be x.
                    const double y = x + (ys[1][i] - x) - 0.5738458633422852 * (ys[2][i] - x);
                    ASSERT_NEAR(ys[3][i], std::clamp(y, -21.0, 21.0), 1e-4 * (1 + std::fabs(y))) << i;
                    // The output gain divides by the same trim after the clamp, so at 40 dB the
                    // limit of 21 leaves the stage as 0.21.
                    ASSERT_NEAR(ys[4][i], ys[3][i] / fromDb(level), 1e-5 * (1 + std::fabs(ys[3][i]))) << i;
                }
                if (level > 0) {
                    EXPECT_FLOAT_EQ(float(maxOf(ys[3], n / 2)), 21.0f);
                    EXPECT_FLOAT_EQ(float(minOf(ys[3], n / 2)), -21.0f);
                } else {
                    EXPECT_LT(maxOf(ys[3], 0), 21.0);
                }
            }
        }
    }
}

// At 624.41 Hz the input tilt raises the tone by 1.73 dB, a factor of 1.22. The stage as a whole
// must still return the input level, so the tilt and the -12 dB trim both have to be undone
// further on.
TEST(BrightSaturation, TiltAndSmallSignalLevel)
{
    testsupport::MxcsrGuard guard;
    for (const float rate : rates) {
        SCOPED_TRACE(rate);
        const std::size_t n = std::size_t(rate * 0.3);
        BlockRunner r(rate);
        CharacterSaturator_BrightSaturation b(&r.env, -1);
        b.randomDrift = false;
        const auto x = sine(n, 624.41, rate, 0.001);
        b.setInput(r.input(x));
        const auto ys = r.run({&b, &b.inputTilt()}, n, 256);
        EXPECT_NEAR(db(rms(ys[1], n / 2) / rms(x, n / 2)), 1.7281265258789062, 0.05);
        EXPECT_NEAR(db(rms(ys[0], n / 2) / rms(x, n / 2)), 0.0, 0.3);
        EXPECT_NEAR(b.inputGain().gain.parameter().target(), fromDb(-12), 1e-6);
    }
}

// ---------------------------------------------------------------------------
// Noise

struct NoiseRun
{
    double noiseRms = 0, noisePeak = 0;
};

// Runs the noise stage on a 1 kHz sine of the given peak and measures what it added. Subtracting
// the input leaves the noise alone, and only the second half counts, once the envelope has
// settled. Float rounding near full scale, at most about 3e-8, stays far below the noise of about
// 3e-6.
NoiseRun runNoise(float rate, int block, float peak)
{
    const std::size_t n = std::size_t(rate * 1.5);
    BlockRunner r(rate);
    CharacterSaturator_NoiseFilter f(&r.env, -1);
    // A fixed generator state makes every run draw the same sequence, so the runs differ only in
    // rate, block size and level.
    f.noise().setState(4242);
    const auto x = sine(n, 1000, rate, peak);
    f.setInput(r.input(x));
    const auto y = r.run(f, n, block);
    NoiseRun result;
    double s = 0;
    const std::size_t from = n / 2;
    for (std::size_t i = from; i < n; ++i) {
        const double d = double(y[i]) - double(x[i]);
        s += d * d;
        result.noisePeak = std::max(result.noisePeak, std::fabs(d));
    }
    result.noiseRms = std::sqrt(s / double(n - from));
    return result;
}

// Triangular noise of amplitude A has an RMS of A / sqrt 6.
TEST(NoiseFilter, FollowsTheHeldPeak)
{
    testsupport::MxcsrGuard guard;
    const double amplitude = fromDb(-110);
    for (const float rate : rates) {
        for (const int block : blocks) {
            SCOPED_TRACE(std::to_string(rate) + " block " + std::to_string(block));
            const NoiseRun full = runNoise(rate, block, 1.0f);
            // -110 dB is an amplitude of 3.16e-6, so the expected RMS is 1.29e-6. The peak may
            // pass the amplitude by 2 % only.
            EXPECT_NEAR(db(full.noiseRms / (amplitude / std::sqrt(6.0))), 0.0, 0.5);
            EXPECT_LE(full.noisePeak, amplitude * 1.02);
            const NoiseRun tenth = runNoise(rate, block, 0.1f);
            // A tenth of the input peak must bring a tenth of the noise, so the noise keeps a
            // constant distance from the signal.
            EXPECT_NEAR(db(tenth.noiseRms / full.noiseRms), -20.0, 0.5);
        }
    }
}

TEST(NoiseFilter, SilenceLeavesOnlyAFloor)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(48000);
    CharacterSaturator_NoiseFilter f(&r.env, -1);
    const std::size_t n = 48000;
    f.setInput(r.input(std::vector<float>(n, 0.0f)));
    const auto ys = r.run({&f, &f.envelope()}, n, 256);
    // A held level of 0 counts as -180 dB: envelope 1e-9 with ratio 2.
    EXPECT_NEAR(ys[1][n - 1], 1e-9, 1e-11);
    double peak = 0;
    for (float v : ys[0])
        peak = std::max(peak, double(std::fabs(v)));
    // The floor is the noise amplitude times the envelope, 3.16e-6 * 1e-9, or about 3e-15. That is
    // tiny but still far above the smallest normal float, so it must not come out as zero.
    EXPECT_LE(peak, fromDb(-110) * 1.01e-9);
    EXPECT_GT(peak, 0.0);

    // After a loud passage the noise dies away with the release.
    BlockRunner r2(48000);
    CharacterSaturator_NoiseFilter g(&r2.env, -1);
    std::vector<float> x = sine(n, 1000, 48000, 1.0);
    std::fill(x.begin() + 12000, x.end(), 0.0f);
    g.setInput(r2.input(x));
    const auto y = r2.run(g, n, 64);
    double tail = 0;
    // The input is zero in this stretch, so the output is the noise itself and nothing has to be
    // subtracted.
    for (std::size_t i = n - 4800; i < n; ++i)
        tail = std::max(tail, double(std::fabs(y[i])));
    // Silence from 0.25 s; the tail starts 0.55 s later, less the 10 ms hold.
    EXPECT_LT(tail, fromDb(-110) * std::pow(10.0, -(0.55 - 0.01) / 0.25) * 1.05);
    EXPECT_GT(tail, 0.0);
}

// Reads the settings back from the inner blocks without running audio. Units differ between them:
// the peak hold is in milliseconds, the envelope times are in seconds.
TEST(NoiseFilter, SettingsReachTheBlocks)
{
    testsupport::MxcsrGuard guard;
    wave::Environment env(256, false);
    CharacterSaturator_NoiseFilter f(&env, -1);
    EXPECT_NEAR(f.noise().amplitude.parameter().target(), fromDb(-110), 1e-12);
    EXPECT_FLOAT_EQ(f.peak().holdTime.parameter().target(), 10.0f);
    EXPECT_FLOAT_EQ(f.detector().ratio.parameter().target(), 2.0f);
    EXPECT_FLOAT_EQ(f.detector().range.parameter().target(), 180.0f);
    EXPECT_FLOAT_EQ(f.envelope().releaseTime.parameter().target(), 0.25f);
    EXPECT_FLOAT_EQ(f.envelope().attackTime.parameter().target(), 0.0005f);
    f.noiseLevel = -180.0f;
    // The tolerance shrinks with the expected value; the one used for -110 dB would be far too
    // coarse for an amplitude of 1e-9.
    EXPECT_NEAR(f.noise().amplitude.parameter().target(), 1e-9, 1e-14);
    // Levels above 0 dB are limited when they are set, so reading the setting back gives the
    // limited value.
    f.noiseLevel = 10.0f;
    EXPECT_FLOAT_EQ(f.noiseLevel.get(), 0.0f);
    EXPECT_GE(f.noise().state(), 1u);
}

} // namespace
