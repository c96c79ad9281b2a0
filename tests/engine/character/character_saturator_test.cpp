// The character stage: drive and return gains, the wet/dry blend, the 20 ms
// crossfade between types, level return of every type, pairing of a stereo
// pair, several rates and block sizes, no allocation and no sticking NaN.
#include "engine/character/character_saturator.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/character_signals.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using testsupport::BlockRunner;
using testsupport::rms;
using testsupport::sine;

// Level of a against b in decibels, 0 when they are equal. b must not be zero, so the reference
// stretch has to contain signal.
double dbRatio(double a, double b)
{
    return 20 * std::log10(a / b);
}

// A stage fed from a runner, drift held still and seeded.
struct Rig
{
    // Seeds, stops the drift and picks the type before connecting the input. It does not reset the
    // producers, so a test that changes drive or amount afterwards and wants the new value from
    // sample 0 has to call resetProducers itself.
    Rig(float rate, std::vector<float> samples, CharacterMode type, int blockMax = 256)
        : runner(rate, blockMax), stage(&runner.env, -1)
    {
        stage.seedRandom(77);
        stage.randomDrift = false;
        stage.character = type;
        in = runner.input(std::move(samples));
        stage.setInput(in);
    }

    // Must stay declared before stage: the stage is built on runner.env, and members are destroyed
    // in reverse order, so the environment outlives the stage using it.
    BlockRunner runner;
    CharacterSaturator stage;
    wave::Input* in;
};

// Values outside the modes are pulled to the nearest end, 9 to Bright and -2 to Off, and the
// router must follow to the matching route. Without the limit a bad mode would select a route that
// does not exist.
TEST(CharacterSaturator, ModeNamesAndClamping)
{
    EXPECT_STREQ(characterModeName(characterOff), "Off");
    EXPECT_STREQ(characterModeName(characterTube), "Tube");
    EXPECT_STREQ(characterModeName(characterDiode), "Diode");
    EXPECT_STREQ(characterModeName(characterBright), "Bright");

    testsupport::MxcsrGuard guard;
    wave::Environment env(256, false);
    CharacterSaturator s(&env, -1);
    s.character = static_cast<CharacterMode>(9);
    EXPECT_EQ(s.character.get(), characterBright);
    EXPECT_EQ(s.typeRouter().selectedRoute.get(), 3);
    s.character = static_cast<CharacterMode>(-2);
    EXPECT_EQ(s.character.get(), characterOff);
    s.drive = 40.0f;
    EXPECT_FLOAT_EQ(s.drive.get(), 24.0f);
    s.amount = 1.5f; // Mix above 100 % saturates at fully wet
    EXPECT_FLOAT_EQ(s.amount.get(), 1.0f);
    EXPECT_FLOAT_EQ(s.wetDry().mix.parameter().target(), 1.0f);
}

// The drive stage runs at 10^((drive + 12) / 20) and every return at its inverse.
TEST(CharacterSaturator, DriveAndReturnGains)
{
    testsupport::MxcsrGuard guard;
    struct Case
    {
        float drive;
        double intoTypeDb;
    };
    // Every case adds the fixed 12 dB: a drive of 6.5 dB gives 18.5 dB into the type, a factor of
    // 8.41, and a return gain of 0.119.
    for (const Case c : {Case{0.0f, 12.0}, Case{24.0f, 36.0}, Case{-24.0f, -12.0}, Case{6.5f, 18.5}}) {
        for (const float rate : {44100.0f, 96000.0f}) {
            SCOPED_TRACE(std::to_string(c.drive) + " dB at " + std::to_string(rate));
            const std::size_t n = std::size_t(rate * 0.05f);
            Rig rig(rate, sine(n, 440, rate, 0.1), characterTube);
            rig.stage.drive = c.drive;
            rig.runner.env.resetProducers(wave::resetAll); // the drive jumps instead of ramping
            // The gain is measured against the noise stage's output, which is what the drive stage
            // receives. Comparing with the raw input would count the added noise as an error.
            const auto ys = rig.runner.run({&rig.stage.noise(), &rig.stage.driveStageFilter(), &rig.stage.returnGain()},
                                           n, 256);
            const double g = std::pow(10.0, c.intoTypeDb / 20);
            for (std::size_t i = 0; i < n; i += 37) {
                // Tolerances scale with the gain, since 36 dB multiplies rounding errors by 63 as
                // well.
                EXPECT_NEAR(ys[1][i], ys[0][i] * g, 1e-5 * g);
                EXPECT_NEAR(ys[2][i], 1 / g, 1e-6 / g);
            }
        }
    }
}

// A drive change ramps; the return follows the same ramp, so the two gains
// cancel in every sample.
TEST(CharacterSaturator, DriveChangeRampsAndReturnStaysInverse)
{
    testsupport::MxcsrGuard guard;
    for (const int block : {1, 7, 256}) {
        SCOPED_TRACE(block);
        const std::size_t n = 24000;
        Rig rig(48000, sine(n, 440, 48000, 0.1), characterDiode);
        const auto ys = rig.runner.run({&rig.stage, &rig.stage.driveGain(), &rig.stage.returnGain()}, n, block,
                                       [&](std::size_t pos) {
                                           // Fires once, at the first block starting at or after
                                           // sample 2400: 2400 with block 1, 2401 with block 7 and
                                           // 2560 with block 256. The test for a drive of 0 keeps
                                           // later blocks from setting it again.
                                           if (pos >= 2400 && rig.stage.drive.get() == 0.0f)
                                               rig.stage.drive = 24.0f;
                                       });
        double largestStep = 0;
        for (std::size_t i = 1; i < n; ++i) {
            // Checked at every sample because a return that lags or steps per block would be heard
            // as a level bump during the ramp, even with both end values right.
            ASSERT_NEAR(double(ys[1][i]) * ys[2][i], 1.0, 1e-6) << i;
            largestStep = std::max(largestStep, double(ys[1][i]) - ys[1][i - 1]);
            // The ramp must never fall. This also covers largestStep, which records upward steps
            // only.
            ASSERT_GE(ys[1][i], ys[1][i - 1]) << i;
        }
        EXPECT_NEAR(ys[1][0], std::pow(10.0, 12.0 / 20), 1e-5);
        EXPECT_NEAR(ys[1][n - 1], std::pow(10.0, 36.0 / 20), 1e-4);
        // At least 20 ms for the whole change.
        EXPECT_LE(largestStep, (std::pow(10.0, 36.0 / 20) - std::pow(10.0, 12.0 / 20)) / (0.02 * 48000) * 1.01);
    }
}

// Small signals come back at their own level through every type.
TEST(CharacterSaturator, TypesReturnToInputLevel)
{
    testsupport::MxcsrGuard guard;
    for (const float rate : {44100.0f, 96000.0f}) {
        for (const CharacterMode type : {characterTube, characterDiode, characterBright}) {
            for (const float drive : {0.0f, 24.0f}) {
                SCOPED_TRACE(std::string(characterModeName(type)) + " drive " + std::to_string(drive) + " at " +
                             std::to_string(rate));
                const std::size_t n = std::size_t(rate * 0.5f);
                // The higher drive gets a smaller sine so that both cases stay in the nearly
                // linear range: 0.01 * 3.98 is about 0.04 and 0.0003 * 63.1 about 0.019 at the
                // type's input.
                const auto x = sine(n, 1000, rate, drive > 0 ? 0.0003 : 0.01);
                Rig rig(rate, x, type);
                rig.stage.drive = drive;
                rig.runner.env.resetProducers(wave::resetAll);
                const auto y = rig.runner.run(rig.stage, n, 256);
                EXPECT_NEAR(dbRatio(rms(y, n / 2), rms(x, n / 2)), 0.0, 0.5);
            }
        }
    }
}

// Driven hard, each type bends the signal, and each in its own way.
TEST(CharacterSaturator, HotDriveShapesEachTypeDifferently)
{
    testsupport::MxcsrGuard guard;
    const std::size_t n = 24000;
    // With 36 dB of gain in total the peak of 0.5 arrives at the type as about 31.5, far into its
    // curve.
    const auto x = sine(n, 1000, 48000, 0.5);
    std::vector<std::vector<float>> ys;
    for (const CharacterMode type : {characterTube, characterDiode, characterBright}) {
        Rig rig(48000, x, type);
        rig.stage.drive = 24.0f;
        rig.runner.env.resetProducers(wave::resetAll);
        ys.push_back(rig.runner.run(rig.stage, n, 256));
        std::vector<float> residual(n);
        for (std::size_t i = 0; i < n; ++i)
            residual[i] = ys.back()[i] - x[i];
        // The return undoes the gain, so whatever is left after subtracting the input was added by
        // the type. Less than 5 % would mean that it hardly shapes the signal.
        EXPECT_GT(rms(residual, n / 2) / rms(x, n / 2), 0.05) << characterModeName(type);
    }
    // Compares each pair once, tube with diode, tube with bright and diode with bright, so that
    // two modes cannot share one curve by mistake.
    for (std::size_t a = 0; a < ys.size(); ++a)
        for (std::size_t b = a + 1; b < ys.size(); ++b) {
            std::vector<float> d(n);
            for (std::size_t i = 0; i < n; ++i)
                d[i] = ys[a][i] - ys[b][i];
            EXPECT_GT(rms(d, n / 2) / rms(x, n / 2), 0.02) << a << " vs " << b;
        }
}

// Equality is exact, bit for bit. The dry path must therefore bypass the gains and the noise stage
// too, as even noise at -110 dB would change these samples.
TEST(CharacterSaturator, MixZeroAndOffPassTheInput)
{
    testsupport::MxcsrGuard guard;
    const std::size_t n = 9000;
    const auto x = testsupport::noise(n, 0.9f);
    for (const int block : {1, 7, 256}) {
        {
            Rig rig(48000, x, characterDiode);
            rig.stage.amount = 0.0f;
            // Without the reset the mix could still be moving towards 0, and the first samples
            // would carry some of the diode.
            rig.runner.env.resetProducers(wave::resetAll);
            const auto y = rig.runner.run(rig.stage, n, block);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(y[i], x[i]) << i;
        }
        {
            Rig rig(48000, x, characterOff);
            const auto y = rig.runner.run(rig.stage, n, block);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(y[i], x[i]) << i;
        }
    }
}

// Mix a blends (1 - a) dry + a wet, the wet being the type's return.
TEST(CharacterSaturator, PartialMixIsLinearBlend)
{
    testsupport::MxcsrGuard guard;
    const std::size_t n = 4800;
    const auto x = sine(n, 200, 48000, 0.8);
    Rig rig(48000, x, characterBright);
    rig.stage.amount = 0.3f;
    rig.stage.drive = 12.0f;
    // Puts the mix and the drive on their targets at once, so the weights 0.7 and 0.3 hold from
    // the first sample. A dry value of 0.8 with a wet value of 0.5 gives 0.56 + 0.15 = 0.71.
    rig.runner.env.resetProducers(wave::resetAll);
    const auto ys = rig.runner.run({&rig.stage, &rig.stage.typeRouter()}, n, 64);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_NEAR(ys[0][i], 0.7 * x[i] + 0.3 * ys[1][i], 1e-6) << i;
}

// A change of type fades the old return out and the new one in, linearly over 20 ms.
TEST(CharacterSaturator, SwitchingTypeCrossfadesLinearlyIn20ms)
{
    testsupport::MxcsrGuard guard;
    for (const float rate : {44100.0f, 96000.0f}) {
        for (const int block : {1, 7, 256}) {
            SCOPED_TRACE(std::to_string(rate) + " block " + std::to_string(block));
            const std::size_t n = std::size_t(rate * 0.1f);
            // Rounded down to a block start, since the type can change only between blocks. At
            // 44.1 kHz the wanted sample 1323 stays 1323 for blocks 1 and 7 and becomes 1280 for
            // 256.
            const std::size_t at = std::size_t(rate * 0.03f) / std::size_t(block) * std::size_t(block);
            Rig rig(rate, sine(n, 300, rate, 0.7), characterTube);
            rig.stage.drive = 18.0f;
            rig.runner.env.resetProducers(wave::resetAll);
            const std::vector<wave::Producer*> outs{&rig.stage, &rig.stage.tube(), &rig.stage.diode(),
                                                    &rig.stage.returnGain()};
            // Both types run all the time so that their outputs can be compared.
            const auto ys = rig.runner.run(outs, n, block, [&](std::size_t pos) {
                if (pos == at)
                    rig.stage.character = characterDiode;
            });
            // 20 ms in samples: 882 at 44.1 kHz and 1920 at 96 kHz.
            const std::size_t fade = std::size_t(std::lround(rate * 0.02));
            double previous = 0;
            int checked = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const double g = ys[3][i];
                // The types' own outputs are still at the driven level, so each is multiplied by
                // the return gain to get what the router blends. The amount is left at its initial
                // value, fully wet, so no dry part enters the sum.
                const double a = ys[1][i] * g;
                const double b = ys[2][i] * g;
                // The sample at the switch still has weight 0, and at 44.1 kHz the weight is 0.5
                // after 441 samples. The check on i < at must come first: both are unsigned, and i
                // - at would wrap round before the switch.
                const double expectedWeight =
                    i < at ? 0.0 : std::min(1.0, double(i - at) / double(fade));
                ASSERT_NEAR(ys[0][i], (1 - expectedWeight) * a + expectedWeight * b, 2e-5) << i;
                // The weight is recovered by dividing by b - a, which magnifies errors where the
                // two types nearly agree. With a difference above 0.05 an error of 2e-5 becomes at
                // most 4e-4, which fits the slack of 1e-3 below.
                if (i >= at && i < at + fade && std::fabs(b - a) > 0.05) {
                    const double w = (ys[0][i] - a) / (b - a);
                    EXPECT_GE(w, previous - 1e-3);
                    previous = w;
                    ++checked;
                }
            }
            // Makes sure the check on the weight really ran, since the condition above could
            // otherwise skip every sample unnoticed.
            EXPECT_GT(checked, 10);
        }
    }
}

// Results do not depend on the block size.
TEST(CharacterSaturator, BlockSizeDoesNotChangeTheResult)
{
    testsupport::MxcsrGuard guard;
    for (const CharacterMode type : {characterTube, characterDiode, characterBright}) {
        SCOPED_TRACE(characterModeName(type));
        const std::size_t n = 12000;
        const auto x = sine(n, 90, 44100, 0.9);
        std::vector<std::vector<float>> results;
        // The run with 256 is the reference for the other two. A state that advanced per block
        // instead of per sample would drift apart here.
        for (const int block : {256, 1, 7}) {
            Rig rig(44100, x, type);
            rig.stage.drive = 10.0f;
            rig.runner.env.resetProducers(wave::resetAll);
            results.push_back(rig.runner.run(rig.stage, n, block));
        }
        EXPECT_LT(testsupport::maxAbsDifference(results[0], results[1]), 1e-4);
        EXPECT_LT(testsupport::maxAbsDifference(results[0], results[2]), 1e-4);
    }
}

// Changes every setting while audio runs, because crossfades and ramps take other paths than
// steady playing. The loop makes 270 calls, so the last change at k = 80 is well inside it.
TEST(CharacterSaturator, ProcessingAllocatesNothing)
{
    testsupport::MxcsrGuard guard;
    const std::size_t n = 48000;
    Rig rig(48000, testsupport::noise(n, 0.5f), characterTube);
    rig.stage.randomDrift = true;
    const std::vector<wave::Producer*> outs{&rig.stage};
    // One block is processed before the counter exists, so work done once at the first call is not
    // counted. The list of outputs is built beforehand for the same reason.
    rig.runner.frame(outs, 0, 256);
    testsupport::AllocationCounter counter;
    std::size_t pos = 256;
    for (int k = 0; pos + 256 <= n; ++k) {
        if (k == 10)
            rig.stage.character = characterDiode;
        if (k == 30)
            rig.stage.character = characterBright;
        if (k == 50)
            rig.stage.drive = 20.0f;
        if (k == 60)
            rig.stage.amount = 0.5f;
        if (k == 70)
            rig.stage.randomDrift = false;
        if (k == 80)
            rig.stage.character = characterTube;
        // Every third call is only 17 samples long, so a buffer sized to the current block would
        // be caught when the length grows again.
        const int count = k % 3 == 1 ? 17 : 256;
        rig.runner.frame(outs, pos, count);
        pos += std::size_t(count);
    }
    EXPECT_EQ(counter.count(), 0u);
}

// A burst of NaN (and infinity) gives way to finite output again.
TEST(CharacterSaturator, NonFiniteInputDoesNotStick)
{
    testsupport::MxcsrGuard guard;
    for (const CharacterMode type : {characterTube, characterDiode, characterBright}) {
        SCOPED_TRACE(characterModeName(type));
        const std::size_t n = 48000;
        auto x = sine(n, 100, 48000, 0.5);
        // Odd samples are NaN and even ones infinite, for 100 samples. Either would stay in a
        // recursive filter or envelope for good if its state were not cleaned.
        for (std::size_t i = 4800; i < 4900; ++i)
            x[i] = (i % 2) != 0 ? NAN : INFINITY;
        Rig rig(48000, x, type);
        rig.stage.randomDrift = true;
        const auto y = rig.runner.run(rig.stage, n, 64);
        // Leaves about 0.4 s after the burst for the state to recover.
        for (std::size_t i = 24000; i < n; ++i)
            ASSERT_TRUE(std::isfinite(y[i])) << i;
        // Finite output could also be silence. The undisturbed sine has an RMS of about 0.35, so
        // this asks for real signal to have come back.
        EXPECT_GT(rms(y, 24000), 0.1);
    }
}

// A linked pair gives what two separate stages give; unlinking leaves both usable.
TEST(CharacterSaturator, LinkedPairMatchesSeparateStagesAndUnlinks)
{
    testsupport::MxcsrGuard guard;
    const std::size_t n = 9600;
    const auto left = sine(n, 120, 48000, 0.9);
    const auto right = sine(n, 750, 48000, 0.3);
    for (const CharacterMode type : {characterTube, characterDiode, characterBright}) {
        SCOPED_TRACE(characterModeName(type));
        BlockRunner runner(48000);
        CharacterSaturator first(&runner.env, 0);
        CharacterSaturator second(&runner.env, 1);
        for (CharacterSaturator* s : {&first, &second}) {
            s->seedRandom(5);
            s->randomDrift = false;
            s->character = type;
            s->drive = 12.0f;
        }
        first.setInput(runner.input(left));
        second.setInput(runner.input(right));
        // Called on one side only; the checks below demand that both sides, and the blocks nested
        // inside them, point at each other.
        second.link(&first);
        EXPECT_EQ(second.partner(), &first);
        EXPECT_EQ(second.tube().partner(), &first.tube());
        EXPECT_EQ(first.tube().partner(), &second.tube());
        EXPECT_EQ(first.diode().partner(), &second.diode());
        EXPECT_EQ(second.bright().partner(), &first.bright());
        EXPECT_EQ(first.noise().partner(), &second.noise());
        EXPECT_EQ(first.noise().envelope().partner, &second.noise().envelope());
        EXPECT_EQ(first.tube().preEmphasis().partner(), &second.tube().preEmphasis());
        // The link mode depends on the filter: the emphasis and tilt filters report 2 and the
        // tube's top shelf reports 1. After unlinking it has to return to 0.
        EXPECT_EQ(first.tube().preEmphasis().state().linkMode(), 2);
        EXPECT_EQ(first.tube().topShelf().state().linkMode(), 1);
        EXPECT_EQ(first.diode().inputEmphasis().state().linkMode(), 2);
        EXPECT_EQ(first.bright().outputTilt().state().linkMode(), 2);
        runner.env.resetProducers(wave::resetAll);
        // The second stage is asked for first, so linked[0] is the right channel and linked[1] the
        // left. The pair has to work whichever side is pulled first.
        const auto linked = runner.run({&second, &first}, n, 64);

        std::vector<std::vector<float>> alone;
        for (const auto* x : {&left, &right}) {
            Rig rig(48000, *x, type);
            // Replaces the seed 77 given by Rig with the pair's seed, so that both runs draw the
            // same noise and can be compared to 1e-5.
            rig.stage.seedRandom(5);
            rig.stage.drive = 12.0f;
            rig.runner.env.resetProducers(wave::resetAll);
            alone.push_back(rig.runner.run(rig.stage, n, 64));
        }
        EXPECT_LT(testsupport::maxAbsDifference(linked[1], alone[0]), 1e-5);
        EXPECT_LT(testsupport::maxAbsDifference(linked[0], alone[1]), 1e-5);

        // Unlinking through one side must clear the other as well. A pointer left behind would let
        // the first stage go on writing into its former partner.
        second.link(nullptr);
        EXPECT_EQ(second.partner(), nullptr);
        for (CharacterSaturator* s : {&first, &second}) {
            EXPECT_EQ(s->tube().partner(), nullptr);
            EXPECT_EQ(s->diode().partner(), nullptr);
            EXPECT_EQ(s->bright().partner(), nullptr);
            EXPECT_EQ(s->noise().partner(), nullptr);
            EXPECT_EQ(s->noise().envelope().partner, nullptr);
            EXPECT_EQ(s->tube().fastEnvelope().partner, nullptr);
            EXPECT_EQ(s->tube().preEmphasis().partner(), nullptr);
            EXPECT_EQ(s->tube().preEmphasis().state().linkMode(), 0);
            EXPECT_EQ(s->diode().outputEmphasis().partner(), nullptr);
            EXPECT_EQ(s->bright().inputTilt().partner(), nullptr);
        }
        // Runs straight on without a reset and in the opposite order, so each side has to work
        // alone from the state the pair left behind.
        const auto after = runner.run({&first, &second}, n, 64);
        EXPECT_GT(rms(after[0], n / 2), 0.1);
        EXPECT_GT(rms(after[1], n / 2), 0.05);
    }
}

// Deleting one stage of a pair leaves the other without dangling links.
TEST(CharacterSaturator, DestroyingOneSideOfAPair)
{
    testsupport::MxcsrGuard guard;
    BlockRunner runner(48000);
    CharacterSaturator first(&runner.env, 0);
    first.character = characterTube;
    first.setInput(runner.input(sine(4800, 100, 48000, 0.5)));
    {
        // The inner scope ends the second stage's life while the first and the runner live on. Its
        // destructor has to clear the links held by the first, nested blocks included.
        CharacterSaturator second(&runner.env, 1);
        second.link(&first);
        EXPECT_EQ(first.tube().partner(), &second.tube());
    }
    EXPECT_EQ(first.tube().partner(), nullptr);
    EXPECT_EQ(first.noise().partner(), nullptr);
    EXPECT_EQ(first.tube().fastEnvelope().partner, nullptr);
    // Running afterwards matters more than the null checks: a link missed in some nested block
    // would be followed here, into a destroyed object.
    const auto y = runner.run(first, 4800, 256);
    EXPECT_GT(rms(y, 2400), 0.1);
}

} // namespace
