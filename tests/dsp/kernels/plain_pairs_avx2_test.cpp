// The wide plain smoother pairs against the plain law worked out one lane
// and one sample at a time: the same bits (NaN for NaN), states included,
// for every number of pairs, shared inputs, jump coefficients and run
// lengths that end inside a group of four.
#include "dsp/kernels/capacitor_kernels_avx2.h"
#include "dsp/kernels/plain_pairs_avx2.h"

#include "kernel_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using kref::Random;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

enum Signal
{
    noise,    // steps between loud and quiet with noise
    specials, // NaN, infinities, signed zeros and tiny values among steps
    held,     // one value throughout
    falling,  // stretches that fall from a random level: long releases in both lanes at once
};

enum Coefficients
{
    noJumps,     // every coefficient below 1
    attackJumps, // every attack coefficient 1
    someJumps,   // 1 in a few lanes, attack and release
};

std::vector<float> signal(Signal kind, int n, Random& rnd)
{
    const float special[] = {nan, inf, -inf, 0.0f, -0.0f, 1e-30f, -1e-30f, 3e38f};
    std::vector<float> x(std::size_t(n) + 1);
    for (int i = 0; i < n; ++i) {
        x[i] = float((i / 11) % 2 ? rnd.uniform(0.0, 0.05) : rnd.uniform(0.2, 1.0));
        if (kind == specials && rnd.next() % 9 == 0)
            x[i] = special[rnd.next() % 8];
        if (kind == held)
            x[i] = 0.25f;
        if (kind == falling)
            x[i] = i % 29 == 0 ? float(rnd.uniform(0.2, 1.0)) : x[i - 1] * 0.9f;
    }
    return x;
}

// The plain law: c is the attack coefficient for a rise, else the release
// one; 1 jumps to x.
void reference(const float* in, float* out, double ka, double kr, double& state, int n)
{
    double y = state;
    for (int i = 0; i < n; ++i) {
        const double x = in[i];
        const double d = x - y;
        const double c = d > 0.0 ? ka : kr;
        y = c == 1.0 ? x : y + c * d;
        out[i] = float(y);
    }
    state = y;
}

bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

struct Case
{
    int pairs;
    bool share;
    Coefficients coefficients;
    Signal kind;
    int count;
};

std::string nameOf(const Case& c)
{
    const char* co[] = {"NoJumps", "AttackJumps", "SomeJumps"};
    const char* k[] = {"Noise", "Specials", "Held"};
    return std::to_string(c.pairs) + (c.share ? "Shared" : "") + co[c.coefficients] + k[c.kind] + "Count" +
           std::to_string(c.count);
}

class PlainPairsAvx2 : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        if (!capacitorFusedAvailable())
            GTEST_SKIP() << "no AVX2 here";
    }
};

TEST_P(PlainPairsAvx2, MatchesThePlainLawLaneByLane)
{
    const Case& c = GetParam();
    Random rnd;
    std::vector<float> in[4][2], out[4][2], expected[4][2];
    double states[4][2], expectedStates[4][2];
    PlainPairLanes lanes[4];
    for (int k = 0; k < c.pairs; ++k) {
        for (int j = 0; j < 2; ++j) {
            in[k][j] = c.share && k == 1 ? in[0][j] : signal(c.kind, c.count, rnd);
            // One sample past the run that must stay untouched.
            out[k][j].assign(std::size_t(c.count) + 1, -7.0f);
            expected[k][j] = out[k][j];
            states[k][j] = expectedStates[k][j] = rnd.uniform(-0.5, 1.0);
        }
        PlainPairLanes& l = lanes[k];
        for (int j = 0; j < 2; ++j) {
            l.in[j] = in[k][j].data();
            l.out[j] = out[k][j].data();
            l.ka[j] = c.coefficients == attackJumps ? 1.0 : rnd.uniform(0.01, 0.9);
            l.kr[j] = rnd.uniform(0.0001, 0.2);
            if (c.coefficients == someJumps && (2 * k + j) % 3 == 1)
                (j == 0 ? l.ka[j] : l.kr[j]) = 1.0;
        }
        l.states = states[k];
    }
    plainPairsAvx2(lanes, c.pairs, c.share, c.count);
    for (int k = 0; k < c.pairs; ++k)
        for (int j = 0; j < 2; ++j) {
            reference(in[k][j].data(), expected[k][j].data(), lanes[k].ka[j], lanes[k].kr[j], expectedStates[k][j],
                      c.count);
            for (int i = 0; i <= c.count; ++i)
                ASSERT_TRUE(same(out[k][j][i], expected[k][j][i]))
                    << "pair " << k << " lane " << j << " sample " << i << ": " << out[k][j][i] << " vs "
                    << expected[k][j][i];
            EXPECT_TRUE(same(states[k][j], expectedStates[k][j])) << "pair " << k << " lane " << j;
        }
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    const int counts[] = {1, 3, 7, 256, 259};
    for (int pairs = 1; pairs <= 4; ++pairs)
        for (bool share : {false, true}) {
            if (share && (pairs < 2 || pairs > 3))
                continue;
            for (Coefficients co : {noJumps, attackJumps, someJumps})
                for (Signal kind : {noise, specials, held})
                    for (int n : counts)
                        all.push_back({pairs, share, co, kind, n});
        }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Runs, PlainPairsAvx2, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return nameOf(info.param); });

// A pair may run in place: its outputs overwrite its inputs.
TEST(PlainPairsAvx2InPlace, MatchesTheLawOnACopy)
{
    if (!capacitorFusedAvailable())
        GTEST_SKIP() << "no AVX2 here";
    for (int n : {1, 6, 258}) {
        Random rnd;
        std::vector<float> a = signal(specials, n, rnd), b = signal(noise, n, rnd);
        const std::vector<float> a0 = a, b0 = b;
        double states[2] = {0.1, -0.2};
        const PlainPairLanes lanes{{a.data(), b.data()}, {a.data(), b.data()}, {0.3, 1.0}, {0.01, 0.02}, states};
        plainPairsAvx2(&lanes, 1, false, n);
        std::vector<float> ea(a0.size()), eb(b0.size());
        double sa = 0.1, sb = -0.2;
        reference(a0.data(), ea.data(), 0.3, 0.01, sa, n);
        reference(b0.data(), eb.data(), 1.0, 0.02, sb, n);
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(same(a[i], ea[i])) << n << " " << i;
            ASSERT_TRUE(same(b[i], eb[i])) << n << " " << i;
        }
        EXPECT_TRUE(same(states[0], sa));
        EXPECT_TRUE(same(states[1], sb));
    }
}

} // namespace

namespace {

// The hold recursion one lane at a time; release gives a release's
// coefficient from the value it starts from.
struct HoldReference
{
    double y, from, k;
    bool fresh = true;
};

// A coefficient that depends on where the release starts, with the jump
// (1) for starts at or below zero; calls are counted per lane.
struct Releases
{
    int calls[2] = {};
    static double of(void* context, int lane, double from)
    {
        ++static_cast<Releases*>(context)->calls[lane];
        return from <= 0.0 ? 1.0 : 0.001 + 0.1 / (1.0 + std::fabs(from));
    }
};

void holdReference(const float* peak, float* out, HoldReference& s, int lane, Releases& r, int n)
{
    for (int i = 0; i < n; ++i) {
        const double p = peak[i];
        if (p >= s.y || !std::isfinite(s.y)) {
            s.y = s.from = p;
            s.fresh = true;
        } else {
            if (s.fresh)
                s.k = Releases::of(&r, lane, s.from);
            s.fresh = false;
            s.y += (p - s.y) * s.k;
        }
        out[i] = float(s.y);
    }
}

struct HoldCase
{
    Signal kind;
    int count;
    double y0; // both lanes' state at the start
};

class HoldPairAvx2 : public ::testing::TestWithParam<HoldCase>
{
protected:
    void SetUp() override
    {
        if (!capacitorFusedAvailable())
            GTEST_SKIP() << "no AVX2 here";
    }
};

// Peaks that hold for a while and fall between, as a peak hold's are.
std::vector<float> peaks(Signal kind, int n, Random& rnd)
{
    std::vector<float> x = signal(kind, n, rnd);
    for (int i = 1; i < n; ++i)
        if (kind != specials && rnd.next() % 4 != 0)
            x[i] = x[i - 1];
    return x;
}

TEST_P(HoldPairAvx2, MatchesTheRecursionLaneByLane)
{
    const HoldCase& c = GetParam();
    Random rnd;
    std::vector<float> in[2], out[2], expected[2];
    HoldReference ref[2];
    Releases wide, single;
    HoldPairLanes lanes{};
    for (int j = 0; j < 2; ++j) {
        in[j] = peaks(c.kind, c.count, rnd);
        out[j].assign(std::size_t(c.count) + 1, -7.0f);
        expected[j] = out[j];
        ref[j] = {c.y0, 0.5 * j, 0.25};
        lanes.peak[j] = in[j].data();
        lanes.out[j] = out[j].data();
        lanes.y[j] = ref[j].y;
        lanes.from[j] = ref[j].from;
        lanes.k[j] = ref[j].k;
    }
    lanes.release = &Releases::of;
    lanes.context = &wide;
    holdPairAvx2(lanes, c.count);
    for (int j = 0; j < 2; ++j) {
        holdReference(in[j].data(), expected[j].data(), ref[j], j, single, c.count);
        for (int i = 0; i <= c.count; ++i)
            ASSERT_TRUE(same(out[j][i], expected[j][i]))
                << "lane " << j << " sample " << i << ": " << out[j][i] << " vs " << expected[j][i];
        EXPECT_TRUE(same(lanes.y[j], ref[j].y)) << j;
        EXPECT_TRUE(same(lanes.from[j], ref[j].from)) << j;
        EXPECT_TRUE(same(lanes.k[j], ref[j].k)) << j;
        EXPECT_EQ(wide.calls[j], single.calls[j]) << j;
    }
}

std::vector<HoldCase> holdCases()
{
    std::vector<HoldCase> all;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Signal kind : {noise, specials, held, falling})
        for (int n : {1, 3, 7, 256, 259})
            for (double y0 : {0.0, 2.0, nan})
                all.push_back({kind, n, y0});
    return all;
}

std::string holdName(const ::testing::TestParamInfo<HoldCase>& info)
{
    const char* k[] = {"Noise", "Specials", "Held", "Falling"};
    const HoldCase& c = info.param;
    return std::string(k[c.kind]) + "Count" + std::to_string(c.count) + "Start" +
           (std::isnan(c.y0) ? std::string("NaN") : std::to_string(int(c.y0)));
}

INSTANTIATE_TEST_SUITE_P(Runs, HoldPairAvx2, ::testing::ValuesIn(holdCases()), holdName);

} // namespace
