#include "dsp/filters/analog_filter_prototype.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

using Proto = AnalogFilterPrototype;
constexpr double kPi = 3.14159265358979323846;
constexpr float kSqrtHalf = 0.70710677f;

double dB(double power)
{
    return 10.0 * std::log10(power);
}

// Chebyshev polynomial, written out independently of the design.
double chebyshevT(int n, double x)
{
    if (std::fabs(x) <= 1.0)
        return std::cos(n * std::acos(x));
    const double v = std::cosh(n * std::acosh(std::fabs(x)));
    return (x < 0.0 && (n & 1)) ? -v : v;
}

// Complete elliptic integral by the arithmetic-geometric mean (modulus k).
double completeK(double k)
{
    double a = 1.0, b = std::sqrt(1.0 - k * k);
    for (int i = 0; i < 40; ++i)
    {
        const double an = 0.5 * (a + b);
        b = std::sqrt(a * b);
        a = an;
    }
    return kPi / (2.0 * a);
}

// Selectivity k of an elliptic low-pass of order n from the degree equation
// K(k) / K(k') = n K(k1) / K(k1'), solved by bisection.
double ellipticSelectivity(int n, double k1)
{
    const double k1c = std::sqrt(1.0 - k1 * k1);
    const double target = n * completeK(k1) / completeK(k1c);
    double lo = 1e-9, hi = 1.0 - 1e-15;
    for (int i = 0; i < 200; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        const double ratio = completeK(mid) / completeK(std::sqrt(1.0 - mid * mid));
        if (ratio < target) // K(k)/K(k') grows with k
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

// Squared magnitude of a cascade of digital direct-form sections at w rad/sample.
double digitalMagnitudeSquared(const std::vector<double>& coefficients, int sections, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    double product = 1.0;
    for (int s = 0; s < sections; ++s)
    {
        const double* c = &coefficients[5 * s];
        const std::complex<double> num = c[0] + c[1] * z1 + c[2] * z2;
        const std::complex<double> den = 1.0 + c[3] * z1 + c[4] * z2;
        product *= std::norm(num / den);
    }
    return product;
}

std::vector<double> logSpaced(double from, double to, int count)
{
    std::vector<double> values(count);
    for (int i = 0; i < count; ++i)
        values[i] = from * std::pow(to / from, i / double(count - 1));
    return values;
}

} // namespace

TEST(AnalogFilterPrototype, ButterworthFollowsTheMaximallyFlatMagnitude)
{
    for (int order : { 1, 2, 3, 4, 5, 6, 7, 8, 12, 16 })
    {
        for (Proto::Shape shape : { Proto::LowPass, Proto::HighPass })
        {
            Proto p;
            p.design(Proto::Butterworth, shape, float(order), kSqrtHalf, 1.0f);
            EXPECT_EQ(p.sectionCount(), (order + 1) / 2);
            EXPECT_NEAR(dB(p.magnitudeSquaredAt(1.0)), -3.0103, 1e-4) << order;
            for (double x : logSpaced(0.01, 100.0, 41))
            {
                const double ratio = shape == Proto::LowPass ? x : 1.0 / x;
                const double expected = 1.0 / (1.0 + std::pow(ratio, 2.0 * order));
                EXPECT_NEAR(p.magnitudeSquaredAt(x), expected, 1e-6 * std::max(expected, 1e-3)) << order << " " << x;
                EXPECT_NEAR(std::norm(p.response(x)), expected, 1e-6 * std::max(expected, 1e-3));
            }
        }
    }
}

TEST(AnalogFilterPrototype, CornerFollowsTheDesignFrequency)
{
    Proto p;
    p.setFrequency(0.3, 1.0 / 0.3);
    p.design(Proto::Butterworth, Proto::LowPass, 4.0f, kSqrtHalf, 1.0f);
    EXPECT_NEAR(dB(p.magnitudeSquaredAt(0.3)), -3.0103, 1e-4);
    EXPECT_NEAR(p.magnitudeSquaredAt(0.6), 1.0 / (1.0 + std::pow(2.0, 8)), 1e-9);
    p.setFrequency(0.1, 10.0);
    EXPECT_NEAR(dB(p.magnitudeSquaredAt(0.1)), -3.0103, 1e-4);
}

TEST(AnalogFilterPrototype, SecondOrderQScalesTheFirstSection)
{
    Proto p;
    p.design(Proto::Butterworth, Proto::LowPass, 2.0f, kSqrtHalf, 1.0f);
    ASSERT_EQ(p.sectionCount(), 1);
    EXPECT_NEAR(p.section(0).d1(), std::sqrt(2.0), 1e-6);
    EXPECT_EQ(p.section(0).n1(), 0.0);
    p.design(Proto::Butterworth, Proto::LowPass, 2.0f, 4.0f, 1.0f);
    EXPECT_NEAR(p.section(0).d1(), 0.25, 1e-6);
    EXPECT_NEAR(p.section(0).damping, 0.125, 1e-6);
    // Resonance of 1/(s^2 + s/Q + 1) peaks at Q^2 / (1 - 1/(4Q^2)).
    const double q = 4.0;
    double peak[2];
    ASSERT_EQ(p.section(0).findExtremumFrequencies(peak), 1);
    EXPECT_NEAR(peak[0], std::sqrt(1.0 - 1.0 / (2.0 * q * q)), 1e-9);
    EXPECT_NEAR(p.magnitudeSquaredAt(peak[0]), q * q / (1.0 - 1.0 / (4.0 * q * q)), 1e-6);
    // A very high Q keeps the smallest damping coefficient.
    p.design(Proto::Butterworth, Proto::LowPass, 2.0f, 1000.0f, 1.0f);
    EXPECT_NEAR(p.section(0).d1(), Proto::kMinimumCoefficient, 1e-9);
}

TEST(AnalogFilterPrototype, FractionalButterworthKeepsTheCornerAndLiesBetweenOrders)
{
    for (float order : { 1.25f, 1.5f, 2.5f, 3.3f, 4.7f, 7.5f })
    {
        Proto p, lower, upper;
        p.design(Proto::Butterworth, Proto::LowPass, order, kSqrtHalf, 1.0f);
        lower.design(Proto::Butterworth, Proto::LowPass, std::floor(order), kSqrtHalf, 1.0f);
        upper.design(Proto::Butterworth, Proto::LowPass, std::ceil(order), kSqrtHalf, 1.0f);
        EXPECT_EQ(p.sectionCount(), upper.sectionCount());
        EXPECT_NEAR(dB(p.magnitudeSquaredAt(1.0)), -3.0103, 1e-3) << order;
        EXPECT_NEAR(p.magnitudeSquaredAt(1e-3), 1.0, 1e-6);
        for (double x : { 2.0, 4.0, 16.0 })
        {
            EXPECT_LT(p.magnitudeSquaredAt(x), lower.magnitudeSquaredAt(x)) << order << " " << x;
            EXPECT_GT(p.magnitudeSquaredAt(x), upper.magnitudeSquaredAt(x)) << order << " " << x;
        }
    }
}

TEST(AnalogFilterPrototype, OrdersAboveSixteenAreSixteen)
{
    Proto a, b;
    a.design(Proto::Butterworth, Proto::LowPass, 40.0f, kSqrtHalf, 1.0f);
    b.design(Proto::Butterworth, Proto::LowPass, 16.0f, kSqrtHalf, 1.0f);
    ASSERT_EQ(a.sectionCount(), 8);
    for (double x : { 0.5, 1.0, 1.5 })
        EXPECT_DOUBLE_EQ(a.magnitudeSquaredAt(x), b.magnitudeSquaredAt(x));
}

TEST(AnalogFilterPrototype, ChebyshevTypeOneRipplesBetweenZeroAndTheRipple)
{
    const double eps = Proto::kChebyshevEpsilon;
    const double a = Proto::kChebyshevA;
    for (int order = 1; order <= 9; ++order)
    {
        Proto p;
        p.design(Proto::ChebyshevI, Proto::LowPass, float(order), kSqrtHalf, 1.0f);
        for (double x : logSpaced(0.01, 20.0, 60))
        {
            const double t = chebyshevT(order, x);
            const double expected = a * a / (1.0 + eps * eps * t * t);
            EXPECT_NEAR(p.magnitudeSquaredAt(x), expected, 1e-6 * std::max(expected, 1e-3)) << order << " " << x;
        }
    }
}

TEST(AnalogFilterPrototype, ChebyshevTypeTwoHasUnityPassBandAndSixtyDbStopBand)
{
    const double eps = Proto::kChebyshevIIEpsilon;
    for (int order = 1; order <= 9; ++order)
    {
        Proto p;
        p.design(Proto::ChebyshevII, Proto::LowPass, float(order), kSqrtHalf, 1.0f);
        for (double x : logSpaced(0.01, 100.0, 60))
        {
            const double t = chebyshevT(order, 1.0 / x);
            const double expected = 1.0 / (1.0 + 1.0 / (eps * eps * t * t));
            EXPECT_NEAR(p.magnitudeSquaredAt(x), expected, 1e-6 * std::max(expected, 1e-7)) << order << " " << x;
        }
    }
}

TEST(AnalogFilterPrototype, EllipticMeetsRippleAndStopBand)
{
    const double k1 = std::sqrt(Proto::kEllipticM1);
    for (int order : { 2, 3, 4, 5, 7, 8, 12 })
    {
        Proto p;
        p.design(Proto::Elliptic, Proto::LowPass, float(order) + 0.4f, kSqrtHalf, 1.0f);
        EXPECT_EQ(p.order(), float(order)); // never fractional
        EXPECT_EQ(p.groupCount(), (order + 1) / 2);
        // Pass band: within 0.025 dB.
        double lo = 1e9, hi = -1e9;
        for (double x = 0.0; x <= 1.0; x += 1.0 / 4000.0)
        {
            const double level = dB(p.magnitudeSquaredAt(x));
            lo = std::min(lo, level);
            hi = std::max(hi, level);
        }
        EXPECT_LE(hi - lo, 0.02501) << order;
        EXPECT_GT(hi - lo, 0.0245) << order;
        EXPECT_NEAR(dB(p.magnitudeSquaredAt(0.0)), 0.0, 1e-9);
        // Stop band from 1/k on: 90 dB below the pass band, reached with equal ripple.
        const double edge = 1.0 / ellipticSelectivity(order, k1);
        double worst = -1e9;
        for (double x : logSpaced(edge, 1000.0 * edge, 4000))
            worst = std::max(worst, dB(p.magnitudeSquaredAt(x)));
        EXPECT_LE(worst, -90.0 + hi + 0.01) << order;
        EXPECT_GT(worst, -90.0 - 0.2) << order;
        // Just inside the edge the attenuation is not yet reached.
        EXPECT_GT(dB(p.magnitudeSquaredAt(edge * 0.98)), -90.0) << order;
    }
}

TEST(AnalogFilterPrototype, TwelfthOrderEllipticHasSixGroupsWithImaginaryZeros)
{
    Proto p;
    p.design(Proto::Elliptic, Proto::LowPass, 12.0f, kSqrtHalf, 1.0f);
    ASSERT_EQ(p.groupCount(), 6);
    ASSERT_EQ(p.sectionCount(), 6);
    for (int i = 0; i < 6; ++i)
    {
        const auto& g = p.group(i);
        EXPECT_EQ(g.poleCount, 2);
        EXPECT_EQ(g.zeros[0].real(), 0.0);
        EXPECT_GT(std::fabs(g.zeros[0].imag()), 1.0);
        EXPECT_LT(g.poles[0].real(), 0.0);
    }
    // The high-pass mirror: pass band above 1, stop band below the mirrored edge.
    Proto h;
    h.design(Proto::Elliptic, Proto::HighPass, 12.0f, kSqrtHalf, 1.0f);
    const double edge = ellipticSelectivity(12, std::sqrt(Proto::kEllipticM1));
    EXPECT_LT(dB(h.magnitudeSquaredAt(edge)), -89.9);
    EXPECT_LT(dB(h.magnitudeSquaredAt(edge * 0.3)), -89.9);
    EXPECT_NEAR(dB(h.magnitudeSquaredAt(1.0)), 0.0, 0.026);
    EXPECT_NEAR(dB(h.magnitudeSquaredAt(100.0)), 0.0, 0.026);
}

TEST(AnalogFilterPrototype, AllPassHasUnityMagnitudeEverywhere)
{
    for (float order : { 1.0f, 2.0f, 3.0f, 4.0f, 2.5f, 8.0f })
    {
        for (float q : { 0.3f, kSqrtHalf, 3.0f })
        {
            Proto p;
            p.design(Proto::Butterworth, Proto::AllPass, order, q, 1.0f);
            for (double x : logSpaced(0.001, 1000.0, 50))
            {
                EXPECT_NEAR(p.magnitudeSquaredAt(x), 1.0, 1e-9) << order << " " << q << " " << x;
                EXPECT_NEAR(std::abs(p.response(x)), 1.0, 1e-9);
            }
        }
    }
}

TEST(AnalogFilterPrototype, PhaseIsTheWrappedArgument)
{
    Proto p;
    p.design(Proto::Butterworth, Proto::AllPass, 6.0f, kSqrtHalf, 1.0f);
    p.setFrequency(0.2, 5.0);
    std::vector<float> f, phase(64);
    for (double x : logSpaced(0.001, 3.0, 64))
        f.push_back(float(x));
    p.phaseArray(f.data(), phase.data(), 64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_GE(phase[i], -3.1416f);
        EXPECT_LE(phase[i], 3.1416f);
        const double expected = std::arg(p.response(f[i]));
        double diff = std::remainder(phase[i] - expected, 2.0 * kPi);
        EXPECT_NEAR(diff, 0.0, 2e-4) << f[i];
    }
}

TEST(AnalogFilterPrototype, ArrayMagnitudeMatchesThePointForm)
{
    Proto p;
    p.design(Proto::Butterworth, Proto::Bell, 4.0f, 2.0f, 4.0f);
    p.setFrequency(0.5, 2.0);
    std::vector<float> f, out(37);
    for (double x : logSpaced(0.01, 3.1, 37))
        f.push_back(float(x));
    p.magnitudeSquared(f.data(), out.data(), 37);
    for (int i = 0; i < 37; ++i)
        EXPECT_NEAR(out[i], p.magnitudeSquaredAt(f[i]), 1e-4 * p.magnitudeSquaredAt(f[i]));
}

TEST(AnalogFilterPrototype, ShelvesAndBandsReachTheirGains)
{
    struct Case
    {
        Proto::Shape shape;
        float order;
        float gain;
        double atZero, atCentre, atInfinity; // squared magnitudes, < 0: not checked
    };
    const double g = 4.0;
    const Case cases[] = {
        { Proto::LowShelf, 2, 4, g * g, g, 1 },
        { Proto::LowShelf, 3, 0.25f, 1 / (g * g), 1 / g, 1 },
        { Proto::LowShelf, 2.5f, 4, g * g, -1, 1 },
        { Proto::LowShelf, 3.6f, 0.25f, 1 / (g * g), -1, 1 },
        { Proto::LowShelf, 3.05f, 4, g * g, -1, 1 },
        { Proto::HighShelf, 2.1f, 0.25f, 1, -1, 1 / (g * g) },
        { Proto::HighShelf, 2, 4, 1, g, g * g },
        { Proto::HighShelf, 1.3f, 4, 1, -1, g * g },
        { Proto::LowShelfCorner, 2, 4, g * g, -1, 1 },
        { Proto::HighShelfCorner, 3, 4, 1, -1, g * g },
        { Proto::Bell, 2, 4, 1, g * g, 1 },
        { Proto::Bell, 4, 0.25f, 1, 1 / (g * g), 1 },
        { Proto::TiltShelf, 2, 4, 1 / (g * g), 1, g * g },
        { Proto::Notch, 2, 1, 1, 0, 1 },
        { Proto::Notch, 4, 1, 1, 0, 1 },
        { Proto::BandPass, 2, 1, 0, 1, 0 },
        { Proto::BandPass, 6, 1, 0, 1, 0 },
    };
    for (const Case& c : cases)
    {
        Proto p;
        p.design(Proto::Butterworth, c.shape, c.order, 1.3f, c.gain);
        const double tol = 1e-6;
        if (c.atZero >= 0)
        {
            EXPECT_NEAR(p.magnitudeSquaredAt(1e-7), c.atZero, tol * std::max(1.0, c.atZero)) << c.shape << " " << c.order;
        }
        if (c.atCentre >= 0)
        {
            EXPECT_NEAR(p.magnitudeSquaredAt(1.0), c.atCentre, tol * std::max(1.0, c.atCentre)) << c.shape << " " << c.order;
        }
        if (c.atInfinity >= 0)
        {
            EXPECT_NEAR(p.magnitudeSquaredAt(1e7), c.atInfinity, tol * std::max(1.0, c.atInfinity)) << c.shape << " " << c.order;
        }
    }
}

TEST(AnalogFilterPrototype, FractionalShelvesMoveSmoothlyBetweenOrders)
{
    for (float order : { 2.0f, 3.0f, 4.0f })
    {
        Proto whole, justAbove;
        whole.design(Proto::Butterworth, Proto::LowShelf, order, kSqrtHalf, 4.0f);
        justAbove.design(Proto::Butterworth, Proto::LowShelf, order + 0.001f, kSqrtHalf, 4.0f);
        for (double x : logSpaced(0.01, 100.0, 30))
            EXPECT_NEAR(dB(justAbove.magnitudeSquaredAt(x)), dB(whole.magnitudeSquaredAt(x)), 0.02) << order << " " << x;
    }
}

TEST(AnalogFilterPrototype, BandShapesSplitIntoLowerAndUpperSections)
{
    Proto p;
    p.design(Proto::Butterworth, Proto::Bell, 4.0f, 2.0f, 4.0f);
    ASSERT_EQ(p.sectionCount(), 2);
    EXPECT_EQ(p.section(0).partIndex, 0);
    EXPECT_EQ(p.section(1).partIndex, 1);
    EXPECT_LT(p.section(0).d0(), 1.0); // lower pole pair
    EXPECT_GT(p.section(1).d0(), 1.0);
    double f[2];
    EXPECT_GE(p.section(0).findExtremumFrequencies(f), 1);
    EXPECT_LT(f[0], 1.0);
    p.design(Proto::Butterworth, Proto::Bell, 2.0f, 2.0f, 4.0f);
    ASSERT_EQ(p.sectionCount(), 1);
    EXPECT_EQ(p.section(0).partIndex, -1);
    ASSERT_EQ(p.section(0).findExtremumFrequencies(f), 1);
    EXPECT_NEAR(f[0], 1.0, 1e-9);
    // The band pass's bandwidth is 1/Q: -3 dB where |x - 1/x| = 1/Q.
    const float q = 2.0f;
    p.design(Proto::Butterworth, Proto::BandPass, 2.0f, q, 1.0f);
    const double x = (1.0 / q + std::sqrt(1.0 / (q * q) + 4.0)) / 2.0;
    EXPECT_NEAR(p.magnitudeSquaredAt(x), 0.5, 1e-9);
    p.design(Proto::Butterworth, Proto::BandPassConstantSkirt, 2.0f, q, 1.0f);
    EXPECT_NEAR(std::sqrt(p.magnitudeSquaredAt(1.0)), q / kSqrtHalf, 1e-5);
    // A first-order section has no extremum.
    p.design(Proto::Butterworth, Proto::LowPass, 1.0f, kSqrtHalf, 1.0f);
    EXPECT_EQ(p.section(0).findExtremumFrequencies(f), 0);
}

TEST(AnalogFilterPrototype, GentleSlopesAndFlatTilt)
{
    // A gentle band pass: three groups of two real poles, each band-transformed
    // into two sections that peak at unity at the centre.
    Proto band;
    band.design(Proto::Butterworth, Proto::BandPass, 1.0f, 1.0f, 1.0f);
    ASSERT_EQ(band.sectionCount(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(band.section(i).magnitudeSquaredAt(1.0), 1.0, 1e-9);

    Proto flat;
    flat.design(Proto::Butterworth, Proto::LowPass, 0.0f, kSqrtHalf, 1.0f);
    ASSERT_EQ(flat.sectionCount(), 3);
    for (double x : { 0.01, 1.0, 100.0 })
        EXPECT_NEAR(flat.magnitudeSquaredAt(x), 1.0, 1e-12);

    Proto gentle;
    gentle.design(Proto::Butterworth, Proto::LowPass, 0.5f, kSqrtHalf, 1.0f);
    EXPECT_NEAR(gentle.magnitudeSquaredAt(1e-6), 1.0, 1e-6);
    double previous = 2.0;
    for (double x : logSpaced(0.01, 1e5, 40))
    {
        const double m = gentle.magnitudeSquaredAt(x);
        EXPECT_LT(m, previous);
        previous = m;
    }

    // Flat tilt: 0.2 x gain dB per octave around the pivot, 0 dB at it.
    const double gainDb = 12.0;
    Proto tilt;
    tilt.design(Proto::Butterworth, Proto::FlatTilt, 1.0f, kSqrtHalf, float(std::pow(10.0, gainDb / 20.0)));
    ASSERT_EQ(tilt.sectionCount(), 3);
    EXPECT_NEAR(dB(tilt.magnitudeSquaredAt(1.0)), 0.0, 0.05);
    for (double x : logSpaced(1.0 / 64.0, 64.0, 13))
        EXPECT_NEAR(dB(tilt.magnitudeSquaredAt(x)), 0.2 * gainDb * std::log2(x), 0.25) << x;
}

TEST(AnalogFilterPrototype, BilinearSectionsFollowTheWarpedAnalogResponse)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (int order : { 2, 3, 6 })
        {
            const double w0 = 2.0 * kPi * 1000.0 / sampleRate;
            Proto p;
            p.setFrequency(w0, 1.0 / w0);
            p.design(Proto::Butterworth, Proto::LowPass, float(order), kSqrtHalf, 1.0f);
            const double k = std::tan(std::min(w0, 3.1315928) / 2.0);
            std::vector<double> c(5 * p.sectionCount());
            for (int s = 0; s < p.sectionCount(); ++s)
                p.section(s).bilinear(k, BiquadStructure::DirectForm, &c[5 * s]);
            for (double f : { 100.0, 700.0, 1000.0, 1500.0, 5000.0, 15000.0 })
            {
                const double w = 2.0 * kPi * f / sampleRate;
                const double expected = 1.0 / (1.0 + std::pow(std::tan(w / 2.0) / k, 2.0 * order));
                EXPECT_NEAR(digitalMagnitudeSquared(c, p.sectionCount(), w), expected, 1e-9 + 1e-7 * expected)
                    << sampleRate << " " << order << " " << f;
            }
        }
    }
}

TEST(AnalogFilterPrototype, CopiesKeepTheirDesign)
{
    Proto a;
    a.design(Proto::Butterworth, Proto::Bell, 2.0f, 1.0f, 2.0f);
    Proto b = a;
    a.design(Proto::Butterworth, Proto::LowPass, 4.0f, kSqrtHalf, 1.0f);
    EXPECT_EQ(b.shape(), Proto::Bell);
    EXPECT_NEAR(b.magnitudeSquaredAt(1.0), 4.0, 1e-9);
}

TEST(AnalogFilterPrototype, ScaleGainSpreadsOverTheSections)
{
    Proto p;
    p.design(Proto::Butterworth, Proto::LowPass, 6.0f, kSqrtHalf, 1.0f);
    p.scaleGain(8.0);
    EXPECT_NEAR(p.magnitudeSquaredAt(0.0), 64.0, 1e-9);
    EXPECT_NEAR(p.section(0).n0(), 2.0, 1e-12);
}

TEST(AnalogFilterPrototype, NonsenseInputStillGivesAFiniteDesign)
{
    const float nan = std::nanf("");
    Proto p;
    p.design(Proto::Butterworth, Proto::Bell, nan, nan, nan);
    EXPECT_TRUE(std::isfinite(p.magnitudeSquaredAt(0.5)));
    p.design(99, static_cast<Proto::Shape>(77), -5.0f, -1.0f, 0.0f);
    EXPECT_TRUE(std::isfinite(p.magnitudeSquaredAt(0.5)));
    p.design(Proto::Butterworth, Proto::LowShelf, 2.0f, kSqrtHalf, 0.0f);
    EXPECT_TRUE(std::isfinite(p.magnitudeSquaredAt(0.5)));
}

TEST(EllipticHelpers, MatchKnownValues)
{
    EXPECT_NEAR(ellipticK(0.0), kPi / 2.0, 1e-15);
    EXPECT_NEAR(ellipticK(0.5), 1.8540746773013719, 1e-13);
    EXPECT_NEAR(ellipticK(0.99), 3.6956373629898747, 1e-12);
    for (double u : { 0.1, 0.7, 1.3 })
        EXPECT_NEAR(ellipticSn(u, 0.0), u, 1e-15);
    // sn(K) = 1: the amplitude is a quarter turn.
    EXPECT_NEAR(ellipticSn(ellipticK(0.7), 0.7), kPi / 2.0, 1e-7);
    // For m = 0.5, sn(1, m) = 0.8030018248956439.
    EXPECT_NEAR(std::sin(ellipticSn(1.0, 0.5)), 0.8030018248956439, 1e-9);
    // Complementary modulus 1 is the circular case, a tiny one the hyperbolic case.
    for (double x : { 0.3, 2.0, 13.161241296559476 })
    {
        EXPECT_NEAR(ellipticArcSn(x, 1.0), std::atan(x), 1e-7);
        EXPECT_NEAR(ellipticArcSn(x, 1e-12), std::asinh(x), 1e-6);
    }
}
