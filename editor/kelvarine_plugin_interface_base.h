#pragma once
// The maker's knob skin, shared by the product's editor window and its
// instance panels: the shared skin images of the window, the look of the
// value read-out, six knob looks, and the channel-dependent knob (two
// concentric knobs in stereo, one large knob for every other channel count),
// optionally linked in pairs that move by opposite amounts. An object with
// this mixin is always also a GenericPluginInterfaceBase. UI thread only.
#include <array>
#include <cstdint>
#include <vector>

#include "gui/controls/knob.h"
#include "gui/core/geometry.h"

class AbstractPluginParameter;
class GenericPluginInterfaceBase;
struct ControlFactory;

namespace gui {
class MultiLabel;
class PopupButton;
} // namespace gui

class KelvarinePluginInterfaceBase
{
public:
    // Indices of the shared skin images in the window's image list.
    enum SkinImage : std::int32_t {
        buttonInstanceBoostActive = 0,
        buttonInstanceBoostDown,
        buttonInstanceListOutputDot,
        buttonInstanceListOutputRing,
        buttonInstanceListOutputOn,
        knobOuterBackNormal,
        knobOuterBackActive,
        knobOuterOverlayNormal,
        knobOuterOverlayActive,
        knobInnerBackNormal,
        knobInnerBackActive,
        knobInnerOverlayNormal,
        knobInnerOverlayActive,
        knobInstanceInnerBackNormal,
        knobInstanceInnerBackActive,
        knobInstanceInnerOverlayNormal,
        knobInstanceInnerOverlayActive,
        knobInstanceOuterBackNormal,
        knobInstanceOuterBackActive,
        knobInstanceOuterOverlayNormal,
        knobInstanceOuterOverlayActive,
        knobInstanceLargeOverlayNormal,
        knobInstanceLargeOverlayActive,
        knobLargeOverlayNormal,
        knobLargeOverlayActive,
        iconInstanceBoost,
        iconInstanceBypass,
        iconInstanceBypassOn,
        iconUndo,
        iconRedo,
        iconInstanceMenu,
        instanceListLabelText,
        parameterValueDisplayBackground,
        skinImageCount
    };
    // The resource names of the skin images, without ".png", in index order.
    static const std::array<const char*, skinImageCount> skinImageNames;

    // Order of knobStyles: the editor's outer, inner and large knob, then
    // the instance panel's.
    enum KnobStyle : std::int32_t {
        editorOuterKnob = 0,
        editorInnerKnob,
        editorLargeKnob,
        panelOuterKnob,
        panelInnerKnob,
        panelLargeKnob,
        knobStyleCount
    };

    // The three knobs of one channel-dependent set.
    struct ChannelDependentKnobs
    {
        gui::Knob* outer = nullptr;
        gui::Knob* inner = nullptr;
        gui::Knob* large = nullptr;
    };

    KelvarinePluginInterfaceBase() = default;
    virtual ~KelvarinePluginInterfaceBase();
    KelvarinePluginInterfaceBase(const KelvarinePluginInterfaceBase&) = delete;
    KelvarinePluginInterfaceBase& operator=(const KelvarinePluginInterfaceBase&) = delete;

    // Once, before any knob is made: the skin images, the read-out's look and
    // the six knob looks.
    void loadKnobSkin();
    // Three knobs centred on (x, y): in stereo the outer one shows the stereo
    // parameter and the inner one the shared parameter; otherwise the large
    // one shows the shared parameter. The popup item (value, rectangle) of
    // the button follows whichever knob holds the shared parameter.
    ChannelDependentKnobs addChannelDependentKnobs(ControlFactory& factory, std::int32_t x, std::int32_t y,
                                                   AbstractPluginParameter* shared, AbstractPluginParameter* stereo,
                                                   gui::PopupButton* button, std::int32_t itemValue,
                                                   gui::BasicRect<float> itemData);
    // Two sets, whose shared knobs and whose stereo knobs are linked to move
    // by opposite amounts; the links follow every change of channel layout.
    void addKnobPair(ControlFactory& factory, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                     AbstractPluginParameter* shared1, AbstractPluginParameter* stereo1,
                     AbstractPluginParameter* shared2, AbstractPluginParameter* stereo2, gui::PopupButton* button,
                     std::int32_t itemValue1, gui::BasicRect<float> itemData1, std::int32_t itemValue2,
                     gui::BasicRect<float> itemData2);

    // The maker's value read-out look: the background "ParameterValueDisplay-
    // Background.png" for index -1, else that image of the window's shared
    // image list (referenced, not owned).
    static void applyValueDisplayStyle(gui::MultiLabel& label, std::int32_t imageIndex);

    std::vector<gui::Knob::Style*> knobStyles; // owned by the user interface

private:
    GenericPluginInterfaceBase& editorBase();
    // 0 for the editor window, 3 for an instance panel.
    std::int32_t firstStyle();
    gui::Knob* addCentredKnob(ControlFactory& factory, std::int32_t x, std::int32_t y, gui::Knob::Style* style);
};
