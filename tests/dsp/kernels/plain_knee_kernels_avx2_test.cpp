// Three plain smoother pairs on the signed squares of four knee parts made
// beside them: the parts bit for bit the detector kernel's (and near the
// plain double-precision law), the smoothers bit for bit a scalar plain run
// on those squares, over block sizes, knee forms, jumps and odd inputs, with
// the main sides apart or reading one input; and the settings the kernel
// turns down.
#include "dsp/kernels/plain_knee_kernels_avx2.h"
#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_kernels_avx2.h"

#include "kernel_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using kref::Random;

bool sameBits(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameBits(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Capacitor's plain step: a coefficient of 1 jumps to the input.
double plainStep(double x, double y, double ka, double kr)
{
    const double k = x > y ? ka : kr;
    return k == 1.0 ? x : y + k * (x - y);
}

struct Settings
{
    float mainKnee, auxiliaryKnee, ratio, range;
    double attack[3], release[3];
    bool odd; // NaN, zeros and huge levels among the noise
};

struct Case
{
    Settings s;
    int count;
    bool shared; // parts 0 and 1 read one input with the same settings
};

void checkCase(const Case& c, Random& rnd)
{
    const Settings& s = c.s;
    const int n = c.count;
    SCOPED_TRACE(testing::Message() << "count " << n << " knees " << s.mainKnee << " " << s.auxiliaryKnee
                                    << " ratio " << s.ratio << (s.odd ? " odd" : "")
                                    << (c.shared ? " shared" : ""));
    std::vector<float> in[4], parts[4], out[3][2];
    const float threshold[4] = {-20.0f, c.shared ? -20.0f : -21.0f, -30.0f, -12.0f};
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f, 3e30f, 1e-30f};
    PlainKneePairs p{};
    for (int k = 0; k < 4; ++k) {
        in[k].resize(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            float x = static_cast<float>(rnd.uniform(-1.0, 1.0) * (((i + 5 * k) / 9) % 2 ? 0.9 : 0.02));
            if (s.odd && rnd.next() % 17 == 0)
                x = odd[rnd.next() % 5];
            in[k][std::size_t(i)] = x;
        }
        if (c.shared && k == 1)
            in[1] = in[0];
        parts[k].assign(std::size_t(n), -1.0f);
        p.knee.in[k] = c.shared && k == 1 ? in[0].data() : in[k].data();
        p.knee.out[k] = parts[k].data();
        p.knee.threshold[k] = threshold[k];
        p.knee.knee[k] = k < 2 ? s.mainKnee : s.auxiliaryKnee;
        p.knee.ratio[k] = s.ratio;
        p.knee.range[k] = s.range;
    }
    double state[3][2];
    for (int j = 0; j < 3; ++j)
        for (int side = 0; side < 2; ++side) {
            out[j][side].assign(std::size_t(n), -1.0f);
            p.out[j][side] = out[j][side].data();
            p.attack[j][side] = s.attack[j];
            p.release[j][side] = s.release[j] * (side == 0 ? 1.0 : 0.5);
            state[j][side] = p.state[j][side] = 0.01 * (j + 1) + 0.003 * side;
        }
    // The caller's part: the samples after the last group of eight.
    const int whole = n & ~7;
    for (int k = 0; k < 4; ++k)
        vectorDetectorKneeFixedGroups(in[k].data() + whole, threshold[k], p.knee.knee[k], s.ratio, s.range,
                                      parts[k].data() + whole, n - whole);
    ASSERT_EQ(plainKneePartsShared(p.knee), c.shared);
    ASSERT_TRUE(vectorPlainPairsOnKneeSquaresAvx2(p, whole, n));

    // The parts as the detector kernel makes them.
    for (int k = 0; k < 4; ++k) {
        std::vector<float> want(static_cast<std::size_t>(n));
        vectorDetectorKneeFixed(in[k].data(), threshold[k], p.knee.knee[k], s.ratio, s.range, want.data(), n);
        for (int i = 0; i < n; ++i) {
            const float got = parts[k][std::size_t(i)];
            ASSERT_TRUE(sameBits(got, want[std::size_t(i)])) << "part " << k << " sample " << i;
            const float x = in[k][std::size_t(i)];
            if (std::isfinite(x)) {
                ASSERT_NEAR(got, kref::detectorKnee(x, threshold[k], p.knee.knee[k], s.ratio, s.range), 2e-6)
                    << "part " << k << " sample " << i;
            }
        }
    }
    // The pairs as plain runs on the squares: pairs 0 and 1 on parts 0 and 1, pair 2 on parts 2 and 3.
    for (int j = 0; j < 3; ++j)
        for (int side = 0; side < 2; ++side) {
            const std::vector<float>& part = parts[(j < 2 ? 0 : 2) + side];
            double y = state[j][side];
            for (int i = 0; i < n; ++i) {
                const float v = part[std::size_t(i)];
                y = plainStep(double(v * std::fabs(v)), y, p.attack[j][side], p.release[j][side]);
                ASSERT_TRUE(sameBits(out[j][side][std::size_t(i)], float(y)))
                    << "pair " << j << " side " << side << " sample " << i;
            }
            EXPECT_TRUE(sameBits(p.state[j][side], y)) << "pair " << j << " side " << side;
        }
}

TEST(PlainKneeKernelsTest, PartsAndPairsKeepTheSeparateRunsBits)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "no AVX2";
    const Settings settings[] = {
        // main knee, auxiliary knee, ratio, range, attack, release, odd
        {0.0f, 30.0f, 10.0f, 60.0f, {0.04, 0.01, 0.001}, {0.002, 0.0007, 0.0002}, false},
        {12.0f, 30.0f, 4.0f, 20.0f, {0.04, 0.01, 0.001}, {0.002, 0.0007, 0.0002}, true},
        {0.0f, 0.0f, 150.0f, 60.0f, {1.0, 1.0, 1.0}, {0.002, 0.0007, 0.0002}, false},   // attacks jump
        {6.0f, 0.0f, 2.0f, 0.0f, {0.04, 1.0, 0.001}, {1.0, 0.0007, 0.0002}, true},      // some jump
        {72.0f, 30.0f, 100.0f, 61.0f, {0.5, 0.25, 0.125}, {0.5, 0.25, 0.125}, false},
    };
    Random rnd;
    for (const Settings& s : settings)
        for (int count : {1, 7, 8, 13, 37, 64, 256})
            for (bool shared : {false, true})
                checkCase({s, count, shared}, rnd);
}

TEST(PlainKneeKernelsTest, MainSidesSharedOnlyOnOneInputWithTheSameSettingBits)
{
    struct Row
    {
        bool oneInput;
        float threshold1, knee1, ratio1, range1;
        bool shared;
    };
    const Row rows[] = {
        {true, -20.0f, 12.0f, 4.0f, 60.0f, true},
        {false, -20.0f, 12.0f, 4.0f, 60.0f, false}, // equal samples in another block
        {true, -21.0f, 12.0f, 4.0f, 60.0f, false},
        {true, -20.0f, 11.0f, 4.0f, 60.0f, false},
        {true, -20.0f, 12.0f, 5.0f, 60.0f, false},
        {true, -20.0f, 12.0f, 4.0f, 61.0f, false},
        {true, -20.0f, -0.0f, 4.0f, 60.0f, false}, // part 0's knee is 0.0 below
    };
    for (const Row& row : rows) {
        std::vector<float> x(16, 0.5f), x2(16, 0.5f), y(64);
        CapacitorKneeParts k{};
        for (int j = 0; j < 4; ++j) {
            k.in[j] = x.data();
            k.out[j] = y.data() + 16 * j;
            k.threshold[j] = -20.0f;
            k.knee[j] = 12.0f;
            k.ratio[j] = 4.0f;
            k.range[j] = 60.0f;
        }
        if (row.knee1 == 0.0f)
            k.knee[0] = 0.0f;
        k.in[1] = row.oneInput ? x.data() : x2.data();
        k.threshold[1] = row.threshold1;
        k.knee[1] = row.knee1;
        k.ratio[1] = row.ratio1;
        k.range[1] = row.range1;
        EXPECT_EQ(plainKneePartsShared(k), row.shared)
            << row.oneInput << " " << row.threshold1 << " " << row.knee1 << " " << row.ratio1 << " " << row.range1;
    }
}

TEST(PlainKneeKernelsTest, TurnsDownPartsOfMixedFormsOrClampedRanges)
{
    struct Row
    {
        float knee[4], range[4];
        bool fits;
    };
    const Row rows[] = {
        {{0, 0, 30, 30}, {60, 60, 60, 60}, true},
        {{12, 12, 0, 0}, {60, 60, 60, 60}, true},
        {{0, 12, 30, 30}, {60, 60, 60, 60}, false},  // the main sides differ in form
        {{0, 0, 30, 0}, {60, 60, 60, 60}, false},    // the auxiliary sides too
        {{0, 0, 30, 30}, {60, 800, 60, 60}, false},  // a range past the exponent's clamp
        {{0, 0, 30, 30}, {60, 60, 60, std::numeric_limits<float>::quiet_NaN()}, false},
    };
    for (const Row& row : rows) {
        PlainKneePairs p{};
        std::vector<float> x(16, 0.5f), y(16);
        for (int k = 0; k < 4; ++k) {
            p.knee.in[k] = x.data();
            p.knee.out[k] = y.data();
            p.knee.knee[k] = row.knee[k];
            p.knee.range[k] = row.range[k];
            p.knee.ratio[k] = 4.0f;
        }
        EXPECT_EQ(plainKneePairsFit(p.knee), row.fits) << row.knee[1] << " " << row.range[1];
        if (!row.fits) {
            const long before = plainKneePairsRuns();
            EXPECT_FALSE(vectorPlainPairsOnKneeSquaresAvx2(p, 16, 16));
            EXPECT_EQ(plainKneePairsRuns(), before);
        }
    }
}

} // namespace
