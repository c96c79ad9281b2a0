// A capacitor whose times are both 0 copies its input; an owner may skip the
// run and only let the state follow (followInputIfCopy). Skipping must leave
// everything as the run would: the output bits, the state, the start after a
// reset, the settled shortcut, NaN recovery, and the output once the times
// become non-zero again.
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

// Level-like input: noise stretches, digital silence, a NaN and a jump.
std::vector<float> programme(std::size_t n)
{
    std::vector<float> v = testsupport::noise(n, 1.0f, 77);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t part = (i / 500) % 5;
        v[i] = part == 1 ? 0.0f : std::fabs(v[i]) * (part == 3 ? 8.0f : 1.0f);
    }
    v[n / 3] = std::numeric_limits<float>::quiet_NaN();
    return v;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CapacitorCopy, SkippingLeavesWhatTheRunLeaves)
{
    testsupport::MxcsrGuard guard;
    for (float fs : testsupport::testSampleRates)
        for (int blockSize : {1, 37, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize);
            BlockRunner r(fs);
            const std::size_t n = 6000;
            std::vector<float> other = programme(n);
            std::reverse(other.begin(), other.end());
            wave::Input* in = r.input(programme(n));
            wave::Input* in2 = r.input(other);
            // Two linked pairs, as the TTM hold stages are (initialising one
            // initialises both): one runs both, the other may skip its first.
            Capacitor run(&r.env, &sharedExpTable()), run2(&r.env, &sharedExpTable());
            Capacitor skip(&r.env, &sharedExpTable()), skip2(&r.env, &sharedExpTable());
            run.partner = &run2;
            run2.partner = &run;
            skip.partner = &skip2;
            skip2.partner = &skip;
            run.setInput(in);
            skip.setInput(in);
            run2.setInput(in2);
            skip2.setInput(in2);
            SkipWhereCopy skipper(&r.env, skip);
            skipper.setInput(in);
            for (Capacitor* c : {&run, &skip, &run2, &skip2}) {
                c->attackTime.setSmoothedValueRange(0.0f, 1.0f);
                c->releaseTime.setSmoothedValueRange(0.0f, 1.0f);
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
            auto same = [](const Capacitor& a, const Capacitor& b) {
                EXPECT_TRUE(a.state == b.state || (std::isnan(a.state) && std::isnan(b.state)));
                EXPECT_EQ(a.needsInit, b.needsInit);
            };
            auto after = [&](std::size_t, int) {
                same(run, skip);
                same(run2, skip2);
            };
            const auto ys = r.run({&run, &run2, &skipper, &skip2}, n, blockSize, before, after);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_TRUE(sameBits(ys[0][i], ys[2][i])) << i << ": " << ys[0][i] << " " << ys[2][i];
                ASSERT_TRUE(sameBits(ys[1][i], ys[3][i])) << i << ": " << ys[1][i] << " " << ys[3][i];
            }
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

} // namespace
