/*
 * Shrinks the stored editor size when the editor is larger than the screen. Sizes are compared in
 * whole units. The index into the size table is lowered first and the custom width and height are
 * limited after it; both go into the settings, and the return value tells the caller to apply
 * them.
 */
#include "editor/editor_size_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "plugin/state/plugin_settings.h"

namespace {

// Rounds to the nearest integer, saturating (NaN counts as 0).
std::int64_t rounded(float v)
{
    if (!(v == v))
        return 0;
    const double r = std::nearbyint(double(v));
    // The bounds lie well inside the 64-bit range, so the cast is defined even for infinities.
    return std::int64_t(std::clamp(r, -9.0e15, 9.0e15));
}

} // namespace

bool checkEditorSize(GenericPlugin::Settings& settings, const std::vector<EditorLayout::Size>& sizes,
                     gui::BasicPoint<float> editorSize, gui::BasicPoint<float> screen, bool fullScreen)
{
    if (fullScreen)
        return false;
    const std::int64_t screenWidth = rounded(screen.x);
    const std::int64_t screenHeight = rounded(screen.y);
    // Rounding comes first, so an editor width of 1000.4 still fits a screen of 1000.
    if (!(rounded(editorSize.x) > screenWidth || rounded(editorSize.y) > screenHeight))
        return false;

    std::int32_t index = settings.layout.get();
    // An index past the table counts as too large.
    if (!sizes.empty() && index >= std::int32_t(sizes.size()))
        index = std::int32_t(sizes.size()) - 1;
    // Stops at index 0 even if that size is too large as well. A negative index or an empty table
    // leaves the index as it is.
    while (index > 0 && std::size_t(index) < sizes.size() &&
           (sizes[std::size_t(index)].width > screenWidth || sizes[std::size_t(index)].height > screenHeight))
        --index;
    // The limits clamp; a store that changes nothing notifies nobody.
    settings.layout = index;

    // The limit is compared in 64 bits before narrowing, so a huge screen value cannot wrap
    // around.
    const auto clip = [](std::int32_t v, std::int64_t limit) {
        return std::int32_t(std::clamp<std::int64_t>(std::min<std::int64_t>(v, limit),
                                                     std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max()));
    };
    settings.width = clip(settings.width.get(), screenWidth);
    settings.height = clip(settings.height.get(), screenHeight);
    return true;
}
