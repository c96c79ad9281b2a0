// Stand-in bodies for the parts of the preset cache that build on it: the
// search index, the metadata inside preset files and the cache file. Each is
// replaced by its real implementation; until then the cache indexes paths,
// names and program numbers only and keeps nothing on disk.
#include "plugin/preset_cache.h"

#include <algorithm>

void PresetCache::indexEntryWords(PresetEntry*) {}

void PresetCache::removeSearchRecords(const PresetEntry* entry)
{
    std::erase_if(searchIndex, [&](const SearchIndexRecord& r) { return r.entry->path == entry->path; });
}

bool PresetCache::readEntryMetadata(PresetEntry&)
{
    return true;
}

void PresetCache::load() {}

void PresetCache::save() {}
