#pragma once
// The small pop-up label with the name and value of the parameter under the
// mouse or being dragged. It follows the value while it changes and lets the
// user type a new value after a double click. A listener fills its lines,
// parses typed text and applies typed values. UI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/controls/label.h"

class AbstractPluginParameter;
class ControlChangeManager;
class GenericPluginInterfaceBase;

namespace gui {
class PopupButton;
class Timer;
} // namespace gui

class ParameterValueDisplay : public gui::MultiLabel
{
public:
    static constexpr int maxLines = 5;
    static constexpr int hideDelayMs = 1000;
    static constexpr int fadeInMs = 100;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void applyValue(ParameterValueDisplay& display, std::int32_t line, float value) = 0;
        virtual bool canEditLine(ParameterValueDisplay& display, std::int32_t line) = 0;
        virtual bool parseLine(ParameterValueDisplay& display, std::int32_t line, const std::string& text,
                               float& value) = 0;
        // Writes the lines' texts and places the display.
        virtual void fillLines(ParameterValueDisplay& display) = 0;
    };

    struct Entry
    {
        AbstractPluginParameter* parameter = nullptr;
        float value = 0.0f; // in the parameter's units
        bool typed = false;
    };

    explicit ParameterValueDisplay(GenericPluginInterfaceBase& owner);
    ~ParameterValueDisplay() override;

    using MultiLabel::unlink;
    void unlink(gui::Component* component) override;
    void mouseDown(int button, gui::BasicPoint<float> point, int modifiers) override;
    void mouseEnter() override;
    void mouseExit() override;
    void commitEdit() override;
    void endEdit() override;
    bool canEditLine(int line) override;

    // Adds one entry (parameter may be null); manager null: the owner's.
    void addParameter(Listener* source, AbstractPluginParameter* parameter, ControlChangeManager* manager);
    // The parameter bound to control; a popup button stands for its pressed
    // item's control.
    void showForControl(Listener* source, gui::Control* control, ControlChangeManager* manager);
    // Brings the shown state and the texts in line with the data.
    void setShown(bool force);
    void restartHideTimer();
    void beginTextEntry(std::int32_t line);
    // A typed value for an entry, through its manager, to the whole link group.
    void setParameterValue(std::int32_t entry, float value);
    // Lets go of the shown parameters (or hides once typing ends).
    void release();
    // Holds the popup button while a value is typed; linked both ways.
    void registerPopupButton(gui::PopupButton* button);

    bool isTyping() const { return editingLine() >= 0; }
    bool isActive() const { return active; }
    bool isShown() const { return shown; }
    bool isHidePending() const { return hidePending; }
    gui::Timer* hideTimerObject() const { return hideTimer; }

    GenericPluginInterfaceBase& owner;
    ControlChangeManager* sourceManager = nullptr;
    Listener* listener = nullptr;
    std::vector<Entry> entries;
    std::vector<gui::PopupButton*> popupButtons;
    gui::PopupButton* popupSource = nullptr;

private:
    void onHideTimer();
    void fadeIn();
    // The manager whose bindings and display field are in use.
    ControlChangeManager& manager();

    gui::Timer* hideTimer = nullptr;
    bool active = false;
    bool shown = false;
    bool hidePending = false;
};

// Wires a control's double click, hover and right click to the interface's
// value display.
void connectValueControl(GenericPluginInterfaceBase& userInterface, gui::Control* control);
