/*
 * Fills the record that both CLAP descriptors point into. The texts are composed first, from the
 * plug-in info and the product version, and only then do the C structures take pointers to them.
 * The module entry runs the build on its first init, and the feature list follows from the plug-in
 * type.
 */
#include "formats/clap/clap_descriptors.h"

#include <algorithm>
#include <cctype>

#include "core/version_info.h"
#include "plugin/generic_plugin_base.h"
#include "plugin/parameters/quellix_parameters.h"

// Type 1 is an instrument. Types 2 to 8 add a second word, so type 4 takes second[2] and gives
// audio-effect, compressor; any other type gives audio-effect alone. The closing null is how a
// CLAP host finds the end of the list.
std::vector<const char*> clapFeaturesForType(std::int32_t pluginType)
{
    std::vector<const char*> list;
    if (pluginType == 1) {
        list.push_back("instrument");
    } else {
        list.push_back("audio-effect");
        static constexpr const char* second[] = {"filter", "delay", "compressor", "equalizer", "distortion", "analyzer",
            "reverb"};
        if (pluginType >= 2 && pluginType <= 8)
            list.push_back(second[pluginType - 2]);
    }
    list.push_back(nullptr);
    return list;
}

void buildClapDescriptors(ClapDescriptors& record)
{
    GenericPluginInfo info;
    QuellixInit init(info);

    // The version comes straight from the compiled-in resource: a VersionInfo
    // here would mark the version as started in the registry and so take the
    // first-start work (factory presets) away from the first instance.
    VersionNumber version;
    version.parse(readVersionResource(ProductVersionItem, std::string_view()));
    // Major 1 leaves the name bare, while major 3 appends a space and the 3.
    const std::string suffix = version.major > 1 ? " " + std::to_string(version.major) : std::string();

    record.vendor = "Kelvarine";
    record.name = info.productName + suffix;
    record.version = version.toString();
    std::string lower = record.name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    record.manualUrl = std::string(clapMakerUrl) + "/help/" + lower;
    const std::string major = std::to_string(version.major);
    // The major number is part of both ids, so a host takes another major version for a different
    // plug-in.
    record.pluginId = "com." + record.vendor + "." + info.productName + "." + major;
    record.providerName = record.name + " Preset Indexer";
    record.providerId = "com." + record.vendor + ".preset-discovery." + info.productName + "." + major;
    record.features = clapFeaturesForType(info.type);

    // The pointers below refer to the record's own strings and list, so they are taken after the
    // last assignment. Changing a text later, or copying or moving the record, would leave them on
    // old storage.
    clap_plugin_descriptor_t& d = record.pluginDescriptor;
    d.clap_version = CLAP_VERSION_INIT;
    d.id = record.pluginId.c_str();
    d.name = record.name.c_str();
    d.vendor = record.vendor.c_str();
    d.url = clapMakerUrl;
    d.manual_url = record.manualUrl.c_str();
    d.support_url = clapMakerSupportUrl;
    d.version = record.version.c_str();
    d.description = nullptr;
    d.features = record.features.data();

    clap_preset_discovery_provider_descriptor_t& p = record.providerDescriptor;
    p.clap_version = CLAP_VERSION_INIT;
    p.id = record.providerId.c_str();
    p.name = record.providerName.c_str();
    p.vendor = record.vendor.c_str();
}
