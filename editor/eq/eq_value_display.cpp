/*
 * Shows one EQ band's frequency, note name, gain and Q as lines of text beside the band's handle,
 * and turns mouse input on those lines into edits. setBand builds the list of editable entries,
 * showBand writes the text from the band's current values, and needsRebuildFor tells whether the
 * list still fits the band. With note names on, lines and entries are numbered differently, so
 * mouse code has to go through entryAtLine. A press that moves far enough becomes a band drag on
 * the graph, and placePopupBeside works out where the display goes around the handle.
 */
#include <algorithm>
#include <cmath>

#include "core/text/formatting.h"
#include "editor/eq/eq_controller.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

// log2 of 440 Hz: the frequency slot holds log2 Hz, A4 is note 69.
constexpr float log2Of440 = 8.78136f;

// The names of the modifier keys that make up the Ctrl flag, joined by "+".
std::string ctrlKeyName(gui::UserInterface& ui)
{
    std::string name;
    for (int flag : {int(gui::modCtrl), int(gui::modShift), int(gui::modAlt), 128}) {
        // A candidate counts when it shares a bit with modCtrl, so a Ctrl flag made of several
        // bits yields several names.
        if ((flag & gui::modCtrl) == 0)
            continue;
        if (!name.empty())
            name += "+";
        name += ui.modifierKeyName(flag);
    }
    return name;
}

} // namespace

EQController::EQParameterValueDisplay::EQParameterValueDisplay(EQController& owner)
    : ParameterValueDisplay(*owner.owningEditor), graph(owner)
{
    listener = &owner;
    extraLabel = new gui::Label(userInterface());
    // The label names the key for resetting a value: a press with modCtrl in mouseDown puts the
    // line's parameter back to its default.
    extraLabel->lineText(0).text = ctrlKeyName(userInterface());
    // Hidden until layoutExtraLabel finds a band with a gain line.
    extraLabel->visible = false;
    extraLabel->alignment = gui::alignCentre;
    // At this threshold the label does not take the mouse, so presses reach the text line under
    // it.
    extraLabel->hitThreshold = 255;
    extraLabel->autoSize = false;
    extraLabel->setBounds(0.0f, 0.0f, extraLabelWidth, extraLabel->preferredHeight());
    extraLabel->parent = this;
}

// Both controls are owned here. sideControl may be null, which delete accepts.
EQController::EQParameterValueDisplay::~EQParameterValueDisplay()
{
    delete sideControl;
    delete extraLabel;
}

std::int32_t EQController::EQParameterValueDisplay::entryAtLine(std::int32_t line) const
{
    if (line < 0)
        return -1;
    return noteNames.get() && line > 0 ? line - 1 : line;
}

std::int32_t EQController::EQParameterValueDisplay::lineOfEntry(std::int32_t entry) const
{
    return noteNames.get() && entry > 0 ? entry + 1 : entry;
}

void EQController::EQParameterValueDisplay::setBand(Curve& band)
{
    // While this is set, needsRebuildFor answers false, so a half-built list does not ask for
    // another rebuild.
    updating = true;
    // The list becomes the band's, whatever the display showed before.
    if (!isTyping())
        entries.clear();
    // The order frequency, gain, Q is a rule: needsRebuildFor looks for each parameter at its
    // fixed place.
    addParameter(&graph, band.parameter(frequencySlot), nullptr);
    noteNames = graph.showNoteNames.get();
    int count = 0;
    if (band.hasGain()) {
        addParameter(&graph, band.parameter(gainSlot), nullptr);
        count = noteNames.get() ? 4 : 3;
    } else {
        count = noteNames.get() ? 3 : 2;
    }
    // The Q line is counted above even for a band without Q, because showBand still writes it;
    // only the editable entry is left out.
    if (band.hasQ())
        addParameter(&graph, band.parameter(qSlot), nullptr);
    lineCount = count;
    updating = false;
    // Comes last because it reads both entries and lineCount.
    layoutExtraLabel();
}

float EQController::EQParameterValueDisplay::popupHeight()
{
    return height();
}

// Compares the entries with what setBand would add for the band now. A band with gain and Q needs
// three entries; if it loses its Q, two are expected and the size check at the end asks for a
// rebuild.
bool EQController::EQParameterValueDisplay::needsRebuildFor(Curve& band)
{
    AbstractPluginParameter* gainParameter = band.parameter(gainSlot);
    AbstractPluginParameter* qParameter = band.parameter(qSlot);
    if (updating || gainParameter == nullptr || qParameter == nullptr)
        return false;
    const bool gain = band.hasGain();
    const bool q = band.hasQ();
    if (gain && (entries.size() < 2 || entries[1].parameter != gainParameter))
        return true;
    // Without a gain entry, Q moves up from index 2 to index 1.
    const std::size_t qEntry = gain ? 2 : 1;
    if (q && (entries.size() <= qEntry || entries[qEntry].parameter != qParameter))
        return true;
    // A band that lost its gain or Q line would keep a stale entry.
    return entries.size() != 1 + std::size_t(gain) + std::size_t(q);
}

// Writes the lines from top to bottom and stops at maximumLines. It changes text only; the entries
// stay as setBand left them.
void EQController::EQParameterValueDisplay::showBand(Curve& band)
{
    const int lines = maximumLines();
    int line = 0;
    const float frequency = band.value(frequencySlot);
    AbstractPluginParameter* f = band.parameter(frequencySlot);
    lineText(line++).text = f != nullptr ? f->valueText(frequency) : std::string();
    // Twelve notes per octave: 880 Hz is held as 9.78136, one above log2Of440, which gives 12 + 69
    // = 81, an octave above A4.
    if (noteNames.get() && line < lines)
        lineText(line++).text = noteNameFromPitch((frequency - log2Of440) * 12.0f + 69.0f);
    if (band.hasGain() && line < lines) {
        AbstractPluginParameter* g = band.parameter(gainSlot);
        lineText(line++).text = g != nullptr ? g->valueText(band.value(gainSlot)) : std::string();
    }
    // Kept because the colour of this same line is set further down.
    const int qLine = line;
    const bool q = band.hasQ();
    if (qLine < lines) {
        AbstractPluginParameter* p = band.parameter(qSlot);
        std::string text = "Q: ";
        // A band without Q shows the text for a display value of 1 instead of its stored Q.
        if (p != nullptr)
            text += p->valueText(q ? band.value(qSlot) : p->displayToValue(1.0f));
        lineText(qLine).text = text;
    }
    setTextColour(lineText(0).colour.get());
    // Done after the common text colour is set, so that the differing colour of an unused Q line
    // is not overwritten.
    if (!q && qLine < lines)
        lineText(qLine).colour = extraLabel->lineText(0).colour.get();
    layoutExtraLabel();
}

void EQController::EQParameterValueDisplay::layoutExtraLabel()
{
    const std::int32_t b = graph.valueDisplayBand;
    // valueDisplayBand is -1 when no band is shown, and it may lie past the end of bands, so both
    // ends are checked before indexing.
    const bool bandHasGain = b >= 0 && std::size_t(b) < graph.bands.size() && graph.bands[std::size_t(b)]->hasGain();
    const bool show = entries.size() >= 2 && bandHasGain;
    extraLabel->visible = show;
    if (!show)
        return;
    float a = extraLabel->width();
    // Centres the label on the side control. With a label 40 wide, a side control 20 wide and an
    // offset of 5, a is 35: the label's centre lies 15 from the right edge, and so does the side
    // control's (5 + 10). Without a side control the label sits flush right.
    if (sideControl != nullptr)
        a = (extraLabel->width() + sideControl->width()) / 2.0f + sideOffset;
    // The label goes on the last line; the lower limit of 0 covers a display that has no lines
    // yet.
    const gui::BasicPoint<float> origin = lineOrigin(std::max(lineCount.get() - 1, 0));
    extraLabel->setBounds(width() - a, origin.y, extraLabel->width(), extraLabel->height());
}

// Appends to indices without clearing it. Over the note line it reports the frequency parameter.
void EQController::EQParameterValueDisplay::parametersAt(gui::BasicPoint<float> point,
                                                         std::vector<std::int32_t>& indices)
{
    const std::int32_t entry = entryAtLine(lineAt(point));
    if (entry < 0 || std::size_t(entry) >= entries.size())
        return;
    if (AbstractPluginParameter* p = entries[std::size_t(entry)].parameter)
        indices.push_back(p->index());
}

void EQController::EQParameterValueDisplay::mouseDown(int button, gui::BasicPoint<float> point, int modifiers)
{
    // Double click types into the line; the base also hands a press over to a
    // draggable ancestor.
    ParameterValueDisplay::mouseDown(button, point, modifiers);
    // Other buttons get the base handling only.
    if (button != 0)
        return;
    const int line = lineAt(point);
    // A double click makes the shown band the only selected one and does not arm a drag.
    if ((modifiers & gui::modDoubleClick) != 0 && line >= 0) {
        graph.focusedBand = graph.valueDisplayBand;
        graph.selectOnlyFocused();
        return;
    }
    if ((modifiers & gui::modCtrl) != 0 && line >= 0) {
        const std::int32_t entry = entryAtLine(line);
        if (entry >= 0 && std::size_t(entry) < entries.size()) {
            if (AbstractPluginParameter* p = entries[std::size_t(entry)].parameter) {
                graph.owningEditor->applyControlChange(1, p->index(), p->defaultValue(), 0);
                graph.notifyBandsChanged();
            }
        }
        return;
    }
    // Arms a drag; mouseMove decides whether the press becomes one.
    pressed = true;
    pressPoint = point;
}

void EQController::EQParameterValueDisplay::mouseMove(gui::BasicPoint<float> point, int modifiers)
{
    // Each axis is tested alone and 4 itself is not enough: a move by (4, 4) stays a press, a move
    // by (5, 0) starts the drag.
    if (pressed && (std::fabs(point.x - pressPoint.x) > 4.0f || std::fabs(point.y - pressPoint.y) > 4.0f)) {
        // The drag goes on as a band drag on the graph.
        pressed = false;
        // The press point goes along with the current one, so the graph can count the movement
        // made before the handover.
        handOverMouse(this, &graph, pressPoint, point, modifiers);
        return;
    }
    ParameterValueDisplay::mouseMove(point, modifiers);
}

void EQController::EQParameterValueDisplay::mouseUp(int button, gui::BasicPoint<float> point, int modifiers)
{
    ParameterValueDisplay::mouseUp(button, point, modifiers);
    pressed = false;
}

void EQController::EQParameterValueDisplay::mouseEnter()
{
    // A display with the frequency entry alone skips the base's reaction to entering.
    if (entries.size() >= 2)
        ParameterValueDisplay::mouseEnter();
    const std::int32_t b = graph.valueDisplayBand;
    graph.showValueDisplayFor(b);
    if (b >= 0 && std::size_t(b) < graph.bands.size()) {
        Curve& band = *graph.bands[std::size_t(b)];
        // At most one band should look hovered, so the former one is cleared before the index
        // moves on.
        if (graph.hoveredBand != b && graph.hoveredBand >= 0 && std::size_t(graph.hoveredBand) < graph.bands.size())
            graph.bands[std::size_t(graph.hoveredBand)]->hovered = false;
        graph.hoveredBand = b;
        band.hovered = true;
        ResultCurve* curve = band.findResultCurve();
        // -1 stands for no result curve.
        graph.setHighlightedResult(curve != nullptr ? curve->resultIndex : -1);
    }
    graph.hoverEnter();
}

// Undoes mouseEnter. The index is reset even when it lies past the end of bands, and hoverLeave
// answers the hoverEnter made there.
void EQController::EQParameterValueDisplay::mouseExit()
{
    ParameterValueDisplay::mouseExit();
    const std::int32_t b = graph.hoveredBand;
    if (b >= 0) {
        if (std::size_t(b) < graph.bands.size())
            graph.bands[std::size_t(b)]->hovered = false;
        graph.hoveredBand = -1;
        graph.showValueDisplayFor(-1);
    }
    graph.hoverLeave();
}

void EQController::EQParameterValueDisplay::resized()
{
    ParameterValueDisplay::resized();
    layoutExtraLabel();
    if (sideControl != nullptr && alignment.get() == gui::alignRight)
        sideControl->setBounds(width() - sideControl->width() - sideOffset, sideControl->bounds.get().top,
                               sideControl->width(), sideControl->height());
}

// --- The band's side of the display ------------------------------------------------

void EQController::Curve::placePopupBeside(ParameterValueDisplay& display)
{
    // Both must run first: the anchor is measured from the images and handle positions they bring
    // up to date.
    prepareImages();
    updateHandlePositions();

    const auto centredOn = [](const gui::Bitmap& image, gui::BasicPoint<float> centre) {
        const gui::BasicRect<float> content = image.logicalBounds();
        const float w = content.width();
        const float h = content.height();
        return gui::BasicRect<float>(centre.x - w / 2.0f, centre.y - h / 2.0f, centre.x + w / 2.0f,
                                     centre.y + h / 2.0f);
    };
    const gui::Bitmap& handleImage = cachedImages[0] != nullptr ? *cachedImages[0] : owner.images[0]->get();
    gui::BasicRect<float> anchor = centredOn(handleImage, handle);
    // Trims the same amount from all four sides: an image 20 wide centred on 100 spans 90 to 110,
    // and with a shrink of 3 it becomes 93 to 107.
    const float shrink = owner.imageTops[0];
    anchor = gui::BasicRect<float>(anchor.left + shrink, anchor.top + shrink, anchor.right - shrink,
                                   anchor.bottom - shrink);
    // A trim that eats up the whole image leaves a plain zero rectangle, which the range handle
    // below replaces rather than extends.
    if (anchor.isEmpty())
        anchor = gui::BasicRect<float>{};
    if (rangeShown) {
        const gui::BasicRect<float> range = centredOn(owner.images[0]->get(), rangeHandle);
        anchor = anchor.isEmpty() ? range : anchor.united(range);
    }
    // Up to here the anchor is in graph coordinates; the popup is placed in window coordinates.
    const gui::BasicPoint<float> origin = owner.toWindow({0.0f, 0.0f});
    anchor = anchor.offsetBy(origin.x, origin.y);
    // A speaker label makes the anchor taller at the bottom, so the popup keeps clear of it.
    if (!speakerLabel->text.get().empty())
        anchor.bottom += speakerLabel->height();

    const gui::BasicRect<float> margins = owner.valueDisplayMargins.get();
    const float displayHeight = display.height();
    const bool mayGoBelow =
        owner.height() > 250.0f || displayHeight < margins.top || displayHeight < margins.bottom;
    // Only a band with negative gain gets side 3; a gain of exactly 0 stays with 2.
    const std::int32_t side = hasGain() && value(gainSlot) < 0.0f && mayGoBelow ? 3 : 2;

    float lowest = -owner.displayedRange;
    float lowestRow = 0.0f;
    // Converts a single value: the range holds just the lowest displayed gain, and its row marks
    // the graph's bottom.
    owner.gainsToY(&lowest, &lowest + 1, &lowestRow);
    const gui::BasicRect<float> bounds(origin.x - margins.left, origin.y - margins.top,
                                       origin.x + owner.width() + margins.right,
                                       origin.y + lowestRow + owner.inset.get() + margins.bottom);

    // A wide inner margin already gives distance, so what exceeds 10 comes off the gap. A display
    // 100 high with a margin of 11 gets 2 - 1 = 1; from a margin of 12 on the gap is 0.
    float gap = (displayHeight > 400.0f ? 8.0f : 2.0f) - std::max(display.innerMargin.get() - 10.0f, 0.0f);
    gap = std::max(gap, 0.0f);
    owner.owningEditor->placePopup(&display, anchor, side, gap, bounds);
    // Compares with the bounds placePopup has just set, so the direction follows the real position
    // rather than the requested side.
    if (auto* eqDisplay = dynamic_cast<EQParameterValueDisplay*>(&display))
        eqDisplay->direction = anchor.top <= display.bounds.get().top ? gui::directionBottom : gui::directionTop;
}
