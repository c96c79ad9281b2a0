#include "editor/generic_plugin_interface.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "editor/ab_button.h"
#include "gui/controls/button.h"
#include "gui/controls/light.h"
#include "gui/controls/popup_button.h"
#include "gui/core/timer.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/presets/preset_state.h"
#include "gui/controls/select_button.h"
#include "gui/core/popup_menu.h"
#include "gui/controls/value_control.h"
#include "plugin/state/plugin_snapshots.h"
#include "interface_fixture.h"
#include "plugin/state/plugin_settings.h"
#include "support/temp_folder.h"
#include "gui/core/text.h"
#include "gui/render/png_filer.h"
#include "engine/quellix_plugin.h"
#include <algorithm>
#include <filesystem>
#include <fstream>
#include "core/io/registry_serializer.h"
#include "core/version_info.h"
#include "plugin/midi/midi_record.h"
#include "core/threads/lock_free_queue.h"

namespace gui::test {
namespace {

struct RecordingListener : GenericPluginInterface::InterfaceListener
{
    void showParameterMenu(std::int32_t index, BasicPoint<float> point) override
    {
        menuIndex = index;
        menuPoint = point;
    }
    bool request(std::int32_t kind) override
    {
        requests.push_back(kind);
        return true;
    }
    bool resizeWindow(std::int32_t width, std::int32_t height) override
    {
        resizes.push_back({width, height});
        return acceptResize;
    }
    std::int32_t menuIndex = -2;
    BasicPoint<float> menuPoint;
    std::vector<std::int32_t> requests;
    std::vector<std::pair<std::int32_t, std::int32_t>> resizes;
    bool acceptResize = true;
};

struct Editor : GenericPluginInterface
{
    Editor(UserInterface* ui, GenericPlugin* plugin, InterfaceListener* listener)
        : GenericPluginInterface(ui, plugin, listener, "")
    {
    }
    void showHelpHint(const std::string& text, std::int32_t flags) override
    {
        hint = text;
        hintFlags = flags;
    }
    std::string hint;
    std::int32_t hintFlags = 0;
};

struct Graph : ValueControl, GenericPluginInterface::PositionToParameterInfo
{
    using ValueControl::ValueControl;
    void parametersAt(BasicPoint<float>, std::vector<std::int32_t>& indices) override
    {
        indices.push_back(7);
        indices.push_back(8);
    }
};

struct InterfaceTest : ::testing::Test
{
    EchoingHost host;
    RecordingListener listener;
    HeadlessInterface* ui = new HeadlessInterface(840, 520);
    std::unique_ptr<Editor> editor = std::make_unique<Editor>(ui, &host.plugin(), &listener);
    GenericPlugin::Settings& settings() { return *host.plugin().settings(); }

    ValueControl* addControl(ValueControl* c, float x, float y)
    {
        c->parent = &ui->rootRef();
        c->setBounds(x, y, 40, 40);
        return c;
    }
};

TEST_F(InterfaceTest, ParameterAtPosition)
{
    addControl(new ValueControl(*ui), 10, 10);
    editor->bindControl(host.plugin().parameter(2), addControl(new ValueControl(*ui), 100, 10));
    addControl(new Graph(*ui), 200, 10);
    EXPECT_EQ(editor->parameterAtPosition({20, 20}), -1);
    EXPECT_EQ(editor->parameterAtPosition({110, 20}), 2);
    EXPECT_EQ(editor->parameterAtPosition({210, 20}), 7);
    EXPECT_EQ(editor->parameterAtPosition({500, 400}), -1);
}

TEST_F(InterfaceTest, RightClickShowsHostMenuAtWindowPoint)
{
    ValueControl* c = addControl(new ValueControl(*ui), 100, 30);
    editor->bindControl(host.plugin().parameter(3), c);
    c->pressOrigin = {5, 6};
    c->rightClick();
    EXPECT_EQ(listener.menuIndex, 3);
    EXPECT_FLOAT_EQ(listener.menuPoint.x, 105);
    EXPECT_FLOAT_EQ(listener.menuPoint.y, 36);
}

TEST_F(InterfaceTest, RightClickOnPopupButtonUsesItsItemControl)
{
    auto* item = addControl(new ValueControl(*ui), 300, 300);
    editor->bindControl(host.plugin().parameter(4), item);
    auto* popup = new PopupButton(*ui, nullptr, 0);
    addControl(popup, 100, 30);
    editor->bindControl(host.plugin().parameter(5), popup);
    popup->rightClick();
    EXPECT_EQ(listener.menuIndex, -2) << "no item parts: no menu";
    popup->items.push_back({item, {}});
    popup->rightClick();
    EXPECT_EQ(listener.menuIndex, 4);
}

struct FakeBrowser : AbstractPresetBrowser
{
    Control* saveAs = nullptr;
    BasicPoint<float> anchor{-1, -1};
    int layouts = 0;
    Control* saveAsControl() override { return saveAs; }
    void show() override {}
    void setAnchorPoint(BasicPoint<float> p) override { anchor = p; }
    void attachPresetButton(PopupMenu*) override {}
    void layout() override { ++layouts; }
};

TEST_F(InterfaceTest, PresetBrowserAnchorsAtThePresetName)
{
    auto* bar = addControl(new ValueControl(*ui), 100, 10);
    auto* name = new Button(*ui);
    name->parent = bar;
    name->setBounds(10, 5, 60, 20);
    EXPECT_EQ(editor->dialogAnchorRect(), (BasicRect<float>{0, 0, 0, 0}));
    editor->registerBarControl(GenericPluginInterface::PresetName, name);
    EXPECT_EQ(editor->dialogAnchorRect(), name->bounds.get());

    auto browser = std::make_unique<FakeBrowser>();
    FakeBrowser* fake = browser.get();
    fake->saveAs = bar;
    editor->presetBrowser = std::move(browser);
    editor->layoutBars();
    editor->updatePresetBrowser();
    EXPECT_FLOAT_EQ(fake->anchor.x, 100 + 10 + 30);
    EXPECT_FLOAT_EQ(fake->anchor.y, 10 + 5 + 10);
    EXPECT_EQ(fake->layouts, 1);
    EXPECT_EQ(editor->dialogAnchorRect(), bar->bounds.get());
}

TEST_F(InterfaceTest, NextPresetWrapsAndSkipsUnlistedPresets)
{
    PresetManager* manager = host.plugin().presetManager(-1);
    if (manager == nullptr || host.plugin().presetState() == nullptr)
        GTEST_SKIP() << "no preset folder";
    const std::string root = manager->path();
    for (const char* name : {"Next A", "Next B", "Next C"})
        ASSERT_TRUE(host.plugin().savePreset(PresetEntry(root + name + ".klp")));
    manager->assignProgramNumbers(root);
    const std::vector<PresetEntry*> presets = manager->collectPresets();
    ASSERT_GE(presets.size(), 3u);
    std::vector<std::string> paths;
    for (PresetEntry* e : presets)
        paths.push_back(e->path);

    auto* next = new Button(*ui);
    next->parent = &ui->rootRef();
    editor->registerBarControl(GenericPluginInterface::NextPreset, next);
    auto& current = host.plugin().presetState()->path;

    current = paths.back();
    editor->onBarControlClicked(next);
    EXPECT_EQ(current.get(), paths.front());
    editor->onBarControlClicked(next);
    EXPECT_EQ(current.get(), paths[1]);

    current = root + "Not Listed.klp";
    editor->onBarControlClicked(next);
    EXPECT_EQ(current.get(), root + "Not Listed.klp");
}

TEST_F(InterfaceTest, MidiControllerLightsTheActivityLight)
{
    editor->midiControllerMoved(); // no light: nothing
    Light::Style style(*ui);
    auto* light = new Light(*ui, style);
    light->parent = &ui->rootRef();
    editor->midiActivityLight = light;
    editor->midiControllerMoved();
    EXPECT_TRUE(light->on.get());
    EXPECT_EQ(light->timer().interval.get(), 250);
    EXPECT_TRUE(light->timer().running.get());
    editor->midiActivityLight = nullptr;
    delete light;
}

TEST_F(InterfaceTest, HooksFireTheirEvents)
{
    void* sender = nullptr;
    editor->customValuesRead.addHandler([&](void* s) { sender = s; });
    editor->customValuesChanged();
    EXPECT_EQ(sender, static_cast<void*>(editor.get()));
    Control overlay(*ui);
    editor->midiLearnOpened.addHandler([&](void* s) { sender = s; });
    editor->midiLearnOverlayOpened(&overlay);
    EXPECT_EQ(sender, static_cast<void*>(&overlay));
    editor->loadBackground(); // no name: nothing
    EXPECT_FALSE(ui->hasBackgroundImage());
}

TEST_F(InterfaceTest, WebAddresses)
{
    for (int kind = 0; kind < 3; ++kind) {
        const std::string a = editor->webAddress(kind);
        EXPECT_EQ(a.rfind("https://", 0), 0u) << a;
        EXPECT_EQ(a.back(), '/');
    }
    EXPECT_NE(editor->webAddress(2).find("quellix"), std::string::npos);
    EXPECT_EQ(editor->webAddress(3), "");
}

TEST_F(InterfaceTest, ApplyEditorSizeAcceptedAndRefused)
{
    settings().layout = 3;
    editor->applyEditorSize();
    ASSERT_EQ(listener.resizes.size(), 1u);
    EXPECT_EQ(ui->rootRef().width(), host.plugin().editorWidth());
    EXPECT_EQ(ui->rootRef().height(), host.plugin().editorHeight());

    listener.acceptResize = false;
    settings().layout = 1;
    const float before = ui->rootRef().width();
    editor->applyEditorSize();
    EXPECT_EQ(ui->rootRef().width(), before);
    EXPECT_EQ(editor->hintFlags, 3);
    EXPECT_NE(editor->hint.find("cannot dynamically resize"), std::string::npos);
}

TEST_F(InterfaceTest, ApplyEditorSizeFromAnotherThreadWaitsForTheQueue)
{
    settings().layout = 3;
    std::thread([&] { editor->applyEditorSize(); }).join();
    EXPECT_TRUE(listener.resizes.empty());
    ui->windowTick();
    EXPECT_EQ(listener.resizes.size(), 1u);
}

TEST_F(InterfaceTest, SetInterfacePanel)
{
    const std::int32_t before = settings().panels.get();
    editor->setInterfacePanel(16, true);
    editor->setInterfacePanel(-1, true);
    EXPECT_EQ(settings().panels.get(), before);

    std::vector<std::pair<std::int32_t, std::int32_t>> seen;
    struct Spy : UserInterface::Listener
    {
        std::vector<std::pair<std::int32_t, std::int32_t>>* seen;
        void filesDropped(BasicPoint<float>, const std::string&) override {}
        void notification(std::int32_t code, std::int32_t value) override { seen->push_back({code, value}); }
        void helpHint(const std::string&) override {}
    } spy;
    spy.seen = &seen;
    ui->addListener(&spy);
    std::thread([&] { editor->setInterfacePanel(1, true); }).join();
    ui->windowTick();
    ui->removeListener(&spy);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::make_pair(-6, 3));
}


TEST_F(InterfaceTest, DestructionWaitsForNotificationInFlight)
{
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::thread notifier([&] {
        GenericPlugin::NotificationScope scope(host.plugin());
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        released = true;
    });
    while (!holding)
        std::this_thread::yield();
    editor.reset();
    EXPECT_TRUE(released);
    notifier.join();
}

struct SizeMenuTest : InterfaceTest
{
    SelectButton* resize = nullptr;
    SizeMenuTest()
    {
        // Instance settings are saved on every change and read by the next
        // plug-in object, so start from known values.
        settings().layout = GenericPlugin::editorLayout().defaultSizeIndex;
        settings().width = 760;
        settings().height = 470;
        resize = new SelectButton(*ui);
        resize->parent = &ui->rootRef();
        for (const char* name : {"Custom Size", "Compact", "Small", "Medium", "Large"})
            resize->addItem(name);
        editor->registerBarControl(GenericPluginInterface::Resize, resize);
    }
    // The custom item first, then the table sizes.
    std::vector<bool> enabledSizes()
    {
        std::vector<bool> e;
        for (std::size_t i = 0; i < resize->menuItems.size(); ++i)
            e.push_back(resize->menuItems[i]->enabled.get());
        return e;
    }
    MenuItem* scalingItem(int i)
    {
        Menu& m = resize->menu();
        return m.item(m.count() - 1)->item(i);
    }
};

TEST_F(SizeMenuTest, ItemsAndCustomSize)
{
    ASSERT_EQ(resize->menuItems.size(), 5u);
    EXPECT_EQ(resize->menuItems[0]->text.get(), "Custom Size");
    EXPECT_EQ(resize->menuItems[4]->text.get(), "Large");
    EXPECT_EQ(resize->minimum.get(), -1);

    settings().width = 900;
    settings().height = 600;
    resize->value = -1;
    editor->onBarControlClicked(resize);
    EXPECT_EQ(settings().layout.get(), -1);
    EXPECT_EQ(ui->rootRef().width(), 900);
    EXPECT_EQ(ui->rootRef().height(), 600);
}

TEST_F(SizeMenuTest, ScreenDisablesSizesThatDoNotFit)
{
    struct Case
    {
        float w, h;
        std::vector<bool> enabled;
    };
    // The custom size is 760 x 470.
    for (const Case& c : {Case{800, 500, {true, true, true, false, false}},
                          Case{740, 500, {false, true, false, false, false}},
                          Case{760, 480, {false, true, true, false, false}},
                          Case{1920, 1080, {true, true, true, true, true}}}) {
        ui->headlessPlatform().screen = {c.w, c.h};
        editor->updateSizeMenu();
        EXPECT_EQ(enabledSizes(), c.enabled) << c.w << " x " << c.h;
    }
}

TEST_F(SizeMenuTest, CustomItemHiddenWhenItEqualsATableSize)
{
    settings().layout = 2;
    settings().width = 740;
    settings().height = 450;
    editor->updateSizeMenu();
    EXPECT_FALSE(resize->menuItems[0]->visible.get());
    settings().width = 741;
    settings().layout = -1;
    editor->updateSizeMenu();
    EXPECT_TRUE(resize->menuItems[0]->visible.get());
    EXPECT_EQ(resize->value.get(), -1);
}

TEST_F(SizeMenuTest, ScalingItems)
{
    ui->deviceBacking.setDeviceScale(1.5f);
    editor->updateScalingMenu(*resize->menu().item(resize->menu().count() - 1));
    EXPECT_EQ(scalingItem(2)->text.get(), "150% (Monitor Default)");
    EXPECT_EQ(scalingItem(0)->text.get(), "100%");
    EXPECT_EQ(scalingItem(7)->text.get(), "300%");
    EXPECT_TRUE(scalingItem(2)->checked.get());
}

TEST_F(SizeMenuTest, ScalingFitsTheScreen)
{
    ui->rootRef().setSize(840, 520);
    ui->headlessPlatform().screen = {1920, 1080};
    editor->updateScalingMenu(*resize->menu().item(resize->menu().count() - 1));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(scalingItem(i)->enabled.get(), i <= 4) << i;
}

TEST_F(SizeMenuTest, ChoosingAScaleWritesTheOverride)
{
    scalingItem(1)->select();
    EXPECT_EQ(ui->deviceBacking.windowedOverrides[0], 1);
    EXPECT_FLOAT_EQ(ui->deviceBacking.scale(), 1.25f);
    EXPECT_EQ(settings().scalingAdjustments.get(), ui->deviceBacking.formatScaleOverrides());
    EXPECT_FALSE(settings().scalingAdjustments.get().empty());
}

TEST_F(InterfaceTest, CompareABSwitchesAndUndoReturns)
{
    auto* undo = new Button(*ui);
    auto* redo = new Button(*ui);
    auto* ab = new ABButton(*ui);
    for (Control* c : {static_cast<Control*>(undo), static_cast<Control*>(redo), static_cast<Control*>(ab)})
        c->parent = &ui->rootRef();
    editor->registerBarControl(GenericPluginInterface::Undo, undo);
    editor->registerBarControl(GenericPluginInterface::Redo, redo);
    editor->registerBarControl(GenericPluginInterface::CompareAB, ab);
    GenericPlugin::UndoHistory& history = *host.plugin().undoHistory();
    const std::int32_t undoBefore = history.undoCount;
    editor->onBarControlClicked(redo); // nothing to redo
    EXPECT_EQ(history.redoCount, 0);

    ab->clickEvent.notify(ab);
    EXPECT_EQ(host.plugin().compareStates()->currentSlot, 1);
    EXPECT_EQ(ab->compareState.get(), 1);
    EXPECT_EQ(history.undoCount, undoBefore + 1);
    EXPECT_EQ(undo->alpha.get(), 255);

    undo->clickEvent.notify(undo);
    EXPECT_EQ(host.plugin().compareStates()->currentSlot, 0);
    EXPECT_EQ(history.redoCount, 1);
    EXPECT_EQ(redo->alpha.get(), 255);
    while (history.undoCount > 0)
        editor->onBarControlClicked(undo);
    editor->onBarControlClicked(undo); // at the end: nothing
    EXPECT_EQ(history.undoCount, 0);
    EXPECT_EQ(undo->alpha.get(), 90);
}

TEST_F(InterfaceTest, OptionsSendsRequestAndResizeLeavesFullScreen)
{
    auto* options = new Button(*ui);
    options->parent = &ui->rootRef();
    editor->registerBarControl(GenericPluginInterface::Options, options);
    editor->onBarControlClicked(options);
    EXPECT_EQ(listener.requests, std::vector<std::int32_t>{1});

    auto* resize = new SelectButton(*ui);
    resize->parent = &ui->rootRef();
    for (const char* name : {"Custom Size", "Compact", "Small", "Medium", "Large"})
        resize->addItem(name);
    editor->registerBarControl(GenericPluginInterface::Resize, resize);
    ui->rootRef().fullScreen = true;
    resize->value = 0;
    editor->onBarControlClicked(resize);
    EXPECT_FALSE(ui->rootRef().fullScreen.get());
    EXPECT_EQ(settings().layout.get(), 0);
    EXPECT_EQ(ui->rootRef().width(), 680);
}

TEST_F(InterfaceTest, MidiMessagesReachEveryReceiverOldestFirst)
{
    struct Receiver : GenericPluginInterface::DataReceiver
    {
        std::vector<int> seen;
        void midiMessage(const std::uint8_t m[3]) override { seen.push_back(m[0] * 65536 + m[1] * 256 + m[2]); }
    } a, b;
    editor->dataReceivers = {&a, &b};
    editor->deliverMidiMessages({{{0xb0, 1, 2}}, {{0x90, 60, 100}}});
    const std::vector<int> expected{0xb00102, 0x903c64};
    EXPECT_EQ(a.seen, expected);
    EXPECT_EQ(b.seen, expected);
}

TEST_F(SizeMenuTest, SizeListFromCustomToTable)
{
    settings().layout = -1;
    editor->updateSizeMenu();
    EXPECT_TRUE(resize->menuItems[0]->visible.get());
    EXPECT_EQ(resize->value.get(), -1);
    for (std::int32_t value : {-1, 0, 3}) {
        resize->value = value;
        editor->onBarControlClicked(resize);
        EXPECT_EQ(settings().layout.get(), value);
    }
    EXPECT_EQ(ui->rootRef().width(), 1000);
    EXPECT_EQ(ui->rootRef().height(), 660);
    settings().width = 680;
    settings().height = 328;
    editor->updateSizeMenu();
    EXPECT_FALSE(resize->menuItems[0]->visible.get()) << "the custom size is the compact size";
    EXPECT_EQ(resize->value.get(), 3);
}

TEST_F(InterfaceTest, ConstructionMakesTheMenusAndSetsTheGamma)
{
    EXPECT_FLOAT_EQ(gui::imageGammaFactor(), 1.0f);
    ASSERT_NE(editor->presetMenu, nullptr);
    EXPECT_EQ(editor->presetMenu->text.get(), "Preset");
    EXPECT_NE(editor->midiMenu, nullptr);
    EXPECT_NE(editor->helpMenu, nullptr);
    EXPECT_EQ(editor->presetNameMenu, nullptr);
    ASSERT_NE(editor->sizeChecker, nullptr);
    EXPECT_EQ(editor->sizeChecker->timer->interval.get(), 1000);
    EXPECT_TRUE(editor->sizeChecker->timer->running.get());
    EXPECT_FALSE(editor->midiLearnActive.get());
    EXPECT_EQ(editor->lastTouchedParameter, -1);
    EXPECT_FALSE(editor->isMidiLearnActive());
}

TEST_F(InterfaceTest, ComponentPresetHandlersFollowTheGroups)
{
    QuellixPlugin& plugin = host.plugin();
    plugin.componentGroups = {{plugin.bandCollection(0), plugin.bandCollection(1)}, {}};
    editor.reset();
    ui = new HeadlessInterface(840, 520);
    editor = std::make_unique<Editor>(ui, &plugin, &listener);
    ASSERT_EQ(editor->componentPresetHandlers.size(), 2u);
    ASSERT_EQ(editor->componentPresetHandlers[0].size(), 2u);
    EXPECT_TRUE(editor->componentPresetHandlers[1].empty());
    for (std::int32_t column = 0; column < 2; ++column) {
        ComponentPresetHandler& handler = *editor->componentPresetHandlers[0][std::size_t(column)];
        EXPECT_EQ(handler.row, 0);
        EXPECT_EQ(handler.column, column);
        EXPECT_EQ(handler.host, editor.get());
        EXPECT_EQ(editor->componentPresetMenu(0, column), handler.menu.get());
    }
    EXPECT_EQ(editor->componentCollection(0, 1), plugin.bandCollection(1));
    EXPECT_EQ(editor->componentCollection(1, 0), nullptr);
    EXPECT_EQ(editor->componentPresetVersion(0), 1);

    testsupport::TempFolder folder;
    const PresetEntry target((folder.path() / "Band.klp").string());
    EXPECT_TRUE(editor->saveComponentPresetFile(target, 1, 0, 1));
    EXPECT_TRUE(std::filesystem::exists(target.path));
    EXPECT_FALSE(editor->saveComponentPresetFile(PresetEntry((folder.path() / "x.klp").string()), 1, 1, 0))
        << "an empty group saves nothing";
    editor.reset();
    plugin.componentGroups.clear();
}

TEST_F(InterfaceTest, LinkedEditsOpenAnEditGroup)
{
    const std::int32_t depth = host.plugin().editDepth();
    editor->beginLinkedEdit();
    EXPECT_EQ(host.plugin().editDepth(), depth + 1);
    editor->endLinkedEdit();
    EXPECT_EQ(host.plugin().editDepth(), depth);
}

TEST_F(InterfaceTest, LearnModeRemembersTheTouchedParameter)
{
    auto* learn = new Button(*ui);
    learn->parent = &ui->rootRef();
    editor->registerBarControl(GenericPluginInterface::MidiLearn, learn);
    ValueControl* c = addControl(new ValueControl(*ui), 100, 30);
    editor->bindControl(host.plugin().parameter(3), c);

    editor->onControlGesture(c, host.plugin().parameter(3), 1, 1);
    EXPECT_EQ(editor->lastTouchedParameter, -1) << "learn mode is off";

    learn->clickEvent.notify(learn);
    EXPECT_TRUE(editor->midiLearnActive.get());
    for (std::int32_t phase : {0, 2})
        editor->onControlGesture(c, host.plugin().parameter(3), phase, 0);
    EXPECT_EQ(editor->lastTouchedParameter, -1) << "only a change counts";
    editor->onControlGesture(c, host.plugin().parameter(3), 1, 1);
    EXPECT_EQ(editor->lastTouchedParameter, 3);
    EXPECT_TRUE(host.plugin().presetState()->modified.get());

    editor->onBarControlClicked(learn);
    EXPECT_FALSE(editor->midiLearnActive.get());
}

TEST_F(InterfaceTest, MenuButtonsGetTheirTextsAndMenus)
{
    auto* help = new Button(*ui);
    auto* midi = new Button(*ui);
    auto* options = new Button(*ui);
    auto* name = new Button(*ui);
    for (Button* b : {help, midi, options, name})
        b->parent = &ui->rootRef();
    name->segment(0)->colour = Color{10, 20, 30, 200};
    editor->registerBarControl(GenericPluginInterface::Help, help);
    editor->registerBarControl(GenericPluginInterface::MidiMenu, midi);
    editor->registerBarControl(GenericPluginInterface::Options, options);
    editor->registerBarControl(GenericPluginInterface::PresetName, name);
    EXPECT_EQ(help->segment(0)->text.get(), "Help");
    EXPECT_EQ(help->popupMenu.get(), editor->helpMenu.get());
    EXPECT_EQ(midi->popupMenu.get(), editor->midiMenu.get());
    EXPECT_EQ(options->segment(0)->text.get(), "Options");
    EXPECT_EQ(editor->presetNameColour, (Color{10, 20, 30, 200}));
    EXPECT_EQ(editor->barControls[GenericPluginInterface::PresetName], name);

    // These open their menus themselves: a click changes nothing.
    for (Button* b : {help, midi, name})
        b->clickEvent.notify(b);
    EXPECT_TRUE(listener.requests.empty());
}

TEST_F(InterfaceTest, DisplayDataPassesQueuedMidiToEveryReceiver)
{
    QuellixPlugin& plugin = host.plugin();
    plugin.info().featureFlags |= GenericPluginInfo::featureMidiToEditor;
    plugin.createDisplaySources();
    ASSERT_NE(plugin.midiEventQueue(), nullptr);
    struct Receiver : GenericPluginInterface::DataReceiver
    {
        std::vector<int> seen;
        void midiMessage(const std::uint8_t m[3]) override { seen.push_back(m[0] * 65536 + m[1] * 256 + m[2]); }
    } a, b;

    plugin.midiEventQueue()->push(MidiRecord{0xb0, 7, 100, 0});
    plugin.midiEventQueue()->push(MidiRecord{0x90, 60, 64, 0});
    host.take();
    editor->requestDisplayData();
    const std::vector<testsupport::AdapterCall> calls = host.take();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const testsupport::AdapterCall& c) { return c.operation == "exchangeRealTimeData"; }))
        << "the registered editor fetches the display data";

    // Without receivers the messages wait.
    editor->dataReceivers = {&a, &b};
    editor->requestDisplayData();
    const std::vector<int> expected{0xb00764, 0x903c40};
    EXPECT_EQ(a.seen, expected);
    EXPECT_EQ(b.seen, expected);
    MidiRecord left;
    EXPECT_FALSE(plugin.midiEventQueue()->pop(left));
    plugin.deleteDisplaySources();
}

TEST_F(InterfaceTest, ChangePresetFolderStoresTheChosenFolder)
{
    PresetManager& manager = *host.plugin().presetManager(-1);
    const std::string original = manager.path();
    DialogScript& dialogs = *ui->headlessPlatform().dialogs;
    const VersionInfo& version = *host.plugin().versionInfo();
    auto storedFolder = [&] {
        RegistryReader reader(getRegistryKeyPath(version.productName(), version.version().major));
        return reader.serializeString("PresetFolder", std::string(), std::string());
    };

    testsupport::TempFolder folder;
    std::filesystem::create_directories(folder.path() / "Mine");
    std::ofstream(folder.path() / "Mine" / "Warm.klp") << "x";
    dialogs.choose(folder.path().string());
    editor->changePresetFolder();
    ASSERT_EQ(dialogs.folderRuns.size(), 1u);
    EXPECT_EQ(dialogs.folderRuns[0].title, "Select a folder to store your presets");
    EXPECT_EQ(dialogs.folderRuns[0].folder, original);
    EXPECT_NE(manager.path(), original);
    EXPECT_EQ(manager.path().rfind(folder.path().string(), 0), 0u) << manager.path();
    EXPECT_EQ(storedFolder(), manager.path());
    EXPECT_NE(manager.findPresetByName("Warm", PresetManager::MainRootOnly), nullptr);

    const std::string chosen = manager.path();
    dialogs.cancel();
    editor->changePresetFolder();
    EXPECT_EQ(manager.path(), chosen) << "a cancel changes nothing";
    EXPECT_EQ(storedFolder(), chosen);

    // Later plug-in objects read the folder back.
    dialogs.choose(original);
    editor->changePresetFolder();
    EXPECT_EQ(manager.path(), original);
}

} // namespace
} // namespace gui::test
