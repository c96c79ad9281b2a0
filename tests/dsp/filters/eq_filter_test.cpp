// The equaliser band: slope rules, the design front end, near-Nyquist
// matching against the analog bell, small gains, per-sample gain, and the
// band as a graph block at several rates and block sizes.
#include "dsp/filters/eq_filter.h"
#include "dsp/graph/wave.h"
#include "digital_response.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using Proto = AnalogFilterPrototype;
using testsupport::analogBellPower;
using testsupport::cascadePower;
using testsupport::kPi;
using testsupport::toDb;

// The sizes cover single samples, a length that leaves a partial last block (1000 samples end in a
// block of 6) and 256, the size Graph passes to its environment.
const int kBlockSizes[] = { 1, 7, 256 };

double log2Hz(double hz)
{
    return std::log2(hz);
}

// A band whose coefficient runs can be looked at before they are rendered.
class ObservedEQ : public EQFilter
{
public:
    // The argument order differs from the base class: here flags come before maxSections, while
    // EQFilter takes maxSections first.
    ObservedEQ(wave::Environment* env, int flags = 0, int maxSections = 8) : EQFilter(env, maxSections, flags) {}

    // The base class runs first, so the observer sees the coefficient runs just filled for this
    // block, before the audio goes through them.
    void computeCoefficients(int count, BiquadState& state) override
    {
        EQFilter::computeCoefficients(count, state);
        if (observe)
            observe(state);
    }

    // Left empty, the observer is skipped. Set it before the first render if that block's designs
    // must be seen too.
    std::function<void(const BiquadState&)> observe;
};

// A minimal host for one producer: it feeds the input block by block, pulls the output and steps
// the environment, so that a test can treat a band as a function from one vector to another.
struct Graph
{
    explicit Graph(float rate) : env(256, true), in(&env) { env.setSampleRate(rate); }

    // Returns a freshly allocated output of the input's length. Where allocations are counted,
    // call runInto with a buffer made beforehand.
    std::vector<float> run(wave::Producer& out, const std::vector<float>& x, int blockSize,
                           const std::function<void(size_t)>& before = {})
    {
        std::vector<float> y(x.size(), 0.0f);
        runInto(out, x, y, blockSize, before);
        return y;
    }

    // The output vector must be at least as long as x, since y is written by index and not
    // resized. The optional callback gets the position of the block about to be rendered, so a
    // parameter it changes takes effect from that block's start.
    void runInto(wave::Producer& out, const std::vector<float>& x, std::vector<float>& y, int blockSize,
                 const std::function<void(size_t)>& before = {})
    {
        for (size_t pos = 0; pos < x.size();)
        {
            // The last block takes what is left: 1000 samples at block size 256 run as 256, 256,
            // 256 and 232.
            const int count = static_cast<int>(std::min<size_t>(blockSize, x.size() - pos));
            if (before)
                before(pos);
            // The order within a block matters: open the frame, point the input at the new
            // samples, pull, copy the result out, and then close the block with processBlock.
            env.advanceFrame();
            in.setReadPointer(x.data() + pos, count);
            wave::Block* b = out.pull(count);
            // A constant block is read through its first value alone, which then fills the whole
            // stretch of output.
            for (int i = 0; i < count; ++i)
                y[pos + i] = b->isConstant() ? b->data()[0] : b->data()[i];
            env.processBlock(count, 0);
            pos += count;
        }
    }

    // One block so that the band designs.
    void prime(wave::Producer& out)
    {
        // 64 samples of silence are enough to trigger a design. The filter memory is fed zeros,
        // but the block still counts as processed, which matters to tests of resets and
        // crossfades.
        std::vector<float> x(64, 0.0f);
        run(out, x, 64);
    }

    // The environment has to be declared before the input, because members are built in
    // declaration order and the input's constructor takes the environment's address.
    wave::Environment env;
    wave::Input in;
};

// The second argument of setValue is a ramp time in milliseconds; 0 makes the value jump, so the
// next block sees a steady setting. Shape and slope are assigned directly and have no ramp.
void setBand(EQFilter& f, Proto::Shape shape, float slope, double hz, float gainDb, float q)
{
    f.shape = shape;
    f.slope = slope;
    f.frequency.setValue(static_cast<float>(log2Hz(hz)), 0.0f);
    f.gain.setValue(gainDb, 0.0f);
    f.q.setValue(q, 0.0f);
}

// Squared magnitude of the band as last designed, at w radians per sample. Render at least one
// block after a change, since this reads the current coefficients and designs nothing. The
// structure must be queried because the same five numbers per section mean different things in
// each form.
double bandPower(const EQFilter& f, double w)
{
    const bool sv = f.structure() == BiquadStructure::StateVariable;
    return cascadePower(f.currentCoefficients().values, f.sectionCount(), sv, w);
}

// Root mean square from index from to the end, which lets a caller skip the settling time. from
// must be smaller than the size, or the division becomes 0 / 0. The sum is kept in double so that
// long signals lose no precision.
double rms(const std::vector<float>& y, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < y.size(); ++i)
        sum += double(y[i]) * y[i];
    return std::sqrt(sum / double(y.size() - from));
}

// The test framework builds a new fixture for each test, so the guard spans exactly one test body.
// Tests that only evaluate rules or prototypes use plain TEST and go without it.
class EQFilterTest : public ::testing::Test
{
    testsupport::MxcsrGuard guard;
};

} // namespace

// --- slope rules and helpers ---------------------------------------------------

TEST(EQShapeRules, SlopeToOrder)
{
    struct Row
    {
        Proto::Shape shape;
        float slope;
        float order;
    };
    // Whole slopes 0 to 5 give order slope + 1, then 6, 7 and 8 give 8, 12 and 16. Fractions
    // interpolate: 6.5 lies midway between 8 and 12, so 10. A slope within a hair of a whole
    // number snaps to it, as 2.0002 gives 3 and not 3.0002. Minimum orders differ by shape: a bell
    // at slope 0 is raised to 2 and a low shelf at -1 to 1, while the cuts reach 0.
    const Row rows[] = {
        { Proto::LowPass, 0, 1 },      { Proto::LowPass, 1, 2 },        { Proto::LowPass, 5, 6 },
        { Proto::LowPass, 6, 8 },      { Proto::LowPass, 7, 12 },       { Proto::LowPass, 8, 16 },
        { Proto::LowPass, 9, 12 },     { Proto::HighPass, 9, 12 },      { Proto::Bell, 9, 16 },
        { Proto::LowPass, -1, 0 },     { Proto::HighPass, -0.5f, 0.5f }, { Proto::BandPass, -1, 0 },
        { Proto::Bell, 0, 2 },         { Proto::Notch, -1, 2 },         { Proto::BandPassConstantSkirt, 1, 2 },
        { Proto::LowShelf, -1, 1 },    { Proto::AllPass, 0, 1 },        { Proto::TiltShelf, 2, 3 },
        { Proto::Bell, 2.5f, 3.5f },   { Proto::LowPass, 6.5f, 10 },    { Proto::LowPass, 2.0002f, 3 },
    };
    for (const Row& r : rows)
        EXPECT_FLOAT_EQ(eqShapeTableValue(r.shape, r.slope), r.order) << r.shape << " " << r.slope;
}

TEST(EQShapeRules, BrickwallOnlyOnTheCutShapes)
{
    // The loop relies on FlatTilt being the highest shape value tested. Both settings of the last
    // argument must agree, so continuous slopes do not open the brickwall to other shapes.
    for (int s = 0; s <= Proto::FlatTilt; ++s)
    {
        const auto shape = static_cast<Proto::Shape>(s);
        const bool cut = shape == Proto::LowPass || shape == Proto::HighPass;
        EXPECT_EQ(eqShapeFlags(shape, EQFilter::Brickwall, false), cut) << s;
        EXPECT_EQ(eqShapeFlags(shape, EQFilter::Brickwall, true), cut) << s;
    }
}

TEST(EQShapeRules, SlopesOfferedPerShape)
{
    // Band shapes need an even order of at least 12 dB/oct.
    const bool bandOffers[] = { false, true, false, true, false, true, true, true, true, false };
    // With the last argument false, whole slopes are judged by their order: slope 2 means order 3,
    // which is odd and refused for a bell, while slope 3 means order 4 and is offered.
    for (int slope = 0; slope <= 9; ++slope)
    {
        EXPECT_EQ(eqShapeFlags(Proto::Bell, float(slope), false), bandOffers[slope]) << slope;
        EXPECT_EQ(eqShapeFlags(Proto::Notch, float(slope), false), bandOffers[slope]) << slope;
        EXPECT_EQ(eqShapeFlags(Proto::LowShelf, float(slope), false), slope <= 8) << slope;
        EXPECT_FALSE(eqShapeFlags(Proto::FlatTilt, float(slope), false));
    }
    // Shelves start at slope 0 in either mode. The checks with true show the continuous lower
    // limits: cuts go down to -1, a band pass takes 0.3, and a bell is refused at 0.5, where its
    // order would be only 1.5.
    EXPECT_FALSE(eqShapeFlags(Proto::LowShelf, -1.0f, false));
    EXPECT_TRUE(eqShapeFlags(Proto::HighPass, -1.0f, true));
    EXPECT_TRUE(eqShapeFlags(Proto::BandPass, 0.3f, true));
    EXPECT_FALSE(eqShapeFlags(Proto::Bell, 0.5f, true));
    EXPECT_TRUE(eqShapeFlags(Proto::Bell, 2.5f, true));
    EXPECT_FALSE(eqShapeFlags(Proto::TiltShelf, -0.5f, true));
    EXPECT_FALSE(eqShapeFlags(Proto::FlatTilt, 1.0f, true));
}

TEST(EQShapeRules, QMappingAndDisplayCorrection)
{
    // The three points lie on q = 40^(2n - 1): n = 0 gives 1/40 = 0.025, the middle gives 1 and n
    // = 1 gives 40.
    EXPECT_NEAR(normalizedToQ(0.0f), 0.025f, 1e-6f);
    EXPECT_NEAR(normalizedToQ(0.5f), 1.0f, 1e-6f);
    EXPECT_NEAR(normalizedToQ(1.0f), 40.0f, 1e-4f);
    // The round trip is checked with a tolerance relative to q, since the range spans a factor of
    // 1600.
    for (float q : { 0.025f, 0.3f, 1.0f, 7.0f, 40.0f })
        EXPECT_NEAR(normalizedToQ(qToNormalized(q)), q, q * 1e-4f);

    // Above 0.486 the correction is gain x c; below it fades out quadratically to 0 at 0.34.
    const float c = 0.317f - 0.317f / std::exp(9.1f * (0.8f - 0.47f));
    // At 0.8 the exponent is 9.1 x 0.33 = 3.003, so c is about 0.317 - 0.0157 = 0.301 and a gain
    // of 10 gives roughly 3.01.
    EXPECT_NEAR(shapeCurveFactor(0.8f, 10.0f), 10.0f * c, 1e-5f);
    EXPECT_EQ(shapeCurveFactor(0.2f, 10.0f), 0.0f);
    EXPECT_LT(shapeCurveFactor(0.4f, 10.0f), shapeCurveFactor(0.48f, 10.0f));
}

TEST(EQShapeRules, SectionCounts)
{
    // Regular designs need half the order, rounded up: a low shelf at slope 2 has order 3 and
    // takes two sections. The exceptions are fixed counts: six for a band pass at slope 0, three
    // for cuts below slope 0 and three for the flat tilt even at slope 5.
    EXPECT_EQ(EQFilter::sectionsFor(Proto::BandPass, 0.0f), 6);
    EXPECT_EQ(EQFilter::sectionsFor(Proto::LowPass, -1.0f), 3);
    EXPECT_EQ(EQFilter::sectionsFor(Proto::HighPass, -0.5f), 3);
    EXPECT_EQ(EQFilter::sectionsFor(Proto::FlatTilt, 5.0f), 3);
    EXPECT_EQ(EQFilter::sectionsFor(Proto::HighPass, 9.0f), 6);
    EXPECT_EQ(EQFilter::sectionsFor(Proto::Bell, 1.0f), 1);
    EXPECT_EQ(EQFilter::sectionsFor(Proto::Bell, 8.0f), 8);
    EXPECT_EQ(EQFilter::sectionsFor(Proto::LowShelf, 2.0f), 2);
}

// --- design front end -----------------------------------------------------------

TEST(EQBandPrototype, FlatTiltFarBelowThePivotGivesUpGain)
{
    const double rate = 48000.0;
    // This is 2 pi x 640 Hz divided by the rate, about 0.0838 radians per sample. It is the pivot
    // from which the rows below count their octaves.
    const double w640 = 4021.238596594935 / rate;
    struct Row
    {
        double hz;
        float gainDb;
        double usedDb;
    };
    // Gain is given up when a boost sits far below the pivot or a cut far above it. At 40 Hz, 24 +
    // 30 = 54 and 30 x 30 / 54 leaves 16.7 dB; 10240 Hz with -30 dB mirrors this. The last row is
    // also four octaves below but is a cut, so it keeps its full -12 dB.
    const Row rows[] = {
        { 40.0, 30.0f, 30.0 * 30.0 / 54.0 }, // four octaves below: o = 4 x 6 + 30
        { 640.0, 30.0f, 30.0 },
        { 5000.0, 30.0f, 30.0 },
        { 10240.0, -30.0f, -30.0 * 30.0 / 54.0 },
        { 40.0, -12.0f, -12.0 },
    };
    for (const Row& r : rows)
    {
        Proto p;
        const double w = 2.0 * kPi * r.hz / rate;
        computeEQBandPrototype(Proto::FlatTilt, 1.0f, r.gainDb, 1.0f, w, p, w640);
        // gain() is a linear amplitude, hence 20 log10 here, while toDb takes squared magnitudes
        // and uses 10 log10.
        EXPECT_NEAR(20.0 * std::log10(p.gain()), r.usedDb, 1e-3) << r.hz;
        // 0 dB at the band frequency, a tilt of 0.2 x gain dB per octave around it.
        EXPECT_NEAR(toDb(p.magnitudeSquaredAt(w)), 0.0, 0.05) << r.hz;
        // One octave up stays below Nyquist even for the highest row, at 20480 Hz. For 16.7 dB in
        // use, the expected rise is 3.3 dB with a tolerance of 1.7 dB.
        const double w2 = w * 2.0;
        const double octaves = 1.0;
        EXPECT_NEAR(toDb(p.magnitudeSquaredAt(w2)) - toDb(p.magnitudeSquaredAt(w)), 0.2 * r.usedDb * octaves,
                    0.1 * std::fabs(r.usedDb) * octaves)
            << r.hz;
    }
}

TEST(EQBandPrototype, BrickwallLowCutIsATwelfthOrderElliptic)
{
    Proto p;
    computeEQBandPrototype(Proto::HighPass, float(EQFilter::Brickwall), 0.0f, 5.0f, 0.1, p, 0.08);
    EXPECT_EQ(p.family(), Proto::Elliptic);
    EXPECT_FLOAT_EQ(p.order(), 12.0f);
    EXPECT_EQ(p.sectionCount(), 6);
    // The band's Q is ignored: 90 dB down an octave below, flat above.
    EXPECT_LT(toDb(p.magnitudeSquaredAt(0.05)), -80.0);
    // The check point is at three times the corner, well inside the passband, so ripple must stay
    // within 0.05 dB there.
    EXPECT_NEAR(toDb(p.magnitudeSquaredAt(0.3)), 0.0, 0.05);
}

TEST(EQBandPrototype, ShelfQIsMappedGeometrically)
{
    Proto p;
    // On a shelf, a band Q of 1 becomes 1 / sqrt(2) and 40 becomes only 4, so the wide control
    // range is compressed. A bell's Q is merely scaled by 1 / sqrt(2), so 2 becomes 1.414; this is
    // why the bell comparisons below multiply the band's Q by 0.70710677.
    computeEQBandPrototype(Proto::LowShelf, 1.0f, 6.0f, 1.0f, 0.1, p, 0.08);
    EXPECT_NEAR(p.q(), 0.70710677f, 1e-5f);
    computeEQBandPrototype(Proto::LowShelf, 1.0f, 6.0f, 40.0f, 0.1, p, 0.08);
    EXPECT_NEAR(p.q(), 4.0f, 1e-3f);
    computeEQBandPrototype(Proto::Bell, 1.0f, 6.0f, 2.0f, 0.1, p, 0.08);
    EXPECT_NEAR(p.q(), 2.0f * 0.70710677f, 1e-5f);
}

// --- matched design against the analog bell -------------------------------------

TEST_F(EQFilterTest, MatchedBellNearNyquistKeepsPeakFrequencyAndHeight)
{
    struct Row
    {
        double hz;
        float gainDb;
        float q;
    };
    // The hardest case is 19000 Hz at 44.1 kHz, which sits at 0.86 of Nyquist. Boosts and a cut
    // are mixed so that both directions are matched.
    const Row rows[] = { { 16000.0, 12.0f, 2.0f }, { 18000.0, -9.0f, 4.0f }, { 12000.0, 15.0f, 1.0f },
                         { 19000.0, 6.0f, 8.0f } };
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        for (const Row& r : rows)
        {
            Graph g(rate);
            EQFilter band(&g.env, 8, 0);
            band.setInput(&g.in);
            setBand(band, Proto::Bell, 1.0f, r.hz, r.gainDb, r.q);
            g.prime(band);

            const double wc = 2.0 * kPi * r.hz / rate;
            // analogBellPower expects linear amplitude and takes the root itself: 12 dB is 3.98
            // here, and its A becomes about 2.
            const double linear = std::pow(10.0, r.gainDb / 20.0);
            const double qq = r.q * 0.70710677;
            // Extremum of the digital response on a fine grid.
            const int n = 20000;
            // The grid step is Nyquist / 20000, about 1.1 Hz at 44.1 kHz, far finer than the 1%
            // allowed for the peak position. Starting at i = 1 leaves out DC.
            double bestW = 0.0, bestDb = 0.0;
            double worstBelow = 0.0;
            for (int i = 1; i < n; ++i)
            {
                const double w = kPi * i / n;
                const double db = toDb(bandPower(band, w));
                // Comparing magnitudes of the dB values finds the dip of a cut as well as the peak
                // of a boost, while bestDb keeps its sign for the height check.
                if (std::fabs(db) > std::fabs(bestDb))
                {
                    bestDb = db;
                    bestW = w;
                }
                if (w < wc * 0.5)
                    worstBelow = std::max(worstBelow, std::fabs(db - toDb(analogBellPower(linear, qq, wc, w))));
            }
            const std::string where = std::to_string(rate) + " " + std::to_string(r.hz);
            EXPECT_NEAR(bestW / wc, 1.0, 0.01) << where;
            EXPECT_NEAR(bestDb, r.gainDb, 0.05) << where;
            // Below the band the response follows the analog one closely.
            EXPECT_LT(worstBelow, 0.1) << where;
            // And around the peak, out to the half-gain points.
            for (double x : { 0.9, 0.95, 1.0, 1.05 })
            {
                // The tolerance follows the frequency: 16000 Hz with 12 dB at 44.1 kHz is at 0.73
                // pi and may miss by 0.34 dB, while 19000 Hz at the same rate is beyond 0.85 pi
                // and may miss by 0.6 dB.
                const double w = wc * x;
                if (w >= kPi)
                    continue;
                // Close to Nyquist the digital section cannot follow exactly.
                const double tolerance = w > 0.85 * kPi ? 0.6 : 0.1 + 0.02 * std::fabs(r.gainDb);
                EXPECT_NEAR(toDb(bandPower(band, w)), toDb(analogBellPower(linear, qq, wc, w)), tolerance)
                    << where << " x " << x;
            }
        }
    }
}

TEST_F(EQFilterTest, ContinuousBandsFollowTheirPrototypeNearNyquist)
{
    // Continuous-slope bands use their own match rules for the band-transformed
    // halves; the result still tracks the analog prototype.
    struct Row
    {
        Proto::Shape shape;
        float slope;
        double hz;
        float gainDb;
        float q;
    };
    const Row rows[] = { { Proto::Bell, 3.0f, 15000.0, 9.0f, 2.0f },   { Proto::Bell, 2.5f, 12000.0, -12.0f, 1.0f },
                         { Proto::Bell, 5.0f, 6000.0, 6.0f, 4.0f },    { Proto::BandPass, 2.5f, 9000.0, 0.0f, 2.0f },
                         { Proto::Notch, 1.0f, 14000.0, 0.0f, 2.0f },  { Proto::HighShelf, 1.5f, 10000.0, 6.0f, 1.0f } };
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        for (const Row& r : rows)
        {
            Graph g(rate);
            // The continuousSlope flag selects the continuous rules, which the fractional slopes
            // in the rows need. Whole slopes such as 3 and 5 then go through the same path.
            EQFilter band(&g.env, 8, EQFilter::continuousSlope);
            band.setInput(&g.in);
            setBand(band, r.shape, r.slope, r.hz, r.gainDb, r.q);
            g.prime(band);
            // The reference is the band's own analog prototype and not an independent formula, so
            // this measures the error of the digital match alone.
            const AnalogFilterPrototype& p = band.prototype();
            double worst = 0.0;
            for (int i = 1; i < 2000; ++i)
            {
                // The sweep stops at 0.8 of Nyquist, which is 17640 Hz at 44.1 kHz and still
                // includes the centre of each row.
                const double w = 0.8 * kPi * i / 2000.0;
                const double analog = toDb(p.magnitudeSquaredAt(w));
                if (analog < -20.0)
                    continue; // the depth of a notch is not the point here
                worst = std::max(worst, std::fabs(toDb(bandPower(band, w)) - analog));
            }
            EXPECT_LT(worst, 1.0) << r.shape << " " << rate << " " << r.hz;
            if (r.shape == Proto::Bell)
            {
                // A bell is held to 0.6 dB at its centre, tighter than the 1 dB allowed over the
                // sweep, because an error in peak height matters most there.
                const double wc = 2.0 * kPi * r.hz / rate;
                EXPECT_NEAR(toDb(bandPower(band, wc)), toDb(p.magnitudeSquaredAt(wc)), 0.6) << rate << " " << r.hz;
            }
        }
    }
}

TEST_F(EQFilterTest, BilinearBellIsSqueezedWhereTheMatchedOneIsNot)
{
    Graph g(44100.0f);
    EQFilter matched(&g.env, 8, 0), bilinear(&g.env, 8, 0);
    // The other band keeps the default calculation, so the two differ in this setting only.
    bilinear.coefficientCalculation = EQFilter::Bilinear;
    for (EQFilter* f : { &matched, &bilinear })
    {
        f->setInput(&g.in);
        setBand(*f, Proto::Bell, 1.0f, 16000.0, 12.0f, 1.0f);
    }
    g.prime(matched);
    g.prime(bilinear);
    const double wc = 2.0 * kPi * 16000.0 / 44100.0;
    const double linear = std::pow(10.0, 12.0 / 20.0);
    // 0.7 x 16000 = 11200 Hz lies on the lower skirt. The bilinear transform compresses the axis
    // towards Nyquist and narrows the bell, so the response there falls more than 1 dB short of
    // the analog one.
    const double w = wc * 0.7;
    const double analog = toDb(analogBellPower(linear, 0.70710677, wc, w));
    EXPECT_NEAR(toDb(bandPower(matched, w)), analog, 0.3);
    EXPECT_LT(toDb(bandPower(bilinear, w)), analog - 1.0);
}

TEST_F(EQFilterTest, SteadySineAtTheCentreHasTheBellsGain)
{
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        for (int block : kBlockSizes)
        {
            Graph g(rate);
            EQFilter band(&g.env, 8, 0);
            band.setInput(&g.in);
            setBand(band, Proto::Bell, 3.0f, 3000.0, -9.0f, 2.0f);
            // A fifth of a second, 8820 samples at 44.1 kHz. Measuring starts at half of it, which
            // skips the onset and covers 0.1 s, or 300 whole periods of the sine.
            const size_t n = size_t(rate / 5);
            std::vector<float> x(n);
            for (size_t i = 0; i < n; ++i)
                x[i] = float(std::sin(2.0 * kPi * 3000.0 * double(i) / rate));
            const auto y = g.run(band, x, block);
            EXPECT_NEAR(20.0 * std::log10(rms(y, n / 2) / rms(x, n / 2)), -9.0, 0.1) << rate << " " << block;
        }
    }
}

// --- small gains ----------------------------------------------------------------------

TEST_F(EQFilterTest, BellAtZeroGainPassesTheSignalUnchanged)
{
    testsupport::TestRandom random(7);
    const auto x = random.whiteNoise(1000);
    for (int block : kBlockSizes)
    {
        Graph g(48000.0f);
        EQFilter band(&g.env, 8, 0);
        band.setInput(&g.in);
        setBand(band, Proto::Bell, 1.0f, 1000.0, 0.0f, 1.0f);
        const auto y = g.run(band, x, block);
        // Exact equality is intended: at 0 dB the output must be the dry signal bit for bit,
        // whatever the block size, and a tolerance would hide a filter still mixed in.
        EXPECT_EQ(y, x) << block;
        EXPECT_EQ(band.wetFactor(), 0.0f);
    }
}

TEST_F(EQFilterTest, SmallGainsFadeTheBandIn)
{
    struct Row
    {
        float gainDb;
        float wet;
        float designDb;
    };
    // The wet factor is 20 x |gain in dB|, capped at 1, so it is full from 0.05 dB on. The design
    // gain is kept at 0.01 dB or more in magnitude with its sign preserved: -0.004 dB is designed
    // at -0.01 dB and mixed in at 0.08.
    const Row rows[] = { { 0.03f, 0.6f, 0.03f }, { -0.03f, 0.6f, -0.03f }, { 0.005f, 0.1f, 0.01f },
                         { -0.004f, 0.08f, -0.01f }, { 0.05f, 1.0f, 0.05f }, { 3.0f, 1.0f, 3.0f } };
    testsupport::TestRandom random(3);
    const auto x = random.whiteNoise(2000);
    for (const Row& r : rows)
    {
        Graph g(48000.0f);
        EQFilter band(&g.env, 8, 0), full(&g.env, 8, 0);
        band.setInput(&g.in);
        setBand(band, Proto::Bell, 1.0f, 1000.0, r.gainDb, 1.0f);
        const auto y = g.run(band, x, 256);
        EXPECT_NEAR(band.wetFactor(), r.wet, 1e-6f) << r.gainDb;
        EXPECT_NEAR(20.0 * std::log10(band.prototype().gain()), r.designDb, 1e-4) << r.gainDb;

        // The output is dry + wet x (the band designed at the design gain - dry).
        Graph g2(48000.0f);
        // The reference has an environment and input of its own, so rendering it starts from time
        // zero and leaves the tested band's clock alone.
        EQFilter reference(&g2.env, 8, 0);
        reference.setInput(&g2.in);
        setBand(reference, Proto::Bell, 1.0f, 1000.0, r.designDb, 1.0f);
        const auto z = g2.run(reference, x, 256);
        // The reference mixes by its own wet factor: undo that.
        const float referenceWet = std::min(std::fabs(r.designDb) * 20.0f, 1.0f);
        EXPECT_NEAR(reference.wetFactor(), referenceWet, 1e-6f);
        // For 0.005 dB the reference is designed at 0.01 dB and mixes at 0.2, while the band mixes
        // at 0.1, so the band's deviation from dry must be half the reference's. The divisor
        // cannot be 0, because the smallest design gain listed is 0.01 dB.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], x[i] + (z[i] - x[i]) * r.wet / referenceWet, 1e-5f) << r.gainDb << " " << i;
    }
}

TEST_F(EQFilterTest, NonGainShapesIgnoreTheGain)
{
    Graph g(48000.0f);
    EQFilter band(&g.env, 8, 0);
    band.setInput(&g.in);
    setBand(band, Proto::LowPass, 1.0f, 1000.0, 0.0f, 1.0f);
    g.prime(band);
    // A gain of 0 dB would switch a bell off, but a low pass must stay fully wet because its
    // effect does not depend on gain.
    EXPECT_EQ(band.wetFactor(), 1.0f);
    EXPECT_NEAR(toDb(bandPower(band, 0.001)), 0.0, 0.01);
}

// --- cut shapes --------------------------------------------------------------------

TEST_F(EQFilterTest, GentleCutsUseTheThreeSectionDesign)
{
    for (double hz : { 20.0, 1000.0 })
    {
        Graph g{ 48000.0f };
        // The names speak of cuts and not of pass shapes: low is the low cut, a HighPass, and high
        // is the high cut, a LowPass.
        EQFilter low(&g.env, 8, 0), high(&g.env, 8, 0);
        low.setInput(&g.in);
        high.setInput(&g.in);
        // 0 dB/oct: flat throughout.
        setBand(low, Proto::HighPass, -1.0f, hz, 0.0f, 1.0f);
        setBand(high, Proto::LowPass, -1.0f, hz, 0.0f, 1.0f);
        g.prime(low);
        g.prime(high);
        EXPECT_EQ(low.sectionCount(), 3);
        EXPECT_EQ(high.sectionCount(), 3);
        for (double w : { 0.001, 0.1, 1.0, 3.0 })
        {
            EXPECT_NEAR(toDb(bandPower(low, w)), 0.0, 0.01);
            EXPECT_NEAR(toDb(bandPower(high, w)), 0.0, 0.01);
        }

        // 3 dB/oct (a continuous band): the low cut's sections sitting below
        // 1.25 Hz are left flat.
        EQFilter gentle(&g.env, 8, EQFilter::continuousSlope);
        gentle.setInput(&g.in);
        setBand(gentle, Proto::HighPass, -0.5f, hz, 0.0f, 1.0f);
        g.prime(gentle);
        EXPECT_EQ(gentle.sectionCount(), 3);
        // Section 0 is left out of this check; the flattening is tested on the two that follow it.
        for (int s = 1; s < 3; ++s)
        {
            const double sectionHz = hz * gentle.prototype().section(s).frequencyMultiplier;
            const double* c = gentle.currentCoefficients().section(s);
            // With b0 = 1 and the other four coefficients exactly 0, the section's transfer
            // function is 1. The comparison below works both ways: a section under 1.25 Hz must be
            // flat, and one above must not be. At 20 Hz that boundary is a multiplier of 0.0625.
            const bool unity = c[0] == 1.0 && c[1] == 0.0 && c[2] == 0.0 && c[3] == 0.0 && c[4] == 0.0;
            EXPECT_EQ(unity, sectionHz < 1.25) << hz << " " << s;
        }
        // Still a gentle cut: well below the corner less, but not 6 dB/oct less.
        const double w = 2.0 * kPi * hz / 48000.0;
        // The two points are four octaves apart, two on either side of the corner. A full 6 dB/oct
        // slope would give 24 dB, which is the upper limit.
        const double drop = toDb(bandPower(gentle, w * 4.0)) - toDb(bandPower(gentle, w / 4.0));
        EXPECT_GT(drop, 3.0) << hz;
        EXPECT_LT(drop, 24.0) << hz;
    }
}

TEST_F(EQFilterTest, BrickwallLowCutRunsTheEllipticDesign)
{
    Graph g(48000.0f);
    EQFilter band(&g.env, 8, 0);
    band.setInput(&g.in);
    setBand(band, Proto::HighPass, float(EQFilter::Brickwall), 1000.0, 0.0f, 1.0f);
    g.prime(band);
    EXPECT_EQ(band.sectionCount(), 6);
    EXPECT_EQ(band.prototype().family(), Proto::Elliptic);
    const double w = 2.0 * kPi * 1000.0 / 48000.0;
    EXPECT_LT(toDb(bandPower(band, w * 0.5)), -80.0);
    EXPECT_NEAR(toDb(bandPower(band, w * 2.0)), 0.0, 0.1);
}

TEST_F(EQFilterTest, DesignFrequencyIsLimited)
{
    Graph g(48000.0f);
    EQFilter band(&g.env, 8, 0);
    band.setInput(&g.in);
    // The sources speak in octaves above 1 Hz: 25 is held at 20, which is 1048576 Hz, and -3 at 0,
    // which is 1 Hz. The upper result, about 137 radians per sample, shows that the limit is not
    // Nyquist.
    FloatParameterSource high(&g.env, 25.0f), low(&g.env, -3.0f);
    band.frequency.connect(&high);
    g.prime(band);
    EXPECT_NEAR(band.designFrequency(), 2.0 * kPi * 1048576.0 / 48000.0, 1e-9);
    band.frequency.connect(&low);
    g.prime(band);
    EXPECT_NEAR(band.designFrequency(), 2.0 * kPi / 48000.0, 1e-12);
    // The own parameter is clamped to 0 ... 15 at once.
    band.frequency.connect(nullptr);
    // No block is rendered before the check, so the clamp has to act inside setValue. Connected
    // sources have the wider limit of 20 tested above.
    band.frequency.setValue(30.0f, 0.0f);
    EXPECT_EQ(band.frequency.parameter().target(), 15.0f);
}

// --- per-sample gain -------------------------------------------------------------------

TEST_F(EQFilterTest, PerSampleGainSweepKeepsEverySectionStable)
{
    const Proto::Shape shapes[] = { Proto::Bell, Proto::LowShelf, Proto::HighShelf, Proto::TiltShelf,
                                    Proto::LowShelfCorner, Proto::FlatTilt };
    for (Proto::Shape shape : shapes)
    {
        for (float slope : { 1.0f, 3.0f })
        {
            for (float q : { 0.3f, 1.0f, 6.0f })
            {
                Graph g(48000.0f);
                ObservedEQ band(&g.env, EQFilter::sampleGranularity);
                band.setInput(&g.in);
                setBand(band, shape, slope, 2000.0, -30.0f, q);
                band.perSampleGain = true;
                // The observer below reads the five values as g, k, mLP, mBP, mHP, so the test
                // must stop here if the band uses the other structure.
                ASSERT_EQ(band.structure(), BiquadStructure::StateVariable);
                int sets = 0;
                // Called for each block's designs, including those from prime. A failed ASSERT in
                // here leaves only this callback; the rendering goes on and the failure is still
                // recorded.
                band.observe = [&](const BiquadState& st) {
                    const auto& runs = st.coefficientRuns();
                    for (int r = 0; r < runs.runCount(); ++r)
                    {
                        for (int s = 0; s < st.activeSections(); ++s)
                        {
                            // A run holds the sections one after another, five doubles each, so
                            // section s starts at 5 x s.
                            const double* c = runs.entry(r) + 5 * s;
                            ++sets;
                            for (int k = 0; k < 5; ++k)
                                ASSERT_TRUE(std::isfinite(c[k]));
                            // With g and k at 0, the response shrinks to mHP s^2 / s^2, a plain
                            // gain. The damping test below would fail on it, so its exact layout
                            // is checked instead.
                            if (c[0] == 0.0)
                            {
                                // A pure gain.
                                ASSERT_EQ(c[1], 0.0);
                                ASSERT_EQ(c[3], 0.0);
                                ASSERT_EQ(c[2], c[4]);
                                continue;
                            }
                            // Poles of (s^2 + (k - g) g s + g^2) in the z plane: stable
                            // exactly when g > 0 and the damping k - g > 0.
                            ASSERT_GT(c[0], 0.0);
                            ASSERT_GT(c[1] - c[0], 0.0) << shape << " " << q;
                            double df[5];
                            // The same stability is checked a second way after conversion: |a2| <
                            // 1 and |a1| < 1 + a2 is the triangle in which both poles of a
                            // direct-form section lie inside the unit circle.
                            stateVariableToDirectForm(c, df);
                            ASSERT_LT(std::fabs(df[4]), 1.0);
                            ASSERT_LT(std::fabs(df[3]), 1.0 + df[4]);
                        }
                    }
                };
                g.prime(band);
                // A one-second ramp from -30 to +30 dB.
                band.gain.setValue(30.0f, 1000.0f);
                testsupport::TestRandom random(11);
                const auto x = random.whiteNoise(48000);
                const auto y = g.run(band, x, 256);
                for (float v : y)
                    ASSERT_TRUE(std::isfinite(v));
                // Guards against an observer that hardly runs. A one-section bell over 48000 ramp
                // samples only passes 40000 sets if nearly each sample has its own coefficients.
                EXPECT_GT(sets, 40000);
            }
        }
    }
}

TEST_F(EQFilterTest, PerSampleGainInterpolatesBetweenNearbyDesigns)
{
    Graph g(48000.0f);
    EQFilter band(&g.env, 8, EQFilter::sampleGranularity);
    band.setInput(&g.in);
    setBand(band, Proto::Bell, 1.0f, 1000.0, 0.0f, 1.0f);
    band.perSampleGain = true;
    g.prime(band);
    const auto before = band.designCount();
    band.gain.setValue(12.0f, 100.0f); // 4800 samples
    // The buffer is exactly as long as the 100 ms ramp, so the block rendered afterwards starts
    // with the gain at its target.
    std::vector<float> x(4800, 0.0f);
    g.run(band, x, 256);
    // Roughly two designs per dB crossed, not one per sample.
    EXPECT_LT(band.designCount() - before, 40u);
    // On arrival a steady block redesigns exactly.
    g.prime(band);
    const double wc = 2.0 * kPi * 1000.0 / 48000.0;
    EXPECT_NEAR(toDb(bandPower(band, wc)), 12.0, 0.02);
}

TEST_F(EQFilterTest, PerSampleGainSwitchesOnlyGainShapesToStateVariableSections)
{
    Graph g(48000.0f);
    EQFilter band(&g.env, 8, 0);
    band.setInput(&g.in);
    setBand(band, Proto::Bell, 1.0f, 1000.0, 6.0f, 1.0f);
    // structure() is asked without rendering in between, so it must follow shape and perSampleGain
    // at once. A high pass has no gain to modulate and stays in direct form even with
    // perSampleGain set.
    EXPECT_EQ(band.structure(), BiquadStructure::DirectForm);
    band.perSampleGain = true;
    EXPECT_EQ(band.structure(), BiquadStructure::StateVariable);
    band.shape = Proto::HighPass;
    EXPECT_EQ(band.structure(), BiquadStructure::DirectForm);
    band.shape = Proto::FlatTilt;
    EXPECT_EQ(band.structure(), BiquadStructure::StateVariable);
    band.perSampleGain = false;
    EXPECT_EQ(band.structure(), BiquadStructure::DirectForm);
}

// --- every shape, slope, rate and block size ---------------------------------------

TEST_F(EQFilterTest, EveryShapeAndSlopeGivesFiniteOutputForWhiteNoise)
{
    testsupport::TestRandom random(2024);
    const auto x = random.whiteNoise(1500);
    const float slopes[] = { -1.0f, 0.0f, 1.0f, 2.0f, 3.0f, 5.0f, 6.5f, 8.0f, 9.0f };
    // One counter spreads block size, calculation mode, perSampleGain and Q over the runs, which
    // gives variety without multiplying the loops. Q cycles from 0.5 to 4.5.
    int runs = 0;
    for (float rate : { 8000.0f, 44100.0f, 96000.0f, 384000.0f })
    {
        for (int shape = 0; shape <= Proto::FlatTilt; ++shape)
        {
            for (float slope : slopes)
            {
                for (int flags : { 0, EQFilter::continuousSlope | EQFilter::crossfade })
                {
                    const int block = kBlockSizes[runs % 3];
                    ++runs;
                    Graph g(rate);
                    EQFilter band(&g.env, 8, flags);
                    band.setInput(&g.in);
                    band.coefficientCalculation = static_cast<EQFilter::CoefficientCalculation>(runs % 3);
                    band.perSampleGain = (runs & 4) != 0;
                    // The 15000 Hz centre is above Nyquist at the 8 kHz rate, so designs out there
                    // must give finite output too.
                    setBand(band, static_cast<Proto::Shape>(shape), slope, 15000.0, 12.0f, 0.5f + float(runs % 5));
                    // Frequency and gain move halfway through.
                    const auto y = g.run(band, x, block, [&](size_t pos) {
                        if (pos == 700 || (block == 1 && pos == 699))
                        {
                            // From 15000 Hz to 2^5 = 32 Hz is nearly nine octaves in 5 ms, while
                            // the gain falls by 36 dB.
                            band.frequency.setValue(5.0f, 5.0f);
                            band.gain.setValue(-24.0f, 5.0f);
                        }
                    });
                    for (size_t i = 0; i < y.size(); ++i)
                        ASSERT_TRUE(std::isfinite(y[i])) << shape << " " << slope << " " << rate << " " << i;
                    // Steady, the output stays within the band's gain; the absurdly fast
                    // sweep may ring (direct-form sections under fast modulation) but
                    // does not run away.
                    float steady = 0.0f, peak = 0.0f;
                    for (size_t i = 0; i < y.size(); ++i)
                    {
                        peak = std::max(peak, std::fabs(y[i]));
                        // Stopping at 690 keeps the steady peak clear of the earliest change,
                        // which comes at sample 699.
                        if (i < 690)
                            steady = std::max(steady, std::fabs(y[i]));
                    }
                    EXPECT_LT(steady, 100.0f) << shape << " " << slope << " " << rate << " " << runs;
                    EXPECT_LT(peak, 1e5f) << shape << " " << slope << " " << rate << " " << runs;
                }
            }
        }
    }
}

// --- redesign counting ------------------------------------------------------------------

TEST_F(EQFilterTest, SteadyInputsDesignAtMostOncePerBlock)
{
    for (int block : kBlockSizes)
    {
        Graph g(48000.0f);
        EQFilter band(&g.env, 8, 0);
        band.setInput(&g.in);
        setBand(band, Proto::Bell, 3.0f, 1000.0, 6.0f, 1.0f);
        std::vector<float> x(2048, 0.1f);
        std::vector<std::uint64_t> perBlock;
        std::uint64_t last = band.designCount();
        // The callback runs before each block, so an entry holds the designs of the block before
        // it. The first entry is from before anything ran, and the last block has to be added by
        // hand after the run.
        g.run(band, x, block, [&](size_t) {
            perBlock.push_back(band.designCount() - last);
            last = band.designCount();
        });
        perBlock.push_back(band.designCount() - last);
        std::uint64_t total = 0;
        for (auto n : perBlock)
        {
            EXPECT_LE(n, 1u);
            total += n;
        }
        // The first block designs and the others reuse the result. With 2048 samples in
        // single-sample blocks, that is one design in 2048 blocks.
        EXPECT_EQ(total, 1u) << block;

        // A new setting: exactly one more.
        band.q.setValue(3.0f, 0.0f);
        g.run(band, x, block);
        EXPECT_EQ(band.designCount(), 2u) << block;
    }
}

TEST_F(EQFilterTest, MovingFrequencyRedesignsEveryFourOrThirtyTwoSamples)
{
    Graph g(48000.0f);
    EQFilter band(&g.env, 8, 0);
    band.setInput(&g.in);
    setBand(band, Proto::Bell, 1.0f, 1000.0, 6.0f, 1.0f);
    g.prime(band);
    std::vector<float> x(256, 0.0f);

    // A slow drift: one design per 32 samples.
    auto before = band.designCount();
    // 1000 to 1100 Hz is 0.14 octave spread over 2400 samples, far too slow for the fine grid. The
    // 256 samples rendered hold 8 steps of 32; 7 is accepted as well.
    band.frequency.setValue(float(log2Hz(1100.0)), 50.0f);
    g.run(band, x, 256);
    EXPECT_GE(band.designCount() - before, 7u);
    EXPECT_LE(band.designCount() - before, 8u);

    // A fast sweep: every 4 samples once the frequency moved by 0.1 octave.
    g.prime(band);
    before = band.designCount();
    // 3.3 octaves in 240 samples pass 0.1 octave in about 7 samples, so roughly each second
    // 4-sample step redesigns, some 30 in all. The ceiling of 64 is one design for each 4-sample
    // step.
    band.frequency.setValue(float(log2Hz(10000.0)), 5.0f); // 240 samples
    g.run(band, x, 256);
    const auto designs = band.designCount() - before;
    EXPECT_GE(designs, 20u);
    EXPECT_LE(designs, 64u);
}

// --- lifecycle -------------------------------------------------------------------------

TEST_F(EQFilterTest, ShapeChangeCrossfadesWithSupportAndRestartsPrimedWithout)
{
    Graph g(48000.0f), g2(48000.0f);
    EQFilter faded(&g.env, 8, EQFilter::crossfade), plain(&g2.env, 8, 0);
    faded.setInput(&g.in);
    plain.setInput(&g2.in);
    for (EQFilter* f : { &faded, &plain })
        setBand(*f, Proto::Bell, 1.0f, 1000.0, 6.0f, 1.0f);
    g.prime(faded);
    g2.prime(plain);
    // Either kind of change must be smoothed: shape on one band and slope on the other. The
    // request is visible right after the assignment, before any rendering.
    faded.shape = Proto::LowShelf;
    plain.slope = 3.0f;
    EXPECT_EQ(faded.state().crossfadeRequest(), 1);
    EXPECT_EQ(plain.state().restartPending(), 1);
    g.prime(faded);
    // A position of 0 or more after one block shows that the requested crossfade has started.
    EXPECT_GE(faded.state().crossfadePosition(), 0);

    // Before anything ran since a reset there is nothing to smooth.
    Graph g3(48000.0f);
    EQFilter fresh(&g3.env, 8, EQFilter::crossfade);
    fresh.shape = Proto::Notch;
    EXPECT_EQ(fresh.state().crossfadeRequest(), 0);
}

TEST_F(EQFilterTest, ResetForcesARedesignAtTheCurrentRate)
{
    Graph g(48000.0f);
    EQFilter band(&g.env, 8, 0);
    band.setInput(&g.in);
    setBand(band, Proto::FlatTilt, 1.0f, 1000.0, 6.0f, 1.0f);
    g.prime(band);
    const auto before = band.designCount();
    g.env.setSampleRate(96000.0f);
    // The design counter survives a reset, so one further design is expected. At the doubled rate,
    // 1000 Hz falls from 0.131 to 0.065 radians per sample.
    band.reset();
    g.prime(band);
    EXPECT_EQ(band.designCount(), before + 1);
    EXPECT_NEAR(band.designFrequency(), 2.0 * kPi * 1000.0 / 96000.0, 1e-6);
}

TEST_F(EQFilterTest, SharedBandRunsOnTheLeadersQueuesAndMatchesIt)
{
    testsupport::TestRandom random(5);
    const auto x = random.whiteNoise(3000);
    Graph g(48000.0f);
    EQFilter leader(&g.env, 4, EQFilter::crossfade);
    // The follower takes over the leader's flags and section limit and refers to the very same
    // coefficient runs, which is why addresses are compared. Declared after the leader, it is also
    // destroyed before it.
    auto follower = EQFilter::constructShared(leader);
    EXPECT_EQ(follower->flags(), leader.flags());
    EXPECT_EQ(follower->state().maximumSections(), 4);
    EXPECT_EQ(&follower->state().coefficientRuns(), &leader.state().coefficientRuns());
    EXPECT_TRUE(follower->state().hasCrossfade());
    for (EQFilter* f : { &leader, follower.get() })
    {
        f->setInput(&g.in);
        setBand(*f, Proto::HighShelf, 3.0f, 4000.0, -6.0f, 2.0f);
    }
    // The link is set in both directions, and both bands already have identical settings and the
    // same input at this point.
    leader.setPartner(follower.get());
    follower->setPartner(&leader);
    std::vector<float> a(x.size()), b(x.size());
    // Graph drives a single producer, so the loop is written out here. In each frame the leader is
    // pulled before the follower, and processBlock follows once both outputs are copied. 3000
    // samples divide evenly into blocks of 100.
    for (size_t pos = 0; pos < x.size(); pos += 100)
    {
        g.env.advanceFrame();
        g.in.setReadPointer(x.data() + pos, 100);
        wave::Block* la = leader.pull(100);
        wave::Block* fb = follower->pull(100);
        for (int i = 0; i < 100; ++i)
        {
            a[pos + i] = la->data()[i];
            b[pos + i] = fb->data()[i];
        }
        g.env.processBlock(100, 0);
    }
    EXPECT_EQ(leader.state().linkMode(), 1);
    // Exact equality, since both bands filter the same samples with the same coefficients.
    EXPECT_EQ(a, b);
}

TEST_F(EQFilterTest, ProcessingAllocatesNothing)
{
    Graph g(48000.0f);
    EQFilter band(&g.env, 8, EQFilter::crossfade);
    band.setInput(&g.in);
    setBand(band, Proto::Bell, 3.0f, 1000.0, 6.0f, 1.0f);
    band.perSampleGain = true;
    // The first design happens here, outside the counted stretch.
    g.prime(band);
    testsupport::TestRandom random(9);
    const auto x = random.whiteNoise(4096);
    // The input and output are allocated before the counter exists, and runInto is used because
    // run would allocate its result.
    std::vector<float> y(x.size());
    testsupport::AllocationCounter counter;
    band.gain.setValue(-12.0f, 30.0f);
    band.frequency.setValue(12.0f, 30.0f);
    // The changes come after the counter starts, so they are counted too. Going from slope 3 to 5
    // raises the order from 4 to 6 and adds a third section, which brings the crossfade into the
    // measured stretch along with the gain and frequency ramps.
    band.slope = 5.0f;
    g.runInto(band, x, y, 256);
    EXPECT_EQ(counter.count(), 0u);
}
