/*
 * Declares one object that answers a VST 3 host as component and as audio processor, and keeps the
 * product processor behind it in a unique_ptr. In the usual VST 3 order a host calls initialize,
 * settles the buses and setupProcessing, then setActive and setProcessing, before it calls
 * process. Automation points and events arrive with the process data and are taken in by
 * applyParameterChanges and applyEvents, while setOutputParameter serves the way back to the host
 * through outputChanges.
 */
#pragma once
// The VST 3 component: IComponent and IAudioProcessor of one instance. It owns
// the product processor and the adapter lock, exposes the buses, turns the
// host's process data into processor calls and sends the processor's own
// notifications (MIDI learn, program change, gain-reduction readout) to the
// edit controller as output parameter changes on the special ids.
//
// Threads: process and its helpers run on the audio thread without a lock;
// everything else on the main thread. notify and the processor replacement in
// setBusArrangements hold the adapter lock.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/threads/lock.h"
#include "formats/vst/host_parameter_map.h"
#include "formats/vst/vst3_support.h"
#include "plugin/generic_plugin_processor.h"

// Only declared here, so code that deletes or converts a QuellixProcessor needs the full type.
// That is why the constructor, the destructor and processorObject can't be defined inline in this
// header.
class QuellixProcessor;

// Special parameter ids, the same on the controller.
namespace vst3id {
// Hosts identify parameters by id and may store automation under it, so renumbering breaks saved
// sessions.
inline constexpr std::uint32_t hostBypass = 0x40000000;
inline constexpr std::uint32_t midiLearn = 0x40000001;
inline constexpr std::uint32_t fullReset = 0x40000002;
inline constexpr std::uint32_t partialReset = 0x40000003;
inline constexpr std::uint32_t gainReduction = 0x40000004;
inline constexpr std::uint32_t pitchBend = 0x40000005;
inline constexpr std::uint32_t channelPressure = 0x40000006;
// First of 128 consecutive ids, one per MIDI controller number: controller 7 is 0x4000000E, and
// controller 127 is 0x40000086, just below programChangeIn. An id inserted here would overlap that
// run.
inline constexpr std::uint32_t firstController = 0x40000007;
inline constexpr std::uint32_t programChangeIn = 0x40000087;
inline constexpr std::uint32_t programChangeOut = 0x40000088;
// The bounds are inclusive and the block has no gaps: 0x40000000 to 0x40000088 makes 137 ids. A
// new id at the end has to move last as well.
inline constexpr std::uint32_t first = hostBypass;
inline constexpr std::uint32_t last = programChangeOut;
} // namespace vst3id

// Each of the five Steinberg bases brings its own FUnknown subobject, so a cast to FUnknown must
// name one base, and the same one each time, for hosts that compare FUnknown pointers to test
// identity.
class Vst3PluginProcessor final : public Steinberg::Vst::IComponent,
                                  public Steinberg::Vst::IAudioProcessor,
                                  public Steinberg::Vst::IProcessContextRequirements,
                                  public Steinberg::Vst::IConnectionPoint,
                                  public Steinberg::Vst::IAudioPresentationLatency,
                                  public GenericPluginProcessor::ProcessorAdapter
{
public:
    using tresult = Steinberg::tresult;
    using int32 = Steinberg::int32;
    using uint32 = Steinberg::uint32;
    using TBool = Steinberg::TBool;

    // Largest channel count of one bus.
    static constexpr int maxBusChannels = 16;
    // Largest number of buses per direction the process loop walks.
    static constexpr int maxBuses = 2;

    Vst3PluginProcessor();

    // --- FUnknown ---------------------------------------------------------------------
    tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    // This one override serves the five interface bases, so a reference taken through any of them
    // counts for the whole object.
    uint32 addRef() override;
    uint32 release() override;

    // --- IPluginBase --------------------------------------------------------------------
    tresult initialize(Steinberg::FUnknown* context) override;
    tresult terminate() override;

    // --- IComponent -----------------------------------------------------------------------
    tresult getControllerClassId(Steinberg::TUID classId) override;
    tresult setIoMode(Steinberg::Vst::IoMode) override { return Steinberg::kNotImplemented; }
    int32 getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    tresult getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir, int32 index,
        Steinberg::Vst::BusInfo& bus) override;
    tresult getRoutingInfo(Steinberg::Vst::RoutingInfo&, Steinberg::Vst::RoutingInfo&) override
    {
        return Steinberg::kNotImplemented;
    }
    tresult activateBus(
        Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir, int32 index, TBool state) override;
    tresult setActive(TBool state) override
    {
        // Only records the state; no buffers or processor are touched here. TBool is an integer
        // type, so any non-zero value counts as active.
        activeFlag = state != 0;
        return Steinberg::kResultOk;
    }
    tresult setState(Steinberg::IBStream* state) override;
    tresult getState(Steinberg::IBStream* state) override;

    // --- IAudioProcessor ------------------------------------------------------------------
    tresult setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, int32 numIns,
        Steinberg::Vst::SpeakerArrangement* outputs, int32 numOuts) override;
    tresult getBusArrangement(
        Steinberg::Vst::BusDirection dir, int32 index, Steinberg::Vst::SpeakerArrangement& arr) override;
    tresult canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 getLatencySamples() override;
    tresult setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override;
    tresult process(Steinberg::Vst::ProcessData& data) override;
    uint32 getTailSamples() override;

    // --- IProcessContextRequirements -----------------------------------------------------
    uint32 getProcessContextRequirements() override { return 0; }

    // --- IConnectionPoint --------------------------------------------------------------------
    tresult connect(Steinberg::Vst::IConnectionPoint* other) override { return base.connectPeer(other); }
    tresult disconnect(Steinberg::Vst::IConnectionPoint* other) override { return base.disconnectPeer(other); }
    tresult notify(Steinberg::Vst::IMessage* message) override;

    // --- IAudioPresentationLatency -------------------------------------------------------------
    tresult setAudioPresentationLatencySamples(
        Steinberg::Vst::BusDirection dir, int32 busIndex, uint32 latencyInSamples) override;

    // --- ProcessorAdapter -------------------------------------------------------------------------
    void programChangeReceived(std::int32_t bank, std::int32_t program) override;
    void notifyInterface(std::int32_t controller) override;
    void processorParameterChanged(std::int32_t index) override;

    // VST 3 parameter values are normalized, so value belongs in the range 0 to 1, whatever unit
    // the parameter has.
    void setOutputParameter(Steinberg::Vst::ParamID id, double value);
    void releaseProcessor();

    // What tests of the component read beside the binary interface.
    GenericPluginProcessor* processorObject() const;
    // Borrowed pointer, null while no map has been created; the component keeps ownership.
    HostParameterMap* parameterMap() const { return map.get(); }
    std::int32_t hostQuirks() const { return quirks; }
    // i must be 0 to 4. The index isn't checked, and a negative one becomes a huge size_t.
    float specialValue(int i) const { return specialValues[std::size_t(i)]; }
    const std::string& presetName() const { return preset; }
    bool stateReceived() const { return stateSet; }
    std::int32_t expectedInputChannelCount() const { return expectedInputs; }

private:
    // The arrangement is a bit mask with one bit per speaker, so it has to agree with channels:
    // stereo is 0x3, two bits, with channels at 2. The kDefaultActive flag only tells the host
    // what to expect; active itself starts false.
    struct Bus
    {
        std::string name;
        Steinberg::int32 channels = 0;
        Steinberg::Vst::BusType type = Steinberg::Vst::kMain;
        Steinberg::uint32 flags = Steinberg::Vst::BusInfo::kDefaultActive;
        Steinberg::Vst::SpeakerArrangement arrangement = 0;
        bool active = false;
    };

    // Private, so only the class itself can delete an instance. It must live on the heap and end
    // through its reference count, never as a local variable or in a plain unique_ptr.
    ~Vst3PluginProcessor();

    std::vector<Bus>* busList(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir);
    void createBuses(Steinberg::Vst::SpeakerArrangement requested);
    // arrangements is a bare pointer to count entries, so an index is valid only below both count
    // and buses.size().
    bool busesMatch(const std::vector<Bus>& buses, const Steinberg::Vst::SpeakerArrangement* arrangements,
        int32 count) const;
    std::unique_ptr<QuellixProcessor> newProcessor(std::int32_t layout);
    // process takes no lock, so the exchange depends on the VST 3 rule that bus arrangements
    // change only while the component is inactive. Pointers obtained earlier from processorObject
    // don't survive it.
    void replaceProcessor(std::int32_t layout, Steinberg::Vst::SpeakerArrangement arrangement);
    std::int32_t applyParameterChanges(Steinberg::Vst::ProcessData& data, std::int32_t sliceStart);
    // VST 3 event offsets count from the start of the block, not of the slice: with sliceStart at
    // 64, an event at offset 100 lies 36 samples into the slice.
    void applyEvents(Steinberg::Vst::IEventList* events, std::int32_t sliceStart, std::int32_t end);
    // MIDI data bytes carry seven bits, so data1 and data2 stay within 0 to 127; only status has
    // the top bit set.
    void pushMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t time);
    void reportGainReduction();
    void sendSampleRate();
    // Takes ownership by value: the caller has to move its pointer in and is left with null.
    void stopAndDelete(std::unique_ptr<QuellixProcessor> old);

    vst3::RefCount references;
    vst3::ComponentBase base;
    std::vector<Bus> audioInputs;
    std::vector<Bus> audioOutputs;
    std::vector<Bus> eventInputs;
    std::vector<Bus> eventOutputs;
    // Stands in until the host calls setupProcessing: realtime, 32-bit samples, blocks of up to
    // 1024 at 44100 Hz. The parameter of setupProcessing has the same name and hides this member.
    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 1024, 44100.0};

    // The parameters of applyParameterChanges and applyEvents share this name, so inside them the
    // member is reached only through this->.
    std::int32_t sliceStart = 0;
    std::int32_t quirks = 0;
    bool processing = false;
    bool stateSet = false;
    // Starts at -1, which no sample count equals. getLatencySamples returns an unsigned value, and
    // in an unsigned comparison -1 turns into 4294967295.
    std::int32_t reportedLatency = -1;
    std::int32_t expectedInputs = 0;
    // Not owned. The host's change lists are valid only during the process call that delivers
    // them, so the pointer mustn't be used after it returns.
    Steinberg::Vst::IParameterChanges* outputChanges = nullptr;
    std::unique_ptr<HostParameterMap> map;
    std::string preset;
    // Members are destroyed in reverse order: the lock goes before this processor, and map after
    // it. A processor that still needs the lock has to be released before member destruction
    // begins.
    std::unique_ptr<QuellixProcessor> processorPointer;
    std::unique_ptr<CriticalSection> lock;
    std::array<float, 5> specialValues{};
    std::int32_t stateFlag = 1;
    std::int32_t presentationLatency = -1;
    bool activeFlag = false;
    // Growing a vector allocates memory, so resizing belongs outside the audio thread.
    std::vector<float> silence;
};
