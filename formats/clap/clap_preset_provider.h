#pragma once
// The preset-discovery provider the factory creates: it declares the user's
// preset folder and the preset file type to the host's indexer and reports
// each preset file's metadata. It needs no plug-in instance.
#include <cstdint>
#include <set>
#include <string>

#include "sdk/clap/clap.h"
#include "sdk/clap/clap_ext_context.h"

class ClapPresetProvider
{
public:
    ClapPresetProvider(const clap_preset_discovery_indexer_t* indexer,
        const clap_preset_discovery_provider_descriptor_t* descriptor);

    const clap_preset_discovery_provider_t* clapProvider() const { return &provider; }

    bool init();
    bool getMetadata(std::uint32_t locationKind, const char* location,
        const clap_preset_discovery_metadata_receiver_t* receiver) const;

    const std::string& presetFolder() const { return folder; }
    const std::set<std::string>& favoritePaths() const { return favorites; }

private:
    // True for a regular preset file inside the declared folder.
    bool isIndexedPreset(const std::string& path) const;

    clap_preset_discovery_provider_t provider{};
    const clap_preset_discovery_indexer_t* indexer;
    std::string productName;
    std::string locationName;
    std::string pluginId;
    std::string folder;
    std::set<std::string> favorites;
};
