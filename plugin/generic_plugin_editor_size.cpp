// The editor window's size: a named or custom base size plus the panels that
// are shown, and the nearest allowed size for a requested one.
#include <algorithm>
#include <cmath>
#include <utility>

#include "plugin/generic_plugin.h"
#include "plugin/state/plugin_settings.h"

namespace {

EditorLayout& moduleLayout()
{
    static EditorLayout layout;
    return layout;
}

constexpr float factorTolerance = 1.0f / 8388608.0f; // 2^-23

bool hasFactor(const EditorLayout& layout, const EditorLayout::Panel& panel, std::int32_t d)
{
    return layout.hasPanelFactors && std::fabs(panel.factor[d]) > factorTolerance;
}

std::int32_t truncated(double v)
{
    if (!(v > -2147483648.0 && v < 2147483647.0))
        return 0;
    return static_cast<std::int32_t>(v);
}

std::int32_t namedSize(const EditorLayout& layout, std::int32_t index, std::int32_t d)
{
    if (index < 0 || index >= static_cast<std::int32_t>(layout.sizes.size()))
        return 0;
    const EditorLayout::Size& s = layout.sizes[static_cast<std::size_t>(index)];
    return d == 0 ? s.width : s.height;
}

} // namespace

void GenericPlugin::setEditorLayout(EditorLayout layout)
{
    moduleLayout() = std::move(layout);
}

const EditorLayout& GenericPlugin::editorLayout()
{
    return moduleLayout();
}

std::int32_t GenericPlugin::editorFlags() const
{
    return editorLayout().options;
}

std::int32_t GenericPlugin::baseEditorSize(std::int32_t dimension) const
{
    const EditorLayout& layout = editorLayout();
    if (instanceSettings == nullptr)
        return namedSize(layout, 0, dimension);
    const std::int32_t index = instanceSettings->layout.get();
    if (index == -1)
        return dimension == 0 ? instanceSettings->width.get() : instanceSettings->height.get();
    return namedSize(layout, index, dimension);
}

bool GenericPlugin::panelShown(std::int32_t panel) const
{
    const EditorLayout& layout = editorLayout();
    if (instanceSettings == nullptr || panel < 0 || panel >= static_cast<std::int32_t>(layout.panels.size()))
        return false;
    const std::int32_t source = layout.panels[static_cast<std::size_t>(panel)].visibilityParameter;
    if (source == -1)
        return panel < 31 && (instanceSettings->panels.get() & (1 << panel)) != 0;
    const AbstractPluginParameter* p = parameter(source);
    return p != nullptr && std::fabs(p->value()) > factorTolerance;
}

std::int32_t GenericPlugin::panelExtent(std::int32_t panel, std::int32_t dimension) const
{
    const EditorLayout& layout = editorLayout();
    const std::size_t panels = layout.panels.size();
    if (panel < 0 || static_cast<std::size_t>(panel) >= panels || dimension < 0 || dimension > 1)
        return 0;
    if (panelSizeCache.size() == 2 * panels + 2)
        return std::max(panelSizeCache[2 * static_cast<std::size_t>(panel) + static_cast<std::size_t>(dimension)], 0);

    const EditorLayout::Panel& p = layout.panels[static_cast<std::size_t>(panel)];
    const double base = baseEditorSize(dimension);
    std::int32_t v = std::max(p.fixed[dimension], 0);
    if (hasFactor(layout, p, dimension)) {
        const double f = p.factor[dimension];
        v = std::max(v, truncated(base - base / (f + 1.0)));
    }
    return v;
}

std::int32_t GenericPlugin::totalEditorSize(std::int32_t a, std::int32_t dimension, bool inverse, bool& forced) const
{
    const EditorLayout& layout = editorLayout();
    if (dimension < 0 || dimension > 1)
        return a;
    const std::size_t panels = layout.panels.size();
    const std::size_t baseSlot = 2 * panels + static_cast<std::size_t>(dimension);
    const bool fresh = panelSizeCache.size() != 2 * panels + 2;
    panelSizeCache.resize(2 * panels + 2, 0);
    bool recompute = fresh || inverse || panelSizeCache[baseSlot] != a;
    const std::int32_t sign = inverse ? -1 : 1;

    std::int64_t sum = 0;
    for (std::size_t k = 0; k < panels; ++k) {
        const std::size_t i = inverse ? panels - 1 - k : k;
        const EditorLayout::Panel& p = layout.panels[i];
        if (recompute) {
            std::int32_t v = std::max(p.fixed[dimension], 0);
            if (hasFactor(layout, p, dimension)) {
                const double f = p.factor[dimension];
                v = std::max(v, inverse ? truncated(a * (1.0 - 1.0 / (f + 1.0))) : truncated(a * f));
            }
            panelSizeCache[2 * i + static_cast<std::size_t>(dimension)] = v;
            panelSizeCache[baseSlot] = a;
        }
        if (panelShown(static_cast<std::int32_t>(i))) {
            sum += sign * panelExtent(static_cast<std::int32_t>(i), dimension);
        } else if (p.fixed[dimension] < 0) {
            forced = true;
            a = -p.fixed[dimension];
            recompute = true;
        }
    }
    const std::int32_t result = static_cast<std::int32_t>(std::clamp<std::int64_t>(a + sum, INT32_MIN, INT32_MAX));
    if (inverse)
        panelSizeCache[baseSlot] = result;
    return result;
}

namespace {

std::int32_t layoutMode(const EditorLayout& layout, const GenericPlugin::Settings* settings)
{
    const std::int32_t index = settings != nullptr ? settings->layout.get() : 0;
    if ((layout.options & EditorLayout::compactLayout) != 0 && index == 0)
        return 1;
    return index == -1 ? 2 : 0;
}

} // namespace

std::int32_t GenericPlugin::editorWidth() const
{
    bool forced = false;
    std::int32_t w = totalEditorSize(baseEditorSize(0), 0, false, forced);
    const_cast<GenericPlugin*>(this)->adjustEditorWidth(w, layoutMode(editorLayout(), instanceSettings.get()));
    return w;
}

std::int32_t GenericPlugin::editorHeight() const
{
    bool forced = false;
    std::int32_t h = totalEditorSize(baseEditorSize(1), 1, false, forced);
    const_cast<GenericPlugin*>(this)->adjustEditorHeight(h, layoutMode(editorLayout(), instanceSettings.get()));
    return h;
}

std::int32_t GenericPlugin::maxEditorWidth() const
{
    std::int32_t largest = 0;
    for (const EditorLayout::Size& s : editorLayout().sizes)
        largest = std::max(largest, s.width);
    return std::max(editorWidth(), largest);
}

std::int32_t GenericPlugin::maxEditorHeight() const
{
    std::int32_t largest = 0;
    for (const EditorLayout::Size& s : editorLayout().sizes)
        largest = std::max(largest, s.height);
    return std::max(editorHeight(), largest);
}

bool GenericPlugin::constrainEditorSize(std::int32_t& width, std::int32_t& height)
{
    const EditorLayout& layout = editorLayout();
    const bool compact = (layout.options & EditorLayout::compactLayout) != 0;
    const std::int32_t requestedW = width;
    const std::int32_t requestedH = height;

    std::int32_t baseW = 0;
    std::int32_t baseH = 0;
    bool any = false;
    for (std::size_t i = compact ? 1 : 0; i < layout.sizes.size(); ++i) {
        const EditorLayout::Size& s = layout.sizes[i];
        baseW = any ? std::min(baseW, s.width) : s.width;
        baseH = any ? std::min(baseH, s.height) : s.height;
        any = true;
    }
    adjustEditorWidth(baseW, 0);
    adjustEditorHeight(baseH, 0);
    bool forcedW = false;
    bool forcedH = false;
    const std::int32_t minW = totalEditorSize(baseW, 0, false, forcedW);
    const std::int32_t minH = totalEditorSize(baseH, 1, false, forcedH);

    if (compact && !layout.sizes.empty()) {
        std::int64_t compactW = layout.sizes[0].width;
        std::int64_t compactH = layout.sizes[0].height;
        for (std::size_t i = 0; i < layout.panels.size(); ++i) {
            if (!panelShown(static_cast<std::int32_t>(i)))
                continue;
            const EditorLayout::Panel& p = layout.panels[i];
            std::int32_t w = std::max(p.fixed[0], 0);
            std::int32_t h = std::max(p.fixed[1], 0);
            if (layout.hasPanelFactors) {
                w = std::max(w, truncated(static_cast<double>(layout.sizes[0].width) * p.factor[0]));
                h = std::max(h, truncated(static_cast<double>(layout.sizes[0].height) * p.factor[1]));
            }
            compactW += w;
            compactH += h;
        }
        std::int32_t cw = static_cast<std::int32_t>(std::clamp<std::int64_t>(compactW, 0, INT32_MAX - 20));
        std::int32_t ch = static_cast<std::int32_t>(std::clamp<std::int64_t>(compactH, 0, INT32_MAX - 20));
        adjustEditorWidth(cw, 1);
        adjustEditorHeight(ch, 1);
        const std::int32_t snapW = cw + 20;
        const std::int32_t snapH = ch + 20;
        const bool inCompact = instanceSettings != nullptr && instanceSettings->layout.get() == 0;
        if (inCompact) {
            if (width < std::max(minW, snapW) && height < std::max(minH, snapH)) {
                width = cw;
                height = ch;
                return width != requestedW || height != requestedH;
            }
        } else {
            if (width == cw && height == ch)
                return false;
            if (width > 0 && width < std::min(minW, snapW) && height > 0 && height < std::min(minH, snapH)) {
                width = cw;
                height = ch;
                return true;
            }
        }
    }

    width = forcedW ? minW : std::max(width, minW);
    height = forcedH ? minH : std::max(height, minH);
    return width != requestedW || height != requestedH;
}
