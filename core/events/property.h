#pragma once
// Observable values. Assigning a value that differs from the stored one stores
// it and then tells the owner, synchronously, with the property itself so the
// owner can tell which of its properties changed. Equal values notify nobody;
// a null owner only stores.
#include <type_traits>
#include <utility>

class AbstractProperty;

class PropertyOwner
{
public:
    virtual ~PropertyOwner() = default;
    virtual void propertyChanged(AbstractProperty* property) = 0;
};

class AbstractProperty
{
public:
    explicit AbstractProperty(PropertyOwner* owner = nullptr) : propertyOwner(owner) {}
    virtual ~AbstractProperty() = default;
    AbstractProperty(const AbstractProperty&) = delete;
    AbstractProperty& operator=(const AbstractProperty&) = delete;

    PropertyOwner* owner() const { return propertyOwner; }
    void setOwner(PropertyOwner* owner) { propertyOwner = owner; }

protected:
    void notifyOwner()
    {
        if (propertyOwner != nullptr)
            propertyOwner->propertyChanged(this);
    }

private:
    PropertyOwner* propertyOwner;
};

// Receiver of values of one type: properties, parameters of the signal graph
// and the listeners of plug-in parameters.
template <class T>
class ValueAssignable
{
public:
    virtual ~ValueAssignable() = default;
    virtual void assign(T value) = 0;
};

// When a new value counts as a change. Floats change only when old and new
// compare less or greater, so equal values and NaN never notify and a NaN is
// never stored. Other types may specialise this (toolkit types with tolerances).
template <class T>
struct PropertyCompare
{
    static bool differs(const T& stored, const T& value) { return !(stored == value); }
};

template <class T>
    requires std::is_floating_point_v<T>
struct PropertyCompare<T>
{
    static bool differs(T stored, T value) { return stored < value || stored > value; }
};

template <class T>
class Property : public AbstractProperty, public ValueAssignable<T>
{
public:
    explicit Property(PropertyOwner* owner = nullptr, T value = T()) : AbstractProperty(owner), stored(std::move(value)) {}

    const T& get() const { return stored; }
    operator const T&() const { return stored; }

    // Stores and notifies the owner when the value differs.
    void assign(T value) override
    {
        if (!PropertyCompare<T>::differs(stored, value))
            return;
        stored = std::move(value);
        notifyOwner();
    }
    void set(T value) { assign(std::move(value)); }

    T operator=(T value)
    {
        T result = value;
        assign(std::move(value));
        return result;
    }
    // Takes the other property's value; the owner stays.
    Property& operator=(const Property& other)
    {
        if (this != &other)
            assign(other.stored);
        return *this;
    }

    // Stores without comparing and without telling the owner.
    void setSilently(T value) { stored = std::move(value); }

protected:
    T stored;
};

// A property whose assignments are clamped into minimum .. maximum first, so
// the owner hears only of effective changes. The constructor stores the
// initial value as given; owners that change the bounds directly re-clamp.
template <class T>
class LimitedProperty : public Property<T>
{
public:
    LimitedProperty(PropertyOwner* owner, T value, T minimum, T maximum)
        : Property<T>(owner, value), maximum(maximum), minimum(minimum)
    {
    }

    T min() const { return minimum; }
    T max() const { return maximum; }

    T clamp(T value) const
    {
        if (value < minimum)
            return minimum;
        if (value > maximum)
            return maximum;
        return value;
    }

    void assign(T value) override { Property<T>::assign(clamp(value)); }
    using Property<T>::set;
    T operator=(T value)
    {
        assign(value);
        return value;
    }
    LimitedProperty& operator=(const LimitedProperty& other)
    {
        if (this != &other)
            assign(other.get());
        return *this;
    }

    // New bounds; the stored value is clamped into them, notifying on change.
    void setRange(T newMinimum, T newMaximum)
    {
        minimum = newMinimum;
        maximum = newMaximum;
        reclamp();
    }
    // Bounds alone, without touching the value; follow with reclamp.
    void setMinimum(T value) { minimum = value; }
    void setMaximum(T value) { maximum = value; }
    void reclamp() { Property<T>::assign(clamp(this->stored)); }

private:
    T maximum;
    T minimum;
};
