/*
 * Finds plug-in parameters by name and moves their values to and from preset files, as text or
 * binary. A load takes a snapshot, runs the loader inside one edit of the owner and puts the
 * snapshot back when no values were applied. A save builds the new content in memory, either from
 * scratch or by merging the selected parameters into the old file, and replaces the file only when
 * that succeeded. A collection that covers the whole plug-in also carries metadata and custom
 * values.
 */
#include "plugin/presets/preset_parameter_collection.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "core/io/binary_data.h"
#include "core/error_result.h"
#include "core/text/formatting.h"
#include "core/io/key_value_text.h"
#include "core/text/text_utils.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "plugin/generic_plugin.h"
#include "plugin/state/plugin_state.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/presets/preset_loader.h"

// emplace leaves an existing key alone, so a later parameter with a name already taken is not
// found by that text, though it still gets its own index. A null parameter is passed to the base
// class but gets no name.
int PresetParameterCollection::addParameter(AbstractPluginParameter* parameter)
{
    int index = ParameterCollection::addParameter(parameter);
    if (parameter != nullptr) {
        nameMap.emplace(parameter->name(), index);
        for (const std::string& alias : parameter->aliases())
            nameMap.emplace(alias, index);
    }
    return index;
}

// An index outside the collection is ignored without notice, so parameters must be added before
// their extra names.
void PresetParameterCollection::addAlias(const std::string& alias, int index)
{
    if (index >= 0 && index < parameterCount())
        nameMap.emplace(alias, index);
}

int PresetParameterCollection::indexOfName(const std::string& name) const
{
    auto it = nameMap.find(name);
    return it != nameMap.end() ? it->second : -1;
}

// --- Preset files ---------------------------------------------------------------

namespace {

const std::string numActive = "Num Active ";

// Replaces the file through a temporary beside it, creating the folder first.
bool replaceFile(const std::string& path, const std::string& bytes)
{
    // A bare file name has no folder part, and then there is nothing to create.
    const std::string folder = getFolderPart(path);
    if (!folder.empty() && !directoryExists(folder) && !createDirectories(folder))
        return false;
    return writeFileAtomically(path, bytes);
}

} // namespace

// The parameter values are copied for any collection. The plugin pointer stays null unless the
// collection covers the whole plug-in, and restore() uses it to decide whether there is more to
// put back.
PresetLoadSnapshot::PresetLoadSnapshot(PresetParameterCollection& collection) : collection(collection)
{
    getParameterValues(collection, values);
    if (!collection.isWholePlugin())
        return;
    plugin = collection.owner();
    customValues = plugin->customValues();
    if (const PresetState* state = plugin->presetState()) {
        // The state is copied into an object of its own, because a load may change the plug-in's
        // object in place.
        presetState = std::make_unique<PresetState>();
        presetState->assign(*state);
    }
}

// Defined here because the header only declares PresetState, and unique_ptr needs the complete
// type to delete it.
PresetLoadSnapshot::~PresetLoadSnapshot() = default;

void PresetLoadSnapshot::restore() const
{
    setParameterValues(collection, values, 0);
    if (plugin == nullptr)
        return;
    // The editor is notified only when the load really changed the custom values.
    if (plugin->customValues() != customValues) {
        plugin->customValues() = customValues;
        plugin->notifyEditor(GenericPlugin::customValuesChanged, 0);
    }
    if (PresetState* state = plugin->presetState(); state != nullptr && presetState != nullptr)
        state->assign(*presetState);
}

// The test compares counts, not the parameters themselves. A collection without an owner is never
// whole, so callers may use the owner once this returns true.
bool PresetParameterCollection::isWholePlugin() const
{
    return collectionOwner != nullptr && parameterCount() == collectionOwner->parameterCount();
}

// The startsWith test must come before compare, which throws when its start position lies beyond
// the end of the name. With the prefix "Synth ", both "Synth Cutoff" and "Num Active Synth Voices"
// match.
bool PresetParameterCollection::hasCommonPrefix(const std::string& name, const std::string& prefix)
{
    return startsWith(name, prefix) || (startsWith(name, numActive) && name.compare(numActive.size(), prefix.size(), prefix) == 0);
}

// A single name that does not match, or a null parameter, turns the prefix off for the whole
// collection, and names are then stored in full.
std::string PresetParameterCollection::commonNamePrefix() const
{
    const AbstractPluginParameter* first = parameter(0);
    if (first == nullptr || first->owner() == nullptr)
        return std::string();
    const std::string ownerName = first->owner()->name();
    if (ownerName.empty())
        return std::string();
    const std::string prefix = ownerName + " ";
    for (const AbstractPluginParameter* p : list())
        if (p == nullptr || !hasCommonPrefix(p->name(), prefix))
            return std::string();
    return prefix;
}

// With the prefix "Synth ", "Synth Cutoff" becomes "Cutoff" and "Num Active Synth Voices" becomes
// "Num Active Voices". The last line cuts by length without comparing, so the prefix must come
// from commonNamePrefix, which has checked all names.
std::string PresetParameterCollection::storedParameterName(const std::string& name, const std::string& prefix) const
{
    if (prefix.empty())
        return name;
    if (startsWith(name, numActive + prefix))
        return numActive + name.substr(numActive.size() + prefix.size());
    return name.size() >= prefix.size() ? name.substr(prefix.size()) : name;
}

// An empty cache counts as not yet filled, so the owner is asked again until it gives a code.
// Without an owner the result is empty.
const std::string& PresetParameterCollection::presetSignature() const
{
    if (cachedSignature.empty() && collectionOwner != nullptr)
        cachedSignature = collectionOwner->info().code;
    return cachedSignature;
}

// The range applies to the parameter's own index(), not to its position in this list. First 10
// with count 5 selects 10 to 14. The sum is made in 64 bits so that a large count cannot overflow
// it.
bool PresetParameterCollection::selected(const AbstractPluginParameter* p, std::int32_t first, std::int32_t count) const
{
    if (first == -1)
        return true;
    const std::int64_t index = p->index();
    return index >= first && index < static_cast<std::int64_t>(first) + count;
}

bool PresetParameterCollection::loadPresetFile(ErrorResult& result, const PresetEntry& entry, std::int32_t requestedVersion)
{
    std::unique_ptr<std::fstream> file = openFileStream(entry.path, std::ios::in | std::ios::binary);
    return loadPresetStream(result, *file, requestedVersion);
}

bool PresetParameterCollection::loadPresetStream(ErrorResult& result, std::istream& stream, std::int32_t requestedVersion)
{
    CollectionPresetLoader loader(*this);
    // The snapshot has to be taken before the loader can touch a value.
    const PresetLoadSnapshot snapshot(*this);
    if (collectionOwner != nullptr)
        collectionOwner->beginEdit();
    const ErrorResult outcome = loader.loadPreset(result, stream, requestedVersion, std::string());
    // Unknown names are reported, but the values that did load stay.
    if (!loader.valuesApplied())
        snapshot.restore();
    // The edit ends after a possible restore, so values put back belong to the same edit as the
    // load. The return value follows the outcome alone: it can be false while new values stay in
    // place.
    if (collectionOwner != nullptr)
        collectionOwner->endEdit();
    return !outcome.failed();
}

bool PresetParameterCollection::writePresetDocument(std::ostream& stream, std::int32_t version, bool withName)
{
    KeyValueTextWriter writer(&stream);
    const std::string& header = name.get();
    // An unnamed collection uses "Preset" as its first section, and updatePresetDocument expects
    // the same header again.
    writer.writeSection(header.empty() ? std::string("Preset") : header);
    writer.writeValue("Signature", presetSignature());
    writer.writeInt("Version", version);
    const bool whole = isWholePlugin();
    if (whole) {
        if (withName) {
            const PresetState* state = collectionOwner->presetState();
            writer.writeValue(presetMetadataHeaderKeys[0], state != nullptr ? state->name.get() : std::string());
            writer.writeInt("Modified", state != nullptr && state->modified.get() ? 1 : 0);
        }
        const CustomValueMap& values = collectionOwner->customValues();
        // Index 0 is the preset name, which comes from the preset state above and not from the
        // custom values.
        for (std::size_t i = 1; i < presetMetadataValueKeys.size(); ++i) {
            const auto it = values.find(presetMetadataValueKeys[i]);
            if (it != values.end() && !it->second.empty())
                writer.writeValue(presetMetadataHeaderKeys[i], it->second);
        }
    }
    writer.writeSection("Parameters");
    const std::string prefix = commonNamePrefix();
    for (const AbstractPluginParameter* p : list())
        if (p != nullptr)
            writer.writeDouble(storedParameterName(p->name(), prefix), p->value());
    if (whole && writer.good())
        writeSettingsSection(writer, collectionOwner->customValues());
    return stream.good();
}

// Copies the old document pair by pair into memory and swaps in the selected values on the way.
// Signature, version and read errors are judged after the last section, so any failure up to then
// leaves the disk untouched.
bool PresetParameterCollection::updatePresetDocument(
    const PresetEntry& entry, std::int32_t version, std::int32_t first, std::int32_t count)
{
    std::string bytes;
    if (!readFileBytes(entry.path, bytes, maxPresetFileBytes))
        return false;
    std::istringstream in(bytes);
    KeyValueTextReader reader(&in);
    const std::string header = name.get().empty() ? std::string("Preset") : name.get();
    if (!reader.expectSection(header))
        return false;

    std::ostringstream out;
    KeyValueTextWriter writer(&out);
    const std::string prefix = commonNamePrefix();
    // One flag per list position, marking the parameters whose line has been written with the
    // current value.
    std::vector<bool> written(list().size(), false);
    std::string signature;
    std::int32_t storedVersion = 0;
    bool versionSeen = false;
    for (std::string section = header; !section.empty(); section = reader.section()) {
        writer.writeSection(section);
        for (std::string key = reader.readKeyValue(); !key.empty(); key = reader.readKeyValue()) {
            const std::string& value = reader.value();
            if (section == header && key == "Signature")
                signature = value;
            if (section == header && key == "Version") {
                double number = 0.0;
                // The flag means that the stored version equals the requested one, not merely that
                // a "Version" line exists. Text that is no whole number leaves it false.
                versionSeen = parseWholeNumber(value, number) && number == static_cast<double>(version);
                storedVersion = versionSeen ? version : 0;
            }
            if (section == "Parameters") {
                const int index = indexOfName(prefix + key);
                if (index < 0)
                    return false;
                const AbstractPluginParameter* p = parameter(index);
                if (p != nullptr && selected(p, first, count)) {
                    // The line keeps the key found in the file, so a parameter stored under an
                    // alias stays under that alias.
                    writer.writeDouble(key, p->value());
                    written[static_cast<std::size_t>(index)] = true;
                    continue;
                }
            }
            writer.writeValue(key, value);
        }
        if (section == "Parameters") {
            // Selected parameters the old file did not list are added at the end of the section,
            // so a preset saved before they existed gains them.
            for (std::size_t i = 0; i < list().size(); ++i) {
                const AbstractPluginParameter* p = list()[i];
                if (p != nullptr && !written[i] && selected(p, first, count)) {
                    writer.writeDouble(storedParameterName(p->name(), prefix), p->value());
                    written[i] = true;
                }
            }
        }
    }
    // Only a file read to its end, of our signature and this version, is rewritten.
    if (reader.error() != KeyValueTextReader::NoError || !in.eof() || signature != presetSignature() || !versionSeen ||
        storedVersion != version || !out.good())
        return false;
    return replaceFile(entry.path, out.str());
}

bool PresetParameterCollection::writeBinaryPreset(
    std::iostream& stream, std::int32_t version, std::int32_t first, std::int32_t count)
{
    if (first != -1) {
        BinaryDataReader reader(&stream);
        if (!reader.checkSignature(presetSignature()) || reader.version != version)
            return false;
        // Values are kept only from a preset that holds all of them.
        if (reader.readInt32() != parameterCount())
            return false;
        // The values are read only to prove that all of them are there; the results are dropped.
        for (int i = 0; i < parameterCount(); ++i)
            reader.readFloat();
        if (!reader.good())
            return false;
        // Writing starts again at the beginning, over the old header.
        stream.seekp(0);
    }
    BinaryDataWriter writer(&stream);
    writer.writeSignature(presetSignature(), version);
    writer.writeInt32(parameterCount());
    for (const AbstractPluginParameter* p : list()) {
        // A float takes four bytes, so stepping over four keeps the old value. Among parameters
        // with indices 4 to 7, first 5 and count 1 rewrite just index 5.
        if (p != nullptr && selected(p, first, count))
            writer.writeFloat(p->value());
        else
            stream.seekp(4, std::ios::cur);
    }
    // The custom values follow the parameter values and are written in a partial save too,
    // whatever range was selected.
    if (writer.good() && isWholePlugin() && collectionOwner->info().presetSettingsFormat > 0)
        collectionOwner->writeCustomValueBlock(writer);
    return writer.good();
}

bool PresetParameterCollection::savePresetFile(
    const PresetEntry& entry, std::int32_t version, std::int32_t first, std::int32_t count)
{
    if (collectionOwner == nullptr || entry.path.empty() || directoryExists(entry.path))
        return false;
    // With no file to merge into, a partial save becomes a full one.
    if (first != -1 && !fileExists(entry.path))
        first = -1;
    const bool text = collectionOwner->info().has(GenericPluginInfo::featureTextPresets);
    if (text && first != -1)
        return updatePresetDocument(entry, version, first, count);

    std::stringstream buffer(std::ios::in | std::ios::out | std::ios::binary);
    if (first != -1) {
        // The old preset is changed in memory; unselected values stay.
        std::string bytes;
        if (!readFileBytes(entry.path, bytes, maxPresetFileBytes))
            return false;
        // str() leaves the write position at the start, so writeBinaryPreset changes the old bytes
        // in place instead of appending.
        buffer.str(bytes);
    }
    const bool ok = text ? writePresetDocument(buffer, version, false) : writeBinaryPreset(buffer, version, first, count);
    // The replacement runs only after the content was built without error; otherwise the save
    // returns false and the old file stays.
    return ok && replaceFile(entry.path, buffer.str());
}
