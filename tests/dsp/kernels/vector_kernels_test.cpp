/*
 * Runs the block kernels for level conversion, detector curves, capacitor smoothing, FIR
 * filtering, section phase and scans, and compares them with scalar models from kref or written
 * beside the test. Stateful kernels get one signal cut into several block sizes, with the latch or
 * state handed from call to call, while the model runs straight through; a result that depends on
 * the cut therefore fails. Many output buffers carry a sentinel tail to catch writes past the
 * count. Tests that compare bits do so where a tolerance would hide a difference between two
 * paths. The last two tests check write extent and heap use.
 */
#include "dsp/kernels/vector_kernels.h"

#include "kernel_reference.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using kref::Random;

namespace {

// Fills output buffers before a kernel runs, so an element that still holds it was not written.
// The value is exact in float, which lets the checks use plain equality.
constexpr float sentinel = -12345.0f;
// Sizes 1, 3 and 7 are not multiples of four, and 256 leaves a shorter last block: 600 samples
// split into 256, 256 and 88.
const int blockSizes[] = {1, 3, 7, 256};

// Levels are spaced evenly in dB and each sample gets a random sign, so a level kernel that does
// not take the magnitude fails the sweep.
std::vector<float> logSweep(int n, double loDb, double hiDb, Random& rnd)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) {
        // For n = 20001 over -250 to 250 dB the step is 500 / 20000 = 0.025 dB. The max() keeps a
        // one-sample sweep from dividing by zero; it then yields loDb.
        const double d = loDb + (hiDb - loDb) * i / std::max(n - 1, 1);
        v[i] = static_cast<float>(std::pow(10.0, d / 20.0) * (rnd.next() & 1 ? -1.0 : 1.0));
    }
    return v;
}

} // namespace

TEST(LevelConversion, GainToDecibelsReferencePoints)
{
    // 1e-12 is -240 dB, below the -180 dB floor, so it must read the same as zero. -0.5 must give
    // the level of 0.5.
    const float in[] = {1.0f, 0.5f, 0.0f, 1e-12f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 10.0f};
    float out[7];
    vectorGainToDecibels(in, out, 7);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[1], -6.0206f, 1e-4);
    EXPECT_EQ(out[2], -180.0f);
    EXPECT_EQ(out[3], -180.0f);
    EXPECT_NEAR(out[4], -6.0206f, 1e-4);
    EXPECT_EQ(out[5], -180.0f); // NaN reads as silence
    EXPECT_NEAR(out[6], 20.0f, 1e-4);
}

TEST(LevelConversion, GainToDecibelsSweep)
{
    Random rnd;
    const auto in = logSweep(20001, -250.0, 250.0, rnd);
    std::vector<float> out(in.size());
    vectorGainToDecibels(in.data(), out.data(), static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) {
        const double ref = kref::gainToDb(in[i]);
        // The fixed part serves levels near 0 dB and the proportional part allows for coarser
        // float spacing at large ones. At -180 dB the limit is 3e-5 + 3.6e-5 = 6.6e-5, a little
        // over four float steps.
        ASSERT_NEAR(out[i], ref, 3e-5 + 2e-7 * std::fabs(ref)) << in[i];
    }
}

TEST(LevelConversion, DecibelsToGainSweep)
{
    std::vector<float> in;
    for (double d = -780.0; d <= 780.0; d += 0.0173)
        in.push_back(static_cast<float>(d));
    std::vector<float> out(in.size());
    vectorDecibelsToGain(in.data(), out.data(), static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) {
        const double ref = kref::dbToGain(in[i]);
        // Size of the exponent once dB is turned into a power of e. A rounding error in the
        // exponent becomes a relative error in the gain, so the tolerance grows with it: at 600 dB
        // the exponent is about 69 and the relative limit about 8.6e-6.
        const double a = std::fabs(in[i] * kref::dbToLn);
        // 1e-37 is -740 dB, so inputs from -780 to -740 dB go through the kernel but are not
        // compared.
        if (ref < 1e-37)
            continue; // below the normal range
        ASSERT_NEAR(out[i], ref, ref * (3e-7 + 1.2e-7 * a)) << in[i];
    }
    // 1000 dB would be a gain of 1e50, which float cannot hold. The result must stop near 2.4e38
    // instead of becoming infinite, and at the low end it may be zero or tiny but not negative.
    const float edge[] = {-6.0206f, 1000.0f, 1e30f, -1000.0f, 0.0f};
    float r[5];
    vectorDecibelsToGain(edge, r, 5);
    EXPECT_NEAR(r[0], 0.5f, 1e-6);
    EXPECT_TRUE(std::isfinite(r[1]));
    EXPECT_NEAR(r[1], 2.4e38f, 0.01e38f);
    EXPECT_TRUE(std::isfinite(r[2]));
    EXPECT_GE(r[3], 0.0f);
    EXPECT_LT(r[3], 1e-37f);
    EXPECT_EQ(r[4], 1.0f);
}

// Inputs that repeat one value are computed once; each sample must have the
// bits it gets in a block where the value does not repeat.
TEST(LevelConversion, RepeatedInputsGiveTheBitsOfTheGeneralPath)
{
    // Both zeros, a denormal, infinity and NaN are included. The same list feeds every kernel, so
    // 37 is a linear sample to one and a level in dB to another.
    const float values[] = {0.0f, -0.0f, 1.5f, -0.25f, 1e-40f, -180.0f, 37.0f,
                            std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    // Float equality would accept 0 for -0 and reject NaN against itself. Comparing bit patterns
    // does neither.
    auto bits = [](float v) {
        std::uint32_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    using Kernel = std::function<void(const float*, float*, int)>;
    // Each kernel is wrapped to one signature. The other parameters are held constant over the
    // block, so x alone decides whether the block repeats.
    const std::vector<std::pair<std::string, Kernel>> kernels = {
        {"gain to dB", [](const float* x, float* y, int n) { vectorGainToDecibels(x, y, n); }},
        {"dB to gain", [](const float* x, float* y, int n) { vectorDecibelsToGain(x, y, n); }},
        {"knee", [](const float* x, float* y, int n) {
             const std::vector<float> t(std::size_t(n) + 1, -20.0f), w(std::size_t(n) + 1, 6.0f),
                 r(std::size_t(n) + 1, 4.0f), m(std::size_t(n) + 1, 40.0f);
             vectorDetectorKnee(x, t.data(), w.data(), r.data(), m.data(), y, n);
         }},
        {"level", [](const float* x, float* y, int n) {
             const std::vector<float> t(std::size_t(n) + 1, -20.0f), r(std::size_t(n) + 1, 3.0f);
             vectorDetectorLevel(x, t.data(), r.data(), y, n);
         }},
        {"gain", [](const float* x, float* y, int n) {
             const std::vector<float> d(std::size_t(n) + 1, -12.0f);
             vectorDetectorGain(x, d.data(), y, n);
         }},
    };
    for (const auto& [name, kernel] : kernels) {
        for (float v : values) {
            // 9, 13 and 255 are not multiples of four, so samples left over after full groups of
            // four are compared too. The comparison run is one longer: 9, 10, 14, 65 and 256
            // samples.
            for (int n : {8, 9, 13, 64, 255}) {
                std::vector<float> repeated(std::size_t(n), v);
                std::vector<float> y(repeated.size());
                kernel(repeated.data(), y.data(), n);
                // The same value with one different sample after it takes the general path.
                std::vector<float> broken(std::size_t(n) + 1, v);
                std::vector<float> z(broken.size());
                // 0.5 does not occur in values, so the last sample breaks the run for each of
                // them.
                broken.back() = 0.5f;
                kernel(broken.data(), z.data(), n + 1);
                // The extra sample at index n is left out because the repeated block has no
                // counterpart for it.
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(bits(y[std::size_t(i)]), bits(z[std::size_t(i)])) << name << " " << v << " " << n << " " << i;
            }
        }
    }
}

TEST(DetectorLaws, KneeReferencePointsAndLimiter)
{
    // -10 dB over a -20 dB threshold at 4:1, hard knee: 7.5 dB of reduction.
    const float x[] = {static_cast<float>(std::pow(10.0, -0.5)), static_cast<float>(std::pow(10.0, -0.5))};
    // Both samples share the level, threshold and width and differ in ratio. At 4:1 the 10 dB
    // above the threshold is reduced by 10 * (1 - 1/4) = 7.5 dB.
    const float t[] = {-20.0f, -20.0f}, w[] = {0.0f, 0.0f}, r[] = {4.0f, 100.0f}, m[] = {40.0f, 40.0f};
    float out[2];
    vectorDetectorKnee(x, t, w, r, m, out, 2);
    // The kernel returns one minus the linear gain, not dB: 7.5 dB of reduction gives 1 - 0.4217 =
    // 0.5783.
    EXPECT_NEAR(out[0], 1.0 - std::pow(10.0, -7.5 / 20.0), 2e-6);
    // A plain 100:1 curve would take off 9.9 dB and give 0.6801. Full limiting takes off 10 dB and
    // gives 0.6838, so the tolerance tells the two apart.
    EXPECT_NEAR(out[1], 1.0 - std::pow(10.0, -10.0 / 20.0), 2e-6); // ratio >= 100 limits fully
}

TEST(DetectorLaws, SweepsAgainstReference)
{
    Random rnd;
    // 4099 is 4096 + 3, so the length is not a multiple of four or eight and the end of the block
    // is compared as well.
    const int n = 4099;
    std::vector<float> x(n), t(n), w(n), r(n), m(n), d(n), out(n);
    for (int i = 0; i < n; ++i) {
        // Levels reach from below the -180 dB floor to well above full scale, and the sign
        // alternates because the laws depend on magnitude.
        x[i] = static_cast<float>(std::pow(10.0, rnd.uniform(-200.0, 30.0) / 20.0) * (i & 1 ? -1 : 1));
        t[i] = static_cast<float>(rnd.uniform(-60.0, 0.0));
        // A random draw would hardly ever give exactly zero, so every fifth sample sets the hard
        // knee on purpose.
        w[i] = static_cast<float>(i % 5 == 0 ? 0.0 : rnd.uniform(0.0, 24.0));
        // 99 and 100 sit on either side of the point where a ratio starts to limit fully.
        const double ratios[] = {1.0, 1.5, 2.0, 4.0, 10.0, 50.0, 99.0, 100.0, 1000.0};
        r[i] = static_cast<float>(ratios[rnd.next() % 9]);
        m[i] = static_cast<float>(rnd.uniform(0.0, 60.0));
        d[i] = static_cast<float>(rnd.uniform(-80.0, 10.0));
    }
    vectorDetectorKnee(x.data(), t.data(), w.data(), r.data(), m.data(), out.data(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(out[i], kref::detectorKnee(x[i], t[i], w[i], r[i], m[i]), 1e-5) << i;
    vectorDetectorLevel(x.data(), t.data(), r.data(), out.data(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(out[i], kref::detectorLevel(x[i], t[i], r[i]), 1e-5) << i;
    vectorDetectorGain(x.data(), d.data(), out.data(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(out[i], kref::detectorGain(x[i], d[i]), 2e-6) << i;
}

TEST(DetectorLaws, LatchedKneesAcrossBlocks)
{
    // Gains placed away from the latch and knee boundaries so that float and
    // double agree on every branch.
    const float u = 6.0f, width = 4.0f;
    // With u = 6, the values 7, 8, 9 and 12 switch the latch on, the negative ones switch it off,
    // and those between leave it as it was. Picking them at random makes the in-between values
    // occur in both latch states.
    const double levels[] = {-3.0, 1.0, 3.0, 5.0, 8.0, 5.5, 2.5, 0.5, -1.0, 2.0, 7.0, 12.0, 3.5, -0.5, 9.0};
    Random rnd;
    const int n = 600;
    std::vector<float> g(n), q(n), k(n), range(n), x(n), level(n);
    for (int i = 0; i < n; ++i) {
        g[i] = static_cast<float>(levels[rnd.next() % 15]);
        q[i] = static_cast<float>(rnd.uniform(-40.0, -10.0));
        k[i] = static_cast<float>(rnd.uniform(1.0, 3.0));
        // Every third sample allows 4 dB of reduction at most, so the cap is exercised next to
        // samples with a wide range.
        range[i] = static_cast<float>(i % 3 ? 100.0 : 4.0);
        // g is the distance of the level below the reference, so it is positive for quiet samples:
        // q = -20 and g = 8 give a level of -28 dB and x of about 0.0398.
        level[i] = q[i] - g[i];
        x[i] = static_cast<float>(std::pow(10.0, level[i] / 20.0));
    }
    for (int block : blockSizes) {
        // A latch of 1 means off, which matches refOff = true. All three are set afresh for each
        // block size and then carried through the whole signal; resetting them inside the block
        // loop would lose the state that in-between samples depend on.
        std::uint8_t softLatch = 1, hardLatch = 1;
        bool refOff = true;
        std::vector<float> soft(n + 4, sentinel), hard(n + 4, sentinel);
        for (int at = 0; at < n; at += block) {
            const int c = std::min(block, n - at);
            vectorDetectorSoftKnee(x.data() + at, q.data() + at, k.data() + at, range.data() + at, u, width,
                                   softLatch, soft.data() + at, c);
            vectorDetectorHardKnee(level.data() + at, q.data() + at, k.data() + at, range.data() + at, u, width,
                                   hardLatch, hard.data() + at, c);
        }
        for (int i = 0; i < n; ++i) {
            const double y = kref::latchedKnee(g[i], q[i], k[i], u, width, refOff);
            // Negative reduction becomes zero first, then the per-sample range caps it: a model
            // value of 12 dB at a sample with range 4 gives 4 dB.
            const double db = std::min(std::max(y, 0.0), static_cast<double>(range[i]));
            // The two kernels report the same reduction in different units. The hard one gives dB,
            // the soft one the linear gain, so 4 dB is 4.0 in hard and about 0.631 in soft.
            ASSERT_NEAR(hard[i], db, 2e-5) << block << ":" << i;
            ASSERT_NEAR(soft[i], std::exp(-kref::dbToLn * db), 1e-5) << block << ":" << i;
        }
        EXPECT_EQ(softLatch, refOff ? 1 : 0);
        // One kernel was fed linear samples and the other levels in dB, yet both must end with the
        // same latch.
        EXPECT_EQ(hardLatch, softLatch);
        EXPECT_EQ(soft[n], sentinel);
    }
}

TEST(DetectorLaws, LatchHoldsBetweenZeroAndUpperLimit)
{
    const float level[] = {-10.0f, -25.0f, -18.0f, -21.0f, -19.5f, -15.0f};
    // Reference -20: g = -10 (off), 5 (above U = 4: on), -2 (off), 1, -0.5, -5.
    const float q[] = {-20.0f, -20.0f, -20.0f, -20.0f, -20.0f, -20.0f};
    // With k = 2 and a knee width of zero, the expected reduction while the latch is on equals g
    // itself, which makes the exact comparisons below possible.
    const float k[] = {2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f}, m[] = {50.0f, 50.0f, 50.0f, 50.0f, 50.0f, 50.0f};
    float out[6];
    std::uint8_t latch = 1;
    // The count is 2, so this call ends with the latch switched on by g = 5, ready for the next
    // call.
    vectorDetectorHardKnee(level, q, k, m, 4.0f, 0.0f, latch, out, 2);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 5.0f);
    EXPECT_EQ(latch, 0);
    // These levels give g = 2, 1 and 0.5, all between 0 and U. Nothing in this block can switch
    // the latch on, so the nonzero outputs show that the state came from the previous call.
    const float inside[] = {-22.0f, -21.0f, -20.5f};
    vectorDetectorHardKnee(inside, q, k, m, 4.0f, 0.0f, latch, out, 3);
    EXPECT_EQ(latch, 0); // stays on while 0 <= g <= U
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[2], 0.5f);
}

TEST(Capacitor, FollowsReferenceAtSeveralRatesAndBlockSizes)
{
    Random rnd;
    const int n = 1000;
    std::vector<float> x(n), ta(n), tr(n);
    for (int i = 0; i < n; ++i) {
        // Quiet and loud stretches of 50 samples alternate, so the output has to rise and fall
        // many times and both time constants are used.
        x[i] = static_cast<float>((i / 50) % 2 ? rnd.uniform(0.5, 1.0) : rnd.uniform(0.0, 0.2));
        ta[i] = static_cast<float>(i < 500 ? 5.0 : rnd.uniform(0.0, 10.0)); // ms; constant, then per sample
        // In the second half every seventh release time is zero, so an instant fall occurs among
        // ordinary ones.
        tr[i] = static_cast<float>(i < 500 ? 80.0 : (i % 7 ? 50.0 : 0.0));
    }
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        // Samples per millisecond, since the times are in milliseconds: at 48 kHz the scale is 48
        // and a 5 ms attack spans 240 samples.
        const float scale = static_cast<float>(rate / 1000.0);
        for (int block : blockSizes) {
            // The state is a double that the kernel updates and the next block continues from.
            // Kernel and model must start from the same value, because a gap at the start would
            // fade only slowly.
            double state = 0.1, ref = 0.1;
            std::vector<float> out(n + 4, sentinel);
            for (int at = 0; at < n; at += block)
                vectorCapacitor(x.data() + at, ta.data() + at, tr.data() + at, out.data() + at, scale, state,
                                std::min(block, n - at));
            for (int i = 0; i < n; ++i) {
                const double d = x[i] - ref;
                // A rise uses the attack time and a fall the release time. When d is zero the
                // release time is picked, but the step is zero either way.
                ref += kref::capacitorK(d > 0 ? ta[i] : tr[i], scale) * d;
                ASSERT_NEAR(out[i], ref, 2e-6) << rate << " " << block << " " << i;
            }
            EXPECT_NEAR(state, ref, 2e-6);
            EXPECT_EQ(out[n], sentinel);
        }
    }
}

TEST(Capacitor, ZeroAttackFollowsRisesExactly)
{
    const float x[] = {0.1f, 0.3f, 0.7f, 0.71f, 0.2f, 0.9f};
    const float ta[] = {0, 0, 0, 0, 0, 0}, tr[] = {100, 100, 100, 100, 100, 100};
    float out[6];
    // The start lies above x[0], so the first step is a release and the state is no round number
    // when the rises begin. The rises must still land exactly on the input, with no residue from
    // the old state.
    double state = 0.123456789;
    vectorCapacitor(x, ta, tr, out, 48.0f, state, 6);
    EXPECT_EQ(out[1], 0.3f);
    EXPECT_EQ(out[2], 0.7f);
    EXPECT_EQ(out[3], 0.71f);
    EXPECT_GT(out[4], 0.2f); // falls slowly
    EXPECT_EQ(out[5], 0.9f);
}

namespace {

// Scalar model of one sample for one channel. It moves y toward x by a fraction set by the
// effective time t, stores the result in y and returns it, so calls must be made in sample order
// with one y per channel.
double variableReference(double x, double ta, double tr, double a, double b, double s, double& y, bool linked,
                         double ea, double er)
{
    const double u = x - y;
    const bool rising = u > 0;
    const double tau = rising ? ta : tr;
    // The shape a or b blends between tau and a time that shrinks with the distance. For |u| =
    // 0.5, tau = 2 and a = 0.6, w is 0.1 and t is 0.6 * 1.9 + 0.1 = 1.24 ms. A shape of 1 gives
    // tau unchanged.
    const double w = std::fabs(u) * tau * 0.1;
    double t = (rising ? a : b) * (tau - w) + w;
    // The extra time is weighted by exp(-|u|): it counts in full when y has reached x and less
    // when far away. At |u| = 0.5 an extra of 1 ms adds about 0.607 ms.
    if (linked)
        t += std::exp(std::clamp(-std::fabs(u), -88.0, 88.0)) * (rising ? ea : er);
    // The constant is ln 10, so with a steady t the distance falls to a tenth in t * s samples.
    // The lower bound on the divisor makes the exponent stop at -88, so a zero time gives a full
    // step instead of a division by zero.
    const double e = std::clamp(-2.302585092994046 / std::max(t * s, 0.0261658), -88.0, 88.0);
    y += (1.0 - std::exp(e)) * u;
    return y;
}

} // namespace

TEST(Capacitor, VariableAndLinkedFollowReference)
{
    Random rnd;
    const int n = 777;
    std::vector<float> x[2], ta[2], tr[2], ea[2], er[2];
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < n; ++i) {
            // The second channel is shifted by 40 samples within stretches of 60, so at times one
            // channel rises while the other falls. A kernel that makes one choice for both would
            // fail.
            x[c].push_back(static_cast<float>(((i + 40 * c) / 60) % 2 ? rnd.uniform(0.3, 1.0) : rnd.uniform(0, 0.1)));
            ta[c].push_back(static_cast<float>(rnd.uniform(0.5, 3.0)));
            tr[c].push_back(static_cast<float>(rnd.uniform(5.0, 40.0)));
            ea[c].push_back(static_cast<float>(rnd.uniform(0.0, 2.0)));
            er[c].push_back(static_cast<float>(rnd.uniform(0.0, 20.0)));
        }
    }
    // The pointers are taken after the vectors are filled, since push_back may move their storage.
    const float* in[2] = {x[0].data(), x[1].data()};
    const float* a[2] = {ta[0].data(), ta[1].data()};
    const float* r[2] = {tr[0].data(), tr[1].data()};
    const float* xa[2] = {ea[0].data(), ea[1].data()};
    const float* xr[2] = {er[0].data(), er[1].data()};
    for (bool linked : {false, true}) {
        for (double rate : {44100.0, 192000.0}) {
            const float scale = static_cast<float>(rate / 1000.0);
            for (int block : blockSizes) {
                std::vector<float> o0(n + 4, sentinel), o1(n + 4, sentinel);
                // Different starting states per channel make swapped channels visible.
                double state[2] = {0.0, 0.5};
                for (int at = 0; at < n; at += block) {
                    const int c = std::min(block, n - at);
                    // The kernels take one pointer per channel, so each table is rebuilt with
                    // every pointer advanced to the start of the block.
                    const float* bi[2] = {in[0] + at, in[1] + at};
                    const float* ba[2] = {a[0] + at, a[1] + at};
                    const float* br[2] = {r[0] + at, r[1] + at};
                    const float* bxa[2] = {xa[0] + at, xa[1] + at};
                    const float* bxr[2] = {xr[0] + at, xr[1] + at};
                    float* bo[2] = {o0.data() + at, o1.data() + at};
                    if (linked)
                        vectorCapacitorVariableLinked(bi, ba, br, bxa, bxr, bo, 0.6f, 0.3f, scale, state, c);
                    else
                        vectorCapacitorVariable(bi, ba, br, bo, 0.6f, 0.3f, scale, state, c);
                }
                double ref[2] = {0.0, 0.5};
                for (int i = 0; i < n; ++i) {
                    for (int c = 0; c < 2; ++c) {
                        // The double shapes 0.6 and 0.3 differ from the kernel's float ones by
                        // under 3e-8, well inside the tolerance. The extras are always passed but
                        // ignored when linked is false.
                        const double y = variableReference(x[c][i], ta[c][i], tr[c][i], 0.6, 0.3, scale, ref[c],
                                                           linked, ea[c][i], er[c][i]);
                        ASSERT_NEAR((c ? o1 : o0)[i], y, 2e-6) << linked << " " << block << " " << i;
                    }
                }
                EXPECT_EQ(o0[n], sentinel);
                EXPECT_EQ(o1[n], sentinel);
            }
        }
    }
}

// Two pairs in one pass give each pair exactly what its own call gives, with
// and without extras on either pair.
TEST(Capacitor, TwoPairsInOnePassMatchSeparateCalls)
{
    Random rnd;
    const int n = 301;
    // Per pair, rows 0 and 1 are the two channel signals, 2 to 4 hold times, and 5 and 6 hold the
    // extras. The rows overlap in use: row 3 is the attack of channel 1 and also the release of
    // channel 0.
    std::vector<float> v[2][7];
    for (auto& pair : v)
        for (int k = 0; k < 7; ++k)
            for (int i = 0; i < n; ++i)
                pair[k].push_back(static_cast<float>(k == 0 || k == 1 ? (((i + 17 * k) / 40) % 2 ? rnd.uniform(0.3, 1.0)
                                                                                               : rnd.uniform(0, 0.1))
                                                     : k < 5 ? rnd.uniform(0.5, 30.0) : rnd.uniform(0.0, 5.0)));
    struct Extras
    {
        bool first, second;
    };
    for (Extras e : {Extras{false, false}, Extras{true, false}, Extras{false, true}, Extras{true, true}}) {
        for (int block : blockSizes) {
            std::vector<float> together[2][2], alone[2][2];
            // Both runs start from equal states, while the channels and pairs differ from one
            // another, so a mix-up between them changes the result.
            double stateTogether[2][2] = {{0.0, 0.5}, {0.2, 0.0}}, stateAlone[2][2] = {{0.0, 0.5}, {0.2, 0.0}};
            for (auto* o : {&together, &alone})
                for (auto& pair : *o)
                    for (auto& channel : pair)
                        channel.assign(n, sentinel);
            for (int at = 0; at < n; at += block) {
                const int c = std::min(block, n - at);
                const float* in[2][2], *a[2][2], *r[2][2], *xa[2][2], *xr[2][2];
                float* ot[2][2], *oa[2][2];
                for (int p = 0; p < 2; ++p)
                    for (int ch = 0; ch < 2; ++ch) {
                        in[p][ch] = v[p][ch].data() + at;
                        a[p][ch] = v[p][2 + ch].data() + at;
                        r[p][ch] = v[p][3 + ch].data() + at;
                        xa[p][ch] = v[p][5].data() + at;
                        xr[p][ch] = v[p][6].data() + at;
                        ot[p][ch] = together[p][ch].data() + at;
                        oa[p][ch] = alone[p][ch].data() + at;
                    }
                const bool with[2] = {e.first, e.second};
                // The pairs have different shapes, so using one pair's settings for the other
                // cannot pass.
                const float shapeA[2] = {0.6f, 1.0f}, shapeR[2] = {0.3f, 0.98f};
                // Null for both extra tables is how a pair goes without extras. The other pair in
                // the same pass may still have them.
                const CapacitorPair first{in[0], a[0], r[0], with[0] ? xa[0] : nullptr, with[0] ? xr[0] : nullptr,
                                          ot[0], shapeA[0], shapeR[0], stateTogether[0]};
                const CapacitorPair second{in[1], a[1], r[1], with[1] ? xa[1] : nullptr, with[1] ? xr[1] : nullptr,
                                           ot[1], shapeA[1], shapeR[1], stateTogether[1]};
                vectorCapacitorVariableLinkedTwice(first, second, 48.0f, c);
                for (int p = 0; p < 2; ++p)
                    vectorCapacitorVariableLinked(in[p], a[p], r[p], with[p] ? xa[p] : nullptr,
                                                  with[p] ? xr[p] : nullptr, oa[p], shapeA[p], shapeR[p], 48.0f,
                                                  stateAlone[p], c);
            }
            for (int p = 0; p < 2; ++p)
                for (int ch = 0; ch < 2; ++ch) {
                    // The bytes must match, not just the values within a tolerance, so the joint
                    // pass has to do the same arithmetic in the same order as the single one.
                    ASSERT_EQ(0, std::memcmp(together[p][ch].data(), alone[p][ch].data(), n * sizeof(float)))
                        << e.first << e.second << " block " << block << " pair " << p << " channel " << ch;
                    EXPECT_EQ(stateTogether[p][ch], stateAlone[p][ch]);
                }
        }
    }
}

TEST(OtherKernels, FirMatchesDirectSum)
{
    Random rnd;
    for (int taps : {1, 4, 17}) {
        for (int count : {1, 5, 256}) {
            // The input holds taps - 1 samples of history ahead of the first output position. With
            // 17 taps and 5 outputs that is 21 samples, and start points at index 16.
            std::vector<float> x(count + taps - 1), h(taps), out(count + 4, sentinel);
            for (auto& v : x)
                v = static_cast<float>(rnd.uniform(-1, 1));
            for (auto& v : h)
                v = static_cast<float>(rnd.uniform(-1, 1));
            const float* start = x.data() + taps - 1;
            vectorFir(start, out.data(), count, h.data(), taps);
            for (int i = 0; i < count; ++i) {
                double ref = 0;
                // h[0] meets the newest sample and later taps reach back in time. For i = 0 the
                // last tap reads start[-(taps - 1)], which is x[0].
                for (int k = 0; k < taps; ++k)
                    ref += double(h[k]) * start[i - k];
                ASSERT_NEAR(out[i], ref, 1e-5) << taps << " " << i;
            }
            EXPECT_EQ(out[count], sentinel);
        }
    }
}

TEST(OtherKernels, AnalogSectionPhase)
{
    // Band-pass-like and low-pass sections, and a numerator with N0 < 0 for the far quadrants.
    const double sections[][6] = {
        {0.0, 1.4142, 0.0, 1.0, 1.4142, 1.0}, {0.0, 0.0, 1.0, 1.0, 0.5, 1.0}, {1.0, -0.7, -1.0, 2.0, 0.1, 3.0}};
    std::vector<float> f;
    // The frequencies grow by 1.3 percent a step, giving some 820 points from far below to far
    // above the sections' corner.
    for (double v = 0.001; v < 40.0; v *= 1.013)
        f.push_back(static_cast<float>(v));
    const int n = static_cast<int>(f.size());
    for (const auto& s : sections) {
        std::vector<float> phase(n + 4, sentinel);
        // The kernel adds its phase to what the buffer holds, so the 0.25 here must show up again
        // in the reference.
        std::fill(phase.begin(), phase.begin() + n, 0.25f);
        vectorAnalogSectionPhase(0.5f, s, f.data(), phase.data(), n);
        for (int i = 0; i < n; ++i) {
            const double w = 0.5f * f[i];
            // Numerator angle minus denominator angle at s = jw, with no wrapping of the
            // difference. In the third section at w = 1 the numerator is -2 - 0.7j, an angle of
            // about -2.805, which a plain arctangent of the quotient would get wrong.
            const double ref = 0.25 + std::atan2(s[1] * w, s[2] - s[0] * w * w) - std::atan2(s[4] * w, s[5] - s[3] * w * w);
            ASSERT_NEAR(phase[i], ref, 2e-5) << i;
        }
        EXPECT_EQ(phase[n], sentinel);
    }
}

TEST(OtherKernels, Scans)
{
    std::vector<float> x(257, 0.0f);
    // When no sample exceeds the threshold the count itself is returned.
    EXPECT_EQ(findFirstAbove(x.data(), 257, 1e-7f), 257);
    x[256] = 2e-7f;
    EXPECT_EQ(findFirstAbove(x.data(), 257, 1e-7f), 256);
    // A negative sample is found too, so the comparison is on magnitude, and the earlier index
    // wins over 256.
    x[5] = -3e-7f;
    EXPECT_EQ(findFirstAbove(x.data(), 257, 1e-7f), 5);
    // Index 5 is outside a count of 5, so this result means nothing was found, although the number
    // equals the index above.
    EXPECT_EQ(findFirstAbove(x.data(), 5, 1e-7f), 5);
    x[100] = -0.75f;
    // The NaN comes before the largest magnitude and must neither be returned nor end the search.
    x[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(vectorMaxAbs(x.data(), 257, 0.0f), 0.75f);
    EXPECT_EQ(vectorMaxAbs(x.data(), 3, 0.5f), 0.5f);
    EXPECT_EQ(vectorMaxAbs(x.data() + 100, 1, 0.0f), 0.75f);
    // An empty block returns the start value, even one that no magnitude could reach.
    EXPECT_EQ(vectorMaxAbs(x.data(), 0, -1.0f), -1.0f);
}

namespace {

// The meters' scans, each with the per-sample rule it must give.
struct ExtremumScan
{
    const char* name;
    float (*scan)(const float*, int, float);
    // maximum selects v > e or v < e, and magnitude applies fabs first. The reference loops below
    // read these flags, so they must agree with the function in each row.
    bool maximum, magnitude;
};
const ExtremumScan extremumScans[] = {{"max", vectorMax, true, false},
                                      {"min", vectorMin, false, false},
                                      {"maxAbs", vectorMaxAbs, true, true},
                                      {"minAbs", vectorMinAbs, false, true}};

std::uint32_t floatBits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

} // namespace

// The meters' in-order scans: the value `if (v > e) e = v` (or v < e) leaves,
// bit for bit, with NaN samples, signed zeros and ties at every offset.
TEST(OtherKernels, InOrderExtremaMatchTheSampleLoop)
{
    // The strict comparison sets the rules. A NaN sample compares false and is skipped, a NaN
    // start is kept to the end, and on a tie, such as 0 against -0, the earlier value stays.
    auto loop = [](const ExtremumScan& c, const float* x, int n, float e) {
        for (int i = 0; i < n; ++i) {
            const float v = c.magnitude ? std::fabs(x[i]) : x[i];
            if (c.maximum ? v > e : v < e)
                e = v;
        }
        return e;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float starts[] = {-180.0f, 0.0f, -0.0f, 1.0f, 180.0f, nan};
    Random random;
    // Signals: noise, zeros of both signs among negatives or positives, held values.
    for (int signal = 0; signal < 6; ++signal)
        for (int n : {0, 1, 3, 4, 15, 16, 17, 37, 255, 256, 257}) {
            // One spare element keeps the pointer valid when n is 0.
            std::vector<float> x(std::size_t(n) + 1);
            for (int i = 0; i < n; ++i) {
                const float r = float(random.uniform(-2.0, 2.0));
                const bool zero = random.next() % 3 == 0;
                const float signedZero = random.next() % 2 ? 0.0f : -0.0f;
                switch (signal) {
                case 0: x[i] = r; break;
                // Every nonzero value is at most -1, so zeros are the maximum and the sign
                // returned depends on which zero came first. The next case does the same for the
                // minimum.
                case 1: x[i] = zero ? signedZero : -std::fabs(r) - 1.0f; break;
                case 2: x[i] = zero ? signedZero : std::fabs(r) + 1.0f; break;
                case 3: x[i] = random.next() % 7 == 0 ? nan : r; break;
                case 4: x[i] = i % 2 ? -0.0f : 0.0f; break;
                default: x[i] = 0.5f; break;
                }
            }
            for (const ExtremumScan& c : extremumScans)
                for (float start : starts)
                    for (int offset : {0, 1}) {
                        // An offset of 1 starts the scan one float later, which changes its
                        // alignment and length. For n = 0 the length stays 0 and the pointer stays
                        // at the start.
                        const int m = std::max(n - offset, 0);
                        const float* from = x.data() + (n > 0 ? offset : 0);
                        EXPECT_EQ(floatBits(c.scan(from, m, start)), floatBits(loop(c, from, m, start)))
                            << c.name << " signal " << signal << " n " << m << " start " << start;
                    }
        }
}

// Under the audio thread's control word (denormals read as zero, flushed on
// output) a denormal sample is a signed zero to the per-sample max/min: the
// scans must give those bits too, zero ties included.
TEST(OtherKernels, InOrderExtremaMatchTheSampleStepsWithDenormalsAsZero)
{
    auto steps = [](const ExtremumScan& c, const float* x, int n, float start) {
        // -0.0f has the sign bit alone set, so andnot with it takes the magnitude without any
        // arithmetic that could flush a denormal.
        const __m128 signBit = _mm_set1_ps(-0.0f);
        __m128 e = _mm_set_ss(start);
        for (int i = 0; i < n; ++i) {
            __m128 v = _mm_set_ss(x[i]);
            if (c.magnitude)
                v = _mm_andnot_ps(signBit, v);
            // These instructions return the second operand when either input is NaN or both are
            // zero. Passing e second therefore keeps the earlier value, as the strict comparison
            // does; swapping the operands would change NaN and signed-zero results.
            e = c.maximum ? _mm_max_ss(v, e) : _mm_min_ss(v, e);
        }
        return _mm_cvtss_f32(e);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float starts[] = {-180.0f, 0.0f, -0.0f, 1.0f, 180.0f, nan};
    Random random;
    testsupport::MxcsrGuard guard;
    // Sets flush-to-zero (0x8000) and denormals-are-zero (0x0040) on top of the default 0x1F80. It
    // stays in force while the signals are made as well as during the scans.
    _mm_setcsr(0x9FC0);
    // Signals: denormals of both signs among negatives, among positives, among
    // zeros, and among noise.
    for (int signal = 0; signal < 4; ++signal)
        for (int n : {1, 3, 15, 16, 17, 37, 256, 257}) {
            std::vector<float> x(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                const float r = float(random.uniform(-2.0, 2.0));
                // From its bits: arithmetic here would flush it.
                const std::uint32_t denormalBits = (random.next() % 2 ? 0x80000000u : 0u) | (1u + random.next() % 1000u);
                // The exponent bits are zero and the fraction is 1 to 1000, so d runs from about
                // 1.4e-45 to 1.4e-42 and is never a true zero.
                float d;
                std::memcpy(&d, &denormalBits, sizeof d);
                const bool denormal = random.next() % 3 == 0;
                switch (signal) {
                case 0: x[i] = denormal ? d : -std::fabs(r) - 1.0f; break;
                case 1: x[i] = denormal ? d : std::fabs(r) + 1.0f; break;
                case 2: x[i] = denormal ? d : (random.next() % 2 ? 0.0f : -0.0f); break;
                default: x[i] = denormal ? d : r; break;
                }
            }
            for (const ExtremumScan& c : extremumScans)
                for (float start : starts)
                    EXPECT_EQ(floatBits(c.scan(x.data(), n, start)), floatBits(steps(c, x.data(), n, start)))
                        << c.name << " signal " << signal << " n " << n << " start " << start;
        }
}

TEST(KernelBounds, WriteExactlyCountSamples)
{
    using Kernel = std::function<void(const float*, float*, int)>;
    // One array plays every input role, since the extent of the writes is tested here and not the
    // values. The FIR entry starts at a + 2 because three taps read two samples back.
    const std::vector<std::pair<std::string, Kernel>> kernels = {
        {"gainToDb", [](const float* a, float* o, int n) { vectorGainToDecibels(a, o, n); }},
        {"dbToGain", [](const float* a, float* o, int n) { vectorDecibelsToGain(a, o, n); }},
        {"knee", [](const float* a, float* o, int n) { vectorDetectorKnee(a, a, a, a, a, o, n); }},
        {"level", [](const float* a, float* o, int n) { vectorDetectorLevel(a, a, a, o, n); }},
        {"gain", [](const float* a, float* o, int n) { vectorDetectorGain(a, a, o, n); }},
        {"soft", [](const float* a, float* o, int n) { std::uint8_t l = 0; vectorDetectorSoftKnee(a, a, a, a, 1, 1, l, o, n); }},
        {"hard", [](const float* a, float* o, int n) { std::uint8_t l = 0; vectorDetectorHardKnee(a, a, a, a, 1, 1, l, o, n); }},
        {"capacitor", [](const float* a, float* o, int n) { double s = 0; vectorCapacitor(a, a, a, o, 48, s, n); }},
        {"phase", [](const float* a, float* o, int n) { const double s[6] = {0, 0, 1, 1, 0.1, 1}; vectorAnalogSectionPhase(1, s, a, o, n); }},
        {"fir", [](const float* a, float* o, int n) { const float h[3] = {1, 2, 3}; vectorFir(a + 2, o, n, h, 3); }},
    };
    // The largest count plus the FIR offset reads up to index 257, so 300 elements cover every
    // kernel. All inputs are positive and nonzero.
    std::vector<float> in(300);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.01f * (i + 1);
    for (const auto& [name, kernel] : kernels) {
        for (int count : {0, 1, 2, 3, 5, 6, 7, 256}) {
            std::vector<float> out(count + 12, sentinel);
            kernel(in.data(), out.data(), count);
            for (int i = count; i < count + 12; ++i)
                ASSERT_EQ(out[i], sentinel) << name << " count " << count << " index " << i;
            // Each requested sample must have changed. The phase kernel adds to the sentinel, so
            // its result has to exceed the float rounding there: the first input, 0.01, gives
            // about -0.001 against a spacing of 0.00098, just enough to move it one step.
            for (int i = 0; i < count; ++i)
                ASSERT_NE(out[i], sentinel) << name;
        }
    }
}

TEST(KernelBounds, NothingAllocates)
{
    std::vector<float> a(256, 0.5f), o(256), o2(256);
    const float* in2[2] = {a.data(), a.data()};
    float* out2[2] = {o.data(), o2.data()};
    double st[2] = {0, 0}, s = 0, bq[4] = {}, bq2[4] = {};
    std::uint8_t latch = 0;
    const double coeffs[5] = {1, 0, 0, 0, 0};
    const std::int32_t runs[1] = {256};
    // Created after the vectors, whose own allocations must not be counted. Buffers needed by a
    // later kernel call belong above this line.
    testsupport::AllocationCounter counter;
    vectorGainToDecibels(a.data(), o.data(), 256);
    vectorDecibelsToGain(a.data(), o.data(), 256);
    vectorDetectorKnee(a.data(), a.data(), a.data(), a.data(), a.data(), o.data(), 256);
    // 255 instead of 256 makes the block end in a partial group of four.
    vectorDetectorSoftKnee(a.data(), a.data(), a.data(), a.data(), 1, 1, latch, o.data(), 255);
    vectorCapacitor(a.data(), a.data(), a.data(), o.data(), 48, s, 256);
    vectorCapacitorVariableLinked(in2, in2, in2, in2, in2, out2, 0.5f, 0.5f, 48, st, 256);
    vectorBiquadSegmentsStereo(a.data(), a.data(), o.data(), o2.data(), 256, runs, coeffs, 5, bq, bq2);
    vectorSvfSegmentsDual(a.data(), a.data(), o.data(), o2.data(), 256, runs, coeffs, runs, coeffs, 5, bq, bq2);
    vectorFir(a.data() + 4, o.data(), 200, a.data(), 4);
    EXPECT_EQ(counter.count(), 0u);
}
