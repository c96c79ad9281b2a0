#pragma once
// A frequency display that shows spectra. This declares what the spectrum
// plotters read; the labels, readout and frame clock live here too.
#include <vector>

#include "core/maths/aligned_buffer.h"
#include "editor/displays/frequency_display.h"

class GenericPluginInterfaceBase;
class SpectrumPlotter;
namespace gui {
class Bitmap;
class Graph;
}

class FrequencySpectrumDisplay : public FrequencyDisplay
{
public:
    FrequencySpectrumDisplay(gui::UserInterface& userInterface, GenericPluginInterfaceBase* editor);
    ~FrequencySpectrumDisplay() override;

    // Pixel rows of the dB values in the graph's buffer; true when any row
    // lies above the bottom edge.
    bool spectrumToRows(gui::Graph& graph, AlignedFloatBuffer& buffer, const float* values);
    // Told when a plotter's enabled state changes, so that the frame callback
    // runs while any plotter is enabled.
    virtual void updateRegistration() {}

    Property<float> bottomInset{this, 0.0f};
    Property<bool> showFrequencyLabels{this, false};
    Property<float> fadeLength{this, 40.0f};
    Property<int> gridOpacity{this, 128};
    Property<float> gridRightInset{this, 0.0f};
    Property<float> labelOffset{this, 0.0f};
    Property<gui::Color> labelColour{this, gui::Color{0, 0, 0, 255}};
    Property<float> backdropStripHeight{this, 4.0f};
    Property<int> labelOpacity{this, 255};
    Property<float> maxLabelFrequency{this, 20000.0f};
    Property<float> maxDb{this, 0.0f};
    Property<float> minDb{this, -60.0f};
    Property<gui::Color> readoutColour{nullptr, gui::Color{0, 0, 0, 255}};
    Property<bool> showFrequencyReadout{nullptr, false};
    Property<float> spectrumBottomInset{this, 0.0f};
    Property<float> topInset{this, 0.0f};

    gui::Bitmap* backdrop = nullptr; // not owned
    GenericPluginInterfaceBase* editor; // not owned
    std::vector<SpectrumPlotter*> plotters; // not owned
};
