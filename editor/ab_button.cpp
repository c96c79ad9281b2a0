/*
 * Cuts the first text segment in two at each paint and draws the parts side by side, the inactive
 * one with less alpha. A disabled button or missing texts fall back to the base class.
 */
#include "editor/ab_button.h"

#include <algorithm>

#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"

namespace {

int scaledAlpha(int alpha, int factor)
{
    // Rounded alpha * factor / 255 in integers: 255 and 90 give x = 23078, then (90 + 23078) / 256
    // = 90.
    const int x = alpha * factor + 128;
    return (x / 256 + x) / 256;
}

void assignPart(gui::Text& part, const gui::Text& segment, const std::string& text, int factor)
{
    UpdateScope batch(part);
    part.assignStyle(segment, text);
    // Read from the segment, not the part, so repeated paints do not dim further.
    gui::Color colour = segment.colour.get();
    colour.a = static_cast<std::uint8_t>(scaledAlpha(colour.a, factor));
    part.colour = colour;
    part.bold = segment.bold.get();
}

} // namespace

ABButton::ABButton(gui::UserInterface& userInterface, Style* style) : gui::Button(userInterface, style)
{
    firstPart = userInterface.platformDelegate().createText();
    secondPart = userInterface.platformDelegate().createText();
}

ABButton::~ABButton()
{
    delete firstPart;
    delete secondPart;
}

void ABButton::propertyChanged(AbstractProperty* property)
{
    if (property == &compareState) {
        invalidateRect(localRect);
        return;
    }
    gui::Button::propertyChanged(property);
}

void ABButton::paintTextSegments(gui::Canvas& canvas, gui::Point origin)
{
    gui::Text* segment0 = segment(0);
    if (!enabled.get() || segment0 == nullptr || firstPart == nullptr || secondPart == nullptr) {
        gui::Button::paintTextSegments(canvas, origin);
        return;
    }
    const int state = std::clamp(compareState.get(), 0, 1);
    const std::string& text = segment0->text.get();
    // The slash goes with the current side: "A/" and "B", or "A" and "/B". The min keeps substr in
    // range for short text.
    const std::size_t split = std::min(text.size(), static_cast<std::size_t>(2 - state));
    assignPart(*firstPart, *segment0, text.substr(0, split), state == 0 ? 255 : dimmedFactor);
    assignPart(*secondPart, *segment0, text.substr(split), state == 1 ? 255 : dimmedFactor);
    canvas.drawText(*firstPart, origin, 255);
    canvas.drawText(*secondPart, gui::Point(origin.x + firstPart->width(), origin.y), 255);
}
