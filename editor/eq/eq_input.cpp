// Pointer, wheel and hover input of the graph: selection, band creation,
// band drags, hover feedback and the band menu at a point.
#include <algorithm>
#include <cmath>

#include "core/threads/interval_timer.h"
#include "editor/eq/eq_controller.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/popup_menu.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

constexpr float epsilon = 1.1920929e-7f;
// A press becomes a drag beyond this distance on either axis.
constexpr float dragThreshold = 4.0f;
// After this long a press that starts a drag moves its anchor to the pointer.
constexpr std::int32_t reanchorMs = 300;

float signOf(float v)
{
    // Zero gives 0, not 1. setDragScales relies on this: a level of zero makes its divisor vanish
    // and leads to the neutral scale.
    return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f;
}

// Shapes whose response area between 0 dB and the curve takes a press.
bool isAreaShape(std::int32_t s)
{
    // Shapes 0, 3 and 8 are missing here because mouseDown tests them differently: for these the
    // press has to lie below the curve.
    return s == 1 || s == 2 || s == 4 || s == 5 || s == 6 || s == 7 || s == 10 || s == 12;
}

// Flags of a band created by a click: Alt puts the level into the range,
// Alt and Shift also drag the range.
std::int32_t creationFlags(int modifiers, std::int32_t base)
{
    // Without Alt the base flags come back unchanged, so Shift alone has no effect. With a base of
    // 1, Alt gives 5 and Alt with Shift gives 21.
    if ((modifiers & 2) == 0)
        return base;
    return base | ((modifiers & 1) != 0 ? 20 : 4);
}

} // namespace

// --- Pointer -----------------------------------------------------------------------

void EQController::mouseDown(int button, gui::BasicPoint<float> point, int modifiers)
{
    // The base goes first and may start a drag of its own, seen in dragMode. Such a press, or one
    // on the label strip, must not touch the bands.
    FrequencyGainDisplay::mouseDown(button, point, modifiers);
    if (dragMode != 0 || labelStripHit(point))
        return;

    std::int32_t d = bandAt(point);
    newBandDragBits = 0;

    // During MIDI learn, or with one of these modifier bits, a press merely moves the focus.
    // dragState stays as it is, so no band drag follows.
    if (owningEditor->isMidiLearnActive() || (modifiers & 0x180) != 0) {
        if (button == 0 && d >= 0 && d != focusedBand.get())
            focusedBand = d;
        return;
    }
    if (button == 1) {
        // pressedBand has to be set before the menu opens, as showBandMenuAt decides by it whether
        // there is something to show a menu for.
        pressedBand = d;
        showBandMenuAt(point);
        focusStrongestSelected(-1);
        return;
    }
    if (button != 0)
        return;

    const bool shift = (modifiers & 1) != 0;
    const bool alt = (modifiers & 2) != 0;
    const bool ctrl = (modifiers & 4) != 0;
    const bool doubleClick = (modifiers & 0x40) != 0;
    pressPoint = point;
    pressCtrl = ctrl;
    dragExtents = {0.0f, 0.0f};
    // Two later steps measure from this moment: mouseMove decides whether to move the drag anchor,
    // and backgroundClicked works out how much of the double click time is left.
    pressTimer->restart();
    // With match mode on, the press does nothing but end that mode.
    if (eqMatchMode.get() != eqMatchOff) {
        eqMatchMode = eqMatchOff;
        return;
    }

    UpdateScope batch(*this);
    bool created = false;
    // A double click on empty ground creates a band. Ctrl without Shift is left out, since a Ctrl
    // click there creates its band on release.
    if (d == -1 && doubleClick && !(ctrl && !shift)) {
        // The first click may have left a delayed report of an empty selection waiting. Stopping
        // the timer drops it, because a band is about to be selected.
        doubleClickTimer->running = false;
        gui::BasicPoint<float> at = point;
        const std::int32_t k = resultCurveAt(point);
        if (k >= 0) {
            const float zeroRow = FrequencyGainDisplay::gainToY(0.0f);
            float row = 0.0f;
            // Where the clicked result curve runs within two pixels of the 0 dB row, the band is
            // placed exactly at 0 dB. With the zero row at 150 and the curve at 151.5, the new
            // band starts at row 150 instead of the pointer's row.
            if (resultRowAt(*resultCurves[std::size_t(k)], point.x, row) && std::fabs(row - zeroRow) <= 2.0f)
                at.y = zeroRow;
        }
        d = addBandAt(at, creationFlags(modifiers, 0), -1);
        created = d >= 0;
    }

    // This branch also takes a double click for which addBandAt gave no band.
    if (d == -1) {
        // The mask records which bands count as selected before the rectangle is drawn: the
        // current selection with Shift or Ctrl, otherwise none. mouseMove inverts it for the bands
        // inside.
        selectionMask.assign(bands.size(), false);
        if (shift || ctrl)
            for (std::size_t i = 0; i < bands.size(); ++i)
                selectionMask[i] = bands[i]->selected.get();
        selectionRect = {};
        // State 2 is a press on the background whose meaning is still open. Movement turns it into
        // a new band or a selection rectangle, and a release without movement into a click.
        dragState = 2;
        pressedBand = -1;
        if (!ctrl && hoveredBand >= 0 && std::size_t(hoveredBand) < bands.size()) {
            // A press inside the hovered band's response area takes that band.
            Curve& h = *bands[std::size_t(hoveredBand)];
            bool inside = false;
            if (point.x >= 0.0f && point.x <= width() - 1.0f) {
                // The response has to be current before its rows are read. The check on the column
                // before it keeps the lookup within the graph's width.
                h.updateResponse();
                const float column = std::floor(point.x);
                const float responseRow = std::floor(h.responseGraph.value(column));
                const std::int32_t s = h.shape();
                if (isAreaShape(s)) {
                    const float zeroRow = std::floor(FrequencyGainDisplay::gainToY(0.0f));
                    float low = std::min(zeroRow, responseRow);
                    float high = std::max(zeroRow, responseRow);
                    // With a range shown, the sensitive area grows to include the range curve.
                    // With rows of 100 for zero, 80 for the response and 120 for the range, a
                    // press from 80 to 120 counts.
                    if (h.rangeShown && h.rangeRows.size() > 0) {
                        const float rangeRow = std::floor(h.rangeGraph.value(column));
                        low = std::min(low, rangeRow);
                        high = std::max(high, rangeRow);
                    }
                    const float row = std::floor(point.y);
                    inside = row >= low && row <= high;
                } else if (s == 0 || s == 3 || s == 8) {
                    inside = responseRow < point.y;
                }
            }
            // A result curve under the pointer takes precedence, because dragging from it creates
            // a band. Setting pressedBand here keeps dragState at 2, and it stops mouseUp from
            // treating the release as a background click.
            if (inside && resultCurveAt(point) < 0) {
                pressedBand = hoveredBand;
                focusedBand = hoveredBand;
                selectOnlyFocused();
            }
        }
        return;
    }

    // From here on d is a valid index, either of the band that was hit or of the one just created.
    Curve& band = *bands[std::size_t(d)];
    dragState = 1;
    pressedBand = d;
    if (!created && band.rangeHandleHit(point))
        rangeDragMode = 2;
    // An Alt press chooses a value to step on release: shape with Ctrl, slope with Shift, slot 3
    // on the range handle, otherwise the enabled state.
    if (alt && !created) {
        if (ctrl)
            dragSlot = shapeSlot;
        else if (shift)
            dragSlot = slopeSlot;
        else if (band.rangeHandleHit(point))
            dragSlot = 3;
        else
            dragSlot = enabledSlot;
        if (AbstractPluginParameter* p = band.parameter(dragSlot)) {
            const std::size_t slot = std::size_t(dragSlot);
            // The gesture is opened on the press and closed by mouseUp or, if the press turns into
            // a drag, by startDrag. The flag prevents a second opening while one is still pending.
            if (!band.gestureOpen[slot]) {
                band.gestureOpen[slot] = true;
                owningEditor->pluginGesture(0, p->index(), band.values[slot]);
            }
            dragState = 9;
        }
    } else if (shift) {
        // On a band that is already selected the range selection waits for the release. Doing it
        // now would change the selection before a drag of several bands could begin.
        if (band.selected.get()) {
            dragState = 7;
        } else {
            selectRange(d);
            dragState = 4;
        }
    } else if (!ctrl) {
        // The press moves the focus but leaves the selection alone. mouseUp reduces it to this
        // band if no drag followed, so a drag can still move all selected bands.
        focusedBand = d;
        if (doubleClick && !created && valueDisplay != nullptr && valueDisplayShown && valueDisplay->visible.get()) {
            valueDisplay->beginTextEntry(0);
            // State 0 ends the gesture here, so that moving the pointer during text entry does not
            // drag the band.
            dragState = 0;
        }
    } else if (band.selected.get()) {
        // Deselecting also waits for the release, since the press may become a drag of the
        // selection.
        dragState = 6;
    } else {
        band.selected = true;
        focusStrongestSelected(-1);
        dragState = 5;
    }
    // A band just created with Alt drags its range from the start, provided it has a gain and a
    // range parameter.
    if (created && alt && band.hasGain() && band.parameter(rangeSlot) != nullptr)
        rangeDragMode = 1;
}

void EQController::mouseMove(gui::BasicPoint<float> point, int modifiers)
{
    FrequencyGainDisplay::mouseMove(point, modifiers);
    if (owningEditor->isMidiLearnActive() || eqMatchMode.get() != eqMatchOff)
        return;

    if (dragState == 0) {
        // Over the label strip, or while the base is dragging, no band may appear hovered, so
        // flag, index and value display are all reset.
        if (dragMode != 0 || labelStripHit(point)) {
            if (hoveredBand >= 0 && std::size_t(hoveredBand) < bands.size())
                bands[std::size_t(hoveredBand)]->hovered = false;
            hoveredBand = -1;
            showValueDisplayFor(-1);
            return;
        }
        const std::int32_t c = resultCurveAt(point);
        // The preview appears where a press could really create a band: on a result curve that
        // still has a free band.
        if (c >= 0 && freeBandForResultKey(c) >= 0)
            showNewBandPreview(c, std::int32_t(point.x), true);
        else
            showNewBandPreview(-1, -1, true);
        // The search uses the wide hover radius, unlike a press. A band can thus be hovered from a
        // distance at which pressing would not grab it.
        std::int32_t b = bandAt(point, std::int32_t(std::lround(hoverRadius())));
        if (b >= 0 && highlightedResultCurve >= 0) {
            // If the narrow search finds the same band, the pointer is at its handle and the
            // highlight is lifted. Otherwise the band counts as hovered just while its own result
            // curve is the highlighted one.
            if (b == bandAt(point)) {
                setHighlightedResult(-1);
            } else {
                // Far from its handle a band is only hovered along its highlighted curve.
                ResultCurve* own = bands[std::size_t(b)]->findResultCurve();
                const auto at = std::find(resultCurves.begin(), resultCurves.end(), own);
                if (own == nullptr || std::int32_t(at - resultCurves.begin()) != highlightedResultCurve)
                    b = -1;
            }
        }
        // The hovered band is set first because updateResultHighlight chooses the curve by it.
        setHoveredBand(b);
        updateResultHighlight(point);
        if (hoveredBand >= 0) {
            Curve& h = *bands[std::size_t(hoveredBand)];
            const bool over = h.rangeHandleHit(point);
            // The animation starts only when the pointer enters or leaves the range handle, not
            // with each move.
            if (over != h.rangeEmphasisRaised) {
                h.rangeEmphasisRaised = over;
                gui::startIntAnimation(animator, h.rangeEmphasis, over ? 255 : 100, this, -1, 1);
            }
        }
        return;
    }

    if (dragState != 3 && dragState != 8) {
        // The distance must be exceeded on one axis. A move by 4 and 4 pixels is still a click,
        // one by 5 and 0 is a drag.
        if (!(std::fabs(point.x - pressPoint.x) > dragThreshold || std::fabs(point.y - pressPoint.y) > dragThreshold))
            return;
        if (dragState == 2) {
            const std::int32_t k = resultCurveAt(pressPoint);
            std::int32_t created = -1;
            if (k >= 0) {
                gui::BasicPoint<float> at{point.x, resultCurves[std::size_t(k)]->gainToY(0.0f)};
                // The band goes to the previewed column, so it appears where the preview marker
                // stood and not where the pointer has moved since.
                if (previewShown)
                    at.x = float(previewX);
                created = addBandAt(at, creationFlags(modifiers, 1), k);
            }
            if (created >= 0) {
                Curve& band = *bands[std::size_t(created)];
                focusedBand = created;
                selectOnlyFocused();
                pressedBand = created;
                if ((modifiers & 2) != 0 && band.hasGain() && band.parameter(rangeSlot) != nullptr)
                    rangeDragMode = 1;
                startDrag(modifiers);
            } else {
                // No result curve under the press, or no band to be had: the movement draws a
                // selection rectangle.
                dragState = 3;
            }
        } else {
            // After a long hold the drag starts from the pointer, so the distance covered up to
            // the threshold does not make the band jump. In a quick drag this distance counts.
            if (pressTimer->elapsedMs() > reanchorMs)
                pressPoint = point;
            startDrag(modifiers);
        }
    }

    // A separate test rather than an else: the state may have been set a few lines above, and the
    // same move must already take effect.
    if (dragState == 3) {
        // The extra pixel lets the rectangle include the pointer's position, as the test below
        // excludes the right and bottom edges. A press and move at the same spot gives a rectangle
        // of 1 by 1.
        const gui::BasicRect<float> rect(std::min(pressPoint.x, point.x), std::min(pressPoint.y, point.y),
                                         std::max(pressPoint.x, point.x) + 1.0f,
                                         std::max(pressPoint.y, point.y) + 1.0f);
        const gui::BasicRect<float> old = selectionRect;
        if (std::fabs(rect.left - old.left) > 0.001f || std::fabs(rect.top - old.top) > 0.001f
            || std::fabs(rect.right - old.right) > 0.001f || std::fabs(rect.bottom - old.bottom) > 0.001f) {
            selectionRect = rect;
            UpdateScope batch(*this);
            anchorBand = -1;
            for (Curve* band : bands) {
                if (band->bandState() == 2)
                    continue;
                band->updateHandlePositions();
                const gui::BasicPoint<float> h = band->handle;
                const bool inside = h.x >= rect.left && h.y >= rect.top && h.x < rect.right && h.y < rect.bottom;
                const std::size_t i = std::size_t(band->bandIndex);
                const bool before = i < selectionMask.size() && selectionMask[i];
                // Inside the rectangle the earlier state is inverted, outside it is restored. With
                // Ctrl held, a band that was selected becomes deselected while inside and is
                // selected again when the rectangle shrinks.
                band->selected = inside != before;
            }
            // A press in the response area of a band has already chosen that band, so it stays
            // selected wherever the rectangle goes.
            if (pressedBand >= 0 && std::size_t(pressedBand) < bands.size())
                bands[std::size_t(pressedBand)]->selected = true;
            // The anchor becomes the selected band nearest to the press point horizontally. For a
            // press at 100 and handles at 80 and 130, the distances are 20 and 30 and the first
            // one wins. On a tie the earlier band stays.
            std::int32_t best = std::int32_t(width());
            for (Curve* band : bands) {
                if (!band->selected.get() || band->bandState() == 2)
                    continue;
                const std::int32_t distance = std::abs(std::int32_t(band->handle.x) - std::int32_t(pressPoint.x));
                if (distance < best) {
                    best = distance;
                    anchorBand = band->bandIndex;
                }
            }
            focusStrongestSelected(-1);
            invalidateRect(localRect);
        }
    } else if (dragState == 8) {
        gui::BasicPoint<float> at = point;
        if (isAxisLockModifier(modifiers)) {
            // The extents keep the largest movement so far, so the axis does not flip when the
            // pointer briefly comes back. After 30 across and 10 down the row stays at the press
            // point; with equal extents the column does.
            dragExtents.x = std::max(dragExtents.x, std::fabs(point.x - pressPoint.x));
            dragExtents.y = std::max(dragExtents.y, std::fabs(point.y - pressPoint.y));
            if (dragExtents.x > dragExtents.y)
                at.y = pressPoint.y;
            else
                at.x = pressPoint.x;
        }
        // Each band in use gets the move, selected or not; setDragScales has set beforehand how
        // far the levels follow.
        for (Curve* band : bands)
            if (band->bandState() != 2)
                band->drag(1, at, modifiers);
        // The levels are read after the bands have moved, so the range reacts to the new values.
        stepRangeAt(maxTargetLevel(defaultResultKey(0), 3));
        updateSelectionCentre();
    }
}

void EQController::startDrag(std::int32_t modifiers)
{
    if (pressedBand == -1)
        return;
    Curve& pressed = *bands[std::size_t(pressedBand)];
    // A Ctrl press could have ended in deselecting this band on release. Now that it is a drag,
    // the band has to be part of it.
    if (pressCtrl)
        pressed.selected = true;
    focusedBand = pressedBand;
    // A Ctrl press that added this band right after an earlier drag starts a new selection with it
    // instead of extending the old one.
    if (dragState == 5 && lastGestureWasDrag)
        selectOnlyFocused();
    // A drag replaces the stepping of a value. The gesture opened by the press is closed here
    // without a change, as mouseUp will no longer reach its branch for state 9.
    if (dragState == 9) {
        const std::size_t slot = std::size_t(dragSlot);
        if (pressed.gestureOpen[slot]) {
            pressed.gestureOpen[slot] = false;
            if (AbstractPluginParameter* p = pressed.parameter(dragSlot))
                owningEditor->pluginGesture(2, p->index(), pressed.values[slot]);
        }
    }
    // The scales are set before the bands begin their drag. Levels of kind 1 are used when the
    // range is dragged, otherwise those of kind 0.
    setDragScales(focusedBand.get(), rangeDragMode != 0 ? 1 : 0);
    for (Curve* band : bands)
        if (band->bandState() != 2)
            band->drag(0, pressPoint, modifiers);
    dragState = 8;
}

void EQController::setDragScales(std::int32_t index, std::int32_t levelKind)
{
    if (index < 0 || std::size_t(index) >= bands.size())
        return;
    Curve& band = *bands[std::size_t(index)];
    // An unselected band moves by itself, so it gets the neutral scale and the others are left as
    // they are.
    if (!band.selected.get()) {
        band.setDragScale(1.0f);
        return;
    }
    // The default result curve is preferred. If the band does not belong to it, the first curve it
    // does belong to sets the group that moves together.
    std::int32_t key = defaultResultKey(0);
    if (!band.inGroupOf(key)) {
        for (std::size_t k = 0; k < resultCurves.size(); ++k) {
            if (band.inGroupOf(std::int32_t(k))) {
                key = std::int32_t(k);
                break;
            }
        }
    }
    // Levels change in proportion, and the sign makes the scale positive for bands on the same
    // side as the grabbed one. With m at 6 and the grabbed band at -6, the divisor is -6: that
    // band gets 1, and one at 3 gets -0.5 and moves the opposite way.
    const float s = signOf(band.levelAt(levelKind));
    const float m = maxTargetLevel(key, levelKind);
    for (Curve* other : bands) {
        if (other->bandState() == 2)
            continue;
        if (!other->inGroupOf(key))
            other->setDragScale(0.0f);
        else if (std::fabs(m * s) > epsilon)
            other->setDragScale(other->levelAt(levelKind) / (m * s));
        else
            other->setDragScale(1.0f);
    }
}

void EQController::mouseUp(int button, gui::BasicPoint<float> point, int modifiers)
{
    FrequencyGainDisplay::mouseUp(button, point, modifiers);
    switch (dragState) {
    // Still in state 2, the pointer never passed the drag threshold, so this is a click on the
    // background.
    case 2:
        if (pressCtrl) {
            const std::int32_t created = addBandAt(pressPoint, creationFlags(modifiers, 0), -1);
            focusedBand = created;
            if (created >= 0)
                bands[std::size_t(created)]->hovered = true;
        } else if (pressedBand == -1) {
            backgroundClicked();
        }
        break;
    case 3: {
        bool any = false;
        for (Curve* band : bands)
            any = any || (band->bandState() != 2 && band->selected.get());
        // A rectangle that caught nothing may not leave the selection empty where that is
        // forbidden, so the band nearest to the pointer is taken.
        if (!allowEmptySelection.get() && !any)
            focusNearestBand(point);
        invalidateRect(localRect);
        break;
    }
    case 7: {
        UpdateScope batch(*this);
        selectRange(pressedBand);
        break;
    }
    case 8:
        for (Curve* band : bands) {
            if (band->bandState() == 2)
                continue;
            // Each band in use gets the end of the drag, matching the start sent by startDrag. The
            // report of the change comes after the loop, when the bands are final.
            band->drag(2, point, modifiers);
            band->qDragFirst = false;
        }
        focusStrongestSelected(-1);
        notifyBandsChanged();
        break;
    case 9: {
        Curve& band = *bands[std::size_t(pressedBand)];
        // Reaching the release in state 9 means the press did not become a drag, so the chosen
        // value moves on.
        band.cycleValue(dragSlot);
        // A value that could not change leaves the gesture of the press open.
        const std::size_t slot = std::size_t(dragSlot);
        if (band.gestureOpen[slot]) {
            band.gestureOpen[slot] = false;
            if (AbstractPluginParameter* p = band.parameter(dragSlot))
                owningEditor->pluginGesture(2, p->index(), band.values[slot]);
        }
        break;
    }
    case 1:
    case 5:
    case 6: {
        // The anchor is set before the selection changes below, while the focus is still where the
        // press put it.
        anchorBand = focusedBand.get();
        UpdateScope batch(*this);
        if (dragState == 6 && pressedBand >= 0) {
            // If the band to be deselected has the focus, the focus is moved first, so it does not
            // remain on a band outside the selection.
            if (pressedBand == focusedBand.get())
                focusStrongestSelected(pressedBand);
            bands[std::size_t(pressedBand)]->selected = false;
        } else if (dragState == 1) {
            selectOnlyFocused();
        }
        break;
    }
    default:
        break;
    }
    // This has to be read before dragState is cleared. startDrag uses it to tell whether the
    // previous gesture was a drag.
    lastGestureWasDrag = dragState == 8;
    dragState = 0;
    pressedBand = -1;
    rangeDragMode = 0;
}

void EQController::backgroundClicked()
{
    if (!allowEmptySelection.get()) {
        focusNearestBand(pressPoint);
        return;
    }
    UpdateScope batch(*this);
    previousFocus = focusedBand.get();
    focusedBand = -1;
    // Held back while a second click may still create a band, so a double
    // click never reports the empty selection in between.
    if (selectionChangedNotification.isPending()) {
        // Just the rest of the double click time is waited for. With 500 ms allowed and 120 ms
        // since the press, the report is held back for 380 ms. If the time has already run out,
        // the pending notification goes its normal way.
        const std::int32_t remaining =
            userInterface().platformDelegate().doubleClickTime() - pressTimer->elapsedMs();
        if (remaining > 0) {
            // The pending report is cancelled and handed over to the timer, whose handler triggers
            // it again unless a double click stops the timer first.
            selectionChangedNotification.cancel();
            doubleClickTimer->running = false;
            doubleClickTimer->interval = remaining;
            doubleClickTimer->running = true;
        }
    }
}

void EQController::doubleClickTimerFired(void*)
{
    // Stopping the timer makes it fire once per click.
    doubleClickTimer->running = false;
    selectionChangedNotification.trigger();
}

bool EQController::isAxisLockModifier(std::int32_t modifiers)
{
    return (modifiers & 2) != 0;
}

void EQController::longPress(gui::BasicPoint<float> point)
{
    FrequencyGainDisplay::longPress(point);
    // A long press opens the menu on a band or, in grab mode 0, on the background. Once a drag or
    // another modifier gesture is under way, no menu appears.
    if (dragState == 1 || (dragState == 2 && grabMode == 0))
        showBandMenuAt(point);
}

void EQController::showBandMenuAt(gui::BasicPoint<float> point)
{
    // Without a pressed band the menu needs a first band with a parameter set; otherwise there is
    // nothing it could act on.
    if (pressedBand == -1 && (bands.empty() || bands.front()->parameterSet == nullptr))
        return;
    if (bandMenu == nullptr)
        return;
    const gui::BasicPoint<float> at = toWindow(point);
    // The flag holds just for the duration of the popup call, so code running inside it can tell a
    // menu opened at a point from one opened elsewhere. The position is given in window
    // coordinates as a rectangle of one pixel.
    menuAtPoint = true;
    bandMenu->popup(gui::BasicRect<float>(at.x, at.y, at.x + 1.0f, at.y + 1.0f));
    menuAtPoint = false;
}

bool EQController::isOffLabelStrip(gui::BasicPoint<float> point)
{
    if (labelStripHit(point))
        return false;
    return bandAt(point) < 0 && dragState != 8;
}

// --- Wheel -------------------------------------------------------------------------

bool EQController::wheel(int phase, gui::BasicPoint<float> point, int modifiers, gui::BasicPoint<float> rate,
                         gui::BasicPoint<float> pixels)
{
    // The wheel is reported as handled without effect, so values cannot change during MIDI learn.
    if (owningEditor->isMidiLearnActive())
        return true;
    if (dragMode != 0 || labelStripHit(point)) {
        if (phase != 1)
            return false;
        return FrequencyGainDisplay::wheel(phase, point, modifiers, rate, pixels);
    }
    // Turning the wheel while a band is held makes the press a drag at once, without waiting for
    // the distance threshold. The test for state 8 below then sees it as a drag.
    if (dragState != 0 && dragState != 2 && dragState != 3 && dragState != 8 && pressedBand >= 0)
        startDrag(modifiers);

    // The band is chosen when the wheel gesture begins and kept to its end, even if the pointer or
    // the handle moves away in between.
    if (phase == 0)
        wheelBand = bandAt(point, std::int32_t(std::lround(hoverRadius())));
    const bool dragging = dragState == 8;
    std::int32_t target = wheelBand;
    if (dragging && wheelBand == -1)
        target = focusedBand.get();
    // Outside a drag the wheel needs an idle pointer and a band near it. Otherwise the event is
    // passed on as not handled.
    if (!dragging && (dragState != 0 || target < 0))
        return false;

    const bool alt = (modifiers & 2) != 0;
    const bool ctrl = (modifiers & 4) != 0;
    // The kind is 2 without modifiers, 1 with Ctrl and 3 with Alt, and Ctrl wins if both are held.
    // The scales are recalculated just when the kind changes, because doing so on each step would
    // use levels already altered. The end of the gesture resets it to 0, so the next one
    // calculates them afresh.
    std::int32_t kind = 0;
    if (phase != 2) {
        kind = 2;
        if (alt || ctrl) {
            kind = ctrl ? 1 : 3;
            if (kind != wheelLevelKind)
                setDragScales(target, ctrl ? 0 : 1);
        }
    }
    wheelLevelKind = kind;

    float v = rate.y;
    float fine = pixels.y;
    // For shape 7 the direction may be reversed, depending on the level in question. Coarse and
    // fine movement have to change sign together.
    if (target >= 0 && std::size_t(target) < bands.size() && (!(alt || ctrl) || dragging)
        && bands[std::size_t(target)]->shape() == 7 && wheelRaisesLevel(target, point)) {
        v = -v;
        fine = -fine;
    }

    // A band that is not selected takes the wheel alone; otherwise the selected bands in use move
    // together. During a drag they receive phase 1 only, since begin and end belong to the drag
    // itself.
    if (!dragging && wheelBand >= 0 && !bands[std::size_t(wheelBand)]->selected.get()) {
        bands[std::size_t(wheelBand)]->wheel(phase, modifiers, v, fine);
    } else if (phase == 1 || !dragging) {
        for (Curve* band : bands)
            if (band->bandState() != 2 && band->selected.get())
                band->wheel(phase, modifiers, v, fine);
    }
    // In a drag the report is left to mouseUp, which sends it once at the end.
    if (phase == 2 && !dragging)
        notifyBandsChanged();
    return true;
}

bool EQController::wheelRaisesLevel(std::int32_t index, gui::BasicPoint<float> point)
{
    Curve& band = *bands[std::size_t(index)];
    const float g = band.gain();
    // c is the level at the far end of the range, g the level at the near end. In a drag, the sign
    // of the end being dragged decides.
    const float c = g + band.rangeOffset();
    if (dragState == 8)
        return rangeDragMode == 0 ? g > 0.0f : c > 0.0f;
    if (g >= 0.0f && c >= 0.0f)
        return true;
    // With the ends on different sides of 0 dB, the pointer decides. For a gain of -3 and an
    // offset of 9, c is 6, and the answer is true while the pointer is above 0 dB. With both ends
    // below zero it is false.
    return signOf(g) != signOf(c) && yToGain(point.y) > 0.0f;
}

// --- Hover -------------------------------------------------------------------------

float EQController::hoverRadius()
{
    if (valueDisplay != nullptr && valueDisplay->visible.get() && valueDisplay->isShowing()) {
        // The display's rectangle in this control's coordinates.
        const gui::BasicPoint<float> origin = fromWindow(valueDisplay->toWindow({0.0f, 0.0f}));
        const gui::BasicRect<float> area(origin.x, origin.y, origin.x + valueDisplay->width(),
                                         origin.y + valueDisplay->height());
        for (Curve* band : bands) {
            if (band->bandState() == 2)
                continue;
            band->updateHandlePositions();
            // A value display lying over a handle would make the band hard to reach. The larger
            // radius keeps the band hovered while the pointer is on or near the display.
            if (area.contains(band->handle.x, band->handle.y))
                return 100.0f;
        }
    }
    // The radius grows with the graph's height, from 20 at 200 pixels or less to 100 at 500 or
    // more; 350 pixels give 60.
    return 20.0f + (std::clamp(height(), 200.0f, 500.0f) - 200.0f) * 0.26666668f;
}

void EQController::setHoveredBand(std::int32_t index)
{
    if (index == hoveredBand)
        return;
    // The old index is checked against the list before use, and the old band's flag is cleared
    // before the new one is set, so two bands are never marked by this method.
    if (hoveredBand >= 0 && std::size_t(hoveredBand) < bands.size())
        bands[std::size_t(hoveredBand)]->hovered = false;
    hoveredBand = index;
    if (index >= 0) {
        Curve& band = *bands[std::size_t(index)];
        band.hovered = true;
        band.refreshValueDisplay();
    } else {
        showValueDisplayFor(-1);
    }
}

void EQController::showNewBandPreview(std::int32_t resultKey, std::int32_t x, bool animate)
{
    // Pointer moves within the same column and curve end here, without working out the shape again
    // or repainting.
    if (resultKey == previewKey && x == previewX)
        return;
    if (resultKey >= 0) {
        previewX = x;
        previewKey = resultKey;
        if (!bands.empty()) {
            Curve& first = *bands.front();
            const std::int32_t shape = shapeForNewBand({float(x), 0.0f}, 1, &first);
            previewShape = std::int32_t(std::trunc(first.enumToValue(shapeSlot, float(shape))));
        }
    } else {
        // Forgotten, so the same curve and column show it again later.
        previewX = -1;
        previewKey = -1;
    }
    const bool shown = resultKey >= 0;
    if (shown != previewShown) {
        previewShown = shown;
        const std::int32_t target = shown ? 255 : 0;
        // Without pixels in image 15 there is nothing to fade, so the alpha is set directly. An
        // animation still running is cancelled first, or it would overwrite the value.
        if (animate && images[15]->get().pixelWidth() > 0) {
            gui::startIntAnimation(animator, previewAlpha, target, this, 150, 1);
        } else {
            if (animator != nullptr)
                animator->cancelAnimationsOf(&previewAlpha);
            previewAlpha = target;
        }
    }
    invalidateRect(localRect);
}

void EQController::updateResultHighlight(gui::BasicPoint<float> point)
{
    if (fixedResultCurves > 0)
        return;
    const bool inside = visible.get() && enabled.get() && hitBy(point);
    std::int32_t key = -1;
    if (inside) {
        const std::int32_t h = highlightedResultCurve;
        float row = 0.0f;
        // The highlighted curve is kept as long as it runs less than 20 pixels above or below the
        // pointer. This stops the highlight from flickering between curves that lie close
        // together.
        if (h >= 0 && std::size_t(h) < resultCurves.size() && resultRowAt(*resultCurves[std::size_t(h)], point.x, row)
            && std::fabs(row - point.y) < 20.0f)
            return;
        // The previewed curve comes first, then the one of the hovered band, then the one under
        // the pointer. A hovered band without a result curve gives -1, which lifts the highlight.
        if (previewShown) {
            key = previewKey;
        } else if (hoveredBand >= 0 && std::size_t(hoveredBand) < bands.size()) {
            ResultCurve* own = bands[std::size_t(hoveredBand)]->findResultCurve();
            const auto at = std::find(resultCurves.begin(), resultCurves.end(), own);
            key = own != nullptr ? std::int32_t(at - resultCurves.begin()) : -1;
        } else {
            key = resultCurveAt(point);
        }
    }
    setHighlightedResult(key);
}

void EQController::setHighlightedResult(std::int32_t key)
{
    if (fixedResultCurves > 0)
        return;
    const std::int32_t before = highlightedResultCurve;
    highlightedResultCurve = key;
    for (std::size_t i = 0; i < resultCurves.size(); ++i) {
        const std::int32_t k = std::int32_t(i);
        // A key of -1 means no highlight, with each curve at full strength. Going from -1 to 1
        // with three curves dims 0 and 2 to 110; going from 1 to 2 then dims 1 and raises 2, and
        // curve 0 needs no animation.
        const bool was = before == -1 || before == k;
        const bool now = key == -1 || key == k;
        if (was != now)
            gui::startIntAnimation(animator, resultCurves[i]->highlight, now ? 255 : 110, this, -1, 1);
    }
}

void EQController::mouseEnter()
{
    FrequencyGainDisplay::mouseEnter();
    hoverEnter();
}

void EQController::hoverEnter()
{
    // Entries are counted, so hover can be held from several places at once. Just the first entry
    // fades the selection in, but each one stops a fade-out that is waiting.
    ++hoverCount;
    selectionFadeTimer->running = false;
    if (hoverCount != 1)
        return;
    updateResultFade();
    for (Curve* band : bands)
        if (band->selected.get())
            gui::startIntAnimation(animator, band->selectionAlpha, 255, this, 250, 1);
}

void EQController::mouseExit()
{
    FrequencyGainDisplay::mouseExit();
    // A point outside the graph makes the highlight go out through the same path that sets it.
    updateResultHighlight({-1.0f, -1.0f});
    showNewBandPreview(-1, -1, true);
    if (hoveredBand >= 0 && std::size_t(hoveredBand) < bands.size())
        bands[std::size_t(hoveredBand)]->hovered = false;
    hoveredBand = -1;
    showValueDisplayFor(-1);
    // The count is lowered last, after hover flags and preview have been cleared.
    hoverLeave();
}

void EQController::hoverLeave()
{
    --hoverCount;
    // Each hoverLeave must match one hoverEnter; the fade is prepared when the last hold is given
    // up.
    if (hoverCount != 0)
        return;
    selectionFadeTimer->running = false;
    // Half of the fade time is spent waiting and the other half fading in selectionFadeTimerFired.
    // A setting of 1000 ms gives a pause of 500 ms and a fade of 500 ms.
    selectionFadeTimer->interval = selectionFadeTime.get() / 2;
    selectionFadeTimer->running = true;
}

void EQController::selectionFadeTimerFired(void*)
{
    selectionFadeTimer->running = false;
    fadeSelectedBands(0, selectionFadeTime.get() / 2);
}

void EQController::fadeSelectedBands(std::int32_t alphaTarget, std::int32_t ms)
{
    updateResultFade();
    // A negative ms asks for the default duration: 50 ms while a selection rectangle is dragged,
    // so the marks keep up with the pointer, and 250 ms otherwise.
    const std::int32_t duration = ms >= 0 ? ms : dragState == 3 ? 50 : 250;
    for (Curve* band : bands)
        if (band->selected.get())
            gui::startIntAnimation(animator, band->selectionAlpha, alphaTarget, this, duration, 1);
    updateResultFade();
}

void EQController::updateResultFade()
{
    bool active = false;
    for (Curve* band : bands)
        active = active || band->hovered.get() || band->selected.get();
    // The goal is 0 just while the graph is hovered and some band is hovered or selected. If
    // either condition fails, the goal is 255 again.
    const std::int32_t target = hoverCount > 0 && active ? 0 : 255;
    // Comparing with the goal rather than the current alpha lets a running animation finish
    // instead of being restarted by each call.
    if (target == resultAlphaGoal)
        return;
    resultAlphaGoal = target;
    // Going to 0 takes a fixed 400 ms. The way back depends on the fade time and takes three
    // quarters of it, 750 ms for a setting of 1000.
    gui::startIntAnimation(animator, resultAlpha, target, this, target == 0 ? 400 : selectionFadeTime.get() * 3 / 4,
                           1);
}
