// A linked pair and a plain pair on the same two inputs, set as companions,
// run in one pass where each would take that run on its own. Every output
// and state must be what the four separate runs give, bit for bit, whichever
// of the four is pulled first.
#include "engine/blocks/capacitor.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using testsupport::BlockRunner;

std::vector<float> programme(std::size_t n, std::uint32_t seed) { return testsupport::levelProgramme(n, seed); }

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// fast: plain (fixed times); slow: shaped, so linked.
struct Quad
{
    Capacitor fast[2], slow[2];

    Quad(wave::Environment* env, wave::Input* in0, wave::Input* in1, bool companions)
        : fast{Capacitor(env, &sharedExpTable()), Capacitor(env, &sharedExpTable())},
          slow{Capacitor(env, &sharedExpTable()), Capacitor(env, &sharedExpTable())}
    {
        for (int c = 0; c < 2; ++c) {
            fast[c].partner = &fast[1 - c];
            slow[c].partner = &slow[1 - c];
            fast[c].setInput(c == 0 ? in0 : in1);
            slow[c].setInput(c == 0 ? in0 : in1);
            if (companions) {
                fast[c].companion = &slow[c];
                slow[c].companion = &fast[c];
            }
            for (Capacitor* k : {&fast[c], &slow[c]}) {
                k->attackTime.setSmoothedValueRange(0.0f, 1.0f);
                k->releaseTime.setSmoothedValueRange(0.0f, 1.0f);
            }
            slow[c].attackLevelAmount.setValue(0.904f, -1.0f);
        }
    }

    // Fixed times; a ramp of the fast times (no shared pass); curves on and
    // off; a reset; a jump time.
    void settings(std::size_t pos, int blockSize)
    {
        const std::size_t part = pos / 1000;
        for (int c = 0; c < 2; ++c) {
            fast[c].attackTime.setValue(part == 4 && c == 1 ? 0.0f : 0.001f * float(c + 1), part == 1 ? 5.0f : -1.0f);
            fast[c].releaseTime.setValue(0.03f + 0.02f * float(c), -1.0f);
            slow[c].attackTime.setValue(0.009f, -1.0f);
            slow[c].releaseTime.setValue(0.2f, -1.0f);
            slow[c].releaseCurve.setValue(part == 2 ? 0.0f : 0.0042f, -1.0f);
            if (pos >= 3000 && pos < 3000 + std::size_t(blockSize)) {
                fast[c].reset();
                slow[c].reset();
            }
        }
    }
};

// Pulls the first of the four and counts the frames in which that one pull
// made all four current.
class FirstPull : public wave::Filter
{
public:
    FirstPull(wave::Environment* environment, Capacitor& first, Quad& quad)
        : wave::Filter(environment), first(first), quad(quad)
    {
    }
    void process(wave::Block*, wave::Block*, int count, int) override
    {
        setOutput(first.pull(count));
        bool all = true;
        for (int c = 0; c < 2; ++c)
            all = all && quad.fast[c].lastFrame() == env->frame() && quad.slow[c].lastFrame() == env->frame();
        shared += all ? 1 : 0;
    }
    Capacitor& first;
    Quad& quad;
    int shared = 0;
};

} // namespace

TEST(CapacitorCompanion, OnePassEqualsTheFourRunsInEitherPullOrder)
{
    testsupport::MxcsrGuard guard;
    for (float fs : testsupport::testSampleRates)
        for (int blockSize : {1, 37, 256})
            for (bool linkedFirst : {false, true}) {
                SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize << (linkedFirst ? ", linked first" : ""));
                BlockRunner r(fs);
                const std::size_t n = 6000;
                std::vector<float> first = programme(n, 5), second = programme(n, 6);
                std::reverse(second.begin(), second.end());
                wave::Input* in0 = r.input(first);
                wave::Input* in1 = r.input(second);
                Quad lone(&r.env, in0, in1, false), paired(&r.env, in0, in1, true);
                FirstPull probe(&r.env, linkedFirst ? paired.slow[0] : paired.fast[0], paired);
                // Channel by channel, as a style pulls them; both sets in one order.
                const std::vector<wave::Producer*> order =
                    linkedFirst ? std::vector<wave::Producer*>{&probe, &paired.fast[0], &paired.slow[1],
                                                               &paired.fast[1], &lone.slow[0], &lone.fast[0],
                                                               &lone.slow[1], &lone.fast[1]}
                                : std::vector<wave::Producer*>{&probe, &paired.slow[0], &paired.fast[1],
                                                               &paired.slow[1], &lone.fast[0], &lone.slow[0],
                                                               &lone.fast[1], &lone.slow[1]};
                auto before = [&](std::size_t pos) {
                    lone.settings(pos, blockSize);
                    paired.settings(pos, blockSize);
                };
                auto after = [&](std::size_t, int) {
                    for (int c = 0; c < 2; ++c) {
                        for (auto [a, b] : {std::pair{&paired.fast[c], &lone.fast[c]}, std::pair{&paired.slow[c], &lone.slow[c]}}) {
                            EXPECT_TRUE(a->state == b->state || (std::isnan(a->state) && std::isnan(b->state)));
                            EXPECT_EQ(a->needsInit, b->needsInit);
                        }
                    }
                };
                const auto ys = r.run(order, n, blockSize, before, after);
                for (std::size_t k = 0; k < 4; ++k)
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_TRUE(sameBits(ys[k][i], ys[k + 4][i])) << k << " " << i << ": " << ys[k][i] << " "
                                                                      << ys[k + 4][i];
                EXPECT_GT(probe.shared, int(n) / blockSize / 3);
            }
}

TEST(CapacitorCompanion, TwoPlainCompanionsRunAlone)
{
    // Both pairs plain: neither leads, and pulling one leaves the other pair to its own pull.
    BlockRunner r(48000.0f);
    wave::Input* in0 = r.input(programme(64, 1));
    wave::Input* in1 = r.input(programme(64, 2));
    Quad q(&r.env, in0, in1, true);
    for (int c = 0; c < 2; ++c)
        q.slow[c].attackLevelAmount.setValue(1.0f, -1.0f);
    r.frame({&q.fast[0]}, 0, 64);
    EXPECT_EQ(q.fast[0].lastFrame(), r.env.frame());
    EXPECT_EQ(q.slow[0].lastFrame(), r.env.frame()); // pulled to look, ran alone
    EXPECT_NE(q.fast[1].lastFrame(), r.env.frame());
}
