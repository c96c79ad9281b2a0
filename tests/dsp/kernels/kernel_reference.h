#pragma once
// Plain double-precision definitions of the vector kernels, and a small
// deterministic generator, for the kernel tests.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kref {

constexpr double dbToLn = 0.11512925464970229; // ln 10 / 20

// Generator in 0 .. 32767.
struct Random
{
    std::uint32_t seed = 12345;
    int next()
    {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) & 0x7FFF);
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * next() / 32767.0; }
};

inline double db(double x) { return 20.0 * std::log10(std::max(std::fabs(x), 1e-10)); }
inline double gainToDb(double x) { return std::max(db(x), -180.0); }
inline double dbToGain(double d) { return std::exp(std::clamp(d * dbToLn, -88.37626, 88.37626)); }
inline double slope(double r) { return r < 99.9999 ? 1.0 - 1.0 / r : 1.0; }

inline double detectorKnee(double x, double t, double w, double r, double m)
{
    const double c = gainToDb(x) - t;
    const double o = (w > 1.1920929e-7 && std::fabs(c) <= w / 2) ? (c + w / 2) / w * ((c + w / 2) / w) * w / 2 : c;
    const double g = std::min(std::max(o * slope(r), 0.0), m);
    return 1.0 - std::exp(-dbToLn * g);
}

inline double detectorLevel(double x, double t, double r)
{
    return 1.0 - std::exp(dbToLn * std::min(t - db(x), 0.0) * slope(r));
}

inline double detectorGain(double x, double d)
{
    const double c = std::exp(dbToLn * d);
    return 1.0 - c / std::max(c, std::fabs(x));
}

// Latched knee in dB before the range clamp; updates the latch (true = off).
inline double latchedKnee(double g, double q, double k, double u, double w, bool& off)
{
    (void)q;
    if (g < 0)
        off = true;
    else if (g > u)
        off = false;
    double y = (g >= 0 && g <= w) ? (w > 0 ? (g / w) * (g / w) * w / 2 : 0.0) : g - w / 2;
    return off ? 0.0 : y * (k - 1);
}

inline double capacitorK(double t, double s)
{
    if (t == 0)
        return 1.0;
    return 1.0 - std::exp(std::clamp(-2.302585092994046 / (t * s), -88.37626, 88.37626));
}

} // namespace kref
