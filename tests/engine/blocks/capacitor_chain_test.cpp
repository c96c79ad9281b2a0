// Stereo capacitor pairs in series (each stage reading the maximum of a
// detector signal and the stage before, or the stage before itself) run in
// one pass by Capacitor::runChain. Every output, state and flag must be what
// the stages' own runs, one after another, give: bit for bit, through fixed
// and ramped times, curves switched on and off, a reset, NaN, silence long
// enough to settle and shaping that moves a stage from plain to linked.
#include "dsp/kernels/capacitor_kernels_avx2.h"
#include "dsp/routing/mixer.h"
#include "engine/blocks/capacitor.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using testsupport::BlockRunner;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

enum Kind { plain, linked, weighted }; // weighted: linked with extra release time

// The stages of one shape: their kinds and whether the stages after the
// first read a mixer.
struct Layout
{
    int stages;
    bool mixers;
    Kind kinds[3];
};

// Both channels of a chain of capacitors; stage k + 1 reads mixer k (max of
// |detector| and |stage k|) or stage k itself.
struct Chain
{
    Capacitor c[3][2];
    std::unique_ptr<Mixer> m[2][2];
    Layout layout;
    // Two plain stages without mixers may run through runPlainChain and its plan.
    bool planned = false;
    Capacitor::PlainChainPlan plan;

    Chain(wave::Environment* env, wave::Producer* const detector[2], wave::Producer* const first[2], Layout l)
        : c{{Capacitor(env, &sharedExpTable()), Capacitor(env, &sharedExpTable())},
            {Capacitor(env, &sharedExpTable()), Capacitor(env, &sharedExpTable())},
            {Capacitor(env, &sharedExpTable()), Capacitor(env, &sharedExpTable())}},
          layout(l)
    {
        for (int side = 0; side < 2; ++side) {
            for (int k = 0; k < l.stages; ++k) {
                Capacitor& x = c[k][side];
                x.partner = &c[k][1 - side];
                x.attackTime.setSmoothedValueRange(0.0f, 1.0f);
                x.releaseTime.setSmoothedValueRange(0.0f, 1.0f);
                if (k == 0) {
                    x.setInput(first[side]);
                    continue;
                }
                if (!l.mixers) {
                    x.setInput(&c[k - 1][side]);
                    continue;
                }
                m[k - 1][side] = std::make_unique<Mixer>(env, 2);
                Mixer& mix = *m[k - 1][side];
                mix.operation = Mixer::MaxAbs;
                mix.input(0)->setSource(detector[side]);
                mix.input(1)->setSource(&c[k - 1][side]);
                x.setInput(&mix);
            }
        }
    }

    // Runs the chain for this frame when it can; true when it ran.
    bool runChain(int count)
    {
        Capacitor* leads[3] = {&c[0][0], &c[1][0], &c[2][0]};
        if (planned)
            return Capacitor::runPlainChain(leads, plan, count);
        Mixer* mixers[6] = {};
        for (int k = 1; k < layout.stages; ++k)
            for (int side = 0; side < 2; ++side)
                mixers[2 * k + side] = layout.mixers ? m[k - 1][side].get() : nullptr;
        return Capacitor::runChain(leads, mixers, layout.stages, count);
    }

    // By position (parts of 1000 samples): fixed times; stage 1's times
    // ramping; curves off and stage 0's times ramping; a reset; short times
    // that settle in the silences (and a jump); stage 0 shaped.
    void settings(std::size_t pos, int blockSize)
    {
        const std::size_t part = pos / 1000;
        for (int side = 0; side < 2; ++side) {
            const float s = float(side);
            for (int k = 0; k < layout.stages; ++k) {
                Capacitor& x = c[k][side];
                const bool shortTimes = part == 4;
                const bool ramp = (part == 1 && k == 1) || (part == 2 && k == 0);
                x.attackTime.setValue(shortTimes ? (k == 0 ? 0.0f : 0.0001f) : 0.001f * float(k + 1) + 0.0005f * s,
                                      ramp ? 5.0f : -1.0f);
                x.releaseTime.setValue(shortTimes ? 0.0002f : 0.02f * float(k + 1) + 0.01f * s, -1.0f);
                const Kind kind = layout.kinds[k];
                // In part 5 every stage is shaped.
                const bool shaped = kind != plain || part == 5;
                x.attackLevelAmount.setValue(shaped ? 0.9f : 1.0f, -1.0f);
                x.releaseLevelAmount.setValue(kind == linked ? 0.0f : 1.0f, -1.0f);
                // Extra release time, off in part 2.
                x.releaseCurve.setValue(kind == weighted && part != 2 ? 0.3f : 0.0f, -1.0f);
                if (pos >= 3000 && pos < 3000 + std::size_t(blockSize))
                    x.reset();
            }
        }
    }

    std::vector<wave::Producer*> outputs()
    {
        std::vector<wave::Producer*> v;
        for (int k = 0; k < layout.stages; ++k)
            for (int side = 0; side < 2; ++side)
                v.push_back(&c[k][side]);
        return v;
    }
};

// Runs the chain, then hands on its last stage's lead output.
class ChainPull : public wave::Filter
{
public:
    ChainPull(wave::Environment* environment, Chain& chain) : wave::Filter(environment), chain(chain) {}
    void process(wave::Block*, wave::Block*, int count, int) override
    {
        ran += chain.runChain(count) ? 1 : 0;
        setOutput(chain.c[chain.layout.stages - 1][0].pull(count));
    }
    Chain& chain;
    int ran = 0;
};

// Many frames run in one pass; some (ramps, settled, after a reset or NaN)
// do not, so with someNot the count stays below the frame count.
void expectFramesInOnePass(int ran, std::size_t n, int blockSize, bool someNot)
{
    const int frames = int((n + std::size_t(blockSize) - 1) / std::size_t(blockSize));
    EXPECT_GT(ran, frames / 3);
    if (someNot) {
        EXPECT_LT(ran, frames);
    }
}

// A level signal with a long silence (to settle) in part 4.
std::vector<float> levels(std::size_t n, std::uint32_t seed)
{
    std::vector<float> v = testsupport::levelProgramme(n, seed);
    for (std::size_t i = 4000; i < 4900 && i < n; ++i)
        v[i] = 0.0f;
    return v;
}

class CapacitorChainTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { capacitorUseFused(GetParam()); }
    void TearDown() override { capacitorUseFused(true); }
};

// Every stage of the two chains holds the same state, bit for bit.
void expectSameStages(const Chain& chained, const Chain& lone, int stages, std::size_t pos)
{
    for (int k = 0; k < stages; ++k)
        for (int side = 0; side < 2; ++side) {
            const Capacitor& a = chained.c[k][side];
            const Capacitor& b = lone.c[k][side];
            ASSERT_TRUE(std::memcmp(&a.state, &b.state, sizeof a.state) == 0)
                << pos << " stage " << k << " side " << side << ": " << a.state << " " << b.state;
            ASSERT_EQ(a.needsInit, b.needsInit) << pos;
            ASSERT_EQ(a.releasing, b.releasing) << pos;
        }
}

// The pulled outputs: the probe's two first, then the chained outputs, then the lone ones.
void expectSameOutputs(const std::vector<std::vector<float>>& ys, int stages, std::size_t n)
{
    const std::size_t outputs = std::size_t(2 * stages);
    for (std::size_t k = 0; k < outputs; ++k)
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_TRUE(sameBits(ys[3 + k][i], ys[3 + outputs + k][i]))
                << k << " " << i << ": " << ys[3 + k][i] << " " << ys[3 + outputs + k][i];
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_TRUE(sameBits(ys[0][i], ys[1][i])) << i;
}

} // namespace

TEST_P(CapacitorChainTest, OnePassEqualsTheStagesRunOneAfterAnother)
{
    testsupport::MxcsrGuard guard;
    const Layout layouts[] = {{3, true, {plain, linked, weighted}},
                              {2, true, {weighted, plain}},
                              {2, false, {plain, plain}},
                              {3, false, {weighted, linked, plain}}};
    for (const Layout& layout : layouts)
        for (float fs : {44100.0f, 96000.0f})
            for (int blockSize : {1, 37, 256}) {
                SCOPED_TRACE(testing::Message() << layout.stages << " stages, mixers " << layout.mixers << ", kinds "
                                                << layout.kinds[0] << layout.kinds[1] << layout.kinds[2] << ", " << fs
                                                << " Hz, block " << blockSize);
                BlockRunner r(fs);
                const std::size_t n = 6000;
                // NaNs in the detector alone (the stage before stays a number)
                // and a negative sample: the maximum must take the mixer's
                // operand order and magnitudes.
                std::vector<float> d0 = levels(n, 5), d1 = levels(n, 6);
                d0[1234] = d1[2345] = std::numeric_limits<float>::quiet_NaN();
                d0[1500] = -0.5f;
                wave::Input* detector[2] = {r.input(d0), r.input(d1)};
                wave::Input* filtered[2] = {r.input(levels(n, 7)), r.input(levels(n, 8))};
                // Stage 0 reads the detector itself (three stages) or another signal.
                wave::Producer* const det[2] = {detector[0], detector[1]};
                wave::Producer* const first[2] = {layout.stages == 3 ? det[0] : filtered[0],
                                                  layout.stages == 3 ? det[1] : filtered[1]};
                Chain lone(&r.env, det, first, layout), chained(&r.env, det, first, layout);
                ChainPull probe(&r.env, chained);
                // The lone chain is pulled as the styles pull it: last stage, lead side first.
                std::vector<wave::Producer*> order{&probe};
                const int last = layout.stages - 1;
                order.push_back(&lone.c[last][0]);
                order.push_back(&lone.c[last][1]);
                for (wave::Producer* p : chained.outputs())
                    order.push_back(p);
                for (wave::Producer* p : lone.outputs())
                    order.push_back(p);
                auto before = [&](std::size_t pos) {
                    lone.settings(pos, blockSize);
                    chained.settings(pos, blockSize);
                };
                auto after = [&](std::size_t pos, int) { expectSameStages(chained, lone, layout.stages, pos); };
                const auto ys = r.run(order, n, blockSize, before, after);
                ASSERT_NO_FATAL_FAILURE(expectSameOutputs(ys, layout.stages, n));
                expectFramesInOnePass(probe.ran, n, blockSize, true);
            }
}

INSTANTIATE_TEST_SUITE_P(BothForms, CapacitorChainTest, ::testing::Values(false, true));

TEST(CapacitorChain, RefusesWhatItCannotRunAndRunsNothing)
{
    BlockRunner r(48000.0f);
    wave::Input* det[2] = {r.input(std::vector<float>(64, 0.5f)), r.input(std::vector<float>(64, 0.25f))};
    wave::Producer* const d[2] = {det[0], det[1]};
    Chain chain(&r.env, d, d, {3, true, {plain, linked, weighted}});
    chain.settings(0, 64);
    for (int k = 0; k < 3; ++k)
        for (Capacitor& x : chain.c[k])
            x.state = 0.1;
    auto noneRan = [&] {
        for (int k = 0; k < 3; ++k)
            for (const Capacitor& x : chain.c[k])
                if (x.lastFrame() == r.env.frame())
                    return false;
        return true;
    };
    auto attempt = [&] {
        r.env.advanceFrame();
        for (int k = 0; k < 3; ++k)
            for (Capacitor& x : chain.c[k])
                x.needsInit = false;
        return chain.runChain(64);
    };
    // Unpaired.
    chain.c[1][1].partner = nullptr;
    EXPECT_FALSE(attempt());
    EXPECT_TRUE(noneRan());
    chain.c[1][1].partner = &chain.c[1][0];
    // A mixer of another operation.
    chain.m[0][1]->operation = Mixer::Add;
    EXPECT_FALSE(attempt());
    EXPECT_TRUE(noneRan());
    chain.m[0][1]->operation = Mixer::MaxAbs;
    // A mixer without its detector input: nothing is pulled through it.
    chain.m[1][1]->input(0)->setSource(nullptr);
    EXPECT_FALSE(attempt());
    EXPECT_TRUE(noneRan());
    chain.m[1][1]->input(0)->setSource(det[1]);
    // A mixer gain away from 1.
    chain.m[1][0]->input(0)->gain.setValue(0.5f, -1.0f);
    EXPECT_FALSE(attempt());
    EXPECT_TRUE(noneRan());
    chain.m[1][0]->input(0)->gain.setValue(1.0f, -1.0f);
    // A settled stage.
    chain.c[2][1].state = 0.0;
    EXPECT_FALSE(attempt());
    EXPECT_TRUE(noneRan());
    chain.c[2][1].state = 0.1;
    // Automatic release: the linked stage would run on its own.
    chain.c[2][0].autoRelease = true;
    EXPECT_FALSE(attempt());
    EXPECT_TRUE(noneRan());
    chain.c[2][0].autoRelease = false;
    EXPECT_TRUE(attempt());
    for (int k = 0; k < 3; ++k)
        for (const Capacitor& x : chain.c[k])
            EXPECT_EQ(x.lastFrame(), r.env.frame());
    // Run this frame already.
    EXPECT_FALSE(chain.runChain(64));
}

// Two plain stages, each side's attack and release at zero time (a jump to
// the input) or not, mixes changing between parts: the pass picks its loop by
// which lanes jump, and every pick must give the lone stages' bits.
TEST_P(CapacitorChainTest, JumpTimesInTwoPlainStagesMatchTheStagesRunAlone)
{
    testsupport::MxcsrGuard guard;
    struct Jumps
    {
        bool attack[2], release[2];
    };
    const Jumps mixes[] = {
        {{false, false}, {false, false}}, // none
        {{true, true}, {false, false}},   // every attack
        {{true, false}, {false, false}},  // one attack
        {{false, false}, {true, false}},  // one release
        {{false, false}, {true, true}},   // the releases
        {{true, true}, {false, true}},    // every attack and one release
        {{true, true}, {true, true}},     // all
        {{false, true}, {true, false}},   // crossed
    };
    constexpr int mixCount = int(sizeof mixes / sizeof mixes[0]);
    constexpr std::size_t part = 400;
    const Layout layout{2, false, {plain, plain}};
    for (float fs : {44100.0f, 48000.0f, 96000.0f})
        for (int blockSize : {1, 37, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize);
            BlockRunner r(fs);
            // Both stages through every pair of mixes.
            const std::size_t n = part * std::size_t(mixCount * mixCount);
            std::vector<float> a = levels(n, 11), b = levels(n, 12);
            a[777] = std::numeric_limits<float>::quiet_NaN();
            b[2222] = std::numeric_limits<float>::infinity();
            a[5000] = -std::numeric_limits<float>::infinity();
            b[9000] = -0.75f;
            wave::Input* in[2] = {r.input(a), r.input(b)};
            wave::Producer* const first[2] = {in[0], in[1]};
            Chain lone(&r.env, first, first, layout), chained(&r.env, first, first, layout);
            ChainPull probe(&r.env, chained);
            std::vector<wave::Producer*> order{&probe, &lone.c[1][0], &lone.c[1][1]};
            for (wave::Producer* p : chained.outputs())
                order.push_back(p);
            for (wave::Producer* p : lone.outputs())
                order.push_back(p);
            auto set = [&](Chain& ch, std::size_t pos) {
                const int p = int(pos / part);
                const Jumps* stage[2] = {&mixes[p % mixCount], &mixes[p / mixCount % mixCount]};
                for (int k = 0; k < 2; ++k)
                    for (int side = 0; side < 2; ++side) {
                        Capacitor& x = ch.c[k][side];
                        const float s = float(side);
                        // Jumps without ramps: each part's mix holds from its first block.
                        x.attackTime.setValue(stage[k]->attack[side] ? 0.0f : 0.002f * float(k + 1) + 0.001f * s,
                                              0.0f);
                        x.releaseTime.setValue(stage[k]->release[side] ? 0.0f : 0.03f * float(k + 1) + 0.01f * s,
                                               0.0f);
                        x.attackLevelAmount.setValue(1.0f, -1.0f);
                        x.releaseLevelAmount.setValue(1.0f, -1.0f);
                        x.releaseCurve.setValue(0.0f, -1.0f);
                    }
            };
            auto before = [&](std::size_t pos) {
                set(lone, pos);
                set(chained, pos);
            };
            auto after = [&](std::size_t pos, int) { expectSameStages(chained, lone, 2, pos); };
            const auto ys = r.run(order, n, blockSize, before, after);
            ASSERT_NO_FATAL_FAILURE(expectSameOutputs(ys, 2, n));
            expectFramesInOnePass(probe.ran, n, blockSize, false);
        }
}

// Settings set once a part and left to hold: the pass then sets its plain
// stages up from the held values. Through a time change, a stage shaped and
// back, and automatic release on one side (held values that alone say plain),
// every output and state must be the lone stages'.
TEST_P(CapacitorChainTest, HeldSettingsThroughChangesMatchTheStagesRunAlone)
{
    testsupport::MxcsrGuard guard;
    const Layout layouts[] = {{2, false, {plain, plain}}, {3, true, {plain, plain, plain}}};
    constexpr std::size_t part = 700;
    for (const Layout& layout : layouts)
        for (int blockSize : {1, 16, 37, 64, 256}) {
            SCOPED_TRACE(testing::Message() << layout.stages << " stages, block " << blockSize);
            BlockRunner r(48000.0f);
            const std::size_t n = 6 * part;
            wave::Input* in[2] = {r.input(levels(n, 21)), r.input(levels(n, 22))};
            wave::Producer* const first[2] = {in[0], in[1]};
            Chain lone(&r.env, first, first, layout), chained(&r.env, first, first, layout);
            ChainPull probe(&r.env, chained);
            const int last = layout.stages - 1;
            std::vector<wave::Producer*> order{&probe, &lone.c[last][0], &lone.c[last][1]};
            for (wave::Producer* p : chained.outputs())
                order.push_back(p);
            for (wave::Producer* p : lone.outputs())
                order.push_back(p);
            int setStretch = -1;
            // Stretches of 700 samples: 1 moves stage 0's attack time, 2 shapes stage 1,
            // 3 is as 0 again, 4 sets automatic release on one side of stage 0.
            auto set = [&](Chain& ch, int p) {
                for (int k = 0; k < layout.stages; ++k)
                    for (int side = 0; side < 2; ++side) {
                        Capacitor& x = ch.c[k][side];
                        const float s = float(side);
                        const float attack = 0.001f * float(k + 1) + 0.0005f * s + (p == 1 && k == 0 ? 0.002f : 0.0f);
                        x.attackTime.setValue(attack, 0.0f);
                        x.releaseTime.setValue(0.02f * float(k + 1) + 0.01f * s, 0.0f);
                        x.attackLevelAmount.setValue(p == 2 && k == 1 ? 0.9f : 1.0f, 0.0f);
                        x.releaseLevelAmount.setValue(1.0f, 0.0f);
                        x.releaseCurve.setValue(0.0f, 0.0f);
                        x.autoRelease = p == 4 && k == 0 && side == 1;
                    }
            };
            auto before = [&](std::size_t pos) {
                const int p = int(pos / part);
                if (p == setStretch)
                    return;
                setStretch = p;
                set(lone, p);
                set(chained, p);
            };
            auto after = [&](std::size_t pos, int) { expectSameStages(chained, lone, layout.stages, pos); };
            const auto ys = r.run(order, n, blockSize, before, after);
            ASSERT_NO_FATAL_FAILURE(expectSameOutputs(ys, layout.stages, n));
            expectFramesInOnePass(probe.ran, n, blockSize, true);
        }
}

// Two plain stages through runPlainChain, its plan kept from frame to frame,
// beside the same stages through runChain and run alone. Through held
// settings, a time change, a stage shaped, automatic release and the steady
// release switched on one side (switches that move no settings version), a
// reset, a stage unpaired and one given a sibling, NaN and silences that
// settle, every output and state must be the lone stages' and the planned
// pass must run in exactly runChain's frames.
TEST_P(CapacitorChainTest, PlannedPlainChainMatchesRunChainAndTheStagesRunAlone)
{
    testsupport::MxcsrGuard guard;
    const Layout layout{2, false, {plain, plain}};
    constexpr std::size_t part = 600;
    for (float fs : {44100.0f, 96000.0f})
        for (int blockSize : {1, 16, 37, 64, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize);
            BlockRunner r(fs);
            const std::size_t n = 10 * part;
            std::vector<float> a = levels(n, 31), b = levels(n, 32);
            a[2 * part + 5] = std::numeric_limits<float>::quiet_NaN();
            b[7 * part + 11] = std::numeric_limits<float>::infinity();
            wave::Input* in[2] = {r.input(a), r.input(b)};
            wave::Producer* const first[2] = {in[0], in[1]};
            Chain lone(&r.env, first, first, layout), chained(&r.env, first, first, layout),
                planned(&r.env, first, first, layout);
            planned.planned = true;
            ChainPull oldPass(&r.env, chained), newPass(&r.env, planned);
            std::vector<wave::Producer*> order{&oldPass, &newPass, &lone.c[1][0], &lone.c[1][1]};
            for (Chain* ch : {&chained, &planned, &lone})
                for (wave::Producer* p : ch->outputs())
                    order.push_back(p);
            Capacitor sibling(&r.env, &sharedExpTable());
            // Stretches: 0 held; 1 stage 0's attack time moved; 2 stage 1
            // shaped. From the middle of a stretch on (its settings holding
            // since its start): 3 automatic release on stage 1's partner; 4
            // the steady release on stage 0's lead; 5 a reset; 6 stage 1's
            // partner unpaired from the chains; 7 a sibling on stage 0's
            // lead; 8, 9 nothing.
            auto set = [&](Chain& ch, int p) {
                for (int k = 0; k < 2; ++k)
                    for (int side = 0; side < 2; ++side) {
                        Capacitor& x = ch.c[k][side];
                        const float s = float(side);
                        x.attackTime.setValue(0.001f * float(k + 1) + 0.0005f * s + (p == 1 && k == 0 ? 0.002f : 0.0f),
                                              0.0f);
                        x.releaseTime.setValue(0.02f * float(k + 1) + 0.01f * s, 0.0f);
                        x.attackLevelAmount.setValue(p == 2 && k == 1 ? 0.9f : 1.0f, 0.0f);
                        x.releaseLevelAmount.setValue(1.0f, 0.0f);
                        x.releaseCurve.setValue(0.0f, 0.0f);
                    }
            };
            auto switches = [&](Chain& ch, int p, bool on, bool wiring) {
                for (int k = 0; k < 2; ++k)
                    for (int side = 0; side < 2; ++side) {
                        Capacitor& x = ch.c[k][side];
                        x.autoRelease = on && p == 3 && k == 1 && side == 1;
                        x.releaseBehavior = on && p == 4 && k == 0 && side == 0 ? Capacitor::releaseToSteadyState
                                                                                : Capacitor::releaseToInput;
                        if (on && p == 5)
                            x.reset();
                        if (wiring) {
                            x.partner = on && p == 6 && k == 1 && side == 1 ? nullptr : &ch.c[k][1 - side];
                            x.sibling = on && p == 7 && k == 0 && side == 0 ? &sibling : nullptr;
                        }
                    }
            };
            int setStretch = -1;
            bool switched = false;
            auto before = [&](std::size_t pos) {
                const int p = int(pos / part);
                if (p != setStretch) {
                    setStretch = p;
                    switched = false;
                    for (Chain* ch : {&lone, &chained, &planned}) {
                        set(*ch, p);
                        switches(*ch, p, false, ch != &lone);
                    }
                }
                if (!switched && pos % part >= part / 2) {
                    switched = true;
                    for (Chain* ch : {&lone, &chained, &planned})
                        switches(*ch, p, true, ch != &lone);
                }
            };
            int plannedFrames = 0;
            auto after = [&](std::size_t pos, int) {
                expectSameStages(planned, lone, 2, pos);
                expectSameStages(chained, lone, 2, pos);
                ASSERT_EQ(oldPass.ran, newPass.ran) << pos;
                plannedFrames += planned.plan.plan.holds(r.env) ? 1 : 0;
            };
            const auto ys = r.run(order, n, blockSize, before, after);
            // The probes, then the lone lead's last stage and the outputs of
            // the runChain, planned and lone stages.
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_TRUE(sameBits(ys[4 + k][i], ys[12 + k][i])) << "runChain " << k << " " << i;
                    ASSERT_TRUE(sameBits(ys[8 + k][i], ys[12 + k][i])) << "planned " << k << " " << i;
                }
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_TRUE(sameBits(ys[1][i], ys[2][i])) << i;
            const int frames = int((n + std::size_t(blockSize) - 1) / std::size_t(blockSize));
            expectFramesInOnePass(newPass.ran, n, blockSize, true);
            // The plan stood through most of the held stretches.
            EXPECT_GT(plannedFrames, frames / 4);
        }
}
