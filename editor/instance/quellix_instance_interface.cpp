/*
 * Builds the compact instance panel of a compressor plugin and lays it out again for each of its
 * size steps. The panel loads its images, creates one control object and has it build looks,
 * history, knobs, meters and pop-up panels, binding the controls to plugin parameters as it goes.
 * From then on the work is driven by callbacks: a layout call moves and fades the existing
 * controls, a parameter change refreshes the lookahead slider, and a colour change repaints the
 * fade and the strip. These callbacks share the control pointers set during the build, so they do
 * nothing of their own until the build has finished. The free functions at the end create a panel
 * for a host and register that creator with the plugin class.
 */
#include "editor/instance/quellix_instance_interface.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "editor/control_factory.h"
#include "editor/displays/circular_level_meter_display.h"
#include "editor/displays/level_meter_display.h"
#include "editor/displays/level_time_display.h"
#include "editor/main/character_button.h"
#include "editor/main/character_panel.h"
#include "editor/main/character_style_selector.h"
#include "editor/main/value_maps.h"
#include "editor/parameter_value_display.h"
#include "engine/quellix_plugin.h"
#include "gui/controls/fade_overlay.h"
#include "gui/controls/float_value_button.h"
#include "gui/controls/image.h"
#include "gui/controls/select_button.h"
#include "gui/controls/shape.h"
#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "platform/module.h"
#include "plugin/instances/generic_plugin_instance_proxy.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"

using P = QuellixParameters;
using Panel = QuellixInstanceInterface;

// Images are looked up by index through the Panel constants, not by name, so the order here has to
// stay in step with those constants. The array has a fixed size: a name left out would not fail to
// compile but leave a null pointer at the end.
const std::array<const char*, QuellixInstanceInterface::panelImageCount> QuellixInstanceInterface::panelImageNames = {
    "KnobInstanceBackNormal",
    "KnobInstanceBackActive",
    "KnobInstanceOverlayNormal",
    "KnobInstanceOverlayActive",
    "KnobInstanceLevelMeter",
    "KnobInstanceSmallBackNormal",
    "KnobInstanceSmallBackActive",
    "KnobInstanceSmallLevelMeter",
    "KnobInstanceSmallOverlayNormal",
    "KnobInstanceSmallOverlayActive",
    "KnobInstanceGainBackNormal",
    "KnobInstanceGainBackActive",
    "KnobInstanceGainOverlayNormal",
    "KnobInstanceGainOverlayActive",
    "ButtonInstanceAutoNormal",
    "ButtonInstanceAutoActive",
    "ButtonInstanceAutoDown",
    "ButtonInstanceAutoOff",
    "ButtonInstanceAutoOn",
    "ButtonInstanceLookaheadActive",
    "ButtonInstanceLookaheadNormal",
    "ButtonInstanceLookaheadDown",
    "ButtonInstanceMixNormal",
    "ButtonInstanceMixActive",
    "ButtonInstanceMixOff",
    "ButtonInstanceMixOn",
    "ButtonInstanceSliderNormal",
    "ButtonInstanceSliderActive",
    "ButtonInstanceSliderOff",
    "ButtonInstanceSliderOn",
    "ButtonInstanceStyleNormal",
    "ButtonInstanceStyleActive",
    "ButtonInstanceStyleDown",
    "IconInstanceThreshold",
    "InstanceListOutputPanel",
    "LabelsInstanceMainKnobs",
    "LabelsInstanceSliders",
    "LabelsInstanceToggleLookahead",
    "LevelMeterInstance",
    "LevelMeterInstanceBackground",
    "InstanceCharacterPanelBackgroundBottom",
    "InstanceCharacterPanelBackgroundBottomGlow",
    "InstanceCharacterPanelBackgroundTop",
    "InstanceCharacterPanelBackgroundTopGlow",
};

// --- Lookahead travel ------------------------------------------------------------------------

namespace {

constexpr float travelPositions[5] = {0.0f, 0.2f, 0.5f, 0.8f, 1.0f};
constexpr float travelValues[5] = {0.0f, 0.05f, 0.125f, 0.5f, 1.0f};

// Piecewise linear through (xs, ys); a breakpoint belongs to the segment below.
float piecewise(float x, const float* xs, const float* ys)
{
    // Written as a negated comparison so that NaN also ends up here and gives 0.
    if (!(x > 0.0f))
        return 0.0f;
    // The limits 0 and 1 are fixed in the code, so both tables have to start at 0 and end at 1.
    if (x > 1.0f)
        return 1.0f;
    // Finds the upper end of the segment. The bound of 4 keeps the index inside the five entries.
    // With x at exactly 0.2 on the position axis the loop does not advance, so the first segment
    // is used and t becomes 1.
    int i = 1;
    while (i < 4 && x > xs[i])
        ++i;
    // The divisor cannot be zero as long as the breakpoints rise strictly.
    const float t = (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
    // Exact at both ends of the segment.
    return ys[i - 1] * (1.0f - t) + ys[i] * t;
}

// The share of the Lookahead range that each "Maximum Lookahead" option
// leaves to the slider; Off keeps the whole range.
constexpr float lookaheadScales[6] = {1.0f, 0.05f, 0.1f, 0.25f, 0.5f, 1.0f};

// Slider position to normalized parameter value. The option is a template argument because a
// transfer function receives nothing but the float, so each option needs a function of its own.
// With option 2 the far end of the slider gives 1.0 * 0.1 = 0.1 of the parameter's range.
template <int M>
float lookaheadToNormalized(float position)
{
    return lookaheadTravel(position) * lookaheadScales[M];
}

// The way back. With option 3, a normalized 0.125 is divided by 0.25 to give 0.5, which sits at
// position 0.8. A value beyond what the option allows divides to more than 1 and is held at the
// end of the slider.
template <int M>
float lookaheadToPosition(float normalized)
{
    return lookaheadTravelInverse(normalized / lookaheadScales[M]);
}

using Transfer = gui::ValueControl::Transfer;
// Indexed by the Maximum Lookahead option, 0 to 5. Entry M must be the instance for M, and the
// number of entries has to match the scales and the clamp in updateLookahead.
constexpr Transfer lookaheadForward[6] = {&lookaheadToNormalized<0>, &lookaheadToNormalized<1>,
                                          &lookaheadToNormalized<2>, &lookaheadToNormalized<3>,
                                          &lookaheadToNormalized<4>, &lookaheadToNormalized<5>};
// Same order as the forward table: the two entries at one index have to undo each other, or the
// slider would show another position than the one it was dragged to.
constexpr Transfer lookaheadBackward[6] = {&lookaheadToPosition<0>, &lookaheadToPosition<1>,
                                           &lookaheadToPosition<2>, &lookaheadToPosition<3>,
                                           &lookaheadToPosition<4>, &lookaheadToPosition<5>};

// Knee slider curve: the middle position 0.5 gives 0.25, so the low end gets more of the travel.
float squared(float x)
{
    return x * x;
}

// Undoes squared for the range 0 to 1. Zero, negative values and NaN give 0, so no NaN reaches a
// slider position.
float squareRoot(float x)
{
    return x > 0.0f ? std::sqrt(x) : 0.0f;
}

// Used where the link between the two gain knobs asks for a conversion and none is wanted.
float identity(float x)
{
    return x;
}

// The horizontal slices of the two label strips: [x0, x1).
struct Slice
{
    // First column taken from the strip; it is also the source offset of the label.
    float x0;
    // First column no longer taken, so the width is x1 - x0 without a correction.
    float x1;
};
// In label order, entries 0 to 4: threshold, ratio, attack, release and wet gain. The order must
// agree with the array of labelled controls in layoutControls.
constexpr Slice mainKnobSlices[5] = {{0, 65}, {80, 113}, {219, 260}, {280, 325}, {342, 369}};
// Labels 5 to 8: dry gain, knee, range and hold. They follow the label numbers and not the order
// in the strip, which is why the first slice starts at 330.
constexpr Slice sliderSlices[4] = {{330, 355}, {0, 32}, {64, 101}, {275, 306}};

const char* const characterHelp =
    "The Character button opens a panel with settings that affect the analog saturation and liveliness of the "
    "compressor. You can choose a character type, routing and drive to influence the character of the sound.";

constexpr gui::Color historyLineColour{255, 255, 255, 20};
// The meters' zero line sits this far below their top, and the -60 dB line
// as far above their bottom.
constexpr float meterInset = 4.0f;

// Falls back to the shared empty image for a negative index, an index past the end or an empty
// slot, so callers can use the reference without a check.
gui::Bitmap& listImage(gui::UserInterface& ui, std::int32_t index)
{
    const std::vector<gui::Bitmap*>& list = ui.images().images;
    if (index >= 0 && std::size_t(index) < list.size() && list[std::size_t(index)] != nullptr)
        return *list[std::size_t(index)];
    return ui.emptyImage();
}

// Uses the size the control has at the time of the call. Anything that resizes the control has to
// come first, or it ends up off centre.
void centreAt(gui::Control* control, float x, float y)
{
    control->setPosition(x - control->width() / 2, y - control->height() / 2);
}

// Reads the bounds as they stand, so a control has to be placed before others are aligned to it.
float centreX(const gui::Control* control)
{
    const gui::BasicRect<float> b = control->bounds.get();
    return (b.left + b.right) / 2;
}

float centreY(const gui::Control* control)
{
    const gui::BasicRect<float> b = control->bounds.get();
    return (b.top + b.bottom) / 2;
}

// Converts the value to the property's own type before comparing, so that for example an int alpha
// is compared as it would be stored. Equal values cause no assignment, which lets the layout code
// call this freely on each pass.
template <class T, class V>
void assignIfDifferent(Property<T>& property, const V& value)
{
    if (!(property.get() == T(value)))
        property = T(value);
}

// The symbol images are drawn from the unchecked and checked entries; looks that need neither pass
// -1 for both.
gui::Button::Style* newButtonLook(gui::UserInterface& ui, int normal, int hover, int pressed, int symbol,
                                  int checkedSymbol)
{
    auto* look = new gui::Button::Style(ui);
    look->setImages(normal, hover, pressed, symbol, checkedSymbol);
    return look;
}

} // namespace

// Slider position to share of the range, for example 0.5 to 0.125. Input outside 0 to 1 is held at
// the nearer end.
float lookaheadTravel(float position)
{
    return piecewise(position, travelPositions, travelValues);
}

// The same interpolation with the two tables exchanged, so 0.125 leads back to 0.5. A change to
// either table therefore alters both directions together.
float lookaheadTravelInverse(float value)
{
    return piecewise(value, travelValues, travelPositions);
}

// Writes four stops: a at 0, d at 1, and b and c at the given positions, which should not
// decrease. Existing stops are cleared first, so a gradient can be filled again.
void makeThreeStopGradient(gui::Gradient& out, gui::Color a, gui::Color b, float bPosition, gui::Color c,
                           float cPosition, gui::Color d)
{
    out.clearStops();
    out.addStop(a, 0.0f);
    out.addStop(b, bPosition);
    out.addStop(c, cPosition);
    out.addStop(d, 1.0f);
}

// --- QuellixInstanceInterfaceControl ---------------------------------------------------------

QuellixInstanceInterfaceControl::QuellixInstanceInterfaceControl(gui::UserInterface& ui,
                                                                 QuellixInstanceInterface* panel)
    : KelvarinePluginInstanceInterfaceControl(ui, panel), object(*panel)
{
}

QuellixInstanceInterfaceControl::~QuellixInstanceInterfaceControl() = default;

// The looks come first because the later steps pass them to the controls they create.
void QuellixInstanceInterfaceControl::build()
{
    buildLooks();
    buildHistoryArea();
    buildMainControls();
    buildMeters();
    buildPanelControls();
    buildOutputPanel();
    // Set last, because the callbacks that test it use controls from all the steps above without
    // checking the pointers.
    built = true;
}

void QuellixInstanceInterfaceControl::buildLooks()
{
    gui::UserInterface& ui = userInterface();
    styleSelectorLook = newButtonLook(ui, Panel::buttonInstanceStyleNormal, Panel::buttonInstanceStyleActive,
                                      Panel::buttonInstanceStyleDown, -1, -1);
    styleSelectorLook->textColour = gui::Color{255, 255, 255, 200};
    // Hover and pressed share one image here, as in the output button look below; the symbols tell
    // on from off.
    levelButtonLook = newButtonLook(ui, Panel::buttonInstanceSliderNormal, Panel::buttonInstanceSliderActive,
                                    Panel::buttonInstanceSliderActive, Panel::buttonInstanceSliderOff,
                                    Panel::buttonInstanceSliderOn);
    outputButtonLook = newButtonLook(ui, Panel::buttonInstanceMixNormal, Panel::buttonInstanceMixActive,
                                     Panel::buttonInstanceMixActive, Panel::buttonInstanceMixOff,
                                     Panel::buttonInstanceMixOn);
    toggleLook = newButtonLook(ui, Panel::buttonInstanceAutoNormal, Panel::buttonInstanceAutoActive,
                               Panel::buttonInstanceAutoDown, Panel::buttonInstanceAutoOff,
                               Panel::buttonInstanceAutoOn);

    // Background, background hover, knob, knob hover.
    smallArcLook = new gui::ArcKnob::ArcStyle(ui);
    smallArcLook->setImages(Panel::knobInstanceSmallBackNormal, Panel::knobInstanceSmallBackActive,
                            Panel::knobInstanceSmallOverlayNormal, Panel::knobInstanceSmallOverlayActive);
    largeArcLook = new gui::ArcKnob::ArcStyle(ui);
    largeArcLook->setImages(Panel::knobInstanceBackNormal, Panel::knobInstanceBackActive,
                            Panel::knobInstanceOverlayNormal, Panel::knobInstanceOverlayActive);
    for (gui::ArcKnob::ArcStyle* look : {smallArcLook, largeArcLook}) {
        look->centreRestAlpha = 128;
        look->minimumArcFraction = 0.03f;
    }
    gainKnobLook = new gui::Knob::Style(ui);
    gainKnobLook->setImages(Panel::knobInstanceGainBackNormal, Panel::knobInstanceGainBackActive,
                            Panel::knobInstanceGainOverlayNormal, Panel::knobInstanceGainOverlayActive);
    // The casts give the braced list a single element type. Without them the arc looks and the
    // plain knob look would not form one list.
    for (gui::Knob::Style* look : {static_cast<gui::Knob::Style*>(smallArcLook),
                                   static_cast<gui::Knob::Style*>(largeArcLook), gainKnobLook})
        look->ringAngleMargin = 0.0f;
}

// Creates the history and the two overlays that blend it into the panel. None of them gets bounds
// here; layoutControls gives the fade the same rectangle as the history and the strip the left
// part of it.
void QuellixInstanceInterfaceControl::buildHistoryArea()
{
    gui::UserInterface& ui = userInterface();
    historyDisplay = object.createLevelTimeDisplay(object.instance());
    // The curves read the instance through the panel's proxy, which finds
    // it again for every read.
    for (std::size_t i = 0; i < historyDisplay->curves.size(); ++i)
        historyDisplay->curves[i]->audioSource = object.proxy->audioSource(std::int32_t(i));
    historyDisplay->parent = this;
    // The number of curves is decided by the display that was created, so the third one is tested
    // for before it is used.
    if (historyDisplay->curves.size() > 2)
        historyDisplay->curves[2]->lineWidth = 1.0f;
    // Grid lines without their labels, which a panel this small has no room for.
    historyDisplay->grid.showLabels = false;
    historyDisplay->grid.visible = true;
    historyDisplay->grid.lineColour = historyLineColour;
    historyDisplay->grid.zeroLineColour = historyLineColour;
    historyDisplay->hitThreshold = 255;

    historyFade = new gui::FadeOverlay(ui, object.animator);
    historyFade->parent = this;
    historyFade->edgeSize = 0.0f;
    // Left, top, right, bottom: the history fades over 20 units at the sides and 40 at the bottom,
    // with nothing at the top, where no edge is switched on.
    historyFade->edgeExtents = gui::BasicRect<float>{20, 0, 20, 40};
    historyFade->setEdgeVisible(gui::FadeOverlay::edgeLeft, true, true);
    historyFade->setEdgeVisible(gui::FadeOverlay::edgeRight, true, true);
    historyFade->setEdgeVisible(gui::FadeOverlay::edgeBottom, true, true);
    // Takes the colour as it is now. Changes that arrive before the build is finished are not
    // passed on by propertyChanged, so this read picks them up.
    historyFade->colour = instanceColor.get();
    historyFade->hitThreshold = 255;

    // Starts with an empty colour; updateColourStrip supplies the real gradient once the strip has
    // a width.
    colourStrip = new gui::Shape(ui, gui::Color{});
    colourStrip->parent = this;
    colourStrip->gradientDirection = gui::directionRight;
    colourStrip->gradientType = gui::Shape::gradientPerPaint;
    colourStrip->hitThreshold = 255;
}

// Creates the controls of the knob and slider rows together with the character button and its
// panel. Most are created at 0, 0 because layoutControls computes the real positions from the size
// of the panel.
void QuellixInstanceInterfaceControl::buildMainControls()
{
    gui::UserInterface& ui = userInterface();
    GenericPlugin* plugin = object.instance();
    // A parameter the plugin does not have leaves its control unbound but still present, so the
    // layout code needs no special case for it.
    auto bind = [&](std::int32_t index, gui::ValueControl* control) {
        if (AbstractPluginParameter* p = plugin->parameter(index))
            object.bindControl(p, control);
    };
    ControlFactory factory;
    factory.owner = &object;
    factory.base = this;
    factory.setParent(this);

    thresholdKnob = factory.addArcKnob(0, 0, largeArcLook, std::string());
    thresholdKnob->sizeToImage();
    // The two functions have to be inverses of each other, so that the parameter value from a drag
    // leads back to the same knob position.
    thresholdKnob->positionToNormalized = &thresholdPositionToValue;
    thresholdKnob->normalizedToPosition = &thresholdValueToPosition;
    bind(P::paramThreshold, thresholdKnob);

    ringMeter = new CircularLevelMeterDisplay(ui, object.animator);
    ringMeter->parent = this;
    ringMeter->source = plugin->combinedLevelSource(3);
    ringMeter->minimum = -60.0f;
    ringMeter->toDisplay = &thresholdMeterLevelToScale;
    ringMeter->fromDisplay = &thresholdMeterScaleToLevel;
    ringMeter->hitThreshold = 255;

    ratioKnob = factory.addArcKnob(0, 0, largeArcLook, std::string());
    attackKnob = factory.addArcKnob(0, 0, largeArcLook, std::string());
    releaseKnob = factory.addArcKnob(0, 0, largeArcLook, std::string());
    bind(P::paramRatio, ratioKnob);
    bind(P::paramAttack, attackKnob);
    bind(P::paramRelease, releaseKnob);

    wetGainKnob = factory.addKnob(0, 0, gainKnobLook);
    dryGainKnob = factory.addKnob(0, 0, gainKnobLook);
    bind(P::paramWetGain, wetGainKnob);
    bind(P::paramDryGain, dryGainKnob);
    // Wet and dry gain are coupled in mirror mode. The identity functions make the link work on
    // the knobs' own values. The group is tested because the settings can only be applied if
    // linking produced one.
    wetGainKnob->linkWith(dryGainKnob);
    if (gui::ValueControl::LinkGroup* group = wetGainKnob->linkGroup) {
        group->mode = gui::ValueControl::LinkMode::Mirror;
        group->toLinkDomain = &identity;
        group->fromLinkDomain = &identity;
    }
    // The size has to come from the images before layoutControls runs, since centring subtracts
    // half of it.
    for (gui::Knob* knob : {static_cast<gui::Knob*>(thresholdKnob), static_cast<gui::Knob*>(ratioKnob),
                            static_cast<gui::Knob*>(attackKnob), static_cast<gui::Knob*>(releaseKnob), wetGainKnob,
                            dryGainKnob}) {
        knob->sizeToImage();
        knob->hitThreshold = 120;
    }

    styleSelector = new gui::SelectButton(ui, styleSelectorLook);
    factory.styleButton(styleSelector, 0, 0, 83);
    object.fillStyleMenu(styleSelector);
    bind(P::paramStyle, styleSelector);

    autoThresholdToggle = factory.addToggleButton(0, 0, toggleLook);
    autoReleaseToggle = factory.addToggleButton(0, 0, toggleLook);
    autoGainToggle = factory.addToggleButton(0, 0, toggleLook);
    bind(P::paramAutoThreshold, autoThresholdToggle);
    bind(P::paramAutoRelease, autoReleaseToggle);
    bind(P::paramAutoGain, autoGainToggle);

    // Shows one slice of a strip as a label: the image becomes a window as wide as the slice, and
    // the source offset moves the strip beneath it. Slice {80, 113} gives a label 33 wide that
    // starts at column 80.
    auto addLabel = [&](std::int32_t image, Slice slice) {
        gui::Bitmap& strip = listImage(ui, image);
        gui::Image* label = factory.addImageFromBitmap(0, 0, &strip);
        label->stretchMode = gui::Image::stretchWindow;
        label->setSize(slice.x1 - slice.x0, strip.logicalHeight());
        label->setSourceOffset(slice.x0, 0);
        return label;
    };
    for (int i = 0; i < 5; ++i)
        labels[std::size_t(i)] = addLabel(Panel::labelsInstanceMainKnobs, mainKnobSlices[i]);

    kneeButton = factory.addLevelButton(0, 0, levelButtonLook);
    kneeButton->positionToNormalized = &squared;
    kneeButton->normalizedToPosition = &squareRoot;
    bind(P::paramKnee, kneeButton);
    rangeButton = factory.addLevelButton(0, 0, levelButtonLook);
    bind(P::paramRange, rangeButton);
    // Gets no transfer functions here, unlike the knee. They depend on the Maximum Lookahead
    // option, so updateLookahead installs them.
    lookaheadButton = factory.addLevelButton(0, 0, levelButtonLook);
    bind(P::paramLookahead, lookaheadButton);

    lookaheadSwitchLook = newButtonLook(ui, Panel::buttonInstanceLookaheadNormal, Panel::buttonInstanceLookaheadActive,
                                        Panel::buttonInstanceLookaheadDown, -1, -1);
    lookaheadSwitch = factory.addSelectButton(0, 0, lookaheadSwitchLook);
    fillSelectItemsFromParameter(lookaheadSwitch, plugin->parameter(P::paramMaximumLookahead));
    lookaheadSwitch->overlayStyle = gui::Button::overlayFitted;
    // The content is dimmed to 153 of 255 while unchecked. updateLookahead keeps the checked state
    // equal to the option being other than Off, so the label dims together with the slider.
    lookaheadSwitch->contentAlpha = 153;
    lookaheadSwitch->contentCheckedAlpha = 255;
    lookaheadSwitch->setIconIndex(Panel::labelsInstanceToggleLookahead);
    lookaheadSwitch->textMargin = 3.0f;
    bind(P::paramMaximumLookahead, lookaheadSwitch);

    holdButton = factory.addLevelButton(0, 0, levelButtonLook);
    bind(P::paramHold, holdButton);

    for (int i = 0; i < 4; ++i)
        labels[std::size_t(5 + i)] = addLabel(Panel::labelsInstanceSliders, sliderSlices[i]);

    characterButton = new CharacterButton(ui, object.buttonLook(QuellixInterfaceBase::characterTypeLook));
    characterButton->helpText = std::string(characterHelp);
    characterButton->overlayIcon.setIndex(QuellixInterfaceBase::iconCharacterOnMax);
    characterButton->setSize(32, 32);
    factory.place(characterButton, 0, 0);
    characterButton->animator = object.animator;

    InstanceRootControl& root = object.rootControl();
    // The panel is a child of the root and not of this control, so it is positioned in the root's
    // space by placeCharacterPanel.
    characterPanel = new QuellixInterfaceBase::CharacterPanel(object, plugin);
    characterPanel->parent = &root;
    const auto& children = root.childList();
    // Moves the panel to the marker's place among the root's children. The search comes after the
    // panel has joined the list, so the index fits the list being reordered. Without a marker the
    // panel stays where it was added.
    const auto marker = std::find(children.begin(), children.end(), root.marker);
    if (marker != children.end())
        root.setChildIndex(characterPanel, int(marker - children.begin()));
    characterPanel->backgroundIndex = Panel::instanceCharacterPanelBackgroundBottom;
    characterPanel->glowIndex = Panel::instanceCharacterPanelBackgroundBottomGlow;
    characterPanel->backgroundIndexForDirection2 = Panel::instanceCharacterPanelBackgroundTop;
    characterPanel->glowIndexForDirection2 = Panel::instanceCharacterPanelBackgroundTopGlow;
    characterPanel->layout();
    // Button and panel have to know each other: the panel gets its button here, and the button
    // gets the panel as its pop-up on the next line.
    characterPanel->characterButton = characterButton;
    characterButton->setPopup(characterPanel);
    if (!characterButton->items.empty())
        characterButton->items[0] = {characterPanel->typeSelector, gui::BasicRect<float>{0, 0, 0, 0}};

    for (gui::LevelButton* b : {kneeButton, rangeButton, holdButton, lookaheadButton})
        b->barCap = 10.0f;
}

// The two bar meters share size, images and channel grouping. They differ in gradient, in how
// levels are read and in the kind of delegate that ties them to the channel layout.
void QuellixInstanceInterfaceControl::buildMeters()
{
    gui::UserInterface& ui = userInterface();
    auto makeMeter = [&](bool reduction) {
        auto* look = new LevelMeterDisplay::Style(ui);
        look->backgroundImage.setIndex(Panel::levelMeterInstanceBackground);
        look->barImage.setIndex(Panel::levelMeterInstance);
        look->channelGrouping = LevelMeterDisplay::groupAllCombined;
        if (reduction) {
            look->litGradient.addStop(gui::Color{253, 87, 87, 255}, 0.0f);
            look->litGradient.addStop(gui::Color{207, 58, 58, 255}, 0.4f);
            look->litGradient.addStop(gui::Color{153, 0, 0, 255}, 1.0f);
        } else {
            // Red and yellow both sit at 0, so there is no blend between them: the bar runs from
            // yellow to green at 0.4 and on to dark green at 1.
            makeThreeStopGradient(look->litGradient, gui::Color{253, 87, 87, 255}, gui::Color{255, 206, 62, 255},
                                  0.0f, gui::Color{133, 172, 40, 255}, 0.4f, gui::Color{26, 82, 17, 255});
        }
        auto* meter = new LevelMeterDisplay(*look, object.animator);
        meter->parent = this;
        meter->offset = meterInset;
        if (reduction)
            meter->levelInterpretation = levelInterpretationReduction;
        object.addChannelLayoutDelegate(new ChannelLayoutLevelMeterDelegate(
            reduction ? ChannelLayoutLevelMeterDelegate::kindGainReduction
                      : ChannelLayoutLevelMeterDelegate::kindOutput,
            meter, chl::Layout(-1)));
        return meter;
    };
    reductionMeter = makeMeter(true);
    outputMeter = makeMeter(false);
}

// The image is created first because it becomes the parent of the knobs and the mix button. It
// hangs on the root itself, like the character panel.
void QuellixInstanceInterfaceControl::buildOutputPanel()
{
    gui::UserInterface& ui = userInterface();
    GenericPlugin* plugin = object.instance();
    InstanceRootControl& root = object.rootControl();
    ControlFactory factory;
    factory.owner = &object;
    factory.base = this;
    factory.setParent(&root);

    outputPanelImage = factory.addImageFromBitmap(311, 188, &listImage(ui, Panel::instanceListOutputPanel));
    attachOutputPanel(outputPanelImage, -121.0f, -73.0f, {369.0f, 200.0f}, plugin->parameter(P::paramOutputLevel));

    factory.setParent(outputPanelImage);
    // The output pair's shared knob stands for the whole output button.
    object.addKnobPair(factory, 353, 238, 408, 238, plugin->parameter(P::paramInputLevel),
                       plugin->parameter(P::paramInputPan), plugin->parameter(P::paramOutputLevel),
                       plugin->parameter(P::paramOutputPan), outputButton, -1, {}, 0, {});

    mixButton = factory.addLevelButton(347, 264, outputButtonLook);
    mixButton->barCap = 8.0f;
    if (AbstractPluginParameter* p = plugin->parameter(P::paramMix))
        object.bindControl(p, mixButton);
}

// The base class sees each change, even during the build. Afterwards a new instance colour has to
// reach both the fade and the strip, or one of them would keep the old tint.
void QuellixInstanceInterfaceControl::propertyChanged(AbstractProperty* property)
{
    KelvarinePluginInstanceInterfaceControl::propertyChanged(property);
    if (!built)
        return;
    if (property == &instanceColor) {
        assignIfDifferent(historyFade->colour, instanceColor.get());
        updateColourStrip();
    }
}

// Truncates instead of rounding: an opacity of 0.5 gives 127, and 1.0 gives 255.
std::int32_t QuellixInstanceInterfaceControl::controlsAlpha()
{
    return std::int32_t(controlsOpacity.get() * 255.0f);
}

// Either sign counts as open, because the checked state and the pop-up are separate. The null test
// allows the call before the button exists, which panelCommand relies on.
bool QuellixInstanceInterfaceControl::characterPanelOpen() const
{
    return characterButton != nullptr && (characterButton->checked.get() || characterButton->popupOpen);
}

// Clears both states that characterPanelOpen looks at; leaving one set would make the panel still
// count as open.
void QuellixInstanceInterfaceControl::closeCharacterPanel()
{
    if (!characterPanelOpen())
        return;
    characterButton->checked = false;
    characterButton->closePopup();
}

bool QuellixInstanceInterfaceControl::panelCommand(std::int32_t command)
{
    // Command 2 closes the character panel. With nothing open it is reported as not handled and is
    // not passed to the base class.
    if (command == 2) {
        if (!characterPanelOpen())
            return false;
        closeCharacterPanel();
        return true;
    }
    return KelvarinePluginInstanceInterfaceControl::panelCommand(command);
}

// An index of -1 is not a single parameter and is treated as if the Maximum Lookahead had changed
// too. A change of the lookahead value alone does not need updateLookahead, since the slider is
// bound to that parameter.
void QuellixInstanceInterfaceControl::parameterChanged(std::int32_t index)
{
    KelvarinePluginInstanceInterfaceControl::parameterChanged(index);
    if (!built)
        return;
    characterPanel->animateOpen(index);
    if (index == -1 || index == P::paramMaximumLookahead)
        updateLookahead();
}

// Brings the lookahead slider in line with the chosen maximum: enabled state, opacity, curve and
// position. It leaves everything as it is if either parameter is missing. It runs after option
// changes and at the end of each layout pass.
void QuellixInstanceInterfaceControl::updateLookahead()
{
    GenericPlugin* plugin = object.instance();
    AbstractPluginParameter* maximum = plugin != nullptr ? plugin->parameter(P::paramMaximumLookahead) : nullptr;
    AbstractPluginParameter* lookahead = plugin != nullptr ? plugin->parameter(P::paramLookahead) : nullptr;
    if (maximum == nullptr || lookahead == nullptr)
        return;
    const float raw = maximum->value();
    // Rounds to the nearest option, so 2.6 becomes 3, and limits the result to the six table
    // entries. Infinity and NaN are sorted out first, because rounding them to an integer has no
    // defined result; they count as Off.
    const int m = std::isfinite(raw) ? std::clamp(int(std::lround(raw)), 0, 5) : 0;
    lookaheadButton->enabled = m != 0;
    // Hidden below the largest layout, full when a maximum is chosen, dimmed when Off. This rule
    // needs both the layout and the option, so layoutControls leaves this slider's alpha to this
    // method.
    const int alpha = layout.get() < 4 ? 0 : m != 0 ? 255 : 153;
    // A running fade would go on writing to alpha and overwrite the value set next.
    if (gui::Animator* animator = object.animator)
        animator->cancelAnimationsOf(&lookaheadButton->alpha);
    assignIfDifferent(lookaheadButton->alpha, alpha);
    lookaheadButton->positionToNormalized = lookaheadForward[m];
    lookaheadButton->normalizedToPosition = lookaheadBackward[m];
    // Follows the new functions so that the value is shown through the new curve. A lookahead of
    // 20 is full scale: 5 becomes 0.25, and with option 4 that is half of the allowed range, at
    // position 0.8.
    lookaheadButton->setNormalizedValue(lookahead->value() * 0.05f);
    assignIfDifferent(lookaheadSwitch->checked, m != 0);
}

// Rebuilds the gradient from the instance colour: full colour at the left edge, slightly more
// transparent through the middle, and fading to nothing at the right. It depends on the strip's
// width as well as the colour.
void QuellixInstanceInterfaceControl::updateColourStrip()
{
    const gui::Color c = instanceColor.get();
    // Scales the alpha by 210/255 with rounding, in integers only. For alpha 255, t is 53678;
    // adding t >> 8, which is 209, gives 53887, and the final shift leaves 210.
    const int t = int(c.a) * 210 + 128;
    const auto inner = std::uint8_t((t + (t >> 8)) >> 8);
    const float w = colourStrip->width();
    gui::Gradient g;
    // Puts the second stop 20 units from the left: 0.125 at width 160, 0.2 at width 100. The
    // minimum of 60 avoids a division by zero and keeps the stop at a third or less, ahead of the
    // one at 0.6.
    makeThreeStopGradient(g, c, gui::Color{c.r, c.g, c.b, inner}, 20.0f / std::max(w, 60.0f),
                          gui::Color{c.r, c.g, c.b, inner}, 0.6f, gui::Color{c.r, c.g, c.b, 0});
    // Called on each layout pass, so an unchanged gradient is not assigned again.
    if (!colourStrip->gradient.get().sameStops(g))
        colourStrip->gradient = g;
}

// Places and fades the controls for the layout step n, from 0 for the smallest to 4 for the
// largest. Later sections read bounds set by earlier ones, such as labels under knobs, the
// character button beside a label and the shared scale from the meter, so their order matters.
void QuellixInstanceInterfaceControl::layoutControls()
{
    KelvarinePluginInstanceInterfaceControl::layoutControls();
    if (!built)
        return;
    const int n = layout.get();
    const float W = width(), H = height();
    const gui::BasicRect<float> in = contentInsets.get();
    const float L = in.left, T = in.top, R = in.right, B = in.bottom;

    // The threshold knob and its ring: small with an icon in the smallest layout.
    thresholdKnob->centreImage.setIndex(n == 0 ? Panel::iconInstanceThreshold : -1);
    thresholdKnob->invalidateRect(thresholdKnob->localRect);
    thresholdKnob->setStyle(n == 0 ? smallArcLook : largeArcLook);
    // The ring has to take its new image and size before it is centred on the knob below.
    ringMeter->ringImage.setIndex(n == 0 ? Panel::knobInstanceSmallLevelMeter : Panel::knobInstanceLevelMeter);
    const gui::Bitmap& ring = ringMeter->ringImage.get();
    ringMeter->setSize(ring.logicalWidth(), ring.logicalHeight());
    // Half the height, with an odd height rounded up: 65 gives 33.
    const float k = std::trunc((ringMeter->height() + 1) / 2);
    if (ringMeter->mask != nullptr)
        ringMeter->mask->setSize(k, k);
    ringMeter->maskAngle = -1.0f;
    ringMeter->invalidateRect(ringMeter->localRect);

    // Column centres.
    float a = 59.5f, b = 120.5f, f = 171.5f;
    // With ratio, attack and release hidden, the gain knob moves in next to the threshold. From
    // layout 3 on it goes to the right of the release knob instead, at 382.5.
    if (n == 0) {
        a = 42.5f;
        b = 120.5f;
        f = 82.5f;
    } else if (n >= 3) {
        b = 122.5f;
        f = 382.5f;
    }
    float c = 194.5f, d = 266.5f, e = 329.5f;
    // Layouts 3 and 4 centre a block 477 wide between the insets and move it 15 to the right. With
    // an inner width of 577 the shift is 50 + 15 = 65, plus the left inset. Smaller layouts keep
    // to the left.
    const float shift = L + (n >= 3 ? (W - L - R - 477.0f) / 2 + 15.0f : 0.0f);
    a += shift;
    b += shift;
    c += shift;
    d += shift;
    e += shift;
    f += shift;

    // Row centres.
    float y1 = H / 2;
    if (n == 1)
        y1 -= 7.0f;
    else if (n == 2)
        y1 -= 19.0f;
    else if (n == 3)
        y1 = H - 52.0f;
    else if (n == 4)
        y1 = H - 86.0f - (H - 200.0f) * 0.125f;
    // In the largest layout both rows rise as the panel grows, the knobs a little faster, so the
    // gap widens. At height 200 the rows are at 114 and 171.5; at height 280 they are at 184 and
    // 243.5. The other layouts keep a fixed 57.5, though the slider row is hidden there.
    const float y2 = n == 4 ? H - 86.0f + 57.5f - (H - 200.0f) * 0.1f : y1 + 57.5f;

    centreAt(thresholdKnob, a, y1);
    centreAt(ringMeter, a, y1);
    centreAt(ratioKnob, b, y1);
    // Final for the selector from layout 3 on; layout 2 moves it further down. The character
    // button takes its column from here and gets its height later.
    centreAt(styleSelector, c, y1);
    centreAt(characterButton, c, y1);
    centreAt(attackKnob, d, y1);
    centreAt(releaseKnob, e, y1);
    centreAt(wetGainKnob, f, n == 0 ? y1 - 5.0f : n == 4 ? y1 - 8.0f : y1);
    centreAt(dryGainKnob, f, y1 + 48.0f);

    // Opacity for controls that appear from a given layout upwards. Hidden controls are positioned
    // as well, so they are already in place when a larger layout fades them in.
    const int from1 = n >= 1 ? 255 : 0, from2 = n >= 2 ? 255 : 0, from3 = n >= 3 ? 255 : 0;
    const int only4 = n == 4 ? 255 : 0;
    setAlphaAnimated(thresholdKnob, 255);
    for (gui::Control* control : {static_cast<gui::Control*>(wetGainKnob), static_cast<gui::Control*>(autoGainToggle),
                                  static_cast<gui::Control*>(labels[4])})
        setAlphaAnimated(control, 255);
    for (gui::Control* control : {static_cast<gui::Control*>(ratioKnob), static_cast<gui::Control*>(autoThresholdToggle),
                                  static_cast<gui::Control*>(labels[0]), static_cast<gui::Control*>(labels[1])})
        setAlphaAnimated(control, from1);
    for (gui::Control* control : {static_cast<gui::Control*>(attackKnob), static_cast<gui::Control*>(releaseKnob),
                                  static_cast<gui::Control*>(autoReleaseToggle), static_cast<gui::Control*>(labels[2]),
                                  static_cast<gui::Control*>(labels[3])})
        setAlphaAnimated(control, from3);
    setAlphaAnimated(styleSelector, from2);
    setAlphaAnimated(characterButton, from2);
    setAlphaAnimated(dryGainKnob, only4);
    setAlphaAnimated(labels[5], only4);

    // The slider row.
    centreAt(kneeButton, a, y2);
    centreAt(rangeButton, b, y2);
    centreAt(lookaheadButton, d, y2);
    centreAt(holdButton, e, y2);
    centreAt(lookaheadSwitch, d, y2 + 14.5f);
    // The lookahead slider is missing from this list on purpose: its opacity also depends on the
    // option and is set by updateLookahead.
    for (gui::Control* control : {static_cast<gui::Control*>(kneeButton), static_cast<gui::Control*>(rangeButton),
                                  static_cast<gui::Control*>(holdButton), static_cast<gui::Control*>(lookaheadSwitch),
                                  static_cast<gui::Control*>(labels[6]), static_cast<gui::Control*>(labels[7]),
                                  static_cast<gui::Control*>(labels[8])})
        setAlphaAnimated(control, only4);

    // The auto toggles.
    centreAt(autoThresholdToggle, a + 28.0f, y1 + 21.5f);
    centreAt(autoReleaseToggle, e + 25.0f, y1 + 21.5f);
    if (n == 0)
        centreAt(autoGainToggle, f + 21.0f, y1 + 8.5f);
    else if (n == 4)
        centreAt(autoGainToggle, f + 19.0f, y1 + 6.5f);
    else
        centreAt(autoGainToggle, f + 13.0f, y1 + 21.5f);

    // Each label under the control of its number.
    const std::array<gui::Control*, labelCount> labelled = {thresholdKnob, ratioKnob,  attackKnob,
                                                            releaseKnob,   wetGainKnob, dryGainKnob,
                                                            kneeButton,    rangeButton, holdButton};
    // Reads the centres of controls placed above. Labels 5 to 8 belong to the slider row height
    // y2. The gain label moves up to y1 + 16 in layouts 0 and 4, where the gain knob is raised
    // too.
    for (int i = 0; i < labelCount; ++i) {
        float top = y1 + 34.0f;
        if (i == 4 && (n == 0 || n == 4))
            top = y1 + 16.0f;
        else if (i >= 5)
            top = y2;
        gui::Image* label = labels[std::size_t(i)];
        label->setPosition(centreX(labelled[std::size_t(i)]) - label->width() / 2, top);
    }

    // The style selector and the character button.
    if (n == 2) {
        // Here the selector sits below and between the threshold and ratio knobs, and the
        // character button joins its right edge with an overlap of 3.
        centreAt(styleSelector, (a + b) / 2, y1 + 60.0f);
        characterButton->setPosition(styleSelector->bounds.get().right - 3.0f,
                                     centreY(styleSelector) - characterButton->height() / 2);
    } else if (n <= 1) {
        // The button is hidden in these layouts, so an open panel would be left without the button
        // it belongs to.
        closeCharacterPanel();
    } else {
        // Only the height changes: the button lines up with the attack label, which the loop above
        // has just placed.
        characterButton->setTop(centreY(labels[2]) - characterButton->height() / 2);
    }
    // Has to wait until the button is in its final place, since the panel follows it.
    placeCharacterPanel();

    // The bar meters.
    const float v = n >= 3 ? 6.0f : n == 1 ? 4.0f : 2.0f;
    // The smallest layout shows just the reduction meter, so it moves 7 to the right. In both
    // cases the last visible meter ends 20 short of the inner right edge: -25 + 5 or -32 + 7 + 5.
    const float meterX = W - R - (n == 0 ? 25.0f : 32.0f);
    const float meterTop = T + v;
    // A host may set the insets before the size: nothing gets a negative extent.
    const float meterHeight = std::max(H - B - 2.0f - meterTop, 0.0f);
    reductionMeter->setBounds(meterX, meterTop, 5.0f, meterHeight);
    outputMeter->setBounds(meterX + 7.0f, meterTop, 5.0f, meterHeight);
    setAlphaAnimated(outputMeter, from1);

    // The history, its fade and the colour strip.
    const float m = n == 3 ? 60.0f : n == 4 ? 80.0f : 0.0f;
    const float historyLeft = L + 16.0f, historyTop = T + 2.0f;
    // The right and bottom edges never fall before the left and top, so a very small panel gives
    // an empty history. The bottom margin m keeps the knob rows clear in layouts 3 and 4.
    const gui::BasicRect<float> history{historyLeft, historyTop, std::max(W - 30.0f - R, historyLeft),
                                        std::max(H - B - m, historyTop)};
    historyDisplay->setBoundsRect(history);
    historyFade->setBoundsRect(history);
    colourStrip->setBoundsRect({history.left, history.top, history.left + (n == 0 ? 100.0f : 160.0f), history.bottom});
    // The colour strip and the left fade replace each other: small layouts have knobs over the
    // history and use the strip, larger ones use the fade.
    const bool strip = n <= 2;
    assignIfDifferent(colourStrip->visible, strip);
    if (historyFade->isEdgeVisible(gui::FadeOverlay::edgeLeft) != !strip)
        historyFade->setEdgeVisible(gui::FadeOverlay::edgeLeft, !strip, false);
    // A history 300 wide shows 5 seconds at 60 and 2.5 seconds at 120.
    assignIfDifferent(historyDisplay->pixelsPerSecond, n <= 2 ? 60.0f : 120.0f);
    assignIfDifferent(historyDisplay->grid.minSpacing, n == 0 ? 11.0f : n == 4 ? 30.0f : 16.0f);
    // Comes after the strip's bounds are set, because the position of the second stop is computed
    // from the width.
    updateColourStrip();

    // One vertical scale for the meters and the history.
    const gui::BasicRect<float> meter = reductionMeter->bounds.get();
    // Units per dB over a 60 dB span, with the inset taken off at both ends. A meter 188 high
    // leaves 180, so 3 per dB.
    const float p = (meter.bottom - meterInset - (meterInset + meter.top)) / 60.0f;
    assignIfDifferent(reductionMeter->scale, p);
    assignIfDifferent(outputMeter->scale, p);
    assignIfDifferent(historyDisplay->scale, p);
    // Moves the history's zero line level with the meters'. The meters start v below the top inset
    // and the history 2, so the offset is 4 + v - 2: 8 in layouts 3 and 4, 6 in layout 1, and 4
    // otherwise.
    assignIfDifferent(historyDisplay->offset, meterInset + meter.top - history.top);

    updateLookahead();
}

// Opens the panel below the button if it fits and above it otherwise, centred on the button. For a
// button at y 150 and 32 high, the panel would start at 180; if it is 100 high and the root 250,
// it goes above, at 150 - 100 + 6 = 56.
void QuellixInstanceInterfaceControl::placeCharacterPanel()
{
    gui::Control* root = characterPanel->parentControl();
    if (root == nullptr)
        return;
    // Window coordinates are needed because button and panel have different parents.
    const gui::BasicPoint<float> at = characterButton->toWindow({0, 0});
    const float bw = characterButton->width(), bh = characterButton->height();
    assignIfDifferent(characterPanel->direction, gui::directionBottom);
    float top = at.y + bh - 2.0f;
    if (!(root->height() > top + characterPanel->height())) {
        assignIfDifferent(characterPanel->direction, gui::directionTop);
        top = at.y - characterPanel->height() + 6.0f;
    }
    characterPanel->setPosition(at.x + bw / 2 - characterPanel->width() / 2, top);
}

// --- QuellixInstanceInterface ----------------------------------------------------------------

QuellixInstanceInterface::QuellixInstanceInterface(QuellixPlugin& plugin, IInstancePanelHost* host)
    : KelvarinePluginInstanceInterface(&plugin, host)
{
}

QuellixInstanceInterface::~QuellixInstanceInterface()
{
    // The looks belong to the user interface, which goes with the base part.
    QuellixInterfaceBase::buttonStyles.clear();
    knobStyles.clear();
}

// The images have to be loaded before the control is built, since label sizes are read from them
// at once. Anything thrown on the way is left to the creator function. The refresh comes last,
// when the controls exist to receive the values.
void QuellixInstanceInterface::build()
{
    loadSkin();
    userInterface->images().loadBitmaps(panelImageNames.data(), panelImageCount);

    InstanceRootControl& root = rootControl();
    control = new QuellixInstanceInterfaceControl(*userInterface, this);
    control->parent = &root;
    // Puts the control first among the root's children; the character and output panels join the
    // root later, during its build.
    root.setChildIndex(control, 0);
    panelControl = control;
    control->build();
    refreshAll();
}

// Returns null without a host, and also when the build throws, so a caller has to be ready for no
// panel. The exception itself goes no further than this function.
IGenericPluginInstanceInterface* createQuellixInstanceInterface(QuellixPlugin& plugin, IInstancePanelHost* host)
{
    if (host == nullptr)
        return nullptr;
    auto* panel = new QuellixInstanceInterface(plugin, host);
    try {
        panel->build();
    } catch (...) {
        // A missing or broken image: no panel, and the module reference the
        // panel took goes back.
        releaseModule(panel->release());
        return nullptr;
    }
    return panel;
}

// Hands over the creator function; no panel is made here. It has to run before the plugin is asked
// for its instance panel.
void installQuellixInstancePanel()
{
    QuellixPlugin::setInstancePanelMaker(&createQuellixInstanceInterface);
}
