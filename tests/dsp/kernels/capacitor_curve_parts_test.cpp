// The joined series pass that makes its fill's curve parts beside its
// recursions: every output, state and part bit for bit the pass whose fill
// makes them between the pieces, on both instruction-set paths; the parts
// themselves near a double-precision working of the envelope gain and curve.
#include "dsp/kernels/capacitor_curve_parts.h"
#include "dsp/kernels/capacitor_kernels_avx2.h"
#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_kernels_avx2.h"

#include "kernel_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using kref::Random;

namespace {

// The curve settings of one case (both lanes alike but the threshold).
struct Curve
{
    float ratio, knee, range;
    bool moving;
    float low, high, atLow, atHigh;
};

constexpr Curve curves[] = {
    {50.0f, 6.0f, 60.0f, true, 0.0f, 1.0f, 1.0f, 0.0f},    // as the style sets it
    {1.5f, 0.0f, 11.5f, false, 0.0f, 1.0f, 1.0f, 0.0f},    // no knee, a short range
    {100.0f, 12.0f, 1000.0f, true, 0.1f, 0.8f, 0.9f, 0.2f}, // the whole excess, the exponent's clamp, a narrow transform
};

// One lane's envelope gain and curve in double: e, gain, level, out.
struct Part
{
    double e, gain, level, out;
};

Part reference(double a, double b, double x, double ga, double gb, const Curve& c, double threshold)
{
    Part p;
    p.e = std::max(std::fabs(a) * ga, std::fabs(b) * gb);
    const double v = std::clamp(p.e, double(c.low), double(c.high));
    p.gain = (v - c.low) * (double(c.atHigh) - c.atLow) / (double(c.high) - c.low) + c.atLow;
    p.level = x * p.gain;
    const double over = kref::gainToDb(p.level) - threshold;
    const double half = c.knee / 2.0;
    const double excess = c.knee > 1.1920929e-7 && std::fabs(over) <= half
                              ? (over + half) / c.knee * ((over + half) / c.knee) * half
                              : over;
    const double r = c.ratio >= 100.0f ? excess : excess - excess / c.ratio;
    p.out = 1.0 - std::exp(-kref::dbToLn * std::clamp(r, 0.0, double(c.range)));
    return p;
}

// A case's name, built by appends: GCC 12 at -O3 misreads a literal joined
// to a temporary string as overlapping copies (-Wrestrict).
std::string joined(std::initializer_list<std::string_view> words)
{
    std::string name;
    for (std::string_view w : words)
        name += w;
    return name;
}

// One case's series through the joined pass in two sets: set 0 makes the
// curve parts beside the recursions, set 1 between the pieces.
struct JoinedRun
{
    int n;
    // The first pairs' in, x noise and the threshold; times held [pair][time].
    std::vector<float> in[2][2], x[2], threshold[2], held[3][4];
    // [set][array][lane]: outputs of the four pairs, then e, gain, level, out.
    std::vector<float> out[2][8][2];
    double st[2][4][2] = {};
    // Whether the first pair takes the second pair's extras too.
    bool firstExtras = false;

    // later: the second and linked pairs' attack, release, extra attack and
    // extra release. step(v, i, c, k) gives a first pair's input from its
    // dB-like step v; xScale(i) scales the x noise.
    template <class Step, class XScale>
    JoinedRun(int length, const float (&later)[2][4], Step step, XScale xScale) : n(length)
    {
        Random rnd;
        for (int c = 0; c < 2; ++c) {
            for (int k = 0; k < 2; ++k)
                for (int i = 0; i < n; ++i) {
                    const float v = float(((i + 37 * c + 11 * k) / 60) % 2 ? rnd.uniform(0.0, 0.05)
                                                                          : rnd.uniform(0.3, 1.2));
                    in[k][c].push_back(step(v, i, c, k));
                }
            for (int i = 0; i < n; ++i) {
                x[c].push_back(float(rnd.uniform(-1.0, 1.0) * xScale(i)));
                threshold[c].push_back(float(-20.0 + 5.0 * std::sin(0.01 * i + c)));
            }
        }
        const float firstTimes[4] = {0.0004f, 0.05f, 0.0f, 0.0f};
        for (int j = 0; j < 4; ++j) {
            held[0][j].assign(n, firstTimes[j]);
            for (int k = 1; k < 3; ++k)
                held[k][j].assign(n, later[k - 1][j]);
        }
        for (auto& set : out)
            for (auto& a : set)
                for (auto& lane : a)
                    lane.assign(n, -7.0f);
        for (auto& set : st)
            for (int k = 0; k < 4; ++k)
                set[k][0] = set[k][1] = 0.25 * k;
    }

    // How the pieces' fill was called: in order, and up to where.
    struct Pieces
    {
        bool inOrder;
        int next;
    };

    // count samples from at through one set's joined pass; gbStep: the second
    // gain's step down per channel.
    Pieces block(int set, int at, int count, const Curve& curve, float gbStep, float scale)
    {
        std::array<float*, 2> o[8];
        for (int k = 0; k < 8; ++k)
            o[k] = {out[set][k][0].data() + at, out[set][k][1].data() + at};
        const float* i0[2] = {in[0][0].data() + at, in[0][1].data() + at};
        const float* i1[2] = {in[1][0].data() + at, in[1][1].data() + at};
        const float* t[3][4][2];
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 4; ++j)
                t[k][j][0] = t[k][j][1] = held[k][j].data() + at;
        const float* laterIn[2] = {o[7][0], o[7][1]};
        const double ka[2] = {0.05, 1.0}, kr[2] = {0.001, 0.003};
        const float* const* firstExtraAttack = firstExtras ? t[1][2] : nullptr;
        const float* const* firstExtraRelease = firstExtras ? t[1][3] : nullptr;
        const CapacitorPair first{i0,          t[0][0], t[0][1], firstExtraAttack, firstExtraRelease,
                                  o[0].data(), 1.0f,    0.0f,    st[set][0],       true};
        const CapacitorPair second{i1, t[1][0], t[1][1], t[1][2], t[1][3], o[1].data(), 1.0f, 0.0042f,
                                   st[set][1], true};
        const CapacitorPair linked{laterIn, t[2][0], t[2][1], t[2][2], t[2][3], o[2].data(), 0.904f, 0.0042f,
                                   st[set][2], true};
        const PlainCapacitorPair plain{laterIn, o[3].data(), ka, kr, st[set][3]};
        CapacitorCurveParts parts{};
        DetectorCurveSettings settings[2];
        EnvelopeGain gains[2];
        for (int c = 0; c < 2; ++c) {
            parts.a[c] = o[0][c];
            parts.b[c] = o[1][c];
            parts.x[c] = x[c].data() + at;
            parts.envelope[c] = o[4][c];
            parts.gain[c] = o[5][c];
            parts.level[c] = o[6][c];
            parts.out[c] = o[7][c];
            parts.threshold[c] = curve.moving ? threshold[c].data() + at : threshold[c].data();
            parts.moving[c] = curve.moving;
            parts.ga[c] = 0.76f;
            parts.gb[c] = 0.77f - gbStep * c;
            parts.low[c] = curve.low;
            parts.high[c] = curve.high;
            parts.atLow[c] = curve.atLow;
            parts.atHigh[c] = curve.atHigh;
            parts.ratio[c] = curve.ratio;
            parts.knee[c] = curve.knee;
            parts.range[c] = curve.range;
            parts.scaleOut[c] = -float(kref::dbToLn);
            gains[c] = EnvelopeGain{parts.ga[c], parts.gb[c], curve.low, curve.high, curve.atLow, curve.atHigh};
            static const float noRangeKnee = 0.0f;
            settings[c] = DetectorCurveSettings{
                {parts.threshold[c], &parts.ratio[c], &parts.knee[c], &noRangeKnee, &parts.range[c]},
                {curve.moving ? 1 : 0, 0, 0, 0, 0},
                parts.scaleOut[c],
                false,
                true};
        }
        // The parts as the joint run's steps make them between the pieces.
        struct Fill
        {
            const CapacitorCurveParts* p;
            const EnvelopeGain* g;
            const DetectorCurveSettings* s;
            int next = 0;
            bool inOrder = true;
            static void run(void* context, int begin, int end)
            {
                auto& f = *static_cast<Fill*>(context);
                f.inOrder = f.inOrder && begin >= f.next && end > begin;
                f.next = end;
                for (int c = 0; c < 2; ++c) {
                    const CapacitorCurveParts& p = *f.p;
                    vectorEnvelopeGainAvx2(p.a[c] + begin, p.b[c] + begin, p.x[c] + begin, p.envelope[c] + begin,
                                           p.gain[c] + begin, p.level[c] + begin, end - begin, f.g[c]);
                    DetectorCurveSettings s = f.s[c];
                    s.values[0] += s.steps[0] * begin;
                    vectorDetectorCurveAllAvx2(p.level[c] + begin, p.out[c] + begin, end - begin, s);
                }
            }
        } fill{&parts, gains, settings};
        CapacitorPieceFill between{&Fill::run, &fill};
        if (set == 0)
            between.curve = &parts;
        vectorCapacitorTwiceThenWithPlain(first, second, between, linked, plain, scale, count);
        return {fill.inOrder, fill.next};
    }

    // Every output of the two sets, bit for bit.
    void expectSameOutputs(const std::string& where) const
    {
        for (int k = 0; k < 8; ++k)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(0, std::memcmp(out[0][k][c].data(), out[1][k][c].data(), n * sizeof(float)))
                    << where << " array " << k << " lane " << c;
    }
};

class CapacitorCurveParts_ : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam() && (!capacitorFusedAvailable() || !vectorAvx2Available()))
            GTEST_SKIP() << "no AVX2 with FMA here";
        if (!vectorAvx2Available())
            GTEST_SKIP() << "the parts' fill takes the eight-wide kernels";
        capacitorUseFused(GetParam());
    }
    void TearDown() override
    {
        capacitorUseFused(true);
        capacitorTwiceThenWithPlainUseQuads(true);
    }
};

} // namespace

TEST_P(CapacitorCurveParts_, MadeBesideTheRecursionsMatchMadeBetweenThePieces)
{
    const int n = 520;
    for (const Curve& curve : curves)
        for (float scale : {44100.0f, 48000.0f, 96000.0f})
            for (int block : {1, 7, 16, 31, 32, 37, 64, 256}) {
                // Inputs: the first pairs' in dB-like steps, x noise; times fixed.
                const float later[2][4] = {{0.004f, 0.2f, 0.002f, 0.04f}, {0.02f, 0.5f, 0.001f, 0.3f}};
                JoinedRun run(n, later, [](float v, int, int, int) { return v; },
                              [](int i) { return i % 97 < 50 ? 0.02 : 2.0; });
                const auto& out = run.out;
                const auto& st = run.st;
                const auto& x = run.x;
                const auto& threshold = run.threshold;
                const std::string where = joined({"ratio ", std::to_string(curve.ratio), " rate ", std::to_string(scale),
                                                  " block ", std::to_string(block)});
                for (int at = 0; at < n; at += block) {
                    const int count = std::min(block, n - at);
                    for (int set = 0; set < 2; ++set) {
                        const long staged = capacitorTwiceThenWithPlainStagedRuns();
                        const JoinedRun::Pieces fill = run.block(set, at, count, curve, 0.01f, scale);
                        // The pieces fill makes come in order; alone it makes them all.
                        EXPECT_TRUE(fill.inOrder) << where;
                        if (set == 1) {
                            EXPECT_EQ(count, fill.next) << where;
                        }
                        // The fused pass took the staged form wherever it has two pieces.
                        const bool expectStaged = set == 0 && GetParam() && count >= 2 * capacitorPiece;
                        EXPECT_EQ(staged + (expectStaged ? 1 : 0), capacitorTwiceThenWithPlainStagedRuns()) << where;
                    }
                }
                ASSERT_NO_FATAL_FAILURE(run.expectSameOutputs(where));
                for (int k = 0; k < 4; ++k)
                    for (int c = 0; c < 2; ++c)
                        EXPECT_EQ(st[0][k][c], st[1][k][c]) << where;
                // The parts themselves, from the pairs' outputs.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i) {
                        const Part p = reference(out[0][0][c][i], out[0][1][c][i], x[c][i], 0.76f,
                                                 0.77f - 0.01f * c, curve, threshold[c][curve.moving ? i : 0]);
                        EXPECT_NEAR(p.e, out[0][4][c][i], 1e-6 * std::max(1.0, p.e)) << where << " " << i;
                        EXPECT_NEAR(p.gain, out[0][5][c][i], 1e-6) << where << " " << i;
                        EXPECT_NEAR(p.level, out[0][6][c][i], 1e-6) << where << " " << i;
                        EXPECT_NEAR(p.out, out[0][7][c][i], 2e-5) << where << " " << i;
                    }
            }
}

// The staged pass leaves the second and the linked pair's divisor floor out
// where their times and extras keep every divisor above it: every output and
// state bit for bit the pass that makes its parts between the pieces (which
// keeps the floor), with the floor idle, at its edge and where it can act, on
// level steps, on inputs with NaN, infinite and far steps, and on steps that
// sweep the exponentials' table past the weight's clamp.
TEST_P(CapacitorCurveParts_, StepsWithoutTheDivisorFloorMatchTheFlooredSteps)
{
    const float qnan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float times[2][4]; // second, linked: attack, release, extra attack, extra release
        bool unfloored;
    };
    // At 48000 the linked pair's release term is 1.3e-4 * 0.0042 * 48000 = 0.0262 (above the floor,
    // 0.0261658) and 1.29e-4 * 0.0042 * 48000 = 0.0260 (below).
    const Case cases[] = {
        {"above", {{0.004f, 0.2f, 0.002f, 0.04f}, {0.02f, 0.5f, 0.001f, 0.3f}}, true},
        {"edge", {{0.004f, 0.2f, 0.002f, 0.04f}, {0.02f, 1.3e-4f, 0.0f, 0.0f}}, true},
        {"zero and minus-zero extras", {{0.004f, 0.2f, 0.0f, -0.0f}, {0.02f, 0.5f, -0.0f, 0.0f}}, true},
        {"below", {{0.004f, 0.2f, 0.002f, 0.04f}, {0.02f, 1.29e-4f, 0.0f, 0.0f}}, false},
        {"zero attack", {{0.0f, 0.2f, 0.002f, 0.04f}, {0.02f, 0.5f, 0.001f, 0.3f}}, false},
        {"negative extra", {{0.004f, 0.2f, 0.002f, 0.04f}, {0.02f, 0.5f, 0.001f, -0.01f}}, false},
        {"NaN time", {{0.004f, qnan, 0.002f, 0.04f}, {0.02f, 0.5f, 0.001f, 0.3f}}, false},
    };
    const int n = 600;
    const float scale = 48000.0f;
    const Curve& curve = curves[0];
    for (const Case& cs : cases)
        for (const char* inputs : {"levels", "wild", "sweep"})
            for (int block : {1, 16, 37, 64, 256}) {
                const bool wild = inputs[0] == 'w', sweep = inputs[0] == 's';
                JoinedRun run(
                    n, cs.times,
                    [&](float v, int i, int c, int k) {
                        // Alternate signs, growing magnitudes: each step spans the last level and the next.
                        if (sweep)
                            v = float((i % 2 ? 1.0 : -1.0) * (i * (120.0 / n) + c * 0.37 + k * 0.11));
                        // Non-finite and far steps: divisors that are not numbers or infinite.
                        if (wild && i % 89 == 17 + 5 * k)
                            v = (i / 89) % 4 == 0 ? qnan : (i / 89) % 4 == 1 ? inf : (i / 89) % 4 == 2 ? -inf : -3e9f;
                        return v;
                    },
                    [](int) { return 1.0; });
                auto& st = run.st;
                const std::string where = joined({cs.name, " ", inputs, " block ", std::to_string(block)});
                for (int at = 0; at < n; at += block) {
                    const int count = std::min(block, n - at);
                    for (int set = 0; set < 2; ++set) {
                        const long unfloored = capacitorTwiceThenWithPlainUnflooredRuns();
                        run.block(set, at, count, curve, 0.0f, scale);
                        const bool expectUnfloored = set == 0 && GetParam() && cs.unfloored;
                        EXPECT_EQ(unfloored + (expectUnfloored ? 1 : 0), capacitorTwiceThenWithPlainUnflooredRuns())
                            << where;
                        for (auto& pair : st[set])
                            for (double& y : pair)
                                if (!std::isfinite(y))
                                    y = 0.0;
                    }
                }
                ASSERT_NO_FATAL_FAILURE(run.expectSameOutputs(where));
                for (int k = 0; k < 4; ++k)
                    for (int c = 0; c < 2; ++c)
                        EXPECT_EQ(0, std::memcmp(&st[0][k][c], &st[1][k][c], sizeof(double))) << where;
            }
}

namespace {

// Joined pairs sixteen behind (run 0) and eight behind where they can (run 1)
// over blocks, the curve changing between blocks, on inputs "levels",
// "wild" (NaN, infinite and far steps) or "silence": every output, part and
// state bit for bit alike. ran() counts the runs of the form under check;
// expectRan(count) says whether run 1's block of count samples takes it.
void expectEightBehindMatches(const float (&times)[2][4], bool firstExtras, std::string_view name, const char* inputs,
                              int block, float scale, const std::function<long()>& ran,
                              const std::function<bool(int)>& expectRan)
{
    const float qnan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const int n = 520;
    const bool wild = inputs[0] == 'w', silence = inputs[0] == 's';
    auto step = [&](float v, int i, int, int k) {
        if (silence)
            return 0.0f;
        if (wild && i % 89 == 17 + 5 * k)
            v = (i / 89) % 4 == 0 ? qnan : (i / 89) % 4 == 1 ? inf : (i / 89) % 4 == 2 ? -inf : -3e9f;
        return v;
    };
    // Set 0 of each run.
    JoinedRun runs[2] = {JoinedRun(n, times, step, [](int) { return 1.0; }),
                         JoinedRun(n, times, step, [](int) { return 1.0; })};
    const std::string where = joined({name, " ", inputs, " block ", std::to_string(block)});
    for (int at = 0, b = 0; at < n; at += block, ++b) {
        const int count = std::min(block, n - at);
        const Curve& curve = curves[b % 3];
        for (int r = 0; r < 2; ++r) {
            runs[r].firstExtras = firstExtras;
            capacitorTwiceThenWithPlainUseQuads(r == 1);
            const long before = ran();
            runs[r].block(0, at, count, curve, 0.01f, scale);
            EXPECT_EQ(before + (r == 1 && expectRan(count) ? 1 : 0), ran()) << where;
            for (auto& pair : runs[r].st[0])
                for (double& y : pair)
                    if (!std::isfinite(y))
                        y = 0.0;
        }
    }
    capacitorTwiceThenWithPlainUseQuads(true);
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(0, std::memcmp(runs[0].out[0][k][c].data(), runs[1].out[0][k][c].data(), n * sizeof(float)))
                << where << " array " << k << " lane " << c;
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(0, std::memcmp(&runs[0].st[0][k][c], &runs[1].st[0][k][c], sizeof(double))) << where;
}

} // namespace

// The later pairs eight samples behind, the parts made four at a time: every
// output, part and state bit for bit the form sixteen behind, over blocks of
// whole fours and others (which keep that form), with and without the
// divisor's floor, with extras on the first pair, on inputs with NaN,
// infinite and far steps, on silence, and with the curve changing between
// blocks.
TEST_P(CapacitorCurveParts_, EightBehindMatchesSixteenBehind)
{
    struct Case
    {
        const char* name;
        float times[2][4]; // second, linked: attack, release, extra attack, extra release
        bool firstExtras;
    };
    const Case cases[] = {
        {"unfloored", {{0.004f, 0.2f, 0.002f, 0.04f}, {0.02f, 0.5f, 0.001f, 0.3f}}, false},
        {"floored", {{0.004f, 0.2f, 0.002f, 0.04f}, {0.02f, 1.29e-4f, 0.0f, 0.0f}}, false},
        {"first with extras", {{0.004f, 0.2f, 0.002f, 0.04f}, {0.02f, 0.5f, 0.001f, 0.3f}}, true},
    };
    for (const Case& cs : cases)
        for (const char* inputs : {"levels", "wild", "silence"})
            for (int block : {1, 7, 8, 12, 16, 36, 64, 256, 520})
                ASSERT_NO_FATAL_FAILURE(expectEightBehindMatches(
                    cs.times, cs.firstExtras, cs.name, inputs, block, 48000.0f, capacitorTwiceThenWithPlainQuadRuns,
                    [&](int count) { return GetParam() && count % 4 == 0 && count >= 8; }));
}

// Times long enough that every finite divisor of the second and the linked
// pair keeps its exponential at a zero truncation (as at 192 kHz): the form
// eight behind takes its shorter steps, every output, part and state bit for
// bit the form sixteen behind; with one time or one extra outside that, on
// inputs with NaN, infinite and far steps, and on silence.
TEST_P(CapacitorCurveParts_, LongTimesMatchSixteenBehind)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float times[2][4]; // second, linked: attack, release, extra attack, extra release
        bool zeros;
    };
    // At 192000 the linked pair's attack term is 0.05 * 0.904 * 192000 = 8678 (the bound is
    // 2.3025851 * 2954.6394 = 6803.5) and 0.039 * 0.904 * 192000 = 6769 (below).
    const Case cases[] = {
        {"long", {{0.05f, 10.0f, 0.002f, 0.04f}, {0.05f, 10.0f, 0.001f, 0.3f}}, true},
        {"zero extras", {{0.05f, 10.0f, 0.0f, -0.0f}, {0.05f, 10.0f, 0.0f, 0.0f}}, true},
        {"one attack short", {{0.05f, 10.0f, 0.002f, 0.04f}, {0.039f, 10.0f, 0.001f, 0.3f}}, false},
        {"negative extra", {{0.05f, 10.0f, 0.002f, -0.01f}, {0.05f, 10.0f, 0.001f, 0.3f}}, false},
        {"infinite release", {{0.05f, inf, 0.002f, 0.04f}, {0.05f, 10.0f, 0.001f, 0.3f}}, true},
    };
    for (const Case& cs : cases)
        for (const char* inputs : {"levels", "wild", "silence"})
            for (int block : {1, 7, 8, 12, 64, 256, 520})
                ASSERT_NO_FATAL_FAILURE(expectEightBehindMatches(
                    cs.times, false, cs.name, inputs, block, 192000.0f, capacitorTwiceThenWithPlainZeroTruncationRuns,
                    [&](int count) { return GetParam() && cs.zeros && count % 4 == 0 && count >= 8; }));
}

INSTANTIATE_TEST_SUITE_P(Paths, CapacitorCurveParts_, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "fused" : "plain"; });
