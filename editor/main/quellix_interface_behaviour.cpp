// How the main editor reacts after construction: to parameter changes (host,
// presets, undo, A/B or its own controls), to a new channel layout or backing
// scale, to the MIDI learn overlay and to its "Show Input Level Meter" menu
// item; which parameter lies under a point; and its controls' small handlers.
// Placement is the relayout's (quellix_interface_layout.cpp). UI thread only.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/channel_layout.h"
#include "core/text/formatting.h"
#include "editor/control_factory.h"
#include "editor/displays/analyser_plotter.h"
#include "editor/displays/display_grid.h"
#include "editor/displays/knee_display.h"
#include "editor/displays/level_meter_display.h"
#include "editor/main/character_button.h"
#include "editor/main/character_panel.h"
#include "editor/main/character_style_selector.h"
#include "editor/main/quellix_interface.h"
#include "editor/main/side_chain_button.h"
#include "editor/main/side_chain_eq_display.h"
#include "editor/main/value_maps.h"
#include "editor/midi_learn_controller.h"
#include "editor/parameter_value_display.h"
#include "engine/quellix_plugin.h"
#include "gui/controls/overlay.h"
#include "gui/controls/shape.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/menu.h"
#include "gui/core/popup_menu.h"
#include "gui/core/text.h"
#include "plugin/parameters/eq_parameter_set.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"

namespace {

using P = QuellixParameters;

constexpr float floatEpsilon = 1.1920929e-7f;
// The side-chain overlay's colour; MIDI triggering fades it in from the left edge.
constexpr std::uint8_t overlayRgb[3] = {30, 28, 32};
constexpr float overlayFadeWidth = 48.0f;
// Opacity changes of the side-chain panel take this long.
constexpr int sideChainFadeMs = 200;

bool isOn(const AbstractPluginParameter* p)
{
    return p != nullptr && std::fabs(p->value()) > floatEpsilon;
}

bool differsFromDefault(const AbstractPluginParameter* p)
{
    return p != nullptr && std::fabs(p->value() - p->defaultValue()) > floatEpsilon;
}

std::int32_t indexValue(const AbstractPluginParameter* p)
{
    return p != nullptr ? std::int32_t(std::lround(p->value())) : 0;
}

// The opacity of a control, faded over the animator or set at once.
void fadeOpacity(gui::Animator* animator, gui::Control* control, int target, bool animate)
{
    if (control == nullptr)
        return;
    if (animate && animator != nullptr) {
        gui::startValueAnimation<int>(animator, control->alpha, target, control, nullptr, sideChainFadeMs,
                                      gui::motionLinear);
        return;
    }
    if (animator != nullptr)
        animator->cancelAnimationsOf(&control->alpha);
    if (control->alpha.get() != target)
        control->alpha = target;
}

// The value maps of the Lookahead slider for each "Maximum Lookahead" option.
struct LookaheadMap
{
    gui::ValueControl::Transfer toPosition;
    gui::ValueControl::Transfer toValue;
};
LookaheadMap lookaheadMapFor(std::int32_t option)
{
    switch (option) {
    case P::lookahead1ms: return {&lookaheadValueToPosition1ms, &lookaheadPositionToValue1ms};
    case P::lookahead2ms: return {&lookaheadValueToPosition2ms, &lookaheadPositionToValue2ms};
    case P::lookahead5ms: return {&lookaheadValueToPosition5ms, &lookaheadPositionToValue5ms};
    case P::lookahead10ms: return {&lookaheadValueToPosition10ms, &lookaheadPositionToValue10ms};
    default: return {&lookaheadValueToPosition, &lookaheadPositionToValue};
    }
}

} // namespace

// --- Parameter changes --------------------------------------------------------------------------

void QuellixInterface::parameterChanged(std::int32_t i)
{
    const auto touches = [i](std::int32_t index) { return i == -1 || i == index; };
    const auto touchesAny = [i](std::initializer_list<std::int32_t> set) {
        if (i == -1)
            return true;
        for (std::int32_t index : set)
            if (index == i)
                return true;
        return false;
    };

    // 1. Bound controls, value display, preset name.
    KelvarinePluginInterface::parameterChanged(i);

    // 2. Output button.
    if (touchesAny({P::paramMix, P::paramInputLevel, P::paramOutputLevel}))
        updateOutputButtonText();

    // 3. Character panel.
    if (characterPanel != nullptr)
        characterPanel->animateOpen(i);

    // 4. The lock shows only with Auto Threshold.
    if (touches(P::paramAutoThreshold))
        if (gui::Control* lock = controlOf(P::paramLockAutoThreshold)) {
            const bool on = isOn(parameter(P::paramAutoThreshold));
            if (lock->visible.get() != on)
                lock->visible = on;
        }

    // 5.
    if (touches(P::paramSideChainInput))
        updateStereoLinkEnabling();

    // 6. Surround link button shows whether any of its links is set.
    if (touchesAny({P::paramStereoLinkLfe, P::paramStereoLinkTops, P::paramStereoLinkSurrounds}))
        if (auto* link = dynamic_cast<gui::Button*>(surroundLinkButton)) {
            const bool m = differsFromDefault(parameter(P::paramStereoLinkSurrounds))
                           || differsFromDefault(parameter(P::paramStereoLinkTops))
                           || differsFromDefault(parameter(P::paramStereoLinkLfe));
            const std::string symbol = m ? "ButtonSidechainSurroundLFEOn.png" : "";
            link->setOverlayFiles(symbol, symbol);
            link->setIconFiles(m ? "StereoLinkIconAllOn.png" : "StereoLinkIconAllOff.png", std::string());
            link->invalidateRect(link->localRect);
        }

    // 7. Audition only for an audio trigger.
    if (touches(P::paramSideChainInput))
        setControlEnabled(controlOf(P::paramAuditionSideChain), indexValue(parameter(P::paramSideChainInput)) <= 1,
                          90);

    // 8. The knee curve is sampled again.
    if (touchesAny({P::paramThreshold, P::paramRatio, P::paramStyle, P::paramKnee, P::paramRange}) && kneeDisplay != nullptr) {
        kneeDisplay->curveValid = false;
        kneeDisplay->invalidateRect(kneeDisplay->localRect);
    }

    // 9.
    if (touches(P::paramThreshold))
        updateThresholdLine();

    // 10. The Vocal style sets ratio and knee itself.
    if (touches(P::paramStyle)) {
        const bool free = selectedStyle() != styleVocal;
        setControlEnabled(controlOf(P::paramRatio), free, 128);
        setControlEnabled(controlOf(P::paramKnee), free, 128);
        setControlEnabled(ratioKneeLabels, free, 90);
    }

    // 11. Without lookahead the selector narrows and a spacer keeps the bar's width.
    if (touches(P::paramMaximumLookahead)) {
        const bool on = indexValue(parameter(P::paramMaximumLookahead)) != P::lookaheadOff;
        if (lookaheadSelect != nullptr)
            lookaheadSelect->setSize(on ? 70.0f : 36.0f, lookaheadSelect->height());
        if (lookaheadSpacer != nullptr)
            lookaheadSpacer->setSize(on ? 0.0f : 34.0f, lookaheadSpacer->height());
        setControlEnabled(controlOf(P::paramLookahead), on, 128);
        setControlEnabled(lookaheadLabel, on, 90);
    }

    // 12. A new meter range rescales every display.
    if (touches(P::paramMeterScale)) {
        if (meterScaleGrid != nullptr) {
            meterScaleGrid->grid.state = 0;
            meterScaleGrid->invalidateRect(meterScaleGrid->localRect);
        }
        layoutMainArea();
    }

    // 13.
    if (touches(P::paramStereoLinkMode))
        if (auto* mode = dynamic_cast<gui::Button*>(controlOf(P::paramStereoLinkMode))) {
            const bool down = indexValue(parameter(P::paramStereoLinkMode)) == 1;
            if (mode->checked.get() != down)
                mode->checked = down;
        }

    // 14. The side-chain button glows while the side chain differs from its defaults.
    if (i == -1 || (i >= P::paramSideChainInput && i < P::paramAuditionSideChain)) {
        bool customized = differsFromDefault(parameter(P::paramSideChainInput))
                          || differsFromDefault(parameter(P::paramSideChainLevel))
                          || differsFromDefault(parameter(P::paramStereoLink));
        if (plugin != nullptr) {
            for (int band = 0; band < EQParameterSetArray::bandCount && !customized; ++band)
                if (const EQParameterSet* set = plugin->sideChainEqParams.bandSet(band))
                    customized = isOn(&set->used) && isOn(&set->enabled);
            if (!customized && plugin->channelLayout() >= 2)
                customized = differsFromDefault(parameter(P::paramStereoLinkCenter));
        }
        if (sideChainButton != nullptr) {
            if (sideChainButton->customized.get() != customized)
                sideChainButton->customized = customized;
            const auto trigger = TriggerInput(indexValue(parameter(P::paramSideChainInput)));
            if (sideChainButton->triggerInput.get() != trigger)
                sideChainButton->triggerInput = trigger;
        }
        if (sideChainGlow != nullptr && sideChainGlow->visible.get() != customized)
            sideChainGlow->visible = customized;
    }

    // 15. The side-chain panel adds to the window's height.
    if (touches(P::paramShowSideChain))
        setSizeOption(0, isOn(parameter(P::paramShowSideChain)));

    // 16.
    if (touches(P::paramKneeDisplayEnabled))
        updateKneePanelPosition(true);

    // 17. The side-chain bands follow their parameters.
    if (sideChainController != nullptr && plugin != nullptr && plugin->sideChainEqParams.containsIndex(i))
        sideChainController->parameterChanged(i);

    // 18. Host Sync and MIDI take over from the side-chain signal.
    if (touches(P::paramSideChainInput)) {
        const std::int32_t input = indexValue(parameter(P::paramSideChainInput));
        const bool audio = input <= 1;
        const bool animate = i != -1;
        if (SideChainController* eq = sideChainController) {
            for (SpectrumPlotter* plotter : eq->spectrumPlotters)
                if (plotter != nullptr && plotter->enabled.get() != audio)
                    plotter->enabled = audio;
            if (eq->bandsInactive == audio) {
                eq->bandsInactive = !audio;
                eq->invalidateRect(eq->localRect);
            }
            if (eq->enabled.get() != audio)
                eq->enabled = audio;
        }
        updateSideChainOverlayGradient();
        fadeOpacity(animator, sideChainOverlay, audio ? 0 : 160, animate);
        fadeOpacity(animator, hostSyncControls, input == triggerHostSync ? 255 : 0, animate);
        fadeOpacity(animator, hostSyncBackground, input == triggerHostSync ? 255 : 0, animate);
    }

    // 19. The slider's travel covers the chosen maximum.
    if (touches(P::paramMaximumLookahead))
        if (gui::ValueControl* slider = controlOf(P::paramLookahead)) {
            const LookaheadMap map = lookaheadMapFor(indexValue(parameter(P::paramMaximumLookahead)));
            slider->normalizedToPosition = map.toPosition;
            slider->positionToNormalized = map.toValue;
            if (const AbstractPluginParameter* lookahead = parameter(P::paramLookahead))
                slider->setNormalizedValue(lookahead->value() * 0.05f);
        }
}

void QuellixInterface::updateOutputButtonText()
{
    gui::Text* text = outputButton != nullptr ? outputButton->segment(0) : nullptr;
    if (text == nullptr)
        return;
    const auto shown = [this](std::int32_t index) {
        const AbstractPluginParameter* p = parameter(index);
        return p != nullptr ? p->valueToDisplay(p->value()) : 0.0f;
    };
    const std::string spaces = "    ";
    const std::string line = formatValue(shown(P::paramMix), "%.0f") + "%" + spaces
                             + formatValueSignificant(shown(P::paramInputLevel), 1, 0) + " dB" + spaces
                             + formatValueSignificant(shown(P::paramOutputLevel), 1, 0) + " dB";
    if (text->text.get() != line) {
        text->text = line;
        outputButton->invalidateRect(outputButton->localRect);
    }
}

std::int32_t QuellixInterface::selectedStyle() const
{
    if (plugin == nullptr)
        return styleClean;
    return std::int32_t(plugin->styleParam.valueOfIndex(indexValue(&plugin->styleParam)));
}

void QuellixInterface::setSizeOption(std::int32_t option, bool on)
{
    // The frame applies the size (outside full screen), then lays out the
    // bars and, through its browser slot, the main area.
    setInterfacePanel(option, on);
}

// --- Enabling and the overlay -------------------------------------------------------------------

void QuellixInterface::updateStereoLinkEnabling()
{
    const GenericPlugin* generic = GenericPluginInterface::plugin;
    const std::int32_t channels = generic != nullptr ? chl::getLayoutChannels(generic->channelLayout()) : 0;
    const bool flag = channels >= 2 && indexValue(parameter(P::paramSideChainInput)) <= 1;
    gui::Control* controls[] = {controlOf(P::paramStereoLink),
                                controlOf(P::paramStereoLinkMode),
                                controlOf(P::paramStereoLinkCenter),
                                surroundLinkButton,
                                stereoLinkCaption,
                                stereoLinkLabel,
                                surroundLinkLabel};
    for (gui::Control* c : controls)
        setControlEnabled(c, flag, 90);
}

void QuellixInterface::updateSideChainOverlayGradient()
{
    auto* overlay = dynamic_cast<gui::Shape*>(sideChainOverlay);
    if (overlay == nullptr)
        return;
    const bool midi = indexValue(parameter(P::paramSideChainInput)) == triggerMidi;
    const float w = overlay->width();
    gui::Gradient gradient;
    gradient.addStop(gui::Color{overlayRgb[0], overlayRgb[1], overlayRgb[2], std::uint8_t(midi ? 0 : 255)}, 0.0f);
    // A narrow overlay still gets its stops in order.
    gradient.addStop(gui::Color{overlayRgb[0], overlayRgb[1], overlayRgb[2], 255},
                     w > overlayFadeWidth ? overlayFadeWidth / w : 1.0f);
    overlay->gradient = gradient;
}

// --- Channel layout -----------------------------------------------------------------------------

void QuellixInterface::channelLayoutChanged()
{
    KelvarinePluginInterface::channelLayoutChanged();

    // The dry gain follows the wet gain through the gain knob's own scale.
    if (gui::ValueControl* dry = controlOf(P::paramDryGain))
        if (gui::ValueControl::LinkGroup* group = dry->linkGroup) {
            group->mode = gui::ValueControl::LinkMode::Mirror;
            group->toLinkDomain = &gainKnobPositionToGain;
            group->fromLinkDomain = &gainKnobGainToPosition;
        }

    applyEditorSize();
    layoutMeterStrip();
    updateStereoLinkEnabling();

    if (GenericPluginInterface::plugin == nullptr)
        return;
    const std::int32_t layout = GenericPluginInterface::plugin->channelLayout();
    const std::int32_t channels = chl::getLayoutChannels(layout);
    bool lfe = false;
    for (std::int32_t c = 0; c < channels && !lfe; ++c)
        lfe = chl::speakerMatchesAngle(chl::speakerDescriptor(layout, c), chl::speakersLfe);
    setControlEnabled(controlOf(P::paramStereoLinkLfe), lfe, 90);
    // The layouts after 12 are the ones with height speakers.
    setControlEnabled(controlOf(P::paramStereoLinkTops), layout > 12, 90);
}

// --- Parameter under a point --------------------------------------------------------------------

std::int32_t QuellixInterface::parameterAtPosition(gui::BasicPoint<float> point)
{
    std::vector<std::int32_t> indices;
    parametersAtPosition(point, indices);
    for (std::int32_t index : indices)
        if (index >= 0)
            return index;

    // A closed popup's controls keep their places; only shown ones count.
    const auto inside = [point](const gui::Control* c) {
        for (const gui::Control* a = c; a != nullptr; a = a->parentControl())
            if (!a->visible.get() || a->alpha.get() <= 0)
                return false;
        if (c == nullptr)
            return false;
        const gui::BasicPoint<float> at = c->toWindow(gui::BasicPoint<float>{0, 0});
        return point.x >= at.x && point.y >= at.y && point.x < at.x + c->width() && point.y < at.y + c->height();
    };
    if (inside(characterButton) || inside(controlOf(P::paramCharacter)))
        return P::paramCharacter;

    // A band handle counts only while the side-chain panel shows it.
    if (sideChainController != nullptr && sideChainShown()) {
        const std::int32_t band =
            sideChainController->bandAt(sideChainController->fromWindow(point), 10);
        if (band >= 0 && std::size_t(band) < sideChainController->bands.size())
            if (const AbstractPluginParameter* frequency =
                    sideChainController->bands[std::size_t(band)]->parameter(EQController::frequencySlot))
                return frequency->index();
    }
    return -1;
}

// --- MIDI learn ---------------------------------------------------------------------------------

MidiLearnController* QuellixInterface::createMidiLearnController()
{
    // With the side chain shown, a band's values can be learnt from its read-out.
    if (SideChainController* eq = sideChainController; eq != nullptr && sideChainShown()) {
        if (eq->focusedBand.get() < 0)
            for (EQController::Curve* band : eq->bands)
                if (band->isActive()) {
                    band->selected = true;
                    eq->setFocusedBand(band->bandIndex);
                    break;
                }
        if (eq->focusedBand.get() >= 0) {
            eq->showValueDisplayFor(eq->focusedBand.get());
            if (eq->valueDisplay != nullptr)
                eq->valueDisplay->setShown(true);
        }
    }

    MidiLearnController* overlay = KelvarinePluginInterface::createMidiLearnController();
    if (overlay == nullptr)
        return nullptr;
    if (outputButton != nullptr)
        outputButton->registerWithOverlay(overlay);
    if (characterButton != nullptr)
        characterButton->registerWithOverlay(overlay);
    if (CharacterPanel* panel = characterPanel) {
        for (gui::Control* part : {static_cast<gui::Control*>(panel->driveLabel),
                                   static_cast<gui::Control*>(panel->glowImage),
                                   static_cast<gui::Control*>(panel->panelLabel)})
            if (part != nullptr)
                overlay->addTarget(part, gui::Overlay::popupPartTarget);
        if (panel->typeSelector != nullptr) {
            for (gui::Control* button : panel->typeSelector->buttons)
                if (button != nullptr)
                    overlay->addTarget(button, gui::Overlay::popupPartTarget);
            overlay->moveTargetToGroupEnd(panel->typeSelector);
        }
    }
    return overlay;
}

// --- Help menu and its command ------------------------------------------------------------------

void QuellixInterface::buildHelpMenu()
{
    KelvarinePluginInterface::buildHelpMenu();
    if (helpMenu == nullptr)
        return;
    helpMenu->insertSeparator(2);
    auto* item = new gui::MenuItem("Show Input Level Meter");
    item->checked = isOn(parameter(P::paramShowInputLevelMeter));
    item->selected.setPrimaryHandler([this] { toggleInputLevelMeter(); });
    helpMenu->insertItem(3, item);
}

void QuellixInterface::toggleInputLevelMeter()
{
    AbstractPluginParameter* show = parameter(P::paramShowInputLevelMeter);
    if (show == nullptr)
        return;
    const bool on = !isOn(show);
    if (plugin != nullptr)
        show->setValue(float(plugin->showInputLevelMeterParam.indexOfValue(on)), 0);
    else
        show->setValue(on ? 1.0f : 0.0f, 0);
    // New instances open with the same choice.
    if (GenericPluginInterface::plugin != nullptr)
        GenericPluginInterface::plugin->saveComponentDefault(show);
    layoutMeterStrip();
    updateThresholdLine();
    if (compactLayout())
        applyEditorSize(); // the strip's width is part of the window's
    else
        paintBackground();
}

// --- Backing scale ------------------------------------------------------------------------------

void QuellixInterface::backingScaleChanged()
{
    paintBackground();
    for (std::size_t i = 0; i < 3; ++i)
        if (horizontalMeters[i] != nullptr && verticalMeters[i] != nullptr && horizontalMeters[i]->style != nullptr
            && verticalMeters[i]->style != nullptr)
            makeHorizontalMeterStyle(*horizontalMeters[i]->style, *verticalMeters[i]->style);
    // The next threshold-line update renders the line again.
    if (thresholdLine != nullptr)
        thresholdLine->bitmap().setPixelSize(0, 0);
}

// --- Handlers -----------------------------------------------------------------------------------

void QuellixInterface::resetAutoThresholdLock()
{
    if (!isOn(parameter(P::paramAutoThreshold)))
        pluginGesture(1, P::paramLockAutoThreshold, 0.0f);
}
