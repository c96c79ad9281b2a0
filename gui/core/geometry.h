#pragma once
// Points and rectangles of the toolkit. Logical coordinates are float; device
// pixels use the int32 forms. A rectangle is empty when its width or height is
// not above 0.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/events/property.h"

namespace gui {

template <class T>
struct BasicPoint
{
    T x {};
    T y {};

    BasicPoint() = default;
    BasicPoint(T x, T y) : x(x), y(y) {}

    bool operator==(const BasicPoint&) const = default;
    BasicPoint operator+(const BasicPoint& o) const { return {T(x + o.x), T(y + o.y)}; }
    BasicPoint operator-(const BasicPoint& o) const { return {T(x - o.x), T(y - o.y)}; }
};

template <class T>
struct BasicRect
{
    T left {};
    T top {};
    T right {};
    T bottom {};

    BasicRect() = default;
    BasicRect(T left, T top, T right, T bottom) : left(left), top(top), right(right), bottom(bottom) {}

    bool operator==(const BasicRect&) const = default;

    T width() const { return right - left; }
    T height() const { return bottom - top; }
    bool isEmpty() const { return !(width() > 0) || !(height() > 0); }
    BasicPoint<T> topLeft() const { return {left, top}; }

    // Left and top inclusive, right and bottom exclusive.
    bool contains(T x, T y) const { return x >= left && x < right && y >= top && y < bottom; }

    BasicRect& offset(T dx, T dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
        return *this;
    }
    BasicRect offsetBy(T dx, T dy) const { return BasicRect(*this).offset(dx, dy); }

    // With a non-empty other rectangle the overlap, which may be empty; with an
    // empty one this rectangle collapses to zero size at its own top-left.
    BasicRect& intersect(const BasicRect& other)
    {
        if (other.isEmpty()) {
            right = left;
            bottom = top;
            return *this;
        }
        left = std::max(left, other.left);
        top = std::max(top, other.top);
        right = std::min(right, other.right);
        bottom = std::min(bottom, other.bottom);
        return *this;
    }
    BasicRect intersected(const BasicRect& other) const { return BasicRect(*this).intersect(other); }

    // An empty other rectangle changes nothing; an empty rectangle becomes the other.
    BasicRect& unite(const BasicRect& other)
    {
        if (other.isEmpty())
            return *this;
        if (isEmpty()) {
            *this = other;
            return *this;
        }
        left = std::min(left, other.left);
        top = std::min(top, other.top);
        right = std::max(right, other.right);
        bottom = std::max(bottom, other.bottom);
        return *this;
    }
    BasicRect united(const BasicRect& other) const { return BasicRect(*this).unite(other); }

    // Removes the overlap only when the remainder is still one rectangle.
    BasicRect& subtract(const BasicRect& other)
    {
        BasicRect i = intersected(other);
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

    // Area, 0 for an empty rectangle (64 bits for pixel rectangles).
    double area() const { return isEmpty() ? 0.0 : double(width()) * double(height()); }
};

using Point = BasicPoint<float>;
using Rect = BasicRect<float>;
using PixelRect = BasicRect<std::int32_t>;

} // namespace gui

// Rectangle properties change only when an edge moves by more than 0.001.
template <>
struct PropertyCompare<gui::BasicRect<float>>
{
    static bool differs(const gui::BasicRect<float>& a, const gui::BasicRect<float>& b)
    {
        return std::fabs(a.left - b.left) > 0.001f || std::fabs(a.top - b.top) > 0.001f ||
               std::fabs(a.right - b.right) > 0.001f || std::fabs(a.bottom - b.bottom) > 0.001f;
    }
};

// Point properties change only when a coordinate moves by more than 0.001.
template <>
struct PropertyCompare<gui::BasicPoint<float>>
{
    static bool differs(const gui::BasicPoint<float>& a, const gui::BasicPoint<float>& b)
    {
        return std::fabs(a.x - b.x) > 0.001f || std::fabs(a.y - b.y) > 0.001f;
    }
};
