#pragma once
// The preset folders as a tree scanned from disk. The tree fixes the order of
// all presets (next and previous preset, program numbers for hosts) and finds
// presets by name or path. It belongs to the main thread and takes no lock.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/presets/preset_entry.h"

class PresetCache;

// Scan budget of each root folder.
inline constexpr std::int32_t presetScanBudgetMs = 2500;

class PresetFolder
{
public:
    // Stores the extension (with its dot) and scans the path.
    PresetFolder(std::string_view path, std::string extension, std::int32_t budgetMs);
    virtual ~PresetFolder();
    PresetFolder(const PresetFolder&) = delete;
    PresetFolder& operator=(const PresetFolder&) = delete;

    // Rebuilds the node from disk. A folder reached with no budget left stands
    // in the tree with its name and path but without children or presets; the
    // presets of a folder whose scan has started are always listed. A folder
    // that cannot be read gives a node without children.
    void scan(std::string_view path, std::int32_t budgetMs);
    // Deletes the sub-folders and the preset records.
    void clear();

    // Sorted by sort index, then by name (byte-wise).
    const std::vector<std::unique_ptr<PresetFolder>>& subfolders() const { return children; }
    // The presets lying directly in the folder, sorted by name (byte-wise).
    const std::vector<std::unique_ptr<PresetEntry>>& presets() const { return entries; }
    // The last path component without its sort prefix ("_2 Bass" shows as "Bass").
    const std::string& name() const { return displayName; }
    void setName(std::string name) { displayName = std::move(name); }
    const std::string& extension() const { return presetExtension; }
    // From the sort prefix: "_2 Bass" gives 2, "_Bass" 0, a name without prefix 10000.
    std::int32_t sortIndex() const { return index; }
    // Full path ending with a separator; empty for an unscanned node.
    const std::string& path() const { return folderPath; }

    // Appends the presets of the tree in preset order: each folder's presets
    // after those of all its sub-folders.
    void appendPresets(std::vector<PresetEntry*>& out) const;

private:
    std::vector<std::unique_ptr<PresetFolder>> children;
    std::string displayName;
    std::string presetExtension;
    std::vector<std::unique_ptr<PresetEntry>> entries;
    std::int32_t index = 10000;
    std::string folderPath;
};

// The root of the main preset folder, with further roots (the preset folders
// of earlier major versions) after it. One per module.
class PresetManager : public PresetFolder
{
public:
    enum Direction : std::int32_t { Previous = 0, Same = 1, Next = 2 };
    enum SearchMode : std::int32_t { AllRoots = 0, MainRootOnly = 1 };

    // The cache is not owned; null when the product keeps none.
    PresetManager(std::string_view path, std::string extension, std::int32_t budgetMs, PresetCache* cache);
    ~PresetManager() override;

    // Every preset in preset order (the main root first, then each extra root);
    // the records belong to the tree and live until its next scan.
    std::vector<PresetEntry*> collectPresets();
    // The first preset in preset order whose name equals the name exactly;
    // MainRootOnly looks only below the main root.
    PresetEntry* findPresetByName(std::string_view name, std::int32_t mode);
    // The preset before, at or after the one with the path, wrapping around.
    // Leaving the main root wraps within it. Same with a cache answers from the
    // cache. Null when the path is not found.
    PresetEntry* findRelativePreset(std::string_view path, std::int32_t direction);
    // Makes the path the main root, scans it and numbers all presets: preset k
    // in preset order gets bank k / 128 and program k mod 128.
    void assignProgramNumbers(std::string_view mainRootPath);
    // Scans every root again and hands the result to the cache.
    void rescan();
    // Hands the presets and the root folders to the cache, which re-indexes.
    void updateCacheFolders();

    // Takes an extra root, keeping the display name it has.
    void addExtraRoot(std::unique_ptr<PresetFolder> root);
    const std::vector<std::unique_ptr<PresetFolder>>& extraRoots() const { return extras; }
    // Presets below the main root, as counted by the last collectPresets.
    std::int32_t mainCount() const { return mainPresetCount; }
    PresetCache* cache() const { return presetCache; }

private:
    void numberPresets();

    std::vector<std::unique_ptr<PresetFolder>> extras;
    std::int32_t mainPresetCount = 0;
    PresetCache* presetCache;
};
