#include "dsp/routing/stereo_processing.h"
#include "dsp/routing/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

namespace {

using wave::Block;

constexpr int blockSizes[] = {1, 7, 256};
constexpr float rates[] = {44100.0f, 96000.0f};

// Plays a fixed sequence of samples, or one value as a constant block.
class Signal : public wave::Source
{
public:
    Signal(wave::Environment* environment, std::vector<float> values)
        : wave::Source(environment), samples(std::move(values))
    {
    }
    Signal(wave::Environment* environment, float value) : wave::Source(environment), constantValue(value), constant(true)
    {
    }

    void produce(Block* block, int count, int) override
    {
        if (constant) {
            block->fillConstant(constantValue, count);
            return;
        }
        float* p = block->data();
        for (int i = 0; i < count; ++i) {
            const std::size_t k = position + static_cast<std::size_t>(i);
            p[i] = k < samples.size() ? samples[k] : 0.0f;
        }
        position += static_cast<std::size_t>(count);
        block->setConstant(false);
    }

private:
    std::vector<float> samples;
    std::size_t position = 0;
    float constantValue = 0.0f;
    bool constant = false;
};

// Deterministic test noise in -1 ... 1.
std::vector<float> noise(int length, unsigned seed)
{
    std::vector<float> v(static_cast<std::size_t>(length));
    unsigned s = seed;
    for (float& x : v) {
        s = s * 1103515245u + 12345u;
        x = static_cast<float>((s >> 16) & 0x7FFF) / 16383.5f - 1.0f;
    }
    return v;
}

// A float's bits, so that NaNs and signed zeros compare too.
std::uint32_t bits(float v)
{
    std::uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Pulls every output of a multi-producer frame by frame over `length`
// samples in blocks of `blockSize`; returns the samples of every output.
// Before each frame `check` may look at the outputs' current blocks.
std::vector<std::vector<float>> run(wave::Environment& env, wave::MultiProducer& node, int length, int blockSize,
                                    const std::function<void(int)>& check = {})
{
    std::vector<std::vector<float>> out(static_cast<std::size_t>(node.outputCount()));
    for (int done = 0; done < length; done += blockSize) {
        const int n = std::min(blockSize, length - done);
        env.advanceFrame();
        for (int c = 0; c < node.outputCount(); ++c) {
            const Block* b = node.output(c)->pull(n);
            for (int i = 0; i < n; ++i)
                out[static_cast<std::size_t>(c)].push_back(b->isConstant() ? b->data()[0] : b->data()[i]);
        }
        if (check)
            check(n);
        env.processBlock(n, 0);
    }
    return out;
}

struct Rig
{
    explicit Rig(float rate = 48000.0f) : env(256, true) { env.setSampleRate(rate); }
    wave::Environment env;
    testsupport::MxcsrGuard guard;
};

// A mid/side converter's two outputs over left and right in blocks of blockSize.
std::vector<std::vector<float>> convert(int conversion, const std::vector<float>& left,
                                        const std::vector<float>& right, int blockSize)
{
    Rig rig;
    Signal a(&rig.env, left), b(&rig.env, right);
    MidSideConverter c(&rig.env);
    c.conversion = static_cast<MidSideConverter::Conversion>(conversion);
    c.setInput(0, &a);
    c.setInput(1, &b);
    return run(rig.env, c, static_cast<int>(left.size()), blockSize);
}

// ---------------------------------------------------------------------------

TEST(MidSideConverter, RoundTripReturnsLeftAndRight)
{
    const int length = 600;
    const std::vector<float> left = noise(length, 1);
    const std::vector<float> right = noise(length, 2);
    for (float rate : rates) {
        for (int blockSize : blockSizes) {
            Rig rig(rate);
            Signal l(&rig.env, left);
            Signal r(&rig.env, right);
            MidSideConverter toMidSide(&rig.env);
            MidSideConverter toLeftRight(&rig.env);
            toMidSide.conversion = MidSideConverter::conversionToMidSide;
            toLeftRight.conversion = MidSideConverter::conversionToLeftRight;
            toMidSide.setInput(0, &l);
            toMidSide.setInput(1, &r);
            toLeftRight.setInput(0, toMidSide.output(0));
            toLeftRight.setInput(1, toMidSide.output(1));

            const auto out = run(rig.env, toLeftRight, length, blockSize);
            for (int i = 0; i < length; ++i) {
                ASSERT_NEAR(out[0][i], left[i], 1e-6f) << blockSize << " " << i;
                ASSERT_NEAR(out[1][i], right[i], 1e-6f) << blockSize << " " << i;
            }
        }
    }
}

TEST(MidSideConverter, ConversionsAgainstTheirDefinitions)
{
    const int length = 300;
    const std::vector<float> a = noise(length, 3);
    const std::vector<float> b = noise(length, 4);
    for (int blockSize : blockSizes) {
        for (int conversion : {1, 2}) {
            const auto out = convert(conversion, a, b, blockSize);
            for (int i = 0; i < length; ++i) {
                const double x = a[i];
                const double y = b[i];
                const double e0 = conversion == 1 ? (x + y) / 2 : x - y;
                const double e1 = conversion == 1 ? (y - x) / 2 : x + y;
                ASSERT_NEAR(out[0][i], e0, 1e-6);
                ASSERT_NEAR(out[1][i], e1, 1e-6);
            }
        }
    }
}

TEST(MidSideConverter, NoConversionAndConstantInputs)
{
    Rig rig;
    Signal sa(&rig.env, noise(16, 5));
    Signal sb(&rig.env, 0.25f);
    Signal sc(&rig.env, 0.75f);
    MidSideConverter c(&rig.env);
    c.setInput(0, &sa);
    c.setInput(1, &sb);
    run(rig.env, c, 8, 8, [&](int) {
        EXPECT_EQ(c.currentBlock(0), sa.output());
        EXPECT_EQ(c.currentBlock(1), sb.output());
    });

    c.conversion = MidSideConverter::conversionToMidSide;
    c.setInput(0, &sc);
    const auto out = run(rig.env, c, 8, 8, [&](int) {
        EXPECT_TRUE(c.currentBlock(0)->isConstant());
        EXPECT_TRUE(c.currentBlock(1)->isConstant());
    });
    EXPECT_FLOAT_EQ(out[0][5], 0.5f);
    EXPECT_FLOAT_EQ(out[1][5], -0.25f);
}

// ---------------------------------------------------------------------------

// Reference of the gain stage, in double.
void volumeReference(double a, double b, double m, double s, double l, double r, int order, double& o0, double& o1)
{
    if (order == 1) {
        a *= l;
        b *= r;
    }
    const double mid = (a + b) / 2 * m;
    const double side = (b - a) / 2 * s;
    a = mid - side;
    b = mid + side;
    if (order == 0) {
        a *= l;
        b *= r;
    }
    o0 = a;
    o1 = b;
}

TEST(MultiVolumeFilter, UnityHandsOnItsInputBlocks)
{
    Rig rig;
    Signal a(&rig.env, noise(64, 6));
    Signal b(&rig.env, noise(64, 7));
    MultiVolumeFilter v(&rig.env);
    v.setInput(0, &a);
    v.setInput(1, &b);
    for (int order : {0, 1}) {
        v.processingOrder = static_cast<MultiVolumeFilter::ProcessingOrder>(order);
        for (int blockSize : blockSizes)
            run(rig.env, v, 64, blockSize, [&](int) {
                EXPECT_EQ(v.currentBlock(0), a.output());
                EXPECT_EQ(v.currentBlock(1), b.output());
            });
    }
}

// Gains held at unity go unread until a setting changes; a twin reading the
// same settings through connected sources (read every block) gives the same
// bits, across automatic ramps after unread blocks, a stretch in which
// neither is read, ramp resets and range changes.
TEST(MultiVolumeFilter, HeldUnityGainsGiveTheBitsOfGainsReadEveryBlock)
{
    struct Event
    {
        int frame;
        int index; // gain 0..3; -2 resets the ramps; -3 narrows the ranges to 0 .. value
        float value;
        float rampMs;
    };
    const Event script[] = {
        {20, 0, 0.5f, -1.0f}, {60, 0, 1.0f, 0.0f},  {70, 3, 0.7f, -1.0f}, {90, 3, 1.0f, -1.0f},
        {110, -2, 0.0f, 0.0f}, {111, 1, 0.25f, -1.0f}, {130, 1, 1.0f, 0.0f}, {150, 2, 1.0f, 3.0f},
        {170, -3, 0.9f, 0.0f}, {190, -3, 2.0f, 0.0f}, {195, 2, 1.0f, 0.0f},
    };
    const int frames = 220, unreadFrom = 80, unreadTo = 86;
    for (int count : blockSizes)
        for (int order : {0, 1}) {
            Rig rig;
            Signal a(&rig.env, noise(frames * 256, 8));
            Signal b(&rig.env, noise(frames * 256, 9));
            MultiVolumeFilter subject(&rig.env), twin(&rig.env);
            std::vector<std::unique_ptr<FloatParameterSource>> external;
            for (MultiVolumeFilter* v : {&subject, &twin}) {
                v->setInput(0, &a);
                v->setInput(1, &b);
                v->processingOrder = static_cast<MultiVolumeFilter::ProcessingOrder>(order);
            }
            for (int k = 0; k < 4; ++k) {
                external.push_back(std::make_unique<FloatParameterSource>(&rig.env, 1.0f));
                const FloatParameter& own = subject.gain(k).parameter();
                external.back()->parameter.setRange(own.minimum(), own.maximum(), own.span());
                twin.gain(k).connect(external.back().get());
            }
            int skipped = 0;
            for (int f = 0; f < frames; ++f) {
                for (const Event& ev : script) {
                    if (ev.frame != f)
                        continue;
                    if (ev.index >= 0) {
                        subject.gain(ev.index).setValue(ev.value, ev.rampMs);
                        external[std::size_t(ev.index)]->setValue(ev.value, ev.rampMs);
                    } else if (ev.index == -2) {
                        rig.env.resetProducers(wave::resetRamps);
                    } else {
                        for (int k = 0; k < 4; ++k) {
                            subject.gain(k).setSmoothedValueRange(0.0f, ev.value);
                            external[std::size_t(k)]->parameter.setRange(0.0f, ev.value);
                        }
                    }
                }
                rig.env.advanceFrame();
                if (f < unreadFrom || f >= unreadTo) {
                    for (int c = 0; c < 2; ++c) {
                        const Block* x = subject.output(c)->pull(count);
                        const Block* y = twin.output(c)->pull(count);
                        for (int i = 0; i < count; ++i) {
                            const float p = x->isConstant() ? x->data()[0] : x->data()[i];
                            const float q = y->isConstant() ? y->data()[0] : y->data()[i];
                            ASSERT_EQ(0, std::memcmp(&p, &q, sizeof p))
                                << "frame " << f << " channel " << c << " sample " << i << " block " << count;
                        }
                    }
                    skipped += subject.gain(0).ownSource().lastFrame() != rig.env.frame() ? 1 : 0;
                }
                rig.env.processBlock(count, 0);
            }
            EXPECT_GT(skipped, 15) << "held unity gains were read every block";
        }
}

// Held gains of any value go unread while a gain that follows a signal is
// read every block: against a twin reading every gain every block.
TEST(MultiVolumeFilter, HeldGainsBesideASignalGainGiveTheBitsOfGainsReadEveryBlock)
{
    const int frames = 120;
    for (int count : blockSizes)
        for (int order : {0, 1}) {
            Rig rig;
            Signal a(&rig.env, noise(frames * 256, 3));
            Signal b(&rig.env, noise(frames * 256, 4));
            std::vector<float> wobble = noise(frames * 256, 5);
            for (float& w : wobble)
                w = 0.75f + 0.25f * w;
            Signal signalGain(&rig.env, wobble);
            MultiVolumeFilter subject(&rig.env), twin(&rig.env);
            std::vector<std::unique_ptr<FloatParameterSource>> external;
            for (MultiVolumeFilter* v : {&subject, &twin}) {
                v->setInput(0, &a);
                v->setInput(1, &b);
                v->processingOrder = static_cast<MultiVolumeFilter::ProcessingOrder>(order);
                v->gain(0).connect(&signalGain);
            }
            const float start[4] = {1.0f, 0.0f, 0.8f, 1.0f};
            for (int k = 1; k < 4; ++k) {
                subject.gain(k).setValue(start[k], 0.0f);
                external.push_back(std::make_unique<FloatParameterSource>(&rig.env, start[k]));
                const FloatParameter& own = subject.gain(k).parameter();
                external.back()->parameter.setRange(own.minimum(), own.maximum(), own.span());
                twin.gain(k).connect(external.back().get());
            }
            int skipped = 0;
            for (int f = 0; f < frames; ++f) {
                if (f == 40 || f == 70) {
                    // An automatic ramp after held blocks, then a jump.
                    const float v = f == 40 ? 0.3f : 0.6f;
                    const float ms = f == 40 ? -1.0f : 0.0f;
                    subject.gain(1).setValue(v, ms);
                    external[0]->setValue(v, ms);
                }
                if (f == 90)
                    rig.env.resetProducers(wave::resetRamps);
                rig.env.advanceFrame();
                for (int c = 0; c < 2; ++c) {
                    const Block* x = subject.output(c)->pull(count);
                    const Block* y = twin.output(c)->pull(count);
                    for (int i = 0; i < count; ++i) {
                        const float p = x->isConstant() ? x->data()[0] : x->data()[i];
                        const float q = y->isConstant() ? y->data()[0] : y->data()[i];
                        ASSERT_EQ(0, std::memcmp(&p, &q, sizeof p))
                            << "frame " << f << " channel " << c << " sample " << i << " block " << count;
                    }
                }
                EXPECT_EQ(signalGain.lastFrame(), rig.env.frame());
                skipped += subject.gain(2).ownSource().lastFrame() != rig.env.frame() ? 1 : 0;
                rig.env.processBlock(count, 0);
            }
            EXPECT_GT(skipped, 60) << "held gains were read every block";
        }
}

TEST(MultiVolumeFilter, LeftGainAloneSkipsTheMidSideStage)
{
    const std::vector<float> left = noise(300, 8);
    for (int blockSize : blockSizes) {
        Rig rig;
        Signal a(&rig.env, left);
        Signal b(&rig.env, noise(300, 9));
        MultiVolumeFilter v(&rig.env);
        v.setInput(0, &a);
        v.setInput(1, &b);
        v.leftGain.setValue(0.5f, 0.0f);
        const auto out = run(rig.env, v, 300, blockSize, [&](int) {
            EXPECT_EQ(v.currentBlock(1), b.output()); // untouched channel handed on
            EXPECT_EQ(v.currentBlock(0), v.block(0));
        });
        for (int i = 0; i < 300; ++i)
            ASSERT_FLOAT_EQ(out[0][i], left[i] * 0.5f);
    }
}

TEST(MultiVolumeFilter, BothOrdersAgainstReference)
{
    const int length = 400;
    const std::vector<float> left = noise(length, 10);
    const std::vector<float> right = noise(length, 11);
    struct Gains
    {
        float m, s, l, r;
    };
    const Gains table[] = {{0.5f, 0.8f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.7f, 0.3f}, {0.9f, 0.2f, 0.6f, 0.4f}};
    for (float rate : rates) {
        for (int blockSize : blockSizes) {
            for (int order : {0, 1}) {
                for (const Gains& g : table) {
                    Rig rig(rate);
                    Signal a(&rig.env, left);
                    Signal b(&rig.env, right);
                    MultiVolumeFilter v(&rig.env);
                    v.setInput(0, &a);
                    v.setInput(1, &b);
                    v.processingOrder = static_cast<MultiVolumeFilter::ProcessingOrder>(order);
                    v.midGain.setValue(g.m, 0.0f);
                    v.sideGain.setValue(g.s, 0.0f);
                    v.leftGain.setValue(g.l, 0.0f);
                    v.rightGain.setValue(g.r, 0.0f);
                    const auto out = run(rig.env, v, length, blockSize);
                    for (int i = 0; i < length; ++i) {
                        double e0 = 0;
                        double e1 = 0;
                        volumeReference(left[i], right[i], g.m, g.s, g.l, g.r, order, e0, e1);
                        ASSERT_NEAR(out[0][i], e0, 1e-6) << order << " " << i;
                        ASSERT_NEAR(out[1][i], e1, 1e-6) << order << " " << i;
                    }
                }
            }
        }
    }
}

// Every block size gives each sample the bits of the float steps, whichever
// width a pass runs at: held and moving mid/side gains, both orders (left and
// right gains first works in place), broken samples among the inputs.
TEST(MultiVolumeFilter, EveryBlockSizeGivesTheBitsOfTheFloatSteps)
{
    const int length = 700;
    std::vector<float> left = noise(length, 20), right = noise(length, 21);
    left[100] = std::numeric_limits<float>::quiet_NaN();
    right[333] = std::numeric_limits<float>::infinity();
    left[334] = -std::numeric_limits<float>::infinity();
    right[500] = 1e-40f;
    std::vector<float> midCurve(static_cast<std::size_t>(length)), sideCurve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        midCurve[std::size_t(i)] = 1.0f - 0.3f * float(i) / float(length);
        sideCurve[std::size_t(i)] = float(i) / float(length);
    }
    for (int blockSize : {1, 7, 37, 256}) {
        for (int order : {0, 1}) {
            for (bool moving : {false, true}) {
                SCOPED_TRACE(testing::Message() << "blocks of " << blockSize << ", order " << order
                                                << (moving ? ", moving gains" : ", held gains"));
                Rig rig;
                Signal a(&rig.env, left), b(&rig.env, right), mid(&rig.env, midCurve), side(&rig.env, sideCurve);
                MultiVolumeFilter v(&rig.env);
                v.setInput(0, &a);
                v.setInput(1, &b);
                v.processingOrder = static_cast<MultiVolumeFilter::ProcessingOrder>(order);
                if (moving) {
                    v.gain(0).connect(&mid);
                    v.gain(1).connect(&side);
                } else {
                    v.midGain.setValue(0.7f, 0.0f);
                    v.sideGain.setValue(0.2f, 0.0f);
                }
                v.leftGain.setValue(0.9f, 0.0f);
                v.rightGain.setValue(0.6f, 0.0f);
                const auto out = run(rig.env, v, length, blockSize);
                for (int i = 0; i < length; ++i) {
                    const std::size_t k = std::size_t(i);
                    float x = left[k], y = right[k];
                    if (order == 1) {
                        x *= 0.9f;
                        y *= 0.6f;
                    }
                    const float m = (x + y) * 0.5f * (moving ? midCurve[k] : 0.7f);
                    const float sd = (y - x) * 0.5f * (moving ? sideCurve[k] : 0.2f);
                    x = m - sd;
                    y = m + sd;
                    if (order == 0) {
                        x *= 0.9f;
                        y *= 0.6f;
                    }
                    ASSERT_EQ(bits(out[0][k]), bits(x)) << i;
                    ASSERT_EQ(bits(out[1][k]), bits(y)) << i;
                }
            }
        }
    }
}

// The same for the mid/side converter, both ways.
TEST(MidSideConverter, EveryBlockSizeGivesTheBitsOfTheFloatSteps)
{
    const int length = 700;
    std::vector<float> left = noise(length, 22), right = noise(length, 23);
    left[200] = std::numeric_limits<float>::quiet_NaN();
    right[201] = -std::numeric_limits<float>::infinity();
    for (int blockSize : {1, 7, 37, 256}) {
        for (int conversion : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "blocks of " << blockSize << ", conversion " << conversion);
            const auto out = convert(conversion, left, right, blockSize);
            for (int i = 0; i < length; ++i) {
                const float x = left[std::size_t(i)], y = right[std::size_t(i)];
                ASSERT_EQ(bits(out[0][std::size_t(i)]), bits(conversion == 1 ? (x + y) * 0.5f : x - y)) << i;
                ASSERT_EQ(bits(out[1][std::size_t(i)]), bits(conversion == 1 ? (y - x) * 0.5f : x + y)) << i;
            }
        }
    }
}

TEST(MultiVolumeFilter, GainsFollowingProducersPerSample)
{
    const int length = 300;
    const std::vector<float> left = noise(length, 12);
    const std::vector<float> right = noise(length, 13);
    std::vector<float> sideCurve(length);
    std::vector<float> rightCurve(length);
    for (int i = 0; i < length; ++i) {
        sideCurve[static_cast<std::size_t>(i)] = static_cast<float>(i) / length;
        rightCurve[static_cast<std::size_t>(i)] = 1.0f - 0.5f * static_cast<float>(i) / length;
    }
    for (int blockSize : blockSizes) {
        for (int order : {0, 1}) {
            Rig rig;
            Signal a(&rig.env, left);
            Signal b(&rig.env, right);
            Signal side(&rig.env, sideCurve);
            Signal rightGain(&rig.env, rightCurve);
            MultiVolumeFilter v(&rig.env);
            v.setInput(0, &a);
            v.setInput(1, &b);
            v.processingOrder = static_cast<MultiVolumeFilter::ProcessingOrder>(order);
            v.gain(1).connect(&side);
            v.gain(3).connect(&rightGain);
            const auto out = run(rig.env, v, length, blockSize);
            for (int i = 0; i < length; ++i) {
                double e0 = 0;
                double e1 = 0;
                volumeReference(left[i], right[i], 1.0, sideCurve[i], 1.0, rightCurve[i], order, e0, e1);
                ASSERT_NEAR(out[0][i], e0, 1e-6);
                ASSERT_NEAR(out[1][i], e1, 1e-6);
            }
        }
    }
}

// ---------------------------------------------------------------------------

// The linker written out case by case.
void linkReference(double l, double r, double amount, int operation, int mode, double& o0, double& o1)
{
    const bool onMid = mode == 0 || mode == 2;
    double f = 2 * amount;
    const double mid = (l + r) / 2;
    const double side = (l - r) / 2;
    if (operation == 0) {
        if (f < 1) {
            o0 = l + (mid - l) * f;
            o1 = r + (mid - r) * f;
        } else if (onMid) {
            o0 = o1 = mid;
        } else {
            o0 = mid + (side - mid) * (f - 1);
            o1 = mid - (side + mid) * (f - 1);
        }
        return;
    }
    if (operation == 2)
        f = std::min(f, 1.0);
    const double m = std::max(std::fabs(l), std::fabs(r));
    if (f < 1) {
        o0 = std::fabs(l) + (m - std::fabs(l)) * f;
        o1 = std::fabs(r) + (m - std::fabs(r)) * f;
    } else {
        const double v = std::fabs(onMid ? mid : side);
        o0 = o1 = m + (v - m) * (f - 1);
    }
}

TEST(MidSideStereoLinker, KnownValues)
{
    struct Case
    {
        int operation;
        float amount;
        int mode;
        float out0, out1;
    };
    // L = 1, R = 0.
    const Case table[] = {
        {1, 0.25f, 0, 1.0f, 0.5f}, {1, 0.5f, 0, 1.0f, 1.0f},   {1, 1.0f, 0, 0.5f, 0.5f},
        {1, 1.0f, 1, 0.5f, 0.5f},  {1, 0.75f, 0, 0.75f, 0.75f}, {2, 1.0f, 0, 1.0f, 1.0f},
        {2, 0.75f, 1, 1.0f, 1.0f}, {0, 0.0f, 0, 1.0f, 0.0f},   {0, 0.25f, 0, 0.75f, 0.25f},
        {0, 0.5f, 0, 0.5f, 0.5f},  {0, 1.0f, 1, 0.5f, -0.5f},  {0, 1.0f, 0, 0.5f, 0.5f},
    };
    for (const Case& c : table) {
        Rig rig;
        Signal l(&rig.env, std::vector<float>(8, 1.0f));
        Signal r(&rig.env, std::vector<float>(8, 0.0f));
        MidSideStereoLinker linker(&rig.env);
        linker.setInput(0, &l);
        linker.setInput(1, &r);
        linker.linkOperation = static_cast<StereoLinkerBase::LinkOperation>(c.operation);
        linker.stereoLinkMode = static_cast<MidSideStereoLinker::StereoLinkMode>(c.mode);
        linker.linkAmount.setValue(c.amount, 0.0f);
        const auto out = run(rig.env, linker, 8, 8);
        EXPECT_FLOAT_EQ(out[0][3], c.out0) << c.operation << " " << c.amount << " " << c.mode;
        EXPECT_FLOAT_EQ(out[1][3], c.out1) << c.operation << " " << c.amount << " " << c.mode;
    }
}

TEST(MidSideStereoLinker, TableOfAmountsOperationsAndModes)
{
    const int length = 260;
    const std::vector<float> left = noise(length, 14);
    const std::vector<float> right = noise(length, 15);
    const float amounts[] = {0.0f, 0.1f, 0.25f, 0.4f, 0.5f, 0.6f, 0.75f, 0.9f, 1.0f};
    for (int blockSize : blockSizes) {
        for (int operation : {0, 1, 2}) {
            for (int mode : {0, 1, 2, 3}) {
                for (float amount : amounts) {
                    Rig rig;
                    Signal l(&rig.env, left);
                    Signal r(&rig.env, right);
                    MidSideStereoLinker linker(&rig.env);
                    linker.setInput(0, &l);
                    linker.setInput(1, &r);
                    linker.linkOperation = static_cast<StereoLinkerBase::LinkOperation>(operation);
                    linker.stereoLinkMode = static_cast<MidSideStereoLinker::StereoLinkMode>(mode);
                    linker.linkAmount.setValue(amount, 0.0f);
                    const auto out = run(rig.env, linker, length, blockSize);
                    for (int i = 0; i < length; ++i) {
                        double e0 = 0;
                        double e1 = 0;
                        linkReference(left[i], right[i], amount, operation, mode, e0, e1);
                        ASSERT_NEAR(out[0][i], e0, 1e-6) << operation << " " << mode << " " << amount;
                        ASSERT_NEAR(out[1][i], e1, 1e-6) << operation << " " << mode << " " << amount;
                    }
                }
            }
        }
    }
}

TEST(MidSideStereoLinker, AmountPerSampleMatchesTheReference)
{
    const int length = 300;
    const std::vector<float> left = noise(length, 16);
    const std::vector<float> right = noise(length, 17);
    std::vector<float> sweep(length);
    for (int i = 0; i < length; ++i)
        sweep[static_cast<std::size_t>(i)] = static_cast<float>(i) / (length - 1);
    for (int blockSize : blockSizes) {
        for (int operation : {0, 1, 2}) {
            for (int mode : {0, 1}) {
                Rig rig;
                Signal l(&rig.env, left);
                Signal r(&rig.env, right);
                Signal amount(&rig.env, sweep);
                MidSideStereoLinker linker(&rig.env);
                linker.setInput(0, &l);
                linker.setInput(1, &r);
                linker.linkOperation = static_cast<StereoLinkerBase::LinkOperation>(operation);
                linker.stereoLinkMode = static_cast<MidSideStereoLinker::StereoLinkMode>(mode);
                linker.linkAmount.connect(&amount);
                const auto out = run(rig.env, linker, length, blockSize);
                for (int i = 0; i < length; ++i) {
                    double e0 = 0;
                    double e1 = 0;
                    linkReference(left[i], right[i], sweep[i], operation, mode, e0, e1);
                    ASSERT_NEAR(out[0][i], e0, 1e-6);
                    ASSERT_NEAR(out[1][i], e1, 1e-6);
                }
            }
        }
    }
}

TEST(MidSideStereoLinker, LevelLinkNeverExceedsTheLinkedMaximum)
{
    const int length = 256;
    const std::vector<float> left = noise(length, 18);
    const std::vector<float> right = noise(length, 19);
    for (float amount : {0.3f, 0.5f, 0.7f, 1.0f}) {
        for (int mode : {0, 1, 2, 3}) {
            Rig rig;
            Signal l(&rig.env, left);
            Signal r(&rig.env, right);
            MidSideStereoLinker linker(&rig.env);
            linker.setInput(0, &l);
            linker.setInput(1, &r);
            linker.linkOperation = StereoLinkerBase::linkLevels;
            linker.stereoLinkMode = static_cast<MidSideStereoLinker::StereoLinkMode>(mode);
            linker.linkAmount.setValue(amount, 0.0f);
            const auto out = run(rig.env, linker, length, 256);
            for (int i = 0; i < length; ++i) {
                const float m = std::max(std::fabs(left[i]), std::fabs(right[i]));
                ASSERT_LE(out[0][i], m);
                ASSERT_LE(out[1][i], m);
                if (amount >= 0.5f) {
                    ASSERT_FLOAT_EQ(out[0][i], m);
                }
            }
        }
    }
}

TEST(MidSideStereoLinker, SteadySettingsHandBlocksOn)
{
    Rig rig;
    Signal l(&rig.env, noise(64, 20));
    Signal r(&rig.env, noise(64, 21));
    MidSideStereoLinker linker(&rig.env);
    linker.setInput(0, &l);
    linker.setInput(1, &r);

    linker.linkOperation = StereoLinkerBase::linkSigned;
    run(rig.env, linker, 16, 16, [&](int) {
        EXPECT_EQ(linker.currentBlock(0), l.output());
        EXPECT_EQ(linker.currentBlock(1), r.output());
    });
    for (int operation : {0, 1, 2}) {
        for (float amount : {0.5f, 1.0f}) {
            linker.linkOperation = static_cast<StereoLinkerBase::LinkOperation>(operation);
            linker.linkAmount.setValue(amount, 0.0f);
            run(rig.env, linker, 8, 8,
                [&](int) { EXPECT_EQ(linker.currentBlock(1), linker.currentBlock(0)) << operation << amount; });
        }
    }
    // Side with the signed operation at 200 % gives side and -side.
    linker.linkOperation = StereoLinkerBase::linkSigned;
    linker.stereoLinkMode = MidSideStereoLinker::linkModeSide;
    const auto out = run(rig.env, linker, 8, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(out[1][i], -out[0][i]);
}

// ---------------------------------------------------------------------------

struct ProcessorRig : Rig
{
    ProcessorRig(const std::vector<float>& a, const std::vector<float>& b)
        : l(&env, 0.0f), r(&env, 0.0f), linker(&env), gainA(&env, a), gainB(&env, b), processor(&linker)
    {
        linker.setInput(0, &l);
        linker.setInput(1, &r);
        processor.setInput(0, &gainA);
        processor.setInput(1, &gainB);
    }
    Signal l, r;
    MidSideStereoLinker linker;
    Signal gainA, gainB;
    MidSideStereoProcessor processor;
};

TEST(MidSideStereoProcessor, AmountsAndModes)
{
    const int length = 200;
    std::vector<float> a(length);
    std::vector<float> b(length);
    for (int i = 0; i < length; ++i) {
        a[static_cast<std::size_t>(i)] = 0.2f + 0.7f * static_cast<float>(i) / length;
        b[static_cast<std::size_t>(i)] = 0.9f - 0.3f * static_cast<float>(i) / length;
    }
    const float g1 = 0.8f;
    const float g2 = 0.6f;
    for (int blockSize : blockSizes) {
        for (float amount : {0.0f, 0.25f, 0.498f, 0.5f, 0.75f, 1.0f}) {
            for (int mode : {0, 1, 2, 3}) {
                ProcessorRig rig(a, b);
                rig.linker.stereoLinkMode = static_cast<MidSideStereoLinker::StereoLinkMode>(mode);
                rig.linker.linkAmount.setValue(amount, 0.0f);
                rig.processor.midGain.setValue(g1, 0.0f);
                rig.processor.sideGain.setValue(g2, 0.0f);
                const auto out = run(rig.env, rig.processor, length, blockSize);
                const bool mid = mode == 0 || mode == 3;
                for (int i = 0; i < length; ++i) {
                    if (amount < 0.499f) {
                        ASSERT_FLOAT_EQ(out[0][i], a[i]);
                        ASSERT_FLOAT_EQ(out[1][i], b[i]);
                        ASSERT_FLOAT_EQ(out[2][i], g1);
                        ASSERT_FLOAT_EQ(out[3][i], g2);
                        continue;
                    }
                    const double m = std::max(2.0 * amount - 1.0, 0.0);
                    const double linked = a[i] + (1.0 - a[i]) * m;
                    ASSERT_FLOAT_EQ(out[0][i], 1.0f);
                    ASSERT_FLOAT_EQ(out[1][i], 1.0f);
                    ASSERT_NEAR(out[2][i], (mid ? a[i] : linked) * g1, 1e-6);
                    ASSERT_NEAR(out[3][i], (mid ? linked : a[i]) * g2, 1e-6);
                }
            }
        }
    }
}

TEST(MidSideStereoProcessor, FullMidSideGivesUnitySideGain)
{
    const std::vector<float> a(16, 0.5f);
    ProcessorRig rig(a, a);
    rig.linker.linkAmount.setValue(1.0f, 0.0f);
    const auto out = run(rig.env, rig.processor, 16, 16, [&](int) {
        EXPECT_EQ(rig.processor.currentBlock(0), rig.processor.currentBlock(1));
        EXPECT_TRUE(rig.processor.currentBlock(0)->isConstant());
    });
    EXPECT_FLOAT_EQ(out[2][4], 0.5f); // A x G1
    EXPECT_FLOAT_EQ(out[3][4], 1.0f); // A' = 1
}

TEST(MidSideStereoProcessor, AmountPerSample)
{
    const int length = 120;
    std::vector<float> a(length);
    std::vector<float> sweep(length);
    for (int i = 0; i < length; ++i) {
        a[static_cast<std::size_t>(i)] = 0.3f + 0.005f * static_cast<float>(i);
        sweep[static_cast<std::size_t>(i)] = static_cast<float>(i) / (length - 1);
    }
    for (int blockSize : blockSizes) {
        ProcessorRig rig(a, a);
        Signal amount(&rig.env, sweep);
        rig.linker.linkAmount.connect(&amount);
        rig.processor.midGain.setValue(0.5f, 0.0f);
        const auto out = run(rig.env, rig.processor, length, blockSize);
        for (int i = 0; i < length; ++i) {
            if (sweep[i] < 0.499f) {
                ASSERT_FLOAT_EQ(out[0][i], a[i]);
                ASSERT_FLOAT_EQ(out[2][i], 0.5f);
                ASSERT_FLOAT_EQ(out[3][i], 1.0f);
            } else {
                const double linked = a[i] + (1.0 - a[i]) * std::max(2.0 * sweep[i] - 1.0, 0.0);
                ASSERT_FLOAT_EQ(out[0][i], 1.0f);
                ASSERT_NEAR(out[2][i], a[i] * 0.5, 1e-6);
                ASSERT_NEAR(out[3][i], linked, 1e-6);
            }
        }
    }
}

// A gain signal read from the environment's position, so that frames a
// held reader skipped leave it where a reader of every frame would find it.
class PositionGain : public wave::Source
{
public:
    explicit PositionGain(wave::Environment* environment, float offset) : wave::Source(environment), base(offset) {}

    void produce(Block* block, int count, int) override
    {
        const std::uint64_t at = env->samplePosition();
        for (int i = 0; i < count; ++i)
            block->data()[i] = base + 0.001f * static_cast<float>((at + std::uint64_t(i)) % 97u);
        block->setConstant(false);
    }

private:
    float base;
};

// A volume reading a per-channel output of the processor (as a channel's
// compression stage does) holds the unity gain of a full link and hands on
// its input without pulling the processor; a move of the amount, a ramp, a
// reset or an amount read from another producer brings the pull back. A
// second reader pulls the mid gain after it every frame, as the pair's
// mid/side stage does. Bits against the volume's input times the output.
TEST(MidSideStereoProcessor, VolumeHoldsTheUnityGainOfAFullLink)
{
    struct Step
    {
        const char* what;
        bool holds;      // once the amount has settled
        int rampSamples; // of the amount's ramp
        std::function<void(ProcessorRig&, Signal&)> action;
    };
    const std::vector<Step> steps = {
        {"linked", true, 0, [](ProcessorRig& r, Signal&) { r.linker.linkAmount.setValue(1.0f, 0.0f); }},
        {"unlinked", false, 0, [](ProcessorRig& r, Signal&) { r.linker.linkAmount.setValue(0.2f, 0.0f); }},
        {"half link", true, 0, [](ProcessorRig& r, Signal&) { r.linker.linkAmount.setValue(0.5f, 0.0f); }},
        {"just under", false, 0, [](ProcessorRig& r, Signal&) { r.linker.linkAmount.setValue(0.4989f, 0.0f); }},
        {"ramp up", true, 24, [](ProcessorRig& r, Signal&) { r.linker.linkAmount.setValue(0.9f, 0.5f); }},
        {"reset", true, 0, [](ProcessorRig& r, Signal&) { r.env.resetProducers(wave::resetAll); }},
        {"ramp down", false, 24, [](ProcessorRig& r, Signal&) { r.linker.linkAmount.setValue(0.1f, 0.5f); }},
        {"relinked", true, 0, [](ProcessorRig& r, Signal&) { r.linker.linkAmount.setValue(0.8f, 0.0f); }},
        {"amount read from a producer", false, 0,
         [](ProcessorRig& r, Signal& one) { r.linker.linkAmount.connect(&one); }},
        {"own amount again", true, 0, [](ProcessorRig& r, Signal&) { r.linker.linkAmount.connect(nullptr); }},
        {"no gain input", false, 0,
         [](ProcessorRig& r, Signal&) {
             r.processor.setInput(0, nullptr);
             r.processor.setInput(1, nullptr);
             r.linker.linkAmount.setValue(0.3f, 0.0f);
         }},
    };
    for (int blockSize : {1, 7, 16, 256}) {
        for (int side : {0, 1}) {
            ProcessorRig rig({}, {});
            PositionGain gainA(&rig.env, 0.5f), gainB(&rig.env, 0.25f);
            rig.processor.setInput(0, &gainA);
            rig.processor.setInput(1, &gainB);
            Signal one(&rig.env, 1.0f);
            Signal in(&rig.env, noise(200 * 256, 40u + unsigned(side)));
            VolumeFilter volume(&rig.env);
            volume.setInput(&in);
            volume.gain.connect(rig.processor.output(side));
            wave::Producer* mid = rig.processor.output(MidSideStereoProcessor::outputMidGain);
            for (const Step& step : steps) {
                SCOPED_TRACE(testing::Message() << step.what << ", block " << blockSize << ", side " << side);
                step.action(rig, one);
                // The frame after the ramp's last block works the hold out.
                const int firstHeld = step.holds ? 1 + (step.rampSamples + blockSize - 1) / blockSize : -1;
                const int frames = std::max(firstHeld, 1) + 3;
                for (int f = 0; f < frames; ++f) {
                    rig.env.advanceFrame();
                    const Block* x = in.pull(blockSize);
                    const Block* y = volume.pull(blockSize);
                    const bool held = rig.processor.output(side)->lastFrame() != rig.env.frame();
                    mid->pull(blockSize);
                    ASSERT_EQ(held, firstHeld >= 0 && f >= firstHeld) << "frame " << f;
                    const Block* g = rig.processor.currentBlock(side);
                    for (int i = 0; i < blockSize; ++i) {
                        const float gi = g->isConstant() ? g->data()[0] : g->data()[i];
                        const float expected = gi == 1.0f ? x->data()[i] : x->data()[i] * gi;
                        ASSERT_EQ(bits(y->isConstant() ? y->data()[0] : y->data()[i]), bits(expected))
                            << "frame " << f << " sample " << i;
                    }
                    rig.env.processBlock(blockSize, 0);
                }
            }
        }
    }
}

// Only the per-channel outputs of a full link hold, and only on the unity
// block: not the mid and side gains, not unity handed on for a missing gain
// input below full link.
TEST(MidSideStereoProcessor, OnlyTheUnityOfAFullLinkHolds)
{
    struct Case
    {
        float amount;
        bool gainInputs;
        bool holds[4];
    };
    const Case cases[] = {
        {1.0f, true, {true, true, false, false}},
        {0.499f, true, {true, true, false, false}},
        {0.4f, true, {false, false, false, false}},
        {0.4f, false, {false, false, false, false}},
        {0.0f, false, {false, false, false, false}},
        {0.75f, false, {true, true, false, false}},
    };
    for (const Case& c : cases) {
        ProcessorRig rig(std::vector<float>(16, 0.5f), std::vector<float>(16, 0.25f));
        if (!c.gainInputs) {
            rig.processor.setInput(0, nullptr);
            rig.processor.setInput(1, nullptr);
        }
        rig.linker.linkAmount.setValue(c.amount, 0.0f);
        rig.env.advanceFrame();
        for (int k = 0; k < 4; ++k) {
            wave::Producer* out = rig.processor.output(k);
            const Block* b = out->pull(16);
            EXPECT_EQ(out->mayHoldOutput() && b->isConstant() && out->holdsOutput(b), c.holds[k])
                << "amount " << c.amount << " output " << k;
            EXPECT_EQ(out->mayHoldOutput(), k < 2);
        }
    }
}

// Noise with broken samples spread over it: NaN, infinities, huge, tiny,
// subnormal and signed zeros.
std::vector<float> brokenNoise(int length, unsigned seed)
{
    std::vector<float> v = noise(length, seed);
    const float broken[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e-40f, 0.0f, -0.0f, 1e-30f};
    for (std::size_t k = 0; k < std::size(broken); ++k)
        v[(k * 97 + seed * 13) % v.size()] = broken[k];
    return v;
}

// Steady link amounts as float steps, case by case: the two outputs of one
// sample, or only the first when both channels get the same signal.
void linkSteadyFloat(float l, float r, float a, int operation, bool onMid, float& o0, float& o1, bool& one)
{
    const float tolerance = wave::floatTolerance;
    auto close = [&](float x, float y) { return std::fabs(x - y) <= tolerance; };
    float f = 2.0f * a;
    one = false;
    if (operation == 0) {
        const float mid = (l + r) * 0.5f;
        const float side = (l - r) * 0.5f;
        if (close(a, 0.0f)) {
            o0 = l;
            o1 = r;
        } else if (close(a, 0.5f) || (f >= 1.0f && onMid)) {
            o0 = o1 = mid;
            one = true;
        } else if (f < 1.0f) {
            o0 = l + (mid - l) * f;
            o1 = r + (mid - r) * f;
        } else if (close(a, 1.0f)) {
            o0 = side;
            o1 = -side;
        } else {
            o0 = mid + (side - mid) * (f - 1.0f);
            o1 = mid - (side + mid) * (f - 1.0f);
        }
        return;
    }
    if (operation == 2 && f > 1.0f)
        f = 1.0f;
    const float al = std::fabs(l), ar = std::fabs(r), m = std::max(al, ar);
    if (close(a, 0.0f)) {
        o0 = al;
        o1 = ar;
    } else if (f < 1.0f && !close(f, 1.0f)) {
        o0 = al + (m - al) * f;
        o1 = ar + (m - ar) * f;
    } else {
        const float v = std::fabs((l + (onMid ? 1.0f : -1.0f) * r) * 0.5f);
        o0 = o1 = close(f, 1.0f) ? m : close(a, 1.0f) ? v : m + (v - m) * (f - 1.0f);
        one = true;
    }
}

// Steady amounts that move between blocks give every sample the bits of the
// float steps at every block size and width, on broken samples too; one or
// both inputs constant.
TEST(MidSideStereoLinker, EveryBlockSizeGivesTheBitsOfTheFloatSteps)
{
    const int length = 700;
    const std::vector<float> left = brokenNoise(length, 30), right = brokenNoise(length, 31);
    const float amounts[] = {0.0f, 0.2f, 0.5f, 0.65f, 1.0f, 0.499f, 0.5000001f};
    for (int blockSize : {1, 7, 37, 256}) {
        for (int operation : {0, 1, 2}) {
            for (int mode : {0, 1}) {
                for (int inputs : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "blocks of " << blockSize << ", operation " << operation
                                                    << ", mode " << mode << ", inputs " << inputs);
                    Rig rig;
                    Signal l(&rig.env, left);
                    Signal r(&rig.env, right);
                    Signal held(&rig.env, -0.25f);
                    MidSideStereoLinker linker(&rig.env);
                    linker.setInput(0, &l);
                    linker.setInput(1, inputs == 0 ? static_cast<wave::Producer*>(&r) : &held);
                    linker.linkOperation = static_cast<StereoLinkerBase::LinkOperation>(operation);
                    linker.stereoLinkMode = static_cast<MidSideStereoLinker::StereoLinkMode>(mode);
                    int frame = 0;
                    for (int done = 0; done < length; done += blockSize, ++frame) {
                        const int n = std::min(blockSize, length - done);
                        const float a = amounts[std::size_t(frame) % std::size(amounts)];
                        linker.linkAmount.setValue(a, 0.0f);
                        rig.env.advanceFrame();
                        const Block* b0 = linker.output(0)->pull(n);
                        const Block* b1 = linker.output(1)->pull(n);
                        for (int i = 0; i < n; ++i) {
                            const std::size_t k = std::size_t(done + i);
                            float o0 = 0.0f, o1 = 0.0f;
                            bool one = false;
                            linkSteadyFloat(left[k], inputs == 0 ? right[k] : -0.25f, a, operation, mode == 0, o0,
                                            o1, one);
                            const float x = b0->isConstant() ? b0->data()[0] : b0->data()[i];
                            const float y = b1->isConstant() ? b1->data()[0] : b1->data()[i];
                            ASSERT_EQ(bits(x), bits(o0)) << "sample " << done + i << ", amount " << a;
                            ASSERT_EQ(bits(y), bits(o1)) << "sample " << done + i << ", amount " << a;
                        }
                        if (n > 1) {
                            float o0 = 0.0f, o1 = 0.0f;
                            bool one = false;
                            linkSteadyFloat(0.5f, 0.25f, a, operation, mode == 0, o0, o1, one);
                            EXPECT_EQ(b0 == b1, one) << "frame " << frame << ", amount " << a;
                        }
                        rig.env.processBlock(n, 0);
                    }
                }
            }
        }
    }
}

// Mid and side gains at steady amounts from the threshold up, moving between
// blocks, against the float steps bit for bit: gain signals and the mid and
// side settings moving or held, every block size, broken gain samples.
TEST(MidSideStereoProcessor, EveryBlockSizeGivesTheBitsOfTheFloatSteps)
{
    const int length = 700;
    const std::vector<float> a = brokenNoise(length, 32), g1 = noise(length, 33), g2 = brokenNoise(length, 34);
    const float amounts[] = {0.5f, 0.499f, 0.8f, 1.0f, 0.2f, 0.61f};
    for (int blockSize : {1, 7, 37, 256}) {
        for (int mode : {0, 1}) {
            for (int moving : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << "blocks of " << blockSize << ", mode " << mode << ", gains "
                                                << moving);
                ProcessorRig rig(a, a);
                Signal mid(&rig.env, g1), side(&rig.env, g2), heldA(&rig.env, 0.3f);
                // 2: moving mid/side gains on a constant gain signal.
                if (moving == 2)
                    rig.processor.setInput(0, &heldA);
                rig.linker.stereoLinkMode = static_cast<MidSideStereoLinker::StereoLinkMode>(mode);
                if (moving) {
                    rig.processor.midGain.connect(&mid);
                    rig.processor.sideGain.connect(&side);
                } else {
                    rig.processor.midGain.setValue(0.75f, 0.0f);
                    rig.processor.sideGain.setValue(1.5f, 0.0f);
                }
                int frame = 0;
                for (int done = 0; done < length; done += blockSize, ++frame) {
                    const int n = std::min(blockSize, length - done);
                    const float amount = amounts[std::size_t(frame) % std::size(amounts)];
                    rig.linker.linkAmount.setValue(amount, 0.0f);
                    rig.env.advanceFrame();
                    const Block* out[4];
                    for (int c = 0; c < 4; ++c)
                        out[c] = rig.processor.output(c)->pull(n);
                    const float m = std::max(2.0f * amount - 1.0f, 0.0f);
                    for (int i = 0; i < n; ++i) {
                        const std::size_t k = std::size_t(done + i);
                        const float x = moving == 2 ? 0.3f : a[k];
                        const float gm = moving ? g1[k] : 0.75f, gs = moving ? g2[k] : 1.5f;
                        const float linked = x + (1.0f - x) * m;
                        const bool below = amount < 0.499f;
                        const float want[4] = {below ? x : 1.0f, below ? a[k] : 1.0f,
                                               below ? gm : (mode == 0 ? x : linked) * gm,
                                               below ? gs : (mode == 0 ? linked : x) * gs};
                        for (int c = 0; c < 4; ++c) {
                            const float got = out[c]->isConstant() ? out[c]->data()[0] : out[c]->data()[i];
                            ASSERT_EQ(bits(got), bits(want[c])) << "output " << c << ", sample " << k << ", amount "
                                                                << amount;
                        }
                    }
                    rig.env.processBlock(n, 0);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------

struct SurroundRig : Rig
{
    SurroundRig(int layout, const std::vector<std::vector<float>>& channels) : linker(&env, layout)
    {
        for (const auto& c : channels)
            signals.push_back(std::make_unique<Signal>(&env, c));
        for (int i = 0; i < linker.outputCount(); ++i)
            linker.setInput(i, signals[static_cast<std::size_t>(i)].get());
    }
    std::vector<std::unique_ptr<Signal>> signals;
    SurroundStereoLinker linker;
};

std::vector<std::vector<float>> surroundNoise(int channels, int length)
{
    std::vector<std::vector<float>> v;
    for (int c = 0; c < channels; ++c)
        v.push_back(noise(length, 100 + static_cast<unsigned>(c)));
    return v;
}

TEST(SurroundStereoLinker, JoinsGlobalFlagsFollowTheSpeakers)
{
    wave::Environment env(256, true);
    SurroundStereoLinker l(&env, chl::layout714);
    // 30L 30R 90L 90R 135L 135R T45L T45R T135L T135R C LFE
    const bool defaults[] = {true, true, true, true, true, true, true, true, true, true, false, false};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(l.joinsGlobal(i), defaults[i]) << i;
    l.linkSurrounds = false;
    l.linkTops = false;
    l.linkCentre = true;
    l.linkLfe = true;
    const bool changed[] = {true, true, false, false, false, false, false, false, false, false, true, true};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(l.joinsGlobal(i), changed[i]) << i;

    SurroundStereoLinker lcrs(&env, chl::layoutLcrs); // rear centre needs centre and surrounds
    lcrs.linkCentre = true;
    EXPECT_TRUE(lcrs.joinsGlobal(3));
    lcrs.linkSurrounds = false;
    EXPECT_FALSE(lcrs.joinsGlobal(3));
    EXPECT_TRUE(lcrs.joinsGlobal(2));
}

TEST(SurroundStereoLinker, LfeLeftAloneUnlessLinked)
{
    const int length = 300;
    const auto in = surroundNoise(6, length);
    for (int blockSize : blockSizes) {
        for (int operation : {0, 1, 2}) {
            for (float amount : {0.0f, 0.3f, 0.5f, 0.8f, 1.0f}) {
                SurroundRig rig(chl::layout51, in);
                rig.linker.linkOperation = static_cast<StereoLinkerBase::LinkOperation>(operation);
                rig.linker.amount = amount;
                rig.linker.linkCentre = true;
                const auto out = run(rig.env, rig.linker, length, blockSize);
                for (int i = 0; i < length; ++i) {
                    const float lfe = operation == 0 ? in[5][i] : std::fabs(in[5][i]);
                    ASSERT_EQ(out[5][i], lfe);
                }
            }
        }
    }
}

TEST(SurroundStereoLinker, NoAmountOnlyRectifies)
{
    const int length = 100;
    const auto in = surroundNoise(8, length);
    for (float amount : {0.0f, 1e-8f}) {
        for (int operation : {0, 1}) {
            SurroundRig rig(chl::layout71, in);
            rig.linker.amount = amount;
            rig.linker.linkOperation = static_cast<StereoLinkerBase::LinkOperation>(operation);
            const auto out = run(rig.env, rig.linker, length, 7);
            for (int c = 0; c < 8; ++c)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ(out[c][i], operation == 0 ? in[c][i] : std::fabs(in[c][i]));
        }
    }
}

// 5.1 with levels L 1, R 0.2, Ls 0.4, Rs 0.1, C 0.8, LFE 0.9 (signs flipped on
// some to show the rectification).
TEST(SurroundStereoLinker, PairsAndGlobalLinkOnFivePointOne)
{
    const std::vector<float> levels = {1.0f, -0.2f, 0.4f, -0.1f, 0.8f, -0.9f};
    struct Case
    {
        float amount;
        bool centre, lfe;
        float expected[6];
    };
    const Case table[] = {
        // Half-way to the pair maximum; the centre joins the front pair's target.
        {0.25f, true, false, {1.0f, 0.6f, 0.4f, 0.25f, 0.9f, 0.9f}},
        {0.25f, false, false, {1.0f, 0.6f, 0.4f, 0.25f, 0.8f, 0.9f}},
        // Fully pair-linked.
        {0.5f, true, false, {1.0f, 1.0f, 0.4f, 0.4f, 1.0f, 0.9f}},
        // Half-way from each pair's maximum to the global maximum (1.0); the LFE joins when linked.
        {0.75f, false, true, {1.0f, 1.0f, 0.7f, 0.7f, 0.8f, 0.95f}},
        {1.0f, false, true, {1.0f, 1.0f, 1.0f, 1.0f, 0.8f, 1.0f}},
    };
    for (int blockSize : blockSizes) {
        for (const Case& c : table) {
            std::vector<std::vector<float>> in;
            for (float v : levels)
                in.emplace_back(40, v);
            SurroundRig rig(chl::layout51, in);
            rig.linker.amount = c.amount;
            rig.linker.linkCentre = c.centre;
            rig.linker.linkLfe = c.lfe;
            const auto out = run(rig.env, rig.linker, 40, blockSize);
            for (int ch = 0; ch < 6; ++ch)
                EXPECT_NEAR(out[ch][17], c.expected[ch], 1e-6) << c.amount << " channel " << ch;
        }
    }
}

TEST(SurroundStereoLinker, SignedOperationAveragesPairs)
{
    const std::vector<float> levels = {1.0f, -0.2f, 0.4f, -0.1f, 0.8f};
    std::vector<std::vector<float>> in;
    for (float v : levels)
        in.emplace_back(32, v);
    SurroundRig rig(chl::layout50, in);
    rig.linker.linkOperation = StereoLinkerBase::linkSigned;
    rig.linker.linkCentre = true; // no effect on the signed operation
    rig.linker.amount = 0.25f;
    auto out = run(rig.env, rig.linker, 16, 16);
    const float expected[] = {0.7f, 0.1f, 0.275f, 0.025f, 0.8f};
    for (int ch = 0; ch < 5; ++ch)
        EXPECT_NEAR(out[ch][3], expected[ch], 1e-6) << ch;
    rig.linker.amount = 1.0f;
    out = run(rig.env, rig.linker, 16, 16);
    const float linked[] = {0.4f, 0.4f, 0.15f, 0.15f, 0.8f};
    for (int ch = 0; ch < 5; ++ch)
        EXPECT_NEAR(out[ch][3], linked[ch], 1e-6) << ch;
}

TEST(SurroundStereoLinker, RearCentreWithOnePairStaysUnlinked)
{
    // L, R, C, Cs
    const std::vector<float> levels = {0.2f, 0.3f, 0.9f, 0.5f};
    std::vector<std::vector<float>> in;
    for (float v : levels)
        in.emplace_back(12, v);
    for (float amount : {0.5f, 1.0f}) {
        SurroundRig rig(chl::layoutLcrs, in);
        rig.linker.linkCentre = true;
        rig.linker.amount = amount;
        const auto out = run(rig.env, rig.linker, 12, 12, [&](int) {
            if (amount > 0.5f) { // beyond the pairs the pair's target is handed on
                EXPECT_EQ(rig.linker.currentBlock(1), rig.linker.currentBlock(0));
                EXPECT_EQ(rig.linker.currentBlock(2), rig.linker.currentBlock(0));
            }
        });
        EXPECT_FLOAT_EQ(out[0][5], 0.9f);
        EXPECT_FLOAT_EQ(out[1][5], 0.9f);
        EXPECT_FLOAT_EQ(out[2][5], 0.9f);
        EXPECT_FLOAT_EQ(out[3][5], 0.5f);
    }
}

TEST(SurroundStereoLinker, MonoAndNoLayout)
{
    wave::Environment env(256, true);
    SurroundStereoLinker none(&env, chl::layoutNone);
    EXPECT_EQ(none.outputCount(), 0);
    SurroundStereoLinker invalid(&env, 99);
    EXPECT_EQ(invalid.outputCount(), 0);

    Rig rig;
    Signal m(&rig.env, std::vector<float>(8, -0.5f));
    SurroundStereoLinker mono(&rig.env, chl::layoutMono);
    mono.setInput(0, &m);
    const auto out = run(rig.env, mono, 8, 8);
    EXPECT_FLOAT_EQ(out[0][2], 0.5f);
}

TEST(StereoBlocks, ProcessingAllocatesNothing)
{
    Rig rig;
    Signal l(&rig.env, noise(512, 30));
    Signal r(&rig.env, noise(512, 31));
    MidSideStereoLinker linker(&rig.env);
    linker.setInput(0, &l);
    linker.setInput(1, &r);
    linker.linkAmount.setValue(0.8f, -1.0f);
    MultiVolumeFilter volume(&rig.env);
    volume.setInput(0, linker.output(0));
    volume.setInput(1, linker.output(1));
    volume.sideGain.setValue(0.5f, 10.0f);
    std::vector<std::vector<float>> in = surroundNoise(12, 512);
    SurroundRig surround(chl::layout714, in);
    surround.linker.amount = 0.8f;
    surround.linker.linkLfe = true;
    run(rig.env, volume, 64, 64);
    run(surround.env, surround.linker, 64, 64);
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 4; ++i) {
        rig.env.advanceFrame();
        volume.output(0)->pull(64);
        volume.output(1)->pull(64);
        rig.env.processBlock(64, 0);
        surround.env.advanceFrame();
        for (int c = 0; c < 12; ++c)
            surround.linker.output(c)->pull(64);
        surround.env.processBlock(64, 0);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
