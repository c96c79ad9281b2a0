/*
 * Supplies both plug-in halves and a host adapter whose hooks mostly append to public vectors or
 * raise counters that tests read afterwards. TestProcessor builds one channel and one GainFilter
 * per layout channel, and the audio passes through those filters. RecordingHostAdapter takes
 * ownership of a plug-in and a processor and connects them. Overrides that matter to processing
 * record first and then call the base class, so the real behaviour stays under test.
 */
#pragma once
// A small processor and a recording host adapter for the processor and
// adapter tests, standing in for the product's until it exists.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <xmmintrin.h>

#include "core/channel_layout.h"
#include "dsp/graph/wave.h"
#include "plugin/parameters/float_plugin_parameter.h"
#include "plugin/generic_plugin.h"
#include "plugin/generic_plugin_processor.h"
#include "plugin/unified_plugin_adapter.h"

namespace testsupport {

// Used by both TestProcessor and TestPluginObject, so the two halves carry the same code and name.
inline GenericPluginInfo processorTestInfo(std::int32_t type = GenericPluginInfo::effect, std::int32_t flags = 0)
{
    GenericPluginInfo info;
    info.type = type;
    info.featureFlags = flags;
    info.code = "QX3p";
    info.productName = "Quellix 3";
    return info;
}

// out = in x gain, or the side chain when asked; keeps a tail whose idle
// state the test sets.
class GainFilter : public wave::Filter
{
public:
    // Registers for resets on construction; reset() merely counts, so a test can see how many
    // arrived.
    explicit GainFilter(wave::Environment* environment) : wave::Filter(environment) { registerForReset(); }

    void process(wave::BasicBlock<float>* in, wave::BasicBlock<float>* out, int count, int) override
    {
        controlWord = _mm_getcsr();
        // With a side producer set, the regular input is ignored and the same number of frames is
        // pulled from the producer. At gain 0.5 a source sample of 0.8 comes out as 0.4.
        wave::BasicBlock<float>* source = side != nullptr ? side->pull(count) : in;
        for (int i = 0; i < count; ++i)
            out->data()[i] = source->data()[i] * gain;
        // The samples were just written one by one, so the block must not keep a constant mark
        // from earlier use.
        out->setConstant(false);
    }
    bool isIdle() const override { return idle; }
    void reset() override { ++resets; }

    float gain = 0.5f;
    bool idle = true;
    int resets = 0;
    unsigned controlWord = 0; // the SSE control word the last block ran under
    // Not owned. Null selects the regular input; a producer set here has to outlive the
    // processing.
    wave::Producer* side = nullptr;
};

// Keeps assigned values in order of arrival, repeated ones included.
class FloatListener : public ValueAssignable<float>
{
public:
    void assign(float value) override { values.push_back(value); }
    std::vector<float> values;
};

class TestProcessor : public GenericPluginProcessor
{
public:
    explicit TestProcessor(std::int32_t type = GenericPluginInfo::effect, std::int32_t flags = 0,
        std::int32_t layout = chl::layoutStereo, int levelSourcesPerChannel = 0)
        : GenericPluginProcessor(processorTestInfo(type, flags), layout)
    {
        gain.setRange(0.0f, 1.0f, 0.5f);
        bypassSwitch.setRange(0.0f, 1.0f, 0.0f);
        midiSwitch.setRange(0.0f, 1.0f, 0.0f);
        setBypassParameter(&bypassSwitch);
        setMidiStateParameter(&midiSwitch);
        // Attached after the range is set, so nothing sent during that setup ends up in the
        // recorded values.
        gain.addListener(&gainListener);
        setSourceCounts(0, levelSourcesPerChannel, 0, 0);
        initialize();
        for (int c = 0; c < layoutChannelCount(); ++c) {
            auto channel = std::make_unique<Channel>(this, c);
            auto filter = std::make_unique<GainFilter>(environment());
            filter->setInput(channel->mainInput());
            // The channel receives a plain pointer while the vector below owns the filter. Moving
            // the unique_ptr leaves the filter's address unchanged, so the pointer stays valid.
            channel->setOutputProducer(filter.get());
            filters.push_back(std::move(filter));
            channels().push_back(std::move(channel));
        }
        // Recording must not allocate inside the blocks under test.
        subBlocks.reserve(4096);
        calls.reserve(4096);
        changed.reserve(4096);
        hostPositions.reserve(4096);
        gainListener.values.reserve(4096);
    }

    ~TestProcessor() override
    {
        environment()->requestReset();
        // Channels go before filters because they hold plain pointers to them; the other order
        // would leave those pointers dangling.
        channels().clear();
        filters.clear();
        shutdown();
        // Runs after shutdown but before the members are destroyed, so the callback can still read
        // counters such as staticFrees. The check is needed because calling an empty std::function
        // throws, which in a destructor ends the program.
        if (onDestroy)
            onDestroy();
    }

    std::int32_t tailSamples() const override { return tail; }
    void noteOff(int note, float) override { calls.push_back("off " + std::to_string(note)); }
    // Notes record how many sub-blocks had run when they arrived.
    void noteOn(int note, float) override
    {
        // The count comes from collectOutputs, which adds one entry per sub-block. "on 60@2" means
        // that note 60 arrived after two recorded sub-blocks and before the third.
        calls.push_back("on " + std::to_string(note) + "@" + std::to_string(subBlocks.size()));
    }
    void setHostPosition(float t, float beat) override { hostPositions.emplace_back(t, beat); }
    void transportStarted() override { ++starts; }
    // Replaces the base version without calling it; only the number of calls is kept.
    void initStaticTables() override { ++staticInits; }
    void freeStaticTables() override { ++staticFrees; }
    void parameterChanged(int index) override
    {
        // Recorded before forwarding, so this index comes ahead of any change the base class may
        // trigger in turn.
        changed.push_back(index);
        GenericPluginProcessor::parameterChanged(index);
    }
    void drainParameterQueue() override
    {
        ++drains;
        GenericPluginProcessor::drainParameterQueue();
    }
    void collectOutputs(const float** pointers, int count, int frames) override
    {
        // One entry per call, holding its frame count: calls with 64 and then 36 frames leave {64,
        // 36}.
        subBlocks.push_back(frames);
        GenericPluginProcessor::collectOutputs(pointers, count, frames);
    }
    void receiveGenericData(std::int32_t id, std::intptr_t value) override { generic.emplace_back(id, value); }

    // Sets the factor in the filters directly. The "Gain" parameter is a separate value that this
    // class does not connect to them.
    void setFilterGain(float g)
    {
        for (auto& f : filters)
            f->gain = g;
    }

    // The three parameters are constructed in this order, and TestPluginObject declares the same
    // three in the same order. Keep both lists in step.
    FloatPluginParameter gain{this, "Gain"};
    FloatPluginParameter bypassSwitch{this, "Bypass"};
    FloatPluginParameter midiSwitch{this, "Midi State"};
    FloatListener gainListener;
    std::vector<std::unique_ptr<GainFilter>> filters;
    std::int32_t tail = -1;
    std::vector<int> subBlocks;
    std::vector<std::string> calls;
    std::vector<int> changed;
    std::vector<std::pair<float, float>> hostPositions;
    std::vector<std::pair<std::int32_t, std::intptr_t>> generic;
    int drains = 0;
    int starts = 0;
    int staticInits = 0;
    int staticFrees = 0;
    std::function<void()> onDestroy;
};

// The plug-in half to pair with TestProcessor. It records program requests and connections but
// loads nothing.
class TestPluginObject : public GenericPlugin
{
public:
    explicit TestPluginObject(std::int32_t flags = 0, int levelSourcesPerChannel = 0)
        : GenericPlugin(processorTestInfo(GenericPluginInfo::effect, flags), chl::layoutStereo)
    {
        gain.setRange(0.0f, 1.0f, 0.5f);
        bypassSwitch.setRange(0.0f, 1.0f, 0.0f);
        midiSwitch.setRange(0.0f, 1.0f, 0.0f);
        setSourceCounts(0, levelSourcesPerChannel, 0, 0);
    }
    ~TestPluginObject() override { *destroyedFlag = true; }

    void processorConnected() override { ++connects; }
    void loadProgram(std::int32_t bank, std::int32_t program) override { programs.emplace_back(bank, program); }

    FloatPluginParameter gain{this, "Gain"};
    FloatPluginParameter bypassSwitch{this, "Bypass"};
    FloatPluginParameter midiSwitch{this, "Midi State"};
    int connects = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> programs;
    // Shared so that a test can copy the pointer first and still read the flag after the object is
    // gone; the destructor sets it to true.
    std::shared_ptr<bool> destroyedFlag = std::make_shared<bool>(false);
};

// A format adapter that records what would go to the host.
class RecordingHostAdapter : public UnifiedPluginAdapter
{
public:
    // Both halves must be handed over before wiring, which works on them. The recording vectors
    // already exist when this body runs, so hooks called during wiring can write to them.
    RecordingHostAdapter(std::unique_ptr<GenericPlugin> plugin, std::unique_ptr<GenericPluginProcessor> processor)
    {
        setHalves(std::move(plugin), std::move(processor));
        wireProcessor();
    }

    void performEdit(std::int32_t index, float value) override { edits.emplace_back(index, value); }
    void endEdit(std::int32_t) override {}
    void latencyChanged() override {}
    void presetNameChanged(std::int32_t) override {}
    void beginEdit(std::int32_t) override {}
    // Kept apart from performEdit, so a test can tell which of the two routes a value took.
    void automateParameter(std::int32_t index, float value) override { automated.emplace_back(index, value); }

    bool midiProgramChangesEnabled() const override { return programChanges; }
    const ControllerMapping* globalControllerMapping() const override { return globalMap; }

    bool programChanges = false;
    // Not owned; null means that no global mapping is offered.
    const ControllerMapping* globalMap = nullptr;
    std::vector<std::pair<std::int32_t, float>> edits;
    std::vector<std::pair<std::int32_t, float>> automated;
};

} // namespace testsupport
