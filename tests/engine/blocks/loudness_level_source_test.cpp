// A channel's loudness as the editor reads it: the channel's own momentary
// loudness, and as the held value the integrated loudness of all channels.
#include "engine/blocks/loudness_level_source.h"
#include "support/mxcsr_guard.h"

#include "core/channel_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Two steady sine tones run through channel filters into real loudness meters, and a
// LoudnessLevelSource is read against the values those tones must give. Meters is the object the
// source asks for its meters; it picks them by channel and kind and answers null for what it does
// not have. The meters take in sound while Meters::run advances the environment, so the first test
// runs before it reads. The second test reads without running, since it is about absent meters.
class Tone : public wave::Source
{
public:
    Tone(wave::Environment* environment, double amplitude) : wave::Source(environment), amplitude(amplitude) {}

    void produce(wave::Block* block, int count, int) override
    {
        // position runs on across blocks, so the sine has no phase jump at a block edge that would
        // disturb a steady reading.
        for (int i = 0; i < count; ++i)
            block->data()[i] =
                float(amplitude * std::sin(2.0 * 3.141592653589793 * 997.0 * double(position++) / env->sampleRate()));
        block->setConstant(false);
    }

    double amplitude;
    long position = 0;
};

class FixedMeter : public ILevelSource
{
public:
    Detection detection() override { return minimumType; }
    // Far from both -23 and -16.03, so a source that took its level from the output meter instead
    // of a loudness meter would fail the test.
    float level(Info) override { return -6.0f; }
    void resetPeak() override {}
    void resetClip() override {}
};

// Two channels at -20 and -14 dBFS; channel 0 has its own meter, and the
// overall meter measures both.
struct Meters : LoudnessLevelSource::Meters
{
    // The comma expression sets the sample rate before the first LoudnessMeter is built on the
    // environment.
    Meters()
        : env(256, true)
        , overall((env.setSampleRate(48000.0f), &env), LoudnessMeter::everything)
        , own(&env, LoudnessMeter::momentaryOnly)
    {
        const double amplitudes[2] = {0.1, 0.2};
        for (int c = 0; c < 2; ++c) {
            tones.push_back(std::make_unique<Tone>(&env, amplitudes[c]));
            filters.push_back(std::make_unique<LoudnessMeter::ChannelFilter>(&env));
            filters.back()->setInput(tones.back().get());
            overall.setChannelInput(c, 30 | (c == 0 ? chl::speakerLeft : chl::speakerRight), filters.back().get());
        }
        ownFilter = std::make_unique<LoudnessMeter::ChannelFilter>(&env);
        ownFilter->setInput(tones[0].get());
        own.setChannelInput(0, 30 | chl::speakerLeft, ownFilter.get());
        overall.decimals = -1;
        own.decimals = -1;
    }

    LoudnessMeter* overallLoudnessMeter(int k) override { return k == 1 ? &overall : nullptr; }
    LoudnessMeter* channelLoudnessMeter(int channel, int k) override
    {
        return channel == 0 && k == 1 ? &own : nullptr;
    }
    ILevelSource* channelOutputMeter(int channel) override { return channel == 0 ? &output : nullptr; }

    void run(double seconds)
    {
        // 3.5 s are 168000 samples: 656 blocks of 256 and a last one of 64.
        for (long n = std::lround(seconds * 48000.0); n > 0; n -= 256) {
            env.advanceFrame();
            env.processBlock(int(std::min<long>(n, 256)), 0);
        }
    }

    // Declared first, so it is built before and destroyed after the members that are given its
    // address.
    wave::Environment env;
    LoudnessMeter overall;
    LoudnessMeter own;
    std::vector<std::unique_ptr<Tone>> tones;
    std::vector<std::unique_ptr<LoudnessMeter::ChannelFilter>> filters;
    std::unique_ptr<LoudnessMeter::ChannelFilter> ownFilter;
    FixedMeter output;
};

TEST(LoudnessLevelSource, ReadsTheChannelAndTheOverallMeter)
{
    testsupport::MxcsrGuard guard;
    Meters m;
    m.run(3.5);
    LoudnessLevelSource source(&m, 1, 0);
    EXPECT_EQ(source.kind(), 1);
    EXPECT_EQ(source.channelIndex(), 0);

    // A 997 Hz tone at -20 dBFS reads -23 LUFS; with the second channel at
    // -14 dBFS the pair reads 10 log10(10^-2.3 + 10^-1.7) = -16.03 LUFS.
    EXPECT_NEAR(source.level(ILevelSource::currentLevel), -23.0f, 0.1f);
    EXPECT_NEAR(source.level(ILevelSource::maximumLevel), -23.0f, 0.1f);
    EXPECT_NEAR(source.level(ILevelSource::heldPeak), -16.03f, 0.1f);
    ILevelSource* momentary = m.own.source(LoudnessMeter::momentarySource);
    // Compared exactly: the source must hand on the meter's own value, not one worked out again.
    EXPECT_EQ(source.level(ILevelSource::currentLevel), momentary->level(ILevelSource::currentLevel));
    EXPECT_EQ(source.detection(), ILevelSource::minimumType); // as the channel's output meter

    // The resets must leave the integrated loudness alone; nothing runs in between that could
    // build it up again.
    source.resetPeak();
    source.resetClip();
    EXPECT_NEAR(source.level(ILevelSource::heldPeak), -16.03f, 0.1f);
}

TEST(LoudnessLevelSource, MissingMetersReadAsSilence)
{
    Meters m;
    // Three ways to lack a meter: kind 0 has none at all, channel 3 has no meter of its own, and
    // the last source has no Meters object.
    LoudnessLevelSource otherKind(&m, 0, 0), otherChannel(&m, 1, 3), none(nullptr, 1, 0);
    EXPECT_EQ(otherKind.level(ILevelSource::currentLevel), ILevelSource::silence);
    EXPECT_EQ(otherKind.level(ILevelSource::heldPeak), ILevelSource::silence);
    EXPECT_EQ(otherChannel.level(ILevelSource::currentLevel), ILevelSource::silence);
    EXPECT_EQ(otherChannel.detection(), ILevelSource::maximumType);
    EXPECT_EQ(none.level(ILevelSource::heldPeak), ILevelSource::silence);
    EXPECT_EQ(none.detection(), ILevelSource::maximumType);
}

} // namespace
