#pragma once
// The index of every preset file with its metadata, search texts and favourite
// mark, kept in a file on disk and brought up to date by one background
// indexing thread at a time. Shared by every instance of the module.
//
// Every operation takes the cache's (recursive) lock for its whole run. The
// three events fire on the thread that created the cache, when it pumps its
// AsyncEventQueue, never on the caller's thread and never under the lock.
//
// Entries are handed out as pointers. An entry that leaves the cache is not
// destroyed at once: it stays valid until a presetsChanged or indexingChanged
// posted after its removal has been delivered, so a user interface holding
// pointers from before can refresh its lists on those events.
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/threads/async_event_queue.h"
#include "core/events/events.h"
#include "core/threads/lock.h"
#include "core/events/updated_object.h"
#include "plugin/presets/preset_entry.h"

// One searchable text of an entry.
struct SearchIndexRecord
{
    std::uint64_t textHash = 0;
    PresetEntry* entry = nullptr;
    std::int32_t kind = 0; // 0 name or folder, 1 author, 2 description, 3 tag
};

// A sub-folder as the preset browser lists it.
struct PresetSubfolder
{
    std::string name;        // as on disk
    std::string displayName; // sort prefix removed
    std::int32_t sortIndex = 10000;
};

// The relative path (with "/" or "\\" separators) appended to the folder; a
// separator is inserted when the folder is not empty and has none at its end.
std::string resolveRelativePath(std::string_view relativePath, std::string_view folder);

class PresetCache : public UpdatedObject, public LockedObject
{
public:
    enum IndexState : std::int32_t { Stopping = 0, Indexing = 1, Idle = 2 };
    enum EventId : std::int32_t { IndexingChangedEvent = 0, PresetsChangedEvent = 1, FavoritesChangedEvent = 2 };

    // Creates the event queue on the calling thread and loads the cache file
    // when one exists at the path.
    explicit PresetCache(std::string cacheFilePath);
    // Stops and joins a running indexing thread first; must not run on it.
    // Changes not saved yet (made while indexing ran) are saved then.
    ~PresetCache() override;

    // Stops a running indexing thread and waits for it; not on that thread.
    // The thread calls the cache's virtual operations, so a class derived
    // from the cache calls this first in its own destructor: by the time this
    // class's destructor runs, the derived part is gone.
    void stopIndexingThread();

    NotifyEvent presetsChanged;   // an entry was added or removed
    NotifyEvent indexingChanged;  // indexing started or finished
    NotifyEvent favoritesChanged; // a favourite was added or removed

    const std::string& cacheFilePath() const { return cacheFile; }

    // The entry with the path (compared exactly), or null.
    PresetEntry* findEntry(std::string_view path);
    // Takes the entry and indexes it. An entry already cached under the same
    // path is replaced (its favourite mark kept).
    void addEntry(std::unique_ptr<PresetEntry> entry);
    // Takes the entry out of the cache; its favourite mark goes unless kept.
    // While indexing runs, removing a file the worker has not added yet makes
    // the worker drop it at the end of its run.
    void removeEntry(PresetEntry* entry, bool keepFavorite);
    // Re-indexes an entry whose metadata the caller changed; a favourite stays
    // one; one save for the whole change.
    void updateEntry(PresetEntry* entry);

    bool isIndexing() const { return indexState() != Idle; }
    IndexState indexState() const { return state.load(); }
    std::size_t entryCount();
    bool isFavorite(const PresetEntry* entry);

    // Entries holding every blank-separated word of the text as a substring
    // (ASCII case ignored) in their name, author, description, a tag or their
    // folder relative to its root; only entries whose path begins with one of
    // the prefixes when any are given. Nothing for a text without words.
    std::vector<PresetEntry*> search(std::string_view text, const std::vector<std::string>& folderPrefixes = {});
    // Entries lying directly in the folder, sorted by name.
    std::vector<PresetEntry*> listFolderPresets(std::string_view folder);
    // The sub-folders directly below the folder with at least one cached preset
    // beneath, sorted by sort index, then name.
    std::vector<PresetSubfolder> listSubfolders(std::string_view folder);
    // The folder path relative to the first root folder it lies in; the whole
    // path when it lies in none.
    std::string relativeFolder(std::string_view folderPath);
    std::vector<std::string> rootFolderList();

    // Favourites: kept as path hashes, stored in "Favorites.txt" of each root
    // folder. Adding or removing one writes the entry's metadata into its file,
    // fires favoritesChanged and, while Idle, saves.
    std::vector<PresetEntry*> getFavorites();
    void addFavorite(PresetEntry* entry);
    void removeFavorite(PresetEntry* entry);
    // Full paths named by a favourites file (empty when there is none).
    static std::vector<std::string> readFavoritesFile(const std::string& path);
    static constexpr const char* favoritesFileName = "Favorites.txt";

    // Restarts indexing over the scanned presets (in preset order) and the
    // root folders. Main thread.
    void setFolders(const std::vector<PresetEntry*>& presets, const std::vector<std::string>& folders);

protected:
    // What the indexing thread needs of one scanned preset; copied, because
    // the folder tree may be rescanned while the thread runs.
    struct ScannedPreset
    {
        std::string path;
        std::int64_t fileTime = 0;
        std::int32_t bank = -1;
        std::int32_t program = -1;
    };

    // Flushes deferred notifications, then saves while the cache is Idle;
    // otherwise the change waits for the end of the indexing run.
    void update() override;

    // The body of the indexing thread.
    void indexFolders(std::vector<ScannedPreset> presets, bool foldersChanged);

    // Search index, metadata and cache file (see preset_cache_seams.cpp).
    void indexEntryWords(PresetEntry* entry);
    void removeSearchRecords(const PresetEntry* entry);
    void addSearchWords(const std::string& text, PresetEntry* entry, std::int32_t kind);
    // Fills the entry's author, description and tags from its file.
    virtual bool readEntryMetadata(PresetEntry& entry);
    // Writes the entry's author, description and tags into its file; false
    // when the file could not be written (it is then left as it was).
    virtual bool writeEntryMetadata(PresetEntry& entry);
    void load();
    // The cache file and the favourites files; each is replaced only by a
    // complete new file. False when any of them could not be written.
    virtual bool save();
    bool writeFavoritesFiles();

    bool onWorkerThread() const;
    void post(EventId id);

    std::string cacheFile;
    std::atomic<IndexState> state{Idle};
    std::unordered_set<std::uint64_t> removedDuringIndexing;
    std::unique_ptr<AsyncEventQueue> queue;
    std::thread worker;
    // The class of the object when its worker was started.
    const std::type_info* workerOwnerType = nullptr;
    std::atomic<std::thread::id> workerId{};
    std::unordered_map<std::uint64_t, std::unique_ptr<PresetEntry>> entries;
    std::set<std::string> rootFolders;
    std::vector<SearchIndexRecord> searchIndex;
    std::unordered_set<std::uint64_t> seenInScan;
    std::unordered_map<std::uint64_t, std::string> texts;
    std::unordered_set<std::uint64_t> favorites;
    // A change is waiting for a save (under the lock).
    bool unsavedChanges = false;

private:
    void handleMessage();
    void stopWorker();
    // Saves and keeps the changes marked unsaved when the save failed.
    void saveChanges();
    PresetEntry* insertEntry(std::unique_ptr<PresetEntry> entry);
    // Takes a removed entry's object out of the map into the retired list.
    void retire(std::unique_ptr<PresetEntry> entry);
    std::unique_ptr<PresetEntry> unretire(PresetEntry* entry);

    // Entries out of the cache, each with its retirement number; freed once a
    // message posted after it has been delivered.
    struct Retired
    {
        std::uint64_t number;
        std::unique_ptr<PresetEntry> entry;
    };
    std::vector<Retired> retired;
    std::uint64_t retiredCount = 0;
};
