#pragma once
// Switches, selectors and menus: the stored value is an integer index into a
// list of values of an enumeration T, each entry with a name. Hosts and
// presets see the index; listeners and the processor receive values of T.
#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/release_assert.h"
#include "plugin/parameters/generic_parameter_owner.h"
#include "plugin/parameters/plugin_parameter.h"

// The part every IndexedPluginParameter<T> shares: range, value table, names
// and key segments, and the conversions built on them.
class IndexedValueList
{
public:
    struct KeySegment
    {
        int index = 0;
        int key = 0;
    };

    int defaultValue = 0; // a value of T, not an index
    int maximum = 1;
    int minimum = 0;
    std::vector<std::int32_t> table; // index - tableOffset -> value; empty: index = value
    int tableOffset = 0;
    std::vector<std::string> names; // one per index from the minimum on
    std::vector<KeySegment> keySegments;

    int valueOfIndex(int index) const;
    int indexOfValue(int value) const;
    // Truncates; NaN and values outside int give the nearest end or fallback.
    static int truncate(float x, int fallback);
    int clampIndex(float x) const;

    float normalise(float index) const;
    float normaliseForKey(float index, int key) const;
    float denormalise(float normalised) const;
    bool denormaliseForKey(float normalised, int key, float& out) const;
    int indexForKey(int key) const;
    bool parseText(const std::string& text, int currentIndex, float& out) const;
    std::string valueText(float index) const;

private:
    // The index span [low, high] that serves a key; belowKey tells whether
    // a segment lies below it.
    void segmentForKey(int key, int& low, int& high, bool& belowKey) const;
};

template <class T>
class IndexedPluginParameter : public TypedPluginParameter<T>
{
public:
    IndexedPluginParameter(GenericParameterOwner* owner, const std::string& name)
        : TypedPluginParameter<T>(owner, AbstractPluginParameter::Indexed, name)
    {
    }

    float plainToValue(float plain) const override
    {
        return static_cast<float>(list.indexOfValue(IndexedValueList::truncate(plain, list.minimum)));
    }
    float valueToPlain(float value) const override
    {
        return static_cast<float>(storedForm(list.valueOfIndex(IndexedValueList::truncate(value, list.minimum))));
    }
    float normalise(float value) const override { return list.normalise(value); }
    float normaliseForKey(float value, int key) const override { return list.normaliseForKey(value, key); }
    float denormalise(float normalised) const override { return list.denormalise(normalised); }
    bool parseText(const std::string& text, float& out) const override
    {
        return list.parseText(text, list.indexOfValue(stored()), out);
    }
    bool denormaliseForKey(float normalised, int key, float& out) const override
    {
        return list.denormaliseForKey(normalised, key, out);
    }
    std::string shortValueText(float value, unsigned maxLength) const override;
    std::string valueText(float value) const override { return list.valueText(value); }
    float defaultValue() const override { return static_cast<float>(list.indexOfValue(list.defaultValue)); }
    int indexForKey(int key) const override { return list.indexForKey(key); }
    float maxValue() const override { return static_cast<float>(list.maximum); }
    float minValue() const override { return static_cast<float>(list.minimum); }
    float value() const override { return static_cast<float>(list.indexOfValue(stored())); }
    bool hasValueNames() const override { return !list.names.empty(); }
    bool isNumeric() const override { return list.names.empty(); }

    // Truncates and clamps to the index range (NaN gives the minimum).
    void setValue(float value, int flags) override
    {
        const int index = list.clampIndex(value);
        if (index == list.indexOfValue(stored()))
            return;
        currentValue.store(storedForm(list.valueOfIndex(index)), std::memory_order_relaxed);
        if (GenericParameterOwner* o = this->owner())
            o->setParameter(this->index(), static_cast<float>(index), flags);
    }

    void notifyListeners(float value) override
    {
        const T v = valueOfIndex(list.clampIndex(value));
        for (ValueAssignable<T>* listener : listeners)
            listener->assign(v);
    }

    void addListener(ValueAssignable<T>* listener) override { listeners.push_back(listener); }

    // A switch 0 ... 1 with default d, no names and no table.
    void initBool(int d)
    {
        releaseAssert(d <= 1);
        list.maximum = 1;
        list.minimum = 0;
        list.defaultValue = d;
        currentValue.store(storedForm(d), std::memory_order_relaxed);
        list.names.clear();
        list.table.clear();
        list.tableOffset = 0;
    }
    // Index range with a default value of T; clears the names and the table
    // (set them afterwards).
    void setRange(int minimumIndex, int maximumIndex, int defaultValue)
    {
        list.minimum = minimumIndex;
        list.maximum = maximumIndex;
        list.defaultValue = defaultValue;
        currentValue.store(storedForm(defaultValue), std::memory_order_relaxed);
        list.names.clear();
        list.table.clear();
        list.tableOffset = 0;
    }
    // Entry names separated by "," (empty fields kept).
    void setValueNames(const std::string& commaSeparated);
    void setValueNames(std::vector<std::string> names) { list.names = std::move(names); }
    // Values of T for the indices from offset on.
    void setValueTable(std::vector<std::int32_t> table, int offset = 0)
    {
        list.table = std::move(table);
        list.tableOffset = offset;
    }
    void addKeySegment(int index, int key) { list.keySegments.push_back({index, key}); }

    void setIndexedValue(T v) { setValue(static_cast<float>(list.indexOfValue(static_cast<int>(v))), 0); }
    T indexedValue() const { return static_cast<T>(stored()); }
    T valueOfIndex(int index) const { return static_cast<T>(storedForm(list.valueOfIndex(index))); }
    int indexOfValue(T v) const { return list.indexOfValue(static_cast<int>(v)); }
    const std::vector<std::string>& valueNames() const { return list.names; }
    const IndexedValueList& values() const { return list; }

private:
    int stored() const { return currentValue.load(std::memory_order_relaxed); }
    // bool keeps only whether the value is non-zero.
    static int storedForm(int v)
    {
        if constexpr (std::is_same_v<T, bool>)
            return v != 0 ? 1 : 0;
        else
            return v;
    }

    std::vector<ValueAssignable<T>*> listeners;
    IndexedValueList list;
    // A value of T. Written on the thread that sets the parameter (the main
    // thread, or the audio thread for a host event or a MIDI controller) and
    // read by the engine on the audio thread: an atomic read with relaxed
    // order. Changes reach the graph in order through the processor's queue.
    std::atomic<int> currentValue{0};
};

// Shared helpers for the template; defined in the library.
std::string abbreviatedValueText(const std::string& text, unsigned maxLength);
std::vector<std::string> splitValueNames(const std::string& commaSeparated);

template <class T>
std::string IndexedPluginParameter<T>::shortValueText(float value, unsigned maxLength) const
{
    return abbreviatedValueText(valueText(value), maxLength);
}

template <class T>
void IndexedPluginParameter<T>::setValueNames(const std::string& commaSeparated)
{
    list.names = splitValueNames(commaSeparated);
}

