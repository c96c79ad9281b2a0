#include "dsp/kernels/function_table.h"

#include "core/maths/spline.h"
#include "core/maths/static_tables.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>
#include <xmmintrin.h>

namespace {

struct Curve : FunctionTableFunction
{
    std::function<double(double)> f;
    explicit Curve(std::function<double(double)> g) : f(std::move(g)) {}
    double evaluate(double x) const override { return f(x); }
};

const Curve expCurve([](double x) { return std::exp(x); });
const Curve cubic([](double x) { return x * x * x - 0.5 * x + 0.25; });

} // namespace

TEST(FloatFunctionTable, SizesAndEndPoints)
{
    struct Case { int n, size; } cases[] = {{256, 256}, {2048, 2048}, {1, 2}, {0, 2}, {3, 4}, {257, 512}};
    for (const auto& c : cases) {
        FloatFunctionTable t;
        buildFunctionTable(t, c.n, cubic);
        EXPECT_EQ(t.size, c.size) << c.n;
        ASSERT_EQ(t.values.size(), static_cast<size_t>(c.size) + 1) << c.n;
        EXPECT_EQ(t.scale, c.size - 1.0f);
        EXPECT_EQ(t.values[0], static_cast<float>(cubic.evaluate(0.0)));
        EXPECT_EQ(t.values[c.size - 1], static_cast<float>(cubic.evaluate(1.0)));
        EXPECT_EQ(t.values[c.size], t.values[c.size - 1]);
        // Exact at both ends, including the guard pair at x = 1.
        EXPECT_EQ(t.lookup(0.0f), t.values[0]);
        EXPECT_EQ(t.lookup(1.0f), static_cast<float>(cubic.evaluate(1.0)));
    }
}

TEST(FloatFunctionTable, InterpolatesBetweenSamples)
{
    FloatFunctionTable t;
    buildFunctionTable(t, 256, cubic);
    for (double x = 0.0; x <= 1.0; x += 1.0 / 997) {
        // Linear interpolation error of a cubic over steps of 1/255.
        EXPECT_NEAR(t.lookup(static_cast<float>(x)), cubic.evaluate(x), 3e-5) << x;
    }
    const Spline knee(0.7, 0.06, 0.6, 0.92);
    FloatFunctionTable s;
    buildFunctionTable(s, 2048, knee);
    EXPECT_NEAR(s.lookup(0.5f), knee.evaluate(0.5), 2e-4);
}

TEST(FunctionTable, EmptyTableReadsZero)
{
    const FunctionTable t;
    EXPECT_EQ(t.size, 1);
    ASSERT_EQ(t.values.size(), 2u);
    EXPECT_EQ(t.lookup(0.3), 0.0);
    EXPECT_EQ(t.lookup(-7.0), 0.0);
}

TEST(FunctionTable, SampledExponentialOverMinus25To0)
{
    FunctionTable t;
    FunctionTable::sampleRange(t, expCurve, 0.0, -25.0); // bounds in either order
    EXPECT_EQ(t.size, 8192);
    ASSERT_EQ(t.values.size(), 8193u);
    EXPECT_DOUBLE_EQ(t.scale, 8191.0 / 25.0);
    EXPECT_DOUBLE_EQ(t.offset, -8191.0);
    EXPECT_EQ(t.offsetInteger, -8191);
    EXPECT_EQ(t.offsetFraction, 0.0);
    EXPECT_EQ(t.lo, -25.0);
    EXPECT_EQ(t.values[0], std::exp(-25.0));
    EXPECT_EQ(t.values[8191], 1.0);
    EXPECT_EQ(t.values[8192], 1.0);
    EXPECT_DOUBLE_EQ(t.lookup(0.0), 1.0);
    EXPECT_NEAR(t.lookup(-25.0), std::exp(-25.0), 1e-15);
    for (double x = -25.0; x <= 0.0; x += 0.0137)
        EXPECT_NEAR(t.lookup(x), std::exp(x), 1.2e-6 * std::exp(x)) << x;
}

// NaN and positions far outside any table read the first entry: finite, and
// never an index outside the values.
TEST(FunctionTable, NonFinitePositionsReadTheFirstEntry)
{
    FunctionTable t;
    FunctionTable::sampleRange(t, expCurve, -1.0, 1.0);
    ASSERT_EQ(t.values[0], std::exp(-1.0));
    EXPECT_EQ(t.lookup(NAN), t.values[0]);
    EXPECT_EQ(t.lookup(1e300), t.values[0]);
    EXPECT_EQ(t.lookup(-INFINITY), t.values[0]);
    FloatFunctionTable f;
    buildFunctionTable(f, 16, cubic);
    ASSERT_EQ(f.values[0], 0.25f);
    EXPECT_EQ(f.lookup(NAN), 0.25f);
    EXPECT_EQ(f.lookup(-1e30f), 0.25f);
    EXPECT_EQ(f.lookup(INFINITY), 0.25f);
}

TEST(LookupFunctionTable, MatchesSingleLookupsAndRestoresRounding)
{
    testsupport::MxcsrGuard guard;
    FloatFunctionTable t;
    buildFunctionTable(t, 256, cubic);
    std::vector<float> in(259), out(259 + 4, -99.0f);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i) / 258.0f;
    for (unsigned mode : {_MM_ROUND_NEAREST, _MM_ROUND_UP, _MM_ROUND_TOWARD_ZERO}) {
        const unsigned csr = 0x9FC0u & ~_MM_ROUND_MASK;
        _mm_setcsr(csr | mode);
        for (int count : {1, 3, 256, 259}) {
            std::fill(out.begin(), out.end(), -99.0f);
            lookupFunctionTable(t, in.data(), out.data(), count);
            EXPECT_EQ(_mm_getcsr() & ~0x3Fu, csr | mode); // ignoring the sticky flags
            for (int i = 0; i < count; ++i)
                ASSERT_NEAR(out[i], cubic.evaluate(in[i]), 3e-5) << i;
            for (size_t i = count; i < out.size(); ++i)
                ASSERT_EQ(out[i], -99.0f);
        }
        // Exact at the end points whatever the caller's rounding.
        const float ends[4] = {0.0f, 1.0f, 1.0f, 0.0f};
        float r[4];
        lookupFunctionTable(t, ends, r, 4);
        EXPECT_EQ(r[0], t.values[0]);
        EXPECT_EQ(r[1], t.values[255]);
    }
}

TEST(LookupFunctionTable, RunsScaleAndWeigh)
{
    FloatFunctionTable t;
    buildFunctionTable(t, 1024, expCurve);
    float in[10], out[10];
    for (int i = 0; i < 10; ++i)
        in[i] = 0.1f * i;
    const float scales[3] = {1.0f, 0.5f, 2.0f};
    const float gains[3] = {1.0f, 3.0f, -1.0f};
    const std::int32_t lengths[4] = {3, 0, 5, 2};
    const float scales4[4] = {scales[0], 9.0f, scales[1], scales[2]};
    const float gains4[4] = {gains[0], 9.0f, gains[1], gains[2]};
    lookupFunctionTable(t.values.data(), t.offsetFraction, t.offsetInteger, t.scale, t.mask(), in, scales4, gains4,
                        lengths, out, 10);
    for (int i = 0; i < 10; ++i) {
        const int run = i < 3 ? 0 : (i < 8 ? 2 : 3);
        const double x = std::fmin(in[i] * scales4[run], 1.0);
        if (in[i] * scales4[run] > 1.0f)
            continue; // beyond the table: wraps by design
        EXPECT_NEAR(out[i], std::exp(x) * gains4[run], 2e-5 * 3) << i;
    }
}

// An ordinary global: constructed after the load-time tables exist.
const double readAtStartup = sharedExpTable().lookup(0.0);

TEST(FunctionTable, SharedExponentialIsBuiltAtLoad)
{
    EXPECT_EQ(readAtStartup, 1.0);
    EXPECT_GE(staticTables().find("sharedExpTable"), 0);
    const FunctionTable& t = sharedExpTable();
    EXPECT_EQ(t.size, 8192);
    EXPECT_DOUBLE_EQ(t.offset, -8191.0);
    EXPECT_DOUBLE_EQ(t.lookup(0.0), 1.0);
    EXPECT_NEAR(t.lookup(-3.0), std::exp(-3.0), 1e-7);
}
