/*
 * Drives ComponentPresetHandler against real files in a temporary folder, a stub host that records
 * load and save requests, and a headless interface with scripted dialogs. The fixture registers a
 * preset manager in the plug-in's first free row and builds the handler on that row with column 3.
 * Tests then trigger a menu item or a save command and read the outcome from the stub, the undo
 * counter, the message boxes and the manager. Failure flags and dialog answers have to be set
 * before the command that consumes them.
 */
#include "editor/component_preset_handler.h"

#include <filesystem>
#include <fstream>

#include "core/error_result.h"
#include "gui/core/popup_menu.h"
#include "interface_fixture.h"
#include "plugin/presets/preset_manager.h"
#include "support/gui/scripted_popup_menu.h"
#include "support/temp_folder.h"

namespace gui::test {
namespace {

// Counts each undo step and still forwards it, so the editor behaves as usual while tests can
// assert on the count.
struct CountingEditor : EditorUnderTest
{
    using EditorUnderTest::EditorUnderTest;
    void pushUndoState(std::int32_t index) override
    {
        ++undoSteps;
        EditorUnderTest::pushUndoState(index);
    }
    int undoSteps = 0;
};

struct StubHost : ComponentPresetHost
{
    bool loadComponentPreset(ErrorResult& result, const PresetEntry& entry, std::int32_t version, std::int32_t row,
                             std::int32_t column) override
    {
        // Recorded before failLoad is looked at, so a refused load also shows up in the list.
        loaded.push_back(entry.path);
        lastVersion = version;
        lastRow = row;
        lastColumn = column;
        if (failLoad)
            result.setError(-2, "broken");
        return !failLoad;
    }
    bool saveComponentPresetFile(const PresetEntry& entry, std::int32_t, std::int32_t, std::int32_t) override
    {
        saved.push_back(entry.path);
        // A successful save leaves a real file behind, because the Save As test expects a rescan
        // of the folder to find it.
        if (!failSave)
            std::ofstream(entry.path) << "x";
        return !failSave;
    }
    // Differs from the initial lastVersion of 0, which proves that the handler asked for the
    // version and passed it on.
    std::int32_t componentPresetVersion(std::int32_t) override { return 7; }
    PresetParameterCollection* componentCollection(std::int32_t, std::int32_t) override { return nullptr; }

    std::vector<std::string> loaded, saved;
    std::int32_t lastVersion = 0, lastRow = -1, lastColumn = -1;
    bool failLoad = false, failSave = false;
};

void touch(const std::filesystem::path& p)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

struct ComponentPresetTest : EditorFixture
{
    testsupport::TempFolder folder;
    // Hides the base fixture's member of the same name, hence the qualified EditorFixture::host
    // where the plug-in is needed.
    StubHost host;
    std::int32_t row = 0;
    PresetManager* manager = nullptr;
    std::unique_ptr<ComponentPresetHandler> handler;

    ComponentPresetTest()
    {
        // Has to come first: the handler below stores this editor's pointer, and counting() casts
        // to the type built here.
        rebuild<CountingEditor>();
        touch(folder.path() / "Soft.qxc");
        touch(folder.path() / "Defaults.qxc");
        // Stops at the first row without a manager, which is where the extra manager is expected
        // to land.
        while (EditorFixture::host.plugin().presetManager(row) != nullptr)
            ++row;
        auto m = std::make_unique<PresetManager>(folder.path().string(), ".qxc", 1000, nullptr);
        // Taken before the move, which leaves m null; ownership goes to the plug-in side and this
        // pointer only observes.
        manager = m.get();
        GenericPlugin::addExtraPresetManager(std::move(m));
        handler = std::make_unique<ComponentPresetHandler>(editor.get(), &host, row, 3);
    }
    // Drops the handler while the editor and the stub host it was given still exist.
    ~ComponentPresetTest() override { handler.reset(); }
    CountingEditor& counting() { return static_cast<CountingEditor&>(*editor); }
    HeadlessPlatformDelegate& platform() { return ui->headlessPlatform(); }
    std::string presetPath(const std::string& name) const { return (folder.path() / name).string(); }
};

TEST_F(ComponentPresetTest, MenuListsPresetsThenTheSaveCommands)
{
    ASSERT_NE(handler->menu, nullptr);
    // Fires the opening event by hand, as no real menu is shown; the entries are expected to be
    // filled in by then.
    handler->menu->openingEvent.notify(handler->menu.get());
    gui::PopupMenu& m = *handler->menu;
    // Two presets, a separator, Save As, another separator and Save As Default make six.
    ASSERT_EQ(m.count(), 6);
    EXPECT_EQ(m.item(0)->text.get(), "Defaults");
    EXPECT_EQ(m.item(1)->text.get(), "Soft");
    EXPECT_FALSE(m.item(1)->checked.get());
    EXPECT_TRUE(m.item(2)->isSeparator());
    EXPECT_EQ(m.item(3)->text.get(), "Save As...");
    EXPECT_TRUE(m.item(4)->isSeparator());
    EXPECT_EQ(m.item(5)->text.get(), "Save As Default");
}

TEST_F(ComponentPresetTest, ChoosingAPresetLoadsItAndRecordsOneUndoStep)
{
    handler->rebuildMenu();
    // Item 1 is "Soft", since "Defaults" sorts ahead of it although it was created later.
    handler->menu->item(1)->select();
    ASSERT_EQ(host.loaded.size(), 1u);
    EXPECT_EQ(host.loaded[0], presetPath("Soft.qxc"));
    EXPECT_EQ(host.lastVersion, 7);
    EXPECT_EQ(host.lastRow, row);
    EXPECT_EQ(host.lastColumn, 3);
    EXPECT_EQ(counting().undoSteps, 1);
    EXPECT_TRUE(platform().messageBoxes.empty());
}

TEST_F(ComponentPresetTest, AFailedLoadIsReportedWithoutUndoStep)
{
    host.failLoad = true;
    handler->rebuildMenu();
    handler->menu->item(1)->select();
    EXPECT_EQ(counting().undoSteps, 0);
    ASSERT_EQ(platform().messageBoxes.size(), 1u);
    EXPECT_NE(platform().messageBoxes[0].text.find("The preset file could not be opened."), std::string::npos);
}

TEST_F(ComponentPresetTest, MissingDefaultIsReported)
{
    // "Defaults" is not "Default".
    const ErrorResult result = handler->loadDefault();
    EXPECT_TRUE(result.failed());
    // Not the stub's -2, so the error comes from the failed lookup and not from a load.
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.text, "Default component preset not found.");
}

TEST_F(ComponentPresetTest, SaveAsUsesTheComponentFilterAndRescans)
{
    platform().dialogs->choose(presetPath("Mine.qxc"));
    handler->saveAs();
    ASSERT_EQ(platform().dialogs->openSaveRuns.size(), 1u);
    const auto& run = platform().dialogs->openSaveRuns[0];
    EXPECT_TRUE(run.save);
    EXPECT_EQ(run.filter, "Kelvarine Component Presets (*.qxc)|*.qxc|All Files (*.*)|*.*");
    // Without the dot, unlike the ".qxc" the manager was built with.
    EXPECT_EQ(run.defaultExtension, "qxc");
    EXPECT_EQ(run.title, "Component Preset");
    EXPECT_EQ(run.initialFolder, manager->path());
    ASSERT_EQ(host.saved.size(), 1u);
    EXPECT_EQ(host.saved[0], presetPath("Mine.qxc"));
    EXPECT_NE(manager->findPresetByName("Mine", PresetManager::MainRootOnly), nullptr);

    // A cancel saves nothing but still picks up files that appeared meanwhile.
    touch(folder.path() / "Other.qxc");
    platform().dialogs->cancel();
    handler->saveAs();
    EXPECT_EQ(host.saved.size(), 1u);
    EXPECT_NE(manager->findPresetByName("Other", PresetManager::MainRootOnly), nullptr);
}

TEST_F(ComponentPresetTest, AFailedSaveNamesTheFile)
{
    host.failSave = true;
    platform().dialogs->choose(presetPath("Mine.qxc"));
    handler->saveAs();
    ASSERT_EQ(platform().messageBoxes.size(), 1u);
    EXPECT_EQ(platform().messageBoxes[0].text,
              "An error occurred while saving the preset. Please check that the preset file is writable: " +
                  presetPath("Mine.qxc"));
}

TEST_F(ComponentPresetTest, SaveAsDefaultJoinsTheRootFolder)
{
    handler->saveAsDefault();
    ASSERT_EQ(host.saved.size(), 1u);
    EXPECT_EQ(host.saved[0], presetPath("Default.qxc"));
    // Guards against a doubled separator when folder and file name are joined.
    EXPECT_EQ(host.saved[0].find("//"), std::string::npos);
}

} // namespace
} // namespace gui::test

namespace gui::test {
namespace {

TEST_F(ComponentPresetTest, NoDefaultIsSavedWithoutARootFolder)
{
    auto m = std::make_unique<PresetManager>("", ".qxc", 1000, nullptr);
    // The case needs a manager whose path stays empty, and this must be asked before m is moved
    // away.
    if (!m->path().empty())
        GTEST_SKIP() << "an empty root path scans into a folder here";
    std::int32_t emptyRow = 0;
    // The fixture's own manager already fills one row, so this search ends on a later one.
    while (EditorFixture::host.plugin().presetManager(emptyRow) != nullptr)
        ++emptyRow;
    GenericPlugin::addExtraPresetManager(std::move(m));
    ComponentPresetHandler h(editor.get(), &host, emptyRow, 0);
    h.saveAsDefault();
    EXPECT_TRUE(host.saved.empty());
}

} // namespace
} // namespace gui::test
