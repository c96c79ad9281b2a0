/*
 * Runs an overlay on the plug-in editor in which the user picks a control and links it to a MIDI
 * controller. Targets share one number range: parameter controls first, then other control targets
 * such as the editor's MIDI buttons, then custom targets from controlTargetCount() on. hitAlpha
 * decides whether the overlay takes a press, and mouseDown turns it into a target for
 * selectTarget, which writes the parameter to the editor's lastTouchedParameter and changes the
 * header. Links are read from the plug-in's global controller mapping; shownController caches the
 * selected target's one so that changes can be noticed.
 */
#include "editor/midi_learn_controller.h"

#include <cstdio>
#include <exception>

#include "editor/generic_plugin_interface.h"
#include "gui/controls/image.h"
#include "gui/controls/popup_button.h"
#include "gui/controls/value_control.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "plugin/generic_plugin.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

constexpr const char* learnHeaderText = "Click a control to activate it for MIDI Learn mode";
constexpr const char* widePrompt = "Move a slider/knob on your MIDI controller to associate it to: ";
constexpr const char* compactPrompt = "Move a MIDI control to associate it to: ";

// A missing picture leaves the bitmap empty: the mode still works without art.
void loadOrLeaveEmpty(gui::Bitmap& bitmap, const std::string& name)
{
    try {
        bitmap.load(name);
    } catch (const std::exception&) {
    }
}

// Whether a child control of the overlay would take a press at the point.
bool childTakes(gui::Control* child, gui::BasicPoint<float> point)
{
    if (child == nullptr || !child->visible.get() || !child->enabled.get())
        return false;
    // hitBy gets the point relative to the child's own corner, hence the subtraction.
    const gui::BasicRect<float> b = child->bounds.get();
    return child->hitBy({point.x - b.left, point.y - b.top});
}

} // namespace

MidiLearnController::MidiLearnController(GenericPluginInterface& editor, gui::Button::Style* closeButtonStyle,
                                         gui::Button::Style* clearButtonStyle, const std::string& badgeImageName,
                                         const std::string& headerBackgroundName)
    : AbstractMidiLearnController(*editor.userInterface), editor(&editor)
{
    animator = editor.animator;

    headerLabel = new gui::ImageLabel(*editor.userInterface);
    headerLabel->parent = this;
    headerLabel->setPosition(0, 0);
    loadOrLeaveEmpty(headerLabel->backgroundImage(), headerBackgroundName);
    headerLabel->insets = gui::BasicRect<float>{8, 8, 35, 10};
    // A quarter of the picture's width, so this has to follow the load.
    headerLabel->capSize = static_cast<int>(headerLabel->backgroundImage().logicalWidth() * 0.25f);
    headerLabel->visible = true;
    headerLabel->autoHeight = false;
    headerLabel->text().lineStyle = gui::Text::Plain;
    headerLabel->text().bold = true;
    headerLabel->alignment = gui::alignCentre;
    headerLabel->setSize(width(), headerLabel->height());
    headerLabel->anchors = 7;
    // The bar grows with the window after this, so its one line is not cut
    // at the width the background picture gave it.
    headerLabel->text().maxWidth = 0.0f;

    closeButton = new gui::Button(*editor.userInterface, closeButtonStyle);
    closeButton->parent = headerLabel;
    if (gui::Text* t = closeButton->segment(0))
        t->text = std::string("Close");
    closeButton->clickEvent.setPrimaryHandler(this, &MidiLearnController::onCloseClicked);
    closeButton->anchors = 6;
    placeCloseButton();

    clearButton = new gui::Button(*editor.userInterface, clearButtonStyle);
    clearButton->parent = this;
    clearButton->visible = false;
    clearButton->clickEvent.setPrimaryHandler(this, &MidiLearnController::onClearClicked);
    // Minus one button width puts the button's right edge on the right edge of the widened badge
    // in paintBadge.
    clearButtonOffset = gui::BasicPoint<float>{-clearButton->width(), 0};

    // The picture and the text have no parent, so the destructor deletes both by hand.
    badgeImage = new gui::Bitmap(&editor.userInterface->deviceBacking);
    loadOrLeaveEmpty(*badgeImage, badgeImageName);
    badgeText = gui::createPlatformText(*editor.userInterface);

    GenericPlugin& plugin = *editor.plugin;
    // Counting down gives the highest bound parameter target 0, so a target number is not a
    // parameter index; parameterOfTarget translates. These targets must be added before other
    // controls, because numbers below parameterTargetCount are taken as parameter controls. The
    // bindings may be shorter than the parameter list, and a parameter without a control gets no
    // target.
    for (int i = plugin.parameterCount() - 1; i >= 0; --i) {
        if (i >= static_cast<int>(editor.bindings.size()))
            continue;
        if (gui::ValueControl* control = editor.bindings[static_cast<std::size_t>(i)].control) {
            addTarget(control, rectangleTarget);
            ++parameterTargetCount;
        }
    }
    // The label must exist by now, since a change of headerText reaches it through
    // propertyChanged.
    setCompact(false);
}

MidiLearnController::~MidiLearnController()
{
    delete badgeText;
    badgeText = nullptr;
    delete badgeImage;
    badgeImage = nullptr;
    deleteChildren();
}

void MidiLearnController::propertyChanged(AbstractProperty* property)
{
    AbstractMidiLearnController::propertyChanged(property);
    // While a target is selected the label holds its prompt, so a new headerText waits until
    // selectTarget reads it on deselection.
    if (property == &closeButtonOffset)
        placeCloseButton();
    else if (property == &headerText && selectedTarget < 0)
        setHeader(headerText.get());
}

void MidiLearnController::placeCloseButton()
{
    if (closeButton == nullptr || headerLabel == nullptr)
        return;
    const gui::BasicPoint<float> offset = closeButtonOffset.get();
    // Measured from the header's right edge: a header 800 wide, a button of 60 and an offset of 10
    // give x = 730.
    closeButton->setPosition(headerLabel->width() - closeButton->width() - offset.x, offset.y);
}

void MidiLearnController::setHeader(const std::string& text)
{
    if (headerLabel != nullptr)
        headerLabel->text().text = text;
}

void MidiLearnController::setCompact(bool compact)
{
    // A prompt already on show keeps its old prefix until selectTarget or refreshSelection builds
    // it again.
    headerText = std::string(learnHeaderText);
    promptPrefix = std::string(compact ? compactPrompt : widePrompt);
}

// --------------------------------------------------------------------- targets

std::int32_t MidiLearnController::parameterOfTarget(std::int32_t number) const
{
    // With 43 control targets and 3 custom ones, 42 is the last control, 44 is custom target 1,
    // and 46 or a negative number gives -1.
    const int controls = controlTargetCount();
    if (number < 0)
        return -1;
    if (number < controls) {
        // A control target that is not a ValueControl has no parameter and also gives -1.
        auto* value = dynamic_cast<gui::ValueControl*>(controlTarget(number));
        return value != nullptr ? value->parameterIndex.get() : -1;
    }
    if (number - controls < customTargetCount())
        return customTarget(number - controls)->parameterIndex();
    return -1;
}

bool MidiLearnController::isTargetShowing(std::int32_t number) const
{
    const int controls = controlTargetCount();
    if (number < 0)
        return false;
    if (number < controls) {
        gui::Control* c = controlTarget(number);
        return c != nullptr && c->isShowing();
    }
    if (number - controls < customTargetCount())
        return customTarget(number - controls)->isVisible();
    return false;
}

std::int32_t MidiLearnController::assignedController(std::int32_t number) const
{
    // A hidden target reports -1 even when it is linked, which keeps badges off controls that are
    // not on screen.
    if (!isTargetShowing(number))
        return -1;
    const std::int32_t p = parameterOfTarget(number);
    ControllerMapping* mapping = editor->plugin->globalControllerMapping();
    if (p < 0 || mapping == nullptr)
        return -1;
    return mapping->controllerFor(p);
}

bool MidiLearnController::updateShownController()
{
    if (selectedTarget < 0)
        return false;
    // The result is true only if the cached controller changed, so a caller can skip the repaint.
    // Unlike assignedController, this does not ask whether the target is showing.
    const std::int32_t p = parameterOfTarget(selectedTarget);
    ControllerMapping* mapping = editor->plugin->globalControllerMapping();
    const std::int32_t c = p < 0 || mapping == nullptr ? -1 : mapping->controllerFor(p);
    if (c == shownController)
        return false;
    shownController = c;
    return true;
}

void MidiLearnController::selectTarget(std::int32_t number)
{
    if (number == selectedTarget)
        return;
    // Set before updateShownController runs, because that works from selectedTarget.
    selectedTarget = number;
    const std::int32_t p = number < 0 ? -1 : parameterOfTarget(number);
    // A number without a parameter may still stay selected, but the header goes back to its
    // general text and the editor is left with no parameter to link.
    if (p < 0) {
        editor->lastTouchedParameter = -1;
        setHeader(headerText.get());
    } else {
        GenericPlugin& plugin = *editor->plugin;
        std::string name;
        if (p < plugin.parameterCount()) {
            if (AbstractPluginParameter* parameter = plugin.parameter(p))
                name = parameter->name();
        } else if (p >= ControllerMapping::extraTargetBase) {
            // Only a target the plug-in really has gives a name.
            const auto k = static_cast<std::size_t>(p - ControllerMapping::extraTargetBase);
            auto& extra = plugin.extraMidiTargets();
            if (k < extra.size() && extra[k] != nullptr)
                name = extra[k]->name();
        }
        // The result can be ignored because the whole overlay is repainted below.
        updateShownController();
        editor->lastTouchedParameter = p;
        setHeader(promptPrefix.get() + name);
    }
    invalidateRect(localRect);
}

// --------------------------------------------------------------------- the mode

void MidiLearnController::beginLearn()
{
    // Each hold started here is released by endLearn, which walks the same targets; changing the
    // target list between the two calls would leave holds unmatched.
    for (int i = 0; i < controlTargetCount(); ++i) {
        if (auto* popup = dynamic_cast<gui::PopupButton*>(controlTarget(i)))
            popup->beginHold();
    }
}

void MidiLearnController::endLearn()
{
    for (int i = 0; i < controlTargetCount(); ++i) {
        if (auto* popup = dynamic_cast<gui::PopupButton*>(controlTarget(i)))
            popup->endHold();
    }
}

void MidiLearnController::refreshSelection()
{
    if (selectedTarget < 0) {
        invalidateRect(localRect);
        return;
    }
    if (parameterOfTarget(selectedTarget) >= 0) {
        const std::int32_t old = selectedTarget;
        // selectTarget returns at once for the number already selected, so clearing it first
        // forces the name, controller and prompt to be rebuilt.
        selectedTarget = -1;
        selectTarget(old);
        return;
    }
    // The selected target no longer has a parameter, so the selection is dropped instead of
    // renewed.
    selectedTarget = -1;
    editor->lastTouchedParameter = -1;
    setHeader(headerText.get());
    invalidateRect(localRect);
}

void MidiLearnController::controllerMapChanged()
{
    // Repaints whatever the result, since the badges of unselected targets may have changed too.
    updateShownController();
    invalidateRect(localRect);
}

void MidiLearnController::controllerLearned()
{
    if (updateShownController() || customTargetCount() > 0)
        invalidateRect(localRect);
}

// --------------------------------------------------------------------- input

int MidiLearnController::hitAlpha(gui::BasicPoint<float> point)
{
    // The close button needs no test of its own, being a child of the header.
    if (childTakes(headerLabel, point) || childTakes(clearButton, point))
        return 255;
    // With 40 parameter controls and 43 control targets, 40 to 42 return 0. Empty space is also
    // taken by the overlay, so that a press there reaches mouseDown and clears the selection.
    const int t = targetAt(point);
    // The editor's own MIDI buttons stay clickable through the overlay.
    if (t >= parameterTargetCount && t < controlTargetCount())
        return 0;
    return 255;
}

std::int32_t MidiLearnController::badgeAt(gui::BasicPoint<float> point)
{
    const float w = badgeImage->logicalWidth();
    const float h = badgeImage->logicalHeight();
    const int threshold = hitThreshold.get();
    auto onPicture = [&](std::int32_t number) {
        // The badge hangs with its top left corner on the target's centre, so the difference is a
        // point within the picture. The range test comes first to keep getPixel inside it.
        const gui::BasicPoint<float> c = targetCentre(number);
        const float x = point.x - c.x, y = point.y - c.y;
        if (x < 0 || y < 0 || x >= w || y >= h)
            return false;
        return badgeImage->getPixel(gui::Point(x, y)).a > threshold;
    };
    // Only the selected target's badge is painted during a selection, so no other badge may catch
    // the press.
    if (selectedTarget >= 0)
        return onPicture(selectedTarget) ? selectedTarget : -1;
    const int total = controlTargetCount() + customTargetCount();
    for (std::int32_t i = 0; i < total; ++i) {
        // These are the same targets paint gives a badge when nothing is selected; the control
        // targets in between have none.
        const bool eligible = i < parameterTargetCount || i >= controlTargetCount();
        if (eligible && assignedController(i) >= 0 && onPicture(i))
            return i;
    }
    return -1;
}

void MidiLearnController::mouseDown(int button, gui::BasicPoint<float> point, int modifiers)
{
    AbstractMidiLearnController::mouseDown(button, point, modifiers);
    // Badges come before the controls beneath them, because a badge can cover a neighbouring
    // control.
    std::int32_t b = badgeAt(point);
    if (b < 0)
        b = targetAt(point);
    // Control targets that are not parameter controls cannot be selected; pressing one here counts
    // as a press on empty space.
    if (b >= parameterTargetCount && b < controlTargetCount())
        b = -1;
    selectTarget(b);
}

void MidiLearnController::mouseMove(gui::BasicPoint<float> point, int modifiers)
{
    // Goes straight to gui::Control, past the direct base class that mouseDown calls.
    gui::Control::mouseMove(point, modifiers);
}

void MidiLearnController::mouseUp(int button, gui::BasicPoint<float> point, int modifiers)
{
    gui::Control::mouseUp(button, point, modifiers);
}

void MidiLearnController::onCloseClicked()
{
    editor->midiLearnActive = false;
}

void MidiLearnController::onClearClicked()
{
    const std::int32_t p = selectedTarget < 0 ? -1 : parameterOfTarget(selectedTarget);
    ControllerMapping* mapping = editor->plugin->globalControllerMapping();
    if (p < 0 || mapping == nullptr)
        return;
    // The mapping is assigned by controller, not by parameter, so the controller has to be looked
    // up first.
    const int c = mapping->controllerFor(p);
    if (c >= 0)
        mapping->assign(c, ControllerMapping::unmapped);
    // Resetting the cache makes learning the same controller again count as a change, so
    // controllerLearned repaints. The target stays selected and its badge shows a dash.
    shownController = -1;
    invalidateRect(localRect);
}

// --------------------------------------------------------------------- painting

void MidiLearnController::paintBadge(gui::Canvas& canvas, std::int32_t number)
{
    const std::int32_t controller = assignedController(number);
    const bool selected = number == selectedTarget;
    // The selected target keeps a badge even without a link, as the place where the learned number
    // will appear.
    if (controller < 0 && !selected)
        return;
    const float bw = badgeImage->logicalWidth();
    const float bh = badgeImage->logicalHeight();
    const gui::BasicPoint<float> c = targetCentre(number);
    const bool widened = selected && controller >= 0;
    gui::Rect r(c.x, c.y, c.x + bw, c.y + bh);
    // Makes room for the clear button, which is offered only when there is a link to remove.
    if (widened)
        r.right += clearButton->width() + 2;

    float rootWidth = 0, rootHeight = 0;
    if (gui::RootControl* root = userInterface().rootControl()) {
        rootWidth = root->width();
        rootHeight = root->height();
    }
    const gui::BasicPoint<float> clearOffset = clearButtonOffset.get();
    gui::BasicPoint<float> textOffset = badgeTextOffset.get();
    int mirror = 0;
    float m = 0;
    // A badge that would cross the right edge flips to the left of the centre: in a root 800 wide,
    // one from 780 to 820 moves to 740 to 780. Bit 1 of mirror records this flip and bit 2 the
    // vertical one.
    if (r.right > rootWidth) {
        const float w = r.width();
        r = gui::Rect(c.x - w, r.top, c.x, r.bottom);
        mirror |= 1;
        textOffset.x = -textOffset.x;
    }
    if (r.bottom > rootHeight) {
        const float h = r.height();
        r = gui::Rect(r.left, c.y - h, r.right, c.y);
        mirror |= 2;
        // Moves the contents down to match the flipped picture. With bh 40, a y offset of 4 and a
        // button 20 high, m is 13, so the button's top goes from 4 to 17 below the badge's top,
        // and the digits move by 13 too.
        m = bh - 2 * clearOffset.y - clearButton->height() + 1;
    }
    gui::Bitmap* picture = badgeImage;
    // Declared outside the branch because picture may point to it until the drawing below is done;
    // badgeImage itself stays unflipped for badgeAt and later badges.
    gui::Bitmap mirrored(&userInterface().deviceBacking);
    if (mirror != 0) {
        mirrored.assignFrom(*badgeImage, mirror);
        picture = &mirrored;
    }

    if (widened) {
        // The button is shown and placed during painting, so it follows the badge's current side
        // and goes away once the link is gone.
        clearButton->visible = true;
        const float shift = (mirror & 1) != 0 ? textOffset.x : 0.0f;
        clearButton->setPosition(r.right + clearOffset.x + shift, r.top + m + clearOffset.y);
        canvas.drawStretchedBitmap(*picture, picture->logicalBounds(), r, 255, 16);
    } else {
        canvas.drawBitmap(*picture, gui::Rect(r.left, r.top, r.left + bw, r.top + bh), gui::Point(0, 0), 255);
        clearButton->visible = false;
    }

    char digits[16];
    if (controller < 0)
        std::snprintf(digits, sizeof digits, "-");
    else
        std::snprintf(digits, sizeof digits, "%d", controller);
    badgeText->text = std::string(digits);
    // Centred on the picture's own width, not the widened one, so the number keeps its place when
    // the clear button appears: bw 40 and text 16 wide leave 12 on each side.
    const float tx = r.left + (bw - badgeText->width()) * 0.5f + textOffset.x;
    const float ty = r.top + (bh - badgeText->height()) * 0.5f + m + textOffset.y;
    canvas.drawText(*badgeText, gui::Point(tx, ty), 255);
}

void MidiLearnController::paint(gui::Canvas& canvas)
{
    gui::Overlay::paint(canvas);
    if (selectedTarget >= 0) {
        // The selection is kept while its target is hidden, but neither a frame nor other badges
        // are drawn.
        if (!isTargetShowing(selectedTarget))
            return;
        gui::Rect frameArea;
        const int controls = controlTargetCount();
        if (selectedTarget < controls) {
            gui::Control* target = controlTarget(selectedTarget);
            // drawRect is in the control's own coordinates, so it is shifted by the control's
            // origin in the window.
            const gui::BasicPoint<float> at = target->toWindow({0, 0});
            frameArea = target->drawRect().offsetBy(at.x, at.y);
        } else {
            frameArea = customTarget(selectedTarget - controls)->bounds(selectedTarget - controls);
        }
        // Grown by 2 on each side to give the frame room around the control.
        frameArea = gui::Rect(frameArea.left - 2, frameArea.top - 2, frameArea.right + 2, frameArea.bottom + 2);
        canvas.frameRect(frameArea, gui::Color{255, 0, 0, 100}, 2);
        paintBadge(canvas, selectedTarget);
        return;
    }
    for (std::int32_t i = 0; i < parameterTargetCount; ++i)
        paintBadge(canvas, i);
    // Custom targets are numbered after the control targets, so the index is shifted before it
    // goes to paintBadge.
    for (std::int32_t i = 0; i < customTargetCount(); ++i)
        paintBadge(canvas, controlTargetCount() + i);
}
