// The product processor's whole graph: every layout processes, and with Mix
// at 0 the output is the input delayed by exactly the reported latency.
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
        const auto out = host.run(programme(host.channels, 4096, 48000.0f), 256);
        for (const auto& ch : out)
            for (float v : ch)
                ASSERT_TRUE(std::isfinite(v));
    }
}


// --- Null test ---------------------------------------------------------------------------

struct NullCase
{
    int layout;
    int placement; // 1 character off, 0 character before compression
};

// With Mix at 0 the output is the input delayed by exactly the reported latency.
void runNullTest(const NullCase& nc, float rate, int oversampling, int blockSize)
{
    QuellixProcessor p(nc.layout);
    Host host(p);
    host.set(p.mixParam, 0.0f);
    host.set(p.dryGainParam, p.dryGainParam.maxValue()); // the dry path would be heard if Mix let it
    host.set(p.maximumLookaheadParam, 2.0f);              // 2 ms: a fraction of a sample at 44.1 kHz x F
    host.set(p.lookaheadParam, 1.0f);
    if (nc.placement == 0) {
        host.set(p.characterParam, 1.0f);
        host.set(p.characterRoutingParam, 0.0f);
    }
    host.set(p.oversamplingParam, float(oversampling));
    host.setRate(rate); // also ends every ramp
    ASSERT_EQ(p.placement(), nc.placement);
    const int latency = p.latency();
    ASSERT_EQ(latency, (oversampling == 0 ? 0 : sr::computeConverterLatency(1 << oversampling, rate, 90.0f, 20000.0f))
            + int(std::trunc(double(rate) * 0.002)));

    const std::size_t n = 2560;
    const auto in = programme(host.channels, n, rate);
    const auto out = host.run(in, blockSize);
    for (int c = 0; c < host.channels; ++c) {
        auto errorAt = [&](int shift) {
            double worst = 0.0;
            for (std::size_t i = 1024; i < n; ++i)
                worst = std::max(worst, std::fabs(double(out[std::size_t(c)][i]) - in[std::size_t(c)][i - std::size_t(shift)]));
            return worst;
        };
        SCOPED_TRACE(testing::Message() << "channel " << c);
        EXPECT_LT(errorAt(latency), 1e-3);
        // One sample off is far worse: the alignment is exact.
        EXPECT_GT(errorAt(latency - 1), 2e-2);
        EXPECT_GT(errorAt(latency + 1), 2e-2);
    }
}

TEST_F(QuellixProcessorTest, MixZeroIsTheInputDelayedByTheLatency)
{
    const NullCase cases[] = {{chl::layoutMono, 1}, {chl::layoutStereo, 1}, {chl::layout51, 1},
        {chl::layoutMono, 0}, {chl::layoutStereo, 0}, {chl::layout51, 0}};
    for (const NullCase& nc : cases)
        for (float rate : {44100.0f, 48000.0f})
            for (int os = 0; os <= 5; ++os) {
                if (nc.placement == 0 && rate == 48000.0f)
                    continue; // the oversampled look-ahead lands on whole samples at 48 kHz anyway
                SCOPED_TRACE(testing::Message() << "layout " << nc.layout << ", placement " << nc.placement << ", "
                                                << rate << " Hz, oversampling " << os);
                runNullTest(nc, rate, os, 256);
            }
}

TEST_F(QuellixProcessorTest, NullTestHoldsForAnyBlockSize)
{
    for (int blockSize : {1, 37})
        for (int os : {0, 3})
            runNullTest({chl::layoutStereo, 1}, 48000.0f, os, blockSize);
    runNullTest({chl::layoutMono, 0}, 44100.0f, 5, 37);
}



// The gain path is wired end to end: a loud programme far over the threshold
// comes out quieter, in every channel, through the gain computer's own path
// (first-generation styles) and through the TTM compressor.
TEST_F(QuellixProcessorTest, CompressionReachesTheOutput)
{
    for (int layout : {chl::layoutMono, chl::layoutStereo, chl::layout51})
        for (CompressorStyle style : {styleClean, styleOpto, styleTtm}) {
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
