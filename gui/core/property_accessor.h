#pragma once
// A getter and a setter of one quantity, so that animations and generic code
// can read and write it through one interface.
#include <functional>
#include <utility>

namespace gui {

template <class T>
struct PropertyAccessor
{
    std::function<T()> get;
    std::function<void(T)> set;

    PropertyAccessor() = default;
    PropertyAccessor(std::function<T()> getter, std::function<void(T)> setter)
        : get(std::move(getter)), set(std::move(setter))
    {
    }
};

} // namespace gui
