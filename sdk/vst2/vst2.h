/*
 * Declares the C interface between a VST 2.4 plug-in and its host. The host calls the plug-in's
 * entry point with an audioMasterCallback and gets back an AEffect, whose function pointers it
 * then uses. Most control traffic goes through the dispatcher, where the opcode decides what
 * index, value, ptr and opt mean; the callback works the same way in the other direction. Audio
 * and parameter values have their own direct pointers. Events, time, pins and speaker layouts
 * travel as records behind ptr or as a returned address, so both sides must agree on them byte for
 * byte.
 */
#pragma once
// Our declarations of the published VST 2.4 binary interface: the AEffect
// record, the opcodes both sides send, events, time information, pins and
// speaker arrangements. Hosts read these records directly, so field order and
// sizes follow the published layout exactly (pinned at the end for x86-64).
#include <cstddef>
#include <cstdint>

extern "C" {

using VstInt32 = std::int32_t;
using VstIntPtr = std::intptr_t;

struct AEffect;

using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
    void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
    void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs, VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);

// "VstP", big-endian.
inline constexpr VstInt32 kEffectMagic = 0x56737450;

// Created by the plug-in and read directly by the host, which passes it back as the first argument
// of each call. It must stay valid until effClose has been handled.
struct AEffect
{
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // deprecated accumulating entry
    // Parameter values are normalised to 0..1 in both directions.
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    // Latency in samples. The host reads the field by itself, so a later change has to be
    // announced with audioMasterIOChanged.
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    // Free for the plug-in, typically a pointer to its own instance; user is the second such slot.
    void* object;
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// Promises to the host: each bit says that the matching entry or opcode group works, so set it
// only once the pointer or handler is in place.
enum VstAEffectFlags : VstInt32
{
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    // Saves state as an opaque block through effGetChunk and effSetChunk rather than one parameter
    // at a time.
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12
};

// The numbers are the contract, so each is written out and gaps such as 9 stay open. The order of
// the lines has no effect.
enum AEffectOpcodes : VstInt32
{
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    // The rate arrives in opt, while effSetBlockSize uses value.
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    // value 1 switches processing on and 0 switches it off.
    effMainsChanged = 12,
    // ptr is an ERect**: the plug-in stores the address of its own rectangle, which must remain
    // valid after the call.
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    // Stores the block's address through ptr and returns its size in bytes. The plug-in owns the
    // memory and keeps it alive after returning. index is 0 for the whole bank and 1 for the
    // current program.
    effGetChunk = 23,
    effSetChunk = 24,
    // Delivers a VstEvents for the next process call, ahead of that call.
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    // ptr is a feature name; the answer is 1 for yes, -1 for no and 0 for unknown.
    effCanDo = 51,
    // 0 leaves the tail to the host's default and 1 means no tail, so a real length is a larger
    // number of samples.
    effGetTailSize = 52,
    effGetVstVersion = 58,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effStartProcess = 71,
    effStopProcess = 72,
    // value 0 selects 32-bit and 1 selects 64-bit samples, and with that which of the two
    // replacing functions runs.
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
    effEditKeyDown = 59,
    effEditKeyUp = 60
};

enum AudioMasterOpcodes : VstInt32
{
    // index names the parameter and opt its new value. Bracket a gesture with audioMasterBeginEdit
    // and audioMasterEndEdit so the host records it as one move.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    // value holds the VstTimeInfoFlags wanted. The result is a VstTimeInfo address cast to an
    // integer, or 0 when the host has none.
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    // Width goes in index and height in value.
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44
};

inline constexpr VstInt32 kVstVersion = 2400;
// Length limits for text written through ptr. The dispatcher passes no buffer size, so the writer
// has to keep to them itself.
inline constexpr int kVstMaxProgNameLen = 24;
inline constexpr int kVstMaxEffectNameLen = 32;
inline constexpr int kVstMaxVendorStrLen = 64;
inline constexpr int kVstMaxProductStrLen = 64;

enum VstPlugCategory : VstInt32
{
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5,
    kPlugCategRoomFx = 6
};

// --- Events ---------------------------------------------------------------------------------

enum VstEventTypes : VstInt32
{
    kVstMidiType = 1,
    kVstSysExType = 6
};

// Common head of all event kinds. Check type before casting to the real record; deltaFrames is the
// offset in samples from the start of the block.
struct VstEvent
{
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};

// Variable length, so allocate by count: five events need 16 + 5 * 8 = 56 bytes, more than sizeof
// gives.
struct VstEvents
{
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[2]; // numEvents entries in fact
};

// Shares its first four fields and its size of 32 bytes with VstEvent, so a pointer to it can be
// stored in VstEvents::events after a cast.
struct VstMidiEvent
{
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// --- Time ---------------------------------------------------------------------------------------

enum VstTimeInfoFlags : VstInt32
{
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13
};

// Read a field only when its valid bit is set in flags; samplePos and sampleRate have no such bit.
// Flags of 0x402 mean playing (2) with a usable tempo (1024), but no bar or song position.
struct VstTimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};

// --- Pins and speakers -----------------------------------------------------------------------------

enum VstPinPropertiesFlags : VstInt32
{
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    // Makes arrangementType count; without this bit the host goes by the stereo flag.
    kVstPinUseSpeaker = 1 << 2
};

struct VstPinProperties
{
    char label[64];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[8];
    char future[48];
};

enum VstSpeakerArrangementType : VstInt32
{
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    kSpeakerArrMono = 0,
    kSpeakerArrStereo = 1
};

enum VstSpeakerType : VstInt32
{
    kSpeakerM = 0,
    kSpeakerL = 1,
    kSpeakerR = 2,
    kSpeakerC = 3
};

struct VstSpeakerProperties
{
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[64];
    VstInt32 type;
    char future[28];
};

// Eight channels fit in the declared array. Ten would need 8 + 10 * 112 = 1128 bytes, against a
// sizeof of 904.
struct VstSpeakerArrangement
{
    VstInt32 type;
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8]; // numChannels entries in fact
};

// A key the host passes to the editor (effEditKeyDown: index the character,
// value the virtual key, opt the modifiers).
struct VstKeyCode
{
    VstInt32 character;
    unsigned char virt;
    unsigned char modifier;
};

enum VstModifierKey : unsigned char
{
    MODIFIER_SHIFT = 1 << 0,
    MODIFIER_ALTERNATE = 1 << 1,
    MODIFIER_COMMAND = 1 << 2,
    MODIFIER_CONTROL = 1 << 3
};

// Pixel edges in the order top, left, bottom, right: 0, 0, 400, 600 is 600 wide and 400 high. The
// 16-bit fields end at 32767.
struct ERect
{
    std::int16_t top;
    std::int16_t left;
    std::int16_t bottom;
    std::int16_t right;
};

using VSTPluginMainProc = AEffect* (*)(audioMasterCallback host);

} // extern "C"

// Checked on all targets with no platform condition; the numbers assume 8-byte pointers, so a
// 32-bit build stops here.
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, flags) == 56);
// Four bytes of padding after flags align resvd1 to 64, and the two reserved slots end at 80.
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, future) == 136);
static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
// Six 32-bit fields take 24 bytes; the four MIDI bytes and four single chars fill the record to
// 32.
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(sizeof(VstSpeakerProperties) == 112);
static_assert(offsetof(VstSpeakerArrangement, speakers) == 8);
static_assert(sizeof(ERect) == 8);
// 4 + 1 + 1 = 6 bytes, padded to 8 by the alignment of character.
static_assert(sizeof(VstKeyCode) == 8);
