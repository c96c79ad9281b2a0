// The eight-wide converter kernels give the bits of the four-wide and scalar
// forms: every block size, factor and mode, with non-finite, denormal and
// negative-zero samples in the input.
#include "dsp/routing/oversampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "support/mxcsr_guard.h"

namespace {

using wave::Environment;
using wave::SubEnvironment;

std::uint32_t bits(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Restores the kernel choice when a test ends.
struct WideChoice
{
    ~WideChoice() { sr::useWideKernels(true); }
};

// Noise with every kind of special sample sprinkled in.
std::vector<float> awkwardInput(int length, unsigned seed, bool nonFinite)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 39);
    std::vector<float> x(static_cast<std::size_t>(length));
    for (float& v : x) {
        switch (pick(rng)) {
        case 0: v = -0.0f; break;
        case 1: v = 0.0f; break;
        case 2: v = std::numeric_limits<float>::denorm_min() * float(1 + pick(rng)); break;
        case 3: v = -1e-39f; break;
        case 4: v = nonFinite ? std::numeric_limits<float>::quiet_NaN() : 0.5f; break;
        case 5: v = nonFinite ? -std::numeric_limits<float>::infinity() : -0.5f; break;
        default: v = level(rng); break;
        }
    }
    return x;
}

// A converter pair at a factor, run in blocks of one size, with every third
// block only keeping its history.
struct Chain
{
    Chain(int factor, float rate) : base(256, false), sub(&base)
    {
        base.setSampleRate(rate);
        sub.setFactor(factor);
        style = std::make_unique<sr::ConverterStyle>(&base, &sub);
        up = std::make_unique<sr::Interpolator>(style.get());
        down = std::make_unique<sr::Decimator>(style.get());
    }

    void run(const std::vector<float>& in, int block, std::vector<float>& upOut, std::vector<float>& downOut)
    {
        const int f = sub.factor();
        upOut.assign(in.size() * std::size_t(f), 0.0f);
        downOut.assign(in.size(), 0.0f);
        int b = 0;
        for (std::size_t p = 0; p < in.size(); p += std::size_t(block), ++b) {
            const int n = int(std::min<std::size_t>(std::size_t(block), in.size() - p));
            float* wide = &upOut[p * std::size_t(f)];
            if (b % 3 == 2) {
                // The decimator keeps history from the input the interpolator would give.
                ASSERT_TRUE(up->convert(&in[p], wide, n));
                ASSERT_TRUE(down->keepHistory(wide, n));
                continue;
            }
            if (b % 7 == 5) {
                ASSERT_TRUE(up->keepHistory(&in[p], n));
                continue;
            }
            ASSERT_TRUE(up->convert(&in[p], wide, n));
            ASSERT_TRUE(down->convert(wide, &downOut[p], n));
        }
    }

    Environment base;
    SubEnvironment sub;
    std::unique_ptr<sr::ConverterStyle> style;
    std::unique_ptr<sr::Interpolator> up;
    std::unique_ptr<sr::Decimator> down;
};

void expectSameBits(const std::vector<float>& a, const std::vector<float>& b, const char* what, int factor,
                    int block)
{
    ASSERT_EQ(a.size(), b.size());
    // Which NaN a sum of two NaNs passes on is the compiler's operand order,
    // not the kernel's: a NaN need only meet a NaN.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::isnan(a[i]) && std::isnan(b[i]))) {
            ASSERT_EQ(bits(a[i]), bits(b[i])) << what << " x" << factor << " block " << block << " at " << i << ": "
                                          << a[i] << " vs " << b[i];
        }
}

TEST(WideConverterKernels, HalfBandConvertersGiveTheFourWideBits)
{
    testsupport::MxcsrGuard mxcsr;
    WideChoice restore;
    for (bool nonFinite : {false, true})
        for (float rate : {44100.0f, 48000.0f, 96000.0f})
            for (int f : {2, 4, 8, 32})
                for (int block : {1, 7, 16, 17, 256}) {
                    const std::vector<float> in = awkwardInput(block == 1 ? 300 : 1200, unsigned(f * 1000 + block),
                                                               nonFinite);
                    std::vector<float> upWide, downWide, upPlain, downPlain;
                    sr::useWideKernels(true);
                    Chain wide(f, rate);
                    wide.run(in, block, upWide, downWide);
                    sr::useWideKernels(false);
                    Chain plain(f, rate);
                    plain.run(in, block, upPlain, downPlain);
                    expectSameBits(upWide, upPlain, "up", f, block);
                    expectSameBits(downWide, downPlain, "down", f, block);
                }
}

TEST(WideConverterKernels, SkipDecimatorGivesTheScalarBits)
{
    WideChoice restore;
    Environment base(256, false);
    SubEnvironment sub(&base);
    sr::ConverterStyle style(&base, &sub);
    for (int f : {2, 4, 8, 16, 32})
        for (int mode : {sr::SkipDecimator::pick, sr::SkipDecimator::largestMagnitude,
                         sr::SkipDecimator::smallestMagnitude})
            for (int count : {1, 7, 16, 17, 256}) {
                sub.setFactor(f);
                std::vector<float> in = awkwardInput(count * f, unsigned(count + 10 * f + mode), true);
                // NaN first in a group, NaN later in a group, NaN beside the extreme.
                in[0] = std::numeric_limits<float>::quiet_NaN();
                if (count > 2) {
                    in[std::size_t(f + f - 1)] = std::numeric_limits<float>::quiet_NaN();
                    in[std::size_t(2 * f)] = -0.0f;
                    in[std::size_t(3 * f + f / 2 + 1)] = std::numeric_limits<float>::quiet_NaN();
                }
                sr::SkipDecimator skip(&style, mode);
                std::vector<float> wide(static_cast<std::size_t>(count)), plain(wide.size());
                sr::useWideKernels(true);
                ASSERT_TRUE(skip.convert(in.data(), wide.data(), count));
                sr::useWideKernels(false);
                ASSERT_TRUE(skip.convert(in.data(), plain.data(), count));
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(bits(wide[std::size_t(i)]), bits(plain[std::size_t(i)]))
                        << "x" << f << " mode " << mode << " count " << count << " at " << i;
            }
}

TEST(WideConverterKernels, SkipDecimatorFoldsInGroupOrder)
{
    Environment base(256, false);
    SubEnvironment sub(&base);
    sub.setFactor(4);
    sr::ConverterStyle style(&base, &sub);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Eight groups: a NaN first gives NaN, a NaN later is passed over.
    std::vector<float> in = {nan,   1.0f,  2.0f,  3.0f,  1.0f, nan,   -5.0f, 2.0f,  -0.0f, 0.0f,  -0.0f,
                             0.0f,  -2.0f, 0.5f,  nan,   4.0f, 1e-40f, -3e-40f, 2e-40f, 0.0f, -1.0f, -1.0f,
                             -1.0f, -1.0f, 0.25f, -0.75f, 0.5f, -0.5f, 7.0f,  6.0f,  -8.0f, 5.0f};
    const float largest[8] = {nan, 5.0f, 0.0f, 4.0f, 3e-40f, 1.0f, 0.75f, 8.0f};
    const float smallest[8] = {nan, 1.0f, 0.0f, 0.5f, 0.0f, 1.0f, 0.25f, 5.0f};
    const float picked[8] = {nan, 1.0f, -0.0f, -2.0f, 1e-40f, -1.0f, 0.25f, 7.0f};
    for (bool useWide : {true, false}) {
        WideChoice restore;
        sr::useWideKernels(useWide);
        float out[8];
        const struct
        {
            int mode;
            const float* expected;
        } cases[] = {{sr::SkipDecimator::largestMagnitude, largest},
                     {sr::SkipDecimator::smallestMagnitude, smallest},
                     {sr::SkipDecimator::pick, picked}};
        for (const auto& c : cases) {
            sr::SkipDecimator skip(&style, c.mode);
            ASSERT_TRUE(skip.convert(in.data(), out, 8));
            for (int i = 0; i < 8; ++i) {
                if (std::isnan(c.expected[i]))
                    EXPECT_TRUE(std::isnan(out[i])) << c.mode << " " << i;
                else
                    EXPECT_EQ(bits(out[i]), bits(c.expected[i])) << c.mode << " " << i << " wide " << useWide;
            }
        }
    }
}

TEST(WideConverterKernels, EightWideFormsRunWhereTheProcessorHasThem)
{
    WideChoice restore;
    sr::useWideKernels(true);
    if (!sr::wideKernelsInUse())
        GTEST_SKIP() << "no AVX2";
    Chain chain(4, 48000.0f);
    const std::vector<float> in = awkwardInput(256, 7u, false);
    std::vector<float> upOut, downOut;
    const long before = sr::wideKernelRuns();
    chain.run(in, 256, upOut, downOut);
    EXPECT_GT(sr::wideKernelRuns(), before);

    sr::useWideKernels(false);
    EXPECT_FALSE(sr::wideKernelsInUse());
    const long off = sr::wideKernelRuns();
    chain.run(in, 256, upOut, downOut);
    EXPECT_EQ(sr::wideKernelRuns(), off);
}

} // namespace
