// Held settings: a reader whose settings hold reads their last blocks without
// pulling them until a setting changes. A setting that was still ramping when
// the settings version moved holds too once its ramp has ended. The subject's
// values must stay those of a twin that reads the same settings, fed through
// connected sources, every block.
#include "dsp/graph/float_parameter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using wave::Block;
using wave::Environment;

constexpr int settingCount = 3;
const int blockSizes[] = {1, 37, 256};

// Reads three settings through HeldSettings, as the graph's readers do.
struct Reader
{
    explicit Reader(Environment* e) : env(e), a(e, 0.0f), b(e, 0.0f), c(e, 0.0f)
    {
        for (FloatParameterBus* bus : {&a, &b, &c})
            bus->setSmoothedValueRange(-100.0f, 100.0f);
    }

    void pull(int count, Block* (&out)[settingCount])
    {
        readEnd = env->samplePosition() + std::uint64_t(count);
        if (held.heldBlocks(*env, out))
            return;
        FloatParameterBus* const buses[settingCount] = {&a, &b, &c};
        held.pull(*env, buses, out, count, &readEnd);
    }

    FloatParameterBus& bus(int k) { return k == 0 ? a : k == 1 ? b : c; }

    Environment* env;
    FloatParameterBus a, b, c;
    HeldSettings<settingCount> held;
    std::uint64_t readEnd = 0;
};

// Before `frame`: setting `index` to value over rampMs; index -1 resets the ramps.
struct Event
{
    int frame;
    int index;
    float value;
    float rampMs;
};

struct Script
{
    const char* name;
    Event events[4];
    int eventCount;
    // The ramping setting that must be held again by `heldBy`.
    int watched;
    int heldBy;
};

const Script scripts[] = {
    // Setting 0 ramps over 30 ms; setting 1 jumps while it ramps.
    {"other setting moves during the ramp", {{10, 0, 40.0f, 30.0f}, {12, 1, -5.0f, 0.0f}}, 2, 0, 0},
    // Both ramp, ending at different times; a third setting jumps meanwhile.
    {"two ramps end apart", {{5, 0, 10.0f, 15.0f}, {6, 1, 20.0f, 45.0f}, {8, 2, 3.0f, 0.0f}}, 3, 1, 0},
    // A ramp set again before it ends.
    {"ramp set again", {{5, 2, 50.0f, 40.0f}, {9, 0, 1.0f, 0.0f}, {11, 2, -50.0f, 20.0f}}, 3, 2, 0},
    // Ramps reset while one runs: it jumps to its target.
    {"ramps reset", {{5, 0, 60.0f, 100.0f}, {7, 1, 7.0f, 0.0f}, {9, -1, 0.0f, 0.0f}}, 3, 0, 0},
};

constexpr double rate = 48000.0;

// The frame from which every setting lies past its last ramp, for a block size.
int settledFrame(const Script& s, int count)
{
    int last = 0;
    for (int e = 0; e < s.eventCount; ++e) {
        const Event& ev = s.events[e];
        const int rampFrames = int(double(ev.rampMs) * 0.001 * rate / double(count)) + 2;
        last = std::max(last, ev.frame + rampFrames);
    }
    return last;
}

TEST(HeldSettings, GiveTheValuesOfSettingsReadEveryBlock)
{
    for (const Script& s : scripts)
        for (int count : blockSizes) {
            Environment env(256, true);
            env.setSampleRate(float(rate));
            Reader subject(&env), twin(&env);
            std::unique_ptr<FloatParameterSource> external[settingCount];
            for (int k = 0; k < settingCount; ++k) {
                external[k] = std::make_unique<FloatParameterSource>(&env, 0.0f);
                external[k]->parameter.setRange(-100.0f, 100.0f);
                twin.bus(k).connect(external[k].get());
            }
            const int settled = settledFrame(s, count);
            int heldAfterSettling = 0, framesAfterSettling = 0;
            for (int f = 0; f < settled + 40; ++f) {
                for (int e = 0; e < s.eventCount; ++e) {
                    const Event& ev = s.events[e];
                    if (ev.frame != f)
                        continue;
                    if (ev.index < 0) {
                        env.resetProducers(wave::resetRamps);
                    } else {
                        subject.bus(ev.index).setValue(ev.value, ev.rampMs);
                        external[ev.index]->setValue(ev.value, ev.rampMs);
                    }
                }
                env.advanceFrame();
                Block* a[settingCount];
                Block* b[settingCount];
                subject.pull(count, a);
                twin.pull(count, b);
                for (int k = 0; k < settingCount; ++k)
                    for (int i = 0; i < count; ++i) {
                        const float x = a[k]->data()[a[k]->isConstant() ? 0 : i];
                        const float y = b[k]->data()[b[k]->isConstant() ? 0 : i];
                        ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0)
                            << s.name << ", block " << count << ", frame " << f << ", setting " << k << ", sample "
                            << i << ": " << x << " vs " << y;
                    }
                if (f >= settled) {
                    ++framesAfterSettling;
                    const bool unread = subject.bus(s.watched).ownSource().lastFrame() != env.frame();
                    heldAfterSettling += unread ? 1 : 0;
                }
                env.processBlock(count, 0);
            }
            // Once its ramp is over the setting is held, though nothing moved the version.
            EXPECT_EQ(heldAfterSettling, framesAfterSettling) << s.name << ", block " << count;
            EXPECT_TRUE(subject.held.allHeld(env)) << s.name << ", block " << count;
        }
}

// A setting with two readers holds for the first only; the second reads it
// every block, also after a ramp ended, and both keep its values.
TEST(HeldSettings, SecondReaderOfASettingReadsItEveryBlock)
{
    for (int count : blockSizes) {
        Environment env(256, true);
        env.setSampleRate(float(rate));
        FloatParameterBus shared(&env, 1.0f);
        shared.setSmoothedValueRange(-10.0f, 10.0f);
        HeldSettings<1> first, second;
        std::uint64_t firstEnd = 0, secondEnd = 0;
        FloatParameterBus* const buses[1] = {&shared};
        int after = 0, firstSkips = 0, secondReads = 0;
        const int rampEnd = 3 + int(10.0 * 0.001 * rate / count) + 2;
        for (int f = 0; f < rampEnd + 20; ++f) {
            if (f == 3)
                shared.setValue(5.0f, 10.0f);
            env.advanceFrame();
            Block* x[1];
            Block* y[1];
            firstEnd = env.samplePosition() + std::uint64_t(count);
            first.pull(env, buses, x, count, &firstEnd);
            const bool firstRead = shared.ownSource().lastFrame() == env.frame();
            secondEnd = env.samplePosition() + std::uint64_t(count);
            second.pull(env, buses, y, count, &secondEnd);
            const bool secondRead = shared.ownSource().lastFrame() == env.frame();
            if (f >= rampEnd) {
                const float want = shared.ownSource().parameter.currentValue();
                EXPECT_EQ(x[0]->data()[0], want);
                EXPECT_EQ(y[0]->data()[0], want);
                ++after;
                firstSkips += firstRead ? 0 : 1;
                secondReads += secondRead ? 1 : 0;
            }
            env.processBlock(count, 0);
        }
        EXPECT_TRUE(first.allHeld(env)) << count;
        EXPECT_FALSE(second.allHeld(env)) << count;
        EXPECT_EQ(firstSkips, after) << count;
        EXPECT_EQ(secondReads, after) << count;
    }
}

} // namespace
