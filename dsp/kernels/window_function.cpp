/*
 * Fills a buffer with a run of window values and can give the sum a caller needs for scaling. The
 * Kaiser kind turns dB into beta with kaiserBeta, then divides besselI0 at each point by
 * besselI0(beta), so the centre reads 1. No state is kept between calls; pieces of one window are
 * joined through first and sum alone.
 */
#include "dsp/kernels/window_function.h"

#include <algorithm>
#include <cmath>

// At 72 dB this gives 0.12438 * 72 + 0.783594, about 9.74. Below 13.26 dB beta is 0, which makes
// the Kaiser window flat.
double kaiserBeta(double a)
{
    if (a >= 60.0)
        return 0.12438 * a + 0.783594;
    if (a >= 13.26)
        return 0.76609 * std::pow(a - 13.26, 0.4) + 0.09834 * (a - 13.26);
    return 0.0;
}

double besselI0(double x)
{
    const double half = x * 0.5;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 1000; ++k) {
        const double f = half / k;
        // Term k is ((x / 2)^k / k!)^2, built from the one before it without factorials: x = 2
        // adds 1, 0.25, 0.0278.
        term *= f * f;
        sum += term;
        if (term <= 1e-9 * sum)
            break;
    }
    return sum;
}

void makeWindowFunction(int type, float* values, int first, int count, int size, float parameter, float* sum)
{
    if (count < 0)
        count = 0;
    // A window of one point (or none) has no extent: every kind reads 1 there.
    const double span = size > 1 ? size - 1 : 0;
    const float r = span > 0 ? static_cast<float>(2.0 * M_PI / span) : 0.0f;
    switch (type) {
    case windowHann:
    case windowHamming: {
        const double a = type == windowHann ? 0.5 : 0.54;
        const double b = 1.0 - a;
        for (int i = 0; i < count; ++i)
            values[i] = span > 0 ? static_cast<float>(a - b * std::cos(static_cast<double>(first + i) * r)) : 1.0f;
        // Over span + 1 points the cosine sums to 1, so Hamming gives 0.54 * (span + 1) - 0.46 =
        // 0.54 * span + 0.08.
        if (sum != nullptr)
            *sum = static_cast<float>(type == windowHann ? span * 0.5 : span * 0.54 + 0.08);
        return;
    }
    case windowKaiser: {
        const double beta = kaiserBeta(parameter);
        const double norm = 1.0 / besselI0(beta);
        double total = 0.0;
        for (int i = 0; i < count; ++i) {
            const double n = first + i;
            // beta * sqrt(1 - (2n / span - 1)^2), written so that it never takes
            // the root of a negative rounding error.
            const double x = span > 0 ? beta * 2.0 / span * std::sqrt(std::max(0.0, (span - n) * n)) : beta;
            values[i] = static_cast<float>(besselI0(x) * norm);
            total += values[i];
        }
        if (sum != nullptr)
            *sum = first != 0 ? static_cast<float>(*sum + total) : static_cast<float>(total);
        return;
    }
    default:
        for (int i = 0; i < count; ++i)
            values[i] = 1.0f;
        if (sum != nullptr)
            *sum = static_cast<float>(count);
        return;
    }
}
