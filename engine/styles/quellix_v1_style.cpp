#include "engine/styles/quellix_v1_style.h"

#include "core/maths/static_tables.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float epsilon = 1.1920929e-7f;
constexpr double ln10 = 2.3025851249694824; // ln 10 as float, widened
// Upper branch of the knee curve: the float just above -20.
constexpr double kneeFloor = -19.99999988079071;

struct StyleConstants
{
    double attackOffset, attackFloor, attackScale;
    double releaseBase, releaseDepth, releaseScale;
    double autoReleaseOffset, autoReleaseScale;
    float kneeX1, kneeY1, kneeX2, kneeY2, kneeOffset, kneeScale;
    double autoX1, autoY1, autoX2, autoY2;
};

constexpr StyleConstants cleanConstants{0.0001, 0.0002, 0.2499, 0.025, 0.09, 1.975, 0.05, 0.4,
                                        0.093f, 0.287f, 0.52f, 0.822f, -11.0f, 0.83f,
                                        0.0, 0.372, 0.492, 0.304};
constexpr StyleConstants classicConstants{0.003, 0.003, 0.997, 0.04, 0.13, 2.46, 0.05, 0.7,
                                          0.0f, 1.492f, 0.541f, 1.0f, -3.0f, 0.9f,
                                          0.0, 0.372, 0.492, 0.304};
constexpr StyleConstants optoConstants{0.001, 0.004, 0.249, 0.005, 0.02, 1.195, 0.1, -0.08,
                                       0.022f, 0.284f, 0.76f, 0.943f, -13.3f, 0.7338f,
                                       0.07, 0.438, 0.771, 0.84};

void configure(QuellixV1Style& style, const StyleConstants& k)
{
    buildKneeTable(style, k.kneeX1, k.kneeY1, k.kneeX2, k.kneeY2, k.kneeOffset, k.kneeScale);
    style.attackOffset = k.attackOffset;
    style.attackFloor = k.attackFloor;
    style.attackScale = k.attackScale;
    style.releaseBase = k.releaseBase;
    style.releaseDepth = k.releaseDepth;
    style.releaseScale = k.releaseScale;
    style.autoReleaseOffset = k.autoReleaseOffset;
    style.autoReleaseScale = k.autoReleaseScale;
    FunctionTable::sampleRange(style.autoReleaseTable, Spline(k.autoX1, k.autoY1, k.autoX2, k.autoY2), 0.0, 4.0);
}

// Time arguments are worked out in double and keyed in float.
inline double coefficient(V1CoefficientCache& cache, double samples, int slot)
{
    return cachedCoefficient(cache, static_cast<float>(samples), slot);
}

} // namespace

double cachedCoefficient(V1CoefficientCache& cache, float samples, int slot)
{
    slot &= 3;
    if (samples == cache.keys[slot])
        return cache.coefficients[slot];
    cache.keys[slot] = samples;
    const double c = samples > 1.1920928955078125e-07f ? 1.0 - std::exp(-ln10 / static_cast<double>(samples)) : 1.0;
    cache.coefficients[slot] = c;
    return c;
}

// ---------------------------------------------------------------------------
// QuellixV1Style

QuellixV1Style::KneeSpline::KneeSpline(double x1, double y1, double x2, double y2, double offset, double scale)
    : Spline(x1, y1, x2, y2), offset(offset), scale(scale)
{
}

double QuellixV1Style::KneeSpline::evaluate(double x) const
{
    const double d = std::max(x - offset, 0.0);
    return Spline::evaluate(d / 48.0) * d * scale;
}

double QuellixV1Style::kneeCurve(double x) const
{
    if (x >= 100.0)
        return (x - 100.0) * kneeSlope + kneeTop;
    if (x > kneeFloor)
        return kneeTable.lookup(x);
    return 0.0; // also NaN
}

double QuellixV1Style::expFactor(double d)
{
    return sharedExpTable().lookup(std::max(d, -25.0));
}

double QuellixV1Style::gainCurve(double x, float knee) const
{
    if (knee < epsilon)
        return x;
    if (std::fabs(knee - 24.0f) <= epsilon)
        return kneeCurve(x);
    const float h = knee * 0.5f;
    float c = static_cast<float>(x);
    if (-h <= c && c <= h) {
        const float q = (h + c) / knee;
        c = q * q * h;
    }
    const float k = knee * 0.013888889f;
    if (k >= 0.33333334f) {
        // From the style's shape at 24 dB towards the quadratic knee at 72 dB.
        const double t = kneeCurve(x);
        const float blend = (k - 0.33333334f) * 1.5f;
        return static_cast<double>(blend) * (static_cast<double>(c) - t) + t;
    }
    // From the quadratic knee at 0 dB towards the style's shape scaled to the knee.
    const float e = 3.0f * k;
    const double width = static_cast<double>(e);
    return (kneeCurve(x / width) * width - c) * static_cast<double>(e * e) + c;
}

double QuellixV1Style::attackTime(double x) const
{
    return x * attackScale + attackOffset;
}

namespace {

double releaseFromAttack(const QuellixV1Style& s, double a, double L)
{
    const double top = s.attackOffset + s.attackScale;
    const double clamped = std::clamp(a, s.attackFloor, top);
    const double f = (clamped - s.attackFloor) / (top - s.attackFloor);
    return std::max(L * s.releaseScale + s.releaseBase - std::sqrt(f) * 0.9 * s.releaseDepth, 0.1 * s.releaseBase);
}

} // namespace

double QuellixV1Style::releaseTime(double L, double h) const
{
    return releaseFromAttack(*this, attackTime(h), L);
}

double QuellixV1Style::autoReleaseTime(double state, double k) const
{
    // The table covers 0 .. 4; reductions beyond 192 dB read its end.
    const double position = std::clamp(state / 48.0, 0.0, 4.0);
    return (autoReleaseTable.lookup(position) * autoReleaseScale + autoReleaseOffset) * k;
}

// ---------------------------------------------------------------------------
// Envelope steps

void CleanStyle::envelopeStep(double* state, double a, double b, double c, V1CoefficientCache& cache,
                              float sampleRate) const
{
    const double fs = sampleRate;
    double s0 = state[0];
    double s1 = state[1];
    const double k = a > s1 ? coefficient(cache, 100.0 * b + 2.0 * fs, 0) : coefficient(cache, 0.2 * fs + c, 1);
    s1 += (a - s1) * k;
    const double m = std::max(s1, a);
    const double k2 =
        m > s0 ? coefficient(cache, b + expFactor(s0 - m) * (0.05 * fs - 0.2 * b), 2) : coefficient(cache, c, 3);
    s0 += (m - s0) * k2;
    state[0] = s0;
    state[1] = s1;
    state[2] = s0 - s1;
}

double ClassicStyle::releaseTime(double L, double h) const
{
    return releaseFromAttack(*this, attackTime(std::max(h - 0.001, 0.0)), L);
}

void ClassicStyle::envelopeStep(double* state, double a, double b, double c, V1CoefficientCache& cache,
                                float sampleRate) const
{
    const double fs = sampleRate;
    double s1 = state[1];
    double s2 = state[2];
    const double k = a > s1 ? coefficient(cache, 0.43 * fs + 100.0 * b, 0) : coefficient(cache, 2.0 * fs - 1.8 * b, 1);
    s1 += (a - s1) * k;
    const double m = std::max(s1, a);
    const double k2 =
        m > s2 ? coefficient(cache, b + expFactor(s2 - m) * (2.0 * fs - b) * 10.0, 2) : coefficient(cache, c, 3);
    s2 += (m - s2) * k2;
    state[0] = s2 + s1;
    state[1] = s1;
    state[2] = s2;
}

void OptoStyle::envelopeStep(double* state, double a, double b, double c, V1CoefficientCache& cache,
                             float sampleRate) const
{
    const double fs = sampleRate;
    double s0 = state[0];
    double s1 = state[1];
    if (a > s0) {
        const double k = coefficient(cache, b + expFactor(s0 - a) * (0.05 * fs - 0.2 * b), 0);
        s0 += (a - s0) * k;
        state[0] = s0;
        state[1] = s0;
        state[2] = 0.0;
        return;
    }
    // Large releases run on the square root of the distance.
    double d = a - s1;
    if (d < -1.0)
        d = -std::sqrt(-d);
    s1 += coefficient(cache, c, 1) * d;
    s0 += coefficient(cache, 0.004 * fs, 2) * (s1 - s0);
    state[0] = s0;
    state[1] = s1;
    state[2] = s0 - s1;
}

// ---------------------------------------------------------------------------
// Tables

void buildKneeTable(QuellixV1Style& style, float x1, float y1, float x2, float y2, float offset, float scale)
{
    const QuellixV1Style::KneeSpline spline(x1, y1, x2, y2, offset, scale);
    FunctionTable::sampleRange(style.kneeTable, spline, -20.0, 100.0);
    style.kneeTop = style.kneeTable.lookup(100.0);
    style.kneeSlope = style.kneeTop - style.kneeTable.lookup(99.0);
}

void createV1Styles(QuellixV1Style* table[3])
{
    QuellixV1Style* clean = new CleanStyle;
    configure(*clean, cleanConstants);
    QuellixV1Style* classic = new ClassicStyle;
    configure(*classic, classicConstants);
    QuellixV1Style* opto = new OptoStyle;
    configure(*opto, optoConstants);
    table[0] = clean;
    table[1] = classic;
    table[2] = opto;
}

void destroyV1Styles(QuellixV1Style* table[3])
{
    for (int i = 0; i < 3; ++i) {
        delete table[i];
        table[i] = nullptr;
    }
}

namespace {

QuellixV1Style* loadedStyles[3] = {nullptr, nullptr, nullptr};

void buildLoadedStyles()
{
    createV1Styles(loadedStyles);
}

void freeLoadedStyles()
{
    destroyV1Styles(loadedStyles);
}

} // namespace

QX_STATIC_TABLE(StaticTableOrder::compressorStyles, loadedV1Styles, buildLoadedStyles, freeLoadedStyles);

QuellixV1Style* const* loadedV1Styles()
{
    return loadedStyles;
}
