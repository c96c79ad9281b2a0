/*
 * Shows parameters with their values in a small label and lets a value be typed into a line. A
 * double click on a control wired by connectValueControl leads through showForControl to
 * addParameter, which records the entries and the listener; setShown then fades the label and has
 * the listener fill its lines. Typing runs through beginTextEntry, commitEdit and endEdit: a hide
 * asked for meanwhile waits in hidePending, and the registered popup buttons are held for as long.
 * The active flag says that entries are in use, shown that the label is faded in or on its way.
 */
#include "editor/parameter_value_display.h"

#include <algorithm>

#include "editor/generic_plugin_interface_base.h"
#include "gui/controls/popup_button.h"
#include "gui/core/animator.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/core/text_editor.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"

ParameterValueDisplay::ParameterValueDisplay(GenericPluginInterfaceBase& owner)
    : MultiLabel(*owner.userInterface, maxLines), owner(owner)
{
    hideTimer = owner.userInterface->createTimer();
    hideTimer->timerEvent.addHandler(this, &ParameterValueDisplay::onHideTimer);
    alpha = 0;
}

ParameterValueDisplay::~ParameterValueDisplay()
{
    // Each field is cleared only while it still points here: another display may have taken it
    // since.
    if (owner.display == this)
        owner.display = nullptr;
    if (sourceManager != nullptr && sourceManager->display == this)
        sourceManager->display = nullptr;
    delete hideTimer;
    // The popup buttons hear of it through the two-way link.
}

void ParameterValueDisplay::unlink(gui::Component* component)
{
    // Both places that keep popup buttons let go of it; beginTextEntry and endEdit call through
    // these pointers later.
    MultiLabel::unlink(component);
    popupButtons.erase(std::remove(popupButtons.begin(), popupButtons.end(), component), popupButtons.end());
    if (popupSource == component)
        popupSource = nullptr;
}

void ParameterValueDisplay::registerPopupButton(gui::PopupButton* button)
{
    if (button == nullptr || std::find(popupButtons.begin(), popupButtons.end(), button) != popupButtons.end())
        return;
    popupButtons.push_back(button);
    link(button);
}

ControlChangeManager& ParameterValueDisplay::manager()
{
    return sourceManager != nullptr ? *sourceManager : static_cast<ControlChangeManager&>(owner);
}

void ParameterValueDisplay::addParameter(Listener* source, AbstractPluginParameter* parameter,
                                         ControlChangeManager* m)
{
    // Entries are addressed by position, so they must not change under the line being typed.
    if (isTyping())
        return;
    // A label that is idle or waiting to hide starts afresh; otherwise the parameter joins those
    // shown.
    if (!active || hideTimer->running.get())
        entries.clear();
    sourceManager = m;
    (m != nullptr ? *m : static_cast<ControlChangeManager&>(owner)).display = this;
    entries.push_back({parameter, parameter != nullptr ? parameter->value() : 0.0f, false});
    active = true;
    listener = source;
    // One line more than there are entries: one entry gives 2 lines, and from four on it stays at
    // maxLines, 5.
    lineCount = std::clamp(int(entries.size()) + 1, 1, maxLines);
    if (parameter != nullptr && entries.size() == 1)
        lineText(0).text = parameter->name();
    hideTimer->running = false;
    hidePending = false;
    // With a popup source this unforced call does not reveal the label; beginTextEntry's forced
    // one does.
    setShown(false);
}

void ParameterValueDisplay::showForControl(Listener* source, gui::Control* control, ControlChangeManager* m)
{
    popupSource = nullptr;
    if (auto* popup = dynamic_cast<gui::PopupButton*>(control)) {
        // A popup button without item parts stands for no control.
        control = nullptr;
        if (!popup->items.empty()) {
            const std::size_t item = popup->pressedItem >= 0 ? std::size_t(popup->pressedItem) : 0;
            if (item < popup->items.size())
                control = popup->items[item].control;
            popupSource = popup;
        }
    }
    auto* valueControl = dynamic_cast<gui::ValueControl*>(control);
    if (valueControl == nullptr || valueControl->parameterIndex.get() < 0 || owner.plugin == nullptr)
        return;
    const int index = valueControl->parameterIndex.get();
    if (index >= owner.plugin->parameterCount())
        return;
    addParameter(source, owner.plugin->parameter(index), m);
}

void ParameterValueDisplay::fadeIn()
{
    shown = true;
    visible = true;
    if (gui::Animator* a = owner.animator) {
        // Starts from the present alpha, so a fade-out cut short turns round without a jump.
        auto* fade = new gui::FadeAnimation(a, this, 255, alpha.get());
        fade->duration = fadeInMs;
    } else {
        alpha = 255;
    }
}

void ParameterValueDisplay::setShown(bool force)
{
    // Unforced calls wait out typing, so neither a refill nor a fade-out disturbs the line being
    // edited.
    if (isTyping() && !force)
        return;
    const bool wanted = popupSource != nullptr ? force : active;
    if (wanted) {
        if (!shown)
            fadeIn();
        if (listener != nullptr)
            listener->fillLines(*this);
        if (sourceManager != nullptr)
            sourceManager->valueDisplayRefreshed();
    } else if (shown) {
        shown = false;
        if (gui::Animator* a = owner.animator) {
            // At alpha 0 a fade-in may have started without having moved yet; it is cancelled, or
            // it would still bring the label up.
            if (alpha.get() == 0)
                a->cancelAnimationsOf(&alpha);
            else
                new gui::FadeAnimation(a, this, 0, alpha.get());
        } else {
            alpha = 0;
        }
    }
}

void ParameterValueDisplay::restartHideTimer()
{
    hideTimer->running = false;
    hideTimer->interval = hideDelayMs;
    hideTimer->running = true;
}

void ParameterValueDisplay::release()
{
    const bool typing = isTyping();
    if (typing || (textEditor() != nullptr && textEditor()->isOpen)) {
        // Typing defers the hide to endEdit; an editor that is open without a line being edited
        // keeps the label and leaves nothing pending.
        hidePending = typing;
        return;
    }
    // The entries stay, so mouseEnter can bring a fading label back with them.
    active = false;
    if (sourceManager != nullptr) {
        if (sourceManager->display == this)
            sourceManager->display = nullptr;
        sourceManager = nullptr;
    }
    popupSource = nullptr;
    setShown(false);
}

void ParameterValueDisplay::onHideTimer()
{
    hideTimer->running = false;
    // Cleared first, since release sets it again if a line is being typed.
    hidePending = false;
    release();
}

void ParameterValueDisplay::mouseEnter()
{
    if (!entries.empty()) {
        hideTimer->running = false;
        active = true;
        hidePending = false;
        if (!shown)
            fadeIn();
    }
    MultiLabel::mouseEnter();
}

void ParameterValueDisplay::mouseExit()
{
    // If the delay of 1000 ms runs out during typing, release only notes it and endEdit starts the
    // delay anew.
    restartHideTimer();
    MultiLabel::mouseExit();
}

void ParameterValueDisplay::mouseDown(int button, gui::BasicPoint<float> point, int modifiers)
{
    if (button == 0 && (modifiers & gui::modDoubleClick) != 0 && !isTyping()) {
        const int line = lineAt(point);
        if (line >= 0)
            beginTextEntry(line);
    }
    // Not editable, so the label's own double click opens nothing more.
    MultiLabel::mouseDown(button, point, modifiers);
}

void ParameterValueDisplay::beginTextEntry(std::int32_t line)
{
    if (listener == nullptr || isTyping() || !listener->canEditLine(*this, line))
        return;
    // Forced, so that a popup source's label shows and its lines are filled before the editor
    // opens on one of them.
    setShown(true);
    for (gui::PopupButton* b : popupButtons)
        b->beginHold();
    beginEdit(line);
    hideTimer->running = false;
    hidePending = false;
}

void ParameterValueDisplay::commitEdit()
{
    const int line = editingLine();
    gui::TextEditor* editor = textEditor();
    if (editor != nullptr && editor->text != nullptr && listener != nullptr && line >= 0) {
        float value = 0.0f;
        const bool accepted = listener->parseLine(*this, line, editor->text->text.get(), value);
        editor->textAccepted = accepted;
        if (accepted) {
            listener->applyValue(*this, line, value);
            // Forced because the line still counts as being edited here; an unforced call would
            // return without showing the new value.
            setShown(true);
            owner.pushUndoState(-1);
        }
    }
    MultiLabel::commitEdit();
}

void ParameterValueDisplay::endEdit()
{
    setShown(false);
    for (std::size_t i = 0; i < popupButtons.size(); ++i)
        popupButtons[i]->endHold();
    // Typing for a popup button ends with the button unchecked, unless it works by hover, and the
    // label let go.
    if (gui::PopupButton* source = popupSource) {
        if (source->behavior.get() != gui::PopupButton::PopupBehavior::hover && source->checked.get())
            source->checked = false;
        release();
    } else if (hidePending) {
        restartHideTimer();
    }
    MultiLabel::endEdit();
}

bool ParameterValueDisplay::canEditLine(int line)
{
    return listener != nullptr && listener->canEditLine(*this, line);
}

void ParameterValueDisplay::setParameterValue(std::int32_t entry, float value)
{
    if (entry < 0 || std::size_t(entry) >= entries.size())
        return;
    AbstractPluginParameter* parameter = entries[std::size_t(entry)].parameter;
    if (parameter == nullptr)
        return;
    ControlChangeManager& m = manager();
    const std::int32_t index = parameter->index();
    // Only the middle call carries the value; the other two pass 0 and frame it.
    m.applyControlChange(0, index, 0.0f, 0);
    m.applyControlChange(1, index, value, 0);
    m.applyControlChange(2, index, 0.0f, 0);
    if (index < 0 || std::size_t(index) >= owner.bindings.size())
        return;
    gui::ValueControl* control = owner.bindings[std::size_t(index)].control;
    if (control == nullptr || control->linkGroup == nullptr)
        return;
    // A copy: a member's edit may not reshape the group, but be safe.
    const std::vector<gui::ValueControl*> members = control->linkGroup->members;
    for (gui::ValueControl* other : members) {
        if (other == control)
            continue;
        const std::int32_t i = other->parameterIndex.get();
        // Unbound members, and those on the same parameter, are left out: it has its value
        // already.
        if (i >= 0 && i != index)
            m.applyControlChange(1, i, value, 0);
    }
}

namespace {

// Opens typing for a control on a double click. The display is looked up at click time, so one set
// or cleared after the wiring is respected.
struct ValueEntryHandler
{
    GenericPluginInterfaceBase* base;
    gui::Control* control;

    void operator()() const
    {
        if (base->isMidiLearnActive())
            return;
        ParameterValueDisplay* display = base->valueDisplay;
        if (display == nullptr)
            return;
        // Lets go first, so that showForControl picks the item pressed now and not the one shown
        // before.
        if (dynamic_cast<gui::PopupButton*>(control) != nullptr)
            display->release();
        if (!display->isActive())
            display->showForControl(base, control, nullptr);
        if (!display->isActive())
            return;
        display->beginTextEntry(1);
    }
};

} // namespace

void connectValueControl(GenericPluginInterfaceBase& base, gui::Control* control)
{
    if (control == nullptr)
        return;
    control->doubleClickEnabled = true;
    GenericPluginInterfaceBase* b = &base;
    control->doubleClickEvent.setPrimaryHandler(ValueEntryHandler{b, control});
    control->mouseEnterEvent.setPrimaryHandler([b, control] { b->showValueFor(control); });
    control->mouseExitEvent.setPrimaryHandler([b, control] { b->hideValue(control); });
    control->rightClickEvent.setPrimaryHandler([b, control] { b->controlRightClicked(control); });
    // The display must exist by now: a button wired earlier is not registered here, and typing
    // would not hold it.
    if (auto* popup = dynamic_cast<gui::PopupButton*>(control))
        if (base.valueDisplay != nullptr)
            base.valueDisplay->registerPopupButton(popup);
}
