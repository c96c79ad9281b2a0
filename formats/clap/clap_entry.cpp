// The library's only export, clap_entry, and the two factories it hands out.
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>

#include "formats/clap/clap_descriptors.h"
#include "formats/clap/clap_plugin_adapter.h"
#include "formats/clap/clap_preset_provider.h"
#include "platform/module.h"

namespace {

// Constructed before any host call can arrive (static initialisation), gone at unload.
std::mutex entryMutex;
// Inits not yet matched by a deinit. It is touched only under entryMutex.
std::int32_t initCount = 0;
ModuleHandle moduleHandle = nullptr;
// Owns the record. It is atomic because the factory functions and clapDescriptors() read it
// without taking entryMutex.
std::atomic<ClapDescriptors*> descriptorRecord{nullptr};

bool clapEntryInit(const char* pluginPath)
{
    std::lock_guard<std::mutex> guard(entryMutex);
    ++initCount;
    if (initCount == 1) {
        // The path must name a module that is already loaded in this process.
        void* loaded = pluginPath != nullptr ? ::dlopen(pluginPath, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
        if (loaded == nullptr) {
            // A refused init leaves no count behind, so the next one starts again as the first.
            initCount = 0;
            return false;
        }
        ::dlclose(loaded);
        moduleHandle = ownModuleHandle();
        auto record = std::make_unique<ClapDescriptors>();
        buildClapDescriptors(*record);
        // Published only when complete, so a reader without the lock sees either null or a
        // finished record.
        descriptorRecord.store(record.release());
    }
    return true;
}

void clapEntryDeinit()
{
    std::lock_guard<std::mutex> guard(entryMutex);
    // A deinit without a matching init is ignored, so the next init still
    // builds the record exactly once.
    if (initCount <= 0)
        return;
    // The pointer is cleared before the record is freed. Adapters and the host hold descriptor
    // pointers into the record, so instances must be gone by the last deinit.
    if (--initCount == 0)
        delete descriptorRecord.exchange(nullptr);
}

std::uint32_t clapFactoryCount(const void*)
{
    return 1;
}

const clap_plugin_descriptor_t* clapPluginFactoryGetDescriptor(const clap_plugin_factory_t*, std::uint32_t index)
{
    const ClapDescriptors* record = descriptorRecord.load();
    return index == 0 && record != nullptr ? &record->pluginDescriptor : nullptr;
}

// Creates an instance only while the entry is initialised, for a host that reports CLAP major 1 or
// higher and asks for exactly this plug-in's id. Nothing here keeps the adapter: it lives until
// the host calls the plug-in's destroy function, which deletes it.
const clap_plugin_t* clapPluginFactoryCreate(const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId)
{
    const ClapDescriptors* record = descriptorRecord.load();
    if (record == nullptr || host == nullptr || pluginId == nullptr || host->clap_version.major == 0)
        return nullptr;
    if (std::strcmp(pluginId, record->pluginId.c_str()) != 0)
        return nullptr;
    auto* adapter = new ClapPluginAdapter(host, &record->pluginDescriptor);
    return adapter->clapPlugin();
}

const clap_preset_discovery_provider_descriptor_t* clapPresetDiscoveryGetDescriptor(
    const clap_preset_discovery_factory_t*, std::uint32_t index)
{
    const ClapDescriptors* record = descriptorRecord.load();
    return index == 0 && record != nullptr ? &record->providerDescriptor : nullptr;
}

// Needs an initialised entry and an indexer. The provider gets the same descriptor that index 0
// reports.
const clap_preset_discovery_provider_t* clapPresetDiscoveryCreate(const clap_preset_discovery_factory_t*,
    const clap_preset_discovery_indexer_t* indexer, const char*)
{
    const ClapDescriptors* record = descriptorRecord.load();
    if (record == nullptr || indexer == nullptr)
        return nullptr;
    auto* provider = new ClapPresetProvider(indexer, &record->providerDescriptor);
    return provider->clapProvider();
}

// The two factory structures want differently typed first arguments, so thin wrappers share the
// one count.
std::uint32_t clapPluginFactoryCount(const clap_plugin_factory_t* factory)
{
    return clapFactoryCount(factory);
}

std::uint32_t clapPresetDiscoveryCount(const clap_preset_discovery_factory_t* factory)
{
    return clapFactoryCount(factory);
}

// The initialisers are positional, so their order has to follow the SDK structure.
const clap_plugin_factory_t pluginFactory = {clapPluginFactoryCount, clapPluginFactoryGetDescriptor,
    clapPluginFactoryCreate};

const clap_preset_discovery_factory_t presetDiscoveryFactory = {clapPresetDiscoveryCount,
    clapPresetDiscoveryGetDescriptor, clapPresetDiscoveryCreate};

// The tables are static, so this answers even before init; the factories then hand out null until
// the record exists. Both spellings of the preset-discovery id lead to the same table.
const void* clapGetFactory(const char* factoryId)
{
    if (factoryId == nullptr)
        return nullptr;
    if (std::strcmp(factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0
        || std::strcmp(factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0)
        return &presetDiscoveryFactory;
    if (std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &pluginFactory;
    return nullptr;
}

} // namespace

const ClapDescriptors* clapDescriptors()
{
    return descriptorRecord.load();
}

// The host looks this symbol up by name, hence C linkage and default visibility even if the build
// hides other symbols.
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT,
    clapEntryInit, clapEntryDeinit, clapGetFactory};
