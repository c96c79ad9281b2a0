/*
 * Lets the user choose one of a row of segments, with a highlight that slides to the choice. Each
 * segment is a child button that turns its clicks and drags into selector coordinates and edits
 * the selector's single value. Clicks, drags and the wheel change it through setEditPhase(), and
 * valuePropertyChanged() then moves the highlight. changingByUser and mousePosition must therefore
 * be set before the edit, because updateHighlight() reads them during it to choose between slide
 * and jump and to set the rollover. Segment bounds must be laid out before the highlight is
 * updated.
 */
#include "editor/main/character_style_selector.h"

#include <cmath>
#include <string>

#include "editor/generic_plugin_interface_base.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"

namespace {

constexpr float segmentWidths[CharacterStyleSelector::segmentCount] = {34.0f, 42.0f, 47.0f, 47.0f};
constexpr gui::Color segmentTextColour{255, 255, 255, 255};
constexpr int restContentAlpha = 127;
constexpr int selectedContentAlpha = 255;
// How far a press may wander before it becomes a drag across the segments.
constexpr float dragDistance = 4.0f;

// Labels come from the parameter's own value text, so segment i reads as the parameter would for
// value i; without a plugin they are empty.
std::string characterText(GenericPluginInterfaceBase& editor, std::int32_t index)
{
    AbstractPluginParameter* p =
        editor.plugin != nullptr ? editor.plugin->parameter(QuellixParameters::paramCharacter) : nullptr;
    return p != nullptr ? p->valueText(static_cast<float>(index)) : std::string();
}

} // namespace

// ------------------------------------------------------------- StyleButton

CharacterStyleSelector::StyleButton::StyleButton(gui::UserInterface& userInterface, Style* look, std::int32_t index,
                                                 CharacterStyleSelector* selector)
    : gui::Button(userInterface, look), index(index), selector(selector)
{
}

CharacterStyleSelector::StyleButton::~StyleButton() = default;

gui::BasicPoint<float> CharacterStyleSelector::StyleButton::toSelector(gui::BasicPoint<float> point) const
{
    // A segment starting at x 30 turns its local x 5 into 35.
    const gui::BasicRect<float> r = bounds.get();
    return {point.x + r.left, point.y + r.top};
}

void CharacterStyleSelector::StyleButton::click()
{
    gui::Button::click();
    selector->changingByUser = 1;
    selector->mousePosition = toSelector(lastPoint);
    selector->selectIndex(index);
    selector->changingByUser = 0;
}

void CharacterStyleSelector::StyleButton::mouseDown(int button, gui::BasicPoint<float> point, int modifiers)
{
    gui::Button::mouseDown(button, point, modifiers);
    if (button == 1) {
        selector->gui::ValueControl::mouseDown(button, toSelector(point), modifiers);
    } else if (button == 0) {
        // Prime the selector's tracker now, so that a later hand-over starts from this press and
        // not from remainders of an earlier gesture.
        selector->tracker.timer->restart();
        selector->tracker.pressed(toSelector(point));
        selector->tracker.remainder = 0.0f;
        selector->tracker.wheelRemainder = 0.0f;
        pressPoint = point;
        pressed = true;
    }
}

void CharacterStyleSelector::StyleButton::mouseMove(gui::BasicPoint<float> point, int modifiers)
{
    gui::Button::mouseMove(point, modifiers);
    if (!pressed)
        return;
    // Either axis alone decides: an offset of (3, 3) is still a press, (5, 0) starts a drag.
    if (std::fabs(point.x - pressPoint.x) > dragDistance || std::fabs(point.y - pressPoint.y) > dragDistance) {
        // Cleared first so that one press hands the mouse over once.
        pressed = false;
        // After the hand-over only this local pointer is used, so nothing below depends on the
        // segment itself.
        CharacterStyleSelector* s = selector;
        handOverMouse(this, s, pressPoint, point, modifiers);
        s->dragging = 1;
        s->rollover.setRollover(true);
    }
}

void CharacterStyleSelector::StyleButton::mouseUp(int button, gui::BasicPoint<float> point, int modifiers)
{
    gui::Button::mouseUp(button, point, modifiers);
    if (button == 1)
        selector->mouseUp(button, toSelector(point), modifiers);
    else if (button == 0)
        pressed = false;
}

void CharacterStyleSelector::StyleButton::mouseEnter()
{
    gui::Button::mouseEnter();
    if (index == selector->value.get())
        selector->rollover.setRollover(true);
}

void CharacterStyleSelector::StyleButton::mouseExit()
{
    gui::Button::mouseExit();
    // During a drag the pointer may leave one segment after another; the selector's mouseUp()
    // settles the rollover instead.
    if (selector->dragging == 0)
        selector->rollover.setRollover(false);
}

// ------------------------------------------------------------- selector

CharacterStyleSelector::CharacterStyleSelector(GenericPluginInterfaceBase& editor, gui::Button::Style* look)
    : gui::ValueControl(*editor.userInterface), background(*editor.userInterface),
      itemBackground(*editor.userInterface), itemBackgroundActive(*editor.userInterface), rollover(*this)
{
    gui::UserInterface& ui = *editor.userInterface;
    animator = editor.animator;
    // Values equal segment indices, so the range and the tracker's step count both come from
    // segmentCount.
    minimum = 0;
    maximum = segmentCount - 1;
    tracker.steps = segmentCount - 1;
    tracker.positional = true;
    for (std::int32_t i = 0; i < segmentCount; ++i) {
        auto* b = new StyleButton(ui, look, i, this);
        b->animator = editor.animator;
        b->parent = this;
        b->setSize(segmentWidths[i], segmentHeight);
        if (gui::Text* t = b->segment(0)) {
            t->colour = segmentTextColour;
            t->text = characterText(editor, i);
        }
        b->textMargin = 0.0f;
        b->contentAlpha = restContentAlpha;
        b->contentCheckedAlpha = selectedContentAlpha;
        buttons[std::size_t(i)] = b;
    }
    layoutButtons();
    updateHighlight();
}

CharacterStyleSelector::~CharacterStyleSelector()
{
    // The segments are owned; one the window deleted first has left the children.
    deleteChildren();
}

void CharacterStyleSelector::layoutButtons()
{
    float x = 0.0f;
    for (StyleButton* b : buttons) {
        b->setPosition(x, (height() - b->height()) / 2);
        x += b->width() - segmentOverlap;
    }
    // The loop subtracts one overlap too many. The four widths sum to 170, so with an overlap of
    // 2, x ends at 162 and the total is 164.
    const float total = x + segmentOverlap;
    // resized() calls layoutButtons() again, and this test ends the recursion once the width
    // matches the total.
    if (std::fabs(total - width()) > 1.0f / 8388608.0f) {
        tracker.pixelRange = total;
        setSize(total, height());
    }
}

void CharacterStyleSelector::resized()
{
    gui::ValueControl::resized();
    layoutButtons();
    // A resize jumps the highlight instead of sliding it, and x -1 lies left of the first segment,
    // which starts at 0, so the rollover goes off.
    changingByUser = 0;
    mousePosition = {-1.0f, -1.0f};
    updateHighlight();
}

std::int32_t CharacterStyleSelector::indexAt(float x) const
{
    for (std::int32_t i = 0; i < segmentCount; ++i) {
        const gui::BasicRect<float> r = buttons[std::size_t(i)]->bounds.get();
        // Half-open, so a shared edge belongs to one segment; where two overlap the lower index
        // wins. Positions past either end give -1.
        if (x >= r.left && x < r.right)
            return i;
    }
    return -1;
}

void CharacterStyleSelector::updateHighlight()
{
    const std::int32_t s = value.get();
    if (s < 0 || s >= segmentCount) {
        // Zero width makes paint() stop after the background.
        highlightCentre = -1.0f;
        highlightWidth = 0.0f;
        invalidateRect(localRect);
        return;
    }
    const gui::BasicRect<float> r = buttons[std::size_t(s)]->bounds.get();
    // Segment 0, 34 wide at x 0, gives centre 17; paint() turns that back into 0 to 34.
    const float centre = r.left + r.width() / 2;
    const float w = r.width();
    gui::Animator* a = animator.get();
    if (changingByUser != 0 && a != nullptr) {
        gui::startValueAnimation<float>(a, highlightCentre, centre, this, this, highlightSlideMs,
                                        gui::motionEaseOut);
        gui::startValueAnimation<float>(a, highlightWidth, w, this, this, highlightSlideMs, gui::motionEaseOut);
    } else {
        highlightCentre = centre;
        highlightWidth = w;
        invalidateRect(localRect);
    }
    rollover.setRollover(mousePosition.x >= r.left && mousePosition.x <= r.right);
    for (std::int32_t i = 0; i < segmentCount; ++i)
        buttons[std::size_t(i)]->contentAlpha = i == s ? selectedContentAlpha : restContentAlpha;
}

void CharacterStyleSelector::selectIndex(std::int32_t index)
{
    // The edit takes a distance, not a target: from accumulator 1, index 3 is passed as 2.
    setEditPhase(1, index - accumulator);
}

void CharacterStyleSelector::valuePropertyChanged(AbstractProperty* property)
{
    gui::ValueControl::valuePropertyChanged(property);
    if (property == &value)
        updateHighlight();
}

void CharacterStyleSelector::mouseMove(gui::BasicPoint<float> point, int modifiers)
{
    gui::ValueControl::mouseMove(point, modifiers);
    mousePosition = point;
    if (dragging != 1)
        return;
    const std::int32_t i = indexAt(point.x);
    // Outside the row the last choice is held, and staying within the selected segment causes no
    // repeated edits.
    if (i < 0 || i == value.get())
        return;
    changingByUser = 1;
    selectIndex(i);
    changingByUser = 0;
}

void CharacterStyleSelector::mouseUp(int button, gui::BasicPoint<float> point, int modifiers)
{
    // The control's handling ends an open gesture.
    gui::ValueControl::mouseUp(button, point, modifiers);
    if (button != 0)
        return;
    dragging = 0;
    const std::int32_t s = value.get();
    if (s >= 0 && s < segmentCount) {
        // Segment exits leave the rollover alone during a drag, so it is dropped here if the
        // release falls outside the chosen segment.
        const gui::BasicRect<float> r = buttons[std::size_t(s)]->bounds.get();
        if (point.x < r.left || point.x > r.right)
            rollover.setRollover(false);
    } else {
        rollover.setRollover(false);
    }
}

bool CharacterStyleSelector::wheel(int phase, gui::BasicPoint<float> point, int modifiers,
                                   gui::BasicPoint<float> rate, gui::BasicPoint<float> pixels)
{
    mousePosition = point;
    changingByUser = 1;
    const std::int32_t steps = tracker.wheelSteps(phase, rate.y, pixels.y, modifiers);
    // Phases other than 0 and 1 are treated as the end of the gesture.
    setEditPhase(phase == 0 ? 0 : phase == 1 ? 1 : 2, steps);
    changingByUser = 0;
    return true;
}

void CharacterStyleSelector::paint(gui::Canvas& canvas)
{
    const float w = width(), h = height();
    gui::Bitmap& back = background.get();
    if (!back.pixelBounds().isEmpty())
        canvas.drawStretchedBitmap(back, back.logicalBounds(), gui::Rect(0, 0, w, h), 255, 0.0f);
    if (highlightWidth <= 0.0f)
        return;
    int opacity = 255;
    gui::Rect source;
    gui::Bitmap& image = rollover.blendImages(itemBackground.get(), itemBackgroundActive.get(), opacity, &source);
    if (image.pixelBounds().isEmpty())
        return;
    // Only the blended bitmap comes with a source rectangle worth keeping; either plain image is
    // drawn from its full bounds.
    if (&image != rollover.blendBitmap.get())
        source = image.logicalBounds();
    const gui::Rect area(highlightCentre - highlightWidth / 2, 0, highlightCentre + highlightWidth / 2, h);
    canvas.drawStretchedBitmap(image, source, area, opacity, highlightCap);
}
