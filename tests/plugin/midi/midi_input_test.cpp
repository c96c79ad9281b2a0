/*
 * Feeds three-byte MIDI messages into MidiDecoder and checks the calls that come out. The decoder
 * hands channel events to entry 0 of an event receiver and then to the entry of the message's own
 * channel, 1 to 16. The first tests put recording receivers in those entries. The later ones use
 * DefaultEventReceiver, whose channel receiver passes events on to a processor and to listeners,
 * and looks controllers up in a ControllerMapping. The last test runs that whole path under an
 * allocation counter.
 */
#include "plugin/midi/midi_input.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/midi/controller_mapping.h"
#include "support/alloc_hook.h"

namespace {

// One received event as plain data, with what holding the method's name. Arguments a method lacks
// stay 0. A control change keeps its raw byte in b beside the scaled value; a program change has
// the bank in a and the program in b.
struct Call
{
    std::string what;
    int a = 0;
    int b = 0;
    float value = 0.0f;
};

void expectCalls(const std::vector<Call>& got, const std::vector<Call>& want, const std::string& context)
{
    // The loop indexes both lists, so the lengths must match first. A failure here leaves this
    // helper but not the calling test, which goes on with its next line.
    ASSERT_EQ(got.size(), want.size()) << context;
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(context + ", call " + std::to_string(i));
        EXPECT_EQ(got[i].what, want[i].what);
        EXPECT_EQ(got[i].a, want[i].a);
        EXPECT_EQ(got[i].b, want[i].b);
        // The tolerance absorbs rounding but still tells the pitch bend centre, about 0.00003,
        // from 0.
        EXPECT_NEAR(got[i].value, want[i].value, 1e-6f);
    }
}

// Records every event a channel receiver gets.
class RecordingChannelReceiver : public AbstractChannelEventReceiver
{
public:
    // Kept apart from calls, because raw messages also arrive when nothing is decoded from them.
    void rawMessage(std::uint8_t s, std::uint8_t d1, std::uint8_t d2) override
    {
        raw.push_back({s, d1, d2});
    }
    void channelPressure(float v) override { calls.push_back({"channelPressure", 0, 0, v}); }
    void polyPressure(int note, float v) override { calls.push_back({"polyPressure", note, 0, v}); }
    void controlChange(int c, int r, float v) override { calls.push_back({"controlChange", c, r, v}); }
    void noteOff(int note, float v) override { calls.push_back({"noteOff", note, 0, v}); }
    void noteOn(int note, float v) override { calls.push_back({"noteOn", note, 0, v}); }
    void pitchBend(float v) override { calls.push_back({"pitchBend", 0, 0, v}); }
    void programChange(std::int32_t bank, std::int32_t program) override
    {
        calls.push_back({"programChange", bank, program, 0.0f});
    }

    std::vector<std::array<int, 3>> raw;
    std::vector<Call> calls;
};

// Adds nothing, so the tests see the base class's own entry table and reset listener.
class MusicEventReceiver : public AbstractMusicEventReceiver
{
};

class RecordingResetListener : public SystemResetListener
{
public:
    void systemReset() override { ++resets; }
    int resets = 0;
};

float by127(int v) { return static_cast<float>(v) / 127.0f; }

} // namespace

TEST(MidiDecoder, DecodesEachKindOfMessage)
{
    struct Row
    {
        const char* name;
        std::uint8_t s, d1, d2;
        std::vector<Call> want;
    };
    // Single data bytes are divided by 127. Pitch bend joins two bytes, the low one first, into 0
    // to 16383, divides by 16383 and subtracts 0.5. Bytes 0 and 64 give 64 * 128 = 8192, which
    // lands at about 0.00003; exactly 0 would need 8191.5, so no message produces it.
    const std::vector<Row> rows = {
        {"note on", 0x90, 60, 100, {{"noteOn", 60, 0, by127(100)}}},
        {"note on with velocity 0 is a note off", 0x90, 60, 0, {{"noteOff", 60, 0, 0.0f}}},
        {"note off keeps its velocity", 0x80, 61, 64, {{"noteOff", 61, 0, by127(64)}}},
        {"poly pressure", 0xA0, 62, 10, {{"polyPressure", 62, 0, by127(10)}}},
        {"control change", 0xB0, 7, 100, {{"controlChange", 7, 100, by127(100)}}},
        {"all notes off is a note off for note 0", 0xB0, 123, 0, {{"noteOff", 0, 0, 0.0f}}},
        {"program change without bank", 0xC0, 7, 0, {{"programChange", 0, 7, 0.0f}}},
        {"channel pressure", 0xD0, 50, 0, {{"channelPressure", 0, 0, by127(50)}}},
        {"pitch bend centre is just above 0", 0xE0, 0, 64, {{"pitchBend", 0, 0, 8192.0f / 16383.0f - 0.5f}}},
        {"pitch bend bottom", 0xE0, 0, 0, {{"pitchBend", 0, 0, -0.5f}}},
        {"pitch bend top", 0xE0, 127, 127, {{"pitchBend", 0, 0, 0.5f}}},
        {"bank select alone sends nothing", 0xB0, 0, 3, {}},
        {"clock is ignored", 0xF8, 0, 0, {}},
        {"system reset reaches no channel receiver", 0xFF, 0, 0, {}},
        {"running-status data byte is ignored", 0x40, 1, 2, {}},
    };
    for (const Row& row : rows) {
        // Fresh objects for each row keep a bank select in one row from showing up in a later
        // program change.
        MusicEventReceiver events;
        RecordingChannelReceiver all;
        events.setChannelReceiver(0, &all);
        MidiDecoder decoder(&events);
        decoder.receive(row.s, row.d1, row.d2);
        expectCalls(all.calls, row.want, row.name);
        // Entry 0 sees every message raw first, system messages included.
        ASSERT_EQ(all.raw.size(), 1u) << row.name;
        EXPECT_EQ(all.raw[0], (std::array<int, 3>{row.s, row.d1, row.d2})) << row.name;
    }
    EXPECT_GT(8192.0f / 16383.0f - 0.5f, 0.0f);
}

TEST(MidiDecoder, TakesQueuedRecords)
{
    MusicEventReceiver events;
    RecordingChannelReceiver all;
    events.setChannelReceiver(0, &all);
    MidiDecoder decoder(&events);
    MidiMessageReceiver& input = decoder;
    // The call goes through the base interface, so a record must end in the same decoding as three
    // separate bytes. Its fourth value leaves no trace in the event.
    input.receive(MidiRecord{0x90, 60, 127, 300});
    expectCalls(all.calls, {{"noteOn", 60, 0, 1.0f}}, "record");
}

TEST(MidiDecoder, ControlChange123NeverReachesControlChange)
{
    MusicEventReceiver events;
    RecordingChannelReceiver all;
    events.setChannelReceiver(0, &all);
    MidiDecoder decoder(&events);
    // The low four bits of the status byte are the channel, so the loop covers 16 of them. The
    // receiver at entry 0 hears each one.
    for (int channel = 0; channel < 16; ++channel)
        decoder.receive(static_cast<std::uint8_t>(0xB0 | channel), 123, 0);
    ASSERT_EQ(all.calls.size(), 16u);
    for (const Call& c : all.calls)
        EXPECT_EQ(c.what, "noteOff");
}

TEST(MidiDecoder, BankSelectThenProgramChangeGivesCombinedNumber)
{
    MusicEventReceiver events;
    RecordingChannelReceiver all, third;
    events.setChannelReceiver(0, &all);
    events.setChannelReceiver(3, &third);
    MidiDecoder decoder(&events);

    decoder.receive(0xB2, 0, 2);  // channel 3, bank msb 2
    decoder.receive(0xB2, 32, 5); // bank lsb 5
    decoder.receive(0xC2, 7, 0);
    // 2 * 128 + 5 = 261. The two bank selects send no event themselves; their bytes are held until
    // the program change carries the bank along. Status 0xB2 belongs to entry 3 because its low
    // bits count channels from 0.
    expectCalls(all.calls, {{"programChange", 261, 7, 0.0f}}, "entry 0");
    expectCalls(third.calls, {{"programChange", 261, 7, 0.0f}}, "entry 3");

    // A new msb keeps the lsb, a new lsb keeps the msb.
    decoder.receive(0xB2, 0, 3);
    EXPECT_EQ(decoder.bank(3), 3 * 128 + 5);
    decoder.receive(0xB2, 32, 9);
    EXPECT_EQ(decoder.bank(3), 3 * 128 + 9);
    // Entry 0 has a bank of its own, which the messages for channel 3 updated as well.
    EXPECT_EQ(decoder.bank(0), 3 * 128 + 9);
    // Banks are kept per entry: channel 1 has no receiver of its own.
    EXPECT_EQ(decoder.bank(1), 0);
}

TEST(MidiDecoder, ChannelMessagesReachEntryZeroThenTheirChannel)
{
    MusicEventReceiver events;
    RecordingChannelReceiver all, first, third;
    events.setChannelReceiver(0, &all);
    events.setChannelReceiver(1, &first);
    events.setChannelReceiver(3, &third);
    MidiDecoder decoder(&events);

    decoder.receive(0x92, 60, 127); // MIDI channel 3
    expectCalls(all.calls, {{"noteOn", 60, 0, 1.0f}}, "entry 0");
    expectCalls(third.calls, {{"noteOn", 60, 0, 1.0f}}, "entry 3");
    EXPECT_TRUE(first.calls.empty());
    // Only entry 0 gets the raw message.
    EXPECT_EQ(all.raw.size(), 1u);
    EXPECT_TRUE(third.raw.empty());
}

TEST(MidiDecoder, IgnoresMessagesWithoutReceivers)
{
    MidiDecoder none;
    // A decoder made without an event receiver has to drop the message.
    none.receive(0x90, 60, 100); // no event receiver at all

    MusicEventReceiver events;
    RecordingChannelReceiver third;
    events.setChannelReceiver(3, &third);
    MidiDecoder decoder(&events);
    decoder.receive(0x90, 60, 100); // channel 1: nobody listens
    decoder.receive(0x92, 61, 100);
    expectCalls(third.calls, {{"noteOn", 61, 0, by127(100)}}, "entry 3");
    EXPECT_TRUE(third.raw.empty());
}

TEST(MidiDecoder, SystemResetReachesOnlyTheResetListener)
{
    MusicEventReceiver events;
    RecordingChannelReceiver all;
    RecordingResetListener reset;
    events.setChannelReceiver(0, &all);
    events.setSystemResetListener(&reset);
    MidiDecoder decoder(&events);
    decoder.receive(0xFF, 0, 0);
    decoder.receive(0xFE, 0, 0);
    decoder.receive(0xF0, 0, 0);
    // Of the three system messages only 0xFF is a reset. The other two appear just in the raw list
    // of entry 0, which therefore holds 3.
    EXPECT_EQ(reset.resets, 1);
    EXPECT_TRUE(all.calls.empty());
    EXPECT_EQ(all.raw.size(), 3u);
}

// --- The processor side -------------------------------------------------------

namespace {

class CountingTarget : public MidiControllerTarget
{
public:
    void controllerChanged(float v) override
    {
        ++calls;
        value = v;
    }
    int calls = 0;
    // -1 is outside the 0 to 1 range of scaled values, so a target that was not called stands out.
    float value = -1.0f;
};

// A processor stand-in that counts instead of storing, so it never allocates.
class FakeProcessor : public MidiProcessorHost
{
public:
    void noteOff(int note, float velocity) override
    {
        ++noteOffs;
        lastNote = note;
        lastVelocity = velocity;
    }
    void noteOn(int note, float velocity) override
    {
        ++noteOns;
        lastNote = note;
        lastVelocity = velocity;
    }
    void programChangeReceived(std::int32_t bank, std::int32_t program) override
    {
        ++programChanges;
        lastBank = bank;
        lastProgram = program;
    }
    void setLastController(std::int32_t c) override { lastController = c; }
    // Null until a test sets a map, and the receiver has to cope with that.
    const ControllerMapping* controllerMapping() const override { return map; }
    int controllerParameterCount() const override { return parameters; }
    void setParameterFromController(int index, float value) override
    {
        ++parameterSets;
        lastParameter = index;
        lastParameterValue = value;
    }
    int controllerTargetCount() const override { return static_cast<int>(targets.size()); }
    // Indexes without a check, so the caller must compare with controllerTargetCount() first. A
    // slot may also hold null.
    MidiControllerTarget* controllerTarget(int index) const override { return targets[static_cast<std::size_t>(index)]; }

    const ControllerMapping* map = nullptr;
    int parameters = 100;
    std::vector<MidiControllerTarget*> targets;

    int noteOffs = 0, noteOns = 0, programChanges = 0, parameterSets = 0;
    int lastNote = -1, lastBank = -1, lastProgram = -1, lastController = -1, lastParameter = -1;
    float lastVelocity = -1.0f, lastParameterValue = -1.0f;
};

class RecordingListener : public ChannelEventListener
{
public:
    void channelPressure(float v) override { calls.push_back({"channelPressure", 0, 0, v}); }
    void polyPressure(int note, float v) override { calls.push_back({"polyPressure", note, 0, v}); }
    void controlChange(int c, int r, float v) override { calls.push_back({"controlChange", c, r, v}); }
    // Comes in addition to controlChange for controller 1, so one message can add two records.
    void modulationWheel(float v) override { calls.push_back({"modulationWheel", 0, 0, v}); }
    void noteOff(int note, float v) override { calls.push_back({"noteOff", note, 0, v}); }
    void noteOn(int note, float v) override { calls.push_back({"noteOn", note, 0, v}); }
    void pitchBend(float v) override { calls.push_back({"pitchBend", 0, 0, v}); }
    std::vector<Call> calls;
};

} // namespace

TEST(DefaultEventReceiver, ChannelPropertyMovesTheReceiver)
{
    FakeProcessor processor;
    DefaultEventReceiver events(processor);
    // This one receiver moves between entries as the channel changes. It starts at entry 0, where
    // it hears every channel.
    DefaultChannelEventReceiver* own = &events.ownReceiver();
    EXPECT_EQ(events.channelReceiver(0), own);
    for (int e = 1; e < AbstractMusicEventReceiver::entryCount; ++e)
        EXPECT_EQ(events.channelReceiver(e), nullptr);

    // Assigning the property does the move: the old entry is emptied and the new one filled. Were
    // the receiver left in both, a message for channel 3 would be handled twice.
    events.channel = 3;
    EXPECT_EQ(events.channelReceiver(0), nullptr);
    EXPECT_EQ(events.channelReceiver(3), own);

    // Out of range the channel is held at its bounds.
    events.channel = 40;
    EXPECT_EQ(events.channel.get(), 16);
    EXPECT_EQ(events.channelReceiver(3), nullptr);
    EXPECT_EQ(events.channelReceiver(16), own);
    events.channel = -3;
    EXPECT_EQ(events.channelReceiver(16), nullptr);
    EXPECT_EQ(events.channelReceiver(0), own);

    // With channel 3 selected, channel 1 no longer reaches the processor.
    events.channel = 3;
    MidiDecoder decoder(&events);
    // Status 0x90 is channel 1, which goes to entries 0 and 1, and both are empty now.
    decoder.receive(0x90, 60, 100);
    EXPECT_EQ(processor.noteOns, 0);
    decoder.receive(0x92, 60, 100);
    EXPECT_EQ(processor.noteOns, 1);
}

TEST(DefaultChannelEventReceiver, NotesAndProgramChangesReachTheProcessor)
{
    FakeProcessor processor;
    DefaultEventReceiver events(processor);
    RecordingListener listener;
    events.ownReceiver().addListener(&listener);
    MidiDecoder decoder(&events);

    decoder.receive(0x90, 64, 127);
    EXPECT_EQ(processor.noteOns, 1);
    EXPECT_EQ(processor.lastNote, 64);
    EXPECT_FLOAT_EQ(processor.lastVelocity, 1.0f);
    decoder.receive(0x90, 64, 0);
    EXPECT_EQ(processor.noteOffs, 1);
    EXPECT_EQ(processor.lastVelocity, 0.0f);
    decoder.receive(0xB0, 123, 0);
    // The note on with velocity 0 was the first note off; controller 123 adds the second, reported
    // for note 0.
    EXPECT_EQ(processor.noteOffs, 2);
    EXPECT_EQ(processor.lastNote, 0);

    decoder.receive(0xB0, 0, 1);
    decoder.receive(0xB0, 32, 2);
    decoder.receive(0xC0, 9, 0);
    EXPECT_EQ(processor.programChanges, 1);
    // 1 * 128 + 2 = 130.
    EXPECT_EQ(processor.lastBank, 130);
    EXPECT_EQ(processor.lastProgram, 9);

    decoder.receive(0xD0, 20, 0);
    decoder.receive(0xE0, 0, 64);
    // Eight messages leave five records: the two bank selects and the program change do not show
    // up at the listener.
    expectCalls(listener.calls,
        {{"noteOn", 64, 0, 1.0f}, {"noteOff", 64, 0, 0.0f}, {"noteOff", 0, 0, 0.0f}, {"channelPressure", 0, 0, by127(20)},
            {"pitchBend", 0, 0, 8192.0f / 16383.0f - 0.5f}},
        "listener");
    // Pressure and pitch bend are for listeners only.
    EXPECT_EQ(processor.noteOns + processor.noteOffs, 3);

    // A removed listener hears nothing more, so the next note leaves its list at five.
    events.ownReceiver().removeListener(&listener);
    decoder.receive(0x90, 1, 1);
    EXPECT_EQ(listener.calls.size(), 5u);
}

TEST(DefaultChannelEventReceiver, ControllersMoveMappedParametersAndTargets)
{
    // This map has no limits set, so it accepts targets the processor does not have. The receiver
    // must check the entry each time a controller moves.
    ControllerMapping map;
    map.assign(7, 5);
    map.assign(8, ControllerMapping::extraTargetBase + 1);
    map.assign(9, ControllerMapping::extraTargetBase + 5); // no such target
    map.assign(10, 250);                                   // beyond the processor's parameters
    map.assign(11, ControllerMapping::extraTargetBase);    // target slot left empty

    CountingTarget first, second;
    FakeProcessor processor;
    processor.map = &map;
    processor.targets = {nullptr, &second};
    DefaultEventReceiver events(processor);
    RecordingListener listener;
    events.ownReceiver().addListener(&listener);
    MidiDecoder decoder(&events);

    decoder.receive(0xB0, 7, 127);
    EXPECT_EQ(processor.parameterSets, 1);
    EXPECT_EQ(processor.lastParameter, 5);
    EXPECT_FLOAT_EQ(processor.lastParameterValue, 1.0f);
    EXPECT_EQ(processor.lastController, 7);

    decoder.receive(0xB0, 8, 64);
    EXPECT_EQ(second.calls, 1);
    EXPECT_NEAR(second.value, by127(64), 1e-6f);
    EXPECT_EQ(processor.lastController, 8);

    // Each of the four stops for a different reason: extra target 5 where there are 2, parameter
    // 250 where there are 100, a null slot, and no assignment. The controller number is reported
    // even so, which leaves lastController at 12.
    for (std::uint8_t c : {9, 10, 11, 12}) // unusable or unmapped entries move nothing
        decoder.receive(0xB0, c, 100);
    EXPECT_EQ(processor.parameterSets, 1);
    EXPECT_EQ(first.calls + second.calls, 1);
    EXPECT_EQ(processor.lastController, 12);

    // Every control change reaches the listeners; controller 1 also as the wheel.
    decoder.receive(0xB0, 1, 32);
    // Controllers 7 to 12 left records 0 to 5; controller 1 adds the two at 6 and 7.
    ASSERT_EQ(listener.calls.size(), 8u);
    EXPECT_EQ(listener.calls[6].what, "controlChange");
    EXPECT_EQ(listener.calls[7].what, "modulationWheel");
    EXPECT_NEAR(listener.calls[7].value, by127(32), 1e-6f);
}

TEST(DefaultChannelEventReceiver, BrokenDataBytesStayInRange)
{
    ControllerMapping map;
    map.assign(7, 3);
    FakeProcessor processor;
    processor.map = &map;
    DefaultEventReceiver events(processor);
    MidiDecoder decoder(&events);

    // 255 / 127 would be about 2, so the value has to be held at 1.
    decoder.receive(0xB0, 7, 0xFF);
    EXPECT_EQ(processor.parameterSets, 1);
    EXPECT_EQ(processor.lastParameterValue, 1.0f);
    // A controller number above 127 has no entry.
    decoder.receive(0xB0, 0x87, 10);
    // 0x87 is 135. Cut to seven bits it would become 7, which is mapped to parameter 3, so the
    // unchanged count shows that the number is looked up whole. It is also passed on uncut.
    EXPECT_EQ(processor.parameterSets, 1);
    EXPECT_EQ(processor.lastController, 0x87);
}

TEST(DefaultChannelEventReceiver, WorksWithoutAMap)
{
    FakeProcessor processor;
    DefaultEventReceiver events(processor);
    MidiDecoder decoder(&events);
    // With no map the lookup is skipped, but the processor still learns which controller moved.
    decoder.receive(0xB0, 7, 10);
    EXPECT_EQ(processor.parameterSets, 0);
    EXPECT_EQ(processor.lastController, 7);
}

TEST(MidiDecoder, ProcessingPathAllocatesNothing)
{
    ControllerMapping map;
    map.assign(7, 5);
    map.assign(8, ControllerMapping::extraTargetBase);
    CountingTarget target;
    FakeProcessor processor;
    processor.map = &map;
    processor.targets = {&target};
    DefaultEventReceiver events(processor);
    // Keeps listener calls in the measured path without allocating, as a recording vector would.
    class SilentListener : public ChannelEventListener
    {
    } listener;
    events.ownReceiver().addListener(&listener);
    MidiDecoder decoder(&events);

    // Mixes notes, pressure, mapped and unmapped controllers, bank selects, a program change,
    // pitch bend, system messages and a stray data byte, so each branch of the decoding is
    // measured. The last message is on channel 4.
    const std::uint8_t messages[][3] = {{0x90, 60, 100}, {0x80, 60, 0}, {0x90, 60, 0}, {0xA0, 60, 3}, {0xB0, 7, 64},
        {0xB0, 8, 1}, {0xB0, 1, 2}, {0xB0, 0, 1}, {0xB0, 32, 1}, {0xB0, 123, 0}, {0xC0, 4, 0}, {0xD0, 5, 0},
        {0xE0, 1, 2}, {0xFF, 0, 0}, {0xF8, 0, 0}, {0x10, 0, 0}, {0x93, 1, 1}};
    // Created after the setup, so that filling the target list and adding the listener are not
    // counted.
    testsupport::AllocationCounter counter;
    for (int round = 0; round < 100; ++round) {
        for (const auto& m : messages)
            decoder.receive(m[0], m[1], m[2]);
        events.channel = round % 2; // moving the receiver allocates nothing either
    }
    EXPECT_EQ(counter.count(), 0u);
    // Controllers 7 and 8 each come once a round on channel 1, which reaches the receiver at entry
    // 0 and at entry 1 alike. So 100 rounds give 100 calls whichever entry holds it.
    EXPECT_EQ(processor.parameterSets, 100);
    EXPECT_EQ(target.calls, 100);
}
