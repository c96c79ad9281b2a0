#pragma once
// The product's editor layout and settings objects that count their writes,
// for the editor-size, editor-services and settings tests.
#include <cstdint>

#include "plugin/editor_layout.h"
#include "plugin/generic_plugin.h"
#include "plugin/state/plugin_settings.h"

namespace testsupport {

// The product's table: four named sizes, compact first, one side panel below
// the base that is at least 160 high and a third of the base height.
inline EditorLayout productLayout(bool resizable = true)
{
    EditorLayout layout;
    layout.sizes = {{680, 328}, {740, 450}, {840, 520}, {1000, 660}};
    layout.options = EditorLayout::compactLayout | (resizable ? EditorLayout::resizable : 0);
    EditorLayout::Panel panel;
    panel.fixed[1] = 160;
    panel.factor[1] = 1.0f / 3.0f;
    layout.panels = {panel};
    layout.hasPanelFactors = true;
    layout.defaultSizeIndex = 2;
    return layout;
}

// Settings that count how often they are written.
template <typename Base>
class Counting final : public Base
{
public:
    using Base::Base;
    int saves = 0;

protected:
    void update() override
    {
        ++saves;
        Base::update();
    }
};

using CountingSettings = Counting<GenericPlugin::Settings>;
using CountingSharedSettings = Counting<GenericPlugin::SharedSettings>;

} // namespace testsupport
