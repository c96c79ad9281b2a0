// What happens when a plug-in object joins and leaves its module: the module's
// instance count, the module-wide objects the first instance makes and the
// last one deletes, the first-start work and the registration in the
// process-wide instance list.
#include "plugin/generic_plugin.h"

#include <memory>
#include <mutex>
#include <vector>

#include <zlib.h>

#include "core/io/document_archive.h"
#include "core/threads/lock.h"
#include "core/io/registry_serializer.h"
#include "core/version_info.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/instances/generic_plugin_instance_list.h"
#include "plugin/state/plugin_settings.h"
#include "plugin/state/plugin_snapshots.h"
#include "plugin/presets/preset_cache.h"
#include "plugin/presets/preset_manager.h"

namespace {

// One copy per module: each library carries its own, while the instance list
// is shared by all modules of the process.
struct ModuleState
{
    // Held throughout registerInstance and, for a registered instance, throughout
    // unregisterInstance, so the count and the objects that depend on it change together.
    std::unique_ptr<CriticalSection> instanceLock = CriticalSection::create();
    std::int32_t instanceCount = 0;
    // A plain pointer, because the list may delete itself when its last instance leaves;
    // unregisterInstance then only clears it.
    IGenericPluginInstanceList* instanceList = nullptr;

    std::unique_ptr<VersionInfo> version;
    std::unique_ptr<ControllerMapping> controllerMapping;
    std::unique_ptr<PresetCache> presetCache;
    std::unique_ptr<PresetManager> presetManager;
    std::vector<std::unique_ptr<PresetManager>> extraPresetManagers;
};

// A function-local static is made on first use, so the state exists however early another source
// file's static initialisation asks for it.
ModuleState& module()
{
    static ModuleState state;
    return state;
}

} // namespace

// --- Module globals ----------------------------------------------------------------

std::int32_t GenericPlugin::moduleInstanceCount()
{
    return module().instanceCount;
}

ILock& GenericPlugin::moduleInstanceLock()
{
    return *module().instanceLock;
}

IGenericPluginInstanceList* GenericPlugin::moduleInstanceList()
{
    return module().instanceList;
}

// Takes ownership. The order of adding gives the index for presetManager: the first one added is
// 0. registerInstance makes one object list per manager known at that moment, so managers have to
// be added before it gets there.
void GenericPlugin::addExtraPresetManager(std::unique_ptr<PresetManager> manager)
{
    module().extraPresetManagers.push_back(std::move(manager));
}

// Null until createGlobals has made the object and again after shutdownGlobals, which is why
// callers test it.
const VersionInfo* GenericPlugin::versionInfo() const
{
    return module().version.get();
}

ControllerMapping* GenericPlugin::globalControllerMapping() const
{
    return module().controllerMapping.get();
}

// The list at an index belongs to the extra manager with the same index; the main manager has none
// here.
GenericPlugin::OwnedObjectList* GenericPlugin::presetManagerObjects(std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= presetManagerLists.size())
        return nullptr;
    return &presetManagerLists[static_cast<std::size_t>(index)];
}

std::int32_t GenericPlugin::presetManagerObjectListCount() const
{
    return static_cast<std::int32_t>(presetManagerLists.size());
}

// Index -1 is the main manager and 0 upwards are the extra ones: with two extra managers, -1, 0
// and 1 are valid and 2 gives null.
PresetManager* GenericPlugin::presetManager(std::int32_t index) const
{
    ModuleState& m = module();
    if (index == -1)
        return m.presetManager.get();
    if (index < 0 || static_cast<std::size_t>(index) >= m.extraPresetManagers.size())
        return nullptr;
    return m.extraPresetManagers[static_cast<std::size_t>(index)].get();
}

// The caller owns the result. It is built from the module's version information, so it must be
// deleted before that.
GenericPlugin::SharedSettings* GenericPlugin::newSharedSettings()
{
    const VersionInfo* version = versionInfo();
    return version != nullptr ? new SharedSettings(*version) : nullptr;
}

// The order matters. The version comes first because nameProductFolder and newSharedSettings read
// it, the folder name must be set before settingsFolder is asked for the cache's path, and the
// cache must exist before the manager is given its pointer.
void GenericPlugin::createGlobals()
{
    ModuleState& m = module();
    m.version = std::make_unique<VersionInfo>(info().productName);
    nameProductFolder();
    m.controllerMapping = std::make_unique<ControllerMapping>();
    if (info().has(GenericPluginInfo::featurePresetCache))
        m.presetCache = std::make_unique<PresetCache>(withTrailingSeparator(settingsFolder()) + "PresetCache.dat");
    // The main root is set when the settings are read.
    m.presetManager =
        std::make_unique<PresetManager>(std::string_view(), presetExtension(), presetScanBudgetMs, m.presetCache.get());
    info().presetFormat = 1;
    info().presetSettingsFormat = 0;
    setSharedSettings(std::unique_ptr<SharedSettings>(newSharedSettings()));
}

void GenericPlugin::shutdownGlobals()
{
    // The map is saved while the mapping still exists.
    saveMidiMapFile();
    ModuleState& m = module();
    m.controllerMapping.reset();
    // The manager holds the cache without owning it: it goes first.
    m.presetManager.reset();
    m.presetCache.reset();
    // The shared settings go before the version information they were built from.
    setSharedSettings(nullptr);
    m.version.reset();
    m.extraPresetManagers.clear();
}

// Runs once the settings objects exist. The settings are read before any preset work, because
// reading them sets the preset root that removal and installation use.
void GenericPlugin::initGlobals()
{
    if (!loadMidiMapFile())
        loadDefaultMidiMap();
    loadRegistrySettings();

    const VersionInfo* version = versionInfo();
    // A beta version passes true as the overwrite argument when it installs its presets.
    const bool beta = version != nullptr && version->version().beta > 0;
    if (version != nullptr && version->firstStartOfVersion()) {
        writeRegistrySettings();
        // Removal comes before installation; the other way round, a file just installed could
        // match an obsolete entry and be deleted again.
        removeObsoleteFactoryPresets();
        installFactoryPresets(beta);
        return;
    }
    // On later starts the factory presets are installed only if the main manager has neither
    // subfolders nor presets, so a user who deleted just some of them does not get those back.
    PresetManager* manager = presetManager(-1);
    if (manager != nullptr && manager->subfolders().empty() && manager->presets().empty())
        installFactoryPresets(beta);
}

void GenericPlugin::removeObsoleteFactoryPresets()
{
    PresetManager* manager = presetManager(-1);
    if (manager == nullptr || manager->path().empty())
        return;
    for (const ObsoletePreset& preset : obsoleteFactoryPresets()) {
        const std::string path = joinPath(manager->path(), preset.relativePath);
        std::string bytes;
        // A preset that cannot be read, for instance because it is no longer there, is skipped and
        // the loop goes on.
        if (!readFileBytes(path, bytes, maxPresetFileBytes))
            continue;
        // The inner call with a null buffer gives zlib's starting value. uLong may be 64 bits
        // wide, so the result is narrowed before the comparison.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uInt>(bytes.size()));
        // Only a copy the user never changed goes.
        if (static_cast<std::uint32_t>(crc) == preset.crc)
            removeFile(path);
    }
}

// The result speaks only for the factory presets; whether the application data was extracted is
// not reported. An empty root path counts as not installed.
bool GenericPlugin::installFactoryPresets(bool overwrite)
{
    if (versionInfo() != nullptr)
        extractSetupDocument("ApplicationData", settingsFolder(), overwrite);
    PresetManager* manager = presetManager(-1);
    const bool installed =
        manager != nullptr && !manager->path().empty() && extractSetupDocument("FactoryPresets", manager->path(), overwrite);
    // The rescans run even if nothing was extracted, so the managers show what is on disk in
    // either case.
    if (manager != nullptr)
        manager->rescan();
    for (const auto& extra : module().extraPresetManagers)
        extra->rescan();
    return installed;
}

// --- Registration ------------------------------------------------------------------

void GenericPlugin::nameProductFolder()
{
    // Settings, MIDI map and application data live in "<product><suffix>".
    if (const VersionInfo* version = versionInfo())
        setProductFolderName(version->productName() + version->getMajorVersionSuffix());
}

// Further calls on a registered instance return at once. The first instance of the module makes
// the globals, later ones only join them, and the rest of the setup is the same for both.
void GenericPlugin::registerInstance()
{
    if (isRegistered)
        return;
    ModuleState& m = module();
    std::lock_guard<ILock> guard(*m.instanceLock);
    // The test sees the count before the increment: the first instance finds 0 and leaves 1, the
    // second finds 1 and takes the other branch.
    if (m.instanceCount++ == 0) {
        // Either way the list is given this instance when it is made or joined, so addInstance is
        // needed only in the other branch. Without the feature the module keeps a list of its own.
        if (info().has(GenericPluginInfo::featureInstanceList))
            m.instanceList = GenericPluginInstanceList::join(openInstanceListBlock(), this);
        else
            m.instanceList = new GenericPluginInstanceList(nullptr, this);
        setInstanceList(m.instanceList);
        pluginsettings::setModuleFlags(0);
        createGlobals();
        // createSettings stands between the two global steps because initGlobals loads the stored
        // settings and needs the objects to load them into.
        createSettings();
        initGlobals();
    } else {
        m.instanceList->addInstance(this);
        setInstanceList(m.instanceList);
        // A later instance does not run createGlobals, so it has to name the folder itself before
        // its settings are loaded.
        nameProductFolder();
        createSettings();
        loadRegistrySettings();
    }
    isRegistered = true;

    if (Settings* own = settings())
        own->autoSave = true;
    if (SharedSettings* shared = sharedSettings())
        shared->autoSave = true;
    // The mapping outlives this instance as long as others remain, so unregisterInstance must take
    // the handler off again.
    if (ControllerMapping* map = globalControllerMapping())
        map->mappingChanged.addHandler(this, &GenericPlugin::handleControllerMapChanged);
    if (info().has(GenericPluginInfo::featureHostContext)) {
        setUseTrackName(true);
        applyInstanceName(std::string());
    }
    if (presetState() == nullptr)
        setPresetState(std::make_unique<PresetState>());
    createSnapshotLists();
    // Clearing first makes sure that each extra manager starts with an empty list.
    presetManagerLists.clear();
    presetManagerLists.resize(m.extraPresetManagers.size());
    createDisplaySources();
}

// Also serves an instance that never registered: it takes no lock and leaves count and globals
// alone, but its listeners are still told and its display sources and preset state still go.
void GenericPlugin::unregisterInstance()
{
    ModuleState& m = module();
    const bool wasRegistered = isRegistered;
    // Locked only if the instance was registered; the destructor releases the lock only if it was
    // taken.
    std::unique_lock<ILock> guard(*m.instanceLock, std::defer_lock);
    if (wasRegistered) {
        guard.lock();
        if (ControllerMapping* map = globalControllerMapping())
            map->mappingChanged.removeHandler(this, &GenericPlugin::handleControllerMapChanged);
    }
    // Panels of the instance list let go of this instance first.
    std::vector<LifetimeListener*> listeners;
    // The listeners are moved to a local vector, so one that takes itself off the member list
    // during instanceGone does not disturb the loop.
    listeners.swap(lifetimeListeners);
    for (LifetimeListener* listener : listeners)
        listener->instanceGone(this);
    // The list may delete itself with its last instance.
    leaveInstanceList(std::exchange(instanceListValue, nullptr), this);

    if (wasRegistered) {
        isRegistered = false;
        // The settings name the module's version information, and the owned
        // objects may name their preset manager: both go before the globals.
        for (OwnedObjectList& list : presetManagerLists)
            while (!list.empty())
                list.pop_back();
        presetManagerLists.clear();
        instanceSettings.reset();
        // Going from 2 to 1 keeps the globals, from 1 to 0 deletes them. An instance that
        // registers afterwards finds 0 again and makes everything anew.
        if (--m.instanceCount == 0) {
            m.instanceList = nullptr;
            shutdownGlobals();
        }
        undo.reset();
        compare.reset();
    }
    deleteDisplaySources();
    currentPresetState.reset();
}
