// Conversion and transform blocks: reference values, constant and varying
// blocks, guarded edge cases, and the level/pan converter.
#include "engine/blocks/conversion_filters.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "dsp/routing/mixer.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::BlockRunner;
using testsupport::ConstantSource;

class ConversionFiltersTest : public ::testing::Test
{
    testsupport::MxcsrGuard guard;
};

// Output of a filter for one constant input: the block must be constant.
float constantOutput(wave::Filter& f, BlockRunner& r, float x)
{
    ConstantSource src(&r.env, x);
    f.setInput(&src);
    r.env.advanceFrame();
    const wave::Block* b = f.pull(16);
    EXPECT_TRUE(b->isConstant()) << "input " << x;
    f.setInput(nullptr);
    return b->data()[0];
}

// Runs a filter over x in blocks of every size; every run must give the same samples.
// Bit patterns, so that -0 against +0 and NaN payloads count.
std::vector<std::uint32_t> bitsOf(const std::vector<float>& y)
{
    std::vector<std::uint32_t> b(y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        b[i] = std::bit_cast<std::uint32_t>(y[i]);
    return b;
}

// NaN of either sign stays NaN through the transform, in the groups of four
// and in the rest (one block of the whole length).
void expectNanStaysNan(CustomTransformFilter::Transform transform, float fs, std::size_t length, std::size_t a,
                       std::size_t b)
{
    std::vector<float> n = testsupport::noise(length);
    n[a] = NAN;
    n[b] = -NAN;
    BlockRunner r(fs);
    CustomTransformFilter c(&r.env);
    c.transform = transform;
    c.setInput(r.input(n));
    const auto out = r.run(c, n.size(), int(length));
    ASSERT_EQ(out.size(), n.size());
    for (std::size_t i = 0; i < n.size(); ++i)
        EXPECT_EQ(std::isnan(out[i]), i == a || i == b) << i;
}

std::vector<float> varyingOutput(const std::function<void(wave::Filter*&, BlockRunner&)>& make,
                                 const std::vector<float>& x)
{
    std::vector<float> first;
    for (int block : testsupport::testBlockSizes) {
        BlockRunner r(48000.0f);
        wave::Filter* f = nullptr;
        make(f, r);
        f->setInput(r.input(x));
        const auto y = r.run(*f, x.size(), block);
        delete f;
        if (first.empty())
            first = y;
        else
            EXPECT_EQ(bitsOf(y), bitsOf(first)) << "block " << block;
    }
    return first;
}

} // namespace

TEST_F(ConversionFiltersTest, DBConverterReferenceValues)
{
    const struct
    {
        DBConverter::Conversion conversion;
        float input;
        double expected;
    } table[] = {
        {DBConverter::linearToDecibels, 0.0f, -180.0},
        {DBConverter::linearToDecibels, 1e-12f, -180.0},
        {DBConverter::linearToDecibels, -0.5f, -6.0205999},
        {DBConverter::linearToDecibels, 10.0f, 20.0},
        {DBConverter::decibelsToLinear, -6.0f, 0.50118723},
        {DBConverter::decibelsToLinear, 20.0f, 10.0},
        {DBConverter::reductionToDecibels, 1.0f, 180.0},
        {DBConverter::reductionToDecibels, 0.5f, 6.0205999},
        {DBConverter::reductionToDecibels, 0.0f, 0.0},
        {DBConverter::Conversion(7), 0.9f, 20.0},
        {DBConverter::decibelsToReduction, 6.0f, 0.49881277},
        {DBConverter::decibelsToReduction, 0.0f, 0.0},
    };
    for (const auto& row : table) {
        BlockRunner r(48000.0f);
        DBConverter c(&r.env);
        c.conversion = row.conversion;
        const double tol = 1e-5 * std::max(1.0, std::fabs(row.expected));
        EXPECT_NEAR(constantOutput(c, r, row.input), row.expected, tol) << row.conversion << " " << row.input;
        // The vector form of a varying block agrees.
        const std::vector<float> x = {row.input, row.input, 0.25f, row.input, row.input, 2.0f, row.input};
        const auto y = varyingOutput(
            [&](wave::Filter*& f, BlockRunner& rr) {
                auto* d = new DBConverter(&rr.env);
                d->conversion = row.conversion;
                f = d;
            },
            x);
        EXPECT_NEAR(y[0], row.expected, 2e-5 * std::max(1.0, std::fabs(row.expected))) << row.conversion;
        EXPECT_NEAR(y[6], row.expected, 2e-5 * std::max(1.0, std::fabs(row.expected))) << row.conversion;
    }
}

TEST_F(ConversionFiltersTest, GainInverterAndRectifier)
{
    BlockRunner r(48000.0f);
    GainInverter inv(&r.env);
    EXPECT_EQ(constantOutput(inv, r, 0.5f), 2.0f);
    RectifyFilter rect(&r.env);
    EXPECT_EQ(constantOutput(rect, r, -0.75f), 0.75f);

    const std::vector<float> x = {0.5f, -4.0f, 3.0f, 1e-3f, 1e6f, 0.0f, -0.0f, INFINITY, 7.0f};
    const auto y = varyingOutput([](wave::Filter*& f, BlockRunner& rr) { f = new GainInverter(&rr.env); }, x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float want = 1.0f / x[i];
        if (std::isinf(want) || want == 0.0f) {
            EXPECT_EQ(y[i], want) << x[i]; // no NaN from the refinement step
        } else {
            EXPECT_NEAR(y[i], want, 3e-7 * std::fabs(want)) << x[i];
        }
    }
    const auto z = varyingOutput([](wave::Filter*& f, BlockRunner& rr) { f = new RectifyFilter(&rr.env); }, x);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(z[i], std::fabs(x[i]));
}

TEST_F(ConversionFiltersTest, TransferCurves)
{
    const std::vector<float> x = {0.0f, 0.1f, 0.25f, 0.5f, 0.8f, 1.0f, -0.5f};
    for (float amount : {0.0f, 0.3f, 0.7f, 1.0f}) {
        for (auto fn : {TransferCurveProcessor::exponential, TransferCurveProcessor::power}) {
            const auto y = varyingOutput(
                [&](wave::Filter*& f, BlockRunner& rr) {
                    auto* t = new TransferCurveProcessor(&rr.env, amount);
                    t->function = fn;
                    f = t;
                },
                x);
            for (std::size_t i = 0; i < x.size(); ++i) {
                double want;
                if (fn == TransferCurveProcessor::exponential) {
                    const double k = 15.0 * amount + 0.01;
                    want = (std::exp(k * x[i]) - 1) / (std::exp(k) - 1);
                } else {
                    want = (x[i] < 0 ? -1 : 1) * std::pow(std::fabs(double(x[i])), 15.0 * amount + 1);
                }
                EXPECT_NEAR(y[i], want, 1e-5 * std::max(1.0, std::fabs(want))) << fn << " " << amount << " " << x[i];
            }
            // The ends stay put; amount 0 of the power curve passes x.
            EXPECT_NEAR(y[0], 0.0f, 1e-7);
            EXPECT_NEAR(y[5], 1.0f, 1e-6);
            if (fn == TransferCurveProcessor::power && amount == 0.0f) {
                for (std::size_t i = 0; i < x.size(); ++i)
                    EXPECT_EQ(y[i], x[i]);
            }
        }
    }
    // An unknown function gives 0.
    BlockRunner r(48000.0f);
    TransferCurveProcessor t(&r.env, 0.5f);
    t.function = TransferCurveProcessor::Function(5);
    EXPECT_EQ(constantOutput(t, r, 0.5f), 0.0f);
}

// The power curve at amount 0.3 (x^5.5, odd) on varying blocks against the
// law worked out per sample, bit for bit, and against pow; NaN stays NaN.
TEST_F(ConversionFiltersTest, PowerCurveFivePointFiveKeepsThePerSampleBits)
{
    std::vector<float> x = testsupport::noise(301);
    const float specials[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 1e-41f, -1e-41f, 3e38f, -3e38f, INFINITY, -INFINITY,
                              1.0f, -1.0f};
    for (std::size_t k = 0; k < std::size(specials); ++k)
        x[5 + 21 * k] = specials[k];
    const auto y = varyingOutput(
        [](wave::Filter*& f, BlockRunner& rr) {
            auto* t = new TransferCurveProcessor(&rr.env, 0.3f);
            t->function = TransferCurveProcessor::power;
            f = t;
        },
        x);
    ASSERT_EQ(y.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float m = std::fabs(x[i]);
        const float m2 = m * m;
        const float p = m2 * m2 * m * std::sqrt(m);
        const float expected = x[i] < 0.0f ? -p : p;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(y[i]), std::bit_cast<std::uint32_t>(expected)) << i << " " << x[i];
        const double law = std::copysign(std::pow(double(m), 5.5), double(x[i]));
        if (std::fabs(law) > 1e-30 && std::fabs(law) < 1e38) {
            EXPECT_NEAR(y[i], law, 1e-6 * std::fabs(law)) << i << " " << x[i];
        }
    }
    // NaN stays NaN, in the groups of four and in the rest.
    std::vector<float> n = testsupport::noise(11);
    n[2] = NAN;
    n[9] = -NAN;
    BlockRunner r(48000.0f);
    TransferCurveProcessor t(&r.env, 0.3f);
    t.function = TransferCurveProcessor::power;
    t.setInput(r.input(n));
    const auto out = r.run(t, n.size(), 11);
    ASSERT_EQ(out.size(), n.size());
    for (std::size_t i = 0; i < n.size(); ++i)
        EXPECT_EQ(std::isnan(out[i]), i == 2 || i == 9) << i;
}

TEST_F(ConversionFiltersTest, TransformMapsAndClamps)
{
    const struct
    {
        float inLow, inHigh, outLow, outHigh, x, expected;
    } table[] = {
        {0, 1, 1, 0, 0.25f, 0.75f},
        {0, 1, 1, 0, 2.0f, 0.0f},
        {0, 1, 1, 0, -1.0f, 1.0f},
        {-1, 1, 0, 1, 0.5f, 0.75f},
        {1, 0, 0, 1, 0.25f, 0.75f},   // reversed input range: bounds and values swap
        {0.5f, 0.5f, 3, 7, 9.0f, 3.0f}, // empty input range: the low value
        {0.5f, 0.5f, 3, 7, 0.0f, 3.0f},
        {0, 1, 0, 1, NAN, 0.0f},
    };
    for (const auto& row : table) {
        BlockRunner r(48000.0f);
        TransformFilter t(&r.env);
        t.inputLow = row.inLow;
        t.inputHigh = row.inHigh;
        t.outputLow = row.outLow;
        t.outputHigh = row.outHigh;
        const float y = constantOutput(t, r, row.x);
        EXPECT_TRUE(std::isfinite(y));
        EXPECT_NEAR(y, row.expected, 1e-6) << row.inLow << ".." << row.inHigh << " at " << row.x;

        MultiTransformFilter m(&r.env, 2);
        m.inputLow = row.inLow;
        m.inputHigh = row.inHigh;
        m.outputLow = {row.outLow, 10.0f};
        m.outputHigh = {row.outHigh, 10.0f};
        m.configure();
        ConstantSource src(&r.env, row.x);
        m.source = &src;
        r.env.advanceFrame();
        const wave::Block* b = m.output(0)->pull(8);
        EXPECT_TRUE(b->isConstant());
        EXPECT_NEAR(b->data()[0], row.expected, 1e-6);
        EXPECT_EQ(m.output(1)->pull(8)->data()[0], 10.0f);
    }
    // Varying input: every sample mapped, the input's constant flag kept.
    const auto y = varyingOutput(
        [](wave::Filter*& f, BlockRunner& rr) {
            auto* t = new TransformFilter(&rr.env);
            t->inputLow = -1;
            t->outputLow = 0;
            f = t;
        },
        {-2.0f, -1.0f, 0.0f, 0.5f, 1.0f, 3.0f});
    EXPECT_EQ(y, (std::vector<float>{0.0f, 0.0f, 0.5f, 0.75f, 1.0f, 1.0f}));
}

TEST_F(ConversionFiltersTest, RangeLimiterClamps)
{
    const struct
    {
        float minimum, maximum, x, expected;
    } table[] = {
        {0, 1, 0.5f, 0.5f}, {0, 1, -1, 0}, {0, 1, 3, 1}, {0.5f, 0.2f, 0.0f, 0.5f}, {0.5f, 0.2f, 0.9f, 0.5f}, {0, 1, NAN, 0},
    };
    for (const auto& row : table) {
        BlockRunner r(48000.0f);
        RangeLimiter l(&r.env);
        l.minimum = row.minimum;
        l.maximum = row.maximum;
        EXPECT_EQ(constantOutput(l, r, row.x), row.expected) << row.minimum << " " << row.maximum << " " << row.x;
    }
}

// The clamp, eight wide from 32 samples where the processor can, gives every
// sample the bits of blocks of one, and with denormals kept those of the
// per-sample steps: limits of each kind (a maximum below the minimum too),
// noise with signed zeros, denormals, limits, infinities and NaN among it,
// blocks that leave part groups, both control words.
TEST_F(ConversionFiltersTest, RangeLimiterGivesThePerSampleBitsAtEveryBlockSize)
{
    std::vector<float> x = testsupport::noise(301, 2.0f);
    const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 0.7f, 1.06f, 1.0600001f, 0.6999999f, 3e38f,
                              -3e38f, INFINITY, -INFINITY, NAN, -NAN, 1.0f, -1.0f};
    for (std::size_t k = 0; k < std::size(specials); ++k)
        x[5 + 17 * k] = specials[k];
    const struct
    {
        float minimum, maximum;
    } limits[] = {{0.0f, 1.0f}, {-10000.0f, 0.0f}, {0.0f, 10000.0f}, {0.7f, 1.06f}, {0.5f, 0.2f}, {-1e-40f, 1e-40f}};
    const unsigned plainControl = _mm_getcsr() & ~0x8040u;
    for (unsigned control : {plainControl, plainControl | 0x8040u})
        for (const auto& l : limits) {
            std::vector<float> first;
            for (int block : {1, 7, 37, 64, 256}) {
                SCOPED_TRACE(testing::Message() << l.minimum << " .. " << l.maximum << " block " << block
                                                << " control " << control);
                _mm_setcsr(control);
                BlockRunner r(48000.0f);
                RangeLimiter limiter(&r.env);
                limiter.minimum = l.minimum;
                limiter.maximum = l.maximum;
                limiter.setInput(r.input(x));
                const auto y = r.run(limiter, x.size(), block);
                ASSERT_EQ(y.size(), x.size());
                if (!first.empty()) {
                    ASSERT_EQ(bitsOf(y), bitsOf(first));
                    continue;
                }
                first = y;
                const float lo = l.minimum, hi = std::max(lo, l.maximum);
                for (std::size_t i = 0; control == plainControl && i < x.size(); ++i) {
                    const float c = x[i] > lo ? x[i] : lo;
                    const float want = c < hi ? c : hi;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(y[i]), std::bit_cast<std::uint32_t>(want))
                        << i << " " << x[i];
                }
            }
        }
}

TEST_F(ConversionFiltersTest, CustomTransforms)
{
    const struct
    {
        CustomTransformFilter::Transform transform;
        float x;
        double expected;
    } table[] = {
        {CustomTransformFilter::signedSquare, -0.5f, -0.25},
        {CustomTransformFilter::signedSquare, 3.0f, 9.0},
        {CustomTransformFilter::signedRoot, -0.25f, -0.5},
        {CustomTransformFilter::signedRoot, 0.0f, 0.0},
        {CustomTransformFilter::table3, 0.5f, 0.16},
        {CustomTransformFilter::table3, -0.8f, -(0.36 + 0.5 * 0.55)},
        {CustomTransformFilter::table3, 1.5f, 1.0},
        {CustomTransformFilter::exponential36, 1.0f, 1.0},
        {CustomTransformFilter::exponential36, -0.5f, -std::pow(10.0, -18.0 / 20.0)},
        {CustomTransformFilter::exponential36, 0.05f, 0.05 * 0.23988324},
        {CustomTransformFilter::exponential36, 0.1f, 0.023988324},
        {CustomTransformFilter::table5, 0.62f, 0.0429 + 0.4 * (0.0543 - 0.0429)},
        {CustomTransformFilter::table5, 0.05f, 0.001},
        {CustomTransformFilter::table6, 0.99f, 1.0},
        {CustomTransformFilter::table6, -0.5f, -0.007},
        {CustomTransformFilter::table6, 0.0f, 0.0},
        {CustomTransformFilter::tangent, -0.7f, std::tan(-0.7)},
    };
    for (const auto& row : table) {
        BlockRunner r(48000.0f);
        CustomTransformFilter c(&r.env);
        c.transform = row.transform;
        EXPECT_NEAR(constantOutput(c, r, row.x), row.expected, 1e-6) << row.transform << " " << row.x;
    }

    // The point curve: evaluated at |x|, signed, flat outside the points.
    BlockRunner r(48000.0f);
    CustomTransformFilter c(&r.env);
    c.pointCount = 4;
    const float px[] = {0.1f, 0.4f, 0.4f, 0.8f};
    const float py[] = {0.2f, 0.5f, 0.6f, 0.9f};
    std::copy(px, px + 4, c.pointX);
    std::copy(py, py + 4, c.pointY);
    const struct
    {
        float x, expected;
    } curve[] = {{0.0f, 0.2f}, {0.05f, 0.2f}, {-0.05f, -0.2f}, {0.25f, 0.35f}, {-0.4f, -0.5f}, {0.6f, 0.75f}, {2.0f, 0.9f}};
    for (const auto& row : curve)
        EXPECT_NEAR(c.evaluate(row.x), row.expected, 1e-6) << row.x;
    c.pointCount = 50; // clamped to 21 points, the later ones at (1, 1)
    EXPECT_EQ(c.pointCount.get(), 21);
    EXPECT_NEAR(c.evaluate(0.9f), 0.9f + 0.5f * 0.1f, 1e-6);

    const auto y = varyingOutput(
        [](wave::Filter*& f, BlockRunner& rr) {
            auto* t = new CustomTransformFilter(&rr.env);
            t->transform = CustomTransformFilter::table5;
            f = t;
        },
        testsupport::noise(300));
    const auto x = testsupport::noise(300);
    CustomTransformFilter ref(&r.env);
    ref.transform = CustomTransformFilter::table5;
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(y[i], ref.evaluate(x[i]));
}

TEST_F(ConversionFiltersTest, LevelPanConverterGains)
{
    const struct
    {
        int mode;
        float level, pan, law, first, second;
    } table[] = {
        {1, 1, 0.5f, 1, 0.5f, 1},
        {1, 2, -0.25f, 0.5f, 1, 0.75f},
        {0, 1, 0.5f, 2, 0.25f, 1},
        {0, 0.5f, -1, 0.5f, std::sqrt(0.5f), std::sqrt(0.001f)}, // raised to 0.001 below law 0.999
        {0, 0.5f, -1, 1, 0.5f, 0.0f},
        {0, 0.5f, 0.3f, 0, 1, 1},
        {3, 2, 0.5f, 2, 1, 1}, // other modes leave the outputs alone
    };
    for (const auto& row : table) {
        BlockRunner r(48000.0f);
        StaticLevelPanConverter c(&r.env, row.mode);
        c.level = row.level;
        c.pan = row.pan;
        c.law = row.law;
        // The change ramps; after a second both outputs hold their targets.
        const auto y = r.run({c.output(0), c.output(1)}, 48000, 256);
        EXPECT_NEAR(y[0].back(), row.first, 1e-6) << row.mode << " " << row.pan << " " << row.law;
        EXPECT_NEAR(y[1].back(), row.second, 1e-6) << row.mode << " " << row.pan << " " << row.law;
    }
    // Values are clamped into the property ranges.
    BlockRunner r(48000.0f);
    StaticLevelPanConverter c(&r.env, 1);
    c.pan = 4.0f;
    c.law = -1.0f;
    EXPECT_EQ(c.pan.get(), 1.0f);
    EXPECT_EQ(c.law.get(), 0.0f);
}

// The signed root, run four samples at a time, gives every sample exactly as
// the per-sample form sign(x) sqrt|x| does: noise with signed zeros, tiny,
// huge, infinite and NaN samples among it, in blocks of every size.
TEST_F(ConversionFiltersTest, SignedRootMatchesThePerSampleFormBitForBit)
{
    std::vector<float> x = testsupport::noise(301);
    const float specials[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 3e38f, -3e38f, INFINITY, -INFINITY, 1.0f, -1.0f};
    for (std::size_t k = 0; k < std::size(specials); ++k)
        x[7 + 23 * k] = specials[k];
    const auto y = varyingOutput(
        [](wave::Filter*& f, BlockRunner& rr) {
            auto* t = new CustomTransformFilter(&rr.env);
            t->transform = CustomTransformFilter::signedRoot;
            f = t;
        },
        x);
    ASSERT_EQ(y.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float s = x[i] > 0.0f ? 1.0f : (x[i] < 0.0f ? -1.0f : 0.0f);
        const float expected = s * std::sqrt(std::fabs(x[i]));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(y[i]), std::bit_cast<std::uint32_t>(expected)) << i << " " << x[i];
    }
    expectNanStaysNan(CustomTransformFilter::signedRoot, 48000.0f, 11, 2, 9);
    // A held input (silence) and a constant block.
    BlockRunner r(48000.0f);
    CustomTransformFilter c(&r.env);
    c.transform = CustomTransformFilter::signedRoot;
    EXPECT_EQ(constantOutput(c, r, -0.36f), -std::sqrt(0.36f));
    const auto held = varyingOutput(
        [](wave::Filter*& f, BlockRunner& rr) {
            auto* t = new CustomTransformFilter(&rr.env);
            t->transform = CustomTransformFilter::signedRoot;
            f = t;
        },
        std::vector<float>(100, 0.0f));
    for (float v : held)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0u);
}

// The signed square, eight samples at a time where the processor can, gives
// every sample as x |x| does alone: noise with signed zeros, tiny, huge and
// infinite samples among it, in blocks of every size and pieces that leave
// part groups; NaN stays NaN.
TEST_F(ConversionFiltersTest, SignedSquareMatchesThePerSampleFormBitForBit)
{
    std::vector<float> x = testsupport::noise(301);
    const float specials[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 3e38f, -3e38f, INFINITY, -INFINITY, 1.0f, -1.0f, 1e-20f};
    for (std::size_t k = 0; k < std::size(specials); ++k)
        x[5 + 19 * k] = specials[k];
    auto make = [](wave::Filter*& f, BlockRunner& rr) {
        auto* t = new CustomTransformFilter(&rr.env);
        t->transform = CustomTransformFilter::signedSquare;
        f = t;
    };
    const auto y = varyingOutput(make, x);
    ASSERT_EQ(y.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float expected = x[i] * std::fabs(x[i]);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(y[i]), std::bit_cast<std::uint32_t>(expected)) << i << " " << x[i];
    }
    for (int block : {9, 15, 17, 37}) {
        BlockRunner r(44100.0f);
        wave::Filter* f = nullptr;
        make(f, r);
        f->setInput(r.input(x));
        EXPECT_EQ(bitsOf(r.run(*f, x.size(), block)), bitsOf(y)) << "block " << block;
        delete f;
    }
    expectNanStaysNan(CustomTransformFilter::signedSquare, 96000.0f, 19, 2, 12);
    BlockRunner r(96000.0f);
    CustomTransformFilter c(&r.env);
    c.transform = CustomTransformFilter::signedSquare;
    EXPECT_EQ(constantOutput(c, r, -0.5f), -0.25f);
}

// Gains held through a level/pan converter: volume stages whose gains are the
// converter's outputs skip reading them (and the converter) while they hold
// unity or zero. Twins read another converter with the same settings through
// forwarders every block; both give the same bits, across automatic ramps
// after held blocks, an unread stretch, a ramp reset and a sample-rate change.
// With the right side never read, the left reader alone keeps its own
// output's read position.
TEST_F(ConversionFiltersTest, VolumeStagesHoldingConverterGainsGiveTheBitsOfGainsReadEveryBlock)
{
    struct Event
    {
        int frame;
        int what; // 0 level, 1 pan, 2 law, 3 reset ramps, 4 sample rate
        float value;
    };
    const Event script[] = {
        {20, 0, 0.5f},   {60, 0, 1.0f},      {90, 1, 0.5f},  {110, 3, 0.0f}, {111, 1, 0.0f},  {130, 0, 0.0f},
        {150, 0, 1.0f},  {170, 2, 0.0f},     {185, 0, 0.7f}, {190, 2, 1.0f}, {200, 4, 44100.0f},
        {203, 0, 0.3f},  {209, 1, -0.4f},    {215, 0, 1.0f}, {216, 1, 0.0f},
    };
    constexpr int frames = 300, unreadFrom = 80, unreadTo = 86;
    for (int count : {1, 37, 256})
    for (bool readRight : {true, false}) {
        SCOPED_TRACE(testing::Message() << "block " << count << (readRight ? "" : ", left only"));
        wave::Environment env(256, true);
        env.setSampleRate(48000.0f);
        std::vector<float> ramp(256), wobble(256);
        for (int i = 0; i < 256; ++i) {
            ramp[std::size_t(i)] = 0.001f * float(i) - 0.1f;
            wobble[std::size_t(i)] = 0.3f * std::sin(0.1f * float(i));
        }
        struct Signal : wave::Source
        {
            Signal(wave::Environment* e, const std::vector<float>& v) : wave::Source(e), values(v) {}
            void produce(wave::Block* b, int n, int) override
            {
                std::copy(values.begin(), values.begin() + n, b->data());
                b->setConstant(false);
            }
            const std::vector<float>& values;
        } left(&env, ramp), right(&env, wobble);
        StaticLevelPanConverter subjectGains(&env, 0), twinGains(&env, 0);
        wave::Forwarder forwardLeft(&env), forwardRight(&env);
        forwardLeft.setInput(twinGains.output(0));
        forwardRight.setInput(twinGains.output(1));
        VolumeFilter subjectLeft(&env), subjectRight(&env), twinLeft(&env), twinRight(&env);
        subjectLeft.setInput(&left);
        twinLeft.setInput(&left);
        subjectRight.setInput(&right);
        twinRight.setInput(&right);
        for (VolumeFilter* v : {&subjectLeft, &subjectRight, &twinLeft, &twinRight})
            v->gain.setSmoothedValueRange(0.0f, 100000.0f);
        subjectLeft.gain.connect(subjectGains.output(0));
        subjectRight.gain.connect(subjectGains.output(1));
        twinLeft.gain.connect(&forwardLeft);
        twinRight.gain.connect(&forwardRight);
        int skipped = 0;
        for (int f = 0; f < frames; ++f) {
            for (const Event& e : script) {
                if (e.frame != f)
                    continue;
                for (StaticLevelPanConverter* c : {&subjectGains, &twinGains}) {
                    if (e.what == 0)
                        c->level = e.value;
                    else if (e.what == 1)
                        c->pan = e.value;
                    else if (e.what == 2)
                        c->law = e.value;
                }
                if (e.what == 3)
                    env.resetProducers(wave::resetRamps);
                else if (e.what == 4)
                    env.setSampleRate(e.value);
            }
            env.advanceFrame();
            if (f < unreadFrom || f >= unreadTo) {
                const std::pair<VolumeFilter*, VolumeFilter*> pairs[] = {{&subjectLeft, &twinLeft},
                                                                         {&subjectRight, &twinRight}};
                for (const auto& [subject, twin] : std::span(pairs, readRight ? 2 : 1)) {
                    const wave::Block* a = subject->pull(count);
                    const wave::Block* b = twin->pull(count);
                    for (int i = 0; i < count; ++i) {
                        const float x = a->data()[a->isConstant() ? 0 : i], y = b->data()[b->isConstant() ? 0 : i];
                        ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "frame " << f << " sample " << i << ": " << x
                                                                    << " vs " << y;
                    }
                }
                skipped += subjectGains.output(0)->lastFrame() != env.frame() ? 1 : 0;
            }
            env.processBlock(count, 0);
        }
        EXPECT_GT(skipped, 15) << "held converter gains were read every block";
    }
}

namespace {

// The root of a level in dB in one node against the signed root into the
// converter: the same bits in every sample and the same constant blocks, for
// levels with zeros of both signs, subnormal, huge, infinite and NaN samples
// and a held stretch, in blocks of every size; the eight-wide pass runs.
TEST_F(ConversionFiltersTest, RootInDecibelsGivesTheBitsOfTheRootAndTheConverter)
{
    std::vector<float> x = testsupport::noise(1500, 0.7f, 77);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = x[i] * std::fabs(x[i]);
    std::fill(x.begin() + 600, x.begin() + 900, 0.25f);
    std::fill(x.begin() + 1000, x.begin() + 1300, 0.0f);
    const float specials[] = {0.0f,     -0.0f,     1e-40f,   -1e-40f,  1e-30f, 3e38f,
                              INFINITY, -INFINITY, NAN,      -NAN,     1.0f,   -0.5f};
    for (std::size_t k = 0; k < std::size(specials); ++k)
        x[5 + 31 * k] = specials[k];
    for (int block : {1, 7, 37, 64, 256}) {
        BlockRunner r(48000.0f);
        wave::Input* in = r.input(x);
        RootDecibelsFilter fused(&r.env);
        CustomTransformFilter root(&r.env);
        root.transform = CustomTransformFilter::signedRoot;
        DBConverter converter(&r.env);
        converter.conversion = DBConverter::linearToDecibels;
        fused.setInput(in);
        root.setInput(in);
        converter.setInput(&root);
        const auto y = r.run({&fused, &converter}, x.size(), block);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(y[0][i]), std::bit_cast<std::uint32_t>(y[1][i]))
                << "block " << block << " sample " << i << ": " << x[i];
        if (vectorAvx2Available() && block >= 8) {
            EXPECT_GT(fused.wideBlockCount(), 0) << block;
        }
        if (block < 8) {
            EXPECT_EQ(fused.wideBlockCount(), 0) << block;
        }
    }
    // A constant block gives a constant block with the converter's value.
    for (float v : {0.36f, -0.36f, 0.0f, -0.0f, 1e-40f, NAN, INFINITY}) {
        BlockRunner r(48000.0f);
        ConstantSource src(&r.env, v);
        RootDecibelsFilter fused(&r.env);
        CustomTransformFilter root(&r.env);
        root.transform = CustomTransformFilter::signedRoot;
        DBConverter converter(&r.env);
        converter.conversion = DBConverter::linearToDecibels;
        fused.setInput(&src);
        root.setInput(&src);
        converter.setInput(&root);
        r.env.advanceFrame();
        const wave::Block* a = fused.pull(16);
        const wave::Block* b = converter.pull(16);
        ASSERT_TRUE(a->isConstant()) << v;
        ASSERT_TRUE(b->isConstant()) << v;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a->data()[0]), std::bit_cast<std::uint32_t>(b->data()[0])) << v;
    }
}

} // namespace

TEST_F(ConversionFiltersTest, LinkedConvertersGiveTheBitsOfTheirOwnRuns)
{
    // The second of a linked pair to run copies the first's block only where
    // both read the same samples: every output must keep its own run's bits,
    // whichever side runs first and however the samples part.
    const std::size_t n = 1500;
    const std::vector<float> base = testsupport::noise(n, 0.9f, 4242);
    auto apart = base;
    apart[700] = std::nextafter(apart[700], 2.0f);
    const struct
    {
        const char* name;
        std::vector<float> other;
        bool copies;
    } pairs[] = {
        {"same", base, true},
        {"one sample apart", apart, true},
        {"other", testsupport::noise(n, 0.9f, 99), false},
    };
    const struct
    {
        DBConverter::Conversion conversion;
        float scale; // dB inputs span +-36 dB
    } conversions[] = {
        {DBConverter::linearToDecibels, 1.0f},
        {DBConverter::decibelsToLinear, 40.0f},
        {DBConverter::reductionToDecibels, 1.0f},
        {DBConverter::decibelsToReduction, 40.0f},
    };
    auto scaled = [](const std::vector<float>& x, float s) {
        std::vector<float> y(x);
        for (float& v : y)
            v *= s;
        return y;
    };
    auto alone = [](DBConverter::Conversion c, const std::vector<float>& x, int block) {
        BlockRunner r(48000.0f);
        DBConverter d(&r.env);
        d.conversion = c;
        d.setInput(r.input(x));
        return r.run(d, x.size(), block);
    };
    for (const auto& conv : conversions) {
        const auto a = scaled(base, conv.scale);
        for (const auto& p : pairs) {
            const auto b = scaled(p.other, conv.scale);
            for (int block : testsupport::testBlockSizes) {
                const auto ownA = alone(conv.conversion, a, block);
                const auto ownB = alone(conv.conversion, b, block);
                for (int form = 0; form < 4; ++form) {
                    // Either side first; the partner's block copied or handed on.
                    const bool bFirst = (form & 1) != 0;
                    const bool handsOn = (form & 2) != 0;
                    BlockRunner r(48000.0f);
                    DBConverter da(&r.env), db(&r.env);
                    da.conversion = conv.conversion;
                    db.conversion = conv.conversion;
                    da.handsOnPartnerBlock = handsOn;
                    db.handsOnPartnerBlock = handsOn;
                    da.link(&db);
                    ASSERT_EQ(db.linkedConverter(), &da);
                    da.setInput(r.input(a));
                    db.setInput(r.input(b));
                    const std::vector<wave::Producer*> order =
                        bFirst ? std::vector<wave::Producer*>{&db, &da} : std::vector<wave::Producer*>{&da, &db};
                    auto ys = r.run(order, n, block);
                    if (bFirst)
                        std::swap(ys[0], ys[1]);
                    const std::string what = std::string(p.name) + " conversion " +
                                             std::to_string(int(conv.conversion)) + " block " +
                                             std::to_string(block) + (bFirst ? " b first" : " a first") +
                                             (handsOn ? " handed on" : " copied");
                    EXPECT_EQ(bitsOf(ys[0]), bitsOf(ownA)) << what;
                    EXPECT_EQ(bitsOf(ys[1]), bitsOf(ownB)) << what;
                    EXPECT_EQ(da.copiedBlockCount() + db.copiedBlockCount() > 0, p.copies) << what;
                }
            }
        }
    }
}

TEST_F(ConversionFiltersTest, LinkedConverterHandsOnItsPartnersBlock)
{
    // Where the second would copy, it hands on the first's own block.
    const std::vector<float> x = testsupport::noise(256, 0.9f, 7);
    BlockRunner r(48000.0f);
    wave::Input* in = r.input(x);
    DBConverter first(&r.env), second(&r.env);
    for (DBConverter* d : {&first, &second}) {
        d->conversion = DBConverter::linearToDecibels;
        d->setInput(in);
    }
    second.link(&first);
    second.handsOnPartnerBlock = true;
    r.env.advanceFrame();
    in->setReadPointer(x.data(), 256);
    wave::Block* made = first.pull(256);
    EXPECT_EQ(second.pull(256), made);
    EXPECT_EQ(made, first.block());
    EXPECT_EQ(second.copiedBlockCount(), 1);
    r.env.processBlock(256, 0);
}

TEST_F(ConversionFiltersTest, UnlinkedConvertersForgetEachOther)
{
    BlockRunner r(48000.0f);
    auto a = std::make_unique<DBConverter>(&r.env);
    DBConverter b(&r.env), c(&r.env);
    a->link(&b);
    EXPECT_EQ(b.linkedConverter(), a.get());
    c.link(&b); // takes b over from a
    EXPECT_EQ(b.linkedConverter(), &c);
    EXPECT_EQ(a->linkedConverter(), nullptr);
    b.link(a.get());
    EXPECT_EQ(c.linkedConverter(), nullptr);
    a.reset();
    EXPECT_EQ(b.linkedConverter(), nullptr);
}
