#pragma once
// The character panel that pops up from the Character button: title, type
// selector, Drive slider with its caption and the Pre/Post routing switch,
// over a background and a glow whose strength follows the drive. It also
// keeps the Character button's icon, dimming and glowing overlay in step
// with the three character parameters.
#include <cstdint>

#include "core/events/property.h"
#include "editor/main/quellix_interface_base.h"
#include "gui/controls/image.h"
#include "gui/core/alignment.h"

class CharacterButton;
class CharacterStyleSelector;
class GenericPlugin;

namespace gui {
class LevelButton;
class ToggleButton;
} // namespace gui

class QuellixInterfaceBase::CharacterPanel : public gui::Image
{
public:
    // The panel's place in the main editor's layout; the children are given
    // in the same frame.
    static constexpr float originX = 243.0f;
    static constexpr float originY = 318.0f;
    static constexpr int fadeMs = 200;

    CharacterPanel(QuellixInterfaceBase& interface, GenericPlugin* plugin);

    void propertyChanged(AbstractProperty* property) override;
    ~CharacterPanel() override;

    // Shows the background and glow images chosen by direction.
    void layout();
    // The visual update after a change of parameter index (-1: all).
    void animateOpen(std::int32_t index);

    Property<gui::Direction> direction{this, gui::directionBottom};
    std::int32_t backgroundIndex = -1;
    std::int32_t backgroundIndexForDirection2 = -1;
    CharacterButton* characterButton = nullptr; // not owned
    gui::Image* driveLabel = nullptr;
    gui::LevelButton* driveButton = nullptr;
    gui::Image* glowImage = nullptr;
    std::int32_t glowIndex = -1;
    std::int32_t glowIndexForDirection2 = -1;
    QuellixInterfaceBase& interface;
    gui::Image* panelLabel = nullptr;
    GenericPlugin* plugin; // not owned
    gui::ToggleButton* routingButton = nullptr;
    CharacterStyleSelector* typeSelector = nullptr;
};
