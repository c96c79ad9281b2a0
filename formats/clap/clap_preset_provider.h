#pragma once
// The preset-discovery provider the factory creates. It declares nothing yet:
// hosts that index presets see a provider without locations.
#include "sdk/clap/clap.h"

class ClapPresetProvider
{
public:
    ClapPresetProvider(const clap_preset_discovery_indexer_t* indexer,
        const clap_preset_discovery_provider_descriptor_t* descriptor);

    const clap_preset_discovery_provider_t* clapProvider() const { return &provider; }

private:
    const clap_preset_discovery_indexer_t* indexer;
    clap_preset_discovery_provider_t provider{};
};
