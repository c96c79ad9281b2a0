// The shell of the third-generation styles: settings ranges, the threshold
// path with its wander, the hand-on of the style graph's output, the tap
// placement and the pairing protocol, on a minimal style.
#include "engine/styles/third_generation_style.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using testsupport::BlockRunner;

// Outputs the modulated threshold; the detector signal goes through the tap
// into a block the test can read.
class ThresholdStyle : public ThirdGenerationStyle
{
public:
    static Defaults defaults(float rangeMaximum)
    {
        Defaults d;
        d.attack = 0.2f;
        d.knee = 6.0f;
        d.rangeMaximum = rangeMaximum;
        d.range = 0.0f;
        d.ratio = 4.0f;
        d.release = 0.3f;
        d.threshold = -6.0f;
        d.modulatorRate = 5.0f;
        d.modulatorDepth = 0.5f;
        d.modulatorPolarity = Polarity::Unipolar;
        return d;
    }

    ThresholdStyle(wave::Environment* env, float rangeMaximum = 60.0f)
        : ThirdGenerationStyle(env, defaults(rangeMaximum)), linked(env)
    {
        wire();
        propertyChanged(nullptr);
    }
    ~ThresholdStyle() override { link(nullptr); }

    void propertyChanged(AbstractProperty*) override
    {
        ++changes;
        applyThresholdSettings();
    }

    wave::Forwarder linked; // reads the detector signal after the tap
    ThresholdStyle* pairedWith = nullptr;
    int changes = 0;

protected:
    void wire() override
    {
        linked.setInput(throughTap(&inputForwarder));
        outputForwarder.setInput(&thresholdMixer);
    }
    void pairBlocks(ThirdGenerationStyle& other) override
    {
        auto& o = static_cast<ThresholdStyle&>(other);
        pairedWith = &o;
        o.pairedWith = this;
    }
    void unpairBlocks(ThirdGenerationStyle& other) override
    {
        auto& o = static_cast<ThresholdStyle&>(other);
        pairedWith = nullptr;
        o.pairedWith = nullptr;
    }
};

class OtherStyle : public ThresholdStyle
{
public:
    using ThresholdStyle::ThresholdStyle;
};

// Multiplies its input by 2, standing in for the stereo-link tap.
class DoublingTap : public wave::Filter
{
public:
    using wave::Filter::Filter;
    void process(wave::Block* in, wave::Block* out, int count, int) override
    {
        for (int i = 0; i < count; ++i)
            out->data()[i] = 2.0f * (in->isConstant() ? in->data()[0] : in->data()[i]);
        out->setConstant(false);
    }
};

TEST(ThirdGenerationStyleTest, SettingsAreClampedToTheStyleRanges)
{
    BlockRunner r(48000.0f);
    ThresholdStyle s(&r.env, 36.0f);
    s.threshold = -75.0f;
    EXPECT_EQ(s.threshold.get(), -60.0f);
    EXPECT_EQ(s.thresholdSource.parameter.target(), -60.0f);
    s.threshold = 3.0f;
    EXPECT_EQ(s.threshold.get(), 0.0f);
    s.range = 60.0f;
    EXPECT_EQ(s.range.get(), 36.0f);
    s.ratio = 0.5f;
    EXPECT_EQ(s.ratio.get(), 1.0f);
    s.ratio = 1000.0f;
    EXPECT_EQ(s.ratio.get(), 100.0f);
    s.knee = 80.0f;
    EXPECT_EQ(s.knee.get(), 72.0f);
    s.attack = 2.0f;
    s.release = -1.0f;
    EXPECT_EQ(s.attack.get(), 1.0f);
    EXPECT_EQ(s.release.get(), 0.0f);
}

TEST(ThirdGenerationStyleTest, OnlyEffectiveChangesNotify)
{
    BlockRunner r(48000.0f);
    ThresholdStyle s(&r.env);
    const int before = s.changes;
    s.threshold = -6.0f; // unchanged
    s.ratio = 4.0f;
    EXPECT_EQ(s.changes, before);
    s.autoRelease = true;
    s.knee = 12.0f;
    EXPECT_EQ(s.changes, before + 2);
}

TEST(ThirdGenerationStyleTest, ThresholdWandersOnlyWithCharacterProcessing)
{
    testsupport::MxcsrGuard guard;
    for (float rate : testsupport::testSampleRates) {
        for (int block : {1, 7, 256}) {
            BlockRunner r(rate);
            ThresholdStyle s(&r.env);
            s.threshold = -20.0f;
            // Built and never activated: pulled directly, the defaults hold.
            const std::vector<float> plain = r.run(s, 4000, block);
            for (float v : plain)
                ASSERT_EQ(v, -20.0f) << rate << " " << block;

            s.characterProcessing = true;
            const std::vector<float> wander = r.run(s, 48000, block);
            float lowest = 0.0f, highest = -100.0f;
            for (std::size_t i = 12000; i < wander.size(); ++i) {
                lowest = std::min(lowest, wander[i]);
                highest = std::max(highest, wander[i]);
            }
            // Unipolar: between the setting and depth dB above it, and moving.
            EXPECT_GE(lowest, -20.0f - 1e-4f);
            EXPECT_LE(highest, -19.5f + 1e-4f);
            EXPECT_GT(highest - lowest, 0.05f);

            s.characterProcessing = false;
            const std::vector<float> back = r.run(s, 12000, block);
            EXPECT_NEAR(back.back(), -20.0f, 1e-6f);
        }
    }
}

TEST(ThirdGenerationStyleTest, ConnectPlacesTheTapAndKeepsTheInput)
{
    BlockRunner r(44100.0f);
    ThresholdStyle s(&r.env);
    wave::Input* in = r.input({1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
    DoublingTap tap(&r.env);
    s.connect(in, &tap);
    EXPECT_EQ(s.input(), in);
    EXPECT_EQ(s.detectorTap, &tap);
    EXPECT_EQ(tap.input(), &s.inputForwarder);
    const auto ys = r.run({&s, &s.linked}, 5, 5);
    EXPECT_EQ(ys[0][0], -6.0f);
    EXPECT_EQ(ys[1], (std::vector<float>{2.0f, 4.0f, 6.0f, 8.0f, 10.0f}));

    // Without a tap the signal reaches the same point unlinked.
    s.connect(in, nullptr);
    EXPECT_EQ(s.linked.input(), &s.inputForwarder);
}

TEST(ThirdGenerationStyleTest, PairingIsSymmetricAndDissolvesOnBothSides)
{
    BlockRunner r(48000.0f);
    ThresholdStyle a(&r.env), b(&r.env), c(&r.env);
    a.link(&b);
    EXPECT_EQ(a.partner, &b);
    EXPECT_EQ(b.partner, &a);
    EXPECT_EQ(a.pairedWith, &b);
    EXPECT_EQ(b.pairedWith, &a);

    // Relinking dissolves the old pair first.
    a.link(&c);
    EXPECT_EQ(b.partner, nullptr);
    EXPECT_EQ(b.pairedWith, nullptr);
    EXPECT_EQ(a.pairedWith, &c);
    EXPECT_EQ(c.partner, &a);

    // A partner taken from another pair leaves that pair cleanly.
    b.link(&c);
    EXPECT_EQ(a.partner, nullptr);
    EXPECT_EQ(a.pairedWith, nullptr);
    EXPECT_EQ(c.partner, &b);

    b.link(nullptr);
    EXPECT_EQ(b.partner, nullptr);
    EXPECT_EQ(c.partner, nullptr);
    EXPECT_EQ(c.pairedWith, nullptr);

    // Another style class is never paired.
    OtherStyle o(&r.env);
    a.link(&o);
    EXPECT_EQ(a.partner, nullptr);
    EXPECT_EQ(o.partner, nullptr);
}

TEST(ThirdGenerationStyleTest, DestroyedPartnerIsForgotten)
{
    BlockRunner r(48000.0f);
    ThresholdStyle a(&r.env);
    {
        ThresholdStyle b(&r.env);
        a.link(&b);
    }
    EXPECT_EQ(a.partner, nullptr);
    EXPECT_EQ(a.pairedWith, nullptr);
}

} // namespace
