// Waveshaping curves: reference values, the curves against an independent
// evaluation, the factory's choice of class, and the vector classes against
// the general formula for every combination the factory can make.
#include "dsp/shapers/wave_shaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// The constructor takes the exponent first and the type last, while WaveShaper::create takes the
// type first. The arguments are plain numbers that convert silently, so keep the order in mind
// when adding calls.
float plainShape(int type, float x, float knee = 0.0f, float p = 1.0f, float b = 1.0f)
{
    return WaveShaper(p, b, type).shape(x, knee);
}

TEST(WaveShaper, ReferenceValues)
{
    struct Case
    {
        int type;
        float x, knee, p, b;
        double expected;
    };
    // Knee row, type 4, x 0.6, knee 0.5: the part above the knee is scaled to the room left, 0.5 +
    // 0.5 * tanh(0.1 / 0.5) = 0.59869, while 0.4 lies below the knee and comes out unchanged.
    // Negative factor row, type 0, x -1, b 0.5: 2/pi * atan(-0.5 * pi/2) / 0.5 = -0.84769.
    const Case cases[] = {
        {0, 1.0f, 0.0f, 1.0f, 1.0f, 0.63909},
        {0, 1.0f, 0.0f, 1.0f, 1.0f, 2.0 / pi * std::atan(pi / 2)},
        {2, 1.0f, 0.0f, 1.0f, 1.0f, 0.5},
        {6, 1.0f, 0.0f, 1.0f, 1.0f, 1.0},
        {6, 3.0f, 0.0f, 1.0f, 1.0f, 1.0},
        {0, -1.0f, 0.0f, 1.0f, 0.5f, -0.84769},
        {4, 0.4f, 0.5f, 1.0f, 1.0f, 0.4},
        {4, 0.6f, 0.5f, 1.0f, 1.0f, 0.59869},
        {11, 1.0f, 0.0f, 1.0f, 1.0f, 0.62993276},
        {11, -2.0f, 0.0f, 1.0f, 1.0f, -1.175451},
        {13, -0.5f, 0.0f, 1.0f, 1.0f, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " x " + std::to_string(c.x));
        EXPECT_NEAR(plainShape(c.type, c.x, c.knee, c.p, c.b), c.expected, 1e-5);
        // The class the factory picks gives the same value.
        const auto shaper = WaveShaper::create(c.type, c.p, c.b, c.knee > 0.0f);
        // A one-sample block, so the vector classes are tested here on a partial group alone.
        float y = 0.0f;
        shaper->process(&c.x, &c.knee, &y, 1);
        EXPECT_NEAR(y, c.expected, 1e-5);
    }
}

TEST(WaveShaper, EveryTypeIsZeroAtZero)
{
    for (int type = 0; type < WaveShaper::transferFunctionCount; ++type) {
        EXPECT_EQ(plainShape(type, 0.0f), 0.0f) << type;
        EXPECT_EQ(plainShape(type, 0.0f, 0.3f, 2.0f, 0.5f), 0.0f) << type;
        // Starts away from zero, so a call that writes nothing fails the check.
        float y = 1.0f;
        const float x = 0.0f;
        WaveShaper::create(type, 1.0f, 1.0f, false)->process(&x, nullptr, &y, 1);
        EXPECT_EQ(y, 0.0f) << type;
    }
}

// The curves written out from their definitions, for p = b = 1 and no knee.
double referenceCurve(int type, double x)
{
    // The sign is 0 at x = 0, which makes the curves built as sign times magnitude exactly zero
    // there.
    const double s = x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
    const double m = std::fabs(x);
    // Types 7 to 10 and 13 work on the magnitude limited to 1. At c = 1 each of them reaches 1
    // with slope 0, so the flat part beyond joins without a corner.
    const double c = std::min(m, 1.0);
    switch (type) {
    case 0:
        return 2.0 / pi * std::atan(x * pi / 2);
    case 1:
        return s * (2.0 / (1.0 + std::exp(-m)) - 1.0);
    case 2:
        return x / (m + 1.0);
    case 3:
        return x / std::sqrt(x * x + 1.0);
    case 4:
        return std::tanh(x);
    case 5:
        return x;
    case 6:
        return std::sin(std::clamp(x, -1.0, 1.0) * pi / 2);
    case 7:
        return s * (2 * c - c * c);
    case 8:
        return s * c * (1.5 - 0.5 * c * c);
    case 9:
        return s * (4.0 / 3.0 * c - std::pow(c, 4) / 3.0);
    case 10:
        return s * c * (1.25 - 0.25 * std::pow(c, 4));
    case 11:
        // The outer pieces are constants that continue the values at the joins: the middle piece
        // gives -1.175451 at x = -1.754818, and the parabola gives about 0.62993 at x = 0.320018.
        // A change to one constant opens a step at a join.
        if (x < -1.754818)
            return -1.175451;
        // The base of the power is negative below x = -1.032847. The result is still defined
        // because the exponent is a whole number, and positive because it is even.
        if (x < -0.08905)
            return 0.75 * (std::pow(1 + x + 0.032847, 12) - 1) + 0.25 * (x + 0.032847) - 0.01;
        if (x < 0.320018)
            return 3.9375 * x - 6.153 * x * x;
        return 0.62993276;
    case 12: {
        // The limits are the turning points. At x = -12.5 the parabola x * (x + 25) has its
        // minimum; at x = 7.902206 u is 10, where the cubic below peaks: 10 * (1.5 - 0.5) = 10.
        // Without the clamp the curve would fold back.
        const double u = std::clamp(x, -12.5, 7.902206) * (std::clamp(x, -12.5, 7.902206) + 25) / 26;
        return u * (1.5 - 0.005 * u * u);
    }
    case 13:
        // No sign factor here: the curve is even, so -0.5 and 0.5 both give 0.75. Tests that
        // mirror x have to treat this type separately.
        return 2 * c - c * c;
    }
    return 0.0;
}

TEST(WaveShaper, CurvesMatchTheirDefinitions)
{
    for (int type = 0; type < WaveShaper::transferFunctionCount; ++type) {
        for (int i = -400; i <= 400; ++i) {
            const float x = float(i) * 0.01f;
            // The reference gets the already rounded float x, so the comparison measures the error
            // of the curve and not that of the step 0.01.
            const double expected = referenceCurve(type, x);
            // The tolerance is absolute up to a magnitude of 1 and relative above it. Type 12 at x
            // = 4 gives about 6.25, which allows about 1.25e-5.
            ASSERT_NEAR(plainShape(type, x), expected, 2e-6 * std::max(1.0, std::fabs(expected)))
                << "type " << type << " x " << x;
        }
    }
}

TEST(WaveShaper, SlopeTablesMatchTheCurves)
{
    for (int type = 0; type < WaveShaper::transferFunctionCount; ++type) {
        EXPECT_NEAR(waveShaperSlope(type) * waveShaperInverseSlope(type), 1.0f, 1e-6f) << type;
        if (type == 6)
            continue; // the sine is listed with 1.5, not pi/2
        const double h = 1e-5;
        // The curve is zero at zero, so value over h is already the difference quotient.
        const double derivative = referenceCurve(type, h) / h; // one-sided: the rectifier is even
        EXPECT_NEAR(waveShaperSlope(type), derivative, 0.02 * derivative) << type;
    }
    EXPECT_FLOAT_EQ(waveShaperSlope(11), 3.9375f);
    // Type 12 has slope 1.5 * 25 / 26 = 1.4423 at zero, and its inverse is 26 / 37.5 = 0.69333.
    EXPECT_FLOAT_EQ(waveShaperInverseSlope(12), 0.69333333f);
    // Out-of-range types read the nearest entry.
    EXPECT_FLOAT_EQ(waveShaperSlope(-3), waveShaperSlope(0));
    EXPECT_FLOAT_EQ(waveShaperInverseSlope(99), waveShaperInverseSlope(13));
}

TEST(WaveShaper, BelowTheKneeTheSignalPassesWithTheCurveSlope)
{
    for (int type = 0; type < WaveShaper::transferFunctionCount; ++type) {
        // The largest input stays just under the knee of 0.4, so these samples test the linear
        // part only.
        for (float x : {0.05f, 0.2f, 0.39f}) {
            EXPECT_NEAR(plainShape(type, x, 0.4f), waveShaperSlope(type) * x, 1e-6f) << type;
            if (type != 13) {
                EXPECT_NEAR(plainShape(type, -x, 0.4f), -waveShaperSlope(type) * x, 1e-6f) << type;
            }
        }
    }
}

// Dividing by b after scaling the input by b keeps the slope at zero and moves the negative limit
// of tanh to -1 / b. With b = 0.25, x = -2 gives tanh(-0.5) / 0.25 = -1.848 instead of -0.964.
TEST(WaveShaper, ExponentAndNegativeFactor)
{
    // p = 2 on DivAbs: (x^2 / (x^2 + 1))^(1/2).
    EXPECT_NEAR(plainShape(2, 1.5f, 0.0f, 2.0f, 1.0f), std::sqrt(2.25 / 3.25), 1e-6);
    // b = 0.25 on the negative half of tanh: tanh(0.25 x) / 0.25.
    EXPECT_NEAR(plainShape(4, -2.0f, 0.0f, 1.0f, 0.25f), std::tanh(-0.5) / 0.25, 1e-6);
    // The positive half ignores b.
    EXPECT_NEAR(plainShape(4, 2.0f, 0.0f, 1.0f, 0.25f), std::tanh(2.0), 1e-6);
    // Unusable parameters count as 1.
    EXPECT_EQ(WaveShaper(0.0f, 0.0f, 0).exponent(), 1.0f);
    EXPECT_EQ(WaveShaper(std::nanf(""), std::nanf(""), 0).negativeFactor(), 1.0f);
}

// --- The factory ----------------------------------------------------------------

enum Kind {
    Plain,
    Scalar,
    Vec,
    VecB,
    VecPB,
    VecLL,
    VecLLPB,
};

// Needs a non-null shaper, since typeid on a null pointer throws. The scaled classes are matched
// by their exact template arguments, so a new one must be added here or it is reported as Vec.
Kind kindOf(const WaveShaper* s)
{
    if (dynamic_cast<const WaveShaperScalar<tanhCurve>*>(s))
        return Scalar;
    if (dynamic_cast<const WaveShaperVecLL<vectorClipTanHyperbolicLLFast>*>(s))
        return VecLL;
    if (dynamic_cast<const WaveShaperVecLLPB<vectorClipTanHyperbolicLLPBFast>*>(s))
        return VecLLPB;
    if (dynamic_cast<const WaveShaperVecB<vectorClipArcTanBFast>*>(s) ||
        dynamic_cast<const WaveShaperVecB<vectorClipDivAbsBFast>*>(s))
        return VecB;
    if (dynamic_cast<const WaveShaperVecPB<vectorClipArcTanPBFast>*>(s) ||
        dynamic_cast<const WaveShaperVecPB<vectorClipDivAbsPBFast>*>(s) ||
        dynamic_cast<const WaveShaperVecPB<vectorClipPolynomeOrder3PBFast>*>(s) ||
        dynamic_cast<const WaveShaperVecPB<vectorClipTubePBFast>*>(s) ||
        dynamic_cast<const WaveShaperVecPB<vectorClipTriodePBFast>*>(s))
        return VecPB;
    // typeid asks for the exact class; a dynamic_cast to the base would succeed for the derived
    // classes too.
    if (typeid(*s) == typeid(WaveShaper))
        return Plain;
    return Vec;
}

TEST(WaveShaperFactory, PicksTheClassForEachCombination)
{
    // Unscaled, no knee.
    const Kind unscaled[] = {Vec, Plain, Vec, Plain, Scalar, Plain, Vec, Vec, Vec, Plain, Plain, Vec, Vec, Vec};
    // Scaled by b only / by p.
    const Kind byB[] = {VecB, Plain, VecB, Plain, Plain, Plain, Plain, Plain, VecPB, Plain, Plain, VecPB, VecPB, Plain};
    // The tables are indexed by type and need one entry for each. Type 8 shows the fallback: there
    // is no class for b alone, so both scaled tables expect VecPB.
    const Kind byP[] = {VecPB, Plain, VecPB, Plain, Plain, Plain, Plain, Plain, VecPB, Plain, Plain, VecPB, VecPB, Plain};
    for (int type = 0; type < WaveShaper::transferFunctionCount; ++type) {
        // The temporary returned by create lives until the end of the full expression, long enough
        // for kindOf to look at the raw pointer.
        EXPECT_EQ(kindOf(WaveShaper::create(type, 1.0f, 1.0f, false).get()), unscaled[type]) << type;
        EXPECT_EQ(kindOf(WaveShaper::create(type, 1.0f, 0.5f, false).get()), byB[type]) << type;
        EXPECT_EQ(kindOf(WaveShaper::create(type, 2.0f, 1.0f, false).get()), byP[type]) << type;
        const Kind knee = type == 4 ? VecLL : Plain;
        const Kind kneeScaled = type == 4 ? VecLLPB : Plain;
        EXPECT_EQ(kindOf(WaveShaper::create(type, 1.0f, 1.0f, true).get()), knee) << type;
        EXPECT_EQ(kindOf(WaveShaper::create(type, 1.5f, 1.0f, true).get()), kneeScaled) << type;
        EXPECT_EQ(WaveShaper::create(type, 1.0f, 1.0f, false)->type(), type);
    }
    // Within 2^-23 of 1 counts as unscaled; types outside the table are clamped.
    EXPECT_EQ(kindOf(WaveShaper::create(0, 1.0f + 1e-8f, 1.0f - 1e-8f, false).get()), Vec);
    EXPECT_EQ(WaveShaper::create(20, 1.0f, 1.0f, false)->type(), 13);
    EXPECT_EQ(WaveShaper::create(-1, 1.0f, 1.0f, false)->type(), 0);
}

TEST(WaveShaperFactory, EveryCombinationMatchesTheGeneralFormula)
{
    testsupport::MxcsrGuard guard;
    struct Scaling
    {
        float p, b;
    };
    const Scaling scalings[] = {{1.0f, 1.0f}, {1.0f, 0.5f}, {2.0f, 1.0f}, {0.5f, 0.3f}, {3.0f, 0.7f}, {0.1f, 1.0f},
                                {10.0f, 0.1f}};
    // An odd count exercises the partial last group.
    const int n = 1203;
    std::vector<float> x(n), knee(n);
    for (int i = 0; i < n; ++i) {
        x[std::size_t(i)] = -6.0f + 12.0f * float(i) / float(n - 1);
        // 37 and 101 share no factor, so any 101 samples in a row run through the knees 0.00 to
        // 1.00 once each, in mixed order: 0, 0.37, 0.74, 0.10.
        knee[std::size_t(i)] = float((i * 37) % 101) / 100.0f;
    }
    x[n / 2] = 0.0f;
    for (int type = 0; type < WaveShaper::transferFunctionCount; ++type) {
        for (const Scaling& s : scalings) {
            for (bool kneeVariant : {false, true}) {
                const auto shaper = WaveShaper::create(type, s.p, s.b, kneeVariant);
                // Built from the parameters the shaper reports rather than from s, so both sides
                // compute with the values the factory settled on.
                const WaveShaper plain(shaper->exponent(), shaper->negativeFactor(), type);
                const float* k = kneeVariant ? knee.data() : nullptr;
                // The extra elements hold a marker. With 1203 samples in groups of four, storing a
                // whole last group from index 1200 would overwrite got[1203].
                std::vector<float> got(n + 3, 99.0f), want(n);
                shaper->process(x.data(), k, got.data(), n);
                plain.process(x.data(), k, want.data(), n);
                for (int i = 0; i < n; ++i) {
                    const float w = want[std::size_t(i)];
                    ASSERT_NEAR(got[std::size_t(i)], w, 2e-5f * std::max(1.0f, std::fabs(w)))
                        << "type " << type << " p " << s.p << " b " << s.b << " knee " << kneeVariant << " x "
                        << x[std::size_t(i)];
                }
                // Exactly count samples are written.
                EXPECT_EQ(got[n], 99.0f);
                // In place gives the same.
                std::vector<float> inPlace = x;
                // Equality is exact because the same code runs on the same input; it breaks if a
                // group is stored before its input has been read.
                shaper->process(inPlace.data(), k, inPlace.data(), n);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(inPlace[std::size_t(i)], got[std::size_t(i)]);
            }
        }
    }
}

TEST(WaveShaperFactory, KneeClassesReadAMissingKneeAsZero)
{
    const float x[5] = {-2.0f, -0.3f, 0.0f, 0.3f, 2.0f};
    // The two exponents reach both knee classes of type 4, VecLL for 1 and VecLLPB for 2. Five
    // samples make one group of four and a remainder.
    for (float p : {1.0f, 2.0f}) {
        const auto shaper = WaveShaper::create(4, p, 1.0f, true);
        float y[5];
        shaper->process(x, nullptr, y, 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(y[i], plainShape(4, x[i], 0.0f, p), 1e-6f);
    }
}

TEST(WaveShaperFactory, InfinitiesGiveTheCurveLimit)
{
    const float inf = std::numeric_limits<float>::infinity();
    // 1e38 is finite, but its square overflows a float, so intermediate results can become
    // infinite even for finite input. isfinite also rejects the NaN that infinity divided by
    // infinity would give in a curve such as x / (|x| + 1).
    const float x[4] = {inf, -inf, 1e38f, -1e38f};
    for (int type = 0; type < WaveShaper::transferFunctionCount; ++type) {
        if (type == 5)
            continue; // no curve: the input passes
        for (bool knee : {false, true}) {
            const auto shaper = WaveShaper::create(type, 1.0f, 1.0f, knee);
            float y[4];
            const float d[4] = {0.5f, 0.5f, 0.5f, 0.5f};
            shaper->process(x, d, y, 4);
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(std::isfinite(y[i])) << type << " " << knee << " " << i;
        }
    }
}

TEST(WaveShaperSlot, RemakesWithoutTouchingTheHeap)
{
    WaveShaperSlot slot;
    EXPECT_FALSE(slot);
    std::vector<Kind> kinds;
    // Reserved before counting starts: the loop adds 14 * 2 * 2 = 56 entries, and a growing vector
    // would be counted as an allocation.
    kinds.reserve(64);
    {
        testsupport::AllocationCounter allocations;
        // The kind is read right after each make, because the slot holds one shaper at a time and
        // the next make replaces it.
        for (int type = 0; type < WaveShaper::transferFunctionCount; ++type)
            for (bool knee : {false, true})
                for (float p : {1.0f, 2.0f})
                    kinds.push_back(kindOf(slot.make(type, p, 0.5f, knee)));
        EXPECT_EQ(allocations.count(), 0u);
    }
    std::size_t i = 0;
    // The loops must nest in the same order as above, since i pairs the results by position. This
    // part stays outside the counted block because create and the checks may allocate.
    for (int type = 0; type < WaveShaper::transferFunctionCount; ++type)
        for (bool knee : {false, true})
            for (float p : {1.0f, 2.0f})
                EXPECT_EQ(kinds[i++], kindOf(WaveShaper::create(type, p, 0.5f, knee).get())) << type;
    EXPECT_EQ(slot->type(), 13);
    slot.clear();
    EXPECT_EQ(slot.get(), nullptr);
}

} // namespace
