// The three-band TTM graph runs only while the TTM style is chosen and starts
// afresh whenever it is chosen again.
#include "engine/quellix_channel.h"
#include "engine/quellix_processor.h"
#include "quellix_test_host.h"

#include "core/channel_layout.h"
#include "core/maths/random.h"
#include "plugin/parameters/quellix_value_types.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Signal = std::vector<std::vector<float>>;

constexpr float rate = 48000.0f;

// Turns a style value into its place in styleDisplayOrder, because the style parameter is set by
// menu position and not by style value. A style missing from the table gives 0, the first entry,
// without failing the test.
int menuPosition(int style)
{
    for (int position = 0; position < compressorStyleCount; ++position)
        if (styleDisplayOrder[position] == style)
            return position;
    return 0;
}

// One seed runs through both channels in turn, so left and right differ, yet the same arguments
// give the same signal again. With level 0.5 the samples run from -0.5 to just under 0.5.
Signal noise(std::size_t n, float level, std::uint32_t seed)
{
    Signal s(2, std::vector<float>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (auto& channel : s) {
            seed = seed * 214013u + 2531011u;
            channel[i] = level * (float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f);
        }
    return s;
}

class QuellixTtmRunningTest : public ::testing::TestWithParam<int>
{
protected:
    testsupport::MxcsrGuard guard;
};

TEST_P(QuellixTtmRunningTest, RunsOnlyWhileChosen)
{
    QuellixProcessor p(chl::layoutStereo);
    testsupport::Host host(p);
    host.setRate(rate);
    host.set(p.oversamplingParam, float(GetParam()));
    host.set(p.styleParam, float(menuPosition(styleClean)));
    const Signal in = noise(4096, 0.5f, 3);
    host.run(in, 256);
    // Read after 16 blocks in Clean, so that a stamp left by set-up does not matter: only a change
    // during the next run would show the graph running.
    const std::uint32_t stale = p.channel(0)->ttm->output(0)->lastFrame();
    host.run(in, 256);
    EXPECT_EQ(p.channel(0)->ttm->output(0)->lastFrame(), stale);

    host.set(p.styleParam, float(menuPosition(styleTtm)));
    host.run(in, 256);
    // Equality with the environment's current frame shows that the output was made in the last
    // block, not merely at some time since the switch.
    EXPECT_EQ(p.channel(0)->ttm->output(0)->lastFrame(), p.environment()->frame());
    EXPECT_EQ(p.channel(1)->ttm->output(0)->lastFrame(), p.environment()->frame());
}

// What the TTM style heard before another style was chosen leaves no trace:
// chosen again, it renders what it renders when chosen the first time.
TEST_P(QuellixTtmRunningTest, StartsAfreshWhenChosenAgain)
{
    const std::size_t n = 24000;
    const Signal loud = noise(n, 0.9f, 5), steady = noise(n, 0.3f, 7), after = noise(n, 0.6f, 9);
    Signal outputs[2];
    for (int k = 0; k < 2; ++k) {
        // Restarts the shared generator for each pass; otherwise the second would begin where the
        // first left it.
        seedSharedRandom(1);
        QuellixProcessor p(chl::layoutStereo);
        testsupport::Host host(p);
        host.setRate(rate);
        host.set(p.oversamplingParam, float(GetParam()));
        host.set(p.autoGainParam, 0.0f);
        host.set(p.thresholdParam, -30.0f);
        // Only the second pass lets TTM hear the loud noise.
        if (k == 1) {
            host.set(p.styleParam, float(menuPosition(styleTtm)));
            host.run(loud, 256);
        }
        // Both passes then spend half a second in Clean on the same input, so the rest of the
        // processor can settle alike before the compared run.
        host.set(p.styleParam, float(menuPosition(styleClean)));
        host.run(steady, 256);
        host.set(p.styleParam, float(menuPosition(styleTtm)));
        outputs[k] = host.run(after, 256);
    }
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(outputs[1][std::size_t(c)][i], outputs[0][std::size_t(c)][i], 1e-6f) << c << " " << i;
}

INSTANTIATE_TEST_SUITE_P(Oversampling, QuellixTtmRunningTest,
    ::testing::Values(int(oversamplingOff), int(oversampling4x)));

} // namespace
