#include "dsp/kernels/exact_tanhf.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

bool same(float a, float b)
{
    return exactf::bitsOf(a) == exactf::bitsOf(b) || (std::isnan(a) && std::isnan(b));
}

// Both signs of: zero, denormals, the case bounds of tanh and of the expm1 it
// calls (as bits of |x|, with their neighbours), 1, 22, the largest float,
// infinity and NaN.
std::vector<float> edges()
{
    const std::uint32_t bounds[] = {0x00000000u, 0x00000001u, 0x007fffffu, 0x00800000u, 0x24000000u, 0x32800000u,
                                    0x3e317218u, 0x3e317219u, 0x3f051592u, 0x3f051591u, 0x3f800000u, 0x3f7fffffu,
                                    0x41300000u, 0x41b00000u, 0x41afffffu, 0x7f7fffffu, 0x7f800000u, 0x7fc00000u};
    std::vector<float> x;
    for (std::uint32_t b : bounds)
        for (std::uint32_t d : {0u, 1u, 2u})
            for (std::uint32_t sign : {0u, 0x80000000u}) {
                x.push_back(exactf::fromBits((b + d) | sign));
                if (b >= d)
                    x.push_back(exactf::fromBits((b - d) | sign));
            }
    return x;
}

__attribute__((target("avx2"))) __m128 wideTanh(__m128 x)
{
    return exactf::avx2::tanh4(x);
}

// The integer constants from memory, out of the optimiser's sight.
struct HiddenInts
{
    __m128i operator()(int v) const
    {
        alignas(16) std::int32_t lanes[4] = {v, v, v, v};
        const std::int32_t* at = lanes;
        asm("" : "+r"(at) : : "memory");
        return _mm_load_si128(reinterpret_cast<const __m128i*>(at));
    }
};

__attribute__((target("avx2"))) __m128 wideTanhUncheckedHidden(__m128 x)
{
    return exactf::avx2::tanh4<false>(x, HiddenInts{});
}

// The parts form on |x| with the sign bits of -x: the tanh of -x.
__attribute__((target("avx2"))) __m128 wideTanhOfNegation(__m128 x)
{
    return exactf::avx2::tanh4OfParts(_mm_andnot_ps(_mm_set1_ps(-0.0f), x), _mm_andnot_ps(x, _mm_set1_ps(-0.0f)));
}

__attribute__((target("avx2"))) __m128 wideTanhOfNegationUncheckedHidden(__m128 x)
{
    return exactf::avx2::tanh4OfParts<false>(_mm_andnot_ps(_mm_set1_ps(-0.0f), x),
                                             _mm_andnot_ps(x, _mm_set1_ps(-0.0f)), HiddenInts{});
}

// The same with 2|x| handed in, worked out as a product (exact for finite x).
__attribute__((target("avx2"))) __m128 wideTanhOfNegationDoubledHidden(__m128 x)
{
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    const __m128 twice = _mm_mul_ps(magnitude, _mm_set1_ps(2.0f));
    return exactf::avx2::tanh4OfDoubledParts<false>(magnitude, twice, twice, _mm_andnot_ps(x, _mm_set1_ps(-0.0f)),
                                                    HiddenInts{});
}

// The same from the reduction's multiple handed in, with |x| as half of 2|x|.
__attribute__((target("avx2"))) __m128 wideTanhOfNegationReducedHidden(__m128 x)
{
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    const __m128 twice = _mm_mul_ps(magnitude, _mm_set1_ps(2.0f));
    const __m128 multiple = exactf::avx2::reductionMultiple4(twice, twice, HiddenInts{});
    return exactf::avx2::tanh4OfReducedParts<false>(magnitude, twice, twice, magnitude,
                                                    _mm_andnot_ps(x, _mm_set1_ps(-0.0f)), multiple, HiddenInts{});
}

// The far form from the multiple worked out as reductionMultiple4 does, and
// whether that multiple lets it run (farMultiples).
__attribute__((target("avx2"))) __m128 wideTanhFarHidden(__m128 x, bool& far)
{
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    const __m128 twice = _mm_mul_ps(magnitude, _mm_set1_ps(2.0f));
    const __m128 multiple = exactf::avx2::reductionMultiple4(twice, twice, HiddenInts{});
    far = exactf::avx2::farMultiples(multiple);
    return exactf::avx2::tanh4OfFarParts(magnitude, twice, magnitude, _mm_and_ps(x, _mm_set1_ps(-0.0f)), multiple,
                                         HiddenInts{});
}

} // namespace

// The register form must give the scalar form's bits everywhere (the tool
// bench/exact_tanhf_check runs every float).
TEST(ExactTanhf, RegisterFormMatchesTheScalarFormOnADenseSampleAndTheEdges)
{
    for (float x : edges())
        ASSERT_TRUE(same(exactf::inregisters::tanh(x), exactf::tanh(x))) << x;
    int tested = 0;
    for (std::uint32_t u = 0; u < 0x42000000u; u += 331u)
        for (std::uint32_t sign : {0u, 0x80000000u}) {
            const float x = exactf::fromBits(u | sign);
            ASSERT_TRUE(same(exactf::inregisters::tanh(x), exactf::tanh(x))) << x;
            ++tested;
        }
    EXPECT_GT(tested, 6000000);
}

// Both forms are the C library's tanhf, float step for float step.
TEST(ExactTanhf, MatchesTheLibrary)
{
#ifndef __GLIBC__
    GTEST_SKIP() << "the inline forms follow the GNU C library's tanhf";
#endif
    for (float x : edges()) {
        volatile float argument = x;
        EXPECT_TRUE(same(exactf::tanh(x), std::tanh(argument))) << x;
    }
    for (std::uint32_t u = 0x30000000u; u < 0x41c00000u; u += 4099u) {
        const float x = exactf::fromBits(u);
        volatile float argument = x;
        ASSERT_TRUE(same(exactf::tanh(x), std::tanh(argument))) << x;
        ASSERT_TRUE(same(exactf::tanh(-x), std::tanh(-argument))) << -x;
    }
    EXPECT_EQ(exactf::tanh(0.0f), 0.0f);
    EXPECT_TRUE(std::signbit(exactf::inregisters::tanh(-0.0f)));
    EXPECT_EQ(exactf::inregisters::tanh(std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ(exactf::inregisters::tanh(-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE(std::isnan(exactf::inregisters::tanh(std::numeric_limits<float>::quiet_NaN())));
}

// The four-lane form gives each lane the scalar form's bits, whatever the
// other lanes hold (mixed cases in one register, and the scalar fallback for
// infinity and NaN in a neighbouring lane).
TEST(ExactTanhf, FourLaneFormMatchesTheScalarFormLaneByLane)
{
    const std::vector<float> x = edges();
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float in[4] = {x[i], x[(i + 7) % x.size()], x[(i + 13) % x.size()], x[(i + 29) % x.size()]};
        alignas(16) float out[4];
        _mm_store_ps(out, exactf::tanh4(_mm_setr_ps(in[0], in[1], in[2], in[3])));
        for (int lane = 0; lane < 4; ++lane)
            ASSERT_TRUE(same(out[lane], exactf::tanh(in[lane]))) << in[lane] << " in lane " << lane;
    }
    int tested = 0;
    for (std::uint32_t u = 0; u < 0x42000000u; u += 331u * 4u) {
        // Both signs and neighbouring magnitudes side by side.
        const float a = exactf::fromBits(u), b = exactf::fromBits(u + 331u), c = exactf::fromBits(u + 662u),
                    d = exactf::fromBits(u + 993u);
        alignas(16) float out[4];
        _mm_store_ps(out, exactf::tanh4(_mm_setr_ps(a, -b, c, -d)));
        ASSERT_TRUE(same(out[0], exactf::tanh(a))) << a;
        ASSERT_TRUE(same(out[1], exactf::tanh(-b))) << -b;
        ASSERT_TRUE(same(out[2], exactf::tanh(c))) << c;
        ASSERT_TRUE(same(out[3], exactf::tanh(-d))) << -d;
        tested += 4;
    }
    EXPECT_GT(tested, 3000000);
}

// The AVX2 form gives each lane the scalar form's bits as the four-lane form
// does: mixed cases side by side, infinity and NaN beside ordinary lanes,
// and the truncated multiple of ln 2 over the whole range it reads.
TEST(ExactTanhf, Avx2FormMatchesTheScalarFormLaneByLane)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2";
    const std::vector<float> x = edges();
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float in[4] = {x[i], x[(i + 5) % x.size()], x[(i + 11) % x.size()], x[(i + 23) % x.size()]};
        alignas(16) float out[4];
        _mm_store_ps(out, wideTanh(_mm_setr_ps(in[0], in[1], in[2], in[3])));
        for (int lane = 0; lane < 4; ++lane)
            ASSERT_TRUE(same(out[lane], exactf::tanh(in[lane]))) << in[lane] << " in lane " << lane;
    }
    int tested = 0;
    for (std::uint32_t u = 0; u < 0x42000000u; u += 331u * 4u) {
        const float a = exactf::fromBits(u), b = exactf::fromBits(u + 331u), c = exactf::fromBits(u + 662u),
                    d = exactf::fromBits(u + 993u);
        alignas(16) float out[4];
        _mm_store_ps(out, wideTanh(_mm_setr_ps(-a, b, -c, d)));
        ASSERT_TRUE(same(out[0], exactf::tanh(-a))) << -a;
        ASSERT_TRUE(same(out[1], exactf::tanh(b))) << b;
        ASSERT_TRUE(same(out[2], exactf::tanh(-c))) << -c;
        ASSERT_TRUE(same(out[3], exactf::tanh(d))) << d;
        tested += 4;
    }
    EXPECT_GT(tested, 3000000);
}

// Without the test for infinity and NaN, and with its integer constants read
// from memory, the AVX2 form still gives every finite lane the scalar
// form's bits.
TEST(ExactTanhf, Avx2FormUncheckedMatchesOnFiniteLanes)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2";
    std::vector<float> x;
    for (float v : edges())
        if (std::isfinite(v))
            x.push_back(v);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float in[4] = {x[i], x[(i + 5) % x.size()], x[(i + 11) % x.size()], x[(i + 23) % x.size()]};
        alignas(16) float out[4];
        _mm_store_ps(out, wideTanhUncheckedHidden(_mm_loadu_ps(in)));
        for (int lane = 0; lane < 4; ++lane)
            ASSERT_TRUE(same(out[lane], exactf::tanh(in[lane]))) << in[lane] << " in lane " << lane;
    }
    int tested = 0;
    for (std::uint32_t u = 0; u < 0x7f7fffffu - 993u; u += 1447u * 4u) {
        const float a = exactf::fromBits(u), b = exactf::fromBits(u + 331u), c = exactf::fromBits(u + 662u),
                    d = exactf::fromBits(u + 993u);
        alignas(16) float out[4];
        _mm_store_ps(out, wideTanhUncheckedHidden(_mm_setr_ps(a, -b, -c, d)));
        ASSERT_TRUE(same(out[0], exactf::tanh(a))) << a;
        ASSERT_TRUE(same(out[1], exactf::tanh(-b))) << -b;
        ASSERT_TRUE(same(out[2], exactf::tanh(-c))) << -c;
        ASSERT_TRUE(same(out[3], exactf::tanh(d))) << d;
        tested += 4;
    }
    EXPECT_GT(tested, 1000000);
}

// The AVX2 form taking magnitudes and signs apart, given |x| and the signs
// of -x, gives each lane the scalar form's bits of -x: checked (infinity and
// NaN beside ordinary lanes) and, on finite lanes, unchecked with its
// constants from memory, with 2|x| worked out by the form or handed in, and
// with the reduction's multiple handed in.
TEST(ExactTanhf, Avx2PartsFormMatchesTheScalarFormOfTheNegation)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2";
    const std::vector<float> x = edges();
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float in[4] = {x[i], x[(i + 5) % x.size()], x[(i + 11) % x.size()], x[(i + 23) % x.size()]};
        alignas(16) float out[4], unchecked[4], doubled[4], reduced[4];
        _mm_store_ps(out, wideTanhOfNegation(_mm_loadu_ps(in)));
        _mm_store_ps(unchecked, wideTanhOfNegationUncheckedHidden(_mm_loadu_ps(in)));
        _mm_store_ps(doubled, wideTanhOfNegationDoubledHidden(_mm_loadu_ps(in)));
        _mm_store_ps(reduced, wideTanhOfNegationReducedHidden(_mm_loadu_ps(in)));
        for (int lane = 0; lane < 4; ++lane) {
            ASSERT_TRUE(same(out[lane], exactf::tanh(-in[lane]))) << in[lane] << " in lane " << lane;
            if (std::isfinite(in[0]) && std::isfinite(in[1]) && std::isfinite(in[2]) && std::isfinite(in[3])) {
                ASSERT_TRUE(same(unchecked[lane], exactf::tanh(-in[lane]))) << in[lane] << " in lane " << lane;
                ASSERT_TRUE(same(doubled[lane], exactf::tanh(-in[lane]))) << in[lane] << " in lane " << lane;
                ASSERT_TRUE(same(reduced[lane], exactf::tanh(-in[lane]))) << in[lane] << " in lane " << lane;
            }
        }
    }
    int tested = 0;
    for (std::uint32_t u = 0; u < 0x42000000u; u += 331u * 4u) {
        const float a = exactf::fromBits(u), b = exactf::fromBits(u + 331u), c = exactf::fromBits(u + 662u),
                    d = exactf::fromBits(u + 993u);
        alignas(16) float out[4], unchecked[4], doubled[4], reduced[4];
        _mm_store_ps(out, wideTanhOfNegation(_mm_setr_ps(-a, b, -c, d)));
        _mm_store_ps(unchecked, wideTanhOfNegationUncheckedHidden(_mm_setr_ps(a, -b, c, -d)));
        _mm_store_ps(doubled, wideTanhOfNegationDoubledHidden(_mm_setr_ps(-a, b, -c, d)));
        _mm_store_ps(reduced, wideTanhOfNegationReducedHidden(_mm_setr_ps(a, -b, c, -d)));
        ASSERT_TRUE(same(out[0], exactf::tanh(a))) << a;
        ASSERT_TRUE(same(out[1], exactf::tanh(-b))) << -b;
        ASSERT_TRUE(same(out[2], exactf::tanh(c))) << c;
        ASSERT_TRUE(same(out[3], exactf::tanh(-d))) << -d;
        ASSERT_TRUE(same(unchecked[0], exactf::tanh(-a))) << -a;
        ASSERT_TRUE(same(unchecked[1], exactf::tanh(b))) << b;
        ASSERT_TRUE(same(unchecked[2], exactf::tanh(-c))) << -c;
        ASSERT_TRUE(same(unchecked[3], exactf::tanh(d))) << d;
        ASSERT_TRUE(same(doubled[0], exactf::tanh(a))) << a;
        ASSERT_TRUE(same(doubled[1], exactf::tanh(-b))) << -b;
        ASSERT_TRUE(same(doubled[2], exactf::tanh(c))) << c;
        ASSERT_TRUE(same(doubled[3], exactf::tanh(-d))) << -d;
        ASSERT_TRUE(same(reduced[0], exactf::tanh(-a))) << -a;
        ASSERT_TRUE(same(reduced[1], exactf::tanh(b))) << b;
        ASSERT_TRUE(same(reduced[2], exactf::tanh(-c))) << -c;
        ASSERT_TRUE(same(reduced[3], exactf::tanh(d))) << d;
        tested += 4;
    }
    EXPECT_GT(tested, 3000000);
}

// The far form covers |x| from about 0.52 to 7.8 (the multiple from 2 to 22)
// and gives the scalar form's bits there, both signs, either side of 1 and of
// each multiple's step; outside it farMultiples turns it away.
TEST(ExactTanhf, Avx2FarFormMatchesTheScalarFormWhereItRuns)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2";
    struct Quad
    {
        float x[4];
        bool far;
    };
    const Quad quads[] = {
        {{0.52f, -0.75f, 0.999999f, -1.0f}, true},
        {{1.0f, 2.5f, -5.0f, 7.79f}, true},
        {{0.51f, 1.0f, 2.0f, 3.0f}, false},
        {{0.3f, -0.75f, 1.5f, 4.0f}, false},
        {{7.85f, 1.5f, 2.0f, -3.0f}, false},
        {{-0.1f, 0.6f, 0.7f, 0.8f}, false},
    };
    for (const Quad& quad : quads) {
        bool far = false;
        alignas(16) float out[4];
        _mm_store_ps(out, wideTanhFarHidden(_mm_loadu_ps(quad.x), far));
        EXPECT_EQ(far, quad.far) << quad.x[0];
        if (far) {
            for (int lane = 0; lane < 4; ++lane)
                EXPECT_TRUE(same(out[lane], exactf::tanh(quad.x[lane]))) << quad.x[lane];
        }
    }
    int tested = 0;
    for (std::uint32_t u = 0x3f000000u; u < 0x41000000u; u += 13u * 4u) {
        const float a = exactf::fromBits(u), b = exactf::fromBits(u + 13u), c = exactf::fromBits(u + 26u),
                    d = exactf::fromBits(u + 39u);
        const float in[4] = {a, -b, -c, d};
        bool far = false;
        alignas(16) float out[4];
        _mm_store_ps(out, wideTanhFarHidden(_mm_loadu_ps(in), far));
        if (!far)
            continue;
        for (int lane = 0; lane < 4; ++lane)
            ASSERT_TRUE(same(out[lane], exactf::tanh(in[lane]))) << in[lane];
        tested += 4;
    }
    EXPECT_GT(tested, 1000000);
}

// Audio threads run with flush to zero and denormals as zero: each form then
// still gives the scalar form's bits (as the library does, float step for
// float step), around zero and the denormals especially.
TEST(ExactTanhf, FormsMatchTheScalarFormWithDenormalsFlushed)
{
    const testsupport::MxcsrGuard guard;
    const unsigned int mxcsr = _mm_getcsr();
    for (const unsigned int mode : {0x8000u, 0x0040u, 0x8040u}) {
        _mm_setcsr((mxcsr & ~0x8040u) | mode);
        std::vector<float> x = edges();
        for (std::uint32_t u = 0; u < 0x01000000u; u += 4099u)
            x.push_back(exactf::fromBits(u));
        for (std::uint32_t u = 0x22000000u; u < 0x42000000u; u += 65537u)
            x.push_back(exactf::fromBits(u));
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float in[4] = {x[i], -x[(i + 3) % x.size()], x[(i + 17) % x.size()], -x[(i + 31) % x.size()]};
            alignas(16) float four[4], wide[4];
            _mm_store_ps(four, exactf::tanh4(_mm_loadu_ps(in)));
            if (__builtin_cpu_supports("avx2"))
                _mm_store_ps(wide, wideTanh(_mm_loadu_ps(in)));
            else
                _mm_store_ps(wide, _mm_load_ps(four));
            for (int lane = 0; lane < 4; ++lane) {
                const float want = exactf::tanh(in[lane]);
                ASSERT_TRUE(same(exactf::inregisters::tanh(in[lane]), want)) << in[lane] << " mode " << mode;
                ASSERT_TRUE(same(four[lane], want)) << in[lane] << " mode " << mode;
                ASSERT_TRUE(same(wide[lane], want)) << in[lane] << " mode " << mode;
            }
        }
    }
}

namespace {

float libraryTanh(float x)
{
    volatile float argument = x;
    return std::tanh(argument);
}

// The library with one kind of argument answered otherwise: one ulp off, or
// the sign of zero lost.
float offAbove1(float x)
{
    const float t = libraryTanh(x);
    return x > 1.5f && x < 3.0f ? std::nextafter(t, 0.0f) : t;
}
float offTiny(float x)
{
    const float t = libraryTanh(x);
    return x != 0.0f && std::fabs(x) < 1e-20f ? std::nextafter(t, 1.0f) : t;
}
float offNegativeMiddle(float x)
{
    const float t = libraryTanh(x);
    return x < -0.6f && x > -0.9f ? std::nextafter(t, 0.0f) : t;
}
float offNear(float x)
{
    const float t = libraryTanh(x);
    return x > 0.2f && x < 0.5f ? std::nextafter(t, 1.0f) : t;
}
float unsignedZero(float x)
{
    return x == 0.0f ? 0.0f : libraryTanh(x);
}

} // namespace

// The check at load: this library passes; a library that differs on any kind
// of argument does not. The caller's control state stays as it was.
TEST(ExactTanhf, LoadCheckTellsADifferentLibrary)
{
#ifndef __GLIBC__
    GTEST_SKIP() << "the inline forms follow the GNU C library's tanhf";
#endif
    EXPECT_TRUE(exactf::confirmed);
    const testsupport::MxcsrGuard guard;
    const unsigned int mxcsr = _mm_getcsr();
    // Flush to zero and denormals as zero: an audio host's usual state.
    _mm_setcsr(mxcsr | 0x8040u);
    EXPECT_TRUE(exactf::confirmForms(libraryTanh));
    for (float (*other)(float) : {offAbove1, offTiny, offNegativeMiddle, offNear, unsignedZero})
        EXPECT_FALSE(exactf::confirmForms(other));
    EXPECT_EQ(_mm_getcsr() & ~0x3fu, (mxcsr | 0x8040u) & ~0x3fu);
    // A host rounding down: the check still runs in round to nearest, where
    // the forms follow the library, and the host's rounding comes back.
    _mm_setcsr((mxcsr & ~0x6000u) | 0x2000u);
    EXPECT_TRUE(exactf::confirmForms(libraryTanh));
    EXPECT_EQ(_mm_getcsr() & 0x6000u, 0x2000u);
}
