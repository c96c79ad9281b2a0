// The editor's size in an opened window at a host scale, for the display
// tests of the host adapters: the window in device pixels, the root in window
// units, and the size index that the once-a-second size checker leaves on the
// editor's screen.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "gui/core/root_control.h"
#include "gui/x11/windows_control.h"
#include "gui/x11/windows_interface.h"
#include "platform/x11/x11_window.h"
#include "plugin/editor_layout.h"
#include "plugin/generic_plugin.h"
#include "plugin/state/plugin_settings.h"

namespace testsupport {

// Sizes a user may have chosen and saved.
struct SavedSize
{
    std::int32_t index;
    const char* name;
};

inline constexpr SavedSize savedSizes[] = {{1, "Small"}, {2, "Medium"}, {3, "Large"}};

// Stores the table's size at the index as the instance's editor size, as the
// size menu does.
inline void chooseEditorSize(GenericPlugin& plugin, std::int32_t index)
{
    const EditorLayout::Size& size = GenericPlugin::editorLayout().sizes[std::size_t(index)];
    plugin.setEditorSize(size.width, size.height);
}

// Puts the instance's saved editor size back when it goes: on a screen too
// small for a size the size checker saves a smaller one, and the program's
// later tests (and runs) read the saved settings.
class EditorSizeKeeper
{
public:
    explicit EditorSizeKeeper(GenericPlugin& plugin)
        : plugin(plugin), width(plugin.editorWidth()), height(plugin.editorHeight())
    {
    }
    ~EditorSizeKeeper() { plugin.setEditorSize(width, height); }
    EditorSizeKeeper(const EditorSizeKeeper&) = delete;
    EditorSizeKeeper& operator=(const EditorSizeKeeper&) = delete;

private:
    GenericPlugin& plugin;
    std::int32_t width, height;
};

inline std::int32_t savedSizeIndex(GenericPlugin& plugin)
{
    return plugin.settings() != nullptr ? plugin.settings()->layout.get() : -2;
}

// The chosen index while its table size fits the screen (window units, whole
// pixels); else the largest smaller one that does, Compact at the least.
inline std::int32_t sizeIndexThatFits(std::int32_t index, gui::BasicPoint<float> screen)
{
    const auto& sizes = GenericPlugin::editorLayout().sizes;
    const float w = std::nearbyint(screen.x), h = std::nearbyint(screen.y);
    while (index > 0
        && (float(sizes[std::size_t(index)].width) > w || float(sizes[std::size_t(index)].height) > h))
        --index;
    return index;
}

// The window is width x height window units at the scale: that many units in
// the root, that times the scale in device pixels on the server.
inline ::testing::AssertionResult openedAt(gui::WindowsInterface& window, float width, float height, float scale)
{
    gui::RootControl* root = window.rootControl();
    gui::WindowsControl* control = window.windowControl();
    platform::X11Rect r;
    if (root == nullptr || control == nullptr || control->window() == nullptr || !control->window()->geometry(r))
        return ::testing::AssertionFailure() << "no window";
    const float s = window.deviceBacking.scale();
    const bool ok = std::fabs(s - scale) < 0.001f && std::fabs(root->width() - width) < 0.001f
        && std::fabs(root->height() - height) < 0.001f && r.width == int(std::lround(width * scale))
        && r.height == int(std::lround(height * scale));
    auto result = ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    return result << "scale " << s << ", root " << root->width() << " x " << root->height() << ", window "
                  << r.width << " x " << r.height << " pixels";
}

} // namespace testsupport
