// Mixers, routers and the volume filter: sums, operations, laws, crossfades
// and the hand-on shortcuts.
#include "dsp/routing/mixer.h"
#include "dsp/kernels/vector_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <functional>
#include <limits>
#include <vector>
#include <xmmintrin.h>

#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

namespace {

using wave::BasicBlock;
using wave::Environment;

const int blockSizes[] = {1, 37, 256};

// Writes f(sample position), or a constant; counts its produce calls.
class Signal : public wave::Source
{
public:
    Signal(Environment* e, std::function<float(long)> f) : Source(e), f(std::move(f)) {}
    Signal(Environment* e, float value) : Source(e), constant(true), value(value) {}

    void produce(BasicBlock<float>* block, int count, int) override
    {
        ++calls;
        if (constant) {
            block->fillConstant(value, count);
            return;
        }
        for (int i = 0; i < count; ++i)
            block->data()[i] = f(position + i);
        position += count;
        block->setConstant(false);
    }

    std::function<float(long)> f;
    bool constant = false;
    float value = 0.0f;
    long position = 0;
    int calls = 0;
};

float ramp(long i)
{
    return 0.01f * float(i % 200) - 1.0f;
}

float wobble(long i)
{
    return std::sin(0.05f * float(i));
}

// Input k of a two-input graph: wobble, with a broken sample (NaN, infinity,
// a huge value, a denormal, signed zeros) every 41, apart between inputs.
float brokenWobble(int k, long i)
{
    static const float broken[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   1e30f, -1e-40f, -0.0f, 0.0f};
    return (i + 5 * k) % 41 == 3 ? broken[std::size_t((i / 41 + k) % 6)] : wobble(i + 31 * k) * (0.5f + float(k));
}

// Pulls producer for count samples in a new frame, then ends the frame.
const BasicBlock<float>* frame(Environment& env, wave::Producer& p, int count)
{
    env.advanceFrame();
    const BasicBlock<float>* b = p.pull(count);
    env.processBlock(count, 0);
    return b;
}

std::vector<float> samples(const BasicBlock<float>* b, int count)
{
    std::vector<float> v(b->data(), b->data() + count);
    if (b->isConstant())
        std::fill(v.begin(), v.end(), b->data()[0]);
    return v;
}

struct Env
{
    explicit Env(float rate = 48000.0f) : env(256, true) { env.setSampleRate(rate); }
    // Lets ramps run: nothing ramps at the very start of an environment.
    void warmUp() { frame(env, dummy, 4); }

    Environment env;
    Signal dummy{&env, 0.0f};
};

// ---------------------------------------------------------------------------
// Mixer

TEST(Mixer, SingleUnityInputHandsItsBlockOn)
{
    Env e;
    Signal a(&e.env, ramp);
    Mixer mixer(&e.env, 1);
    mixer.input(0)->setSource(&a);
    EXPECT_TRUE(mixer.isFastPath());
    const BasicBlock<float>* out = frame(e.env, mixer, 64);
    EXPECT_EQ(out, a.output());
}

// An owner that mixes itself asks whether every connected gain is 1: held
// gains go unread, a gain away from 1 says no, and a mixer with more inputs
// than it keeps gains for still answers (without keeping any).
TEST(Mixer, ReadUnityGainsForAnOwner)
{
    for (int inputs : {2, 3, Mixer::maxFastInputs, Mixer::maxFastInputs + 3}) {
        SCOPED_TRACE(inputs);
        Env e;
        e.warmUp();
        Signal a(&e.env, ramp);
        Mixer mixer(&e.env, inputs);
        for (int k = 1; k < inputs; ++k)
            mixer.input(k)->setSource(&a);
        for (int count : blockSizes) {
            e.env.advanceFrame();
            EXPECT_TRUE(mixer.readUnityGains(count));
            e.env.processBlock(count, 0);
        }
        mixer.input(inputs - 1)->gain.setValue(0.5f, 0.0f);
        e.env.advanceFrame();
        EXPECT_FALSE(mixer.readUnityGains(16));
        e.env.processBlock(16, 0);
        // An unconnected input's gain does not count.
        mixer.input(inputs - 1)->gain.setValue(1.0f, 0.0f);
        mixer.input(0)->gain.setValue(0.25f, 0.0f);
        e.env.advanceFrame();
        EXPECT_TRUE(mixer.readUnityGains(16));
        e.env.processBlock(16, 0);
    }
}

TEST(Mixer, ZeroGainsPullNothing)
{
    Env e;
    Signal a(&e.env, ramp), b(&e.env, wobble);
    Mixer mixer(&e.env, 2);
    mixer.input(0)->setSource(&a);
    mixer.input(1)->setSource(&b);
    mixer.input(0)->gain.setValue(0.0f, 0.0f);
    mixer.input(1)->gain.setValue(0.0f, 0.0f);
    for (int count : blockSizes)
        EXPECT_EQ(frame(e.env, mixer, count), e.env.zeroBlock());
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 0);
}

// Held gains that leave one input at unity hand its block on every block of
// the settings version, pulling only that input; a new source or a gain
// change is taken at once. Either input may be the one handed on.
TEST(Mixer, HeldUnityInputIsHandedOnUntilTheWiringOrAGainChanges)
{
    for (int unity : {0, 1}) {
        SCOPED_TRACE(unity);
        Env e;
        e.warmUp();
        Signal a(&e.env, ramp), b(&e.env, wobble), c(&e.env, 0.5f);
        Mixer mixer(&e.env, 2);
        Signal& heard = unity == 0 ? a : b;
        Signal& silent = unity == 0 ? b : a;
        mixer.input(0)->setSource(&a);
        mixer.input(1)->setSource(&b);
        mixer.input(1 - unity)->gain.setValue(0.0f, 0.0f);
        for (int i = 0; i < 6; ++i)
            for (int count : blockSizes) {
                const BasicBlock<float>* out = frame(e.env, mixer, count);
                EXPECT_EQ(out, heard.output());
            }
        EXPECT_EQ(heard.calls, 6 * 3);
        EXPECT_EQ(silent.calls, 0);
        // Rewired at the same settings: the new source.
        mixer.input(unity)->setSource(&c);
        for (int count : blockSizes) {
            const BasicBlock<float>* out = frame(e.env, mixer, count);
            EXPECT_EQ(out, c.output());
        }
        EXPECT_EQ(heard.calls, 6 * 3);
        // The silent input's gain back to 1: both are summed.
        mixer.input(1 - unity)->gain.setValue(1.0f, 0.0f);
        const BasicBlock<float>* out = frame(e.env, mixer, 37);
        EXPECT_EQ(silent.calls, 1);
        EXPECT_NE(out, c.output());
        EXPECT_NE(out, silent.output());
    }
}

TEST(Mixer, AddSumsWithConstantAndRampedGains)
{
    testsupport::MxcsrGuard guard;
    for (int inputs : {2, 3, 4, 7, 16}) {
        for (int count : blockSizes) {
            SCOPED_TRACE(testing::Message() << inputs << " inputs, block " << count);
            Env e;
            e.warmUp();
            std::vector<std::unique_ptr<Signal>> sources;
            Mixer mixer(&e.env, inputs);
            for (int k = 0; k < inputs; ++k) {
                sources.push_back(std::make_unique<Signal>(&e.env, [k](long i) { return ramp(i + 17 * k); }));
                mixer.input(k)->setSource(sources.back().get());
                mixer.input(k)->gain.setValue(k < 2 ? 1.0f : 0.05f * float(k + 1), 0.0f);
            }
            // Input 2 (when present) ramps from 0.15 to 0.25 over 5 ms.
            if (inputs > 2)
                mixer.input(2)->gain.setValue(0.25f, 5.0f);
            long position = 0;
            for (int f = 0; f < 12; ++f) {
                const std::vector<float> out = samples(frame(e.env, mixer, count), count);
                for (int i = 0; i < count; ++i) {
                    double expected = 0.0;
                    for (int k = 0; k < inputs; ++k) {
                        double g = k < 2 ? 1.0 : 0.05 * (k + 1);
                        if (k == 2) {
                            const double t = std::min(double(position + i) / 240.0, 1.0);
                            g = 0.15 + (0.25 - 0.15) * t;
                        }
                        expected += g * ramp(position + i + 17 * k);
                    }
                    ASSERT_NEAR(out[std::size_t(i)], expected, 2e-5) << "sample " << position + i;
                }
                position += count;
            }
        }
    }
}

TEST(Mixer, ConstantInputsGiveAConstantBlock)
{
    Env e;
    Signal a(&e.env, 0.5f), b(&e.env, -0.25f);
    Mixer mixer(&e.env, 2);
    mixer.input(0)->setSource(&a);
    mixer.input(1)->setSource(&b);
    mixer.input(1)->gain.setValue(0.5f, 0.0f);
    const BasicBlock<float>* out = frame(e.env, mixer, 37);
    EXPECT_TRUE(out->isConstant());
    EXPECT_FLOAT_EQ(out->data()[0], 0.375f);
    EXPECT_FLOAT_EQ(out->data()[36], 0.375f);
}

TEST(Mixer, UnconnectedInputTurnsTheFastPathOff)
{
    Env e;
    Signal a(&e.env, 0.5f), b(&e.env, 0.25f), c(&e.env, 1.0f);
    Mixer mixer(&e.env, 3);
    mixer.input(0)->setSource(&a);
    mixer.input(1)->setSource(&b);
    mixer.input(2)->setSource(&c);
    EXPECT_TRUE(mixer.isFastPath());
    mixer.input(2)->setSource(nullptr);
    EXPECT_FALSE(mixer.isFastPath());
    const BasicBlock<float>* out = frame(e.env, mixer, 16);
    EXPECT_FALSE(out->isConstant());
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(out->data()[i], 0.75f);
    EXPECT_EQ(c.calls, 0);

    mixer.operation = Mixer::Max;
    EXPECT_FALSE(mixer.isFastPath());
    mixer.input(2)->setSource(&c);
    EXPECT_FALSE(mixer.isFastPath()); // only Add has the fast path
    mixer.operation = Mixer::Add;
    EXPECT_TRUE(mixer.isFastPath());
}

TEST(Mixer, NoConnectedInputGivesTheZeroBlock)
{
    Env e;
    Mixer mixer(&e.env, 3);
    mixer.operation = Mixer::Multiply;
    EXPECT_EQ(frame(e.env, mixer, 8), e.env.zeroBlock());
    Mixer empty(&e.env);
    EXPECT_EQ(frame(e.env, empty, 8), e.env.zeroBlock());
}

TEST(Mixer, Operations)
{
    struct Case
    {
        Mixer::Operation op;
        float x0, g0, x1, g1;
        float expected;
    } cases[] = {
        {Mixer::Add, 0.5f, 1.0f, -0.25f, 0.5f, 0.375f},
        {Mixer::Subtract, 0.5f, 1.0f, -0.25f, 0.5f, 0.625f},
        {Mixer::MaxAbs, -0.5f, 1.0f, 0.3f, 1.0f, 0.5f},
        {Mixer::MaxAbs, -0.5f, 0.5f, 0.3f, 1.0f, 0.3f},
        {Mixer::Multiply, 0.5f, 1.0f, -0.25f, 0.5f, -0.0625f},
        {Mixer::ClampedRatio, 2.0f, 1.0f, -4.0f, 1.0f, 0.5f},
        {Mixer::ClampedRatio, 2.0f, 1.0f, 0.0f, 1.0f, 0.0f},
        {Mixer::ClampedRatio, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f},
        {Mixer::Ratio, 2.0f, 1.0f, -4.0f, 1.0f, 0.5f},
        {Mixer::Ratio, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f},
        {Mixer::Ratio, 3.0f, 1.0f, 1.0f, 0.5f, 6.0f},
        {Mixer::HeldRatio, -3.0f, 1.0f, 2.0f, 0.5f, 3.0f},
        {Mixer::Max, -0.5f, 1.0f, -0.3f, 1.0f, -0.3f},
        {Mixer::Max, -0.5f, 1.0f, -0.3f, 2.0f, -0.5f},
        {Mixer::Min, -0.5f, 1.0f, 0.3f, 1.0f, -0.5f},
        {Mixer::Min, 0.5f, 0.5f, 0.3f, 1.0f, 0.25f},
    };
    for (const Case& c : cases) {
        for (int count : blockSizes) {
            SCOPED_TRACE(testing::Message() << "operation " << c.op << " block " << count);
            Env e;
            Signal a(&e.env, c.x0), b(&e.env, c.x1);
            Mixer mixer(&e.env, 2);
            mixer.extendGainRange();
            mixer.operation = c.op;
            mixer.input(0)->setSource(&a);
            mixer.input(1)->setSource(&b);
            mixer.input(0)->gain.setValue(c.g0, 0.0f);
            mixer.input(1)->gain.setValue(c.g1, 0.0f);
            const std::vector<float> out = samples(frame(e.env, mixer, count), count);
            for (float v : out)
                ASSERT_FLOAT_EQ(v, c.expected);
        }
    }
}

TEST(Mixer, HeldRatioKeepsTheLastQuotientAcrossBlocks)
{
    Env e;
    // Divisor: 2 for the first 10 samples, then 0.
    Signal num(&e.env, [](long i) { return 1.0f + float(i); });
    Signal den(&e.env, [](long i) { return i < 10 ? 2.0f : 0.0f; });
    Mixer mixer(&e.env, 2);
    mixer.operation = Mixer::HeldRatio;
    mixer.input(0)->setSource(&num);
    mixer.input(1)->setSource(&den);
    std::vector<float> out = samples(frame(e.env, mixer, 7), 7);
    const std::vector<float> more = samples(frame(e.env, mixer, 7), 7);
    out.insert(out.end(), more.begin(), more.end());
    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(out[std::size_t(i)], (1.0f + float(i)) / 2.0f);
    for (int i = 10; i < 14; ++i)
        EXPECT_FLOAT_EQ(out[std::size_t(i)], 5.0f); // the quotient of sample 9
}

TEST(Mixer, GainRanges)
{
    Env e;
    Mixer mixer(&e.env, 2);
    mixer.input(0)->gain.setValue(1.8f, 0.0f);
    EXPECT_FLOAT_EQ(mixer.input(0)->gain.parameter().target(), 1.0f);
    mixer.extendGainRange();
    EXPECT_FLOAT_EQ(mixer.input(0)->gain.parameter().maximum(), 2.0f);
    mixer.input(0)->gain.setValue(1.8f, 0.0f);
    EXPECT_FLOAT_EQ(mixer.input(0)->gain.parameter().target(), 1.8f);
    mixer.inputCount = 3; // new inputs take the wider range
    EXPECT_FLOAT_EQ(mixer.input(2)->gain.parameter().maximum(), 2.0f);
    EXPECT_FLOAT_EQ(mixer.input(2)->gain.parameter().target(), 1.0f);
    mixer.inputCount = 1;
    EXPECT_EQ(mixer.inputCount.get(), 1);
}

// ---------------------------------------------------------------------------
// StaticMixer

TEST(StaticMixer, SumsAndShortcuts)
{
    Env e;
    Signal a(&e.env, ramp), c(&e.env, 0.5f), d(&e.env, 0.25f);
    StaticMixer mixer(&e.env);
    EXPECT_EQ(frame(e.env, mixer, 8), e.env.zeroBlock());

    mixer.setInput(0, &a, 1.0f);
    {
        const BasicBlock<float>* handed = frame(e.env, mixer, 8);
        EXPECT_EQ(handed, a.output());
    }

    mixer.setInput(1, &c, 0.5f);
    for (int count : blockSizes) {
        const long start = a.position;
        const BasicBlock<float>* out = frame(e.env, mixer, count);
        EXPECT_FALSE(out->isConstant());
        for (int i = 0; i < count; ++i)
            ASSERT_FLOAT_EQ(out->data()[i], ramp(start + i) + 0.25f);
    }

    // Constant contributions: a constant block.
    mixer.setInput(0, &c, 2.0f);
    mixer.setInput(1, &d, 1.0f);
    const BasicBlock<float>* out = frame(e.env, mixer, 37);
    EXPECT_TRUE(out->isConstant());
    for (int i = 0; i < 37; ++i)
        ASSERT_FLOAT_EQ(out->data()[i], 1.25f);

    // A constant then a moving contribution: the early sum is spread first.
    mixer.setInput(0, &c, 2.0f);
    mixer.setInput(1, &a, 0.5f);
    const long start = a.position;
    out = frame(e.env, mixer, 37);
    EXPECT_FALSE(out->isConstant());
    for (int i = 0; i < 37; ++i)
        ASSERT_FLOAT_EQ(out->data()[i], 1.0f + 0.5f * ramp(start + i));

    // A zero gain still pulls its producer.
    const int before = d.calls;
    mixer.setInput(1, &d, 0.0f);
    out = frame(e.env, mixer, 8);
    EXPECT_EQ(d.calls, before + 1);
    EXPECT_FLOAT_EQ(out->data()[0], 1.0f);
}

// ---------------------------------------------------------------------------
// EffectMixer

TEST(EffectMixer, LawsAtTheirPoints)
{
    struct Case
    {
        EffectMixer::PanningLaw law;
        float m;
        float dryGain, wetGain;
    } cases[] = {
        {EffectMixer::UnityCentre, 0.0f, 1.0f, 1.0f},
        {EffectMixer::UnityCentre, 0.5f, 0.5f, 1.0f},
        {EffectMixer::UnityCentre, -0.5f, 1.0f, 0.5f},
        {EffectMixer::Linear, 0.0f, 0.5f, 0.5f},
        {EffectMixer::Linear, 0.5f, 0.25f, 0.75f},
        {EffectMixer::EqualPower, 0.0f, 0.70710677f, 0.70710677f},
        {EffectMixer::EqualPower, 0.5f, float(std::cos(0.375 * M_PI)), float(std::sin(0.375 * M_PI))},
    };
    for (const Case& c : cases) {
        for (int count : blockSizes) {
            SCOPED_TRACE(testing::Message() << "law " << c.law << " m " << c.m << " block " << count);
            Env e;
            Signal dry(&e.env, ramp), wet(&e.env, wobble);
            EffectMixer mixer(&e.env);
            mixer.setDryInput(&dry);
            mixer.setWetInput(&wet);
            mixer.panningLaw = c.law;
            mixer.mix.setValue(c.m, 0.0f);
            const BasicBlock<float>* out = frame(e.env, mixer, count);
            for (int i = 0; i < count; ++i)
                ASSERT_NEAR(out->data()[i], c.dryGain * ramp(i) + c.wetGain * wobble(i), 1e-6);
        }
    }
}

TEST(EffectMixer, EndPointsHandBlocksOn)
{
    for (auto law : {EffectMixer::UnityCentre, EffectMixer::Linear, EffectMixer::EqualPower}) {
        Env e;
        Signal dry(&e.env, ramp), wet(&e.env, wobble);
        EffectMixer mixer(&e.env);
        mixer.setDryInput(&dry);
        mixer.setWetInput(&wet);
        mixer.panningLaw = law;
        mixer.mix.setValue(-1.0f, 0.0f);
        {
            const BasicBlock<float>* handed = frame(e.env, mixer, 16);
            EXPECT_EQ(handed, dry.output());
        }
        EXPECT_EQ(wet.calls, 0);
        mixer.mix.setValue(1.0f, 0.0f);
        {
            const BasicBlock<float>* handed = frame(e.env, mixer, 16);
            EXPECT_EQ(handed, wet.output());
        }
        EXPECT_EQ(dry.calls, 1);
    }
}

TEST(EffectMixer, EqualPowerCentreScalesTheSum)
{
    Env e;
    Signal dry(&e.env, 0.5f), wet(&e.env, 0.25f);
    EffectMixer mixer(&e.env);
    mixer.setDryInput(&dry);
    mixer.setWetInput(&wet);
    mixer.panningLaw = EffectMixer::EqualPower;
    const BasicBlock<float>* out = frame(e.env, mixer, 8);
    EXPECT_TRUE(out->isConstant());
    EXPECT_FLOAT_EQ(out->data()[0], 0.70710677f * 0.75f);
}

TEST(EffectMixer, MovingMixFollowsTheLawPerSample)
{
    Env e;
    e.warmUp();
    Signal dry(&e.env, 1.0f), wet(&e.env, -1.0f);
    EffectMixer mixer(&e.env);
    mixer.setDryInput(&dry);
    mixer.setWetInput(&wet);
    mixer.panningLaw = EffectMixer::EqualPower;
    mixer.mix.setValue(-1.0f, 0.0f);
    frame(e.env, mixer, 4);
    mixer.mix.setValue(1.0f, 1.0f); // 48 samples
    const BasicBlock<float>* out = frame(e.env, mixer, 64);
    EXPECT_FALSE(out->isConstant());
    for (int i = 0; i < 48; ++i) {
        const double m = -1.0 + 2.0 * i / 48.0;
        const double w = std::sin((m + 1.0) * 0.25 * M_PI);
        ASSERT_NEAR(out->data()[i], std::sqrt(1.0 - w * w) - w, 1e-5) << i;
    }
    ASSERT_NEAR(out->data()[50], -1.0f, 1e-6);
}

// ---------------------------------------------------------------------------
// Router

TEST(Router, CrossfadeTakes960SamplesAt48kHzThenSettles)
{
    for (int count : blockSizes) {
        SCOPED_TRACE(count);
        Env e(48000.0f);
        e.warmUp();
        Signal a(&e.env, ramp), b(&e.env, 7.0f), c(&e.env, wobble);
        Router router(&e.env, 3);
        router.setInput(0, &a);
        router.setInput(1, &b);
        router.setInput(2, &c);
        {
            const BasicBlock<float>* handed = frame(e.env, router, count);
            EXPECT_EQ(handed, a.output());
        }
        EXPECT_EQ(router.settledProducer(), &a);

        router.selectedRoute = 2;
        EXPECT_EQ(router.settledProducer(), nullptr);
        long position = 0; // samples since the switch
        const long aStart = a.position, cStart = c.position;
        while (position < 960) {
            const BasicBlock<float>* out = frame(e.env, router, count);
            ASSERT_NE(out, c.output());
            for (int i = 0; i < count; ++i) {
                const long k = position + i;
                const double t = std::min(double(k) / 960.0, 1.0);
                const double expected = (1.0 - t) * ramp(aStart + k) + t * wobble(cStart + k);
                ASSERT_NEAR(out->data()[i], expected, 1e-5) << k;
            }
            position += count;
        }
        // The ramps have ended: route 2's block is handed on from now on.
        const BasicBlock<float>* settledOut = frame(e.env, router, count);
        EXPECT_EQ(settledOut, c.output());
        EXPECT_EQ(router.settledProducer(), &c);
        EXPECT_EQ(b.calls, 0);
        const int aCalls = a.calls;
        frame(e.env, router, count);
        EXPECT_EQ(a.calls, aCalls);
    }
}

TEST(Router, SwitchTimeSetsTheCrossfadeLength)
{
    Env e(44100.0f);
    e.warmUp();
    Signal a(&e.env, 1.0f), b(&e.env, 0.0f);
    Router router(&e.env, 2);
    router.setInput(0, &a);
    router.setInput(1, &b);
    router.switchTime = 10.0f;
    router.selectedRoute = 1;
    const BasicBlock<float>* out = frame(e.env, router, 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR(out->data()[i], i < 441 ? 1.0 - i / 441.0 : 0.0, 1e-5);
    frame(e.env, router, 256);
    {
        const BasicBlock<float>* handed = frame(e.env, router, 8);
        EXPECT_EQ(handed, b.output());
    }
}

TEST(Router, SelectionWithoutARouteGivesSilence)
{
    Env e;
    Signal a(&e.env, ramp);
    Router router(&e.env, 2);
    router.setInput(0, &a);
    router.switchTime = 0.0f;
    router.selectedRoute = 5;
    EXPECT_EQ(frame(e.env, router, 16), e.env.zeroBlock());
    EXPECT_EQ(router.settledProducer(), nullptr);
}

TEST(StaticRouter, HandsTheSelectedInputOn)
{
    Env e;
    Signal a(&e.env, ramp), b(&e.env, wobble);
    StaticRouter router(&e.env, 2);
    router.setInput(0, &a);
    router.setInput(1, &b);
    router.setSelectedIndex(1);
    {
        const BasicBlock<float>* handed = frame(e.env, router, 16);
        EXPECT_EQ(handed, b.output());
    }
    EXPECT_EQ(a.calls, 0);
    router.setSelectedIndex(7);
    EXPECT_EQ(frame(e.env, router, 16), e.env.zeroBlock());
}

// ---------------------------------------------------------------------------
// VolumeFilter

struct Mute : VolumeFilter::MuteTest
{
    bool isMuted() override { return muted; }
    bool muted = false;
};

TEST(VolumeFilter, GainsAndShortcuts)
{
    Env e;
    e.warmUp();
    Signal x(&e.env, ramp), g2(&e.env, wobble);
    VolumeFilter volume(&e.env);
    volume.setInput(&x);

    {

        const BasicBlock<float>* handed = frame(e.env, volume, 37);

        EXPECT_EQ(handed, x.output()); // constant unity

    }

    volume.gain.setValue(0.0f, 0.0f);
    EXPECT_EQ(frame(e.env, volume, 37), e.env.zeroBlock());

    volume.gain.setValue(0.5f, 0.0f);
    long start = x.position;
    const BasicBlock<float>* out = frame(e.env, volume, 37);
    for (int i = 0; i < 37; ++i)
        ASSERT_FLOAT_EQ(out->data()[i], 0.5f * ramp(start + i));

    volume.setSecondGain(&g2);
    start = x.position;
    long g2Start = g2.position;
    out = frame(e.env, volume, 37);
    for (int i = 0; i < 37; ++i)
        ASSERT_NEAR(out->data()[i], 0.5f * ramp(start + i) * wobble(g2Start + i), 1e-6);

    volume.gain.setValue(1.0f, 0.0f);
    start = x.position;
    g2Start = g2.position;
    out = frame(e.env, volume, 37);
    for (int i = 0; i < 37; ++i)
        ASSERT_NEAR(out->data()[i], ramp(start + i) * wobble(g2Start + i), 1e-6);

    // A ramped gain is applied sample by sample.
    volume.setSecondGain(nullptr);
    volume.gain.setValue(0.0f, 1.0f); // 48 samples
    start = x.position;
    out = frame(e.env, volume, 64);
    for (int i = 0; i < 48; ++i)
        ASSERT_NEAR(out->data()[i], (1.0 - i / 48.0) * ramp(start + i), 1e-5);
}

TEST(VolumeFilter, MuteTestSilencesWithoutPulling)
{
    Env e;
    Signal x(&e.env, ramp);
    VolumeFilter volume(&e.env);
    volume.setInput(&x);
    Mute mute;
    volume.setMuteTest(&mute);
    mute.muted = true;
    EXPECT_EQ(frame(e.env, volume, 16), e.env.zeroBlock());
    EXPECT_EQ(x.calls, 0);
    mute.muted = false;
    {
        const BasicBlock<float>* handed = frame(e.env, volume, 16);
        EXPECT_EQ(handed, x.output());
    }
}

TEST(VolumeFilter, ConstantInputAndGainGiveAConstantBlock)
{
    Env e;
    Signal x(&e.env, 0.8f);
    VolumeFilter volume(&e.env);
    volume.setInput(&x);
    volume.gain.setValue(0.25f, 0.0f);
    const BasicBlock<float>* out = frame(e.env, volume, 37);
    EXPECT_TRUE(out->isConstant());
    EXPECT_FLOAT_EQ(out->data()[36], 0.2f);
}

// Every block size gives each sample the bits of the float steps, whichever
// width the loop runs at: gains following a signal or set (jumps between
// blocks, unity among them), with and without a second gain, broken input
// samples.
TEST(VolumeFilter, EveryBlockSizeGivesTheBitsOfTheFloatSteps)
{
    const float broken[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e-40f, -0.0f};
    auto input = [&](long i) { return i % 41 == 5 ? broken[(i / 41) % 6] : wobble(i) * 1.5f; };
    auto moving = [](long i) { return 0.25f + 0.5f * ramp(i * 3); };
    const float settings[] = {0.5f, 1.0f, 0.8f, 1.0f, 0.3f};
    for (double rate : {44100.0, 96000.0}) {
        for (int blockSize : {1, 7, 37, 256}) {
            for (int mode : {0, 1, 2}) { // 0 gain follows a signal, 1 gain set, 2 both between blocks
                for (bool second : {false, true}) {
                    SCOPED_TRACE(testing::Message() << rate << " Hz, blocks of " << blockSize << ", mode " << mode
                                                    << (second ? ", second gain" : ""));
                    Env e(static_cast<float>(rate));
                    Signal x(&e.env, input), g(&e.env, moving), g2(&e.env, wobble);
                    VolumeFilter volume(&e.env);
                    volume.setInput(&x);
                    if (second)
                        volume.setSecondGain(&g2);
                    for (int f = 0; f < 1500 / blockSize + 2; ++f) {
                        const bool follows = mode == 0 || (mode == 2 && f % 3 == 0);
                        volume.gain.connect(follows ? &g : nullptr);
                        const float set = settings[std::size_t(f) % std::size(settings)];
                        if (!follows)
                            volume.gain.setValue(set, 0.0f);
                        const long start = x.position, gStart = g.position, g2Start = g2.position;
                        const BasicBlock<float>* out = frame(e.env, volume, blockSize);
                        for (int i = 0; i < blockSize; ++i) {
                            const float xi = input(start + i);
                            const float gi = follows ? moving(gStart + i) : set;
                            float want = xi;
                            if (second)
                                want = gi == 1.0f ? xi * wobble(g2Start + i) : xi * gi * wobble(g2Start + i);
                            else if (gi != 1.0f)
                                want = xi * gi;
                            const float got = out->isConstant() ? out->data()[0] : out->data()[i];
                            std::uint32_t a = 0, b = 0;
                            std::memcpy(&a, &got, sizeof a);
                            std::memcpy(&b, &want, sizeof b);
                            ASSERT_EQ(a, b) << "frame " << f << ", sample " << i << ": " << got << " vs " << want;
                        }
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Held gains: a reader that found its gains held skips reading them until a
// setting changes. Its twin reads the same settings through connected
// sources, which are read every block; both must give the same bits.

// One event of the script: before `frame`, set gain `index` (-1: none) to
// value over rampMs, or (index -2) reset the ramps, or (index -3) narrow the
// range to 0 .. value, or (index -4) change the sample rate to value. `pulled` false leaves the readers unread that frame.
struct GainEvent
{
    int frame;
    int index;
    float value;
    float rampMs;
};

const GainEvent gainScript[] = {
    {20, 0, 0.5f, -1.0f},  // automatic ramp after held blocks: counts as rendered
    {60, 1, 0.25f, -1.0f},
    {90, 0, 1.0f, -1.0f},  // after the unread stretch below: no ramp
    {110, -2, 0.0f, 0.0f}, // ramps reset
    {111, 1, 1.0f, -1.0f},
    {130, 0, 0.0f, 0.0f},  // zero: the source is not read
    {150, 0, 1.0f, 2.0f},
    {170, -3, 0.8f, 0.0f}, // range clamps the held unity
    {190, 0, 0.8f, 5.0f},
    {200, -4, 44100.0f, 0.0f}, // sample rate: ramps restart, gains read again
    {203, 0, 0.3f, -1.0f},
    {209, 1, 0.6f, 4.0f},
};
constexpr int gainFrames = 220;
constexpr int unreadFrom = 80, unreadTo = 86;

// Runs the script for readers with `gains` gain settings. set(k, v, ms)
// sets setting k of both readers, narrow(v) the ranges; pull() pulls both
// and returns their blocks; skipped() tells whether the subject's own
// settings went unread this frame; returns the frames in which they did.
template <class Pull, class Set, class Narrow, class Skipped>
int runGainScript(Environment& env, int count, Pull pull, Set set, Narrow narrow, Skipped skipped)
{
    int skippedFrames = 0;
    for (int f = 0; f < gainFrames; ++f) {
        for (const GainEvent& ev : gainScript) {
            if (ev.frame != f)
                continue;
            if (ev.index >= 0)
                set(ev.index, ev.value, ev.rampMs);
            else if (ev.index == -2)
                env.resetProducers(wave::resetRamps);
            else if (ev.index == -4)
                env.setSampleRate(ev.value);
            else
                narrow(ev.value);
        }
        env.advanceFrame();
        if (f < unreadFrom || f >= unreadTo) {
            const auto [subject, twin] = pull(count);
            const std::vector<float> a = samples(subject, count), b = samples(twin, count);
            if (std::memcmp(a.data(), b.data(), sizeof(float) * std::size_t(count)) != 0) {
                ADD_FAILURE() << "frame " << f << " block " << count << ": " << a[0] << " vs " << b[0];
                return -1;
            }
            skippedFrames += skipped() ? 1 : 0;
        }
        env.processBlock(count, 0);
    }
    return skippedFrames;
}

// Inputs 0 and 1 of subject and twin read a and b; the twin's gains are the
// external parameters, with the ranges of the subject's own.
void wireTwins(Mixer& subject, Mixer& twin, wave::Producer& a, wave::Producer& b,
               FloatParameterSource* const* external)
{
    for (int k = 0; k < 2; ++k) {
        subject.input(k)->setSource(k == 0 ? &a : &b);
        twin.input(k)->setSource(k == 0 ? &a : &b);
        const FloatParameter& own = subject.input(k)->gain.parameter();
        external[k]->parameter.setRange(own.minimum(), own.maximum(), own.span());
        twin.input(k)->gain.connect(external[k]);
    }
}

// The script for a mixer whose two input gains are its own against a twin
// whose gains are connected parameters set alike; `output` gives the
// subject's blocks (the mixer itself, or a node that reads it).
int runMixerGainScript(Environment& env, int count, Mixer& subject, wave::Producer& output, Mixer& twin,
                       FloatParameterSource* const* external)
{
    return runGainScript(
        env, count,
        [&](int n) { return std::pair<const BasicBlock<float>*, const BasicBlock<float>*>(output.pull(n), twin.pull(n)); },
        [&](int k, float v, float ms) {
            subject.input(k)->gain.setValue(v, ms);
            external[k]->setValue(v, ms);
        },
        [&](float top) {
            for (int k = 0; k < 2; ++k) {
                subject.input(k)->gain.setSmoothedValueRange(0.0f, top);
                external[k]->parameter.setRange(0.0f, top);
            }
        },
        [&] { return subject.input(0)->gain.ownSource().lastFrame() != env.frame(); });
}

// A mixer and its twin wired by wireTwins to a ramp and `second`, made once
// the environment has warmed up.
struct MixerTwins
{
    struct WarmEnv : Env
    {
        WarmEnv() { warmUp(); }
    };
    explicit MixerTwins(int inputs = 2, std::function<float(long)> second = wobble)
        : a(&e.env, ramp), b(&e.env, std::move(second)), subject(&e.env, inputs), twin(&e.env, inputs)
    {
        wireTwins(subject, twin, a, b, external);
    }
    WarmEnv e;
    Signal a, b;
    Mixer subject, twin;
    FloatParameterSource external0{&e.env, 1.0f}, external1{&e.env, 1.0f};
    FloatParameterSource* const external[2] = {&external0, &external1};
};

TEST(Mixer, HeldGainsGiveTheBitsOfGainsReadEveryBlock)
{
    for (int count : blockSizes) {
        MixerTwins t;
        const int skipped = runMixerGainScript(t.e.env, count, t.subject, t.subject, t.twin, t.external);
        EXPECT_GT(skipped, 15) << "held gains were read every block";
    }
}

// An owner that renders a held sum itself (readHeldGains in place of a pull)
// leaves the mixer's reads as its pulls would: later ramps and jumps give the
// twin's bits. Zero or unity gains take the mixer's shortcuts: there it pulls.
class HeldSumOwner : public wave::Source
{
public:
    HeldSumOwner(Environment* environment, Mixer& mixer, Producer& a, Producer& b)
        : wave::Source(environment), mixer(mixer), a(a), b(b)
    {
    }
    void produce(BasicBlock<float>* block, int count, int) override
    {
        float g[2];
        const auto plain = [](float v) { return std::fabs(v) > 1e-5f && std::fabs(v - 1.0f) > 1e-5f; };
        if (!mixer.readHeldGains(count, g, 2) || !plain(g[0]) || !plain(g[1])) {
            setOutput(mixer.pull(count));
            return;
        }
        const float* x = a.pull(count)->data();
        const float* y = b.pull(count)->data();
        for (int i = 0; i < count; ++i)
            block->data()[i] = 0.0f + (g[0] * x[i] + g[1] * y[i]);
        block->setConstant(false);
        ++rendered;
    }
    Mixer& mixer;
    Producer& a;
    Producer& b;
    int rendered = 0;
};

TEST(Mixer, HeldGainsReadByAnOwnerGiveTheBitsOfGainsReadEveryBlock)
{
    for (int count : blockSizes) {
        MixerTwins t;
        HeldSumOwner owner(&t.e.env, t.subject, t.a, t.b);
        const int skipped = runMixerGainScript(t.e.env, count, t.subject, owner, t.twin, t.external);
        EXPECT_GT(skipped, 15) << "held gains were read every block";
        EXPECT_GT(owner.rendered, 10) << "the owner never rendered the sum";
    }
}

// The other operations (and a sum with an unconnected input) hold their gains
// the same way; each against a twin whose gains are read every block.
TEST(Mixer, HeldGainsOfEveryOperationGiveTheBitsOfGainsReadEveryBlock)
{
    const Mixer::Operation operations[] = {Mixer::Add,          Mixer::Subtract, Mixer::MaxAbs,
                                           Mixer::Multiply,     Mixer::ClampedRatio, Mixer::Ratio,
                                           Mixer::HeldRatio,    Mixer::Max,      Mixer::Min};
    for (Mixer::Operation op : operations)
        for (int count : blockSizes) {
            // The second input is silent now and then, so HeldRatio carries its quotient.
            MixerTwins t(3, [](long i) { return (i / 50) % 3 == 0 ? 0.0f : wobble(i); });
            t.subject.operation = op;
            t.twin.operation = op;
            ASSERT_FALSE(t.subject.isFastPath()) << "input 2 stays unconnected";
            const int skipped = runMixerGainScript(t.e.env, count, t.subject, t.subject, t.twin, t.external);
            EXPECT_GT(skipped, 15) << "operation " << int(op) << " block " << count << ": held gains were read every block";
        }
}

// One sample of input 0 (x0 at gain g0) combined with input 1 by op, each
// step in the order the mixer takes; quotient: HeldRatio's carried value.
float mixedSample(Mixer::Operation op, float x0, float g0, float x1, float g1, float& quotient)
{
    const float a = g0 * x0, b = g1 * x1, magnitude = std::fabs(x0) * g0;
    switch (op) {
    case Mixer::Add:
        return a + b;
    case Mixer::Subtract:
        return a - b;
    case Mixer::MaxAbs:
        return std::max(std::fabs(x1) * g1, magnitude);
    case Mixer::Multiply:
        return a * b;
    case Mixer::ClampedRatio: {
        if (b == 0.0f || std::isnan(b))
            return 0.0f;
        const float q = magnitude / std::fabs(b);
        return q < 0.0f || std::isnan(q) ? 0.0f : std::min(q, 1.0f);
    }
    case Mixer::Ratio:
        return std::max(magnitude, 1e-9f) * (1.0f / std::max(std::fabs(b), 1e-9f));
    case Mixer::HeldRatio:
        if (std::fabs(b) > 1e-9f)
            quotient = magnitude / std::fabs(b);
        return quotient;
    case Mixer::Max:
        return std::max(b, a);
    case Mixer::Min:
        return std::min(a, b);
    }
    return std::numeric_limits<float>::quiet_NaN();
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Two runs' samples the same bits; the first that differs is reported.
::testing::AssertionResult sameSamples(const std::vector<float>& a, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i], b[i]))
            return ::testing::AssertionFailure() << "sample " << i << ": " << a[i] << " vs " << b[i];
    return ::testing::AssertionSuccess();
}

// Constant inputs (worked out once and spread) give the bits of the same
// values read as moving blocks, sample by sample, for every operation: all
// inputs constant, either one moving, gains held, ramping or jumping, values
// changing between blocks, zeros, infinities and NaNs among them.
TEST(Mixer, ConstantInputsGiveTheBitsOfTheSameValuesReadPerSample)
{
    const Mixer::Operation operations[] = {Mixer::Add,          Mixer::Subtract,     Mixer::MaxAbs,
                                           Mixer::Multiply,     Mixer::ClampedRatio, Mixer::Ratio,
                                           Mixer::HeldRatio,    Mixer::Max,          Mixer::Min};
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values of the two inputs from frame `from` on.
    struct Values
    {
        int from;
        float x0, x1;
    } const script[] = {{0, 0.5f, -0.25f}, {12, 0.0f, -3.0f}, {20, 2.0f, 0.0f}, {28, -inf, 1e-10f},
                        {34, nan, 0.75f}, {40, 1.5f, -0.0f}, {48, 0.3f, 4.0f}};
    for (Mixer::Operation op : operations)
        for (int count : blockSizes)
            for (int moving : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << "operation " << int(op) << " block " << count << " moving "
                                                << moving);
                Env e;
                e.warmUp();
                float v[2] = {script[0].x0, script[0].x1};
                float quotient = 1.0f; // HeldRatio's carried quotient, as a new mixer starts
                // The subject's inputs are constant blocks (but `moving`, which
                // moves for both); the twin reads the same values as moving blocks.
                Signal c0(&e.env, v[0]), c1(&e.env, v[1]);
                Signal m0(&e.env, [&](long) { return v[0]; }), m1(&e.env, [&](long) { return v[1]; });
                Signal w(&e.env, wobble);
                Mixer subject(&e.env, 3), twin(&e.env, 3); // input 2 unconnected: the general path
                for (Mixer* m : {&subject, &twin}) {
                    m->extendGainRange();
                    m->operation = op;
                }
                subject.input(0)->setSource(moving == 1 ? static_cast<wave::Producer*>(&w) : &c0);
                subject.input(1)->setSource(moving == 2 ? static_cast<wave::Producer*>(&w) : &c1);
                twin.input(0)->setSource(moving == 1 ? static_cast<wave::Producer*>(&w) : &m0);
                twin.input(1)->setSource(moving == 2 ? static_cast<wave::Producer*>(&w) : &m1);
                for (int f = 0; f < 60; ++f) {
                    for (const Values& s : script)
                        if (s.from == f) {
                            v[0] = c0.value = s.x0;
                            v[1] = c1.value = s.x1;
                        }
                    for (Mixer* m : {&subject, &twin}) {
                        if (f == 8)
                            m->input(0)->gain.setValue(0.5f, 2.0f); // ramps over blocks
                        if (f == 24)
                            m->input(1)->gain.setValue(-2.0f, -1.0f);
                        if (f == 44)
                            m->input(0)->gain.setValue(0.0f, 0.0f);
                        if (f == 52)
                            m->input(0)->gain.setValue(3.0f, 0.0f);
                    }
                    e.env.advanceFrame();
                    const std::vector<float> a = samples(subject.pull(count), count);
                    const std::vector<float> b = samples(twin.pull(count), count);
                    ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * std::size_t(count)), 0)
                        << "frame " << f << ": " << a[0] << " vs " << b[0];
                    // Until the first gain change both gains are 1: each sample
                    // is worked out here from the inputs' values.
                    for (int i = 0; f < 8 && i < count; ++i) {
                        const float w0 = wobble(long(f) * count + i);
                        const float x0 = moving == 1 ? w0 : v[0], x1 = moving == 2 ? w0 : v[1];
                        const float want = mixedSample(op, x0, 1.0f, x1, 1.0f, quotient);
                        ASSERT_TRUE(sameBits(a[std::size_t(i)], want))
                            << "frame " << f << " sample " << i << ": " << a[std::size_t(i)] << " vs " << want;
                    }
                    e.env.processBlock(count, 0);
                }
            }
}

// Sums of every input count on the fast path give each sample the bits of the
// float steps, whichever width the loops run at: inputs in groups of three
// (the first group written, later ones added), each gain following a signal
// or set (zero, unity, others; moving between blocks, held while nothing
// moves), broken input samples among them.
TEST(Mixer, FastSumsGiveTheBitsOfTheFloatStepsAtEveryBlockSize)
{
    testsupport::MxcsrGuard guard;
    const float broken[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e-40f, -0.0f};
    auto input = [&](int k, long i) {
        return (i + 7 * k) % 43 == 3 ? broken[std::size_t((i / 43 + k) % 6)] : wobble(i + 29 * k) * (1.0f + 0.1f * float(k));
    };
    auto moving = [](int k, long i) { return 1.0f + 0.9f * wobble(3 * i + 11 * k); };
    const float settings[] = {1.0f, 0.0f, 0.3f, 1.75f, 1.0f, 0.5f};
    for (float rate : {44100.0f, 96000.0f})
        for (int inputs : {1, 2, 3, 4, 5, 7})
            for (int count : {1, 7, 37, 256}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << inputs << " inputs, blocks of " << count);
                Env e(rate);
                e.warmUp();
                std::vector<std::unique_ptr<Signal>> xs, gs;
                Mixer mixer(&e.env, inputs);
                mixer.extendGainRange();
                for (int k = 0; k < inputs; ++k) {
                    xs.push_back(std::make_unique<Signal>(&e.env, [k, &input](long i) { return input(k, i); }));
                    gs.push_back(std::make_unique<Signal>(&e.env, [k, &moving](long i) { return moving(k, i); }));
                    mixer.input(k)->setSource(xs.back().get());
                }
                ASSERT_TRUE(mixer.isFastPath());
                const std::size_t n = std::size_t(inputs);
                std::vector<int> follows(n);
                std::vector<float> set(n);
                std::vector<long> xStart(n), gStart(n);
                for (int f = 0; f < 1200 / count + 12; ++f) {
                    // Settings move every third frame; between, gains may hold.
                    if (f % 3 == 0)
                        for (int k = 0; k < inputs; ++k) {
                            const int pick = (f / 3 + 2 * k) % 8;
                            follows[std::size_t(k)] = pick >= 6;
                            set[std::size_t(k)] = settings[std::size_t(pick % 6)];
                            mixer.input(k)->gain.connect(pick >= 6 ? gs[std::size_t(k)].get() : nullptr);
                            if (pick < 6)
                                mixer.input(k)->gain.setValue(set[std::size_t(k)], 0.0f);
                        }
                    for (int k = 0; k < inputs; ++k) {
                        xStart[std::size_t(k)] = xs[std::size_t(k)]->position;
                        gStart[std::size_t(k)] = gs[std::size_t(k)]->position;
                    }
                    const std::vector<float> out = samples(frame(e.env, mixer, count), count);
                    // Inputs at a constant zero gain take no part.
                    std::vector<int> used;
                    for (int k = 0; k < inputs; ++k)
                        if (follows[std::size_t(k)] != 0 || set[std::size_t(k)] != 0.0f)
                            used.push_back(k);
                    for (int i = 0; i < count; ++i) {
                        auto x = [&](int k) { return input(k, xStart[std::size_t(k)] + i); };
                        auto g = [&](int k) {
                            return follows[std::size_t(k)] != 0 ? moving(k, gStart[std::size_t(k)] + i)
                                                                 : set[std::size_t(k)];
                        };
                        float want = 0.0f;
                        if (used.size() == 1 && follows[std::size_t(used[0])] == 0 && set[std::size_t(used[0])] == 1.0f) {
                            want = x(used[0]); // handed on as it is
                        } else {
                            for (std::size_t first = 0; first < used.size(); first += 3) {
                                float s = g(used[first]) * x(used[first]);
                                for (std::size_t q = first + 1; q < std::min(first + 3, used.size()); ++q)
                                    s = s + g(used[q]) * x(used[q]);
                                want = (first > 0 ? want : 0.0f) + s;
                            }
                        }
                        ASSERT_TRUE(sameBits(out[std::size_t(i)], want))
                            << "frame " << f << ", sample " << i << ": " << out[std::size_t(i)] << " vs " << want;
                    }
                }
            }
}

// The general operations on moving inputs give each sample the same bits
// whichever width the loops run at (eight wide from 32 samples): every block
// size gives the bits of blocks of one, and those are the float steps'. Each
// gain held (unity or not) or following a signal, broken samples among the
// inputs, blocks that leave part groups, both control words (with denormals
// read as zero a unity gain passes a denormal on that a product would flush,
// so there the steps are not worked out here).
TEST(Mixer, GeneralOperationsGiveTheBitsOfTheFloatStepsAtEveryBlockSize)
{
    testsupport::MxcsrGuard guard;
    const unsigned plainControl = _mm_getcsr() & ~0x8040u;
    const Mixer::Operation operations[] = {Mixer::Add,          Mixer::Subtract,     Mixer::MaxAbs,
                                           Mixer::Multiply,     Mixer::ClampedRatio, Mixer::Ratio,
                                           Mixer::HeldRatio,    Mixer::Max,          Mixer::Min};
    const float broken[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e-40f, -0.0f, 0.0f, 3e-39f};
    auto input = [&](int k, long i) {
        return (i + 5 * k) % 29 == 3 ? broken[std::size_t((i / 29 + k) % 8)] : wobble(i + 31 * k) * (1.0f + 0.5f * float(k));
    };
    auto moving = [](int k, long i) { return 0.9f + 0.8f * wobble(3 * i + 13 * k); };
    // Gain forms: 0 unity, 1 held 0.3, 2 following a signal.
    const float held[] = {1.0f, 0.3f};
    constexpr int length = 600;
    for (unsigned control : {plainControl, plainControl | 0x8040u})
        for (Mixer::Operation op : operations)
            for (int forms = 0; forms < 9; ++forms) {
                const int form[2] = {forms % 3, forms / 3};
                std::vector<float> first;
                for (int count : {1, 7, 37, 64, 256}) {
                    SCOPED_TRACE(testing::Message() << "operation " << int(op) << " forms " << forms << " block "
                                                    << count << " control " << control);
                    _mm_setcsr(control);
                    Env e;
                    e.warmUp();
                    Signal x0(&e.env, [&](long i) { return input(0, i); });
                    Signal x1(&e.env, [&](long i) { return input(1, i); });
                    Signal g0(&e.env, [&](long i) { return moving(0, i); });
                    Signal g1(&e.env, [&](long i) { return moving(1, i); });
                    Mixer mixer(&e.env, 3); // input 2 unconnected: the general path
                    mixer.extendGainRange();
                    mixer.operation = op;
                    mixer.input(0)->setSource(&x0);
                    mixer.input(1)->setSource(&x1);
                    Signal* gains[2] = {&g0, &g1};
                    for (int k = 0; k < 2; ++k) {
                        if (form[k] == 2)
                            mixer.input(k)->gain.connect(gains[k]);
                        else
                            mixer.input(k)->gain.setValue(held[form[k]], 0.0f);
                    }
                    std::vector<float> out;
                    for (int done = 0; done < length; done += count) {
                        const int n = std::min(count, length - done);
                        const std::vector<float> y = samples(frame(e.env, mixer, n), n);
                        out.insert(out.end(), y.begin(), y.end());
                    }
                    if (first.empty()) {
                        first = out;
                        float quotient = 1.0f;
                        for (int i = 0; control == plainControl && i < length; ++i) {
                            auto g = [&](int k) { return form[k] == 2 ? moving(k, i) : held[form[k]]; };
                            const float want = mixedSample(op, input(0, i), g(0), input(1, i), g(1), quotient);
                            ASSERT_TRUE(sameBits(out[std::size_t(i)], want))
                                << "sample " << i << ": " << out[std::size_t(i)] << " vs " << want;
                        }
                    } else {
                        ASSERT_EQ(std::memcmp(out.data(), first.data(), sizeof(float) * first.size()), 0);
                    }
                }
            }
}

TEST(VolumeFilter, HeldGainsGiveTheBitsOfGainsReadEveryBlock)
{
    for (int count : blockSizes)
        for (bool second : {false, true}) {
            Env e;
            e.warmUp();
            Signal x(&e.env, ramp), g2(&e.env, wobble);
            VolumeFilter subject(&e.env), twin(&e.env);
            FloatParameterSource external(&e.env, 1.0f);
            subject.setInput(&x);
            twin.setInput(&x);
            const FloatParameter& own = subject.gain.parameter();
            external.parameter.setRange(own.minimum(), own.maximum(), own.span());
            twin.gain.connect(&external);
            if (second) {
                // A second gain: only a held zero goes unread.
                subject.setSecondGain(&g2);
                twin.setSecondGain(&g2);
            }
            const int skipped = runGainScript(
                e.env, count,
                [&](int n) { return std::pair<const BasicBlock<float>*, const BasicBlock<float>*>(subject.pull(n), twin.pull(n)); },
                [&](int k, float v, float ms) {
                    // Setting 1 stands for a second look at setting 0.
                    const float value = k == 0 ? v : (v < 0.5f ? 0.0f : 1.0f);
                    subject.gain.setValue(value, ms);
                    external.setValue(value, ms);
                },
                [&](float top) {
                    subject.gain.setSmoothedValueRange(0.0f, top);
                    external.parameter.setRange(0.0f, top);
                },
                [&] { return subject.gain.ownSource().lastFrame() != e.env.frame(); });
            // Without a second gain a held zero or unity goes unread, with one a held zero.
            EXPECT_GT(skipped, 15) << "held gains were read every block";
        }
}

// produce hands a held gain's block on itself; it must give what process
// gives for the same block, and read the gain again once a value is set.
TEST(VolumeFilter, HeldGainsHandOnThroughPullAsThroughProcess)
{
    for (float held : {1.0f, 0.0f}) {
        Env e;
        e.warmUp();
        Signal x(&e.env, ramp);
        VolumeFilter pulled(&e.env), called(&e.env);
        pulled.setInput(&x);
        called.setInput(&x);
        pulled.gain.setValue(held, 0.0f);
        called.gain.setValue(held, 0.0f);
        for (int f = 0; f < 6; ++f) {
            e.env.advanceFrame();
            BasicBlock<float>* in = x.pull(16);
            const BasicBlock<float>* viaPull = pulled.pull(16);
            called.process(in, called.block(), 16, wave::modePull);
            EXPECT_EQ(viaPull, called.output()) << "gain " << held << ", frame " << f;
            EXPECT_EQ(viaPull, held == 1.0f ? in : e.env.zeroBlock()) << "gain " << held << ", frame " << f;
            e.env.processBlock(16, 0);
        }
        pulled.gain.setValue(0.5f, 0.0f);
        e.env.advanceFrame();
        const long start = x.position;
        const BasicBlock<float>* out = pulled.pull(16);
        for (int i = 0; i < 16; ++i)
            ASSERT_FLOAT_EQ(out->data()[i], 0.5f * ramp(start + i)) << "gain " << held << ", sample " << i;
        e.env.processBlock(16, 0);
    }
}

// A held gain other than zero or unity scales the input by its value without
// reading the gain; its bits are those of a twin that reads the gain every
// block (a second gain of one keeps the twin from holding), through jumps,
// ramps, a reset and a constant input.
TEST(VolumeFilter, HeldScaleGivesTheBitsOfAGainReadEveryBlock)
{
    testsupport::MxcsrGuard guard;
    struct Step
    {
        float value;
        float rampMs; // 0: jump; below 0: a reset of the ramps before the frames
        int frames;
    };
    const Step steps[] = {{-1.0f, 0.0f, 6}, {0.5f, 0.0f, 5}, {0.25f, 2.0f, 8}, {0.25f, -1.0f, 4},
                          {1.0f, 0.0f, 3},  {2.5f, 0.0f, 4}, {0.0f, 0.0f, 3},  {-0.75f, 1.0f, 6}};
    for (int count : blockSizes)
        for (bool constantInput : {false, true}) {
            Env e;
            e.warmUp();
            Signal moving(&e.env, wobble), steady(&e.env, 0.3f), one(&e.env, 1.0f);
            Signal& x = constantInput ? steady : moving;
            VolumeFilter subject(&e.env), twin(&e.env);
            for (VolumeFilter* v : {&subject, &twin}) {
                v->setInput(&x);
                v->gain.setSmoothedValueRange(-4.0f, 4.0f);
            }
            twin.setSecondGain(&one);
            int unread = 0;
            for (const Step& step : steps) {
                if (step.rampMs < 0.0f) {
                    e.env.resetProducers(wave::resetRamps);
                } else {
                    subject.gain.setValue(step.value, step.rampMs);
                    twin.gain.setValue(step.value, step.rampMs);
                }
                for (int f = 0; f < step.frames; ++f) {
                    e.env.advanceFrame();
                    const std::vector<float> a = samples(subject.pull(count), count);
                    const std::vector<float> b = samples(twin.pull(count), count);
                    ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * a.size()), 0)
                        << "block " << count << ", gain " << step.value << ", frame " << f;
                    unread += subject.gain.ownSource().lastFrame() != e.env.frame() ? 1 : 0;
                    e.env.processBlock(count, 0);
                }
            }
            EXPECT_GT(unread, 15) << "block " << count << ": held gains were read every block";
        }
}

// produce scales by a held gain itself; it must give what process gives.
TEST(VolumeFilter, HeldScaleThroughPullAsThroughProcess)
{
    testsupport::MxcsrGuard guard;
    for (int count : blockSizes)
        for (float held : {-1.0f, 0.5f}) {
            Env e;
            e.warmUp();
            Signal x(&e.env, ramp);
            VolumeFilter pulled(&e.env), called(&e.env);
            for (VolumeFilter* v : {&pulled, &called}) {
                v->setInput(&x);
                v->gain.setSmoothedValueRange(-1.0f, 1.0f);
                v->gain.setValue(held, 0.0f);
            }
            for (int f = 0; f < 5; ++f) {
                e.env.advanceFrame();
                const long start = x.position;
                BasicBlock<float>* in = x.pull(count);
                const std::vector<float> viaPull = samples(pulled.pull(count), count);
                called.process(in, called.block(), count, wave::modePull);
                const std::vector<float> viaProcess = samples(called.block(), count);
                for (int i = 0; i < count; ++i) {
                    const float want = ramp(start + i) * held;
                    ASSERT_EQ(std::memcmp(&viaPull[std::size_t(i)], &want, sizeof want), 0)
                        << "gain " << held << ", frame " << f << ", sample " << i;
                    ASSERT_EQ(std::memcmp(&viaProcess[std::size_t(i)], &want, sizeof want), 0)
                        << "gain " << held << ", frame " << f << ", sample " << i;
                }
                e.env.processBlock(count, 0);
            }
        }
}

// While the bus reads another producer its own parameter is not rendered, so
// a value set then jumps, as for a parameter never read; a reader that held
// the gain before must not make those blocks count as rendered.
TEST(VolumeFilter, ValueSetWhileConnectedElsewhereJumpsAfterAHeldStretch)
{
    for (int count : blockSizes) {
        Env e;
        e.warmUp();
        Signal x(&e.env, ramp);
        VolumeFilter subject(&e.env);
        FloatParameterSource external(&e.env, 1.0f);
        subject.setInput(&x);
        auto frame = [&] {
            e.env.advanceFrame();
            subject.pull(count);
            e.env.processBlock(count, 0);
        };
        for (int f = 0; f < 8; ++f)
            frame(); // held unity: the gain goes unread
        subject.gain.connect(&external);
        for (int f = 0; f < 3; ++f)
            frame();
        subject.gain.setValue(0.5f, -1.0f);
        EXPECT_FALSE(subject.gain.parameter().isRamping()) << "block " << count;
        subject.gain.connect(nullptr);
        e.env.advanceFrame();
        const std::vector<float> out = samples(subject.pull(count), count);
        const std::vector<float> in = samples(x.pull(count), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(out[i], in[i] * 0.5f) << "block " << count << " sample " << i;
        e.env.processBlock(count, 0);
    }
}

// ---------------------------------------------------------------------------

TEST(MixerGraph, PullingABuiltGraphAllocatesNothing)
{
    testsupport::MxcsrGuard guard;
    Env e;
    e.warmUp();
    Signal a(&e.env, ramp), b(&e.env, wobble), k(&e.env, 0.5f);
    Mixer sum(&e.env, 3);
    sum.input(0)->setSource(&a);
    sum.input(1)->setSource(&b);
    sum.input(2)->setSource(&k);
    Mixer peak(&e.env, 2);
    peak.operation = Mixer::MaxAbs;
    peak.input(0)->setSource(&sum);
    peak.input(1)->setSource(&b);
    StaticMixer pair(&e.env);
    pair.setInput(0, &peak, 0.5f);
    pair.setInput(1, &k, 1.0f);
    EffectMixer fx(&e.env);
    fx.setDryInput(&a);
    fx.setWetInput(&pair);
    fx.panningLaw = EffectMixer::EqualPower;
    Router router(&e.env, 2);
    router.setInput(0, &fx);
    router.setInput(1, &sum);
    VolumeFilter volume(&e.env);
    volume.setInput(&router);
    volume.gain.setValue(0.7f, 0.0f);
    frame(e.env, volume, 256);

    float total = 0.0f;
    testsupport::AllocationCounter counter;
    for (int f = 0; f < 60; ++f) {
        const int count = 1 + (f * 41) % 256;
        if (f == 10)
            router.selectedRoute = 1;
        if (f == 20)
            fx.mix.setValue(0.5f, 5.0f);
        if (f == 30)
            sum.input(1)->gain.setValue(0.2f, 3.0f);
        total += frame(e.env, volume, count)->data()[0];
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_TRUE(std::isfinite(total));
}

} // namespace

// A gain set while its input was unconnected for a while jumps (nothing ramps
// across a gap in rendering), whether the mixer held its gains before or not.
TEST(Mixer, GainOfAnInputUnconnectedMeanwhileJumps)
{
    for (int op : {int(Mixer::Add), int(Mixer::MaxAbs)}) {
        Env e;
        e.warmUp();
        Signal a(&e.env, wobble), b(&e.env, 1.0f);
        Mixer m(&e.env, 3);
        m.operation = Mixer::Operation(op);
        m.input(0)->setSource(&a);
        m.input(1)->setSource(&b);
        if (op == Mixer::Add)
            m.input(2)->setSource(&a);
        m.input(0)->gain.setValue(0.0f, 0.0f);
        if (op == Mixer::Add)
            m.input(2)->gain.setValue(0.0f, 0.0f);
        for (int i = 0; i < 20; ++i)
            frame(e.env, m, 64); // held now
        m.input(1)->setSource(nullptr);
        for (int i = 0; i < 20; ++i)
            frame(e.env, m, 64);
        m.input(1)->gain.setValue(0.5f, -1.0f);
        m.input(1)->setSource(&b);
        std::vector<float> v = samples(frame(e.env, m, 64), 64);
        EXPECT_EQ(v[0], 0.5f) << "op " << op << " fast " << m.isFastPath();
        EXPECT_EQ(v[63], 0.5f) << "op " << op;
    }
}

namespace {

// Something that mutes nothing: a test to install.
class NeverMuted : public VolumeFilter::MuteTest
{
public:
    bool isMuted() override { return false; }
};

} // namespace

// A reader's wiring check holds over frames and pulls, and stops holding at
// every change it could miss: inputs set, nodes enabled, a mixer's sources,
// count or operation, a volume filter's second gain or mute test, a bus
// connected elsewhere or a value set.
TEST(WiringCheck, HoldsUntilTheWiringOrASettingMoves)
{
    struct Graph
    {
        Environment env{256, true};
        Signal a{&env, 0.5f};
        Signal b{&env, [](long i) { return float(i % 7) * 0.25f; }};
        Mixer mixer{&env, 2};
        VolumeFilter volume{&env};
        wave::MultiForwarder pair{&env, 2};
        NeverMuted never;
        Graph()
        {
            mixer.input(0)->setSource(&a);
            mixer.input(1)->setSource(&b);
            volume.setInput(&mixer);
            pair.setInput(0, &volume);
            pair.setInput(1, &b);
        }
    };
    const std::pair<const char*, std::function<void(Graph&)>> changes[] = {
        {"filter input", [](Graph& g) { g.volume.setInput(&g.a); }},
        {"filter input cleared", [](Graph& g) { g.volume.setInput(nullptr); }},
        {"multi-filter input", [](Graph& g) { g.pair.setInput(1, &g.a); }},
        {"node disabled", [](Graph& g) { g.mixer.setEnabled(false); }},
        {"mixer source", [](Graph& g) { g.mixer.input(1)->setSource(&g.a); }},
        {"mixer source cleared", [](Graph& g) { g.mixer.input(0)->setSource(nullptr); }},
        {"mixer operation", [](Graph& g) { g.mixer.operation = Mixer::Multiply; }},
        {"mixer input count", [](Graph& g) { g.mixer.inputCount = 3; }},
        {"second gain", [](Graph& g) { g.volume.setSecondGain(&g.b); }},
        {"mute test", [](Graph& g) { g.volume.setMuteTest(&g.never); }},
        {"gain bus connected", [](Graph& g) { g.volume.gain.connect(&g.b); }},
        {"gain value set", [](Graph& g) { g.volume.gain.setValue(0.5f, -1.0f); }},
    };
    for (const auto& [name, change] : changes)
        for (int block : blockSizes) {
            SCOPED_TRACE(testing::Message() << name << ", block " << block);
            Graph g;
            wave::WiringCheck check;
            EXPECT_FALSE(check.holds(g.env));
            EXPECT_FALSE(check.note(g.env, false));
            EXPECT_FALSE(check.holds(g.env));
            EXPECT_TRUE(check.note(g.env, true));
            for (int frame = 0; frame < 3; ++frame) {
                g.env.advanceFrame();
                g.pair.output(0)->pull(block);
                g.pair.output(1)->pull(block);
                g.env.processBlock(block, 0);
                EXPECT_TRUE(check.holds(g.env));
            }
            change(g);
            EXPECT_FALSE(check.holds(g.env));
            check.note(g.env, true);
            g.env.advanceFrame();
            g.pair.output(0)->pull(block);
            g.env.processBlock(block, 0);
            EXPECT_TRUE(check.holds(g.env));
        }
}

// A sum whose first gain is another sum (a wandering share plus a setting)
// gives the same bits, in its block and the gain mixer's, made in one pass
// as made node by node: every block size, both control words, the wander
// or the setting's block constant for a stretch, settings moving (the first
// block after is read apart), a silenced second input.
TEST(Mixer, FusedGainMixerGivesTheBitsOfTheMixersApart)
{
    testsupport::MxcsrGuard guard;
    const unsigned plainControl = _mm_getcsr() & ~0x8040u;
    const auto input = brokenWobble;
    struct Graph
    {
        explicit Graph(Environment* e, const std::function<float(int, long)>& f)
            : wander(e, [f](long i) { return 0.5f + 0.5f * f(2, i); }), setting(e, [](long i) { return 0.09f + 0.001f * wobble(i); }),
              x0(e, [f](long i) { return f(0, i); }), x1(e, [f](long i) { return f(1, i); }), gainMixer(e, 2),
              mixer(e, 2)
        {
            gainMixer.input(0)->setSource(&wander);
            gainMixer.input(1)->setSource(&setting);
            mixer.input(0)->setSource(&x0);
            mixer.input(1)->setSource(&x1);
            mixer.input(0)->gain.connect(&gainMixer);
            gainMixer.extendGainRange();
            mixer.extendGainRange();
        }
        Signal wander, setting, x0, x1;
        Mixer gainMixer, mixer;
    };
    const float gainSettings[][3] = {
        {0.1f, 1.0f, 0.91f}, {0.015f, 1.0f, 0.979f}, {1.0f, 1.0f, 0.5f}, {0.0f, 1.0f, 0.5f}, {0.3f, 1.0f, 0.0f},
    };
    for (unsigned control : {plainControl, plainControl | 0x8040u})
        for (int count : {1, 7, 37, 64, 256}) {
            SCOPED_TRACE(testing::Message() << "control " << control << ", blocks of " << count);
            _mm_setcsr(control);
            Env e;
            e.warmUp();
            Graph fused(&e.env, input);
            Graph apart(&e.env, input);
            fused.mixer.fuseGainMixer(&fused.gainMixer);
            for (int f = 0; f < 2400 / count + 20; ++f) {
                if (f % 9 == 0) {
                    const float* s = gainSettings[std::size_t((f / 9) % 5)];
                    for (Graph* g : {&fused, &apart}) {
                        g->gainMixer.input(0)->gain.setValue(s[0], 0.0f);
                        g->gainMixer.input(1)->gain.setValue(s[1], 0.0f);
                        g->mixer.input(1)->gain.setValue(s[2], 0.0f);
                    }
                }
                for (Graph* g : {&fused, &apart}) {
                    g->wander.constant = f % 7 == 5;
                    g->wander.value = 0.25f;
                    g->setting.constant = f % 11 != 4;
                    g->setting.value = 0.09f;
                }
                e.env.advanceFrame();
                const std::vector<float> a = samples(fused.mixer.pull(count), count);
                const std::vector<float> b = samples(apart.mixer.pull(count), count);
                const std::vector<float> ga = samples(fused.gainMixer.pull(count), count);
                const std::vector<float> gb = samples(apart.gainMixer.pull(count), count);
                e.env.processBlock(count, 0);
                ASSERT_TRUE(sameSamples(a, b)) << "frame " << f;
                ASSERT_TRUE(sameSamples(ga, gb)) << "frame " << f;
            }
            EXPECT_GT(fused.mixer.fusedRuns, std::uint32_t(2400 / count / 4));
            EXPECT_EQ(apart.mixer.fusedRuns, 0u);
        }
}

namespace {

// Clamps its input to [minimum, max (minimum, maximum)], a NaN to the
// minimum: the range-limiting filter a fused clamp stands for.
class ClampFilter : public wave::Filter
{
public:
    explicit ClampFilter(Environment* e) : Filter(e) {}
    void process(BasicBlock<float>* input, BasicBlock<float>* output, int count, int) override
    {
        ++calls;
        const vmath::RangeClamp clamp = vmath::RangeClamp::of(minimum.get(), maximum.get());
        for (int i = 0; i < count; ++i)
            output->data()[i] = clamp(input->data()[i]);
        output->setConstant(false);
    }
    Property<float> minimum{nullptr, 0.0f};
    Property<float> maximum{nullptr, 1.0f};
    int calls = 0;
};

} // namespace

// The fused gain mixer whose first input is a clamp made in its pass gives
// the bits of the clamp run as a node: every block size, both control words,
// bounds moving (an empty range among them), the clamp pulled first by
// another reader in some frames, its input cleared for a stretch.
TEST(Mixer, FusedClampGivesTheBitsOfTheClampRunApart)
{
    testsupport::MxcsrGuard guard;
    const unsigned plainControl = _mm_getcsr() & ~0x8040u;
    const auto input = brokenWobble;
    struct Graph
    {
        explicit Graph(Environment* e, const std::function<float(int, long)>& f)
            : wander(e, [f](long i) { return 0.5f + 0.5f * f(2, i); }), setting(e, 0.09f),
              x0(e, [f](long i) { return f(0, i); }), x1(e, [f](long i) { return f(1, i); }), clamp(e),
              gainMixer(e, 2), mixer(e, 2)
        {
            gainMixer.input(0)->setSource(&wander);
            gainMixer.input(1)->setSource(&setting);
            clamp.setInput(&x0);
            mixer.input(0)->setSource(&clamp);
            mixer.input(1)->setSource(&x1);
            mixer.input(0)->gain.connect(&gainMixer);
            gainMixer.extendGainRange();
            mixer.extendGainRange();
            gainMixer.input(0)->gain.setValue(0.1f, -1.0f);
            mixer.input(1)->gain.setValue(0.91f, -1.0f);
        }
        Signal wander, setting, x0, x1;
        ClampFilter clamp;
        Mixer gainMixer, mixer;
    };
    const float bounds[][2] = {{0.0f, 10000.0f}, {-10000.0f, 0.0f}, {-0.25f, 0.5f}, {0.3f, -0.3f}};
    for (unsigned control : {plainControl, plainControl | 0x8040u})
        for (int count : {1, 7, 37, 64, 256}) {
            SCOPED_TRACE(testing::Message() << "control " << control << ", blocks of " << count);
            _mm_setcsr(control);
            Env e;
            e.warmUp();
            Graph fused(&e.env, input);
            Graph apart(&e.env, input);
            fused.mixer.fuseGainMixer(&fused.gainMixer);
            fused.mixer.fuseInputClamp(&fused.clamp, &fused.clamp.minimum, &fused.clamp.maximum);
            apart.mixer.fuseGainMixer(&apart.gainMixer);
            const int frames = 2400 / count + 20;
            for (int f = 0; f < frames; ++f) {
                const float* b = bounds[std::size_t((f / 13) % 4)];
                const bool cleared = f % 29 >= 26;
                for (Graph* g : {&fused, &apart}) {
                    g->clamp.minimum = b[0];
                    g->clamp.maximum = b[1];
                    if ((g->clamp.input() == nullptr) != cleared)
                        g->clamp.setInput(cleared ? nullptr : &g->x0);
                }
                e.env.advanceFrame();
                // Some frames the clamp's own block is read first.
                if (f % 5 == 2)
                    fused.clamp.pull(count);
                const std::vector<float> a = samples(fused.mixer.pull(count), count);
                const std::vector<float> bb = samples(apart.mixer.pull(count), count);
                const std::vector<float> ga = samples(fused.gainMixer.pull(count), count);
                const std::vector<float> gb = samples(apart.gainMixer.pull(count), count);
                // A reader after the pass makes the clamp's block as its own run does.
                const std::vector<float> ca = samples(fused.clamp.pull(count), count);
                const std::vector<float> cb = samples(apart.clamp.pull(count), count);
                e.env.processBlock(count, 0);
                ASSERT_TRUE(sameSamples(a, bb)) << "frame " << f;
                ASSERT_TRUE(sameSamples(ga, gb)) << "frame " << f;
                ASSERT_TRUE(sameSamples(ca, cb)) << "frame " << f;
            }
            EXPECT_GT(fused.mixer.clampedRuns, std::uint32_t(frames / 3));
            EXPECT_EQ(apart.mixer.clampedRuns, 0u);
            EXPECT_GT(fused.mixer.fusedRuns, fused.mixer.clampedRuns);
        }
}
