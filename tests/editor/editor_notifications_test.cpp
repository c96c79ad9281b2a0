#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editor_window_fixture.h"
#include "engine/quellix_plugin.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/presets/preset_manager.h"
#include "support/temp_folder.h"

namespace gui::test {
namespace {

namespace fs = std::filesystem;

struct EditorNotifications : EditorWindowFixture
{
    Button* presetNameButton(Color colour)
    {
        auto* b = new Button(*ui);
        b->parent = &ui->rootRef();
        b->setBounds(300, 10, 160, 20);
        b->segment(0)->colour = colour;
        editor->registerBarControl(GenericPluginInterface::PresetName, b);
        return b;
    }
    void writeFile(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
};

TEST_F(EditorNotifications, ParameterChangesTravelOnTheirOwnChannel)
{
    RecordingListener seen;
    ui->addListener(&seen);
    editor->notify(-1025, 3);
    editor->notify(-1026, 0);
    ui->dispatchNotifications(1);
    ASSERT_EQ(seen.notifications.size(), 1u);
    EXPECT_EQ(seen.notifications[0], (std::pair<std::int32_t, std::int32_t>{-1025, 3}));
    ui->dispatchNotifications(0);
    ASSERT_EQ(seen.notifications.size(), 2u);
    EXPECT_EQ(seen.notifications[1].first, -1026);
    ui->removeListener(&seen);
}

TEST_F(EditorNotifications, ParameterChangedMovesTheControlAndIgnoresBadIndices)
{
    ValueControl* k = knob(2, 100, 100);
    AbstractPluginParameter& p = *plugin().parameter(2);
    p.setValue(p.maxValue(), 0);
    editor->onPluginNotification(-1025, 2);
    const int top = k->value.get();
    p.setValue(p.minValue(), 0);
    editor->onPluginNotification(-1025, plugin().parameterCount());
    editor->onPluginNotification(-1025, -7);
    EXPECT_EQ(k->value.get(), top) << "indices outside the list move nothing";
    editor->onPluginNotification(-1025, -1);
    EXPECT_NE(k->value.get(), top) << "-1 updates every control";
}

TEST_F(EditorNotifications, LearnModeAssignsTheMovedControllerToTheTouchedKnob)
{
    ValueControl* touched = knob(4, 100, 100);
    knob(5, 200, 100);
    map().assign(20, 5);
    map().assign(30, 4);
    editor->midiLearnActive = true;
    input->click(centreOf(touched));
    ASSERT_EQ(editor->lastTouchedParameter, 4);

    editor->onPluginNotification(-1027, 20);
    EXPECT_EQ(map().controllerFor(4), 20);
    EXPECT_EQ(map().controllerFor(5), -1) << "the controller left its former parameter";
    EXPECT_EQ(map().entry(30), -1) << "the parameter's former controller is free";
    EXPECT_EQ(editor->midiLearnController->shownControllerNumber(), 20);

    editor->onPluginNotification(-1027, 200);
    editor->onPluginNotification(-1027, -5);
    editor->onPluginNotification(-1027, -1);
    EXPECT_EQ(map().controllerFor(4), 20);
    for (int c = 0; c < ControllerMapping::controllerCount; ++c)
        EXPECT_EQ(map().entry(c), c == 20 ? 4 : -1) << c;
    editor->midiLearnActive = false;
    ui->tick();
}

TEST_F(EditorNotifications, ControllerWithoutATouchedParameterAssignsNothing)
{
    editor->onPluginNotification(-1027, 20);
    for (int c = 0; c < ControllerMapping::controllerCount; ++c)
        EXPECT_EQ(map().entry(c), -1);
}

TEST_F(EditorNotifications, WebLinksOpenOnlySafeAddressesOnce)
{
    menus().answers.push_back("Kelvarine Support");
    editor->helpMenu->popup({0, 0, 1, 1});
    ui->tick();
    ASSERT_EQ(openings.calls.size(), 1u);
    EXPECT_EQ(openings.calls[0], (std::vector<std::string>{"xdg-open", editor->webAddress(1)}));
    EXPECT_TRUE(editor->pendingWebAddress.empty());

    editor->onPluginNotification(-1, 0);
    EXPECT_EQ(openings.calls.size(), 1u) << "a second -1 opens nothing";

    for (const char* address : {"javascript:alert(1)", "file:///etc/passwd", "relative/page.html",
                                "https://www.quellix.example/a b", "https://www.quellix.example/\x01"}) {
        editor->pendingWebAddress = address;
        editor->onPluginNotification(-1, 0);
        EXPECT_TRUE(editor->pendingWebAddress.empty());
    }
    EXPECT_EQ(openings.calls.size(), 1u);
}

TEST_F(EditorNotifications, HelpTopicsOpensTheManualOnlyWhenItIsThere)
{
    const std::string folder = plugin().settingsFolder();
    const std::string manual = (fs::path(folder) / "UserManual.pdf").string();
    fs::remove(manual);
    menus().answers.push_back("Help Topics");
    editor->helpMenu->popup({0, 0, 1, 1});
    ui->tick();
    EXPECT_TRUE(openings.calls.empty());

    fs::create_directories(folder);
    writeFile(manual, "%PDF-1.4\n");
    editor->onPluginNotification(-2, 0);
    ASSERT_EQ(openings.calls.size(), 1u);
    EXPECT_EQ(openings.calls[0], (std::vector<std::string>{"xdg-open", fs::canonical(manual).string()}));
    fs::remove(manual);
}

TEST_F(EditorNotifications, DroppedPresetsLoadByExtensionInAnyCase)
{
    testsupport::TempFolder temp;
    AbstractPluginParameter& p = *plugin().parameter(2);
    p.setValue(p.minValue(), 0);
    const std::string upper = temp.file("Dropped.KLP");
    ASSERT_TRUE(plugin().savePreset(PresetEntry(upper)));
    writeFile(temp.file("Notes.txt"), "not a preset");
    writeFile(temp.file("Broken.klp"), "\x01\x02garbage\xff");
    fs::create_directories(temp.path() / "Folder.klp");

    p.setValue(p.maxValue(), 0);
    const std::string nameBefore = preset().name.get();
    editor->filesDropped({10, 10}, temp.file("Notes.txt"));
    EXPECT_FLOAT_EQ(p.value(), p.maxValue());
    EXPECT_TRUE(messageBoxes().empty()) << "another extension is ignored silently";

    editor->filesDropped({10, 10}, temp.file("Broken.klp"));
    EXPECT_FLOAT_EQ(p.value(), p.maxValue()) << "a corrupt preset changes nothing";
    EXPECT_EQ(preset().name.get(), nameBefore);
    ASSERT_EQ(messageBoxes().size(), 1u);
    EXPECT_EQ(messageBoxes()[0].text.rfind("The preset file could not be opened.", 0), 0u);

    editor->filesDropped({10, 10}, (temp.path() / "Folder.klp").string());
    EXPECT_EQ(messageBoxes().size(), 2u) << "a folder is no preset";
    EXPECT_FLOAT_EQ(p.value(), p.maxValue());

    editor->filesDropped({10, 10}, upper);
    EXPECT_FLOAT_EQ(p.value(), p.minValue());
    EXPECT_EQ(preset().name.get(), "Dropped");
    EXPECT_EQ(messageBoxes().size(), 2u);
}

TEST_F(EditorNotifications, HoverHintsFollowTheSettingButTheResizeNoticeAlwaysShows)
{
    ImageLabel& label = *editor->label;
    editor->helpHint("Sets the threshold of $plugin.");
    EXPECT_TRUE(label.visible.get());
    EXPECT_EQ(label.text().text.get(), "Sets the threshold of " + plugin().info().productName + ".");
    EXPECT_EQ(label.hitThreshold.get(), 255) << "an ordinary hint lets the mouse through";
    editor->helpHint("");
    EXPECT_FALSE(label.visible.get());

    shared().showInteractiveHelp = false;
    editor->helpHint("Another hint");
    EXPECT_FALSE(label.visible.get());
    EXPECT_EQ(label.text().text.get(), "Another hint") << "the text is set even while hidden";

    editor->showHelpHint("Your host cannot resize.", 3);
    EXPECT_TRUE(label.visible.get());
    EXPECT_EQ(label.hitThreshold.get(), 240);
    EXPECT_FALSE(ui->helpHintsEnabled) << "hover hints wait while the notice shows";
    EXPECT_EQ(ui->rootRef().childList().back(), &label) << "drawn over everything";
}

TEST_F(EditorNotifications, NoHintWhileLearning)
{
    editor->midiLearnActive = true;
    editor->showHelpHint("Your host cannot resize.", 3);
    EXPECT_FALSE(editor->label->visible.get());
    editor->helpHint("A hover hint");
    EXPECT_FALSE(editor->label->visible.get());
    editor->midiLearnActive = false;
    ui->tick();
}

TEST_F(EditorNotifications, AStickyHintTakesAClickAndCloses)
{
    ImageLabel& label = *editor->label;
    editor->showHelpHint("Sticky", 2);
    ASSERT_TRUE(label.visible.get());
    EXPECT_EQ(label.hitThreshold.get(), 240);
    ui->setHelpHint("ignored while the sticky hint shows");
    EXPECT_TRUE(ui->helpHintText.empty());

    input->click(centreOf(&label));
    EXPECT_FALSE(label.visible.get());
    EXPECT_EQ(label.hitThreshold.get(), 255);
    EXPECT_TRUE(ui->helpHintsEnabled);
    EXPECT_FALSE(label.clickEvent.hasHandlers());
}

TEST_F(EditorNotifications, WelcomeHintShowsOnceAfterTheDelayAndStays)
{
    shared().showWelcomeHint = true;
    editor->onPluginNotification(-3, 0);
    EXPECT_FALSE(shared().showWelcomeHint.get());
    EXPECT_FALSE(editor->label->visible.get()) << "it waits for the hint delay";
    ui->advance(1600);
    EXPECT_TRUE(editor->label->visible.get());
    EXPECT_EQ(editor->label->text().text.get().rfind("Welcome to Kelvarine " + plugin().info().productName + "!", 0),
              0u);
    EXPECT_EQ(editor->label->hitThreshold.get(), 240);
    input->click(centreOf(editor->label));
    EXPECT_FALSE(editor->label->visible.get());
}

TEST_F(EditorNotifications, DialogCloseRequestDeletesTheOpenDialog)
{
    auto* dialog = new Control(*ui);
    dialog->parent = &ui->rootRef();
    editor->openDialog = dialog;
    const std::size_t children = ui->rootRef().childList().size();
    editor->onPluginNotification(-3, 0);
    EXPECT_EQ(editor->openDialog, nullptr);
    EXPECT_EQ(ui->rootRef().childList().size(), children - 1);
}

TEST_F(EditorNotifications, PresetNameDimsWhileModified)
{
    preset().modified = false;
    Button* button = presetNameButton(Color{200, 210, 220, 255});
    Text& line = *button->segment(0);
    EXPECT_EQ(line.text.get(), preset().name.get());
    EXPECT_EQ(line.colour.get().a, 255);
    preset().modified = true;
    editor->onPluginNotification(-1025, 1);
    EXPECT_EQ(line.colour.get(), (Color{200, 210, 220, 160}));

    testsupport::TempFolder temp;
    ASSERT_TRUE(plugin().savePreset(PresetEntry(temp.file("Saved.klp"))));
    editor->onPluginNotification(-1026, 0);
    EXPECT_EQ(line.colour.get().a, 255);
    EXPECT_EQ(line.text.get(), "Saved");

    editor->presetNameColour = Color{1, 2, 3, 0};
    preset().modified = true;
    editor->updatePresetNameButton();
    EXPECT_EQ(line.colour.get().a, 0);
    editor->presetNameColour = Color{1, 2, 3, 128};
    editor->updatePresetNameButton();
    EXPECT_EQ(line.colour.get().a, 80);
    preset().modified = false;
}

TEST_F(EditorNotifications, SaveAsksBeforeOverwritingAndWithoutAPathOpensTheDialog)
{
    preset().path = std::string();
    dialogs().cancel();
    editor->save();
    ASSERT_EQ(dialogs().openSaveRuns.size(), 1u);
    EXPECT_TRUE(dialogs().openSaveRuns[0].save);
    EXPECT_TRUE(messageBoxes().empty());

    testsupport::TempFolder temp;
    const std::string path = temp.file("Mine.klp");
    ASSERT_TRUE(plugin().savePreset(PresetEntry(path)));
    fs::remove(path);
    ui->headlessPlatform().answerOk = false;
    editor->save();
    ASSERT_EQ(messageBoxes().size(), 1u);
    EXPECT_EQ(messageBoxes()[0].text, "Are you sure you want to overwrite  'Mine'?");
    EXPECT_EQ(messageBoxes()[0].flags, 3);
    EXPECT_FALSE(fs::exists(path)) << "cancelled";
    ui->headlessPlatform().answerOk = true;
    editor->save();
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(EditorNotifications, PresetNameMenuWithACache)
{
    presetNameButton(Color{255, 255, 255, 255});
    ASSERT_NE(editor->presetNameMenu, nullptr);
    preset().path = std::string();
    EXPECT_EQ(openMenu(*editor->presetNameMenu), "Copy\nPaste (disabled)\n-\nSave\nSave As...\n")
        << "no path: no Favorite";

    testsupport::TempFolder temp;
    ASSERT_TRUE(plugin().savePreset(PresetEntry(temp.file("Fav.klp"))));
    EXPECT_EQ(openMenu(*editor->presetNameMenu, "Favorite"), "Favorite\n-\nCopy\nPaste (disabled)\n-\nSave\nSave As...\n");
    EXPECT_EQ(openMenu(*editor->presetNameMenu, "Favorite").rfind("[x] Favorite\n", 0), 0u);
    EXPECT_EQ(openMenu(*editor->presetNameMenu).rfind("Favorite\n", 0), 0u) << "toggled off again";

    editor->copyPresetToClipboard();
    EXPECT_NE(openMenu(*editor->presetNameMenu).find("\nPaste\n"), std::string::npos);
}

TEST_F(EditorNotifications, PresetNameRightClickOpensTheMenuAtThePress)
{
    Button* button = presetNameButton(Color{255, 255, 255, 255});
    menus().answers.push_back("");
    input->press({310, 15}, 1);
    input->release({310, 15}, 1);
    ASSERT_FALSE(menus().calls.empty());
    EXPECT_EQ(menus().calls.back().rect, (BasicRect<float>{310, 15, 311, 16}));
    (void)button;
}

TEST_F(EditorNotifications, WithABrowserALeftPressOnThePresetNameOpensIt)
{
    struct Browser : AbstractPresetBrowser
    {
        Control* saveAsControl() override { return nullptr; }
        void show() override { ++shows; }
        void setAnchorPoint(BasicPoint<float> p) override { anchor = p; }
        void attachPresetButton(PopupMenu*) override {}
        void layout() override {}
        int shows = 0;
        BasicPoint<float> anchor{-1, -1};
    };
    auto owned = std::make_unique<Browser>();
    Browser* browser = owned.get();
    editor->presetBrowser = std::move(owned);
    Button* button = presetNameButton(Color{255, 255, 255, 255});
    EXPECT_EQ(button->popupMenu.get(), nullptr);
    EXPECT_EQ(button->touchFlags.get(), 9);

    menus().answers.push_back("");
    input->press({310, 15}, 1);
    input->release({310, 15}, 1);
    EXPECT_EQ(browser->shows, 0) << "only the left button opens it";
    input->click({310, 15});
    EXPECT_EQ(browser->shows, 1);
    EXPECT_EQ(browser->anchor, (BasicPoint<float>{380, 20}));
}

// The product's plug-in with a preset manager that keeps no cache.
struct NoCachePlugin : QuellixPlugin
{
    explicit NoCachePlugin() : QuellixPlugin(chl::layoutStereo), manager("", ".klp", 0, nullptr) {}
    PresetManager* presetManager(std::int32_t index) const override
    {
        return index == -1 ? &manager : QuellixPlugin::presetManager(index);
    }
    mutable PresetManager manager;
};

TEST(EditorPresetNameMenu, WithoutACacheHoldsCopyPasteAndSave)
{
    NoCachePlugin plugin;
    plugin.registerInstance();
    auto* ui = new HeadlessInterface(840, 520);
    HostWindow window;
    auto editor = std::make_unique<WindowEditor>(ui, &plugin, &window);
    auto* b = new Button(*ui);
    b->parent = &ui->rootRef();
    editor->registerBarControl(GenericPluginInterface::PresetName, b);
    ASSERT_NE(editor->presetNameMenu, nullptr);
    ui->headlessPlatform().popupMenus->answers.push_back("");
    editor->presetNameMenu->popup({0, 0, 1, 1});
    EXPECT_EQ(ui->headlessPlatform().popupMenus->calls.back().tree, "Copy\nPaste (disabled)\n-\nSave\nSave As...\n");
    editor.reset();
    plugin.unregisterInstance();
}

TEST_F(EditorNotifications, SaveAsDefaultWritesTheDefaultPresetIntoTheRoot)
{
    PresetManager* manager = plugin().presetManager(-1);
    ASSERT_NE(manager, nullptr);
    ASSERT_FALSE(manager->path().empty());
    const std::string path =
        (fs::path(manager->path()) / (plugin().defaultPresetName() + plugin().presetExtension())).string();
    const bool existed = fs::exists(path);
    std::string old;
    if (existed) {
        std::ifstream in(path, std::ios::binary);
        old.assign(std::istreambuf_iterator<char>(in), {});
    }
    editor->saveAsDefault();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(messageBoxes().empty());
    if (existed)
        writeFile(path, old);
    else
        fs::remove(path);
}

TEST_F(EditorNotifications, ProgramChangesToggleFiresTheEvent)
{
    int fired = 0;
    editor->programChangesToggled.addHandler([&] { ++fired; });
    const bool before = shared().enableMidiProgramChanges.get();
    editor->toggleProgramChanges();
    EXPECT_NE(shared().enableMidiProgramChanges.get(), before);
    EXPECT_EQ(fired, 1);
}

TEST_F(EditorNotifications, MappingChangesReachTheOverlayAndTheEvent)
{
    knob(4, 100, 100);
    int fired = 0;
    editor->midiMappingChanged.addHandler([&] { ++fired; });
    editor->midiLearnActive = true;
    editor->midiLearnController->selectTarget(0);
    map().assign(44, 4);
    editor->onPluginNotification(-1029, 0);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(editor->midiLearnController->shownControllerNumber(), 44);
    editor->midiLearnActive = false;
    ui->tick();
}

} // namespace
} // namespace gui::test
