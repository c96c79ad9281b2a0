#pragma once
// Our own stand-in for the parts of the AAX plug-in interface that this system
// uses. No AAX host exists on Linux: the AAX library is built against these
// declarations and driven by hosts of our own. Every value of the interface
// lives in this file; those marked "own choice" are values the system does not
// depend on and that we picked.
#include <cstddef>
#include <cstdint>

using AAX_Result = std::int32_t;
using AAX_CBoolean = std::uint8_t;
using AAX_CTypeID = std::uint32_t;         // four-character code, first character in the top byte
using AAX_CPropertyValue = std::int32_t;
using AAX_CParamID = const char*;
using AAX_CFieldIndex = std::int32_t;
using AAX_CMidiChannelMask = std::uint16_t;

// A four-character code with the first character in the top byte.
constexpr AAX_CTypeID AAX_MakeTypeID(char a, char b, char c, char d)
{
    return (AAX_CTypeID(std::uint8_t(a)) << 24) | (AAX_CTypeID(std::uint8_t(b)) << 16)
        | (AAX_CTypeID(std::uint8_t(c)) << 8) | AAX_CTypeID(std::uint8_t(d));
}

// --- Result codes -------------------------------------------------------------------------------

enum AAX_EError : AAX_Result
{
    AAX_SUCCESS = 0,
    AAX_ERROR_INVALID_PARAMETER_ID = -20001,
    AAX_ERROR_NULL_OBJECT = -20004,
    AAX_ERROR_INVALID_CHUNK_INDEX = -20006,
    AAX_ERROR_INVALID_CHUNK_ID = -20007,
    AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008,
    AAX_ERROR_UNIMPLEMENTED = -20009,
    AAX_ERROR_MALFORMED_CHUNK = -20026,
    AAX_ERROR_INVALID_INTERNAL_DATA = -20045,
    // Own choice: an argument out of range (a null pointer, a count below 0).
    AAX_ERROR_INVALID_ARGUMENT = -20090,
};

// --- Stem formats -------------------------------------------------------------------------------

// A stem format: (format index << 16) | channel count.
constexpr std::uint32_t AAX_STEM_FORMAT(std::int32_t index, std::int32_t channels)
{
    return (std::uint32_t(index) << 16) | (std::uint32_t(channels) & 0xFFFFu);
}
constexpr std::int32_t AAX_STEM_FORMAT_CHANNEL_COUNT(std::uint32_t stem)
{
    return std::int32_t(stem & 0xFFFFu);
}
constexpr std::int32_t AAX_STEM_FORMAT_INDEX(std::uint32_t stem)
{
    return std::int32_t(std::int16_t(std::uint16_t(stem >> 16)));
}

enum AAX_EStemFormat : std::uint32_t
{
    AAX_eStemFormat_Mono = AAX_STEM_FORMAT(0, 1),
    AAX_eStemFormat_Stereo = AAX_STEM_FORMAT(1, 2),
    AAX_eStemFormat_None = AAX_STEM_FORMAT(-100, 0),
};

// --- Properties ---------------------------------------------------------------------------------

enum AAX_EProperty : std::int32_t
{
    AAX_eProperty_ManufacturerID = 11,
    AAX_eProperty_ProductID = 12,
    AAX_eProperty_PlugInID_Native = 13,
    AAX_eProperty_PlugInID_AudioSuite = 14,
    AAX_eProperty_InputStemFormat = 51,
    AAX_eProperty_OutputStemFormat = 52,
    // Properties 58, 60 and 301 belong to the real interface; the stand-in
    // only carries them to the host.
    AAX_eProperty_Reserved58 = 58,
    AAX_eProperty_Reserved60 = 60,
    AAX_eProperty_HostProcessor = 103, // an AudioSuite host-processor factory is registered
    AAX_eProperty_Meter_Type = 200,
    AAX_eProperty_Meter_Reserved201 = 201,
    AAX_eProperty_Meter_Reserved202 = 202,
    AAX_eProperty_Reserved301 = 301,
};

// --- Procedures and resources -------------------------------------------------------------------

enum AAX_EProcPtrID : std::int32_t
{
    AAX_eProcPtrID_Create_EffectParameters = 0,
    AAX_eProcPtrID_Create_EffectGUI = 1,
    AAX_eProcPtrID_Create_HostProcessor = 3,
};

enum AAX_EResourceType : std::int32_t
{
    AAX_eResourceType_PageTable = 1,
};

// --- Effect categories (bits) -------------------------------------------------------------------

enum AAX_EPlugInCategory : std::uint32_t
{
    AAX_ePlugInCategory_None = 0,
    AAX_ePlugInCategory_EQ = 0x1,
    AAX_ePlugInCategory_Dynamics = 0x2,
    AAX_ePlugInCategory_Reverb = 0x8,
    AAX_ePlugInCategory_Delay = 0x10,
    AAX_ePlugInCategory_Distortion = 0x40,
    AAX_ePlugInCategory_Instrument = 0x800,
    AAX_ePlugInCategory_Filter = 0x2000,
};

// --- Meters -------------------------------------------------------------------------------------

enum AAX_EMeterType : std::int32_t
{
    AAX_eMeterType_Input = 0,
    AAX_eMeterType_Output = 1,
    AAX_eMeterType_GainReduction = 2,
};

// --- Algorithm context fields -------------------------------------------------------------------

// What a context field holds; each field is one pointer wide.
enum AAX_EFieldKind : std::int32_t
{
    AAX_eFieldKind_AudioIn = 0,         // array of input channel pointers
    AAX_eFieldKind_AudioOut = 1,        // array of output channel pointers
    AAX_eFieldKind_BufferLength = 2,    // pointer to the int32 frame count
    AAX_eFieldKind_SampleRate = 3,      // pointer to the float32 rate
    AAX_eFieldKind_MIDINode = 4,        // AAX_IMIDINode*
    AAX_eFieldKind_DataInPort = 5,      // pointer to the latest packet posted to the port
    AAX_eFieldKind_Meters = 6,          // array of float32 tap pointers
    AAX_eFieldKind_PrivateData = 7,     // pointer to a block the host keeps per instance
    AAX_eFieldKind_SideChainIn = 8,     // pointer to the int32 side-chain channel index
};
// Own choice: every field kind above is a distinct value, in declaration order.

enum AAX_EDataInPortType : std::int32_t
{
    AAX_eDataInPortType_Packet = 1, // the host hands the latest packet's bytes
};

enum AAX_EMIDINodeType : std::int32_t
{
    AAX_eMIDINodeType_LocalInput = 0,
    AAX_eMIDINodeType_Transport = 3,
};

enum AAX_EPrivateDataOptions : std::int32_t
{
    AAX_ePrivateDataOptions_DefaultOptions = 0,
};

// All 16 MIDI channels.
inline constexpr AAX_CMidiChannelMask AAX_MIDI_ALL_CHANNELS = 0xFFFF;

// --- MIDI ---------------------------------------------------------------------------------------

// One MIDI message as the host delivers it.
struct AAX_CMidiPacket
{
    std::uint32_t mTimestamp = 0; // sample offset within the block
    std::uint32_t mLength = 0;    // bytes used in mData, 1 to 4
    std::uint8_t mData[4] = {};
    AAX_CBoolean mIsImmediate = 0;
};

// The packets that arrived for one node during a block.
struct AAX_CMidiStream
{
    std::uint32_t mBufferSize = 0; // number of packets
    AAX_CMidiPacket* mBuffer = nullptr;
};

// --- Parameter updates and notifications -------------------------------------------------------

// Who changed a parameter value.
enum AAX_EUpdateSource : std::int32_t
{
    AAX_eUpdateSource_Unspecified = 0,
    AAX_eUpdateSource_Parameter = 1,
    AAX_eUpdateSource_Chunk = 2,
    AAX_eUpdateSource_Delay = 3,
};
// Own choice: the four values above.

enum AAX_EParameterType : std::int32_t
{
    AAX_eParameterType_Discrete = 0,
    AAX_eParameterType_Continuous = 1,
};

// Selectors of AAX_IEffectParameters::GetParameterValueInfo.
enum AAX_EParameterValueInfoSelector : std::int32_t
{
    AAX_ePageTable_EQ_Band_Type = 0,
    AAX_ePageTable_EQ_InCircuitPolarity = 1,
};

// Host notifications the system asks for. The name and path notifications
// hand an AAX_IString object (size sizeof(AAX_IString)), the position ones an int32.
inline constexpr AAX_CTypeID AAX_eNotificationEvent_TrackNameChanged = AAX_MakeTypeID('A', 'X', 't', 'n');
inline constexpr AAX_CTypeID AAX_eNotificationEvent_TrackPositionChanged = AAX_MakeTypeID('A', 'X', 't', 'p');
inline constexpr AAX_CTypeID AAX_eNotificationEvent_InsertPositionChanged = AAX_MakeTypeID('A', 'X', 'i', 'p');
inline constexpr AAX_CTypeID AAX_eNotificationEvent_SessionPathChanged = AAX_MakeTypeID('A', 'X', 's', 'p');

// Curve kinds of AAX_IEffectParameters::GetCurveData.
inline constexpr AAX_CTypeID AAX_eCurveType_Dynamics = AAX_MakeTypeID('A', 'X', 'd', 'y');
inline constexpr AAX_CTypeID AAX_eCurveType_EQ = AAX_MakeTypeID('A', 'X', 'e', 'q');

// Modifier keys as the host reports them (bits).
enum AAX_EModifiers : std::uint32_t
{
    AAX_eModifiers_None = 0,
    AAX_eModifiers_Shift = 1,
    AAX_eModifiers_Control = 2,
    AAX_eModifiers_Option = 4,
    AAX_eModifiers_Command = 8,
};

// The master bypass parameter's ID.
inline constexpr const char* AAX_MASTER_BYPASS_ID = "MasterBypassID";

// --- Chunks -------------------------------------------------------------------------------------

// A chunk as the host hands it over: the host allocates room for fSize data bytes.
struct AAX_SPlugInChunk
{
    std::int32_t fSize = 0;    // data bytes
    std::int32_t fVersion = 0;
    AAX_CTypeID fManufacturerID = 0;
    AAX_CTypeID fProductID = 0;
    AAX_CTypeID fPlugInID = 0;
    AAX_CTypeID fChunkID = 0;
    char fName[32] = {};
    char fData[1] = {}; // fSize bytes
};

// Own choice: the offset of the data bytes, used by hosts to size their buffers.
inline constexpr std::size_t AAX_PLUGIN_CHUNK_HEADER_SIZE = offsetof(AAX_SPlugInChunk, fData);

// --- View sizes and points ----------------------------------------------------------------------

struct AAX_Point
{
    float vert = 0;
    float horz = 0;
};
