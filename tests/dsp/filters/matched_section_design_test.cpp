// Analog-matched sections: the solver meets the analog squared magnitude at
// its match points, flat sections become gains, and the match frequencies
// stay inside the band for every shape.
#include "dsp/filters/eq_filter.h"
#include "dsp/filters/matched_section_design.h"
#include "digital_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Proto = AnalogFilterPrototype;
using testsupport::kPi;
using testsupport::sectionPower;

struct Band
{
    Proto::Shape shape;
    float slope;
    float gainDb;
    float q;
    double hz;
};

// Turns the band's frequency into radians per sample, the unit the match points use as well: 1000
// Hz at 48 kHz is about 0.131, and Nyquist is pi. The last argument is 640 Hz in the same unit.
Proto design(const Band& b, double rate)
{
    Proto p;
    const double w = 2.0 * kPi * b.hz / rate;
    computeEQBandPrototype(b.shape, b.slope, b.gainDb, b.q, w, p, 2.0 * kPi * 640.0 / rate);
    return p;
}

// The highest band is at 16 kHz, below Nyquist even at 44.1 kHz, so the same table serves each
// rate in the first test.
const Band kBands[] = {
    { Proto::Bell, 1, 12.0f, 2.0f, 1000.0 },    { Proto::Bell, 1, -9.0f, 0.7f, 15000.0 },
    { Proto::Bell, 3, 6.0f, 3.0f, 8000.0 },     { Proto::Bell, 5, -15.0f, 1.0f, 200.0 },
    { Proto::LowShelf, 1, 9.0f, 1.0f, 300.0 },  { Proto::LowShelf, 1, -12.0f, 6.0f, 3000.0 },
    { Proto::HighShelf, 1, 6.0f, 1.0f, 9000.0 }, { Proto::HighShelf, 3, -6.0f, 8.0f, 16000.0 },
    { Proto::TiltShelf, 1, 6.0f, 1.0f, 2000.0 }, { Proto::LowShelfCorner, 2, 8.0f, 2.0f, 500.0 },
    { Proto::HighShelfCorner, 0, 8.0f, 1.0f, 5000.0 }, { Proto::LowPass, 1, 0.0f, 1.0f, 5000.0 },
    { Proto::LowPass, 3, 0.0f, 4.0f, 12000.0 }, { Proto::HighPass, 1, 0.0f, 1.0f, 100.0 },
    { Proto::HighPass, 3, 0.0f, 3.0f, 2000.0 }, { Proto::BandPass, 1, 0.0f, 2.0f, 4000.0 },
    { Proto::Notch, 1, 0.0f, 2.0f, 6000.0 },    { Proto::Notch, 3, 0.0f, 1.0f, 600.0 },
    { Proto::FlatTilt, 1, 9.0f, 1.0f, 1000.0 }, { Proto::BandPassConstantSkirt, 1, 0.0f, 3.0f, 2500.0 },
};

} // namespace

TEST(MatchedSectionDesign, DigitalSectionMeetsTheAnalogLevelsAtItsMatchPoints)
{
    int checked = 0;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const Band& b : kBands)
        {
            const Proto p = design(b, rate);
            for (int s = 0; s < p.sectionCount(); ++s)
            {
                SectionMatchContext c;
                setUpSectionMatch(c, p.section(s), s, p.shape(), p.q(), false);
                double coefficients[5];
                ASSERT_TRUE(solveMatchedSection(c, BiquadStructure::DirectForm, coefficients));
                // In direct form the first coefficient alone carries the gain of a flat section,
                // and the solver writes exact zeros to the others, so comparing with 0.0 is
                // reliable here. The same test would not work on the state-variable form, whose
                // third coefficient is not zero for a flat section.
                const bool flat = coefficients[1] == 0.0 && coefficients[2] == 0.0 && coefficients[3] == 0.0;
                const double dc = sectionPower(coefficients, false, 0.0);
                if (flat)
                {
                    // A flat section has the same power at each frequency, so its value at 0
                    // stands for the whole band and is compared with the analog level at the first
                    // match point.
                    EXPECT_NEAR(dc, c.level(c.w1), 1e-3 * c.level(c.w1));
                    continue;
                }
                ++checked;
                const std::string where = std::to_string(int(b.shape)) + " @" + std::to_string(b.hz) + " section "
                    + std::to_string(s) + " rate " + std::to_string(rate);
                // The absolute part of the tolerance keeps the check meaningful where the analog
                // level at 0 is zero or close to it, as in a high pass.
                EXPECT_NEAR(dc, c.dcLevel, 1e-6 + 1e-6 * c.dcLevel) << where;
                // The three match points, where they are distinct.
                for (double w : { c.w1, c.w2, c.w3 })
                {
                    const double analog = c.level(w);
                    const double digital = sectionPower(coefficients, false, w);
                    EXPECT_NEAR(digital, analog, 2e-3 * analog + 1e-9) << where << " at " << w;
                }
            }
        }
    }
    // Guards against a test that passes because nearly all sections turned out flat and skipped
    // the match-point checks.
    EXPECT_GT(checked, 30);
}

// Compares the two coefficient layouts with each other over the whole band, not only at the match
// points. The tolerance is much tighter than the one against the analog levels, since both layouts
// should describe one digital filter. The second argument of sectionPower tells it which layout it
// is reading.
TEST(MatchedSectionDesign, StateVariableFormHasTheSameResponse)
{
    for (const Band& b : kBands)
    {
        const Proto p = design(b, 48000.0);
        for (int s = 0; s < p.sectionCount(); ++s)
        {
            SectionMatchContext c;
            setUpSectionMatch(c, p.section(s), s, p.shape(), p.q(), false);
            double df[5], sv[5];
            ASSERT_TRUE(solveMatchedSection(c, BiquadStructure::DirectForm, df));
            ASSERT_TRUE(solveMatchedSection(c, BiquadStructure::StateVariable, sv));
            for (double w = 0.01; w < kPi; w += 0.05)
            {
                const double a = sectionPower(df, false, w);
                EXPECT_NEAR(sectionPower(sv, true, w), a, 1e-9 + 1e-7 * a);
            }
        }
    }
}

TEST(MatchedSectionDesign, FlatSectionBecomesAPureGain)
{
    Proto p;
    // The second argument is the reciprocal of the first, here and in the all-pass test.
    p.setFrequency(0.3, 1.0 / 0.3);
    // A shelf of 0 dB: zeros on the poles.
    p.design(Proto::Butterworth, Proto::LowShelf, 2.0f, 0.70710677f, 1.0f);
    // Scales the amplitude, so the expected coefficient is 0.5 itself, while the squared magnitude
    // would be 0.25.
    p.scaleGain(0.5);
    SectionMatchContext c;
    setUpSectionMatch(c, p.section(0), 0, p.shape(), p.q(), false);
    for (auto structure : { BiquadStructure::DirectForm, BiquadStructure::StateVariable })
    {
        double out[5];
        ASSERT_TRUE(solveMatchedSection(c, structure, out));
        if (structure == BiquadStructure::DirectForm)
        {
            EXPECT_NEAR(out[0], 0.5, 1e-9);
            EXPECT_EQ(out[1], 0.0);
            EXPECT_EQ(out[2], 0.0);
            EXPECT_EQ(out[3], 0.0);
            EXPECT_EQ(out[4], 0.0);
        }
        else
        {
            EXPECT_EQ(out[0], 0.0);
            EXPECT_EQ(out[1], 0.0);
            EXPECT_EQ(out[3], 0.0);
            // The state-variable form carries the gain in two coefficients, the third and the
            // fifth, and both must equal it for the section to be a plain gain.
            EXPECT_NEAR(out[2], 0.5, 1e-9);
            EXPECT_NEAR(out[4], 0.5, 1e-9);
        }
    }
}

// Sweeps 12 shapes, 6 slopes, 5 frequencies, 3 values of q and 3 gains in both match modes, 6480
// bands in all, up to 23 kHz against a Nyquist of 24 kHz. The extremes are where a match frequency
// would most easily leave the band.
TEST(MatchedSectionDesign, MatchFrequenciesArePositiveAndBelowNyquist)
{
    const Proto::Shape shapes[] = { Proto::LowPass,   Proto::LowShelfCorner, Proto::LowShelf,  Proto::HighPass,
                                    Proto::HighShelfCorner, Proto::HighShelf, Proto::TiltShelf, Proto::Bell,
                                    Proto::BandPass,  Proto::BandPassConstantSkirt, Proto::Notch, Proto::FlatTilt };
    int sections = 0, refused = 0;
    for (bool alternative : { false, true })
    {
        for (Proto::Shape shape : shapes)
        {
            for (float slope : { -1.0f, 0.0f, 1.0f, 2.5f, 3.0f, 7.0f })
            {
                for (double hz : { 10.0, 300.0, 5000.0, 19000.0, 23000.0 })
                {
                    for (float q : { 0.1f, 1.0f, 12.0f })
                    {
                        for (float gain : { -20.0f, 0.3f, 18.0f })
                        {
                            const Proto p = design({ shape, slope, gain, q, hz }, 48000.0);
                            for (int s = 0; s < p.sectionCount(); ++s)
                            {
                                SectionMatchContext c;
                                setUpSectionMatch(c, p.section(s), s, p.shape(), p.q(), alternative);
                                for (double w : { c.w1, c.w2, c.w3 })
                                {
                                    EXPECT_GT(w, 0.0) << shape << " " << slope << " " << hz << " " << s;
                                    EXPECT_LT(w, kPi) << shape << " " << slope << " " << hz << " " << s;
                                }
                                // Unlike the first three, the fourth frequency may lie on either
                                // end of the band, 0 or Nyquist.
                                EXPECT_GE(c.w4, 0.0);
                                EXPECT_LE(c.w4, kPi);
                                if (c.shape == Proto::TiltShelf && c.extrema == 0 && p.section(s).isSecondOrder())
                                {
                                    // At 48 kHz this bound is 14.4 kHz. It applies only to
                                    // second-order tilt sections without extrema.
                                    EXPECT_LE(c.w1, 0.6 * kPi + 1e-12);
                                }
                                double out[5];
                                // Counted before solving, so the total includes the refused
                                // sections and the ratio at the end is a true share.
                                ++sections;
                                // A false result means there is no usable section, so the
                                // coefficients are left unread.
                                if (!solveMatchedSection(c, BiquadStructure::DirectForm, out))
                                {
                                    ++refused;
                                    continue;
                                }
                                for (double v : out)
                                    EXPECT_TRUE(std::isfinite(v));
                                // Stable: both poles inside the unit circle.
                                EXPECT_LT(std::fabs(out[4]), 1.0) << shape << " " << hz << " " << s;
                                // Together with the line above, this is the stability triangle of
                                // a second-order denominator 1 + a1 z^-1 + a2 z^-2, with a1 in the
                                // fourth coefficient and a2 in the fifth. For a2 = 0.81, a1 must
                                // stay within 1.81 either way. The small slack allows for rounding
                                // when a pole lies very close to 1 or -1.
                                EXPECT_LT(std::fabs(out[3]), 1.0 + out[4] + 1e-12);
                            }
                        }
                    }
                }
            }
        }
    }
    // Refusals are the exception (narrow constant-skirt bands near Nyquist).
    EXPECT_LT(refused * 50, sections) << refused << " of " << sections;
}

TEST(MatchedSectionDesign, RefusesWhereOnlyAnUndampedSectionWouldMatch)
{
    // A narrow constant-skirt band pass close to Nyquist: its match points
    // would need a lossless resonator.
    const Proto p = design({ Proto::BandPassConstantSkirt, 1, 0.0f, 12.0f, 19000.0 }, 48000.0);
    SectionMatchContext c;
    setUpSectionMatch(c, p.section(0), 0, p.shape(), p.q(), false);
    double out[5];
    EXPECT_FALSE(solveMatchedSection(c, BiquadStructure::DirectForm, out));
    // The band then uses the bilinear section, which is stable.
    EQFilter::designSection(p, 0, true, false, BiquadStructure::DirectForm, out);
    double bilinear[5];
    // The tangent of half the section's frequency is the usual prewarping, which keeps that
    // frequency in place through the bilinear transform.
    p.section(0).bilinear(std::tan(p.section(0).frequency() / 2.0), BiquadStructure::DirectForm, bilinear);
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(out[i], bilinear[i]);
    // For a complex pole pair the last coefficient is the squared pole radius, and 1 would mean a
    // resonator that never decays.
    EXPECT_LT(out[4], 1.0);
}

// An all-pass has the same magnitude at each frequency, so there is no level to match and the
// setup leaves the four frequencies at 0. For the first three, 0 cannot be mistaken for a real
// match point, since those are above 0 in the shapes swept earlier.
TEST(MatchedSectionDesign, AllPassHasNoMatchPoints)
{
    Proto p;
    p.setFrequency(0.5, 2.0);
    p.design(Proto::Butterworth, Proto::AllPass, 2.0f, 0.70710677f, 1.0f);
    SectionMatchContext c;
    setUpSectionMatch(c, p.section(0), 0, p.shape(), p.q(), false);
    EXPECT_EQ(c.w1, 0.0);
    EXPECT_EQ(c.w2, 0.0);
    EXPECT_EQ(c.w3, 0.0);
    EXPECT_EQ(c.w4, 0.0);
}
