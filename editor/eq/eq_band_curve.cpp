/*
 * Holds one band of the EQ graph: its slot values, their link to the plug-in parameters, its
 * handles and its drawn response. A changed value marks handles and response as stale, and
 * updateHandlePositions and updateResponse rebuild them on demand. Mouse and wheel movement goes
 * through drag and wheel into setValue, which opens a gesture per slot; closeGestures, or an edit
 * with flag 2, ends it. Shape, slope, placement, speakers and enabled state are stored as
 * parameter positions and must pass through valueToEnum before they are compared.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "core/channel_layout.h"
#include "dsp/filters/analog_filter_prototype.h"
#include "dsp/filters/eq_filter.h"
#include "dsp/kernels/vector_kernels.h"
#include "editor/eq/eq_controller.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/eq_band_value_types.h"
#include "plugin/parameters/indexed_plugin_parameter.h"
#include "plugin/state/plugin_settings.h"

namespace {

using Shape = AnalogFilterPrototype::Shape;

constexpr float pi = std::numbers::pi_v<float>;
constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
// The EQ displays design their tilts around this pivot.
constexpr double tiltPivotHz = 640.0;

bool isGainShape(std::int32_t s)
{
    return s == 1 || s == 2 || s == 4 || s == 5 || s == 6 || s == 7 || s == 12;
}

bool isCutShape(std::int32_t s)
{
    return s == 0 || s == 3 || s == 9;
}

bool isShelf(std::int32_t s)
{
    return s == 1 || s == 2 || s == 4 || s == 5;
}

// Half away from zero.
std::int32_t roundAway(float v)
{
    // Casting NaN or a value beyond the 32-bit range is undefined, so non-finite input becomes 0
    // and the rest is limited before the cast.
    if (!std::isfinite(v))
        return 0;
    return std::int32_t(std::round(std::clamp(v, -2.0e9f, 2.0e9f)));
}

float signOf(float v)
{
    return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f;
}

// Wraps a phase into (-pi, pi]; values already at +-pi stay.
float wrapPhase(float v)
{
    if (std::fabs(std::fabs(v) - pi) > FLT_EPSILON) {
        const float s = pi * signOf(v);
        // Shifting by pi in the direction of the sign lets fmod fold both sides alike: 4.0 becomes
        // fmod(7.14, 6.28) - 3.14 = -2.28, and -4.0 becomes 2.28.
        v = std::fmod(v + s, twoPi) - s;
    }
    return v;
}

// The value list of a slot's enumeration parameter, or null when the slot's
// parameter is of another kind.
const IndexedValueList* enumerationList(std::int32_t slot, AbstractPluginParameter* p)
{
    if (p == nullptr)
        return nullptr;
    // The value list belongs to the typed parameter, so each slot tries the one enumeration type
    // it expects; any other type ends in null.
    switch (slot) {
    case EQController::shapeSlot:
        if (auto* q = dynamic_cast<IndexedPluginParameter<Shape>*>(p))
            return &q->values();
        break;
    case EQController::slopeSlot:
        if (auto* q = dynamic_cast<IndexedPluginParameter<EQBandSlope>*>(p))
            return &q->values();
        break;
    case EQController::placementSlot:
        if (auto* q = dynamic_cast<IndexedPluginParameter<StereoPlacement>*>(p))
            return &q->values();
        break;
    case EQController::speakerSlot:
        if (auto* q = dynamic_cast<IndexedPluginParameter<chl::SpeakerSet>*>(p))
            return &q->values();
        break;
    case EQController::enabledSlot:
        if (auto* q = dynamic_cast<IndexedPluginParameter<bool>*>(p))
            return &q->values();
        break;
    default:
        break;
    }
    return nullptr;
}

float distance(gui::BasicPoint<float> a, gui::BasicPoint<float> b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

// These defaults stand until bindSlot brings in parameter values. A band with nothing bound reads
// as placement 2, speaker set 1, enabled and used, so its bandState() is 1.
EQController::Curve::Curve(EQController& owner)
    : owner(owner),
      rangeFadeLink(owner.graphAnimator(), &owner, 1, 255.0f, &rangeFade),
      rangeEmphasisLink(owner.graphAnimator(), &owner, 1, 255.0f, &rangeEmphasis)
{
    values[frequencySlot] = 0.0f;
    values[2] = 1.0f;
    values[3] = 1.0f;
    values[qSlot] = 1.0f;
    values[slopeSlot] = 1.0f;
    values[placementSlot] = 2.0f;
    values[speakerSlot] = 1.0f;
    values[enabledSlot] = 1.0f;
    values[usedSlot] = 1.0f;
    numberLabel.reset(gui::createPlatformText(owner.userInterface()));
    numberLabel->size = 7.0f;
    numberLabel->colour = gui::Color{0, 0, 0, 160};
    speakerLabel.reset(gui::createPlatformText(owner.userInterface()));
    speakerLabel->size = 7.0f;
    speakerLabel->colour = colour.get();
}

EQController::Curve::~Curve()
{
    // The animations work on members of this object and must not outlive it. The animator can be
    // null, in which case there is nothing to cancel.
    if (gui::Animator* a = owner.graphAnimator()) {
        a->cancelAnimationsOf(&rangeFade);
        a->cancelAnimationsOf(&rangeEmphasis);
        a->cancelAnimationsOf(&selectionAlpha);
        a->cancelAnimationsOf(&hoverAlpha);
    }
}

// Keeps the band's focus, selection and hover in step with the owner, starts the matching fades
// and repaints the graph. Bands with a negative index leave the owner's focus alone.
void EQController::Curve::propertyChanged(AbstractProperty* property)
{
    gui::Animator* animator = owner.graphAnimator();
    if (property == &focused) {
        if (bandIndex >= 0) {
            if (focused.get()) {
                // Writes only on a difference, so a focus change that came from the owner is not
                // sent back to it.
                if (owner.focusedBand.get() != bandIndex)
                    owner.focusedBand = bandIndex;
            } else if (owner.focusedBand.get() == bandIndex) {
                owner.focusedBand = -1;
            }
        }
    } else if (property == &selected) {
        if (bandIndex >= 0) {
            // A newly selected band takes the focus only if no band has it. Deselecting, or
            // selecting an unused band, gives up the band's own focus.
            if (selected.get() && bandState() != 2) {
                if (owner.focusedBand.get() == -1)
                    owner.focusedBand = bandIndex;
            } else {
                focused = false;
            }
        }
        gui::startIntAnimation(animator, selectionAlpha, selected.get() ? 255 : 0, &owner,
                               owner.dragState == 3 ? 50 : 250, 1);
        owner.updateResultFade();
        UpdateScope batch(owner);
        owner.updateSelectionCentre();
    } else if (property == &hovered) {
        gui::startIntAnimation(animator, hoverAlpha, hovered.get() ? 255 : 128, &owner, 400, 1);
        if (!hovered.get() && rangeEmphasisRaised) {
            rangeEmphasisRaised = false;
            gui::startIntAnimation(animator, rangeEmphasis, 100, &owner, -1, 1);
        }
        owner.updateResultFade();
    } else if (property == &colour) {
        imagesValid = false;
        speakerLabel->colour = colour.get();
    }
    owner.invalidateRect(owner.localRect);
}

// --- Values ------------------------------------------------------------------------

void EQController::Curve::bindSlot(std::int32_t slot, AbstractPluginParameter* p)
{
    if (slot < 0 || slot >= slotCount)
        return;
    parameters[std::size_t(slot)] = p;
    // Edit flags of 0 take over the parameter's value without a gesture, so binding does not
    // report an edit back. Unbinding with null keeps the last value.
    if (p != nullptr)
        setValue(slot, p->value(), 0);
}

// Limits the value to the parameter's range, stores it, marks the geometry stale and reports the
// edit. With editFlags 0 nothing is reported; 2 closes the gesture at once; another non-zero value
// leaves it open until closeGestures. NaN and slots out of range are ignored.
void EQController::Curve::setValue(std::int32_t slot, float v, std::int32_t editFlags)
{
    if (slot < 0 || slot >= slotCount || std::isnan(v))
        return;
    const std::size_t i = std::size_t(slot);
    AbstractPluginParameter* p = parameters[i];
    if (p != nullptr)
        v = std::clamp(v, p->minValue(), p->maxValue());
    // A value that does not change returns here, before any gesture is opened, reported or closed.
    if (std::fabs(v - values[i]) <= FLT_EPSILON)
        return;
    values[i] = v;
    invalidate();

    // The band has just gone out of use. Focus passes to another band before selected is cleared,
    // because clearing it drops this band's focus and would otherwise leave the owner with no
    // focused band.
    if ((slot == enabledSlot || slot == usedSlot) && bandState() == 2) {
        if (focused.get()) {
            const std::vector<Curve*> used = owner.usedBandsByFrequency();
            if (!used.empty())
                used.back()->focused = true;
        }
        selected = false;
        hovered = false;
    }

    if (editFlags != 0 && p != nullptr && bandIndex >= 0) {
        const std::int32_t index = p->index();
        // The first argument of pluginGesture is 0 to open, 1 for a value and 2 to close.
        // gestureOpen makes sure that a run of edits to one slot opens it just once.
        if (!gestureOpen[i]) {
            gestureOpen[i] = true;
            owner.owningEditor->pluginGesture(0, index, v);
        }
        owner.owningEditor->pluginGesture(1, index, v);
        if (editFlags == 2) {
            gestureOpen[i] = false;
            owner.owningEditor->pluginGesture(2, index, v);
        }
    }

    // Whether a range is drawn depends on both the range and the shape, so either slot can switch
    // it.
    if (slot == rangeSlot || slot == shapeSlot)
        updateHighlightFade();
    else if (slot == speakerSlot)
        updateSpeakerLabel();
}

// Ends the gestures that edits with flag 1 left open. The mark is cleared before the call, so a
// nested call cannot end the same gesture twice.
void EQController::Curve::closeGestures()
{
    for (std::size_t i = 0; i < gestureOpen.size(); ++i) {
        if (!gestureOpen[i])
            continue;
        gestureOpen[i] = false;
        if (parameters[i] != nullptr && bandIndex >= 0)
            owner.owningEditor->pluginGesture(2, parameters[i]->index(), values[i]);
    }
}

// Turns a stored position into the enumeration value it stands for. With the table {3, 1, 7} and
// offset 1, position 2 gives 1, and position 9 is held at the last entry, 7. Slots that are no
// enumeration, or have no value list, pass through unchanged.
float EQController::Curve::valueToEnum(std::int32_t slot, float v)
{
    if (slot < shapeSlot || slot > enabledSlot)
        return v;
    const IndexedValueList* list = enumerationList(slot, parameters[std::size_t(slot)]);
    if (list == nullptr)
        return v;
    const std::int32_t r = roundAway(v);
    if (list->table.empty())
        return float(r);
    const std::int32_t count = std::int32_t(list->table.size());
    const std::int32_t index = std::clamp(r - list->tableOffset, 0, count - 1);
    return float(list->table[std::size_t(index)]);
}

// The inverse of valueToEnum: with the table {3, 1, 7} and offset 1, the value 7 becomes position
// 3. A value missing from the table becomes the first position, and without a table e is returned
// as it is.
float EQController::Curve::enumToValue(std::int32_t slot, float e)
{
    if (slot < shapeSlot || slot > enabledSlot)
        return e;
    const IndexedValueList* list = enumerationList(slot, parameters[std::size_t(slot)]);
    if (list == nullptr || list->table.empty())
        return e;
    const std::int32_t wanted = roundAway(e);
    for (std::size_t k = 0; k < list->table.size(); ++k)
        if (list->table[k] == wanted)
            return float(std::int32_t(k) + list->tableOffset);
    return float(list->tableOffset);
}

std::int32_t EQController::Curve::shape()
{
    return roundAway(valueToEnum(shapeSlot, values[shapeSlot]));
}

float EQController::Curve::slope()
{
    return float(roundAway(valueToEnum(slopeSlot, values[slopeSlot])));
}

std::int32_t EQController::Curve::stereoPlacement()
{
    return roundAway(valueToEnum(placementSlot, values[placementSlot]));
}

std::int32_t EQController::Curve::speakerSet()
{
    return roundAway(valueToEnum(speakerSlot, values[speakerSlot]));
}

float EQController::Curve::gain()
{
    return values[gainSlot];
}

// An unused band is in state 2 whatever its enabled slot holds; otherwise the enabled value
// decides, with 1 for a band that is switched on.
std::int32_t EQController::Curve::bandState()
{
    if (roundAway(values[usedSlot]) == 0)
        return 2;
    return roundAway(valueToEnum(enabledSlot, values[enabledSlot]));
}

void EQController::Curve::setBandState(std::int32_t state)
{
    if (state == bandState())
        return;
    // With a used parameter, state 2 is kept there alone and the enabled slot retains its value.
    // Without one, state 2 goes to the enabled slot like the other states.
    if (parameters[usedSlot] != nullptr) {
        setValue(usedSlot, state == 2 ? 0.0f : 1.0f, 2);
        if (state == 2)
            return;
    }
    setValue(enabledSlot, enumToValue(enabledSlot, float(state)), 2);
}

// --- Band classes ------------------------------------------------------------------

bool EQController::Curve::hasGain()
{
    return isGainShape(shape());
}

bool EQController::Curve::isCut()
{
    return isCutShape(shape());
}

// Shapes 8, 10 and 11 among the numbered ones; drag and levelAt have to treat them apart, since
// they have no level of their own.
bool EQController::Curve::isGainless()
{
    const std::int32_t s = shape();
    return !isGainShape(s) && !isCutShape(s);
}

bool EQController::Curve::isAllPass()
{
    return shape() == 11;
}

bool EQController::Curve::hasQ()
{
    const std::int32_t s = shape();
    if (s >= 7 && s <= 10)
        return true;
    const float k = slope();
    return s != 12 && k > 0.0f && k <= 8.0f;
}

// The parameter's limits are positions, not shapes, so the shape is looked up first: entry 4 of a
// table with offset 1 is position 5, and 5 is what the limits are tested against. Without a
// parameter just the current shape passes.
bool EQController::Curve::isShapeAllowed(std::int32_t wanted)
{
    AbstractPluginParameter* p = parameters[shapeSlot];
    if (p == nullptr)
        return wanted == shape();
    const IndexedValueList* list = enumerationList(shapeSlot, p);
    std::int32_t position = -1;
    if (list != nullptr && !list->table.empty()) {
        for (std::size_t k = 0; k < list->table.size(); ++k)
            if (list->table[k] == wanted)
                position = std::int32_t(k) + list->tableOffset;
        if (position < 0)
            return false;
    } else {
        position = wanted;
    }
    return float(position) >= p->minValue() && float(position) <= p->maxValue();
}

bool EQController::Curve::isSlopeAllowed(std::int32_t wanted)
{
    if (!eqShapeFlags(Shape(shape()), float(wanted), false))
        return false;
    AbstractPluginParameter* p = parameters[slopeSlot];
    return p == nullptr || (float(wanted) >= p->minValue() && float(wanted) <= p->maxValue());
}

// Moves to the next permitted value and wraps from the maximum to 0. The loop makes at most
// maximum + 1 steps, so a value in range comes back to where it started if no other is permitted.
void EQController::Curve::cycleValue(std::int32_t slot)
{
    if (slot == slopeSlot && shape() == 12)
        return;
    AbstractPluginParameter* p = parameters[std::size_t(slot)];
    std::int32_t v = roundAway(p != nullptr ? p->value() : values[std::size_t(slot)]);
    const std::int32_t maximum = p != nullptr ? roundAway(p->maxValue()) : (slot == slopeSlot ? 9 : 1);
    if (maximum < 0)
        return;
    for (std::int32_t tries = 0; tries <= maximum; ++tries) {
        v = (v + 1) % (maximum + 1);
        bool skipped = false;
        if (slot == enabledSlot)
            skipped = v == 2;
        else if (slot == slopeSlot) {
            // The candidate is a position and has to be translated before the filter design can
            // judge it together with the current shape.
            const float e = valueToEnum(slopeSlot, float(v));
            skipped = e == -1.0f || !eqShapeFlags(Shape(shape()), e, false);
        }
        if (!skipped)
            break;
    }
    setValue(slot, float(v), 2);
    owner.notifyBandsChanged();
}

void EQController::Curve::stepSlope(std::int32_t steps)
{
    // Truncating first puts a stored 2.7 stepped by one on 3 instead of 3.7. Flag 1 leaves the
    // gesture open for further steps.
    setValue(slopeSlot, std::trunc(values[slopeSlot]) + float(steps), 1);
}

// --- Result-curve membership -------------------------------------------------------

bool EQController::Curve::inGroupOf(std::int32_t key)
{
    // The key -1 stands for no particular curve and matches any group; other keys outside the list
    // match none.
    if (key == -1)
        return true;
    if (key < 0 || key >= std::int32_t(owner.resultCurves.size()))
        return false;
    return groupId == owner.resultCurves[std::size_t(key)]->group;
}

// The first fixedResultCurves curves take bands of placement 2 or of their own placement, and any
// placement when the layout has fewer than two channels. Later curves need the same placement and
// speaker set, and a phase view admits all-pass bands only.
bool EQController::Curve::contributesTo(std::int32_t key)
{
    if (!inGroupOf(key) || !reachesLayout())
        return false;
    // The key -1 passes inGroupOf but names no curve, so it has to be refused before the list is
    // indexed.
    if (key < 0 || key >= std::int32_t(owner.resultCurves.size()))
        return false;
    const ResultCurve& curve = *owner.resultCurves[std::size_t(key)];
    const std::int32_t p = stereoPlacement();
    if (key < owner.fixedResultCurves)
        return owner.layoutChannelCount() < 2 || p == 2 || p == curve.placement;
    if (p != curve.placement || speakerSet() != curve.speakerSet)
        return false;
    return curve.view.get() != phaseView || isAllPass();
}

// Passes over phase curves of the same placement, speakers and group. The result is null when no
// curve matches, so callers have to check it.
EQController::ResultCurve* EQController::Curve::findResultCurve()
{
    const std::int32_t p = stereoPlacement();
    const std::int32_t s = speakerSet();
    for (ResultCurve* curve : owner.resultCurves)
        if (curve->placement == p && curve->speakerSet == s && curve->group == groupId
            && curve->view.get() != phaseView)
            return curve;
    return nullptr;
}

// Asks whether at least one channel of the current layout belongs to the band's speaker set. A
// band without a placement or speaker parameter reaches any layout.
bool EQController::Curve::reachesLayout()
{
    if (parameters[placementSlot] == nullptr || parameters[speakerSlot] == nullptr)
        return true;
    const std::int32_t s = speakerSet();
    const std::int32_t layout = owner.channelLayout();
    // Placement 2 always goes on to the channel search. Other placements need a layout other than
    // 0 and a speaker set other than 4, 5 and 12; failing that the answer is false without a
    // search.
    if (stereoPlacement() == 2 || (layout != 0 && s != 4 && s != 5 && s != 12)) {
        const int channels = chl::getLayoutChannels(layout);
        for (int c = 0; c < channels; ++c)
            if (chl::speakerMatchesAngle(chl::speakerDescriptor(layout, c), s))
                return true;
    }
    return false;
}

bool EQController::Curve::isActive()
{
    return !owner.bandsInactive && bandState() == 1 && reachesLayout() && !owner.hideBandCurves.get()
        && !(isAllPass() && owner.hideAllPassCurves.get());
}

// Wider than isActive: a band that is switched off but still in use is visible although it is not
// active.
bool EQController::Curve::isVisible()
{
    return bandState() != 2;
}

// --- Levels and maps ---------------------------------------------------------------

float EQController::Curve::rangeOffset()
{
    if (!hasGain())
        return 0.0f;
    const float g = gain();
    // The sum is limited to 30 either way and the offset is what remains of the range: gain 24
    // with range 12 gives 30 - 24 = 6.
    return std::clamp(g + values[rangeSlot], -30.0f, 30.0f) - g;
}

// Kind 0 is the base level, 1 the range offset, 2 the level with the range added, and other kinds
// the one further from 0. For gain 4 and range -6 these are 4, -6, -2 and 4. While no range is
// shown, kinds other than 1 give the base level.
float EQController::Curve::levelAt(std::int32_t kind)
{
    const std::int32_t s = shape();
    const float level = isGainShape(s) ? gain() : (s == 0 || s == 3) ? qToGain(values[qSlot]) : 0.0f;
    const float offset = rangeOffset();
    if (kind == 1)
        return offset;
    if (kind == 0 || !rangeShown)
        return level;
    if (kind == 2)
        return level + offset;
    return std::fabs(level) > std::fabs(level + offset) ? level : level + offset;
}

float EQController::Curve::gainToY(float g)
{
    // The qualified name calls the base class's map directly, even if a derived graph overrides
    // it.
    return owner.FrequencyGainDisplay::gainToY(g);
}

float EQController::Curve::yToGain(float y)
{
    return owner.yToGain(y);
}

void EQController::Curve::gainsToRows(const float* gains, float* rows, std::int32_t count)
{
    if (count > 0)
        owner.gainsToY(gains, gains + count, rows);
}

// Couples the two parameters through their normalised positions: a gain at position 0.25 gives the
// Q at position 0.25. This is how shapes without a gain use the vertical axis. The result is 1
// unless both parameters are bound.
float EQController::Curve::gainToQ(float g)
{
    AbstractPluginParameter* gp = parameters[gainSlot];
    AbstractPluginParameter* qp = parameters[qSlot];
    if (gp == nullptr || qp == nullptr)
        return 1.0f;
    return qp->denormalise(gp->normalise(g));
}

// The inverse of gainToQ. It gives a cut its handle height; without both parameters the result is
// 0, the 0 dB row.
float EQController::Curve::qToGain(float q)
{
    AbstractPluginParameter* gp = parameters[gainSlot];
    AbstractPluginParameter* qp = parameters[qSlot];
    if (gp == nullptr || qp == nullptr)
        return 0.0f;
    return gp->denormalise(qp->normalise(q));
}

float EQController::Curve::filterQ()
{
    AbstractPluginParameter* qp = parameters[qSlot];
    // The slot holds the parameter's own scale, while the filter design takes the plain value.
    return qp != nullptr ? qp->valueToPlain(values[qSlot]) : values[qSlot];
}

// Makes a drag cover the same gain span at any zoom: a maximum gain of 30 over a displayed range
// of 6 gives 5. The zero test guards the division.
float EQController::Curve::gainRangeRatio()
{
    AbstractPluginParameter* gp = parameters[gainSlot];
    if (gp == nullptr || owner.displayedRange == 0.0f)
        return 1.0f;
    return gp->maxValue() / owner.displayedRange;
}

// Brings the converted squares in computeMagnitudeResponse back to decibels.
float EQController::Curve::responseScale()
{
    return 0.5f;
}

// updateResponse fills the phase buffer just for all-pass bands, which agrees with contributesTo
// admitting no others to a phase view.
AlignedFloatBuffer* EQController::Curve::responseFor(std::int32_t key)
{
    if (key >= 0 && key < std::int32_t(owner.resultCurves.size())
        && owner.resultCurves[std::size_t(key)]->view.get() == phaseView)
        return &phase;
    return &response;
}

gui::Color EQController::Curve::currentColour()
{
    return colour.get();
}

std::int32_t EQController::Curve::reservedZero()
{
    return 0;
}

bool EQController::Curve::reservedTrue()
{
    return true;
}

bool EQController::Curve::reservedFalse()
{
    return false;
}

void EQController::Curve::setDragScale(float factor)
{
    dragScale = factor;
}

// --- Geometry and response ---------------------------------------------------------

float EQController::Curve::snap(float v)
{
    return owner.userInterface().deviceBacking.snap(v);
}

// Only marks the geometry as stale. The result curves include this band's response, so they become
// stale with it.
void EQController::Curve::invalidate()
{
    handleValid = false;
    responseValid = false;
    owner.invalidateResultCurves();
}

void EQController::Curve::updateHandlePositions()
{
    // While the displayed range is still moving, cached rows belong to an earlier range, so the
    // positions are computed again on every call.
    if (handleValid && rangeGeometryValid && owner.rangeSettled())
        return;
    handleValid = true;
    handle.x = snap(owner.logFrequencyToX(values[frequencySlot]));
    const float g = gain();
    const float r = rangeOffset();
    gainRow = snap(gainToY(g));
    rangeRow = snap(gainToY(g + r));
    handle.y = handleY();
    rangeHandle.x = handle.x;
    rangeHandle.y = isShelf(shape()) ? snap(gainToY((g + r) * 0.5f)) : rangeRow;
}

// The row depends on the shape: the gain itself, the Q mapped to a gain for cuts, or half the gain
// for shelves, so a shelf of 12 dB has its handle on the 6 dB row. Shapes without a level sit on
// the 0 dB row.
float EQController::Curve::handleY()
{
    const std::int32_t s = shape();
    float level = 0.0f;
    if (s == 7)
        level = gain();
    else if (isCutShape(s))
        level = hasQ() ? qToGain(values[qSlot]) : 0.0f;
    else if (s == 6 || s == 12)
        level = gain();
    else if (isShelf(s))
        level = gain() * 0.5f;
    return snap(gainToY(level));
}

// The handles come first because both passes use their snapped positions. The passes share the
// response buffer, so the range pass runs first and is copied into its rows; the second must leave
// the plain gain response behind, since responseFor hands that buffer out.
void EQController::Curve::updateResponse()
{
    if (responseValid && owner.rangeSettled() && rangeGeometryValid)
        return;
    // Column c is stored at index c + 2, so the four extra entries are two beyond each end of the
    // width.
    const std::int32_t n = std::max(std::int32_t(owner.width()), 0) + 4;
    responseRows.resize(n);
    responseValid = true;
    updateHandlePositions();

    if (rangeShown) {
        // The gain is read back from the snapped row, so the curve meets the handle and not a
        // point slightly beside it.
        computeResponse(yToGain(rangeRow));
        rangeRows.resize(n);
        gainsToRows(response.data(), rangeRows.data(), n);
    } else {
        rangeRows.free();
    }
    computeResponse(yToGain(gainRow));

    if (isAllPass()) {
        phase.resize(n);
        computePhaseResponse(owner.xToLogFrequencyOf(handle.x), gain(), filterQ(), phase);
        const float top = owner.topInset.get() + owner.inset.get();
        const float bottom = top + 2.0f * owner.gainHalfHeight();
        // Maps -pi to the bottom and pi to the top: with top 10 and bottom 210, phase 0 lands on
        // 210 - 100 = 110.
        for (std::int32_t k = 0; k < n; ++k)
            responseRows[k] = bottom + (phase[k] + pi) * (top - bottom) / twoPi;
    } else {
        gainsToRows(response.data(), responseRows.data(), n);
    }
    // Set last, because updateHandlePositions reads it too. Geometry built while the range was
    // moving stays marked, and the next call rebuilds it.
    rangeGeometryValid = owner.rangeSettled();
}

void EQController::Curve::computeResponse(float g)
{
    computeMagnitudeResponse(shape(), slope(), owner.xToLogFrequencyOf(handle.x), g, filterQ(), response);
}

// Designs the band's filter and samples it at the frequency of each column. The buffer holds
// squared magnitudes until the conversion near the end and decibels afterwards.
void EQController::Curve::computeMagnitudeResponse(std::int32_t s, float k, float f, float g, float q,
                                                   AlignedFloatBuffer& buffer)
{
    const std::int32_t w = std::max(std::int32_t(owner.width()), 0);
    const std::int32_t n = w + 4;
    buffer.resize(n);
    const float scaled = std::clamp(g * owner.gainScale.get(), -30.0f, 30.0f);
    AnalogFilterPrototype prototype;
    computeEQBandPrototype(Shape(s), k, scaled, q, std::exp2(double(f)), prototype, tiltPivotHz);
    // The frequency table may be shorter than the buffer. The remaining entries get 1, which
    // becomes 0 dB.
    const std::int32_t known = std::min(n, owner.columnFrequencies.size());
    prototype.magnitudeSquared(owner.columnFrequencies.data(), buffer.data(), known);
    for (std::int32_t i = known; i < n; ++i)
        buffer[i] = 1.0f;
    if (s == 7 || s == 10) {
        // The columns rarely hit the centre frequency: its column gets the exact peak.
        const std::int32_t column = roundAway(owner.logFrequencyToX(f));
        if (column >= 0 && column <= w - 1) {
            const float peak = std::pow(10.0f, scaled / 20.0f);
            // Squared like the other entries at this stage: a scaled gain of 6 dB is a factor of
            // 1.995 and is stored as 3.98.
            buffer[column + 2] = s == 7 ? peak * peak : 0.0f;
        }
    }
    // Converting a squared magnitude as if it were a gain doubles the decibels: a factor of 2 is
    // held as 4 and gives 12.04, which a scale of 0.5 turns into 6.02.
    vectorGainToDecibels(buffer.data(), buffer.data(), n);
    const float scale = responseScale();
    for (float& v : buffer)
        v *= scale;
}

void EQController::Curve::computePhaseResponse(float f, float g, float q, AlignedFloatBuffer& buffer)
{
    const std::int32_t n = std::max(std::int32_t(owner.width()), 0) + 4;
    buffer.resize(n);
    const float scaled = std::clamp(g * owner.gainScale.get(), -30.0f, 30.0f);
    AnalogFilterPrototype prototype;
    computeEQBandPrototype(Shape::AllPass, slope(), scaled, q, std::exp2(double(f)), prototype, tiltPivotHz);
    // Each section adds its phase to the buffer, so the buffer has to start at zero.
    buffer.clear();
    const std::int32_t known = std::min(n, owner.columnFrequencies.size());
    for (int i = 0; i < prototype.sectionCount(); ++i)
        prototype.section(i).addPhase(owner.columnFrequencies.data(), buffer.data(), known);
    // Wrapping waits for the full sum, which can span more than one turn.
    for (float& v : buffer)
        v = wrapPhase(v);
    // Draw each wrap as a vertical jump between the axis ends.
    for (std::int32_t k = 1; k <= n - 3; ++k) {
        // The loop bounds keep k - 1 and k + 2 inside the buffer: for n = 804, k ends at 801 and
        // touches at most entry 803.
        const float next = buffer[k + 1];
        // A sign change counts as a wrap only if the next value is beyond 2 radians, so an
        // ordinary crossing of zero is left alone. With 3.0 followed by -3.1, the four entries
        // become pi, pi, -pi, -pi.
        if (signOf(buffer[k]) != signOf(next) && std::fabs(next) > 2.0f) {
            const float o = pi * signOf(next);
            buffer[k + 1] = o;
            buffer[k + 2] = o;
            buffer[k] = -o;
            buffer[k - 1] = -o;
        }
    }
}

bool EQController::Curve::rangeHandleHit(gui::BasicPoint<float> point)
{
    if (!rangeShown)
        return false;
    updateHandlePositions();
    // Where the two handles overlap the main one wins: the range handle cannot be hit within 10
    // units of it.
    return distance(point, handle) > 10.0f && distance(point, rangeHandle) <= 10.0f;
}

// --- Labels and fades --------------------------------------------------------------

void EQController::Curve::updateSpeakerLabel()
{
    const std::int32_t s = speakerSet();
    std::string text;
    // Speaker set 1 keeps an empty label. The bounds test also keeps unknown sets from reading
    // past the table of names.
    if (s != 1 && s >= 0 && s < chl::speakerSetCount) {
        text = chl::speakerSetShortNames[s];
        if (s == 0)
            text += "+LFE";
    }
    speakerLabel->text = text;
}

void EQController::Curve::updateHighlightFade()
{
    const bool shown = hasGain() && std::fabs(values[rangeSlot]) > FLT_EPSILON;
    // Only a switch between shown and hidden starts the fade, so a series of range edits does not
    // restart it.
    if (shown == rangeShown)
        return;
    rangeShown = shown;
    gui::startIntAnimation(owner.graphAnimator(), rangeFade, shown ? 255 : 0, &owner, -1, 1);
}

// Shows the values of this band, but only while it is the hovered one, the shared setting asks for
// displays and MIDI learn is off. The display is created on first need.
void EQController::Curve::refreshValueDisplay()
{
    GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    if (shared == nullptr || !shared->showComponentDisplays.get())
        return;
    if (owner.owningEditor->isMidiLearnActive() || bandIndex < 0 || owner.hoveredBand != bandIndex)
        return;
    if (owner.valueDisplay == nullptr)
        owner.valueDisplay = owner.createValueDisplay();
    owner.showValueDisplayFor(bandIndex);
    if (owner.valueDisplay != nullptr)
        owner.valueDisplay->setShown(false);
}

// Ordering for a sort: used bands by rising frequency, unused ones last. An unused first argument
// gives false even against another unused band, which keeps the two equivalent as a sort requires.
bool EQController::Curve::usedBandOrder(Curve* a, Curve* b)
{
    if (a->bandState() == 2)
        return false;
    return b->bandState() == 2 || b->values[frequencySlot] > a->values[frequencySlot];
}

// --- Edits -------------------------------------------------------------------------

void EQController::Curve::placeAt(gui::BasicPoint<float> point, std::int32_t modifiers, std::int32_t placement,
                                  std::int32_t speakers)
{
    const NewBandValues v = owner.newBandValues(point, modifiers, this, 2, 1);
    float q = v.q;
    // newBandValues returns Q in display units, whereas the slot takes the parameter's own value.
    if (AbstractPluginParameter* qp = parameters[qSlot])
        q = qp->displayToValue(q);
    setValue(frequencySlot, v.logFrequency, 2);
    setValue(shapeSlot, enumToValue(shapeSlot, float(v.shape)), 2);
    setValue(placementSlot, enumToValue(placementSlot, float(placement)), 2);
    setValue(speakerSlot, enumToValue(speakerSlot, float(speakers)), 2);
    setValue(gainSlot, v.gain, 2);
    setValue(rangeSlot, v.range, 2);
    setValue(qSlot, q, 2);
    updateSpeakerLabel();
    setValue(slopeSlot, enumToValue(slopeSlot, float(v.slope)), 2);
    placed.notify(this);
    // The band comes into use last, when its values are complete, so it does not appear with those
    // of its previous use. The listeners of placed have already run by then.
    setBandState(1);
    updateHandlePositions();
}

// Reads the source's parameters rather than its slot values and skips slots without one. Each copy
// is a complete edit, limited to this band's own parameter range.
void EQController::Curve::copyValuesFrom(Curve& other)
{
    for (std::int32_t i = 0; i < slotCount; ++i)
        if (AbstractPluginParameter* p = other.parameters[std::size_t(i)])
            setValue(i, p->value(), 2);
}

void EQController::Curve::resetRange()
{
    setValue(rangeSlot, 0.0f, 2);
    setValue(16, 0.0f, 2);
    setValue(3, 1.0f, 2);
    if (owner.hoveredBand == bandIndex && owner.valueDisplay != nullptr && owner.valueDisplay->isShown())
        refreshValueDisplay();
}

// Records the values from which later moves are measured: the range offset, the range or the gain,
// or the Q expressed as a gain for shapes without one. Only the vertical start is set, so a change
// of mode in mid-drag does not move the frequency anchor kept by drag.
void EQController::Curve::beginDrag(std::int32_t mode, gui::BasicPoint<float> point, std::int32_t)
{
    dragStart.y = point.y;
    if (mode == 3)
        startLevel = rangeOffset();
    else if (hasGain())
        startLevel = owner.rangeDragMode != 0 && mode != 2 ? values[rangeSlot] : gain();
    else
        startLevel = qToGain(values[qSlot]);
    startQ = values[qSlot];
    wheelTracker.initState();
}

// Phase 0 starts a drag, 1 moves and 2 ends it. Mode 1 moves the level, 2 the Q, 3 the range, and
// 5 leaves just the frequency. Each selected band receives the same points and works from its own
// start values.
void EQController::Curve::drag(std::int32_t phase, gui::BasicPoint<float> point, std::int32_t modifiers)
{
    if (!selected.get())
        return;
    if (phase == 2) {
        dragMode = 0;
        closeGestures();
        return;
    }
    // The inequality acts as an exclusive or: with qDragFirst set, holding the key of bit 4
    // selects the level and releasing it selects Q.
    const bool qRequest = ((modifiers & 4) != 0) != qDragFirst.get();
    const bool gainless = isGainless();
    const bool rangeDragAllowed = !owner.rangeDragDisabled.get();
    std::int32_t mode;
    if (qRequest)
        mode = gainless && rangeDragAllowed ? 1 : 2;
    else if (gainless && rangeDragAllowed)
        mode = 1;
    else
        mode = owner.rangeDragMode != 0 ? 3 : 1;
    if (gainless && !qRequest) {
        // In a mixed selection the vertical movement belongs to the bands that have a gain or are
        // cuts, so a gainless band follows sideways only.
        for (Curve* other : owner.bands)
            if (other->selected.get() && other->bandState() != 2 && !other->isGainless())
                mode = 5;
    }

    const bool fine = (modifiers & 1) != 0;
    if (mode == 2 && owner.focusedBand.get() >= 0 && owner.focusedBand.get() < std::int32_t(owner.bands.size())) {
        Curve& focus = *owner.bands[std::size_t(owner.focusedBand.get())];
        // The sign comes from the focused band for the whole selection, so bells with opposite
        // gains still change their Q in the same direction.
        qSign = focus.levelAt(owner.rangeDragMode != 0 ? 2 : 0) >= 0.0f ? 1.0f : -1.0f;
    }
    // Toggling fine control sets new anchors at the current position. Otherwise the factor of 0.1
    // would apply to the whole distance so far and the values would jump.
    if (phase == 0 || fine != dragFine) {
        dragStart.x = point.x;
        anchorColumn = owner.logFrequencyToX(values[frequencySlot]);
    }
    if (phase == 0 || fine != dragFine || mode != dragMode)
        beginDrag(mode, point, modifiers);
    dragMode = mode;
    dragFine = fine;
    wheelKeys = modifiers & 6;

    if (phase != 1)
        return;
    float dx = point.x - dragStart.x;
    float dy = point.y - dragStart.y;
    if (fine) {
        dx *= 0.1f;
        dy *= 0.1f;
    }
    // Measured from the anchor column and not from the last move, so rounding does not add up over
    // a long drag.
    if (parameters[frequencySlot] != nullptr && owner.rangeDragMode != 2)
        setValue(frequencySlot, owner.xToLogFrequencyOf(anchorColumn + dx), 1);
    if (mode == 2) {
        // Q moves in increments, so the vertical start follows the pointer after each step that
        // was used.
        if (dragQ(dy, modifiers))
            dragStart.y = point.y;
    } else if (mode == 1 || mode == 3) {
        const float baseRow = gainToY(startLevel);
        float offset;
        if (gainless)
            offset = gainRangeRatio() * dy * (shape() == 8 ? -1.0f : 1.0f);
        else
            offset = owner.displayedRange != 0.0f ? dy * dragScale * (owner.pressRange / owner.displayedRange) : 0.0f;
        // Without a gainless shape, pressRange keeps the gain under the pointer steady if the zoom
        // changes: a press at range 12, now shown at 6, turns 10 units into 20, which is the same
        // gain step.
        const float level = yToGain(baseRow + offset);
        if (mode == 3) {
            setValue(rangeSlot, level, 1);
        } else if (hasGain()) {
            setValue(gainSlot, level, 1);
            coupleGainAndQ(gainSlot);
        } else if (hasQ() && parameters[qSlot] != nullptr) {
            setValue(qSlot, gainToQ(level), 1);
        }
    }
    refreshValueDisplay();
}

// Returns true when the vertical distance was used up. A distance of 20 changes Q by 0.1: upwards
// for a bell with qSign 1, downwards for other shapes.
bool EQController::Curve::dragQ(float dy, std::int32_t)
{
    if (parameters[qSlot] == nullptr || !hasGain())
        return false;
    const bool bell = shape() == 7;
    const float q = bell ? values[qSlot] + dy * 0.005f * qSign : values[qSlot] - dy * 0.005f;
    setValue(qSlot, q, 1);
    // Q is read back from the slot, so the limited value drives the gain. At startQ the two
    // factors cancel and the gain is startLevel again.
    if (bell && owner.gainQInteraction.get())
        setValue(gainSlot,
                 shapeCurveFactor(values[qSlot], startLevel) - shapeCurveFactor(startQ, startLevel) + startLevel, 1);
    return true;
}

void EQController::Curve::coupleGainAndQ(std::int32_t slot)
{
    if (shape() != 7 || !owner.gainQInteraction.get())
        return;
    if (slot == gainSlot) {
        // Both terms refer to the start of the drag, so returning to startLevel restores startQ.
        // From a start level of 0, a gain of 30 adds the full 0.125.
        const float q = startQ
            + 0.125f * (std::pow(std::fabs(gain() / 30.0f), 1.3f) - std::pow(std::fabs(startLevel / 30.0f), 1.3f));
        setValue(qSlot, q, 1);
    } else if (slot == qSlot) {
        setValue(gainSlot,
                 shapeCurveFactor(values[qSlot], startLevel) - shapeCurveFactor(startQ, startLevel) + startLevel, 1);
    }
}

// Phase 0 resets the tracker, phase 1 applies the delta, and other phases end the wheel action. At
// the end the gestures are closed unless the owner is in drag state 8.
void EQController::Curve::wheel(std::int32_t phase, std::int32_t modifiers, float delta, float)
{
    if (phase != 0 && phase != 1) {
        wheelSlot = -1;
        wheelKeys = -1;
        wheelLevel = -1;
        if (owner.dragState != 8) {
            dragMode = 0;
            closeGestures();
        }
        return;
    }
    const bool ctrl = (modifiers & 4) != 0;
    const bool alt = (modifiers & 2) != 0;
    std::int32_t target;
    if (isCut()) {
        // A cut reacts only while the other selected bands in use are cuts too; in a mixed
        // selection it leaves the wheel to the rest.
        for (Curve* other : owner.bands)
            if (other->selected.get() && other->bandState() != 2 && !other->isCut())
                return;
        target = ctrl ? qSlot : slopeSlot;
    } else if (owner.dragState == 8) {
        target = qSlot;
    } else {
        target = ctrl ? gainSlot : alt ? rangeSlot : qSlot;
    }
    AbstractPluginParameter* p = parameters[std::size_t(target)];
    if (p == nullptr)
        return;
    if (phase == 0) {
        wheelTracker.initState();
        return;
    }
    if (target == slopeSlot) {
        // The tracker gets the number of slope intervals, so the wheel moves in whole slopes:
        // limits 0 and 9 give 9 steps.
        wheelTracker.steps = std::int32_t(std::trunc(p->maxValue())) - std::int32_t(std::trunc(p->minValue()));
        const std::int32_t steps = wheelTracker.wheelSteps(1, delta, delta, modifiers);
        if (steps != 0)
            stepSlope(steps);
        refreshValueDisplay();
        return;
    }
    wheelTracker.steps = 4096;
    if ((modifiers & 1) != 0)
        delta *= 0.1f;
    const std::int32_t keys = modifiers & 6;
    // A first wheel move, another level kind or other keys need fresh start values, because
    // coupleGainAndQ measures from startLevel and startQ.
    if (dragMode != 4 || owner.wheelLevelKind != wheelLevel || keys != wheelKeys) {
        beginDrag(owner.wheelLevelKind, gui::BasicPoint<float>{dragStart.x, dragStart.y}, modifiers);
        dragMode = 4;
        wheelLevel = owner.wheelLevelKind;
        wheelKeys = keys;
    }
    wheelSlot = target;
    // Gain and range steps follow the zoom: a delta of 0.1 at a displayed range of 12 and a drag
    // scale of 1 moves them by 1.2. Q ignores the zoom.
    const float change = target == qSlot ? delta * 2.0f : delta * owner.displayedRange * dragScale;
    setValue(target, values[std::size_t(target)] + change, 1);
    // When the gain is the target, the range takes the opposite change and their sum stays in
    // place: gain 3 and range 4 become 4 and 3 for a change of 1.
    if (ctrl && alt)
        setValue(rangeSlot, values[rangeSlot] - change, 1);
    // Runs after the new value is stored, since the coupling reads it back from the slot.
    if (shape() == 7 && (target == gainSlot || target == qSlot))
        coupleGainAndQ(target);
    refreshValueDisplay();
}

