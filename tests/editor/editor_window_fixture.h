#pragma once
// An editor window object over the real product plug-in on a headless user
// interface, with a help hint label, a MIDI learn overlay and recorded
// desktop openings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/generic_plugin_interface.h"
#include "editor/midi_learn_controller.h"
#include "gui/controls/button.h"
#include "gui/controls/image.h"
#include "gui/core/popup_menu.h"
#include "interface_fixture.h"
#include "platform/desktop_opener.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/presets/preset_state.h"
#include "plugin/state/plugin_settings.h"

namespace gui::test {

struct HostWindow : GenericPluginInterface::InterfaceListener
{
    bool request(std::int32_t) override { return false; }
    bool resizeWindow(std::int32_t width, std::int32_t height) override
    {
        resizes.push_back({width, height});
        return true;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> resizes;
};

struct WindowEditor : GenericPluginInterface
{
    WindowEditor(UserInterface* ui, GenericPlugin* plugin, InterfaceListener* listener)
        : GenericPluginInterface(ui, plugin, listener, "")
    {
        label = new ImageLabel(*ui);
        label->parent = ui->rootControl();
        label->setBounds(500, 300, 200, 60);
        label->visible = false;
        label->hitThreshold = 255;
        label->autoHeight = false;
    }
    ImageLabel* helpHintLabel() override { return label; }
    MidiLearnController* createMidiLearnController() override
    {
        return new MidiLearnController(*this, nullptr, nullptr, "MidiLearnLabel.png", "MidiLearnLabelBackground.png");
    }
    void showAbout() override { ++abouts; }

    ImageLabel* label = nullptr;
    int abouts = 0;
};

// Records desktop openings instead of starting them.
struct RecordedOpenings
{
    RecordedOpenings()
    {
        previous = platform::setSpawnFunction([this](const std::vector<std::string>& argv) {
            calls.push_back(argv);
            return true;
        });
    }
    ~RecordedOpenings() { platform::setSpawnFunction(previous); }
    std::vector<std::vector<std::string>> calls;
    platform::SpawnFunction previous;
};

struct EditorWindowFixture : ::testing::Test
{
    EchoingHost host;
    HostWindow window;
    HeadlessInterface* ui = new HeadlessInterface(840, 520);
    std::unique_ptr<WindowEditor> editor = std::make_unique<WindowEditor>(ui, &host.plugin(), &window);
    std::unique_ptr<InputDriver> input = std::make_unique<InputDriver>(*ui);
    RecordedOpenings openings;
    bool savedHints = true;
    bool savedProgramChanges = false;

    EditorWindowFixture()
    {
        map().clearAll();
        savedHints = shared().showInteractiveHelp.get();
        savedProgramChanges = shared().enableMidiProgramChanges.get();
        shared().showInteractiveHelp = true;
    }
    ~EditorWindowFixture() override
    {
        shared().showInteractiveHelp = savedHints;
        shared().enableMidiProgramChanges = savedProgramChanges;
        input.reset();
        editor.reset();
        map().clearAll();
    }

    GenericPlugin& plugin() { return host.plugin(); }
    ControllerMapping& map() { return *plugin().globalControllerMapping(); }
    GenericPlugin::SharedSettings& shared() { return *GenericPlugin::sharedSettings(); }
    PresetState& preset() { return *plugin().presetState(); }
    PopupMenuScript& menus() { return *ui->headlessPlatform().popupMenus; }
    DialogScript& dialogs() { return *ui->headlessPlatform().dialogs; }
    std::vector<HeadlessPlatformDelegate::MessageBoxCall>& messageBoxes()
    {
        return ui->headlessPlatform().messageBoxes;
    }

    // Opens the menu with one scripted answer ("" cancels); the tree it showed.
    std::string openMenu(PopupMenu& menu, const std::string& answer = "")
    {
        menus().answers.push_back(answer);
        menu.popup({0, 0, 1, 1});
        return menus().calls.back().tree;
    }
    ValueControl* knob(int index, float x, float y)
    {
        auto* c = new ValueControl(*ui);
        c->parent = &ui->rootRef();
        c->setBounds(x, y, 40, 40);
        editor->bindControl(plugin().parameter(index), c);
        return c;
    }
    static BasicPoint<float> centreOf(Control* c)
    {
        const BasicRect<float> r = c->bounds.get();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
};

} // namespace gui::test
