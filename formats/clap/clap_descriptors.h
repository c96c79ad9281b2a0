#pragma once
// The module-wide descriptor record of the CLAP library: the plug-in
// descriptor and the preset-discovery provider descriptor with the texts they
// point into. Built by the first entry init, freed by the last deinit.
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/clap/clap.h"

struct ClapDescriptors
{
    clap_plugin_descriptor_t pluginDescriptor{};
    clap_preset_discovery_provider_descriptor_t providerDescriptor{};
    std::string providerName;
    std::string providerId;
    std::vector<const char*> features;
    std::string pluginId;
    std::string manualUrl;
    std::string name;
    std::string vendor;
    std::string version;
};

// The maker's pages (absolute addresses without a trailing slash).
inline constexpr const char* clapMakerUrl = "https://www.kelvarine.com";
inline constexpr const char* clapMakerSupportUrl = "https://www.kelvarine.com/support";

// The feature list for a plug-in type, null-terminated.
std::vector<const char*> clapFeaturesForType(std::int32_t pluginType);

void buildClapDescriptors(ClapDescriptors& record);

// The record while the entry is initialised; null otherwise.
const ClapDescriptors* clapDescriptors();
