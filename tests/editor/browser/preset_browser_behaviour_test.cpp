// The preset browser on the maker's editor frame with a real plug-in, its
// global preset cache and a preset folder in the test home.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "editor/browser/preset_browser.h"
#include "editor/browser/preset_details.h"
#include "editor/browser/preset_list.h"
#include "editor/browser/search_box.h"
#include "editor/generic_plugin_interface.h"
#include "editor/interface_fixture.h"
#include "preset_browser_fixture.h"
#include "editor/kelvarine_plugin_interface.h"
#include "gui/controls/button.h"
#include "gui/controls/label.h"
#include "gui/core/menu.h"
#include "gui/core/popup_menu.h"
#include "gui/core/text.h"
#include "gui/core/timer.h"
#include "plugin/presets/preset_cache.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/presets/preset_metadata.h"
#include "plugin/presets/preset_state.h"
#include "plugin/state/plugin_settings.h"

namespace gui::test {
namespace {

namespace fs = std::filesystem;

// Makes the file refuse being replaced, also for a user whom permissions do
// not stop; false when the file system cannot.
bool setImmutable(const std::string& path, bool on)
{
    // Read access is enough here because the flags are changed through ioctl and not by writing to
    // the file. That also lets the flag be cleared again on a file without write permission.
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current flags are read first so that setting or clearing the immutable bit leaves the
    // file's other flags as they were.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Together with the process id this gives each test of a run its own folder, for example
// qx-browser-4711-1 and then qx-browser-4711-2.
int counter = 0;

// The cache's indexing state, set by hand.
struct IndexStateProbe : PresetCache
{
    // Naming state through the derived class gives access even to a protected member, yet the
    // resulting pointer belongs to the base class that declares it. It can therefore be applied to
    // an ordinary PresetCache without a cast.
    static auto member() { return &IndexStateProbe::state; }
};

// Points the plug-in's preset manager at a private folder for the length of one test and puts the
// old folder back afterwards, since the cache is shared with other tests. Presets go in through
// add, and open then shows the browser over them.
struct BrowserBehaviourTest : EditorBrowserFixture
{
    // The base fixture is built first, so browser and ui already exist when these initialisers use
    // them.
    PresetCache* cache = browser->presetCache();
    std::string root;
    std::string oldRoot;
    InputDriver input{*ui};

    BrowserBehaviourTest()
    {
        // Indexing that is still running must end before the manager is sent to another folder.
        waitForCache();
        root = fs::temp_directory_path() / ("qx-browser-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        fs::remove_all(root);
        fs::create_directories(root);
        PresetManager* manager = host.plugin().presetManager(-1);
        // Has to be read before the scan below, which changes the manager's path; the destructor
        // scans this folder again.
        oldRoot = manager->path();
        manager->scan(root, 1000);
        // Taken from the manager and not from root, so the browser uses the manager's own spelling
        // of the folder.
        browser->rootFolder = manager->path();
    }
    ~BrowserBehaviourTest() override
    {
        // A test may have deleted the folder, as EmptyMessages does, and the directory iterator
        // below throws on a missing one.
        fs::create_directories(root);
        // A test may have taken write permission away from the folder and its files; without it
        // remove_all could not delete them.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        for (auto& f : fs::recursive_directory_iterator(root))
            fs::permissions(f.path(), fs::perms::owner_all, fs::perm_options::add);
        browser->hide();
        fs::remove_all(root);
        // Comes last, when the browser is hidden and the test folder is gone, so the next test
        // finds the manager where this one found it.
        host.plugin().presetManager(-1)->scan(oldRoot, 1000);
    }

    void waitForCache() { gui::test::waitForCache(cache); }

    // Puts a preset on disk and in the cache and returns the cache's entry. By default the file is
    // a two-line text, enough for listing and metadata. With loadable set, the plug-in writes a
    // real preset, and that save also makes it the current one. The author argument then reaches
    // the cache entry but not the file.
    PresetEntry* add(const std::string& relative, const std::string& author = "A", bool loadable = false)
    {
        const std::string path = root + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        if (loadable) {
            EXPECT_TRUE(host.plugin().savePreset(PresetEntry(path)));
            waitForCache();
        }
        else
            std::ofstream(path) << "[Preset]\nAuthor=" << author << "\n";
        auto entry = std::make_unique<PresetEntry>(path);
        entry->author = author;
        cache->addEntry(std::move(entry));
        // The unique_ptr was moved from, so the entry is found again by its path.
        return cache->findEntry(path);
    }


    // Changes just the recorded path. Nothing is loaded, so the small text presets can be made
    // current too.
    void makeCurrent(PresetEntry* e) { host.plugin().presetState()->path = e->path; }

    // Bars are laid out before the browser is shown and laid out beside them. The 400 ms let the
    // opening animation finish, so tests start from a settled state.
    void open()
    {
        editor->layoutBars();
        browser->show();
        browser->layout();
        browser->layoutFrame();
        ui->advance(400);
    }

    // Gives window coordinates, which the input driver needs. The row must exist, so callers check
    // the result of rowOf first.
    BasicPoint<float> rowCentre(int column, int row)
    {
        PresetList::PresetListItem* item = browser->columns[std::size_t(column)]->item(row);
        return item->toWindow({item->width() / 2, item->height() / 2});
    }
    // Compares the text shown on the row, which carries no extension: Kick.klp is found as "Kick".
    // Gives -1 when no row matches.
    int rowOf(int column, const std::string& name)
    {
        PresetList* c = browser->columns[std::size_t(column)];
        for (int i = 0; i < c->itemCount(); ++i)
            if (c->item(i)->nameLabel().lineText(0).text.get() == name)
                return i;
        return -1;
    }
    bool shown() const { return browser->visibility.get(); }
    // Counts the presetNameChanged calls with index 1 among those host.take() hands over. Tests
    // call host.take() just before the action they measure, so that calls made during set-up are
    // not counted.
    int nameCalls()
    {
        int n = 0;
        for (const auto& c : host.take())
            n += c.operation == "presetNameChanged" && c.index == 1;
        return n;
    }
};

TEST_F(BrowserBehaviourTest, RevealPathSelectsFolderThenPreset)
{
    add("Drums/Kick.klp");
    add("Bass/Sub.klp");
    // The same path must be found whether or not the root is written with a slash at its end. The
    // rebuild at the start of each pass clears away what the previous pass selected.
    for (const std::string& r : {root, root + "/"}) {
        browser->rebuild();
        browser->rootFolder = r;
        browser->revealPath(root + "/Drums/Kick.klp");
        ASSERT_GE(browser->columns.size(), 2u);
        PresetList* c0 = browser->columns[0];
        PresetList* c1 = browser->columns[1];
        ASSERT_GE(c0->selectedIndex, 0);
        EXPECT_EQ(c0->item(c0->selectedIndex)->fullPath(), root + "/Drums");
        ASSERT_GE(c1->selectedIndex, 0);
        EXPECT_EQ(c1->item(c1->selectedIndex)->entry, cache->findEntry(root + "/Drums/Kick.klp"));
        EXPECT_EQ(browser->currentColumn, 1);
        EXPECT_EQ(browser->visibleColumns, 2);
    }
    // There is no column 5 here, so any change made by revealPath would show in the check that
    // follows.
    browser->currentColumn = 5;
    browser->revealPath("/elsewhere/Drums/Kick.klp");
    EXPECT_EQ(browser->currentColumn, 5) << "outside the root nothing moves";
}

TEST_F(BrowserBehaviourTest, OneColumnWithoutPresetIs200Wide)
{
    add("Kick.klp");
    open();
    ASSERT_FALSE(browser->columns.empty());
    EXPECT_TRUE(shown());
    EXPECT_EQ(browser->visibleColumns, 1);
    EXPECT_FLOAT_EQ(browser->columns[0]->width(), 200.0f);
    EXPECT_TRUE(browser->backgroundPlane->visible.get());
}

TEST_F(BrowserBehaviourTest, ReleaseOfOpeningPressLoadsNothingSingleClickLoadsAndStays)
{
    PresetEntry* kick = add("Kick.klp", "A", true);
    // Saved after Kick and therefore the current preset, which lets the checks below tell a load
    // of Kick from no load at all.
    PresetEntry* snare = add("Snare.klp", "A", true);
    open();
    const int row = rowOf(0, "Kick");
    ASSERT_GE(row, 0) << browser->columns[0]->itemCount() << kick->path;
    // The release that ends the opening press: nothing loads.
    browser->columns[0]->selectLine(row);
    // Sends the column's activation without a press inside the list, as happens when the mouse
    // button went down on the control that opened the browser.
    browser->columns[0]->activated.notify(browser->columns[0]);
    EXPECT_EQ(browser->selectedEntry.get(), snare) << "the saved one stays current";
    EXPECT_EQ(host.plugin().presetState()->path.get(), snare->path);
    EXPECT_EQ(browser->inputMode, 0);

    input.click(rowCentre(0, row));
    ui->advance(50);
    EXPECT_EQ(host.plugin().presetState()->path.get(), kick->path);
    EXPECT_EQ(browser->loadState, 2);
    ui->advance(1000);
    EXPECT_TRUE(shown());
    // Leaving the browser after a single-click load closes it 150 ms later.
    browser->mouseExit();
    // 149 ms is just short of the 150 ms delay and the next 2 ms bring it to 151, so the two
    // checks enclose the moment of closing.
    ui->advance(149);
    EXPECT_TRUE(shown());
    ui->advance(2);
    EXPECT_FALSE(shown());
}

TEST_F(BrowserBehaviourTest, DragFromTheButtonLoadsAndCloses)
{
    PresetEntry* kick = add("Kick.klp", "A", true);
    open();
    const int row = rowOf(0, "Kick");
    ASSERT_GE(row, 0);
    PresetList* c = browser->columns[0];
    const BasicPoint<float> p = rowCentre(0, row);
    // The anchor stands for the place of the opening press. Moving it 3 px and then 8 px above the
    // row's centre tries both sides of the drag threshold without moving the pointer.
    browser->anchorPoint = BasicPoint<float>{p.x, p.y - 3};
    // The column keeps the pointer position in its own coordinates, so the window point is
    // converted first.
    c->lastPosition = c->fromWindow(p);
    browser->trackDrag(c);
    EXPECT_EQ(browser->inputMode, 0) << "3 px is no drag";
    browser->anchorPoint = BasicPoint<float>{p.x, p.y - 8};
    browser->trackDrag(c);
    EXPECT_EQ(browser->inputMode, 2);
    // Selects the row and its column by hand, as the drag would have done, before the activation
    // that stands for the release.
    c->selectLine(row);
    browser->selectColumn(0);
    c->activated.notify(c);
    EXPECT_EQ(host.plugin().presetState()->path.get(), kick->path);
    ui->advance(149);
    EXPECT_TRUE(shown());
    ui->advance(2);
    EXPECT_FALSE(shown());
}

TEST_F(BrowserBehaviourTest, IdleWithoutLoadOnlyLaysOut)
{
    add("Kick.klp");
    open();
    // No preset was loaded, so leaving must not start the 150 ms close; the browser is still there
    // 10.8 seconds later.
    browser->mouseExit();
    ui->advance(10800);
    EXPECT_TRUE(shown());
    EXPECT_EQ(browser->loadState, 0);
}

TEST_F(BrowserBehaviourTest, EscapeAndPressOutsideHide)
{
    add("Kick.klp");
    open();
    browser->columns[0]->escapePressed.notify(browser->columns[0]);
    EXPECT_FALSE(shown());
    // Lets the hiding finish before the browser is opened a second time.
    ui->advance(400);
    open();
    ASSERT_TRUE(shown());
    // A point 10 px in from the right and bottom edges of the 800 by 450 window, clear of the
    // browser.
    input.press({790, 440});
    input.release({790, 440});
    EXPECT_FALSE(shown());
}

TEST_F(BrowserBehaviourTest, TypeToSearchOnlyForLettersWhenOn)
{
    add("Kick.klp");
    open();
    PresetList* c = browser->columns[0];
    GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    ASSERT_NE(shared, nullptr);
    struct Row
    {
        bool setting;
        char ch;
        bool searches;
    };
    // With the setting on, a letter starts a search while a digit or a dot does not; with it off,
    // even a letter is left alone.
    for (const Row& r : {Row{true, 'k', true}, Row{true, '7', false}, Row{true, '.', false}, Row{false, 'k', false}}) {
        shared->presetBrowserTypeToSearch = r.setting;
        // Each row starts with an empty box, so text left by the row before cannot pass for a
        // result of this one.
        browser->searchBox->clear();
        browser->loadState = 0;
        c->lastCharacter = std::uint8_t(r.ch);
        c->characterTyped.notify(c);
        EXPECT_EQ(c->keyHandled.get(), r.searches) << r.ch;
        // Where no search is expected the box stays empty and differs from the typed character, so
        // the comparison gives false, as r.searches does.
        EXPECT_EQ(browser->searchBox->text() == std::string(1, r.ch), r.searches) << r.ch;
    }
    // The settings are reached through a static function and outlive this test, so type-to-search
    // is left on for later ones.
    shared->presetBrowserTypeToSearch = true;
}

TEST_F(BrowserBehaviourTest, BracketsWalkTheWholeTree)
{
    add("A/One.klp");
    add("A/Two.klp");
    add("B/Three.klp");
    open();
    browser->stepAcrossColumns = 1;
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        // currentColumn can be negative before anything is selected, so stepping then starts from
        // column 0. False steps forwards and true backwards.
        browser->stepSelection(std::max(browser->currentColumn, 0), false);
        // Looked up again after each step because a step may move to another column or fill one
        // anew.
        PresetList* c = browser->columns[std::size_t(browser->currentColumn)];
        ASSERT_GE(c->selectedIndex, 0);
        seen.push_back(c->item(c->selectedIndex)->nameLabel().lineText(0).text.get());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"One", "Two", "Three"}));
    // The third step went from the end of folder A into B. One step back must therefore return to
    // A's last preset, Two, and not to its first.
    browser->stepSelection(browser->currentColumn, true);
    PresetList* c = browser->columns[std::size_t(browser->currentColumn)];
    EXPECT_EQ(c->item(c->selectedIndex)->nameLabel().lineText(0).text.get(), "Two");
}

TEST_F(BrowserBehaviourTest, EmptyMessages)
{
    add("Kick.klp");
    open();
    auto text = [&] { return browser->emptyLabel->lineText(0).text.get(); };
    browser->setFavoritesFilter(true);
    EXPECT_TRUE(browser->emptyLabel->visible.get());
    EXPECT_EQ(text(), "You don't seem to have added any favourites yet.");
    // The filter is taken off before the search so that the next message can come from the search
    // term alone.
    browser->setFavoritesFilter(false);
    browser->searchBox->setText("zzzqqq");
    EXPECT_TRUE(browser->emptyLabel->visible.get());
    EXPECT_EQ(text(), "No results matched your search term.");
    browser->searchBox->clear();
    browser->clearSearch();
    fs::remove_all(root);
    // Deleting the folder does not take the preset out of the cache. While the entry stayed there,
    // the list would not be empty and the message would not appear.
    cache->removeEntry(cache->findEntry(root + "/Kick.klp"), false);
    browser->refresh();
    EXPECT_TRUE(browser->emptyLabel->visible.get()) << browser->columns[0]->itemCount() << cache->isIndexing() << browser->visibleColumns;
    const std::string folder = host.plugin().presetManager(-1)->path();
    EXPECT_NE(text().find("Unable to read presets from your preset folder: \"" + folder + "\"."), std::string::npos);
}

TEST_F(BrowserBehaviourTest, OptionsMenuStartsWithTypeToSearch)
{
    gui::PopupMenu* menu = editor->presetMenu.get();
    ASSERT_NE(menu, nullptr);
    // The menu is filled each time it opens, so a second opening must not add the entry and its
    // separator again.
    for (int twice = 0; twice < 2; ++twice) {
        menu->openingEvent.notify(menu);
        ASSERT_GE(menu->count(), 3);
        EXPECT_EQ(menu->item(0)->text.get(), "Type To Search");
        EXPECT_TRUE(menu->item(1)->isSeparator());
        EXPECT_FALSE(menu->item(2)->isSeparator());
        EXPECT_NE(menu->item(2)->text.get(), "Type To Search");
    }
    const bool before = PresetBrowser::typeToSearchOn();
    menu->item(0)->select();
    EXPECT_NE(PresetBrowser::typeToSearchOn(), before);
    // The tick is checked after another opening, which is when the menu takes over the changed
    // setting.
    menu->openingEvent.notify(menu);
    EXPECT_EQ(menu->item(0)->checked.get(), !before);
    // A second choice switches the setting back to what it was before the test.
    menu->item(0)->select();
}

TEST_F(BrowserBehaviourTest, IndexingDimsAndDisables)
{
    add("Kick.klp");
    open();
    // A cache that reports indexing: the label shows, the buttons dim.
    auto& state = cache->*IndexStateProbe::member();
    state = PresetCache::Indexing;
    browser->refresh();
    ui->advance(300);
    EXPECT_EQ(browser->indexingLabel->alpha.get(), 255);
    EXPECT_FALSE(browser->searchBox->enabled.get());
    EXPECT_EQ(browser->copyButton->alpha.get(), PresetBrowser::dimmedAlpha);
    EXPECT_EQ(browser->columns[0]->alpha.get(), PresetBrowser::dimmedAlpha);
    // The current preset is not offered while the cache reports indexing.
    EXPECT_EQ(browser->selectedEntry.get(), nullptr);
    // The state must go back to idle: with the cache still reporting indexing, waitForCache in the
    // next test would sleep through its 1000 rounds of 10 ms.
    state = PresetCache::Idle;
    browser->refresh();
    ui->advance(300);
    EXPECT_EQ(browser->indexingLabel->alpha.get(), 0);
    EXPECT_TRUE(browser->searchBox->enabled.get());
    EXPECT_EQ(browser->copyButton->alpha.get(), 255);
}

TEST_F(BrowserBehaviourTest, EditedAuthorGoesToFileAndHost)
{
    PresetEntry* kick = add("Kick.klp", "Old");
    makeCurrent(kick);
    open();
    browser->selectedEntry = kick;
    browser->details->entry = kick;
    kick->author = "New";
    // A line break and an equals sign both have a meaning in a file of key=value lines, so this
    // text shows that they survive writing and reading.
    kick->description = "two\nlines = x";
    browser->details->editedValue = Preset::AUTHOR;
    // Drops the calls recorded so far, so that nameCalls counts just those caused by the edit.
    host.take();
    browser->details->metadataEdited.notify(browser->details);
    // A fresh entry filled from the file; the cached one already holds the new author and would
    // prove nothing about the write.
    PresetEntry reread(kick->path);
    ASSERT_TRUE(readPresetMetadata(kick->path, reread));
    EXPECT_EQ(reread.author, "New");
    EXPECT_EQ(reread.description, "two\nlines = x");
    EXPECT_EQ(host.plugin().customValues()["AUTHOR"], "New");
    EXPECT_EQ(nameCalls(), 1);
}

TEST_F(BrowserBehaviourTest, FailedMetadataWriteKeepsTheFileValue)
{
    PresetEntry* kick = add("Kick.klp", "Old");
    makeCurrent(kick);
    open();
    browser->selectedEntry = kick;
    browser->details->entry = kick;
    host.plugin().customValues()["AUTHOR"] = "Old";
    // Taking write permission from the folder stops a new file from being renamed over the preset,
    // and the next line stops writing into the preset itself.
    fs::permissions(root, fs::perms::owner_write, fs::perm_options::remove);
    fs::permissions(kick->path, fs::perms::owner_write, fs::perm_options::remove);
    // If the file still counts as writable, the user is one whom permissions do not stop, such as
    // root, and the immutable flag is tried instead.
    const bool immutable = ::access(kick->path.c_str(), W_OK) == 0 && setImmutable(kick->path, true);
    if (::access(kick->path.c_str(), W_OK) == 0 && !immutable)
        GTEST_SKIP() << "the file cannot be made read-only here";
    // Clears the flag when the test body ends, also after a failed ASSERT. This runs before the
    // fixture's destructor, which could not change or delete an immutable file.
    struct Undo
    {
        std::string path;
        bool on;
        ~Undo() { if (on) setImmutable(path, false); }
    } undo{kick->path, immutable};
    // The edit is in memory before the write is tried, so a failed write has to put the old author
    // back into the entry.
    kick->author = "New";
    browser->details->editedValue = Preset::AUTHOR;
    host.take();
    browser->details->metadataEdited.notify(browser->details);
    EXPECT_EQ(kick->author, "Old");
    EXPECT_EQ(cache->findEntry(kick->path)->author, "Old");
    EXPECT_EQ(host.plugin().customValues()["AUTHOR"], "Old");
    EXPECT_EQ(nameCalls(), 0);
    // Stops the test here when no message was shown, since back() on an empty list is undefined.
    ASSERT_FALSE(ui->headlessPlatform().messageBoxes.empty());
    EXPECT_NE(ui->headlessPlatform().messageBoxes.back().text.find(kick->path), std::string::npos);
}

} // namespace
} // namespace gui::test
