// The CLAP adapter in process: what the plug-in object reports (edits, value
// changes, preset changes) reaches the recording host as the standard asks.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "formats/clap/clap_plugin_adapter.h"
#include "formats/clap/clap_test_host.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/presets/preset_state.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

namespace {

using testsupport::ClapTestHost;
using testsupport::InputEvents;
using testsupport::OutputEvents;

// Each test makes one change through the plug-in object, the adapter or the CLAP function table,
// then compares the calls the recording host saw with the events a flush or a process call
// delivers. Changes reported to the adapter wait there as events until one of those two calls
// hands them over. The fixture starts each test with an initialised plug-in and an empty call
// record. Tests about the audio thread run that part on a second thread and join it before they
// read any result.
class ClapAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nothing here deletes the adapter: under the CLAP contract the destroy call in TearDown
        // frees the plug-in.
        adapter = new ClapPluginAdapter(host.clapHost(), &descriptor);
        plugin = adapter->clapPlugin();
        ASSERT_TRUE(plugin->init(plugin));
        // Drops whatever init made the host record, so that tests can compare the complete call
        // list.
        host.clear();
    }
    void TearDown() override { plugin->destroy(plugin); }

    // The events waiting for the host, handed over by a flush.
    OutputEvents flush()
    {
        OutputEvents out;
        // The input list stays empty, so what comes out can only be events that were already
        // waiting.
        InputEvents in;
        static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS))
            ->flush(plugin, in.get(), out.get());
        return out;
    }
    // A continuous parameter and a value other than its current one.
    int continuousParameter(float& other) const
    {
        // Answers -1 when no parameter qualifies, which callers must check before they use the
        // index.
        for (int i = 0; i < adapter->plugin()->parameterCount(); ++i) {
            AbstractPluginParameter* p = adapter->plugin()->parameter(i);
            if (p->kind() == AbstractPluginParameter::Continuous && p->maxValue() > p->minValue()) {
                // Since the maximum lies above the minimum, the result always differs from the
                // current value. In a range of 0 to 1, a value of 0.3 gives 1 and a value of 1
                // gives 0.
                other = p->value() == p->maxValue() ? p->minValue() : p->maxValue();
                return i;
            }
        }
        return -1;
    }

    // The adapter gets pointers to the descriptor and the host, so both are members that live
    // until TearDown has destroyed the plug-in.
    clap_plugin_descriptor_t descriptor{};
    ClapTestHost host;
    ClapPluginAdapter* adapter = nullptr;
    const clap_plugin_t* plugin = nullptr;
    testsupport::MxcsrGuard mxcsr;
};

TEST_F(ClapAdapterTest, AllParametersChangedAsksForARescan)
{
    adapter->parameterChanged(GenericPlugin::allParameters);
    // The whole list is compared, so an extra call or another order fails too.
    EXPECT_EQ(host.calls(), (std::vector<std::string>{"rescan:1", "request_flush"}));
    EXPECT_EQ(flush().size(), 0u) << "no value events for a rescan";
}

TEST_F(ClapAdapterTest, OneChangeGivesExactlyOneValueEvent)
{
    float other = 0.0f;
    const int index = continuousParameter(other);
    ASSERT_GE(index, 0);
    AbstractPluginParameter* p = adapter->plugin()->parameter(index);
    p->setValue(other, 0); // as the editor sets it
    const OutputEvents out = flush();
    ASSERT_EQ(out.size(), 1u);
    const auto e = out.as<clap_event_param_value_t>(0);
    // The 64-bit layout of the event: 16 bytes of header, the id padded to 8, the cookie 8, then 4
    // + 2 + 2 + 2 bytes of note address padded to 16, and the value 8, which makes 56.
    EXPECT_EQ(e.header.size, 56u);
    EXPECT_EQ(e.header.type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(e.header.space_id, CLAP_CORE_EVENT_SPACE_ID);
    EXPECT_EQ(e.header.time, 0u);
    EXPECT_EQ(e.header.flags, 0u);
    EXPECT_EQ(e.param_id, clap_id(index));
    EXPECT_EQ(e.cookie, nullptr);
    // In CLAP, -1 is the wildcard for note, port, channel and key, so the value is meant for the
    // whole plug-in and not for one voice.
    EXPECT_EQ(e.note_id, -1);
    EXPECT_EQ(e.port_index, -1);
    EXPECT_EQ(e.channel, -1);
    EXPECT_EQ(e.key, -1);
    // Every float converts to double without loss, so exact comparison is right here.
    EXPECT_EQ(e.value, double(other));
    EXPECT_EQ(host.count("request_flush"), 1);
    EXPECT_EQ(adapter->processor()->parameter(index)->value(), other) << "the processor's copy follows";
}

TEST_F(ClapAdapterTest, EditFromTheEditorIsBracketedByGestures)
{
    float other = 0.0f;
    const int index = continuousParameter(other);
    ASSERT_GE(index, 0);
    GenericPlugin* object = adapter->plugin();
    AbstractPluginParameter* p = object->parameter(index);
    const float start = p->value();
    object->hostBeginEdit(index);
    EXPECT_EQ(host.count("request_flush"), 1) << "begin asks for a flush";
    // Two different values are set inside one gesture. From 0 towards 1 they are 0.5 and 1, and
    // both must arrive as separate events, not merged into the last.
    p->setValue(0.5f * (start + other), 0);
    p->setValue(other, 0);
    object->hostEndEdit(index);
    // The begin, the two values and the end each ask for a flush.
    EXPECT_EQ(host.count("request_flush"), 4);

    const OutputEvents out = flush();
    ASSERT_EQ(out.size(), 4u);
    const auto begin = out.as<clap_event_param_gesture_t>(0);
    EXPECT_EQ(begin.header.type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(begin.header.size, 20u);
    EXPECT_EQ(begin.param_id, clap_id(index));
    EXPECT_EQ(out.header(1).type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(out.header(2).type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(out.as<clap_event_param_value_t>(2).value, double(other));
    const auto end = out.as<clap_event_param_gesture_t>(3);
    EXPECT_EQ(end.header.type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_EQ(end.param_id, clap_id(index));
    EXPECT_EQ(flush().size(), 0u) << "each event is handed over once";
}

TEST_F(ClapAdapterTest, PresetChangesTellTheHost)
{
    // The location reported to the host is read from this path, so it has to be set before the
    // notification.
    adapter->plugin()->presetState()->path = std::string("/presets/Vocal.klp");
    adapter->presetNameChanged(0);
    EXPECT_EQ(host.calls(), (std::vector<std::string>{"preset_loaded:0", "request_flush", "mark_dirty"}));
    EXPECT_EQ(host.loadedLocation, "/presets/Vocal.klp");
    // Without this the second comparison would still see the calls of the first notification.
    host.clear();
    adapter->presetNameChanged(1);
    EXPECT_EQ(host.calls(), (std::vector<std::string>{"mark_dirty"}));
}

TEST_F(ClapAdapterTest, LatencyChangeWhileActiveRequestsARestartFirst)
{
    ASSERT_TRUE(plugin->activate(plugin, 44100.0, 1, 64));
    host.clear();
    // CLAP lets the latency change only during activate, so an active plug-in first asks for a
    // restart and reports the change when it is activated again.
    adapter->latencyChanged();
    EXPECT_EQ(host.calls(), (std::vector<std::string>{"request_restart"}));
    plugin->deactivate(plugin);
    ASSERT_TRUE(plugin->activate(plugin, 44100.0, 1, 64));
    EXPECT_EQ(host.calls(), (std::vector<std::string>{"request_restart", "latency_changed"}));
    EXPECT_FALSE(adapter->latencyChangePending());
}

TEST_F(ClapAdapterTest, WithoutTheHostLatencyExtensionTheChangeStaysFlagged)
{
    // A second host is needed because the fixture's plug-in was already initialised against one
    // that offers extensions.
    ClapTestHost bare;
    bare.offerExtensions = false;
    auto* other = new ClapPluginAdapter(bare.clapHost(), &descriptor);
    const clap_plugin_t* p = other->clapPlugin();
    ASSERT_TRUE(p->init(p));
    other->latencyChanged();
    // Activation is where the change would be reported. This host has nothing to report it to, so
    // the flag must survive the call.
    ASSERT_TRUE(p->activate(p, 48000.0, 1, 64));
    EXPECT_TRUE(other->latencyChangePending());
    // No params extension: nothing reaches the host, the processor still follows.
    float value = 0.0f;
    int index = -1;
    // The same choice as continuousParameter, which looks only at the fixture's adapter. The loop
    // stops at the first match.
    for (int i = 0; i < other->plugin()->parameterCount() && index < 0; ++i) {
        AbstractPluginParameter* q = other->plugin()->parameter(i);
        if (q->kind() == AbstractPluginParameter::Continuous && q->maxValue() > q->minValue()) {
            index = i;
            value = q->value() == q->maxValue() ? q->minValue() : q->maxValue();
        }
    }
    ASSERT_GE(index, 0);
    other->plugin()->parameter(index)->setValue(value, 0);
    EXPECT_EQ(other->processor()->parameter(index)->value(), value);
    p->deactivate(p);
    // TearDown knows only the fixture's plug-in, so this one is destroyed here, after the
    // deactivate that CLAP requires first.
    p->destroy(p);
}

TEST_F(ClapAdapterTest, ProcessorChangesOnTheAudioThreadReachThePluginObjectOnTheMainThread)
{
    float other = 0.0f;
    const int index = continuousParameter(other);
    ASSERT_GE(index, 0);
    const float start = adapter->plugin()->parameter(index)->value();
    // As a MIDI controller mapped to the parameter reports it from process.
    std::thread audio([&] { adapter->automateParameter(index, other); });
    // The join orders the audio thread's writes before the reads below.
    audio.join();
    EXPECT_EQ(adapter->plugin()->parameter(index)->value(), start) << "untouched off the main thread";
    EXPECT_EQ(host.count("request_callback"), 1);
    double value = 0.0;
    const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    // The host can already read the new value while the plug-in object still holds the old one.
    ASSERT_TRUE(params->get_value(plugin, clap_id(index), &value));
    EXPECT_EQ(value, double(other));
    // Stands for the host answering request_callback. Only now does the plug-in object take over
    // the value.
    plugin->on_main_thread(plugin);
    EXPECT_EQ(adapter->plugin()->parameter(index)->value(), other);
    const OutputEvents out = flush();
    // Bringing the plug-in object up to date must not send the same change to the host a second
    // time.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.as<clap_event_param_value_t>(0).value, double(other));
}

TEST_F(ClapAdapterTest, ProcessWithHostValuesAndEventsAllocatesNothing)
{
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 128));
    float other = 0.0f;
    const int index = continuousParameter(other);
    ASSERT_GE(index, 0);
    const float start = adapter->plugin()->parameter(index)->value();
    std::vector<float> l(128, 0.25f), r(128, -0.25f), ol(128), orr(128);
    float* inPtr[2] = {l.data(), r.data()};
    float* outPtr[2] = {ol.data(), orr.data()};
    clap_audio_buffer_t inputs[2]{};
    inputs[0].data32 = inPtr;
    inputs[0].channel_count = 2;
    inputs[1].data32 = inPtr;
    inputs[1].channel_count = 2;
    clap_audio_buffer_t outputs[1]{};
    outputs[0].data32 = outPtr;
    outputs[0].channel_count = 2;
    // An output list that keeps nothing, so only the plug-in's allocations count.
    static int pushed = 0;
    // Without captures the lambda converts to the C function pointer, which is why the counter is
    // static. Answering true tells the plug-in that the event was taken.
    clap_output_events_t out{nullptr, [](const clap_output_events_t*, const clap_event_header_t*) {
                                 ++pushed;
                                 return true;
                             }};
    // The two lists carry different values and alternate, so each block really changes the
    // parameter.
    InputEvents a, b;
    a.paramValue(clap_id(index), other);
    b.paramValue(clap_id(index), start);
    clap_process_t p{};
    p.frames_count = 128;
    p.audio_inputs = inputs;
    p.audio_inputs_count = 2;
    p.audio_outputs = outputs;
    p.audio_outputs_count = 1;
    p.out_events = &out;
    std::size_t allocations = 0;
    std::thread audio([&] {
        testsupport::MxcsrGuard guard;
        plugin->start_processing(plugin);
        for (int i = 0; i < 20; ++i) { // settle: first blocks may size their buffers
            p.in_events = (i % 2 == 0 ? a : b).get();
            plugin->process(plugin, &p);
        }
        // Queued before counting starts, so the gesture goes out with the first counted block.
        adapter->beginEdit(index);
        testsupport::AllocationCounter counter;
        for (int i = 0; i < 20; ++i) {
            p.in_events = (i % 2 == 0 ? a : b).get();
            adapter->automateParameter(index, i % 2 == 0 ? other : start); // as a mapped controller does
            plugin->process(plugin, &p);
        }
        // Read before stop_processing, so the figure covers only the loop.
        allocations = counter.count();
        plugin->stop_processing(plugin);
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    // One gesture plus 20 controller values. The settling blocks add none, so values that came
    // from the host are not sent back to it.
    EXPECT_EQ(pushed, 21) << "one gesture and one value event per controller change";
    plugin->on_main_thread(plugin);
    plugin->deactivate(plugin);
}

TEST_F(ClapAdapterTest, OutOfRangeIndicesFromThePluginObjectAreIgnored)
{
    adapter->automateParameter(-5, 0.5f);
    // Valid indices end at the count minus one, so this is the first one past the end.
    adapter->automateParameter(adapter->plugin()->parameterCount(), 0.5f);
    // Here the index is within range and the value, not a number, is what gets dropped.
    adapter->automateParameter(0, std::nanf(""));
    EXPECT_EQ(flush().size(), 0u);
}

} // namespace


