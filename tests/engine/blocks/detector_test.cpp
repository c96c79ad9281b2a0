// The static gain computer: reference numbers, the range knee, the ratio-1
// shortcut, expander hysteresis, and every curve against an independent
// double-precision computation at several rates and block sizes.
#include "engine/blocks/detector.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

using testsupport::BlockRunner;

// This is ln(10)/20, so exp(x * dbToLn) equals 10^(x/20): -20 dB gives exp(-2.3026) = 0.1.
constexpr double dbToLn = 0.11512925464970229;

// The tables below fill this struct by position, so the field order is part of their meaning:
// purpose, linear, logarithmic, threshold, ratio, knee, rangeKnee, range, hysteresis. Inserting or
// moving a field silently shifts the numbers in those rows.
struct Curve
{
    // setCurve casts this number straight to Detector::Purpose while ReferenceDetector tests it as
    // 0, 1 or 2, so both readings must stay in step with the enum.
    int purpose = 0;
    bool linear = false;
    bool logarithmic = false;
    double threshold = -20.0, ratio = 4.0, knee = 0.0, rangeKnee = 0.0, range = 180.0, hysteresis = 0.0;
};

// The detector's curve, written out in double precision.
class ReferenceDetector
{
public:
    // The expander state starts closed and carries over between calls, so each run needs its own
    // instance, fed with the samples in order.
    explicit ReferenceDetector(const Curve& c) : c(c) {}

    // Quadratic bend of width w around v = 0. It starts at 0 for v = -w/2 and meets the straight
    // line at v = w/2. With w = 12, v = 0 gives (6/12)^2 * 6 = 1.5. Below the bend v itself comes
    // back, negative, and the caller's final clamp turns that into 0.
    static double soft(double w, double v)
    {
        // The lower bound on w keeps a zero knee away from the division; such a knee is a hard
        // corner.
        if (w > 1.1920929e-7 && std::fabs(v) <= w / 2)
            return std::pow((w / 2 + v) / w, 2) * w / 2;
        return v;
    }

    // Works out the change b in dB, bends and clips it to the range, then converts it for linear
    // output. The expander branch updates open, so skipping or repeating a sample changes later
    // results.
    double operator()(double d)
    {
        double b;
        // This style reads neither ratio, knee nor hysteresis, and purpose matters only in the
        // conversion at the end. With threshold -12 the factor is 10^0.6 - 1 = 2.981, so a level
        // of 1.0 gives 20 * log10(3.981) = 12 dB. A threshold of 0 or more gives no change.
        if (c.logarithmic) {
            const double lin = c.linear ? d : std::exp(d * dbToLn);
            b = c.threshold >= 0 ? 0.0 : 20 * std::log10(std::fabs((std::exp(-c.threshold * dbToLn) - 1) * lin) + 1);
        } else {
            // Linear levels lose their sign and stop at -180 dB, which also keeps log10 away from
            // zero. Levels already in dB pass through without that floor.
            const double level = c.linear ? (std::fabs(d) <= 1e-10 ? -180.0 : std::max(20 * std::log10(std::fabs(d)), -180.0)) : d;
            // Here under is positive below the threshold. While open, r becomes 1, and the factor
            // r - 1 then makes b zero whatever the level.
            if (c.purpose == 1) {
                const double under = c.threshold - level;
                double r = c.ratio;
                // Closing takes more than the hysteresis: with threshold -40 and hysteresis 3,
                // -42.5 (2.5 under) stays open and -43.5 (3.5 under) closes and is already reduced
                // on that same sample.
                if (open && under > c.hysteresis)
                    open = false;
                else if (open)
                    r = 1;
                // Opening needs a level above the threshold itself; being back within the
                // hysteresis is not enough. The sample that opens the gate passes unchanged.
                if (!open && under < 0) {
                    open = true;
                    r = 1;
                }
                // The expander's knee lies wholly below the threshold, from 0 to knee dB under it.
                // Both forms meet at its lower end: knee 10 and ratio 3 give 10 / 2 * 2 = 10 dB
                // from the square and (10 - 5) * 2 = 10 dB from the line.
                b = (c.knee > 0 && under >= 0 && under <= c.knee) ? std::pow(under / c.knee, 2) * c.knee / 2 * (r - 1)
                                                                   : (under - c.knee / 2) * (r - 1);
            } else {
                // Here the knee is centred on the threshold, half of it on either side, unlike the
                // expander's.
                const double over = soft(c.knee, level - c.threshold);
                // Upward adds ratio - 1 dB for each dB over, so ratio 1.5 adds half a dB. Downward
                // removes 1 - 1/ratio: 12 dB over at ratio 4 gives 9 dB. From ratio 100 on, the
                // whole overshoot is removed.
                b = c.purpose == 2 ? over * (c.ratio - 1) : (c.ratio >= 100 ? over : over * (1 - 1 / c.ratio));
            }
        }
        // The same bend, mirrored to round off the top: the distance left to the range is softened
        // instead of the change itself. Range 10, knee 6 and b = 10 give 10 - 0.75 = 9.25.
        if (c.rangeKnee > 0)
            b = c.range - soft(c.rangeKnee, c.range - b);
        // The order matters for a negative range, which some curves use: with range -2 the min
        // gives -2 and the outer max brings it to 0. std::clamp would be undefined with such
        // bounds.
        b = std::max(std::min(b, c.range), 0.0);
        if (!c.linear)
            return b;
        // Upward turns b into a boost, the other purposes into a cut.
        const double g = std::exp((c.purpose == 2 ? b : -b) * dbToLn);
        // Downward delivers the part taken away rather than the gain: 9 dB gives 1 - 0.3548 =
        // 0.6452. No change is therefore 0 for downward but 1 for the expander and upward.
        return c.purpose == 0 ? 1 - g : g;
    }

private:
    Curve c;
    // Survives between calls; this is the only state the curve has.
    bool open = false;
};

// Applies all nine fields, so a detector keeps nothing from its defaults that a curve describes.
// The ramp time of 0 makes the values hold from the first sample, as the comparisons with fixed
// settings need.
void setCurve(Detector& d, const Curve& c)
{
    d.purpose = Detector::Purpose(c.purpose);
    d.domain = c.linear ? GainChangeDomain::linear : GainChangeDomain::decibels;
    d.kneeStyle = c.logarithmic ? Detector::logarithmicKnee : Detector::quadraticKnee;
    d.threshold.setValue(float(c.threshold), 0);
    d.ratio.setValue(float(c.ratio), 0);
    d.knee.setValue(float(c.knee), 0);
    d.rangeKnee.setValue(float(c.rangeKnee), 0);
    d.range.setValue(float(c.range), 0);
    d.hysteresis.setValue(float(c.hysteresis), 0);
}

// Levels that sweep -80 .. +10 dB with some wobble, on a grid of 1/8 dB plus
// 1/16 so that no level sits on a threshold given in whole dB.
std::vector<float> sweepDecibels(std::size_t n)
{
    std::vector<float> v(n);
    const auto wobble = testsupport::noise(n, 6.0f, 77);
    for (std::size_t i = 0; i < n; ++i) {
        // The ramp covers 90 dB over the whole vector whatever n is; a short vector just takes
        // larger steps.
        const double db = -80.0 + 90.0 * double(i) / double(n) + wobble[i];
        // For example -20.03 becomes floor(-160.24) / 8 + 1/16 = -20.0625. On a threshold exactly,
        // float and double rounding could disagree on which side the level lies, and the expander
        // would then open in one computation and not in the other.
        v[i] = float(std::floor(db * 8.0) / 8.0 + 1.0 / 16.0);
    }
    return v;
}

// The sweep with a NaN and levels far outside the curve's range near its start.
std::vector<float> sweepWithExtremes(std::size_t n)
{
    auto db = sweepDecibels(n);
    // The vector must hold at least eight samples. The special values stand next to ordinary ones,
    // so a group of samples computed together has to treat them separately.
    db[5] = std::nanf("");
    // As a linear level this is 1e20, still finite in a float; -400 dB becomes 1e-20, far under
    // the reference's 1e-10 cutoff.
    db[6] = 400.0f;
    db[7] = -400.0f;
    return db;
}

// A detector with the curve's constant settings over x, in blocks of the given size.
std::vector<float> constantCurveOutput(const Curve& c, const std::vector<float>& x, int block)
{
    // Runner and detector are new on every call, so no expander state, ramp or held setting leaks
    // from one run into the next.
    BlockRunner r(48000.0f);
    Detector d(&r.env);
    setCurve(d, c);
    d.setInput(r.input(x));
    return r.run(d, x.size(), block);
}

// Curves with linear set expect amplitudes, the others dB. The same list of levels can thus feed
// both.
std::vector<float> toInput(const std::vector<float>& db, bool linear)
{
    if (!linear)
        return db;
    std::vector<float> v(db.size());
    // Odd samples are negated, which makes the tests depend on the detector ignoring the sign: -20
    // dB is 0.1 at index 0 and -0.1 at index 1.
    for (std::size_t i = 0; i < db.size(); ++i)
        v[i] = float((i % 2 ? -1.0 : 1.0) * std::pow(10.0, db[i] / 20.0));
    return v;
}

// dB outputs may differ by float rounding of the level times the slope.
double tolerance(const Curve& c)
{
    // The dB bound grows with the ratio because the slope multiplies any error in the level: 0.009
    // dB for ratio 4, about 0.18 dB for ratio 100.
    return c.linear ? 2e-4 : 2e-5 * (1.0 + std::fabs(c.ratio)) * 90.0;
}

// Mostly pairs of one curve in dB and in linear form. Ratio 100 reaches the full-slope case, and
// the rows with hysteresis exercise the expander's memory. The logarithmic rows leave ratio at 1,
// since that style does not read it.
const Curve curves[] = {
    {0, false, false, -20, 4, 0, 0, 180, 0},   {0, true, false, -20, 4, 0, 0, 180, 0},
    {0, false, false, -30, 2.5, 12, 0, 40, 0}, {0, true, false, -30, 2.5, 12, 0, 40, 0},
    {0, false, false, -24, 100, 6, 4, 15, 0},  {0, true, false, -24, 100, 6, 4, 15, 0},
    {1, false, false, -40, 3, 0, 0, 30, 3},    {1, true, false, -40, 3, 0, 0, 30, 3},
    {1, false, false, -35, 2, 10, 5, 25, 6},   {1, true, false, -35, 2, 10, 5, 25, 6},
    {2, false, false, -30, 1.5, 8, 0, 20, 0},  {2, true, false, -30, 1.5, 8, 2, 20, 0},
    {0, false, true, -12, 1, 0, 0, 180, 0},    {0, true, true, -12, 1, 0, 3, 20, 0},
    {1, true, true, -6, 1, 0, 0, 180, 0},
};

class DetectorTest : public ::testing::Test
{
    // Lives as long as the fixture, so it spans the whole test body. MXCSR holds the SSE rounding
    // and denormal modes, on which bit-for-bit comparisons depend.
    testsupport::MxcsrGuard guard;
};

} // namespace

// Ratio 4 keeps a quarter of the overshoot: -8 dB is 12 over the threshold and loses 9, 0 dB is 20
// over and loses 15. At or below the threshold nothing is removed.
TEST_F(DetectorTest, DownwardCurveGivesTheReferenceReductions)
{
    const struct
    {
        float input;
        float expected;
    } table[] = {{-8.0f, 9.0f}, {-20.0f, 0.0f}, {-40.0f, 0.0f}, {0.0f, 15.0f}, {-180.0f, 0.0f}};
    for (bool linear : {false, true}) {
        BlockRunner r(48000.0f);
        Detector d(&r.env);
        setCurve(d, Curve{0, linear, false, -20, 4, 0, 0, 180, 0});
        std::vector<float> levels;
        for (const auto& row : table)
            levels.push_back(row.input);
        d.setInput(r.input(toInput(levels, linear)));
        const auto y = r.run(d, levels.size(), 7);
        for (std::size_t i = 0; i < levels.size(); ++i) {
            // Linear downward output is one minus the gain, so 9 dB is expected as 0.6452 and no
            // reduction as 0.
            const double want = linear ? 1.0 - std::pow(10.0, -table[i].expected / 20.0) : table[i].expected;
            EXPECT_NEAR(y[i], want, linear ? 2e-6 : 2e-5) << "level " << table[i].input << " linear " << linear;
        }
    }
}

TEST_F(DetectorTest, RangeClipsOrBendsIntoTheLimit)
{
    // Raw reductions 0 .. 20 dB in steps of 0.25 (ratio 4: input = T + raw * 4/3).
    std::vector<float> raw, in;
    for (int k = 0; k <= 80; ++k) {
        raw.push_back(0.25f * float(k));
        // Inverts the slope of 3/4: raw 12 needs a level 16 dB over the threshold, that is -4 dB.
        in.push_back(float(-20.0 + 0.25 * k * 4.0 / 3.0));
    }
    for (float rangeKnee : {0.0f, 6.0f}) {
        BlockRunner r(44100.0f);
        Detector d(&r.env);
        setCurve(d, Curve{0, false, false, -20, 4, 0, rangeKnee, 10, 0});
        d.setInput(r.input(in));
        const auto y = r.run(d, in.size(), 64);
        for (std::size_t i = 0; i < in.size(); ++i) {
            double want = std::min<double>(raw[i], 10.0);
            // With range 10 and knee 6 the bend covers raw 7 to 13. Raw 10 gives 10 - (3/6)^2 * 3
            // = 9.25; from 13 on the output rests at the limit.
            if (rangeKnee > 0 && raw[i] > 7.0f)
                want = raw[i] >= 13.0f ? 10.0 : 10.0 - std::pow((3.0 + 10.0 - raw[i]) / 6.0, 2) * 3.0;
            EXPECT_NEAR(y[i], want, 1e-4) << "raw " << raw[i] << " knee " << rangeKnee;
            if (i > 0) {
                // More input must never give less reduction, also where the bend joins the
                // straight parts.
                EXPECT_GE(y[i], y[i - 1]);
            }
        }
        if (rangeKnee > 0) {
            EXPECT_NEAR(y[40], 9.25f, 1e-4); // raw 10: a quarter of the knee's half-width below
            EXPECT_NEAR(y[28], 7.0f, 1e-4);  // the bend starts at 7 dB
            EXPECT_NEAR(y[52], 10.0f, 1e-4); // and ends at 13 dB raw
        }
    }
}

// The block is pulled by hand rather than through run, because the test looks at which block comes
// back and not just at its samples.
TEST_F(DetectorTest, RatioOneChangesNothing)
{
    for (int purpose : {0, 1, 2}) {
        for (bool linear : {false, true}) {
            BlockRunner r(48000.0f);
            Detector d(&r.env);
            setCurve(d, Curve{purpose, linear, false, -40, 1, 6, 0, 180, 3});
            d.setInput(r.input(testsupport::noise(64)));
            r.env.advanceFrame();
            wave::Block* out = d.pull(64);
            // Zero stands for no change in dB and in downward's linear output; the linear expander
            // and upward deliver a gain, whose neutral value is 1.
            if (purpose == 0 || !linear) {
                // Compares pointers: the detector must return the environment's shared zero block
                // itself, not a block of its own filled with zeros.
                EXPECT_EQ(out, r.env.zeroBlock()) << purpose << linear;
                EXPECT_EQ(d.steadyStateValue(), 0.0f);
            } else {
                // Fatal on purpose, since the first sample speaks for the whole block only when
                // the block is constant.
                ASSERT_TRUE(out->isConstant());
                EXPECT_EQ(out->data()[0], 1.0f) << purpose;
                EXPECT_EQ(d.steadyStateValue(), 1.0f);
            }
        }
    }
}

TEST_F(DetectorTest, OpenExpanderStaysOpenWithinTheHysteresis)
{
    // Threshold -40, hysteresis 3: the gate opens above -40 and closes only
    // more than 3 dB below it.
    const std::vector<float> levels = {-50, -45, -39, -41, -42.5f, -43.5f, -42, -41, -39, -42};
    // The -42 and -41 after the closing at -43.5 stay closed although they lie within 3 dB of the
    // threshold; the gate waits for -39.
    const std::vector<bool> open = {false, false, true, true, true, false, false, false, true, true};
    for (bool linear : {false, true}) {
        // Ten levels in blocks of 1, 4 and 16 carry the gate's state across every sample, across a
        // few block edges, and inside a single block.
        for (int block : {1, 4, 16}) {
            BlockRunner r(96000.0f);
            Detector d(&r.env);
            setCurve(d, Curve{1, linear, false, -40, 3, 0, 0, 180, 3});
            d.setInput(r.input(toInput(levels, linear)));
            const auto y = r.run(d, levels.size(), block);
            for (std::size_t i = 0; i < levels.size(); ++i) {
                // Ratio 3 doubles the distance below the threshold, so -43.5 is reduced by 7 dB
                // when closed.
                const double b = open[i] ? 0.0 : (-40.0 - levels[i]) * 2.0;
                const double want = linear ? std::pow(10.0, -b / 20.0) : b;
                EXPECT_NEAR(y[i], want, 1e-4) << "sample " << i << " linear " << linear << " block " << block;
            }
            // The run ends at -42 after -39 reopened the gate, so the state must still be open
            // here.
            EXPECT_TRUE(d.expanderOpen);
            // Changing the domain or purpose starts closed again.
            d.domain = linear ? GainChangeDomain::decibels : GainChangeDomain::linear;
            // No block runs in between: the assignment alone has to close the gate.
            EXPECT_FALSE(d.expanderOpen);
        }
    }
}

TEST_F(DetectorTest, SteadyStateIsWhatSilenceGets)
{
    // Silence counts as -180 dB. The first row is 80 dB under its threshold, less half the knee,
    // times ratio - 1: 75 * 2 = 150. The second would reach 270 and stops at its range of 180.
    // Upward and downward leave silence alone, which reads as 1 only for upward's linear gain.
    const struct
    {
        Curve curve;
        double expected;
    } table[] = {
        {{1, false, false, -100, 3, 10, 0, 180, 0}, (-100 + 180 - 5) * 2.0},
        {{1, false, false, -40, 3, 10, 0, 180, 0}, 180.0},
        {{1, false, false, -40, 3, 10, 0, 30, 0}, 30.0},
        {{1, true, false, -40, 3, 10, 0, 30, 0}, std::exp(-30 * dbToLn)},
        {{2, true, false, -40, 3, 0, 0, 30, 0}, 1.0},
        {{2, false, false, -40, 3, 0, 0, 30, 0}, 0.0},
        {{0, true, false, -40, 3, 0, 0, 30, 0}, 0.0},
    };
    for (const auto& row : table) {
        BlockRunner r(48000.0f);
        Detector d(&r.env);
        setCurve(d, row.curve);
        // No input is set; the detector runs one block before its steady state is read.
        r.run(d, 16, 16);
        // The bound is relative above 1, as float spacing grows with the value.
        EXPECT_NEAR(d.steadyStateValue(), row.expected, 1e-5 * std::max(1.0, row.expected));
    }
}

TEST_F(DetectorTest, CurvesMatchTheReferenceWithConstantAndVaryingSettings)
{
    const std::size_t n = 3000;
    const auto db = sweepDecibels(n);
    for (const Curve& c : curves) {
        const auto x = toInput(db, c.linear);
        // Run once in sample order and shared by all block sizes, since the correct output does
        // not depend on how the samples are cut into blocks.
        ReferenceDetector reference(c);
        std::vector<double> want(n);
        for (std::size_t i = 0; i < n; ++i)
            want[i] = reference(x[i]);
        for (bool varying : {false, true}) {
            for (int block : testsupport::testBlockSizes) {
                BlockRunner r(48000.0f);
                Detector d(&r.env);
                setCurve(d, c);
                d.setInput(r.input(x));
                // Connecting sources that deliver the settings' own values changes the way they
                // are read but not the curve, so the same expected values apply.
                if (varying) {
                    // The same values, as sample-by-sample blocks.
                    d.threshold.connect(r.input(std::vector<float>(n, float(c.threshold))));
                    d.ratio.connect(r.input(std::vector<float>(n, float(c.ratio))));
                    d.range.connect(r.input(std::vector<float>(n, float(c.range))));
                }
                const auto y = r.run(d, n, block);
                double worst = 0;
                for (std::size_t i = 0; i < n; ++i)
                    worst = std::max(worst, std::fabs(y[i] - want[i]));
                EXPECT_LT(worst, tolerance(c)) << "purpose " << c.purpose << " linear " << c.linear << " log "
                                               << c.logarithmic << " varying " << varying << " block " << block;
            }
        }
    }
}

TEST_F(DetectorTest, LogarithmicCurvesAgreeExactlyWithConstantAndVaryingSettings)
{
    // Constant settings take whole groups of samples at once; moving settings
    // go sample by sample. Both must give the same bits, NaN and extremes included.
    const std::size_t n = 1001;
    auto db = sweepWithExtremes(n);
    // Threshold 0 is the border where this style stops acting, and range -3 must clip everything
    // to no change.
    const Curve logCurves[] = {
        {0, false, true, -12, 1, 0, 0, 180, 0}, {0, true, true, -12, 1, 0, 0, 20, 0},
        {1, true, true, -6, 1, 0, 0, 180, 0},   {2, true, true, -30, 1, 0, 0, 9, 0},
        {2, false, true, -30, 1, 0, 0, 9, 0},   {0, true, true, 0, 1, 0, 0, 180, 0},
        {0, true, true, -24, 1, 0, 0, -3, 0},
    };
    for (const Curve& c : logCurves) {
        const auto x = toInput(db, c.linear);
        for (int block : testsupport::testBlockSizes) {
            std::vector<float> outputs[2];
            // Moving the range alone is enough to leave the path for constant settings.
            for (bool varying : {false, true}) {
                BlockRunner r(48000.0f);
                Detector d(&r.env);
                setCurve(d, c);
                d.setInput(r.input(x));
                if (varying)
                    d.range.connect(r.input(std::vector<float>(n, float(c.range))));
                outputs[varying] = r.run(d, n, block);
            }
            for (std::size_t i = 0; i < n; ++i) {
                const float a = outputs[0][i], b = outputs[1][i];
                // Looser than a byte comparison: two NaNs match whatever their bits, and +0 equals
                // -0.
                ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b)))
                    << "purpose " << c.purpose << " linear " << c.linear << " threshold " << c.threshold << " block "
                    << block << " sample " << i << ": " << a << " vs " << b;
            }
        }
    }
}

TEST_F(DetectorTest, RampingSettingsGiveTheSameOutputAtEveryBlockSize)
{
    // Changes land on sample 1792, a block start for every block size.
    const std::size_t n = 6000;
    // No reference curve takes part here; the block sizes are compared with each other while the
    // settings move.
    for (const Curve& c : curves) {
        const auto x = toInput(sweepDecibels(n), c.linear);
        for (float rate : testsupport::testSampleRates) {
            std::vector<float> first;
            for (int block : testsupport::testBlockSizes) {
                BlockRunner r(rate);
                Detector d(&r.env);
                setCurve(d, c);
                d.setInput(r.input(x));
                const auto y = r.run(d, n, block, [&](std::size_t pos) {
                    if (pos == 1792) {
                        // Three ramps of different lengths overlap: 20 ms, 10 ms and the automatic
                        // length chosen by -1. At 96 kHz, 20 ms is 1920 samples, so the run also
                        // covers the settled settings afterwards.
                        d.threshold.setValue(float(c.threshold) - 6.0f, 20.0f);
                        d.ratio.setValue(float(c.ratio) + 1.0f, 10.0f);
                        d.knee.setValue(4.0f, -1.0f);
                    }
                });
                if (first.empty())
                    first = y;
                double worst = 0;
                // Relative above 1 and absolute below, so large dB values get room for float
                // rounding and values near zero are not divided by almost nothing.
                for (std::size_t i = 0; i < n; ++i)
                    worst = std::max(worst, std::fabs(double(y[i]) - first[i]) / std::max(1.0, std::fabs(double(first[i]))));
                EXPECT_LT(worst, c.linear ? 2e-6 : 2e-4) << "purpose " << c.purpose << " rate " << rate << " block " << block;
            }
        }
    }
}

TEST_F(DetectorTest, HeldLevelsGiveTheBitsOfSampleBySampleBlocks)
{
    // Constant settings compute every sample alike, wherever it sits in its
    // block; a held level (silence, a settled envelope) computes one group of
    // samples for the block and must still give those bits.
    const std::size_t n = 4000;
    // Sixteen levels, each held for 250 samples.
    const auto sweep = sweepDecibels(n / 250);
    std::vector<float> db(n);
    for (std::size_t i = 0; i < n; ++i)
        db[i] = sweep[i / 250];
    for (const Curve& c : curves) {
        auto x = toInput(db, c.linear);
        // Silence is 0 in linear form and the -180 floor in dB. The stretch of 600 samples
        // contains whole blocks of 256, which the 250-sample holds cannot fill. It also has one
        // sign throughout, while toInput alternates the sign of the other linear levels.
        std::fill(x.begin() + 1000, x.begin() + 1600, c.linear ? 0.0f : -180.0f);
        // Negative zero is silence to a linear curve but a level of 0 dB to a dB curve, so the
        // same fill tests two different cases.
        std::fill(x.begin() + 1600, x.begin() + 1900, -0.0f);
        std::vector<float> first;
        // Size 1 must come first: its output becomes the yardstick for the longer blocks.
        for (int block : {1, 7, 37, 64, 256}) {
            const auto y = constantCurveOutput(c, x, block);
            if (first.empty())
                first = y;
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(y[i], first[i]) << "purpose " << c.purpose << " linear " << c.linear << " log "
                                          << c.logarithmic << " block " << block << " sample " << i;
        }
    }
}

TEST_F(DetectorTest, MovingSettingsGiveTheBitsOfConstantOnesInDecibels)
{
    // Moving settings read their curve lanes per sample, constant ones once
    // per block: in dB (no exponential) both must give the same bits, NaN,
    // extremes, knees and held levels included.
    const std::size_t n = 1500;
    auto db = sweepWithExtremes(n);
    // A held stretch at the floor inside otherwise moving levels, long enough for blocks of up to
    // 256 samples to lie partly or wholly in it.
    std::fill(db.begin() + 900, db.begin() + 1200, -180.0f);
    // All rows are in dB with purposes 0 and 2. The last has a negative range together with both
    // knees.
    const Curve movingCurves[] = {
        {0, false, false, -20, 4, 0, 0, 180, 0},  {0, false, false, -30, 2.5, 12, 0, 40, 0},
        {0, false, false, -24, 100, 6, 4, 15, 0}, {0, false, false, -24, 3, 10, 6, 12, 0},
        {2, false, false, -30, 1.5, 8, 0, 20, 0}, {2, false, false, -30, 1.5, 8, 2, 20, 0},
        {0, false, false, -24, 3, 10, 6, -2, 0},
    };
    for (const Curve& c : movingCurves) {
        for (int block : testsupport::testBlockSizes) {
            std::vector<float> outputs[2];
            for (bool varying : {false, true}) {
                BlockRunner r(48000.0f);
                Detector d(&r.env);
                setCurve(d, c);
                d.setInput(r.input(db));
                if (varying) {
                    d.threshold.connect(r.input(std::vector<float>(n, float(c.threshold))));
                    d.knee.connect(r.input(std::vector<float>(n, float(c.knee))));
                    d.rangeKnee.connect(r.input(std::vector<float>(n, float(c.rangeKnee))));
                }
                outputs[varying] = r.run(d, n, block);
            }
            for (std::size_t i = 0; i < n; ++i) {
                const float a = outputs[0][i], b = outputs[1][i];
                // Compares bytes, so the sign of a zero and the bits of a NaN count too, which ==
                // would not show.
                ASSERT_TRUE(std::memcmp(&a, &b, sizeof a) == 0)
                    << "purpose " << c.purpose << " knee " << c.knee << " range knee " << c.rangeKnee << " block "
                    << block << " sample " << i << ": " << a << " vs " << b;
            }
        }
    }
}

TEST_F(DetectorTest, MovingSettingsOnLinearLevelsGiveTheBitsOfOneSampleBlocks)
{
    // Moving settings on linear levels: blocks long enough for the eight-wide
    // form and its four-wide and one-sample rests give every sample the bits
    // of one-sample blocks, with knees, range knees, ratios past 100, NaN,
    // extremes and a silent stretch.
    const std::size_t n = 3000;
    auto db = sweepWithExtremes(n);
    // In linear form these are 1e-20, below the reference's cutoff, yet not exactly zero.
    std::fill(db.begin() + 1800, db.begin() + 2300, -400.0f);
    const auto x = toInput(db, true);
    std::vector<float> threshold(n), ratio(n), knee(n), rangeKnee(n), range(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float f = float(i) / float(n);
        threshold[i] = -40.0f + 20.0f * f;
        // Climbs from 1.5 to about 2.8, then jumps to 150 and back to 8. The jumps at 1000 and
        // 1500 fall inside blocks of 16, so neighbouring samples of one block need different slope
        // rules.
        ratio[i] = i < 1000 ? 1.5f + 4.0f * f : (i < 1500 ? 150.0f : 8.0f);
        // The knee is on for 400 of every 700 samples and exactly zero for the rest, switching
        // between bend and hard corner during the run.
        knee[i] = i % 700 < 400 ? 12.0f * f : 0.0f;
        // Switches on within the silent stretch, so silence is computed both with and without the
        // range knee.
        rangeKnee[i] = i < 2000 ? 0.0f : 4.0f;
        range[i] = 50.0f - 20.0f * f;
    }
    for (int purpose : {0, 2}) {
        std::vector<float> first;
        // Size 1 goes first as the yardstick. A block of 37 uses all three widths: four groups of
        // eight, one of four and one single sample.
        for (int block : {1, 16, 37, 64, 256}) {
            BlockRunner r(48000.0f);
            Detector d(&r.env);
            // The five connected sources below replace this curve's threshold, ratio, knees and
            // range; what remains in effect is purpose, domain and knee style.
            setCurve(d, Curve{purpose, true, false, -30, 4, 6, 0, 40, 0});
            d.setInput(r.input(x));
            d.threshold.connect(r.input(threshold));
            d.ratio.connect(r.input(ratio));
            d.knee.connect(r.input(knee));
            d.rangeKnee.connect(r.input(rangeKnee));
            d.range.connect(r.input(range));
            const auto y = r.run(d, n, block);
            if (first.empty()) {
                first = y;
                continue;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const float a = first[i], b = y[i];
                ASSERT_TRUE(std::memcmp(&a, &b, sizeof a) == 0)
                    << "purpose " << purpose << " block " << block << " sample " << i << ": " << a << " vs " << b;
            }
        }
    }
}

TEST_F(DetectorTest, ConstantSettingsGiveTheBitsOfOneSampleBlocks)
{
    // Constant settings take the stateless curve four samples at a time;
    // one-sample blocks take it one by one. Both must give the same bits,
    // NaN, infinities, extremes, denormals and knee edges included.
    const std::size_t n = 1800;
    auto db = sweepDecibels(n);
    // The dB values at the end are thresholds and knee borders of the curves below: threshold -24
    // with knee 6 bends from -27 to -21, with knee 12 from -30 to -18, and threshold -30 with knee
    // 12 from -36.
    const float specials[] = {std::nanf(""), -std::nanf(""), INFINITY, -INFINITY, 400.0f, -400.0f, -0.0f, 0.0f,
                              1e-40f, -1e-40f, 3.4e38f, -3.4e38f, -24.0f, -27.0f, -21.0f, -30.0f, -36.0f, -18.0f};
    for (std::size_t i = 0; i < std::size(specials); ++i) {
        db[3 + i] = specials[i];
        // Steps of 5 and 3 are not multiples of 4, so successive special values land in different
        // lanes of a group of four, with ordinary levels between them.
        db[600 + 5 * i] = specials[i];
        db[1300 + 3 * i] = specials[i];
    }
    std::fill(db.begin() + 900, db.begin() + 1200, -180.0f);
    const Curve constantCurves[] = {
        {0, false, false, -20, 4, 0, 0, 180, 0},  {0, false, false, -30, 2.5, 12, 0, 40, 0},
        {0, false, false, -24, 100, 6, 4, 15, 0}, {0, false, false, -24, 3, 12, 6, 12, 0},
        {0, false, false, -24, 3, 10, 6, -2, 0},  {0, true, false, -24, 3, 12, 6, 12, 0},
        {0, true, false, -30, 2.5, 12, 0, -3, 0}, {2, false, false, -30, 1.5, 8, 0, 20, 0},
        {2, false, false, -30, 1.5, 8, 2, 20, 0}, {2, true, false, -30, 1.5, 8, 2, 20, 0},
    };
    for (const Curve& c : constantCurves) {
        auto x = toInput(db, c.linear);
        // toInput has turned the special values into amplitudes, so the first set is written back
        // raw. Linear curves thereby also meet negative infinity and denormals as samples.
        if (c.linear)
            for (std::size_t i = 0; i < std::size(specials); ++i)
                x[3 + i] = specials[i];
        std::vector<float> single;
        // Size 1 first, as the yardstick; 7 and 37 leave remainders after groups of four.
        for (int block : {1, 7, 37, 256}) {
            const auto y = constantCurveOutput(c, x, block);
            if (single.empty())
                single = y;
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_TRUE(std::memcmp(&y[i], &single[i], sizeof(float)) == 0)
                    << "purpose " << c.purpose << " linear " << c.linear << " knee " << c.knee << " range knee "
                    << c.rangeKnee << " block " << block << " sample " << i << ": " << y[i] << " vs " << single[i];
        }
    }
}

TEST_F(DetectorTest, LogarithmicConstantCurvesGiveTheBitsOfOneSampleBlocks)
{
    // Constant settings take groups of eight (or four) samples; one-sample
    // blocks go one by one. Special values sit at every lane of a group.
    const std::size_t n = 1500;
    auto db = sweepDecibels(n);
    const float specials[] = {std::nanf(""), -std::nanf(""), INFINITY, -INFINITY, 400.0f, -400.0f, -0.0f, 0.0f,
                              1e-40f, -1e-40f, 3.4e38f, -3.4e38f, -12.0f, -6.0f, 89.0f, -89.0f, 1e-10f};
    for (std::size_t i = 0; i < std::size(specials); ++i) {
        db[3 + i] = specials[i];
        // A step of 9 is one more than a group of eight, so each special value sits one lane
        // further than the one before.
        db[500 + 9 * i] = specials[i];
    }
    std::fill(db.begin() + 900, db.begin() + 1100, -180.0f);
    // Threshold -1e-8 is just below zero: 10^(-T/20) - 1 is about 1.15e-9 there, less than the
    // spacing of floats near 1, so the curve almost vanishes without reaching the case for
    // thresholds of 0 and up.
    const Curve logCurves[] = {
        {0, false, true, -12, 1, 0, 0, 180, 0}, {0, true, true, -12, 1, 0, 0, 20, 0},
        {1, true, true, -6, 1, 0, 0, 180, 0},   {1, false, true, -6, 1, 0, 0, 180, 0},
        {2, true, true, -30, 1, 0, 0, 9, 0},    {2, false, true, -30, 1, 0, 0, 9, 0},
        {0, true, true, 0, 1, 0, 0, 180, 0},    {0, true, true, -24, 1, 0, 0, -3, 0},
        {0, true, true, -1e-8, 1, 0, 0, 40, 0},
    };
    for (const Curve& c : logCurves) {
        // Chosen independently of the curve's own domain: the test asks for equal bits, not for
        // meaningful levels, so either kind of numbers may feed either kind of curve.
        for (bool linearInput : {false, true}) {
            auto x = toInput(db, linearInput);
            for (std::size_t i = 0; i < std::size(specials); ++i)
                x[3 + i] = specials[i];
            std::vector<float> single;
            for (int block : {1, 17, 37, 256}) {
                const auto y = constantCurveOutput(c, x, block);
                if (single.empty())
                    single = y;
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_TRUE(std::memcmp(&y[i], &single[i], sizeof(float)) == 0)
                        << "purpose " << c.purpose << " linear " << c.linear << " threshold " << c.threshold
                        << " block " << block << " sample " << i << ": " << y[i] << " vs " << single[i];
            }
        }
    }
}

TEST_F(DetectorTest, UnityInputReadsEveryInputAsOne)
{
    BlockRunner r(48000.0f);
    Detector d(&r.env);
    setCurve(d, Curve{0, true, false, -20, 4, 0, 0, 180, 0});
    d.unityInput = true;
    // Levels this small lie far below the threshold and would give 0. Read as 1.0, that is 0 dB,
    // they are 20 dB over and lose 15.
    d.setInput(r.input(testsupport::noise(32, 0.001f)));
    const auto y = r.run(d, 32, 32);
    for (float v : y)
        EXPECT_NEAR(v, 1.0 - std::pow(10.0, -15.0 / 20.0), 1e-6);
}

// Exact equality also rules out a NaN in the output, as NaN equals nothing. Zero means no change
// for downward in both domains.
TEST_F(DetectorTest, NaNInputChangesNothing)
{
    for (bool linear : {false, true}) {
        BlockRunner r(48000.0f);
        Detector d(&r.env);
        setCurve(d, Curve{0, linear, false, -20, 4, 0, 0, 180, 0});
        d.setInput(r.input(std::vector<float>(8, NAN)));
        for (float v : r.run(d, 8, 4))
            EXPECT_EQ(v, 0.0f);
    }
}

TEST_F(DetectorTest, ProcessingAllocatesNothing)
{
    BlockRunner r(48000.0f);
    Detector d(&r.env);
    setCurve(d, Curve{1, true, false, -30, 3, 6, 2, 40, 2});
    d.setInput(r.input(testsupport::noise(4096)));
    const std::vector<wave::Producer*> outputs{&d};
    // One block runs before the counter exists, so whatever the first block sets up is not
    // counted.
    r.frame(outputs, 0, 256);
    testsupport::AllocationCounter counter;
    // Blocks of 64 starting at 256 land exactly on 1024 and 2048, so both changes below do happen.
    for (std::size_t pos = 256; pos + 64 <= 4096; pos += 64) {
        if (pos == 1024)
            d.ratio.setValue(6.0f, 5.0f);
        // Changing the purpose during the run must not allocate either.
        if (pos == 2048)
            d.purpose = Detector::downward;
        r.frame(outputs, pos, 64);
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST_F(DetectorTest, LinkedDetectorsGiveTheBitsOfTheirOwnRuns)
{
    // The second of a linked pair with fixed settings copies the first's
    // block only where input, settings and expander state agree: every
    // output (and the expander's later course) must keep its own run's bits.
    const std::size_t n = 2400;
    const auto db = sweepDecibels(n);
    auto early = db; // apart until sample 900, then the same
    const auto wobble = testsupport::noise(900, 20.0f, 5);
    // The two inputs may leave the expanders in different states at sample 900. Copying can resume
    // only once these agree as well as the input.
    for (std::size_t i = 0; i < 900; ++i)
        early[i] += wobble[i];
    const Curve linkedCurves[] = {
        {0, true, true, -12, 1, 0, 0, 180, 0},   // logarithmic knee, linear in and out
        {0, true, false, -30, 2.5, 12, 0, 40, 0}, // knee law on linear levels
        {0, false, false, -24, 3, 10, 6, 12, 0}, // dB curve with a range knee
        {1, false, false, -40, 3, 0, 0, 30, 6},  // expander: state carried across blocks
        {2, true, false, -30, 1.5, 8, 2, 20, 0},
    };
    const struct
    {
        const char* name;
        const std::vector<float>* other;
        // Adding 1.5 dB keeps the thresholds off the sweep's grid of odd sixteenths.
        double thresholdOffset;
        bool copies;
    } cases[] = {
        {"same", &db, 0.0, true},
        {"apart at first", &early, 0.0, true},
        {"other threshold", &db, 1.5, false},
    };
    for (const Curve& c : linkedCurves) {
        for (const auto& k : cases) {
            Curve cb = c;
            cb.threshold += k.thresholdOffset;
            const auto a = toInput(db, c.linear);
            const auto b = toInput(*k.other, c.linear);
            for (int block : {1, 7, 64, 256}) {
                // Unlinked runs give the bits each side must keep, whatever its partner does.
                const auto ownA = constantCurveOutput(c, a, block);
                const auto ownB = constantCurveOutput(cb, b, block);
                // The two low bits of form select the four combinations: bit 0 the order of the
                // pair, bit 1 whether a block is handed on instead of copied.
                for (int form = 0; form < 4; ++form) {
                    // Either side first; the partner's block copied or handed on.
                    const bool bFirst = (form & 1) != 0;
                    const bool handsOn = (form & 2) != 0;
                    BlockRunner r(48000.0f);
                    Detector da(&r.env), dbl(&r.env);
                    setCurve(da, c);
                    setCurve(dbl, cb);
                    da.handsOnPartnerBlock = handsOn;
                    dbl.handsOnPartnerBlock = handsOn;
                    // One call joins both: in either order the detector that runs second has to
                    // find its partner.
                    da.link(&dbl);
                    da.setInput(r.input(a));
                    dbl.setInput(r.input(b));
                    const std::vector<wave::Producer*> order =
                        bFirst ? std::vector<wave::Producer*>{&dbl, &da} : std::vector<wave::Producer*>{&da, &dbl};
                    auto ys = r.run(order, n, block);
                    // The outputs come back in the order of the run, so they are swapped until
                    // index 0 belongs to da again.
                    if (bFirst)
                        std::swap(ys[0], ys[1]);
                    for (std::size_t i = 0; i < n; ++i) {
                        ASSERT_TRUE(std::memcmp(&ys[0][i], &ownA[i], sizeof(float)) == 0)
                            << k.name << " purpose " << c.purpose << " block " << block << " form " << form
                            << " sample " << i;
                        ASSERT_TRUE(std::memcmp(&ys[1][i], &ownB[i], sizeof(float)) == 0)
                            << k.name << " purpose " << c.purpose << " block " << block << " form " << form
                            << " sample " << i;
                    }
                    // Equal bits alone would also pass if nothing was ever copied, so the count
                    // shows that copying took place, or did not for different thresholds.
                    EXPECT_EQ(da.copiedBlockCount() + dbl.copiedBlockCount() > 0, k.copies)
                        << k.name << " purpose " << c.purpose << " block " << block;
                }
            }
        }
    }
}

TEST_F(DetectorTest, LinkedDetectorHandsOnItsPartnersBlock)
{
    // Where the second would copy, it hands on the first's own block.
    const Curve c{0, false, false, -24, 3, 10, 0, 30, 0};
    const auto a = toInput(sweepDecibels(256), c.linear);
    BlockRunner r(48000.0f);
    wave::Input* in = r.input(a);
    Detector first(&r.env), second(&r.env);
    setCurve(first, c);
    setCurve(second, c);
    first.setInput(in);
    second.setInput(in);
    second.link(&first);
    second.handsOnPartnerBlock = true;
    r.env.advanceFrame();
    // The frame is driven by hand to get at the block pointers: advance, give the input its
    // samples, pull the partner first, then the second.
    in->setReadPointer(a.data(), 256);
    wave::Block* made = first.pull(256);
    // Pointer equality: the samples are not duplicated, so the result is valid only as long as the
    // first detector's block is.
    EXPECT_EQ(second.pull(256), made);
    EXPECT_EQ(made, first.block());
    // Handing on counts as a copied block.
    EXPECT_EQ(second.copiedBlockCount(), 1);
    r.env.processBlock(256, 0);
}

TEST_F(DetectorTest, LinkedDetectorRunsItselfAfterItsPartnersReset)
{
    // A reset between the partner's run and this one leaves nothing to copy:
    // the partner's expander state is no longer the one its block left.
    const Curve c{1, false, false, -40, 3, 0, 0, 30, 6};
    const auto a = toInput(sweepDecibels(256), c.linear);
    BlockRunner r(48000.0f);
    wave::Input* in = r.input(a);
    Detector first(&r.env), second(&r.env);
    setCurve(first, c);
    setCurve(second, c);
    first.setInput(in);
    second.setInput(in);
    second.link(&first);
    // The round without a reset comes first and shows that the pair does copy; the second differs
    // only in the reset.
    for (bool resetBetween : {false, true}) {
        r.env.advanceFrame();
        in->setReadPointer(a.data(), 256);
        first.pull(256);
        if (resetBetween)
            first.reset();
        second.pull(256);
        r.env.processBlock(256, 0);
    }
    // One copy from the first round and none from the second. Zero would mean that linking had no
    // effect, two that the reset went unnoticed.
    EXPECT_EQ(second.copiedBlockCount(), 1);
}
