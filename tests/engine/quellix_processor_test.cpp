// The product processor: channel graphs of mono, stereo and 5.1, the blocks a
// stereo pair shares, side-chain rebuilds for both character placements,
// delay sizing, the reported latency and allocation-free processing.
#include "engine/quellix_channel.h"
#include "engine/quellix_processor.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "engine/quellix_test_host.h"
#include "core/io/binary_data.h"
#include "dsp/modulation/step_lfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Channel = QuellixProcessor::QuellixChannel;
using testsupport::Host;
using testsupport::programme;

// GoogleTest makes a new fixture object for each test, so the guard is constructed before the test
// body and destroyed after it. What one test does under the guard does not run on into the next.
class QuellixProcessorTest : public ::testing::Test
{
protected:
    testsupport::MxcsrGuard guard;
};

// --- Inventory ------------------------------------------------------------------------

template <class T>
bool allNull(const T& list)
{
    // Works on any range whose elements compare with nullptr, such as the arrays of block pointers
    // in a channel. An empty range counts as all null.
    return std::all_of(list.begin(), list.end(), [](const auto& p) { return p == nullptr; });
}

// Checks that a channel holds none of the blocks that the first channel of a stereo layout keeps
// for its pair. toMidSide and fromMidSide are left out of the list on purpose of use: in 5.1 the
// first channel of a pair does hold toMidSide and still has to pass here.
void expectNoOwnerBlocks(const Channel& c)
{
    EXPECT_FALSE(c.detectorLinker);
    EXPECT_FALSE(c.auditionLinker);
    EXPECT_FALSE(c.midSideProcessor);
    EXPECT_FALSE(c.wetGainPan);
    EXPECT_FALSE(c.dryGainPan);
    EXPECT_FALSE(c.makeUpMidSide);
    EXPECT_FALSE(c.compressionMidSide);
    EXPECT_FALSE(c.detectorMidSide);
    EXPECT_TRUE(allNull(c.levelPans));
    EXPECT_TRUE(allNull(c.ttmLinkers));
    EXPECT_TRUE(allNull(c.ttmMidSideProcessors));
    EXPECT_TRUE(allNull(c.ttmMidSideOutputs2));
    EXPECT_TRUE(allNull(c.ttmMidSideOutputs3));
}

// What every layout has the same way: the fixed part of the graph.
void expectCommonWiring(QuellixProcessor& p, const Channel& c)
{
    // The checks compare pointers, so a block of the right type from another channel would fail.
    // Wiring that depends on the layout or on the character placement is not checked here but in
    // the inventory tests and in expectPlacement.
    EXPECT_EQ(c.outputProducer(), c.outputRouter.get());
    EXPECT_EQ(c.outputRouter->input(0), c.outputVolume.get());
    EXPECT_EQ(c.outputRouter->input(1), c.auditionVolume.get());
    EXPECT_EQ(c.outputRouter->input(2), c.deltaDecimator.get());
    EXPECT_EQ(c.outputVolume->input(), c.outputMixer.get());
    EXPECT_EQ(c.outputMixer->input(0)->source(), c.wetDecimator.get());
    EXPECT_EQ(c.wetDecimator->input(), c.wetSource());
    EXPECT_EQ(c.inputVolume->input(), c.mainInput());
    EXPECT_EQ(c.dryDelay->input(), c.mainInput());
    EXPECT_EQ(c.inputMeterDelay->input(), c.inputVolume.get());
    EXPECT_EQ(c.dryRouter->input(0), c.dryDelay.get());
    EXPECT_EQ(c.dryRouter->input(1), c.ttmDryDecimator.get());
    EXPECT_EQ(c.ttmDryDecimator->input(), c.ttm->output(2));
    // The gain path from here is one chain: compressor, hold, peak hold, sign inverter, converter
    // and two smoothers, which ends at input 0 of gainRouter. The TTM compressor brings its own
    // gain on input 1, so the display volume and the reduction meter behind the router serve both.
    EXPECT_EQ(c.compressor->input(), c.detectorPort.get());
    EXPECT_EQ(c.compressor->tap(), c.linkPort.get());
    EXPECT_EQ(c.gainHold->input(), c.compressor.get());
    EXPECT_EQ(c.gainPeakHold->input(), c.gainHold.get());
    EXPECT_EQ(c.signInverter->input(), c.gainPeakHold.get());
    EXPECT_EQ(c.gainConverter->input(), c.signInverter.get());
    EXPECT_EQ(c.gainSmoother1->input(), c.gainConverter.get());
    EXPECT_EQ(c.gainSmoother2->input(), c.gainSmoother1.get());
    EXPECT_EQ(c.gainRouter->input(0), c.gainSmoother2.get());
    EXPECT_EQ(c.gainRouter->input(1), c.ttm->output(1));
    EXPECT_EQ(c.gainDisplayDecimator->input(), c.gainRouter.get());
    EXPECT_EQ(c.gainDisplayVolume->input(), c.gainDisplayDecimator.get());
    EXPECT_EQ(c.processedRouter->input(1), c.ttm->output(0));
    EXPECT_EQ(c.deltaMixer->producer(1), c.processedRouter.get());
    // With weights 1 and -1 the mix is producer 0 minus the processed signal: samples of 0.8 and
    // 0.5 leave 0.3. Producer 0 changes with the placement, so expectPlacement checks that one.
    EXPECT_EQ(c.deltaMixer->gain(0), 1.0f);
    EXPECT_EQ(c.deltaMixer->gain(1), -1.0f);
    EXPECT_EQ(c.auditionVolume->input(), c.auditionDecimator.get());
    // The gain comes from the processor's limiter and not from a block of the channel, so all
    // channels are turned down by the same source. The limiter's view of the channels is wired
    // through auditionInputs, one input per channel index.
    EXPECT_EQ(c.auditionVolume->gain.producer(), p.limiter());
    EXPECT_EQ(c.auditionDecimator->input(), c.auditionSource());
    EXPECT_EQ(p.auditionInputs()->input(c.index())->source(), c.auditionDecimator.get());
    EXPECT_EQ(c.outputMeter->input(), c.outputRouter.get());
    EXPECT_EQ(c.inputMeter->input(), c.inputMeterDelay.get());
    EXPECT_EQ(c.gainReductionMeter->input(), c.gainDisplayVolume.get());
    EXPECT_EQ(c.sideChainMeter->input(), c.sideChainMeterDecimator.get());
    EXPECT_EQ(c.outputLoudnessFilter->input(), c.outputRouter.get());
    EXPECT_EQ(c.inputLoudnessFilter->input(), c.inputMeterDelay.get());
    EXPECT_EQ(p.history()->measurement(0)->input(c.index()), c.inputMeterDelay.get());
    EXPECT_EQ(p.history()->measurement(1)->input(c.index()), c.outputRouter.get());
    EXPECT_EQ(p.history()->measurement(2)->input(c.index()), c.gainDisplayVolume.get());
    EXPECT_EQ(p.leveler()->input(c.index()), c.triggerRouter.get());
    // A channel in a pair takes its side chain from the mid/side decoder of the pair's first
    // channel, and a channel alone takes it from its last EQ band. In 5.1, L and R read outputs of
    // L's fromMidSide, while C reads its own sideChainEq[5]. The casts give both arms of the
    // conditional one common pointer type.
    EXPECT_EQ(c.sideChainDelay->input(), c.toMidSide || c.pairSide() == 1
                  ? static_cast<wave::Producer*>(c.pairOwner()->fromMidSide->output(c.pairSide()))
                  : static_cast<wave::Producer*>(c.sideChainEq[5].get()));
    // The loop starts at band 1 because the input of band 0 differs by layout: it is the mid/side
    // encoder for a pair and the leveler for a channel alone.
    for (int b = 1; b < 6; ++b)
        EXPECT_EQ(c.sideChainEq[std::size_t(b)]->input(), c.sideChainEq[std::size_t(b - 1)].get());
    // Inputs 0 and 1, the channel's own signal and the external side chain, move with the
    // character placement and are checked in expectPlacement. The three sources here belong to the
    // processor and are shared by its channels.
    EXPECT_EQ(c.triggerRouter->input(2), p.hostPulse());
    EXPECT_EQ(c.triggerRouter->input(3), p.midiGateSource());
    EXPECT_EQ(c.triggerRouter->input(4), p.gatedNoise());
    // The list is flat with six entries per channel, so channel 2 owns entries 12 to 17.
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(p.levelSources()[std::size_t(c.index() * 6 + i)], nullptr) << i;
}

// With one channel there is nothing to link or to encode as mid/side, so the ports that join
// channels in the other layouts must exist here without an owner.
TEST_F(QuellixProcessorTest, MonoInventory)
{
    QuellixProcessor p(chl::layoutMono);
    ASSERT_EQ(p.channelCount(), 1);
    EXPECT_EQ(p.detectorLinker(), nullptr);
    EXPECT_EQ(p.auditionLinker(), nullptr);
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(p.ttmLinker(b), nullptr);
    const Channel& c = *p.channel(0);
    expectCommonWiring(p, c);
    expectNoOwnerBlocks(c);
    // A side of -1 says that the channel is in no pair. pairOwner still gives the channel itself
    // and not null, and helpers such as expectPlacement rely on that when they dereference it
    // without a check.
    EXPECT_EQ(c.pairSide(), -1);
    EXPECT_EQ(c.pairOwner(), &c);
    // Every link port is disconnected: the detector passes straight through.
    EXPECT_EQ(c.linkPort->owner(), nullptr);
    for (const auto& port : c.ttmLinkPorts)
        EXPECT_EQ(port->owner(), nullptr);
    EXPECT_EQ(c.detectorPort->owner(), nullptr);
    EXPECT_FALSE(c.toMidSide);
    EXPECT_FALSE(c.fromMidSide);
    EXPECT_EQ(c.wetSource(), c.makeUpVolume.get());
    EXPECT_EQ(c.outputMixer->input(1)->source(), c.dryRouter.get());
    // In mono the smoothed gain drives the volume directly. The stereo layout puts
    // midSideProcessor between the two.
    EXPECT_EQ(c.compressionVolume->gain.producer(), c.gainSmoother2.get());
    EXPECT_EQ(c.processedRouter->input(0), c.compressionVolume.get());
    EXPECT_EQ(c.auditionSource(), c.detectorPort.get());
    for (int b = 0; b < 3; ++b) {
        // The kind of port tells the layouts apart: mono and 5.1 use a plain Forwarder for each
        // TTM band, while stereo uses a MidSidePort.
        EXPECT_NE(dynamic_cast<wave::Forwarder*>(c.ttmBandPorts[std::size_t(b)].get()), nullptr);
        EXPECT_EQ(c.ttm->bandForTapIndex(b)->channelTap(), c.ttmBandPorts[std::size_t(b)].get());
        EXPECT_EQ(c.ttm->bandForTapIndex(b)->linkPort(), c.ttmLinkPorts[std::size_t(b)].get());
    }
    EXPECT_EQ(c.sideChainEq[0]->partner(), nullptr);
    EXPECT_EQ(c.gainHold->linked(), nullptr);
}

// The first channel keeps the blocks that the pair shares and the second refers to them. The test
// therefore checks three things: who holds a block, that both channels reach the same instance,
// and that each uses the output for its own side.
TEST_F(QuellixProcessorTest, StereoInventory)
{
    QuellixProcessor p(chl::layoutStereo);
    ASSERT_EQ(p.channelCount(), 2);
    EXPECT_EQ(p.detectorLinker(), nullptr);
    const Channel& l = *p.channel(0);
    const Channel& r = *p.channel(1);
    expectCommonWiring(p, l);
    expectCommonWiring(p, r);
    EXPECT_EQ(l.pairOwner(), &l);
    EXPECT_EQ(r.pairOwner(), &l);

    // Only the first channel holds the pair's blocks.
    EXPECT_TRUE(l.ownsStereoBlocks());
    EXPECT_TRUE(l.midSideProcessor && l.wetGainPan && l.dryGainPan && l.makeUpMidSide && l.compressionMidSide
        && l.detectorMidSide && l.auditionLinker);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(l.levelPans[std::size_t(k)]);
    for (int b = 0; b < 3; ++b) {
        EXPECT_TRUE(l.ttmLinkers[std::size_t(b)]);
        EXPECT_TRUE(l.ttmMidSideProcessors[std::size_t(b)]);
        // Made by the second channel, kept by the first.
        ASSERT_TRUE(l.ttmMidSideOutputs2[std::size_t(b)]);
        ASSERT_TRUE(l.ttmMidSideOutputs3[std::size_t(b)]);
        // Outputs 0 and 1 go to the two channels, as the port check below shows with pairSide. The
        // mid and side taps come after them as 2 and 3, and the bands of both channels read the
        // same two objects.
        EXPECT_EQ(l.ttmMidSideOutputs2[std::size_t(b)]->outputNumber(), 2);
        EXPECT_EQ(l.ttmMidSideOutputs3[std::size_t(b)]->outputNumber(), 3);
        for (const Channel* c : {&l, &r}) {
            EXPECT_EQ(c->ttm->bandForTapIndex(b)->midTap(), l.ttmMidSideOutputs2[std::size_t(b)].get());
            EXPECT_EQ(c->ttm->bandForTapIndex(b)->sideTap(), l.ttmMidSideOutputs3[std::size_t(b)].get());
            auto* port = dynamic_cast<Channel::MidSidePort*>(c->ttmBandPorts[std::size_t(b)].get());
            // A failed dynamic_cast gives null, so the test has to stop here before the port is
            // dereferenced.
            ASSERT_NE(port, nullptr);
            EXPECT_EQ(port->processor(), l.ttmMidSideProcessors[std::size_t(b)].get());
            EXPECT_EQ(port->outputNumber(), c->pairSide());
            EXPECT_EQ(c->ttmLinkPorts[std::size_t(b)]->owner(), l.ttmLinkers[std::size_t(b)].get());
        }
    }
    // The second channel's own slots must stay empty even for the outputs it made itself, since
    // those were handed to the first channel.
    expectNoOwnerBlocks(r);
    EXPECT_TRUE(l.toMidSide && l.fromMidSide);
    EXPECT_FALSE(r.toMidSide || r.fromMidSide);

    // The second channel links its blocks with the first.
    EXPECT_EQ(r.ttm->partner, l.ttm.get());
    // Partner links are checked from the second channel to the first. The gain holds below differ
    // in that each must name the other.
    EXPECT_EQ(r.saturator->partner(), l.saturator.get());
    for (int b = 0; b < 6; ++b)
        EXPECT_EQ(r.sideChainEq[std::size_t(b)]->partner(), l.sideChainEq[std::size_t(b)].get()) << b;
    // The mid/side gain stage pulls both gain holds in every frame: they run as a pair.
    EXPECT_EQ(r.gainHold->linked(), l.gainHold.get());
    EXPECT_EQ(l.gainHold->linked(), r.gainHold.get());

    // Each shared stage takes a channel on the input of its side and gives it back on the output
    // of the same side. For the gain that means gainSmoother2, midSideProcessor, then the gain of
    // compressionVolume; the audio goes on through compressionMidSide to processedRouter. A
    // swapped side anywhere would exchange the channels.
    for (const Channel* c : {&l, &r}) {
        const int side = c->pairSide();
        EXPECT_EQ(c->linkPort->owner(), l.detectorLinker.get());
        EXPECT_EQ(c->detectorPort->owner(), l.detectorMidSide.get());
        EXPECT_EQ(c->wetSource(), l.wetGainPan->output(side));
        EXPECT_EQ(l.wetGainPan->input(side), l.makeUpMidSide->output(side));
        EXPECT_EQ(c->outputMixer->input(1)->source(), l.dryGainPan->output(side));
        EXPECT_EQ(l.dryGainPan->input(side), c->dryRouter.get());
        EXPECT_EQ(c->inputVolume->gain.producer(), l.levelPans[Channel::inputLevelPan]->output(side));
        EXPECT_EQ(c->outputVolume->gain.producer(), l.levelPans[Channel::outputLevelPan]->output(side));
        EXPECT_EQ(c->compressionVolume->gain.producer(), l.midSideProcessor->output(side));
        EXPECT_EQ(l.midSideProcessor->input(side), c->gainSmoother2.get());
        EXPECT_EQ(l.compressionMidSide->input(side), c->compressionVolume.get());
        EXPECT_EQ(c->processedRouter->input(0), l.compressionMidSide->output(side));
        EXPECT_EQ(c->auditionSource(), l.auditionLinker->output(side));
        EXPECT_EQ(l.toMidSide->input(side), p.leveler()->output(c->index()));
        EXPECT_EQ(c->sideChainEq[0]->input(), l.toMidSide->output(side));
        EXPECT_EQ(l.fromMidSide->input(side), c->sideChainEq[5].get());
    }
    // midSideProcessor has four outputs in use: 0 and 1 drive the volumes of the two channels, and
    // 2 and 3 drive the two gains of the mid/side stage that follows those volumes.
    EXPECT_EQ(l.compressionMidSide->gain(0).producer(), l.midSideProcessor->output(2));
    EXPECT_EQ(l.compressionMidSide->gain(1).producer(), l.midSideProcessor->output(3));
    EXPECT_EQ(l.wetGainPan->gain(0).producer(), l.levelPans[Channel::wetLevelPan]->output(0));
    EXPECT_EQ(l.dryGainPan->gain(1).producer(), l.levelPans[Channel::dryLevelPan]->output(1));
}

// With six channels the linkers belong to the processor and span all channels, so no channel holds
// one. Pairs still exist, but they share just the TTM and saturator partners and the mid/side
// steps around the side-chain EQ.
TEST_F(QuellixProcessorTest, SurroundInventory)
{
    QuellixProcessor p(chl::layout51); // L R Ls Rs C LFE
    ASSERT_EQ(p.channelCount(), 6);
    ASSERT_NE(p.detectorLinker(), nullptr);
    ASSERT_NE(p.auditionLinker(), nullptr);
    // The wiring checks below compare pointers and would not notice a wrong operation, so the mode
    // of both linkers is checked here.
    EXPECT_EQ(p.detectorLinker()->linkOperation.get(), StereoLinkerBase::linkLevelsExtended);
    EXPECT_EQ(p.auditionLinker()->linkOperation.get(), StereoLinkerBase::linkSigned);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Channel& c = *p.channel(i);
        expectCommonWiring(p, c);
        expectNoOwnerBlocks(c); // no stereo-only blocks outside the stereo layout
        EXPECT_EQ(c.linkPort->owner(), p.detectorLinker());
        for (int b = 0; b < 3; ++b) {
            ASSERT_NE(p.ttmLinker(b), nullptr);
            EXPECT_EQ(c.ttmLinkPorts[std::size_t(b)]->owner(), p.ttmLinker(b));
            EXPECT_NE(dynamic_cast<wave::Forwarder*>(c.ttmBandPorts[std::size_t(b)].get()), nullptr);
        }
        EXPECT_EQ(c.auditionSource(), p.auditionLinker()->output(i));
        EXPECT_EQ(p.auditionLinker()->input(i), c.detectorPort.get());
        EXPECT_EQ(c.wetSource(), c.makeUpVolume.get());
        EXPECT_EQ(c.outputMixer->input(1)->source(), c.dryRouter.get());
        EXPECT_EQ(c.gainHold->linked(), nullptr); // no stage pulls the pair's holds together
    }
    // L/R and Ls/Rs are pairs; C and LFE are not.
    const int partnerOf[6] = {-1, 0, -1, 2, -1, -1};
    // An entry names the first channel of the pair for the second one: R (1) points to 0 and Rs
    // (3) to 2. L and Ls also have -1 but enter neither branch, because they own a pair. Their
    // toMidSide is checked after the loop.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Channel& c = *p.channel(i);
        if (partnerOf[i] >= 0) {
            const Channel& owner = *p.channel(partnerOf[i]);
            EXPECT_EQ(c.pairOwner(), &owner);
            EXPECT_EQ(c.ttm->partner, owner.ttm.get());
            EXPECT_EQ(c.saturator->partner(), owner.saturator.get());
            EXPECT_EQ(c.sideChainEq[3]->partner(), owner.sideChainEq[3].get());
            EXPECT_EQ(owner.toMidSide->input(1), p.leveler()->output(i));
        } else if (i == 4 || i == 5) {
            EXPECT_EQ(c.pairOwner(), &c);
            EXPECT_FALSE(c.toMidSide);
            // A channel alone has no mid/side step, so its first EQ band reads the leveler
            // directly.
            EXPECT_EQ(c.sideChainEq[0]->input(), p.leveler()->output(i));
        }
    }
    EXPECT_TRUE(p.channel(0)->toMidSide && p.channel(2)->toMidSide);
}


// --- Latency ------------------------------------------------------------------------

TEST_F(QuellixProcessorTest, LatencyIsConverterLatencyPlusMaximumLookahead)
{
    // Converter latency by rate and factor (2x .. 32x), as the converter design gives it.
    const struct
    {
        float rate;
        // Indexed by the oversampling setting minus 1: 8x is setting 3, so 44.1 kHz reads entry 2,
        // which is 72 samples. Setting 0 has no entry because nothing is converted and the
        // converter latency is 0.
        int converter[5];
    } table[] = {{44100.0f, {62, 68, 72, 74, 76}}, {48000.0f, {34, 40, 44, 46, 48}}};
    const float lookaheadMs[6] = {0.0f, 1.0f, 2.0f, 5.0f, 10.0f, 20.0f};
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    for (const auto& row : table) {
        host.setRate(row.rate);
        for (int option = 0; option <= 5; ++option) {
            p.maximumLookaheadParam.setValue(float(option), 0);
            // The look-ahead is cut to whole samples at the base rate: 5 ms at 44.1 kHz is 220.5
            // and counts as 220. Rounding up instead would put the expected latency one sample
            // off.
            const int ahead = int(std::trunc(double(row.rate) * lookaheadMs[option] / 1000.0));
            for (int os = 0; os <= 5; ++os) {
                SCOPED_TRACE(testing::Message() << row.rate << " Hz, oversampling " << os << ", look-ahead " << option);
                // The host reads the latency right after the change, before any block ran.
                p.oversamplingParam.setValue(float(os), 0);
                const int converter = os == 0 ? 0 : row.converter[os - 1];
                EXPECT_EQ(p.latency(), converter + ahead);
                // The latency is compared before and after the queued changes reach the graph. The
                // number given to the host at once must be the one the graph then settles on, or
                // the host would compensate for the wrong delay.
                p.drainParameterQueue();
                EXPECT_EQ(p.latency(), converter + ahead);
                EXPECT_EQ(p.oversampled()->factor(), 1 << os);
                // The converters of the graph agree with the reported number.
                EXPECT_EQ(os == 0 ? 0 : p.converters()->latency(1 << os), converter);
                for (int i = 0; i < p.channelCount(); ++i) {
                    // The dry path and the input meter skip the converters and the look-ahead
                    // line, so each has to wait for the whole reported latency to line up with the
                    // processed signal.
                    EXPECT_EQ(p.channel(i)->dryDelay->delay().delay(), converter + ahead);
                    EXPECT_EQ(p.channel(i)->inputMeterDelay->delay().delay(), converter + ahead);
                }
            }
        }
    }
    // The loops end on the last row and the highest options, which leaves 48 samples of conversion
    // and 48000 x 0.02 = 960 samples of look-ahead, 1008 in all.
    EXPECT_EQ(p.latency(), 48 + 960); // 48 kHz, 32x, 20 ms
}

// The main path is delayed by the maximum look-ahead whatever the look-ahead in use. Turning the
// look-ahead up shortens the side-chain delay instead, so the detector runs ahead while the host
// sees a constant latency.
TEST_F(QuellixProcessorTest, LookaheadDoesNotMoveTheLatency)
{
    QuellixProcessor p(chl::layoutMono);
    Host host(p);
    host.setRate(48000.0f);
    host.set(p.maximumLookaheadParam, 3.0f); // 5 ms
    const std::int32_t latency = p.latency();
    EXPECT_EQ(latency, 240);
    const Channel& c = *p.channel(0);
    // The last value lies beyond the 5 ms maximum to reach the cap. The expected side-chain delays
    // are 240, then 240 - 96 = 144, then 0, and for 12 ms again 0 and not a negative length.
    for (float ms : {0.0f, 2.0f, 5.0f, 12.0f}) {
        host.set(p.lookaheadParam, ms);
        EXPECT_EQ(p.latency(), latency);
        EXPECT_EQ(c.lookaheadDelay->delay().delay(), 240);
        // The detector leads by the look-ahead, capped at the maximum.
        EXPECT_EQ(c.sideChainDelay->delay().delay(), 240 - int(std::min(ms, 5.0f) * 48.0f)) << ms;
    }
    // While the side chain is auditioned the detector is aligned with the programme.
    host.set(p.lookaheadParam, 2.0f);
    // The two settings together start the audition. The look-ahead of 2 ms would leave the
    // side-chain delay at 144 samples, and the auditioned signal would be heard 96 samples ahead
    // of the programme.
    host.set(p.showSideChainParam, 1.0f);
    host.set(p.auditionSideChainParam, 1.0f);
    EXPECT_EQ(c.sideChainDelay->delay().delay(), 240);
    // A look-ahead of 2 ms is still set here, so a maximum of 0 has to override it: both delays
    // and the latency fall to 0.
    host.set(p.maximumLookaheadParam, 0.0f);
    EXPECT_EQ(c.lookaheadDelay->delay().delay(), 0);
    EXPECT_EQ(c.sideChainDelay->delay().delay(), 0);
    EXPECT_EQ(p.latency(), 0);
}

// --- Delay lines -------------------------------------------------------------------------

void expectDelaysFit(QuellixProcessor& p)
{
    const float rate = p.environment()->sampleRate();
    const int factor = p.oversampled()->factor();
    const int ahead = p.lookaheadSamples(rate);
    for (int i = 0; i < p.channelCount(); ++i) {
        const Channel& c = *p.channel(i);
        for (int k = 0; k < 4; ++k) {
            const wave::Delay& d = c.delayLine(k)->delay();
            EXPECT_GE(d.delay(), 0) << k;
            EXPECT_LE(d.delay(), d.maxDelay()) << k;
            // The ring must have exactly the capacity that the channel works out for the present
            // rate and factor. A ring left over from an earlier setting would fail even if the
            // delay still fitted.
            EXPECT_EQ(d.maxDelay(), c.delayCapacity(k)) << k;
        }
        // Nothing was clamped: the lines hold what the latency asks for.
        EXPECT_EQ(c.dryDelay->delay().delay(), p.latency());
        EXPECT_EQ(c.inputMeterDelay->delay().delay(), p.latency());
        // Placement 0 runs the line at the oversampled rate. Its length is the truncated base
        // count times the factor, for example 882 x 32 = 28224 for 20 ms at 44.1 kHz. That keeps
        // the delay a whole number of base samples, the unit in which the latency is reported.
        EXPECT_EQ(c.lookaheadDelay->delay().delay(), p.placement() == 1 ? ahead : ahead * factor);
    }
}

TEST_F(QuellixProcessorTest, DelaysFitTheirRingsAtEveryRateAndFactor)
{
    const float rates[] = {22050.0f, 32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f};
    // One processor per placement goes through all rates and factors in turn, so the rings are
    // checked after changes from other settings and not just after construction.
    for (int placement : {1, 0}) {
        QuellixProcessor p(chl::layoutStereo);
        Host host(p);
        host.set(p.maximumLookaheadParam, 5.0f); // 20 ms, the longest
        host.set(p.lookaheadParam, 7.0f);
        // Placement 0 takes both settings: the character stage must be on and its routing must be
        // 0. Either one alone leaves the placement at 1.
        if (placement == 0) {
            host.set(p.characterParam, 2.0f);
            host.set(p.characterRoutingParam, 0.0f);
        }
        for (float rate : rates)
            for (int os = 0; os <= 5; ++os) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, oversampling " << os << ", placement " << placement);
                // The rate moving under a set factor, and the factor under a set rate.
                host.set(p.oversamplingParam, float(os));
                host.setRate(rate);
                expectDelaysFit(p);
                // Mirrors the factor while the rate stays put, so 1x jumps to 32x and 32x falls to
                // 1x. These are the largest steps a ring sized for the old factor could meet.
                host.set(p.oversamplingParam, float(5 - os));
                expectDelaysFit(p);
            }
    }
}

TEST_F(QuellixProcessorTest, DryDelayHoldsTheConverterLatencyAt32x)
{
    // 20 ms at 44.1 kHz plus 76 samples of 32x conversion: more than a fixed
    // allowance of 68 samples beyond the look-ahead would hold.
    QuellixProcessor p(chl::layoutMono);
    // The rate is set last, so the delays must be sized for a look-ahead and a factor that were
    // chosen earlier. At 958 samples the latency is 8 more than the 950 named above.
    Host host(p);
    host.set(p.maximumLookaheadParam, 5.0f);
    host.set(p.oversamplingParam, 5.0f);
    host.setRate(44100.0f);
    EXPECT_EQ(p.latency(), 882 + 76);
    EXPECT_GT(p.latency(), 882 + 68);
    EXPECT_EQ(p.channel(0)->dryDelay->delay().delay(), 958);
    EXPECT_GE(p.channel(0)->dryDelay->delay().maxDelay(), 958);
    // The 32x converter has the longest latency at this rate, so the bound has to equal it.
    EXPECT_EQ(QuellixProcessor::maxConverterLatency(44100.0f), 76);
}

TEST_F(QuellixProcessorTest, SideChainDelayIsNeverNegative)
{
    // At 32x the oversampled look-ahead counts 44 base samples x 32 = 1408,
    // while 1 ms at the oversampled rate truncates to 1411 samples.
    EXPECT_EQ(Channel::sideChainDelayLength(1408, 1411200.0, 1.0f), 0);
    // The length is the look-ahead line minus the look-ahead in samples at the given rate: 2 ms at
    // 48 kHz is 96, and 240 - 96 = 144. In the next case 20 ms asks for 960 samples of a line of
    // length 0, and the result stops at 0.
    EXPECT_EQ(Channel::sideChainDelayLength(240, 48000.0, 2.0f), 144);
    EXPECT_EQ(Channel::sideChainDelayLength(0, 48000.0, 20.0f), 0);

    // Repeats the first case through a whole processor: the character stage comes first, so the
    // side chain is oversampled, and the look-ahead equals its maximum of 1 ms.
    QuellixProcessor p(chl::layoutMono);
    Host host(p);
    host.set(p.characterParam, 1.0f);
    host.set(p.characterRoutingParam, 0.0f);
    host.set(p.maximumLookaheadParam, 1.0f);
    host.set(p.lookaheadParam, 1.0f);
    host.set(p.oversamplingParam, 5.0f);
    host.setRate(44100.0f);
    const Channel& c = *p.channel(0);
    EXPECT_EQ(c.lookaheadDelay->environment(), p.oversampled());
    EXPECT_EQ(c.lookaheadDelay->delay().delay(), 44 * 32);
    EXPECT_EQ(c.sideChainDelay->delay().delay(), 0);
    // The latency counts base samples, so the look-ahead adds 44 here although its line holds 1408
    // samples at the oversampled rate.
    EXPECT_EQ(p.latency(), 76 + 44);
}

// --- Side-chain rebuild ------------------------------------------------------------------

void expectPlacement(QuellixProcessor& p, int placement)
{
    ASSERT_EQ(p.placement(), placement);
    // With placement 1 the side chain runs at the base rate and is converted up just before the
    // detector. With placement 0 it is built at the oversampled rate. The blocks shared by the
    // processor must move with the channels, or the two would run at different rates.
    wave::Environment* e = placement == 1 ? p.environment() : p.oversampled();
    EXPECT_EQ(p.sideChainEnvironment(), e);
    EXPECT_EQ(p.leveler()->environment(), e);
    EXPECT_EQ(p.hostPulse()->environment(), e);
    EXPECT_EQ(p.midiGateSource()->environment(), e);
    EXPECT_EQ(p.gatedNoise()->environment(), e);
    for (int i = 0; i < p.channelCount(); ++i) {
        SCOPED_TRACE(i);
        const Channel& c = *p.channel(i);
        const Channel& owner = *c.pairOwner();
        EXPECT_EQ(c.lookaheadDelay->environment(), e);
        EXPECT_EQ(c.sideChainDelay->environment(), e);
        EXPECT_EQ(c.triggerRouter->environment(), e);
        for (const auto& band : c.sideChainEq)
            EXPECT_EQ(band->environment(), e);
        if (c.toMidSide) {
            EXPECT_EQ(c.toMidSide->environment(), e);
        }
        // 20 ms at the base rate; oversampled, 20 ms at the largest factor, so
        // that factor changes never resize the line.
        const double largestRate = double(p.environment()->sampleRate()) * (placement == 1 ? 1 : 32);
        // At 48 kHz this is 960 samples for placement 1 and 1536000 x 0.02 = 30720 for placement
        // 0, whatever the factor now set.
        EXPECT_EQ(c.lookaheadDelay->delay().maxDelay(), int(std::trunc(largestRate * 0.02)));
        // In stereo the make-up gain is a mid/side stage kept by the pair's first channel, with
        // one input per side. Elsewhere it is the channel's own volume. Both must be fed by the
        // same point of the main path.
        wave::Producer* wetFeed = c.isStereoLayout() ? owner.makeUpMidSide->input(c.pairSide()) : c.makeUpVolume->input();
        if (placement == 1) {
            // Placement 1 runs the main path as input volume, look-ahead delay, interpolator,
            // compression, saturator and make-up. The trigger reads the input volume, so the
            // detector does not hear the saturator.
            EXPECT_EQ(c.lookaheadDelay->input(), c.inputVolume.get());
            EXPECT_EQ(c.mainInterpolator->input(), c.lookaheadDelay.get());
            EXPECT_EQ(c.saturator->input(), c.processedRouter.get());
            EXPECT_EQ(c.triggerRouter->input(0), c.inputVolume.get());
            EXPECT_EQ(c.triggerRouter->input(1), c.connectedSideChainInput());
            EXPECT_EQ(c.sideChainInterpolator->input(), c.sideChainDelay.get());
            EXPECT_EQ(c.detectorPort->input(), c.sideChainInterpolator.get());
            EXPECT_EQ(c.compressionVolume->input(), c.mainInterpolator.get());
            EXPECT_EQ(c.deltaMixer->producer(0), c.mainInterpolator.get());
            EXPECT_EQ(c.ttm->input(0), c.mainInterpolator.get());
            EXPECT_EQ(wetFeed, c.saturator.get());
            EXPECT_EQ(p.history()->measurement(3)->input(i), p.leveler()->output(i));
            // At the base rate the history reads the leveler directly. The decimators stay in the
            // channel but must be disconnected, since there is nothing to convert down.
            EXPECT_EQ(c.sideChainHistoryDecimator->input(), nullptr);
            EXPECT_EQ(c.sideChainEqHistoryDecimator->input(), nullptr);
        } else {
            // Placement 0 moves the interpolator and the saturator ahead of the look-ahead delay.
            // The trigger then reads the saturated signal, and the external side chain is
            // converted up before the router, because the router now works at the oversampled
            // rate.
            EXPECT_EQ(c.mainInterpolator->input(), c.inputVolume.get());
            EXPECT_EQ(c.saturator->input(), c.mainInterpolator.get());
            EXPECT_EQ(c.lookaheadDelay->input(), c.saturator.get());
            EXPECT_EQ(c.triggerRouter->input(0), c.saturator.get());
            EXPECT_EQ(c.triggerRouter->input(1), c.sideChainInterpolator.get());
            EXPECT_EQ(c.sideChainInterpolator->input(), c.connectedSideChainInput());
            EXPECT_EQ(c.detectorPort->input(), c.sideChainDelay.get());
            EXPECT_EQ(c.compressionVolume->input(), c.lookaheadDelay.get());
            EXPECT_EQ(c.deltaMixer->producer(0), c.lookaheadDelay.get());
            EXPECT_EQ(c.ttm->input(0), c.lookaheadDelay.get());
            EXPECT_EQ(wetFeed, c.processedRouter.get());
            // History taps are decimated back to the base rate.
            EXPECT_EQ(p.history()->measurement(3)->input(i), c.sideChainHistoryDecimator.get());
            EXPECT_EQ(c.sideChainHistoryDecimator->input(), p.leveler()->output(i));
            EXPECT_EQ(p.history()->measurement(4)->input(i), c.sideChainEqHistoryDecimator.get());
        }
        EXPECT_EQ(c.ttm->input(1), c.detectorPort.get());
        EXPECT_EQ(c.compressor->input(), c.detectorPort.get());
        // The second channel's bands must link to the bands the first channel holds now. A rebuild
        // that renewed the bands without linking them again would leave a pointer to the earlier
        // ones.
        if (c.pairSide() == 1 && &owner != &c) {
            for (int b = 0; b < 6; ++b)
                EXPECT_EQ(c.sideChainEq[std::size_t(b)]->partner(), owner.sideChainEq[std::size_t(b)].get());
        }
    }
}

TEST_F(QuellixProcessorTest, CharacterPlacementRebuildsTheSideChain)
{
    for (int layout : {chl::layoutMono, chl::layoutStereo, chl::layout51}) {
        SCOPED_TRACE(layout);
        QuellixProcessor p(layout);
        Host host(p);
        host.set(p.oversamplingParam, 2.0f);
        host.setRate(48000.0f);
        // The count is taken after the rate and factor are set, so the steps below measure only
        // the rebuilds they cause themselves.
        const int builds = p.graphBuilds();
        expectPlacement(p, 1);

        // Routing alone does nothing while the character stage is off.
        host.set(p.characterRoutingParam, 0.0f);
        EXPECT_EQ(p.graphBuilds(), builds);
        expectPlacement(p, 1);

        host.set(p.characterParam, 1.0f);
        EXPECT_EQ(p.graphBuilds(), builds + 1);
        expectPlacement(p, 0);
        // Another character type keeps the placement.
        host.set(p.characterParam, 3.0f);
        EXPECT_EQ(p.graphBuilds(), builds + 1);

        host.set(p.characterRoutingParam, 1.0f);
        EXPECT_EQ(p.graphBuilds(), builds + 2);
        expectPlacement(p, 1);

        // The character stage is still on, so routing 0 moves the placement to 0, and switching
        // the stage off moves it back to 1. That makes two rebuilds, which takes the count from 2
        // to 4.
        host.set(p.characterRoutingParam, 0.0f);
        host.set(p.characterParam, 0.0f);
        EXPECT_EQ(p.graphBuilds(), builds + 4);
        expectPlacement(p, 1);

        // Processing runs after four rebuilds in a row, so a block left without an input or with
        // old state would have the chance to show up in the samples.
        const auto out = host.run(programme(host.channels, 2048, 48000.0f), 64);
        for (const auto& ch : out)
            for (float v : ch)
                ASSERT_TRUE(std::isfinite(v));
    }
}

// For style 9 the route equals the selected input. Style 13 sends inputs 2 and 3 both to route 4,
// the gated noise, and pulseSelector then tells them apart with index 0 or 1. Of the cases listed,
// the host pulse is enabled just for input 2.
TEST_F(QuellixProcessorTest, TriggerSelection)
{
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    const struct
    {
        int style;
        int input;
        int route;
        bool pulseOn;
    } cases[] = {{9, 0, 0, false}, {9, 1, 1, false}, {9, 2, 2, true}, {9, 3, 3, false}, {13, 0, 0, false},
        {13, 2, 4, true}, {13, 3, 4, false}};
    for (const auto& tc : cases) {
        // The style parameter holds a position in its own list, not the enum value, so the value
        // is looked up first.
        host.set(p.styleParam, float(p.styleParam.indexOfValue(CompressorStyle(tc.style))));
        host.set(p.sideChainInputParam, float(tc.input));
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(p.channel(i)->triggerRouter->selectedRoute.get(), tc.route) << tc.style << " " << tc.input;
        EXPECT_EQ(p.hostPulse()->isEnabled(), tc.pulseOn);
        if (tc.style == 13) {
            EXPECT_EQ(p.pulseSelector()->selectedIndex(), tc.input == 3 ? 1 : 0);
        }
    }
    // The selection survives a rebuild.
    host.set(p.characterParam, 1.0f);
    host.set(p.characterRoutingParam, 0.0f);
    EXPECT_EQ(p.channel(1)->triggerRouter->selectedRoute.get(), 4);
}

TEST_F(QuellixProcessorTest, MidiNotesGateTheTrigger)
{
    QuellixProcessor p(chl::layoutMono);
    p.noteOff(60, 1.0f); // nothing held: nothing changes
    EXPECT_EQ(p.notesHeld(), 0);
    p.noteOn(60, 1.0f);
    p.noteOn(62, 1.0f);
    EXPECT_EQ(p.midiGateSource()->parameter.target(), 1.0f);
    p.noteOff(60, 1.0f);
    // The gate follows the number of held notes and not the last event. Two notes down and one up
    // leaves one, so the target stays at 1.
    EXPECT_EQ(p.notesHeld(), 1);
    EXPECT_EQ(p.midiGateSource()->parameter.target(), 1.0f);
    p.noteOn(64, 1.0f);
    // Notes 62 and 64 are down at this point. Note number 0 releases both at once, where an
    // ordinary release would lower the count by one.
    p.noteOff(0, 1.0f); // all notes off
    EXPECT_EQ(p.notesHeld(), 0);
    EXPECT_EQ(p.midiGateSource()->parameter.target(), 0.0f);
}

// The host pulse follows the beat with a cycle of offset / 2^sync whole
// notes; the settings move between calls, and unusable host values leave it.
TEST_F(QuellixProcessorTest, HostPulseCycleFollowsItsSettingsBetweenCalls)
{
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float offset; // parameter value, -1 .. 1
        int sync;     // menu index
        float tempo;
        float position;
    } steps[] = {{0.0f, 2, 120.0f, 0.0f}, {0.0f, 2, 120.0f, 1.25f}, {0.0f, 4, 120.0f, 1.75f},
        {0.5f, 4, 120.0f, 2.0f}, {0.5f, 4, 97.0f, 2.0f}, {0.5f, 0, 97.0f, 3.5f}, {-0.0f, 0, 97.0f, 5.0f},
        {-1.0f, 1, 140.0f, 6.5f}, {-1.0f, 1, nan, 7.0f}, {-1.0f, 3, 140.0f, inf}, {1.0f, 3, 140.0f, 9.25f},
        {0.3f, 3, 140.0f, 9.5f}, {0.3f, 2, 140.0f, 9.75f}, {0.0f, 2, 120.0f, 10.0f}};
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        QuellixProcessor p(chl::layoutStereo);
        Host host(p);
        host.setRate(rate);
        // The reference has its own environment at the same rate, so it computes with the same
        // settings but shares no state with the processor's pulse.
        wave::Environment env(256, true);
        env.setSampleRate(rate);
        XLFO reference(&env);
        reference.reset();
        XLFO& pulse = *p.hostPulse();
        pulse.reset();
        // Neither side is reset between steps, so phase and beat position carry over, and an error
        // in one step would still show in later ones. The steps with a NaN tempo and an infinite
        // position check that both sides come through bad values in the same state.
        for (std::size_t k = 0; k < std::size(steps); ++k) {
            const auto& st = steps[k];
            host.set(p.hostTriggerOffsetParam, st.offset);
            host.set(p.hostTriggerSyncParam, float(st.sync));
            // Makes sure the menu index arrived unchanged, because the reference cycle below uses
            // st.sync directly. Index 2 divides the plain offset by 4, index 4 by 16.
            ASSERT_EQ(int(p.hostTriggerSyncParam.indexedValue()), st.sync);
            // Worked out afresh for every call.
            const float cycle = p.hostTriggerOffsetParam.valueToPlain(p.hostTriggerOffsetParam.value())
                / std::exp2(float(st.sync));
            reference.syncToTempo(st.tempo, st.position, cycle);
            p.setHostPosition(st.tempo, st.position);
            const std::string at = std::to_string(rate) + " step " + std::to_string(k);
            // Comparing the bits is stricter than comparing the floats: 0 and -0 would count as
            // different, and two equal NaN patterns as the same.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(pulse.rate.parameter().target()),
                      std::bit_cast<std::uint32_t>(reference.rate.parameter().target()))
                << at;
            EXPECT_EQ(pulse.accumulator(), reference.accumulator()) << at;
            EXPECT_EQ(pulse.phase(), reference.phase()) << at;
            EXPECT_EQ(pulse.beatPosition(), reference.beatPosition()) << at;
        }
    }
}

TEST_F(QuellixProcessorTest, ProcessingModeGatesCharacterDrift)
{
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    host.set(p.characterParam, 1.0f);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(p.channel(i)->saturator->randomDrift.get()); // until a mode is set
        EXPECT_TRUE(p.channel(i)->compressor->characterProcessing.get());
    }
    // Mode 0 has to win over the character setting. The change to character 2 that follows would
    // switch the drift on again if that handler did not look at the mode.
    p.setProcessingMode(0);
    host.set(p.characterParam, 2.0f); // stays off across character changes
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(p.channel(i)->saturator->randomDrift.get());
        EXPECT_FALSE(p.channel(i)->compressor->characterProcessing.get());
    }
    p.setProcessingMode(1);
    EXPECT_TRUE(p.channel(1)->compressor->characterProcessing.get());
    host.set(p.characterParam, 0.0f);
    // Mode 1 alone is not enough: with the character stage off the processing stays off, so both
    // conditions have to hold.
    EXPECT_FALSE(p.channel(1)->compressor->characterProcessing.get());
}

// --- Loudness meters -----------------------------------------------------------------------

// Loudness only feeds the editor: every meter measures while the editor has
// fetched display data within the last second.
TEST_F(QuellixProcessorTest, LoudnessMetersMeasureOnlyWhileTheEditorReads)
{
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    host.setRate(48000.0f);
    // Two meters for the whole programme and two for each of the two channels make six, and each
    // must carry the flag.
    std::vector<LoudnessMeter*> meters = {p.overallLoudness(0), p.overallLoudness(1)};
    for (int c = 0; c < p.channelCount(); ++c)
        for (int k = 0; k < 2; ++k)
            meters.push_back(p.channelLoudnessMeter(c, k));
    for (LoudnessMeter* m : meters)
        EXPECT_TRUE(m->onlyWhileDisplayActive.get());

    const auto in = programme(2, 4800, 48000.0f);
    // The output meter (the input one also waits for Show Input Level Meter).
    auto momentary = [&p](int k) {
        return p.channelLoudnessMeter(0, k)->source(LoudnessMeter::momentarySource)->level(ILevelSource::currentLevel);
    };
    // Nobody has read display data yet: nothing is measured.
    host.run(in, 64);
    // The meter still gives its floor of -180 although 0.1 s of programme has passed through the
    // graph.
    EXPECT_EQ(momentary(1), -180.0f);

    std::stringstream stream;
    BinaryDataWriter writer(&stream);
    // Writing the process state is what counts as the editor fetching display data. The stream's
    // content does not matter here. The call has to come before the second run, which then
    // measures the same programme.
    p.writeProcessState(writer);
    host.run(in, 64);
    EXPECT_GT(momentary(1), -60.0f);
}

// --- Allocation ----------------------------------------------------------------------------

TEST_F(QuellixProcessorTest, ProcessingAllocatesNothing)
{
    for (int layout : {chl::layoutMono, chl::layoutStereo, chl::layout51})
        for (int placement : {1, 0}) {
            SCOPED_TRACE(testing::Message() << "layout " << layout << ", placement " << placement);
            QuellixProcessor p(layout);
            Host host(p);
            host.set(p.oversamplingParam, 3.0f);
            host.set(p.maximumLookaheadParam, 3.0f);
            host.set(p.lookaheadParam, 2.0f);
            if (placement == 0) {
                host.set(p.characterParam, 1.0f);
                host.set(p.characterRoutingParam, 0.0f);
            }
            host.setRate(44100.0f);
            const auto in = programme(host.channels, 4096, 44100.0f);
            host.run(in, 256); // first blocks: the bypass lines follow the latency
            // The buffers and pointer lists are made before the counter starts, so that the test's
            // own allocations are not counted.
            std::vector<std::vector<float>> out(in.size(), std::vector<float>(in[0].size()));
            std::vector<const float*> ins;
            std::vector<float*> outs;
            for (std::size_t c = 0; c < in.size(); ++c) {
                ins.push_back(in[c].data());
                outs.push_back(out[c].data());
            }
            testsupport::AllocationCounter counter;
            for (int pos = 0; pos + 256 <= 4096; pos += 256) {
                for (std::size_t c = 0; c < in.size(); ++c) {
                    ins[c] = in[c].data() + pos;
                    outs[c] = out[c].data() + pos;
                }
                // Calls the processor directly because host.run returns newly made vectors, which
                // would be counted. The 4096 samples go through as 16 blocks of 256, and the
                // pointers are only moved along.
                p.process(ins.data(), host.channels, outs.data(), host.channels, 256, nullptr);
            }
            EXPECT_EQ(counter.count(), 0u);
        }
}

TEST_F(QuellixProcessorTest, OnlyAPlacementChangeRebuildsTheGraph)
{
    QuellixProcessor p(chl::layoutStereo);
    Host host(p);
    host.setRate(48000.0f);
    const int builds = p.graphBuilds();
    // Settings that only retune blocks leave the graph alone.
    host.set(p.lookaheadParam, 3.0f);
    host.set(p.mixParam, 0.5f);
    host.set(p.styleParam, float(p.styleParam.indexOfValue(styleTtm)));
    host.set(p.sideChainInputParam, 1.0f);
    // Sets the routing while the character stage is off, which must not rebuild. It also prepares
    // the step below, where switching the stage on is then enough to change the placement.
    host.set(p.characterRoutingParam, 0.0f);
    EXPECT_EQ(p.graphBuilds(), builds);
    {
        // The rebuild is the one place that makes blocks while running.
        testsupport::AllocationCounter counter;
        // The rebuild happens inside this call, so its allocations fall within the counter's
        // scope. A count of 0 would mean that the counter misses allocations or that no blocks
        // were made.
        host.set(p.characterParam, 1.0f);
        EXPECT_GT(counter.count(), 0u);
    }
    EXPECT_EQ(p.graphBuilds(), builds + 1);
}

} // namespace
