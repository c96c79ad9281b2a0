// The three-band TTM compressor: how the style's settings spread over the
// bands, the tap and link wiring, one band's gain against an independent
// computation (level smoothing, both curves, hold and look-ahead), and the
// recombined outputs, at several rates and block sizes.
#include "engine/styles/ttm_compressor.h"
#include "dsp/kernels/vector_kernels.h"
#include "engine/blocks/mid_side_stereo_processor_channel.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using testsupport::BlockRunner;
using Band = TTMCompressor_BandProcessor1;

// Natural logarithm of 10. In the reference's smoothing coefficient it makes a step cover 90 % of
// its distance within the given time, since exp(-ln10) is 0.1.
constexpr double ln10 = 2.302585092994046;

// Level in dB with a floor of -180. Magnitudes up to 1e-10, zero included, skip the logarithm and
// return the floor; 1e-9 is -180 dB already, so the inner maximum catches what lies between 1e-10
// and 1e-9. A NaN fails the comparison and returns -180 as well.
double dbOf(double x)
{
    const double m = std::fabs(x);
    return m > 1e-10 ? std::max(20.0 * std::log10(m), -180.0) : -180.0;
}

// Noise whose level steps between loud, quiet and silent stretches.
std::vector<float> steppedProgramme(std::size_t n, std::size_t stretch, std::uint32_t seed = 3)
{
    // Six levels taken in turn. The zero makes stretches of true silence, so releases towards
    // nothing are covered too, but a run needs more than four stretches to get there.
    static const float levels[] = {0.5f, 0.002f, 1.0f, 0.05f, 0.0f, 0.3f};
    std::vector<float> v = testsupport::noise(n, 1.0f, seed);
    // The level index is the stretch number modulo 6: with a stretch of 960 samples, sample 2000
    // lies in stretch 2 and keeps its full level of 1.0. The stretch must not be 0, as it divides.
    for (std::size_t i = 0; i < n; ++i)
        v[i] *= levels[(i / stretch) % 6];
    return v;
}

// Forwarder taps on a channel's three band channel inputs.
void tapBandChannels(TTMCompressor& t, std::deque<wave::Forwarder>& taps, wave::Environment* env)
{
    for (int i = 0; i < 3; ++i) {
        // The compressor is handed the address of the new element. A deque keeps its elements in
        // place when it grows at the end, whereas a vector could move them and leave the earlier
        // bands with dangling taps.
        taps.emplace_back(env);
        t.setBandChannelInput(i, &taps.back());
    }
}

// One signal on both of a channel's inputs.
void feedBoth(TTMCompressor& t, wave::Input* in)
{
    // In the band tests input 0 is the audio and input 1 the detector signal, so with one source
    // on both the programme controls its own gain.
    t.setInput(0, in);
    t.setInput(1, in);
}

// Two channels, linked or not, their band channel inputs tapped, fed a and b.
struct ChannelPair
{
    // Both channels are built on the runner's environment, so the runner has to be declared before
    // the pair and outlive it. Linked, the left channel gets mode 0 and the right one mode 1,
    // because the mode 0 channel holds the pair gain stages; unlinked, both get -1.
    TTMCompressor left, right;
    std::deque<wave::Forwarder> taps;
    ChannelPair(BlockRunner& r, bool linked, const std::vector<float>& a, const std::vector<float>& b)
        : left(&r.env, linked ? 0 : -1), right(&r.env, linked ? 1 : -1)
    {
        for (TTMCompressor* t : {&left, &right})
            tapBandChannels(*t, taps, &r.env);
        // The call goes from the mode 1 channel to the mode 0 channel. The taps are in place by
        // then, the inputs follow.
        if (linked)
            right.link(&left);
        feedBoth(left, r.input(a));
        feedBoth(right, r.input(b));
    }
};

// Every output's first n samples bit for bit.
void expectSameBits(const std::vector<std::vector<float>>& got, const std::vector<std::vector<float>>& want,
                    std::size_t n)
{
    // A fatal assertion leaves this helper at once, so the loop cannot index past a shorter list
    // of outputs. The caller carries on after it.
    ASSERT_EQ(got.size(), want.size());
    // The bytes are compared rather than the values: equal NaNs match, and zeros of different sign
    // do not. Each vector has to hold at least n samples, as the comparison does not look at their
    // sizes.
    for (std::size_t o = 0; o < want.size(); ++o)
        EXPECT_EQ(std::memcmp(got[o].data(), want[o].data(), n * sizeof(float)), 0) << o;
}

// ---------------------------------------------------------------- mapping

struct Settings
{
    // The order matters, since the table below fills the fields by position.
    float attack, release, threshold, ratio;
};

// The settings are checked at two depths: first the parameters the compressor writes into its
// bands, then the targets the bands pass on to their own stages. No block is rendered, so what is
// read are the values as set and not a ramp on its way.
TEST(TTMCompressor, SpreadsTheSettingsOverTheBands)
{
    // The rows include the ends of the ranges. Threshold -1 pushes the mid band to +2 and into the
    // upper clamp, threshold -60 pushes the high band to -62 and into the lower one, and the
    // ratios 1 and 1.2 fall below 1 once scaled by 0.6667.
    const Settings table[] = {
        {0.5f, 0.5f, -41.603f, 100.0f}, {1.0f, 1.0f, -1.0f, 100.0f}, {0.0f, 0.0f, -60.0f, 1.0f},
        {0.3f, 0.8f, -20.0f, 4.0f},     {0.9f, 0.2f, -10.0f, 1.2f},
    };
    wave::Environment env(256, false);
    env.setSampleRate(48000.0f);
    for (const Settings& s : table) {
        SCOPED_TRACE(testing::Message() << s.attack << " " << s.release << " " << s.threshold << " " << s.ratio);
        TTMCompressor ttm(&env, -1);
        ttm.attack = s.attack;
        ttm.release = s.release;
        ttm.threshold = s.threshold;
        ttm.ratio = s.ratio;
        ttm.knee = 12.0f;
        ttm.range = 40.0f;
        ttm.hold = 30.0f;
        ttm.lookahead = 5.0f;
        ttm.autoRelease = true;
        ttm.gainScale = 1.5f;

        // The attack setting is cubed, then halved again from band to band. A setting of 0.5 gives
        // 0.125, hence 0.0625 s for the low, 0.03125 s for the mid and 0.015625 s for the high
        // band.
        const double a3 = double(s.attack) * s.attack * s.attack;
        // The release setting is squared and bent by a tangent. At 1 the bend is tan(1.2), about
        // 2.572, which gives 2.5 s for the low and mid bands and 1.125 s for the high band; at 0
        // the constants 0.01 and 0.0045 remain. As 1.2 lies below half of pi, the tangent stays
        // finite for settings up to 1.
        const double bend = std::fabs(std::tan(1.2 * double(s.release) * s.release));
        // One ratio setting drives both directions. Ratio 1 gives an upward ratio of 1, ratio 4
        // gives 1 + 3.17 x sqrt(3 / 99), about 1.55, and ratio 100 gives 4.17. The root needs a
        // ratio of at least 1.
        const double up = 1.0 + 3.17 * std::sqrt((double(s.ratio) - 1.0) / 99.0);
        const double attacks[3] = {0.5 * a3, 0.25 * a3, 0.125 * a3};
        const double releases[3] = {bend * 0.9680610271025669 + 0.01, bend * 0.9680610271025669 + 0.01,
                                    bend * 0.4356274506559683 + 0.0045};
        // Band thresholds and offsets live in -60 .. 0 dB.
        auto band = [](double v) { return std::clamp(v, -60.0, 0.0); };
        // The bands are in the order low, mid, high. A threshold of -20 becomes -20, -17 and -22;
        // the clamp comes after the shift.
        const double thresholds[3] = {band(s.threshold), band(s.threshold + 3.0), band(s.threshold - 2.0)};
        // The low and mid bands take two thirds of the ratio but not less than 1: 4 becomes 2.67,
        // and 1.2 would become 0.8 and is held at 1. The high band takes the ratio as it is.
        const double ratios[3] = {std::clamp(0.6667 * s.ratio, 1.0, 100.0), std::clamp(0.6667 * s.ratio, 1.0, 100.0),
                                  s.ratio};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            Band& b = ttm.band(k);
            EXPECT_NEAR(b.attack.get(), attacks[k], 1e-6);
            EXPECT_NEAR(b.release.get(), releases[k], 1e-5);
            EXPECT_NEAR(b.downwardThreshold.get(), thresholds[k], 1e-5);
            EXPECT_NEAR(b.downwardRatio.get(), ratios[k], 1e-4);
            // The upward side follows the same threshold setting 7 dB lower in all three bands,
            // without the shifts between the bands. At -60 the clamp keeps it at -60 instead of
            // -67.
            EXPECT_NEAR(b.upwardThresholdOffset.get(), band(s.threshold - 7.0), 1e-5);
            EXPECT_NEAR(b.upwardRatio.get(), up, 1e-5);
            EXPECT_EQ(b.knee.get(), 12.0f);
            EXPECT_EQ(b.range.get(), 40.0f);
            EXPECT_EQ(b.hold.get(), 30.0f);
            EXPECT_EQ(b.lookahead.get(), 5.0f);
            EXPECT_TRUE(b.autoRelease.get());
            EXPECT_EQ(b.gainScale.get(), 1.5f);
            EXPECT_EQ(b.gainOffset.get(), 0.0f);

            // What the band makes of them.
            EXPECT_NEAR(b.smoother().attackTime.parameter().target(), attacks[k] * 0.25, 1e-6);
            // The smoother works with a quarter of the band's attack and release times. The
            // reference computation further down uses the same factor, so the two have to change
            // together.
            EXPECT_NEAR(b.smoother().releaseTime.parameter().target(), releases[k] * 0.25, 1e-5);
            EXPECT_TRUE(b.smoother().autoRelease.get());
            // The automatic release time grows with the square of the band's release: 2.5 s gives
            // 0.1 + 0.576 x 6.25 = 3.7 s, and a release near 0 leaves about 0.1 s.
            EXPECT_NEAR(b.smoother().autoReleaseTime.get(), 0.1 + 0.576 * releases[k] * releases[k], 1e-4);
            EXPECT_NEAR(b.downwardDetector().threshold.parameter().target(), thresholds[k], 1e-5);
            EXPECT_NEAR(b.downwardDetector().ratio.parameter().target(), ratios[k], 1e-4);
            EXPECT_EQ(b.downwardDetector().range.parameter().target(), 40.0f);
            EXPECT_EQ(b.downwardDetector().knee.parameter().target(), 12.0f);
            // The 6 is half the knee of 12 dB. The upward detector starts its knee half a knee
            // above the offset, so that the straight part of its curve points at the offset
            // itself.
            EXPECT_NEAR(b.upwardDetector().threshold.parameter().target(), 6.0 + band(s.threshold - 7.0), 1e-5);
            // The detector's ratio minus 1 is the slope of the boost. An upward ratio of 4.17
            // turns into 1.76, so each dB below the threshold is lifted by 0.76 dB.
            EXPECT_NEAR(b.upwardDetector().ratio.parameter().target(), 2.0 - 1.0 / up, 1e-5);
            // Upward gain gets 0.6 of the range setting, here 0.6 x 40 = 24 dB, while the downward
            // detector above keeps the full 40 dB.
            EXPECT_NEAR(b.upwardDetector().range.parameter().target(), 24.0, 1e-5);
            EXPECT_EQ(b.holdStage().hold.get(), 30.0f);
            EXPECT_EQ(b.lookaheadPeakHold().holdTime.parameter().target(), 5.0f);
            EXPECT_EQ(b.lookaheadSmoothing().lookahead.get(), 5.0f);
            EXPECT_EQ(b.gainScaler().gain.parameter().target(), 1.5f);
        }
        // The audio and the detector path are split by separate models. Both need the same corner
        // frequencies, or a band would be controlled by a different part of the spectrum than the
        // one it turns down.
        EXPECT_EQ(ttm.audioModel().crossover(0).frequency.get(), TTMCompressor::lowCrossover);
        EXPECT_EQ(ttm.audioModel().crossover(1).frequency.get(), TTMCompressor::highCrossover);
        EXPECT_EQ(ttm.detectorModel().crossover(0).frequency.get(), TTMCompressor::lowCrossover);
        EXPECT_EQ(ttm.detectorModel().crossover(1).frequency.get(), TTMCompressor::highCrossover);
        // The crossover constants are base 2 logarithms of the frequency, so a step of 1 is an
        // octave. They have to be raised with exp2 before they can be read in Hz.
        EXPECT_NEAR(std::exp2(double(TTMCompressor::lowCrossover)), 88.167, 1e-3);
        EXPECT_NEAR(std::exp2(double(TTMCompressor::highCrossover)), 2500.0, 1e-3);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(ttm.audioSplitter().crossover(c).slope.get(), CrossoverFilter::Slope::Db24);
    }
}

// The first checks run on a fresh compressor without setting a ratio, so they also pin the ratio
// it starts with, 100. A different starting value would fail them although the mapping is right.
TEST(TTMCompressor, ReferenceValuesOfTheStyle)
{
    wave::Environment env(256, false);
    TTMCompressor ttm(&env, -1);
    // Ratio 100: downward 66.67 / 66.67 / 100 (the high band limits), upward 4.17.
    EXPECT_NEAR(ttm.band(0).downwardRatio.get(), 66.67, 1e-6 + 0.005);
    EXPECT_NEAR(ttm.band(1).downwardRatio.get(), 66.67, 0.005);
    // Exactly 100 is asked for, without a tolerance, because the reference curve treats a ratio of
    // 100 or more as a limiter, and a value just below would take the other branch.
    EXPECT_EQ(ttm.band(2).downwardRatio.get(), 100.0f);
    EXPECT_NEAR(ttm.band(0).upwardRatio.get(), 4.17, 1e-5);
    // The slope of the boost reached in two ways: 1 - 1 / 4.17 from the band's ratio here, and the
    // detector's ratio minus 1 in the next line. Both come to 0.76.
    EXPECT_NEAR(1.0 - 1.0 / ttm.band(0).upwardRatio.get(), 0.76, 0.001);
    EXPECT_NEAR(ttm.band(0).upwardDetector().ratio.parameter().target() - 1.0, 0.76, 0.001);

    // Release 1: 2.5 s for the low and mid bands, 1.125 s for the high band.
    ttm.release = 1.0f;
    EXPECT_NEAR(ttm.band(0).release.get(), 2.5, 1e-4);
    EXPECT_NEAR(ttm.band(1).release.get(), 2.5, 1e-4);
    EXPECT_NEAR(ttm.band(2).release.get(), 1.125, 1e-4);

    // Threshold -1: the mid band's +2 dB is clamped to 0, the high band gets -3.
    ttm.threshold = -1.0f;
    EXPECT_EQ(ttm.band(0).downwardThreshold.get(), -1.0f);
    EXPECT_EQ(ttm.band(1).downwardThreshold.get(), 0.0f);
    EXPECT_EQ(ttm.band(2).downwardThreshold.get(), -3.0f);

    // The style's own ranges clamp first.
    ttm.ratio = 500.0f;
    // Reading the setting back gives the clamped value, so the bands are worked out from 100 and
    // not from 500.
    EXPECT_EQ(ttm.ratio.get(), 100.0f);
    ttm.threshold = -90.0f;
    EXPECT_EQ(ttm.threshold.get(), -60.0f);
    EXPECT_EQ(ttm.band(2).downwardThreshold.get(), -60.0f); // -62 clamped by the band
}

// One compressor goes through rising look-ahead values, so each step also shows that the stages
// follow a change and not just a first setting.
TEST(TTMCompressor, LookaheadSetsPeakHoldAndAverages)
{
    for (float fs : testsupport::testSampleRates) {
        SCOPED_TRACE(fs);
        wave::Environment env(256, false);
        env.setSampleRate(fs);
        TTMCompressor ttm(&env, -1);
        for (float lookahead : {0.0f, 0.2f, 5.0f, 20.0f}) {
            ttm.lookahead = lookahead;
            // Each of the two averages gets about half the look-ahead, so that one after the other
            // they span nearly all of it. For 0.2 ms the formula gives -0.025 and is clamped to 0,
            // for 5 ms it gives 2.375 ms. The upper limit of 11 ms would need more than 22 ms of
            // look-ahead and is not reached here.
            const double window = std::clamp(0.5 * lookahead - 0.125, 0.0, 11.0);
            for (int k = 0; k < 3; ++k) {
                Band& b = ttm.band(k);
                EXPECT_EQ(b.lookaheadPeakHold().holdTime.parameter().target(), lookahead);
                for (int i = 0; i < 2; ++i)
                    EXPECT_NEAR(b.lookaheadSmoothing().average(i).windowTime.parameter().target(), window, 1e-6);
            }
        }
        // 20 ms: 9.875 ms per average.
        EXPECT_NEAR(ttm.band(1).lookaheadSmoothing().average(0).windowTime.parameter().target(), 9.875, 1e-6);
    }
}

// ---------------------------------------------------------------- taps and links

TEST(TTMCompressor, TapIndicesSelectMidLowHigh)
{
    wave::Environment env(256, false);
    TTMCompressor ttm(&env, -1);
    wave::Forwarder taps[6] = {wave::Forwarder(&env), wave::Forwarder(&env), wave::Forwarder(&env),
                               wave::Forwarder(&env), wave::Forwarder(&env), wave::Forwarder(&env)};
    // Tap indices are not band indices: 0 selects the mid, 1 the low and 2 the high band. Code
    // that loops over the bands in their own order has to translate, as the stereo pair test does.
    ttm.setBandChannelInput(0, &taps[0]);
    ttm.setBandChannelInput(1, &taps[1]);
    ttm.setBandChannelInput(2, &taps[2]);
    // An index past the last band is ignored. The fourth forwarder ends up without an input, and
    // the three connected before it stay where they are.
    ttm.setBandChannelInput(3, &taps[3]);
    EXPECT_EQ(ttm.band(TTMCompressor::midBand).channelTap(), &taps[0]);
    EXPECT_EQ(ttm.band(TTMCompressor::lowBand).channelTap(), &taps[1]);
    EXPECT_EQ(ttm.band(TTMCompressor::highBand).channelTap(), &taps[2]);
    EXPECT_EQ(taps[3].input(), nullptr);
    ttm.setBandChannelInput(-1, &taps[3]); // below 1 is the mid band too
    EXPECT_EQ(ttm.band(TTMCompressor::midBand).channelTap(), &taps[3]);

    ttm.setBandMidInput(1, &taps[4]);
    ttm.setBandSideInput(2, &taps[5]);
    EXPECT_EQ(ttm.band(TTMCompressor::lowBand).midTap(), &taps[4]);
    EXPECT_EQ(ttm.band(TTMCompressor::highBand).sideTap(), &taps[5]);
    // Index 7 must not fall back to the mid band the way indices below 1 do, so it is the mid band
    // that is checked for having no mid tap.
    ttm.setBandMidInput(7, &taps[0]);
    EXPECT_EQ(ttm.band(TTMCompressor::midBand).midTap(), nullptr);

    // Taps read the band's linear gain; tap A drives the audio gain stage.
    for (int k = 0; k < 3; ++k)
        EXPECT_NE(ttm.band(k).channelTap()->input(), nullptr);
    // The low band's gain stage takes its gain from the tap object and not from the band's own
    // gain, so whatever is connected there can change the gain before it reaches the audio.
    EXPECT_EQ(ttm.band(TTMCompressor::lowBand).audioGainStage().gain.producer(), &taps[1]);
    // The mid tap and the channel tap of a band read one and the same source.
    EXPECT_EQ(taps[4].input(), ttm.band(TTMCompressor::lowBand).channelTap()->input());

    // The link port sits between the rectifier and the hold stage.
    wave::Forwarder port(&env);
    ttm.setBandLinkPort(2, &port);
    EXPECT_EQ(ttm.band(TTMCompressor::highBand).holdStage().input(), &port);
    EXPECT_NE(port.input(), nullptr);
    // A null port takes the connection out again, and the hold stage then reads from something
    // other than the port, which is about to go out of scope.
    ttm.setBandLinkPort(2, nullptr);
    EXPECT_NE(ttm.band(TTMCompressor::highBand).holdStage().input(), &port);
}

// Counts how many smoothers name the target as their partner. Reading the target's own pointer
// would not reveal a third smoother that still points at it after a new link.
int linksTo(Capacitor* target, const std::vector<Capacitor*>& all)
{
    return int(std::count_if(all.begin(), all.end(), [&](Capacitor* c) { return c->partner == target; }));
}

TEST(TTMCompressor, LinkingPairsBandsAndMovesTheSecondChannel)
{
    wave::Environment env(256, false);
    // One mode 0 channel and two mode 1 channels competing for it. Mode 0 creates the pair gain
    // stages, mode 1 has none and borrows those of the channel it is linked with.
    TTMCompressor first(&env, 0), second(&env, 1), third(&env, 1);
    for (int k = 0; k < 3; ++k) {
        ASSERT_NE(first.band(k).pairGainStage(), nullptr);
        EXPECT_EQ(second.band(k).pairGainStage(), nullptr);
        EXPECT_EQ(first.band(k).outputChannel().owner(), first.band(k).pairGainStage());
        EXPECT_EQ(second.band(k).outputChannel().owner(), nullptr);
    }

    // Collects the level smoother and the hold smoother of each band, 3 channels x 3 bands x 2 =
    // 18 pointers, so the pairing can be checked over the whole set, the channel left behind
    // included.
    auto smoothers = [&] {
        std::vector<Capacitor*> v;
        for (TTMCompressor* t : {&first, &second, &third})
            for (int k = 0; k < 3; ++k) {
                v.push_back(&t->band(k).smoother());
                v.push_back(&t->band(k).holdStage().smoother());
            }
        return v;
    };

    second.link(&first);
    third.link(&first); // re-linking: the first channel moves on to the third
    // By now the first channel belongs to the third. Unlinking the second must not tear down that
    // newer link, and the call after it repeats an existing link, which has to leave a single
    // pairing.
    second.link(nullptr);
    third.link(&first);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        Band& a = first.band(k);
        Band& b = third.band(k);
        // The links are made at three depths: the bands, their two kinds of smoothers, and the
        // output channel, which belongs to the first channel's pair gain stage. Each smoother link
        // has to be set from both ends.
        EXPECT_EQ(b.partner, &a);
        EXPECT_EQ(a.smoother().partner, &b.smoother());
        EXPECT_EQ(b.smoother().partner, &a.smoother());
        EXPECT_EQ(a.holdStage().smoother().partner, &b.holdStage().smoother());
        EXPECT_EQ(b.holdStage().smoother().partner, &a.holdStage().smoother());
        EXPECT_EQ(b.outputChannel().owner(), a.pairGainStage());
        EXPECT_EQ(second.band(k).outputChannel().owner(), nullptr);
        EXPECT_EQ(second.band(k).smoother().partner, nullptr);
    }
    // Each smoother is linked with at most one partner, and back.
    const auto all = smoothers();
    for (Capacitor* c : all) {
        EXPECT_LE(linksTo(c, all), 1);
        // The smoothers of the second channel have no partner at this point, so the way back is
        // followed for the linked ones alone.
        if (c->partner != nullptr) {
            EXPECT_EQ(c->partner->partner, c);
        }
    }

    // Unlinking from the second side has to clear both ends, so the list is gathered again and
    // searched for leftovers in all three channels.
    third.link(nullptr);
    for (Capacitor* c : smoothers())
        EXPECT_EQ(c->partner, nullptr);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(third.band(k).outputChannel().owner(), nullptr);
}

// Linked channels hold pointers into each other. Each of the two is destroyed first in turn, and
// the survivor is searched for pointers to the one that is gone.
TEST(TTMCompressor, DestroyingOneChannelLeavesTheOtherUsable)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(48000.0f);
    auto first = std::make_unique<TTMCompressor>(&r.env, 0);
    {
        // The inner scope ends the mode 1 channel's life while the first channel, held by the
        // outer pointer, lives on.
        TTMCompressor second(&r.env, 1);
        second.link(first.get());
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(first->band(k).smoother().partner, nullptr);
        EXPECT_EQ(first->band(k).holdStage().smoother().partner, nullptr);
        // Input 1 of the pair gain stage is the second channel's place. Left set, it would make
        // the first channel pull from a destroyed object in the render below.
        EXPECT_EQ(first->band(k).pairGainStage()->input(1), nullptr);
    }
    // The other way round: the second channel outlives its owner.
    {
        auto owner = std::make_unique<TTMCompressor>(&r.env, 0);
        auto second = std::make_unique<TTMCompressor>(&r.env, 1);
        second->link(owner.get());
        // Here the channel that owns the pair gain stages goes first, so the second one's output
        // channels must lose their owner.
        owner.reset();
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(second->band(k).outputChannel().owner(), nullptr);
            EXPECT_EQ(second->band(k).smoother().partner, nullptr);
            EXPECT_EQ(second->band(k).holdStage().smoother().partner, nullptr);
            EXPECT_EQ(second->band(k).partner, nullptr);
        }
        EXPECT_EQ(second->partner, nullptr);
    }
    // The first channel, whose partner is gone, is rendered for real: a pointer that the checks
    // above do not look at would show up here.
    wave::Input* in = r.input(testsupport::noise(2000, 0.5f));
    first->setInput(0, in);
    first->setInput(1, in);
    const auto y = r.run({first->output(0)}, 2000, 64);
    for (float v : y[0])
        ASSERT_TRUE(std::isfinite(v));
}

// ---------------------------------------------------------------- one band against a reference

struct BandCase
{
    // Filled by position in the tables below. Thresholds, knee, range and the upward offset are in
    // dB. The offset is the level at which the straight part of the boost begins.
    float downwardThreshold, downwardRatio, knee, range, upwardOffset, upwardRatio;
    // Attack and release are in seconds, look-ahead and hold in milliseconds. The gain scale
    // multiplies the finished gain in dB.
    float attack, release, lookahead, hold, gainScale;
};

// Maximum of v over the current sample and the `span` samples before it.
std::vector<double> slidingMaximum(const std::vector<double>& v, int span)
{
    // With a span of 1 the values 1, 3, 2, 0 become 1, 3, 3, 2. A span of 0 returns the input
    // unchanged. The span must not be negative, since it is converted to an unsigned type.
    std::vector<double> out(v.size());
    std::deque<std::size_t> candidates; // values falling from the front
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Older values that are not larger than the new one can no longer be a maximum and are
        // dropped. Equal ones go too, because the newer index stays in the window longer. What
        // remains falls from front to back, so the front is the maximum.
        while (!candidates.empty() && v[candidates.back()] <= v[i])
            candidates.pop_back();
        candidates.push_back(i);
        // Drops indices that have left the window. The deque cannot run empty here, because the
        // current index was just added and lies inside any window.
        while (candidates.front() + std::size_t(span) < i)
            candidates.pop_front();
        out[i] = v[candidates.front()];
    }
    return out;
}

// The band's gain in dB written out in double precision.
std::vector<double> referenceBandGain(const BandCase& c, double fs, const std::vector<float>& detector)
{
    const std::size_t n = detector.size();
    // Milliseconds are cut down to whole samples: 5 ms at 44100 Hz is 220.5 and gives 220.
    // Rounding up instead would shift the windows by a sample against the band.
    auto samples = [fs](double ms) { return int(std::floor(fs * 0.001 * ms)); };
    // One-pole coefficient for a time in seconds: after that time a step has come 90 % of the way.
    // A time of practically 0 returns 1, so the smoother jumps to its target, and the division by
    // zero is avoided.
    auto coefficient = [fs](double seconds) {
        const double t = seconds * fs;
        return t <= 1.1920929e-7 ? 1.0 : 1.0 - std::exp(-ln10 / t);
    };

    // Hold stage: peak over the hold time, then an instant rise and a release
    // of (held level x hold x 1e-4) seconds.
    std::vector<double> rectified(n);
    for (std::size_t i = 0; i < n; ++i)
        rectified[i] = std::fabs(double(detector[i]));
    const std::vector<double> peaks = slidingMaximum(rectified, samples(c.hold));
    std::vector<double> held(n);
    double h = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double peak = peaks[i];
        // The casts to float repeat single precision at the points where it shapes the release
        // time. The time grows with the held peak: a peak of 0.4 and a hold of 100 ms give 0.004
        // s. With a hold of 0 the coefficient is 1, the level equals the peak, and the stage
        // changes nothing.
        const double k = coefficient(double(float(peak)) * double(float(c.hold * 9.99999974737875e-5f)));
        // Rises are taken over at once, and only falls are smoothed.
        h = peak > h ? peak : h + k * (peak - h);
        held[i] = h;
    }
    // Look-ahead peak, squared level smoother, root, dB, curves.
    const std::vector<double> ahead = slidingMaximum(held, samples(c.lookahead));
    // A quarter of the band's times, as the mapping test expects of the smoother. An attack of 0
    // gives a coefficient of 1, so the level follows a rise without delay.
    const double ka = coefficient(double(c.attack) * 0.25), kr = coefficient(double(c.release) * 0.25);
    const double upThreshold = 0.5 * c.knee + c.upwardOffset, upRatio = 2.0 - 1.0 / c.upwardRatio,
                 upRange = 0.6 * c.range;
    std::vector<double> gain(n);
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double sq = ahead[i] * ahead[i];
        // The smoothing runs on the squared level, with the attack coefficient on the way up and
        // the release coefficient on the way down. The root is taken afterwards; smoothing the
        // plain level would give other values in between.
        s += (sq - s) * (sq > s ? ka : kr);
        const double level = dbOf(std::sqrt(s));

        // Half the knee. It serves as the half width of the downward knee and as the shift of the
        // upward curve.
        const double w = c.knee * 0.5;
        double d = level - c.downwardThreshold;
        // Within half a knee of the threshold a parabola replaces the straight line. It is 0 at
        // the lower end and w at the upper end, so both ends meet the line without a step; at the
        // threshold itself a knee of 6 dB gives 0.75 dB. A knee of 0 skips the branch and its
        // division.
        if (c.knee > 1.1920929e-7 && d >= -w && d <= w)
            d = (w + d) / c.knee * (w + d) / c.knee * w;
        // From ratio 100 on the whole excess is taken away, which makes a limiter. Below that a
        // part remains: 12 dB over the threshold at ratio 4 give 12 - 3 = 9 dB of reduction.
        double down = c.downwardRatio >= 100.0f ? d : d - d / c.downwardRatio;
        // Below the threshold the excess is negative, and the lower bound turns that into no
        // reduction. The upper bound is the range.
        down = std::clamp(down, 0.0, double(c.range));

        // How far the level lies below the top of the upward knee. Since the upward threshold is
        // the offset plus half a knee, e - w is the distance of the level below the offset.
        const double e = upThreshold - level;
        double up;
        // At e equal to the knee the parabola gives w x (upRatio - 1), the same as the straight
        // line in the other branch, so the two meet there. With an upward ratio of 4.17 a level 10
        // dB under the offset is lifted by 7.6 dB, as long as it is past the knee.
        if (c.knee > 1.1920929e-7 && e >= 0.0 && e <= c.knee)
            up = (e / c.knee) * (e / c.knee) * w * (upRatio - 1.0);
        else
            up = (e - w) * (upRatio - 1.0);
        up = std::clamp(up, 0.0, upRange);
        // Boost counts as positive and reduction as negative. Where the two curves overlap, they
        // partly cancel.
        gain[i] = up - down;
    }
    // Two moving averages (positions never written count as 0), then the scale.
    const double windowMs = double(std::clamp(0.5f * c.lookahead - 0.125f, 0.0f, 11.0f));
    // The extra sample is the current one: a window of 0 ms gives a span of 1 and passes the gain
    // through. For 20 ms of look-ahead at 44100 Hz the window of 9.875 ms is 435 samples, so the
    // span is 436.
    const int span = samples(windowMs) + 1;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> out(n);
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0.0;
            // Samples before the start add 0 to the sum, but the division is still by the full
            // span, so the gain fades in from 0 dB over the first window.
            for (int j = 0; j < span; ++j)
                sum += i >= std::size_t(j) ? gain[i - j] : 0.0;
            out[i] = sum / span;
        }
        // The second pass averages the output of the first, which turns the box shaped window into
        // a triangular one.
        gain = out;
    }
    for (double& g : gain)
        g *= c.gainScale;
    return gain;
}

// The automatic release and the gain offset are not part of a case. The reference knows neither,
// so the comparison relies on a new band having both switched off.
void applyCase(Band& b, const BandCase& c)
{
    b.downwardThreshold = c.downwardThreshold;
    b.downwardRatio = c.downwardRatio;
    b.knee = c.knee;
    b.range = c.range;
    b.upwardThresholdOffset = c.upwardOffset;
    b.upwardRatio = c.upwardRatio;
    b.attack = c.attack;
    b.release = c.release;
    b.lookahead = c.lookahead;
    b.hold = c.hold;
    b.gainScale = c.gainScale;
}

// The gain is compared with the reference in dB. The audio is compared with the input times the
// band's own gain, so that a small error in the gain is not counted a second time.
TEST(TTMCompressorBand, GainAndAudioFollowTheReference)
{
    testsupport::MxcsrGuard guard;
    // The second case has no knee, no attack time and the limiter ratio, the third uses hold and
    // look-ahead together with a scale of 2. In the fourth the hold of 300 ms is longer than the
    // 250 ms rendered, so the held peak there can rise but not fall.
    const BandCase cases[] = {
        // threshold, ratio, knee, range, up offset, up ratio, attack, release, look-ahead, hold, scale
        {-20.0f, 4.0f, 6.0f, 30.0f, -40.0f, 4.17f, 0.02f, 0.3f, 0.0f, 0.0f, 1.0f},
        {-12.0f, 100.0f, 0.0f, 60.0f, -30.0f, 2.0f, 0.0f, 0.1f, 5.0f, 0.0f, 1.0f},
        {-30.0f, 66.6667f, 20.0f, 24.0f, -50.0f, 4.17f, 0.06f, 0.6f, 20.0f, 40.0f, 2.0f},
        {-6.0f, 2.0f, 72.0f, 12.0f, -25.0f, 1.5f, 0.01f, 2.5f, 1.0f, 300.0f, 0.5f},
    };
    for (float fs : testsupport::testSampleRates)
        for (int bs : {1, 7, 256})
            for (const BandCase& c : cases) {
                SCOPED_TRACE(testing::Message() << fs << " Hz, block " << bs << ", threshold " << c.downwardThreshold);
                BlockRunner r(fs);
                // A quarter of a second in stretches of 20 ms makes twelve stretches, two rounds
                // of the six levels.
                const std::size_t n = std::size_t(fs * 0.25);
                const std::vector<float> detector = steppedProgramme(n, std::size_t(fs * 0.02));
                const std::vector<float> audio = testsupport::noise(n, 0.7f, 77);
                Band band(&r.env, -1);
                wave::Forwarder tap(&r.env);
                applyCase(band, c);
                band.setInput(0, r.input(audio));
                band.setInput(1, r.input(detector));
                // The tap is what brings the gain to the audio. Without it output 0 would be the
                // untouched input and the audio check would fail.
                band.setChannelInput(&tap);

                const auto y = r.run({band.output(0), band.output(1)}, n, bs);
                const std::vector<double> want = referenceBandGain(c, fs, detector);
                double worstDb = 0.0, worstAudio = 0.0;
                for (std::size_t i = 0; i < n; ++i) {
                    worstDb = std::max(worstDb, std::fabs(y[1][i] - want[i]));
                    const double g = std::pow(10.0, double(y[1][i]) / 20.0);
                    // For gains above 1 the error is divided by the gain, since rounding errors
                    // grow with the boosted signal. Cuts are judged by the plain difference.
                    worstAudio = std::max(worstAudio, std::fabs(y[0][i] - audio[i] * g) / std::max(g, 1.0));
                }
                EXPECT_LT(worstDb, 2e-3);
                EXPECT_LT(worstAudio, 2e-5);
            }
}

TEST(TTMCompressorBand, GainOffsetAddsToTheGainAndRampsBackToNone)
{
    // The offset is added to the band gain in dB: set before the first block
    // it is there from the first sample, set back to 0 later it ramps out;
    // a band without offset gives the same gain less the offset, bit for bit.
    testsupport::MxcsrGuard guard;
    const BandCase c{-20.0f, 4.0f, 6.0f, 30.0f, -40.0f, 4.17f, 0.02f, 0.3f, 0.0f, 0.0f, 1.0f};
    const float fs = 48000.0f;
    const std::size_t n = std::size_t(fs * 0.5);
    // The 5 puts the change off the block grid of the larger sizes. The callback acts at the first
    // block that starts at or after sample 12005: with blocks of 64 or 256 that is 12032, with
    // blocks of 1 or 7 it is 12005 itself.
    const std::size_t off = n / 2 + 5;
    const std::vector<float> detector = steppedProgramme(n, std::size_t(fs * 0.02));
    const std::vector<float> audio = testsupport::noise(n, 0.7f, 77);
    for (int bs : {1, 7, 64, 256}) {
        SCOPED_TRACE(bs);
        BlockRunner r(fs);
        Band plain(&r.env, -1), offset(&r.env, -1);
        for (Band* b : {&plain, &offset}) {
            applyCase(*b, c);
            b->setInput(0, r.input(audio));
            b->setInput(1, r.input(detector));
        }
        offset.gainOffset = 5.0f;
        // The value n means that the change has not happened yet. The callback tests it so that
        // the offset is cleared a single time and the position kept is that of the first block
        // concerned.
        std::size_t changedAt = n;
        const auto y = r.run({plain.output(1), offset.output(1)}, n, bs, [&](std::size_t pos) {
            if (pos >= off && changedAt == n) {
                offset.gainOffset = 0.0f;
                changedAt = pos;
            }
        });
        ASSERT_LT(changedAt, n);
        bool ramped = false;
        for (std::size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            // Before the change the sum must match in every bit. From 0.2 s after it the offset
            // must be gone without a trace. The samples in between belong to the ramp and are not
            // compared exactly.
            if (i < changedAt) {
                ASSERT_EQ(y[1][i], y[0][i] + 5.0f);
            } else if (i >= changedAt + std::size_t(fs * 0.2)) {
                ASSERT_EQ(y[1][i], y[0][i]);
            }
            const float d = y[1][i] - y[0][i];
            // A value clearly between 0 and 5 dB shows that the offset moved gradually. A jump
            // would pass both exact checks but leave this flag unset.
            ramped = ramped || (i >= changedAt && d > 0.5f && d < 4.5f);
        }
        EXPECT_TRUE(ramped);
    }
}

TEST(TTMCompressorBand, WithoutTapAAudioPassesUnchanged)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(44100.0f);
    const std::vector<float> audio = testsupport::noise(4000, 0.5f, 5);
    Band band(&r.env, -1);
    applyCase(band, {-40.0f, 10.0f, 0.0f, 40.0f, -50.0f, 4.0f, 0.0f, 0.1f, 0.0f, 0.0f, 1.0f});
    band.setInput(0, r.input(audio));
    // A constant 1 is 0 dB, 40 dB over the threshold, and ratio 10 asks for 36 dB of reduction. As
    // the attack is 0, the gain is down from the first sample, so even the highest gain of the run
    // has to lie below -20 dB.
    band.setInput(1, r.input(std::vector<float>(4000, 1.0f)));
    band.rewire();
    const auto y = r.run({band.output(0), band.output(1)}, 4000, 64);
    EXPECT_LT(*std::max_element(y[1].begin(), y[1].end()), -20.0f); // the band computes a reduction
    EXPECT_EQ(y[0], audio);                                          // but nothing applies it
}

// The band's stages read its inputs directly: every order of connecting
// inputs, taps and link port (and inputs replaced later) ends in the same band.
TEST(TTMCompressorBand, ConnectionOrderGivesTheSameBand)
{
    testsupport::MxcsrGuard guard;
    // The last step connects silence to both inputs, to be replaced later in the order. It must
    // come before the real inputs, otherwise the band would render silence.
    enum Step { audioIn, detectorIn, tapIn, portIn, staleInputs };
    const std::vector<Step> orders[] = {
        {audioIn, detectorIn, tapIn, portIn},
        {tapIn, portIn, audioIn, detectorIn},
        {detectorIn, tapIn, audioIn, portIn},
        {staleInputs, tapIn, portIn, audioIn, detectorIn},
        {portIn, staleInputs, detectorIn, tapIn, audioIn},
    };
    const BandCase c{-30.0f, 66.6667f, 20.0f, 24.0f, -50.0f, 4.17f, 0.06f, 0.6f, 3.0f, 20.0f, 1.0f};
    for (float fs : testsupport::testSampleRates)
        for (int bs : {1, 7, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << bs);
            const std::size_t n = std::size_t(fs * 0.1);
            const std::vector<float> detector = steppedProgramme(n, std::size_t(fs * 0.01));
            const std::vector<float> audio = testsupport::noise(n, 0.7f, 78);
            // Holds the output of the first order; the remaining four are compared with it. It
            // starts empty for each rate and block size.
            std::vector<std::vector<float>> first;
            for (const std::vector<Step>& order : orders) {
                // A fresh runner and band for each order, so no smoother state or leftover
                // connection carries over.
                BlockRunner r(fs);
                Band band(&r.env, -1);
                wave::Forwarder tap(&r.env), port(&r.env);
                applyCase(band, c);
                const std::vector<float> silence(n, 0.0f);
                for (Step s : order) {
                    if (s == audioIn)
                        band.setInput(0, r.input(audio));
                    else if (s == detectorIn)
                        band.setInput(1, r.input(detector));
                    else if (s == tapIn)
                        band.setChannelInput(&tap);
                    else if (s == portIn)
                        band.setLinkPort(&port);
                    else {
                        band.setInput(0, r.input(silence));
                        band.setInput(1, r.input(silence));
                    }
                }
                const auto y = r.run({band.output(0), band.output(1)}, n, bs);
                if (first.empty())
                    first = y;
                else
                    EXPECT_EQ(y, first);
            }
            // The band did work: a gain moved and the audio is not the input.
            EXPECT_NE(first[0], audio);
        }
}

// Look-ahead off, the band's two averages share one state; switched on and
// off after long stretches, the band gives the bits of a band whose averages
// keep states of their own.
TEST(TTMCompressorBand, LookaheadSwitchedAfterLongStretchesKeepsEveryBit)
{
    testsupport::MxcsrGuard guard;
    const BandCase c{-30.0f, 66.6667f, 20.0f, 24.0f, -50.0f, 4.17f, 0.06f, 0.6f, 0.0f, 0.0f, 1.0f};
    // (time in s, look-ahead in ms)
    const std::pair<double, float> switches[] = {{0.2, 6.0f}, {0.3, 0.0f}, {0.55, 12.0f}, {0.62, 0.0f}};
    for (float fs : testsupport::testSampleRates)
        for (int bs : {1, 7, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << bs);
            const std::size_t n = std::size_t(fs * 0.7);
            const std::vector<float> detector = steppedProgramme(n, std::size_t(fs * 0.02));
            const std::vector<float> audio = testsupport::noise(n, 0.7f, 79);
            // Renders the same programme and the same switches once with the shared state and once
            // with it taken apart. Detaching the second average before the first block makes it
            // keep its own history all along, which gives the run to compare with.
            auto render = [&](bool shared, int* sharedBlocks) {
                BlockRunner r(fs);
                Band band(&r.env, -1);
                wave::Forwarder tap(&r.env);
                applyCase(band, c);
                band.setInput(0, r.input(audio));
                band.setInput(1, r.input(detector));
                band.setChannelInput(&tap);
                AveragingFilter& second = band.lookaheadSmoothing().average(1);
                if (!shared)
                    second.followInSeries(nullptr);
                std::size_t next = 0;
                return r.run(
                    {band.output(0), band.output(1)}, n, bs,
                    [&](std::size_t pos) {
                        // A loop rather than a single test, so that several switches falling into
                        // one block are all made. They take effect at the first block that starts
                        // at or after their time.
                        for (; next < std::size(switches) && std::size_t(switches[next].first * fs) <= pos; ++next)
                            band.lookahead = switches[next].second;
                    },
                    [&](std::size_t, int) {
                        // Counted after the block, when the average has settled how it ran. The
                        // look-ahead is off for 0.53 s of the 0.7 s, and a third of the blocks is
                        // asked for, which leaves room for the averages to settle after each
                        // switch.
                        if (second.sharesStateOfFirst())
                            ++*sharedBlocks;
                    });
            };
            int sharedBlocks = 0, unshared = 0;
            const auto want = render(false, &unshared);
            const auto got = render(true, &sharedBlocks);
            // The control run must not share at all, otherwise both runs would take the same path
            // and equal bits would prove nothing.
            EXPECT_EQ(unshared, 0);
            // Shared while off: before the first switch and again after the averages settled.
            EXPECT_GT(sharedBlocks, int(n / std::size_t(bs)) / 3);
            for (int o = 0; o < 2; ++o)
                EXPECT_EQ(std::memcmp(got[std::size_t(o)].data(), want[std::size_t(o)].data(), n * sizeof(float)), 0)
                    << o;
        }
}

// Hands on x block by block at whatever rate it is pulled (an oversampled
// environment's input).
class OversampledSamples : public wave::Source
{
public:
    // The samples are kept by reference, so the vector has to outlive the source.
    OversampledSamples(wave::Environment* e, const std::vector<float>& x) : wave::Source(e), x(x) {}
    void produce(wave::Block* block, int count, int) override
    {
        // Copies the next samples without a check against the end, so the pulls must not ask for
        // more than the vector holds. Each call moves the position on, which means a block must be
        // produced once per frame.
        std::copy(x.begin() + long(position), x.begin() + long(position) + count, block->data());
        // Takes back a constant mark the block may carry, since the samples differ.
        block->setConstant(false);
        position += std::size_t(count);
    }
    const std::vector<float>& x;
    std::size_t position = 0;
};

// Without hold the look-ahead peak hold takes the level the hold stage hands
// on as checked (1x) or as step peaks already (oversampled); hold and
// look-ahead switched on and off, the band gives the bits of a band whose
// look-ahead hold works every block out itself.
TEST(TTMCompressorBand, LookaheadHoldTakesTheHoldStagesPeaksKeepingEveryBit)
{
    testsupport::MxcsrGuard guard;
    // Default rounding, all exceptions masked, and denormals treated as zero on both input and
    // output. Both renders run under the same mode, so a difference in bits cannot come from the
    // handling of denormals.
    _mm_setcsr(0x9FC0);
    const BandCase c{-30.0f, 66.6667f, 20.0f, 24.0f, -50.0f, 4.17f, 0.06f, 0.6f, 0.0f, 0.0f, 1.0f};
    // (time in s, hold in ms, look-ahead in ms)
    const float switches[][3] = {{0.1f, 30.0f, 0.0f}, {0.2f, 0.0f, 0.0f}, {0.3f, 0.0f, 4.0f}, {0.4f, 0.0f, 0.0f}};
    for (float fs : {44100.0f, 96000.0f})
        for (int f : {1, 2, 4, 8})
            for (int bs : {1, 7, 256}) {
                SCOPED_TRACE(testing::Message() << fs << " Hz x" << f << ", block " << bs);
                // Lengths are counted at the oversampled rate. Being a multiple of the factor, n
                // leaves whole base samples for the last block too.
                const std::size_t n = std::size_t(fs * 0.5) * std::size_t(f);
                const std::vector<float> detector = steppedProgramme(n, std::size_t(fs * 0.02) * std::size_t(f));
                const std::vector<float> audio = testsupport::noise(n, 0.7f, 79);
                auto render = [&](bool linked, int* handedOn) {
                    wave::Environment base(256, false);
                    base.setSampleRate(fs);
                    wave::SubEnvironment sub(&base);
                    sub.setFactor(f);
                    // At a factor of 1 the band runs directly in the base environment, which
                    // covers the case without oversampling.
                    wave::Environment* env = f == 1 ? &base : static_cast<wave::Environment*>(&sub);
                    OversampledSamples audioIn(env, audio), detectorIn(env, detector);
                    Band band(env, -1);
                    wave::Forwarder tap(env);
                    applyCase(band, c);
                    band.setInput(0, &audioIn);
                    band.setInput(1, &detectorIn);
                    band.setChannelInput(&tap);
                    // Cuts the look-ahead hold off from the hold stage's results, so it has to
                    // work out each block itself. This run supplies the bits to compare with.
                    if (!linked)
                        band.lookaheadPeakHold().readsHandOnsOf(nullptr);
                    std::vector<std::vector<float>> out(2, std::vector<float>(n));
                    std::size_t next = 0;
                    for (std::size_t pos = 0; pos < n;) {
                        const int count = int(std::min(std::size_t(bs * f), n - pos));
                        // The time is cut down to base samples first and then multiplied by the
                        // factor, so a switch falls on the same base sample at any factor: 0.1 s
                        // at 44100 Hz is 4410, and at factor 4 it is 17640.
                        for (; next < std::size(switches) && std::size_t(double(switches[next][0]) * fs) * std::size_t(f) <= pos;
                             ++next) {
                            band.hold = switches[next][1];
                            band.lookahead = switches[next][2];
                        }
                        // The frame has to advance before the outputs are pulled, so that the
                        // nodes compute a new block. The two outputs and the check below then all
                        // pull within this one frame.
                        base.advanceFrame();
                        for (int o = 0; o < 2; ++o) {
                            const wave::Block* b = band.output(o)->pull(count);
                            std::copy(b->data(), b->data() + count, out[std::size_t(o)].begin() + long(pos));
                        }
                        // Compares addresses, not samples: the same block means that the
                        // look-ahead hold handed on the hold stage's block instead of filling one
                        // of its own.
                        if (band.lookaheadPeakHold().pull(count) == band.holdStage().peakHold().pull(count))
                            ++*handedOn;
                        // The base environment counts base samples, so the oversampled count is
                        // divided by the factor again.
                        base.processBlock(count / f, 0);
                        pos += std::size_t(count);
                    }
                    return out;
                };
                int linkedHandOns = 0, unlinkedHandOns = 0;
                const auto want = render(false, &unlinkedHandOns);
                const auto got = render(true, &linkedHandOns);
                // Unlinked, only the 1x hand-on of magnitudes passes the block on.
                if (f > 1) {
                    EXPECT_EQ(unlinkedHandOns, 0);
                }
                const int blocks = int(n / std::size_t(bs * f));
                // Handed on before the first switch and again once the stages settled.
                EXPECT_GT(linkedHandOns, blocks / 4);
                for (int o = 0; o < 2; ++o)
                    EXPECT_EQ(std::memcmp(got[std::size_t(o)].data(), want[std::size_t(o)].data(), n * sizeof(float)), 0)
                        << o;
            }
}

TEST(TTMCompressorBand, HoldKeepsTheLevelThenReleasesWithItsSize)
{
    testsupport::MxcsrGuard guard;
    const float fs = 48000.0f;
    BlockRunner r(fs);
    // The hold stage on its own, without detector, look-ahead or curves around it.
    TTMCompressor_BandProcessor1_QuellixHoldProcessor1 stage(&r.env, -1);
    stage.hold = 100.0f;
    std::vector<float> x(24000, 0.4f);
    std::fill(x.begin(), x.begin() + 1000, 0.8f);
    stage.setInput(r.input(x));
    const auto y = r.run(stage, x.size(), 7);
    // 4800 samples at 48 kHz. The last loud sample is 999, so the peak stays in the window up to
    // sample 5799 and has left it at 5800.
    const int holdN = int(fs * 0.1);
    // Held at 0.8 for the hold time after the last loud sample.
    EXPECT_FLOAT_EQ(y[999 + holdN], 0.8f);
    EXPECT_LT(y[999 + holdN + 1], 0.8f);
    // Then released towards 0.4 with 0.4 x 100 x 1e-4 s = 4 ms (90 % of the way).
    const int end = 999 + holdN + int(fs * 0.004);
    // The 4 ms are 192 samples. Of the step from 0.8 to 0.4 a tenth is left after that time, so
    // the level stands at 0.4 + 0.04 = 0.44.
    EXPECT_NEAR(y[end], 0.44, 0.002);
    EXPECT_NEAR(y.back(), 0.4f, 1e-6);
    // A level that falls to silence leaves at once: its release time is 0.
    std::vector<float> z(12000, 0.0f);
    std::fill(z.begin(), z.begin() + 1000, 0.8f);
    BlockRunner r2(fs);
    TTMCompressor_BandProcessor1_QuellixHoldProcessor1 second(&r2.env, -1);
    second.hold = 100.0f;
    second.setInput(r2.input(z));
    const auto w = r2.run(second, z.size(), 256);
    EXPECT_FLOAT_EQ(w[999 + holdN], 0.8f);
    // With a new peak of 0 the release time is 0 as well, the coefficient becomes 1, and the level
    // drops to exactly 0 in one sample.
    EXPECT_EQ(w[1000 + holdN], 0.0f);
}

// ---------------------------------------------------------------- the whole compressor

struct Rig
{
    // The taps are connected here because a band without its channel tap computes a gain but
    // passes the audio unchanged, so a test without them would not hear any compression.
    Rig(float fs, int mode = -1) : runner(fs), ttm(&runner.env, mode)
    {
        for (auto& t : taps) {
            t = std::make_unique<wave::Forwarder>(&runner.env);
        }
        for (int i = 0; i < 3; ++i)
            ttm.setBandChannelInput(i, taps[i].get());
    }

    void feed(const std::vector<float>& audio)
    {
        wave::Input* in = runner.input(audio);
        ttm.setInput(0, in);
        ttm.setInput(1, in);
    }

    // The runner has to stay the first member: members are built in the order of declaration, and
    // the compressor takes the runner's environment.
    BlockRunner runner;
    TTMCompressor ttm;
    std::unique_ptr<wave::Forwarder> taps[3];
};

// Two cascaded all-passes of the crossovers: what the band sum equals.
std::vector<float> crossoverAllPass(float fs, const std::vector<float>& x, int blockSize)
{
    BlockRunner r(fs);
    CrossoverFilter high(&r.env), low(&r.env);
    // Both filters let all frequencies through and turn the phase alone, as the split and sum of
    // the bands does. That is why the band sum is compared with this signal and not with the raw
    // input.
    for (CrossoverFilter* f : {&high, &low}) {
        f->response = CrossoverFilter::Response::AllPass;
        f->slope = CrossoverFilter::Slope::Db24;
    }
    high.frequency.setValue(TTMCompressor::highCrossover, 0);
    low.frequency.setValue(TTMCompressor::lowCrossover, 0);
    high.setInput(r.input(x));
    // In series, since the phase shifts of both crossovers add up in the sum of the three bands.
    low.setInput(&high);
    return r.run(low, x.size(), blockSize);
}

TEST(TTMCompressor, RangeZeroAndMixZeroLeaveTheBandSum)
{
    testsupport::MxcsrGuard guard;
    for (float fs : testsupport::testSampleRates)
        for (int bs : {1, 7, 256})
            for (int variant = 0; variant < 2; ++variant) {
                SCOPED_TRACE(testing::Message() << fs << " Hz, block " << bs << (variant ? ", mix 0" : ", range 0"));
                Rig rig(fs);
                // Two ways to a gain of 0 dB. A range of 0 clamps both curves to nothing, while a
                // gain scale of 0 multiplies whatever they give by 0.
                if (variant == 0)
                    rig.ttm.range = 0.0f;
                else
                    rig.ttm.gainScale = 0.0f;
                // A low threshold, so that the bands would compress heavily if the range or the
                // scale did not hold them back.
                rig.ttm.threshold = -50.0f;
                const std::size_t n = std::size_t(fs * 0.1);
                const std::vector<float> x = steppedProgramme(n, 900, 11);
                rig.feed(x);
                // Output 0 is the processed signal, output 1 the linear gain and output 2 the band
                // sum without gain. The unity gain has to be exact, the sums get a small
                // tolerance.
                const auto y =
                    rig.runner.run({rig.ttm.output(0), rig.ttm.output(1), rig.ttm.output(2)}, n, bs);
                const std::vector<float> allPass = crossoverAllPass(fs, x, bs);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(y[1][i], 1.0f) << i; // every band at 0 dB
                    ASSERT_NEAR(y[0][i], y[2][i], 1e-6) << i;
                }
                EXPECT_LT(testsupport::maxAbsDifference(y[2], allPass), 3e-5);
            }
}

TEST(TTMCompressor, MixScalesEveryBandGainInDecibels)
{
    testsupport::MxcsrGuard guard;
    const float fs = 48000.0f;
    const std::size_t n = 12000;
    const std::vector<float> x = steppedProgramme(n, 1500, 21);
    // Renders the three band gains in dB for one mix value, each time with a new rig so that both
    // runs start from the same state.
    auto gains = [&](float mix) {
        Rig rig(fs);
        rig.ttm.gainScale = mix;
        rig.feed(x);
        std::vector<wave::Producer*> outs;
        for (int k = 0; k < 3; ++k)
            outs.push_back(rig.ttm.band(k).output(1));
        return rig.runner.run(outs, n, 64);
    };
    const auto one = gains(1.0f), two = gains(2.0f);
    double largest = 0.0;
    for (int k = 0; k < 3; ++k)
        for (std::size_t i = 0; i < n; ++i) {
            // The scale comes after the curves have been clamped, so doubling it doubles the gain
            // even where the range already limits it. The tolerance has a fixed part and a part
            // that grows with the gain.
            ASSERT_NEAR(two[k][i], 2.0f * one[k][i], 1e-4 + 1e-5 * std::fabs(one[k][i]));
            largest = std::max(largest, double(std::fabs(one[k][i])));
        }
    EXPECT_GT(largest, 3.0); // the programme does move the gains
}

TEST(TTMCompressor, GainOutputFollowsTheSmallestBandGain)
{
    testsupport::MxcsrGuard guard;
    for (float fs : {44100.0f, 96000.0f})
        for (int bs : {1, 7, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, block " << bs);
            Rig rig(fs);
            rig.ttm.threshold = -30.0f;
            rig.ttm.ratio = 20.0f;
            // Stretches of a loud 60 Hz tone and of noise: the low and the high band take turns.
            const std::size_t n = std::size_t(fs * 0.3);
            // Noise first, then every other stretch of 50 ms, beginning with the first, is
            // overwritten with the tone. The 0.3 s make six stretches, three of each kind.
            std::vector<float> x = testsupport::noise(n, 0.5f, 4);
            for (std::size_t i = 0; i < n; ++i)
                if ((i / std::size_t(fs * 0.05)) % 2 == 0)
                    x[i] = float(0.9 * std::sin(2.0 * 3.141592653589793 * 60.0 * double(i) / fs));
            rig.feed(x);
            const auto y = rig.runner.run({rig.ttm.output(1), rig.ttm.band(0).output(1), rig.ttm.band(1).output(1),
                                           rig.ttm.band(2).output(1)},
                                          n, bs);
            bool cuts = false;
            int leader[3] = {};
            for (std::size_t i = 0; i < n; ++i) {
                // The smallest value in dB is the deepest cut. Band gains of -3, -12 and 2 dB must
                // give the linear gain of -12 dB, about 0.251.
                const double smallest = std::min({y[1][i], y[2][i], y[3][i]});
                ASSERT_NEAR(y[0][i], std::pow(10.0, smallest / 20.0), 2e-5 * std::pow(10.0, smallest / 20.0)) << i;
                cuts = cuts || smallest < -1.0;
                // A tie counts for each band that shares the smallest value.
                for (int k = 0; k < 3; ++k)
                    leader[k] += y[1 + k][i] == smallest ? 1 : 0;
            }
            EXPECT_TRUE(cuts);
            // More than one band takes the lead over the programme.
            EXPECT_GE(int(leader[0] > 0) + int(leader[1] > 0) + int(leader[2] > 0), 2);
        }
}

TEST(TTMCompressor, ProcessedOutputIsTheSumOfTheGainedBands)
{
    testsupport::MxcsrGuard guard;
    const float fs = 48000.0f;
    Rig rig(fs);
    rig.ttm.threshold = -25.0f;
    const std::size_t n = 9600;
    rig.feed(steppedProgramme(n, 700, 8));
    // Layout of the outputs: 0 is the processed sum, then for each band k its ungained signal at 1
    // + 2k and its gain in dB at 2 + 2k.
    std::vector<wave::Producer*> outs = {rig.ttm.output(0)};
    for (int k = 0; k < 3; ++k) {
        outs.push_back(rig.ttm.audioSplitter().output(k));
        outs.push_back(rig.ttm.band(k).output(1));
    }
    const auto y = rig.runner.run(outs, n, 256);
    for (std::size_t i = 0; i < n; ++i) {
        // The sum is rebuilt in double precision from the split audio and the gains, so a band
        // that is missing, doubled or paired with another band's gain shows up.
        double sum = 0.0;
        for (int k = 0; k < 3; ++k)
            sum += y[1 + 2 * k][i] * std::pow(10.0, y[2 + 2 * k][i] / 20.0);
        ASSERT_NEAR(y[0][i], sum, 1e-4 * std::max(1.0, std::fabs(sum))) << i;
    }
}

TEST(TTMCompressor, LinkedPairRunsInMidSide)
{
    testsupport::MxcsrGuard guard;
    BlockRunner r(48000.0f);
    TTMCompressor left(&r.env, 0), right(&r.env, 1);
    std::deque<wave::Forwarder> taps;
    for (TTMCompressor* t : {&left, &right})
        tapBandChannels(*t, taps, &r.env);
    right.link(&left);
    const std::size_t n = 6000;
    const std::vector<float> a = steppedProgramme(n, 500, 1), b = steppedProgramme(n, 800, 2);
    wave::Input* ia = r.input(a);
    wave::Input* ib = r.input(b);
    feedBoth(left, ia);
    feedBoth(right, ib);
    const auto y = r.run({left.output(0), right.output(0)}, n, 64);
    // Without mid and side taps the pair stages are at unity: each channel is
    // its own gained band sum, and nothing leaks across.
    BlockRunner solo(48000.0f);
    // The right channel's programme through an unlinked compressor. A leak from the left channel,
    // which plays something else, would show as a difference from it.
    TTMCompressor alone(&solo.env, -1);
    std::deque<wave::Forwarder> soloTaps;
    tapBandChannels(alone, soloTaps, &solo.env);
    feedBoth(alone, solo.input(b));
    const auto z = solo.run({alone.output(0)}, n, 64);
    double worst = 0.0;
    // The left output is just checked for finite values; the comparison with the single channel is
    // made for the right one.
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(y[0][i]));
        worst = std::max(worst, double(std::fabs(y[1][i] - z[0][i])));
    }
    // Linked smoothers run in one pass but keep their own levels.
    EXPECT_LT(worst, 1e-6) << worst;
}

// Without hold the bands' look-ahead holds read the hold stages' peak holds
// themselves: with hold off, rising mid-run, ramping back to 0, set on one
// channel only, and a reset while the stages are skipped, every output bit
// and the hold smoothers' end states equal those of stages run every block.
TEST(TTMCompressor, SkippedHoldStagesKeepEveryBitAndState)
{
    testsupport::MxcsrGuard guard;
    struct Switch
    {
        // The reset flag clears both channels in the same callback, after the new hold values have
        // been set.
        double at; // s
        float leftHold, rightHold; // ms
        bool reset;
    };
    // Hold is 0 on the left channel from 0 to 0.1 s, 0.2 to 0.36 s and 0.42 to 0.6 s. The last two
    // changes to nonzero values touch one channel each, so in a linked pair one side may be
    // skipped while its partner has to run.
    const Switch switches[] = {{0.1, 20.0f, 20.0f, false}, {0.2, 0.0f, 0.0f, false}, {0.3, 0.0f, 0.0f, true},
                               {0.36, 12.0f, 0.0f, false}, {0.42, 0.0f, 0.0f, true}, {0.5, 0.0f, 3.0f, false},
                               {0.53, 0.0f, 0.0f, false}};
    const float fs = 48000.0f;
    const std::size_t n = std::size_t(fs * 0.6);
    const std::vector<float> a = steppedProgramme(n, 700, 1), b = steppedProgramme(n, 1100, 2);
    for (bool linked : {false, true})
        for (int bs : {1, 7, 64, 256}) {
            SCOPED_TRACE(testing::Message() << (linked ? "linked" : "unlinked") << ", block " << bs);
            struct Run
            {
                std::vector<std::vector<float>> out;
                std::vector<double> states;
                long skipped = 0;
            };
            // One complete run with skipping allowed or forbidden. The flag is set on all six hold
            // stages before the first block, so the forbidden run never skips.
            auto render = [&](bool skipping) {
                BlockRunner r(fs);
                ChannelPair pair(r, linked, a, b);
                TTMCompressor &left = pair.left, &right = pair.right;
                for (TTMCompressor* t : {&left, &right})
                    for (int k = 0; k < 3; ++k)
                        t->band(k).holdStage().setSkipping(skipping);
                Run run;
                std::size_t next = 0;
                run.out = r.run(
                    {left.output(0), left.output(1), right.output(0), right.output(1)}, n, bs,
                    [&](std::size_t pos) {
                        for (; next < std::size(switches) && std::size_t(switches[next].at * fs) <= pos; ++next) {
                            left.hold = switches[next].leftHold;
                            right.hold = switches[next].rightHold;
                            if (switches[next].reset) {
                                left.resetState();
                                right.resetState();
                            }
                        }
                    },
                    [&](std::size_t, int) {
                        // Looked at after the block: a stage whose last frame is not the current
                        // one was passed over in this block.
                        for (TTMCompressor* t : {&left, &right})
                            for (int k = 0; k < 3; ++k)
                                if (t->band(k).holdStage().lastFrame() != r.env.frame())
                                    ++run.skipped;
                    });
                for (TTMCompressor* t : {&left, &right})
                    for (int k = 0; k < 3; ++k) {
                        // The end states are kept as well, the flag for a pending first value
                        // included. Equal outputs alone could hide a state that is off and would
                        // come to light later, when hold is turned on again.
                        Capacitor& c = t->band(k).holdStage().smoother();
                        run.states.push_back(c.state);
                        run.states.push_back(c.needsInit ? 1.0 : 0.0);
                    }
                return run;
            };
            const Run want = render(false);
            const Run got = render(true);
            EXPECT_EQ(want.skipped, 0);
            // Skipped before the first switch and again while hold is 0 (and
            // its scaler's ramp has ended): over a sixth of the six stages' frames.
            EXPECT_GT(got.skipped, long(n / std::size_t(bs)));
            expectSameBits(got.out, want.out, n);
            ASSERT_EQ(got.states.size(), want.states.size());
            for (std::size_t i = 0; i < want.states.size(); ++i)
                EXPECT_EQ(std::memcmp(&got.states[i], &want.states[i], sizeof(double)), 0) << i;
        }
}

// With look-ahead off the second look-ahead average runs the pair itself:
// steady, the windows opened after a stretch of such runs (at once, so
// they read the rings those runs wrote, or through the look-ahead, whose
// windows ramp from where the skipped reads got to), closed again, a reset
// during the runs and windows open on one channel only give every output
// bit, span and ring verdict of averages pulled one by one.
TEST(TTMCompressor, SecondAverageRunsThePairBitExactly)
{
    testsupport::MxcsrGuard guard;
    struct Switch
    {
        // The window lengths are written straight into the averages in one variant. In the other
        // they go through the look-ahead, where 2 x 2.9 ms gives 0.5 x 5.8 - 0.125 = 2.775 ms, a
        // little less than the value listed.
        double at; // s
        float leftWindow, rightWindow; // ms; the look-ahead variant asks for twice that
        bool reset;
    };
    const Switch switches[] = {{0.1, 2.9f, 2.9f, false}, {0.2, 0.0f, 0.0f, false}, {0.3, 0.0f, 0.0f, true},
                               {0.36, 1.4f, 0.0f, false}, {0.42, 0.0f, 0.0f, true}, {0.5, 0.0f, 4.4f, false},
                               {0.53, 0.0f, 0.0f, false}};
    const float fs = 48000.0f;
    const std::size_t n = std::size_t(fs * 0.6);
    const std::vector<float> a = steppedProgramme(n, 700, 5), b = steppedProgramme(n, 1100, 6);
    // Windows set at once or through the look-ahead, each unlinked and linked.
    const bool variants[4][2] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const auto& [direct, linked] : variants)
        for (int bs : {1, 7, 64, 256}) {
            SCOPED_TRACE(testing::Message() << (direct ? "windows" : "look-ahead") << ", "
                                            << (linked ? "linked" : "unlinked") << ", block " << bs);
            struct Run
            {
                std::vector<std::vector<float>> out;
                std::vector<long> states;
                long runs = 0;
            };
            auto render = [&](bool skipping) {
                BlockRunner r(fs);
                ChannelPair pair(r, linked, a, b);
                TTMCompressor &left = pair.left, &right = pair.right;
                // Decides for each band whether its second average may run both averages in one
                // go. With the flag off they are pulled one by one and give the bits to compare
                // with.
                for (TTMCompressor* t : {&left, &right})
                    for (int k = 0; k < 3; ++k)
                        t->band(k).lookaheadSmoothing().secondAverage().setSkipping(skipping);
                Run run;
                std::size_t next = 0;
                run.out = r.run({left.output(0), left.output(1), right.output(0), right.output(1)}, n, bs,
                                [&](std::size_t pos) {
                                    for (; next < std::size(switches) && std::size_t(switches[next].at * fs) <= pos;
                                         ++next) {
                                        if (!direct) {
                                            // Windows of about half the look-ahead each.
                                            left.lookahead = 2.0f * switches[next].leftWindow;
                                            right.lookahead = 2.0f * switches[next].rightWindow;
                                        }
                                        // Sets the windows behind the back of the look-ahead
                                        // parameter, which stays at 0 in this variant, so the
                                        // averages open while the peak hold does not.
                                        for (int k = 0; k < 3 && direct; ++k)
                                            for (int i = 0; i < 2; ++i) {
                                                auto& l = left.band(k).lookaheadSmoothing().average(i);
                                                // This r is the right channel's average and hides
                                                // the runner of the same name within the loop.
                                                auto& r = right.band(k).lookaheadSmoothing().average(i);
                                                l.windowTime.setValue(switches[next].leftWindow, 0.0f);
                                                r.windowTime.setValue(switches[next].rightWindow, 0.0f);
                                            }
                                        if (switches[next].reset) {
                                            left.resetState();
                                            right.resetState();
                                        }
                                    }
                                });
                for (TTMCompressor* t : {&left, &right})
                    for (int k = 0; k < 3; ++k) {
                        auto& s = t->band(k).lookaheadSmoothing();
                        // Adds up the joint runs of all six pairs after the render. The check
                        // further down compares the total with the number of blocks in a run.
                        run.runs += s.secondAverage().pairRuns();
                        // What each average has to agree on besides its output: the span, whether
                        // its ring holds a single value, and whether it shares the first one's
                        // state. A wrong verdict here could pass unnoticed until the windows open
                        // again.
                        for (int i = 0; i < 2; ++i)
                            run.states.insert(run.states.end(), {long(s.average(i).span()),
                                                                 long(s.average(i).ringHoldsOneValue()),
                                                                 long(s.average(i).sharesStateOfFirst())});
                    }
                return run;
            };
            const Run want = render(false);
            const Run got = render(true);
            EXPECT_EQ(want.runs, 0);
            // The windows are closed for over half the time on each channel.
            EXPECT_GT(got.runs, long(n / std::size_t(bs)));
            expectSameBits(got.out, want.out, n);
            EXPECT_EQ(got.states, want.states);
        }
}

// A stereo pair wired as the channel graph does it: per band a linker behind
// the link ports and a mid/side processor whose ports carry the gains.
TEST(TTMCompressor, StereoPairThroughMidSidePorts)
{
    testsupport::MxcsrGuard guard;
    for (float amount : {0.2f, 0.75f, 1.0f})
        for (int bs : {1, 7, 256}) {
            SCOPED_TRACE(testing::Message() << "link " << amount << ", block " << bs);
            BlockRunner r(48000.0f);
            TTMCompressor left(&r.env, 0), right(&r.env, 1);
            // Deques again, because the code below takes the address of the newest element and
            // goes on adding more.
            std::deque<MidSideStereoLinker> linkers;
            std::deque<MidSideStereoProcessor> processors;
            std::deque<wave::MultiFilter::Channel> linkPorts;
            std::deque<MidSideStereoProcessorChannel> ports;
            TTMCompressor* side[2] = {&left, &right};
            for (int b = 0; b < 3; ++b) {
                // For each tap index one linker and one processor on top of it. The link ports
                // bring both channels' signals from before the hold stage to the linker, and the
                // processor's ports carry the gains back into the bands.
                linkers.emplace_back(&r.env);
                linkers.back().linkAmount.setValue(amount, 0.0f);
                processors.emplace_back(&linkers.back());
                for (int c = 0; c < 2; ++c) {
                    linkPorts.emplace_back(&r.env, c);
                    linkPorts.back().setOwner(&linkers.back());
                    side[c]->setBandLinkPort(b, &linkPorts.back());
                    ports.emplace_back(&processors.back(), c, c);
                    side[c]->setBandChannelInput(b, &ports.back());
                }
                // The third argument picks the processor's output: 0 and 1 are the gains of the
                // two channels, 2 is the mid and 3 the side gain. The mid and side ports belong to
                // no single channel and are given to both.
                ports.emplace_back(&processors.back(), -1, 2);
                MidSideStereoProcessorChannel* mid = &ports.back();
                ports.emplace_back(&processors.back(), -1, 3);
                MidSideStereoProcessorChannel* sidePort = &ports.back();
                for (TTMCompressor* t : side) {
                    t->setBandMidInput(b, mid);
                    t->setBandSideInput(b, sidePort);
                }
            }
            right.link(&left);

            const std::size_t n = 9600;
            const std::vector<float> a = steppedProgramme(n, 700, 31), b = steppedProgramme(n, 1100, 32);
            feedBoth(left, r.input(a));
            feedBoth(right, r.input(b));

            // The band with tap index b is the internal band bandOf[b].
            const int bandOf[3] = {TTMCompressor::midBand, TTMCompressor::lowBand, TTMCompressor::highBand};
            std::vector<wave::Producer*> outs = {left.output(0), right.output(0)};
            // Six outputs follow for each tap index: the left and right band signals, then the
            // processor's four gains. The split signals need the band index, the processors the
            // tap index.
            for (int b = 0; b < 3; ++b) {
                outs.push_back(left.audioSplitter().output(bandOf[b]));
                outs.push_back(right.audioSplitter().output(bandOf[b]));
                for (int g = 0; g < 4; ++g)
                    outs.push_back(processors[std::size_t(b)].output(g));
            }
            const auto y = r.run(outs, n, bs);
            double worst = 0.0, level = 0.0;
            bool midSideWork = false;
            for (std::size_t i = 0; i < n; ++i) {
                double sum[2] = {0.0, 0.0};
                for (int b = 0; b < 3; ++b) {
                    const std::size_t o = 2 + std::size_t(b) * 6;
                    const double x0 = y[o][i] * double(y[o + 2][i]), x1 = y[o + 1][i] * double(y[o + 3][i]);
                    // Each channel is gained first, then mid is half the sum and side half of
                    // right minus left. For 1 and 0.5 that is 0.75 and -0.25; with unity gains m -
                    // s gives back the left 1 and m + s the right 0.5, while a mid gain of 0.5
                    // alone would give 0.625 and 0.125.
                    const double m = (x0 + x1) * 0.5 * y[o + 4][i], s = (x1 - x0) * 0.5 * y[o + 5][i];
                    sum[0] += m - s;
                    sum[1] += m + s;
                    // Set as soon as the mid gain is more than 0.01 away from unity anywhere in
                    // the run.
                    midSideWork = midSideWork || std::fabs(y[o + 4][i] - 1.0f) > 0.01f;
                }
                for (int c = 0; c < 2; ++c) {
                    worst = std::max(worst, std::fabs(y[std::size_t(c)][i] - sum[c]));
                    level = std::max(level, std::fabs(sum[c]));
                }
            }
            EXPECT_LT(worst, 1e-5 * std::max(level, 1.0));
            // At a link amount of 0.2 the mid gain therefore has to stay at unity throughout, and
            // at 0.75 and 1 it has to move.
            EXPECT_EQ(midSideWork, amount > 0.5f); // beyond half link the mid gain carries the compression
        }
}

TEST(TTMCompressor, ProcessingAllocatesNothing)
{
    testsupport::MxcsrGuard guard;
    for (int bs : {1, 7, 256}) {
        Rig rig(48000.0f);
        rig.ttm.lookahead = 10.0f;
        rig.ttm.hold = 50.0f;
        const std::size_t n = 48000;
        rig.feed(steppedProgramme(n, 4000, 6));
        // The list of outputs is built before the counter starts, as are the rig and the
        // programme, so their allocations do not count.
        const std::vector<wave::Producer*> outs = {rig.ttm.output(0), rig.ttm.output(1), rig.ttm.output(2)};
        std::size_t pos = 0;
        // The first 2048 samples are rendered uncounted, which leaves room for allocations made
        // once at the start.
        for (; pos < 2048; pos += std::size_t(bs))
            rig.runner.frame(outs, pos, bs);
        testsupport::AllocationCounter counter;
        for (; pos + std::size_t(bs) <= n / 2; pos += std::size_t(bs)) {
            // True for the first block that starts in each stretch of 4096 samples, whatever the
            // block size. The threshold then flips between -40 and -20, so parameter changes while
            // running are part of what must not allocate.
            if (pos % 4096 < std::size_t(bs))
                rig.ttm.threshold = rig.ttm.threshold.get() > -30.0f ? -40.0f : -20.0f; // settings on the way
            rig.runner.frame(outs, pos, bs);
        }
        EXPECT_EQ(counter.count(), 0u) << bs;
    }
}

TEST(TTMCompressor, BrokenInputDoesNotStick)
{
    testsupport::MxcsrGuard guard;
    Rig rig(48000.0f);
    std::vector<float> x = testsupport::noise(24000, 0.5f, 13);
    // The two bad samples sit early in the run, and only the very last sample has to be finite.
    // The outputs may be disturbed for a while, but no smoother, filter or average may keep the
    // NaN for good.
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[101] = std::numeric_limits<float>::infinity();
    rig.feed(x);
    const auto y = rig.runner.run({rig.ttm.output(0), rig.ttm.output(1)}, x.size(), 256);
    for (int o = 0; o < 2; ++o)
        EXPECT_TRUE(std::isfinite(y[o].back())) << o;
}

// Two outputs with the same bits, sample for sample.
void expectSameBits(const std::vector<float>& x, const std::vector<float>& y)
{
    // Stops at the first sample that differs and names its index and both values. As the assertion
    // ends this helper alone, the callers wrap it so that their test ends too.
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::uint32_t a = 0, b = 0;
        std::memcpy(&a, &x[i], sizeof a);
        std::memcpy(&b, &y[i], sizeof b);
        ASSERT_EQ(a, b) << "sample " << i << ": " << x[i] << " vs " << y[i];
    }
}

// Three bands' gains in dB: noise about -20 dB, 40 dB wide.
std::array<std::vector<float>, 3> bandGainsDb(std::size_t n, std::uint32_t seed)
{
    // The seed moves on by one from band to band, so the three gains are independent and the
    // smallest one changes bands from sample to sample.
    std::array<std::vector<float>, 3> d;
    for (std::size_t k = 0; k < 3; ++k) {
        d[k] = testsupport::noise(n, 40.0f, seed + std::uint32_t(k));
        for (float& v : d[k])
            v -= 20.0f;
    }
    return d;
}

// The smallest-gain node against the blocks it stands for (a Max mixer of
// the band gains at -1, a volume of -1 and a dB converter), bit for bit: ties,
// zeros of both signs, infinities, NaN, held stretches and a constant input,
// in blocks of every size.
TEST(TTMCompressor, SmallestGainHasTheBitsOfTheMixerVolumeAndConverter)
{
    // The long way round uses that the smallest of three values is the negated largest of their
    // negatives: -3, -12 and 2 become 3, 12 and -2, the maximum is 12, and the volume of -1 turns
    // it back into -12.
    testsupport::MxcsrGuard guard;
    const std::size_t n = 1200;
    auto d = bandGainsDb(n, 11u);
    for (std::size_t i = 0; i < n; i += 9)
        d[1][i] = d[0][i]; // ties
    for (std::size_t i = 700; i < 950; ++i)
        for (int k = 0; k < 3; ++k)
            d[k][i] = -6.0f - float(k); // held
    const float specials[][3] = {{0.0f, -0.0f, 1.0f},        {-0.0f, 0.0f, 2.0f},         {NAN, 1.0f, 2.0f},
                                 {1.0f, -NAN, 2.0f},         {1.0f, 2.0f, NAN},           {INFINITY, 1.0f, 2.0f},
                                 {-INFINITY, 1.0f, 2.0f},    {1e-40f, -1e-40f, 0.0f},     {-1000.0f, 5.0f, 6.0f},
                                 {800.0f, 900.0f, 1000.0f}};
    // The special rows are written last and land at samples 3, 44 and so on up to 372, clear of
    // the held stretch from 700. They overwrite a tie where they meet one.
    for (std::size_t s = 0; s < std::size(specials); ++s)
        for (int k = 0; k < 3; ++k)
            d[k][3 + 41 * s] = specials[s][k];
    for (bool constantLast : {false, true})
        for (int block : {1, 7, 37, 64, 256}) {
            SCOPED_TRACE(testing::Message() << "block " << block << (constantLast ? ", constant input" : ""));
            BlockRunner r(48000.0f);
            wave::Producer* in[3] = {r.input(d[0]), r.input(d[1]), r.input(d[2])};
            testsupport::ConstantSource held(&r.env, -3.5f);
            // Replaces the third band as a whole, so in this variant its special and held values
            // do not take part.
            if (constantLast)
                in[2] = &held;
            TTMCompressor_SmallestGain smallest(&r.env);
            Mixer mixer(&r.env, 3);
            mixer.operation = Mixer::Max;
            for (int k = 0; k < 3; ++k) {
                smallest.setInput(k, in[k]);
                mixer.input(k)->setSource(in[k]);
                // The allowed range is widened before the value is set, so that -1 lies inside it.
                mixer.input(k)->gain.setSmoothedValueRange(-1.0f, 0.0f);
                mixer.input(k)->gain.setValue(-1.0f, -1.0f);
            }
            VolumeFilter negate(&r.env);
            negate.gain.setSmoothedValueRange(-1.0f, 1.0f);
            negate.gain.setValue(-1.0f, -1.0f);
            negate.setInput(&mixer);
            DBConverter converter(&r.env);
            converter.conversion = DBConverter::decibelsToLinear;
            converter.setInput(&negate);
            const auto y = r.run({&smallest, &converter}, n, block);
            ASSERT_NO_FATAL_FAILURE(expectSameBits(y[0], y[1]));
        }
}

// Taking each sample's linear gain from the bands' converters (run first in
// every frame) gives the bits of the plain pass: ties, zeros of both signs,
// infinities, quiet and signalling NaN, held stretches and a constant input,
// in blocks of every size.
TEST(TTMCompressor, SmallestGainFromTheConvertersHasThePlainBits)
{
    testsupport::MxcsrGuard guard;
    const std::size_t n = 1200;
    auto d = bandGainsDb(n, 21u);
    for (std::size_t i = 0; i < n; i += 7)
        d[2][i] = d[1][i]; // ties
    for (std::size_t i = 600; i < 900; ++i)
        for (int k = 0; k < 3; ++k)
            d[k][i] = -9.0f + float(k); // held
    // Built from its bit pattern: all exponent bits set, the quiet bit clear and the rest not
    // zero. Copying the bytes avoids arithmetic, which would turn it into a quiet NaN.
    float signalling = 0.0f;
    const std::uint32_t signallingBits = 0x7fa00000u;
    std::memcpy(&signalling, &signallingBits, sizeof signalling);
    const float specials[][3] = {{0.0f, -0.0f, 1.0f},     {-0.0f, 0.0f, -0.0f},     {NAN, 1.0f, 2.0f},
                                 {1.0f, -NAN, 2.0f},      {1.0f, 2.0f, NAN},        {INFINITY, 1.0f, 2.0f},
                                 {-INFINITY, 1.0f, 2.0f}, {1e-40f, -1e-40f, 0.0f},  {signalling, 1.0f, 2.0f},
                                 {1.0f, 2.0f, signalling}, {-1000.0f, 5.0f, 6.0f},  {800.0f, 900.0f, 1000.0f}};
    for (std::size_t s = 0; s < std::size(specials); ++s)
        for (int k = 0; k < 3; ++k)
            d[k][5 + 37 * s] = specials[s][k];
    for (bool constantLast : {false, true})
        for (int block : {1, 7, 31, 32, 37, 64, 256}) {
            SCOPED_TRACE(testing::Message() << "block " << block << (constantLast ? ", constant input" : ""));
            BlockRunner r(48000.0f);
            wave::Producer* in[3] = {r.input(d[0]), r.input(d[1]), r.input(d[2])};
            testsupport::ConstantSource held(&r.env, -3.5f);
            if (constantLast)
                in[2] = &held;
            // Both nodes read the same inputs. One may take finished values from the converters,
            // the other is told to work each sample out itself.
            TTMCompressor_SmallestGain taking(&r.env), plain(&r.env);
            std::vector<std::unique_ptr<DBConverter>> converters;
            for (int k = 0; k < 3; ++k) {
                converters.push_back(std::make_unique<DBConverter>(&r.env));
                converters.back()->conversion = DBConverter::decibelsToLinear;
                converters.back()->setInput(in[k]);
                taking.setInput(k, in[k]);
                taking.setConverted(k, converters.back().get());
                plain.setInput(k, in[k]);
            }
            plain.setTakingConverted(false);
            // The order of this list matters: the converters stand before the node that takes from
            // them, so their blocks for the frame exist when it runs. Its result is output 3, the
            // plain one output 4.
            const auto y = r.run({converters[0].get(), converters[1].get(), converters[2].get(), &taking, &plain}, n,
                                 block);
            ASSERT_NO_FATAL_FAILURE(expectSameBits(y[3], y[4]));
            EXPECT_EQ(plain.convertedTakes(), 0);
            // With a constant input or with blocks under 32 samples nothing is taken, so the sizes
            // 31 and 32 lie on either side of the limit.
            if (constantLast || block < 32) {
                EXPECT_EQ(taking.convertedTakes(), 0);
            } else if (vectorAvx2Available()) {
                // Checked just where AVX2 is available. On other machines the bits are still
                // compared, but the number of takes is left open.
                EXPECT_GT(taking.convertedTakes(), 0);
            }
        }
}

} // namespace
