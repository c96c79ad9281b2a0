// The base input operations of a control.
#include "gui/core/control.h"

namespace gui {

void Control::cancelPress() {}

void Control::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    lastButton = button;
    lastPoint = point;
    lastModifiers = modifiers;
    mouseDownEvent.notify(this);
}

bool Control::gesture(int, int, BasicPoint<float>, int, BasicPoint<float>, BasicPoint<float>, float)
{
    return false;
}

void Control::mouseMove(BasicPoint<float> point, int modifiers)
{
    lastPoint = point;
    lastModifiers = modifiers;
    mouseMoveEvent.notify(this);
}

void Control::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    lastButton = button;
    lastPoint = point;
    lastModifiers = modifiers;
    mouseUpEvent.notify(this);
}

bool Control::wheel(int, BasicPoint<float>, int, BasicPoint<float>, BasicPoint<float>)
{
    return false;
}

void Control::touch(const TouchRecord&, BasicPoint<float>) {}

void Control::longPress(BasicPoint<float>) {}

} // namespace gui
