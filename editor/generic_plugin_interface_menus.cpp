// The editor's menus (help, MIDI, preset) and the commands and window
// handlers behind them.
#include <cmath>
#include <memory>
#include <string>

#include "core/error_result.h"
#include "editor/generic_plugin_interface.h"
#include "editor/midi_learn_controller.h"
#include "gui/controls/button.h"
#include "gui/controls/image.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/file_dialogs.h"
#include "gui/core/popup_menu.h"
#include "gui/core/root_control.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/presets/preset_cache.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/presets/preset_state.h"
#include "plugin/state/plugin_settings.h"

namespace {

// An item whose selection calls fn.
template <class F>
gui::MenuItem* commandItem(const std::string& text, F fn)
{
    auto* item = new gui::MenuItem(text);
    item->selected.setPrimaryHandler(std::move(fn));
    return item;
}

// Inserting at count() puts the item after the last one, so each menu lists its entries in the
// order of the append calls.
void append(gui::Menu& menu, gui::MenuItem* item) { menu.insertItem(menu.count(), item); }

std::int32_t roundedValue(const AbstractPluginParameter& p)
{
    // lround takes halves away from zero, so 0.4 gives 0 and 0.5 gives 1. The MIDI state is tested
    // as a whole number because the parameter itself holds a float.
    return static_cast<std::int32_t>(std::lround(p.value()));
}

std::string currentPresetPath(const GenericPlugin& plugin)
{
    // A missing state and a state without a path both come back as an empty string, which the
    // preset menus treat as "no preset file is current".
    const PresetState* state = plugin.presetState();
    return state != nullptr ? state->path.get() : std::string();
}

// The folder's path with one separator at its end.
std::string folderPrefix(const std::string& path)
{
    // An empty path stays empty instead of turning into "/", which would match every absolute path
    // in the prefix test of buildPresetMenu. "/p/User" becomes "/p/User/", and a path that already
    // ends in a separator is returned unchanged.
    if (path.empty() || path.back() == '/')
        return path;
    return path + "/";
}

} // namespace

// Picking an entry of the Clear submenu releases that one controller by assigning it the unmapped
// value. The mapping is fetched at the time of selection, and without one only the base class
// reacts.
void GenericPluginInterface::MidiMenuItem::select()
{
    gui::MenuItem::select();
    if (ControllerMapping* mapping = editor->plugin->globalControllerMapping())
        mapping->assign(controller, ControllerMapping::unmapped);
}

void GenericPluginInterface::bindingsChanged()
{
    // One refresh of the overlay for any number of binding changes.
    if (midiLearnController == nullptr || midiLearnRefreshPosted)
        return;
    // The flag stays set until onPluginNotification has handled this code, so ten binding changes
    // before the queue is drained push one notification. The handler has to clear it, or later
    // changes would be dropped by the test above.
    midiLearnRefreshPosted = true;
    notify(midiLearnRefreshNotification, 0);
}

// The controller pointer decides, not the midiLearnActive property. onMidiLearnActiveChanged
// clears the pointer before the overlay fades out, so learning already counts as inactive while
// the overlay can still be seen.
bool GenericPluginInterface::isMidiLearnActive() { return midiLearnController != nullptr; }

void GenericPluginInterface::pushUndoState(std::int32_t index)
{
    undoStateHook();
    GenericPluginInterfaceBase::pushUndoState(index);
    updateBarControls();
    // An index of -1, as sent for undoStepNotification, records a step with no single parameter
    // behind it, so no default is stored. With 10 parameters, indices 0 to 9 pass.
    if (index >= 0 && index < plugin->parameterCount())
        plugin->saveComponentDefault(plugin->parameter(index));
}

bool GenericPluginInterface::loadComponentPreset(ErrorResult& result, const PresetEntry& entry, std::int32_t version,
                                                 std::int32_t row, std::int32_t column)
{
    PresetParameterCollection* collection = componentCollection(row, column);
    // When there is no collection at that place the answer is false and result is left untouched,
    // so a caller can't rely on result alone to notice the failure.
    return collection != nullptr && collection->loadPresetFile(result, entry, version);
}

void GenericPluginInterface::loadDefaultComponentPreset(ErrorResult& result, std::int32_t row, std::int32_t column)
{
    // Rows may differ in length, so the column is checked against its own row, and the row has to
    // be checked first because it indexes the outer list. With rows of 3 and 1 handlers, row 1
    // column 2 is refused.
    if (row < 0 || row >= std::int32_t(componentPresetHandlers.size()) || column < 0 ||
        column >= std::int32_t(componentPresetHandlers[std::size_t(row)].size())) {
        result.setError(-1, "Default component preset not found.");
        return;
    }
    // Only a failure is copied into result. After a successful load it still holds whatever the
    // caller passed in.
    const ErrorResult loaded = componentPresetHandlers[std::size_t(row)][std::size_t(column)]->loadDefault();
    if (loaded.failed())
        result.setError(loaded.code, loaded.text);
}

// --- Help menu ------------------------------------------------------------------------

void GenericPluginInterface::buildHelpMenu()
{
    if (helpMenu == nullptr)
        return;
    gui::Menu& menu = *helpMenu;
    // The menu object is kept and refilled, so a rebuild doesn't double the entries and pointers
    // to the menu stay good.
    menu.clear();
    GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    // The command only queues code -2. The manual is opened later by onPluginNotification, outside
    // the menu's own callback.
    append(menu, commandItem("Help Topics", [this] { notify(-2, 0); }));

    gui::MenuItem* hints = new gui::MenuItem("Show Interactive Help Hints");
    // Without shared settings the hints count as on, the same default that showHelpHint uses. The
    // component displays further down count as off in that case.
    hints->checked = shared == nullptr || shared->showInteractiveHelp.get();
    // The handler keeps a pointer to its own item and copies the new setting into the check mark,
    // so a toggle needs no rebuild of the menu.
    hints->selected.setPrimaryHandler([this, hints] {
        GenericPlugin::SharedSettings* s = GenericPlugin::sharedSettings();
        if (s == nullptr)
            return;
        s->showInteractiveHelp = !s->showInteractiveHelp.get();
        hints->checked = s->showInteractiveHelp.get();
        // Set whichever way the setting was toggled, because openHelpHint may have switched it off
        // while a hint was pinned.
        userInterface->helpHintsEnabled = true;
    });
    append(menu, hints);

    // frameFlags is a bit mask. Bit 4 adds this entry and bit 1 adds the MIDI switch in
    // buildMidiMenu, so a value of 5 gives both.
    if ((frameFlags & 4) != 0) {
        gui::MenuItem* displays = new gui::MenuItem("Show Component Displays");
        displays->checked = shared != nullptr && shared->showComponentDisplays.get();
        displays->selected.setPrimaryHandler([displays] {
            GenericPlugin::SharedSettings* s = GenericPlugin::sharedSettings();
            if (s == nullptr)
                return;
            s->showComponentDisplays = !s->showComponentDisplays.get();
            displays->checked = s->showComponentDisplays.get();
        });
        append(menu, displays);
    }
    menu.addSeparator();
    append(menu, commandItem("Kelvarine Web Site", [this] {
               // A notification carries only two integers, so the address waits in this member and
               // must be stored before the push. The handler of -1 takes it and empties it; if two
               // addresses are picked before the queue is drained, the later one is opened and the
               // second -1 finds nothing left to open.
               pendingWebAddress = webAddress(0);
               notify(-1, 0);
           }));
    append(menu, commandItem("Kelvarine Support", [this] {
               pendingWebAddress = webAddress(1);
               notify(-1, 0);
           }));
    menu.addSeparator();
    append(menu, commandItem("About", [this] { showAbout(); }));
}

// --- MIDI menu ------------------------------------------------------------------------

void GenericPluginInterface::buildMidiMenu()
{
    if (midiMenu == nullptr)
        return;
    gui::Menu& menu = *midiMenu;
    menu.clear();
    if ((frameFlags & 1) != 0) {
        AbstractPluginParameter* state = plugin->midiStateParameter();
        gui::MenuItem* enable = commandItem("Enable MIDI", [this] {
            if (AbstractPluginParameter* p = plugin->midiStateParameter())
                p->setValue(roundedValue(*p) != 0 ? 0.0f : 1.0f, 0);
        });
        // The parameter runs the other way round from the label: a value that rounds to 0 shows as
        // enabled and any other as disabled. Without the parameter, MIDI is shown as enabled.
        enable->checked = state == nullptr || roundedValue(*state) == 0;
        append(menu, enable);
        menu.addSeparator();
    }

    // The submenu lists the controllers in use, one entry for each target that has one, such as
    // "7: Cutoff" for controller 7 on a parameter with that short name. A negative controllerFor
    // result means there is nothing to clear.
    auto* clear = new gui::MenuItem("Clear");
    if (ControllerMapping* mapping = plugin->globalControllerMapping()) {
        const int count = plugin->parameterCount();
        for (int i = 0; i < count; ++i) {
            const int c = mapping->controllerFor(i);
            AbstractPluginParameter* p = plugin->parameter(i);
            if (c >= 0 && p != nullptr)
                append(*clear, new MidiMenuItem(std::to_string(c) + ": " + p->shortName(), c, this));
        }
        const auto& extra = plugin->extraMidiTargets();
        // Extra targets share the map with the parameters but are numbered from extraTargetBase,
        // so the entry at index 2 is looked up as extraTargetBase + 2.
        for (std::size_t k = 0; k < extra.size(); ++k) {
            const int c = mapping->controllerFor(ControllerMapping::extraTargetBase + std::int32_t(k));
            if (c >= 0 && extra[k] != nullptr)
                append(*clear, new MidiMenuItem(std::to_string(c) + ": " + extra[k]->name(), c, this));
        }
    }
    append(menu, clear);
    append(menu, commandItem("Revert", [this] { plugin->loadMidiMapFile(); }));
    append(menu, commandItem("Save", [this] { plugin->saveMidiMapFile(); }));
    if (plugin->info().type == GenericPluginInfo::soundSource)
        append(menu, commandItem("Load Factory Settings", [this] { plugin->loadDefaultMidiMap(); }));
    // Handlers run before the state of the Clear submenu is settled below, so its count is read
    // after they are done.
    extraEvent.notify(this);

    // This has to come before Clear All is added, since that item would make the count positive
    // even with no controller mapped. An empty submenu is greyed out and gets no Clear All.
    clear->enabled = clear->count() > 0;
    if (clear->count() > 0) {
        clear->addSeparator();
        append(*clear, commandItem("Clear All", [this] {
                   if (ControllerMapping* m = plugin->globalControllerMapping())
                       m->clearAll();
               }));
    }
}

// --- Preset menu ----------------------------------------------------------------------

void GenericPluginInterface::buildPresetMenu()
{
    if (presetMenu == nullptr)
        return;
    gui::Menu& menu = *presetMenu;
    menu.clear();
    // Where the option commands go. They land directly in this menu when a preset browser exists,
    // and in an Options submenu when the presets themselves have to be listed here.
    gui::Menu* options = &menu;
    if (presetBrowser == nullptr) {
        GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
        // Bit 0 tells buildPresetSubmenu that program changes are enabled. The same value is used
        // for the main folder and for the extra roots.
        const std::int32_t flags = shared != nullptr && shared->enableMidiProgramChanges.get() ? 1 : 0;
        const std::string current = currentPresetPath(*plugin);
        if (PresetManager* manager = plugin->presetManager(-1)) {
            buildPresetSubmenu(&menu, *manager, this, flags, current);
            menu.addSeparator();
            for (const auto& root : manager->extraRoots()) {
                if (root == nullptr)
                    continue;
                auto* item = new gui::MenuItem(root->name());
                buildPresetSubmenu(item, *root, this, flags, current);
                // Compared with the separator at the end, so "Presets2" is not inside "Presets".
                const std::string prefix = folderPrefix(root->path());
                // The root that holds the current preset is checked: "/p/User/" is compared with
                // the first 8 characters of "/p/User/Bass/a.klp". The two empty tests are needed
                // because comparing with an empty prefix gives 0, which would check the item.
                item->checked = !current.empty() && !prefix.empty() && current.compare(0, prefix.size(), prefix) == 0;
                append(menu, item);
            }
            // With no extra roots the separator added before the loop is enough; a second would
            // follow it directly.
            if (!manager->extraRoots().empty())
                menu.addSeparator();
        }
        append(menu, commandItem("Save As...", [this] { saveAs(); }));
        menu.addSeparator();
        auto* submenu = new gui::MenuItem("Options");
        append(menu, submenu);
        options = submenu;
    }

    GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    gui::MenuItem* programChanges = commandItem("Enable MIDI Program Changes", [this] { toggleProgramChanges(); });
    programChanges->checked = shared != nullptr && shared->enableMidiProgramChanges.get();
    append(*options, programChanges);
    options->addSeparator();
    append(*options, commandItem("Save As Default", [this] { saveAsDefault(); }));
    options->addSeparator();
    append(*options, commandItem("Open Other Preset...", [this] { openOtherPreset(); }));
    append(*options, commandItem("Change Preset Folder...", [this] { changePresetFolder(); }));
    append(*options, commandItem("Restore Factory Presets", [this] { restoreFactoryPresets(); }));
    append(*options, commandItem("Refresh", [this] { refreshPresets(); }));
}

void GenericPluginInterface::openOtherPreset()
{
    // The dialog is created on first use and kept in the member for later calls. If the platform
    // can't supply one, the command does nothing.
    if (presetFileDialog == nullptr) {
        presetFileDialog = userInterface->platformDelegate().createOpenSaveDialog();
        if (presetFileDialog == nullptr)
            return;
    }
    // Since the object is reused, its folder, filter, title, anchor and handler are set again
    // before each run.
    gui::OpenSaveDialog& dialog = *presetFileDialog;
    if (PresetManager* manager = plugin->presetManager(-1))
        dialog.initialFolder = manager->path();
    dialog.filter = std::string("Kelvarine Presets (*.klp)|*.klp|All Files (*.*)|*.*");
    const std::string extension = plugin->presetExtension();
    // The dialog gets the extension without its dot: ".klp" becomes "klp", while "klp" or an empty
    // extension passes unchanged.
    dialog.defaultExtension = !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
    dialog.title = std::string("Preset");
    dialog.anchorRect = dialogAnchorRect();
    // The handler goes through the member again instead of the local reference, so it copes with
    // the dialog having been dropped in the meantime. A cancelled dialog leaves accepted false and
    // loads nothing.
    dialog.finishedEvent.setPrimaryHandler([this] {
        if (presetFileDialog == nullptr || !presetFileDialog->accepted.get())
            return;
        auto entry = std::make_unique<PresetEntry>(presetFileDialog->file.get());
        loadPreset(*entry);
    });
    dialog.run(false);
}

// --- Help hint label ------------------------------------------------------------------

void GenericPluginInterface::closeHelpHint()
{
    gui::ImageLabel* label = helpHintLabel();
    if (label == nullptr)
        return;
    label->clickEvent.setPrimaryHandler(static_cast<NotifyEvent::Handler*>(nullptr));
    // This and the lines around it undo openHelpHint, which set the threshold to 240, installed
    // the click handler and turned hints off. Keep the two methods in step.
    label->hitThreshold = 255;
    label->visible = false;
    userInterface->helpHintsEnabled = true;
    userInterface->setHelpHint(std::string());
}

// --- MIDI learn ---------------------------------------------------------------------

void GenericPluginInterface::onMidiLearnActiveChanged()
{
    if (midiLearnActive.get()) {
        // A pinned hint is closed before the controller exists, as showHelpHint keeps the label
        // hidden for as long as there is one.
        closeHelpHint();
        if (midiLearnController == nullptr)
            midiLearnController = createMidiLearnController();
        // Creation may yield null, in which case no overlay opens, though midiLearnChanged is
        // still notified below.
        if (MidiLearnController* controller = midiLearnController) {
            for (BarControl type : {MidiLearn, MidiMenu}) {
                if (gui::Control* button = barControls[std::size_t(type)])
                    controller->addTarget(button, gui::Overlay::normalTarget);
            }
            // The hook runs after the bar buttons are registered and before learning starts, so
            // targets added in it are in place when the overlay is shown.
            midiLearnOverlayOpened(controller);
            controller->beginLearn();
            controller->show();
        }
    } else {
        // Forgetting the parameter stops later controller movements from being mapped: the -1027
        // handler assigns nothing while this is -1.
        lastTouchedParameter = -1;
        if (MidiLearnController* controller = midiLearnController) {
            // Cleared before endLearn, so a binding change reported from inside that call finds no
            // controller and posts no refresh. From here on the local pointer is what keeps track
            // of the overlay.
            midiLearnController = nullptr;
            controller->endLearn();
            if (auto* learnButton = dynamic_cast<gui::RolloverValueControl*>(barControls[MidiLearn])) {
                learnButton->hovered = false;
                learnButton->fadeToTarget();
            }
            if (animator != nullptr) {
                auto* fade = new gui::FadeAnimation(animator, controller, 0, controller->alpha.get());
                fade->duration = 200;
                // The overlay is closed only when the fade has finished. The handler holds the
                // local pointer because the member is already null, or may belong to a new learn
                // session by then.
                fade->finishedEvent.addHandler([controller] { controller->close(); });
            } else {
                controller->alpha = 0;
                controller->close();
            }
        }
    }
    midiLearnChanged.notify(this);
}

// --- Window handlers ----------------------------------------------------------------

void GenericPluginInterface::onFullScreenChanged()
{
    gui::RootControl* root = userInterface->rootControl();
    if (root == nullptr || !root->fullScreen.get())
        return;
    // Entering full screen without a chosen scale: the largest step at which
    // a 1500 px wide editor still fits the screen.
    gui::DeviceBacking& backing = userInterface->deviceBacking;
    const std::int32_t device = backing.deviceStepIndex();
    // An override other than -1 is a scale chosen for this device step, and it wins over the
    // automatic choice.
    if (backing.fullScreenOverrides[std::size_t(device)] != -1)
        return;
    std::int32_t index = backing.fullScreenDefault != -1 ? backing.fullScreenDefault : device;
    const float deviceScale = gui::DeviceBacking::steps[std::size_t(device)];
    const float screenWidth = userInterface->platformDelegate().screenSize().x;
    // The search only moves up from its starting step, and the first test keeps index + 1 inside
    // the table. With a device scale of 2 and a next step of 3 the editor needs 1500 * 3 / 2 =
    // 2250, which fits a screen 2560 wide but not one 1920 wide.
    while (index < gui::DeviceBacking::stepCount - 1 &&
           1500.0f * gui::DeviceBacking::steps[std::size_t(index + 1)] / deviceScale <= screenWidth)
        ++index;
    // Remembered as the default, so the next switch to full screen starts its search here instead
    // of at the device step.
    backing.fullScreenDefault = index;
}

void GenericPluginInterface::onMonitorChanged()
{
    if (sizeChecker == nullptr)
        return;
    // Switching off and on and then restarting makes the wait begin afresh even if a check was
    // already under way.
    sizeChecker->timer->running = false;
    sizeChecker->timer->running = true;
    sizeChecker->timer->restart();
}

void GenericPluginInterface::stopSizeCheck()
{
    if (sizeChecker != nullptr)
        sizeChecker->timer->running = false;
}

void GenericPluginInterface::onRootResized()
{
    gui::RootControl* root = userInterface->rootControl();
    if (root == nullptr)
        return;
    const bool fullScreen = root->fullScreen.get();
    // Full-screen and transitional sizes skip this block, so they never replace the stored window
    // size.
    if (!fullScreen && !root->inFullScreenTransition) {
        const auto w = static_cast<std::int32_t>(std::lround(root->width()));
        const auto h = static_cast<std::int32_t>(std::lround(root->height()));
        plugin->setEditorSize(w, h);
        // The plug-in may adjust the size it is given. If 400 x 300 is asked for and 800 x 600 is
        // kept, the root is resized and this call ends; the next call finds both sizes equal and
        // does the layout. The plug-in must accept a size it has returned itself, or the two would
        // keep calling each other.
        const std::int32_t ew = plugin->editorWidth();
        const std::int32_t eh = plugin->editorHeight();
        if (ew != w || eh != h) {
            // The allowed size comes back through this handler.
            root->setSize(float(ew), float(eh));
            return;
        }
    }
    gui::Bitmap& background = userInterface->background();
    // The background is loaded again only if its logical size no longer matches, so calls that
    // leave the size alone don't reload it.
    if (background.logicalWidth() != root->width() || background.logicalHeight() != root->height())
        loadBackground();
    if (auto* resize = dynamic_cast<gui::RolloverValueControl*>(barControls[Resize])) {
        // The hovered look of the resize button doubles as the full-screen indicator, and the fade
        // starts only when that state changes.
        if (resize->hovered != fullScreen) {
            resize->hovered = fullScreen;
            resize->fadeToTarget();
        }
    }
    layoutBars();
    updatePresetBrowser();
    updateSizeMenu();
    // This hook comes last, when the background, bars, preset browser and size menu already match
    // the new size.
    windowResized();
}

void GenericPluginInterface::onSizeRequest()
{
    gui::RootControl* root = userInterface->rootControl();
    // The host window is left alone in full screen and during the transition, when the root's size
    // is not the window's normal one.
    if (interfaceListener == nullptr || root == nullptr || root->fullScreen.get() || root->inFullScreenTransition)
        return;
    interfaceListener->resizeWindow(static_cast<std::int32_t>(std::lround(root->width())),
                                    static_cast<std::int32_t>(std::lround(root->height())));
}

// --- Preset name menu -----------------------------------------------------------------

void GenericPluginInterface::refreshPresetNameMenu()
{
    if (presetNameMenu == nullptr)
        return;
    gui::Menu& menu = *presetNameMenu;
    PresetManager* manager = plugin->presetManager(-1);
    PresetCache* cache = manager != nullptr ? manager->cache() : nullptr;
    // Items are found by position, in the order buildPresetNameMenu adds them. With a cache they
    // are Favorite 0, separator 1, Copy 2, Paste 3; without one Copy is 0 and Paste is 1. Any
    // change to that order has to be repeated here.
    int paste = 1;
    if (cache != nullptr && menu.count() >= 4) {
        const std::string path = currentPresetPath(*plugin);
        // Favorite and the separator after it are hidden together when no preset file is current,
        // so the menu doesn't open with a stray line.
        menu.item(0)->visible = !path.empty();
        menu.item(1)->visible = !path.empty();
        if (!path.empty()) {
            const PresetEntry entry(path);
            menu.item(0)->checked = cache->isFavorite(&entry);
        }
        paste = 3;
    }
    // Checked on each opening, because the clipboard can change between two openings of the menu.
    if (menu.count() > paste)
        menu.item(paste)->enabled = canPastePreset();
}

// --- Plug-in notification side --------------------------------------------------------

void GenericPluginInterface::notify(std::int32_t code, std::int32_t value)
{
    // Parameter changes have their own channel so they never crowd out the rest.
    userInterface->pushNotification(code == -1025 ? 1 : 0, code, value);
}

// A null entry leaves the current preset as it is.
void GenericPluginInterface::presetSelected(PresetEntry* entry)
{
    if (entry != nullptr)
        loadPreset(*entry);
}
