/*
 * Builds the compressor's main editor: it loads images, gradients and looks, creates the controls
 * one window area at a time, and ties them to plug-in parameters. The constructor runs the
 * builders in a fixed order, because later ones read pointers, sizes and looks that earlier ones
 * stored in members. The shared factory remembers its current parent between calls, so a builder
 * sets the parent before it places controls of its own. Most controls pass through the same steps:
 * create, place, bind to a parameter, connect to the editor. Popups are joined to their buttons
 * once both sides exist.
 */
#include "editor/main/quellix_interface.h"

#include <cmath>
#include <string>

#include "editor/browser/preset_browser.h"
#include "editor/displays/circular_level_meter_display.h"
#include "editor/displays/display_grid.h"
#include "editor/displays/knee_display.h"
#include "editor/displays/level_meter_display.h"
#include "editor/displays/level_meter_label.h"
#include "editor/displays/level_time_display.h"
#include "editor/main/character_button.h"
#include "editor/main/character_panel.h"
#include "editor/main/character_style_selector.h"
#include "editor/main/gradient_control.h"
#include "editor/main/main_slider.h"
#include "editor/main/side_chain_button.h"
#include "editor/main/value_maps.h"
#include "editor/parameter_value_display.h"
#include "engine/quellix_plugin.h"
#include "gui/controls/label.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"

using P = QuellixParameters;

// The code below picks these images by index constants such as buttonSideChainDefaultImage, so the
// order matters here: moving or inserting a name means changing the constants with it.
const std::array<const char*, QuellixInterface::mainImageCount> QuellixInterface::mainImageNames = {
    "SideChainLabels",
    "ShapeEQIconsOff",
    "ShapeEQIconsOn",
    "HostSyncControlsBackground",
    "CharacterPanelBackgroundNormal",
    "CharacterPanelBackgroundGlow",
    "ButtonSideChainNormal",
    "ButtonSideChainActive",
    "ButtonSideChainDefault",
};

namespace {

using gui::Color;

constexpr Color lookTextColour{255, 255, 255, 190};
constexpr Color captionGrey{170, 170, 170, 255};

const char* const meterHelp =
    "The large level meters show gain change and output peak levels. In addition, the input and output level "
    "meters also show loudness (momentary LUFS value, according to the EBU R128 / ITU-R BS.1770 standards).\n\n"
    "You can change the scale of the meter with the Meter Scale button below.";
const char* const characterHelp =
    "The Character button opens a panel with settings that affect the analog saturation and liveliness of the "
    "compressor. You can choose a character type, routing and drive to influence the character of the sound.";
const char* const outputHelp =
    "Hovering above the Output button opens the output options panel, offering output level/pan, mix and global "
    "bypass options. Click the button once to make the output options panel 'sticky' so it doesn't disappear "
    "until you click the button again.\n\nYou can also double-click or drag the Output button directly to change "
    "the input level, output level or mix. See 'Output options' in the help file for more information.";

// The button looks 3 to 10: the word of their file names, which of the
// five slots (normal, active, down, off, on) are loaded and from which
// state word, and whether the look is a toggle look.
struct ButtonLookEntry
{
    // Middle part of the file name: "Dark" with the state "Normal" loads ButtonDarkNormal.png.
    const char* word;
    // A null entry leaves that slot without an image. Two slots may name the same state: "Level"
    // uses its Active picture for the down slot as well.
    std::array<const char*, 5> states;
    bool toggle;
};
// Rows are appended to the look list in this order, so a row inserted in the middle shifts the
// index of every look after it.
const ButtonLookEntry buttonLookTable[] = {
    {"Dark", {"Normal", "Active", "Down", nullptr, nullptr}, false},
    {"Level", {"Normal", "Active", "Active", "Off", "On"}, false},
    {"Tiny", {"Normal", "Active", "Down", nullptr, nullptr}, false},
    {"Style", {"Normal", "Active", "Down", nullptr, nullptr}, false},
    {"Auto", {"Normal", "Active", "Down", "Off", "On"}, true},
    {"Hover", {"Normal", "Active", "Down", nullptr, "On"}, true},
    {"SidechainInput", {"Normal", "Active", "Active", nullptr, nullptr}, false},
    {"SidechainHostSlider", {"Normal", "Active", "Active", "Off", "On"}, false},
};

// The position decides the special treatment in loadProductSkin: entry 0 gets indicator images,
// entry 1 gets edge insets, entry 2 gets neither.
const char* const knobLookNames[3] = {"Main", "CurvedSlider", "Small"};

// The meters' shared gradients, built when the library loads.
gui::Gradient makeGradient(std::initializer_list<std::pair<Color, float>> stops)
{
    // Adds the stops in the order listed. Returning a finished gradient lets the shared ones below
    // be const.
    gui::Gradient g;
    for (const auto& [colour, position] : stops)
        g.addStop(colour, position);
    return g;
}
const gui::Gradient meterBackgroundGradient =
    makeGradient({{Color{24, 24, 24, 51}, 0.0f}, {Color{36, 36, 36, 51}, 1.0f}});
// Red and yellow both sit at 0.0, so there is no stretch over which they blend. From there the
// colour runs through light green at 0.4 to dark green at 1.0.
const gui::Gradient levelLitGradient = makeGradient({{Color{255, 0, 0, 255}, 0.0f},
                                                     {Color{255, 206, 62, 255}, 0.0f},
                                                     {Color{133, 172, 40, 255}, 0.4f},
                                                     {Color{26, 82, 17, 255}, 1.0f}});
const gui::Gradient reductionLitGradient = makeGradient(
    {{Color{253, 87, 87, 255}, 0.0f}, {Color{207, 58, 58, 255}, 0.4f}, {Color{153, 0, 0, 255}, 1.0f}});
// Has to stay below the lit gradients. Objects at namespace scope in one source file are built in
// order of definition, so a copy placed higher up would read a gradient that isn't constructed
// yet.
const gui::Gradient levelUnlitGradient = gui::Gradient::copyWithOpacity(levelLitGradient, 38);
const gui::Gradient reductionUnlitGradient = gui::Gradient::copyWithOpacity(reductionLitGradient, 38);

// The horizontal meters' captions, stacked in one image: height and top.
constexpr float meterCaptionHeight[3] = {11, 13, 13};
// With the heights above, the captions take rows 0 to 11, 21 to 34 and 43 to 56 of the image. A
// redrawn image needs both arrays changed together.
constexpr float meterCaptionTop[3] = {0, 21, 43};

// Writes the property only when the value differs, so styling the same display again causes no
// assignment and nothing that hangs on one. The value is converted to the property's own type
// before the comparison.
template <class T, class V>
void assignIfDifferent(Property<T>& property, const V& value)
{
    if (!(property.get() == T(value)))
        property = T(value);
}

// Halves go away from zero: 10.5 becomes 11 and -10.5 becomes -11.
std::int32_t rounded(float v)
{
    return std::int32_t(std::lround(v));
}

// The label colour's alpha, scaled as every opacity product is.
Color scaledAlpha(Color c, int a)
{
    // Divides by 255 with rounding, using shifts. For alpha 255 and a = 160, p is 40800; adding
    // 128 gives 40928, whose upper part is 159, and (40928 + 159) >> 8 is 160. A plain p >> 8
    // would give 159. Both factors must lie in 0 to 255 for the result to fit the byte.
    const int p = int(c.a) * a;
    c.a = std::uint8_t((p + 128 + ((p + 128) >> 8)) >> 8);
    return c;
}

// The short value texts of a selector's button, long texts in its menu.
void fillShortLongItems(gui::SelectButton* button, AbstractPluginParameter* parameter,
                        const std::array<const char*, 6>& menuTexts)
{
    // The button is at most 70 px wide: it shows the parameter's short text
    // ("M5 ms" for "Maximum 5 ms"), the menu the long one.
    constexpr unsigned buttonTextLength = 6;
    // The item's position is also the parameter value it stands for, so the menu texts must follow
    // the parameter's order. A list with fewer than six texts still compiles and leaves null
    // pointers at its end.
    for (std::size_t i = 0; i < menuTexts.size(); ++i) {
        const std::string text =
            parameter != nullptr ? parameter->shortValueText(float(i), buttonTextLength) : std::string();
        // Without a parameter the item is still added, with an empty button text and its normal
        // menu text, so the item count stays at six.
        button->addItem(text, menuTexts[i]);
    }
}

void setLabelText(gui::Label* label, const std::string& text, Color colour)
{
    // The text is written straight into the first line's record, so refreshLayout comes last, when
    // both text and colour are in place.
    label->lineText(0).text = text;
    label->setTextColour(colour);
    label->refreshLayout();
}

// A caption before a bar button: the bar lays it out as an item of its row,
// at least as wide as its text so that the text is never cut.
void captionBarButton(gui::Label* label, const std::string& text, Color colour)
{
    // The text has to be set before the width is measured, or preferredWidth would answer for the
    // old text.
    setLabelText(label, text, colour);
    // Rounded up to a whole pixel: a text of 71.2 asks for 72. The label is only ever widened
    // here; a wider one keeps its size.
    const float needed = std::ceil(label->preferredWidth());
    if (needed > label->width())
        label->setSize(needed, label->height());
}

} // namespace

// --- Construction -------------------------------------------------------------------------------

QuellixInterface::QuellixInterface(gui::UserInterface* userInterface, GenericPlugin* genericPlugin,
                                   InterfaceListener* listener)
    : KelvarinePluginInterface(userInterface, genericPlugin, listener),
      plugin(dynamic_cast<QuellixPlugin*>(genericPlugin))
{
    // Members are plain pointers into the window's control tree: a failure
    // below leaves the tree to the window, which the frame's base deletes.
    frameFlags = 3;

    // Comes first because the builders below take their button and knob looks from the lists it
    // fills.
    loadProductSkin();
    buildHistoryArea();
    buildKneePanel();
    // Must run before buildPeakLabels, which copies its label widths from the vertical meters.
    buildLevelMeters();
    buildSideChainPanel();
    buildControlsPanel();
    // Creates bottomBar and outputButton, both of which buildOutputPanel needs further down.
    buildBottomBarControls();

    buildTopBar();
    // Drops any parent left over from the top bar, so that later factory calls don't land inside
    // it.
    factory.setParent(nullptr);

    // Needs characterButton, which buildControlsPanel has created by now. The panel hangs directly
    // under the root control, not under the button that opens it.
    characterPanel = new CharacterPanel(*this, genericPlugin);
    characterPanel->parent = userInterface->rootControl();
    characterPanel->setPosition(0, 0);
    characterPanel->characterButton = characterButton;
    characterButton->setPopup(characterPanel);
    // Ties the button's first item to the panel's type selector. The zone is an empty rectangle,
    // and the check covers a button that was built without items.
    if (!characterButton->items.empty())
        characterButton->items[0] = {characterPanel->typeSelector, gui::BasicRect<float>{0, 0, 0, 0}};
    characterPanel->backgroundIndex = characterPanelBackgroundNormalImage;
    characterPanel->glowIndex = characterPanelBackgroundGlowImage;
    characterPanel->backgroundIndexForDirection2 = -1;
    characterPanel->glowIndexForDirection2 = -1;
    characterPanel->layout();

    buildPeakLabels();

    // Moves the menu to the end of its parent's child list, past the siblings created since. Both
    // the menu and its parent may be absent.
    if (surroundLinkMenu != nullptr)
        if (gui::Control* parent = surroundLinkMenu->parentControl())
            parent->setChildIndex(surroundLinkMenu, int(parent->childList().size()));

    // Follows the move above, so the output panel and its knobs are created after the child list
    // has been rearranged.
    buildOutputPanel();

    // The sources are shifted by three: measurement 0 reads audio source 3, measurement 1 reads
    // source 4.
    for (int i = 0; i < RealTimeFrequencyAnalyzer::measurementCount; ++i)
        analyzer.measurement(i).setSource(genericPlugin->audioSource(i + 3));

    // Becomes the frame's preset browser, takes the preset menu and rebuilds
    // the preset name control's menu.
    createPresetBrowser(this);

    // Stays last, when the controls, popups and preset browser above are all in place.
    finishOpen();
}

// Empties the lists and the background gradient but deletes no control: those belong to the
// window's control tree, and the pointers to them held here own nothing.
QuellixInterface::~QuellixInterface()
{
    relayoutRecords.clear();
    QuellixInterfaceBase::buttonStyles.clear();
    knobStyles.clear();
    backgroundGradient.clearStops();
}

// --- Helpers ------------------------------------------------------------------------------------

AbstractPluginParameter* QuellixInterface::parameter(std::int32_t index) const
{
    // The base's pointer is named in full because this class has a plugin member of its own that
    // hides it. That one comes from a dynamic_cast and is null for any other plug-in type, while
    // parameters can be looked up through the base type.
    return GenericPluginInterface::plugin->parameter(index);
}

void QuellixInterface::bind(std::int32_t index, gui::ValueControl* control)
{
    // An index without a parameter leaves the control unbound instead of stopping the build; the
    // control is still placed and shown.
    if (AbstractPluginParameter* p = parameter(index))
        bindControl(p, control);
}

void QuellixInterface::animateControl(gui::Control* control)
{
    // Accepts any control: one that isn't an AnimatedControl, or a null pointer, fails the cast
    // and is left alone.
    if (auto* animated = dynamic_cast<gui::AnimatedControl*>(control))
        animated->animator = animator;
}

gui::Knob::Style* QuellixInterface::knobLook(std::int32_t index) const
{
    // Gives null for an index outside the list. buildControlsPanel uses the results without a
    // check, so it depends on loadProductSkin having filled the list first.
    return index >= 0 && std::size_t(index) < knobStyles.size() ? knobStyles[std::size_t(index)] : nullptr;
}

void QuellixInterface::styleDisplayGrid(DisplayGrid& grid)
{
    // Sets the common part of a grid's look. It overwrites the insets but leaves the fades alone,
    // so a caller with insets of its own must set them after this call.
    grid.visible = true;
    grid.lineColour = Color{255, 255, 255, 20};
    grid.zeroLineColour = Color{255, 255, 255, 20};
    grid.insets = gui::BasicRect<float>{0, 40, 0, 24};
    // Labels show whole numbers: -12.0 is printed as "-12".
    grid.labelFormat = std::string("%.0f");
}

void QuellixInterface::makeHorizontalMeterStyle(LevelMeterDisplay::Style& target,
                                                const LevelMeterDisplay::Style& source)
{
    // The colours are taken over from the vertical style, so a level meter and a reduction meter
    // keep their own gradients when lying flat. The images are loaded anew, since the vertical
    // ones don't fit.
    target.backgroundGradient = source.backgroundGradient;
    target.litGradient = source.litGradient;
    target.unlitGradient = source.unlitGradient;
    target.barImage.load("LevelMeterHor.png");
    target.capImage.reset();
    target.labelImage.load("MeterLabelsHor.png");
    target.backgroundImage.load("LevelMeterHorBackground.png");
}

void QuellixInterface::setupMeter(LevelMeterDisplay* meter, std::int32_t column)
{
    meter->helpText = std::string(meterHelp);
    // Called twice for a column, once for the vertical and once for the horizontal meter, so both
    // get a delegate with the same numbers.
    ChannelLayoutLevelMeterDelegate* delegate = nullptr;
    // Column 1 is the gain reduction meter, which reads its levels the other way and passes -1
    // where the others pass their column.
    if (column == 1) {
        delegate = new ChannelLayoutLevelMeterDelegate(1, meter, -1);
        meter->levelInterpretation = levelInterpretationReduction;
    } else {
        // Integer division maps column 0 to 4 and column 2 to 5.
        delegate = new ChannelLayoutLevelMeterDelegate(column / 2 + 4, meter, column);
    }
    addChannelLayoutDelegate(delegate);
}

void QuellixInterface::closeCharacterPanel()
{
    // Click handlers of the history and knee displays lead here and are installed before
    // characterButton is created, hence the null check. If either the checked state or the popup
    // is still on, both are cleared, so the two can't stay out of step.
    if (characterButton == nullptr || (!characterButton->checked.get() && !characterButton->popupOpen))
        return;
    characterButton->checked = false;
    characterButton->closePopup();
}

void QuellixInterface::styleValueDisplay(gui::MultiLabel& display)
{
    // These margins are set before the base styling runs, so the base works with the product's
    // values already in place.
    assignIfDifferent(display.innerMargin, 10.0f);
    assignIfDifferent(display.paintInset, 7.0f);
    assignIfDifferent(display.leftInset, 3.0f);
    assignIfDifferent(display.rightInset, 3.0f);
    KelvarinePluginInterface::styleValueDisplay(display);
}

// --- Product skin -------------------------------------------------------------------------------

void QuellixInterface::loadProductSkin()
{
    loadSkin();
    gui::UserInterface& ui = *userInterface;
    ui.images().loadBitmaps(mainImageNames.data(), mainImageCount);

    // Clearing first keeps the gradient at exactly these three stops, whatever it held before.
    backgroundGradient.clearStops();
    backgroundGradient.addStop(Color{29, 28, 24, 255}, 0.0f);
    backgroundGradient.addStop(Color{39, 37, 42, 255}, 0.25f);
    backgroundGradient.addStop(Color{27, 25, 28, 255}, 1.0f);

    for (const ButtonLookEntry& entry : buttonLookTable) {
        auto* look = new gui::Button::Style(ui);
        // The slot number is the button state: 0 normal, 1 active, 2 down, 3 off, 4 on.
        for (std::size_t slot = 0; slot < entry.states.size(); ++slot)
            if (entry.states[slot] != nullptr)
                look->images[slot].load(std::string("Button") + entry.word + entry.states[slot] + ".png");
        // Has to follow the loading, since the size is taken from the images.
        look->sizeToImage();
        look->textColour = lookTextColour;
        // With three looks already in the list, the eight rows become looks 3 to 10, starting with
        // "Dark" and ending with "SidechainHostSlider".
        QuellixInterfaceBase::buttonStyles.push_back(look);
    }

    for (int k = 0; k < 3; ++k) {
        auto* look = new gui::ArcKnob::ArcStyle(ui);
        const std::string prefix = std::string("Knob") + knobLookNames[k];
        // Slots 0 and 1 hold the back in its normal and active state, slots 2 and 3 the overlay
        // likewise. buildControlsPanel reads slot 0 to learn a knob's size.
        look->images[0].load(prefix + "BackNormal.png");
        look->images[1].load(prefix + "BackActive.png");
        look->images[2].load(prefix + "OverlayNormal.png");
        look->images[3].load(prefix + "OverlayActive.png");
        look->ringOuterRadius = 0.0f;
        if (k == 0) {
            look->indicatorImage.load(prefix + "IndicatorNormal.png");
            look->indicatorHoverImage.load(prefix + "IndicatorActive.png");
            look->windowFraction = 0.0f;
            look->gapFraction = 0.02f;
        } else if (k == 1) {
            look->edgeInsets = gui::BasicRect<float>{56, 170, 56, 0};
        }
        knobStyles.push_back(look);
    }
    // Insets are set after the loop, when the looks at these indices exist. Indexing is unchecked,
    // so the list must reach at least as far as the largest of the three.
    knobStyles[mainKnobLook]->inset = 11.0f;
    knobStyles[editorLargeKnob]->inset = 9.0f;
    knobStyles[editorOuterKnob]->inset = 9.0f;
}

// --- Level history ------------------------------------------------------------------------------

void QuellixInterface::buildHistoryArea()
{
    factory.setParent(nullptr);
    gui::Control* root = userInterface->rootControl();
    historyDisplay = createLevelTimeDisplay(GenericPluginInterface::plugin);
    historyDisplay->parent = root;
    // Whole pixels, even if the root's size has a fraction.
    historyDisplay->setBounds(0, 0, float(rounded(root->width())), float(rounded(root->height())));
    historyDisplay->anchors = 7;
    // The level scale starts 50 pixels below the window's top. The vertical meters work out their
    // own offset to match it, so a change here has to be made there too.
    historyDisplay->offset = 50.0f;
    historyDisplay->fadeWidth = 70;
    historyDisplay->fadeColour = Color{25, 24, 26, 200};
    // A click outside the character panel closes it; the knee display and the controls panel have
    // the same handler.
    historyDisplay->clickEvent.setPrimaryHandler([this] { closeCharacterPanel(); });
    DisplayGrid& grid = historyDisplay->grid;
    styleDisplayGrid(grid);
    grid.labelGap = 8.0f;
    grid.labelText->colour = Color{255, 255, 255, 128};
    grid.fades = gui::BasicRect<float>{48, 0, 64, 0};

    // Created at 0, 0 as a placeholder position. KneeAnimation has the line updated on its steps,
    // through updateThresholdLine.
    thresholdLine = factory.addImage(0, 0, std::string());
}

// --- Knee panel ---------------------------------------------------------------------------------

void QuellixInterface::buildKneePanel()
{
    factory.setParent(nullptr);
    kneePanel = factory.addControlAt(0, 0, 380, 394);
    // From here to the end of the method, what the factory places becomes a child of the knee
    // panel and so moves along when the panel slides.
    factory.setParent(kneePanel);

    auto* shade = new GradientControl(*userInterface);
    factory.place(shade, 0, 50);
    // The panel is 380 wide, so the shade is 355 wide and ends just short of the toggle button at
    // 356.
    shade->setSize(kneePanel->width() - 25, kneePanel->height());
    shade->anchors = 15;
    shade->alpha = 127;
    // Same colour as the next stop but with alpha 0, so the shade fades in over its first fifth
    // instead of starting with a hard edge.
    shade->gradient.addStop(Color{58, 58, 64, 0}, 0.0f);
    shade->gradient.addStop(Color{58, 58, 64, 255}, 0.2f);
    shade->gradient.addStop(Color{31, 30, 34, 255}, 0.7f);
    shade->gradient.addStop(Color{30, 30, 30, 255}, 1.0f);

    gui::Image* shadow = factory.addImage(325, 32, "KneeShadow.png");
    shadow->stretchMode = gui::Image::stretchThreePart;
    shadow->capSize = 140.0f;
    shadow->anchors = 14;

    kneeDisplay = new KneeDisplay(*userInterface, animator);
    factory.place(kneeDisplay, 0, 0);
    kneeDisplay->setSize(kneePanel->width(), kneePanel->height());
    kneeDisplay->anchors = 15;
    kneeDisplay->alpha = 200;
    kneeDisplay->hitThreshold = 150;
    // The plug-in may have failed the cast in the constructor; then the display simply gets no
    // transform source. The const_cast is needed because the display's field takes a pointer to
    // non-const.
    if (plugin != nullptr)
        kneeDisplay->transformSource = const_cast<TransformSource*>(
            static_cast<const TransformSource*>(&plugin->transformSource()));
    // Same offset as the history display, so levels in the two line up while the panel sits at the
    // top.
    kneeDisplay->offset = 50.0f;
    kneeDisplay->inactiveLineColour = Color{166, 157, 150, 204};
    kneeDisplay->activeLineColour = Color{165, 211, 41, 230};
    kneeDisplay->fillGradient = makeGradient(
        {{Color{0, 0, 0, 30}, 0.0f}, {Color{0, 0, 0, 255}, 0.33f}, {Color{0, 0, 0, 255}, 1.0f}});
    // Alpha 0 in both flat colours leaves the gradient above as the visible fill.
    kneeDisplay->activeFillColour = Color{0, 0, 0, 0};
    kneeDisplay->inactiveFillColour = Color{0, 0, 0, 0};
    kneeDisplay->thresholdColour = Color{255, 255, 255, 64};
    kneeDisplay->dashLength = 8.0f;
    styleDisplayGrid(kneeDisplay->inputGrid);
    kneeDisplay->inputGrid.fades = gui::BasicRect<float>{64, 48, 0, 300};
    // Must come after styleDisplayGrid, which would put the common insets back. The fades may be
    // set on either side of that call, as the output grid shows.
    kneeDisplay->inputGrid.insets = gui::BasicRect<float>{0, 50, 0, 0};
    kneeDisplay->outputGrid.fades = gui::BasicRect<float>{64, 48, 0, 300};
    styleDisplayGrid(kneeDisplay->outputGrid);
    kneeDisplay->levelSource = GenericPluginInterface::plugin->combinedLevelSource(3);
    kneeDisplay->clickEvent.setPrimaryHandler([this] { closeCharacterPanel(); });

    // This look has images for all five states and belongs to the toggle alone, so it isn't added
    // to the shared list.
    auto* look = new gui::Button::Style(*userInterface);
    const char* states[5] = {"Normal", "Active", "Down", "Off", "On"};
    for (std::size_t i = 0; i < 5; ++i)
        look->images[i].load(std::string("ButtonKnee") + states[i] + ".png");
    look->sizeToImage();
    auto* toggle = new gui::ToggleButton(*userInterface, look);
    factory.place(toggle, 356, 60);
    animateControl(toggle);
    toggle->hitThreshold = 128;
    toggle->anchors = 4;
    bind(P::paramKneeDisplayEnabled, toggle);
    connectValueControl(*this, toggle);
    kneeToggle = toggle;
    factory.setParent(nullptr);
}

// --- Level meters -------------------------------------------------------------------------------

void QuellixInterface::buildLevelMeters()
{
    factory.setParent(nullptr);
    gui::Control* root = userInterface->rootControl();
    const std::int32_t w = rounded(root->width()), h = rounded(root->height());

    for (std::int32_t i = 0; i < 3; ++i) {
        // The middle one of the three meters shows gain reduction; the outer two show levels.
        const bool reduction = i == 1;
        auto* vertical = new LevelMeterDisplay::Style(*userInterface);
        vertical->backgroundGradient = meterBackgroundGradient;
        vertical->litGradient = reduction ? reductionLitGradient : levelLitGradient;
        vertical->unlitGradient = reduction ? reductionUnlitGradient : levelUnlitGradient;
        vertical->backgroundImage.load("LevelMeterBackground.png");
        vertical->labelImage.load("MeterLabelsVer.png");
        vertical->barImage.load("LevelMeter.png");
        vertical->capImage.reset();

        auto* meter = new LevelMeterDisplay(*vertical, animator);
        // Three columns, 7 pixels apart, against the right edge: they start at w - 21, w - 14 and
        // w - 7.
        factory.place(meter, w - (3 - i) * 7, 46);
        const float top = meter->bounds.get().top;
        // Cancels the meter's own position. With its top at 46 the offset is 4, so its scale
        // starts at 50 in the window, level with the history display.
        meter->offset = 50.0f - top;
        // Stretches the meter to the window's bottom edge: for h = 500 and a top of 46 it becomes
        // 454 high.
        meter->setSize(meter->width(), float(h) - top);
        meter->anchors = 6;
        meter->overBlock = true;
        meter->labelInset = 3.0f;
        meter->margin = 2;
        setupMeter(meter, i);
        verticalMeters[std::size_t(i)] = meter;

        // A style of its own, because the flat meter has other images and doesn't group its
        // channels.
        auto* horizontal = new LevelMeterDisplay::Style(*userInterface);
        horizontal->channelGrouping = LevelMeterDisplay::groupNone;
        makeHorizontalMeterStyle(*horizontal, *vertical);

        gui::Image* caption = factory.addImage(7, 0, "HorLevelMeterLabels.png");
        caption->stretchMode = gui::Image::stretchWindow;
        // Size and source offset cut one caption out of the stacked image: the second shows 13
        // rows starting at row 21.
        caption->setSize(caption->width(), meterCaptionHeight[i]);
        caption->setSourceOffset(0, meterCaptionTop[i]);
        meterLabelImages[std::size_t(i)] = caption;

        auto* bar = new LevelMeterDisplay(*horizontal, animator);
        bar->orientation = gui::orientationHorizontal;
        factory.place(bar, 36, 0);
        // From 36 the bar ends 34 pixels before the right edge: with w = 800 it is 730 wide and
        // ends at 766.
        bar->setSize(float(w - 70), bar->height());
        bar->anchors = 7;
        bar->overBlock = true;
        setupMeter(bar, i);
        horizontalMeters[std::size_t(i)] = bar;
    }

    meterScaleGrid = new DisplayGridControl(*userInterface);
    // Left edge and width come from the first bar, so the scale's marks stand over the levels they
    // name. The bars must therefore be built first.
    factory.place(meterScaleGrid, rounded(horizontalMeters[0]->bounds.get().left), 0);
    meterScaleGrid->setSize(horizontalMeters[0]->width(), 16);
    meterScaleGrid->anchors = 7;
    DisplayGrid& grid = meterScaleGrid->grid;
    grid.orientation = gui::orientationHorizontal;
    // The grid takes its scale from one bar. The three share position and width, so it suits the
    // others as well.
    grid.levelDisplay = horizontalMeters[2];
    grid.insets = gui::BasicRect<float>{0, 0, 0, 16};
    grid.labelGap = 0.0f;
    grid.labelFormat = std::string("%.0f");
    grid.labelText->colour = Color{255, 255, 255, 64};
}

// --- Controls panel -----------------------------------------------------------------------------

void QuellixInterface::buildControlsPanel()
{
    factory.setParent(nullptr);
    sideChainGlow = factory.addImage(0, 0, "SideChainCustomizedGlow.png");

    controlsPanel = factory.addControlAt(41, 196, 680, 198);
    controlsPanel->clickEvent.setPrimaryHandler([this] { closeCharacterPanel(); });
    // Positions of the children are given in the same coordinates as the panel's own, not from its
    // corner: the background is placed at 41, 196 just like the panel.
    factory.setParent(controlsPanel);
    controlsGradient = factory.addImage(41, 196, "ControlsBackgroundGradient.png");
    factory.addImage(41, 196, "ControlsBackground.png");
    ratioKneeLabels = factory.addImage(88, 307, "RatioKneeLabels.png");
    lookaheadLabel = factory.addImage(386, 358, "LookaheadLabel.png");

    gui::Knob::Style* mainLook = knobLook(mainKnobLook);
    gui::Knob::Style* curvedLook = knobLook(curvedSliderLook);
    // The first images of the two looks give the sizes used to centre a curved slider on its main
    // knob.
    const gui::Bitmap& mainBack = mainLook->images[0].get();
    const gui::Bitmap& curvedBack = curvedLook->images[0].get();
    const float wM = mainBack.logicalWidth(), hM = mainBack.logicalHeight();
    const float wC = curvedBack.logicalWidth(), hC = curvedBack.logicalHeight();

    // Runs in step with knobParameters further down, as both use knobColumns: knee sits at
    // threshold, range at ratio, lookahead at attack, hold at release.
    const std::int32_t sliderParameters[4] = {P::paramKnee, P::paramRange, P::paramLookahead, P::paramHold};
    for (std::size_t i = 0; i < 4; ++i) {
        auto* slider = new MainSlider(*userInterface, curvedLook);
        slider->sizeToImage();
        // Centres the slider on the knob's column. With a knob 100 wide, a slider 140 wide and a
        // column at 90, x is 90 + 50 - 70 = 70. Fractions are cut off by the cast.
        factory.place(slider, std::int32_t(float(knobColumns[i]) + wM / 2 - wC / 2),
                      std::int32_t(hM / 2 + 215 - hC / 2));
        animateControl(slider);
        connectValueControl(*this, slider);
        // Knee and lookahead use a curved scale. The two functions of a pair must undo each other,
        // or the slider would jump when its position is turned into a value and back.
        if (sliderParameters[i] == P::paramKnee) {
            slider->normalizedToPosition = &kneeValueToPosition;
            slider->positionToNormalized = &kneePositionToValue;
        } else if (sliderParameters[i] == P::paramLookahead) {
            slider->normalizedToPosition = &lookaheadValueToPosition;
            slider->positionToNormalized = &lookaheadPositionToValue;
        }
        bind(sliderParameters[i], slider);
        slider->minimumArcFraction = 0.07f;
        slider->angleOffset = 180.0f;
        slider->angleRange = 39.0f;
        slider->tracker.pixelRange = 150.0f;
        // The negative factor turns the wheel's direction round for these sliders.
        slider->tracker.wheelFactor = -1.0f;
        // Read after bind, so any range that binding sets is already in place. The maximum is
        // copied now; a later change to it isn't followed.
        slider->arcOrigin = slider->maximum.get();
        slider->orientation = gui::orientationHorizontal;
        curvedSliders[i] = slider;
    }

    styleSelect = factory.addSelectButton(290, 277, buttonLook(styleLook));
    // The items are added before the button is bound, so there is an entry to show for the
    // parameter's value.
    fillStyleMenu(styleSelect);
    bind(P::paramStyle, styleSelect);
    connectValueControl(*this, styleSelect);

    characterButton = new CharacterButton(*userInterface, buttonLook(characterTypeLook));
    factory.place(characterButton, 322, 308);
    animateControl(characterButton);
    characterButton->setSize(32, characterButton->height());
    characterButton->helpText = std::string(characterHelp);
    characterButton->hitThreshold = 128;
    characterButton->contentCheckedAlpha = 255;
    characterButton->overlayIcon.setIndex(iconCharacterOnMax);

    const std::int32_t knobParameters[4] = {P::paramThreshold, P::paramRatio, P::paramAttack, P::paramRelease};
    for (std::size_t i = 0; i < 4; ++i) {
        gui::ArcKnob* knob = factory.addArcKnob(knobColumns[i], 214, mainLook, std::string());
        knob->sizeToImage();
        bind(knobParameters[i], knob);
        // Only the threshold knob carries a level ring and a scale of its own; the other three
        // grow their arc from the minimum.
        if (i == 0) {
            auto* ring = new CircularLevelMeterDisplay(*userInterface, animator);
            ring->parent = controlsPanel;
            ring->ringImage.load("LevelMeterCircular.png");
            const gui::Bitmap& ringBitmap = ring->ringImage.get();
            // Shares the knob's corner but takes its size from the ring image, so that image has
            // to be drawn to fit around the knob.
            ring->setBounds(knob->bounds.get().left, knob->bounds.get().top, ringBitmap.logicalWidth(),
                            ringBitmap.logicalHeight());
            // Half the width, with an odd width rounded up: 121 gives 61 and 120 gives 60. The
            // mask so covers one quarter of the ring, middle pixel included.
            const float half = std::floor((ring->width() + 1) / 2);
            ring->mask->setSize(half, half);
            ring->maskAngle = -1.0f;
            ring->source = GenericPluginInterface::plugin->combinedLevelSource(3);
            ring->minimum = -60.0f;
            // As with the knob's own pair below, these two conversions belong together. Ring and
            // knob must agree on the scale for the lit level to line up with the threshold
            // setting.
            ring->toDisplay = &thresholdMeterLevelToScale;
            ring->fromDisplay = &thresholdMeterScaleToLevel;
            ring->hitThreshold = 255;
            thresholdRing = ring;
            // The threshold arc is drawn from the top of the range downwards, so it grows as the
            // threshold is lowered.
            knob->arcOrigin = knob->maximum.get();
            knob->normalizedToPosition = &thresholdValueToPosition;
            knob->positionToNormalized = &thresholdPositionToValue;
        } else {
            knob->arcOrigin = knob->minimum.get();
        }
        mainKnobs[i] = knob;
    }

    lockButton = factory.addToggleButton(54, 309, 20, buttonLook(characterTypeLook));
    lockButton->setIconFiles("IconLockOff.png", "IconLockOn.png");
    lockButton->symbolOffset = 2.0f;
    lockButton->symbolAlpha = 140;
    lockButton->symbolCheckedAlpha = 240;
    bind(P::paramLockAutoThreshold, lockButton);
    connectValueControl(*this, lockButton);

    autoThresholdButton = factory.addToggleButton(68, 312, buttonLook(autoLook));
    bind(P::paramAutoThreshold, autoThresholdButton);
    connectValueControl(*this, autoThresholdButton);
    // Added after bind, so a value change made during binding doesn't reach this handler. Later
    // changes of the button do.
    autoThresholdButton->valueChangedEvent.addHandler([this] { resetAutoThresholdLock(); });

    autoReleaseButton = factory.addToggleButton(496, 312, buttonLook(autoLook));
    bind(P::paramAutoRelease, autoReleaseButton);
    connectValueControl(*this, autoReleaseButton);

    auto* auditionLook = new gui::Button::Style(*userInterface);
    auditionLook->images[0].load("ButtonAuditionNormal.png");
    auditionLook->images[1].load("ButtonAuditionActive.png");
    auditionLook->images[2].load("ButtonAuditionDown.png");
    // Slot 4 is the on state. Slot 3, the off state, is skipped and stays without an image.
    auditionLook->images[4].load("ButtonAuditionOn.png");
    auditionLook->sizeToImage();
    auditionButton = factory.addToggleButton(61, 211, auditionLook);
    auditionButton->hitThreshold = 64;
    // With the rectangle switched off, the threshold above decides by the image's alpha, so the
    // button's transparent corners don't count as a hit.
    auditionButton->rectangularHit = false;
    auditionButton->overlayStyle = gui::Button::overlayFitted;
    auditionButton->holdToggle = true;
    auditionButton->setIconFiles("IconAudition.png", "IconAuditionOn.png");
    auditionButton->imageOffset = gui::Point(-7.5f, -8.0f);
    auditionButton->contentAlpha = 180;
    bind(P::paramAuditionTriggering, auditionButton);
    connectValueControl(*this, auditionButton);

    // Dry and wet knobs, made by the same helper as the input and output knobs of the output
    // panel. There is no popup button to join them to, so null and empty zones are passed.
    addKnobPair(factory, 648, 331, 648, 253, parameter(P::paramDryGain), parameter(P::paramDryPan),
                parameter(P::paramWetGain), parameter(P::paramWetPan), nullptr, 0, {}, 1, {});

    autoGainButton = factory.addToggleButton(605, 283, buttonLook(autoLook));
    bind(P::paramAutoGain, autoGainButton);
    connectValueControl(*this, autoGainButton);

    sideChainButton = new SideChainButton(*userInterface);
    sideChainButton->parent = controlsPanel;
    sideChainButton->setPosition(0, 0);
    animateControl(sideChainButton);
    const std::vector<gui::Bitmap*>& images = userInterface->images().images;
    // If the image list is too short the button keeps the size it was built with, and the index is
    // never used.
    if (std::size_t(buttonSideChainDefaultImage) < images.size()) {
        const gui::Bitmap& face = *images[std::size_t(buttonSideChainDefaultImage)];
        sideChainButton->setSize(face.logicalWidth() - 45, face.logicalHeight());
    }
    sideChainButton->updateStateImages();
    bind(P::paramShowSideChain, sideChainButton);
    connectValueControl(*this, sideChainButton);

    factory.setParent(nullptr);
}

// --- Bottom bar ---------------------------------------------------------------------------------

void QuellixInterface::buildBottomBarControls()
{
    // Comes first because it makes bottomBar, which the next two lines need.
    buildBottomBar();
    // Lives until the end of the method, so the whole row is filled within one update batch.
    UpdateScope batch(*bottomBar);
    factory.setParent(bottomBar);
    // Taken from the KelvarinePluginInterface list, which is separate from the
    // QuellixInterfaceBase list holding the looks of loadProductSkin.
    gui::Button::Style* selectLook = KelvarinePluginInterface::buttonStyles[barButtonStyle];
    // Works out to alpha 160, as captionGrey itself is opaque.
    const Color labelColour = scaledAlpha(captionGrey, 160);

    oversamplingSelect = new gui::SelectButton(*userInterface, selectLook);
    factory.appendToBar(oversamplingSelect, 36);
    factory.styleButton(oversamplingSelect, 0, 0, 36);
    // Filled before bind, with one text for each of the parameter's six values in rising order.
    fillShortLongItems(oversamplingSelect, parameter(P::paramOversampling),
                       {"Off", "2x", "4x", "8x", "16x (CPU-intensive)", "32x (Very CPU-intensive)"});
    oversamplingSelect->textMargin = 8.0f;
    oversamplingSelect->contentAlignment = gui::alignLeft;
    bind(P::paramOversampling, oversamplingSelect);
    connectValueControl(*this, oversamplingSelect);
    // Added after the selector it belongs to, because the label is placed relative to that button.
    captionBarButton(factory.addButtonLabel(-72, oversamplingSelect), "Oversampling:", labelColour);

    // A second flexible item follows the lookahead selector, so spare width is shared out on both
    // sides of it instead of pushing it to one end.
    factory.addFlexibleControl(0, 0, 0, 1);
    factory.appendToBar(new gui::Control(*userInterface), 34);

    lookaheadSelect = new gui::SelectButton(*userInterface, selectLook);
    factory.appendToBar(lookaheadSelect, 36);
    factory.styleButton(lookaheadSelect, 0, 0, 36);
    fillShortLongItems(lookaheadSelect, parameter(P::paramMaximumLookahead),
                       {"Off", "On (1 ms)", "On (2 ms)", "On (5 ms)", "On (10 ms)", "On (20 ms)"});
    lookaheadSelect->textMargin = 8.0f;
    lookaheadSelect->contentAlignment = gui::alignLeft;
    bind(P::paramMaximumLookahead, lookaheadSelect);
    connectValueControl(*this, lookaheadSelect);
    captionBarButton(factory.addButtonLabel(-58, lookaheadSelect), "Lookahead:", labelColour);

    // Unlike the other spacers this one is kept in a member, so it can be reached again after
    // building.
    lookaheadSpacer = new gui::Control(*userInterface);
    factory.appendToBar(lookaheadSpacer, 34);
    factory.addFlexibleControl(0, 0, 0, 1);

    bypassButton = new gui::ToggleButton(*userInterface, buttonLook(hoverLook));
    factory.appendToBar(bypassButton, 27);
    bypassButton->setOverlayFiles("ButtonToggleOff.png", "ButtonToggleRed.png");
    bypassButton->setIconFiles("IconBypass.png", std::string());
    animateControl(bypassButton);
    bind(P::paramBypass, bypassButton);
    connectValueControl(*this, bypassButton);

    factory.appendToBar(new gui::Control(*userInterface), -1);

    // Has room for three items, which buildOutputPanel fills in: 0 for the mix, 1 for the input
    // knobs and 2 for the output knobs.
    outputButton = new gui::PopupButton(*userInterface, buttonLook(hoverLook), 3);
    factory.appendToBar(outputButton, 144);
    animateControl(outputButton);
    outputButton->topHitMargin = 8;
    outputButton->behavior = gui::PopupButton::PopupBehavior::hover;
    outputButton->helpText = std::string(outputHelp);
    outputButton->anchors = 4;
    outputButton->textMargin = 3.0f;
    // No bind here: the button stands for no single parameter. Its items lead to controls that
    // have their own.
    connectValueControl(*this, outputButton);

    factory.appendToBar(new gui::Control(*userInterface), 4);
    buildResizeButton();
    factory.setParent(nullptr);
}

// --- Peak labels --------------------------------------------------------------------------------

void QuellixInterface::buildPeakLabels()
{
    factory.setParent(nullptr);
    gui::Control* root = userInterface->rootControl();
    for (std::int32_t i = 0; i < 3; ++i) {
        auto* label = new LevelPeakLabel(*userInterface, animator);
        label->parent = root;
        label->info = ILevelSource::maximumLevel;
        // Turned off so that the size set next stays as it is when the text changes.
        label->autoSize = false;
        // As wide as the meter it belongs to, so the vertical meters must exist by now.
        label->setSize(verticalMeters[std::size_t(i)]->width(), 18);
        label->lineText(0).size = 7.0f;
        label->alignment = gui::alignCentre;
        label->verticalLayout = gui::layoutCentre;
        label->normalColour = Color{122, 122, 122, 255};
        label->overColour = Color{190, 81, 49, 255};
        label->source = GenericPluginInterface::plugin->combinedLevelSource(i);
        // Has to match setupMeter, which gives the middle meter the same interpretation; otherwise
        // label and meter would disagree on what a peak is.
        if (i == 1)
            label->levelInterpretation = levelInterpretationReduction;
        // Called once the source and interpretation are set, so the first text already reflects
        // them.
        label->refreshText();
        peakLabels[std::size_t(i)] = label;
    }
    meterScaleSelect = factory.addSelectButton(0, 0, buttonLook(darkLook));
    fillSelectItemsFromParameter(meterScaleSelect, parameter(P::paramMeterScale));
    meterScaleSelect->setSize(42, meterScaleSelect->height());
    // "72 dB" fits the 42 pixels only with narrow margins.
    meterScaleSelect->textMargin = 3.0f;
    meterScaleSelect->rollover.restAlpha = 128;
    bind(P::paramMeterScale, meterScaleSelect);
    connectValueControl(*this, meterScaleSelect);
}

// --- Output panel -------------------------------------------------------------------------------

void QuellixInterface::buildOutputPanel()
{
    factory.setParent(nullptr);
    outputPanel = factory.addImage(724, 442, "OutputBackground.png");
    // The mix button and the knobs become children of the panel image. They are placed while it is
    // still at 724, 442 and move along when it is shifted below.
    factory.setParent(outputPanel);

    const float bw = outputButton->width(), bh = outputButton->height();
    // Splits the button into three parts side by side: 0 to 48 for the mix, 48 to 92 for the input
    // level, and 92 to the right edge for the output level. The last takes up any change of the
    // button's width.
    const gui::BasicRect<float> zones[3] = {{0, 0, 48, bh}, {48, 0, 92, bh}, {92, 0, bw, bh}};

    addKnobPair(factory, 776, 501, 843, 501, parameter(P::paramInputLevel), parameter(P::paramInputPan),
                parameter(P::paramOutputLevel), parameter(P::paramOutputPan), outputButton, 1, zones[1], 2,
                zones[2]);

    mixButton = factory.addLevelButton(770, 540, buttonLook(levelLook));
    mixButton->setSize(80, mixButton->height());
    mixButton->barOffset = 10;
    bind(P::paramMix, mixButton);
    // The help text promises that the mix can be dragged on the Output button itself; this entry
    // links the left zone to the mix button.
    if (outputButton->items.size() > 0)
        outputButton->items[0] = {mixButton, zones[0]};

    // The panel's bottom sits 4 pixels below the top of the bottom bar.
    gui::Control* root = userInterface->rootControl();
    // Without a bottom bar the window's lower edge takes its place.
    float barTop = root->height();
    if (bottomBar != nullptr)
        barTop = bottomBar->bounds.get().top;
    const gui::BasicRect<float> r = outputPanel->bounds.get();
    // With the bar's top at 560 and a panel 150 high, the top goes to 560 + 4 - 150 = 414 and the
    // bottom to 564. The left edge is kept.
    outputPanel->setPosition(r.left, barTop + 4 - r.height());
    outputPanel->anchors = 9;
    outputPanel->hitThreshold = 128;
    // Joined last, when the panel has its controls and its final place.
    outputButton->setPopup(outputPanel);
    factory.setParent(nullptr);
}
