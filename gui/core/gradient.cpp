/*
 * Builds, copies, compares and samples colour gradients. Sampling asks segmentAt for the first
 * stop above the position and blends it with the stop before, while positions outside the stops
 * take the nearest end colour.
 */
#include "gui/core/gradient.h"

namespace gui {

namespace {
FloatColor toFloat(Color c) { return {float(c.r), float(c.g), float(c.b), float(c.a)}; }
} // namespace

// The two properties are read once, so later changes to them do not reach this gradient.
Gradient::Gradient(Color first, const Property<Color>& middle, const Property<Color>& last)
{
    addStop(first, 0.0f);
    addStop(middle.get(), 0.5f);
    addStop(last.get(), 1.0f);
}

Gradient Gradient::copyWithOpacity(const IGradient& gradient, int opacity)
{
    Gradient copy;
    const std::int32_t n = gradient.stopCount();
    for (std::int32_t i = 0; i < n; ++i)
        copy.addStop(withAlphaScaled(gradient.stopColour(i), opacity), gradient.stopPosition(i));
    return copy;
}

void Gradient::copyStops(Gradient& destination, const Gradient& source)
{
    if (&destination == &source)
        return;
    destination.stops = source.stops;
    // The remembered segment belonged to the replaced stops.
    destination.cached = -1;
}

bool Gradient::sameStops(const Gradient& other) const
{
    if (stops.size() != other.stops.size())
        return false;
    for (std::size_t i = 0; i < stops.size(); ++i)
        if (!(stops[i].position == other.stops[i].position) || !(stops[i].value == other.stops[i].value))
            return false;
    return true;
}

FloatColor Gradient::colourAt(float position) const
{
    const std::int32_t i = segmentAt(position);
    const std::int32_t n = std::int32_t(stops.size());
    if (i < 0)
        return {};
    if (i == 0)
        return toFloat(stops.front().value);
    if (i >= n)
        return toFloat(stops.back().value);
    const Stop& s0 = stops[std::size_t(i - 1)];
    const Stop& s1 = stops[std::size_t(i)];
    // segmentAt guarantees s0.position <= position < s1.position, so the divisor is above zero
    // even when other stops share a position. With stops at 0, 0.5 and 1, position 0.75 gives i =
    // 2 and t = 0.5.
    const float t = (position - s0.position) / (s1.position - s0.position);
    const FloatColor c0 = toFloat(s0.value), c1 = toFloat(s1.value);
    return {(c1.r - c0.r) * t + c0.r, (c1.g - c0.g) * t + c0.g, (c1.b - c0.b) * t + c0.b, (c1.a - c0.a) * t + c0.a};
}

bool Gradient::isOpaque() const
{
    if (stops.empty())
        return false;
    for (const Stop& s : stops)
        if (s.value.a != 255)
            return false;
    return true;
}

} // namespace gui
