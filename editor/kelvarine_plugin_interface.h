#pragma once
// The frame every product editor of the maker shares on top of the generic
// editor window: the window background, the shared button, light and dialog
// looks, the top bar on the logo strip, the bottom bar with the MIDI controls
// and the resize button, the help hint label, the look of the value read-out
// and of the MIDI learn overlay, the About box, and the placement of the bars
// whenever the window changes size. The product's editor derives from it and
// builds its window between the constructor and finishOpen. UI thread only.
#include <array>
#include <cstdint>
#include <string>

#include "editor/generic_dialog.h"
#include "editor/generic_plugin_interface.h"
#include "gui/controls/button.h"
#include "gui/controls/control_bar.h"
#include "gui/controls/image.h"
#include "gui/controls/light.h"
#include "gui/controls/select_button.h"
#include "gui/core/gradient.h"

namespace gui {
class MultiLabel;
}

class KelvarinePluginInterface : public GenericPluginInterface
{
public:
    enum ButtonStyleIndex : std::int32_t {
        dialogButtonStyle = 0,
        removeButtonStyle = 1,
        barButtonStyle = 2
    };
    // The help hint's right edge lies this far left of the Help button's centre.
    static constexpr std::int32_t hintOffset = 10;
    // Width of the bottom strip's corner slice behind the resize button.
    static constexpr std::int32_t cornerWidth = 62;
    // Windows narrower than this get the short MIDI learn prompt.
    static constexpr std::int32_t compactLearnWidth = 700;

    KelvarinePluginInterface(gui::UserInterface* userInterface, GenericPlugin* plugin,
                             InterfaceListener* listener);
    ~KelvarinePluginInterface() override;

    // Built by the product's editor while it builds its window.
    void buildTopBar();
    void buildBottomBar();
    gui::SelectButton* buildResizeButton();

    // --- Overrides -----------------------------------------------------------------------
    // Opens the About box over the window.
    void showAbout() override;
    // The overlay with the frame's looks and the compact prompt in narrow windows.
    MidiLearnController* createMidiLearnController() override;
    gui::ImageLabel* helpHintLabel() override { return hintLabel; }
    void windowResized() override { layoutHelpHint(); }
    void loadBackground() override;
    void layoutBars() override;

    // --- New virtual operations ----------------------------------------------------------
    virtual void styleValueDisplay(gui::MultiLabel& display) { applyValueDisplayStyle(display, -1); }
    // Called last by the product's editor constructor.
    virtual void finishOpen();

    // The look of value read-outs: the background by name for -1, else that
    // image of the window's shared image list.
    static void applyValueDisplayStyle(gui::MultiLabel& label, std::int32_t imageIndex);
    void layoutHelpHint();

    gui::Gradient backgroundGradient;
    gui::ControlBar* bottomBar = nullptr;
    gui::Image* bottomBarImage = nullptr;
    gui::Image* cornerImage = nullptr;
    std::array<gui::Button::Style*, 3> buttonStyles{};
    GenericDialog::Style* dialogStyle = nullptr;
    gui::ImageLabel* hintLabel = nullptr;
    gui::Light::Style* lightStyle = nullptr;
    gui::Image* logoBarImage = nullptr;
    gui::ControlBar* topBar = nullptr;
    std::int32_t topBarLeft = 0;
    // The texts of the About box that depend on the deliverable.
    AboutDialog::Info aboutInfo;

private:
    static std::string backgroundName();
    void createButtonStyles();
    // The root's width and height to the nearest integer.
    std::int32_t rootWidth() const;
    std::int32_t rootHeight() const;
    // Puts a bar control into another parent at a position.
    void moveInto(gui::Control* control, gui::Control* parent, float x, float y);
};
