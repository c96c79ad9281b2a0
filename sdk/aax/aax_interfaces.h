#pragma once
// The stand-in's abstract interfaces, in two groups: what the host implements
// (description interfaces, controller, transport, MIDI nodes, view container,
// strings) and what the plug-in implements for the host (effect parameters,
// GUI, host processor). Hosts and plug-ins call each other only through these
// virtual tables; objects a host hands out stay the host's.
#include <cstdint>

#include "sdk/aax/aax_types.h"

class AAX_IEffectParameters;
class AAX_IEffectGUI;
class AAX_IHostProcessor;
class AAX_IAudioReader;
class AAX_ITransport;

// --- Procedures -------------------------------------------------------------------------------

// A factory procedure: creates the object its procedure ID names
// (AAX_IEffectParameters*, AAX_IEffectGUI* or AAX_IHostProcessor*), owned by the host.
using AAX_CProcPtr = void* (*)();
// The native process procedure: called on the audio thread with the contexts of
// every instance that shares the component, [begin, end). Each context is an
// array of pointer-wide fields in field-index order.
using AAX_CProcessProc = void (*)(void* const* contextsBegin, void* const* contextsEnd);
// Optional per-instance procedures of a component (the system registers none).
using AAX_CInstanceInitProc = std::int32_t (*)(const void* context, std::int32_t action);
using AAX_CBackgroundProc = std::int32_t (*)();

// --- Description (host side) ------------------------------------------------------------------

// Typed properties. A host may refuse a property it does not accept.
class AAX_IPropertyMap
{
public:
    virtual ~AAX_IPropertyMap() = default;
    // False when the host refuses the property.
    virtual AAX_CBoolean AddProperty(AAX_EProperty property, AAX_CPropertyValue value) = 0;
    virtual AAX_CBoolean GetProperty(AAX_EProperty property, AAX_CPropertyValue* value) const = 0;
};

// One processing component: its algorithm context fields, properties and process procedure.
class AAX_IComponentDescriptor
{
public:
    virtual ~AAX_IComponentDescriptor() = default;
    virtual AAX_Result AddAudioIn(AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddAudioOut(AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddAudioBufferLength(AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddSampleRate(AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddSideChainIn(AAX_CFieldIndex field) = 0;
    virtual AAX_Result AddMIDINode(AAX_CFieldIndex field, AAX_EMIDINodeType type, const char* name,
        AAX_CMidiChannelMask channels) = 0;
    virtual AAX_Result AddDataInPort(AAX_CFieldIndex field, std::uint32_t packetSize, AAX_EDataInPortType type) = 0;
    // One float32 tap per meter ID, in the order given.
    virtual AAX_Result AddMeters(AAX_CFieldIndex field, const AAX_CTypeID* meterIDs, std::uint32_t count) = 0;
    virtual AAX_Result AddPrivateData(AAX_CFieldIndex field, std::int32_t dataSize, AAX_EPrivateDataOptions options) = 0;
    // Null when the host has none to give.
    virtual AAX_IPropertyMap* NewPropertyMap() = 0;
    virtual AAX_Result AddProcessProc_Native(AAX_CProcessProc process, AAX_IPropertyMap* properties,
        AAX_CInstanceInitProc instanceInit, AAX_CBackgroundProc background) = 0;
};

// One effect: names, category, resources, factory procedures, properties,
// meters and its components.
class AAX_IEffectDescriptor
{
public:
    virtual ~AAX_IEffectDescriptor() = default;
    // Null when the host has none to give.
    virtual AAX_IComponentDescriptor* NewComponentDescriptor() = 0;
    virtual AAX_Result AddComponent(AAX_IComponentDescriptor* component) = 0;
    virtual AAX_Result AddName(const char* name) = 0;
    virtual AAX_Result AddCategory(std::uint32_t category) = 0;
    virtual AAX_Result AddResourceInfo(AAX_EResourceType type, const char* info) = 0;
    virtual AAX_Result AddProcPtr(AAX_CProcPtr procedure, AAX_EProcPtrID id) = 0;
    // Null when the host has none to give.
    virtual AAX_IPropertyMap* NewPropertyMap() = 0;
    virtual AAX_Result SetProperties(AAX_IPropertyMap* properties) = 0;
    virtual AAX_Result AddMeterDescription(AAX_CTypeID meterID, const char* name, AAX_IPropertyMap* properties) = 0;
};

// The host's record of everything a library registers.
class AAX_ICollection
{
public:
    virtual ~AAX_ICollection() = default;
    // Null when the host has none to give.
    virtual AAX_IEffectDescriptor* NewDescriptor() = 0;
    virtual AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) = 0;
    virtual AAX_Result SetManufacturerName(const char* name) = 0;
    virtual AAX_Result AddPackageName(const char* name) = 0;
    virtual AAX_Result SetPackageVersion(std::uint32_t version) = 0;
};

// --- Host services of a running instance ------------------------------------------------------

// Text the host hands over.
class AAX_IString
{
public:
    virtual ~AAX_IString() = default;
    virtual const char* Get() const = 0;
};

// The host's transport. Every query answers AAX_SUCCESS or an error.
class AAX_ITransport
{
public:
    virtual ~AAX_ITransport() = default;
    virtual AAX_Result GetCurrentNativeSampleLocation(std::int64_t* location) const = 0;
    virtual AAX_Result GetCurrentTempo(double* bpm) const = 0;
    virtual AAX_Result GetCurrentMeter(std::int32_t* numerator, std::int32_t* denominator) const = 0;
    virtual AAX_Result GetBarBeatPosition(std::int32_t* bars, std::int32_t* beats, std::int64_t* displayTicks,
        std::int64_t sampleLocation) const = 0;
    virtual AAX_Result GetCurrentTicksPerBeat(std::uint32_t* ticks) const = 0;
    virtual AAX_Result GetTicksPerQuarter(std::uint32_t* ticks) const = 0;
    virtual AAX_Result IsTransportPlaying(bool* playing) const = 0;
};

// A MIDI node of the algorithm context.
class AAX_IMIDINode
{
public:
    virtual ~AAX_IMIDINode() = default;
    // The packets of the current block (a local-input node).
    virtual AAX_CMidiStream* GetNodeBuffer() = 0;
    // The host transport (a transport node); null when there is none.
    virtual AAX_ITransport* GetTransport() = 0;
};

// The host's side of one instance.
class AAX_IController
{
public:
    virtual ~AAX_IController() = default;
    virtual AAX_Result GetSampleRate(float* rate) const = 0;
    virtual AAX_Result GetInputStemFormat(std::uint32_t* stem) const = 0;
    virtual AAX_Result GetOutputStemFormat(std::uint32_t* stem) const = 0;
    virtual AAX_Result SetSignalLatency(std::int32_t samples) = 0;
    // Asks the host to send notifications of this type to the effect parameters.
    virtual AAX_Result RequestNotification(AAX_CTypeID type, AAX_IEffectParameters* receiver) = 0;
    // Copies a packet to a data-in port field of the instance's context.
    virtual AAX_Result PostPacket(AAX_CFieldIndex field, const void* data, std::uint32_t size) = 0;
    // Host automation of a parameter.
    virtual AAX_Result TouchParameter(AAX_CParamID id) = 0;
    virtual AAX_Result ReleaseParameter(AAX_CParamID id) = 0;
    virtual AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) = 0;
    // Null when the host offers none.
    virtual AAX_ITransport* GetTransport() = 0;
};

// The host's window for the editor.
class AAX_IViewContainer
{
public:
    virtual ~AAX_IViewContainer() = default;
    // On Linux an X11 window id; 0 when there is none.
    virtual std::uintptr_t GetNativeWindow() const = 0;
    virtual AAX_Result SetViewSize(const AAX_Point& size) = 0;
    virtual AAX_Result GetModifiers(std::uint32_t* modifiers) const = 0;
    // Offers a press on a parameter's control to the host: 0 when the host took it.
    virtual AAX_Result HandleParameterMouseDown(AAX_CParamID id, std::uint32_t modifiers) = 0;
};

// --- What the plug-in implements for the host -------------------------------------------------

// One instance's parameters and state. The host calls Initialize once, then the rest.
class AAX_IEffectParameters
{
public:
    virtual ~AAX_IEffectParameters() = default;
    virtual AAX_Result Initialize(AAX_IController* controller) = 0;
    virtual AAX_Result Uninitialize() = 0;
    virtual AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, std::uint32_t size) = 0;

    virtual AAX_Result GetNumberOfParameters(std::int32_t* count) const = 0;
    virtual AAX_Result GetParameterIDFromIndex(std::int32_t index, const char** id) const = 0;
    virtual AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) const = 0;
    virtual AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) = 0;
    virtual AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource source) = 0;
    virtual AAX_Result GetParameterValueString(AAX_CParamID id, char* text, std::int32_t size,
        std::int32_t maxLength) const = 0;
    virtual AAX_Result GetParameterValueInfo(AAX_CParamID id, std::int32_t selector, std::int32_t* value) const = 0;
    virtual AAX_Result GetNumberOfChanges(std::int32_t* changes) const = 0;
    virtual AAX_Result ResetFieldData(AAX_CFieldIndex field, void* data, std::uint32_t size) const = 0;

    virtual AAX_Result GetNumberOfChunks(std::int32_t* count) const = 0;
    virtual AAX_Result GetChunkIDFromIndex(std::int32_t index, AAX_CTypeID* id) const = 0;
    virtual AAX_Result GetChunkSize(AAX_CTypeID id, std::uint32_t* size) const = 0;
    virtual AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const = 0;
    virtual AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) = 0;
    virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual) const = 0;

    virtual AAX_Result GetCurveData(AAX_CTypeID type, const float* values, std::uint32_t count,
        float* output) const = 0;
    virtual AAX_Result GetCurveDataDisplayRange(AAX_CTypeID type, float* xMin, float* xMax, float* yMin,
        float* yMax) const = 0;
    virtual AAX_Result GetCustomData(AAX_CTypeID block, std::uint32_t size, void* data,
        std::uint32_t* written) const = 0;
};

// One instance's editor. The host calls Initialize with the instance's effect
// parameters, then opens and closes the view, and calls Idle periodically on
// its main thread (also while no view is open).
class AAX_IEffectGUI
{
public:
    virtual ~AAX_IEffectGUI() = default;
    virtual AAX_Result Initialize(AAX_IEffectParameters* effectParameters) = 0;
    virtual AAX_Result Uninitialize() = 0;
    virtual AAX_Result SetViewContainer(AAX_IViewContainer* container) = 0;
    virtual AAX_Result GetViewSize(AAX_Point* size) const = 0;
    // The hosts' periodic main-thread call: work that waits for the main thread
    // (on Linux the editor's X connection) is done here.
    virtual AAX_Result Idle() = 0;
};

// Offline (AudioSuite) rendering of one instance.
class AAX_IHostProcessor
{
public:
    virtual ~AAX_IHostProcessor() = default;
    // The reader gives random access to the source audio.
    virtual AAX_Result Initialize(AAX_IEffectParameters* effectParameters, AAX_IAudioReader* reader) = 0;
    virtual AAX_Result Uninitialize() = 0;
    // The source location of the next window.
    virtual AAX_Result SetLocation(std::int64_t location) = 0;
    virtual AAX_Result RenderAudio(const float* const inputs[], std::int32_t inputCount, float* const outputs[],
        std::int32_t outputCount, std::int32_t* windowSize) = 0;
    virtual AAX_Result PreRender(std::int32_t inputCount, std::int32_t outputCount, std::int32_t windowSize) = 0;
    virtual AAX_Result AnalyzeAudio(const float* const inputs[], std::int32_t inputCount,
        std::int32_t* windowSize) = 0;
    virtual AAX_Result PreAnalyze(std::int32_t inputCount, std::int32_t windowSize) = 0;
};

// The host hands the AudioSuite processor its audio through this reader.
class AAX_IAudioReader
{
public:
    virtual ~AAX_IAudioReader() = default;
    // Reads up to *frames frames from the source at location into the buffers;
    // *frames becomes the number read.
    virtual AAX_Result GetAudio(float* const buffers[], std::int32_t count, std::int64_t location,
        std::int32_t* frames) = 0;
};

// --- Registration entry -----------------------------------------------------------------------

// The library's one export: the host hands its collection, the library fills it.
extern "C" AAX_Result ACFRegisterPlugin(AAX_ICollection* collection);

// What the plug-in provides to the entry (not exported).
AAX_Result GetEffectDescriptions(AAX_ICollection* collection);
