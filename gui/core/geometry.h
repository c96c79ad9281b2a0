#pragma once
// Points and rectangles in logical pixels. A rectangle is empty when its width
// or height is not above 0. Rectangle properties change only when an edge
// moves by more than the geometry tolerance.
#include <algorithm>
#include <cmath>

#include "core/events/property.h"

namespace gui {

constexpr float geometryTolerance = 0.001f;

template <class T>
struct BasicPoint
{
    T x{};
    T y{};

    constexpr BasicPoint() = default;
    constexpr BasicPoint(T x, T y) : x(x), y(y) {}

    constexpr BasicPoint operator+(const BasicPoint& o) const { return {x + o.x, y + o.y}; }
    constexpr BasicPoint operator-(const BasicPoint& o) const { return {x - o.x, y - o.y}; }
    constexpr bool operator==(const BasicPoint& o) const = default;
};

template <class T>
struct BasicRect
{
    T left{};
    T top{};
    T right{};
    T bottom{};

    constexpr BasicRect() = default;
    constexpr BasicRect(T left, T top, T right, T bottom) : left(left), top(top), right(right), bottom(bottom) {}

    static constexpr BasicRect fromSize(T x, T y, T width, T height) { return {x, y, x + width, y + height}; }

    constexpr T width() const { return right - left; }
    constexpr T height() const { return bottom - top; }
    constexpr bool isEmpty() const { return !(width() > 0) || !(height() > 0); }
    constexpr BasicPoint<T> topLeft() const { return {left, top}; }
    constexpr BasicPoint<T> size() const { return {width(), height()}; }
    constexpr bool operator==(const BasicRect& o) const = default;

    // Left and top inclusive, right and bottom exclusive.
    constexpr bool contains(BasicPoint<T> p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }

    constexpr BasicRect moved(T dx, T dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    constexpr BasicRect moved(BasicPoint<T> d) const { return moved(d.x, d.y); }

    // With a non-empty other: the overlap, which may be empty. With an empty
    // other: zero size at this rectangle's top-left.
    constexpr BasicRect& intersect(const BasicRect& o)
    {
        if (o.isEmpty()) {
            right = left;
            bottom = top;
        } else {
            left = std::max(left, o.left);
            top = std::max(top, o.top);
            right = std::min(right, o.right);
            bottom = std::min(bottom, o.bottom);
        }
        return *this;
    }
    constexpr BasicRect intersected(const BasicRect& o) const
    {
        BasicRect r = *this;
        return r.intersect(o);
    }

    constexpr BasicRect& unite(const BasicRect& o)
    {
        if (o.isEmpty())
            return *this;
        if (isEmpty()) {
            *this = o;
            return *this;
        }
        left = std::min(left, o.left);
        top = std::min(top, o.top);
        right = std::max(right, o.right);
        bottom = std::max(bottom, o.bottom);
        return *this;
    }
    constexpr BasicRect united(const BasicRect& o) const
    {
        BasicRect r = *this;
        return r.unite(o);
    }

    // Removes the overlap with the other rectangle only when what remains is
    // still one rectangle; edges are compared exactly.
    constexpr BasicRect& subtract(const BasicRect& o)
    {
        BasicRect i = intersected(o);
        if (i.isEmpty())
            return *this;
        const bool fullHeight = i.top == top && i.bottom == bottom;
        const bool fullWidth = i.left == left && i.right == right;
        if (fullHeight && i.left == left)
            left = i.right;
        else if (fullHeight && i.right == right)
            right = i.left;
        else if (fullWidth && i.top == top)
            top = i.bottom;
        else if (fullWidth && i.bottom == bottom)
            bottom = i.top;
        return *this;
    }
    constexpr BasicRect subtracted(const BasicRect& o) const
    {
        BasicRect r = *this;
        return r.subtract(o);
    }

    // True when any edge differs by more than the tolerance.
    bool differs(const BasicRect& o, T tolerance = T(geometryTolerance)) const
    {
        return std::abs(left - o.left) > tolerance || std::abs(top - o.top) > tolerance
            || std::abs(right - o.right) > tolerance || std::abs(bottom - o.bottom) > tolerance;
    }
};

using Point = BasicPoint<float>;
using Rect = BasicRect<float>;

} // namespace gui

template <>
struct PropertyCompare<gui::BasicRect<float>>
{
    static bool differs(const gui::BasicRect<float>& stored, const gui::BasicRect<float>& value)
    {
        return stored.differs(value);
    }
};
