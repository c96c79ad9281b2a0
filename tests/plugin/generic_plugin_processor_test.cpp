/*
 * Drives a TestProcessor through host blocks and compares its output and its records with values
 * worked out by hand. Buffers holds the host's channels, runBlock hands them to process, and
 * RecordingProcessorAdapter keeps what the processor reports outward. Many expected numbers rest
 * on two facts: the fixture's processed signal is half its input, and a sub-block has at most 256
 * samples. Parameter changes, MIDI records and requested resets are queued between blocks and take
 * effect when a later block runs. The tests that run blocks first create an MxcsrGuard, as process
 * works on the thread's floating-point control word.
 */
#include "plugin/generic_plugin_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "core/io/binary_data.h"
#include "dsp/meters/level_source.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/processor_fixtures.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

using testsupport::MxcsrGuard;
using testsupport::TestProcessor;

namespace {

// Keeps the outward calls by kind and in order of arrival. Tests compare whole vectors, so a call
// too many fails them just as a missing one does.
class RecordingProcessorAdapter : public GenericPluginProcessor::ProcessorAdapter
{
public:
    RecordingProcessorAdapter()
    {
        // Room taken here keeps push_back from allocating while the allocation test counts. It
        // lasts for 64 entries per vector; programs has no such reserve, so a program change
        // inside the counted region would be counted as an allocation.
        interface.reserve(64);
        parameters.reserve(64);
    }
    void programChangeReceived(std::int32_t bank, std::int32_t program) override { programs.emplace_back(bank, program); }
    void notifyInterface(std::int32_t controller) override { interface.push_back(controller); }
    void processorParameterChanged(std::int32_t index) override { parameters.push_back(index); }

    std::vector<std::pair<std::int32_t, std::int32_t>> programs;
    std::vector<std::int32_t> interface;
    std::vector<std::int32_t> parameters;
};

// Host buffers of a block: inputs filled by a function of the sample index.
struct Buffers
{
    // The samples start at zero, so a Buffers that is never filled is silent input. The pointers
    // are taken once both vectors have their final size; resizing a channel later, or copying the
    // struct, would leave them pointing at the old storage.
    Buffers(int channels, int frames) : in(channels, std::vector<float>(frames)), out(channels, std::vector<float>(frames))
    {
        for (int c = 0; c < channels; ++c) {
            inPtr.push_back(in[c].data());
            outPtr.push_back(out[c].data());
        }
    }
    // f gets the channel and start plus the index. A second buffer filled with start set to the
    // length of the first therefore continues the same signal without a jump.
    template <class F>
    void fill(F f, long start = 0)
    {
        for (std::size_t c = 0; c < in.size(); ++c)
            for (std::size_t i = 0; i < in[c].size(); ++i)
                in[c][i] = f(int(c), start + long(i));
    }
    std::vector<std::vector<float>> in, out;
    // Tests may put a null in here to play a host that leaves out a buffer; the samples in the
    // vectors stay as they are.
    std::vector<const float*> inPtr;
    std::vector<float*> outPtr;
};

// Stays between 0.25 and 0.75, so it is never silent, and the channel shifts the phase so that the
// channels differ.
float testSignal(int channel, long n)
{
    return 0.25f * std::sin(0.01f * float(n) + float(channel)) + 0.5f;
}

// Passes as many channels as the Buffers has and always starts at its first sample. frames may be
// shorter than the buffers but not longer. With flags left null the processor is told nothing
// about silence.
void runBlock(TestProcessor& p, Buffers& b, int frames, std::int32_t* flags = nullptr)
{
    p.process(b.inPtr.data(), int(b.inPtr.size()), b.outPtr.data(), int(b.outPtr.size()), frames, flags);
}

} // namespace

// The processor cuts a block wherever an event is due and at the latest after 256 samples. An
// event whose offset lies beyond the block is not kept for the next one but delivered once the
// last sub-block has run.
TEST(GenericPluginProcessor, SubBlocksSplitAtEventsAndLateEventsFollowTheLastSubBlock)
{
    MxcsrGuard mxcsr;
    struct Case
    {
        int frames;
        std::vector<int> offsets;
        std::vector<int> subBlocks;
        // Calls as the fixture records them: the number after @ is how many sub-blocks had run
        // when the note arrived.
        std::vector<std::string> notes;
    };
    // First case: 256 samples, then 44 to reach the event at 300, then 256, 256 and 188 for the
    // remaining 700. Note 60 comes after two sub-blocks; note 61, due at 5000, comes after all
    // five. In the last case two events share offset 36, so they cause one cut and both arrive
    // before the final single sample.
    const std::vector<Case> cases = {
        {1000, {300, 5000}, {256, 44, 256, 256, 188}, {"on 60@2", "on 61@5"}},
        {1000, {}, {256, 256, 256, 232}, {}},
        {1, {}, {1}, {}},
        {257, {0, 256}, {256, 1}, {"on 60@0", "on 61@1"}},
        {37, {36, 36}, {36, 1}, {"on 60@1", "on 61@1"}},
    };
    for (const Case& c : cases) {
        TestProcessor p;
        RecordingProcessorAdapter adapter;
        p.setProcessorAdapter(&adapter);
        Buffers b(2, c.frames);
        // Counting up from 60 gives each event its own note, so the recorded calls also prove the
        // order.
        int note = 60;
        for (int offset : c.offsets)
            p.midiQueue().push(MidiRecord{0x90, std::uint8_t(note++), 100, offset});
        runBlock(p, b, c.frames);
        EXPECT_EQ(p.subBlocks, c.subBlocks) << c.frames;
        EXPECT_EQ(p.calls, c.notes) << c.frames;
        // One notification per block with events; -1 without control change.
        EXPECT_EQ(adapter.interface, c.offsets.empty() ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{-1});
    }
}

// Follows one controller event through the mapping to the parameter, its listener and the adapter,
// all within the block that carries the event.
TEST(GenericPluginProcessor, ControllerEventsApplyToTheRestOfTheBlock)
{
    MxcsrGuard mxcsr;
    TestProcessor p;
    RecordingProcessorAdapter adapter;
    p.setProcessorAdapter(&adapter);
    p.ownControllerMapping()->assign(7, 0); // controller 7 moves "Gain"
    Buffers b(2, 512);
    // 127 is the largest value of a controller and maps to 1.0, the top of the parameter. Offset
    // 100 puts the event inside the block, so its change has to be drained between two sub-blocks.
    p.midiQueue().push(MidiRecord{0xB0, 7, 127, 100});
    runBlock(p, b, 512);
    EXPECT_FLOAT_EQ(p.gain.value(), 1.0f);
    // This must be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(p.gainListener.values.empty());
    EXPECT_FLOAT_EQ(p.gainListener.values.back(), 1.0f);
    EXPECT_EQ(adapter.parameters, std::vector<std::int32_t>{0}); // reported back for host automation
    EXPECT_EQ(adapter.interface, std::vector<std::int32_t>{7});
    EXPECT_GE(p.drains, 2); // block start and after the event
}

// While bypassed, the output is the input delayed by the latency. After bypass is switched off the
// processor must go on with that dry signal until its delay has filled, and only then fade to the
// processed one over 50 ms. Two rates and four block sizes show that the timing does not hang on
// how the host cuts its blocks.
TEST(GenericPluginProcessor, UnbypassWithLatencyKeepsDryUntilTheDelayIsFullThenCrossfades)
{
    MxcsrGuard mxcsr;
    for (float rate : {44100.0f, 48000.0f}) {
        for (int block : {1, 37, 256, 1000}) {
            TestProcessor p;
            p.environment()->setSampleRate(rate);
            p.setLatency(480);
            p.reset();
            // Two seconds are far longer than the 480 samples of delay plus the ramp, so the first
            // pass surely ends in full bypass and the second in fully processed sound.
            const int total = int(rate) * 2;
            Buffers b(2, total);
            b.fill(testSignal);
            std::vector<float> out(static_cast<std::size_t>(total));

            p.setBypassed(true, 0);
            // Moves the pointers along by hand, since runBlock would begin at the first sample
            // each time. The last step is shortened to what is left of the buffer.
            for (int pos = 0; pos < total; pos += block) {
                const int n = std::min(block, total - pos);
                const float* in[2] = {b.in[0].data() + pos, b.in[1].data() + pos};
                float* o[2] = {b.out[0].data() + pos, b.out[1].data() + pos};
                p.process(in, 2, o, 2, n, nullptr);
            }
            // 1 is fully dry. Without this the measurements below would begin in the middle of a
            // fade.
            ASSERT_FLOAT_EQ(p.bypassProcessor()->amountNow(), 1.0f);

            p.setBypassed(false, 0);
            // Switching off has only been noted so far; the fade waits for the delay to fill.
            EXPECT_TRUE(p.bypassProcessor()->isStartPending());
            Buffers c(2, total);
            // Starting at total continues the signal of the first pass, so what is still in the
            // delay and the new input form one unbroken signal.
            c.fill(testSignal, total);
            for (int pos = 0; pos < total; pos += block) {
                const int n = std::min(block, total - pos);
                const float* in[2] = {c.in[0].data() + pos, c.in[1].data() + pos};
                float* o[2] = {c.out[0].data() + pos, c.out[1].data() + pos};
                p.process(in, 2, o, 2, n, nullptr);
            }
            // Dry is the input 480 samples earlier; processed is 0.5 x input.
            auto dry = [&](long n) { return testSignal(0, total + n - 480); };
            // Channel 0 only, at the same sample index as the input: the fixture halves the signal
            // without delaying it.
            auto wet = [&](long n) { return 0.5f * testSignal(0, total + n); };
            long start = -1;
            // The first sample that leaves the dry signal by more than 1e-5 marks the start of the
            // fade. If there is none, start stays -1 and the ASSERT below fails before it is used
            // as an index.
            for (long n = 0; n < total; ++n)
                if (std::fabs(c.out[0][std::size_t(n)] - dry(n)) > 1e-5f) {
                    start = n;
                    break;
                }
            ASSERT_GE(start, 480) << rate << " " << block;
            // The processor can begin the fade only at a sub-block boundary, so it may come late
            // by up to one sub-block. With blocks of 1000 the limit is 480 + 256 = 736, with
            // blocks of 1 it is 481.
            EXPECT_LE(start, 480 + std::min(block, 256)) << rate << " " << block;
            // 50 ms: 2205 samples at 44100 and 2400 at 48000.
            const long ramp = std::lround(0.05 * rate);
            // Halfway through the ramp the mix is even; after it, processed only.
            const long mid = start + ramp / 2;
            // Solves out = a * dry + (1 - a) * wet for a, the share of the dry signal.
            const float a = (c.out[0][std::size_t(mid)] - wet(mid)) / (dry(mid) - wet(mid));
            EXPECT_NEAR(a, 0.5f, 0.01f) << rate << " " << block;
            // Every 97th sample is enough to show that the output stays processed to the end of
            // the buffer.
            for (long n = start + ramp + 1; n < total; n += 97)
                EXPECT_NEAR(c.out[0][std::size_t(n)], wet(n), 1e-6f);
        }
    }
}

// With no latency there is nothing to wait for, so both directions fade at once. The constant
// input of 1 makes each output sample read directly as a mix: 0.5 is processed, 1 is dry. The
// block of 4410 holds the ramp of 2205 samples and as much settled signal after it.
TEST(GenericPluginProcessor, BypassWithoutLatencyRampsBothWaysOver50ms)
{
    MxcsrGuard mxcsr;
    TestProcessor p;
    Buffers b(2, 4410);
    b.fill([](int, long) { return 1.0f; });
    runBlock(p, b, 64); // settings made before the first block apply at once
    // The second argument names the source of the request. The processor keeps the sources apart,
    // so only the one that turned bypass on can turn it off again.
    p.setBypassed(true, 1);
    runBlock(p, b, 4410);
    // Dry 1, processed 0.5: the output climbs from 0.5 to 1 over 2205 samples.
    EXPECT_NEAR(b.out[0][1102], 0.75f, 0.01f);
    EXPECT_FLOAT_EQ(b.out[0][2300], 1.0f);
    EXPECT_TRUE(p.isBypassed());
    p.setBypassed(false, 0); // the other source never turned it on
    EXPECT_TRUE(p.isBypassed());
    p.setBypassed(false, 1);
    runBlock(p, b, 4410);
    // On the way down from 1 to 0.5 the middle of the ramp is 0.75 again.
    EXPECT_NEAR(b.out[0][1102], 0.75f, 0.01f);
    EXPECT_FLOAT_EQ(b.out[0][2300], 0.5f);
}

// A reset empties the waiting state: there is no old signal left to fade from, so the processor
// goes straight to processed output. Without the reset the first 480 samples would still be dry
// and read 1.
TEST(GenericPluginProcessor, ResetWhilePendingCompletesTheStartAtOnce)
{
    MxcsrGuard mxcsr;
    TestProcessor p;
    p.setLatency(480);
    p.reset();
    Buffers b(2, 44100);
    b.fill([](int, long) { return 1.0f; });
    p.setBypassed(true, 0);
    runBlock(p, b, 44100);
    p.setBypassed(false, 0);
    p.reset();
    runBlock(p, b, 256);
    EXPECT_FALSE(p.bypassProcessor()->isStartPending());
    EXPECT_FLOAT_EQ(b.out[0][0], 0.5f); // processed from the first sample
}

// Once the input is silent, the graph has to run on for its tail plus its latency before it may
// stop. The test counts the samples that still ran. With latency 100 and blocks of 16 it needs 64
// + 100 = 164 samples, which whole blocks reach at 176, below the limit of 180.
TEST(GenericPluginProcessor, SilentInputStopsTheGraphAfterTailPlusLatency)
{
    MxcsrGuard mxcsr;
    for (int latency : {0, 100}) {
        for (int block : {1, 16, 256}) {
            TestProcessor p;
            p.tail = 64;
            p.setLatency(latency);
            p.reset();
            Buffers loud(2, 256);
            loud.fill(testSignal);
            runBlock(p, loud, 256); // input not silent: no countdown yet
            Buffers quiet(2, block);
            int ran = 0;
            std::int32_t flags = 0;
            // Covers at least 2000 silent samples for each block size, far beyond the longest wait
            // of 164.
            for (int k = 0; k < 2000 / block + 2; ++k) {
                // A skipped graph adds no sub-block, so comparing the size before and after tells
                // whether this block ran.
                const std::size_t before = p.subBlocks.size();
                // process also writes to the flags, so they are set anew before each call;
                // otherwise the output bit of the last block would go in as input.
                flags = GenericPluginProcessor::inputSilent;
                runBlock(p, quiet, block, &flags);
                if (p.subBlocks.size() != before)
                    ran += block;
            }
            EXPECT_GE(ran, 64 + latency) << latency << " " << block;
            EXPECT_LT(ran, 64 + latency + block) << latency << " " << block;
            EXPECT_EQ(flags, GenericPluginProcessor::inputSilent | GenericPluginProcessor::outputSilent);
            EXPECT_EQ(p.bypassProcessor()->tailCountdown(), 0);
        }
    }
}

// A silent input alone does not stop the graph: a filter that is not idle may still sound, and so
// keeps it running long past the tail.
TEST(GenericPluginProcessor, TailWaitsForTheGraphToGoIdle)
{
    MxcsrGuard mxcsr;
    TestProcessor p;
    p.tail = 64;
    Buffers b(2, 64);
    runBlock(p, b, 64);
    p.filters[0]->idle = false;
    std::int32_t flags = 0;
    for (int k = 0; k < 10; ++k) {
        flags = GenericPluginProcessor::inputSilent;
        runBlock(p, b, 64, &flags);
    }
    // One block before the loop and ten in it.
    EXPECT_EQ(p.subBlocks.size(), 11u); // still running
    EXPECT_EQ(flags, GenericPluginProcessor::inputSilent);
    p.filters[0]->idle = true;
    for (int k = 0; k < 3; ++k) {
        flags = GenericPluginProcessor::inputSilent;
        runBlock(p, b, 64, &flags);
    }
    // Of the three blocks after the filter went idle only the first still runs; the other two are
    // skipped.
    EXPECT_EQ(p.subBlocks.size(), 12u);
    EXPECT_EQ(flags, GenericPluginProcessor::inputSilent | GenericPluginProcessor::outputSilent);
}

// Without a flags pointer the processor cannot know that the input is silent and runs each of the
// five blocks, although the buffers hold zeros. With the pointer and a tail of -1 it stops as soon
// as one block has come out silent.
TEST(GenericPluginProcessor, WithoutFlagsTheGraphAlwaysRunsAndTailMinusOneStopsWhenSilent)
{
    MxcsrGuard mxcsr;
    TestProcessor p; // tail -1: stop once idle and silent
    Buffers b(2, 64);
    for (int k = 0; k < 5; ++k)
        runBlock(p, b, 64, nullptr);
    EXPECT_EQ(p.subBlocks.size(), 5u);
    std::int32_t flags = GenericPluginProcessor::inputSilent;
    runBlock(p, b, 64, &flags); // runs once, finds silence
    flags = GenericPluginProcessor::inputSilent;
    runBlock(p, b, 64, &flags);
    EXPECT_EQ(p.subBlocks.size(), 6u);
    EXPECT_EQ(flags, GenericPluginProcessor::inputSilent | GenericPluginProcessor::outputSilent);
}

// While an edit group is open the queued records stay where they are, even though blocks keep
// running. They arrive together and in order after the group has ended.
TEST(GenericPluginProcessor, RecordsPushedInsideAnEditGroupArriveInOneDrainAfterIt)
{
    MxcsrGuard mxcsr;
    TestProcessor p;
    Buffers b(2, 64);
    runBlock(p, b, 64);
    // Drops whatever the first block delivered, so that the comparison below sees the records of
    // the group alone.
    p.changed.clear();
    const int resets = p.filters[0]->resets;

    p.beginEdit();
    p.gain.setValue(0.2f, GenericPluginProcessor::noEcho);
    p.gain.setValue(0.3f, GenericPluginProcessor::noEcho);
    p.requestPartialReset();
    runBlock(p, b, 64);
    runBlock(p, b, 64);
    EXPECT_TRUE(p.gainListener.values.empty());
    EXPECT_TRUE(p.changed.empty());
    p.endEdit();

    const int drainsBefore = p.drains;
    runBlock(p, b, 64);
    EXPECT_EQ(p.drains, drainsBefore + 1);
    EXPECT_EQ(p.gainListener.values, (std::vector<float>{0.2f, 0.3f}));
    // Index 0 twice: the two changes of one parameter are not merged into one.
    EXPECT_EQ(p.changed, (std::vector<int>{0, 0}));
    EXPECT_EQ(p.filters[0]->resets, resets + 1);
}

// Both switches are set before the block and take effect when it runs. The exact comparison of
// calls shows that the notes are released once.
TEST(GenericPluginProcessor, MidiStateOneReleasesAllNotesAndBypassParameterBypasses)
{
    MxcsrGuard mxcsr;
    TestProcessor p;
    Buffers b(2, 64);
    p.midiSwitch.setValue(1.0f, GenericPluginProcessor::noEcho);
    p.bypassSwitch.setValue(1.0f, GenericPluginProcessor::noEcho);
    runBlock(p, b, 64);
    EXPECT_EQ(p.midiState(), 1);
    EXPECT_EQ(p.calls, std::vector<std::string>{"off 0"});
    EXPECT_TRUE(p.isBypassed());
}

// One second at 120 beats per minute is 2 beats. While stopped, the host keeps sending position 0,
// so the second call must answer with the beat advanced by the processed samples. The limit of
// 1e-9 holds even where blocks do not divide the second: 44100 samples are 132 blocks of 333 and
// one of 144.
TEST(GenericPluginProcessor, StoppedTransportAdvancesTheBeatWithTheClock)
{
    MxcsrGuard mxcsr;
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (int block : {1, 333, 512}) {
            TestProcessor p;
            p.environment()->setSampleRate(rate);
            p.setTransport(120.0f, 0.0f, 0, false);
            Buffers b(2, block);
            const int total = int(rate);
            for (int pos = 0; pos < total; pos += block)
                runBlock(p, b, std::min(block, total - pos));
            p.setTransport(120.0f, 0.0f, 0, false);
            EXPECT_NEAR(p.beatPosition(), 2.0, 1e-9) << rate << " " << block;
        }
    }
}

TEST(GenericPluginProcessor, TransportTempoDefaultStartAndPositionStamps)
{
    MxcsrGuard mxcsr;
    TestProcessor p;
    // A tempo of 0 stands for a host that gives none and is replaced by 120.
    p.setTransport(0.0f, 0.0f, 0, false);
    EXPECT_FLOAT_EQ(p.tempo(), 120.0f);

    // Runs on and wraps at 256 beats.
    p.setTransport(60.0f, 255.5f, 0, false);
    Buffers b(2, 44100);
    // One second at 60 beats per minute adds one beat: 255.5 + 1 = 256.5, which wraps to 0.5.
    runBlock(p, b, 44100);
    p.setTransport(60.0f, 255.5f, 0, false);
    EXPECT_NEAR(p.beatPosition(), 0.5, 1e-6);

    p.setTransport(100.0f, 8.0f, 1000, true);
    // The transport was already running, so this is no second start; while running, the host's
    // position is taken as it is.
    p.setTransport(100.0f, 9.0f, 2000, true);
    EXPECT_EQ(p.starts, 1);
    EXPECT_DOUBLE_EQ(p.beatPosition(), 9.0);
    runBlock(p, b, 16);
    ASSERT_FALSE(p.hostPositions.empty());
    EXPECT_FLOAT_EQ(p.hostPositions.back().first, 100.0f);
    EXPECT_FLOAT_EQ(p.hostPositions.back().second, 9.0f);

    // Without a presentation latency: one stamp per entry, -2 in the low word.
    const auto& table = p.positionTable();
    // An entry packs two 32-bit halves: a count in the high one, which grows from entry to entry,
    // and a stamp in the low one. An unused entry is -1. Two running calls have filled two
    // entries, so the third is still unused. table shows the processor's live contents, also after
    // the later calls.
    EXPECT_EQ(table[0] & 0xFFFFFFFF, 0xFFFFFFFE);
    EXPECT_EQ(table[1] & 0xFFFFFFFF, 0xFFFFFFFE);
    EXPECT_LT(table[0] >> 32, table[1] >> 32);
    EXPECT_EQ(table[2], -1);
    p.setTransport(100.0f, 9.0f, 2000, false);
    // Stopping the transport clears the entries.
    EXPECT_EQ(table[0], -1);

    p.setPresentationLatency(64);
    p.setTransport(100.0f, 9.0f, 5000, true);
    // With a presentation latency the stamp is the sample position plus that latency: 5000 + 64 =
    // 5064.
    EXPECT_EQ(table[0] & 0xFFFFFFFF, 5064);
    ASSERT_NE(GenericPluginProcessor::processCounterForTests(), nullptr);
    EXPECT_EQ(table[0] >> 32, GenericPluginProcessor::processCounterForTests()->load());
}

// An input channel the host does not supply must read as zeros, whether the count is too small,
// the array is null or a single pointer is null. With 300 frames the block has sub-blocks of 256
// and 44, so index 299 also checks the second one.
TEST(GenericPluginProcessor, MissingHostBuffersReadSilence)
{
    MxcsrGuard mxcsr;
    {
        TestProcessor p;
        Buffers b(2, 300);
        b.fill([](int, long) { return 1.0f; });
        p.process(b.inPtr.data(), 1, b.outPtr.data(), 2, 300, nullptr); // one input for two channels
        EXPECT_FLOAT_EQ(b.out[0][299], 0.5f);
        EXPECT_FLOAT_EQ(b.out[1][0], 0.0f);
        EXPECT_FLOAT_EQ(b.out[1][299], 0.0f);
        p.process(nullptr, 0, b.outPtr.data(), 2, 300, nullptr);
        EXPECT_FLOAT_EQ(b.out[0][299], 0.0f);
    }
    {
        // A null buffer among the host's reads as silence; the next one plays.
        TestProcessor p;
        Buffers b(2, 300);
        b.fill([](int, long) { return 1.0f; });
        b.inPtr[0] = nullptr;
        p.process(b.inPtr.data(), 2, b.outPtr.data(), 2, 300, nullptr);
        EXPECT_FLOAT_EQ(b.out[0][299], 0.0f);
        EXPECT_FLOAT_EQ(b.out[1][299], 0.5f);
        // With the buffer back the channel plays again, so the silence was not remembered.
        b.inPtr[0] = b.in[0].data();
        p.process(b.inPtr.data(), 2, b.outPtr.data(), 2, 300, nullptr);
        EXPECT_FLOAT_EQ(b.out[0][299], 0.5f);
        EXPECT_FLOAT_EQ(b.out[1][299], 0.5f);
    }
    {
        // More host buffers than the layout has channels: the extra ones are
        // never read, however many there are.
        TestProcessor p;
        Buffers b(40, 300);
        // The extra channels hold 0.25 instead of 1, so reading one by mistake would move the
        // output away from 0.5.
        b.fill([](int c, long) { return c < 2 ? 1.0f : 0.25f; });
        for (int count : {3, 4, 40}) {
            p.process(b.inPtr.data(), count, b.outPtr.data(), 2, 300, nullptr);
            EXPECT_FLOAT_EQ(b.out[0][299], 0.5f) << count;
            EXPECT_FLOAT_EQ(b.out[1][299], 0.5f) << count;
        }
    }
    {
        TestProcessor p(GenericPluginInfo::effect, GenericPluginInfo::featureSideChain);
        // Makes each filter take its signal from the side chain instead of the main input. The
        // output is then half the side chain: 0.8 gives 0.4, and a missing one gives 0.
        for (auto& channel : p.channels())
            p.filters[std::size_t(channel->index())]->side = channel->connectedSideChainInput();
        Buffers b(4, 100);
        b.fill([](int c, long) { return c < 2 ? 1.0f : 0.8f; });
        p.process(b.inPtr.data(), 2, b.outPtr.data(), 2, 100, nullptr); // no side-chain bus
        EXPECT_FLOAT_EQ(b.out[0][50], 0.0f);
        p.process(b.inPtr.data(), 4, b.outPtr.data(), 2, 100, nullptr);
        EXPECT_FLOAT_EQ(b.out[1][50], 0.4f);
        p.setSideChainConnected(false);
        // Four buffers are passed again, but a side chain marked as not connected has to be
        // ignored.
        p.process(b.inPtr.data(), 4, b.outPtr.data(), 2, 100, nullptr);
        EXPECT_FLOAT_EQ(b.out[1][50], 0.0f);
    }
}

// The blocks run with denormals flushed and read as zero; the caller gets
// its own control word back, rounding mode and sticky flags included.
TEST(GenericPluginProcessor, ProcessRunsFlushToZeroAndRestoresTheCallersControlWord)
{
    MxcsrGuard mxcsr;
    // Each value must come back bit for bit. Among them are changed rounding modes, flushing
    // already switched on and sticky flags already set.
    for (unsigned caller : {0x1F80u, 0x3F80u, 0x9FC0u, 0x1FBFu, 0x7F80u}) {
        SCOPED_TRACE(caller);
        TestProcessor p;
        Buffers b(2, 16);
        b.fill(testSignal);
        _mm_setcsr(caller);
        runBlock(p, b, 16);
        // Read straight after the block, before other floating-point work can set a flag. The
        // default word is put back before the checks, so that they do not run under the caller's
        // setting.
        const unsigned after = _mm_getcsr();
        _mm_setcsr(0x1F80);
        EXPECT_EQ(after, caller);
        // The mask drops the low six bits, the sticky exception flags, which the arithmetic of the
        // block may have set. What is left is the default word with flush-to-zero and
        // denormals-are-zero switched on.
        EXPECT_EQ(p.filters[0]->controlWord & 0xFFC0u, 0x9FC0u);
    }
}

// The first four blocks may allocate. After that a controller event, a note, a parameter change, a
// bypass, a full reset, a silent input and a transport call all have to run on memory already
// taken.
TEST(GenericPluginProcessor, ProcessAllocatesNothingAfterTheFirstBlocks)
{
    MxcsrGuard mxcsr;
    TestProcessor p;
    RecordingProcessorAdapter adapter;
    p.setProcessorAdapter(&adapter);
    p.ownControllerMapping()->assign(7, 0);
    p.setLatency(64);
    Buffers b(2, 1000);
    b.fill(testSignal);
    p.setTransport(120.0f, 0.0f, 0, true);
    for (int k = 0; k < 4; ++k)
        runBlock(p, b, 1000);
    p.gain.setValue(0.7f, GenericPluginProcessor::noEcho);
    p.midiQueue().push(MidiRecord{0xB0, 7, 64, 10});
    p.midiQueue().push(MidiRecord{0x90, 60, 64, 700});
    p.bypassSwitch.setValue(1.0f, GenericPluginProcessor::noEcho);
    p.requestFullReset();
    std::int32_t flags = GenericPluginProcessor::inputSilent;
    std::size_t allocations = 0;
    {
        // The counter lives in its own scope, and the count is copied out before EXPECT_EQ, so
        // that allocations of the test library stay out of it.
        testsupport::AllocationCounter counter;
        runBlock(p, b, 1000);
        runBlock(p, b, 1000, &flags);
        p.setTransport(120.0f, 2.0f, 2000, true);
        runBlock(p, b, 1000);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
}

// Checks both directions of the meter data: reset bytes coming in from the editor, and the stream
// of levels, positions and MIDI going out to it.
TEST(GenericPluginProcessor, MeterResetsAndDisplayStream)
{
    struct Level : ILevelSource
    {
        Detection detection() override { return minimumType; }
        // Gives each kind of level its own value, so a wrong order in the stream would show.
        float level(Info info) override { return -1.0f - float(info); }
        void resetPeak() override { ++peaks; }
        void resetClip() override { ++clips; }
        int peaks = 0, clips = 0;
    };
    TestProcessor p(GenericPluginInfo::effect, GenericPluginInfo::featureMidiToEditor, chl::layoutStereo, 1);
    Level left, right;
    p.channels()[0]->setLevelSource(0, &left);
    p.channels()[1]->setLevelSource(0, &right);
    ASSERT_EQ(p.levelSources().size(), 16u); // every channel a layout may have
    p.levelSources().resize(2); // keep the stream short

    std::stringstream resets;
    // One byte per level source in order; bit 0 resets the peak and bit 1 the clip. The left
    // source gets 1 and so keeps its clip, the right one gets 3 and resets both.
    resets.write("\x01\x03", 2);
    BinaryDataReader reader(&resets);
    p.applyMeterResets(reader);
    EXPECT_EQ(left.peaks, 1);
    EXPECT_EQ(left.clips, 0);
    EXPECT_EQ(right.clips, 1);

    p.displayEventQueue()->push(MidiRecord{0x90, 60, 100, 0});
    std::stringstream stream;
    BinaryDataWriter writer(&stream);
    p.writeProcessState(writer);
    EXPECT_EQ(p.samplesSinceDisplayRead(), 0);
    const std::string bytes = stream.str();
    // Two level records of five floats and a 32-bit detection, the 4-byte tempo, four 64-bit
    // positions, one MIDI event of a marker and three bytes, and the closing zero: 48 + 4 + 32 + 4
    // + 1 = 89.
    ASSERT_EQ(bytes.size(), 2u * 24u + 4u + 32u + 4u + 1u);
    stream.seekg(0);
    BinaryDataReader in(&stream);
    EXPECT_FLOAT_EQ(in.readFloat(), -1.0f);
    for (int i = 0; i < 4; ++i)
        in.readFloat();
    EXPECT_EQ(in.readInt32(), 0);
    // Byte 84 is the marker that says an event follows; its status byte comes next.
    EXPECT_EQ(static_cast<unsigned char>(bytes[2 * 24 + 4 + 32]), 1u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[2 * 24 + 4 + 33]), 0x90u);
    EXPECT_EQ(bytes.back(), '\0');
}

// The static tables are set up by the first processor and freed by the last. The counts hold only
// if no other processor is alive in the module, so a test that leaked one would break this test.
TEST(GenericPluginProcessor, ProcessorsShareStaticTablesAndTheProcessCounter)
{
    auto first = std::make_unique<TestProcessor>();
    auto second = std::make_unique<TestProcessor>();
    EXPECT_EQ(first->staticInits + second->staticInits, 1);
    int frees = 0;
    // q is a raw copy of the pointer, because unique_ptr::reset stores null before it deletes, so
    // second.get() would be null inside the hook.
    second->onDestroy = [&frees, q = second.get()] { frees += q->staticFrees; };
    second.reset();
    EXPECT_EQ(frees, 0);
    ASSERT_NE(GenericPluginProcessor::processCounterForTests(), nullptr);
    const std::int32_t before = GenericPluginProcessor::processCounterForTests()->load();
    first->setTransport(120.0f, 0.0f, 0, false);
    // The counter is shared by the processors, and a call to setTransport raises it by one even
    // while stopped.
    EXPECT_EQ(GenericPluginProcessor::processCounterForTests()->load(), before + 1);
    first->onDestroy = [&frees, q = first.get()] { frees += q->staticFrees; };
    first.reset();
    EXPECT_EQ(frees, 1); // the last processor of the module frees them
}
