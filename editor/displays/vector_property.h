#pragma once
// List-valued properties of the displays: explicit line values and exclusion
// rectangles of a grid. The value list changes on any difference; rectangles
// count as moved only beyond the toolkit's rectangle tolerance (0.001).
#include <cstddef>
#include <vector>

#include "core/events/property.h"
#include "gui/core/geometry.h"

template <class T>
class VectorProperty;

template <>
class VectorProperty<float> : public Property<std::vector<float>>
{
public:
    explicit VectorProperty(PropertyOwner* owner = nullptr) : Property<std::vector<float>>(owner) {}

    void assign(std::vector<float> value) override
    {
        bool differs = value.size() != stored.size();
        for (std::size_t i = 0; !differs && i < value.size(); ++i)
            differs = !(value[i] == stored[i]);
        if (!differs)
            return;
        stored = std::move(value);
        notifyOwner();
    }
    using Property<std::vector<float>>::set;
};

template <>
class VectorProperty<gui::BasicRect<float>> : public Property<std::vector<gui::BasicRect<float>>>
{
public:
    using Rects = std::vector<gui::BasicRect<float>>;
    explicit VectorProperty(PropertyOwner* owner = nullptr) : Property<Rects>(owner) {}

    void assign(Rects value) override
    {
        bool differs = value.size() != stored.size();
        for (std::size_t i = 0; !differs && i < value.size(); ++i)
            differs = PropertyCompare<gui::BasicRect<float>>::differs(stored[i], value[i]);
        if (!differs)
            return;
        stored = std::move(value);
        notifyOwner();
    }
    using Property<Rects>::set;
};
