// Oversampling and Maximum Lookahead change while audio runs: the audio
// thread allocates nothing and the output stays continuous.
#include "engine/quellix_test_host.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using testsupport::Host;
using testsupport::programme;

class QuellixLatencyChangeTest : public ::testing::Test
{
protected:
    testsupport::MxcsrGuard guard;
};

// Drives the processor block by block from one long programme, counting the
// allocations of every process call.
struct Stream
{
    Stream(QuellixProcessor& processor, float rate, std::size_t length)
        : p(processor), channels(processor.layoutChannelCount()), in(programme(channels, length, rate)),
          out(std::size_t(channels), std::vector<float>(length, 0.0f)), ins(std::size_t(channels)),
          outs(std::size_t(channels))
    {
    }

    // Runs `blocks` blocks of `size` frames; returns the allocations they made.
    std::size_t run(int blocks, int size)
    {
        testsupport::AllocationCounter counter;
        for (int k = 0; k < blocks && position + std::size_t(size) <= in[0].size(); ++k) {
            for (int c = 0; c < channels; ++c) {
                ins[std::size_t(c)] = in[std::size_t(c)].data() + position;
                outs[std::size_t(c)] = out[std::size_t(c)].data() + position;
            }
            p.process(ins.data(), channels, outs.data(), channels, size, nullptr);
            position += std::size_t(size);
        }
        return counter.count();
    }

    float inputPeak() const
    {
        float m = 0.0f;
        for (const auto& ch : in)
            for (float v : ch)
                m = std::max(m, std::fabs(v));
        return m;
    }

    QuellixProcessor& p;
    int channels;
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> ins;
    std::vector<float*> outs;
    std::size_t position = 0;
};

struct Change
{
    AbstractPluginParameter& parameter;
    float value;
};

TEST_F(QuellixLatencyChangeTest, ChangesWhileProcessingAllocateNothingAndStayContinuous)
{
    for (int layout : {chl::layoutMono, chl::layoutStereo, chl::layout51})
        for (int placement : {1, 0})
            for (bool bypassed : {false, true}) {
                if (layout == chl::layout51 && (placement == 0 || bypassed))
                    continue; // the channels run alike; one surround case suffices
                SCOPED_TRACE(testing::Message() << "layout " << layout << ", placement " << placement
                                                << (bypassed ? ", bypassed" : ""));
                QuellixProcessor p(layout);
                Host host(p);
                host.set(p.ratioParam, 1.0f); // no compression: the output is the input, delayed
                host.set(p.lookaheadParam, 1.0f);
                if (placement == 0) {
                    host.set(p.characterParam, 1.0f);
                    host.set(p.characterRoutingParam, 0.0f);
                    host.set(p.characterDriveParam, -24.0f);
                }
                host.setRate(48000.0f);
                Stream s(p, 48000.0f, 48000);
                if (bypassed)
                    p.setBypassed(true, 0);
                s.run(8, 256); // the first blocks may allocate
                const std::size_t settled = s.position;

                const std::vector<Change> changes = {{p.oversamplingParam, 5.0f}, {p.maximumLookaheadParam, 5.0f},
                    {p.oversamplingParam, 0.0f}, {p.maximumLookaheadParam, 0.0f}, {p.oversamplingParam, 3.0f},
                    {p.maximumLookaheadParam, 2.0f}, {p.oversamplingParam, 5.0f}, {p.oversamplingParam, 1.0f},
                    {p.maximumLookaheadParam, 4.0f}, {p.oversamplingParam, 0.0f}};
                for (const Change& c : changes) {
                    SCOPED_TRACE(testing::Message() << c.parameter.name() << " " << c.value);
                    c.parameter.setValue(c.value, GenericPluginProcessor::noEcho); // main thread
                    EXPECT_EQ(s.run(1, 256), 0u);
                    EXPECT_EQ(s.run(3, 64), 0u);
                    EXPECT_EQ(p.latency(), p.latencyFor(int(p.oversamplingParam.indexedValue()),
                                               int(p.maximumLookaheadParam.indexedValue())));
                    EXPECT_EQ(p.bypassProcessor()->delayLength(), p.latency());
                }

                // Finite, and never above what the programme itself reaches
                // (with room for the ringing of the converters' filters).
                const float peak = s.inputPeak();
                for (const auto& ch : s.out)
                    for (std::size_t i = settled; i < s.position; ++i) {
                        ASSERT_TRUE(std::isfinite(ch[i])) << i;
                        ASSERT_LE(std::fabs(ch[i]), peak * 1.1f) << i;
                    }
            }
}

} // namespace
