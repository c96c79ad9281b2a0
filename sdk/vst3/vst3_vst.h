/*
 * Fixes the binary contract by which a VST 3 host and the adapters exchange audio, events,
 * parameter values and messages. Everything here is a layout, a constant or a pure virtual method,
 * so behaviour lives in the classes that implement these interfaces. A component describes its
 * buses and is set up before processing; each process call then receives one ProcessData, which
 * points to the buffers, parameter queues, events and transport state of that block. The edit
 * controller works in normalized values and reports user edits to the host through the component
 * handler. Interfaces are found at run time by the id constant beside each class.
 */
#pragma once
// Our declarations of the audio part of the published VST 3 binary interface
// (version 3.7.9): component, audio processor, edit controller, buses,
// process data, events, parameter changes, messages and the host interfaces
// the adapters call. Slot order, field order and sizes follow the published
// interface (pinned at the end for x86-64). Only what the adapters use.
#include "sdk/vst3/vst3_base.h"

namespace Steinberg::Vst {

using Steinberg::String128;
using Steinberg::TChar;
using ParamID = uint32;
using ParamValue = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using CtrlNumber = int16;
using TQuarterNotes = double;
using TSamples = int64;
using Sample32 = float;
using Sample64 = double;
using AttrID = const char*;

// These enums are unnamed and their aliases are all int32, so the compiler does not catch swapped
// arguments. For example, getBusCount(kOutput, kAudio) compiles, but passes type 1 and direction
// 0, which asks for event inputs instead of audio outputs.
enum : MediaType
{
    kAudio = 0,
    kEvent = 1
};
enum : BusDirection
{
    kInput = 0,
    kOutput = 1
};
enum : BusType
{
    kMain = 0,
    kAux = 1
};
// The value chosen in symbolicSampleSize decides which member of the AudioBusBuffers union may be
// read: kSample32 goes with channelBuffers32, kSample64 with channelBuffers64.
enum : int32
{
    kSample32 = 0,
    kSample64 = 1
};
enum : int32
{
    kRealtime = 0,
    kPrefetch = 1,
    kOffline = 2
};

inline constexpr uint32 kNoTail = 0;
// The largest uint32 is a marker, not a length. Arithmetic on it wraps: adding 1 sample of latency
// would give 0, which is kNoTail, so test for it before adding anything.
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;
inline constexpr UnitID kRootUnitId = 0;
// Unit id 0 is the real root unit, so "none" has to be -1. Testing an id for zero would confuse
// the root with a missing parent.
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;

// Speaker bits of a speaker arrangement.
namespace SpeakerArr {
inline constexpr Speaker kSpeakerL = 1ull << 0;
inline constexpr Speaker kSpeakerR = 1ull << 1;
inline constexpr Speaker kSpeakerC = 1ull << 2;
inline constexpr Speaker kSpeakerLfe = 1ull << 3;
inline constexpr Speaker kSpeakerLs = 1ull << 4;
inline constexpr Speaker kSpeakerRs = 1ull << 5;
inline constexpr Speaker kSpeakerLc = 1ull << 6;
inline constexpr Speaker kSpeakerRc = 1ull << 7;
inline constexpr Speaker kSpeakerCs = 1ull << 8;
inline constexpr Speaker kSpeakerSl = 1ull << 9;
inline constexpr Speaker kSpeakerSr = 1ull << 10;
// Mono has a bit of its own, separate from left and centre, so a mono arrangement never compares
// equal to a one-channel arrangement built from kSpeakerL or kSpeakerC.
inline constexpr Speaker kSpeakerM = 1ull << 19;
inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr SpeakerArrangement kMono = kSpeakerM;
// Each set bit stands for one channel, so the channel count is the number of set bits: stereo is 1
// | 2 = 3, two bits, two channels.
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;
} // namespace SpeakerArr

#pragma pack(push, 8)

struct BusInfo
{
    enum : uint32
    {
        kDefaultActive = 1 << 0,
        kIsControlVoltage = 1 << 1
    };
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    // Fixed storage of 128 UTF-16 units, 256 bytes, including the terminating zero; a longer name
    // has to be cut to 127 units.
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo
{
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

struct ProcessSetup
{
    int32 processMode;
    int32 symbolicSampleSize;
    // An upper bound for the blocks that follow, not their length. Buffers can be sized from it in
    // setupProcessing, while each process call must use its own numSamples.
    int32 maxSamplesPerBlock;
    double sampleRate;
};

struct AudioBusBuffers
{
    int32 numChannels;
    // One bit per channel, channel 0 in the lowest bit. A stereo bus with both channels silent has
    // the value 3; with only the right channel silent, 2.
    uint64 silenceFlags;
    // Both members share one pointer at offset 16, an array of numChannels channel pointers.
    // Reading the wrong one would take pairs of floats for doubles, or halves of doubles for
    // floats.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct Chord
{
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate
{
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext
{
    // The state word mixes two kinds of bits: the first three say what the transport is doing,
    // while the Valid bits say which fields below the host has filled. Test the matching Valid bit
    // before using a field; tempo, for instance, has meaning only with kTempoValid set.
    enum : uint32
    {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18
    };
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

// Field order differs from NoteOffEvent: here tuning is at offset 4 and velocity at 8, there
// velocity is at 4 and tuning at 12. Select the union member by Event::type, or a tuning will be
// read as a velocity.
struct NoteOnEvent
{
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

struct NoteOffEvent
{
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct PolyPressureEvent
{
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

struct DataEvent
{
    enum : uint32
    {
        kMidiSysEx = 0
    };
    uint32 size;
    uint32 type;
    // Copying an Event copies this pointer and not the bytes it points to, so data needed after
    // the process call has to be copied separately, size bytes of it.
    const uint8* bytes;
};

struct NoteExpressionTextEvent
{
    uint32 typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

struct Event
{
    enum : uint16
    {
        kIsLive = 1 << 0
    };
    enum : uint16
    {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        // The highest uint16 value, which is why type must stay unsigned; in an int16 it would
        // read as -1.
        kLegacyMIDICCOutEvent = 65535
    };
    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    // Only the member that matches type may be read. Types such as kChordEvent and kScaleEvent
    // have no member in this union, so for them only the header fields above are usable.
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionTextEvent noteExpressionText;
    };
};

// The three FUnknown methods take slots 0 to 2, so getParameterId is slot 3. Adding a virtual
// destructor, or an overload among the methods, would shift the later slots and make the host call
// the wrong function.
class IParamValueQueue : public FUnknown
{
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    // A point is a pair of sample offset within the block and normalized value, returned through
    // the references. Check the result code before using them.
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
};
inline constexpr InterfaceId IParamValueQueue_iid = makeInterfaceId(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

class IParameterChanges : public FUnknown
{
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // Returns the queue for the parameter and gives its position through index; values are then
    // added with the queue's addPoint, so one parameter change takes two calls.
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
};
inline constexpr InterfaceId IParameterChanges_iid = makeInterfaceId(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

class IEventList : public FUnknown
{
public:
    virtual int32 getEventCount() = 0;
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;
};
inline constexpr InterfaceId IEventList_iid = makeInterfaceId(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

struct ProcessData
{
    int32 processMode;
    int32 symbolicSampleSize;
    // May be 0 when the host only wants to deliver parameter changes, so the queues have to be
    // read even if there is no audio to render.
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    // Optional, as are the event lists and the context below; test each for null before use.
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// --- Messages and host ----------------------------------------------------------------------

class IAttributeList : public FUnknown
{
public:
    virtual tresult setInt(AttrID id, int64 value) = 0;
    virtual tresult getInt(AttrID id, int64& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    // The size counts bytes, not characters: for a String128 pass 256. Passing 128 would leave
    // room for only 64 UTF-16 units.
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Unlike getString, this fills no caller buffer but hands back a pointer and a size. Copy the
    // data if it must outlive the list.
    virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;
};
inline constexpr InterfaceId IAttributeList_iid = makeInterfaceId(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);

class IMessage : public FUnknown
{
public:
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;
};
inline constexpr InterfaceId IMessage_iid = makeInterfaceId(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);

class IConnectionPoint : public FUnknown
{
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
};
inline constexpr InterfaceId IConnectionPoint_iid = makeInterfaceId(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);

class IHostApplication : public FUnknown
{
public:
    virtual tresult getName(String128 name) = 0;
    // Both ids are non-const char pointers, so the result of iidOf does not convert. Use copyId to
    // fill local TUID arrays and pass those.
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
};
inline constexpr InterfaceId IHostApplication_iid = makeInterfaceId(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

// The enum is unscoped with int32 beneath it, so flags combine directly into the argument of
// restartComponent: kParamValuesChanged | kLatencyChanged is 4 | 8 = 12.
enum RestartFlags : int32
{
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
    kNoteExpressionChanged = 1 << 6,
    kIoTitlesChanged = 1 << 7
};

class IComponentHandler : public FUnknown
{
public:
    // One user gesture is beginEdit, any number of performEdit calls, then endEdit, all with the
    // same id. Without the closing call the host can go on treating the parameter as held.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;
};
inline constexpr InterfaceId IComponentHandler_iid = makeInterfaceId(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

class IComponentHandler2 : public FUnknown
{
public:
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(FIDString name) = 0;
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;
};
inline constexpr InterfaceId IComponentHandler2_iid = makeInterfaceId(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);

// --- Component and processor ------------------------------------------------------------------

class IComponent : public IPluginBase
{
public:
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    // The stream written here is also what the host gives to IEditController::setComponentState,
    // so a change of format has to be made in both readers.
    virtual tresult getState(IBStream* state) = 0;
};
inline constexpr InterfaceId IComponent_iid = makeInterfaceId(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

// Derives from FUnknown separately from IComponent, so an object implementing both holds two
// FUnknown bases. Its queryInterface must cast to the requested interface before storing the void
// pointer; otherwise the host calls through the wrong table.
class IAudioProcessor : public FUnknown
{
public:
    virtual tresult setBusArrangements(
        SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    // The answer is a result code, not a boolean: kResultTrue is 0 and kResultFalse is 1, so a
    // plain if on the return value would be inverted.
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;
};
inline constexpr InterfaceId IAudioProcessor_iid = makeInterfaceId(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

class IProcessContextRequirements : public FUnknown
{
public:
    // The returned mask has its own bit numbering; the Valid bits of ProcessContext cannot be used
    // here.
    virtual uint32 getProcessContextRequirements() = 0;
};
inline constexpr InterfaceId IProcessContextRequirements_iid =
    makeInterfaceId(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);

class IAudioPresentationLatency : public FUnknown
{
public:
    virtual tresult setAudioPresentationLatencySamples(BusDirection dir, int32 busIndex, uint32 latencyInSamples) = 0;
};
inline constexpr InterfaceId IAudioPresentationLatency_iid =
    makeInterfaceId(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6);

// --- Edit controller --------------------------------------------------------------------------

struct ParameterInfo
{
    enum : int32
    {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Counts steps, not states: 0 is a continuous parameter, 1 a switch with two states, and 3 a
    // list with four entries.
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

class IEditController : public IPluginBase
{
public:
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    // Takes a position from 0 to getParameterCount() - 1, whereas the methods below take the
    // ParamID found in info.id. The two need not be equal.
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    // The array parameter is really a pointer, so no length reaches the implementation; it must
    // itself stop at 128 units with the terminator.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    // This conversion and the two after it return the value itself, leaving no result code with
    // which to report an unknown id.
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* createView(FIDString name) = 0;
};
inline constexpr InterfaceId IEditController_iid = makeInterfaceId(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

class IEditController2 : public FUnknown
{
public:
    virtual tresult setKnobMode(int32 mode) = 0;
    // With onlyCheck set, the host merely asks whether help exists, and nothing should be opened.
    virtual tresult openHelp(TBool onlyCheck) = 0;
    virtual tresult openAboutBox(TBool onlyCheck) = 0;
};
inline constexpr InterfaceId IEditController2_iid = makeInterfaceId(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);

struct UnitInfo
{
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo
{
    ProgramListID id;
    String128 name;
    int32 programCount;
};

class IUnitInfo : public FUnknown
{
public:
    virtual int32 getUnitCount() = 0;
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult getProgramInfo(
        ProgramListID listId, int32 programIndex, CString attributeId, String128 attributeValue) = 0;
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, String128 name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel, UnitID& unitId) = 0;
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;
};
inline constexpr InterfaceId IUnitInfo_iid = makeInterfaceId(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);

class IMidiMapping : public FUnknown
{
public:
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
        ParamID& id) = 0;
};
inline constexpr InterfaceId IMidiMapping_iid = makeInterfaceId(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);

// Controller numbers beyond the 128 MIDI controllers.
enum ControllerNumbers : int16
{
    kAfterTouch = 128,
    kPitchBend = 129,
    // One past the last number, so a table indexed by controller needs 130 entries, 0 to 129; one
    // of 128 would be overrun by kAfterTouch and kPitchBend.
    kCountCtrlNumber = 130
};

namespace ChannelContext {
// Attribute keys of the channel context.
inline constexpr const char* kChannelNameKey = "channel name";
// Keys are looked up as text in the attribute list, so their spelling, with spaces and lower case,
// has to stay exact.
inline constexpr const char* kChannelNameLengthKey = "channel name length";
inline constexpr const char* kChannelIndexKey = "channel index";
inline constexpr const char* kChannelIndexNamespaceOrderKey = "channel index namespace order";
inline constexpr const char* kChannelColorKey = "channel color";

class IInfoListener : public FUnknown
{
public:
    virtual tresult setChannelContextInfos(IAttributeList* list) = 0;
};
inline constexpr InterfaceId IInfoListener_iid = makeInterfaceId(0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0);
} // namespace ChannelContext

#pragma pack(pop)

// These checks stop the build when a layout drifts, instead of letting the host read wrong fields.
// Here 4 bytes of id, three strings of 256 and 4 of stepCount end at 776, already a multiple of 8,
// so the double follows without padding.
static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(sizeof(BusInfo) == 276);
static_assert(sizeof(ProcessSetup) == 24);
static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(sizeof(UnitInfo) == 268);
static_assert(sizeof(ProgramListInfo) == 264);
static_assert(offsetof(ProcessData, numOutputs) == 16);
// Five int32 fields end at 20, and 4 bytes of padding bring the first pointer to 24. Swapping
// numSamples and numInputs would pass these checks, so field order still needs care.
static_assert(offsetof(ProcessData, inputs) == 24);
static_assert(offsetof(ProcessData, inputParameterChanges) == 40);
static_assert(offsetof(ProcessData, inputEvents) == 56);
static_assert(offsetof(ProcessData, processContext) == 72);
static_assert(sizeof(ProcessData) == 80);
static_assert(offsetof(ProcessContext, projectTimeSamples) == 16);
static_assert(offsetof(ProcessContext, projectTimeMusic) == 40);
static_assert(offsetof(ProcessContext, tempo) == 72);
static_assert(offsetof(ProcessContext, chord) == 88);
static_assert(offsetof(ProcessContext, frameRate) == 96);
// The last field ends at 108; the doubles require 8-byte alignment, which rounds the size up to
// 112.
static_assert(sizeof(ProcessContext) == 112);
static_assert(offsetof(Event, flags) == 16);
static_assert(offsetof(Event, type) == 18);
// The type field ends at 20, but the pointers inside the union align it to 24. Its largest member,
// the text event, takes 24 bytes, giving 48 in total.
static_assert(offsetof(Event, noteOn) == 24);
static_assert(offsetof(NoteOnEvent, velocity) == 8);
static_assert(offsetof(NoteOffEvent, velocity) == 4);
static_assert(offsetof(DataEvent, bytes) == 8);
static_assert(sizeof(Event) == 48);

} // namespace Steinberg::Vst
