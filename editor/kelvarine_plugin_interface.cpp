/*
 * Builds and arranges the frame around a product's editor window. The constructor prepares the
 * factory, the animator and the shared styles; the build methods use those styles to fill the two
 * bars and register their buttons; finishOpen adds the hint label, refreshes the contents and lays
 * everything out. The layout code finds the buttons again through the bar control table and skips
 * the ones that are absent. It can run many times, since positions are worked out anew from the
 * window's size and the strip pictures, and the small helpers write a value only when it differs.
 */
#include "editor/kelvarine_plugin_interface.h"

#include <algorithm>
#include <cmath>

#include "core/version_info.h"
#include "editor/ab_button.h"
#include "editor/kelvarine_plugin_interface_base.h"
#include "editor/midi_learn_controller.h"
#include "gui/controls/label.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/popup_menu.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "platform/resources.h"
#include "plugin/editor_layout.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/state/plugin_settings.h"

namespace {

const char* const undoHelp = "The Undo button undoes the last change you made to the plug-in, for example when "
                             "adjusting a knob or loading a preset.";
const char* const redoHelp = "The Redo button cancels the last undo command.";
const char* const compareHelp =
    "The A/B button switches between two plug-in states: A and B. Using this, you can quickly compare between two "
    "different states of the plug-in without having to save a preset.";
const char* const copyHelp =
    "The Copy button works together with the A/B button. It saves the current plug-in settings to both the A and B "
    "states. This enables you to switch back to the saved state later using the A/B button.";
const char* const previousHelp = "The Previous Preset button selects the previous preset in the presets menu.";
const char* const presetHelp = "The Presets button opens the presets menu, where you can open and save presets. For "
                               "more information, see Presets in the help file.";
const char* const nextHelp = "The Next Preset button selects the next preset in the presets menu.";
// setHelp hands this text on as written, $plugin included; the builders do not fill in the
// product's name.
const char* const helpHelp =
    "The Help button opens the help menu: from there you can open the help file of $plugin, visit the Kelvarine web "
    "site, or show the About dialog with the version of $plugin.";
const char* const fullScreenHelp =
    "Click the Full Screen button to enter full-screen mode, so $plugin will fill the entire screen. This allows you "
    "to make very precise changes.\n\nYou can leave full-screen mode by simply pressing the Escape key or clicking "
    "the Full Screen button again.";
const char* const midiLearnHelp =
    "The MIDI Learn button enables or disables MIDI Learning. With MIDI learn, you can associate MIDI controller "
    "numbers with any parameter. When the button is activated, the interface will go into MIDI Learn mode, and the "
    "current controller number association are shown for all controls. Now, you can do the following to associate "
    "a controller number with a parameter:\n\n1) Click any knob, slider or select button that is highlighted in "
    "the dimmed interface. You will see the current associated controller number or a '-' when it is not "
    "associated yet.\n\n2) Adjust the slider or knob on your MIDI keyboard or MIDI controller that you want to "
    "associate with that parameter.\n\nThat is all! The parameter will now be controlled by the MIDI controller. "
    "To exit MIDI Learn mode, just click the MIDI Learn button again.";
const char* const midiMenuHelp =
    "The MIDI Learn menu lets you control the current parameter associations. It contains commands to enable or "
    "disable MIDI globally, view all MIDI-parameter associations, clear specific associations or the entire "
    "mapping, save the mapping, or revert to the previous mapping.";
const char* const resizeHelp =
    "The Resize / Scaling button selects between different interface sizes, ranging from small to large sizes, and "
    "sets the preferred interface scaling. Once you've chosen a setting, new instances of the plug-in will always "
    "open with the selected size and scaling.\n\nIf an option is greyed out, this means that the current display "
    "is too small to support this interface size.\n\nNote that the VST3 format supports custom resizing: you can "
    "simply drag the edges of the plug-in window to resize to any size if your host supports this.";
const char* const scalingHelp =
    "The Resize / Scaling button sets the preferred interface scaling. Once you've chosen a setting, new instances "
    "of the plug-in will always open with the selected scaling.\n\nIf an option is greyed out, this means that the "
    "current display is too small to support this scaling.";

// Converts the value to the property's own type before comparing, so a literal such as 128 is
// tested against exactly what would be stored. An equal value is not assigned at all, which keeps
// repeated setup and layout calls free of needless property changes. T must be constructible from
// V and have an equality operator.
template <class T, class V>
void assignIfDifferent(Property<T>& property, const V& value)
{
    if (!(property.get() == T(value)))
        property = T(value);
}

// The conversion to std::string makes the comparison go by the characters of the text, not by the
// pointer.
void setHelp(gui::Control* control, const char* text)
{
    assignIfDifferent(control->helpText, std::string(text));
}

// A centred symbol on the unchecked row.
void setSymbol(gui::Button* button, const std::string& name, int alpha)
{
    button->setOverlayFiles(name, std::string());
    assignIfDifferent(button->symbolAlignment, gui::alignCentre);
    assignIfDifferent(button->symbolAlpha, alpha);
}

// Leaves a button without a first text segment as it is, so callers need no check of their own.
void setText(gui::Button* button, const std::string& text)
{
    if (gui::Text* segment = button->segment(0))
        assignIfDifferent(segment->text, text);
}

void setWidth(gui::Control* control, float width)
{
    // In a bar's flexible slot the slot takes the width and the control follows it.
    auto* slot = dynamic_cast<gui::FlexibleControl*>(control->parentControl());
    // Anchors of 7 under a FlexibleControl mark a control that fills its slot. In that case the
    // slot is resized; a control with other anchors or another parent is resized directly.
    gui::Control* sized = slot != nullptr && control->anchors.get() == 7 ? slot : control;
    // The tolerance absorbs float rounding: asking for 72 on a control 72.0004 wide changes
    // nothing.
    if (std::fabs(sized->width() - width) > 0.001f)
        sized->setSize(width, sized->height());
}

// One value that is off by more than 0.001 is enough to set all four. layoutBars relies on this to
// run again without touching controls that are already in place.
void setBoundsIfDifferent(gui::Control* control, float left, float top, float width, float height)
{
    const gui::BasicRect<float> r = control->bounds.get();
    if (std::fabs(r.left - left) > 0.001f || std::fabs(r.top - top) > 0.001f
        || std::fabs(r.width() - width) > 0.001f || std::fabs(r.height() - height) > 0.001f)
        control->setBounds(left, top, width, height);
}

bool customSizeAllowed(const GenericPlugin& plugin)
{
    // Both strips and the resize menu ask this same flag: it decides on their negative minimum
    // origins and on the Custom Size item, so the parts of the window agree.
    return (plugin.editorFlags() & EditorLayout::resizable) != 0;
}

} // namespace

// --- Construction ---------------------------------------------------------------------------

std::string KelvarinePluginInterface::backgroundName()
{
    // An empty name stands for no picture, and loadBackground skips an empty name. The method is
    // static because its result goes to the base constructor, before any member of this class
    // exists.
    return imageResourceExists("Background.png") ? "Background.png" : std::string();
}

KelvarinePluginInterface::KelvarinePluginInterface(gui::UserInterface* userInterface, GenericPlugin* plugin,
                                                   InterfaceListener* listener)
    : GenericPluginInterface(userInterface, plugin, listener, backgroundName())
{
    // The factory's cursor resets to the root control.
    factory.base = userInterface->rootControl();
    factory.setParent(nullptr);
    auto* windowAnimator = new gui::Animator(*userInterface);
    setAnimator(*this, windowAnimator);
    windowAnimator->rate = 15;
    windowAnimator->enabled = true;

    // The styles have to exist before any builder runs: buildTopBar, buildBottomBar,
    // buildResizeButton and createMidiLearnController take them straight from buttonStyles.
    createButtonStyles();

    lightStyle = new gui::Light::Style(*userInterface);
    lightStyle->offImage().load("LightOff.png");
    lightStyle->onImage().load("LightOn.png");

    dialogStyle = new GenericDialog::Style(*userInterface);
    dialogStyle->backgroundImageName = std::string("DialogGeneric.png");
    dialogStyle->labelOrigin = gui::BasicPoint<float>{124, 29};
}

KelvarinePluginInterface::~KelvarinePluginInterface() = default;

// Creates all three styles before filling any, so each index holds a valid style even when the
// early return leaves the bar style without pictures. The bar style is filled last for the same
// reason: whatever follows the return test is skipped along with it.
void KelvarinePluginInterface::createButtonStyles()
{
    for (auto& style : buttonStyles)
        style = new gui::Button::Style(*userInterface);
    // Joins the parts into a resource name: "Dialog" and "Normal.png" give
    // "ButtonDialogNormal.png".
    auto imageName = [](const char* word, const char* suffix) { return std::string("Button") + word + suffix; };

    gui::Button::Style& dialog = *buttonStyles[dialogButtonStyle];
    dialog.images[0].load(imageName("Dialog", "Normal.png"));
    dialog.images[1].load(imageName("Dialog", "Active.png"));
    dialog.images[2].load(imageName("Dialog", "Down.png"));
    dialog.sizeToImage();
    dialog.textColour = gui::Color{0, 0, 0, 255};

    gui::Button::Style& remove = *buttonStyles[removeButtonStyle];
    remove.images[3].load("IconRemove.png");
    remove.sizeToImage();
    // Set after sizeToImage so that the fixed 12 by 12 replaces the size taken from the picture.
    remove.width = 12.0f;
    remove.height = 12.0f;
    remove.symbolAlpha = 128;

    // Without the bar buttons' picture the bar buttons stay plain.
    if (!imageResourceExists(imageName("Bar", "Normal.png")))
        return;
    gui::Button::Style& bar = *buttonStyles[barButtonStyle];
    bar.images[0].load(imageName("Bar", "Normal.png"));
    bar.images[1].load(imageName("Bar", "Active.png"));
    bar.images[2].load(imageName("Bar", "Down.png"));
    bar.images[4].load(imageName("Bar", "On.png"));
    bar.sizeToImage();
    bar.textColour = gui::Color{200, 200, 200, 255};
}

// Reads the root control at each call, so a stored result goes stale after a resize. lround rounds
// halves away from zero: 799.5 gives 800.
std::int32_t KelvarinePluginInterface::rootWidth() const
{
    return std::int32_t(std::lround(userInterface->rootControl()->width()));
}

std::int32_t KelvarinePluginInterface::rootHeight() const
{
    return std::int32_t(std::lround(userInterface->rootControl()->height()));
}

// --- Top bar ----------------------------------------------------------------------------------

void KelvarinePluginInterface::buildTopBar()
{
    // The strip and the bar are placed in window coordinates, so a parent left over from the
    // product's own building is cleared first.
    factory.setParent(nullptr);
    const std::int32_t w = rootWidth();
    const bool custom = customSizeAllowed(*plugin);

    logoBarImage = factory.addImage(0, 0, "LogoBar.png");
    logoBarImage->anchors = 7;
    logoBarImage->setSize(float(w), logoBarImage->height());
    logoBarImage->stretchMode = gui::Image::stretchCentredSides;
    logoBarImage->capSize = 100.0f;
    // layoutBars reads this origin back and adds twice its x to the picture's width, so -175 makes
    // the usable strip 350 narrower than the picture. With 0 the full picture width counts.
    logoBarImage->minimumOrigin = gui::BasicPoint<float>{custom ? -175.0f : 0.0f, 0.0f};

    // The width of 500 is provisional; layoutBars sets the real one. The left of 300 must stay
    // equal to topBarLeft, which layoutBars uses to place the bar on the strip.
    topBar = factory.addControlBar(300, 9, 500, 20);
    topBarLeft = 300;
    factory.setParent(topBar);
    gui::Button::Style* style = buttonStyles[barButtonStyle];
    // A button in a flexible slot of its own, with its symbol (if any) and help.
    const auto addBarButton = [&](std::int32_t length, float minimum, float maximum, float weight, std::int32_t type,
                                  const char* symbol, const char* helpText) {
        // The pending slot takes the next control the factory adds, so nothing may be added
        // between this call and addButton.
        factory.addPendingFlexibleControl(length, minimum, maximum, weight);
        gui::Button* button = factory.addButton(0, 0, style);
        // Passing the button's current alpha keeps the one it already has; only the picture and
        // the alignment can change.
        if (symbol != nullptr)
            setSymbol(button, symbol, button->symbolAlpha.get());
        setHelp(button, helpText);
        registerBarControl(type, button);
    };

    // From here on the order of the calls is the order in the bar from left to right, spacers
    // included.
    factory.addFlexibleControl(0, 0, 8, 1);

    addBarButton(24, 24, 28, 1, Undo, "IconUndo.png", undoHelp);
    addBarButton(24, 24, 28, 1, Redo, "IconRedo.png", redoHelp);

    factory.addFlexibleControl(16, 4, 32, 1);

    factory.addPendingFlexibleControl(24, 24, 28, 1);
    ABButton* compare = factory.addABButton(style);
    assignIfDifferent(compare->textMargin, 0.0f);
    setText(compare, "A/B");
    setHelp(compare, compareHelp);
    registerBarControl(CompareAB, compare);

    factory.addPendingFlexibleControl(34, 32, 34, 1);
    gui::Button* copy = factory.addButton(0, 0, style);
    setWidth(copy, 34.0f);
    assignIfDifferent(copy->textMargin, 0.0f);
    setText(copy, "Copy");
    setHelp(copy, copyHelp);
    registerBarControl(CopyAB, copy);

    factory.addFlexibleControl(20, 4, 0, 1);

    addBarButton(20, 20, 28, 1, PreviousPreset, "IconPrevious.png", previousHelp);
    // The weight of 6 against 1 for the other slots gives the preset name the largest share of the
    // spare width, within its limits of 124 and 400.
    addBarButton(166, 124, 400, 6, PresetName, nullptr, presetHelp);
    addBarButton(20, 20, 28, 1, NextPreset, "IconNext.png", nextHelp);

    factory.addFlexibleControl(20, 0, 0, 1);

    addBarButton(50, 38, 80, 1, Help, nullptr, helpHelp);

    factory.addFlexibleControl(2, 0, 0, 1);

    // Without its picture the button is neither built nor registered, and layoutBars skips the
    // placement when the lookup gives null.
    if (imageResourceExists("ButtonBarFullScreen.png")) {
        gui::ToggleButton* fullScreen = factory.addToggleButton(0, 0, 22, style);
        fullScreen->setOverlayFiles(std::string(), "ButtonBarFullScreen.png");
        assignIfDifferent(fullScreen->overlayStyle, gui::Button::overlayFitted);
        fullScreen->setIconFiles("IconFullScreen.png", std::string());
        setHelp(fullScreen, fullScreenHelp);
        registerBarControl(FullScreen, fullScreen);
    }

    factory.addFlexibleControl(1, 0, 1, 1);
    // Clearing the parent keeps controls the product adds next out of the bar.
    factory.setParent(nullptr);
}

// --- Bottom bar -------------------------------------------------------------------------------

void KelvarinePluginInterface::buildBottomBar()
{
    factory.setParent(nullptr);
    const std::int32_t w = rootWidth(), h = rootHeight();
    const bool custom = customSizeAllowed(*plugin);

    bottomBarImage = factory.addImage(0, 0, "BottomBar.png");
    bottomBarImage->stretchMode = gui::Image::stretchCentredSides;
    bottomBarImage->capSize = 50.0f;
    bottomBarImage->minimumOrigin = gui::BasicPoint<float>{custom ? -110.0f : 0.0f, 0.0f};
    // The strip is as high as its picture and ends at the window's bottom edge, while the bar on
    // it is one unit shorter and starts one unit lower. In a window 600 high with a picture of 31,
    // the strip's top is 569 and the bar runs from 570 to 600.
    const float stripHeight = bottomBarImage->height();
    bottomBarImage->setBounds(0, float(h) - stripHeight, float(w), stripHeight);
    bottomBarImage->anchors = 13;

    // The corner takes the strip's loaded bitmap instead of a file of its own, with a source
    // offset of 60. At a window width of 800 its 62 units run from 738 to 800, over the right end
    // of the strip. It must be created after the strip, whose bitmap and top it uses.
    cornerImage = factory.addImageFromBitmap(0, std::int32_t(bottomBarImage->bounds.get().top),
                                             &bottomBarImage->bitmap());
    cornerImage->stretchMode = gui::Image::stretchWindow;
    cornerImage->setSize(float(cornerWidth), stripHeight);
    cornerImage->setSourceOffset(60, 0);
    setBoundsIfDifferent(cornerImage, float(w - cornerWidth), cornerImage->bounds.get().top, float(cornerWidth),
                         stripHeight);
    cornerImage->anchors = 12;

    bottomBar = factory.addControlBar(0, h - std::int32_t(stripHeight - 1), w, std::int32_t(stripHeight - 1));
    bottomBar->anchors = 13;
    factory.setParent(bottomBar);
    gui::Button::Style* style = buttonStyles[barButtonStyle];

    auto* light = new gui::Light(*userInterface, *lightStyle);
    gui::Button* learn = nullptr;
    // A light lower than 8 units shares a box 72 wide with the learn button: the light sits at the
    // top, 30 from the left, and the button starts 3 below. A taller light becomes an item of the
    // bar itself, followed by the button.
    if (lightStyle->offImage().logicalHeight() < 8.0f) {
        factory.appendToBar(new gui::Control(*userInterface), 2);
        gui::Control* box = factory.addControl(0, 0, 72, 26);
        factory.setParent(box);
        // The bar has laid the box out already: positions in it are its own.
        factory.originX = factory.baseOffsetX;
        factory.originY = factory.baseOffsetY;
        factory.place(light, 30, 0);
        learn = factory.addButton(0, 3, style);
        setWidth(learn, 72.0f);
        // Back to the bar, or the menu button and the closing spacer would land inside the box.
        factory.setParent(bottomBar);
    } else {
        factory.appendToBar(new gui::Control(*userInterface), 5);
        factory.place(light, 0, 0);
        learn = factory.addButton(0, 0, style);
        setWidth(learn, 72.0f);
    }
    midiActivityLight = light;

    setText(learn, "MIDI Learn");
    setHelp(learn, midiLearnHelp);
    // MIDI Learn is a mode, so this plain button is made to hold its state between clicks.
    assignIfDifferent(learn->toggles, true);
    assignIfDifferent(learn->overlayStyle, gui::Button::overlayFitted);
    registerBarControl(MidiLearn, learn);
    updateBarControls();

    gui::Button* menu = factory.addButton(0, 0, style);
    setWidth(menu, 20.0f);
    setSymbol(menu, "IconMenu.png", 128);
    setHelp(menu, midiMenuHelp);
    registerBarControl(MidiMenu, menu);

    factory.addFlexibleControl(0, 0, 0, 1);
    factory.setParent(nullptr);
}

gui::SelectButton* KelvarinePluginInterface::buildResizeButton()
{
    // The button joins whatever parent the factory has at this moment. layoutBars later moves it
    // into the corner image or the bottom bar.
    gui::SelectButton* resize = factory.addSelectButton(0, 0, buttonStyles[barButtonStyle]);
    setWidth(resize, 20.0f);
    setSymbol(resize, "IconResize.png", 128);
    resize->anchors = 4;
    // Custom Size, when allowed, comes first and shifts the named sizes by one: the size at index
    // 0 is then item 1, otherwise item 0. Code that turns an item back into a size has to allow
    // for this.
    if (customSizeAllowed(*plugin))
        resize->addItem("Custom Size");
    const std::vector<EditorLayout::Size>& sizes = GenericPlugin::editorLayout().sizes;
    for (const EditorLayout::Size& size : sizes)
        resize->addItem(size.name);
    // With no named sizes the menu offers scaling alone, so the help text must not speak of
    // interface sizes.
    setHelp(resize, sizes.empty() ? scalingHelp : resizeHelp);
    registerBarControl(Resize, resize);
    return resize;
}

// --- Finishing --------------------------------------------------------------------------------

void KelvarinePluginInterface::finishOpen()
{
    // The order below matters: the product has built its controls by now, the hint label must
    // exist before it can be placed, and the bars must be laid out before the hint, whose position
    // comes from the Help button.
    factory.setParent(nullptr);
    // Goes through the virtual styleValueDisplay, so a product can give its read-out another look.
    if (valueDisplay != nullptr)
        styleValueDisplay(*valueDisplay);

    hintLabel = new gui::ImageLabel(*userInterface);
    hintLabel->backgroundImage().load("HelpHintBackground.png");
    // The x of 0 is only a start value. layoutHelpHint changes the left edge later and keeps this
    // top of 3.
    factory.place(hintLabel, 0, 3);
    hintLabel->insets = gui::BasicRect<float>{15, 10, 35, 15};

    refreshAll();
    loadBackground();
    buildHelpMenu();
    instanceNameChanged();
    trackContextChanged();
    layoutBars();
    updatePresetBrowser();
    snapshotRecalled();

    closeHelpHint();
    // Without shared settings no welcome hint appears, just as when the setting is off.
    if (GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings())
        if (shared->showWelcomeHint.get())
            presentWelcomeHint();
    // The manager and its cache may each be absent; the folder update is then left out and opening
    // goes on.
    if (PresetManager* manager = plugin->presetManager(-1))
        if (manager->cache() != nullptr)
            manager->updateCacheFolders();
    // The hint's left edge depends on the label's own width, so it is worked out again at the end,
    // after the steps that may have changed the label.
    layoutHelpHint();
}

void KelvarinePluginInterface::applyValueDisplayStyle(gui::MultiLabel& label, std::int32_t imageIndex)
{
    // Keeps a single definition of the look. The default styleValueDisplay passes -1, which loads
    // the background by file name and so needs no shared image list.
    KelvarinePluginInterfaceBase::applyValueDisplayStyle(label, imageIndex);
}

void KelvarinePluginInterface::layoutHelpHint()
{
    // windowResized comes here too, possibly before finishOpen has created the label.
    if (hintLabel == nullptr)
        return;
    float x = float(rootWidth());
    if (gui::Control* help = barControls[Help]) {
        // Adds the left edges of the button and its parents, leaving out the root, to get window
        // coordinates. A Help button 50 wide whose left edges sum to 600 gives 25 + 600 - 10 =
        // 615, and a label 200 wide then starts at 415. Without a Help button the label ends at
        // the window's right edge.
        x = help->width() * 0.5f;
        for (gui::Control* c = help; c != nullptr && c->parentControl() != nullptr; c = c->parentControl())
            x += c->bounds.get().left;
        x -= float(hintOffset);
    }
    const float left = float(std::int32_t(x)) - hintLabel->width();
    const gui::BasicRect<float> r = hintLabel->bounds.get();
    if (std::fabs(r.left - left) > 0.001f)
        hintLabel->bounds = gui::BasicRect<float>{left, r.top, left + r.width(), r.bottom};
}

// --- Background and layout --------------------------------------------------------------------

void KelvarinePluginInterface::loadBackground()
{
    // A gradient with at least one stop wins over the picture. It is painted into a bitmap set to
    // the window's present size, so that size must be known by now.
    if (backgroundGradient.stopCount() > 0) {
        gui::Bitmap& background = userInterface->background();
        background.setSize(float(rootWidth()), float(rootHeight()));
        background.fillGradientRect(background.logicalBounds(), backgroundGradient, 3, 0.0f, 1.0f);
        return;
    }
    if (!backgroundImageName.empty())
        userInterface->setBackgroundImage(backgroundImageName);
}

void KelvarinePluginInterface::moveInto(gui::Control* control, gui::Control* parent, float x, float y)
{
    // The parent changes first because x and y are meant in the new parent's coordinates. The
    // control keeps its size.
    if (control->parentControl() != parent)
        control->parent = parent;
    setBoundsIfDifferent(control, x, y, control->width(), control->height());
}

void KelvarinePluginInterface::layoutBars()
{
    // The base class lays out first, so that the placements below have the last word.
    GenericPluginInterface::layoutBars();
    const std::int32_t w = rootWidth();
    // Decides whether Full Screen and Resize leave their bars: the window must be at least as wide
    // as the strip picture, and the editor must have named sizes. A true result also implies that
    // cornerImage exists, since buildBottomBar creates it before bottomBar.
    const bool fits = bottomBar != nullptr && bottomBarImage != nullptr
        && float(w) >= bottomBarImage->bitmap().logicalWidth() && !GenericPlugin::editorLayout().sizes.empty();

    if (topBar != nullptr && logoBarImage != nullptr) {
        // h is the usable width of the strip, and the bar is centred with it once the window is
        // wider. With a picture of 1200 and an origin of -175, h is 850: a window of 1000 gives
        // left 75 + 300 = 375 and width 850 - 303 = 547, a window of 700 gives left 300 and width
        // 397.
        const std::int32_t h =
            std::int32_t(2.0f * logoBarImage->minimumOrigin.get().x + logoBarImage->bitmap().logicalWidth());
        const std::int32_t left = std::max((w - h) / 2, 0) + topBarLeft;
        const std::int32_t width = std::min(w, h) - topBarLeft - 3;
        setBoundsIfDifferent(topBar, float(left), topBar->bounds.get().top, float(width), topBar->height());
        if (gui::Control* fullScreen = barControls[FullScreen]) {
            gui::Control* root = userInterface->rootControl();
            if (fits) {
                moveInto(fullScreen, root, float(w - 24), 9.0f);
                // The open MIDI learn overlay stays above it.
                if (midiLearnController != nullptr)
                    if (gui::Control* p = midiLearnController->parentControl())
                        p->setChildIndex(midiLearnController, std::int32_t(p->childList().size()) - 1);
            } else if (fullScreen->parentControl() != topBar) {
                // Back before the last spacer, where the bar built it.
                fullScreen->parent = topBar;
                // Read after the parent change, so the count includes the button: with 20 children
                // it goes to index 18. The lower bound of 0 covers a bar with no other child.
                const auto& children = topBar->childList();
                topBar->setChildIndex(fullScreen, std::max(std::int32_t(children.size()) - 2, 0));
            }
        }
    }

    if (bottomBar != nullptr && bottomBarImage != nullptr) {
        // Same scheme as the top bar. With a picture of 900 and an origin of -110, h is 900 + 26 -
        // 220 = 706, so a window of 1000 puts the bar at 147 with a width of 704.
        const std::int32_t h = std::int32_t(bottomBarImage->bitmap().logicalWidth() + 26.0f
                                            + 2.0f * bottomBarImage->minimumOrigin.get().x);
        const std::int32_t left = std::max((w - h) / 2, 0);
        setBoundsIfDifferent(bottomBar, float(left), bottomBar->bounds.get().top, float(std::min(w, h) - 2),
                             bottomBar->height());
    }

    gui::Control* resize = barControls[Resize];
    if (cornerImage != nullptr)
        assignIfDifferent(cornerImage->visible, resize != nullptr && fits);
    // The corner image has been hidden above in this case, so a window without a resize button
    // shows no empty corner.
    if (resize == nullptr)
        return;
    // Inside the corner the button sits at 62 - 22 = 40. In a narrower window it returns to the
    // bottom bar, and the parent test keeps repeated layouts from attaching it again.
    if (fits)
        moveInto(resize, cornerImage, cornerImage->width() - 22.0f, 5.0f);
    else if (bottomBar != nullptr && resize->parentControl() != bottomBar)
        resize->parent = bottomBar;
}

// --- MIDI learn -------------------------------------------------------------------------------

MidiLearnController* KelvarinePluginInterface::createMidiLearnController()
{
    auto* controller =
        new MidiLearnController(*this, buttonStyles[dialogButtonStyle], buttonStyles[removeButtonStyle],
                                "MidiLearnLabel.png", "MidiLearnLabelBackground.png");
    gui::ImageLabel& header = controller->header();
    setBoundsIfDifferent(&header, 0, 0, header.width(), header.height());
    header.insets = gui::BasicRect<float>{8, 11, 35, 10};
    // Decided once, when the overlay is created: a width of 699 gets the compact prompt, 700 the
    // full one.
    if (rootWidth() < compactLearnWidth)
        controller->setCompact(true);
    controller->closeButtonOffset = gui::BasicPoint<float>{7, 7};
    controller->clearButtonOffset = gui::BasicPoint<float>{-20, 6};
    controller->colour = gui::Color{0, 0, 0, 80};
    return controller;
}

// --- About ------------------------------------------------------------------------------------

void KelvarinePluginInterface::showAbout()
{
    // Without version data there is nothing to show, so no dialog opens.
    const VersionInfo* version = plugin->versionInfo();
    if (version == nullptr)
        return;
    // The pointer is not kept, so nothing here can close or delete the dialog later. The product
    // must have filled aboutInfo before this point.
    new AboutDialog(this, dialogStyle, *version, aboutInfo);
}
