// Smooth style: how the settings become times, amounts and detector settings
// of its main and feedback stages, the fixed feedback threshold, the
// determinism without character processing, and the pairing of two channels.
#include "engine/styles/smooth_compressor.h"

#include "dsp/kernels/vector_kernels_avx2.h"
#include "engine/styles/style_helpers.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "support/style_probe.h"
#include "support/test_random.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace {

using testsupport::BlockRunner;

// Checks the Smooth style in two ways. The early tests write a setting and read the values it
// gives inside the main and feedback stages, then run audio for reduction, release and linking.
// The later ones compare, bit for bit, a linked pair that takes its joint passes with an equal
// pair split into separate nodes: a rig feeds both pairs the same inputs, and small wrapper
// filters pull a mixer ahead of the style to split one of them. Settings move ahead of a block and
// on both pairs alike, since a one-sided change would itself alter the bits. The nodes' last-frame
// numbers tell which path ran, so a test cannot pass by never taking the joint one.
TEST(SmoothCompressorTest, ReleaseOneGivesTheLongestMainAndAutoReleaseTimes)
{
    BlockRunner r(48000.0f);
    SmoothCompressor s(&r.env);
    s.release = 1.0f;
    // tan(1.2) is about 2.572, so the product is 2.48 and the fixed 0.02 brings it to 2.5. At
    // release 0, checked further down, only the 0.02 is left.
    const double mainRelease = std::fabs(std::tan(1.2)) * 0.9641732355355818 + 0.02; // about 2.5 s
    EXPECT_NEAR(s.main.release.get(), mainRelease, 1e-5);
    EXPECT_NEAR(s.main.release.get(), 2.5, 0.005);
    EXPECT_NEAR(s.main.autoReleaseTime.get(), 5.1 * 0.846822738647461, 1e-5); // about 4.32
    // The envelopes take their shares of it.
    EXPECT_NEAR(s.main.fastCapacitor.releaseTime.parameter().target(), mainRelease * 0.434842109680176, 1e-5);
    // The slow envelope releases more slowly than the stage's own time, 2.5 x 2.25 or about 5.6 s,
    // and the fast one more quickly, about 1.09 s.
    EXPECT_NEAR(s.main.slowCapacitor.releaseTime.parameter().target(), mainRelease * 2.25011444091797, 1e-5);
    // The factors multiply along the chain: the feedback stage's fast envelope takes the main
    // stage's fast share and scales it once more, 1.087 x 1.0087 or about 1.096 s.
    EXPECT_NEAR(s.main.feedback.fastCapacitor.releaseTime.parameter().target(),
                mainRelease * 0.434842109680176 * 1.00868797302246, 1e-5);
    EXPECT_NEAR(s.main.fastCapacitor.autoReleaseTime.get(), 5.1 * 0.846822738647461 * 0.851851463317871, 1e-5);

    s.release = 0.0f;
    EXPECT_NEAR(s.main.release.get(), 0.02, 1e-7);
    // 0.1 x 0.8468 lies below the stage's range and is clamped to 0.1.
    EXPECT_FLOAT_EQ(s.main.autoReleaseTime.get(), 0.1f);
}

// Each position is found backwards from the table input it should give, so the expected time is a
// table value times 0.8468. The first case gives 2.25 x 0.8468 = 1.905. The second has r^2 =
// 0.458, so r is about 0.677, and gives 1.925 x 0.8468 = 1.630; anything but a straight line
// between the two points would miss it.
TEST(SmoothCompressorTest, AutoReleaseTableIsInterpolatedBetweenItsPoints)
{
    BlockRunner r(48000.0f);
    SmoothCompressor s(&r.env);
    // 3.6 r^2 + 0.1 = 1.9 at r^2 = 0.5: the table point (1.9, 2.25).
    s.release = float(std::sqrt(0.5));
    EXPECT_NEAR(s.main.autoReleaseTime.get(), 2.25 * 0.846822738647461, 1e-4);
    // Half way between (1.6, 1.6) and (1.9, 2.25).
    s.release = float(std::sqrt((1.75 - 0.1) / 3.6));
    EXPECT_NEAR(s.main.autoReleaseTime.get(), 1.925 * 0.846822738647461, 1e-4);
}

TEST(SmoothCompressorTest, AttackIsCubicInThePosition)
{
    BlockRunner r(48000.0f);
    SmoothCompressor s(&r.env);
    s.attack = 1.0f;
    EXPECT_FLOAT_EQ(s.main.attack.get(), 0.25f);
    EXPECT_FLOAT_EQ(s.main.slowCapacitor.attackTime.parameter().target(), 2.25f);
    s.attack = 0.5f;
    EXPECT_FLOAT_EQ(s.main.attack.get(), 0.03125f);
    EXPECT_NEAR(s.main.feedback.slowCapacitor.attackTime.parameter().target(), 0.03125 * 8.99405670166016, 1e-6);
}

TEST(SmoothCompressorTest, RatioSetsThresholdScaleAndFeedbackRatio)
{
    BlockRunner r(48000.0f);
    SmoothCompressor s(&r.env);
    // The scale does not keep rising with the ratio: among these rows it peaks at ratio 20 and
    // falls again. The feedback ratio equals the user's up to 10, then flattens and stays at 16
    // from 45 on. Ratio 20 is the row between points: 0.8/1.8 of the way along a step of 3 above
    // 11, or 12.333.
    struct Case
    {
        float ratio;
        double scale;         // main threshold scale
        double feedbackRatio; // feedback detector ratio
    };
    // Ratios whose tenth is a point of both tables, and one between points.
    const Case cases[] = {
        {1.0f, 1.0, 1.0},          {3.0f, 1.092, 3.0},   {10.0f, 1.154, 10.0},
        {12.0f, 1.178, 11.0},      {20.0f, 1.187, 11.0 + 10.0 * 0.8 / 1.8 * 0.3},
        {35.0f, 1.14768982, 15.0}, {45.0f, 1.138, 16.0}, {100.0f, 1.13, 16.0},
    };
    for (const Case& c : cases) {
        s.ratio = c.ratio;
        EXPECT_NEAR(s.main.thresholdScale.parameter.target(), c.scale, 2e-5) << c.ratio;
        EXPECT_NEAR(s.main.feedback.detector.ratio.parameter().target(), c.feedbackRatio, 2e-5) << c.ratio;
        // The main detector gets the user's ratio itself, while only the feedback detector's is
        // bent by a table.
        EXPECT_FLOAT_EQ(s.main.detector.ratio.parameter().target(), c.ratio);
    }
    // Coming back from 100 to 1 must land on exactly 1, which the tolerance in the loop would not
    // prove: at ratio 1 neither the threshold nor the feedback detector may be altered at all.
    s.ratio = 1.0f;
    EXPECT_EQ(s.main.thresholdScale.parameter.target(), 1.0f);
    EXPECT_EQ(s.main.feedback.detector.ratio.parameter().target(), 1.0f);
}

TEST(SmoothCompressorTest, FeedbackThresholdStaysAtMinus18)
{
    testsupport::MxcsrGuard mxcsr;
    BlockRunner r(48000.0f);
    SmoothCompressor s(&r.env);
    s.ratio = 4.0f;
    s.threshold = -40.0f;
    const auto y = testsupport::runStyle(r, s, testsupport::sine(4800, 48000.0, 997.0, -6.0), 256);
    // The detector's threshold must still be fed by its own source. Were it connected to the
    // user's threshold, the target alone could look right while the value in use followed the
    // user.
    EXPECT_EQ(s.main.feedback.detector.threshold.producer(), &s.main.feedback.detector.threshold.ownSource());
    EXPECT_EQ(s.main.feedback.detector.threshold.parameter().target(), -18.0f);
    // The main detector follows the user threshold, scaled with the ratio.
    const float scale = s.main.thresholdScale.parameter.target();
    // Multiplying a negative threshold by a scale above 1 pushes it further down: the 1.154 of
    // ratio 10, for instance, would take -40 dB to about -46.2 dB.
    EXPECT_NEAR(s.main.scaledThreshold.currentValue(), -40.0f * scale, 1e-3);
    s.threshold = -3.0f;
    EXPECT_EQ(s.main.feedback.detector.threshold.parameter().target(), -18.0f);
}

TEST(SmoothCompressorTest, FeedbackStageReducesWhatTheMainDetectorHears)
{
    testsupport::MxcsrGuard mxcsr;
    BlockRunner r(48000.0f);
    SmoothCompressor s(&r.env);
    s.ratio = 4.0f;
    s.threshold = -20.0f;
    s.attack = 0.0f;
    const std::size_t n = 48000;
    const auto x = testsupport::sine(n, 48000.0, 997.0, -6.0);
    // The style is connected by hand and not through the probe helper, because the test needs the
    // feedback stage's own output as well as the style's.
    s.connect(r.input(x), nullptr);
    double peakIn = 0.0, peakHeard = 0.0;
    // The first half second is left out so that the envelopes have settled before the peaks are
    // taken. The stage's block is read inside the callback, as it holds just the frame that has
    // run.
    r.run({&s}, n, 256, {}, [&](std::size_t pos, int count) {
        if (pos < n / 2)
            return;
        const wave::Block* b = s.main.feedback.output(0)->output();
        for (int i = 0; i < count; ++i) {
            peakIn = std::max(peakIn, std::fabs(double(x[pos + std::size_t(i)])));
            peakHeard = std::max(peakHeard, std::fabs(double(b->data()[i])));
        }
    });
    // 9 dB of feedback reduction (ratio 4, 12 dB over -18 dB), weighted 0.7686.
    const double f = 1.0 - std::pow(10.0, -9.0 / 20.0);
    // With 9 dB, f is 1 - 0.355 = 0.645. Only 0.7686 of it is applied, so about 0.504 of the input
    // peak should reach the main detector, against 0.355 if the full reduction were used.
    EXPECT_NEAR(peakHeard / peakIn, 1.0 - 0.7686328887939453 * f, 0.02);
}

TEST(SmoothCompressorTest, InstancesAgreeWithoutCharacterProcessing)
{
    testsupport::MxcsrGuard mxcsr;
    const auto x = testsupport::TestRandom(11).whiteNoise(24000);
    std::vector<float> outputs[2];
    // Each round builds its runner and style anew, so nothing carries over from the first to the
    // second.
    for (auto& y : outputs) {
        BlockRunner r(44100.0f);
        SmoothCompressor s(&r.env);
        s.threshold = -24.0f;
        s.ratio = 6.0f;
        y = testsupport::runStyle(r, s, x, 128);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    // Two silent outputs would agree as well, so the second half must also average more than 1 dB
    // of reduction.
    EXPECT_GT(testsupport::mean(outputs[0], 12000, 24000), 1.0);
}

// No block is run here: the switch has to reach both stages and the mixer gains as soon as it is
// assigned. A gain of 0 leaves the input wired and takes away only its weight.
TEST(SmoothCompressorTest, CharacterProcessingMovesTheTiltAndThreshold)
{
    testsupport::MxcsrGuard mxcsr;
    BlockRunner r(44100.0f);
    SmoothCompressor s(&r.env);
    s.characterProcessing = true;
    EXPECT_EQ(s.main.characterProcessing.get(), true);
    EXPECT_EQ(s.main.feedback.characterProcessing.get(), true);
    EXPECT_EQ(s.main.feedback.frequencyMixer.input(0)->gain.parameter().target(), 1.0f);
    EXPECT_EQ(s.thresholdMixer.input(1)->gain.parameter().target(), 1.0f);
    s.characterProcessing = false;
    EXPECT_EQ(s.main.feedback.frequencyMixer.input(0)->gain.parameter().target(), 0.0f);
    EXPECT_EQ(s.thresholdMixer.input(1)->gain.parameter().target(), 0.0f);
}

TEST(SmoothCompressorTest, SilenceReleasesToZeroAndFullReductionIs180dB)
{
    testsupport::MxcsrGuard mxcsr;
    BlockRunner r(48000.0f);
    SmoothCompressor s(&r.env);
    s.release = 0.0f;
    s.threshold = -20.0f;
    // Half a second of sine is followed by half a second of silence, which is 25 times the main
    // release time of 0.02 s at release 0. That leaves ample time for the slow envelope too, at
    // about 0.045 s.
    auto x = testsupport::sine(48000, 48000.0, 997.0, -6.0);
    std::fill(x.begin() + 24000, x.end(), 0.0f);
    const auto y = testsupport::runStyle(r, s, x, 256);
    // Sample 23999 is the last loud one. Reduction comes out as a positive number of decibels, so
    // it must be well above 0 there and back at 0 by the end.
    EXPECT_GT(y[23999], 3.0f);
    EXPECT_NEAR(y.back(), 0.0f, 1e-4);

    // The converter turns a result of exactly 1 into 180 dB.
    testsupport::ConstantSource one(&r.env, 1.0f);
    // From here on the converter is cut off from the style's chain and tested alone. A result of 1
    // means nothing of the signal is left, which has no finite value in decibels, hence the fixed
    // figure.
    s.converter.setInput(&one);
    EXPECT_EQ(r.run(s.converter, 8, 8)[0], 180.0f);
}

TEST(SmoothCompressorTest, LinkPairsEnvelopesAndFiltersBothWays)
{
    BlockRunner r(48000.0f);
    SmoothCompressor a(&r.env);
    SmoothCompressor b(&r.env);
    // Only one side asks for the link, yet both must end up paired at every level: style, main
    // stage, feedback stage, their envelopes and the filter. The checks alternate between a and b
    // to cover both directions.
    a.link(&b);
    EXPECT_EQ(a.partner, &b);
    EXPECT_EQ(b.partner, &a);
    EXPECT_EQ(a.main.partner, &b.main);
    EXPECT_EQ(b.main.partner, &a.main);
    EXPECT_EQ(a.main.fastCapacitor.partner, &b.main.fastCapacitor);
    EXPECT_EQ(b.main.slowCapacitor.partner, &a.main.slowCapacitor);
    EXPECT_EQ(a.main.feedback.partner, &b.main.feedback);
    EXPECT_EQ(b.main.feedback.fastCapacitor.partner, &a.main.feedback.fastCapacitor);
    EXPECT_EQ(a.main.feedback.slowCapacitor.partner, &b.main.feedback.slowCapacitor);
    EXPECT_EQ(a.main.feedback.eq.partner(), &b.main.feedback.eq);
    EXPECT_EQ(b.main.feedback.eq.partner(), &a.main.feedback.eq);
    EXPECT_EQ(a.main.feedback.eq.state().linkMode(), 2);
    EXPECT_EQ(b.main.feedback.eq.state().linkMode(), 2);

    // Unlinking from one side must clear the pointers on the other too, or b would go on using a's
    // envelopes and filter while a no longer knew of it.
    a.link(nullptr);
    EXPECT_EQ(b.partner, nullptr);
    EXPECT_EQ(b.main.partner, nullptr);
    EXPECT_EQ(b.main.fastCapacitor.partner, nullptr);
    EXPECT_EQ(a.main.slowCapacitor.partner, nullptr);
    EXPECT_EQ(b.main.feedback.partner, nullptr);
    EXPECT_EQ(b.main.feedback.slowCapacitor.partner, nullptr);
    EXPECT_EQ(b.main.feedback.eq.partner(), nullptr);
    EXPECT_EQ(a.main.feedback.eq.partner(), nullptr);
    EXPECT_EQ(a.main.feedback.eq.state().linkMode(), 0);
}

// Both channels get the same input, so whatever the pair takes from its partner equals what it has
// itself, and linking must change nothing audible. The tolerance is 1e-3 and not bit equality,
// since the linked path may round differently.
TEST(SmoothCompressorTest, LinkedPairSeesTheSameSignalAsOneChannel)
{
    testsupport::MxcsrGuard mxcsr;
    const auto x = testsupport::TestRandom(5).whiteNoise(9600);
    BlockRunner single(48000.0f);
    SmoothCompressor alone(&single.env);
    const auto expected = testsupport::runStyle(single, alone, x, 64);

    BlockRunner r(48000.0f);
    SmoothCompressor a(&r.env);
    SmoothCompressor b(&r.env);
    a.link(&b);
    wave::Input* in = r.input(x);
    a.connect(in, nullptr);
    b.connect(in, nullptr);
    const auto ys = r.run({&a, &b}, x.size(), 64);
    EXPECT_LE(testsupport::maxAbsDifference(ys[0], expected), 1e-3);
    EXPECT_LE(testsupport::maxAbsDifference(ys[1], expected), 1e-3);
}

TEST(SmoothCompressorTest, DestroyingOneOfAPairLeavesTheOtherUnpaired)
{
    BlockRunner r(48000.0f);
    SmoothCompressor a(&r.env);
    {
        // The link is made from the side that dies first. Its destructor has to unpair the
        // survivor at every level, or a would be left with pointers to destroyed envelopes and a
        // destroyed filter.
        SmoothCompressor b(&r.env);
        b.link(&a);
    }
    EXPECT_EQ(a.partner, nullptr);
    EXPECT_EQ(a.main.partner, nullptr);
    EXPECT_EQ(a.main.fastCapacitor.partner, nullptr);
    EXPECT_EQ(a.main.feedback.eq.partner(), nullptr);
}

} // namespace

namespace {

// Pulls the feedback stage's envelope mixer ahead of the style, which keeps
// the pair from running its envelopes jointly this frame.
class StepsFirst : public wave::Filter
{
public:
    StepsFirst(wave::Environment* environment, SmoothCompressor& style) : wave::Filter(environment), style(style) {}
    void process(wave::Block*, wave::Block*, int count, int) override
    {
        // The order matters: once the style has been pulled its envelopes have run for this frame,
        // and pulling the mixer afterwards could no longer split the pair.
        style.main.feedback.envelopeMixer.pull(count);
        setOutput(style.pull(count));
    }
    // Held by reference and not owned, so the style must outlive this node. The tests see to it by
    // declaring the node after the rig, which destroys it first.
    SmoothCompressor& style;
};

// Two linked pairs on the same two inputs: the joint pair runs as the plug-in
// runs it, the apart pair is split by a node pulled ahead of it.
struct JointAndApart
{
    JointAndApart(BlockRunner& r, std::vector<float> left, std::vector<float> right)
        : in0(r.input(std::move(left))), in1(r.input(std::move(right))), j0(&r.env), j1(&r.env), a0(&r.env),
          a1(&r.env)
    {
        // Both pairs are linked and connected in exactly the same way. The arrays can be used here
        // because they are members with initialisers, set before the constructor's body runs.
        for (SmoothCompressor* const* pair : {joint, apart}) {
            pair[0]->link(pair[1]);
            pair[0]->connect(in0, nullptr);
            pair[1]->connect(in1, nullptr);
        }
    }
    wave::Input* in0;
    wave::Input* in1;
    SmoothCompressor j0, j1, a0, a1;
    // These hold the addresses of the rig's own members. A copied or moved rig would still point
    // at the styles of the old one, so it has to stay where it was built.
    SmoothCompressor* const joint[2] = {&j0, &j1};
    SmoothCompressor* const apart[2] = {&a0, &a1};
};

// A block runner's `before` that calls set(part) once each `length` samples,
// ahead of the first block of the part.
template <class Set>
std::function<void(std::size_t)> onceEvery(std::size_t length, Set set)
{
    // `last` starts at the largest size_t, which no part number equals, so part 0 fires too. A
    // change lands on the first block that starts inside the part: with length 1000 and blocks of
    // 256, part 1 is set at sample 1024. Blocks longer than a part would skip parts, so each
    // length used here is well above the largest block.
    return [length, set, last = std::size_t(-1)](std::size_t pos) mutable {
        const std::size_t part = pos / length;
        if (part == last)
            return;
        last = part;
        set(part);
    };
}

// Puts the values into x from `first` on, `step` apart.
void placeSpecials(std::vector<float>& x, std::span<const float> values, std::size_t first, std::size_t step)
{
    for (std::size_t k = 0; k < values.size(); ++k)
        x[first + step * k] = values[k];
}

// Outputs 0 and 1 (the joint pair) against 2 and 3 (the apart pair), bit for bit.
void expectJointGivesApartBits(const std::vector<std::vector<float>>& ys, std::size_t n)
{
    // Comparing the bits and not the floats lets equal NaNs match, which == would refuse, and
    // tells -0 from 0, which == would let pass. The assertion leaves only this function, so
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop at the first differing sample.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t a, b;
            std::memcpy(&a, &ys[c][i], sizeof a);
            std::memcpy(&b, &ys[c + 2][i], sizeof b);
            ASSERT_EQ(a, b) << "channel " << c << " sample " << i << " " << ys[c][i] << " vs " << ys[c + 2][i];
        }
}

} // namespace

TEST(SmoothCompressorTest, JointEnvelopeRunGivesTheSeparateRunsBits)
{
    // Without AVX2 the joint pair would run its nodes separately as well, and the count of joint
    // frames at the end could not be met.
    if (!vectorAvx2Available())
        GTEST_SKIP() << "the joint run needs AVX2";
    testsupport::MxcsrGuard mxcsr;
    for (float fs : testsupport::testSampleRates)
        for (int blockSize : {1, 7, 37, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize);
            const std::size_t n = 6500;
            BlockRunner r(fs);
            const auto signal = testsupport::stretchedStereoNoise(n, 3, 4);
            JointAndApart rig(r, signal.left, signal.right);
            // Wrapping one side is enough: the envelopes run jointly for both channels or not at
            // all, so a1 stays a plain node.
            StepsFirst first(&r.env, rig.a0);
            int jointFrames = 0;
            auto before = onceEvery(1000, [&](std::size_t part) {
                // Settings move: threshold, ratio, auto release for a while, attack.
                for (SmoothCompressor* const* pair : {rig.joint, rig.apart})
                    for (int c = 0; c < 2; ++c) {
                        SmoothCompressor& s = *pair[c];
                        s.threshold = part == 1 ? -12.0f : -30.0f;
                        s.ratio = part == 2 ? 2.0f : 20.0f;
                        s.autoRelease = part == 3;
                        if (part == 5)
                            s.attack = 0.5f; // ramps on to the end
                    }
            });
            auto after = [&](std::size_t, int) {
                const std::uint32_t now = r.env.frame();
                // The detector having run in this frame while the envelope mixer did not means
                // that the joint run did the mixer's work. The first half is needed as well, since
                // a frame in which nothing ran would also leave the mixer behind.
                jointFrames +=
                    rig.j0.main.detector.lastFrame() == now && rig.j0.main.feedback.envelopeMixer.lastFrame() != now;
                EXPECT_EQ(rig.a0.main.feedback.envelopeMixer.lastFrame(), now);
            };
            // The order of the nodes is the order of the outputs: 0 and 1 are the joint pair, 2 is
            // the wrapper standing in for a0, and 3 is a1. The bit comparison relies on it.
            const auto ys = r.run({&rig.j0, &rig.j1, &first, &rig.a1}, n, blockSize, before, after);
            ASSERT_NO_FATAL_FAILURE(expectJointGivesApartBits(ys, n));
            // Most frames run jointly (not with auto release, nor while starting).
            EXPECT_GT(jointFrames, int(n) / blockSize / 2);
        }
}

// Character processing (on by default) drives the moving-settings path the
// joint run needs; the two pairs get the same seeds, as each instance seeds its own.
TEST(SmoothCompressorTest, JointRunWithCharacterAndExtremeInputsGivesTheSeparateRunsBits)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "the joint run needs AVX2";
    testsupport::MxcsrGuard mxcsr;
    // The block sizes lie on and beside multiples of 8 and 16, so whole vector steps, leftovers
    // and blocks shorter than one step all occur.
    for (float fs : {44100.0f, 96000.0f})
        for (int blockSize : {1, 5, 16, 17, 33, 200}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize);
            const std::size_t n = 9000;
            BlockRunner r(fs);
            auto left = testsupport::TestRandom(7).whiteNoise(n);
            auto right = testsupport::TestRandom(8).whiteNoise(n);
            // The level steps every 613 samples and the right channel falls silent for 411 of
            // every 1233. As the two periods differ, loud, quiet and silent stretches of the
            // channels meet in changing combinations.
            for (std::size_t i = 0; i < n; ++i) {
                const float g = (i / 613) % 4 == 0 ? 3.0f : (i / 613) % 4 == 1 ? 0.02f : (i / 613) % 4 == 2 ? 0.5f : 1.2f;
                left[i] *= g;
                right[i] *= (i / 411) % 3 == 0 ? 0.0f : g;
            }
            // Besides infinities, NaN, both zeros and subnormals, these include 1e20 and 1e-20:
            // ordinary floats whose squares overflow and turn subnormal.
            const float specials[] = {INFINITY, -INFINITY, 3.4e38f, -3.4e38f, 1e-40f, -1e-40f, -0.0f, 0.0f,
                                      std::numeric_limits<float>::quiet_NaN(), 1e20f, 1e-20f};
            placeSpecials(left, specials, 2003, 311);
            placeSpecials(right, specials, 2500, 257);
            for (std::size_t i = 6000; i < 6100; ++i)
                left[i] = 1e-39f; // denormal stretch
            JointAndApart rig(r, left, right);
            for (SmoothCompressor* const* pair : {rig.joint, rig.apart})
                for (int c = 0; c < 2; ++c) {
                    pair[c]->characterProcessing = true;
                    pair[c]->attack = 0.0f;
                    pair[c]->threshold = -24.0f;
                    pair[c]->ratio = c == 0 ? 4.0f : 30.0f;
                    pair[c]->knee = c == 0 ? 6.0f : 0.0f;
                    pair[c]->range = c == 0 ? 20.0f : 40.0f;
                }
            // The seed depends on the channel and not on the pair: j0 and a0 get 1000 and 2000, j1
            // and a1 get 1001 and 2001. Any other pairing would make the modulation, and with it
            // the bits, differ.
            for (int c = 0; c < 2; ++c)
                for (SmoothCompressor* const* pair : {rig.joint, rig.apart}) {
                    pair[c]->thresholdModulator.seed(1000 + c);
                    pair[c]->main.feedback.frequencyModulator.seed(2000 + c);
                }
            StepsFirst first(&r.env, rig.a0);
            int jointFrames = 0;
            // Each part moves just one channel, the same one in both pairs, so the two sides of a
            // pair drift apart in their settings. Ratio 1 falls on parts 1, 5 and 9, all on
            // channel 1; release 0 in part 6 and range 0 in part 8 fall on channel 0.
            auto before = onceEvery(777, [&](std::size_t part) {
                for (SmoothCompressor* const* pair : {rig.joint, rig.apart}) {
                    SmoothCompressor& s = *pair[part % 2];
                    s.threshold = part % 3 == 0 ? -40.0f : -10.0f;
                    s.ratio = part % 4 == 1 ? 1.0f : 3.0f + float(part);
                    s.knee = float(part % 5) * 4.0f;
                    if (part == 6)
                        s.release = 0.0f;
                    if (part == 8)
                        s.range = 0.0f;
                }
                if (part == 9)
                    r.env.resetProducers(wave::resetAll);
            });
            auto after = [&](std::size_t, int) {
                const std::uint32_t now = r.env.frame();
                // Both sides are counted here, so a frame can add two. The bound of half the
                // frames is thus a quarter of the possible count.
                jointFrames +=
                    rig.j0.main.detector.lastFrame() == now && rig.j0.main.feedback.envelopeMixer.lastFrame() != now;
                jointFrames +=
                    rig.j1.main.detector.lastFrame() == now && rig.j1.main.feedback.envelopeMixer.lastFrame() != now;
            };
            const auto ys = r.run({&rig.j0, &rig.j1, &first, &rig.a1}, n, blockSize, before, after);
            ASSERT_NO_FATAL_FAILURE(expectJointGivesApartBits(ys, n));
            // Rounded up to take in the shorter last block: 9000 samples in blocks of 17 make 530
            // frames, the last of them with 7 samples.
            const int frames = int((n + std::size_t(blockSize) - 1) / std::size_t(blockSize));
            EXPECT_GT(jointFrames, frames / 2);
        }
}

namespace {

// Pulls the main stage's peak mixer ahead of the style, so this side's three
// output mixers run as their own nodes.
class MixersFirst : public wave::Filter
{
public:
    MixersFirst(wave::Environment* environment, SmoothCompressor& style) : wave::Filter(environment), style(style) {}
    void process(wave::Block*, wave::Block*, int count, int) override
    {
        // The peak mixer's first input takes its gain from the fast gain mixer, so this one pull
        // sets the other output mixers running as well. It has to come before the style's own
        // pull, which would render all three in one pass.
        style.main.peakMixer.pull(count);
        setOutput(style.pull(count));
    }
    SmoothCompressor& style;
};

} // namespace

// The interaction, fast gain and peak mixers rendered in one pass give the
// mixers' own bits: with character on and off, a slow-envelope gain at unity,
// fixed at 1.5 and ramping, loud, silent and broken input, and moving settings;
// block 10 runs the eight-wide loop and the four-wide tail in one call.
TEST(SmoothCompressorTest, OutputStageInOnePassGivesTheMixersBits)
{
    // There is no AVX2 check here, unlike in the joint envelope tests: the one-pass output stage
    // is expected on every machine that runs this.
    testsupport::MxcsrGuard mxcsr;
    for (float fs : testsupport::testSampleRates)
        for (int blockSize : {1, 7, 10, 37, 256})
            for (bool character : {false, true}) {
                SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize << ", character " << character);
                const std::size_t n = 7000;
                BlockRunner r(fs);
                auto left = testsupport::TestRandom(11).whiteNoise(n);
                auto right = testsupport::TestRandom(12).whiteNoise(n);
                for (std::size_t i = 0; i < n; ++i) {
                    const std::size_t k = i / 509;
                    left[i] *= k % 3 == 0 ? 2.0f : k % 3 == 1 ? 0.05f : 0.7f;
                    right[i] *= k % 4 == 2 ? 0.0f : 1.1f;
                }
                const float specials[] = {INFINITY, -INFINITY, 3.4e38f, 1e-40f, -0.0f,
                                          std::numeric_limits<float>::quiet_NaN()};
                placeSpecials(left, specials, 1500, 401);
                placeSpecials(right, specials, 1800, 433);
                JointAndApart rig(r, left, right);
                for (SmoothCompressor* const* pair : {rig.joint, rig.apart})
                    for (int c = 0; c < 2; ++c) {
                        pair[c]->characterProcessing = character;
                        pair[c]->main.feedback.frequencyModulator.seed(300 + c);
                        pair[c]->thresholdModulator.seed(400 + c);
                    }
                // Both sides are wrapped this time, because the output pass belongs to one channel
                // and splitting a0 would leave a1 on it.
                MixersFirst m0(&r.env, rig.a0), m1(&r.env, rig.a1);
                int onePass = 0;
                auto before = onceEvery(900, [&](std::size_t part) {
                    for (SmoothCompressor* const* pair : {rig.joint, rig.apart})
                        for (int c = 0; c < 2; ++c) {
                            SmoothCompressor& s = *pair[c];
                            s.threshold = part % 2 == 0 ? -30.0f : -12.0f;
                            s.ratio = part % 3 == 1 ? 2.0f : 20.0f;
                            s.attack = part == 4 ? 0.0f : 0.3f;
                            // Slow-envelope gain: unity, then fixed at 1.5, then ramping back.
                            s.main.peakMixer.input(1)->gain.setValue(part == 2 || part == 3 ? 1.5f : 1.0f,
                                                                     part == 4 ? 40.0f : -1.0f);
                        }
                });
                auto after = [&](std::size_t, int) {
                    const std::uint32_t now = r.env.frame();
                    // The split has to hold on both sides in every frame, or the comparison would
                    // set the one pass against itself.
                    for (SmoothCompressor* s : {&rig.a0, &rig.a1})
                        EXPECT_EQ(s->main.peakMixer.lastFrame(), now);
                    onePass += rig.j0.main.peakMixer.lastFrame() != now;
                    onePass += rig.j1.main.peakMixer.lastFrame() != now;
                };
                const auto ys = r.run({&rig.j0, &rig.j1, &m0, &m1}, n, blockSize, before, after);
                ASSERT_NO_FATAL_FAILURE(expectJointGivesApartBits(ys, n));
                const int frames = int((n + std::size_t(blockSize) - 1) / std::size_t(blockSize));
                // Both channels count, so this asks for more than half of the possible passes: at
                // least 29 of 56 with blocks of 256.
                EXPECT_GT(onePass, frames);
            }
}

namespace {

// Pulls both the feedback stage's envelope mixer and the main stage's peak
// mixer ahead of the style: every node of this side runs as its own.
class AllStepsFirst : public wave::Filter
{
public:
    AllStepsFirst(wave::Environment* environment, SmoothCompressor& style) : wave::Filter(environment), style(style)
    {
    }
    void process(wave::Block*, wave::Block*, int count, int) override
    {
        // The main stage hears the feedback stage's output, so the mixers are pulled in the order
        // of the signal path: the feedback stage's envelopes first, then the main stage's output
        // mixer, and the style last.
        style.main.feedback.envelopeMixer.pull(count);
        style.main.peakMixer.pull(count);
        setOutput(style.pull(count));
    }
    SmoothCompressor& style;
};

} // namespace

// Rewiring while running (a mixer's operation or sources, a second gain on the
// input gain, a gain bus connected elsewhere) takes the joint pair off its
// joint passes for as long as it lasts, and back on once the wiring is as
// built again; the outputs keep the separate nodes' bits throughout.
TEST(SmoothCompressorTest, RewiringWhileRunningLeavesTheJointPassesAndComesBack)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "the joint run needs AVX2";
    testsupport::MxcsrGuard mxcsr;
    // Part 2k+1 rewires both sides of both pairs one way, part 2k+2 restores it.
    enum Rewire { outputOperation, envelopeSources, secondGain, peakGainBus, rewireCount };
    for (float fs : testsupport::testSampleRates)
        for (int blockSize : {1, 7, 37, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize);
            const std::size_t part = 600;
            // One part as built comes first, then two for each rewiring: nine parts or 5400
            // samples. The run therefore ends with the wiring restored.
            const std::size_t n = part * (2 * rewireCount + 1);
            BlockRunner r(fs);
            auto left = testsupport::TestRandom(21).whiteNoise(n);
            auto right = testsupport::TestRandom(22).whiteNoise(n);
            const float specials[] = {INFINITY, -0.0f, 1e-40f, std::numeric_limits<float>::quiet_NaN()};
            // The special values fall into rewired parts: on the left into part 3, where the
            // envelope sources are swapped, and on the right into part 5, where the second gain is
            // connected.
            placeSpecials(left, specials, 3 * part + 100, 97);
            placeSpecials(right, specials, 5 * part + 50, 89);
            JointAndApart rig(r, left, right);
            for (SmoothCompressor* const* pair : {rig.joint, rig.apart})
                for (int c = 0; c < 2; ++c) {
                    pair[c]->characterProcessing = false;
                    pair[c]->attack = 0.2f;
                    pair[c]->threshold = -30.0f;
                    pair[c]->ratio = c == 0 ? 4.0f : 20.0f;
                }
            // These are declared after the rig and so destroyed before it. By then the last part
            // has restored the wiring, and no style still refers to them.
            testsupport::ConstantSource half(&r.env, 0.5f), twice(&r.env, 2.0f);
            AllStepsFirst first0(&r.env, rig.a0), first1(&r.env, rig.a1);
            bool rewired = false;
            int what = 0;
            auto set = [&](std::size_t k) {
                if (k == 0)
                    return;
                rewired = k % 2 == 1;
                // Odd parts rewire and even ones restore, with two parts sharing a number: parts 5
                // and 6 both give (5 - 1) / 2 = (6 - 1) / 2 = 2, the second gain.
                what = int(k - 1) / 2;
                for (SmoothCompressor* const* pair : {rig.joint, rig.apart})
                    for (int c = 0; c < 2; ++c) {
                        SmoothCompressor::MainCompressorAlgorithm& m = pair[c]->main;
                        auto& f = m.feedback;
                        if (what == outputOperation)
                            m.peakMixer.operation = rewired ? Mixer::Max : Mixer::MaxAbs;
                        else if (what == envelopeSources) {
                            // The swap leaves both envelopes in use and changes only which mixer
                            // input each one feeds, so the joint run has to check the sources
                            // themselves and not merely that they are connected.
                            f.envelopeMixer.input(0)->setSource(rewired ? &f.slowCapacitor : &f.fastCapacitor);
                            f.envelopeMixer.input(1)->setSource(rewired ? &f.fastCapacitor : &f.slowCapacitor);
                        } else if (what == secondGain)
                            f.inputGain.setSecondGain(rewired ? &half : nullptr);
                        else
                            m.peakMixer.input(0)->gain.connect(rewired ? static_cast<wave::Producer*>(&twice)
                                                                       : &m.fastGainMixer);
                    }
            };
            int joint = 0, onePass = 0;
            auto after = [&](std::size_t, int) {
                const std::uint32_t now = r.env.frame();
                for (SmoothCompressor* s : {&rig.j0, &rig.j1}) {
                    const bool jointRun =
                        s->main.detector.lastFrame() == now && s->main.feedback.envelopeMixer.lastFrame() != now;
                    const bool onePassRun = s->main.peakMixer.lastFrame() != now;
                    joint += !rewired && jointRun;
                    onePass += !rewired && onePassRun;
                    // Each rewiring is held against the pass it touches: the envelope sources and
                    // the second gain against the joint envelope run, the output operation and the
                    // peak gain bus against the output pass. The other pass may go on or stop.
                    // ASSERT returns from the lambda alone, which is why that returns nothing.
                    if (rewired && (what == envelopeSources || what == secondGain)) {
                        ASSERT_FALSE(jointRun) << "rewiring " << what << " at frame " << now;
                    }
                    if (rewired && (what == outputOperation || what == peakGainBus)) {
                        ASSERT_FALSE(onePassRun) << "rewiring " << what << " at frame " << now;
                    }
                }
            };
            const auto ys = r.run({&rig.j0, &rig.j1, &first0, &first1}, n, blockSize, onceEvery(part, set), after);
            ASSERT_NO_FATAL_FAILURE(expectJointGivesApartBits(ys, n));
            const int frames = int((n + std::size_t(blockSize) - 1) / std::size_t(blockSize));
            // As built (five of the nine parts), most frames of both sides run both passes.
            EXPECT_GT(joint, frames / 2);
            // Both sides count in five of nine parts, so at most about 1.1 passes per frame are
            // possible: around 24 for the 22 frames of 256, of which more than 11 are asked for.
            EXPECT_GT(onePass, frames / 2);
        }
}

// Changes that move no settings version (a capacitor's pairings, auto release
// or release behaviour set on it directly, the capacitors' own reset), a reset
// of the whole graph, and block sizes that change from frame to frame: the
// joint pair keeps the separate nodes' bits, leaves its joint run while a
// change stands and comes back after it.
TEST(SmoothCompressorTest, JointRunFollowsChangesThatMoveNoSettingsVersion)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "the joint run needs AVX2";
    testsupport::MxcsrGuard mxcsr;
    enum Change
    {
        // The first six changes stand for a whole part, during which the joint run is forbidden.
        // The two resets come last because they happen once and leave nothing to undo; frames in
        // their odd parts are neither forbidden a joint run nor counted towards it.
        sibling,
        companion,
        feedbackPartner,
        feedbackAutoRelease,
        mainAutoRelease,
        steadyRelease,
        reset,
        capacitorReset,
        changeCount
    };
    const int blockSizes[] = {1, 37, 256, 16, 5, 64, 255};
    for (float fs : testsupport::testSampleRates) {
        SCOPED_TRACE(testing::Message() << fs << " Hz");
        const std::size_t part = 1500;
        const std::size_t n = part * (2 * changeCount + 1);
        BlockRunner r(fs);
        auto left = testsupport::TestRandom(31).whiteNoise(n);
        auto right = testsupport::TestRandom(32).whiteNoise(n);
        const float specials[] = {INFINITY, -0.0f, 1e-40f, std::numeric_limits<float>::quiet_NaN(), 0.0f};
        placeSpecials(left, specials, 4 * part + 100, 97);
        placeSpecials(right, specials, 7 * part + 50, 89);
        for (std::size_t i = 10 * part; i < 10 * part + 700; ++i)
            left[i] = right[i] = 0.0f; // silence
        JointAndApart rig(r, left, right);
        for (SmoothCompressor* const* pair : {rig.joint, rig.apart})
            for (int c = 0; c < 2; ++c) {
                pair[c]->characterProcessing = false;
                pair[c]->attack = 0.2f;
                pair[c]->threshold = -30.0f;
                pair[c]->ratio = c == 0 ? 4.0f : 20.0f;
            }
        StepsFirst first(&r.env, rig.a0);
        // Part 2k+1 makes change k on both sides of both pairs, part 2k+2 undoes it.
        bool changed = false;
        int what = 0;
        auto set = [&](std::size_t k) {
            if (k == 0)
                return;
            changed = k % 2 == 1;
            what = int(k - 1) / 2;
            if (what == reset) {
                // One call reaches both pairs, since they share the environment. Resetting just
                // one of them would make the bits differ.
                if (changed)
                    r.env.resetProducers(wave::resetAll);
                return;
            }
            if (what == capacitorReset) {
                // Only asks for a restart: the joint run's standing checks must see it.
                if (changed)
                    for (SmoothCompressor* const* pair : {rig.joint, rig.apart})
                        for (int c = 0; c < 2; ++c) {
                            SmoothCompressor::MainCompressorAlgorithm& m = pair[c]->main;
                            for (Capacitor* x : {&m.fastCapacitor, &m.slowCapacitor, &m.feedback.fastCapacitor,
                                                 &m.feedback.slowCapacitor})
                                x->reset();
                        }
                return;
            }
            for (SmoothCompressor* const* pair : {rig.joint, rig.apart})
                for (int c = 0; c < 2; ++c) {
                    SmoothCompressor::MainCompressorAlgorithm& m = pair[c]->main;
                    auto& f = m.feedback;
                    // Each change is made on both channels, so neither side of the pair is left as
                    // built. The undo has to restore the links as they were: the sibling is the
                    // slow envelope of the same stage, the companion the main stage's fast one,
                    // and the partner, found through 1 - c, the same envelope in the other
                    // channel.
                    if (what == sibling)
                        f.fastCapacitor.sibling = changed ? nullptr : &f.slowCapacitor;
                    else if (what == companion)
                        m.slowCapacitor.companion = changed ? nullptr : &m.fastCapacitor;
                    else if (what == feedbackPartner)
                        f.slowCapacitor.partner = changed ? nullptr : &pair[1 - c]->main.feedback.slowCapacitor;
                    else if (what == feedbackAutoRelease)
                        f.slowCapacitor.autoRelease = changed;
                    else if (what == mainAutoRelease)
                        m.fastCapacitor.autoRelease = changed;
                    else
                        m.slowCapacitor.releaseBehavior =
                            changed ? Capacitor::releaseToSteadyState : Capacitor::releaseToInput;
                }
        };
        auto before = onceEvery(part, set);
        std::vector<std::vector<float>> ys(4, std::vector<float>(n, 0.0f));
        int joint = 0, frames = 0;
        // The frames are stepped by hand because the block size changes each time. Seven sizes add
        // up to 634 samples, so each part of 1500 sees the whole cycle, and successive frames
        // never share a size except where the last one is cut short.
        for (std::size_t pos = 0, k = 0; pos < n; ++k) {
            const int count = int(std::min<std::size_t>(std::size_t(blockSizes[k % 7]), n - pos));
            before(pos);
            r.frame({&rig.j0, &rig.j1, &first, &rig.a1}, pos, count, &ys);
            const std::uint32_t now = r.env.frame();
            const bool jointRun =
                rig.j0.main.detector.lastFrame() == now && rig.j0.main.feedback.envelopeMixer.lastFrame() != now;
            // A single joint frame while a change stands is an error. The settings version has not
            // moved, so a run that checked only the version would carry on with its old set-up
            // here.
            if (changed && what != reset && what != capacitorReset) {
                ASSERT_FALSE(jointRun) << "change " << what << " at " << pos;
            }
            if (!changed) {
                ++frames;
                joint += jointRun;
            }
            pos += std::size_t(count);
        }
        ASSERT_NO_FATAL_FAILURE(expectJointGivesApartBits(ys, n));
        EXPECT_GT(joint, frames / 2);
    }
}

// Envelope times and the detector's settings move between frames of mixed
// sizes, with a reset and a new sample rate among them: every frame after a
// move must take the joint run's settings afresh, as the apart pair does.
TEST(SmoothCompressorTest, JointRunTakesMovedEnvelopeSettingsAfresh)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "the joint run needs AVX2";
    testsupport::MxcsrGuard mxcsr;
    // One row holds for 900 samples. The reset and the rate are applied ahead of the row's
    // settings, and a rate stays until another row names one: part 5 still runs at 96000.
    struct Move
    {
        float attack, release, knee, ratio; // attack and release normalised
        bool reset;
        float rate; // 0: unchanged
    };
    // The second row moves the attack alone, so a joint run that overlooked just the attack would
    // be caught there and not be refreshed by some other change.
    const Move moves[] = {
        {0.5f, 0.5f, 0.0f, 4.0f, false, 0.0f},  {0.1f, 0.5f, 0.0f, 4.0f, false, 0.0f},
        {0.1f, 0.9f, 6.0f, 20.0f, false, 0.0f}, {1.0f, 0.2f, 6.0f, 20.0f, true, 0.0f},
        {0.3f, 0.0f, 0.0f, 2.0f, false, 96000.0f}, {0.0f, 1.0f, 12.0f, 8.0f, false, 0.0f},
        {0.7f, 0.4f, 0.0f, 8.0f, false, 44100.0f},
    };
    const int blockSizes[] = {16, 1, 7, 256, 33, 64};
    // The second start shifts the sizes against the moves: from 11 on, one block of 7 is followed
    // by four of 256, where a start at 0 gives four of 16 and then four of 1. The same move thus
    // meets a different size.
    for (int first : {0, 11}) {
        SCOPED_TRACE(testing::Message() << "sizes from " << first);
        const std::size_t part = 900;
        const std::size_t n = part * std::size(moves);
        BlockRunner r(48000.0f);
        auto left = testsupport::TestRandom(41).whiteNoise(n);
        auto right = testsupport::TestRandom(42).whiteNoise(n);
        JointAndApart rig(r, left, right);
        // Character processing (on) moves the detector's settings, as the joint run needs.
        for (SmoothCompressor* const* pair : {rig.joint, rig.apart})
            for (int c = 0; c < 2; ++c)
                pair[c]->threshold = -30.0f;
        StepsFirst apartFirst(&r.env, rig.a0);
        auto set = [&](std::size_t k) {
            const Move& m = moves[k];
            if (m.rate > 0.0f)
                r.env.setSampleRate(m.rate);
            if (m.reset)
                r.env.resetProducers(wave::resetAll);
            for (SmoothCompressor* const* pair : {rig.joint, rig.apart})
                for (int c = 0; c < 2; ++c) {
                    SmoothCompressor& s = *pair[c];
                    s.attack = m.attack;
                    s.release = m.release;
                    s.knee = m.knee;
                    // The channels get different ratios, so a joint run that mixed up their
                    // detector settings would show in the output.
                    s.ratio = c == 0 ? m.ratio : m.ratio + 1.0f;
                }
        };
        auto before = onceEvery(part, set);
        std::vector<std::vector<float>> ys(4, std::vector<float>(n, 0.0f));
        int joint = 0, frames = 0;
        for (std::size_t pos = 0, k = std::size_t(first); pos < n; ++k, ++frames) {
            // Each size for a few frames: a run at the same count may keep its set-up.
            const std::size_t size = std::size_t(blockSizes[k / 4 % std::size(blockSizes)]);
            const int count = int(std::min(size, n - pos));
            before(pos);
            r.frame({&rig.j0, &rig.j1, &apartFirst, &rig.a1}, pos, count, &ys);
            const std::uint32_t now = r.env.frame();
            joint += rig.j0.main.detector.lastFrame() == now && rig.j0.main.feedback.envelopeMixer.lastFrame() != now;
            pos += std::size_t(count);
        }
        ASSERT_NO_FATAL_FAILURE(expectJointGivesApartBits(ys, n));
        // Not the parts whose times make copies, nor while starting after the reset.
        EXPECT_GT(joint, frames / 3);
    }
}

// The scaled threshold against the multiplying mixer of a bus forwarder and
// the scale at unity gains that it stands for: every sample of the rounded
// block, with the threshold moving, held, ramping and broken (NaN, infinities,
// -0, subnormals near the smallest normal), the scale jumping and ramping
// between blocks, and flushing of subnormals off, on, and on with inputs as 0.
TEST(SmoothCompressorTest, ScaledThresholdGivesTheMultiplyingMixersBits)
{
    testsupport::MxcsrGuard mxcsr;
    // Bit 0x8000 flushes subnormal results to 0 and bit 0x0040 reads subnormal inputs as 0. Both
    // are cleared first, so each round runs with exactly the flags it adds, whatever was set
    // before.
    const unsigned plain = _mm_getcsr() & ~0x8040u;
    for (unsigned flush : {0u, 0x8000u, 0x8040u})
        for (float fs : testsupport::testSampleRates)
            for (int blockSize : {1, 7, 37, 256}) {
                SCOPED_TRACE(testing::Message() << fs << " Hz, block " << blockSize << ", mxcsr flags " << flush);
                _mm_setcsr(plain | flush);
                const std::size_t n = 4000;
                BlockRunner r(fs);
                std::vector<float> moving = testsupport::TestRandom(41).whiteNoise(n);
                for (float& x : moving)
                    x = 30.0f * x - 30.0f;
                const float specials[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, -0.0f, 0.0f,
                                          1.1e-38f, -1.1e-38f, 1e-40f, 3.4e38f};
                placeSpecials(moving, specials, 700, 13);
                testsupport::SignalPlayer player(&r.env, &moving);
                // This lies just below the smallest normal float, about 1.18e-38. Times the scale
                // of 1.3 that part 3 heads for, it gives 1.43e-38, a normal number, so flushing
                // results changes nothing there, while reading inputs as 0 makes the product 0.
                testsupport::ConstantSource broken(&r.env, 1.1e-38f);
                FloatParameterBus bus(&r.env, 0.0f);
                bus.setSmoothedValueRange(-60.0f, 1.0f);
                FloatParameterSource scale(&r.env, 1.0f);
                scale.parameter.setRange(1.0f, 2.0f);
                FloatParameterBusForwarder forwarder(&r.env, &bus);
                Mixer mixer(&r.env, 2);
                mixer.operation = Mixer::Multiply;
                styles::setupMixerInput(mixer, 0, &forwarder, 1.0f, 1.0f, 2.0f);
                styles::setupMixerInput(mixer, 1, &scale, 1.0f, 1.0f, 2.0f);
                // The node under test reads the very bus and scale that feed the reference mixer,
                // so both see the same ramps and jumps and can differ only in their own
                // arithmetic.
                SmoothCompressor_ScaledThreshold scaled(&r.env, &bus, &scale);
                auto set = onceEvery(500, [&](std::size_t part) {
                    // The threshold: moving, own and held, ramping, a subnormal constant, moving.
                    const int k = int(part % 5);
                    // A null source puts the bus back on its own value, which parts 1 and 2 then
                    // set: held at -24, then ramping to -40.
                    bus.connect(k == 0 || k == 4 ? static_cast<wave::Producer*>(&player)
                                                 : k == 3 ? &broken : nullptr);
                    if (k == 1)
                        bus.setValue(-24.0f, -1.0f);
                    if (k == 2)
                        bus.setValue(-40.0f, 8.0f);
                    // The scale runs from 1.0 in steps of 0.1 up to 1.6 in part 6 and returns to
                    // 1.0 in part 7. Even parts jump and odd ones ramp, so its pattern shifts
                    // against the five states of the threshold.
                    scale.setValue(1.0f + 0.1f * float(part % 7), part % 2 == 0 ? -1.0f : 5.0f);
                });
                for (std::size_t pos = 0; pos < n; pos += std::size_t(blockSize)) {
                    const int count = int(std::min<std::size_t>(std::size_t(blockSize), n - pos));
                    set(pos);
                    // Nodes remember the frame they last ran in, so the frame has to move on
                    // before the pulls. The player's position is set before them too, as they read
                    // from it, and both pulls fall into the same frame.
                    r.env.advanceFrame();
                    player.position = pos;
                    const wave::Block* want = mixer.pull(count);
                    const wave::Block* got = scaled.pull(count);
                    // The mixer may hand out a constant block when nothing moves, but the scaled
                    // threshold must fill its samples every time. The comparison below therefore
                    // takes sample 0 of a constant reference for every position.
                    ASSERT_FALSE(got->isConstant());
                    // The count is rounded up to a multiple of four, 1 to 4 and 37 to 40, so the
                    // samples past the end of the block that a four-wide loop writes have to agree
                    // as well.
                    for (int i = 0; i < ((count + 3) & ~3); ++i) {
                        const float w = want->isConstant() ? want->data()[0] : want->data()[i];
                        std::uint32_t a, b;
                        std::memcpy(&a, &w, sizeof a);
                        std::memcpy(&b, &got->data()[i], sizeof b);
                        ASSERT_EQ(a, b) << "sample " << pos + std::size_t(i) << ": " << w << " vs " << got->data()[i];
                    }
                    r.env.processBlock(count, 0);
                }
            }
}
