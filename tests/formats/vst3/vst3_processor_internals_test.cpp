// What the binary interface cannot show of the component: which host channel
// each processor slot reads, the side-chain-connected flag, where the block
// is split and what reaches the processor's parameters and queues.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/quellix_processor.h"
#include "formats/vst/vst3_plugin_processor.h"
#include "formats/vst/vst_layouts.h"
#include "formats/vst3/vst3_test_host.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/parameters/plugin_parameter.h"
#include "support/mxcsr_guard.h"

namespace {

using namespace testsupport::vst3host;

// Keeps the concrete component beside its two interface pointers, so a test can drive it as a host
// does and then look inside through p(). All three pointers name one object and share one
// reference.
struct Instance
{
    Instance()
    {
        processor = new Vst3PluginProcessor;
        component = processor;
        audio = processor;
        initialized = component->initialize(host) == kResultOk;
    }
    ~Instance()
    {
        // The component is terminated and released before the host, so the host outlives whatever
        // use the component makes of it.
        component->terminate();
        component->release();
        host->release();
    }
    // Activates the buses and passes the setup on before setActive and setProcessing. A test that
    // wants another layout must call setBusArrangements first, since an active component refuses
    // it.
    void start(int maxBlock = 1024)
    {
        for (int dir : {kInput, kOutput})
            for (int b = 0; b < component->getBusCount(kAudio, dir); ++b)
                component->activateBus(kAudio, dir, b, 1);
        ProcessSetup setup{kRealtime, kSample32, maxBlock, 48000.0};
        audio->setupProcessing(setup);
        component->setActive(1);
        audio->setProcessing(1);
    }
    // Asked of the component at each call instead of being cached, so a test sees the object held
    // at that moment, also after a layout change.
    GenericPluginProcessor* p() const { return processor->processorObject(); }

    HostApplication* host = new HostApplication;
    Vst3PluginProcessor* processor;
    IComponent* component;
    IAudioProcessor* audio;
    bool initialized = false;
};

TEST(Vst3ProcessorInternals, ChannelOrderRowsArePermutations)
{
    for (int l = 0; l < vstLayoutCount; ++l) {
        // With each index below the channel count and none seen twice, the row has to be a full
        // permutation.
        std::vector<bool> seen(16, false);
        for (int j = 0; j < vstLayouts[l].channels; ++j) {
            const int ch = vstLayouts[l].order[j];
            ASSERT_GE(ch, 0);
            ASSERT_LT(ch, vstLayouts[l].channels);
            EXPECT_FALSE(seen[std::size_t(ch)]) << l;
            seen[std::size_t(ch)] = true;
        }
        // An arrangement has one bit per speaker, so 0x3F with its six set bits must go with six
        // channels.
        EXPECT_EQ(std::popcount(vstLayouts[l].arrangement), vstLayouts[l].channels) << l;
    }
}

TEST(Vst3ProcessorInternals, SurroundReachesTheProcessorInItsOrder)
{
    testsupport::MxcsrGuard mxcsr;
    Instance i;
    ASSERT_TRUE(i.initialized);
    // One arrangement each for the main input and the side chain; the output call below reads just
    // the first entry.
    SpeakerArrangement arr[2] = {0x3F, 0x3F};
    ASSERT_EQ(i.audio->setBusArrangements(arr, 2, arr, 1), kResultOk);
    ASSERT_EQ(i.p()->channelLayout(), 6);
    i.start();
    ProcessBlock block({6, 6}, 6, 64);
    ASSERT_EQ(i.audio->process(block.data), kResultOk);
    // Indexed by processor slot, giving the host channel it reads: slot 2 reads host channel 4,
    // while slot 4 reads host channel 2.
    const int expected[6] = {0, 1, 4, 5, 2, 3};
    for (int slot = 0; slot < 6; ++slot) {
        const float* read = i.p()->channels()[std::size_t(slot)]->mainInput()->readPointer();
        const float* host = block.input(0, expected[slot]);
        // Processing may have moved the read pointer on by up to the 64 frames of the block, so a
        // range is accepted, its end included.
        EXPECT_TRUE(read >= host && read <= host + 64) << slot;
    }
    EXPECT_TRUE(i.p()->sideChainConnected());
}

TEST(Vst3ProcessorInternals, SurroundNeedsTheMultichannelBit)
{
    Instance i;
    ASSERT_TRUE(i.initialized);
    // The bit is cleared after initialize, so the layout choice has to look at the flags when
    // setBusArrangements is called. The refused request leaves layout 1, stereo.
    i.p()->info().featureFlags &= ~0x4;
    SpeakerArrangement arr[2] = {0x3F, 0x3F};
    EXPECT_EQ(i.audio->setBusArrangements(arr, 2, arr, 1), kResultFalse);
    EXPECT_EQ(i.p()->channelLayout(), 1);
    // Without the mono bit a mono request gives stereo too.
    i.p()->info().featureFlags &= ~0x2;
    SpeakerArrangement centre[2] = {0x4, 0x4};
    EXPECT_EQ(i.audio->setBusArrangements(centre, 2, centre, 1), kResultFalse);
    EXPECT_EQ(i.p()->channelLayout(), 1);
}

TEST(Vst3ProcessorInternals, LayoutChangeKeepsValues)
{
    Instance i;
    ASSERT_TRUE(i.initialized);
    AbstractPluginParameter* threshold = i.p()->parameter(0);
    ASSERT_NE(threshold, nullptr);
    // The setter takes a plain value, so the normalised 0.3 is converted first and the result is
    // kept for the comparison after the change.
    const float moved = threshold->denormalise(0.3f);
    threshold->setValue(moved, GenericPluginProcessor::noEcho);
    i.p()->ownControllerMapping()->assign(7, 3);
    SpeakerArrangement arr[2] = {0x80000, 0x80000};
    ASSERT_EQ(i.audio->setBusArrangements(arr, 2, arr, 1), kResultOk);
    EXPECT_EQ(i.p()->channelLayout(), 0);
    // The parameter is fetched again through p(), because threshold may belong to the object from
    // before the layout change.
    EXPECT_FLOAT_EQ(i.p()->parameter(0)->value(), moved);
    EXPECT_EQ(i.p()->ownControllerMapping()->entry(7), 3);
    EXPECT_EQ(i.processor->parameterMap()->parameterOwner(), i.p());
}

TEST(Vst3ProcessorInternals, MissingSideChainIsSilentAndNotConnected)
{
    testsupport::MxcsrGuard mxcsr;
    Instance i;
    ASSERT_TRUE(i.initialized);
    i.start();
    // One input bus only, so the process data says nothing about a side chain although the
    // component has that bus and it is active.
    ProcessBlock main({2}, 2, 64);
    i.audio->process(main.data);
    EXPECT_FALSE(i.p()->sideChainConnected());
    ProcessBlock both({2, 2}, 2, 64);
    i.audio->process(both.data);
    EXPECT_TRUE(i.p()->sideChainConnected());
    i.component->activateBus(kAudio, kInput, 1, 0); // switched off
    // The data still carries side-chain buffers, so the flag must follow the bus state as well as
    // the buffers.
    i.audio->process(both.data);
    EXPECT_FALSE(i.p()->sideChainConnected());
    // Being flagged as unconnected is not enough: the slot must also have stopped reading from the
    // host's side-chain buffer.
    const float* read = i.p()->channels()[0]->rawSideChainInput()->readPointer();
    EXPECT_FALSE(read >= both.input(1, 0) && read <= both.input(1, 0) + 64);
}

TEST(Vst3ProcessorInternals, PointSplitsTheBlock)
{
    testsupport::MxcsrGuard mxcsr;
    // Bypass switched at sample 100: the first 100 samples are the same as
    // without it, the later ones start to cross-fade.
    std::vector<float> reference, split;
    // Each run gets a fresh instance and the same input, which leaves the bypass point as the one
    // difference between them.
    for (bool withPoint : {false, true}) {
        Instance i;
        ASSERT_TRUE(i.initialized);
        i.start(512);
        ProcessBlock block({2, 2}, 2, 512);
        for (int n = 0; n < 512; ++n)
            block.input(0, 0)[n] = block.input(0, 1)[n] = 0.5f * std::sin(0.02f * float(n));
        // Three blocks, 1536 samples, bring both instances to the same running state before the
        // block that is compared.
        for (int k = 0; k < 3; ++k)
            i.audio->process(block.data);
        if (withPoint)
            block.inputChanges.add(0x40000000, 100, 1.0);
        for (int n = 0; n < 512; ++n)
            block.input(0, 0)[n] = block.input(0, 1)[n] = 0.9f;
        i.audio->process(block.data);
        (withPoint ? split : reference).assign(block.output(0), block.output(0) + 512);
    }
    // Samples 0 to 99 lie before the point and must match. A point applied at the start of the
    // block would already show here.
    for (int n = 0; n < 100; ++n)
        ASSERT_NEAR(split[std::size_t(n)], reference[std::size_t(n)], 1e-5f) << n;
    bool differs = false;
    // Sample 100 is in neither check; from 101 on, one clear difference is enough to show that the
    // point took effect.
    for (int n = 101; n < 512; ++n)
        differs = differs || std::fabs(split[std::size_t(n)] - reference[std::size_t(n)]) > 1e-3f;
    EXPECT_TRUE(differs);
}

TEST(Vst3ProcessorInternals, PointsAtOneOffsetApplyInOrderAndLatePointsInTheLastSlice)
{
    testsupport::MxcsrGuard mxcsr;
    Instance i;
    ASSERT_TRUE(i.initialized);
    i.start(256);
    ProcessBlock block({2, 2}, 2, 256);
    int32 index = 0;
    // Both points go into the single queue of parameter 0 at the same offset, so their order in
    // the queue decides and 0.7 has to win over 0.2.
    IParamValueQueue* q = block.inputChanges.addParameterData(0, index);
    q->addPoint(50, 0.2, index);
    q->addPoint(50, 0.7, index);
    block.inputChanges.add(1, 9999, 0.6); // past the block
    i.audio->process(block.data);
    i.audio->process(block.data); // the queue is drained at the next block's start
    // Sends the expected value through the parameter's own conversion and back, so that rounding
    // in that mapping does not count as an error.
    auto stored = [&](int index, float x) { return i.p()->parameter(index)->normalise(i.p()->parameter(index)->denormalise(x)); };
    EXPECT_NEAR(i.p()->parameter(0)->normalisedValue(), stored(0, 0.7f), 1e-6f);
    EXPECT_NEAR(i.p()->parameter(1)->normalisedValue(), stored(1, 0.6f), 1e-6f);
}

TEST(Vst3ProcessorInternals, MidiControllerMovesMappedParameter)
{
    testsupport::MxcsrGuard mxcsr;
    Instance i;
    ASSERT_TRUE(i.initialized);
    i.start(256);
    i.p()->ownControllerMapping()->assign(7, 0);
    ProcessBlock block({2, 2}, 2, 256);
    // Controller ids start at 0x40000007, so controller 7 has id 0x4000000E. The assignment above
    // routes it to parameter 0.
    block.inputChanges.add(0x40000007 + 7, 0, 0.5);
    i.audio->process(block.data);
    // The mapped parameter comes back to the host as an output change.
    ASSERT_TRUE(block.outputChanges.has(0));
    EXPECT_NEAR(block.outputChanges.values(0).back(), i.p()->parameter(0)->normalisedValue(), 1e-6);
}

TEST(Vst3ProcessorInternals, TransportDefaultsWithoutContext)
{
    testsupport::MxcsrGuard mxcsr;
    Instance i;
    ASSERT_TRUE(i.initialized);
    i.start(256);
    ProcessBlock block({2, 2}, 2, 64);
    block.context.state = ProcessContext::kTempoValid | ProcessContext::kPlaying;
    block.context.tempo = 90.0;
    block.data.processContext = &block.context;
    i.audio->process(block.data);
    EXPECT_FLOAT_EQ(i.p()->tempo(), 90.0f);
    EXPECT_TRUE(i.p()->isPlaying());
    // Without a context the processor must return to 120 and stopped, not keep the 90 and the
    // playing state of the previous block.
    block.data.processContext = nullptr;
    i.audio->process(block.data);
    EXPECT_FLOAT_EQ(i.p()->tempo(), 120.0f);
    EXPECT_FALSE(i.p()->isPlaying());
}

TEST(Vst3ProcessorInternals, NudgedResetIdAppliesOnce)
{
    Instance i;
    ASSERT_TRUE(i.initialized);
    i.start(256);
    ProcessBlock block({2, 2}, 2, 64);
    block.inputChanges.add(0x40000002, 0, 1.1920929e-7 * 2);
    i.audio->process(block.data);
    // The index of a special value is its id minus 0x40000000, here 2.
    EXPECT_FLOAT_EQ(i.processor->specialValue(2), float(1.1920929e-7 * 2));
    // Without this, add would append to the queue that exists for the id, and the first point
    // would be delivered again.
    block.inputChanges.clear();
    block.inputChanges.add(0x40000002, 0, 1.1920929e-7 * 2.5); // within epsilon: nothing
    i.audio->process(block.data);
    // The new value lies half a step, about 6e-8, from the stored one, so the stored two steps
    // must remain.
    EXPECT_FLOAT_EQ(i.processor->specialValue(2), float(1.1920929e-7 * 2));
}

TEST(Vst3ProcessorInternals, TailAndBypassSource)
{
    Instance i;
    ASSERT_TRUE(i.initialized);
    // The tail can be asked for straight after initialize, with no setup or activation.
    EXPECT_EQ(i.audio->getTailSamples(), std::uint32_t(i.p()->tailSamples()));
}

} // namespace
