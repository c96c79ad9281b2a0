// Search index and folder queries of the preset cache.
#include "plugin/presets/preset_cache.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "core/text/text_utils.h"
#include "platform/paths.h"

namespace {

// Changes only the bytes a to z, in place. Other bytes, such as those of accented UTF-8 letters,
// stay as they are, so the search ignores case for ASCII letters only. The search words and the
// stored texts must both pass through here before they are compared.
void upperAscii(std::string& text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}


// One upper-cased search word with its skip table.
struct SearchPattern
{
    // Expects an upper-cased word. For "BASS" lastIndex is 3 and the table holds B 3, A 2, S 1 and
    // 4 for every other byte: the distance the word may move when that byte lies under its last
    // position.
    explicit SearchPattern(std::string w) : word(std::move(w))
    {
        lastIndex = static_cast<std::int32_t>(word.size()) - 1;
        shift.fill(static_cast<std::int32_t>(word.size()));
        // The last character is left out, because it would enter a distance of 0. A character that
        // occurs twice keeps its later, smaller distance, so a skip can't jump over a match.
        for (std::int32_t i = 0; i < lastIndex; ++i)
            shift[static_cast<unsigned char>(word[static_cast<std::size_t>(i)])] = lastIndex - i;
    }

    // Horspool search: compares from the word's end backwards and, on a mismatch, moves by the
    // table entry of the text byte under the last position. "BASS" in "SUBBASS" first meets a B
    // there, moves by 3 and matches at offset 3.
    bool foundIn(std::string_view text) const
    {
        const std::size_t length = word.size();
        if (length == 0 || length > text.size())
            return false;
        std::size_t j = 0;
        while (j + length <= text.size()) {
            std::int32_t k = lastIndex;
            while (k >= 0 && text[j + static_cast<std::size_t>(k)] == word[static_cast<std::size_t>(k)])
                --k;
            if (k < 0)
                return true;
            const auto skip = shift[static_cast<unsigned char>(text[j + static_cast<std::size_t>(lastIndex)])];
            j += static_cast<std::size_t>(std::max(1, skip));
        }
        return false;
    }

    std::string word;
    std::int32_t lastIndex = 0;
    // One entry per byte value. Lookups cast to unsigned char first, since a plain char above 127
    // may be negative.
    std::array<std::int32_t, 256> shift{};
};

} // namespace

// Stores a text once under its hash, however many entries share it, and adds one record that links
// it to this entry. It takes no lock itself; indexEntryWords holds the lock around its calls.
void PresetCache::addSearchWords(const std::string& text, PresetEntry* entry, std::int32_t kind)
{
    const std::uint64_t hash = fnv1aHash64(text);
    texts.try_emplace(hash, text);
    searchIndex.push_back(SearchIndexRecord{hash, entry, kind});
}

// Appends records without looking for earlier ones, so a second call for the same entry adds them
// again. The cache's lock must be recursive, because relativeFolder takes it once more while it is
// held here.
void PresetCache::indexEntryWords(PresetEntry* entry)
{
    std::lock_guard<PresetCache> guard(*this);
    addSearchWords(entry->name, entry, 0);
    if (!entry->author.empty())
        addSearchWords(entry->author, entry, 1);
    if (!entry->description.empty())
        addSearchWords(entry->description, entry, 2);
    for (const std::string& tag : entry->tags)
        addSearchWords(tag, entry, 3);
    // Only the part below the preset root is indexed; otherwise a word in the root's own path
    // would match each preset under it.
    const std::string folder = relativeFolder(getFolderPart(entry->path));
    if (!folder.empty())
        addSearchWords(folder, entry, 0);
}

// Must run while the indexed entries still exist, because the comparison reads their paths.
// Matching by path also drops the records of another entry object for the same file. The shared
// texts stay stored, as other records may use them.
void PresetCache::removeSearchRecords(const PresetEntry* entry)
{
    std::lock_guard<PresetCache> guard(*this);
    std::erase_if(searchIndex, [&](const SearchIndexRecord& r) { return r.entry == entry || r.entry->path == entry->path; });
}

// The first root that contains the folder decides. The separator added to the root keeps "Presets"
// from matching "PresetsOld". A folder outside the roots comes back unchanged.
std::string PresetCache::relativeFolder(std::string_view folderPath)
{
    std::lock_guard<PresetCache> guard(*this);
    for (const std::string& root : rootFolders) {
        const std::string prefix = withTrailingSeparator(root);
        if (!prefix.empty() && startsWith(folderPath, prefix))
            return std::string(folderPath.substr(prefix.size()));
    }
    return std::string(folderPath);
}

std::vector<std::string> PresetCache::rootFolderList()
{
    std::lock_guard<PresetCache> guard(*this);
    return {rootFolders.begin(), rootFolders.end()};
}

// Returns the entries in which every word occurs, each word in whichever of the entry's texts has
// it: one may match the author and another a tag. The order of the result is unspecified, and a
// text without words gives an empty result.
std::vector<PresetEntry*> PresetCache::search(std::string_view text, const std::vector<std::string>& folderPrefixes)
{
    std::string upper(text);
    upperAscii(upper);
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= upper.size()) {
        // Without a further space, find returns npos, which is cut to the text's length, so the
        // last word ends there. Runs of spaces give empty pieces that are skipped.
        const std::size_t end = std::min(upper.find(' ', start), upper.size());
        if (end > start)
            words.push_back(upper.substr(start, end - start));
        start = end + 1;
    }
    // A repeated word asks nothing more; without repeats the words are checked
    // 64 at a time, each group narrowing the result of the ones before.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    if (words.empty())
        return {};

    std::lock_guard<PresetCache> guard(*this);
    std::unordered_set<PresetEntry*> candidates;
    bool first = true;
    for (std::size_t group = 0; group < words.size(); group += 64) {
        std::vector<SearchPattern> patterns;
        for (std::size_t k = group; k < std::min(words.size(), group + 64); ++k)
            patterns.emplace_back(words[k]);
        // One bit per word: three words give 7. A full group is handled apart, because shifting a
        // 64-bit value by 64 is undefined.
        const std::uint64_t all = patterns.size() == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << patterns.size()) - 1;

        std::unordered_map<PresetEntry*, std::uint64_t> masks;
        // Remembers the result per text, so an author shared by many presets is searched once. It
        // is rebuilt for each group, since the bits then stand for other words.
        std::unordered_map<std::uint64_t, std::uint64_t> memo;
        for (const SearchIndexRecord& record : searchIndex) {
            if (!first && candidates.count(record.entry) == 0)
                continue;
            if (!folderPrefixes.empty() &&
                std::none_of(folderPrefixes.begin(), folderPrefixes.end(),
                             [&](const std::string& p) { return startsWith(record.entry->path, p); }))
                continue;
            auto known = memo.find(record.textHash);
            std::uint64_t mask = 0;
            if (known != memo.end()) {
                mask = known->second;
            } else {
                auto stored = texts.find(record.textHash);
                if (stored != texts.end()) {
                    std::string textUpper = stored->second;
                    upperAscii(textUpper);
                    for (std::size_t k = 0; k < patterns.size(); ++k)
                        if (patterns[k].foundIn(textUpper))
                            mask |= std::uint64_t(1) << k;
                }
                memo.emplace(record.textHash, mask);
            }
            // Collects the hits from the entry's different texts. An entry without a hit gets no
            // mask and so drops out.
            if (mask != 0)
                masks[record.entry] |= mask;
        }
        std::unordered_set<PresetEntry*> matched;
        for (const auto& [entry, mask] : masks)
            if (mask == all)
                matched.insert(entry);
        candidates = std::move(matched);
        first = false;
        if (candidates.empty())
            break;
    }
    return {candidates.begin(), candidates.end()};
}

// Lists the presets directly in the folder: whatever follows the prefix must contain no separator,
// which leaves out files in subfolders.
std::vector<PresetEntry*> PresetCache::listFolderPresets(std::string_view folder)
{
    const std::string prefix = withTrailingSeparator(folder);
    std::vector<PresetEntry*> result;
    {
        std::lock_guard<PresetCache> guard(*this);
        for (const auto& [hash, entry] : entries) {
            const std::string& path = entry->path;
            if (!startsWith(path, prefix))
                continue;
            if (std::none_of(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()), path.end(), isPathSeparator))
                result.push_back(entry.get());
        }
    }
    std::sort(result.begin(), result.end(), [](const PresetEntry* a, const PresetEntry* b) {
        return a->name != b->name ? a->name < b->name : a->path < b->path;
    });
    return result;
}

// Derives the subfolders from the cached preset paths, so a folder without cached presets doesn't
// appear.
std::vector<PresetSubfolder> PresetCache::listSubfolders(std::string_view folder)
{
    const std::string prefix = withTrailingSeparator(folder);
    std::vector<PresetSubfolder> result;
    {
        std::lock_guard<PresetCache> guard(*this);
        std::unordered_set<std::string> names;
        for (const auto& [hash, entry] : entries) {
            const std::string& path = entry->path;
            if (!startsWith(path, prefix) || path.size() <= prefix.size() + 1)
                continue;
            // The search starts one character after the prefix, so a name has at least one
            // character; the length check above keeps that start inside the path.
            auto separator = std::find_if(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()) + 1, path.end(), isPathSeparator);
            if (separator == path.end())
                continue;
            std::string name(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()), separator);
            // Many presets share a subfolder; only the first one adds it.
            if (!names.insert(name).second)
                continue;
            PresetSubfolder sub;
            sub.name = name;
            sub.displayName = name;
            sub.sortIndex = stripSortPrefix(sub.displayName);
            result.push_back(std::move(sub));
        }
    }
    std::sort(result.begin(), result.end(), [](const PresetSubfolder& a, const PresetSubfolder& b) {
        return a.sortIndex != b.sortIndex ? a.sortIndex < b.sortIndex : a.name < b.name;
    });
    return result;
}
