#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/binary_data.h"
#include "editor_window_fixture.h"
#include "core/channel_layout.h"
#include "engine/quellix_plugin.h"
#include "gui/core/animator.h"
#include "gui/core/root_control.h"
#include "plugin/editor_layout.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/presets/preset_manager.h"
#include "support/temp_folder.h"

namespace gui::test {
namespace {

struct EditorMenus : EditorWindowFixture
{
    // Maps each controller to its parameter, duplicates allowed, as a map file may.
    void readMap(const std::vector<std::pair<int, std::int32_t>>& entries)
    {
        std::vector<std::int32_t> all(ControllerMapping::controllerCount, -1);
        for (auto [controller, target] : entries)
            all[std::size_t(controller)] = target;
        std::ostringstream out;
        BinaryDataWriter writer(&out);
        writer.writeSignature("KLCM", ControllerMapping::blockVersion);
        for (std::int32_t e : all)
            writer.writeInt32(e);
        std::istringstream in(out.str());
        BinaryDataReader reader(&in);
        ASSERT_TRUE(map().read(reader));
    }
    std::string shortName(int index) { return plugin().parameter(index)->shortName(); }
};

TEST_F(EditorMenus, HelpMenu)
{
    EXPECT_EQ(openMenu(*editor->helpMenu),
              "Help Topics\n[x] Show Interactive Help Hints\n-\nKelvarine Web Site\nKelvarine Support\n-\nAbout\n");
    editor->frameFlags = 4;
    shared().showComponentDisplays = false;
    EXPECT_EQ(openMenu(*editor->helpMenu, "Show Component Displays"),
              "Help Topics\n[x] Show Interactive Help Hints\nShow Component Displays\n-\nKelvarine Web Site\n"
              "Kelvarine Support\n-\nAbout\n");
    EXPECT_TRUE(shared().showComponentDisplays.get());
    shared().showComponentDisplays = false;

    openMenu(*editor->helpMenu, "About");
    EXPECT_EQ(editor->abouts, 1);
}

TEST_F(EditorMenus, InteractiveHelpHintsToggleOnEverySelection)
{
    ui->helpHintsEnabled = false;
    openMenu(*editor->helpMenu, "Show Interactive Help Hints");
    EXPECT_FALSE(shared().showInteractiveHelp.get());
    EXPECT_TRUE(ui->helpHintsEnabled);
    EXPECT_NE(openMenu(*editor->helpMenu, "Show Interactive Help Hints").find("\nShow Interactive Help Hints\n"),
              std::string::npos)
        << "unchecked while off";
    EXPECT_TRUE(shared().showInteractiveHelp.get());
    EXPECT_NE(openMenu(*editor->helpMenu).find("[x] Show Interactive Help Hints"), std::string::npos);
}

TEST_F(EditorMenus, MidiMenuListsTheFirstControllerOfEachParameter)
{
    readMap({{7, 3}, {10, 3}, {12, 5}});
    const std::string tree = openMenu(*editor->midiMenu);
    EXPECT_EQ(tree, "Clear\n  7: " + shortName(3) + "\n  12: " + shortName(5) + "\n  -\n  Clear All\nRevert\nSave\n");

    openMenu(*editor->midiMenu, "Clear > 12: " + shortName(5));
    EXPECT_EQ(map().controllerFor(5), -1);
    EXPECT_EQ(map().controllerFor(3), 7);

    openMenu(*editor->midiMenu, "Clear > Clear All");
    EXPECT_EQ(map().controllerFor(3), -1);
    EXPECT_EQ(openMenu(*editor->midiMenu), "Clear (disabled)\nRevert\nSave\n") << "empty: disabled, no Clear All";
}

TEST_F(EditorMenus, MidiMenuNamesExtraTargetsAndLetsProductsAddEntries)
{
    struct Morph : MidiControllerTarget
    {
        void controllerChanged(float) override {}
        std::string name() const override { return "Morph"; }
    } morph;
    plugin().extraMidiTargets().push_back(&morph);
    map().assign(33, ControllerMapping::extraTargetBase);
    editor->extraEvent.addHandler([this] {
        editor->midiMenu->insertItem(editor->midiMenu->count(), new MenuItem("Product Entry"));
    });
    EXPECT_EQ(openMenu(*editor->midiMenu), "Clear\n  33: Morph\n  -\n  Clear All\nRevert\nSave\nProduct Entry\n");
    plugin().extraMidiTargets().clear();
}

TEST_F(EditorMenus, EnableMidiFollowsTheRoundedMidiState)
{
    editor->frameFlags = 1;
    AbstractPluginParameter& state = *plugin().midiStateParameter();
    struct Case
    {
        float value;
        bool checked;
        float afterSelect;
    };
    for (const Case& c : {Case{1.0f, false, 0.0f}, Case{0.4f, true, 1.0f}, Case{0.0f, true, 1.0f}}) {
        state.setValue(c.value, 0);
        const std::string tree = openMenu(*editor->midiMenu, "Enable MIDI");
        EXPECT_EQ(tree.rfind(c.checked ? "[x] Enable MIDI\n-\nClear" : "Enable MIDI\n-\nClear", 0), 0u)
            << c.value << "\n" << tree;
        EXPECT_FLOAT_EQ(state.value(), c.afterSelect) << c.value;
    }
    state.setValue(0.0f, 0);
}

TEST_F(EditorMenus, PresetMenuWithABrowserHoldsOnlyTheOptions)
{
    struct Browser : AbstractPresetBrowser
    {
        Control* saveAsControl() override { return nullptr; }
        void show() override {}
        void setAnchorPoint(BasicPoint<float>) override {}
        void attachPresetButton(PopupMenu*) override {}
        void layout() override {}
    };
    editor->presetBrowser = std::make_unique<Browser>();
    EXPECT_EQ(openMenu(*editor->presetMenu),
              "Enable MIDI Program Changes\n-\nSave As Default\n-\nOpen Other Preset...\nChange Preset Folder...\n"
              "Restore Factory Presets\nRefresh\n");
}

TEST_F(EditorMenus, PresetMenuWithoutABrowserEndsWithSaveAsAndOptions)
{
    const std::string tree = openMenu(*editor->presetMenu);
    EXPECT_NE(tree.find("-\nSave As...\n-\nOptions\n  Enable MIDI Program Changes\n  -\n  Save As Default\n"),
              std::string::npos)
        << tree;
    openMenu(*editor->presetMenu, "Options > Enable MIDI Program Changes");
    EXPECT_TRUE(shared().enableMidiProgramChanges.get());
    EXPECT_NE(openMenu(*editor->presetMenu).find("[x] Enable MIDI Program Changes"), std::string::npos);
}

TEST_F(EditorMenus, CancelledOpenOtherPresetChangesNothing)
{
    AbstractPluginParameter& p = *plugin().parameter(2);
    const float before = p.value();
    const std::string name = preset().name.get();
    dialogs().cancel();
    openMenu(*editor->presetMenu, "Options > Open Other Preset...");
    ASSERT_EQ(dialogs().openSaveRuns.size(), 1u);
    const DialogScript::OpenSaveRun& run = dialogs().openSaveRuns[0];
    EXPECT_FALSE(run.save);
    EXPECT_EQ(run.filter, "Kelvarine Presets (*.klp)|*.klp|All Files (*.*)|*.*");
    EXPECT_EQ(run.defaultExtension, "klp");
    EXPECT_EQ(run.title, "Preset");
    EXPECT_EQ(p.value(), before);
    EXPECT_EQ(preset().name.get(), name);
    EXPECT_TRUE(messageBoxes().empty());
}

TEST_F(EditorMenus, OpenOtherPresetLoadsTheChosenFileAndSaveAsStillSaves)
{
    testsupport::TempFolder temp;
    AbstractPluginParameter& p = *plugin().parameter(2);
    p.setValue(p.minValue(), 0);
    const std::string path = temp.file("Other.klp");
    ASSERT_TRUE(plugin().savePreset(PresetEntry(path)));
    p.setValue(p.maxValue(), 0);

    dialogs().choose(path);
    openMenu(*editor->presetMenu, "Options > Open Other Preset...");
    EXPECT_FLOAT_EQ(p.value(), p.minValue());
    EXPECT_EQ(preset().name.get(), "Other");

    // The shared dialog saves again when it is used for saving.
    const std::string second = temp.file("Second.klp");
    dialogs().choose(second);
    editor->saveAs();
    EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(EditorMenus, RestoreFactoryPresetsAsksFirst)
{
    ui->headlessPlatform().answerOk = false;
    openMenu(*editor->presetMenu, "Options > Restore Factory Presets");
    ASSERT_EQ(messageBoxes().size(), 1u);
    EXPECT_EQ(messageBoxes()[0].text,
              "Are you sure you want to restore the factory presets?\n\nIf you have overwritten any factory presets "
              "or the default preset, your changes will be undone.");
    EXPECT_EQ(messageBoxes()[0].flags, 3);
}

TEST_F(EditorMenus, MidiLearnSwitchOpensAndFadesOutTheOverlay)
{
    auto* learn = new Button(*ui);
    learn->parent = &ui->rootRef();
    learn->setBounds(700, 490, 60, 20);
    editor->registerBarControl(GenericPluginInterface::MidiLearn, learn);
    knob(4, 100, 100);
    int changes = 0;
    editor->midiLearnChanged.addHandler([&] { ++changes; });
    Control* opened = nullptr;
    editor->midiLearnOpened.addHandler([&](void* sender) { opened = static_cast<Control*>(sender); });

    editor->midiLearnActive = true;
    MidiLearnController* overlay = editor->midiLearnController;
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(editor->isMidiLearnActive());
    EXPECT_EQ(opened, overlay);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(overlay->parent.get(), ui->rootControl());
    EXPECT_EQ(overlay->controlTargetCount(), 2) << "the knob and the MIDI Learn button";
    EXPECT_EQ(overlay->controlTarget(1), learn);

    bool closed = false;
    overlay->closed.addHandler([&] { closed = true; });
    editor->lastTouchedParameter = 4;
    editor->midiLearnActive = false;
    EXPECT_EQ(editor->midiLearnController, nullptr);
    EXPECT_FALSE(editor->isMidiLearnActive());
    EXPECT_EQ(editor->lastTouchedParameter, -1);
    EXPECT_EQ(changes, 2);
    // Without an animator it closes at once and goes at the next drain.
    EXPECT_TRUE(closed);
    EXPECT_EQ(overlay->alpha.get(), 0);
    ui->tick();
    for (Control* c : ui->rootRef().childList())
        EXPECT_NE(c, overlay);
}

TEST_F(EditorMenus, TheOverlaysCloseButtonEndsTheMode)
{
    editor->midiLearnActive = true;
    MidiLearnController* overlay = editor->midiLearnController;
    ASSERT_NE(overlay, nullptr);
    overlay->closeControl().click();
    EXPECT_FALSE(editor->midiLearnActive.get());
    EXPECT_EQ(editor->midiLearnController, nullptr);
}

TEST_F(EditorMenus, WithAnAnimatorTheOverlayFadesOutThenCloses)
{
    auto* animator = new Animator(*ui);
    setAnimator(*editor, animator);
    editor->midiLearnActive = true;
    MidiLearnController* overlay = editor->midiLearnController;
    ASSERT_NE(overlay, nullptr);
    for (int i = 0; i < 20; ++i) {
        ui->advance(20);
        animator->stepAnimations();
    }
    EXPECT_EQ(overlay->alpha.get(), 255);
    bool closed = false;
    overlay->closed.addHandler([&] { closed = true; });
    editor->midiLearnActive = false;
    EXPECT_FALSE(closed);
    ui->advance(100);
    animator->stepAnimations();
    EXPECT_GT(overlay->alpha.get(), 0);
    EXPECT_LT(overlay->alpha.get(), 255);
    EXPECT_FALSE(closed);
    for (int i = 0; i < 10; ++i) {
        ui->advance(20);
        animator->stepAnimations();
    }
    EXPECT_TRUE(closed);
    ui->tick();
}

TEST_F(EditorMenus, BindingChangesPostOneRefreshWhileLearning)
{
    RecordingListener seen;
    ui->addListener(&seen);
    knob(1, 10, 10);
    editor->midiLearnActive = true;
    knob(2, 60, 10);
    knob(3, 110, 10);
    EXPECT_TRUE(editor->midiLearnRefreshPosted);
    ui->tick();
    int refreshes = 0;
    for (auto [code, value] : seen.notifications)
        refreshes += code == -4 ? 1 : 0;
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(editor->midiLearnRefreshPosted);
    ui->removeListener(&seen);
    editor->midiLearnActive = false;
    ui->tick();
}

TEST_F(EditorMenus, HostResizeOfAFixedSizeEditorSnapsBack)
{
    const EditorLayout saved = GenericPlugin::editorLayout();
    EditorLayout fixed = saved;
    fixed.options &= ~EditorLayout::resizable;
    GenericPlugin::setEditorLayout(fixed);
    ASSERT_GE(fixed.sizes.size(), 2u);
    plugin().settings()->layout = 0;
    const float w = float(plugin().editorWidth()), h = float(plugin().editorHeight());
    RootControl& root = ui->rootRef();
    root.setSize(w, h);
    editor->onRootResized();
    root.setSize(w + 37, h + 21);
    editor->onRootResized();
    EXPECT_EQ(root.width(), w);
    EXPECT_EQ(root.height(), h);
    GenericPlugin::setEditorLayout(saved);
}

TEST_F(EditorMenus, SizeRequestsGoToTheHostUnlessFullScreen)
{
    RootControl& root = ui->rootRef();
    root.setSize(float(plugin().editorWidth()) + 0.4f, float(plugin().editorHeight()) - 0.4f);
    window.resizes.clear();
    editor->onSizeRequest();
    ASSERT_EQ(window.resizes.size(), 1u);
    EXPECT_EQ(window.resizes[0], (std::pair<std::int32_t, std::int32_t>{plugin().editorWidth(), plugin().editorHeight()}));
    root.fullScreen = true;
    editor->onSizeRequest();
    EXPECT_EQ(window.resizes.size(), 1u);
    root.fullScreen = false;
}

TEST_F(EditorMenus, FullScreenPicksTheLargestScaleThatFitsTheScreen)
{
    ui->headlessPlatform().screen = {1920, 1080};
    ui->deviceBacking.fullScreenDefault = -1;
    ui->rootRef().fullScreen = true;
    EXPECT_EQ(ui->deviceBacking.fullScreenDefault, 1) << "1500 x 1.25 fits 1920, 1500 x 1.5 does not";
    ui->rootRef().fullScreen = false;
}

// The product's plug-in with a preset manager of its own over a folder.
struct OwnPresetsPlugin : QuellixPlugin
{
    explicit OwnPresetsPlugin(const std::string& root)
        : QuellixPlugin(chl::layoutStereo), manager(root, ".klp", presetScanBudgetMs, nullptr)
    {
    }
    PresetManager* presetManager(std::int32_t index) const override
    {
        return index == -1 ? &manager : QuellixPlugin::presetManager(index);
    }
    mutable PresetManager manager;
};

TEST(EditorPresetMenu, ExtraRootsAreCheckedOnlyForPresetsInsideThem)
{
    testsupport::TempFolder temp;
    // "Legacy2" begins like "Legacy" but is not inside it.
    for (const char* folder : {"Main", "Legacy", "Legacy2"})
        std::filesystem::create_directories(temp.path() / folder);
    for (const char* file : {"Main/One.klp", "Legacy/Old.klp", "Legacy2/Older.klp"})
        std::ofstream(temp.path() / file) << "[Preset]\n";
    OwnPresetsPlugin plugin(temp.file("Main"));
    plugin.manager.addExtraRoot(std::make_unique<PresetFolder>(temp.file("Legacy"), ".klp", presetScanBudgetMs));
    plugin.manager.addExtraRoot(std::make_unique<PresetFolder>(temp.file("Legacy2"), ".klp", presetScanBudgetMs));
    plugin.registerInstance();
    plugin.manager.assignProgramNumbers(temp.file("Main"));
    auto* ui = new HeadlessInterface(840, 520);
    HostWindow window;
    auto editor = std::make_unique<WindowEditor>(ui, &plugin, &window);
    PopupMenuScript& script = *ui->headlessPlatform().popupMenus;
    auto tree = [&] {
        script.answers.push_back("");
        editor->presetMenu->popup({0, 0, 1, 1});
        return script.calls.back().tree;
    };

    plugin.presetState()->path = temp.file("Legacy2/Older.klp");
    std::string shown = tree();
    EXPECT_EQ(shown.rfind("One\n-\nLegacy\n  Old\n[x] Legacy2\n  [x] Older\n-\nSave As...\n", 0), 0u) << shown;
    plugin.presetState()->path = temp.file("Legacy/Old.klp");
    shown = tree();
    EXPECT_NE(shown.find("\n[x] Legacy\n  [x] Old\nLegacy2\n"), std::string::npos) << shown;
    plugin.presetState()->path = std::string();
    shown = tree();
    EXPECT_NE(shown.find("\nLegacy\n  Old\nLegacy2\n"), std::string::npos) << shown;
    editor.reset();
    plugin.unregisterInstance();
}

TEST(EditorPresetMenu, SaveAsDefaultReportsAFailedSaveAndSkipsAnEmptyRoot)
{
    testsupport::TempFolder temp;
    std::filesystem::create_directories(temp.path() / "Presets");
    for (const std::string& root : {temp.file("Presets"), std::string()}) {
        OwnPresetsPlugin plugin(root);
        plugin.registerInstance();
        // Registration roots the manager at the configured folder; this test's own root instead.
        plugin.manager.assignProgramNumbers(root);
        auto* ui = new HeadlessInterface(840, 520);
        HostWindow window;
        auto editor = std::make_unique<WindowEditor>(ui, &plugin, &window);
        auto& boxes = ui->headlessPlatform().messageBoxes;
        if (!root.empty()) {
            // A folder where the default preset should go cannot be replaced by a file.
            const std::filesystem::path blocked =
                std::filesystem::path(root) / (plugin.defaultPresetName() + plugin.presetExtension());
            std::filesystem::remove_all(blocked);
            std::filesystem::create_directories(blocked);
            editor->saveAsDefault();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].text.find(blocked.string()), std::string::npos) << boxes[0].text;
        } else {
            editor->saveAsDefault();
            EXPECT_TRUE(boxes.empty());
        }
        editor.reset();
        plugin.unregisterInstance();
    }
}

} // namespace
} // namespace gui::test
