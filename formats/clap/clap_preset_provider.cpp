#include "formats/clap/clap_preset_provider.h"

namespace {

ClapPresetProvider* self(const clap_preset_discovery_provider_t* provider)
{
    return static_cast<ClapPresetProvider*>(provider->provider_data);
}

bool providerInit(const clap_preset_discovery_provider_t*)
{
    return true;
}

void providerDestroy(const clap_preset_discovery_provider_t* provider)
{
    delete self(provider);
}

bool providerGetMetadata(const clap_preset_discovery_provider_t*, std::uint32_t, const char*,
    const clap_preset_discovery_metadata_receiver*)
{
    return false;
}

const void* providerGetExtension(const clap_preset_discovery_provider_t*, const char*)
{
    return nullptr;
}

} // namespace

ClapPresetProvider::ClapPresetProvider(const clap_preset_discovery_indexer_t* indexer,
    const clap_preset_discovery_provider_descriptor_t* descriptor)
    : indexer(indexer)
{
    provider.desc = descriptor;
    provider.provider_data = this;
    provider.init = providerInit;
    provider.destroy = providerDestroy;
    provider.get_metadata = providerGetMetadata;
    provider.get_extension = providerGetExtension;
}
