// The side-chain EQ display's band popup: value fields, Enabled switch,
// Shape and Slope menus, Delete and band menu buttons.
#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/filters/eq_filter.h"
#include "editor/control_factory.h"
#include "editor/main/quellix_interface.h"
#include "editor/main/side_chain_eq_display.h"
#include "engine/quellix_plugin.h"
#include "gui/controls/button.h"
#include "gui/controls/float_value_button.h"
#include "gui/controls/image_select_button.h"
#include "gui/controls/select_button.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"
#include "plugin/parameters/eq_parameter_set.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"

using Popup = SideChainController::QuellixParameterValueDisplay;

namespace {

// The curve kinds in the order of the Shape items.
constexpr std::int32_t shapeKinds[10] = {7, 2, 3, 5, 0, 10, 8, 6, 12, 11};

constexpr gui::Color transparent{0, 0, 0, 0};

const char* const deleteHelp =
    "The Delete button removes the selected EQ bands.\n\nTip: If you have accidentally deleted some bands, you "
    "can easily restore them using the Undo button at the top of the plug-in interface.";
const char* const menuHelp =
    "The side chain EQ menu button shows a menu with options for the selected EQ bands, such as copy and paste, "
    "and the ability to set stereo placement or which speakers it affects (in surround mode).";

// Band 0's parameter (its number within the band's set): it fills the
// controls' ranges and items before any band curve exists.
AbstractPluginParameter* firstBandParameter(QuellixInterface& editor, std::int32_t number)
{
    // Gives null without a plugin, without band 0's set or without that parameter, so callers must
    // be ready for null.
    QuellixPlugin* plugin = editor.plugin;
    EQParameterSet* set = plugin != nullptr ? plugin->sideChainEqParams.bandSet(0) : nullptr;
    return set != nullptr ? set->parameter(number) : nullptr;
}

// These are parameter numbers within a band's set, not curve slots: the display's bandSlots table
// pairs 1, 5 and 6 with slots 11, 7 and 8.
constexpr std::int32_t enabledNumber = 1;
constexpr std::int32_t shapeNumber = 5;
constexpr std::int32_t slopeNumber = 6;

// Tells whether a gesture on this band should reach others too. An unselected band stands alone,
// however many others are selected. Bands in state 2, which deleteClicked sets for a deleted band,
// don't count: two selected bands of which one is deleted give false.
bool isMultipleSelection(const EQController& graph, const EQController::Curve& band)
{
    if (!band.selected.get())
        return false;
    std::int32_t selected = 0;
    for (EQController::Curve* b : graph.bands)
        if (b->selected.get() && b->bandState() != 2)
            ++selected;
    return selected > 1;
}

} // namespace

// The order must match boundControls entry by entry, because binding, releasing and linking use
// one index for both arrays.
const std::array<std::int32_t, 6> Popup::boundSlots = {
    EQController::frequencySlot, EQController::gainSlot,  EQController::qSlot,
    EQController::enabledSlot,   EQController::shapeSlot, EQController::slopeSlot};

// Builds the child controls with band 0's parameters as a pattern for their ranges and items;
// binding to a real band waits for setBand, and the lines of the fields for showBand. The editor's
// sideChainController and userInterface must exist already, as both are dereferenced here.
Popup::QuellixParameterValueDisplay(QuellixInterface& editor)
    : EQParameterValueDisplay(*editor.sideChainController), owner(editor)
{
    gui::UserInterface& ui = *editor.userInterface;
    setBounds(0, 0, 0, 0);
    ControlFactory factory;
    factory.owner = &editor;
    factory.base = this;
    factory.setParent(this);

    // 1. Enabled.
    enabledToggle = factory.addToggleButton(13, 13, 22, editor.buttonLook(QuellixInterface::darkLook));
    enabledToggle->setIconFiles("IconEnabled.png", "IconEnabledOn.png");
    enabledToggle->symbolAlignment = gui::alignCentre;
    enabledToggle->symbolAlpha = 192;
    enabledToggle->symbolCheckedAlpha = 255;
    // On the popup only the icon lights up, never the button face.
    enabledToggle->hoverImageAlpha = 0;
    enabledToggle->listener = this;
    editor.syncSelectButtonWithParameter(enabledToggle, firstBandParameter(editor, enabledNumber));

    // 2. Shape, from the editor's shape icon strips.
    shapeSelect = factory.addImageSelectButton(13, -35, editor.buttonLook(QuellixInterface::darkLook),
                                               firstBandParameter(editor, shapeNumber));
    shapeSelect->setSize(22, shapeSelect->height());
    shapeSelect->contentInsets = gui::BasicRect<float>{1, 1, 1, 1};
    shapeSelect->loadBackgroundImage("ShapeMenu.png");
    const std::vector<gui::Bitmap*>& images = ui.images().images;
    const auto off = std::size_t(QuellixInterface::shapeEqIconsOffImage);
    const auto on = std::size_t(QuellixInterface::shapeEqIconsOnImage);
    // The strips already in the user interface's list are preferred; loading the pictures by name
    // is the fallback when the list is too short or an entry is null. Either way there are ten
    // items, in the order of shapeKinds, on which showBand relies.
    if (images.size() > on && images[off] != nullptr && images[on] != nullptr)
        shapeSelect->setItemStrips(images[off], images[on], 10);
    else
        shapeSelect->setImageFiles("ShapeEQIconsOff.png", "ShapeEQIconsOn.png", 10);
    shapeSelect->itemAlpha = 192;
    shapeSelect->hoverImageAlpha = 0;
    shapeSelect->anchors = 9;
    shapeSelect->listener = this;
    editor.syncSelectButtonWithParameter(shapeSelect, firstBandParameter(editor, shapeNumber));

    // 3. Value fields; showBand places them on their lines.
    for (std::size_t i = 0; i < valueFields.size(); ++i) {
        auto* field = new gui::FloatValueButton(ui, editor.buttonLook(0));
        factory.place(field, 0, 0);
        field->animator = editor.animator;
        field->hitThreshold = 128;
        field->setSize(field->width(), 16);
        field->contentAlignment = gui::alignRight;
        field->textMargin = 0;
        field->contentAlpha = 160;
        // The three fields share one handler, which tells them apart by the sender.
        field->doubleClickEvent.addHandler(this, &Popup::editLine);
        valueFields[i] = field;
    }
    gui::FloatValueButton* gain = valueFields[gainField];
    gain->gestureBeginEvent.addHandler(this, &Popup::gainGestureBegan);
    gain->valueChangedEvent.addHandler(this, &Popup::gainValueChanged);
    gain->gestureEndEvent.addHandler(this, &Popup::gainGestureEnded);

    // 4. Slope.
    slopeSelect = factory.addSelectButton(-96, 0, editor.buttonLook(0));
    // Without a parameter no items are filled in from it here.
    if (AbstractPluginParameter* slope = firstBandParameter(editor, slopeNumber))
        fillSelectItemsFromParameter(slopeSelect, slope);
    slopeSelect->setSize(62, 16);
    slopeSelect->contentAlignment = gui::alignRight;
    slopeSelect->contentAlpha = 160;
    // The longest slope name fills the 62 px.
    slopeSelect->textMargin = 0;
    slopeSelect->anchors = 6;
    slopeSelect->listener = this;
    editor.syncSelectButtonWithParameter(slopeSelect, firstBandParameter(editor, slopeNumber));

    // 5. Delete; the user interface owns its look.
    auto* deleteLook = new gui::Button::Style(ui);
    deleteLook->images[0].load("ButtonSidechainDeleteBandNormal.png");
    deleteLook->images[1].load("ButtonSidechainDeleteBandActive.png");
    deleteLook->images[2].load("ButtonSidechainDeleteBandDown.png");
    // Comes after the loads, because the size is taken from the image.
    deleteLook->sizeToImage();
    auto* deleteButton = new gui::Button(ui, deleteLook);
    factory.place(deleteButton, -32, 11);
    deleteButton->animator = editor.animator;
    deleteButton->hitThreshold = 128;
    deleteButton->setIconFiles("IconDelete.png", std::string());
    deleteButton->anchors = 6;
    deleteButton->contentOffsetY = -1.0f;
    deleteButton->clickEvent.addHandler(this, &Popup::deleteClicked);
    deleteButton->helpText = std::string(deleteHelp);
    deleteButton->contentAlpha = 100;

    // 6. Band menu.
    gui::Button* menuButton = factory.addButton(-32, -32, editor.buttonLook(0));
    menuButton->animator = editor.animator;
    menuButton->hitThreshold = 128;
    menuButton->setIconFiles("IconCurveMenu.png", std::string());
    // The button opens the graph's own bandMenu instead of building a second one.
    menuButton->popupMenu = graph.bandMenu;
    menuButton->anchors = 12;
    menuButton->contentAlpha = 90;
    menuButton->helpText = std::string(menuHelp);

    // 7. The fields draw the texts; the label only lays them out.
    setTextColour(transparent);
    backgroundImage.load("EQParameterDisplay.png");
    const bool small = ui.deviceBacking.scale() <= 1.4f;
    // Up to a scale of 1.4 the lines get a little more room, with 1 above and 2 between them;
    // beyond it both values become -1.
    topInset = small ? 1.0f : -1.0f;
    lineSpacing = small ? 2.0f : -1.0f;
    bottomInset = 1.0f;
    innerMargin = 15.0f;
    alignment = gui::alignRight;
    // The starting value suits a band without gain; setBand switches between 32 and 23 with the
    // kind of band.
    leftInset = 32.0f;
    rightInset = 23.0f;
    extraLabel->setTextColour(transparent);
}

Popup::~QuellixParameterValueDisplay()
{
    // The controls go with the popup; their band lets go of them first.
    if (!userInterface().isDestroying())
        unbindBand();
    // Works on a copy of the child list, so that the deletions can't disturb the loop. extraLabel
    // and sideControl are skipped because this class didn't create them.
    const std::vector<gui::Control*> own = childList();
    for (gui::Control* c : own)
        if (c != extraLabel && c != sideControl)
            delete c;
}

// Does nothing before the first band is bound, when bandIndex is -1. It leaves bandIndex itself
// unchanged, so the caller has to update it.
void Popup::unbindBand()
{
    if (bandIndex < 0 || std::size_t(bandIndex) >= graph.bands.size())
        return;
    const std::array<gui::ValueControl*, 6> controls = boundControls();
    Curve& previous = *graph.bands[std::size_t(bandIndex)];
    for (std::size_t i = 0; i < controls.size(); ++i) {
        AbstractPluginParameter* p = previous.parameter(boundSlots[i]);
        // Releases a parameter only while it is still bound to this popup's control. If another
        // control has taken it over since, that binding stays untouched.
        if (p != nullptr && p->index() >= 0 && std::size_t(p->index()) < owner.bindings.size()
            && owner.bindings[std::size_t(p->index())].control == controls[i])
            owner.bindControl(p, nullptr);
    }
}

std::array<gui::ValueControl*, 6> Popup::boundControls() const
{
    // The first three are the frequency, gain and Q fields, in step with the start of boundSlots.
    return {valueFields[0], valueFields[1], valueFields[2], enabledToggle, shapeSelect, slopeSelect};
}

bool Popup::gestureOpen() const
{
    for (gui::ValueControl* c : boundControls())
        if (c != nullptr && c->editing)
            return true;
    return false;
}

bool Popup::boundTo(Curve& band) const
{
    const std::array<gui::ValueControl*, 6> controls = boundControls();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        AbstractPluginParameter* p = band.parameter(boundSlots[i]);
        // A slot without a parameter has nothing to compare and is passed over, so a band with no
        // parameters at all counts as bound.
        if (p == nullptr)
            continue;
        if (p->index() < 0 || std::size_t(p->index()) >= owner.bindings.size()
            || owner.bindings[std::size_t(p->index())].control != controls[i])
            return false;
    }
    return true;
}

void Popup::setBand(Curve& band)
{
    // The base class goes first; the code below then adds the bindings, the links and the slope
    // entry.
    EQParameterValueDisplay::setBand(band);

    const std::array<gui::ValueControl*, 6> controls = boundControls();
    const bool multiple = isMultipleSelection(graph, band);
    // In a multiple selection the controls follow the focused band rather than the one passed in.
    // With bands 1 and 3 selected and 3 focused, a call for band 1 binds band 3, and links becomes
    // 2, the bit of band 1.
    const std::int32_t target = multiple && graph.focusedBand.get() >= 0 ? graph.focusedBand.get() : band.bandIndex;
    // A target outside the list leads to no binding at all; the previous band is still released.
    const bool validTarget = target >= 0 && std::size_t(target) < graph.bands.size();
    std::uint64_t links = 0;
    // One bit per linked band; the graph holds one band per parameter set.
    static_assert(EQParameterSetArray::bandCount <= std::numeric_limits<decltype(links)>::digits);
    if (validTarget && band.selected.get())
        for (Curve* other : graph.bands)
            if (other != graph.bands[std::size_t(target)] && other->selected.get() && other->bandState() != 2
                && other->bandIndex >= 0 && other->bandIndex < 64)
                links |= std::uint64_t(1) << other->bandIndex;

    // A gesture keeps its links while the same bands stay bound: binding
    // again would capture the linked values from where the drag has taken
    // them, not from where it began.
    const bool keep = gestureOpen() && validTarget && target == bandIndex && links == linkedBands
                      && band.selected.get() == editsSelection && boundTo(*graph.bands[std::size_t(target)]);
    if (!keep) {
        // Each control follows at most one band: the previous one lets go first.
        unbindBand();
        // Changes only after unbindBand, which needs the old index to find the band it releases.
        bandIndex = target;
        editsSelection = band.selected.get();
        linkedBands = links;
        if (validTarget) {
            Curve& bound = *graph.bands[std::size_t(bandIndex)];
            // A control whose slot has no parameter in this band stays unbound, and the linking
            // below then skips it.
            for (std::size_t i = 0; i < controls.size(); ++i)
                if (AbstractPluginParameter* p = bound.parameter(boundSlots[i]))
                    owner.bindControl(p, controls[i]);
            if (band.selected.get()) {
                // One gesture edits every selected band: gains by the parameter's
                // own link rule, the rest by the same number of steps.
                for (Curve* other : graph.bands) {
                    if (other == &bound || !other->selected.get() || other->bandState() == 2)
                        continue;
                    // Linking must follow the binding above: a control without a parameter index
                    // has no parameter to lead the others with.
                    for (std::size_t i = 0; i < controls.size(); ++i)
                        if (controls[i]->parameterIndex.get() >= 0)
                            owner.linkParameter(other->parameter(boundSlots[i]), controls[i],
                                                boundSlots[i] == gainSlot ? 2 : 1);
                }
            }
        }
    }

    // The gain field (or a cut's Q field) drags over the display's 60 dB.
    const std::int32_t kind = band.shape();
    // Here the band passed in counts, not the bound target, since its values are the ones laid
    // out.
    if (band.hasGain() || kind == 0 || kind == 3) {
        const float range = graph.displayedRange;
        // f is the number of pixels per dB: half the usable height, cut to whole pixels, over the
        // displayed range. With 300 usable pixels and a range of 30 it is 5, so the drag spans 300
        // pixels and wheelFactor is 1; with a range of 15 they are 600 and 0.5.
        const float f = range != 0.0f ? float(int((graph.height() - 2.0f * graph.inset.get()
                                                   - graph.gainBottomInset.get() - graph.topInset.get()
                                                   - graph.bottomInset.get() - 1.0f)
                                                  * 0.5f))
                                            / range
                                      : 0.0f;
        // A range of 0 or a graph too low for its insets leaves the tracker's former settings in
        // place and avoids a division by zero.
        if (f > 0.0f) {
            gui::FloatValueButton* field = valueFields[band.hasGain() ? gainField : qField];
            field->tracker.pixelRange = 60.0f * f;
            field->tracker.wheelFactor = 300.0f / (60.0f * f);
        }
    }

    leftInset = band.hasGain() ? 23.0f : 32.0f;
    // Comes after the binding, because the entry is built from the slope control, whose parameter
    // was set there.
    if (!band.hasGain())
        showForControl(&graph, slopeSelect, nullptr);
}

bool Popup::needsRebuildFor(Curve& band)
{
    // The Slope entry that setBand adds for bands without gain belongs here.
    if (updating)
        return false;
    // Lists the parameters that the entries should hold, in their order, and compares them by
    // pointer. A band with gain and Q wants frequency, gain and Q; one with Q but no gain wants
    // frequency, Q and slope. Another band of the same kind therefore also asks for a rebuild.
    std::vector<AbstractPluginParameter*> wanted{band.parameter(frequencySlot)};
    if (band.hasGain())
        wanted.push_back(band.parameter(gainSlot));
    if (band.hasQ())
        wanted.push_back(band.parameter(qSlot));
    // The slope is expected only while its menu is bound to a parameter; otherwise the entry count
    // would differ each time and force a rebuild on each check.
    if (!band.hasGain() && slopeSelect->parameterIndex.get() >= 0)
        wanted.push_back(band.parameter(slopeSlot));
    if (entries.size() != wanted.size())
        return true;
    for (std::size_t e = 0; e < wanted.size(); ++e)
        if (entries[e].parameter != wanted[e])
            return true;
    return false;
}

void Popup::showBand(Curve& band)
{
    // Must come first: the fields below copy their texts from the label's lines and take their
    // places from them.
    EQParameterValueDisplay::showBand(band);

    // Only state 1 shows as on; a deleted band, in state 2, shows as off like a disabled one.
    enabledToggle->value = band.bandState() == 1 ? 1 : 0;
    slopeSelect->value = int(band.slope());
    const std::int32_t kind = band.shape();
    // Turns the curve kind into the item number: kind 5 stands at place 3, so the menu shows item
    // 3. A kind missing from the table leaves the menu's value as it was.
    const auto* at = std::find(std::begin(shapeKinds), std::end(shapeKinds), kind);
    if (at != std::end(shapeKinds))
        shapeSelect->value = std::int32_t(at - std::begin(shapeKinds));

    const bool gain = band.hasGain();
    const bool slopeShown = band.parameter(slopeSlot) != nullptr && !gain;
    // Written only when it differs, so that a repeated call causes no needless property change.
    if (slopeSelect->visible.get() != slopeShown)
        slopeSelect->visible = slopeShown;
    if (slopeShown) {
        for (std::size_t j = 0; j < slopeSelect->menuItems.size() && j < 10; ++j) {
            // Item j stands for slope j, and an item is disabled when the band's shape doesn't
            // allow that slope. The check depends on the shape, so it runs again on each call.
            const bool allowed = eqShapeFlags(AnalogFilterPrototype::Shape(kind), float(j), false);
            if (slopeSelect->menuItems[j]->enabled.get() != allowed)
                slopeSelect->menuItems[j]->enabled = allowed;
        }
    }

    if (!gain) {
        // Frequency, Q and slope need three lines, and the note name adds a fourth. The last line
        // holds just a space, because slopeSelect is laid over it.
        lineCount = noteNames.get() ? 4 : 3;
        lineText(lineCount.get() - 1).text = std::string(" ");
    }
    const int last = std::max(lineCount.get() - 1, 0);
    {
        const gui::BasicPoint<float> origin = lineOrigin(last);
        const float top = origin.y - (slopeSelect->height() - lineSize(last).y) / 2.0f;
        slopeSelect->setPosition(slopeSelect->bounds.get().left, top);
    }

    // Each field sits on the line of its own value; a note-name line keeps
    // its place without a field.
    for (std::int32_t i = 0; i < fieldCount; ++i) {
        gui::FloatValueButton* field = valueFields[std::size_t(i)];
        const bool shown = i != gainField || gain;
        std::int32_t entry = i;
        // Without gain there is no gain entry, so Q moves up from entry 2 to entry 1.
        if (!gain && i == qField)
            entry = 1;
        // Entries and lines differ once a note name takes a line, hence the lookup. A hidden field
        // gets -1, which makes editLine ignore it.
        const std::int32_t line = shown ? lineOfEntry(entry) : -1;
        fieldLines[std::size_t(i)] = line;
        if (field->visible.get() != shown)
            field->visible = shown;
        // A line beyond the label's maximum leaves the field with its former text and bounds.
        if (!shown || line >= maximumLines())
            continue;
        if (gui::Text* text = field->segment(0))
            text->text = lineText(line).text.get();
        const gui::BasicPoint<float> origin = lineOrigin(line);
        const gui::BasicPoint<float> size = lineSize(line);
        const float h = field->height();
        // The field takes its line's width but keeps its own height, centred on the line.
        field->setBounds(origin.x, origin.y - (h - size.y) / 2.0f, size.x, h);
    }
}

float Popup::preferredWidth()
{
    // Without the extra label the base class's measure is enough; with it, the third line has to
    // make room for the label as well.
    if (!extraLabel->visible.get())
        return gui::MultiLabel::preferredWidth();
    const float line0 = lineSize(0).x;
    // With a third line of 60, a label of 70 and a right inset of 23 this gives 105. If that is
    // the widest, a left inset of 23 and twice the margin of 15 bring the total to 181.
    const float line2 = lineSize(2).x + extraLabel->width() - rightInset.get() - 2.0f;
    return std::max({minimumWidth.get(), line0, line2}) + leftInset.get() + 2.0f * innerMargin.get()
           + rightInset.get();
}

void Popup::deleteClicked(void*)
{
    const std::int32_t shown = graph.valueDisplayBand;
    // A shown band outside the selection is deleted alone, and the selected bands stay. In other
    // cases, also when no band is shown, the graph's own deletion decides which bands go.
    if (shown >= 0 && std::size_t(shown) < graph.bands.size() && !graph.bands[std::size_t(shown)]->selected.get()) {
        graph.bands[std::size_t(shown)]->setBandState(2);
        // Comes after the state change, so that the undo state is pushed with the band already
        // deleted.
        owner.pushUndoState(-1);
        return;
    }
    graph.deleteTargets(1);
}

void Popup::editLine(void* sender)
{
    // Hidden fields have line -1 and start no text entry, and neither does an unknown sender.
    for (std::size_t i = 0; i < valueFields.size(); ++i)
        if (sender == valueFields[i] && fieldLines[i] >= 0)
            beginTextEntry(fieldLines[i]);
}

// --- Range steps of a gain gesture ------------------------------------------------------

float Popup::draggedGain() const
{
    // A band outside the selection moves alone: the selection's gains would
    // step the range for bands the gesture leaves where they are.
    float m = editsSelection ? graph.maxSelectedValue(gainSlot) : 0.0f;
    // The bound band counts by magnitude: at -12 dB, against a selection value of 9, the result is
    // 12. Without a valid band or a gain parameter only the selection's value remains.
    if (bandIndex >= 0 && std::size_t(bandIndex) < graph.bands.size())
        if (AbstractPluginParameter* p = graph.bands[std::size_t(bandIndex)]->parameter(gainSlot))
            m = std::max(m, std::fabs(p->value()));
    return m;
}

void Popup::gainGestureBegan(void*)
{
    // Each gesture starts with an empty stack, and pressRange notes the range displayed at its
    // beginning.
    graph.rangeStack.clear();
    graph.pressRange = graph.displayedRange;
}

void Popup::gainValueChanged(void*)
{
    // The value can also change outside a gesture, for instance when another band is shown; the
    // range must not step then.
    if (valueFields[gainField]->editing)
        graph.stepRangeAt(draggedGain());
}

void Popup::gainGestureEnded(void*)
{
    // The range steps belong to one gesture and are dropped with it.
    graph.rangeStack.clear();
    graph.invalidateResultCurves();
}

// --- Listener part ----------------------------------------------------------------------

std::int32_t Popup::maxLinkedChange(gui::ValueControl* control, std::int32_t delta)
{
    return owner.maxLinkedChange(control, delta);
}

void Popup::beginLinkedEdit()
{
    // The cast picks the plugin member of ControlChangeManager, which is reached as a
    // GenericPlugin, instead of the one that editor.plugin gives. Each beginEdit needs the endEdit
    // in endLinkedEdit; without a plugin both are skipped.
    if (GenericPlugin* plugin = static_cast<ControlChangeManager&>(owner).plugin)
        plugin->beginEdit();
}

void Popup::editPhase(gui::ValueControl* control, std::int32_t phase, std::int32_t delta)
{
    // The editor handles the phase first, so that the curves are invalidated after its work is
    // done.
    owner.editPhase(control, phase, delta);
    if (phase == 2)
        graph.invalidateResultCurves();
}

void Popup::endLinkedEdit()
{
    // Closes the edit that beginLinkedEdit opened, through the same plugin pointer.
    if (GenericPlugin* plugin = static_cast<ControlChangeManager&>(owner).plugin)
        plugin->endEdit();
}

// --- The display's side ------------------------------------------------------------------

EQController::EQParameterValueDisplay* SideChainController::createValueDisplay()
{
    // The popup attaches itself to the editor's sideChainController, so it may only be made when
    // that is this display; otherwise it would work on another graph. The caller takes over the
    // new object, as setUp does.
    if (owner != nullptr && owner->sideChainController == this)
        return new QuellixParameterValueDisplay(*owner);
    return EQController::createValueDisplay();
}
