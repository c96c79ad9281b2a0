// The CLAP process path in process: the block split at parameter events,
// notes and MIDI into the processor, silence flags, hostile buffers, the
// audio-ports configurations and the output event queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "core/channel_layout.h"
#include "engine/quellix_processor.h"
#include "formats/clap/clap_plugin_adapter.h"
#include "formats/clap/clap_test_host.h"
#include "formats/clap/parameter_event_queue.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

namespace {

using testsupport::ClapTestHost;
using testsupport::InputEvents;
using testsupport::OutputEvents;

// Records every processor call: its length and the watched parameter's value
// while it ran; can report one chosen call as not silent.
class SpyProcessor : public QuellixProcessor
{
public:
    struct Call
    {
        int frames;
        float value;
    };

    SpyProcessor(std::int32_t layout, int watched) : QuellixProcessor(layout), watched(watched)
    {
        // The calls arrive on the processing path, so the room is reserved up front. With the
        // capacity test in process, push_back never reallocates; calls beyond it are dropped.
        // clear() keeps the capacity.
        calls.reserve(1024);
    }

    void process(const float* const* inputs, int inputCount, float* const* outputs, int outputCount, int frames,
        std::int32_t* flags) override
    {
        // The base class runs first because it sets the flags; clearing the silent bit before it
        // could be overwritten.
        QuellixProcessor::process(inputs, inputCount, outputs, outputCount, frames, flags);
        // calls.size() is the index of the running call, as it is recorded further down. After a
        // clear(), loudCall = 1 picks the second call; -1 matches none.
        if (int(calls.size()) == loudCall && flags != nullptr)
            *flags &= ~GenericPluginProcessor::outputSilent;
        if (calls.size() < calls.capacity())
            calls.push_back({frames, watched >= 0 ? parameter(watched)->value() : 0.0f});
    }

    std::vector<Call> calls;
    int loudCall = -1;

private:
    int watched;
};

// Builds a note event in the core event space unless told otherwise; time is the sample offset in
// the block. Channel, key and velocity are stored unchecked, so tests can pass values outside the
// MIDI range.
clap_event_note_t note(std::uint16_t type, std::int16_t channel, std::int16_t key, double velocity,
    std::uint32_t time = 0, std::uint16_t space = CLAP_CORE_EVENT_SPACE_ID)
{
    clap_event_note_t e{};
    e.header = {sizeof(e), time, space, type, 0};
    // In CLAP, -1 means that no particular note id is given.
    e.note_id = -1;
    e.port_index = 0;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    return e;
}

// Stereo buffers for a main input, a side chain and the output.
struct Buffers
{
    // The right channel is the left one with its sign flipped. in_events and out_events stay null
    // until a test sets them.
    explicit Buffers(int frames, float level = 0.25f)
        : l(std::size_t(frames), level), r(std::size_t(frames), -level), ol(std::size_t(frames)),
          orr(std::size_t(frames))
    {
        inputs[0].data32 = inPtr;
        inputs[0].channel_count = 2;
        // The side chain reads the same two arrays as the main input, so both carry identical
        // samples.
        inputs[1].data32 = inPtr;
        inputs[1].channel_count = 2;
        outputs[0].data32 = outPtr;
        outputs[0].channel_count = 2;
        process.frames_count = std::uint32_t(frames);
        process.audio_inputs = inputs;
        process.audio_inputs_count = 2;
        process.audio_outputs = outputs;
        process.audio_outputs_count = 1;
    }
    std::vector<float> l, r, ol, orr;
    // Members are initialised in declaration order, so the vectors above already own their storage
    // when data() is taken. Resizing a vector or copying the struct would leave these pointers on
    // the wrong memory.
    float* inPtr[2] = {l.data(), r.data()};
    float* outPtr[2] = {ol.data(), orr.data()};
    clap_audio_buffer_t inputs[2]{};
    clap_audio_buffer_t outputs[1]{};
    clap_process_t process{};
};

class ClapProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A plain pointer on purpose: the adapter is released through plugin->destroy in TearDown.
        // gtest runs TearDown even after a failed ASSERT here, and by then plugin is already set.
        adapter = new ClapPluginAdapter(host.clapHost(), &descriptor);
        plugin = adapter->clapPlugin();
        ASSERT_TRUE(plugin->init(plugin));
        // Picks the parameter the tests automate. other is always a value it does not have now, so
        // a change from start to other is visible.
        index = continuousParameter(other);
        ASSERT_GE(index, 0);
        start = adapter->plugin()->parameter(index)->value();
    }
    void TearDown() override { plugin->destroy(plugin); }

    // Replaces the processor before activation and rebuilds the ports for it. The returned
    // reference is valid for as long as the adapter keeps this processor; selecting another layout
    // replaces it.
    SpyProcessor& installSpy()
    {
        auto spy = std::make_unique<SpyProcessor>(chl::layoutStereo, index);
        SpyProcessor& s = *spy;
        adapter->installProcessor(std::move(spy));
        adapter->buildAudioPorts();
        return s;
    }
    int continuousParameter(float& value) const
    {
        for (int i = 0; i < adapter->plugin()->parameterCount(); ++i) {
            AbstractPluginParameter* p = adapter->plugin()->parameter(i);
            if (p->kind() == AbstractPluginParameter::Continuous && p->maxValue() > p->minValue()) {
                // The end of the range the parameter is not at: in a range 0 to 1, a value of 1
                // gives 0, and 0.3 gives 1. The range test above rules out equal ends.
                value = p->value() == p->maxValue() ? p->minValue() : p->maxValue();
                return i;
            }
        }
        return -1;
    }
    // What the processor's MIDI queue holds, in order.
    std::vector<MidiRecord> drainMidi()
    {
        // Popping empties the queue, so a second call returns only what arrived since the first.
        std::vector<MidiRecord> records;
        MidiRecord r;
        while (adapter->processor()->midiQueue().pop(r))
            records.push_back(r);
        return records;
    }
    void flush(const InputEvents& in)
    {
        // The events go in through the params extension, with no audio block and no activation.
        // Output events are collected and thrown away.
        OutputEvents out;
        static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS))
            ->flush(plugin, in.get(), out.get());
    }
    // Null if the plugin does not offer the extension; ConfigurationTable checks that before using
    // it.
    const clap_plugin_audio_ports_config_t* configs() const
    {
        return static_cast<const clap_plugin_audio_ports_config_t*>(
            plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS_CONFIG));
    }
    const clap_plugin_audio_ports_t* ports() const
    {
        return static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
    }

    clap_plugin_descriptor_t descriptor{};
    ClapTestHost host;
    ClapPluginAdapter* adapter = nullptr;
    const clap_plugin_t* plugin = nullptr;
    int index = -1;
    float other = 0.0f, start = 0.0f;
    testsupport::MxcsrGuard mxcsr;
};

TEST_F(ClapProcessTest, BlockIsSplitAtParameterEventsWithValuesBeforeTheirSamples)
{
    SpyProcessor& spy = installSpy();
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
    // Halfway between the two ends, so the first sub-block's value can only come from the event at
    // sample 0.
    const float middle = 0.5f * (start + other);
    Buffers b(256);
    InputEvents in;
    in.paramValue(clap_id(index), middle, 0);
    in.paramValue(clap_id(index), start, 100);
    in.paramValue(clap_id(index), other, 100);
    b.process.in_events = in.get();
    EXPECT_EQ(plugin->process(plugin, &b.process), CLAP_PROCESS_CONTINUE);
    // 256 frames become 100 + 156. The event at 0 causes no empty leading call, and the two events
    // at 100 cause no empty call between them.
    ASSERT_EQ(spy.calls.size(), 2u);
    EXPECT_EQ(spy.calls[0].frames, 100);
    EXPECT_FLOAT_EQ(spy.calls[0].value, middle);
    EXPECT_EQ(spy.calls[1].frames, 156);
    EXPECT_FLOAT_EQ(spy.calls[1].value, other) << "both values at 100 applied, the later one last";

    // The spy's index starts again at zero, so the count below belongs to this one block.
    spy.calls.clear();
    InputEvents none;
    b.process.in_events = none.get();
    plugin->process(plugin, &b.process);
    ASSERT_EQ(spy.calls.size(), 1u) << "no events: one call for the whole block";
    EXPECT_EQ(spy.calls[0].frames, 256);
    plugin->deactivate(plugin);
}

TEST_F(ClapProcessTest, LongBlocksAndLateEventsAreSlicedAndClamped)
{
    SpyProcessor& spy = installSpy();
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 64));
    Buffers b(200);
    // Zero channels on a buffer that is still passed; the adapter has to report the side chain as
    // not connected.
    b.inputs[1].channel_count = 0; // side chain not connected: the zero buffer stands in
    InputEvents in;
    in.paramValue(clap_id(index), other, 5000); // beyond the block: acts at its last sample
    b.process.in_events = in.get();
    plugin->process(plugin, &b.process);
    std::vector<int> frames;
    for (const SpyProcessor::Call& c : spy.calls)
        frames.push_back(c.frames);
    // 5000 is clamped to the last sample, 199. The first 199 frames are cut at the maximum of 64
    // into 64 + 64 + 64 + 7, and the last frame runs alone with the new value.
    EXPECT_EQ(frames, (std::vector<int>{64, 64, 64, 7, 1}));
    EXPECT_FLOAT_EQ(spy.calls.back().value, other);
    EXPECT_FALSE(adapter->processor()->sideChainConnected());
    plugin->deactivate(plugin);
}

TEST_F(ClapProcessTest, NotesAndMidiReachTheProcessor)
{
    struct Row
    {
        // The left half is the note event, the right half the three MIDI bytes expected. Velocity
        // is scaled by 127 and truncated: 0.5 gives 63.5, so 63. A note-on gets at least 1,
        // because MIDI reads a note-on with velocity 0 as a note-off; a note-off keeps its 0. Key
        // 300 is 0x12C, and its low byte 0x2C is 44.
        std::uint16_t type;
        std::int16_t channel, key;
        double velocity;
        std::uint8_t status, data1, data2;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {CLAP_EVENT_NOTE_ON, 0, 60, 0.0, 0x90, 60, 1},
        {CLAP_EVENT_NOTE_ON, 1, 61, 0.5, 0x91, 61, 63},
        {CLAP_EVENT_NOTE_ON, 15, 62, 1.0, 0x9F, 62, 127},
        {CLAP_EVENT_NOTE_ON, 2, 63, 3.0, 0x92, 63, 127}, // above 1.0: clamped
        {CLAP_EVENT_NOTE_ON, 2, 64, nan, 0x92, 64, 1},
        {CLAP_EVENT_NOTE_ON, -1, 300, 1.0, 0x9F, 44, 127}, // channel -1: nibble 15; key's low byte
        {CLAP_EVENT_NOTE_OFF, 0, 60, 0.0, 0x80, 60, 0},
        {CLAP_EVENT_NOTE_OFF, 3, 60, 1.0, 0x83, 60, 127},
        {CLAP_EVENT_NOTE_OFF, -1, 60, 0.5, 0x8F, 60, 63},
    };
    InputEvents in;
    for (const Row& row : rows)
        in.add(note(row.type, row.channel, row.key, row.velocity));
    // Neither this event nor the choke may produce a record: the expected size is the rows plus
    // the one MIDI event added last.
    in.add(note(CLAP_EVENT_NOTE_ON, 0, 70, 1.0, 0, 7)); // another event space
    in.add(note(CLAP_EVENT_NOTE_CHOKE, 0, 70, 1.0));
    // A raw MIDI event, whose three bytes are expected to come out unchanged.
    clap_event_midi_t midi{};
    midi.header = {sizeof(midi), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
    midi.data[0] = 0xB0;
    midi.data[1] = 7;
    midi.data[2] = 100;
    in.add(midi);
    // Discards anything queued before the test's own events, which would shift every row.
    drainMidi();
    flush(in);
    const std::vector<MidiRecord> got = drainMidi();
    // An ASSERT, since the loop below indexes got by row and must not run on a shorter list.
    ASSERT_EQ(got.size(), std::size(rows) + 1);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].status, rows[i].status);
        EXPECT_EQ(got[i].data1, rows[i].data1);
        EXPECT_EQ(got[i].data2, rows[i].data2);
    }
    EXPECT_EQ(got.back().status, 0xB0);
    EXPECT_EQ(got.back().data1, 7);
    EXPECT_EQ(got.back().data2, 100);
}

TEST_F(ClapProcessTest, ConstantMaskOnlyWhenEverySubBlockWasSilent)
{
    SpyProcessor& spy = installSpy();
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
    Buffers b(256, 0.0f);
    // One bit for each of the two channels. The samples are zero as well, so both inputs count as
    // silent.
    b.inputs[0].constant_mask = 0x3;
    b.inputs[1].constant_mask = 0x3;
    InputEvents none;
    b.process.in_events = none.get();
    // 200 blocks of 256 are 51200 samples, a little over one second at 48 kHz, for the processor
    // to fall silent. They also stay below the spy's 1024 records.
    for (int i = 0; i < 200; ++i) // past the tail
        plugin->process(plugin, &b.process);
    // The plugin sets the low 32 bits, not just the bits of its two channels.
    EXPECT_EQ(b.outputs[0].constant_mask, 0xFFFFFFFFull);

    InputEvents split;
    split.paramValue(clap_id(index), other, 100);
    b.process.in_events = split.get();
    // Cleared so that the count of 2 covers the split block alone.
    spy.calls.clear();
    plugin->process(plugin, &b.process);
    EXPECT_EQ(spy.calls.size(), 2u);
    EXPECT_EQ(b.outputs[0].constant_mask, 0xFFFFFFFFull) << "two silent sub-blocks";

    // loudCall counts from the last clear, so index 1 is the part after sample 100. One sub-block
    // with sound has to take the constant mark off the whole block, even though the first one was
    // silent.
    spy.calls.clear();
    spy.loudCall = 1; // the second sub-block reports sound
    InputEvents back;
    back.paramValue(clap_id(index), start, 100);
    b.process.in_events = back.get();
    plugin->process(plugin, &b.process);
    EXPECT_EQ(b.outputs[0].constant_mask, 0u);
    spy.loudCall = -1;

    // The samples are still all zero. The mask stays clear because the input's silence is taken
    // from the host's flags, and here the second channel's bit is missing.
    b.inputs[0].constant_mask = 0x1; // one channel not flagged constant
    b.process.in_events = none.get();
    plugin->process(plugin, &b.process);
    EXPECT_EQ(b.outputs[0].constant_mask, 0u);
    plugin->deactivate(plugin);
}

TEST_F(ClapProcessTest, HostileBuffersNeverCrash)
{
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 128));
    // Eight channels of 512 frames cover the largest case in the table, so the buffers are really
    // as large as the host claims. Inputs and outputs share them: processing is in place, and each
    // case starts from what the last one wrote.
    std::vector<std::vector<float>> channels(8, std::vector<float>(512, 0.125f));
    std::vector<float*> p;
    for (auto& c : channels)
        p.push_back(c.data());
    // A valid pointer array with a hole in it, unlike the null data32 cases, where the array
    // itself is missing.
    float* withNull[2] = {channels[0].data(), nullptr};
    struct Case
    {
        const char* name;
        std::uint32_t mainChannels, sideChannels, outChannels, inputCount, outputCount, frames;
        bool nullData, nullChannel;
    };
    const Case cases[] = {
        {"more channels than declared", 8, 8, 8, 2, 1, 128, false, false},
        {"fewer channels", 1, 1, 1, 2, 1, 128, false, false},
        {"side chain with no channels", 2, 0, 2, 2, 1, 128, false, false},
        {"no side-chain buffer", 2, 2, 2, 1, 1, 128, false, false},
        {"no buffers at all", 0, 0, 0, 0, 0, 128, false, false},
        {"null data pointers", 2, 2, 2, 2, 1, 128, true, false},
        {"null channel pointers", 2, 2, 2, 2, 1, 128, false, true},
        {"frames above the maximum", 2, 2, 2, 2, 1, 512, false, false},
        {"zero frames", 2, 2, 2, 2, 1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clap_audio_buffer_t inputs[2]{};
        clap_audio_buffer_t outputs[1]{};
        // nullData takes precedence over nullChannel. The side chain below has no variant with a
        // hole.
        inputs[0].data32 = c.nullData ? nullptr : c.nullChannel ? withNull : p.data();
        inputs[0].channel_count = c.mainChannels;
        inputs[1].data32 = c.nullData ? nullptr : p.data();
        inputs[1].channel_count = c.sideChannels;
        outputs[0].data32 = c.nullData ? nullptr : c.nullChannel ? withNull : p.data();
        outputs[0].channel_count = c.outChannels;
        InputEvents in;
        // The events are out of time order, and 1u << 31 does not fit a signed 32-bit offset: a
        // plain conversion would turn it negative instead of past the end.
        in.paramValue(clap_id(index), other, 1u << 31);
        in.add(note(CLAP_EVENT_NOTE_ON, 300, 9999, 1e30, 1u << 30));
        in.paramValue(9999, 1.0, 3);
        // An infinite value that reached the processor could show up in the output, which the
        // isfinite loop below would catch.
        in.paramValue(clap_id(index), std::numeric_limits<double>::infinity(), 3);
        clap_process_t proc{};
        proc.frames_count = c.frames;
        // A count of zero goes with a null array, so nothing may be read through the pointer
        // before the count is checked.
        proc.audio_inputs = c.inputCount > 0 ? inputs : nullptr;
        proc.audio_inputs_count = c.inputCount;
        proc.audio_outputs = c.outputCount > 0 ? outputs : nullptr;
        proc.audio_outputs_count = c.outputCount;
        proc.in_events = in.get();
        EXPECT_EQ(plugin->process(plugin, &proc), CLAP_PROCESS_CONTINUE);
        // Covers all 8 x 512 samples, including channels and frames the case did not hand out.
        for (auto& ch : channels)
            for (float x : ch)
                ASSERT_TRUE(std::isfinite(x));
    }
    plugin->deactivate(plugin);
    EXPECT_EQ(plugin->process(plugin, nullptr), CLAP_PROCESS_ERROR);
}

// Records the channel pointers of each processor call.
class PointerSpy : public QuellixProcessor
{
public:
    // Fixed arrays keep the record free of allocations. The counts are stored as received, even if
    // they exceed the eight pointers kept.
    struct Call
    {
        int inputCount, outputCount, frames;
        const float* in[8];
        float* out[8];
    };

    PointerSpy() : QuellixProcessor(chl::layoutStereo) { calls.reserve(64); }

    void process(const float* const* inputs, int inputCount, float* const* outputs, int outputCount, int frames,
        std::int32_t* flags) override
    {
        // Recorded before the base class runs. The empty braces null the pointer arrays, so unused
        // slots compare as null.
        Call c{inputCount, outputCount, frames, {}, {}};
        for (int i = 0; i < std::min(inputCount, 8); ++i)
            c.in[i] = inputs[i];
        for (int i = 0; i < std::min(outputCount, 8); ++i)
            c.out[i] = outputs != nullptr ? outputs[i] : nullptr;
        if (calls.size() < calls.capacity())
            calls.push_back(c);
        QuellixProcessor::process(inputs, inputCount, outputs, outputCount, frames, flags);
    }

    std::vector<Call> calls;
};

// Each channel the host supplies reaches the processor as the host's own
// buffer at the slice's offset; the channels it leaves out (a short count, a
// null channel, a missing side chain) read one all-zero buffer.
TEST_F(ClapProcessTest, ChannelPointersAreTheHostsBuffersAtEachSlice)
{
    auto owned = std::make_unique<PointerSpy>();
    PointerSpy& spy = *owned;
    adapter->installProcessor(std::move(owned));
    adapter->buildAudioPorts();
    // A maximum of 100 makes the last case, 256 frames, run as slices of 100, 100 and 56.
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 100));

    std::vector<std::vector<float>> channels(6, std::vector<float>(256, 0.125f));
    // Six separate channels, none used twice, so a swapped or repeated pointer shows up. Their
    // 0.125 fill also tells them from the zero buffer.
    float* mainPtr[2] = {channels[0].data(), channels[1].data()};
    float* mainWithNull[2] = {nullptr, channels[1].data()};
    float* sidePtr[2] = {channels[2].data(), channels[3].data()};
    float* outPtr[2] = {channels[4].data(), channels[5].data()};
    float* outWithNull[2] = {channels[4].data(), nullptr};
    struct Case
    {
        const char* name;
        float** main;
        std::uint32_t mainChannels;
        bool side;
        float** out;
        std::uint32_t outChannels, frames;
    };
    const Case cases[] = {
        {"all buffers", mainPtr, 2, true, outPtr, 2, 100},
        {"null main channel", mainWithNull, 2, true, outPtr, 2, 100},
        {"one main channel", mainPtr, 1, true, outPtr, 2, 100},
        {"no side chain", mainPtr, 2, false, outPtr, 2, 100},
        {"one output channel", mainPtr, 2, true, outPtr, 1, 100},
        {"null output channel", mainPtr, 2, true, outWithNull, 2, 100},
        {"sliced beyond the maximum", mainPtr, 2, true, outPtr, 2, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clap_audio_buffer_t inputs[2]{};
        clap_audio_buffer_t outputs[1]{};
        inputs[0].data32 = c.main;
        inputs[0].channel_count = c.mainChannels;
        inputs[1].data32 = sidePtr;
        inputs[1].channel_count = 2;
        outputs[0].data32 = c.out;
        outputs[0].channel_count = c.outChannels;
        clap_process_t proc{};
        proc.frames_count = c.frames;
        proc.audio_inputs = inputs;
        proc.audio_inputs_count = c.side ? 2 : 1;
        proc.audio_outputs = outputs;
        proc.audio_outputs_count = 1;
        spy.calls.clear();
        ASSERT_EQ(plugin->process(plugin, &proc), CLAP_PROCESS_CONTINUE);

        // Expected order: main left, main right, side left, side right. nullptr marks a channel
        // the host left out, for which the zero buffer is expected.
        const float* expectedIn[4] = {c.main[0], c.mainChannels > 1 ? c.main[1] : nullptr,
                                      c.side ? sidePtr[0] : nullptr, c.side ? sidePtr[1] : nullptr};
        // Rounds up: (256 + 99) / 100 is 3 slices, (100 + 99) / 100 is 1.
        ASSERT_EQ(spy.calls.size(), std::size_t((c.frames + 99) / 100));
        const float* silence = nullptr;
        int at = 0;
        for (const PointerSpy::Call& call : spy.calls) {
            EXPECT_EQ(call.frames, std::min(100, int(c.frames) - at));
            // Always four inputs, whatever the host supplied; gaps are filled, not dropped.
            ASSERT_EQ(call.inputCount, 4);
            for (int i = 0; i < 4; ++i) {
                if (expectedIn[i] != nullptr) {
                    EXPECT_EQ(call.in[i], expectedIn[i] + at) << "input " << i;
                    continue;
                }
                // One shared silent buffer, never a host buffer.
                ASSERT_NE(call.in[i], nullptr) << "input " << i;
                if (silence == nullptr)
                    silence = call.in[i];
                EXPECT_EQ(call.in[i], silence) << "input " << i;
                for (const auto& ch : channels)
                    EXPECT_FALSE(call.in[i] >= ch.data() && call.in[i] < ch.data() + ch.size());
                for (int k = 0; k < call.frames; ++k)
                    ASSERT_EQ(call.in[i][k], 0.0f);
            }
            // Outputs work the other way: the count follows the host's buffer, and a null output
            // channel is passed on as null with no replacement.
            ASSERT_EQ(call.outputCount, int(c.outChannels));
            for (int i = 0; i < call.outputCount; ++i)
                EXPECT_EQ(call.out[i], c.out[i] != nullptr ? c.out[i] + at : nullptr) << "output " << i;
            at += call.frames;
        }
        // The slices together cover the block exactly, with no frame skipped or run twice.
        EXPECT_EQ(at, int(c.frames));
    }
    plugin->deactivate(plugin);
}

TEST_F(ClapProcessTest, ProcessBeforeActivateIsRefused)
{
    Buffers b(64);
    EXPECT_EQ(plugin->process(plugin, &b.process), CLAP_PROCESS_ERROR);
}

TEST_F(ClapProcessTest, SteadyStateProcessAllocatesNothingAndTakesNoLock)
{
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
    Buffers b(256);
    // Static, because the C callback below may not capture; a lambda can use a static local
    // without a capture.
    static std::atomic<int> pushed{0};
    clap_output_events_t out{nullptr, [](const clap_output_events_t*, const clap_event_header_t*) {
                                 ++pushed;
                                 return true;
                             }};
    b.process.out_events = &out;
    // The two lists alternate: a ends at other, c goes back to start at sample 50. Every parameter
    // event therefore makes a real change, also in the steady state.
    InputEvents a, c;
    a.paramValue(clap_id(index), other, 0);
    a.paramValue(clap_id(index), start, 100);
    a.add(note(CLAP_EVENT_NOTE_ON, 0, 60, 0.5, 10));
    a.paramValue(clap_id(index), other, 200);
    c.paramValue(clap_id(index), start, 50);
    c.add(note(CLAP_EVENT_NOTE_OFF, 0, 60, 0.5, 60));
    std::size_t allocations = 0;
    std::thread audio([&] {
        // MXCSR belongs to a thread, so the fixture's guard does not cover this one.
        testsupport::MxcsrGuard guard;
        plugin->start_processing(plugin);
        // Twenty blocks of warm-up, so anything set up on first use is done before the counter
        // exists.
        for (int i = 0; i < 20; ++i) {
            b.process.in_events = (i % 2 == 0 ? a : c).get();
            plugin->process(plugin, &b.process);
        }
        testsupport::AllocationCounter counter;
        for (int i = 0; i < 20; ++i) {
            b.process.in_events = (i % 2 == 0 ? a : c).get();
            // Inside the counted loop on purpose: changes made through the adapter must not
            // allocate either.
            adapter->automateParameter(index, i % 2 == 0 ? other : start);
            plugin->process(plugin, &b.process);
        }
        // Read before the thread ends, so the thread's own shutdown is not counted. The join below
        // makes the value visible to the test.
        allocations = counter.count();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);

    // With the adapter lock held elsewhere, process still runs to the end.
    adapter->adapterLock()->lock();
    // Has to be another thread: the lock is held by this one, and a recursive lock would let its
    // own holder through.
    auto done = std::async(std::launch::async, [&] {
        testsupport::MxcsrGuard guard;
        b.process.in_events = a.get();
        for (int i = 0; i < 10; ++i)
            plugin->process(plugin, &b.process);
    });
    // The result is taken before the unlock. Should process be blocked, the wait gives up after 20
    // seconds, the unlock lets it finish and done.wait() returns, so the test fails instead of
    // hanging.
    const bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    adapter->adapterLock()->unlock();
    done.wait();
    EXPECT_TRUE(finished) << "process waited for the adapter lock";
    plugin->on_main_thread(plugin);
    plugin->deactivate(plugin);
}

// --- Audio ports and configurations ---------------------------------------------------

TEST_F(ClapProcessTest, PortsAfterInit)
{
    // One struct serves all queries, so each get has to overwrite what the last one left.
    clap_audio_port_info_t info{};
    ASSERT_EQ(ports()->count(plugin, true), 2u);
    ASSERT_TRUE(ports()->get(plugin, 0, true, &info));
    EXPECT_STREQ(info.name, "Main In");
    EXPECT_EQ(info.channel_count, 2u);
    EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
    EXPECT_EQ(info.flags, std::uint32_t(CLAP_AUDIO_PORT_IS_MAIN));
    ASSERT_TRUE(ports()->get(plugin, 1, true, &info));
    EXPECT_STREQ(info.name, "Sidechain In");
    EXPECT_EQ(info.flags, 0u);
    // Two main channels plus two side-chain channels.
    EXPECT_EQ(adapter->inputChannelCount(), 4);
    EXPECT_FALSE(ports()->get(plugin, 2, true, &info));
    ASSERT_EQ(ports()->count(plugin, false), 1u);
    ASSERT_TRUE(ports()->get(plugin, 0, false, &info));
    EXPECT_STREQ(info.name, "Main Out");
    // 99 is a marker. The refused get still fills the struct, which turns it into 2, so a caller
    // has to go by the return value and not by the contents.
    info.channel_count = 99;
    EXPECT_FALSE(ports()->get(plugin, 1, false, &info));
    EXPECT_EQ(info.channel_count, 2u) << "written before the refusal";

    // Notes come in through one port, and none go out.
    const auto* notes = static_cast<const clap_plugin_note_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_NOTE_PORTS));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->count(plugin, true), 1u);
    EXPECT_EQ(notes->count(plugin, false), 0u);
}

TEST_F(ClapProcessTest, ConfigurationTable)
{
    ASSERT_NE(configs(), nullptr);
    ASSERT_EQ(configs()->count(plugin), 29u);
    for (std::uint32_t i = 0; i < 29; ++i) {
        SCOPED_TRACE(i);
        clap_audio_ports_config_t c{};
        ASSERT_TRUE(configs()->get(plugin, i, &c));
        // Id, index and layout number are the same value, so select(plugin, 6) below means layout
        // 6.
        EXPECT_EQ(c.id, i);
        EXPECT_GT(std::strlen(c.name), 0u);
        EXPECT_EQ(c.input_port_count, 2u);
        EXPECT_EQ(c.output_port_count, 1u);
        EXPECT_TRUE(c.has_main_input && c.has_main_output);
        EXPECT_EQ(c.main_input_channel_count, std::uint32_t(chl::getLayoutChannels(int(i))));
        EXPECT_EQ(c.main_output_channel_count, c.main_input_channel_count);
        // Layout 0 is mono and 1 is stereo; everything from 2 to 28 is reported as surround.
        EXPECT_STREQ(c.main_input_port_type, i == 0 ? CLAP_PORT_MONO : i == 1 ? CLAP_PORT_STEREO : CLAP_PORT_SURROUND);
    }
    clap_audio_ports_config_t c{};
    ASSERT_TRUE(configs()->get(plugin, 0, &c));
    EXPECT_EQ(c.main_input_channel_count, 1u);
    ASSERT_TRUE(configs()->get(plugin, 28, &c));
    EXPECT_EQ(c.main_input_channel_count, 16u);
    EXPECT_FALSE(configs()->get(plugin, 29, &c));
    // As a signed int this index is -1, which would pass a check made only against the upper end.
    EXPECT_FALSE(configs()->get(plugin, 0xFFFFFFFFu, &c));
    EXPECT_FALSE(configs()->select(plugin, 29));
    EXPECT_FALSE(configs()->select(plugin, CLAP_INVALID_ID));
}

TEST_F(ClapProcessTest, SelectingALayoutReplacesTheProcessorAndKeepsValues)
{
    // Set before the switch, so the new processor can have this value only if the adapter carries
    // it over.
    adapter->plugin()->parameter(index)->setValue(other, 0);
    // Kept only to compare addresses; after the switch it must not be dereferenced.
    const GenericPluginProcessor* before = adapter->processor();
    ASSERT_TRUE(configs()->select(plugin, 6));
    EXPECT_NE(adapter->processor(), before);
    EXPECT_EQ(adapter->processor()->channelLayout(), chl::layout51);
    EXPECT_EQ(adapter->plugin()->channelLayout(), chl::layout51);
    EXPECT_FLOAT_EQ(adapter->processor()->parameter(index)->value(), other) << "values pushed into the new processor";
    clap_audio_port_info_t info{};
    for (std::uint32_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(ports()->get(plugin, i, true, &info));
        EXPECT_EQ(info.channel_count, 6u);
        EXPECT_STREQ(info.port_type, CLAP_PORT_SURROUND);
    }
    ASSERT_TRUE(ports()->get(plugin, 0, false, &info));
    EXPECT_EQ(info.channel_count, 6u);
    // The side chain follows the main layout: 6 + 6.
    EXPECT_EQ(adapter->inputChannelCount(), 12);

    // Selecting the layout in use succeeds without building a new processor.
    const GenericPluginProcessor* current = adapter->processor();
    ASSERT_TRUE(configs()->select(plugin, 6));
    EXPECT_EQ(adapter->processor(), current) << "the current layout keeps the processor";

    // The new processor runs six channels.
    ASSERT_TRUE(plugin->activate(plugin, 44100.0, 1, 64));
    std::vector<std::vector<float>> channels(6, std::vector<float>(64, 0.1f));
    float* p[6];
    for (int c = 0; c < 6; ++c)
        p[c] = channels[std::size_t(c)].data();
    // Both inputs and the output use the same six pointers, so the block is processed in place.
    // The fields are data32, data64, channel count, latency and constant mask.
    clap_audio_buffer_t inputs[2]{{p, nullptr, 6, 0, 0}, {p, nullptr, 6, 0, 0}};
    clap_audio_buffer_t outputs[1]{{p, nullptr, 6, 0, 0}};
    clap_process_t proc{};
    proc.frames_count = 64;
    proc.audio_inputs = inputs;
    proc.audio_inputs_count = 2;
    proc.audio_outputs = outputs;
    proc.audio_outputs_count = 1;
    EXPECT_EQ(plugin->process(plugin, &proc), CLAP_PROCESS_CONTINUE);
    plugin->deactivate(plugin);
}

TEST_F(ClapProcessTest, SelectingWhileActiveIsRefused)
{
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
    const GenericPluginProcessor* before = adapter->processor();
    // An active plugin keeps its processor, layout and ports. The same request succeeds after
    // deactivate at the end of the test, which shows that the active state caused the refusal.
    EXPECT_FALSE(configs()->select(plugin, 6));
    EXPECT_EQ(adapter->processor(), before);
    EXPECT_EQ(adapter->plugin()->channelLayout(), chl::layoutStereo);
    EXPECT_EQ(adapter->inputChannelCount(), 4);
    EXPECT_TRUE(configs()->select(plugin, 1)) << "the current layout is no change";
    plugin->deactivate(plugin);
    EXPECT_TRUE(configs()->select(plugin, 6));
}

// --- Output event queue -----------------------------------------------------------------

clap_event_param_value_t valueEvent(clap_id id, double value)
{
    // The caller gets a temporary that is gone after the push statement, so the queue has to copy
    // the whole event and not keep the header's address.
    clap_event_param_value_t e{};
    e.header = {sizeof(e), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    e.value = value;
    return e;
}

TEST(ParameterEventQueue, FifoWholePayloadAndDropAtTheLimit)
{
    // 56 bytes is the size of a parameter value event, the largest pushed here: 16 for the header,
    // 40 for the id, cookie, note address, value and padding.
    static_assert(sizeof(ParameterEventQueue::Payload) == 56);
    ParameterEventQueue queue;
    int accepted = 0;
    // Nothing is emitted during the loop, so the pool runs full: of 70000 pushes at most 65535
    // succeed and at least 4465 are refused.
    for (int i = 0; i < 70000; ++i)
        accepted += queue.push(valueEvent(clap_id(i), double(i) * 0.5).header) ? 1 : 0;
    EXPECT_GE(accepted, 65000);
    EXPECT_LT(accepted, 65536) << "the pool stops at 65536 nodes";
    OutputEvents out;
    queue.emit(out.get());
    ASSERT_EQ(int(out.size()), accepted);
    // Once the pool is full, every further push fails, so the accepted events are ids 0 to
    // accepted - 1 without gaps. Halves of integers are exact in a double, so a direct comparison
    // works.
    for (int i = 0; i < accepted; ++i) {
        const auto e = out.as<clap_event_param_value_t>(std::size_t(i));
        ASSERT_EQ(e.param_id, clap_id(i));
        ASSERT_EQ(e.value, double(i) * 0.5);
        ASSERT_EQ(e.header.size, 56u);
    }
    out.clear();
    EXPECT_TRUE(queue.push(valueEvent(1, 1.0).header)) << "emitted nodes are free again";
    clap_event_param_gesture_t g{};
    g.header = {sizeof(g), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0};
    g.param_id = 7;
    EXPECT_TRUE(queue.push(g.header));
    queue.emit(out.get());
    ASSERT_EQ(out.size(), 2u);
    // A gesture event is 16 + 4 bytes. It travels in a 56-byte payload but keeps its own size.
    EXPECT_EQ(out.header(1).size, 20u);
    EXPECT_EQ(out.as<clap_event_param_gesture_t>(1).param_id, 7u);
    queue.emit(nullptr); // nothing waiting, no host list: no harm
}

TEST(ParameterEventQueue, TwoProducersAndAConsumer)
{
    ParameterEventQueue queue;
    constexpr int perProducer = 20000;
    std::atomic<int> running{2};
    auto produce = [&](clap_id producer) {
        // A refused push is tried again until the consumer has freed a node, so no event is lost
        // and the final count can be exact.
        for (int i = 0; i < perProducer; ++i)
            while (!queue.push(valueEvent(producer, double(i)).header))
                std::this_thread::yield();
        // Counted down after the producer's last push, which lets the consumer loop end on zero.
        --running;
    };
    std::thread a(produce, 0), b(produce, 1);
    OutputEvents out;
    while (running.load() > 0)
        queue.emit(out.get());
    a.join();
    b.join();
    // Picks up events pushed between the loop's last emit and the moment running reached zero.
    queue.emit(out.get());
    ASSERT_EQ(out.size(), std::size_t(2 * perProducer));
    // The next value expected from each producer. The two streams may interleave in any way: 0, 0,
    // 1 from producers 0, 1, 0 is fine, but a gap or swap within one stream fails.
    double next[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto e = out.as<clap_event_param_value_t>(i);
        // Checked first because the id is used as an index into next.
        ASSERT_LT(e.param_id, 2u);
        ASSERT_EQ(e.value, next[e.param_id]) << "each producer's order is kept";
        next[e.param_id] += 1.0;
    }
}

} // namespace
