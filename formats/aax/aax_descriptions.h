#pragma once
// What the AAX library tells a host about itself: effects, their components
// per variant and stem format, names, identities and meters; and the host's
// modifier conventions for the value controls.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/module.h"
#include "sdk/aax/aax_interfaces.h"

struct GenericPluginInfo;

// Variant flags of a component or effect.
enum AaxVariant : std::uint32_t
{
    aaxVariantNative = 0,
    aaxVariantMono = 1,
    aaxVariantMonoToStereo = 4,
    aaxVariantAudioSuite = 8,
};

// Feature flags of the plug-in information that registration reads.
enum AaxFeature : std::int32_t
{
    aaxFeatureHostProcessor = 0x1,
    aaxFeatureMono = 0x2,
    aaxFeatureSurround = 0x4,
    aaxFeatureSideChain = 0x8,
    aaxFeatureStemPairs = 0x10,
    aaxFeatureVariantIds = 0x400,
    aaxFeaturePageTable = 0x800,
};

// The product's name and version as registration uses them.
struct AaxVersion
{
    std::string productName; // "Quellix"
    std::string fullName;    // "Kelvarine Quellix"
    std::int32_t major = 1;

    // " 3" for major version 3; empty for 1 and below.
    std::string majorSuffix() const;
};

// The meters the product offers, by kind: 0 gain reduction, 1 input, 2 output.
inline constexpr std::int32_t aaxMeterKinds[] = {0, 1, 2};

// Everything registration needs besides the host: the plug-in information, the
// version and the product's registry key.
struct AaxDescription
{
    const GenericPluginInfo* info = nullptr;
    AaxVersion version;
    std::vector<std::int32_t> meters; // meter kinds offered, ascending
};

// GetEffectDescriptions (declared with the entry) fills the collection for
// the product. The same for a given description, reading the product's registry values
// below registryKey.
AAX_Result describeEffects(AAX_ICollection* collection, const AaxDescription& description,
    const std::string& registryKey);

AAX_Result describeEffect(AAX_IEffectDescriptor* descriptor, const AaxDescription& description, std::uint32_t variant);
// With no descriptor, a whole effect of its own for the variant.
AAX_Result describeComponent(AAX_ICollection* collection, AAX_IEffectDescriptor* descriptor,
    const AaxDescription& description, std::uint32_t variant, std::int32_t outputLayout, std::int32_t inputLayout);
std::string makeEffectId(const AaxDescription& description, std::uint32_t variant);
void getAaxEffectNames(const AaxVersion& version, std::vector<std::string>& names, const std::string& suffix);
std::uint32_t makePluginIdCode(const std::string& code, std::uint32_t variant, std::int32_t outputLayout,
    std::int32_t inputLayout);
// The category bits of a plug-in type.
std::uint32_t aaxCategoryForType(std::int32_t pluginType);
// This library's module, known once the host has asked for the descriptions.
ModuleHandle aaxModuleHandle();
// The host's modifier conventions for every value control of the library.
void remapModifiersForHost();

// The product's own description: QuellixInit's information, the version of
// the compiled-in resource and the three meters.
struct AaxProductDescription
{
    AaxProductDescription();
    ~AaxProductDescription();
    AaxProductDescription(const AaxProductDescription&) = delete;
    AaxProductDescription& operator=(const AaxProductDescription&) = delete;

    AaxDescription description;

private:
    std::unique_ptr<GenericPluginInfo> info;
};
