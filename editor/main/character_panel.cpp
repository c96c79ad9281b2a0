/*
 * Builds the popup's controls, binds three of them to plugin parameters and updates their look
 * when those parameters change. The constructor makes the children and reads the threshold
 * binding, so that control must be bound beforehand if the drive is to be linked with it. layout()
 * picks pictures from the index fields, which start at -1 and then give the empty image.
 * animateOpen() reads the parameters afresh on each call and uses its index just to decide what to
 * update and whether to fade. The resulting state is spread over the panel's children and the
 * separately attached characterButton.
 */
#include "editor/main/character_panel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "editor/control_factory.h"
#include "editor/generic_plugin_interface_base.h"
#include "editor/main/character_button.h"
#include "editor/main/character_style_selector.h"
#include "gui/controls/button.h"
#include "gui/controls/float_value_button.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"
#include "plugin/parameters/quellix_value_types.h"

namespace {

using Params = QuellixParameters;

constexpr float driveButtonWidth = 90.0f;
constexpr float selectorWidth = 158.0f;
constexpr float selectorHeight = 22.0f;
// The drive bar never shrinks below this, so the lowest drive still shows.
constexpr int driveBarMinimum = 4;
// Doubles as the mark of a settled Off look: animateOpen() compares the label's alpha with it.
constexpr int dimmedAlpha = 127;
// Where the drive controls start from when the panel comes out of Off.
constexpr int wakeAlpha = 204;
constexpr int offContentAlpha = 128;

// An entry of the window's image list, or the window's empty image.
gui::Bitmap& listImage(gui::UserInterface& ui, std::int32_t index)
{
    // The sign is tested before the cast, since -1 as size_t would be a huge index.
    const std::vector<gui::Bitmap*>& list = ui.images().images;
    if (index >= 0 && std::size_t(index) < list.size() && list[std::size_t(index)] != nullptr)
        return *list[std::size_t(index)];
    return ui.emptyImage();
}

float parameterValue(GenericPlugin* plugin, std::int32_t index, float fallback)
{
    AbstractPluginParameter* p = plugin != nullptr ? plugin->parameter(index) : nullptr;
    return p != nullptr ? p->value() : fallback;
}

// Sets an int property at once, or animates it linearly over the fade; a
// running animation of it is replaced either way.
void settleTo(gui::Animator* animator, bool animate, Property<int>& target, int value, gui::Control* control)
{
    if (animate && animator != nullptr) {
        gui::startValueAnimation<int>(animator, target, value, control, nullptr,
                                      QuellixInterfaceBase::CharacterPanel::fadeMs, gui::motionLinear);
        return;
    }
    // A fade still running would overwrite the value assigned below, so it is ended first.
    if (animator != nullptr)
        animator->cancelAnimationsOf(&target);
    target = value;
}

} // namespace

QuellixInterfaceBase::CharacterPanel::CharacterPanel(QuellixInterfaceBase& interface, GenericPlugin* plugin)
    : gui::Image(*interface.editorInterface().userInterface), interface(interface), plugin(plugin)
{
    GenericPluginInterfaceBase& editor = interface.editorInterface();
    gui::UserInterface& ui = *editor.userInterface;
    setPosition(originX, originY);

    // Positions in the main editor's frame.
    ControlFactory factory;
    factory.owner = &editor;
    factory.setParent(this);

    // Relative to the origin (243, 318) the glow sits at (0, 0) and the title below at (64, 16).
    glowImage = factory.addImage(243, 318, std::string());
    panelLabel = factory.addImageFromBitmap(307, 334, &listImage(ui, characterPanelLabel));

    typeSelector = new CharacterStyleSelector(editor, interface.buttonLook(characterTypeLook));
    factory.place(typeSelector, 259, 351);
    // The selector's resized() lays the segments out again and may replace this width with their
    // total.
    typeSelector->setSize(selectorWidth, selectorHeight);
    typeSelector->background.setIndex(characterSelectorBackground);
    typeSelector->itemBackground.setIndex(characterSelectorItemBackground);
    typeSelector->itemBackgroundActive.setIndex(characterSelectorItemBackgroundActive);
    typeSelector->invalidateRect(typeSelector->localRect);

    driveLabel = factory.addImageFromBitmap(288, 393, &listImage(ui, characterDriveLabel));

    driveButton = factory.addLevelButton(259, 379, interface.buttonLook(characterDriveLook));
    driveButton->setSize(driveButtonWidth, driveButton->height());
    driveButton->barOffset = driveBarMinimum;
    driveButton->revealBar = true;

    routingButton = factory.addToggleButton(357, 382, interface.buttonLook(characterRoutingLook));
    routingButton->hitThreshold = 128;

    if (plugin != nullptr) {
        editor.bindControl(plugin->parameter(Params::paramCharacter), typeSelector);
        editor.bindControl(plugin->parameter(Params::paramCharacterDrive), driveButton);
        editor.bindControl(plugin->parameter(Params::paramCharacterRouting), routingButton);
    }
    // Drive moves against the threshold when the two are edited together.
    const std::size_t threshold = std::size_t(Params::paramThreshold);
    if (threshold < editor.bindings.size() && editor.bindings[threshold].control != nullptr) {
        driveButton->linkWith(editor.bindings[threshold].control);
        if (gui::ValueControl::LinkGroup* group = driveButton->linkGroup) {
            group->mode = gui::ValueControl::LinkMode::Opposite;
            group->toLinkDomain = nullptr;
            group->fromLinkDomain = nullptr;
        }
    }
}

QuellixInterfaceBase::CharacterPanel::~CharacterPanel() = default;

void QuellixInterfaceBase::CharacterPanel::propertyChanged(AbstractProperty* property)
{
    gui::Image::propertyChanged(property);
    if (property == &direction)
        layout();
}

void QuellixInterfaceBase::CharacterPanel::layout()
{
    gui::UserInterface& ui = userInterface();
    // Only directionTop takes the second pair of images; the other directions share the first.
    const bool second = direction.get() == gui::directionTop;
    gui::Bitmap& back = listImage(ui, second ? backgroundIndexForDirection2 : backgroundIndex);
    // Comparing addresses skips the refresh when the picture is already in place.
    if (&bitmap() != &back) {
        setBitmap(back);
        refreshImage();
    }
    gui::Bitmap& glow = listImage(ui, second ? glowIndexForDirection2 : glowIndex);
    if (glowImage != nullptr && &glowImage->bitmap() != &glow) {
        glowImage->setBitmap(glow);
        glowImage->refreshImage();
    }
}

// characterButton is attached from outside and may be null, whereas the children come from the
// constructor and are used unchecked. A routing change matches neither block and alters nothing
// here.
void QuellixInterfaceBase::CharacterPanel::animateOpen(std::int32_t index)
{
    GenericPluginInterfaceBase& editor = interface.editorInterface();
    gui::Animator* animator = editor.animator;
    // The parameter is a float, so it is rounded to the nearest type before the comparison.
    const bool off = std::lround(parameterValue(plugin, Params::paramCharacter, 0.0f)) == characterOff;
    const float drive = parameterValue(plugin, Params::paramCharacterDrive, 0.0f);
    const bool animate = index != -1 && animator != nullptr;

    if (index == -1 || index == Params::paramCharacter) {
        if (characterButton != nullptr) {
            characterButton->contentAlpha = off ? offContentAlpha : 255;
            characterButton->setIconIndex(off ? iconCharacterOff : iconCharacterOn);
            characterButton->invalidateRect(characterButton->localRect);
        }
        driveButton->enabled = !off;
        routingButton->enabled = !off;
        int target = off ? dimmedAlpha : 255;
        // Exactly 127 means the Off look has settled. The three controls then jump to 204 and fade
        // to 255; a fade to Off caught halfway, say at 180, skips the jump and turns back from
        // there.
        if (animate && !off && driveLabel->alpha.get() == dimmedAlpha) {
            // Coming out of Off: a quick lift, then the fade.
            for (gui::Control* c : {static_cast<gui::Control*>(driveButton), static_cast<gui::Control*>(routingButton),
                                    static_cast<gui::Control*>(driveLabel)}) {
                animator->cancelAnimationsOf(&c->alpha);
                c->alpha = wakeAlpha;
            }
            target = 255;
        }
        for (gui::Control* c : {static_cast<gui::Control*>(driveLabel), static_cast<gui::Control*>(routingButton),
                                static_cast<gui::Control*>(driveButton)})
            settleTo(animator, animate, c->alpha, target, c);
    }
    if (index != -1 && index != Params::paramCharacter && index != Params::paramCharacterDrive)
        return;

    // Only a change of type fades the glow; a drive change shows at once.
    const bool fadeGlow = index == Params::paramCharacter && animator != nullptr;
    // Clamping alone would let NaN through, and converting NaN to int is undefined.
    const float d = std::clamp(std::isfinite(drive) ? drive : 0.0f, -24.0f, 24.0f);
    // Drive -24 gives 26, 0 gives 64 and 24 gives 102, so the glow stays faintly lit at the lowest
    // drive and goes out only for Off.
    const int glow = off ? 0 : static_cast<int>((d + 24.0f) * 1.5833334f + 26.0f);
    // Steeper than the glow: the same drives give 26, 140 (140.5 cut down) and 255, the full
    // opacity.
    const int overlay = off ? 0 : static_cast<int>((d + 24.0f) * 4.7708335f + 26.0f);
    if (animator != nullptr)
        animator->cancelAnimationsOf(&glowImage->alpha);
    // Going from Off to a type at drive 0 fades this from 0 to 64; a drive edit in the middle of
    // that fade ends it and sets the new value directly.
    settleTo(animator, fadeGlow, glowImage->alpha, glow, glowImage);
    if (characterButton != nullptr) {
        if (animator != nullptr)
            animator->cancelAnimationsOf(&characterButton->overlayOpacity);
        settleTo(animator, fadeGlow, characterButton->overlayOpacity, overlay, characterButton);
    }
}
