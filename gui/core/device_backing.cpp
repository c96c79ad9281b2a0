/*
 * Turns a monitor scale into the scale the interface uses and reports it to listeners.
 * setDeviceScale reduces the input to a step index, effectiveScaleIndex picks an override for that
 * step or the step itself, and recompute publishes the result. Switching fullScreen and parsing
 * override text end in the same recompute. Both override tables map a device step index to an
 * interface step index, with -1 for no choice.
 */
#include "gui/core/device_backing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gui {

DeviceBacking::DeviceBacking() : fullScreen(this, false)
{
    windowedOverrides.fill(-1);
    fullScreenOverrides.fill(-1);
}

float DeviceBacking::quantiseScale(float scale)
{
    if (scale > 2.6f)
        return 3.0f;
    if (scale > 2.4f)
        return 2.5f;
    if (scale > 2.2f)
        return 2.25f;
    if (scale > 1.8f)
        return 2.0f;
    if (scale > 1.6f)
        return 1.75f;
    if (scale > 1.4f)
        return 1.5f;
    if (scale > 1.2f)
        return 1.25f;
    return 1.0f;
}

std::int32_t DeviceBacking::stepIndex(float scale)
{
    const float q = quantiseScale(scale);
    // Exact comparison works because quantiseScale returns only values found in steps, each
    // exactly representable in binary.
    for (std::int32_t i = 0; i < stepCount; ++i)
        if (steps[std::size_t(i)] == q)
            return i;
    return 0;
}

void DeviceBacking::setDeviceScale(float scale)
{
    const std::int32_t index = stepIndex(scale);
    if (index == deviceIndex)
        return;
    deviceIndex = index;
    // Without this, moving from step 1.5 to 2.0 with an override of 2.0 to 1.5 would leave the
    // scale equal and recompute silent.
    interfaceScale = 0; // the listeners are always told
    recompute();
}

std::int32_t DeviceBacking::effectiveScaleIndex() const
{
    const bool full = fullScreen.get();
    std::int32_t u = (full ? fullScreenOverrides : windowedOverrides)[std::size_t(deviceIndex)];
    // Only -1 falls back to the full-screen default; other out-of-range values go straight to the
    // device step.
    if (u == -1 && full)
        u = fullScreenDefault;
    if (u < 0 || u >= stepCount)
        u = deviceIndex;
    return u;
}

void DeviceBacking::recompute()
{
    const float next = steps[std::size_t(effectiveScaleIndex())];
    if (std::fabs(next - interfaceScale) <= 1.1920929e-7f)
        return;
    interfaceScale = next;
    // From the last added to the first; a listener may remove itself meanwhile.
    for (std::size_t i = listeners.size(); i > 0; --i) {
        // A callback may shrink the list: if the last of three listeners removes all of them, the
        // remaining two turns are skipped here.
        if (i > listeners.size())
            continue;
        listeners[i - 1]->backingScaleChanged();
    }
}

float DeviceBacking::snap(float value)
{
    // Fractions of about 0.3 and more round up: at scale 1.5, 10.3 is 15.45 device pixels, which
    // becomes 16 and returns as 10.667.
    return std::floor(value * interfaceScale + 0.7f) / interfaceScale;
}

void DeviceBacking::removeListener(BackingScaleListener* listener)
{
    auto it = std::find(listeners.begin(), listeners.end(), listener);
    if (it != listeners.end())
        listeners.erase(it);
}

void DeviceBacking::propertyChanged(AbstractProperty* property)
{
    if (property == &fullScreen)
        recompute();
}

namespace {

// A decimal integer of the whole text, independent of the locale.
bool readInteger(std::string_view text, int& value)
{
    if (text.empty())
        return false;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size())
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        // Checked after each digit, so v cannot overflow and the result fits an int.
        if (v > 1000000000)
            return false;
    }
    value = int(negative ? -v : v);
    return true;
}

} // namespace

void DeviceBacking::parseScaleOverrides(std::string_view text)
{
    windowedOverrides.fill(-1);
    fullScreenOverrides.fill(-1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(',', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view entry = text.substr(pos, end - pos);
        bool full = false;
        if (!entry.empty() && entry[0] == 'F') {
            full = true;
            entry.remove_prefix(1);
        }
        const std::size_t colon = entry.find(':');
        // A malformed entry ends the parse, but the entries before it stay in force.
        if (colon == std::string_view::npos)
            break;
        int devicePercent = 0, interfacePercent = 0;
        if (!readInteger(entry.substr(0, colon), devicePercent) || !readInteger(entry.substr(colon + 1), interfacePercent))
            break;
        // "150:125" stores 1 at index 2 of the windowed table; "F200:250" stores 6 at index 4 of
        // the full-screen one.
        const std::int32_t d = stepIndex(float(devicePercent) * 0.01f);
        const std::int32_t u = stepIndex(float(interfacePercent) * 0.01f);
        (full ? fullScreenOverrides : windowedOverrides)[std::size_t(d)] = u;
        recompute();
        pos = end + 1;
    }
    // Needed when the loop stored nothing, since the tables were still cleared above.
    recompute();
}

std::string DeviceBacking::formatScaleOverrides() const
{
    std::string out;
    char buffer[32];
    auto append = [&](const std::array<std::int32_t, stepCount>& row, const char* prefix) {
        for (std::int32_t d = 0; d < stepCount; ++d) {
            const std::int32_t u = row[std::size_t(d)];
            if (u < 0 || u >= stepCount)
                continue;
            std::snprintf(buffer, sizeof buffer, "%s%d:%d", prefix, int(std::lround(steps[std::size_t(d)] * 100)),
                          int(std::lround(steps[std::size_t(u)] * 100)));
            if (!out.empty())
                out += ',';
            out += buffer;
        }
    };
    append(windowedOverrides, "");
    append(fullScreenOverrides, "F");
    return out;
}

float DeviceBacking::lookupScale(float deviceScale, std::string_view text)
{
    DeviceBacking backing;
    backing.parseScaleOverrides(text);
    // Only the windowed table is consulted, so entries marked F have no effect on the answer.
    const std::int32_t d = stepIndex(deviceScale);
    const std::int32_t u = backing.windowedOverrides[std::size_t(d)];
    return steps[std::size_t(u >= 0 && u < stepCount ? u : d)];
}

} // namespace gui
