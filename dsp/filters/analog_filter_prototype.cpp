/*
 * Designs analog filters from a low-pass prototype around w = 1 and evaluates them. design() lets
 * one family method fill groupList with poles and zeros, maps the groups to the wanted shape in
 * place, and has toSections turn them into polynomials in sectionList, where the last level and Q
 * corrections are made. The response, magnitude and phase methods read the sections and combine
 * them by product or sum. A section caches its squared-magnitude terms, so changes to its
 * frequency or coefficients must go through the setters that drop the cache.
 */
#include "dsp/filters/analog_filter_prototype.h"

#include "dsp/kernels/vector_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kEpsilon = 1.1920929e-7; // 2^-23
constexpr double kSqrtHalf = 0.70710677;   // the float value the designs use
const double kInfinity = std::numeric_limits<double>::infinity();
// Marks a zero that adds no factor to the numerator. isInfinite looks at the real part alone, so a
// finite zero on the imaginary axis is not mistaken for one.
const Complex kZeroAtInfinity(kInfinity, 0.0);

bool isInfinite(const Complex& z)
{
    return std::isinf(z.real());
}

bool isGainShape(AnalogFilterPrototype::Shape shape)
{
    switch (shape)
    {
    case AnalogFilterPrototype::LowShelfCorner:
    case AnalogFilterPrototype::LowShelf:
    case AnalogFilterPrototype::HighShelfCorner:
    case AnalogFilterPrototype::HighShelf:
    case AnalogFilterPrototype::TiltShelf:
    case AnalogFilterPrototype::Bell:
    case AnalogFilterPrototype::FlatTilt:
        return true;
    default:
        return false;
    }
}

// Shelves whose poles move with the gain (centred on the design frequency).
bool isCentredShelf(AnalogFilterPrototype::Shape shape)
{
    return shape == AnalogFilterPrototype::LowShelf || shape == AnalogFilterPrototype::HighShelf
        || shape == AnalogFilterPrototype::TiltShelf || shape == AnalogFilterPrototype::Bell;
}

// The gain the shelf roots share out between them.
double adjustedShelfGain(AnalogFilterPrototype::Shape shape, double gain)
{
    const double g = std::fabs(gain);
    switch (shape)
    {
    case AnalogFilterPrototype::LowShelf:
    case AnalogFilterPrototype::HighShelf:
    case AnalogFilterPrototype::Bell:
        // applyShelf moves zeros out by b and poles in by b, a ratio of b * b per root, so these
        // shapes start from the root of the gain: gain 4 at order 2 gives 2 here, b = 1.414, and
        // two ratios of 2 make 4. TiltShelf takes the full gain because its ends lie at g and 1/g.
        return std::sqrt(g);
    default:
        return g;
    }
}

enum class Transform
{
    None,
    HighPass,
    BandPass,
    BandStop,
    AllPass,
};

Transform transformOf(AnalogFilterPrototype::Shape shape)
{
    switch (shape)
    {
    case AnalogFilterPrototype::HighPass:
    case AnalogFilterPrototype::HighShelfCorner:
    case AnalogFilterPrototype::HighShelf:
    case AnalogFilterPrototype::TiltShelf:
        return Transform::HighPass;
    case AnalogFilterPrototype::Bell:
    case AnalogFilterPrototype::BandPass:
    case AnalogFilterPrototype::BandPassConstantSkirt:
        return Transform::BandPass;
    case AnalogFilterPrototype::Notch:
        return Transform::BandStop;
    case AnalogFilterPrototype::AllPass:
        return Transform::AllPass;
    default:
        return Transform::None;
    }
}

// The neutral start the design methods rely on: they set only what differs, so zeros they do not
// write stay at infinity.
void clearGroup(AnalogFilterPrototype::PoleZeroGroup& group)
{
    for (int i = 0; i < 4; ++i)
    {
        group.poles[i] = Complex(0.0, 0.0);
        group.zeros[i] = kZeroAtInfinity;
    }
    group.poleCount = 0;
    group.gain = 1.0;
    group.frequencyMultiplier = 1.0;
    group.damping = 1.0;
}

void setPolePair(AnalogFilterPrototype::PoleZeroGroup& group, Complex pole)
{
    group.poles[0] = pole;
    group.poles[1] = std::conj(pole);
    group.poleCount = 2;
}

void setSinglePole(AnalogFilterPrototype::PoleZeroGroup& group, double pole)
{
    group.poles[0] = Complex(pole, 0.0);
    group.poleCount = 1;
}

// Zeros = poles x b; centred shelves also move the poles to poles / b.
void applyShelf(AnalogFilterPrototype::PoleZeroGroup& group, double b, AnalogFilterPrototype::Shape shape)
{
    for (int i = 0; i < group.poleCount; ++i)
    {
        // The zero must be taken before the pole moves. With b = 2 a centred shelf turns the pole
        // -1 into a zero at -2 and a pole at -0.5.
        group.zeros[i] = group.poles[i] * b;
        if (isCentredShelf(shape))
            group.poles[i] /= b;
    }
    if (shape == AnalogFilterPrototype::TiltShelf)
        group.gain = group.poleCount == 2 ? 1.0 / (b * b) : 1.0 / b;
}

// Roots of s^2 - c r s + 1 = 0, the one of smaller magnitude first.
void bandRoots(Complex r, double c, Complex& lower, Complex& upper)
{
    // The roots have product 1, so they mirror each other about w = 1. For r = -1 and c = 2.5, br
    // is -2.5 and root 1.5, which gives -2 and -0.5; the swap puts -0.5 first.
    const Complex br = c * r;
    const Complex root = std::sqrt(br * br - 4.0);
    lower = 0.5 * (br - root);
    upper = 0.5 * (br + root);
    if (std::abs(lower) > std::abs(upper))
        std::swap(lower, upper);
}

bool isReal(const Complex& z)
{
    return z.imag() == 0.0;
}

// Replaces s by 1/s. A factor (s - r) becomes (-r / s)(s - 1/r), so the constants -r are collected
// into the gain before the roots are inverted. Gain 2 with a pole at -2 becomes gain 1, a pole at
// -0.5 and a zero at 0.
void transformHighPass(AnalogFilterPrototype::PoleZeroGroup& group)
{
    Complex zeroProduct(1.0, 0.0);
    Complex poleProduct(1.0, 0.0);
    for (int i = 0; i < group.poleCount; ++i)
    {
        poleProduct *= -group.poles[i];
        const Complex z = group.zeros[i];
        if (!isInfinite(z) && z != Complex(0.0, 0.0))
            zeroProduct *= -z;
    }
    group.gain *= zeroProduct.real() / poleProduct.real();
    for (int i = 0; i < group.poleCount; ++i)
    {
        group.poles[i] = 1.0 / group.poles[i];
        Complex& z = group.zeros[i];
        if (isInfinite(z))
            z = Complex(0.0, 0.0);
        else if (z == Complex(0.0, 0.0))
            z = kZeroAtInfinity;
        else
            z = 1.0 / z;
    }
    group.frequencyMultiplier = 1.0 / group.frequencyMultiplier;
}

// Band transform of two roots that belong together. A conjugate pair gives two
// conjugate pairs (lower first); real roots give their pairs one after the other.
void transformRootPair(const Complex* in, int count, double bandwidth, Complex* out)
{
    if (count == 1)
    {
        bandRoots(in[0], bandwidth, out[0], out[1]);
        return;
    }
    if (isReal(in[0]) && isReal(in[1]))
    {
        bandRoots(in[0], bandwidth, out[0], out[1]);
        bandRoots(in[1], bandwidth, out[2], out[3]);
        return;
    }
    // Only the first root is solved, as the conjugate results belong to in[1]. Each root is stored
    // beside its own conjugate, because a section needs real coefficients.
    Complex lower, upper;
    bandRoots(in[0], bandwidth, lower, upper);
    out[0] = lower;
    out[1] = std::conj(lower);
    out[2] = upper;
    out[3] = std::conj(upper);
}

// Replaces s by (s * s + 1) / (bandwidth * s), which doubles the roots. The group must come in
// with at most two poles, since the arrays hold four.
void transformBandPass(AnalogFilterPrototype::PoleZeroGroup& group, double bandwidth)
{
    const int count = group.poleCount;
    Complex poles[4];
    transformRootPair(group.poles, count, bandwidth, poles);

    Complex zeros[4];
    int finite = 0;
    for (int i = 0; i < count; ++i)
        finite += isInfinite(group.zeros[i]) ? 0 : 1;
    if (finite == count)
    {
        transformRootPair(group.zeros, count, bandwidth, zeros);
    }
    else
    {
        // An infinite zero becomes one at the origin and one at infinity, and
        // scales the group by the bandwidth.
        for (int i = 0; i < count; ++i)
        {
            const Complex z = group.zeros[i];
            if (isInfinite(z))
            {
                zeros[2 * i] = Complex(0.0, 0.0);
                zeros[2 * i + 1] = kZeroAtInfinity;
                group.gain *= bandwidth;
            }
            else
            {
                bandRoots(z, bandwidth, zeros[2 * i], zeros[2 * i + 1]);
            }
        }
    }
    group.poleCount = 2 * count;
    for (int i = 0; i < group.poleCount; ++i)
    {
        group.poles[i] = poles[i];
        group.zeros[i] = zeros[i];
    }
    group.frequencyMultiplier = 1.0;
}

void transformAllPass(AnalogFilterPrototype::PoleZeroGroup& group)
{
    // Mirrors each pole across the imaginary axis. Numerator and denominator then have equal
    // magnitude at every frequency, so the designed gain is dropped for 1.
    for (int i = 0; i < group.poleCount; ++i)
        group.zeros[i] = Complex(-group.poles[i].real(), group.poles[i].imag());
    group.gain = 1.0;
}

// Monic polynomial (x2, x1, x0) with the given finite roots.
void monic(const Complex* roots, int count, double& x2, double& x1, double& x0)
{
    // Only real parts are kept, so two roots must be both real or a conjugate pair. Roots -1 and
    // -2 give 1, 3, 2; no finite roots give the constant 1.
    if (count == 2)
    {
        x2 = 1.0;
        x1 = -(roots[0] + roots[1]).real();
        x0 = (roots[0] * roots[1]).real();
    }
    else if (count == 1)
    {
        x2 = 0.0;
        x1 = 1.0;
        x0 = -roots[0].real();
    }
    else
    {
        x2 = 0.0;
        x1 = 0.0;
        x0 = 1.0;
    }
}

// Keeps a scaled s coefficient from collapsing to 0.
double limitCoefficient(double value, double factor)
{
    // The sign survives, and exactly 0 becomes plus the minimum. A D1 of 1.41421 with q = 40
    // scales to 0.025 and is raised to 0.03536, so such a section stops getting sharper at a Q of
    // about 28.3.
    const double scaled = value * factor;
    const double minimum = AnalogFilterPrototype::kMinimumCoefficient;
    if (std::fabs(scaled) >= minimum)
        return scaled;
    return scaled < 0.0 ? -minimum : minimum;
}

float sanitize(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

} // namespace

const double AnalogFilterPrototype::kChebyshevRippleDb = 0.70710677;
const double AnalogFilterPrototype::kChebyshevA = 1.0848141;
const double AnalogFilterPrototype::kChebyshevEpsilon = 0.42050175;
const double AnalogFilterPrototype::kChebyshevIIEpsilon = 0.0010000005;
const double AnalogFilterPrototype::kEllipticInverseEpsilon = 13.161241296559476;
const double AnalogFilterPrototype::kEllipticM1 = 5.773063007511319e-12;
const double AnalogFilterPrototype::kEllipticM1Complement = 0.9999999999942268;
const double AnalogFilterPrototype::kMinimumCoefficient = 0.70710677 * 0.05;

// ---------------------------------------------------------------------------
// Base

void AnalogFilterPrototypeBase::magnitudeSquared(const float* frequencies, float* out, int count) const
{
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<float>(magnitudeSquaredAt(frequencies[i]));
}

double AnalogFilterPrototypeBase::magnitudeSquaredAt(double w) const
{
    return std::norm(response(w));
}

void AnalogFilterPrototypeBase::phaseArray(const float* frequencies, float* out, int count) const
{
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<float>(std::arg(response(frequencies[i])));
}

void AnalogFilterPrototypeBase::setFrequency(double w, double reciprocal)
{
    // The NaN tests are needed because std::min and std::max would pass a NaN in this position
    // through. The reciprocal is taken from the caller and not recomputed, so both arguments must
    // describe the same frequency: response uses one, the magnitude terms the other.
    designFrequency = std::isnan(w) ? 1.0 : std::min(w, 1e6);
    designReciprocal = std::isnan(reciprocal) ? 1.0 : std::max(reciprocal, 1e-6);
}

// ---------------------------------------------------------------------------
// Section

std::complex<double> AnalogFilterPrototype::BiquadPrototype::response(double w) const
{
    const double x = w * designReciprocal;
    const Complex numerator(N0 - N2 * x * x, N1 * x);
    const Complex denominator(D0 - D2 * x * x, D1 * x);
    return numerator / denominator;
}

// Expands the squared magnitude into a quotient of polynomials in w * w, both sides multiplied by
// a power of the design frequency to avoid dividing by it. With N0 = D0 = D2 = 1, D1 = 1.41421,
// the rest 0 and frequency 1, the terms are 0, 0, 1, 1, 0, 1, so w = 1 gives 0.5. Const callers
// write the cache here, so calls on one section must not overlap in different threads.
void AnalogFilterPrototype::BiquadPrototype::updateMagnitudeTerms() const
{
    if (cacheValid)
        return;
    const double a = designFrequency * designFrequency;
    if (isSecondOrder())
    {
        terms[0] = N2 * N2;
        terms[1] = (N1 * N1 - 2.0 * N2 * N0) * a;
        terms[2] = (N0 * a) * (N0 * a);
        terms[3] = D2 * D2;
        terms[4] = (D1 * D1 - 2.0 * D2 * D0) * a;
        terms[5] = (D0 * a) * (D0 * a);
    }
    else
    {
        terms[0] = 0.0;
        terms[1] = N1 * N1;
        terms[2] = N0 * N0 * a;
        terms[3] = 0.0;
        terms[4] = D1 * D1;
        terms[5] = D0 * D0 * a;
    }
    cacheValid = true;
}

double AnalogFilterPrototype::BiquadPrototype::magnitudeSquaredAt(double w) const
{
    updateMagnitudeTerms();
    const double y = w * w;
    const double value = ((terms[0] * y + terms[1]) * y + terms[2]) / ((terms[3] * y + terms[4]) * y + terms[5]);
    // Rounding can push a value near a deep notch below 0. The constant stands first so that a NaN
    // quotient also yields 0.
    return std::max(0.0, value);
}

void AnalogFilterPrototype::BiquadPrototype::magnitudeSquared(const float* frequencies, float* out, int count) const
{
    updateMagnitudeTerms();
    const float c4 = static_cast<float>(terms[0]), c2 = static_cast<float>(terms[1]), c0 = static_cast<float>(terms[2]);
    const float d4 = static_cast<float>(terms[3]), d2 = static_cast<float>(terms[4]), d0 = static_cast<float>(terms[5]);
    for (int i = 0; i < count; ++i)
    {
        const float y = frequencies[i] * frequencies[i];
        out[i] = std::max(0.0f, ((c4 * y + c2) * y + c0) / ((d4 * y + d2) * y + d0));
    }
}

void AnalogFilterPrototype::BiquadPrototype::setFrequency(double w, double reciprocal)
{
    AnalogFilterPrototypeBase::setFrequency(w, reciprocal);
    cacheValid = false;
}

void AnalogFilterPrototype::BiquadPrototype::addPhase(const float* frequencies, float* phases, int count) const
{
    const double section[6] = { N2, N1, N0, D2, D1, D0 };
    vectorAnalogSectionPhase(static_cast<float>(designReciprocal), section, frequencies, phases, count);
}

void AnalogFilterPrototype::BiquadPrototype::setPolynomials(double n2, double n1, double n0, double d2, double d1, double d0)
{
    N2 = n2;
    N1 = n1;
    N0 = n0;
    D2 = d2;
    D1 = d1;
    D0 = d0;
    cacheValid = false;
}

void AnalogFilterPrototype::BiquadPrototype::scaleNumerator(double factor)
{
    N2 *= factor;
    N1 *= factor;
    N0 *= factor;
    cacheValid = false;
}

void AnalogFilterPrototype::BiquadPrototype::setN1(double value)
{
    N1 = value;
    cacheValid = false;
}

void AnalogFilterPrototype::BiquadPrototype::setD1(double value)
{
    D1 = value;
    cacheValid = false;
}

bool AnalogFilterPrototype::BiquadPrototype::isSecondOrder() const
{
    const float limit = static_cast<float>(kEpsilon);
    return std::fabs(static_cast<float>(N2)) > limit || std::fabs(static_cast<float>(D2)) > limit;
}

// Finds the positive frequencies, at most two and in rising order, where the magnitude peaks or
// dips; the caller's array needs room for two. A zero derivative means a y^2 + 2 b y + c = 0. With
// N0 = D0 = D1 = D2 = 1, the rest 0 and frequency 1, a = 0, b = -1 and c = 1 give y = 0.5, a peak
// at w = 0.7071.
int AnalogFilterPrototype::BiquadPrototype::findExtremumFrequencies(double* frequencies) const
{
    if (!isSecondOrder())
        return 0;
    updateMagnitudeTerms();
    const double c4 = terms[0], c2 = terms[1], c0 = terms[2];
    const double d4 = terms[3], d2 = terms[4], d0 = terms[5];
    // Zeros of the derivative of the squared magnitude in y = w^2.
    const double a = c4 * d2 - c2 * d4;
    const double b = d0 * c4 - c0 * d4;
    const double c = c2 * d0 - c0 * d2;
    if (a == 0.0)
    {
        if (b == 0.0)
            return 0;
        const double y = -c / (2.0 * b);
        if (!(y > 0.0))
            return 0;
        frequencies[0] = std::sqrt(y);
        return 1;
    }
    const double discriminant = b * b - a * c;
    if (discriminant < 0.0)
        return 0;
    const double root = std::sqrt(discriminant);
    double y1 = (-b - root) / a;
    double y2 = (-b + root) / a;
    if (y1 > y2)
        std::swap(y1, y2);
    int count = 0;
    if (y1 > 0.0)
        frequencies[count++] = std::sqrt(y1);
    if (y2 > 0.0 && y2 != y1)
        frequencies[count++] = std::sqrt(y2);
    return count;
}

// Writes five digital coefficients for s = (1 - z^-1) / (k (1 + z^-1)). The direct form gives b0,
// b1, b2, a1, a2 with a0 divided out; the other structure gives a frequency coefficient, a damping
// term that already includes it, and three mixing gains. First order with N0 = D0 = D1 = 1, N1 = 0
// and k = 1 gives 0.5, 0.5, 0, 0, 0 in direct form.
void AnalogFilterPrototype::BiquadPrototype::bilinear(double k, BiquadStructure structure, double* out) const
{
    if (isSecondOrder())
    {
        if (structure == BiquadStructure::DirectForm)
        {
            const double k2 = k * k;
            const double a0 = 1.0 / (D2 + D1 * k + D0 * k2);
            out[0] = (N2 + N1 * k + N0 * k2) * a0;
            out[1] = 2.0 * (N0 * k2 - N2) * a0;
            out[2] = (N2 - N1 * k + N0 * k2) * a0;
            out[3] = 2.0 * (D0 * k2 - D2) * a0;
            out[4] = (D2 - D1 * k + D0 * k2) * a0;
        }
        else
        {
            // D0 * D2 must be positive. c normalises the denominator to s^2 + D1 c s + 1, after
            // which N0 / D0 is the level at DC and N2 / D2 the one at high frequencies.
            const double c = 1.0 / std::sqrt(D0 * D2);
            const double g = D0 * k * c;
            out[0] = g;
            out[1] = D1 * c + g;
            out[2] = N0 / D0;
            out[3] = N1 * c;
            out[4] = N2 / D2;
        }
        return;
    }
    if (structure == BiquadStructure::DirectForm)
    {
        const double n = 1.0 / (D0 * k + D1);
        out[0] = (N0 * k + N1) * n;
        out[1] = (N0 * k - N1) * n;
        out[2] = 0.0;
        out[3] = (D0 * k - D1) * n;
        out[4] = 0.0;
    }
    else
    {
        // Two real poles, one of them cancelled by the mixing.
        const double c = D0 * k;
        // (c + D1) / root equals g + 1/g, so the denominator is (s + g)(s + 1/g). The mixed
        // numerator contains the factor s + 1/g as well, which leaves the first-order response.
        const double root = std::sqrt(D1 * c);
        const double g = std::sqrt(c) / std::sqrt(D1);
        out[0] = g;
        out[1] = (c + D1) / root + g;
        out[2] = N0 / D0;
        out[3] = (k * N0 + N1) / root;
        out[4] = N1 / D1;
    }
}

// ---------------------------------------------------------------------------
// Group

int AnalogFilterPrototype::PoleZeroGroup::toSections(BiquadPrototype* out) const
{
    const int count = (poleCount + 1) / 2;
    for (int s = 0; s < count; ++s)
    {
        const int first = 2 * s;
        const int roots = std::min(2, poleCount - first);
        Complex finiteZeros[2];
        int zeroCount = 0;
        for (int i = first; i < first + roots; ++i)
        {
            if (!isInfinite(zeros[i]))
                finiteZeros[zeroCount++] = zeros[i];
        }
        double n2, n1, n0, d2, d1, d0;
        monic(finiteZeros, zeroCount, n2, n1, n0);
        monic(poles + first, roots, d2, d1, d0);
        // Spreads the gain evenly over the poles: with 4 poles and gain 0.25 each section gets
        // 0.5. A negative sign goes to the first section alone, since two would cancel.
        double factor = std::pow(std::fabs(gain), (roots == 2 ? 2.0 : 1.0) / poleCount);
        if (gain < 0.0 && s == 0)
            factor = -factor;
        BiquadPrototype& section = out[s];
        section.setPolynomials(n2 * factor, n1 * factor, n0 * factor, d2, d1, d0);
        section.frequencyMultiplier = frequencyMultiplier;
        section.damping = static_cast<float>(damping);
        section.partIndex = count == 1 ? -1 : s;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Design

void AnalogFilterPrototype::design(int32_t family, Shape shape, float order, float q, float gain)
{
    // Input out of range is pulled to the nearest valid value, and a q that is not finite or not
    // positive becomes 0.7071, so the divisions by q below do not meet 0.
    family = std::clamp(family, static_cast<int32_t>(Butterworth), static_cast<int32_t>(Elliptic));
    shape = static_cast<Shape>(std::clamp(static_cast<int32_t>(shape), static_cast<int32_t>(LowPass), static_cast<int32_t>(FlatTilt)));
    order = std::clamp(sanitize(order, 0.0f), 0.0f, 64.0f);
    q = sanitize(q, static_cast<float>(kSqrtHalf));
    if (!(q > 0.0f))
        q = static_cast<float>(kSqrtHalf);
    gain = sanitize(gain, 1.0f);

    designFamily = family;
    designShape = shape;
    designQ = q;
    designGain = gain;

    if (family != Butterworth)
        order = std::round(order);
    float lowPassOrder = order;
    // The order counts both edges of a band, so a BandPass of order 4 starts from a low-pass of
    // order 2. BandPass alone may go below order 2, because designLowSlope covers a low-pass order
    // under 1 for it.
    if (AnalogFilterPrototype::isBandShape(shape))
    {
        if (shape != BandPass)
            order = std::max(order, 2.0f);
        // Each low-pass pole becomes two: at most eight sections.
        lowPassOrder = std::min(order * 0.5f, 8.0f);
    }
    designOrder = order;

    groups = designGroups(lowPassOrder, gain);

    const Transform transform = transformOf(shape);
    const double bandwidth = 1.0 / q;
    for (int i = 0; i < groups; ++i)
    {
        PoleZeroGroup& group = groupList[i];
        switch (transform)
        {
        case Transform::HighPass:
            transformHighPass(group);
            break;
        case Transform::BandPass:
            transformBandPass(group, bandwidth);
            break;
        case Transform::BandStop:
            // The high-pass step moves infinite zeros to the origin, and the band step then sends
            // a zero at 0 to +j and -j, which is the notch at w = 1.
            transformHighPass(group);
            transformBandPass(group, bandwidth);
            break;
        case Transform::AllPass:
            transformAllPass(group);
            break;
        case Transform::None:
            break;
        }
    }

    sections = 0;
    for (int i = 0; i < groups && sections < kMaxSections; ++i)
    {
        BiquadPrototype made[2];
        const int count = groupList[i].toSections(made);
        for (int s = 0; s < count && sections < kMaxSections; ++s)
            sectionList[sections++] = made[s];
    }
    // The copies made above overwrote whatever frequency setFrequency had stored in these slots,
    // so it is applied again.
    for (int i = 0; i < sections; ++i)
        sectionList[i].setFrequency(designFrequency, designReciprocal);

    if (shape == BandPass)
    {
        // Every section peaks at unity at the centre.
        for (int i = 0; i < sections; ++i)
        {
            // At s = j the numerator is n0 - n2 + j n1, and the denominator likewise. A magnitude
            // of 0 or infinity cannot be normalised and is left alone.
            BiquadPrototype& section = sectionList[i];
            const Complex numerator(section.n0() - section.n2(), section.n1());
            const Complex denominator(section.d0() - section.d2(), section.d1());
            const double magnitude = std::abs(numerator / denominator);
            if (magnitude > 0.0 && std::isfinite(magnitude))
                section.scaleNumerator(1.0 / magnitude);
        }
    }

    if (!AnalogFilterPrototype::isBandShape(shape) && sections > 0 && sectionList[0].isSecondOrder())
    {
        // Outside the band shapes q acts on the first section only, and q = 0.7071 leaves it
        // unchanged. Between low-pass orders 1 and 2 the Q fades in: order 1.5 with q = 2 uses
        // 1.3536, a factor of 0.5224.
        double sectionQ = q;
        if (lowPassOrder < 2.0f)
            sectionQ = kSqrtHalf + std::max(lowPassOrder - 1.0, 0.0) * (q - kSqrtHalf);
        if (shape == FlatTilt || ((shape == LowPass || shape == HighPass) && lowPassOrder < 1.0f))
            sectionQ = kSqrtHalf;
        const double factor = kSqrtHalf / sectionQ;
        BiquadPrototype& first = sectionList[0];
        // A zero coefficient must stay zero; limitCoefficient would raise it to the minimum and
        // add a term the shape does not have.
        if (first.n1() != 0.0)
            first.setN1(limitCoefficient(first.n1(), factor));
        if (first.d1() != 0.0)
            first.setD1(limitCoefficient(first.d1(), factor));
        first.damping = static_cast<float>(limitCoefficient(first.damping, factor));
    }

    // At order 2 the band transform brought in one factor 1/q, which this q cancels, so the skirts
    // stay put while the peak rises with q.
    if (shape == BandPassConstantSkirt)
        scaleGain(q / kSqrtHalf);
}

int AnalogFilterPrototype::designGroups(float lowPassOrder, double gain)
{
    for (int i = 0; i < kMaxGroups; ++i)
        clearGroup(groupList[i]);
    groups = 0;

    const Shape shape = designShape;
    if (shape == FlatTilt)
        designFlatTilt(gain);
    else if ((shape == LowPass || shape == HighPass || shape == BandPass) && lowPassOrder < 1.0f)
        designLowSlope(lowPassOrder);
    else if (designFamily == Butterworth)
        designButterworth(lowPassOrder, gain);
    else if (designFamily == Elliptic)
        designElliptic(std::clamp(static_cast<int>(std::lround(lowPassOrder)), 1, 16));
    else
        designChebyshev(std::clamp(static_cast<int>(std::lround(lowPassOrder)), 1, 16), gain);
    return groups;
}

// Places poles on the unit circle, m being the order rounded up but the angles using the order as
// given. Order 3 gives a pair at -0.5 +- 0.866j and a single pole at -1. For a fractional order
// the last group is then rebuilt or given a zero, to bridge the gap between whole orders.
void AnalogFilterPrototype::designButterworth(float orderIn, double gain)
{
    const Shape shape = designShape;
    const double order = std::clamp(static_cast<double>(orderIn), 1.0, 16.0);
    const int m = static_cast<int>(std::ceil(order));
    const bool odd = (m & 1) != 0;
    const double fraction = order - std::floor(order);
    const bool fractional = fraction > 0.0;
    const bool shelf = isGainShape(shape);
    const double shelfGain = adjustedShelfGain(shape, gain);
    const double b = std::pow(shelfGain, 1.0 / order);

    groups = (m + 1) / 2;
    for (int i = 0; i < groups; ++i)
    {
        PoleZeroGroup& group = groupList[i];
        const bool last = i == groups - 1;
        if (last && odd)
        {
            setSinglePole(group, -1.0);
            group.damping = 1.0;
        }
        else
        {
            const double theta = (2 * i + 1) * kPi / (2.0 * order);
            setPolePair(group, Complex(-std::sin(theta), std::cos(theta)));
            group.damping = std::sin(theta);
        }
        if (shelf && !(last && fractional))
            applyShelf(group, b, shape);
    }
    if (!fractional)
        return;

    PoleZeroGroup& last = groupList[groups - 1];
    if (shelf)
    {
        // The last group takes whatever shelf gain the full groups left over.
        const int earlierPoles = m + (odd ? 1 : 0) - 2;
        // Order 2.5 with shelfGain 4: b = 4^0.4 = 1.741, the two earlier poles use up b^2 = 3.031,
        // and rest = 4^0.2 = 1.3195.
        const double rest = std::pow(b, -earlierPoles) * shelfGain;
        if (odd)
        {
            applyShelf(last, rest, shape);
            return;
        }
        const int i = m / 2 - 1;
        // qq is interpolated on a log scale. Towards fraction 0 it nears 1 + 1/rest, whose roots
        // are -1 and -1/rest; the pole at -1 then cancels its own zero and a first-order shelf
        // remains. Towards fraction 1 it nears the value for the conjugate pair of whole order m.
        const double p = std::log2(1.0 / rest + 1.0);
        const double target = std::log2(2.0 * std::sin((2 * i + 1) * kPi / (2.0 * m)) / std::sqrt(rest));
        const double qq = std::exp2(fraction * (target - p) + p);
        const double r = qq * qq - 4.0 / rest;
        // Poles are the roots of s^2 + qq s + 1/rest: a conjugate pair, or two
        // distinct real poles when r > 0 (their product stays 1/rest, so the
        // group keeps its shelf gain).
        Complex p0, p1;
        if (r < 0.0)
        {
            p0 = Complex(-0.5 * qq, 0.5 * std::sqrt(-r));
            p1 = std::conj(p0);
        }
        else
        {
            p0 = Complex(0.5 * (-qq + std::sqrt(r)), 0.0);
            p1 = Complex(0.5 * (-qq - std::sqrt(r)), 0.0);
        }
        last.poles[0] = p0;
        last.poles[1] = p1;
        last.poleCount = 2;
        last.zeros[0] = 1.0 / p0;
        last.zeros[1] = 1.0 / p1;
        last.gain = shape == TiltShelf ? 1.0 / rest : 1.0;
        return;
    }

    // Non-shelf shapes: a real zero in the last group keeps -3 dB at the corner.
    double e = 1.0;
    for (int i = 0; i < groups - 1; ++i)
    {
        const double theta = (2 * i + 1) * kPi / (2.0 * order);
        const double s = std::sin(theta);
        // A pole pair alone has the squared magnitude 1 / (4 s^2) at w = 1, so e ends as that of
        // the earlier groups together.
        e *= 0.25 / (s * s);
    }
    // The last group's numerator is mm s + 1, with squared magnitude mm^2 + 1 at w = 1; mm is
    // solved so that the whole filter has one half there. Order 1.5 has no earlier group, so s =
    // 0.866 and mm = sqrt(1.5 - 1) = 0.7071, putting the zero at -1.414.
    double mm;
    if (odd)
    {
        mm = std::sqrt(1.0 / e - 1.0);
    }
    else
    {
        const double theta = (2 * (groups - 1) + 1) * kPi / (2.0 * order);
        const double s = std::sin(theta);
        mm = std::sqrt(2.0 * s * s / e - 1.0);
    }
    // A NaN root fails this test as well, and the zero then stays at infinity. The gain mm with a
    // zero at -1/mm keeps DC at unity.
    if (mm >= kEpsilon)
    {
        last.zeros[0] = Complex(-1.0 / mm, 0.0);
        last.gain = mm;
    }
}

void AnalogFilterPrototype::designChebyshev(int order, double gain)
{
    const Shape shape = designShape;
    const bool typeTwo = designFamily == ChebyshevII;
    const double epsilon = typeTwo ? kChebyshevIIEpsilon : kChebyshevEpsilon;
    const double h = std::asinh(1.0 / epsilon) / order;
    const bool shelf = isGainShape(shape);
    const double b = std::pow(adjustedShelfGain(shape, gain), 1.0 / order);
    // Gain per pole pair; a lone real pole takes its square root so that the
    // whole cascade carries exactly the family's gain.
    const double pairGain = typeTwo ? std::pow(0.001, 2.0 / order)
                                    : std::pow(kChebyshevA / (std::pow(2.0, order - 1) * epsilon), 2.0 / order);

    groups = (order + 1) / 2;
    for (int i = 0; i < groups; ++i)
    {
        PoleZeroGroup& group = groupList[i];
        const bool single = (order & 1) != 0 && i == groups - 1;
        const double theta = (2 * i + 1) * kPi / (2.0 * order);
        if (single)
        {
            const double pole = -std::sinh(h);
            setSinglePole(group, typeTwo ? 1.0 / pole : pole);
            group.damping = 1.0;
        }
        else
        {
            Complex pole(-std::sin(theta) * std::sinh(h), std::cos(theta) * std::cosh(h));
            if (typeTwo)
            {
                pole = 1.0 / pole;
                if (pole.imag() < 0.0)
                    pole = std::conj(pole);
                const double zero = 1.0 / std::cos(theta);
                group.zeros[0] = Complex(0.0, zero);
                group.zeros[1] = Complex(0.0, -zero);
            }
            setPolePair(group, pole);
            group.damping = -pole.real() / std::abs(pole);
        }
        // A shelf gets its level from the distance between zeros and poles, so the low-pass gain
        // is not applied to it.
        if (shelf)
        {
            for (int z = 0; z < 4; ++z)
                group.zeros[z] = kZeroAtInfinity;
            applyShelf(group, b, shape);
        }
        else
        {
            group.gain = single ? std::sqrt(pairGain) : pairGain;
        }
    }
    if (typeTwo && !shelf && (order & 1) != 0)
    {
        // An odd type II has no stop-band floor to set the level by: its lone
        // pole takes whatever gain brings DC to unity.
        double dc = 1.0;
        for (int i = 0; i < groups - 1; ++i)
        {
            const PoleZeroGroup& group = groupList[i];
            dc *= group.gain * std::norm(group.zeros[0]) / std::norm(group.poles[0]);
        }
        PoleZeroGroup& single = groupList[groups - 1];
        single.gain = std::fabs(single.poles[0].real()) / dc;
    }
}

// The elliptic constants are fixed, so the order alone decides how steep the edge is. The degree
// equation gives the nome, two fast-converging sums turn it into the modulus, and poles and zeros
// are read off elliptic functions with parameter m = modulus^2. k1 already includes the order,
// which the scaling of u0 relies on.
void AnalogFilterPrototype::designElliptic(int order)
{
    const double k1 = ellipticK(kEllipticM1) * order;
    const double k1Complement = ellipticK(kEllipticM1Complement);
    const double nome = std::exp(-kPi * k1Complement / k1);
    double sumOdd = 0.0;
    for (int n = 0; n <= 6; ++n)
        sumOdd += std::pow(nome, n * (n + 1));
    double sumSquares = 0.0;
    for (int n = 1; n <= 6; ++n)
        sumSquares += std::pow(nome, n * n);
    const double denominator = 1.0 + 2.0 * sumSquares;
    const double modulus = 4.0 * std::sqrt(nome) * sumOdd * sumOdd / (denominator * denominator);
    const double m = modulus * modulus;
    const double kk = ellipticK(m);

    const double u0 = ellipticArcSn(kEllipticInverseEpsilon, kEllipticM1) * kk / k1;
    // ellipticSn returns the amplitude, so sn and cn are its sine and cosine and dn follows from
    // them. This call uses the complementary parameter 1 - m.
    const double amplitude0 = ellipticSn(u0, 1.0 - m);
    const double s = std::sin(amplitude0);
    const double c = std::cos(amplitude0);
    const double d = std::sqrt(1.0 - s * s * (1.0 - m));

    const bool odd = (order & 1) != 0;
    const int pairs = order / 2;
    groups = pairs + (odd ? 1 : 0);
    for (int i = 1; i <= pairs; ++i)
    {
        // Order 4 samples K/4 and 3K/4, order 3 samples 2K/3. For odd orders the sample at 0 is
        // the real pole handled after the loop.
        const double u = (2 * i - 1 + (odd ? 1 : 0)) * kk / order;
        const double amplitude = ellipticSn(u, m);
        const double sn = std::sin(amplitude);
        const double cn = std::cos(amplitude);
        const double dn = std::sqrt(1.0 - m * sn * sn);
        const double l = 1.0 / (1.0 - dn * dn * s * s);
        const Complex pole(-(dn * cn * s * c * l), sn * d * l);
        const double zero = 1.0 / (modulus * sn);
        PoleZeroGroup& group = groupList[i - 1];
        setPolePair(group, pole);
        group.zeros[0] = Complex(0.0, zero);
        group.zeros[1] = Complex(0.0, -zero);
        group.gain = std::norm(pole) / (zero * zero); // unity at DC
        group.damping = -pole.real() / std::abs(pole);
    }
    if (odd)
    {
        PoleZeroGroup& group = groupList[groups - 1];
        const double pole = -s * c / (1.0 - s * s);
        setSinglePole(group, pole);
        group.gain = std::fabs(pole);
        group.damping = 1.0;
    }
}

void AnalogFilterPrototype::designLowSlope(float order)
{
    // Three groups of two real pole-zero pairs, five octaves apart: a gentle
    // slope of under 6 dB/oct that stays flat at DC.
    static const double kStep = 5.656854249492381; // 4 sqrt 2
    // Each pole is followed by a zero 1/g times higher, so a step of 2.5 octaves loses a factor g.
    // Order 0.5 gives g = 0.4217, which is 7.5 dB per step or 3 dB per octave; order 0 puts the
    // zeros on the poles and is flat.
    const double g = std::pow(10.0, -0.75 * std::max(order, 0.0f));
    const double bases[3] = { 1.0, 32.0, 1024.0 };
    groups = 3;
    for (int i = 0; i < 3; ++i)
    {
        PoleZeroGroup& group = groupList[i];
        const double x0 = bases[i];
        const double x1 = bases[i] * kStep;
        group.poles[0] = Complex(-x0, 0.0);
        group.poles[1] = Complex(-x1, 0.0);
        group.zeros[0] = Complex(-x0 / g, 0.0);
        group.zeros[1] = Complex(-x1 / g, 0.0);
        group.poleCount = 2;
        group.gain = g * g;
        group.frequencyMultiplier = bases[i];
        group.damping = bases[i];
    }
}

void AnalogFilterPrototype::designFlatTilt(double gain)
{
    static const double kStep = 5.656854249492381;
    static const double kFirst = 0.01313900648833929;
    static const double kMultipliers[3] = { 1.0 / 32.0, 1.0, 32.0 };
    static const double kDamping[3] = { 0.013139, 0.42045, 13.454 };
    // The floor keeps g above 0, as the zeros are divided by it.
    const double absGain = std::max(std::fabs(gain), 1e-12);
    const double g = std::pow(absGain, 0.25);
    groups = 3;
    // x runs on through the groups, giving six points evenly spaced on a log scale and symmetric
    // about w = 1. Gain 4 gives g = 1.414 and a group gain of 2, so a group goes from 0.5 at DC to
    // 2 at the top, and the whole tilt from 0.125 to 8.
    double x = kFirst;
    for (int i = 0; i < 3; ++i)
    {
        PoleZeroGroup& group = groupList[i];
        for (int r = 0; r < 2; ++r)
        {
            group.poles[r] = Complex(-x * g, 0.0);
            group.zeros[r] = Complex(-x / g, 0.0);
            x *= kStep;
        }
        group.poleCount = 2;
        group.gain = std::sqrt(absGain);
        group.frequencyMultiplier = kMultipliers[i];
        group.damping = kDamping[i];
    }
}

// ---------------------------------------------------------------------------
// Whole prototype

std::complex<double> AnalogFilterPrototype::response(double w) const
{
    Complex product(1.0, 0.0);
    for (int i = 0; i < sections; ++i)
        product *= sectionList[i].response(w);
    return product;
}

// Works in blocks so that the scratch buffer stays a small fixed array. out is set to 1 before the
// frequencies are read, so the two arrays must not overlap.
void AnalogFilterPrototype::magnitudeSquared(const float* frequencies, float* out, int count) const
{
    for (int i = 0; i < count; ++i)
        out[i] = 1.0f;
    float scratch[64];
    for (int start = 0; start < count; start += 64)
    {
        const int n = std::min(64, count - start);
        for (int s = 0; s < sections; ++s)
        {
            sectionList[s].magnitudeSquared(frequencies + start, scratch, n);
            for (int i = 0; i < n; ++i)
                out[start + i] *= scratch[i];
        }
    }
}

double AnalogFilterPrototype::magnitudeSquaredAt(double w) const
{
    double product = 1.0;
    for (int i = 0; i < sections; ++i)
        product *= sectionList[i].magnitudeSquaredAt(w);
    return product;
}

void AnalogFilterPrototype::phaseArray(const float* frequencies, float* out, int count) const
{
    for (int i = 0; i < count; ++i)
        out[i] = 0.0f;
    for (int s = 0; s < sections; ++s)
        sectionList[s].addPhase(frequencies, out, count);
    const float pi = static_cast<float>(kPi);
    const float twoPi = static_cast<float>(2.0 * kPi);
    const float limit = static_cast<float>(kEpsilon);
    for (int i = 0; i < count; ++i)
    {
        const float x = out[i];
        // Wraps into -pi to pi: 4 becomes fmod(7.1416, 6.2832) - 3.1416 = -2.2832. A phase already
        // at +pi or -pi is skipped, since the wrap would flip its sign.
        if (std::fabs(std::fabs(x) - pi) <= limit)
            continue;
        const float c = x < 0.0f ? -pi : pi;
        out[i] = std::fmod(x + c, twoPi) - c;
    }
}

void AnalogFilterPrototype::setFrequency(double w, double reciprocal)
{
    AnalogFilterPrototypeBase::setFrequency(w, reciprocal);
    for (int i = 0; i < kMaxSections; ++i)
        sectionList[i].setFrequency(designFrequency, designReciprocal);
}

void AnalogFilterPrototype::scaleGain(double x)
{
    // Without sections the exponent below would divide by 0. Scaling by 8 over three sections
    // gives each a factor of 2, and a negative x flips the first only.
    if (sections == 0)
        return;
    double factor = std::pow(std::fabs(x), 1.0 / sections);
    for (int i = 0; i < sections; ++i)
        sectionList[i].scaleNumerator(i == 0 && x < 0.0 ? -factor : factor);
}

// ---------------------------------------------------------------------------
// Elliptic helpers

double ellipticK(double m)
{
    // Uses the arithmetic-geometric mean of 1 and sqrt(1 - m): K = pi / (2 mean). The loop ends
    // once rounding stops the gap from shrinking. m = 1, where K is infinite, uses up the 64 steps
    // and gives a large finite value.
    double a = 1.0;
    double b = std::sqrt(1.0 - m);
    double previous = kInfinity;
    for (int i = 0; i < 64; ++i)
    {
        const double c = 0.5 * std::fabs(a - b);
        if (c >= previous)
            break;
        previous = c;
        const double next = 0.5 * (a + b);
        b = std::sqrt(a * b);
        a = next;
    }
    return kPi / (2.0 * a);
}

// Returns the amplitude phi and not sn itself. Means are taken forwards until c is negligible, phi
// starts from 2^n a[n] u, and the last loop brings it back through the stored ratios. At most 16
// steps fit the arrays; for m = 0 none runs and phi is u.
double ellipticSn(double u, double m)
{
    double a[17];
    double c[17];
    a[0] = 1.0;
    c[0] = std::sqrt(m);
    double b = std::sqrt(1.0 - m);
    int n = 0;
    while (n < 16 && c[n] / a[n] >= 1e-8)
    {
        a[n + 1] = 0.5 * (a[n] + b);
        c[n + 1] = 0.5 * (a[n] - b);
        b = std::sqrt(a[n] * b);
        ++n;
    }
    double phi = std::ldexp(a[n] * u, n);
    for (int j = n; j > 0; --j)
        phi = 0.5 * (phi + std::asin(c[j] / a[j] * std::sin(phi)));
    return phi;
}

// x is the tangent of the amplitude, and the result is the elliptic integral up to it, found by
// repeated means of m and kc. With kc = 1 and x = 1, y falls to 0, is replaced by 1e-10, and
// atan(2e10) / 2 gives pi / 4, the plain arctangent of 1.
double ellipticArcSn(double x, double kc)
{
    if (x == 0.0)
        return 0.0;
    double y = std::fabs(1.0 / x);
    kc = std::fabs(kc);
    double m = 1.0;
    int quadrants = 0;
    for (int i = 0; i < 16; ++i)
    {
        const double e = m * kc;
        const double g = m;
        m += kc;
        y -= e / y;
        if (y == 0.0)
            y = std::sqrt(e) * 1e-10;
        if (std::fabs(g - kc) <= 1.2e-7 * g)
            break;
        kc = 2.0 * std::sqrt(e);
        // Each step doubles the angle, so the half-turns counted so far double with it. A negative
        // y adds one, because atan alone covers a single half-turn.
        quadrants *= 2;
        if (y < 0.0)
            ++quadrants;
    }
    if (y < 0.0)
        ++quadrants;
    const double result = (std::atan(m / y) + quadrants * kPi) / m;
    return x < 0.0 ? -result : result;
}
