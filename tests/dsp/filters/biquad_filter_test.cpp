// The biquad cascade as a graph block: runs, the enable ramp, wet amounts,
// restarts, crossfades, structure switching and channel pairing, checked
// against an independent double-precision direct-form cascade.
#include "dsp/filters/analog_filter_prototype.h"
#include "dsp/filters/biquad_filter.h"
#include "dsp/graph/wave.h"
#include "dsp/kernels/vector_kernels.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Proto = AnalogFilterPrototype;
// Double precision, so that the reference sines and the analytic magnitudes below are not limited
// by float rounding.
constexpr double kPi = 3.14159265358979323846;
const float kSampleRates[] = { 44100.0f, 48000.0f, 96000.0f, 192000.0f };
// A size of 1 carries the filter state over at every sample, 7 puts block starts at uneven
// positions (the first one at or past 1000 is 1001), and 256 is the size the Graph's environment
// is made with.
const int kBlockSizes[] = { 1, 7, 256 };

// A filter designed from an analog prototype by the bilinear transform, in
// whatever structure it runs. A hook may replace the runs it pushes.
class TestFilter : public BiquadFilter
{
public:
    // The base class takes the same values in another order, with maxSections second and flags
    // last. The arrays of 40 doubles used with this class hold five coefficients for each of the
    // default 8 sections, so a larger maxSections needs larger arrays as well.
    explicit TestFilter(wave::Environment* env, int flags = 0, int granularity = 1, int maxSections = 8)
        : BiquadFilter(env, maxSections, granularity, flags)
    {
    }

    // Changes the prototype alone; the filter takes it up when computeCoefficients() next runs,
    // which is why tests can call this between blocks. w is the corner in radians per sample, so
    // the environment's sample rate must be set first: 3000 Hz at 48000 Hz gives 0.3927.
    void design(Proto::Shape shape, float order, double hz, float q = 0.70710677f, float gain = 1.0f)
    {
        w = 2.0 * kPi * hz / environment()->sampleRate();
        proto.setFrequency(w, 1.0 / w);
        proto.design(Proto::Butterworth, shape, order, q, gain);
    }

    int sections() const { return proto.sectionCount(); }

    // One direct-form run of count samples of this design, its sections active.
    void pushDesign(BiquadState& s, Proto::Shape shape, float order, double hz, int count)
    {
        design(shape, order, hz);
        double values[40];
        // Asks for direct-form values whatever structure the state is in, so hooks built on this
        // method suit filters that stay in direct form.
        coefficients(BiquadStructure::DirectForm, values);
        s.setActiveSections(sections());
        s.pushRun(count, values, 1.0f);
    }

    // Writes five doubles per section, packed without gaps, so out needs room for 5 * sections()
    // values. The design itself is structure-neutral: the same prototype can be read out for
    // either structure at any time, without a new design() call.
    void coefficients(BiquadStructure structure, double* out) const
    {
        // The bilinear transform maps the corner through tan(w / 2); at w = 0.3927 that is about
        // 0.199. The clamp keeps w / 2 at least 0.005 below pi / 2, where the tangent would run
        // off to infinity, and so limits k to about 200.
        const double k = std::tan(std::min(w, 3.1315928) / 2.0);
        for (int s = 0; s < proto.sectionCount(); ++s)
            proto.section(s).bilinear(k, structure, out + 5 * s);
    }

    void computeCoefficients(int count, BiquadState& state) override
    {
        // Counted before the hook is looked at, so calls holds the number of requests for
        // coefficients either way. The pairing tests use it to tell whether a filter computed its
        // own set or was served by its partner.
        ++calls;
        if (hook)
        {
            // The hook takes over the whole job: it has to set the active section count and push
            // runs that add up to count samples itself.
            hook(count, state);
            return;
        }
        double c[40];
        // Reads the structure from the state on each request, so after setStructure() the next
        // request delivers values in the new form with no redesign.
        coefficients(state.structure(), c);
        state.setActiveSections(proto.sectionCount());
        state.pushRun(count, c, wet);
    }

    Proto proto;
    // Corner in radians per sample; the value here merely stands until design() replaces it.
    double w = 0.1;
    // Wet amount given to the run pushed without a hook: 1 is the filtered signal alone, 0 the dry
    // one. Hooks pass their own amount instead.
    float wet = 1.0f;
    int calls = 0;
    std::function<void(int, BiquadState&)> hook;
};

// Independent reference: a direct-form cascade in double precision.
class Reference
{
public:
    // Copies the coefficients at construction, so a later design() on the filter does not reach
    // it. Tests that redesign a filter therefore build the reference for the old design before the
    // run. The coefficients come from the filter under test; what is independent here is the
    // recursion and its state.
    explicit Reference(const TestFilter& f)
    {
        sections = f.sections();
        c.resize(5 * sections);
        f.coefficients(BiquadStructure::DirectForm, c.data());
        s.assign(4 * sections, 0.0);
    }

    // Runs one sample through the sections in series, each output feeding the next section. Per
    // section z holds the last two inputs, then the last two outputs, and q holds three
    // feedforward values followed by two feedback values, which are subtracted; the leading
    // feedback coefficient is taken as 1.
    double step(double x)
    {
        for (int k = 0; k < sections; ++k)
        {
            const double* q = &c[5 * k];
            double* z = &s[4 * k];
            const double y = q[0] * x + q[1] * z[0] + q[2] * z[1] - q[3] * z[2] - q[4] * z[3];
            // The older slot is overwritten first in both halves of z; the other way round, the
            // value from one step back would be lost before it moved to the two-back slot.
            z[1] = z[0];
            z[0] = x;
            z[3] = z[2];
            z[2] = y;
            x = y;
        }
        return x;
    }

    // Samples before from are left at 0 and not fed in, so the cascade starts from zero state
    // exactly at from while indices still line up with the filter's output. The state is not
    // cleared here, so a second call on the same object would carry on from the first.
    std::vector<double> run(const std::vector<float>& x, size_t from = 0)
    {
        std::vector<double> y(x.size(), 0.0);
        for (size_t i = from; i < x.size(); ++i)
            y[i] = step(x[i]);
        return y;
    }

private:
    int sections;
    std::vector<double> c, s;
};

// A linear congruential generator with wrapping 32-bit arithmetic, so a seed gives the same signal
// on each run. Values are multiples of 1/16384 from -1 up to 0.99994, exact in float. The default
// seed's first step yields 21468, which becomes 21468 / 16384 - 1, about 0.3103.
std::vector<float> noise(size_t n, uint32_t seed = 12345)
{
    std::vector<float> v(n);
    for (auto& x : v)
    {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<float>((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
    }
    return v;
}

// One or two channels pulled block by block; before(position) runs ahead of
// each block and may return false to skip pulling the filters for it.
struct Graph
{
    explicit Graph(float sampleRate) : env(256, true), in0(&env), in1(&env), in2(&env)
    {
        // Set in the constructor, because design() and the expected ramp lengths depend on the
        // rate and filters are created on the graph afterwards.
        env.setSampleRate(sampleRate);
    }

    // Pulls the producers in the order of outs within each block, an order the pairing tests rely
    // on. The length comes from ins[0], so further inputs must be at least as long, and there may
    // be at most three of them. Each ys entry belongs to the producer at the same index in outs.
    void run(const std::vector<wave::Producer*>& outs, const std::vector<const std::vector<float>*>& ins,
             std::vector<std::vector<float>>& ys, int blockSize, const std::function<bool(size_t)>& before = {})
    {
        const size_t n = ins[0]->size();
        ys.assign(outs.size(), std::vector<float>(n, 0.0f));
        wave::Input* inputs[3] = { &in0, &in1, &in2 };
        for (size_t pos = 0; pos < n;)
        {
            // The last block is cut to what is left: 3000 samples in blocks of 256 make eleven
            // full blocks and one of 184.
            const int count = static_cast<int>(std::min<size_t>(blockSize, n - pos));
            // Called before the frame advances, so a change made in the callback, such as a reset,
            // a redesign or a new enabled value, falls between two blocks and takes effect at
            // sample pos.
            const bool pull = before ? before(pos) : true;
            env.advanceFrame();
            for (size_t c = 0; c < ins.size(); ++c)
                inputs[c]->setReadPointer(ins[c]->data() + pos, count);
            // With the pull skipped, ys keeps its zeros for this stretch, while the inputs and the
            // environment still move on; to the filter this is a missed frame.
            if (pull)
            {
                for (size_t o = 0; o < outs.size(); ++o)
                {
                    wave::Block* b = outs[o]->pull(count);
                    // A constant block is read through its first sample alone, since the rest of
                    // its data need not hold the value.
                    for (int i = 0; i < count; ++i)
                        ys[o][pos + i] = b->isConstant() ? b->data()[0] : b->data()[i];
                }
            }
            // Follows the pulls and runs for skipped blocks too, so the environment's position
            // keeps step with pos. Hooks read samplePosition() during a pull as the start of the
            // current block.
            env.processBlock(count, 0);
            pos += count;
        }
    }

    std::vector<float> run(wave::Producer& out, const std::vector<float>& x, int blockSize,
                           const std::function<bool(size_t)>& before = {})
    {
        std::vector<std::vector<float>> ys;
        run({ &out }, { &x }, ys, blockSize, before);
        return ys[0];
    }

    // Declared ahead of the inputs, as members are constructed in declaration order and each input
    // is built on the environment.
    wave::Environment env;
    wave::Input in0, in1, in2;
};

// Largest absolute difference over [from, to), with to cut to the length of a. b must cover the
// same range, and an empty range gives 0.
double maxDifference(const std::vector<float>& a, const std::vector<double>& b, size_t from = 0, size_t to = SIZE_MAX)
{
    double worst = 0.0;
    for (size_t i = from; i < std::min(a.size(), to); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

class BiquadFilterTest : public ::testing::Test
{
    // As a fixture member it is in place from before the test body starts until after it ends.
    testsupport::MxcsrGuard guard;
};

// Filters 0-1, 2-3, ... as stereo pairs in the given link mode.
void pairNeighbours(std::vector<std::unique_ptr<TestFilter>>& f, int mode)
{
    // Stops at the last complete pair, so an odd filter at the end stays alone. Partners are set
    // in both directions before link(), which is called on one side and sets the mode for both.
    for (std::size_t k = 0; k + 1 < f.size(); k += 2)
    {
        f[k]->setPartner(f[k + 1].get());
        f[k + 1]->setPartner(f[k].get());
        f[k]->link(mode);
    }
}

} // namespace

// Covers the plain path: one design, full wet, no events. Float values just below 1 lie about 6e-8
// apart, so the bound of 2e-6 allows roughly 33 such steps between the float output and the double
// reference.
TEST_F(BiquadFilterTest, RunsLikeADirectFormCascadeAtEveryRateAndBlockSize)
{
    const auto x = noise(3000);
    for (float sr : kSampleRates)
    {
        for (int block : kBlockSizes)
        {
            Graph g(sr);
            TestFilter f(&g.env);
            f.setInput(&g.in0);
            f.design(Proto::LowPass, 5.0f, 1000.0);
            Reference ref(f);
            const auto y = g.run(f, x, block);
            EXPECT_LT(maxDifference(y, ref.run(x)), 2e-6) << sr << " " << block;
        }
    }
}

// Blocks of one repeated sample on a cascade whose state stands still are
// filled from their first sample; the bits must be those of the full run,
// through silence from the start, signal, silence, a steady DC level and
// negative zeros.
TEST_F(BiquadFilterTest, RepeatedInputOnAStillCascadeGivesTheFullRunsBits)
{
    // Layout of the signal: zeros to 1199, noise to 2699, zeros to 4999, 0.25 to 6999, negative
    // zeros to 7599, then positive zeros. The constant stretches are long, so the cascade can come
    // to rest within them and the output must still match sample by sample.
    std::vector<float> x(9000, 0.0f);
    const auto n = noise(1500);
    std::copy(n.begin(), n.end(), x.begin() + 1200);
    std::fill(x.begin() + 5000, x.begin() + 7000, 0.25f);
    std::fill(x.begin() + 7000, x.begin() + 7600, -0.0f);
    for (float sr : kSampleRates)
    {
        for (int block : { 1, 7, 64, 256 })
        {
            Graph g(sr);
            TestFilter f(&g.env);
            f.setInput(&g.in0);
            f.design(Proto::LowPass, 4.0f, 2000.0);
            ASSERT_EQ(f.sections(), 2);
            const auto y = g.run(f, x, block);

            double c[10];
            f.coefficients(BiquadStructure::DirectForm, c);
            // Four state values for each of the two sections, all zero like a fresh filter. The
            // kernel then runs over the whole signal in a single call, so no block boundary or
            // shortcut enters the expected result.
            std::vector<double> state(8, 0.0);
            std::vector<float> want(x.size());
            vectorBiquadCascade(x.data(), want.data(), int(x.size()), c, state.data(), 2);
            // Floats compare equal for 0.0 and -0.0, so the vector comparison below would accept a
            // zero of the wrong sign. The sign bits are compared separately for that reason.
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(std::signbit(y[i]), std::signbit(want[i])) << sr << " " << block << " " << i;
            EXPECT_EQ(y, want) << sr << " " << block;
        }
    }
}

// The same for filters run section by section (one section), alone and as
// joint and linked pairs: each channel must have the bits of its section run
// over the whole signal in one pass.
TEST_F(BiquadFilterTest, RepeatedInputOnStillSectionsGivesTheFullRunsBits)
{
    // The two channels have their noise and held stretches at different places: the left is held
    // from 5000 and the right from 5300, for example. There are thus blocks in which one channel
    // repeats its input and the other does not, which a pair must handle lane by lane.
    std::vector<float> left(9000, 0.0f), right(9000, 0.0f);
    const auto n0 = noise(1500, 61);
    const auto n1 = noise(1700, 62);
    std::copy(n0.begin(), n0.end(), left.begin() + 1200);
    std::copy(n1.begin(), n1.end(), right.begin() + 900);
    std::fill(left.begin() + 5000, left.begin() + 7000, 0.25f);
    std::fill(right.begin() + 5300, right.begin() + 7100, -0.5f);
    std::fill(left.begin() + 7000, left.begin() + 7600, -0.0f);
    auto alone = [](const TestFilter& f, const std::vector<float>& x) {
        double c[5];
        f.coefficients(BiquadStructure::DirectForm, c);
        double state[4] = {0.0, 0.0, 0.0, 0.0};
        // One run longer than the signal, so the single coefficient set applies from the first
        // sample to the last.
        const std::int32_t run[1] = {INT32_MAX};
        std::vector<float> y(x.size());
        vectorBiquadSegments(x.data(), y.data(), int(x.size()), run, c, 5, state);
        return y;
    };
    for (int mode : {0, 1, 2})
        for (int block : {1, 7, 64, 256})
        {
            SCOPED_TRACE(testing::Message() << "pairing " << mode << ", block " << block);
            Graph g(48000.0f);
            TestFilter l(&g.env), r(&g.env);
            l.setInput(&g.in0);
            r.setInput(&g.in1);
            l.design(Proto::LowPass, 2.0f, 700.0);
            // Mode 1 shares one coefficient set between the channels, so both get the same design.
            // The other modes use different filters, which would expose a lane running with its
            // neighbour's coefficients.
            r.design(mode == 1 ? Proto::LowPass : Proto::HighPass, 2.0f, mode == 1 ? 700.0 : 3000.0);
            ASSERT_EQ(l.sections(), 1);
            if (mode != 0)
            {
                // Setting partners is enough for mode 1, which the filters enter by themselves
                // once both are fully on. Mode 2 has to be asked for with link() below.
                l.setPartner(&r);
                r.setPartner(&l);
            }
            if (mode == 2)
                l.link(2);
            std::vector<std::vector<float>> ys;
            g.run({ &l, &r }, { &left, &right }, ys, block);
            const auto wantL = alone(l, left);
            const auto wantR = alone(r, right);
            for (size_t k = 0; k < left.size(); ++k)
            {
                ASSERT_EQ(std::signbit(ys[0][k]), std::signbit(wantL[k])) << k;
                ASSERT_EQ(ys[0][k], wantL[k]) << k;
                ASSERT_EQ(std::signbit(ys[1][k]), std::signbit(wantR[k])) << k;
                ASSERT_EQ(ys[1][k], wantR[k]) << k;
            }
        }
}

// Checks the design itself against a formula, which the Reference cannot do because it borrows the
// filter's coefficients.
TEST_F(BiquadFilterTest, SteadySineFollowsTheAnalyticButterworthMagnitude)
{
    for (float sr : kSampleRates)
    {
        const double corner = 2000.0;
        const int order = 4;
        for (double hz : { 500.0, 2000.0, 6000.0 })
        {
            Graph g(sr);
            TestFilter f(&g.env);
            f.setInput(&g.in0);
            f.design(Proto::LowPass, float(order), corner);
            // A quarter of a second of signal. The sums below start at the middle, so the filter's
            // onset has died away and only the steady state is measured.
            const size_t n = size_t(sr / 4);
            std::vector<float> x(n);
            for (size_t i = 0; i < n; ++i)
                x[i] = float(std::sin(2.0 * kPi * hz * i / sr));
            const auto y = g.run(f, x, 256);
            double sumX = 0.0, sumY = 0.0;
            for (size_t i = n / 2; i < n; ++i)
            {
                sumX += double(x[i]) * x[i];
                sumY += double(y[i]) * y[i];
            }
            // The bilinear transform bends the frequency axis, so the analog ratio is that of the
            // tangents, not hz / corner. At 48000 Hz, 6000 Hz against a corner of 2000 Hz gives
            // about 3.146 rather than 3.
            const double ratio = std::tan(kPi * hz / sr) / std::tan(kPi * corner / sr);
            // This is the squared magnitude, matching the ratio of summed squares, so no root is
            // taken. At the corner it is 0.5; for a ratio of 3.146 and order 4 it is about
            // 1.04e-4. There the tolerance is mostly its absolute part of 1e-6, which keeps very
            // small expected values testable.
            const double expected = 1.0 / (1.0 + std::pow(ratio, 2.0 * order));
            EXPECT_NEAR(sumY / sumX, expected, 2e-3 * expected + 1e-6) << sr << " " << hz;
        }
    }
}

// Both structures realise the same transfer function, so from zero state their impulse responses
// must agree up to rounding. The cases mix odd, even and fractional orders, sharp and flat
// resonance, and gains above and below 1.
TEST_F(BiquadFilterTest, DirectFormAndStateVariableGiveTheSameImpulseResponse)
{
    struct Case
    {
        Proto::Shape shape;
        float order;
        float q;
        float gain;
    };
    const Case cases[] = {
        { Proto::LowPass, 1, 0.70710677f, 1 }, { Proto::LowPass, 2, 3.0f, 1 },   { Proto::LowPass, 5, 0.70710677f, 1 },
        { Proto::HighPass, 3, 0.70710677f, 1 }, { Proto::Bell, 4, 2.0f, 3.0f },  { Proto::LowShelf, 2.5f, 0.7f, 0.3f },
        { Proto::Notch, 2, 1.0f, 1 },           { Proto::AllPass, 3, 0.70710677f, 1 },
        { Proto::HighShelf, 1, 0.70710677f, 2.0f },
    };
    std::vector<float> impulse(2048, 0.0f);
    impulse[0] = 1.0f;
    for (float sr : { 44100.0f, 192000.0f })
    {
        for (const Case& c : cases)
        {
            Graph g(sr);
            TestFilter direct(&g.env), svf(&g.env);
            direct.setInput(&g.in0);
            svf.setInput(&g.in0);
            direct.design(c.shape, c.order, 3000.0, c.q, c.gain);
            svf.design(c.shape, c.order, 3000.0, c.q, c.gain);
            svf.setStructure(BiquadStructure::StateVariable);
            std::vector<std::vector<float>> ys;
            g.run({ &direct, &svf }, { &impulse }, ys, 7);
            double peak = 0.0, worst = 0.0;
            for (size_t i = 0; i < impulse.size(); ++i)
            {
                peak = std::max(peak, double(std::fabs(ys[0][i])));
                worst = std::max(worst, double(std::fabs(ys[0][i] - ys[1][i])));
            }
            // The bound is relative to the peak of the response, since the peak differs widely
            // between a low pass and a boosted bell.
            EXPECT_LT(worst, 1e-5 * peak) << sr << " shape " << c.shape << " order " << c.order;
        }
    }
}

// The second filter stays in direct form and serves as the expected signal. A switch has to carry
// the running state over into the other structure; starting from zero state instead would leave a
// decaying error far above the bound.
TEST_F(BiquadFilterTest, SwitchingStructureMidSignalCausesNoStep)
{
    const auto x = noise(6000, 99);
    for (float sr : kSampleRates)
    {
        for (int block : kBlockSizes)
        {
            for (float order : { 2.0f, 3.0f, 6.0f })
            {
                Graph g(sr);
                TestFilter f(&g.env), steady(&g.env);
                f.setInput(&g.in0);
                steady.setInput(&g.in0);
                f.design(Proto::LowPass, order, 1500.0, 2.0f);
                steady.design(Proto::LowPass, order, 1500.0, 2.0f);
                std::vector<std::vector<float>> ys;
                int switches = 0;
                g.run({ &f, &steady }, { &x }, ys, block, [&](size_t pos) {
                    // Switches at the first block start at or past 2000 and back at or past 4000:
                    // 2048 and 4096 for blocks of 256, 2002 and 4004 for blocks of 7. The counter
                    // makes each switch happen once.
                    if (switches == 0 && pos >= 2000)
                    {
                        f.setStructure(BiquadStructure::StateVariable);
                        ++switches;
                    }
                    else if (switches == 1 && pos >= 4000)
                    {
                        f.setStructure(BiquadStructure::DirectForm);
                        ++switches;
                    }
                    return true;
                });
                EXPECT_EQ(f.structure(), BiquadStructure::DirectForm);
                double worst = 0.0;
                for (size_t i = 0; i < x.size(); ++i)
                    worst = std::max(worst, double(std::fabs(ys[0][i] - ys[1][i])));
                // The worst difference is taken over the whole signal, so it covers the stretch in
                // the other structure as well as the samples next to the two switches.
                EXPECT_LT(worst, 2e-5) << sr << " " << block << " " << order;
            }
        }
    }
}

// The second filter stays enabled and supplies the wet signal, so the test also requires the
// cascade to keep running unchanged underneath while its output fades.
TEST_F(BiquadFilterTest, DisablingFadesToDryOverTwentyMilliseconds)
{
    const auto x = noise(24000, 7);
    for (float sr : kSampleRates)
    {
        for (int block : kBlockSizes)
        {
            Graph g(sr);
            TestFilter f(&g.env), wet(&g.env);
            f.setInput(&g.in0);
            wet.setInput(&g.in0);
            // A low pass at 100 Hz removes most of the noise, so wet and dry are far apart and an
            // error in the ramp shows clearly.
            f.design(Proto::LowPass, 2.0f, 100.0);
            wet.design(Proto::LowPass, 2.0f, 100.0);
            // The fractional part is cut off, not rounded. The rates here give 882, 960, 1920 and
            // 3840 samples.
            const int length = static_cast<int>(double(sr) * 0.02);
            size_t start = 0;
            std::vector<std::vector<float>> ys;
            g.run({ &f, &wet }, { &x }, ys, block, [&](size_t pos) {
                if (start == 0 && pos >= 1000)
                {
                    start = pos;
                    f.enabled = false;
                    // Assigning enabled arms the ramp at once, before the next block is pulled,
                    // with its full length still to go.
                    EXPECT_EQ(f.state().enableRampRemaining(), length);
                }
                return true;
            });
            const auto& y = ys[0];
            for (int i = 0; i < length; ++i)
            {
                const size_t k = start + i;
                // The first sample after the change is still fully wet and the last ramped one has
                // gain 1 / length, about 0.0011 at 44100 Hz. The ramp must run on smoothly across
                // block boundaries, as it is much longer than a block.
                const double gain = 1.0 - double(i) / length;
                ASSERT_NEAR(y[k], x[k] + (ys[1][k] - x[k]) * gain, 2e-5) << sr << " " << block << " " << i;
            }
            // The last ramped sample still differs from the dry signal; from
            // (int)(sr x 0.02) samples on, the output is the input exactly.
            EXPECT_GT(std::fabs(y[start + length - 1] - x[start + length - 1]), 1e-6);
            for (size_t k = start + length; k < x.size(); ++k)
                ASSERT_EQ(y[k], x[k]) << sr << " " << block << " " << k - start;
            EXPECT_FALSE(f.state().isActive());
        }
    }
}

// While disabled the filter passes the input through exactly. Enabling it then starts the cascade
// from zero state and raises the wet share from 0, so the onset of the fresh cascade lies under
// the ramp.
TEST_F(BiquadFilterTest, EnablingRampsInAFreshCascade)
{
    const auto x = noise(12000, 3);
    for (float sr : { 44100.0f, 96000.0f })
    {
        for (int block : kBlockSizes)
        {
            Graph g(sr);
            TestFilter f(&g.env);
            f.setInput(&g.in0);
            f.design(Proto::HighPass, 3.0f, 300.0);
            f.enabled = false; // before any sample: at once
            EXPECT_FALSE(f.state().isActive());
            const int length = static_cast<int>(double(sr) * 0.02);
            size_t start = 0;
            const auto y = g.run(f, x, block, [&](size_t pos) {
                if (start == 0 && pos >= 3000)
                {
                    start = pos;
                    f.enabled = true;
                }
                return true;
            });
            for (size_t k = 0; k < start; ++k)
                ASSERT_EQ(y[k], x[k]);
            // Started at the sample where the filter was enabled: a cascade that had kept running
            // on the input while disabled would give a different wet signal.
            Reference fresh(f);
            const auto wet = fresh.run(x, start);
            for (size_t k = start; k < x.size(); ++k)
            {
                // The ramp rises from 0 at the enabling sample: at 96000 Hz it is 1920 samples
                // long and reaches one half after 960. Past its end the gain stays at 1.
                const double gain = std::min(1.0, double(k - start) / length);
                ASSERT_NEAR(y[k], x[k] + (wet[k] - x[k]) * gain, 2e-5) << sr << " " << block << " " << k - start;
            }
        }
    }
}

TEST_F(BiquadFilterTest, ZeroWetPassesTheInputBlockOnAndRestarts)
{
    const auto x = noise(2048, 5);
    Graph g(48000.0f);
    TestFilter f(&g.env);
    f.setInput(&g.in0);
    f.design(Proto::LowPass, 4.0f, 800.0);
    const auto y = g.run(f, x, 256, [&](size_t pos) {
        // Blocks 2 and 3, samples 512 to 1023, run at zero wet. The switch is immediate: the wet
        // amount has no ramp of its own, in contrast to enabled.
        f.wet = pos >= 512 && pos < 1024 ? 0.0f : 1.0f;
        return true;
    });
    for (size_t k = 512; k < 1024; ++k)
        ASSERT_EQ(y[k], x[k]);
    // The next active block starts from zero state.
    Reference fresh(f);
    const auto wet = fresh.run(x, 1024);
    EXPECT_LT(maxDifference(y, wet, 1024), 2e-6);

    // A zero-wet block hands the input block on instead of copying it.
    g.env.advanceFrame();
    f.wet = 0.0f;
    g.in0.setReadPointer(x.data(), 256);
    wave::Block* out = f.pull(256);
    // Compares block addresses, so a copy with equal contents would fail. The frame above is
    // driven by hand in the same order as in Graph::run, because run() does not give out the
    // block.
    EXPECT_EQ(out, g.in0.output());
    g.env.processBlock(256, 0);
}

TEST_F(BiquadFilterTest, PartialWetMixesRunByRun)
{
    const auto x = noise(1024, 11);
    Graph g(44100.0f);
    TestFilter f(&g.env);
    f.setInput(&g.in0);
    f.design(Proto::LowPass, 2.0f, 500.0);
    double c[40];
    f.hook = [&](int count, BiquadState& s) {
        f.coefficients(s.structure(), c);
        s.setActiveSections(f.sections());
        // Both runs carry the same coefficients and differ in the wet amount alone. They must stay
        // two runs, and the cascade state must pass from one to the other, or the single
        // continuous reference would not match.
        const int half = count / 2;
        s.pushRun(half, c, 0.25f);
        s.pushRun(count - half, c, 0.75f);
    };
    const auto y = g.run(f, x, 64);
    Reference ref(f);
    const auto wet = ref.run(x);
    for (size_t k = 0; k < x.size(); ++k)
    {
        const double amount = (k % 64) < 32 ? 0.25 : 0.75;
        ASSERT_NEAR(y[k], x[k] + (wet[k] - x[k]) * amount, 2e-6) << k;
    }
}

// After a gap or a reset the old state no longer fits the signal, so the filter has to begin again
// from zero state. In both cases the reference starts at the first block pulled after the event.
TEST_F(BiquadFilterTest, AMissedBlockOrAResetRestartsFromZero)
{
    const auto x = noise(4096, 21);
    for (int block : kBlockSizes)
    {
        // Gap: the filter is not pulled for one block.
        Graph g(48000.0f);
        TestFilter f(&g.env);
        f.setInput(&g.in0);
        f.design(Proto::LowPass, 3.0f, 2000.0);
        size_t gapEnd = 0;
        const auto y = g.run(f, x, block, [&](size_t pos) {
            if (pos >= 1000 && gapEnd == 0)
            {
                // Set to the end of the skipped block, where the filter is pulled again. Being
                // nonzero from then on, it also limits the gap to one block.
                gapEnd = pos + std::min<size_t>(block, x.size() - pos);
                return false;
            }
            return true;
        });
        Reference fresh(f);
        EXPECT_LT(maxDifference(y, fresh.run(x, gapEnd), gapEnd), 2e-6) << block;

        // Reset of the graph's producers.
        Graph h(48000.0f);
        TestFilter r(&h.env);
        r.setInput(&h.in0);
        r.design(Proto::LowPass, 3.0f, 2000.0);
        size_t resetAt = 0;
        const auto z = h.run(r, x, block, [&](size_t pos) {
            if (pos >= 2000 && resetAt == 0)
            {
                resetAt = pos;
                h.env.resetProducers(wave::resetEnabled);
                // A reset is marked as 2 here, while a redesign without crossfade is marked as 1,
                // as checked further below.
                EXPECT_EQ(r.state().restartPending(), 2);
            }
            return true;
        });
        Reference again(r);
        EXPECT_LT(maxDifference(z, again.run(x, resetAt), resetAt), 2e-6) << block;

        // Right after a reset nothing has been processed: disabling is immediate.
        h.env.resetProducers(wave::resetEnabled);
        r.enabled = false;
        EXPECT_FALSE(r.state().isActive());
        // Enabling is also immediate while nothing has been processed since the reset, so the
        // state is fully on without a ramp.
        r.enabled = true;
        EXPECT_TRUE(r.state().isFullyOn());
    }
}

// A recursive filter feeds its outputs back, so one NaN or infinity would stay in its state for
// good. The bad sample 300 lies in the block from 256 to 511, hence the comparison from 512 on
// with a reference started there.
TEST_F(BiquadFilterTest, ANonFiniteSampleDoesNotPoisonTheCascadeForGood)
{
    for (float bad : { std::nanf(""), INFINITY })
    {
        auto x = noise(2048, 61);
        x[300] = bad;
        Graph g(44100.0f);
        TestFilter f(&g.env);
        f.setInput(&g.in0);
        f.design(Proto::LowPass, 4.0f, 1000.0);
        const auto y = g.run(f, x, 256);
        // The block holding the bad sample is lost; the next one starts afresh.
        Reference fresh(f);
        EXPECT_LT(maxDifference(y, fresh.run(x, 512), 512), 2e-6);
    }
}

// The multiplier applies to the dry signal before the mix and leaves the cascade's input alone.
// With x = 0.8 and a wet value of 0.6 the dry part is 0.4, and a wet amount of 0.5 gives 0.5.
TEST_F(BiquadFilterTest, DryMultiplierScalesTheDrySignal)
{
    const auto x = noise(1024, 71);
    Graph g(44100.0f);
    TestFilter f(&g.env);
    f.setInput(&g.in0);
    f.design(Proto::LowPass, 2.0f, 1000.0);
    wave::ConstValueBlock half(&g.env, 0.5f);
    f.state().setDryMultiplier(&half);
    f.wet = 0.5f;
    auto y = g.run(f, x, 256);
    Reference ref(f);
    const auto wet = ref.run(x);
    for (size_t k = 0; k < x.size(); ++k)
        ASSERT_NEAR(y[k], 0.5 * x[k] + (wet[k] - 0.5 * x[k]) * 0.5, 2e-6);
    // At zero wet the scaled dry signal must still come out, so handing on the input block as it
    // is would be wrong once a multiplier is set.
    f.wet = 0.0f;
    y = g.run(f, x, 256);
    for (size_t k = 0; k < x.size(); ++k)
        ASSERT_EQ(y[k], x[k] * 0.5f);
}

TEST_F(BiquadFilterTest, OverfullRunQueueLetsTheLastRunAbsorbTheExcess)
{
    const auto x = noise(512, 8);
    for (int granularity : { 4, 16 })
    {
        Graph g(44100.0f);
        TestFilter f(&g.env, 0, granularity, 1);
        f.setInput(&g.in0);
        // The queue holds one run per granularity step of a 256-sample block: 64 runs at
        // granularity 4, 16 at granularity 16. The hook pushes 256 runs of one sample, far more
        // than fit.
        const int capacity = 256 / granularity;
        int runsSeen = 0, lastLength = 0;
        f.hook = [&](int count, BiquadState& s) {
            s.setActiveSections(1);
            for (int i = 0; i < count; ++i)
            {
                // A bare gain without memory, so each output sample shows directly which run's
                // coefficients it was given.
                const double gain[5] = { 1.0 + 0.001 * i, 0.0, 0.0, 0.0, 0.0 };
                s.pushRun(1, gain, 1.0f);
            }
            runsSeen = s.coefficientRuns().runCount();
            lastLength = s.coefficientRuns().lengths()[runsSeen - 1];
        };
        const auto y = g.run(f, x, 256);
        EXPECT_EQ(runsSeen, capacity);
        // The first capacity - 1 runs keep their single sample and the last one takes the rest:
        // 193 samples at granularity 4, 241 at granularity 16.
        EXPECT_EQ(lastLength, 256 - (capacity - 1));
        for (size_t k = 0; k < x.size(); ++k)
        {
            const int i = int(k % 256);
            // The absorbing run has the coefficients pushed last, not those it started with. At
            // granularity 16, samples 0 to 14 get 1 + 0.001 * i, and samples 15 to 255 get 1.255.
            const double gain = i < capacity - 1 ? 1.0 + 0.001 * i : 1.0 + 0.001 * 255;
            ASSERT_NEAR(y[k], x[k] * gain, 1e-6) << granularity << " " << k;
        }
    }
}

// The hook pushes 64 pieces of four samples per block with the same coefficients and wet amount.
// They must be joined into one run, and the output must be that of an unbroken cascade.
TEST_F(BiquadFilterTest, EqualRunsMergeIntoOne)
{
    const auto x = noise(512, 9);
    Graph g(44100.0f);
    TestFilter f(&g.env, 0, 4);
    f.setInput(&g.in0);
    f.design(Proto::LowPass, 4.0f, 1000.0);
    int runs = 0;
    double c[40];
    f.hook = [&](int count, BiquadState& s) {
        f.coefficients(s.structure(), c);
        s.setActiveSections(f.sections());
        for (int i = 0; i < count; i += 4)
            s.pushRun(std::min(4, count - i), c, 1.0f);
        runs = s.coefficientRuns().runCount();
    };
    const auto y = g.run(f, x, 256);
    EXPECT_EQ(runs, 1);
    Reference ref(f);
    EXPECT_LT(maxDifference(y, ref.run(x)), 2e-6);
}

namespace {

// Crossfade expected from two independent cascades: the old one continuing,
// the new one started from zero at the redesign.
void expectCrossfade(const std::vector<float>& y, const std::vector<double>& oldOut, const std::vector<double>& newOut,
                     size_t start, int length, size_t to, const char* what)
{
    // Twice the slope of a plain fade, because the first half plays the old output alone and the
    // rise from 0 to 1 fills the second half. With 4410 samples the ramp is still 0 at sample 2205
    // and reaches 1 at 4410. The new cascade thus runs in unheard before it is mixed in.
    const double h = 2.0 / length;
    for (size_t k = start; k < to; ++k)
    {
        const size_t i = k - start;
        const double ramp = i < size_t(length) ? std::max(i * h - 1.0, 0.0) : 1.0;
        const double expected = oldOut[k] + (newOut[k] - oldOut[k]) * ramp;
        ASSERT_NEAR(y[k], expected, 2e-5) << what << " sample " << i;
    }
}

} // namespace

TEST_F(BiquadFilterTest, RedesignCrossfadesOverOneHundredMilliseconds)
{
    for (float sr : { 44100.0f, 192000.0f })
    {
        for (int block : kBlockSizes)
        {
            // 4410 samples at 44100 Hz and 19200 at 192000 Hz. The signal is twice as long plus a
            // margin, so the fade ends well inside it and the new filter is also checked alone.
            const int length = static_cast<int>(double(sr) * 0.1);
            const auto x = noise(size_t(length) * 2 + 4000, 17);
            Graph g(sr);
            TestFilter f(&g.env, BiquadFilter::crossfadeSupport);
            f.setInput(&g.in0);
            f.design(Proto::LowPass, 2.0f, 300.0);
            // Taken before the run, since f itself is redesigned during it.
            Reference oldRef(f);
            size_t start = 0;
            // Not connected or pulled; it merely holds the second design so that a reference can
            // be made from it.
            TestFilter shadow(&g.env);
            shadow.design(Proto::HighPass, 4.0f, 3000.0);
            const auto y = g.run(f, x, block, [&](size_t pos) {
                if (start == 0 && pos >= 1000)
                {
                    start = pos;
                    f.design(Proto::HighPass, 4.0f, 3000.0);
                    // Comes in the same gap between blocks as design(): the request tells the
                    // state that the next coefficients belong to a new filter, so the old cascade
                    // is kept running beside it.
                    f.state().requestRedesign(false);
                }
                if (start != 0 && pos > start)
                {
                    // The first block after the request has taken it up, so it must not start a
                    // second crossfade.
                    EXPECT_EQ(f.state().crossfadeRequest(), 0);
                }
                return true;
            });
            const auto oldOut = oldRef.run(x);
            Reference newRef(shadow);
            const auto newOut = newRef.run(x, start);
            EXPECT_LT(maxDifference(y, oldOut, 0, start), 2e-6);
            expectCrossfade(y, oldOut, newOut, start, length, x.size(), "single");
            // Position -1 means that no crossfade is running.
            EXPECT_EQ(f.state().crossfadePosition(), -1);
        }
    }
}

// Three designs A, B and C: C is requested while A still fades into B. From then on f's prototype
// already holds C, yet the output must go on following the fade into B until that has ended.
TEST_F(BiquadFilterTest, ASecondRedesignWaitsForTheRunningCrossfade)
{
    for (float sr : { 48000.0f, 96000.0f })
    {
        for (int block : kBlockSizes)
        {
            const int length = static_cast<int>(double(sr) * 0.1);
            const auto x = noise(size_t(length) * 3 + 4000, 23);
            Graph g(sr);
            TestFilter f(&g.env, BiquadFilter::crossfadeSupport);
            f.setInput(&g.in0);
            f.design(Proto::LowPass, 2.0f, 300.0);
            TestFilter designB(&g.env), designC(&g.env);
            designB.design(Proto::HighPass, 2.0f, 2000.0);
            designC.design(Proto::Bell, 4.0f, 1000.0, 1.0f, 4.0f);
            Reference refA(f);
            size_t first = 0, second = 0, third = 0;
            const auto y = g.run(f, x, block, [&](size_t pos) {
                if (first == 0 && pos >= 1000)
                {
                    first = pos;
                    f.design(Proto::HighPass, 2.0f, 2000.0);
                    f.state().requestRedesign(false);
                }
                else if (first != 0 && second == 0 && pos >= first + length / 4)
                {
                    // A quarter of the way in, the first crossfade is still in its silent half. At
                    // 48000 Hz with blocks of 256, the first request falls at 1024 and the second
                    // at 2304.
                    second = pos;
                    f.design(Proto::Bell, 4.0f, 1000.0, 1.0f, 4.0f);
                    f.state().requestRedesign(false);
                    EXPECT_GE(f.state().crossfadePosition(), 0);
                }
                else if (second != 0 && third == 0 && f.state().crossfadePosition() == -1)
                {
                    // The first crossfade has ended; this block starts the second.
                    third = pos;
                    // The waiting request is still set when the first crossfade has ended, and the
                    // coming block consumes it. In the example above that is no earlier than
                    // sample 5888, the first block start past 1024 + 4800.
                    EXPECT_EQ(f.state().crossfadeRequest(), 1);
                    EXPECT_GE(pos, first + length);
                }
                return true;
            });
            // The waiting crossfade must have started, since third is the start of C's reference
            // and the border between the two checks below.
            ASSERT_NE(third, 0u);
            const auto a = refA.run(x);
            Reference refB(designB);
            const auto b = refB.run(x, first);
            Reference refC(designC);
            const auto c = refC.run(x, third);
            // Until the first crossfade is over the second redesign is not heard.
            expectCrossfade(y, a, b, first, length, third, "first");
            // Then B, still running, fades into C started at that block.
            expectCrossfade(y, b, c, third, length, x.size(), "second");
        }
    }
}

TEST_F(BiquadFilterTest, WithoutCrossfadeSupportARedesignRestartsPrimed)
{
    // A DC input: the primed restart continues at the DC level, the unprimed
    // one starts from silence.
    std::vector<float> x(4096, 0.5f);
    for (bool prime : { true, false })
    {
        Graph g(44100.0f);
        TestFilter f(&g.env);
        f.setInput(&g.in0);
        f.design(Proto::LowPass, 4.0f, 1000.0);
        size_t at = 0;
        const auto y = g.run(f, x, 256, [&](size_t pos) {
            if (pos == 2048)
            {
                at = pos;
                f.design(Proto::LowPass, 2.0f, 3000.0);
                // Without crossfade support the request leads to a restart at the next block; the
                // argument chooses whether the new cascade starts from a state matching the input
                // level or from zero.
                f.state().requestRedesign(prime);
                EXPECT_EQ(f.state().restartPending(), 1);
            }
            return true;
        });
        // The low pass passes DC at gain 1, so just before the redesign the output has settled at
        // the input level.
        EXPECT_NEAR(y[at - 1], 0.5f, 1e-5);
        if (prime)
        {
            for (size_t k = at; k < x.size(); ++k)
                ASSERT_NEAR(y[k], 0.5f, 1e-5);
        }
        else
        {
            // From zero state the first output is the input times the leading feedforward
            // coefficient, about 0.035 for this design, so roughly 0.017.
            EXPECT_LT(y[at], 0.1f);
        }
    }
}

// No link() call is made here: two partners with the same design enter mode 1 by themselves and
// leave it when one of them is disabled.
TEST_F(BiquadFilterTest, PartnersShareCoefficientsOnceBothAreFullyOn)
{
    const auto left = noise(8000, 31);
    const auto right = noise(8000, 32);
    for (int block : kBlockSizes)
    {
        Graph g(48000.0f);
        TestFilter l(&g.env), r(&g.env);
        l.setInput(&g.in0);
        r.setInput(&g.in1);
        l.design(Proto::LowPass, 4.0f, 1200.0);
        r.design(Proto::LowPass, 4.0f, 1200.0);
        l.setPartner(&r);
        r.setPartner(&l);
        size_t off = 0;
        std::vector<std::vector<float>> ys;
        int linkedBlocks = 0, blocks = 0;
        g.run({ &l, &r }, { &left, &right }, ys, block, [&](size_t pos) {
            ++blocks;
            // Read before the pull, so it shows the mode left by the previous block. The pair is
            // together for about half of the signal, and the check below asks for more than a
            // third of the blocks.
            if (l.state().linkMode() == 1)
                ++linkedBlocks;
            if (off == 0 && pos >= 4000)
            {
                off = pos;
                l.enabled = false; // the pair falls apart; r carries on alone
            }
            return true;
        });
        EXPECT_GT(linkedBlocks, blocks / 3) << block;
        EXPECT_EQ(l.state().linkMode(), 0);
        EXPECT_LT(r.calls, blocks) << "the linked pair designs once per block";
        Reference refL(l), refR(r);
        const auto wl = refL.run(left);
        const auto wr = refR.run(right);
        // The left channel is compared up to the disabling, as it fades out afterwards. The right
        // is compared over the whole signal, so the break-up must not disturb its state or leave
        // it without coefficients.
        EXPECT_LT(maxDifference(ys[0], wl, 0, off), 2e-6) << block;
        EXPECT_LT(maxDifference(ys[1], wr), 2e-6) << block;
        const int length = static_cast<int>(48000.0 * 0.02);
        // 960 samples after the disabling the left channel is dry again, bit for bit the input.
        for (size_t k = off + length; k < left.size(); ++k)
            ASSERT_EQ(ys[0][k], left[k]);
    }
}

// A joint pair shares the two lanes of one pass: each lane must give the bits
// the same cascade gives alone, at every cascade size the pass takes.
TEST_F(BiquadFilterTest, JointPairGivesTheBitsOfEachCascadeAlone)
{
    const auto left = noise(3000, 51);
    const auto right = noise(3000, 52);
    for (float order : {4.0f, 6.0f, 8.0f})
        for (int block : kBlockSizes)
        {
            SCOPED_TRACE(testing::Message() << "order " << order << ", block " << block);
            // The pair and the single filters live in separate graphs, so they share neither
            // environment nor inputs.
            Graph joint(48000.0f), alone(48000.0f);
            TestFilter l(&joint.env), r(&joint.env), l1(&alone.env), r1(&alone.env);
            l.setInput(&joint.in0);
            r.setInput(&joint.in1);
            l1.setInput(&alone.in0);
            r1.setInput(&alone.in1);
            for (TestFilter* f : {&l, &l1})
                f->design(Proto::LowPass, order, 900.0);
            // Opposite filter types on the two channels, so a mix-up of lanes would show at once.
            for (TestFilter* f : {&r, &r1})
                f->design(Proto::HighPass, order, 4000.0);
            l.setPartner(&r);
            r.setPartner(&l);
            l.link(2);
            std::vector<std::vector<float>> ys, ys1;
            joint.run({ &l, &r }, { &left, &right }, ys, block);
            alone.run({ &l1, &r1 }, { &left, &right }, ys1, block);
            for (size_t k = 0; k < left.size(); ++k)
            {
                ASSERT_EQ(ys[0][k], ys1[0][k]) << k;
                ASSERT_EQ(ys[1][k], ys1[1][k]) << k;
            }
        }
}

// Counts the frames in which a filter was already current when pulled.
class TwinProbe : public wave::Source
{
public:
    TwinProbe(wave::Environment* environment, const wave::Producer& watched)
        : wave::Source(environment), watched(watched)
    {
    }
    void produce(wave::Block* block, int count, int) override
    {
        // A producer's last frame equals the environment's when it has already run in the current
        // one. Pulled right after the first filter, the probe sees whether that pull also brought
        // the watched filter up to date.
        if (watched.lastFrame() == env->frame())
            ++seen;
        block->fillConstant(0.0f, count);
    }
    // Held by reference, so the watched filter must outlive the probe.
    const wave::Producer& watched;
    int seen = 0;
};

// Two joint pairs set as twins run in one pass when both are steady; every
// output is bit for bit that of the pairs run alone, for 1 to 4 sections,
// either pair pulled first, through held input, a NaN, a reset and a
// section count change.
TEST_F(BiquadFilterTest, TwinJointPairsGiveTheBitsOfPairsAlone)
{
    const size_t length = 5000;
    for (float order : { 2.0f, 4.0f, 6.0f, 8.0f })
        for (bool secondFirst : { false, true })
            for (int block : { 1, 37, 256 })
            {
                SCOPED_TRACE(testing::Message() << "order " << order << (secondFirst ? ", second first" : "")
                                                << ", block " << block);
                auto left = noise(length, 91);
                auto right = noise(length, 92);
                std::fill(right.begin() + 1000, right.begin() + 1600, 0.5f); // held: the settled shortcut
                left[3001] = std::nanf("");
                Graph g(48000.0f);
                // [0..3] two twinned joint pairs, [4..7] the same pairs alone.
                std::vector<std::unique_ptr<TestFilter>> f;
                for (int k = 0; k < 8; ++k)
                {
                    f.push_back(std::make_unique<TestFilter>(&g.env));
                    // Pair 0 reads left, right; pair 1 right, left.
                    f[k]->setInput((k % 4 == 0 || k % 4 == 3) ? &g.in0 : &g.in1);
                    TestFilter& t = *f[k];
                    const int role = k % 4;
                    // Captures t by reference, which stays valid because the filters are held
                    // through unique_ptr and do not move when the vector grows. role belongs to
                    // one pass of the loop and is therefore copied.
                    t.hook = [&t, &g, role, order](int count, BiquadState& s) {
                        // One more section from the block holding sample 2500 (two fewer at order 8).
                        const float o = g.env.samplePosition() + std::uint64_t(count) > 2500
                            ? (order == 8.0f ? 4.0f : order + 2.0f) : order;
                        // Four different designs, at 700, 1400, 2100 and 2800 Hz with low and high
                        // pass in turn, so that coefficients reaching the wrong lane or pair would
                        // change the bits.
                        t.pushDesign(s, role % 2 == 0 ? Proto::LowPass : Proto::HighPass, o, 700.0 * (role + 1), count);
                    };
                }
                pairNeighbours(f, 2);
                // Twins are set channel by channel and in both directions, so either pair can
                // start the common pass. Filters 4 to 7 are linked in pairs but get no twins.
                f[0]->setTwin(f[2].get());
                f[2]->setTwin(f[0].get());
                f[1]->setTwin(f[3].get());
                f[3]->setTwin(f[1].get());
                // After the first filter's pull, its twin is done when the pass ran.
                TwinProbe probe(&g.env, secondFirst ? *f[1] : *f[2]);
                const std::vector<int> order4 = secondFirst ? std::vector<int>{ 3, 2, 1, 0 } : std::vector<int>{ 0, 1, 2, 3 };
                // Order of outputs: the first filter, the probe, the other three filters, then
                // filters 4 to 7. Output 1 is the probe's, hence the index o below, and filter k's
                // counterpart is at 5 + k.
                std::vector<wave::Producer*> outs{ f[order4[0]].get(), &probe };
                for (int j = 1; j < 4; ++j)
                    outs.push_back(f[order4[j]].get());
                for (int k = 4; k < 8; ++k)
                    outs.push_back(f[k].get());
                std::vector<std::vector<float>> ys;
                g.run(outs, { &left, &right }, ys, block, [&](size_t pos) {
                    // True for the one block that contains sample 4000, whatever the block size.
                    if (pos <= 4000 && pos + size_t(block) > 4000)
                        g.env.resetProducers(wave::resetEnabled);
                    return true;
                });
                for (int j = 0; j < 4; ++j)
                {
                    const int k = order4[j];
                    const size_t o = j == 0 ? 0 : size_t(j + 1);
                    for (size_t i = 0; i < length; ++i)
                    {
                        std::uint32_t a, b;
                        // Compares bit patterns, because a NaN is not equal to itself as a float
                        // and zeros of opposite sign are. The block with the NaN input can thus be
                        // compared like the others.
                        std::memcpy(&a, &ys[o][i], sizeof a);
                        std::memcpy(&b, &ys[5 + k][i], sizeof b);
                        ASSERT_EQ(a, b) << "filter " << k << ", sample " << i;
                    }
                }
                // Asks for more than half of the blocks, not all: a pass needs both pairs steady,
                // and the NaN, the reset and the section change interrupt that.
                EXPECT_GT(probe.seen, int(length / size_t(block)) / 2);
            }
}

// Pulls its filter only while open; silence otherwise (an owner that skips
// a filter in some frames).
class Gate : public wave::Source
{
public:
    // Keeps a reference to the flag, not its value, so the test can open and close several gates
    // through one variable between blocks.
    Gate(wave::Environment* environment, wave::Producer& filter, const bool& open)
        : wave::Source(environment), filter(filter), open(open)
    {
    }
    void produce(wave::Block* block, int count, int) override
    {
        // Returns without pulling, so the filter misses the frame altogether; pulling it and
        // dropping the result would let its state run on.
        if (!open)
        {
            block->fillConstant(0.0f, count);
            return;
        }
        // A constant result is passed on as constant. Otherwise the samples are copied into the
        // gate's own block, whose constant flag is then cleared so that readers look at more than
        // the first sample.
        const wave::Block* b = filter.pull(count);
        if (b->isConstant())
        {
            block->fillConstant(b->data()[0], count);
            return;
        }
        std::copy(b->data(), b->data() + count, block->data());
        block->setConstant(false);
    }
    wave::Producer& filter;
    const bool& open;
};

// A shared-coefficient pair twinned one way with another: pulled first, it
// runs both pairs' cascades in one pass; the twin pulled first, or in frames
// the pair sits out, runs alone and never runs the pair. Every output is bit
// for bit that of the pairs run alone, for 1 to 4 sections, at several rates
// and block sizes, through coefficients moving between blocks, held input,
// a NaN on one channel of the twinned pair, a reset and section counts
// changing, for a while apart.
TEST_F(BiquadFilterTest, SharedPairTwinnedOneWayGivesTheBitsOfPairsAlone)
{
    const size_t length = 5000;
    struct Order
    {
        std::vector<int> pulls; // of filters 0..3, pair 0 = {0, 1}, pair 1 = {2, 3}
        bool pairTwinsRun;      // the first pair pulled is the twinned one
    };
    // The first two orders start with either channel of the twinned pair; the third pulls the
    // other pair first, and then no common pass may take place.
    const Order orders[] = { { { 0, 1, 2, 3 }, true }, { { 1, 0, 3, 2 }, true }, { { 2, 3, 0, 1 }, false } };
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
        for (float order : { 2.0f, 4.0f, 6.0f, 8.0f })
            for (const Order& pulls : orders)
                for (int block : { 1, 37, 256 })
                {
                    SCOPED_TRACE(testing::Message() << rate << " Hz, order " << order << ", first "
                                                    << pulls.pulls[0] << ", block " << block);
                    auto left = noise(length, 93);
                    auto right = noise(length, 94);
                    std::fill(right.begin() + 1000, right.begin() + 1600, 0.5f); // held: the settled shortcut
                    // The twinned pair's second channel alone restarts after a NaN.
                    auto broken = right;
                    broken[3801] = std::nanf("");
                    Graph g(rate);
                    // [0..3] two shared pairs, pair 0 twinned with pair 1; [4..7] the same pairs alone.
                    std::vector<std::unique_ptr<TestFilter>> f;
                    for (int k = 0; k < 8; ++k)
                    {
                        f.push_back(std::make_unique<TestFilter>(&g.env));
                        // Filters 0 and 3 read the left signal, 1 the one with the NaN and 2 the
                        // undamaged right one, and likewise for 4 to 7. The NaN therefore hits one
                        // channel of pair 0 and leaves pair 1 untouched.
                        f[k]->setInput((k % 4 == 0 || k % 4 == 3) ? &g.in0 : k % 4 == 1 ? &g.in2 : &g.in1);
                        TestFilter& t = *f[k];
                        const int pair = (k % 4) / 2;
                        t.hook = [&t, &g, pair, order](int count, BiquadState& s) {
                            const std::uint64_t at = g.env.samplePosition();
                            // One more section from the block holding sample 2500 for pair 0, 3500
                            // for pair 1 (two fewer at order 8); the frequency moves every 700 samples.
                            const float o = at + std::uint64_t(count) > (pair == 0 ? 2500u : 3500u)
                                ? (order == 8.0f ? 4.0f : order + 2.0f) : order;
                            // Depends on the block's start and the pair, so both channels of a
                            // pair arrive at the same set, as sharing requires. Pair 0 moves
                            // between 700 and 910 Hz, pair 1 between 1400 and 1820 Hz; with blocks
                            // of 256 the first move comes at sample 768.
                            const double hz = 700.0 * (pair + 1) * ((at / 700) % 2 == 0 ? 1.0 : 1.3);
                            t.pushDesign(s, pair == 0 ? Proto::LowPass : Proto::HighPass, o, hz, count);
                        };
                    }
                    pairNeighbours(f, 1);
                    // Only pair 0 is told of pair 1. Pair 1 has no twin set, so it cannot run pair
                    // 0 when it is pulled first.
                    f[0]->setTwin(f[2].get());
                    f[1]->setTwin(f[3].get());
                    // Pair 0 sits out some frames (both sets alike).
                    bool open = true;
                    std::vector<std::unique_ptr<Gate>> gates;
                    std::vector<wave::Producer*> node(8);
                    for (int k = 0; k < 8; ++k)
                    {
                        if (k % 4 < 2)
                        {
                            // The four gates, for filters 0, 1, 4 and 5, watch the same flag, so
                            // the twinned pair and its counterpart miss the same frames.
                            gates.push_back(std::make_unique<Gate>(&g.env, *f[k], open));
                            node[k] = gates.back().get();
                        }
                        else
                        {
                            node[k] = f[k].get();
                        }
                    }
                    // After the first pull: the twin pair is done when the pass ran;
                    // pair 0 never is when its twin came first.
                    TwinProbe probe(&g.env, pulls.pairTwinsRun ? *f[2] : *f[0]);
                    std::vector<wave::Producer*> outs{ node[pulls.pulls[0]], &probe };
                    for (int j = 1; j < 4; ++j)
                        outs.push_back(node[pulls.pulls[j]]);
                    // The counterparts are listed in the same pull order as the pairs under test,
                    // so here output 5 + j belongs to pull position j and not to a filter number
                    // as in the previous test.
                    for (int j = 0; j < 4; ++j)
                        outs.push_back(node[4 + pulls.pulls[j]]);
                    std::vector<std::vector<float>> ys;
                    g.run(outs, { &left, &right, &broken }, ys, block, [&](size_t pos) {
                        // Judged by the block's start. With blocks of 256 exactly one block is
                        // left out, the one at 2048, since those at 1792 and 2304 lie outside the
                        // range.
                        open = !(pos >= 1800 && pos < 2300);
                        if (pos <= 4000 && pos + size_t(block) > 4000)
                            g.env.resetProducers(wave::resetEnabled);
                        return true;
                    });
                    for (int j = 0; j < 4; ++j)
                    {
                        const size_t o = j == 0 ? 0 : size_t(j + 1);
                        for (size_t i = 0; i < length; ++i)
                        {
                            std::uint32_t a, b;
                            std::memcpy(&a, &ys[o][i], sizeof a);
                            std::memcpy(&b, &ys[5 + size_t(j)][i], sizeof b);
                            ASSERT_EQ(a, b) << "filter " << pulls.pulls[j] << ", sample " << i;
                        }
                    }
                    if (pulls.pairTwinsRun)
                    {
                        EXPECT_GT(probe.seen, int(length / size_t(block)) / 2);
                        // The pass itself needs AVX.
                        if (__builtin_cpu_supports("avx"))
                        {
                            // The counts are added because either channel of pair 0 may be pulled
                            // first and start the pass.
                            EXPECT_GT(f[0]->sharedPassCount() + f[1]->sharedPassCount(), 0u);
                        }
                    }
                    else
                    {
                        // With pair 1 pulled first, pair 0 must not yet have run when the probe
                        // looks, and no common pass may be counted.
                        EXPECT_EQ(probe.seen, 0);
                        EXPECT_EQ(f[0]->sharedPassCount() + f[1]->sharedPassCount(), 0u);
                    }
                }
}

TEST_F(BiquadFilterTest, JointPairRunsBothChannelsWithTheirOwnDesigns)
{
    const auto left = noise(4000, 41);
    const auto right = noise(4000, 42);
    for (int block : kBlockSizes)
    {
        Graph g(96000.0f);
        TestFilter l(&g.env), r(&g.env);
        l.setInput(&g.in0);
        r.setInput(&g.in1);
        l.design(Proto::LowPass, 4.0f, 1200.0);
        r.design(Proto::HighPass, 4.0f, 5000.0);
        l.setPartner(&r);
        r.setPartner(&l);
        l.link(2);
        // link() was called on the left filter alone; the mode must show on its partner too.
        EXPECT_EQ(r.state().linkMode(), 2);
        std::vector<std::vector<float>> ys;
        // The right filter is pulled first, so ys[0] is the right channel and ys[1] the left; the
        // pair must not depend on which side is pulled first.
        g.run({ &r, &l }, { &left, &right }, ys, block);
        Reference refL(l), refR(r);
        EXPECT_LT(maxDifference(ys[1], refL.run(left)), 2e-6) << block;
        EXPECT_LT(maxDifference(ys[0], refR.run(right)), 2e-6) << block;
        // Each channel computes its own design once per block in this mode, unlike a pair with
        // shared coefficients.
        EXPECT_EQ(l.calls, r.calls);
        l.link(0);
        EXPECT_EQ(r.state().linkMode(), 0);
    }
}

TEST_F(BiquadFilterTest, ProcessingDoesNotAllocate)
{
    const auto x = noise(256 * 40, 51);
    Graph g(48000.0f);
    TestFilter f(&g.env, BiquadFilter::crossfadeSupport);
    f.setInput(&g.in0);
    f.design(Proto::Bell, 4.0f, 1000.0, 2.0f, 3.0f);
    // Four blocks run before the counter exists, so what is set up at the start of processing is
    // not counted. The loop below drives the graph by hand because Graph::run allocates its output
    // vectors.
    g.run(f, std::vector<float>(x.begin(), x.begin() + 1024), 256);
    float sink = 0.0f;
    testsupport::AllocationCounter counter;
    for (size_t pos = 0; pos < x.size(); pos += 256)
    {
        // Redesigns at 0, 4096 and 8192. A crossfade takes 4800 samples at this rate, so the
        // second request arrives while the first is still running and the waiting path is covered
        // too.
        if (pos % 4096 == 0)
        {
            f.design(Proto::Bell, 4.0f, 1000.0 + pos, 2.0f, 3.0f);
            f.state().requestRedesign(false);
        }
        // The structure change and the disabling fall on block starts 24 and 28, so both run under
        // the counter as well.
        if (pos == 6144)
            f.setStructure(BiquadStructure::StateVariable);
        if (pos == 7168)
            f.enabled = false;
        g.env.advanceFrame();
        g.in0.setReadPointer(x.data() + pos, 256);
        // Summing one sample per block uses the output, and the check at the end shows that it
        // stayed finite.
        sink += f.pull(256)->data()[0];
        g.env.processBlock(256, 0);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

// Blocks with one coefficient set, wet 1 and nothing pending skip the run
// bookkeeping. A dry multiplier of one changes nothing audible but keeps a
// filter on the full path, so the twin of each filter shows what the full
// path gives: bit for bit the same, through set changes, resets, ramps and a
// non-finite sample.
TEST_F(BiquadFilterTest, SteadyBlocksGiveTheFullPathsBits)
{
    enum Event { None, SetChanges, Reset, Ramp, NonFinite };
    struct Case
    {
        Event event;
        const char* name;
    };
    const Case cases[] = {
        { None, "steady" },     { SetChanges, "set changes" }, { Reset, "reset" },
        { Ramp, "enable ramp" }, { NonFinite, "NaN restart" },
    };
    const size_t length = 6000;
    for (const Case& c : cases)
        for (bool joint : { false, true })
            for (int block : { 1, 37, 256 })
            {
                SCOPED_TRACE(testing::Message() << c.name << (joint ? ", joint" : ", single") << ", block " << block);
                auto left = noise(length, 81);
                auto right = noise(length, 82);
                if (c.event == NonFinite)
                {
                    // The two channels go bad at different samples, so in a joint pair one lane
                    // has to restart while the other runs on.
                    left[3001] = std::nanf("");
                    right[4003] = INFINITY;
                }
                Graph g(48000.0f);
                wave::ConstValueBlock one(&g.env, 1.0f);
                // [0], [1]: the pair under test; [2], [3]: their full-path twins.
                std::vector<std::unique_ptr<TestFilter>> f;
                for (int k = 0; k < 4; ++k)
                {
                    f.push_back(std::make_unique<TestFilter>(&g.env));
                    f[k]->setInput(k % 2 == 0 ? &g.in0 : &g.in1);
                }
                f[2]->state().setDryMultiplier(&one);
                f[3]->state().setDryMultiplier(&one);
                for (int k = 0; k < 4; ++k)
                {
                    TestFilter& t = *f[k];
                    // 900 Hz, 1500 Hz from sample 1000 (mid block); three
                    // sections from the block holding 2500, four from 4500
                    // (the section count holds for a whole block).
                    t.hook = [&t, &g, k, &c](int count, BiquadState& s) {
                        const bool high = k % 2 == 1;
                        const std::uint64_t start = g.env.samplePosition();
                        const std::uint64_t end = start + std::uint64_t(count);
                        // The order follows the end of the block, so the whole block holding
                        // sample 2500 already uses the higher count. The frequency below changes
                        // at the exact sample instead, by splitting the block into two runs.
                        const float order = c.event != SetChanges ? 4.0f : end > 4500 ? 8.0f : end > 2500 ? 6.0f : 4.0f;
                        auto set = [&](double hz, double* values) {
                            t.design(high ? Proto::HighPass : Proto::LowPass, order, high ? 2.0 * hz : hz);
                            t.coefficients(BiquadStructure::DirectForm, values);
                        };
                        double values[40];
                        set(c.event == SetChanges && start >= 1000 ? 1500.0 : 900.0, values);
                        s.setActiveSections(t.sections());
                        int done = 0;
                        // Holds for a block with sample 1000 strictly inside: at size 256 the one
                        // from 768, split into 232 and 24 samples, at size 37 the one from 999,
                        // split into 1 and 36. With size 1 the block starting at 1000 simply takes
                        // the new set.
                        if (c.event == SetChanges && start < 1000 && end > 1000)
                        {
                            done = int(1000 - start);
                            s.pushRun(done, values, 1.0f);
                            set(1500.0, values);
                        }
                        s.pushRun(count - done, values, 1.0f);
                    };
                }
                if (joint)
                {
                    for (int k : { 0, 2 })
                    {
                        // The filters under test and their full-path twins are paired in the same
                        // way, so the dry multiplier is the one difference between them.
                        f[k]->setPartner(f[k + 1].get());
                        f[k + 1]->setPartner(f[k].get());
                        f[k]->link(2);
                    }
                }
                std::vector<std::vector<float>> ys;
                g.run({ f[0].get(), f[1].get(), f[2].get(), f[3].get() }, { &left, &right }, ys, block,
                      [&](size_t pos) {
                          if (c.event == Reset && pos <= 2000 && pos + size_t(block) > 2000)
                              g.env.resetProducers(wave::resetEnabled);
                          // Disabled at the block holding sample 1500 and enabled again at the one
                          // holding 3500. The ramp takes 960 samples at this rate, so the filters
                          // are fully off in between and the second ramp starts from a fresh
                          // cascade.
                          if (c.event == Ramp && pos <= 1500 && pos + size_t(block) > 1500)
                              for (auto& t : f)
                                  t->enabled = false;
                          if (c.event == Ramp && pos <= 3500 && pos + size_t(block) > 3500)
                              for (auto& t : f)
                                  t->enabled = true;
                          return true;
                      });
                // Samples form the outer loop, so the first failure reported is the earliest one
                // on either channel.
                for (size_t i = 0; i < length; ++i)
                    for (int k = 0; k < 2; ++k)
                    {
                        std::uint32_t a, b;
                        std::memcpy(&a, &ys[k][i], sizeof a);
                        std::memcpy(&b, &ys[k + 2][i], sizeof b);
                        ASSERT_EQ(a, b) << "channel " << k << ", sample " << i;
                    }
            }
}
