/*
 * Metadata hooks that leave the entry untouched; reading always reports success.
 */
#include "plugin/preset_cache.h"

bool PresetCache::readEntryMetadata(PresetEntry&)
{
    return true;
}

void PresetCache::writeEntryMetadata(PresetEntry&) {}
