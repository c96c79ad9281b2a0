#pragma once
// Our declarations of the editor part of the published VST 3 binary
// interface (version 3.7.9), Linux form: the plug-in view and the host's
// frame, the parameter finder, content scaling, the host's context menu and
// the host's main-thread run loop. Slot order, field order and sizes follow
// the published interface. Only what the editor view uses.
#include "sdk/vst3/vst3_vst.h"

namespace Steinberg {

#pragma pack(push, 8)

struct ViewRect
{
    int32 left = 0;
    int32 top = 0;
    int32 right = 0;
    int32 bottom = 0;
    int32 getWidth() const { return right - left; }
    int32 getHeight() const { return bottom - top; }
};

// Platform type names a host passes to attached.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

class IPlugFrame;

class IPlugView : public FUnknown
{
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};
inline constexpr InterfaceId IPlugView_iid = makeInterfaceId(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

class IPlugFrame : public FUnknown
{
public:
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
};
inline constexpr InterfaceId IPlugFrame_iid = makeInterfaceId(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

// The host tells the view the scale of its pixels.
class IPlugViewContentScaleSupport : public FUnknown
{
public:
    virtual tresult setContentScaleFactor(float factor) = 0;
};
inline constexpr InterfaceId IPlugViewContentScaleSupport_iid =
    makeInterfaceId(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);

// Modifier bits of onKeyDown.
enum KeyModifier : int16
{
    kShiftKey = 1 << 0,
    kAlternateKey = 1 << 1,
    kCommandKey = 1 << 2,
    kControlKey = 1 << 3
};

// The virtual key codes the view maps.
enum VirtualKeyCode : int16
{
    KEY_RETURN = 4,
    KEY_ESCAPE = 6,
    KEY_SPACE = 7,
    KEY_END = 9,
    KEY_HOME = 10,
    KEY_LEFT = 11,
    KEY_UP = 12,
    KEY_RIGHT = 13,
    KEY_DOWN = 14,
    KEY_DELETE = 22,
    KEY_NUMPAD0 = 24,
    KEY_NUMPAD9 = 33,
    KEY_DECIMAL = 38
};

namespace Linux {

using FileDescriptor = int;
using TimerInterval = uint64;

class IEventHandler : public FUnknown
{
public:
    virtual void onFDIsSet(FileDescriptor fd) = 0;
};
inline constexpr InterfaceId IEventHandler_iid = makeInterfaceId(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

class ITimerHandler : public FUnknown
{
public:
    virtual void onTimer() = 0;
};
inline constexpr InterfaceId ITimerHandler_iid = makeInterfaceId(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

// The host's main-thread loop, asked of the IPlugFrame.
class IRunLoop : public FUnknown
{
public:
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};
inline constexpr InterfaceId IRunLoop_iid = makeInterfaceId(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

} // namespace Linux

namespace Vst {

// The host asks which parameter is under the mouse.
class IParameterFinder : public FUnknown
{
public:
    virtual tresult findParameter(int32 xPos, int32 yPos, ParamID& resultTag) = 0;
};
inline constexpr InterfaceId IParameterFinder_iid = makeInterfaceId(0x0F618302, 0x215D4587, 0xA512073C, 0x77B9D383);

class IContextMenuTarget : public FUnknown
{
public:
    virtual tresult executeMenuItem(int32 tag) = 0;
};

struct IContextMenuItem
{
    String128 name;
    int32 tag;
    int32 flags;
};

class IContextMenu : public FUnknown
{
public:
    virtual int32 getItemCount() = 0;
    virtual tresult getItem(int32 index, IContextMenuItem& item, IContextMenuTarget** target) = 0;
    virtual tresult addItem(const IContextMenuItem& item, IContextMenuTarget* target) = 0;
    virtual tresult removeItem(const IContextMenuItem& item, IContextMenuTarget* target) = 0;
    virtual tresult popup(int32 x, int32 y) = 0;
};
inline constexpr InterfaceId IContextMenu_iid = makeInterfaceId(0x2E93C863, 0x0C9C4588, 0x97DBECF5, 0xAD17817D);

// Asked of the component handler: the host's context menu for a parameter.
class IComponentHandler3 : public FUnknown
{
public:
    virtual IContextMenu* createContextMenu(IPlugView* plugView, const ParamID* paramID) = 0;
};
inline constexpr InterfaceId IComponentHandler3_iid = makeInterfaceId(0x69F11617, 0xD26B400D, 0xA4B6B964, 0x7B6EBBAB);

} // namespace Vst

#pragma pack(pop)

static_assert(sizeof(ViewRect) == 16);
static_assert(sizeof(Vst::IContextMenuItem) == 264);

} // namespace Steinberg

namespace Presonus {

// The PreSonus view-scaling interface: the same id and slot as the standard
// content-scale interface, which it preceded.
using IPlugInViewScaling = Steinberg::IPlugViewContentScaleSupport;
inline constexpr Steinberg::InterfaceId IPlugInViewScaling_iid = Steinberg::IPlugViewContentScaleSupport_iid;

} // namespace Presonus
