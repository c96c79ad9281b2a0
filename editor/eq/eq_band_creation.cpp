// Creating a band on the graph: a free band takes values from the point
// where it is created, its shape from the edge zones of the graph.
#include <algorithm>
#include <cmath>

#include "editor/eq/eq_controller.h"
#include "editor/generic_plugin_interface_base.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

bool isShelfShape(std::int32_t s)
{
    return s == 1 || s == 2 || s == 4 || s == 5;
}

// The placement on the other side of a stereo pair: left/right, mid/side.
std::int32_t oppositePlacement(std::int32_t p)
{
    // The result -1 means that there is no opposite side, as for placement 2; addBandAt then skips
    // its search for a coinciding curve.
    switch (p) {
    case 0: return 1;
    case 1: return 0;
    case 3: return 4;
    case 4: return 3;
    default: return -1;
    }
}

} // namespace

// Reads the curve's row at the whole column under x. The offset entries at both ends of the rows
// do not count as columns: 804 rows with an offset of 2 leave columns 0 to 799. Outside them, or
// for a NaN x, the result is false and row stays untouched.
bool EQController::resultRowAt(ResultCurve& curve, float x, float& row)
{
    const float column = std::floor(x);
    const float columns = float(std::max(std::int32_t(curve.rows.size()) - 2 * curve.graph.offset, 0));
    if (!(column >= 0.0f && column < columns))
        return false;
    row = curve.graph.value(column);
    return true;
}

// Takes a free band, gives it the placement and speakers of the result curve under the point, and
// places it within one plug-in edit. Returns the band's index, or -1 before any edit begins when
// no band is free.
std::int32_t EQController::addBandAt(gui::BasicPoint<float> point, std::int32_t flags, std::int32_t resultKey)
{
    std::int32_t key = resultKey;
    if (key == -1)
        key = resultCurveAt(point);
    const std::int32_t index = freeBandForResultKey(key);
    if (index < 0)
        return -1;
    Curve& band = *bands[std::size_t(index)];

    std::int32_t placement = 2;
    std::int32_t speakers = 1;
    // Without a result curve the new band follows the previously focused one, provided the layout
    // has at least two channels; otherwise placement 2 and speaker set 1 stand.
    if (key < 0 || std::size_t(key) >= resultCurves.size()) {
        if (previousFocus >= 0 && std::size_t(previousFocus) < bands.size() && layoutChannelCount() >= 2) {
            Curve& before = *bands[std::size_t(previousFocus)];
            placement = before.stereoPlacement();
            speakers = before.speakerSet();
        }
    } else {
        ResultCurve& curve = *resultCurves[std::size_t(key)];
        placement = curve.placement;
        speakers = curve.speakerSet;
        const std::int32_t opposite = oppositePlacement(placement);
        if (opposite >= 0) {
            for (ResultCurve* other : resultCurves) {
                if (other->placement != opposite || other->speakerSet != speakers || other->group != curve.group
                    || other->view.get() != magnitudeView)
                    continue;
                float a = 0.0f;
                float b = 0.0f;
                // Where both sides coincide the band acts on both: a stereo band.
                if (resultRowAt(curve, point.x, a) && resultRowAt(*other, point.x, b) && std::fabs(a - b) < 1.5f)
                    placement = 2;
                // The first matching curve settles the question, whether or not the rows coincide.
                break;
            }
        }
    }

    std::int32_t effective = flags;
    {
        GenericPlugin* plugin = owningEditor->plugin;
        if (plugin != nullptr)
            plugin->beginEdit();
        band.selected = false;
        // A band without a range parameter cannot hold a range. With bit 4 cleared, newBandValues
        // keeps the height of the point as gain.
        if (band.parameter(rangeSlot) == nullptr)
            effective &= ~4;
        band.placeAt(point, effective, placement, speakers);
        band.qDragFirst = newBandsQDragFirst.get();
        if (plugin != nullptr)
            plugin->endEdit();
    }

    showNewBandPreview(-1, -1, true);
    if ((flags & 1) == 0)
        notifyBandsChanged();
    // Tests the reduced flags, so a band that lost its range bit above starts no range drag.
    if ((effective & 4) != 0) {
        newBandDragBits |= 2;
        if ((flags & 16) != 0)
            newBandDragBits |= 1;
    }
    anchorBand = index;
    if (band.isVisible())
        setHoveredBand(index);
    return index;
}

// Turns a point into starting values. The zone gives the shape, x the frequency and y the gain;
// the shape then decides which of gain, range and Q are kept. For a bell at a height worth 6 dB,
// flag 4 gives range 6 and gain 0.
EQController::NewBandValues EQController::newBandValues(gui::BasicPoint<float> point, std::int32_t flags,
                                                        Curve* templateBand, std::int32_t placement,
                                                        std::int32_t speakerSet)
{
    NewBandValues v;
    v.shape = 7;
    // Frequencies are held as base-2 logarithms; this one is about 1000 Hz.
    v.logFrequency = 9.965784f;
    v.slope = 1;
    v.shape = shapeForNewBand(point, flags, templateBand);
    v.logFrequency = xToLogFrequencyOf(point.x);
    v.q = 1.0f;
    v.gain = yToGain(point.y);

    const bool templateHasQ = templateBand != nullptr && templateBand->parameter(qSlot) != nullptr;
    if (v.shape == 0 || v.shape == 3) {
        // Near 0 dB a cut starts from the Q that 0 dB stands for.
        if (std::fabs(point.y - FrequencyGainDisplay::gainToY(0.0f)) <= 0.1f * height())
            v.gain = 0.0f;
        // For a cut the height stands for Q. The value stays in display units here because placeAt
        // converts it back with displayToValue.
        if (templateHasQ)
            v.q = templateBand->parameter(qSlot)->valueToDisplay(templateBand->gainToQ(v.gain));
        v.gain = 0.0f;
    } else if (v.shape == 10) {
        v.q = 5.0f;
        v.gain = 0.0f;
    } else {
        if ((flags & 4) != 0) {
            v.range = v.gain;
            v.gain = 0.0f;
        }
        if (templateHasQ) {
            if (isShelfShape(v.shape)) {
                v.q = 0.3f;
            } else if ((flags & 1) != 0) {
                // Looks for the magnitude curve the band will belong to and takes the Q from its
                // neighbours there. If no curve matches, Q stays 1.
                for (std::size_t k = 0; k < resultCurves.size(); ++k) {
                    const ResultCurve& c = *resultCurves[k];
                    if (c.placement == placement && c.speakerSet == speakerSet && c.group == templateBand->groupId
                        && c.view.get() == magnitudeView) {
                        v.q = qForNewBand(std::int32_t(point.x), std::int32_t(k), speakerSet);
                        break;
                    }
                }
            }
        }
    }
    return v;
}

// Q is 1.5 divided by the distance in octaves to the nearest contributing band, held between 1 and
// 5. A neighbour half an octave away gives 3; one two octaves away gives 0.75, raised to 1.
float EQController::qForNewBand(std::int32_t x, std::int32_t resultKey, std::int32_t)
{
    const float c = xToLogFrequencyOf(float(x));
    // Without a neighbour this large distance remains and ends in the lowest Q.
    float nearest = 1000.0f;
    for (Curve* band : usedBandsByFrequency()) {
        if (!band->contributesTo(resultKey))
            continue;
        // The handle is cached and may be stale, so it is refreshed before its x is read.
        band->updateHandlePositions();
        nearest = std::min(nearest, std::fabs(c - xToLogFrequencyOf(band->handle.x)));
    }
    // Closer neighbours get a narrower bell.
    return std::clamp(1.5f / std::max(nearest, 0.1f), 1.0f, 5.0f);
}

// Tests the zones by priority: bottom strip, cuts, shelves, and the bell 7 for the rest. A shape
// the template refuses falls through to the next test. With the edge zones on and a width of 1000,
// x = 50 gives 3, x = 120 gives 2 and x = 500 gives 7.
std::int32_t EQController::shapeForNewBand(gui::BasicPoint<float> point, std::int32_t flags, Curve* templateBand)
{
    // Every zone is asked for on its own: derived graphs size them differently.
    const float lowCut = shapeZoneExtent(3);
    const float lowShelf = shapeZoneExtent(1);
    const float highShelf = shapeZoneExtent(4);
    const float highCut = shapeZoneExtent(0);
    const float notch = shapeZoneExtent(10);
    const auto accepts = [&](std::int32_t s) { return templateBand == nullptr || templateBand->isShapeAllowed(s); };
    const bool iconsShown = images[15]->get().pixelWidth() > 0;
    const bool edgeZones = iconsShown || (flags & 1) == 0;
    const bool noRange = (flags & 4) == 0;
    const float w = width();
    const float h = height();

    // With flag 4 set and no icons shown, the notch and cut zones are left out, which leaves the
    // shapes that can carry a range.
    if (noRange || iconsShown) {
        if (point.y >= h - notch && accepts(10))
            return 10;
        if (edgeZones && point.x < lowCut && accepts(3))
            return 3;
    }
    // The shelf zones enclose the cut zones, so a refused cut becomes the shelf on the same side.
    if (point.x >= lowShelf) {
        if ((noRange || iconsShown) && edgeZones && point.x >= w - highCut && accepts(0))
            return 0;
        if (point.x < w - highShelf)
            return 7;
        return accepts(5) ? 5 : accepts(4) ? 4 : 7;
    }
    return accepts(2) ? 2 : accepts(1) ? 1 : 7;
}

// Side zones scale with the width and the bottom strip with the height: at 780 by 400 the cuts
// take 80, the shelves 120 and the strip 80.
float EQController::shapeZoneExtent(std::int32_t shape)
{
    switch (shape) {
    case 0:
    case 3: return width() * 0.102564104f;
    case 1:
    case 2:
    case 4:
    case 5: return width() * 0.15384616f;
    default: return height() * 0.2f;
    }
}
