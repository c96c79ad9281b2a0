/*
 * Builds and runs the controls an instance panel has whatever the product: bypass, undo, redo,
 * preset menu, output button and the press-and-hold emphasis. buildPanelControls creates them, and
 * a later attachOutputPanel supplies the output popup and parameter that the output button and the
 * emphasis depend on. Changes of bounds or insets go through layoutControls, which derives the
 * layout step and ends in applyControlsOpacity, where the button alphas are worked out. Parameter
 * and undo changes arrive through parameterChanged and pushUndoState. An emphasis holds a host
 * edit open, so the interface object ends it before a release or before its instance goes.
 */
#include "editor/kelvarine_plugin_instance_interface.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/text/text_utils.h"
#include "editor/browser/preset_browser.h"
#include "editor/parameter_value_display.h"
#include "gui/controls/image.h"
#include "gui/controls/property_animation.h"
#include "gui/controls/shape.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/menu.h"
#include "gui/core/popup_menu.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/state/plugin_snapshots.h"

using Skin = KelvarinePluginInterfaceBase;

namespace {

// Multiplies two alphas in 0 to 255 and divides by 255 with rounding, without a division. For 128
// and 255, t is 32768, adding t >> 8 gives 32896, and the final shift returns 128, so 255 acts as
// exactly one.
int multiplyAlpha(int x, int y)
{
    const int t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

void setAlphaIfChanged(gui::Control* control, int alpha)
{
    // A null control is accepted, and an alpha that already matches is not written, so repeated
    // layout passes leave the property alone.
    if (control != nullptr && control->alpha.get() != alpha)
        control->alpha = alpha;
}

// The emphasize button; it also reports a press that ends without a release.
class EmphasizeButton : public gui::Button
{
public:
    EmphasizeButton(gui::UserInterface& ui, Style* style, KelvarinePluginInstanceInterfaceControl* owner)
        : gui::Button(ui, style), owner(owner)
    {
    }
    void cancelTracking() override
    {
        // The base class finishes its own tracking before the emphasis ends. If the mouse-up was
        // reported as well, the second emphasizeOff finds nothing to end and returns.
        gui::Button::cancelTracking();
        owner->emphasizeOff();
    }

private:
    KelvarinePluginInstanceInterfaceControl* owner;
};

} // namespace

// --- OutputButton ------------------------------------------------------------------

KelvarinePluginInstanceInterfaceControl::OutputButton::OutputButton(gui::UserInterface& ui, gui::Button::Style* style)
    : gui::PopupButton(ui, style, 1), knobStyle(new gui::ArcKnob::ArcStyle(ui))
{
    knobStyle->minimumArcFraction = 0.1f;
    // The knob gets no parent. This button therefore has to paint it, rescale it and delete it by
    // hand.
    knob = new gui::ArcKnob(ui, knobStyle);
    recolour({}, {});
}

KelvarinePluginInstanceInterfaceControl::OutputButton::~OutputButton()
{
    // While the interface goes it deletes every component itself.
    if (!userInterface().isDestroying()) {
        // The knob goes before the style it was built with.
        delete knob;
        delete knobStyle;
    }
}

void KelvarinePluginInstanceInterfaceControl::OutputButton::propertyChanged(AbstractProperty* property)
{
    gui::PopupButton::propertyChanged(property);
    if (property == &knobColor) {
        // Two empty colours make both dot and ring fall back to the new knobColor, so a ring
        // colour set earlier is dropped here.
        recolour({}, {});
    } else if (property == &knobValue) {
        knob->setNormalizedValue(knobValue.get());
        // The knob sits outside the control tree, so the button invalidates its own area to have
        // the new value painted.
        invalidateRect(localRect);
    }
}

// An alpha of 0 means "not given": the dot then takes knobColor and the ring takes the dot's
// colour. recolour({}, red) thus keeps the dot at knobColor and tints just the ring.
void KelvarinePluginInstanceInterfaceControl::OutputButton::recolour(gui::Color dot, gui::Color ring)
{
    if (dot.a == 0)
        dot = knobColor.get();
    if (ring.a == 0)
        ring = dot;
    // Tinting copies whole bitmaps, so unchanged colours stop here. refreshForScale has to clear
    // the remembered pair to get past this test.
    if (dot == dotColour && ring == ringColour)
        return;
    gui::BitmapResourceList& images = userInterface().images();
    auto colourise = [&](gui::ImageRef& target, std::int32_t index, gui::Color colour) {
        // A negative index turns into a huge unsigned number and fails the same range test. With
        // no source image the target keeps what it had.
        if (std::size_t(index) >= images.images.size() || images.images[std::size_t(index)] == nullptr)
            return;
        target.own().colourise(*images.images[std::size_t(index)], colour, gui::colorizeHue, colour);
    };
    colourise(knobStyle->images[0], Skin::buttonInstanceListOutputDot, dot);
    colourise(knobStyle->images[2], Skin::buttonInstanceListOutputRing, ring);
    dotColour = dot;
    ringColour = ring;
    invalidateRect(localRect);
}

void KelvarinePluginInstanceInterfaceControl::OutputButton::refreshForScale()
{
    gui::PopupButton::refreshForScale();
    knob->refreshForScale();
    // The tinted bitmaps were made from the images of the previous scale. Saving the colours,
    // clearing the members and calling recolour makes it tint again from the current list; without
    // the clearing it would return early.
    const gui::Color ring = ringColour;
    const gui::Color dot = dotColour;
    dotColour = {};
    ringColour = {};
    recolour(dot, ring);
}

void KelvarinePluginInstanceInterfaceControl::OutputButton::paint(gui::Canvas& canvas)
{
    gui::PopupButton::paint(canvas);
    // While the dot shows knobColor the style's content alpha is the resting opacity; any other
    // dot colour rests at 210. Hovering closes the gap to 255: base 128 with hoverAlpha 128 gives
    // 128 + 63 = 191, and hoverAlpha 255 gives 255.
    const int base = knobColor.get() == dotColour ? currentStyle()->contentAlpha.get() : 210;
    const int opacity = base + (255 - base) * rollover.hoverAlpha / 255;
    // Restores opacity and translation at the end of the scope, so the changes below affect the
    // knob and nothing painted later.
    gui::CanvasStateSaver saver(canvas);
    canvas.opacity = multiplyAlpha(canvas.opacity.get(), opacity);
    const gui::Point t = canvas.translation.get();
    // Centres the knob in the button, relative to the translation already in force.
    canvas.translation =
        gui::Point(t.x + (width() - knob->width()) / 2, t.y + (height() - knob->height()) / 2);
    knob->paintTree(canvas);
}

// --- KelvarinePluginInstanceInterfaceControl ---------------------------------------

KelvarinePluginInstanceInterfaceControl::KelvarinePluginInstanceInterfaceControl(gui::UserInterface& ui,
                                                                                 GenericPluginInstanceInterface* panel)
    : GenericPluginInstanceInterfaceControl(ui, panel)
{
}

// An emphasize button that attachOutputPanel has put into the popup is left to its parent;
// deleting it here too would free it twice.
KelvarinePluginInstanceInterfaceControl::~KelvarinePluginInstanceInterfaceControl()
{
    // The panel object is already gone here; its release ended any emphasis.
    delete instanceMenu;
    // A detached emphasize button belongs to nobody else.
    if (emphasizeButton != nullptr && emphasizeButton->parentControl() == nullptr)
        delete emphasizeButton;
}

// Must run before the panel can react to anything: bypassButton doubles as the "built" mark, and
// propertyChanged, layoutControls, applyControlsOpacity and parameterChanged return while it is
// null.
void KelvarinePluginInstanceInterfaceControl::buildPanelControls()
{
    gui::UserInterface& ui = userInterface();
    GenericPlugin* plugin = panel->instance();
    bypassParameter = plugin != nullptr ? plugin->bypassParameter() : nullptr;

    buttonStyle = new gui::Button::Style(ui);
    boostStyle = new gui::Button::Style(ui);
    for (gui::Button::Style* s : {buttonStyle, boostStyle}) {
        s->width = 20.0f;
        s->height = 20.0f;
        s->symbolAlignment = gui::alignCentre;
        s->symbolAlpha = 128;
        s->symbolCheckedAlpha = 255;
        s->textColour = gui::Color{255, 255, 255, 255};
        s->contentAlpha = 128;
    }
    boostStyle->setImages(-1, Skin::buttonInstanceBoostActive, Skin::buttonInstanceBoostDown, Skin::iconInstanceBoost,
                          -1);

    // Starts without colour or size. The colour follows instanceColor, the bounds come from
    // layoutControls, and parameterChanged shows it while the instance is bypassed.
    dimOverlay = new gui::Shape(ui, gui::Color{});
    dimOverlay->parent = this;
    dimOverlay->setBounds(0, 0, 0, 0);
    dimOverlay->alpha = 90;

    labelImage = new gui::Image(ui);
    labelImage->parent = this;
    // The skin's images must be loaded by now: at() throws for an index beyond the list, and the
    // entry is dereferenced.
    labelImage->setBitmap(*ui.images().images.at(Skin::instanceListLabelText));
    labelImage->refreshImage();

    bypassButton = new gui::ToggleButton(ui, buttonStyle);
    undoButton = new gui::Button(ui, buttonStyle);
    redoButton = new gui::Button(ui, buttonStyle);
    menuButton = new gui::Button(ui, buttonStyle);
    outputButton = new OutputButton(ui, buttonStyle);
    emphasizeButton = new EmphasizeButton(ui, boostStyle, this);
    for (gui::Button* b : std::initializer_list<gui::Button*>{bypassButton, undoButton, redoButton, menuButton,
                                                              outputButton, emphasizeButton}) {
        b->parent = this;
        b->setSize(20, 20);
        b->hitThreshold = 100;
    }
    // Sets the symbols for the unchecked and the checked state; -1 stands for no symbol, as with
    // the output button, which has one just when checked.
    auto symbols = [](gui::Button* b, int unchecked, int checked) {
        b->overlayImages[0].setIndex(unchecked);
        b->overlayImages[1].setIndex(checked);
        b->invalidateRect(b->localRect);
    };
    symbols(bypassButton, Skin::iconInstanceBypass, Skin::iconInstanceBypassOn);
    symbols(undoButton, Skin::iconUndo, -1);
    symbols(redoButton, Skin::iconRedo, -1);
    symbols(menuButton, Skin::iconInstanceMenu, -1);
    symbols(outputButton, -1, Skin::buttonInstanceListOutputOn);

    // Without an instance or a bypass parameter the button stays unbound.
    if (bypassParameter != nullptr)
        panel->bindControl(bypassParameter, bypassButton);

    bypassButton->helpText = "The bypass button toggles the instance between fully bypassed and normal state using "
                             "soft bypassing. When bypassed, the instance interface is dimmed and the bypass button "
                             "glows red to indicate that it is active.";
    undoButton->helpText = "The Undo button undoes the last change you made to the plug-in, for example when "
                           "adjusting a knob or loading a preset.";
    redoButton->helpText = "The Redo button cancels the last undo command.";
    menuButton->helpText = "The instance menu button opens the preset browser where you can select presets, but "
                           "also copy/paste instance settings, or pin instances with similar colors if they exist.";
    outputButton->helpText = "The output button opens a panel with output settings, including the Emphasize button "
                             "that helps you to identify the track you are working on.";
    emphasizeButton->helpText =
        "By clicking and holding the Emphasize button at the top of the Output controls, you can temporarily raise "
        "the level of an instance by 6 dB; it can help you identify which tracks you are working on in a complex "
        "mix with many instances.";

    undoButton->clickEvent.addHandler([this] { undo(); });
    redoButton->clickEvent.addHandler([this] { redo(); });
    // Serves as a list of entries rather than a popup: openBrowser turns its items into toolbar
    // buttons of the preset browser.
    instanceMenu = new gui::Menu();
    menuButton->mouseDownEvent.addHandler([this] { openBrowser(); });
    // The boost lasts from mouse down to mouse up. A press that is cancelled instead ends through
    // EmphasizeButton::cancelTracking.
    emphasizeButton->mouseDownEvent.addHandler([this] { emphasizeOn(); });
    emphasizeButton->mouseUpEvent.addHandler([this] { emphasizeOff(); });

    // It was parented in the loop above to share the common setup. From here until
    // attachOutputPanel moves it into the popup it has no parent, and the destructor is
    // responsible for it.
    emphasizeButton->parent = nullptr;
    emphasizeButton->buttonStyle = gui::Button::buttonHeld;
    emphasizeButton->textMargin = 0.0f;

    outputButton->overlayStyle = gui::Button::overlayFitted;
    outputButton->behavior = gui::PopupButton::PopupBehavior::hover;
    connectValueControl(*panel, outputButton);
    outputButton->setSize(22, 22);
    // Stays hidden until attachOutputPanel supplies a popup to open.
    outputButton->visible = false;
}

void KelvarinePluginInstanceInterfaceControl::propertyChanged(AbstractProperty* property)
{
    GenericPluginInstanceInterfaceControl::propertyChanged(property);
    if (bypassButton == nullptr)
        return;
    if (property == &bounds) {
        layoutControls();
    } else if (property == &controlsOpacity) {
        // Opacity moves nothing, so the alphas are recomputed without a full layout.
        applyControlsOpacity();
    } else if (property == &instanceColor) {
        if (dimOverlay->fillColour.get() != instanceColor.get())
            dimOverlay->fillColour = instanceColor.get();
    } else if (property == &contentInsets) {
        layoutControls();
        invalidateRect(localRect);
    }
}

std::int32_t KelvarinePluginInstanceInterfaceControl::controlsAlpha()
{
    // Layout steps 0 and 1 hide whatever uses this alpha, here undo and redo. From step 2 on the
    // opacity is scaled to 0 to 255 and truncated, so 0.5 gives 127.
    return layout.get() < 2 ? 0 : std::int32_t(controlsOpacity.get() * 255.0f);
}

void KelvarinePluginInstanceInterfaceControl::layoutControls()
{
    if (bypassButton == nullptr)
        return;
    const float h = height();
    const float w = width();
    const gui::BasicRect<float> in = contentInsets.get();
    // The step counts how many thresholds the height between the insets reaches, from 0 to 4. A
    // height of 120 passes 80 and 110 and gives 2; exactly 150 gives 3.
    const float inner = h - in.top - in.bottom;
    std::int32_t steps = 0;
    for (float threshold : {80.0f, 110.0f, 150.0f, 200.0f})
        if (inner >= threshold)
            ++steps;
    // Has to be stored before applyControlsOpacity runs below, because controlsAlpha and the
    // output button's alpha read it.
    layout = steps;

    // Centres the label in the strip left of the content, 2 above the bottom edge.
    labelImage->setPosition((in.left - labelImage->width()) / 2, h - labelImage->height() - 2);
    dimOverlay->setBoundsRect({in.left, in.top, w - in.right, h - in.bottom});
    // Edge spacing by full height, not the inner one: -2 below 60, 0 from 60 up to 80, and 2 from
    // 80 on. The negative value lets bypass and redo overlap the content edges slightly on low
    // panels.
    const float c = h < 60 ? -2.0f : h >= 80 ? 2.0f : 0.0f;
    bypassButton->setPosition(in.left + 2, in.top + c);
    const float undoY = h / 2 - undoButton->height() / 2;
    undoButton->setPosition(in.left + 2, undoY);
    // Redo sits 22 below undo unless that would pass the bottom limit. With height 60 and no
    // insets, undo is at 20 and redo would be at 42, but the limit of 40 wins.
    redoButton->setPosition(in.left + 2, std::min(h - in.bottom - c - redoButton->height(), undoY + 22));
    menuButton->setPosition(w - menuButton->width() - 2, h / 2 - menuButton->height() / 2);
    outputButton->setPosition(menuButton->bounds.get().left, h - outputButton->height());
    if (outputPanel != nullptr) {
        // The popup is placed from the button's window position plus the offsets given to
        // attachOutputPanel, so this must come after the button itself has been moved.
        const gui::BasicPoint<float> at = outputButton->toWindow({0, 0});
        outputPanel->setPosition(at.x + outputOffsetX, at.y + outputOffsetY);
    }
    applyControlsOpacity();
}

// Undo and redo use controlsAlpha and so vanish in low layouts, while bypass and menu follow
// controlsOpacity directly and remain reachable there.
void KelvarinePluginInstanceInterfaceControl::applyControlsOpacity()
{
    if (bypassButton == nullptr)
        return;
    const int a = controlsAlpha();
    const float o = controlsOpacity.get();
    // A disabled button is dimmed to 90 of 255 on top of the common alpha: 90 at full opacity, 45
    // when the common alpha is 127.
    setAlphaIfChanged(undoButton, multiplyAlpha(undoButton->enabled.get() ? 255 : 90, a));
    setAlphaIfChanged(redoButton, multiplyAlpha(redoButton->enabled.get() ? 255 : 90, a));
    // An active bypass stays fully visible even when the other controls have faded out, so the
    // state can still be seen and undone.
    const bool bypassed = bypassParameter != nullptr && bypassParameter->value() > 0.5f;
    setAlphaIfChanged(bypassButton, bypassed ? 255 : int(o * 255.0f));
    setAlphaIfChanged(menuButton, int(o * 255.0f));
    int output = 0;
    // The button keeps full alpha while its panel is open, however far the other controls fade;
    // layout 0 hides it regardless.
    if (layout.get() != 0)
        output = outputButton->checked.get() ? 255 : int(o * 255.0f);
    // A checked button has alpha 255 in any other layout, so this applies when the panel shrinks
    // to layout 0: the button must not stay checked while it is invisible.
    if (output == 0 && outputButton->checked.get())
        outputButton->checked = false;
    setAlphaIfChanged(outputButton, output);
}

void KelvarinePluginInstanceInterfaceControl::parameterChanged(std::int32_t index)
{
    if (bypassButton == nullptr)
        return;
    // Index -1 means that any parameter may have changed. The output knob and the undo buttons
    // below are refreshed whatever the index.
    if (bypassParameter != nullptr && (index == -1 || index == bypassParameter->index()))
        dimOverlay->visible = bypassParameter->value() > 0.5f;
    if (outputParameter != nullptr)
        outputButton->knobValue = outputParameter->normalise(outputParameter->value());
    updateUndoButtons();
}

void KelvarinePluginInstanceInterfaceControl::updateUndoButtons()
{
    if (undoButton == nullptr)
        return;
    // A missing panel, instance or history ends up as "nothing to undo or redo", which disables
    // and hides both buttons.
    GenericPlugin* plugin = panel != nullptr ? panel->instance() : nullptr;
    GenericPlugin::UndoHistory* history = plugin != nullptr ? plugin->undoHistory() : nullptr;
    const bool canUndo = history != nullptr && history->undoCount > 0;
    const bool canRedo = history != nullptr && history->redoCount > 0;
    undoButton->enabled = canUndo;
    redoButton->enabled = canRedo;
    // Undo stays visible but disabled while there is something to redo. With counts of 0 and 2 the
    // user sees a dimmed undo above an active redo.
    undoButton->visible = canUndo || canRedo;
    redoButton->visible = canRedo;
    // The enabled state feeds into the alpha, so the alphas have to be worked out again.
    applyControlsOpacity();
}

// A panel without instance (gone, or never attached) leaves the buttons as they are.
void KelvarinePluginInstanceInterfaceControl::undo()
{
    GenericPlugin* plugin = panel != nullptr ? panel->instance() : nullptr;
    if (plugin == nullptr)
        return;
    if (GenericPlugin::UndoHistory* history = plugin->undoHistory())
        history->undo();
    // The step just taken changed the history's counts, so the buttons are brought in line at
    // once.
    updateUndoButtons();
}

void KelvarinePluginInstanceInterfaceControl::redo()
{
    GenericPlugin* plugin = panel != nullptr ? panel->instance() : nullptr;
    if (plugin == nullptr)
        return;
    if (GenericPlugin::UndoHistory* history = plugin->undoHistory())
        history->redo();
    updateUndoButtons();
}

void KelvarinePluginInstanceInterfaceControl::openFile(std::int32_t, const char* path)
{
    GenericPlugin* plugin = panel != nullptr ? panel->instance() : nullptr;
    if (path == nullptr || *path == 0 || plugin == nullptr)
        return;
    const std::filesystem::path file(path);
    std::error_code error;
    // The overload with an error code does not throw; a path that is missing or cannot be read
    // counts as no regular file and is ignored.
    if (!std::filesystem::is_regular_file(file, error))
        return;
    // extension() includes the leading dot, so presetExtension() has to include it as well. Letter
    // case does not matter.
    if (compareNoCase(file.extension().string(), plugin->presetExtension()) != 0)
        return;
    panel->loadPreset(PresetEntry(std::string(path)));
}

bool KelvarinePluginInstanceInterfaceControl::panelCommand(std::int32_t command)
{
    // Unchecks the output button if its panel is open. The result is false either way, so the
    // caller cannot tell from it whether the command had an effect.
    if (command == 3 && outputButton != nullptr && outputButton->checked.get())
        outputButton->checked = false;
    return false;
}

void KelvarinePluginInstanceInterfaceControl::buildInstanceMenu(gui::Menu* menu)
{
    // The menu is rebuilt from scratch on each call and stays empty, without even the separator,
    // when the panel has no entries.
    menu->clear();
    if (panel->menuEntries.empty())
        return;
    menu->addSeparator();
    for (const InstancePanelMenuEntry& entry : panel->menuEntries) {
        auto* item = new gui::MenuItem(entry.text != nullptr ? entry.text : "");
        // The handler keeps its own copy of the entry, because the loop's reference points into a
        // list that may have changed by the time the item is chosen.
        const InstancePanelMenuEntry copy = entry;
        item->selected.addHandler([copy] { GenericPluginInstanceInterface::chooseMenuEntry(copy); });
        menu->insertItem(menu->count(), item);
    }
}

void KelvarinePluginInstanceInterfaceControl::openBrowser()
{
    // This runs on mouse down, so the button is still pressed; the press is cancelled before the
    // browser takes over.
    if (menuButton->lastButton == 0)
        menuButton->cancelPress();
    gui::RootControl* rootControl = root();
    // The browser is created on first use and then kept for later openings. If creation fails the
    // pointer stays null and the next press tries again.
    if (browser == nullptr) {
        browser = createPresetBrowser(panel);
        if (browser == nullptr)
            return;
        browser->parent = rootControl;
        browser->setImage(7, "PresetBrowserBackgroundInstance.png");
        browser->setImage(8, "PresetBrowserBackgroundInstanceArrow.png");
        browser->contentInsets = gui::BasicRect<float>{24, 13, 24, 24};
        browser->headerHeight = 35.0f;
    }
    browser->frameInsets = gui::BasicRect<float>{8, 8, 8, 8};
    // The anchors are in window coordinates and are taken anew for each opening, since the panel
    // may have moved or been resized since the last one.
    const gui::BasicPoint<float> origin = toWindow({0, 0});
    browser->anchorRect = gui::BasicRect<float>{origin.x, origin.y, origin.x + width(), origin.y + height()};
    browser->anchorPoint = menuButton->toWindow({menuButton->width() / 2, menuButton->height() / 2});

    // The old toolbar buttons hold pointers to the menu's items, so they are removed before
    // buildInstanceMenu clears those items.
    for (gui::Button* b : browser->extraButtons)
        delete b;
    browser->extraButtons.clear();
    buildInstanceMenu(instanceMenu);
    for (int i = 0; i < instanceMenu->count(); ++i) {
        gui::MenuItem* item = instanceMenu->item(i);
        // Separators and items without a handler would give buttons that do nothing.
        if (item->isSeparator() || !item->selected.hasHandlers())
            continue;
        browser->addToolbarButton(item->text.get(), std::string(), [this, item] {
            // The browser is hidden first, so it is out of the way when the chosen entry runs.
            browser->hide();
            item->selected.notify(item);
        });
    }
    browser->show();
}

// Call after buildPanelControls, with the popup already parented and placed: its parent decides
// the stacking and its bounds the position of the emphasize button. Until then outputParameter is
// unset and emphasis does nothing.
void KelvarinePluginInstanceInterfaceControl::attachOutputPanel(gui::Control* popup, float offsetX, float offsetY,
                                                                gui::BasicPoint<float> emphasizePosition,
                                                                AbstractPluginParameter* parameter)
{
    outputPanel = popup;
    outputOffsetX = offsetX;
    outputOffsetY = offsetY;
    outputParameter = parameter;
    auto* instanceRoot = dynamic_cast<InstanceRootControl*>(root());
    // A popup that is a direct child of the instance root is moved to the marker's index. With
    // another parent, or without the marker among the children, the order stays as it is.
    if (gui::Control* p = popup->parentControl(); p != nullptr && instanceRoot != nullptr && p == instanceRoot) {
        const auto& children = p->childList();
        const auto at = std::find(children.begin(), children.end(), instanceRoot->marker);
        if (at != children.end())
            p->setChildIndex(popup, int(at - children.begin()));
    }
    outputButton->setPopup(popup);
    outputButton->visible = true;
    emphasizeButton->parent = popup;
    const gui::BasicRect<float> b = popup->bounds.get();
    // The position is given in the same coordinates as the popup's bounds and converted to the
    // popup's own: x 50 with a popup at left 40 becomes 10.
    emphasizeButton->setPosition(emphasizePosition.x - b.left, emphasizePosition.y - b.top);
    // The parameter has just been set, so a full refresh gives the output knob its first value.
    parameterChanged(-1);
}

void KelvarinePluginInstanceInterfaceControl::setAlphaAnimated(gui::Control* control, std::int32_t target)
{
    gui::Animator* animator = panel->animator;
    // A fade still running would go on writing alpha over the new target, so it is cancelled
    // before either branch.
    if (animator != nullptr)
        animator->cancelAnimationsOf(&control->alpha);
    // Showing is animated; hiding, or having no animator, sets the alpha at once.
    if (target > 0 && animator != nullptr)
        gui::startIntPropertyAnimation(animator, control->alpha, target, control, 100, 1);
    else
        control->alpha = target;
}

void KelvarinePluginInstanceInterfaceControl::emphasizeOn()
{
    GenericPlugin* plugin = panel->instance();
    // A repeated press while emphasized must stop here, or the raised level would be saved as the
    // one to restore.
    if (emphasized || outputParameter == nullptr || plugin == nullptr)
        return;
    const std::int32_t index = outputParameter->index();
    // Keeps the raw value, so emphasizeOff restores it exactly instead of converting it back from
    // display units.
    valueBeforeEmphasis = outputParameter->value();
    const float savedOutputLevel = outputParameter->valueToDisplay(valueBeforeEmphasis);
    emphasized = true;
    // The edit opened here stays open while the button is held; emphasizeOff closes it, so boost
    // and restore form one host gesture.
    plugin->hostBeginEdit(index);
    // The 6 is added in display units and converted back: a displayed -3 asks for 3.
    plugin->hostPerformEdit(index, outputParameter->displayToValue(savedOutputLevel + 6.0f));
}

void KelvarinePluginInstanceInterfaceControl::emphasizeOff()
{
    GenericPlugin* plugin = panel->instance();
    // Mouse up, a cancelled press, release and instanceGone can all lead here. The first call ends
    // the emphasis and later ones return, so the edit is closed once.
    if (!emphasized || outputParameter == nullptr || plugin == nullptr)
        return;
    emphasized = false;
    const std::int32_t index = outputParameter->index();
    // The old value has to be written before the edit ends, while the gesture is still open.
    plugin->hostPerformEdit(index, valueBeforeEmphasis);
    plugin->hostEndEdit(index);
}

// --- KelvarinePluginInstanceInterface ----------------------------------------------

KelvarinePluginInstanceInterface::KelvarinePluginInstanceInterface(GenericPlugin* instance, IInstancePanelHost* host)
    : GenericPluginInstanceInterface(instance, host)
{
}

KelvarinePluginInstanceInterface::~KelvarinePluginInstanceInterface() = default;

void KelvarinePluginInstanceInterface::pushUndoState(std::int32_t index)
{
    // The base class handles the new state first, so the button update reads the history
    // afterwards.
    GenericPluginInstanceInterface::pushUndoState(index);
    if (auto* control = dynamic_cast<KelvarinePluginInstanceInterfaceControl*>(panelControl))
        control->updateUndoButtons();
}

gui::BasicRect<float> KelvarinePluginInstanceInterface::dialogAnchorRect()
{
    // Existence of the browser is what counts, not whether it is showing. Before its first opening
    // the result is an empty rectangle.
    if (auto* control = dynamic_cast<KelvarinePluginInstanceInterfaceControl*>(panelControl))
        if (control->browser != nullptr) {
            const gui::BasicPoint<float> p = control->browser->toWindow({0, 0});
            return {p.x, p.y, p.x + control->browser->width(), p.y + control->browser->height()};
        }
    return {};
}

void* KelvarinePluginInstanceInterface::release()
{
    {
        // The inner scope gives the lock back before the base release, which may destroy this
        // object and the lock with it.
        std::lock_guard<LockedObject> guard(*this);
        if (alive())
            if (auto* control = dynamic_cast<KelvarinePluginInstanceInterfaceControl*>(panelControl))
                control->emphasizeOff();
    }
    return GenericPluginInstanceInterface::release();
}

void KelvarinePluginInstanceInterface::instanceGone(GenericPlugin* plugin)
{
    {
        // The emphasis must end while the panel still has its instance: once that is null,
        // emphasizeOff returns early and the level would stay raised with the host edit open.
        std::lock_guard<LockedObject> guard(*this);
        if (alive())
            if (auto* control = dynamic_cast<KelvarinePluginInstanceInterfaceControl*>(panelControl))
                control->emphasizeOff();
    }
    GenericPluginInstanceInterface::instanceGone(plugin);
}
