/*
 * Implements the editor behaviour shared by plug-in windows: recording control gestures as undo
 * steps, floating a value display next to the control in use, and running the preset load, save,
 * copy and paste commands. A gesture goes through the ControlChangeManager base first, then marks
 * the preset as modified or compares the parameters with the undo history. A successful preset
 * load or paste posts undoStepNotification instead, which comes back through onPluginNotification
 * and records the step there. Popup placement works in root control coordinates. The plug-in
 * pointer may be null, in which case the preset commands do nothing.
 */
#include "editor/generic_plugin_interface_base.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <sstream>

#include "core/error_result.h"
#include "core/version_info.h"
#include "gui/controls/popup_button.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/file_dialogs.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/presets/custom_preset_loader.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/presets/preset_state.h"
#include "plugin/state/plugin_snapshots.h"

// Takes ownership of the user interface, which must not be null; the destructor deletes it. The
// plug-in is optional.
GenericPluginInterfaceBase::GenericPluginInterfaceBase(gui::UserInterface* ui, GenericPlugin* plugin)
    : ControlChangeManager(plugin), userInterface(ui)
{
    // One slot per parameter index, so an index can be used directly in bindings. A negative count
    // is treated as 0.
    bindings.resize(plugin != nullptr ? std::size_t(std::max(plugin->parameterCount(), 0)) : 0);
    userInterface->addListener(this);
    valueDisplay = new ParameterValueDisplay(*this);
    valueDisplay->parent = userInterface->rootControl();
    valueDisplay->lineText(0).bold = true;
    valueDisplay->lineText(1).bold = false;
    if (plugin != nullptr) {
        // onControlGesture indexes the history's current entry directly, so the history is
        // initialised before any control can send a gesture.
        if (GenericPlugin::UndoHistory* history = plugin->undoHistory())
            history->initialise();
        if (GenericPlugin::CompareStates* compare = plugin->compareStates())
            compare->initialise();
    }
}

GenericPluginInterfaceBase::~GenericPluginInterfaceBase()
{
    // The display is a child of the root control, so it goes while the user interface still
    // exists. The listener is likewise removed before the interface is deleted.
    delete valueDisplay;
    valueDisplay = nullptr;
    display = nullptr;
    delete presetFileDialog;
    userInterface->removeListener(this);
    delete userInterface;
    delete animator;
}

// The base takes ownership and deletes the animator in its destructor. The handler keeps a
// reference to the base, and each frame calls the virtual requestDisplayData, so an editor's
// override receives it.
void setAnimator(GenericPluginInterfaceBase& base, gui::Animator* animator)
{
    base.animator = animator;
    if (animator != nullptr)
        animator->frameEvent.setPrimaryHandler([&base] { base.requestDisplayData(); });
}

void GenericPluginInterfaceBase::refreshAll()
{
    userInterface->images().filled = true;
    // Controls added after the constructor ran can follow the display in the child list. This
    // moves it back to the last position, for example index 9 of 10 children.
    if (gui::Control* parent = valueDisplay->parentControl())
        parent->setChildIndex(valueDisplay, int(parent->childList().size()) - 1);
    updateAllControls();
    channelLayoutChanged();
    userInterface->acceptDroppedFiles = true;
}

gui::Menu* GenericPluginInterfaceBase::componentPresetMenu(std::int32_t, std::int32_t)
{
    return nullptr;
}

bool GenericPluginInterfaceBase::isMidiLearnActive()
{
    return false;
}

void GenericPluginInterfaceBase::requestDisplayData()
{
    // The host adapters have no display-data request yet; an editor that
    // shows process data overrides this.
}

void GenericPluginInterfaceBase::controlRightClicked(gui::Control*) {}

gui::BasicRect<float> GenericPluginInterfaceBase::dialogAnchorRect()
{
    return {0, 0, 0, 0};
}

void GenericPluginInterfaceBase::updateAllControls()
{
    // -1 stands for all parameters instead of one index.
    parameterChanged(-1);
}

void GenericPluginInterfaceBase::onPluginNotification(std::int32_t code, std::int32_t)
{
    // Posted after a preset was loaded or pasted. No single parameter caused the step, hence -1.
    // Other codes are ignored here.
    if (code == undoStepNotification)
        pushUndoState(-1);
}

void GenericPluginInterfaceBase::channelLayoutChanged()
{
    // The base class handles the new layout first, so handlers of the event run after its update.
    ControlChangeManager::channelLayoutChanged();
    channelLayoutChangedEvent.notify(this);
}

// --- Edits and undo ---------------------------------------------------------------

void GenericPluginInterfaceBase::onControlGesture(gui::ValueControl* control, AbstractPluginParameter* parameter,
                                                  std::int32_t phase, std::int32_t delta)
{
    if (control == nullptr || parameter == nullptr)
        return;
    ControlChangeManager::onControlGesture(control, parameter, phase, delta);
    if (plugin == nullptr)
        return;
    // Phase 1 marks the preset as modified even if the value later returns to where it started;
    // phase 2 decides about the undo step.
    if (phase == 1) {
        if (PresetState* state = plugin->presetState())
            state->modified = true;
    } else if (phase == 2) {
        GenericPlugin::UndoHistory* history = plugin->undoHistory();
        if (history == nullptr)
            return;
        const GenericPlugin::Snapshot& last = history->list()[history->currentIndex];
        const int count = plugin->parameterCount();
        // A snapshot with another parameter count always counts as different, which also keeps the
        // loop from reading past its values.
        bool differs = int(last.values.size()) != count;
        // Compares every parameter, not just the edited one, since linked controls may have moved
        // others. The negated test makes NaN count as a difference. A drag from 0.5 to 0.6 and
        // back to 0.5 adds no step; one that ends at 0.6 does.
        for (int i = 0; i < count && !differs; ++i)
            if (AbstractPluginParameter* p = plugin->parameter(i))
                differs = !(std::fabs(p->value() - last.values[std::size_t(i)]) <= FLT_EPSILON);
        if (differs)
            pushUndoState(parameter->index());
    }
}

// The index is unused here but reaches overrides: the edited parameter after a gesture, -1 after a
// preset change. Without an undo history nothing is recorded.
void GenericPluginInterfaceBase::pushUndoState(std::int32_t)
{
    if (plugin != nullptr)
        if (GenericPlugin::UndoHistory* history = plugin->undoHistory())
            history->push();
}

// --- Value display ------------------------------------------------------------------

void GenericPluginInterfaceBase::showValueFor(gui::Control* control)
{
    // Ends the previous use of the display before it is given another control.
    valueDisplay->release();
    auto* valueControl = dynamic_cast<gui::ValueControl*>(control);
    // A control may report to a different ControlChangeManager. Null is passed for this editor's
    // own controls and for those without a manager, and fillLines then uses this object's
    // bindings.
    ControlChangeManager* source =
        valueControl != nullptr ? dynamic_cast<ControlChangeManager*>(valueControl->listener) : nullptr;
    valueDisplay->showForControl(this, control, source == this ? nullptr : source);
}

void GenericPluginInterfaceBase::hideValue(gui::Control*)
{
    valueDisplay->release();
}

void GenericPluginInterfaceBase::applyValue(ParameterValueDisplay& d, std::int32_t line, float value)
{
    d.setParameterValue(line - 1, value);
}

bool GenericPluginInterfaceBase::canEditLine(ParameterValueDisplay& d, std::int32_t line)
{
    const std::int32_t e = line - 1;
    if (e < 0 || std::size_t(e) >= d.entries.size())
        return false;
    const AbstractPluginParameter* p = d.entries[std::size_t(e)].parameter;
    return p != nullptr && p->kind() == AbstractPluginParameter::Continuous;
}

bool GenericPluginInterfaceBase::parseLine(ParameterValueDisplay& d, std::int32_t line, const std::string& text,
                                           float& value)
{
    const std::int32_t e = line - 1;
    if (e < 0 || std::size_t(e) >= d.entries.size() || d.entries[std::size_t(e)].parameter == nullptr)
        return false;
    float parsed = 0.0f;
    // Text that parses to NaN is refused like unreadable text. The caller's value is written only
    // on success, so a failed entry leaves it unchanged.
    if (!d.entries[std::size_t(e)].parameter->parseText(text, parsed) || std::isnan(parsed))
        return false;
    value = parsed;
    return true;
}

void GenericPluginInterfaceBase::fillLines(ParameterValueDisplay& d)
{
    d.hitThreshold = 255;
    // One line is taken by the title, so at most maxLines - 1 entries fit; further ones are not
    // shown.
    const std::size_t shownEntries = std::min<std::size_t>(d.entries.size(), ParameterValueDisplay::maxLines - 1);
    for (std::size_t i = 0; i < shownEntries; ++i) {
        const ParameterValueDisplay::Entry& entry = d.entries[i];
        d.lineText(int(i) + 1).text = entry.parameter != nullptr ? entry.parameter->valueText(entry.value) : "";
    }
    // The first entry alone decides the position. If its parameter is missing, out of range or not
    // bound to a control, the text is updated but the display stays where it is.
    if (d.entries.empty() || d.entries.front().parameter == nullptr)
        return;
    // The index must be looked up in the manager that owns the control, because each manager has
    // its own bindings.
    const ControlChangeManager& m = d.sourceManager != nullptr ? *d.sourceManager : *this;
    const std::int32_t index = d.entries.front().parameter->index();
    if (index < 0 || std::size_t(index) >= m.bindings.size())
        return;
    if (gui::ValueControl* control = m.bindings[std::size_t(index)].control)
        placeValueDisplay(&d, popupAnchorRect(control, d.popupSource));
}

// --- Placement ------------------------------------------------------------------------

gui::BasicRect<float> GenericPluginInterfaceBase::rootRect() const
{
    gui::RootControl* root = userInterface->rootControl();
    if (root == nullptr)
        return {};
    return {0, 0, root->width(), root->height()};
}

// Sides are 0 left, 1 right, 2 above and 3 below the anchor; any other value centres the popup on
// it. Measurements use the drawn rectangle, which can differ from the control's bounds.
void GenericPluginInterfaceBase::placePopup(gui::Control* popup, gui::BasicRect<float> anchor, std::int32_t side,
                                            float gap, gui::BasicRect<float> bounds)
{
    if (popup == nullptr)
        return;
    const gui::BasicRect<float> root = rootRect();
    bounds.intersect(root);
    const gui::BasicRect<float> drawn = popup->drawRect();
    const float w = drawn.width();
    const float h = drawn.height();
    // Both axes start centred on the anchor. A valid side then replaces only the axis it lies on,
    // so a popup below stays centred horizontally.
    float x = (anchor.left + anchor.right) / 2 - w / 2;
    float y = (anchor.top + anchor.bottom) / 2 - h / 2;
    const auto place = [&](std::int32_t s) {
        switch (s) {
        case 0: return anchor.left - gap - w;
        case 1: return anchor.right + gap;
        case 2: return anchor.top - gap - h;
        default: return anchor.bottom + gap;
        }
    };
    if (side >= 0 && side <= 3) {
        const bool horizontal = side < 2;
        const float start = horizontal ? bounds.left : bounds.top;
        const float end = horizontal ? bounds.right : bounds.bottom;
        const float size = horizontal ? w : h;
        float c = place(side);
        // Flips to the opposite side, as ^ 1 swaps 0 with 1 and 2 with 3. With an anchor from 270
        // to 290, gap 4, height 20 and bounds ending at 300, below would span 294 to 314, so the
        // popup goes above at 246. The other side is not tested; the limits below handle a poor
        // fit there.
        if (!(c >= start && c + size < end))
            c = place(side ^ 1);
        (horizontal ? x : y) = c;
    }
    // The order matters for a popup larger than the bounds: the right and bottom limits win. A
    // width of 120 in bounds from 0 to 100 gives x = -20.
    x = std::min(std::max(x, bounds.left), bounds.right - w);
    y = std::min(std::max(y, bounds.top), bounds.bottom - h);
    // x and y locate the drawn area relative to the root, so its offset is subtracted to get the
    // control's position: a drawn left of -3 and x = 50 give 53.
    popup->parent = userInterface->rootControl();
    // setBounds writes only when an edge moves by more than 0.001.
    popup->setBounds(x - drawn.left, y - drawn.top, popup->width(), popup->height());
}

void GenericPluginInterfaceBase::placeValueDisplay(gui::Control* d, gui::BasicRect<float> anchor)
{
    // Prefers a place 4 units below the anchor and moves above it when there is no room.
    placePopup(d, anchor, 3, 4, rootRect());
}

gui::BasicRect<float> GenericPluginInterfaceBase::popupAnchorRect(gui::Control* control, gui::Control* second)
{
    // drawRect is in the control's own coordinates; adding the window position of its origin
    // converts it.
    const auto inRoot = [](gui::Control* c) {
        const gui::BasicRect<float> r = c->drawRect();
        const gui::BasicPoint<float> o = c->toWindow({0, 0});
        return r.offsetBy(o.x, o.y);
    };
    gui::BasicRect<float> result = control != nullptr ? inRoot(control) : gui::BasicRect<float>{};
    if (second != nullptr) {
        const gui::BasicRect<float> other = inRoot(second);
        // An empty rectangle is left out rather than united, so its corner cannot stretch the
        // result towards the origin.
        if (!other.isEmpty())
            result = result.isEmpty() ? other : result.united(other);
    }
    return result;
}

gui::Bitmap* GenericPluginInterfaceBase::bitmap(std::int32_t index)
{
    // An index outside the list gives null, so callers must check the result. The bitmap stays in
    // the user interface's image list.
    std::vector<gui::Bitmap*>& images = userInterface->images().images;
    if (index < 0 || std::size_t(index) >= images.size())
        return nullptr;
    return images[std::size_t(index)];
}

std::string GenericPluginInterfaceBase::substitutePluginName(const std::string& text) const
{
    static const std::string key = "$plugin";
    const VersionInfo* version = plugin != nullptr ? plugin->versionInfo() : nullptr;
    const std::string name = version != nullptr ? version->productName() : std::string();
    std::string out;
    std::size_t from = 0;
    // A single pass that continues after each key, so a product name containing the key is not
    // expanded again. With the name "Foo", "About $plugin" becomes "About Foo"; without version
    // information the key is simply removed.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
        out.append(text, from, at - from);
        out += name;
        from = at + key.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

// --- Presets --------------------------------------------------------------------------

void GenericPluginInterfaceBase::showErrorMessage(const std::string& text, const ErrorResult& result)
{
    std::string message = text;
    if (!result.text.empty())
        message += "\n" + result.text;
    userInterface->platformDelegate().messageBox(message, 1, nullptr);
}

void GenericPluginInterfaceBase::loadPreset(const PresetEntry& entry)
{
    if (plugin == nullptr)
        return;
    // The undo step is posted only after a successful load; a failure shows a message and adds
    // none.
    const ErrorResult result = plugin->loadPreset(entry);
    if (result.failed())
        showErrorMessage("The preset file could not be opened.", result);
    else
        userInterface->pushNotification(0, undoStepNotification, 0);
}

bool GenericPluginInterfaceBase::canPastePreset()
{
    if (plugin == nullptr)
        return false;
    const std::string text = userInterface->platformDelegate().clipboardText();
    // Rejects empty or oversized text before a loader is created for it.
    if (text.empty() || text.size() > maxClipboardPresetSize)
        return false;
    std::unique_ptr<CustomPresetLoader> loader(plugin->newPresetLoader());
    if (loader == nullptr)
        return false;
    loader->currentVersion = plugin->info().presetFormat;
    std::istringstream stream(text);
    ErrorResult result;
    // Reads only the header, so a true result means the text looks like a preset, not that the
    // rest of it will load.
    loader->readHeaderFromStream(result, stream, -1, std::string());
    return !result.failed();
}

void GenericPluginInterfaceBase::copyPresetToClipboard()
{
    if (plugin == nullptr)
        return;
    std::ostringstream stream;
    plugin->mainCollection().writePresetDocument(stream, plugin->info().presetFormat, true);
    userInterface->platformDelegate().setClipboardText(stream.str());
}

void GenericPluginInterfaceBase::pastePresetFromClipboard()
{
    if (plugin == nullptr)
        return;
    static const char* const failed = "Could not paste from the clipboard.";
    const std::string text = userInterface->platformDelegate().clipboardText();
    // Repeats the size test of canPastePreset, because the clipboard can change between that check
    // and the command.
    if (text.size() > maxClipboardPresetSize) {
        ErrorResult tooLarge;
        tooLarge.setError(-1, "The clipboard text is too large for a preset.");
        showErrorMessage(failed, tooLarge);
        return;
    }
    std::istringstream stream(text);
    const ErrorResult result = plugin->loadPresetFromStream(stream);
    if (result.failed())
        showErrorMessage(failed, result);
    else
        userInterface->pushNotification(0, undoStepNotification, 0);
}

void GenericPluginInterfaceBase::showSavePresetDialog()
{
    if (plugin == nullptr)
        return;
    // Created on first use, then kept for later calls and deleted by the destructor.
    if (presetFileDialog == nullptr) {
        presetFileDialog = userInterface->platformDelegate().createOpenSaveDialog();
        if (presetFileDialog == nullptr)
            return;
    }
    // The dialog also serves opening presets, which puts its own completion here.
    presetFileDialog->finishedEvent.setPrimaryHandler(this, &GenericPluginInterfaceBase::onPresetDialogClosed);
    if (PresetManager* manager = plugin->presetManager(-1))
        presetFileDialog->initialFolder = manager->path();
    const std::string ext = plugin->presetExtension();
    presetFileDialog->filter = "Kelvarine Preset (*" + ext + ")|*" + ext + "|Any File (*.*)|*.*";
    // The filter needs the extension with its dot, the default extension goes without: ".abc"
    // gives "*.abc" and "abc".
    presetFileDialog->defaultExtension = ext.size() > 0 && ext[0] == '.' ? ext.substr(1) : ext;
    presetFileDialog->title = std::string("Preset");
    presetFileDialog->anchorRect = dialogAnchorRect();
    presetFileDialog->run(true);
}

void GenericPluginInterfaceBase::onPresetDialogClosed()
{
    // Reached through the handler that showSavePresetDialog installs after its null test, so the
    // plug-in pointer is used directly here.
    if (presetFileDialog->accepted.get()) {
        auto entry = std::make_unique<PresetEntry>(presetFileDialog->file.get());
        savePresetWithMessage(*entry);
        return;
    }
    // When the dialog is dismissed nothing is saved, but the preset folder's program numbers are
    // assigned again, followed by the cache folders if a cache exists.
    if (PresetManager* manager = plugin->presetManager(-1)) {
        manager->assignProgramNumbers(manager->path());
        if (manager->cache() != nullptr)
            manager->updateCacheFolders();
    }
}

void GenericPluginInterfaceBase::savePresetWithMessage(const PresetEntry& entry)
{
    // Success is silent, and so is a missing plug-in; only a failed save shows the message with
    // the file's path.
    if (plugin == nullptr || plugin->savePreset(entry))
        return;
    userInterface->platformDelegate().messageBox(
        "An error occurred while saving the preset. Please check that the preset file is writable: " + entry.path, 1,
        nullptr);
}
