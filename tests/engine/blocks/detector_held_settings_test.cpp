// Held settings of the static gain computer: a detector whose settings hold
// skips reading them until a setting changes. Its twin reads the same
// settings through connected sources, read every block; both must give the
// same bits for every purpose, also when one of the subject's settings is
// read through another producer.
#include "engine/blocks/detector.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

using wave::BasicBlock;
using wave::Environment;

const int blockSizes[] = {1, 37, 256};

// A level in dB (or linear): swings, steps and held stretches.
class Level : public wave::Source
{
public:
    Level(Environment* e, bool linear) : Source(e), linear(linear) {}

    void produce(BasicBlock<float>* block, int count, int) override
    {
        for (int i = 0; i < count; ++i, ++position) {
            const double t = double(position) * 0.0017;
            double db = std::sin(t) * 25.0 - 20.0 + ((position / 61) % 4 == 0 ? 9.0 : 0.0);
            if ((position / 500) % 5 == 4)
                db = -30.0; // held
            block->data()[i] = float(linear ? std::pow(10.0, db / 20.0) : db);
        }
        block->setConstant(false);
    }

    bool linear;
    long position = 0;
};

FloatParameterBus* setting(Detector& d, int k)
{
    FloatParameterBus* buses[] = {&d.threshold, &d.ratio, &d.knee, &d.rangeKnee, &d.range, &d.hysteresis};
    return buses[k];
}

const float lows[6] = {-100.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
const float highs[6] = {20.0f, 20.0f, 40.0f, 40.0f, 180.0f, 20.0f};
const float starts[6] = {-24.0f, 4.0f, 6.0f, 0.0f, 40.0f, 3.0f};

// Before `frame`: set setting `index` to value over rampMs, or (index -2)
// reset the ramps, or (-3) narrow the range setting's range to 0 .. value,
// or (-4) change the sample rate to value.
struct Event
{
    int frame;
    int index;
    float value;
    float rampMs;
};

const Event script[] = {
    {20, 0, -30.0f, -1.0f}, // automatic ramp after held blocks
    {45, 1, 1.0f, 0.0f},    // ratio 1: the shortcut
    {60, 1, 3.0f, 2.0f},
    {75, 2, 12.0f, -1.0f},
    {90, 0, -18.0f, -1.0f}, // after the unread stretch below: no ramp
    {110, -2, 0.0f, 0.0f},
    {111, 3, 4.0f, -1.0f},
    {130, 5, 6.0f, 0.0f},
    {150, 4, 12.0f, 3.0f},
    {170, -3, 8.0f, 0.0f}, // the range clamps the held range
    {200, -4, 44100.0f, 0.0f},
    {203, 0, -40.0f, -1.0f},
    {215, 2, 0.0f, 0.0f},
};
constexpr int frames = 240;
constexpr int unreadFrom = 80, unreadTo = 86;

struct Rig
{
    Rig(int purpose, bool linear, bool partial)
    {
        env.setSampleRate(48000.0f);
        input = std::make_unique<Level>(&env, linear);
        for (Detector* d : {&subject, &twin}) {
            d->purpose = Detector::Purpose(purpose);
            d->domain = linear ? GainChangeDomain::linear : GainChangeDomain::decibels;
            d->setInput(input.get());
            for (int k = 0; k < 6; ++k) {
                setting(*d, k)->setSmoothedValueRange(lows[k], highs[k]);
                setting(*d, k)->setValue(starts[k], 0.0f);
            }
        }
        for (int k = 0; k < 6; ++k) {
            external[k] = std::make_unique<FloatParameterSource>(&env, starts[k]);
            external[k]->parameter.setRange(lows[k], highs[k]);
            setting(twin, k)->connect(external[k].get());
        }
        if (partial) {
            modulated = std::make_unique<FloatParameterSource>(&env, starts[1]);
            modulated->parameter.setRange(lows[1], highs[1]);
            subject.ratio.connect(modulated.get());
        }
    }

    void set(int k, float v, float ms)
    {
        if (k == 1 && modulated)
            modulated->setValue(v, ms);
        else
            setting(subject, k)->setValue(v, ms);
        external[k]->setValue(v, ms);
    }

    int run(int count)
    {
        int skipped = 0;
        for (int f = 0; f < frames; ++f) {
            for (const Event& ev : script) {
                if (ev.frame != f)
                    continue;
                if (ev.index >= 0) {
                    set(ev.index, ev.value, ev.rampMs);
                } else if (ev.index == -2) {
                    env.resetProducers(wave::resetRamps);
                } else if (ev.index == -4) {
                    env.setSampleRate(ev.value);
                } else {
                    subject.range.setSmoothedValueRange(0.0f, ev.value);
                    external[4]->parameter.setRange(0.0f, ev.value);
                }
            }
            env.advanceFrame();
            if (f < unreadFrom || f >= unreadTo) {
                const BasicBlock<float>* a = subject.pull(count);
                const BasicBlock<float>* b = twin.pull(count);
                for (int i = 0; i < count; ++i) {
                    const float x = a->data()[a->isConstant() ? 0 : i], y = b->data()[b->isConstant() ? 0 : i];
                    if (std::memcmp(&x, &y, sizeof x) != 0) {
                        ADD_FAILURE() << "frame " << f << " block " << count << " sample " << i << ": " << x << " vs "
                                      << y;
                        return -1;
                    }
                }
                skipped += subject.threshold.ownSource().lastFrame() != env.frame() ? 1 : 0;
            }
            env.processBlock(count, 0);
        }
        return skipped;
    }

    Environment env{256, true};
    std::unique_ptr<Level> input;
    Detector subject{&env}, twin{&env};
    std::unique_ptr<FloatParameterSource> external[6];
    std::unique_ptr<FloatParameterSource> modulated;
};

TEST(DetectorHeldSettings, GiveTheBitsOfSettingsReadEveryBlock)
{
    testsupport::MxcsrGuard guard;
    const struct
    {
        int purpose;
        bool linear;
    } cases[] = {{Detector::downward, false}, {Detector::downward, true}, {Detector::expander, true},
                 {Detector::expander, false}, {Detector::upward, false}};
    for (const auto& c : cases)
        for (bool partial : {false, true})
            for (int count : blockSizes) {
                Rig rig(c.purpose, c.linear, partial);
                const int skipped = rig.run(count);
                EXPECT_GT(skipped, 40) << "held settings were read every block (purpose " << c.purpose << ", linear "
                                       << c.linear << ", partial " << partial << ", block " << count << ")";
            }
}

// A setting connected to another producer is read every block.
TEST(DetectorHeldSettings, ConnectedSettingIsReadEveryBlock)
{
    Environment env(64, true);
    env.setSampleRate(48000.0f);
    Level input(&env, false);
    FloatParameterSource threshold(&env, -20.0f);
    threshold.parameter.setRange(-100.0f, 0.0f);
    Detector d(&env);
    d.ratio.setSmoothedValueRange(1.0f, 20.0f);
    d.ratio.setValue(4.0f, 0.0f);
    d.setInput(&input);
    d.threshold.connect(&threshold);
    for (int f = 0; f < 20; ++f) {
        env.advanceFrame();
        d.pull(32);
        EXPECT_EQ(threshold.lastFrame(), env.frame());
        env.processBlock(32, 0);
    }
}

} // namespace
