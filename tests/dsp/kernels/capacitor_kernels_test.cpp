// The level-dependent capacitor kernels against their earlier form: within
// a last-place margin on ordinary signals, and the same NaN, infinity, zero
// and silence behaviour, on both instruction-set paths.
#include "dsp/kernels/capacitor_kernels_avx2.h"
#include "dsp/kernels/vector_kernels.h"

#include "earlier_capacitor_kernels.h"
#include "kernel_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>
#include <xmmintrin.h>

using kref::Random;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Two channels of input, times and extras.
struct Signal
{
    std::vector<float> in[2], attack[2], release[2], extraA[2], extraR[2];
};

enum Kind
{
    steps,     // gain changes in dB with noise
    specials,  // NaN, infinities, signed zeros and tiny values among steps
    huge,      // values near the float limit among steps
    held,      // one value throughout
    silence,   // zeros
    wide,      // steps across many decades
    badTimes,  // infinite and NaN times among steps
    farSteps,  // steps of 7e5 to 3e9, past the weight exponential's clamp at zero times
    settling,  // near the start states, noise of a few table steps, short steps of 0.01
};

Signal makeSignal(Kind kind, int n, Random& rnd)
{
    Signal s;
    const float special[] = {nan, inf, -inf, 0.0f, -0.0f, 1e-30f, -1e-30f};
    const float large[] = {1e30f, -3e38f, 3e38f};
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < n; ++i) {
            float x = static_cast<float>(((i + 23 * c) / 50) % 2 ? rnd.uniform(-30.0, -10.0) : rnd.uniform(-3.0, 0.0));
            if (kind == specials && rnd.next() % 40 == 0)
                x = special[rnd.next() % 7];
            if (kind == huge && rnd.next() % 40 == 0)
                x = large[rnd.next() % 3];
            if (kind == held)
                x = -6.5f;
            if (kind == silence)
                x = 0.0f;
            if (kind == farSteps && i % 5 == 4) {
                const float far[] = {7.2e5f, -7.3e5f, 1e6f, -1e6f, 3e9f, -3e9f};
                x = far[rnd.next() % 6];
            }
            if (kind == settling)
                x = (c == 0 ? -1.0f : 0.0f) + (i % 60 < 5 ? 0.01f : 0.0f) +
                    static_cast<float>(rnd.uniform(-3e-4, 3e-4));
            if (kind == wide)
                x = static_cast<float>(std::pow(10.0, rnd.uniform(-6.0, 6.0)) * (rnd.next() % 2 ? 1 : -1));
            s.in[c].push_back(x);
            s.attack[c].push_back(static_cast<float>(rnd.next() % 9 == 0 ? 0.0 : rnd.uniform(0.0001, 0.05)));
            s.release[c].push_back(static_cast<float>(rnd.uniform(0.005, 2.0)));
            if (kind == badTimes && rnd.next() % 7 == 0)
                (rnd.next() % 2 ? s.attack[c].back() : s.release[c].back()) = rnd.next() % 3 ? inf : nan;
            s.extraA[c].push_back(static_cast<float>(rnd.uniform(0.0, 0.02)));
            s.extraR[c].push_back(static_cast<float>(rnd.uniform(0.0, 0.5)));
        }
    }
    return s;
}

// Steps of 1e17 and more: the earlier form lost the time to rounding (the
// level term cancelled it), so only the kind of value must agree and the
// output stay between the inputs.
void expectSameKind(double earlier, double now, double lo, double hi, const std::string& where)
{
    EXPECT_EQ(std::isnan(earlier), std::isnan(now)) << where;
    EXPECT_EQ(std::isinf(earlier), std::isinf(now)) << where;
    if (std::isfinite(now)) {
        EXPECT_GE(now, lo) << where;
        EXPECT_LE(now, hi) << where;
    }
}

// The baseline path keeps every rounding of the earlier form; the fused one
// may move an output by one float step.
void expectSameOrNextFloat(float earlier, float now, bool fused, const std::string& where)
{
    if (std::isnan(earlier)) {
        EXPECT_TRUE(std::isnan(now)) << where;
        return;
    }
    std::uint32_t a, b;
    std::memcpy(&a, &earlier, sizeof a);
    std::memcpy(&b, &now, sizeof b);
    if (fused && earlier != 0.0f && (a >> 31) == (b >> 31))
        EXPECT_LE(a > b ? a - b : b - a, 1u) << where << " " << earlier << " " << now;
    else
        EXPECT_EQ(a, b) << where << " " << earlier << " " << now;
}

// Both NaN, both the same infinity, or within a last-place margin.
void expectClose(double earlier, double now, const std::string& where)
{
    if (std::isnan(earlier)) {
        EXPECT_TRUE(std::isnan(now)) << where;
    } else if (std::isinf(earlier)) {
        EXPECT_EQ(earlier, now) << where;
    } else {
        EXPECT_NEAR(earlier, now, 1e-6 * std::max(1.0, std::fabs(earlier))) << where;
        EXPECT_EQ(std::signbit(earlier), std::signbit(now)) << where << " " << earlier << " " << now;
    }
}

struct Shapes
{
    float attack, release;
};

class CapacitorKernels : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam() && !capacitorFusedAvailable())
            GTEST_SKIP() << "no AVX2 with FMA here";
        capacitorUseFused(GetParam());
    }
    void TearDown() override { capacitorUseFused(true); }
};

// Both lanes of a two-channel signal from sample `at` on.
std::array<const float*, 2> lanesAt(const std::vector<float> (&v)[2], int at)
{
    return {v[0].data() + at, v[1].data() + at};
}

// A signal's input, times and extras from sample `at` on, as the kernels take them.
struct SignalAt
{
    SignalAt(const Signal& s, int at)
    {
        for (int c = 0; c < 2; ++c) {
            in[c] = s.in[c].data() + at;
            a[c] = s.attack[c].data() + at;
            r[c] = s.release[c].data() + at;
            xa[c] = s.extraA[c].data() + at;
            xr[c] = s.extraR[c].data() + at;
        }
    }
    const float* in[2];
    const float* a[2];
    const float* r[2];
    const float* xa[2];
    const float* xr[2];
};

// Each stage's and lane's outputs from sample `at` on.
template <std::size_t K>
void outputsAt(std::vector<float> (&v)[K][2], int at, float* (&p)[K][2])
{
    for (std::size_t k = 0; k < K; ++k)
        for (std::size_t c = 0; c < 2; ++c)
            p[k][c] = v[k][c].data() + at;
}

// The input pieces a pass has asked for: each starts where the last ended
// and is not empty.
struct PieceOrder
{
    int next = 0;
    bool inOrder = true;
    void take(int begin, int end)
    {
        inOrder = inOrder && begin == next && end > begin;
        next = end;
    }
};

// A piece fill that notes the order of the pieces and has make(begin, end)
// make each one.
template <class Make>
struct LoggedFill
{
    Make make;
    PieceOrder pieces;
    static void run(void* context, int begin, int end)
    {
        auto* f = static_cast<LoggedFill*>(context);
        f->pieces.take(begin, end);
        f->make(begin, end);
    }
    CapacitorPieceFill piece() { return CapacitorPieceFill{&run, this}; }
};

// The joined call (counted as wide where the kernel joins) as set 0, the
// three calls apart as set 1.
template <class Make>
void runJoinedOrApart(int set, bool wide, const CapacitorPair& first, const CapacitorPair& second,
                      LoggedFill<Make>& fill, const CapacitorPair& linked, const PlainCapacitorPair& plain, int count,
                      const std::string& where)
{
    if (set == 0) {
        const long runs = capacitorTwiceThenWithPlainJoinedRuns();
        vectorCapacitorTwiceThenWithPlain(first, second, fill.piece(), linked, plain, 48000.0f, count);
        EXPECT_EQ(runs + (wide ? 1 : 0), capacitorTwiceThenWithPlainJoinedRuns()) << where;
    } else {
        vectorCapacitorVariableLinkedTwice(first, second, 48000.0f, count);
        fill.make(0, count);
        vectorCapacitorVariableLinkedWithPlain(linked, plain, 48000.0f, count);
    }
}

// The pieces came in order and made up the whole block.
void expectPiecesInOrder(const PieceOrder& pieces, int count, int block)
{
    EXPECT_TRUE(pieces.inOrder) << block;
    EXPECT_EQ(pieces.next, count) << block;
}

// Starting states, distinct for each stage, the same for both sets.
template <std::size_t K>
void startStates(double (&st)[2][K][2])
{
    for (auto& set : st)
        for (std::size_t k = 0; k < K; ++k) {
            set[k][0] = -1.0 - double(k);
            set[k][1] = 0.5 * double(k);
        }
}

// A state a non-finite input left starts again from zero, so later blocks
// still compare.
template <std::size_t K>
void restartNonFinite(double (&st)[K][2])
{
    for (auto& stage : st)
        for (double& y : stage)
            if (!std::isfinite(y))
                y = 0.0;
}

// The plain law written out on both channels: a rise takes the attack
// coefficient, else the release one; a coefficient of 1 jumps to the input.
void plainLaw(const float* const* in, const double* ka, const double* kr, double* state, float* const* out, int count)
{
    for (int c = 0; c < 2; ++c) {
        double y = state[c];
        for (int i = 0; i < count; ++i) {
            const double v = in[c][i];
            const double dv = v - y;
            const double kk = dv > 0.0 ? ka[c] : kr[c];
            y = kk == 1.0 ? v : y + kk * dv;
            out[c][i] = static_cast<float>(y);
        }
        state[c] = y;
    }
}

// Sets the SSE control word for a scope and puts the caller's back.
struct ControlWordScope
{
    unsigned saved = _mm_getcsr();
    explicit ControlWordScope(unsigned word) { _mm_setcsr(word); }
    ~ControlWordScope() { _mm_setcsr(saved); }
};

// The blocks and states of a slew pass run two ways, [way][k]: parts NaN
// until made, outputs zero, both ways' states and slew limiters alike.
struct TwoWayRuns
{
    TwoWayRuns(int n, std::array<float, 2> rise, std::array<float, 2> fall, float slewState)
    {
        for (int way = 0; way < 2; ++way) {
            for (int k = 0; k < 4; ++k) {
                made[way][k].assign(std::size_t(n), std::numeric_limits<float>::quiet_NaN());
                out[way][k].assign(std::size_t(n), 0.0f);
            }
            for (int lane = 0; lane < 2; ++lane) {
                slew[way].rise[lane] = rise[std::size_t(lane)];
                slew[way].fall[lane] = fall[std::size_t(lane)];
            }
            slew[way].state[0] = slewState;
        }
    }

    std::vector<float> made[2][4], out[2][4];
    double st[2][2] = {{-1.0, 0.5}, {-1.0, 0.5}};
    SlewLimiterPair slew[2]{};
};

} // namespace

// Under the default control word and the one the plug-in processes under
// (flush to zero, denormals as zero).
TEST_P(CapacitorKernels, LinkedFollowsTheEarlierForm)
{
    const int n = 700;
    for (unsigned word : {0x1F80u, 0x9FC0u})
    for (Kind kind : {steps, specials, huge, held, silence, wide, badTimes, farSteps}) {
        const ControlWordScope scope(word);
        Random rnd;
        const Signal s = makeSignal(kind, n, rnd);
        for (Shapes shapes : {Shapes{1.0f, 1.0f}, Shapes{0.5f, 0.3f}, Shapes{0.0f, 0.999f}}) {
            for (bool extras : {false, true}) {
                for (float rate : {48000.0f, 192000.0f}) {
                    for (int block : {1, 37, 256}) {
                        std::vector<float> now[2], before[2];
                        for (int c = 0; c < 2; ++c) {
                            now[c].assign(n, 0.0f);
                            before[c].assign(n, 0.0f);
                        }
                        const double start = kind == silence ? 0.0 : -1.0;
                        double stateNow[2] = {start, 0.0}, stateBefore[2] = {start, 0.0};
                        for (int at = 0; at < n; at += block) {
                            const int count = std::min(block, n - at);
                            const float* in[2] = {s.in[0].data() + at, s.in[1].data() + at};
                            const float* a[2] = {s.attack[0].data() + at, s.attack[1].data() + at};
                            const float* r[2] = {s.release[0].data() + at, s.release[1].data() + at};
                            const float* xa[2] = {s.extraA[0].data() + at, s.extraA[1].data() + at};
                            const float* xr[2] = {s.extraR[0].data() + at, s.extraR[1].data() + at};
                            float* on[2] = {now[0].data() + at, now[1].data() + at};
                            float* ob[2] = {before[0].data() + at, before[1].data() + at};
                            vectorCapacitorVariableLinked(in, a, r, extras ? xa : nullptr, extras ? xr : nullptr,
                                                          on, shapes.attack, shapes.release, rate, stateNow, count);
                            earlier::capacitorLinked(in, a, r, extras ? xa : nullptr, extras ? xr : nullptr, ob,
                                                     shapes.attack, shapes.release, rate, stateBefore, count);
                            // A state that went NaN starts afresh, as the engine does.
                            for (int c = 0; c < 2; ++c)
                                if (!std::isfinite(stateBefore[c])) {
                                    EXPECT_FALSE(std::isfinite(stateNow[c]));
                                    stateBefore[c] = stateNow[c] = 0.0;
                                }
                        }
                        const std::string where = "word " + std::to_string(word) + " kind " + std::to_string(kind) + " shape " +
                                                  std::to_string(shapes.attack) + " extras " +
                                                  std::to_string(extras) + " rate " + std::to_string(rate) +
                                                  " block " + std::to_string(block);
                        for (int c = 0; c < 2; ++c) {
                            const auto [lo, hi] = std::minmax_element(s.in[c].begin(), s.in[c].end());
                            for (int i = 0; i < n; ++i) {
                                const std::string at = where + " sample " + std::to_string(i);
                                if (kind == huge)
                                    expectSameKind(before[c][i], now[c][i], std::min({double(*lo), start, 0.0}),
                                                   std::max({double(*hi), start, 0.0}), at);
                                else
                                    expectSameOrNextFloat(before[c][i], now[c][i], GetParam(), at);
                            }
                            if (kind != huge && GetParam())
                                expectClose(stateBefore[c], stateNow[c], where + " state");
                            else if (kind != huge && !std::isnan(stateBefore[c])) {
                                EXPECT_EQ(stateBefore[c], stateNow[c]) << where << " state";
                            }
                        }
                        if (kind == silence) {
                            for (int c = 0; c < 2; ++c)
                                for (float v : now[c])
                                    ASSERT_EQ(v, 0.0f) << where;
                        }
                        if (HasFailure())
                            return;
                    }
                }
            }
        }
    }
}

namespace {

// Every bit, but a NaN's sign and payload: which of two NaN operands a
// commutative operation hands on is the compiler's choice of operand order.
// (An infinite input then a finite one makes inf - inf, a NaN of the other
// sign; a NaN input after it meets that NaN in the recursion's add.)
bool sameBitsOrBothNaN(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// n samples alike as sameBitsOrBothNaN has it; names the first difference.
testing::AssertionResult sameSamples(const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (!sameBitsOrBothNaN(a[i], b[i]))
            return testing::AssertionFailure() << "sample " << i << " " << a[i] << " " << b[i];
    return testing::AssertionSuccess();
}

} // namespace

// Two pairs, and a pair with a plain pair, in one pass: each pair exactly
// what its own call gives, the plain pair exactly the earlier plain run.
TEST_P(CapacitorKernels, SharedPassesMatchOwnCalls)
{
    const int n = 300;
    Random rnd;
    const Signal s0 = makeSignal(specials, n, rnd), s1 = makeSignal(steps, n, rnd);
    for (int block : {1, 37, 256}) {
        std::vector<float> o[4][2];
        for (auto& pair : o)
            for (auto& ch : pair)
                ch.assign(n, 0.0f);
        double st[4][2] = {{0.0, -1.0}, {0.0, -1.0}, {-2.0, 0.0}, {-2.0, 0.0}};
        double plainNow[2] = {-1.0, -3.0}, plainBefore[2] = {-1.0, -3.0};
        std::vector<float> plainOut[2][2];
        for (auto& p : plainOut)
            for (auto& ch : p)
                ch.assign(n, 0.0f);
        const double ka[2] = {0.01, 1.0}, kr[2] = {0.001, 0.002};
        for (int at = 0; at < n; at += block) {
            const int count = std::min(block, n - at);
            auto ptrs = [&](const std::vector<float>(&v)[2]) {
                return std::array<const float*, 2>{v[0].data() + at, v[1].data() + at};
            };
            auto in0 = ptrs(s0.in), a0 = ptrs(s0.attack), r0 = ptrs(s0.release), xa0 = ptrs(s0.extraA),
                 xr0 = ptrs(s0.extraR);
            auto in1 = ptrs(s1.in), a1 = ptrs(s1.attack), r1 = ptrs(s1.release);
            float* out[4][2];
            for (int p = 0; p < 4; ++p)
                for (int c = 0; c < 2; ++c)
                    out[p][c] = o[p][c].data() + at;
            const CapacitorPair first{in0.data(), a0.data(), r0.data(), xa0.data(), xr0.data(), out[0], 0.5f, 0.3f,
                                      st[0]};
            const CapacitorPair second{in1.data(), a1.data(), r1.data(), nullptr, nullptr, out[2], 1.0f, 0.7f, st[2]};
            vectorCapacitorVariableLinkedTwice(first, second, 48000.0f, count);
            vectorCapacitorVariableLinked(in0.data(), a0.data(), r0.data(), xa0.data(), xr0.data(), out[1], 0.5f,
                                          0.3f, 48000.0f, st[1], count);
            vectorCapacitorVariableLinked(in1.data(), a1.data(), r1.data(), nullptr, nullptr, out[3], 1.0f, 0.7f,
                                          48000.0f, st[3], count);
            float* pn[2] = {plainOut[0][0].data() + at, plainOut[0][1].data() + at};
            float* pb[2] = {plainOut[1][0].data() + at, plainOut[1][1].data() + at};
            // The linked pair again, now beside the plain pair: the same results as alone.
            std::vector<float> again[2] = {std::vector<float>(count), std::vector<float>(count)};
            std::vector<float> alone[2] = {std::vector<float>(count), std::vector<float>(count)};
            std::vector<float> scratch[2] = {std::vector<float>(count), std::vector<float>(count)};
            float* ag[2] = {again[0].data(), again[1].data()};
            float* al[2] = {alone[0].data(), alone[1].data()};
            float* sc[2] = {scratch[0].data(), scratch[1].data()};
            double stAgain[2] = {st[0][0], st[0][1]}, stAlone[2] = {st[0][0], st[0][1]};
            double stScratch[2] = {st[0][0], st[0][1]};
            const CapacitorPair withPlain{in0.data(), a0.data(), r0.data(), nullptr, nullptr, ag, 0.5f, 0.3f, stAgain};
            vectorCapacitorVariableLinkedWithPlain(withPlain, PlainCapacitorPair{in1.data(), pn, ka, kr, plainNow},
                                                   48000.0f, count);
            vectorCapacitorVariableLinked(in0.data(), a0.data(), r0.data(), nullptr, nullptr, al, 0.5f, 0.3f,
                                          48000.0f, stAlone, count);
            const CapacitorPair earlierLinked{in0.data(), a0.data(), r0.data(), nullptr, nullptr, sc, 0.5f, 0.3f,
                                              stScratch};
            earlier::capacitorLinkedWithPlain(earlierLinked,
                                              PlainCapacitorPair{in1.data(), pb, ka, kr, plainBefore}, 48000.0f,
                                              count);
            for (int c = 0; c < 2; ++c) {
                ASSERT_TRUE(sameSamples(again[c].data(), alone[c].data(), count)) << block;
                ASSERT_EQ(std::isnan(stAgain[c]), std::isnan(stAlone[c]));
                if (!std::isnan(stAlone[c])) {
                    ASSERT_EQ(stAgain[c], stAlone[c]);
                }
            }
            for (int p = 0; p < 4; ++p)
                for (int c = 0; c < 2; ++c)
                    if (!std::isfinite(st[p][c]))
                        st[p][c] = 0.0;
        }
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(sameSamples(o[0][c].data(), o[1][c].data(), n)) << block << " " << c;
            ASSERT_TRUE(sameSamples(o[2][c].data(), o[3][c].data(), n)) << block << " " << c;
            ASSERT_TRUE(sameSamples(plainOut[0][c].data(), plainOut[1][c].data(), n)) << block;
            EXPECT_EQ(plainNow[c], plainBefore[c]);
        }
    }
}

// A linked pair with a slew-limiter pair in one pass: the linked pair exactly
// what its own call gives, the slew limiters exactly the scalar steps (NaN
// inputs hold, infinities and signed zeros pass through the same choices).
TEST_P(CapacitorKernels, SlewLimitersBesideALinkedPairMatchTheirOwnSteps)
{
    const int n = 400;
    Random rnd;
    const Signal s0 = makeSignal(steps, n, rnd), s1 = makeSignal(specials, n, rnd);
    const float limits[][2] = {{0.5f, 0.25f}, {1e-3f, 2e-4f}, {10.0f, 1e-6f}, {inf, inf}};
    for (const auto& limit : limits) {
        for (bool extras : {false, true}) {
            for (int block : {1, 37, 256}) {
                std::vector<float> withOut[2], aloneOut[2], slewOut[2];
                for (int c = 0; c < 2; ++c) {
                    withOut[c].assign(n, 0.0f);
                    aloneOut[c].assign(n, 0.0f);
                    slewOut[c].assign(n, 0.0f);
                }
                double stWith[2] = {-1.0, 0.0}, stAlone[2] = {-1.0, 0.0};
                SlewLimiterPair slew{};
                slew.rise[0] = limit[0];
                slew.fall[0] = limit[1];
                slew.rise[1] = limit[1];
                slew.fall[1] = limit[0];
                slew.state[0] = 0.25f;
                slew.state[1] = -3.0f;
                float reference[2] = {0.25f, -3.0f};
                for (int at = 0; at < n; at += block) {
                    const int count = std::min(block, n - at);
                    auto ptrs = [&](const std::vector<float>(&v)[2]) {
                        return std::array<const float*, 2>{v[0].data() + at, v[1].data() + at};
                    };
                    auto in = ptrs(s0.in), a = ptrs(s0.attack), r = ptrs(s0.release), xa = ptrs(s0.extraA),
                         xr = ptrs(s0.extraR), slewIn = ptrs(s1.in);
                    float* ow[2] = {withOut[0].data() + at, withOut[1].data() + at};
                    float* oa[2] = {aloneOut[0].data() + at, aloneOut[1].data() + at};
                    float* os[2] = {slewOut[0].data() + at, slewOut[1].data() + at};
                    slew.in = slewIn.data();
                    slew.out = os;
                    const CapacitorPair with{in.data(), a.data(), r.data(), extras ? xa.data() : nullptr,
                                             extras ? xr.data() : nullptr, ow, 0.5f, 0.3f, stWith};
                    vectorCapacitorVariableLinkedWithSlew(with, slew, 48000.0f, count);
                    vectorCapacitorVariableLinked(in.data(), a.data(), r.data(), extras ? xa.data() : nullptr,
                                                  extras ? xr.data() : nullptr, oa, 0.5f, 0.3f, 48000.0f, stAlone,
                                                  count);
                }
                const std::string where = "limits " + std::to_string(limit[0]) + " extras " +
                                          std::to_string(extras) + " block " + std::to_string(block);
                for (int c = 0; c < 2; ++c) {
                    ASSERT_EQ(0, std::memcmp(withOut[c].data(), aloneOut[c].data(), n * sizeof(float))) << where;
                    ASSERT_EQ(std::isnan(stWith[c]), std::isnan(stAlone[c])) << where;
                    if (!std::isnan(stAlone[c])) {
                        ASSERT_EQ(stWith[c], stAlone[c]) << where;
                    }
                    // The scalar steps of the slew limiter.
                    const float rise = c == 0 ? limit[0] : limit[1], fall = c == 0 ? limit[1] : limit[0];
                    float st = reference[c];
                    for (int i = 0; i < n; ++i) {
                        const float x = s1.in[c][std::size_t(i)];
                        const float d = x - st;
                        if (d > rise)
                            st = st + rise;
                        else if (d < -fall)
                            st = st - fall;
                        else if (d == d)
                            st = x;
                        std::uint32_t want, got;
                        std::memcpy(&want, &st, sizeof want);
                        std::memcpy(&got, &slewOut[c][std::size_t(i)], sizeof got);
                        ASSERT_EQ(want, got) << where << " lane " << c << " sample " << i;
                    }
                    std::uint32_t want, got;
                    std::memcpy(&want, &st, sizeof want);
                    std::memcpy(&got, &slew.state[c], sizeof got);
                    EXPECT_EQ(want, got) << where << " lane " << c << " state";
                }
            }
        }
    }
}

// Two linked pairs, then a linked and a plain pair on inputs made from the
// first pairs' outputs, in one loop: every output and state exactly what the
// separate calls give, the inputs made piece by piece in order, each piece
// only once the outputs it reads are done.
TEST_P(CapacitorKernels, SeriesWithStepsBetweenMatchesSeparateCalls)
{
    const int n = 300;
    Random rnd;
    const Signal s0 = makeSignal(specials, n, rnd), s1 = makeSignal(steps, n, rnd), s2 = makeSignal(steps, n, rnd);
    const double ka[2] = {0.01, 1.0}, kr[2] = {0.001, 0.002};
    for (int kind = 0; kind < 8; ++kind)
        for (int block : {1, 7, 16, 17, 37, 256}) {
            const bool w[3] = {(kind & 4) != 0, (kind & 2) != 0, (kind & 1) != 0};
            // [set][stage][lane]: set 0 joint, set 1 separate.
            std::vector<float> out[2][4][2];
            for (auto& set : out)
                for (auto& stage : set)
                    for (auto& lane : stage)
                        lane.assign(n, 0.0f);
            std::vector<float> mid[2][2];
            for (auto& set : mid)
                for (auto& lane : set)
                    lane.assign(n, std::numeric_limits<float>::quiet_NaN());
            double st[2][4][2];
            startStates(st);
            for (int at = 0; at < n; at += block) {
                const int count = std::min(block, n - at);
                auto in0 = lanesAt(s0.in, at), a0 = lanesAt(s0.attack, at), r0 = lanesAt(s0.release, at),
                     xa0 = lanesAt(s0.extraA, at), xr0 = lanesAt(s0.extraR, at);
                auto in1 = lanesAt(s1.in, at), a1 = lanesAt(s1.attack, at), r1 = lanesAt(s1.release, at),
                     xa1 = lanesAt(s1.extraA, at), xr1 = lanesAt(s1.extraR, at);
                auto a2 = lanesAt(s2.attack, at), r2 = lanesAt(s2.release, at), xa2 = lanesAt(s2.extraA, at),
                     xr2 = lanesAt(s2.extraR, at);
                for (int set = 0; set < 2; ++set) {
                    float* o[4][2];
                    outputsAt(out[set], at, o);
                    const float* later[2] = {mid[set][0].data() + at, mid[set][1].data() + at};
                    const CapacitorPair first{in0.data(), a0.data(), r0.data(), w[0] ? xa0.data() : nullptr,
                                              w[0] ? xr0.data() : nullptr, o[0], 0.5f, 0.3f, st[set][0]};
                    const CapacitorPair second{in1.data(), a1.data(), r1.data(), w[1] ? xa1.data() : nullptr,
                                               w[1] ? xr1.data() : nullptr, o[1], 1.0f, 0.7f, st[set][1]};
                    const CapacitorPair linked{later, a2.data(), r2.data(), w[2] ? xa2.data() : nullptr,
                                               w[2] ? xr2.data() : nullptr, o[2], 0.904f, 1.0f, st[set][2]};
                    const PlainCapacitorPair plain{later, o[3], ka, kr, st[set][3]};
                    float* const to[2] = {mid[set][0].data() + at, mid[set][1].data() + at};
                    LoggedFill fill{[&](int begin, int end) {
                        for (int c = 0; c < 2; ++c)
                            for (int i = begin; i < end; ++i)
                                to[c][i] = o[0][c][i] * 0.5f - o[1][c][i];
                    }, {}};
                    if (set == 0) {
                        vectorCapacitorTwiceThenWithPlain(first, second, fill.piece(), linked, plain, 48000.0f, count);
                        expectPiecesInOrder(fill.pieces, count, block);
                    } else {
                        vectorCapacitorVariableLinkedTwice(first, second, 48000.0f, count);
                        fill.make(0, count);
                        vectorCapacitorVariableLinkedWithPlain(linked, plain, 48000.0f, count);
                    }
                    restartNonFinite(st[set]);
                }
            }
            const std::string where = "kind " + std::to_string(kind) + " block " + std::to_string(block);
            for (int k = 0; k < 4; ++k)
                for (int c = 0; c < 2; ++c) {
                    ASSERT_TRUE(sameSamples(out[0][k][c].data(), out[1][k][c].data(), n))
                        << where << " stage " << k << " lane " << c;
                    EXPECT_EQ(st[0][k][c], st[1][k][c]) << where;
                }
        }
}

// The same series with fixed times and extras on the second and the linked
// pair (the fused forms run those two side by side in one register): every
// output and state exactly what the separate calls give, over odd blocks,
// special inputs and times that are zero, infinite or NaN.
TEST_P(CapacitorKernels, SeriesWithFixedTimesMatchesSeparateCalls)
{
    const int n = 300;
    const float qnan = std::numeric_limits<float>::quiet_NaN();
    for (Kind kind : {specials, farSteps}) {
        Random rnd;
        const Signal s0 = makeSignal(kind, n, rnd), s1 = makeSignal(kind, n, rnd);
        // Per pair and lane: attack, release, extra attack, extra release.
        const float times[][3][2][4] = {
            {{{0.01f, 0.2f, 0.002f, 0.05f}, {0.003f, 1.5f, 0.0f, 0.3f}},
             {{0.002f, 0.1f, 0.01f, 0.2f}, {0.0004f, 0.7f, 0.005f, 0.01f}},
             {{0.02f, 0.4f, 0.0f, 0.1f}, {0.001f, 2.0f, 0.02f, 0.5f}}},
            {{{0.0f, 0.0f, 0.0f, 0.0f}, {1e-6f, 30.0f, 0.01f, 0.0f}},
             {{inf, 0.1f, 0.01f, 0.1f}, {0.02f, qnan, 0.01f, 0.1f}},
             {{0.0f, 1e-6f, inf, 0.0f}, {qnan, 0.3f, 0.0f, qnan}}},
            // Divisors of 3401 samples and more (the second exponential's
            // truncation -1 or 0) in every joined lane on most steps, one
            // attack shorter (leaving that range on rises).
            {{{0.01f, 0.2f, 0.0f, 0.0f}, {0.003f, 1.5f, 0.0f, 0.3f}},
             {{0.08f, 0.15f, 0.5f, 1.0f}, {0.2f, 0.3f, 0.0f, 0.3f}},
             {{0.1f, 0.12f, 0.1f, 0.4f}, {0.03f, 0.25f, 0.3f, 0.2f}}},
            // Joined divisors close to 3401.7 and 6803.4 samples, where the
            // second exponential's truncation moves from -2 to -1 and from -1
            // to 0, on both sides.
            {{{0.01f, 0.2f, 0.0f, 0.0f}, {0.003f, 1.5f, 0.0f, 0.3f}},
             {{0.0708f, 0.1417f, 0.0001f, 0.0002f}, {0.1417f, 0.0708f, 0.0f, 0.0001f}},
             {{0.0709f, 0.1418f, 0.0001f, 0.0f}, {0.1416f, 0.0709f, 0.0002f, 0.0001f}}},
        };
        const double ka[2] = {0.01, 1.0}, kr[2] = {0.001, 0.002};
        for (const auto& t : times)
            for (bool firstExtras : {false, true})
                for (int block : {1, 7, 16, 17, 32, 37, 48, 256}) {
                    std::vector<float> constant[3][2][4];
                    for (int k = 0; k < 3; ++k)
                        for (int c = 0; c < 2; ++c)
                            for (int j = 0; j < 4; ++j)
                                constant[k][c][j].assign(n, t[k][c][j]);
                    // [set][stage][lane]: set 0 joint, set 1 separate.
                    std::vector<float> out[2][4][2];
                    for (auto& set : out)
                        for (auto& stage : set)
                            for (auto& lane : stage)
                                lane.assign(n, 0.0f);
                    std::vector<float> mid[2][2];
                    for (auto& set : mid)
                        for (auto& lane : set)
                            lane.assign(n, qnan);
                    double st[2][4][2];
                    startStates(st);
                    const std::string where = "kind " + std::to_string(kind) + " time " +
                                              std::to_string(t[0][0][0]) + " first extras " +
                                              std::to_string(firstExtras) + " block " + std::to_string(block);
                    for (int at = 0; at < n; at += block) {
                        const int count = std::min(block, n - at);
                        const float* p[3][4][2];
                        for (int k = 0; k < 3; ++k)
                            for (int j = 0; j < 4; ++j)
                                for (int c = 0; c < 2; ++c)
                                    p[k][j][c] = constant[k][c][j].data() + at;
                        auto in0 = lanesAt(s0.in, at), in1 = lanesAt(s1.in, at);
                        for (int set = 0; set < 2; ++set) {
                            float* o[4][2];
                            outputsAt(out[set], at, o);
                            const float* later[2] = {mid[set][0].data() + at, mid[set][1].data() + at};
                            const CapacitorPair first{in0.data(), p[0][0], p[0][1], firstExtras ? p[0][2] : nullptr,
                                                      firstExtras ? p[0][3] : nullptr, o[0], 0.5f, 0.3f, st[set][0],
                                                      true};
                            const CapacitorPair second{in1.data(), p[1][0], p[1][1], p[1][2], p[1][3], o[1], 1.0f, 0.7f,
                                                       st[set][1], true};
                            const CapacitorPair linked{later, p[2][0], p[2][1], p[2][2], p[2][3], o[2], 0.904f, 1.0f,
                                                       st[set][2], true};
                            const PlainCapacitorPair plain{later, o[3], ka, kr, st[set][3]};
                            float* const to[2] = {mid[set][0].data() + at, mid[set][1].data() + at};
                            LoggedFill fill{[&](int begin, int end) {
                                for (int c = 0; c < 2; ++c)
                                    for (int i = begin; i < end; ++i)
                                        to[c][i] = o[0][c][i] * 0.5f - o[1][c][i];
                            }, {}};
                            if (set == 0) {
                                EXPECT_EQ(GetParam(), capacitorTwiceThenWithPlainJoins(first, second, linked)) << where;
                            }
                            // The call itself took the wide form (fused) or did not (plain).
                            runJoinedOrApart(set, GetParam(), first, second, fill, linked, plain, count, where);
                            if (set == 0)
                                expectPiecesInOrder(fill.pieces, count, block);
                            restartNonFinite(st[set]);
                        }
                    }
                    for (int k = 0; k < 4; ++k)
                        for (int c = 0; c < 2; ++c) {
                            ASSERT_TRUE(sameSamples(out[0][k][c].data(), out[1][k][c].data(), n))
                                << where << " stage " << k << " lane " << c;
                            EXPECT_EQ(st[0][k][c], st[1][k][c]) << where;
                        }
                }
    }
}

// The joined form's four-lane exponentials (their entries, the power of two
// they take, the float rounding of the products) against the separate
// calls': steps that sweep the weight's table from no step to past its clamp
// in fine increments, zero times (the divisor's floor, the smallest power of
// two), NaN and infinite inputs, under both control words.
TEST_P(CapacitorKernels, JoinedStepsMatchSeparateCallsAcrossTheTable)
{
    const int n = 4096;
    const float qnan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> in[2][2];
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i) {
            // Alternate signs, growing magnitudes: each step spans the previous level and the next.
            const float level = static_cast<float>((i % 2 ? 1.0 : -1.0) * (i * (100.0 / n) + c * 0.37));
            float x = level;
            if (i % 97 == 13)
                x = (i / 97) % 3 == 0 ? qnan : (i / 97) % 3 == 1 ? inf : -3e9f;
            in[0][c].push_back(x);
            in[1][c].push_back(c ? level * 0.5f : -level);
        }
    // Per pair and lane: attack, release, extra attack, extra release.
    const float times[][2][4] = {{{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.01f, 0.5f}},
                                 {{0.0004f, 0.05f, 0.002f, 0.2f}, {1e-6f, 2.0f, 0.02f, 0.0f}}};
    const double ka[2] = {0.01, 1.0}, kr[2] = {0.001, 0.002};
    for (unsigned word : {0x1F80u, 0x9FC0u})
        for (const auto& t : times)
            for (int block : {64, 512}) {
                const ControlWordScope scope(word);
                std::vector<float> constant[2][4];
                for (int c = 0; c < 2; ++c)
                    for (int j = 0; j < 4; ++j)
                        constant[c][j].assign(n, t[c][j]);
                std::vector<float> out[2][4][2], mid[2][2];
                for (auto& set : out)
                    for (auto& stage : set)
                        for (auto& lane : stage)
                            lane.assign(n, 0.0f);
                for (auto& set : mid)
                    for (auto& lane : set)
                        lane.assign(n, qnan);
                double st[2][4][2];
                startStates(st);
                const std::string where = "word " + std::to_string(word) + " time " + std::to_string(t[0][0]) +
                                          " block " + std::to_string(block);
                for (int at = 0; at < n; at += block) {
                    const int count = std::min(block, n - at);
                    const float* p[4][2];
                    for (int j = 0; j < 4; ++j)
                        for (int c = 0; c < 2; ++c)
                            p[j][c] = constant[c][j].data() + at;
                    auto in0 = lanesAt(in[0], at), in1 = lanesAt(in[1], at);
                    for (int set = 0; set < 2; ++set) {
                        float* o[4][2];
                        outputsAt(out[set], at, o);
                        const float* later[2] = {mid[set][0].data() + at, mid[set][1].data() + at};
                        const CapacitorPair first{in0.data(), p[0], p[1], p[2], p[3], o[0], 0.5f, 0.3f, st[set][0], true};
                        const CapacitorPair second{in1.data(), p[0], p[1], p[2], p[3], o[1], 1.0f, 0.7f, st[set][1],
                                                   true};
                        const CapacitorPair linked{later, p[0], p[1], p[2], p[3], o[2], 0.904f, 1.0f, st[set][2], true};
                        const PlainCapacitorPair plain{later, o[3], ka, kr, st[set][3]};
                        float* const to[2] = {mid[set][0].data() + at, mid[set][1].data() + at};
                        LoggedFill fill{[&](int begin, int end) {
                            for (int c = 0; c < 2; ++c)
                                for (int i = begin; i < end; ++i)
                                    to[c][i] = o[0][c][i] * 0.5f - o[1][c][i] * 3.0f;
                        }, {}};
                        runJoinedOrApart(set, GetParam(), first, second, fill, linked, plain, count, where);
                        restartNonFinite(st[set]);
                    }
                }
                for (int k = 0; k < 4; ++k)
                    for (int c = 0; c < 2; ++c) {
                        ASSERT_TRUE(sameSamples(out[0][k][c].data(), out[1][k][c].data(), n))
                            << where << " stage " << k << " lane " << c;
                        EXPECT_EQ(std::memcmp(&st[0][k][c], &st[1][k][c], sizeof(double)), 0) << where;
                    }
            }
}

namespace {

// A plain pair with a linked pair a piece behind, whose inputs (the larger of
// the plain output's and the detector's magnitudes) and release times
// (releaseOf the plain output) are made from the plain pair's outputs piece
// by piece: every output, state and release time bit for bit the plain law
// worked out sample by sample, then the linked pair's own call on the
// finished inputs.
void expectPlainThenLinkedMatches(const std::vector<float> (&plainIn)[2], const std::vector<float> (&detector)[2],
                                  const std::vector<float> (&attack)[2], const std::vector<float> (&extraA)[2],
                                  const std::vector<float> (&extraR)[2], const std::function<float(float)>& releaseOf,
                                  bool weighted, float fs, int block, const std::string& where)
{
    const int n = int(plainIn[0].size());
    const double ka[2] = {0.01, 1.0}, kr[2] = {0.001, 0.002};
    // [set][stage][lane]: set 0 joint, set 1 separate; stage 0 plain, 1 linked.
    std::vector<float> out[2][2][2], in[2][2], release[2][2];
    for (int set = 0; set < 2; ++set)
        for (int c = 0; c < 2; ++c) {
            for (auto& stage : out[set])
                stage[c].assign(std::size_t(n), 0.0f);
            in[set][c].assign(std::size_t(n), std::numeric_limits<float>::quiet_NaN());
            release[set][c].assign(std::size_t(n), std::numeric_limits<float>::quiet_NaN());
        }
    double st[2][2][2];
    startStates(st);
    for (int at = 0; at < n; at += block) {
        const int count = std::min(block, n - at);
        auto pin = lanesAt(plainIn, at), det = lanesAt(detector, at), a = lanesAt(attack, at),
             xa = lanesAt(extraA, at), xr = lanesAt(extraR, at);
        for (int set = 0; set < 2; ++set) {
            float* o[2][2];
            outputsAt(out[set], at, o);
            const float* later[2] = {in[set][0].data() + at, in[set][1].data() + at};
            const float* times[2] = {release[set][0].data() + at, release[set][1].data() + at};
            const PlainCapacitorPair plain{pin.data(), o[0], ka, kr, st[set][0]};
            const CapacitorPair linked{later, a.data(), times, weighted ? xa.data() : nullptr,
                                       weighted ? xr.data() : nullptr, o[1], 1.0f, 0.25f, st[set][1]};
            float* const inAt[2] = {in[set][0].data() + at, in[set][1].data() + at};
            float* const releaseAt[2] = {release[set][0].data() + at, release[set][1].data() + at};
            LoggedFill fill{[&](int begin, int end) {
                for (int c = 0; c < 2; ++c)
                    for (int i = begin; i < end; ++i) {
                        inAt[c][i] = std::max(std::fabs(o[0][c][i]), std::fabs(det[std::size_t(c)][i]));
                        releaseAt[c][i] = releaseOf(o[0][c][i]);
                    }
            }, {}};
            if (set == 0) {
                vectorCapacitorPlainThenLinked(plain, fill.piece(), linked, fs, count);
                expectPiecesInOrder(fill.pieces, count, block);
            } else {
                // The plain law: a rise takes the attack coefficient, else the release one; 1 jumps.
                for (int c = 0; c < 2; ++c) {
                    double y = st[set][0][c];
                    for (int i = 0; i < count; ++i) {
                        const double x = pin[std::size_t(c)][i];
                        const double d = x - y;
                        const double k = d > 0.0 ? ka[c] : kr[c];
                        y = k == 1.0 ? x : y + k * d;
                        o[0][c][i] = static_cast<float>(y);
                    }
                    st[set][0][c] = y;
                }
                fill.make(0, count);
                vectorCapacitorVariableLinked(later, a.data(), times, weighted ? xa.data() : nullptr,
                                              weighted ? xr.data() : nullptr, o[1], 1.0f, 0.25f, fs, st[set][1],
                                              count);
            }
            restartNonFinite(st[set]);
        }
    }
    // The reference is compiled code of its own: a NaN's payload may differ.
    auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!(std::isnan(x[i]) && std::isnan(y[i])) && std::memcmp(&x[i], &y[i], sizeof(float)) != 0)
                return false;
        return true;
    };
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(same(out[0][k][c], out[1][k][c])) << where << " stage " << k << " lane " << c;
            EXPECT_EQ(st[0][k][c], st[1][k][c]) << where;
        }
    for (int c = 0; c < 2; ++c)
        ASSERT_TRUE(same(release[0][c], release[1][c])) << where;
}

} // namespace

// A plain pair with a linked pair a piece behind, whose inputs and release
// times are made from the plain pair's outputs piece by piece: every output
// and state bit for bit the plain law worked out sample by sample, then the
// linked pair's own call on the finished inputs, at several rates and block
// sizes, with and without extras, over blocks in which the times move.
// Release times of a few tenths of a second put the release exponential's
// truncation at 0, -1 or between (they move across the edge with the
// plain pair's outputs), where the linked steps guess it per direction.
TEST_P(CapacitorKernels, PlainThenLinkedMatchesThePlainLawThenTheLinkedCall)
{
    const int n = 300;
    Random rnd;
    const Signal plainIn = makeSignal(specials, n, rnd), detector = makeSignal(steps, n, rnd),
                 linkedTimes = makeSignal(steps, n, rnd);
    // Release time = base + slope |plain output|.
    for (auto [base, slope] : {std::pair{0.02f, 0.5f}, {0.55f, 0.1f}, {0.3f, 0.6f}})
    for (bool weighted : {false, true})
        for (float fs : {44100.0f, 48000.0f, 96000.0f})
            for (int block : {1, 7, 16, 17, 37, 256}) {
                const std::string where = "release " + std::to_string(base) + " weighted " +
                                          std::to_string(weighted) + " fs " + std::to_string(fs) + " block " +
                                          std::to_string(block);
                ASSERT_NO_FATAL_FAILURE(expectPlainThenLinkedMatches(
                    plainIn.in, detector.in, linkedTimes.attack, linkedTimes.extraA, linkedTimes.extraR,
                    [base = base, slope = slope](float y) { return base + slope * std::fabs(y); }, weighted, fs,
                    block, where));
            }
}

// As above with held times and inputs that turn at almost every sample (and
// NaN, infinite and tiny ones among them), so that the linked steps' early
// direction guess misses often in either lane: bit for bit the plain law,
// then the linked pair's own call.
TEST_P(CapacitorKernels, PlainThenLinkedWithHeldTimesAndTurningInputs)
{
    const int n = 300;
    Random rnd;
    const Signal plainIn = makeSignal(specials, n, rnd);
    std::vector<float> detector[2], attack[2], extraA[2], extraR[2];
    const float qnan = std::numeric_limits<float>::quiet_NaN();
    const float odd[] = {qnan, inf, 0.0f, 1e-30f, 1e-42f};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i) {
            float x = static_cast<float>(rnd.uniform(0.0, 4.0 + 20.0 * double(i % 2)));
            if (rnd.next() % 30 == 0)
                x = odd[rnd.next() % 5];
            detector[c].push_back(x);
            attack[c].push_back(c == 0 ? 0.003f : 0.0f);
            extraA[c].push_back(0.01f);
            extraR[c].push_back(0.2f);
        }
    for (float releaseTime : {0.02f, 0.3f})
        for (bool weighted : {false, true})
            for (int block : {1, 7, 256}) {
                const std::string where = "release " + std::to_string(releaseTime) + " weighted " +
                                          std::to_string(weighted) + " block " + std::to_string(block);
                ASSERT_NO_FATAL_FAILURE(expectPlainThenLinkedMatches(
                    plainIn.in, detector, attack, extraA, extraR, [releaseTime](float) { return releaseTime; },
                    weighted, 48000.0f, block, where));
            }
}

namespace {

// Two runs ([run][stage][lane]) over their first `stages` stages: outputs and
// mixed outputs alike sample for sample, states alike bit for bit; names the
// first difference, a stage's samples before its state.
testing::AssertionResult sameRuns(const std::vector<float> (&out)[2][3][2], const std::vector<float> (&mixed)[2][3][2],
                                  const double (&st)[2][3][2], int stages, const char* stage)
{
    for (int k = 0; k < stages; ++k)
        for (int c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < out[0][k][c].size(); ++i)
                if (!sameBitsOrBothNaN(out[0][k][c][i], out[1][k][c][i]) ||
                    !sameBitsOrBothNaN(mixed[0][k][c][i], mixed[1][k][c][i]))
                    return testing::AssertionFailure() << stage << " " << k << " lane " << c << " sample " << i
                                                       << " " << out[0][k][c][i] << " " << out[1][k][c][i];
            if (std::memcmp(&st[0][k][c], &st[1][k][c], sizeof(double)) != 0)
                return testing::AssertionFailure() << stage << " " << k << " lane " << c << " state "
                                                   << st[0][k][c] << " " << st[1][k][c];
        }
    return testing::AssertionSuccess();
}

} // namespace

// Times and extras that hold over a run, flagged as fixed: the kernels read
// them once, and every output and state is exactly the per-sample reads'.
TEST_P(CapacitorKernels, FixedTimesMatchPerSampleReads)
{
    const int n = 200;
    Random rnd;
    const Signal s = makeSignal(specials, n, rnd);
    // Per lane: attack, release, extra attack, extra release.
    const float times[][2][4] = {
        {{0.01f, 0.2f, 0.002f, 0.05f}, {0.003f, 1.5f, 0.0f, 0.3f}},
        {{0.0f, 0.0f, 0.0f, 0.0f}, {1e-6f, 30.0f, 0.01f, 0.0f}},
        {{inf, 0.1f, 0.01f, 0.1f}, {0.02f, std::numeric_limits<float>::quiet_NaN(), 0.01f, 0.1f}},
    };
    const double ka[2] = {0.01, 1.0}, kr[2] = {0.001, 0.002};
    for (const auto& t : times)
        for (int kernel = 0; kernel < 6; ++kernel)
            for (bool extras : {false, true}) {
                std::vector<float> constant[2][4];
                for (int c = 0; c < 2; ++c)
                    for (int k = 0; k < 4; ++k)
                        constant[c][k].assign(n, t[c][k]);
                // [reads][pair][lane]: reads 0 per sample, 1 fixed.
                std::vector<float> out[2][3][2], mixed[2][3][2];
                double st[2][3][2];
                SlewLimiterPair slew[2]{};
                for (int f = 0; f < 2; ++f) {
                    for (int k = 0; k < 3; ++k)
                        for (int c = 0; c < 2; ++c) {
                            out[f][k][c].assign(n, 0.0f);
                            mixed[f][k][c].assign(n, 0.0f);
                            st[f][k][c] = -0.5 * (k + 1) * (c + 1);
                        }
                    slew[f].rise[0] = slew[f].rise[1] = 0.01f;
                    slew[f].fall[0] = slew[f].fall[1] = 0.002f;
                }
                const std::string where = "time " + std::to_string(t[0][0]) + " kernel " + std::to_string(kernel) +
                                          " extras " + std::to_string(extras);
                for (int at = 0, count = 0; at < n; at += count) {
                    count = std::min(at % 3 == 0 ? 37 : 64, n - at);
                    const float* in[2] = {s.in[0].data() + at, s.in[1].data() + at};
                    const float* attack[2] = {constant[0][0].data() + at, constant[1][0].data() + at};
                    const float* release[2] = {constant[0][1].data() + at, constant[1][1].data() + at};
                    const float* extraA[2] = {constant[0][2].data() + at, constant[1][2].data() + at};
                    const float* extraR[2] = {constant[0][3].data() + at, constant[1][3].data() + at};
                    for (int f = 0; f < 2; ++f) {
                        float* o[3][2];
                        float* m[3][2];
                        for (int k = 0; k < 3; ++k)
                            for (int c = 0; c < 2; ++c) {
                                o[k][c] = out[f][k][c].data() + at;
                                m[k][c] = mixed[f][k][c].data() + at;
                            }
                        CapacitorPair pair[3];
                        for (int k = 0; k < 3; ++k)
                            pair[k] = CapacitorPair{in, attack, release, extras ? extraA : nullptr,
                                                    extras ? extraR : nullptr, o[k], 0.5f + 0.2f * k, 0.3f,
                                                    st[f][k], f == 1};
                        switch (kernel) {
                        case 0:
                            slew[f].in = in;
                            slew[f].out = o[1];
                            vectorCapacitorVariableLinkedWithSlew(pair[0], slew[f], 48000.0f, count);
                            break;
                        case 1: vectorCapacitorVariableLinkedTwice(pair[0], pair[1], 48000.0f, count); break;
                        case 2:
                            vectorCapacitorVariableLinkedWithPlain(pair[0], PlainCapacitorPair{in, o[1], ka, kr, st[f][1]},
                                                                   48000.0f, count);
                            break;
                        case 3: {
                            const CapacitorPieceFill none{[](void*, int, int) {}, nullptr};
                            vectorCapacitorTwiceThenWithPlain(pair[0], pair[1], none, pair[2],
                                                              PlainCapacitorPair{in, o[1], ka, kr, st[f][1]},
                                                              48000.0f, count);
                            break;
                        }
                        default: {
                            // In series: a linked pair then a plain one on its outputs, or a
                            // plain pair, then two linked pairs each on max (|detector|, |before|).
                            const CapacitorChainStage::Kind linked =
                                extras ? CapacitorChainStage::weightedPair : CapacitorChainStage::linkedPair;
                            const PlainCapacitorPair plain{in, o[1], ka, kr, st[f][1]};
                            CapacitorChainStage stages[3];
                            const bool two = kernel == 4;
                            const int pairOf[3] = {two ? 0 : -1, two ? -1 : 0, 2};
                            for (int k = 0; k < 3; ++k) {
                                stages[k].kind = pairOf[k] < 0 ? CapacitorChainStage::plainPair : linked;
                                if (pairOf[k] >= 0)
                                    stages[k].linked = pair[pairOf[k]];
                                stages[k].plain = plain;
                                stages[k].link = CapacitorChainLink{two || k == 0 ? nullptr : in, m[k]};
                            }
                            vectorCapacitorChain(stages, two ? 2 : 3, 48000.0f, count);
                        }
                        }
                        for (auto& k : st[f])
                            for (double& y : k)
                                if (!std::isfinite(y))
                                    y = 0.0;
                    }
                }
                for (int k = 0; k < 3; ++k)
                    for (int c = 0; c < 2; ++c) {
                        for (std::size_t i = 0; i < std::size_t(n); ++i)
                            ASSERT_TRUE(sameBitsOrBothNaN(out[0][k][c][i], out[1][k][c][i]) &&
                                        sameBitsOrBothNaN(mixed[0][k][c][i], mixed[1][k][c][i]))
                                << where << " pair " << k << " lane " << c << " sample " << i;
                        EXPECT_EQ(st[0][k][c], st[1][k][c]) << where;
                    }
                EXPECT_EQ(0, std::memcmp(slew[0].state, slew[1].state, sizeof slew[0].state)) << where;
            }
}

// The two-stage chain that hands its last outputs on piece by piece: the
// outputs, mixed inputs and states of the chain without it, the pieces
// handed on in order, each once, the last stage's outputs there already
// final; with the reductions in dB named, the kernel may make whole groups
// of eight itself, the fill the rest, and the reductions are those of the
// outputs. A weighted stage then a linked or a plain one, times flagged
// fixed or not, blocks shorter and longer than a piece.
TEST_P(CapacitorKernels, ChainThenHandsOnEachPieceOfTheChainsOutputs)
{
    struct Seen
    {
        const float* const* out;
        float* const* decibels;
        int count;
        int first;
        int next;
        bool inOrder;
        std::vector<float> copy[2];
    };
    // -dB (1 - x) as the converter's passes make it.
    auto reduction = [](const float* x, float* y, int n) {
        for (int i = 0; i < n; ++i)
            y[i] = 1.0f - x[i];
        vectorGainToDecibels(y, y, n);
        for (int i = 0; i < n; ++i)
            y[i] = -y[i];
    };
    for (Kind kind : {steps, specials, held})
        for (bool plainSecond : {false, true})
            for (bool fixed : {false, true})
                for (bool decibels : {false, true})
                    for (int count : {1, 7, 16, 17, 40, 64, 300}) {
                        const std::string where = "kind " + std::to_string(int(kind)) + " plain " +
                                                  std::to_string(plainSecond) + " fixed " + std::to_string(fixed) +
                                                  " dB " + std::to_string(decibels) + " count " +
                                                  std::to_string(count);
                        Random rnd(uint32_t(count * 7 + int(kind)));
                        const Signal s = makeSignal(kind, count, rnd), d = makeSignal(steps, count, rnd);
                        const auto in = lanesAt(s.in, 0), detector = lanesAt(d.in, 0);
                        std::vector<float> con[2][3];
                        for (int c = 0; c < 2; ++c)
                            for (int j = 0; j < 3; ++j)
                                con[c][j].assign(std::size_t(count),
                                                 (j == 0 ? 0.01f : j == 1 ? 0.2f : 0.002f) * float(c + 1));
                        const float* attack[2] = {con[0][0].data(), con[1][0].data()};
                        const float* release[2] = {con[0][1].data(), con[1][1].data()};
                        const float* extra[2] = {con[0][2].data(), con[1][2].data()};
                        const double ka[2] = {0.003, 1.0}, kr[2] = {0.0004, 0.0002};
                        std::vector<float> out[2][2][2], mixed[2][2], db[2];
                        double st[2][2][2] = {};
                        Seen seen{nullptr, nullptr, count, -1, 0, true, {}};
                        for (int f = 0; f < 2; ++f) {
                            float* o[2][2];
                            float* m[2];
                            for (int c = 0; c < 2; ++c) {
                                mixed[f][c].assign(std::size_t(count), 0.0f);
                                m[c] = mixed[f][c].data();
                                for (int k = 0; k < 2; ++k) {
                                    out[f][k][c].assign(std::size_t(count), 0.0f);
                                    o[k][c] = out[f][k][c].data();
                                }
                                st[f][0][c] = -3.0 - c;
                                st[f][1][c] = -1.0;
                            }
                            CapacitorChainStage stages[2];
                            stages[0].kind = CapacitorChainStage::weightedPair;
                            stages[0].linked = CapacitorPair{in.data(), attack, release, extra,  extra,
                                                             o[0],      0.5f,   0.3f,    st[f][0], fixed};
                            stages[1].kind =
                                plainSecond ? CapacitorChainStage::plainPair : CapacitorChainStage::linkedPair;
                            stages[1].linked = CapacitorPair{nullptr, attack, release, nullptr,  nullptr,
                                                             o[1],    0.7f,   0.3f,    st[f][1], fixed};
                            stages[1].plain = PlainCapacitorPair{nullptr, o[1], ka, kr, st[f][1]};
                            stages[1].link = CapacitorChainLink{detector.data(), m};
                            if (f == 0) {
                                vectorCapacitorChain(stages, 2, 48000.0f, count);
                                continue;
                            }
                            for (int c = 0; c < 2; ++c) {
                                seen.copy[c].assign(std::size_t(count), std::numeric_limits<float>::quiet_NaN());
                                db[c].assign(std::size_t(count), std::numeric_limits<float>::quiet_NaN());
                            }
                            float* const dbOut[2] = {db[0].data(), db[1].data()};
                            seen.out = o[1];
                            seen.decibels = dbOut;
                            const CapacitorPieceFill after{
                                [](void* context, int begin, int end) {
                                    Seen& v = *static_cast<Seen*>(context);
                                    if (v.first < 0)
                                        v.first = begin;
                                    v.inOrder = v.inOrder && begin == (v.next == 0 ? v.first : v.next) &&
                                                (end - begin == capacitorPiece || (end == v.count && end > begin));
                                    v.next = end;
                                    for (int c = 0; c < 2; ++c) {
                                        std::copy(v.out[c] + begin, v.out[c] + end, v.copy[c].begin() + begin);
                                        float* y = v.decibels[c] + begin;
                                        for (int i = begin; i < end; ++i)
                                            y[i - begin] = 1.0f - v.out[c][i];
                                        vectorGainToDecibels(y, y, end - begin);
                                        for (int i = begin; i < end; ++i)
                                            y[i - begin] = -y[i - begin];
                                    }
                                },
                                &seen, nullptr, decibels ? dbOut : nullptr};
                            vectorCapacitorChainThen(stages, 48000.0f, after, count);
                        }
                        EXPECT_TRUE(seen.inOrder) << where;
                        if (!decibels) {
                            EXPECT_EQ(seen.first, 0) << where;
                        }
                        if (seen.first >= 0)
                            EXPECT_EQ(seen.next, count) << where;
                        else
                            EXPECT_TRUE(decibels && count % 8 == 0) << where;
                        for (int c = 0; c < 2; ++c) {
                            std::vector<float> expected(static_cast<std::size_t>(count));
                            reduction(out[0][1][c].data(), expected.data(), count);
                            for (int i = 0; i < count; ++i) {
                                for (int k = 0; k < 2; ++k)
                                    ASSERT_TRUE(sameBitsOrBothNaN(out[0][k][c][i], out[1][k][c][i]))
                                        << where << " stage " << k << " lane " << c << " sample " << i;
                                ASSERT_TRUE(sameBitsOrBothNaN(mixed[0][c][i], mixed[1][c][i]))
                                    << where << " sample " << i;
                                if (i >= seen.first && seen.first >= 0) {
                                    ASSERT_TRUE(sameBitsOrBothNaN(seen.copy[c][std::size_t(i)], out[0][1][c][i]))
                                        << where << " handed on, lane " << c << " sample " << i;
                                }
                                ASSERT_TRUE(sameBitsOrBothNaN(db[c][std::size_t(i)], expected[std::size_t(i)]))
                                    << where << " dB, lane " << c << " sample " << i;
                            }
                            for (int k = 0; k < 2; ++k)
                                EXPECT_TRUE(st[0][k][c] == st[1][k][c] ||
                                            (std::isnan(st[0][k][c]) && std::isnan(st[1][k][c])))
                                    << where;
                        }
                    }
}

// Pairs in series in one loop against each stage run on its own over the
// mixed input the stage before leaves (max (|detector|, |output|) in float,
// a NaN output passing, a NaN detector sample not): blocks around and across
// the loop's groups, times held per block (flagged fixed) or moving per
// sample, broken inputs and detectors, with and without a detector.
TEST_P(CapacitorKernels, ChainMatchesItsStagesRunOneByOne)
{
    const int n = 300;
    using Stage = CapacitorChainStage;
    struct Chain
    {
        int stages;
        Stage::Kind kinds[3];
        bool detector;
    };
    const Chain chains[] = {{3, {Stage::plainPair, Stage::linkedPair, Stage::weightedPair}, true},
                            {3, {Stage::plainPair, Stage::linkedPair, Stage::weightedPair}, false},
                            {2, {Stage::weightedPair, Stage::plainPair, Stage::plainPair}, true},
                            {2, {Stage::weightedPair, Stage::plainPair, Stage::plainPair}, false},
                            {2, {Stage::linkedPair, Stage::weightedPair, Stage::plainPair}, true}};
    const double ka[2] = {0.01, 1.0}, kr[2] = {0.001, 0.002};
    for (Kind kind : {steps, specials, badTimes})
        for (const Chain& chain : chains)
            for (bool fixed : {false, true})
                for (float fs : {44100.0f, 48000.0f, 96000.0f})
                    for (int block : {1, 3, 37, 64, 65, 131, 256}) {
                        Random rnd;
                        const Signal s = makeSignal(kind, n, rnd);
                        // Each link reads its own detector, so a link reading the other's shows.
                        const Signal det[2] = {makeSignal(kind == steps ? steps : specials, n, rnd),
                                               makeSignal(kind == steps ? steps : specials, n, rnd)};
                        // Fixed: each block's times are its first sample's, so they move between blocks.
                        Signal t = s;
                        if (fixed)
                            for (auto* v : {&t.attack, &t.release, &t.extraA, &t.extraR})
                                for (auto& lane : *v)
                                    for (int i = 0; i < n; ++i)
                                        lane[std::size_t(i)] = lane[std::size_t(i / block * block)];
                        // [set][stage][lane]: set 0 the chain, set 1 stage by stage.
                        std::vector<float> out[2][3][2], mixed[2][3][2];
                        for (int set = 0; set < 2; ++set)
                            for (int k = 0; k < 3; ++k)
                                for (int c = 0; c < 2; ++c) {
                                    out[set][k][c].assign(n, 0.0f);
                                    mixed[set][k][c].assign(n, 0.0f);
                                }
                        double st[2][3][2];
                        startStates(st);
                        for (int at = 0; at < n; at += block) {
                            const int count = std::min(block, n - at);
                            const SignalAt x(t, at);
                            const auto in0 = lanesAt(s.in, at);
                            const decltype(in0) d[2] = {lanesAt(det[0].in, at), lanesAt(det[1].in, at)};
                            for (int set = 0; set < 2; ++set) {
                                float* o[3][2];
                                float* m[3][2];
                                outputsAt(out[set], at, o);
                                outputsAt(mixed[set], at, m);
                                Stage stages[3];
                                for (int k = 0; k < chain.stages; ++k) {
                                    Stage& g = stages[k];
                                    g.kind = chain.kinds[k];
                                    const bool weighted = g.kind == Stage::weightedPair;
                                    const float* const* in = k == 0                ? in0.data()
                                                             : chain.detector ? m[k]
                                                                              : o[k - 1];
                                    g.linked = CapacitorPair{in,  x.a,  x.r,         weighted ? x.xa : nullptr,
                                                             weighted ? x.xr : nullptr, o[k], 0.4f + 0.2f * k,
                                                             0.3f, st[set][k],    fixed};
                                    g.plain = PlainCapacitorPair{in, o[k], ka, kr, st[set][k]};
                                    g.link = CapacitorChainLink{chain.detector && k > 0 ? d[k - 1].data() : nullptr, m[k]};
                                }
                                if (set == 0) {
                                    vectorCapacitorChain(stages, chain.stages, fs, count);
                                } else {
                                    for (int k = 0; k < chain.stages; ++k) {
                                        const Stage& g = stages[k];
                                        if (k > 0 && chain.detector)
                                            for (int c = 0; c < 2; ++c)
                                                for (int i = 0; i < count; ++i) {
                                                    const float f = o[k - 1][c][i], a = d[k - 1][std::size_t(c)][i];
                                                    m[k][c][i] = std::isnan(f) || std::isnan(a)
                                                                     ? std::fabs(f)
                                                                     : std::max(std::fabs(a), std::fabs(f));
                                                }
                                        if (g.kind != Stage::plainPair) {
                                            const CapacitorPair& p = g.linked;
                                            vectorCapacitorVariableLinked(p.in, p.attack, p.release, p.extraAttack,
                                                                          p.extraRelease, p.out, p.attackShape,
                                                                          p.releaseShape, fs, p.state, count);
                                            continue;
                                        }
                                        plainLaw(g.plain.in, ka, kr, st[set][k], o[k], count);
                                    }
                                }
                                restartNonFinite(st[set]);
                            }
                        }
                        const std::string where = "kind " + std::to_string(kind) + " stages " +
                                                  std::to_string(chain.stages) + " first " +
                                                  std::to_string(chain.kinds[0]) + " detector " +
                                                  std::to_string(chain.detector) + " fixed " + std::to_string(fixed) +
                                                  " fs " + std::to_string(fs) + " block " + std::to_string(block);
                        ASSERT_TRUE(sameRuns(out, mixed, st, chain.stages, "stage")) << where;
                    }
}

// Three-stage chains whose two linked stages have fixed times, one at least
// with extras (the fused path runs those two in one wide register): outputs,
// mixed inputs and states bit for bit each stage's own run, first stage
// plain or linked, blocks of 1, 2, 3 (shorter than and up to the last
// stage's lag), across and around the groups, under both control words. A
// linked stage's extras, given but not asked for, are left out, infinite and
// NaN ones too.
TEST_P(CapacitorKernels, ChainOfTwoFixedLinkedStagesMatchesItsStagesRunOneByOne)
{
    const int n = 300;
    const std::vector<float> infinite(n, INFINITY), notANumber(n, NAN);
    using Stage = CapacitorChainStage;
    const Stage::Kind chains[][3] = {{Stage::plainPair, Stage::linkedPair, Stage::weightedPair},
                                     {Stage::plainPair, Stage::weightedPair, Stage::linkedPair},
                                     {Stage::plainPair, Stage::weightedPair, Stage::weightedPair},
                                     {Stage::linkedPair, Stage::linkedPair, Stage::weightedPair}};
    const double ka[2] = {0.01, 1.0}, kr[2] = {0.001, 0.002};
    for (unsigned word : {0x1F80u, 0x9FC0u})
    for (Kind kind : {steps, specials, badTimes, farSteps})
        for (const auto& kinds : chains)
            for (bool detector : {false, true})
                for (int block : {1, 2, 3, 37, 64, 65, 131, 256}) {
                    const ControlWordScope scope(word);
                    Random rnd;
                    const Signal s = makeSignal(kind, n, rnd);
                    const Signal det[2] = {makeSignal(kind == steps ? steps : specials, n, rnd),
                                           makeSignal(kind == steps ? steps : specials, n, rnd)};
                    Signal t = s;
                    for (auto* v : {&t.attack, &t.release, &t.extraA, &t.extraR})
                        for (auto& lane : *v)
                            for (int i = 0; i < n; ++i)
                                lane[std::size_t(i)] = lane[std::size_t(i / block * block)];
                    std::vector<float> out[2][3][2], mixed[2][3][2];
                    for (int set = 0; set < 2; ++set)
                        for (int k = 0; k < 3; ++k)
                            for (int c = 0; c < 2; ++c) {
                                out[set][k][c].assign(n, 0.0f);
                                mixed[set][k][c].assign(n, 0.0f);
                            }
                    double st[2][3][2];
                    startStates(st);
                    const std::string where = "kind " + std::to_string(kind) + " stages " +
                                              std::to_string(kinds[0]) + std::to_string(kinds[1]) +
                                              std::to_string(kinds[2]) + " detector " + std::to_string(detector) +
                                              " block " + std::to_string(block) + " word " + std::to_string(word);
                    for (int at = 0; at < n; at += block) {
                        const int count = std::min(block, n - at);
                        const SignalAt x(t, at);
                        const auto in0 = lanesAt(s.in, at);
                        const decltype(in0) d[2] = {lanesAt(det[0].in, at), lanesAt(det[1].in, at)};
                        for (int set = 0; set < 2; ++set) {
                            float* o[3][2];
                            float* m[3][2];
                            outputsAt(out[set], at, o);
                            outputsAt(mixed[set], at, m);
                            const float* const poison[2] = {infinite.data() + at, notANumber.data() + at};
                            Stage stages[3];
                            for (int k = 0; k < 3; ++k) {
                                Stage& g = stages[k];
                                g.kind = kinds[k];
                                const float* const* in = k == 0 ? in0.data() : detector ? m[k] : o[k - 1];
                                // The chain gets every stage's extras (an unweighted
                                // stage's infinite or NaN); its own runs only the weighted ones'.
                                const bool weighted = g.kind == Stage::weightedPair;
                                const float* const* xa = weighted ? x.xa : set == 0 ? poison : nullptr;
                                const float* const* xr = weighted ? x.xr : set == 0 ? poison : nullptr;
                                g.linked = CapacitorPair{in, x.a, x.r, xa, xr, o[k], 0.4f + 0.2f * k, 0.3f,
                                                         st[set][k], true};
                                g.plain = PlainCapacitorPair{in, o[k], ka, kr, st[set][k]};
                                g.link = CapacitorChainLink{detector && k > 0 ? d[k - 1].data() : nullptr, m[k]};
                            }
                            if (set == 0) {
                                EXPECT_EQ(GetParam(), capacitorChainJoins(stages, 3)) << where;
                                const long runs = capacitorChainJoinedRuns();
                                vectorCapacitorChain(stages, 3, 48000.0f, count);
                                // The call chose the wide form (fused) or did not (plain); blocks
                                // of 1 and 2 run only its lead-in and tail.
                                EXPECT_EQ(runs + (GetParam() ? 1 : 0), capacitorChainJoinedRuns()) << where;
                            } else {
                                for (int k = 0; k < 3; ++k) {
                                    const Stage& g = stages[k];
                                    if (k > 0 && detector)
                                        for (int c = 0; c < 2; ++c)
                                            for (int i = 0; i < count; ++i) {
                                                const float f = o[k - 1][c][i], a = d[k - 1][std::size_t(c)][i];
                                                m[k][c][i] = std::isnan(f) || std::isnan(a)
                                                                 ? std::fabs(f)
                                                                 : std::max(std::fabs(a), std::fabs(f));
                                            }
                                    if (g.kind != Stage::plainPair) {
                                        const CapacitorPair& p = g.linked;
                                        vectorCapacitorVariableLinked(p.in, p.attack, p.release, p.extraAttack,
                                                                      p.extraRelease, p.out, p.attackShape,
                                                                      p.releaseShape, 48000.0f, p.state, count);
                                        continue;
                                    }
                                    plainLaw(g.plain.in, ka, kr, st[set][k], o[k], count);
                                }
                            }
                            restartNonFinite(st[set]);
                        }
                    }
                    ASSERT_TRUE(sameRuns(out, mixed, st, 3, "stage")) << where;
                }
}

// Chains the wide form leaves to the separate loops: two unweighted linked
// stages, a linked stage (the first too) with times that move, two stages.
TEST_P(CapacitorKernels, ChainJoinsOnlyTwoFixedLinkedStagesOneWeighted)
{
    using Stage = CapacitorChainStage;
    const float* const* none = nullptr;
    double st[3][2] = {};
    Stage stages[3];
    for (int k = 0; k < 3; ++k) {
        stages[k].kind = k == 0 ? Stage::plainPair : Stage::weightedPair;
        stages[k].linked = CapacitorPair{none, none, none, none, none, nullptr, 0.5f, 0.3f, st[k], true};
    }
    EXPECT_EQ(GetParam(), capacitorChainJoins(stages, 3));
    EXPECT_FALSE(capacitorChainJoins(stages, 2));
    stages[2].linked.fixedTimes = false;
    EXPECT_FALSE(capacitorChainJoins(stages, 3));
    stages[2].linked.fixedTimes = true;
    stages[1].kind = Stage::plainPair;
    EXPECT_FALSE(capacitorChainJoins(stages, 3));
    stages[1].kind = Stage::linkedPair;
    stages[2].kind = Stage::linkedPair;
    EXPECT_FALSE(capacitorChainJoins(stages, 3));
    stages[1].kind = Stage::weightedPair;
    EXPECT_EQ(GetParam(), capacitorChainJoins(stages, 3));
    stages[0].kind = Stage::linkedPair;
    stages[0].linked.fixedTimes = false;
    EXPECT_FALSE(capacitorChainJoins(stages, 3));
    stages[0].linked.fixedTimes = true;
    EXPECT_EQ(GetParam(), capacitorChainJoins(stages, 3));
}

// The chains whose fixed-times stages take the shorter exponential steps, on
// the settings those steps must keep bit for bit: a weighted stage then a
// plain one with the reductions in dB made beside it, and a plain stage, an
// unweighted then a weighted linked one; attack amounts over 1, negative and
// zero extras (a zero attack extra lets rises skip the weight), outputs far enough apart to reach the weight's clamp, NaN and
// infinite inputs, times that move between blocks, inputs within a table
// step of the state (the near weight), divisors long enough for a
// truncation of 0, and weighted states that settle (their coefficient
// guessed a step early mostly holds) broken by steps (it misses), under both
// control words.
// Outputs, mixed inputs and states as each stage's own run gives them; the
// reductions in dB those of the last stage's outputs.
TEST_P(CapacitorKernels, ChainsShorterStepsKeepTheStepsBitsAcrossItsCases)
{
    const int n = 300;
    using Stage = CapacitorChainStage;
    struct Case
    {
        unsigned word;
        float attackShape, releaseShape, extraA, extraR;
        Kind kind;
    };
    const Case cases[] = {
        {0x1F80u, 0.5f, 0.3f, 0.01f, 0.2f, steps},     {0x9FC0u, 2.17f, 1.0f, -0.078f, 0.0f, steps},
        {0x9FC0u, 1.05f, 1.0f, -0.0008f, 0.0f, wide},  {0x1F80u, 2.17f, 1.0f, -0.078f, 0.0f, specials},
        {0x9FC0u, 0.5f, 0.3f, 0.02f, 0.5f, specials},  {0x9FC0u, 0.0f, 0.0f, -3.0f, -1.0f, farSteps},
        {0x1F80u, 0.0f, 0.0f, 0.0f, 0.0f, farSteps},     {0x9FC0u, 0.5f, 0.3f, 0.0f, 0.5f, specials},
        {0x1F80u, 2.17f, 1.0f, -0.0f, 0.2f, steps},    {0x1F80u, 0.5f, 0.3f, 0.0f, 1.0f, farSteps},
        {0x1F80u, 0.5f, 0.3f, 0.0f, 1.0f, settling},   {0x9FC0u, 0.5f, 0.3f, 0.01f, 0.5f, settling},
        {0x9FC0u, 2.17f, 1.0f, 0.0f, 0.0f, settling},  {0x1F80u, 0.0f, 0.0f, 0.0f, 0.05f, settling},
        {0x1F80u, 1.05f, 1.0f, 0.0f, 0.3f, settling},  {0x9FC0u, 0.5f, 0.3f, 0.02f, 1.0f, steps},
    };
    const Stage::Kind chains[][3] = {{Stage::weightedPair, Stage::plainPair, Stage::plainPair},
                                     {Stage::plainPair, Stage::linkedPair, Stage::weightedPair}};
    const double ka[2] = {0.01, 1.0}, kr[2] = {0.001, 0.002};
    for (const Case& k : cases)
        for (const auto& kinds : chains)
            for (int block : {1, 7, 16, 17, 64, 256}) {
                const ControlWordScope scope(k.word);
                const int stages = kinds[0] == Stage::weightedPair ? 2 : 3;
                Random rnd;
                const Signal s = makeSignal(k.kind, n, rnd);
                const Signal det[2] = {makeSignal(steps, n, rnd), makeSignal(specials, n, rnd)};
                // Times fixed within a block, moving from block to block.
                std::vector<float> times[2][2], extras[2][2];
                for (int c = 0; c < 2; ++c) {
                    for (int at = 0; at < n; at += block) {
                        const int count = std::min(block, n - at);
                        times[0][c].insert(times[0][c].end(), count, s.attack[c][at] + 1e-4f);
                        times[1][c].insert(times[1][c].end(), count, s.release[c][at]);
                    }
                    extras[0][c].assign(n, k.extraA);
                    extras[1][c].assign(n, k.extraR);
                }
                std::vector<float> out[2][3][2], mixed[2][3][2], db[2];
                for (int set = 0; set < 2; ++set)
                    for (int j = 0; j < 3; ++j)
                        for (int c = 0; c < 2; ++c) {
                            out[set][j][c].assign(n, 0.0f);
                            mixed[set][j][c].assign(n, 0.0f);
                        }
                for (auto& d : db)
                    d.assign(n, 0.0f);
                double st[2][3][2];
                startStates(st);
                const std::string where = "case " + std::to_string(&k - cases) + " stages " +
                                          std::to_string(stages) + " block " + std::to_string(block);
                for (int at = 0; at < n; at += block) {
                    const int count = std::min(block, n - at);
                    const auto in0 = lanesAt(s.in, at), a = lanesAt(times[0], at), r = lanesAt(times[1], at),
                               xa = lanesAt(extras[0], at), xr = lanesAt(extras[1], at);
                    const decltype(in0) d[2] = {lanesAt(det[0].in, at), lanesAt(det[1].in, at)};
                    for (int set = 0; set < 2; ++set) {
                        float* o[3][2];
                        float* m[3][2];
                        outputsAt(out[set], at, o);
                        outputsAt(mixed[set], at, m);
                        Stage g[3];
                        for (int j = 0; j < stages; ++j) {
                            g[j].kind = kinds[j];
                            const float* const* in = j == 0 ? in0.data() : m[j];
                            const bool weighted = kinds[j] == Stage::weightedPair;
                            g[j].linked = CapacitorPair{in,
                                                        a.data(),
                                                        r.data(),
                                                        weighted ? xa.data() : nullptr,
                                                        weighted ? xr.data() : nullptr,
                                                        o[j],
                                                        k.attackShape,
                                                        k.releaseShape,
                                                        st[set][j],
                                                        true};
                            g[j].plain = PlainCapacitorPair{in, o[j], ka, kr, st[set][j]};
                            g[j].link = CapacitorChainLink{j > 0 ? d[j - 1].data() : nullptr, m[j]};
                        }
                        if (set == 0) {
                            if (stages == 3) {
                                vectorCapacitorChain(g, 3, 48000.0f, count);
                            } else {
                                float* const dbOut[2] = {db[0].data() + at, db[1].data() + at};
                                const float* const* last = o[1];
                                // The reductions of a piece the kernel leaves to the fill.
                                auto fill = [](void* context, int begin, int end) {
                                    const auto* v = static_cast<const std::pair<const float* const*, float* const*>*>(
                                        context);
                                    for (int c = 0; c < 2; ++c) {
                                        float* y = v->second[c] + begin;
                                        for (int i = begin; i < end; ++i)
                                            y[i - begin] = 1.0f - v->first[c][i];
                                        vectorGainToDecibels(y, y, end - begin);
                                        for (int i = begin; i < end; ++i)
                                            y[i - begin] = -y[i - begin];
                                    }
                                };
                                std::pair<const float* const*, float* const*> context{last, dbOut};
                                vectorCapacitorChainThen(g, 48000.0f, CapacitorPieceFill{fill, &context, nullptr, dbOut},
                                                         count);
                            }
                        } else {
                            for (int j = 0; j < stages; ++j) {
                                if (j > 0)
                                    for (int c = 0; c < 2; ++c)
                                        for (int i = 0; i < count; ++i) {
                                            const float f = o[j - 1][c][i], x = d[j - 1][std::size_t(c)][i];
                                            m[j][c][i] = std::isnan(f) || std::isnan(x)
                                                             ? std::fabs(f)
                                                             : std::max(std::fabs(x), std::fabs(f));
                                        }
                                const CapacitorPair& p = g[j].linked;
                                if (kinds[j] != Stage::plainPair) {
                                    vectorCapacitorVariableLinked(p.in, p.attack, p.release, p.extraAttack,
                                                                  p.extraRelease, p.out, p.attackShape,
                                                                  p.releaseShape, 48000.0f, p.state, count);
                                    continue;
                                }
                                plainLaw(p.in, ka, kr, st[set][j], o[j], count);
                            }
                        }
                        restartNonFinite(st[set]);
                    }
                }
                ASSERT_TRUE(sameRuns(out, mixed, st, stages, "stage")) << where;
                if (stages == 2)
                    for (int c = 0; c < 2; ++c) {
                        std::vector<float> expected(n);
                        for (int i = 0; i < n; ++i)
                            expected[std::size_t(i)] = 1.0f - out[1][1][c][std::size_t(i)];
                        vectorGainToDecibels(expected.data(), expected.data(), n);
                        for (float& y : expected)
                            y = -y;
                        ASSERT_TRUE(sameSamples(db[c].data(), expected.data(), n)) << where << " dB, lane " << c;
                    }
            }
}

// A weighted stage then a plain one with the reductions in dB made beside
// them: every output, mixed input and state as the stages run one by one,
// for blocks of every short length (the pass looks up to two inputs ahead),
// with times and shapes that change from block to block and inputs that
// jump, hold, rest at zero or carry NaN and infinities.
TEST_P(CapacitorKernels, WeightedChainThenKeepsItsBitsAtShortBlocks)
{
    const int n = 257;
    using Stage = CapacitorChainStage;
    const double ka[2] = {0.02, 1.0}, kr[2] = {0.001, 0.003};
    for (Kind kind : {steps, specials, held, silence, wide, farSteps, settling})
        for (int block : {1, 2, 3, 5, 8, 9, 256}) {
            const ControlWordScope scope(0x9FC0u);
            Random rnd;
            const Signal s = makeSignal(kind, n, rnd);
            const Signal det = makeSignal(steps, n, rnd);
            std::vector<float> times[2][2], extras[2][2];
            for (int c = 0; c < 2; ++c)
                for (int at = 0; at < n; at += block) {
                    const int count = std::min(block, n - at);
                    times[0][c].insert(times[0][c].end(), count, s.attack[c][at] + 1e-4f);
                    times[1][c].insert(times[1][c].end(), count, s.release[c][at]);
                    extras[0][c].insert(extras[0][c].end(), count, s.extraA[c][at]);
                    extras[1][c].insert(extras[1][c].end(), count, s.extraR[c][at]);
                }
            std::vector<float> out[2][3][2], mixed[2][3][2];
            for (auto& set : out)
                for (auto& stage : set)
                    for (auto& lane : stage)
                        lane.assign(n, 0.0f);
            for (auto& set : mixed)
                for (auto& stage : set)
                    for (auto& lane : stage)
                        lane.assign(n, 0.0f);
            double st[2][3][2];
            startStates(st);
            const std::string where = "kind " + std::to_string(kind) + " block " + std::to_string(block);
            for (int at = 0; at < n; at += block) {
                const int count = std::min(block, n - at);
                const auto in0 = lanesAt(s.in, at), a = lanesAt(times[0], at), r = lanesAt(times[1], at),
                           xa = lanesAt(extras[0], at), xr = lanesAt(extras[1], at), d = lanesAt(det.in, at);
                for (int set = 0; set < 2; ++set) {
                    float* o[3][2];
                    float* m[3][2];
                    outputsAt(out[set], at, o);
                    outputsAt(mixed[set], at, m);
                    Stage g[2];
                    g[0].kind = Stage::weightedPair;
                    g[0].linked = CapacitorPair{in0.data(), a.data(), r.data(), xa.data(), xr.data(), o[0],
                                                0.5f, 0.3f, st[set][0], true};
                    g[0].link = CapacitorChainLink{nullptr, m[0]};
                    g[1].kind = Stage::plainPair;
                    g[1].plain = PlainCapacitorPair{m[1], o[1], ka, kr, st[set][1]};
                    g[1].link = CapacitorChainLink{d.data(), m[1]};
                    if (set == 0) {
                        std::vector<float> db[2] = {std::vector<float>(std::size_t(count)),
                                                    std::vector<float>(std::size_t(count))};
                        float* const dbOut[2] = {db[0].data(), db[1].data()};
                        auto fill = [](void*, int, int) {};
                        vectorCapacitorChainThen(g, 48000.0f, CapacitorPieceFill{fill, nullptr, nullptr, dbOut},
                                                 count);
                        continue;
                    }
                    const CapacitorPair& p = g[0].linked;
                    vectorCapacitorVariableLinked(p.in, p.attack, p.release, p.extraAttack, p.extraRelease, p.out,
                                                  p.attackShape, p.releaseShape, 48000.0f, p.state, count);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < count; ++i) {
                            const float f = o[0][c][i], x = d[std::size_t(c)][i];
                            m[1][c][i] = std::isnan(f) || std::isnan(x) ? std::fabs(f)
                                                                        : std::max(std::fabs(x), std::fabs(f));
                        }
                    plainLaw(m[1], ka, kr, st[set][1], o[1], count);
                }
                for (auto& set : st)
                    restartNonFinite(set);
            }
            ASSERT_TRUE(sameRuns(out, mixed, st, 2, "stage")) << where;
        }
}

// Exponentials below the float normals (zero times, steps of many decades):
// every output and state is the same bit for bit with or without flush to
// zero and denormals as zero (the control word the plug-in processes under,
// and the default).
TEST_P(CapacitorKernels, TinyExponentialsGiveTheSameOutputsWithFlushToZero)
{
    const int n = 300;
    const unsigned words[2] = {0x1F80u, 0x9FC0u}; // default; flush to zero, denormals as zero
    for (Kind kind : {steps, wide, specials, badTimes})
        for (bool zeroTimes : {false, true})
            for (int kernel = 0; kernel < 4; ++kernel)
                for (float rate : {44100.0f, 48000.0f, 96000.0f})
                    for (int block : {1, 37, 256}) {
                        Random rnd;
                        Signal s = makeSignal(kind, n, rnd);
                        if (zeroTimes)
                            for (int c = 0; c < 2; ++c)
                                for (int i = 0; i < n; i += 2)
                                    s.attack[c][i] = s.release[c][i] = 0.0f;
                        const bool extras = kernel != 1;
                        std::vector<float> out[2][3][2], mixed[2][3][2];
                        double st[2][3][2];
                        for (int w = 0; w < 2; ++w) {
                            const ControlWordScope scope(words[w]);
                            for (int k = 0; k < 3; ++k)
                                for (int c = 0; c < 2; ++c) {
                                    out[w][k][c].assign(n, 0.0f);
                                    mixed[w][k][c].assign(n, 0.0f);
                                    st[w][k][c] = -0.5 * (k + 1) * (c + 1);
                                }
                            const double ka[2] = {0.01, 1.0}, kr[2] = {0.001, 0.002};
                            for (int at = 0; at < n; at += block) {
                                const int count = std::min(block, n - at);
                                const SignalAt x(s, at);
                                float* o[3][2];
                                float* m[3][2];
                                outputsAt(out[w], at, o);
                                outputsAt(mixed[w], at, m);
                                CapacitorPair pair[3];
                                for (int k = 0; k < 3; ++k)
                                    pair[k] = CapacitorPair{x.in, x.a, x.r, extras ? x.xa : nullptr,
                                                            extras ? x.xr : nullptr, o[k], 0.5f, 0.3f, st[w][k],
                                                            false};
                                if (kernel < 2) {
                                    // One pair, weighted or not.
                                    vectorCapacitorVariableLinked(x.in, x.a, x.r, extras ? x.xa : nullptr,
                                                                  extras ? x.xr : nullptr, o[0], 0.5f, 0.3f, rate,
                                                                  st[w][0], count);
                                } else {
                                    // A weighted pair then a plain one; or a plain, a linked and a
                                    // weighted pair, each later one on max (|detector|, |before|).
                                    const bool two = kernel == 2;
                                    const CapacitorChainStage::Kind kinds[2][3] = {
                                        {CapacitorChainStage::plainPair, CapacitorChainStage::linkedPair,
                                         CapacitorChainStage::weightedPair},
                                        {CapacitorChainStage::weightedPair, CapacitorChainStage::plainPair,
                                         CapacitorChainStage::plainPair}};
                                    pair[1].extraAttack = pair[1].extraRelease = nullptr;
                                    CapacitorChainStage stages[3];
                                    for (int k = 0; k < 3; ++k) {
                                        stages[k].kind = kinds[two][k];
                                        stages[k].linked = pair[k];
                                        stages[k].plain = PlainCapacitorPair{x.in, o[k], ka, kr, st[w][k]};
                                        stages[k].link = CapacitorChainLink{k == 0 ? nullptr : x.in, m[k]};
                                    }
                                    vectorCapacitorChain(stages, two ? 2 : 3, rate, count);
                                }
                                restartNonFinite(st[w]);
                            }
                        }
                        const std::string where = "kind " + std::to_string(kind) + " zero times " +
                                                  std::to_string(zeroTimes) + " kernel " + std::to_string(kernel) +
                                                  " rate " + std::to_string(rate) + " block " + std::to_string(block);
                        ASSERT_TRUE(sameRuns(out, mixed, st, 3, "pair")) << where;
                    }
}

// A linked pair and slew limiters whose inputs the pass makes in parts:
// every output and state exactly what the pass gives on inputs made
// beforehand, each part made once, in order, before it is read.
TEST_P(CapacitorKernels, SlewPassWithInputsMadeAheadMatchesInputsMadeFirst)
{
    const int n = 300;
    Random rnd;
    const Signal s0 = makeSignal(specials, n, rnd), s1 = makeSignal(steps, n, rnd);
    struct Fill
    {
        const float* from[4]; // pair lanes 0, 1, slew lanes 0, 1
        float* to[4];
        int parts = 4;
        int next[4] = {};
        bool inOrder = true;
        static void run(void* context, int part, int begin, int end)
        {
            auto* f = static_cast<Fill*>(context);
            f->inOrder = f->inOrder && begin == f->next[part] && end > begin;
            f->next[part] = end;
            // The parts split the four inputs among them.
            for (int k = part; k < 4; k += f->parts)
                for (int i = begin; i < end; ++i)
                    f->to[k][i] = f->from[k][i] * 0.5f - 1.0f;
        }
    };
    for (int parts : {1, 2, 4})
        for (bool extras : {false, true})
            for (int block : {1, 7, 8, 9, 37, 256}) {
                // [set][lane]: set 0 made ahead, set 1 made first.
                TwoWayRuns runs(n, {0.05f, 1e-3f}, {0.02f, 4e-4f}, -0.5f);
                auto& [made, out, st, slew] = runs;
                const std::string where = "parts " + std::to_string(parts) + " extras " + std::to_string(extras) +
                                          " block " + std::to_string(block);
                for (int at = 0; at < n; at += block) {
                    const int count = std::min(block, n - at);
                    const float* a[2] = {s0.attack[0].data() + at, s0.attack[1].data() + at};
                    const float* r[2] = {s0.release[0].data() + at, s0.release[1].data() + at};
                    const float* xa[2] = {s0.extraA[0].data() + at, s0.extraA[1].data() + at};
                    const float* xr[2] = {s0.extraR[0].data() + at, s0.extraR[1].data() + at};
                    for (int set = 0; set < 2; ++set) {
                        Fill fill{{s0.in[0].data() + at, s0.in[1].data() + at, s1.in[0].data() + at,
                                   s1.in[1].data() + at},
                                  {made[set][0].data() + at, made[set][1].data() + at, made[set][2].data() + at,
                                   made[set][3].data() + at},
                                  parts};
                        const float* in[2] = {fill.to[0], fill.to[1]};
                        const float* slewIn[2] = {fill.to[2], fill.to[3]};
                        float* o[2] = {out[set][0].data() + at, out[set][1].data() + at};
                        float* so[2] = {out[set][2].data() + at, out[set][3].data() + at};
                        slew[set].in = slewIn;
                        slew[set].out = so;
                        const CapacitorPair pair{in, a, r, extras ? xa : nullptr, extras ? xr : nullptr, o, 0.5f,
                                                 0.3f, st[set]};
                        if (set == 0) {
                            vectorCapacitorVariableLinkedWithSlewFilled(
                                pair, slew[set], CapacitorPartsFill{&Fill::run, &fill, parts}, 48000.0f, count);
                            EXPECT_TRUE(fill.inOrder) << where;
                            for (int part = 0; part < parts; ++part)
                                EXPECT_EQ(fill.next[part], count) << where;
                        } else {
                            for (int part = 0; part < parts; ++part)
                                Fill::run(&fill, part, 0, count);
                            vectorCapacitorVariableLinkedWithSlew(pair, slew[set], 48000.0f, count);
                        }
                        for (double& y : st[set])
                            if (!std::isfinite(y))
                                y = 0.0;
                    }
                }
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(0, std::memcmp(out[0][k].data(), out[1][k].data(), n * sizeof(float)))
                        << where << " output " << k;
                EXPECT_EQ(st[0][0], st[1][0]) << where;
                EXPECT_EQ(st[0][1], st[1][1]) << where;
                EXPECT_EQ(0, std::memcmp(slew[0].state, slew[1].state, sizeof slew[0].state)) << where;
            }
}

namespace {

// The four knee detectors' settings of a slew pass that makes its parts.
struct KneePartSettings
{
    float threshold[4], knee[4], ratio[4], range[4];
};

// One block of the slew pass both ways: way 0 makes its knee parts from
// from[k] itself, way 1 has them made first and runs the pass on them.
// made and out are [way][k] (out: the pair's two outputs, then the slew's).
void slewKneeBlockBothWays(const float* const from[4], int at, int count, const KneePartSettings& set,
                           const float* const* a, const float* const* r, const float* const* xa,
                           const float* const* xr, float attackShape, float releaseShape, bool fixed,
                           std::vector<float> (&made)[2][4], std::vector<float> (&out)[2][4], double (&st)[2][2],
                           SlewLimiterPair (&slew)[2])
{
    for (int way = 0; way < 2; ++way) {
        CapacitorKneeParts parts{};
        for (int k = 0; k < 4; ++k) {
            parts.in[k] = from[k] + at;
            parts.out[k] = made[way][k].data() + at;
            parts.threshold[k] = set.threshold[k];
            parts.knee[k] = set.knee[k];
            parts.ratio[k] = set.ratio[k];
            parts.range[k] = set.range[k];
        }
        auto fill = [](void* context, int part, int begin, int end) {
            const auto& p = *static_cast<const CapacitorKneeParts*>(context);
            vectorDetectorKneeFixed(p.in[part] + begin, p.threshold[part], p.knee[part], p.ratio[part], p.range[part],
                                    p.out[part] + begin, end - begin);
        };
        const float* in[2] = {parts.out[0], parts.out[1]};
        const float* slewIn[2] = {parts.out[2], parts.out[3]};
        float* o[2] = {out[way][0].data() + at, out[way][1].data() + at};
        float* so[2] = {out[way][2].data() + at, out[way][3].data() + at};
        slew[way].in = slewIn;
        slew[way].out = so;
        const CapacitorPair pair{in, a, r, xa, xr, o, attackShape, releaseShape, st[way], fixed};
        if (way == 0) {
            CapacitorPartsFill ahead{fill, &parts, 4, &parts};
            vectorCapacitorVariableLinkedWithSlewFilled(pair, slew[way], ahead, 48000.0f, count);
        } else {
            for (int part = 0; part < 4; ++part)
                fill(&parts, part, 0, count);
            vectorCapacitorVariableLinkedWithSlew(pair, slew[way], 48000.0f, count);
        }
        for (double& y : st[way])
            if (!std::isfinite(y))
                y = 0.0;
    }
}

// The slew pass over n samples block by block both ways, with per-lane times
// and extras (attack lanes 0 and 1, release 2 and 3); returns how many blocks
// had 16 samples or more.
long slewKneeBlocksBothWays(const Signal& s0, const Signal& s1, int n, int block, const KneePartSettings& set,
                            const std::vector<float>* const (&times)[4], const std::vector<float>* const (&extras)[4],
                            float attackShape, float releaseShape, bool fixed, TwoWayRuns& runs)
{
    auto& [made, out, st, slew] = runs;
    long longBlocks = 0;
    for (int at = 0; at < n; at += block) {
        const int count = std::min(block, n - at);
        const float* a[2] = {times[0]->data() + at, times[1]->data() + at};
        const float* r[2] = {times[2]->data() + at, times[3]->data() + at};
        const float* xa[2] = {extras[0]->data() + at, extras[1]->data() + at};
        const float* xr[2] = {extras[2]->data() + at, extras[3]->data() + at};
        const float* from[4] = {s0.in[0].data(), s0.in[1].data(), s1.in[0].data(), s1.in[1].data()};
        slewKneeBlockBothWays(from, at, count, set, a, r, xa, xr, attackShape, releaseShape, fixed, made, out, st,
                              slew);
        longBlocks += count >= 16 ? 1 : 0;
    }
    return longBlocks;
}

// Each time of s held at its sample 5: attack left and right, then release.
std::array<std::vector<float>, 4> heldTimes(const Signal& s, int n)
{
    std::array<std::vector<float>, 4> times;
    for (std::size_t c = 0; c < 2; ++c) {
        times[c].assign(std::size_t(n), s.attack[c][5]);
        times[2 + c].assign(std::size_t(n), s.release[c][5]);
    }
    return times;
}

// Both ways' parts, outputs and states alike, bit for bit.
void expectBothWaysAlike(const TwoWayRuns& runs, int n, const std::string& where)
{
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(0, std::memcmp(runs.made[0][k].data(), runs.made[1][k].data(), std::size_t(n) * sizeof(float)))
            << where << " part " << k;
        ASSERT_EQ(0, std::memcmp(runs.out[0][k].data(), runs.out[1][k].data(), std::size_t(n) * sizeof(float)))
            << where << " output " << k;
    }
    EXPECT_EQ(0, std::memcmp(runs.st[0], runs.st[1], sizeof runs.st[0])) << where;
    EXPECT_EQ(0, std::memcmp(runs.slew[0].state, runs.slew[1].state, sizeof runs.slew[0].state)) << where;
}

} // namespace

// The slew pass given its four parts as fixed knee detectors makes them
// itself, a group ahead of its steps, where every part takes one form of the
// knee kernel: every detector output, output and state exactly what the parts
// made first and the plain pass give, and the form runs where it may.
TEST_P(CapacitorKernels, SlewPassMakingItsKneePartsMatchesPartsMadeFirst)
{
    const int n = 300;
    Random rnd;
    const Signal s0 = makeSignal(specials, n, rnd), s1 = makeSignal(wide, n, rnd);
    struct Settings
    {
        KneePartSettings parts;
        bool oneForm;
    };
    const Settings settings[] = {
        {{{-20.0f, -20.0f, -20.0f, -20.0f}, {6.0f, 6.0f, 6.0f, 6.0f}, {4.0f, 4.0f, 4.0f, 4.0f},
          {60.0f, 60.0f, 60.0f, 60.0f}}, true},
        {{{-12.8f, -30.0f, -12.8f, -3.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {8.0f, 2.0f, 100.0f, 1.5f},
          {60.0f, 24.0f, 60.0f, 0.0f}}, true},
        {{{-40.0f, -40.0f, -10.0f, -10.0f}, {30.0f, 1.0f, 12.0f, 2.0f}, {1000.0f, 0.5f, 4.0f, 4.0f},
          {1000.0f, -800.0f, 5000.0f, 750.0f}}, true},
        {{{-40.0f, -25.0f, -10.0f, -3.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {1000.0f, 0.5f, 4.0f, 4.0f},
          {1000.0f, -800.0f, 5000.0f, 750.0f}}, true},
        {{{-20.0f, -20.0f, -20.0f, -20.0f}, {6.0f, 0.0f, 6.0f, 6.0f}, {4.0f, 4.0f, 4.0f, 4.0f},
          {60.0f, 60.0f, 60.0f, 60.0f}}, false},
    };
    for (const Settings& set : settings)
        for (bool fixed : {false, true})
            for (int block : {1, 7, 15, 16, 17, 37, 256}) {
                // [way][k]: way 0 the parts given as knees, way 1 made first.
                TwoWayRuns runs(n, {0.05f, 1e-3f}, {0.02f, 4e-4f}, -0.5f);
                // Fixed times hold their first sample throughout.
                const auto times = heldTimes(s0, n);
                const std::string where = "settings " + std::to_string(&set - settings) + " fixed " +
                                          std::to_string(fixed) + " block " + std::to_string(block);
                const long before = capacitorSlewKneeRuns();
                const long longBlocks =
                    slewKneeBlocksBothWays(s0, s1, n, block, set.parts, {&times[0], &times[1], &times[2], &times[3]},
                                           {&s0.extraA[0], &s0.extraA[1], &s0.extraR[0], &s0.extraR[1]}, 0.5f, 0.3f,
                                           fixed, runs);
                const long expected = GetParam() && fixed && set.oneForm ? longBlocks : 0;
                EXPECT_EQ(before + expected, capacitorSlewKneeRuns()) << where;
                ASSERT_NO_FATAL_FAILURE(expectBothWaysAlike(runs, n, where));
            }
}

// Four knee parts with the same settings are made from one set of
// constants: every detector output, output and state stays what the parts
// made first give, and the shared form runs only where every setting
// carries the same bits (not for a signed zero against a zero, nor for the
// exponent's clamp).
TEST_P(CapacitorKernels, SlewPassWithSharedKneeSettingsMatchesPartsMadeFirst)
{
    const int n = 300;
    Random rnd;
    const Signal s0 = makeSignal(specials, n, rnd), s1 = makeSignal(steps, n, rnd);
    struct Settings
    {
        KneePartSettings parts;
        bool shared;
    };
    const Settings settings[] = {
        {{{-30.0f, -30.0f, -30.0f, -30.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {4.0f, 4.0f, 4.0f, 4.0f},
          {60.0f, 60.0f, 60.0f, 60.0f}}, true},
        {{{-12.8f, -12.8f, -12.8f, -12.8f}, {24.0f, 24.0f, 24.0f, 24.0f}, {100.0f, 100.0f, 100.0f, 100.0f},
          {0.0f, 0.0f, 0.0f, 0.0f}}, true},
        {{{0.0f, 0.0f, 0.0f, -0.0f}, {6.0f, 6.0f, 6.0f, 6.0f}, {2.0f, 2.0f, 2.0f, 2.0f},
          {60.0f, 60.0f, 60.0f, 60.0f}}, false},
        {{{-30.0f, -30.0f, -30.0f, -30.0f}, {6.0f, 6.0f, 6.0f, 6.0f}, {4.0f, 4.0f, 4.0f, 4.01f},
          {60.0f, 60.0f, 60.0f, 60.0f}}, false},
        {{{-20.0f, -20.0f, -20.0f, -20.0f}, {6.0f, 6.0f, 6.0f, 6.0f}, {1000.0f, 1000.0f, 1000.0f, 1000.0f},
          {5000.0f, 5000.0f, 5000.0f, 5000.0f}}, false},
    };
    for (const Settings& set : settings)
        for (int block : {1, 7, 16, 17, 37, 256}) {
            TwoWayRuns runs(n, {0.05f, 1e-3f}, {0.02f, 4e-4f}, -0.5f);
            const auto times = heldTimes(s0, n);
            const std::string where =
                "settings " + std::to_string(&set - settings) + " block " + std::to_string(block);
            const long before = capacitorSlewKneeSharedRuns();
            const long longBlocks =
                slewKneeBlocksBothWays(s0, s1, n, block, set.parts, {&times[0], &times[1], &times[2], &times[3]},
                                       {&s0.extraA[0], &s0.extraA[1], &s0.extraR[0], &s0.extraR[1]}, 0.5f, 0.3f,
                                       true, runs);
            EXPECT_EQ(before + (GetParam() && set.shared ? longBlocks : 0), capacitorSlewKneeSharedRuns()) << where;
            ASSERT_NO_FATAL_FAILURE(expectBothWaysAlike(runs, n, where));
        }
}

namespace {

// The slew pass on parts made first (set), both ways, with the given times
// and extras (attack left and right, then release): it took its form on
// every long block where it may (expectForm), and outputs and states are
// alike bit for bit.
void expectSlewKneeStepsAlike(const Signal& s0, const Signal& s1, int n, int block, const KneePartSettings& set,
                              const std::vector<float> (&times)[4], const std::vector<float> (&extras)[4],
                              float attackShape, float releaseShape, bool expectForm, const std::string& where)
{
    TwoWayRuns runs(n, {0.05f, 0.05f}, {0.02f, 0.02f}, 0.0f);
    const long before = capacitorSlewKneeRuns();
    const long longBlocks =
        slewKneeBlocksBothWays(s0, s1, n, block, set, {&times[0], &times[1], &times[2], &times[3]},
                               {&extras[0], &extras[1], &extras[2], &extras[3]}, attackShape, releaseShape, true, runs);
    EXPECT_EQ(before + (expectForm ? longBlocks : 0), capacitorSlewKneeRuns()) << where;
    for (int j = 0; j < 4; ++j)
        ASSERT_EQ(0, std::memcmp(runs.out[0][j].data(), runs.out[1][j].data(), std::size_t(n) * sizeof(float)))
            << where << " output " << j;
    EXPECT_EQ(0, std::memcmp(runs.st[0], runs.st[1], sizeof runs.st[0])) << where;
}

} // namespace

// The slew pass that makes its knee parts, on the settings its shorter step
// must keep bit for bit: attack amounts over 1 (a negative level term),
// negative and zero extras, outputs far enough apart to reach the weight's
// clamp (huge ranges, NaN and infinite inputs), times that move between
// blocks, under both control words; outputs and states as the pair's own
// pass gives on parts made first.
TEST_P(CapacitorKernels, SlewKneePassKeepsTheStepsBitsAcrossItsCases)
{
    const int n = 300;
    struct Case
    {
        unsigned word;
        float attackShape, releaseShape, extraA, extraR, range;
        Kind kind;
    };
    const Case cases[] = {
        {0x1F80u, 0.5f, 0.3f, 0.01f, 0.2f, 60.0f, steps},
        {0x9FC0u, 2.17f, 1.0f, -0.078f, 0.0f, 60.0f, steps},
        {0x9FC0u, 1.05f, 1.0f, -0.0008f, 0.0f, 1000.0f, wide},
        {0x1F80u, 2.17f, 1.0f, -0.078f, 0.0f, 5000.0f, specials},
        {0x9FC0u, 0.5f, 0.3f, 0.02f, 0.5f, -800.0f, specials},
        {0x9FC0u, 0.0f, 0.0f, -3.0f, -1.0f, 5000.0f, farSteps},
    };
    for (const Case& k : cases)
        for (int block : {16, 17, 37, 256}) {
            const ControlWordScope scope(k.word);
            Random rnd;
            const Signal s0 = makeSignal(k.kind, n, rnd), s1 = makeSignal(steps, n, rnd);
            // Times fixed within a block, moving from block to block.
            std::vector<float> times[4], extras[4];
            for (int c = 0; c < 2; ++c) {
                for (int at = 0; at < n; at += block) {
                    const int count = std::min(block, n - at);
                    times[c].insert(times[c].end(), count, s0.attack[c][at] + 1e-4f);
                    times[2 + c].insert(times[2 + c].end(), count, s0.release[c][at]);
                }
                extras[c].assign(n, k.extraA);
                extras[2 + c].assign(n, k.extraR);
            }
            const std::string where = "case " + std::to_string(&k - cases) + " block " + std::to_string(block);
            const KneePartSettings set{{-20.0f, -20.0f, -20.0f, -20.0f}, {6.0f, 6.0f, 6.0f, 6.0f},
                                       {1000.0f, 1000.0f, 1000.0f, 1000.0f}, {k.range, k.range, k.range, k.range}};
            ASSERT_NO_FATAL_FAILURE(expectSlewKneeStepsAlike(s0, s1, n, block, set, times, extras,
                                                             k.attackShape, k.releaseShape, GetParam(), where));
        }
}

// The slew pass's step guesses the second exponential's truncation from a
// window each way; its outputs and states stay the pair's own pass's where
// the truncations keep to their windows, move across them, reach 0 (a slow
// release), fall below the windows' range (a fast attack), cross its edge,
// or meet an infinite time, under both control words and block sizes.
TEST_P(CapacitorKernels, SlewKneeTruncationWindowsKeepTheStepsBits)
{
    const int n = 600;
    struct Case
    {
        float attack, release, extraA, extraR;
        Kind kind;
    };
    const Case cases[] = {
        {0.01f, 0.1f, -0.078f, 0.0f, steps},      // a few truncations each way
        {0.002f, 0.1f, -0.078f, 0.0f, settling}, // small moves
        {0.01f, 1.5f, 0.01f, 0.2f, steps},        // the release's truncation 0
        {0.0001f, 0.5f, -0.0008f, 0.0f, steps},   // the attack's below -2046
        {1.385e-4f, 0.05f, 0.0f, 0.0f, steps},    // the attack's about -2046
        {0.02f, 0.3f, -3.0f, -1.0f, wide},        // jumps across the windows
        {0.01f, inf, -0.078f, 0.0f, steps},       // an infinite release
        {0.01f, 0.1f, -0.078f, 0.0f, specials},   // NaN and infinite inputs against the windows' bounds
        {0.01f, inf, -0.078f, 0.0f, huge},        // infinite divisors, the release's top window
        {0.003f, 0.2f, -0.02f, 0.0f, held},       // a divisor that settles on its window
    };
    for (const Case& k : cases)
        for (unsigned word : {0x1F80u, 0x9FC0u})
            // After the last whole group: 8, 9, 15 and 5 steps, then 8.
            for (int block : {16, 17, 23, 37, 256}) {
                const ControlWordScope scope(word);
                Random rnd;
                const Signal s0 = makeSignal(k.kind, n, rnd), s1 = makeSignal(steps, n, rnd);
                std::vector<float> times[4], extras[4];
                for (int c = 0; c < 2; ++c) {
                    times[c].assign(n, k.attack);
                    times[2 + c].assign(n, k.release);
                    extras[c].assign(n, k.extraA);
                    extras[2 + c].assign(n, k.extraR);
                }
                const std::string where = "case " + std::to_string(&k - cases) + " word " + std::to_string(word) +
                                          " block " + std::to_string(block);
                const KneePartSettings set{{-20.0f, -20.0f, -20.0f, -20.0f}, {6.0f, 6.0f, 6.0f, 6.0f},
                                           {4.0f, 4.0f, 4.0f, 4.0f}, {60.0f, 60.0f, 60.0f, 60.0f}};
                ASSERT_NO_FATAL_FAILURE(expectSlewKneeStepsAlike(s0, s1, n, block, set, times, extras,
                                                                 2.17f, 1.0f, GetParam(), where));
            }
}

// The slew pass's step guesses each rest a step early and, where a release's
// divisor is its time alone (no release slope or extra), holds the release's
// rest; its outputs and states stay the pair's own pass's where the guesses
// hit and miss (jumps, NaN and infinite inputs), where the held rest is
// that of a zero, a signed-zero or an infinite time, and where the release
// has a slope or extra, or a rest of 0 (a time so long that 1 - e rounds to
// 0), so the step works out every rest.
TEST_P(CapacitorKernels, SlewKneeGuessedAndHeldRestsKeepTheStepsBits)
{
    const int n = 600;
    struct Case
    {
        float attack, release, releaseShape, extraR;
        Kind kind;
    };
    const Case cases[] = {
        {0.02f, 0.1f, 1.0f, 0.0f, steps},      // held release, the guesses mostly hit
        {0.02f, 0.1f, 1.0f, -0.0f, wide},      // a negative zero extra, guesses that miss
        {0.02f, 0.1f, 1.0f, 0.0f, specials},   // NaN and infinite inputs
        {0.02f, 0.1f, 1.0f, 0.0f, settling},   // small moves both ways
        {0.02f, 0.0f, 1.0f, 0.0f, steps},      // a zero release: the divisor's floor
        {0.02f, inf, 1.0f, 0.0f, specials},    // an infinite release: a rest of 1
        {0.02f, 1e30f, 1.0f, 0.0f, specials},  // a release rest of 0: every rest worked out
        {0.02f, 0.1f, 0.5f, 0.0f, steps},      // a release slope
        {0.02f, 0.1f, 1.0f, 0.02f, specials},  // a release extra
        {0.002f, 0.3f, 1.0f, 0.0f, farSteps},  // past the weight's clamp
    };
    for (const Case& k : cases)
        for (unsigned word : {0x1F80u, 0x9FC0u})
            for (int block : {16, 17, 23, 256}) {
                const ControlWordScope scope(word);
                Random rnd;
                const Signal s0 = makeSignal(k.kind, n, rnd), s1 = makeSignal(steps, n, rnd);
                std::vector<float> times[4], extras[4];
                for (int c = 0; c < 2; ++c) {
                    times[c].assign(n, k.attack);
                    times[2 + c].assign(n, k.release);
                    extras[c].assign(n, -0.078f);
                    extras[2 + c].assign(n, k.extraR);
                }
                const std::string where = "case " + std::to_string(&k - cases) + " word " + std::to_string(word) +
                                          " block " + std::to_string(block);
                const KneePartSettings set{{-20.0f, -20.0f, -20.0f, -20.0f}, {6.0f, 6.0f, 6.0f, 6.0f},
                                           {4.0f, 4.0f, 4.0f, 4.0f}, {60.0f, 60.0f, 60.0f, 60.0f}};
                ASSERT_NO_FATAL_FAILURE(expectSlewKneeStepsAlike(s0, s1, n, block, set, times, extras,
                                                                 2.17f, k.releaseShape, GetParam(), where));
            }
}

// A pass whose knee parts would be among its outputs makes them first.
TEST_P(CapacitorKernels, SlewPassWithAKneePartAmongItsOutputsMakesThemFirst)
{
    const int n = 64;
    Random rnd;
    const Signal s = makeSignal(steps, n, rnd);
    std::vector<float> made[4], out[2];
    for (auto& m : made)
        m.assign(n, 0.0f);
    for (auto& o : out)
        o.assign(n, 0.0f);
    CapacitorKneeParts parts{};
    for (int k = 0; k < 4; ++k) {
        parts.in[k] = s.in[k & 1].data();
        parts.out[k] = made[k].data();
        parts.threshold[k] = -20.0f;
        parts.knee[k] = 6.0f;
        parts.ratio[k] = 4.0f;
        parts.range[k] = 60.0f;
    }
    auto fill = [](void* context, int part, int begin, int end) {
        const auto& p = *static_cast<const CapacitorKneeParts*>(context);
        vectorDetectorKneeFixed(p.in[part] + begin, p.threshold[part], p.knee[part], p.ratio[part], p.range[part],
                                p.out[part] + begin, end - begin);
    };
    std::vector<float> times(n, 0.01f);
    const float* t[2] = {times.data(), times.data()};
    const float* in[2] = {parts.out[0], parts.out[1]};
    const float* slewIn[2] = {parts.out[2], parts.out[3]};
    // The slew limiters write over part 3's block.
    float* o[2] = {out[0].data(), out[1].data()};
    std::vector<float> other(n, 0.0f);
    float* so[2] = {made[3].data(), other.data()};
    SlewLimiterPair slew{};
    slew.in = slewIn;
    slew.out = so;
    slew.rise[0] = slew.rise[1] = 0.05f;
    slew.fall[0] = slew.fall[1] = 0.02f;
    double st[2] = {-1.0, 0.5};
    const CapacitorPair pair{in, t, t, t, t, o, 0.5f, 0.3f, st, true};
    const long before = capacitorSlewKneeRuns();
    vectorCapacitorVariableLinkedWithSlewFilled(pair, slew, CapacitorPartsFill{fill, &parts, 4, &parts}, 48000.0f,
                                                n);
    EXPECT_EQ(before, capacitorSlewKneeRuns());
}

// Records how a pass asks for its input parts (each made from one input
// channel): the calls per part, whether each covered the whole run, came in
// part order and came before any output was written (outputs start as NaN).
template <int Parts>
struct WholePartsFill
{
    WholePartsFill(const Signal& s, const int (&channels)[Parts], int n) : n(n)
    {
        for (int k = 0; k < Parts; ++k) {
            made[k].assign(std::size_t(n), 0.0f);
            out[k].assign(std::size_t(n), std::numeric_limits<float>::quiet_NaN());
            from[k] = s.in[channels[k]].data();
            to[k] = made[k].data();
        }
    }
    static void run(void* context, int part, int begin, int end)
    {
        auto* f = static_cast<WholePartsFill*>(context);
        ++f->calls[part];
        f->inOrder = f->inOrder && part == f->order++;
        f->whole = f->whole && begin == 0 && end == f->n;
        for (int k = 0; k < Parts; ++k)
            for (float v : f->out[k])
                f->beforeOutputs = f->beforeOutputs && std::isnan(v);
        for (int i = begin; i < end; ++i)
            f->to[part][i] = f->from[part][i] * 0.5f - 1.0f;
    }

    int n;
    std::vector<float> made[Parts], out[Parts];
    const float* from[Parts];
    float* to[Parts];
    int calls[Parts] = {};
    int order = 0;
    bool whole = true, beforeOutputs = true, inOrder = true;
};

// The pass makes each part over the whole run in one call, before any
// output is written.
TEST_P(CapacitorKernels, SlewPassMakesEveryPartWholeBeforeItsSteps)
{
    constexpr int n = 77;
    Random rnd;
    const Signal s = makeSignal(steps, n, rnd);
    WholePartsFill<4> fill(s, {0, 1, 1, 0}, n);
    auto& out = fill.out;
    const float* in[2] = {fill.to[0], fill.to[1]};
    const float* slewIn[2] = {fill.to[2], fill.to[3]};
    float* o[2] = {out[0].data(), out[1].data()};
    float* so[2] = {out[2].data(), out[3].data()};
    SlewLimiterPair slew{};
    slew.in = slewIn;
    slew.out = so;
    slew.rise[0] = slew.rise[1] = 0.05f;
    slew.fall[0] = slew.fall[1] = 0.02f;
    double st[2] = {-1.0, 0.5};
    const float* a[2] = {s.attack[0].data(), s.attack[1].data()};
    const float* r[2] = {s.release[0].data(), s.release[1].data()};
    const CapacitorPair pair{in, a, r, nullptr, nullptr, o, 0.5f, 0.3f, st};
    vectorCapacitorVariableLinkedWithSlewFilled(pair, slew, CapacitorPartsFill{&WholePartsFill<4>::run, &fill, 4},
                                                48000.0f, n);
    for (int part = 0; part < 4; ++part)
        EXPECT_EQ(fill.calls[part], 1) << "part " << part;
    EXPECT_TRUE(fill.whole);
    EXPECT_TRUE(fill.beforeOutputs);
    for (int k = 0; k < 4; ++k)
        EXPECT_FALSE(std::isnan(out[k][n - 1])) << "output " << k;
}

// A linked pair alone whose inputs the pass makes in parts, the later
// parts reading the earlier ones (levels, then curves on them): every output
// and state exactly what the pair gives on inputs made piece by piece, parts
// in order within each piece, before the pair runs.
TEST_P(CapacitorKernels, LinkedPassWithPartsMadeFirstMatchesPartsMadePieceByPiece)
{
    const int n = 300;
    Random rnd;
    const Signal s0 = makeSignal(specials, n, rnd), s1 = makeSignal(steps, n, rnd);
    struct Fill
    {
        const float* from[2];
        float* level[2]; // parts 0, 1 (with two parts: the pair's inputs)
        float* curve[2]; // parts 2, 3
        int parts = 4;
        int next[4] = {};
        bool inOrder = true;
        static void run(void* context, int part, int begin, int end)
        {
            auto* f = static_cast<Fill*>(context);
            f->inOrder = f->inOrder && begin == f->next[part] && end > begin;
            f->next[part] = end;
            const int k = part & 1;
            for (int i = begin; i < end; ++i) {
                if (part < 2)
                    f->level[k][i] = f->from[k][i] * 0.5f - 1.0f;
                else
                    f->curve[k][i] = std::min(f->level[k][i] * 0.25f + 0.125f, 0.0f);
            }
        }
    };
    for (int parts : {2, 4})
        for (bool extras : {false, true})
            for (bool fixed : {false, true})
                for (int block : {1, 7, 31, 33, 37, 64, 256}) {
                    // [set][lane]: set 0 made first by the pass, set 1 piece by piece.
                    std::vector<float> level[2][2], curve[2][2], out[2][2];
                    double st[2][2] = {{-1.0, 0.5}, {-1.0, 0.5}};
                    for (int set = 0; set < 2; ++set)
                        for (int k = 0; k < 2; ++k) {
                            level[set][k].assign(n, std::numeric_limits<float>::quiet_NaN());
                            curve[set][k].assign(n, std::numeric_limits<float>::quiet_NaN());
                            out[set][k].assign(n, 0.0f);
                        }
                    std::vector<float> held[4];
                    const float heldTimes[4] = {0.01f, 0.2f, 0.002f, 0.05f};
                    for (int k = 0; k < 4; ++k)
                        held[k].assign(n, heldTimes[k]);
                    const std::string where = "parts " + std::to_string(parts) + " extras " +
                                              std::to_string(extras) + " fixed " + std::to_string(fixed) +
                                              " block " + std::to_string(block);
                    for (int at = 0; at < n; at += block) {
                        const int count = std::min(block, n - at);
                        // Held times: every sample of each lane its sample 0, as fixedTimes asks.
                        auto time = [&](const std::vector<float>(&v)[2], int lane, int k) {
                            return fixed ? held[k].data() + at : v[lane].data() + at;
                        };
                        const float* a[2] = {time(s0.attack, 0, 0), time(s0.attack, 1, 0)};
                        const float* r[2] = {time(s0.release, 0, 1), time(s0.release, 1, 1)};
                        const float* xa[2] = {time(s0.extraA, 0, 2), time(s0.extraA, 1, 2)};
                        const float* xr[2] = {time(s0.extraR, 0, 3), time(s0.extraR, 1, 3)};
                        for (int set = 0; set < 2; ++set) {
                            Fill fill{{s0.in[0].data() + at, s1.in[1].data() + at},
                                      {level[set][0].data() + at, level[set][1].data() + at},
                                      {curve[set][0].data() + at, curve[set][1].data() + at},
                                      parts};
                            const float* in[2] = {parts == 4 ? fill.curve[0] : fill.level[0],
                                                  parts == 4 ? fill.curve[1] : fill.level[1]};
                            float* o[2] = {out[set][0].data() + at, out[set][1].data() + at};
                            const CapacitorPair pair{in,   a,    r,       extras ? xa : nullptr, extras ? xr : nullptr,
                                                     o,    0.5f, 0.3f,    st[set],               fixed};
                            if (set == 0) {
                                vectorCapacitorVariableLinkedFilled(pair, CapacitorPartsFill{&Fill::run, &fill, parts},
                                                                    48000.0f, count);
                                EXPECT_TRUE(fill.inOrder) << where;
                                for (int part = 0; part < parts; ++part)
                                    EXPECT_EQ(fill.next[part], count) << where;
                            } else {
                                for (int begin = 0; begin < count; begin += 32)
                                    for (int part = 0; part < parts; ++part)
                                        Fill::run(&fill, part, begin, std::min(begin + 32, count));
                                // No parts left to make: the pair alone on what is there.
                                vectorCapacitorVariableLinkedFilled(pair, CapacitorPartsFill{&Fill::run, &fill, 0},
                                                                    48000.0f, count);
                            }
                            for (double& y : st[set])
                                if (!std::isfinite(y))
                                    y = 0.0;
                        }
                    }
                    for (int k = 0; k < 2; ++k)
                        ASSERT_EQ(0, std::memcmp(out[0][k].data(), out[1][k].data(), n * sizeof(float)))
                            << where << " output " << k;
                    EXPECT_EQ(st[0][0], st[1][0]) << where;
                    EXPECT_EQ(st[0][1], st[1][1]) << where;
                }
}

// The pair-alone pass with fixed times (the fused form guesses the table
// position per direction) gives the linked call's bits on the same times
// read per sample: positions that hold, creep and jump, zero, infinite and
// NaN times, both control words, blocks shorter and longer than a run.
TEST_P(CapacitorKernels, LinkedPassWithFixedTimesMatchesTheLinkedCall)
{
    const int n = 400;
    // Per lane: attack, release, extra attack, extra release.
    const float times[][2][4] = {
        {{0.01f, 0.2f, 0.002f, 0.05f}, {0.003f, 1.5f, 0.0f, 0.3f}},
        {{0.0001f, 0.005f, 0.0f, 0.0f}, {0.05f, 2.0f, 0.02f, 0.5f}},
        {{0.0f, 0.0f, 0.0f, 0.0f}, {1e-6f, 30.0f, 0.01f, 0.0f}},
        {{inf, 0.1f, 0.01f, 0.1f}, {0.02f, std::numeric_limits<float>::quiet_NaN(), 0.01f, 0.1f}},
    };
    const CapacitorPartsFill none{[](void*, int, int, int) {}, nullptr, 0};
    for (unsigned word : {0x1F80u, 0x9FC0u})
        for (Kind kind : {steps, specials, settling, farSteps}) {
            const ControlWordScope scope(word);
            Random rnd;
            const Signal s = makeSignal(kind, n, rnd);
            for (const auto& t : times)
                for (bool extras : {false, true})
                    for (int block : {1, 7, 16, 17, 37, 256}) {
                        std::vector<float> constant[2][4], out[2][2];
                        for (int c = 0; c < 2; ++c)
                            for (int k = 0; k < 4; ++k)
                                constant[c][k].assign(n, t[c][k]);
                        // [set]: 0 the linked call, 1 the pass with fixed times.
                        double st[2][2] = {{-1.0, 0.5}, {-1.0, 0.5}};
                        for (auto& set : out)
                            for (auto& lane : set)
                                lane.assign(n, 0.0f);
                        const std::string where = "word " + std::to_string(word) + " kind " + std::to_string(kind) +
                                                  " time " + std::to_string(t[0][0]) + " extras " +
                                                  std::to_string(extras) + " block " + std::to_string(block);
                        for (int at = 0; at < n; at += block) {
                            const int count = std::min(block, n - at);
                            const float* in[2] = {s.in[0].data() + at, s.in[1].data() + at};
                            const float* lanes[4][2];
                            for (int k = 0; k < 4; ++k)
                                for (int c = 0; c < 2; ++c)
                                    lanes[k][c] = constant[c][k].data() + at;
                            float* o[2][2] = {{out[0][0].data() + at, out[0][1].data() + at},
                                              {out[1][0].data() + at, out[1][1].data() + at}};
                            vectorCapacitorVariableLinked(in, lanes[0], lanes[1], extras ? lanes[2] : nullptr,
                                                          extras ? lanes[3] : nullptr, o[0], 0.5f, 0.3f, 48000.0f,
                                                          st[0], count);
                            const CapacitorPair pair{in, lanes[0], lanes[1], extras ? lanes[2] : nullptr,
                                                     extras ? lanes[3] : nullptr, o[1], 0.5f, 0.3f, st[1], true};
                            vectorCapacitorVariableLinkedFilled(pair, none, 48000.0f, count);
                            for (auto& set : st)
                                for (double& y : set)
                                    if (!std::isfinite(y))
                                        y = 0.0;
                        }
                        for (int c = 0; c < 2; ++c)
                            ASSERT_TRUE(sameSamples(out[0][c].data(), out[1][c].data(), n)) << where << " lane " << c;
                        EXPECT_EQ(0, std::memcmp(st[0], st[1], sizeof st[0])) << where;
                    }
        }
}

// The pair-alone pass makes each part over the whole run in one call, in
// order, before any output is written.
TEST_P(CapacitorKernels, LinkedPassMakesEveryPartWholeBeforeItsSteps)
{
    constexpr int n = 77;
    Random rnd;
    const Signal s = makeSignal(steps, n, rnd);
    WholePartsFill<2> fill(s, {0, 1}, n);
    auto& out = fill.out;
    const float* in[2] = {fill.to[0], fill.to[1]};
    float* o[2] = {out[0].data(), out[1].data()};
    double st[2] = {-1.0, 0.5};
    const float* a[2] = {s.attack[0].data(), s.attack[1].data()};
    const float* r[2] = {s.release[0].data(), s.release[1].data()};
    const CapacitorPair pair{in, a, r, nullptr, nullptr, o, 0.5f, 0.3f, st};
    vectorCapacitorVariableLinkedFilled(pair, CapacitorPartsFill{&WholePartsFill<2>::run, &fill, 2}, 48000.0f, n);
    for (int part = 0; part < 2; ++part)
        EXPECT_EQ(fill.calls[part], 1) << "part " << part;
    EXPECT_TRUE(fill.whole);
    EXPECT_TRUE(fill.inOrder);
    EXPECT_TRUE(fill.beforeOutputs);
    for (int k = 0; k < 2; ++k)
        EXPECT_FALSE(std::isnan(out[k][n - 1])) << "output " << k;
}

namespace {

// One lane of a weighted linked pair, operation by operation as the kernels
// have done it (fused: the AVX2 form's fused multiply-adds), for holding
// the table exponentials' indices and clamps to every earlier bit.
struct WeightedLane
{
    double aa, ba, ar, br, extraA, extraR;
    bool fused;

    static double maxpd(double a, double b) { return a > b ? a : b; }
    double madd(double a, double b, double c) const { return fused ? std::fma(a, b, c) : a * b + c; }
    static std::int32_t truncated(double v)
    {
        return v > -2147483649.0 && v < 2147483648.0 ? static_cast<std::int32_t>(v) : INT32_MIN;
    }
    static double entry(std::int32_t f)
    {
        const std::uint64_t bits = (std::uint64_t(std::uint32_t((f >> 11) + 1023)) << 52) | fastExp2Mantissas[f & 2047];
        double e;
        std::memcpy(&e, &bits, sizeof e);
        return e;
    }
    static double roundedToFloat(double v)
    {
        std::uint64_t t;
        std::memcpy(&t, &v, sizeof t);
        t = (t + 0x0FFFFFFF + ((t >> 29) & 1)) & ~std::uint64_t(0x1FFFFFFF);
        std::memcpy(&v, &t, sizeof v);
        return v;
    }
    // fastExp's factors of a at table position v, multiplied and rounded.
    double exp(double a, double v, bool keep) const
    {
        const std::int32_t f = truncated(v);
        const double fd = fused ? std::trunc(v) : double(f);
        const double correction = 1.0 + (fused ? std::fma(-fd, fastExp2Step, a) : a - fd * fastExp2Step);
        return roundedToFloat((keep ? correction : 0.0) * entry(f));
    }
    double move(double y, double x) const
    {
        const double u = x - y;
        const double mag = std::fabs(u);
        const bool rising = u > 0.0;
        double d = rising ? madd(ba, mag, aa) : madd(br, mag, ar);
        const double e = maxpd(-mag, -88.0);
        const double scaled = -std::fabs(u * 2954.6394);
        const double weight = exp(e, maxpd(scaled, -88.0 * 2954.6394), true);
        d = madd(weight, rising ? extraA : extraR, d);
        const double divisor = maxpd(d, 0.0261658);
        const double a = -2.3025851 / divisor;
        const double c = exp(a, (-2.3025851 * 2954.6394) / divisor, d < HUGE_VAL);
        return madd(1.0 - c, u, y);
    }
};

} // namespace

// The weighted pair's steps against their operations written out, lane by
// lane: levels far enough apart to clamp the weight's exponential, NaN,
// infinities, signed zeros and denormals, an infinite attack time, in blocks of 1, 37 and 256, fixed
// times (the chain) and read ones (the pair's own call).
TEST_P(CapacitorKernels, WeightedStepsKeepTheirOperationsBits)
{
    const int n = 600;
    const float denormal = 1e-40f;
    Random rnd;
    std::vector<float> in[2], detector[2];
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.0f, -0.0f, denormal, -denormal, 1e30f, -1e30f, 150.0f, -150.0f};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i) {
            float x = static_cast<float>(((i + 17 * c) / 40) % 2 ? rnd.uniform(-120.0, -10.0) : rnd.uniform(-3.0, 0.0));
            if (rnd.next() % 25 == 0)
                x = specials[rnd.next() % 11];
            in[c].push_back(x);
            detector[c].push_back(static_cast<float>(rnd.uniform(-1.0, 1.0)));
        }
    const float rate = 48000.0f;
    for (unsigned word : {0x1F80u, 0x9FC0u})
        for (int shapeCase = 0; shapeCase < 3; ++shapeCase)
            for (bool chained : {false, true})
                for (int block : {1, 37, 256}) {
                    const ControlWordScope scope(word);
                    // The third case's infinite attack time leaves finite
                    // inputs a divisor of infinity, which the finite mask drops.
                    const float attackShape = shapeCase ? 0.5f : 1.0f, releaseShape = shapeCase ? 0.3f : 1.0f;
                    const float attack = shapeCase == 2 ? inf : shapeCase ? 0.004f : 0.051f;
                    const float release = shapeCase ? 0.2f : 0.0f;
                    const float extraA = shapeCase ? 0.002f : 0.0f, extraR = shapeCase ? 0.05f : 1.0f;
                    std::vector<float> times[4][2], out[2], plainOut[2], mixed[2];
                    for (int c = 0; c < 2; ++c) {
                        times[0][c].assign(n, attack);
                        times[1][c].assign(n, release);
                        times[2][c].assign(n, extraA);
                        times[3][c].assign(n, extraR);
                        out[c].assign(n, 0.0f);
                        plainOut[c].assign(n, 0.0f);
                        mixed[c].assign(n, 0.0f);
                    }
                    const double s = rate;
                    WeightedLane lane{};
                    lane.fused = GetParam();
                    lane.aa = double(attack) * (double(attackShape) * s);
                    lane.ba = double(attack) * ((1.0 - attackShape) * 0.1 * s);
                    lane.ar = double(release) * (double(releaseShape) * s);
                    lane.br = double(release) * ((1.0 - releaseShape) * 0.1 * s);
                    lane.extraA = double(extraA) * s;
                    lane.extraR = double(extraR) * s;
                    double state[2] = {-1.0, 0.0}, expected[2] = {-1.0, 0.0};
                    double plainState[2] = {0.0, 0.0};
                    const double ka[2] = {0.002, 0.002}, kr[2] = {0.0002, 0.0002};
                    const std::string where = "word " + std::to_string(word) + " shapes " + std::to_string(shapeCase) +
                                              " chained " + std::to_string(chained) + " block " + std::to_string(block);
                    for (int at = 0; at < n; at += block) {
                        const int count = std::min(block, n - at);
                        const auto i = lanesAt(in, at), a = lanesAt(times[0], at), r = lanesAt(times[1], at),
                                   xa = lanesAt(times[2], at), xr = lanesAt(times[3], at),
                                   det = lanesAt(detector, at);
                        float* o[2] = {out[0].data() + at, out[1].data() + at};
                        float* po[2] = {plainOut[0].data() + at, plainOut[1].data() + at};
                        float* mo[2] = {mixed[0].data() + at, mixed[1].data() + at};
                        if (chained) {
                            CapacitorChainStage st[2];
                            st[0].kind = CapacitorChainStage::weightedPair;
                            st[0].linked = CapacitorPair{i.data(), a.data(), r.data(), xa.data(), xr.data(), o,
                                                         attackShape, releaseShape, state, true};
                            st[1].kind = CapacitorChainStage::plainPair;
                            st[1].plain = PlainCapacitorPair{i.data(), po, ka, kr, plainState};
                            st[1].link = CapacitorChainLink{det.data(), mo};
                            vectorCapacitorChain(st, 2, rate, count);
                        } else {
                            vectorCapacitorVariableLinked(i.data(), a.data(), r.data(), xa.data(), xr.data(), o,
                                                          attackShape, releaseShape, rate, state, count);
                        }
                        for (int c = 0; c < 2; ++c)
                            for (int k = 0; k < count; ++k) {
                                expected[c] = lane.move(expected[c], double(in[c][at + k]));
                                const float want = static_cast<float>(expected[c]);
                                ASSERT_TRUE(sameBitsOrBothNaN(out[c][at + k], want))
                                    << where << " lane " << c << " sample " << at + k << " " << out[c][at + k]
                                    << " " << want;
                            }
                        // A state that went NaN starts afresh, as the engine does.
                        for (int c = 0; c < 2; ++c) {
                            ASSERT_TRUE(std::memcmp(&state[c], &expected[c], sizeof(double)) == 0 ||
                                        (std::isnan(state[c]) && std::isnan(expected[c])))
                                << where << " state " << c;
                            if (!std::isfinite(state[c]))
                                state[c] = expected[c] = 0.0;
                        }
                    }
                }
    EXPECT_EQ(capacitorFusedInUse(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Paths, CapacitorKernels, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Fused" : "Plain");
                         });
