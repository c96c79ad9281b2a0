/*
 * Builds a tree of preset folders from disk and flattens it into one ordered list for name lookup,
 * stepping and program numbers. The main root is the manager itself and comes first in that list;
 * the extra roots follow in the order they were added. Each scan replaces the entry objects, so
 * numbering and the update of the cache have to come after it, as rescan does.
 */
#include "plugin/presets/preset_manager.h"

#include <algorithm>

#include "core/io/file_enumerator.h"
#include "core/threads/interval_timer.h"
#include "core/text/text_utils.h"
#include "platform/paths.h"
#include "plugin/presets/preset_cache.h"

PresetFolder::PresetFolder(std::string_view path, std::string extension, std::int32_t budgetMs)
    : presetExtension(std::move(extension))
{
    scan(path, budgetMs);
}

PresetFolder::~PresetFolder() = default;

void PresetFolder::clear()
{
    children.clear();
    entries.clear();
}

// Drops the old entries first, so pointers handed out by appendPresets must not be used across a
// scan.
void PresetFolder::scan(std::string_view path, std::int32_t budgetMs)
{
    WindowsIntervalTimer timer;
    std::string newPath(path); // the view may point into this node
    clear();
    folderPath = std::move(newPath);
    if (!folderPath.empty() && !isPathSeparator(folderPath.back()))
        folderPath += pathSeparator;
    // The trailing separator is cut off first, so "/p/Bass/" gives "Bass".
    displayName = folderPath.empty() ? std::string()
                                     : getFileName(std::string_view(folderPath).substr(0, folderPath.size() - 1));
    index = stripSortPrefix(displayName);
    // A folder reached after the time budget is spent stays in the tree with its name but without
    // content.
    if (folderPath.empty() || budgetMs <= 0)
        return;

    auto folders = FileEnumerator::create(folderPath + "*", FileEnumerator::Folders);
    while (folders->next()) {
        const std::string name = folders->name();
        // Following these two would scan the same folder or its parent again.
        if (name == "." || name == "..")
            continue;
        // The constructor scans the child at once, with whatever time is left of this folder's
        // budget.
        children.push_back(std::make_unique<PresetFolder>(folderPath + name, presetExtension,
                                                          budgetMs - timer.elapsedMs()));
    }
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        if (a->index != b->index)
            return a->index < b->index;
        return a->displayName < b->displayName;
    });

    // The extension is put directly after the '*', so it has to bring its own dot.
    auto files = FileEnumerator::create(folderPath + "*" + presetExtension, FileEnumerator::Files);
    while (files->next()) {
        auto entry = std::make_unique<PresetEntry>(folderPath + files->name());
        entry->fileTime = files->lastWriteTime();
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
}

// Subfolders come before the folder's own files, at each level. This order decides program numbers
// and the previous or next preset.
void PresetFolder::appendPresets(std::vector<PresetEntry*>& out) const
{
    for (const auto& child : children)
        child->appendPresets(out);
    for (const auto& entry : entries)
        out.push_back(entry.get());
}

// Construction scans the main root but neither numbers the presets nor informs the cache, which
// may be null.
PresetManager::PresetManager(std::string_view path, std::string extension, std::int32_t budgetMs, PresetCache* cache)
    : PresetFolder(path, std::move(extension), budgetMs), presetCache(cache)
{
}

PresetManager::~PresetManager() = default;

std::vector<PresetEntry*> PresetManager::collectPresets()
{
    std::vector<PresetEntry*> presets;
    appendPresets(presets);
    // Indexes below this count belong to the main root. It is refreshed with each list, so it is
    // only valid for the list just collected.
    mainPresetCount = static_cast<std::int32_t>(presets.size());
    for (const auto& root : extras)
        root->appendPresets(presets);
    return presets;
}

PresetEntry* PresetManager::findPresetByName(std::string_view name, std::int32_t mode)
{
    const std::vector<PresetEntry*> presets = collectPresets();
    // mainPresetCount was set by the collectPresets call above, so the order of these two lines
    // matters.
    const std::size_t end = mode == MainRootOnly ? static_cast<std::size_t>(mainPresetCount) : presets.size();
    for (std::size_t i = 0; i < end; ++i)
        if (presets[i]->name == name)
            return presets[i];
    return nullptr;
}

PresetEntry* PresetManager::findRelativePreset(std::string_view path, std::int32_t direction)
{
    if (presetCache != nullptr && direction == Same)
        return presetCache->findEntry(path);
    const std::vector<PresetEntry*> presets = collectPresets();
    const auto found = std::find_if(presets.begin(), presets.end(), [&](const PresetEntry* e) { return e->path == path; });
    if (found == presets.end())
        return nullptr;
    const std::size_t n = presets.size();
    const std::size_t i = static_cast<std::size_t>(found - presets.begin());
    const std::size_t mainEnd = static_cast<std::size_t>(mainPresetCount);
    // Adding n before subtracting keeps the unsigned index from wrapping below 0. With 3 main
    // presets out of 5, Next from 2 gives 3 and is turned back to 0; Previous from 0 gives 4 and
    // is turned back to 2.
    std::size_t j = i;
    if (direction == Previous)
        j = (i + n - 1) % n;
    else if (direction == Next)
        j = (i + 1) % n;
    // Stepping out of the main root wraps around within it.
    if (i < mainEnd && j >= mainEnd)
        j = direction == Next ? 0 : mainEnd - 1;
    return presets[j];
}

// Counts through all roots without a gap, 128 programs to a bank: preset 300 becomes bank 2,
// program 44.
void PresetManager::numberPresets()
{
    const std::vector<PresetEntry*> presets = collectPresets();
    for (std::size_t k = 0; k < presets.size(); ++k)
        presets[k]->setProgramNumber(static_cast<std::int32_t>(k / 128), static_cast<std::int32_t>(k % 128));
}

void PresetManager::assignProgramNumbers(std::string_view mainRootPath)
{
    scan(mainRootPath, presetScanBudgetMs);
    numberPresets();
}

void PresetManager::rescan()
{
    // The extra roots first: numbering covers them too, and fresh records
    // scanned after it would stay unnumbered.
    for (const auto& root : extras) {
        // scan derives the name from the folder again, so a name given with setName is saved here
        // and put back afterwards.
        std::string name = root->name();
        const std::string rootPath = root->path();
        root->scan(rootPath, presetScanBudgetMs);
        root->setName(std::move(name));
    }
    const std::string mainPath = path();
    assignProgramNumbers(mainPath);
    // Last, because the cache has to receive the new, already numbered entries.
    updateCacheFolders();
}

void PresetManager::updateCacheFolders()
{
    if (presetCache == nullptr)
        return;
    const std::vector<PresetEntry*> presets = collectPresets();
    std::vector<std::string> folders;
    folders.push_back(path());
    for (const auto& root : extras)
        folders.push_back(root->path());
    presetCache->setFolders(presets, folders);
}

// Only stores the root; a null one is ignored. Its presets get numbers and reach the cache with
// the next rescan, or with numberPresets followed by updateCacheFolders.
void PresetManager::addExtraRoot(std::unique_ptr<PresetFolder> root)
{
    if (root)
        extras.push_back(std::move(root));
}
