#pragma once
// Frequency responses written out independently of the library: digital
// sections in either structure evaluated on the unit circle, and the
// textbook analog second-order bell.
#include <cmath>
#include <complex>

namespace testsupport {

constexpr double kPi = 3.14159265358979323846;

// Squared magnitude of one section at w (radians per sample). Direct form:
// b0, b1, b2, a1, a2. State variable: g, k, mLP, mBP, mHP, read as the
// bilinear image of (mHP s^2 + mBP g s + mLP g^2) / (s^2 + (k - g) g s + g^2)
// with s = j tan(w / 2).
inline double sectionPower(const double* c, bool stateVariable, double w)
{
    if (!stateVariable)
    {
        const std::complex<double> z1 = std::polar(1.0, -w);
        const std::complex<double> z2 = z1 * z1;
        const std::complex<double> num = c[0] + c[1] * z1 + c[2] * z2;
        const std::complex<double> den = 1.0 + c[3] * z1 + c[4] * z2;
        return std::norm(num / den);
    }
    const std::complex<double> s(0.0, std::tan(w / 2.0));
    const double g = c[0], k = c[1];
    const std::complex<double> num = c[4] * s * s + c[3] * g * s + c[2] * g * g;
    const std::complex<double> den = s * s + (k - g) * g * s + g * g;
    if (std::abs(den) == 0.0)
        return std::norm(c[4]);
    return std::norm(num / den);
}

inline double cascadePower(const double* c, int sections, bool stateVariable, double w)
{
    double p = 1.0;
    for (int s = 0; s < sections; ++s)
        p *= sectionPower(c + 5 * s, stateVariable, w);
    return p;
}

// The analog bell (s^2 + s A / Q + 1) / (s^2 + s / (A Q) + 1), A = sqrt(gain),
// centred on wc, as squared magnitude at w.
inline double analogBellPower(double gain, double q, double wc, double w)
{
    const double a = std::sqrt(gain);
    const double x = w / wc;
    const double re = 1.0 - x * x;
    const double num = re * re + (x * a / q) * (x * a / q);
    const double den = re * re + (x / (a * q)) * (x / (a * q));
    return num / den;
}

inline double toDb(double power)
{
    return 10.0 * std::log10(power);
}

} // namespace testsupport
