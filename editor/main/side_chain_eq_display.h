#pragma once
// The side-chain equaliser display: the EQ graph turned to the detection
// signal's six bands, with a grid look of its own, edge zones that follow
// fixed frequencies, two analyzer spectra and a band popup hidden when the
// channel layout changes. UI thread only.
#include <array>
#include <cstdint>

#include "editor/eq/eq_controller.h"
#include "gui/core/color.h"

namespace gui {
class Button;
class FloatValueButton;
class ImageSelectButton;
class SelectButton;
class ToggleButton;
} // namespace gui

class QuellixInterface;
class QuellixPlugin;
class RealTimeFrequencyAnalyzer;

class SideChainController : public EQController
{
public:
    class QuellixParameterValueDisplay;

    static const std::array<gui::Color, 6> bandColours;
    static const gui::Color resultColours[10];

    // The editor is usually the product's main editor; any editor frame works
    // (the owner is then null).
    explicit SideChainController(GenericPluginInterfaceBase* editor);
    ~SideChainController() override;

    int gridLineAlpha(float frequency, float x) override;
    int gainLineAlpha(float gain, float y) override;
    int levelLineAlpha(float y) override;
    float shapeZoneExtent(std::int32_t shape) override;
    // The band popup of the product's editor; the plain read-out elsewhere.
    EQParameterValueDisplay* createValueDisplay() override;

    // The panel builder's set-up: images, look, help text, colours, value
    // display, the six band curves and the two analyzer spectra.
    void setUp(QuellixPlugin& plugin, RealTimeFrequencyAnalyzer* analyzer);
    void channelLayoutChanged();

    QuellixInterface* owner = nullptr; // not owned
    std::array<SpectrumPlotter*, 2> spectrumPlotters{};

private:
    ControlChangeManager::ChannelLayoutDelegate* sideChainLayoutDelegate = nullptr; // owned by the editor
};

// The band popup: the band's values as fields that can be dragged, wheeled
// and typed into, beside an Enabled switch, a Shape menu, a Slope menu
// (for bands without gain), a Delete button and the band menu button. With
// several bands selected one gesture edits them all.
class SideChainController::QuellixParameterValueDisplay : public EQController::EQParameterValueDisplay,
                                                          public gui::ValueControlListener
{
public:
    // The value fields by line: frequency, gain, Q.
    enum Field : std::int32_t { frequencyField = 0, gainField = 1, qField = 2, fieldCount = 3 };

    // Builds the popup for the editor's sideChainController.
    explicit QuellixParameterValueDisplay(QuellixInterface& editor);
    ~QuellixParameterValueDisplay() override;
    float preferredWidth() override;
    void setBand(Curve& band) override;
    bool needsRebuildFor(Curve& band) override;
    void showBand(Curve& band) override;

    // --- gui::ValueControlListener (until a band is bound) -------------------------
    std::int32_t maxLinkedChange(gui::ValueControl* control, std::int32_t delta) override;
    void beginLinkedEdit() override;
    void editPhase(gui::ValueControl* control, std::int32_t phase, std::int32_t delta) override;
    void endLinkedEdit() override;

    // Releases the controls from the bound band's parameters.
    void unbindBand();
    // Click handler of the Delete button.
    void deleteClicked(void* sender);
    // Double-click handler of the value fields: typing on the field's line.
    void editLine(void* sender);
    // The gain field's gesture steps the display's range like a handle drag;
    // the field reports to the editor, so these follow its own events.
    void gainGestureBegan(void* sender);
    void gainValueChanged(void* sender);
    void gainGestureEnded(void* sender);
    // The largest absolute gain that the gain field's gesture moves.
    float draggedGain() const;
    // True while one of the bound controls is inside an edit gesture.
    bool gestureOpen() const;
    // True when every bound control still shows its slot of the band.
    bool boundTo(Curve& band) const;
    // The controls in binding order and their band slots.
    std::array<gui::ValueControl*, 6> boundControls() const;
    static const std::array<std::int32_t, 6> boundSlots;

    gui::ToggleButton* enabledToggle = nullptr;
    std::int32_t bandIndex = -1;
    // The bound band edits the selection with it.
    bool editsSelection = false;
    // The bands linked behind the bound band, one bit per band index.
    std::uint64_t linkedBands = 0;
    QuellixInterface& owner;
    std::array<gui::FloatValueButton*, fieldCount> valueFields{};
    // The line each field shows, -1 while hidden.
    std::array<std::int32_t, fieldCount> fieldLines{-1, -1, -1};
    gui::ImageSelectButton* shapeSelect = nullptr;
    gui::SelectButton* slopeSelect = nullptr;
};
