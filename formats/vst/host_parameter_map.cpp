#include "formats/vst/host_parameter_map.h"

#include <algorithm>
#include <cmath>

#include "plugin/parameters/generic_parameter_owner.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

constexpr float valueEpsilon = 1.1920929e-7f;
constexpr std::int32_t setFromHostFlags = 1;

} // namespace

AbstractPluginParameter* HostParameterMap::parameterOf(std::int32_t e) const
{
    return owner != nullptr && validEntry(e) ? owner->parameter(entries[std::size_t(e)].parameter) : nullptr;
}

void HostParameterMap::build()
{
    entries.clear();
    firstEntries.clear();
    if (owner == nullptr)
        return;
    const int count = owner->parameterCount();
    firstEntries.assign(std::size_t(count), -1);
    const std::vector<int> generations = owner->generationList();
    int previous = 0;
    for (int g = 0;; ++g) {
        bool last = false;
        int end = count;
        if (std::size_t(g) >= generations.size() || generations[std::size_t(g)] == -1)
            last = true;
        else
            end = std::min(generations[std::size_t(g)], count);
        for (int p = previous; p < end; ++p) {
            const AbstractPluginParameter* parameter = owner->parameter(p);
            firstEntries[std::size_t(p)] = std::int32_t(entries.size());
            entries.push_back({parameter != nullptr ? parameter->toHostValue(parameter->value(), g) : 0.0f, p, g, -1, {}});
        }
        for (int p = 0; p < previous && g > 0; ++p) {
            const AbstractPluginParameter* parameter = owner->parameter(p);
            if (parameter == nullptr || parameter->generationEnd(g - 1) == -1)
                continue;
            for (std::size_t e = entries.size(); e-- > 0;)
                if (entries[e].parameter == p) {
                    entries[e].next = std::int32_t(entries.size());
                    break;
                }
            entries.push_back({parameter->toHostValue(parameter->value(), g), p, g, -1, {}});
        }
        previous = std::max(previous, end);
        if (last)
            break;
    }
}

void HostParameterMap::assignNames()
{
    if (owner == nullptr)
        return;
    for (std::size_t p = 0; p < firstEntries.size(); ++p) {
        const AbstractPluginParameter* parameter = owner->parameter(int(p));
        const std::string name = parameter != nullptr ? parameter->name() : std::string();
        int k = 0;
        for (std::int32_t e = firstEntries[p]; validEntry(e); e = entries[std::size_t(e)].next, ++k) {
            if (k == 0)
                entries[std::size_t(e)].name = name;
            else if (k == 1)
                entries[std::size_t(e)].name = "Ex " + name;
            else
                entries[std::size_t(e)].name = "Ex" + std::to_string(k) + " " + name;
        }
    }
}

std::int32_t HostParameterMap::activeEntryFor(std::int32_t p, float v) const
{
    const std::int32_t first = firstEntry(p);
    if (first < 0)
        return -1;
    const AbstractPluginParameter* parameter = owner->parameter(p);
    std::int32_t result = first;
    if (parameter == nullptr)
        return result;
    for (std::int32_t e = entries[std::size_t(first)].next; validEntry(e); e = entries[std::size_t(e)].next)
        if (parameter->toHostValue(v, entries[std::size_t(e)].generation) > 0.001f)
            result = e;
    return result;
}

void HostParameterMap::setFromHost(std::int32_t a, float x)
{
    if (!validEntry(a) || owner == nullptr)
        return;
    entries[std::size_t(a)].hostValue = x;
    const std::int32_t p = entries[std::size_t(a)].parameter;
    AbstractPluginParameter* parameter = owner->parameter(p);
    if (parameter == nullptr)
        return;
    float v = 0.0f;
    std::int32_t g = firstEntry(p);
    for (std::int32_t f = entries[std::size_t(g)].next; validEntry(f); f = entries[std::size_t(f)].next)
        if (parameter->fromHostValue(entries[std::size_t(f)].hostValue, entries[std::size_t(f)].generation, v))
            g = f;
    if (g > a)
        return; // a later entry of the same parameter is in use and keeps control
    const HostParameterEntry& active = entries[std::size_t(g)];
    if (parameter->fromHostValue(active.hostValue, active.generation, v))
        parameter->setValue(v, setFromHostFlags);
    if (secondary != nullptr)
        if (AbstractPluginParameter* other = secondary->parameter(p))
            if (other->fromHostValue(active.hostValue, active.generation, v))
                other->setValue(v, setFromHostFlags);
}

void HostParameterMap::refreshValues(std::vector<std::int32_t>* changed)
{
    if (owner == nullptr)
        return;
    for (std::size_t p = 0; p < firstEntries.size(); ++p) {
        const AbstractPluginParameter* parameter = owner->parameter(int(p));
        if (parameter == nullptr)
            continue;
        const float value = parameter->value();
        for (std::int32_t e = firstEntries[p]; validEntry(e); e = entries[std::size_t(e)].next) {
            HostParameterEntry& entry = entries[std::size_t(e)];
            const float x = parameter->toHostValue(value, entry.generation);
            if (changed != nullptr && std::fabs(x - entry.hostValue) > valueEpsilon)
                changed->push_back(e);
            entry.hostValue = x;
        }
    }
}

float HostParameterMap::hostValueFor(std::int32_t e, float v) const
{
    const AbstractPluginParameter* parameter = parameterOf(e);
    return parameter != nullptr ? parameter->toHostValue(v, entries[std::size_t(e)].generation) : 0.0f;
}

float HostParameterMap::defaultValueFor(std::int32_t e) const
{
    const AbstractPluginParameter* parameter = parameterOf(e);
    return parameter != nullptr ? parameter->toHostValue(parameter->defaultValue(), entries[std::size_t(e)].generation)
                                : 0.0f;
}

std::string HostParameterMap::valueText(std::int32_t e, float x) const
{
    const AbstractPluginParameter* parameter = parameterOf(e);
    if (parameter == nullptr)
        return std::string();
    float v = 0.0f;
    if (std::isfinite(x) && parameter->fromHostValue(x, entries[std::size_t(e)].generation, v))
        return parameter->valueText(v);
    return "(Other)";
}

bool HostParameterMap::parseValueText(std::int32_t e, const std::string& text, float& x) const
{
    const AbstractPluginParameter* parameter = parameterOf(e);
    float v = 0.0f;
    if (parameter == nullptr || !parameter->parseText(text, v) || !std::isfinite(v))
        return false;
    x = parameter->toHostValue(v, entries[std::size_t(e)].generation);
    return true;
}
