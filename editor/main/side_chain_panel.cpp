/*
 * Draws and drives three widgets of the side-chain panel. The selector turns pointer moves, clicks
 * and wheel turns into an item index; showLabel updates the hover state, setEditPhase carries the
 * edit, and valuePropertyChanged moves the selected state to the new value, while paint blends
 * both from the floats kept in items. changingByUser links these paths: the input handlers hold it
 * at 1 while they run, and only then are changes animated instead of set at once. The background
 * paints an image with stretched ends, and the menu button turns a chosen item into a gesture on
 * the trigger offset parameter.
 */
#include "editor/main/side_chain_panel.h"

#include <algorithm>
#include <cmath>

#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/user_interface.h"
#include "editor/control_change_manager.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"

namespace {

constexpr int labelSlideMs = 100;

// Half-open at the right and bottom, so adjoining cells never both claim a point: x = 20 belongs
// to the cell 20..40, not to 0..20.
bool contains(const float* r, gui::BasicPoint<float> p)
{
    return p.x >= r[0] && p.y >= r[1] && p.x < r[2] && p.y < r[3];
}

} // namespace

// --- SidechainInputSelector ---------------------------------------------------------------------

SidechainInputSelector::SidechainInputSelector(gui::UserInterface& userInterface)
    : gui::ValueControl(userInterface), iconsOff(userInterface), iconsOn(userInterface), labels(userInterface)
{
    iconsOff.load("SidechainIconsOff.png");
    iconsOn.load("SidechainIconsOn.png");
    labels.load("SideChainInputLabels.png");
    tracker.positional = true;
    // Name i is row i of the label strip and icon i is column i of the icon strips: i = 2 gives
    // label rows 30..45 and icon columns 40..60. Animations later refer to floats inside these
    // items, so the vector must not grow or be reordered after this loop.
    for (int i = 0; i < 4; ++i) {
        Item item{{0.0f, 15.0f * float(i), 60.0f, 15.0f * float(i) + 15.0f},
                  {20.0f * float(i), 0.0f, 20.0f * float(i) + 20.0f, 20.0f},
                  0.0f,
                  i == 0 ? 1.0f : 0.0f,
                  i};
        items.push_back(item);
    }
}

// Animations refer to floats inside this object, so they are cancelled here, before those floats
// go away.
SidechainInputSelector::~SidechainInputSelector()
{
    if (gui::Animator* a = animator.get()) {
        a->cancelAnimationsOf(&labelTransition);
        for (Item& item : items) {
            a->cancelAnimationsOf(&item.hover);
            a->cancelAnimationsOf(&item.selected);
        }
    }
}

// The icon cells double as positions in the control, because paint draws each cell at its own
// source coordinates. Gives -1 for points outside the icons, such as the name below them.
std::int32_t SidechainInputSelector::itemAt(gui::BasicPoint<float> point) const
{
    for (const Item& item : items)
        if (contains(item.iconSource, point))
            return item.index;
    return -1;
}

void SidechainInputSelector::showLabel(std::int32_t index)
{
    const bool animate = changingByUser == 1 && animator.get() != nullptr;
    // Only a new index restarts the slide; further moves within the same icon leave a running one
    // alone. The old index is kept so that paint knows which name slides out.
    if (index != hoverIndex) {
        labelTransition = 0.0f;
        if (animate)
            gui::startValueAnimation<float>(animator.get(), labelTransition, 1.0f, this, this, labelSlideMs,
                                            gui::motionLinear);
        else
            labelTransition = 1.0f;
        previousLabelIndex = hoverIndex;
        hoverIndex = index;
    }
    // An index of -1 matches no item, so every hover fades out.
    for (Item& item : items) {
        const float goal = item.index == index ? 1.0f : 0.0f;
        if (animate)
            gui::startValueAnimation<float>(animator.get(), item.hover, goal, this, this, 0, gui::motionLinear);
        else
            item.hover = goal;
    }
    invalidateRect(localRect);
}

void SidechainInputSelector::mouseMove(gui::BasicPoint<float> point, int modifiers)
{
    gui::ValueControl::mouseMove(point, modifiers);
    const std::int32_t index = itemAt(point);
    // Off the icons the last hover stays, so its name remains visible while the pointer is over
    // the text. Leaving the control clears it.
    if (index < 0)
        return;
    changingByUser = 1;
    showLabel(index);
    changingByUser = 0;
}

void SidechainInputSelector::mouseExit()
{
    gui::ValueControl::mouseExit();
    changingByUser = 1;
    showLabel(-1);
    changingByUser = 0;
}

void SidechainInputSelector::click()
{
    const std::int32_t index = itemAt(lastPoint);
    if (index < 0)
        return;
    changingByUser = 1;
    // With the accumulator at 0, a click on icon 2 sends a step of 2. The flag stays set until the
    // edit returns, so a value change raised during it is animated.
    showLabel(index);
    // Edits count from the accumulator, which follows the value between gestures.
    setEditPhase(1, index - accumulator);
    changingByUser = 0;
}

bool SidechainInputSelector::wheel(int phase, gui::BasicPoint<float>, int modifiers, gui::BasicPoint<float> rate,
                                   gui::BasicPoint<float> pixels)
{
    changingByUser = 1;
    // The vertical axis wins; horizontal movement counts only when the vertical one is exactly
    // zero.
    const float speed = rate.y != 0.0f ? rate.y : rate.x;
    const float distance = pixels.y != 0.0f ? pixels.y : pixels.x;
    const std::int32_t steps = tracker.wheelSteps(phase, speed, distance, modifiers);
    setEditPhase(phase == 0 ? 0 : (phase == 1 ? 1 : 2), steps);
    changingByUser = 0;
    return true;
}

void SidechainInputSelector::paint(gui::Canvas& canvas)
{
    gui::Bitmap& off = iconsOff.get();
    gui::Bitmap& on = iconsOn.get();
    gui::Bitmap& names = labels.get();
    for (const Item& item : items) {
        const gui::Rect cell{item.iconSource[0], item.iconSource[1], item.iconSource[2], item.iconSource[3]};
        // The idle icon runs from opacity 127 to 255 with hover, and the lit icon fades in over it
        // with the selection.
        canvas.drawBitmap(off, cell, gui::Point(cell.left, cell.top), int(item.hover * 128.0f + 127.0f));
        if (item.selected > 0.0f)
            canvas.drawBitmap(on, cell, gui::Point(cell.left, cell.top), int(item.selected * 255.0f));
    }
    const auto itemAtIndex = [this](std::int32_t i) -> const Item* {
        return i >= 0 && std::size_t(i) < items.size() ? &items[std::size_t(i)] : nullptr;
    };
    // A hovered item's name takes precedence over the chosen one. A value outside the items finds
    // no entry and leaves the icons without a name.
    const std::int32_t shown = hoverIndex >= 0 ? hoverIndex : value.get();
    const Item* l = itemAtIndex(shown);
    if (l == nullptr)
        return;
    // Centres the names under the icon strip: strips 80 and 60 wide give a left edge of 10.
    const float u = (off.logicalWidth() - names.logicalWidth()) / 2.0f;
    const float top = std::max(off.logicalHeight(), height() / 2.0f);
    const int o = int(l->selected * 128.0f + 127.0f);
    const auto drawLabel = [&](const Item& item, float x, int opacity) {
        const float h = item.labelSource[3] - item.labelSource[1];
        // Cuts the name at the control's right edge, so a slide to the right does not draw past
        // it.
        const float w = std::min(item.labelSource[2] - item.labelSource[0], width() - x);
        if (w <= 0.0f || opacity <= 0)
            return;
        canvas.drawBitmap(names, gui::Rect(x, top, x + w, top + h),
                          gui::Point(item.labelSource[0], item.labelSource[1]), opacity);
    };
    const std::int32_t previous = previousLabelIndex >= 0 ? previousLabelIndex : value.get();
    const float t = labelTransition;
    if (t < 1.0f && shown != previous && itemAtIndex(previous) != nullptr) {
        const Item& p = *itemAtIndex(previous);
        // A move to a later item brings the new name in from the right and sends the old one out
        // to the left; a move back mirrors this.
        const float g = previous < shown ? 1.0f : -1.0f;
        // Eases from 1 at t = 0 to 0 at t = 1, fast at first: 0.0256 is 0.4 to the fourth power
        // and the factor scales the rest back to 1. At t = 0.5 it is about 0.22, so the new name
        // is only 1.3 units from its place.
        const float H = (std::pow((1.0f - t) * 0.6f + 0.4f, 4.0f) - 0.0256f) * 1.0262727f;
        drawLabel(p, u - (1.0f - H) * g * 6.0f, int(float(int(p.selected * 128.0f + 127.0f)) * (1.0f - t)));
        drawLabel(*l, u + H * g * 6.0f, int(float(o) * t));
    } else {
        drawLabel(*l, u, o);
    }
}

void SidechainInputSelector::valuePropertyChanged(AbstractProperty* property)
{
    gui::ValueControl::valuePropertyChanged(property);
    if (property == &value) {
        const bool animate = changingByUser == 1 && animator.get() != nullptr;
        for (Item& item : items) {
            const float goal = item.index == value.get() ? 1.0f : 0.0f;
            if (animate)
                gui::startValueAnimation<float>(animator.get(), item.selected, goal, this, this, 0, gui::motionLinear);
            else
                item.selected = goal;
        }
        invalidateRect(localRect);
    } else if (property == &minimum || property == &maximum) {
        // The tracker needs the width of the range, not its end: 0 to 3 gives 3 steps.
        tracker.steps = maximum.get() - minimum.get();
    }
}

// --- ConnectedBackground ------------------------------------------------------------------------

ConnectedBackground::ConnectedBackground(gui::UserInterface& userInterface, gui::Bitmap* bitmap)
    : gui::Image(userInterface, bitmap)
{
}

ConnectedBackground::~ConnectedBackground() = default;

void ConnectedBackground::propertyChanged(AbstractProperty* property)
{
    // The offset only moves the drawing, so a repaint is enough and the base class is not told.
    if (property == &connectionOffset) {
        invalidateRect(localRect);
        return;
    }
    gui::Image::propertyChanged(property);
}

void ConnectedBackground::paint(gui::Canvas& canvas)
{
    gui::Bitmap& image = bitmap();
    const float ih = image.logicalHeight();
    const float iw = image.logicalWidth();
    if (!(ih > 0.0f) || !(iw > 0.0f))
        return;
    const float H = height();
    // The strip that gets stretched is at least 4 units high but never higher than the image.
    const float c = std::min(std::max(capSize.get(), 4.0f), ih);
    // In a control 186 high, an image of 160 with no offset starts at 13: the strips fill 0..13
    // and 173..186. An image taller than the control starts above 0 and needs no strips.
    const float y0 = H / 2.0f - ih / 2.0f + connectionOffset.get();
    if (y0 > 0.0f)
        canvas.drawStretchedBitmap(image, gui::Rect(0.0f, 0.0f, iw, c), gui::Rect(0.0f, 0.0f, iw, y0), 255, 0.0f);
    canvas.drawBitmap(image, gui::Rect(0.0f, y0, iw, y0 + ih), gui::Point(0.0f, 0.0f), 255);
    if (y0 + ih < H)
        canvas.drawStretchedBitmap(image, gui::Rect(0.0f, ih - c, iw, ih), gui::Rect(0.0f, y0 + ih, iw, H), 255,
                                   0.0f);
}

// --- HostSyncOffsetItemsButton ------------------------------------------------------------------

HostSyncOffsetItemsButton::HostSyncOffsetItemsButton(gui::UserInterface& userInterface, ControlChangeManager* owner,
                                                     GenericPlugin* plugin)
    : gui::ImageSelectButton(userInterface), owner(owner), plugin(plugin)
{
    // The order must match multipliers, since edit uses the item number as an index into that
    // table.
    for (const char* text : {"Straight", "Dotted", "Triplet"}) {
        addItem(text);
        measureItemTexts(text);
    }
    contentInsets = gui::BasicRect<float>{1, 1, 4, 4};
    orientation = gui::Orientation(1);
    value = 0;
    maximum = 3;
    cellImage = std::make_unique<gui::Bitmap>(&userInterface.deviceBacking);
    renderCells();
    setItemStrips(cellImage.get(), cellImage.get(), 3);
}

HostSyncOffsetItemsButton::~HostSyncOffsetItemsButton() = default;

void HostSyncOffsetItemsButton::renderCells()
{
    const float s = userInterface().deviceBacking.scale();
    // Adding 0.7 before truncation rounds fractions of 0.3 and above up: scale 1.3 gives 21 x 63
    // pixels, three whole cells. The bitmap is resized in place, so the strips set in the
    // constructor keep pointing at it.
    cellImage->setPixelSize(std::int32_t(16.0f * s + 0.7f), std::int32_t(48.0f * s + 0.7f));
    cellImage->clear();
}

void HostSyncOffsetItemsButton::refreshForScale()
{
    gui::ImageSelectButton::refreshForScale();
    renderCells();
}

std::int32_t HostSyncOffsetItemsButton::edit(std::int32_t phase, std::int32_t delta, std::int32_t flags)
{
    // The base class runs first so that value already holds the new item when it is read below.
    // Without an owner, plugin or parameter this stays an ordinary menu.
    const std::int32_t result = gui::ImageSelectButton::edit(phase, delta, flags);
    if (owner == nullptr || plugin == nullptr)
        return result;
    const std::int32_t index = QuellixParameters::paramHostTriggerOffset;
    AbstractPluginParameter* offset = plugin->parameter(index);
    if (offset == nullptr)
        return result;
    // Keeps the index inside the three multipliers even if value reaches the maximum of 3. Item 1
    // sends 1.5, converted by the parameter, under the same phase as the menu's own edit.
    const std::int32_t item = std::clamp(value.get(), 0, 2);
    // This editor passes parameter values, not normalised ones.
    const float target = offset->plainToValue(multipliers[std::size_t(item)]);
    owner->pluginGesture(phase, index, target);
    return result;
}
