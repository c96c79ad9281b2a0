// The plug-in's preset, interface defaults and MIDI map file operations.
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "core/io/binary_data.h"
#include "platform/folders.h"
#include "platform/resources.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/presets/custom_preset_loader.h"
#include "plugin/presets/preset_loader.h"
#include "plugin/generic_plugin.h"
#include "plugin/presets/preset_manager.h"
#include "platform/files.h"

namespace {

const char* const interfaceDefaultsFile = "InterfaceDefaults.kld";
const char* const midiMapResource = "MidiControllerMap.klm";

PresetState& presetStateOf(GenericPlugin& plugin)
{
    if (plugin.presetState() == nullptr)
        plugin.setPresetState(std::make_unique<PresetState>());
    return *plugin.presetState();
}

} // namespace

CustomPresetLoader* GenericPlugin::newPresetLoader()
{
    return new CustomPresetLoader(this);
}

bool GenericPlugin::loadPresetFile(ErrorResult& result, const std::string& path)
{
    std::unique_ptr<CustomPresetLoader> loader(newPresetLoader());
    if (loader == nullptr) {
        result.setError(-1, unreadablePresetText);
        return false;
    }
    loader->currentVersion = info().presetFormat;
    std::unique_ptr<std::fstream> file = openFileStream(path, std::ios::in | std::ios::binary);
    loader->loadPreset(result, *file, -1, std::string());
    return loader->valuesApplied();
}

ErrorResult GenericPlugin::loadPreset(const PresetEntry& entry)
{
    beginEdit();
    std::vector<float> interfaceValues;
    getParameterValues(interfaceCollection(), interfaceValues);
    const PresetLoadSnapshot snapshot(mainCollection());
    ErrorResult result;
    // Unknown names are reported, but the values that did load stay.
    if (!loadPresetFile(result, entry.path)) {
        if (!result.failed())
            result.setError(-1, unreadablePresetText);
        snapshot.restore();
    }
    if (loadingDefault)
        loadInterfaceDefaults();
    else
        setParameterValues(interfaceCollection(), interfaceValues, 0);
    markAllParametersChanged();
    endEdit();
    if (!result.failed()) {
        PresetState& state = presetStateOf(*this);
        state.name = entry.name;
        state.path = entry.path;
        state.modified = false;
        if (adapter() != nullptr)
            adapter()->presetNameChanged(0);
        notifyEditor(presetLoaded, 0);
    }
    return result;
}

ErrorResult GenericPlugin::loadPresetFromStream(std::istream& stream)
{
    beginEdit();
    std::vector<float> interfaceValues;
    getParameterValues(interfaceCollection(), interfaceValues);
    const PresetLoadSnapshot snapshot(mainCollection());
    ErrorResult result;
    std::unique_ptr<CustomPresetLoader> loader(newPresetLoader());
    if (loader != nullptr) {
        loader->currentVersion = info().presetFormat;
        loader->loadPreset(result, stream, -1, std::string());
        if (!loader->valuesApplied())
            snapshot.restore();
    } else {
        result.setError(-1, unreadablePresetText);
    }
    setParameterValues(interfaceCollection(), interfaceValues, 0);
    markAllParametersChanged();
    endEdit();
    return result;
}

void GenericPlugin::loadProgram(std::int32_t bank, std::int32_t program)
{
    PresetManager* manager = presetManager(-1);
    if (manager == nullptr || bank < 0 || program < 0)
        return;
    const std::vector<PresetEntry*> presets = manager->collectPresets();
    const std::int64_t index = std::int64_t(bank) * 128 + program;
    if (index >= std::int64_t(presets.size()) || presets[std::size_t(index)] == nullptr)
        return;
    // A copy: the tree may be rescanned while the preset loads.
    const PresetEntry entry = *presets[std::size_t(index)];
    loadPreset(entry);
}

bool GenericPlugin::savePreset(const PresetEntry& entry)
{
    if (!mainCollection().savePresetFile(entry, info().presetFormat, -1, 0))
        return false;
    if (PresetManager* manager = presetManager(-1)) {
        manager->assignProgramNumbers(manager->path());
        if (manager->cache() != nullptr)
            manager->updateCacheFolders();
    }
    PresetState& state = presetStateOf(*this);
    state.name = entry.name;
    state.path = entry.path;
    state.modified = false;
    if (adapter() != nullptr)
        adapter()->presetNameChanged(0);
    notifyEditor(presetLoaded, 0);
    return true;
}

bool GenericPlugin::setPresetName(const std::string& name, std::int32_t mode)
{
    PresetState& state = presetStateOf(*this);
    const std::string& current = state.name.get();
    const bool same = mode < 0 ? current == name
                               : current.substr(0, static_cast<std::size_t>(mode)) ==
                                     name.substr(0, static_cast<std::size_t>(mode));
    if (same)
        return false;
    state.name = name;
    PresetEntry* entry = nullptr;
    if (PresetManager* manager = presetManager(-1))
        entry = manager->findPresetByName(name, PresetManager::AllRoots);
    state.path = entry != nullptr ? entry->path : std::string();
    if (mode == -2 && adapter() != nullptr)
        adapter()->presetNameChanged(0);
    notifyEditor(presetLoaded, 0);
    return true;
}

void GenericPlugin::setMetadataValue(std::int32_t index, const std::string& text)
{
    if (index < 0 || index >= static_cast<std::int32_t>(presetMetadataValueKeys.size()))
        return;
    customValues()[presetMetadataValueKeys[static_cast<std::size_t>(index)]] = text;
    if (adapter() != nullptr)
        adapter()->presetNameChanged(1);
}

std::string GenericPlugin::settingsFolder() const
{
    return getMakerDataFolder(productFolder);
}

PresetEntry GenericPlugin::openInterfaceDefaults() const
{
    return PresetEntry(settingsFolder() + interfaceDefaultsFile);
}

void GenericPlugin::loadInterfaceDefaults()
{
    if (interfaceParameters.parameterCount() == 0)
        return;
    ErrorResult ignored;
    interfaceParameters.loadPresetFile(ignored, openInterfaceDefaults(), info().presetFormat);
}

void GenericPlugin::saveComponentDefault(AbstractPluginParameter* parameter)
{
    if (parameter == nullptr)
        return;
    const std::vector<AbstractPluginParameter*>& list = interfaceParameters.list();
    if (std::find(list.begin(), list.end(), parameter) == list.end())
        return;
    const PresetEntry entry = openInterfaceDefaults();
    if (!interfaceParameters.savePresetFile(entry, info().presetFormat, parameter->index(), 1))
        interfaceParameters.savePresetFile(entry, info().presetFormat, -1, 0);
}

bool GenericPlugin::loadDefaultMidiMap()
{
    ControllerMapping* map = globalControllerMapping();
    if (map == nullptr)
        return false;
    map->clearAll();
    if (!resourceExists(midiMapResource))
        return true;
    try {
        BinaryResourceReader reader(midiMapResource);
        return map->read(reader);
    } catch (const EResource&) {
        return false;
    }
}

bool GenericPlugin::loadMidiMapFile()
{
    ControllerMapping* map = globalControllerMapping();
    return map != nullptr && map->loadFile(midiControllerMapPath(productFolder));
}

bool GenericPlugin::saveMidiMapFile()
{
    const ControllerMapping* map = globalControllerMapping();
    return map != nullptr && map->saveFile(midiControllerMapPath(productFolder));
}
