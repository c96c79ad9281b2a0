// An always-run decimator whose output nobody reads in a frame: at factor 1
// it only brings its input to the frame (a two-input static mixer then pulls
// its inputs without summing them), above it keeps the filter history. The
// frames that are read must give what a decimator read every frame gives.
#include "dsp/routing/mixer.h"
#include "dsp/routing/oversampling.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using wave::BasicBlock;
using wave::Environment;
using wave::SubEnvironment;

using Player = testsupport::SignalPlayer;

std::vector<float> tone(double frequency, float amplitude, std::size_t length)
{
    std::vector<float> s(length);
    for (std::size_t i = 0; i < length; ++i)
        s[i] = amplitude * float(std::sin(2.0 * M_PI * frequency * double(i) / 48000.0));
    return s;
}

// base: players -> [sub: interpolators -> a - b] -> always-run decimator
struct DeltaRig
{
    DeltaRig(int factor, const std::vector<float>* a, const std::vector<float>* b)
        : base(256, false), sub(&base), style(&base, &sub), playerA(&base, a), playerB(&base, b), upA(&sub, &style),
          upB(&sub, &style), mixer(&sub), down(&base, &style)
    {
        base.setSampleRate(48000.0f);
        sub.setFactor(factor);
        upA.setInput(&playerA);
        upB.setInput(&playerB);
        upA.setAlwaysRun(wave::runLast);
        upB.setAlwaysRun(wave::runLast);
        mixer.setInput(0, &upA, 1.0f);
        mixer.setInput(1, &upB, -1.0f);
        down.setInput(&mixer);
        down.setAlwaysRun(wave::runLast);
    }

    Environment base;
    SubEnvironment sub;
    sr::ConverterStyle style;
    Player playerA, playerB;
    sr::InterpolatorFilter upA, upB;
    StaticMixer mixer;
    sr::DecimatorFilter down;
};

TEST(UnreadDecimator, ReadFramesMatchADecimatorReadEveryFrame)
{
    testsupport::MxcsrGuard guard;
    const std::vector<float> a = tone(440.0, 0.5f, 20000), b = tone(1234.0, 0.25f, 20000);
    for (int factor : {1, 2, 4})
        for (int block : {1, 37, 256}) {
            DeltaRig subject(factor, &a, &b), twin(factor, &a, &b);
            const int frames = std::min(60, int(a.size()) / block - 1);
            for (int f = 0; f < frames; ++f) {
                // Read in runs, unread in between (as a delta nobody auditions).
                const bool read = (f / 5) % 3 == 0;
                subject.base.advanceFrame();
                twin.base.advanceFrame();
                const BasicBlock<float>* want = twin.down.pull(block);
                if (read) {
                    const BasicBlock<float>* got = subject.down.pull(block);
                    for (int i = 0; i < block; ++i) {
                        const float x = got->data()[got->isConstant() ? 0 : i];
                        const float y = want->data()[want->isConstant() ? 0 : i];
                        ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0)
                            << "x" << factor << " block " << block << " frame " << f << " sample " << i;
                    }
                }
                subject.base.processBlock(block, 0);
                twin.base.processBlock(block, 0);
                // Unread or not, the inputs ran in every frame.
                ASSERT_EQ(subject.playerA.calls, f + 1);
                ASSERT_EQ(subject.playerB.calls, f + 1);
                ASSERT_EQ(subject.playerA.lastFrame(), subject.base.frame());
            }
        }
}

TEST(UnreadDecimator, AtFactorOneTheMixerIsNotRenderedUnread)
{
    const std::vector<float> a = tone(440.0, 0.5f, 4096), b = tone(1234.0, 0.25f, 4096);
    DeltaRig rig(1, &a, &b);
    for (int f = 0; f < 4; ++f) {
        rig.base.advanceFrame();
        rig.base.processBlock(64, 0);
        // The inputs are current, the mixer is not: a later pull renders it.
        EXPECT_EQ(rig.upA.lastFrame(), rig.base.frame());
        EXPECT_EQ(rig.upB.lastFrame(), rig.base.frame());
        EXPECT_NE(rig.mixer.lastFrame(), rig.sub.frame());
        const BasicBlock<float>* d = rig.mixer.pull(64);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(d->data()[i], a[std::size_t(f * 64 + i)] - b[std::size_t(f * 64 + i)]) << f << " " << i;
    }
}

TEST(UnreadDecimator, StaticMixerPulledEarlierThisFrameStaysAsRendered)
{
    const std::vector<float> a = tone(440.0, 0.5f, 4096), b = tone(1234.0, 0.25f, 4096);
    DeltaRig rig(1, &a, &b);
    rig.base.advanceFrame();
    const BasicBlock<float>* first = rig.mixer.pull(32);
    const float sample = first->data()[5];
    rig.mixer.pullUnread(32);
    EXPECT_EQ(rig.mixer.pull(32), first);
    EXPECT_EQ(first->data()[5], sample);
    EXPECT_EQ(rig.playerA.calls, 1);
}

} // namespace
