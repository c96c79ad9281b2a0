// The AAX process procedure on a second thread: audio against the processor
// driven directly, channel mapping from other input stems, side chain, MIDI,
// transport, reset requests, rate changes, meters and allocation, and what
// the audio thread leaves for the host's idle call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/channel_layout.h"
#include "dsp/meters/level_source.h"
#include "engine/quellix_processor.h"
#include "formats/aax/aax_plugin_adapter.h"
#include "formats/aax/aax_stem_formats.h"
#include "formats/aax_adapter/aax_instance_host.h"
#include "plugin/parameters/plugin_parameter.h"
#include "core/maths/random.h"
#include "engine/quellix_plugin.h"
#include "plugin/processor_fixtures.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"
#include "support/test_random.h"

namespace {

using testsupport::AaxFakeInstance;
using testsupport::AaxFakeTransport;

// This is a layout number, used to look up stem formats, speaker descriptors and the channel
// order. The literal 6 in the tests below is the channel count.
constexpr std::int32_t layout51 = 6;

AaxPluginAdapter& adapterOf(AaxFakeInstance& instance)
{
    return *dynamic_cast<AaxPluginAdapter*>(instance.effect);
}

// An instance and a processor of the same layout with the instance's values,
// driven the way the procedure drives it when nothing else happens. Both are
// made from the same state of the shared generator (some stages take their
// seeds from it), so their audio can be compared bit for bit.
class Reference
{
public:
    Reference(std::uint32_t outputStem, std::uint32_t inputStem, float rate)
    {
        // Called ahead of the seeding, so that whatever its first call does cannot advance the
        // shared generator between the seed and the instance.
        testsupport::AaxProcedures::get();
        seedSharedRandom(4711);
        instance = std::make_unique<AaxFakeInstance>(outputStem, inputStem, rate);
        const std::int32_t layout = layoutOfStemFormat(outputStem);
        // The generator goes back to the same seed before the second set of objects. The plug-in
        // comes first: run() does not use it, but whatever it draws precedes the processor's
        // draws, and leaving it out could shift the seeds of the processor.
        seedSharedRandom(4711);
        plugin = createQuellixPlugin(layout);
        processor = std::make_unique<QuellixProcessor>(layout);
        GenericPlugin& own = *adapterOf(*instance).plugin();
        processor->environment()->setSampleRate(own.sampleRate());
        processor->beginEdit();
        // The loop stops at the shorter of the two parameter lists. The values are copied in one
        // edit and without echo.
        for (int i = 0; i < own.parameterCount() && i < processor->parameterCount(); ++i)
            processor->parameter(i)->setValue(own.parameter(i)->value(), GenericPluginProcessor::noEcho);
        processor->endEdit();
        // The values go in at the plug-in's own rate, and only then does the environment switch to
        // the rate under test. Keep this order, since the audio is compared exactly.
        processor->environment()->setSampleRate(rate);
    }

    // Processor-order inputs and outputs, in slices of at most `slice`.
    void run(const std::vector<const float*>& inputs, const std::vector<float*>& outputs, int frames, int slice)
    {
        // No bypass, tempo 120, position 0 and stopped: the values the procedure passes on when
        // the host offers no transport.
        processor->setBypassed(false, 0);
        processor->setTransport(120.0f, 0.0f, 0, false);
        // The pointers are advanced from slice to slice, so the loop works on copies and leaves
        // the caller's lists alone.
        std::vector<const float*> in = inputs;
        std::vector<float*> out = outputs;
        for (int done = 0; done < frames;) {
            // The last slice takes what is left. For 700 frames and a slice of 256, the lengths
            // are 256, 256 and 188.
            const int n = std::min(slice, frames - done);
            processor->process(in.data(), int(in.size()), out.data(), int(out.size()), n, nullptr);
            done += n;
            for (auto& p : in)
                p += n;
            for (auto& p : out)
                p += n;
        }
    }

    std::unique_ptr<AaxFakeInstance> instance;
    std::unique_ptr<QuellixPlugin> plugin;
    std::unique_ptr<QuellixProcessor> processor;
};

// Fills the input channels at their present size, so it comes after setBuffers. The generator is
// passed by reference and runs on, which gives every block different noise.
void fillNoise(AaxFakeInstance& instance, testsupport::TestRandom& random, float level)
{
    for (auto& channel : instance.in)
        for (float& x : channel)
            x = random.bipolar() * level;
}

TEST(AaxProcess, AudioEqualsTheProcessorDrivenDirectly)
{
    testsupport::MxcsrGuard guard;
    for (float rate : {44100.0f, 96000.0f}) {
        Reference reference(AAX_eStemFormat_Stereo, AAX_eStemFormat_Stereo, rate);
        AaxFakeInstance& instance = *reference.instance;
        ASSERT_EQ(instance.initResult, AAX_SUCCESS);
        testsupport::TestRandom random(7);
        // The block length changes from call to call, from a single frame upwards and back to 256.
        // Both processors carry their state across the blocks, so one difference in an early block
        // would spread to the later ones.
        for (int frames : {1, 37, 256, 600, 256}) {
            instance.setBuffers(2, 2, frames);
            fillNoise(instance, random, 0.8f);
            std::vector<std::vector<float>> out(2, std::vector<float>(std::size_t(frames)));
            instance.process();
            // The slice equals the block, so the reference makes one process call. Input and
            // output counts match here, and the procedure does not cut the block either.
            reference.run({instance.in[0].data(), instance.in[1].data()}, {out[0].data(), out[1].data()}, frames,
                frames);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < frames; ++k)
                    ASSERT_EQ(instance.out[std::size_t(c)][std::size_t(k)], out[std::size_t(c)][std::size_t(k)])
                        << rate << " " << frames << " " << c << " " << k;
        }
    }
}

TEST(AaxProcess, SteadyStateAllocatesNothing)
{
    testsupport::MxcsrGuard guard;
    AaxFakeInstance instance;
    AaxFakeTransport transport;
    transport.playing = true;
    instance.transportNode.transport = &transport;
    testsupport::TestRandom random(3);
    instance.setBuffers(2, 2, 512);
    // Twenty blocks run before anything is counted, so memory taken on first use does not count
    // against the steady state.
    for (int block = 0; block < 20; ++block) {
        fillNoise(instance, random, 0.5f);
        instance.process();
    }
    AAX_CMidiPacket note{};
    note.mLength = 3;
    note.mData[0] = 0x90;
    note.mData[1] = 60;
    note.mData[2] = 90;
    // A three-byte note-on, so the counted blocks also take the MIDI path. The packet stays in the
    // list and is delivered with each block.
    instance.midi.packets.assign(1, note);
    // The procedure takes a begin and an end pointer over a list of contexts. Here the list has
    // one entry, so the end is contexts + 1.
    void* contexts[1] = {const_cast<void**>(instance.context())};
    // Starts at a value other than zero, so the test fails if the work on the audio thread never
    // runs.
    std::size_t allocations = 99;
    AaxFakeInstance::runOnAudioThread([&] {
        // The counter lives on the audio thread, around nothing but the process calls, and is read
        // before the lambda ends. The expectation follows on the test thread, where its own
        // allocations do no harm.
        testsupport::AllocationCounter counter;
        for (int block = 0; block < 10; ++block)
            testsupport::AaxProcedures::get().process(contexts, contexts + 1);
        allocations = counter.count();
    });
    EXPECT_EQ(allocations, 0u);
}

TEST(AaxProcess, MonoInputStemFeedsBothStereoChannels)
{
    testsupport::MxcsrGuard guard;
    Reference reference(AAX_eStemFormat_Stereo, AAX_eStemFormat_Mono, 48000.0f);
    AaxFakeInstance& instance = *reference.instance;
    testsupport::TestRandom random(11);
    const int frames = 700;
    instance.setBuffers(1, 2, frames);
    fillNoise(instance, random, 0.7f);
    std::vector<std::vector<float>> out(2, std::vector<float>(std::size_t(frames)));
    instance.process();
    // Fewer inputs than outputs: slices of the environment's block length.
    const int slice = adapterOf(instance).maximumSliceLength();
    // Both reference inputs are the one mono buffer. run() advances the two entries separately, so
    // they stay in step.
    reference.run({instance.in[0].data(), instance.in[0].data()}, {out[0].data(), out[1].data()}, frames, slice);
    EXPECT_EQ(instance.out[0], out[0]);
    EXPECT_EQ(instance.out[1], out[1]);
}

TEST(AaxProcess, MonoInputStemOnSurroundFeedsTheCentreOnly)
{
    testsupport::MxcsrGuard guard;
    Reference reference(aaxStemFormat(layout51), AAX_eStemFormat_Mono, 48000.0f);
    AaxFakeInstance& instance = *reference.instance;
    ASSERT_EQ(instance.initResult, AAX_SUCCESS);
    const int slice = adapterOf(instance).maximumSliceLength();
    ASSERT_GT(slice, 0);
    // Three full slices and a rest of 17 frames, so the silent channels are needed again after the
    // first slice. A silence pointer that moved on with the real input would leave its buffer.
    const int frames = slice * 3 + 17; // the silence buffer is one slice long (ASan checks the reads)
    testsupport::TestRandom random(5);
    instance.setBuffers(1, 6, frames);
    fillNoise(instance, random, 0.7f);
    instance.process();

    // As long as the whole block, unlike the procedure's own silence buffer, because run()
    // advances every input pointer.
    const std::vector<float> zeros(std::size_t(frames), 0.0f);
    std::vector<const float*> in;
    int fed = 0;
    for (int j = 0; j < 6; ++j) {
        // Independent: the centre speaker alone takes a mono input.
        const bool centre = chl::speakerDescriptors[layout51][j] == chl::speakerDescriptors[2][2];
        // Counts the matches, so that the assertion below can demand exactly one fed channel. With
        // none, the test would only compare silence.
        fed += centre;
        in.push_back(centre ? instance.in[0].data() : zeros.data());
    }
    ASSERT_EQ(fed, 1);
    std::vector<std::vector<float>> out(6, std::vector<float>(std::size_t(frames)));
    std::vector<float*> outPointers;
    for (auto& channel : out)
        outPointers.push_back(channel.data());
    reference.run(in, outPointers, frames, slice);
    // The reference writes in processor order, the instance in the host's. order[j] is the host
    // channel that holds processor channel j.
    const std::int32_t* order = aaxChannelOrder(layout51);
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(instance.out[std::size_t(order[j])], out[std::size_t(j)]) << j;
}

TEST(AaxProcess, InputStemWithoutLayoutFeedsSilence)
{
    testsupport::MxcsrGuard guard;
    // The input stem has two channels, just like the output, but its format number belongs to no
    // known layout. A matching channel count alone must not let the noise through.
    Reference reference(AAX_eStemFormat_Stereo, AAX_STEM_FORMAT(77, 2), 48000.0f);
    AaxFakeInstance& instance = *reference.instance;
    ASSERT_EQ(instance.initResult, AAX_SUCCESS);
    const int frames = 300;
    instance.setBuffers(2, 2, frames);
    testsupport::TestRandom random(9);
    fillNoise(instance, random, 0.9f);
    instance.process();
    const std::vector<float> zeros(std::size_t(frames), 0.0f);
    std::vector<std::vector<float>> out(2, std::vector<float>(std::size_t(frames)));
    reference.run({zeros.data(), zeros.data()}, {out[0].data(), out[1].data()}, frames,
        adapterOf(instance).maximumSliceLength());
    EXPECT_EQ(instance.out[0], out[0]);
    EXPECT_EQ(instance.out[1], out[1]);
}

TEST(AaxProcess, SideChainIndexDecidesTheConnection)
{
    testsupport::MxcsrGuard guard;
    AaxFakeInstance instance;
    GenericPluginProcessor& p = *adapterOf(instance).processor();
    // Without an active side chain the connection could not be made for any index, and the cases
    // below would prove nothing.
    ASSERT_TRUE(p.hasActiveSideChain());
    instance.setBuffers(3, 2, 64); // main pair, then the side chain
    struct Case
    {
        std::int32_t index;
        bool connected;
    };
    // With three input buffers only index 2 names a side chain. Index 1 belongs to the main pair,
    // 3 is the first past the end, and -1 and 40 are far outside. The final 2 shows that the
    // connection comes back after bad indices.
    for (Case c : {Case{2, true}, Case{1, false}, Case{3, false}, Case{-1, false}, Case{40, false}, Case{2, true}}) {
        instance.sideChainIndex = c.index;
        instance.process();
        EXPECT_EQ(p.sideChainConnected(), c.connected) << c.index;
    }
}

TEST(AaxProcess, MidiPacketsBecomeRecords)
{
    AaxFakeInstance instance;
    {
        // The product's processor has no second queue; this one does.
        GenericPluginProcessor& product = *adapterOf(instance).processor();
        // With zero frames the procedure still delivers the packets, but no audio is processed
        // that would take them from the queue.
        instance.setBuffers(2, 2, 0);
        instance.midi.packets.assign(1, AAX_CMidiPacket{3, 3, {0x90, 1, 2, 0}, 0});
        instance.process();
        MidiRecord r;
        ASSERT_TRUE(product.midiQueue().pop(r));
        // The packet's timestamp becomes the sample offset of the record.
        EXPECT_EQ(r.sampleOffset, 3);
    }
    // This replaces the processor. The reference to the earlier one ends with the block above, and
    // the new one is fetched again below.
    adapterOf(instance).installProcessor(std::make_unique<testsupport::TestProcessor>(
        GenericPluginInfo::effect, GenericPluginInfo::featureMidiToEditor));
    GenericPluginProcessor& p = *adapterOf(instance).processor();
    ASSERT_NE(p.midiStateParameter(), nullptr);
    LockFreeQueue<MidiRecord>* second = p.displayEventQueue();
    ASSERT_NE(second, nullptr);
    auto packet = [](std::uint32_t time, std::uint32_t length, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
        AAX_CMidiPacket m{};
        m.mTimestamp = time;
        m.mLength = length;
        m.mData[0] = a;
        m.mData[1] = b;
        m.mData[2] = c;
        // A filler in the fourth data byte, which must not turn up in any record.
        m.mData[3] = 0x55;
        return m;
    };
    // The lengths are 3, 1, 0 and 2, and each packet carries data beyond its length. The packet of
    // length 0 must be dropped even though its first byte looks like a status.
    instance.midi.packets = {packet(5, 3, 0x90, 60, 100), packet(9, 1, 0xF8, 7, 7), packet(11, 0, 0x80, 1, 1),
        packet(12, 2, 0xC0, 4, 9)};
    instance.setBuffers(2, 2, 0); // deliver only: nothing drains the queues
    instance.process();

    // Reads a queue until it is empty, so the next process call starts from a clean state and its
    // records can be compared on their own.
    auto drain = [](LockFreeQueue<MidiRecord>& queue) {
        std::vector<std::vector<int>> records;
        MidiRecord r;
        while (queue.pop(r))
            records.push_back({r.status, r.data1, r.data2, r.sampleOffset});
        return records;
    };
    // Three records from four packets. Bytes past a packet's length read as zero: the 7, 7 after
    // 0xF8 and the 9 after 0xC0 are gone.
    const std::vector<std::vector<int>> expected{{0x90, 60, 100, 5}, {0xF8, 0, 0, 9}, {0xC0, 4, 0, 12}};
    EXPECT_EQ(drain(p.midiQueue()), expected);
    EXPECT_EQ(drain(*second), expected);

    // With this parameter at 1 the audio side gets no events, while the second queue still
    // receives all of them. The packets are still in the instance, so the next call sends the same
    // list again.
    p.midiStateParameter()->setValue(1.0f, GenericPluginProcessor::noEcho);
    instance.process();
    EXPECT_TRUE(drain(p.midiQueue()).empty());
    EXPECT_EQ(drain(*second), expected);
}

TEST(AaxProcess, TransportReachesTheProcessor)
{
    testsupport::MxcsrGuard guard;
    {
        AaxFakeInstance instance;
        GenericPluginProcessor& p = *adapterOf(instance).processor();
        instance.setBuffers(2, 2, 32);
        instance.process();
        // With no transport at all, the processor gets tempo 120, position 0 and a stopped state.
        EXPECT_FLOAT_EQ(p.tempo(), 120.0f);
        EXPECT_EQ(p.beatPosition(), 0.0);
        EXPECT_FALSE(p.isPlaying());
    }
    struct Case
    {
        std::int32_t bars, beats, numerator, denominator;
        std::int64_t ticks;
        std::uint32_t perBeat, perQuarter;
        double expected; // quarters before the position, in beats of the meter
    };
    // Bars and beats count from 1. Bar 3, beat 2 in 4/4 is 2 * 4 + 1 = 9 quarters. With 240000
    // ticks added it is 9.25 quarters, and at two beats per quarter (960000 / 480000) that makes
    // 18.5. Bar 2, beat 3 in 6/8 is 8 eighths or 4 quarters, again doubled to 8. A zero
    // denominator or zero ticks per beat would divide by zero, so the position is 0.
    for (Case c : {Case{3, 2, 4, 4, 0, 960000, 960000, 9.0}, Case{3, 2, 4, 4, 240000, 480000, 960000, 18.5},
             Case{2, 3, 6, 8, 0, 480000, 960000, 8.0}, Case{3, 2, 4, 0, 0, 960000, 960000, 0.0},
             Case{3, 2, 4, 4, 0, 0, 960000, 0.0}}) {
        AaxFakeTransport transport;
        transport.bpm = 93.5;
        transport.bars = c.bars;
        transport.beats = c.beats;
        transport.numerator = c.numerator;
        transport.denominator = c.denominator;
        transport.displayTicks = c.ticks;
        transport.ticksPerBeat = c.perBeat;
        transport.ticksPerQuarter = c.perQuarter;
        transport.playing = true;
        transport.sampleLocation = 4410;
        AaxFakeInstance instance;
        instance.transportNode.transport = &transport;
        GenericPluginProcessor& p = *adapterOf(instance).processor();
        instance.setBuffers(2, 2, 32);
        instance.process();
        EXPECT_FLOAT_EQ(p.tempo(), 93.5f);
        EXPECT_NEAR(p.beatPosition(), c.expected, 1e-6) << c.bars << " " << c.beats << " " << c.ticks;
        EXPECT_TRUE(p.isPlaying());
        // The musical position must be asked for at the sample location the transport itself
        // reported, not at some other time.
        EXPECT_EQ(transport.askedLocation, 4410);
    }
}

TEST(AaxProcess, SavedTransportStandsInForTheNode)
{
    testsupport::MxcsrGuard guard;
    AaxFakeTransport transport;
    transport.bpm = 140.0;
    transport.playing = true;
    transport.bars = 2;
    // The controller's transport, taken at initialisation; the node has none.
    AaxFakeInstance withTransport(AAX_eStemFormat_Stereo, AAX_eStemFormat_Stereo, 48000.0f, &transport);
    GenericPluginProcessor& p = *adapterOf(withTransport).processor();
    withTransport.setBuffers(2, 2, 16);
    withTransport.process();
    EXPECT_FLOAT_EQ(p.tempo(), 140.0f);
    // The second bar starts four beats after the first in the fake's default meter.
    EXPECT_NEAR(p.beatPosition(), 4.0, 1e-6);
}

TEST(AaxProcess, FieldResetResetsTheProcessorOnce)
{
    testsupport::MxcsrGuard guard;
    AaxFakeInstance instance;
    GenericPluginProcessor& p = *adapterOf(instance).processor();
    testsupport::TestRandom random(2);
    instance.setBuffers(2, 2, 128);
    fillNoise(instance, random, 0.5f);
    // Two blocks move the sample position ahead of the last recorded reset. Otherwise a new reset
    // could not be told from the old one.
    instance.process();
    instance.process();
    const std::uint64_t before = p.environment()->producerResetPosition();
    const std::uint64_t position = p.environment()->samplePosition();
    ASSERT_GT(position, before);

    ASSERT_EQ(instance.effect->ResetFieldData(9, &instance.resetRequest, 4), AAX_SUCCESS);
    // The host's call only raises the request. The reset itself waits for the next process call,
    // which also clears the flag.
    ASSERT_EQ(instance.resetRequest, 1);
    instance.process();
    EXPECT_EQ(instance.resetRequest, 0);
    // The reset is recorded at the position where the block began, so it takes effect before that
    // block's audio.
    EXPECT_EQ(p.environment()->producerResetPosition(), position);
    instance.process();
    instance.process();
    // Two more blocks leave the recorded position where it was, so the request was used up by the
    // first.
    EXPECT_EQ(p.environment()->producerResetPosition(), position);
}

TEST(AaxProcess, MasterBypassReachesTheProcessor)
{
    testsupport::MxcsrGuard guard;
    AaxFakeInstance instance;
    GenericPluginProcessor& p = *adapterOf(instance).processor();
    instance.setBuffers(2, 2, 32);
    instance.process();
    EXPECT_FALSE(p.isBypassed());
    instance.effect->UpdateParameterNormalizedValue("MasterBypassID", 1.0, AAX_eUpdateSource_Parameter);
    // The host's bypass value is checked after the next process call, which hands it to the
    // processor.
    instance.process();
    EXPECT_TRUE(p.isBypassed());
}

TEST(AaxProcess, RateChangeReachesThePluginAtTheNextIdleCall)
{
    testsupport::MxcsrGuard guard;
    AaxFakeInstance instance;
    AaxPluginAdapter& adapter = adapterOf(instance);
    instance.setBuffers(2, 2, 64);
    instance.sampleRate = 96000.0f;
    instance.process();
    // The processor follows the new rate within the same block. The plug-in object belongs to the
    // main thread and keeps 48000 until the idle call.
    EXPECT_FLOAT_EQ(adapter.processor()->environment()->sampleRate(), 96000.0f);
    EXPECT_FLOAT_EQ(adapter.plugin()->sampleRate(), 48000.0f);
    ASSERT_NE(instance.gui, nullptr);
    instance.idle(); // the host's main thread: this one
    EXPECT_FLOAT_EQ(adapter.plugin()->sampleRate(), 96000.0f);
    // A rate within 2^-23 is no change.
    instance.sampleRate = 96000.0f + 1e-6f;
    instance.process();
    instance.idle();
    EXPECT_FLOAT_EQ(adapter.plugin()->sampleRate(), 96000.0f);
}

TEST(AaxProcess, ValuesFromTheAudioThreadWaitForIdle)
{
    AaxFakeInstance instance;
    AaxPluginAdapter& adapter = adapterOf(instance);
    GenericPlugin& plugin = *adapter.plugin();
    int index = -1;
    // The condition on `index` ends the search at the first continuous parameter.
    for (int i = 0; i < plugin.parameterCount() && index < 0; ++i)
        if (plugin.parameter(i)->kind() == AbstractPluginParameter::Continuous)
            index = i;
    ASSERT_GE(index, 0);
    AbstractPluginParameter* p = plugin.parameter(index);
    // The target lies on the other side of the middle from the present value, so the change is
    // visible whatever the default is. It is converted from the 0 to 1 range to the parameter's
    // own.
    const float target = p->denormalise(p->normalisedValue() < 0.5f ? 0.8f : 0.2f);
    const std::size_t calls = instance.controller.automation.size();

    AaxFakeInstance::runOnAudioThread([&] { adapter.automateParameter(index, target); });
    // Neither the host's controller nor the plug-in's value may change from the audio thread. Both
    // wait for idle.
    EXPECT_EQ(instance.controller.automation.size(), calls);
    EXPECT_NE(p->value(), target);
    instance.idle();
    EXPECT_EQ(p->value(), target);
    // Idle passes on exactly one automation entry, named by the parameter's index in decimal.
    ASSERT_EQ(instance.controller.automation.size(), calls + 1);
    EXPECT_EQ(instance.controller.automation.back().first, std::to_string(index));

    // A host value arriving off the main thread: the processor's copy at once,
    // the plug-in object at idle.
    const double n = p->normalisedValue() < 0.5 ? 0.9 : 0.1;
    const std::string id = std::to_string(index);
    AaxFakeInstance::runOnAudioThread(
        [&] { instance.effect->UpdateParameterNormalizedValue(id.c_str(), n, AAX_eUpdateSource_Parameter); });
    EXPECT_EQ(p->value(), target);
    instance.idle();
    // The host's value is a double and is narrowed to float before the conversion. The expectation
    // does the same, so the two can be compared exactly.
    EXPECT_EQ(p->value(), p->denormalise(float(n)));
}

TEST(AaxProcess, MetersShowTheDeepestReductionAndTheLoudestLevel)
{
    testsupport::MxcsrGuard guard;
    AaxFakeInstance instance(aaxStemFormat(layout51), aaxStemFormat(layout51));
    GenericPluginProcessor& p = *adapterOf(instance).processor();
    // The three meters each need a marked level source. A negative index means there is none.
    for (int k = 0; k < 3; ++k)
        ASSERT_GE(p.markedLevelSource(k), 0) << k;
    testsupport::TestRandom random(4);
    // Each channel has its own level, with the loudest and the quietest away from the first
    // channel. A meter that looked at channel 0 alone would show a different value.
    const float gains[6] = {0.05f, 0.9f, 0.3f, 0.6f, 0.01f, 0.75f};
    instance.setBuffers(6, 6, 512);
    // 60 blocks of 512 frames give the levels time to build up before they are read.
    for (int block = 0; block < 60; ++block) {
        for (int c = 0; c < 6; ++c)
            for (float& x : instance.in[std::size_t(c)])
                x = random.bipolar() * gains[c];
        instance.process();
    }

    // The sources of every channel, read directly.
    std::vector<ILevelSource*>& sources = p.levelSources();
    // The sources are stored channel by channel, so the same source of channel c lies c * stride
    // entries after that of channel 0.
    const int stride = p.levelSourcesPerChannelCount();
    float expected[3];
    for (int k = 0; k < 3; ++k) {
        const int first = p.markedLevelSource(k);
        std::vector<float> levels;
        for (int c = 0; c < 6; ++c)
            levels.push_back(sources[std::size_t(first + c * stride)]->level(ILevelSource::currentLevel));
        // The first meter shows gain reduction, where the lowest decibel value is the deepest. The
        // other two are levels, where the highest is the loudest.
        const float chosen = k == 0 ? *std::min_element(levels.begin(), levels.end())
                                    : *std::max_element(levels.begin(), levels.end());
        // If all channels had the same level, picking the wrong one would go unnoticed.
        EXPECT_NE(*std::min_element(levels.begin(), levels.end()), *std::max_element(levels.begin(), levels.end()));
        // Decibels become a linear factor. A reduction of -6 dB gives about 0.501, which the first
        // meter shows as 1 - 0.501 = 0.499, and no reduction (0 dB) shows as 0.
        const float g = std::pow(10.0f, chosen / 20.0f);
        expected[k] = k == 0 ? 1.0f - g : g;
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(instance.meterValues[k], expected[k], 1e-5f) << k;
    EXPECT_GT(instance.meterValues[0], 0.0f); // the loud channels are reduced
}

} // namespace
