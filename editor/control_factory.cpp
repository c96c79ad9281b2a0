/*
 * Creates an editor's controls at a moving layout cursor, wires them to their owner, and fills
 * select buttons and preset menus. Callers give x and y in the base control's coordinates;
 * setParent works out the origin that converts them for the current parent, and place adds it. A
 * slot made by addPendingFlexibleControl waits for the next place, which puts its control into the
 * slot and ignores x and y. Parent, origin and pending slot carry over from one call to the next,
 * so the order of calls decides where a control ends up. The owner must be set first, because each
 * creation dereferences its user interface.
 */
#include "editor/control_factory.h"

#include <cmath>

#include "editor/ab_button.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/animator.h"
#include "gui/core/text.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/presets/preset_manager.h"

namespace {

// In layout units. A shift no larger than this on both axes counts as no move, so rounding in the
// origin sums does not cause a write to bounds.
constexpr float frameTolerance = 0.001f;

// Left and top are relative to the control's parent. Right and bottom are derived from the old
// width and height, so the size is kept.
void moveTo(gui::Control* control, float left, float top)
{
    const auto frame = control->bounds.get();
    if (std::fabs(frame.left - left) > frameTolerance || std::fabs(frame.top - top) > frameTolerance)
        control->bounds = gui::BasicRect<float>{left, top, left + frame.width(), top + frame.height()};
}

void setWidth(gui::Control* control, float width)
{
    // A control that sits in a bar's flexible slot follows the slot through
    // its anchors; sizing it alone would break that tie when the bar lays
    // the slot out again.
    auto* slot = dynamic_cast<gui::FlexibleControl*>(control->parentControl());
    // 7 is the anchor value place sets for a slot in a bar that is not vertical, where the slot
    // owns the width. In a vertical bar's slot place sets 11, and the control itself is resized
    // below.
    if (slot != nullptr && control->anchors.get() == 7) {
        slot->setSize(width, slot->height());
        return;
    }
    control->setSize(width, control->height());
}

bool isVertical(const gui::ControlBar* bar)
{
    return bar->orientation.get() == gui::orientationVertical;
}

} // namespace

void PresetMenuItem::select()
{
    if (handler != nullptr)
        handler->presetSelected(entry);
}

gui::UserInterface& ControlFactory::ui() const
{
    return *owner->userInterface;
}

// Only controls derived from AnimatedControl take the owner's animator; others pass through
// unchanged, so placeAnimated can be used for either kind.
void ControlFactory::animate(gui::Control* control) const
{
    if (auto* animated = dynamic_cast<gui::AnimatedControl*>(control))
        animated->animator = owner->animator;
}

void ControlFactory::placeAnimated(gui::Control* control, std::int32_t x, std::int32_t y, bool lowThreshold)
{
    place(control, x, y);
    animate(control);
    if (lowThreshold)
        control->hitThreshold = 128;
}

// Makes control the parent of what is placed next and recomputes the origin from scratch, so calls
// do not accumulate. Null returns the cursor to the base.
void ControlFactory::setParent(gui::Control* control)
{
    parent = control != nullptr ? control : base;
    originX = baseOffsetX;
    originY = baseOffsetY;
    // Subtracts the position of each container between the parent and the base. With no base
    // offset and a parent 30 to the right of the base, originX is -30, so x = 50 becomes 20 inside
    // the parent and still appears at 50 in the base. The base's own position is not subtracted.
    // The sums are taken once: if a container moves later, setParent must run again.
    for (gui::Control* c = parent; c != nullptr && c != base; c = c->parentControl()) {
        originX -= c->bounds.get().left;
        originY -= c->bounds.get().top;
    }
}

// Either positions the control at the cursor or, when a slot is pending, makes it the content of
// that slot. In a slot, the size along the bar comes from the slot and the size across it from the
// control.
void ControlFactory::place(gui::Control* control, std::int32_t x, std::int32_t y)
{
    if (pendingFlexible == nullptr) {
        control->parent = parent;
        moveTo(control, static_cast<float>(x) + originX, static_cast<float>(y) + originY);
        return;
    }
    gui::FlexibleControl* flexible = pendingFlexible;
    control->parent = flexible;
    auto* bar = dynamic_cast<gui::ControlBar*>(parent);
    // parent is the bar here because appendToBar moved the cursor to it when the slot was made.
    // Moving the cursor elsewhere between the two calls can select the wrong axis.
    if (bar != nullptr && isVertical(bar)) {
        control->setSize(control->width(), flexible->height());
        flexible->setSize(control->width(), flexible->height());
        // Set after control and slot have been given the same size, so the anchors start from
        // matching frames.
        control->anchors = 11;
    } else {
        control->setSize(flexible->width(), control->height());
        flexible->setSize(flexible->width(), control->height());
        control->anchors = 7;
    }
    // A slot takes one control; the next place goes back to normal positioning.
    pendingFlexible = nullptr;
}

// Adds control behind the last child of the nearest bar at or above the parent, with length along
// the bar and the parent's full size across it. If no bar is found below the base, control goes
// into the current parent and length is its width.
void ControlFactory::appendToBar(gui::Control* control, std::int32_t length)
{
    gui::ControlBar* bar = nullptr;
    for (gui::Control* c = parent; c != nullptr && c != base; c = c->parentControl()) {
        bar = dynamic_cast<gui::ControlBar*>(c);
        if (bar != nullptr)
            break;
    }
    const bool vertical = bar != nullptr && isVertical(bar);
    if (bar != nullptr) {
        // The cursor stays on the bar after this call, so later placements go into the bar until
        // setParent is called again.
        setParent(bar);
        const auto& children = bar->childList();
        // The control may already sit in the bar; it goes behind the last other child.
        gui::Control* last = nullptr;
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (*it != control) {
                last = *it;
                break;
            }
        // In an empty bar the control keeps its present position, as there is no child to line up
        // with.
        if (last != nullptr) {
            const auto frame = control->bounds.get();
            if (vertical)
                moveTo(control, frame.left, last->bounds.get().bottom);
            else
                moveTo(control, last->bounds.get().right, frame.top);
        }
    }
    control->parent = parent;
    if (vertical)
        control->setSize(parent->width(), static_cast<float>(length));
    else
        control->setSize(static_cast<float>(length), parent->height());
}

gui::Knob* ControlFactory::addKnob(std::int32_t x, std::int32_t y, gui::Knob::Style* style)
{
    auto* knob = new gui::Knob(ui(), style);
    placeAnimated(knob, x, y, false);
    connectValueControl(*owner, knob);
    return knob;
}

// An empty imageName leaves the centre image as constructed.
gui::ArcKnob* ControlFactory::addArcKnob(std::int32_t x, std::int32_t y, gui::Knob::Style* style,
                                         const std::string& imageName)
{
    auto* knob = new gui::ArcKnob(ui(), style);
    if (!imageName.empty()) {
        knob->centreImage.load(imageName);
        // The image arrives after construction, so the whole knob is marked for redrawing.
        knob->invalidateRect(knob->localRect);
    }
    placeAnimated(knob, x, y, false);
    connectValueControl(*owner, knob);
    return knob;
}

gui::LevelButton* ControlFactory::addLevelButton(std::int32_t x, std::int32_t y, gui::Button::Style* style)
{
    auto* button = new gui::LevelButton(ui(), style);
    placeAnimated(button, x, y, true);
    connectValueControl(*owner, button);
    return button;
}

gui::Button* ControlFactory::addButton(std::int32_t x, std::int32_t y, gui::Button::Style* style)
{
    auto* button = new gui::Button(ui(), style);
    placeAnimated(button, x, y, true);
    return button;
}

gui::ToggleButton* ControlFactory::addToggleButton(std::int32_t x, std::int32_t y, gui::Button::Style* style)
{
    auto* button = new gui::ToggleButton(ui(), style);
    placeAnimated(button, x, y, true);
    return button;
}

gui::ToggleButton* ControlFactory::addToggleButton(std::int32_t x, std::int32_t y, std::int32_t width,
                                                   gui::Button::Style* style)
{
    auto* button = addToggleButton(x, y, style);
    // Must follow placement: if the button went into a pending slot, setWidth has to find the slot
    // as its parent in order to resize it.
    setWidth(button, static_cast<float>(width));
    return button;
}

gui::SelectButton* ControlFactory::addSelectButton(std::int32_t x, std::int32_t y, gui::Button::Style* style)
{
    auto* button = new gui::SelectButton(ui(), style);
    placeAnimated(button, x, y, true);
    return button;
}

gui::ImageSelectButton* ControlFactory::addImageSelectButton(std::int32_t x, std::int32_t y,
                                                             gui::Button::Style* style,
                                                             AbstractPluginParameter* parameter)
{
    auto* button = new gui::ImageSelectButton(ui(), style);
    placeAnimated(button, x, y, true);
    // The range is truncated to whole numbers and one item is added for each value, so a parameter
    // from 0 to 3 gives four items. With a null parameter the button keeps its own range and
    // items.
    if (parameter != nullptr) {
        button->minimum = static_cast<int>(parameter->minValue());
        button->maximum = static_cast<int>(parameter->maxValue());
        fillSelectItemsFromParameter(button, parameter);
    }
    return button;
}

gui::ImageSelectButton* ControlFactory::addImageSelectButtonWithWidth(std::int32_t x, std::int32_t y,
                                                                      std::int32_t width,
                                                                      gui::Button::Style* style,
                                                                      AbstractPluginParameter* parameter)
{
    auto* button = addImageSelectButton(x, y, style, parameter);
    setWidth(button, static_cast<float>(width));
    return button;
}

gui::PopupButton* ControlFactory::addPopupButton(std::int32_t x, std::int32_t y, gui::Button::Style* style,
                                                 gui::PopupButton::PopupBehavior behavior, std::int32_t itemCount)
{
    auto* button = new gui::PopupButton(ui(), style, itemCount);
    button->behavior = behavior;
    placeAnimated(button, x, y, true);
    return button;
}

// Placed at 0, 0 with a width of 24, or put into the pending slot, which then takes that width if
// its bar is not vertical.
ABButton* ControlFactory::addABButton(gui::Button::Style* style)
{
    auto* button = new ABButton(ui(), style);
    if (gui::Text* text = button->segment(0))
        text->text = "A/B";
    styleButton(button, 0, 0, 24);
    return button;
}

void ControlFactory::styleButton(gui::Button* button, std::int32_t x, std::int32_t y, std::int32_t width)
{
    placeAnimated(button, x, y, true);
    setWidth(button, static_cast<float>(width));
}

// Places a label from x up to the button's left edge, at the button's top and height. The button
// should be a child of the current parent, since its frame is compared with the label's directly.
// This does not go through place, so a pending slot stays pending.
gui::Label* ControlFactory::addButtonLabel(std::int32_t x, gui::Button* button)
{
    auto* label = new gui::Label(ui());
    const auto buttonFrame = button->bounds.get();
    label->parent = parent;
    moveTo(label, static_cast<float>(x) + originX, buttonFrame.top);
    const float left = label->bounds.get().left;
    // With the button at 120 and the label at 20 the width is 100. When less than one unit is left
    // between them, the label sizes itself instead of getting a zero or negative width.
    if (buttonFrame.left - left < 1.0f) {
        label->autoSize = true;
    } else {
        label->autoSize = false;
        setWidth(label, buttonFrame.left - left);
    }
    label->setSize(label->width(), buttonFrame.height());
    label->verticalLayout = gui::layoutCentre;
    // Moves the button to the end of its parent's child list, so it comes after the label just
    // added there.
    if (gui::Control* p = button->parentControl())
        p->setChildIndex(button, static_cast<int>(p->childList().size()));
    return label;
}

gui::Image* ControlFactory::addImage(std::int32_t x, std::int32_t y, const std::string& imageName)
{
    // The bitmap is loaded before place, because place reads the control's current size when a
    // slot is pending.
    auto* image = new gui::Image(ui());
    if (!imageName.empty()) {
        image->bitmap().load(imageName);
        image->refreshImage();
    }
    place(image, x, y);
    return image;
}

gui::Image* ControlFactory::addImageFromBitmap(std::int32_t x, std::int32_t y, gui::Bitmap* bitmap)
{
    auto* image = new gui::Image(ui(), bitmap);
    place(image, x, y);
    return image;
}

gui::Shape* ControlFactory::addShape(std::int32_t y, std::int32_t width, std::int32_t height)
{
    auto* shape = new gui::Shape(ui(), gui::Color{0, 0, 0, 0});
    place(shape, 0, y);
    shape->setSize(static_cast<float>(width), static_cast<float>(height));
    return shape;
}

gui::Control* ControlFactory::addControl(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    auto* control = new gui::Control(ui());
    place(control, x, y);
    control->setSize(static_cast<float>(width), static_cast<float>(height));
    return control;
}

// Always a child of the base, whatever the cursor's parent is, so only the base offset is added.
// The cursor and a pending slot are left untouched.
gui::Control* ControlFactory::addControlAt(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    auto* control = new gui::Control(ui());
    control->parent = base;
    control->setBounds(static_cast<float>(x) + baseOffsetX, static_cast<float>(y) + baseOffsetY,
                       static_cast<float>(width), static_cast<float>(height));
    return control;
}

gui::ControlBar* ControlFactory::addControlBar(std::int32_t x, std::int32_t y, std::int32_t width,
                                               std::int32_t height)
{
    auto* bar = new gui::ControlBar(ui());
    place(bar, x, y);
    bar->setSize(static_cast<float>(width), static_cast<float>(height));
    return bar;
}

// Does not go through place, so an earlier pending slot is not used up by it.
gui::FlexibleControl* ControlFactory::addFlexibleControl(std::int32_t length, float b, float c, float d)
{
    auto* flexible = new gui::FlexibleControl(ui());
    appendToBar(flexible, length);
    // The first limit is the upper one (maximumLength comes first in
    // FlexibleInfo), the second the lower one.
    if (flexible->maximumLength.get() != c)
        flexible->maximumLength = c;
    if (flexible->minimumLength.get() != b)
        flexible->minimumLength = b;
    if (flexible->weight.get() != d)
        flexible->weight = d;
    return flexible;
}

gui::FlexibleControl* ControlFactory::addPendingFlexibleControl(std::int32_t length, float b, float c, float d)
{
    // Replaces a slot that is still pending; the earlier one then stays in the bar without a
    // control.
    pendingFlexible = addFlexibleControl(length, b, c, d);
    return pendingFlexible;
}

// Accepts null. Properties are written only when they differ, so repeated calls with the same
// state change nothing. dimmedOpacity is on a scale where 255 is opaque.
void setControlEnabled(gui::Control* control, bool enabled, std::int32_t dimmedOpacity)
{
    if (control == nullptr)
        return;
    if (control->enabled.get() != enabled)
        control->enabled = enabled;
    const int opacity = enabled ? 255 : dimmedOpacity;
    if (control->alpha.get() != opacity)
        control->alpha = opacity;
}

void fillSelectItemsFromParameter(gui::SelectButtonBase* button, AbstractPluginParameter* parameter)
{
    button->clearItems();
    const auto minimum = static_cast<std::int32_t>(parameter->minValue());
    const auto maximum = static_cast<std::int32_t>(parameter->maxValue());
    // Both limits are included: 0 to 2 gives three items. The break comes before the increment, so
    // a maximum at the top of the integer range does not overflow. A maximum below the minimum
    // gives no items.
    for (std::int32_t i = minimum; i <= maximum && i >= minimum; ++i) {
        button->addItem(parameter->valueText(static_cast<float>(i)), std::string(), std::string());
        if (i == maximum)
            break;
    }
}

// Rebuilds menu from folder, subfolders first and then presets, calling itself for each subfolder.
// The items keep raw pointers to the handler and to entries of the preset tree, so both must
// outlive the menu or the menu must be rebuilt.
void buildPresetSubmenu(gui::Menu* menu, const PresetFolder& folder, PresetListener* handler, std::int32_t flags,
                        const std::string& selectedPath)
{
    menu->clear();
    menu->value = folder.path();
    if (folder.subfolders().empty() && folder.presets().empty()) {
        // A disabled placeholder keeps an empty folder from opening as an empty menu. Nested empty
        // folders get one too.
        auto* item = new gui::MenuItem("(No Presets)");
        item->enabled = false;
        menu->insertItem(menu->count(), item);
        return;
    }
    for (const auto& sub : folder.subfolders()) {
        auto* item = new gui::MenuItem(sub->name());
        // Folder paths end with a separator, so a sibling whose name extends
        // this one's is not taken for it.
        const std::string& path = sub->path();
        // A prefix test: the selection "a/b/x" lies in folder "a/" but not in "ab/". Folders on
        // the way to the selected preset are checked, and only they pass the path on to their own
        // items.
        const bool inside = !selectedPath.empty() && !path.empty() && selectedPath.compare(0, path.size(), path) == 0;
        if (inside)
            item->checked = true;
        buildPresetSubmenu(item, *sub, handler, flags, inside ? selectedPath : std::string());
        menu->insertItem(menu->count(), item);
    }
    for (const auto& entry : folder.presets()) {
        auto* item = new PresetMenuItem((flags & 1) != 0 ? entry->label : entry->name, handler, entry.get());
        item->value = entry->path;
        if (selectedPath == entry->path)
            item->checked = true;
        menu->insertItem(menu->count(), item);
    }
}
