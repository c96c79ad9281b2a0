#pragma once
// A range selector as an owner could attach one to a gain display: five
// indexed ranges, 0 to 4, counting its writes.
#include <algorithm>
#include <string>

#include "plugin/parameters/plugin_parameter.h"

namespace displaytest {

struct RangeSelector final : AbstractPluginParameter
{
    explicit RangeSelector(GenericParameterOwner* owner) : AbstractPluginParameter(owner, Indexed, "Range") {}
    float normalise(float v) const override { return v / 4.0f; }
    float denormalise(float n) const override { return n * 4.0f; }
    std::string valueText(float v) const override { return std::to_string(int(v)); }
    float defaultValue() const override { return 0.0f; }
    float maxValue() const override { return 4.0f; }
    float minValue() const override { return 0.0f; }
    float value() const override { return current; }
    void setValue(float v, int) override
    {
        current = std::min(4.0f, std::max(0.0f, v));
        ++writes;
    }
    float current = 0.0f;
    int writes = 0;
};

} // namespace displaytest
