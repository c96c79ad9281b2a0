#pragma once
// A named list of a plug-in's parameters as preset files store them: the
// plug-in's main collection (empty name), its editor-only "InterfaceSettings"
// and component collections. Every parameter name and alias maps to its
// index; the first registration of a text wins.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/events/property.h"
#include "plugin/parameters/plugin_parameter.h"

class ErrorResult;
class GenericPlugin;
struct PresetEntry;
class PresetState;

class PresetParameterCollection : public ParameterCollection
{
public:
    explicit PresetParameterCollection(GenericPlugin* owner) : collectionOwner(owner) {}

    // Appends, maps the parameter's name and aliases to the new index.
    int addParameter(AbstractPluginParameter* parameter) override;
    // Maps one more name to an index already in the collection.
    void addAlias(const std::string& alias, int index);
    // Exact match through the name map; -1 when unknown.
    int indexOfName(const std::string& name) const;

    GenericPlugin* owner() const { return collectionOwner; }

    // True when the collection holds every parameter of its plug-in: its
    // presets carry the metadata and the custom values.
    bool isWholePlugin() const;

    // The owner name of the first parameter plus a blank when every name
    // starts with it (or with "Num Active " and it); otherwise "".
    std::string commonNamePrefix() const;
    static bool hasCommonPrefix(const std::string& name, const std::string& prefix);
    // The name as a preset stores it: without the common prefix.
    std::string storedParameterName(const std::string& name, const std::string& prefix) const;

    // The owner plug-in's four-character code, cached on first use.
    const std::string& presetSignature() const;

    // Loads a preset file or stream into the collection. On failure the
    // collection's values are put back as they were.
    bool loadPresetFile(ErrorResult& result, const PresetEntry& entry, std::int32_t requestedVersion);
    bool loadPresetStream(ErrorResult& result, std::istream& stream, std::int32_t requestedVersion);

    // Saves the parameters whose plug-in index lies in [first, first + count)
    // (first -1: all). A partial save updates an existing file in place when
    // its signature and version match; otherwise the whole file is written.
    // The file is always replaced through a temporary beside it, so a failed
    // save leaves the old file as it was.
    bool savePresetFile(const PresetEntry& entry, std::int32_t version, std::int32_t first, std::int32_t count);
    // The text document; the name flag adds "Name" and "Modified" (clipboard).
    bool writePresetDocument(std::ostream& stream, std::int32_t version, bool withName);
    // Rewrites the existing text file with the selected values; false (file
    // untouched) when it is not one of ours, not of the version or not fully
    // readable, or names an unknown parameter.
    bool updatePresetDocument(const PresetEntry& entry, std::int32_t version, std::int32_t first, std::int32_t count);
    // The binary preset. With first not -1 the stream holds an existing preset
    // of the same signature and version whose unselected values stay.
    bool writeBinaryPreset(std::iostream& stream, std::int32_t version, std::int32_t first, std::int32_t count);

    Property<std::string> name;

private:
    bool selected(const AbstractPluginParameter* parameter, std::int32_t first, std::int32_t count) const;

    GenericPlugin* collectionOwner;
    std::map<std::string, int> nameMap;
    mutable std::string cachedSignature;
};

// What a failed preset load puts back: the collection's values and, for a
// whole-plug-in collection, the plug-in's custom values and preset state.
class PresetLoadSnapshot
{
public:
    explicit PresetLoadSnapshot(PresetParameterCollection& collection);
    ~PresetLoadSnapshot();
    PresetLoadSnapshot(const PresetLoadSnapshot&) = delete;
    PresetLoadSnapshot& operator=(const PresetLoadSnapshot&) = delete;

    void restore() const;

private:
    PresetParameterCollection& collection;
    std::vector<float> values;
    GenericPlugin* plugin = nullptr; // set for a whole-plug-in collection
    std::map<std::string, std::string> customValues;
    std::unique_ptr<PresetState> presetState;
};
