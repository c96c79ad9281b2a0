#pragma once
// Finds a knob the editor reports at its own centre, so that a press there
// reaches that knob's parameter.
#include "editor/generic_plugin_interface.h"
#include "gui/controls/knob.h"
#include "gui/core/control.h"

namespace testsupport {

// A visible knob that the editor names at its centre, and that centre in window units.
inline bool findKnob(gui::Control* parent, GenericPluginInterface& editor, gui::Knob*& knob,
                     gui::BasicPoint<float>& at)
{
    for (gui::Control* c : parent->childList()) {
        if (!c->visible.get())
            continue;
        if (auto* k = dynamic_cast<gui::Knob*>(c); k != nullptr && k->parameterIndex.get() >= 0) {
            const gui::BasicRect<float> b = k->bounds.get();
            const gui::BasicPoint<float> centre = k->toWindow({(b.right - b.left) / 2, (b.bottom - b.top) / 2});
            if (editor.parameterAtPosition(centre) == k->parameterIndex.get()) {
                knob = k;
                at = centre;
                return true;
            }
        }
        if (findKnob(c, editor, knob, at))
            return true;
    }
    return false;
}

} // namespace testsupport
