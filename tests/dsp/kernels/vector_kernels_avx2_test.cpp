// The eight-wide level conversions (taken on AVX2 processors for moving
// blocks) give every sample the bits of the four-wide form, which the scalar
// vmath forms reproduce lane by lane.
#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "dsp/kernels/vector_math.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>
#include <xmmintrin.h>

namespace {

std::uint32_t bitsOf(float v)
{
    std::uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Every class of float: random bit patterns (NaNs, infinities, subnormals
// included), a level range in dB and the special values.
std::vector<float> inputs()
{
    std::vector<float> v;
    std::uint32_t state = 7;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        float x = 0.0f;
        std::memcpy(&x, &state, sizeof x);
        v.push_back(x);
        v.push_back(float(int(state >> 8) % 4000) * 0.1f - 200.0f);
    }
    for (float x : {0.0f, -0.0f, 1.0f, -1.0f, 1e-10f, 1e-40f, 88.37626f, -88.37626f, 1000.0f, -1000.0f,
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()})
        v.push_back(x);
    return v;
}

TEST(LevelConversionEightWide, EverySampleHasTheBitsOfTheFourWideForm)
{
    const std::vector<float> x = inputs();
    std::vector<float> y(x.size());
    for (int count : {16, 17, 23, 64, 255, int(x.size())}) {
        vectorGainToDecibels(x.data(), y.data(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(bitsOf(y[std::size_t(i)]), bitsOf(std::max(vmath::decibels1(x[std::size_t(i)]), -180.0f)))
                << "gain to dB, sample " << i << " of " << count << ": " << x[std::size_t(i)];
        vectorDecibelsToGain(x.data(), y.data(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(bitsOf(y[std::size_t(i)]), bitsOf(vmath::expf1(x[std::size_t(i)] * 0.115129255f)))
                << "dB to gain, sample " << i << " of " << count << ": " << x[std::size_t(i)];
        // The reduction in dB in one pass: its whole groups of eight.
        if (vectorAvx2Available()) {
            const int done = vectorReductionToDecibelsAvx2(x.data(), y.data(), count);
            ASSERT_EQ(done, count & ~7);
            for (int i = 0; i < done; ++i)
                ASSERT_EQ(bitsOf(y[std::size_t(i)]),
                          bitsOf(-std::max(vmath::decibels1(1.0f - x[std::size_t(i)]), -180.0f)))
                    << "reduction to dB, sample " << i << " of " << count << ": " << x[std::size_t(i)];
        }
    }
}

// The root of a level in dB in one pass: the signed root's groups of eight
// into the level conversion's, bit for bit, NaN, zeros, subnormals and
// negative inputs included.
TEST(LevelConversionEightWide, RootInDecibelsHasTheBitsOfTheTwoPasses)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "no AVX2 on this processor";
    const std::vector<float> x = inputs();
    std::vector<float> root(x.size()), expected(x.size()), y(x.size(), -1.0f);
    for (int count : {8, 15, 64, int(x.size())}) {
        const int done = vectorRootToDecibelsAvx2(x.data(), y.data(), count);
        ASSERT_EQ(done, count & ~7);
        ASSERT_EQ(vectorSignedRootAvx2(x.data(), root.data(), count), done);
        ASSERT_EQ(vectorGainToDecibelsAvx2(root.data(), expected.data(), count), done);
        for (int i = 0; i < done; ++i)
            ASSERT_EQ(bitsOf(y[std::size_t(i)]), bitsOf(expected[std::size_t(i)]))
                << "sample " << i << " of " << count << ": " << x[std::size_t(i)];
    }
    // Whole groups only: the rest stays as it was.
    std::fill(y.begin(), y.end(), -1.0f);
    EXPECT_EQ(vectorRootToDecibelsAvx2(x.data(), y.data(), 13), 8);
    EXPECT_EQ(y[8], -1.0f);
    EXPECT_EQ(vectorRootToDecibelsAvx2(x.data(), y.data(), 7), 0);
}

// The reduction in dB of two inputs in one pass: each output the one-input
// pass's bits, where the inputs' groups match bit for bit (one conversion
// then serves both), differ in one lane, or are unrelated; whole groups only.
TEST(LevelConversionEightWide, ReductionPairHasTheBitsOfEachInputsOwnPass)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "no AVX2 on this processor";
    const std::vector<float> x = inputs();
    std::vector<float> other(x.rbegin(), x.rend()), same = x, nearly = x;
    for (std::size_t i = 0; i < nearly.size(); i += 13)
        nearly[i] = i % 2 == 0 ? -nearly[i] : std::numeric_limits<float>::quiet_NaN();
    std::vector<float> expected[2] = {std::vector<float>(x.size()), std::vector<float>(x.size())};
    for (const std::vector<float>* second : {&same, &nearly, &other})
        for (int count : {8, 13, 64, int(x.size())}) {
            std::vector<float> y[2] = {std::vector<float>(x.size(), -1.0f), std::vector<float>(x.size(), -1.0f)};
            const int done = vectorReductionToDecibelsPairAvx2(x.data(), second->data(), y[0].data(), y[1].data(), count);
            ASSERT_EQ(done, count & ~7);
            ASSERT_EQ(vectorReductionToDecibelsAvx2(x.data(), expected[0].data(), count), done);
            ASSERT_EQ(vectorReductionToDecibelsAvx2(second->data(), expected[1].data(), count), done);
            for (int k = 0; k < 2; ++k) {
                for (int i = 0; i < done; ++i)
                    ASSERT_EQ(bitsOf(y[k][std::size_t(i)]), bitsOf(expected[k][std::size_t(i)]))
                        << "output " << k << ", sample " << i << " of " << count;
                if (done < int(x.size())) {
                    EXPECT_EQ(y[k][std::size_t(done)], -1.0f);
                }
            }
        }
}

TEST(LevelConversionEightWide, DirectFormsDoWholeGroupsOnly)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "no AVX2 on this processor";
    const std::vector<float> x(21, 0.5f);
    std::vector<float> y(x.size(), -1.0f);
    EXPECT_EQ(vectorGainToDecibelsAvx2(x.data(), y.data(), 21), 16);
    EXPECT_EQ(y[16], -1.0f);
    EXPECT_EQ(vectorDecibelsToGainAvx2(x.data(), y.data(), 7), 0);
}

} // namespace

namespace {

// The knee law eight wide: every sample has the bits the four-wide group
// gives it alone (a count of 1 never takes the eight-wide form).
TEST(DetectorKneeEightWide, EverySampleHasTheBitsOfTheFourWideForm)
{
    const std::vector<float> x = inputs();
    const std::size_t n = x.size();
    std::vector<float> t(n), w(n), r(n), m(n), y(n);
    std::uint32_t state = 11;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const float ratios[] = {1.0f, 1.5f, 4.0f, 99.9999f, 99.99991f, 100.0f, 0.0f, -2.0f,
                            std::numeric_limits<float>::quiet_NaN()};
    const float knees[] = {0.0f, 1.1920929e-7f, 1.2e-7f, 6.0f, 24.0f, -3.0f, std::numeric_limits<float>::infinity()};
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = float(int(next() % 2000)) * 0.1f - 150.0f;
        w[i] = i % 3 == 0 ? float(next() % 300) * 0.1f : knees[next() % std::size(knees)];
        r[i] = i % 4 == 0 ? float(next() % 1000) * 0.1f + 1.0f : ratios[next() % std::size(ratios)];
        m[i] = i % 11 == 0 ? -1.0f : float(next() % 700) * 0.1f;
    }
    for (int count : {16, 17, 23, 64, 255, int(n)}) {
        vectorDetectorKnee(x.data(), t.data(), w.data(), r.data(), m.data(), y.data(), count);
        for (int i = 0; i < count; ++i) {
            float one = 0.0f;
            const std::size_t k = std::size_t(i);
            vectorDetectorKnee(&x[k], &t[k], &w[k], &r[k], &m[k], &one, 1);
            ASSERT_EQ(bitsOf(y[k]), bitsOf(one)) << "sample " << i << " of " << count << ": " << x[k] << " threshold "
                                                 << t[k] << " knee " << w[k] << " ratio " << r[k] << " range " << m[k];
        }
    }
}

// Fixed settings: every sample has the bits the general form gives it with
// those settings spread, in pieces of any length.
TEST(DetectorKneeFixed, EverySampleHasTheBitsOfTheGeneralForm)
{
    const std::vector<float> x = inputs();
    const int n = int(x.size());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float ratios[] = {1.0f, 1.5f, 4.0f, 99.9999f, 100.0f, 0.0f, nan};
    const float knees[] = {0.0f, 1.1920929e-7f, 1.2e-7f, 6.0f, 24.0f, -3.0f, std::numeric_limits<float>::infinity()};
    struct Setting
    {
        float threshold, range;
    };
    std::vector<float> y(x.size()), z(x.size());
    for (float ratio : ratios)
        for (float knee : knees)
            for (Setting s : {Setting{-30.0f, 60.0f}, Setting{-18.0f, 11.5f}, Setting{0.0f, -1.0f}, Setting{-150.0f, 0.0f}}) {
                const std::vector<float> t(x.size(), s.threshold), w(x.size(), knee), r(x.size(), ratio),
                    m(x.size(), s.range);
                vectorDetectorKnee(x.data(), t.data(), w.data(), r.data(), m.data(), y.data(), n);
                for (int piece : {1, 7, 16, 37, 256, n}) {
                    std::fill(z.begin(), z.end(), -7.0f);
                    for (int at = 0; at < n; at += piece)
                        vectorDetectorKneeFixed(x.data() + at, s.threshold, knee, ratio, s.range, z.data() + at,
                                                std::min(piece, n - at));
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(bitsOf(y[std::size_t(i)]), bitsOf(z[std::size_t(i)]))
                            << "sample " << i << " piece " << piece << ": " << x[std::size_t(i)] << " threshold "
                            << s.threshold << " knee " << knee << " ratio " << ratio << " range " << s.range;
                }
            }
    // A held level (silence) gives its one value throughout.
    const std::vector<float> quiet(40, 0.0f);
    std::vector<float> out(40, -7.0f);
    vectorDetectorKneeFixed(quiet.data(), -30.0f, 6.0f, 4.0f, 60.0f, out.data(), 40);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
}

// Ranges on both sides of the one where the reduction could leave the
// exponent's clamp (about 767 dB), with and without a knee: the fixed form
// keeps the general form's bits, huge and infinite levels included.
TEST(DetectorKneeFixed, RangesAroundTheExponentClampKeepTheGeneralBits)
{
    std::vector<float> x = inputs();
    for (float v : {1e38f, -3e38f, 1e30f, 1e20f})
        x.insert(x.end(), 9, v);
    const int n = int(x.size());
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> y(x.size()), z(x.size());
    const float ranges[] = {699.9f, 700.0f, 700.1f, 767.0f, 768.0f, 800.0f, 1000.0f,
                            -700.0f, -800.0f, 1e30f, inf, -inf, nan};
    for (float range : ranges)
        for (float knee : {0.0f, 6.0f, 30.0f})
            for (float ratio : {0.5f, 4.0f, 100.0f})
                for (float threshold : {-150.0f, -30.0f, 0.0f}) {
                    const std::vector<float> t(x.size(), threshold), w(x.size(), knee), r(x.size(), ratio),
                        m(x.size(), range);
                    vectorDetectorKnee(x.data(), t.data(), w.data(), r.data(), m.data(), y.data(), n);
                    for (int piece : {1, 37, 256}) {
                        std::fill(z.begin(), z.end(), -7.0f);
                        for (int at = 0; at < n; at += piece)
                            vectorDetectorKneeFixed(x.data() + at, threshold, knee, ratio, range, z.data() + at,
                                                    std::min(piece, n - at));
                        for (int i = 0; i < n; ++i)
                            ASSERT_EQ(bitsOf(y[std::size_t(i)]), bitsOf(z[std::size_t(i)]))
                                << "sample " << i << " piece " << piece << ": " << x[std::size_t(i)] << " threshold "
                                << threshold << " knee " << knee << " ratio " << ratio << " range " << range;
                    }
                }
}

// Runs of four groups and more go side by side: each sample has the bits a
// call of one group gives it, with levels inside the knee in some groups of
// a run and none in others.
TEST(DetectorKneeFixed, GroupsSideBySideKeepTheBitsOfOneGroupCalls)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "no AVX2 on this processor";
    std::vector<float> x = inputs();
    // Quiet levels far below a -30 dB threshold, one lane near it.
    std::vector<float> quiet(96, 1e-4f);
    quiet[45] = 0.03f;
    quiet.insert(quiet.end(), x.begin(), x.begin() + 400);
    for (float range : {60.0f, 1000.0f})
        for (float knee : {0.0f, 6.0f}) {
            for (int count : {32, 33, 40, 64, 71, 96, int(quiet.size())}) {
                std::vector<float> whole(std::size_t(count), -7.0f), single(std::size_t(count), -7.0f);
                const int done = vectorDetectorKneeFixedAvx2(quiet.data(), -30.0f, knee, 4.0f, range, whole.data(),
                                                             count);
                ASSERT_EQ(done, count & ~7);
                for (int at = 0; at + 8 <= count; at += 8)
                    ASSERT_EQ(8, vectorDetectorKneeFixedAvx2(quiet.data() + at, -30.0f, knee, 4.0f, range,
                                                             single.data() + at, 8));
                for (int i = 0; i < done; ++i)
                    ASSERT_EQ(bitsOf(whole[std::size_t(i)]), bitsOf(single[std::size_t(i)]))
                        << "sample " << i << " of " << count << " knee " << knee << " range " << range;
                for (int i = done; i < count; ++i)
                    ASSERT_EQ(whole[std::size_t(i)], -7.0f);
            }
        }
}

TEST(DetectorKneeEightWide, DirectFormDoesWholeGroupsOnly)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "no AVX2 on this processor";
    const std::vector<float> x(21, 0.5f), t(21, -20.0f), w(21, 6.0f), r(21, 4.0f), m(21, 40.0f);
    std::vector<float> y(x.size(), -1.0f);
    EXPECT_EQ(vectorDetectorKneeAvx2(x.data(), t.data(), w.data(), r.data(), m.data(), y.data(), 21), 16);
    EXPECT_EQ(y[16], -1.0f);
    EXPECT_NE(y[15], -1.0f);
}

// The logarithmic detector curve takes three groups side by side where it
// can: every group keeps the bits a call of that one group gives, for every
// set of flags and both control words; samples past the groups are left alone.
TEST(DetectorLogarithmicEightWide, GroupsSideBySideKeepTheBitsOfOneGroupCalls)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "no AVX2 on this processor";
    const std::vector<float> x = inputs();
    testsupport::MxcsrGuard guard;
    for (unsigned control : {0x1F80u, 0x9FC0u}) {
        _mm_setcsr(control);
        for (unsigned f = 0; f < 16; ++f) {
            const bool open = (f & 1) != 0, linearIn = (f & 2) != 0;
            const bool linearOut = (f & 4) != 0, oneMinus = (f & 8) != 0;
            const DetectorLogCurve c{0.11512925f, open ? 9.0f : 0.5f, 40.0f, oneMinus ? -0.11512925f : 0.11512925f,
                                     open, linearIn, linearOut, oneMinus};
            for (std::size_t from : {std::size_t(0), std::size_t(5), std::size_t(1001)})
                for (int count : {8, 16, 24, 31, 40, 48, 56, 203}) {
                    std::vector<float> wide(std::size_t(count) + 1, -7.0f), single(wide.size(), -7.0f);
                    const int done = vectorDetectorLogarithmicAvx2(x.data() + from, wide.data(), count, c);
                    ASSERT_EQ(done, count / 8 * 8);
                    for (int i = 0; i < done; i += 8)
                        ASSERT_EQ(vectorDetectorLogarithmicAvx2(x.data() + from + i, single.data() + i, 8, c), 8);
                    for (int i = 0; i < done; ++i)
                        ASSERT_EQ(bitsOf(wide[std::size_t(i)]), bitsOf(single[std::size_t(i)]))
                            << "flags " << f << " control " << control << " sample " << i << " of " << count
                            << " from " << from;
                    for (std::size_t i = std::size_t(done); i < wide.size(); ++i)
                        ASSERT_EQ(wide[i], -7.0f);
                }
        }
    }
}

// The mid/side passes on whole groups of eight against the scalar steps per
// sample, with held or moving gains, in place or not; samples past the groups
// are left alone.
TEST(MidSideEightWide, EverySampleHasTheBitsOfTheScalarSteps)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "no AVX2";
    const std::vector<float> all = inputs();
    const std::size_t n = 4096;
    const std::vector<float> x(all.begin(), all.begin() + std::ptrdiff_t(n));
    const std::vector<float> y(all.begin() + 5000, all.begin() + 5000 + std::ptrdiff_t(n));
    // The gains are read from offsets 3 and 7.
    const std::vector<float> m(all.begin() + 11000, all.begin() + 11008 + std::ptrdiff_t(n));
    const std::vector<float> s(all.begin() + 17000, all.begin() + 17008 + std::ptrdiff_t(n));
    const float sentinel = 12345.0f;
    for (int count : {8, 16, 17, 23, 64, 255, int(n)}) {
        for (int form = 0; form < 4; ++form) {
            const bool mHeld = (form & 1) != 0, sHeld = (form & 2) != 0;
            for (bool inPlace : {false, true}) {
                SCOPED_TRACE(testing::Message() << count << " samples, form " << form << (inPlace ? ", in place" : ""));
                std::vector<float> o0(n, sentinel), o1(n, sentinel);
                if (inPlace) {
                    std::copy(x.begin(), x.end(), o0.begin());
                    std::copy(y.begin(), y.end(), o1.begin());
                }
                const float* a = inPlace ? o0.data() : x.data();
                const float* b = inPlace ? o1.data() : y.data();
                const int done = vectorMidSideGainsAvx2(a, b, m.data() + 3, mHeld, s.data() + 7, sHeld, o0.data(),
                                                        o1.data(), count);
                ASSERT_EQ(done, count & ~7);
                for (int i = 0; i < done; ++i) {
                    const std::size_t k = std::size_t(i);
                    const float gm = mHeld ? m[3] : m[3 + k];
                    const float gs = sHeld ? s[7] : s[7 + k];
                    const float mid = (x[k] + y[k]) * 0.5f * gm;
                    const float side = (y[k] - x[k]) * 0.5f * gs;
                    ASSERT_EQ(bitsOf(o0[k]), bitsOf(mid - side)) << i;
                    ASSERT_EQ(bitsOf(o1[k]), bitsOf(mid + side)) << i;
                }
                for (std::size_t k = std::size_t(done); k < n; ++k) {
                    ASSERT_EQ(bitsOf(o0[k]), bitsOf(inPlace ? x[k] : sentinel)) << k;
                    ASSERT_EQ(bitsOf(o1[k]), bitsOf(inPlace ? y[k] : sentinel)) << k;
                }
            }
        }
        for (bool toMidSide : {true, false}) {
            SCOPED_TRACE(testing::Message() << count << " samples, " << (toMidSide ? "to mid/side" : "back"));
            std::vector<float> o0(n, sentinel), o1(n, sentinel);
            const int done = vectorMidSideConvertAvx2(x.data(), y.data(), toMidSide, o0.data(), o1.data(), count);
            ASSERT_EQ(done, count & ~7);
            for (int i = 0; i < done; ++i) {
                const std::size_t k = std::size_t(i);
                ASSERT_EQ(bitsOf(o0[k]), bitsOf(toMidSide ? (x[k] + y[k]) * 0.5f : x[k] - y[k])) << i;
                ASSERT_EQ(bitsOf(o1[k]), bitsOf(toMidSide ? (y[k] - x[k]) * 0.5f : x[k] + y[k])) << i;
            }
            for (std::size_t k = std::size_t(done); k < n; ++k)
                ASSERT_EQ(bitsOf(o0[k]), bitsOf(sentinel)) << k;
            // In place gives the same bits.
            std::vector<float> i0(x), i1(y);
            vectorMidSideConvertAvx2(i0.data(), i1.data(), toMidSide, i0.data(), i1.data(), count);
            for (int i = 0; i < done; ++i) {
                ASSERT_EQ(bitsOf(i0[std::size_t(i)]), bitsOf(o0[std::size_t(i)])) << i;
                ASSERT_EQ(bitsOf(i1[std::size_t(i)]), bitsOf(o1[std::size_t(i)])) << i;
            }
        }
    }
}

// The largest and smallest magnitudes, eight wide first where AVX2 runs,
// against the scalar steps in order: NaN samples never win, and of equal
// values the one held stays (so a -0 start survives zeros).
TEST(PeakMagnitudeEightWide, GivesTheBitsOfTheScalarStepsInOrder)
{
    const std::vector<float> all = inputs();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> zeros(300, 0.0f);
    zeros[77] = -0.0f;
    for (const std::vector<float>* x : {&all, static_cast<const std::vector<float>*>(&zeros)}) {
        for (int count : {64, 65, 71, 100, 256, 1000, 4096}) {
            for (float start : {0.0f, -0.0f, 1.0f, -1.0f, 1e-40f, 150.0f, inf, nan}) {
                const int n = std::min(count, int(x->size()));
                float larger = start, smaller = start;
                for (int i = 0; i < n; ++i) {
                    const float a = std::fabs((*x)[std::size_t(i)]);
                    larger = a > larger ? a : larger;
                    smaller = a < smaller ? a : smaller;
                }
                ASSERT_EQ(bitsOf(vectorMaxAbs(x->data(), n, start)), bitsOf(larger)) << n << " from " << start;
                ASSERT_EQ(bitsOf(vectorMinAbs(x->data(), n, start)), bitsOf(smaller)) << n << " from " << start;
            }
        }
    }
}

} // namespace

// The straight segment eight samples a step: every sample the scalar
// expression's bits, whole groups only, whatever the ends hold.
TEST(RampEightWide, EverySampleHasTheBitsOfTheScalarExpression)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "no AVX2";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float ends[][2] = {{0.0f, 0.011f},  {0.25f, -0.008f}, {-0.0f, -0.0f},   {1e-40f, 1e-39f},
                             {0.5f, nan},     {nan, 0.5f},      {3e38f, 3e38f},   {-1.0f, 2.0f}};
    const double phases[][2] = {{0.0, 1.0 / 4096.0}, {0.37109375, 3.0517578125e-05}, {0.999, 1e-6},
                                {0.0, 0.0},          {0.5, 4.9406564584124654e-324}, {-0.0, 0.001}};
    std::vector<float> out(300);
    for (const auto& e : ends)
        for (const auto& p : phases)
            for (int count : {0, 1, 7, 8, 9, 37, 256, 300}) {
                std::fill(out.begin(), out.end(), -7.0f);
                const int done = vectorRampAvx2(e[0], e[1], p[0], p[1], out.data(), count);
                ASSERT_EQ(done, count & ~7) << count;
                for (int j = 0; j < done; ++j)
                    ASSERT_EQ(bitsOf(out[std::size_t(j)]),
                              bitsOf(e[0] + e[1] * static_cast<float>(p[0] + double(j) * p[1])))
                        << "sample " << j << " of " << count;
                for (int j = done; j < 300; ++j)
                    ASSERT_EQ(out[std::size_t(j)], -7.0f) << "sample " << j << " past the groups";
            }
}
