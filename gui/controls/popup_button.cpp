/*
 * A button that opens another control as its popup: by its checked state, by hovering, or modally
 * above a background that covers the root. Most input changes checked, and valuePropertyChanged
 * turns that into opening or closing; hovering and pressing an item open the popup directly.
 * Hovering works through one timer and a pending action (0 open, 1 close, 2 close once the menu is
 * gone). A press on an item can become a drag of that item's control, followed in dragState: 0
 * idle, 1 pressed, 2 dragging. The popup is not owned, while the background is deleted through a
 * posted notification.
 */
#include "gui/controls/popup_button.h"

#include <cmath>

#include "gui/controls/float_value_button.h"
#include "gui/controls/label.h"
#include "gui/controls/overlay.h"
#include "gui/core/animator.h"
#include "gui/core/root_control.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

// A press on an item part becomes a drag of its control beyond this.
constexpr float itemDragDistance = 4.0f;
// How long after a menu closed a hover does not open a popup.
constexpr std::int32_t menuQuietMs = 199;

BasicPoint<float> centreOf(const Control& c)
{
    return {c.localRect.width() / 2, c.localRect.height() / 2};
}

} // namespace

// --------------------------------------------------------- ModalBackground

PopupButton::ModalBackground::ModalBackground(UserInterface& userInterface, PopupButton* owner)
    : Control(userInterface), button(owner)
{
}

PopupButton::ModalBackground::~ModalBackground() = default;

void PopupButton::ModalBackground::handlePosted(int, int)
{
    delete this;
}

void PopupButton::ModalBackground::unlink(Component* component)
{
    Control::unlink(component);
    // The background can still be in the tree when the button dies; hitAlpha and mouseDown test
    // this pointer before they use it.
    if (component == button)
        button = nullptr;
}

int PopupButton::ModalBackground::hitAlpha(BasicPoint<float> point)
{
    if (button != nullptr && button->root() != nullptr) {
        // The button's origin goes through window coordinates into those of the background,
        // because the two have different parents. Over the button the answer is -1 instead of 255.
        const BasicPoint<float> at = fromWindow(button->toWindow({0, 0}));
        const BasicRect<float> area = button->localRect.offsetBy(at.x, at.y);
        if (area.contains(point.x, point.y))
            return -1;
    }
    return 255;
}

void PopupButton::ModalBackground::mouseDown(int pressed, BasicPoint<float> point, int modifiers)
{
    // Converted while the background still has its parent; once it is detached below, its place in
    // the window is lost.
    const BasicPoint<float> window = toWindow(point);
    if (PopupButton* b = button) {
        // Unchecking runs closePopup, which detaches the popup and posts the delete of this
        // background, so the object is still valid for the rest of this handler. The release at
        // (-1, -1) lies outside the button and ends the press that a modal button keeps while its
        // popup is open.
        b->checked = false;
        b->mouseUp(0, {-1.0f, -1.0f}, 0);
    }
    RootControl* r = root();
    // Detached before the press is sent again, otherwise the root would find this background once
    // more.
    parent = nullptr;
    // The press goes on to whatever lies beneath.
    if (r != nullptr)
        r->dispatchMouseDown(pressed, r->fromWindow(window), modifiers);
}

// ------------------------------------------------------------- PopupButton

PopupButton::PopupButton(UserInterface& userInterface, Style* style, int itemCount)
    : Button(userInterface, style), items(static_cast<std::size_t>(itemCount > 0 ? itemCount : 0))
{
    toggles = true;
    hoverTimer = userInterface.createTimer();
    hoverTimer->interval = hoverDelayMs;
    hoverTimer->timerEvent.addHandler(this, &PopupButton::onHoverTimer);
    link(hoverTimer);
}

PopupButton::~PopupButton()
{
    // The popup may outlive the button: it must not call back into it.
    if (popup != nullptr) {
        popup->mouseEnterEvent.removeHandler(this, &PopupButton::onHoverEnter);
        popup->mouseExitEvent.removeHandler(this, &PopupButton::onHoverExit);
    }
    if (background != nullptr) {
        // The background lives on until its notification is delivered, so it must forget the
        // button now.
        background->button = nullptr;
        if (!userInterface().isDestroying())
            userInterface().postNotification(background, 0, 1);
    }
    delete hoverTimer;
    hoverTimer = nullptr;
    items.clear();
}

void PopupButton::unlink(Component* component)
{
    Button::unlink(component);
    if (component == popup)
        popup = nullptr;
    if (component == background)
        background = nullptr;
    if (component == hoverTimer)
        hoverTimer = nullptr;
}

void PopupButton::setPopup(Control* control)
{
    if (popup != nullptr) {
        popup->mouseEnterEvent.removeHandler(this, &PopupButton::onHoverEnter);
        popup->mouseExitEvent.removeHandler(this, &PopupButton::onHoverExit);
    }
    popup = control;
    if (control == nullptr)
        return;
    // The popup starts out transparent in all behaviours; openPopup brings it to 255.
    control->alpha = 0;
    link(control);
    control->mouseEnterEvent.addHandler(this, &PopupButton::onHoverEnter);
    control->mouseExitEvent.addHandler(this, &PopupButton::onHoverExit);
}

int PopupButton::itemIndexAt(BasicPoint<float> point)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (item.control == nullptr)
            continue;
        // An item with an empty rectangle covers the whole button. The first match wins, so such
        // an item hides those after it: with an empty rectangle at index 0, index 1 is not
        // reached.
        if (item.rect.isEmpty() || item.rect.contains(point.x, point.y))
            return static_cast<int>(i);
    }
    return -1;
}

Control* PopupButton::pressedControl() const
{
    if (pressedItem < 0 || static_cast<std::size_t>(pressedItem) >= items.size())
        return nullptr;
    return items[std::size_t(pressedItem)].control;
}

int PopupButton::hitAlpha(BasicPoint<float> point)
{
    // The strip above the margin does not count as the button: with a margin of 4, y = 3 gives 0
    // and y = 4 goes to the base class.
    if (point.y < static_cast<float>(topHitMargin.get()))
        return 0;
    return Button::hitAlpha(point);
}

void PopupButton::notify(int kind)
{
    // Kinds 3 and 4 work as a pair: 3 remembers checked, and 4 takes back a check made since then
    // but leaves a button alone that was checked before.
    switch (kind) {
    case 2:
        checked = !checked.get();
        break;
    case 3:
        savedChecked = checked.get();
        break;
    case 4:
        if (!savedChecked && checked.get())
            checked = false;
        break;
    default:
        break;
    }
}

void PopupButton::registerWithOverlay(Overlay* overlay)
{
    if (overlay == nullptr)
        return;
    overlay->addTarget(this, Overlay::normalTarget);
    if (popup == nullptr)
        return;
    // As popup parts, the popup and its labels make targetAt answer -1 over them. The labels are
    // registered after the popup and so are painted on top of it.
    overlay->addTarget(popup, Overlay::popupPartTarget);
    const std::vector<Control*> list = popup->childList();
    for (Control* child : list) {
        if (dynamic_cast<MultiLabel*>(child) == nullptr)
            continue;
        overlay->addTarget(child, Overlay::popupPartTarget);
        overlay->moveTargetToGroupEnd(child);
    }
}

// ------------------------------------------------------ opening and closing

void PopupButton::fadePopup(int end)
{
    if (popup == nullptr)
        return;
    Animator* a = animator.get();
    if (a == nullptr) {
        popup->alpha = end;
        return;
    }
    // A popup that has only just begun to fade out may still be at the wanted alpha; then it is
    // enough to stop that fade. Otherwise the new fade starts from the present alpha, so reopening
    // at 100 runs from 100 to 255 without a jump.
    if (popup->alpha.get() == end)
        a->cancelAnimationsOf(&popup->alpha);
    else
        new FadeAnimation(a, popup, end, popup->alpha.get());
}

void PopupButton::openPopup()
{
    // Stopped even when the popup is already open: this is how entering the popup cancels a
    // pending close.
    if (hoverTimer != nullptr)
        hoverTimer->running = false;
    if (popupOpen)
        return;
    popupOpen = true;
    if (behavior.get() == PopupBehavior::modal) {
        RootControl* r = root();
        if (popup != nullptr && r != nullptr) {
            background = new ModalBackground(userInterface(), this);
            link(background);
            background->parent = r;
            const BasicRect<float> area = r->localRect;
            background->setBounds(area.left, area.top, area.width(), area.height());
            // The popup becomes a child of the background, so it lies above it and takes its own
            // presses, while presses beside it reach the background and close the popup.
            popup->parent = background;
        }
        if (popup != nullptr)
            popup->alpha = 255;
    } else {
        fadePopup(255);
    }
    if (behavior.get() == PopupBehavior::hover)
        highlighted = true; // the hover look stays while the popup shows
    opened.notify(this);
}

void PopupButton::closePopup()
{
    if (hoverTimer != nullptr)
        hoverTimer->running = false;
    if (!popupOpen)
        return;
    if (behavior.get() == PopupBehavior::modal) {
        // Taken out of the background before that is deleted, since the popup belongs to someone
        // else and is used again at the next opening.
        if (popup != nullptr)
            popup->parent = nullptr;
        if (background != nullptr) {
            // Not now: this may run inside the background's own handler.
            userInterface().postNotification(background, 0, 1);
            // Forgotten at once, so that the destructor does not post a second delete for the same
            // object.
            background = nullptr;
        }
    } else {
        fadePopup(0);
    }
    highlighted = false;
    // Cleared before the event fires, so a handler of closed can open the popup again.
    popupOpen = false;
    closed.notify(this);
}

void PopupButton::valuePropertyChanged(AbstractProperty* property)
{
    Button::valuePropertyChanged(property);
    if (property == &behavior) {
        toggles = behavior.get() == PopupBehavior::toggle;
    } else if (property == &enabled) {
        if (!enabled.get()) {
            // Hovering or pressing an item opens the popup without setting checked, so closing it
            // here does not rely on the change of checked below.
            closePopup();
            checked = false;
            pinned = false;
        }
    } else if (property == &checked && popup != nullptr) {
        if (checked.get()) {
            openPopup();
        } else {
            closePopup();
            pinned = false;
            // After a double click mouseUp returned early and the base button still counts as
            // pressed, so it gets its release here. On an ordinary press mouseDown clears
            // doubleClickOpened before it flips checked and sends the release itself, which keeps
            // it from arriving twice.
            if (behavior.get() == PopupBehavior::modal && doubleClickOpened)
                Button::mouseUp(0, pressPoint, 0);
        }
    }
}

// -------------------------------------------------------------------- input

BasicPoint<float> PopupButton::itemDelta(BasicPoint<float> point) const
{
    // The movement since the press. For a horizontal value button it is turned by a quarter: 10
    // up, (0, -10), becomes (10, 0), which is 10 to the right.
    BasicPoint<float> d{point.x - pressPoint.x, point.y - pressPoint.y};
    const auto* valueButton = dynamic_cast<const FloatValueButton*>(pressedControl());
    if (valueButton != nullptr && valueButton->orientation.get() == orientationHorizontal)
        d = {-d.y, d.x}; // up and down the button's face move a horizontal control
    return d;
}

void PopupButton::startItemDrag(int modifiers)
{
    Control* c = pressedControl();
    if (c == nullptr)
        return;
    // The control sees a complete sequence of enter and press; mouseUp later sends the matching
    // release and exit. The press lands on the centre, and the moves that follow are offsets from
    // there.
    c->mouseEnter();
    c->mouseDown(0, centreOf(*c), modifiers);
    dragState = 2;
}

void PopupButton::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    Button::mouseDown(button, point, modifiers);
    if (button != 0)
        return;
    pressPoint = point;
    pressedItem = itemIndexAt(point);
    if ((modifiers & modDoubleClick) != 0 && doubleClickEnabled.get()) {
        // Set before checked, because valuePropertyChanged reads it when the popup closes. A
        // double click checks the button instead of flipping it, and it starts no item drag.
        doubleClickOpened = true;
        checked = true;
        return;
    }
    doubleClickOpened = false;
    if (behavior.get() == PopupBehavior::modal) {
        // A second press on an open modal button closes it; the base class then gets its release
        // right away, as no popup is left to keep the button down for.
        checked = !checked.get();
        if (!checked.get()) {
            Button::mouseUp(0, point, modifiers);
            return;
        }
    }
    if (pressedItem >= 0) {
        // The popup shows from the press on, without checked, so the value is in view during the
        // drag. The drag itself waits until the pointer has moved far enough.
        dragState = 1;
        openPopup();
        if (lookupModifierBehaviour(modifiers) == ModifierBehaviour::ResetToDefault)
            startItemDrag(modifiers); // the item's control takes the reset press
    }
}

void PopupButton::mouseMove(BasicPoint<float> point, int modifiers)
{
    if (dragState == 2) {
        if (Control* c = pressedControl()) {
            // The pointer's movement is replayed around the control's centre. A press at (50, 20)
            // that moves to (50, 5) gives (0, -15), so an upright control of 40 by 40 sees the
            // pointer at (20, 5).
            const BasicPoint<float> d = itemDelta(point);
            const BasicPoint<float> centre = centreOf(*c);
            c->mouseMove({centre.x + d.x, centre.y + d.y}, modifiers);
        }
        return;
    }
    if (!(behavior.get() == PopupBehavior::modal && state == 2))
        Button::mouseMove(point, modifiers);
    if (dragState == 1
        && (std::fabs(point.x - pressPoint.x) > itemDragDistance
            || std::fabs(point.y - pressPoint.y) > itemDragDistance)) {
        startItemDrag(modifiers);
        // The drag is measured from here, so the distance that started it does not make the value
        // jump. After a press at y 100 and a start at 95, a pointer at 90 gives -5 and not -10.
        pressPoint = point;
    }
}

bool PopupButton::releasedOnButton(BasicPoint<float> point)
{
    return popupOpen && enabled.get() && localRect.contains(point.x, point.y) && hitBy(point);
}

bool PopupButton::releasedOnPopup(BasicPoint<float> point)
{
    if (popup == nullptr || !popup->visible.get() || !popup->enabled.get())
        return false;
    // The popup usually has another parent than the button, so the point goes through window
    // coordinates.
    const BasicPoint<float> p = popup->fromWindow(toWindow(point));
    return popup->localRect.contains(p.x, p.y) && popup->hitBy(p);
}

void PopupButton::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    const bool modal = behavior.get() == PopupBehavior::modal;
    // Pressing, moving away and letting go beside both button and popup dismisses a modal popup.
    // An item drag may end anywhere without this effect.
    if (modal && checked.get() && dragState != 2 && !releasedOnButton(point) && !releasedOnPopup(point))
        checked = false;
    if (dragState == 2) {
        const bool onButton = enabled.get() && visible.get() && hitBy(point);
        // When an item drag ends off the button, a popup that was opened just for the drag closes;
        // one held open by checked stays.
        if (!modal && !checked.get() && !onButton)
            closePopup();
        if (Control* c = pressedControl()) {
            const BasicPoint<float> d = itemDelta(point);
            const BasicPoint<float> centre = centreOf(*c);
            c->mouseUp(0, {centre.x + d.x, centre.y + d.y}, modifiers);
            c->mouseExit();
        }
    } else {
        if (behavior.get() == PopupBehavior::hover) {
            // A click pins the popup and the next one releases it. While checked is set the hover
            // handlers do nothing, so a pinned popup stays when the pointer leaves.
            pinned = !pinned;
            checked = pinned;
            if (doubleClickOpened && holdCount > 0) {
                // Overwrites the state saved by beginHold, so endHold keeps a pin made by this
                // double click.
                pinnedBeforeHold = pinned;
                openPopup();
            }
        }
        if (modal && checked.get()) {
            dragState = 0;
            return; // the popup stays open and the button pressed
        }
    }
    Button::mouseUp(button, point, modifiers);
    dragState = 0;
}

bool PopupButton::wheel(int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
                        BasicPoint<float> pixels)
{
    if (dragState != 0)
        return false;
    // Phase 0 picks the item, and the later phases stay with it even if the pointer moves over
    // another one. The control gets its enter at phase 0 and its exit at phase 2, with its centre
    // as the point throughout.
    if (phase == 0)
        pressedItem = itemIndexAt(point);
    Control* c = pressedControl();
    if (c == nullptr)
        return false;
    if (phase == 0)
        c->mouseEnter();
    const bool handled = c->wheel(phase, centreOf(*c), modifiers, rate, pixels);
    if (phase == 2)
        c->mouseExit();
    return handled;
}

// -------------------------------------------------------------------- hover

void PopupButton::mouseEnter()
{
    Button::mouseEnter();
    onHoverEnter(this);
}

void PopupButton::mouseExit()
{
    Button::mouseExit();
    onHoverExit(this);
}

bool PopupButton::menuJustClosed()
{
    UserInterface& ui = userInterface();
    if (ui.popupMenuState != 2)
        return false;
    // At 199 ms the menu still counts as just closed; at 200 the state is reset to 0 and hovering
    // works again.
    if (ui.stopwatch->elapsedMs() <= menuQuietMs)
        return true;
    ui.popupMenuState = 0;
    return false;
}

void PopupButton::startHoverTimer(bool restart)
{
    if (hoverTimer == nullptr)
        return;
    // Entering leaves a running timer alone, whereas leaving restarts it, so the close delay
    // counts from the latest exit.
    if (!hoverTimer->running.get())
        hoverTimer->running = true;
    else if (restart)
        hoverTimer->restart();
}

void PopupButton::onHoverEnter(void* sender)
{
    // Kept up to date even when the rest is skipped, because endHold needs to know where the
    // pointer is. The button and its popup share these handlers, so crossing from one to the other
    // is an exit followed by an enter.
    hoverInside = true;
    if (behavior.get() != PopupBehavior::hover || checked.get() || holdCount != 0)
        return;
    if (popup != nullptr && sender == popup) {
        openPopup();
        return;
    }
    // With the timer running, the pointer has come back before a pending action ran, so the menu
    // check is skipped and the pending close turns into an open.
    const bool timerRunning = hoverTimer != nullptr && hoverTimer->running.get();
    if (!timerRunning && menuJustClosed())
        return;
    startHoverTimer(false);
    pendingHoverAction = 0;
}

void PopupButton::onHoverExit(void*)
{
    hoverInside = false;
    if (behavior.get() != PopupBehavior::hover || checked.get() || holdCount != 0)
        return;
    startHoverTimer(true);
    pendingHoverAction = userInterface().popupMenuState == 1 ? 2 : 1;
}

void PopupButton::onHoverTimer()
{
    // While the menu is open action 2 does nothing and leaves the timer running; once the menu is
    // gone it becomes a close. openPopup and closePopup both stop the timer.
    if (pendingHoverAction == 2 && userInterface().popupMenuState != 1)
        pendingHoverAction = 1;
    if (pendingHoverAction == 0)
        openPopup();
    else if (pendingHoverAction == 1)
        closePopup();
}

void PopupButton::beginHold()
{
    // Holds nest: the outermost one saves the pin and stops the timer, and a count above 0 keeps
    // the hover handlers from opening or closing the popup.
    if (holdCount == 0) {
        pinnedBeforeHold = pinned;
        if (hoverTimer != nullptr)
            hoverTimer->running = false;
    }
    ++holdCount;
}

void PopupButton::endHold()
{
    if (holdCount <= 0)
        return;
    --holdCount;
    if (holdCount != 0 || behavior.get() != PopupBehavior::hover)
        return;
    // A pin made during the hold is taken back, which closes the popup through checked; a pin from
    // before the hold stays.
    if (pinned && !pinnedBeforeHold) {
        pinned = false;
        checked = false;
    }
    // An exit during the hold was recorded but not acted on, so it is repeated now to start the
    // close delay.
    if (!hoverInside)
        onHoverExit(this);
}

} // namespace gui
