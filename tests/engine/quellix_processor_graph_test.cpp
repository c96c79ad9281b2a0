// The product processor's whole graph: every layout processes, and the gain
// path reaches the output.
#include "engine/quellix_test_host.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using testsupport::Host;
using testsupport::programme;

class QuellixProcessorTest : public ::testing::Test
{
protected:
    testsupport::MxcsrGuard guard;
};

TEST_F(QuellixProcessorTest, EveryLayoutBuildsAndProcesses)
{
    for (int layout = 0; layout < chl::layoutCount; ++layout) {
        SCOPED_TRACE(layout);
        QuellixProcessor p(layout);
        Host host(p);
        host.setRate(48000.0f);
        ASSERT_EQ(p.channelCount(), chl::getLayoutChannels(layout));
        const auto out = host.run(programme(host.channels, 2048, 48000.0f), 256);
        for (int c = 0; c < host.channels; ++c) {
            double power = 0.0;
            for (std::size_t i = 0; i < out[std::size_t(c)].size(); ++i) {
                const float v = out[std::size_t(c)][i];
                ASSERT_TRUE(std::isfinite(v));
                if (i >= 1024)
                    power += double(v) * v;
            }
            // The programme's power is about 0.1 per sample: a silent channel
            // is a broken graph.
            EXPECT_GT(power / 1024.0, 0.01) << "channel " << c;
        }
    }
}


// The gain path is wired end to end: a loud programme far over the threshold
// comes out quieter, in every channel, through the gain computer (a first-
// and two third-generation styles) and through the TTM compressor.
TEST_F(QuellixProcessorTest, CompressionReachesTheOutput)
{
    for (int layout : {chl::layoutMono, chl::layoutStereo, chl::layout51})
        for (CompressorStyle style : {styleClean, styleVersatile, styleSmooth, styleTtm}) {
            SCOPED_TRACE(testing::Message() << "layout " << layout << ", style " << int(style));
            QuellixProcessor p(layout);
            Host host(p);
            host.set(p.styleParam, float(p.styleParam.indexOfValue(style)));
            host.set(p.thresholdParam, -50.0f);
            host.set(p.ratioParam, 1.0f);
            host.set(p.oversamplingParam, 1.0f);
            host.setRate(48000.0f);
            const std::size_t n = 24000;
            const auto in = programme(host.channels, n, 48000.0f);
            const auto out = host.run(in, 256);
            for (int c = 0; c < host.channels; ++c) {
                double inPower = 0.0, outPower = 0.0;
                for (std::size_t i = n / 2; i < n; ++i) {
                    inPower += double(in[std::size_t(c)][i]) * in[std::size_t(c)][i];
                    outPower += double(out[std::size_t(c)][i]) * out[std::size_t(c)][i];
                }
                EXPECT_LT(outPower, 0.25 * inPower) << "channel " << c;
                EXPECT_GT(outPower, 0.0) << "channel " << c;
            }
        }
}

} // namespace
