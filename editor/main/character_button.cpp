/*
 * Adds a fading overlay and a self-closing wheel preview to a popup button. A wheel turn checks
 * the button to open the popup, passes the turn on, and at its end starts closeTimer, whose
 * handler unchecks the button again. popupOpen and the timer's running state together tell a popup
 * opened by hand from one the wheel opened.
 */
#include "editor/main/character_button.h"

#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"

CharacterButton::CharacterButton(gui::UserInterface& userInterface, Style* look)
    : gui::PopupButton(userInterface, look, 1), overlayIcon(userInterface)
{
    closeTimer = userInterface.createTimer();
    closeTimer->interval = closeDelayMs;
    closeTimer->timerEvent.addHandler(this, &CharacterButton::closeTimerFired);
    // Either one's destruction clears the other's pointer.
    link(closeTimer);
}

CharacterButton::~CharacterButton()
{
    // Deleting null does nothing, so this also holds when the timer went first and unlink()
    // cleared the pointer.
    delete closeTimer;
    closeTimer = nullptr;
}

void CharacterButton::unlink(gui::Component* component)
{
    gui::PopupButton::unlink(component);
    if (component == closeTimer)
        closeTimer = nullptr;
}

void CharacterButton::propertyChanged(AbstractProperty* property)
{
    gui::PopupButton::propertyChanged(property);
    // The character panel animates this property, so a change of it needs its own repaint.
    if (property == &overlayOpacity)
        invalidateRect(localRect);
}

void CharacterButton::paintState(gui::Canvas& canvas, int which)
{
    gui::PopupButton::paintState(canvas, which);
    gui::Bitmap& overlay = overlayIcon.get();
    if (overlay.pixelBounds().isEmpty() || overlayOpacity.get() <= 0)
        return;
    const gui::Point origin = layoutContent().iconOrigin;
    canvas.drawBitmap(overlay,
                      gui::Rect(origin.x, origin.y, origin.x + overlay.logicalWidth(),
                                origin.y + overlay.logicalHeight()),
                      gui::Point(0, 0), overlayOpacity.get());
}

bool CharacterButton::wheel(int phase, gui::BasicPoint<float> point, int modifiers, gui::BasicPoint<float> rate,
                            gui::BasicPoint<float> pixels)
{
    // Must be read before the timer is stopped below. A second turn begun 100 ms after the first
    // ended finds the popup open but the timer running, so wasOpenBeforeWheel becomes false and
    // the popup still closes afterwards.
    const bool timerRunning = closeTimer != nullptr && closeTimer->running.get();
    if (phase == 0)
        wasOpenBeforeWheel = popupOpen && !timerRunning;
    if (!popupOpen)
        checked = true;
    if (closeTimer != nullptr)
        closeTimer->running = false;
    // Hands the turn to the popup item under the pointer (none while an item drag runs).
    gui::PopupButton::wheel(phase, point, modifiers, rate, pixels);
    if (phase == 2 && !wasOpenBeforeWheel && closeTimer != nullptr)
        closeTimer->running = true;
    return true;
}

// Returning early leaves running set, so a new wheel turn still treats the popup as opened by the
// wheel.
void CharacterButton::closeTimerFired()
{
    // The pointer resting on the panel keeps it open.
    if (popup != nullptr && popup->hoverChild != nullptr)
        return;
    checked = false;
    if (closeTimer != nullptr)
        closeTimer->running = false;
}
