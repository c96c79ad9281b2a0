#pragma once
// Our declarations of the base part of the published VST 3 binary interface
// (version 3.7.9), Linux form: result codes without COM values, interface ids
// as 16 bytes in plain order, the default calling convention and 8-byte
// packing. Hosts call through these virtual tables and read these structures,
// so slot order, field order and sizes follow the published interface exactly
// (sizes are pinned at the end for x86-64). Only what the adapters use.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Steinberg {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using tresult = int32;
using TBool = uint8;
using TSize = int64;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using String128 = TChar[128];
using FIDString = const char8*;
using CString = const char8*;
using TUID = char[16];

// Result codes of the non-COM platforms.
enum : tresult
{
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = kResultOk,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6
};

// An interface id from its four published 32-bit words: each word's bytes
// most significant first.
struct InterfaceId
{
    unsigned char bytes[16];
};

constexpr InterfaceId makeInterfaceId(uint32 l1, uint32 l2, uint32 l3, uint32 l4)
{
    InterfaceId id{};
    const uint32 words[4] = {l1, l2, l3, l4};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            id.bytes[w * 4 + b] = static_cast<unsigned char>(words[w] >> (24 - 8 * b));
    return id;
}

inline bool sameId(const void* tuid, const InterfaceId& id)
{
    return tuid != nullptr && std::memcmp(tuid, id.bytes, 16) == 0;
}

inline void copyId(TUID target, const InterfaceId& id)
{
    std::memcpy(target, id.bytes, 16);
}

class IPlugView;

#pragma pack(push, 8)

class FUnknown
{
public:
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
};
inline constexpr InterfaceId FUnknown_iid = makeInterfaceId(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

class IPluginBase : public FUnknown
{
public:
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
};
inline constexpr InterfaceId IPluginBase_iid = makeInterfaceId(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

// Seek modes of IBStream::seek.
enum : int32
{
    kIBSeekSet = 0,
    kIBSeekCur = 1,
    kIBSeekEnd = 2
};

class IBStream : public FUnknown
{
public:
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;
};
inline constexpr InterfaceId IBStream_iid = makeInterfaceId(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

class IDependent : public FUnknown
{
public:
    virtual void update(FUnknown* changedUnknown, int32 message) = 0;
};
inline constexpr InterfaceId IDependent_iid = makeInterfaceId(0xF52B7AAE, 0xDE72416D, 0x8AF18ACE, 0x9DD7BD5E);

// --- Factory ------------------------------------------------------------------------------

struct PFactoryInfo
{
    enum : int32
    {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4
    };
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};

struct PClassInfo
{
    enum : int32
    {
        kManyInstances = 0x7FFFFFFF
    };
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};

struct PClassInfo2
{
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

struct PClassInfoW
{
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

class IPluginFactory : public FUnknown
{
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};
inline constexpr InterfaceId IPluginFactory_iid = makeInterfaceId(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);

class IPluginFactory2 : public IPluginFactory
{
public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
};
inline constexpr InterfaceId IPluginFactory2_iid = makeInterfaceId(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

class IPluginFactory3 : public IPluginFactory2
{
public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;
};
inline constexpr InterfaceId IPluginFactory3_iid = makeInterfaceId(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

// Tells hosts which older plug-ins a class replaces, as JSON written to a stream.
class IPluginCompatibility : public FUnknown
{
public:
    virtual tresult getCompatibilityJSON(IBStream* stream) = 0;
};
inline constexpr InterfaceId IPluginCompatibility_iid =
    makeInterfaceId(0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

#pragma pack(pop)

static_assert(sizeof(PFactoryInfo) == 452);
static_assert(sizeof(PClassInfo) == 116);
static_assert(sizeof(PClassInfo2) == 440);
static_assert(sizeof(PClassInfoW) == 696);

} // namespace Steinberg

// The module's exported entry points on Linux.
extern "C" {
using GetFactoryProc = Steinberg::IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void* sharedLibraryHandle);
using ModuleExitProc = bool (*)();
}

namespace Steinberg {
// An interface id in the form queryInterface and createInstance take.
inline const char* iidOf(const InterfaceId& id)
{
    return reinterpret_cast<const char*>(id.bytes);
}
} // namespace Steinberg
