#include "editor/generic_plugin_interface_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/version_info.h"
#include "gui/controls/knob.h"
#include "gui/core/bitmap.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/presets/preset_state.h"
#include "support/temp_folder.h"
#include "support/test_random.h"
#include "interface_fixture.h"

namespace {

using gui::BasicRect;
using gui::ValueControl;
using gui::test::EditorFixture;
using P = QuellixParameters;

struct GenericPluginInterfaceBaseTest : EditorFixture
{
    GenericPlugin& plugin() { return host.plugin(); }
    AbstractPluginParameter* param(int index) { return plugin().parameter(index); }
    GenericPlugin::UndoHistory& undo() { return *plugin().undoHistory(); }
    gui::test::HeadlessPlatformDelegate& platform() { return ui->headlessPlatform(); }
    std::vector<float> values()
    {
        std::vector<float> v;
        for (int i = 0; i < plugin().parameterCount(); ++i)
            v.push_back(param(i)->value());
        return v;
    }
    // Moves a few parameters off their defaults.
    void detune()
    {
        for (int index : {int(P::paramThreshold), int(P::paramRatio), int(P::paramAttack)})
            param(index)->setValue(param(index)->denormalise(0.3f), 0);
    }
};

TEST_F(GenericPluginInterfaceBaseTest, ConstructionStoresTheInitialStateAndFillsBothCompareSlots)
{
    EXPECT_EQ(undo().list()[0].name, "Initial state");
    EXPECT_EQ(undo().undoCount, 0);
    EXPECT_TRUE(plugin().compareStates()->initialised);
    EXPECT_EQ(editor->bindings.size(), std::size_t(plugin().parameterCount()));
    EXPECT_EQ(editor->valueDisplay->parentControl(), ui->rootControl());
    EXPECT_TRUE(editor->valueDisplay->lineText(0).bold.get());
}

TEST_F(GenericPluginInterfaceBaseTest, AGestureEndingWhereItBeganRecordsNoUndoStepAnyOtherExactlyOne)
{
    ValueControl* c = boundControl(P::paramThreshold, 100, 100);
    PresetState& preset = *plugin().presetState();
    preset.modified = false;

    c->setEditPhase(0, 0);
    c->setEditPhase(1, 300);
    EXPECT_TRUE(preset.modified.get());
    c->setEditPhase(1, -300);
    c->setEditPhase(2, 0);
    EXPECT_EQ(undo().undoCount, 0);

    c->setEditPhase(0, 0);
    c->setEditPhase(1, 300);
    c->setEditPhase(1, 200);
    c->setEditPhase(2, 0);
    EXPECT_EQ(undo().undoCount, 1);
    EXPECT_TRUE(plugin().compareStates()->dirty);
    EXPECT_FLOAT_EQ(undo().list()[undo().currentIndex].values[P::paramThreshold], param(P::paramThreshold)->value());
}

TEST_F(GenericPluginInterfaceBaseTest, DraggingAKnobBackToItsStartRecordsNothingElsewhereOneStep)
{
    auto* style = new gui::Knob::Style(*ui);
    // A solid 60 x 60 face, so the whole knob takes the mouse.
    auto* face = new gui::Bitmap(&ui->deviceBacking);
    face->setSize(60, 60);
    face->clear();
    for (int y = 0; y < face->pixelHeight(); ++y)
        for (int x = 0; x < face->pixelWidth(); ++x)
            face->blendPixel({float(x) + 0.5f, float(y) + 0.5f}, gui::Color{80, 80, 90, 255});
    ui->images().images.push_back(face);
    style->setImages(int(ui->images().images.size()) - 1, -1, -1, -1);
    auto* knob = new gui::Knob(*ui, style);
    knob->parent = &ui->rootRef();
    knob->setBounds(100, 100, 60, 60);
    editor->bindControl(param(P::paramThreshold), knob);
    connectValueControl(*editor, knob);
    const float before = param(P::paramThreshold)->value();
    const gui::BasicPoint<float> start = centreOf(knob);

    input().move(start);
    input().press(start);
    input().move({start.x, start.y - 30}, gui::modLeftButton);
    EXPECT_NE(param(P::paramThreshold)->value(), before);
    input().move(start, gui::modLeftButton);
    input().release(start);
    EXPECT_FLOAT_EQ(param(P::paramThreshold)->value(), before);
    EXPECT_EQ(undo().undoCount, 0);

    input().drag(start, {start.x, start.y - 30}, 6);
    EXPECT_NE(param(P::paramThreshold)->value(), before);
    EXPECT_EQ(undo().undoCount, 1);
}

TEST_F(GenericPluginInterfaceBaseTest, PastingTextThatIsNoPresetReportsAndChangesNothing)
{
    detune();
    const std::vector<float> before = values();
    platform().clipboard = "hello";
    EXPECT_FALSE(editor->canPastePreset());
    editor->pastePresetFromClipboard();
    ASSERT_EQ(platform().messageBoxes.size(), 1u);
    const std::string& text = platform().messageBoxes[0].text;
    EXPECT_EQ(text.rfind("Could not paste from the clipboard.\n", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Could not paste from the clipboard.\n").size());
    EXPECT_EQ(platform().messageBoxes[0].flags, 1);
    EXPECT_EQ(values(), before);
    ui->tick();
    EXPECT_EQ(undo().undoCount, 0);
}

TEST_F(GenericPluginInterfaceBaseTest, CanPasteIsFalseForAnEmptyClipboard)
{
    platform().clipboard.clear();
    EXPECT_FALSE(editor->canPastePreset());
}

TEST_F(GenericPluginInterfaceBaseTest, CopyThenPasteRoundTripsAndRecordsOneStepWhenDrained)
{
    detune();
    const std::vector<float> copied = values();
    editor->copyPresetToClipboard();
    ASSERT_FALSE(platform().clipboard.empty());
    EXPECT_TRUE(editor->canPastePreset());
    for (int index : {int(P::paramThreshold), int(P::paramRatio), int(P::paramAttack)})
        param(index)->setValue(param(index)->defaultValue(), 0);
    editor->pastePresetFromClipboard();
    EXPECT_TRUE(platform().messageBoxes.empty());
    for (int index : {int(P::paramThreshold), int(P::paramRatio), int(P::paramAttack)})
        EXPECT_FLOAT_EQ(param(index)->value(), copied[std::size_t(index)]) << index;
    EXPECT_EQ(undo().undoCount, 0);
    ui->tick();
    EXPECT_EQ(undo().undoCount, 1);
}

TEST_F(GenericPluginInterfaceBaseTest, HostileClipboardTextsNeverChangeAnything)
{
    detune();
    editor->copyPresetToClipboard();
    const std::string document = platform().clipboard;
    for (int index : {int(P::paramThreshold), int(P::paramRatio), int(P::paramAttack)})
        param(index)->setValue(param(index)->denormalise(0.8f), 0);
    const std::vector<float> before = values();

    testsupport::TestRandom random(7);
    std::string noise;
    for (int i = 0; i < 4000; ++i)
        noise += char(random.next() & 0xff);
    std::string foreign = document;
    const std::size_t at = foreign.find(plugin().mainCollection().presetSignature());
    ASSERT_NE(at, std::string::npos);
    foreign.replace(at, 4, "Zzzz");
    std::string oversized = document;
    oversized.append(GenericPluginInterfaceBase::maxClipboardPresetSize, ' ');

    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"random bytes", noise},
        {"truncated", document.substr(0, document.size() / 3)},
        {"oversized", oversized},
        {"other signature", foreign},
    };
    for (const auto& c : cases) {
        platform().clipboard = c.text;
        platform().messageBoxes.clear();
        if (c.text.size() > GenericPluginInterfaceBase::maxClipboardPresetSize) {
            EXPECT_FALSE(editor->canPastePreset()) << c.name;
        }
        editor->pastePresetFromClipboard();
        ui->tick();
        ASSERT_EQ(platform().messageBoxes.size(), 1u) << c.name;
        EXPECT_EQ(platform().messageBoxes[0].text.rfind("Could not paste from the clipboard.", 0), 0u) << c.name;
        EXPECT_EQ(values(), before) << c.name;
        EXPECT_EQ(undo().undoCount, 0) << c.name;
    }
}

TEST_F(GenericPluginInterfaceBaseTest, TheSaveDialogOffersPresetsAndAnyFile)
{
    testsupport::TempFolder folder;
    const std::string path = (std::filesystem::path(folder.path()) / "Mine.klp").string();
    platform().dialogs->choose(path);
    editor->showSavePresetDialog();
    ASSERT_EQ(platform().dialogs->openSaveRuns.size(), 1u);
    const auto& run = platform().dialogs->openSaveRuns[0];
    EXPECT_TRUE(run.save);
    EXPECT_EQ(run.filter, "Kelvarine Preset (*.klp)|*.klp|Any File (*.*)|*.*");
    EXPECT_EQ(run.defaultExtension, "klp");
    EXPECT_EQ(run.title, "Preset");
    if (PresetManager* manager = plugin().presetManager(-1)) {
        EXPECT_EQ(run.initialFolder, manager->path());
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(platform().messageBoxes.empty());
}

TEST_F(GenericPluginInterfaceBaseTest, AFailedSaveNamesTheFileAndACancelSavesNothing)
{
    testsupport::TempFolder folder;
    // A folder stands where the file should go.
    const std::string bad = (std::filesystem::path(folder.path()) / "X.klp").string();
    std::filesystem::create_directories(bad);
    platform().dialogs->choose(bad);
    editor->showSavePresetDialog();
    ASSERT_EQ(platform().messageBoxes.size(), 1u);
    EXPECT_EQ(platform().messageBoxes[0].text,
              "An error occurred while saving the preset. Please check that the preset file is writable: " + bad);

    platform().messageBoxes.clear();
    platform().dialogs->cancel();
    editor->showSavePresetDialog();
    EXPECT_EQ(platform().dialogs->openSaveRuns.size(), 2u);
    EXPECT_TRUE(platform().messageBoxes.empty());
    EXPECT_TRUE(std::filesystem::is_empty(bad));
}

TEST_F(GenericPluginInterfaceBaseTest, ALoadErrorIsShownWithTheLoadersText)
{
    editor->loadPreset(PresetEntry("/no/such/folder/None.klp"));
    ASSERT_EQ(platform().messageBoxes.size(), 1u);
    EXPECT_EQ(platform().messageBoxes[0].text.rfind("The preset file could not be opened.", 0), 0u);
    ui->tick();
    EXPECT_EQ(undo().undoCount, 0);
}

TEST_F(GenericPluginInterfaceBaseTest, PlacesAPopupBelowAboveOrAboveAndInside)
{
    auto* popup = new gui::Control(*ui);
    popup->setBounds(0, 0, 100, 50);
    const BasicRect<float> window{0, 0, 800, 600};
    const struct
    {
        BasicRect<float> anchor;
        float x, y;
    } cases[] = {
        {{100, 100, 140, 140}, 70, 144},  // below
        {{100, 520, 140, 560}, 70, 466},  // no room below: above
        {{-40, 20, 0, 560}, 0, 0},        // fits neither way: above, pushed inside
        {{760, 300, 800, 340}, 700, 344}, // pushed inside at the right edge
    };
    for (const auto& c : cases) {
        editor->placePopup(popup, c.anchor, 3, 4, window);
        EXPECT_EQ(popup->parentControl(), ui->rootControl());
        EXPECT_FLOAT_EQ(popup->bounds.get().left, c.x);
        EXPECT_FLOAT_EQ(popup->bounds.get().top, c.y);
    }
    editor->placePopup(popup, {100, 100, 140, 140}, 1, 6, window);
    EXPECT_FLOAT_EQ(popup->bounds.get().left, 146);
    editor->placePopup(popup, {700, 100, 740, 140}, 1, 6, window);
    EXPECT_FLOAT_EQ(popup->bounds.get().left, 594);
}

TEST_F(GenericPluginInterfaceBaseTest, TheAnchorJoinsBothControlsInWindowCoordinates)
{
    auto* panel = new gui::Control(*ui);
    panel->parent = &ui->rootRef();
    panel->setBounds(50, 60, 300, 300);
    auto* a = new gui::Control(*ui);
    a->parent = panel;
    a->setBounds(10, 10, 20, 20);
    auto* b = new gui::Control(*ui);
    b->parent = &ui->rootRef();
    b->setBounds(200, 200, 10, 10);
    EXPECT_EQ(editor->popupAnchorRect(a, nullptr), (BasicRect<float>{60, 70, 80, 90}));
    EXPECT_EQ(editor->popupAnchorRect(a, b), (BasicRect<float>{60, 70, 210, 210}));
}

TEST_F(GenericPluginInterfaceBaseTest, SubstitutesThePluginName)
{
    const VersionInfo* version = plugin().versionInfo();
    ASSERT_NE(version, nullptr);
    const std::string name = version->productName();
    EXPECT_EQ(editor->substitutePluginName("About $plugin and $plugin."), "About " + name + " and " + name + ".");
    EXPECT_EQ(editor->substitutePluginName("Plain text"), "Plain text");
    EXPECT_EQ(editor->substitutePluginName(""), "");
}

TEST_F(GenericPluginInterfaceBaseTest, ChannelLayoutChangeFiresTheEventAfterTheDelegates)
{
    int fired = 0;
    editor->channelLayoutChangedEvent.addHandler([&fired] { ++fired; });
    editor->refreshAll();
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(ui->acceptDroppedFiles.get());
    EXPECT_EQ(ui->rootRef().childList().back(), editor->valueDisplay);
}

} // namespace
