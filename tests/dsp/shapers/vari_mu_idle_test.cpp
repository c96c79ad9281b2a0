// The vari-mu cell counts as idle only once its envelope has died away, so
// that a graph resting on it changes nothing heard.
#include "dsp/shapers/vari_mu_compressor.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using testsupport::BlockRunner;

TEST(VariMuIdle, BusyWhileTheEnvelopeLivesIdleOnceItDiedAway)
{
    testsupport::MxcsrGuard guard;
    for (int blockSize : {1, 37, 256}) {
        const float fs = 48000.0f;
        const std::size_t loud = 4800, length = 4800 + std::size_t(fs) * 6;
        std::vector<float> x(length, 0.0f);
        for (std::size_t i = 0; i < loud; ++i)
            x[i] = 0.9f * float(std::sin(2.0 * M_PI * 220.0 * double(i) / fs));
        BlockRunner r(fs);
        VariMuCompressor c(&r.env);
        c.maxGainReduction.set(60.0f);
        c.releaseTime.setValue(0.3f, 0.0f);
        c.setInput(r.input(x));
        EXPECT_TRUE(c.isIdle());
        std::size_t firstIdle = 0;
        bool busyAfterSignal = false;
        r.run({&c}, length, blockSize, {}, [&](std::size_t pos, int count) {
            const bool idle = c.isIdle();
            if (pos < loud && pos + std::size_t(count) >= loud)
                busyAfterSignal = !idle;
            if (pos >= loud && idle && firstIdle == 0)
                firstIdle = pos + std::size_t(count);
            if (firstIdle != 0) {
                EXPECT_TRUE(idle) << pos; // it stays idle in silence
            }
            // Idle exactly when the envelope is below the tolerance.
            EXPECT_EQ(idle, !(std::fabs(c.envelope()) > 1e-13)) << pos;
        });
        EXPECT_TRUE(busyAfterSignal) << blockSize;
        EXPECT_GT(c.envelope(), -1e-13);
        // It died away within the silence, and not at once.
        EXPECT_GT(firstIdle, loud + 4800) << blockSize;
        EXPECT_NE(firstIdle, 0u) << blockSize;
        // A reset clears the envelope.
        r.env.resetProducers(wave::resetAll);
        EXPECT_TRUE(c.isIdle());
    }
}

} // namespace
