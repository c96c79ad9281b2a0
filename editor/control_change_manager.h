#pragma once
// The bridge between an editor's value controls and the parameters of one
// plug-in object: which control shows which parameter, which parameters
// follow which, the edit gestures of a control turned into the plug-in's host
// begin, perform and end edit along a link chain, and the controls brought
// back in line when a parameter changes. UI thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/controls/value_control.h"

class AbstractPluginParameter;
class GenericPlugin;
class ParameterValueDisplay;

class ControlChangeManager : public gui::ValueControlListener
{
public:
    // Per parameter index: its control and its place in a link chain.
    struct Binding
    {
        gui::ValueControl* control = nullptr; // not owned
        std::int32_t next = -1;
        std::int32_t previous = -1; // -1: heads a chain or is unlinked
        // Captured at a linked gesture's begin: a control step for link mode 1,
        // a parameter value for mode 2 (on the head: the head's value).
        float savedValue = 0.0f;
        bool captured = false;
        // A host begin edit went out and no end edit yet.
        bool gestureOpen = false;
        // How this parameter follows the one before it: 0 not, 1 by control
        // steps, 2 through the parameter's own link rule.
        std::int32_t linkMode = 0;
    };

    // Shows, hides, dims or rebinds controls for a channel configuration.
    class ChannelLayoutDelegate
    {
    public:
        virtual ~ChannelLayoutDelegate() = default;
        // Looks the layout's channel count up.
        virtual void layoutChanged(std::int32_t layout);
        virtual void channelCountChanged(std::int32_t channelCount) = 0;

        ControlChangeManager* manager = nullptr;
    };

    explicit ControlChangeManager(GenericPlugin* plugin);

    // --- gui::ValueControlListener -------------------------------------------
    // The largest move in steps that delta gives a member following the
    // control's parameter by steps; keeps a drag alive at the control's limit.
    std::int32_t maxLinkedChange(gui::ValueControl* control, std::int32_t delta) override;
    void beginLinkedEdit() override {}
    void editPhase(gui::ValueControl* control, std::int32_t phase, std::int32_t delta) override;
    void endLinkedEdit() override {}

    virtual ~ControlChangeManager();
    // parameter follows the parameter that control is bound to (control must
    // be bound, parameter in no chain yet).
    virtual void linkParameter(AbstractPluginParameter* parameter, gui::ValueControl* control, std::int32_t linkMode);
    virtual void unbindControl(gui::ValueControl* control);
    // Releases control from the parameter and dissolves the links behind it,
    // or takes the parameter out of the chain it follows.
    virtual void removeBinding(AbstractPluginParameter* parameter, gui::ValueControl* control);
    virtual void onControlGesture(gui::ValueControl* control, AbstractPluginParameter* parameter, std::int32_t phase,
                                  std::int32_t delta);
    // One phase for one parameter, without its chain.
    virtual void pluginGesture(std::int32_t phase, std::int32_t index, float value);
    virtual void valueDisplayRefreshed() {}
    // Binds control (null: only releases the parameter's control).
    virtual void bindControl(AbstractPluginParameter* parameter, gui::ValueControl* control);
    // The delegates, in the order added, with the current configuration.
    virtual void channelLayoutChanged();
    // index -1: every parameter.
    virtual void parameterChanged(std::int32_t index);
    virtual void bindingsChanged() {}

    // One phase for a parameter and every parameter linked behind it.
    void applyControlChange(std::int32_t phase, std::int32_t index, float value, std::int32_t stepDelta);
    // Takes ownership.
    void addChannelLayoutDelegate(ChannelLayoutDelegate* delegate);
    // Range, default and help text of control from parameter.
    void syncSelectButtonWithParameter(gui::ValueControl* control, AbstractPluginParameter* parameter);
    // Sets the chain head control's linkedValuesDiffer.
    void refreshLinkState(std::int32_t index);
    // False when the index has no control.
    bool refreshControl(std::int32_t index);

    // The control step that shows a normalised value.
    static std::int32_t stepOf(const gui::ValueControl& control, float normalised);

    ParameterValueDisplay* display = nullptr; // not owned
    std::vector<std::unique_ptr<ChannelLayoutDelegate>> channelLayoutDelegates;
    // One per parameter index, sized by the owner.
    std::vector<Binding> bindings;
    // Half-open range holding every index with a control or a link.
    std::int32_t boundFirst = 0;
    std::int32_t boundEnd = 0;
    GenericPlugin* plugin; // not owned

private:
    bool valid(std::int32_t index) const { return index >= 0 && index < std::int32_t(bindings.size()); }
    AbstractPluginParameter* parameterAt(std::int32_t index) const;
    // The value display's share of a parameter change and of a performed edit.
    void showChangedParameter(std::int32_t index);
    void showPerformedValue(std::int32_t index, float value);
};
