// Shortcuts an owner may take around plain capacitors. A capacitor whose
// times are both 0 copies its input; the owner may skip the run and only let
// the state follow (followInputIfCopy). Two linked plain capacitors may run
// in one pass (runPlainWithPartner). Either must leave everything as the
// runs would: the output bits, the states, the start after a reset, the
// settled shortcut, NaN recovery, and the runs once the settings change.
#include "engine/blocks/capacitor.h"
#include "dsp/routing/mixer.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

namespace {

using testsupport::BlockRunner;

// Hands on its input where the capacitor would copy it, else runs the capacitor.
class SkipWhereCopy : public wave::Filter
{
public:
    SkipWhereCopy(wave::Environment* environment, Capacitor& c) : wave::Filter(environment), c(c) {}
    void process(wave::Block* input, wave::Block*, int count, int) override
    {
        if (c.followInputIfCopy(input, count)) {
            ++skipped;
            setOutput(input);
        } else
            setOutput(c.pull(count));
    }
    Capacitor& c;
    int skipped = 0;
};

std::vector<float> programme(std::size_t n) { return testsupport::levelProgramme(n, 77); }

// The programme backwards: a second input as loud but unlike the first.
std::vector<float> reversedProgramme(std::size_t n)
{
    std::vector<float> x = programme(n);
    std::reverse(x.begin(), x.end());
    return x;
}

// Links a and b as the TTM hold stages are: initialising one initialises both.
void link(Capacitor& a, Capacitor& b)
{
    a.partner = &b;
    b.partner = &a;
}

// Lets attack and release times move anywhere from 0 to 1 s.
void openTimes(std::initializer_list<Capacitor*> capacitors)
{
    for (Capacitor* c : capacitors) {
        c->attackTime.setSmoothedValueRange(0.0f, 1.0f);
        c->releaseTime.setSmoothedValueRange(0.0f, 1.0f);
    }
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void same(const Capacitor& a, const Capacitor& b)
{
    EXPECT_TRUE(a.state == b.state || (std::isnan(a.state) && std::isnan(b.state)));
    EXPECT_EQ(a.needsInit, b.needsInit);
}

// Outputs 0 and 1 (the plain runs) against 2 and 3 (the shortcut), bit for bit.
template <class Outputs> void expectPairsAlike(const Outputs& ys, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(sameBits(ys[0][i], ys[2][i])) << i << ": " << ys[0][i] << " " << ys[2][i];
        ASSERT_TRUE(sameBits(ys[1][i], ys[3][i])) << i << ": " << ys[1][i] << " " << ys[3][i];
    }
}

TEST(CapacitorCopy, SkippingLeavesWhatTheRunLeaves)
{
    testsupport::MxcsrGuard guard;
    for (float fs : testsupport::testSampleRates)
        for (int blockSize : {1, 37, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize);
            BlockRunner r(fs);
            const std::size_t n = 6000;
            wave::Input* in = r.input(programme(n));
            wave::Input* in2 = r.input(reversedProgramme(n));
            // Two linked pairs: one runs both, the other may skip its first.
            Capacitor run(&r.env, &sharedExpTable()), run2(&r.env, &sharedExpTable());
            Capacitor skip(&r.env, &sharedExpTable()), skip2(&r.env, &sharedExpTable());
            link(run, run2);
            link(skip, skip2);
            run.setInput(in);
            skip.setInput(in);
            run2.setInput(in2);
            skip2.setInput(in2);
            SkipWhereCopy skipper(&r.env, skip);
            skipper.setInput(in);
            openTimes({&run, &skip, &run2, &skip2});
            for (Capacitor* c : {&run, &skip, &run2, &skip2}) {
                c->attackTime.setValue(0.0f, -1.0f);
                c->releaseTime.setValue(0.0f, -1.0f);
            }
            for (Capacitor* c : {&run2, &skip2})
                c->releaseTime.setValue(0.01f, -1.0f);
            // Times 0 with stretches of non-zero times and resets in between.
            auto before = [&](std::size_t pos) {
                const std::size_t part = pos / 1000;
                const float attack = part == 2 ? 0.002f : 0.0f, release = part == 2 || part == 4 ? 0.05f : 0.0f;
                for (Capacitor* c : {&run, &skip}) {
                    c->attackTime.setValue(attack, -1.0f);
                    c->releaseTime.setValue(release, -1.0f);
                }
                if (pos >= 3000 && pos < 3000 + std::size_t(blockSize))
                    for (Capacitor* c : {&run, &skip, &run2, &skip2})
                        c->reset();
            };
            auto after = [&](std::size_t, int) {
                same(run, skip);
                same(run2, skip2);
            };
            const auto ys = r.run({&run, &run2, &skipper, &skip2}, n, blockSize, before, after);
            expectPairsAlike(ys, n);
            EXPECT_GT(skipper.skipped, 0);
        }
}

TEST(CapacitorCopy, NonZeroTimesOrShapingRun)
{
    BlockRunner r(48000.0f);
    wave::Input* in = r.input(programme(64));
    Capacitor c(&r.env, &sharedExpTable());
    c.setInput(in);
    c.attackTime.setValue(0.0f, -1.0f);
    c.releaseTime.setValue(0.0f, -1.0f);
    r.env.advanceFrame();
    wave::Block* x = in->pull(64);
    EXPECT_TRUE(c.followInputIfCopy(x, 64));

    c.releaseTime.setValue(0.01f, -1.0f);
    r.env.advanceFrame();
    x = in->pull(64);
    const double state = c.state;
    EXPECT_FALSE(c.followInputIfCopy(x, 64));
    EXPECT_EQ(c.state, state);

    c.releaseTime.setValue(0.0f, -1.0f);
    c.autoRelease = true;
    r.env.advanceFrame();
    x = in->pull(64);
    EXPECT_FALSE(c.followInputIfCopy(x, 64));
}

TEST(CapacitorCopy, ReleaseTimeFromANodeWhileTheOtherSettingsHold)
{
    // As in the TTM hold stage: the release time is a node's output (the
    // level times a gain, zero while the gain holds at 0), the other settings
    // hold for many blocks; shaping properties change without a settings
    // change, and the input carries NaN, infinities, -0 and denormals.
    testsupport::MxcsrGuard guard;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float fs : testsupport::testSampleRates)
        for (int blockSize : {1, 37, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize);
            BlockRunner r(fs);
            const std::size_t n = 9000;
            std::vector<float> x = programme(n);
            const float odd[] = {nan, inf, -inf, -0.0f, 1e-40f, -3.0f};
            for (std::size_t k = 0; k < std::size(odd); ++k)
                x[700 + 1100 * k] = odd[k];
            wave::Input* in = r.input(x);
            Capacitor run(&r.env, &sharedExpTable()), skip(&r.env, &sharedExpTable());
            VolumeFilter runScaler(&r.env), skipScaler(&r.env);
            SkipWhereCopy skipper(&r.env, skip);
            skipper.setInput(in);
            for (Capacitor* c : {&run, &skip}) {
                c->setInput(in);
                c->attackTime.setSmoothedValueRange(0.0f, 1.0f);
                c->attackLevelAmount.setSmoothedValueRange(0.0f, 1.0f);
                c->releaseCurve.setSmoothedValueRange(0.0f, 1.0f);
            }
            for (VolumeFilter* v : {&runScaler, &skipScaler}) {
                v->setInput(in);
                v->gain.setSmoothedValueRange(0.0f, 1.0f);
            }
            run.releaseTime.connect(&runScaler);
            skip.releaseTime.connect(&skipScaler);
            // Settings change only at the parts' starts; the properties also
            // inside a part, where the settings version stands.
            auto before = [&](std::size_t pos) {
                const std::size_t part = pos / 1000, inPart = pos % 1000;
                const bool start = inPart < std::size_t(blockSize);
                const bool middle = inPart >= 500 && inPart < 500 + std::size_t(blockSize);
                if (start) {
                    const float gain = part == 2 ? 1e-4f : part == 3 ? 0.0002f : 0.0f;
                    for (VolumeFilter* v : {&runScaler, &skipScaler})
                        v->gain.setValue(gain, part == 3 ? 3.0f : 0.0f);
                    for (Capacitor* c : {&run, &skip}) {
                        c->attackTime.setValue(part == 4 ? 0.001f : 0.0f, 0.0f);
                        c->attackLevelAmount.setValue(part == 5 ? 0.5f : 1.0f, 0.0f);
                        c->releaseCurve.setValue(part == 6 ? 0.3f : 0.0f, part == 6 ? 2.0f : 0.0f);
                    }
                }
                if (middle || start)
                    for (Capacitor* c : {&run, &skip}) {
                        c->autoRelease = part == 7 && middle;
                        c->releaseBehavior = part == 8 && middle ? Capacitor::releaseToSteadyState
                                                                 : Capacitor::releaseToInput;
                    }
                if (pos >= 5500 && pos < 5500 + std::size_t(blockSize))
                    for (Capacitor* c : {&run, &skip})
                        c->reset();
            };
            auto after = [&](std::size_t, int) { same(run, skip); };
            const auto ys = r.run({&run, &run, &skipper, &skipper}, n, blockSize, before, after);
            expectPairsAlike(ys, n);
            // Parts 0, 1 and the first halves of 7 and 8 copy (blocks across a part's edge may not).
            EXPECT_GE(skipper.skipped, 3 * int(n / 9) / blockSize - 2);
        }
}

// Runs the pair in one pass ahead of pulling both, as an owner would.
class PairFirst : public wave::Source
{
public:
    PairFirst(wave::Environment* environment, Capacitor& c) : wave::Source(environment), c(c) {}
    void produce(wave::Block*, int count, int) override
    {
        if (c.runPlainWithPartner(count))
            ++paired;
        setOutput(c.pull(count));
    }
    Capacitor& c;
    int paired = 0;
};

TEST(CapacitorCopy, LinkedPlainPairInOnePassMatchesTwoRuns)
{
    testsupport::MxcsrGuard guard;
    for (float fs : testsupport::testSampleRates)
        for (int blockSize : {1, 37, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize);
            BlockRunner r(fs);
            const std::size_t n = 6000;
            std::vector<float> first = programme(n), second = reversedProgramme(n);
            // Both rest at 0 for a while: the settled shortcut.
            std::fill(first.begin() + 4000, first.begin() + 4600, 0.0f);
            std::fill(second.begin() + 4000, second.begin() + 4600, 0.0f);
            wave::Input* in1 = r.input(first);
            wave::Input* in2 = r.input(second);
            Capacitor a1(&r.env, &sharedExpTable()), a2(&r.env, &sharedExpTable());
            Capacitor b1(&r.env, &sharedExpTable()), b2(&r.env, &sharedExpTable());
            link(a1, a2);
            link(b1, b2);
            a1.setInput(in1);
            b1.setInput(in1);
            a2.setInput(in2);
            b2.setInput(in2);
            PairFirst driver(&r.env, b1);
            openTimes({&a1, &a2, &b1, &b2});
            // Fixed times, a ramp, a jump time, a reset and a shaped stretch.
            auto before = [&](std::size_t pos) {
                const std::size_t part = pos / 1000;
                const bool reset = pos >= 3000 && pos < 3000 + std::size_t(blockSize);
                for (Capacitor* c : {&a1, &a2, &b1, &b2}) {
                    const bool second = c == &a2 || c == &b2;
                    const float ramp = part == 1 ? 5.0f : -1.0f;
                    c->attackTime.setValue(part == 2 && second ? 0.0f : 0.001f * float(part + 1), ramp);
                    c->releaseTime.setValue(second ? 0.03f : 0.08f, -1.0f);
                    c->autoRelease = part == 5 && !second;
                    if (reset)
                        c->reset();
                }
            };
            auto after = [&](std::size_t, int) {
                same(a1, b1);
                same(a2, b2);
            };
            const auto ys = r.run({&a1, &a2, &driver, &b2}, n, blockSize, before, after);
            expectPairsAlike(ys, n);
            EXPECT_GT(driver.paired, 0);
        }
}

// Runs several pairs in one pass ahead of pulling them, as an owner would.
class PairsFirst : public wave::Source
{
public:
    PairsFirst(wave::Environment* environment, std::vector<Capacitor*> leads)
        : wave::Source(environment), leads(std::move(leads))
    {
    }
    void produce(wave::Block*, int count, int) override
    {
        paired += Capacitor::runPlainWithPartners(leads.data(), int(leads.size()), count);
        setOutput(leads[0]->pull(count));
    }
    std::vector<Capacitor*> leads;
    int paired = 0;
};

TEST(CapacitorCopy, SeveralPlainPairsInOnePassMatchSeparateRuns)
{
    testsupport::MxcsrGuard guard;
    constexpr int pairs = 5;
    for (float fs : testsupport::testSampleRates)
        for (int blockSize : {1, 37, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize);
            BlockRunner r(fs);
            const std::size_t n = 6000;
            std::vector<std::unique_ptr<Capacitor>> own, shared; // [2 * pair + channel]
            for (int k = 0; k < 2 * pairs; ++k) {
                std::vector<float> x = testsupport::levelProgramme(n, 100 + unsigned(k));
                // Each rests at 0 for a while (the settled shortcut), at its own time.
                std::fill(x.begin() + 3500 + 100 * k, x.begin() + 4600, 0.0f);
                wave::Input* in = r.input(std::move(x));
                for (auto* list : {&own, &shared}) {
                    list->push_back(std::make_unique<Capacitor>(&r.env, &sharedExpTable()));
                    list->back()->setInput(in);
                    openTimes({list->back().get()});
                }
            }
            for (auto* list : {&own, &shared})
                for (int p = 0; p < pairs; ++p) {
                    link(*(*list)[2 * p], *(*list)[2 * p + 1]);
                }
            // Leads: a pass of four pairs, then one of a pair named again
            // (done in the first pass), the last pair named by both its
            // channels, and a null.
            const std::vector<Capacitor*> leads{shared[0].get(), shared[2].get(), shared[4].get(), shared[6].get(),
                                                shared[1].get(), shared[8].get(), shared[9].get(), nullptr};
            PairsFirst driver(&r.env, leads);
            // Fixed times, a ramp on one pair, jump times, a reset, a shaped stretch.
            auto before = [&](std::size_t pos) {
                const std::size_t part = pos / 1000;
                const bool reset = pos >= 3000 && pos < 3000 + std::size_t(blockSize);
                for (auto* list : {&own, &shared})
                    for (int k = 0; k < 2 * pairs; ++k) {
                        Capacitor& c = *(*list)[k];
                        const int p = k / 2;
                        const float ramp = part == 1 && p == 1 ? 5.0f : 0.0f;
                        c.attackTime.setValue(part == 2 && p == 3 ? 0.0f : 0.001f * float(part + 1 + p), ramp);
                        c.releaseTime.setValue(part == 4 && p == 0 ? 0.0f : 0.02f * float(1 + k), 0.0f);
                        c.autoRelease = part == 5 && p == 2;
                        if (reset && p != 4)
                            c.reset();
                    }
            };
            auto after = [&](std::size_t, int) {
                for (int k = 0; k < 2 * pairs; ++k)
                    same(*own[k], *shared[k]);
            };
            std::vector<wave::Producer*> outputs;
            for (auto& c : own)
                outputs.push_back(c.get());
            outputs.push_back(&driver);
            for (int k = 1; k < 2 * pairs; ++k)
                outputs.push_back(shared[k].get());
            const auto ys = r.run(outputs, n, blockSize, before, after);
            for (int k = 0; k < 2 * pairs; ++k)
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_TRUE(sameBits(ys[k][i], ys[2 * pairs + k][i]))
                        << "capacitor " << k << " sample " << i << ": " << ys[k][i] << " " << ys[2 * pairs + k][i];
            EXPECT_GT(driver.paired, 3 * int(n / std::size_t(blockSize)));
        }
}

// Jump times (0 s: the output takes the input) in every mix over the lanes
// of a pass, one pattern a stretch: none, every attack, every attack and one
// release, one attack, the releases, all, and the pattern on every pair but
// the first. One to four pairs share the pass (with three, the first two
// read the same inputs); each output is bit for bit its own run's.
TEST(CapacitorCopy, JumpTimesInOnePassMatchSeparateRuns)
{
    testsupport::MxcsrGuard guard;
    struct Pattern
    {
        float attack[2], release[2];
        bool firstPairPlain;
    };
    const Pattern patterns[] = {
        {{0.001f, 0.002f}, {0.03f, 0.05f}, false}, {{0.0f, 0.0f}, {0.03f, 0.05f}, false},
        {{0.0f, 0.0f}, {0.0f, 0.05f}, false},      {{0.0f, 0.002f}, {0.03f, 0.05f}, false},
        {{0.001f, 0.002f}, {0.0f, 0.0f}, false},   {{0.0f, 0.0f}, {0.0f, 0.0f}, false},
        {{0.0f, 0.0f}, {0.03f, 0.05f}, true},
    };
    const std::size_t stretch = 700, n = stretch * std::size(patterns);
    for (int pairs = 1; pairs <= 4; ++pairs)
        for (float fs : testsupport::testSampleRates)
            for (int blockSize : {1, 37, 256}) {
                SCOPED_TRACE(testing::Message() << pairs << " pairs, " << fs << " Hz, block " << blockSize);
                BlockRunner r(fs);
                std::vector<std::unique_ptr<Capacitor>> own, shared; // [2 * pair + channel]
                std::vector<wave::Input*> inputs;
                for (int k = 0; k < 2 * pairs; ++k) {
                    std::vector<float> x = testsupport::levelProgramme(n, 300 + unsigned(k));
                    // Steps across many octaves and both signs.
                    for (std::size_t i = 0; i < n; ++i)
                        x[i] *= (i / 3) % 2 != 0 ? 1000.0f : -0.7f;
                    x[1234 + std::size_t(k)] = std::numeric_limits<float>::quiet_NaN();
                    x[2500 + 7 * std::size_t(k)] = std::numeric_limits<float>::infinity();
                    // In the one-attack stretch, a deep fall, then a rise to a tiny
                    // value: only a jump gives it; a full step lands on 0.
                    const std::size_t deep = 3 * stretch + 200 + 3 * std::size_t(k);
                    std::fill(x.begin() + std::ptrdiff_t(deep), x.begin() + std::ptrdiff_t(deep + 20), -1e6f);
                    x[deep + 20] = 1e-20f;
                    inputs.push_back(pairs == 3 && k / 2 == 1 ? inputs[std::size_t(k - 2)] : r.input(std::move(x)));
                    for (auto* list : {&own, &shared}) {
                        list->push_back(std::make_unique<Capacitor>(&r.env, &sharedExpTable()));
                        list->back()->setInput(inputs.back());
                        openTimes({list->back().get()});
                    }
                }
                std::vector<Capacitor*> leads;
                for (auto* list : {&own, &shared})
                    for (int p = 0; p < pairs; ++p) {
                        link(*(*list)[2 * p], *(*list)[2 * p + 1]);
                        if (list == &shared)
                            leads.push_back(shared[2 * std::size_t(p)].get());
                    }
                PairsFirst driver(&r.env, leads);
                auto before = [&](std::size_t pos) {
                    const Pattern& t = patterns[std::min(pos / stretch, std::size(patterns) - 1)];
                    for (auto* list : {&own, &shared})
                        for (int k = 0; k < 2 * pairs; ++k) {
                            Capacitor& c = *(*list)[std::size_t(k)];
                            const bool plain = t.firstPairPlain && k < 2;
                            c.attackTime.setValue(plain ? 0.004f : t.attack[k % 2], 0.0f);
                            c.releaseTime.setValue(plain ? 0.02f : t.release[k % 2], 0.0f);
                        }
                };
                auto after = [&](std::size_t, int) {
                    for (int k = 0; k < 2 * pairs; ++k)
                        same(*own[std::size_t(k)], *shared[std::size_t(k)]);
                };
                std::vector<wave::Producer*> outputs;
                for (auto& c : own)
                    outputs.push_back(c.get());
                outputs.push_back(&driver);
                for (int k = 1; k < 2 * pairs; ++k)
                    outputs.push_back(shared[std::size_t(k)].get());
                const auto ys = r.run(outputs, n, blockSize, before, after);
                const std::size_t m = 2 * std::size_t(pairs);
                for (std::size_t k = 0; k < m; ++k)
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_TRUE(sameBits(ys[k][i], ys[m + k][i]))
                            << "capacitor " << k << " sample " << i << ": " << ys[k][i] << " " << ys[m + k][i];
                EXPECT_GT(driver.paired, pairs * int(n / std::size_t(blockSize)) / 2);
            }
}

TEST(CapacitorCopy, PairRunNeedsAMutualPartner)
{
    BlockRunner r(48000.0f);
    wave::Input* in = r.input(programme(64));
    Capacitor a(&r.env, &sharedExpTable()), b(&r.env, &sharedExpTable()), c(&r.env, &sharedExpTable());
    for (Capacitor* x : {&a, &b, &c})
        x->setInput(in);
    r.env.advanceFrame();
    EXPECT_FALSE(a.runPlainWithPartner(64)); // no partner
    a.partner = &b;
    b.partner = &c;
    EXPECT_FALSE(a.runPlainWithPartner(64)); // not mutual
    b.partner = &a;
    a.reset();
    EXPECT_FALSE(a.runPlainWithPartner(64)); // a start is pending: its own run does it
}

} // namespace
