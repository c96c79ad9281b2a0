/*
 * Keeps controls and plug-in parameters in step. A user gesture enters at editPhase, is turned
 * into a parameter value and goes through applyControlChange to the host, first for the control's
 * own parameter and then for those linked to it. A changed parameter is reported to
 * parameterChanged, which moves the bound control and updates its flag for differing linked
 * values. Both paths share the bindings array, indexed by parameter, whose next and previous
 * indices form the link chains, with -1 for no neighbour. A control must be bound before
 * parameters can be linked to it.
 */
#include "editor/control_change_manager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "core/channel_layout.h"
#include "editor/parameter_value_display.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"

void ControlChangeManager::ChannelLayoutDelegate::layoutChanged(std::int32_t layout)
{
    channelCountChanged(chl::getLayoutChannels(layout));
}

ControlChangeManager::ControlChangeManager(GenericPlugin* plugin) : plugin(plugin) {}

// The delegates go with the manager; controls and the plug-in are left alone.
ControlChangeManager::~ControlChangeManager() = default;

AbstractPluginParameter* ControlChangeManager::parameterAt(std::int32_t index) const
{
    return plugin != nullptr ? plugin->parameter(index) : nullptr;
}

// Converts a normalised value to the nearest step of the control. With a range of 0 to 10 and no
// mapping function, 0.46 gives (0.05 + 0.46) * 10 = 5.1 and so step 5, while 1.0 gives 10.5, which
// is clamped to 10.
std::int32_t ControlChangeManager::stepOf(const gui::ValueControl& control, float normalised)
{
    float n = normalised;
    if (control.normalizedToPosition != nullptr)
        n = control.normalizedToPosition(n);
    const std::int32_t minimum = control.minimum.get();
    // Subtracted in 64 bits, because the span of two 32-bit limits can exceed a 32-bit integer.
    const float range = float(std::int64_t(control.maximum.get()) - minimum);
    if (!(range > 0.0f))
        return minimum;
    const float scaled = (0.5f / range + n) * range;
    // NaN lands on the minimum rather than in an undefined conversion.
    const float clamped = std::clamp(std::isnan(scaled) ? 0.0f : scaled, 0.0f, range);
    return std::int32_t(std::int64_t(clamped) + minimum);
}

void ControlChangeManager::syncSelectButtonWithParameter(gui::ValueControl* control,
                                                         AbstractPluginParameter* parameter)
{
    if (control == nullptr || parameter == nullptr)
        return;
    // Indexed parameters use their own values as steps; the others get a fixed grid of 36000
    // steps.
    if (parameter->kind() == AbstractPluginParameter::Indexed) {
        control->minimum = int(parameter->minValue());
        control->maximum = int(parameter->maxValue());
        control->defaultValue = int(parameter->defaultValue());
    } else {
        control->minimum = 0;
        control->maximum = 36000;
        // Needs the two limits set just above, since stepOf reads them from the control. A
        // normalised default of 0.25 becomes step 9000 when there is no mapping function.
        control->defaultValue = stepOf(*control, parameter->normalise(parameter->defaultValue()));
    }
    if (!parameter->helpText().empty())
        control->helpText = parameter->helpText();
}

// Makes control the one bound to parameter, replacing a former one; a null control just unbinds.
// An index without a binding slot is ignored.
void ControlChangeManager::bindControl(AbstractPluginParameter* parameter, gui::ValueControl* control)
{
    if (parameter == nullptr)
        return;
    const std::int32_t i = parameter->index();
    if (!valid(i))
        return;
    if (control != nullptr) {
        // Binding the same control again keeps it bound and only undoes links: the null passed
        // here cannot match the bound control, so removeBinding leaves that field alone.
        if (bindings[i].control == control) {
            removeBinding(parameter, nullptr);
            return;
        }
        // The old parameter has to be released before parameterIndex is overwritten below, because
        // that index is what leads back to it.
        const std::int32_t old = control->parameterIndex.get();
        if (old != -1)
            removeBinding(parameterAt(old), control);
        syncSelectButtonWithParameter(control, parameter);
        control->parameterIndex = i;
        control->listener = this;
    }
    // The former control forgets the parameter only if it still points here; by now it may have
    // been given another index.
    if (gui::ValueControl* former = bindings[i].control) {
        if (former->parameterIndex.get() == i)
            former->parameterIndex = -1;
        removeBinding(parameter, former);
    }
    bindings[i].control = control;
    if (control != nullptr) {
        // The bound controls lie within the half-open range from boundFirst to boundEnd. Equal
        // ends mean it is empty and must restart at i, or an old position would be included;
        // binding 5 and then 9 gives 5 to 10.
        if (boundFirst == boundEnd) {
            boundFirst = i;
            boundEnd = i + 1;
        } else {
            boundFirst = std::min(boundFirst, i);
            boundEnd = std::max(boundEnd, i + 1);
        }
        // Comes after the control is stored, since refreshControl finds it through the binding.
        refreshControl(i);
    }
    bindingsChanged();
}

void ControlChangeManager::unbindControl(gui::ValueControl* control)
{
    if (control == nullptr)
        return;
    const std::int32_t i = control->parameterIndex.get();
    if (i != -1)
        bindControl(parameterAt(i), nullptr);
}

// Treats two cases apart. A follower is only taken out of its chain and its neighbours are joined.
// Otherwise the matching control is cleared and the chain starting here is dissolved, so the
// parameters linked after it become independent.
void ControlChangeManager::removeBinding(AbstractPluginParameter* parameter, gui::ValueControl* control)
{
    if (parameter == nullptr)
        return;
    const std::int32_t i = parameter->index();
    if (!valid(i))
        return;
    Binding& b = bindings[i];
    if (b.previous != -1) {
        const std::int32_t p = b.previous;
        bindings[p].next = b.next;
        if (valid(b.next))
            bindings[b.next].previous = p;
        b.next = -1;
        b.previous = -1;
        return;
    }
    if (b.control == control) {
        b.control = nullptr;
        // The range shrinks only when one of its ends is released, skipping slots with neither a
        // control nor a predecessor. If 3 to 9 is bound and 3 goes while 4 is empty and 5 has a
        // control, boundFirst becomes 5. Gaps in the middle stay and are skipped by
        // refreshControl.
        const auto empty = [this](std::int32_t k) { return bindings[k].control == nullptr && bindings[k].previous == -1; };
        if (boundFirst < boundEnd) {
            if (i == boundFirst) {
                do
                    ++boundFirst;
                while (boundFirst < boundEnd && empty(boundFirst));
            } else if (i + 1 == boundEnd) {
                do
                    --boundEnd;
                while (boundEnd > boundFirst && empty(boundEnd - 1));
            }
        }
    }
    // At most one step per binding, so a damaged chain cannot hold us here.
    std::int32_t k = i;
    for (std::size_t steps = 0; valid(k) && steps <= bindings.size(); ++steps) {
        const std::int32_t following = bindings[k].next;
        bindings[k].next = -1;
        bindings[k].previous = -1;
        k = following;
    }
    bindingsChanged();
}

// Inserts the parameter directly behind the one the control is bound to, not at the end of the
// chain: with 2 followed by 5, linking 7 gives 2, 7, 5.
void ControlChangeManager::linkParameter(AbstractPluginParameter* parameter, gui::ValueControl* control,
                                         std::int32_t linkMode)
{
    if (parameter == nullptr || control == nullptr)
        return;
    const std::int32_t a = control->parameterIndex.get();
    const std::int32_t b = parameter->index();
    if (!valid(a) || !valid(b) || a == b)
        return;
    Binding& follower = bindings[b];
    follower.next = bindings[a].next;
    follower.previous = a;
    if (valid(follower.next))
        bindings[follower.next].previous = b;
    bindings[a].next = b;
    follower.linkMode = linkMode;
    // Forces a new reference value to be taken at the next gesture instead of reusing one from an
    // earlier link.
    follower.captured = false;
    refreshLinkState(a);
}

// Accepts the index of any chain member: it walks back to the head, whose control carries the
// flag, then compares each follower's plain value with the head's until one differs.
void ControlChangeManager::refreshLinkState(std::int32_t index)
{
    if (!valid(index))
        return;
    std::int32_t head = index;
    for (std::size_t steps = 0; valid(bindings[head].previous) && steps < bindings.size(); ++steps)
        head = bindings[head].previous;
    gui::ValueControl* control = bindings[head].control;
    AbstractPluginParameter* headParameter = parameterAt(head);
    if (control == nullptr || headParameter == nullptr)
        return;
    const float v = headParameter->value();
    bool differ = false;
    std::int32_t k = bindings[head].next;
    for (std::size_t steps = 0; valid(k) && !differ && steps < bindings.size(); ++steps) {
        if (AbstractPluginParameter* member = parameterAt(k))
            differ = std::fabs(member->value() - v) > FLT_EPSILON;
        k = bindings[k].next;
    }
    control->linkedValuesDiffer = differ;
}

// Returns false if the parameter has no control, which tells parameterChanged to update the
// chain's flag by itself.
bool ControlChangeManager::refreshControl(std::int32_t index)
{
    if (!valid(index) || bindings[index].control == nullptr)
        return false;
    if (AbstractPluginParameter* parameter = parameterAt(index))
        bindings[index].control->setNormalizedValue(parameter->normalise(parameter->value()));
    refreshLinkState(index);
    return true;
}

void ControlChangeManager::parameterChanged(std::int32_t index)
{
    // An index of -1 stands for all parameters, so the whole bound range is refreshed.
    if (index == -1) {
        for (std::int32_t i = boundFirst; i < boundEnd; ++i)
            refreshControl(i);
    } else if (!refreshControl(index)) {
        // A linked parameter without a control still moves its head's flag.
        refreshLinkState(index);
    }
    showChangedParameter(index);
}

// Entry point for a control's gesture. Phase 0 begins it, 1 carries a change and 2 ends it; delta
// is the change in control steps.
void ControlChangeManager::editPhase(gui::ValueControl* control, std::int32_t phase, std::int32_t delta)
{
    if (control == nullptr)
        return;
    const std::int32_t i = control->parameterIndex.get();
    if (i == -1)
        return;
    if (AbstractPluginParameter* parameter = parameterAt(i))
        onControlGesture(control, parameter, phase, delta);
}

void ControlChangeManager::onControlGesture(gui::ValueControl* control, AbstractPluginParameter* parameter,
                                            std::int32_t phase, std::int32_t delta)
{
    if (control == nullptr || parameter == nullptr)
        return;
    float value = 0.0f;
    std::int32_t stepDelta = 0;
    // Only a change carries a value. Begin and end pass 0, which pluginGesture ignores in those
    // phases.
    if (phase == 1) {
        const float minimum = float(control->minimum.get());
        // Maps the step back to a fraction: 9000 on a 0 to 36000 control gives 0.25, which
        // positionToNormalized may bend before the parameter turns it into its own units.
        float fraction = (float(control->value.get()) - minimum) / (float(control->maximum.get()) - minimum);
        if (control->positionToNormalized != nullptr)
            fraction = control->positionToNormalized(fraction);
        value = parameter->denormalise(fraction);
        stepDelta = delta;
    }
    applyControlChange(phase, parameter->index(), value, stepDelta);
}

// Sends a phase to the head parameter and then along its chain, so linked parameters also get
// their begin and end. With a stepDelta of 0 the followers receive the head's value as it is;
// otherwise link modes 1 and 2 work out their own from a saved reference.
void ControlChangeManager::applyControlChange(std::int32_t phase, std::int32_t index, float value,
                                              std::int32_t stepDelta)
{
    if (!valid(index))
        return;
    gui::ValueControl* control = bindings[index].control;
    pluginGesture(phase, index, value);
    float passed = value;
    bool headSaved = false;
    std::int32_t k = bindings[index].next;
    // The test against index and the step limit both end the walk if the chain runs in a circle.
    for (std::size_t steps = 0; valid(k) && k != index && steps < bindings.size(); ++steps) {
        Binding& member = bindings[k];
        AbstractPluginParameter* parameter = parameterAt(k);
        if (parameter != nullptr && member.linkMode != 0 && control != nullptr) {
            // A begin always takes a new reference; a change without one takes it only if none has
            // been captured since linking.
            if (phase == 0 || !member.captured) {
                if (member.linkMode == 2) {
                    member.savedValue = parameter->value();
                    // Mode 2 also needs the head's reference, which is shared by the followers and
                    // so read just once per call.
                    if (!headSaved) {
                        if (AbstractPluginParameter* head = parameterAt(index))
                            bindings[index].savedValue = head->value();
                        headSaved = true;
                    }
                } else {
                    // Mode 1 keeps its reference in steps of the head's control, so that stepDelta
                    // can be added directly.
                    member.savedValue = float(stepOf(*control, parameter->normalise(parameter->value())));
                }
                member.captured = true;
            }
            if (phase == 1 && stepDelta != 0) {
                if (member.linkMode == 2) {
                    // Works from the saved start values rather than the previous result, so
                    // repeated changes do not build up rounding errors.
                    const float linked = parameter->rescale(member.savedValue, bindings[index].savedValue, value);
                    passed = std::clamp(linked, parameter->minValue(), parameter->maxValue());
                } else {
                    // The sum itself is not limited, only the fraction sent. On a 0 to 100 control
                    // a follower at 95 moved by +10 is saved as 105 and sent as 1.0; moving back
                    // by 10 returns it to 95, so its distance to the head survives the stop.
                    member.savedValue += float(stepDelta);
                    const float minimum = float(control->minimum.get());
                    float fraction = (std::trunc(member.savedValue) - minimum) / (float(control->maximum.get()) - minimum);
                    if (control->positionToNormalized != nullptr)
                        fraction = control->positionToNormalized(fraction);
                    passed = parameter->denormalise(std::clamp(fraction, 0.0f, 1.0f));
                }
            }
        }
        pluginGesture(phase, k, passed);
        k = member.next;
    }
}

// Tells how far a step change would really move the mode 1 follower with the most room, as a
// positive count. On 0 to 100 with delta 10, followers saved at 95 and 50 can move 5 and 10, so
// the result is 10. It is 0 when there is no such follower.
std::int32_t ControlChangeManager::maxLinkedChange(gui::ValueControl* control, std::int32_t delta)
{
    if (control == nullptr)
        return 0;
    const std::int32_t i = control->parameterIndex.get();
    if (!valid(i))
        return 0;
    const std::int64_t minimum = control->minimum.get();
    const std::int64_t maximum = std::max<std::int64_t>(minimum, control->maximum.get());
    std::int64_t largest = 0;
    std::int32_t k = bindings[i].next;
    for (std::size_t steps = 0; valid(k) && k != i && steps < bindings.size(); ++steps) {
        const Binding& member = bindings[k];
        if (member.linkMode == 1) {
            const float saved = std::trunc(member.savedValue);
            // The saved sum may lie outside the control's range, so it is limited before use; the
            // inner clamp keeps the float within what a 64-bit integer can hold.
            const std::int64_t e =
                std::isnan(saved) ? minimum : std::clamp(std::int64_t(std::clamp(saved, -1e18f, 1e18f)), minimum, maximum);
            const std::int64_t g = std::clamp(e + delta, minimum, maximum);
            largest = std::max<std::int64_t>(largest, g > e ? g - e : e - g);
        }
        k = member.next;
    }
    // A span between 32-bit limits can be larger than INT32_MAX, so the result is capped before
    // narrowing.
    return std::int32_t(std::min<std::int64_t>(largest, INT32_MAX));
}

// Passes one phase to the host and keeps begin and end paired through gestureOpen: a second begin,
// or an end without a begin, is dropped.
void ControlChangeManager::pluginGesture(std::int32_t phase, std::int32_t index, float value)
{
    if (!valid(index) || plugin == nullptr)
        return;
    Binding& b = bindings[index];
    switch (phase) {
    case 0:
        if (!b.gestureOpen) {
            plugin->hostBeginEdit(index);
            b.gestureOpen = true;
        }
        break;
    case 1: {
        // A change without a begin is sent as one complete edit.
        const bool open = b.gestureOpen;
        if (!open)
            plugin->hostBeginEdit(index);
        plugin->hostPerformEdit(index, value);
        if (!open)
            plugin->hostEndEdit(index);
        // Updates the value display with the value just sent, without waiting for
        // parameterChanged.
        showPerformedValue(index, value);
        break;
    }
    case 2:
        if (b.gestureOpen) {
            plugin->hostEndEdit(index);
            b.gestureOpen = false;
        }
        break;
    default:
        break;
    }
}

// Takes over the delegate, so the caller must not delete it, and sets its way back to this
// manager.
void ControlChangeManager::addChannelLayoutDelegate(ChannelLayoutDelegate* delegate)
{
    if (delegate == nullptr)
        return;
    delegate->manager = this;
    channelLayoutDelegates.emplace_back(delegate);
}

void ControlChangeManager::channelLayoutChanged()
{
    if (plugin == nullptr)
        return;
    // Read once, so every delegate in this pass gets the same layout, including one added during
    // the loop.
    const std::int32_t layout = plugin->channelLayout();
    // Index loop: a delegate may add another while it runs.
    for (std::size_t d = 0; d < channelLayoutDelegates.size(); ++d)
        channelLayoutDelegates[d]->layoutChanged(layout);
}

// The value display's share: only the first line showing the parameter
// follows (for -1 the first line with any parameter), then the display
// refreshes without forcing.
void ControlChangeManager::showChangedParameter(std::int32_t index)
{
    if (display == nullptr)
        return;
    for (std::size_t e = 0; e < display->entries.size(); ++e) {
        ParameterValueDisplay::Entry& entry = display->entries[e];
        if (entry.parameter == nullptr || (index != -1 && entry.parameter->index() != index))
            continue;
        // The line the user types into keeps the typed text.
        if (display->editingLine() != std::int32_t(e) + 1)
            entry.value = entry.parameter->value();
        display->setShown(false);
        return;
    }
}

// Uses the value passed in instead of reading the parameter, and unlike showChangedParameter also
// replaces the line being edited. Only the first matching entry is updated.
void ControlChangeManager::showPerformedValue(std::int32_t index, float value)
{
    if (display == nullptr)
        return;
    for (ParameterValueDisplay::Entry& entry : display->entries) {
        if (entry.parameter == nullptr || entry.parameter->index() != index)
            continue;
        entry.value = value;
        display->setShown(false);
        return;
    }
}
