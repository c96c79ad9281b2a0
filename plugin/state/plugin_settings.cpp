/*
 * Loads and saves the plug-in's preferences: one object per instance, one shared by the module,
 * and a few module-wide values derived from them. The same serialize functions read or write,
 * depending on the serializer they get. saveSettings runs both objects through one serializer,
 * then passes the results on to the module-wide values and the preset manager. On loading, the
 * product key comes first and the maker key after it, so that the latter wins for graphics and
 * scaling. Once auto-save is on, a property change leads to update, which writes the whole object.
 */
#include "plugin/state/plugin_settings.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "core/io/registry_serializer.h"
#include "core/version_info.h"
#include "platform/paths.h"
#include "plugin/presets/preset_manager.h"

namespace {

// Plain variables shared by the instances in this module, without any locking.
std::int32_t graphicsMode = 1;
float backingScale = 0.0f;
std::int32_t flagsWord = 0;

// A static inside the function is created on first use, so access doesn't depend on the
// initialization order of other files.
std::unique_ptr<GenericPlugin::SharedSettings>& sharedObject()
{
    static std::unique_ptr<GenericPlugin::SharedSettings> object;
    return object;
}

constexpr std::int32_t maxRetinaValue = 300;

} // namespace

namespace pluginsettings {

std::int32_t graphicsAccelerationMode() { return graphicsMode; }
float backingScaleOverride() { return backingScale; }
void setGraphicsAccelerationMode(std::int32_t mode) { graphicsMode = mode; }
void setBackingScaleOverride(float scale) { backingScale = scale; }

// The test for 1 must come first, since 1 is also below 100. So 0 gives 1.0 and 150 gives 1.5.
// There is no upper limit here; callers limit the value to maxRetinaValue beforehand.
float backingScaleFromRetinaValue(std::int32_t value)
{
    if (value == 1)
        return 0.0f;
    if (value < 100)
        return 1.0f;
    return static_cast<float>(value) / 100.0f;
}

std::int32_t moduleFlags() { return flagsWord; }
// Replaces the whole word. To add one flag, combine it with moduleFlags() first, as saveSettings
// does.
void setModuleFlags(std::int32_t flags) { flagsWord = flags; }

} // namespace pluginsettings

// --- SettingsBase ------------------------------------------------------------------

GenericPlugin::SettingsBase::SettingsBase(const VersionInfo& version) : autoSave(nullptr, false), versionInfo(version)
{
}

GenericPlugin::SettingsBase::~SettingsBase() = default;

// While auto-save is off, changes made during construction and the first load write nothing back.
// autoSave itself has no owner, so switching it doesn't arrive here.
void GenericPlugin::SettingsBase::propertyChanged(AbstractProperty*)
{
    if (!autoSave.get())
        return;
    changed();
}

void GenericPlugin::SettingsBase::serialize(SettingSerializer&) {}

std::string GenericPlugin::SettingsBase::registryKeyPath() const
{
    return getRegistryKeyPath(versionInfo.productName(), versionInfo.version().major);
}

// Opens a writer for this one save and writes every value the object stores, not just the changed
// one.
void GenericPlugin::SettingsBase::update()
{
    auto writer = std::make_unique<RegistryWriter>(registryKeyPath());
    serialize(*writer);
}

namespace {

// This and the overloads below serve both directions. The current value is passed as the default
// too, so a key missing on reading leaves the property as it was.
void serializeValue(SettingSerializer& s, std::string_view key, Property<bool>& p)
{
    p = s.serializeBool(key, p.get(), p.get());
}

void serializeValue(SettingSerializer& s, std::string_view key, Property<std::int32_t>& p)
{
    p = s.serializeInt(key, p.get(), p.get());
}

void serializeValue(SettingSerializer& s, std::string_view key, LimitedProperty<std::int32_t>& p)
{
    p = s.serializeInt(key, p.get(), p.get());
}

void serializeValue(SettingSerializer& s, std::string_view key, Property<std::string>& p)
{
    p = s.serializeString(key, p.get(), p.get());
}

} // namespace

// --- Settings -------------------------------------------------------------------

GenericPlugin::Settings::Settings(GenericPlugin& plugin, const VersionInfo& version)
    : SettingsBase(version), layout(this, 0, 0, 0), height(this, 0, 0, 12000), panels(this, 0, 0, 0),
      width(this, 0, 0, 16000), scalingAdjustments(this, std::string())
{
    const EditorLayout& editor = GenericPlugin::editorLayout();
    const bool resizable = (plugin.editorFlags() & EditorLayout::resizable) != 0;
    const auto sizeCount = static_cast<std::int32_t>(editor.sizes.size());
    // At most 30 panels count, because the limit 1 << panelCount must fit into a signed 32-bit
    // integer.
    const auto panelCount = static_cast<std::int32_t>(std::min<std::size_t>(editor.panels.size(), 30));
    std::int32_t minW = 0;
    std::int32_t minH = 0;
    plugin.constrainEditorSize(minW, minH);

    const std::int32_t lowest = resizable ? -1 : 0;
    layout.setMinimum(lowest);
    // An editor without listed sizes would give a maximum of -1; the lower bound keeps the maximum
    // from falling below the minimum.
    layout.setMaximum(std::max(sizeCount - 1, lowest));
    layout.setSilently(editor.defaultSizeIndex);
    width.setMinimum(minW);
    height.setMinimum(minH);
    panels.setMaximum(1 << panelCount);
    panels.setSilently(editor.defaultPanelMask);
    // The limits and defaults were set separately, so the values are brought into range only now.
    // Width and height start at 0 and thereby rise to the editor's minimum.
    layout.reclamp();
    height.reclamp();
    panels.reclamp();
    width.reclamp();

    // Only what the editor can vary is stored. An editor with one fixed size has no layout or size
    // values in the registry.
    storesLayout = sizeCount > 1 || resizable;
    storesSize = resizable;
    storesPanels = panelCount >= 1;
}

// The conditions hold for reading as well: a value that isn't stored keeps what the constructor
// gave it, even if the key exists.
void GenericPlugin::Settings::serialize(SettingSerializer& serializer)
{
    if (storesLayout)
        serializeValue(serializer, "InterfaceLayout", layout);
    if (storesPanels)
        serializeValue(serializer, "InterfacePanels", panels);
    if (storesSize) {
        serializeValue(serializer, "InterfaceWidth", width);
        serializeValue(serializer, "InterfaceHeight", height);
    }
    if ((pluginsettings::moduleFlags() & pluginsettings::noScalingAdjustments) == 0)
        serializeValue(serializer, "ScalingAdjustments", scalingAdjustments);
}

// --- SharedSettings ---------------------------------------------------------------

GenericPlugin::SharedSettings::SharedSettings(const VersionInfo& version)
    : SettingsBase(version), presetBrowserTypeToSearch(this, true), enableMidiProgramChanges(this, false),
      graphicsAcceleration(this, 1), retinaEnabled(this, 1, 0, maxRetinaValue), showComponentDisplays(this, true),
      showInteractiveHelp(this, true), showWelcomeHint(this, false)
{
}

// Updates the audio thread's copy before the base class looks at autoSave, so the copy also
// follows changes made while saving is off. Relaxed order is enough, as the flag publishes no
// other data.
void GenericPlugin::SharedSettings::propertyChanged(AbstractProperty* property)
{
    if (property == &enableMidiProgramChanges)
        programChangesOn.store(enableMidiProgramChanges.get(), std::memory_order_relaxed);
    SettingsBase::propertyChanged(property);
}

// The key names are the stored format: after a rename, the values users saved before would no
// longer be found.
void GenericPlugin::SharedSettings::serialize(SettingSerializer& serializer)
{
    serializeValue(serializer, "EnableMIDIProgramChanges", enableMidiProgramChanges);
    serializeValue(serializer, "GraphicsAcceleration", graphicsAcceleration);
    serializeValue(serializer, "RetinaEnabled", retinaEnabled);
    serializeValue(serializer, "showInteractiveHelp", showInteractiveHelp);
    serializeValue(serializer, "showWelcomeHint", showWelcomeHint);
    serializeValue(serializer, "ShowComponentDisplays", showComponentDisplays);
    serializeValue(serializer, "PresetBrowserTypeToSearch", presetBrowserTypeToSearch);
}

// --- Plug-in side ------------------------------------------------------------------

GenericPlugin::SharedSettings* GenericPlugin::sharedSettings()
{
    return sharedObject().get();
}

// Destroys the previous object, so pointers obtained earlier from sharedSettings become invalid.
// Passing null removes it.
void GenericPlugin::setSharedSettings(std::unique_ptr<SharedSettings> settings)
{
    sharedObject() = std::move(settings);
}

// Cached panel sizes must not outlive the settings they were computed under, so each replacement
// or reload clears them.
void GenericPlugin::createSettings()
{
    instanceSettings.reset(newSettings());
    panelSizeCache.clear();
}

void GenericPlugin::setSettings(std::unique_ptr<Settings> settings)
{
    instanceSettings = std::move(settings);
    panelSizeCache.clear();
}

// Despite its name it also loads, when given a reader. Either settings object may be missing and
// is then skipped.
void GenericPlugin::saveSettings(SettingSerializer& serializer)
{
    const bool reading = !serializer.isWriting();
    SharedSettings* shared = sharedSettings();
    // A load that changes several values saves each object once, at the end.
    std::optional<UpdateScope> sharedBatch;
    // The scopes last until the function returns, so the welcome hint set at the very end still
    // falls into the same single save.
    std::optional<UpdateScope> instanceBatch;
    if (shared != nullptr)
        sharedBatch.emplace(*shared);
    if (instanceSettings != nullptr)
        instanceBatch.emplace(*instanceSettings);

    if (shared != nullptr)
        shared->serialize(serializer);
    if (instanceSettings != nullptr) {
        instanceSettings->serialize(serializer);
        panelSizeCache.clear();
    }

    if (shared != nullptr) {
        pluginsettings::setGraphicsAccelerationMode(shared->graphicsAcceleration.get());
        pluginsettings::setBackingScaleOverride(pluginsettings::backingScaleFromRetinaValue(shared->retinaEnabled.get()));
    }

    // The test for reading comes first, so a writer never touches this key. The flag is only added
    // here, never removed.
    if (reading && serializer.serializeBool("VST2_DefaultToNoSideChain", false, false))
        pluginsettings::setModuleFlags(pluginsettings::moduleFlags() | pluginsettings::vst2DefaultToNoSideChain);

    const VersionInfo* version = versionInfo();
    PresetManager* manager = presetManager(-1);
    if (version != nullptr && manager != nullptr) {
        const std::string defaultFolder = version->getDefaultPresetFolder();
        const std::string current = manager->path();
        // With no stored folder the default is used, not the current one.
        std::string folder = serializer.serializeString("PresetFolder", current, defaultFolder);
        if (folder != current) {
            // A stored folder may be gone, for example on an unplugged drive; the default then
            // takes its place.
            if (!directoryExists(folder))
                folder = defaultFolder;
            manager->assignProgramNumbers(folder);
        }
    }

    // Set after serialize, or the stored value would overwrite it.
    if (version != nullptr && version->firstStartOfVersion() && shared != nullptr)
        shared->showWelcomeHint = true;
}

// The order matters: saveSettings sets the module-wide values from the product key, and the maker
// key then overrides them. Without version information only the maker key is read.
void GenericPlugin::loadRegistrySettings()
{
    if (const VersionInfo* version = versionInfo()) {
        auto reader = std::make_unique<RegistryReader>(
            getRegistryKeyPath(version->productName(), version->version().major));
        saveSettings(*reader);
    }

    auto maker = std::make_unique<RegistryReader>(std::string(makerRegistryKey));
    // -1 stands for a missing value. The override changes only the module-wide value, not the
    // shared property, so saving doesn't copy it into the product key.
    const std::int32_t mode = maker->serializeInt("GraphicsAcceleration", -1, -1);
    if (mode != -1)
        pluginsettings::setGraphicsAccelerationMode(mode);
    const std::int32_t retina = maker->serializeInt("RetinaEnabled", -1, -1);
    // This value bypasses the property's range, so it is limited here: 400 becomes 300, a scale of
    // 3.0.
    if (retina != -1)
        pluginsettings::setBackingScaleOverride(
            pluginsettings::backingScaleFromRetinaValue(std::min(retina, maxRetinaValue)));
}

void GenericPlugin::writeRegistrySettings()
{
    const VersionInfo* version = versionInfo();
    if (version == nullptr)
        return;
    auto writer = std::make_unique<RegistryWriter>(getRegistryKeyPath(version->productName(), version->version().major));
    saveSettings(*writer);
}

// Adds the preset folder of an earlier major version as a further root. For version 2 it is called
// "V2 Preset Folder". If that version stored no folder, nothing is added.
void GenericPlugin::addLegacyPresetFolder(std::int32_t majorVersion)
{
    const VersionInfo* version = versionInfo();
    PresetManager* manager = presetManager(-1);
    if (version == nullptr || manager == nullptr)
        return;
    auto reader = std::make_unique<RegistryReader>(getRegistryKeyPath(version->productName(), majorVersion));
    const std::string folder = reader->serializeString("PresetFolder", std::string(), std::string());
    if (folder.empty())
        return;
    auto root = std::make_unique<PresetFolder>(folder, manager->extension(), presetScanBudgetMs);
    std::string name(1, 'V');
    name += std::to_string(majorVersion);
    name += " Preset Folder";
    root->setName(name);
    manager->addExtraRoot(std::move(root));
}
