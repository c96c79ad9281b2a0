#include "formats/clap/clap_preset_provider.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/io/registry_serializer.h"
#include "core/version_info.h"
#include "formats/clap/clap_descriptors.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "plugin/generic_plugin_base.h"
#include "plugin/presets/preset_cache.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/presets/preset_metadata.h"
#include "plugin/parameters/quellix_parameters.h"

namespace {

constexpr const char* presetFolderValue = "PresetFolder";
constexpr const char* presetExtension = "klp";

const clap_preset_discovery_filetype_t presetFileType = {"Kelvarine Preset", "Preset for a Kelvarine plugin",
    presetExtension};

ClapPresetProvider* self(const clap_preset_discovery_provider_t* provider)
{
    return static_cast<ClapPresetProvider*>(provider->provider_data);
}

bool clapProviderInit(const clap_preset_discovery_provider_t* provider)
{
    return self(provider)->init();
}

void clapProviderDestroy(const clap_preset_discovery_provider_t* provider)
{
    delete self(provider);
}

bool clapProviderGetMetadata(const clap_preset_discovery_provider_t* provider, std::uint32_t locationKind,
    const char* location, const clap_preset_discovery_metadata_receiver* receiver)
{
    return self(provider)->getMetadata(locationKind, location, receiver);
}

const void* clapProviderGetExtension(const clap_preset_discovery_provider_t*, const char*)
{
    return nullptr;
}

// The setting is taken only when it names a folder that exists, by an
// absolute path: anything else would point the indexer at a guess.
bool usableFolder(const std::string& path)
{
    std::error_code error;
    return !path.empty() && path.front() == '/' && std::filesystem::is_directory(path, error);
}

bool hasPresetExtension(const std::string& path)
{
    std::string extension = getFileExtension(path);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    return extension == presetExtension || extension == std::string(".") + presetExtension;
}

} // namespace

ClapPresetProvider::ClapPresetProvider(const clap_preset_discovery_indexer_t* indexer,
    const clap_preset_discovery_provider_descriptor_t* descriptor)
    : indexer(indexer)
{
    provider.desc = descriptor;
    provider.provider_data = this;
    provider.init = clapProviderInit;
    provider.destroy = clapProviderDestroy;
    provider.get_metadata = clapProviderGetMetadata;
    provider.get_extension = clapProviderGetExtension;
}

bool ClapPresetProvider::init()
{
    if (indexer == nullptr || indexer->declare_location == nullptr || indexer->declare_filetype == nullptr)
        return false;

    GenericPluginInfo info;
    QuellixInit quellix(info);
    productName = info.productName;
    // The version straight from the resource, as the descriptors take it: a
    // VersionInfo would mark the version as started in the registry.
    VersionNumber version;
    version.parse(readVersionResource(ProductVersionItem, std::string_view()));
    std::string suffix;
    if (version.major > 1)
        suffix = ' ' + std::to_string(version.major);
    ClapDescriptors record;
    buildClapDescriptors(record);
    pluginId = record.pluginId;

    const std::string defaultFolder = getDefaultPresetFolder(productName + suffix);
    RegistryReader settings(getRegistryKeyPath(productName, version.major));
    const std::string stored = settings.serializeString(presetFolderValue, std::string(), std::string());
    folder = usableFolder(stored) ? stored : defaultFolder;

    locationName = productName + " Preset Folder";
    const clap_preset_discovery_location_t location = {
        CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT | CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, locationName.c_str(),
        CLAP_PRESET_DISCOVERY_LOCATION_FILE, folder.c_str()};
    if (!indexer->declare_location(indexer, &location))
        return false;
    if (!indexer->declare_filetype(indexer, &presetFileType))
        return false;

    std::string favoritesFile = folder;
    if (favoritesFile.empty() || !isPathSeparator(favoritesFile.back()))
        favoritesFile += '/';
    favoritesFile += PresetCache::favoritesFileName;
    for (std::string& path : PresetCache::readFavoritesFile(favoritesFile))
        favorites.insert(std::move(path));
    return true;
}

bool ClapPresetProvider::isIndexedPreset(const std::string& path) const
{
    if (!hasPresetExtension(path))
        return false;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    // Inside the declared folder once links and dot segments are resolved.
    const std::filesystem::path file = std::filesystem::canonical(path, error);
    if (error)
        return false;
    const std::filesystem::path root = std::filesystem::canonical(folder, error);
    if (error)
        return false;
    auto fileIt = file.begin();
    for (auto rootIt = root.begin(); rootIt != root.end(); ++rootIt, ++fileIt) {
        if (rootIt->empty())
            continue;
        if (fileIt == file.end() || *fileIt != *rootIt)
            return false;
    }
    return fileIt != file.end();
}

bool ClapPresetProvider::getMetadata(std::uint32_t locationKind, const char* location,
    const clap_preset_discovery_metadata_receiver_t* receiver) const
{
    if (locationKind != CLAP_PRESET_DISCOVERY_LOCATION_FILE || location == nullptr || receiver == nullptr
        || receiver->begin_preset == nullptr)
        return false;
    const std::string path(location);
    if (!isIndexedPreset(path))
        return false;

    PresetEntry entry(path);
    readPresetMetadata(path, entry); // an unreadable preset still shows its file name
    if (!receiver->begin_preset(receiver, entry.name.c_str(), location))
        return false;
    if (!entry.author.empty() && receiver->add_creator != nullptr)
        receiver->add_creator(receiver, entry.author.c_str());
    if (!entry.description.empty() && receiver->set_description != nullptr)
        receiver->set_description(receiver, entry.description.c_str());
    if (favorites.count(path) != 0 && receiver->set_flags != nullptr)
        receiver->set_flags(receiver,
            CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT | CLAP_PRESET_DISCOVERY_IS_USER_CONTENT
                | CLAP_PRESET_DISCOVERY_IS_FAVORITE);
    if (receiver->add_plugin_id != nullptr) {
        const clap_universal_plugin_id_t id = {"clap", pluginId.c_str()};
        receiver->add_plugin_id(receiver, &id);
    }
    if (receiver->add_feature != nullptr)
        for (const std::string& tag : entry.tags)
            receiver->add_feature(receiver, tag.c_str());
    return true;
}
