// Placement and sizing of the main editor's panels for the current window
// size: the normal and the compact layout, the side-chain panel's height,
// the shared level scale, the meter strip, the knee panel's slide and the
// window background. Every operation sets its results outright, so any of
// them may run again at any time. UI thread only.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/channel_layout.h"
#include "editor/abstract_preset_browser.h"
#include "editor/displays/display_grid.h"
#include "editor/displays/knee_display.h"
#include "editor/displays/level_meter_display.h"
#include "editor/displays/level_meter_label.h"
#include "editor/displays/level_time_display.h"
#include "editor/main/character_button.h"
#include "editor/main/character_panel.h"
#include "editor/main/knee_animation.h"
#include "editor/main/quellix_interface.h"
#include "editor/main/side_chain_button.h"
#include "editor/main/side_chain_eq_display.h"
#include "editor/main/side_chain_panel.h"
#include "editor/parameter_value_display.h"
#include "engine/quellix_plugin.h"
#include "gui/core/bitmap.h"
#include "gui/core/root_control.h"
#include "gui/core/user_interface.h"
#include "plugin/parameters/quellix_parameters.h"
#include "plugin/state/plugin_settings.h"

namespace {

using P = QuellixParameters;

// Used as an absolute tolerance, both to skip needless property writes and to read a switch
// parameter as on.
constexpr float floatEpsilon = 1.1920929e-7f;
// Pixels per dB are worked out for these ranges of "Meter Scale".
constexpr float meterRanges[5] = {9.0f, 18.0f, 36.0f, 72.0f, 90.0f};

// Halves go away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
float roundedAway(float v)
{
    return std::round(v);
}

// Writes the bounds as one rectangle, and only if some edge is off by more than 0.001, so repeated
// layout passes leave a settled control alone. The pointer is used unchecked, so callers must test
// it first.
void setBoundsIfMoved(gui::Control* c, float left, float top, float right, float bottom)
{
    const gui::BasicRect<float> r = c->bounds.get();
    if (std::fabs(r.left - left) > 0.001f || std::fabs(r.top - top) > 0.001f || std::fabs(r.right - right) > 0.001f
        || std::fabs(r.bottom - bottom) > 0.001f)
        c->bounds = gui::BasicRect<float>{left, top, right, bottom};
}

// Adds up the offsets of the control and its ancestors, stopping at the control without a parent,
// whose own offset is left out. A null control gives 0, 0.
gui::BasicPoint<float> windowPosition(const gui::Control* c)
{
    gui::BasicPoint<float> p{0, 0};
    for (; c != nullptr && c->parentControl() != nullptr; c = c->parentControl()) {
        p.x += c->bounds.get().left;
        p.y += c->bounds.get().top;
    }
    return p;
}

// Accepts null, so callers can pass optional controls untested, and writes only on a real change.
void setVisible(gui::Control* c, bool shown)
{
    if (c != nullptr && c->visible.get() != shown)
        c->visible = shown;
}

// Keeps a property from being assigned the value it already holds, within floatEpsilon.
template <class T>
void setIfDifferent(T& property, float value)
{
    if (std::fabs(property.get() - value) > floatEpsilon)
        property = value;
}

} // namespace

// Negative means not yet worked out. layoutMainArea fills it in on its first pass and then reuses
// it; being static, it is shared by all instances.
float QuellixInterface::reservedBottom = -1.0f;

// --- Quantities ---------------------------------------------------------------------------------

bool QuellixInterface::compactLayout() const
{
    // Compact needs three things: a plugin whose editor flags have bit 0 set, its settings object,
    // and a stored layout of 0. Lacking any of these, the normal layout applies.
    const GenericPlugin* generic = GenericPluginInterface::plugin;
    if (generic == nullptr || (generic->editorFlags() & 1) == 0 || generic->settings() == nullptr)
        return false;
    return generic->settings()->layout.get() == 0;
}

bool QuellixInterface::sideChainShown() const
{
    const GenericPlugin* generic = GenericPluginInterface::plugin;
    return generic != nullptr && generic->panelShown(0);
}

float QuellixInterface::bottomBarImageHeight() const
{
    // A missing image counts as height 0, so the layout arithmetic still works without it.
    return bottomBarImage != nullptr ? bottomBarImage->bitmap().logicalHeight() : 0.0f;
}

// One pixel less than the image height, held at 0 so that a missing image does not give -1.
float QuellixInterface::bottomBarRow() const
{
    return std::max(bottomBarImageHeight() - 1.0f, 0.0f);
}

float QuellixInterface::meterStripExtent() const
{
    // The width the meters need plus 4 pixels; without a plugin only the 4 remain. The mode passed
    // on is 1 for compact, 2 for a stored layout of -1 and 0 otherwise.
    if (plugin == nullptr)
        return 4.0f;
    std::int32_t mode = 0;
    if (compactLayout())
        mode = 1;
    else if (GenericPluginInterface::plugin->settings() != nullptr
             && GenericPluginInterface::plugin->settings()->layout.get() == -1)
        mode = 2;
    return float(plugin->meterStripWidth(plugin->channelLayout(), mode) + 4);
}

gui::ValueControl* QuellixInterface::controlOf(std::int32_t index) const
{
    // Bindings are looked up by parameter index. An index outside the list gives null, which
    // callers test before using the control.
    if (index < 0 || std::size_t(index) >= bindings.size())
        return nullptr;
    return bindings[std::size_t(index)].control;
}

// --- Frame hooks --------------------------------------------------------------------------------

void QuellixInterface::resizing()
{
    KelvarinePluginInterface::layoutHelpHint();
    applyCompactVisibility();
}

void QuellixInterface::layoutBars()
{
    // The base class runs first, so the visibility and strip positions set below have the last
    // word.
    KelvarinePluginInterface::layoutBars();
    applyCompactVisibility();
    layoutMeterStrip();

    // Each popup centres on its button.
    auto centre = [](gui::PopupButton* button, gui::Control* popup) {
        if (button == nullptr || popup == nullptr)
            return;
        // Button centre minus half the popup: a button at 300, 40 wide, with a popup 200 wide
        // gives 220. This is a window coordinate, so it fits a popup whose parent starts at the
        // window's left edge.
        const float x = windowPosition(button).x + button->width() / 2 - popup->width() / 2;
        popup->setLeft(x);
    };
    centre(outputButton, outputPanel);
    centre(characterButton, characterPanel);

    // The overlay's fade over the EQ display follows its width.
    if (sideChainShown())
        updateSideChainOverlayGradient();

    if (historyDisplay != nullptr) {
        const float w = roundedAway(userInterface->rootControl()->width());
        // One step for each full 300 pixels of window width, held between 1 and 3: 700 pixels give
        // 2 steps and 120 pixels per second, 1000 give 3 steps and 180.
        const float steps = std::clamp(std::floor(w * 0.0033333334f), 1.0f, 3.0f);
        setIfDifferent(historyDisplay->pixelsPerSecond, 60.0f * steps);
    }
}

// --- Main area ----------------------------------------------------------------------------------

void QuellixInterface::layoutMainArea()
{
    gui::RootControl* root = userInterface->rootControl();
    if (presetBrowser != nullptr)
        presetBrowser->layout();
    // This may switch full screen off, so it has to come before the window size is read below.
    applyCompactVisibility();

    const bool compact = compactLayout();
    const float W = roundedAway(root->width());
    const float H0 = roundedAway(root->height());
    const float B = bottomBarRow();
    const float U = bottomBarImageHeight();
    // Fixed on the first pass: a bar row of 24 reserves 40 pixels.
    if (reservedBottom < 0.0f)
        reservedBottom = B + 16.0f;
    const float R = reservedBottom;
    float H = H0;

    const bool shown = sideChainShown();
    if (shown && sideChainPanel != nullptr) {
        float p = sideChainPanelHeight();
        // Windows under 480 high get a fixed 72 pixels and full screen gets a quarter of the
        // height, 270 of 1080. Otherwise the stored panel height stands.
        if (H0 < 480.0f)
            p = 72.0f;
        else if (root->fullScreen.get())
            p = std::floor(H0 * 0.25f);
        // The panel reaches down to the window's bottom edge, behind the bar row, but only p is
        // taken from H. With a window 700 high, p 160 and B 24, the panel runs from 516 to 700 and
        // H becomes 540.
        sideChainPanel->setBounds(0, H - (p + B), W, p + B);
        H -= p;
        if (controlsGradient != nullptr && controlsPanel != nullptr)
            controlsGradient->setSize(controlsGradient->width(),
                                      std::min(controlsPanel->height(), sideChainPanel->bounds.get().top
                                                                            - controlsPanel->bounds.get().top - 1));
    } else {
        // Without a panel object the same room is still taken from H, by the same three cases as
        // above.
        if (shown)
            H -= (H0 < 480.0f ? 72.0f : root->fullScreen.get() ? std::floor(H0 * 0.25f) : sideChainPanelHeight());
        if (controlsGradient != nullptr && controlsPanel != nullptr)
            controlsGradient->setSize(controlsGradient->width(), controlsPanel->height());
        // The surround link popup must not stay open, nor its button checked, once the side chain
        // is hidden.
        if (!shown)
            if (auto* link = dynamic_cast<gui::PopupButton*>(surroundLinkButton);
                link != nullptr && (link->checked.get() || link->popupOpen)) {
                link->checked = false;
                link->closePopup();
            }
    }

    // A missing parameter falls back to the last entry, 90 dB. Otherwise the value is rounded and
    // clamped, so it cannot index outside meterRanges.
    std::int32_t scaleIndex = 4;
    if (const AbstractPluginParameter* scale = parameter(P::paramMeterScale))
        scaleIndex = std::clamp(std::int32_t(std::lround(scale->value())), 0, 4);
    const float r = meterRanges[scaleIndex];
    // Pixels per dB, shared by the history, the vertical meters and the knee display so that their
    // levels line up. H 540, R 40 and a range of 90 give 450 / 90 = 5.
    const float s = (H - R - 50.0f) / r;

    if (historyDisplay != nullptr) {
        historyDisplay->setSize(historyDisplay->width(), H);
        setIfDifferent(historyDisplay->scale, s);
    }
    if (meterScaleGrid != nullptr)
        meterScaleGrid->setTop(H - 45.0f);
    for (std::size_t i = 0; i < 3; ++i) {
        if (LevelMeterDisplay* meter = verticalMeters[i]) {
            // The top stays where it is; the height is chosen so that the meter's bottom lies U
            // above H.
            meter->setSize(meter->width(), H - meter->bounds.get().top - U);
            meter->scale = s;
        }
        // Horizontal bars have their own scale, since their length is the offset that
        // layoutMeterStrip derives from their width. An offset of 360 over 90 dB gives 4 pixels
        // per dB.
        if (LevelMeterDisplay* bar = horizontalMeters[i])
            bar->scale = bar->offset.get() / r;
    }
    if (kneePanel != nullptr) {
        // The width follows the height but may not pass 44 percent of the window: H 540 and B 24
        // ask for 491, which a window 1000 wide cuts to 440.
        kneePanel->setSize(std::min(H - 25.0f - B, W * 0.44f), H);
        if (kneeDisplay != nullptr)
            kneeDisplay->scale = s;
        // Placed at once, without a slide. This comes after the sizes and scales are set because
        // it also updates the threshold line, which reads them.
        updateKneePanelPosition(false);
    }

    float k = 0.0f;
    if (controlsPanel != nullptr) {
        const gui::BasicRect<float> c = controlsPanel->bounds.get();
        if (!compact) {
            // When H is under 400 the controls panel sits 7 pixels lower. The side-chain button's
            // top is reduced by the same k further down, so the button stays at its height in the
            // window.
            k = H < 400.0f ? 7.0f : 0.0f;
            const float bottom = k + (historyDisplay != nullptr ? historyDisplay->bounds.get().bottom : H) - B;
            setBoundsIfMoved(controlsPanel, c.left, bottom - c.height(), c.right, bottom);
        } else {
            // The panel hangs a fixed distance above H, leaving room for the meter strip, but not
            // higher than 30. With an extent of 44, H 500 gives 203, while H 320 would give 23 and
            // is held at 30.
            const float top = std::max(30.0f, H - (meterStripExtent() + 253.0f));
            setBoundsIfMoved(controlsPanel, c.left, top, c.right, top + c.height());
        }
    }

    if (sideChainButton != nullptr && controlsPanel != nullptr) {
        gui::Control* button = sideChainButton;
        if (!compact) {
            // In the normal layout the button moves with the controls panel; in compact it sits
            // directly in the root. The parent is changed before the position, since the position
            // is relative to the parent.
            if (button->parentControl() != controlsPanel)
                button->parent = controlsPanel;
            button->setPosition(252, 176 - k);
            if (meterScaleSelect != nullptr && historyDisplay != nullptr) {
                // The selector is centred on the line R above H. Its row, from its left edge to
                // the display's right edge, is then excluded from the history grid.
                meterScaleSelect->setTop(H - R - meterScaleSelect->height() / 2);
                const gui::BasicRect<float> m = meterScaleSelect->bounds.get();
                historyDisplay->grid.exclusions.set({gui::BasicRect<float>{m.left, m.top, historyDisplay->width(),
                                                                          m.bottom}});
            }
        } else {
            if (button->parentControl() != root)
                button->parent = root;
            button->setPosition(controlsPanel->bounds.get().left + 257, H - 49);
            if (meterScaleSelect != nullptr)
                meterScaleSelect->setPosition(15, H - 50);
            if (meterScaleGrid != nullptr) {
                const gui::BasicRect<float> b = button->bounds.get();
                const float gl = meterScaleGrid->bounds.get().left;
                gui::BasicRect<float> first{0, 0, 0, 0};
                // The button's span in the grid's own coordinates, with 8 pixels to spare on each
                // side: a button from 300 to 340 over a grid starting at 20 excludes 272 to 328. A
                // button without area leaves the rectangle empty.
                if (b.width() > 0 && b.height() > 0)
                    first = gui::BasicRect<float>{b.left - gl - 8, 0, b.right - gl + 8, b.height()};
                meterScaleGrid->grid.exclusions.set({first, gui::BasicRect<float>{0, 0, 40, 16}});
            }
        }
    }

    if (sideChainGlow != nullptr && sideChainButton != nullptr) {
        // The glow is centred on the button, 4 pixels lower, in window coordinates because the
        // button's parent differs between the layouts.
        const gui::BasicPoint<float> b = windowPosition(sideChainButton);
        sideChainGlow->setPosition(b.x + sideChainButton->width() / 2 - sideChainGlow->width() / 2,
                                   b.y + sideChainButton->height() / 2 + 4 - sideChainGlow->height() / 2);
    }

    // The gradient fills the whole window, while its stops are meant for the main area, so they
    // are scaled by that area's share. H 540 of 700 gives about 0.77, which moves the normal stop
    // at 0.25 to about 0.19. A window without height uses 1 to avoid dividing by zero.
    const float f = H0 > 0 ? H / H0 : 1.0f;
    // Stops from the previous pass must go first, or they would pile up with each layout.
    backgroundGradient.clearStops();
    backgroundGradient.addStop(gui::Color{29, 28, 24, 255}, 0.0f);
    backgroundGradient.addStop(gui::Color{39, 37, 42, 255}, (compact ? 0.26f : 0.25f) * f);
    backgroundGradient.addStop(gui::Color{27, 25, 28, 255}, (compact ? 0.78f : 1.0f) * f);
    // Must come before renderSideChainLabelBackdrop, which copies from the background painted
    // here.
    paintBackground();

    if (sideChainPanel != nullptr) {
        setVisible(sideChainPanel, shown);
        if (auto* image = dynamic_cast<gui::Image*>(sideChainPanel)) {
            image->stretchMode = gui::Image::stretchWindow;
            // The offset equals the panel's top in the window, as the panel ends at the bottom
            // edge, so its picture stays aligned with the window when the height changes.
            image->setSourceOffset(0, H0 - image->height());
            image->refreshImage();
        }
    }

    // The band read-out belongs to the side chain: it must not linger over the main area.
    if (sideChainController != nullptr) {
        // Created on the first pass that finds none, then kept and merely shown or hidden.
        if (sideChainController->valueDisplay == nullptr)
            sideChainController->valueDisplay = sideChainController->createValueDisplay();
        setVisible(sideChainController->valueDisplay, shown);
    }

    if (characterPanel != nullptr && characterButton != nullptr)
        characterPanel->setTop(windowPosition(characterButton).y + 12);

    // Moves the labels and sizes the controller, both of which the backdrop rendering reads next.
    layoutSideChainPanel();
    renderSideChainLabelBackdrop();
    layoutMeterStrip();
}

// --- Meter strip --------------------------------------------------------------------------------

void QuellixInterface::layoutMeterStrip()
{
    if (plugin == nullptr || historyDisplay == nullptr || controlsPanel == nullptr)
        return;
    gui::RootControl* root = userInterface->rootControl();
    const bool compact = compactLayout();
    const float W = roundedAway(root->width());
    const float X = meterStripExtent();
    // The extent includes 4 extra pixels, which are given back here: the history gets the window
    // width less the bare strip, 940 of 1000 for an extent of 64.
    historyDisplay->setSize(W + 4 - X, historyDisplay->height());

    const std::int32_t L = plugin->channelLayout();
    const std::int32_t n = chl::getLayoutChannels(L);
    // The input meter is considered only for layouts below 2. A missing parameter leaves it on
    // here, but the visibility settled after the loop then hides it.
    bool inputShown = L < 2;
    if (const AbstractPluginParameter* show = parameter(P::paramShowInputLevelMeter))
        inputShown = inputShown && std::fabs(show->value()) > floatEpsilon;
    // Slot 0 is the input meter. When it is left out, the loop starts at slot 1 and the two
    // remaining meters share the strip.
    const std::int32_t d = inputShown ? 3 : 2;
    const std::int32_t i0 = inputShown ? 0 : 1;

    setVisible(meterScaleGrid, compact);
    setVisible(controlsGradient, !compact);

    const std::int32_t v = L == 1 ? 1 : (compact ? 2 : 5);
    // Extra thickness for the margins at both sides, twice the M below in each of the four cases.
    // A change to one needs the matching change to the other.
    const std::int32_t w = L == 0 ? (compact ? 8 : 12) : (compact ? 0 : 4);
    // Thickness of one meter: 7 pixels per channel, the gaps between channels, and both margins.
    // For L 0 with two channels, the normal layout gives 5 + 14 + 12 = 31 and compact gives 2 + 14
    // + 8 = 24.
    const float F = float((n - 1) * v + 7 * n + w);
    const float g = compact ? 4.0f : (L == 0 || L == 1 ? 2.0f : 6.0f);
    const std::int32_t M = (compact ? 0 : 2) + (L == 0 ? 4 : 0);

    float x = W - X + 2;
    float y = controlsPanel->bounds.get().top + controlsPanel->height() - 7;
    const float x0 = W - X;
    // The peak labels divide the strip evenly, whatever the meters' thickness: an extent of 64
    // with two meters gives 31 each.
    const float lw = (X - 2) / float(d);

    for (std::int32_t j = 0; j < d; ++j) {
        const std::size_t i = std::size_t(i0 + j);
        LevelMeterDisplay* meter = verticalMeters[i];
        LevelMeterDisplay* bar = horizontalMeters[i];
        LevelPeakLabel* label = peakLabels[i];
        gui::Image* caption = meterLabelImages[i];
        if (meter != nullptr) {
            const gui::BasicRect<float> r = meter->bounds.get();
            // Only the horizontal span is set; top and bottom stay as layoutMainArea left them.
            meter->bounds = gui::BasicRect<float>{x, r.top, x + F, r.bottom};
            meter->barGap = v;
            meter->margin = M;
        }
        if (bar != nullptr) {
            // layoutMainArea divides this length by the dB range to get the bar's scale.
            bar->offset = bar->width() - 4;
            const gui::BasicRect<float> r = bar->bounds.get();
            bar->bounds = gui::BasicRect<float>{r.left, y, r.right, y + F};
            bar->barGap = v;
            bar->margin = M;
        }
        if (!compact) {
            if (label != nullptr && meter != nullptr) {
                // The label stands above its meter and overlaps it by 2 pixels.
                label->setBounds(x0 + float(j) * lw, meter->bounds.get().top - label->height() + 2, lw,
                                 label->height());
            }
            setVisible(caption, false);
        } else if (bar != nullptr) {
            // One pixel above the bar's middle; the peak label and the caption are both centred on
            // it.
            const float yc = bar->bounds.get().top + (F - 2) / 2;
            if (label != nullptr) {
                label->setSize(20, label->height());
                label->setPosition(W - 30, yc - label->height() / 2);
            }
            if (caption != nullptr)
                caption->setPosition(7, yc - caption->height() / 2);
        }
        setVisible(meter, !compact);
        setVisible(bar, compact);
        setVisible(caption, compact);
        setVisible(label, true);
        // Both directions advance, because vertical and horizontal meters are placed in either
        // layout and differ only in visibility.
        x += g + F;
        y += g + F;
    }

    // Slot 0 is settled separately, since the loop skips it when the input meter is off and would
    // leave its old visibility. It needs the parameter present and on, and at most two channels.
    const bool showInput =
        parameter(P::paramShowInputLevelMeter) != nullptr
        && std::fabs(parameter(P::paramShowInputLevelMeter)->value()) > floatEpsilon;
    const bool few = n <= 2;
    setVisible(peakLabels[0], showInput && few);
    setVisible(verticalMeters[0], showInput && few && !compact);
    setVisible(horizontalMeters[0], showInput && few && compact);
    setVisible(meterLabelImages[0], showInput && few && compact);

    // The controls panel is centred in the whole window when compact, otherwise in the part left
    // of the meter strip. With a window of 1000 and an extent of 64, a panel 400 wide starts at
    // 270.
    float xc = W;
    if (!compact) {
        if (meterScaleSelect != nullptr)
            meterScaleSelect->setLeft(historyDisplay->width() - 48);
        xc = W - (X - 4);
    }
    controlsPanel->setLeft((xc - controlsPanel->width()) / 2);
    // Keeps the shadow at a fixed distance from the controls panel, so it has to follow the
    // panel's move.
    if (sideChainShadow != nullptr)
        sideChainShadow->setLeft(controlsPanel->bounds.get().left + 114);
}

// --- Visibility and background ------------------------------------------------------------------

void QuellixInterface::applyCompactVisibility()
{
    const bool compact = compactLayout();
    gui::RootControl* root = userInterface->rootControl();
    // Compact does not run in full screen, and the full-screen control is hidden below, so the
    // mode is ended here.
    if (compact && root->fullScreen.get())
        root->fullScreen = false;
    setVisible(historyDisplay, !compact);
    setVisible(kneePanel, !compact);
    setVisible(thresholdLine, !compact);
    setVisible(barControls[Resize], true);
    setVisible(barControls[FullScreen], !compact);
}

void QuellixInterface::paintBackground()
{
    gui::RootControl* root = userInterface->rootControl();
    // Without stops, as before layoutMainArea has first set them, the base class supplies the
    // background instead.
    if (backgroundGradient.stopCount() > 0) {
        gui::Bitmap& background = userInterface->background();
        background.setSize(root->width(), root->height());
        background.fillGradientRect(background.logicalBounds(), backgroundGradient, 3, 0.0f, 1.0f);
    } else {
        KelvarinePluginInterface::loadBackground();
        return;
    }
    if (compactLayout() || historyDisplay == nullptr)
        return;
    const float W = roundedAway(root->width());
    const float H0 = roundedAway(root->height());
    // In the normal layout the area right of the history is filled with the display's fade colour,
    // as the ground for the vertical meters.
    userInterface->background().fillRect(gui::BasicRect<float>{historyDisplay->width(), 0, W, H0},
                                         historyDisplay->fadeColour.get());
}

// --- Knee panel ---------------------------------------------------------------------------------

void QuellixInterface::updateKneePanelPosition(bool animate)
{
    if (kneePanel == nullptr || kneeDisplay == nullptr)
        return;
    // A missing parameter counts as enabled.
    bool enabled = true;
    if (const AbstractPluginParameter* knee = parameter(P::paramKneeDisplayEnabled))
        enabled = std::fabs(knee->value()) > floatEpsilon;
    // Hidden means shifted left by the display's width and one pixel more: 440 wide gives -441.
    const float target = enabled ? 0.0f : -1.0f - kneeDisplay->width();
    const gui::BasicRect<float> r = kneePanel->bounds.get();
    if (animate && animator != nullptr && (std::fabs(r.left - target) > 0.001f || std::fabs(r.top) > 0.001f)) {
        // The slide has only been started when the method returns, so the immediate placement and
        // the threshold line update below are skipped.
        auto* slide = new KneeAnimation(animator, kneePanel, gui::BasicPoint<float>{target, 0}, this);
        slide->duration = 700;
        slide->motion = gui::motionEaseOut;
        return;
    }
    // A slide still running would go on writing the bounds after the direct placement.
    if (animator != nullptr)
        animator->cancelAnimationsOf(&kneePanel->bounds);
    setBoundsIfMoved(kneePanel, target, 0, target + r.width(), r.height());
    // Comes after the move because the line's start and dash phase depend on the knee panel's
    // position.
    updateThresholdLine();
}

// --- Side-chain panel ---------------------------------------------------------------------------

void QuellixInterface::layoutSideChainPanel()
{
    if (sideChainPanel == nullptr)
        return;
    gui::RootControl* root = userInterface->rootControl();
    const float W = roundedAway(root->width());
    const float H0 = roundedAway(root->height());
    const float U = bottomBarImageHeight();
    const float a = sideChainPanelHeight();
    // How far the panel has grown, from 0 at a height of 160 to 1 at 220; 190 gives 0.5. The
    // positions below blend between their small and large forms by this factor.
    const float c = std::clamp((a - 160.0f) * 0.016666668f, 0.0f, 1.0f);
    const bool small = H0 < 480.0f;
    // Width of the control column on the left, where the EQ display and the labels begin. Low
    // windows need a wider one because the controls sit differently there.
    const float e = (small ? 250.0f : 165.0f) + 10.0f * c;

    if (sideChainController != nullptr) {
        const gui::BasicRect<float> r = sideChainController->bounds.get();
        sideChainController->bounds = gui::BasicRect<float>{e, r.top, W, r.bottom};
        if (sideChainOverlay != nullptr)
            sideChainOverlay->bounds = sideChainController->bounds.get();
    }
    if (sideChainLabels != nullptr)
        sideChainLabels->setLeft(e);
    if (sideChainControls != nullptr) {
        sideChainControls->setLeft(12.0f * c);
        // The width shrinks by as much as the left edge moves in, so the right edge stays at e:
        // for c 0.5 in a taller window, left 6 and width 164 end at 170.
        sideChainControls->setSize(e - sideChainControls->bounds.get().left, sideChainControls->height());
    }
    for (const RelayoutRecord& record : relayoutRecords) {
        gui::Control* control = record.control;
        // Linear blend: tops of 40 and 60 give 50 at c 0.5. A negative heightLarge marks a control
        // whose height is left alone.
        control->setTop(record.topSmall + (record.topLarge - record.topSmall) * c);
        if (record.heightLarge >= 0.0f)
            control->setSize(control->width(),
                             record.heightSmall + (record.heightLarge - record.heightSmall) * c);
    }

    // Middle of the panel without the bottom bar image: a height of 184 with U 25 gives 79.5.
    const float m = (sideChainPanel->height() - U) / 2;
    if (sideChainControls != nullptr)
        sideChainControls->setTop(m - sideChainControls->height() / 2);
    if (hostSyncControls != nullptr)
        hostSyncControls->setTop(m - 14.0f * c - hostSyncControls->height() / 2);

    auto* connected = dynamic_cast<ConnectedBackground*>(hostSyncBackground);
    // Measured from the middle of the full panel, hence half the bar image, and raised by the same
    // 14 * c as the host sync controls.
    if (connected != nullptr)
        connected->connectionOffset = -U / 2 - 14.0f * c;
    gui::Control* audition = sideChainAuditionButton;
    // Fixed places for low windows. They override the tops set above, so this block has to stay
    // after the blend and the centring.
    if (small) {
        if (sideChainControls != nullptr)
            sideChainControls->setTop(-68);
        if (stereoLinkCaption != nullptr)
            stereoLinkCaption->setTop(128);
        if (sideChainCaption != nullptr)
            sideChainCaption->setTop(128);
        if (sideChainLevelSlider != nullptr) {
            const gui::BasicRect<float> r = sideChainLevelSlider->bounds.get();
            // The bottom is held at 68 or lower down, so that moving the top cannot turn the
            // rectangle inside out.
            sideChainLevelSlider->bounds = gui::BasicRect<float>{r.left, 68, r.right, std::max(r.bottom, 68.0f)};
        }
        if (audition != nullptr)
            audition->setTop(68);
        if (triggerSelector != nullptr)
            triggerSelector->setTop(85);
        if (hostSyncControls != nullptr)
            hostSyncControls->setTop(-15);
        if (connected != nullptr)
            connected->connectionOffset = 13.5f;
    }
    // From here on both cases are written out, so a window that grows past 480 again gets its
    // normal positions back.
    if (audition != nullptr)
        audition->setLeft(small ? 36.0f : 15.0f);
    if (triggerSelector != nullptr)
        triggerSelector->setLeft(small ? 155.0f : 61.0f);
    if (hostSyncBackground != nullptr)
        hostSyncBackground->setLeft(small ? 235.0f : 153.0f);
    if (hostSyncControls != nullptr)
        hostSyncControls->setLeft(small ? 235.0f : 153.0f);
    if (gui::Control* length = controlOf(P::paramHostTriggerLength))
        length->setPosition(small ? 120.0f : 30.0f, small ? 57.0f : 102.0f);
    if (hostSyncLengthLabel != nullptr)
        hostSyncLengthLabel->setPosition(small ? 136.0f : 45.0f, small ? 75.0f : 123.0f);

    if (surroundLinkMenu != nullptr && surroundLinkButton != nullptr) {
        const gui::BasicPoint<float> b = windowPosition(surroundLinkButton);
        // The menu opens at the button's right edge, overlapping it by 5 pixels and starting 5
        // above its top.
        surroundLinkMenu->setPosition(b.x + surroundLinkButton->width() - 5, b.y - 5);
    }
}

void QuellixInterface::renderSideChainLabelBackdrop()
{
    // Builds a picture of what lies behind the labels, from window background, shade and shadow,
    // and copies it into the labels' own bitmap. Labels that are not an image are skipped.
    auto* labels = dynamic_cast<gui::Image*>(sideChainLabels);
    if (labels == nullptr || sideChainController == nullptr)
        return;
    gui::Bitmap backdrop(&userInterface->deviceBacking);
    backdrop.setSize(labels->width(), sideChainController->height());
    const gui::BasicPoint<float> at = windowPosition(labels);
    gui::Bitmap& background = userInterface->background();
    // The background is shifted by the labels' window position, so the pixel beneath their top
    // left corner lands at 0, 0. Labels at 170, 516 draw it from -170, -516.
    backdrop.drawBitmap(background, gui::BasicRect<float>{-at.x, -at.y, -at.x + background.logicalWidth(),
                                                          -at.y + background.logicalHeight()},
                        gui::BasicPoint<float>{0, 0}, 255);
    // Built once and reused, as its stops do not depend on the layout.
    static const gui::Gradient shade = [] {
        gui::Gradient g;
        g.addStop(gui::Color{0, 0, 0, 25}, 0.0f);
        g.addStop(gui::Color{0, 0, 0, 0}, 1.0f);
        return g;
    }();
    backdrop.fillGradientRect(backdrop.logicalBounds(), shade, 3, 0.0f, 1.0f);
    if (auto* shadow = dynamic_cast<gui::Image*>(sideChainShadow)) {
        const gui::BasicPoint<float> s = windowPosition(shadow);
        gui::Bitmap& image = shadow->bitmap();
        backdrop.drawBitmap(image, gui::BasicRect<float>{s.x - at.x, s.y - at.y, s.x - at.x + image.logicalWidth(),
                                                         s.y - at.y + image.logicalHeight()},
                            gui::BasicPoint<float>{0, 0}, 255);
    }
    labels->bitmap().copyRectWithOpacity(backdrop, backdrop.logicalBounds(), 0);
}

// --- Threshold line -----------------------------------------------------------------------------

void QuellixInterface::updateThresholdLine()
{
    if (thresholdLine == nullptr || historyDisplay == nullptr || kneeDisplay == nullptr || kneePanel == nullptr)
        return;
    gui::Bitmap& line = thresholdLine->bitmap();
    const float dash = kneeDisplay->dashLength.get();
    // The dashes are redrawn only when the history's width has changed; a moved threshold reuses
    // the bitmap and shifts its source offset.
    if (std::fabs(line.logicalWidth() - historyDisplay->width()) > floatEpsilon) {
        line.setSize(historyDisplay->width(), 1);
        line.clear();
        gui::Canvas& canvas = line.canvas();
        canvas.clip = line.logicalBounds();
        canvas.translation = gui::BasicPoint<float>{0, 0};
        canvas.drawDashedHorizontalLine(0, 0, line.logicalWidth(), kneeDisplay->thresholdColour.get(), 1.0f, dash);
    }
    float threshold = 0.0f;
    if (const AbstractPluginParameter* p = parameter(P::paramThreshold))
        threshold = p->value();
    const float y = historyDisplay->valueToPixel(threshold);
    const gui::BasicPoint<float> knee = windowPosition(kneeDisplay);
    // The line begins at the knee display's right edge, so it grows to the left as the knee panel
    // slides out.
    const float x0 = knee.x + kneeDisplay->width();
    const float right = historyDisplay->bounds.get().right;
    setBoundsIfMoved(thresholdLine, x0, y, right, y + line.logicalHeight());

    const float m = std::max(kneeDisplay->valueToMirroredPixel(threshold) + kneePanel->bounds.get().left, 0.0f);
    // Ties the dash pattern, two dash lengths per period, to the threshold's place on the knee
    // display. With dash 4, m 100 and x0 440, fmod(-334, 8) is -6 and the offset below becomes 14.
    // A dash of 0 skips the division.
    const float r = dash > 0 ? std::fmod(m + 1.5f * dash - x0, 2.0f * dash) : 0.0f;
    thresholdLine->stretchMode = gui::Image::stretchWindow;
    // fmod keeps the sign of its first argument, so r lies strictly between minus and plus one
    // period; adding a full period keeps the offset positive for any dash above 0.
    thresholdLine->setSourceOffset(2.0f * dash - r, 0);
    thresholdLine->invalidate(gui::BasicRect<float>{0, 0, thresholdLine->width(), thresholdLine->height()});
}
