// The product processor's whole graph: with Mix at 0 the output is the input
// delayed by exactly the reported latency.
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

// --- Null test ---------------------------------------------------------------------------

struct NullCase
{
    int layout;
    int placement; // 1 character off, 0 character before compression
};

// With Mix at 0 the output is the input delayed by exactly the reported latency.
// maximumLookahead: the option (2 is 2 ms, a fraction of a sample at 44.1 kHz x F; 5 is 20 ms).
void runNullTest(const NullCase& nc, float rate, int oversampling, int blockSize, int maximumLookahead = 2)
{
    static constexpr double seconds[] = {0.0, 0.001, 0.002, 0.005, 0.01, 0.02};
    QuellixProcessor p(nc.layout);
    Host host(p);
    host.set(p.mixParam, 0.0f);
    host.set(p.dryGainParam, p.dryGainParam.maxValue()); // the dry path would be heard if Mix let it
    host.set(p.maximumLookaheadParam, float(maximumLookahead));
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
            + int(std::trunc(double(rate) * seconds[maximumLookahead])));

    const std::size_t n = 2560 + std::size_t(latency);
    const auto in = programme(host.channels, n, rate);
    const auto out = host.run(in, blockSize);
    for (int c = 0; c < host.channels; ++c) {
        auto errorAt = [&](int shift) {
            double worst = 0.0;
            for (std::size_t i = 1024 + std::size_t(latency); i < n; ++i)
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

// The longest look-ahead with the highest factor: the delay lines at their
// largest and the oversampled look-ahead 28224 samples long.
TEST_F(QuellixProcessorTest, NullTestHoldsAtTwentyMillisecondsAnd32x)
{
    for (const NullCase& nc : {NullCase{chl::layoutStereo, 1}, NullCase{chl::layoutMono, 0}})
        for (int blockSize : {256, 37}) {
            SCOPED_TRACE(testing::Message() << "layout " << nc.layout << ", placement " << nc.placement << ", block "
                                            << blockSize);
            runNullTest(nc, 44100.0f, 5, blockSize, 5);
        }
}



} // namespace
