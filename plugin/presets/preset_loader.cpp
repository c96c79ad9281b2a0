/*
 * Reads a preset stream, tells binary from text by its first eight bytes, and passes the values to
 * the virtual target methods of the loader. Both paths check signature and version before touching
 * a target, bracket the changes with beginEdit and endEdit, and reset targets the preset does not
 * mention. Errors collect in the loader's code and text, where the first one stays, while a
 * separate flag tells a failed load from a mere unknown name. CollectionPresetLoader maps the
 * targets to the parameters of one collection.
 */
#include "plugin/presets/preset_loader.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <vector>

#include "core/io/binary_data.h"
#include "core/text/formatting.h"
#include "core/io/key_value_text.h"
#include "plugin/generic_plugin.h"
#include "plugin/state/plugin_state.h"
#include "plugin/presets/preset_parameter_collection.h"

// The positions follow PresetLoader::Metadata and also index metadataTexts, so a changed order has
// to be changed in all of them.
const std::array<const char*, 4> presetMetadataHeaderKeys = {"Name", "Author", "Description", "Tags"};
const std::array<const char*, 4> presetMetadataValueKeys = {"NAME", "AUTHOR", "DESCRIPTION", "TAGS"};
const char* const unreadablePresetText = "Incorrect file permissions or corrupt preset file.";

namespace {

const char* const invalidFormat = "Invalid file format.";
const char* const unknownSignature = "Unknown preset signature (likely intended for another Kelvarine plug-in): ";
const char* const unsupportedVersion = "Preset version not supported: ";
const char* const invalidHeader = "Invalid preset header.";

// A value text as the preset stores it; 0 when anything but the number is there.
float parseStoredValue(const std::string& text)
{
    double value = 0.0;
    if (!parseWholeNumber(text, value) || !std::isfinite(value))
        return 0.0f;
    return static_cast<float>(value);
}

// Gives 0 for text without a number and for numbers outside int32, such as 3000000000, whose cast
// would be undefined. The range test is negated as a whole so that NaN fails it too.
std::int32_t parseVersion(const std::string& text)
{
    double value = 0.0;
    if (!parseWholeNumber(text, value) || !(value >= -2147483648.0 && value <= 2147483647.0))
        return 0;
    return static_cast<std::int32_t>(value);
}

} // namespace

// Either plug-in pointer may be null: without an edit target no edit bracket is opened, and until
// setStateTarget is called custom values and metadata are not stored.
PresetLoader::PresetLoader(GenericPlugin* editTarget, std::string ownSignature)
    : editPlugin(editTarget), ownSignature(std::move(ownSignature))
{
}

PresetLoader::~PresetLoader() = default;

// Keeps the first error, which is usually the cause of those after it. Code 0 means no error, so a
// new code must not be 0.
void PresetLoader::recordError(std::int32_t newCode, const std::string& newText)
{
    if (code != 0)
        return;
    code = newCode;
    text = newText;
}

void PresetLoader::setError(std::int32_t newCode, const std::string& newText)
{
    // Set even when an earlier message is kept: after an unknown parameter name, a truncated file
    // still counts as failed although the text names the parameter.
    failedLoad = true;
    recordError(newCode, newText);
}

void PresetLoader::clearError()
{
    code = 0;
    text.clear();
    failedLoad = false;
}

void PresetLoader::reportUnknownParameter(const std::string& name)
{
    // A name from a newer version: the other values still load.
    recordError(-1, "Unknown parameter: " + name);
}

std::string PresetLoader::headerSectionName() const
{
    const std::string& name = sectionName.get();
    return name.empty() ? std::string("Preset") : name;
}

// A non-empty expected signature replaces the loader's own rule: only an exact match passes, and
// matchesSignature is not asked.
bool PresetLoader::signatureMatches(const std::string& found, std::int32_t version, const std::string& expected)
{
    if (!expected.empty())
        return found == expected;
    return matchesSignature(found, version);
}

// With a specific requested version only equality counts and prepareVersion is not called; a
// loader that sets itself up there gets the call only for -1.
bool PresetLoader::checkVersion(std::int32_t version, std::int32_t requestedVersion)
{
    const bool accepted = requestedVersion == -1 ? prepareVersion(version) : version == requestedVersion;
    if (!accepted)
        setError(-1, unsupportedVersion + std::to_string(version));
    return accepted;
}

ErrorResult PresetLoader::loadPreset(
    ErrorResult& result, std::istream& stream, std::int32_t requestedVersion, const std::string& expectedSignature)
{
    // Remembered because the text path has to start again at the first character.
    const std::streamoff start = stream.tellg();
    BinaryDataReader reader(&stream);
    char bytes[4] = {0, 0, 0, 0};
    const bool haveSignature = reader.readBytes(bytes, 4);
    const std::int32_t version = reader.readInt32();
    std::string found;
    if (haveSignature && reader.good())
        found.assign(bytes, 4);
    clearError();
    textHeaderRead = false;

    if (!found.empty() && signatureMatches(found, version, expectedSignature)) {
        readSignature = found;
        readVersion = version;
        if (checkVersion(version, requestedVersion)) {
            if (editPlugin != nullptr)
                editPlugin->beginEdit();
            beginLoad(version);
            const std::int32_t targets = targetCount();
            const std::int32_t stored = reader.readInt32();
            // A negative count or a failed read leaves the targets untouched.
            bool damaged = !reader.good() || stored < 0;
            const std::int32_t applied = damaged ? 0 : std::min(stored, targets);
            for (std::int32_t i = 0; i < applied && !damaged; ++i) {
                const float value = reader.readFloat();
                // Values before this one are already set. The load goes on to afterLoad and
                // endEdit so the edit is closed, and setError then tells the caller to undo it.
                if (!reader.good() || !std::isfinite(value)) {
                    damaged = true;
                    break;
                }
                setByIndex(i, value);
            }
            if (!damaged) {
                // With 5 targets and 3 stored values, targets 3 and 4 go back to their defaults
                // here; with 7 stored values, the next loop reads past values 5 and 6.
                for (std::int32_t i = applied; i < targets; ++i)
                    resetParameter(i);
                // Values beyond the targets are skipped so that the custom
                // values that follow them are found; a count beyond the end
                // of the data marks the preset as damaged.
                for (std::int32_t i = applied; i < stored && !damaged; ++i) {
                    reader.readFloat();
                    damaged = !reader.good();
                }
                if (!damaged && statePlugin != nullptr && !statePlugin->readCustomValueBlock(reader))
                    damaged = true;
            }
            afterLoad(version);
            if (editPlugin != nullptr)
                editPlugin->endEdit();
            if (damaged || !reader.good())
                setError(-1, invalidFormat);
        }
    } else if (static_cast<std::uint32_t>(version) > 65535u) {
        // In a text starting with "[Preset]" the second four bytes "set]" read as 0x5D746573, far
        // above 65535. The cast to unsigned sends negative versions here as well. The state is
        // cleared before seekg, which does nothing on a failed stream.
        stream.clear();
        stream.seekg(start);
        loadPresetDocument(result, stream, requestedVersion, expectedSignature);
    } else if (!found.empty()) {
        setError(-1, unknownSignature + found);
    } else {
        // Fewer than eight bytes could be read, so there is no signature to report.
        setError(-1, unreadablePresetText);
    }
    result.setError(code, text);
    return ErrorResult(*this);
}

// Adds to the recorded error without clearing it, so a direct caller calls clearError first, as
// loadPreset and readHeaderFromStream do.
ErrorResult PresetLoader::readHeader(
    ErrorResult& result, KeyValueTextReader& reader, std::int32_t requestedVersion, const std::string& expectedSignature)
{
    if (!reader.expectSection(headerSectionName())) {
        setError(-1, invalidHeader);
        result.setError(code, text);
        return ErrorResult(*this);
    }
    readVersion = 0;
    // Without this, keys missing from this header would keep the texts of the preset loaded
    // before.
    for (std::string& m : metadataTexts)
        m.clear();
    // A preset counts as modified unless its header has a Modified value equal to 0; a missing or
    // unreadable value keeps true.
    headerModified = true;
    std::string found;
    for (std::string key = reader.readKeyValue(); !key.empty(); key = reader.readKeyValue()) {
        const std::string& value = reader.value();
        if (key == "Signature") {
            found = value;
        } else if (key == "Version") {
            readVersion = parseVersion(value);
        } else if (key == "Modified") {
            double number = 1.0;
            if (parseWholeNumber(value, number) && number == 0.0)
                headerModified = false;
        } else {
            for (std::size_t i = 0; i < metadataTexts.size(); ++i)
                if (key == presetMetadataHeaderKeys[i])
                    metadataTexts[i] = value;
        }
    }
    // Set before the signature is judged: headerRead() tells that a header was parsed, not that it
    // was accepted.
    textHeaderRead = true;
    if (!signatureMatches(found, readVersion, expectedSignature)) {
        setError(-1, unknownSignature + found);
    } else {
        readSignature = found;
        checkVersion(readVersion, requestedVersion);
    }
    result.setError(code, text);
    return ErrorResult(*this);
}

ErrorResult PresetLoader::readHeaderFromStream(
    ErrorResult& result, std::istream& stream, std::int32_t requestedVersion, const std::string& expectedSignature)
{
    clearError();
    textHeaderRead = false;
    KeyValueTextReader reader(&stream);
    return readHeader(result, reader, requestedVersion, expectedSignature);
}

// An error left from an earlier load makes this return before any value is applied, so a direct
// caller has to call clearError first.
ErrorResult PresetLoader::loadPresetDocument(
    ErrorResult& result, std::istream& stream, std::int32_t requestedVersion, const std::string& expectedSignature)
{
    KeyValueTextReader reader(&stream);
    readHeader(result, reader, requestedVersion, expectedSignature);
    if (code != 0)
        return ErrorResult(*this);

    if (editPlugin != nullptr)
        editPlugin->beginEdit();
    // Has to follow readHeader: CollectionPresetLoader::beginLoad looks at headerRead() to choose
    // its name prefix.
    beginLoad(readVersion);
    // A negative count would turn into a huge vector size in the cast below.
    const std::int32_t targets = std::max(targetCount(), 0);
    std::vector<bool> applied(static_cast<std::size_t>(targets), false);
    bool settingsSeen = false;
    const std::string header = headerSectionName();

    // A second header section ends this preset, as the end of the text does.
    for (std::string section = reader.section(); !section.empty() && section != header; section = reader.section()) {
        if (section == "Parameters") {
            for (std::string key = reader.readKeyValue(); !key.empty(); key = reader.readKeyValue()) {
                const std::int32_t index = setByName(key, parseStoredValue(reader.value()));
                // Unknown names return -1 and mark nothing, so the range test also guards the
                // vector index.
                if (index >= 0 && index < targets)
                    applied[static_cast<std::size_t>(index)] = true;
            }
        } else if (section == "Settings") {
            settingsSeen = true;
            if (statePlugin != nullptr) {
                CustomValueMap& values = statePlugin->customValues();
                // The section replaces the custom values as a whole, so keys of the previous
                // preset do not linger.
                values.clear();
                for (std::string key = reader.readKeyValue(); !key.empty(); key = reader.readKeyValue())
                    values[key] = reader.value();
                if (reader.error() == KeyValueTextReader::NoError)
                    statePlugin->notifyEditor(GenericPlugin::customValuesChanged, 0);
            } else {
                while (!reader.readKeyValue().empty()) {
                }
            }
        } else {
            // Unknown sections are read through key by key to reach the next section.
            while (!reader.readKeyValue().empty()) {
            }
        }
    }

    for (std::int32_t i = 0; i < targets; ++i)
        if (!applied[static_cast<std::size_t>(i)])
            resetParameter(i);

    if (statePlugin != nullptr) {
        // A preset without a Settings section means no custom values, not the ones left from
        // before.
        if (!settingsSeen) {
            statePlugin->customValues().clear();
            statePlugin->notifyEditor(GenericPlugin::customValuesChanged, 0);
        }
        // Comes after the custom values were replaced, so header texts win over Settings; an empty
        // header text changes nothing. The name is left to setPresetName below.
        for (int i = metadataAuthor; i <= metadataTags; ++i)
            if (!metadataTexts[static_cast<std::size_t>(i)].empty())
                statePlugin->setMetadataValue(i, metadataTexts[static_cast<std::size_t>(i)]);
    }
    afterLoad(readVersion);
    if (editPlugin != nullptr)
        editPlugin->endEdit();

    if (reader.error() != KeyValueTextReader::NoError)
        setError(-1, invalidFormat);
    // Tests code rather than failedLoad, so even a reported unknown parameter leaves the preset
    // name and the modified flag as they were.
    if (textHeaderRead && code == 0 && statePlugin != nullptr && !metadataTexts[metadataName].empty()) {
        if (statePlugin->presetState() != nullptr)
            statePlugin->presetState()->modified = headerModified;
        statePlugin->setPresetName(metadataTexts[metadataName], -2);
    }
    result.setError(code, text);
    return ErrorResult(*this);
}

// --- CollectionPresetLoader ---------------------------------------------------

CollectionPresetLoader::CollectionPresetLoader(PresetParameterCollection& collection)
    : PresetLoader(collection.owner(), collection.presetSignature()), collection(collection)
{
    sectionName = collection.name.get();
}

std::int32_t CollectionPresetLoader::targetCount()
{
    return collection.parameterCount();
}

void CollectionPresetLoader::beginLoad(std::int32_t)
{
    // Binary presets address parameters by index and need no prefix; the names in a text are
    // stored without it.
    if (headerRead())
        prefix = collection.commonNamePrefix();
}

void CollectionPresetLoader::resetParameter(std::int32_t target)
{
    if (AbstractPluginParameter* p = collection.parameter(target))
        p->setValue(p->defaultValue(), 0);
}

void CollectionPresetLoader::setByIndex(std::int32_t target, float value)
{
    if (AbstractPluginParameter* p = collection.parameter(target))
        p->setValue(value, 0);
}

std::int32_t CollectionPresetLoader::setByName(const std::string& name, float value)
{
    std::int32_t index = collection.indexOfName(prefix + name);
    static const std::string numActive = "Num Active ";
    // With prefix "Band 1 ", the name "Num Active Filters" is first tried as "Band 1 Num Active
    // Filters", then as "Num Active Band 1 Filters", because there the prefix sits in the middle.
    if (index < 0 && !prefix.empty() && name.compare(0, numActive.size(), numActive) == 0)
        index = collection.indexOfName(numActive + prefix + name.substr(numActive.size()));
    if (index < 0) {
        reportUnknownParameter(name);
        return -1;
    }
    setByIndex(index, value);
    return index;
}
