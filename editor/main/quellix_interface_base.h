#pragma once
// The product part shared by the main editor and the product's instance
// panel: the product skin (images and button looks after the maker's knob
// skin), the Style menu and the level history display with its three curves.
// The character panel is QuellixInterfaceBase::CharacterPanel
// (character_panel.h). UI thread only.
#include <array>
#include <cstdint>
#include <vector>

#include "editor/kelvarine_plugin_interface_base.h"
#include "gui/controls/button.h"

class GenericPlugin;
class GenericPluginInterfaceBase;
class LevelTimeDisplay;

namespace gui {
class SelectButton;
}

class QuellixInterfaceBase : public KelvarinePluginInterfaceBase
{
public:
    class CharacterPanel;

    // Indices of the product images in the window's image list, after the
    // maker's skin images.
    enum ProductImage : std::int32_t {
        buttonCharacterDriveNormal = skinImageCount,
        buttonCharacterDriveActive,
        buttonCharacterDriveOff,
        buttonCharacterDriveOn,
        buttonCharacterRoutingNormal,
        buttonCharacterRoutingActive,
        buttonCharacterRoutingDown,
        buttonCharacterRoutingOn,
        buttonCharacterRoutingOff,
        iconCharacterOff,
        iconCharacterOn,
        characterPanelLabel,
        characterDriveLabel,
        characterSelectorBackground,
        characterSelectorItemBackground,
        characterSelectorItemBackgroundActive,
        iconCharacterOnMax,
        productImageEnd
    };
    static constexpr std::int32_t productImageCount = std::int32_t(productImageEnd) - std::int32_t(skinImageCount);
    // The resource names, without ".png", in index order.
    static const std::array<const char*, productImageCount> productImageNames;

    // The first three button looks, from loadSkin.
    enum ButtonLook : std::int32_t {
        characterTypeLook = 0, // type segments and the Character button
        characterDriveLook = 1,
        characterRoutingLook = 2,
    };

    // Once per window: the knob skin, then the product images and button looks 0 to 2.
    void loadSkin();
    // The 14 styles, grouped "Modern", "Vintage" and "Utility"; the item
    // index is the Style parameter's value.
    void fillStyleMenu(gui::SelectButton* button);
    // A new level history display of the plug-in's three audio history
    // sources; the caller owns and places it.
    LevelTimeDisplay* createLevelTimeDisplay(GenericPlugin* plugin);

    GenericPluginInterfaceBase& editorInterface();
    // The look, or null when loadSkin has not made it.
    gui::Button::Style* buttonLook(std::int32_t index) const;

    std::vector<gui::Button::Style*> buttonStyles; // owned by the user interface
};
