// Ports of a mid/side stereo processor: the pair sides feed the processor's
// inputs, the mid and side ports never do, and every port hands on the
// processor's own block.
#include "engine/blocks/mid_side_stereo_processor_channel.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using testsupport::BlockRunner;

// Each port is built from a processor, an input slot and an output number. A port with slot 0 or 1
// places its input forwarder in the processor while it lives; slot -1 leaves the inputs alone.
// Gains go in through the ports' inputs, the processor works on the pair, and each port gives out
// the block of its numbered processor output. The tests check this by comparing pointers as well
// as samples. Ports refer to the processor, so they are declared after it and go first.
TEST(MidSideStereoProcessorChannel, PairSidesRegisterAndMidSidePortsDoNot)
{
    wave::Environment env(256, false);
    MidSideStereoLinker linker(&env);
    MidSideStereoProcessor processor(&linker);
    {
        MidSideStereoProcessorChannel left(&processor, 0, 0), right(&processor, 1, 1);
        EXPECT_EQ(processor.input(0), left.inputForwarder());
        EXPECT_EQ(processor.input(1), right.inputForwarder());

        MidSideStereoProcessorChannel mid(&processor, -1, 2), side(&processor, -1, 3);
        // Checked again because a port with slot -1 must not displace the forwarders already in
        // place.
        EXPECT_EQ(processor.input(0), left.inputForwarder());
        EXPECT_EQ(processor.input(1), right.inputForwarder());
        EXPECT_EQ(mid.slot(), -1);
        EXPECT_EQ(side.outputNumber(), 3);
    }
    // Gone ports leave no input behind.
    EXPECT_EQ(processor.input(0), nullptr);
    EXPECT_EQ(processor.input(1), nullptr);
}

TEST(MidSideStereoProcessorChannel, HandsOnTheProcessorsBlocks)
{
    testsupport::MxcsrGuard guard;
    // One amount on each side of the branch below: at 0.2 the gains pass unchanged, at 1.0 the
    // pair sides read unity.
    for (float amount : {0.2f, 1.0f})
        for (int bs : {1, 7, 256}) {
            SCOPED_TRACE(testing::Message() << "link " << amount << ", block " << bs);
            BlockRunner r(48000.0f);
            MidSideStereoLinker linker(&r.env);
            linker.linkAmount.setValue(amount, 0.0f);
            MidSideStereoProcessor processor(&linker);
            std::vector<std::unique_ptr<MidSideStereoProcessorChannel>> ports;
            ports.push_back(std::make_unique<MidSideStereoProcessorChannel>(&processor, 0, 0));
            ports.push_back(std::make_unique<MidSideStereoProcessorChannel>(&processor, 1, 1));
            ports.push_back(std::make_unique<MidSideStereoProcessorChannel>(&processor, -1, 2));
            ports.push_back(std::make_unique<MidSideStereoProcessorChannel>(&processor, -1, 3));
            std::vector<float> a(700), b(700);
            for (std::size_t i = 0; i < a.size(); ++i) {
                // a moves between 0.5 and about 0.86, b between 0.66 and 0.9. Both stay below 1,
                // so a passed gain cannot be mistaken for the unity of full link, and the periods
                // 11 and 5 repeat together only after 55 samples.
                a[i] = 0.5f + 0.4f * float(i % 11) / 11.0f;
                b[i] = 0.9f - 0.3f * float(i % 5) / 5.0f;
            }
            ports[0]->setInput(r.input(a));
            ports[1]->setInput(r.input(b));
            ports[2]->setInput(ports[0]->input()); // the mid and side ports read a gain as well
            ports[3]->setInput(ports[1]->input());

            std::vector<wave::Producer*> outs;
            for (auto& p : ports)
                outs.push_back(p.get());
            // Ports take places 0 to 3 and the processor's outputs 4 to 7, which is why the
            // results are compared at k and k + 4.
            for (int k = 0; k < 4; ++k)
                outs.push_back(processor.output(k));
            std::size_t checked = 0;
            const auto y = r.run(outs, a.size(), bs, {}, [&](std::size_t, int) {
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(ports[std::size_t(k)]->output(), processor.output(k)->output()); // no copy
                // A failed ASSERT leaves only this lambda. The count shows that the pointer
                // comparison was reached at all.
                ++checked;
            });
            EXPECT_GT(checked, 0u);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(y[std::size_t(k)], y[std::size_t(k) + 4]);
            if (amount < 0.499f) {
                EXPECT_EQ(y[0], a); // below half link the pair's own gains pass
                EXPECT_EQ(y[1], b);
            } else {
                for (std::size_t i = 0; i < a.size(); ++i)
                    ASSERT_EQ(y[0][i], 1.0f); // fully linked: the compression moves to mid or side
            }
        }
}

TEST(MidSideStereoProcessorChannel, PullingAllocatesNothing)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(44100.0f);
    MidSideStereoLinker linker(&r.env);
    MidSideStereoProcessor processor(&linker);
    MidSideStereoProcessorChannel left(&processor, 0, 0), mid(&processor, -1, 2);
    left.setInput(r.input(testsupport::noise(5000, 1.0f, 3)));
    const std::vector<wave::Producer*> outs = {&left, &mid};
    // One large frame before counting starts, so that memory set up on the first pull is not held
    // against the small frames that follow.
    r.frame(outs, 0, 256);
    testsupport::AllocationCounter counter;
    for (std::size_t pos = 256; pos + 7 < 5000; pos += 7)
        r.frame(outs, pos, 7);
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
