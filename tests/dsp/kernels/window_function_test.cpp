/*
 * Checks generated windows against closed formulas and the library's Bessel function, covering
 * values, sums, windows built in pieces and tiny sizes. makeWindowFunction takes the first index,
 * the number of points and the full window size, so a caller can build just a part. The sum comes
 * back through a pointer, which may be null.
 */
#include "dsp/kernels/window_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(WindowFunction, KaiserBetaFollowsAttenuation)
{
    struct Case
    {
        double db;
        double beta;
    };
    // The values at 72 and 60 dB lie on one line, 0.12438 * (db + 6.3). At 40 dB that line would
    // give 5.759, so 5.481578 checks another part of the curve, and 13 dB checks the stretch where
    // beta is 0.
    for (Case c : {Case{72.0, 9.739}, Case{60.0, 8.246394}, Case{40.0, 5.481578}, Case{13.0, 0.0}})
        EXPECT_NEAR(kaiserBeta(c.db), c.beta, 1e-3) << c.db;
}

TEST(WindowFunction, BesselSeriesMatchesLibrary)
{
    for (double x : {0.0, 0.5, 3.0, 9.739, 20.0})
        EXPECT_NEAR(besselI0(x), std::cyl_bessel_i(0.0, x), 1e-8 * std::cyl_bessel_i(0.0, x)) << x;
}

TEST(WindowFunction, ValuesAndSumsOfEveryKind)
{
    const int size = 9;
    std::vector<float> w(size);
    for (int type : {windowHann, windowHamming, windowKaiser, windowRectangular}) {
        float sum = -1.0f;
        makeWindowFunction(type, w.data(), 0, size, size, 72.0f, &sum);
        double total = 0.0;
        for (int n = 0; n < size; ++n) {
            double expected = 1.0;
            const double x = 2.0 * M_PI * n / (size - 1);
            if (type == windowHann)
                expected = 0.5 - 0.5 * std::cos(x);
            else if (type == windowHamming)
                expected = 0.54 - 0.46 * std::cos(x);
            else if (type == windowKaiser) {
                const double t = 2.0 * n / (size - 1) - 1.0;
                expected = std::cyl_bessel_i(0.0, 9.739 * std::sqrt(1.0 - t * t)) / std::cyl_bessel_i(0.0, 9.739);
            }
            EXPECT_NEAR(w[n], expected, 2e-4 * std::max(1.0, expected)) << type << " " << n;
            total += w[n];
        }
        // The last point repeats the first, so the cosines of the 9 points add up to 1, not 0:
        // Hann gives 4.5 - 0.5 = 4 and Hamming 4.86 - 0.46 = 4.4. The other kinds are compared
        // with the sum of their own values.
        const double expectedSum = type == windowHann ? (size - 1) * 0.5
            : type == windowHamming                   ? (size - 1) * 0.54 + 0.08
                                                      : total;
        EXPECT_NEAR(sum, expectedSum, 1e-4) << type;
    }
}

TEST(WindowFunction, KaiserBuiltInPiecesSumsLikeWhole)
{
    const int size = 65;
    std::vector<float> whole(size), pieces(size);
    // The start value 123 must vanish: the piece that begins at index 0 overwrites the sum, and
    // the piece from index 20 adds to it.
    float wholeSum = 0.0f, pieceSum = 123.0f;
    makeWindowFunction(windowKaiser, whole.data(), 0, size, size, 60.0f, &wholeSum);
    makeWindowFunction(windowKaiser, pieces.data(), 0, 20, size, 60.0f, &pieceSum);
    makeWindowFunction(windowKaiser, pieces.data() + 20, 20, size - 20, size, 60.0f, &pieceSum);
    EXPECT_EQ(whole, pieces);
    EXPECT_NEAR(pieceSum, wholeSum, 1e-4);
}

TEST(WindowFunction, InnerHannTapsMakeTheSmoothingKernel)
{
    // Inner 3 points of a 5-point Hann window, normalised: 0.25 0.5 0.25.
    float taps[3];
    float sum = 0.0f;
    makeWindowFunction(windowHann, taps, 1, 3, 5, 0.0f, &sum);
    EXPECT_NEAR(taps[0] / sum, 0.25f, 1e-6);
    EXPECT_NEAR(taps[1] / sum, 0.5f, 1e-6);
    EXPECT_NEAR(taps[2] / sum, 0.25f, 1e-6);
}

TEST(WindowFunction, DegenerateSizesAndNullSum)
{
    float v[2] = {0.0f, 0.0f};
    for (int type : {1, 2, 3, 7}) {
        // With one point, size - 1 is 0, the divisor in the formulas above, so only a finite value
        // is asked for.
        makeWindowFunction(type, v, 0, 1, 1, 72.0f, nullptr);
        EXPECT_TRUE(std::isfinite(v[0])) << type;
    }
    float sum = 0.0f;
    makeWindowFunction(windowKaiser, v, 0, 2, 2, 10.0f, &sum); // beta 0: all ones
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 1.0f);
    EXPECT_EQ(sum, 2.0f);
}

} // namespace
