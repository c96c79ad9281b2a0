#pragma once
// The maker-wide part of every product's instance panel: bypass, undo and
// redo, the instance menu (which opens the preset browser), the output
// button with its popup and the emphasize button, laid out by the height
// the host gives. UI thread only.
#include <cstdint>

#include "editor/generic_plugin_instance_interface.h"
#include "editor/kelvarine_plugin_interface_base.h"
#include "gui/controls/arc_knob.h"
#include "gui/controls/button.h"
#include "gui/controls/popup_button.h"

class AbstractPluginParameter;
class PresetBrowser;

namespace gui {
class Image;
class Menu;
class Shape;
} // namespace gui

class KelvarinePluginInstanceInterfaceControl : public GenericPluginInstanceInterfaceControl
{
public:
    // A popup button that shows the output level as a small arc knob.
    class OutputButton : public gui::PopupButton
    {
    public:
        OutputButton(gui::UserInterface& userInterface, gui::Button::Style* style);
        void propertyChanged(AbstractProperty* property) override;
        ~OutputButton() override;
        void refreshForScale() override;
        void paint(gui::Canvas& canvas) override;

        // A zero-alpha dot colour means knobColor; a zero-alpha ring colour the dot colour.
        void recolour(gui::Color dot, gui::Color ring);

        Property<gui::Color> knobColor{this, gui::Color{255, 255, 255, 160}};
        LimitedProperty<float> knobValue{this, 0.0f, 0.0f, 1.0f};
        gui::Color dotColour;
        gui::ArcKnob* knob;
        gui::ArcKnob::ArcStyle* knobStyle;
        gui::Color ringColour;
    };

    KelvarinePluginInstanceInterfaceControl(gui::UserInterface& userInterface, GenericPluginInstanceInterface* panel);
    void propertyChanged(AbstractProperty* property) override;
    ~KelvarinePluginInstanceInterfaceControl() override;

    void openFile(std::int32_t kind, const char* path) override;
    bool panelCommand(std::int32_t command) override;
    void parameterChanged(std::int32_t index) override;

    // 0 while the layout is below 2, else controlsOpacity x 255.
    virtual std::int32_t controlsAlpha();
    virtual void layoutControls();
    virtual void buildInstanceMenu(gui::Menu* menu);
    virtual void applyControlsOpacity();

    void buildPanelControls();
    void attachOutputPanel(gui::Control* popup, float offsetX, float offsetY, gui::BasicPoint<float> emphasizePosition,
                           AbstractPluginParameter* outputParameter);
    void setAlphaAnimated(gui::Control* control, std::int32_t alpha);
    void updateUndoButtons();
    void undo();
    void redo();
    void openBrowser();
    // The 6 dB raise while the emphasize button is held.
    void emphasizeOn();
    void emphasizeOff();

    Property<IGenericPluginInstanceInterface::Layout> layout{this, 4};
    gui::ToggleButton* bypassButton = nullptr;
    gui::Button* undoButton = nullptr;
    gui::Button* redoButton = nullptr;
    gui::Button* menuButton = nullptr;
    OutputButton* outputButton = nullptr;
    gui::Button* emphasizeButton = nullptr;
    gui::Button::Style* buttonStyle = nullptr;
    gui::Button::Style* boostStyle = nullptr;
    gui::Shape* dimOverlay = nullptr;
    gui::Image* labelImage = nullptr;
    AbstractPluginParameter* bypassParameter = nullptr;
    gui::Menu* instanceMenu = nullptr;
    gui::Control* outputPanel = nullptr;
    float outputOffsetX = 0.0f;
    float outputOffsetY = 0.0f;
    AbstractPluginParameter* outputParameter = nullptr;
    PresetBrowser* browser = nullptr;

private:
    bool emphasized = false;
    float valueBeforeEmphasis = 0.0f;
};

// The product's panel object adds the skin (KelvarinePluginInterfaceBase) through its own product base.
class KelvarinePluginInstanceInterface : public GenericPluginInstanceInterface
{
public:
    KelvarinePluginInstanceInterface(GenericPlugin* instance, IInstancePanelHost* host);
    ~KelvarinePluginInstanceInterface() override;
    void pushUndoState(std::int32_t index) override;
    gui::BasicRect<float> dialogAnchorRect() override;
    void* release() override;
    void instanceGone(GenericPlugin* plugin) override;
};
