// The graph's painting, its derived images, the upkeep of the result curves,
// its reactions to size, scale and parameter changes, and the value display
// it drives as that display's listener.
#include <algorithm>
#include <array>
#include <cmath>

#include "editor/displays/analyser_plotter.h"
#include "editor/eq/eq_controller.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/canvas.h"
#include "gui/core/pixel.h"
#include "gui/core/user_interface.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

// x·y/255 on bytes, rounded.
std::int32_t byteProduct(std::int32_t x, std::int32_t y)
{
    // Adding t's own high byte before the shift replaces the division by 255. For 200 and 90, t is
    // 18128 and the result 71, the rounded value of 70.59; 255 times 255 gives 255 again, so full
    // alpha is never lost.
    const std::int32_t t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

constexpr gui::Color clear{0, 0, 0, 0};

// c moved towards target by fraction f, each byte truncated.
gui::Color shadeTowards(gui::Color c, gui::Color target, float f)
{
    // The difference is taken in signed integers because the target byte may be the smaller one.
    // The clamp keeps the result a valid byte even when f lies outside 0 to 1. From 100 to 200
    // with f at 0.255 gives 125.5, stored as 125.
    const auto channel = [f](std::uint8_t from, std::uint8_t to) {
        return std::uint8_t(std::clamp(std::int32_t(float(from) + f * float(std::int32_t(to) - std::int32_t(from))), 0, 255));
    };
    // Alpha moves along with the colour bytes, so shading towards a more transparent target also
    // fades the colour.
    return gui::Color{channel(c.r, target.r), channel(c.g, target.g), channel(c.b, target.b), channel(c.a, target.a)};
}

} // namespace

// --- Painting ----------------------------------------------------------------------

void EQController::paint(gui::Canvas& canvas)
{
    // The calls run from back to front: what is painted later covers what came before. Grids and
    // spectra lie under the band responses, those under the result curves, and handles and labels
    // go over the edge fades.
    paintGrid(canvas);
    paintGainGrid(canvas);
    paintSpectra(canvas, 255);
    for (Curve* band : bands)
        band->paintResponse(canvas);
    for (ResultCurve* curve : resultCurves)
        curve->paintUpdate(canvas);
    paintEdgeFades(canvas);
    // The markers belong to the new band preview. showNewBandPreview animates previewAlpha, and at
    // 0 there is nothing to paint.
    if (previewAlpha > 0)
        for (ResultCurve* curve : resultCurves)
            curve->paintMarker(canvas);
    // The focused band's handle lies on top of the others.
    Curve* focusedOne = nullptr;
    // Handles are painted in list order with the focused one held back. If no band carries the
    // focused index, as with -1, the pointer stays null and the second step is skipped.
    for (Curve* band : bands) {
        if (band->bandIndex == focusedBand.get())
            focusedOne = band;
        else
            band->paint(canvas);
    }
    if (focusedOne != nullptr)
        focusedOne->paint(canvas);
    paintLabels(canvas, 255);
    paintGainLabels(canvas, 255, 255);
    // State 3 is the selection rectangle being dragged by mouseMove, which also keeps
    // selectionRect up to date.
    if (dragState == 3) {
        gui::Color c = selectionRectColor.get();
        // The outline copy must be taken before the alpha is halved: the frame keeps the full
        // colour, while the fill gets about half of it, 128 for an alpha of 255.
        const gui::Color outline = c;
        c.a = std::uint8_t(byteProduct(c.a, 128));
        canvas.fillRect(selectionRect, c);
        // One pixel inward: the outline stays within the dragged rectangle.
        const gui::Rect r = selectionRect;
        // Insetting by one pixel on each side uses up two pixels of width and height. A rectangle
        // no larger than that would have an empty or inverted frame, so it is filled with the
        // outline colour instead.
        if (r.width() > 2.0f && r.height() > 2.0f)
            canvas.frameRect(gui::Rect(r.left + 1.0f, r.top + 1.0f, r.right - 1.0f, r.bottom - 1.0f), outline, 1.0f);
        else
            canvas.fillRect(r, outline);
    }
}

gui::BasicRect<float> EQController::drawRect()
{
    gui::BasicRect<float> r = FrequencyGainDisplay::drawRect();
    // The MIDI learn overlay marks the graph down to the bottom of the gain axis.
    if (owningEditor->isMidiLearnActive())
        r.bottom = r.top + FrequencyGainDisplay::gainToY(-gainRange.get());
    return r;
}

void EQController::drawResultCurve(gui::Canvas& canvas, gui::ICurve& curve, gui::Color fill, gui::Color line,
                                   float lineWidth, float baseRow)
{
    const gui::Rect area = localRect;
    // A line with alpha 0 means a curve without a line, the form rebuildResultCurves gives to
    // phase curves. It is drawn in a single call over the full area, and baseRow and bandFillAlpha
    // play no part in it.
    if (line.a == 0) {
        canvas.drawCurveColoured(curve, area, area.topLeft(), clear, fill, fill, lineWidth, 0);
        return;
    }
    // The fill between curve and base row runs from F at the far edge into L'
    // at the base row, on both sides of it.
    gui::Color faded = line;
    // The colour at the base row is the line's own, with its alpha scaled by bandFillAlpha, so the
    // fill there follows the line colour rather than the fill colour.
    faded.a = std::uint8_t(std::clamp(byteProduct(line.a, bandFillAlpha.get()), 0, 255));
    // Both parts include the base row itself. With an area from 0 to 300 and a base row of 100,
    // the upper part covers 0 to 101 and the lower 100 to 300. The min and max keep the parts
    // inside the area when the base row lies beyond an edge.
    const gui::Rect upper(area.left, area.top, area.right, std::min(area.bottom, baseRow + 1.0f));
    const gui::Rect lower(area.left, std::max(area.top, baseRow), area.right, area.bottom);

    // One pass per side of the base row: the fill lies between curve and row,
    // fading from the far edge into the row. The origin at the pass's corner
    // keeps the rows absolute.
    const auto pass = [&](const gui::Rect& part, gui::Color top, gui::Color curveAbove, gui::Color curveBelow,
                          gui::Color bottom) {
        // A base row above or below the area leaves one of the parts empty. With a base row of -5
        // and an area starting at 0, the upper part would end at -4, so just the lower pass draws.
        if (part.bottom <= part.top)
            return;
        gui::CurveStyle style;
        style.curveCount = 1;
        style.topColour = top;
        style.curves[0].curve = &curve;
        style.curves[0].colourAbove = curveAbove;
        style.curves[0].lineColour = line;
        style.curves[0].colourBelow = curveBelow;
        style.curves[0].lineWidth = lineWidth;
        style.bottomColour = bottom;
        canvas.drawCurve(style, part, part.topLeft(), 0);
    };
    // The two passes mirror each other. Above the base row the fill lies below the curve and runs
    // down into the faded colour; below it the fill lies above the curve and starts from the faded
    // colour. The side facing away from the base row stays clear.
    pass(upper, clear, clear, fill, faded);
    pass(lower, faded, fill, clear, clear);
}

// --- Images ------------------------------------------------------------------------

void EQController::measureImageTop(std::int32_t slot)
{
    // Slots 0 and 1 are the ones with an entry in imageTops; other slots are ignored.
    if (slot < 0 || slot > 1)
        return;
    gui::Bitmap& image = images[std::size_t(slot)]->get();
    const gui::Pixel* pixels = image.pixels();
    const std::int32_t w = image.pixelWidth();
    const std::int32_t h = image.pixelHeight();
    if (pixels == nullptr || w <= 0 || h <= 0)
        return;
    // The scan goes down the middle column and stops at the first pixel whose 32-bit value does
    // not exceed the limit. The row is divided by the image scale to get logical units: row 24 at
    // scale 2 is stored as 12. If no row qualifies, or the image is empty, the previous entry
    // stays.
    const std::int32_t x = w / 2;
    for (std::int32_t row = 0; row < h; ++row) {
        if (std::uint32_t(pixels[std::int64_t(row) * w + x]) <= 0x90FFFFFFu) {
            imageTops[std::size_t(slot)] = float(row) / image.scale();
            return;
        }
    }
}

void EQController::rebuildCachedImages(std::int32_t slot)
{
    // Slot -1 rebuilds every derived image; another slot rebuilds just the images made from it.
    // Image 16 is a copy of image 10.
    if (slot == -1 || slot == 10)
        images[16]->own().assignFrom(images[10]->get(), 0);
    // Image 17 is made from image 14, or from image 0 when 14 has no size. A change of either
    // source therefore has to lead here, and image 4 depends on image 0 anyway.
    if (slot == -1 || slot == 0 || slot == 14) {
        gui::Bitmap& marker = images[14]->get();
        const bool noMarker = marker.logicalWidth() <= 0.0f || marker.logicalHeight() <= 0.0f;
        const gui::Bitmap& markerSource = noMarker ? images[0]->get() : marker;
        images[17]->own().colourise(markerSource, gui::Color{255, 255, 255, 255}, 0, clear);
        images[4]->own().colourise(images[0]->get(), gui::Color{120, 120, 120, 255}, 2, clear);
    }
}

void EQController::refreshForScale()
{
    FrequencyGainDisplay::refreshForScale();
    for (Curve* band : bands)
        band->invalidateImages();
    // The base has handled the new scale by now, and the derived images are made from the source
    // images, so they follow after it. The result curves' markers are then marked stale.
    rebuildCachedImages(-1);
    for (ResultCurve* curve : resultCurves)
        curve->markerValid = false;
}

// --- Geometry upkeep ---------------------------------------------------------------

void EQController::updateColumnFrequencies()
{
    // The table covers two columns beyond each side of the graph. Entry i stands for column i - 2,
    // so a width of 100 gives 104 entries for columns -2 to 101. Code that looks up a column must
    // add 2. A negative size is cut to an empty table.
    const std::int32_t n = std::max(std::int32_t(std::floor(width() + 4.0f)), 0);
    columnFrequencies.resize(n);
    for (std::int32_t i = 0; i < n; ++i)
        columnFrequencies[i] = std::exp2(xToLogFrequencyOf(float(i - 2)));
}

void EQController::invalidateUsedBands()
{
    for (Curve* band : bands)
        if (band->bandState() != 2)
            band->invalidate();
}

void EQController::invalidateResultCurves()
{
    for (ResultCurve* curve : resultCurves)
        if (curve->bufferValid)
            curve->bufferValid = false;
    // The repaint is requested even if no buffer was valid, because callers such as resized rely
    // on the graph being painted anew.
    invalidateRect(localRect);
}

void EQController::resized()
{
    // The graph's own geometry is brought up to the new size before the base call at the end,
    // since that call already fires the resize event and runs the spectra.
    updateColumnFrequencies();
    invalidateUsedBands();
    invalidateResultCurves();
    updateSelectionCentre();
    updatePlotterWidths();
    if (valueDisplayBand != -1 && valueDisplay != nullptr)
        valueDisplay->setShown(false);
    // The base fires the resize event, runs the spectra once and rebuilds
    // its backgrounds and label layouts.
    FrequencyGainDisplay::resized();
}

// --- Result curves -----------------------------------------------------------------

void EQController::rebuildResultCurves()
{
    // The rebuild works in steps: find or make the curves that the bands need, give empty groups a
    // plain one, delete what is left over, sort, then colour. Positions below before belong to
    // curves that existed at the start, and needed is indexed by these positions, so the list must
    // not be reordered until the deletions are done.
    const std::size_t before = resultCurves.size();
    // At least one group is assumed, so a graph without groups still gets a result curve.
    const std::size_t groups = std::size_t(std::max(groupCount, 1));
    std::vector<bool> needed(before, false);
    std::vector<bool> groupUsed(groups, false);
    std::vector<std::array<std::int32_t, 5>> counts(groups, std::array<std::int32_t, 5>{});
    bool made = false;

    // The search covers curves added during this rebuild as well. Two bands with the same
    // placement, speaker set, group and view therefore share one curve instead of each making its
    // own.
    const auto find = [&](std::int32_t p, std::int32_t s, std::int32_t g, ResultCurveView v) -> std::int32_t {
        for (std::size_t k = 0; k < resultCurves.size(); ++k) {
            const ResultCurve& c = *resultCurves[k];
            if (c.placement == p && c.speakerSet == s && c.group == g && c.view.get() == v)
                return std::int32_t(k);
        }
        return -1;
    };
    const auto count = [&](std::int32_t g, std::int32_t p) {
        // Groups or placements outside the table are not counted; such a curve still exists but
        // gets no shade.
        if (g >= 0 && std::size_t(g) < groups && p >= 0 && p < 5)
            ++counts[std::size_t(g)][std::size_t(p)];
    };
    const auto make = [&](std::int32_t p, std::int32_t s, std::int32_t g, ResultCurveView v) {
        // New curves go to the end of the list, at positions from before upwards. The deletion
        // loop starts below that, so they need no entry in needed, and they are counted here once.
        ResultCurve* c = createResultCurve(p, s, g);
        c->view = v;
        resultCurves.push_back(c);
        made = true;
        count(g, p);
    };
    // A curve in the list before this rebuild counts once, however many bands it sums.
    const auto need = [&](std::int32_t k, std::int32_t p, std::int32_t g) {
        if (std::size_t(k) < before && !needed[std::size_t(k)]) {
            needed[std::size_t(k)] = true;
            count(g, p);
        }
    };

    for (Curve* band : bands) {
        if (band->bandState() == 2 || !band->reachesLayout())
            continue;
        const std::int32_t g = band->groupId;
        if (g >= 0 && std::size_t(g) < groups)
            groupUsed[std::size_t(g)] = true;
        const std::int32_t p = band->stereoPlacement();
        const std::int32_t s = band->speakerSet();
        for (ResultCurveView v : {magnitudeView, phaseView}) {
            // Each band in use needs a magnitude curve. An all-pass band needs a phase curve as
            // well.
            if (v == phaseView && !band->isAllPass())
                continue;
            const std::int32_t k = find(p, s, g, v);
            if (k >= 0)
                need(k, p, g);
            else
                make(p, s, g, v);
        }
    }
    // A group that no band reaches still shows a result: one magnitude curve with placement 2 and
    // speaker set 1, reused if it exists.
    for (std::size_t g = 0; g < groups; ++g) {
        if (groupUsed[g])
            continue;
        const std::int32_t k = find(2, 1, std::int32_t(g), magnitudeView);
        if (k >= 0) {
            if (std::size_t(k) < before)
                needed[std::size_t(k)] = true;
            count(std::int32_t(g), 2);
        } else {
            make(2, 1, std::int32_t(g), magnitudeView);
        }
    }

    bool removed = false;
    const std::size_t fixed = std::size_t(std::max(fixedResultCurves, 0));
    // Going backwards keeps the positions still to be visited valid after each erase, so needed
    // stays aligned with the list. With 5 curves and 1 fixed, the loop visits 4, 3, 2 and 1. The
    // fixed curves at the front are never deleted.
    for (std::size_t k = before; k-- > fixed;) {
        if (needed[k])
            continue;
        delete resultCurves[k];
        resultCurves.erase(resultCurves.begin() + std::ptrdiff_t(k));
        removed = true;
    }
    // The highlight is stored as a position in this list, so one past the new end must be dropped
    // before anything indexes with it.
    if (highlightedResultCurve >= std::int32_t(resultCurves.size()))
        highlightedResultCurve = -1;

    if (resultCurves.size() != before && resultCurves.size() > fixed) {
        // New curves sort after the kept ones of the same rank.
        for (std::size_t k = fixed; k < resultCurves.size(); ++k)
            resultCurves[k]->resultIndex = std::int32_t(k);
        std::stable_sort(resultCurves.begin() + std::ptrdiff_t(fixed), resultCurves.end(),
                         ResultCurve::resultCurveOrder);
    }
    // Without a new or deleted curve the colours and indices already fit, and the repaint is
    // saved.
    if (!(made || removed))
        return;

    std::vector<std::array<std::int32_t, 5>> seen(groups, std::array<std::int32_t, 5>{});
    for (std::size_t k = 0; k < resultCurves.size(); ++k) {
        ResultCurve& curve = *resultCurves[k];
        curve.resultIndex = std::int32_t(k);
        const std::int32_t g = curve.group;
        const std::int32_t p = curve.placement;
        // Curves without a usable colour row, or with a placement outside the five base colours,
        // keep the colours they have. A row must hold ten entries: the base colour at p and its
        // shade at p + 5.
        if (g < 0 || std::size_t(g) >= colourTable.size() || colourTable[std::size_t(g)] == nullptr || p < 0 || p >= 5)
            continue;
        const gui::Color* row = colourTable[std::size_t(g)];
        gui::Color c = row[p];
        if (std::size_t(g) < groups) {
            const std::int32_t n = counts[std::size_t(g)][std::size_t(p)];
            const std::int32_t index = seen[std::size_t(g)][std::size_t(p)]++;
            // Curves sharing group and placement are told apart by shade, and the last one keeps
            // the base colour. Three curves get 1, 0.5 and 0; two get 0.5 and 0, because the
            // divisor is at least 2.
            if (n >= 2)
                c = shadeTowards(c, row[p + 5], float(n - index - 1) / float(std::max(n - 1, 2)));
        }
        if (curve.view.get() == phaseView) {
            gui::Color line = c;
            // Alpha 0 on the line is what drawResultCurve takes as a curve without a line. The
            // fill alone shows the phase, with an alpha of 90 for an opaque colour.
            line.a = 0;
            gui::Color fill = c;
            fill.a = std::uint8_t(byteProduct(c.a, 90));
            curve.lineColour = line;
            curve.fillColour = fill;
            curve.fillScaled = false;
            curve.selectable = false;
        } else {
            // The adjustable fill strength applies to placement 2 with a speaker set below 2.
            // Other magnitude curves get a weak fixed fill of 30.
            const std::int32_t fillAlpha = p == 2 && curve.speakerSet < 2 ? resultFillAlpha.get() : 30;
            gui::Color fill = c;
            fill.a = std::uint8_t(std::clamp(byteProduct(c.a, fillAlpha), 0, 255));
            curve.lineColour = c;
            curve.fillColour = fill;
            curve.fillScaled = true;
        }
    }
    invalidateRect(localRect);
}

// --- Parameters and spectra --------------------------------------------------------

void EQController::setRangeFromSelector(int parameterIndex)
{
    // A parameterIndex of -1 stands for all parameters; any other value limits the update to the
    // bands bound to that parameter.
    FrequencyGainDisplay::setRangeFromSelector(parameterIndex);
    if (!firstUpdateDone) {
        firstUpdateDone = true;
        // The curves start where they belong, without a fade.
        for (ResultCurve* curve : resultCurves) {
            const std::int32_t target = curve->alphaTarget();
            // A running fade would keep writing to alpha and undo the value set below, so it is
            // cancelled first.
            if (animator != nullptr)
                animator->cancelAnimationsOf(&curve->alpha);
            curve->alpha = target;
            curve->alphaGoal = target;
        }
        // The two lists may differ in length, so the copy stops at the end of the shorter one.
        for (std::size_t k = 0; k < spectrumColours.size() && k < plotters.size(); ++k)
            spectrumColours[k] = plotters[k]->lineColour.get();
    }
    {
        UpdateScope batch(*this);
        bool anySelected = false;
        for (Curve* band : bands)
            if (band->bandState() != 2 && band->selected.get())
                anySelected = true;
        for (Curve* band : bands) {
            // A band in the middle of a drag keeps its own values. Taking the parameters over now
            // would work against the pointer.
            if (band->dragMode != 0 && band->dragMode != 4)
                continue;
            bool bound = false;
            // One matching parameter is enough to reload the whole band, so values that depend on
            // each other never come from different updates. Null entries are slots without a
            // parameter.
            for (AbstractPluginParameter* p : band->parameters)
                if (p != nullptr && (parameterIndex == -1 || p->index() == parameterIndex))
                    bound = true;
            if (bound) {
                for (std::int32_t slot = 0; slot < slotCount; ++slot)
                    if (AbstractPluginParameter* p = band->parameter(slot))
                        band->setValue(slot, p->value(), 0);
                if (band->bandIndex == valueDisplayBand && valueDisplay != nullptr)
                    valueDisplay->setShown(false);
            }
            // Where an empty selection is not allowed, the first suitable band in use is selected.
            // Setting anySelected at once keeps it to one band.
            if (!allowEmptySelection.get() && !anySelected && band->bandState() != 2) {
                band->selected = true;
                anySelected = true;
            }
        }
    }
    // The rebuild asks the bands for their placement, speaker set and group, so it has to wait
    // until they have taken over the parameter values.
    rebuildResultCurves();
    updateSelectionCentre();
}

bool EQController::updateSpectra(int milliseconds)
{
    // The base locks every enabled plotter's source around the whole update.
    return FrequencyGainDisplay::updateSpectra(milliseconds);
}

void EQController::applySpectrumHighlight()
{
    // The plotters of this system carry no highlight flag; a repaint shows
    // the spectra as they are.
    invalidateRect(localRect);
}

void EQController::updatePlotterWidths()
{
    // Plotters 1 and 2 get the fixed width and plotter 0 keeps its own. With fewer than three
    // plotters nothing is changed.
    if (plotters.size() < 3)
        return;
    for (std::size_t k : {std::size_t(1), std::size_t(2)})
        plotters[k]->spectrumPresenter().smoothingWidth = 3;
}

// --- Value display -----------------------------------------------------------------

void EQController::showValueDisplayFor(std::int32_t band)
{
    if (valueDisplay == nullptr) {
        valueDisplay = createValueDisplay();
        if (valueDisplay == nullptr)
            return;
    }
    // In grab mode 2 no band gets a display, so each request is turned into one to hide.
    if (grabMode == 2)
        band = -1;
    // Repeated hover over the same band ends here, without a new hide timer or a new binding.
    // Clearing valueDisplayShown is what lets a later call bind the same band again.
    if (valueDisplayShown && valueDisplayBand == band && band != -1)
        return;
    valueDisplayShown = false;
    valueDisplay->restartHideTimer();
    // A request with -1 does not hide the display at once; it just leaves the hide timer running.
    // While text is being typed the display also stays with its current band, so the entry cannot
    // end up in another one. valueDisplayBand is left as it was in both cases.
    if (band == -1 || valueDisplay->isTyping())
        return;
    valueDisplayBand = band;
    valueDisplayShown = true;
    bindValueDisplay();
}

void EQController::bindValueDisplay()
{
    if (valueDisplay == nullptr)
        valueDisplay = createValueDisplay();
    auto* display = dynamic_cast<EQParameterValueDisplay*>(valueDisplay);
    // The cast of a null display gives null too, so a failed creation ends here as well. The band
    // index is checked because it may be -1 or lie past the end of the list.
    if (display == nullptr || valueDisplayBand < 0 || std::size_t(valueDisplayBand) >= bands.size())
        return;
    display->setBand(*bands[std::size_t(valueDisplayBand)]);
}

namespace {

// The display entry a line stands for, or -1.
std::int32_t entryOf(ParameterValueDisplay& display, std::int32_t line)
{
    // In a plain display line and entry are the same; the EQ display has its own mapping. The
    // range check after it lets callers index entries directly with any result that is not
    // negative.
    std::int32_t entry = line;
    if (auto* eq = dynamic_cast<EQController::EQParameterValueDisplay*>(&display))
        entry = eq->entryAtLine(line);
    if (entry < 0 || std::size_t(entry) >= display.entries.size())
        return -1;
    return entry;
}

} // namespace

void EQController::applyValue(ParameterValueDisplay& display, std::int32_t line, float value)
{
    const std::int32_t entry = entryOf(display, line);
    if (entry < 0)
        return;
    display.setParameterValue(entry, value);
    if (valueDisplayBand < 0 || std::size_t(valueDisplayBand) >= bands.size())
        return;
    Curve& band = *bands[std::size_t(valueDisplayBand)];
    // The band holds its own copies of the parameter values. Reading back every slot, not just the
    // edited one, also picks up what the change did to other parameters.
    for (std::int32_t slot = 0; slot < slotCount; ++slot)
        if (AbstractPluginParameter* p = band.parameter(slot))
            band.setValue(slot, p->value(), 0);
    band.invalidate();
}

bool EQController::canEditLine(ParameterValueDisplay& display, std::int32_t line)
{
    const std::int32_t entry = entryOf(display, line);
    // An entry without a parameter is display text and cannot be edited.
    return entry >= 0 && display.entries[std::size_t(entry)].parameter != nullptr;
}

bool EQController::parseLine(ParameterValueDisplay& display, std::int32_t line, const std::string& text, float& value)
{
    const std::int32_t entry = entryOf(display, line);
    if (entry < 0)
        return false;
    AbstractPluginParameter* p = display.entries[std::size_t(entry)].parameter;
    return p != nullptr && p->parseText(text, value);
}

void EQController::fillLines(ParameterValueDisplay& display)
{
    display.hitThreshold = 240;
    if (valueDisplayBand < 0 || std::size_t(valueDisplayBand) >= bands.size())
        return;
    Curve& band = *bands[std::size_t(valueDisplayBand)];
    auto* eq = dynamic_cast<EQParameterValueDisplay*>(&display);
    // The display is being bound to the band: its entries are not complete yet.
    if (eq != nullptr && eq->updating)
        return;
    if (band.bandState() != 2) {
        // When the display no longer fits the band it is bound again. The call with -1 clears
        // valueDisplayShown; without it the second call would return early, as the same band is
        // still shown.
        if (eq != nullptr && eq->needsRebuildFor(band)) {
            const std::int32_t index = valueDisplayBand;
            showValueDisplayFor(-1);
            showValueDisplayFor(index);
        }
        if (eq != nullptr) {
            eq->showBand(band);
            band.placePopupBeside(*eq);
        }
        return;
    }
    // The band has gone out of use while its display was up, so the display is given up rather
    // than filled.
    valueDisplayShown = false;
    display.release();
}
