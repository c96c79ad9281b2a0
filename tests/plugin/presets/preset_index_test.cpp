/*
 * Checks the preset cache against real files in a temporary folder: search, folder listings,
 * favourites kept in a Favorites.txt per root, the binary cache file, and damaged, huge or
 * unwritable files. The fixture opens a cache on two roots, lets the empty indexing run end and
 * adds entries by hand. Destroying that cache and opening another on the same cache file plays the
 * next load; the order matters because destruction can still write unsaved changes. Events are
 * delivered by pumping the test's own thread, so tests pump before counting them.
 */
#include "plugin/presets/preset_cache.h"

#include "core/threads/async_event_queue.h"
#include "core/io/binary_data.h"
#include "plugin/presets/preset_metadata.h"
#include "support/alloc_hook.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"
#include "support/numbered_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Pumps before each check, because a condition may depend on an event waiting for this thread.
// Gives up with false after 20 seconds, so a run that hangs fails the test instead of blocking it.
bool pumpUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        AsyncEventQueue::pumpThread();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Repeats until a pass handles nothing, so events that a handler queues in its turn are delivered
// as well.
void pumpAll()
{
    while (AsyncEventQueue::pumpThread() > 0) {
    }
}

// A file that can't be opened gives an empty string, the same as an empty file. Tests that compare
// contents before and after therefore check first that the old contents aren't empty.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a cache opens it. Binary mode keeps \n and \r\n as given on each platform.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sorting makes comparisons independent of result order, so expected lists must be written sorted.
// Duplicates are kept, so an entry found twice would show up.
std::vector<std::string> names(std::vector<PresetEntry*> entries)
{
    std::vector<std::string> result;
    for (const PresetEntry* e : entries)
        result.push_back(e->name);
    std::sort(result.begin(), result.end());
    return result;
}

// A cache over one or two root folders in a temporary folder, with the
// indexing of the (empty) folders done so that entries can be added by hand.
class PresetIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = temp.file("Presets");
        other = temp.file("Old Presets");
        cacheFile = temp.file("data/PresetCache.dat");
        fs::create_directories(root);
        fs::create_directories(other);
    }
    void TearDown() override
    {
        // The cache goes first, then the queue is drained, so that events it left behind don't run
        // during the next test.
        cache.reset();
        pumpAll();
    }

    // Replaces the cache with one that has finished indexing. An empty list stands for both roots,
    // so a cache without roots can't be requested this way. Pointers to entries of the previous
    // cache are invalid afterwards.
    PresetCache& open(std::vector<std::string> folders = {})
    {
        cache.reset();
        pumpAll();
        cache = std::make_unique<PresetCache>(cacheFile);
        if (folders.empty())
            folders = {root, other};
        // No scanned entries are passed, so the run ends with an empty cache. Waiting for it here
        // keeps the worker from interfering with entries added later.
        cache->setFolders({}, folders);
        EXPECT_TRUE(pumpUntil([&] { return !cache->isIndexing(); }));
        pumpAll();
        return *cache;
    }

    // The next module load: only what the cache file and favourites files hold.
    PresetCache& reload()
    {
        cache.reset();
        pumpAll();
        cache = std::make_unique<PresetCache>(cacheFile);
        return *cache;
    }

    // Creates a one-byte file and a matching entry in the current cache, which must exist. An
    // empty base means the first root. The returned pointer belongs to the cache and is valid only
    // as long as the entry stays there.
    PresetEntry* add(const std::string& relative, const std::string& author = {}, std::vector<std::string> tags = {},
                     const std::string& description = {}, const std::string& base = {})
    {
        const std::string path = (base.empty() ? root : base) + "/" + relative;
        writeAll(path, "x");
        auto entry = std::make_unique<PresetEntry>(path);
        entry->author = author;
        entry->description = description;
        entry->tags = std::move(tags);
        // The count is read before the insertion, so into an empty cache the first entry gets
        // program 0 and the second 1. CacheFileRoundTrip relies on this for its labels.
        entry->setProgramNumber(0, static_cast<std::int32_t>(cache->entryCount()));
        cache->addEntry(std::move(entry));
        // The entry was moved into the cache, so the local pointer is empty by now and the entry
        // has to be looked up by path.
        return cache->findEntry(path);
    }

    // Declared before the cache and so destroyed after it: the folder still exists if the cache
    // writes files while it is being destroyed.
    testsupport::TempFolder temp;
    std::string root, other, cacheFile;
    std::unique_ptr<PresetCache> cache;
};

TEST_F(PresetIndexTest, SearchMatchesEveryWordInAnyTextOfAnEntry)
{
    open();
    add("Bass/Deep Punch.klp", "Anna", {"Drums", "Glue"});
    add("Bass/Soft.klp", "Bert", {"Vocal"}, "Gentle glue");
    add("Keys/Bright.klp", "Anna", {"Piano"});
    add("_2 Mix/Bus.klp", "Carl", {"Glue"});
    add("Top.klp", "Dana");
    add("Other.klp", "Dana", {}, {}, other);
    add("Accent/\xC3\xA9t\xC3\xA9.klp");

    // The expected names are in the byte order that names() produces, which puts the accented
    // name, starting with byte C3, after the ASCII ones. The last query repeats one letter and
    // finds each entry: the accented one has no author or tags and matches only through its folder
    // "Accent".
    struct Case {
        std::string text;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"punch drums", {"Deep Punch"}},        // name and tag
        {"punch vocal", {}},                    // only one word present
        {"GLUE", {"Bus", "Deep Punch", "Soft"}}, // tags and description, any case
        {"anna", {"Bright", "Deep Punch"}},     // author
        {"bass", {"Deep Punch", "Soft"}},       // sub-folder relative to its root
        {"mix", {"Bus"}},                       // folder with its sort prefix
        {"  ", {}},
        {"", {}},
        {"ee", {"Deep Punch"}},
        {"\xC3\x89T\xC3\x89", {}},              // accented letters match only themselves
        {"\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9"}},
        {"dana", {"Other", "Top"}},
        {"presets", {}},                        // the root itself is no search text
        {"a a a a", {"Bright", "Bus", "Deep Punch", "Other", "Soft", "Top", "\xC3\xA9t\xC3\xA9"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(cache->search(c.text)), c.found) << c.text;

    // Restricting the search to a root drops "Other", which has the same author but lies in the
    // second root. The trailing slash must make no difference.
    EXPECT_EQ(names(cache->search("dana", {root + "/"})), std::vector<std::string>{"Top"});
    // Several folders widen the search: an entry counts if it lies in one of them.
    EXPECT_EQ(names(cache->search("glue", {root + "/Bass/", root + "/_2 Mix/"})),
              (std::vector<std::string>{"Bus", "Deep Punch", "Soft"}));
    EXPECT_TRUE(cache->search("glue", {other}).empty());
}

TEST_F(PresetIndexTest, SearchWithManyWordsNeedsThemAll)
{
    open();
    std::string every;
    for (int i = 0; i < 70; ++i)
        every += testsupport::numberedName("w", i, "x ");
    // The 70 words form a single tag, so words are matched inside a tag and not against whole
    // tags. "Some" has three of them, enough for the short query but not for the long one.
    add("All.klp", "", {every});
    add("Some.klp", "", {"w1x w2x w3x"});
    std::string query;
    for (int i = 0; i < 70; ++i)
        query += testsupport::numberedName("W", i, "X ");
    EXPECT_EQ(names(cache->search(query)), std::vector<std::string>{"All"});
    EXPECT_EQ(names(cache->search("w1x w2x w3x")), (std::vector<std::string>{"All", "Some"}));
}

TEST_F(PresetIndexTest, RemovedAndUpdatedEntriesLeaveTheIndex)
{
    open();
    PresetEntry* a = add("A.klp", "Old Author");
    cache->removeEntry(a, false);
    EXPECT_TRUE(cache->search("old").empty());
    PresetEntry* b = add("B.klp", "Old Author");
    // Changing the field alone doesn't tell the cache anything; updateEntry has to follow so that
    // the old author stops matching and the new one is found.
    b->author = "New Author";
    cache->updateEntry(b);
    EXPECT_TRUE(cache->search("old").empty());
    // "new" comes from the author and "b" from the name, so the refreshed entry must be indexed
    // under both.
    EXPECT_EQ(names(cache->search("new b")), std::vector<std::string>{"B"});
    pumpAll();
}

TEST_F(PresetIndexTest, FolderListsShowOnlyTheirOwnLevel)
{
    open();
    add("Top B.klp");
    add("Top A.klp");
    add("Bass/One.klp");
    add("Bass/Two.klp");
    add("Bass/Deeper/Three.klp");
    add("_2 Second/X.klp");
    add("_1 First/Y/Z.klp");
    // This folder exists on disk but holds no preset. It must not appear below, as only folders
    // with entries somewhere beneath them are listed; "_1 First" is listed although its sole
    // preset lies one level deeper.
    fs::create_directories(root + "/Empty");

    EXPECT_EQ(names(cache->listFolderPresets(root)), (std::vector<std::string>{"Top A", "Top B"}));
    // Read without names(), which would hide the order. "Top B" was added first, so insertion
    // order would fail here.
    const auto listed = cache->listFolderPresets(root + "/");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->name, "Top A"); // sorted by name
    EXPECT_EQ(names(cache->listFolderPresets(root + "/Bass")), (std::vector<std::string>{"One", "Two"}));

    const auto subs = cache->listSubfolders(root);
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[0].name, "_1 First");
    EXPECT_EQ(subs[0].displayName, "First");
    // The prefix "_1 " gives sort index 1 and is cut from the display name. A folder without a
    // prefix gets 10000, which places "Bass" after "_2 Second" in spite of its letter.
    EXPECT_EQ(subs[0].sortIndex, 1);
    EXPECT_EQ(subs[1].name, "_2 Second");
    EXPECT_EQ(subs[2].name, "Bass");
    EXPECT_EQ(subs[2].sortIndex, 10000);
    const auto deeper = cache->listSubfolders(root + "/Bass/");
    ASSERT_EQ(deeper.size(), 1u);
    EXPECT_EQ(deeper[0].displayName, "Deeper");
    EXPECT_TRUE(cache->listSubfolders(root + "/Bass/Deeper").empty());
}

TEST_F(PresetIndexTest, FavouritesAreWrittenToTheRootFolderFileAndReadBack)
{
    open();
    int events = 0;
    cache->favoritesChanged.addHandler([&](void*) { ++events; });
    PresetEntry* deep = add("Bass/Deep.klp");
    PresetEntry* top = add("Top.klp");
    PresetEntry* old = add("Old.klp", {}, {}, {}, other);
    // Delivers what the three additions queued before favourites change.
    pumpAll();

    cache->addFavorite(deep);
    cache->addFavorite(top);
    cache->addFavorite(top); // already one: nothing happens
    cache->addFavorite(old);
    pumpAll();
    // Four calls give three events, since the repeated one changes nothing. The count is valid
    // only after pumping, because the handler runs from the queue.
    EXPECT_EQ(events, 3);
    EXPECT_TRUE(cache->isFavorite(deep));
    EXPECT_EQ(names(cache->getFavorites()), (std::vector<std::string>{"Deep", "Old", "Top"}));

    const std::string header =
        "# == Kelvarine Preset Favorites File ==\r\n"
        "# This file contains all favorites in this folder and its subfolders.\r\n"
        "# Each file must be a valid relative *nix path (for example \"Bass/Test.klp\").\r\n"
        "# Note: Paths are case sensitive across all operating systems.\r\n"
        "# Lines starting with a '#' will be ignored.\r\n"
        "\r\n";
    // Each root has its own file, with paths relative to that root, so a favourite in a sub-folder
    // is listed in the root's file and not beside the preset.
    EXPECT_EQ(readAll(root + "/Favorites.txt"), header + "Bass/Deep.klp\r\nTop.klp\r\n");
    EXPECT_EQ(readAll(other + "/Favorites.txt"), header + "Old.klp\r\n");

    // A new module load reads them back from the files.
    reload();
    ASSERT_NE(cache->findEntry(root + "/Bass/Deep.klp"), nullptr);
    EXPECT_TRUE(cache->isFavorite(cache->findEntry(root + "/Bass/Deep.klp")));
    EXPECT_EQ(cache->getFavorites().size(), 3u);

    cache->removeFavorite(cache->findEntry(root + "/Bass/Deep.klp"));
    cache->removeFavorite(cache->findEntry(root + "/Top.klp"));
    // Removing the last favourite keeps the file and its header. It is read without pumping, so
    // the write must be done when removeFavorite returns.
    EXPECT_EQ(readAll(root + "/Favorites.txt"), header);
}

TEST_F(PresetIndexTest, HandEditedFavouritesFilesKeepCommentsAndValidLines)
{
    open();
    add("Bass/Deep.klp");
    add("Bass/Case.klp");
    add("Top.klp");
    // Mixes line endings, outer spaces, a backslash path, a path that differs in case and one
    // without a preset, to show what loading accepts and what the next write keeps.
    writeAll(root + "/Favorites.txt",
             "# my list\n"
             "   Bass\\Deep.klp  \r\n"
             "\n"
             "bass/case.klp\n"
             "Gone.klp\n");
    reload();
    EXPECT_TRUE(cache->isFavorite(cache->findEntry(root + "/Bass/Deep.klp")));
    EXPECT_FALSE(cache->isFavorite(cache->findEntry(root + "/Bass/Case.klp"))); // case differs
    cache->addFavorite(cache->findEntry(root + "/Top.klp"));
    // Adding a favourite rewrites the file: the comment, the blank line and the backslash spelling
    // stay, outer spaces go, endings become \r\n, and the two lines that match no entry are
    // dropped. The new path goes to the end.
    EXPECT_EQ(readAll(root + "/Favorites.txt"), "# my list\r\nBass\\Deep.klp\r\n\r\nTop.klp\r\n");

    // Reading returns full paths with forward slashes, even for the line still stored with a
    // backslash. An absent file and a folder in place of a file both give an empty list.
    EXPECT_EQ(PresetCache::readFavoritesFile(root + "/Favorites.txt"),
              (std::vector<std::string>{root + "/Bass/Deep.klp", root + "/Top.klp"}));
    EXPECT_TRUE(PresetCache::readFavoritesFile(root + "/Missing.txt").empty());
    EXPECT_TRUE(PresetCache::readFavoritesFile(root).empty());
}

TEST_F(PresetIndexTest, AFavouriteOutsideEveryRootIsWrittenNowhere)
{
    // Only the first root is opened, so the preset added under the second belongs to no root. It
    // can be a favourite in memory, but there is no file to hold that, so after a reload the entry
    // is back and its mark is gone.
    open({root});
    PresetEntry* stray = add("Stray.klp", {}, {}, {}, other);
    cache->addFavorite(stray);
    EXPECT_TRUE(cache->isFavorite(stray));
    EXPECT_FALSE(fs::exists(other + "/Favorites.txt"));
    EXPECT_FALSE(fs::exists(root + "/Favorites.txt"));
    reload();
    ASSERT_NE(cache->findEntry(other + "/Stray.klp"), nullptr);
    EXPECT_FALSE(cache->isFavorite(cache->findEntry(other + "/Stray.klp")));
}

// Backslashes become slashes, exactly one slash joins the two parts whether or not the folder ends
// in one, and an empty folder leaves the path relative.
TEST_F(PresetIndexTest, RelativePathsResolveAgainstTheFolder)
{
    EXPECT_EQ(resolveRelativePath("Bass/A.klp", "/p"), "/p/Bass/A.klp");
    EXPECT_EQ(resolveRelativePath("Bass\\A.klp", "/p/"), "/p/Bass/A.klp");
    EXPECT_EQ(resolveRelativePath("A.klp", ""), "A.klp");
}

TEST_F(PresetIndexTest, CacheFileRoundTrip)
{
    open();
    // The empty tag in the middle must survive, so the saved tag list has to keep its gaps and not
    // just the usable tags.
    add("Bass/Deep.klp", "Anna", {"Drums", "", "Glue"}, "Thick low end");
    PresetEntry* top = add("Top.klp");
    top = cache->findEntry(root + "/Top.klp");
    cache->addFavorite(top);
    ASSERT_TRUE(fs::exists(cacheFile));

    // Entries are back before indexing, with everything the file holds.
    reload();
    // open() passed the first root first, but the list comes back sorted: "Old Presets" before
    // "Presets".
    EXPECT_EQ(cache->rootFolderList(), (std::vector<std::string>{other, root}));
    ASSERT_EQ(cache->entryCount(), 2u);
    const PresetEntry* deep = cache->findEntry(root + "/Bass/Deep.klp");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->name, "Deep");
    EXPECT_EQ(deep->author, "Anna");
    EXPECT_EQ(deep->description, "Thick low end");
    EXPECT_EQ(deep->tags, (std::vector<std::string>{"Drums", "", "Glue"}));
    EXPECT_EQ(deep->bank, 0);
    EXPECT_EQ(deep->program, 0);
    // The label is built as (bank/program) name; the programs 0 and 1 come from the order of the
    // add() calls.
    EXPECT_EQ(deep->label, "(0/0) Deep");
    EXPECT_EQ(cache->findEntry(root + "/Top.klp")->label, "(0/1) Top");
    EXPECT_EQ(names(cache->search("thick")), std::vector<std::string>{"Deep"});
    EXPECT_TRUE(cache->isFavorite(cache->findEntry(root + "/Top.klp")));
}

// Builds cache files by hand.
struct CacheFileBuilder {
    // Must stay above writer: members are built in declaration order, and writer is given this
    // stream's address.
    std::ostringstream out;
    BinaryDataWriter writer{&out};
    // Writes one record in the order the loader expects. The name "ignored" has no effect, because
    // the loaded name comes from the path: the values 0 and 5 with C.klp give the label "(0/5) C".
    // The record ends with a tag count and one three-letter tag, and the damage test computes an
    // offset from that tail, so both must change together.
    void entry(const std::string& path, const std::string& author = {})
    {
        writer.writeString(path);
        writer.writeInt64(1234);
        writer.writeString("ignored");
        writer.writeInt32(0);
        writer.writeInt32(5);
        writer.writeString(author);
        writer.writeString("");
        writer.writeInt32(1);
        writer.writeString("Tag");
    }
    std::string bytes() const { return out.str(); }
};

TEST_F(PresetIndexTest, AVersion3FileMovesItsFavouritesIntoTheFavouritesFiles)
{
    CacheFileBuilder b;
    // Version 3 has a list of favourite paths after the entries, which the version 4 files built
    // here don't.
    b.writer.writeSignature("klQX", 3);
    b.writer.writeInt32(1);
    b.writer.writeString(root);
    b.writer.writeInt32(3);
    b.entry(root + "/A.klp", "Anna");
    b.entry(root + "/Sub/B.klp");
    b.entry(root + "/C.klp");
    b.writer.writeInt32(2);
    b.writer.writeString(root + "/A.klp");
    b.writer.writeString(root + "/Sub/B.klp");
    writeAll(cacheFile, b.bytes());

    // Constructing the cache is enough for the move: without setFolders or pumping, Favorites.txt
    // is written and the cache file is saved again as version 4.
    cache = std::make_unique<PresetCache>(cacheFile);
    EXPECT_EQ(cache->entryCount(), 3u);
    EXPECT_EQ(cache->findEntry(root + "/C.klp")->label, "(0/5) C");
    EXPECT_TRUE(cache->isFavorite(cache->findEntry(root + "/A.klp")));
    EXPECT_TRUE(cache->isFavorite(cache->findEntry(root + "/Sub/B.klp")));
    EXPECT_FALSE(cache->isFavorite(cache->findEntry(root + "/C.klp")));
    const std::string favorites = readAll(root + "/Favorites.txt");
    // The leading \r\n makes sure that A.klp starts a line of its own and isn't the tail of
    // another one.
    EXPECT_NE(favorites.find("\r\nA.klp\r\nSub/B.klp\r\n"), std::string::npos);

    std::istringstream saved(readAll(cacheFile));
    BinaryDataReader reader(&saved);
    EXPECT_TRUE(reader.checkSignature("klQX"));
    EXPECT_EQ(reader.version, 4);
}

TEST_F(PresetIndexTest, OlderAndShortenedFilesLoadWhatTheyHold)
{
    {
        CacheFileBuilder b; // version 2: no folder list
        b.writer.writeSignature("klQX", 2);
        b.writer.writeInt32(1);
        b.entry(root + "/A.klp");
        b.writer.writeInt32(0);
        writeAll(cacheFile, b.bytes());
        PresetCache loaded(cacheFile);
        EXPECT_EQ(loaded.entryCount(), 1u);
        EXPECT_TRUE(loaded.rootFolderList().empty());
    }
    {
        CacheFileBuilder b; // an empty path ends the list
        b.writer.writeSignature("klQX", 4);
        b.writer.writeInt32(0);
        // The count promises three entries, but reading stops at the empty path, so only A is
        // loaded. This is accepted as a valid end and not treated as damage.
        b.writer.writeInt32(3);
        b.entry(root + "/A.klp");
        b.writer.writeString("");
        b.entry(root + "/B.klp");
        writeAll(cacheFile, b.bytes());
        PresetCache loaded(cacheFile);
        EXPECT_EQ(loaded.entryCount(), 1u);
        EXPECT_NE(loaded.findEntry(root + "/A.klp"), nullptr);
    }
    pumpAll();
}

TEST_F(PresetIndexTest, DamagedCacheFilesAreDroppedAndRebuilt)
{
    CacheFileBuilder good;
    good.writer.writeSignature("klQX", 4);
    good.writer.writeInt32(1);
    good.writer.writeString(root);
    good.writer.writeInt32(2);
    good.entry(root + "/A.klp", "Anna");
    good.entry(root + "/B.klp", "Bert");
    const std::string valid = good.bytes();

    // Returns a copy of the valid file with four bytes replaced, lowest byte first: -5 becomes FB
    // FF FF FF. The cast to unsigned makes the shifts well defined for negative values.
    auto withInt = [&](std::size_t at, std::int32_t value) {
        std::string bytes = valid;
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
        return bytes;
    };
    const std::size_t folderCountAt = 8;
    // Signature and version take 8 bytes, the folder count 4, the root's length 4, then its text.
    // With a root of 20 characters the entry count is at 36 and the first path length at 40.
    const std::size_t entryCountAt = 12 + 4 + root.size();
    const std::size_t firstPathLengthAt = entryCountAt + 4;
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The tag count is found from the end: 4 bytes for itself, 4 for the tag's length and 3 for
    // "Tag", so 11 bytes before the end.
    const Case cases[] = {
        {"wrong signature", "klQY" + valid.substr(4)},
        {"empty", ""},
        {"only a signature", valid.substr(0, 6)},
        {"absurd folder count", withInt(folderCountAt, 0x7fffffff)},
        {"negative folder count", withInt(folderCountAt, -5)},
        {"absurd entry count", withInt(entryCountAt, 0x7fffffff)},
        {"absurd string length", withInt(firstPathLengthAt, 0x7ffffff0)},
        {"negative string length", withInt(firstPathLengthAt, -2)},
        {"truncated in a string", valid.substr(0, firstPathLengthAt + 6)},
        {"truncated in the last record", valid.substr(0, valid.size() - 2)},
        {"absurd tag count", withInt(valid.size() - 4 - 4 - 3, 0x40000000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(cacheFile, c.bytes);
        {
            PresetCache loaded(cacheFile);
            // Loading is all or nothing: with the last record cut short, A is still complete in
            // the file, yet neither it nor the folder list is kept.
            EXPECT_EQ(loaded.entryCount(), 0u);
            EXPECT_TRUE(loaded.rootFolderList().empty());
        }
        pumpAll();
    }
    // The undamaged bytes load both entries, which shows that the zero counts above come from the
    // damage and not from the builder.
    writeAll(cacheFile, valid);
    {
        PresetCache loaded(cacheFile);
        EXPECT_EQ(loaded.entryCount(), 2u);
        EXPECT_EQ(names(loaded.search("bert")), std::vector<std::string>{"B"});
    }
    pumpAll();

    // A damaged file is replaced by the next indexing run.
    writeAll(cacheFile, "klQX\xff\xff\xff\x7f garbage");
    writeAll(root + "/A.klp", "x");
    cache = std::make_unique<PresetCache>(cacheFile);
    PresetEntry scanned(root + "/A.klp");
    scanned.setProgramNumber(0, 0);
    cache->setFolders({&scanned}, {root});
    ASSERT_TRUE(pumpUntil([&] { return !cache->isIndexing(); }));
    // Destroys the cache before the file is opened again, so that everything it has to write is on
    // disk.
    cache.reset();
    pumpAll();
    PresetCache reloaded(cacheFile);
    EXPECT_EQ(reloaded.entryCount(), 1u);
    pumpAll();
}


// --- Changes made while indexing runs -----------------------------------------------------

// A cache whose indexing run can be told to stop, as destruction does.
class StoppableCache : public PresetCache {
public:
    using PresetCache::PresetCache;
    // Stops the worker while this class is still whole; in the base destructor the derived part
    // would already be gone.
    ~StoppableCache() override { stopIndexingThread(); }
    using PresetCache::save;
    // Only sets the state and doesn't wait, so it can be called while the caller holds the lock
    // that the worker needs.
    void stopIndexing() { state.store(Stopping); }
};

TEST_F(PresetIndexTest, AFavouriteAddedDuringARunThatFindsNothingNewIsSaved)
{
    open();
    PresetEntry* top = add("Top.klp");
    pumpAll();
    const PresetEntry scanned = *top; // the run finds the file as the cache knows it
    {
        // The worker waits for the lock until the favourite is in.
        std::lock_guard<PresetCache> hold(*cache);
        // scanned is a const object, so the cast is valid only as long as nothing writes through
        // the pointer.
        cache->setFolders({const_cast<PresetEntry*>(&scanned)}, {root, other});
        ASSERT_TRUE(cache->isIndexing());
        cache->addFavorite(top);
    }
    // Waits outside the block on purpose: with the lock still held the worker couldn't finish, and
    // the wait would run into its timeout.
    ASSERT_TRUE(pumpUntil([&] { return !cache->isIndexing(); }));
    reload();
    PresetEntry* again = cache->findEntry(root + "/Top.klp");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(cache->isFavorite(again));
}

TEST_F(PresetIndexTest, ACacheDestroyedWithUnsavedChangesSavesThem)
{
    // Built by hand because open() creates a plain PresetCache, which would make the later cast to
    // StoppableCache invalid.
    cache = std::make_unique<StoppableCache>(cacheFile);
    cache->setFolders({}, {root, other});
    ASSERT_TRUE(pumpUntil([&] { return !cache->isIndexing(); }));
    PresetEntry* top = add("Top.klp");
    pumpAll();
    const PresetEntry scanned = *top;
    {
        std::lock_guard<PresetCache> hold(*cache);
        cache->setFolders({const_cast<PresetEntry*>(&scanned)}, {root, other});
        cache->addFavorite(top);
        // The run ends before its own save, as when the module unloads.
        static_cast<StoppableCache&>(*cache).stopIndexing();
    }
    // Destroys the stopped cache, whose run never saved, so the favourite can reach the disk no
    // later than in this destruction.
    reload();
    PresetEntry* again = cache->findEntry(root + "/Top.klp");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(cache->isFavorite(again));
}

// --- Failed writes ------------------------------------------------------------------------

TEST_F(PresetIndexTest, FailedWritesKeepTheOldFilesAndReportIt)
{
    cache = std::make_unique<StoppableCache>(cacheFile);
    cache->setFolders({}, {root, other});
    ASSERT_TRUE(pumpUntil([&] { return !cache->isIndexing(); }));
    PresetEntry* top = add("Top.klp");
    PresetEntry* second = add("Second.klp");
    cache->addFavorite(top);
    pumpAll();
    const std::string oldCache = readAll(cacheFile);
    const std::string oldFavorites = readAll(root + "/Favorites.txt");
    ASSERT_FALSE(oldCache.empty());
    ASSERT_NE(oldFavorites.find("Top.klp"), std::string::npos);

    const std::string presetPath = root + "/Text.klp";
    const std::string preset = "[Preset]\nSignature=QX3p\nVersion=2\nAuthor=\"Old\"\n\n[Parameters]\nThreshold=-20\n";
    writeAll(presetPath, preset);
    PresetEntry metadata(presetPath);
    metadata.author = "New author, long enough to need more room";

    // Both start as true, so the checks pass only if the calls really report failure. They are
    // checked after the block, once the limit is lifted.
    bool cacheSaved = true;
    bool metadataWritten = true;
    {
        testsupport::FileSizeLimit limit;
        cache->addFavorite(second); // its save fails
        cacheSaved = static_cast<StoppableCache&>(*cache).save();
        metadataWritten = writePresetMetadata(metadata);
    }
    EXPECT_FALSE(cacheSaved);
    EXPECT_FALSE(metadataWritten);
    // A failed write must leave the earlier contents byte for byte, not a shortened or partly new
    // file.
    EXPECT_EQ(readAll(cacheFile), oldCache);
    EXPECT_EQ(readAll(root + "/Favorites.txt"), oldFavorites);
    EXPECT_EQ(readAll(presetPath), preset);
    for (const auto& file : fs::recursive_directory_iterator(temp.path()))
        EXPECT_NE(file.path().extension(), ".tmp") << "no temporary is left behind: " << file.path();

    // The change is still unsaved: it is written when the cache goes.
    reload();
    // The second favourite exists only in memory after the failed save; finding two shows that the
    // failure didn't discard it.
    EXPECT_EQ(cache->getFavorites().size(), 2u);
}

// --- Size caps ------------------------------------------------------------------------------

// A file of 1 GiB that takes no room: its first bytes, then a hole.
void writeSparse(const std::string& path, const std::string& head)
{
    writeAll(path, head);
    // Extends the file to 1,073,741,824 bytes; the added part reads as zeros. The head has to be
    // written first, as writeAll replaces the whole file.
    fs::resize_file(path, std::uintmax_t(1) << 30);
}

TEST_F(PresetIndexTest, HugeFilesAreRefusedUnread)
{
    const std::string presetPath = root + "/Huge.klp";
    writeSparse(presetPath, "[Preset]\nAuthor=\"Somebody\"\n");
    {
        testsupport::AllocationCounter allocations;
        PresetEntry entry(presetPath);
        EXPECT_FALSE(readPresetMetadata(presetPath, entry));
        EXPECT_EQ(entry.author, "");
        entry.author = "Other";
        EXPECT_FALSE(writePresetMetadata(entry));
        // No single allocation may reach 1 MiB, so the 1 GiB file can't have been loaded into one
        // buffer before being refused.
        EXPECT_LT(allocations.largest(), std::size_t(1) << 20);
    }
    // The refused write must not have cut or replaced the file either.
    EXPECT_EQ(fs::file_size(presetPath), std::uintmax_t(1) << 30);

    // A cache file that would name one entry if it were read.
    std::ostringstream head(std::ios::binary);
    {
        BinaryDataWriter writer(&head);
        // A complete version 4 file with no folders and one entry without tags. Its contents are
        // valid, so the count of 0 below is due to the size alone.
        writer.writeSignature("klQX", 4);
        writer.writeInt32(0);
        writer.writeInt32(1);
        writer.writeString(root + "/Huge.klp");
        writer.writeInt64(1);
        writer.writeString("Huge");
        writer.writeInt32(0);
        writer.writeInt32(0);
        writer.writeString("");
        writer.writeString("");
        writer.writeInt32(0);
    }
    writeSparse(cacheFile, head.str());
    {
        testsupport::AllocationCounter allocations;
        reload();
        EXPECT_EQ(cache->entryCount(), 0u);
        EXPECT_LT(allocations.largest(), std::size_t(1) << 20);
    }
}

} // namespace
