#pragma once
// The editor's size table: named base sizes and optional panels that add to
// the window's width or height while shown. One per module.
#include <cstdint>
#include <string>
#include <vector>

struct EditorLayout
{
    enum Option : std::int32_t
    {
        // Named size 0 is a compact layout with its own snapping rule.
        compactLayout = 1,
        // The editor takes custom sizes.
        resizable = 2
    };

    struct Size
    {
        std::int32_t width = 0;
        std::int32_t height = 0;
        // The size's name in the editor's size menu.
        std::string name{};
    };

    struct Panel
    {
        // At least this much; a negative extent on a hidden panel fixes the
        // window's size in that dimension.
        std::int32_t fixed[2] = {0, 0};
        // At least this share of the base size (forward); used when the
        // layout has factors.
        float factor[2] = {0.0f, 0.0f};
        // Plug-in index of the parameter that shows the panel, or -1 when
        // the panel's bit in the settings' panel mask does.
        std::int32_t visibilityParameter = -1;
    };

    std::vector<Size> sizes;
    std::int32_t options = 0;
    std::vector<Panel> panels;
    bool hasPanelFactors = false;
    // Defaults of the per-instance settings.
    std::int32_t defaultSizeIndex = 0;
    std::int32_t defaultPanelMask = 0;
};
