// The capacitor's idle test: its state within idleTolerance of where it
// starts.
#include "engine/blocks/capacitor.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using testsupport::BlockRunner;

// Frames after the input falls back to 0 until the capacitor is idle.
std::size_t framesToIdle(float tolerance, int blockSize)
{
    BlockRunner r(48000.0f);
    Capacitor c(&r.env, &sharedExpTable());
    c.attackTime.setValue(0.001f, 0.0f);
    c.releaseTime.setValue(0.1f, 0.0f);
    c.idleTolerance = tolerance;
    const std::size_t loud = 2400, length = 48000;
    std::vector<float> x(length, 0.0f);
    std::fill(x.begin(), x.begin() + std::ptrdiff_t(loud), 12.0f);
    c.setInput(r.input(x));
    std::size_t idleAt = 0;
    r.run({&c}, length, blockSize, {}, [&](std::size_t pos, int count) {
        const bool idle = c.isIdle();
        EXPECT_EQ(idle, std::fabs(float(c.state) - c.initialState) <= tolerance) << pos;
        if (pos >= loud && idle && idleAt == 0)
            idleAt = pos + std::size_t(count) - loud;
    });
    return idleAt;
}

TEST(CapacitorIdle, TolerancePerInstance)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(48000.0f);
    Capacitor c(&r.env, &sharedExpTable());
    EXPECT_EQ(c.idleTolerance, 1e-8f);
    for (int blockSize : {1, 37, 256}) {
        const std::size_t coarse = framesToIdle(1e-3f, blockSize);
        const std::size_t standard = framesToIdle(1e-7f, blockSize);
        // 0.1 s per tenfold fall: four more decades take about 0.4 s more.
        EXPECT_GT(coarse, 0u) << blockSize;
        EXPECT_GT(standard, coarse + 16000) << blockSize;
        EXPECT_LT(standard, coarse + 24000) << blockSize;
    }
}

} // namespace
