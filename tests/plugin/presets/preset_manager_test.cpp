/*
 * Builds small folder trees in temporary folders and checks how presets are scanned, ordered,
 * numbered and looked up. PresetFolder scans a directory within a time budget, and PresetManager
 * joins a main root with extra roots into one flat list. That list's order carries the later
 * tests: program numbers, name lookup and next/previous steps all follow it. Files must exist
 * before the scan that should find them, so the tests create them first and construct or rescan
 * afterwards.
 */
#include "plugin/presets/preset_manager.h"

#include "platform/clock.h"
#include "plugin/presets/preset_cache.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders, then writes one byte. The temporary stream closes at the end
// of its statement, so the file is complete before a scan starts.
void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

std::vector<std::string> names(const std::vector<PresetEntry*>& presets)
{
    std::vector<std::string> out;
    for (const PresetEntry* p : presets)
        out.push_back(p->name);
    return out;
}

// Folder paths carry a trailing slash, so an expected path needs one too: sub "_1 First" gives
// "<temp>/_1 First/", and no sub gives "<temp>/" without a doubled slash.
std::string folderPath(const testsupport::TempFolder& temp, const std::string& sub = "")
{
    return temp.path().string() + "/" + (sub.empty() ? "" : sub + "/");
}

} // namespace

TEST(PresetEntry, PathNameLabelAndTags)
{
    PresetEntry entry("/presets/Bass/Deep Sub.klp");
    EXPECT_EQ(entry.name, "Deep Sub");
    EXPECT_EQ(entry.bank, -1);
    EXPECT_EQ(entry.program, -1);
    EXPECT_EQ(entry.fileTime, 0);
    EXPECT_EQ(entry.label, "");
    // Setting the numbers also rebuilds the label, as "(bank/program) name"; until then it stays
    // empty.
    entry.setProgramNumber(1, 2);
    EXPECT_EQ(entry.label, "(1/2) Deep Sub");

    // A backslash separates folders as well, whatever platform the test runs on.
    EXPECT_EQ(PresetEntry("C:\\Presets\\Drums.klp").name, "Drums");
    // An empty last tag is joined like the others, which leaves a trailing comma. A list without
    // tags gives an empty string instead.
    entry.tags = {"Bass", "Dark", ""};
    EXPECT_EQ(entry.joinTags(), "Bass,Dark,");
    entry.tags.clear();
    EXPECT_EQ(entry.joinTags(), "");
}

TEST(PresetEntry, PathHashIsFnv1a64)
{
    // The empty input alone would not tell FNV-1a from FNV-1, since both return their starting
    // value for it. The two longer inputs pin the order of xor and multiply.
    EXPECT_EQ(fnv1aHash64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1aHash64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1aHash64("foobar"), 0x85944171f73967e8ull);
    EXPECT_NE(fnv1aHash64("/p/A.klp"), fnv1aHash64("/p/a.klp")); // case counts
    EXPECT_EQ(PresetEntry("/p/A.klp").pathHash(), fnv1aHash64("/p/A.klp"));
}

TEST(PresetFolder, SortPrefixesAndPresetNames)
{
    testsupport::TempFolder temp;
    for (const char* sub : {"_2 Second", "_1 First", "Plain", "_Zero"})
        fs::create_directories(temp.path() / sub);
    for (const char* file : {"b.klp", "a.klp", "C.KLP", "notes.txt"})
        touch(temp.path() / file);

    PresetFolder root(temp.path().string(), ".klp", presetScanBudgetMs);
    EXPECT_EQ(root.path(), folderPath(temp));
    ASSERT_EQ(root.subfolders().size(), 4u);
    // An underscore prefix sets the position and is cut from the name: "_1 First" becomes "First"
    // with index 1. An underscore without digits counts as 0, and a folder without a prefix gets
    // 10000, which puts "Plain" behind the numbered ones.
    const struct { const char* name; int index; } expected[] = {
        {"Zero", 0}, {"First", 1}, {"Second", 2}, {"Plain", 10000}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(root.subfolders()[i]->name(), expected[i].name);
        EXPECT_EQ(root.subfolders()[i]->sortIndex(), expected[i].index);
    }
    // Only the name loses its prefix; the path must keep the real folder name or files in it could
    // not be opened.
    EXPECT_EQ(root.subfolders()[1]->path(), folderPath(temp, "_1 First"));

    ASSERT_EQ(root.presets().size(), 3u); // the extension matches without case
    EXPECT_EQ(root.presets()[0]->name, "C"); // byte-wise order
    EXPECT_EQ(root.presets()[1]->name, "a");
    EXPECT_EQ(root.presets()[2]->path, folderPath(temp) + "b.klp");
    EXPECT_GT(root.presets()[2]->fileTime, 0);
}

TEST(PresetFolder, MissingFolderAndNoBudgetGiveEmptyNodes)
{
    testsupport::TempFolder temp;
    touch(temp.path() / "sub" / "x.klp");
    touch(temp.path() / "y.klp");

    // A folder that does not exist still gives a usable node, named after the last part of its
    // path.
    PresetFolder missing(temp.file("nothing"), ".klp", presetScanBudgetMs);
    EXPECT_EQ(missing.name(), "nothing");
    EXPECT_TRUE(missing.subfolders().empty());
    EXPECT_TRUE(missing.presets().empty());

    // The same temporary folder does hold a file and a sub-folder, so the empty lists come from
    // the zero budget. The path is set regardless.
    PresetFolder spent(temp.path().string(), ".klp", 0);
    EXPECT_FALSE(spent.path().empty());
    EXPECT_TRUE(spent.subfolders().empty());
    EXPECT_TRUE(spent.presets().empty());

    // An empty path stays empty and does not turn into a lone slash.
    PresetFolder unscanned("", ".klp", presetScanBudgetMs);
    EXPECT_EQ(unscanned.path(), "");
}

namespace {
std::uint32_t steppingClockNow = 0;
// Returns the current value and then advances it, so readings run 0, 1000, 2000 and so on. Time
// depends only on how often the scan asks, which makes the budget test repeatable; an added or
// removed clock reading in the scan shifts its results.
std::uint32_t steppingClock()
{
    const std::uint32_t now = steppingClockNow;
    steppingClockNow += 1000;
    return now;
}
} // namespace

TEST(PresetFolder, SubFoldersGetWhatIsLeftOfTheBudget)
{
    testsupport::TempFolder temp;
    touch(temp.path() / "A" / "A1" / "deep.klp");
    touch(temp.path() / "A" / "a.klp");
    touch(temp.path() / "B" / "b.klp");
    touch(temp.path() / "root.klp");

    // Every clock reading is one second after the last one.
    steppingClockNow = 0;
    // The replacement clock is in place only while the root is constructed, because the whole tree
    // is scanned there. It is removed before the first ASSERT, which could leave the test early
    // and keep it installed for later tests.
    platform::setMillisecondClock(&steppingClock);
    PresetFolder root(temp.path().string(), ".klp", presetScanBudgetMs);
    platform::setMillisecondClock(nullptr);

    ASSERT_EQ(root.subfolders().size(), 2u);
    const PresetFolder& a = *root.subfolders()[0];
    const PresetFolder& b = *root.subfolders()[1];
    ASSERT_EQ(a.subfolders().size(), 1u);
    EXPECT_EQ(a.subfolders()[0]->presets().size(), 1u); // reached with 500 ms left
    EXPECT_EQ(a.presets().size(), 1u);
    EXPECT_EQ(b.name(), "B"); // reached after 5 s: stands in the tree, empty
    EXPECT_TRUE(b.presets().empty());
    EXPECT_EQ(root.presets().size(), 1u); // a started scan always lists its files
}

// Shared tree for the lookup and ordering tests. Its flat list is a1, a, b, r from the main root
// at positions 0 to 3, then a, e0, e1 from the extra root at 4 to 6.
class PresetManagerTest : public ::testing::Test {
protected:
    // main: A/A1/a1.klp, A/a.klp, B/b.klp, r.klp; extra: e0.klp, e1.klp
    void SetUp() override
    {
        touch(main.path() / "A" / "A1" / "a1.klp");
        touch(main.path() / "A" / "a.klp");
        touch(main.path() / "B" / "b.klp");
        touch(main.path() / "r.klp");
        touch(extra.path() / "e0.klp");
        touch(extra.path() / "e1.klp");
        touch(extra.path() / "sub" / "a.klp"); // same name as a main preset
        // The manager is a member and so was constructed before these files existed. It starts
        // with an empty main path and receives the real folder only here.
        manager.assignProgramNumbers(main.path().string());
        auto root = std::make_unique<PresetFolder>(extra.path().string(), ".klp", presetScanBudgetMs);
        // Replaces the name taken from the temporary folder, so that the rescan test can tell a
        // kept name from a freshly derived one.
        root->setName("V2 Preset Folder");
        manager.addExtraRoot(std::move(root));
    }

    std::string mainFile(const std::string& name) const { return main.path().string() + "/" + name; }
    std::string extraFile(const std::string& name) const { return extra.path().string() + "/" + name; }

    // Both folders are declared before the manager and therefore destroyed after it.
    testsupport::TempFolder main;
    testsupport::TempFolder extra;
    PresetManager manager{"", ".klp", presetScanBudgetMs, nullptr};
};

TEST_F(PresetManagerTest, PresetOrderPutsFoldersBeforeTheirOwnPresets)
{
    const auto presets = manager.collectPresets();
    EXPECT_EQ(names(presets), (std::vector<std::string>{"a1", "a", "b", "r", "a", "e0", "e1"}));
    EXPECT_EQ(manager.mainCount(), 4);
}

TEST_F(PresetManagerTest, FindByNameInMainRootOrEverywhere)
{
    // Two presets are called "a". The main one is at position 1 and the extra one at 4, so
    // searching all roots also returns the main one. Names are compared with case, hence no result
    // for "E1".
    EXPECT_EQ(manager.findPresetByName("a", PresetManager::MainRootOnly)->path, mainFile("A/a.klp"));
    EXPECT_EQ(manager.findPresetByName("a", PresetManager::AllRoots)->path, mainFile("A/a.klp"));
    EXPECT_EQ(manager.findPresetByName("e1", PresetManager::MainRootOnly), nullptr);
    EXPECT_EQ(manager.findPresetByName("e1", PresetManager::AllRoots)->path, extraFile("e1.klp"));
    EXPECT_EQ(manager.findPresetByName("E1", PresetManager::AllRoots), nullptr);
}

TEST_F(PresetManagerTest, RelativePresetsWrapWithinTheMainRoot)
{
    // Stepping past either end of the main root wraps inside it: from r at 3, Next goes to 0 and
    // not to the extra preset at 4. Starting in the extra root, steps follow the flat list: e0 at
    // 5 leads to e1 at 6, the end leads back to 0, and Previous from 4 reaches r at 3.
    const struct { std::string from; int direction; std::string to; } cases[] = {
        {mainFile("A/A1/a1.klp"), PresetManager::Next, mainFile("A/a.klp")},
        {mainFile("r.klp"), PresetManager::Next, mainFile("A/A1/a1.klp")},      // last of main -> first
        {mainFile("A/A1/a1.klp"), PresetManager::Previous, mainFile("r.klp")}, // first -> last of main
        {mainFile("B/b.klp"), PresetManager::Same, mainFile("B/b.klp")},
        {extraFile("e1.klp"), PresetManager::Next, mainFile("A/A1/a1.klp")},
        {extraFile("sub/a.klp"), PresetManager::Previous, mainFile("r.klp")},
        {extraFile("e0.klp"), PresetManager::Next, extraFile("e1.klp")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " " + std::to_string(c.direction));
        PresetEntry* found = manager.findRelativePreset(c.from, c.direction);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->path, c.to);
    }
    // An unknown starting path gives null, not the first preset. A path that differs only in case
    // is unknown too.
    EXPECT_EQ(manager.findRelativePreset(mainFile("missing.klp"), PresetManager::Next), nullptr);
    EXPECT_EQ(manager.findRelativePreset(mainFile("R.klp"), PresetManager::Next), nullptr);
}

TEST_F(PresetManagerTest, RescanKeepsExtraRootNamesAndNumbersEverything)
{
    // Added after the first scan, so it can only appear through the rescan. Numbering runs on
    // across the roots: main takes 0 to 3 and extra 4 to 7, with e2 last.
    touch(extra.path() / "e2.klp");
    manager.rescan();
    ASSERT_EQ(manager.extraRoots().size(), 1u);
    EXPECT_EQ(manager.extraRoots()[0]->name(), "V2 Preset Folder");
    const auto presets = manager.collectPresets();
    ASSERT_EQ(presets.size(), 8u);
    for (std::size_t k = 0; k < presets.size(); ++k) {
        EXPECT_EQ(presets[k]->bank, 0);
        EXPECT_EQ(presets[k]->program, static_cast<int>(k));
    }
    EXPECT_EQ(presets.back()->label, "(0/7) e2");
}

TEST(PresetManager, ProgramNumbersCountBanksOf128)
{
    testsupport::TempFolder temp;
    for (int i = 0; i < 131; ++i) {
        char name[32];
        // Zero padding makes the byte-wise file order equal the numeric order; without it "p10"
        // would sort before "p2" and the positions below would not match.
        std::snprintf(name, sizeof name, "p%03d.klp", i);
        touch(temp.path() / name);
    }
    PresetManager manager("", ".klp", presetScanBudgetMs, nullptr);
    EXPECT_TRUE(manager.collectPresets().empty());
    manager.assignProgramNumbers(temp.path().string());
    const auto presets = manager.collectPresets();
    ASSERT_EQ(presets.size(), 131u);
    // Position 127 is the last program of bank 0. Position 128 starts bank 1 at program 0, and 130
    // gives 130 - 128 = 2.
    EXPECT_EQ(presets[127]->label, "(0/127) p127");
    EXPECT_EQ(presets[128]->bank, 1);
    EXPECT_EQ(presets[128]->program, 0);
    EXPECT_EQ(presets[130]->bank, 1);
    EXPECT_EQ(presets[130]->program, 2);
    EXPECT_EQ(presets[130]->label, "(1/2) p130");
}

TEST(PresetManager, SameDirectionAsksTheCache)
{
    PresetCache cache("");
    PresetManager manager("", ".klp", presetScanBudgetMs, &cache);
    // The main path is empty, so this entry exists in no folder tree and can only come from the
    // cache. The pointer comparison below shows that the cache's own entry is returned, not a
    // copy.
    cache.addEntry(std::make_unique<PresetEntry>("/x/Cached.klp"));
    PresetEntry* found = manager.findRelativePreset("/x/Cached.klp", PresetManager::Same);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, cache.findEntry("/x/Cached.klp"));
    EXPECT_EQ(manager.findRelativePreset("/x/Other.klp", PresetManager::Same), nullptr);
}
