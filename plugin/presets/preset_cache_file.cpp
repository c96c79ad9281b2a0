// "PresetCache.dat": the preset index on disk, so a newly loaded module shows
// presets, metadata and search results before indexing has checked the folders.
#include "plugin/presets/preset_cache.h"

#include <mutex>
#include <sstream>

#include "core/io/binary_data.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

constexpr std::int32_t cacheFileVersion = 4;

// Reads the cache file from memory, checking every count against the bytes
// left so that a damaged file can never ask for more than it holds.
class CacheFileReader : public BinaryDataReader
{
public:
    explicit CacheFileReader(std::istringstream& in, std::size_t size) : BinaryDataReader(&in), in(in), size(size) {}

    std::size_t bytesLeft() const
    {
        const auto position = in.tellg();
        if (position < 0 || static_cast<std::size_t>(position) > size)
            return 0;
        return size - static_cast<std::size_t>(position);
    }
    // A count of items of at least minBytes each; -1 when it cannot be right.
    std::int64_t readCount(std::size_t minBytes)
    {
        const std::int32_t count = readInt32();
        if (!good() || count < 0 || static_cast<std::size_t>(count) > bytesLeft() / minBytes)
            return -1;
        return count;
    }
    // A string whose length fits in what is left; false otherwise.
    bool readText(std::string& text)
    {
        const auto start = in.tellg();
        const std::int32_t length = readInt32();
        if (!good() || length < 0 || static_cast<std::size_t>(length) > bytesLeft())
            return false;
        in.seekg(start);
        text = readString();
        return !in.fail();
    }

private:
    std::istringstream& in;
    std::size_t size;
};

} // namespace

void PresetCache::load()
{
    std::lock_guard<PresetCache> guard(*this);
    searchIndex.clear();
    entries.clear();

    std::string bytes;
    if (!readFileBytes(cacheFile, bytes, maxPresetCacheFileBytes))
        return;
    std::istringstream in(bytes);
    CacheFileReader reader(in, bytes.size());
    if (!reader.checkSignature("klQX"))
        return;
    const std::int32_t version = reader.version;

    // Any damage drops the whole file: the next indexing run rebuilds it.
    bool damaged = false;
    std::set<std::string> folders;
    std::vector<std::unique_ptr<PresetEntry>> loaded;
    std::vector<std::string> favoritePaths;

    if (version >= 3) {
        const std::int64_t count = reader.readCount(4);
        damaged = count < 0;
        for (std::int64_t i = 0; !damaged && i < count; ++i) {
            std::string folder;
            damaged = !reader.readText(folder);
            if (!damaged)
                folders.insert(std::move(folder));
        }
    }
    const std::int64_t entryCount = damaged ? -1 : reader.readCount(4);
    damaged = damaged || entryCount < 0;
    for (std::int64_t i = 0; !damaged && i < entryCount; ++i) {
        std::string path;
        if (!reader.readText(path)) {
            damaged = true;
            break;
        }
        if (path.empty())
            break; // ends the list
        auto entry = std::make_unique<PresetEntry>(path);
        entry->fileTime = reader.readInt64();
        std::string ignoredName;
        damaged = !reader.readText(ignoredName);
        const std::int32_t bank = reader.readInt32();
        const std::int32_t program = reader.readInt32();
        entry->setProgramNumber(bank, program);
        damaged = damaged || !reader.readText(entry->author) || !reader.readText(entry->description);
        const std::int64_t tagCount = damaged ? -1 : reader.readCount(4);
        damaged = damaged || tagCount < 0;
        for (std::int64_t t = 0; !damaged && t < tagCount; ++t)
            damaged = !reader.readText(entry->tags.emplace_back());
        if (!damaged)
            loaded.push_back(std::move(entry));
    }
    std::int64_t favoriteCount = 0;
    if (!damaged && (version == 2 || version == 3)) {
        favoriteCount = reader.readCount(4);
        damaged = favoriteCount < 0;
        for (std::int64_t i = 0; !damaged && i < favoriteCount; ++i)
            damaged = !reader.readText(favoritePaths.emplace_back());
    }
    if (damaged)
        return;

    rootFolders = std::move(folders);
    for (auto& entry : loaded) {
        const std::uint64_t hash = entry->pathHash();
        if (entries.count(hash) > 0)
            continue;
        PresetEntry* raw = entry.get();
        entries.emplace(hash, std::move(entry));
        indexEntryWords(raw);
    }
    for (const std::string& path : favoritePaths)
        favorites.insert(fnv1aHash64(path));
    for (const std::string& root : rootFolders)
        for (const std::string& path : readFavoritesFile(joinPath(root, favoritesFileName)))
            if (const std::uint64_t hash = fnv1aHash64(path); entries.count(hash) > 0)
                favorites.insert(hash);
    if (favoriteCount > 0)
        save(); // moves the favourites into the favourites files
}

bool PresetCache::save()
{
    std::lock_guard<PresetCache> guard(*this);
    const std::string folder = getFolderPart(cacheFile);
    if (!folder.empty())
        createDirectories(folder);
    bool saved = true;
    {
        BinaryFileWriter writer(cacheFile);
        writer.writeSignature("klQX", cacheFileVersion);
        writer.writeInt32(static_cast<std::int32_t>(rootFolders.size()));
        for (const std::string& root : rootFolders)
            writer.writeString(root);
        writer.writeInt32(static_cast<std::int32_t>(entries.size()));
        for (const auto& [hash, entry] : entries) {
            writer.writeString(entry->path);
            writer.writeInt64(entry->fileTime);
            writer.writeString(entry->name);
            writer.writeInt32(entry->bank);
            writer.writeInt32(entry->program);
            writer.writeString(entry->author);
            writer.writeString(entry->description);
            writer.writeInt32(static_cast<std::int32_t>(entry->tags.size()));
            for (const std::string& tag : entry->tags)
                writer.writeString(tag);
        }
        // A file that cannot be written keeps its old contents; the
        // favourites files are still written.
        saved = writer.commit();
    }
    return writeFavoritesFiles() && saved;
}
