// Favourite marks of the preset cache and the "Favorites.txt" file in each
// root preset folder, which users may also edit by hand.
#include "plugin/presets/preset_cache.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>

#include "core/text/text_utils.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

const char* const favoritesHeader[] = {
    "# == Kelvarine Preset Favorites File ==",
    "# This file contains all favorites in this folder and its subfolders.",
    "# Each file must be a valid relative *nix path (for example \"Bass/Test.klp\").",
    "# Note: Paths are case sensitive across all operating systems.",
    "# Lines starting with a '#' will be ignored.",
};

// Lines that name no preset: readFavoritesFile skips them, writeFavoritesFiles copies them back.
// Expects a trimmed line, so that an indented '#' still counts as a comment.
bool isKeptAsIs(const std::string& line)
{
    return line.empty() || line[0] == '#';
}

// The trimmed lines of a text file; false when it cannot be read.
bool readTrimmedLines(const std::string& path, std::vector<std::string>& lines)
{
    if (!fileExists(path))
        return false;
    std::string bytes;
    if (!readFileBytes(path, bytes, maxPresetFileBytes))
        return false;
    std::istringstream in(bytes);
    // Peeking first ends the loop right after a final line break, so no empty last line is added
    // that would make the file grow at each rewrite.
    while (in.peek() != std::char_traits<char>::eof()) {
        std::string line = readLine(in);
        if (in.fail())
            break;
        lines.push_back(trimWhitespace(line));
    }
    return true;
}

std::string favoritesFilePath(const std::string& rootFolder)
{
    return joinPath(rootFolder, PresetCache::favoritesFileName);
}

} // namespace

std::string resolveRelativePath(std::string_view relativePath, std::string_view folder)
{
    std::string path = withTrailingSeparator(folder);
    for (const char c : relativePath)
        path += c == '\\' ? pathSeparator : c;
    return path;
}

// Resolves the lines against the folder that holds the file. A missing, unreadable or empty file
// gives an empty list. Nothing is looked up here, so duplicates and paths without a preset are
// passed on.
std::vector<std::string> PresetCache::readFavoritesFile(const std::string& path)
{
    std::vector<std::string> lines;
    std::vector<std::string> paths;
    if (!readTrimmedLines(path, lines))
        return paths;
    const std::string base = getFolderPart(path);
    for (const std::string& line : lines)
        if (!isKeptAsIs(line))
            paths.push_back(resolveRelativePath(line, base));
    return paths;
}

std::vector<PresetEntry*> PresetCache::getFavorites()
{
    std::lock_guard<PresetCache> guard(*this);
    std::vector<PresetEntry*> result;
    for (const std::uint64_t hash : favorites) {
        // A mark without a cached entry is left out of the result but stays in favorites, so it
        // shows up again once the entry is known.
        auto found = entries.find(hash);
        if (found != entries.end())
            result.push_back(found->second.get());
    }
    return result;
}

// Only the path of the passed entry counts: its hash is the mark, and the metadata is written from
// the cache's own record. A mark for a path without a record is still kept and announced.
void PresetCache::addFavorite(PresetEntry* entry)
{
    if (entry == nullptr)
        return;
    std::lock_guard<PresetCache> guard(*this);
    const std::uint64_t hash = entry->pathHash();
    // insert reports false for a hash already in the set, so marking twice writes nothing and
    // posts no event.
    if (!favorites.insert(hash).second)
        return;
    if (auto found = entries.find(hash); found != entries.end())
        writeEntryMetadata(*found->second);
    post(FavoritesChangedEvent);
    changed();
}

void PresetCache::removeFavorite(PresetEntry* entry)
{
    if (entry == nullptr)
        return;
    std::lock_guard<PresetCache> guard(*this);
    const std::uint64_t hash = entry->pathHash();
    if (favorites.erase(hash) == 0)
        return;
    if (auto found = entries.find(hash); found != entries.end())
        writeEntryMetadata(*found->second);
    post(FavoritesChangedEvent);
    changed();
}

// Works in three steps under one lock, so the marks cannot change in between: filter the lines of
// the existing files, append the favourites found in none of them, then write one file per list.
bool PresetCache::writeFavoritesFiles()
{
    std::lock_guard<PresetCache> guard(*this);
    std::map<std::string, std::vector<std::string>> lists;
    std::unordered_set<std::uint64_t> written;
    auto isListed = [&](std::uint64_t hash) { return favorites.count(hash) > 0 && entries.count(hash) > 0; };

    for (const std::string& root : rootFolders) {
        std::vector<std::string> lines;
        if (!readTrimmedLines(favoritesFilePath(root), lines))
            continue;
        // The list is created even if no line survives, so the file is rewritten and removed
        // favourites disappear from it.
        std::vector<std::string>& kept = lists[root];
        for (std::string& line : lines) {
            if (isKeptAsIs(line)) {
                kept.push_back(std::move(line));
                continue;
            }
            const std::uint64_t hash = fnv1aHash64(resolveRelativePath(line, root));
            if (isListed(hash)) {
                // Remembered across all roots, so a favourite listed in one file is not appended
                // to another.
                written.insert(hash);
                kept.push_back(std::move(line));
            }
        }
    }

    // New favourites go in path order, so the files do not depend on hashing.
    std::vector<const PresetEntry*> unwritten;
    for (const std::uint64_t hash : favorites)
        if (written.count(hash) == 0)
            if (auto found = entries.find(hash); found != entries.end())
                unwritten.push_back(found->second.get());
    std::sort(unwritten.begin(), unwritten.end(), [](const PresetEntry* a, const PresetEntry* b) { return a->path < b->path; });
    for (const PresetEntry* entry : unwritten) {
        for (const std::string& root : rootFolders) {
            const std::string prefix = withTrailingSeparator(root);
            // The prefix ends in a separator, so root "/p/Bass" does not claim "/p/Bass2/A.klp".
            // With nested roots the first match in rootFolders takes the entry.
            if (prefix.empty() || !startsWith(entry->path, prefix))
                continue;
            std::string relative = entry->path.substr(prefix.size());
            std::replace(relative.begin(), relative.end(), '\\', '/');
            lists[root].push_back(std::move(relative));
            break;
        }
    }

    bool allWritten = true;
    for (const auto& [root, lines] : lists) {
        const std::string path = favoritesFilePath(root);
        std::string text;
        // Only a new file gets the header; an existing one keeps its own comment lines through the
        // kept list.
        if (!fileExists(path)) {
            for (const char* line : favoritesHeader)
                text += std::string(line) + "\r\n";
            text += "\r\n";
        }
        for (const std::string& line : lines)
            text += line + "\r\n";
        // A folder that cannot be written is skipped; its old file stays.
        if (!writeFileAtomically(path, text))
            allWritten = false;
    }
    return allWritten;
}
