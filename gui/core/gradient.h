#pragma once
// Colour gradients: stops {colour, position} in ascending position order, with
// a cached segment so repeated lookups of nearby positions skip the search.
#include <cstdint>
#include <vector>

#include "core/events/property.h"
#include "gui/core/color.h"

namespace gui {

class IGradient
{
public:
    virtual ~IGradient() = default;
    // Index of the first stop above the position: the stop count past the last
    // stop, -1 without stops.
    virtual std::int32_t segmentIndexAt(float position) const = 0;
    virtual FloatColor colourAt(float position) const = 0;
    virtual std::int32_t stopCount() const = 0;
    virtual Color stopColour(std::int32_t index) const = 0;
    virtual float stopPosition(std::int32_t index) const = 0;
    // At least one stop and every stop opaque.
    virtual bool isOpaque() const = 0;
};

// Piecewise-linear interpolation between stops of V, computed in F.
template <class V, class F>
class SegmentInterpolator
{
public:
    struct Stop
    {
        V value;
        float position;
    };

    // Stops must be appended in ascending position order; nothing sorts them.
    void addStop(V value, float position)
    {
        stops.push_back({value, position});
        cached = -1;
    }
    void clearStops()
    {
        stops.clear();
        cached = -1;
    }

    std::int32_t segmentAt(float x) const
    {
        const std::int32_t n = std::int32_t(stops.size());
        if (n == 0)
            return -1;
        if (cached > 0 && cached < n && x < stops[cached].position && x >= stops[cached - 1].position)
            return cached;
        // First stop whose position is greater than x.
        std::int32_t lo = 0, hi = n;
        while (lo < hi) {
            const std::int32_t mid = (lo + hi) / 2;
            if (stops[mid].position > x)
                hi = mid;
            else
                lo = mid + 1;
        }
        if (lo > 0 && lo < n)
            cached = lo;
        return lo;
    }

protected:
    std::vector<Stop> stops;
    mutable std::int32_t cached = -1;
};

class Gradient : public SegmentInterpolator<Color, FloatColor>, public IGradient
{
public:
    Gradient() = default;
    // Three stops: the first colour at 0, the middle at 0.5, the last at 1.
    Gradient(Color first, const Property<Color>& middle, const Property<Color>& last);
    Gradient(const Gradient& other) : SegmentInterpolator(other) { cached = -1; }
    Gradient& operator=(const Gradient& other)
    {
        stops = other.stops;
        cached = -1;
        return *this;
    }

    // Any gradient with every stop alpha multiplied by the opacity (exact rounding).
    static Gradient copyWithOpacity(const IGradient& gradient, int opacity);
    // The destination gets the source's stops in the same order.
    static void copyStops(Gradient& destination, const Gradient& source);
    // Same stop count, and every stop with the same position and colour bytes.
    bool sameStops(const Gradient& other) const;

    std::int32_t segmentIndexAt(float position) const override { return segmentAt(position); }
    FloatColor colourAt(float position) const override;
    std::int32_t stopCount() const override { return std::int32_t(stops.size()); }
    Color stopColour(std::int32_t index) const override { return stops[std::size_t(index)].value; }
    float stopPosition(std::int32_t index) const override { return stops[std::size_t(index)].position; }
    bool isOpaque() const override;
};

} // namespace gui

// A gradient property notifies only when a stop differs.
template <>
struct PropertyCompare<gui::Gradient>
{
    static bool differs(const gui::Gradient& stored, const gui::Gradient& value) { return !stored.sameStops(value); }
};
