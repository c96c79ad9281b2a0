// Attack/release smoothers: jumps, the one-pole law, shaped times, release
// towards a steady state, the linked pair, the settled shortcut, and the
// slew-rate limiter, checked against independent computations at several
// rates and block sizes.
#include "engine/blocks/capacitor.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using testsupport::BlockRunner;

// Makes the times used here tenfold times: exp(-ln10 / n) applied n times leaves a tenth of the
// distance, so a time of n samples covers 90 % of a step.
constexpr double ln10 = 2.302585092994046;

// Gives a capacitor a chosen value to start from, and to release to when its behaviour is
// releaseToSteadyState. Tests hand over its address, so it has to live as long as the capacitor is
// being pulled.
struct FixedSteadyState : SteadyStateSource
{
    explicit FixedSteadyState(float v) : value(v) {}
    float steadyStateValue() const override { return value; }
    float value;
};

// One set of smoother settings, shared by setShape and ReferenceCapacitor so both sides of a
// comparison get the same numbers. The tests fill it by position, so a field inserted in the
// middle would silently shift the later values. Amounts of 1 with curves of 0 leave the times
// unshaped.
struct Shape
{
    double attack = 0.005, attackAmount = 1, attackCurve = 0;
    double release = 0.1, releaseAmount = 1, releaseCurve = 0;
    bool autoRelease = false;
    double autoReleaseTime = 1;
    bool toSteady = false;
    double steady = 0;
};

// The smoother written out in double precision with exact exponentials.
class ReferenceCapacitor
{
public:
    // The state starts at the steady value even when toSteady is false, as a capacitor with a
    // steady-state source does. With the default of 0 it starts from silence.
    ReferenceCapacitor(const Shape& s, double fs) : s(s), fs(fs), y(s.steady) {}

    // Share of the remaining distance covered per sample. A count of zero, or a negative one
    // produced by the shaping, gives 1, a jump, and keeps the division away from zero. For 480
    // samples it is 1 - exp(-0.004797), about 0.00479.
    static double coefficient(double samples) { return samples <= 1.1920929e-7 ? 1.0 : 1.0 - std::exp(-ln10 / samples); }

    // Advances the state by one sample and returns it unrounded. The distance to the input picks
    // attack or release, the time is then shaped by that distance, and the coefficient for the
    // shaped time scales the step.
    double operator()(double x)
    {
        double l = x - y;
        // An input equal to the state counts as attack; the distance is then 0, so the state
        // doesn't move whatever the time is.
        if (l > -1.1920928955078125e-07) {
            double n = s.attack;
            // p is a time proportional to the distance and equals n at a distance of 10. The
            // amount blends between the two: with l = 5, n = 0.003 and amount 0.4, p is 0.0015 and
            // the result 0.0015 + 0.0015 * 0.4 = 0.0021. Amount 1 gives n back, amount 0 gives p.
            const double p = 0.1 * l * n;
            n = p + (n - p) * s.attackAmount;
            // The curve lengthens the time close to the target and fades with distance: a curve of
            // 0.02 adds the full 0.02 s at l = 0 but only about 0.0027 s at l = 2, and nothing
            // from 10 upwards.
            if (l < 10)
                n += std::exp(std::max(-l, -25.0)) * s.attackCurve;
            y += l * coefficient(n * fs);
        } else {
            // Auto release replaces the set time by one that shrinks as the state grows: with
            // autoReleaseTime 0.4 a state of 9 gives 0.4 / (3 + 1) = 0.1 s, a state of 0 the full
            // 0.4 s. The max keeps a negative state out of the square root, which would return
            // NaN.
            double n = s.autoRelease ? s.autoReleaseTime / (std::sqrt(std::max(y, 0.0)) + 1) : s.release;
            // The input has already chosen the release branch; from here on the distance that
            // shapes the time and sets the step is the one to the steady value.
            if (s.toSteady)
                l = s.steady - y;
            const double p = -0.1 * l * n;
            n = p + (n - p) * s.releaseAmount;
            if (l > -10)
                n += std::exp(std::max(l, -25.0)) * s.releaseCurve;
            double step = l * coefficient(n * fs);
            // Stops the fall at the input when that lies above the steady value. With y = 5.01, x
            // = 5, steady 4 and a coefficient of 0.0119, the plain step would land near 4.998, so
            // it is cut to -0.01.
            if (s.toSteady && y + step < x)
                step = x - y;
            y += step;
        }
        return y;
    }

private:
    Shape s;
    double fs;
    double y;
};

// Copies everything but Shape::steady. A test that uses a steady value has to set
// steadyStateSource itself, or the capacitor and the reference start from different states.
void setShape(Capacitor& c, const Shape& s)
{
    // Unbounded ranges, as the styles use them.
    for (FloatParameterBus* bus : {&c.attackTime, &c.attackLevelAmount, &c.attackCurve, &c.releaseTime,
                                   &c.releaseLevelAmount, &c.releaseCurve})
        bus->setSmoothedValueRange(-100.0f, 100.0f);
    c.attackTime.setValue(float(s.attack), 0);
    c.attackLevelAmount.setValue(float(s.attackAmount), 0);
    c.attackCurve.setValue(float(s.attackCurve), 0);
    c.releaseTime.setValue(float(s.release), 0);
    c.releaseLevelAmount.setValue(float(s.releaseAmount), 0);
    c.releaseCurve.setValue(float(s.releaseCurve), 0);
    c.autoRelease = s.autoRelease;
    c.autoReleaseTime = float(s.autoReleaseTime);
    c.releaseBehavior = s.toSteady ? Capacitor::releaseToSteadyState : Capacitor::releaseToInput;
}

// A gain-reduction-like envelope in dB: bursts of 0 .. 20 dB with held stretches.
std::vector<float> envelope(std::size_t n, std::uint32_t seed = 9)
{
    const auto wobble = testsupport::noise(n, 1.0f, seed);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Four stretches of 300 samples repeat every 1200; sample 450, for example, lies in phase
        // 1 with a base of 18. The cut at 0 turns the negative wobble of phase 0 into runs of
        // exact zeros, and the jumps between phases exercise distances beyond 10, where the curve
        // terms drop out.
        const std::size_t phase = (i / 300) % 4;
        const double base = phase == 0 ? 0.0 : (phase == 1 ? 18.0 : (phase == 2 ? 6.0 : 0.5));
        v[i] = float(std::max(0.0, base + 2.0 * wobble[i]));
    }
    return v;
}

// Runs a fresh reference over the whole input. It knows nothing of blocks, so one result per shape
// and rate serves every block size.
std::vector<double> referenceRun(const Shape& s, double fs, const std::vector<float>& x)
{
    ReferenceCapacitor r(s, fs);
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = r(x[i]);
    return y;
}

// Largest absolute error over the samples of y; want must be at least as long. An empty y gives 0.
double worstDifference(const std::vector<float>& y, const std::vector<double>& want)
{
    double worst = 0;
    for (std::size_t i = 0; i < y.size(); ++i)
        worst = std::max(worst, std::fabs(y[i] - want[i]));
    return worst;
}

// GoogleTest builds a new fixture for each test, so the guard is in place before the body creates
// any capacitor and goes only after the body has ended.
class CapacitorTest : public ::testing::Test
{
    testsupport::MxcsrGuard guard;
};

} // namespace

TEST_F(CapacitorTest, ZeroTimesJump)
{
    // Attack 0 follows every rise at once; release 0 every fall.
    const std::vector<float> up = {0, 5, 4, 8, 7, 12, 11, 15};
    // Each even sample falls below the output and each odd one rises above it. That holds for the
    // first sample only because the state starts at 20: from 0, the 18 would be a rise and would
    // take the slow attack.
    const std::vector<float> down = {18, 19, 15, 16, 10, 11, 5, 6};
    BlockRunner r(48000.0f);
    Capacitor rising(&r.env, &sharedExpTable());
    Capacitor falling(&r.env, &sharedExpTable());
    FixedSteadyState high(20.0f);
    falling.steadyStateSource = &high; // starts at 20
    setShape(rising, Shape{0.0, 1, 0, 0.5, 1, 0});
    setShape(falling, Shape{0.5, 1, 0, 0.0, 1, 0});
    rising.setInput(r.input(up));
    falling.setInput(r.input(down));
    // Blocks of 3 split the eight samples as 3, 3 and 2, so jumps also fall on block edges.
    const auto y = r.run({&rising, &falling}, up.size(), 3);
    for (std::size_t i = 1; i + 1 < up.size(); i += 2) {
        EXPECT_EQ(y[0][i], up[i]) << i;
        EXPECT_GT(y[0][i + 1], up[i + 1]) << i; // the dips are released slowly
    }
    for (std::size_t i = 0; i + 1 < down.size(); i += 2) {
        EXPECT_EQ(y[1][i], down[i]) << i;
        EXPECT_LT(y[1][i + 1], down[i + 1]) << i;
    }
}

TEST_F(CapacitorTest, PlainSmootherFollowsTheOnePoleLaw)
{
    const std::size_t n = 4000;
    const auto x = envelope(n);
    const Shape shape{0.002, 1, 0, 0.05, 1, 0};
    for (float rate : testsupport::testSampleRates) {
        const auto want = referenceRun(shape, rate, x);
        // The second pass feeds the same times through connected inputs instead of set values; the
        // same law has to come out.
        for (bool varying : {false, true}) {
            for (int block : testsupport::testBlockSizes) {
                BlockRunner r(rate);
                Capacitor c(&r.env, &sharedExpTable());
                setShape(c, shape);
                c.setInput(r.input(x));
                if (varying) {
                    c.attackTime.connect(r.input(std::vector<float>(n, float(shape.attack))));
                    c.releaseTime.connect(r.input(std::vector<float>(n, float(shape.release))));
                }
                const auto y = r.run(c, n, block);
                EXPECT_LT(worstDifference(y, want), 2e-4) << rate << " " << block << " " << varying;
                if (!varying) {
                    // With fixed times attackKey holds the attack time in samples, computed in
                    // float: 0.002 s at 48000 Hz gives 96. The comparison is exact, so the test
                    // has to form the product in float too.
                    EXPECT_EQ(c.attackKey, float(shape.attack) * rate);
                }
            }
        }
    }
    // 90 % of a step in the attack time.
    BlockRunner r(48000.0f);
    // 0.01 s at 48000 Hz is 480 samples, so output 479 is the result of the 480th step and a tenth
    // of the unit step remains.
    Capacitor c(&r.env, &sharedExpTable());
    setShape(c, Shape{0.01, 1, 0, 0.1, 1, 0});
    c.setInput(r.input(std::vector<float>(480, 1.0f)));
    EXPECT_NEAR(r.run(c, 480, 64)[479], 0.9, 1e-3);
}

TEST_F(CapacitorTest, PlainSmootherStepsExactlyByItsCoefficients)
{
    // Rises take the attack coefficient, everything else the release one; a
    // coefficient of 1 takes the input itself. Exact, in double, per sample.
    const std::size_t n = 700;
    // Sample 0 stays at 0 because the loop below starts at 1. The capacitor therefore still has a
    // state of exactly 0 after it, and the check can start its own state at 0 from sample 1.
    std::vector<float> x(n);
    const auto wobble = testsupport::noise(n, 1.0f, 5);
    for (std::size_t i = 1; i < n; ++i)
        x[i] = (i / 50) % 2 ? wobble[i] : 0.25f * wobble[i] + 0.5f;
    for (const Shape& shape : {Shape{0.002, 1, 0, 0.05, 1, 0}, Shape{0.0, 1, 0, 0.05, 1, 0},
                               Shape{0.002, 1, 0, 0.0, 1, 0}, Shape{0.0, 1, 0, 0.0, 1, 0}}) {
        for (int block : testsupport::testBlockSizes) {
            BlockRunner r(44100.0f);
            Capacitor c(&r.env, &sharedExpTable());
            setShape(c, shape);
            c.setInput(r.input(x));
            const auto y = r.run(c, n, block);
            ASSERT_EQ(y[0], 0.0f);
            // Taking the coefficients from the capacitor separates the recurrence from the way
            // they are computed, which allows exact comparison. They are read after the run, once
            // processing has set them up.
            const double ka = c.attackCoefficient, kr = c.releaseCoefficient;
            EXPECT_EQ(ka == 1.0, shape.attack == 0.0);
            EXPECT_EQ(kr == 1.0, shape.release == 0.0);
            double state = 0.0;
            for (std::size_t i = 1; i < n; ++i) {
                const double in = x[i], d = in - state;
                const double k = d > 0.0 ? ka : kr;
                // The jump assigns the input instead of adding the whole distance, because state +
                // (in - state) can round to a neighbour of in. The state stays in double and is
                // rounded only for the comparison; rounding it each sample would change later
                // outputs.
                state = k == 1.0 ? in : state + k * d;
                ASSERT_EQ(y[i], float(state)) << "attack " << shape.attack << " release " << shape.release
                                              << " block " << block << " sample " << i;
            }
        }
    }
}

TEST_F(CapacitorTest, ShapedTimesFollowTheReference)
{
    const std::size_t n = 5000;
    const auto x = envelope(n, 3);
    // In order: attack amount alone, both curves, amounts with curves, auto release, release to a
    // steady value, and all of them together. A failure in one row points at the term that row
    // adds.
    const Shape shapes[] = {
        {0.003, 0.4, 0, 0.08, 1, 0},
        {0.003, 1, 0.02, 0.08, 1, 0.3},
        {0.001, 0.2, 0.01, 0.2, 0.5, 0.1},
        {0.002, 1, 0, 0.08, 1, 0, true, 0.4},
        {0.002, 1, 0, 0.05, 1, 0, false, 1, true, 3.0},
        {0.002, 0.7, 0.01, 0.05, 0.6, 0.05, true, 0.5, true, 1.0},
    };
    for (const Shape& s : shapes) {
        for (float rate : testsupport::testSampleRates) {
            const auto want = referenceRun(s, rate, x);
            for (int block : testsupport::testBlockSizes) {
                BlockRunner r(rate);
                Capacitor c(&r.env, &sharedExpTable());
                FixedSteadyState steady(float(s.steady));
                c.steadyStateSource = &steady;
                setShape(c, s);
                c.setInput(r.input(x));
                const auto y = r.run(c, n, block);
                // The capacitor works with an exponential table and the reference with std::exp,
                // so the shaped times are compared within a tolerance, not bit for bit.
                EXPECT_LT(worstDifference(y, want), 1e-3)
                    << "amount " << s.attackAmount << " auto " << s.autoRelease << " steady " << s.toSteady
                    << " rate " << rate << " block " << block;
            }
        }
    }
}

TEST_F(CapacitorTest, ReleaseTowardsTheSteadyStateNeverFallsBelowTheInput)
{
    // Input falls far below the steady value 4 and comes back.
    std::vector<float> x(3000, 0.0f);
    // Release takes 192 samples per tenfold fall, so the 1000 samples at input 1 are about five
    // decades, enough to bring the distance of 11 from 15 to 4 below 1e-3. After the 9, the input
    // of 5 stops the fall before the steady value is reached.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = i < 500 ? 15.0f : (i < 1500 ? 1.0f : (i < 2000 ? 9.0f : 5.0f));
    BlockRunner r(48000.0f);
    Capacitor c(&r.env, &sharedExpTable());
    FixedSteadyState steady(4.0f);
    c.steadyStateSource = &steady;
    setShape(c, Shape{0.001, 1, 0, 0.004, 1, 0, false, 1, true, 4.0});
    c.setInput(r.input(x));
    const auto y = r.run(c, x.size(), 64);
    // Where it releases (it was above the input) it stays at or above the input.
    for (std::size_t i = 1; i < x.size(); ++i) {
        // Picks out the releasing samples by the previous output. While attacking, the output lies
        // below the input by design, so the bound doesn't apply there.
        if (y[i - 1] >= x[i]) {
            EXPECT_GE(y[i], x[i]) << i;
        }
    }
    EXPECT_NEAR(y[1499], 4.0f, 1e-3); // rests at the steady value, not at the input
    EXPECT_NEAR(y[2999], 5.0f, 1e-3); // held up by an input above it
}

TEST_F(CapacitorTest, LinkedPairComputesWhatTwoSingleCapacitorsCompute)
{
    const std::size_t n = 4000;
    const auto x0 = envelope(n, 5);
    const auto x1 = envelope(n, 6);
    // Times and curves differ between the sides, but the level amounts match: 0.5 for attack and
    // 0.7 for release. Partners with different amounts are computed separately, and this test
    // would then no longer cover the linked form.
    Shape left{0.003, 0.5, 0.02, 0.08, 0.7, 0.1};
    Shape right{0.001, 0.5, 0.0, 0.15, 0.7, 0.3};
    for (float rate : testsupport::testSampleRates) {
        for (int block : testsupport::testBlockSizes) {
            BlockRunner r(rate);
            Capacitor a(&r.env, &sharedExpTable()), b(&r.env, &sharedExpTable());
            Capacitor lone0(&r.env, &sharedExpTable()), lone1(&r.env, &sharedExpTable());
            setShape(a, left);
            setShape(lone0, left);
            setShape(b, right);
            setShape(lone1, right);
            a.partner = &b;
            b.partner = &a;
            wave::Input* in0 = r.input(x0);
            wave::Input* in1 = r.input(x1);
            a.setInput(in0);
            lone0.setInput(in0);
            b.setInput(in1);
            lone1.setInput(in1);
            const auto y = r.run({&a, &b, &lone0, &lone1}, n, block);
            // Pulling one side computes the other.
            r.env.advanceFrame();
            // The run above pulled all four capacitors in its frames. Only in a new frame, with a
            // alone pulled, does a current lastFrame on b show that a computed it.
            a.pull(block);
            EXPECT_EQ(b.lastFrame(), r.env.frame());
            EXPECT_LT(testsupport::maxAbsDifference(y[0], y[2]), 1e-3) << rate << " " << block;
            EXPECT_LT(testsupport::maxAbsDifference(y[1], y[3]), 1e-3) << rate << " " << block;
        }
    }
}

TEST_F(CapacitorTest, PartnersWithDifferentLevelAmountsRunAlone)
{
    BlockRunner r(48000.0f);
    Capacitor a(&r.env, &sharedExpTable()), b(&r.env, &sharedExpTable());
    setShape(a, Shape{0.003, 0.5, 0, 0.08, 1, 0});
    // Only the attack amount differs, 0.6 against 0.5, and that is enough to keep the pair from
    // running linked: pulling a leaves b's last frame behind.
    setShape(b, Shape{0.003, 0.6, 0, 0.08, 1, 0});
    a.partner = &b;
    b.partner = &a;
    a.setInput(r.input(envelope(64)));
    b.setInput(r.input(envelope(64, 2)));
    r.env.advanceFrame();
    a.pull(64);
    EXPECT_NE(b.lastFrame(), r.env.frame());
}

TEST_F(CapacitorTest, SettledCapacitorHandsOnItsInput)
{
    BlockRunner r(48000.0f);
    Capacitor c(&r.env, &sharedExpTable());
    FixedSteadyState steady(0.0f);
    c.steadyStateSource = &steady;
    wave::Input* in = r.input(std::vector<float>(64, 0.0f));
    c.setInput(in);
    r.env.advanceFrame();
    wave::Block* out = c.pull(64);
    // The state already equals the constant input, so pull returns the input's own block. The
    // pointers are compared, since equal samples alone would also fit a copy.
    EXPECT_EQ(out, in->block());
    EXPECT_TRUE(c.isIdle());
}

TEST_F(CapacitorTest, StartsFromTheSteadyValueAfterReset)
{
    BlockRunner r(48000.0f);
    Capacitor c(&r.env, &sharedExpTable());
    FixedSteadyState steady(6.0f);
    c.steadyStateSource = &steady;
    std::vector<float> x(512, 6.0f);
    // The input rests on the steady value for exactly one block of 64 and then drops to 0, so the
    // two callbacks see one settled block and one moving away from it.
    std::fill(x.begin() + 64, x.end(), 0.0f);
    c.setInput(r.input(x));
    EXPECT_TRUE(c.isIdle());
    std::vector<bool> idle;
    const auto y = r.run({&c}, 128, 64, {}, [&](std::size_t, int) { idle.push_back(c.isIdle()); })[0];
    EXPECT_EQ(y[0], 6.0f);
    EXPECT_EQ(c.initialState, 6.0f);
    // Resting at the steady value it is idle; pushed away it is busy.
    EXPECT_TRUE(idle[0]);
    EXPECT_FALSE(idle[1]);
    // A reset starts from the steady value again.
    r.env.resetProducers(wave::resetAll);
    EXPECT_TRUE(c.needsInit);
    EXPECT_TRUE(c.isIdle());
}

TEST_F(CapacitorTest, RecoversFromNaNInput)
{
    std::vector<float> x(256, 3.0f);
    // The NaNs straddle the edge between the first two blocks of 64. In a recursive smoother one
    // NaN in the state would spoil every later output, so the state has to be restored; outputs
    // are checked from sample 128, the start of the third block.
    for (std::size_t i = 60; i < 70; ++i)
        x[i] = NAN;
    for (const Shape& s : {Shape{}, Shape{0.003, 0.4, 0.1, 0.08, 0.5, 0.2}}) {
        BlockRunner r(48000.0f);
        Capacitor c(&r.env, &sharedExpTable());
        setShape(c, s);
        c.setInput(r.input(x));
        const auto y = r.run(c, x.size(), 64);
        for (std::size_t i = 128; i < x.size(); ++i)
            ASSERT_TRUE(std::isfinite(y[i])) << i;
    }
}

TEST_F(CapacitorTest, ProcessingAllocatesNothing)
{
    BlockRunner r(48000.0f);
    Capacitor a(&r.env, &sharedExpTable()), b(&r.env, &sharedExpTable());
    setShape(a, Shape{0.003, 0.5, 0.1, 0.08, 0.5, 0.2});
    setShape(b, Shape{0.003, 0.5, 0.1, 0.08, 0.5, 0.2});
    a.partner = &b;
    b.partner = &a;
    a.setInput(r.input(envelope(4096)));
    b.setInput(r.input(envelope(4096, 4)));
    const std::vector<wave::Producer*> outputs{&a, &b};
    // One frame of the largest block size used here runs before the counter exists, so first-use
    // work isn't counted. The vector of outputs is built earlier for the same reason.
    r.frame(outputs, 0, 256);
    testsupport::AllocationCounter counter;
    // The start and step make pos hit 1024 and 2048 exactly. Another step could skip them, and the
    // ramped time and the switch to auto release would go untested without any failure.
    for (std::size_t pos = 256; pos + 64 <= 4096; pos += 64) {
        if (pos == 1024)
            a.attackTime.setValue(0.01f, 5.0f);
        if (pos == 2048)
            b.autoRelease = true;
        r.frame(outputs, pos, 64);
    }
    EXPECT_EQ(counter.count(), 0u);
}

// ---------------------------------------------------------------------------

TEST_F(CapacitorTest, LinearCapacitorMovesAtMostOneUnitPerTime)
{
    const struct
    {
        GainChangeDomain domain;
        float rate, attack, release;
    } table[] = {
        {GainChangeDomain::decibels, 48000.0f, 1.0f, 0.5f},
        {GainChangeDomain::linear, 44100.0f, 0.01f, 0.2f},
        {GainChangeDomain::decibels, 96000.0f, 0.0f, 0.0f},
    };
    for (const auto& row : table) {
        // The time is that of one unit, 24 in decibels or 1 in linear terms. An attack of 1 s at
        // 48000 Hz thus moves 24 / 48000 = 0.0005 per sample. Times are held to at least 0.1
        // sample, so a time of 0 allows 240 per sample and reaches the input of 30 in one.
        const double unit = row.domain == GainChangeDomain::decibels ? 24.0 : 1.0;
        const double rise = unit / std::max(double(row.rate) * row.attack, 0.1);
        const double fall = unit / std::max(double(row.rate) * row.release, 0.1);
        std::vector<float> x(3000);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = i < 1000 ? 30.0f : (i < 2000 ? -5.0f : 0.25f);
        double s = 0;
        std::vector<double> want(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            want[i] = s = s + std::clamp(x[i] - s, -fall, rise);
        for (int block : testsupport::testBlockSizes) {
            BlockRunner r(row.rate);
            LinearCapacitor c(&r.env);
            c.domain = row.domain;
            c.attackTime.setValue(row.attack, 0);
            c.releaseTime.setValue(row.release, 0);
            c.setInput(r.input(x));
            const auto y = r.run(c, x.size(), block);
            EXPECT_LT(worstDifference(y, want), 1e-3) << row.rate << " " << block;
            // At 0.0005 per sample the output is only at 0.5 after 1000 samples, far from the
            // input of 30, so each difference in this stretch is one full step.
            if (row.attack == 1.0f) {
                EXPECT_NEAR(y[0], 24.0 / 48000.0, 1e-9);
                EXPECT_NEAR(y[1] - y[0], 24.0 / 48000.0, 1e-7);
                EXPECT_NEAR(y[999] - y[998], 24.0 / 48000.0, 1e-6);
            }
        }
    }
}

TEST_F(CapacitorTest, LinearCapacitorResetsToZero)
{
    BlockRunner r(48000.0f);
    LinearCapacitor c(&r.env);
    c.attackTime.setValue(0.0f, 0);
    c.setInput(r.input(std::vector<float>(64, 0.5f)));
    EXPECT_EQ(r.run(c, 64, 64)[63], 0.5f);
    r.env.resetProducers(wave::resetAll);
    // Unlike Capacitor, which waits for its next run, the limiter has its state back at 0 as soon
    // as the reset returns.
    EXPECT_EQ(c.state, 0.0f);
}

namespace {

// A setting read per sample from a schedule; its block is constant exactly
// where the schedule holds over the block, as a held parameter's would be.
class ScheduledSetting : public wave::Source
{
public:
    // Holds the last value for a block past the end.
    ScheduledSetting(wave::Environment* e, std::vector<float> v) : wave::Source(e), values(std::move(v))
    {
        // Room for one more block of up to 256 samples, so that a pull made after the run still
        // reads inside the vector. The schedule must not be empty, because its last value is the
        // one repeated.
        values.resize(values.size() + 256, values.back());
    }

    void produce(wave::Block* block, int count, int) override
    {
        // The position comes from the environment, not from a counter of its own, so the values
        // read don't depend on how the run is divided into blocks.
        const std::size_t at = std::size_t(env->samplePosition());
        const float first = values[at];
        if (std::all_of(values.begin() + std::ptrdiff_t(at), values.begin() + std::ptrdiff_t(at) + count,
                        [&](float v) { return v == first; })) {
            block->fillConstant(first, count);
            return;
        }
        std::copy_n(values.begin() + std::ptrdiff_t(at), count, block->data());
        // An earlier call may have left the block marked constant by fillConstant; the mark has to
        // go once differing samples are written.
        block->setConstant(false);
    }

    std::vector<float> values;
};

// Holds, with linear ramps over [start, end) that begin and end at odd positions.
std::vector<float> schedule(std::size_t n, float hold, const std::vector<std::array<double, 3>>& ramps)
{
    std::vector<float> v(n, hold);
    double from = hold;
    for (const auto& [start, end, to] : ramps) {
        for (std::size_t i = std::size_t(start); i < n; ++i)
            v[i] = i >= std::size_t(end) ? float(to) : float(from + (to - from) * (double(i) - start) / (end - start));
        from = to;
    }
    return v;
}

} // namespace

// Times and curves that move inside blocks: a linked pair run as the styles
// run it (alone, beside a sibling pair, with a plain companion pair, with
// slew limiters) gives, at every block size, the bits of single-sample blocks.
TEST_F(CapacitorTest, LinkedPairWithMovingTimesGivesTheBitsOfSingleSampleBlocks)
{
    enum Arrangement { alone, siblings, companions, slewLimiters };
    const std::size_t n = 6000;
    const auto x0 = envelope(n, 3);
    const auto x1 = envelope(n, 4);
    // attack, attack curve, release, release curve of each side: ramps that
    // start and end inside blocks, one side at a time and both together, and
    // a stretch with every curve at 0.
    const std::vector<float> settings[2][4] = {
        {schedule(n, 0.004f, {{101, 430, 0.0011}, {2003, 2011, 0.009}}),
         schedule(n, 0.0f, {{1501, 1790, 0.02}, {3331, 3339, 0.0}}),
         schedule(n, 0.09f, {{777, 1203, 0.31}, {4101, 4600, 0.05}}),
         schedule(n, 0.0042f, {{2507, 2515, 0.0}, {4101, 4111, 0.0042}})},
        {schedule(n, 0.009f, {{301, 309, 0.002}, {2003, 2500, 0.0057}}),
         schedule(n, 0.0f, {{5003, 5300, 0.01}}),
         schedule(n, 0.2f, {{101, 430, 0.12}, {3001, 3900, 0.6}}),
         schedule(n, 0.0f, {{1201, 1209, 0.1}, {2501, 2513, 0.0}})}};
    for (Arrangement arrangement : {alone, siblings, companions, slewLimiters})
        for (float rate : {44100.0f, 96000.0f}) {
            std::vector<std::vector<float>> want;
            // Size 1 has to stay first, because its run fills want and the other sizes are
            // compared with it.
            for (int block : {1, 7, 37, 256}) {
                SCOPED_TRACE(testing::Message() << "arrangement " << arrangement << ", " << rate << " Hz, block "
                                                << block);
                BlockRunner r(rate);
                auto capacitor = [&] { return Capacitor(&r.env, &sharedExpTable()); };
                Capacitor pair[2] = {capacitor(), capacitor()}, other[2] = {capacitor(), capacitor()};
                LinearCapacitor slew[2] = {LinearCapacitor(&r.env), LinearCapacitor(&r.env)};
                // A deque keeps its elements in place as it grows. The buses hold the addresses of
                // these sources, which a growing vector would move.
                std::deque<ScheduledSetting> sources;
                std::vector<wave::Producer*> outputs{&pair[0], &pair[1]};
                for (int c = 0; c < 2; ++c) {
                    wave::Input* in = r.input(c == 0 ? x0 : x1);
                    Capacitor& k = pair[c];
                    k.partner = &pair[1 - c];
                    k.setInput(in);
                    FloatParameterBus* const moving[4] = {&k.attackTime, &k.attackCurve, &k.releaseTime,
                                                          &k.releaseCurve};
                    for (int s = 0; s < 4; ++s)
                        moving[s]->connect(&sources.emplace_back(&r.env, settings[c][s]));
                    k.attackLevelAmount.setSmoothedValueRange(0.0f, 2.0f);
                    // Both sides get the same amount, which the pair needs in order to run linked.
                    k.attackLevelAmount.setValue(0.904f, 0.0f);
                    // The other pair: shaped and moving (linked), or plain with fixed times.
                    Capacitor& o = other[c];
                    o.partner = &other[1 - c];
                    o.setInput(in);
                    for (FloatParameterBus* bus : {&o.attackTime, &o.releaseTime})
                        bus->setSmoothedValueRange(0.0f, 1.0f);
                    o.attackTime.setValue(0.002f * float(c + 1), 0.0f);
                    o.releaseTime.setValue(0.05f, 0.0f);
                    // Siblings and companions point at each other side by side, while a slew
                    // limiter is known only to its capacitor. In the arrangements that don't use
                    // them, the other pair and the limiters are set up but not pulled as outputs.
                    if (arrangement == siblings) {
                        k.sibling = &o;
                        o.sibling = &k;
                        o.releaseCurve.setValue(0.0042f, 0.0f);
                        o.attackTime.connect(&sources.emplace_back(&r.env, settings[1 - c][0]));
                    } else if (arrangement == companions) {
                        k.companion = &o;
                        o.companion = &k;
                    }
                    slew[c].partner = &slew[1 - c];
                    slew[c].setInput(in);
                    slew[c].attackTime.setValue(0.01f, 0.0f);
                    slew[c].releaseTime.setValue(0.03f, 0.0f);
                    if (arrangement == slewLimiters)
                        k.slew = &slew[c];
                }
                // The extra units are outputs too, so their own bits are checked along with those
                // of the main pair.
                if (arrangement == siblings || arrangement == companions)
                    outputs.insert(outputs.end(), {&other[0], &other[1]});
                if (arrangement == slewLimiters)
                    outputs.insert(outputs.end(), {&slew[0], &slew[1]});
                const auto y = r.run(outputs, n, block);
                // The pairs run linked: pulling one side computes the other.
                r.env.advanceFrame();
                pair[0].pull(1);
                EXPECT_EQ(pair[1].lastFrame(), r.env.frame());
                if (block == 1) {
                    want = y;
                    continue;
                }
                for (std::size_t o = 0; o < y.size(); ++o)
                    for (std::size_t i = 0; i < n; ++i) {
                        // Comparing the bytes tells 0 from -0, which == treats as equal, and lets
                        // identical NaNs match.
                        std::uint32_t a, b;
                        std::memcpy(&a, &y[o][i], sizeof a);
                        std::memcpy(&b, &want[o][i], sizeof b);
                        ASSERT_EQ(a, b) << "output " << o << " sample " << i << ": " << y[o][i] << " " << want[o][i];
                    }
            }
        }
}
