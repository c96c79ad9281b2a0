/*
 * Runs the plug-in's editor window: it keeps the window size, scaling, menus, bar buttons and
 * preset display in step with the plug-in. The constructor registers the editor as the plug-in's
 * listener, hooks the root control's events and starts a timer that checks the size. A product
 * then hands over its bar controls, which are kept by type in one table; a click is traced back to
 * its type there and acted on. Size changes meet in applyEditorSize, which moves itself to the UI
 * thread and takes the root lock. Requests for display data also drain the plug-in's MIDI queue
 * into the data receivers. The destructor detaches from the plug-in before it takes anything down.
 */
#include "editor/generic_plugin_interface.h"

#include <cctype>
#include <cmath>
#include <thread>

#include "core/version_info.h"
#include "editor/ab_button.h"
#include "editor/control_factory.h"
#include "editor/editor_size_check.h"
#include "gui/controls/button.h"
#include "gui/controls/light.h"
#include "gui/core/file_dialogs.h"
#include "gui/controls/popup_button.h"
#include "gui/controls/select_button.h"
#include "gui/core/popup_menu.h"
#include "core/threads/lock_free_queue.h"
#include "gui/core/text.h"
#include "plugin/midi/midi_record.h"
#include "gui/core/timer.h"
#include "plugin/presets/preset_parameter_collection.h"
#include "plugin/parameters/plugin_parameter.h"
#include "gui/render/png_filer.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/presets/preset_state.h"
#include "plugin/state/plugin_snapshots.h"
#include "gui/controls/value_control.h"
#include "gui/core/root_control.h"
#include "plugin/state/plugin_settings.h"

namespace {

// Placeholders until the maker's real addresses exist.
constexpr const char* homeAddress = "https://www.quellix.example/";
constexpr const char* supportAddress = "https://www.quellix.example/support/";
constexpr const char* shopAddress = "https://shop.quellix.example/";

constexpr const char* cannotResizeNotice =
    "Your host cannot dynamically resize the plug-in interface. To apply the new interface size, simply close "
    "the plug-in interface and then re-open it.";

std::int32_t roundToInt(float v) { return static_cast<std::int32_t>(std::lround(v)); }

// Sum of the offsets of control and of each ancestor that has a parent.
gui::BasicPoint<float> windowOffset(gui::Control* control)
{
    gui::BasicPoint<float> offset{0.0f, 0.0f};
    for (gui::Control* c = control; c != nullptr && c->parentControl() != nullptr; c = c->parentControl()) {
        offset.x += c->bounds.get().left;
        offset.y += c->bounds.get().top;
    }
    return offset;
}

} // namespace

// Polls the editor's size through a timer of its own. The handler reaches the editor by reference,
// so the checker must be gone before the editor is.
GenericPluginInterface::SizeChecker::SizeChecker(GenericPluginInterface& editor)
    : gui::Component(*editor.userInterface), editor(editor), timer(editor.userInterface->createTimer())
{
    timer->interval = 1000;
    timer->timerEvent.addHandler([this] { this->editor.checkSize(); });
    timer->running = true;
    timer->restart();
}

// createTimer hands out a plain pointer that this object owns. Deleting it here ends the calls
// into the editor.
GenericPluginInterface::SizeChecker::~SizeChecker() { delete timer; }

GenericPluginInterface::GenericPluginInterface(gui::UserInterface* userInterface, GenericPlugin* plugin,
                                               InterfaceListener* listener, std::string backgroundImageName)
    : GenericPluginInterfaceBase(userInterface, plugin),
      backgroundImageName(std::move(backgroundImageName)),
      interfaceListener(listener)
{
    // The function hands back a reference, so this assignment changes the factor for all code that
    // reads it, not for this editor alone.
    gui::imageGammaFactor() = 1.0f;
    factory.parent = userInterface->rootControl();
    factory.owner = this;
    plugin->setInterfaceListener(this);

    if (gui::RootControl* root = userInterface->rootControl()) {
        root->fullScreenChangedEvent.setPrimaryHandler([this] { onFullScreenChanged(); });
        root->monitorChangedEvent.setPrimaryHandler([this] { onMonitorChanged(); });
        root->resizeEvent.setPrimaryHandler([this] { onRootResized(); });
    }
    userInterface->scaleChangedEvent.setPrimaryHandler([this] { onSizeRequest(); });
    userInterface->deviceBacking.addListener(this);

    // The platform may return no popup menu, so each one is tested before use. The handlers fill
    // the menus when they open, so the entries show the state at that moment.
    auto& platform = userInterface->platformDelegate();
    presetMenu.reset(platform.createPopupMenu());
    if (presetMenu != nullptr) {
        if (presetMenu->text.get() != "Preset")
            presetMenu->text = "Preset";
        presetMenu->openingEvent.addHandler([this] { buildPresetMenu(); });
        presetMenu->rescanEvent.addHandler([this] {
            // The constructor's parameter hides the member of the same name and is not captured,
            // so the member has to be named through this.
            if (PresetManager* manager = this->plugin->presetManager(-1))
                manager->rescan();
            buildPresetMenu();
        });
    }
    midiMenu.reset(platform.createPopupMenu());
    if (midiMenu != nullptr)
        midiMenu->openingEvent.addHandler([this] { buildMidiMenu(); });
    helpMenu.reset(platform.createPopupMenu());
    if (helpMenu != nullptr)
        helpMenu->openingEvent.addHandler([this] { buildHelpMenu(); });

    // One row per component group; a group without collections gets no handlers.
    const std::int32_t rows = plugin->componentRowCount();
    // A negative count turned into an unsigned size would become huge, hence the lower limit of
    // zero. The loop below then adds nothing either.
    componentPresetHandlers.resize(std::size_t(std::max(rows, 0)));
    for (std::int32_t row = 0; row < rows; ++row)
        for (std::int32_t column = 0; column < plugin->componentColumnCount(row); ++column)
            componentPresetHandlers[std::size_t(row)].push_back(
                std::make_unique<ComponentPresetHandler>(this, this, row, column));

    // Comes last because the checker starts its timer at once, and the timer calls back into this
    // editor.
    sizeChecker = new SizeChecker(*this);
}

GenericPluginInterface::~GenericPluginInterface()
{
    // Waits for notifications in flight, so none reaches a half-destroyed editor.
    plugin->setInterfaceListener(nullptr);
    // The menus' handlers capture this editor, so the menus are destroyed here, while the members
    // those handlers use still exist.
    presetBrowser.reset();
    presetNameMenu.reset();
    helpMenu.reset();
    midiMenu.reset();
    presetMenu.reset();
    for (auto& row : componentPresetHandlers)
        for (auto& handler : row)
            handler.reset();
    // Also deletes the timer, so checkSize is not called on an editor that is being destroyed.
    delete sizeChecker;
    userInterface->deviceBacking.removeListener(this);
}

void GenericPluginInterface::beginLinkedEdit() { plugin->beginEdit(); }

void GenericPluginInterface::endLinkedEdit() { plugin->endEdit(); }

void GenericPluginInterface::onControlGesture(gui::ValueControl* control, AbstractPluginParameter* parameter,
                                              std::int32_t phase, std::int32_t delta)
{
    GenericPluginInterfaceBase::onControlGesture(control, parameter, phase, delta);
    // Only phase 1 of a gesture counts, and only while MIDI learn is on; later phases leave the
    // remembered parameter as it is.
    if (phase == 1 && parameter != nullptr && midiLearnActive.get())
        lastTouchedParameter = parameter->index();
}

void GenericPluginInterface::parameterChanged(std::int32_t index)
{
    GenericPluginInterfaceBase::parameterChanged(index);
    updatePresetNameButton();
}

gui::Menu* GenericPluginInterface::componentPresetMenu(std::int32_t row, std::int32_t column)
{
    // Row and column are used unchecked, so they must lie within the counts the constructor read.
    // A row without collections is an empty vector and has no valid column.
    return componentPresetHandlers[std::size_t(row)][std::size_t(column)]->menu.get();
}

// The idle tick runs on each call, even without receivers. The pointer is first cast to the
// listener base, because with several base classes its address can differ from that of the editor,
// and the plug-in compares what it was given.
void GenericPluginInterface::requestDisplayData()
{
    // The plug-in acts only for the editor registered with it.
    plugin->idleTick(static_cast<const void*>(static_cast<GenericPlugin::Listener*>(this)));
    // Without a receiver the queue is left untouched, so its records are not popped and lost here.
    LockFreeQueue<MidiRecord>* queue = plugin->midiEventQueue();
    if (dataReceivers.empty() || queue == nullptr)
        return;
    MidiRecord record;
    // Empties the queue in one go. Each receiver gets a record before the next one is popped, so
    // all of them see the same order.
    while (queue->pop(record)) {
        const std::uint8_t message[3] = {record.status, record.data1, record.data2};
        for (DataReceiver* receiver : dataReceivers)
            receiver->midiMessage(message);
    }
}

bool GenericPluginInterface::saveComponentPresetFile(const PresetEntry& entry, std::int32_t version,
                                                     std::int32_t row, std::int32_t column)
{
    // Returns false both when there is no collection at this place and when the save itself fails;
    // the caller cannot tell the two apart.
    PresetParameterCollection* collection = componentCollection(row, column);
    return collection != nullptr && collection->savePresetFile(entry, version, -1, -1);
}

std::int32_t GenericPluginInterface::componentPresetVersion(std::int32_t row)
{
    return plugin->componentPresetVersion(row);
}

PresetParameterCollection* GenericPluginInterface::componentCollection(std::int32_t row, std::int32_t column)
{
    return plugin->componentCollection(row, column);
}

void GenericPluginInterface::presetLoaded() { updatePresetNameButton(); }

void GenericPluginInterface::propertyChanged(AbstractProperty* property)
{
    // Properties are told apart by address, so this reacts to the editor's own MIDI learn switch
    // and ignores any other property.
    if (property == &midiLearnActive)
        onMidiLearnActiveChanged();
}

// Reached through the listener registration with the device backing; the background is set again
// for the new scale.
void GenericPluginInterface::backingScaleChanged() { loadBackground(); }

void GenericPluginInterface::checkSize()
{
    GenericPlugin::Settings* settings = plugin->settings();
    gui::RootControl* root = userInterface->rootControl();
    if (settings == nullptr || root == nullptr)
        return;
    // The settings are compared with the size table, the root's present size and the screen. Only
    // a true result leads to a resize.
    if (checkEditorSize(*settings, GenericPlugin::editorLayout().sizes, {root->width(), root->height()},
                        userInterface->platformDelegate().screenSize(), root->fullScreen.get()))
        applyEditorSize();
}

ILock* GenericPluginInterface::guiLock()
{
    // The result is null when there is no root control, so it must be tested before locking.
    gui::RootControl* root = userInterface->rootControl();
    return root;
}

bool GenericPluginInterface::onUiThread() const { return std::this_thread::get_id() == userInterface->uiThreadId; }

void GenericPluginInterface::bindControl(AbstractPluginParameter* parameter, gui::ValueControl* control)
{
    // The base class makes the binding first. A null control is passed on to it, but gets no
    // right-click handler.
    GenericPluginInterfaceBase::bindControl(parameter, control);
    if (control != nullptr)
        control->rightClickEvent.setPrimaryHandler([this, control] { controlRightClicked(control); });
}

void GenericPluginInterface::controlRightClicked(gui::Control* control)
{
    if (interfaceListener == nullptr || control == nullptr)
        return;
    std::int32_t index = -1;
    if (auto* popup = dynamic_cast<gui::PopupButton*>(control)) {
        // A popup button without item parts stands for no parameter.
        if (popup->items.empty())
            return;
        // The first item speaks for the whole popup button: its parameter is the one the menu is
        // opened for.
        auto* item = dynamic_cast<gui::ValueControl*>(popup->items.front().control);
        if (item == nullptr)
            return;
        index = item->parameterIndex.get();
    } else if (auto* value = dynamic_cast<gui::ValueControl*>(control)) {
        index = value->parameterIndex.get();
    } else {
        return;
    }
    // The press position is relative to the control, while the listener gets it relative to the
    // root. A press at (3, 4) in a control at (10, 20), inside a panel at (100, 50), is reported
    // as (113, 74).
    const gui::BasicPoint<float> offset = windowOffset(control);
    interfaceListener->showParameterMenu(index, {control->pressOrigin.x + offset.x, control->pressOrigin.y + offset.y});
}

void GenericPluginInterface::parametersAtPosition(gui::BasicPoint<float> point, std::vector<std::int32_t>& indices)
{
    gui::Control* control = userInterface->rootControl();
    if (control == nullptr)
        return;
    // Walks down to the innermost child under the point, turning the point into that child's
    // coordinates at each level. With a child at (100, 50), the point (120, 80) becomes (20, 30)
    // before the next search.
    while (gui::Control* child = control->childAt(point)) {
        point.x -= child->bounds.get().left;
        point.y -= child->bounds.get().top;
        control = child;
    }
    // A control that can report parameters by position is asked first, as it may cover several; a
    // plain value control adds just its own index. Indices are appended, so entries already in the
    // vector stay.
    if (auto* info = dynamic_cast<PositionToParameterInfo*>(control))
        info->parametersAt(point, indices);
    else if (auto* value = dynamic_cast<gui::ValueControl*>(control))
        indices.push_back(value->parameterIndex.get());
}

std::int32_t GenericPluginInterface::parameterAtPosition(gui::BasicPoint<float> point)
{
    std::vector<std::int32_t> indices;
    parametersAtPosition(point, indices);
    // Where several parameters share the position, the first one reported wins; -1 means there is
    // none.
    return indices.empty() ? -1 : indices.front();
}

std::string GenericPluginInterface::webAddress(std::int32_t kind)
{
    // Kind 2 is built from the product name in lower case, so "Alpha" adds "alpha/" to the shop
    // address. An unknown kind gives an empty string.
    switch (kind) {
    case 0:
        return homeAddress;
    case 1:
        return supportAddress;
    case 2: {
        std::string name;
        if (const VersionInfo* info = plugin->versionInfo())
            name = info->productName();
        // tolower is undefined for negative values other than EOF, and plain char may be signed,
        // hence the cast to unsigned char.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return shopAddress + name + "/";
    }
    default:
        return {};
    }
}

void GenericPluginInterface::applyEditorSize()
{
    // Called from another thread, the work is posted as a notification and nothing is touched
    // here. The value sent with it carries no information.
    if (!onUiThread()) {
        notify(applySizeNotification, 0);
        return;
    }
    gui::RootControl* root = userInterface->rootControl();
    if (root == nullptr)
        return;
    gui::RootControlLock lock(*root);
    const std::int32_t width = plugin->editorWidth();
    const std::int32_t height = plugin->editorHeight();
    // Compares rounded sizes, so a root that is 799.6 wide already counts as 800 and the host is
    // not asked again.
    if (width == roundToInt(root->width()) && height == roundToInt(root->height()))
        return;
    // The root follows only after the listener has agreed to resize the window, so content and
    // window do not drift apart. A missing listener is treated like a refusal: the size stays and
    // the notice is shown.
    if (interfaceListener != nullptr && interfaceListener->resizeWindow(width, height))
        root->setSize(static_cast<float>(width), static_cast<float>(height));
    else
        showHelpHint(cannotResizeNotice, 3);
}

void GenericPluginInterface::setInterfacePanel(std::int32_t panel, bool shown)
{
    // A panel outside the mask's 16 bits would shift out of range.
    if (panel < 0 || panel > 15)
        return;
    if (!onUiThread()) {
        // Packs panel and state into one number, with the state in the lowest bit: panel 3 shown
        // is 7, panel 3 hidden is 6.
        notify(panelNotification, panel * 2 + (shown ? 1 : 0));
        return;
    }
    GenericPlugin::Settings* settings = plugin->settings();
    if (settings == nullptr)
        return;
    // Bits above the sixteen panel bits are dropped. With a mask of 5, showing panel 1 gives 7;
    // hiding panel 2 after that gives 3.
    std::int32_t mask = settings->panels.get() & 0xffff;
    if (shown)
        mask |= 1 << panel;
    else
        mask &= ~(1 << panel);
    settings->panels = mask;
    // In full screen the window keeps its size, but the new mask is stored all the same.
    gui::RootControl* root = userInterface->rootControl();
    if (root == nullptr || !root->fullScreen.get())
        applyEditorSize();
    // Runs after the resize, so the anchor is taken from the button's present position. The
    // browser gets that anchor before it is laid out.
    layoutBars();
    updatePresetBrowser();
}

// --- Sizes and scaling --------------------------------------------------------------

namespace {

// Skips the write when the value is already there, so refreshing a menu or button again does not
// set off whatever an assignment triggers.
template <class T, class V>
void assignIfDifferent(T& property, const V& value)
{
    if (property.get() != value)
        property = value;
}

bool customSizeAllowed(const GenericPlugin& plugin) { return (plugin.editorFlags() & EditorLayout::resizable) != 0; }

} // namespace

void GenericPluginInterface::updateSizeMenu()
{
    auto* resize = dynamic_cast<gui::SelectButton*>(barControls[Resize]);
    GenericPlugin::Settings* settings = plugin->settings();
    if (resize == nullptr || settings == nullptr)
        return;
    const gui::BasicPoint<float> screen = userInterface->platformDelegate().screenSize();
    const std::vector<EditorLayout::Size>& sizes = GenericPlugin::editorLayout().sizes;
    const bool custom = customSizeAllowed(*plugin);
    // With custom sizes allowed, the custom entry comes first and shifts the table by one: size 2
    // is then menu item 3, otherwise item 2.
    const std::size_t first = custom ? 1 : 0;
    auto& items = resize->menuItems;
    // Starts at 1, so the first size in the table is not disabled here, however small the screen.
    // The others need a screen strictly larger in both directions; an equal width is not enough.
    for (std::size_t i = 1; i < sizes.size() && i + first < items.size(); ++i)
        assignIfDifferent(items[i + first]->enabled,
                          screen.x > float(sizes[i].width) && screen.y > float(sizes[i].height));
    // The custom entry is hidden when the stored size matches one in the table and shown when the
    // layout is -1. In the remaining case its visibility stays as it was.
    if (custom && !items.empty()) {
        const std::int32_t w = settings->width.get();
        const std::int32_t h = settings->height.get();
        bool inTable = false;
        for (const EditorLayout::Size& size : sizes)
            inTable = inTable || (size.width == w && size.height == h);
        if (inTable)
            assignIfDifferent(items[0]->visible, false);
        else if (settings->layout.get() == -1)
            assignIfDifferent(items[0]->visible, true);
        assignIfDifferent(items[0]->enabled, screen.x > float(w) && screen.y > float(h));
    }
    // A layout of -1 selects the custom entry; registerBarControl lowers the button's minimum to
    // allow that value.
    assignIfDifferent(resize->value, settings->layout.get());
}

void GenericPluginInterface::buildScalingMenu()
{
    auto* resize = dynamic_cast<gui::SelectButton*>(barControls[Resize]);
    if (resize == nullptr)
        return;
    gui::Menu* target = &resize->menu();
    // A menu that already has entries gets the scales in a submenu, an empty one takes them
    // directly. Either way the scales start at position 0 of their menu, which updateScalingMenu
    // relies on when it uses the item position as the step index.
    if (target->count() > 0) {
        target->addSeparator();
        auto* sub = new gui::MenuItem("Scaling");
        target->insertItem(target->count(), sub);
        target = sub;
    }
    for (std::int32_t i = 0; i < gui::DeviceBacking::stepCount; ++i) {
        auto* item = new gui::MenuItem(std::string());
        // The step is captured by value, so each item keeps its own number after the loop has
        // moved on.
        item->selected.addHandler([this, i] { chooseScale(i); });
        target->insertItem(target->count(), item);
    }
    scalingMenu = target;
    // The items were created without text; they get text, check mark and enabled state at each
    // opening, when window and screen size are known.
    resize->menu().openingEvent.addHandler([this] {
        if (scalingMenu != nullptr)
            updateScalingMenu(*scalingMenu);
    });
}

void GenericPluginInterface::chooseScale(std::int32_t step)
{
    // The choice is stored for the monitor's own scale step, separately for full screen and
    // window, so a choice made in one mode leaves the other alone.
    gui::DeviceBacking& backing = userInterface->deviceBacking;
    gui::RootControl* root = userInterface->rootControl();
    const bool full = root != nullptr && root->fullScreen.get();
    (full ? backing.fullScreenOverrides : backing.windowedOverrides)[std::size_t(backing.deviceStepIndex())] = step;
    // The new scale takes effect before the overrides are written to the settings as text. Without
    // settings it still applies to this editor.
    backing.recompute();
    if (GenericPlugin::Settings* settings = plugin->settings())
        settings->scalingAdjustments = backing.formatScaleOverrides();
}

void GenericPluginInterface::updateScalingMenu(gui::Menu& menu)
{
    gui::RootControl* root = userInterface->rootControl();
    if (root == nullptr)
        return;
    const gui::DeviceBacking& backing = userInterface->deviceBacking;
    float w = float(roundToInt(root->width()));
    float h = float(roundToInt(root->height()));
    const std::vector<EditorLayout::Size>& sizes = GenericPlugin::editorLayout().sizes;
    // In full screen the root's size says nothing about the editor's own size, so the first size
    // in the table is measured instead.
    if (root->fullScreen.get() && !sizes.empty()) {
        w = float(sizes.front().width);
        h = float(sizes.front().height);
    }
    // Both values are divisors below; an empty window leaves the menu as it is.
    if (w <= 0.0f || h <= 0.0f)
        return;
    const gui::BasicPoint<float> screen = userInterface->platformDelegate().screenSize();
    // The largest scale at which the editor still fits, limited by the tighter direction. An 800
    // by 600 editor on a 1280 by 720 screen at scale 1.5 gives min(1.6, 1.2) * 1.5 = 1.8, so a
    // step of 1.5 is enabled and a step of 2 is not.
    const float fit = std::min(screen.x / w, screen.y / h) * backing.scale();
    const std::int32_t effective = backing.effectiveScaleIndex();
    for (std::int32_t i = 0; i < gui::DeviceBacking::stepCount && i < menu.count(); ++i) {
        gui::MenuItem* item = menu.item(i);
        const float step = gui::DeviceBacking::steps[std::size_t(i)];
        // Rounded rather than cut off, so a product just under a whole number does not lose one; a
        // step of 1.25 reads 125%.
        std::string text = std::to_string(roundToInt(step * 100.0f)) + "%";
        if (i == backing.deviceStepIndex())
            text += " (Monitor Default)";
        assignIfDifferent(item->text, text);
        assignIfDifferent(item->checked, i == effective);
        assignIfDifferent(item->enabled, step <= fit);
    }
}

// --- Bar controls -------------------------------------------------------------------

void GenericPluginInterface::registerBarControl(std::int32_t type, gui::Control* control)
{
    // The type becomes an index into the fixed table, so anything outside it is refused.
    if (type < 0 || type >= barControlCount || control == nullptr)
        return;
    control->clickEvent.setPrimaryHandler(this, &GenericPluginInterface::onBarControlClicked);
    // Must come before the cases below: the resize helpers look the control up in this table
    // instead of taking it as an argument.
    barControls[std::size_t(type)] = control;
    auto* button = dynamic_cast<gui::Button*>(control);
    // Stays null for a control that is not a button, which is why each use below is tested.
    gui::Text* firstLine = button != nullptr ? button->segment(0) : nullptr;
    switch (type) {
    case PresetName:
        // Remembered before updatePresetNameButton runs, so this is the colour the button arrived
        // with.
        if (firstLine != nullptr)
            presetNameColour = firstLine->colour.get();
        buildPresetNameMenu();
        updatePresetNameButton();
        return;
    case Help:
        if (firstLine != nullptr)
            assignIfDifferent(firstLine->text, std::string("Help"));
        if (button != nullptr)
            assignIfDifferent(button->popupMenu, helpMenu.get());
        return;
    case MidiMenu:
        if (button != nullptr)
            assignIfDifferent(button->popupMenu, midiMenu.get());
        return;
    case Options:
        if (firstLine != nullptr)
            assignIfDifferent(firstLine->text, std::string("Options"));
        return;
    default:
        break;
    }
    if (type == Resize) {
        if (auto* resize = dynamic_cast<gui::SelectButton*>(control)) {
            // Allows the button to hold -1, the value that stands for a custom size. This has to
            // precede updateSizeMenu, which assigns the stored layout.
            if (customSizeAllowed(*plugin))
                assignIfDifferent(resize->minimum, -1);
            buildScalingMenu();
            updateSizeMenu();
            // Checked again at each opening, since the screen or the stored size may have changed
            // since registration.
            resize->menu().openingEvent.addHandler([this] { updateSizeMenu(); });
        }
        return;
    }
    // Gives a newly registered undo, redo or compare button its proper state at once, not just
    // after the next click.
    updateBarControls();
}

void GenericPluginInterface::updateBarControls()
{
    // The history and the compare states are optional. Where one is missing, its buttons keep the
    // state they have.
    GenericPlugin::UndoHistory* history = plugin->undoHistory();
    GenericPlugin::CompareStates* compare = plugin->compareStates();
    if (history != nullptr) {
        if (barControls[Undo] != nullptr)
            setControlEnabled(barControls[Undo], history->undoCount > 0, 90);
        if (barControls[Redo] != nullptr)
            setControlEnabled(barControls[Redo], history->redoCount > 0, 90);
    }
    if (compare != nullptr) {
        if (barControls[CopyAB] != nullptr)
            setControlEnabled(barControls[CopyAB], compare->dirty, 90);
        if (auto* ab = dynamic_cast<ABButton*>(barControls[CompareAB]))
            assignIfDifferent(ab->compareState, compare->currentSlot);
    }
}

void GenericPluginInterface::onBarControlClicked(void* sender)
{
    // Finds the type by comparing addresses. An unregistered sender leaves -1, which matches no
    // case and ends in a plain refresh of the bar.
    std::int32_t type = -1;
    for (std::int32_t i = 0; i < barControlCount; ++i)
        if (barControls[std::size_t(i)] != nullptr && barControls[std::size_t(i)] == sender) {
            type = i;
            break;
        }
    GenericPlugin::UndoHistory* history = plugin->undoHistory();
    GenericPlugin::CompareStates* compare = plugin->compareStates();
    switch (type) {
    case Undo:
        if (history != nullptr)
            history->undo();
        break;
    case Redo:
        if (history != nullptr)
            history->redo();
        break;
    case CompareAB:
        if (compare != nullptr)
            compare->switchSlot();
        break;
    case CopyAB:
        if (compare != nullptr)
            compare->copyToOther();
        break;
    case PreviousPreset:
        if (PresetManager* manager = plugin->presetManager(-1)) {
            // Without a preset state the search starts from an empty path.
            const std::string path = plugin->presetState() ? plugin->presetState()->path.get() : std::string();
            if (PresetEntry* entry = manager->findRelativePreset(path, 0))
                loadPreset(*entry);
        }
        break;
    case NextPreset:
        stepToNextPreset();
        break;
    case MidiLearn:
        midiLearnActive = !midiLearnActive.get();
        break;
    case Options:
        if (interfaceListener != nullptr)
            interfaceListener->request(1);
        break;
    case Resize:
        // Full screen is left first, so that the chosen size is applied to an ordinary window. The
        // layout is stored before applyEditorSize, which asks the plug-in for the width and height
        // to use.
        if (gui::RootControl* root = userInterface->rootControl())
            if (root->fullScreen.get())
                root->fullScreen = false;
        if (auto* resize = dynamic_cast<gui::ValueControl*>(barControls[Resize]))
            if (GenericPlugin::Settings* settings = plugin->settings())
                settings->layout = resize->value.get();
        applyEditorSize();
        break;
    case FullScreen:
        // The button's checked state decides the mode, so the root follows the button rather than
        // toggling by itself.
        if (auto* button = dynamic_cast<gui::Button*>(barControls[FullScreen]))
            if (gui::RootControl* root = userInterface->rootControl())
                root->fullScreen = button->checked.get();
        break;
    default:
        break;
    }
    // The action may have changed the undo counts or the active slot, so the buttons are refreshed
    // after each click.
    updateBarControls();
}

void GenericPluginInterface::stepToNextPreset()
{
    PresetManager* manager = plugin->presetManager(-1);
    if (manager == nullptr || plugin->presetState() == nullptr)
        return;
    const std::vector<PresetEntry*> presets = manager->collectPresets();
    const std::string& current = plugin->presetState()->path.get();
    const auto n = std::int32_t(presets.size());
    std::int32_t found = -1;
    for (std::int32_t i = 0; i < n && found < 0; ++i)
        if (presets[std::size_t(i)]->path == current)
            found = i;
    // An unknown current preset stops the step. This also covers an empty list, which would
    // otherwise divide by zero below.
    if (found < 0)
        return;
    const std::int32_t firstSection = manager->mainCount();
    // With 10 presets, 4 of them in the first section, 3 leads back to 0, 5 leads to 6, and 9
    // wraps round to 0.
    std::int32_t next = (found + 1) % n;
    // Stepping forward inside the first section wraps within it.
    if (found < firstSection && next >= firstSection)
        next = 0;
    loadPreset(*presets[std::size_t(next)]);
}

void GenericPluginInterface::deliverMidiMessages(const std::vector<std::array<std::uint8_t, 3>>& messages)
{
    // Hands over a ready list to the same receivers that requestDisplayData serves, keeping the
    // order of the messages.
    for (const auto& message : messages)
        for (DataReceiver* receiver : dataReceivers)
            receiver->midiMessage(message.data());
}

// --- Preset browser, folder and MIDI activity ----------------------------------------

gui::BasicRect<float> GenericPluginInterface::dialogAnchorRect()
{
    // An open browser anchors the dialog at its save control, otherwise the preset name button
    // does. The rectangle is relative to the anchor's parent, and empty when there is no anchor.
    gui::Control* anchor = presetBrowser != nullptr ? presetBrowser->saveAsControl() : barControls[PresetName];
    if (anchor == nullptr)
        return {0.0f, 0.0f, 0.0f, 0.0f};
    return anchor->bounds.get();
}

void GenericPluginInterface::updateAllControls()
{
    // With this flag set, a single call with -1 stands for all parameters; otherwise each index is
    // reported in turn.
    if ((frameFlags & 2) != 0) {
        parameterChanged(-1);
        return;
    }
    for (std::int32_t i = 0; i < plugin->parameterCount(); ++i)
        parameterChanged(i);
}

void GenericPluginInterface::layoutBars()
{
    gui::Control* name = barControls[PresetName];
    if (presetBrowser == nullptr || name == nullptr)
        return;
    const gui::BasicPoint<float> offset = windowOffset(name);
    // The anchor is the centre of the name button in root coordinates: at offset (100, 20) with a
    // size of 80 by 30 it is (140, 35).
    presetBrowser->setAnchorPoint({offset.x + name->width() / 2, offset.y + name->height() / 2});
}

void GenericPluginInterface::updatePresetBrowser()
{
    if (presetBrowser != nullptr)
        presetBrowser->layout();
}

void GenericPluginInterface::changePresetFolder()
{
    PresetManager* manager = plugin->presetManager(-1);
    std::unique_ptr<gui::SelectFolderDialog> dialog(userInterface->platformDelegate().createSelectFolderDialog());
    if (manager == nullptr || dialog == nullptr)
        return;
    dialog->title = "Select a folder to store your presets";
    dialog->folder = manager->path();
    // A cancelled dialog leaves the folder and the stored settings untouched.
    if (!dialog->run())
        return;
    // The manager takes the chosen folder before the settings are written. The cache folders are
    // refreshed last, and only if there is a cache.
    manager->assignProgramNumbers(dialog->folder.get());
    plugin->writeRegistrySettings();
    if (manager->cache() != nullptr)
        manager->updateCacheFolders();
}

void GenericPluginInterface::midiControllerMoved()
{
    if (midiActivityLight == nullptr)
        return;
    gui::Timer& timer = midiActivityLight->timer();
    // Stopping and restarting begins the interval afresh, so a steady stream of controller
    // movements keeps pushing its end back instead of letting an earlier start run out.
    timer.running = false;
    timer.restart();
    timer.interval = 250;
    timer.running = true;
    timer.restart();
    midiActivityLight->on = true;
}

// --- Hooks --------------------------------------------------------------------------

void GenericPluginInterface::midiLearnOverlayOpened(gui::Control* overlay) { midiLearnOpened.notify(overlay); }

void GenericPluginInterface::loadBackground()
{
    // An empty name means the product has no background image to set, so the call is skipped.
    if (!backgroundImageName.empty())
        userInterface->setBackgroundImage(backgroundImageName);
}

void GenericPluginInterface::customValuesChanged() { customValuesRead.notify(this); }
