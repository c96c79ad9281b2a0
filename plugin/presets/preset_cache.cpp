/*
 * Keeps preset entries in a map keyed by path hash and brings them up to date on a worker thread.
 * setFolders stops the old worker, copies the scanned presets and starts indexFolders, which
 * reuses, rereads or adds entries and finally sweeps out those the scan did not see. Both threads
 * change the map under one recursive lock, while the atomic state tells the worker to stop and
 * tells update whether to save now or leave it for later. Removed entries move to a retired list,
 * which handleMessage empties once listeners have been notified.
 */
#include "plugin/presets/preset_cache.h"

#include <algorithm>
#include <mutex>

#include "core/release_assert.h"
#include "platform/paths.h"

PresetCache::PresetCache(std::string cacheFilePath)
    : cacheFile(std::move(cacheFilePath)), queue(AsyncEventQueue::create())
{
    entries.max_load_factor(1.0f);
    entries.rehash(8);
    queue->event.setPrimaryHandler([this] { handleMessage(); });
    if (fileExists(cacheFile)) {
        std::lock_guard<PresetCache> guard(*this);
        load();
    }
}

PresetCache::~PresetCache()
{
    // A derived class that left its worker running has been destroyed under it.
    releaseAssert(!worker.joinable() || workerOwnerType == nullptr || *workerOwnerType == typeid(PresetCache));
    stopIndexingThread();
    std::lock_guard<PresetCache> guard(*this);
    // By now the worker is joined, so nothing else saves. Being called from the destructor, this
    // runs this class's own save, not an override.
    if (unsavedChanges)
        saveChanges();
    searchIndex.clear();
    entries.clear();
    retired.clear();
}

// The state must change before the join, because the worker checks it between presets. It stays
// Stopping afterwards, so changes post no message and are not saved by update until setFolders
// starts a new run.
void PresetCache::stopIndexingThread()
{
    state.store(Stopping);
    stopWorker();
}

// Must be called without holding the lock: the worker takes it for each preset, and the join would
// wait forever.
void PresetCache::stopWorker()
{
    if (!worker.joinable())
        return;
    // Waiting for itself would never end.
    if (!releaseAssert(worker.get_id() != std::this_thread::get_id()))
        return;
    worker.join();
    worker = std::thread();
    workerId.store(std::thread::id());
}

// Compares with an atomic id the worker stores itself, because the thread object may still be
// being assigned while the worker already runs.
bool PresetCache::onWorkerThread() const
{
    return workerId.load() == std::this_thread::get_id();
}

// The message carries the number of the latest retirement. If entries 1 and 2 are retired, a
// message is posted and entry 3 is retired after it, delivery frees 1 and 2 but keeps 3.
void PresetCache::post(EventId id)
{
    std::lock_guard<PresetCache> guard(*this);
    queue->post(id, static_cast<intptr_t>(retiredCount));
}

void PresetCache::handleMessage()
{
    const std::int32_t id = queue->lastId();
    switch (id) {
    case IndexingChangedEvent: indexingChanged.notify(this); break;
    case PresetsChangedEvent: presetsChanged.notify(this); break;
    case FavoritesChangedEvent: favoritesChanged.notify(this); break;
    default: return;
    }
    // This event does not tell listeners to refresh their lists, so they may still hold retired
    // entries.
    if (id == FavoritesChangedEvent)
        return;
    // The lists have been refreshed: entries that left before this message
    // was posted are no longer referenced.
    const auto delivered = static_cast<std::uint64_t>(queue->lastParameter());
    std::lock_guard<PresetCache> guard(*this);
    std::erase_if(retired, [&](const Retired& r) { return r.number <= delivered; });
}

void PresetCache::retire(std::unique_ptr<PresetEntry> entry)
{
    if (entry)
        retired.push_back(Retired{++retiredCount, std::move(entry)});
}

std::unique_ptr<PresetEntry> PresetCache::unretire(PresetEntry* entry)
{
    auto found = std::find_if(retired.begin(), retired.end(), [&](const Retired& r) { return r.entry.get() == entry; });
    if (found == retired.end())
        return nullptr;
    std::unique_ptr<PresetEntry> owned = std::move(found->entry);
    retired.erase(found);
    return owned;
}

PresetEntry* PresetCache::findEntry(std::string_view path)
{
    std::lock_guard<PresetCache> guard(*this);
    auto found = entries.find(fnv1aHash64(path));
    return found == entries.end() ? nullptr : found->second.get();
}

std::size_t PresetCache::entryCount()
{
    std::lock_guard<PresetCache> guard(*this);
    return entries.size();
}

bool PresetCache::isFavorite(const PresetEntry* entry)
{
    std::lock_guard<PresetCache> guard(*this);
    return entry != nullptr && favorites.count(entry->pathHash()) > 0;
}

void PresetCache::addEntry(std::unique_ptr<PresetEntry> entry)
{
    std::lock_guard<PresetCache> guard(*this);
    insertEntry(std::move(entry));
}

// The caller holds the lock. An entry of the same path is retired first with its favourite mark
// kept, since the mark belongs to the path hash and so carries over to the new entry.
PresetEntry* PresetCache::insertEntry(std::unique_ptr<PresetEntry> entry)
{
    if (!entry)
        return nullptr;
    const std::uint64_t hash = entry->pathHash();
    auto existing = entries.find(hash);
    if (existing != entries.end()) {
        if (existing->second == entry) // cannot happen with unique ownership; kept for clarity
            return existing->second.get();
        removeEntry(existing->second.get(), true);
    }
    PresetEntry* raw = entry.get();
    indexEntryWords(raw);
    entries.emplace(hash, std::move(entry));
    // Marks the path as seen, or the sweep at the end of a running index would drop the new entry.
    seenInScan.insert(hash);
    // Adding a file again on another thread cancels an earlier request to have the worker drop it.
    if (state.load() == Indexing && !onWorkerThread())
        removedDuringIndexing.erase(hash);
    if (state.load() != Stopping)
        post(PresetsChangedEvent);
    changed();
    return raw;
}

void PresetCache::removeEntry(PresetEntry* entry, bool keepFavorite)
{
    if (entry == nullptr)
        return;
    std::lock_guard<PresetCache> guard(*this);
    const std::uint64_t hash = entry->pathHash();
    auto found = entries.find(hash);
    if (found == entries.end()) {
        // The worker may be about to add this file; it drops it at the end of its run.
        if (state.load() == Indexing && !onWorkerThread())
            removedDuringIndexing.insert(hash);
        return;
    }
    std::unique_ptr<PresetEntry> owned = std::move(found->second);
    entries.erase(found);
    removeSearchRecords(owned.get());
    if (!keepFavorite)
        favorites.erase(hash);
    retire(std::move(owned));
    if (state.load() != Stopping)
        post(PresetsChangedEvent);
    changed();
}

void PresetCache::updateEntry(PresetEntry* entry)
{
    if (entry == nullptr)
        return;
    std::lock_guard<PresetCache> guard(*this);
    // Declared after the guard, so the batch closes while the lock is still held and after the
    // favourite mark is back. The removal below clears that mark, and a save in between would lose
    // it.
    UpdateScope batch(*this);
    const std::uint64_t hash = entry->pathHash();
    const bool favorite = favorites.count(hash) > 0;
    removeEntry(entry, false);
    // Takes the same object back, so pointers to it stay valid after the update.
    std::unique_ptr<PresetEntry> owned = unretire(entry);
    if (!owned) // not one of ours (a folder-tree record): index a copy
        owned = std::make_unique<PresetEntry>(*entry);
    insertEntry(std::move(owned));
    if (favorite)
        favorites.insert(hash);
}

void PresetCache::update()
{
    UpdatedObject::update();
    std::lock_guard<PresetCache> guard(*this);
    unsavedChanges = true;
    if (state.load() == Idle)
        saveChanges();
}

// The caller holds the lock. After a failed save the flag is set again, so a later save or the
// destructor retries.
void PresetCache::saveChanges()
{
    unsavedChanges = false;
    if (!save())
        unsavedChanges = true;
}

void PresetCache::setFolders(const std::vector<PresetEntry*>& presets, const std::vector<std::string>& folders)
{
    if (!releaseAssert(!onWorkerThread()))
        return;
    // Only a running index is switched to Stopping. Indexing is stored again after the join, as
    // the old worker would otherwise carry on.
    IndexState expected = Indexing;
    state.compare_exchange_strong(expected, Stopping);
    stopWorker();
    state.store(Indexing);
    post(IndexingChangedEvent);

    bool foldersChanged = false;
    {
        std::lock_guard<PresetCache> guard(*this);
        seenInScan.clear();
        removedDuringIndexing.clear();
        // With equal sizes a replaced folder still shows: A, B against the known A, C has B
        // missing.
        foldersChanged = folders.size() != rootFolders.size() ||
            std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return rootFolders.count(f) == 0; });
        if (foldersChanged)
            rootFolders = std::set<std::string>(folders.begin(), folders.end());
    }

    std::vector<ScannedPreset> scanned;
    scanned.reserve(presets.size());
    for (const PresetEntry* p : presets)
        if (p != nullptr)
            scanned.push_back(ScannedPreset{p->path, p->fileTime, p->bank, p->program});
    workerOwnerType = &typeid(*this);
    worker = std::thread(&PresetCache::indexFolders, this, std::move(scanned), foldersChanged);
}

void PresetCache::indexFolders(std::vector<ScannedPreset> presets, bool foldersChanged)
{
    workerId.store(std::this_thread::get_id());
    bool changedAny = false;
    for (const ScannedPreset& scanned : presets) {
        // Leaves before the sweep, which would take every preset not reached yet for a deleted
        // one.
        if (state.load() == Stopping)
            return;
        std::lock_guard<PresetCache> guard(*this);
        const std::uint64_t hash = fnv1aHash64(scanned.path);
        seenInScan.insert(hash);
        auto found = entries.find(hash);
        if (found != entries.end()) {
            PresetEntry* cached = found->second.get();
            // The cached metadata is reused only while the file time matches and the root folders
            // are the same; otherwise the file is read again.
            if (!foldersChanged && cached->fileTime == scanned.fileTime) {
                if (cached->bank != scanned.bank || cached->program != scanned.program) {
                    // Renumbered in a copy: the user interface may be reading the
                    // old record on the main thread without the lock.
                    auto renumbered = std::make_unique<PresetEntry>(*cached);
                    renumbered->setProgramNumber(scanned.bank, scanned.program);
                    // Search records point at the old object, so they go before it is retired. The
                    // map slot stays, as the path and its hash are unchanged.
                    removeSearchRecords(cached);
                    retire(std::move(found->second));
                    found->second = std::move(renumbered);
                    indexEntryWords(found->second.get());
                    changedAny = true;
                }
                continue;
            }
            removeEntry(cached, true);
        }
        changedAny = true;
        if (fileExists(scanned.path)) {
            auto entry = std::make_unique<PresetEntry>(scanned.path);
            readEntryMetadata(*entry);
            entry->setProgramNumber(scanned.bank, scanned.program);
            entry->fileTime = scanned.fileTime;
            insertEntry(std::move(entry));
        }
    }

    std::lock_guard<PresetCache> guard(*this);
    for (auto it = entries.begin(); it != entries.end();) {
        if (state.load() == Stopping)
            return;
        const std::uint64_t hash = it->first;
        if (seenInScan.count(hash) > 0 && removedDuringIndexing.count(hash) == 0) {
            ++it;
            continue;
        }
        favorites.erase(hash);
        removeSearchRecords(it->second.get());
        retire(std::move(it->second));
        it = entries.erase(it);
        changedAny = true;
    }
    // The lock is held from the sweep to the save, so a change made before this point is found in
    // unsavedChanges, and a later one sees Idle and saves itself.
    state.store(Idle);
    post(IndexingChangedEvent);
    // Changes made meanwhile on the main thread (a favourite, an edited
    // entry) were held back for this save.
    if (changedAny || unsavedChanges)
        saveChanges();
}
