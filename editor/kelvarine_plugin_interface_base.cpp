/*
 * Loads the shared pictures, builds the knob styles from them and creates sets of knobs that
 * depend on the channel layout. The class is a mix-in: it reaches the editor window or instance
 * panel it is combined with through a dynamic_cast and picks the matching half of the styles by
 * that object's type. loadKnobSkin has to run before knobs are added, because the add methods take
 * their styles from the list it fills. Opposite knobs are linked later, whenever the channel
 * layout event is raised.
 */
#include "editor/kelvarine_plugin_interface_base.h"

#include "editor/control_factory.h"
#include "editor/generic_plugin_interface.h"
#include "editor/generic_plugin_interface_base.h"
#include "editor/num_channels_delegates.h"
#include "gui/controls/label.h"
#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/user_interface.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

// Used for both directions of a link, so linked values pass through unconverted.
float identity(float x)
{
    return x;
}

// Background, background hover, knob, knob hover of each knob look.
constexpr std::int32_t knobStyleImages[KelvarinePluginInterfaceBase::knobStyleCount][4] = {
    {KelvarinePluginInterfaceBase::knobOuterBackNormal, KelvarinePluginInterfaceBase::knobOuterBackActive,
     KelvarinePluginInterfaceBase::knobOuterOverlayNormal, KelvarinePluginInterfaceBase::knobOuterOverlayActive},
    {KelvarinePluginInterfaceBase::knobInnerBackNormal, KelvarinePluginInterfaceBase::knobInnerBackActive,
     KelvarinePluginInterfaceBase::knobInnerOverlayNormal, KelvarinePluginInterfaceBase::knobInnerOverlayActive},
    {KelvarinePluginInterfaceBase::knobOuterBackNormal, KelvarinePluginInterfaceBase::knobOuterBackActive,
     KelvarinePluginInterfaceBase::knobLargeOverlayNormal, KelvarinePluginInterfaceBase::knobLargeOverlayActive},
    {KelvarinePluginInterfaceBase::knobInstanceOuterBackNormal,
     KelvarinePluginInterfaceBase::knobInstanceOuterBackActive,
     KelvarinePluginInterfaceBase::knobInstanceOuterOverlayNormal,
     KelvarinePluginInterfaceBase::knobInstanceOuterOverlayActive},
    {KelvarinePluginInterfaceBase::knobInstanceInnerBackNormal,
     KelvarinePluginInterfaceBase::knobInstanceInnerBackActive,
     KelvarinePluginInterfaceBase::knobInstanceInnerOverlayNormal,
     KelvarinePluginInterfaceBase::knobInstanceInnerOverlayActive},
    {KelvarinePluginInterfaceBase::knobInstanceOuterBackNormal,
     KelvarinePluginInterfaceBase::knobInstanceOuterBackActive,
     KelvarinePluginInterfaceBase::knobInstanceLargeOverlayNormal,
     KelvarinePluginInterfaceBase::knobInstanceLargeOverlayActive},
};

// Bottom draw offsets of the outer, inner and large knob in an instance panel.
constexpr float panelDrawOffsets[3] = {12.0f, 20.0f, 12.0f};

// Looks the control up by the parameter's index in the bindings. A null parameter or an index
// outside the table gives null, and so does an entry without a control; linkOpposite accepts all
// of these.
gui::ValueControl* boundControl(const ControlChangeManager& manager, const AbstractPluginParameter* parameter)
{
    if (parameter == nullptr)
        return nullptr;
    const int index = parameter->index();
    if (index < 0 || index >= int(manager.bindings.size()))
        return nullptr;
    return manager.bindings[std::size_t(index)].control;
}

// Needs two different controls. If either parameter has no control at the moment, the pair is
// simply left unlinked.
void linkOpposite(gui::ValueControl* a, gui::ValueControl* b)
{
    if (a == nullptr || b == nullptr || a == b)
        return;
    a->linkWith(b);
    // The group is read only after linkWith, and the mode belongs to the group, so it is set once
    // for both controls.
    if (gui::ValueControl::LinkGroup* group = a->linkGroup) {
        group->mode = gui::ValueControl::LinkMode::Opposite;
        group->toLinkDomain = identity;
        group->fromLinkDomain = identity;
    }
}

} // namespace

// The image constants in knobStyleImages and parameterValueDisplayBackground serve as indices into
// the list these names fill, so names and constants must keep the same order. A name too many does
// not compile, but one too few leaves a null entry at the end.
const std::array<const char*, KelvarinePluginInterfaceBase::skinImageCount>
    KelvarinePluginInterfaceBase::skinImageNames = {
        "ButtonInstanceBoostActive",       "ButtonInstanceBoostDown",
        "ButtonInstanceListOutputDot",     "ButtonInstanceListOutputRing",
        "ButtonInstanceListOutputOn",      "KnobOuterBackNormal",
        "KnobOuterBackActive",             "KnobOuterOverlayNormal",
        "KnobOuterOverlayActive",          "KnobInnerBackNormal",
        "KnobInnerBackActive",             "KnobInnerOverlayNormal",
        "KnobInnerOverlayActive",          "KnobInstanceInnerBackNormal",
        "KnobInstanceInnerBackActive",     "KnobInstanceInnerOverlayNormal",
        "KnobInstanceInnerOverlayActive",  "KnobInstanceOuterBackNormal",
        "KnobInstanceOuterBackActive",     "KnobInstanceOuterOverlayNormal",
        "KnobInstanceOuterOverlayActive",  "KnobInstanceLargeOverlayNormal",
        "KnobInstanceLargeOverlayActive",  "KnobLargeOverlayNormal",
        "KnobLargeOverlayActive",          "IconInstanceBoost",
        "IconInstanceBypass",              "IconInstanceBypassOn",
        "IconUndo",                        "IconRedo",
        "IconInstanceMenu",                "InstanceListLabelText",
        "ParameterValueDisplayBackground",
};

KelvarinePluginInterfaceBase::~KelvarinePluginInterfaceBase() = default;

// A cast across to the other base of the complete object; it throws std::bad_cast if there is
// none. While a constructor runs, the cast sees only the class under construction, so the call has
// to wait until the part with GenericPluginInterfaceBase is in place.
GenericPluginInterfaceBase& KelvarinePluginInterfaceBase::editorBase()
{
    return dynamic_cast<GenericPluginInterfaceBase&>(*this);
}

// Gives the index of the outer knob look; inner and large follow at the next two indices. An
// object that is also a GenericPluginInterface gets the editor looks, any other the instance panel
// looks.
std::int32_t KelvarinePluginInterfaceBase::firstStyle()
{
    return dynamic_cast<GenericPluginInterface*>(&editorBase()) != nullptr ? editorOuterKnob : panelOuterKnob;
}

void KelvarinePluginInterfaceBase::loadKnobSkin()
{
    GenericPluginInterfaceBase& base = editorBase();
    gui::UserInterface& ui = *base.userInterface;
    // Comes first, since the read-out and the knob styles below refer to these pictures by index.
    ui.images().loadBitmaps(skinImageNames.data(), skinImageCount);
    if (base.valueDisplay != nullptr)
        applyValueDisplayStyle(*base.valueDisplay, parameterValueDisplayBackground);
    for (const auto& images : knobStyleImages) {
        auto* style = new gui::Knob::Style(ui);
        style->setImages(images[0], images[1], images[2], images[3]);
        if (style->ringOuterRadius.get() != 0.0f)
            style->ringOuterRadius = 0.0f;
        // The list grows in the order of knobStyleImages, which is what firstStyle's indices count
        // on. A second run would append the same looks again.
        knobStyles.push_back(style);
    }
}

void KelvarinePluginInterfaceBase::applyValueDisplayStyle(gui::MultiLabel& label, std::int32_t imageIndex)
{
    label.innerMargin = 10.0f;
    label.paintInset = 7.0f;
    label.leftInset = 3.0f;
    label.rightInset = 3.0f;
    // -1 loads the picture by file name and works without the shared list; any other value is an
    // index into that list, which must be loaded by then.
    if (imageIndex == -1)
        label.backgroundImage.load("ParameterValueDisplayBackground.png");
    else
        label.backgroundImage.setIndex(imageIndex);
    label.setTextColour(gui::Color{0, 0, 0, 210});
    label.frameColour = gui::Color{0, 0, 0, 116};
    label.alignment = gui::alignCentre;
    label.minimumWidth = 48.0f;
    label.alpha = 255;
    // The read-out starts hidden, so styling it again also hides it.
    label.visible = false;
}

// Centres by the style's third image, the knob itself, not its background. The casts cut off the
// fraction: for x = 100 a picture 81 wide starts at 60, and one 80 wide starts at 60.5, cut to 60.
gui::Knob* KelvarinePluginInterfaceBase::addCentredKnob(ControlFactory& factory, std::int32_t x, std::int32_t y,
                                                        gui::Knob::Style* style)
{
    const gui::Bitmap& image = style->images[2].get();
    const float w = image.logicalWidth(), h = image.logicalHeight();
    return factory.addKnob(std::int32_t(float(x) - (w - 1.0f) * 0.5f), std::int32_t(float(y) - (h - 1.0f) * 0.5f),
                           style);
}

KelvarinePluginInterfaceBase::ChannelDependentKnobs
KelvarinePluginInterfaceBase::addChannelDependentKnobs(ControlFactory& factory, std::int32_t x, std::int32_t y,
                                                       AbstractPluginParameter* shared,
                                                       AbstractPluginParameter* stereo, gui::PopupButton* button,
                                                       std::int32_t itemValue, gui::BasicRect<float> itemData)
{
    // Stacks an outer, an inner and a large knob on the same centre and gives each a delegate of
    // its own. The outer one is bound to the stereo parameter here; the other two get the shared
    // parameter, the popup button and the item data through their delegates and differ only in
    // mode, 0 or 1.
    GenericPluginInterfaceBase& base = editorBase();
    const std::int32_t e = firstStyle();
    const bool panel = e != editorOuterKnob;
    ChannelDependentKnobs knobs;
    gui::Knob* created[3] = {};
    for (int k = 0; k < 3; ++k) {
        // at() checks the index, so a call before loadKnobSkin throws instead of reading past the
        // list.
        created[k] = addCentredKnob(factory, x, y, knobStyles.at(std::size_t(e + k)));
        if (panel) {
            // The offsets are copied, changed and written back, so the other three sides keep
            // their values. In a panel the bottom becomes 12 for outer and large and 20 for inner.
            gui::BasicRect<float> offsets = created[k]->drawOffsets.get();
            offsets.bottom = panelDrawOffsets[k];
            created[k]->drawOffsets = offsets;
        }
    }
    knobs.outer = created[0];
    knobs.inner = created[1];
    knobs.large = created[2];

    base.bindControl(stereo, knobs.outer);
    auto* outer = new NumChannelsControlDelegate(knobs.outer, 2, 0);
    auto popupDelegate = [&](gui::Knob* knob, std::int32_t mode) {
        auto* d = new NumChannelsPopupControlDelegate(knob, 2, mode);
        d->parameter = shared;
        d->itemIndex = itemValue;
        d->itemRect = itemData;
        d->popupButton = button;
        return d;
    };
    NumChannelsPopupControlDelegate* inner = popupDelegate(knobs.inner, 0);
    NumChannelsPopupControlDelegate* large = popupDelegate(knobs.large, 1);
    // Registering the delegates is what ties the knobs to the channel layout; a knob left out here
    // would not take part.
    base.addChannelLayoutDelegate(outer);
    base.addChannelLayoutDelegate(inner);
    base.addChannelLayoutDelegate(large);
    return knobs;
}

void KelvarinePluginInterfaceBase::addKnobPair(ControlFactory& factory, std::int32_t x1, std::int32_t y1,
                                               std::int32_t x2, std::int32_t y2, AbstractPluginParameter* shared1,
                                               AbstractPluginParameter* stereo1, AbstractPluginParameter* shared2,
                                               AbstractPluginParameter* stereo2, gui::PopupButton* button,
                                               std::int32_t itemValue1, gui::BasicRect<float> itemData1,
                                               std::int32_t itemValue2, gui::BasicRect<float> itemData2)
{
    // The returned knobs are not needed, because the handler below finds the controls through the
    // bindings.
    addChannelDependentKnobs(factory, x1, y1, shared1, stereo1, button, itemValue1, itemData1);
    addChannelDependentKnobs(factory, x2, y2, shared2, stereo2, button, itemValue2, itemData2);
    GenericPluginInterfaceBase* base = &editorBase();
    // Nothing is linked until the event is raised. The controls are looked up afresh each time, as
    // the bindings may differ after a layout change. The pointers are captured by value, since the
    // handler outlives this call, and the four parameters must live as long as the handler can
    // run.
    base->channelLayoutChangedEvent.addHandler([base, shared1, stereo1, shared2, stereo2] {
        linkOpposite(boundControl(*base, shared1), boundControl(*base, shared2));
        linkOpposite(boundControl(*base, stereo1), boundControl(*base, stereo2));
    });
}
