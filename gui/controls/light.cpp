/*
 * Draws one of two images according to a flag and clears that flag when its timer fires, so a
 * caller that sets the flag and starts the timer gets a light that goes out by itself.
 */
#include "gui/controls/light.h"

#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"

namespace gui {

Light::Style::Style(UserInterface& userInterface)
    : Component(userInterface), off(new Bitmap(&userInterface.deviceBacking)),
      on(new Bitmap(&userInterface.deviceBacking))
{
}

Light::Style::~Style()
{
    delete off;
    off = nullptr;
    delete on;
    on = nullptr;
}

Light::Light(UserInterface& userInterface, Style& style)
    : Control(userInterface), lightStyle(&style), offTimer(userInterface.createTimer())
{
    offTimer->timerEvent.setPrimaryHandler(this, &Light::onTimer);
    // The size is read once, here, and from the off image alone; loading another image later
    // leaves the bounds as they are.
    setBounds(0, 0, style.offImage().logicalWidth(), style.offImage().logicalHeight());
}

Light::~Light()
{
    delete offTimer;
    offTimer = nullptr;
}

void Light::propertyChanged(AbstractProperty* property)
{
    if (property == &on)
        invalidateRect(localRect);
    Control::propertyChanged(property);
}

void Light::paint(Canvas& canvas)
{
    Bitmap& image = on.get() ? lightStyle->onImage() : lightStyle->offImage();
    const Rect l = image.logicalBounds();
    canvas.drawBitmap(image, Rect(0, 0, l.width(), l.height()), Point(0, 0), 255);
}

void Light::onTimer()
{
    // Stopped first, so one start of the timer gives one flash.
    offTimer->running = false;
    if (on.get())
        on = false;
}

} // namespace gui
