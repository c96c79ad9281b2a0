#pragma once
// The product's preset browser pop-up as the editor owns it.
#include "gui/core/geometry.h"

namespace gui {
class Control;
class PopupMenu;
} // namespace gui

class AbstractPresetBrowser
{
public:
    virtual ~AbstractPresetBrowser() = default;
    // Its "Save As..." button; the save dialog opens beside it.
    virtual gui::Control* saveAsControl() = 0;
    virtual void show() = 0;
    // Centre of the preset name button, in window coordinates.
    virtual void setAnchorPoint(gui::BasicPoint<float> point) = 0;
    virtual void attachPresetButton(gui::PopupMenu* menu) = 0;
    virtual void layout() = 0;
};
