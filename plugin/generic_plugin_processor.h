#pragma once
// The audio-side half of a plug-in instance: its own copy of the parameters,
// the root of the signal graph, one channel of inputs per layout channel, the
// queues through which parameter changes and MIDI reach the audio thread, the
// host transport, soft bypass with a latency-matched dry path, silence and
// tail handling, and the display data the editor reads.
//
// process() runs on the host's audio thread; everything else on the main
// thread, except that a MIDI controller mapped to a parameter sets it from
// inside process(). The two threads meet only through the lock-free queues
// and the atomic edit depth.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/threads/lock_free_queue.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/graph/wave.h"
#include "plugin/generic_plugin_base.h"
#include "plugin/midi/midi_input.h"
#include "plugin/midi/midi_record.h"
#include "plugin/parameters/plugin_parameter.h"

class BinaryDataReader;
class BinaryDataWriter;
class ControllerMapping;
class ILevelSource;
class IAudioSource;
class SpectrumSource;
namespace wave {
class Delay;
}

// A parameter-queue record: index >= 0 a parameter value, or a command.
struct ProcessorParameterRecord
{
    std::int32_t index = 0;
    float value = 0.0f;
};

class GenericPluginProcessor : public GenericPluginBase, public MidiProcessorHost
{
public:
    // How the processor reaches the plug-in object and the host.
    class ProcessorAdapter
    {
    public:
        // Audio thread.
        virtual void programChangeReceived(std::int32_t bank, std::int32_t program) = 0;
        // Audio thread, after a block with MIDI events: the last controller or -1.
        virtual void notifyInterface(std::int32_t controller) = 0;
        // A processor parameter changed without the host flag (a MIDI controller).
        virtual void processorParameterChanged(std::int32_t index) = 0;

    protected:
        ~ProcessorAdapter() = default;
    };

    class Channel;
    class BypassProcessor;

    using ParameterRecord = ProcessorParameterRecord;
    static constexpr std::int32_t fullResetCommand = -1;
    static constexpr std::int32_t partialResetCommand = -2;

    // Bits of the flags word of process().
    enum SilenceFlag : std::int32_t
    {
        inputSilent = 1,
        outputSilent = 2
    };

    // Bit 0 of setParameter's flags: the change came from the host side and is
    // not echoed back to it.
    static constexpr std::int32_t noEcho = 1;

    static constexpr int maxChannels = 16;
    static constexpr int rootBlockSize = 256;
    static constexpr std::int32_t samplesSinceDisplayReadCap = 12288000;
    static constexpr unsigned processControlWord = 0x9FC0;
    static constexpr float bypassRampMs = 50.0f;

    GenericPluginProcessor(GenericPluginInfo info, std::int32_t channelLayout);
    ~GenericPluginProcessor() override;

    GenericPluginProcessor(const GenericPluginProcessor&) = delete;
    GenericPluginProcessor& operator=(const GenericPluginProcessor&) = delete;

    // Second construction stage, called by the product once its parameters
    // exist: environment, MIDI decoder, bypass processor, source vectors.
    void initialize();

    // --- Parameter owner ------------------------------------------------------
    void beginEdit() override;
    void endEdit() override;
    std::string name() const override { return std::string(); }
    void setParameter(int index, float value, int flags) override;
    void addParameterAlias(AbstractPluginParameter*, const std::string&) override {}
    int internString(const std::string&) override { return 0; }
    std::int32_t editDepth() const { return editDepthValue.load(); }

    virtual void requestFullReset();
    virtual void requestPartialReset();
    void pushParameterChange(std::int32_t index, float value);

    // --- Hooks and overridable steps ------------------------------------------
    virtual std::int32_t tailSamplesForSilence() const { return tailSamples(); }
    virtual void writeProcessState(BinaryDataWriter& writer);
    // Samples of tail after silent input; -1 stop when idle and silent, -2 never stop.
    virtual std::int32_t tailSamples() const;
    void noteOff(int, float) override {}
    void noteOn(int, float) override {}
    // inputs/outputs: host channel buffers; flags: null, or the silence flags
    // in (bit 0 input silent) and out (bit 1 output silent).
    virtual void process(const float* const* inputs, int inputCount, float* const* outputs, int outputCount, int frames,
        std::int32_t* flags);
    virtual void receiveGenericData(std::int32_t, std::intptr_t) {}
    virtual void reset();
    virtual void setProcessingMode(std::int32_t) {}
    virtual void setHostPosition(float, float) {}
    virtual LockFreeQueue<MidiRecord>* eventQueueForBlock(LockFreeQueue<MidiRecord>* queue, int) { return queue; }
    virtual void setChannelBuffers(const float* const* inputs, int inputCount, int frames);
    virtual std::unique_ptr<DefaultEventReceiver> newEventReceiver();
    virtual void initStaticTables() {}
    virtual int maxBlockSize() const;
    virtual void transportStarted() {}
    virtual bool isSilent(const float* const* buffers, int channels, int frames) const;
    // Whether process may look for all-zero input itself (when the caller
    // passes a flags word) and let the graph rest on it as on the host's
    // flag: only where resting leaves the output as running on would.
    virtual bool findsSilentInput() const { return true; }
    virtual void latencyParameterChanged(int, float, int) {}
    // The largest latency the processor may report at the current sample
    // rate. The bypass sizes its dry delay lines for it off the audio thread,
    // so that latency changes while processing allocate nothing. The base
    // knows only the current latency.
    virtual std::int32_t maximumLatency() const { return latency(); }
    virtual void parameterChanged(int index);
    virtual void drainParameterQueue();
    virtual void collectOutputs(const float** pointers, int channels, int frames);
    virtual void freeStaticTables() {}
    virtual void notifyChannels();

    // --- MIDI processor host --------------------------------------------------
    void programChangeReceived(std::int32_t bank, std::int32_t program) override;
    void setLastController(std::int32_t controller) override { lastControllerValue = controller; }
    const ControllerMapping* controllerMapping() const override { return mapping.get(); }
    ControllerMapping* ownControllerMapping() const { return mapping.get(); }
    int controllerParameterCount() const override { return parameterCount(); }
    void setParameterFromController(int index, float normalisedValue) override;
    int controllerTargetCount() const override;
    MidiControllerTarget* controllerTarget(int index) const override;

    // --- Transport, bypass, meters --------------------------------------------
    void setTransport(float tempo, float beatPosition, std::int64_t samplePosition, bool playing);
    void setBypassed(bool on, int source);
    // Audio thread, after a change that restarts the graph's state (its gain
    // stages start again from nothing): the output turns to the dry signal at
    // once and crossfades back to the processed one once the delay lines hold
    // a full latency of input, as when bypass ends. Nothing while bypassed.
    void restartFromDry();
    bool isBypassed() const;
    void applyMeterResets(BinaryDataReader& reader);

    // --- Fields the host adapter and the product reach ------------------------
    ProcessorAdapter* processorAdapter() const { return adapter; }
    void setProcessorAdapter(ProcessorAdapter* a) { adapter = a; }
    wave::Environment* environment() const { return rootEnvironment.get(); }
    BypassProcessor* bypassProcessor() const { return bypass.get(); }
    MidiDecoder* midiDecoder() const { return decoder.get(); }
    DefaultEventReceiver* eventReceiver() const { return receiver.get(); }
    LockFreeQueue<MidiRecord>& midiQueue() { return midiEvents; }
    LockFreeQueue<ParameterRecord>& parameterQueue() { return parameterEvents; }
    LockFreeQueue<MidiRecord>* displayEventQueue() const { return displayEvents.get(); }
    std::vector<std::unique_ptr<Channel>>& channels() { return channelList; }
    std::vector<IAudioSource*>& audioSources() { return audioSourceList; }
    std::vector<ILevelSource*>& levelSources() { return levelSourceList; }
    std::vector<SpectrumSource*>& spectrumSources() { return spectrumSourceList; }
    int layoutChannelCount() const { return layoutChannels; }

    std::int32_t latency() const { return latencySamples.load(std::memory_order_relaxed); }
    void setLatency(std::int32_t samples) { latencySamples.store(samples < 0 ? 0 : samples, std::memory_order_relaxed); }
    void setSideChainConnected(bool on) { sideChainConnectedFlag = on; }
    bool sideChainConnected() const { return sideChainConnectedFlag; }
    void setPresentationLatency(std::int32_t samples) { presentationLatency = samples; }
    std::int32_t midiState() const { return midiStateValue; }
    std::int32_t lastController() const { return lastControllerValue; }

    float tempo() const { return tempoValue.load(std::memory_order_relaxed); }
    double beatPosition() const { return beatPositionValue; }
    bool isPlaying() const { return playingFlag; }
    const std::array<std::atomic<std::int64_t>, 4>& positionTable() const { return positions; }
    std::int32_t samplesSinceDisplayRead() const { return samplesSinceDisplay.load(); }

    // The counter every instance of the process increments with each transport
    // stamp: the shared block, or a module-local one when that cannot be had.
    static std::atomic<std::int32_t>* processCounterForTests();

protected:
    // Deletes what initialize made and calls freeStaticTables for the last
    // processor of the module. The product's destructor calls it after
    // deleting its graph, so that its hooks still run; later calls do nothing.
    void shutdown();

    ParameterCollection& ownParameters() { return collection; }

private:
    friend class BypassProcessor;

    void resetGraph();
    void handleSampleRateChange(void* sender);

    ProcessorAdapter* adapter = nullptr;
    std::unique_ptr<BypassProcessor> bypass;
    std::array<bool, 2> bypassSources{false, false};
    std::vector<std::unique_ptr<Channel>> channelList;
    std::unique_ptr<ControllerMapping> mapping;
    std::unique_ptr<wave::Environment> rootEnvironment;
    // What every process call reads, kept together rather than spread
    // between the queues below.
    double beatPositionValue = 0.0;
    std::int32_t samplesSinceTransport = 0;
    int layoutChannels = 0;
    std::atomic<std::int32_t> samplesSinceDisplay{samplesSinceDisplayReadCap};
    std::atomic<std::int32_t> editDepthValue{0};
    std::int32_t positionWriteIndex = 0;
    std::vector<float> silence; // reads for host buffers that are missing
    std::array<std::atomic<std::int64_t>, 4> positions{-1, -1, -1, -1};
    float lastPosition = 0.0f;
    // Tempo and position table: written by setTransport on the audio thread,
    // read by the display exchange on the main thread; atomic, relaxed.
    std::atomic<float> tempoValue{120.0f};
    std::int32_t presentationLatency = -1;
    bool playingFlag = false;
    bool sideChainConnectedFlag = true;
    bool transportChanged = false;
    std::int32_t lastControllerValue = -1;
    // Written where the latency is computed (the thread that sets Oversampling
    // or Maximum Lookahead, and the audio thread when the graph changes rate)
    // and read by the host adapter and the bypass: atomic, relaxed.
    std::atomic<std::int32_t> latencySamples{0};
    std::unique_ptr<DefaultEventReceiver> receiver;
    std::unique_ptr<MidiDecoder> decoder;
    std::int32_t midiStateValue = 0;
    LockFreeQueue<MidiRecord> midiEvents{1024, 65536};
    LockFreeQueue<ParameterRecord> parameterEvents{8192, 65536};
    ParameterCollection collection;
    std::vector<IAudioSource*> audioSourceList;
    std::vector<ILevelSource*> levelSourceList;
    std::unique_ptr<LockFreeQueue<MidiRecord>> displayEvents;
    std::vector<SpectrumSource*> spectrumSourceList;
    float drainedValue = 0.0f; // the value of the record being applied
    bool initialized = false;
};

// One layout channel: the graph inputs fed from the host buffers and the
// output producer the product connects.
class GenericPluginProcessor::Channel
{
public:
    // The side-chain input the graph sees: silent unless the product has a
    // side chain, its switch is on and the host connected one.
    class ConnectedSideChainInput : public wave::Input
    {
    public:
        ConnectedSideChainInput(wave::Environment* environment, GenericPluginProcessor* processor);
        void produce(wave::BasicBlock<float>* block, int count, int mode) override;

    private:
        GenericPluginProcessor* owner;
    };

    Channel(GenericPluginProcessor* processor, int index);
    virtual ~Channel();

    virtual void parameterChanged(int) {}
    virtual void environmentChanged() {}

    // 0 left of a pair, 1 right of a pair, else -1.
    int pairSide() const;
    void setLevelSource(int slot, ILevelSource* source);

    int index() const { return channelIndex; }
    GenericPluginProcessor* processor() const { return owner; }
    wave::Input* mainInput() const { return main.get(); }
    wave::Input* rawSideChainInput() const { return rawSideChain.get(); }
    ConnectedSideChainInput* connectedSideChainInput() const { return connectedSideChain.get(); }
    wave::Producer* outputProducer() const { return output; }
    void setOutputProducer(wave::Producer* producer) { output = producer; }
    std::int32_t speakerFlags() const { return speakers; }

private:
    std::unique_ptr<ConnectedSideChainInput> connectedSideChain;
    int channelIndex;
    std::unique_ptr<wave::Input> main;
    std::unique_ptr<wave::Input> rawSideChain;
    wave::Producer* output = nullptr;
    GenericPluginProcessor* owner;
    std::int32_t speakers = 0;
};

// Soft bypass: a ramped amount (0 processed, 1 dry) crossfades the processed
// output with the input delayed by the processor's latency; also runs the
// silence and tail logic that decides whether the graph runs at all.
class GenericPluginProcessor::BypassProcessor
{
public:
    explicit BypassProcessor(GenericPluginProcessor* processor);
    ~BypassProcessor();

    // One sub-block at offset: inputs and outputs already point at the offset.
    void process(const float* const* inputs, float* const* outputs, int channels, int frames, std::int32_t& state);
    // Off the audio thread: delay lines with room for the processor's
    // maximum latency (kept when they have it already).
    void prepareDelays();
    // Audio thread: the dry delay follows the latency. Within the lines' room
    // only the read position moves; beyond it the lines are rebuilt, which
    // allocates (processors that declare no maximum latency).
    void followLatency();
    void requestReset() { resetRequested = true; }
    void setSampleRate(float rate);

    bool isBypassed() const { return bypassed; }
    bool isStartPending() const { return startPending; }
    std::int32_t tailCountdown() const { return tail; }
    std::int32_t delayLength() const { return delayLengthValue; }
    std::int32_t delayCapacity() const { return capacity; }
    float amountTarget() const { return amount.target(); }
    float amountNow() const { return amount.currentValue(); }

private:
    friend class GenericPluginProcessor;

    // The amount ramps on a clock of its own, so that graph resets (which
    // end running ramps on the root) never cut a bypass crossfade short.
    // The fields every call reads come first, ahead of the clock's own.
    GenericPluginProcessor* owner;
    std::int32_t delayedStart = 0;
    bool bypassed = false;
    bool startPending = false;
    bool resetRequested = false;
    std::int32_t delayLengthValue = 0;
    std::int32_t capacity = 0; // the longest delay the lines hold
    std::int32_t tail = 0;
    std::array<std::unique_ptr<wave::Delay>, GenericPluginProcessor::maxChannels> delays;
    std::array<const float*, GenericPluginProcessor::maxChannels> processed{};
    wave::Environment clock{GenericPluginProcessor::rootBlockSize, true};
    FloatParameter amount{&clock, 0.0f};
};
