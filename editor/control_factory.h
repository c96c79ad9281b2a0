#pragma once
// The layout cursor with which editors build their controls: each creation
// operation makes one control for the owner's user interface, places it
// relative to the cursor (or appends it to the bar being filled) and wires it
// to the owner's animator and value display. UI thread only.
#include <cstdint>
#include <string>

#include "gui/controls/arc_knob.h"
#include "gui/controls/button.h"
#include "gui/controls/control_bar.h"
#include "gui/controls/float_value_button.h"
#include "gui/controls/image.h"
#include "gui/controls/image_select_button.h"
#include "gui/controls/knob.h"
#include "gui/controls/label.h"
#include "gui/controls/popup_button.h"
#include "gui/controls/select_button.h"
#include "gui/controls/shape.h"
#include "gui/core/menu.h"

class AbstractPluginParameter;
class ABButton;
class GenericPluginInterfaceBase;
class PresetFolder;
struct PresetEntry;

// Receives the preset chosen in a preset menu.
class PresetListener
{
public:
    virtual void presetSelected(PresetEntry* entry) = 0;
    virtual ~PresetListener() = default;
};

// The menu entry of one preset file.
class PresetMenuItem : public gui::MenuItem
{
public:
    PresetMenuItem(const std::string& text, PresetListener* handler, PresetEntry* entry)
        : gui::MenuItem(text), handler(handler), entry(entry)
    {
    }
    void select() override;

    PresetListener* handler; // may be null
    PresetEntry* entry;      // belongs to the preset tree
};

struct ControlFactory
{
    void setParent(gui::Control* control);
    void place(gui::Control* control, std::int32_t x, std::int32_t y);
    void appendToBar(gui::Control* control, std::int32_t length);

    gui::Knob* addKnob(std::int32_t x, std::int32_t y, gui::Knob::Style* style);
    gui::ArcKnob* addArcKnob(std::int32_t x, std::int32_t y, gui::Knob::Style* style, const std::string& imageName);
    gui::LevelButton* addLevelButton(std::int32_t x, std::int32_t y, gui::Button::Style* style);
    gui::Button* addButton(std::int32_t x, std::int32_t y, gui::Button::Style* style);
    gui::ToggleButton* addToggleButton(std::int32_t x, std::int32_t y, gui::Button::Style* style);
    gui::ToggleButton* addToggleButton(std::int32_t x, std::int32_t y, std::int32_t width, gui::Button::Style* style);
    gui::SelectButton* addSelectButton(std::int32_t x, std::int32_t y, gui::Button::Style* style);
    gui::ImageSelectButton* addImageSelectButton(std::int32_t x, std::int32_t y, gui::Button::Style* style,
                                                 AbstractPluginParameter* parameter);
    gui::ImageSelectButton* addImageSelectButtonWithWidth(std::int32_t x, std::int32_t y, std::int32_t width,
                                                          gui::Button::Style* style,
                                                          AbstractPluginParameter* parameter);
    // itemCount empty popup items, for the owner to fill.
    gui::PopupButton* addPopupButton(std::int32_t x, std::int32_t y, gui::Button::Style* style,
                                     gui::PopupButton::PopupBehavior behavior, std::int32_t itemCount = 0);
    // Its first text segment reads "A/B".
    ABButton* addABButton(gui::Button::Style* style);
    void styleButton(gui::Button* button, std::int32_t x, std::int32_t y, std::int32_t width);
    gui::Label* addButtonLabel(std::int32_t x, gui::Button* button);
    gui::Image* addImage(std::int32_t x, std::int32_t y, const std::string& imageName);
    gui::Image* addImageFromBitmap(std::int32_t x, std::int32_t y, gui::Bitmap* bitmap);
    gui::Shape* addShape(std::int32_t y, std::int32_t width, std::int32_t height);
    gui::Control* addControl(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    gui::Control* addControlAt(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    gui::ControlBar* addControlBar(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    // c is the first (upper) length limit, b the second (lower), d the stretch weight.
    gui::FlexibleControl* addFlexibleControl(std::int32_t length, float b, float c, float d);
    gui::FlexibleControl* addPendingFlexibleControl(std::int32_t length, float b, float c, float d);

    gui::Control* parent = nullptr;
    float originX = 0.0f;
    float originY = 0.0f;
    gui::FlexibleControl* pendingFlexible = nullptr;
    float baseOffsetX = 0.0f;
    float baseOffsetY = 0.0f;
    GenericPluginInterfaceBase* owner = nullptr;
    gui::Control* base = nullptr;

private:
    gui::UserInterface& ui() const;
    void animate(gui::Control* control) const;
    void placeAnimated(gui::Control* control, std::int32_t x, std::int32_t y, bool lowThreshold);
};

void setControlEnabled(gui::Control* control, bool enabled, std::int32_t dimmedOpacity);
void fillSelectItemsFromParameter(gui::SelectButtonBase* button, AbstractPluginParameter* parameter);
// Flags bit 0: presets show their labels instead of their names. Every item's
// value text is the path of its folder or preset.
void buildPresetSubmenu(gui::Menu* menu, const PresetFolder& folder, PresetListener* handler, std::int32_t flags,
                        const std::string& selectedPath);
