/*
 * Paints a border, a fill inside it and a gradient on top. Changes of size, scale, border width or
 * gradient settings lead to rebuildGradientImage, which leaves either a finished image or none;
 * paint draws the image if there is one and otherwise fills the gradient through the canvas.
 */
#include "gui/controls/shape.h"

#include <algorithm>

#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/user_interface.h"

namespace gui {

Shape::Shape(UserInterface& userInterface, Color fill) : Control(userInterface), fillColour(this, fill) {}

Shape::~Shape()
{
    releaseBitmap(gradientImage);
}

void Shape::propertyChanged(AbstractProperty* property)
{
    if (property == &borderWidth || property == &gradient || property == &gradientDirection
        || property == &gradientType) {
        rebuildGradientImage();
        invalidateRect(localRect);
    } else if (property == &fillColour || property == &borderColour) {
        // Neither colour is part of the gradient image, so a repaint is enough.
        invalidateRect(localRect);
    }
    Control::propertyChanged(property);
}

void Shape::rebuildGradientImage()
{
    if (gradient.get().stopCount() == 0 || gradientType.get() == gradientPerPaint) {
        releaseBitmap(gradientImage);
        return;
    }
    if (gradientImage == nullptr)
        gradientImage = new Bitmap(&userInterface().deviceBacking);
    // The image covers the area inside the border: 100 wide with a border of 3 gives 94. A border
    // too thick for the control gives 0.
    const float inset = 2 * borderWidth.get();
    const float w = std::max(width() - inset, 0.0f);
    const float h = std::max(height() - inset, 0.0f);
    gradientImage->setSize(w, h);
    gradientImage->clear();
    gradientImage->fillGradientRect(Rect(0, 0, w, h), gradient.get(), gradientDirection.get(), 0.0f, 1.0f);
}

void Shape::paint(Canvas& canvas)
{
    Rect r = localRect;
    const float b = borderWidth.get();
    if (b > 0) {
        // The fill and the gradient below use this smaller rectangle too. A border wider than half
        // a side would turn it inside out, hence the empty one.
        r = Rect(r.left + b, r.top + b, r.right - b, r.bottom - b);
        if (r.isEmpty())
            r = Rect();
        canvas.frameRect(r, borderColour.get(), b);
    }
    if (fillColour.get().a != 0)
        canvas.fillRect(r, fillColour.get());
    if (gradientImage != nullptr) {
        const Rect l = gradientImage->logicalBounds();
        canvas.drawBitmap(*gradientImage, Rect(r.left, r.top, r.left + l.width(), r.top + l.height()), Point(0, 0),
                          255);
    } else if (gradient.get().stopCount() > 0) {
        canvas.fillGradient(gradient.get(), r, gradientDirection.get(), 0.0f, 1.0f, 255);
    }
}

void Shape::resized()
{
    Control::resized();
    rebuildGradientImage();
}

void Shape::refreshForScale()
{
    Control::refreshForScale();
    rebuildGradientImage();
}

} // namespace gui
