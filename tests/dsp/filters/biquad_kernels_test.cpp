/*
 * Checks block kernels for second-order filter sections, in a direct form and a state-variable
 * form, where the coefficients may change at run boundaries inside a block. The single-channel
 * kernels are compared, within a tolerance, with scalar double-precision step functions driven by
 * the same run list. They then serve as the reference for the stereo, dual and cascade kernels,
 * whose samples must match exactly. Four doubles per section and channel carry the filter from
 * call to call, so both sides of a comparison must start from equal state and see the same blocks.
 */
#include "dsp/kernels/vector_kernels.h"

#include "dsp/kernels/kernel_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Fills the spare elements behind an output buffer, so a kernel that writes past n samples changes
// out[n]. The value is exact in float, which allows an equality check.
constexpr float sentinel = -12345.0f;

// Plain per-sample definitions of both structures.
double directFormStep(const double* c, double* s, double x)
{
    // s[0] and s[1] hold the last two inputs, s[2] and s[3] the last two outputs. The older entry
    // of each pair must be overwritten first, or the newest value would end up in both slots.
    const double y = c[0] * x + c[1] * s[0] + c[2] * s[1] - c[3] * s[2] - c[4] * s[3];
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    return y;
}

// Works on the two integrator states s[2] and s[3] and leaves s[0] and s[1] alone, unlike the
// kernel, which also stores input history there.
double svfStep(const double* c, double* s, double x)
{
    const double g = c[0], k = c[1];
    // Solves the feedback loop in closed form, so no delay is needed in it. k already includes g
    // (lowPass stores 2r + g), which makes the divisor 1 + 2rg + g*g, the same as a0 in lowPass.
    const double hp = (x - k * s[2] - s[3]) / (1.0 + k * g);
    const double bp = g * hp + s[2];
    const double lp = g * bp + s[3];
    s[2] = bp + g * hp;
    s[3] = lp + g * bp;
    return c[4] * hp + c[3] * bp + c[2] * lp;
}

// Reference over a run list: returns the outputs and updates the state.
template <typename Step>
std::vector<double> reference(Step step, const std::vector<float>& in, const std::vector<std::int32_t>& runs,
                              const std::vector<double>& table, int stride, double* state)
{
    std::vector<double> out;
    size_t r = 0;
    int left = runs[0];
    for (float x : in) {
        // A loop rather than a single test, so that empty runs are skipped: with runs {2, 0, 4, 1}
        // the third sample moves from set 0 straight to set 2. The run lengths must add up to at
        // least the input size, or r walks off the list.
        while (left == 0)
            left = runs[++r];
        out.push_back(step(&table[r * stride], state, x));
        --left;
    }
    return out;
}

struct Design
{
    double df[5];  // b0 b1 b2 a1 a2
    double svf[5]; // g k mLP mBP mHP
};

// Second-order low-pass by the bilinear transform with prewarping, in both structures.
Design lowPass(double fc, double rate, double q)
{
    const double g = std::tan(M_PI * fc / rate), r = 1.0 / (2.0 * q);
    const double a0 = 1.0 + 2.0 * r * g + g * g;
    // a1 and a2 are stored with the sign that directFormStep subtracts. The b terms sum to
    // 4g*g/a0, and so does 1 + a1 + a2, which gives unity gain at DC.
    return {{g * g / a0, 2 * g * g / a0, g * g / a0, 2 * (g * g - 1) / a0, (1 - 2 * r * g + g * g) / a0},
            {g, 2 * r + g, 1.0, 0.0, 0.0}};
}

// Peaking-style sets with all five coefficients in use, varied per run.
std::vector<double> makeTable(int runs, int stride, int offset, bool svf, double rate)
{
    // Slots outside offset..offset + 4 stay zero, so a kernel that reads the wrong section of a
    // wider stride gets no usable coefficients. offset + 5 must not exceed stride.
    std::vector<double> t(runs * stride, 0.0);
    for (int r = 0; r < runs; ++r) {
        const Design d = lowPass(200.0 * (r + 1), rate, 0.5 + r);
        const double* src = svf ? d.svf : d.df;
        for (int k = 0; k < 5; ++k)
            t[r * stride + offset + k] = src[k];
        // The two structures are altered differently here, so their tables no longer describe the
        // same filter. A comparison between structures has to use lowPass directly.
        if (svf) {
            t[r * stride + offset + 3] = 0.3 * r; // band and high-pass mixes
            t[r * stride + offset + 4] = 0.1;
        } else {
            t[r * stride + offset + 1] *= 0.9;
        }
    }
    return t;
}

std::vector<float> signal(int n, double rate, int seed)
{
    kref::Random rnd;
    rnd.seed = seed;
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 997.0 * i / rate) + 0.3 * rnd.uniform(-1, 1));
    return v;
}

} // namespace

TEST(BiquadRuns, SingleChannelMatchesReferenceAcrossRunsAndBlocks)
{
    for (bool svf : {false, true}) {
        for (double rate : {44100.0, 96000.0}) {
            for (int block : {1, 7, 256}) {
                // The two extra samples leave a short final block: block 7 gives n = 23, processed
                // as 7, 7, 7 and 2.
                const int n = 3 * block + (block > 1 ? 2 : 0);
                const auto in = signal(n, rate, 7);
                // Runs: uneven lengths including an empty one, per block.
                std::vector<std::int32_t> runs;
                // The lengths sum to block. For block 7 they are {2, 0, 4, 1}, so an empty run and
                // a one-sample run are both covered.
                if (block == 1)
                    runs = {1};
                else
                    runs = {block / 3, 0, block - block / 3 - 1, 1};
                const int stride = 10, offset = 5; // second section of a two-section queue
                const auto table = makeTable(static_cast<int>(runs.size()), stride, offset, svf, rate);
                double state[4] = {0.1, -0.2, 0.05, 0.0}, refState[4] = {0.1, -0.2, 0.05, 0.0};
                std::vector<float> out(n + 4, sentinel);
                std::vector<double> expected;
                for (int at = 0; at < n; at += block) {
                    const int c = std::min(block, n - at);
                    std::vector<std::int32_t> r = runs;
                    int total = 0;
                    // Clips the runs to a short block: with c = 2, {2, 0, 4, 1} becomes {2, 0, 0,
                    // 0}. The lengths must total c, and each block starts again at the first
                    // coefficient set.
                    for (auto& len : r) {
                        len = std::min(len, c - total);
                        total += len;
                    }
                    r.back() += c - total;
                    if (svf)
                        vectorSvfSegments(in.data() + at, out.data() + at, c, r.data(), table.data() + offset, stride,
                                          state);
                    else
                        vectorBiquadSegments(in.data() + at, out.data() + at, c, r.data(), table.data() + offset,
                                             stride, state);
                    // The reference indexes from the start of a set, so the leading offset is
                    // dropped here just as the kernel call adds it to the pointer.
                    std::vector<double> shifted(table.begin() + offset, table.end());
                    std::vector<float> part(in.begin() + at, in.begin() + at + c);
                    auto e = svf ? reference(svfStep, part, r, shifted, stride, refState)
                                 : reference(directFormStep, part, r, shifted, stride, refState);
                    expected.insert(expected.end(), e.begin(), e.end());
                    if (svf) {
                        // Input history kept for a later switch to direct form.
                        EXPECT_EQ(state[0], in[at + c - 1]);
                        if (c >= 2) {
                            EXPECT_EQ(state[1], in[at + c - 2]);
                        }
                    }
                }
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR(out[i], expected[i], 1e-6 + 1e-6 * std::fabs(expected[i])) << svf << " " << i;
                EXPECT_EQ(out[n], sentinel);
                // The first two entries are left out because svfStep never updates them in
                // refState.
                EXPECT_NEAR(state[2], refState[2], 1e-12);
                EXPECT_NEAR(state[3], refState[3], 1e-12);
            }
        }
    }
}

// With one sample, the older history slot must come from the previous state[0], since the block
// has no second input to supply it. The values are only moved, so exact equality holds.
TEST(BiquadRuns, SvfKeepsInputHistoryForSingleSample)
{
    const double c[5] = {0.1, 1.5, 1.0, 0.0, 0.0};
    const std::int32_t run[1] = {1};
    double state[4] = {0.7, 0.3, 0.0, 0.0};
    const float x = 0.25f;
    float y;
    vectorSvfSegments(&x, &y, 1, run, c, 5, state);
    EXPECT_EQ(state[0], 0.25);
    EXPECT_EQ(state[1], 0.7);
}

TEST(BiquadRuns, BothStructuresGiveTheSameLowPass)
{
    for (double rate : {44100.0, 48000.0, 192000.0}) {
        const Design d = lowPass(1234.0, rate, 0.9);
        const auto in = signal(1000, rate, 3);
        std::vector<float> a(in.size()), b(in.size());
        const std::int32_t runs[1] = {1000};
        // Zero is a starting point both structures share; other values would mean different
        // things, as one keeps past outputs where the other keeps integrators.
        double sa[4] = {}, sb[4] = {};
        vectorBiquadSegments(in.data(), a.data(), 1000, runs, d.df, 5, sa);
        vectorSvfSegments(in.data(), b.data(), 1000, runs, d.svf, 5, sb);
        for (int i = 0; i < 1000; ++i)
            ASSERT_NEAR(a[i], b[i], 2e-6) << rate << " " << i;
    }
}

TEST(BiquadRuns, StereoAndDualEqualTwoSingleChannels)
{
    const double rate = 48000.0;
    const int n = 259;
    const auto in0 = signal(n, rate, 1), in1 = signal(n, rate, 2);
    // Both lists sum to 259 but switch at different samples: channel 0 at 100 and 159, channel 1
    // at 10 and 210, where the empty run makes it skip set 2.
    const std::vector<std::int32_t> runs0 = {100, 59, 100}, runs1 = {10, 200, 0, 49};
    for (bool svf : {false, true}) {
        const auto t0 = makeTable(3, 5, 0, svf, rate), t1 = makeTable(4, 5, 0, svf, rate);
        auto mono = [&](const std::vector<float>& in, const std::vector<std::int32_t>& runs,
                        const std::vector<double>& t, double* st) {
            std::vector<float> o(n);
            if (svf)
                vectorSvfSegments(in.data(), o.data(), n, runs.data(), t.data(), 5, st);
            else
                vectorBiquadSegments(in.data(), o.data(), n, runs.data(), t.data(), 5, st);
            return o;
        };
        double m0[4] = {0.1, 0.2, 0.3, 0.4}, m1[4] = {-0.1, 0.0, 0.2, 0.1};
        const auto e0 = mono(in0, runs0, t0, m0);
        // The stereo kernel applies runs0 and t0 to both channels, so channel 1 needs its own
        // reference with them. The local state copy keeps m1 untouched for the dual reference
        // below.
        const auto e0b = [&] { double s[4] = {-0.1, 0.0, 0.2, 0.1}; return mono(in1, runs0, t0, s); }();
        const auto e1 = mono(in1, runs1, t1, m1);

        // Stereo: shared runs, processed in place.
        std::vector<float> o0 = in0, o1 = in1;
        double s0[4] = {0.1, 0.2, 0.3, 0.4}, s1[4] = {-0.1, 0.0, 0.2, 0.1};
        if (svf)
            vectorSvfSegmentsStereo(o0.data(), o1.data(), o0.data(), o1.data(), n, runs0.data(), t0.data(), 5, s0, s1);
        else
            vectorBiquadSegmentsStereo(o0.data(), o1.data(), o0.data(), o1.data(), n, runs0.data(), t0.data(), 5, s0,
                                       s1);
        // Exact equality means the stereo kernel must round like the single-channel one;
        // reordering the arithmetic in just one of them can break this.
        EXPECT_EQ(o0, e0);
        EXPECT_EQ(o1, e0b);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(s0[k], m0[k]);

        // Dual: each channel its own runs and table.
        std::vector<float> d0(n + 4, sentinel), d1(n + 4, sentinel);
        double u0[4] = {0.1, 0.2, 0.3, 0.4}, u1[4] = {-0.1, 0.0, 0.2, 0.1};
        if (svf)
            vectorSvfSegmentsDual(in0.data(), in1.data(), d0.data(), d1.data(), n, runs0.data(), t0.data(),
                                  runs1.data(), t1.data(), 5, u0, u1);
        else
            vectorBiquadSegmentsDual(in0.data(), in1.data(), d0.data(), d1.data(), n, runs0.data(), t0.data(),
                                     runs1.data(), t1.data(), 5, u0, u1);
        EXPECT_EQ(std::vector<float>(d0.begin(), d0.begin() + n), e0);
        EXPECT_EQ(std::vector<float>(d1.begin(), d1.begin() + n), e1);
        EXPECT_EQ(d0[n], sentinel);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(u1[k], m1[k]);
    }
}

TEST(BiquadRuns, CascadeInOnePassEqualsSectionBySectionRuns)
{
    const double rate = 44100.0;
    for (int sections = 1; sections <= 4; ++sections) {
        // Section s takes set s of the table; the sets are consecutive.
        const auto table = makeTable(sections, 5, 0, false, rate);
        for (int n : {1, 7, 256}) {
            const auto in = signal(n, rate, 3 + sections);
            std::vector<double> expectedState(4 * sections), state(4 * sections);
            // The pattern repeats every five entries while a section has four, so neighbouring
            // sections start differently: section 0 at -0.1, section 1 at 0.1. Mixed-up section
            // states would then show.
            for (int k = 0; k < 4 * sections; ++k)
                expectedState[k] = state[k] = 0.05 * (k % 5) - 0.1;
            std::vector<float> expected(n);
            // Section 0 reads the input and later ones filter expected in place, each as a single
            // run of n samples with its own set and four state values.
            for (int s = 0; s < sections; ++s) {
                const std::int32_t runs[] = {n};
                vectorBiquadSegments(s == 0 ? in.data() : expected.data(), expected.data(), n, runs,
                                     table.data() + 5 * s, 5, expectedState.data() + 4 * s);
            }
            std::vector<float> out(n + 4, sentinel);
            vectorBiquadCascade(in.data(), out.data(), n, table.data(), state.data(), sections);
            EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + n), expected) << sections << " " << n;
            EXPECT_EQ(out[n], sentinel);
            EXPECT_EQ(state, expectedState) << sections << " " << n;
            // In place.
            std::vector<float> inPlace = in;
            // The first cascade call advanced the state, so the starting values must be restored
            // before the same output can be expected.
            for (int k = 0; k < 4 * sections; ++k)
                state[k] = 0.05 * (k % 5) - 0.1;
            vectorBiquadCascade(inPlace.data(), inPlace.data(), n, table.data(), state.data(), sections);
            EXPECT_EQ(inPlace, expected) << sections << " " << n;
        }
    }
}
