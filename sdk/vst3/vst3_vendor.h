#pragma once
// Our declarations of the vendor extensions of VST 3 that the edit controller
// answers or calls, from their publishers' ids and method order.
#include "sdk/vst3/vst3_vst.h"

namespace Presonus {

using namespace Steinberg;

#pragma pack(push, 8)

// The host reads the current gain reduction for its own meters.
class IGainReductionInfo : public FUnknown
{
public:
    virtual double getGainReductionValueInDb() = 0;
};
inline constexpr InterfaceId IGainReductionInfo_iid = makeInterfaceId(0x8E3C292C, 0x95924F9D, 0xB2590B1E, 0x100E4198);

// Asked of the component handler: the host's track information.
class IContextInfoProvider : public FUnknown
{
public:
    virtual tresult getContextInfoValue(int32& value, FIDString id) = 0;
    virtual tresult getContextInfoString(Vst::TChar* string, int32 maxCharCount, FIDString id) = 0;
};
inline constexpr InterfaceId IContextInfoProvider_iid = makeInterfaceId(0x483E61EA, 0x17994494, 0x8199A35A, 0xEBB35E3C);

// Implemented by the controller: the track information changed.
class IContextInfoHandler : public FUnknown
{
public:
    virtual void notifyContextInfoChange() = 0;
};
inline constexpr InterfaceId IContextInfoHandler_iid = makeInterfaceId(0xC3B17BC0, 0x2C174494, 0x80293402, 0xFBC4BBF8);

#pragma pack(pop)

} // namespace Presonus
