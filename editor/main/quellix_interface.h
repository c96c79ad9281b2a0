#pragma once
// The product's editor window: the maker's editor frame filled with the
// compressor's panels (level history, knee display, meters, the controls
// panel, the bottom bar's controls, the peak labels and the output options
// panel). Its nested widgets live in their own files (knee_animation.h,
// main_slider.h, side_chain_button.h). UI thread only.
#include <array>
#include <cstdint>
#include <vector>

#include "dsp/meters/frequency_analyzer.h"
#include "editor/kelvarine_plugin_interface.h"
#include "editor/displays/level_meter_display.h"
#include "editor/main/quellix_interface_base.h"
#include "gui/controls/button.h"
#include "gui/controls/image.h"
#include "gui/controls/popup_button.h"
#include "gui/controls/select_button.h"

class CharacterButton;
class DisplayGrid;
class DisplayGridControl;
class KneeDisplay;
class LevelMeterDisplay;
class LevelPeakLabel;
class LevelTimeDisplay;
class QuellixPlugin;
class SideChainController;

class QuellixInterface : public KelvarinePluginInterface, public QuellixInterfaceBase
{
public:
    class KneeAnimation;
    class MainSlider;
    class SideChainButton;

    // A side-chain panel control with its top and height at the smallest
    // and the largest panel height; a negative height stays unchanged.
    struct RelayoutRecord
    {
        gui::Control* control = nullptr;
        float topSmall = 0.0f;
        float topLarge = 0.0f;
        float heightSmall = -1.0f;
        float heightLarge = -1.0f;
    };

    // Indices of the images that only the main editor loads.
    enum MainImage : std::int32_t {
        sideChainLabelsImage = productImageEnd,
        shapeEqIconsOffImage,
        shapeEqIconsOnImage,
        hostSyncControlsBackgroundImage,
        characterPanelBackgroundNormalImage,
        characterPanelBackgroundGlowImage,
        buttonSideChainNormalImage,
        buttonSideChainActiveImage,
        buttonSideChainDefaultImage,
        mainImageEnd
    };
    static constexpr std::int32_t mainImageCount = std::int32_t(mainImageEnd) - std::int32_t(productImageEnd);
    static const std::array<const char*, mainImageCount> mainImageNames;

    // Button looks after the three of the product skin.
    enum MainButtonLook : std::int32_t {
        darkLook = 3,
        levelLook,
        tinyLook,
        styleLook,
        autoLook,
        hoverLook,
        sidechainInputLook,
        sidechainHostSliderLook,
        mainButtonLookEnd
    };
    // Knob looks after the six of the maker.
    enum MainKnobLook : std::int32_t {
        mainKnobLook = knobStyleCount,
        curvedSliderLook,
        smallKnobLook,
        mainKnobLookEnd
    };

    // Main knobs' left edges; the curved sliders centre on them.
    static constexpr std::array<std::int32_t, 4> knobColumns{75, 188, 382, 495};

    QuellixInterface(gui::UserInterface* userInterface, GenericPlugin* plugin, InterfaceListener* listener);
    ~QuellixInterface() override;

    // Moves the threshold line that follows the knee display.
    virtual void updateThresholdLine();

    // --- Relayout for the window size (quellix_interface_layout.cpp) ---------------------
    // The frame's hooks: the window background, the bars with the meter strip
    // and the popups, the main area (the frame's preset-browser slot, which
    // runs after the bars at the end of construction, on every resize and
    // when an editor-size option changes), and the help hint.
    void loadBackground() override { paintBackground(); }
    void layoutBars() override;
    void updatePresetBrowser() override { layoutMainArea(); }
    void windowResized() override { resizing(); }
    void resizing();
    void paintBackground();
    void layoutMainArea();
    void layoutSideChainPanel();
    void renderSideChainLabelBackdrop();
    void layoutMeterStrip();
    float meterStripExtent() const;
    void applyCompactVisibility();
    void updateKneePanelPosition(bool animate);
    // The size index 0 with the compact flag.
    bool compactLayout() const;
    bool sideChainShown() const;
    // Bottom bar row height (B) and its image height (U).
    float bottomBarRow() const;
    float bottomBarImageHeight() const;
    // The control the frame has bound to a parameter, or null.
    gui::ValueControl* controlOf(std::int32_t index) const;
    // Shared by every editor of the library once known.
    static float reservedBottom;

    // --- Behaviour (quellix_interface_behaviour.cpp) -------------------------------------
    // The reactions to a parameter change, in order (-1: every parameter).
    void parameterChanged(std::int32_t index) override;
    void channelLayoutChanged() override;
    std::int32_t parameterAtPosition(gui::BasicPoint<float> point) override;
    MidiLearnController* createMidiLearnController() override;
    void buildHelpMenu() override;
    void backingScaleChanged() override;
    void updateStereoLinkEnabling();
    void updateSideChainOverlayGradient();
    // The "Show Input Level Meter" command, kept as the interface default.
    void toggleInputLevelMeter();
    // Turning Auto Threshold off releases its lock.
    void resetAutoThresholdLock();
    // "Mix%    Input dB    Output dB".
    void updateOutputButtonText();
    // The compressor style that the Style menu's index stands for.
    std::int32_t selectedStyle() const;
    // Shows or hides an optional panel and lays the window out again.
    void setSizeOption(std::int32_t option, bool on);

    // --- Builders, each run once by the constructor --------------------------------------
    void loadProductSkin();
    void buildHistoryArea();
    void buildKneePanel();
    void buildLevelMeters();
    void buildControlsPanel();
    void buildBottomBarControls();
    void buildPeakLabels();
    void buildOutputPanel();
    void buildSideChainPanel();

    // --- Helpers --------------------------------------------------------------------------
    static void styleDisplayGrid(DisplayGrid& grid);
    static void makeHorizontalMeterStyle(LevelMeterDisplay::Style& target, const LevelMeterDisplay::Style& source);
    void setupMeter(LevelMeterDisplay* meter, std::int32_t column);
    // Releases a held Character button, which closes the character panel.
    void closeCharacterPanel();
    // The value display's look of this window.
    void styleValueDisplay(gui::MultiLabel& display) override;

    gui::Knob::Style* knobLook(std::int32_t index) const;

    // The side-chain panel's extra height, and a control's relayout record
    // from its place now to its place at the largest panel.
    float sideChainPanelHeight() const;
    void addRelayoutRecord(gui::Control* control, float topLarge, float heightLarge = -1.0f);
    // Choosing Host Sync or MIDI as the trigger switches audition off.
    void resetAuditionForTrigger(void* sender);

    RealTimeFrequencyAnalyzer analyzer;
    CharacterButton* characterButton = nullptr;
    CharacterPanel* characterPanel = nullptr;
    gui::Image* controlsGradient = nullptr;
    gui::Control* controlsPanel = nullptr;
    DisplayGridControl* meterScaleGrid = nullptr;
    std::array<LevelMeterDisplay*, 3> horizontalMeters{};
    gui::Control* hostSyncBackground = nullptr;
    gui::Control* hostSyncControls = nullptr;
    gui::Control* hostSyncLengthLabel = nullptr;
    gui::Control* kneePanel = nullptr;
    KneeDisplay* kneeDisplay = nullptr;
    LevelTimeDisplay* historyDisplay = nullptr;
    std::array<LevelMeterDisplay*, 3> verticalMeters{};
    gui::Image* lookaheadLabel = nullptr;
    gui::SelectButton* lookaheadSelect = nullptr;
    gui::Control* lookaheadSpacer = nullptr;
    gui::SelectButton* meterScaleSelect = nullptr;
    gui::PopupButton* outputButton = nullptr;
    std::array<LevelPeakLabel*, 3> peakLabels{};
    std::array<gui::Image*, 3> meterLabelImages{};
    QuellixPlugin* plugin = nullptr; // not owned
    gui::Image* ratioKneeLabels = nullptr;
    SideChainButton* sideChainButton = nullptr;
    gui::Image* sideChainGlow = nullptr;
    gui::Control* sideChainPanel = nullptr;
    SideChainController* sideChainController = nullptr;
    gui::Control* sideChainOverlay = nullptr;
    gui::Control* sideChainLabels = nullptr;
    std::vector<RelayoutRecord> relayoutRecords;
    gui::Control* sideChainControls = nullptr;
    gui::Control* sideChainShadow = nullptr;
    gui::Control* sideChainCaption = nullptr;
    gui::Control* stereoLinkCaption = nullptr;
    gui::Control* stereoLinkLabel = nullptr;
    gui::Control* surroundLinkLabel = nullptr;
    gui::Control* surroundLinkButton = nullptr;
    gui::Control* surroundLinkMenu = nullptr;
    gui::Image* thresholdLine = nullptr;

    // Side-chain panel controls kept for the behaviour code and the tests.
    gui::ValueControl* stereoLinkModeSelect = nullptr;
    gui::ToggleButton* stereoLinkCenterButton = nullptr;
    gui::ValueControl* triggerSelector = nullptr;
    gui::ToggleButton* sideChainAuditionButton = nullptr;
    gui::ValueControl* sideChainLevelSlider = nullptr;
    gui::ValueControl* stereoLinkKnob = nullptr;
    gui::ImageSelectButton* hostSyncOffsetItems = nullptr;

    // Made by the builders, kept for the later layout and the tests.
    gui::Control* kneeToggle = nullptr;
    gui::ToggleButton* auditionButton = nullptr;
    std::array<gui::ArcKnob*, 4> mainKnobs{};
    std::array<MainSlider*, 4> curvedSliders{};
    gui::Control* thresholdRing = nullptr;
    gui::SelectButton* styleSelect = nullptr;
    gui::ToggleButton* lockButton = nullptr;
    gui::ToggleButton* autoThresholdButton = nullptr;
    gui::ToggleButton* autoReleaseButton = nullptr;
    gui::ToggleButton* autoGainButton = nullptr;
    gui::SelectButton* oversamplingSelect = nullptr;
    gui::ToggleButton* bypassButton = nullptr;
    gui::Image* outputPanel = nullptr;
    gui::LevelButton* mixButton = nullptr;

private:
    AbstractPluginParameter* parameter(std::int32_t index) const;
    void bind(std::int32_t index, gui::ValueControl* control);
    void animateControl(gui::Control* control);
};
