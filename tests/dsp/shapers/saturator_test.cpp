// The saturator and table clipper (tables, level of quiet signals, an
// independent evaluation, oversampling, knee signals, recovery from NaN),
// the knee oscillator, the noise source and the hard clipper.
#include "dsp/shapers/saturator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

namespace {

constexpr double pi = 3.14159265358979323846;
// The largest size equals the 256 that Graph gives its environment. With 7, most signals here end
// in a shorter block.
const int blockSizes[] = {1, 7, 256};
const float rates[] = {44100.0f, 48000.0f, 96000.0f};

// Amplitude decibels: 20 dB is a factor of 10, and -60 dB is 0.001.
double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

std::vector<float> sine(double frequency, double rate, double amplitude, int length)
{
    std::vector<float> s(static_cast<std::size_t>(length));
    // The phase is computed from i each time, so no rounding error builds up over long signals.
    for (int i = 0; i < length; ++i)
        s[std::size_t(i)] = float(amplitude * std::sin(2.0 * pi * frequency * i / rate));
    return s;
}

// Level of the samples from up to but not including to, which must not be an empty range. Ten
// times the log of the mean square equals twenty times the log of the RMS, so a full-scale sine
// reads about -3 dB and silence minus infinity.
double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return 10.0 * std::log10(sum / double(to - from));
}

// A root environment with one graph input.
struct Graph
{
    explicit Graph(float rate = 48000.0f) : env(256, true), in(&env) { env.setSampleRate(rate); }

    // Runs x through out in blocks; after(pos, count) sees each frame before it ends.
    std::vector<float> run(wave::Producer& out, const std::vector<float>& x, int blockSize,
                           const std::function<void(std::size_t, int)>& after = {})
    {
        std::vector<float> y(x.size());
        // The last block takes what is left: 2000 samples in blocks of 256 are seven full blocks
        // and one of 208. Nothing is reset at the start, so a second call on the same graph
        // continues with the state the first one left.
        for (std::size_t pos = 0; pos < x.size();) {
            const int count = int(std::min<std::size_t>(std::size_t(blockSize), x.size() - pos));
            // The order matters: open the frame, point the input at this block's samples, then
            // pull. Pulling first would render without the new input.
            env.advanceFrame();
            in.setReadPointer(x.data() + pos, count);
            const wave::Block* b = out.pull(count);
            // A constant block is read through its first value only.
            for (int i = 0; i < count; ++i)
                y[pos + std::size_t(i)] = b->isConstant() ? b->data()[0] : b->data()[i];
            // Called while the frame is still open, so the callback can pull other producers and
            // see the values that belong to this block.
            if (after)
                after(pos, count);
            env.processBlock(count, 0);
            pos += std::size_t(count);
        }
        return y;
    }

    // Members are built in this order and destroyed in reverse: the guard spans the whole life of
    // the environment, and the input, which takes the environment's address, comes after it.
    testsupport::MxcsrGuard guard;
    wave::Environment env;
    wave::Input in;
};

// --- Styles and tables ------------------------------------------------------------

TEST(Saturator, StyleFollowsTheCurveAndItsDriveOffset)
{
    Graph g;
    Saturator sat(&g.env);
    // Indexed by curve type, in dB. The loop below reads one entry for each transfer function, so
    // a new curve needs its entry here.
    const float offsets[] = {-3, 6, -8, 0, 0, 0, 0, -6, 0, 0, 0, -20, 0, 0};
    for (int type = 0; type < WaveShaper::transferFunctionCount; ++type) {
        SCOPED_TRACE(type);
        sat.transferFunction = WaveShaper::TransferFunction(type);
        const FunctionTableClipper::Style* s = sat.currentStyle();
        ASSERT_EQ(sat.tableClipper().style(), s);
        EXPECT_EQ(Saturator::driveOffset(type), offsets[type]);
        EXPECT_EQ(s->lo, offsets[type] - 36.0f);
        EXPECT_EQ(s->hi, offsets[type] + 36.0f);
        EXPECT_EQ(s->referenceLevel, -60.0f);
        EXPECT_EQ(s->outputTrim, 0.0f);
        EXPECT_EQ(s->kneeVariant, 0);
        EXPECT_EQ(s->shaper->type(), type);
        EXPECT_EQ(s->preScale.size, 256);
        EXPECT_EQ(s->preScale.values.size(), 257u);
        // Pre-gain at both ends of the drive.
        EXPECT_NEAR(s->preScale.lookup(0.0f), dbToGain(offsets[type] - 36.0), 1e-4 * dbToGain(offsets[type] - 36.0));
        EXPECT_NEAR(s->preScale.lookup(1.0f), dbToGain(offsets[type] + 36.0), 1e-4 * dbToGain(offsets[type] + 36.0));
        // Post-gain: 2a / (h - min(l, 0)) with a = -60 dB through the plain formula.
        for (int i : {0, 100, 255}) {
            // The 256 entries span the drive range evenly, with entry 0 at -36 dB and entry 255 at
            // +36 dB. Entry 100 lies at about -7.8 dB, before the curve's offset is added.
            const double t = i / 255.0;
            const double f = dbToGain(offsets[type] - 36.0 + 72.0 * t) * 0.001;
            const WaveShaper plain(1.0f, 1.0f, type);
            const double h = plain.shape(float(f), 0.0f), l = plain.shape(float(-f), 0.0f);
            // Half the distance between h and l is the curve's output for an input at -60 dB, and
            // the post-gain brings it back to that level. For a straight line it is 1 / pre. For a
            // rectifier l is positive and min makes it 0, which gives 2 / pre.
            const double post = 0.002 / (h - std::min(l, 0.0));
            EXPECT_NEAR(s->postScale.values[std::size_t(i)], post, 1e-4 * post) << i;
        }
    }
    // Type 0 at +36 dB drive: a pre-gain of 33 dB.
    sat.transferFunction = WaveShaper::ArcTan;
    EXPECT_NEAR(sat.currentStyle()->preScale.lookup(1.0f), dbToGain(33.0), 1e-3);
}

TEST(Saturator, RebuildingAStyleAllocatesNothing)
{
    Graph g;
    Saturator sat(&g.env, true);
    sat.setInput(&g.in);
    const std::vector<float> x = sine(440.0, 48000.0, 0.5, 1024);
    // Renders once before counting, so that memory taken on first use is not charged to the style
    // changes.
    g.run(sat, x, 256);
    testsupport::AllocationCounter allocations;
    for (int type = 0; type < WaveShaper::transferFunctionCount; ++type) {
        sat.transferFunction = WaveShaper::TransferFunction(type);
        // Runs past the upper limit of 10 as well: type 9 asks for 11.
        sat.hardness = 2.0f + float(type);
        sat.asymmetry = 0.5f;
        // The frames are written out because Graph::run creates its result vector, which would
        // itself count as an allocation.
        for (int pos = 0; pos < 1024; pos += 256) {
            g.env.advanceFrame();
            g.in.setReadPointer(x.data() + pos, 256);
            sat.pull(256);
            g.env.processBlock(256, 0);
        }
    }
    EXPECT_EQ(allocations.count(), 0u);
}

// Out-of-range values are pulled to the nearest limit instead of being refused, and the shaper in
// the style must receive the limited value. The last line pins the default curve.
TEST(Saturator, PropertiesAreLimited)
{
    Graph g;
    Saturator sat(&g.env);
    sat.asymmetry = 0.0f;
    sat.hardness = 50.0f;
    EXPECT_EQ(sat.asymmetry.get(), 0.1f);
    EXPECT_EQ(sat.hardness.get(), 10.0f);
    EXPECT_EQ(sat.currentStyle()->shaper->negativeFactor(), 0.1f);
    EXPECT_EQ(sat.currentStyle()->shaper->exponent(), 10.0f);
    EXPECT_EQ(sat.driveDb.parameter().minimum(), -36.0f);
    EXPECT_EQ(sat.driveDb.parameter().maximum(), 36.0f);
    EXPECT_EQ(sat.transferFunction.get(), WaveShaper::DivAbs);
}

// --- Signal ---------------------------------------------------------------------

TEST(Saturator, ZeroDriveWithoutCurveIsTheIdentity)
{
    // With a straight line the post-gain is the inverse of the pre-gain, so their product should
    // be 1. Drive 0 sits in the middle of the range, between table entries 127 and 128, and the
    // relative tolerance leaves room for that.
    for (float rate : rates) {
        for (int blockSize : blockSizes) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, blocks of " << blockSize);
            Graph g(rate);
            Saturator sat(&g.env);
            sat.setInput(&g.in);
            sat.transferFunction = WaveShaper::Linear;
            std::vector<float> x = sine(997.0, rate, 0.8, 2000);
            x[100] = 3.0f; // beyond any curve's knee
            const std::vector<float> y = g.run(sat, x, blockSize);
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR(y[i], x[i], 5e-4 * std::fabs(x[i]) + 1e-9) << i;
        }
    }
}

TEST(Saturator, QuietSignalKeepsItsLevelAtEveryDrive)
{
    // The amplitude is the -60 dB reference at which the post-gain is worked out, so pre-gain,
    // curve and post-gain should cancel. 4800 samples are exactly 100 periods, which makes the
    // level a clean -63 dB.
    const std::vector<float> x = sine(1000.0, 48000.0, 0.001, 4800);
    const double level = rmsDb(x, 0, x.size());
    // Every curve but the rectifier is odd or (tube, triode) linear near 0;
    // the rectifier's post-gain, averaged over both polarities, doubles a
    // quiet signal's level.
    for (int type = 0; type < WaveShaper::transferFunctionCount; ++type) {
        const double gain = type == WaveShaper::Rectify ? 20.0 * std::log10(2.0) : 0.0;
        // Includes both ends of the drive range, where the pre-gain is furthest from the curve's
        // offset.
        for (float drive : {-36.0f, -18.0f, 0.0f, 18.0f, 36.0f}) {
            Graph g;
            Saturator sat(&g.env);
            sat.setInput(&g.in);
            sat.transferFunction = WaveShaper::TransferFunction(type);
            sat.driveDb.setValue(drive, 0.0f);
            const std::vector<float> y = g.run(sat, x, 256);
            EXPECT_NEAR(rmsDb(y, 0, y.size()), level + gain, 0.1) << "type " << type << " drive " << drive;
        }
    }
}

TEST(Saturator, LoudSignalIsShapedMoreAsTheDriveRises)
{
    const std::vector<float> x = sine(1000.0, 48000.0, 1.0, 4800);
    // Starts above the 3 dB crest of a sine, so the first drive passes and each later one must
    // come out strictly lower than the one before.
    double lastCrest = 10.0;
    for (float drive : {-36.0f, -12.0f, 0.0f, 12.0f, 36.0f}) {
        Graph g;
        Saturator sat(&g.env);
        sat.setInput(&g.in);
        sat.transferFunction = WaveShaper::ArcTan;
        sat.driveDb.setValue(drive, 0.0f);
        const std::vector<float> y = g.run(sat, x, 256);
        const double peak = *std::max_element(y.begin(), y.end());
        // Peak over RMS in dB. It does not depend on the output level, so only the change of
        // waveform counts.
        const double crest = 20.0 * std::log10(peak) - rmsDb(y, 0, y.size());
        EXPECT_LT(crest, lastCrest) << drive;
        lastCrest = crest;
    }
    EXPECT_LT(lastCrest, 1.0); // nearly square at +36 dB (a sine has 3 dB)
}

// y = post(D) * S(pre(D) * x) from the gain formulas and the general curve.
TEST(Saturator, MovingDriveMatchesAnIndependentEvaluation)
{
    // Each case gives the curve type, hardness, asymmetry and whether the saturator is built with
    // a knee. The first three share the plain path; the last two add a knee with soft and hard
    // curves.
    const struct
    {
        int type;
        float p, b;
        bool knee;
    } cases[] = {{0, 1.0f, 1.0f, false}, {2, 2.0f, 0.5f, false}, {11, 1.0f, 1.0f, false},
                 {4, 1.0f, 1.0f, true},  {9, 0.5f, 0.8f, true}};
    for (const auto& c : cases) {
        for (int blockSize : blockSizes) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << ", blocks of " << blockSize);
            Graph g(44100.0f);
            Saturator sat(&g.env, c.knee);
            sat.setInput(&g.in);
            sat.transferFunction = WaveShaper::TransferFunction(c.type);
            sat.hardness = c.p;
            sat.asymmetry = c.b;
            // Set in every case, but the expectation uses 0.3 only where the saturator has a knee.
            // The others must ignore it.
            sat.knee.setValue(0.3f, 0.0f);
            const std::vector<float> x = sine(300.0, 44100.0, 0.7, 6000);
            g.run(sat, std::vector<float>(64, 0.0f), 64); // lets the drive ramp
            sat.driveDb.setValue(30.0f, 80.0f);
            const WaveShaper plain(c.p, c.b, c.type);
            const double o = Saturator::driveOffset(c.type);
            const double a = 0.001;
            double worst = 0.0;
            std::vector<float> expected(x.size());
            // The callback reads the very drive values the saturator used, as it runs before the
            // frame ends. Both gains are then recomputed for each sample without the tables: curve
            // 0 has an offset of -3 dB, so a drive of 30 dB gives a pre-gain of 27 dB, about 22.4.
            const std::vector<float> got = g.run(sat, x, blockSize, [&](std::size_t pos, int count) {
                const wave::Block* d = sat.driveDb.pull(count);
                for (int i = 0; i < count; ++i) {
                    const double db = d->isConstant() ? d->data()[0] : d->data()[i];
                    const double pre = dbToGain(db + o);
                    const double f = pre * a;
                    const double post =
                        2 * a / (plain.shape(float(f), 0.0f) - std::min<double>(plain.shape(float(-f), 0.0f), 0.0));
                    expected[pos + std::size_t(i)] =
                        float(post * plain.shape(float(pre * x[pos + std::size_t(i)]), c.knee ? 0.3f : 0.0f));
                }
            });
            // Errors are absolute for expected values up to 1 and relative above that.
            for (std::size_t i = 0; i < x.size(); ++i)
                worst = std::max(worst, std::fabs(double(got[i]) - expected[i]) / std::max(1.0, std::fabs(double(expected[i]))));
            EXPECT_LT(worst, 2e-3);
        }
    }
}

// --- Oversampling -----------------------------------------------------------------

TEST(Saturator, OversampledIdentityIsTheInputDelayedByTheConverterLatency)
{
    for (float rate : rates) {
        for (int factor : {2, 4}) {
            for (int blockSize : blockSizes) {
                SCOPED_TRACE(testing::Message() << rate << " Hz x" << factor << ", blocks of " << blockSize);
                Graph g(rate);
                sr::ConverterStyle style(&g.env);
                Saturator sat(&g.env);
                sat.setInput(&g.in);
                sat.setConverterStyle(&style);
                // The factor is set after the style is attached, so the saturator has to pick up
                // the change. The factor check after the run confirms that it did.
                style.setFactor(factor);
                sat.transferFunction = WaveShaper::Linear;
                const std::vector<float> x = sine(1000.0, rate, 0.5, 3000);
                const std::vector<float> y = g.run(sat, x, blockSize);
                EXPECT_EQ(sat.tableClipper().factor(), factor);
                const std::size_t latency = std::size_t(style.latency(factor));
                // Without a delay the comparison below would not show that the converters took
                // part.
                ASSERT_GT(latency, 0u);
                double err = 0.0;
                // Skips the first 1000 samples, where the converters' filters are still filling.
                // The start must also stay at or above the latency, or i - latency would wrap.
                for (std::size_t i = 1000; i < x.size(); ++i)
                    err = std::max(err, std::fabs(double(y[i]) - x[i - latency]));
                EXPECT_LT(err, 2e-3);
            }
        }
    }
}

TEST(Saturator, OversampledQuietSignalKeepsItsLevel)
{
    const std::vector<float> x = sine(1000.0, 48000.0, 0.001, 6000);
    for (int type : {0, 4, 8, 11}) {
        Graph g;
        sr::ConverterStyle style(&g.env);
        style.setFactor(4);
        Saturator sat(&g.env);
        sat.setInput(&g.in);
        sat.setConverterStyle(&style);
        sat.transferFunction = WaveShaper::TransferFunction(type);
        sat.driveDb.setValue(24.0f, 0.0f);
        // Input and output are measured over the same range, from sample 1000 on, to leave out the
        // converters' start. The drive of 24 dB must not show in the level, just as without
        // oversampling.
        const std::vector<float> y = g.run(sat, x, 256);
        EXPECT_NEAR(rmsDb(y, 1000, y.size()), rmsDb(x, 1000, x.size()), 0.1) << type;
    }
}

TEST(Saturator, OversamplingLowersAliasing)
{
    // A 9 kHz tone driven hard: its odd harmonics above 24 kHz fold back
    // unless the curve runs oversampled. Aliases land off the harmonic grid;
    // measure the energy at 48000 - 27000 = 21000 Hz (the folded 3rd harmonic).
    auto aliasDb = [](int factor) {
        Graph g;
        sr::ConverterStyle style(&g.env);
        style.setFactor(factor);
        Saturator sat(&g.env);
        sat.setInput(&g.in);
        // At factor 1 no converter style is attached, so the curve runs directly at the graph's
        // rate.
        if (factor > 1)
            sat.setConverterStyle(&style);
        sat.transferFunction = WaveShaper::PolynomeOrder3;
        sat.driveDb.setValue(20.0f, 0.0f);
        const std::vector<float> x = sine(9000.0, 48000.0, 0.5, 9600);
        const std::vector<float> y = g.run(sat, x, 256);
        double re = 0.0, im = 0.0;
        // Correlates the second half with a 21 kHz sine and cosine. In 4800 samples that tone
        // makes 2100 whole cycles and the 9 kHz fundamental 900, so the fundamental cancels out of
        // the sums.
        for (std::size_t i = 4800; i < y.size(); ++i) {
            const double w = 2.0 * pi * 21000.0 * double(i) / 48000.0;
            re += y[i] * std::cos(w);
            im += y[i] * std::sin(w);
        }
        // Dividing by the sample count makes a tone of amplitude A read A / 2. The added 1e-12
        // keeps the logarithm finite, with a floor of -240 dB.
        return 20.0 * std::log10(std::hypot(re, im) / 4800.0 + 1e-12);
    };
    // The first check makes sure there is an alias to remove; otherwise the 20 dB improvement
    // would mean little.
    const double plain = aliasDb(1), oversampled = aliasDb(4);
    EXPECT_GT(plain, -60.0);
    EXPECT_LT(oversampled, plain - 20.0);
}

TEST(Saturator, NaNInputDoesNotPoisonTheState)
{
    for (int factor : {1, 4}) {
        for (bool knee : {false, true}) {
            SCOPED_TRACE(testing::Message() << "x" << factor << (knee ? " knee" : ""));
            const std::vector<float> tone = sine(440.0, 48000.0, 0.5, 4096);
            // Each call builds its own graph and saturator. The 256 samples of the given value and
            // the tone then go through the same instance, so the two renders differ only in the
            // state the first block leaves behind.
            auto render = [&](float first) {
                Graph g;
                sr::ConverterStyle style(&g.env);
                style.setFactor(factor);
                Saturator sat(&g.env, knee);
                sat.setInput(&g.in);
                sat.setConverterStyle(&style);
                sat.transferFunction = WaveShaper::TanHyperbolic;
                sat.knee.setValue(0.4f, 0.0f);
                g.run(sat, std::vector<float>(256, first), 256);
                return g.run(sat, tone, 256);
            };
            const std::vector<float> poisoned = render(std::nanf(""));
            const std::vector<float> clean = render(0.0f);
            if (factor > 1 && !knee) {
                EXPECT_TRUE(std::isnan(poisoned[0])); // the converters' history held the NaN
            }
            // Four blocks are allowed for the bad values to leave the filters. From there on the
            // samples must be equal, not just close, so not even a decaying remainder is accepted.
            for (std::size_t i = 1024; i < tone.size(); ++i)
                ASSERT_EQ(poisoned[i], clean[i]) << i;
        }
    }
}

// --- Clipper with its own knee oscillator ----------------------------------------------

TEST(FunctionTableClipper, KneeMap)
{
    const float v[] = {0.0f, 4.0f, -4.0f, 100.0f, 2.0f, std::nanf("")};
    float k[6];
    FunctionTableClipper::kneeMap(v, 2.0f, k, 6);
    // With amount 2 the middle value is 2 * 0.5 = 1 and the ends are 2 * (0.5 -+ 0.49), that is
    // 0.02 and 1.98. An input of 100 stops at the same end as 4, an input of 2 gives 0.265, and
    // NaN counts as 0.
    const float expected[] = {1.0f, 0.02f, 1.98f, 0.02f, 2.0f * (0.5f - 0.49f * 0.75f), 1.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(k[i], expected[i], 1e-6f) << i;
    // A tiny amount must give exact zeros, for the NaN entry too.
    FunctionTableClipper::kneeMap(v, 1e-8f, k, 6);
    for (float x : k)
        EXPECT_EQ(x, 0.0f);
}

struct ClipperRig
{
    explicit ClipperRig(float rate) : g(rate), clipper(&g.env)
    {
        style.lo = -36.0f;
        style.hi = 36.0f;
        style.kneeVariant = 1;
        style.shaper.make(WaveShaper::TanHyperbolic, 1.0f, 1.0f, true);
        // Range and shaper are filled in first, because the gain tables are computed from them.
        style.buildTables();
        clipper.setInput(&g.in);
        clipper.setStyle(&style);
        // Drive is a position between lo and hi here, so 0.5 means 0 dB.
        clipper.drive.setValue(0.5f, 0.0f);
    }

    // The clipper is declared last and so destroyed first, while the style it points to and the
    // graph's environment still exist.
    Graph g;
    FunctionTableClipper::Style style;
    FunctionTableClipper clipper;
};

TEST(FunctionTableClipper, OwnOscillatorFeedsTheMappedKnee)
{
    for (float rate : rates) {
        for (int blockSize : blockSizes) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, blocks of " << blockSize);
            ClipperRig rig(rate);
            ASSERT_NE(rig.clipper.kneeOscillator(), nullptr);
            // The oscillator delivers its raw level and the clipper applies the knee mapping
            // itself; with both mapping, the knee would be mapped twice.
            EXPECT_FALSE(rig.clipper.kneeOscillator()->mapToKnee.get());
            const std::vector<float> x = sine(1000.0, rate, 0.9, 3000);
            const std::vector<float> withKnee = rig.g.run(rig.clipper, x, blockSize);
            for (float y : withKnee)
                ASSERT_TRUE(std::isfinite(y));

            // With kneeAmount 0 every knee is 0: the plain tanh curve.
            ClipperRig flat(rate);
            flat.clipper.kneeAmount = 0.0f;
            const std::vector<float> y = flat.g.run(flat.clipper, x, blockSize);
            const WaveShaper tanhShape(1.0f, 1.0f, 4);
            // Reads both gains from the rig's own tables, so that only the curve and the missing
            // knee are compared here.
            const float pre = flat.style.preScale.lookup(0.5f), post = flat.style.postScale.lookup(0.5f);
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR(y[i], post * tanhShape.shape(pre * x[i], 0.0f), 1e-5) << i;
            // A knee lets more of the peaks through linearly.
            double loud = 0.0, flatLoud = 0.0;
            // Compares positive peaks only after 1000 samples, once the oscillator's filters have
            // had time to settle.
            for (std::size_t i = 1000; i < x.size(); ++i) {
                loud = std::max(loud, double(withKnee[i]));
                flatLoud = std::max(flatLoud, double(y[i]));
            }
            EXPECT_GT(loud, flatLoud);
        }
    }
}

TEST(LinearLevelOscillator, ZeroAmountGivesTheZeroBlock)
{
    Graph g;
    WaveShaper::LinearLevelOscillator osc(&g.env);
    osc.setInput(&g.in);
    osc.amount = 0.0f;
    g.env.advanceFrame();
    const std::vector<float> x(64, 0.5f);
    g.in.setReadPointer(x.data(), 64);
    // Compares addresses, not samples: a zero amount must hand out the environment's shared zero
    // block. The frame is driven by hand because Graph::run returns only copied values.
    EXPECT_EQ(osc.pull(64), g.env.zeroBlock());
    g.env.processBlock(64, 0);
}

TEST(LinearLevelOscillator, BandLimitsTheLevel)
{
    // First-order high-pass at 70 Hz and low-pass at 5 kHz (bilinear, prewarped).
    auto expectedGain = [](double f, double rate) {
        // The tangents are the prewarped frequencies, so each factor has its exact -3 dB point at
        // 70 Hz and 5 kHz at every rate. At 48 kHz a 1 kHz tone passes with about 0.98, while 20
        // Hz keeps only about 0.27.
        const double wf = std::tan(pi * f / rate);
        const double wh = std::tan(pi * 70.0 / rate), wl = std::tan(pi * 5000.0 / rate);
        return (wf / std::hypot(wf, wh)) * (wl / std::hypot(wf, wl));
    };
    for (float rate : rates) {
        for (double f : {20.0, 1000.0, 12000.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, tone " << f);
            Graph g(rate);
            WaveShaper::LinearLevelOscillator osc(&g.env);
            osc.setInput(&g.in);
            osc.mapToKnee = false;
            osc.gain.setValue(0.5f, 0.0f);
            const std::vector<float> x = sine(f, rate, 0.8, int(rate)); // one second
            const std::vector<float> y = g.run(osc, x, 256);
            // Measured over the second half second, after the high-pass has settled. Even the 20
            // Hz tone completes ten whole cycles there.
            const double gain = std::pow(10.0, (rmsDb(y, y.size() / 2, y.size()) - rmsDb(x, x.size() / 2, x.size())) / 20.0);
            EXPECT_NEAR(gain, 0.5 * expectedGain(f, rate), 0.01);
        }
    }
    // Mapped: a knee between 0.01 and 0.99 of the amount; the input is limited to +-2.
    Graph g;
    WaveShaper::LinearLevelOscillator osc(&g.env);
    osc.setInput(&g.in);
    // A gain this large pushes the level far past the limit, so the output is driven to both ends
    // of the knee range. The bounds are 0.5 - 0.49 and 0.5 + 0.49.
    osc.gain.setValue(1000.0f, 0.0f);
    const std::vector<float> y = g.run(osc, sine(1000.0, 48000.0, 1.0, 4800), 256);
    for (float k : y) {
        ASSERT_GE(k, 0.01f - 1e-6f);
        ASSERT_LE(k, 0.99f + 1e-6f);
    }
}

// --- Noise and hard clipper ----------------------------------------------------------

TEST(NoiseSource, TriangularNoiseFromItsSeed)
{
    Graph g;
    NoiseSource noise(&g.env);
    EXPECT_GE(noise.state(), 1u);
    EXPECT_LE(noise.state(), 1u << 24);
    noise.setState(12345u);
    noise.amplitude.setValue(0.5f, 0.0f);
    const int n = 48000;
    // The vector only sets the length, as the noise source has no input connected. 48000 is not a
    // multiple of 7, so a last block of one sample is rendered too.
    const std::vector<float> y = g.run(noise, std::vector<float>(std::size_t(n)), 7);
    // The generator written out.
    std::uint32_t s = 12345u;
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < n; ++i) {
        // Each output sample takes two steps of the generator, which relies on 32-bit unsigned
        // wrap-around. The low 31 bits of each step become a uniform value from -0.5 to just under
        // 0.5, and the sum of two such values is triangular.
        const std::uint32_t s1 = s * 1103515245u + 12345u, s2 = s1 * 1103515245u + 12345u;
        const double u1 = double(s1 & 0x7FFFFFFFu) / 2147483648.0 - 0.5;
        const double u2 = double(s2 & 0x7FFFFFFFu) / 2147483648.0 - 0.5;
        ASSERT_NEAR(y[std::size_t(i)], (u1 + u2) * 0.5, 1e-6) << i;
        s = s2;
        sum += y[std::size_t(i)];
        squares += double(y[std::size_t(i)]) * y[std::size_t(i)];
    }
    // An exact match shows that the source takes two steps for each rendered sample and none extra
    // at block ends.
    EXPECT_EQ(noise.state(), s);
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    // Each uniform value has variance 1/12, so the sum has 1/6, and the amplitude of 0.5 scales
    // that by 0.25 to about 0.0417.
    EXPECT_NEAR(squares / n, 0.25 / 6.0, 0.002); // triangular on -0.5 .. 0.5
    const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
    EXPECT_GE(*lo, -0.5f);
    EXPECT_LE(*hi, 0.5f);
}

TEST(NoiseSource, SilentAtZeroAmplitudeAndRepeatableFromASeed)
{
    Graph g;
    NoiseSource a(&g.env), b(&g.env);
    // The amplitude is left at its default, which must mean silence.
    const std::vector<float> silence = g.run(a, std::vector<float>(300), 256);
    for (float v : silence)
        ASSERT_EQ(v, 0.0f);
    // Both states are set after the silent run, since only a has rendered so far and its state may
    // have moved on.
    a.setState(777u);
    b.setState(777u);
    a.amplitude.setValue(1.0f, 0.0f);
    b.amplitude.setValue(1.0f, 0.0f);
    const std::vector<float> ya = g.run(a, std::vector<float>(300), 256);
    // The sequence must not depend on how it is cut: one run uses blocks of 256, the other single
    // samples, and the results must be equal bit for bit in value.
    const std::vector<float> yb = g.run(b, std::vector<float>(300), 1);
    EXPECT_EQ(ya, yb);
    // Two sources seeded by the process-wide generator differ.
    NoiseSource c(&g.env), d(&g.env);
    EXPECT_NE(c.state(), d.state());
}

TEST(HardClipper, LimitsToTheThreshold)
{
    Graph g;
    HardClipper clipper(&g.env);
    clipper.setInput(&g.in);
    clipper.threshold = 0.5f;
    // Covers both sides of the limit, values exactly on it, which must pass unchanged, and a NaN,
    // which must come out as 0.
    const std::vector<float> x = {0.7f, -0.9f, 0.3f, -0.5f, std::nanf(""), 0.5f, -0.2f};
    // The same clipper serves all block sizes, so nothing from one run, the NaN included, may
    // carry over into the next.
    for (int blockSize : blockSizes) {
        const std::vector<float> y = g.run(clipper, x, blockSize);
        EXPECT_EQ(y, (std::vector<float>{0.5f, -0.5f, 0.3f, -0.5f, 0.0f, 0.5f, -0.2f}));
    }
}

} // namespace
