#include "editor/main/quellix_interface_base.h"

#include <string>

#include "editor/displays/level_time_display.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/controls/select_button.h"
#include "gui/core/bitmap_resource_list.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"

const std::array<const char*, QuellixInterfaceBase::productImageCount> QuellixInterfaceBase::productImageNames = {
    "ButtonCharacterDriveNormal",
    "ButtonCharacterDriveActive",
    "ButtonCharacterDriveOff",
    "ButtonCharacterDriveOn",
    "ButtonCharacterRoutingNormal",
    "ButtonCharacterRoutingActive",
    "ButtonCharacterRoutingDown",
    "ButtonCharacterRoutingOn",
    "ButtonCharacterRoutingOff",
    "IconCharacterOff",
    "IconCharacterOn",
    "CharacterPanelLabel",
    "CharacterDriveLabel",
    "CharacterSelectorBackground",
    "CharacterSelectorItemBackground",
    "CharacterSelectorItemBackgroundActive",
    "IconCharacterOnMax",
};

namespace {

constexpr gui::Color lookTextColour{255, 255, 255, 190};

// The Style menu's groups by item: six modern, four vintage, four utility styles.
const char* styleGroup(std::int32_t item)
{
    return item < 6 ? "Modern" : item < 10 ? "Vintage" : "Utility";
}

struct CurveLook
{
    LevelTimeDisplay::RealTimeOperation operation;
    gui::Color line;
    gui::Color fill;
};

constexpr gui::Color transparent{0, 0, 0, 0};
// Input level, output level, gain reduction.
const CurveLook curveLooks[3] = {
    {LevelTimeDisplay::Maximum, {138, 136, 133, 178}, {90, 88, 93, 76}},
    {LevelTimeDisplay::Maximum, {212, 205, 195, 153}, {74, 73, 76, 204}},
    {LevelTimeDisplay::Minimum, {253, 87, 87, 255}, transparent},
};
constexpr float curveSmoothing = 0.6f;

} // namespace

GenericPluginInterfaceBase& QuellixInterfaceBase::editorInterface()
{
    return dynamic_cast<GenericPluginInterfaceBase&>(*this);
}

gui::Button::Style* QuellixInterfaceBase::buttonLook(std::int32_t index) const
{
    return index >= 0 && std::size_t(index) < buttonStyles.size() ? buttonStyles[std::size_t(index)] : nullptr;
}

void QuellixInterfaceBase::loadSkin()
{
    loadKnobSkin();
    gui::UserInterface& ui = *editorInterface().userInterface;
    ui.images().loadBitmaps(productImageNames.data(), productImageCount);

    auto* type = new gui::Button::Style(ui);
    type->width = 20.0f;
    type->height = 20.0f;
    type->contentAlpha = 128;
    type->textColour = lookTextColour;
    buttonStyles.push_back(type);

    auto* drive = new gui::Button::Style(ui);
    drive->setImages(buttonCharacterDriveNormal, buttonCharacterDriveActive, buttonCharacterDriveActive,
                     buttonCharacterDriveOff, buttonCharacterDriveOn);
    drive->textColour = lookTextColour;
    buttonStyles.push_back(drive);

    auto* routing = new gui::Button::Style(ui);
    routing->setImages(buttonCharacterRoutingNormal, buttonCharacterRoutingActive, buttonCharacterRoutingDown,
                       buttonCharacterRoutingOff, buttonCharacterRoutingOn);
    routing->textColour = lookTextColour;
    buttonStyles.push_back(routing);
}

void QuellixInterfaceBase::fillStyleMenu(gui::SelectButton* button)
{
    GenericPlugin* plugin = editorInterface().plugin;
    AbstractPluginParameter* style = plugin != nullptr ? plugin->parameter(QuellixParameters::paramStyle) : nullptr;
    for (std::int32_t i = 0; i < 14; ++i) {
        const std::string text = style != nullptr ? style->valueText(static_cast<float>(i)) : std::string();
        button->addItem(text, text, styleGroup(i));
    }
}

LevelTimeDisplay* QuellixInterfaceBase::createLevelTimeDisplay(GenericPlugin* plugin)
{
    auto* display = new LevelTimeDisplay(editorInterface());
    display->scale = 5.0f;
    for (std::int32_t i = 0; i < 3; ++i) {
        const CurveLook& look = curveLooks[i];
        IAudioSource* source = plugin != nullptr ? plugin->audioSource(i) : nullptr;
        const std::int32_t index = display->addCurve(source, look.operation, look.line, transparent, look.fill);
        LevelTimeDisplay::Curve& curve = *display->curves[std::size_t(index)];
        curve.fillEndColour = transparent;
        curve.smoothing = curveSmoothing;
        if (i == 2) {
            curve.lineWidth = 2.0f;
            curve.idleValue = 1.0f;
        }
    }
    return display;
}
