// The editor's reactions to plug-in notifications, dropped files and help
// hints, the preset name button and the preset commands.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/error_result.h"
#include "core/text/text_utils.h"
#include "editor/generic_plugin_interface.h"
#include "editor/midi_learn_controller.h"
#include "gui/controls/button.h"
#include "gui/controls/image.h"
#include "gui/core/popup_menu.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"
#include "platform/desktop_opener.h"
#include "platform/paths.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/presets/preset_cache.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/presets/preset_state.h"
#include "plugin/state/plugin_settings.h"

namespace {

// showHelpHint replaces "$plugin" through substitutePluginName. The text quotes two entries of the
// Help menu, so it has to change along with the labels in buildHelpMenu.
constexpr const char* welcomeHint =
    "Welcome to Kelvarine $plugin! This help hint window gives you hints and tips when you move the mouse cursor "
    "over a control. It pops up after one second.\n\nIf you want to learn more, open the user manual by clicking "
    "Help Topics on the Help menu.\n\nTip: You can disable help hints by unchecking Show Interactive Help Hints on "
    "the Help menu.";

constexpr const char* restoreQuestion =
    "Are you sure you want to restore the factory presets?\n\nIf you have overwritten any factory presets or the "
    "default preset, your changes will be undone.";
constexpr const char* restoreFailed =
    "Error: Unable to restore all factory presets.\n\nPlease make sure that your current preset folder path is "
    "valid and that your preset folder is not read-only.";

// The user manual as it is unpacked with the product's documents.
constexpr const char* userManualName = "UserManual.pdf";

bool isRegularFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file is accepted. A path that can't be
    // examined, for instance because it doesn't exist, counts as no file.
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Sum of the offsets of control and of each ancestor that has a parent.
gui::BasicPoint<float> offsetInWindow(gui::Control* control)
{
    gui::BasicPoint<float> offset{0.0f, 0.0f};
    // The topmost control has no parent, and its own bounds are left out. A button at left 10 in a
    // bar at left 200 of the root gives 210.
    for (gui::Control* c = control; c != nullptr && c->parentControl() != nullptr; c = c->parentControl()) {
        offset.x += c->bounds.get().left;
        offset.y += c->bounds.get().top;
    }
    return offset;
}

template <class F>
gui::MenuItem* commandItem(const std::string& text, F fn)
{
    auto* item = new gui::MenuItem(text);
    item->selected.setPrimaryHandler(std::move(fn));
    return item;
}

} // namespace

void GenericPluginInterface::onPluginNotification(std::int32_t code, std::int32_t value)
{
    switch (code) {
    case -1033:
        trackContextChanged();
        return;
    case -1032:
        customValuesChanged();
        return;
    case -1031:
        instanceNameChanged();
        return;
    case -1030:
        channelLayoutChanged();
        return;
    case -1029:
        // The map is written to its file first; only then do the overlay and the listeners hear of
        // the change.
        plugin->saveMidiMapFile();
        if (midiLearnController != nullptr)
            midiLearnController->controllerMapChanged();
        midiMappingChanged.notify(this);
        return;
    case -1028:
        snapshotRecalled();
        return;
    case -1027:
        // Only a real controller number reaches the map.
        if (lastTouchedParameter != -1 && value >= 0 && value < ControllerMapping::controllerCount) {
            // With parameter 12 touched last, a value of 7 puts controller 7 on parameter 12. The
            // touched parameter is not reset here, so the next controller moved goes to it as well
            // until another is touched or learning ends.
            if (ControllerMapping* mapping = plugin->globalControllerMapping()) {
                mapping->assign(value, lastTouchedParameter);
                if (midiLearnController != nullptr)
                    midiLearnController->controllerLearned();
            }
        }
        // Called for every controller message, whether or not it led to an assignment.
        midiControllerMoved();
        return;
    case -1026:
        presetLoaded();
        return;
    case -1025:
        // -1 stands for all parameters. Any other value must be a valid index, and one outside the
        // range is ignored.
        if (value == -1)
            updateAllControls();
        else if (value >= 0 && value < plugin->parameterCount())
            parameterChanged(value);
        return;
    case -1024:
        notificationHook(value);
        return;
    case undoStepNotification:
        // No single parameter is behind this step, so the override records it without saving a
        // component default.
        pushUndoState(-1);
        return;
    case panelNotification:
        // The value packs two things: the panel number in the upper bits and a flag in the lowest.
        // 5 means panel 2 with the flag set, 4 means panel 2 without it.
        setInterfacePanel(value >> 1, (value & 1) != 0);
        return;
    case applySizeNotification:
        applyEditorSize();
        return;
    case midiLearnRefreshNotification:
        if (midiLearnController != nullptr)
            midiLearnController->refreshSelection();
        // Cleared even when the controller has gone, otherwise the next learn session would never
        // post a refresh. Clearing it after refreshSelection means that changes reported during
        // the refresh don't queue another one.
        midiLearnRefreshPosted = false;
        return;
    case -3: {
        // The member is emptied before the delete, so code reached from the destructor can't find
        // the dying dialog. With no dialog open the delete does nothing, and only the welcome hint
        // is considered.
        gui::Control* dialog = openDialog;
        openDialog = nullptr;
        delete dialog;
        GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
        if (shared != nullptr && shared->showWelcomeHint.get())
            presentWelcomeHint();
        return;
    }
    case -2: {
        // The manual among the unpacked documents, when it is there.
        const std::string folder = plugin->settingsFolder();
        // An empty settings folder means there is no place to look, and Help Topics then opens
        // nothing.
        if (!folder.empty())
            platform::openDocument(joinPath(folder, userManualName), folder);
        platform::reapOpeners();
        return;
    }
    case -1: {
        // The address is taken out and the member emptied, so each stored address is opened at
        // most once.
        const std::string address = pendingWebAddress;
        pendingWebAddress.clear();
        if (!address.empty())
            platform::openWebAddress(address);
        platform::reapOpeners();
        return;
    }
    default:
        return;
    }
}

void GenericPluginInterface::filesDropped(gui::BasicPoint<float>, const std::string& path)
{
    const std::string extension = getFileExtension(path);
    // A file with another extension is ignored without a message, and upper or lower case makes no
    // difference. Only a file that claims to be a preset can reach the error below.
    if (extension.empty() || compareNoCase(extension, plugin->presetExtension()) != 0)
        return;
    // A folder or a device named like a preset is no preset.
    if (!isRegularFile(path)) {
        ErrorResult result;
        // The path serves as the error text, so that the result passed on identifies the dropped
        // file.
        result.setError(-1, path);
        showErrorMessage("The preset file could not be opened.", result);
        return;
    }
    loadPreset(PresetEntry(path));
}

// Flags of 0 respect the user's setting and don't pin the hint.
void GenericPluginInterface::helpHint(const std::string& text) { showHelpHint(text, 0); }

// --- Help hints -------------------------------------------------------------------------

void GenericPluginInterface::showHelpHint(const std::string& text, std::int32_t flags)
{
    gui::ImageLabel* label = helpHintLabel();
    if (label == nullptr)
        return;
    label->text().text = substitutePluginName(text);
    GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    const bool hintsOn = shared == nullptr || shared->showInteractiveHelp.get();
    // Bit 1 of flags shows the text even if the user has turned hints off, and bit 2 pins it
    // through openHelpHint. With hints off, flags 3 shows and pins it while flags 0 hides it.
    // Empty text or a running MIDI learn hides the label whatever the flags.
    const bool show = !text.empty() && (hintsOn || (flags & 1) != 0) && midiLearnController == nullptr;
    if (label->visible.get() != show)
        label->visible = show;
    if (show) {
        if ((flags & 2) != 0)
            openHelpHint();
        // The label moves to the last place among its siblings: with 5 children that is index 4.
        if (gui::Control* parent = label->parentControl())
            parent->setChildIndex(label, int(parent->childList().size()) - 1);
    } else {
        // A hidden label can't be clicked to close it, so hints that openHelpHint switched off are
        // turned on again here.
        userInterface->helpHintsEnabled = true;
    }
}

void GenericPluginInterface::openHelpHint()
{
    gui::ImageLabel* label = helpHintLabel();
    if (label == nullptr)
        return;
    label->hitThreshold = 240;
    // A pinned hint stays until it is clicked. closeHelpHint then reverses the three changes made
    // here, so anything added to one method belongs in the other too.
    label->clickEvent.setPrimaryHandler([this] { closeHelpHint(); });
    userInterface->helpHintsEnabled = false;
}

void GenericPluginInterface::presentWelcomeHint()
{
    // Leaving before the setting is touched keeps the welcome hint due for a later occasion when
    // there is a label to show it.
    if (helpHintLabel() == nullptr)
        return;
    if (GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings())
        shared->showWelcomeHint = false;
    // The text is set before the hint is pinned, because openHelpHint turns helpHintsEnabled off.
    userInterface->setHelpHint(welcomeHint);
    openHelpHint();
}

// --- Preset name button -----------------------------------------------------------------

void GenericPluginInterface::buildPresetNameMenu()
{
    auto* button = dynamic_cast<gui::Button*>(barControls[PresetName]);
    if (button != nullptr) {
        if (presetBrowser != nullptr) {
            // With a browser the button must not open a menu of its own; pressing it shows the
            // browser instead.
            button->popupMenu = nullptr;
            button->touchFlags = 9;
            button->mouseDownEvent.setPrimaryHandler([this, button] {
                // Only button 0 opens the browser, which leaves the right click to the handler set
                // further down. The browser is tested again because this runs long after the
                // handler was installed.
                if (button->lastButton != 0 || presetBrowser == nullptr)
                    return;
                button->cancelPress();
                const gui::BasicRect<float> r = button->bounds.get();
                const gui::BasicPoint<float> origin = offsetInWindow(button->parentControl());
                // The anchor is the centre of the button. Its bounds are relative to its parent,
                // so the parent's offset is added: a parent at 200 and a button from 20 to 120
                // give 200 + 70 = 270.
                presetBrowser->setAnchorPoint(
                    {origin.x + (r.left + r.right) * 0.5f, origin.y + (r.top + r.bottom) * 0.5f});
                presetBrowser->show();
            });
        } else {
            // The button gets a plain pointer while presetMenu keeps ownership. buildPresetMenu
            // refills the same object, so the pointer needn't be set again after a rebuild.
            button->popupMenu = presetMenu.get();
        }
    }

    // The menu is built once and kept, whereas the button handlers around this block are set on
    // every call.
    if (presetNameMenu == nullptr) {
        presetNameMenu.reset(userInterface->platformDelegate().createPopupMenu());
        if (presetNameMenu != nullptr) {
            gui::Menu& menu = *presetNameMenu;
            PresetManager* manager = plugin->presetManager(-1);
            // refreshPresetNameMenu finds the items by position and expects Favorite and its
            // separator exactly when there is a cache.
            if (manager != nullptr && manager->cache() != nullptr) {
                menu.insertItem(menu.count(), commandItem("Favorite", [this] { toggleFavorite(); }));
                menu.addSeparator();
            }
            menu.insertItem(menu.count(), commandItem("Copy", [this] { copyPresetToClipboard(); }));
            menu.insertItem(menu.count(), commandItem("Paste", [this] { pastePresetFromClipboard(); }));
            menu.addSeparator();
            menu.insertItem(menu.count(), commandItem("Save", [this] { save(); }));
            menu.insertItem(menu.count(), commandItem("Save As...", [this] { saveAs(); }));
            presetNameMenu->openingEvent.setPrimaryHandler([this] { refreshPresetNameMenu(); });
        }
    }

    if (button != nullptr) {
        button->rightClickEvent.setPrimaryHandler([this, button] {
            if (presetNameMenu == nullptr)
                return;
            // lastPoint is relative to the button, so the button's own offset is included here,
            // unlike in the browser handler above.
            const gui::BasicPoint<float> at = offsetInWindow(button) + button->lastPoint;
            // The menu is anchored to a rectangle of 1 x 1 at the point of the click.
            presetNameMenu->popup({at.x, at.y, at.x + 1, at.y + 1});
        });
    }
}

void GenericPluginInterface::updatePresetNameButton()
{
    auto* button = dynamic_cast<gui::Button*>(barControls[PresetName]);
    gui::Text* line = button != nullptr ? button->segment(0) : nullptr;
    if (line == nullptr)
        return;
    const PresetState* state = plugin->presetState();
    if (state != nullptr && line->text.get() != state->name.get())
        line->text = state->name.get();
    gui::Color colour = presetNameColour;
    if (state != nullptr && state->modified.get()) {
        // a x 160 / 255, rounded.
        const std::uint32_t x = std::uint32_t(colour.a) * 160u + 128u;
        colour.a = static_cast<std::uint8_t>((x + x / 256u) / 256u);
    }
    // The button is repainted only when the colour differs, so repeated calls with the same state
    // cost little.
    if (!(line->colour.get() == colour)) {
        line->colour = colour;
        button->invalidateRect(button->localRect);
    }
}

// --- Preset commands --------------------------------------------------------------------

void GenericPluginInterface::save()
{
    const PresetState* state = plugin->presetState();
    const std::string path = state != nullptr ? state->path.get() : std::string();
    // A preset that has no file yet can't be overwritten, so the command becomes Save As.
    if (path.empty()) {
        saveAs();
        return;
    }
    // The path is copied into the callback. If another preset is loaded before the question is
    // answered, the file that was asked about is still the one written.
    userInterface->platformDelegate().messageBox(
        "Are you sure you want to overwrite  '" + state->name.get() + "'?", 3, [this, path] {
            auto entry = std::make_unique<PresetEntry>(path);
            savePresetWithMessage(*entry);
        });
}

void GenericPluginInterface::saveAs() { showSavePresetDialog(); }

void GenericPluginInterface::saveAsDefault()
{
    PresetManager* manager = plugin->presetManager(-1);
    // With an empty folder the joined name would no longer point into the preset folder, so
    // nothing is saved.
    if (manager == nullptr || manager->path().empty())
        return;
    // The default preset is an ordinary file in the main preset folder, named by the default name
    // plus the extension. It is written without asking first.
    savePresetWithMessage(PresetEntry(joinPath(manager->path(), plugin->defaultPresetName() + plugin->presetExtension())));
}

void GenericPluginInterface::restoreFactoryPresets()
{
    userInterface->platformDelegate().messageBox(restoreQuestion, 3, [this] {
        // Only a failure is reported; a successful restore ends without a message.
        if (!plugin->installFactoryPresets(true))
            userInterface->platformDelegate().messageBox(restoreFailed, 1, nullptr);
    });
}

void GenericPluginInterface::refreshPresets()
{
    if (PresetManager* manager = plugin->presetManager(-1))
        manager->rescan();
}

void GenericPluginInterface::toggleFavorite()
{
    PresetManager* manager = plugin->presetManager(-1);
    PresetCache* cache = manager != nullptr ? manager->cache() : nullptr;
    const PresetState* state = plugin->presetState();
    // The same condition under which refreshPresetNameMenu hides the Favorite item, so a call that
    // arrives by another way does nothing either.
    if (cache == nullptr || state == nullptr || state->path.get().empty())
        return;
    PresetEntry entry(state->path.get());
    if (cache->isFavorite(&entry))
        cache->removeFavorite(&entry);
    else
        cache->addFavorite(&entry);
}

void GenericPluginInterface::toggleProgramChanges()
{
    if (GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings())
        shared->enableMidiProgramChanges = !shared->enableMidiProgramChanges.get();
    // Listeners are told even when there are no shared settings and nothing was toggled, so they
    // should read the setting themselves.
    programChangesToggled.notify(this);
}
