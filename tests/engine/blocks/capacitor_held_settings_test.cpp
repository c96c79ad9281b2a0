// Held settings of the attack/release smoother: a capacitor whose six
// settings all hold skips reading them until a setting changes. Its twin
// reads the same settings through connected sources, read every block;
// both must give the same bits, alone, shaped and as a linked pair, also
// when one of the subject's settings is read through another producer.
#include "engine/blocks/capacitor.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using wave::BasicBlock;
using wave::Environment;

const int blockSizes[] = {1, 37, 256};

class Wave : public wave::Source
{
public:
    Wave(Environment* e, float phase) : Source(e), phase(phase) {}

    void produce(BasicBlock<float>* block, int count, int) override
    {
        for (int i = 0; i < count; ++i, ++position) {
            // Steps and slow swings, so that both attack and release run.
            const double t = double(position) * 0.0021 + phase;
            const float level = float(std::sin(t) * 12.0 + std::sin(t * 7.3) * 3.0);
            block->data()[i] = (position / 97) % 3 == 0 ? level - 9.0f : level;
        }
        block->setConstant(false);
    }

    float phase;
    long position = 0;
};

// The six settings of a capacitor in declaration order.
FloatParameterBus* setting(Capacitor& c, int k)
{
    FloatParameterBus* buses[] = {&c.attackTime,  &c.attackLevelAmount,  &c.attackCurve,
                                  &c.releaseTime, &c.releaseLevelAmount, &c.releaseCurve};
    return buses[k];
}

// Settings with unbounded ranges, as the styles use them.
void setRanges(Capacitor& c, float top = 10.0f)
{
    c.attackTime.setSmoothedValueRange(0.0f, top);
    c.attackLevelAmount.setSmoothedValueRange(0.0f, 1.0f);
    c.attackCurve.setSmoothedValueRange(-1.0f, 1.0f);
    c.releaseTime.setSmoothedValueRange(0.0f, top);
    c.releaseLevelAmount.setSmoothedValueRange(0.0f, 1.0f);
    c.releaseCurve.setSmoothedValueRange(-1.0f, 1.0f);
}

// One event: before `frame`, set setting `index` to value over rampMs, or
// (index -2) reset the ramps, or (-3) narrow the time ranges to 0 .. value,
// or (-4) change the sample rate to value.
struct Event
{
    int frame;
    int index;
    float value;
    float rampMs;
};

const Event script[] = {
    {20, 0, 0.002f, -1.0f}, // automatic ramp after held blocks: counts as rendered
    {45, 3, 0.05f, -1.0f},
    {70, 5, 0.3f, 3.0f},  // a curve: the shaped run
    {90, 0, 0.01f, -1.0f}, // after the unread stretch below: no ramp
    {110, -2, 0.0f, 0.0f},
    {111, 4, 0.5f, -1.0f},
    {130, 4, 1.0f, 0.0f},
    {131, 5, 0.0f, 0.0f},
    {150, 3, 0.2f, 2.0f},
    {170, -3, 0.08f, 0.0f}, // the range clamps the held release time
    {190, 1, 0.7f, 1.0f},
    {200, -4, 44100.0f, 0.0f}, // sample rate: ramps restart, settings read again
    {203, 0, 0.004f, -1.0f},
    {215, 1, 1.0f, 0.0f},
};
constexpr int frames = 240;
constexpr int unreadFrom = 80, unreadTo = 86;

struct Rig
{
    // partial: the subject's release time is read through another producer
    // (as a modulated setting is), its other settings are its own.
    Rig(bool linked, bool partial)
    {
        env.setSampleRate(48000.0f);
        for (int side = 0; side < 2; ++side) {
            inputs[side] = std::make_unique<Wave>(&env, float(side) * 0.7f);
            subject[side] = std::make_unique<Capacitor>(&env, &sharedExpTable());
            twin[side] = std::make_unique<Capacitor>(&env, &sharedExpTable());
            subject[side]->setInput(inputs[side].get());
            twin[side]->setInput(inputs[side].get());
            setRanges(*subject[side]);
            setRanges(*twin[side]);
            for (int k = 0; k < 6; ++k) {
                const FloatParameter& own = setting(*subject[side], k)->parameter();
                auto source = std::make_unique<FloatParameterSource>(&env, own.target());
                source->parameter.setRange(own.minimum(), own.maximum(), own.span());
                setting(*twin[side], k)->connect(source.get());
                external[side][k] = std::move(source);
            }
            if (partial) {
                const FloatParameter& own = subject[side]->releaseTime.parameter();
                modulated[side] = std::make_unique<FloatParameterSource>(&env, own.target());
                modulated[side]->parameter.setRange(own.minimum(), own.maximum(), own.span());
                subject[side]->releaseTime.connect(modulated[side].get());
            }
        }
        if (linked) {
            subject[0]->partner = subject[1].get();
            subject[1]->partner = subject[0].get();
            twin[0]->partner = twin[1].get();
            twin[1]->partner = twin[0].get();
        }
        for (int side = 0; side < 2; ++side)
            set(side, 0, 0.001f + 0.002f * float(side), 0.0f);
        set(0, 3, 0.1f, 0.0f);
        set(1, 3, 0.1f, 0.0f);
    }

    void set(int side, int k, float v, float ms)
    {
        if (k == 3 && modulated[side])
            modulated[side]->setValue(v, ms);
        else
            setting(*subject[side], k)->setValue(v, ms);
        external[side][k]->setValue(v, ms);
    }

    // Runs the script; returns the frames whose subject settings went unread, -1 on a difference.
    int run(int count)
    {
        int skipped = 0;
        for (int f = 0; f < frames; ++f) {
            for (const Event& ev : script) {
                if (ev.frame != f)
                    continue;
                if (ev.index >= 0) {
                    for (int side = 0; side < 2; ++side)
                        set(side, ev.index, ev.value, ev.rampMs);
                } else if (ev.index == -2) {
                    env.resetProducers(wave::resetRamps);
                } else if (ev.index == -4) {
                    env.setSampleRate(ev.value);
                } else {
                    for (int side = 0; side < 2; ++side) {
                        setRanges(*subject[side], ev.value);
                        for (int k : {0, 3})
                            external[side][k]->parameter.setRange(0.0f, ev.value);
                        if (modulated[side])
                            modulated[side]->parameter.setRange(0.0f, ev.value);
                    }
                }
            }
            env.advanceFrame();
            if (f < unreadFrom || f >= unreadTo) {
                for (int side = 0; side < 2; ++side) {
                    const BasicBlock<float>* a = subject[side]->pull(count);
                    const BasicBlock<float>* b = twin[side]->pull(count);
                    for (int i = 0; i < count; ++i) {
                        const float x = a->data()[a->isConstant() ? 0 : i], y = b->data()[b->isConstant() ? 0 : i];
                        if (std::memcmp(&x, &y, sizeof x) != 0) {
                            ADD_FAILURE() << "frame " << f << " side " << side << " block " << count << " sample "
                                          << i << ": " << x << " vs " << y;
                            return -1;
                        }
                    }
                }
                skipped += subject[0]->attackTime.ownSource().lastFrame() != env.frame() ? 1 : 0;
            }
            env.processBlock(count, 0);
        }
        return skipped;
    }

    Environment env{256, true};
    std::unique_ptr<Wave> inputs[2];
    std::unique_ptr<Capacitor> subject[2], twin[2];
    std::unique_ptr<FloatParameterSource> external[2][6];
    std::unique_ptr<FloatParameterSource> modulated[2];
};

TEST(CapacitorHeldSettings, GiveTheBitsOfSettingsReadEveryBlock)
{
    testsupport::MxcsrGuard guard;
    for (bool partial : {false, true})
        for (bool linked : {false, true})
            for (int count : blockSizes) {
                Rig rig(linked, partial);
                const int skipped = rig.run(count);
                EXPECT_GT(skipped, 40) << "held settings were read every block (linked " << linked << ", partial "
                                       << partial << ", block " << count << ")";
            }
}

// A setting connected to another producer is read every block.
TEST(CapacitorHeldSettings, ConnectedSettingIsReadEveryBlock)
{
    Environment env(64, true);
    env.setSampleRate(48000.0f);
    Wave input(&env, 0.0f);
    FloatParameterSource time(&env, 0.01f);
    time.parameter.setRange(0.0f, 10.0f);
    Capacitor c(&env, &sharedExpTable());
    c.setInput(&input);
    c.releaseTime.connect(&time);
    for (int f = 0; f < 20; ++f) {
        env.advanceFrame();
        c.pull(32);
        EXPECT_EQ(time.lastFrame(), env.frame());
        env.processBlock(32, 0);
    }
}

} // namespace
