#pragma once
// The side-chain equaliser display: the EQ graph turned to the detection
// signal's six bands, with a grid look of its own, edge zones that follow
// fixed frequencies, two analyzer spectra and a band popup hidden when the
// channel layout changes. UI thread only.
#include <array>
#include <cstdint>

#include "editor/eq/eq_controller.h"
#include "gui/core/color.h"

class QuellixInterface;
class QuellixPlugin;
class RealTimeFrequencyAnalyzer;

class SideChainController : public EQController
{
public:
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

    // The panel builder's set-up: images, look, help text, colours, value
    // display, the six band curves and the two analyzer spectra.
    void setUp(QuellixPlugin& plugin, RealTimeFrequencyAnalyzer* analyzer);
    void channelLayoutChanged();

    QuellixInterface* owner = nullptr; // not owned
    std::array<SpectrumPlotter*, 2> spectrumPlotters{};

private:
    ControlChangeManager::ChannelLayoutDelegate* sideChainLayoutDelegate = nullptr; // owned by the editor
};
