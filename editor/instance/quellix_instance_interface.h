#pragma once
// The compressor's own instance panel: a compact remote view of one
// instance inside another product's instance list. Threshold with a ring
// meter of the gain reduction, ratio, attack, release, wet and dry gain,
// knee, range, hold and lookahead sliders, the style selector, the auto
// toggles, the lookahead switch, the character button with its panel, a
// level history, two bar meters and the output panel, on top of the
// maker-wide panel controls. What shows where follows the panel's layout
// (0 to 4). UI thread only.
#include <array>
#include <cstdint>

#include "editor/kelvarine_plugin_instance_interface.h"
#include "editor/main/quellix_interface_base.h"
#include "gui/controls/arc_knob.h"
#include "gui/controls/button.h"
#include "gui/core/gradient.h"

class CircularLevelMeterDisplay;
class CharacterButton;
class LevelMeterDisplay;
class LevelTimeDisplay;
class QuellixInstanceInterface;
class QuellixPlugin;

namespace gui {
class FadeOverlay;
class Image;
class LevelButton;
class SelectButton;
class Shape;
class ToggleButton;
} // namespace gui

// The lookahead slider's travel: piecewise linear through (0, 0), (0.2,
// 0.05), (0.5, 0.125), (0.8, 0.5) and (1, 1), 0 at or below 0 and 1 above 1;
// a breakpoint belongs to the segment below it. The inverse runs through
// the same points the other way.
float lookaheadTravel(float position);
float lookaheadTravelInverse(float value);

// Four stops: a at 0, b at bPosition, c at cPosition, d at 1.
void makeThreeStopGradient(gui::Gradient& out, gui::Color a, gui::Color b, float bPosition, gui::Color c,
                           float cPosition, gui::Color d);

class QuellixInstanceInterfaceControl : public KelvarinePluginInstanceInterfaceControl
{
public:
    static constexpr int labelCount = 9;

    QuellixInstanceInterfaceControl(gui::UserInterface& userInterface, QuellixInstanceInterface* panel);
    void propertyChanged(AbstractProperty* property) override;
    ~QuellixInstanceInterfaceControl() override;

    bool panelCommand(std::int32_t command) override;
    void parameterChanged(std::int32_t index) override;
    std::int32_t controlsAlpha() override;
    void layoutControls() override;

    // Every control of the panel; the control must already be the root's
    // first child. Image loading errors propagate.
    void build();
    bool characterPanelOpen() const;
    void closeCharacterPanel();
    void updateColourStrip();
    // Enable, alpha, travel and value of the lookahead slider and the
    // switch's checked state from "Maximum Lookahead".
    void updateLookahead();

    QuellixInstanceInterface& object;

    // Looks; the user interface owns them.
    gui::Button::Style* styleSelectorLook = nullptr;
    gui::Button::Style* levelButtonLook = nullptr;
    gui::Button::Style* outputButtonLook = nullptr;
    gui::Button::Style* toggleLook = nullptr;
    gui::Button::Style* lookaheadSwitchLook = nullptr;
    gui::ArcKnob::ArcStyle* smallArcLook = nullptr;
    gui::ArcKnob::ArcStyle* largeArcLook = nullptr;
    gui::Knob::Style* gainKnobLook = nullptr;

    // Controls; the control tree owns them.
    gui::ArcKnob* thresholdKnob = nullptr;
    gui::ArcKnob* ratioKnob = nullptr;
    gui::ArcKnob* attackKnob = nullptr;
    gui::ArcKnob* releaseKnob = nullptr;
    gui::Knob* wetGainKnob = nullptr;
    gui::Knob* dryGainKnob = nullptr;
    gui::LevelButton* kneeButton = nullptr;
    gui::LevelButton* rangeButton = nullptr;
    gui::LevelButton* holdButton = nullptr;
    gui::LevelButton* lookaheadButton = nullptr;
    gui::SelectButton* styleSelector = nullptr;
    gui::ToggleButton* autoThresholdToggle = nullptr;
    gui::ToggleButton* autoReleaseToggle = nullptr;
    gui::ToggleButton* autoGainToggle = nullptr;
    gui::SelectButton* lookaheadSwitch = nullptr;
    LevelTimeDisplay* historyDisplay = nullptr;
    gui::FadeOverlay* historyFade = nullptr;
    gui::Shape* colourStrip = nullptr;
    std::array<gui::Image*, labelCount> labels{};
    LevelMeterDisplay* reductionMeter = nullptr;
    LevelMeterDisplay* outputMeter = nullptr;
    CircularLevelMeterDisplay* ringMeter = nullptr;
    CharacterButton* characterButton = nullptr;
    QuellixInterfaceBase::CharacterPanel* characterPanel = nullptr; // a child of the panel root
    gui::Image* outputPanelImage = nullptr;                        // a child of the panel root
    gui::LevelButton* mixButton = nullptr;

private:
    void buildLooks();
    void buildHistoryArea();
    void buildMainControls();
    void buildMeters();
    void buildOutputPanel();
    void placeCharacterPanel();

    bool built = false;
};

class QuellixInstanceInterface : public KelvarinePluginInstanceInterface, public QuellixInterfaceBase
{
public:
    // The panel's images in the window's image list, after the product's.
    enum PanelImage : std::int32_t {
        knobInstanceBackNormal = productImageEnd,
        knobInstanceBackActive,
        knobInstanceOverlayNormal,
        knobInstanceOverlayActive,
        knobInstanceLevelMeter,
        knobInstanceSmallBackNormal,
        knobInstanceSmallBackActive,
        knobInstanceSmallLevelMeter,
        knobInstanceSmallOverlayNormal,
        knobInstanceSmallOverlayActive,
        knobInstanceGainBackNormal,
        knobInstanceGainBackActive,
        knobInstanceGainOverlayNormal,
        knobInstanceGainOverlayActive,
        buttonInstanceAutoNormal,
        buttonInstanceAutoActive,
        buttonInstanceAutoDown,
        buttonInstanceAutoOff,
        buttonInstanceAutoOn,
        buttonInstanceLookaheadActive,
        buttonInstanceLookaheadNormal,
        buttonInstanceLookaheadDown,
        buttonInstanceMixNormal,
        buttonInstanceMixActive,
        buttonInstanceMixOff,
        buttonInstanceMixOn,
        buttonInstanceSliderNormal,
        buttonInstanceSliderActive,
        buttonInstanceSliderOff,
        buttonInstanceSliderOn,
        buttonInstanceStyleNormal,
        buttonInstanceStyleActive,
        buttonInstanceStyleDown,
        iconInstanceThreshold,
        instanceListOutputPanel,
        labelsInstanceMainKnobs,
        labelsInstanceSliders,
        labelsInstanceToggleLookahead,
        levelMeterInstance,
        levelMeterInstanceBackground,
        instanceCharacterPanelBackgroundBottom,
        instanceCharacterPanelBackgroundBottomGlow,
        instanceCharacterPanelBackgroundTop,
        instanceCharacterPanelBackgroundTopGlow,
        panelImageEnd
    };
    static constexpr std::int32_t panelImageCount = std::int32_t(panelImageEnd) - std::int32_t(productImageEnd);
    // The resource names, without ".png", in index order.
    static const std::array<const char*, panelImageCount> panelImageNames;

    QuellixInstanceInterface(QuellixPlugin& plugin, IInstancePanelHost* host);
    ~QuellixInstanceInterface() override;

    // The skin, the panel's images and the panel control as the root's first
    // child with all its controls, then the first refresh. Image loading
    // errors propagate; the object can then only be released.
    void build();

    QuellixInstanceInterfaceControl* control = nullptr;
};

// A built panel for the host, or null when it cannot be built.
IGenericPluginInstanceInterface* createQuellixInstanceInterface(QuellixPlugin& plugin, IInstancePanelHost* host);
// Makes QuellixPlugin::createEditor build panels; once per module.
void installQuellixInstancePanel();
