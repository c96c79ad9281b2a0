/*
 * Applies the values of a stored preset to the plug-in through a table with one target per stored
 * value. prepareVersion builds that table, either straight from the current parameters or through
 * the preset map of an older version, and notes which parameters the older version lacked.
 * beginLoad reads that note to reset those parameters, so it has to come after. setByIndex then
 * writes a value through its target, and setByName finds the index in the name map first, which is
 * why the table and the name map are cleared together.
 */
#include "plugin/presets/custom_preset_loader.h"

#include <istream>
#include <memory>

#include "core/io/binary_data.h"
#include "core/release_assert.h"
#include "platform/resources.h"
#include "plugin/generic_plugin.h"

CustomPresetLoader::CustomPresetLoader(GenericPlugin* plugin)
    : PresetLoader(plugin, plugin != nullptr ? plugin->info().code : std::string()), plugin(plugin)
{
    setStateTarget(plugin);
}

CustomPresetLoader::~CustomPresetLoader() = default;

void CustomPresetLoader::clearTargets()
{
    targets.clear();
    nameMap.clear();
}

// The new target's index is the table size before the push, so the order of calls must match the
// order of the stored values. A null parameter still takes a slot, which keeps later indices in
// step. The name map uses emplace, so a name or alias already registered keeps its earlier target.
void CustomPresetLoader::addTarget(AbstractPluginParameter* parameter, const std::string& name)
{
    const auto index = static_cast<std::int32_t>(targets.size());
    if (parameter != nullptr) {
        nameMap.emplace(name.empty() ? parameter->name() : name, index);
        for (const std::string& alias : parameter->aliases())
            nameMap.emplace(alias, index);
    } else if (!name.empty()) {
        nameMap.emplace(name, index);
    }
    targets.push_back({parameter, nullptr, 0.0f});
}

void CustomPresetLoader::addAllTargets(std::int32_t lastOffset)
{
    if (plugin == nullptr)
        return;
    // Offsets count from the index the first parameter reports, or from 0 when there is none.
    const AbstractPluginParameter* first = plugin->parameter(0);
    const int base = first != nullptr ? first->index() : 0;
    for (std::int32_t i = 0; i <= lastOffset; ++i)
        addTarget(plugin->parameter(base + i), std::string());
}

void CustomPresetLoader::addValueTarget(float* value, float defaultValue, const std::string& name)
{
    if (!name.empty())
        nameMap.emplace(name, static_cast<std::int32_t>(targets.size()));
    targets.push_back({nullptr, value, 0.0f});
    if (value != nullptr)
        *value = defaultValue;
}

std::string CustomPresetLoader::presetMapName(std::int32_t version) const
{
    return "PresetMap_" + signature() + "_" + std::to_string(version) + ".klpresetmap";
}

bool CustomPresetLoader::readPresetMap(std::int32_t version, std::vector<std::int32_t>& oldToNew,
    std::vector<std::int32_t>& addedList, std::int32_t& removedCount) const
{
    const std::string name = presetMapName(version);
    if (!resourceExists(name))
        return false;
    std::unique_ptr<std::istream> stream;
    // A resource that exists but fails to open counts as a missing map.
    try {
        stream = openResourceStream(name);
    } catch (const EResource&) {
        return false;
    }
    BinaryDataReader reader(stream.get());
    if (!reader.checkSignature("PMap"))
        return false;
    const std::int32_t newCount = reader.readInt32();
    const std::int32_t oldCount = reader.readInt32();
    if (!reader.good() || newCount <= 0 || oldCount <= 0)
        return false;
    oldToNew.clear();
    addedList.clear();
    removedCount = 0;
    // Entries are read as they arrive, so an absurd count costs no memory.
    for (std::int32_t i = 0; i < oldCount; ++i) {
        const std::int32_t index = reader.readInt32();
        if (!reader.good())
            return false;
        if (index == -1)
            ++removedCount;
        oldToNew.push_back(index);
    }
    // Old values that survive number N - R, and the rest of the A new parameters must be listed as
    // added. With N = 10, A = 12 and R = 1, nine survive and three indices follow. The sum is
    // 64-bit because two int32 counts can overflow.
    const std::int64_t addedCount = static_cast<std::int64_t>(removedCount) + newCount - oldCount;
    if (addedCount < 0)
        return false;
    for (std::int64_t i = 0; i < addedCount; ++i) {
        const std::int32_t index = reader.readInt32();
        if (!reader.good())
            return false;
        addedList.push_back(index);
    }
    return reader.good();
}

bool CustomPresetLoader::mapFitsPlugin(
    const std::vector<std::int32_t>& oldToNew, const std::vector<std::int32_t>& addedList, std::int32_t removed) const
{
    // This gives back the new count the map was written for: 10 old entries plus 3 added minus 1
    // dropped is 12, which must equal the plug-in's own count.
    const std::int64_t count = static_cast<std::int64_t>(oldToNew.size()) + static_cast<std::int64_t>(addedList.size()) - removed;
    if (plugin == nullptr || count != plugin->parameterCount())
        return false;
    // Every index must name a parameter of this build.
    for (const std::int32_t e : oldToNew)
        if (e != -1 && plugin->parameter(e) == nullptr)
            return false;
    for (const std::int32_t e : addedList)
        if (plugin->parameter(e) == nullptr)
            return false;
    return true;
}

bool CustomPresetLoader::matchesSignature(const std::string& found, std::int32_t version)
{
    if (found == signature())
        return true;
    // A foreign signature is accepted only together with the version listed beside it.
    for (const AcceptedSignature& a : acceptedSignatures)
        if (a.signature == found && a.version == version)
            return true;
    return false;
}

bool CustomPresetLoader::prepareVersion(std::int32_t version)
{
    // For an accepted foreign signature the target table is left as it stands, since preset maps
    // are named after this plug-in's own signature.
    for (const AcceptedSignature& a : acceptedSignatures)
        if (a.signature == signatureRead())
            return true;
    // Without a current version there are no maps to choose from, so any version passes and the
    // table is left alone.
    if (currentVersion == -1)
        return true;
    if (headerRead())
        return version == currentVersion;

    // Every map this build carries must lead to its parameter count.
    for (std::int32_t v = currentVersion - 1; v > 0; --v) {
        std::vector<std::int32_t> oldToNew;
        std::vector<std::int32_t> addedList;
        std::int32_t removed = 0;
        // Checking runs downwards and ends at the first version without a readable map, so maps
        // below a gap are not checked here.
        if (!readPresetMap(v, oldToNew, addedList, removed))
            break;
        if (!mapFitsPlugin(oldToNew, addedList, removed)) {
            releaseAssertFail();
            break;
        }
    }

    // The range comes first: the built version is -1 until a table exists.
    if (version <= 0 || version > currentVersion)
        return false;
    if (version == builtForVersion)
        return true;
    clearTargets();
    if (version == currentVersion) {
        addAllTargets(plugin->parameterCount() - 1);
        added.clear();
        builtForVersion = version;
        return true;
    }
    std::vector<std::int32_t> oldToNew;
    std::int32_t removed = 0;
    if (!readPresetMap(version, oldToNew, added, removed) || !mapFitsPlugin(oldToNew, added, removed)) {
        // A failed read may have filled part of the list, and beginLoad would reset those
        // parameters.
        added.clear();
        return false;
    }
    // Target i stands for old value i. With the map 2, -1, 0 the first value goes to parameter 2,
    // the second to an empty target that swallows it, and the third to parameter 0.
    for (const std::int32_t e : oldToNew) {
        if (e == -1)
            targets.push_back({nullptr, nullptr, 0.0f});
        else
            addTarget(plugin->parameter(e), std::string());
    }
    builtForVersion = version;
    return true;
}

void CustomPresetLoader::beginLoad(std::int32_t)
{
    if (headerRead()) {
        clearTargets();
        addAllTargets(plugin->parameterCount() - 1);
        return;
    }
    // No stored value reaches the parameters the older version lacked, so without this they would
    // keep their settings from before the load.
    if (currentVersion != -1) {
        for (const std::int32_t index : added)
            if (AbstractPluginParameter* p = plugin->parameter(index))
                p->setValue(p->defaultValue(), 0);
    }
}

void CustomPresetLoader::setByIndex(std::int32_t target, float value)
{
    if (target < 0 || target >= targetCount())
        return;
    PresetMapTarget& t = targets[static_cast<std::size_t>(target)];
    if (t.parameter != nullptr)
        t.parameter->setValue(value, 0);
    if (t.external != nullptr)
        *t.external = value;
    t.value = value;
}

void CustomPresetLoader::resetParameter(std::int32_t target)
{
    if (target < 0 || target >= targetCount())
        return;
    if (AbstractPluginParameter* p = targets[static_cast<std::size_t>(target)].parameter)
        p->setValue(p->defaultValue(), 0);
}

std::int32_t CustomPresetLoader::setByName(const std::string& name, float value)
{
    const auto it = nameMap.find(name);
    if (it == nameMap.end()) {
        reportUnknownParameter(name);
        return -1;
    }
    setByIndex(it->second, value);
    return it->second;
}
