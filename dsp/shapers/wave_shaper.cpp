/*
 * Bends samples through one of fourteen saturation curves, either one at a time in double
 * precision or four at a time with SSE. The construct function looks at curve type, exponent,
 * negative-side factor and knee flag, and picks the shaper object that either wraps a vector
 * kernel or falls back on the general scalar WaveShaper. Both routes work on magnitudes when
 * scaled: the input is multiplied by the factor, raised to the exponent, shaped, taken back by the
 * inverse power, then given its sign and divided by the factor. The curve formulas exist twice, in
 * curve() and in the four-lane helpers, so a change to one has to be made in the other.
 */
#include "dsp/shapers/wave_shaper.h"

#include "dsp/kernels/vector_math.h"
#include "dsp/graph/wave.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace {

// Indexed by curve type. Entry 1 is 0.5, the slope of 2 / (1 + exp(-m)) - 1 at zero, and entry 12
// is 0.05769231 * 25. WaveShaper::shape gives the straight part below the knee this slope, so that
// the curve takes over without a jump in level.
constexpr float slopes[WaveShaper::transferFunctionCount] = {
    1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.5f, 2.0f, 1.5f, 1.3333334f, 1.25f, 3.9375f, 1.4423077f, 2.0f,
};
// Reciprocals of the table above, entry by entry. The two cancel in WaveShaper::shape when the
// knee is 0, which leaves the bare curve, so they must be changed together.
constexpr float inverseSlopes[WaveShaper::transferFunctionCount] = {
    1.0f, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.6666667f, 0.5f, 0.6666667f, 0.75f, 0.8f, 0.25396827f, 0.69333333f, 0.5f,
};

constexpr double halfPi = 1.5707963267948966;
constexpr double twoOverPi = 0.6366197723675814;
// Inputs beyond this count as this, so infinities give the curve's limit.
constexpr float hugeInput = 1e30f;

int clampType(int type)
{
    // Both slope tables are indexed with the result, so a type out of range reads the first or
    // last curve instead of memory outside them.
    return std::clamp(type, 0, WaveShaper::transferFunctionCount - 1);
}

bool isScaled(float v)
{
    // The tolerance lets settings that come out of a conversion a hair away from 1 still take the
    // cheaper unscaled kernels.
    return std::fabs(v - 1.0f) > wave::floatTolerance;
}

// --- Scalar curves --------------------------------------------------------

double tubeCurve(double r)
{
    // The pieces meet in value: the flat floor starts where the twelfth-power piece has its
    // minimum, and both inner pieces give about -0.3994 at -0.08905.
    if (r < -1.754818)
        return -1.175451;
    if (r < -0.08905) {
        const double t = r + 0.032847;
        const double a = 1.0 + t;
        const double a2 = a * a;
        const double a4 = a2 * a2;
        const double a12 = a4 * a4 * a4;
        return 0.75 * (a12 - 1.0) + 0.25 * t - 0.01;
    }
    if (r < 0.320018)
        return 3.9375 * r - 6.153 * r * r;
    // The parabola peaks near 0.32 at 3.9375^2 / (4 * 6.153), about 0.62993, so the flat top joins
    // it without a corner.
    return 0.62993276;
}

double triodeCurve(double r)
{
    // Both limits are turning points. At -12.5 the product t * (t + 25) is at its lowest, -156.25;
    // at 7.902206 it is 260, where the cubic in u peaks at about 10. Beyond them the curve would
    // fold back. The output therefore spans about -7.93 to 10, not -1 to 1.
    const double t = std::clamp(r, -12.5, 7.902206);
    const double u = t * (t + 25.0);
    return 0.05769231 * u - 2.844789e-7 * u * u * u;
}

// S(m) for m >= 0; tube and triode take the sign to evaluate the signed value.
double curve(int type, double m, double s)
{
    switch (type) {
    case 0:
        return twoOverPi * std::atan(m * halfPi);
    case 1:
        return 2.0 / (1.0 + std::exp(-m)) - 1.0;
    case 2:
        return m / (m + 1.0);
    case 3:
        return m / std::sqrt(m * m + 1.0);
    case 4:
        return std::tanh(m);
    // Past a quarter wave the sine would come down again, so m stops at 1.
    case 6:
        return std::sin(std::min(m, 1.0) * halfPi);
    case 7:
        return m < 1.0 ? 2.0 * m - m * m : 1.0;
    // This and the next two polynomials reach 1 with zero slope at c = 1, so the limit on m adds
    // no corner there.
    case 8: {
        const double c = std::min(m, 1.0);
        return c * (1.5 - 0.5 * c * c);
    }
    case 9: {
        const double c = std::min(m, 1.0);
        const double c2 = c * c;
        return c * 1.3333334 - c2 * c2 * 0.33333334;
    }
    case 10: {
        const double c = std::min(m, 1.0);
        const double c2 = c * c;
        return c * (1.25 - 0.25 * c2 * c2);
    }
    // The curve is uneven about zero, so the sign goes in to choose the side and is multiplied out
    // again; the result is a magnitude, as for the other types.
    case 11:
        return s * tubeCurve(s * m);
    case 12:
        return s * triodeCurve(s * m);
    case 13: {
        const double c = std::min(m, 1.0);
        return 2.0 * c - c * c;
    }
    // Type 5 has no case of its own and ends here: it passes the magnitude unchanged and
    // unlimited.
    default:
        return m;
    }
}

// x^q for x > 0, else 0.
double positivePower(double x, double q)
{
    return x > 0.0 ? std::pow(x, q) : 0.0;
}

// --- Vector helpers ---------------------------------------------------------

using vmath::abs4;
using vmath::clamp4;
using vmath::select4;
using vmath::signBits4;

inline __m128 set(float v)
{
    return _mm_set1_ps(v);
}

// x^q for x > 0, else 0.
inline __m128 power4(__m128 x, __m128 q)
{
    // The logarithm has no usable value at or below zero, so the mask is taken from x itself and
    // clears those lanes whatever the exponential made of them.
    const __m128 positive = _mm_cmpgt_ps(x, _mm_setzero_ps());
    return _mm_and_ps(positive, vmath::exp4(_mm_mul_ps(q, vmath::log4(x))));
}

// tanh for 0 <= m <= 22.
inline __m128 tanhPositive4(__m128 m)
{
    const __m128 z = _mm_mul_ps(m, m);
    __m128 p = set(-5.70498872745e-3f);
    p = _mm_add_ps(_mm_mul_ps(p, z), set(2.06390887954e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, z), set(-5.37397155531e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, z), set(1.33314422036e-1f));
    p = _mm_add_ps(_mm_mul_ps(p, z), set(-3.33332819422e-1f));
    const __m128 small = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), m), m);
    const __m128 e = vmath::exp4(_mm_add_ps(m, m));
    // Equal to tanh: m = 1 gives 1 - 2 / 8.389 = 0.7616. Near zero it would subtract two almost
    // equal numbers and lose digits, so lanes below 0.625 take the polynomial instead.
    const __m128 large = _mm_sub_ps(set(1.0f), _mm_div_ps(set(2.0f), _mm_add_ps(e, set(1.0f))));
    return select4(_mm_cmplt_ps(m, set(0.625f)), small, large);
}

// sin(x) for |x| <= pi/2.
inline __m128 sineHalfPi4(__m128 x)
{
    const __m128 z = _mm_mul_ps(x, x);
    __m128 p = set(1.6059043836821613e-10f); // 1/13!
    p = _mm_add_ps(_mm_mul_ps(p, z), set(-2.505210838544172e-08f));
    p = _mm_add_ps(_mm_mul_ps(p, z), set(2.755731922398589e-06f));
    p = _mm_add_ps(_mm_mul_ps(p, z), set(-1.984126984126984e-04f));
    p = _mm_add_ps(_mm_mul_ps(p, z), set(8.333333333333333e-03f));
    p = _mm_add_ps(_mm_mul_ps(p, z), set(-1.666666666666667e-01f));
    return _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), x), x);
}

// Scaled to slope 1 at zero and limits of -1 and 1. It is odd, so it takes signed input as well as
// magnitudes.
inline __m128 arcTan4(__m128 x)
{
    return _mm_mul_ps(set(float(twoOverPi)), vmath::atan4(_mm_mul_ps(x, set(float(halfPi)))));
}

inline __m128 divAbs4(__m128 x)
{
    // Without the cap an infinite input would become infinity over infinity, a NaN; capped, it
    // gives 1. As an example, -3 gives 3 / 4 with the sign put back, -0.75.
    const __m128 a = _mm_min_ps(abs4(x), set(hugeInput));
    return _mm_or_ps(_mm_div_ps(a, _mm_add_ps(a, set(1.0f))), signBits4(x));
}

inline __m128 tube4(__m128 r)
{
    const __m128 t = _mm_add_ps(r, set(0.032847f));
    const __m128 a = _mm_add_ps(t, set(1.0f));
    const __m128 a2 = _mm_mul_ps(a, a);
    const __m128 a4 = _mm_mul_ps(a2, a2);
    const __m128 a12 = _mm_mul_ps(_mm_mul_ps(a4, a4), a4);
    const __m128 low = _mm_add_ps(_mm_mul_ps(set(0.75f), _mm_sub_ps(a12, set(1.0f))),
                                  _mm_sub_ps(_mm_mul_ps(set(0.25f), t), set(0.01f)));
    const __m128 mid = _mm_sub_ps(_mm_mul_ps(set(3.9375f), r), _mm_mul_ps(set(6.153f), _mm_mul_ps(r, r)));
    // Every piece is computed for all lanes and then overlaid. The order matters: inputs below
    // -1.754818 also pass the -0.08905 test, so the floor has to be selected last.
    __m128 y = select4(_mm_cmplt_ps(r, set(0.320018f)), mid, set(0.62993276f));
    y = select4(_mm_cmplt_ps(r, set(-0.08905f)), low, y);
    return select4(_mm_cmplt_ps(r, set(-1.754818f)), set(-1.175451f), y);
}

inline __m128 triode4(__m128 r)
{
    const __m128 t = clamp4(r, -12.5f, 7.902206f);
    const __m128 u = _mm_mul_ps(t, _mm_add_ps(t, set(25.0f)));
    const __m128 u3 = _mm_mul_ps(_mm_mul_ps(u, u), u);
    return _mm_sub_ps(_mm_mul_ps(set(0.05769231f), u), _mm_mul_ps(set(2.844789e-7f), u3));
}

inline __m128 polynomeOrder3(__m128 c)
{
    // Holds only for c from -1 to 1, which callers must ensure: c = 2 would give -1.
    return _mm_mul_ps(c, _mm_sub_ps(set(1.5f), _mm_mul_ps(set(0.5f), _mm_mul_ps(c, c))));
}

// 2c - c^2 with c = min(|x|, 1).
inline __m128 rectify4(__m128 x)
{
    const __m128 c = _mm_min_ps(abs4(x), set(1.0f));
    return _mm_sub_ps(_mm_add_ps(c, c), _mm_mul_ps(c, c));
}

// Runs f over count samples, four at a time; the last partial group goes
// through a local copy so that exactly count samples are read and written.
template <class F>
void run(const float* in, float* out, int count, F f)
{
    int i = 0;
    // A group is loaded before it is stored, so in and out may be the same buffer.
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(out + i, f(_mm_loadu_ps(in + i)));
    if (i < count) {
        alignas(16) float x[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        const int n = count - i;
        std::copy(in + i, in + count, x);
        _mm_store_ps(x, f(_mm_load_ps(x)));
        std::copy(x, x + n, out + i);
    }
}

template <class F>
void run2(const float* in, const float* knee, float* out, int count, F f)
{
    int i = 0;
    // No knee array means a knee level of zero for every sample, with the same function f.
    if (knee == nullptr) {
        run(in, out, count, [&](__m128 x) { return f(x, _mm_setzero_ps()); });
        return;
    }
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(out + i, f(_mm_loadu_ps(in + i), _mm_loadu_ps(knee + i)));
    if (i < count) {
        alignas(16) float x[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        alignas(16) float d[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        const int n = count - i;
        std::copy(in + i, in + count, x);
        std::copy(knee + i, knee + count, d);
        _mm_store_ps(x, f(_mm_load_ps(x), _mm_load_ps(d)));
        std::copy(x, x + n, out + i);
    }
}

// The wrapping of the B and PB forms: the curve (for m >= 0, with the sign
// bits of the input for the asymmetric curves) is applied to (|x| e)^p, its
// result taken to 1/p, the sign restored and divided by e.
struct Scaling
{
    // Reciprocals are taken once here rather than per group, so p and b must not be zero.
    Scaling(float p, float b) : p(set(p)), inverseP(set(1.0f / p)), b(set(b)), inverseB(set(1.0f / b)) {}

    template <class Curve>
    __m128 apply(__m128 x, bool powered, Curve c) const
    {
        const __m128 sign = signBits4(x);
        const __m128 positive = _mm_cmpgt_ps(x, _mm_setzero_ps());
        // Only inputs above zero are left unscaled; the rest use b, the same split as in
        // WaveShaper::shape.
        const __m128 e = select4(positive, set(1.0f), b);
        const __m128 inverseE = select4(positive, set(1.0f), inverseB);
        __m128 u = _mm_min_ps(_mm_mul_ps(abs4(x), e), set(hugeInput));
        if (powered)
            u = power4(u, p);
        __m128 y = c(u, sign);
        if (powered)
            y = power4(y, inverseP);
        // Setting the sign bit only works on a result that is not negative, which the curve has to
        // guarantee. With b = 2 and the x / (1 + |x|) curve, -0.5 becomes u = 1, y = 0.5 and
        // finally -0.25; the negative side then levels off at 1 / b.
        return _mm_mul_ps(_mm_or_ps(y, sign), inverseE);
    }

    __m128 p, inverseP, b, inverseB;
};

// The signed curve made positive again: s * C(s * u).
template <class C>
inline __m128 signedCurve(__m128 u, __m128 sign, C c)
{
    // For a negative input with u = 0.2 the tube curve is read at -0.2, giving about -0.718, and
    // returned as 0.718; a positive input gives 0.541.
    return _mm_xor_ps(c(_mm_xor_ps(u, sign)), sign);
}

template <class T, class... Args>
WaveShaper* emplace(void* storage, Args... args)
{
    // A shaper type may not add data members that make it larger than the base, because the slot's
    // storage is sized for any of them.
    static_assert(sizeof(T) == sizeof(WaveShaper), "shapers must fit a WaveShaperSlot");
    static_assert(alignof(T) == alignof(WaveShaper));
    // With storage the object is built in place and must be ended by an explicit destructor call;
    // without it the object is on the heap and the caller owns it.
    return storage != nullptr ? ::new (storage) T(args...) : new T(args...);
}

// The general WaveShaper takes the exponent first and the type last, while the kernel wrappers
// take the type first.
WaveShaper* construct(void* storage, int type, float p, float b, bool knee)
{
    type = clampType(type);
    const bool scaled = isScaled(p) || isScaled(b);
    // Tested first because only the two tanh kernels here accept knee levels. Any other curve with
    // a knee goes to the scalar class, whatever its scaling.
    if (knee) {
        if (type == 4)
            return scaled ? emplace<WaveShaperVecLLPB<vectorClipTanHyperbolicLLPBFast>>(storage, type, p, b)
                          : emplace<WaveShaperVecLL<vectorClipTanHyperbolicLLFast>>(storage, type);
        return emplace<WaveShaper>(storage, p, b, type);
    }
    if (scaled) {
        const bool powered = isScaled(p);
        switch (type) {
        case 0:
            return powered ? emplace<WaveShaperVecPB<vectorClipArcTanPBFast>>(storage, type, p, b)
                           : emplace<WaveShaperVecB<vectorClipArcTanBFast>>(storage, type, b);
        case 2:
            return powered ? emplace<WaveShaperVecPB<vectorClipDivAbsPBFast>>(storage, type, p, b)
                           : emplace<WaveShaperVecB<vectorClipDivAbsBFast>>(storage, type, b);
        // Types 8, 11 and 12 have no separate kernel for a factor alone; theirs checks the
        // exponent itself and skips the powers when it is 1.
        case 8:
            return emplace<WaveShaperVecPB<vectorClipPolynomeOrder3PBFast>>(storage, type, p, b);
        case 11:
            return emplace<WaveShaperVecPB<vectorClipTubePBFast>>(storage, type, p, b);
        case 12:
            return emplace<WaveShaperVecPB<vectorClipTriodePBFast>>(storage, type, p, b);
        default:
            return emplace<WaveShaper>(storage, p, b, type);
        }
    }
    // Exponent and factor are within tolerance of 1 from here on and are dropped.
    switch (type) {
    case 0:
        return emplace<WaveShaperVec<vectorClipArcTanFast>>(storage, type);
    case 2:
        return emplace<WaveShaperVec<vectorClipDivAbsFast>>(storage, type);
    case 4:
        return emplace<WaveShaperScalar<tanhCurve>>(storage, type);
    case 6:
        return emplace<WaveShaperVec<vectorClipSineFast>>(storage, type);
    case 7:
        return emplace<WaveShaperVec<vectorClipPolynomeOrder2Fast>>(storage, type);
    case 8:
        return emplace<WaveShaperVec<vectorClipPolynomeOrder3Fast>>(storage, type);
    case 11:
        return emplace<WaveShaperVec<vectorClipTubeFast>>(storage, type);
    case 12:
        return emplace<WaveShaperVec<vectorClipTriodeFast>>(storage, type);
    case 13:
        return emplace<WaveShaperVec<vectorClipRectifyFast>>(storage, type);
    default:
        return emplace<WaveShaper>(storage, 1.0f, 1.0f, type);
    }
}

} // namespace

float waveShaperSlope(int type)
{
    return slopes[clampType(type)];
}

float waveShaperInverseSlope(int type)
{
    return inverseSlopes[clampType(type)];
}

float tanhCurve(float x)
{
    return std::tanh(x);
}

// An exponent that is not finite and positive, or a factor that is zero or not finite, is replaced
// by 1, since shape() divides by both. The type is stored as given and clamped on use.
WaveShaper::WaveShaper(float exponent, float negativeFactor, int type)
    : b(std::isfinite(negativeFactor) && negativeFactor != 0.0f ? negativeFactor : 1.0f)
    , p(std::isfinite(exponent) && exponent > 0.0f ? exponent : 1.0f)
    , curveType(type)
{
}

float WaveShaper::shape(float x, float knee) const
{
    const int type = clampType(curveType);
    const double e = x > 0.0f ? 1.0 : double(b);
    // Zero input gets sign 0, so the output is exactly zero.
    double s = x > 0.0f ? 1.0 : (x < 0.0f ? -1.0 : 0.0);
    const double d = knee > 0.0f ? double(knee) : 0.0; // negative knee levels count as 0
    const bool powered = isScaled(p);
    double u = std::min(std::fabs(double(x)) * e, double(hugeInput));
    if (powered)
        u = positivePower(u, double(p));
    // The part up to the knee level d passes straight; only the excess is bent, stretched to the
    // range 1 - d before the curve and squeezed back after it. For type 2 with x = 0.75 and d =
    // 0.5: k = 0.5, m = 0.5, v = 1/3, and the result is 0.5 + 0.5 / 3 = 0.667. A knee of 1 or more
    // leaves no room for the curve, so m is 0 and the output just stops rising at d.
    const double k = std::min(u, d);
    const double m = 1.0 - d > 0.0 ? (u - k) / (1.0 - d) : 0.0;
    const double v = curve(type, m, s);
    const double t = slopes[type];
    double y = (v * double(inverseSlopes[type]) * (1.0 - d) + k) * t;
    if (powered)
        y = positivePower(y, 1.0 / double(p));
    // Type 13 rectifies: negative input also comes out positive, so -0.5 with factor 1 gives 0.75.
    if (type == 13)
        s = 1.0;
    return float(s * y / e);
}

void WaveShaper::process(const float* input, const float* knee, float* output, int count) const
{
    for (int i = 0; i < count; ++i)
        output[i] = shape(input[i], knee != nullptr ? knee[i] : 0.0f);
}

std::unique_ptr<WaveShaper> WaveShaper::create(int type, float exponent, float negativeFactor, bool kneeVariant)
{
    return std::unique_ptr<WaveShaper>(construct(nullptr, type, exponent, negativeFactor, kneeVariant));
}

WaveShaper* WaveShaperSlot::make(int type, float exponent, float negativeFactor, bool kneeVariant)
{
    // The old object must be destroyed before its storage is built over. Pointers from an earlier
    // make() are dead after this.
    clear();
    shaper = construct(storage, type, exponent, negativeFactor, kneeVariant);
    return shaper;
}

void WaveShaperSlot::clear()
{
    if (shaper != nullptr) {
        // The object lives in the slot's own storage, so it is destroyed but not deleted. Clearing
        // the pointer makes a second call do nothing.
        shaper->~WaveShaper();
        shaper = nullptr;
    }
}

// --- Kernels ----------------------------------------------------------------

void vectorClipArcTanFast(const float* in, float* out, int count)
{
    run(in, out, count, arcTan4);
}

void vectorClipDivAbsFast(const float* in, float* out, int count)
{
    run(in, out, count, divAbs4);
}

void vectorClipSineFast(const float* in, float* out, int count)
{
    // The sine polynomial is only good up to pi/2, so the input is limited before scaling, which
    // also holds the output at its end value beyond -1 and 1.
    run(in, out, count, [](__m128 x) { return sineHalfPi4(_mm_mul_ps(clamp4(x, -1.0f, 1.0f), set(float(halfPi)))); });
}

void vectorClipPolynomeOrder2Fast(const float* in, float* out, int count)
{
    // rectify4 drops the sign, so it is put back from the input here; vectorClipRectifyFast leaves
    // it off.
    run(in, out, count, [](__m128 x) { return _mm_or_ps(rectify4(x), signBits4(x)); });
}

void vectorClipPolynomeOrder3Fast(const float* in, float* out, int count)
{
    run(in, out, count, [](__m128 x) { return polynomeOrder3(clamp4(x, -1.0f, 1.0f)); });
}

void vectorClipTubeFast(const float* in, float* out, int count)
{
    run(in, out, count, tube4);
}

void vectorClipTriodeFast(const float* in, float* out, int count)
{
    run(in, out, count, triode4);
}

void vectorClipRectifyFast(const float* in, float* out, int count)
{
    run(in, out, count, rectify4);
}

void vectorClipArcTanBFast(const float* in, float* out, int count, float b)
{
    // The exponent is a placeholder of 1: apply() is told not to use powers, which saves a
    // logarithm and an exponential on each side of the curve.
    const Scaling s(1.0f, b);
    run(in, out, count, [&](__m128 x) { return s.apply(x, false, [](__m128 u, __m128) { return arcTan4(u); }); });
}

void vectorClipDivAbsBFast(const float* in, float* out, int count, float b)
{
    const Scaling s(1.0f, b);
    run(in, out, count, [&](__m128 x) { return s.apply(x, false, [](__m128 u, __m128) { return divAbs4(u); }); });
}

void vectorClipArcTanPBFast(const float* in, float* out, int count, float p, float b)
{
    const Scaling s(p, b);
    const bool powered = isScaled(p);
    run(in, out, count, [&](__m128 x) { return s.apply(x, powered, [](__m128 u, __m128) { return arcTan4(u); }); });
}

void vectorClipDivAbsPBFast(const float* in, float* out, int count, float p, float b)
{
    const Scaling s(p, b);
    const bool powered = isScaled(p);
    run(in, out, count, [&](__m128 x) { return s.apply(x, powered, [](__m128 u, __m128) { return divAbs4(u); }); });
}

void vectorClipPolynomeOrder3PBFast(const float* in, float* out, int count, float p, float b)
{
    const Scaling s(p, b);
    const bool powered = isScaled(p);
    run(in, out, count, [&](__m128 x) {
        // u is already a magnitude, so only the upper limit is needed.
        return s.apply(x, powered, [](__m128 u, __m128) { return polynomeOrder3(_mm_min_ps(u, set(1.0f))); });
    });
}

void vectorClipTubePBFast(const float* in, float* out, int count, float p, float b)
{
    const Scaling s(p, b);
    const bool powered = isScaled(p);
    run(in, out, count, [&](__m128 x) {
        return s.apply(x, powered, [](__m128 u, __m128 sign) { return signedCurve(u, sign, tube4); });
    });
}

void vectorClipTriodePBFast(const float* in, float* out, int count, float p, float b)
{
    const Scaling s(p, b);
    const bool powered = isScaled(p);
    run(in, out, count, [&](__m128 x) {
        return s.apply(x, powered, [](__m128 u, __m128 sign) { return signedCurve(u, sign, triode4); });
    });
}

namespace {

// tanh above the knee d: the part up to d passes, the rest is squeezed into 1 - d.
inline __m128 tanhKnee4(__m128 u, __m128 knee)
{
    const __m128 d = _mm_max_ps(knee, _mm_setzero_ps());
    const __m128 k = _mm_min_ps(u, d);
    const __m128 w = _mm_sub_ps(set(1.0f), d);
    const __m128 open = _mm_cmpgt_ps(w, _mm_setzero_ps());
    // Where the knee leaves no room, the divisor is swapped for 1 to avoid dividing by zero and
    // the mask sets m to 0, as the scalar version does. With u = 1 and d = 0.5, m is 1 and the
    // result is 0.7616 * 0.5 + 0.5 = 0.881. No slope factors appear because tanh has slope 1 at
    // zero.
    const __m128 m = _mm_and_ps(open, _mm_div_ps(_mm_sub_ps(u, k), select4(open, w, set(1.0f))));
    // tanh already rounds to 1 in float far below 22, so the cap changes no result and keeps the
    // exponential in range.
    const __m128 t = tanhPositive4(_mm_min_ps(m, set(22.0f)));
    return _mm_add_ps(_mm_mul_ps(t, w), k);
}

} // namespace

void vectorClipTanHyperbolicLLFast(const float* in, const float* knee, float* out, int count)
{
    run2(in, knee, out, count, [](__m128 x, __m128 d) {
        return _mm_or_ps(tanhKnee4(_mm_min_ps(abs4(x), set(hugeInput)), d), signBits4(x));
    });
}

void vectorClipTanHyperbolicLLPBFast(const float* in, const float* knee, float* out, int count, float p, float b)
{
    const Scaling s(p, b);
    const bool powered = isScaled(p);
    run2(in, knee, out, count, [&](__m128 x, __m128 d) {
        // The power can lift u above the cap applied earlier, so it is limited again. The knee is
        // compared with the scaled and powered magnitude, not with the input.
        return s.apply(x, powered, [&](__m128 u, __m128) { return tanhKnee4(_mm_min_ps(u, set(hugeInput)), d); });
    });
}
