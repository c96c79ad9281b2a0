// Editor services of the plug-in object that the editor and the host adapters
// call on the main thread.
#include <optional>

#include "plugin/editor_layout.h"
#include "plugin/generic_plugin.h"
#include "plugin/state/plugin_settings.h"

void GenericPlugin::setEditorSize(std::int32_t width, std::int32_t height)
{
    constrainEditorSize(width, height);
    Settings* own = instanceSettings.get();
    if (own == nullptr || (editorFlags() & EditorLayout::resizable) == 0)
        return;
    if (width == editorWidth() && height == editorHeight())
        return;

    // Every property below is saved once, when the scope ends.
    UpdateScope batch(*own);
    const EditorLayout& layout = editorLayout();
    std::int32_t index = -1;
    for (std::size_t i = 0; i < layout.sizes.size(); ++i) {
        bool forced = false;
        std::int32_t w = totalEditorSize(layout.sizes[i].width, 0, false, forced);
        std::int32_t h = totalEditorSize(layout.sizes[i].height, 1, false, forced);
        const std::int32_t mode = i == 0 && (layout.options & EditorLayout::compactLayout) != 0 ? 1 : 0;
        adjustEditorWidth(w, mode);
        adjustEditorHeight(h, mode);
        if (w == width && h == height) {
            index = static_cast<std::int32_t>(i);
            break;
        }
    }
    own->layout = index;

    bool forcedWidth = false;
    bool forcedHeight = false;
    const std::int32_t baseWidth = totalEditorSize(width, 0, true, forcedWidth);
    const std::int32_t baseHeight = totalEditorSize(height, 1, true, forcedHeight);
    if (!forcedWidth)
        own->width = baseWidth;
    if (!forcedHeight)
        own->height = baseHeight;
    panelSizeCache.clear();
}
