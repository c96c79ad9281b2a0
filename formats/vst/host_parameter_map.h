#pragma once
// The flat list of host parameter entries that the VST adapters show: one
// entry per parameter, plus one extra "Ex" entry per later generation for a
// parameter whose range grew, so that automation written against an older
// version keeps its index and its meaning. Converts values and texts both ways.
#include <cstdint>
#include <string>
#include <vector>

class AbstractPluginParameter;
class GenericParameterOwner;

struct HostParameterEntry
{
    float hostValue = 0.0f;
    std::int32_t parameter = 0;
    std::int32_t generation = 0;
    std::int32_t next = -1;
    std::string name;
};

class HostParameterMap
{
public:
    explicit HostParameterMap(GenericParameterOwner* owner) : owner(owner) {}

    void build();
    void assignNames();

    // A host wrote a value (entries outside the list are ignored).
    void setFromHost(std::int32_t entry, float hostValue);
    // The owner's values changed: every entry catches up; entries that moved
    // by more than float epsilon are listed when changed is given.
    void refreshValues(std::vector<std::int32_t>* changed = nullptr);
    std::int32_t activeEntryFor(std::int32_t parameter, float value) const;
    float hostValueFor(std::int32_t entry, float value) const;
    float defaultValueFor(std::int32_t entry) const;
    std::string valueText(std::int32_t entry, float hostValue) const;
    bool parseValueText(std::int32_t entry, const std::string& text, float& hostValue) const;

    std::int32_t entryCount() const { return std::int32_t(entries.size()); }
    bool validEntry(std::int32_t entry) const { return entry >= 0 && entry < entryCount(); }
    const HostParameterEntry& entry(std::int32_t index) const { return entries[std::size_t(index)]; }
    HostParameterEntry& entry(std::int32_t index) { return entries[std::size_t(index)]; }
    std::int32_t firstEntry(std::int32_t parameter) const
    {
        return parameter >= 0 && std::size_t(parameter) < firstEntries.size() ? firstEntries[std::size_t(parameter)]
                                                                                  : -1;
    }
    // The parameter an entry addresses, or null.
    AbstractPluginParameter* parameterOf(std::int32_t entry) const;

    GenericParameterOwner* parameterOwner() const { return owner; }
    void setOwner(GenericParameterOwner* o) { owner = o; }
    GenericParameterOwner* secondaryOwner() const { return secondary; }
    void setSecondaryOwner(GenericParameterOwner* o) { secondary = o; }

private:
    GenericParameterOwner* owner;
    std::vector<std::int32_t> firstEntries;
    GenericParameterOwner* secondary = nullptr;
    std::vector<HostParameterEntry> entries;
};
