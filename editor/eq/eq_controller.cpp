/*
 * Sets up and tears down the EQ graph, converts between pixels and frequency or gain, and answers
 * hit tests and edits on the band list. A bandState of 2 marks a band as unused while it stays in
 * the list. A change of focusedBand reaches propertyChanged, which brings the focus flags and the
 * selection into line; code that changes several bands wraps the work in an UpdateScope. Handle
 * positions have to be refreshed before they are read. Plug-in values come in through
 * parameterChanged, and finished edits leave as undo steps through notifyBandsChanged.
 */
#include "editor/eq/eq_controller.h"

#include <algorithm>
#include <cmath>

#include "core/channel_layout.h"
#include "editor/eq/eq_peak_labels.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/canvas.h"
#include "gui/core/menu.h"
#include "gui/core/popup_menu.h"
#include "gui/core/text.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

// Rebuilds the graph's result curves when the plug-in's channel layout changes.
class LayoutDelegate final : public ControlChangeManager::ChannelLayoutDelegate
{
public:
    // The editor owns this object while it refers back to the graph, so the graph's destructor has
    // to take it off the editor's list.
    explicit LayoutDelegate(EQController& graph) : graph(graph) {}
    void layoutChanged(std::int32_t) override { graph.rebuildResultCurves(); }
    void channelCountChanged(std::int32_t) override {}

private:
    EQController& graph;
};

} // namespace

EQController::EQController(GenericPluginInterfaceBase* editor)
    : FrequencyGainDisplay(*editor->userInterface, editor),
      owningEditor(editor),
      previewFade(nullptr, this, 1, 255.0f, &previewAlpha),
      selectionChangedNotification(*this, selectionChanged, this),
      selectionCentreChangedNotification(*this, selectionCentreChanged, this),
      undoStepNotification(*this, undoStepRequested, this)
{
    previewFade.animator = animator;
    for (auto& image : images)
        image = std::make_unique<gui::ImageRef>(userInterface());
    gainScale.setMaximum(2.0f);
    showFrequencyLabels = true;
    gui::UserInterface& ui = userInterface();
    selectionFadeTimer = ui.createTimer();
    selectionFadeTimer->timerEvent.setPrimaryHandler(this, &EQController::selectionFadeTimerFired);
    grabTimer = ui.createTimer();
    grabTimer->interval = 1000;
    grabTimer->timerEvent.setPrimaryHandler(this, &EQController::grabTimerFired);
    doubleClickTimer = ui.createTimer();
    doubleClickTimer->timerEvent.setPrimaryHandler(this, &EQController::doubleClickTimerFired);
    pressTimer = std::make_unique<WindowsIntervalTimer>();
    undoStepRequested.setPrimaryHandler(this, &EQController::pushUndoStep);
    bandMenu = ui.platformDelegate().createPopupMenu();
    if (bandMenu != nullptr)
        bandMenu->openingEvent.setPrimaryHandler(this, &EQController::bandMenuOpening);
    createBandMenu();
    peakLabels = std::make_unique<SpectrumPeakLabels>(*this);
    auto delegate = std::make_unique<LayoutDelegate>(*this);
    // The raw pointer is kept before release() hands ownership to the editor; the destructor uses
    // it only to find the entry.
    layoutDelegate = delegate.get();
    owningEditor->addChannelLayoutDelegate(delegate.release());
}

EQController::~EQController()
{
    auto& delegates = owningEditor->channelLayoutDelegates;
    for (auto it = delegates.rbegin(); it != delegates.rend(); ++it) {
        if (it->get() == layoutDelegate) {
            // A reverse iterator's base() points one element past it, so stepping once first gives
            // the forward iterator for the matching element. The delegate goes before the curves
            // do, so a layout change cannot call into a half-destroyed graph.
            delegates.erase(std::next(it).base());
            break;
        }
    }
    delete bandMenu;
    delete valueDisplay;
    pressTimer.reset();
    delete doubleClickTimer;
    delete selectionFadeTimer;
    delete grabTimer;
    for (Curve* band : bands)
        delete band;
    bands.clear();
    for (ResultCurve* curve : resultCurves)
        delete curve;
    resultCurves.clear();
    // previewAlpha is a member, so an animation left running on it would write to freed memory.
    if (animator != nullptr)
        animator->cancelAnimationsOf(&previewAlpha);
}

// --- Geometry ----------------------------------------------------------------------

float* EQController::gainsToY(const float* first, const float* last, float* out) const
{
    // The leading :: reaches the free function; without it the name would find this three-argument
    // member and the call would not compile.
    return ::gainsToY(first, last, out, *this);
}

float EQController::logFrequencyToX(float logFrequency) const
{
    const float span = maxLogFrequency.get() - minLogFrequency.get();
    // With limits 1 and 4, a plot 600 wide and a value of 2, x is inset + 1 * 600 / 3 = inset +
    // 200. Equal limits would divide by zero, so they give the left edge.
    if (span == 0.0f)
        return inset.get();
    return inset.get() + (logFrequency - minLogFrequency.get()) * plotWidth() / span;
}

float EQController::xToLogFrequencyOf(float x) const
{
    const float w = plotWidth();
    if (w == 0.0f)
        return minLogFrequency.get();
    return xToLogFrequency(x);
}

float EQController::gainHalfHeight() const
{
    return float(halfHeight());
}

float EQController::yToGain(float y) const
{
    const float half = gainHalfHeight();
    if (half == 0.0f)
        return 0.0f;
    // The top of the plot is +displayedRange and half the height lower is 0. With a range of 12
    // and a half height of 100, a point 50 below the top gives 12 - 50 * 12 / 100 = 6.
    return displayedRange - (y - inset.get() - topInset.get()) * displayedRange / half;
}

std::int32_t EQController::channelLayout() const
{
    return owningEditor->plugin != nullptr ? owningEditor->plugin->channelLayout() : chl::layoutStereo;
}

std::int32_t EQController::layoutChannelCount() const
{
    return chl::getLayoutChannels(channelLayout());
}

// --- Bands -------------------------------------------------------------------------

void EQController::appendBand(Curve* band)
{
    // bandIndex is the band's position in bands, so it is taken before the push. Other methods
    // index bands with it.
    band->bandIndex = std::int32_t(bands.size());
    bands.push_back(band);
    groupCount = std::max(groupCount, band->groupId + 1);
    selectionMask.resize(bands.size());
}

std::int32_t EQController::usedBandCount() const
{
    std::int32_t n = 0;
    for (Curve* band : bands)
        if (band->bandState() != 2)
            ++n;
    return n;
}

std::int32_t EQController::targetCount(std::int32_t mode) const
{
    std::int32_t n = 0;
    // In mode 1 with no focused band every used band is a target; otherwise only the selected ones
    // are. deleteTargets repeats this rule and must stay in step.
    for (Curve* band : bands)
        if (band->bandState() != 2 && ((focusedBand.get() == -1 && mode == 1) || band->selected.get()))
            ++n;
    return n;
}

std::vector<EQController::Curve*> EQController::usedBandsByFrequency() const
{
    std::vector<Curve*> sorted = bands;
    std::stable_sort(sorted.begin(), sorted.end(), Curve::usedBandOrder);
    // Unused bands are cut from the end only, which relies on usedBandOrder sorting them last.
    while (!sorted.empty() && sorted.back()->bandState() == 2)
        sorted.pop_back();
    return sorted;
}

// Falls back step by step: the focused band, a used band showing its range, one in state 1, any
// used band, and last the first band even if unused. The list must hold at least one band, since
// front() on an empty vector is undefined.
EQController::Curve& EQController::referenceBand() const
{
    if (focusedBand.get() >= 0)
        return *bands[std::size_t(focusedBand.get())];
    for (Curve* band : bands)
        if (band->bandState() != 2 && band->rangeShown)
            return *band;
    for (Curve* band : bands)
        if (band->bandState() == 1)
            return *band;
    for (Curve* band : bands)
        if (band->bandState() != 2)
            return *band;
    return *bands.front();
}

std::int32_t EQController::defaultResultKey(std::int32_t group) const
{
    for (int speakers : {1, 0}) {
        for (std::size_t i = 0; i < resultCurves.size(); ++i) {
            const ResultCurve& c = *resultCurves[i];
            if (c.placement == 2 && c.speakerSet == speakers && c.group == group && c.view.get() == magnitudeView)
                return std::int32_t(i);
        }
    }
    return -1;
}

std::int32_t EQController::freeBandForResultKey(std::int32_t key) const
{
    if (key == -1)
        key = defaultResultKey(0);
    for (Curve* band : bands)
        if (band->bandState() == 2 && band->inGroupOf(key))
            return band->bandIndex;
    return -1;
}

float EQController::maxTargetLevel(std::int32_t resultKey, std::int32_t levelKind) const
{
    float m = 0.0f;
    for (Curve* band : bands)
        if (band->selected.get() && band->inGroupOf(resultKey))
            m = std::max(m, std::fabs(band->levelAt(levelKind)));
    return m;
}

float EQController::maxSelectedValue(std::int32_t slot) const
{
    float m = 0.0f;
    for (Curve* band : bands) {
        if (!band->selected.get() || band->bandState() == 2)
            continue;
        if (AbstractPluginParameter* p = band->parameter(slot))
            m = std::max(m, std::fabs(p->value()));
    }
    return m;
}

// Picks the nearest handle within the radius, where 0 means 10 units, and returns -1 if none is
// close enough. A later band wins a tie, because the test is d <= best.
std::int32_t EQController::bandAt(gui::BasicPoint<float> point, std::int32_t radius)
{
    const float r = radius == 0 ? 10.0f : float(radius);
    float best = r;
    float focusedDistance = r;
    bool focusedSeen = false;
    std::int32_t result = -1;
    const gui::BasicRect<float> handleArea = images[0]->get().logicalBounds();
    const float halfW = handleArea.width() / 2.0f;
    const float halfH = handleArea.height() / 2.0f;
    // The marker of a band on one side of a stereo pair sits beside its handle.
    const float markerShift = images[5]->get().logicalWidth() - 10.0f;
    const bool severalChannels = layoutChannelCount() > 1;
    const auto distance = [&](gui::BasicPoint<float> at) { return std::hypot(point.x - at.x, point.y - at.y); };
    for (Curve* band : bands) {
        if (band->bandState() == 2)
            continue;
        band->updateHandlePositions();
        const gui::BasicPoint<float> h = band->handle;
        const gui::BasicRect<float> area =
            gui::BasicRect<float>(h.x - halfW, h.y - halfH, h.x + halfW, h.y + halfH).intersected(localRect);
        // Starting beyond the radius keeps a band whose handle lies outside the graph from being
        // hit.
        float d = r + 1.0f;
        if (!area.isEmpty()) {
            d = distance(h);
            const std::int32_t placement = band->stereoPlacement();
            if (severalChannels && placement != 2) {
                const float dx = placement == 0 || placement == 3 ? -markerShift : markerShift;
                d = std::min(d, distance({h.x + dx, h.y}));
            }
            if (band->rangeShown)
                d = std::min(d, distance(band->rangeHandle));
        }
        if (band->bandIndex == focusedBand.get()) {
            focusedDistance = d;
            focusedSeen = true;
        }
        if (d <= best) {
            result = band->bandIndex;
            best = d;
        }
    }
    if (!focusedSeen)
        return result;
    // The focused band keeps the hit unless another is closer by at least 4 units: at 8 against 5
    // it wins since 8 < 9, at 9.5 against 5 it loses.
    if (focusedDistance <= r && focusedDistance < best + 4.0f)
        return focusedBand.get();
    return result;
}

std::int32_t EQController::resultCurveAt(gui::BasicPoint<float> point)
{
    if (bandAt(point) >= 0)
        return -1;
    const float x = std::floor(point.x);
    // Row of a curve at the point's column, or false outside its columns.
    const auto rowAt = [&](ResultCurve& curve, float& row) {
        // Rows are padded by graph.offset at both ends: 804 rows with an offset of 2 cover 800
        // columns.
        const float columns = float(std::max(std::int32_t(curve.rows.size()) - 2 * curve.graph.offset, 0));
        if (!(x >= 0.0f && x < columns))
            return false;
        row = curve.graph.value(x);
        return true;
    };
    const std::int32_t h = highlightedResultCurve;
    if (h >= 0 && std::size_t(h) < resultCurves.size()) {
        float row = 0.0f;
        if (rowAt(*resultCurves[std::size_t(h)], row)) {
            const float d = std::fabs(row - point.y);
            // The highlighted curve claims a zone of 20 units around itself. Under 7 it is hit,
            // from 7 up to 20 nothing is, and from 20 on the other curves get their chance.
            if (d < 20.0f)
                return d < 7.0f ? h : -1;
        }
    }
    for (std::size_t k = resultCurves.size(); k-- > 0;) {
        ResultCurve& curve = *resultCurves[k];
        float row = 0.0f;
        if (curve.alphaTarget() != 0 && curve.selectable.get() && rowAt(curve, row) && std::fabs(row - point.y) < 7.0f)
            return std::int32_t(k);
    }
    return -1;
}

void EQController::setFocusedBand(std::int32_t band)
{
    focusedBand = band;
}

void EQController::selectOnlyFocused()
{
    UpdateScope batch(*this);
    // A focus of -1 matches no bandIndex, so this clears the selection.
    for (Curve* band : bands)
        band->selected = band->bandIndex == focusedBand.get();
}

void EQController::selectRange(std::int32_t index)
{
    if (anchorBand == -1)
        return;
    UpdateScope batch(*this);
    Curve& band = *bands[std::size_t(index)];
    // Selected before it gets the focus: propertyChanged reduces the selection to the focused band
    // if that band is not selected.
    band.selected = true;
    focusedBand = index;
    Curve& anchor = *bands[std::size_t(anchorBand)];
    anchor.updateHandlePositions();
    band.updateHandlePositions();
    // Whole pixels are compared, so bands in the same column as an end are included: an end at
    // 200.2 also takes in a band at 200.9.
    const std::int32_t a = std::int32_t(anchor.handle.x);
    const std::int32_t b = std::int32_t(band.handle.x);
    const std::int32_t low = std::min(a, b);
    const std::int32_t high = std::max(a, b);
    for (Curve* other : bands) {
        if (other->bandState() == 2)
            continue;
        other->updateHandlePositions();
        const std::int32_t x = std::int32_t(other->handle.x);
        other->selected = x >= low && x <= high;
    }
    focusStrongestSelected(-1);
}

void EQController::focusStrongestSelected(std::int32_t except)
{
    std::int32_t winner = -1;
    float strongest = 0.0f;
    for (Curve* band : bands) {
        if (band->bandIndex == except || !band->selected.get() || band->bandState() == 2 || !band->hasGain())
            continue;
        const float g = std::fabs(band->value(gainSlot));
        // Only a gain other than zero can win, and the first band wins a tie. If none qualifies
        // the focus stays as it is.
        if (g > strongest) {
            strongest = g;
            winner = band->bandIndex;
        }
    }
    if (winner >= 0 && winner != focusedBand.get())
        focusedBand = winner;
}

void EQController::focusNearestBand(gui::BasicPoint<float> point)
{
    std::int32_t nearest = -1;
    float best = 0.0f;
    for (Curve* band : bands) {
        if (band->bandState() == 2)
            continue;
        band->updateHandlePositions();
        const float d = std::hypot(point.x - band->handle.x, point.y - band->handle.y);
        if (nearest < 0 || d < best) {
            nearest = band->bandIndex;
            best = d;
        }
    }
    if (nearest < 0)
        return;
    focusedBand = nearest;
    // A band that was already selected keeps the others selected when it gets the focus, so the
    // selection is reduced explicitly.
    selectOnlyFocused();
}

void EQController::deleteTargets(std::int32_t mode)
{
    if (targetCount(mode) == 0)
        return;
    {
        UpdateScope batch(*this);
        GenericPlugin* plugin = owningEditor->plugin;
        if (plugin != nullptr)
            plugin->beginEdit();
        // Read once, because setBandState may move the focus while the loop runs.
        const std::int32_t focus = focusedBand.get();
        const bool everyUsed = focus == -1 && mode == 1;
        for (Curve* band : bands) {
            if (band->bandIndex == focus)
                continue;
            if (band->selected.get() || (everyUsed && band->bandState() != 2))
                band->setBandState(2);
        }
        // The focused band goes last, so its focus hands over to a band that stays.
        if (focus >= 0 && std::size_t(focus) < bands.size())
            bands[std::size_t(focus)]->setBandState(2);
        if (plugin != nullptr)
            plugin->endEdit();
        notifyBandsChanged();
    }
    // The anchor may name a band that is now unused; at -1 selectRange does nothing until a new
    // one is set.
    anchorBand = -1;
}

void EQController::setTargetsValue(std::int32_t slot, std::int32_t enumerationValue)
{
    const bool everyUsed = focusedBand.get() == -1;
    for (Curve* band : bands) {
        if (band->bandState() == 2 || !(everyUsed || band->selected.get()))
            continue;
        band->setValue(slot, band->enumToValue(slot, float(enumerationValue)), 2);
    }
}

void EQController::updateSelectionCentre()
{
    float sum = 0.0f;
    std::int32_t n = 0;
    for (Curve* band : bands) {
        if (!band->selected.get())
            continue;
        band->updateHandlePositions();
        sum += band->handle.x;
        ++n;
    }
    // The mean of the selected handles: 100 and 200 give 150. An empty selection uses the middle
    // of the graph.
    const float c = n > 0 ? sum / float(n) : width() * 0.5f;
    if (std::fabs(c - selectionCentre) > 1.1920929e-7f) {
        selectionCentre = c;
        selectionCentreChangedNotification.trigger();
    }
}

// --- Control -----------------------------------------------------------------------

void EQController::propertyChanged(AbstractProperty* property)
{
    if (property == &hideBandCurves || property == &gainScale || property == &hideAllPassCurves
        || property == &gainBottomInset) {
        invalidateUsedBands();
        invalidateRect(localRect);
    } else if (property == &focusedBand) {
        {
            UpdateScope batch(*this);
            for (Curve* band : bands)
                band->focused = band->bandState() != 2 && band->bandIndex == focusedBand.get();
            // The range check comes first because -1 or an index past the end must not reach
            // bands. A band that gains focus while selected leaves a multiple selection intact.
            if (focusedBand.get() < 0 || focusedBand.get() >= std::int32_t(bands.size())
                || !bands[std::size_t(focusedBand.get())]->selected.get())
                selectOnlyFocused();
            selectionChangedNotification.trigger();
        }
    } else if (property == &inset || property == &rightInset || property == &minLogFrequency
               || property == &maxLogFrequency) {
        // The column frequencies depend on these limits and are renewed before the curves are
        // invalidated. The selection centre comes last because the handles move with the new
        // mapping.
        updateColumnFrequencies();
        invalidateUsedBands();
        invalidateResultCurves();
        updateSelectionCentre();
    } else if (property == &bandFillAlpha || property == &peakLabelStyle) {
        invalidateRect(localRect);
    }
    FrequencyGainDisplay::propertyChanged(property);
}

bool EQController::anySpectrumEnabled()
{
    return FrequencyGainDisplay::anySpectrumEnabled();
}

// --- The graph's own operations ----------------------------------------------------

EQController::ResultCurve* EQController::createResultCurve(std::int32_t placement, std::int32_t speakerSet,
                                                           std::int32_t group)
{
    return new ResultCurve(*this, placement, speakerSet, group);
}

bool EQController::allowsGrabMode(std::int32_t)
{
    return true;
}

EQController::EQParameterValueDisplay* EQController::createValueDisplay()
{
    return new EQParameterValueDisplay(*this);
}

std::int32_t EQController::bandResultAlpha(Curve& band)
{
    return resultCurveAlpha(band.findResultCurve());
}

std::int32_t EQController::resultCurveAlpha(ResultCurve* curve)
{
    // A band without a result curve is drawn at full strength.
    return curve != nullptr ? curve->highlight : 255;
}

gui::Color EQController::resultCurveColour(Curve& band)
{
    gui::Color c = band.colour.get();
    // Zero alpha for shape 11 removes the fill, as paintResponse multiplies by it.
    if (band.shape() == 11)
        c.a = 0;
    return c;
}

void EQController::setGrabMode(std::int32_t mode)
{
    // A refused mode turns into 0 and still takes effect, so it ends a mode that is running.
    if (!allowsGrabMode(mode) || !allowSpectrumGrab.get())
        mode = 0;
    if (mode == grabMode)
        return;
    const bool wasTwo = grabMode == 2;
    grabMode = mode;
    // Listeners are told only when mode 2 is entered or left: 0 to 2 and 2 to 1 notify, 0 to 1
    // does not. grabMode already holds the new value at that point.
    if (wasTwo != (mode == 2))
        modeChanged.notify(this);
}

void EQController::notifyBandsChanged()
{
    // The notification raises undoStepRequested, whose handler is pushUndoStep.
    undoStepNotification.trigger();
}

void EQController::pushUndoStep(void*)
{
    owningEditor->pushUndoState(-1);
}

void EQController::grabTimerFired(void*)
{
    // Grab mode never engages here (allowSpectrumGrab is off in the product).
    grabTimer->running = false;
}

// --- Secondary bases ---------------------------------------------------------------

void EQController::parametersAt(gui::BasicPoint<float> point, std::vector<std::int32_t>& indices)
{
    const std::int32_t index = bandAt(point);
    if (index < 0)
        return;
    const Curve& band = *bands[std::size_t(index)];
    // Indices are appended and the list is not cleared; slots without a parameter are skipped.
    for (std::int32_t slot : {frequencySlot, gainSlot, qSlot, shapeSlot, slopeSlot})
        if (AbstractPluginParameter* p = band.parameter(slot))
            indices.push_back(p->index());
}

void EQController::parameterChanged(std::int32_t index)
{
    UpdateScope batch(*this);
    for (Curve* band : bands) {
        bool changed = false;
        for (std::int32_t slot = 0; slot < slotCount; ++slot) {
            AbstractPluginParameter* p = band->parameter(slot);
            // An index of -1 stands for every parameter. The search does not stop at the first
            // match, so a parameter shared by several bands updates each of them.
            if (p == nullptr || (index != -1 && p->index() != index))
                continue;
            band->setValue(slot, p->value(), 0);
            changed = true;
        }
        // The open read-out shows the band's new values.
        if (changed && valueDisplayShown && valueDisplayBand == band->bandIndex)
            bindValueDisplay();
    }
}
