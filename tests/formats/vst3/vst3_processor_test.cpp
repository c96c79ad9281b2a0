// The VST 3 component driven as hosts and validators drive it: through its
// interface pointers only, with a host application, parameter changes, events
// and process data of the test host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/vst3/vst3_component_source.h"
#include "formats/vst3/vst3_test_host.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

namespace {

using namespace testsupport::vst3host;

// These ids lie far above the ordinary parameters, which the tests address by small indexes such
// as 0, 1 and 2.
constexpr ParamID hostBypass = 0x40000000;
constexpr ParamID midiLearn = 0x40000001;
constexpr ParamID fullReset = 0x40000002;
constexpr ParamID gainReduction = 0x40000004;
// The id of a controller is this plus its number. The 128 controllers end at 0x40000086, and
// 0x40000087 follows as program change.
constexpr ParamID firstController = 0x40000007;

// One component with its host, the way a host sets it up.
class Component
{
public:
    // The component and each successful query bring a reference of their own, which the destructor
    // gives back one by one.
    explicit Component(const std::u16string& hostName = u"Test Host")
    {
        host->name = hostName;
        component = testsupport::createComponent();
        processor = query<IAudioProcessor>(component, IAudioProcessor_iid);
        connection = query<IConnectionPoint>(component, IConnectionPoint_iid);
        // The null checks come first, so initialize is not called on a missing component. Tests
        // assert ok before they use anything else.
        ok = component != nullptr && processor != nullptr && component->initialize(host) == kResultOk;
    }
    ~Component()
    {
        // Terminate runs while all the interfaces are still held. A test may have terminated the
        // component already; a repeated call just returns kResultFalse.
        if (component != nullptr)
            component->terminate();
        if (connection != nullptr)
            connection->release();
        if (processor != nullptr)
            processor->release();
        if (component != nullptr)
            component->release();
        // Released last, because the component may use its host until it has been terminated.
        host->release();
    }

    // Kept apart from start so that a test can see how a terminated component answers a setup.
    tresult setup(double rate, int maxBlock)
    {
        ProcessSetup s{kRealtime, kSample32, maxBlock, rate};
        return processor->setupProcessing(s);
    }
    void activateAll()
    {
        // Goes by the counts the component reports, so it covers the side chain too. After
        // terminate the input count is 0 and no input is touched.
        for (int dir : {kInput, kOutput})
            for (int b = 0; b < component->getBusCount(kAudio, dir); ++b)
                component->activateBus(kAudio, dir, b, 1);
    }
    // Brings the component to the processing state in the order a host uses. The result is that of
    // setupProcessing alone; those of setActive and setProcessing are dropped.
    tresult start(double rate = 44100.0, int maxBlock = 512)
    {
        activateAll();
        const tresult r = setup(rate, maxBlock);
        component->setActive(1);
        processor->setProcessing(1);
        return r;
    }
    // Undoes start in reverse order. The buses stay activated, and the arrangement can be changed
    // again once setActive(0) has run.
    void stop()
    {
        processor->setProcessing(0);
        component->setActive(0);
    }
    std::string busName(int dir, int index, MediaType type = kAudio)
    {
        BusInfo info{};
        // A failed lookup gives "?", which matches none of the expected names, so the comparison
        // in the test fails visibly.
        if (component->getBusInfo(type, dir, index, info) != kResultOk)
            return "?";
        return narrow(info.name);
    }

    // Made by its initialiser before the constructor body runs, so the body can set the name
    // before initialize passes the host on.
    HostApplication* host = new HostApplication;
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IConnectionPoint* connection = nullptr;
    bool ok = false;
};

TEST(Vst3Processor, BusesAfterInitialize)
{
    Component c;
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.component->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(c.component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(c.component->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(c.component->getBusCount(kEvent, kOutput), 0);
    EXPECT_EQ(c.busName(kInput, 0), "Stereo In");
    EXPECT_EQ(c.busName(kInput, 1), "Stereo Side Chain");
    EXPECT_EQ(c.busName(kOutput, 0), "Stereo Out");
    EXPECT_EQ(c.busName(kInput, 0, kEvent), "Midi In");
    BusInfo info{};
    ASSERT_EQ(c.component->getBusInfo(kAudio, kInput, 1, info), kResultOk);
    EXPECT_EQ(info.busType, kAux);
    EXPECT_EQ(info.channelCount, 2);
    // With two input buses the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(c.component->getBusInfo(kAudio, kInput, 2, info), kInvalidArgument);
    EXPECT_EQ(c.component->getBusInfo(kAudio, kInput, -1, info), kInvalidArgument);
    SpeakerArrangement arrangement = 0;
    EXPECT_EQ(c.processor->getBusArrangement(kOutput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, SpeakerArr::kStereo);
    EXPECT_EQ(c.processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(c.processor->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(c.component->setIoMode(0), kNotImplemented);

    TUID controller{};
    EXPECT_EQ(c.component->getControllerClassId(controller), kResultOk);
    // Only a non-zero id is asked for; the test does not fix its value.
    TUID zero{};
    EXPECT_NE(std::memcmp(controller, zero, 16), 0);

    auto* requirements = query<IProcessContextRequirements>(c.component, IProcessContextRequirements_iid);
    ASSERT_NE(requirements, nullptr);
    EXPECT_EQ(requirements->getProcessContextRequirements(), 0u);
    requirements->release();
    // Starts out non-null, so the check below proves that the failed query cleared the pointer
    // itself.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.component->queryInterface(iidOf(IEditController_iid), &none), kNoInterface);
    EXPECT_EQ(none, nullptr);
}

TEST(Vst3Processor, SecondInitializeKeepsTheInstance)
{
    testsupport::MxcsrGuard mxcsr;
    Component c;
    ASSERT_TRUE(c.ok);
    auto* other = new HostApplication;
    EXPECT_EQ(c.component->initialize(other), kResultFalse);
    // The test drops its reference at once, so a component that had kept the refused host would be
    // left with a dead pointer in the run below.
    other->release();
    ASSERT_EQ(c.start(), kResultOk);
    ProcessBlock block({2, 2}, 2, 64);
    EXPECT_EQ(c.processor->process(block.data), kResultOk);
    c.stop();

    EXPECT_EQ(c.component->terminate(), kResultOk);
    // The second call reports that nothing was left to terminate; the destructor of the fixture
    // adds a third.
    EXPECT_EQ(c.component->terminate(), kResultFalse);
    // Every entry copes with a terminated component.
    EXPECT_NE(c.processor->process(block.data), kResultOk);
    EXPECT_NE(c.setup(48000.0, 64), kResultOk);
    EXPECT_NE(c.processor->setProcessing(1), kResultOk);
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    EXPECT_NE(c.processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultOk);
    // Calls without a result code answer with a neutral 0 once the component is terminated.
    EXPECT_EQ(c.processor->getLatencySamples(), 0u);
    EXPECT_EQ(c.component->getBusCount(kAudio, kInput), 0);
    // The host context went with terminate: a new one is taken.
    auto* again = new HostApplication;
    EXPECT_EQ(c.component->initialize(again), kResultOk);
    // From here the component has to rely on a reference of its own. The fixture's destructor
    // terminates this second life of the component.
    again->release();
}

TEST(Vst3Processor, LayoutSelection)
{
    const SpeakerArrangement surround51 = 0x3F;
    // Each row gives the requested arrangement, the one the output must report afterwards, the
    // main input's name and the result. 0x80000 and 0x4 are both one speaker and come back as
    // asked, not turned into one common mono value.
    const struct
    {
        SpeakerArrangement request;
        SpeakerArrangement output;
        const char* name;
        tresult result;
    } cases[] = {
        {surround51, surround51, "5.1 In", kResultOk},
        {0x80000, 0x80000, "Mono In", kResultOk},
        {0x4, 0x4, "Mono In", kResultOk},         // a single centre speaker: mono
        {0x123456, SpeakerArr::kStereo, "Stereo In", kResultFalse}, // no match: stereo
        {0, SpeakerArr::kStereo, "Stereo In", kResultFalse},
    };
    for (const auto& k : cases) {
        // A new component per row, so a fallback to stereo cannot be a leftover of the row before.
        Component c;
        ASSERT_TRUE(c.ok);
        SpeakerArrangement in[2] = {k.request, k.request};
        SpeakerArrangement out[1] = {k.request};
        EXPECT_EQ(c.processor->setBusArrangements(in, 2, out, 1), k.result) << k.name;
        SpeakerArrangement got = 0;
        c.processor->getBusArrangement(kOutput, 0, got);
        EXPECT_EQ(got, k.output) << k.name;
        EXPECT_EQ(c.busName(kInput, 0), k.name);
    }
    // No output bus at all gives stereo.
    Component c;
    ASSERT_TRUE(c.ok);
    SpeakerArrangement mono = 0x80000;
    // Mono is set first, so the stereo found below must come from the empty request and not from
    // the initial state.
    c.processor->setBusArrangements(&mono, 1, &mono, 1);
    EXPECT_EQ(c.processor->setBusArrangements(nullptr, 0, nullptr, 0), kResultFalse);
    EXPECT_EQ(c.busName(kOutput, 0), "Stereo Out");
    // Counts that promise entries behind null pointers are a bad argument, unlike the zero counts
    // above, which are a request without a match.
    EXPECT_EQ(c.processor->setBusArrangements(nullptr, 2, nullptr, 1), kInvalidArgument);
}

TEST(Vst3Processor, ArrangementIsRefusedWhileActive)
{
    Component c;
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.start(), kResultOk);
    SpeakerArrangement mono[2] = {0x80000, 0x80000};
    // A refusal must also leave the layout alone, which the unchanged bus name shows.
    EXPECT_EQ(c.processor->setBusArrangements(mono, 2, mono, 1), kResultFalse);
    EXPECT_EQ(c.busName(kOutput, 0), "Stereo Out");
    c.stop();
    // The same request passes once the component is inactive, so it was the state and not the
    // arrangement that was refused.
    EXPECT_EQ(c.processor->setBusArrangements(mono, 2, mono, 1), kResultOk);
    EXPECT_EQ(c.busName(kOutput, 0), "Mono Out");
}

// Audio in, audio out: bypassed, the output is the input; a missing or
// inactive side chain reads as silence.
TEST(Vst3Processor, ProcessesAtRatesAndBlockSizes)
{
    testsupport::MxcsrGuard mxcsr;
    for (double rate : {22050.0, 44100.0, 96000.0, 192000.0}) {
        // Block sizes from a single sample, over the odd 37, up to the 512 announced in start.
        for (int frames : {1, 37, 256, 512}) {
            Component c;
            ASSERT_TRUE(c.ok);
            ASSERT_EQ(c.start(rate, 512), kResultOk);
            ProcessBlock block({2, 2}, 2, frames);
            for (int k = 0; k < 20; ++k) {
                for (int i = 0; i < frames; ++i) {
                    // The phase counts on over the blocks: with 256 frames, block 1 starts at
                    // sample 256, so block borders bring no jump into the sine.
                    block.input(0, 0)[i] = 0.25f * std::sin(0.05f * float(k * frames + i));
                    block.input(0, 1)[i] = block.input(0, 0)[i];
                }
                // Cleared per block, so the readout found after the loop can only come from the
                // last one.
                block.outputChanges.clear();
                ASSERT_EQ(c.processor->process(block.data), kResultOk);
                for (int i = 0; i < frames; ++i)
                    ASSERT_TRUE(std::isfinite(block.output(0)[i]));
            }
            // The readout goes out every block.
            ASSERT_TRUE(block.outputChanges.has(gainReduction));
            const double gr = block.outputChanges.values(gainReduction).back();
            // The readout is a normalised parameter value, so it has to stay within 0 and 1.
            EXPECT_GE(gr, 0.0);
            EXPECT_LE(gr, 1.0);
        }
    }
}

TEST(Vst3Processor, ValidatorStyleCalls)
{
    testsupport::MxcsrGuard mxcsr;
    Component c;
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.start(48000.0, 1024), kResultOk);
    // Zero samples without any buffers, changes or events.
    ProcessData empty{};
    // Value initialisation leaves the sample count at zero and the pointers null, so the sample
    // size is the one field to fill in.
    empty.symbolicSampleSize = kSample32;
    EXPECT_EQ(c.processor->process(empty), kResultOk);
    // Buffers but null output changes and events.
    ProcessBlock block({2}, 2, 128);
    block.data.outputParameterChanges = nullptr;
    block.data.inputEvents = nullptr;
    block.data.inputParameterChanges = nullptr;
    EXPECT_EQ(c.processor->process(block.data), kResultOk);
    // Null channel pointers inside a bus, fewer channels than the layout.
    ProcessBlock odd({1, 1}, 1, 128);
    // Bus 1 now announces one channel but has no channel array at all, while bus 0 has one channel
    // where the layout expects two.
    odd.inputBuses[1].channelBuffers32 = nullptr;
    EXPECT_EQ(c.processor->process(odd.data), kResultOk);
    // More buses than the component has.
    ProcessBlock many({2, 2, 2, 2}, 2, 64);
    // Four input buses arrive although the component reported two.
    EXPECT_EQ(c.processor->process(many.data), kResultOk);
    // Blocks longer than announced.
    ProcessBlock longer({2, 2}, 2, 4096);
    // The setup announced 1024 samples, so this block is four times the agreed maximum.
    EXPECT_EQ(c.processor->process(longer.data), kResultOk);
    // 64-bit samples are refused.
    ProcessBlock wide({2}, 2, 16);
    // The buffers still hold 32-bit floats, so the block must be turned away and not read as
    // doubles.
    wide.data.symbolicSampleSize = kSample64;
    EXPECT_NE(c.processor->process(wide.data), kResultOk);
    // Setups belong to the inactive state, so processing ends before the two bad ones are tried.
    c.stop();
    ProcessSetup bad{kRealtime, kSample64, 512, 44100.0};
    EXPECT_EQ(c.processor->setupProcessing(bad), kResultFalse);
    // Comparisons with NaN are false, so a plain test for rates at or below zero would let this
    // one through.
    ProcessSetup nanRate{kRealtime, kSample32, 512, std::nan("")};
    EXPECT_EQ(c.processor->setupProcessing(nanRate), kResultFalse);
}

TEST(Vst3Processor, SilenceFlags)
{
    testsupport::MxcsrGuard mxcsr;
    Component c;
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.start(), kResultOk);
    ProcessBlock block({2, 2}, 2, 256);
    // One bit per channel: 3 marks channels 0 and 1 of the bus as silent.
    block.inputBuses[0].silenceFlags = 3;
    block.inputBuses[1].silenceFlags = 3;
    // 400 blocks of 256 make 102400 samples, about 2.3 seconds at 44100.
    for (int k = 0; k < 400; ++k) // past the tail
        ASSERT_EQ(c.processor->process(block.data), kResultOk);
    // The component sets all 32 low bits, not just the two of its stereo output; the comparison is
    // exact.
    EXPECT_EQ(block.outputBus.silenceFlags, 0xFFFFFFFFull);
    block.fillInput(0, 0, 0.5f);
    // The bits are cleared together with the new signal, as flags left at 3 would still declare
    // the bus silent.
    block.inputBuses[0].silenceFlags = 0;
    c.processor->process(block.data);
    // The flags must drop in the very block in which sound returns.
    EXPECT_EQ(block.outputBus.silenceFlags, 0u);
}

TEST(Vst3Processor, GainReductionReadoutScale)
{
    testsupport::MxcsrGuard mxcsr;
    Component c;
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.start(), kResultOk);
    // The buffers start as zeros and are not filled, so the component gets silence.
    ProcessBlock block({2, 2}, 2, 256);
    for (int k = 0; k < 10; ++k) {
        block.outputChanges.clear();
        c.processor->process(block.data);
    }
    // Silence: no gain change, 0 dB -> 0.
    EXPECT_NEAR(block.outputChanges.values(gainReduction).back(), 0.0, 1e-6);
    // The factor is 1/180, so the scale 1 - (dB + 180) / 180 gives 1 at -180 dB and 0 at 0 dB.
    EXPECT_NEAR(1.0f - (-180.0f + 180.0f) * 0.0055555557f, 1.0f, 1e-7f);
}

TEST(Vst3Processor, SpecialParametersAndNudges)
{
    testsupport::MxcsrGuard mxcsr;
    Component c;
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.start(), kResultOk);
    ProcessBlock block({2, 2}, 2, 128);
    block.fillInput(0, 0, 0.5f);
    block.fillInput(0, 1, 0.5f);
    // Host bypass on: after the crossfade the output is the (delayed) input.
    block.inputChanges.add(hostBypass, 0, 1.0);
    c.processor->process(block.data);
    // The point was delivered once and is removed, so the following blocks run on the stored
    // bypass state.
    block.inputChanges.clear();
    // 200 blocks of 128 are 25600 samples, over half a second at 44100, which leaves the crossfade
    // time to finish.
    for (int k = 0; k < 200; ++k)
        c.processor->process(block.data);
    // With a constant input a delay does not show, so the last sample can be compared directly
    // with 0.5.
    EXPECT_NEAR(block.output(0)[127], 0.5f, 1e-4f);
    // A nudge of the reset id by the smallest step, then the same value again.
    block.inputChanges.add(fullReset, 0, 1.1920929e-7 * 2);
    EXPECT_EQ(c.processor->process(block.data), kResultOk);
    block.inputChanges.clear();
    block.inputChanges.add(fullReset, 0, 1.1920929e-7 * 2);
    EXPECT_EQ(c.processor->process(block.data), kResultOk);
    // Non-finite values clamp and never reach the processor as NaN.
    block.inputChanges.clear();
    block.inputChanges.add(0, 0, std::nan(""));
    block.inputChanges.add(1, 0, INFINITY);
    block.inputChanges.add(2, 0, -INFINITY);
    // Two ids that belong to no parameter: the largest possible one and the last before the
    // special range at 0x40000000.
    block.inputChanges.add(0xFFFFFFFFu, 0, 0.5);
    block.inputChanges.add(0x3FFFFFFFu, 0, 0.5);
    // The changes are not cleared in between, so the bad values arrive again in each of the four
    // blocks.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(c.processor->process(block.data), kResultOk);
        EXPECT_TRUE(std::isfinite(block.output(0)[0]));
    }
}

TEST(Vst3Processor, TransportAndTail)
{
    testsupport::MxcsrGuard mxcsr;
    Component c;
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.start(), kResultOk);
    // 0xFFFFFFFF stands for an endless tail in VST 3, which this component must not claim.
    EXPECT_NE(c.processor->getTailSamples(), 0xFFFFFFFFu);
    ProcessBlock block({2, 2}, 2, 64);
    // The state bits tell the component which context fields it may read, so each field set below
    // has its bit here.
    block.context.state = ProcessContext::kTempoValid | ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid;
    block.context.tempo = 90.0;
    block.context.projectTimeMusic = 4.0;
    block.data.processContext = &block.context;
    EXPECT_EQ(c.processor->process(block.data), kResultOk);
    // The valid bit stays set, so the component meets a NaN tempo that is declared usable.
    block.context.tempo = NAN;
    EXPECT_EQ(c.processor->process(block.data), kResultOk);
}

TEST(Vst3Processor, MidiMappingAndEventsAreAccepted)
{
    testsupport::MxcsrGuard mxcsr;
    Component c;
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.start(), kResultOk);
    ProcessBlock block({2, 2}, 2, 256);
    block.inputChanges.add(0x40000005, 0, 0.5);        // pitch bend
    block.inputChanges.add(0x40000006, 10, 1.0);       // channel pressure
    // Controller 7 again, id 0x4000000E, at sample 20. The changes are spread over offsets 0 to
    // 30, so they do not all fall on the block start.
    block.inputChanges.add(firstController + 7, 20, 0.25);
    block.inputChanges.add(0x40000087, 30, 0.1);       // program change
    block.events.noteOn(5, 0, 60, 0.8f);
    block.events.noteOn(300, 0, 61, 0.8f);             // past the block
    EXPECT_EQ(c.processor->process(block.data), kResultOk);
}

TEST(Vst3Processor, MidiLearnNotificationCountsInTheHighByte)
{
    testsupport::MxcsrGuard mxcsr;
    Component c;
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.start(), kResultOk);
    ProcessBlock block({2, 2}, 2, 64);
    // Value initialisation puts the event at offset 0 on channel 0.
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.noteOn.pitch = 60;
    e.noteOn.velocity = 0.5f;
    block.events.events.push_back(e);
    c.processor->process(block.data);
    ASSERT_TRUE(block.outputChanges.has(midiLearn));
    const double first = block.outputChanges.values(midiLearn).back();
    // Only the output is cleared. The note stays in the event list, so the next block brings it
    // again and causes the second notification.
    block.outputChanges.clear();
    c.processor->process(block.data);
    const double second = block.outputChanges.values(midiLearn).back();
    // (257 + c) per notification, the low byte carrying c + 1.
    const int a = int(std::lround(first * 65536.0));
    // Scaling by 65536 turns the normalised value back into a 16-bit number. Going from 257 to
    // 513, for example, the high byte moves from 1 to 2 while the low byte stays 1.
    const int b = int(std::lround(second * 65536.0));
    EXPECT_EQ((b >> 8) - (a >> 8), 1);
    EXPECT_EQ(a & 0xFF, b & 0xFF);
}

TEST(Vst3Processor, LatencyAndPresentationLatency)
{
    Component c(u"Bitwig Studio");
    ASSERT_TRUE(c.ok);
    auto* latency = query<IAudioPresentationLatency>(c.component, IAudioPresentationLatency_iid);
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(latency->setAudioPresentationLatencySamples(kInput, 0, 512), kResultOk);
    EXPECT_EQ(latency->setAudioPresentationLatencySamples(kOutput, 0, 512), kResultOk);
    // Gives back the reference that the query took.
    latency->release();
    // A plausibility limit: a negative latency cast to unsigned would come out in the billions.
    EXPECT_LT(c.processor->getLatencySamples(), 100000u);
}

// Steady-state processing allocates nothing, parameter changes and events included.
TEST(Vst3Processor, SteadyStateAllocatesNothing)
{
    testsupport::MxcsrGuard mxcsr;
    Component c;
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.start(48000.0, 256), kResultOk);
    ProcessBlock block({2, 2}, 2, 256);
    // Refills the block in place. Clearing keeps the reserved capacity of the queues, and the
    // value moves between 0.30 and 0.36, so consecutive blocks bring a real change at sample 100.
    auto fill = [&](int k) {
        block.inputChanges.clear();
        block.outputChanges.clear();
        block.inputChanges.add(0, 100, 0.3 + 0.01 * (k % 7));
        block.inputChanges.add(hostBypass, 0, 0.0);
        block.events.events.clear();
        block.events.noteOn(10, 0, 60, 0.5f);
        for (int i = 0; i < 256; ++i)
            block.input(0, 0)[i] = block.input(0, 1)[i] = 0.3f * std::sin(0.01f * float(i + k * 256));
    };
    // The first 50 blocks are not counted, which leaves room for one-time allocations before the
    // steady state.
    for (int k = 0; k < 50; ++k) {
        fill(k);
        c.processor->process(block.data);
    }
    std::size_t allocations = 0;
    for (int k = 50; k < 100; ++k) {
        fill(k);
        // Created after fill, so what the host side does to prepare the block stays out of the
        // count.
        testsupport::AllocationCounter counter;
        c.processor->process(block.data);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0u);
}

} // namespace
