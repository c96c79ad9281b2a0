#include "plugin/presets/quellix_factory_presets.h"

std::vector<GenericPlugin::ObsoletePreset> quellixObsoleteFactoryPresets()
{
    // CRC-32 (zlib) of the file as the earlier factory archive shipped it.
    return {{"Keys/Dedirividad Sustained.klp", 0x6D1E2A4Bu}};
}
