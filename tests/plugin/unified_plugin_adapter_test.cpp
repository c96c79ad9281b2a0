/*
 * Tests an adapter that owns a plug-in object and an audio processor and carries data between
 * them: parameter values, MIDI and generic data towards the processor, meter levels and program
 * changes back to the plug-in. Most tests build an Instance, change one side, call the adapter or
 * run a block, and then look at the other side through borrowed pointers. Program changes arrive
 * only once the thread's event queue has been pumped, so the order of run and drain matters.
 */
#include "plugin/unified_plugin_adapter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/threads/async_event_queue.h"
#include "core/io/binary_data.h"
#include "dsp/meters/level_source.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/processor_fixtures.h"
#include "support/mxcsr_guard.h"

using testsupport::MxcsrGuard;
using testsupport::RecordingHostAdapter;
using testsupport::TestPluginObject;
using testsupport::TestProcessor;

namespace {

// Pumps until a pass returns no positive count, so work that a handler queues during one pass is
// picked up by the next.
void drainThreadQueues()
{
    while (AsyncEventQueue::pumpThread() > 0) {
    }
}

// The adapter owns both objects; plugin and processor are borrowed and dangle once adapter is
// reset.
struct Instance
{
    explicit Instance(std::int32_t flags = 0, int levels = 0)
    {
        // Clears events left on this thread by an earlier test, so later drains deliver only this
        // instance's work.
        drainThreadQueues();
        auto pluginObject = std::make_unique<TestPluginObject>(flags, levels);
        auto processorObject = std::make_unique<TestProcessor>(GenericPluginInfo::effect, flags, chl::layoutStereo, levels);
        // Both raw pointers must be taken before the moves below, which leave the unique_ptrs
        // null.
        plugin = pluginObject.get();
        processor = processorObject.get();
        adapter = std::make_unique<RecordingHostAdapter>(std::move(pluginObject), std::move(processorObject));
    }

    // Processes one block of silence in place: l and r serve as input and output at once.
    void run(int frames = 64)
    {
        std::vector<float> l(static_cast<std::size_t>(frames)), r(static_cast<std::size_t>(frames));
        const float* in[2] = {l.data(), r.data()};
        float* out[2] = {l.data(), r.data()};
        processor->process(in, 2, out, 2, frames, nullptr);
    }

    TestPluginObject* plugin;
    TestProcessor* processor;
    std::unique_ptr<RecordingHostAdapter> adapter;
};

} // namespace

TEST(UnifiedPluginAdapter, WiringSendsTheSampleRateAndEveryValueInOneGroup)
{
    MxcsrGuard mxcsr;
    auto pluginObject = std::make_unique<TestPluginObject>();
    // Both values are set before the adapter exists, so only its construction can carry them to
    // the processor.
    pluginObject->setSampleRate(48000.0f);
    pluginObject->gain.setValue(0.9f, 0);
    auto processorObject = std::make_unique<TestProcessor>();
    TestPluginObject* plugin = pluginObject.get();
    TestProcessor* processor = processorObject.get();
    RecordingHostAdapter adapter(std::move(pluginObject), std::move(processorObject));

    EXPECT_EQ(plugin->connects, 1);
    EXPECT_EQ(plugin->adapter(), &adapter);
    EXPECT_EQ(processor->processorAdapter(), &adapter);
    EXPECT_FLOAT_EQ(processor->environment()->sampleRate(), 48000.0f);
    EXPECT_FLOAT_EQ(processor->gain.value(), 0.9f);
    // Depth zero means that each edit group opened during wiring was closed again.
    EXPECT_EQ(processor->editDepth(), 0);
    EXPECT_TRUE(adapter.automated.empty()); // pushed without echo
    std::vector<float> l(64), r(64);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {l.data(), r.data()};
    processor->process(in, 2, out, 2, 64, nullptr);
    // One entry only: a second notification of the same value would lengthen the list and fail
    // here.
    EXPECT_EQ(processor->gainListener.values, std::vector<float>{0.9f});
}

TEST(UnifiedPluginAdapter, ParameterChangedForAllPushesResetsAndReportsEveryParameter)
{
    MxcsrGuard mxcsr;
    Instance x;
    x.run();
    x.plugin->gain.setValue(0.25f, 0);
    x.plugin->bypassSwitch.setValue(1.0f, 0);
    x.adapter->automated.clear();
    // Taken as a baseline, so resets made by wiring or by the first block do not count against the
    // single one expected below.
    const int resets = x.processor->filters[0]->resets;
    x.adapter->parameterChanged(GenericPlugin::allParametersPartialReset);
    ASSERT_EQ(x.adapter->automated.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(x.adapter->automated[std::size_t(i)].first, i);
    EXPECT_FLOAT_EQ(x.adapter->automated[0].second, 0.25f);
    x.run();
    EXPECT_FLOAT_EQ(x.processor->gain.value(), 0.25f);
    EXPECT_TRUE(x.processor->isBypassed());
    EXPECT_EQ(x.processor->filters[0]->resets, resets + 1);

    // A plain index reports just that parameter, in contrast to the three reports above.
    x.adapter->automated.clear();
    x.adapter->parameterChanged(0);
    EXPECT_EQ(x.adapter->automated, (std::vector<std::pair<std::int32_t, float>>{{0, 0.25f}}));
}

TEST(UnifiedPluginAdapter, MidiStateOneKeepsMessagesFromProcessingButFeedsTheEditor)
{
    MxcsrGuard mxcsr;
    Instance x(GenericPluginInfo::featureMidiToEditor);
    ASSERT_NE(x.processor->displayEventQueue(), nullptr);
    x.processor->midiSwitch.setValue(1.0f, GenericPluginProcessor::noEcho);
    // 0x90 is a MIDI note-on for the first channel, here with note 60 and velocity 100.
    x.adapter->sendMidiMessage(MidiRecord{0x90, 60, 100, 0});
    MidiRecord record;
    EXPECT_FALSE(x.processor->midiQueue().pop(record));
    ASSERT_TRUE(x.processor->displayEventQueue()->pop(record));
    EXPECT_EQ(record.data1, 60);

    x.processor->midiSwitch.setValue(0.0f, GenericPluginProcessor::noEcho);
    x.adapter->sendMidiMessage(MidiRecord{0x90, 61, 100, 0});
    // Note 61 differs from the earlier 60, so a leftover record could not satisfy this check.
    ASSERT_TRUE(x.processor->midiQueue().pop(record));
    EXPECT_EQ(record.data1, 61);
}

TEST(UnifiedPluginAdapter, ProgramChangesReachTheMainThreadOnlyWhenEnabled)
{
    MxcsrGuard mxcsr;
    Instance x;
    ASSERT_NE(x.plugin->asyncQueue(), nullptr);
    // 0xC0 is a MIDI program change on the first channel, carrying program 17.
    x.processor->midiQueue().push(MidiRecord{0xC0, 17, 0, 0});
    x.run();
    // Without this drain the empty list would prove only that nothing had been delivered yet, not
    // that nothing was queued.
    drainThreadQueues();
    EXPECT_TRUE(x.plugin->programs.empty()); // setting off

    x.adapter->programChanges = true;
    x.processor->midiQueue().push(MidiRecord{0xC0, 17, 0, 0});
    x.run();
    // Nothing loads on the audio thread; the main thread loads it.
    EXPECT_TRUE(x.plugin->programs.empty());
    drainThreadQueues();
    EXPECT_EQ(x.plugin->programs, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 17}}));
}

TEST(UnifiedPluginAdapter, MappedControllerIsReportedAsAutomation)
{
    MxcsrGuard mxcsr;
    Instance x;
    ControllerMapping global;
    global.assign(7, 0);
    x.adapter->globalMap = &global;
    // Once told of the change, the adapter hands the processor a mapping in which controller 7
    // drives parameter 0.
    x.adapter->controllerMappingChanged();
    EXPECT_EQ(x.processor->controllerMapping()->entry(7), 0);
    x.processor->midiQueue().push(MidiRecord{0xB0, 7, 127, 0});
    x.run();
    ASSERT_FALSE(x.adapter->automated.empty());
    // 127 is the highest 7-bit controller value, so it lands at the top of the parameter range,
    // 1.0.
    EXPECT_EQ(x.adapter->automated.back(), (std::pair<std::int32_t, float>{0, 1.0f}));
}

TEST(UnifiedPluginAdapter, ExchangeCarriesMeterResetsAndDisplayData)
{
    struct Level : ILevelSource
    {
        Detection detection() override { return minimumType; }
        // Gives each info its own value, -3 for 0 and -4 for 1, so reading the wrong kind of level
        // would show.
        float level(Info info) override { return -3.0f - float(info); }
        void resetPeak() override { ++peaks; }
        void resetClip() override {}
        int peaks = 0;
    };
    MxcsrGuard mxcsr;
    Instance x(0, 1);
    x.plugin->createDisplaySources();
    Level left, right;
    x.processor->channels()[0]->setLevelSource(0, &left);
    x.processor->channels()[1]->setLevelSource(0, &right);
    x.processor->setTransport(90.0f, 0.0f, 0, false);

    // Channel 1 is the right one, so the reset below must reach that source and leave the left
    // count at zero.
    ILevelSource* proxy = x.plugin->levelSource(1, 0);
    ASSERT_NE(proxy, nullptr);
    proxy->resetPeak();
    // This one call has to serve both directions: the peak reset goes to the processor's source,
    // while level, detection and tempo come back.
    x.adapter->exchangeRealTimeData(30);
    EXPECT_EQ(right.peaks, 1);
    EXPECT_EQ(left.peaks, 0);
    EXPECT_FLOAT_EQ(proxy->level(ILevelSource::currentLevel), -3.0f);
    EXPECT_EQ(proxy->detection(), ILevelSource::minimumType);
    EXPECT_FLOAT_EQ(x.plugin->displayTempo(), 90.0f);
    x.plugin->deleteDisplaySources();
}

TEST(UnifiedPluginAdapter, HostileDisplayStreamsAreRejected)
{
    // The plug-in object's reader with one audio source: counts that are
    // negative, huge or longer than the stream never read out of bounds.
    TestPluginObject plugin;
    plugin.setSourceCounts(1, 0, 0, 0);
    plugin.createDisplaySources();
    const std::int32_t big = 0x7FFFFFFF;
    // The row {2, 4, 64} has plausible positive counts but no data behind them, and the last row
    // ends after its first word.
    const std::vector<std::vector<std::int32_t>> streams = {
        {-1, 1, 64}, {2, -5, 64}, {2, 1, -64}, {big, 1, 64}, {2, big, big}, {2, big, 64}, {2, 4, 64}, {2},
    };
    for (const auto& words : streams) {
        std::stringstream s;
        BinaryDataWriter w(&s);
        for (std::int32_t v : words)
            w.writeInt32(v);
        s.seekg(0);
        BinaryDataReader r(&s);
        EXPECT_FALSE(plugin.readProcessData(r)) << words[0];
    }
    plugin.deleteDisplaySources();
}

TEST(UnifiedPluginAdapter, GenericDataReachesTheProcessor)
{
    Instance x;
    x.adapter->sendGenericData(5, 42);
    EXPECT_EQ(x.processor->generic, (std::vector<std::pair<std::int32_t, std::intptr_t>>{{5, 42}}));
}

TEST(UnifiedPluginAdapter, DestructionDeletesThePluginObjectBeforeTheProcessor)
{
    Instance x;
    bool pluginGoneFirst = false;
    // The shared pointer keeps the flag alive after the plug-in object is gone, so the callback
    // can still read it.
    std::shared_ptr<bool> pluginGone = x.plugin->destroyedFlag;
    // Samples the flag at the moment the processor is destroyed; it would still be false if the
    // plug-in object were alive then.
    x.processor->onDestroy = [&] { pluginGoneFirst = *pluginGone; };
    x.adapter.reset();
    EXPECT_TRUE(pluginGoneFirst);
}
