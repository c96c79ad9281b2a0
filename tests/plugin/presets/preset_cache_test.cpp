/*
 * Exercises the preset cache from both sides: entries changed directly by the test, and entries
 * filled in by the worker thread that indexes scanned files. TestCache replaces saving and
 * metadata reading with counters and an optional delay, so tests can tell how much work a run did
 * and catch it midway. Events are only queued when something changes and are delivered when the
 * creating thread pumps, so tests pump before they look at EventLog. The last tests destroy caches
 * during or after a run, which requires a derived class to stop the worker in its own destructor.
 */
#include "plugin/presets/preset_cache.h"

#include "core/threads/async_event_queue.h"
#include "core/release_assert.h"
#include "plugin/presets/preset_manager.h"
#include "support/temp_folder.h"
#include "support/numbered_name.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The folders are created first because opening an ofstream does not create them. The stream is a
// temporary, so the file is closed when the statement ends.
void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Counts saves and metadata reads; reads may be slowed down to keep the
// indexing thread busy.
class TestCache : public PresetCache {
public:
    using PresetCache::PresetCache;
    // The indexing thread calls this class's overrides until it has ended.
    ~TestCache() override { stopIndexingThread(); }
    using PresetCache::indexState;
    using PresetCache::ScannedPreset;

    // The counters are atomic because the worker changes them while the test thread reads or
    // resets them.
    std::atomic<int> saves{0};
    std::atomic<int> reads{0};
    std::atomic<int> readDelayMs{0};
    std::atomic<int>* outsideReads = nullptr; // outlives the cache

    // Writes straight into the favourites under the cache's own lock, so it neither saves nor
    // posts an event. Favourites are kept by path hash, not by pointer, which lets them survive
    // the replacement of an entry.
    void markFavorite(const PresetEntry* entry)
    {
        std::lock_guard<PresetCache> guard(*this);
        favorites.insert(entry->pathHash());
    }
    // Tells whether a removal is noted for this path; such notes are kept by path hash too.
    bool removedWhileIndexing(const std::string& path)
    {
        std::lock_guard<PresetCache> guard(*this);
        return removedDuringIndexing.count(fnv1aHash64(path)) > 0;
    }
    // Puts the cache into a state without starting a worker, so that the behaviour during a run
    // can be tested step by step.
    void setState(IndexState s) { state.store(s); }
    // Runs the indexing thread's body on the calling thread.
    void indexHere(std::vector<ScannedPreset> presets) { indexFolders(std::move(presets), false); workerId.store({}); }

protected:
    // Writes nothing to disk; it only counts and reports success.
    bool save() override
    {
        ++saves;
        return true;
    }
    // Called on the worker during a run. The count goes up before the delay, so a test that sees
    // the count knows the worker is at or past that read.
    bool readEntryMetadata(PresetEntry& entry) override
    {
        ++reads;
        if (outsideReads != nullptr)
            ++*outsideReads;
        if (const int ms = readDelayMs.load(); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // Derived from the name so that a test can recognise metadata that came through this
        // method.
        entry.author = "Author of " + entry.name;
        return true;
    }
};

// Records what the events deliver, and on which thread.
struct EventLog {
    // The handlers capture this object and are not removed, so the log has to be alive whenever
    // the queue is pumped while the cache exists.
    explicit EventLog(PresetCache& cache) : cache(cache)
    {
        cache.presetsChanged.addHandler([this](void* sender) { note(sender, presets); });
        cache.indexingChanged.addHandler([this](void* sender) { note(sender, indexing); });
        cache.favoritesChanged.addHandler([this](void* sender) { note(sender, favorites); });
    }
    // Counts the event in any case and separately notes one that names another sender or arrives
    // on another thread.
    void note(void* sender, int& counter)
    {
        ++counter;
        if (sender != &cache || std::this_thread::get_id() != mainThread)
            ++wrongSenderOrThread;
    }

    PresetCache& cache;
    // The thread that builds the log, which must be the one that created the cache.
    std::thread::id mainThread = std::this_thread::get_id();
    int presets = 0;
    int indexing = 0;
    int favorites = 0;
    int wrongSenderOrThread = 0;
};

// Pumps this thread's event queues until the condition holds (or 20 s pass).
bool pumpUntil(const std::function<bool()>& done)
{
    // The deadline keeps a failed condition from hanging the test. The condition is checked after
    // each pump, so it sees the events just delivered; the result is false on a timeout.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        AsyncEventQueue::pumpThread();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Repeats until a pass delivers nothing. It does not wait for other threads, so a test using the
// worker has to see the run end first.
void pumpAll()
{
    while (AsyncEventQueue::pumpThread() > 0) {
    }
}

} // namespace

TEST(PresetCache, EventsFireOnlyWhenTheCreatingThreadPumps)
{
    TestCache cache("");
    EventLog log(cache);
    EXPECT_FALSE(cache.isIndexing());

    cache.addEntry(std::make_unique<PresetEntry>("/p/Bass.klp"));
    // Adding only queued the event; the handler has not run yet.
    EXPECT_EQ(log.presets, 0);
    pumpAll();
    EXPECT_EQ(log.presets, 1);

    // Posted from another thread, still delivered here.
    std::thread([&] { cache.addEntry(std::make_unique<PresetEntry>("/p/Lead.klp")); }).join();
    // The other thread has been joined, so the entry is in the cache, yet its event still waits
    // for this thread.
    EXPECT_EQ(log.presets, 1);
    pumpAll();
    EXPECT_EQ(log.presets, 2);
    EXPECT_EQ(log.indexing, 0);
    EXPECT_EQ(log.favorites, 0);
    EXPECT_EQ(log.wrongSenderOrThread, 0);
}

TEST(PresetCache, EntriesAreFoundByTheirExactPath)
{
    TestCache cache("");
    cache.addEntry(std::make_unique<PresetEntry>("/p/Bass.klp"));
    PresetEntry* entry = cache.findEntry("/p/Bass.klp");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->pathHash(), fnv1aHash64("/p/Bass.klp"));
    // Lookup takes the path as it stands: another case or a trailing blank is another path.
    EXPECT_EQ(cache.findEntry("/p/bass.klp"), nullptr);
    EXPECT_EQ(cache.findEntry("/p/Bass.klp "), nullptr);
    EXPECT_EQ(cache.entryCount(), 1u);
    EXPECT_EQ(cache.saves, 1); // every change saves while idle
}

TEST(PresetCache, RemovedEntriesStayReadableUntilTheEventIsDelivered)
{
    TestCache cache("");
    EventLog log(cache);
    std::string seenByHandler;
    cache.addEntry(std::make_unique<PresetEntry>("/p/Gone.klp"));
    pumpAll();
    PresetEntry* entry = cache.findEntry("/p/Gone.klp");
    ASSERT_NE(entry, nullptr);
    cache.markFavorite(entry);

    // Reads the entry through the raw pointer inside the event, after it has left the index. This
    // works only because the cache holds removed entries until the event has been delivered.
    cache.presetsChanged.addHandler([&] { seenByHandler = entry->name; });
    cache.removeEntry(entry, false);
    EXPECT_EQ(cache.findEntry("/p/Gone.klp"), nullptr);
    // Removing the entry also dropped its path from the favourites.
    EXPECT_FALSE(cache.isFavorite(entry));
    EXPECT_EQ(entry->name, "Gone"); // still allocated
    pumpAll();
    EXPECT_EQ(seenByHandler, "Gone");
    // One event for the add and one for the removal.
    EXPECT_EQ(log.presets, 2);

    // Removing what is not there changes nothing.
    PresetEntry stranger("/p/Stranger.klp");
    // This path is not in the cache and no run is active, so no event is posted.
    cache.removeEntry(&stranger, false);
    pumpAll();
    EXPECT_EQ(log.presets, 2);
}

TEST(PresetCache, UpdatingAFavouriteKeepsItAndSavesOnce)
{
    TestCache cache("");
    cache.addEntry(std::make_unique<PresetEntry>("/p/Fav.klp"));
    PresetEntry* entry = cache.findEntry("/p/Fav.klp");
    cache.markFavorite(entry);
    // Discards the save made by adding the entry, leaving only what the update does.
    cache.saves = 0;

    entry->author = "Someone";
    entry->tags = {"Warm"};
    // The record was edited in place, so the update must keep the same object and its favourite
    // mark.
    cache.updateEntry(entry);
    EXPECT_EQ(cache.saves, 1);
    EXPECT_EQ(cache.findEntry("/p/Fav.klp"), entry);
    EXPECT_TRUE(cache.isFavorite(entry));
    EXPECT_EQ(entry->author, "Someone");

    // A record the cache does not own is indexed as a copy.
    PresetEntry outside("/p/Fav.klp");
    outside.author = "Other";
    cache.updateEntry(&outside);
    ASSERT_NE(cache.findEntry("/p/Fav.klp"), nullptr);
    EXPECT_NE(cache.findEntry("/p/Fav.klp"), &outside);
    EXPECT_EQ(cache.findEntry("/p/Fav.klp")->author, "Other");
    // An object outside the cache can be asked about as well, since only its path hash counts.
    EXPECT_TRUE(cache.isFavorite(&outside));
    pumpAll();
}

TEST(PresetCache, AddingASecondEntryForAPathReplacesTheFirst)
{
    TestCache cache("");
    cache.addEntry(std::make_unique<PresetEntry>("/p/Twice.klp"));
    cache.markFavorite(cache.findEntry("/p/Twice.klp"));
    auto second = std::make_unique<PresetEntry>("/p/Twice.klp");
    // Kept before the move, which leaves second empty, to prove that the new object and not the
    // old one is stored.
    PresetEntry* raw = second.get();
    cache.addEntry(std::move(second));
    EXPECT_EQ(cache.entryCount(), 1u);
    EXPECT_EQ(cache.findEntry("/p/Twice.klp"), raw);
    // The mark was set through the first entry and holds for the second because both have the same
    // path.
    EXPECT_TRUE(cache.isFavorite(raw));
    pumpAll();
}

TEST(PresetCache, RemovingWhatTheWorkerHasNotAddedYetDropsItAtTheEnd)
{
    TestCache cache("");
    // Forces the indexing state with no worker running, so the removals below are noted at a known
    // moment.
    cache.setState(PresetCache::Indexing);
    PresetEntry pending("/p/B.klp");
    // The path is unknown to the cache. When idle that would be ignored, but during a run the
    // worker might still add it, so the removal is noted.
    cache.removeEntry(&pending, false);
    EXPECT_TRUE(cache.removedWhileIndexing("/p/B.klp"));

    // Adding from the main thread withdraws such a removal.
    cache.addEntry(std::make_unique<PresetEntry>("/p/C.klp"));
    PresetEntry pendingC("/p/C.klp");
    // C is removed twice: first the stored entry, then a record the cache no longer knows. Adding
    // it again has to cancel the note, or the end of the run would drop the new entry.
    cache.removeEntry(cache.findEntry("/p/C.klp"), false);
    cache.removeEntry(&pendingC, false);
    cache.addEntry(std::make_unique<PresetEntry>("/p/C.klp"));
    EXPECT_FALSE(cache.removedWhileIndexing("/p/C.klp"));

    testsupport::TempFolder temp;
    touch(temp.path() / "A.klp");
    touch(temp.path() / "B.klp");
    const std::string a = temp.file("A.klp"), b = temp.file("B.klp");
    PresetEntry pendingB(b);
    cache.removeEntry(&pendingB, false);
    // The run takes place on this thread, so its result can be checked at once. A is added, while
    // B, scanned but noted as removed, must be gone at the end.
    cache.indexHere({{a, 1, 0, 0}, {b, 1, 0, 1}});
    EXPECT_NE(cache.findEntry(a), nullptr);
    EXPECT_EQ(cache.findEntry(b), nullptr);
    EXPECT_NE(cache.findEntry("/p/C.klp"), nullptr); // added meanwhile by the main thread
    EXPECT_EQ(cache.indexState(), PresetCache::Idle);
    pumpAll();
}

// Runs a real PresetManager over a temporary folder, with the worker thread indexing what the
// manager has scanned.
class PresetIndexingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Four files in the root, one folder down and two folders down.
        for (const char* file : {"A/one.klp", "A/two.klp", "B/_1 Sub/three.klp", "four.klp"})
            touch(root.path() / file);
    }

    // Does one complete rescan and waits for it. A failed ASSERT in here leaves only this helper,
    // not the calling test.
    void index()
    {
        const int before = log.indexing;
        manager.rescan();
        // A run posts one event at its start and one at its end. Both are awaited on top of the
        // earlier count, so the end event of this run is not left over for the next check.
        ASSERT_TRUE(pumpUntil([&] { return !cache.isIndexing() && log.indexing >= before + 2; }));
        pumpAll();
    }

    // Order matters: members are destroyed in reverse, so the manager and the log go before the
    // cache they refer to, and the folder goes last, after the worker has been stopped.
    testsupport::TempFolder root;
    TestCache cache{""};
    EventLog log{cache};
    PresetManager manager{"", ".klp", presetScanBudgetMs, &cache};
};

TEST_F(PresetIndexingTest, EveryScannedFileIsIndexedByItsPath)
{
    manager.assignProgramNumbers(root.path().string());
    manager.updateCacheFolders();
    ASSERT_TRUE(pumpUntil([&] { return !cache.isIndexing() && log.indexing == 2; }));
    pumpAll();

    const auto presets = manager.collectPresets();
    ASSERT_EQ(presets.size(), 4u);
    EXPECT_EQ(cache.entryCount(), 4u);
    // Compares the manager's scan with the cache's records, which must agree in path, label and
    // file time.
    for (const PresetEntry* scanned : presets) {
        const PresetEntry* cached = cache.findEntry(scanned->path);
        ASSERT_NE(cached, nullptr) << scanned->path;
        EXPECT_NE(cached, scanned); // the cache keeps its own records
        EXPECT_EQ(cached->pathHash(), fnv1aHash64(scanned->path));
        EXPECT_EQ(cached->label, scanned->label);
        EXPECT_EQ(cached->fileTime, scanned->fileTime);
        EXPECT_EQ(cached->author, "Author of " + scanned->name);
    }
    EXPECT_EQ(cache.reads, 4);
    EXPECT_EQ(cache.saves, 1); // once, by the worker at the end
    // One event for each of the four files added.
    EXPECT_EQ(log.presets, 4);
    EXPECT_EQ(log.wrongSenderOrThread, 0);
}

TEST_F(PresetIndexingTest, LaterRunsReadOnlyWhatChanged)
{
    manager.assignProgramNumbers(root.path().string());
    index();
    // The first run read all the files; from here on only the later runs count.
    cache.reads = 0;
    cache.saves = 0;

    // Nothing changed: nothing read, nothing saved.
    index();
    EXPECT_EQ(cache.reads, 0);
    EXPECT_EQ(cache.saves, 0);

    // A new file ahead of the others renumbers them without reading them again.
    touch(root.path() / "A" / "_first.klp");
    fs::remove(root.path() / "four.klp");
    const std::string changed = (root.path() / "A" / "two.klp").string();
    // Moves the time a full hour, so the change does not depend on how finely the file system
    // stores times.
    fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::hours(1));
    const int presetEvents = log.presets;
    index();
    EXPECT_EQ(cache.reads, 2); // the new file and the changed one
    EXPECT_EQ(cache.saves, 1);
    // One file was removed and one added, so the count is again 4.
    EXPECT_EQ(cache.entryCount(), 4u);
    EXPECT_EQ(cache.findEntry((root.path() / "four.klp").string()), nullptr);
    const PresetEntry* one = cache.findEntry((root.path() / "A" / "one.klp").string());
    ASSERT_NE(one, nullptr);
    // The label shows the new position although the file was not read again.
    EXPECT_EQ(one->label, "(0/1) one");
    EXPECT_EQ(log.presets, presetEvents + 3); // add of the new file, remove and add of the changed one
}

TEST_F(PresetIndexingTest, RestartEndsTheRunningWorkerQuietly)
{
    for (int i = 0; i < 40; ++i)
        touch(root.path() / "many" / testsupport::numberedName("p", i, ".klp"));
    manager.assignProgramNumbers(root.path().string());
    // At 20 ms a file, 44 files take at least 880 ms, which leaves time to restart during the run.
    cache.readDelayMs = 20;
    manager.updateCacheFolders();
    // Two counted reads prove that the first worker is in the middle of its list.
    while (cache.reads < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Lets the second run finish without the delay.
    cache.readDelayMs = 0;
    manager.updateCacheFolders(); // stops the first worker, starts another
    ASSERT_TRUE(pumpUntil([&] { return !cache.isIndexing() && log.indexing == 3; }));
    pumpAll();
    EXPECT_EQ(log.indexing, 3); // start, start again, end: the stopped worker posted nothing
    EXPECT_EQ(cache.saves, 1);
    // The 40 files made here plus the four from SetUp.
    EXPECT_EQ(cache.entryCount(), 44u);
}

TEST(PresetCacheLifetime, DestroyingWhileIndexingStopsTheWorker)
{
    testsupport::TempFolder root;
    for (int i = 0; i < 200; ++i)
        touch(root.path() / testsupport::numberedName("p", i, ".klp"));
    // Lives outside the block because the cache's own counter is destroyed along with it.
    std::atomic<int> reads{0};
    {
        TestCache cache("");
        cache.outsideReads = &reads;
        PresetManager manager("", ".klp", presetScanBudgetMs, &cache);
        manager.assignProgramNumbers(root.path().string());
        // 200 files at 20 ms need at least 4 seconds, so the cache is destroyed long before the
        // run could finish.
        cache.readDelayMs = 20;
        manager.updateCacheFolders();
        while (cache.reads < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(cache.isIndexing());
    } // destroyed here, with the worker in the middle of its run
    const int afterDestruction = reads;
    EXPECT_LT(afterDestruction, 200);
    // As long as one delayed read, so a worker still running would be expected to raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reads, afterDestruction); // the worker is gone
    pumpAll(); // messages of the destroyed cache's queue are gone
}

TEST(PresetCacheLifetime, DestroyingAPlainCacheWhileIndexingStopsTheWorker)
{
    testsupport::TempFolder root;
    for (int i = 0; i < 400; ++i)
        touch(root.path() / testsupport::numberedName("p", i, ".klp"));
    for (int round = 0; round < 5; ++round) {
        auto cache = std::make_unique<PresetCache>("");
        PresetManager manager("", ".klp", presetScanBudgetMs, cache.get());
        manager.assignProgramNumbers(root.path().string());
        // Uses the base class directly, so its own metadata reading is running when the cache is
        // destroyed.
        manager.updateCacheFolders();
        // Stopped at a different point of the run each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        // Destroys the cache while the manager still exists; the manager goes at the end of the
        // round.
        cache.reset();
    }
    pumpAll();
}

// A derived cache that does not stop the worker in its own destructor is
// reported; the run is over, so nothing races here.
class ForgetfulCache final : public PresetCache {
public:
    using PresetCache::PresetCache;
};

TEST(PresetCacheLifetime, ADerivedCacheLeavingItsWorkerToTheBaseIsReported)
{
    // The counter is global, so it is cleared before the check and again after the expected
    // failure.
    releaseAssertFailed = 0;
    {
        ForgetfulCache cache("");
        // Even empty folder lists start a run, which is enough to leave a worker for the
        // destructor to deal with.
        cache.setFolders({}, {});
        ASSERT_TRUE(pumpUntil([&] { return !cache.isIndexing(); }));
        cache.entryCount(); // after the worker let go of the lock
    }
    // Exactly one report, from the base destructor: by then the derived part is gone, and a worker
    // still running would be calling into it.
    EXPECT_EQ(releaseAssertFailed.load(), 1);
    releaseAssertFailed = 0;
    {
        // This class stops the worker in its own destructor, so nothing is reported.
        TestCache cache("");
        cache.setFolders({}, {});
        ASSERT_TRUE(pumpUntil([&] { return !cache.isIndexing(); }));
    }
    {
        // Destroyed without waiting. With no derived part, the base destructor may stop the worker
        // itself and has nothing to report.
        PresetCache cache("");
        cache.setFolders({}, {});
    }
    EXPECT_EQ(releaseAssertFailed.load(), 0);
    pumpAll();
}
