// How the product's parameters reach the channel graphs: auto gain and the
// style corrections, the stereo pair's wet level/pan and link amounts, the
// pulse triggers, audition routing, hold, meter scale, mix, the side-chain EQ
// bands, the detector weights and the latency the host reads.
#include "core/channel_layout.h"
#include "engine/auto_gain.h"
#include "engine/quellix_channel.h"
#include "engine/quellix_processor.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"
#include "engine/quellix_test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Channel = QuellixProcessor::QuellixChannel;
using testsupport::Host;

class QuellixParameterMappingTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture object for each test, so the guard is constructed before the test
    // body runs and destroyed after it. Each test starts with its own guard, whatever the test
    // before it did.
    testsupport::MxcsrGuard guard;
};

// Decibels to linear amplitude, 20 dB per factor of ten: 0 dB gives 1, -20 dB gives 0.1 and 6 dB
// about 1.995.
float gainOf(float db) { return std::pow(10.0f, db / 20.0f); }

// Reads where the parameter is heading, not where a ramp currently stands, so the checks need no
// audio to be rendered first.
float target(const FloatParameterBus& bus) { return bus.parameter().target(); }

// The style parameter stores a position in its list of choices, not the enum number, so the style
// has to go through indexOfValue first.
void selectStyle(Host& host, CompressorStyle style)
{
    host.set(host.p.styleParam, float(host.p.styleParam.indexOfValue(style)));
}

// Takes a value in the parameter's plain unit, such as dB for the threshold, and converts it to
// the stored scale that host.set expects. Calls that use host.set directly pass the stored value
// itself; mixing the two up sets a wrong amount wherever the scales differ.
void setPlain(Host& host, AbstractPluginParameter& parameter, float plain)
{
    host.set(parameter, parameter.plainToValue(plain));
}

// --- Auto gain -------------------------------------------------------------------------

TEST_F(QuellixParameterMappingTest, AutoGainOffLeavesEveryMakeUpAtUnity)
{
    // Three layouts because the make-up gain sits in different places: mono and surround keep one
    // makeUpVolume per channel, while the stereo pair shares the four gains of makeUpMidSide on
    // channel 0.
    for (std::int32_t layout : {chl::layoutMono, chl::layoutStereo, chl::layout51}) {
        SCOPED_TRACE(layout);
        QuellixProcessor p(layout);
        Host host(p);
        setPlain(host, p.thresholdParam, -30.0f);
        selectStyle(host, styleUpward); // corrections away from 1 first
        selectStyle(host, styleClean);
        // Switching auto gain off comes last, so it has to undo whatever the threshold and style
        // changes left in the gains.
        host.set(p.autoGainParam, 0.0f);
        for (int i = 0; i < p.channelCount(); ++i) {
            Channel& c = *p.channel(i);
            // Compared exactly, not with a tolerance: off has to mean a gain of precisely 1, with
            // no rounding left over from a dB conversion.
            EXPECT_EQ(target(c.gainDisplayVolume->gain), 1.0f);
            if (layout != chl::layoutStereo)
                EXPECT_EQ(target(c.makeUpVolume->gain), 1.0f);
        }
        if (layout == chl::layoutStereo)
            for (int g = 0; g < 4; ++g)
                EXPECT_EQ(target(p.channel(0)->makeUpMidSide->gain(g)), 1.0f) << g;
    }
}

// autoGainParam is not set here, so the test depends on a new processor starting with auto gain
// on.
TEST_F(QuellixParameterMappingTest, AutoGainOnReachesEveryChannelOfMonoAndSurround)
{
    for (std::int32_t layout : {chl::layoutMono, chl::layout51}) {
        SCOPED_TRACE(layout);
        QuellixProcessor p(layout);
        Host host(p);
        selectStyle(host, styleClassic);
        setPlain(host, p.thresholdParam, -30.0f);
        // The expected gain is worked out from the processor's own current settings, so changed
        // defaults do not break the test. The ratio is converted to its plain value, while knee,
        // range, mix and attack are passed as stored. The estimate comes back in dB and gainOf
        // makes it linear.
        const float d = gainOf(estimateAutoGain(-30.0f, p.ratioParam.valueToPlain(p.ratioParam.value()),
            p.kneeParam.value(), p.rangeParam.value(), p.mixParam.value(), p.attackParam.value(), styleClassic,
            QuellixProcessor::v1Styles()));
        // Without a gain clearly above 1 the comparisons below would also pass if no make-up were
        // applied at all.
        ASSERT_GT(d, 1.01f);
        for (int i = 0; i < p.channelCount(); ++i)
            EXPECT_NEAR(target(p.channel(i)->makeUpVolume->gain), d, d * 1e-5f) << i;
    }
}

// Stereo make-up: below 50 % link on left and right, from 50 % on mid and side.
TEST_F(QuellixParameterMappingTest, StereoLinkMovesMakeUpBetweenLeftRightAndMidSide)
{
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    selectStyle(host, styleClassic);
    setPlain(host, p.thresholdParam, -30.0f);
    const float d = gainOf(estimateAutoGain(-30.0f, p.ratioParam.valueToPlain(p.ratioParam.value()),
        p.kneeParam.value(), p.rangeParam.value(), p.mixParam.value(), p.attackParam.value(), styleClassic,
        QuellixProcessor::v1Styles()));
    ASSERT_GT(d, 1.01f);
    // The pair's make-up lives on channel 0. Its gains are ordered mid, side, left, right, the
    // same order as the expected columns of the table.
    MultiVolumeFilter& m = *p.channel(0)->makeUpMidSide;

    struct Row
    {
        float link;
        MidSideStereoLinker::StereoLinkMode mode;
        TriggerInput input;
        float mid, side, left, right;
    };
    // With no style correction the unprocessed component gets (d - 1) u + 1, u = 2 - 2 a.
    const float e75 = (d - 1.0f) * 0.5f + 1.0f;
    // Traced for a link of a: at 0.5, u is 1 and the unprocessed component still gets the full d;
    // at 0.75, u is 0.5 and it gets e75, halfway between 1 and d; at 1, u is 0 and it stays at 1.
    // Below 0.5 the mode makes no difference, as the first two rows show with different modes.
    const Row rows[] = {
        {0.0f, MidSideStereoLinker::linkModeMid, triggerInternal, 1.0f, 1.0f, d, d},
        {0.3f, MidSideStereoLinker::linkModeSide, triggerInternal, 1.0f, 1.0f, d, d},
        {0.5f, MidSideStereoLinker::linkModeMid, triggerInternal, d, d, 1.0f, 1.0f},
        {0.75f, MidSideStereoLinker::linkModeMid, triggerInternal, d, e75, 1.0f, 1.0f},
        // M -> S triggers on mid and processes side; S -> M the other way round.
        {0.75f, MidSideStereoLinker::linkModeMidToSide, triggerInternal, e75, d, 1.0f, 1.0f},
        {0.75f, MidSideStereoLinker::linkModeSide, triggerInternal, e75, d, 1.0f, 1.0f},
        {0.75f, MidSideStereoLinker::linkModeSideToMid, triggerInternal, d, e75, 1.0f, 1.0f},
        {1.0f, MidSideStereoLinker::linkModeMid, triggerInternal, d, 1.0f, 1.0f, 1.0f},
        // The pulse triggers count as fully linked whatever Stereo Link says.
        {0.1f, MidSideStereoLinker::linkModeMid, triggerHostSync, d, d, 1.0f, 1.0f},
        {1.0f, MidSideStereoLinker::linkModeSide, triggerMidi, d, d, 1.0f, 1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.link << " " << row.mode << " " << row.input);
        // One processor serves all rows, so link, mode and trigger are all written every time.
        // Leaving one out would let the previous row's setting leak into the next.
        host.set(p.stereoLinkParam, row.link);
        host.set(p.stereoLinkModeParam, float(row.mode));
        host.set(p.sideChainInputParam, float(row.input));
        EXPECT_NEAR(target(m.gain(0)), row.mid, 1e-5f);
        EXPECT_NEAR(target(m.gain(1)), row.side, 1e-5f);
        EXPECT_NEAR(target(m.gain(2)), row.left, 1e-5f);
        EXPECT_NEAR(target(m.gain(3)), row.right, 1e-5f);
    }
}

TEST_F(QuellixParameterMappingTest, UpwardAndTtmGetTheirCorrections)
{
    for (std::int32_t layout : {chl::layoutMono, chl::layoutStereo}) {
        for (CompressorStyle style : {styleUpward, styleTtm}) {
            SCOPED_TRACE(::testing::Message() << layout << " " << style);
            QuellixProcessor p(layout);
            Host host(p);
            selectStyle(host, style);
            setPlain(host, p.thresholdParam, -24.0f);
            setPlain(host, p.ratioParam, 4.0f);
            // computeAutoGain reads the processor's parameters, so it has to be called after the
            // style, threshold and ratio are in place.
            const AutoGainSettings g = computeAutoGain(p, p.channelCount(), QuellixProcessor::v1Styles());
            // Both corrections must differ from 1 here, otherwise finding them in the graph would
            // prove nothing.
            EXPECT_NE(g.display, 1.0f);
            EXPECT_NE(g.makeUp, 1.0f);
            for (int i = 0; i < p.channelCount(); ++i) {
                EXPECT_FLOAT_EQ(target(p.channel(i)->gainDisplayVolume->gain), g.display);
                // The mono make-up is capped at a factor of 1000, which is 60 dB, so the expected
                // value gets the same cap.
                if (layout == chl::layoutMono)
                    EXPECT_FLOAT_EQ(target(p.channel(i)->makeUpVolume->gain), std::min(g.makeUp, 1000.0f));
            }
            if (layout == chl::layoutStereo) {
                // With the link left at its starting value the test checks the mid and side gains,
                // which carry the style's own corrections; left and right are not compared.
                MultiVolumeFilter& m = *p.channel(0)->makeUpMidSide;
                EXPECT_FLOAT_EQ(target(m.gain(0)), g.mid);
                EXPECT_FLOAT_EQ(target(m.gain(1)), g.side);
            }
        }
    }
}

// Switches set the make-up at once; the curve settings ramp it.
TEST_F(QuellixParameterMappingTest, MakeUpJumpsOnSwitchesAndRampsOnCurveSettings)
{
    QuellixProcessor p(chl::layoutMono);
    Host host(p);
    selectStyle(host, styleClassic);
    // Puts the make-up at 1 before any audio runs, so that switching auto gain back on has a
    // visible step to make.
    host.set(p.autoGainParam, 0.0f);
    // Ramps only start on a graph that is being rendered.
    const auto in = testsupport::programme(1, 512, 44100.0f);
    host.run(in, 256);
    FloatParameter& makeUp = p.channel(0)->makeUpVolume->gain.parameter();
    host.set(p.autoGainParam, 1.0f);
    EXPECT_NE(makeUp.target(), 1.0f);
    // The target has moved and yet no ramp is running: the switch took effect in one step,
    // although the graph had already been rendered.
    EXPECT_FALSE(makeUp.isRamping());
    // Renders again, so the threshold change that follows meets a running graph with a settled
    // make-up.
    host.run(in, 256);
    setPlain(host, p.thresholdParam, -40.0f);
    EXPECT_TRUE(makeUp.isRamping());
    // Classic brings no display correction, so the gain display stays at 1 even though auto gain
    // is on and the make-up is moving.
    EXPECT_TRUE(p.channel(0)->gainDisplayVolume->gain.parameter().target() == 1.0f);
}

// --- Stereo pair owner --------------------------------------------------------------------

TEST_F(QuellixParameterMappingTest, AuditionTriggeringForcesWetLevelAndPanAndRoutesTheDelta)
{
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    setPlain(host, p.wetGainParam, 0.5f);
    host.set(p.wetPanParam, 0.5f);
    // The wet level and pan of the whole pair sit in channel 0's converter, so that is the one to
    // watch.
    StaticLevelPanConverter& wet = *p.channel(0)->levelPans[Channel::wetLevelPan];
    EXPECT_FLOAT_EQ(wet.level.get(), 0.5f);
    EXPECT_FLOAT_EQ(wet.pan.get(), 0.5f);
    EXPECT_EQ(p.channel(0)->outputRouter->selectedRoute.get(), 0);

    host.set(p.auditionTriggeringParam, 1.0f);
    // Auditioning the triggering overrides level and pan with 1 and centre, in place of the 0.5
    // and 0.5 set above.
    EXPECT_EQ(wet.level.get(), 1.0f);
    EXPECT_EQ(wet.pan.get(), 0.0f);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(p.channel(i)->outputRouter->selectedRoute.get(), 2);
    // The new wet gain is stored while the override holds, so it must not reach the converter yet.
    setPlain(host, p.wetGainParam, 0.25f); // stays forced
    EXPECT_EQ(wet.level.get(), 1.0f);

    host.set(p.auditionTriggeringParam, 0.0f);
    // Leaving the audition brings back the current parameter values, not the ones from before it:
    // the level is the 0.25 set meanwhile, while the untouched pan returns to 0.5.
    EXPECT_FLOAT_EQ(wet.level.get(), 0.25f);
    EXPECT_FLOAT_EQ(wet.pan.get(), 0.5f);
}

TEST_F(QuellixParameterMappingTest, StereoLinkReachesEveryPairLinker)
{
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    Channel& owner = *p.channel(0);
    // Channel 0 owns all five linkers of the pair: detector, audition and three for the TTM style.
    // They have to agree on the amount, so each change is checked on all of them.
    auto expectAmount = [&](float a) {
        for (MidSideStereoLinker* l : {owner.detectorLinker.get(), owner.auditionLinker.get(),
                 owner.ttmLinkers[0].get(), owner.ttmLinkers[1].get(), owner.ttmLinkers[2].get()})
            EXPECT_FLOAT_EQ(l->linkAmount.parameter().target(), a);
    };
    host.set(p.stereoLinkParam, 0.2f);
    expectAmount(0.2f);
    host.set(p.sideChainInputParam, float(triggerHostSync));
    // A pulse trigger replaces the link amount with 0.5, the point where left and right are fully
    // linked and the mid/side range begins.
    expectAmount(0.5f);
    host.set(p.sideChainInputParam, float(triggerMidi));
    expectAmount(0.5f);
    host.set(p.sideChainInputParam, float(triggerExternal));
    // The user's 0.2 returns with the external trigger, so the override must act on the linkers
    // and leave the Stereo Link parameter alone.
    expectAmount(0.2f);
}

// In surround the linkers belong to the processor and not to a channel. The amount drops here from
// 0.9 to 0.5, whereas in the stereo test it rises from 0.2 to 0.5; together they show that the
// pulse triggers impose a fixed amount, not a lower limit.
TEST_F(QuellixParameterMappingTest, SurroundLinkersCountPulseTriggersAsFullyLinked)
{
    QuellixProcessor p(chl::layout51);
    Host host(p);
    auto expectAmount = [&](float a) {
        for (SurroundStereoLinker* l : {p.detectorLinker(), p.auditionLinker(), p.ttmLinker(0), p.ttmLinker(1),
                 p.ttmLinker(2)})
            EXPECT_FLOAT_EQ(l->amount.get(), a);
    };
    host.set(p.stereoLinkParam, 0.9f);
    expectAmount(0.9f);
    host.set(p.sideChainInputParam, float(triggerMidi));
    expectAmount(0.5f);
}

TEST_F(QuellixParameterMappingTest, DetectorWeightsAndLinkOperationFollowStyleAndLink)
{
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    Channel& owner = *p.channel(0);
    // Gain 0 weights mid and gain 1 weights side in what the detector hears.
    MultiVolumeFilter& w = *owner.detectorMidSide;
    struct Row
    {
        CompressorStyle style;
        float link;
        MidSideStereoLinker::StereoLinkMode mode;
        TriggerInput input;
        float mid, side;
        StereoLinkerBase::LinkOperation operation;
    };
    // For the smooth, versatile and vari-mu rows the component that triggers keeps weight 1 and
    // the other gets 2 - 2a above a link of 0.5: 0.75 gives 0.5, 0.9 gives 0.2 and 1 gives 0. A
    // host sync trigger counts as a link of 0.5, which gives 1 for both. Clean and TTM keep both
    // weights at 1 even when fully linked and use the extended link operation instead.
    const Row rows[] = {
        {styleSmooth, 0.75f, MidSideStereoLinker::linkModeMid, triggerInternal, 1.0f, 0.5f, StereoLinkerBase::linkLevels},
        {styleVersatile, 1.0f, MidSideStereoLinker::linkModeMidToSide, triggerInternal, 1.0f, 0.0f,
            StereoLinkerBase::linkLevels},
        {styleVariMu, 0.75f, MidSideStereoLinker::linkModeSide, triggerInternal, 0.5f, 1.0f, StereoLinkerBase::linkLevels},
        {styleVariMu, 0.9f, MidSideStereoLinker::linkModeSideToMid, triggerInternal, 0.2f, 1.0f,
            StereoLinkerBase::linkLevels},
        {styleSmooth, 0.3f, MidSideStereoLinker::linkModeMid, triggerInternal, 1.0f, 1.0f, StereoLinkerBase::linkLevels},
        {styleSmooth, 1.0f, MidSideStereoLinker::linkModeMid, triggerHostSync, 1.0f, 1.0f, StereoLinkerBase::linkLevels},
        {styleClean, 1.0f, MidSideStereoLinker::linkModeMid, triggerInternal, 1.0f, 1.0f,
            StereoLinkerBase::linkLevelsExtended},
        {styleTtm, 1.0f, MidSideStereoLinker::linkModeSide, triggerInternal, 1.0f, 1.0f,
            StereoLinkerBase::linkLevelsExtended},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.style << " " << row.link << " " << row.mode);
        // All four settings are rewritten for every row, since the processor carries its state
        // from one row to the next.
        host.set(p.sideChainInputParam, float(row.input));
        selectStyle(host, row.style);
        host.set(p.stereoLinkParam, row.link);
        host.set(p.stereoLinkModeParam, float(row.mode));
        EXPECT_NEAR(target(w.gain(0)), row.mid, 1e-6f);
        EXPECT_NEAR(target(w.gain(1)), row.side, 1e-6f);
        EXPECT_EQ(owner.detectorLinker->linkOperation.get(), row.operation);
    }
}

// --- Triggers, audition and MIDI -------------------------------------------------------------

TEST_F(QuellixParameterMappingTest, PulseTriggersSwitchEqOffAndFeedTtmTheGatedNoise)
{
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    // Set 2 drives filter 2 in each channel. It needs both used and enabled before the filter
    // counts as on.
    EQParameterSet& band = *p.sideChainEqParams.bandSet(2);
    host.set(band.used, 1.0f);
    host.set(band.enabled, 1.0f);
    auto bandOn = [&](int c) { return p.channel(c)->sideChainEq[2]->enabled.get(); };
    EXPECT_TRUE(bandOn(0) && bandOn(1));

    for (TriggerInput input : {triggerHostSync, triggerMidi}) {
        host.set(p.sideChainInputParam, float(input));
        // The pulses are generated, not taken from the side chain, and the bands switch off in
        // both channels while the band's own parameters stay as set.
        EXPECT_FALSE(bandOn(0) || bandOn(1));
        selectStyle(host, styleClassic);
        // With an ordinary style the router's position is the trigger's enum number, so the order
        // of TriggerInput and the order of the router's inputs must stay in step.
        EXPECT_EQ(p.channel(0)->triggerRouter->selectedRoute.get(), int(input));
        selectStyle(host, styleTtm);
        // TTM takes input 4 for both pulse triggers, in both channels, instead of the input
        // numbered after the trigger.
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(p.channel(c)->triggerRouter->selectedRoute.get(), 4);
        // The selector picks the source of the pulses, 0 for host sync and 1 for MIDI, and the
        // host pulse generator is enabled for host sync alone.
        EXPECT_EQ(p.pulseSelector()->selectedIndex(), input == triggerMidi ? 1 : 0);
        EXPECT_EQ(p.hostPulse()->isEnabled(), input == triggerHostSync);
    }
    host.set(p.sideChainInputParam, float(triggerExternal));
    EXPECT_TRUE(bandOn(0) && bandOn(1));
    // The style is still TTM from the last pass of the loop, yet the route follows the enum again:
    // input 4 depends on TTM and a pulse trigger together.
    EXPECT_EQ(p.channel(1)->triggerRouter->selectedRoute.get(), int(triggerExternal));
}

TEST_F(QuellixParameterMappingTest, AuditionSwitchesRouteTheOutputAndSilenceItsMeter)
{
    for (std::int32_t layout : {chl::layoutMono, chl::layoutStereo}) {
        SCOPED_TRACE(layout);
        QuellixProcessor p(layout);
        Host host(p);
        Channel& c = *p.channel(0);
        // Side-chain audition needs two switches, this one and Show Side Chain. On its own it must
        // change neither the route nor the meter.
        host.set(p.auditionSideChainParam, 1.0f);
        EXPECT_EQ(c.outputRouter->selectedRoute.get(), 0); // Show Side Chain is off
        EXPECT_EQ(c.outputMeter->input(), c.outputRouter.get());
        host.set(p.showSideChainParam, 1.0f);
        EXPECT_EQ(c.outputRouter->selectedRoute.get(), 1);
        // While the side chain is being heard the output meter is disconnected, so it does not
        // show a signal that is not the output.
        EXPECT_EQ(c.outputMeter->input(), nullptr);
        host.set(p.sideChainInputParam, float(triggerHostSync));
        // With a pulse trigger the output goes back to the normal route, although both audition
        // switches are still on.
        EXPECT_EQ(c.outputRouter->selectedRoute.get(), 0);
        host.set(p.auditionTriggeringParam, 1.0f);
        // Triggering audition still works with a pulse trigger and takes route 2 even though
        // side-chain audition is switched on as well.
        EXPECT_EQ(c.outputRouter->selectedRoute.get(), 2);
        host.set(p.auditionSideChainParam, 0.0f);
        // Triggering audition is still active here, and the meter is connected again: that
        // audition does not take the meter away.
        EXPECT_EQ(c.outputMeter->input(), c.outputRouter.get());
    }
}

TEST_F(QuellixParameterMappingTest, NoteOffWithNoteZeroClearsHeldNotes)
{
    QuellixProcessor p(chl::layoutMono);
    // A release without a matching note must not push the count below zero, or the next note would
    // not open the gate.
    p.noteOff(60, 1.0f); // nothing held: nothing changes
    EXPECT_EQ(p.notesHeld(), 0);
    for (int note : {60, 62, 64})
        p.noteOn(note, 1.0f);
    EXPECT_EQ(p.notesHeld(), 3);
    // The gate is 1 as long as at least one note is held, however many there are.
    EXPECT_EQ(p.midiGateSource()->parameter.target(), 1.0f);
    p.noteOff(62, 0.0f);
    EXPECT_EQ(p.notesHeld(), 2);
    EXPECT_EQ(p.midiGateSource()->parameter.target(), 1.0f);
    // Note 0 was never pressed: it works as a release of everything. The count goes from 3 to 2
    // with the ordinary release of 62 and then straight to 0, which closes the gate.
    p.noteOff(0, 0.0f);
    EXPECT_EQ(p.notesHeld(), 0);
    EXPECT_EQ(p.midiGateSource()->parameter.target(), 0.0f);
}

// --- Hold, meters and mix ---------------------------------------------------------------------

TEST_F(QuellixParameterMappingTest, VocalHoldHasAFloorThatLookaheadRemoves)
{
    QuellixProcessor p(chl::layoutMono);
    Host host(p);
    FloatParameter& hold = p.channel(0)->gainHold->holdTime.parameter();
    EXPECT_EQ(hold.target(), 0.0f);
    selectStyle(host, styleVocal);
    EXPECT_GE(hold.target(), 1.005f - 1e-6f);
    // The vocal style gives at least 1.5 * 0.67 = 1.005 of hold even though the hold parameter
    // asks for 0.
    EXPECT_NEAR(hold.target(), 1.5f * 0.67f, 1e-6f);

    host.set(p.maximumLookaheadParam, float(QuellixParameters::lookahead2ms));
    setPlain(host, p.lookaheadParam, 1.0f);
    // Lookahead is taken off the 1.5 before scaling: 1.0 leaves 0.5 * 0.67 = 0.335, and 1.5 leaves
    // nothing.
    EXPECT_NEAR(hold.target(), 0.5f * 0.67f, 1e-6f);
    setPlain(host, p.lookaheadParam, 1.5f);
    EXPECT_NEAR(hold.target(), 0.0f, 1e-6f);
    setPlain(host, p.holdParam, 10.0f);
    // A hold set by the user above the floor is passed on as it is and not added to it, so
    // changing to a style without the floor gives the same 10.
    EXPECT_NEAR(hold.target(), 10.0f, 1e-3f);
    selectStyle(host, styleClean);
    EXPECT_NEAR(hold.target(), 10.0f, 1e-3f);
}

TEST_F(QuellixParameterMappingTest, MeterScaleSetsTheFallRates)
{
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    const float scales[] = {9.0f, 18.0f, 36.0f, 72.0f, 90.0f};
    // Option numbers are positions in the list of scales. One processor is used throughout, so
    // each step also checks that the rates of the previous option are replaced.
    for (int option = 4; option >= 0; --option) {
        host.set(p.meterScaleParam, float(option));
        const float s = scales[option];
        for (int i = 0; i < 2; ++i) {
            Channel& c = *p.channel(i);
            // The peak falls a third of the scale and the fast reading 1.5 times as much: a scale
            // of 90 gives 30 and 45. The gain reduction meter shares the peak rate, but its fast
            // decay is a fixed value that the scale does not touch.
            EXPECT_FLOAT_EQ(c.inputMeter->peakDecay.get(), s / 3.0f);
            EXPECT_FLOAT_EQ(c.gainReductionMeter->peakDecay.get(), s / 3.0f);
            EXPECT_FLOAT_EQ(c.outputMeter->peakDecay.get(), s / 3.0f);
            EXPECT_FLOAT_EQ(c.inputMeter->fastDecay.get(), s / 3.0f * 1.5f);
            EXPECT_FLOAT_EQ(c.outputMeter->fastDecay.get(), s / 3.0f * 1.5f);
            EXPECT_EQ(c.gainReductionMeter->fastDecay.get(), 100000.0f);
        }
    }
    // The same rule against written-out numbers, so a mistake in the formula above cannot hide: 72
    // / 3 = 24 and 24 * 1.5 = 36.
    host.set(p.meterScaleParam, 3.0f);
    EXPECT_FLOAT_EQ(p.channel(0)->outputMeter->peakDecay.get(), 24.0f);
    EXPECT_FLOAT_EQ(p.channel(0)->outputMeter->fastDecay.get(), 36.0f);
}

TEST_F(QuellixParameterMappingTest, MixZeroLeavesLevelsAtUnityAndDryOff)
{
    for (std::int32_t layout : {chl::layoutMono, chl::layout51}) {
        SCOPED_TRACE(layout);
        QuellixProcessor p(layout);
        Host host(p);
        setPlain(host, p.inputLevelParam, 2.0f);
        setPlain(host, p.outputLevelParam, 0.5f);
        setPlain(host, p.wetGainParam, 0.25f);
        setPlain(host, p.dryGainParam, 0.75f);
        host.set(p.mixParam, 2.0f); // doubles the levels in dB
        Channel& c0 = *p.channel(0);
        // Doubling the dB squares the linear gain: 2 becomes 4 and 0.5 becomes 0.25.
        EXPECT_NEAR(target(c0.inputVolume->gain), 4.0f, 1e-4f);
        EXPECT_NEAR(target(c0.outputVolume->gain), 0.25f, 1e-5f);
        // The dry gain follows mix linearly instead: 0.75 * 2 = 1.5, where squaring would have
        // given 0.5625.
        EXPECT_NEAR(target(c0.outputMixer->input(1)->gain), 1.5f, 1e-5f);
        // At zero the scaled dB vanish, so input and output levels are exactly 1 whatever was set
        // above. Mixer input 0 must stay at unity as well, and input 1, the dry path, must be
        // fully closed.
        host.set(p.mixParam, 0.0f);
        for (int i = 0; i < p.channelCount(); ++i) {
            Channel& c = *p.channel(i);
            EXPECT_EQ(target(c.inputVolume->gain), 1.0f);
            EXPECT_EQ(target(c.outputVolume->gain), 1.0f);
            EXPECT_EQ(target(c.outputMixer->input(0)->gain), 1.0f);
            EXPECT_EQ(target(c.outputMixer->input(1)->gain), 0.0f);
        }
    }
}

// --- Units ------------------------------------------------------------------------------------

TEST_F(QuellixParameterMappingTest, CurveSettingsArriveInTheirUnits)
{
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    setPlain(host, p.thresholdParam, -24.0f);
    setPlain(host, p.ratioParam, 4.0f);
    setPlain(host, p.kneeParam, 6.0f);
    setPlain(host, p.rangeParam, 30.0f);
    host.set(p.attackParam, 0.3f);
    host.set(p.releaseParam, 0.7f);
    setPlain(host, p.holdParam, 20.0f);
    for (int i = 0; i < 2; ++i) {
        // No style is selected in this test, yet the ordinary compressor and the TTM one are both
        // checked: the settings go to both, so a later style change finds them in place.
        const Channel& c = *p.channel(i);
        // Attack and release are positions 0 .. 1; the curve settings dB and ratio.
        EXPECT_FLOAT_EQ(c.compressor->attack.get(), 0.3f);
        EXPECT_FLOAT_EQ(c.compressor->release.get(), 0.7f);
        EXPECT_FLOAT_EQ(c.ttm->attack.get(), 0.3f);
        EXPECT_FLOAT_EQ(c.ttm->release.get(), 0.7f);
        EXPECT_FLOAT_EQ(c.compressor->threshold.get(), -24.0f);
        EXPECT_FLOAT_EQ(c.ttm->threshold.get(), -24.0f);
        // Ratio and hold get a wider tolerance, since setPlain turns them into stored values that
        // have to be converted back before they arrive here.
        EXPECT_NEAR(c.compressor->ratio.get(), 4.0f, 1e-4f);
        EXPECT_NEAR(c.ttm->ratio.get(), 4.0f, 1e-4f);
        EXPECT_FLOAT_EQ(c.ttm->knee.get(), 6.0f);
        EXPECT_FLOAT_EQ(c.ttm->range.get(), 30.0f);
        EXPECT_NEAR(c.ttm->hold.get(), 20.0f, 1e-3f);
    }
}

// --- Side-chain EQ bands ------------------------------------------------------------------------

TEST_F(QuellixParameterMappingTest, SideChainBandTakesItsDesignAndPlacement)
{
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    EQParameterSet& set = *p.sideChainEqParams.bandSet(1);
    host.set(set.used, 1.0f);
    host.set(set.enabled, 1.0f);
    host.set(set.frequency, 8.0f);
    host.set(set.gain, -6.0f);
    host.set(set.q, 0.75f);
    host.set(set.shape, 2.0f);
    host.set(set.slope, 3.0f);
    for (int i = 0; i < 2; ++i) {
        const EQFilter& f = *p.channel(i)->sideChainEq[1];
        EXPECT_TRUE(f.enabled.get());
        EXPECT_FLOAT_EQ(f.frequency.parameter().target(), 8.0f);
        EXPECT_FLOAT_EQ(f.gain.parameter().target(), -6.0f);
        // Q and shape are given as stored values and reach the filter converted with valueToPlain,
        // while frequency, gain and slope arrive with the number that was set.
        EXPECT_FLOAT_EQ(f.q.parameter().target(), set.q.valueToPlain(0.75f));
        EXPECT_EQ(int(f.shape.get()), int(set.shape.valueToPlain(2.0f)));
        EXPECT_FLOAT_EQ(f.slope.get(), 3.0f);
    }
    struct Row
    {
        StereoPlacement placement;
        bool first, second;
    };
    // On a stereo pair channel 0 carries mid and channel 1 carries side, so a mid band runs in the
    // first filter, a side band in the second and a stereo band in both.
    for (const Row& row : {Row{stereoPlacementMid, true, false}, Row{stereoPlacementSide, false, true},
             Row{stereoPlacementStereo, true, true}}) {
        host.set(set.stereoPlacement, float(set.stereoPlacement.indexOfValue(row.placement)));
        EXPECT_EQ(p.channel(0)->sideChainEq[1]->enabled.get(), row.first) << row.placement;
        EXPECT_EQ(p.channel(1)->sideChainEq[1]->enabled.get(), row.second) << row.placement;
    }
    // The placement is stereo after the last row, so the enabled switch is what turns the band off
    // here, not the placement rule.
    host.set(set.enabled, 0.0f);
    EXPECT_FALSE(p.channel(0)->sideChainEq[1]->enabled.get());
}

TEST_F(QuellixParameterMappingTest, BandPlacementRules)
{
    using chl::speakerLeft, chl::speakerRight, chl::speakerSingle;
    // A single speaker has no mid or side, so bands placed there do not run on it at all; a stereo
    // band does. In a pair, left stands for mid and right for side.
    EXPECT_TRUE(Channel::bandPlacementMatches(speakerSingle, stereoPlacementStereo));
    EXPECT_FALSE(Channel::bandPlacementMatches(speakerSingle, stereoPlacementMid));
    EXPECT_FALSE(Channel::bandPlacementMatches(speakerSingle, stereoPlacementSide));
    EXPECT_TRUE(Channel::bandPlacementMatches(speakerLeft, stereoPlacementMid));
    EXPECT_FALSE(Channel::bandPlacementMatches(speakerLeft, stereoPlacementSide));
    EXPECT_TRUE(Channel::bandPlacementMatches(speakerRight, stereoPlacementSide));
    EXPECT_FALSE(Channel::bandPlacementMatches(speakerRight, stereoPlacementMid));
}

// --- Latency ------------------------------------------------------------------------------------

TEST_F(QuellixParameterMappingTest, ParameterIndicesMatchTheirObjects)
{
    QuellixProcessor p(chl::layoutMono);
    // setParameter addresses parameters by these indices, so an object registered in a different
    // order than the enum would silently receive another parameter's changes.
    EXPECT_EQ(p.maximumLookaheadParam.index(), QuellixParameters::paramMaximumLookahead);
    EXPECT_EQ(p.oversamplingParam.index(), QuellixParameters::paramOversampling);
    EXPECT_EQ(p.meterScaleParam.index(), QuellixParameters::paramMeterScale);
    EXPECT_EQ(p.stereoLinkParam.index(), QuellixParameters::paramStereoLink);
    EXPECT_EQ(p.showInputLevelMeterParam.index(), QuellixParameters::paramShowInputLevelMeter);
    // Pins the size of the list: adding or removing a parameter has to be matched by a change
    // here.
    EXPECT_EQ(p.parameterCount(), 100);
}

// The host reads the latency right after setting the parameter, before the
// audio thread applied it.
TEST_F(QuellixParameterMappingTest, LatencyFollowsMaximumLookaheadAtOnce)
{
    // Works on the processor directly, without Host, so that the moment the queue is drained stays
    // under the test's control.
    QuellixProcessor p(chl::layoutStereo);
    p.environment()->setSampleRate(48000.0f);
    p.reset();
    EXPECT_EQ(p.latency(), 0);
    p.maximumLookaheadParam.setValue(float(QuellixParameters::lookahead1ms), GenericPluginProcessor::noEcho);
    // 1 ms at 48000 Hz is 48 frames, and the queue has not been drained yet.
    EXPECT_EQ(p.latency(), 48);
    // A caller that queues the change without storing it first.
    p.setParameter(QuellixParameters::paramMaximumLookahead, float(QuellixParameters::lookahead5ms),
        GenericPluginProcessor::noEcho);
    // 5 ms at 48000 Hz is 240 frames. The value counts although it is still waiting in the queue.
    EXPECT_EQ(p.latency(), 240);
    p.setParameter(QuellixParameters::paramOversampling, 1.0f, GenericPluginProcessor::noEcho);
    // The queued 5 ms has not been stored, so this call combines the new oversampling choice with
    // the stored 1 ms, 48 frames. Choice 1 means a factor of 2, whose converters add their own
    // delay.
    EXPECT_EQ(p.latency(), 48 + sr::computeConverterLatency(2, 48000.0f, 90.0f, 20000.0f));
    p.drainParameterQueue();
    // latencyFor answers for the choices passed to it and not for the current ones: 20 ms is 960
    // frames, plus the same converter delay.
    EXPECT_EQ(p.latencyFor(1, QuellixParameters::lookahead20ms),
        960 + sr::computeConverterLatency(2, 48000.0f, 90.0f, 20000.0f));
}

// Parameter changes are applied on the audio thread: none of them allocates.
TEST_F(QuellixParameterMappingTest, ApplyingChangesAllocatesNothing)
{
    for (std::int32_t layout : {chl::layoutMono, chl::layoutStereo, chl::layout51}) {
        SCOPED_TRACE(layout);
        QuellixProcessor p(layout);
        Host host(p);
        const auto in = testsupport::programme(p.layoutChannelCount(), 1024, 44100.0f);
        // Renders four blocks before counting starts, so that allocations made by the first blocks
        // are not blamed on the parameter changes.
        host.run(in, 256);
        struct Change
        {
            AbstractPluginParameter* parameter;
            float value;
        };
        // The table is built before the counter exists, so that nothing but the changes is
        // counted. They add up as the loop goes on, which also exercises combinations such as
        // triggering audition together with side-chain audition.
        const Change changes[] = {
            {&p.styleParam, float(p.styleParam.indexOfValue(styleTtm))},
            {&p.styleParam, float(p.styleParam.indexOfValue(styleSmooth))},
            {&p.thresholdParam, -33.0f},
            {&p.autoGainParam, 0.0f},
            {&p.stereoLinkParam, 0.8f},
            {&p.stereoLinkModeParam, 1.0f},
            {&p.wetGainParam, 0.3f},
            {&p.wetPanParam, -0.5f},
            {&p.auditionTriggeringParam, 1.0f},
            {&p.showSideChainParam, 1.0f},
            {&p.auditionSideChainParam, 1.0f},
            {&p.meterScaleParam, 4.0f},
            {&p.sideChainInputParam, float(triggerMidi)},
            {&p.sideChainEqParams.bandSet(0)->used, 1.0f},
            {&p.sideChainEqParams.bandSet(0)->frequency, 7.0f},
            {&p.mixParam, 0.5f},
        };
        testsupport::AllocationCounter counter;
        for (const Change& c : changes) {
            c.parameter->setValue(c.value, GenericPluginProcessor::noEcho);
            // Applies each change right away on this thread, so the count covers both queueing the
            // value and carrying it into the channel graphs.
            p.drainParameterQueue();
        }
        EXPECT_EQ(counter.count(), 0u);
    }
}

// --- Through the audio --------------------------------------------------------------------------

TEST_F(QuellixParameterMappingTest, TtmCompressesAndUpwardKeepsItsLevel)
{
    struct Run
    {
        float rate;
        int block;
    };
    // A block of 77 frames does not divide the 26460 frames of the 44100 Hz run, which adds an
    // uneven block size to the two regular ones.
    for (const Run run : {Run{44100.0f, 77}, Run{48000.0f, 256}, Run{96000.0f, 256}}) {
        for (CompressorStyle style : {styleTtm, styleUpward}) {
            SCOPED_TRACE(::testing::Message() << style << " " << run.rate << " " << run.block);
            QuellixProcessor p(chl::layoutStereo);
            Host host(p);
            host.setRate(run.rate);
            selectStyle(host, style);
            setPlain(host, p.thresholdParam, -24.0f);
            setPlain(host, p.ratioParam, 4.0f);
            const std::size_t n = std::size_t(run.rate * 0.6f);
            const auto in = testsupport::programme(2, n, run.rate);
            const auto out = host.run(in, run.block);
            double a = 0.0, b = 0.0, diff = 0.0;
            // Measures the second half alone, from 0.3 s on, so the settling at the start does not
            // count.
            for (int c = 0; c < 2; ++c)
                for (std::size_t i = n / 2; i < n; ++i) {
                    a += double(in[std::size_t(c)][i]) * in[std::size_t(c)][i];
                    b += double(out[std::size_t(c)][i]) * out[std::size_t(c)][i];
                    // Compares equal positions in input and output, which works because the
                    // processor starts with a latency of 0.
                    diff += std::fabs(double(out[std::size_t(c)][i]) - in[std::size_t(c)][i]);
                }
            // a and b are sums of squares, hence 10 and not 20 in front of the logarithm. A silent
            // output gives minus infinity and fails the lower bound.
            const double change = 10.0 * std::log10(b / a);
            // Two channels of n / 2 frames make n samples, so dividing by n gives the mean
            // absolute difference.
            EXPECT_GT(diff / double(n), 1e-3); // the style does something
            // 20 dB either way is an energy ratio of 100, a coarse bound that catches a correction
            // gone missing or applied the wrong way round rather than a small drift in level.
            EXPECT_GT(change, -20.0);          // and the corrections keep it near the input
            EXPECT_LT(change, 20.0);
        }
    }
}

} // namespace
