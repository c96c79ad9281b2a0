// First-generation styles: constants, the knee and auto-release curves
// against an independent Bezier solver, the gain curve's knee blends, the time
// mappings, the coefficient cache and the three envelope steps against
// references written with exact exponentials, at several sample rates.
#include "engine/styles/quellix_v1_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr double ln10 = 2.302585092994046;

// y of a cubic Bezier from (0, 0) over (x1, y1), (x2, y2) to (1, 1) at x in [0, 1],
// solved by bisection on t to far below the table's resolution.
double bezier(double x1, double y1, double x2, double y2, double x)
{
    auto at = [](double p1, double p2, double t) {
        const double u = 1.0 - t;
        return 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t;
    };
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (at(x1, x2, mid) < x ? lo : hi) = mid;
    }
    return at(y1, y2, 0.5 * (lo + hi));
}

struct KneeShape
{
    float x1, y1, x2, y2, offset, scale;
};

const KneeShape kneeShapes[3] = {
    {0.093f, 0.287f, 0.52f, 0.822f, -11.0f, 0.83f},
    {0.0f, 1.492f, 0.541f, 1.0f, -3.0f, 0.9f},
    {0.022f, 0.284f, 0.76f, 0.943f, -13.3f, 0.7338f},
};

// The style's knee shape for overshoots whose d / 48 stays inside the curve.
double kneeShape(const KneeShape& k, double x)
{
    const double d = std::max(x - double(k.offset), 0.0);
    return bezier(k.x1, k.y1, k.x2, k.y2, d / 48.0) * d * double(k.scale);
}

class V1StyleTest : public ::testing::Test
{
protected:
    void SetUp() override { createV1Styles(styles); }
    void TearDown() override { destroyV1Styles(styles); }

    QuellixV1Style* styles[3] = {nullptr, nullptr, nullptr};
};

TEST_F(V1StyleTest, StylesCarryTheirConstants)
{
    struct Row
    {
        double ta, tf, ts, r0, rd, rs, arOffset, arScale;
        int feedback;
    };
    const Row rows[3] = {
        {0.0001, 0.0002, 0.2499, 0.025, 0.09, 1.975, 0.05, 0.4, 0},
        {0.003, 0.003, 0.997, 0.04, 0.13, 2.46, 0.05, 0.7, 1},
        {0.001, 0.004, 0.249, 0.005, 0.02, 1.195, 0.1, -0.08, 0},
    };
    EXPECT_NE(dynamic_cast<CleanStyle*>(styles[0]), nullptr);
    EXPECT_NE(dynamic_cast<ClassicStyle*>(styles[1]), nullptr);
    EXPECT_NE(dynamic_cast<OptoStyle*>(styles[2]), nullptr);
    for (int i = 0; i < 3; ++i) {
        const QuellixV1Style& s = *styles[i];
        const Row& r = rows[i];
        EXPECT_EQ(s.attackOffset, r.ta) << i;
        EXPECT_EQ(s.attackFloor, r.tf) << i;
        EXPECT_EQ(s.attackScale, r.ts) << i;
        EXPECT_EQ(s.releaseBase, r.r0) << i;
        EXPECT_EQ(s.releaseDepth, r.rd) << i;
        EXPECT_EQ(s.releaseScale, r.rs) << i;
        EXPECT_EQ(s.autoReleaseOffset, r.arOffset) << i;
        EXPECT_EQ(s.autoReleaseScale, r.arScale) << i;
        EXPECT_EQ(s.isFeedback(), r.feedback) << i;
    }
    destroyV1Styles(styles);
    for (QuellixV1Style* s : styles)
        EXPECT_EQ(s, nullptr);
    createV1Styles(styles);
}

TEST_F(V1StyleTest, LibraryLoadBuildsOneSet)
{
    QuellixV1Style* const* loaded = loadedV1Styles();
    ASSERT_NE(loaded[0], nullptr);
    ASSERT_NE(loaded[2], nullptr);
    EXPECT_EQ(loaded[1]->attackOffset, 0.003);
    EXPECT_EQ(loaded[0]->gainCurve(10.0, 24.0f), styles[0]->gainCurve(10.0, 24.0f));
}

TEST_F(V1StyleTest, KneeCurveFollowsTheStyleSpline)
{
    for (int i = 0; i < 3; ++i) {
        const QuellixV1Style& s = *styles[i];
        // d / 48 stays within the curve's x range up to 48 dB over the offset.
        for (double x = -19.5; x <= 48.0 + kneeShapes[i].offset; x += 0.37)
            ASSERT_NEAR(s.kneeCurve(x), kneeShape(kneeShapes[i], x), 2e-3 * (1.0 + std::fabs(x))) << i << " " << x;
        // Nothing at or below -20 dB.
        EXPECT_EQ(s.kneeCurve(-20.0), 0.0);
        EXPECT_EQ(s.kneeCurve(-50.0), 0.0);
        // Above 100 dB a straight line with the slope of the last dB.
        EXPECT_DOUBLE_EQ(s.kneeTop, s.kneeTable.lookup(100.0));
        EXPECT_DOUBLE_EQ(s.kneeSlope, s.kneeTable.lookup(100.0) - s.kneeTable.lookup(99.0));
        EXPECT_DOUBLE_EQ(s.kneeCurve(100.0), s.kneeTop);
        EXPECT_DOUBLE_EQ(s.kneeCurve(130.0), s.kneeTop + 30.0 * s.kneeSlope);
        EXPECT_GT(s.kneeSlope, 0.0);
    }
}

TEST_F(V1StyleTest, GainCurveKnees)
{
    for (int i = 0; i < 3; ++i) {
        const QuellixV1Style& s = *styles[i];
        for (double x = -40.0; x <= 60.0; x += 0.5) {
            // Hard knee: the overshoot itself.
            ASSERT_EQ(s.gainCurve(x, 0.0f), x);
            // 24 dB: exactly the style's own curve.
            ASSERT_EQ(s.gainCurve(x, 24.0f), s.kneeCurve(x));

            // 72 dB: the quadratic knee of width 72.
            const double q72 = std::fabs(x) <= 36.0 ? (36.0 + x) / 72.0 * (36.0 + x) / 72.0 * 36.0 : x;
            ASSERT_NEAR(s.gainCurve(x, 72.0f), q72, 1e-5) << x;

            // 48 dB: halfway between the style's curve and the quadratic knee.
            const double q48 = std::fabs(x) <= 24.0 ? (24.0 + x) / 48.0 * (24.0 + x) / 48.0 * 24.0 : x;
            const double t = s.kneeCurve(x);
            ASSERT_NEAR(s.gainCurve(x, 48.0f), 0.5 * (q48 - t) + t, 1e-5) << x;

            // 12 dB: the quadratic knee blended a quarter of the way towards
            // the style's curve squeezed to half its width.
            const double q12 = std::fabs(x) <= 6.0 ? (6.0 + x) / 12.0 * (6.0 + x) / 12.0 * 6.0 : x;
            ASSERT_NEAR(s.gainCurve(x, 12.0f), (s.kneeCurve(x / 0.5) * 0.5 - q12) * 0.25 + q12, 1e-5) << x;
        }
    }
}

TEST(V1CoefficientCacheTest, TimeConstantRule)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        V1CoefficientCache cache;
        for (double t : {0.0001, 0.003, 0.05, 1.0, 2.5}) {
            const float samples = static_cast<float>(t * rate);
            const double c = cachedCoefficient(cache, samples, 1);
            // Within the rounding of the time to float.
            EXPECT_NEAR(c, 1.0 - std::exp(-ln10 / (t * rate)), 1e-7 * c) << t;
            // 90 % of a step in t seconds.
            EXPECT_NEAR(std::pow(1.0 - c, double(samples)), 0.1, 1e-6) << t;
        }
    }
    V1CoefficientCache cache;
    EXPECT_EQ(cache.keys[2], 0.0f);
    EXPECT_EQ(cachedCoefficient(cache, 0.0f, 2), 1.0);         // a time of 0 jumps
    EXPECT_EQ(cachedCoefficient(cache, 1e-8f, 2), 1.0);
    EXPECT_EQ(cachedCoefficient(cache, -5.0f, 3), 1.0);
    const double c = cachedCoefficient(cache, 441.0f, 0);
    EXPECT_EQ(cache.keys[0], 441.0f);
    EXPECT_EQ(cache.coefficients[0], c);
    // A hit returns the stored coefficient, whatever it holds.
    cache.coefficients[0] = 0.5;
    EXPECT_EQ(cachedCoefficient(cache, 441.0f, 0), 0.5);
    EXPECT_EQ(cachedCoefficient(cache, 442.0f, 0), 1.0 - std::exp(-2.3025851249694824 / 442.0));
}

// The shorter series for 1 - exp(x) of the envelope coefficients: within a
// few units in the last place of the true value over every time from a few
// samples to hours, and the table method's own value below 37 samples.
TEST(V1CoefficientCacheTest, ShortChainSeriesIsCloseToTheTrueCoefficient)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "the series runs only where FMA exists";
    int tested = 0;
    for (double samples = 2.0; samples < 1e9; samples *= 1.0137) {
        const double x = -2.3025851249694824 / samples;
        const double got = ShortChainExp::oneMinusExp(x);
        const long double want = -std::expm1(static_cast<long double>(x));
        if (samples * 0.0625 < 2.3025851249694824) {
            ASSERT_EQ(got, 1.0 - expInline(x)) << samples;
            continue;
        }
        ASSERT_LE(std::fabs(static_cast<long double>(got) - want), 4e-16L * want) << samples;
        // The plain step's 1 - exp(x) carries the cancellation's error.
        ASSERT_LE(std::fabs(got - (1.0 - std::exp(x))), 1.2e-16 + 4e-16 * got) << samples;
        ++tested;
    }
    EXPECT_GT(tested, 1000);
    // Times around the two series' border (64 / ln 10 samples) and a jump.
    for (double samples : {147.0, 147.36, 147.4, 148.0, 36.84, 36.85, 37.0}) {
        const double want = double(-std::expm1(static_cast<long double>(-2.3025851249694824 / samples)));
        EXPECT_NEAR(ShortChainExp::oneMinusExp(-2.3025851249694824 / samples), want, 1.2e-16 + 4e-16 * want)
            << samples;
    }
}

// The fused reads: slopes are the tables' own differences, so a read with
// them gives the same bits as one with b - a; the exponential read that takes
// the position before m stays within a hair of expFactor(s - m), floored at
// -25 and with a broken m read as entry 0 as before.
TEST_F(V1StyleTest, FusedTableReadsFollowTheTables)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "the fused reads run only where FMA exists";
    const FunctionTable& expTable = sharedExpTable();
    for (QuellixV1Style* st : styles) {
        ASSERT_EQ(st->kneeSlopes.size(), st->kneeTable.values.size());
        ASSERT_EQ(st->expSlopes.size(), expTable.values.size());
        for (std::size_t i = 0; i + 1 < st->kneeTable.values.size(); ++i)
            ASSERT_EQ(st->kneeSlopes[i], st->kneeTable.values[i + 1] - st->kneeTable.values[i]) << i;
        for (double x = -30.0; x < 130.0; x += 0.0173) {
            const double scale = st->kneeTable.scale * 0.75;
            ASSERT_EQ(fusedLookup(st->kneeTable, st->kneeSlopes.data(), x, scale),
                      fusedLookup(st->kneeTable, x, scale))
                << x;
        }
        for (double s = 0.0; s < 40.0; s += 0.37)
            for (double d = 0.0; d < 30.0; d += 0.0113) {
                const double want = QuellixV1Style::expFactor(expTable, -d);
                const double got = fusedExpFactor(expTable, st->expSlopes.data(), s, s + d);
                ASSERT_NEAR(got, want, 1e-12 * want) << s << " " << d;
            }
        const double nan = std::numeric_limits<double>::quiet_NaN();
        EXPECT_EQ(fusedExpFactor(expTable, st->expSlopes.data(), 1.0, nan), expTable.values[0]);
        const double floor = QuellixV1Style::expFactor(-1e300);
        EXPECT_NEAR(fusedExpFactor(expTable, st->expSlopes.data(), 0.0, 1e300), floor, 1e-12 * floor);
    }
    // The attack coefficient from the double time: the series or a jump.
    EXPECT_EQ(attackCoefficient<ShortChainExp>(480.5), ShortChainExp::oneMinusExp(-2.3025851249694824 / 480.5));
    EXPECT_EQ(attackCoefficient<ShortChainExp>(0.0), 1.0);
    EXPECT_EQ(attackCoefficient<ShortChainExp>(std::numeric_limits<double>::quiet_NaN()), 1.0);
}

// fusedExpFactor as written with the floor's max before the floored read,
// for every position: the read that leaves both out where the position is at
// least max(floor, 0) must give the same bits.
double flooredExpFactor(const FunctionTable& table, const double* slopes, double s, double m)
{
    using libraryexp::fusedMultiplyAdd;
    const double floor = fusedMultiplyAdd(-25.0, table.scale, -table.offset);
    const double y = std::max(fusedMultiplyAdd(-m, table.scale, fusedMultiplyAdd(s, table.scale, -table.offset)), floor);
    double i = 0.0, fraction = 0.0;
    if (y > -1073741824.0 && y < 1073741824.0) {
        i = std::floor(y);
        fraction = y - i;
    }
    const int index = static_cast<int>(i) & table.mask();
    return fusedMultiplyAdd(slopes[index], fraction, table.values[index]);
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Positions at or above both the floor and 0 take the short read; those
// between 0 and the floor, below 0, out of range or broken the floored one.
TEST_F(V1StyleTest, ExpFactorShortReadMatchesTheFlooredRead)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "the fused reads run only where FMA exists";
    const FunctionTable& expTable = sharedExpTable();
    const double* slopes = styles[0]->expSlopes.data();
    int checked = 0;
    for (double s : {0.0, -0.0, 0.37, 3.0, 17.25, 40.0, 96.5})
        for (double d = -1.0; d < 30.0; d += 0.00731) {
            const double m = s + d;
            ASSERT_TRUE(sameBits(fusedExpFactor(expTable, slopes, s, m), flooredExpFactor(expTable, slopes, s, m)))
                << s << " " << d;
            ++checked;
        }
    // Around the floor and 0 in steps of m's last bits.
    for (double s : {0.0, 12.0}) {
        const double m = s + 25.0;
        double x = m;
        for (int k = 0; k < 64; ++k, x = std::nextafter(x, 0.0))
            ASSERT_TRUE(sameBits(fusedExpFactor(expTable, slopes, s, x), flooredExpFactor(expTable, slopes, s, x))) << k;
        x = m;
        for (int k = 0; k < 64; ++k, x = std::nextafter(x, 100.0))
            ASSERT_TRUE(sameBits(fusedExpFactor(expTable, slopes, s, x), flooredExpFactor(expTable, slopes, s, x))) << k;
    }
    // The top of the table (m just above s), large, broken and denormal arguments.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double pairs[][2] = {{0.0, tiny},  {-0.0, 0.0},  {0.0, -0.0}, {tiny, 2.0 * tiny}, {1.0, nan},
                               {nan, 1.0},   {0.0, inf},   {-inf, 0.0}, {0.0, 1e300},       {-1e300, 0.0},
                               {1e9, 1e9 + 1.0}, {-3.0e6, 0.0}, {5.0, 5.0}, {5.0, 4.0}, {4e6, 0.0}};
    for (const auto& p : pairs)
        EXPECT_TRUE(sameBits(fusedExpFactor(expTable, slopes, p[0], p[1]), flooredExpFactor(expTable, slopes, p[0], p[1])))
            << p[0] << " " << p[1];
    EXPECT_GT(checked, 20000);

    // Jumps of about 25 dB whose position rounds between 0 and the floor
    // (a few ulp of m wide): the floored read's.
    using libraryexp::fusedMultiplyAdd;
    const double floorPosition = fusedMultiplyAdd(-25.0, expTable.scale, -expTable.offset);
    int between = 0;
    for (double s : {2.5900000000000003, 4.8100000000000005, 5.1800000000000006}) {
        const double m = s + 25.0;
        const double position =
            fusedMultiplyAdd(-m, expTable.scale, fusedMultiplyAdd(s, expTable.scale, -expTable.offset));
        between += position > 0.0 && position < floorPosition;
        EXPECT_TRUE(sameBits(fusedExpFactor(expTable, slopes, s, m), flooredExpFactor(expTable, slopes, s, m))) << s;
    }
    EXPECT_GT(between, 0);
}

TEST_F(V1StyleTest, AttackAndReleaseMaps)
{
    const QuellixV1Style& clean = *styles[0];
    const QuellixV1Style& classic = *styles[1];
    const QuellixV1Style& opto = *styles[2];
    // Classic keeps 3 ms of attack at position 0.
    EXPECT_EQ(classic.attackTime(0.0), 0.003);
    EXPECT_DOUBLE_EQ(classic.attackTime(1.0), 1.0);
    EXPECT_EQ(clean.attackTime(0.0), 0.0001);
    EXPECT_DOUBLE_EQ(clean.attackTime(1.0), 0.25);
    EXPECT_DOUBLE_EQ(opto.attackTime(0.125), 0.125 * 0.249 + 0.001);

    auto reference = [](double ta, double tf, double ts, double r0, double rd, double rs, double a, double L) {
        const double f = (std::min(std::max(a, tf), ta + ts) - tf) / (ta + ts - tf);
        return std::max(L * rs + r0 - std::sqrt(f) * 0.9 * rd, 0.1 * r0);
    };
    for (double h : {0.0, 0.0005, 0.001, 0.01, 0.2, 0.7, 1.0}) {
        for (double L : {0.0, 0.05, 0.5, 1.0}) {
            EXPECT_DOUBLE_EQ(clean.releaseTime(L, h),
                             reference(0.0001, 0.0002, 0.2499, 0.025, 0.09, 1.975, h * 0.2499 + 0.0001, L));
            EXPECT_DOUBLE_EQ(opto.releaseTime(L, h),
                             reference(0.001, 0.004, 0.249, 0.005, 0.02, 1.195, h * 0.249 + 0.001, L));
            // Classic maps the cubed position less 0.001.
            EXPECT_DOUBLE_EQ(classic.releaseTime(L, h), reference(0.003, 0.003, 0.997, 0.04, 0.13, 2.46,
                                                                  std::max(h - 0.001, 0.0) * 0.997 + 0.003, L));
        }
    }
    // The slowest attack shortens the release the most; never below a tenth of R0.
    EXPECT_DOUBLE_EQ(clean.releaseTime(0.0, 1.0), std::max(0.025 - 0.9 * 0.09, 0.0025));
    EXPECT_DOUBLE_EQ(classic.releaseTime(1.0, 0.0), 2.46 + 0.04);
}

TEST_F(V1StyleTest, AutoReleaseFollowsItsSpline)
{
    const double points[3][4] = {{0, 0.372, 0.492, 0.304}, {0, 0.372, 0.492, 0.304}, {0.07, 0.438, 0.771, 0.84}};
    for (int i = 0; i < 3; ++i) {
        const QuellixV1Style& s = *styles[i];
        for (double state : {0.0, 3.0, 12.0, 30.0, 47.0}) {
            for (double k : {0.25, 1.0, 1.75}) {
                const double y = bezier(points[i][0], points[i][1], points[i][2], points[i][3], state / 48.0);
                EXPECT_NEAR(s.autoReleaseTime(state, k), (y * s.autoReleaseScale + s.autoReleaseOffset) * k, 2e-4)
                    << i << " " << state;
            }
        }
    }
}

// The envelope steps written out again, with exact exponentials and a fresh
// coefficient for every time.
struct ReferenceEnvelope
{
    int style;
    double fs;
    double s[3] = {0.0, 0.0, 0.0};

    static double coef(double samples)
    {
        const float key = static_cast<float>(samples);
        return key > 1.1920928955078125e-07f ? 1.0 - std::exp(-2.3025851249694824 / double(key)) : 1.0;
    }
    static double E(double d) { return std::exp(std::max(d, -25.0)); }

    void step(double a, double b, double c)
    {
        if (style == 0) {
            s[1] += (a - s[1]) * (a > s[1] ? coef(100 * b + 2 * fs) : coef(0.2 * fs + c));
            const double m = std::max(s[1], a);
            s[0] += (m - s[0]) * (m > s[0] ? coef(b + E(s[0] - m) * (0.05 * fs - 0.2 * b)) : coef(c));
            s[2] = s[0] - s[1];
        } else if (style == 1) {
            s[1] += (a - s[1]) * (a > s[1] ? coef(0.43 * fs + 100 * b) : coef(2 * fs - 1.8 * b));
            const double m = std::max(s[1], a);
            s[2] += (m - s[2]) * (m > s[2] ? coef(b + E(s[2] - m) * (2 * fs - b) * 10) : coef(c));
            s[0] = s[2] + s[1];
        } else if (a > s[0]) {
            s[0] += (a - s[0]) * coef(b + E(s[0] - a) * (0.05 * fs - 0.2 * b));
            s[1] = s[0];
            s[2] = 0.0;
        } else {
            double d = a - s[1];
            if (d < -1)
                d = -std::sqrt(-d);
            s[1] += coef(c) * d;
            s[0] += coef(0.004 * fs) * (s[1] - s[0]);
            s[2] = s[0] - s[1];
        }
    }
};

TEST_F(V1StyleTest, EnvelopeStepsMatchTheReference)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (int style = 0; style < 3; ++style) {
            const QuellixV1Style& s = *styles[style];
            const double b = s.attackTime(0.05) * rate;
            const double c = s.releaseTime(0.3, 0.05) * rate;
            ReferenceEnvelope ref{style, rate};
            double state[3] = {0.0, 0.0, 0.0};
            V1CoefficientCache cache;
            const int n = static_cast<int>(rate * 3);
            double worst = 0.0;
            for (int i = 0; i < n; ++i) {
                // A 12 dB burst, a small rise, then release.
                const double target = i < n / 3 ? 12.0 : (i < n / 2 ? 13.0 : 0.5);
                s.envelopeStep(state, target, b, c, cache, rate);
                ref.step(target, b, c);
                for (int j = 0; j < 3; ++j)
                    worst = std::max(worst, std::fabs(state[j] - ref.s[j]));
            }
            EXPECT_LT(worst, 2e-4) << rate << " " << style;
            EXPECT_GT(state[0], 0.4) << style;
        }
    }
}

TEST_F(V1StyleTest, EnvelopeBehaviour)
{
    const float fs = 48000.0f;
    // A zero attack time still leaves the slow term; Opto with b = 0 and a big
    // jump has E ~ 0, so it reaches the target at once.
    {
        double st[3] = {0.0, 0.0, 0.0};
        V1CoefficientCache cache;
        styles[2]->envelopeStep(st, 40.0, 0.0, 0.0, cache, fs);
        EXPECT_NEAR(st[0], 40.0, 1e-6);
        EXPECT_EQ(st[1], st[0]);
        EXPECT_EQ(st[2], 0.0);
    }
    // Opto release of a 10 dB reduction moves the slow stage by sqrt(10) * coefficient.
    {
        double st[3] = {10.0, 10.0, 0.0};
        V1CoefficientCache cache;
        const double c = 0.5 * fs;
        styles[2]->envelopeStep(st, 0.0, 48.0, c, cache, fs);
        const double k = 1.0 - std::exp(-2.3025851249694824 / double(float(c)));
        EXPECT_NEAR(st[1], 10.0 - std::sqrt(10.0) * k, 1e-12);
        // A small distance is followed linearly.
        double small[3] = {0.5, 0.5, 0.0};
        styles[2]->envelopeStep(small, 0.0, 48.0, c, cache, fs);
        EXPECT_NEAR(small[1], 0.5 - 0.5 * k, 1e-12);
    }
    // Every style settles at a steady target and releases to 0. Classic's two
    // stages add up (its detector works in feedback, which halves the target
    // in a compressor), so open loop it settles at twice the target; its second
    // stage creeps over the last tenth of a dB for tens of seconds.
    for (int style = 0; style < 3; ++style) {
        double st[3] = {0.0, 0.0, 0.0};
        V1CoefficientCache cache;
        for (int i = 0; i < int(fs) * 20; ++i)
            styles[style]->envelopeStep(st, 6.0, 0.001 * fs, 0.1 * fs, cache, fs);
        EXPECT_NEAR(st[0], style == 1 ? 12.0 : 6.0, style == 1 ? 0.1 : 1e-3) << style;
        for (int i = 0; i < int(fs) * 20; ++i)
            styles[style]->envelopeStep(st, 0.0, 0.001 * fs, 0.1 * fs, cache, fs);
        EXPECT_NEAR(st[0], 0.0, 1e-3) << style;
    }
}

} // namespace
