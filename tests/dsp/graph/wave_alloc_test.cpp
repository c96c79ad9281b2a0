// A built graph is pulled, stepped, reset and switched without allocating.
#include "dsp/graph/wave.h"
#include "support/alloc_hook.h"
#include "wave_test_nodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace wavetest;
using wave::BasicBlock;
using wave::Environment;
using wave::SubEnvironment;

TEST(WaveAlloc, PullingABuiltGraphAllocatesNothing)
{
    // The root is fixed at 256, so the factor of 4 set below leaves it blocks of 64 samples.
    Environment root(256, true);
    SubEnvironment sub(&root);
    sub.setFactor(4);

    wave::Input left(&root), right(&root);
    wave::MultiFilter::Channel ch0(&root, 0), ch1(&root, 1);
    SwapFilter swap(&root);
    ch0.setInput(&left);
    ch1.setInput(&right);
    ch0.setOwner(&swap);
    ch1.setOwner(&swap);

    HoldUpsampler up(&sub);
    GainFilter gain(&sub, 0.5f);
    PickDecimator down(&root, &sub);
    up.setInput(&ch0);
    gain.setInput(&up);
    down.setInput(&gain);

    SplitFilter split(&root);
    split.setInput(0, &down);
    split.setInput(1, &ch1);
    split.setInput(2, &ch1);
    wave::Forwarder out(&root);
    out.setInput(split.output(1));

    CountingSource meter(&root), feedback(&root), subMeter(&sub);
    meter.setAlwaysRun(wave::runLast);
    feedback.setAlwaysRun(wave::runFront);
    subMeter.setAlwaysRun(wave::runAfterFront);
    for (wave::Producer* p : {static_cast<wave::Producer*>(&gain), static_cast<wave::Producer*>(&meter),
                              static_cast<wave::Producer*>(&feedback)})
        p->registerForReset();
    root.setSampleRate(48000.0f);

    std::vector<float> l(256, 0.25f), r(256, -1.0f);
    float sum = 0.0f;

    // Construction, wiring, registration and the host vectors all come before this point, so that
    // the count covers the running graph alone.
    testsupport::AllocationCounter counter;
    for (int frame = 0; frame < 64; ++frame) {
        // 13 and 64 share no factor, so the 64 frames use each count from 1 to 64 once.
        const int count = 1 + (frame * 13) % root.blockSize();
        root.advanceFrame();
        left.setReadPointer(l.data(), count);
        right.setReadPointer(r.data(), count);
        sum += split.output(0)->pull(count)->data()[0];
        sum += out.pull(count)->data()[count - 1];
        sum += ch1.pull(count)->data()[0];
        root.processBlock(count, frame % 7 == 0 ? wave::skipGraph : 0);

        // Resets, list moves and flag changes run inside the counted stretch too. The meter stays
        // disabled until the next frame that takes the other branch.
        if (frame % 5 == 0) {
            root.resetProducers(frame % 4);
            meter.setEnabled(false);
            feedback.setEnabled(false);
            feedback.setEnabled(true);
            subMeter.setAlwaysRun(frame % 3);
            (void)root.isIdle();
            root.setStartupFlag(frame % 2 == 0);
        } else {
            meter.setEnabled(true);
        }
    }
    EXPECT_EQ(counter.count(), 0u);
    // The swap puts the right channel's -1 on ch0, and the oversampled gain of 0.5 makes it -0.5.
    // The left channel's 0.25 leaves on ch1 and the split's second output doubles it.
    EXPECT_FLOAT_EQ(split.outputValue(0), -0.5f); // swapped right channel, halved
    EXPECT_FLOAT_EQ(out.currentValue(), 0.5f);     // left channel doubled
    EXPECT_NE(sum, 0.0f);
}

} // namespace
